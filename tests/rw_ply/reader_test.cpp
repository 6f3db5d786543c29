// The PLY reader on hand-made files: every variant read to known values, a
// table of damaged files each refused with its message, and claimed counts far
// beyond the file refused before anything is reserved.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rw_ply/ply_support.h"

namespace {

using ply_test::body;
using ply_test::capture;

// Runs hand-made PLY files through the reader and compares the mesh or the error text with values
// written beside them. Good and damaged files stand in tables built by functions, and each test
// walks its table with one capture object that hands back what a single read printed. Binary files
// are put together by body, so expected byte offsets come from its size and count the header too.
// Text faults are expected by line, counted from the first line of the file, so a line added to a
// shared header piece shifts the expected numbers.
constexpr char kTriangleFaces[] = "element face 2\nproperty list uchar int vertex_indices\n";

struct good_case {
  const char* name;
  std::string bytes;
  // Flat x, y, z triples in point order, held as double whatever type the file uses.
  std::vector<double> xyz;
  // One list of corner indices for each face; a face without corners has an empty list.
  std::vector<std::vector<int32_t>> polys;
  coord_type precision = coord_type::f32;
  bool ascii = false;
  // What the file held and the mesh does not keep, in the order the reader has to report it.
  std::vector<std::string> dropped;
};

std::string float_header(const char* format, const char* extra_vertex = "") {
  return std::string("ply\nformat ") + format +
         " 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n" +
         extra_vertex + kTriangleFaces + "end_header\n";
}

// Three points and two triangles, one of them backwards, behind HEADER.
body three_float_points(std::string header, bool big) {
  // The flag sets the byte order of the values and has to agree with the format named in the
  // header, as body does not look at the header text.
  body b(std::move(header), big);
  // The negative zero shows whether the sign of a zero survives, and 1e-3 has no exact binary
  // form, so it shows which precision a value was rounded to.
  return b.put3(0.5F, -1.0F, 2.0F).put3(3.25F, 0.0F, -0.0F).put3(1e-3F, 7.0F, 8.0F);
}

body two_triangles(body b) {
  // Each face takes 13 bytes, one for the count and twelve for the indices. The byte order is the
  // one b was made with.
  b.put<uint8_t>(3).put3<int32_t>(0, 1, 2);
  b.put<uint8_t>(3).put3<int32_t>(2, 1, 0);
  return b;
}

std::vector<good_case> good_cases() {
  // The float nearest to 0.001, widened. The double literal 0.001 has other bits and would fail
  // the bitwise comparison.
  const double f1e3 = static_cast<double>(1e-3F);
  const std::vector<double> three = {0.5, -1.0, 2.0, 3.25, 0.0, -0.0, f1e3, 7.0, 8.0};
  const std::vector<std::vector<int32_t>> tris = {{0, 1, 2}, {2, 1, 0}};
  std::vector<good_case> cases;
  // The defaults stand for a binary file with f32 coordinates from which nothing is dropped, so a
  // case spells out just where it differs.
  const auto add = [&cases](const char* name, std::string bytes, std::vector<double> xyz,
                            std::vector<std::vector<int32_t>> polys,
                            coord_type precision = coord_type::f32, bool ascii = false,
                            std::vector<std::string> dropped = {}) {
    cases.push_back({name, std::move(bytes), std::move(xyz), std::move(polys), precision, ascii,
                     std::move(dropped)});
  };
  add("binary little-endian",
      two_triangles(three_float_points(float_header("binary_little_endian"), false)).str(), three,
      tris);
  add("binary big-endian",
      two_triangles(three_float_points(float_header("binary_big_endian"), true)).str(), three,
      tris);
  // Line ends are plain separators here: the third point runs over two lines, and the count of the
  // second face stands at the end of the first face's line. A leading plus is accepted for
  // coordinates and indices, and -0 keeps its sign.
  add("text, tokens across lines, signs and CRLF header",
      "ply\r\nformat ascii 1.0\r\ncomment made by hand\r\nobj_info x\r\n"
      "element vertex 3\r\nproperty float x\r\nproperty float y\r\n"
      "property float z\r\nelement face 2\r\n"
      "property list uchar int vertex_indices\r\nend_header\r\n"
      "0.5 -1 +2\r\n3.25 0 -0\t0.001 7\n8\n\n3 0 1 2 3\n2 +1 0\n",
      three, tris, coord_type::f32, true);
  // 1e-310 is a subnormal double and the last value is the lowest finite one, so both ends of the
  // range must come through unchanged. Without a face element the polygon list is empty.
  add("doubles keep every digit",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\nproperty double y\n"
      "property double z\nend_header\n0.1 1e-310 -1.7976931348623157e308\n",
      {0.1, 1e-310, -1.7976931348623157e308}, {}, coord_type::f64, true);
  // 1e-50 lies below the smallest float subnormal, about 1.4e-45, and becomes a zero with the sign
  // of the text. Too large a value is treated differently: text_faults expects 3e39 to be refused.
  add("float text rounds to float, underflow to signed zero",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
      "property float z\nend_header\n0.1 1e-50 -1e-50\n",
      {static_cast<double>(0.1F), 0.0, -0.0}, {}, coord_type::f32, true);
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold, so the int property z has to
  // make the whole mesh f64 although x and y would fit in f32. The other values are the ends of
  // their types' ranges.
  add("small integer coordinates are f32, int ones f64",
      body("ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty char x\n"
           "property ushort y\nproperty int z\nend_header\n")
          .put<int8_t>(-128)
          .put<uint16_t>(65535)
          .put<int32_t>(INT32_MIN)
          .put<int8_t>(127)
          .put<uint16_t>(0)
          .put<int32_t>(16777217)
          .str(),
      {-128, 65535, -2147483648.0, 127, 0, 16777217}, {}, coord_type::f64);
  // The tex lists have 0, 1 and 2 entries, so the vertex records are 13, 17 and 21 bytes long and
  // a fixed stride would lose its place. The one face has four corners between a skipped byte and
  // a skipped float. Its list is called vertex_index, which has to work as well as vertex_indices,
  // and Red with a capital still counts as a colour.
  add("sized type names, uint indices and count, skipped vertex and face data",
      body("ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float32 nx\n"
           "property float32 x\nproperty uint8 red\nproperty int16 y\nproperty int8 z\n"
           "property list uint8 float32 tex\nelement face 1\nproperty uchar Red\n"
           "property list uint32 uint32 vertex_index\nproperty float quality\nend_header\n")
          .put(1.0F)
          .put(1.5F)
          .put<uint8_t>(9)
          .put<int16_t>(-2)
          .put<int8_t>(3)
          .put<uint8_t>(0)
          .put(1.0F)
          .put(2.5F)
          .put<uint8_t>(9)
          .put<int16_t>(4)
          .put<int8_t>(5)
          .put<uint8_t>(1)
          .put(0.0F)
          .put(1.0F)
          .put(3.5F)
          .put<uint8_t>(9)
          .put<int16_t>(6)
          .put<int8_t>(7)
          .put<uint8_t>(2)
          .put(0.0F)
          .put(1.0F)
          .put<uint8_t>(200)
          .put<uint32_t>(4)
          .put3<uint32_t>(2, 0, 1)
          .put<uint32_t>(1)
          .put(0.5F)
          .str(),
      {1.5, -2, 3, 2.5, 4, 5, 3.5, 6, 7}, {{2, 0, 1, 1}}, coord_type::f32, false,
      {"normals", "vertex colours", "other vertex properties", "face colours",
       "other face properties"});
  // The face element has two lists called vertex_indices: the first gives the corners and the
  // second is dropped. Its value 7 would be out of range with three points, so the case also shows
  // that a skipped list is not checked as indices. The material and edge elements together give a
  // single entry in the dropped list.
  add("other elements before and between, with lists",
      body("ply\nformat binary_big_endian 1.0\nelement material 2\nproperty list int char name\n"
           "element vertex 3\nproperty double x\nproperty double y\nproperty double z\n"
           "property uchar Alpha\nproperty float u\nelement edge 1\nproperty int a\n"
           "property int b\nelement face 1\nproperty list short short vertex_indices\n"
           "property list uchar int vertex_indices\nend_header\n",
           true)
          .put<int32_t>(2)
          .put<int8_t>('a')
          .put<int8_t>('b')
          .put<int32_t>(0)
          .put3(0.5, 1.5, 2.5)
          .put<uint8_t>(1)
          .put(0.0F)
          .put3(-0.5, -1.5, -2.5)
          .put<uint8_t>(1)
          .put(0.0F)
          .put3(1e300, 0.0, 0.0)
          .put<uint8_t>(1)
          .put(0.0F)
          .put<int32_t>(0)
          .put<int32_t>(1)
          .put<int16_t>(3)
          .put3<int16_t>(0, 1, 2)
          .put<uint8_t>(1)
          .put<int32_t>(7)
          .str(),
      {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 1e300, 0.0, 0.0}, {{0, 1, 2}}, coord_type::f64, false,
      {"other elements", "vertex colours", "texture coordinates", "other face properties"});
  add(
      "polygons of no, one and two corners, lines longer than 255",
      [] {
        // The count type is int because a uchar could not state 300 corners. The last face makes a
        // line of 603 characters before its end.
        std::string t =
            "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
            "property float y\nproperty float z\nelement face 4\n"
            "property list int int vertex_indices\nend_header\n1 2 3\n0\n1 0\n"
            "2 0 0\n300";
        for (int k = 0; k < 300; ++k) {
          t += " 0";
        }
        return t + "\n";
      }(),
      {1, 2, 3}, {{}, {0}, {0, 0}, std::vector<int32_t>(300, 0)}, coord_type::f32, true);
  // Padding behind the last element is read past; other bytes behind it in
  // binary are named among what is not kept.
  add("binary followed by line ends, blanks and NUL padding",
      two_triangles(three_float_points(float_header("binary_little_endian"), false)).str() +
          std::string("\r\n \t\0\0\0\0\n", 10),
      three, tris);
  // The length is given because a string made from the bare literal would stop at the NUL. The
  // first two bytes would pass as padding; the 3 behind them is what brings the entry in the
  // dropped list.
  add("binary followed by other bytes",
      two_triangles(three_float_points(float_header("binary_big_endian"), true)).str() +
          std::string("\n\0\x03\x01\x02\x03", 6),
      three, tris, coord_type::f32, false, {"bytes after the last element"});
  // All of this trails the last face and counts as padding, NUL bytes included. Unlike in binary,
  // any other data behind the last element makes a text file fail, as text_faults shows.
  add("text followed by blank lines and NUL padding",
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
      "0.5 -1 2\n3.25 0 -0\n0.001 7 8\n3 0 1 2\n3 2 1 0\n\r\n\n \t\v\f\n" +
          std::string("\0\0\0\n\0 \0\0", 8),
      three, tris, coord_type::f32, true);
  // The header's last line has no line end, and that must not count as a fault. With no points,
  // the declared nx brings no entry in the dropped list.
  add("no points, no face element, header ends the file",
      "ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty float x\n"
      "property float y\nproperty float z\nproperty float nx\nend_header",
      {}, {});
  return cases;
}

TEST(PlyReader, ReadsEveryVariantToItsValues) {
  capture cap;
  for (const good_case& c : good_cases()) {
    SCOPED_TRACE(c.name);
    for (ply_test::reader_fn reader : {read_ply, read_ply_plain}) {
      const ply_test::outcome o = cap.read(c.bytes, reader);
      ASSERT_TRUE(o.ok) << o.message;
      // A successful read prints nothing, even when parts of the file were dropped; those are
      // reported through the mesh.
      EXPECT_EQ(o.message, "");
      // Bits are compared because 0.0 == -0.0 holds for doubles and would hide a lost sign.
      EXPECT_EQ(ply_test::bits(o.mesh.xyz), ply_test::bits(c.xyz));
      EXPECT_EQ(ply_test::polygons(o.mesh), c.polys);
      EXPECT_EQ(o.mesh.precision, c.precision);
      EXPECT_EQ(o.mesh.ascii, c.ascii);
      EXPECT_EQ(o.mesh.dropped, c.dropped);
      EXPECT_EQ(o.mesh.name, "");
    }
  }
}

struct bad_case {
  const char* name;
  std::string bytes;
  // The part behind "Error: t.ply " and without the line end; the tests add both.
  std::string message;
};

const char kVertexHeader[] =
    "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
    "property float z\n";  // six lines; the body starts on line 10 behind kFaceTail
const char kFaceTail[] = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";

// Two points and one face behind BODY; blanks at the end let the header's
// minimum sizes hold however short the body is.
std::string text_file(const std::string& body) {
  // Two points and a face take at least seven tokens, about 14 bytes with their separators. The 32
  // blanks cover that, so even a body of "nan 2 3" gets past the size check and reaches the fault
  // it is meant to show.
  return kVertexHeader + std::string(kFaceTail) + body + std::string(32, ' ');
}

std::string header_with(const std::string& lines) {
  return "ply\nformat ascii 1.0\n" + lines + "end_header\n";
}

const char kXyz[] = "property float x\nproperty float y\nproperty float z\n";

std::vector<bad_case> header_faults() {
  const std::string v1 = std::string("element vertex 1\n") + kXyz;
  return {
      {"empty file", "", "line 1: not a ply file"},
      {"other magic", "plyx\nformat ascii 1.0\n", "line 1: not a ply file"},
      {"unknown format", "ply\nformat binary_middle_endian 1.0\n",
       "line 2: unknown format binary_middle_endian"},
      {"unknown version", "ply\nformat ascii 2.0\n", "line 2: unknown version 2.0"},
      {"short format line", "ply\nformat ascii\n", "line 2: bad format line"},
      {"second format", "ply\nformat ascii 1.0\nformat ascii 1.0\n", "line 3: second format line"},
      {"no end_header", "ply\nformat ascii 1.0\n" + v1, "line 7: no end_header"},
      {"unknown type", header_with("element vertex 1\nproperty real x\n"),
       "line 4: unknown type real"},
      {"float list count", header_with(v1 + "property list float int n\n"),
       "line 7: bad list count type float"},
      {"float indices",
       header_with(v1 + "element face 0\nproperty list uchar float vertex_indices\n"),
       "line 8: bad index type float"},
      {"property first", header_with("property float x\n"), "line 3: property outside an element"},
      {"negative count", header_with("element vertex -1\n"), "line 3: bad element count -1"},
      {"count beyond 32 bits", header_with("element vertex 3000000000\n"),
       "line 3: vertex count 3000000000 too large"},
      {"second vertex", header_with(v1 + "element vertex 0\n"), "line 7: second vertex element"},
      {"no z", header_with("element vertex 0\nproperty float x\nproperty float y\n"),
       "line 3: vertex element has no z"},
      {"z is a list", header_with("element vertex 0\nproperty list uchar float z\n"),
       "line 4: property z is a list"},
      {"x twice", header_with("element vertex 0\nproperty float x\nproperty double x\n"),
       "line 5: second property x"},
      {"face without corners", header_with(v1 + "element face 0\nproperty list uchar int v\n"),
       "line 7: face element has no vertex_indices"},
      {"no vertex element", header_with(""), "line 3: no vertex element"},
      {"no format", "ply\nend_header\n", "line 2: no format line"},
      {"unknown keyword", header_with("elemnt vertex 1\n"), "line 3: unknown keyword elemnt"},
      {"long property line", header_with("element vertex 0\nproperty float x y\n"),
       "line 4: bad property line"},
      {"end_header with more", "ply\nformat ascii 1.0\nend_header now\n",
       "line 3: bad end_header line"},
  };
}

std::vector<bad_case> text_faults() {
  return {
      {"bad number", text_file("1 2 3\n1.5.3 0 0\n3 0 1 1\n"), "line 11: bad coordinate 1.5.3"},
      {"hex", text_file("0x10 2 3\n"), "line 10: bad coordinate 0x10"},
      {"two signs", text_file("1 2 3\n+-1 2 3\n"), "line 11: bad coordinate +-1"},
      {"exponent without digits", text_file("1e 2 3\n"), "line 10: bad coordinate 1e"},
      {"infinity", text_file("1 2 3\n1 inf 3\n"), "line 11: non-finite coordinate"},
      {"nan", text_file("nan 2 3\n"), "line 10: non-finite coordinate"},
      {"float overflow", text_file("1 2 3e39\n"), "line 10: coordinate 3e39 out of range"},
      {"double overflow",
       header_with("element vertex 1\nproperty double x\nproperty double y\nproperty double z\n") +
           "1 2 1e309\n",
       "line 8: coordinate 1e309 out of range"},
      {"short overflow",
       header_with("element vertex 1\nproperty short x\nproperty short y\nproperty short z\n") +
           "1 2 40000\n",
       "line 8: coordinate 40000 out of range"},
      {"fraction for an integer type",
       header_with("element vertex 1\nproperty int x\nproperty int y\nproperty int z\n") +
           "1 2 0.5\n",
       "line 8: bad coordinate 0.5"},
      {"index past the points", text_file("1 2 3\n4 5 6\n3 0 1 2\n"),
       "line 12: index 2 out of range"},
      {"negative index", text_file("1 2 3 4 5 6 3 0 -1 1\n"), "line 10: index -1 out of range"},
      {"fractional index", text_file("1 2 3 4 5 6 3 0 1.0 1\n"), "line 10: bad index 1.0"},
      {"negative list count",
       header_with(std::string("element vertex 0\n") + kXyz +
                   "element face 1\nproperty list int int vertex_indices\n") +
           "-1\n",
       "line 10: negative list count -1"},
      {"list count beyond uchar", text_file("1 2 3 4 5 6\n300 0 1 1\n"),
       "line 11: bad list count 300"},
      {"list count not a number", text_file("1 2 3 4 5 6\nthree 0 1 1\n"),
       "line 11: bad list count three"},
      {"list count beyond the file", text_file("1 2 3 4 5 6\n99 0 1 1\n"),
       "line 11: list count 99 exceeds the file"},
      {"ends in a vertex", text_file("1.0000 2.0000 3.0000\n4.0000 5.0000\n\n"),
       "line 11: truncated vertex data"},
      {"ends in a face", text_file("1 2 3 4 5 6\n\n3 0 1"), "line 12: truncated face data"},
      {"more than the elements", text_file("1 2 3 4 5 6 3 0 1 1\n\n7\n"),
       "line 12: data after the last element"},
      {"data behind NUL padding",
       text_file("1 2 3 4 5 6 3 0 1 1\n" + std::string("\0\0\n\0 ", 5) + "x\n"),
       "line 12: data after the last element"},
      {"a token of NUL and more", text_file("1 2 3 4 5 6 3 0 1 1\n" + std::string("\0\0-", 3)),
       "line 11: data after the last element"},
  };
}

// The vertex count is fixed at 2, so an index of 2 or more is out of range in the files built on
// this.
std::string binary_header(const char* vertex_props, const char* face_props, int faces = 1) {
  return std::string("ply\nformat binary_little_endian 1.0\nelement vertex 2\n") + vertex_props +
         "element face " + std::to_string(faces) + "\n" + face_props + "end_header\n";
}

const char kUcharInt[] = "property list uchar int vertex_indices\n";

std::string at_byte(std::size_t offset, const std::string& what) {
  // Offsets count from the start of the file, header included, which is what the size of a body
  // gives.
  return "byte " + std::to_string(offset) + ": " + what;
}

std::vector<bad_case> binary_faults() {
  std::vector<bad_case> cases;
  {
    // The list of the first vertex needs more than the header's minimum.
    body b(
        binary_header("property float x\nproperty float y\nproperty float z\n"
                      "property list uchar float uv\n",
                      kUcharInt, 0));
    // This vertex takes 12 + 1 + 8 = 21 bytes. The header alone promises 13 for each vertex, 26 in
    // all, so the 31 bytes left after the cut pass the size check and the fault shows up in the
    // walk.
    b.put3(1.0F, 2.0F, 3.0F).put<uint8_t>(2).put(0.0F).put(0.0F);
    const std::size_t cut = b.size();
    b.put3(1.0F, 2.0F, 3.0F).put<uint8_t>(0);
    // Ten bytes of the second vertex remain: x and y are whole and z has two of its four bytes.
    // The message points at the start of z, 8 bytes in, not at the end of the file.
    cases.push_back({"ends in a vertex", b.str().substr(0, cut + 10),
                     at_byte(cut + 8, "truncated vertex data")});
  }
  body points(binary_header(kXyz, kUcharInt, 2));
  points.put3(1.0F, 2.0F, 3.0F).put3(4.0F, 5.0F, 6.0F);
  // Offset of the first face, 24 bytes behind the header. The next four cases copy these points
  // and differ in the faces alone.
  const std::size_t faces = points.size();
  {
    body b = points;
    // The header promises two faces and one is there. It takes 1 + 12 bytes, so the second is
    // missed at offset 13.
    b.put<uint8_t>(3).put3<int32_t>(0, 1, 1);
    cases.push_back({"ends before a face", b.str(), at_byte(faces + 13, "truncated face data")});
  }
  {
    body b = points;
    // Five indices need 20 bytes and 13 are left. The offset is that of the count itself, so the
    // list is refused before its entries are read.
    b.put<uint8_t>(5).put3<int32_t>(0, 1, 1).put<uint8_t>(0);
    cases.push_back(
        {"list beyond the file", b.str(), at_byte(faces, "list count 5 exceeds the file")});
  }
  {
    body b = points;
    // The third index is the bad one and sits behind the count and two indices: 1 + 2 * 4 = 9.
    b.put<uint8_t>(3).put3<int32_t>(0, 1, 2).put<uint8_t>(0);
    cases.push_back({"index past the points", b.str(), at_byte(faces + 9, "index 2 out of range")});
  }
  {
    body b = points;
    // The sign of an int index must show in the message, in contrast to the uint case below.
    b.put<uint8_t>(1).put<int32_t>(-7).put<uint8_t>(0);
    cases.push_back({"negative index", b.str(), at_byte(faces + 1, "index -7 out of range")});
  }
  {
    body b(binary_header(kXyz, "property list uint uint vertex_indices\n"));
    b.put3(1.0F, 2.0F, 3.0F).put3(4.0F, 5.0F, 6.0F);
    const std::size_t face = b.size();
    // The count is a uint here, so the index starts 4 bytes in. It must be reported as 4294967295
    // and not as the -1 that a signed reading of the same bits would give.
    b.put<uint32_t>(1).put<uint32_t>(0xFFFFFFFFU);
    cases.push_back({"uint index beyond 32-bit int", b.str(),
                     at_byte(face + 4, "index 4294967295 out of range")});
  }
  {
    body b(binary_header(kXyz, "property list char int vertex_indices\n"));
    b.put3(1.0F, 2.0F, 3.0F).put3(4.0F, 5.0F, 6.0F);
    const std::size_t face = b.size();
    // As a char the count byte reads as -1; taken as unsigned it would be 255 and bring another
    // message.
    b.put<int8_t>(-1).put<int32_t>(0);
    cases.push_back({"negative list count", b.str(), at_byte(face, "negative list count -1")});
  }
  {
    body b(binary_header(kXyz, kUcharInt, 0));
    b.put3(1.0F, 2.0F, 3.0F).put(4.0F);
    const std::size_t at = b.size();
    // The NaN is the y of the second point, so the offset has to be that of the single value and
    // not of its record.
    b.put(std::numeric_limits<float>::quiet_NaN()).put(6.0F);
    cases.push_back({"nan", b.str(), at_byte(at, "non-finite coordinate")});
  }
  {
    body b(
        "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty double x\n"
        "property double y\nproperty double z\nend_header\n",
        true);
    const std::size_t at = b.size();
    // Covers the double walk in big-endian order, where the bad value is the very first in the
    // body.
    b.put(-std::numeric_limits<double>::infinity()).put(0.0).put(0.0);
    cases.push_back({"infinity", b.str(), at_byte(at, "non-finite coordinate")});
  }
  return cases;
}

TEST(PlyReader, RefusesDamagedFilesWithTheirMessage) {
  capture cap;
  for (const auto& table : {header_faults(), text_faults(), binary_faults()}) {
    for (const bad_case& c : table) {
      SCOPED_TRACE(c.name);
      // Both readers are held to the same text, so a message changed in one of them fails here.
      for (ply_test::reader_fn reader : {read_ply, read_ply_plain}) {
        const ply_test::outcome o = cap.read(c.bytes, reader);
        EXPECT_FALSE(o.ok);
        // The whole output is compared, so a second message or a missing line end fails too. The
        // file name is the one capture::read passes to the reader.
        EXPECT_EQ(o.message, "Error: t.ply " + c.message + "\n");
      }
    }
  }
}

// Claims far beyond what the bytes hold fail on the header, before any
// reservation (a reservation of 2e9 points would exhaust the test's memory).
TEST(PlyReader, RefusesCountsTheFileCannotHold) {
  const std::string xyz_header = std::string("element vertex 2000000000\n") + kXyz;
  // The counts fit in 32 bits, so the size of the file is what refuses them: at 12 bytes a point,
  // 100 bytes hold 8. For text, two points need six tokens, 6 * 2 - 1 = 11 bytes as the last takes
  // no separator, and the body here has 9. In the last case the header is sound and the claim sits
  // in the list count, 24 bytes into the body.
  const std::vector<bad_case> cases = {
      {"text vertices", header_with(xyz_header) + std::string(100, '0'),
       "line 3: vertex count 2000000000 exceeds the file"},
      {"binary vertices",
       "ply\nformat binary_little_endian 1.0\n" + xyz_header + "end_header\n" +
           std::string(100, '\0'),
       "line 3: vertex count 2000000000 exceeds the file"},
      {"faces behind a few points",
       "ply\nformat binary_little_endian 1.0\nelement vertex 1\n" + std::string(kXyz) +
           "element face 2147483647\n" + kUcharInt + "end_header\n" + std::string(100, '\0'),
       "line 7: face count 2147483647 exceeds the file"},
      {"text minimum of two bytes a token",
       header_with(std::string("element vertex 2\n") + kXyz) + "1 2 3 4 5",
       "line 3: vertex count 2 exceeds the file"},
      {"binary list count of 2^32 - 1",
       body(binary_header(kXyz, "property list uint int vertex_indices\n"))
               .put3(1.0F, 2.0F, 3.0F)
               .put3(4.0F, 5.0F, 6.0F)
               .put<uint32_t>(0xFFFFFFFFU)
               .str() +
           std::string(64, '\0'),
       at_byte(binary_header(kXyz, "property list uint int vertex_indices\n").size() + 24,
               "list count 4294967295 exceeds the file")},
  };
  capture cap;
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    const ply_test::outcome o = cap.read(c.bytes);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, "Error: t.ply " + c.message + "\n");
    // Shows that nothing large was reserved: room for the claimed points would be in the billions
    // of entries.
    EXPECT_LT(o.mesh.xyz.capacity(), 1000U);
  }
}

// The shortest text records are exactly enough: the last token needs no separator.
TEST(PlyReader, TextMinimumFitsExactly) {
  capture cap;
  // The body is 11 bytes, exactly the minimum for six tokens. A size check that asked for a
  // separator behind the last one would want 12 and refuse it.
  const ply_test::outcome o =
      cap.read(header_with(std::string("element vertex 2\n") + kXyz) + "1 2 3 4 5 6");
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.mesh.points(), 2);
}

}  // namespace
