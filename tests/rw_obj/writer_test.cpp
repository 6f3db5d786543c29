/*
 * Writes meshes to memory with write_obj and checks the text itself, or reads it back with
 * read_obj and compares the meshes. Small meshes fix the exact bytes for numbers, names and scale;
 * random and large ones check that nothing is lost on the way out and in, and that the number of
 * parts does not change the text. The last tests cover a device that refuses data and a reader
 * from outside this program. The round trips rest on both halves, so a failure there may come from
 * the reader as well.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "meshmend/mesh_data.h"
#include "rw_obj/obj_support.h"
#include "rw_obj/rw_obj.h"
#include "support/files.h"

namespace {
// Builds the flat arrays from lists: each polygon appends its corners and then the new end to
// start. {{0, 1, 2}, {2}, {}} gives start {0, 3, 4, 4}, where the repeated 4 is the empty polygon.
mesh_data make_mesh(std::vector<double> xyz, const std::vector<std::vector<int32_t>>& polygons,
                    coord_type precision = coord_type::f64, std::string name = "") {
  mesh_data mesh;
  mesh.name = std::move(name);
  mesh.precision = precision;
  mesh.xyz = std::move(xyz);
  for (const auto& poly : polygons) {
    mesh.corners.insert(mesh.corners.end(), poly.begin(), poly.end());
    mesh.start.push_back(static_cast<int32_t>(mesh.corners.size()));
  }
  return mesh;
}

TEST(WriteObj, ExactBytes) {
  const mesh_data mesh = make_mesh({0, -0.0, 1.5, 0.1, 1e-7, -12.345678, 1e21, 123456789, 5e-324},
                                   {{0, 1, 2}, {2}, {}, {1, 0}}, coord_type::f64, "cube");
  // Indices go out counted from 1, and the empty third polygon leaves no line, since a bare "f"
  // would be refused on reading. No "o" line appears without a name, as the next tests show.
  EXPECT_EQ(obj_test::written(mesh),
            "# meshmend\n"
            "o cube\n"
            "v 0 -0 1.5\n"
            "v 0.1 1e-07 -12.345678\n"
            "v 1e+21 123456789 5e-324\n"
            "f 1 2 3\n"
            "f 3\n"
            "f 2 1\n");
}

TEST(WriteObj, FloatMeshesShowTheFloatsDigits) {
  const mesh_data mesh = make_mesh({static_cast<double>(0.1F), static_cast<double>(-3.4028235e38F),
                                    static_cast<double>(1.4e-45F)},
                                   {}, coord_type::f32);
  EXPECT_EQ(obj_test::written(mesh), "# meshmend\nv 0.1 -3.4028235e+38 1e-45\n");
  // The same values with only the precision changed, so the longer digits come from that field
  // alone.
  mesh_data as_double = mesh;
  as_double.precision = coord_type::f64;
  EXPECT_EQ(obj_test::written(as_double),
            "# meshmend\nv 0.10000000149011612 -3.4028234663852886e+38 1.401298464324817e-45\n");
}

TEST(WriteObj, Scale) {
  const mesh_data mesh = make_mesh({1, -0.0, 0.1}, {});
  bool ok = false;
  // The digits are those of the scaled value, and a negative zero keeps its sign through the
  // product.
  EXPECT_EQ(obj_test::written(mesh, 2.5, ok), "# meshmend\nv 2.5 -0 0.25\n");
  EXPECT_TRUE(ok);
}

// A name is written on one line that reads back as the same name, trimmed.
TEST(WriteObj, Names) {
  struct name_case {
    const char* name;
    std::string object;
    std::string line;  // the "o" line written, "" for none
    std::string read_back;
  };
  // "\r\n" inside a name becomes two blanks, one for each byte. The name ending in a backslash
  // gets a blank after it, because the reader would otherwise join the "v" line to it; that blank
  // is trimmed again on reading. The NUL case passes its length, as the literal alone would end at
  // the NUL.
  const name_case cases[] = {
      {"plain", "part", "o part\n", "part"},
      {"blanks kept inside", "my part #2", "o my part #2\n", "my part #2"},
      {"line breaks become blanks", "a\nb\r\nc", "o a b  c\n", "a b  c"},
      {"a nul byte becomes a blank", std::string("a\0b", 3), "o a b\n", "a b"},
      {"a final backslash must not join the next line", "dir\\", "o dir\\ \n", "dir\\"},
      {"only blanks", " \t\n", "", ""},
      {"empty", "", "", ""},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    const mesh_data mesh = make_mesh({1, 2, 3}, {{0}}, coord_type::f64, c.object);
    const std::string text = obj_test::written(mesh);
    EXPECT_EQ(text, "# meshmend\n" + c.line + "v 1 2 3\nf 1\n");
    mesh_data back;
    std::string messages;
    ASSERT_TRUE(obj_test::read_captured(text, back, messages)) << messages;
    EXPECT_EQ(back.name, c.read_back);
    // Shows that the name did not swallow the "v" line after it.
    EXPECT_EQ(back.points(), 1);
  }
}

// A double of any bit pattern but inf and nan.
double random_double(std::mt19937_64& rng) {
  // Inf and nan are the patterns with all exponent bits set, 1 in 2048, so a second draw is seldom
  // needed. Drawing bits spreads the values over all exponents, subnormals included.
  for (;;) {
    const double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) {
      return d;
    }
  }
}

// Gives a mesh that must survive a round trip unchanged, so it avoids what the text cannot carry:
// values that are not finite, polygons without corners and names with outer blanks.
mesh_data random_mesh(std::mt19937_64& rng, coord_type precision) {
  // At least one point, as the corners below are taken modulo this count.
  const auto points = static_cast<int32_t>(1 + rng() % 200);
  mesh_data mesh;
  mesh.precision = precision;
  // The reader sets this flag, and expect_same compares it.
  mesh.ascii = true;
  for (int32_t k = 0; k < 3 * points; ++k) {
    const double pick[] = {random_double(rng), 0.0, -0.0, static_cast<double>(rng() % 2001) / 8.0,
                           std::numeric_limits<double>::denorm_min()};
    // Four draws in five take the random double at index 0; the rest take one of the special
    // values at 1 to 4.
    double d = pick[rng() % 5 == 0 ? 1 + rng() % 4 : 0];
    // Replaces the choice above by a float of random bits, so that the stored double is exactly a
    // float.
    if (precision == coord_type::f32) {
      d = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(rng())));
      d = std::isfinite(d) ? d : 1.0;
    }
    mesh.xyz.push_back(d);
  }
  const auto polygons = rng() % 100;
  for (uint64_t p = 0; p < polygons; ++p) {
    // From 1 to 7 corners; an empty polygon would be left out by the writer and missing on
    // reading.
    const auto corners = 1 + rng() % 7;
    for (uint64_t c = 0; c < corners; ++c) {
      mesh.corners.push_back(static_cast<int32_t>(rng() % static_cast<uint64_t>(points)));
    }
    mesh.start.push_back(static_cast<int32_t>(mesh.corners.size()));
  }
  mesh.name = rng() % 2 == 0 ? "" : "obj" + std::to_string(rng() % 1000);
  return mesh;
}

TEST(WriteObj, RoundTripsRandomMeshes) {
  std::mt19937_64 rng(7);
  for (int k = 0; k < 300; ++k) {
    SCOPED_TRACE(k);
    const mesh_data mesh = random_mesh(rng, coord_type::f64);
    mesh_data back;
    std::string messages;
    ASSERT_TRUE(obj_test::read_captured(obj_test::written(mesh), back, messages)) << messages;
    obj_test::expect_same(back, mesh);
    // A failed ASSERT in expect_same leaves that helper only, so the loop has to stop itself.
    if (HasFailure()) {
      return;
    }
  }
}

// A float mesh reads back as doubles of the shortest texts, which round to
// the same floats.
TEST(WriteObj, RoundTripsFloatMeshes) {
  std::mt19937_64 rng(11);
  for (int k = 0; k < 100; ++k) {
    SCOPED_TRACE(k);
    const mesh_data mesh = random_mesh(rng, coord_type::f32);
    mesh_data back;
    std::string messages;
    ASSERT_TRUE(obj_test::read_captured(obj_test::written(mesh), back, messages)) << messages;
    ASSERT_EQ(back.xyz.size(), mesh.xyz.size());
    for (std::size_t c = 0; c < mesh.xyz.size(); ++c) {
      // expect_same does not fit here: the reader gives the double nearest to "0.1", which differs
      // from the double of 0.1F, and they agree once both are floats again.
      ASSERT_EQ(std::bit_cast<uint32_t>(static_cast<float>(back.xyz[c])),
                std::bit_cast<uint32_t>(static_cast<float>(mesh.xyz[c])));
    }
    EXPECT_EQ(back.start, mesh.start);
    EXPECT_EQ(back.corners, mesh.corners);
  }
}

// Many windows of text, written in order, the same whatever the parts.
TEST(WriteObj, LargeMeshRoundTrips) {
  mesh_data mesh;
  mesh.precision = coord_type::f64;
  mesh.ascii = true;
  // 200001 is 3 times 66667, so the last corner closes the last triangle and none is left outside
  // a polygon.
  for (int32_t k = 0; k < 200001; ++k) {
    mesh.xyz.insert(mesh.xyz.end(), {k * 0.001, -k * 1.5, 1.0 / (k + 1)});
    mesh.corners.push_back(k);
    if (k % 3 == 2) {
      mesh.start.push_back(static_cast<int32_t>(mesh.corners.size()));
    }
  }
  mesh.start.push_back(mesh.start.back());  // an empty polygon, left out
  const std::string text = obj_test::written(mesh);
  // More than 3145728 bytes, so that asking for several parts has real work to divide.
  EXPECT_GT(text.size(), std::size_t{3} << 20);
  for (const std::size_t parts : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
    bool ok = false;
    EXPECT_EQ(obj_test::written(mesh, 1.0, ok, parts), text) << parts;
    EXPECT_TRUE(ok);
  }
  // Takes the empty polygon off again, since the file has no trace of it and the meshes must
  // match.
  mesh.start.pop_back();
  mesh_data back;
  std::string messages;
  ASSERT_TRUE(obj_test::read_captured(text, back, messages)) << messages;
  obj_test::expect_same(back, mesh);
}

// On Linux /dev/full opens normally and fails writes with "no space left". The small mesh fits in
// the stdio buffer, so the error shows only when that is flushed, and write_obj must check the
// flush before it reports success.
TEST(WriteObj, ReportsAFullDisk) {
  std::FILE* fp = std::fopen("/dev/full", "w");
  if (fp == nullptr) {
    GTEST_SKIP() << "no /dev/full";
  }
  const mesh_data small = make_mesh({1, 2, 3}, {{0}});
  write_stats stats;
  EXPECT_FALSE(write_obj(fp, small, 1.0, stats));  // fails at the flush
  std::fclose(fp);

  mesh_data big;
  // 100000 lines of 38 bytes, about 3.8 MB, far more than a stdio buffer usually holds, so the
  // error comes up during the writing.
  big.xyz.assign(3 * 100000, 0.123456789);
  fp = std::fopen("/dev/full", "w");
  ASSERT_NE(fp, nullptr);
  EXPECT_FALSE(write_obj(fp, big, 1.0, stats));  // fails at a chunk
  std::fclose(fp);
}

// meshio, an independent reader, sees the same points and cells.
TEST(WriteObj, MeshioReadsIt) {
  const char* python = "/usr/bin/python3";
  // Also skips when there is no python at this path, as the shell then returns a nonzero status
  // too.
  if (std::system((std::string(python) + " -c 'import meshio' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "python3-meshio is not installed";
  }
  // The triangles come before the quad because the script prints block by block, and meshio keeps
  // cells of one type together in a block.
  const mesh_data mesh = make_mesh({0, 0, 0, 1.5, 0, 0, 0, 2.25, 0, 0, 0, -1e-3, 1e10, 0.1, -0.0},
                                   {{0, 1, 2}, {0, 2, 3}, {1, 2, 3, 4}}, coord_type::f64, "shape");
  const temp_dir dir;
  const std::string obj = dir.file("shape.obj");
  write_file(obj, obj_test::written(mesh));
  const std::string script = dir.file("dump.py");
  // repr gives the shortest digits that read back as the same double, so comparing the text
  // compares the values exactly, the sign of -0.0 included.
  write_file(script,
             "import sys, meshio\n"
             "m = meshio.read(sys.argv[1])\n"
             "for p in m.points: print('p', ' '.join(repr(float(x)) for x in p))\n"
             "for block in m.cells:\n"
             "    for c in block.data: print('c', ' '.join(str(int(i)) for i in c))\n");
  const std::string out = dir.file("out.txt");
  ASSERT_EQ(std::system((std::string(python) + " " + script + " " + obj + " > " + out).c_str()), 0);
  EXPECT_EQ(read_file(out),
            "p 0.0 0.0 0.0\n"
            "p 1.5 0.0 0.0\n"
            "p 0.0 2.25 0.0\n"
            "p 0.0 0.0 -0.001\n"
            "p 10000000000.0 0.1 -0.0\n"
            "c 0 1 2\n"
            "c 0 2 3\n"
            "c 1 2 3 4\n");
}
}  // namespace
