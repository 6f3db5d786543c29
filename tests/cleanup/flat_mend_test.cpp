// The flat mend against the mend on the records: weld_points and
// remove_after_weld on the object, weld_survivors and flat_mend on its flat
// tables, on the edge cases and on many random meshes.
#include "meshmend/flat_mend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cleanup/fixture.h"
#include "cleanup/random_meshes.h"
#include "meshmend/remove.h"
#include "meshmend/weld.h"
#include "support/broken_mend_inputs.h"

namespace {
using cleanup_test::mesh;
using cleanup_test::xyz;

// Coordinates lie in three parallel arrays. Polygon q owns corners[start[q]] up to, but not
// including, corners[start[q + 1]], so start has one entry more than there are polygons and holds
// its leading 0 even for an empty mesh.
struct flat_tables {
  std::vector<float> x, y, z;
  std::vector<int32_t> start{0};
  std::vector<int32_t> corners;
};

flat_tables tables_of(const mesh& m) {
  flat_tables t;
  for (const xyz& p : m.points) {
    t.x.push_back(p.x);
    t.y.push_back(p.y);
    t.z.push_back(p.z);
  }
  for (const auto& poly : m.polys) {
    t.corners.insert(t.corners.end(), poly.begin(), poly.end());
    // Pushed after the insert, so it is the end of this polygon and the start of the next:
    // polygons {0, 1, 2} and {0} give start 0, 3, 4. A polygon without corners repeats the offset
    // before it.
    t.start.push_back(static_cast<int32_t>(t.corners.size()));
  }
  return t;
}

// One mend as both forms can state it: the counts and the mesh written (points
// in output order, corners in output numbering, codes).
struct mended {
  int32_t welded = 0;
  removal_counts counts{0, 0, 0};
  mesh out;
};

bool operator==(const mended& a, const mended& b) {
  return a.welded == b.welded && a.counts.repeats == b.counts.repeats &&
         a.counts.degenerates == b.counts.degenerates && a.counts.unused == b.counts.unused &&
         a.out == b.out;
}

std::ostream& operator<<(std::ostream& os, const mended& m) {
  return os << "welded " << m.welded << ", repeats " << m.counts.repeats << ", degenerate "
            << m.counts.degenerates << ", unused " << m.counts.unused << "\n  " << m.out;
}

// Both calls work on the same object, so the snapshot has to come last; the removal relies on the
// weld having run first.
mended on_records(const mesh& in, double d) {
  auto op = cleanup_test::make_object(in);
  mended m;
  m.welded = weld_points(op.get(), d);
  m.counts = remove_after_weld(op.get());
  m.out = cleanup_test::snapshot(op.get());
  return m;
}

// P is the index of an input polygon, not of a point. A negative P becomes a huge index in the
// cast and gets the default code as well.
uint32_t code_of(const mesh& in, int32_t p) {
  const auto k = static_cast<std::size_t>(p);
  return k < in.codes.size() ? in.codes[k] : 1U;  // as make_object gives it
}

// The flat mend of IN at D, and the output it names: each output number is
// taken by exactly one survivor; FM is kept for the checks of its tables.
mended on_flat(const mesh& in, double d, std::vector<uint32_t>& survivor, flat_mend_result& fm) {
  const flat_tables t = tables_of(in);
  const auto n = static_cast<int32_t>(in.points.size());
  mended m;
  // Only points named by a corner take part in the weld. In the edge case "unused points between
  // used ones", points 1 and 3 coincide, yet the welded count is 0 because no corner names them.
  // This call fills SURVIVOR, which flat_mend reads next.
  m.welded = weld_survivors(t.x, t.y, t.z, used_points(t.corners, n), d, survivor);
  fm = flat_mend(t.start, t.corners, n, survivor);
  m.counts = fm.counts;
  // Every output slot starts as NaN, so a slot that no survivor takes does not pass for a real
  // point.
  m.out.points.assign(static_cast<std::size_t>(fm.points_left), xyz{NAN, NAN, NAN});
  std::vector<int> takers(m.out.points.size(), 0);
  for (std::size_t k = 0; k < in.points.size(); ++k) {
    const int32_t number = fm.output_number[k];
    // A survivor is its own entry in the table. An absorbed point carries its survivor's number
    // too, but its own coordinates may differ, so letting it write here could overwrite the right
    // ones.
    if (survivor[k] == k && number != kPointGone) {
      EXPECT_LT(static_cast<std::size_t>(number), takers.size()) << "point " << k;
      // EXPECT_LT records a failure but does not stop the function, so this test is what keeps a
      // bad number from writing outside the arrays. A negative number turns huge in the cast and
      // is caught too.
      if (static_cast<std::size_t>(number) < takers.size()) {
        m.out.points[static_cast<std::size_t>(number)] = in.points[k];
        ++takers[static_cast<std::size_t>(number)];
      }
    }
  }
  // Counts the slots taken exactly once; a slot left empty or taken twice makes the count fall
  // short of points_left.
  EXPECT_EQ(std::count(takers.begin(), takers.end(), 1), fm.points_left);
  // Written as q + 1 < size because size - 1 would wrap around if start were empty.
  for (std::size_t q = 0; q + 1 < fm.start.size(); ++q) {
    m.out.codes.push_back(code_of(in, fm.source[q]));
    m.out.polys.emplace_back(fm.corners.begin() + fm.start[q],
                             fm.corners.begin() + fm.start[q + 1]);
  }
  return m;
}

// Every input point's number is its survivor's, and every kept polygon is its
// input polygon through those numbers, a run on one number kept as its first:
// the numbers of the points the records release are right too.
void expect_numbering(const mesh& in, const std::vector<uint32_t>& survivor,
                      const flat_mend_result& fm) {
  // A failed ASSERT leaves only this function, before the loops index tables of the wrong size;
  // same_mend notices it through HasFailure.
  ASSERT_EQ(fm.output_number.size(), in.points.size());
  for (std::size_t k = 0; k < in.points.size(); ++k) {
    EXPECT_EQ(fm.output_number[k], fm.output_number[survivor[k]]) << "point " << k;
  }
  ASSERT_EQ(fm.source.size() + 1, fm.start.size());
  for (std::size_t q = 0; q < fm.source.size(); ++q) {
    std::vector<int32_t> want;
    for (const int32_t c : in.polys[static_cast<std::size_t>(fm.source[q])]) {
      const int32_t number = fm.output_number[static_cast<std::size_t>(c)];
      // Compares with the previous corner only, so a last corner equal to the first stays. With
      // points 0, 1, 2 numbered as themselves, corners 0, 0, 1, 2, 2, 0 become 0, 1, 2, 0.
      if (want.empty() || want.back() != number) {
        want.push_back(number);
      }
    }
    const std::vector<int32_t> got(fm.corners.begin() + fm.start[q],
                                   fm.corners.begin() + fm.start[q + 1]);
    EXPECT_EQ(got, want) << "polygon " << q << " from input polygon " << fm.source[q];
  }
}

// Both forms on IN at D; true when they agree.
bool same_mend(const mesh& in, double d, mended* flat = nullptr) {
  const mended records = on_records(in, d);
  std::vector<uint32_t> survivor;
  flat_mend_result fm;
  const mended got = on_flat(in, d, survivor, fm);
  expect_numbering(in, survivor, fm);
  EXPECT_EQ(got, records);
  if (flat != nullptr) {
    *flat = got;
  }
  // HasFailure covers the whole running test, so once anything has failed, each later call returns
  // false even if its own two results agree.
  return got == records && !testing::Test::HasFailure();
}

// Each row also states its expected result by hand, so a mistake common to both forms still shows.
// The kept polygons are in output numbering.
TEST(FlatMendDifferential, EdgeCases) {
  struct row {
    const char* name;
    mesh in;
    double distance;
    int32_t welded, repeats, degenerates, unused;
    std::vector<std::vector<int32_t>> kept;
  };
  const xyz o{0, 0, 0};
  const xyz a{5, 0, 0};
  const xyz b{0, 5, 0};
  const xyz c{0, 0, 5};
  const xyz o_near{0.25F, 0, 0};
  const double inf = std::numeric_limits<double>::infinity();
  // Unused counts absorbed points too. In "a weld leaves two corners", point 1 is welded into
  // point 0 and the corners become 0, 0, 2: one repeat goes, the two corners left make the polygon
  // degenerate, and then all three points are unused.
  const row rows[] = {
      {"empty mesh", {{}, {}, {}}, 0.0, 0, 0, 0, 0, {}},
      {"polygons without corners", {{}, {7, 8}, {{}, {}}}, 0.0, 0, 0, 2, 0, {}},
      {"points without polygons", {{o, a, b}, {}, {}}, 0.0, 0, 0, 0, 3, {}},
      {"polygons of one and two corners", {{o, a, b}, {1, 2}, {{0}, {1, 2}}}, 0.0, 0, 0, 2, 3, {}},
      {"all corners on one point", {{o, a}, {1}, {{1, 1, 1, 1}}}, 0.0, 0, 3, 1, 2, {}},
      {"last corner equal to the first stays",
       {{o, a, b}, {1}, {{0, 1, 2, 0}}},
       0.0,
       0,
       0,
       0,
       0,
       {{0, 1, 2, 0}}},
      {"runs at both ends, the ends equal",
       {{o, a, b}, {1}, {{0, 0, 1, 2, 2, 0}}},
       0.0,
       0,
       2,
       0,
       0,
       {{0, 1, 2, 0}}},
      {"a weld makes the last corner the first",
       {{o, a, b, o_near}, {1}, {{0, 1, 2, 3}}},
       0.5,
       1,
       0,
       0,
       1,
       {{0, 1, 2, 0}}},
      {"a weld leaves two corners", {{o, o_near, a}, {1}, {{0, 1, 2}}}, 0.5, 1, 1, 1, 3, {}},
      {"everything welded into one point", {{o, a, b}, {1}, {{0, 1, 2}}}, inf, 2, 2, 1, 3, {}},
      {"a negative distance welds nothing",
       {{o, o, a}, {1}, {{0, 1, 2}}},
       -0.5,
       0,
       0,
       0,
       0,
       {{0, 1, 2}}},
      {"unused points between used ones",
       {{o, a, b, a, c}, {1, 2}, {{4, 2, 0}, {0, 2, 4}}},
       0.0,
       0,
       0,
       0,
       2,
       {{2, 1, 0}, {0, 1, 2}}},
      {"a survivor kept only through the point it absorbed",
       {{o, o_near, a, b}, {1, 2}, {{1, 2, 3}, {0}}},
       0.5,
       1,
       0,
       1,
       1,
       {{0, 1, 2}}},
  };
  cleanup_test::channel_capture quiet;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    mended flat;
    // The result can be ignored here, since a disagreement is already recorded as a failure
    // inside.
    same_mend(r.in, r.distance, &flat);
    EXPECT_EQ(flat.welded, r.welded);
    EXPECT_EQ(flat.counts.repeats, r.repeats);
    EXPECT_EQ(flat.counts.degenerates, r.degenerates);
    EXPECT_EQ(flat.counts.unused, r.unused);
    EXPECT_EQ(flat.out.polys, r.kept);
  }
}

// Larger meshes than mesh_maker's, for the weld's other paths: points on a
// coarse grid, polygons of 0 to 7 corners that repeat the corner before or end
// on their first.
mesh larger_mesh(std::mt19937& rng, std::size_t n) {
  // Draws from 0 to bound - 1; bound must not be 0, as the subtraction would wrap around.
  const auto below = [&rng](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng);
  };
  // Coordinates run from 0 to 5.75 in steps of 0.25, which float holds exactly. Points therefore
  // coincide or lie exactly 0.5, 0.75 or 1.0 apart, right on the limit of those weld distances.
  const auto grid = [&] { return 0.25F * static_cast<float>(below(24)); };
  mesh m;
  for (std::size_t k = 0; k < n; ++k) {
    m.points.push_back({grid(), grid(), grid()});
  }
  for (std::size_t p = 0; p < n / 2; ++p) {
    std::vector<int32_t> corners(below(8));
    for (std::size_t c = 0; c < corners.size(); ++c) {
      // The test c > 0 comes first, so the first corner never reads the one before it.
      corners[c] = c > 0 && below(5) == 0 ? corners[c - 1] : static_cast<int32_t>(below(n));
    }
    if (corners.size() > 2 && below(4) == 0) {
      corners.back() = corners.front();
    }
    // Varied codes reveal a kept polygon that is traced back to the wrong input polygon.
    m.codes.push_back(static_cast<uint32_t>(below(0x10000)));
    m.polys.push_back(corners);
  }
  return m;
}

TEST(FlatMendDifferential, RandomMeshes) {
  const double inf = std::numeric_limits<double>::infinity();
  // No expected results are listed for these distances, not even for the negative, infinite and
  // NaN ones: the two forms only have to agree.
  const double distances[] = {0.0,
                              static_cast<double>(1e-7F),
                              -0.5,
                              0.5,
                              1.0,
                              0.75,
                              inf,
                              -inf,
                              std::numeric_limits<double>::quiet_NaN()};
  cleanup_test::mesh_maker maker(20240611);
  std::mt19937 rng(99);
  std::vector<mesh> meshes;
  for (int round = 0; round < 1000; ++round) {
    meshes.push_back(maker.make());
  }
  for (const std::size_t n : {std::size_t{300}, std::size_t{2000}, std::size_t{5000}}) {
    meshes.push_back(larger_mesh(rng, n));
  }
  removal_counts totals{0, 0, 0};
  int32_t welded = 0;
  cleanup_test::channel_capture quiet;
  for (std::size_t round = 0; round < meshes.size(); ++round) {
    for (const double d : distances) {
      mended flat;
      if (!same_mend(meshes[round], d, &flat)) {
        ADD_FAILURE() << "mesh " << round << ", distance " << d << "\n" << meshes[round];
        // Stops at the first mismatch, because the recorded failure would make same_mend reject
        // every mesh after it.
        return;
      }
      welded += flat.welded;
      totals.repeats += flat.counts.repeats;
      totals.degenerates += flat.counts.degenerates;
      totals.unused += flat.counts.unused;
    }
  }
  // The meshes exercise the weld and every removal.
  EXPECT_GT(welded, 0);
  EXPECT_GT(totals.repeats, 0);
  EXPECT_GT(totals.degenerates, 0);
  EXPECT_GT(totals.unused, 0);
}

TEST(FlatMendDeathTest, BrokenPreconditions) {
  for (const broken_mend_inputs::row& r : broken_mend_inputs::rows()) {
    SCOPED_TRACE(r.name);
    // EXPECT_EXIT runs the call in a child process, so the loop goes on after each exit. The
    // message becomes part of a regular expression, where special characters in it act as pattern.
    EXPECT_EXIT(flat_mend(r.start, r.corners, r.points, r.survivor), testing::ExitedWithCode(3),
                std::string("Assertion failed: ") + r.message + ".*, file flat_mend, line [0-9]+");
  }
  // With 3 points the valid corners are 0 to 2, so 3 is the first one out of range.
  EXPECT_EXIT(used_points({0, 3}, 3), testing::ExitedWithCode(3),
              "Assertion failed: 0 <= corner < points, file flat_mend");
}

}  // namespace
