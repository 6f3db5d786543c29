/*
 * Checks the point reference table, and the passes that rely on it, on small meshes whose corner
 * uses are known beforehand. Most tests build an object, let a table_holder make and free its
 * table, then compare chains, corner targets or dumped text, before or after merges. Two
 * numberings meet here: meshes and snapshots name points from 0, while table slots and point
 * indexes count from 1, so mesh corner 2 is filed in slot 3. The last test runs
 * remove_unused_points on objects alone and compares the mesh that is left.
 */
#include "cleanup/pointref.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cleanup/fixture.h"

namespace {
using cleanup_test::make_object;
using cleanup_test::mesh;
using cleanup_test::records;
using cleanup_test::xyz;

// The records of slot K in chain order.
std::vector<const ptref_t*> chain(ptref_t* const* table, int32_t k) {
  // Keeps addresses, not copies, so that a test can tell whether a merge kept the very same
  // records. The addresses are good only until the table is freed.
  std::vector<const ptref_t*> out;
  for (const ptref_t* r = table[k]; r != nullptr; r = r->next) {
    out.push_back(r);
  }
  return out;
}

// Owns a table for one test.
class table_holder {
 public:
  explicit table_holder(object_t* op) : table_(mk_point_refs(op)), count_(op->points->count) {}
  ~table_holder() { free_point_refs(table_, count_); }
  // A copy would hold the same table and free it a second time.
  table_holder(const table_holder&) = delete;
  table_holder& operator=(const table_holder&) = delete;
  ptref_t** get() const { return table_; }

 private:
  ptref_t** table_;
  // The point count at the time the table was made; the destructor hands this number to
  // free_point_refs even if the list has changed since.
  int32_t count_;
};

// Every vertex of every polygon has exactly one record, filed in the chain of
// the point its vertex names, and naming the vertex's own polygon.
void expect_table_consistent(object_t* op, ptref_t* const* table) {
  // Checks both directions. The loop over corners finds missing, doubled or misfiled records; the
  // total afterwards finds surplus ones. A stale record in a foreign chain would leave each found
  // at 1 but make filed one larger than corners.
  std::size_t corners = 0;
  for (poly_t* poly : records<poly_t>(op->polys)) {
    for (vertex_t* v : records<vertex_t>(poly->vtx)) {
      ++corners;
      int found = 0;
      for (const ptref_t* r : chain(table, v->pt->index)) {
        if (r->vertex == v) {
          ++found;
          EXPECT_EQ(r->poly, poly);
        }
      }
      EXPECT_EQ(found, 1) << "vertex of point " << v->pt->index;
    }
  }
  std::size_t filed = 0;
  for (int32_t k = 0; k <= op->points->count; ++k) {
    filed += chain(table, k).size();
  }
  EXPECT_EQ(filed, corners);
  EXPECT_EQ(table[0], nullptr);
}

// Point number k lies at x = k - 1, so no two points coincide and a coordinate tells which point
// it belongs to.
const std::vector<xyz> kEightPoints = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0},
                                       {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}};

// The use filed last stands first in its chain. Walking A's corners and then B's meets point 1 at
// a[0], a[2] and b[1], so the chain reads b[1], a[2], a[0].
TEST(PointRefs, ChainsListUsesInReverseTraversalOrder) {
  // Point 1 is used by polygon A at corners 0 and 2, then by polygon B.
  auto op = make_object({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 0}, {2, 0}});
  table_holder table(op.get());
  const auto polys = records<poly_t>(op->polys);
  const auto a = records<vertex_t>(polys[0]->vtx);
  const auto b = records<vertex_t>(polys[1]->vtx);

  const auto one = chain(table.get(), 1);
  ASSERT_EQ(one.size(), 3U);
  EXPECT_EQ(one[0]->vertex, b[1]);
  EXPECT_EQ(one[0]->poly, polys[1]);
  EXPECT_EQ(one[1]->vertex, a[2]);
  EXPECT_EQ(one[1]->poly, polys[0]);
  EXPECT_EQ(one[2]->vertex, a[0]);
  EXPECT_EQ(one[2]->poly, polys[0]);
  EXPECT_EQ(chain(table.get(), 2).size(), 1U);
  EXPECT_EQ(chain(table.get(), 3).size(), 1U);
  expect_table_consistent(op.get(), table.get());
}

// The points first get the numbers 40, 39 and 38, none of which fits slots 0 to 3. Making the
// table must number them 1, 2, 3 before filing, so the single corner, mesh position 2, lands in
// slot 3.
TEST(PointRefs, RenumbersBeforeFiling) {
  auto op = make_object({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{2}});
  int32_t garbage = 40;
  for (point_t* pt : records<point_t>(op->points)) {
    pt->index = garbage--;
  }
  table_holder table(op.get());
  EXPECT_EQ(cleanup_test::point_numbers(op.get()), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(table.get()[1], nullptr);
  EXPECT_EQ(table.get()[2], nullptr);
  ASSERT_NE(table.get()[3], nullptr);
  EXPECT_EQ(table.get()[3]->vertex->pt->index, 3);
}

// A point without uses has a null slot, which is what the weld and the unused-point pass test for.
// With no points at all, the loop still checks slot 0.
TEST(PointRefs, EmptyChains) {
  struct row {
    const char* name;
    mesh m;
  };
  const row rows[] = {
      {"no points", {{}, {}, {}}},
      {"points without polygons", {{{0, 0, 0}, {1, 1, 1}}, {}, {}}},
      {"polygon without vertices", {{{0, 0, 0}, {1, 1, 1}}, {}, {{}}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto op = make_object(r.m);
    table_holder table(op.get());
    for (int32_t k = 0; k <= op->points->count; ++k) {
      EXPECT_EQ(table.get()[k], nullptr) << "slot " << k;
    }
  }
}

// Either argument order must leave the same table, because the lower number survives. Only the
// result differs: 1 says that the first argument was absorbed, 0 that it survived, and a welding
// loop needs this to know when to leave its current point.
TEST(PointRefs, MergeMovesUsesOntoTheLowerNumber) {
  // Point 3 is used twice, point 7 three times, over three polygons.
  const mesh m{kEightPoints, {}, {{2, 6, 0}, {6, 2, 1}, {4, 6}}};
  for (const bool three_first : {true, false}) {
    SCOPED_TRACE(three_first ? "merge(3, 7)" : "merge(7, 3)");
    auto op = make_object(m);
    table_holder table(op.get());
    const auto pts = records<point_t>(op->points);
    point_t* three = pts[2];
    point_t* seven = pts[6];
    // Both chains are recorded before the merge, since afterwards slot 7 is empty and slot 3 holds
    // all five records.
    const auto uses3 = chain(table.get(), 3);
    const auto uses7 = chain(table.get(), 7);
    ASSERT_EQ(uses3.size(), 2U);
    ASSERT_EQ(uses7.size(), 3U);

    const int result = three_first ? merge_points(three, seven, table.get())
                                   : merge_points(seven, three, table.get());
    EXPECT_EQ(result, three_first ? 0 : 1);
    EXPECT_EQ(table.get()[7], nullptr);
    // The absorbed chain goes in front of the survivor's: point 7's three records, then point 3's
    // two, each group in its old order.
    std::vector<const ptref_t*> expected = uses7;
    expected.insert(expected.end(), uses3.begin(), uses3.end());
    EXPECT_EQ(chain(table.get(), 3), expected);
    for (const ptref_t* r : uses7) {
      EXPECT_EQ(r->vertex->pt, three);
    }
    // Both keep their coordinates and numbers; the absorbed point stays listed.
    EXPECT_EQ(three->x, 2.0F);
    EXPECT_EQ(seven->x, 6.0F);
    EXPECT_EQ(three->index, 3);
    EXPECT_EQ(seven->index, 7);
    EXPECT_EQ(op->points->count, 8);
    // Each corner 6 now reads 2, so {2, 6, 0} becomes {2, 2, 0}. The merge leaves the repeated
    // corner in place.
    EXPECT_EQ(cleanup_test::snapshot(op.get()).polys,
              (std::vector<std::vector<int32_t>>{{2, 2, 0}, {2, 2, 1}, {4, 2}}));
    expect_table_consistent(op.get(), table.get());
  }
}

TEST(PointRefs, RandomMergesKeepEveryRecordInItsChain) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    mesh m{kEightPoints, {}, {}};
    const int polys = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int p = 0; p < polys; ++p) {
      std::vector<int32_t> corners(std::uniform_int_distribution<std::size_t>(0, 5)(rng));
      for (int32_t& c : corners) {
        c = std::uniform_int_distribution<int32_t>(0, 7)(rng);
      }
      m.polys.push_back(corners);
    }
    auto op = make_object(m);
    table_holder table(op.get());
    const auto pts = records<point_t>(op->points);
    for (int step = 0; step < 6; ++step) {
      point_t* a = pts[std::uniform_int_distribution<std::size_t>(0, 7)(rng)];
      point_t* b = pts[std::uniform_int_distribution<std::size_t>(0, 7)(rng)];
      // An empty chain means that the point is unused or already absorbed, so only two different
      // live points are merged. Once 3 has taken over 7, a later step that draws 7 does nothing.
      if (a != b && table.get()[a->index] != nullptr && table.get()[b->index] != nullptr) {
        merge_points(a, b, table.get());
      }
    }
    expect_table_consistent(op.get(), table.get());
  }
}

// Addresses change from run to run, so the expected line is built from the live record instead of
// being written out as fixed text.
std::string format_record(const ptref_t* r) {
  char line[256];
  std::snprintf(line, sizeof line, "\t%p=(f%p,v%p,n%p,#%d)\n", static_cast<const void*>(r),
                static_cast<const void*>(r->poly), static_cast<const void*>(r->vertex),
                static_cast<const void*>(r->next), r->vertex->pt->index);
  return line;
}

TEST(PointRefs, DumpLayout) {
  auto op = make_object({{0, 0, 0}, {1, 0, 0}}, {{1, 0}});
  table_holder table(op.get());
  std::string text;
  {
    cleanup_test::channel_capture capture;
    dump_point_refs(op.get(), table.get());
    text = capture.text();
  }
  // A slot's header has no line break of its own, so the empty slot 0 is followed by Point 1 on
  // the same line; each record line brings its own break.
  const std::string expected =
      "\nPoint References:\nPoint 0: Point 1: " + format_record(table.get()[1]) +
      "Point 2: " + format_record(table.get()[2]);
  EXPECT_EQ(text, expected);
}

// Survivors keep their list order and corners follow them. In the first row corners {1, 3, 1} keep
// the points at x = 2 and x = 4, three points go, and the corners read {0, 1, 0} in the new
// numbering.
TEST(RemoveUnusedPoints, Cases) {
  struct row {
    const char* name;
    mesh in;
    int32_t removed;
    mesh out;
  };
  const std::vector<xyz> five = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}};
  const row rows[] = {
      {"only 2 and 4 used", {five, {}, {{1, 3, 1}}}, 3, {{{2, 0, 0}, {4, 0, 0}}, {1}, {{0, 1, 0}}}},
      {"all used", {five, {}, {{0, 1, 2}, {2, 3, 4}}}, 0, {five, {1, 1}, {{0, 1, 2}, {2, 3, 4}}}},
      {"no polygons", {five, {}, {}}, 5, {}},
      {"empty polygon uses nothing", {five, {}, {{}, {4}}}, 4, {{{5, 0, 0}}, {1, 1}, {{}, {0}}}},
      {"first and last unused",
       {five, {}, {{1, 2, 3}}},
       2,
       {{five[1], five[2], five[3]}, {1}, {{0, 1, 2}}}},
      {"no points", {}, 0, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto op = make_object(r.in);
    EXPECT_EQ(remove_unused_points(op.get()), r.removed);
    EXPECT_EQ(cleanup_test::snapshot(op.get()), r.out);
    // The survivors must be numbered 1 to n without gaps, whatever numbers they had before the
    // removal.
    std::vector<int32_t> numbers(r.out.points.size());
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      numbers[k] = static_cast<int32_t>(k) + 1;
    }
    EXPECT_EQ(cleanup_test::point_numbers(op.get()), numbers);
    EXPECT_EQ(op->points->count, static_cast<int32_t>(r.out.points.size()));
  }
}

}  // namespace
