#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "meshmend/fatal.h"
#include "meshmend/msg.h"
#include "meshmend/threads.h"
#include "rw_obj/rw_obj.h"

// The OBJ text, statement by statement:
//   file      := ( line "\n" )* line
//   line      := text ( NUL any* )? "\r"?   -- the text ends at a NUL byte or "\r\n"
//   statement := text ( "\\" "\n" text )*   -- a "\" ending a text joins the next
//                                            -- line, as a blank in its place
//   v         := "v" number{3} ( number | number{3} | number{4} )? comment?
//   f         := "f" corner+ comment?
//   corner    := index ( "/" index | "/" index "/" index | "//" index )?
//   o         := "o" rest-of-statement       -- the name, blanks trimmed
//   number    := sign? ( digit+ ( "." digit* )? | "." digit+ ) ( [eE] sign? digit+ )?
//   index     := sign? digit+                -- int32; negative counts back from
//                                            -- the last point read so far
//   comment   := "#" any*                    -- where a token would start
// Tokens are split by blanks (space, \t, \v, \f, \r). A statement whose first
// token starts with "#" is a comment; an empty one is skipped. Other keywords
// are skipped and named in `dropped`. The texture and normal parts of a
// corner are checked for their form only: the vt and vn lines are not kept.
//
// A large file is read in stretches of whole statements side by side: a first
// walk counts each stretch's physical lines and "v" statements, so that each
// knows its first line number and the points before it, and a second parses
// it. The mesh and the message are those of one walk over the whole file.

namespace {
constexpr const char* kModule = "rw_obj";
constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();
constexpr std::size_t kLeastStretch = std::size_t{1} << 20;  // bytes worth a thread

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_blanks(const char* p, const char* end) {
  while (p < end && is_blank(*p)) {
    ++p;
  }
  return p;
}

const char* skip_token(const char* p, const char* end) {
  while (p < end && !is_blank(*p)) {
    ++p;
  }
  return p;
}

// Whether the statement's tokens have ended at P (P is behind any blanks).
bool at_statement_end(const char* p, const char* end) { return p == end || *p == '#'; }

// Whether a token ends at P: a blank or the end of the statement follows.
bool at_token_end(const char* p, const char* end) { return p == end || is_blank(*p); }

// The value of a number whose digits from_chars found out of range (it gives
// none): a text that rounds to zero gives its signed zero, a text too large
// gives false. strtod decides which, in the "C" locale the program keeps.
bool out_of_range_value(const char* digits, const char* digits_end, bool negative, double& value) {
  const std::string text(digits, digits_end);
  const double magnitude = std::strtod(text.c_str(), nullptr);
  if (!(magnitude < std::numeric_limits<double>::infinity())) {
    return false;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

// Reads one number token from P (no blank before it). Returns the end of the
// token, or null when it is no number of the grammar or too large.
const char* parse_number(const char* p, const char* end, double& value) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // A digit or a point must come first: this refuses "inf", "nan", a second sign.
  if (p == end || !(is_digit(*p) || *p == '.')) {
    return nullptr;
  }
  double magnitude = 0.0;
  const auto [ptr, ec] = std::from_chars(p, end, magnitude, std::chars_format::general);
  if (ptr == p || !at_token_end(ptr, end)) {
    return nullptr;  // "." alone, hex ("0x1"), a cut exponent ("1e"), trailing letters
  }
  if (ec == std::errc::result_out_of_range) {
    return out_of_range_value(p, ptr, negative, value) ? ptr : nullptr;
  }
  value = negative ? -magnitude : magnitude;
  return ptr;
}

// Reads the index part of a corner from P: sign? digit+. Returns its end, or
// null without a digit. OVERFLOW tells that the number does not fit in 32 bits.
const char* parse_index(const char* p, const char* end, int32_t& value, bool& overflow) {
  const bool plus = p < end && *p == '+';
  const char* const number = plus ? p + 1 : p;  // from_chars takes "-" but not "+"
  const char* const digits = !plus && number < end && *number == '-' ? number + 1 : number;
  if (digits == end || !is_digit(*digits)) {
    return nullptr;
  }
  const auto [ptr, ec] = std::from_chars(number, end, value);
  overflow = ec == std::errc::result_out_of_range;
  return ptr;
}

// The things a file may hold that the mesh does not keep, in the order of
// the nouns named in `dropped`.
enum class dropped_kind : uint8_t {
  vertex_weights,
  vertex_colours,
  texture_coordinates,
  normals,
  parameter_space_vertices,
  lines,
  point_elements,
  groups,
  smoothing_groups,
  materials,
  other_statements,
};

const char* const kDroppedNouns[] = {
    "vertex weights",           "vertex colours", "texture coordinates", "normals",
    "parameter-space vertices", "lines",          "point elements",      "groups",
    "smoothing groups",         "materials",      "other statements",
};

// The kind a skipped statement's keyword belongs to.
dropped_kind kind_of_keyword(std::string_view keyword) {
  struct entry {
    std::string_view keyword;
    dropped_kind kind;
  };
  static constexpr entry kKeywords[] = {
      {"vt", dropped_kind::texture_coordinates},
      {"vn", dropped_kind::normals},
      {"vp", dropped_kind::parameter_space_vertices},
      {"l", dropped_kind::lines},
      {"p", dropped_kind::point_elements},
      {"g", dropped_kind::groups},
      {"s", dropped_kind::smoothing_groups},
      {"usemtl", dropped_kind::materials},
      {"mtllib", dropped_kind::materials},
  };
  for (const entry& e : kKeywords) {
    if (e.keyword == keyword) {
      return e.kind;
    }
  }
  return dropped_kind::other_statements;
}

// One statement: its text (in the file, or in the cursor's join buffer) and
// the physical line where it starts (1-based).
struct statement {
  const char* begin;
  const char* end;
  int64_t line;
};

// The end of the text of the physical line at P ending at EOL (its line feed
// or the end of the bytes): the first NUL when HAS_NUL, else EOL less a "\r".
const char* text_end(const char* p, const char* eol, bool has_nul) {
  if (has_nul) {
    const void* nul = std::memchr(p, '\0', static_cast<std::size_t>(eol - p));
    if (nul != nullptr) {
      return static_cast<const char*>(nul);
    }
  }
  return eol > p && eol[-1] == '\r' ? eol - 1 : eol;
}

bool continues(const char* begin, const char* end) { return begin != end && end[-1] == '\\'; }

// The statements of the bytes [BEGIN, END), which hold whole lines.
class statement_cursor {
 public:
  statement_cursor(const char* begin, const char* end, bool has_nul, int64_t lines_before)
      : pos_(begin), end_(end), has_nul_(has_nul), line_(lines_before) {}

  bool next(statement& s) {
    if (pos_ == end_) {
      return false;
    }
    s.line = line_ + 1;
    take_line(s.begin, s.end);
    if (!continues(s.begin, s.end)) {
      return true;
    }
    // Continued: gather the lines in the join buffer (rare, so a copy).
    joined_.assign(s.begin, s.end - 1);
    joined_ += ' ';
    while (pos_ != end_) {
      const char* b = nullptr;
      const char* e = nullptr;
      take_line(b, e);
      if (!continues(b, e)) {
        joined_.append(b, e);
        break;
      }
      joined_.append(b, e - 1);
      joined_ += ' ';
    }
    s.begin = joined_.data();
    s.end = joined_.data() + joined_.size();
    return true;
  }

  int64_t lines() const { return line_; }

 private:
  // Takes the physical line at pos_: sets [BEGIN, END) to its text and moves
  // pos_ behind its line feed.
  void take_line(const char*& begin, const char*& end) {
    const void* lf = std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_));
    const char* eol = lf != nullptr ? static_cast<const char*>(lf) : end_;
    begin = pos_;
    end = text_end(pos_, eol, has_nul_);
    pos_ = eol < end_ ? eol + 1 : end_;
    ++line_;
  }

  const char* pos_;
  const char* const end_;
  const bool has_nul_;
  int64_t line_;  // physical lines taken so far, those before the stretch included
  std::string joined_;
};

// The keyword of a statement, and where its arguments start.
std::string_view keyword_of(const statement& s, const char*& rest) {
  const char* p = skip_blanks(s.begin, s.end);
  rest = skip_token(p, s.end);
  return {p, static_cast<std::size_t>(rest - p)};
}

// A stretch of whole statements of the file and what reading it gave.
struct stretch {
  const char* begin = nullptr;
  const char* end = nullptr;
  int64_t lines_before = 0;   // physical lines of the file before it
  int64_t points_before = 0;  // "v" statements of the file before it
  int64_t lines = 0;          // its physical lines (counted first)
  int64_t vertices = 0;       // its "v" statements (counted first)
  // Its points go to XYZ, or to [slice, slice_end) of the mesh's table when
  // they were counted first.
  std::vector<double> xyz;
  double* slice = nullptr;
  double* slice_end = nullptr;
  int64_t points = 0;               // read so far
  std::vector<int32_t> start{0};    // its polygons, as in mesh_data
  std::vector<int32_t> corners;     // global point numbers
  std::vector<dropped_kind> notes;  // in order of first appearance, each once
  uint32_t noted = 0;
  std::string name;   // its first non-empty "o" name
  std::string fault;  // the message of its first bad statement, or empty
};

// The first walk: the stretch's physical lines and "v" statements.
void count_stretch(stretch& st, bool has_nul) {
  statement_cursor cursor(st.begin, st.end, has_nul, 0);
  statement s{};
  int64_t vertices = 0;
  while (cursor.next(s)) {
    const char* rest = nullptr;
    vertices += keyword_of(s, rest) == "v" ? 1 : 0;
  }
  st.lines = cursor.lines();
  st.vertices = vertices;
}

// The second walk: parses the stretch's statements into it, up to the first
// bad one.
class stretch_parser {
 public:
  stretch_parser(stretch& st, bool has_nul, const char* name)
      : st_(st), cursor_(st.begin, st.end, has_nul, st.lines_before), name_(name) {}

  void run() {
    // Reserve no more than the bytes themselves take (a point per 24 bytes, a
    // corner per 8): a file of short lines grows the tables beyond it, and
    // at most a point per 8 bytes ("v 0 0 0\n") and a corner per 2 ("1 ")
    // can come.
    const auto size = static_cast<std::size_t>(st_.end - st_.begin);
    if (st_.slice == nullptr) {
      st_.xyz.reserve(size / 24 * 3);
    }
    st_.corners.reserve(size / 8);
    st_.start.reserve(size / 32 + 1);
    statement s{};
    while (cursor_.next(s) && parse_statement(s)) {
    }
  }

 private:
  bool parse_statement(const statement& s) {
    const char* rest = nullptr;
    const std::string_view keyword = keyword_of(s, rest);
    if (keyword == "v") {
      return parse_vertex(rest, s);
    }
    if (keyword == "f") {
      return parse_face(rest, s);
    }
    if (keyword.empty() || keyword[0] == '#') {
      return true;
    }
    if (keyword == "o") {
      take_name(rest, s.end);
    } else {
      note(kind_of_keyword(keyword));
    }
    return true;
  }

  // v: three coordinates, then nothing, a weight, or a colour (3 or 4 values).
  bool parse_vertex(const char* p, const statement& s) {
    double values[3] = {0.0, 0.0, 0.0};
    int count = 0;
    for (p = skip_blanks(p, s.end); !at_statement_end(p, s.end); p = skip_blanks(p, s.end)) {
      double value = 0.0;
      p = count < 7 ? parse_number(p, s.end, value) : nullptr;
      if (p == nullptr) {
        return fail(s.line, "bad vertex line");
      }
      if (count < 3) {
        values[count] = value;
      }
      ++count;
    }
    if (count < 3 || count == 5) {
      return fail(s.line, "bad vertex line");
    }
    if (st_.points_before + st_.points == kMaxCount) {
      return fail(s.line, "too many points");
    }
    if (count == 4) {
      note(dropped_kind::vertex_weights);
    } else if (count > 4) {
      note(dropped_kind::vertex_colours);
    }
    put_point(values);
    return true;
  }

  void put_point(const double values[3]) {
    if (st_.slice == nullptr) {
      st_.xyz.insert(st_.xyz.end(), values, values + 3);
    } else {
      // The first walk counted this statement, so its slot exists.
      FATAL_CHECK(st_.slice_end - st_.slice >= 3, "point slot counted", kModule);
      std::memcpy(st_.slice, values, 3 * sizeof(double));
      st_.slice += 3;
    }
    ++st_.points;
  }

  // f: one or more corners; the point part of each is kept, 0-based.
  bool parse_face(const char* p, const statement& s) {
    const std::size_t first = st_.corners.size();
    for (p = skip_blanks(p, s.end); !at_statement_end(p, s.end); p = skip_blanks(p, s.end)) {
      const char* const token = p;
      int32_t index = 0;
      bool overflow = false;
      p = parse_corner(p, s.end, index, overflow);
      if (p == nullptr) {
        return fail(s.line, "bad face line");
      }
      const int32_t number = resolve(index, overflow);
      if (number < 0) {
        return fail_index(s.line, token, p, index, overflow);
      }
      if (st_.corners.size() == static_cast<std::size_t>(kMaxCount)) {
        return fail(s.line, "too many corners");
      }
      st_.corners.push_back(number);
    }
    if (st_.corners.size() == first) {
      return fail(s.line, "bad face line");
    }
    if (st_.start.size() - 1 == static_cast<std::size_t>(kMaxCount)) {
      return fail(s.line, "too many polygons");
    }
    st_.start.push_back(static_cast<int32_t>(st_.corners.size()));
    return true;
  }

  // One corner token from P; INDEX is its point part. Returns the token's end
  // or null when its form is wrong.
  static const char* parse_corner(const char* p, const char* end, int32_t& index, bool& overflow) {
    p = parse_index(p, end, index, overflow);
    if (p == nullptr || p == end || *p != '/') {
      return p != nullptr && at_token_end(p, end) ? p : nullptr;
    }
    int32_t ignored = 0;
    bool ignored_overflow = false;
    ++p;
    if (p < end && *p == '/') {  // i//n
      p = parse_index(p + 1, end, ignored, ignored_overflow);
    } else {  // i/t or i/t/n
      p = parse_index(p, end, ignored, ignored_overflow);
      if (p != nullptr && p < end && *p == '/') {
        p = parse_index(p + 1, end, ignored, ignored_overflow);
      }
    }
    return p != nullptr && at_token_end(p, end) ? p : nullptr;
  }

  // The 0-based point number of a corner's INDEX, or -1 when it names no
  // point read so far (or is 0).
  int32_t resolve(int32_t index, bool overflow) const {
    const int64_t points = st_.points_before + st_.points;
    const int64_t number = index > 0 ? int64_t{index} - 1 : points + int64_t{index};
    if (overflow || index == 0 || number < 0 || number >= points) {
      return -1;
    }
    return static_cast<int32_t>(number);
  }

  // "index 0", or "index N out of range" with N as written in the corner TOKEN.
  bool fail_index(int64_t line, const char* token, const char* token_end, int32_t index,
                  bool overflow) {
    if (index == 0 && !overflow) {
      return fail(line, "index 0");
    }
    const std::string text(token, std::find(token, token_end, '/'));
    return fail(line, "index " + text + " out of range");
  }

  void take_name(const char* p, const char* end) {
    if (!st_.name.empty()) {
      return;  // later objects are read into the same mesh
    }
    p = skip_blanks(p, end);
    while (end > p && is_blank(end[-1])) {
      --end;
    }
    st_.name.assign(p, end);
  }

  void note(dropped_kind kind) {
    const auto bit = uint32_t{1} << static_cast<unsigned>(kind);
    if ((st_.noted & bit) == 0) {
      st_.noted |= bit;
      st_.notes.push_back(kind);
    }
  }

  bool fail(int64_t line, const std::string& what) {
    st_.fault =
        "Error: " + std::string(name_) + " line " + std::to_string(line) + ": " + what + "\n";
    return false;
  }

  stretch& st_;
  statement_cursor cursor_;
  const char* const name_;
};

// Whether the physical line that ends just before CUT (a line start behind a
// line feed, after BEGIN) continues into the line at CUT.
bool joins_across(const char* begin, const char* cut, bool has_nul) {
  const char* const lf = cut - 1;
  const char* line = lf;
  while (line > begin && line[-1] != '\n') {
    --line;
  }
  return continues(line, text_end(line, lf, has_nul));
}

// Cuts BYTES into PARTS stretches of whole statements, about equal in size
// (some may be empty).
std::vector<stretch> cut_stretches(std::string_view bytes, std::size_t parts, bool has_nul) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  std::vector<stretch> out(parts);
  const char* from = begin;
  for (std::size_t p = 0; p < parts; ++p) {
    const char* cut = p + 1 == parts ? end : begin + part_begin(bytes.size(), p + 1, parts);
    cut = std::max(cut, from);
    // Forward to a line start that no "\" joins to the line before it.
    while (cut < end && (cut == begin || cut[-1] != '\n' || joins_across(begin, cut, has_nul))) {
      const void* lf = std::memchr(cut, '\n', static_cast<std::size_t>(end - cut));
      cut = lf != nullptr ? static_cast<const char*>(lf) + 1 : end;
    }
    out[p].begin = from;
    out[p].end = cut;
    from = cut;
  }
  return out;
}

std::size_t stretches_for(std::size_t size) {
  if (size < 2 * kLeastStretch) {
    return 1;
  }
  return parts_for(size, kLeastStretch);
}

enum class outcome { ok, fault, too_many };

// The mesh of the parsed stretches, in file order; the first fault in file
// order is printed instead. too_many when the stretches together hold more
// corners or polygons than a mesh can (one walk names the line).
outcome assemble(std::vector<stretch>& parts, mesh_data& out) {
  int64_t corners = 0;
  int64_t polygons = 0;
  for (const stretch& st : parts) {
    if (!st.fault.empty()) {
      msg_print("%s", st.fault.c_str());
      return outcome::fault;
    }
    corners += static_cast<int64_t>(st.corners.size());
    polygons += static_cast<int64_t>(st.start.size()) - 1;
  }
  if (corners > kMaxCount || polygons > kMaxCount) {
    return outcome::too_many;
  }
  uint32_t noted = 0;
  for (const stretch& st : parts) {
    if (out.name.empty()) {
      out.name = st.name;
    }
    for (const dropped_kind kind : st.notes) {
      const auto bit = uint32_t{1} << static_cast<unsigned>(kind);
      if ((noted & bit) == 0) {
        noted |= bit;
        out.dropped.emplace_back(kDroppedNouns[static_cast<std::size_t>(kind)]);
      }
    }
  }
  if (parts.size() == 1) {
    out.xyz = std::move(parts[0].xyz);
    out.corners = std::move(parts[0].corners);
    out.start = std::move(parts[0].start);
    return outcome::ok;
  }
  // Each part copies its polygons to where the parts before it end.
  out.corners.resize(static_cast<std::size_t>(corners));
  out.start.resize(static_cast<std::size_t>(polygons) + 1);
  std::vector<std::size_t> corner_at(parts.size() + 1, 0);
  std::vector<std::size_t> polygon_at(parts.size() + 1, 0);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    corner_at[p + 1] = corner_at[p] + parts[p].corners.size();
    polygon_at[p + 1] = polygon_at[p] + parts[p].start.size() - 1;
  }
  run_in_parts(parts.size(), [&](std::size_t p) {
    const stretch& st = parts[p];
    std::copy(st.corners.begin(), st.corners.end(),
              out.corners.begin() + static_cast<std::ptrdiff_t>(corner_at[p]));
    const auto offset = static_cast<int32_t>(corner_at[p]);
    for (std::size_t k = 1; k < st.start.size(); ++k) {
      out.start[polygon_at[p] + k] = st.start[k] + offset;
    }
  });
  return outcome::ok;
}

// Reads BYTES in PARTS stretches (at least 1) into OUT.
outcome read_stretches(std::string_view bytes, const char* name, mesh_data& out,
                       std::size_t parts) {
  const bool has_nul = bytes.find('\0') != std::string_view::npos;
  std::vector<stretch> stretches = cut_stretches(bytes, parts, has_nul);
  out = mesh_data{};
  out.precision = coord_type::f64;
  out.ascii = true;
  if (parts > 1) {
    run_in_parts(parts, [&](std::size_t p) { count_stretch(stretches[p], has_nul); });
    int64_t lines = 0;
    int64_t points = 0;
    for (stretch& st : stretches) {
      st.lines_before = lines;
      st.points_before = points;
      lines += st.lines;
      points += st.vertices;
    }
    // More points than a mesh holds: the parse names the line of the first too many.
    out.xyz.resize(static_cast<std::size_t>(std::min<int64_t>(points, kMaxCount)) * 3);
    for (stretch& st : stretches) {
      const auto first = static_cast<std::size_t>(std::min<int64_t>(st.points_before, kMaxCount));
      const auto last =
          static_cast<std::size_t>(std::min<int64_t>(st.points_before + st.vertices, kMaxCount));
      st.slice = out.xyz.data() + 3 * first;
      st.slice_end = out.xyz.data() + 3 * last;
    }
  }
  run_in_parts(parts, [&](std::size_t p) { stretch_parser(stretches[p], has_nul, name).run(); });
  return assemble(stretches, out);
}
}  // namespace

bool read_obj_in_parts(std::string_view bytes, const char* name, mesh_data& out,
                       std::size_t parts) {
  parts = parts == 0 ? stretches_for(bytes.size()) : parts;
  outcome result = read_stretches(bytes, name, out, parts);
  if (result == outcome::too_many) {
    result = read_stretches(bytes, name, out, 1);
  }
  return result == outcome::ok;
}

bool read_obj(std::string_view bytes, const char* name, mesh_data& out) {
  return read_obj_in_parts(bytes, name, out, 0);
}
