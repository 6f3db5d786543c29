// The PLY writer: its exact bytes on tiny meshes, scaling, write failures, and
// round trips of random meshes through the reader; and, when Debian's meshio is
// installed, a written file read by it to the same points and cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rw_ply/ply_support.h"

namespace {

// What write_ply puts in memory, and its result.
std::string written(const mesh_data& mesh, double scale = 1.0, bool* ok = nullptr) {
  // The stream sets data and size only when it is flushed or closed, so fclose has to come before
  // the string is built. The buffer then belongs to this function and is freed here. The length
  // comes from size because binary output holds NUL bytes.
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&data, &size);
  write_stats stats;
  const bool result = write_ply(fp, mesh, scale, stats);
  std::fclose(fp);
  std::string bytes(data, size);
  std::free(data);
  // This holds for each mesh passed through here, double and scaled ones included: the PLY writer
  // must report no rounded points.
  EXPECT_EQ(stats.rounded_points, 0);
  if (ok != nullptr) {
    *ok = result;
  } else {
    EXPECT_TRUE(result);
  }
  return bytes;
}

mesh_data tiny(coord_type precision, bool ascii) {
  mesh_data m;
  m.precision = precision;
  m.ascii = ascii;
  m.xyz = {0.1, -0.0, 2.0, 1e-45, 3.4028234663852886e38, -1.5};
  if (precision == coord_type::f32) {
    // A mesh of f32 precision holds doubles that are exactly floats. Without this step 0.1 would
    // stay a value that no float property can hold.
    for (double& v : m.xyz) {
      v = static_cast<double>(static_cast<float>(v));
    }
  }
  m.start = {0, 3, 3, 4};  // a triangle, an empty polygon and a single corner
  m.corners = {0, 1, 1, 0};
  return m;
}

std::string tiny_header(const char* format, const char* type, const char* count = "uchar") {
  return std::string("ply\nformat ") + format + " 1.0\ncomment meshmend\nelement vertex 2\n" +
         "property " + type + " x\nproperty " + type + " y\nproperty " + type + " z\n" +
         "element face 3\nproperty list " + count + " int vertex_indices\nend_header\n";
}

TEST(PlyWriter, WritesTinyMeshesExactly) {
  // Numbers come out in the shortest text that still names the value at the mesh's precision: the
  // largest float needs 8 digits as a float but 17 as a double, and the smallest float subnormal,
  // about 1.4e-45, is told by 1e-45 alone. The sign of -0 is kept.
  EXPECT_EQ(
      written(tiny(coord_type::f32, true)),
      tiny_header("ascii", "float") + "0.1 -0 2\n1e-45 3.4028235e+38 -1.5\n3 0 1 1\n0\n1 0\n");
  EXPECT_EQ(written(tiny(coord_type::f64, true)),
            tiny_header("ascii", "double") +
                "0.1 -0 2\n1e-45 3.4028234663852886e+38 -1.5\n3 0 1 1\n0\n1 0\n");
  ply_test::body b(tiny_header("binary_little_endian", "float"));
  b.put3(0.1F, -0.0F, 2.0F).put3(1e-45F, std::numeric_limits<float>::max(), -1.5F);
  // Polygon by polygon, a count byte and then four-byte indices; the empty polygon is a lone 0
  // byte with nothing after it.
  b.put<uint8_t>(3).put3<int32_t>(0, 1, 1).put<uint8_t>(0).put<uint8_t>(1).put<int32_t>(0);
  EXPECT_EQ(written(tiny(coord_type::f32, false)), b.str());
  ply_test::body d(tiny_header("binary_little_endian", "double"));
  d.put3(0.1, -0.0, 2.0).put3(1e-45, 3.4028234663852886e38, -1.5);
  d.put<uint8_t>(3).put3<int32_t>(0, 1, 1).put<uint8_t>(0).put<uint8_t>(1).put<int32_t>(0);
  EXPECT_EQ(written(tiny(coord_type::f64, false)), d.str());
}

TEST(PlyWriter, CountsAreIntOnlyBeyond255Corners) {
  // 255 is the largest count a uchar holds, so the two sizes lie on either side of the switch to
  // int counts.
  for (int32_t n : {255, 256}) {
    SCOPED_TRACE(n);
    mesh_data m;
    m.ascii = true;
    m.xyz = {0, 0, 0};
    m.start = {0, n};
    m.corners.assign(static_cast<std::size_t>(n), 0);
    const std::string text = written(m);
    const bool int_counts =
        text.find("property list int int vertex_indices\n") != std::string::npos;
    EXPECT_EQ(int_counts, n > 255);
    m.ascii = false;
    const std::string bytes = written(m);
    // 11 is the length of the end_header line and 12 the single point of three floats. What is
    // left is the one face: 255 * 4 + 1 = 1021 bytes, or 256 * 4 + 4 = 1028.
    const std::size_t body = bytes.find("end_header\n") + 11 + 12;
    EXPECT_EQ(bytes.size() - body, static_cast<std::size_t>(n) * 4 + (n > 255 ? 4 : 1));
  }
}

TEST(PlyWriter, ScalesInDoubleAndKeepsValuesAtScaleOne) {
  mesh_data m;
  m.precision = coord_type::f64;
  m.ascii = true;
  m.xyz = {0.1, -3.0, std::numeric_limits<double>::denorm_min()};
  const std::string one = written(m, 1.0);
  EXPECT_NE(one.find("\n0.1 -3 5e-324\n"), std::string::npos) << one;
  // The smallest subnormal times 2.5 lies halfway between 2 and 3 of its units and rounds to the
  // even one, 2 units, which prints as 1e-323.
  const std::string two = written(m, 2.5);
  EXPECT_NE(two.find("\n0.25 -7.5 1e-323\n"), std::string::npos) << two;
  m.precision = coord_type::f32;
  m.xyz = {static_cast<double>(0.1F), 1.0, 1.0};
  // float(0.1F * 3.0), computed in double, is not 0.1F * 3.0F.
  const std::string three = written(m, 3.0);
  const float expected = static_cast<float>(static_cast<double>(0.1F) * 3.0);
  ply_test::capture cap;
  const ply_test::outcome o = cap.read(three);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.mesh.xyz[0], static_cast<double>(expected));
}

TEST(PlyWriter, ReportsAFullDevice) {
  std::FILE* fp = std::fopen("/dev/full", "w");
  if (fp == nullptr) {
    GTEST_SKIP() << "no /dev/full";
  }
  write_stats stats;
  mesh_data m = tiny(coord_type::f32, false);
  // The few bytes of this mesh fit in a stdio buffer, where the error shows only on a flush. The
  // result can be false here only if the writer has pushed its bytes out before it returns.
  EXPECT_FALSE(write_ply(fp, m, 1.0, stats));
  std::fclose(fp);
}

// A random mesh: points of random magnitudes (signed zeros, subnormals and
// the extremes among them) and polygons of 0 to 8 corners, now and then 300.
mesh_data random_mesh(std::mt19937_64& rng) {
  mesh_data m;
  m.precision = rng() % 2 == 0 ? coord_type::f32 : coord_type::f64;
  m.ascii = rng() % 2 == 0;
  const auto points = static_cast<int32_t>(rng() % 40);
  for (int32_t k = 0; k < 3 * points; ++k) {
    double v = 0;
    switch (rng() % 6) {
      case 0:
        v = rng() % 2 == 0 ? 0.0 : -0.0;
        break;
      case 1:
        // The mask clears the sign and the exponent and keeps the 52 fraction bits.
        v = std::bit_cast<double>(rng() & 0x000FFFFFFFFFFFFFULL);  // subnormal
        break;
      case 2:
        v = rng() % 2 == 0 ? std::numeric_limits<double>::max()
                           : -std::numeric_limits<double>::min();
        break;
      default: {
        // Any bit pattern is a candidate; infinities and NaNs are replaced from the same bits, so
        // v is finite afterwards.
        const auto bits = rng();
        v = std::bit_cast<double>(bits);
        if (!std::isfinite(v)) {
          v = static_cast<double>(bits % 100000) / 7.0;
        }
      }
    }
    if (m.precision == coord_type::f32) {
      float f = static_cast<float>(v);
      // Many doubles overflow a float. The mask then keeps the sign and the 23 fraction bits with
      // a zero exponent, which gives a finite subnormal or a signed zero.
      if (!std::isfinite(f)) {
        f = std::bit_cast<float>(static_cast<uint32_t>(rng()) & 0x807FFFFFU);
      }
      v = static_cast<double>(f);
    }
    m.xyz.push_back(v);
  }
  // Without points no corner index would be valid, and the modulo below would divide by zero.
  const auto polys = points == 0 ? 0 : static_cast<int32_t>(rng() % 30);
  for (int32_t p = 0; p < polys; ++p) {
    // The 300 corners force int counts for the file, where 0 to 8 fit a uchar.
    const std::size_t n = rng() % 40 == 0 ? 300 : rng() % 9;
    for (std::size_t k = 0; k < n; ++k) {
      m.corners.push_back(static_cast<int32_t>(rng() % static_cast<uint64_t>(points)));
    }
    m.start.push_back(static_cast<int32_t>(m.corners.size()));
  }
  return m;
}

TEST(PlyWriter, RandomMeshesReadBackExactly) {
  std::mt19937_64 rng(20261226);
  ply_test::capture cap;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const mesh_data m = random_mesh(rng);
    const std::string bytes = written(m);
    for (ply_test::reader_fn reader : {read_ply, read_ply_plain}) {
      const ply_test::outcome o = cap.read(bytes, reader);
      ASSERT_TRUE(o.ok) << o.message;
      ply_test::expect_same(o.mesh, m);
    }
    // Writing what was read must give the same bytes, so the reader has to hand back the format
    // and the precision as well as the values.
    ASSERT_EQ(written(cap.read(bytes).mesh), bytes);
  }
}

// Debian's own interpreter, where python3-meshio installs.
std::string python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

TEST(PlyWriter, MeshioReadsTheSamePointsAndCells) {
  // A missing interpreter gives a nonzero status just as a missing module does, so both end in a
  // skip.
  if (std::system((python() + " -c 'import meshio' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "python3-meshio is not installed";
  }
  temp_dir dir;
  // A triangle, a quad and a triangle: meshio gives runs of one corner count as
  // blocks, in file order.
  mesh_data m;
  // Each coordinate is exact as a float, so the four variants below share one expected output.
  m.xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.5, 0.25, -2, 3};
  m.start = {0, 3, 7, 10};
  m.corners = {0, 1, 2, 0, 1, 2, 3, 4, 3, 2};
  const std::string script = dir.file("check.py");
  write_file(script,
             "import sys, meshio\n"
             "m = meshio.read(sys.argv[1])\n"
             "print(' '.join(repr(float(v)) for p in m.points for v in p))\n"
             "for block in m.cells:\n"
             "    for cell in block.data:\n"
             "        print(' '.join(str(int(c)) for c in cell))\n");
  for (coord_type precision : {coord_type::f32, coord_type::f64}) {
    for (bool ascii : {false, true}) {
      SCOPED_TRACE(std::string(ascii ? "text " : "binary ") +
                   (precision == coord_type::f64 ? "double" : "float"));
      m.precision = precision;
      m.ascii = ascii;
      const std::string file = dir.file("mesh.ply");
      write_file(file, written(m));
      const std::string out = dir.file("out.txt");
      ASSERT_EQ(std::system((python() + " " + script + " " + file + " > " + out).c_str()), 0);
      EXPECT_EQ(read_file(out),
                "0.0 0.0 0.0 1.0 0.0 0.0 1.0 1.0 0.0 0.0 1.0 0.5 0.25 -2.0 3.0\n"
                "0 1 2\n0 1 2 3\n4 3 2\n");
    }
  }
}

}  // namespace
