#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "meshmend/msg.h"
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

namespace {
constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();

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

// The value of a number whose digits from_chars found out of range: a text
// that rounds to zero gives its signed zero, a text too large gives false.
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

// One statement: its text (in the file, or in the reader's join buffer) and
// the physical line where it starts (1-based).
struct statement {
  const char* begin;
  const char* end;
  int64_t line;
};

class obj_reader {
 public:
  obj_reader(std::string_view bytes, const char* name, mesh_data& out)
      : pos_(bytes.data()),
        end_(bytes.data() + bytes.size()),
        has_nul_(bytes.find('\0') != std::string_view::npos),
        name_(name),
        out_(out) {}

  bool run() {
    start_mesh();
    statement s{};
    while (next_statement(s)) {
      if (!parse_statement(s)) {
        return false;
      }
    }
    return true;
  }

 private:
  // Empties OUT and reserves by what the bytes can hold: at most a point per
  // 8 bytes ("v 0 0 0\n") and a corner per 2 ("1 ").
  void start_mesh() {
    out_ = mesh_data{};
    out_.precision = coord_type::f64;
    out_.ascii = true;
    const auto size = static_cast<std::size_t>(end_ - pos_);
    out_.xyz.reserve(size / 8 * 3);
    out_.corners.reserve(size / 8);
    out_.start.reserve(size / 32 + 1);
  }

  // The end of the text of the physical line at P ending at EOL (its line
  // feed or the end of the bytes): the first NUL, else EOL less a "\r".
  const char* text_end(const char* p, const char* eol) const {
    if (has_nul_) {
      const void* nul = std::memchr(p, '\0', static_cast<std::size_t>(eol - p));
      if (nul != nullptr) {
        return static_cast<const char*>(nul);
      }
    }
    return eol > p && eol[-1] == '\r' ? eol - 1 : eol;
  }

  // Takes the physical line at pos_: sets [BEGIN, END) to its text and moves
  // pos_ behind its line feed.
  void take_line(const char*& begin, const char*& end) {
    const void* lf = std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_));
    const char* eol = lf != nullptr ? static_cast<const char*>(lf) : end_;
    begin = pos_;
    end = text_end(pos_, eol);
    pos_ = eol < end_ ? eol + 1 : end_;
    ++line_;
  }

  bool next_statement(statement& s) {
    if (pos_ == end_) {
      return false;
    }
    s.line = line_ + 1;
    take_line(s.begin, s.end);
    if (s.begin == s.end || s.end[-1] != '\\') {
      return true;
    }
    // Continued: gather the lines in the join buffer (rare, so a copy).
    joined_.assign(s.begin, s.end - 1);
    joined_ += ' ';
    while (pos_ != end_) {
      const char* b = nullptr;
      const char* e = nullptr;
      take_line(b, e);
      if (b == e || e[-1] != '\\') {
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

  bool parse_statement(const statement& s) {
    const char* p = skip_blanks(s.begin, s.end);
    const char* keyword_end = skip_token(p, s.end);
    const std::string_view keyword(p, static_cast<std::size_t>(keyword_end - p));
    if (keyword == "v") {
      return parse_vertex(keyword_end, s);
    }
    if (keyword == "f") {
      return parse_face(keyword_end, s);
    }
    if (keyword.empty() || keyword[0] == '#') {
      return true;
    }
    if (keyword == "o") {
      take_name(keyword_end, s.end);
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
    if (out_.points() == kMaxCount) {
      return fail(s.line, "too many points");
    }
    if (count == 4) {
      note(dropped_kind::vertex_weights);
    } else if (count > 4) {
      note(dropped_kind::vertex_colours);
    }
    out_.xyz.insert(out_.xyz.end(), values, values + 3);
    return true;
  }

  // f: one or more corners; the point part of each is kept, 0-based.
  bool parse_face(const char* p, const statement& s) {
    const std::size_t first = out_.corners.size();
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
      if (out_.corners.size() == static_cast<std::size_t>(kMaxCount)) {
        return fail(s.line, "too many corners");
      }
      out_.corners.push_back(number);
    }
    if (out_.corners.size() == first) {
      return fail(s.line, "bad face line");
    }
    if (out_.polygons() == kMaxCount) {
      return fail(s.line, "too many polygons");
    }
    out_.start.push_back(static_cast<int32_t>(out_.corners.size()));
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
    const int64_t points = out_.points();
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
    msg_print("Error: %s line %" PRId64 ": index %s out of range\n", name_, line, text.c_str());
    return false;
  }

  void take_name(const char* p, const char* end) {
    if (!out_.name.empty()) {
      return;  // later objects are read into the same mesh
    }
    p = skip_blanks(p, end);
    while (end > p && is_blank(end[-1])) {
      --end;
    }
    out_.name.assign(p, end);
  }

  void note(dropped_kind kind) {
    const auto bit = uint32_t{1} << static_cast<unsigned>(kind);
    if ((noted_ & bit) == 0) {
      noted_ |= bit;
      out_.dropped.emplace_back(kDroppedNouns[static_cast<std::size_t>(kind)]);
    }
  }

  bool fail(int64_t line, const char* what) {
    msg_print("Error: %s line %" PRId64 ": %s\n", name_, line, what);
    return false;
  }

  const char* pos_;
  const char* const end_;
  const bool has_nul_;
  const char* const name_;
  mesh_data& out_;
  int64_t line_ = 0;  // physical lines taken so far
  uint32_t noted_ = 0;
  std::string joined_;
};
}  // namespace

bool read_obj(std::string_view bytes, const char* name, mesh_data& out) {
  return obj_reader(bytes, name, out).run();
}
