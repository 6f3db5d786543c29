// The PLY reader: the header through parse_ply_layout, then the body element by
// element in file order, text or binary. Every element has a plain walk that
// reads property by property; binary vertex, face and skipped elements of the
// common fixed layouts also have a fast walk, which gives up (and leaves the
// element to the plain walk, so that messages never differ) on anything it
// does not handle or on any fault. A large text body of the common layout is
// read in parts on several threads the same way: any doubt and the one-thread
// walk reads it again from its start.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "meshmend/threads.h"
#include "model/huge_pages.h"
#include "rw_ply/layout.h"
#include "rw_ply/rw_ply.h"

namespace {

constexpr std::size_t kMaxCorners = INT32_MAX;

// ---- binary values

uint64_t load_bits(const unsigned char* p, std::size_t size, bool big) {
  uint64_t v = 0;
  for (std::size_t k = 0; k < size; ++k) {
    v = (v << 8) | p[big ? k : size - 1 - k];
  }
  return v;
}

int64_t load_int(const unsigned char* p, ply_type t, bool big) {
  const uint64_t b = load_bits(p, ply_type_size(t), big);
  switch (t) {
    case ply_type::i8:
      return static_cast<int8_t>(b);
    case ply_type::i16:
      return static_cast<int16_t>(b);
    case ply_type::i32:
      return static_cast<int32_t>(b);
    default:
      return static_cast<int64_t>(b);  // unsigned types; the header refuses float counts
  }
}

double load_real(const unsigned char* p, ply_type t, bool big) {
  if (t == ply_type::f32) {
    return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(load_bits(p, 4, big))));
  }
  if (t == ply_type::f64) {
    return std::bit_cast<double>(load_bits(p, 8, big));
  }
  return static_cast<double>(load_int(p, t, big));
}

// A value of T stored in the file's byte order: one load and perhaps one swap.
template <class T, bool Big>
T load_as(const unsigned char* p) {
  using bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  bits b;
  std::memcpy(&b, p, sizeof b);
  if constexpr (Big != (std::endian::native == std::endian::big)) {
    if constexpr (sizeof(T) == 4) {
      b = __builtin_bswap32(b);
    } else {
      b = __builtin_bswap64(b);
    }
  }
  return std::bit_cast<T>(b);
}

struct binary_body {
  const unsigned char* data;
  std::size_t size;
  bool big;
  const char* name;
  int32_t vertices;
  worker_team* team = nullptr;  // when given, the fast walks go in parts on it
};

bool truncated(const binary_body& b, const ply_element& e, std::size_t pos) {
  return ply_fault(b.name, "byte", static_cast<int64_t>(pos), "truncated %.*s data",
                   ply_shown(e.name), e.name.data());
}

// ---- the plain binary walk: property by property, any layout

bool read_binary_plain(const binary_body& b, const ply_element& e, std::size_t& pos,
                       mesh_data& out) {
  if (e.props.empty()) {
    return true;
  }
  for (int32_t r = 0; r < e.count; ++r) {
    double xyz[3] = {0.0, 0.0, 0.0};
    for (const ply_property& p : e.props) {
      if (!p.list) {
        const std::size_t size = ply_type_size(p.type);
        if (b.size - pos < size) {
          return truncated(b, e, pos);
        }
        if (p.role != ply_role::skip) {
          const double v = load_real(b.data + pos, p.type, b.big);
          if (!std::isfinite(v)) {
            return ply_fault(b.name, "byte", static_cast<int64_t>(pos), "non-finite coordinate");
          }
          xyz[static_cast<int>(p.role) - static_cast<int>(ply_role::x)] = v;
        }
        pos += size;
        continue;
      }
      const std::size_t count_size = ply_type_size(p.count_type);
      if (b.size - pos < count_size) {
        return truncated(b, e, pos);
      }
      const int64_t n = load_int(b.data + pos, p.count_type, b.big);
      const std::size_t item = ply_type_size(p.type);
      if (n < 0) {
        return ply_fault(b.name, "byte", static_cast<int64_t>(pos), "negative list count %lld",
                         static_cast<long long>(n));
      }
      if (static_cast<uint64_t>(n) > (b.size - pos - count_size) / item) {
        return ply_fault(b.name, "byte", static_cast<int64_t>(pos),
                         "list count %lld exceeds the file", static_cast<long long>(n));
      }
      pos += count_size;
      const auto items = static_cast<std::size_t>(n);
      if (p.role != ply_role::corners) {
        pos += items * item;
        continue;
      }
      if (items > kMaxCorners - out.corners.size()) {
        return ply_fault(b.name, "byte", static_cast<int64_t>(pos), "more than %d corners",
                         INT32_MAX);
      }
      for (std::size_t k = 0; k < items; ++k, pos += item) {
        const int64_t index = load_int(b.data + pos, p.type, b.big);
        if (index < 0 || index >= b.vertices) {
          return ply_fault(b.name, "byte", static_cast<int64_t>(pos), "index %lld out of range",
                           static_cast<long long>(index));
        }
        out.corners.push_back(static_cast<int32_t>(index));
      }
    }
    if (e.kind == ply_kind::vertex) {
      out.xyz.insert(out.xyz.end(), xyz, xyz + 3);
    } else if (e.kind == ply_kind::face) {
      out.start.push_back(static_cast<int32_t>(out.corners.size()));
    }
  }
  return true;
}

// ---- the fast binary walks; each returns false, having perhaps filled part of
// OUT, when it does not apply or meets a fault

// The size of one record when E has no lists, else 0.
std::size_t fixed_record_size(const ply_element& e) {
  std::size_t size = 0;
  for (const ply_property& p : e.props) {
    if (p.list) {
      return 0;
    }
    size += ply_type_size(p.type);
  }
  return size;
}

template <class T, bool Big>
bool fast_vertices_as(const binary_body& b, std::size_t record, const std::size_t offset[3],
                      int32_t count, std::size_t pos, mesh_data& out) {
  // Pushed into the reserved table rather than resized, which would first
  // zero what is written over at once.
  out.xyz.reserve(out.xyz.size() + 3 * static_cast<std::size_t>(count));
  const unsigned char* rec = b.data + pos;
  bool finite = true;
  for (int32_t r = 0; r < count; ++r, rec += record) {
    for (int c = 0; c < 3; ++c) {
      const T v = load_as<T, Big>(rec + offset[c]);
      finite &= std::isfinite(v);
      out.xyz.push_back(static_cast<double>(v));
    }
  }
  return finite;
}

// fast_vertices_as in parts on TEAM, the table first made whole: the same
// values and the same answer.
template <class T, bool Big>
bool fast_vertices_on(const binary_body& b, std::size_t record, const std::size_t offset[3],
                      int32_t count, std::size_t pos, mesh_data& out, worker_team& team) {
  const std::size_t base = out.xyz.size();
  const auto n = static_cast<std::size_t>(count);
  reserve_huge(out.xyz, base + 3 * n);
  out.xyz.resize(base + 3 * n);
  const std::size_t parts = parts_for(n);
  std::vector<uint8_t> finite(parts, 0);
  team.run(parts, [&](std::size_t p) {
    const std::size_t first = part_begin(n, p, parts);
    const std::size_t last = part_begin(n, p + 1, parts);
    const unsigned char* rec = b.data + pos + record * first;
    double* to = out.xyz.data() + base + 3 * first;
    bool fine = true;
    for (std::size_t r = first; r < last; ++r, rec += record) {
      for (int c = 0; c < 3; ++c) {
        const T v = load_as<T, Big>(rec + offset[c]);
        fine &= std::isfinite(v);
        *to++ = static_cast<double>(v);
      }
    }
    finite[p] = fine ? 1 : 0;
  });
  return std::find(finite.begin(), finite.end(), 0) == finite.end();
}

// The walk of either form: in parts when a team is at hand and the records
// are many.
template <class T, bool Big>
bool fast_vertices_of(const binary_body& b, std::size_t record, const std::size_t offset[3],
                      int32_t count, std::size_t pos, mesh_data& out) {
  if (b.team != nullptr && parts_for(static_cast<std::size_t>(count)) > 1) {
    return fast_vertices_on<T, Big>(b, record, offset, count, pos, out, *b.team);
  }
  return fast_vertices_as<T, Big>(b, record, offset, count, pos, out);
}

// Vertices of fixed-size records whose x, y and z are all float or all double.
bool fast_vertices(const binary_body& b, const ply_element& e, std::size_t& pos, mesh_data& out) {
  const std::size_t record = fixed_record_size(e);
  if (record == 0 || static_cast<std::size_t>(e.count) > (b.size - pos) / record) {
    return false;
  }
  std::size_t offset[3] = {0, 0, 0};
  ply_type type[3] = {ply_type::u8, ply_type::u8, ply_type::u8};
  std::size_t at = 0;
  for (const ply_property& p : e.props) {
    if (p.role != ply_role::skip) {
      const auto c = static_cast<std::size_t>(static_cast<int>(p.role) - 1);
      offset[c] = at;
      type[c] = p.type;
    }
    at += ply_type_size(p.type);
  }
  if (type[0] != type[1] || type[0] != type[2]) {
    return false;
  }
  bool ok = false;
  if (type[0] == ply_type::f32) {
    ok = b.big ? fast_vertices_of<float, true>(b, record, offset, e.count, pos, out)
               : fast_vertices_of<float, false>(b, record, offset, e.count, pos, out);
  } else if (type[0] == ply_type::f64) {
    ok = b.big ? fast_vertices_of<double, true>(b, record, offset, e.count, pos, out)
               : fast_vertices_of<double, false>(b, record, offset, e.count, pos, out);
  }
  if (ok) {
    pos += record * static_cast<std::size_t>(e.count);
  }
  return ok;
}

template <bool Big>
bool fast_faces_as(const binary_body& b, int32_t count, std::size_t& pos, mesh_data& out) {
  // First the counts: every record must fit, and the corners' total too.
  const std::size_t base = out.corners.size();
  std::size_t p = pos;
  std::size_t total = 0;
  for (int32_t r = 0; r < count; ++r) {
    if (p >= b.size) {
      return false;
    }
    const std::size_t n = b.data[p];
    if (n > (b.size - p - 1) / 4 || n > kMaxCorners - base - total) {
      return false;
    }
    p += 1 + 4 * n;
    total += n;
    out.start.push_back(static_cast<int32_t>(base + total));
  }
  // Then the corners, each checked against the vertex count; in parts on a
  // team when there are many, each record found from the corners before it.
  const std::size_t parts = b.team != nullptr ? parts_for(static_cast<std::size_t>(count)) : 1;
  if (parts > 1) {
    const std::size_t first_start = out.start.size() - static_cast<std::size_t>(count);
    reserve_huge(out.corners, base + total);
    out.corners.resize(base + total);
    std::vector<uint32_t> worst_of(parts, 0);
    b.team->run(parts, [&](std::size_t part) {
      const auto records = static_cast<std::size_t>(count);
      const std::size_t r0 = part_begin(records, part, parts);
      const std::size_t r1 = part_begin(records, part + 1, parts);
      // Record r begins after r count bytes and the corners of the records before it.
      const std::size_t before =
          (r0 == 0 ? base : static_cast<std::size_t>(out.start[first_start + r0 - 1])) - base;
      const unsigned char* q = b.data + pos + r0 + 4 * before;
      int32_t* to = out.corners.data() + base + before;
      uint32_t worst = 0;
      for (std::size_t r = r0; r < r1; ++r) {
        const std::size_t n = *q++;
        for (std::size_t k = 0; k < n; ++k, q += 4) {
          const uint32_t index = load_as<uint32_t, Big>(q);
          worst = index > worst ? index : worst;
          *to++ = static_cast<int32_t>(index);
        }
      }
      worst_of[part] = worst;
    });
    const uint32_t worst = *std::max_element(worst_of.begin(), worst_of.end());
    if (total > 0 && worst >= static_cast<uint32_t>(b.vertices)) {
      return false;
    }
    pos = p;
    return true;
  }
  out.corners.reserve(base + total);
  uint32_t worst = 0;  // int indices below 0 show as 2^31 and above
  const unsigned char* q = b.data + pos;
  for (int32_t r = 0; r < count; ++r) {
    const std::size_t n = *q++;
    for (std::size_t k = 0; k < n; ++k, q += 4) {
      const uint32_t index = load_as<uint32_t, Big>(q);
      worst = index > worst ? index : worst;
      out.corners.push_back(static_cast<int32_t>(index));
    }
  }
  if (total > 0 && worst >= static_cast<uint32_t>(b.vertices)) {
    return false;
  }
  pos = p;
  return true;
}

// Faces holding nothing but a corner list of uchar count and int or uint items.
bool fast_faces(const binary_body& b, const ply_element& e, std::size_t& pos, mesh_data& out) {
  if (e.props.size() != 1 || e.props[0].count_type != ply_type::u8 ||
      (e.props[0].type != ply_type::i32 && e.props[0].type != ply_type::u32)) {
    return false;
  }
  return b.big ? fast_faces_as<true>(b, e.count, pos, out)
               : fast_faces_as<false>(b, e.count, pos, out);
}

// Skipped elements without lists: one step over all their records.
bool fast_skip(const binary_body& b, const ply_element& e, std::size_t& pos) {
  const std::size_t record = fixed_record_size(e);
  if (record == 0 || static_cast<std::size_t>(e.count) > (b.size - pos) / record) {
    return false;
  }
  pos += record * static_cast<std::size_t>(e.count);
  return true;
}

bool read_binary_element(const binary_body& b, const ply_element& e, std::size_t& pos,
                         mesh_data& out, bool fast) {
  if (fast) {
    const std::size_t xyz = out.xyz.size();
    const std::size_t start = out.start.size();
    const std::size_t corners = out.corners.size();
    const bool done = e.kind == ply_kind::vertex ? fast_vertices(b, e, pos, out)
                      : e.kind == ply_kind::face ? fast_faces(b, e, pos, out)
                                                 : fast_skip(b, e, pos);
    if (done) {
      return true;
    }
    out.xyz.resize(xyz);
    out.start.resize(start);
    out.corners.resize(corners);
  }
  return read_binary_plain(b, e, pos, out);
}

// What may pad a file behind its last element.
bool is_padding(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

bool read_binary_body(std::string_view bytes, const char* name, const ply_layout& layout,
                      mesh_data& out, bool fast, worker_team* team) {
  const binary_body b{reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(),
                      layout.encoding == ply_encoding::binary_be,
                      name,
                      layout.vertices,
                      fast ? team : nullptr};
  std::size_t pos = layout.body;
  for (const ply_element& e : layout.elements) {
    if (!read_binary_element(b, e, pos, out, fast)) {
      return false;
    }
  }
  // Bytes behind the last element are never read. White space and NUL bytes
  // there are padding; anything else may be data the counts leave out, and
  // is named among what is not kept.
  for (; pos < bytes.size(); ++pos) {
    if (!is_padding(bytes[pos])) {
      out.dropped.emplace_back("bytes after the last element");
      break;
    }
  }
  return true;
}

// ---- text numbers
//   integer := ["+" | "-"] digit {digit}
//   real    := ["+" | "-"] (digits ["." {digit}] | "." digits) [("e" | "E") ["+" | "-"] digits]
// as std::from_chars reads them (which also reads "inf" and "nan", refused
// here as non-finite); a token must be one number and nothing else.

enum class number_status : uint8_t { ok, bad, non_finite, out_of_range };

// Drops one leading '+', which from_chars does not take; false when a second
// sign or nothing follows it.
bool skip_plus(const char*& b, const char* e) {
  if (b < e && *b == '+') {
    ++b;
    return b < e && *b != '+' && *b != '-';
  }
  return true;
}

bool parse_integer(std::string_view token, int64_t& value) {
  const char* b = token.data();
  const char* e = b + token.size();
  if (!skip_plus(b, e)) {
    return false;
  }
  const auto [ptr, ec] = std::from_chars(b, e, value);
  return ec == std::errc{} && ptr == e;
}

template <class T>
number_status parse_real(std::string_view token, T& value) {
  const char* b = token.data();
  const char* e = b + token.size();
  if (!skip_plus(b, e)) {
    return number_status::bad;
  }
  const auto [ptr, ec] = std::from_chars(b, e, value, std::chars_format::general);
  if (ec == std::errc::invalid_argument || ptr != e) {
    return number_status::bad;
  }
  if (ec == std::errc::result_out_of_range) {
    // from_chars gives no value for results beyond the type's range or that
    // round to zero; the C library tells one from the other.
    const std::string text(b, e);
    if constexpr (sizeof(T) == 4) {
      value = std::strtof(text.c_str(), nullptr);
    } else {
      value = std::strtod(text.c_str(), nullptr);
    }
    if (std::isinf(value)) {
      return number_status::out_of_range;
    }
  }
  return std::isfinite(value) ? number_status::ok : number_status::non_finite;
}

bool in_type_range(int64_t v, ply_type t) {
  switch (t) {
    case ply_type::i8:
      return v >= INT8_MIN && v <= INT8_MAX;
    case ply_type::u8:
      return v >= 0 && v <= UINT8_MAX;
    case ply_type::i16:
      return v >= INT16_MIN && v <= INT16_MAX;
    case ply_type::u16:
      return v >= 0 && v <= UINT16_MAX;
    case ply_type::i32:
      return v >= INT32_MIN && v <= INT32_MAX;
    case ply_type::u32:
      return v >= 0 && v <= UINT32_MAX;
    default:
      return true;
  }
}

number_status parse_coordinate(std::string_view token, ply_type t, double& value) {
  if (t == ply_type::f32) {
    float f = 0.0F;
    const number_status s = parse_real(token, f);
    value = static_cast<double>(f);
    return s;
  }
  if (t == ply_type::f64) {
    return parse_real(token, value);
  }
  int64_t v = 0;
  if (!parse_integer(token, v)) {
    return number_status::bad;
  }
  value = static_cast<double>(v);
  return in_type_range(v, t) ? number_status::ok : number_status::out_of_range;
}

// ---- the text walk

bool is_text_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// White-space separated tokens with the line each one starts on.
struct text_cursor {
  const char* p;
  const char* end;
  int64_t line;        // the line P is on
  int64_t token_line;  // the line of the last token taken

  bool next(std::string_view& token) {
    while (p < end && is_text_space(*p)) {
      line += *p == '\n' ? 1 : 0;
      ++p;
    }
    if (p == end) {
      return false;
    }
    const char* begin = p;
    while (p < end && !is_text_space(*p)) {
      ++p;
    }
    token = std::string_view(begin, static_cast<std::size_t>(p - begin));
    token_line = line;
    return true;
  }
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

struct text_body {
  text_cursor cursor;
  const char* name;
  int32_t vertices;

  [[gnu::format(printf, 2, 3)]] bool fault(const char* format, ...);
  bool truncated(const ply_element& e) {
    return ply_fault(name, "line", cursor.token_line, "truncated %.*s data", ply_shown(e.name),
                     e.name.data());
  }
  bool list_count(const ply_property& p, std::string_view token, std::size_t& items);
  bool element(const ply_element& e, mesh_data& out);
};

bool text_body::fault(const char* format, ...) {
  char what[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  return ply_fault(name, "line", cursor.token_line, "%s", what);
}

// Takes a list's count from TOKEN into ITEMS; the bytes left must be able to
// hold that many tokens, at two bytes a token but the last.
bool text_body::list_count(const ply_property& p, std::string_view token, std::size_t& items) {
  int64_t n = 0;
  if (!parse_integer(token, n)) {
    return fault("bad list count %.*s", ply_shown(token), token.data());
  }
  if (n < 0) {
    return fault("negative list count %lld", static_cast<long long>(n));
  }
  if (!in_type_range(n, p.count_type)) {
    return fault("bad list count %.*s", ply_shown(token), token.data());
  }
  if (static_cast<uint64_t>(n) > (cursor.left() + 1) / 2) {
    return fault("list count %lld exceeds the file", static_cast<long long>(n));
  }
  items = static_cast<std::size_t>(n);
  return true;
}

bool text_body::element(const ply_element& e, mesh_data& out) {
  if (e.props.empty()) {
    return true;
  }
  std::string_view token;
  for (int32_t r = 0; r < e.count; ++r) {
    double xyz[3] = {0.0, 0.0, 0.0};
    for (const ply_property& p : e.props) {
      if (!p.list) {
        if (!cursor.next(token)) {
          return truncated(e);
        }
        if (p.role == ply_role::skip) {
          continue;
        }
        double& v = xyz[static_cast<int>(p.role) - static_cast<int>(ply_role::x)];
        switch (parse_coordinate(token, p.type, v)) {
          case number_status::ok:
            break;
          case number_status::bad:
            return fault("bad coordinate %.*s", ply_shown(token), token.data());
          case number_status::non_finite:
            return fault("non-finite coordinate");
          case number_status::out_of_range:
            return fault("coordinate %.*s out of range", ply_shown(token), token.data());
        }
        continue;
      }
      std::size_t items = 0;
      if (!cursor.next(token)) {
        return truncated(e);
      }
      if (!list_count(p, token, items)) {
        return false;
      }
      if (p.role == ply_role::corners && items > kMaxCorners - out.corners.size()) {
        return fault("more than %d corners", INT32_MAX);
      }
      for (std::size_t k = 0; k < items; ++k) {
        if (!cursor.next(token)) {
          return truncated(e);
        }
        if (p.role != ply_role::corners) {
          continue;
        }
        int64_t index = 0;
        if (!parse_integer(token, index)) {
          return fault("bad index %.*s", ply_shown(token), token.data());
        }
        if (index < 0 || index >= vertices) {
          return fault("index %lld out of range", static_cast<long long>(index));
        }
        out.corners.push_back(static_cast<int32_t>(index));
      }
    }
    if (e.kind == ply_kind::vertex) {
      out.xyz.insert(out.xyz.end(), xyz, xyz + 3);
    } else if (e.kind == ply_kind::face) {
      out.start.push_back(static_cast<int32_t>(out.corners.size()));
    }
  }
  return true;
}

// ---- the text walk in parts: a vertex element of scalars, then a face element
// of one corner list, one record a line and nothing but white space after the
// last. The lines are counted part by part; then each part reads the records
// of the lines that begin in it, with the plain walk's parsers and checks.

// Bytes a part of a text body is worth.
constexpr std::size_t kTextPartBytes = std::size_t{1} << 20;

bool text_parts_apply(const ply_layout& layout) {
  if (layout.elements.size() != 2) {
    return false;
  }
  const ply_element& v = layout.elements[0];
  const ply_element& f = layout.elements[1];
  return v.kind == ply_kind::vertex && !v.props.empty() &&
         std::none_of(v.props.begin(), v.props.end(),
                      [](const ply_property& p) { return p.list; }) &&
         f.kind == ply_kind::face && f.props.size() == 1 && f.props[0].list &&
         f.props[0].role == ply_role::corners;
}

// The next token of the line [P, END), false at its end.
bool line_token(const char*& p, const char* end, std::string_view& token) {
  while (p < end && is_text_space(*p)) {
    ++p;
  }
  if (p == end) {
    return false;
  }
  const char* begin = p;
  while (p < end && !is_text_space(*p)) {
    ++p;
  }
  token = std::string_view(begin, static_cast<std::size_t>(p - begin));
  return true;
}

// One vertex record, the whole line [P, END), into XYZ (left as it is for a
// coordinate the element does not hold).
bool vertex_line(const char* p, const char* end, const ply_element& e, double* xyz) {
  std::string_view token;
  for (const ply_property& prop : e.props) {
    if (!line_token(p, end, token)) {
      return false;
    }
    if (prop.role != ply_role::skip &&
        parse_coordinate(token, prop.type,
                         xyz[static_cast<int>(prop.role) - static_cast<int>(ply_role::x)]) !=
            number_status::ok) {
      return false;
    }
  }
  return !line_token(p, end, token);
}

// One face record, the whole line [P, END), its corners into CORNERS from
// CORNER on (moved past them), never at LIMIT or beyond.
bool face_line(const char* p, const char* end, const ply_property& list, int32_t vertices,
               std::vector<int32_t>& corners, std::size_t& corner, std::size_t limit) {
  std::string_view token;
  int64_t n = 0;
  if (!line_token(p, end, token) || !parse_integer(token, n) || n < 0 ||
      !in_type_range(n, list.count_type) || static_cast<uint64_t>(n) > limit - corner) {
    return false;
  }
  for (int64_t k = 0; k < n; ++k) {
    int64_t index = 0;
    if (!line_token(p, end, token) || !parse_integer(token, index) || index < 0 ||
        index >= vertices) {
      return false;
    }
    corners[corner++] = static_cast<int32_t>(index);
  }
  return !line_token(p, end, token);
}

// The body [BODY, END) read in PARTS parts into OUT, whose tables are empty
// (start holds its 0): the lines counted, then the corners, then the records
// read. False when the body is not of that form or holds a fault; OUT then
// holds part of it.
bool read_text_in_parts(const char* body, const char* end, const ply_layout& layout,
                        std::size_t parts, mesh_data& out) {
  const ply_element& ve = layout.elements[0];
  const ply_property& list = layout.elements[1].props[0];
  const auto vertices = static_cast<std::size_t>(ve.count);
  const auto records = vertices + static_cast<std::size_t>(layout.elements[1].count);
  const auto size = static_cast<std::size_t>(end - body);
  // Part p holds the lines that begin in [begin[p], begin[p + 1]): each bound
  // but the first and last just after a line feed.
  std::vector<const char*> begin(parts + 1, end);
  begin[0] = body;
  for (std::size_t p = 1; p < parts; ++p) {
    const char* at = std::max(body + part_begin(size, p, parts), begin[p - 1]);
    const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    begin[p] = feed == nullptr ? end : static_cast<const char*>(feed) + 1;
  }
  std::vector<std::size_t> first_line(parts + 1, 0);
  run_in_parts(parts, [&](std::size_t p) {
    first_line[p + 1] = static_cast<std::size_t>(std::count(begin[p], begin[p + 1], '\n'));
  });
  for (std::size_t p = 0; p < parts; ++p) {
    first_line[p + 1] += first_line[p];
  }
  // Every record must have its line.
  const std::size_t lines = first_line[parts] + (size > 0 && end[-1] != '\n' ? 1 : 0);
  if (lines < records) {
    return false;
  }
  // The corners of each part's faces by their counts, so that every part can
  // then read its records straight into their places.
  std::vector<std::size_t> first_corner(parts + 1, 0);
  std::vector<uint8_t> ok(parts, 0);
  run_in_parts(parts, [&](std::size_t p) {
    std::size_t line = first_line[p];
    std::size_t count = 0;
    for (const char* at = begin[p]; at < begin[p + 1]; ++line) {
      const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      const char* eol = feed == nullptr ? end : static_cast<const char*>(feed);
      if (line >= vertices && line < records) {
        const char* q = at;
        std::string_view token;
        int64_t n = 0;
        // Each corner takes two bytes of the line at least.
        if (!line_token(q, eol, token) || !parse_integer(token, n) || n < 0 ||
            static_cast<uint64_t>(n) > static_cast<uint64_t>(eol - q + 1) / 2) {
          return;
        }
        count += static_cast<std::size_t>(n);
      }
      at = eol == end ? end : eol + 1;
    }
    first_corner[p + 1] = count;
    ok[p] = 1;
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
    return false;
  }
  for (std::size_t p = 0; p < parts; ++p) {
    first_corner[p + 1] += first_corner[p];
  }
  if (first_corner[parts] > kMaxCorners) {
    return false;
  }
  out.xyz.assign(3 * vertices, 0.0);
  out.corners.resize(first_corner[parts]);
  out.start.resize(records - vertices + 1);  // start[0] stays 0
  std::fill(ok.begin(), ok.end(), 0);
  run_in_parts(parts, [&](std::size_t p) {
    std::size_t line = first_line[p];
    std::size_t corner = first_corner[p];
    for (const char* at = begin[p]; at < begin[p + 1]; ++line) {
      const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      const char* eol = feed == nullptr ? end : static_cast<const char*>(feed);
      if (line < vertices) {
        if (!vertex_line(at, eol, ve, out.xyz.data() + 3 * line)) {
          return;
        }
      } else if (line < records) {
        if (!face_line(at, eol, list, layout.vertices, out.corners, corner, first_corner[p + 1])) {
          return;
        }
        out.start[line - vertices + 1] = static_cast<int32_t>(corner);
      } else {
        std::string_view token;
        if (line_token(at, eol, token)) {
          return;  // data after the last element
        }
      }
      at = eol == end ? end : eol + 1;
    }
    ok[p] = corner == first_corner[p + 1] ? 1 : 0;
  });
  return std::find(ok.begin(), ok.end(), 0) == ok.end();
}

bool read_text_body(std::string_view bytes, const char* name, const ply_layout& layout,
                    mesh_data& out, std::size_t parts) {
  const char* body = bytes.data() + layout.body;
  const char* end = bytes.data() + bytes.size();
  if (parts == 0) {
    // The processors are counted only for a body of several parts.
    const std::size_t most = static_cast<std::size_t>(end - body) / kTextPartBytes;
    parts = most > 1 ? std::min(usable_threads(), most) : most;
  }
  if (parts > 1 && text_parts_apply(layout)) {
    if (read_text_in_parts(body, end, layout, parts, out)) {
      return true;
    }
    // Read again on one thread, which finds and prints the fault.
    out.xyz.clear();
    out.corners.clear();
    out.start.assign(1, 0);
  }
  text_body t{{bytes.data() + layout.body, bytes.data() + bytes.size(), layout.body_line,
               layout.body_line - 1},
              name,
              layout.vertices};
  for (const ply_element& e : layout.elements) {
    if (!t.element(e, out)) {
      return false;
    }
  }
  // White space and NUL padding may end the file; any other token is more
  // data than the counts give.
  std::string_view token;
  while (t.cursor.next(token)) {
    if (token.find_first_not_of('\0') != std::string_view::npos) {
      return t.fault("data after the last element");
    }
  }
  return true;
}

// PARTS splits a text body (0: by its size, 1: one thread); the plain form
// (FAST false) always reads it on one thread.
bool read_ply_as(std::string_view bytes, const char* name, mesh_data& out, bool fast,
                 std::size_t parts, worker_team* team = nullptr) {
  out = mesh_data{};
  ply_layout layout;
  if (!parse_ply_layout(bytes, name, layout)) {
    return false;
  }
  out.precision = layout.precision;
  out.ascii = layout.encoding == ply_encoding::ascii;
  out.dropped = std::move(layout.dropped);
  // The counts fit in the body (parse_ply_layout checked), so they may reserve.
  for (const ply_element& e : layout.elements) {
    if (e.kind == ply_kind::vertex) {
      out.xyz.reserve(3 * static_cast<std::size_t>(e.count));
    } else if (e.kind == ply_kind::face) {
      out.start.reserve(static_cast<std::size_t>(e.count) + 1);
    }
  }
  return out.ascii ? read_text_body(bytes, name, layout, out, fast ? parts : 1)
                   : read_binary_body(bytes, name, layout, out, fast, team);
}

}  // namespace

bool read_ply(std::string_view bytes, const char* name, mesh_data& out) {
  return read_ply_as(bytes, name, out, true, 0);
}

bool read_ply_on(std::string_view bytes, const char* name, mesh_data& out, worker_team* team) {
  return read_ply_as(bytes, name, out, true, 0, team);
}

bool read_ply_in_parts(std::string_view bytes, const char* name, mesh_data& out,
                       std::size_t parts) {
  return read_ply_as(bytes, name, out, true, parts);
}

bool read_ply_plain(std::string_view bytes, const char* name, mesh_data& out) {
  return read_ply_as(bytes, name, out, false, 1);
}
