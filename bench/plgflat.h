#pragma once
// Flat PLG reading and writing for the reference programs (floor, exacthash):
// the whole file in one read, every number parsed with from_chars into flat
// arrays, and the mesh written back with truncated integer coordinates through
// one buffer written at once. No records, no validation beyond what parsing
// needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace plgflat {

// The vertex lists of all polygons lie end to end in indices, and counts divides them: with counts
// 3 and 4, the first polygon owns indices 0 to 2 and the second 3 to 6. Point i starts at coords[3
// * i].
struct mesh {
  std::string name;
  std::vector<float> coords;    // x, y, z per point
  std::vector<uint32_t> codes;  // one per polygon
  std::vector<int32_t> counts;  // vertex count per polygon
  std::vector<int32_t> indices;
};

inline bool read_file(const char* path, std::string& text) {
  std::FILE* fp = std::fopen(path, "rb");
  if (fp == nullptr) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  // The size comes from seeking to the end, so the input must be seekable; a pipe fails here. An
  // empty file reads successfully as an empty text.
  bool ok = std::fseek(fp, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(fp) : -1;
  ok = ok && size >= 0 && std::fseek(fp, 0, SEEK_SET) == 0;
  if (ok) {
    text.resize(static_cast<std::size_t>(size));
    ok = std::fread(text.data(), 1, text.size(), fp) == text.size();
  }
  std::fclose(fp);
  if (!ok) {
    std::fprintf(stderr, "cannot read %s\n", path);
  }
  return ok;
}

// Walks the data lines of a text: lines cut at '#' or '*', blank ones skipped.
class line_reader {
 public:
  // Keeps only a view, so the text must outlive the reader and the lines it returns.
  explicit line_reader(std::string_view text) : text_(text) {}

  bool next(std::string_view& line) {
    while (pos_ < text_.size()) {
      const char* start = text_.data() + pos_;
      const std::size_t rest = text_.size() - pos_;
      const auto* eol = static_cast<const char*>(std::memchr(start, '\n', rest));
      std::size_t length = eol == nullptr ? rest : static_cast<std::size_t>(eol - start);
      // Steps over the newline as well. After a last line without one, pos_ ends one past the
      // size, which the loop condition still treats as the end.
      pos_ += length + 1;
      for (const char mark : {'#', '*'}) {
        // The second search covers only what the first left, so the earlier mark wins: "1 2 * a #
        // b" is cut at '#', then at '*', leaving "1 2 ".
        if (const void* cut = std::memchr(start, mark, length)) {
          length = static_cast<std::size_t>(static_cast<const char*>(cut) - start);
        }
      }
      // One character that is not blank is enough to return the line; otherwise the outer loop
      // goes on to the next.
      for (std::size_t i = 0; i < length; ++i) {
        const char c = start[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') {
          line = std::string_view(start, length);
          return true;
        }
      }
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Field parser over one line.
class fields {
 public:
  explicit fields(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  template <class T>
  bool number(T& value, int base = 10) {
    skip_blanks();
    const auto [ptr, ec] = std::from_chars(p_, end_, value, base);
    p_ = ptr;
    return ec == std::errc();
  }
  bool real(float& value) {
    skip_blanks();
    const auto [ptr, ec] = std::from_chars(p_, end_, value);
    p_ = ptr;
    return ec == std::errc();
  }
  bool code(uint32_t& value) {
    skip_blanks();
    // from_chars accepts no 0x prefix, so it is stepped over here and the rest read in base 16:
    // 0x1F gives 31. Without a prefix the code is decimal.
    if (end_ - p_ > 2 && p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) {
      p_ += 2;
      return number(value, 16);
    }
    return number(value);
  }
  // Returns an empty view at the end of the line; otherwise a view into the text, not a copy.
  std::string_view word() {
    skip_blanks();
    const char* start = p_;
    while (p_ != end_ && !is_blank(*p_)) {
      ++p_;
    }
    return {start, static_cast<std::size_t>(p_ - start)};
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
  void skip_blanks() {
    while (p_ != end_ && is_blank(*p_)) {
      ++p_;
    }
  }
  const char* p_;
  const char* end_;
};

// Appends to m, so m should come in empty; after a false return it may be partly filled. Expects a
// header of name, point count and polygon count, then exactly that many data lines of each kind.
// Further fields on a line and further lines are ignored.
inline bool parse(std::string_view text, mesh& m) {
  line_reader lines(text);
  std::string_view line;
  int32_t n = 0;
  int32_t polys = 0;
  if (!lines.next(line)) {
    return false;
  }
  fields header(line);
  m.name = header.word();
  if (!header.number(n) || !header.number(polys) || n < 0) {
    return false;
  }
  // A data line takes at least 6 bytes, which bounds what the claims may reserve.
  const std::size_t lines_left = text.size() / 6;
  // A 600-byte text claiming a million points reserves room for 100 points, not a million.
  m.coords.reserve(3 * std::min(static_cast<std::size_t>(n), lines_left));
  const std::size_t polys_left = std::min(static_cast<std::size_t>(std::max(polys, 0)), lines_left);
  m.codes.reserve(polys_left);
  m.counts.reserve(polys_left);
  m.indices.reserve(3 * polys_left);
  for (int32_t i = 0; i < n; ++i) {
    float xyz[3];
    if (!lines.next(line)) {
      return false;
    }
    fields f(line);
    if (!f.real(xyz[0]) || !f.real(xyz[1]) || !f.real(xyz[2])) {
      return false;
    }
    m.coords.insert(m.coords.end(), xyz, xyz + 3);
  }
  for (int32_t j = 0; j < polys; ++j) {
    uint32_t code = 0;
    int32_t count = 0;
    if (!lines.next(line)) {
      return false;
    }
    fields f(line);
    if (!f.code(code) || !f.number(count)) {
      return false;
    }
    // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
    m.codes.push_back(code & 0xFFFFU);
    // A negative count is stored as 0 and the loop below reads nothing for it, so counts and
    // indices stay in step.
    m.counts.push_back(std::max(count, 0));
    for (int32_t k = 0; k < count; ++k) {
      int32_t index = 0;
      // Indices are 0-based and must name one of the n points already read, so the arrays can be
      // followed without another range check.
      if (!f.number(index) || index < 0 || index >= n) {
        return false;
      }
      m.indices.push_back(index);
    }
  }
  return true;
}

// Integer part toward zero, as the mended output writes coordinates.
inline int64_t whole(float value) {
  const double t = std::trunc(static_cast<double>(value));
  // Clamped to the 32-bit range before the conversion: -3.7 becomes -3, and 3e9 becomes
  // 2147483647.
  return static_cast<int64_t>(std::clamp(t, -2147483648.0, 2147483647.0));
}

inline std::string format(const mesh& m) {
  std::string out;
  // A rough estimate that spares reallocations; the string still grows if it falls short.
  out.reserve(32 * m.coords.size() / 3 + 12 * m.indices.size() + 16 * m.codes.size() + 256);
  out += "# floor\n";
  out += m.name + ' ' + std::to_string(m.coords.size() / 3) + ' ' + std::to_string(m.codes.size()) +
         '\n';
  out += "# Points\n";
  // The longest point line is three numbers of 11 characters, such as -2147483648, plus three
  // separators: 36 bytes.
  char line[64];
  char* p = line;
  for (std::size_t i = 0; i < m.coords.size(); i += 3) {
    p = line;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      p = std::to_chars(p, line + sizeof line, whole(m.coords[i + axis])).ptr;
      *p++ = axis == 2 ? '\n' : ' ';
    }
    out.append(line, p);
  }
  out += "# Polys\n";
  // Runs on across polygons, since their index lists follow one another without gaps.
  std::size_t next = 0;
  for (std::size_t j = 0; j < m.codes.size(); ++j) {
    p = line;
    *p++ = '0';
    *p++ = 'x';
    p = std::to_chars(p, line + sizeof line, m.codes[j], 16).ptr;
    *p++ = ' ';
    p = std::to_chars(p, line + sizeof line, m.counts[j]).ptr;
    *p++ = ' ';
    out.append(line, p);
    for (int32_t k = 0; k < m.counts[j]; ++k) {
      p = std::to_chars(line, line + sizeof line, m.indices[next++]).ptr;
      *p++ = ' ';
      out.append(line, p);
    }
    out += '\n';
  }
  out += '\n';
  return out;
}

inline bool write_file(const char* path, const std::string& text) {
  std::FILE* fp = std::fopen(path, "wb");
  if (fp == nullptr) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  // fclose stands first so that the stream is closed even after a short write. Its result counts
  // too, because buffered data may fail only at this point.
  ok = std::fclose(fp) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "error writing %s\n", path);
  }
  return ok;
}

// TEXT into PATH as a run that must leave the old file or the whole new one
// writes it: into a hidden temporary beside PATH (mode 0644), synced to the
// disk, then renamed over PATH.
inline bool write_file_synced(const char* path, const std::string& text) {
  const std::string target(path);
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string temp = target.substr(0, base) + "." + target.substr(base) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "cannot create a temporary beside %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bool ok = fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    done += ok ? static_cast<std::size_t>(n) : 0;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), path) == 0;
  if (!ok) {
    std::fprintf(stderr, "error writing %s\n", path);
    unlink(temp.c_str());
  }
  return ok;
}

// The mesh of the file named by PROGRAM INFILE OUTFILE's first argument; false
// after a message on the error stream.
inline bool load_mesh(int argc, char** argv, const char* program, mesh& m) {
  // Requires OUTFILE as well, though only INFILE is used here; writing argv[2] is left to the
  // caller.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INFILE OUTFILE\n", program);
    return false;
  }
  std::string text;
  if (!read_file(argv[1], text)) {
    return false;
  }
  if (!parse(text, m)) {
    std::fprintf(stderr, "%s: cannot parse %s\n", program, argv[1]);
    return false;
  }
  return true;
}

}  // namespace plgflat
