#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "meshmend/threads.h"
#include "rw_obj/rw_obj.h"

// The text is made in windows of the point and polygon tables: each window is
// cut into parts formatted side by side into texts of their own, which are
// then written in order, so the bytes never depend on the number of parts.

namespace {
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kItemsPerPart = 16384;  // about 1 MiB of "v" lines

// Text gathered in chunks of about kChunk bytes, each written with one fwrite;
// a failed write is remembered and the rest is dropped.
class chunk_writer {
 public:
  explicit chunk_writer(std::FILE* fp) : fp_(fp) { buf_.reserve(kChunk); }

  void put(std::string_view text) {
    if (buf_.size() + text.size() > kChunk) {
      flush();
    }
    if (text.size() >= kChunk) {
      write(text);  // a whole part's text at once
    } else {
      buf_.append(text);
    }
  }

  // Writes what is buffered; true when every write so far succeeded.
  bool finish() {
    flush();
    return !failed_ && std::fflush(fp_) == 0 && std::ferror(fp_) == 0;
  }

 private:
  void flush() {
    write(buf_);
    buf_.clear();
  }

  void write(std::string_view text) {
    if (!failed_ && !text.empty() && std::fwrite(text.data(), 1, text.size(), fp_) != text.size()) {
      failed_ = true;
    }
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

// The "v" lines of points [FIRST, LAST). Scale 1.0 leaves every value, and
// the sign of a zero, unchanged.
void format_points(const mesh_data& mesh, double scale, std::size_t first, std::size_t last,
                   std::string& text) {
  char line[128];
  for (std::size_t k = 3 * first; k < 3 * last; k += 3) {
    char* p = line;
    *p++ = 'v';
    for (std::size_t axis = 0; axis < 3; ++axis) {
      p = put_coordinate(p, line + sizeof line, mesh.xyz[k + axis] * scale, mesh.precision);
    }
    *p++ = '\n';
    text.append(line, p);
  }
}

// The "f" lines of polygons [FIRST, LAST), 1-based; an empty polygon has none.
void format_polygons(const mesh_data& mesh, std::size_t first, std::size_t last,
                     std::string& text) {
  char number[16];
  for (std::size_t poly = first; poly < last; ++poly) {
    const auto begin = static_cast<std::size_t>(mesh.start[poly]);
    const auto end = static_cast<std::size_t>(mesh.start[poly + 1]);
    if (begin == end) {
      continue;
    }
    text += 'f';
    for (std::size_t c = begin; c < end; ++c) {
      char* p = number;
      *p++ = ' ';
      p = std::to_chars(p, number + sizeof number, int64_t{mesh.corners[c]} + 1).ptr;
      text.append(number, p);
    }
    text += '\n';
  }
}

// Formats ITEMS items in windows of PARTS parts with FORMAT(first, last, text)
// and writes the texts in order.
template <class Format>
void write_in_windows(chunk_writer& out, std::size_t items, std::size_t parts,
                      const Format& format) {
  std::vector<std::string> texts(parts);
  const std::size_t window = parts * kItemsPerPart;
  for (std::size_t from = 0; from < items; from += window) {
    const std::size_t n = std::min(window, items - from);
    run_in_parts(parts, [&](std::size_t p) {
      texts[p].clear();
      format(from + part_begin(n, p, parts), from + part_begin(n, p + 1, parts), texts[p]);
    });
    for (const std::string& text : texts) {
      out.put(text);
    }
  }
}

std::size_t blocks_for(std::size_t items) {
  if (items < 2 * kItemsPerPart) {
    return 1;
  }
  return parts_for(items, kItemsPerPart);
}
}  // namespace

bool write_obj_in_parts(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats,
                        std::size_t parts) {
  stats.rounded_points = 0;  // text keeps the values the mesh's precision holds
  const auto points = static_cast<std::size_t>(mesh.points());
  const auto polygons = static_cast<std::size_t>(mesh.polygons());
  parts = parts != 0 ? parts : blocks_for(std::max(points, polygons));
  chunk_writer out(fp);
  out.put("# meshmend\n");
  if (!is_blank_text(mesh.name)) {
    out.put(name_line(mesh.name));
  }
  write_in_windows(out, points, parts, [&](std::size_t first, std::size_t last, std::string& text) {
    format_points(mesh, scale, first, last, text);
  });
  write_in_windows(out, polygons, parts,
                   [&](std::size_t first, std::size_t last, std::string& text) {
                     format_polygons(mesh, first, last, text);
                   });
  return out.finish();
}

bool write_obj(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats) {
  return write_obj_in_parts(fp, mesh, scale, stats, 0);
}
