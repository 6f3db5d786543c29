#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "meshmend/msg.h"
#include "meshmend/threads.h"
#include "model/huge_pages.h"
#include "rw_stl/rw_stl.h"

namespace {

constexpr std::size_t kHeaderBytes = 80;
constexpr std::size_t kFirstFacet = 84;  // the header, then the facet count (uint32 LE)
constexpr std::size_t kFacetBytes = 50;  // normal, three corners (12 floats), 2 attribute bytes
// Every facet brings three points and three corners, all counted in int32.
constexpr uint32_t kMaxFacets = INT32_MAX / 3;
// The shortest ASCII facet: 21 one-character-apart words, 65 letters and digits.
constexpr std::size_t kMinAsciiFacet = 85;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

uint32_t load_u32(const char* p) {
  unsigned char b[4];
  std::memcpy(b, p, 4);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The size a binary file of COUNT facets has (no wrap: COUNT is 32-bit).
uint64_t binary_size(uint32_t count) { return kFirstFacet + uint64_t{kFacetBytes} * count; }

// White space: blank, tab, line feed, carriage return, vertical tab, form feed.
constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> table{};
  for (char c : {' ', '\t', '\n', '\r', '\v', '\f'}) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

bool is_space(char c) { return kSpace[static_cast<unsigned char>(c)]; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// TEXT up to its first NUL, trimmed of white space.
std::string name_text(std::string_view text) {
  return std::string(trim(text.substr(0, std::min(text.find('\0'), text.size()))));
}

// WORD (lower case) in any case.
bool is_word(std::string_view token, std::string_view word) {
  if (token.size() != word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((static_cast<unsigned char>(token[i]) | 0x20U) != static_cast<unsigned char>(word[i])) {
      return false;
    }
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// BYTES without a leading UTF-8 byte order mark.
std::string_view after_mark(std::string_view bytes) {
  return bytes.starts_with(kByteOrderMark) ? bytes.substr(kByteOrderMark.size()) : bytes;
}

// Whether BYTES begin, after a byte order mark and white space, with the word
// "solid" in any case, and hold no NUL in the binary header's place.
bool looks_ascii(std::string_view bytes) {
  if (std::memchr(bytes.data(), '\0', std::min(bytes.size(), kFirstFacet)) != nullptr) {
    return false;
  }
  std::string_view text = after_mark(bytes);
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  return text.size() >= 5 && is_word(text.substr(0, 5), "solid") &&
         (text.size() == 5 || is_space(text[5]));
}

void note_dropped(mesh_data& out, bool held, const char* noun) {
  if (held) {
    out.dropped.emplace_back(noun);
  }
}

// Fills the soup's polygons: facet f is the triangle of points 3f, 3f + 1, 3f + 2.
// The tables take their size first unless SIZED says they have it.
void soup_polygons(mesh_data& out, std::size_t facets, worker_team* team = nullptr,
                   bool sized = false) {
  if (!sized) {
    reserve_huge(out.corners, 3 * facets);
    out.corners.resize(3 * facets);
    reserve_huge(out.start, facets + 1);
    out.start.resize(facets + 1);
  }
  const std::size_t parts = parts_for(facets);
  run_in_parts(team, parts, [&](std::size_t p) {
    const std::size_t end = part_begin(facets, p + 1, parts);
    for (std::size_t f = part_begin(facets, p, parts); f < end; ++f) {
      out.start[f] = static_cast<int32_t>(3 * f);
      for (std::size_t k = 3 * f; k < 3 * f + 3; ++k) {
        out.corners[k] = static_cast<int32_t>(k);
      }
    }
  });
  out.start[facets] = static_cast<int32_t>(3 * facets);
}

// What a part of the binary facets held: whether any normal or attribute
// bytes did, and the offset of its first non-finite coordinate (0: none).
struct facet_part {
  bool normals = false;
  bool attributes = false;
  std::size_t non_finite = 0;
};

// Facets [FIRST, LAST) of the binary BYTES into OUT.xyz, which has their room.
facet_part read_facets(std::string_view bytes, std::size_t first, std::size_t last,
                       mesh_data& out) {
  facet_part r;
  for (std::size_t f = first; f < last; ++f) {
    const char* facet = bytes.data() + kFirstFacet + kFacetBytes * f;
    // A normal of zeros (of either sign) holds nothing.
    r.normals |= ((load_u32(facet) | load_u32(facet + 4) | load_u32(facet + 8)) & 0x7fffffffU) != 0;
    r.attributes |= facet[48] != 0 || facet[49] != 0;
    for (std::size_t k = 0; k < 9; ++k) {
      const uint32_t bits = load_u32(facet + 12 + 4 * k);
      if ((bits & 0x7f800000U) == 0x7f800000U) {
        r.non_finite = kFirstFacet + kFacetBytes * f + 12 + 4 * k;
        return r;
      }
      out.xyz[9 * f + k] = static_cast<double>(std::bit_cast<float>(bits));
    }
  }
  return r;
}

// The binary form: 80 header bytes, the facet count, then 50 bytes a facet,
// read in parts on several threads when there are many.
bool read_binary(std::string_view bytes, const char* name, mesh_data& out, worker_team* team) {
  if (bytes.size() < kFirstFacet) {
    msg_print("Error: %s byte %zu: file size %zu too small for the 84-byte header\n", name,
              bytes.size(), bytes.size());
    return false;
  }
  const uint32_t count = load_u32(bytes.data() + kHeaderBytes);
  if (bytes.size() != binary_size(count)) {
    msg_print("Error: %s byte %zu: file size %zu does not match %u facet%s\n", name, kHeaderBytes,
              bytes.size(), count, count == 1 ? "" : "s");
    return false;
  }
  if (count > kMaxFacets) {
    msg_print("Error: %s byte %zu: facet count %u too large\n", name, kHeaderBytes, count);
    return false;
  }
  out.name = name_text(bytes.substr(0, kHeaderBytes));

  const std::size_t facets = count;
  reserve_huge(out.xyz, 9 * facets);
  out.xyz.resize(9 * facets);
  const std::size_t parts = parts_for(facets);
  std::vector<facet_part> found(parts);
  // The polygons' tables are made by two parts of their own beside the
  // reading, each filled with zeros on one thread.
  run_in_parts(team, parts + 2, [&](std::size_t p) {
    if (p == 0) {
      reserve_huge(out.corners, 3 * facets);
      out.corners.resize(3 * facets);
    } else if (p == 1) {
      reserve_huge(out.start, facets + 1);
      out.start.resize(facets + 1);
    } else {
      found[p - 2] = read_facets(bytes, part_begin(facets, p - 2, parts),
                                 part_begin(facets, p - 1, parts), out);
    }
  });
  bool normals = false;
  bool attributes = false;
  for (const facet_part& r : found) {
    if (r.non_finite != 0) {  // the first part's that has one is the file's first
      msg_print("Error: %s byte %zu: non-finite coordinate\n", name, r.non_finite);
      return false;
    }
    normals |= r.normals;
    attributes |= r.attributes;
  }
  soup_polygons(out, facets, team, true);
  note_dropped(out, normals, "normals");
  note_dropped(out, attributes, "attribute bytes");
  return true;
}

enum class number_status { ok, bad, overflow };

// TOKEN as a whole as a float: an optional sign ('+' or '-'), then decimal
// digits with an optional point and exponent, correctly rounded; a result too
// small for a float is a zero of the sign. WORDS lets "inf" and "nan" through.
number_status parse_float(std::string_view token, bool words, float& value) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first < last && *first == '+') {
    ++first;  // from_chars refuses '+'; we take one, never before another sign
    if (first < last && *first == '-') {
      return number_status::bad;
    }
  }
  const char* digits = first < last && *first == '-' ? first + 1 : first;
  if (!words && (digits == last || !(is_digit(*digits) || *digits == '.'))) {
    return number_status::bad;
  }
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ptr != last || ec == std::errc::invalid_argument) {
    return number_status::bad;
  }
  if (ec == std::errc::result_out_of_range) {
    // from_chars gives no value for results that overflow or round to zero;
    // strtof rounds them to infinity or to zero (a rare path).
    const std::string text(first, last);
    value = std::strtof(text.c_str(), nullptr);
    if (std::isinf(value)) {
      return number_status::overflow;
    }
  }
  return number_status::ok;
}

// The ASCII form, keywords in any case, words apart by any white space:
//   file   := [byte order mark] "solid" [name: the rest of the line]
//             facet* "endsolid" [anything: a later solid is not read]
//   facet  := "facet" "normal" number number number
//             "outer" "loop" vertex vertex vertex "endloop" "endfacet"
//   vertex := "vertex" number number number
// Coordinates must be finite; normal components may be "inf" or "nan".
class ascii_reader {
 public:
  ascii_reader(std::string_view bytes, const char* name, mesh_data& out)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()), name_(name), out_(out) {}

  bool read() {
    p_ += after_mark(std::string_view(p_, static_cast<std::size_t>(end_ - p_))).data() - p_;
    next();  // "solid", as looks_ascii found
    const char* eol = std::find(p_, end_, '\n');
    out_.name = name_text(std::string_view(p_, static_cast<std::size_t>(eol - p_)));
    p_ = eol;
    while (true) {
      const char* facet_start = p_;
      const std::string_view token = next();
      if (token.data() == end_) {
        return fail("missing endsolid");
      }
      if (is_word(token, "endsolid")) {
        break;
      }
      if (!is_word(token, "facet")) {
        return fail("expected facet or endsolid");
      }
      if (facets_ == kMaxFacets) {
        return fail("too many facets");
      }
      if (!read_facet()) {
        return false;
      }
      if (++facets_ == 1) {
        reserve_like(static_cast<std::size_t>(p_ - facet_start));
      }
    }
    soup_polygons(out_, facets_);
    out_.ascii = true;
    note_dropped(out_, normals_, "normals");
    return true;
  }

 private:
  // The next word; at the end of the input an empty one at end_. Sets line_
  // to the word's line.
  std::string_view next() {
    while (p_ < end_ && is_space(*p_)) {
      line_ += *p_ == '\n' ? 1 : 0;
      ++p_;
    }
    const char* first = p_;
    while (p_ < end_ && !is_space(*p_)) {
      ++p_;
    }
    return {first, static_cast<std::size_t>(p_ - first)};
  }

  // Prints WHAT at the current word's line (at the end: the last line).
  bool fail(const char* what) {
    const bool ends_line = p_ == end_ && end_[-1] == '\n';  // "solid" came before
    msg_print("Error: %s line %lld: %s\n", name_,
              static_cast<long long>(line_ - (ends_line ? 1 : 0)), what);
    return false;
  }

  // Takes the next word as WORD, else fails with WHAT.
  bool expect(std::string_view word, const char* what) {
    const std::string_view token = next();
    if (is_word(token, word)) {
      return true;
    }
    return fail(token.data() == end_ ? "unexpected end of file" : what);
  }

  bool read_normal() {
    for (int k = 0; k < 3; ++k) {
      const std::string_view token = next();
      float value = 0.0F;
      const number_status status = parse_float(token, true, value);
      if (status == number_status::bad) {
        return fail(token.data() == end_ ? "unexpected end of file" : "bad normal");
      }
      normals_ |= status == number_status::overflow || value != 0.0F;
    }
    return true;
  }

  bool read_vertex(float* xyz) {
    for (int k = 0; k < 3; ++k) {
      const std::string_view token = next();
      switch (parse_float(token, false, xyz[k])) {
        case number_status::ok:
          break;
        case number_status::bad:
          return fail(token.data() == end_ ? "unexpected end of file" : "bad vertex coordinate");
        case number_status::overflow:
          return fail("vertex coordinate out of range");
      }
    }
    return true;
  }

  // One facet after its word "facet".
  bool read_facet() {
    if (!expect("normal", "expected normal") || !read_normal() ||
        !expect("outer", "expected outer loop") || !expect("loop", "expected outer loop")) {
      return false;
    }
    float xyz[9];
    for (int v = 0; v < 3; ++v) {
      const std::string_view token = next();
      if (!is_word(token, "vertex")) {
        if (token.data() == end_) {
          return fail("unexpected end of file");
        }
        static const char* const kShort[] = {"loop with 0 vertices, not 3",
                                             "loop with 1 vertex, not 3",
                                             "loop with 2 vertices, not 3"};
        return fail(is_word(token, "endloop") ? kShort[v] : "expected vertex");
      }
      if (!read_vertex(xyz + 3 * v)) {
        return false;
      }
    }
    const std::string_view token = next();
    if (!is_word(token, "endloop")) {
      return fail(is_word(token, "vertex") ? "loop with more than 3 vertices" : "missing endloop");
    }
    if (!is_word(next(), "endfacet")) {
      return fail("missing endfacet");
    }
    for (float c : xyz) {
      out_.xyz.push_back(static_cast<double>(c));
    }
    return true;
  }

  // Room for as many facets as the rest holds if they are as long as the
  // first (FIRST bytes), never more than it can hold at all.
  void reserve_like(std::size_t first) {
    const auto left = static_cast<std::size_t>(end_ - p_);
    const std::size_t facets =
        1 + std::min(left / std::max(first, kMinAsciiFacet), std::size_t{kMaxFacets});
    out_.xyz.reserve(9 * facets);
    out_.corners.reserve(3 * facets);
    out_.start.reserve(facets + 1);
  }

  const char* p_;
  const char* end_;
  const char* name_;
  mesh_data& out_;
  int64_t line_ = 1;
  std::size_t facets_ = 0;
  bool normals_ = false;
};

}  // namespace

bool read_stl(std::string_view bytes, const char* name, mesh_data& out) {
  return read_stl_on(bytes, name, out, nullptr);
}

bool read_stl_on(std::string_view bytes, const char* name, mesh_data& out, worker_team* team) {
  out = mesh_data{};
  out.precision = coord_type::f32;
  const bool binary = bytes.size() >= kFirstFacet &&
                      bytes.size() == binary_size(load_u32(bytes.data() + kHeaderBytes));
  if (!binary && looks_ascii(bytes)) {
    return ascii_reader(bytes, name, out).read();
  }
  return read_binary(bytes, name, out, team);
}
