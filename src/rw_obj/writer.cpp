#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "rw_obj/rw_obj.h"

namespace {
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Text gathered in chunks of about kChunk bytes, each written with one fwrite;
// a failed write is remembered and the rest is dropped.
class chunk_writer {
 public:
  explicit chunk_writer(std::FILE* fp) : fp_(fp) { buf_.reserve(kChunk + 256); }

  void put(std::string_view text) {
    buf_.append(text);
    if (buf_.size() >= kChunk) {
      flush();
    }
  }

  // Writes what is buffered; true when every write so far succeeded.
  bool finish() {
    flush();
    return !failed_ && std::fflush(fp_) == 0 && std::ferror(fp_) == 0;
  }

 private:
  void flush() {
    if (!failed_ && !buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), fp_) != buf_.size()) {
      failed_ = true;
    }
    buf_.clear();
  }

  std::FILE* fp_;
  std::string buf_;
  bool failed_ = false;
};

// The name as one line of text that reads back as itself: line breaks and NUL
// bytes become blanks, and a final "\" gets a blank behind it so that it does
// not join the next line (the reader trims the blank).
std::string name_line(const std::string& name) {
  std::string line = "o " + name;
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\0') {
      c = ' ';
    }
  }
  if (line.back() == '\\') {
    line += ' ';
  }
  line += '\n';
  return line;
}

bool is_blank_text(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

// Appends " " and the shortest text that reads back as VALUE (as a float for
// an f32 mesh, so that it does not show digits the float never had).
char* put_coordinate(char* p, char* end, double value, coord_type precision) {
  *p++ = ' ';
  if (precision == coord_type::f32) {
    return std::to_chars(p, end, static_cast<float>(value)).ptr;
  }
  return std::to_chars(p, end, value).ptr;
}
}  // namespace

bool write_obj(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats) {
  stats.rounded_points = 0;  // text keeps the values the mesh's precision holds
  chunk_writer out(fp);
  out.put("# meshmend\n");
  if (!is_blank_text(mesh.name)) {
    out.put(name_line(mesh.name));
  }

  // points: scale 1.0 leaves every value, and the sign of a zero, unchanged
  char line[128];
  for (std::size_t k = 0; k + 2 < mesh.xyz.size(); k += 3) {
    char* p = line;
    *p++ = 'v';
    for (std::size_t axis = 0; axis < 3; ++axis) {
      p = put_coordinate(p, line + sizeof line, mesh.xyz[k + axis] * scale, mesh.precision);
    }
    *p++ = '\n';
    out.put(std::string_view(line, static_cast<std::size_t>(p - line)));
  }

  // polygons, 1-based
  for (std::size_t poly = 0; poly + 1 < mesh.start.size(); ++poly) {
    const auto first = static_cast<std::size_t>(mesh.start[poly]);
    const auto last = static_cast<std::size_t>(mesh.start[poly + 1]);
    if (first == last) {
      continue;
    }
    out.put("f");
    for (std::size_t c = first; c < last; ++c) {
      char* p = line;
      *p++ = ' ';
      p = std::to_chars(p, line + sizeof line, int64_t{mesh.corners[c]} + 1).ptr;
      out.put(std::string_view(line, static_cast<std::size_t>(p - line)));
    }
    out.put("\n");
  }
  return out.finish();
}
