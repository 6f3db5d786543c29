// The real cleanup passes against the plain reference of reference_cleanup.h,
// on a fixed example and on many small random meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "cleanup/fixture.h"
#include "cleanup/pointref.h"
#include "cleanup/reference_cleanup.h"
#include "cleanup/remove.h"
#include "cleanup/weld.h"

namespace {
using cleanup_test::mesh;
using cleanup_test::reference_result;
using cleanup_test::xyz;

// The whole cleanup through the real passes, in the pipeline's order.
reference_result run_passes(const mesh& in, double d) {
  auto op = cleanup_test::make_object(in);
  reference_result r;
  r.welded = weld_points(op.get(), d);
  r.repeats = remove_repeat_vertices(op.get());
  r.degenerate = remove_degenerate_polys(op.get());
  r.unused = remove_unused_points(op.get());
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

// Coordinates on a half-unit grid, so that many points coincide, tie in x or
// lie exactly on a window's bound; some are nudged by one float step, some
// are zeros of either sign.
class mesh_maker {
 public:
  explicit mesh_maker(uint32_t seed) : rng_(seed) {}

  mesh make() {
    mesh m;
    const int sizes[] = {0, 1, 2, 3, 5, 8, 12, 20, 45};
    const auto n = static_cast<std::size_t>(sizes[below(std::size(sizes))]);
    for (std::size_t k = 0; k < n; ++k) {
      m.points.push_back(k > 0 && chance(40) ? near(m.points[below(k)]) : fresh());
    }
    const std::size_t polys = n == 0 ? below(2) : below(10);
    for (std::size_t p = 0; p < polys; ++p) {
      m.codes.push_back(static_cast<uint32_t>(below(0x10000)));
      m.polys.push_back(n == 0 ? std::vector<int32_t>{} : corners(n));
    }
    return m;
  }

 private:
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng_);
  }
  bool chance(std::size_t percent) { return below(100) < percent; }

  float grid() {
    if (chance(10)) {
      return chance(50) ? -0.0F : 0.0F;
    }
    return 0.5F * static_cast<float>(static_cast<int>(below(9)) - 4);
  }
  xyz fresh() { return {grid(), grid(), grid()}; }

  float nudge(float v) {
    switch (below(4)) {
      case 0:
        return std::nextafter(v, std::numeric_limits<float>::infinity());
      case 1:
        return std::nextafter(v, -std::numeric_limits<float>::infinity());
      case 2:
        return v + (chance(50) ? 0.5F : -0.5F);
      default:
        return v + (chance(50) ? 1.0F : -1.0F);
    }
  }
  // A copy of P, exact or with one coordinate moved.
  xyz near(xyz p) {
    switch (below(4)) {
      case 0:
        return p;
      case 1:
        p.x = nudge(p.x);
        return p;
      case 2:
        p.y = nudge(p.y);
        return p;
      default:
        p.z = nudge(p.z);
        return p;
    }
  }

  // Corners that often repeat the one before, and often name point 0, which
  // so becomes shared by many polygons.
  std::vector<int32_t> corners(std::size_t n) {
    std::vector<int32_t> out(below(7));
    for (std::size_t c = 0; c < out.size(); ++c) {
      if (c > 0 && chance(25)) {
        out[c] = out[c - 1];
      } else if (chance(15)) {
        out[c] = 0;
      } else {
        out[c] = static_cast<int32_t>(below(n));
      }
    }
    return out;
  }

  std::mt19937 rng_;
};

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
      const reference_result real = run_passes(in, d);
      if (!same(real, ref)) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", distance " << d << "\n" << in);
        expect_same(real, ref);
        return;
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
