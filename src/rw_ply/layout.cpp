/*
 * Turns the text header of a PLY file into a ply_layout, and holds the message helpers the body
 * readers share. parse_ply_layout cuts the bytes into lines, splits each into words and hands it
 * to header_reader, which fills the caller's layout and keeps the few flags that span lines.
 * Elements and properties are checked as they arrive, each property joining the latest element.
 * Checks that need the whole header wait for end_header. The first fault prints one message and
 * ends the parse with false, leaving the layout partly filled.
 */
#include "rw_ply/layout.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "meshmend/msg.h"

// The header grammar read here (words are separated by blanks, tabs or any
// other white space but the line feed; lines end with LF or CRLF):
//   "ply"
//   { "comment" text | "obj_info" text | empty line
//   | "format" ("ascii" | "binary_little_endian" | "binary_big_endian") "1.0"
//   | "element" NAME COUNT
//   | "property" TYPE NAME | "property" "list" TYPE TYPE NAME }
//   "end_header"
// with exactly one format line, COUNT decimal digits up to 2^31 - 1, and TYPE
// one of char uchar short ushort int uint float double or their sized names.

namespace {

// One header line cut into words; words beyond the first kMaxWords only count.
constexpr std::size_t kMaxWords = 6;
// The views point into the header bytes and copy nothing. count may exceed kMaxWords and
// operator[] does not check its index, so callers compare count before they index by it. The
// longest line the grammar fixes has five words, so six slots hold any valid one.
struct words {
  std::array<std::string_view, kMaxWords> word{};
  std::size_t count = 0;
  std::string_view operator[](std::size_t k) const { return word[k]; }
};

// Counting '\r' as a space is what makes CRLF lines work: the line is cut at the LF and the CR
// left at its end vanishes here.
bool is_header_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

words split(std::string_view line) {
  words w;
  std::size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && is_header_space(line[p])) {
      ++p;
    }
    const std::size_t begin = p;
    while (p < line.size() && !is_header_space(line[p])) {
      ++p;
    }
    // Blanks at the end of a line leave p equal to begin, so they add no empty word: "ply \r"
    // gives a count of 1.
    if (p > begin) {
      if (w.count < kMaxWords) {
        w.word[w.count] = line.substr(begin, p - begin);
      }
      ++w.count;
    }
  }
  return w;
}

struct type_name {
  std::string_view text;
  ply_type type;
};
constexpr std::array<type_name, 16> kTypeNames{{
    {"char", ply_type::i8},
    {"uchar", ply_type::u8},
    {"short", ply_type::i16},
    {"ushort", ply_type::u16},
    {"int", ply_type::i32},
    {"uint", ply_type::u32},
    {"float", ply_type::f32},
    {"double", ply_type::f64},
    {"int8", ply_type::i8},
    {"uint8", ply_type::u8},
    {"int16", ply_type::i16},
    {"uint16", ply_type::u16},
    {"int32", ply_type::i32},
    {"uint32", ply_type::u32},
    {"float32", ply_type::f32},
    {"float64", ply_type::f64},
}};

// The match is exact, case included. On failure type keeps its old value.
bool find_type(std::string_view text, ply_type& type) {
  for (const type_name& t : kTypeNames) {
    if (t.text == text) {
      type = t.type;
      return true;
    }
  }
  return false;
}

// Folds only A to Z, whatever the locale: 'R' is 82 and becomes 114, 'r'. It serves the dropped
// nouns alone; keywords, types and the names that give a property its role are matched exactly.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[k]) != lower(b[k])) {
      return false;
    }
  }
  return true;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (same_letters(name, n)) {
      return true;
    }
  }
  return false;
}

// The noun a skipped property of an element of KIND adds to the dropped list.
const char* dropped_noun(ply_kind kind, std::string_view name) {
  if (kind == ply_kind::vertex) {
    if (one_of(name, {"nx", "ny", "nz"})) {
      return "normals";
    }
    if (one_of(name, {"red", "green", "blue", "alpha"})) {
      return "vertex colours";
    }
    if (one_of(name, {"u", "v", "s", "t", "texture_u", "texture_v"})) {
      return "texture coordinates";
    }
    return "other vertex properties";
  }
  if (kind == ply_kind::face) {
    return one_of(name, {"red", "green", "blue", "alpha"}) ? "face colours"
                                                           : "other face properties";
  }
  // element_line has already noted this same noun for such an element, so note_dropped adds
  // nothing new.
  return "other elements";
}

// Keeps each noun once, in the order first met. The nouns come from a small fixed set, so the
// linear search stays short however long the header is.
void note_dropped(std::vector<std::string>& dropped, const char* noun) {
  for (const std::string& d : dropped) {
    if (d == noun) {
      return;
    }
  }
  dropped.emplace_back(noun);
}

// The state of a header being read, with the line in hand for messages.
struct header_reader {
  const char* name;
  ply_layout& out;
  int64_t line = 0;
  bool have_format = false;
  bool have_vertex = false;
  bool have_face = false;
  bool have_corners = false;  // the face element's corner list is known

  // The attribute counts the hidden this as argument 1, hence 2 and 3. Text longer than the buffer
  // is cut, and the result goes on through "%s" so that a percent sign from the file is not taken
  // as a format. It returns false so that callers can return it directly.
  [[gnu::format(printf, 2, 3)]] bool fault(const char* format, ...) const {
    char what[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    return ply_fault(name, "line", line, "%s", what);
  }

  bool format_line(const words& w) {
    if (w.count != 3) {
      return fault("bad format line");
    }
    if (have_format) {
      return fault("second format line");
    }
    if (w[1] == "ascii") {
      out.encoding = ply_encoding::ascii;
    } else if (w[1] == "binary_little_endian") {
      out.encoding = ply_encoding::binary_le;
    } else if (w[1] == "binary_big_endian") {
      out.encoding = ply_encoding::binary_be;
    } else {
      return fault("unknown format %.*s", ply_shown(w[1]), w[1].data());
    }
    if (w[2] != "1.0") {
      return fault("unknown version %.*s", ply_shown(w[2]), w[2].data());
    }
    have_format = true;
    return true;
  }

  bool element_line(const words& w) {
    if (w.count != 3) {
      return fault("bad element line");
    }
    const std::string_view count = w[2];
    uint64_t value = 0;
    for (char c : count) {
      if (c < '0' || c > '9') {
        return fault("bad element count %.*s", ply_shown(count), count.data());
      }
      // After "2147483647" one more digit is still added, giving at most 21474836479, which fits
      // easily in 64 bits. Later digits leave the value alone but are still checked to be digits.
      if (value <= INT32_MAX) {  // saturates just above, never wraps
        value = value * 10 + static_cast<uint64_t>(c - '0');
      }
    }
    if (value > INT32_MAX) {
      return fault("%.*s count %.*s too large", ply_shown(w[1]), w[1].data(), ply_shown(count),
                   count.data());
    }
    ply_element e;
    e.name = w[1];
    e.count = static_cast<int32_t>(value);
    e.line = line;
    e.kind = e.name == "vertex" ? ply_kind::vertex
             : e.name == "face" ? ply_kind::face
                                : ply_kind::other;
    if (e.kind != ply_kind::other) {
      // Flags rather than a search, so that a header of many elements stays linear.
      bool& seen = e.kind == ply_kind::vertex ? have_vertex : have_face;
      // Only vertex and face must be unique; elements of other names may repeat.
      if (seen) {
        return fault("second %s element", e.name.c_str());
      }
      seen = true;
    }
    // An element without records loses nothing, so it is not reported. property_line applies the
    // same rule.
    if (e.kind == ply_kind::other && e.count > 0) {
      note_dropped(out.dropped, "other elements");
    }
    out.elements.push_back(std::move(e));
    return true;
  }

  bool property_line(const words& w) {
    if (out.elements.empty()) {
      return fault("property outside an element");
    }
    // Fetched anew for each line, since element_line's push_back may move the elements and leave
    // an older reference dangling.
    ply_element& e = out.elements.back();
    ply_property p;
    p.list = w.count > 1 && w[1] == "list";
    // This must come before the indexing from the end below: a line of many words would otherwise
    // read past the stored ones. "property float x" has 3 words, "property list uchar int
    // vertex_indices" has 5.
    if (w.count != (p.list ? 5U : 3U)) {
      return fault("bad property line");
    }
    // The word before the name is a scalar's type at w[1], or a list's item type at w[3]; a list's
    // count type is w[2].
    const std::string_view type = w[w.count - 2];
    if (!find_type(type, p.type)) {
      return fault("unknown type %.*s", ply_shown(type), type.data());
    }
    if (p.list && !find_type(w[2], p.count_type)) {
      return fault("unknown type %.*s", ply_shown(w[2]), w[2].data());
    }
    // The body readers take list counts as integers and have no path for a float count.
    if (p.list && !ply_type_is_integer(p.count_type)) {
      return fault("bad list count type %.*s", ply_shown(w[2]), w[2].data());
    }
    p.name = w[w.count - 1];
    if (e.kind == ply_kind::face && p.list && !ply_type_is_integer(p.type) &&
        (p.name == "vertex_indices" || p.name == "vertex_index")) {
      return fault("bad index type %.*s", ply_shown(type), type.data());
    }
    // Runs before p joins e.props, so the search for a duplicate there sees only earlier
    // properties.
    if (!take_role(e, p)) {
      return false;
    }
    if (p.role == ply_role::skip && e.count > 0) {
      note_dropped(out.dropped, dropped_noun(e.kind, p.name));
    }
    e.props.push_back(std::move(p));
    return true;
  }

  // Tags P with what the reader keeps of it in E.
  bool take_role(const ply_element& e, ply_property& p) {
    if (e.kind == ply_kind::vertex && p.name.size() == 1 && p.name[0] >= 'x' && p.name[0] <= 'z') {
      // Relies on x, y and z being consecutive in ply_role: for "y" the offset is 1, and
      // ply_role::x + 1 is ply_role::y. Reordering the enum breaks this and the readers' indexing.
      p.role = static_cast<ply_role>(static_cast<int>(ply_role::x) + (p.name[0] - 'x'));
      for (const ply_property& q : e.props) {
        if (q.role == p.role) {
          return fault("second property %s", p.name.c_str());
        }
      }
      if (p.list) {
        return fault("property %s is a list", p.name.c_str());
      }
      return true;
    }
    if (e.kind == ply_kind::face && p.list &&
        (p.name == "vertex_indices" || p.name == "vertex_index")) {
      // One flag is enough because a second face element is refused. The later list keeps the role
      // skip, so property_line reports it among the dropped properties if the element has records.
      if (!have_corners) {  // a second corner list is skipped
        p.role = ply_role::corners;
        have_corners = true;
      }
    }
    return true;
  }

  // The checks that need the whole header: the format, the vertex and face
  // elements' properties and every count against the bytes behind the header.
  bool finish(std::size_t body_bytes) {
    if (!have_format) {
      return fault("no format line");
    }
    const ply_element* vertex = nullptr;
    for (const ply_element& e : out.elements) {
      if (e.kind == ply_kind::vertex) {
        vertex = &e;
      }
      // Holds even for a face element of count 0. A header with no face element at all passes.
      if (e.kind == ply_kind::face && !has_role(e, ply_role::corners)) {
        // Points the message at the element's own line; until here line is that of end_header.
        line = e.line;
        return fault("face element has no vertex_indices");
      }
    }
    if (vertex == nullptr) {
      return fault("no vertex element");
    }
    for (ply_role r : {ply_role::x, ply_role::y, ply_role::z}) {
      if (!has_role(*vertex, r)) {
        line = vertex->line;
        // Turns the role back into its letter: ply_role::z is 3, and 'x' + 2 is 'z'.
        return fault("vertex element has no %c", 'x' + (static_cast<int>(r) - 1));
      }
    }
    out.vertices = vertex->count;
    for (const ply_property& p : vertex->props) {
      // A float has 24 significant bits, so it cannot hold every 32-bit integer (16777217 becomes
      // 16777216) or every double. One such coordinate moves the whole mesh to f64; 8-bit and
      // 16-bit integers fit a float exactly.
      if (p.role != ply_role::skip &&
          (p.type == ply_type::i32 || p.type == ply_type::u32 || p.type == ply_type::f64)) {
        out.precision = coord_type::f64;
      }
    }
    return counts_fit(body_bytes);
  }

  static bool has_role(const ply_element& e, ply_role r) {
    for (const ply_property& p : e.props) {
      if (p.role == r) {
        return true;
      }
    }
    return false;
  }

  // Every element's count times its shortest record must fit in what is left
  // of the body; a text body's last record needs no separator behind it.
  bool counts_fit(std::size_t body_bytes) {
    // With three scalars a text record counts as 6 bytes, yet "1 2 3" ending the file has only 5;
    // the extra 1 lets it fit.
    std::size_t left = body_bytes + (out.encoding == ply_encoding::ascii ? 1 : 0);
    for (const ply_element& e : out.elements) {
      const std::size_t min = ply_min_record_size(e, out.encoding);
      const auto count = static_cast<std::size_t>(e.count);
      // Dividing avoids an overflow in count * min, and passing this test keeps the subtraction
      // below from wrapping. With 100 bytes left and 12 a record, 8 records pass and leave 4. An
      // element without properties has min 0 and takes no bytes, so its count is not limited here.
      if (min > 0 && count > left / min) {
        line = e.line;
        return fault("%.*s count %d exceeds the file", ply_shown(e.name), e.name.data(), e.count);
      }
      left -= count * min;
    }
    return true;
  }
};

}  // namespace

std::size_t ply_type_size(ply_type t) {
  switch (t) {
    case ply_type::i8:
    case ply_type::u8:
      return 1;
    case ply_type::i16:
    case ply_type::u16:
      return 2;
    case ply_type::i32:
    case ply_type::u32:
    case ply_type::f32:
      return 4;
    case ply_type::f64:
      return 8;
  }
  return 8;
}

bool ply_type_is_integer(ply_type t) { return t != ply_type::f32 && t != ply_type::f64; }

std::size_t ply_min_record_size(const ply_element& e, ply_encoding encoding) {
  std::size_t size = 0;
  for (const ply_property& p : e.props) {
    if (encoding == ply_encoding::ascii) {
      // The shortest token is one character plus its separator. A list adds only its count, in
      // either encoding, because it may be empty.
      size += 2;
    } else {
      size += ply_type_size(p.list ? p.count_type : p.type);
    }
  }
  return size;
}

// The "%.*s" precision must be an int, and the views it is used with have no terminating NUL, so
// this length is also what stops the print. Clamping first keeps the cast in range.
int ply_shown(std::string_view text) {
  return static_cast<int>(text.size() < 40 ? text.size() : 40);
}

bool ply_fault(const char* name, const char* place, int64_t where, const char* format, ...) {
  char what[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  msg_print("Error: %s %s %lld: %s\n", name, place, static_cast<long long>(where), what);
  return false;
}

bool parse_ply_layout(std::string_view bytes, const char* name, ply_layout& out) {
  out = ply_layout{};
  header_reader h{name, out};
  std::size_t pos = 0;
  for (;;) {
    ++h.line;
    if (pos >= bytes.size()) {
      return h.line == 1 ? h.fault("not a ply file") : h.fault("no end_header");
    }
    const std::size_t lf = bytes.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
    const words w = split(bytes.substr(pos, end - pos));
    // A last line without LF sets pos to the size. If that line is end_header the body is empty;
    // otherwise the next pass reports the missing end_header.
    pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
    if (h.line == 1) {
      if (w.count != 1 || w[0] != "ply") {
        return h.fault("not a ply file");
      }
      continue;
    }
    if (w.count == 0 || w[0] == "comment" || w[0] == "obj_info") {
      continue;
    }
    bool ok = true;
    if (w[0] == "format") {
      ok = h.format_line(w);
    } else if (w[0] == "element") {
      ok = h.element_line(w);
    } else if (w[0] == "property") {
      ok = h.property_line(w);
    } else if (w[0] == "end_header") {
      if (w.count != 1) {
        return h.fault("bad end_header line");
      }
      // The body begins on the byte right after the LF. Nothing more is skipped, since in a binary
      // body a byte that looks like white space is data.
      out.body = pos;
      out.body_line = h.line + 1;
      return h.finish(bytes.size() - pos);
    } else {
      ok = h.fault("unknown keyword %.*s", ply_shown(w[0]), w[0].data());
    }
    if (!ok) {
      return false;
    }
  }
}
