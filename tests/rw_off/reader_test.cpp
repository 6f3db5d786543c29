/*
 * Checks read_off and read_off_in_parts against fixed tables of accepted and refused inputs, and
 * against the reference form on generated, truncated and large files. The tests go through
 * ReadOff::read, which gives one input to the three readers, captures what each prints and
 * compares results, messages and tables. The fixed tables pin down the right answer, which
 * agreement among the readers alone could not show. random_off draws files and damage from one
 * seeded generator, so the order of its calls decides the whole sequence.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "rw_off/capture.h"
#include "rw_off/off_reference.h"
#include "rw_off/rw_off.h"

namespace {

using namespace std::string_literals;
using off_test::polygons;

// An input that must be accepted without a message, and the tables it must give. dropped is
// compared in order, so its nouns have to stand in the order the reader adds them.
struct good_case {
  std::string name;
  std::string input;
  std::vector<double> xyz;
  std::vector<std::vector<int32_t>> polys;
  std::vector<std::string> dropped;
};

const std::string kTriangle = "0 0 0\n1 0 0\n0 1 0\n";
const std::vector<double> kTriangleXyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// Most cases change one thing about a small mesh, so a failure points at one rule. "number forms"
// holds the extremes that must still be read: 1e-310 and 4.9e-324 are subnormal but not out of
// range, and -0 has to keep its sign. The last case puts nan, inf and 1e999 where values are
// dropped, the place where they are allowed.
std::vector<good_case> good_cases() {
  return {
      {"plain with comments and blank lines",
       "# made by hand\nOFF # keyword\n\n4 2 5\n# points\n0 0 0\n1 0 0 # second\n1 1 0\n"
       "0 1 0\n\n3 0 1 2\n3 0 2 3\n# end\n",
       {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
       {{0, 1, 2}, {0, 2, 3}},
       {}},
      {"counts on the keyword line",
       "OFF 3 1 0\n" + kTriangle + "3 0 1 2\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {}},
      {"two counts", "OFF\n3 1\n" + kTriangle + "3 2 1 0\n", kTriangleXyz, {{2, 1, 0}}, {}},
      {"huge edge count is ignored",
       "OFF\n3 1 -99999999999999999999999\n" + kTriangle + "3 0 1 2\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {}},
      {"polygons of every size, fewer than 3 corners kept",
       "OFF\n5 5 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 2 2\n4 0 1 2 3\n5 0 1 4 2 3\n2 0 4\n1 4\n0\n",
       {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 2},
       {{0, 1, 2, 3}, {0, 1, 4, 2, 3}, {0, 4}, {4}, {}},
       {}},
      {"CRLF, tabs and spaces everywhere",
       "OFF\r\n\t3  1   0 \r\n 0\t0 0\r\n1 0 0 \r\n0 1 0\t\r\n\t3 0\t1 2\r\n\r\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {}},
      {"no line feed at the end",
       "OFF\n3 1 0\n" + kTriangle + "3 0 1 2",
       kTriangleXyz,
       {{0, 1, 2}},
       {}},
      {"byte order mark",
       "\xEF\xBB\xBFOFF\n3 1 0\n" + kTriangle + "3 0 1 2\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {}},
      {"comment right after the numbers",
       "OFF#x\n3 1 0#y\n0 0 0#a\n1 0 0\n0 1 0\n3 0 1 2#b\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {}},
      {"number forms",
       "OFF\n3 1 0\n+1.5 -0 .5\n5. 1e-310 -2.5E+3\n1.7976931348623157e308 4.9e-324 +0\n"
       "+3 +0 1 +2\n",
       {1.5, -0.0, 0.5, 5.0, 1e-310, -2500.0, 1.7976931348623157e308, 4.9e-324, 0.0},
       {{0, 1, 2}},
       {}},
      {"correct rounding",
       "OFF\n1 0\n0.1 0.30000000000000004 2.2250738585072011e-308\n",
       {0.1, 0.30000000000000004, 2.2250738585072011e-308},
       {},
       {}},
      {"empty mesh", "OFF\n0 0 0\n", {}, {}, {}},
      {"COFF with 3 and 4 colour values",
       "COFF\n3 1 0\n0 0 0 1 0 0\n1 0 0 0 1 0 1\n0 1 0 0 0 255\n3 0 1 2\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {"vertex colours"}},
      {"COFF without vertices drops nothing", "COFF\n0 0\n", {}, {}, {}},
      {"NOFF",
       "NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {"normals"}},
      {"CNOFF",
       "CNOFF\n3 1 0\n0 0 0 0 0 1 1 0 0\n1 0 0 0 0 1 1 0 0 1\n0 1 0 0 0 1 1 0 0\n3 0 1 2\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {"normals", "vertex colours"}},
      {"STOFF",
       "STOFF\n3 1 0\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {"texture coordinates"}},
      {"STCNOFF",
       "STCNOFF 3 1 0\n0 0 0 0 0 1 1 0 0 1 0 0\n1 0 0 0 0 1 1 0 0 1 1 0\n"
       "0 1 0 0 0 1 1 0 0 0 1\n3 0 1 2\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {"normals", "vertex colours", "texture coordinates"}},
      {"more vertex numbers than the variant's",
       "OFF\n3 1 0\n0 0 0 1\n1 0 0\n0 1 0\n3 0 1 2\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {"other vertex properties"}},
      {"COFF with 5 colour values",
       "COFF\n3 1 0\n0 0 0 1 0 0 1 7\n1 0 0 1 0 0\n0 1 0 1 0 0\n3 0 1 2\n",
       kTriangleXyz,
       {{0, 1, 2}},
       {"vertex colours", "other vertex properties"}},
      {"face colours of 1, 3 and 4 values",
       "OFF\n3 3 0\n" + kTriangle + "3 0 1 2 7\n3 0 1 2 1 0 0\n3 0 1 2 0.5 0.5 0.5 1\n",
       kTriangleXyz,
       {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
       {"face colours"}},
      {"other face properties",
       "OFF\n3 2 0\n" + kTriangle + "3 0 1 2 1 2\n3 0 1 2 1 2 3 4 5\n",
       kTriangleXyz,
       {{0, 1, 2}, {0, 1, 2}},
       {"other face properties"}},
      {"dropped values may be any number",
       "NOFF\n1 1\n0 0 0 nan inf 1e999\n1 0 -inf 1e999 nan\n",
       {0, 0, 0},
       {{0}},
       {"normals", "face colours"}},
  };
}

// GoogleTest builds a new fixture for each test, so no test sees the message file of another.
class ReadOff : public testing::Test {
 protected:
  // Reads INPUT with read_off, with read_off_in_parts in each count of PARTS
  // and with the reference form; all must agree on the result, the messages
  // and the tables. Gives read_off's result.
  bool read(const std::string& input, mesh_data& out, std::string& messages,
            std::initializer_list<std::size_t> parts_list = {1U, 2U, 3U, 7U}) {
    // OUT goes to read_off as the caller left it, so a test can fill it with old values first and
    // see whether they are cleared.
    const bool ok = log_.capture([&] { return read_off(input, "t.off", out); }, messages);
    mesh_data reference;
    std::string reference_messages;
    const bool reference_ok = log_.capture(
        [&] { return off_reference::read_off(input, "t.off", reference); }, reference_messages);
    EXPECT_EQ(ok, reference_ok);
    EXPECT_EQ(messages, reference_messages);
    // Tables are compared for accepted files. After a refusal the result and the message are the
    // whole contract checked here.
    if (ok && reference_ok) {
      off_test::expect_same(out, reference);
    }
    // Each split is held against the reference, not against read_off, so a fault in read_off
    // cannot hide one here. With 7 parts, a short input has fewer lines than parts.
    for (std::size_t parts : parts_list) {
      SCOPED_TRACE(testing::Message() << parts << " parts");
      mesh_data in_parts;
      std::string parts_messages;
      EXPECT_EQ(log_.capture([&] { return read_off_in_parts(input, "t.off", in_parts, parts); },
                             parts_messages),
                reference_ok);
      // parts_messages was filled by the capture above, so this check has to follow it.
      EXPECT_EQ(parts_messages, reference_messages);
      if (reference_ok) {
        off_test::expect_same(in_parts, reference);
      }
    }
    return ok;
  }

  // Shared by the captures of a test, which must run one after another: each opens the channel and
  // closes it again, so a nested one would close it under the outer.
  off_test::message_log log_;
};

TEST_F(ReadOff, Variants) {
  for (const good_case& c : good_cases()) {
    SCOPED_TRACE(c.name);
    mesh_data m;
    // Old contents that must be gone after the read; a reader that only appended would keep the
    // three 9s in front of the new coordinates.
    m.name = "stale";
    m.xyz = {9, 9, 9};
    m.dropped = {"stale"};
    std::string messages;
    // An assertion, because the table checks below mean nothing for a file that was refused. It
    // ends the whole test, not just this case.
    ASSERT_TRUE(read(c.input, m, messages)) << messages;
    EXPECT_EQ(messages, "");
    // Compared through bits on both sides because == takes -0.0 and 0.0 as equal.
    EXPECT_EQ(off_test::bits(m.xyz), off_test::bits(c.xyz));
    EXPECT_EQ(polygons(m), c.polys);
    EXPECT_EQ(m.dropped, c.dropped);
    EXPECT_EQ(m.name, "");
    EXPECT_EQ(m.precision, coord_type::f64);
    EXPECT_TRUE(m.ascii);
  }
}

// An input that must be refused, and the single message it must give.
struct bad_case {
  std::string name;
  std::string input;
  std::string message;  // WHAT after "Error: t.off line N: "; N is the number before it
  int line;
};

std::vector<bad_case> bad_cases() {
  const std::string tri = "OFF\n3 1 0\n" + kTriangle;
  return {
      {"empty file", "", "missing OFF keyword", 1},
      {"only comments", "# a\n\n  # b\n", "missing OFF keyword", 3},
      {"another format", "ply\nformat ascii 1.0\n", "missing OFF keyword", 1},
      {"lower case keyword", "off\n0 0 0\n", "missing OFF keyword", 1},
      {"counts before the keyword", "3 1 0\n", "missing OFF keyword", 1},
      {"keyword glued to the counts", "OFF3 1 0\n", "missing OFF keyword", 1},
      {"4OFF", "\n4OFF\n0 0 0\n", "unsupported variant 4OFF", 2},
      {"nOFF", "nOFF\n4\n0 0 0\n", "unsupported variant nOFF", 1},
      {"C4nOFF", "C4nOFF\n", "unsupported variant C4nOFF", 1},
      {"prefixes out of order", "NCOFF\n", "unsupported variant NCOFF", 1},
      {"long word ending in OFF", "ABCDEFGHIJKLMNOFF\n", "missing OFF keyword", 1},
      {"binary", "OFF BINARY\n\x00\x00\x00\x03"s, "binary OFF not supported", 1},
      {"binary COFF", "COFF BINARY\n", "binary OFF not supported", 1},
      {"no counts line", "OFF\n# nothing\n", "premature end of file: no counts line", 2},
      {"one count", "OFF\n3\n", "bad counts line", 2},
      {"four counts", "OFF\n3 1 0 7\n", "bad counts line", 2},
      {"count not a number", "OFF\n3 x 0\n", "bad counts line", 2},
      {"fractional count", "OFF\n3.0 1 0\n", "bad counts line", 2},
      {"edge count not an integer", "OFF 0 0 0.5\n", "bad counts line", 1},
      {"hex count", "OFF\n0x3 1 0\n", "bad counts line", 2},
      {"negative vertex count", "OFF\n-1 0 0\n", "negative vertex count -1", 2},
      {"negative face count", "OFF\n0 -2 0\n", "negative face count -2", 2},
      {"vertex count beyond int32", "OFF\n2147483648 0 0\n", "vertex count 2147483648 too large",
       2},
      {"vertex count beyond int64", "OFF\n99999999999999999999 0\n",
       "vertex count 99999999999999999999 too large", 2},
      {"face count beyond int32", "OFF 0 3000000000\n", "face count 3000000000 too large", 1},
      {"vertex count claims far too much", "OFF\n2147483647 0 0\n0 0 0\n",
       "premature end of file: 1 of 2147483647 vertices read", 3},
      {"vertex line too short", "OFF\n3 1 0\n0 0 0\n1 0\n", "vertex with 2 numbers, 3 needed", 4},
      {"COFF vertex without its colours", "COFF\n1 0\n0 0 0 1 1\n",
       "vertex with 5 numbers, 6 needed", 3},
      {"STCNOFF vertex short", "STCNOFF\n1 0\n0 0 0 0 0 1 1 1 1 0\n",
       "vertex with 10 numbers, 11 needed", 3},
      {"vertex split over two lines", "OFF\n2 0\n0 0\n0\n1 1 1\n",
       "vertex with 2 numbers, 3 needed", 3},
      {"letters in a vertex", "OFF\n1 0\n1 2 x\n", "bad vertex line", 3},
      {"letters after a vertex", "OFF\n1 0\n1 2 3 abc\n", "bad vertex line", 3},
      {"hex coordinate", "OFF\n1 0\n0x1f 0 0\n", "bad vertex line", 3},
      {"plus then minus", "OFF\n1 0\n+-1 0 0\n", "bad vertex line", 3},
      {"two plus signs", "OFF\n1 0\n++1 0 0\n", "bad vertex line", 3},
      {"exponent without digits", "OFF\n1 0\n1e 0 0\n", "bad vertex line", 3},
      {"decimal comma", "OFF\n1 0\n1,5 0 0\n", "bad vertex line", 3},
      {"NUL in a number", "OFF\n1 0\n1\0002 0 0\n"s, "bad vertex line", 3},
      {"infinite coordinate", "OFF\n1 0\ninf 0 0\n", "non-finite coordinate", 3},
      {"NaN coordinate", "OFF\n1 0\n0 0 nan\n", "non-finite coordinate", 3},
      {"overflowing coordinate", "OFF\n1 0\n0 1e309 0\n", "number out of range", 3},
      {"underflowing coordinate", "OFF\n1 0\n0 0 -1e-400\n", "number out of range", 3},
      {"first fault on the line counts", "OFF\n1 0\n1e400 x 0\n", "number out of range", 3},
      {"vertices missing", "OFF\n3 1 0\n0 0 0\n\n# c\n",
       "premature end of file: 1 of 3 vertices read", 5},
      {"faces missing", "OFF\n3 2 0\n" + kTriangle + "3 0 1 2\n",
       "premature end of file: 1 of 2 faces read", 6},
      {"faces missing, no line feed", "OFF\n1 2\n0 0 0\n1 0",
       "premature end of file: 1 of 2 faces read", 4},
      {"face short of indices", tri + "3 0 1\n", "face lists 2 of 3 indices", 6},
      {"face with a huge corner count", tri + "2147483648 0 1 2\n",
       "face lists 3 of 2147483648 indices", 6},
      {"index past the last vertex", tri + "3 0 1 3\n", "index 3 out of range", 6},
      {"negative index", tri + "3 0 -1 2\n", "index -1 out of range", 6},
      {"index beyond int64", tri + "3 0 1 99999999999999999999\n",
       "index 99999999999999999999 out of range", 6},
      {"index in a mesh without vertices", "OFF\n0 1\n1 0\n", "index 0 out of range", 3},
      {"corner count not an integer", tri + "3.0 0 1 2\n", "bad face line", 6},
      {"negative corner count", tri + "-1 0\n", "bad face line", 6},
      {"corner count beyond int64", tri + "99999999999999999999 0\n", "bad face line", 6},
      {"fractional index", tri + "3 0 1.0 2\n", "bad face line", 6},
      {"words after the indices", tri + "3 0 1 2 red\n", "bad face line", 6},
      {"data after the last face", tri + "3 0 1 2\n3 0 1 2\n", "data after the last face", 7},
  };
}

TEST_F(ReadOff, DamagedFilesAreRefusedWithTheirLine) {
  for (const bad_case& c : bad_cases()) {
    SCOPED_TRACE(c.name);
    mesh_data m;
    std::string messages;
    EXPECT_FALSE(read(c.input, m, messages));
    // Compares all the captured text, so a second message after the first fault would fail too.
    EXPECT_EQ(messages, "Error: t.off line " + std::to_string(c.line) + ": " + c.message + "\n");
  }
}

// A header's counts are claims: the tables grow with what is read, so a file
// of a few bytes claiming two billion vertices or faces reserves next to nothing.
TEST_F(ReadOff, HugeClaimedCountsReserveByTheBytes) {
  mesh_data m;
  std::string messages;
  EXPECT_FALSE(read("OFF\n2147483647 2147483647 0\n0 0 0\n1 1 1\n", m, messages));
  // Two vertices make 6 doubles, so 64 leaves room for a vector's growth but not for a reserve by
  // the claimed count, which would be three times 2147483647.
  EXPECT_LE(m.xyz.capacity(), 64U);
  EXPECT_EQ(messages,
            "Error: t.off line 4: premature end of file: 2 of 2147483647 vertices read\n");

  // One vertex is enough for the two faces to be valid, so this read gets past the vertices and
  // tests the tables that grow with the faces.
  EXPECT_FALSE(read("OFF\n1 2147483647 0\n0 0 0\n1 0\n1 0\n", m, messages));
  EXPECT_LE(m.start.capacity(), 64U);
  EXPECT_LE(m.corners.capacity(), 64U);
  EXPECT_EQ(messages, "Error: t.off line 5: premature end of file: 2 of 2147483647 faces read\n");
}

// Random files from the grammar, each then damaged a little, through both
// readers: same results, same messages, same tables.
class random_off {
 public:
  // Equal seeds give equal sequences within one build. The draws share one generator, so one more
  // or one fewer changes every file after it.
  explicit random_off(uint32_t seed) : rng_(seed) {}

  // Builds a file that is often valid but not always: the counts, the numbers per vertex and the
  // indices may each be off, so refusals occur even before damage is applied.
  std::string file() {
    static const char* const kKeywords[] = {"OFF",     "COFF",   "NOFF", "CNOFF", "STOFF",
                                            "STCNOFF", "STNOFF", "OFF",  "4OFF",  "OFF BINARY"};
    // OFF stands twice in the table and so comes up in 2 of 10 files; 4OFF and OFF BINARY lead to
    // refusals.
    const std::string keyword = kKeywords[pick(10)];
    const int vertices = pick(6);
    const int faces = pick(5);
    std::string text = maybe("# header\n") + keyword;
    text += pick(3) == 0 ? " " : "\n" + maybe("\n");
    // In 1 of 20 files the header claims a vertex too many, so the reader takes the first face
    // line, if there is one, for a vertex.
    text += std::to_string(vertices + (pick(20) == 0 ? 1 : 0)) + " " + std::to_string(faces);
    text += pick(2) == 0 ? " 0" : "";
    text += eol();
    // For the other keywords the count is drawn without regard to what they need. NOFF needs 6
    // numbers and gets 3 to 8, so about half of its files have lines long enough.
    const int values = keyword == "OFF" ? 3 : 3 + pick(6);
    for (int k = 0; k < vertices; ++k) {
      // The condition draws anew on each pass, but the draw matters only once v reaches values. So
      // a line gets one number extra in 1 of 8 cases and never two.
      for (int v = 0; v < values + (pick(8) == 0 ? 1 : 0); ++v) {
        text += (v == 0 ? "" : blank()) + number();
      }
      text += eol();
    }
    for (int k = 0; k < faces; ++k) {
      const int corners = pick(5);
      text += std::to_string(corners);
      for (int c = 0; c < corners; ++c) {
        // pick(vertices + 1) can give vertices itself, one past the last index, and the rare
        // subtraction can turn 0 into -1. Both ends of the range check are reached this way.
        text += blank() + std::to_string(pick(vertices + 1) - (pick(40) == 0 ? 1 : 0));
      }
      // The start value is drawn once: 5 of 6 faces get no extra words, the others 0 to 4, which
      // covers colours of 1, 3 and 4 values and the 2 that are no colour.
      for (int c = pick(6) == 0 ? pick(5) : 0; c > 0; --c) {
        text += blank() + number();
      }
      text += eol();
    }
    return text + maybe("\n# end\n");
  }

  // TEXT with a few bytes changed, cut or put in.
  std::string damage(std::string text) {
    // sizeof counts the NUL written here and the one that ends the literal, so a NUL is drawn
    // twice as often as a digit.
    static const char kBytes[] =
        " \n\t\r#+-.0123456789eE-xinfOFCN\0"
        "";
    // Zero, one or two edits, so a third of the texts come back unchanged. The test for empty
    // keeps pick from being called with 0 after a cut at the start.
    for (int n = pick(3); n > 0 && !text.empty(); --n) {
      const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
      const char byte = kBytes[pick(static_cast<int>(sizeof kBytes))];
      switch (pick(4)) {
        case 0:
          text[at] = byte;
          break;
        case 1:
          text.erase(at, 1);
          break;
        case 2:
          text.insert(at, 1, byte);
          break;
        default:
          // Cuts the text off at the chosen byte; at = 0 leaves it empty and ends the loop.
          text.resize(at);
          break;
      }
    }
    return text;
  }

  // Uniform over 0 to n - 1. N must be at least 1, since the distribution needs its lower bound
  // not above its upper.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::string maybe(const char* text) { return pick(4) == 0 ? text : ""; }
  std::string blank() { return pick(6) == 0 ? "\t " : " "; }
  // The comment and the blank line make physical line numbers run apart from the count of data
  // lines, which tests the numbers in the messages.
  std::string eol() {
    static const char* const kEnds[] = {"\n", "\r\n", " # note\n", "\n\n"};
    return kEnds[pick(4)];
  }
  // One number in 40 comes from the odd forms, some valid (-0, 5.), some out of range (1e400),
  // some malformed (1e, +-2).
  std::string number() {
    static const char* const kOdd[] = {"-0",  "+1",  "1e-310", "1e400",
                                       "inf", "nan", ".5",     "5.",
                                       "1e",  "0x1", "+-2",    "1.7976931348623157e308"};
    if (pick(40) == 0) {
      return kOdd[pick(12)];
    }
    const double v = std::uniform_real_distribution<double>(-1e3, 1e3)(rng_);
    // to_string writes six digits after the point, so the usual value is a plain decimal such as
    // -12.500000.
    return std::to_string(v);
  }

  std::mt19937 rng_;
};

TEST_F(ReadOff, AgreesWithTheReferenceOnRandomAndDamagedFiles) {
  random_off gen(20251226);
  int accepted = 0;
  for (int k = 0; k < 2000; ++k) {
    const std::string text = gen.file();
    // Even cases are read as generated, odd ones go through damage first.
    const std::string input = k % 2 == 0 ? text : gen.damage(text);
    SCOPED_TRACE(testing::Message() << "case " << k << ":\n" << input);
    mesh_data m;
    std::string messages;
    accepted += read(input, m, messages, {1U, 3U}) ? 1 : 0;
    // Stops at the first disagreement, whose trace prints the input; the cases after it would only
    // bury that output.
    if (HasFailure()) {
      break;
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(accepted, 200);
  // With the bound above, this asks for 10 to 90 percent accepted. A change to random_off that
  // made nearly all files valid, or nearly none, would weaken the comparison without failing it.
  EXPECT_LT(accepted, 1800);
}

// Every cut of a valid file is read (or refused) alike by both readers.
TEST_F(ReadOff, EveryTruncationAgreesWithTheReference) {
  // Small, yet with a comment, counts on the keyword line, a fourth colour value, numbers that
  // start with a point, a CRLF and a coloured face, so the cuts fall inside each of these.
  const std::string text =
      "# c\nCNOFF 4 2 0\n0 0 0 0 0 1 1 0 0\n1.5 0 0 0 0 1 1 0 0 1\n1 1e2 0 0 0 1 1 0 0\n"
      "-0 1 0 0 0 1 .5 .5 .5\r\n3 0 1 2 1 0 0\n4 0 1 2 3\n";
  // Runs from the empty text to the whole one, both included. The cut that takes just the last
  // line feed still leaves a complete mesh.
  for (std::size_t size = 0; size <= text.size(); ++size) {
    SCOPED_TRACE(size);
    mesh_data m;
    std::string messages;
    // The result is not used: most cuts are refused, and read itself checks that the readers
    // agree.
    read(text.substr(0, size), m, messages);
  }
}

// A file large enough for read_off to cut into parts of its own accord, whole
// and with a fault near its end, in the middle or in a vertex line.
TEST_F(ReadOff, LargeFilesAreReadInPartsAsInOne) {
  std::mt19937 rng(3);
  const int vertices = 60'000;
  const int faces = 40'000;
  std::string text =
      "# large\nCOFF\n" + std::to_string(vertices) + " " + std::to_string(faces) + " 0\n";
  for (int k = 0; k < vertices; ++k) {
    // x runs from -1000 to 999 with a fraction of 1 to 3 digits. Three colour values follow the
    // coordinates, and every seventh vertex has a fourth, which must still count as colour.
    text += std::to_string(static_cast<int>(rng() % 2000) - 1000) + "." +
            std::to_string(rng() % 1000) + " -0 1e-3 1 0 0" + (k % 7 == 0 ? " 1" : "") + "\n";
    // Adds two lines without data, so a reader working in parts has to count such lines in the
    // parts before a fault to name the right line.
    if (k % 1000 == 0) {
      text += "# a comment\n\n";
    }
  }
  for (int k = 0; k < faces; ++k) {
    // 0 to 5 corners, so faces differ in length and some are empty; where a part's corners belong
    // depends on the faces before it.
    const int corners = static_cast<int>(rng() % 6);
    text += std::to_string(corners);
    for (int c = 0; c < corners; ++c) {
      text += " " + std::to_string(rng() % vertices);
    }
    text += k % 11 == 0 ? " 1 0 0\n" : "\n";
  }
  ASSERT_GT(text.size(), std::size_t{3} << 19);  // read_off takes 3 parts or more
  // The search starts before the final line feed and so finds the one that ends the line before;
  // one byte further the last face begins.
  const std::size_t last_face = text.rfind('\n', text.size() - 2) + 1;
  const std::size_t middle = text.find('\n', text.size() / 2) + 1;
  // A fifth of the way in lies among the vertices, which take up well over a fifth of the text.
  const std::size_t vertex = text.find('\n', text.size() / 5) + 1;
  // In order: the whole file, a last index one past the end (60000, where 59999 is the largest), a
  // letter at the start of a line, a vertex with 3 of its 6 numbers, a line after the last face,
  // and a file whose last face is gone.
  const std::string inputs[] = {
      text,
      text.substr(0, last_face) + "3 0 1 " + std::to_string(vertices) + "\n",
      text.substr(0, middle) + "x" + text.substr(middle),
      text.substr(0, vertex) + "1 2 3\n" + text.substr(vertex),
      text + "1\n",
      text.substr(0, last_face),
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.size());
    mesh_data m;
    std::string messages;
    const bool ok = read(input, m, messages, {1U, 7U});
    // The comparison of addresses picks out the first input, the unchanged text, as the one that
    // must be accepted.
    EXPECT_EQ(ok, &input == &inputs[0]) << messages;
    if (ok) {
      EXPECT_EQ(m.points(), vertices);
      EXPECT_EQ(m.polygons(), faces);
      EXPECT_EQ(m.dropped, (std::vector<std::string>{"vertex colours", "face colours"}));
    }
  }
}

}  // namespace
