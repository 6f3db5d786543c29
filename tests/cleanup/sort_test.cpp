/*
 * Compares sort_points with hand-written orders and with the literal gap passes of
 * reference_gap_passes. Both sides are turned into 0-based list positions, so that points with
 * equal keys can still be told apart. That matters because the order of ties is part of what is
 * checked: a sort that is merely correct by key would fail.
 */
#include "meshmend/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "cleanup/fixture.h"
#include "cleanup/reference_cleanup.h"

namespace {
using cleanup_test::make_object;
using cleanup_test::records;
using cleanup_test::xyz;

// The sorted array comes from the malloc family, so it needs free() and not the delete[] that
// unique_ptr would use by default. The points in it still belong to the object.
struct array_release {
  void operator()(point_t** parray) const { std::free(parray); }
};
using sorted_ptr = std::unique_ptr<point_t*[], array_release>;

// Sorts OP along AXIS and gives the sorted slots 1..n as 0-based list positions.
std::vector<int32_t> sorted_positions(object_t* op, int16_t axis) {
  std::unordered_map<const point_t*, int32_t> position;
  for (point_t* pt : records<point_t>(op->points)) {
    // The size is read before the new entry goes in, so the first point gets 0, the second 1 and
    // so on.
    position.emplace(pt, static_cast<int32_t>(position.size()));
  }
  const sorted_ptr sorted(sort_points(op, axis));
  point_t* const* slots = sorted.get();
  EXPECT_EQ(slots[0], nullptr);
  std::vector<int32_t> out;
  for (int32_t i = 1; i <= op->points->count; ++i) {
    // Throws if a slot holds a pointer that is not in the object's list.
    out.push_back(position.at(slots[i]));
  }
  return out;
}

// The literal passes over list positions.
std::vector<int32_t> reference_positions(const std::vector<xyz>& points, int16_t axis) {
  std::vector<int32_t> slots(points.size() + 1, -1);
  for (std::size_t k = 0; k < points.size(); ++k) {
    slots[k + 1] = static_cast<int32_t>(k);
  }
  cleanup_test::reference_gap_passes(slots, [&](int32_t k) {
    const xyz& p = points[static_cast<std::size_t>(k)];
    return static_cast<double>(axis == 1 ? p.y : axis == 2 ? p.z : p.x);
  });
  // Drops the unused slot 0, so that the result lines up with sorted_positions.
  slots.erase(slots.begin());
  return slots;
}

// Ties keep their list order here. This is the order that the gap passes may depart from, used
// only for contrast.
std::vector<int32_t> stable_positions(const std::vector<xyz>& points, int16_t axis) {
  std::vector<int32_t> order(points.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const xyz& p = points[static_cast<std::size_t>(a)];
    const xyz& q = points[static_cast<std::size_t>(b)];
    return axis == 1 ? p.y < q.y : axis == 2 ? p.z < q.z : p.x < q.x;
  });
  return order;
}

// Any axis other than 1 or 2 means x. In the signed zeros row, 0.0 and -0.0 compare equal, so
// neither passes the other and only the -1 moves to the front: 2, 0, 1.
TEST(SortPoints, SmallCases) {
  struct row {
    const char* name;
    std::vector<xyz> points;
    int16_t axis;
    std::vector<int32_t> order;  // list positions in sorted order
  };
  const row rows[] = {
      {"no points", {}, 0, {}},
      {"one point", {{5, 0, 0}}, 0, {0}},
      {"3 1 2 by x", {{3, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0, {1, 2, 0}},
      {"by y", {{0, 3, 9}, {0, 1, 8}, {0, 2, 7}}, 1, {1, 2, 0}},
      {"by z", {{0, 3, 9}, {0, 1, 8}, {0, 2, 7}}, 2, {2, 1, 0}},
      {"axis 5 is x", {{3, 0, 1}, {1, 0, 3}, {2, 0, 2}}, 5, {1, 2, 0}},
      {"axis -1 is x", {{3, 0, 1}, {1, 0, 3}, {2, 0, 2}}, -1, {1, 2, 0}},
      {"signed zeros tie", {{0.0F, 0, 0}, {-0.0F, 0, 0}, {-1, 0, 0}}, 0, {2, 0, 1}},
      {"negative keys", {{-1, 0, 0}, {-3, 0, 0}, {2, 0, 0}, {-2, 0, 0}}, 0, {1, 3, 0, 2}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto op = make_object(r.points, {});
    EXPECT_EQ(sorted_positions(op.get(), r.axis), r.order);
  }
}

// Sorting may only fill the returned array; list order, point numbers and count must stay as they
// were.
TEST(SortPoints, LeavesListAndNumbersAlone) {
  auto op = make_object({{3, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}, {9, 0, 0}, {4, 0, 0}}, {});
  const auto before = records<point_t>(op->points);
  sorted_positions(op.get(), 0);
  EXPECT_EQ(records<point_t>(op->points), before);
  EXPECT_EQ(cleanup_test::point_numbers(op.get()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(op->points->count, 6);
}

// Equal keys end where the literal passes leave them, which is not the order
// of a stable sort of the whole array once a gap above 1 has run.
TEST(SortPoints, TiesEndAsTheLiteralPassesLeaveThem) {
  std::mt19937 rng(2024);
  // Sizes on both sides of the points where a larger gap comes in: 4 points use gap 1 only, 5
  // start at gap 4, 13 still at 4, 14 at 13, 41 at 40, 122 at 121 and 365 at 364.
  const int sizes[] = {2, 3, 4, 5, 6, 13, 14, 40, 41, 122, 365};
  int unstable = 0;  // rounds whose order differs from a stable sort
  for (std::size_t round = 0; round < 400; ++round) {
    const int n = sizes[round % std::size(sizes)];
    const int distinct = std::uniform_int_distribution<int>(1, 6)(rng);
    std::uniform_int_distribution<int> pick(0, distinct - 1);
    std::vector<xyz> points(static_cast<std::size_t>(n));
    for (xyz& p : points) {
      // Keys k * 0.5 with k in a small range, and zeros of both signs.
      const int k = pick(rng) - distinct / 2;
      const float key = k == 0 && (rng() & 1U) != 0 ? -0.0F : 0.5F * static_cast<float>(k);
      // The z key is the negated x key, so the z sort runs against the x order with the same
      // groups of ties; y is drawn separately.
      p = {key, static_cast<float>(pick(rng)), -key};
    }
    auto op = make_object(points, {});
    for (const int16_t axis : {int16_t{0}, int16_t{1}, int16_t{2}}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " n " << n << " axis " << axis);
      const std::vector<int32_t> expected = reference_positions(points, axis);
      ASSERT_EQ(sorted_positions(op.get(), axis), expected);
      unstable += expected != stable_positions(points, axis) ? 1 : 0;
    }
  }
  // Shows that the rounds can tell the two orders apart; if none differed, a plain stable sort
  // would pass as well.
  EXPECT_GT(unstable, 0);
}

TEST(SortPointsDeathTest, NullObject) {
  EXPECT_EXIT(sort_points(nullptr, 0), testing::ExitedWithCode(3),
              "Assertion failed: op != NULL, file sort, line [0-9]+\nAbnormal program termination");
}

}  // namespace
