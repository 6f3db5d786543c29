/*
 * Feeds small OBJ texts to read_obj and checks either the exact mesh or the exact message. Two
 * tables drive most of it: good files with the points, polygons, name and dropped nouns they must
 * give, and bad files with the one line that must be printed. Both go through
 * obj_test::read_captured, which leaves its parts argument at 0 here, so the plain entry point is
 * what runs. Two further tests cover the rounding of decimal numbers and statements with about a
 * hundred thousand corners. A rule changed in the reader needs its row changed here and the same
 * change in reference_obj.h.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "meshmend/mesh_data.h"
#include "rw_obj/obj_support.h"
#include "rw_obj/rw_obj.h"

using namespace std::string_literals;

namespace {
using polys = std::vector<std::vector<int32_t>>;

// Turns the flat arrays into one list per polygon, so that a failed comparison prints readable
// nested lists. Polygon p owns corners start[p] up to but not including start[p + 1], so start
// must hold one entry more than there are polygons. With start {0, 1, 4} and corners {1, 2, 0, 1}
// the result is {{1}, {2, 0, 1}}.
polys polygons_of(const mesh_data& mesh) {
  polys out;
  for (int32_t p = 0; p < mesh.polygons(); ++p) {
    const auto b = mesh.start[static_cast<std::size_t>(p)];
    const auto e = mesh.start[static_cast<std::size_t>(p) + 1];
    out.emplace_back(mesh.corners.begin() + b, mesh.corners.begin() + e);
  }
  return out;
}

// The polygons hold indices from 0, while the input text counts from 1. A row may leave out the
// last two fields, which then demand an empty name and nothing dropped.
struct good_case {
  const char* name;
  std::string input;
  std::vector<double> xyz;
  polys polygons;
  std::string object = "";
  std::vector<std::string> dropped = {};
};

// The smallest positive double, about 4.94e-324, which a reader that flushes subnormals to zero
// would lose.
const double kDenormMin = std::numeric_limits<double>::denorm_min();

// Rows whose text holds a NUL carry the s suffix, because a std::string made from a plain literal
// would stop at that byte and the case would test nothing. In the negative index row, "f -1" comes
// after two points and gives 1; after the third point "-1 -3 +2" gives 2, 0, 1, so the count is
// taken where the face stands and not at the end of the file.
const good_case kGoodCases[] = {
    {"empty file", "", {}, {}, "", {}},
    {"triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}}},
    {"last line without line feed", "v 1 2 3", {1, 2, 3}, {}},
    {"corner forms and negative indices",
     "v 1 2 3\nv 4 5 6\nv 7 8 9\nvt 0 0\nvn 0 0 1\nf 1/1 2//1 3/1/1\nf -3/-1 -2//-1 -1\n",
     {1, 2, 3, 4, 5, 6, 7, 8, 9},
     {{0, 1, 2}, {0, 1, 2}},
     "",
     {"texture coordinates", "normals"}},
    {"negative index counts from the last point so far",
     "v 0 0 0\nv 1 1 1\nf -1\nv 2 2 2\nf -1 -3 +2",
     {0, 0, 0, 1, 1, 1, 2, 2, 2},
     {{1}, {2, 0, 1}}},
    {"polygons of one and two corners kept",
     "v 0 0 0\nv 1 1 1\nf 1\nf 1 2\nf 2 2 2 2\n",
     {0, 0, 0, 1, 1, 1},
     {{0}, {0, 1}, {1, 1, 1, 1}}},
    {"number forms",
     "v +1.5 -0 .5\nv 5. 1E3 -2.5e-1\nv 12.345678 -3.25 100.125\n",
     {1.5, -0.0, 0.5, 5, 1000, -0.25, 12.345678, -3.25, 100.125},
     {}},
    {"tiny numbers round to zero or a subnormal",
     "v 1e-400 -1e-400 4.9406564584124654e-324\n",
     {0.0, -0.0, kDenormMin},
     {}},
    {"largest double",
     "v 1.7976931348623157e308 -1.7976931348623157e308 0\n",
     {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 0},
     {}},
    {"weights and colours dropped",
     "v 1 2 3 1\nv 4 5 6 0.5 0.5 0.5\nv 7 8 9 1 0 0 1\n",
     {1, 2, 3, 4, 5, 6, 7, 8, 9},
     {},
     "",
     {"vertex weights", "vertex colours"}},
    {"crlf, comments, blank lines, trailing comments",
     "# made by hand\r\n\r\n  \t\r\nv 1 2 3 # first\r\nv 4 5 6\r\nv 7 8 9\t#\r\nf 1 2 3 #x\r\n",
     {1, 2, 3, 4, 5, 6, 7, 8, 9},
     {{0, 1, 2}}},
    {"stray carriage returns are blanks", "v\r1\r2\r3\r\r\nf\r1\r\n", {1, 2, 3}, {{0}}},
    {"a backslash joins the next line as a blank",
     "v 1 \\\n 2\\\r\n3\nf 1\\\n1 \\\n1\n",
     {1, 2, 3},
     {{0, 0, 0}}},
    {"a backslash on the last line", "v 1 2 3 \\", {1, 2, 3}, {}},
    {"a nul byte ends the text of its line",
     "v 1 2 3\0 junk\nv 4 5 6\0\nf 1 2\0/x\n"s,
     {1, 2, 3, 4, 5, 6},
     {{0, 1}}},
    {"the first name wins, trimmed",
     "o\no  my object \t\r\nv 0 0 0\no second\n",
     {0, 0, 0},
     {},
     "my object"},
    {"a name keeps its hash", "o part #2\n", {}, {}, "part #2"},
    {"dropped in order of first appearance",
     "mtllib a.mtl\ng grp\nusemtl m\ns 1\nl 1 2\np 1\nvp 0.5\ncurv 0 1 1 2\nusemap x\nv 0 0 0\n",
     {0, 0, 0},
     {},
     "",
     {"materials", "groups", "smoothing groups", "lines", "point elements",
      "parameter-space vertices", "other statements"}},
    {"keywords are case sensitive", "V 1 2 3\nF 1\nv# 1 2 3\n", {}, {}, "", {"other statements"}},
    {"statements skipped without reading them",
     "vt x\nvn\nl -99 0\ng\n",
     {},
     {},
     "",
     {"texture coordinates", "normals", "lines", "groups"}},
};

TEST(ReadObj, GoodFiles) {
  for (const good_case& c : kGoodCases) {
    SCOPED_TRACE(c.name);
    mesh_data mesh;
    std::string messages;
    // Success must also be silent: a good file with weights, colours or unknown statements reports
    // them through mesh.dropped and prints nothing.
    ASSERT_TRUE(obj_test::read_captured(c.input, mesh, messages)) << messages;
    EXPECT_EQ(messages, "");
    // The sizes must match before the loop below indexes both arrays, so this one ends the test on
    // failure.
    ASSERT_EQ(mesh.xyz.size(), c.xyz.size());
    for (std::size_t k = 0; k < c.xyz.size(); ++k) {
      // Compared as bits because 0.0 == -0.0 holds for doubles, and the rows with "-0" and
      // "-1e-400" expect the sign to survive.
      EXPECT_EQ(std::bit_cast<uint64_t>(mesh.xyz[k]), std::bit_cast<uint64_t>(c.xyz[k]))
          << "coordinate " << k << ": " << mesh.xyz[k] << " expected " << c.xyz[k];
    }
    EXPECT_EQ(polygons_of(mesh), c.polygons);
    // Holds for the empty file too: with no polygons, start still has its leading 0.
    EXPECT_EQ(mesh.start.front(), 0);
    EXPECT_EQ(mesh.name, c.object);
    EXPECT_EQ(mesh.dropped, c.dropped);
    EXPECT_EQ(mesh.precision, coord_type::f64);
    EXPECT_TRUE(mesh.ascii);
  }
}

// The values must be those of correct rounding, the same as strtod gives.
TEST(ReadObj, NumbersRoundCorrectly) {
  // Values at or near a rounding border. 9007199254740993 is 2^53 + 1, halfway between two
  // doubles, and goes to the even one, 9007199254740992. The two long texts are 1 + 2^-53 exactly,
  // which rounds down to 1, and the same with a further digit, which must round up. The last lies
  // just above half the smallest subnormal, so it becomes that subnormal and not zero.
  const char* const texts[] = {"0.1",
                               "2.2250738585072011e-308",
                               "2.2250738585072012e-308",
                               "9007199254740993",
                               "1.00000000000000011102230246251565404236316680908203125",
                               "1.000000000000000111022302462515654042363166809082031250001",
                               "123456789012345678901234567890e-10",
                               "0.000000000000000000000000000000000000000000001",
                               "7e-324",
                               "2.4703282292062328e-324"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    mesh_data mesh;
    std::string messages;
    // The text under test becomes the x of a single point, hence xyz[0] below.
    ASSERT_TRUE(obj_test::read_captured("v "s + text + " 0 0\n", mesh, messages)) << messages;
    EXPECT_EQ(std::bit_cast<uint64_t>(mesh.xyz[0]),
              std::bit_cast<uint64_t>(std::strtod(text, nullptr)));
  }
}

// The message is the whole output, prefix and line feed included, so a second message after the
// first would fail the row too.
struct bad_case {
  const char* name;
  std::string input;
  std::string message;
};

const std::string kBadVertex1 = "Error: in.obj line 1: bad vertex line\n";
const std::string kBadFace2 = "Error: in.obj line 2: bad face line\n";
const std::string kOne = "v 0 0 0\n";

const bad_case kBadCases[] = {
    {"two numbers", "v 1 2\n", kBadVertex1},
    {"no numbers", "v\n", kBadVertex1},
    {"five numbers", "v 1 2 3 4 5\n", kBadVertex1},
    {"eight numbers", "v 1 2 3 4 5 6 7 8\n", kBadVertex1},
    {"a letter", "v 1 2 x\n", kBadVertex1},
    {"inf", "v inf 0 0\n", kBadVertex1},
    {"minus inf", "v 0 -inf 0\n", kBadVertex1},
    {"nan", "v 0 0 nan\n", kBadVertex1},
    {"hex", "v 0x1 0 0\n", kBadVertex1},
    {"two signs", "v +-1 0 0\n", kBadVertex1},
    {"minus minus", "v --1 0 0\n", kBadVertex1},
    {"lone point", "v . 0 0\n", kBadVertex1},
    {"lone sign", "v - 0 0\n", kBadVertex1},
    {"exponent without digits", "v 1e 0 0\n", kBadVertex1},
    {"exponent sign without digits", "v 1e+ 0 0\n", kBadVertex1},
    {"too large", "v 1e309 0 0\n", kBadVertex1},
    {"rounds up past the largest double", "v 0 -1.7976931348623159e308 0\n", kBadVertex1},
    {"trailing letters", "v 1 2 3x\n", kBadVertex1},
    {"hash glued to a number", "v 1 2 3#\n", kBadVertex1},
    {"commas", "v 1,2,3\n", kBadVertex1},
    {"a bad colour", "v 1 2 3 1 0 z\n", kBadVertex1},
    {"a bad weight", "v 1 2 3 w\n", kBadVertex1},
    {"face without corners", kOne + "f\n", kBadFace2},
    {"face with only a comment", kOne + "f # none\n", kBadFace2},
    {"slash without texture", kOne + "f 1/\n", kBadFace2},
    {"double slash without normal", kOne + "f 1//\n", kBadFace2},
    {"texture then slash without normal", kOne + "f 1/2/\n", kBadFace2},
    {"four parts", kOne + "f 1/2/3/4\n", kBadFace2},
    {"no point part", kOne + "f /1\n", kBadFace2},
    {"bad texture part", kOne + "f 1/x\n", kBadFace2},
    {"bad normal part", kOne + "f 1//1.5\n", kBadFace2},
    {"a fraction", kOne + "f 1.0\n", kBadFace2},
    {"two signs in an index", kOne + "f +-1\n", kBadFace2},
    {"a letter index", kOne + "f a\n", kBadFace2},
    {"trailing letters after an index", kOne + "f 1x\n", kBadFace2},
    {"index 0", kOne + "f 1 0\n", "Error: in.obj line 2: index 0\n"},
    {"index minus 0", kOne + "f -0\n", "Error: in.obj line 2: index 0\n"},
    {"index beyond the points", kOne + "f 1 2\n", "Error: in.obj line 2: index 2 out of range\n"},
    {"index before the first point", kOne + "f -2\n",
     "Error: in.obj line 2: index -2 out of range\n"},
    {"index named as written", kOne + "f +007/1\n",
     "Error: in.obj line 2: index +007 out of range\n"},
    {"face before any point", "f 1\n", "Error: in.obj line 1: index 1 out of range\n"},
    {"a point read later does not count", "f 1\nv 0 0 0\n",
     "Error: in.obj line 1: index 1 out of range\n"},
    {"index beyond int32", kOne + "f 2147483648\n",
     "Error: in.obj line 2: index 2147483648 out of range\n"},
    {"index below int32", kOne + "f -2147483649\n",
     "Error: in.obj line 2: index -2147483649 out of range\n"},
    {"smallest int32 index", kOne + "f -2147483648\n",
     "Error: in.obj line 2: index -2147483648 out of range\n"},
    {"largest int32 index", kOne + "f 2147483647\n",
     "Error: in.obj line 2: index 2147483647 out of range\n"},
    {"a huge index in a tiny file", "f 99999999999999999999999999\n",
     "Error: in.obj line 1: index 99999999999999999999999999 out of range\n"},
    {"corners in order: form first", kOne + "f 1/x 5\n", kBadFace2},
    {"corners in order: range first", kOne + "f 5 1/x\n",
     "Error: in.obj line 2: index 5 out of range\n"},
    {"the first fault wins", "v 1 2\nv x\n", kBadVertex1},
    {"line numbers count physical lines", "\r\n# c \\\nx\n\nv 1\r\n",
     "Error: in.obj line 5: bad vertex line\n"},
    {"a joined statement names its first line", "v 0 0 0\nv 1 \\\n2\\\n\n",
     "Error: in.obj line 2: bad vertex line\n"},
    {"a nul byte cuts a line", "v 1 2\0 3\n"s, kBadVertex1},
};

// The mesh is left unchecked after a failure, so these rows promise nothing about what it then
// holds.
TEST(ReadObj, BadFiles) {
  for (const bad_case& c : kBadCases) {
    SCOPED_TRACE(c.name);
    mesh_data mesh;
    std::string messages;
    EXPECT_FALSE(obj_test::read_captured(c.input, mesh, messages));
    EXPECT_EQ(messages, c.message) << c.input;
  }
}

// A file of continuation lines and one of long lines are read whole, however long.
TEST(ReadObj, LongStatements) {
  // The first text spreads one face over 100001 physical lines, the second puts one on a single
  // line of about 300000 bytes. A reader that recursed for each continuation or used a fixed line
  // buffer would break here.
  std::string joined = "v 1 2 3\nf";
  std::string long_face = "v 1 2 3\nf";
  for (int k = 0; k < 100000; ++k) {
    joined += " 1 \\\n";
    long_face += " -1";
  }
  joined += "1\n";
  mesh_data mesh;
  std::string messages;
  ASSERT_TRUE(obj_test::read_captured(joined, mesh, messages)) << messages;
  // The loop gives 100000 corners and the closing "1" one more.
  EXPECT_EQ(mesh.corners.size(), 100001U);
  // The mesh still holds the first result, so the count below also shows that a read replaces the
  // old content instead of adding to it.
  ASSERT_TRUE(obj_test::read_captured(long_face, mesh, messages)) << messages;
  EXPECT_EQ(mesh.corners.size(), 100000U);
  EXPECT_EQ(mesh.polygons(), 1);
}
}  // namespace
