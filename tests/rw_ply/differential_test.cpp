// read_ply (fast walks for the common binary layouts) against read_ply_plain
// (property by property) on random layouts: other elements anywhere, extra
// properties and lists, every type, both byte orders. Both must give the mesh
// the generator meant, and on every cut or damaged copy the same result and the
// same message.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "rw_ply/ply_support.h"

namespace {

// Builds random PLY files along with the mesh each one stands for, then reads them with two
// readers and compares the outcomes. A layout is a list of elements whose properties name their
// type by row number in one table; random_layout draws it, and maker writes header and body from
// it while filling the expected mesh. The tests then cut or change bytes behind the header, where
// both readers must still agree on verdict and message. Random choices in a test come from one
// generator with a fixed seed, so an added or removed draw shifts the files that follow.
struct type_info {
  const char* name;
  std::size_t size;
  bool integer;
  int64_t min;
  int64_t max;
};

// Row numbers serve as type ids, so the constants below must follow any reordering. The rows from
// int8 on are second names for types listed above them.
const type_info kTypes[] = {
    {"char", 1, true, INT8_MIN, INT8_MAX},
    {"uchar", 1, true, 0, UINT8_MAX},
    {"short", 2, true, INT16_MIN, INT16_MAX},
    {"ushort", 2, true, 0, UINT16_MAX},
    {"int", 4, true, INT32_MIN, INT32_MAX},
    {"uint", 4, true, 0, UINT32_MAX},
    {"float", 4, false, 0, 0},
    {"double", 8, false, 0, 0},
    {"int8", 1, true, INT8_MIN, INT8_MAX},
    {"uint16", 2, true, 0, UINT16_MAX},
    {"float32", 4, false, 0, 0},
    {"float64", 8, false, 0, 0},
};
constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr std::size_t kFloat = 6;
constexpr std::size_t kDouble = 7;
constexpr std::size_t kUchar = 1;
constexpr std::size_t kInt = 4;
constexpr std::size_t kUint = 5;

// The order matters: x, y and z are 1, 2 and 3, so the role minus 1 is the slot in a point's
// triple.
enum class role : uint8_t { skip, x, y, z, corners };

struct prop {
  std::string name;
  std::size_t type;
  bool list = false;
  std::size_t count_type = kUchar;
  role use = role::skip;
};

struct element {
  std::string name;
  int32_t count;
  std::vector<prop> props;
};

// A PLY file being made: the header, the body and the mesh it stands for.
class maker {
 public:
  // The encoding is 0 for text, 1 for little-endian and 2 for big-endian, the index into kFormats.
  // The generator is held by reference, so writing values moves the caller's stream on.
  maker(std::mt19937_64& rng, int encoding) : rng_(rng), encoding_(encoding) {}

  // body_ is appended to and not emptied, so one maker makes one file. The expected mesh is reset
  // here; its precision is left for the caller to set afterwards.
  std::string file(const std::vector<element>& elements, mesh_data& expected) {
    static const char* kFormats[] = {"ascii", "binary_little_endian", "binary_big_endian"};
    std::string header = std::string("ply\nformat ") + kFormats[encoding_] + " 1.0\n";
    for (const element& e : elements) {
      header += "element " + e.name + " " + std::to_string(e.count) + "\n";
      for (const prop& p : e.props) {
        header += p.list ? std::string("property list ") + kTypes[p.count_type].name + " " +
                               kTypes[p.type].name + " " + p.name + "\n"
                         : std::string("property ") + kTypes[p.type].name + " " + p.name + "\n";
      }
      // The point count must be known before the first record is written, since faces may stand
      // ahead of the vertices and their indices still have to stay below it.
      if (e.name == "vertex") {
        vertices_ = e.count;
      }
    }
    header += "end_header\n";
    expected = mesh_data{};
    expected.ascii = encoding_ == 0;
    for (const element& e : elements) {
      for (int32_t r = 0; r < e.count; ++r) {
        record(e, expected);
      }
    }
    return header + body_;
  }

 private:
  // Writes one record and adds to the expected mesh what a reader should keep of it. Coordinates
  // are placed by role, so extra properties between x, y and z do not disturb the triple.
  void record(const element& e, mesh_data& expected) {
    double xyz[3] = {0, 0, 0};
    for (const prop& p : e.props) {
      if (!p.list) {
        const double v = value(p.type, p.use != role::skip);
        if (p.use != role::skip) {
          xyz[static_cast<int>(p.use) - 1] = v;
        }
        continue;
      }
      const auto& ct = kTypes[p.count_type];
      int64_t n = static_cast<int64_t>(rng_() % 6);
      // Without points no index is valid and the modulo below would divide by zero, so the face
      // gets an empty list.
      if (p.use == role::corners && vertices_ == 0) {
        n = 0;
      }
      n = n > ct.max ? ct.max : n;
      put_int(p.count_type, n);
      for (int64_t k = 0; k < n; ++k) {
        if (p.use == role::corners) {
          const auto index = static_cast<int32_t>(rng_() % static_cast<uint64_t>(vertices_));
          put_int(p.type, index);
          expected.corners.push_back(index);
        } else {
          value(p.type, false);
        }
      }
    }
    if (e.name == "vertex") {
      expected.xyz.insert(expected.xyz.end(), xyz, xyz + 3);
    } else if (e.name == "face") {
      // Takes the running corner total after each face: faces of 3, 0 and 4 corners add 3, 3 and
      // 7.
      expected.start.push_back(static_cast<int32_t>(expected.corners.size()));
    }
  }

  // Puts a random value of type T and returns it as the reader keeps it.
  double value(std::size_t t, bool coordinate) {
    const type_info& ti = kTypes[t];
    if (ti.integer) {
      // For char the span is 127 + 128 + 1 = 256, so v runs from -128 to 127. For int it is 2^32,
      // which needs the 64-bit type.
      const auto span = static_cast<uint64_t>(ti.max - ti.min) + 1;
      const int64_t v = ti.min + static_cast<int64_t>(rng_() % span);
      put_int(t, v);
      return static_cast<double>(v);
    }
    if (ti.size == 4) {
      // Random bits also give subnormals, infinities and NaN. The reader refuses a non-finite
      // coordinate, so those become whole numbers from -500 to 499; skipped properties keep
      // theirs.
      float f = std::bit_cast<float>(static_cast<uint32_t>(rng_()));
      if (!std::isfinite(f) && coordinate) {
        f = static_cast<float>(rng_() % 1000) - 500.0F;
      }
      put_real(f);
      return static_cast<double>(f);
    }
    double d = std::bit_cast<double>(rng_());
    if (!std::isfinite(d) && coordinate) {
      d = static_cast<double>(rng_() % 1000) / 8.0;
    }
    put_real(d);
    return d;
  }

  // In text about one value in four ends its line, so records and lines do not match up. In binary
  // the low bytes of the two's complement form are written: -2 as a short is FE FF in
  // little-endian.
  void put_int(std::size_t t, int64_t v) {
    if (encoding_ == 0) {
      body_ += std::to_string(v) + (rng_() % 4 == 0 ? "\n" : " ");
      return;
    }
    put_bits(static_cast<uint64_t>(v), kTypes[t].size);
  }

  template <class T>
  void put_real(T v) {
    if (encoding_ == 0) {
      char text[40];
      if (std::isfinite(v)) {
        // to_chars gives the shortest digits that read back to the same value of this type, so
        // text files can be held to the same bit-for-bit comparison as binary ones.
        body_.append(text, std::to_chars(text, text + sizeof text, v).ptr);
      } else {
        body_ += "0";  // skipped values are not read in text
      }
      body_ += rng_() % 4 == 0 ? "\r\n" : "\t";
      return;
    }
    if constexpr (sizeof(T) == 4) {
      put_bits(std::bit_cast<uint32_t>(v), 4);
    } else {
      put_bits(std::bit_cast<uint64_t>(v), 8);
    }
  }

  // Shifting keeps the host's byte order out of it: 0x0102 with size 2 gives 02 01 for
  // little-endian and 01 02 for big-endian.
  void put_bits(uint64_t bits, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
      const std::size_t shift = encoding_ == 2 ? size - 1 - k : k;
      body_ += static_cast<char>(static_cast<unsigned char>(bits >> (8 * shift)));
    }
  }

  std::mt19937_64& rng_;
  int encoding_;
  int32_t vertices_ = 0;
  std::string body_;
};

std::size_t any_type(std::mt19937_64& rng) { return rng() % kTypeCount; }
// Draws again until the row is an integer type; 8 of the 12 rows are, so 1.5 draws on average.
std::size_t any_integer_type(std::mt19937_64& rng) {
  for (;;) {
    const std::size_t t = any_type(rng);
    if (kTypes[t].integer) {
      return t;
    }
  }
}

// The role stays skip, so nothing of this property reaches the expected mesh. A count type is
// drawn for scalars too, where it has no effect.
prop extra(std::mt19937_64& rng, const char* name) {
  prop p{name, any_type(rng)};
  p.list = rng() % 3 == 0;
  p.count_type = any_integer_type(rng);
  return p;
}

// A random layout, mostly the common one (float x y z first, uchar/int corners
// alone) so that the fast walks run, otherwise anything.
std::vector<element> random_layout(std::mt19937_64& rng, coord_type& precision) {
  element vertex{"vertex", static_cast<int32_t>(rng() % 30), {}};
  const std::size_t common = rng() % 3 == 0 ? kDouble : kFloat;
  const bool mixed = rng() % 4 == 0;
  precision = coord_type::f32;
  for (role r : {role::x, role::y, role::z}) {
    prop p{std::string(1, static_cast<char>('x' + static_cast<int>(r) - 1)),
           mixed ? any_type(rng) : common};
    p.use = r;
    const std::string_view t = kTypes[p.type].name;
    // A float has 24 bits of precision, enough for 8- and 16-bit integers but not for int, uint or
    // double, so one such coordinate makes the whole mesh f64.
    if (t == "int" || t == "uint" || t == "double" || t == "float64") {
      precision = coord_type::f64;
    }
    vertex.props.push_back(p);
  }
  for (const char* name : {"nx", "red", "u", "quality"}) {
    if (rng() % 4 == 0) {
      // The place may be ahead of x or between two coordinates, but x, y and z keep their order
      // among themselves.
      vertex.props.insert(
          vertex.props.begin() + static_cast<std::ptrdiff_t>(rng() % (vertex.props.size() + 1)),
          extra(rng, name));
    }
  }
  element face{"face", static_cast<int32_t>(rng() % 30), {}};
  prop corners{"vertex_indices",
               rng() % 3 == 0 ? any_integer_type(rng) : (rng() % 2 == 0 ? kInt : kUint), true};
  corners.count_type = rng() % 3 == 0 ? any_integer_type(rng) : kUchar;
  corners.use = role::corners;
  face.props.push_back(corners);
  if (rng() % 4 == 0) {
    face.props.insert(face.props.begin() + static_cast<std::ptrdiff_t>(rng() % 2),
                      extra(rng, "flags"));
  }
  std::vector<element> elements;
  if (rng() % 4 != 0) {
    elements.push_back(face);
  }
  elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(rng() % (elements.size() + 1)),
                  vertex);
  for (const char* name : {"edge", "material"}) {
    if (rng() % 3 == 0) {
      element other{name, static_cast<int32_t>(rng() % 5), {extra(rng, "a"), extra(rng, "b")}};
      elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(rng() % (elements.size() + 1)),
                      other);
    }
  }
  return elements;
}

// Whether the vertex element has the layout of read_ply's fast walk: no
// lists, and x, y and z all float or all double.
bool fast_vertex_layout(const std::vector<element>& layout) {
  for (const element& e : layout) {
    if (e.name != "vertex") {
      continue;
    }
    std::vector<std::size_t> types;
    for (const prop& p : e.props) {
      if (p.list) {
        return false;
      }
      if (p.use != role::skip) {
        types.push_back(p.type);
      }
    }
    // Indexing 0 to 2 relies on the layout having all three coordinates. Rows are compared, so
    // float32 (row 10) does not count as float (row 6).
    return types[0] == types[1] && types[0] == types[2] &&
           (types[0] == kFloat || types[0] == kDouble);
  }
  return false;
}

void expect_same_outcome(const ply_test::outcome& fast, const ply_test::outcome& plain) {
  // A failed ASSERT leaves this function and not the calling test, which goes on with its next
  // copy.
  ASSERT_EQ(fast.ok, plain.ok) << fast.message << plain.message;
  EXPECT_EQ(fast.message, plain.message);
  if (fast.ok) {
    ply_test::expect_same(fast.mesh, plain.mesh);
  }
}

TEST(PlyDifferential, FastAndPlainWalksAgreeOnRandomLayouts) {
  std::mt19937_64 rng(7);
  ply_test::capture cap;
  int fast_layouts = 0;
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    coord_type precision = coord_type::f32;
    const std::vector<element> layout = random_layout(rng, precision);
    mesh_data expected;
    const int encoding = rng() % 8 == 0 ? 0 : 1 + static_cast<int>(rng() % 2);
    const std::string bytes = maker(rng, encoding).file(layout, expected);
    // Has to follow file(), which resets the expected mesh.
    expected.precision = precision;

    const ply_test::outcome fast = cap.read(bytes, read_ply);
    const ply_test::outcome plain = cap.read(bytes, read_ply_plain);
    ASSERT_TRUE(fast.ok) << fast.message;
    expect_same_outcome(fast, plain);
    EXPECT_EQ(ply_test::bits(fast.mesh.xyz), ply_test::bits(expected.xyz));
    EXPECT_EQ(fast.mesh.start, expected.start);
    EXPECT_EQ(fast.mesh.corners, expected.corners);
    EXPECT_EQ(fast.mesh.precision, expected.precision);
    fast_layouts += encoding != 0 && fast_vertex_layout(layout) ? 1 : 0;

    // Cut and damaged copies: the same verdict and message from both walks.
    const std::size_t body = bytes.find("end_header\n") + 11;
    for (int k = 0; k < 12; ++k) {
      std::string damaged = bytes;
      if (k < 4) {
        // The length runs from the bare header to the full file, so an uncut copy can turn up as
        // well.
        damaged.resize(body + rng() % (bytes.size() - body + 1));
      } else {
        // Copies 4 to 7 get a byte of all ones and 8 to 11 a random one. A position equal to the
        // file size adds a byte instead of changing one.
        const std::size_t at = body + rng() % (bytes.size() - body + 1);
        if (at < damaged.size()) {
          damaged[at] = static_cast<char>(k < 8 ? 0xFF : rng());
        } else {
          damaged += '\x80';
        }
      }
      SCOPED_TRACE(k);
      expect_same_outcome(cap.read(damaged, read_ply), cap.read(damaged, read_ply_plain));
    }
  }
  // About 525 of the 600 files are binary, three quarters of those share one coordinate type, and
  // (11/12)^4 = 0.71 of them have no vertex list, so roughly 280 are to be expected.
  EXPECT_GT(fast_layouts, 100);  // the common layout really was among them
}

// Every prefix of a small file of the common layout, both walks.
TEST(PlyDifferential, EveryCutOfACommonFile) {
  ply_test::body b(
      "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
      "property float y\nproperty float z\nelement face 2\n"
      "property list uchar int vertex_indices\nend_header\n");
  b.put3(1.0F, 2.0F, 3.0F).put3(4.0F, 5.0F, 6.0F).put3(7.0F, 8.0F, 9.0F);
  // The body holds 36 bytes of points, then faces of 13 and 17 bytes; the four corners of the
  // second are put as three and one.
  b.put<uint8_t>(3).put3<int32_t>(0, 1, 2).put<uint8_t>(4).put3<int32_t>(2, 1, 0).put<int32_t>(1);
  ply_test::capture cap;
  for (std::size_t n = 0; n <= b.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string cut = b.str().substr(0, n);
    const ply_test::outcome fast = cap.read(cut, read_ply);
    expect_same_outcome(fast, cap.read(cut, read_ply_plain));
    EXPECT_EQ(fast.ok, n == b.size());
  }
}

template <std::size_t Parts>
bool read_in(std::string_view bytes, const char* name, mesh_data& out) {
  // The part count is a template argument so that each instance is a plain function fitting
  // reader_fn, which has no parameter for it.
  return read_ply_in_parts(bytes, name, out, Parts);
}

// A text file of the common layout (RECORDS vertices and as many faces of 0 to
// 5 corners), one record a line, with a tail of white space.
std::string common_text_file(std::mt19937_64& rng, int32_t records) {
  std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(records) +
                     "\nproperty float x\nproperty float y\nproperty uchar red\n"
                     "property float z\nelement face " +
                     std::to_string(records) +
                     "\nproperty list uchar int vertex_indices\nend_header\n";
  for (int32_t k = 0; k < records; ++k) {
    for (int axis = 0; axis < 4; ++axis) {
      // Value 2 is red, a whole number up to 255; the others are coordinates from -10 to 10 in
      // steps of 0.001.
      text += axis == 2 ? std::to_string(rng() % 256)
                        : std::to_string(static_cast<double>(rng() % 20001) / 1000.0 - 10.0);
      text += axis == 3 ? (k % 3 == 0 ? "\r\n" : "\n") : (k % 2 == 0 ? " " : " \t");
    }
  }
  for (int32_t k = 0; k < records; ++k) {
    const auto n = static_cast<int32_t>(rng() % 6);
    text += std::to_string(n);
    for (int32_t c = 0; c < n; ++c) {
      text += ' ' + std::to_string(rng() % static_cast<uint64_t>(records));
    }
    text += '\n';
  }
  return text + " \n\t";
}

// The text body read in parts gives what the one-thread walk gives, on whole
// files and on cut and damaged copies (faults, a record split over two lines,
// a blank line, data after the last element), for any number of parts.
TEST(PlyDifferential, TextInPartsAsThePlainWalk) {
  std::mt19937_64 rng(11);
  ply_test::capture cap;
  for (const int32_t records : {1, 40, 3000}) {
    const std::string whole = common_text_file(rng, records);
    const std::size_t body = whole.find("end_header\n") + 11;
    for (int k = 0; k < 24; ++k) {
      std::string bytes = whole;
      // Stays below the size because case 2 overwrites the byte there. The file's white space tail
      // keeps the body from being empty.
      const std::size_t at = body + rng() % (bytes.size() - body);
      switch (k % 6) {
        case 0:
          break;
        case 1:
          bytes.resize(at);
          break;
        case 2:
          bytes[at] = static_cast<char>("x-9+e."[rng() % 6]);
          break;
        case 3:
          bytes.insert(at, "\n");
          break;
        case 4:
          // Puts one more token at the end of the line that holds the chosen position, or at the
          // end of the file if no line end follows.
          bytes.insert(
              bytes.find('\n', at) == std::string::npos ? bytes.size() : bytes.find('\n', at),
              " 1");
          break;
        case 5:
          bytes += "0\n";
          break;
      }
      SCOPED_TRACE(testing::Message() << records << " records, copy " << k);
      const ply_test::outcome plain = cap.read(bytes, read_ply_plain);
      // The untouched copies have to be readable; a changed one may pass or fail, as long as the
      // split reads do the same.
      EXPECT_TRUE(plain.ok || k % 6 != 0) << plain.message;
      // With a single record there are more parts than vertices, and with 3000 a part can span
      // many lines.
      for (const ply_test::reader_fn split : {read_in<2>, read_in<3>, read_in<7>}) {
        expect_same_outcome(cap.read(bytes, split), plain);
      }
    }
  }
}

}  // namespace
