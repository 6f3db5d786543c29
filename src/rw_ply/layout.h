#pragma once
// The layout a PLY header declares: the body's encoding and its elements with
// their properties in file order, each property tagged with what the reader
// does with it. parse_ply_layout checks every element count against the bytes
// behind the header, so a reader may reserve by the counts it returns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meshmend/mesh_data.h"

enum class ply_type : uint8_t { i8, u8, i16, u16, i32, u32, f32, f64 };
enum class ply_encoding : uint8_t { ascii, binary_le, binary_be };

// What the reader does with a property: keep it as a coordinate, keep it as a
// face's corners, or step over it.
enum class ply_role : uint8_t { skip, x, y, z, corners };
enum class ply_kind : uint8_t { vertex, face, other };

struct ply_property {
  std::string name;
  ply_type type = ply_type::f32;       // a scalar's type, or a list's item type
  ply_type count_type = ply_type::u8;  // a list's count type
  bool list = false;
  ply_role role = ply_role::skip;
};

struct ply_element {
  std::string name;
  int32_t count = 0;
  ply_kind kind = ply_kind::other;
  int64_t line = 0;  // the header line declaring it
  std::vector<ply_property> props;
};

struct ply_layout {
  ply_encoding encoding = ply_encoding::ascii;
  std::vector<ply_element> elements;
  std::size_t body = 0;   // offset of the body's first byte
  int64_t body_line = 1;  // the line the body starts on (text bodies)
  int32_t vertices = 0;   // the vertex element's count
  coord_type precision = coord_type::f32;
  std::vector<std::string> dropped;
};

// Bytes of one value of type T.
std::size_t ply_type_size(ply_type t);
bool ply_type_is_integer(ply_type t);

// Parses the header of BYTES into OUT. Returns false after printing
// "Error: NAME line N: WHAT" through msg_print.
bool parse_ply_layout(std::string_view bytes, const char* name, ply_layout& out);

// The shortest bytes one record of E can take in ENCODING: a text token and
// its separator per property, the sizes of the scalars and list counts in binary.
std::size_t ply_min_record_size(const ply_element& e, ply_encoding encoding);

// Prints "Error: NAME PLACE WHERE: WHAT\n" (PLACE "line" or "byte", WHAT from
// the printf-style FORMAT) through msg_print and returns false.
[[gnu::format(printf, 4, 5)]] bool ply_fault(const char* name, const char* place, int64_t where,
                                             const char* format, ...);

// The length to print of a name or token taken from the file: at most 40 bytes,
// so a message stays one short line (use with "%.*s").
int ply_shown(std::string_view text);
