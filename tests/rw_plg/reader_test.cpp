/*
 * Reads PLG text by several routes (a stream over memory, a file by name, a file cut into parts, a
 * pipe) and checks that they agree on the result and on the printed messages. Each result is
 * turned into one summary string, with the same format for linked records and for flat tables, so
 * that the routes can be compared with a plain string comparison. The fixture puts the message
 * channel on a log file before a read and takes the text back afterwards, so every start_capture
 * has to be followed by end_capture before the messages are looked at. Tables of small cases fix
 * the exact wording of the messages; the large and randomly damaged inputs use the stream read as
 * the reference for the other routes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "meshmend/llist.h"
#include "meshmend/msg.h"
#include "meshmend/newfree.h"
#include "meshmend/rw_plg.h"
#include "support/files.h"

using namespace std::string_literals;

namespace {
// The first line of each failure. Many failures go on with one or more "reading ..." lines that
// name the place, from the innermost outwards, and the cases append those themselves.
const std::string kEof = "Error: premature EOF in plg file\n";
const std::string kHeader = "Error parsing first line of file\n";
const std::string kNoCount = "Error: reading poly num vertex\n";
const std::string kBadCount = "Error: converting poly num vertex\n";
const std::string kNoVertex = "Error: reading poly vertex\n";
const std::string kBadVertex = "Error: bad poly vertex\n";

// Six significant digits: 0.2F prints as 0.2 although the float is not exactly that, and numbers
// that differ only beyond the sixth digit look the same in a summary.
std::string format_float(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// "name | x,y,z ... | code:i,j,k ..." with the code in hex and the indices
// 0-based as in the file, or "null". Checks on the way that the list counts,
// the point numbers and the shared point records are right.
std::string summary(const object_t* op) {
  if (op == nullptr) {
    return "null";
  }
  std::string s = op->name != nullptr ? op->name : "(no name)";
  EXPECT_EQ(op->attrib, nullptr);
  s += " |";
  std::vector<const point_t*> points;
  for (const lnode_t* n = op->points->head; n != nullptr; n = n->next) {
    const auto* pt = ll_entry<point_t>(n);
    points.push_back(pt);
    // The point numbers are 1-based list positions: the first point is already in the vector here,
    // so its index must be 1.
    EXPECT_EQ(pt->index, static_cast<int32_t>(points.size()));
    EXPECT_EQ(pt->w, 1.0F);
    s += " " + format_float(pt->x) + "," + format_float(pt->y) + "," + format_float(pt->z);
  }
  EXPECT_EQ(op->points->count, static_cast<int32_t>(points.size()));
  s += " |";
  int32_t polys = 0;
  for (const lnode_t* n = op->polys->head; n != nullptr; n = n->next, ++polys) {
    const auto* poly = ll_entry<poly_t>(n);
    EXPECT_EQ(poly->flag, 1);
    // Room enough: a blank, at most eight hex digits, the colon and the closing NUL make 11
    // characters.
    char code[16];
    std::snprintf(code, sizeof code, " %x:", poly->code);
    s += code;
    int32_t corners = 0;
    for (const lnode_t* v = poly->vtx->head; v != nullptr; v = v->next, ++corners) {
      const point_t* pt = ll_entry<vertex_t>(v)->pt;
      // A negative index turns into a huge number here, so the range test below rejects it before
      // the vector is touched.
      const auto number = static_cast<std::size_t>(pt->index);
      // Compares addresses, not coordinates: a corner must refer to the very record in the point
      // list, so a copy with equal values would fail. The order of the tests matters, because
      // number - 1 is a valid subscript only after the first two hold.
      EXPECT_TRUE(number >= 1 && number <= points.size() && points[number - 1] == pt);
      // Back from the 1-based number of the record to the 0-based index of the file.
      s += (corners == 0 ? "" : ",") + std::to_string(pt->index - 1);
    }
    EXPECT_EQ(poly->vtx->count, corners);
  }
  EXPECT_EQ(op->polys->count, polys);
  return s;
}

// The same summary of a flat mesh that read_plg_flat gave, "null" when it failed.
std::string summary(const flat_mesh& mesh, bool read) {
  if (!read) {
    // A failed read must leave nothing behind in the mesh, not even the name that read_flat put
    // there beforehand.
    EXPECT_TRUE(mesh.x.empty() && mesh.codes.empty() && mesh.name.empty());
    return "null";
  }
  std::string s = mesh.name.empty() ? "(no name)" : mesh.name;
  s += " |";
  EXPECT_TRUE(mesh.y.size() == mesh.x.size() && mesh.z.size() == mesh.x.size());
  for (std::size_t i = 0; i < mesh.x.size(); ++i) {
    s += " " + format_float(mesh.x[i]) + "," + format_float(mesh.y[i]) + "," +
         format_float(mesh.z[i]);
  }
  s += " |";
  // The corners of polygon p are corners[start[p]] up to but not including corners[start[p + 1]],
  // hence one entry more than there are polygons. Two triangles give 0, 3, 6; a polygon without
  // corners repeats the offset; no polygons leave the single 0, so front() and back() are valid
  // after any successful read.
  EXPECT_EQ(mesh.start.size(), mesh.codes.size() + 1);
  EXPECT_EQ(mesh.start.front(), 0);
  EXPECT_EQ(mesh.start.back(), static_cast<int32_t>(mesh.corners.size()));
  for (std::size_t p = 0; p < mesh.codes.size(); ++p) {
    char code[16];
    std::snprintf(code, sizeof code, " %x:", mesh.codes[p]);
    s += code;
    for (int32_t c = mesh.start[p]; c < mesh.start[p + 1]; ++c) {
      const int32_t point = mesh.corners[static_cast<std::size_t>(c)];
      // Flat corners are 0-based, unlike the index of a point record, so they go into the summary
      // without subtracting 1.
      EXPECT_TRUE(point >= 0 && point < mesh.points());
      s += (c == mesh.start[p] ? "" : ",") + std::to_string(point);
    }
  }
  return s;
}

// One input with all that the reader must print for it and the summary it must give. A summary of
// "null" stands for a failed read; an accepted input has empty messages.
struct read_case {
  std::string name;
  std::string input;
  std::string messages;
  std::string summary;
};

// Runs the reader with the message channel on a file in a fresh temp folder
// and gives back what was printed.
class ReaderTest : public testing::Test {
 protected:
  // Runs after the test body however that ended, so the channel is reset even when a failed ASSERT
  // skipped end_capture.
  void TearDown() override { msg_open(nullptr); }

  // Opens the channel on the log file (emptied).
  void start_capture() { ASSERT_EQ(msg_open(log_.c_str()), 1); }
  std::string end_capture() {
    // The channel is closed before the file is read, so that the log is complete by then.
    msg_close();
    EXPECT_TRUE(std::filesystem::exists(log_));
    // The global helper; without the colons the name would find the member read_file, which runs
    // the PLG reader.
    return ::read_file(log_);
  }

  // Reads TEXT from memory; gives the summary and sets MESSAGES.
  std::string read_text(std::string text, std::string& messages) {
    // The stream reads straight from the buffer of text, which is why text is a copy of its own
    // that outlives the stream. The length is passed explicitly, so NUL bytes within the input
    // reach the reader.
    std::FILE* fp = fmemopen(text.data(), text.size(), "r");
    EXPECT_NE(fp, nullptr);
    // ASSERT_NE cannot be used here because it returns without a value, and this function returns
    // a string.
    if (fp == nullptr) {
      return "no stream";
    }
    start_capture();
    object_ptr op(read_plg_stream(fp));
    messages = end_capture();
    std::fclose(fp);
    return summary(op.get());
  }

  // Reads TEXT from a file by name, which takes the block reads of read_plg
  // (parsed as PARTS says when it names any).
  std::string read_file(const std::string& text, std::string& messages,
                        const read_parts* parts = nullptr) {
    const std::string name = path("input.plg");
    write_file(name, text);
    start_capture();
    object_ptr op(parts != nullptr ? read_plg_in_parts(name.c_str(), *parts)
                                   : read_plg(name.c_str()));
    messages = end_capture();
    return summary(op.get());
  }

  // The flat tables of TEXT read from a file by name (parsed as PARTS says
  // when it names any), which must be those of the records read_file gives.
  std::string read_flat(const std::string& text, std::string& messages,
                        const read_parts* parts = nullptr) {
    const std::string name = path("input.plg");
    write_file(name, text);
    start_capture();
    flat_mesh mesh;
    // A mark that must be gone after the read: a success replaces it by the name in the file, and
    // a failure has to clear it, which summary checks.
    mesh.name = "left over";
    const bool read = parts != nullptr ? read_plg_flat_in_parts(name.c_str(), *parts, mesh)
                                       : read_plg_flat(name.c_str(), mesh);
    messages = end_capture();
    return summary(mesh, read);
  }

  // Each case read from a stream and from a file by name, into records and
  // into flat tables.
  void check(const std::vector<read_case>& cases) {
    // The same expectations serve all three routes, so a case cannot pass when one of them words a
    // message differently. The EXPECT checks let the remaining cases run after a mismatch, and the
    // trace names the case at fault.
    for (const read_case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string messages;
      EXPECT_EQ(read_text(c.input, messages), c.summary);
      EXPECT_EQ(messages, c.messages);
      EXPECT_EQ(read_file(c.input, messages), c.summary);
      EXPECT_EQ(messages, c.messages);
      EXPECT_EQ(read_flat(c.input, messages), c.summary);
      EXPECT_EQ(messages, c.messages);
    }
  }

  std::string path(const char* name) const { return dir_.file(name); }

  // Has to stay above log_: members are initialised in the order of their declaration, and the
  // path of the log is made from this folder.
  temp_dir dir_;
  std::string log_ = dir_.file("messages.txt");
};

// The header announces three points and one polygon, so a user has to append exactly one polygon
// line for a complete file.
const std::string kTriPoints = "tri 3 1\n0 0 0\n1 0 0\n0 1 0\n";
const std::string kTri = "tri | 0,0,0 1,0,0 0,1,0 |";

// A triangle's three points with POLY as its one polygon line.
read_case tri(std::string name, const std::string& poly, std::string messages,
              std::string expected) {
  // The expected part starts with a blank and goes right behind the bar of kTri: " 1f:0,1,2"
  // becomes "tri | 0,0,0 1,0,0 0,1,0 | 1f:0,1,2". The word "null" is passed on unchanged.
  return {std::move(name), kTriPoints + poly + "\n", std::move(messages),
          expected == "null" ? expected : kTri + expected};
}

// A failure within a polygon line ends with the place of that polygon, which is always 1 of 1
// here, so the cases give only the lines before it.
read_case tri_fails(std::string name, const std::string& poly, const std::string& messages) {
  return tri(std::move(name), poly, messages + "reading poly 1 of 1\n", "null");
}

// Inputs that must be refused, each with its full messages. Those with a NUL in the middle are
// written with the s suffix, because a string made from a plain literal would end at the NUL and
// the case would test something else.
std::vector<read_case> failure_cases() {
  // Ten good points under a header that claims 2000000000. The failure must come at point 11,
  // where the text ends, and not from the size of the claim.
  std::string ten_points;
  for (int i = 0; i < 10; ++i) {
    ten_points += "1 2 3\n";
  }
  // Some of these turn on where a number stops. In "1.5 2.5 3.5" read as a polygon line the code
  // is 1 and ".5" is left for the count, which is no integer. In "08 3 0 1 2" the code is 0, the
  // count 8 and the first index 3, one beyond the last of three points. A carriage return behind
  // the code counts as text, giving a bad count, whereas blanks and tabs alone give a missing one.
  // An index that is absent is shown as (null).
  return {
      {"empty input", "", kEof + "before found first line!\n", "null"},
      {"only comments and blank lines", "# a\n* b\n\n  \t \n   # c\n\r\n\v\f\n",
       kEof + "before found first line!\n", "null"},
      {"header misses the polygon count", "cube 8\n", kHeader, "null"},
      {"header of numbers takes the first as name", "8 6\n", kHeader, "null"},
      {"comment character cuts the name", "my#cube 8 6\n", kHeader, "null"},
      {"NUL cuts the header", "cu\0be 1 0\n"s, kHeader, "null"},
      {"count on the next line", "cube 8\n6\n", kHeader, "null"},
      {"letters behind a count", "cube 8x 6\n", kHeader, "null"},
      {"point count beyond int32", "cube 2147483648 0\n", kHeader, "null"},
      {"polygon count beyond int32", "cube 0 2147483648\n", kHeader, "null"},
      {"negative point count", "cube -1 0\n", kHeader, "null"},
      {"input ends before a point line", "cube 2 0\n1 2 3\n", kEof + "reading point 2 of 2\n",
       "null"},
      {"header claims far more points than the file holds", "big 2000000000 0\n" + ten_points,
       kEof + "reading point 11 of 2000000000\n", "null"},
      {"largest counts", "cube 2147483647 -2147483648\n", kEof + "reading point 1 of 2147483647\n",
       "null"},
      {"point line with commas", "p 1 0\n1,2,3\n", "Error: bad point line. point 1\n", "null"},
      {"point line with two numbers", "p 2 0\n1 2 3\n1 2\n", "Error: bad point line. point 2\n",
       "null"},
      {"exponent without a digit before the next number", "p 1 0\n1e 2 3\n",
       "Error: bad point line. point 1\n", "null"},
      {"coordinate overflows a float", "p 1 0\n1 1e39 0\n", "Error: bad point line. point 1\n",
       "null"},
      {"hexadecimal coordinate", "p 1 0\n0x1f 3 0\n", "Error: bad point line. point 1\n", "null"},
      {"infinity is no coordinate", "p 1 0\ninf 0 0\n", "Error: bad point line. point 1\n", "null"},
      {"NUL hides the third coordinate", "p 1 0\n1 2\0 3\n"s, "Error: bad point line. point 1\n",
       "null"},
      {"polygon line read as a point line", "tri 4 1\n0 0 0\n1 0 0\n0 1 0\n0x1f 3 0 1 2\n",
       "Error: bad point line. point 4\n", "null"},
      {"input ends before a polygon line", "tri 3 2\n0 0 0\n1 0 0\n0 1 0\n0x1f 3 0 1 2\n",
       kEof + "reading poly 2 of 2\n", "null"},
      {"surplus point line read as a polygon line", kTriPoints + "1.5 2.5 3.5\n0x1f 3 0 1 2\n",
       kBadCount + "reading poly 1 of 1\n", "null"},
      tri_fails("nothing behind the code", "0x1f", kNoCount),
      tri_fails("only blanks and tabs behind the code", "0x1f \t ", kNoCount),
      tri_fails("word in place of the code", "abc 3 0 1 2", kBadCount),
      tri_fails("signed word in place of the code", "-abc 3 0 1 2", kBadCount),
      tri_fails("carriage return behind the code", "0x1f\r", kBadCount),
      tri_fails("0x without a hex digit leaves the x", "0x 3 0 1 2", kBadCount),
      tri_fails("vertex count beyond int32", "0x1f 2147483648 0 1 2", kBadCount),
      tri_fails("one index short", "0x1f 4 0 1 2", kNoVertex + "reading vtx 4 of 4 ((null))\n"),
      tri_fails("unreadable index", "0x1f 3 0 x 2", kNoVertex + "reading vtx 2 of 3 (x)\n"),
      tri_fails("index beyond int32", "0x1f 3 0 1 2147483648",
                kNoVertex + "reading vtx 3 of 3 (2147483648)\n"),
      tri_fails("index of twenty digits", "0x1f 3 0 1 99999999999999999999",
                kNoVertex + "reading vtx 3 of 3 (99999999999999999999)\n"),
      tri_fails("index of nineteen digits", "0x1f 3 0 1 9999999999999999999",
                kNoVertex + "reading vtx 3 of 3 (9999999999999999999)\n"),
      tri_fails("index -1", "0x1f 3 -1 1 2", kBadVertex + "reading vtx 1 of 3 (-1)\n"),
      tri_fails("index N", "0x1f 3 0 1 3", kBadVertex + "reading vtx 3 of 3 (3)\n"),
      tri_fails("largest int32 index", "0x1f 3 0 2147483647 1",
                kBadVertex + "reading vtx 2 of 3 (2147483647)\n"),
      tri_fails("smallest int32 index", "0x1f 3 -2147483648 0 1",
                kBadVertex + "reading vtx 1 of 3 (-2147483648)\n"),
      tri_fails("word shown with its carriage return", "0x1f 3 0 1 5\r",
                kBadVertex + "reading vtx 3 of 3 (5\r)\n"),
      tri_fails("word shown whole", "0x1f 3 0 1 7,", kBadVertex + "reading vtx 3 of 3 (7,)\n"),
      tri_fails("comment behind the code", "0x1f#3 0 1 2", kNoCount),
      tri_fails("comment cuts the indices", "0x1f 3 0 1#2",
                kNoVertex + "reading vtx 3 of 3 ((null))\n"),
      tri_fails("comment behind a blank cuts the indices", "0x1f 3 0 1 *2",
                kNoVertex + "reading vtx 3 of 3 ((null))\n"),
      tri_fails("word shown without its comment", "0x1f 3 0 1 -1*x",
                kBadVertex + "reading vtx 3 of 3 (-1)\n"),
      tri_fails("word shown without the text behind a NUL", "0x1f 3 0 1 5\0x 2"s,
                kBadVertex + "reading vtx 3 of 3 (5)\n"),
      {"comment cuts the third coordinate", "p 1 0\n1 2#3\n", "Error: bad point line. point 1\n",
       "null"},
      tri_fails("octal code stops at 8, which is the count", "08 3 0 1 2",
                kBadVertex + "reading vtx 1 of 8 (3)\n"),
      {"no points but an index", "e 0 1\n0x1 3 0 1 2\n",
       kBadVertex + "reading vtx 1 of 3 (0)\n" + "reading poly 1 of 1\n", "null"},
      {"failure after complete polygons",
       "tri 3 3\n0 0 0\n1 0 0\n0 1 0\n0x1 3 0 1 2\n" + "0x2 3 2 1 0\n0x3 2 0 9\n"s,
       kBadVertex + "reading vtx 2 of 2 (9)\n" + "reading poly 3 of 3\n", "null"},
  };
}

std::vector<read_case> accepted_cases() {
  const std::string long_name(10000, 'n');
  // A code is read as a 32-bit number and its low 16 bits are kept: 0x12345 gives 2345 and -0x10
  // gives fff0. The sign is applied modulo 2^32, so -4294967295 gives 1. Beyond 32 bits the value
  // sticks at the maximum, so 4294967297 gives ffff and not 1. Coordinates need no blank between
  // them: "1.5.5 2" is 1.5, 0.5 and 2, and "-1-2-3" is three numbers. A count of zero or less
  // gives a polygon without corners, whatever follows on the line.
  return {
      tri("triangle", "0x1f 3 0 1 2", "", " 1f:0,1,2"),
      {"shared points",
       "tiles 6 2\n0 0 0\n10 0 0\n0 10 0\n10 0 0.2\n0 10 0\n10 10 0\n0x1 3 0 1 2\n0x1 3 3 5 4\n",
       "", "tiles | 0,0,0 10,0,0 0,10,0 10,0,0.2 0,10,0 10,10,0 | 1:0,1,2 1:3,5,4"},
      {"no points and no polygons, anything behind", "empty 0 0\nrubbish here\n", "", "empty | |"},
      {"negative polygon count reads no polygon line", "neg 1 -3\n1 2 3\nrubbish\n", "",
       "neg | 1,2,3 |"},
      {"no points, polygons without vertices", "e 0 2\n0x1 0\n0x2 -1 5\n", "", "e | | 1: 2:"},
      {"comments, blank lines, tabs and leading white space",
       "# header comment\n\n* star\n  tri\t3   1  # trailing\n\n0 0 0 # c\n\t1\t0\t0*x\n"
       "   \n0 1 0\n# before\n\t0x1f\t3 0\t1   2 # done\n",
       "", kTri + " 1f:0,1,2"},
      {"CRLF lines", "tri 3 1\r\n\r\n0 0 0\r\n1 0 0\r\n0 1 0 \r\n0x1f 3 0 1 2\r\n", "",
       kTri + " 1f:0,1,2"},
      {"extra words on every line",
       "tri 3 1 extra words\n0 0 0 9 9\n1 0 0 x\n0 1 0 0x5\n"
       "0x1f 3 0 1 2 7 8 junk\n",
       "", kTri + " 1f:0,1,2"},
      {"number forms in point lines",
       "n 5 0\n1e2 -2.5E-1 +3\n1 2 3e\n1.5.5 2\n-1-2-3\n.5 5. 1e-2\n", "",
       "n | 100,-0.25,3 1,2,3 1.5,0.5,2 -1,-2,-3 0.5,5,0.01 |"},
      {"decimal polygon line read as a point line", "p 2 1\n0 0 0\n17 3 0 1 2\n0x1 2 0 1\n", "",
       "p | 0,0,0 17,3,0 | 1:0,1"},
      {"name of any characters", "a-b.c!{} 0 0\n", "", "a-b.c!{} | |"},
      {"last line without a line feed", kTriPoints + "0x1f 3 0 1 2", "", kTri + " 1f:0,1,2"},
      {"lines behind the last polygon are not read", kTriPoints + "0x1 3 0 1 2\n0x1\n", "",
       kTri + " 1:0,1,2"},
      {"NUL ends the text of its line only", "nul 2 0\n1 2 3\0 garbage\n4 5 6\n"s, "",
       "nul | 1,2,3 4,5,6 |"},
      {"line of a NUL only is blank", "\0abc\n"s + kTriPoints + "0x1 0\n", "", kTri + " 1:"},
      {"long lines are read whole",
       long_name + " 2 1\n#" + std::string(20000, '*') + "\n" + std::string(6000, ' ') +
           "1 2 3\n4 5 6" + std::string(7000, ' ') + "7\n0x1" + std::string(8000, '\t') + "2 1 0\n",
       "", long_name + " | 1,2,3 4,5,6 | 1:1,0"},
      tri("comment right behind the last index", "0x1 3 0 1 2#9", "", " 1:0,1,2"),
      {"comment right behind a coordinate", "tri 3 1\n0 0 0#1\n1 0 0*\n0 1 0\n0x1f 3 0 1 2\n", "",
       kTri + " 1f:0,1,2"},
      tri("indices with leading zeros", "0x1 3 000 01 0000000000002", "", " 1:0,1,2"),
      tri("an index of more than 19 digits, all but one leading zeros",
          "0x1 3 0 1 0000000000000000000000002", "", " 1:0,1,2"),
      tri("plus signs", "0x1 +3 +0 +1 +2", "", " 1:0,1,2"),
      tri("text behind the numbers of words", "0x1 3, 0, 1; 2x", "", " 1:0,1,2"),
      tri("carriage return before a number of a word", "0x1 \r3 \r0 1 2", "", " 1:0,1,2"),
      tri("repeated indices kept", "0x1 4 0 0 1 2", "", " 1:0,0,1,2"),
      tri("vertex count 0", "0x1 0 5 6", "", " 1:"),
      tri("negative vertex count", "0x1 -2 0 1", "", " 1:"),
      tri("no code: count taken as code", "3 0 1 2", "", " 3:"),
      tri("decimal code", "31 0", "", " 1f:"),
      tri("octal code", "010 0", "", " 8:"),
      tri("upper-case hex code", "0X1F 0", "", " 1f:"),
      tri("mixed-case hex digits", "0xABcd 0", "", " abcd:"),
      tri("white space and sign before the code", "  +5 0", "", " 5:"),
      tri("code above 0xFFFF", "0x12345 0", "", " 2345:"),
      tri("negative code", "-1 0", "", " ffff:"),
      tri("negative hex code", "-0x10 0", "", " fff0:"),
      tri("code of 32 bits negated", "-4294967295 0", "", " 1:"),
      tri("code beyond 32 bits saturates", "4294967297 0", "", " ffff:"),
      tri("negative code beyond 32 bits saturates", "-4294967298 0", "", " ffff:"),
      tri("hex code beyond 32 bits saturates", "0x100000001 0", "", " ffff:"),
  };
}

TEST_F(ReaderTest, Failures) { check(failure_cases()); }

TEST_F(ReaderTest, Accepted) { check(accepted_cases()); }

// The stream is left open just behind the last line read.
TEST_F(ReaderTest, StreamStaysBehindLastPolygon) {
  // The header promises one polygon, so reading must end with its line. A reader that took one
  // more line to look for the end of the input would swallow "next line".
  std::string text = kTriPoints + "0x1 3 0 1 2\nnext line\n";
  std::FILE* fp = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(fp, nullptr);
  object_ptr op(read_plg_stream(fp));
  EXPECT_NE(op, nullptr);
  // Zeroed so that the comparison below sees a terminated string even when fgets reads nothing.
  char rest[32] = {};
  EXPECT_NE(std::fgets(rest, sizeof rest, fp), nullptr);
  EXPECT_STREQ(rest, "next line\n");
  std::fclose(fp);
}

// A file of several read blocks, with lines of every length across the block
// edges, a comment and a blank line longer than a block, and a last line
// without line feed, reads by name as it reads from a stream; so does the same
// file with its last line spoilt.
TEST_F(ReaderTest, FileReadInBlocksMatchesStream) {
  // Makes 4000 triangles; triangle j uses the points 3j to 3j + 2, so each of the 12000 points is
  // a corner once and the highest index is 11999.
  constexpr int kPoints = 12000;
  std::string text = "#" + std::string(700000, 'c') + "\nblocks " + std::to_string(kPoints) + " " +
                     std::to_string(kPoints / 3) + "\n";
  for (int i = 0; i < kPoints; ++i) {
    // The run of 0 to 22 blanks varies the line lengths, so that block edges fall at many
    // different places within a line.
    text += std::to_string(i % 97) + "." + std::to_string(i % 7) + " -" + std::to_string(i % 13) +
            std::string(static_cast<std::size_t>(i % 23), ' ') + " " + std::to_string(i) + "\n";
    if (i == kPoints / 2) {
      text += std::string(400000, ' ') + "\n";
    }
  }
  for (int j = 0; j < kPoints / 3; ++j) {
    // Every 101st line, starting with j = 50, carries a comment right behind its last index, with
    // j letters in it. The last line, j = 3999, leaves the remainder 60 and so has none, which the
    // spoilt text depends on.
    text += "0x" + std::to_string(j % 10) + " 3 " + std::to_string(3 * j) + " " +
            std::to_string(3 * j + 1) + " " + std::to_string(3 * j + 2) +
            (j % 101 == 50 ? "# " + std::string(static_cast<std::size_t>(j), 'x') : "") + "\n";
  }
  // Without the final line feed the appended 9 joins the last index: 11999 becomes 119999, which
  // is beyond the 12000 points. With the line feed kept, the 9 would stand on a line of its own
  // behind the last polygon and would not be read.
  text.pop_back();
  const std::string spoilt = text + "9";  // the last index names no point
  for (const std::string& input : {text, spoilt}) {
    std::string from_stream;
    std::string from_file;
    const std::string expected = read_text(input, from_stream);
    EXPECT_EQ(read_file(input, from_file), expected);
    EXPECT_EQ(from_file, from_stream);
  }
  // The loop above would also pass if both routes failed in the same way, so the outcome of each
  // text is fixed here as well.
  std::string messages;
  EXPECT_NE(read_file(text, messages), "null");
  EXPECT_EQ(messages, "");
  EXPECT_EQ(read_file(spoilt, messages), "null");
  EXPECT_EQ(messages, kBadVertex + "reading vtx 3 of 3 (119999)\nreading poly 4000 of 4000\n");
}

// Whichever of the marks comes first wins, and a line feed cuts just like a comment character:
// "a\nb*c" leaves "a". The string is changed in place.
TEST(StripComment, CutsAtFirstMark) {
  const struct {
    const char* text;
    const char* cut;
  } cases[] = {{"abc", "abc"}, {"a#b", "a"}, {"a*b#c", "a"}, {"a\nb*c", "a"}, {"#", ""}, {"", ""}};
  for (const auto& c : cases) {
    std::string line = c.text;
    strip_comment(line);
    EXPECT_EQ(line, c.cut) << c.text;
  }
}

TEST_F(ReaderTest, ReadDataLineSkipsEmptyLines) {
  std::string text = "\n# only\n  a b # c\r\n\t\n*x\nlast";
  std::FILE* fp = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(fp, nullptr);
  start_capture();
  // Old content that the first call must replace and not append to.
  std::string buf = "old";
  EXPECT_EQ(read_data_line(fp, buf), 1);
  // White space around the data is kept: the two leading blanks and the one before the comment
  // mark. The carriage return is gone only because it stood within the comment.
  EXPECT_EQ(buf, "  a b ");
  EXPECT_EQ(read_data_line(fp, buf), 1);
  EXPECT_EQ(buf, "last");
  EXPECT_EQ(end_capture(), "");
  // Starts with an emptied log, so the message below belongs to the call at the end of the input
  // alone. That call prints just the first line; the place in the file is added by the readers
  // built on it.
  start_capture();
  EXPECT_EQ(read_data_line(fp, buf), 0);
  EXPECT_EQ(end_capture(), kEof);
  std::fclose(fp);
}

TEST_F(ReaderTest, ReadPlgFromFile) {
  const std::string name = path("tri.plg");
  write_file(name, kTriPoints + "0x1f 3 0 1 2\n");
  start_capture();
  object_ptr op(read_plg(name.c_str()));
  EXPECT_EQ(end_capture(), "");
  EXPECT_EQ(summary(op.get()), kTri + " 1f:0,1,2");
}

// A pipe hands its text over in small pieces, which end anywhere in a line.
TEST_F(ReaderTest, ReadPlgFromPipeInPieces) {
  const std::string name = path("pipe");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  const std::string text = "# pieces\n" + kTriPoints + "0x1f 3 0 1 2 # last\nnot read";
  // Empties the stdio buffers before the fork, so that parent and child do not both hold the same
  // unwritten output.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The reader closes the pipe once it has the last polygon line.
    std::signal(SIGPIPE, SIG_IGN);
    // Opening a named pipe for writing waits until the other side opens it for reading, so child
    // and parent need no further agreement on who starts.
    const int fd = open(name.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < text.size(); at += 5) {
      const std::size_t size = std::min<std::size_t>(5, text.size() - at);
      // Once the reader has closed its end, write fails with -1 instead of killing the child,
      // because SIGPIPE is ignored. That is an expected way out, as the text goes on behind the
      // last polygon.
      if (write(fd, text.data() + at, size) != static_cast<ssize_t>(size)) {
        break;
      }
      // The pause gives the reader time to take each piece by itself; pieces written at once could
      // pile up in the pipe and arrive as one.
      usleep(200);
    }
    // Leaves without the exit handlers and static destructors inherited from the test program,
    // which are for the parent to run.
    _exit(0);
  }
  start_capture();
  object_ptr op(read_plg(name.c_str()));
  EXPECT_EQ(end_capture(), "");
  EXPECT_EQ(summary(op.get()), kTri + " 1f:0,1,2");
  waitpid(pid, nullptr, 0);
}

namespace {

// Atomic because the handler raises it on the reading thread while the feeder thread polls it.
std::atomic<int> signals_caught{0};
extern "C" void count_signal(int /*sig*/) { ++signals_caught; }

// True when thread TID of this process waits in a read() call, as
// /proc/self/task/TID/syscall tells.
bool waits_in_read(pid_t tid) {
  // The file begins with the number of the system call the thread is blocked in, followed by its
  // arguments. The blank belongs to the comparison, so that a number such as 6 is not found at the
  // start of 63.
  const std::string text = read_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  return text.rfind(std::to_string(SYS_read) + " ", 0) == 0;
}

void write_text(int fd, const std::string& text) {
  // One write call has to take the whole text; the pieces sent here are far smaller than what a
  // pipe holds.
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

}  // namespace

// A signal whose handler returns, caught while the reader waits on a pipe for
// more, interrupts that read() (the handler does not ask for restarts); the
// reader reads on instead of taking it for the end of the input.
TEST_F(ReaderTest, ReadPlgFromPipeReadsOnAfterASignal) {
  // Where this file gives nothing, waits_in_read could not become true: the feeder would wait for
  // the reader and the reader for more text, and the test would hang.
  if (::read_file("/proc/self/task/" + std::to_string(gettid()) + "/syscall").empty()) {
    GTEST_SKIP() << "/proc/self/task/*/syscall cannot be read here";
  }
  struct sigaction action {};
  action.sa_handler = count_signal;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  struct sigaction former {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &former), 0);
  // Reset so that the count of exactly one also holds when the test is run repeatedly in one
  // process.
  signals_caught = 0;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Taken here because this is the thread that calls read_plg. The feeder needs both forms: the
  // kernel's number to look the thread up under /proc, and the pthread handle to send the signal
  // to this thread and no other.
  const pid_t reader_tid = gettid();
  const pthread_t reader = pthread_self();
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    // Stops after the first of three points, so the reader has to go back to the pipe and wait
    // there.
    write_text(fds[1], "tri 3 1\n0 0 0\n");
    // The signal is worth sending only once the reader is blocked in read(). The done flag ends
    // this wait and the next one if read_plg returns early.
    while (!done && !waits_in_read(reader_tid)) {
      std::this_thread::yield();
    }
    if (!done) {
      pthread_kill(reader, SIGUSR1);
      // The rest is held back until the handler has run. Sent earlier, it could complete the
      // read() before the signal interrupts it, and the case would not be tested.
      while (!done && signals_caught == 0) {
        std::this_thread::yield();
      }
    }
    write_text(fds[1], "1 0 0\n0 1 0\n0x1f 3 0 1 2\n");
    close(fds[1]);
  });
  start_capture();
  // The reader takes a file name, and this path names the read end of the pipe. It is opened anew
  // there, so fds[0] remains for this test to close.
  object_ptr op(read_plg(("/proc/self/fd/" + std::to_string(fds[0])).c_str()));
  // Has to come before the join: if the reader gave up early, the feeder could otherwise loop
  // without end and join would not return.
  done = true;
  feeder.join();
  const std::string messages = end_capture();
  close(fds[0]);
  // The handler belongs to the whole process, so the former one is put back for the tests that
  // follow.
  sigaction(SIGUSR1, &former, nullptr);
  EXPECT_EQ(signals_caught, 1);
  EXPECT_EQ(messages, "");
  EXPECT_EQ(summary(op.get()), kTri + " 1f:0,1,2");
}

TEST_F(ReaderTest, ReadPlgMissingFile) {
  const std::string name = path("missing.plg");
  start_capture();
  EXPECT_EQ(read_plg(name.c_str()), nullptr);
  // The number is the errno of the failed open; 2 is ENOENT, no such file.
  EXPECT_EQ(end_capture(), "Error 2 opening file " + name + "\n");
}

// A folder opens for reading on this platform; its read error ends the input.
TEST_F(ReaderTest, ReadPlgFolder) {
  start_capture();
  EXPECT_EQ(read_plg(dir_.path().c_str()), nullptr);
  const std::string messages = end_capture();
  // Recognises the message of a failed open, which means that the case of a read error does not
  // arise here.
  if (messages.rfind("Error ", 0) == 0 && messages.find(" opening file ") != std::string::npos) {
    GTEST_SKIP() << "this platform refuses to open a folder: " << messages;
  }
  EXPECT_EQ(messages, kEof + "before found first line!\n");
}
}  // namespace

namespace {

// A file of N points and M triangles, each line made by POINT and POLY from
// its 0-based number, with the header claiming CLAIMED_N points.
std::string big_file(int n, int m, int claimed_n, int claimed_m,
                     const std::function<std::string(int)>& point,
                     const std::function<std::string(int)>& poly) {
  // The header takes the claimed counts and the loops the real ones, so a file can promise more
  // lines than it has, or announce a negative polygon count and still carry polygon lines.
  std::string text = "big " + std::to_string(claimed_n) + " " + std::to_string(claimed_m) + "\n";
  for (int i = 0; i < n; ++i) {
    text += point(i);
  }
  for (int j = 0; j < m; ++j) {
    text += poly(j);
  }
  return text;
}

std::string good_point(int i) {
  return std::to_string(i % 1000) + ".5 " + std::to_string(i) + " -" + std::to_string(i % 7) + "\n";
}

std::string good_poly(int j) {
  return "0x" + std::to_string(j % 10) + " 3 " + std::to_string(j) + " " + std::to_string(j + 1) +
         " " + std::to_string(j + 2) + "\n";
}

}  // namespace

// Inputs long enough to be parsed beside the making of the records stop at
// their first fault, wherever it lies (also at the edges of the stretches the
// lines are parsed in), with the messages of reading line by line.
TEST_F(ReaderTest, LargeInputsStopAtTheirFirstFault) {
  // The highest index of a good polygon is 20001, well below the 36000 points, so a large file has
  // no faults but the one its case puts in.
  constexpr int kN = 36000;
  constexpr int kM = 20000;
  const auto point_fault_at = [](int at, std::string line) {
    // Captures the place and the text by value, since the returned function is called after the
    // arguments of the outer one are gone.
    return [at, line](int i) { return i == at ? line : good_point(i); };
  };
  const auto poly_fault_at = [](int at, std::string line) {
    return [at, line](int j) { return j == at ? line : good_poly(j); };
  };
  const std::function<std::string(int)> points = good_point;
  const std::function<std::string(int)> polys = good_poly;
  struct big_case {
    std::string name;
    std::string input;
    std::string messages;  // empty: read whole
  };
  // Faults are placed by 0-based line number while messages count from 1: the line at 16384 is
  // reported as point 16385. It and its neighbour at 16383 lie on the two sides of an edge between
  // stretches. Index 36000 is the smallest that is out of range with 36000 points. With the count
  // -4 the spoilt polygon line must go unread, so that case expects no message.
  const std::vector<big_case> cases = {
      {"whole", big_file(kN, kM, kN, kM, points, polys), ""},
      {"bad point line", big_file(kN, kM, kN, kM, point_fault_at(30000, "1 2 x\n"), polys),
       "Error: bad point line. point 30001\n"},
      {"bad point line first of a stretch",
       big_file(kN, kM, kN, kM, point_fault_at(16384, "x\n"), polys),
       "Error: bad point line. point 16385\n"},
      {"bad point line last of a stretch",
       big_file(kN, kM, kN, kM, point_fault_at(16383, "1 2\n"), polys),
       "Error: bad point line. point 16384\n"},
      {"points end early", big_file(29999, 0, kN, kM, points, polys),
       kEof + "reading point 30000 of " + std::to_string(kN) + "\n"},
      {"a header claiming far more points", big_file(kN, 0, 2000000000, 5, points, polys),
       kEof + "reading point 36001 of 2000000000\n"},
      {"polygons end early", big_file(kN, 10000, kN, kM, points, polys),
       kEof + "reading poly 10001 of " + std::to_string(kM) + "\n"},
      {"polygon without count", big_file(kN, kM, kN, kM, points, poly_fault_at(15000, "0x1\n")),
       kNoCount + "reading poly 15001 of " + std::to_string(kM) + "\n"},
      {"polygon with a bad count", big_file(kN, kM, kN, kM, points, poly_fault_at(7, "0x1 y\n")),
       kBadCount + "reading poly 8 of " + std::to_string(kM) + "\n"},
      {"vertex missing", big_file(kN, kM, kN, kM, points, poly_fault_at(18000, "0x2 3 4 5\n")),
       kNoVertex + "reading vtx 3 of 3 ((null))\nreading poly 18001 of " + std::to_string(kM) +
           "\n"},
      {"vertex beyond the points",
       big_file(kN, kM, kN, kM, points, poly_fault_at(19999, "0x2 3 4 36000 1\n")),
       kBadVertex + "reading vtx 2 of 3 (36000)\nreading poly 20000 of " + std::to_string(kM) +
           "\n"},
      {"negative polygon count reads the points only",
       big_file(kN, 3, kN, -4, points, poly_fault_at(0, "x\n")), ""},
  };
  for (const big_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string from_stream;
    std::string from_file;
    // The stream read gives the expected summary, since one for this many lines is not written out
    // in the table; its messages are still held against the fixed text of the case.
    const std::string expected = read_text(c.input, from_stream);
    EXPECT_EQ(read_file(c.input, from_file), expected);
    EXPECT_EQ(from_stream, c.messages);
    EXPECT_EQ(from_file, c.messages);
    EXPECT_EQ(read_flat(c.input, from_file), expected);
    EXPECT_EQ(from_file, c.messages);
    // Ties the two outcomes together: a read fails exactly when the case lists a message, so a
    // silent failure and a success with a complaint are both caught.
    EXPECT_EQ(expected == "null", !c.messages.empty());
  }
}

namespace {

// A large file (more lines than are read line by line on one thread) whose
// point and polygon lines carry comments, blank lines and runs of blanks, with
// DAMAGE applied to its text.
std::string damaged_file(std::mt19937& random, int n, int m) {
  std::string text = "damaged " + std::to_string(n) + " " + std::to_string(m) + "\n";
  for (int i = 0; i < n; ++i) {
    text += good_point(i);
    // About one line in 500 is followed by a blank or comment line, so the number of a point is no
    // longer its line number and a part of the file cannot work it out by counting line feeds.
    if (random() % 500 == 0) {
      text += random() % 2 == 0 ? "   \t\n" : "# a comment line\n";
    }
  }
  for (int j = 0; j < m; ++j) {
    // The modulus keeps j + 2 below n, so the undamaged file has valid indices for any m; n must
    // be at least 3.
    text += good_poly(j % (n - 2));
  }
  return text;
}

// Spoils TEXT at a few random places behind its header: a byte replaced by
// one that may end, cut, comment or break a line or a number, a long run of one
// such byte put in, or the text cut short.
void spoil(std::mt19937& random, std::string& text) {
  // Built from a list of characters because a string literal would end at the NUL among them.
  static const std::string kBytes = {'x', '\n', '#', '\0', ' ', '-', '9', '.', '*', '\t'};
  // Damage starts behind the first line feed, so the header and its counts stay whole and the
  // faults fall in the point and polygon lines.
  const std::size_t header = text.find('\n') + 1;
  // Between none and three bytes are replaced, and a replacement may equal the byte it covers, so
  // some rounds stay readable and compare whole objects instead of messages.
  const unsigned faults = random() % 4;
  for (unsigned f = 0; f < faults; ++f) {
    const std::size_t at = header + random() % (text.size() - header);
    text[at] = kBytes[random() % kBytes.size()];
  }
  if (random() % 4 == 0) {
    // A run longer than the windows, inside a line or a comment or as a line.
    const std::size_t at = header + random() % (text.size() - header);
    // Between 100000 and 299999 copies of one byte out of the four: blanks, comment marks, digits
    // or line feeds.
    text.insert(at, std::string(100000 + random() % 200000, " #9\n"[random() % 4]));
  }
  if (random() % 4 == 0) {
    // The new length is at least that of the header and at least one byte short of the old one, so
    // the cut may fall within a line or leave the header alone.
    text.resize(header + random() % (text.size() - header));
  }
}

}  // namespace

// The file read in windows cut into chunks parsed side by side gives the
// object and the messages of reading line by line, whatever the damage, the
// number of parts and the size of the windows (small windows put many line
// and chunk edges near the faults).
TEST_F(ReaderTest, ReadingInPartsMatchesReadingLineByLine) {
  // The seed is fixed and the generator's sequence is laid down by the standard, so a failing
  // round comes back in the next run. One more or one fewer draw in damaged_file or spoil changes
  // the text of all later rounds.
  std::mt19937 random(13);
  // Each pair is a number of parts and a window size. The single part tries the window edges
  // without a division of the work, 1000 puts them at uneven places, and the last window of
  // 4194304 bytes is larger than any text made here.
  const std::vector<read_parts> ways = {
      {1, 4096}, {2, 0}, {2, 4096}, {3, 1000}, {3, 65536}, {16, 8192}, {16, std::size_t{1} << 22}};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string text = damaged_file(random, 30000, 12000);
    // Round 0 stays undamaged and must succeed, which shows that the generated text is valid and
    // that later failures come from the damage.
    if (round > 0) {
      spoil(random, text);
    }
    std::string expected_messages;
    // The stream read is the reference for the round: each way has to give its summary and its
    // messages, for records and for flat tables alike.
    const std::string expected = read_text(text, expected_messages);
    if (round == 0) {
      ASSERT_NE(expected, "null") << expected_messages;
    }
    for (const read_parts& way : ways) {
      SCOPED_TRACE(std::to_string(way.parts) + " parts, windows of " + std::to_string(way.window));
      std::string messages;
      EXPECT_EQ(read_file(text, messages, &way), expected);
      EXPECT_EQ(messages, expected_messages);
      EXPECT_EQ(read_flat(text, messages, &way), expected);
      EXPECT_EQ(messages, expected_messages);
    }
  }
}
