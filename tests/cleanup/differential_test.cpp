// The real cleanup passes against the plain reference of reference_cleanup.h,
// on a fixed example and on many small random meshes.
#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cleanup/fixture.h"
#include "cleanup/literal_cleanup.h"
#include "cleanup/pointref.h"
#include "cleanup/random_meshes.h"
#include "cleanup/reference_cleanup.h"
#include "cleanup/weld/gaporder.h"
#include "cleanup/weld/literal_scan.h"
#include "meshmend/remove.h"
#include "meshmend/threads.h"
#include "meshmend/weld.h"
#include "support/cpu_set.h"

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
  // The weld has to come first, because each step makes work for the next: a triangle 0 1 2 whose
  // point 1 goes into 0 becomes 0 0 2, loses the repeat, is dropped with two corners left, and so
  // leaves its points unused.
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
  // The points left must be numbered without gaps, whatever was removed between them: four points
  // must read 1, 2, 3, 4.
  for (std::size_t k = 1; k <= r.out.points.size(); ++k) {
    numbers.push_back(static_cast<int32_t>(k));
  }
  EXPECT_EQ(cleanup_test::point_numbers(op.get()), numbers);
  // EXPECT rather than ASSERT here and above, because ASSERT can only leave a function that
  // returns void.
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

// Point 3 lies 0.2 from point 1 and point 4 equals point 2, so both are welded at 0.5. The second
// triangle 3 5 4 becomes 1 5 2, and once points 3 and 4 are gone point 5 moves down to 3, which
// gives 1 3 2.
TEST(CleanupDifferential, TilesExample) {
  const mesh in{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 0, 0.2F}, {0, 10, 0}, {10, 10, 0}},
                {1, 1},
                {{0, 1, 2}, {3, 5, 4}}};
  const mesh out{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}}, {1, 1}, {{0, 1, 2}, {1, 3, 2}}};
  const reference_result ref = cleanup_test::reference_cleanup(in, 0.5);
  // The reference is first held to counts worked out by hand, so that agreeing with it below
  // cannot just mean two equal errors.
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
          // A trace is attached only to failures reported while it is in scope, so expect_same has
          // to run inside this block.
          SCOPED_TRACE(testing::Message() << "round " << round << ", distance " << d
                                          << (fused ? ", shared walks" : "") << "\n"
                                          << in);
          expect_same(real, ref);
          return;
        }
      }
      // These sums guard against meshes that never reach a pass, which would let every comparison
      // succeed with nothing tested.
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

// Only the weld and the removal of unused points are passed in; the other two removals are the
// library's in both runs. A difference between two runs therefore starts in one of the steps
// passed in.
template <class Weld, class Unused>
full_result run_with(const mesh& in, double d, cleanup_test::channel_capture& capture, Weld weld,
                     Unused unused) {
  auto op = cleanup_test::make_object(in);
  // All runs of the test share one capture whose text only grows, so its length now marks where
  // this run's messages begin.
  const std::size_t before = capture.text().size();
  full_result r;
  r.counts.welded = weld(op.get(), d);
  // Read straight after the weld, before the removals run, so that it holds the welding messages
  // alone.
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
  // BOUND must be at least 1: for 0, bound - 1 wraps to the largest size and the result could be
  // any index.
  const auto below = [&rng](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng);
  };
  // SPAN places about zero: 40 at a step of 0.25 run from -5 to 4.75. The steps used are exact in
  // float, so points on one place are equal, not nearly equal.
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
      // One offset moves x up and y down, so a cluster lies along a diagonal, at most 0.25 from
      // its centre on each axis. Different centres are at least 3 apart on an axis, so the finite
      // distances up to 1 cannot join them.
      case mesh_shape::clusters: {
        const float cx = grid(50, 3.0F);
        const float cy = grid(50, 3.0F);
        const float j = grid(5, 0.125F);
        m.points.push_back({cx + j, cy - j, grid(3, 0.125F)});
        break;
      }
    }
  }
  // From n / 2 to twice that: 2 to 4 polygons for 5 points. Without points there must be none,
  // since a corner would have nothing to name.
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
  // NaN makes every ordered comparison false, and 1.4e-45 is about the smallest positive float.
  // The library has to treat each of these as the literal steps do.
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
        // For the sizes above 1000 this leaves k = 0, 3, 6 and 9: the distances 0.0, 0.5, -0.5 and
        // 1e30.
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

namespace {

// Meshes of double coordinates, as OBJ, OFF and double PLY files hold them,
// welded through weld_survivors against the reference weld and the literal
// scan.
struct point_d {
  double x;
  double y;
  double z;
};

struct mesh_d {
  std::vector<point_d> points;
  std::vector<std::vector<int32_t>> polys;
};

struct weld_result {
  int32_t welded = 0;
  std::vector<std::vector<int32_t>> polys;
  bool operator==(const weld_result&) const = default;
};

std::vector<uint8_t> used_of(const mesh_d& m) {
  std::vector<uint8_t> used(m.points.size(), 0);
  for (const auto& poly : m.polys) {
    for (const int32_t c : poly) {
      used[static_cast<std::size_t>(c)] = 1;
    }
  }
  return used;
}

std::vector<uint32_t> flat_survivors(const mesh_d& m, double d, int32_t& welded) {
  std::vector<double> x, y, z;
  for (const point_d& p : m.points) {
    x.push_back(p.x);
    y.push_back(p.y);
    z.push_back(p.z);
  }
  std::vector<uint32_t> survivor;
  welded = weld_survivors(x, y, z, used_of(m), d, survivor);
  return survivor;
}

// Looks each corner up once and follows no chain, so the table must already give final survivors.
// at() throws if the table is too short for a corner.
weld_result renamed(const mesh_d& m, int32_t welded, const std::vector<uint32_t>& survivor) {
  weld_result r{welded, m.polys};
  for (auto& poly : r.polys) {
    for (int32_t& c : poly) {
      c = static_cast<int32_t>(survivor.at(static_cast<std::size_t>(c)));
    }
  }
  return r;
}

weld_result flat_weld(const mesh_d& m, double d) {
  int32_t welded = 0;
  // A statement of its own, because this call sets welded; as an argument beside it, welded could
  // be read too early.
  const std::vector<uint32_t> survivor = flat_survivors(m, d, welded);
  return renamed(m, welded, survivor);
}

// Coordinates on a lattice of STEP about an origin (0, or a surveyed place far
// from it where the sums of the bounds round), so that many points coincide,
// tie in x or lie on a bound; some are nudged by one double step or by a step
// of the lattice added to a neighbour's value, some are zeros of either sign.
class double_mesh_maker {
 public:
  explicit double_mesh_maker(uint32_t seed) : rng_(seed) {}

  // ORIGIN and STEP are stored before any point is drawn, because grid() and nudge() read them.
  // The generator runs on between calls, so a mesh depends on the calls before it.
  mesh_d make(double origin, double step) {
    origin_ = origin;
    step_ = step;
    mesh_d m;
    const int sizes[] = {0, 1, 2, 3, 5, 8, 12, 20, 45};
    const auto n = static_cast<std::size_t>(sizes[below(std::size(sizes))]);
    for (std::size_t k = 0; k < n; ++k) {
      m.points.push_back(k > 0 && chance(40) ? near(m.points[below(k)]) : fresh());
    }
    const std::size_t polys = n == 0 ? below(2) : below(10);
    for (std::size_t p = 0; p < polys; ++p) {
      std::vector<int32_t> corners(n == 0 ? 0 : below(7));
      for (int32_t& c : corners) {
        c = static_cast<int32_t>(below(n));
      }
      m.polys.push_back(corners);
    }
    return m;
  }

 private:
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng_);
  }
  bool chance(std::size_t percent) { return below(100) < percent; }

  double grid() {
    // Only about the origin 0 does a signed zero belong to the lattice. The two zeros compare
    // equal but differ in the sign bit, so code working on bits would tell them apart.
    if (origin_ == 0.0 && chance(10)) {
      return chance(50) ? -0.0 : 0.0;
    }
    // Nine places, from four steps below the origin to four above. The int cast comes before the
    // subtraction, because an unsigned 0 - 4 would wrap to a huge number.
    return origin_ + step_ * static_cast<double>(static_cast<int>(below(9)) - 4);
  }
  point_d fresh() { return {grid(), grid(), grid()}; }

  double nudge(double v) {
    switch (below(4)) {
      case 0:
        return std::nextafter(v, std::numeric_limits<double>::infinity());
      case 1:
        return std::nextafter(v, -std::numeric_limits<double>::infinity());
      case 2:
        return v + (chance(50) ? step_ : -step_);
      default:
        return v + (chance(50) ? 0.5 * step_ : -2.0 * step_);
    }
  }
  // P is a copy, so the earlier point stays as it was. At most one coordinate moves, so whether
  // the pair is close enough depends on a single axis.
  point_d near(point_d p) {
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

  std::mt19937 rng_;
  double origin_ = 0.0;
  double step_ = 0.5;
};

TEST(CleanupDifferential, DoubleMeshesMatchTheReferenceWeld) {
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct place {
    double origin;
    double step;
  };
  // Far from zero doubles lie farther apart: at 1e300 a step of 1e285 is only about seven of them.
  // At the two middle origins 0.001 is not exact in binary, so the sums round.
  const place places[] = {{0.0, 0.5}, {512345.678, 0.001}, {-4321987.5, 0.001}, {1e300, 1e285}};
  double_mesh_maker maker(20261226);
  int32_t welded = 0;
  for (const place& at : places) {
    const double s = at.step;
    const double distances[] = {0.0, -0.0, s, 0.5 * s, 1.5 * s, 2 * s, -s, inf, -inf, 1e-300, tiny};
    for (int round = 0; round < 300; ++round) {
      const mesh_d in = maker.make(at.origin, s);
      for (const double d : distances) {
        // The reference welds its mesh in place, so it gets a copy; IN is still needed for
        // flat_weld and the next distance.
        mesh_d ref = in;
        const int32_t ref_welded = cleanup_test::reference_weld(ref, d);
        const weld_result expected{ref_welded, ref.polys};
        const weld_result real = flat_weld(in, d);
        ASSERT_EQ(real, expected) << "origin " << at.origin << ", round " << round << ", distance "
                                  << d;
        welded += expected.welded;
      }
    }
  }
  EXPECT_GT(welded, 0);
}

// The literal scan over the slots of the sort by x, on a mesh's points.
weld_result literal_double_weld(const mesh_d& m, double d) {
  const std::vector<uint8_t> used = used_of(m);
  std::vector<double> keys;
  for (const point_d& p : m.points) {
    keys.push_back(p.x);
  }
  // slot_of maps a point to its slot, not a slot to its point: with 2, 0, 1 point 0 goes into slot
  // 2.
  const std::vector<uint32_t> slot_of = gap_pass_slots(keys);
  std::vector<basic_weld_point<double>> slots(m.points.size());
  for (std::size_t k = 0; k < m.points.size(); ++k) {
    const point_d& p = m.points[k];
    slots[slot_of[k]] = {p.x, p.y, p.z, weld_id(static_cast<uint32_t>(k), used[k] != 0)};
  }
  std::vector<uint32_t> survivor(m.points.size());
  std::iota(survivor.begin(), survivor.end(), 0U);
  const int32_t welded = cleanup_test::literal_welds(slots, d, survivor);
  for (uint32_t& s : survivor) {
    // Going up, survivor[s] is already final when it is read: 0, 0, 1 becomes 0, 0, 0.
    s = survivor[s];  // absorbed only into lower positions: one pass suffices
  }
  return renamed(m, welded, survivor);
}

enum class double_shape { soup, crowded, plane };

// Triangles of a surveyed model far from the origin, each corner its own
// point: a soup whose copies of a shared corner lie within a fraction of the
// distance (complete groups), or crowded corners that chain (the order of the
// sort decides), or a plane of equal x; a few points unused.
mesh_d make_surveyed(double_shape shape, std::size_t corners, std::mt19937& rng) {
  const auto below = [&rng](uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
  };
  // Soup corners stand ten times the largest tested distance apart, so only copies of one corner
  // weld. Crowded neighbours are 0.0008 apart in x before jitter, near enough to link up across
  // corners at 0.001.
  const double spacing = shape == double_shape::crowded ? 0.0008 : 0.01;
  mesh_d m;
  for (std::size_t c = 0; c < corners; ++c) {
    const auto at = static_cast<double>(c);
    // Corners fill rows of 300 in x, so corner 301 stands at column 1 of row 1. In the plane x is
    // fixed, and 1500 corners share 5 rows by 7 heights, only 35 places before jitter.
    const double x =
        shape == double_shape::plane ? 512345.678 : 512345.678 + spacing * std::fmod(at, 300.0);
    const double y = 4321987.5 + spacing * std::floor(at / 300.0);
    const double z = 12.25 + spacing * static_cast<double>(c % 7);
    const std::size_t copies = 1 + below(4);
    for (std::size_t k = 0; k < copies; ++k) {
      // One of 0, 0.0001, 0.0002 and 0.0003, so copies of a corner differ on an axis by at most
      // about the smallest distance tested.
      const auto jitter = [&] { return 0.0001 * static_cast<double>(below(4)); };
      m.points.push_back({x + jitter(), y - jitter(), z + jitter()});
    }
  }
  std::vector<uint32_t> order(m.points.size());
  std::iota(order.begin(), order.end(), 0U);
  std::shuffle(order.begin(), order.end(), rng);
  // Each point goes to at most one triangle. One or two left over at the end, and the three of
  // each skipped triangle, stay unused.
  for (std::size_t k = 0; k + 2 < order.size(); k += 3) {
    if (below(50) != 0) {
      m.polys.push_back({static_cast<int32_t>(order[k]), static_cast<int32_t>(order[k + 1]),
                         static_cast<int32_t>(order[k + 2])});
    }
  }
  return m;
}

// Large enough for the weld to share its work out between threads, against
// the literal scan; and the same on one CPU as on all.
TEST(CleanupDifferential, LargeDoubleMeshesMatchTheLiteralScan) {
  struct row {
    double_shape shape;
    std::size_t corners;
  };
  const row rows[] = {
      {double_shape::soup, 40000}, {double_shape::crowded, 40000}, {double_shape::plane, 1500}};
  std::mt19937 rng(515);
  for (const row& r : rows) {
    const mesh_d in = make_surveyed(r.shape, r.corners, rng);
    for (const double d : {0.001, 0.0004, 0.0003}) {
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(r.shape) << ", "
                                      << in.points.size() << " points, distance " << d);
      const weld_result expected = literal_double_weld(in, d);
      EXPECT_GT(expected.welded, 0);
      int32_t welded = 0;
      const std::vector<uint32_t> survivor = flat_survivors(in, d, welded);
      ASSERT_EQ(renamed(in, welded, survivor), expected);
      std::vector<uint32_t> on_one;
      // The expected count is above 0, so -1 cannot pass for a result if an ASSERT leaves the
      // thread before the weld has run.
      int32_t welded_on_one = -1;
      // An affinity set belongs to a thread, so it is narrowed in a thread of its own and the
      // test's thread keeps its CPUs. usable_cpus counts this set and gives 1 here. The join comes
      // at once, so the results are complete before they are compared.
      std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // The CPU is picked from the set the thread already has, because CPU 0 may lie outside it,
        // as in a container, and could then not be set.
        ASSERT_EQ(sched_getaffinity(0, sizeof one, &one), 0);
        std::size_t cpu = 0;
        while (!CPU_ISSET(cpu, &one)) {
          ++cpu;
        }
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        on_one = flat_survivors(in, d, welded_on_one);
      }).join();
      EXPECT_EQ(welded_on_one, welded);
      // Comparing the tables themselves also covers points that no polygon names, which the
      // renamed corners above cannot show.
      EXPECT_EQ(on_one, survivor);
    }
  }
}

}  // namespace

namespace {

// Whether LIST's links agree both ways: every node's prev is the node before
// it, the tail is the last, and the count is the number of nodes.
bool links_agree(const llist_t* list) {
  const lnode_t* before = nullptr;
  int32_t count = 0;
  for (const lnode_t* node = list->head; node != nullptr; node = node->next, ++count) {
    if (node->prev != before) {
      return false;
    }
    before = node;
  }
  return list->tail == before && list->count == count;
}

// Points in clusters of up to two hundredths across, a unit apart along x
// (some coinciding),
// some used by no polygon, and polygons of 0 to 6 corners that often repeat
// the corner before: large enough for every walk of the weld and the removals
// to be cut into stretches.
mesh large_clustered_mesh(std::mt19937& rng, std::size_t clusters) {
  const auto below = [&rng](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng);
  };
  mesh m;
  for (std::size_t c = 0; c < clusters; ++c) {
    const auto x = static_cast<float>(c);
    const auto y = static_cast<float>(c % 7);
    const auto z = static_cast<float>(c % 11);
    for (std::size_t k = 1 + below(4); k > 0; --k) {
      const auto jitter = [&] { return static_cast<float>(below(3)) * 0.01F; };
      m.points.push_back({x + jitter(), y + jitter(), z + jitter()});
    }
  }
  const std::size_t n = m.points.size();
  for (std::size_t p = 0; p < n; ++p) {
    m.codes.push_back(static_cast<uint32_t>(below(0x10000)));
    std::vector<int32_t> corners;
    for (std::size_t k = below(7); k > 0; --k) {
      const bool repeat = !corners.empty() && below(5) == 0;
      // The last tenth of the points is never used.
      corners.push_back(repeat ? corners.back() : static_cast<int32_t>(below(n - n / 10)));
    }
    m.polys.push_back(corners);
  }
  return m;
}

// The weld and the shared removal walks on a team of each size and with
// several CPU sets (so several numbers of stretches) leave the object and the
// counts the plain passes leave on one CPU, where nothing is cut: groups
// complete (distance 0.05) and not (0.015, the exact order).
TEST(CleanupDifferential, LargeMeshesOnTeamsAsThePlainPassesOnOneCpu) {
  std::mt19937 rng(4242);
  const mesh in = large_clustered_mesh(rng, 56000);
  ASSERT_GT(in.points.size(), 2 * kLargeInput);
  cleanup_test::channel_capture quiet;
  for (const double d : {0.05, 0.015}) {
    SCOPED_TRACE(testing::Message() << "distance " << d);
    reference_result plain;
    ASSERT_TRUE(run_on_cpus(1, [&] { plain = run_passes(in, d, false); }));
    EXPECT_GT(plain.welded, 0);
    EXPECT_GT(plain.repeats, 0);
    EXPECT_GT(plain.degenerate, 0);
    EXPECT_GT(plain.unused, 0);
    const std::pair<std::size_t, std::size_t> runs[] = {{2, 1}, {3, 0}, {3, 5}, {cpus_in_set(), 5}};
    for (const auto& run : runs) {
      const std::size_t cpus = run.first;
      const std::size_t workers = run.second;
      {
        SCOPED_TRACE(testing::Message() << cpus << " CPUs, " << workers << " workers");
        reference_result real;
        bool links = false;
        const bool ran = run_on_cpus(cpus, [&] {
          worker_team team(workers);
          auto op = cleanup_test::make_object(in);
          real.welded = weld_points_on(op.get(), d, &team);
          const removal_counts removed = remove_after_weld_on(op.get(), &team);
          real.repeats = removed.repeats;
          real.degenerate = removed.degenerates;
          real.unused = removed.unused;
          real.out = cleanup_test::snapshot(op.get());
          std::vector<int32_t> numbers(real.out.points.size());
          std::iota(numbers.begin(), numbers.end(), 1);
          EXPECT_EQ(cleanup_test::point_numbers(op.get()), numbers);
          links = links_agree(op->points) && links_agree(op->polys);
        });
        if (!ran) {
          continue;  // fewer CPUs than asked for
        }
        EXPECT_TRUE(links);
        EXPECT_TRUE(same(real, plain));
      }
    }
  }
}

}  // namespace
