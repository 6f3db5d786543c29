// The real cleanup passes against the plain reference of reference_cleanup.h,
// on a fixed example and on many small random meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cleanup/fixture.h"
#include "cleanup/literal_cleanup.h"
#include "cleanup/pointref.h"
#include "cleanup/random_meshes.h"
#include "cleanup/reference_cleanup.h"
#include "meshmend/remove.h"
#include "meshmend/weld.h"

namespace {
using cleanup_test::mesh;
using cleanup_test::mesh_maker;
using cleanup_test::reference_result;
using cleanup_test::xyz;

// The whole cleanup through the real passes in the pipeline's order: the three
// removal passes one by one, or in their shared walks when FUSED.
reference_result run_passes(const mesh& in, double d, bool fused = false) {
  auto op = cleanup_test::make_object(in);
  reference_result r;
  r.welded = weld_points(op.get(), d);
  if (fused) {
    const removal_counts removed = remove_after_weld(op.get());
    r.repeats = removed.repeats;
    r.degenerate = removed.degenerates;
    r.unused = removed.unused;
  } else {
    r.repeats = remove_repeat_vertices(op.get());
    r.degenerate = remove_degenerate_polys(op.get());
    r.unused = remove_unused_points(op.get());
  }
  r.out = cleanup_test::snapshot(op.get());
  std::vector<int32_t> numbers;
  for (std::size_t k = 1; k <= r.out.points.size(); ++k) {
    numbers.push_back(static_cast<int32_t>(k));
  }
  EXPECT_EQ(cleanup_test::point_numbers(op.get()), numbers);
  EXPECT_EQ(op->points->count, static_cast<int32_t>(r.out.points.size()));
  EXPECT_EQ(op->polys->count, static_cast<int32_t>(r.out.polys.size()));
  return r;
}

bool same(const reference_result& a, const reference_result& b) {
  return a.welded == b.welded && a.repeats == b.repeats && a.degenerate == b.degenerate &&
         a.unused == b.unused && a.out == b.out;
}

void expect_same(const reference_result& real, const reference_result& ref) {
  EXPECT_EQ(real.welded, ref.welded);
  EXPECT_EQ(real.repeats, ref.repeats);
  EXPECT_EQ(real.degenerate, ref.degenerate);
  EXPECT_EQ(real.unused, ref.unused);
  EXPECT_EQ(real.out, ref.out);
}

TEST(CleanupDifferential, TilesExample) {
  const mesh in{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 0, 0.2F}, {0, 10, 0}, {10, 10, 0}},
                {1, 1},
                {{0, 1, 2}, {3, 5, 4}}};
  const mesh out{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}}, {1, 1}, {{0, 1, 2}, {1, 3, 2}}};
  const reference_result ref = cleanup_test::reference_cleanup(in, 0.5);
  EXPECT_EQ(ref.welded, 2);
  EXPECT_EQ(ref.repeats, 0);
  EXPECT_EQ(ref.degenerate, 0);
  EXPECT_EQ(ref.unused, 2);
  EXPECT_EQ(ref.out, out);
  cleanup_test::channel_capture quiet;
  expect_same(run_passes(in, 0.5), ref);
}

TEST(CleanupDifferential, RandomMeshes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double distances[] = {0.0, static_cast<double>(1e-7F), -0.5, 0.5, 1.0, 0.75, inf, -inf};
  mesh_maker maker(20240611);
  reference_result totals;
  cleanup_test::channel_capture quiet;
  for (int round = 0; round < 1000; ++round) {
    const mesh in = maker.make();
    for (const double d : distances) {
      const reference_result ref = cleanup_test::reference_cleanup(in, d);
      for (const bool fused : {false, true}) {
        const reference_result real = run_passes(in, d, fused);
        if (!same(real, ref)) {
          SCOPED_TRACE(testing::Message() << "round " << round << ", distance " << d
                                          << (fused ? ", shared walks" : "") << "\n"
                                          << in);
          expect_same(real, ref);
          return;
        }
      }
      totals.welded += ref.welded;
      totals.repeats += ref.repeats;
      totals.degenerate += ref.degenerate;
      totals.unused += ref.unused;
    }
  }
  // The meshes exercise every pass.
  EXPECT_GT(totals.welded, 0);
  EXPECT_GT(totals.repeats, 0);
  EXPECT_GT(totals.degenerate, 0);
  EXPECT_GT(totals.unused, 0);
}

}  // namespace

namespace {

// The whole cleanup through the library and through the literal steps on the
// object itself, with the welding messages, on meshes large enough for every
// path of the sort and the welding index.
struct full_result {
  reference_result counts;
  std::string text;
};

template <class Weld, class Unused>
full_result run_with(const mesh& in, double d, cleanup_test::channel_capture& capture, Weld weld,
                     Unused unused) {
  auto op = cleanup_test::make_object(in);
  const std::size_t before = capture.text().size();
  full_result r;
  r.counts.welded = weld(op.get(), d);
  r.text = capture.text().substr(before);
  r.counts.repeats = remove_repeat_vertices(op.get());
  r.counts.degenerate = remove_degenerate_polys(op.get());
  r.counts.unused = unused(op.get());
  r.counts.out = cleanup_test::snapshot(op.get());
  EXPECT_EQ(cleanup_test::point_numbers(op.get()).size(), r.counts.out.points.size());
  return r;
}

enum class mesh_shape { cloud, plane, lattice, clusters };

// Points of a shape; polygons of 0 to 6 corners that share points, repeat
// corners and leave some points unused.
mesh make_shaped(mesh_shape shape, std::size_t n, std::mt19937& rng) {
  const auto below = [&rng](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng);
  };
  const auto grid = [&](std::size_t span, float step) {
    return step * (static_cast<float>(below(span)) - static_cast<float>(span / 2));
  };
  mesh m;
  for (std::size_t k = 0; k < n; ++k) {
    switch (shape) {
      case mesh_shape::cloud:
        m.points.push_back({grid(40, 0.25F), grid(40, 0.25F), grid(4, 0.25F)});
        break;
      case mesh_shape::plane:
        m.points.push_back({0.0F, grid(30, 0.25F), grid(30, 0.25F)});
        break;
      case mesh_shape::lattice:
        m.points.push_back({grid(8, 0.5F), grid(8, 0.5F), grid(8, 0.5F)});
        break;
      case mesh_shape::clusters: {
        const float cx = grid(50, 3.0F);
        const float cy = grid(50, 3.0F);
        const float j = grid(5, 0.125F);
        m.points.push_back({cx + j, cy - j, grid(3, 0.125F)});
        break;
      }
    }
  }
  const std::size_t polys = n == 0 ? 0 : n / 2 + below(n / 2 + 1);
  for (std::size_t p = 0; p < polys; ++p) {
    std::vector<int32_t> corners(below(7));
    for (std::size_t c = 0; c < corners.size(); ++c) {
      const bool repeat = c > 0 && below(6) == 0;
      corners[c] = repeat ? corners[c - 1] : static_cast<int32_t>(below(n));
    }
    m.codes.push_back(static_cast<uint32_t>(below(0x10000)));
    m.polys.push_back(corners);
  }
  return m;
}

TEST(CleanupDifferential, MatchTheLiteralStepsOnTheObject) {
  const double inf = std::numeric_limits<double>::infinity();
  const double distances[] = {0.0,  -0.0, 0.25,    0.5,
                              0.3,  1.0,  -0.5,    inf,
                              -inf, 1e30, 1.4e-45, std::numeric_limits<double>::quiet_NaN()};
  const mesh_shape shapes[] = {mesh_shape::cloud, mesh_shape::plane, mesh_shape::lattice,
                               mesh_shape::clusters};
  const std::size_t sizes[] = {0, 1, 2, 5, 99, 101, 257, 1200, 2500};
  std::mt19937 rng(4242);
  cleanup_test::channel_capture capture;
  const auto literal_unused = [](object_t* op) { return cleanup_test::literal_remove_unused(op); };
  int32_t welded = 0;
  for (const mesh_shape shape : shapes) {
    for (const std::size_t n : sizes) {
      const mesh in = make_shaped(shape, n, rng);
      for (std::size_t k = 0; k < std::size(distances); ++k) {
        const double d = distances[k];
        if (n > 1000 && k % 3 != 0) {
          continue;  // the large meshes with every third distance
        }
        SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape) << ", " << n
                                        << " points, distance " << d);
        const full_result expected =
            run_with(in, d, capture, cleanup_test::literal_weld, literal_unused);
        const full_result real = run_with(in, d, capture, weld_points, remove_unused_points);
        ASSERT_TRUE(same(real.counts, expected.counts));
        ASSERT_EQ(real.text, expected.text);
        welded += expected.counts.welded;
      }
    }
  }
  EXPECT_GT(welded, 0);
}

}  // namespace
