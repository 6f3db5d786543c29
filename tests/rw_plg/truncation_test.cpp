#include "rw_plg/truncation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "cleanup/fixture.h"
#include "meshmend/llist.h"
#include "meshmend/rw_plg.h"

namespace {
using cleanup_test::make_object;
using cleanup_test::mesh;
using cleanup_test::xyz;

// The plain form: for each point, the first point written on the same
// integers, and whether its coordinates differ.
int32_t reference_clashes(const std::vector<xyz>& points, float scale) {
  const auto cut = [scale](float v) {
    return std::trunc(static_cast<double>(v) * static_cast<double>(scale)) + 0.0;
  };
  int32_t clashes = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const xyz& p = points[k];
    for (std::size_t f = 0; f < k; ++f) {
      const xyz& q = points[f];
      if (cut(q.x) == cut(p.x) && cut(q.y) == cut(p.y) && cut(q.z) == cut(p.z)) {
        clashes += (q.x == p.x && q.y == p.y && q.z == p.z) ? 0 : 1;
        break;
      }
    }
  }
  return clashes;
}

// Fed in list order; the table is made small at first, to grow on the way.
int32_t clashes_of(const std::vector<xyz>& points, float scale) {
  const object_ptr op = make_object(mesh{points, {}, {}});
  truncation_check check(1, scale);
  for (const lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    check.add(ll_entry<point_t>(node));
  }
  return check.clashes();
}

// The public form on flat tables, fed in table order (plginfo's entry).
int32_t flat_clashes_of(const std::vector<xyz>& points, float scale) {
  std::vector<float> x, y, z;
  std::vector<int32_t> order;
  for (const xyz& p : points) {
    order.push_back(static_cast<int32_t>(x.size()));
    x.push_back(p.x);
    y.push_back(p.y);
    z.push_back(p.z);
  }
  return truncation_clashes(x, y, z, order, scale);
}

TEST(TruncationClashes, Cases) {
  struct row {
    const char* name;
    std::vector<xyz> points;
    float scale;
    int32_t clashes;
  };
  const row rows[] = {
      {"no points", {}, 1.0F, 0},
      {"integers, duplicates too", {{1, 2, 3}, {1, 2, 3}, {-4, 0, 7}}, 1.0F, 0},
      {"a model in metres", {{0.1F, 0.2F, 0.3F}, {0.4F, 0.5F, 0.6F}, {0.7F, 0.8F, 0.9F}}, 1.0F, 2},
      {"fractional duplicates", {{0.5F, 0, 0}, {0.5F, 0, 0}}, 1.0F, 0},
      {"an integer after a fraction", {{0.5F, 0, 0}, {0, 0, 0}}, 1.0F, 1},
      {"a fraction after an integer", {{0, 0, 0}, {0.5F, 0, 0}}, 1.0F, 1},
      {"both sides of zero", {{-0.5F, 0, 0}, {0.5F, 0, 0}}, 1.0F, 1},
      {"signed zeros are the same point", {{-0.0F, 0, 0}, {0, 0, 0}, {0.5F, 0, 0}}, 1.0F, 1},
      // Each counts against the first point there, not against each other.
      {"two alike after the first", {{0.1F, 0, 0}, {0.2F, 0, 0}, {0.2F, 0, 0}}, 1.0F, 2},
      {"apart after truncation", {{1.5F, 0, 0}, {2.5F, 0, 0}, {1.5F, 1.5F, 0}}, 1.0F, 0},
      {"the scale separates them", {{0.15F, 0, 0}, {0.19F, 0, 0}}, 100.0F, 0},
      {"the scale does not", {{0.15F, 0, 0}, {0.19F, 0, 0}}, 10.0F, 1},
      {"only y differs before truncation", {{3, 0.25F, 1}, {3, 0.75F, 1}}, 1.0F, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(clashes_of(r.points, r.scale), r.clashes);
    EXPECT_EQ(flat_clashes_of(r.points, r.scale), r.clashes);
    EXPECT_EQ(reference_clashes(r.points, r.scale), r.clashes);
  }
}

// Random points on a small lattice of quarters, many sharing integers and
// some repeated exactly, against the plain form.
TEST(TruncationClashes, MatchesThePlainForm) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> quarter(-12, 12);
  for (int round = 0; round < 20; ++round) {
    std::vector<xyz> points;
    const int n = 1 + round * 37;
    for (int k = 0; k < n; ++k) {
      if (k > 0 && random() % 5 == 0) {
        points.push_back(points[random() % points.size()]);
        continue;
      }
      points.push_back({static_cast<float>(quarter(random)) / 4.0F,
                        static_cast<float>(quarter(random)) / 4.0F,
                        static_cast<float>(random() % 2)});
    }
    EXPECT_EQ(clashes_of(points, 1.0F), reference_clashes(points, 1.0F)) << "round " << round;
    EXPECT_EQ(flat_clashes_of(points, 1.0F), reference_clashes(points, 1.0F)) << "round " << round;
    EXPECT_EQ(flat_clashes_of(points, 4.0F), reference_clashes(points, 4.0F)) << "round " << round;
  }
}

// Many points, most on integers of their own and some sharing them, as the
// table grows from its least size: enough positions that positions of equal
// tags meet in the table, against a plain form that files the positions in a
// map.
TEST(TruncationClashes, ManyPointsMatchAMapOfPositions) {
  std::mt19937 random(19);
  std::vector<xyz> points;
  for (int k = 0; k < 300000; ++k) {
    const auto whole = static_cast<float>(random() % 100000);
    const float part = random() % 4 == 0 ? 0.5F : 0.0F;
    points.push_back({whole + part, static_cast<float>(random() % 8), static_cast<float>(k % 3)});
  }
  std::map<std::array<double, 3>, xyz> firsts;
  int32_t clashes = 0;
  for (const xyz& p : points) {
    const std::array<double, 3> at{std::trunc(static_cast<double>(p.x)),
                                   std::trunc(static_cast<double>(p.y)),
                                   std::trunc(static_cast<double>(p.z))};
    const auto [first, fresh] = firsts.emplace(at, p);
    const xyz& q = first->second;
    clashes += !fresh && (q.x != p.x || q.y != p.y || q.z != p.z) ? 1 : 0;
  }
  EXPECT_GT(clashes, 1000);
  EXPECT_EQ(clashes_of(points, 1.0F), clashes);
}

}  // namespace
