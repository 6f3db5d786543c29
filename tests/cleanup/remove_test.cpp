/*
 * Runs remove_repeat_vertices and then remove_degenerate_polys on small objects and compares the
 * removal counts, the remaining corners and the list counts. The order matters: a polygon may fall
 * below three corners only once its repeats are gone, so the second count depends on the first
 * pass.
 */
#include "meshmend/remove.h"

#include <gtest/gtest.h>

#include <vector>

#include "cleanup/fixture.h"

namespace {
using cleanup_test::make_object;
using cleanup_test::mesh;
using cleanup_test::records;
using cleanup_test::snapshot;
using cleanup_test::xyz;

// Ten points at distinct places, except that points 2 and 3 coincide.
const std::vector<xyz> kPoints = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 0}, {4, 0, 0},
                                  {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}, {9, 0, 0}};

// A corner is dropped when it names the same point as the last one kept. {5, 5, 7, 7, 7, 9} thus
// loses one 5 and two 7s, giving 3. Points 2 and 3 share a place but are different points, so {2,
// 3, 4} stays whole.
TEST(RemovePasses, OnePolygon) {
  struct row {
    const char* name;
    std::vector<int32_t> corners;
    int32_t repeats;
    std::vector<int32_t> kept;
    int32_t degenerate;
  };
  const row rows[] = {
      {"runs shrink to their first corner", {5, 5, 7, 7, 7, 9}, 3, {5, 7, 9}, 0},
      {"last corner not compared with the first", {5, 7, 9, 5}, 0, {5, 7, 9, 5}, 0},
      {"non-consecutive repeat stays", {5, 7, 5}, 0, {5, 7, 5}, 0},
      {"equal coordinates are no repeat", {2, 3, 4}, 0, {2, 3, 4}, 0},
      {"repeats at the start and the end", {1, 1, 2, 4, 4}, 2, {1, 2, 4}, 0},
      {"all corners on one point", {4, 4, 4, 4}, 3, {4}, 1},
      {"shrinks to two corners", {4, 4, 6, 6, 6}, 3, {4, 6}, 1},
      {"three corners stay", {1, 2, 4}, 0, {1, 2, 4}, 0},
      {"two corners go", {1, 2}, 0, {1, 2}, 1},
      {"one corner goes", {1}, 0, {1}, 1},
      {"no corners", {}, 0, {}, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto op = make_object(kPoints, {r.corners});
    EXPECT_EQ(remove_repeat_vertices(op.get()), r.repeats);
    const mesh after_repeats = snapshot(op.get());
    EXPECT_EQ(after_repeats.polys, std::vector<std::vector<int32_t>>{r.kept});
    // The vertex list's own count must match as well, not just the corners found by walking it.
    EXPECT_EQ(records<poly_t>(op->polys)[0]->vtx->count, static_cast<int32_t>(r.kept.size()));
    EXPECT_EQ(remove_degenerate_polys(op.get()), r.degenerate);
    EXPECT_EQ(op->polys->count, 1 - r.degenerate);
    EXPECT_EQ(snapshot(op.get()).points, kPoints);  // neither pass touches points
  }
}

// The repeats add up to 1 + 1 + 0 + 1 + 0 + 2 = 5. Polygons 0, 2, 4 and 5 then have 1, 0, 1 and 1
// corners and go; the other two keep their order and codes.
TEST(RemovePasses, ManyPolygons) {
  const mesh in{kPoints,
                {0x10, 0x11, 0x12, 0x13, 0x14, 0x15},
                {{1, 1}, {1, 2, 2, 4}, {}, {5, 6, 7, 8, 8, 9}, {3}, {0, 0, 0}}};
  auto op = make_object(in);
  EXPECT_EQ(remove_repeat_vertices(op.get()), 5);
  EXPECT_EQ(remove_degenerate_polys(op.get()), 4);
  const mesh out = snapshot(op.get());
  EXPECT_EQ(out.codes, (std::vector<uint32_t>{0x11, 0x13}));
  EXPECT_EQ(out.polys, (std::vector<std::vector<int32_t>>{{1, 2, 4}, {5, 6, 7, 8, 9}}));
  EXPECT_EQ(op->polys->count, 2);
}

TEST(RemovePasses, NoPolygons) {
  auto op = make_object(kPoints, {});
  EXPECT_EQ(remove_repeat_vertices(op.get()), 0);
  EXPECT_EQ(remove_degenerate_polys(op.get()), 0);
}

// The assertion ends the process with code 3, so the call runs in a death test's child process.
// The pattern leaves the line number open.
TEST(RemovePassesDeathTest, NullObject) {
  EXPECT_EXIT(remove_repeat_vertices(nullptr), testing::ExitedWithCode(3),
              "Assertion failed: obj != NULL, file remove, line [0-9]+\nAbnormal program "
              "termination");
}

}  // namespace
