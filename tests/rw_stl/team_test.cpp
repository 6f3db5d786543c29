// The STL and PLY readers and writers on a team against their forms without
// one: the same tables, messages and bytes for teams of several sizes, on
// meshes large enough to be cut into parts, faults included.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "meshmend/threads.h"
#include "rw_ply/ply_support.h"
#include "rw_stl/rw_stl.h"
#include "support/mesh_checks.h"

namespace {

// Points enough for several parts of every pass.
constexpr std::size_t kPoints = 3 * kLargeInput + 17;

// A mesh of N points (floats or doubles, some of them large) and polygons of
// 1 to 8 corners, one of 300 when WIDE.
mesh_data random_mesh(std::mt19937& rng, std::size_t n, coord_type precision, bool wide) {
  mesh_data m;
  m.precision = precision;
  m.name = "part";
  std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
  for (std::size_t k = 0; k < 3 * n; ++k) {
    const double v = coordinate(rng) * (k % 7 == 0 ? 1e30 : 1.0);
    m.xyz.push_back(precision == coord_type::f32 ? static_cast<double>(static_cast<float>(v)) : v);
  }
  std::uniform_int_distribution<int32_t> corner(0, static_cast<int32_t>(n) - 1);
  std::uniform_int_distribution<int> size(1, 8);
  std::size_t corners = 0;
  while (corners < n) {
    const int k = wide && corners == n / 2 ? 300 : size(rng);
    for (int c = 0; c < k; ++c) {
      m.corners.push_back(corner(rng));
    }
    corners += static_cast<std::size_t>(k);
    m.start.push_back(static_cast<int32_t>(m.corners.size()));
  }
  return m;
}

using writer_fn = bool (*)(std::FILE*, const mesh_data&, double, write_stats&, const out_file*,
                           worker_team*);

struct written {
  std::string bytes;
  bool ok = false;
  int32_t rounded = 0;
};

written write_with(writer_fn writer, const mesh_data& mesh, double scale, worker_team* team) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&data, &size);
  write_stats stats;
  written w;
  w.ok = writer(fp, mesh, scale, stats, nullptr, team);
  std::fclose(fp);
  w.bytes.assign(data, size);
  std::free(data);
  w.rounded = stats.rounded_points;
  return w;
}

TEST(FormatsOnTeam, WritersGiveTheBytesOfTheSerialWriters) {
  std::mt19937 rng(311);
  worker_team team1(1);
  worker_team team4(4);
  struct writer_row {
    const char* name;
    writer_fn writer;
  };
  const writer_row writers[] = {{"stl", write_stl}, {"ply", write_ply}};
  for (const writer_row& w : writers) {
    for (const coord_type precision : {coord_type::f32, coord_type::f64}) {
      for (const bool ascii : {false, true}) {
        mesh_data mesh = random_mesh(rng, kPoints, precision, ascii);
        mesh.ascii = ascii;
        for (const double scale : {1.0, 0.5}) {
          SCOPED_TRACE(std::string(w.name) + (ascii ? " text" : " binary") +
                       (precision == coord_type::f64 ? ", doubles" : ", floats") + ", scale " +
                       std::to_string(scale));
          const written want = write_with(w.writer, mesh, scale, nullptr);
          ASSERT_TRUE(want.ok);
          for (worker_team* team : {&team1, &team4}) {
            const written got = write_with(w.writer, mesh, scale, team);
            EXPECT_TRUE(got.ok);
            EXPECT_EQ(got.rounded, want.rounded);
            EXPECT_TRUE(got.bytes == want.bytes)
                << "sizes " << got.bytes.size() << " and " << want.bytes.size();
          }
        }
      }
    }
  }
}

// What a reader gives for BYTES, with its message.
struct read_result {
  bool ok = false;
  mesh_data mesh;
  std::string message;
};

template <class Read>
read_result read_with(const Read& read) {
  temp_dir dir;
  const std::string path = dir.file("channel.txt");
  EXPECT_EQ(msg_open(path.c_str()), 1);
  read_result r;
  r.ok = read(r.mesh);
  msg_flush();
  msg_open(nullptr);
  r.message = read_file(path);
  return r;
}

void expect_same(const read_result& got, const read_result& want) {
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.message, want.message);
  if (want.ok) {
    mesh_checks::expect_same(got.mesh, want.mesh);
  }
}

// The binary STL of MESH's triangles, with one coordinate of facet BAD made
// infinite when BAD is not negative.
std::string stl_bytes(const mesh_data& mesh, long bad) {
  std::string bytes = write_with(write_stl, mesh, 1.0, nullptr).bytes;
  if (bad >= 0) {
    const float inf = std::numeric_limits<float>::infinity();
    const auto at = 84 + 50 * static_cast<std::size_t>(bad) + 12 + 4;
    const auto u = std::bit_cast<uint32_t>(inf);
    for (int k = 0; k < 4; ++k) {
      bytes[at + static_cast<std::size_t>(k)] =
          static_cast<char>(static_cast<unsigned char>(u >> (8 * k)));
    }
  }
  return bytes;
}

TEST(FormatsOnTeam, ReadersGiveTheTablesAndMessagesOfTheSerialReaders) {
  std::mt19937 rng(4242);
  worker_team team1(1);
  worker_team team3(3);
  mesh_data triangles = random_mesh(rng, kPoints, coord_type::f32, false);
  const long last = static_cast<long>(stl_facets(triangles)) - 1;
  for (const long bad : {-1L, 5L, last}) {
    SCOPED_TRACE("stl, bad facet " + std::to_string(bad));
    const std::string bytes = stl_bytes(triangles, bad);
    const read_result want = read_with([&](mesh_data& m) { return read_stl(bytes, "t.stl", m); });
    EXPECT_EQ(want.ok, bad < 0);
    for (worker_team* team : {&team1, &team3}) {
      expect_same(read_with([&](mesh_data& m) { return read_stl_on(bytes, "t.stl", m, team); }),
                  want);
    }
  }
  for (const coord_type precision : {coord_type::f32, coord_type::f64}) {
    mesh_data mesh = random_mesh(rng, kPoints, precision, precision == coord_type::f64);
    const std::string good = write_with(write_ply, mesh, 1.0, nullptr).bytes;
    // Faults the fast walks give up on, so that the plain walk names them:
    // a corner past the points, and a polygon whose count runs past the end.
    mesh_data past = mesh;
    past.corners[past.corners.size() / 3] = static_cast<int32_t>(kPoints);
    const std::string bad_corner = write_with(write_ply, past, 1.0, nullptr).bytes;
    const std::string cut = good.substr(0, good.size() - 7);
    mesh_data far = mesh;
    far.xyz[far.xyz.size() / 2] = std::numeric_limits<double>::infinity();
    far.precision = coord_type::f64;
    const std::string infinite = write_with(write_ply, far, 1.0, nullptr).bytes;
    for (const std::string* bytes : {&good, &bad_corner, &cut, &infinite}) {
      SCOPED_TRACE("ply, file of " + std::to_string(bytes->size()) + " bytes");
      const read_result want =
          read_with([&](mesh_data& m) { return read_ply(*bytes, "t.ply", m); });
      EXPECT_EQ(want.ok, bytes == &good);
      for (worker_team* team : {&team1, &team3}) {
        expect_same(read_with([&](mesh_data& m) { return read_ply_on(*bytes, "t.ply", m, team); }),
                    want);
      }
    }
  }
}

}  // namespace
