// OFF reader and writer.
//
// What the reader accepts (text OFF only):
//
//   file     = keyword-line [counts-line] vertex-line* face-line*
//   keyword  = [ "ST" ] [ "C" ] [ "N" ] "OFF"   alone, or followed by the counts
//   counts   = nvertices nfaces [ nedges ]       integers; nedges is ignored
//   vertex   = x y z [ nx ny nz ] [ r g b [ a ] ] [ s t ] [ number ... ]
//   face     = n i1 ... in [ number ... ]        n >= 0, 0 <= i < nvertices
//
// - The prefixes: ST adds texture coordinates (2 values per vertex), C vertex
//   colours (3 or 4 values), N normals (3 values); they come in this order, as
//   in STCNOFF. Only x y z is kept; the rest is named in `dropped`.
// - Vertex data is one vertex per line: the count of numbers on the line says
//   whether a C file gives 3 or 4 colour values. Numbers beyond the variant's
//   are skipped as "other vertex properties".
// - After a face's indices, 1, 3 or 4 numbers are "face colours"; any other
//   count of numbers is "other face properties". A face of fewer than 3
//   corners is kept as read.
// - Refused: 4OFF and nOFF (other dimensions) and every other keyword ending in
//   OFF, as an unsupported variant; "OFF BINARY"; data after the last face.
// - '#' starts a comment up to the end of its line anywhere; blank lines are
//   skipped; a UTF-8 byte order mark before the keyword is skipped.
// - Numbers: what std::from_chars reads (decimal, with fraction and exponent),
//   with one optional leading '+'. A coordinate must be finite; a number
//   beyond the range of a double (either way) is refused. Counts and indices
//   are 32-bit: larger ones are refused.
#include "rw_off/rw_off.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "meshmend/fatal.h"
#include "meshmend/msg.h"
#include "meshmend/threads.h"

namespace {

constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The file as data lines: a line runs up to its line feed, is cut at its first
// '#' and trimmed of blanks; lines left empty are skipped.
class line_reader {
 public:
  explicit line_reader(std::string_view bytes)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // Sets [B, E) to the next data line. Returns false at the end of the bytes.
  bool next(const char*& b, const char*& e) {
    while (p_ != end_) {
      const std::size_t rest = static_cast<std::size_t>(end_ - p_);
      const char* nl = static_cast<const char*>(std::memchr(p_, '\n', rest));
      const char* stop = nl != nullptr ? nl : end_;
      const char* hash =
          static_cast<const char*>(std::memchr(p_, '#', static_cast<std::size_t>(stop - p_)));
      b = p_;
      e = hash != nullptr ? hash : stop;
      p_ = nl != nullptr ? nl + 1 : end_;
      ++line_;
      while (b != e && is_blank(*b)) {
        ++b;
      }
      if (b != e) {
        while (is_blank(e[-1])) {
          --e;
        }
        return true;
      }
    }
    return false;
  }

  // The 1-based number of the line last given; at the end, of the file's last line.
  int64_t line() const { return std::max<int64_t>(line_, 1); }
  // The bytes not yet looked at.
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::string_view rest() const { return {p_, left()}; }

 private:
  const char* p_;
  const char* end_;
  int64_t line_ = 0;
};

enum class parsed { ok, bad, range };

// Skips the blanks at P (within a data line ending at E).
void skip_blanks(const char*& p, const char* e) {
  while (p != e && is_blank(*p)) {
    ++p;
  }
}

// The end of the word starting at P.
const char* word_end(const char* p, const char* e) {
  while (p != e && !is_blank(*p)) {
    ++p;
  }
  return p;
}

// Reads the number (T: int64_t or double) whose word starts at P and moves P
// past it. A word that is not a number in full is bad; a number out of T's
// range is range, with P moved all the same.
template <class T>
parsed read_number(const char*& p, const char* e, T& value) {
  const char* s = p;
  if (s != e && *s == '+') {
    ++s;
    if (s != e && (*s == '+' || *s == '-')) {
      return parsed::bad;
    }
  }
  const auto [ptr, ec] = std::from_chars(s, e, value);
  if (ptr == s || (ptr != e && !is_blank(*ptr))) {
    return parsed::bad;
  }
  p = ptr;
  return ec == std::errc{} ? parsed::ok : parsed::range;
}

// What the keyword's prefixes say each vertex line holds beside x y z.
struct variant {
  bool texture = false;  // ST
  bool colours = false;  // C
  bool normals = false;  // N
};

// Splits the keyword WORD into its prefixes; false when it is not [ST][C][N]OFF.
bool parse_keyword(std::string_view word, variant& v) {
  v.texture = word.starts_with("ST");
  if (v.texture) {
    word.remove_prefix(2);
  }
  v.colours = word.starts_with('C');
  if (v.colours) {
    word.remove_prefix(1);
  }
  v.normals = word.starts_with('N');
  if (v.normals) {
    word.remove_prefix(1);
  }
  return word == "OFF";
}

// A word worth naming as a variant: ends in OFF, short and printable.
bool names_variant(std::string_view word) {
  return word.size() <= 16 && word.ends_with("OFF") &&
         std::all_of(word.begin(), word.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// Prints "Error: NAME line LINE: WHAT" with WHAT formatted from FORMAT and ARGS.
[[gnu::format(printf, 3, 0)]] void print_fault(const char* name, int64_t line, const char* format,
                                               va_list args) {
  char text[160];
  std::vsnprintf(text, sizeof text, format, args);
  msg_print("Error: %s line %" PRId64 ": %s\n", name, line, text);
}

// The parse of single data lines, shared by the one-pass read and the parts
// of a parallel one. A fault is printed for the line LINES last gave, or not
// at all without LINES: a part's fault makes the read start again on one
// thread, which prints it.
class line_parser {
 public:
  line_parser(const char* name, const line_reader* lines) : name_(name), lines_(lines) {}

  void set(variant v, int64_t vertices) {
    variant_ = v;
    vertices_ = vertices;
  }
  [[gnu::format(printf, 2, 3)]] bool fail(const char* what, ...) const;
  bool vertex(const char* p, const char* e, double* xyz);
  bool face(const char* p, const char* e, std::vector<int32_t>& corners,
            std::vector<int32_t>& start);

  // What the lines held beside the mesh.
  bool other_vertex = false;  // numbers beyond the variant's on some vertex line
  bool face_colours = false;
  bool other_face = false;

 private:
  const char* name_;
  const line_reader* lines_;
  variant variant_;
  int64_t vertices_ = 0;
};

// Returns false.
bool line_parser::fail(const char* what, ...) const {
  if (lines_ != nullptr) {
    va_list args;
    va_start(args, what);
    print_fault(name_, lines_->line(), what, args);
    va_end(args);
  }
  return false;
}

// One vertex line [P, E): x y z into XYZ, the variant's values and any others skipped.
bool line_parser::vertex(const char* p, const char* e, double* xyz) {
  int numbers = 0;
  while (p != e) {
    double value = 0.0;
    const parsed r = read_number(p, e, value);
    if (r == parsed::bad) {
      return fail("bad vertex line");
    }
    if (numbers < 3) {
      if (r == parsed::range) {
        return fail("number out of range");
      }
      if (!std::isfinite(value)) {
        return fail("non-finite coordinate");
      }
      xyz[numbers] = value;
    }
    ++numbers;
    skip_blanks(p, e);
  }
  const int needed =
      3 + (variant_.normals ? 3 : 0) + (variant_.colours ? 3 : 0) + (variant_.texture ? 2 : 0);
  if (numbers < needed) {
    return fail("vertex with %d numbers, %d needed", numbers, needed);
  }
  if (numbers > needed + (variant_.colours ? 1 : 0)) {
    other_vertex = true;
  }
  return true;
}

// One face line [P, E): the corner count and the indices onto CORNERS, the
// new size of CORNERS onto START; the numbers after the indices are skipped.
bool line_parser::face(const char* p, const char* e, std::vector<int32_t>& corners,
                       std::vector<int32_t>& start) {
  int64_t n = 0;
  if (read_number(p, e, n) != parsed::ok || n < 0) {
    return fail("bad face line");
  }
  for (int64_t k = 0; k < n; ++k) {
    skip_blanks(p, e);
    if (p == e) {
      return fail("face lists %" PRId64 " of %" PRId64 " indices", k, n);
    }
    const char* word = p;
    int64_t index = 0;
    const parsed r = read_number(p, e, index);
    if (r == parsed::bad) {
      return fail("bad face line");
    }
    if (r == parsed::range || index < 0 || index >= vertices_) {
      const int length = static_cast<int>(std::min<std::ptrdiff_t>(p - word, 40));
      return fail("index %.*s out of range", length, word);
    }
    if (corners.size() >= static_cast<std::size_t>(kMaxCount)) {
      return fail("more than %" PRId64 " corners", kMaxCount);
    }
    corners.push_back(static_cast<int32_t>(index));
  }
  int extra = 0;
  for (skip_blanks(p, e); p != e; skip_blanks(p, e)) {
    double value = 0.0;
    if (read_number(p, e, value) == parsed::bad) {
      return fail("bad face line");
    }
    ++extra;
  }
  if (extra == 1 || extra == 3 || extra == 4) {
    face_colours = true;
  } else if (extra != 0) {
    other_face = true;
  }
  start.push_back(static_cast<int32_t>(corners.size()));
  return true;
}

// The parallel read of the lines after the counts aims at parts of at least
// this many bytes.
constexpr std::size_t kPartBytes = std::size_t{1} << 19;

// The read of one file: the bytes, the name for messages and the tables.
class off_reader {
 public:
  off_reader(std::string_view bytes, const char* name, mesh_data& out)
      : lines_(bytes), parser_(name, &lines_), out_(out) {}

  bool read(std::size_t parts);

 private:
  bool read_header();
  bool read_count(const char*& p, const char* e, const char* what, int64_t& count);
  bool read_in_parts(std::size_t parts);
  bool read_in_one();
  void note_dropped();

  line_reader lines_;
  line_parser parser_;
  mesh_data& out_;
  variant variant_;
  int64_t vertices_ = 0;
  int64_t faces_ = 0;
};

// One count of the counts line (WHAT: "vertex" or "face").
bool off_reader::read_count(const char*& p, const char* e, const char* what, int64_t& count) {
  skip_blanks(p, e);
  const char* word = p;
  const parsed r = read_number(p, e, count);
  if (r == parsed::bad) {
    return parser_.fail("bad counts line");
  }
  const int length = static_cast<int>(std::min<std::ptrdiff_t>(p - word, 40));
  if (r == parsed::range || count > kMaxCount) {
    return parser_.fail("%s count %.*s too large", what, length, word);
  }
  if (count < 0) {
    return parser_.fail("negative %s count %.*s", what, length, word);
  }
  return true;
}

// The keyword and the counts, on one line or two.
bool off_reader::read_header() {
  const char* b = nullptr;
  const char* e = nullptr;
  if (!lines_.next(b, e)) {
    return parser_.fail("missing OFF keyword");
  }
  const char* p = word_end(b, e);
  const std::string_view keyword(b, static_cast<std::size_t>(p - b));
  if (!parse_keyword(keyword, variant_)) {
    if (names_variant(keyword)) {
      return parser_.fail("unsupported variant %.*s", static_cast<int>(keyword.size()),
                          keyword.data());
    }
    return parser_.fail("missing OFF keyword");
  }
  skip_blanks(p, e);
  if (std::string_view(p, static_cast<std::size_t>(word_end(p, e) - p)) == "BINARY") {
    return parser_.fail("binary OFF not supported");
  }
  if (p == e && !lines_.next(p, e)) {
    return parser_.fail("premature end of file: no counts line");
  }
  if (!read_count(p, e, "vertex", vertices_) || !read_count(p, e, "face", faces_)) {
    return false;
  }
  skip_blanks(p, e);
  if (p != e) {
    int64_t edges = 0;  // any integer: the count is not used
    if (read_number(p, e, edges) == parsed::bad) {
      return parser_.fail("bad counts line");
    }
    skip_blanks(p, e);
  }
  return p == e || parser_.fail("bad counts line");
}

// The lines after the counts, one after the other.
bool off_reader::read_in_one() {
  // A vertex line takes at least 6 bytes ("0 0 0\n"), a face line 2 ("0\n"),
  // a corner 2 (a digit and a separator): the counts are only claims.
  const auto fits = [](int64_t count, std::size_t bytes) {
    return static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), bytes));
  };
  out_.xyz.reserve(3 * fits(vertices_, lines_.left() / 6));
  const char* b = nullptr;
  const char* e = nullptr;
  for (int64_t k = 0; k < vertices_; ++k) {
    if (!lines_.next(b, e)) {
      return parser_.fail("premature end of file: %" PRId64 " of %" PRId64 " vertices read", k,
                          vertices_);
    }
    double xyz[3];
    if (!parser_.vertex(b, e, xyz)) {
      return false;
    }
    out_.xyz.insert(out_.xyz.end(), xyz, xyz + 3);
  }
  out_.start.reserve(fits(faces_, lines_.left() / 2) + 1);
  out_.corners.reserve(fits(3 * faces_, lines_.left() / 2));
  for (int64_t k = 0; k < faces_; ++k) {
    if (!lines_.next(b, e)) {
      return parser_.fail("premature end of file: %" PRId64 " of %" PRId64 " faces read", k,
                          faces_);
    }
    if (!parser_.face(b, e, out_.corners, out_.start)) {
      return false;
    }
  }
  return !lines_.next(b, e) || parser_.fail("data after the last face");
}

// The lines after the counts cut into PARTS pieces at line starts and parsed
// side by side: (1) each piece's data lines are counted, which says where each
// piece starts among the vertices and faces; (2) each piece parses its lines,
// vertices into their place, faces into tables of its own; (3) the faces'
// tables are put together in file order. Returns false, printing nothing,
// when anything is amiss; the caller then reads on one thread.
bool off_reader::read_in_parts(std::size_t parts) {
  const std::string_view rest = lines_.rest();
  if (static_cast<uint64_t>(vertices_) > rest.size() / 6) {
    return false;  // too short to hold the vertices: no table of the claimed size
  }
  std::vector<std::string_view> pieces(parts);
  std::size_t from = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    std::size_t to = rest.size();
    if (p + 1 < parts) {
      to = std::max(from, part_begin(rest.size(), p + 1, parts));
      const std::size_t nl = rest.find('\n', to);
      to = nl == std::string_view::npos ? rest.size() : nl + 1;
    }
    pieces[p] = rest.substr(from, to - from);
    from = to;
  }

  // (1) The data lines of each piece.
  std::vector<int64_t> first(parts + 1, 0);
  run_in_parts(parts, [&](std::size_t p) {
    line_reader lines(pieces[p]);
    const char* b = nullptr;
    const char* e = nullptr;
    int64_t n = 0;
    while (lines.next(b, e)) {
      ++n;
    }
    first[p + 1] = n;
  });
  for (std::size_t p = 0; p < parts; ++p) {
    first[p + 1] += first[p];
  }
  if (first[parts] != vertices_ + faces_) {
    return false;
  }

  // (2) Each piece's lines.
  struct piece_faces {
    std::vector<int32_t> corners;
    std::vector<int32_t> start;  // the size of CORNERS after each face
    bool ok = true;
  };
  std::vector<piece_faces> faces(parts);
  std::vector<line_parser> parsers(parts, line_parser(nullptr, nullptr));
  out_.xyz.resize(3 * static_cast<std::size_t>(vertices_));
  run_in_parts(parts, [&](std::size_t p) {
    line_parser& parser = parsers[p];
    parser.set(variant_, vertices_);
    // The piece's face lines are counted; its corners are guessed as 3 a face.
    const auto face_lines = static_cast<std::size_t>(first[p + 1] - std::max(first[p], vertices_));
    if (first[p + 1] > vertices_) {
      faces[p].start.reserve(face_lines);
      faces[p].corners.reserve(std::min(3 * face_lines, pieces[p].size() / 2));
    }
    line_reader lines(pieces[p]);
    const char* b = nullptr;
    const char* e = nullptr;
    for (int64_t k = first[p]; lines.next(b, e) && faces[p].ok; ++k) {
      faces[p].ok = k < vertices_ ? parser.vertex(b, e, &out_.xyz[3 * static_cast<std::size_t>(k)])
                                  : parser.face(b, e, faces[p].corners, faces[p].start);
    }
  });
  std::vector<std::size_t> offset(parts + 1, 0);
  for (std::size_t p = 0; p < parts; ++p) {
    if (!faces[p].ok) {
      return false;
    }
    offset[p + 1] = offset[p] + faces[p].corners.size();
    parser_.other_vertex = parser_.other_vertex || parsers[p].other_vertex;
    parser_.face_colours = parser_.face_colours || parsers[p].face_colours;
    parser_.other_face = parser_.other_face || parsers[p].other_face;
  }
  if (offset[parts] > static_cast<std::size_t>(kMaxCount)) {
    return false;
  }

  // (3) The faces in file order.
  out_.corners.resize(offset[parts]);
  out_.start.resize(static_cast<std::size_t>(faces_) + 1);
  run_in_parts(parts, [&](std::size_t p) {
    std::copy(faces[p].corners.begin(), faces[p].corners.end(),
              out_.corners.begin() + static_cast<std::ptrdiff_t>(offset[p]));
    auto face = static_cast<std::size_t>(std::max<int64_t>(first[p] - vertices_, 0));
    for (int32_t size : faces[p].start) {
      out_.start[++face] = static_cast<int32_t>(offset[p]) + size;
    }
  });
  return true;
}

// The nouns of what was dropped, each once, in a fixed order.
void off_reader::note_dropped() {
  const std::pair<bool, const char*> nouns[] = {
      {vertices_ > 0 && variant_.normals, "normals"},
      {vertices_ > 0 && variant_.colours, "vertex colours"},
      {vertices_ > 0 && variant_.texture, "texture coordinates"},
      {parser_.other_vertex, "other vertex properties"},
      {parser_.face_colours, "face colours"},
      {parser_.other_face, "other face properties"},
  };
  for (const auto& [held, noun] : nouns) {
    if (held) {
      out_.dropped.emplace_back(noun);
    }
  }
}

bool off_reader::read(std::size_t parts) {
  out_ = mesh_data{};
  out_.precision = coord_type::f64;
  out_.ascii = true;
  if (!read_header()) {
    return false;
  }
  parser_.set(variant_, vertices_);
  if (parts == 0) {
    // The processors are counted only for a file of several parts.
    const std::size_t most = lines_.left() / kPartBytes;
    parts = most > 1 ? std::min(usable_threads(), most) : most;
  }
  if (parts > 1) {
    if (read_in_parts(parts)) {
      note_dropped();
      return true;
    }
    out_.xyz = {};  // start again on one thread, which finds and prints the fault
    out_.start = {0};
    out_.corners = {};
    parser_.other_vertex = parser_.face_colours = parser_.other_face = false;
  }
  if (!read_in_one()) {
    return false;
  }
  note_dropped();
  return true;
}

// Appends the shortest text of VALUE (a float, a double or an integer) to TEXT.
template <class T>
void append_number(std::string& text, T value) {
  char digits[32];  // more than the longest text of any of them
  const auto [ptr, ec] = std::to_chars(digits, digits + sizeof digits, value);
  FATAL_CHECK(ec == std::errc{}, "to_chars fits", "rw_off");
  text.append(digits, static_cast<std::size_t>(ptr - digits));
}

// The vertex lines of points [FIRST, LAST) onto TEXT.
void format_points(const mesh_data& mesh, double scale, std::size_t first, std::size_t last,
                   std::string& text) {
  const bool single = mesh.precision == coord_type::f32;
  for (std::size_t k = 3 * first; k < 3 * last; ++k) {
    const double c = scale == 1.0 ? mesh.xyz[k] : mesh.xyz[k] * scale;
    if (single) {
      append_number(text, static_cast<float>(c));
    } else {
      append_number(text, c);
    }
    text.push_back(k % 3 == 2 ? '\n' : ' ');
  }
}

// The face lines of polygons [FIRST, LAST) onto TEXT.
void format_polygons(const mesh_data& mesh, std::size_t first, std::size_t last,
                     std::string& text) {
  for (std::size_t p = first; p < last; ++p) {
    const auto from = static_cast<std::size_t>(mesh.start[p]);
    const auto to = static_cast<std::size_t>(mesh.start[p + 1]);
    append_number(text, to - from);
    for (std::size_t k = from; k < to; ++k) {
      text.push_back(' ');
      append_number(text, mesh.corners[k]);
    }
    text.push_back('\n');
  }
}

// Items per block of output: a block of points or triangles is about 1 MiB of
// text, and each block is written with one fwrite.
constexpr std::size_t kBlockPoints = 16384;
constexpr std::size_t kBlockPolygons = 32768;

// Formats N items in blocks of BLOCK with FORMAT(first, last, text), as many
// blocks side by side at a time as TEXTS holds (one text per block), and
// writes the blocks in order to FP. Returns false when a write failed.
template <class Format>
bool write_blocks(std::FILE* fp, std::size_t n, std::size_t block, std::vector<std::string>& texts,
                  const Format& format) {
  const std::size_t parts = texts.size();
  for (std::size_t round = 0; round * block * parts < n; ++round) {
    const std::size_t base = round * block * parts;
    const auto format_part = [&](std::size_t p) {
      const std::size_t first = std::min(n, base + p * block);
      texts[p].clear();
      format(first, std::min(n, first + block), texts[p]);
    };
    if (parts == 1) {
      format_part(0);
    } else {
      run_in_parts(parts, format_part);
    }
    for (const std::string& text : texts) {
      if (!text.empty() && std::fwrite(text.data(), 1, text.size(), fp) != text.size()) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool read_off(std::string_view bytes, const char* name, mesh_data& out) {
  return read_off_in_parts(bytes, name, out, 0);
}

bool read_off_in_parts(std::string_view bytes, const char* name, mesh_data& out,
                       std::size_t parts) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);  // the line count is not changed by it
  }
  return off_reader(bytes, name, out).read(parts);
}

bool write_off(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats) {
  return write_off_in_parts(fp, mesh, scale, stats, 0);
}

bool write_off_in_parts(std::FILE* fp, const mesh_data& mesh, double scale, write_stats& stats,
                        std::size_t parts) {
  FATAL_CHECK(fp != nullptr, "fp != nullptr", "rw_off");
  stats.rounded_points = 0;
  const auto points = static_cast<std::size_t>(mesh.points());
  const auto polygons = static_cast<std::size_t>(mesh.polygons());
  if (parts == 0) {
    const std::size_t blocks = std::max(points / kBlockPoints, polygons / kBlockPolygons);
    parts = blocks > 1 ? std::min(usable_threads(), blocks) : 1;
  }
  std::string header = "OFF\n";
  append_number(header, points);
  header.push_back(' ');
  append_number(header, polygons);
  header += " 0\n";
  bool ok = std::fwrite(header.data(), 1, header.size(), fp) == header.size();
  std::vector<std::string> texts(parts);
  ok = ok && write_blocks(fp, points, kBlockPoints, texts,
                          [&](std::size_t first, std::size_t last, std::string& text) {
                            format_points(mesh, scale, first, last, text);
                          });
  ok = ok && write_blocks(fp, polygons, kBlockPolygons, texts,
                          [&](std::size_t first, std::size_t last, std::string& text) {
                            format_polygons(mesh, first, last, text);
                          });
  return std::fflush(fp) == 0 && ok && std::ferror(fp) == 0;
}
