/*
 * Checks the OFF writer from three sides: exact bytes for hand-picked values, round trips of
 * random meshes through read_off, and files exchanged with meshio in a python3 child process.
 * make_mesh builds the inputs and off_text writes them to a memory stream, so most tests compare
 * plain strings. Coordinates that were read back are compared as bits, which tells -0 from 0.
 * Failing writes go to /dev/full, and a null stream is tried in a death test. The two meshio tests
 * share kTriangles and are skipped when the package cannot be imported.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "rw_off/capture.h"
#include "rw_off/rw_off.h"
#include "support/files.h"

namespace {

// A mesh of the given coordinates and polygons.
mesh_data make_mesh(coord_type precision, std::vector<double> xyz,
                    const std::vector<std::vector<int32_t>>& polys) {
  // Each polygon appends its corners and then the corner total so far, so {0, 1, 2} followed by {}
  // pushes 3 and 3. An empty polygon shows as a repeated end.
  mesh_data m;
  m.precision = precision;
  m.xyz = std::move(xyz);
  for (const auto& p : polys) {
    m.corners.insert(m.corners.end(), p.begin(), p.end());
    m.start.push_back(static_cast<int32_t>(m.corners.size()));
  }
  return m;
}

// What write_off writes for MESH, captured in memory (write_off_in_parts when
// PARTS is not 0).
std::string off_text(const mesh_data& mesh, double scale = 1.0, std::size_t parts = 0) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&data, &size);
  EXPECT_NE(fp, nullptr);
  if (fp == nullptr) {
    return {};
  }
  write_stats stats;
  // Any value but 0 would do here: a writer that left the field alone would still show 7 and fail
  // the check for 0 below.
  stats.rounded_points = 7;
  EXPECT_TRUE(parts == 0 ? write_off(fp, mesh, scale, stats)
                         : write_off_in_parts(fp, mesh, scale, stats, parts));
  EXPECT_EQ(stats.rounded_points, 0);
  // open_memstream brings data and size up to date at a flush or a close, so the stream is closed
  // before they are read. The buffer then belongs to the caller, who frees it after copying.
  std::fclose(fp);
  std::string text(data, size);
  std::free(data);
  return text;
}

TEST(WriteOff, ExactBytes) {
  // The polygons have 3, 4, 2, 1 and 0 corners, so the empty one must still give a line, "0". The
  // twelve coordinates below make 4 points, hence the header "4 5 0".
  const std::vector<std::vector<int32_t>> polys = {{0, 1, 2}, {3, 2, 1, 0}, {0, 3}, {2}, {}};
  const mesh_data doubles =
      make_mesh(coord_type::f64,
                {0.1, -0.0, 1e-300, 1.5, 2, -3, 1e21, 123456789.125, 5e-324, 0, 0, 0}, polys);
  const std::string faces = "3 0 1 2\n4 3 2 1 0\n2 0 3\n1 2\n0\n";
  EXPECT_EQ(off_text(doubles),
            "OFF\n4 5 0\n0.1 -0 1e-300\n1.5 2 -3\n1e+21 123456789.125 5e-324\n0 0 0\n" + faces);
  // Doubling is exact in binary, so the texts stay short. The smallest subnormal, 5e-324, becomes
  // the next one, whose shortest text is 1e-323.
  EXPECT_EQ(off_text(doubles, 2.0),
            "OFF\n4 5 0\n0.2 -0 2e-300\n3 4 -6\n2e+21 246913578.25 1e-323\n0 0 0\n" + faces);

  // A float mesh holds floats widened: each is written as the float's shortest text.
  const mesh_data floats = make_mesh(
      coord_type::f32,
      {static_cast<double>(0.1F), static_cast<double>(-0.0F), static_cast<double>(3.4028235e38F)},
      {{0, 0, 0}});
  EXPECT_EQ(off_text(floats), "OFF\n1 1 0\n0.1 -0 3.4028235e+38\n3 0 0 0\n");
  // A scaled coordinate is also written as a float: half of 0.1F is 0.05F and gives "0.05", where
  // the same value printed as a double would be 0.05000000074505806.
  EXPECT_EQ(off_text(floats, 0.5), "OFF\n1 1 0\n0.05 -0 1.7014117e+38\n3 0 0 0\n");

  // A mesh without points and polygons still gets its first line and a line of counts.
  EXPECT_EQ(off_text(mesh_data{}), "OFF\n0 0 0\n");
}

// The coordinates rounded to floats, as bits.
std::vector<uint32_t> float_bits(const std::vector<double>& xyz) {
  // Bits are compared instead of values because -0.0 == 0.0 holds, which would hide a lost sign.
  std::vector<uint32_t> out;
  for (double v : xyz) {
    out.push_back(std::bit_cast<uint32_t>(static_cast<float>(v)));
  }
  return out;
}

// Random meshes through the writer and the reader: counts and corners come
// back exactly, and so do the coordinates of a double mesh. A float mesh's
// shortest float texts read back as the nearest doubles, which round to the
// same floats (the text format keeps no precision).
TEST(WriteOff, RoundTripsRandomMeshes) {
  // The fixed seed gives the same sequence of numbers in each run, so a failing round can be
  // repeated.
  std::mt19937_64 rng(7);
  off_test::message_log log;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const coord_type precision = round % 2 == 0 ? coord_type::f64 : coord_type::f32;
    // Round 0 is the empty mesh and round 1 the large one, a float mesh because its number is odd.
    // The other rounds have 0 to 199 points.
    const int points = round == 0 ? 0 : round == 1 ? 120'000 : static_cast<int>(rng() % 200);
    std::vector<double> xyz;
    for (int k = 0; k < 3 * points; ++k) {
      double v = 0.0;
      do {  // any finite bit pattern: subnormals, huge values, -0 included
        v = std::bit_cast<double>(rng());
        // A float mesh must hold values that are floats widened to double, so the bits drawn above
        // are replaced by those of a random float.
        if (precision == coord_type::f32) {
          v = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(rng())));
        } else if (k % 4 == 0) {
          // Every fourth coordinate of a double mesh is a whole number from -1000 to 999 divided
          // by a power of two up to 128, such as 3 / 4 = 0.75. Random bits alone would hardly ever
          // give such short texts.
          v = std::ldexp(static_cast<double>(rng() % 2000) - 1000.0, -static_cast<int>(rng() % 8));
        }
      } while (!std::isfinite(v));
      xyz.push_back(v);
    }
    std::vector<std::vector<int32_t>> polys;
    // Without points no corner index is valid, and the modulo by points below would divide by
    // zero, so such a mesh gets no polygons.
    const int count = points == 0 ? 0 : static_cast<int>(rng() % 300) + (round == 1 ? 200'000 : 0);
    for (int p = 0; p < count; ++p) {
      // Polygons have 0 to 6 corners, and an index may occur twice in one of them.
      std::vector<int32_t> corners(rng() % 7);
      for (int32_t& c : corners) {
        c = static_cast<int32_t>(rng() % static_cast<uint64_t>(points));
      }
      polys.push_back(corners);
    }
    const mesh_data mesh = make_mesh(precision, xyz, polys);
    const std::string text = off_text(mesh);
    if (round == 1) {  // several blocks: the bytes do not depend on the parts
      // More than 3 MiB of text is required here, so that the comparisons below keep working on a
      // large output if the sizes above are changed.
      EXPECT_GT(text.size(), std::size_t{3} << 20);
      // EXPECT_TRUE on the comparison keeps a mismatch from printing two texts of several
      // megabytes, as EXPECT_EQ would.
      EXPECT_TRUE(off_text(mesh, 1.0, 1) == text);
      EXPECT_TRUE(off_text(mesh, 1.0, 3) == text);
      EXPECT_TRUE(off_text(mesh, 0.5, 1) == off_text(mesh, 0.5, 4));
    }
    mesh_data back;
    std::string messages;
    ASSERT_TRUE(log.capture([&] { return read_off(text, "r.off", back); }, messages)) << messages;
    if (precision == coord_type::f64) {
      EXPECT_EQ(off_test::bits(back.xyz), off_test::bits(mesh.xyz));
    } else {
      EXPECT_EQ(float_bits(back.xyz), float_bits(mesh.xyz));
    }
    EXPECT_EQ(back.start, mesh.start);
    EXPECT_EQ(back.corners, mesh.corners);
    EXPECT_EQ(back.precision, coord_type::f64);
  }
}

// /dev/full opens like a normal file, but a write that reaches it fails for lack of space. The
// small mesh fits in the stream's buffer, so write_off can return false for it only if the bytes
// are pushed out before it returns.
TEST(WriteOff, WriteErrorsAreReported) {
  std::FILE* fp = std::fopen("/dev/full", "w");
  ASSERT_NE(fp, nullptr);
  const mesh_data small = make_mesh(coord_type::f64, {1, 2, 3}, {{0}});
  write_stats stats;
  EXPECT_FALSE(write_off(fp, small, 1.0, stats));
  std::fclose(fp);

  fp = std::fopen("/dev/full", "w");
  ASSERT_NE(fp, nullptr);
  // These are 100,000 points of 18 bytes each, about 1.8 MB, far more than a stream's usual
  // buffer, so the device refuses data while much of the text is still to be written.
  const mesh_data big = make_mesh(coord_type::f64, std::vector<double>(300'000, 0.125), {});
  EXPECT_FALSE(write_off(fp, big, 1.0, stats));
  std::fclose(fp);
}

TEST(WriteOffDeathTest, NullStream) {
  write_stats stats;
  // The call runs in a child process, which must exit with code 3 and print the failed condition
  // on standard error. The suffix DeathTest makes gtest run this suite before the others.
  EXPECT_EXIT(write_off(nullptr, mesh_data{}, 1.0, stats), testing::ExitedWithCode(3),
              "fp != nullptr");
}

// ------------------------------------------------------- another OFF reader

// Debian's python3 with its meshio package (the shims of other pythons on the
// PATH may lack it).
const char* const kPython = "/usr/bin/python3";

bool meshio_available() {
  const std::string command = std::string(kPython) + " -c 'import meshio' >/dev/null 2>&1";
  // The result is 0 only when the shell ran and the import succeeded, so a missing interpreter
  // counts as unavailable too.
  return std::system(command.c_str()) == 0;
}

// Runs SCRIPT with ARG and gives its standard output.
std::string run_python(const temp_dir& dir, const std::string& script, const std::string& arg) {
  const std::string path = dir.file("check.py");
  write_file(path, script);
  // Standard error joins the pipe, so a Python traceback ends up in the returned text and in the
  // failure message below. A warning would also become part of the text that the caller compares.
  const std::string command = std::string(kPython) + " " + path + " " + arg + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; pipe != nullptr && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) {
    out.append(buf, n);
  }
  if (pipe != nullptr) {
    // pclose waits for the child and gives its exit status, so a script that raised an exception
    // fails the test here even when the caller ignores the output.
    EXPECT_EQ(pclose(pipe), 0) << out;
  }
  return out;
}

// meshio reads triangles only; its points print as the shortest text (repr).
const mesh_data kTriangles =
    make_mesh(coord_type::f64, {0.1, -2.5, 1e-7, 3, 4, 5, 1.0 / 3.0, 2e20, -0.0, 7, 8, 9},
              {{0, 1, 2}, {3, 2, 1}, {0, 3, 1}});

TEST(WriteOffMeshio, MeshioReadsTheSamePointsAndTriangles) {
  if (!meshio_available()) {
    GTEST_SKIP() << "python3-meshio is not installed";
  }
  temp_dir dir;
  write_file(dir.file("mesh.off"), off_text(kTriangles));
  const std::string out = run_python(dir,
                                     "import sys, meshio\n"
                                     "m = meshio.read(sys.argv[1])\n"
                                     "for p in m.points:\n"
                                     "    print(' '.join(repr(float(v)) for v in p))\n"
                                     "for c in m.cells:\n"
                                     "    for t in c.data:\n"
                                     "        print(c.type, ' '.join(str(int(i)) for i in t))\n",
                                     dir.file("mesh.off"));
  // Python's repr writes 3.0 for 3 and 1e-07 for 1e-7. The value 1.0 / 3.0 prints as
  // 0.3333333333333333 only if the OFF text kept enough digits to name the same double.
  EXPECT_EQ(out,
            "0.1 -2.5 1e-07\n3.0 4.0 5.0\n0.3333333333333333 2e+20 -0.0\n7.0 8.0 9.0\n"
            "triangle 0 1 2\ntriangle 3 2 1\ntriangle 0 3 1\n");
}

TEST(WriteOffMeshio, ReadsWhatMeshioWrites) {
  if (!meshio_available()) {
    GTEST_SKIP() << "python3-meshio is not installed";
  }
  temp_dir dir;
  const std::string path = dir.file("meshio.off");
  // The script builds the points and triangles of kTriangles again, with 1/3 giving the same
  // double as 1.0 / 3.0, so the result can be compared with kTriangles bit for bit.
  run_python(dir,
             "import sys, meshio, numpy\n"
             "points = numpy.array([[0.1, -2.5, 1e-7], [3, 4, 5], [1/3, 2e20, -0.0], [7, 8, 9]])\n"
             "cells = [('triangle', numpy.array([[0, 1, 2], [3, 2, 1], [0, 3, 1]]))]\n"
             "meshio.write(sys.argv[1], meshio.Mesh(points, cells))\n",
             path);
  mesh_data back;
  std::string messages;
  off_test::message_log log;
  ASSERT_TRUE(log.capture([&] { return read_off(read_file(path), "meshio.off", back); }, messages))
      << messages;
  EXPECT_EQ(off_test::bits(back.xyz), off_test::bits(kTriangles.xyz));
  EXPECT_EQ(back.start, kTriangles.start);
  EXPECT_EQ(back.corners, kTriangles.corners);
}

}  // namespace
