// The flat mend and the mend of a mesh in parts on a team against their
// serial forms: flat_mend_on against flat_mend, mend_mesh_on against
// mend_mesh, with teams of several sizes and tables cut into several parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cleanup/fixture.h"
#include "meshmend/flat_mend.h"
#include "meshmend/mend_mesh.h"
#include "meshmend/threads.h"
#include "support/broken_mend_inputs.h"

namespace {

// Polygons of 0 to 6 corners over the points NAMED, with runs on one point.
struct polygons {
  std::vector<int32_t> start{0};
  std::vector<int32_t> corners;
};

polygons random_polygons(std::mt19937& rng, const std::vector<int32_t>& named, std::size_t count) {
  polygons p;
  std::uniform_int_distribution<std::size_t> size(0, 6);
  std::uniform_int_distribution<std::size_t> pick(0, named.size() - 1);
  std::bernoulli_distribution repeat(0.15);
  for (std::size_t q = 0; q < count; ++q) {
    const std::size_t corners = size(rng);
    for (std::size_t c = 0; c < corners; ++c) {
      const bool again = c > 0 && repeat(rng);
      p.corners.push_back(again ? p.corners.back() : named[pick(rng)]);
    }
    p.start.push_back(static_cast<int32_t>(p.corners.size()));
  }
  return p;
}

// A survivor table over N points as a weld gives it (every point welded into
// a survivor below it, or its own), except that points no corner names may
// be welded into a point that is welded itself; NAMED gets the points the
// corners may name (the survivors and the points welded into them).
std::vector<uint32_t> random_survivors(std::mt19937& rng, std::size_t n,
                                       std::vector<int32_t>& named) {
  std::vector<uint32_t> survivor(n);
  std::vector<uint32_t> roots;
  std::bernoulli_distribution welded(0.4);
  std::bernoulli_distribution unnamed(0.1);
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0 && unnamed(rng)) {
      survivor[k] = std::uniform_int_distribution<uint32_t>(0, static_cast<uint32_t>(k - 1))(rng);
      continue;  // named by no corner
    }
    if (!roots.empty() && welded(rng)) {
      survivor[k] = roots[std::uniform_int_distribution<std::size_t>(0, roots.size() - 1)(rng)];
    } else {
      survivor[k] = static_cast<uint32_t>(k);
      roots.push_back(static_cast<uint32_t>(k));
    }
    named.push_back(static_cast<int32_t>(k));
  }
  return survivor;
}

void expect_same(const flat_mend_result& got, const flat_mend_result& want) {
  EXPECT_EQ(got.start, want.start);
  EXPECT_EQ(got.corners, want.corners);
  EXPECT_EQ(got.source, want.source);
  EXPECT_EQ(got.output_number, want.output_number);
  EXPECT_EQ(got.counts.repeats, want.counts.repeats);
  EXPECT_EQ(got.counts.degenerates, want.counts.degenerates);
  EXPECT_EQ(got.counts.unused, want.counts.unused);
  EXPECT_EQ(got.points_left, want.points_left);
}

TEST(FlatMendOn, MatchesTheSerialMendForEveryTeamAndSplit) {
  std::mt19937 rng(1726);
  worker_team team1(1);
  worker_team team3(3);
  worker_team* const teams[] = {nullptr, &team1, &team3};
  int32_t kept_total = 0;
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 400)(rng);
    std::vector<int32_t> named;
    const bool weld = round % 3 != 0;
    std::vector<uint32_t> survivor;
    if (weld) {
      survivor = random_survivors(rng, n, named);
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        named.push_back(static_cast<int32_t>(k));
      }
    }
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
    const polygons p = random_polygons(rng, named, count);
    const auto points = static_cast<int32_t>(n);
    const flat_mend_result want = flat_mend(p.start, p.corners, points, survivor);
    kept_total += want.points_left;
    for (worker_team* team : teams) {
      // Threads started for each step cost more: fewer splits without a team.
      const std::vector<std::size_t> splits = team == nullptr
                                                  ? std::vector<std::size_t>{0, 3}
                                                  : std::vector<std::size_t>{0, 1, 2, 3, 7, 16};
      for (const std::size_t parts : splits) {
        SCOPED_TRACE("round " + std::to_string(round) + ", parts " + std::to_string(parts) +
                     (team == nullptr ? ", no team" : ", a team"));
        expect_same(flat_mend_on(p.start, p.corners, points, survivor, team, parts), want);
      }
    }
  }
  EXPECT_GT(kept_total, 0);
}

TEST(FlatMendOnDeathTest, BrokenPreconditions) {
  for (const broken_mend_inputs::row& r : broken_mend_inputs::rows()) {
    for (const std::size_t parts : {std::size_t{1}, std::size_t{2}}) {
      SCOPED_TRACE(std::string(r.name) + ", parts " + std::to_string(parts));
      EXPECT_EXIT(flat_mend_on(r.start, r.corners, r.points, r.survivor, nullptr, parts),
                  testing::ExitedWithCode(3),
                  std::string("Assertion failed: ") + r.message + ".*, file flat_mend");
    }
  }
}

// A soup of TRIANGLES triangles over a jittered grid, as a scan gives it:
// every corner a point of its own, neighbours a little apart, in the
// precision PRECISION; a few degenerate triangles and unused points.
mesh_data random_soup(std::mt19937& rng, std::size_t triangles, coord_type precision) {
  mesh_data m;
  m.precision = precision;
  std::uniform_int_distribution<int> cell(0, 160);
  std::uniform_real_distribution<double> jitter(-0.002, 0.002);
  std::bernoulli_distribution flat(0.01);
  const auto coordinate = [&](int c) {
    const double v = 0.1 * c + jitter(rng);
    return precision == coord_type::f32 ? static_cast<double>(static_cast<float>(v)) : v;
  };
  for (std::size_t t = 0; t < triangles; ++t) {
    const int x = cell(rng);
    const int y = cell(rng);
    const int corners[3][2] = {{x, y}, {flat(rng) ? x : x + 1, y}, {x, y + 1}};
    for (const auto& c : corners) {
      m.corners.push_back(m.points());
      m.xyz.push_back(coordinate(c[0]));
      m.xyz.push_back(coordinate(c[1]));
      m.xyz.push_back(coordinate((c[0] + c[1]) % 3));
    }
    m.start.push_back(static_cast<int32_t>(m.corners.size()));
  }
  for (int k = 0; k < 5; ++k) {  // unused points
    m.xyz.insert(m.xyz.end(), {coordinate(k), 0.0, 0.0});
  }
  return m;
}

struct mend_run {
  mesh_data mesh;
  mend_counts counts;
  std::vector<int32_t> map;
  std::string printed;
};

template <class Mend>
mend_run run_mend(const mesh_data& in, const Mend& mend) {
  mend_run r{in, {}, {}, {}};
  cleanup_test::channel_capture capture;
  r.counts = mend(r.mesh, &r.map);
  r.printed = capture.text();
  return r;
}

TEST(MendMeshOn, MatchesTheSerialMendForEveryTeam) {
  std::mt19937 rng(5150);
  worker_team team1(1);
  worker_team team2(2);
  worker_team team5(5);
  worker_team* const teams[] = {nullptr, &team1, &team2, &team5};
  // Large enough that the weld, the removals and the moves are cut in parts.
  for (const coord_type precision : {coord_type::f32, coord_type::f64}) {
    const mesh_data in = random_soup(rng, 2 * kLargeInput / 3 + 1000, precision);
    for (const double d : {0.005, 0.0, -1.0}) {
      SCOPED_TRACE("distance " + std::to_string(d));
      const mend_run want = run_mend(
          in, [d](mesh_data& m, std::vector<int32_t>* map) { return mend_mesh(m, d, map); });
      if (d > 0.0) {
        EXPECT_GT(want.counts.welded, 0);
        EXPECT_GT(want.counts.degenerates, 0);
      }
      for (worker_team* team : teams) {
        const mend_run got = run_mend(in, [d, team](mesh_data& m, std::vector<int32_t>* map) {
          return mend_mesh_on(m, d, team, map);
        });
        EXPECT_EQ(got.mesh.xyz, want.mesh.xyz);
        EXPECT_EQ(got.mesh.start, want.mesh.start);
        EXPECT_EQ(got.mesh.corners, want.mesh.corners);
        EXPECT_EQ(got.map, want.map);
        EXPECT_EQ(got.printed, want.printed);
        EXPECT_EQ(got.counts.welded, want.counts.welded);
        EXPECT_EQ(got.counts.repeats, want.counts.repeats);
        EXPECT_EQ(got.counts.degenerates, want.counts.degenerates);
        EXPECT_EQ(got.counts.unused, want.counts.unused);
      }
    }
  }
}

}  // namespace
