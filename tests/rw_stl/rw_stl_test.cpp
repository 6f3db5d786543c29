/*
 * Checks the STL reader and writer against hand-built files, plain reference versions of both
 * directions, round trips and, where it is installed, meshio. Binary input is assembled from facet
 * values and ASCII input comes from tables or a random generator; both go through the fixture's
 * read, which captures the result, the mesh and the printed messages together. Writer output is
 * collected in memory by written and then compared byte for byte, read back, or handed to the
 * other program. Coordinates are mostly compared as float bit patterns, so that -0 and 0 count as
 * different. The random generators have fixed seeds, so a failing round comes up again on the next
 * run.
 */
#include "rw_stl/rw_stl.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "meshmend/msg.h"
#include "rw_stl/reference_ascii.h"
#include "support/files.h"

using namespace std::string_literals;

namespace {

// Only a label for the messages: read_stl gets the bytes themselves, and error_at spells the same
// name in the expected text.
const char* const kFile = "t.stl";

// Binary files built byte by byte.
struct facet {
  // Written out, a facet takes 12 bytes of normal, 36 of corners and 2 of attribute: the 50-byte
  // record that the offsets in the tests below count with.
  std::array<float, 3> normal{};
  std::array<float, 9> corners{};
  uint16_t attribute = 0;
};

void put_u32(std::string& out, uint32_t v) {
  // Shifting instead of copying memory gives the low byte first on any host: 0x01020304 becomes 04
  // 03 02 01.
  for (int k = 0; k < 4; ++k) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(v >> (8 * k))));
  }
}

// Passes on the bit pattern, so that -0, subnormals, infinities and NaNs reach the file unchanged.
void put_f32(std::string& out, float v) { put_u32(out, std::bit_cast<uint32_t>(v)); }

// HEADER (padded with NULs to 80 bytes, or cut), COUNT (the facets' number
// unless given), then the facets.
std::string binary_stl(std::string header, const std::vector<facet>& facets, int64_t count = -1) {
  header.resize(80, '\0');
  // The count is 64 bits wide so that 4294967295 can be asked for and still differ from the -1
  // that means the true number. A false count lets a test make the header disagree with the file's
  // size.
  put_u32(header, static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(facets.size()) : count));
  for (const facet& f : facets) {
    for (float v : f.normal) {
      put_f32(header, v);
    }
    for (float v : f.corners) {
      put_f32(header, v);
    }
    // Low byte first, as in put_u32: 0x100 is stored as 00 01, so that only the second byte is
    // nonzero.
    header.push_back(static_cast<char>(f.attribute & 0xff));
    header.push_back(static_cast<char>(f.attribute >> 8));
  }
  return header;
}

// Its nonzero normal makes a reader report dropped normals; kOther has a zero normal and so
// reports nothing, while its corners carry a subnormal and a -0.
const facet kTri = {{0, 0, 1}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, 0};
const facet kOther = {{0, 0, 0}, {-1.5F, 2.25F, 1e-40F, -0.0F, 3, 4, 5, 6, 7}, 0};

// What a read gave: success, the messages printed, the mesh.
struct read_result {
  bool ok = false;
  std::string messages;
  mesh_data mesh;
};

// The coordinates as the floats they must have been; fails when one is not.
std::vector<uint32_t> float_bits(const std::vector<double>& xyz) {
  std::vector<uint32_t> bits;
  for (double v : xyz) {
    const auto f = static_cast<float>(v);
    // The comparison is on bits, since == would let -0 pass for 0. It fails for a double that
    // changes on the way through a float.
    EXPECT_EQ(std::bit_cast<uint64_t>(static_cast<double>(f)), std::bit_cast<uint64_t>(v));
    bits.push_back(std::bit_cast<uint32_t>(f));
  }
  return bits;
}

// The expected side of the comparison: these values are floats already, so there is nothing to
// check.
std::vector<uint32_t> float_bits(const std::vector<float>& xyz) {
  std::vector<uint32_t> bits;
  for (float v : xyz) {
    bits.push_back(std::bit_cast<uint32_t>(v));
  }
  return bits;
}

std::vector<float> corners_of(const std::vector<facet>& facets) {
  std::vector<float> xyz;
  for (const facet& f : facets) {
    xyz.insert(xyz.end(), f.corners.begin(), f.corners.end());
  }
  return xyz;
}

// The soup a reader gives: facet f is the triangle 3f, 3f + 1, 3f + 2.
void expect_soup(const mesh_data& m) {
  // The three size checks are fatal because the loops below index by them. For two facets they ask
  // for 18 coordinates, 6 corners and a start of {0, 3, 6}. A fatal failure leaves this helper
  // only; the calling test goes on.
  ASSERT_EQ(m.xyz.size() % 9, 0U);
  const std::size_t facets = m.xyz.size() / 9;
  ASSERT_EQ(m.start.size(), facets + 1);
  ASSERT_EQ(m.corners.size(), 3 * facets);
  for (std::size_t k = 0; k < m.corners.size(); ++k) {
    EXPECT_EQ(m.corners[k], static_cast<int32_t>(k));
  }
  // Runs up to and including facets, because start has one entry more than there are facets: the
  // end of the last one.
  for (std::size_t f = 0; f <= facets; ++f) {
    EXPECT_EQ(m.start[f], static_cast<int32_t>(3 * f));
  }
  EXPECT_EQ(m.precision, coord_type::f32);
}

// The bytes written for MESH (scaled by SCALE).
std::string written(const mesh_data& mesh, double scale = 1.0, write_stats* stats = nullptr) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&buf, &size);
  EXPECT_NE(fp, nullptr);
  write_stats ignored;
  // A caller that wants the rounding count passes its own stats; otherwise they go to a local that
  // is thrown away.
  EXPECT_TRUE(write_stl(fp, mesh, scale, stats != nullptr ? *stats : ignored));
  // Closing is what brings buf and size up to date, so it has to come before the copy. The buffer
  // was allocated by open_memstream and must be freed.
  std::fclose(fp);
  std::string bytes(buf, size);
  std::free(buf);
  return bytes;
}

mesh_data make_mesh(std::string name, std::vector<double> xyz,
                    const std::vector<std::vector<int32_t>>& polys,
                    coord_type precision = coord_type::f32) {
  mesh_data m;
  m.name = std::move(name);
  m.precision = precision;
  m.xyz = std::move(xyz);
  // A fresh mesh_data already holds the leading 0 in start, so just the end of each polygon is
  // added: {{0, 1, 2, 3}, {0, 1}} gives {0, 4, 6}. An empty polygon repeats the previous end. The
  // coordinates are not rounded here, whatever the precision says.
  for (const auto& p : polys) {
    m.corners.insert(m.corners.end(), p.begin(), p.end());
    m.start.push_back(static_cast<int32_t>(m.corners.size()));
  }
  return m;
}

// Runs the reader with the message channel on a file in a fresh folder. The
// bytes are copied to a block of their exact size, so any read past the end
// shows under AddressSanitizer.
class StlTest : public testing::Test {
 protected:
  void TearDown() override { msg_open(nullptr); }

  read_result read(std::string_view bytes) {
    read_result r;
    const std::unique_ptr<char[]> block(new char[bytes.size() + 1]);
    std::memcpy(block.get(), bytes.data(), bytes.size());
    // Open before the read, closed before the log is fetched: the reader's messages go to this
    // file, and the tests compare its whole content. The same path serves each call, so a call's
    // log must hold the messages of that call alone.
    EXPECT_EQ(msg_open(log_.c_str()), 1);
    r.ok = read_stl(std::string_view(block.get(), bytes.size()), kFile, r.mesh);
    msg_close();
    r.messages = read_file(log_);
    return r;
  }

  // Has to stay declared before log_, whose initializer calls it; members are initialized in the
  // order of their declaration.
  temp_dir dir_;
  std::string log_ = dir_.file("messages.txt");
};

// An input with what it must read as. The list in dropped names the kinds of data the file had and
// the mesh does not keep.
struct good_case {
  std::string name;
  std::string input;
  bool ascii;
  std::string mesh_name;
  std::vector<float> xyz;
  std::vector<std::string> dropped;
};

// Seven lines long, which the line numbers expected in bad_cases count on. Its normal is not zero,
// so files that hold it report dropped normals.
const std::string kAsciiTri =
    "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
    " endloop\nendfacet\n";
const std::vector<float> kTriXyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};

std::vector<good_case> good_cases() {
  // Filled up with spaces to exactly 80 characters, so that binary_stl adds no NUL and the name
  // ends where the header does.
  std::string header_spaces = "  spaced name";
  header_spaces.resize(80, ' ');
  // A header that begins with solid is still binary when the size is 84 + 50 * count, as with 184
  // bytes for two facets. In the ASCII numbers 1e-50 underflows to 0 and -1e-50 to -0, and neither
  // is an error. Normals made of -0 count as zero, while one that overflows, is infinite or is NaN
  // counts as a normal. Literals with a NUL inside need the s suffix, or they would end at it.
  return {
      {"ascii triangle",
       "solid cube\n" + kAsciiTri + "endsolid cube\n",
       true,
       "cube",
       kTriXyz,
       {"normals"}},
      {"ascii in capitals and mixed case on one line, tabs and CRLF",
       "SOLID \t Part 7 \r\nFACET NORMAL 0 -0 0\tOUTER LOOP VERTEX 1 2 3 Vertex 4 5 6\r\n"
       "vertex 7 8 9 ENDLOOP EndFacet ENDSOLID",
       true,
       "Part 7",
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {}},
      {"ascii empty solid after byte order mark and white space",
       "\xEF\xBB\xBF \n\t solid\nendsolid\n",
       true,
       "",
       {},
       {}},
      {"ascii numbers: sign, point, exponent, subnormal, underflow",
       "solid n\nfacet normal 0 0 0 outer loop\nvertex +1.5 -2e-3 .25\nvertex 5. 1e-40 1e-50\n"
       "vertex -1e-50 3.4028235e38 -0\nendloop endfacet endsolid",
       true,
       "n",
       {1.5F, -2e-3F, 0.25F, 5.0F, 1e-40F, 0.0F, -0.0F, FLT_MAX, -0.0F},
       {}},
      {"ascii infinite and NaN normals are normals",
       "solid\nfacet normal nan -inf 0 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 "
       "endloop endfacet endsolid",
       true,
       "",
       kTriXyz,
       {"normals"}},
      {"ascii overflowing normal is a normal",
       "solid\nfacet normal 1e39 0 0 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 "
       "endloop endfacet endsolid",
       true,
       "",
       kTriXyz,
       {"normals"}},
      {"ascii second solid and anything after endsolid ignored",
       "solid a\n" + kAsciiTri + "endsolid a\nsolid b\n" + kAsciiTri + "endsolid b\n\0\xff junk"s,
       true,
       "a",
       kTriXyz,
       {"normals"}},
      {"ascii name cut at a NUL (past the binary header's place)",
       "solid " + std::string(80, 'n') + "\0cd\nendsolid"s,
       true,
       std::string(80, 'n'),
       {},
       {}},
      {"binary named, zero normals and attributes",
       binary_stl("part one", {kOther}),
       false,
       "part one",
       corners_of({kOther}),
       {}},
      {"binary with a solid header is told by its size",
       binary_stl("solid looks like text", {kTri, kOther}),
       false,
       "solid looks like text",
       corners_of({kTri, kOther}),
       {"normals"}},
      {"binary header without NUL is trimmed",
       binary_stl(header_spaces, {kOther}),
       false,
       "spaced name",
       corners_of({kOther}),
       {}},
      {"binary attribute bytes",
       binary_stl("", {kOther, {{0, 0, 0}, {}, 0x100}, {{-0.0F, 0, -0.0F}, {}, 0}}),
       false,
       "",
       corners_of({kOther, {}, {}}),
       {"attribute bytes"}},
      {"binary empty", binary_stl("", {}), false, "", {}, {}},
      {"binary header of spaces and solid is still binary by its size",
       binary_stl("  solid x\nfacet", {kOther}),
       false,
       "solid x\nfacet",
       corners_of({kOther}),
       {}},
  };
}

TEST_F(StlTest, ReadsEachVariant) {
  for (const good_case& c : good_cases()) {
    SCOPED_TRACE(c.name);
    const read_result r = read(c.input);
    EXPECT_TRUE(r.ok);
    // A good file prints nothing, not even about dropped data; that is left to the mesh's dropped
    // list.
    EXPECT_EQ(r.messages, "");
    expect_soup(r.mesh);
    EXPECT_EQ(r.mesh.ascii, c.ascii);
    EXPECT_EQ(r.mesh.name, c.mesh_name);
    EXPECT_EQ(float_bits(r.mesh.xyz), float_bits(c.xyz));
    EXPECT_EQ(r.mesh.dropped, c.dropped);
  }
}

// The message is the complete expected log, the prefix and the newline included, so a second
// message would fail the comparison too.
struct bad_case {
  std::string name;
  std::string input;
  std::string message;
};

// A triangle whose vertex lines are LINES (an ASCII body).
std::string loop_of(const std::string& lines) {
  return "solid x\nfacet normal 0 0 1\nouter loop\n" + lines + "endloop\nendfacet\nendsolid\n";
}

// WHERE is "line" for ASCII errors and "byte" for binary ones. Lines count from 1 and bytes from
// 0.
std::string error_at(const char* where, int64_t n, const char* what) {
  return "Error: t.stl "s + where + " " + std::to_string(n) + ": " + what + "\n";
}

std::vector<bad_case> bad_cases() {
  std::string truncated_binary = binary_stl("solid x", {kTri, kTri});
  // Two facets make 84 + 100 = 184 bytes, and one less gives the 183 in the expected message.
  truncated_binary.resize(truncated_binary.size() - 1);
  const float inf = std::numeric_limits<float>::infinity();
  facet bad = kTri;
  // Index 4 is the y of the second corner, 16 bytes into the corners. As the second facet of its
  // file it stands at byte 84 + 50 + 12 + 16 = 162.
  bad.corners[4] = -inf;
  facet nan = kTri;
  // The very last coordinate of a facet, 32 bytes into the corners, so a check that stops early
  // would miss it.
  nan.corners[8] = std::numeric_limits<float>::quiet_NaN();
  const std::string v3 = "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n";
  // An end of file is reported on the last line that has text or white space: a final newline
  // starts no new line, but two spaces after it do. Size and count errors name byte 80, where the
  // count is stored. A NUL among the first 80 bytes makes the file binary. To test one inside a
  // number, the name is made 80 characters longer, which moves the NUL from byte 46 to 125.
  return {
      {"ascii ends after solid", "solid x\n", error_at("line", 1, "missing endsolid")},
      {"ascii ends after a facet", "solid x\r\n" + kAsciiTri,
       error_at("line", 8, "missing endsolid")},
      {"ascii ends in white space on a line of its own", "solid x\n" + kAsciiTri + "  ",
       error_at("line", 9, "missing endsolid")},
      {"ascii other word for a facet", "solid x\n\n\nfacets normal",
       error_at("line", 4, "expected facet or endsolid")},
      {"ascii facet without normal", "solid x\nfacet 0 0 1",
       error_at("line", 2, "expected normal")},
      {"ascii missing outer", "solid x\nfacet normal 0 0 1\nloop",
       error_at("line", 3, "expected outer loop")},
      {"ascii missing loop", "solid x\nfacet normal 0 0 1\nouter\nvertex",
       error_at("line", 4, "expected outer loop")},
      {"ascii normal of two numbers", "solid x\nfacet normal 0 0\nouter loop",
       error_at("line", 3, "bad normal")},
      {"ascii ends in a normal", "solid x\nfacet normal 0 0\n",
       error_at("line", 2, "unexpected end of file")},
      {"ascii ends in a keyword pair", "solid x\nfacet normal 0 0 0 outer",
       error_at("line", 2, "unexpected end of file")},
      {"ascii loop of no vertex", loop_of(""), error_at("line", 4, "loop with 0 vertices, not 3")},
      {"ascii loop of one vertex", loop_of("vertex 0 0 0\n"),
       error_at("line", 5, "loop with 1 vertex, not 3")},
      {"ascii loop of two vertices", loop_of("vertex 0 0 0\nvertex 1 0 0\n"),
       error_at("line", 6, "loop with 2 vertices, not 3")},
      {"ascii loop of four vertices", loop_of(v3 + "vertex 1 1 0\n"),
       error_at("line", 7, "loop with more than 3 vertices")},
      {"ascii vertex of four numbers", loop_of("vertex 0 0 0 0\n"),
       error_at("line", 4, "expected vertex")},
      {"ascii missing endloop", "solid x\nfacet normal 0 0 1\nouter loop\n" + v3 + "endfacet\n",
       error_at("line", 7, "missing endloop")},
      {"ascii ends before endloop", "solid x\nfacet normal 0 0 1\nouter loop\n" + v3,
       error_at("line", 6, "missing endloop")},
      {"ascii missing endfacet",
       "solid x\nfacet normal 0 0 1\nouter loop\n" + v3 + "endloop\nendsolid\n",
       error_at("line", 8, "missing endfacet")},
      {"ascii ends before endfacet", "solid x\nfacet normal 0 0 1\nouter loop\n" + v3 + "endloop",
       error_at("line", 7, "missing endfacet")},
      {"ascii ends in a vertex", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 1 2",
       error_at("line", 4, "unexpected end of file")},
      {"ascii comma between numbers", loop_of("vertex 1,2 3\n"),
       error_at("line", 4, "bad vertex coordinate")},
      {"ascii hexadecimal number", loop_of("vertex 0x1f 0 0\n"),
       error_at("line", 4, "bad vertex coordinate")},
      {"ascii infinite coordinate", loop_of("vertex 0 inf 0\n"),
       error_at("line", 4, "bad vertex coordinate")},
      {"ascii NaN coordinate", loop_of("vertex 0 0 -nan\n"),
       error_at("line", 4, "bad vertex coordinate")},
      {"ascii two signs", loop_of("vertex +-1 0 0\n"),
       error_at("line", 4, "bad vertex coordinate")},
      {"ascii lone sign", loop_of("vertex + 0 0\n"), error_at("line", 4, "bad vertex coordinate")},
      {"ascii lone point", loop_of("vertex . 0 0\n"), error_at("line", 4, "bad vertex coordinate")},
      {"ascii exponent without digits", loop_of("vertex 1e 0 0\n"),
       error_at("line", 4, "bad vertex coordinate")},
      {"ascii NUL inside a number (past the binary header's place)",
       "solid " + std::string(80, 'x') + loop_of("vertex 1\0 0 0\n"s).substr(7),
       error_at("line", 4, "bad vertex coordinate")},
      {"ascii NUL in the binary header's place makes it binary", loop_of("vertex 1\0 0 0\n"s),
       error_at("byte", 78, "file size 78 too small for the 84-byte header")},
      {"ascii coordinate beyond a float", loop_of(v3.substr(0, 26) + "vertex 0 -1e39 0\n"),
       error_at("line", 6, "vertex coordinate out of range")},
      {"ascii coordinate rounding up to infinity", loop_of("vertex 3.4028236e38 0 0\n"),
       error_at("line", 4, "vertex coordinate out of range")},
      {"binary empty file", "",
       error_at("byte", 0, "file size 0 too small for the 84-byte header")},
      {"binary shorter than its header", "no solid here",
       error_at("byte", 13, "file size 13 too small for the 84-byte header")},
      {"solid alone is too short as binary too", "solid", error_at("line", 1, "missing endsolid")},
      {"binary one byte short", truncated_binary,
       error_at("byte", 80, "file size 183 does not match 2 facets")},
      {"binary one byte long", binary_stl("", {kTri}) + "x",
       error_at("byte", 80, "file size 135 does not match 1 facet")},
      {"binary claims 4294967295 facets", binary_stl("", {kTri}, 0xffffffff),
       error_at("byte", 80, "file size 134 does not match 4294967295 facets")},
      {"word beginning with solid is no ascii", "solidity\n",
       error_at("byte", 9, "file size 9 too small for the 84-byte header")},
      {"binary infinite coordinate", binary_stl("", {kTri, bad}),
       error_at("byte", 84 + 50 + 12 + 16, "non-finite coordinate")},
      {"binary NaN coordinate", binary_stl("", {nan}),
       error_at("byte", 84 + 12 + 32, "non-finite coordinate")},
  };
}

TEST_F(StlTest, RefusesEachDamage) {
  for (const bad_case& c : bad_cases()) {
    SCOPED_TRACE(c.name);
    const read_result r = read(c.input);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, c.message);
  }
}

// A count that passes the size rule but makes more than 2^31 - 1 points: the
// file is a mapping of untouched pages, nothing is read beyond the header.
TEST_F(StlTest, RefusesTooManyFacetsBeforeReadingThem) {
  // The smallest count that is too large: 715827883 * 3 = 2147483649 points, where one facet less
  // gives 2147483646 and still fits an int32_t.
  const uint32_t count = INT32_MAX / 3 + 1;
  // About 35.8 billion bytes. The product has to be made in size_t, because it does not fit 32
  // bits.
  const std::size_t size = 84 + std::size_t{50} * count;
  // The pages are anonymous and without reserved swap, so memory is taken up only for those that
  // are touched. A machine that refuses the mapping skips the test.
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) {
    GTEST_SKIP() << "no room for a mapping of " << size << " bytes";
  }
  auto* bytes = static_cast<char*>(map);
  std::string header = binary_stl("big", {}, count);
  std::memcpy(bytes, header.data(), header.size());
  mesh_data m;
  // The channel is opened by hand because the fixture's read would copy the whole mapping to a
  // block of its own.
  ASSERT_EQ(msg_open(log_.c_str()), 1);
  EXPECT_FALSE(read_stl(std::string_view(bytes, size), kFile, m));
  msg_close();
  munmap(map, size);
  EXPECT_EQ(read_file(log_), error_at("byte", 80, "facet count 715827883 too large"));
  // The refusal has to come before space for the coordinates is reserved, not just before they are
  // filled in.
  EXPECT_LT(m.xyz.capacity(), 1000U);
}

// Every proper prefix of a good file is refused with one message, and read
// from a block of its own size (no read beyond the end); only the ASCII ones
// that hold the whole word endsolid are read.
// A binary file of many facets, read in parts on several threads: every
// coordinate in its place, normals and attribute bytes found in whichever part
// holds them, and of two non-finite coordinates the first one named.
TEST_F(StlTest, ReadsManyFacetsInParts) {
  std::vector<facet> facets(200001);
  for (std::size_t f = 0; f < facets.size(); ++f) {
    for (std::size_t k = 0; k < 9; ++k) {
      // The first corner's x is half the facet's number, so a facet stored in another's place
      // shows. All of the values are exact as floats.
      facets[f].corners[k] = static_cast<float>(f) * 0.5F + static_cast<float>(k);
    }
  }
  const read_result plain = read(binary_stl("many", facets));
  ASSERT_TRUE(plain.ok) << plain.messages;
  expect_soup(plain.mesh);
  EXPECT_EQ(float_bits(plain.mesh.xyz), float_bits(corners_of(facets)));
  EXPECT_TRUE(plain.mesh.dropped.empty());

  facets[199999].normal = {0, 0, 1};
  facets[150000].attribute = 7;
  const read_result marked = read(binary_stl("many", facets));
  ASSERT_TRUE(marked.ok) << marked.messages;
  // The order in the list is fixed: normals come first although the facet with the attribute lies
  // earlier in the file.
  EXPECT_EQ(marked.mesh.dropped, (std::vector<std::string>{"normals", "attribute bytes"}));

  // The infinity is set first but lies later in the file. The error must name the NaN of facet
  // 120000, whichever part finishes first.
  facets[180000].corners[4] = std::numeric_limits<float>::infinity();
  facets[120000].corners[2] = std::numeric_limits<float>::quiet_NaN();
  const read_result bad = read(binary_stl("many", facets));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.messages, "Error: t.stl byte " + std::to_string(84 + 50 * 120000 + 12 + 8) +
                              ": non-finite coordinate\n");
}

TEST_F(StlTest, RefusesEveryTruncation) {
  const std::string ascii = "solid x\n" + kAsciiTri + kAsciiTri + "endsolid x\n";
  const std::string binary = binary_stl("solid y", {kTri, kOther});
  // The offset just behind the first endsolid. From this length on an ASCII prefix is complete,
  // because neither the name nor the newline after the word is needed.
  const std::size_t endsolid = ascii.find("endsolid") + 8;
  for (const std::string* file : {&ascii, &binary}) {
    for (std::size_t n = 0; n < file->size(); ++n) {
      SCOPED_TRACE(std::to_string(n) + " bytes of " + file->substr(0, 7));
      const read_result r = read(std::string_view(*file).substr(0, n));
      // The pointer tells which of the two files is being cut. No prefix of the binary one may be
      // read, as its size then disagrees with its count or is below 84 bytes.
      EXPECT_EQ(r.ok, file == &ascii && n >= endsolid);
      if (!r.ok) {
        EXPECT_EQ(r.messages.rfind("Error: t.stl ", 0), 0U) << r.messages;
        EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), '\n'), 1);
      }
    }
  }
}

// The writer's bytes for a triangle: header, count, unit normal, corners, zero
// attribute bytes.
TEST(StlWriter, WritesExactBytes) {
  const mesh_data m = make_mesh("tri", {0, 0, 0, 2, 0, 0, 0, 2, 0}, {{0, 1, 2}});
  // Three letters and 77 NULs make the 80-byte header. The s suffix on these literals keeps the
  // NULs inside them.
  std::string expected = "tri"s + std::string(77, '\0');
  expected += "\x01\0\0\0"s;                    // one facet
  // The sides of length 2 give a cross product of (0, 0, 4), which is stored at length 1. 1.0F is
  // 0x3f800000, hence 80 3f as the last two bytes.
  expected += "\0\0\0\0\0\0\0\0\0\0\x80\x3f"s;  // normal 0 0 1
  expected += "\0\0\0\0\0\0\0\0\0\0\0\0"s;      // 0 0 0
  expected += "\0\0\0\x40\0\0\0\0\0\0\0\0"s;    // 2 0 0
  expected += "\0\0\0\0\0\0\0\x40\0\0\0\0"s;    // 0 2 0
  expected += "\0\0"s;                          // attribute bytes
  EXPECT_EQ(written(m), expected);
}

// Fans from the first corner, short polygons skipped, zero normals for
// degenerate facets, the scale applied before the normal.
TEST_F(StlTest, WritesFansAndNormals) {
  const mesh_data m =
      make_mesh("fans", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 1e-30, 0, 0, 0, 0, 1e-30},
                {{0, 1, 2, 3}, {0, 1}, {}, {0, 1, 4}, {0, 5, 6}, {3, 2, 1, 0, 3}});
  // In polygon order: the quad gives 2 facets, the pair and the empty polygon none, the two
  // triangles 1 each and the five corners 3.
  EXPECT_EQ(stl_facets(m), 2 + 1 + 1 + 3);
  const read_result r = read(written(m, -2.0));
  ASSERT_TRUE(r.ok) << r.messages;
  // The same fans written out: the five corners 3 2 1 0 3 become 3 2 1, 3 1 0 and 3 0 3, and the
  // last of these repeats a corner.
  const std::vector<int32_t> fan = {0, 1, 2, 0, 2, 3, 0, 1, 4, 0, 5, 6, 3, 2, 1, 3, 1, 0, 3, 0, 3};
  std::vector<float> xyz;
  for (int32_t c : fan) {
    for (std::size_t k = 0; k < 3; ++k) {
      // Computed in double and then narrowed once, as the writer must do it. Zeros times -2 become
      // -0, and the bit comparison below expects just that.
      xyz.push_back(static_cast<float>(-2.0 * m.xyz[3 * static_cast<std::size_t>(c) + k]));
    }
  }
  EXPECT_EQ(float_bits(r.mesh.xyz), float_bits(xyz));
  EXPECT_EQ(r.mesh.dropped, std::vector<std::string>{"normals"});

  // The normals as written (the scale by -2 keeps their direction): 0 for the
  // collinear facet and for the repeated corner, and the tiny facet's (its
  // cross product underflows a float) computed in double.
  const std::string bytes = written(m, -2.0);
  auto normal = [&](std::size_t f) {
    std::array<float, 3> n{};
    // Copied out instead of read through a float pointer, since 84 + 50 * f is not a multiple of 4
    // for odd f.
    std::memcpy(n.data(), bytes.data() + 84 + 50 * f, 12);
    return n;
  };
  EXPECT_EQ(normal(0), (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(normal(1), (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(normal(2), (std::array<float, 3>{0, 0, 0}));
  // The scaled edges are (-2e-30, 0, 0) and (0, 0, -2e-30), with a cross product of (0, -4e-60,
  // 0): zero in a float, but in double it still has a length to divide by.
  EXPECT_EQ(normal(3), (std::array<float, 3>{0, -1, 0}));
  EXPECT_EQ(normal(4), (std::array<float, 3>{0, 0, -1}));
  EXPECT_EQ(normal(6), (std::array<float, 3>{0, 0, 0}));
}

// The binary form in its plainest reference: facet by facet, each value
// stored little-endian byte by byte, the normal computed as the contract says.
std::string reference_binary(const mesh_data& m) {
  // Takes the name as it is, apart from the cut at 80 bytes. It therefore stands for the writer
  // only with names that need no other change, such as the one used below.
  std::string bytes = m.name.substr(0, 80);
  bytes.resize(80, '\0');
  auto put32 = [&bytes](uint32_t v) {
    for (int k = 0; k < 4; ++k) {
      bytes += static_cast<char>((v >> (8 * k)) & 0xFFU);
    }
  };
  auto putf = [&put32](float v) { put32(std::bit_cast<uint32_t>(v)); };
  put32(static_cast<uint32_t>(stl_facets(m)));
  // Narrowing comes first: the normals are computed from the floats that are stored in the file,
  // not from the mesh's doubles.
  auto at = [&m](std::size_t c, std::size_t i) {
    return static_cast<float>(m.xyz[3 * static_cast<std::size_t>(m.corners[c]) + i]);
  };
  for (std::size_t p = 0; p + 1 < m.start.size(); ++p) {
    const auto s = static_cast<std::size_t>(m.start[p]);
    // Corner s is the hub of the fan. Four corners from s = 0 give k = 1 and k = 2. Comparing k +
    // 1 with the end, and not k with the end - 1, keeps the unsigned arithmetic right for an empty
    // polygon at the start.
    for (auto k = s + 1; k + 1 < static_cast<std::size_t>(m.start[p + 1]); ++k) {
      double u[3];
      double v[3];
      for (std::size_t i = 0; i < 3; ++i) {
        u[i] = static_cast<double>(at(k, i)) - static_cast<double>(at(s, i));
        v[i] = static_cast<double>(at(k + 1, i)) - static_cast<double>(at(s, i));
      }
      const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                           u[0] * v[1] - u[1] * v[0]};
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (const double c : n) {
        // A facet without area has length 0 and gets a zero normal instead of a division by zero;
        // a length that is not finite is treated alike.
        putf(len > 0.0 && std::isfinite(len) ? static_cast<float>(c / len) : 0.0F);
      }
      for (const std::size_t c : {s, k, k + 1}) {
        for (std::size_t i = 0; i < 3; ++i) {
          putf(at(c, i));
        }
      }
      bytes += std::string(2, '\0');
    }
  }
  return bytes;
}

// A mesh of many blocks of records (made on several threads) comes out byte
// for byte as the reference writes it: polygons of 0 to 6 corners, degenerate
// and repeated ones among them.
TEST(StlWriter, ManyBlocksAsThePlainReference) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> coord(-100.0, 100.0);
  for (const int32_t polygons : {1, 16384, 70001}) {
    SCOPED_TRACE(polygons);
    mesh_data m;
    m.name = "blocks";
    const int32_t points = 5000;
    for (int32_t k = 0; k < 3 * points; ++k) {
      // Mixes exact zeros among the random values.
      m.xyz.push_back(k % 97 == 0 ? 0.0 : coord(rng));
    }
    for (int32_t p = 0; p < polygons; ++p) {
      const auto n = static_cast<int32_t>(rng() % 7);
      for (int32_t c = 0; c < n; ++c) {
        // In every fifth polygon the third corner, if there is one, is forced to point 0, because
        // a remainder by 1 is 0. The generator still moves on by one number.
        m.corners.push_back(static_cast<int32_t>(rng() % (c == 2 && p % 5 == 0 ? 1 : points)));
      }
      m.start.push_back(static_cast<int32_t>(m.corners.size()));
    }
    EXPECT_EQ(written(m), reference_binary(m));
  }
}

TEST_F(StlTest, WritesHeaderThatNoReaderTakesForText) {
  struct header_case {
    std::string name;
    std::string header;  // its text before the NUL padding
  };
  // 79 letters and a two-byte character make 81 bytes. A cut at 80 would leave half of that
  // character, so the writer is expected to drop it whole.
  const std::string utf8 = std::string(79, 'a') + "\xC3\xA9";
  // A name that begins with solid, in any case and after white space, gets "binary " in front, so
  // that the file does not start like an ASCII one. "soli" falls short of the word and stays as it
  // is.
  const std::vector<header_case> cases = {
      {"", ""},
      {"plain part", "plain part"},
      {"solid part", "binary solid part"},
      {"  SolidWorks", "binary   SolidWorks"},
      {std::string(90, 'n'), std::string(80, 'n')},
      {utf8, std::string(79, 'a')},
      {"soli", "soli"},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = written(make_mesh(c.name, {}, {}));
    // Without polygons there is just the header and a count of 0.
    ASSERT_EQ(bytes.size(), 84U);
    std::string header = c.header;
    header.resize(80, '\0');
    EXPECT_EQ(bytes.substr(0, 80), header);
    const read_result r = read(bytes);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.mesh.ascii);
    // The name that comes back is the one in the header, with the added word or the cut, and not
    // the one given to the writer.
    EXPECT_EQ(r.mesh.name, c.header);
  }
}

// Double points: the ones that change as floats are counted; values beyond
// the float range are held at the largest float.
TEST(StlWriter, CountsRoundedPoints) {
  const double big = 1e39;
  // Points 1 and 4 are the two that change: 0.1 is not exact as a float, and 1e39 is out of range.
  // Point 4 has two such coordinates but counts once.
  mesh_data m = make_mesh("", {0.5, 1, 2, 0.1, 0, 0, 1, 2, 3, 0, 0, 3, -big, big, 0},
                          {{0, 1, 2}, {2, 3, 4}}, coord_type::f64);
  write_stats stats;
  std::string bytes = written(m, 1.0, &stats);
  EXPECT_EQ(stats.rounded_points, 2);
  float far[2];
  // Skips the header, the first facet, the second one's normal and its first two corners; x and y
  // of point 4 follow.
  std::memcpy(far, bytes.data() + 84 + 50 + 12 + 24, 8);
  EXPECT_EQ(far[0], -FLT_MAX);
  EXPECT_EQ(far[1], FLT_MAX);

  // stats still holds the 2 of the call before, so a writer that added to it instead of starting
  // at 0 would give 4 here.
  bytes = written(m, 0.5, &stats);  // 0.05 stays inexact, 1e39 / 2 still too large
  EXPECT_EQ(stats.rounded_points, 2);
  // With the precision set to f32 nothing is counted, though the coordinates are the same doubles
  // as before.
  m.precision = coord_type::f32;
  written(m, 1.0, &stats);
  EXPECT_EQ(stats.rounded_points, 0);
}

TEST(StlWriter, ReportsFailedWrite) {
  std::FILE* fp = std::fopen("/dev/full", "w");
  ASSERT_NE(fp, nullptr);
  write_stats stats;
  // The single facet makes 134 bytes, few enough to wait in a stdio buffer. The writer has to
  // flush them to see the error and return false.
  EXPECT_FALSE(write_stl(fp, make_mesh("x", {0, 0, 0}, {{0, 0, 0}}), 1.0, stats));
  std::fclose(fp);
}

TEST(StlWriterDeathTest, CornerOutOfRangeIsFatal) {
  // With a single point, 0 is the only valid corner index, so the 1 is just past the end.
  const mesh_data m = make_mesh("x", {0, 0, 0}, {{0, 0, 1}});
  write_stats stats;
  // The call runs in a child process, which is why it may end with exit code 3 without ending the
  // tests. The text is a pattern matched against the child's stderr, hence the escaped
  // parentheses.
  EXPECT_EXIT(write_stl(stdout, m, 1.0, stats), testing::ExitedWithCode(3),
              "Assertion failed: consistent\\(mesh\\), file rw_stl");
}

// A random mesh: points of float (or double) values, polygons of 0 to 7 corners.
mesh_data random_mesh(std::mt19937& rng, coord_type precision) {
  // At least one point, because the corners below are taken modulo their number.
  std::uniform_int_distribution<int> points(1, 40);
  std::uniform_real_distribution<double> coord(-1e3, 1e3);
  mesh_data m;
  m.precision = precision;
  // A name that the writer leaves alone, so the round trip can expect it back unchanged.
  m.name = "random " + std::to_string(rng() % 1000);
  const int n = points(rng);
  for (int k = 0; k < 3 * n; ++k) {
    const double v = coord(rng);
    // An f32 mesh must hold values that are exactly floats, while a double one keeps all its
    // digits and is rounded by the writer.
    m.xyz.push_back(precision == coord_type::f32 ? static_cast<double>(static_cast<float>(v)) : v);
  }
  const auto polys = rng() % 30;
  for (unsigned p = 0; p < polys; ++p) {
    const auto corners = rng() % 8;
    for (unsigned c = 0; c < corners; ++c) {
      m.corners.push_back(static_cast<int32_t>(rng() % static_cast<unsigned>(n)));
    }
    m.start.push_back(static_cast<int32_t>(m.corners.size()));
  }
  return m;
}

// write, read: the fans' corners with the float coordinates; write again: the
// same bytes.
TEST_F(StlTest, RoundTripsRandomMeshes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const coord_type precision = round % 2 == 0 ? coord_type::f32 : coord_type::f64;
    const mesh_data m = random_mesh(rng, precision);
    // Every third round, round 0 among them, is written at scale 1, so the scale is never 0. The
    // others go from 0.001 up to 0.199.
    const double scale = round % 3 == 0 ? 1.0 : 0.001 * round;
    const std::string bytes = written(m, scale);
    const read_result r = read(bytes);
    ASSERT_TRUE(r.ok) << r.messages;
    expect_soup(r.mesh);
    EXPECT_EQ(r.mesh.name, m.name);
    // The soup has one triangle for each facet, so its polygon count must be what stl_facets says
    // of the mesh before it was written.
    EXPECT_EQ(r.mesh.polygons(), stl_facets(m));
    std::vector<float> expected;
    for (int32_t p = 0; p < m.polygons(); ++p) {
      const auto s = static_cast<std::size_t>(m.start[static_cast<std::size_t>(p)]);
      const auto e = static_cast<std::size_t>(m.start[static_cast<std::size_t>(p) + 1]);
      // Fans as in reference_binary; polygons of fewer than three corners add nothing.
      for (std::size_t k = s + 1; k + 1 < e; ++k) {
        for (std::size_t c : {s, k, k + 1}) {
          for (std::size_t i = 0; i < 3; ++i) {
            expected.push_back(
                static_cast<float>(m.xyz[3 * static_cast<std::size_t>(m.corners[c]) + i] * scale));
          }
        }
      }
    }
    EXPECT_EQ(float_bits(r.mesh.xyz), float_bits(expected));
    // The mesh read back knows just the stored floats. The bytes can agree, normals included,
    // because the writer computes the normals from the rounded corners and not from the original
    // doubles.
    EXPECT_EQ(written(r.mesh), bytes);
  }
}

// Random ASCII files, good and damaged, through read_stl and the plain
// reference: the same success, message, name, coordinates and normals.
std::string random_number(std::mt19937& rng) {
  // Valid and invalid spellings mixed. 3.4028235677973366e38 lies just below the midpoint between
  // the largest float and 2^128, so it must give the largest float. Converted through a double it
  // would first round to that midpoint and then up to infinity, so a reader doing this would
  // disagree with strtof.
  static const char* const kOdd[] = {"1e-50",
                                     "-1e-46",
                                     "1e-45",
                                     "1e-40",
                                     "1e39",
                                     "-3.4028235e38",
                                     "3.4028236e38",
                                     "3.4028235677973366e38",
                                     "3.4028235677973362e38",
                                     "+.5",
                                     "-0",
                                     "+0.0",
                                     "5.",
                                     "000000000000000000000000000000000001.5",
                                     "0.100000000000000000000000000001",
                                     "1E+5",
                                     "1e",
                                     ".e1",
                                     "+-1",
                                     "0x10",
                                     "inf",
                                     "nan",
                                     "-",
                                     ".",
                                     "1.2.3",
                                     "7e-400"};
  char text[64];
  switch (rng() % 5) {
    case 0:
      return kOdd[rng() % std::size(kOdd)];
    case 1:
      // The cast to int comes before the subtraction, which would wrap around in unsigned
      // arithmetic. The range is -1000 to 1000.
      std::snprintf(text, sizeof text, "%d", static_cast<int>(rng() % 2001) - 1000);
      return text;
    case 2:
      std::snprintf(text, sizeof text, "%.3f", std::ldexp(static_cast<double>(rng()), -28));
      return text;
    case 3:
      // Spreads the exponents from 2^-150, half the smallest float subnormal, to just under 2^81.
      std::snprintf(text, sizeof text, "%+.9e",
                    std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200) - 150));
      return text;
    default:
      // 17 digits are more than a float can hold, so the conversion has to round.
      std::snprintf(text, sizeof text, "%.17g", std::ldexp(static_cast<double>(rng()), -40));
      return text;
  }
}

std::string random_ascii(std::mt19937& rng) {
  static const char* const kSpace[] = {" ", "  ", "\t", "\n", "\r\n", " \n\n ", "\v\f"};
  static const char* const kJunk[] = {"vertex", "endloop", "endfacet", "facet", "endsolid", "x",
                                      "normal", "OUTER",   "loop",     "1",     "\x01",     "\xff"};
  std::vector<std::string> words;
  const auto facets = rng() % 5;
  // Turns about one letter in four into a capital. The arithmetic is right for small letters only,
  // which is all the keywords consist of.
  auto cased = [&](std::string w) {
    for (char& c : w) {
      if (rng() % 4 == 0) {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    return w;
  };
  for (unsigned f = 0; f < facets; ++f) {
    for (const char* w : {"facet", "normal"}) {
      words.push_back(cased(w));
    }
    for (int k = 0; k < 3; ++k) {
      // The odd spellings can make a normal bad, so some files fail here even without the damage
      // below.
      words.push_back(rng() % 10 == 0 ? "0" : random_number(rng));
    }
    words.push_back(cased("outer"));
    words.push_back(cased("loop"));
    for (int v = 0; v < 3; ++v) {
      words.push_back(cased("vertex"));
      for (int k = 0; k < 3; ++k) {
        words.push_back(rng() % 3 == 0 ? random_number(rng) : std::to_string(rng() % 100));
      }
    }
    words.push_back(cased("endloop"));
    words.push_back(cased("endfacet"));
  }
  // Also makes sure that words is not empty when there are no facets, so that a position can be
  // drawn from it.
  words.push_back(cased("endsolid"));
  // Damage: a word dropped, doubled or replaced, or a vertex dropped or doubled.
  const auto at = rng() % words.size();
  // The first vertex keyword at or after the chosen position, found whatever its capitals; the end
  // when none follows, and the two vertex damages then change nothing.
  const auto vertex =
      std::find_if(words.begin() + static_cast<std::ptrdiff_t>(at), words.end(),
                   [](const std::string& w) { return reference_stl::lower(w) == "vertex"; });
  // Draws of 5 to 7 leave the words whole, so at least three files in eight escape this damage.
  switch (rng() % 8) {
    case 0:
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    case 1:
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), words[at]);
      break;
    case 2:
      words[at] = kJunk[rng() % std::size(kJunk)];
      break;
    case 3:
      if (vertex != words.end()) {
        // The keyword and its three numbers. They are sure to be there, because the list is still
        // whole when this runs.
        words.erase(vertex, vertex + 4);
      }
      break;
    case 4:
      if (vertex != words.end()) {
        // Copied out first, since a vector must not be given a range of its own elements to
        // insert.
        const std::vector<std::string> group(vertex, vertex + 4);
        words.insert(vertex, group.begin(), group.end());
      }
      break;
    default:
      break;
  }
  std::string text = rng() % 8 == 0 ? "\xEF\xBB\xBF" : "";
  // Just the first three separators, which hold no newline, so the name's line ends at the newline
  // added here.
  text += "solid name" + std::to_string(rng() % 10) + kSpace[rng() % 3] + "\n";
  for (const std::string& w : words) {
    text += w;
    text += kSpace[rng() % std::size(kSpace)];
  }
  if (rng() % 4 == 0) {
    // Cuts at any length from 0 to the whole text, so a cut may fall inside a word, a number or
    // the byte order mark.
    text.resize(rng() % (text.size() + 1));
  }
  return text;
}

TEST_F(StlTest, AsciiMatchesPlainReference) {
  std::mt19937 rng(11);
  int read_fine = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_ascii(rng);
    if (text.find("solid") == std::string::npos) {
      continue;  // cut inside the first word: not ASCII
    }
    const reference_stl::result expected = reference_stl::read_ascii(text, kFile);
    SCOPED_TRACE(text);
    const read_result r = read(text);
    ASSERT_EQ(r.ok, expected.ok) << r.messages << expected.message;
    // The reference builds the complete line with its file name, so the texts must agree down to
    // the line number.
    EXPECT_EQ(r.messages, expected.ok ? "" : expected.message);
    if (r.ok) {
      ++read_fine;
      EXPECT_TRUE(r.mesh.ascii);
      EXPECT_EQ(r.mesh.name, expected.name);
      EXPECT_EQ(float_bits(r.mesh.xyz), float_bits(expected.xyz));
      // Attribute bytes do not exist in ASCII, so normals are all that can be listed as dropped.
      EXPECT_EQ(r.mesh.dropped, expected.normals ? std::vector<std::string>{"normals"}
                                                 : std::vector<std::string>{});
    }
  }
  EXPECT_GT(read_fine, 300);  // the good files are not all damaged by chance
}

// An independent reader: meshio (Debian's python3-meshio) reads what we write
// to the same triangles.
TEST_F(StlTest, MeshioReadsWhatWeWrite) {
  if (std::system("/usr/bin/python3 -c 'import meshio' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-meshio is not installed";
  }
  // The quad is split into 0 1 2 and 0 2 3, which gives three triangles in all. The coordinates
  // are exact as floats, so Python prints them without extra digits.
  const mesh_data m = make_mesh("solid-looking name", {0, 0, 0, 1.5, 0, 0, 1.5, 2, 0, 0, 2, -0.25},
                                {{0, 1, 2, 3}, {3, 2, 1}});
  const std::string path = dir_.file("out.stl");
  write_file(path, written(m));
  const std::string script = dir_.file("read.py");
  write_file(script,
             "import sys, meshio\n"
             "m = meshio.read(sys.argv[1])\n"
             "for block in m.cells:\n"
             "    for cell in block.data:\n"
             "        print(block.type, ' '.join(repr(float(v)) for i in cell for v in "
             "m.points[i]))\n");
  // The error output goes into the same pipe, so that a Python traceback appears in the failure
  // message.
  const std::string command = "/usr/bin/python3 " + script + " " + path + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  // Reads until the end of the output before pclose waits for the child, which could otherwise
  // hang on a full pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) {
    out.append(buf, n);
  }
  EXPECT_EQ(pclose(pipe), 0) << out;
  // The script prints coordinates instead of indices, so the result does not depend on how meshio
  // numbers or merges the points.
  EXPECT_EQ(out,
            "triangle 0.0 0.0 0.0 1.5 0.0 0.0 1.5 2.0 0.0\n"
            "triangle 0.0 0.0 0.0 1.5 2.0 0.0 0.0 2.0 -0.25\n"
            "triangle 0.0 2.0 -0.25 1.5 2.0 0.0 1.5 0.0 0.0\n");
}

}  // namespace
