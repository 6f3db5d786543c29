// Every way of finding the welding candidates against the literal scan of the
// slots, on point sets built to sit on the bounds of the closed cube and of
// the grid cells: lattices exactly d apart, planes of equal x, clusters,
// coordinates far larger than the distance, unused points whose x is not a
// number, and distances that are zero, tiny, negative, huge, infinite or not a
// number.
#include "cleanup/weld/weldscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "cleanup/weld/gaporder.h"
#include "cleanup/weld/literal_scan.h"

namespace {

using cleanup_test::literal_welds;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kFloatInf = std::numeric_limits<float>::infinity();

struct outcome {
  int32_t welds = 0;
  std::vector<uint32_t> survivor;
  std::vector<weld_point> points;
  bool operator==(const outcome& o) const {
    return welds == o.welds && survivor == o.survivor &&
           std::equal(points.begin(), points.end(), o.points.begin(), o.points.end(),
                      [](const weld_point& a, const weld_point& b) { return a.id == b.id; });
  }
};

template <class Welder>
outcome run(const std::vector<weld_point>& in, Welder&& weld) {
  outcome out{0, std::vector<uint32_t>(in.size()), in};
  std::iota(out.survivor.begin(), out.survivor.end(), 0U);
  out.welds = weld(out.points, out.survivor);
  return out;
}

enum class layout { lattice, plane, clusters, far_out, tiny, mixed_specials, unused_nan };

// Points of one layout in slot order (ascending x, ties in random order); list
// positions shuffled, some points unused.
std::vector<weld_point> make_points(layout kind, std::size_t n, double d, std::mt19937& rng) {
  const auto below = [&rng](uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
  };
  const auto step = static_cast<float>(std::isfinite(d) && d != 0.0 ? std::fabs(d) : 0.5);
  std::vector<weld_point> points(n);
  for (weld_point& p : points) {
    const auto lattice = [&](uint32_t span) {
      return step * (static_cast<float>(below(span)) - static_cast<float>(span / 2));
    };
    switch (kind) {
      case layout::lattice:  // exactly d apart: every neighbour sits on a bound
        p = {lattice(6), lattice(6), lattice(3), 0};
        break;
      case layout::plane:  // one x for all: the x window holds everything
        p = {1.0F, lattice(12), lattice(12), 0};
        break;
      case layout::clusters: {
        const auto centre = static_cast<float>(below(8)) * 10.0F;
        const auto jitter = [&] { return step * 0.25F * static_cast<float>(below(9)); };
        p = {centre + jitter(), centre - jitter(), jitter(), 0};
        break;
      }
      case layout::far_out: {  // coordinates far beyond the distance, of both signs
        const auto far = [&](int exponent) {
          const float v = std::ldexp(static_cast<float>(1 + below(3)), exponent);
          return below(2) == 0 ? v : -v;
        };
        p = {far(100), far(100 + static_cast<int>(below(3))), far(120), 0};
        break;
      }
      case layout::tiny:  // subnormal coordinates
        p = {std::numeric_limits<float>::denorm_min() * static_cast<float>(below(4)),
             -std::numeric_limits<float>::denorm_min() * static_cast<float>(below(3)), 0.0F, 0};
        break;
      case layout::mixed_specials: {
        const float specials[] = {0.0F,      -0.0F,      1.0F,
                                  kFloatInf, -kFloatInf, std::numeric_limits<float>::quiet_NaN()};
        const auto pick = [&] { return specials[below(6)]; };
        p = {below(4) == 0 ? pick() : 0.0F, pick(), pick(), 0};
        break;
      }
      case layout::unused_nan:  // a lattice with unused points whose x is not a number
        p = {below(4) == 0 ? std::numeric_limits<float>::quiet_NaN() : lattice(6), lattice(6),
             lattice(3), 0};
        break;
    }
  }
  // Slot order of a sort by x: ascending x (a key that is not a number stays
  // where it is, as the literal passes leave it, so no order is imposed then).
  if (kind == layout::unused_nan) {
    // The order the sort leaves: nothing passes a key that is not a number,
    // so x ascends only between two of them.
    std::vector<float> keys(n);
    std::transform(points.begin(), points.end(), keys.begin(),
                   [](const weld_point& p) { return p.x; });
    const std::vector<uint32_t> slot_of = gap_pass_slots(keys);
    std::vector<weld_point> slots(n);
    for (std::size_t k = 0; k < n; ++k) {
      slots[slot_of[k]] = points[k];
    }
    points.swap(slots);
  } else if (kind != layout::mixed_specials) {
    std::shuffle(points.begin(), points.end(), rng);
    std::stable_sort(points.begin(), points.end(),
                     [](const weld_point& a, const weld_point& b) { return a.x < b.x; });
  }
  std::vector<uint32_t> ids(n);
  std::iota(ids.begin(), ids.end(), 0U);
  std::shuffle(ids.begin(), ids.end(), rng);
  for (std::size_t s = 0; s < n; ++s) {
    const bool used = below(8) != 0 && !(kind == layout::unused_nan && std::isnan(points[s].x));
    points[s].id = weld_id(ids[s], used);
  }
  return points;
}

TEST(FindWelds, EveryMethodMatchesTheLiteralScan) {
  const double distances[] = {0.5,
                              0.25,
                              0.1,
                              1.0,
                              3.0,
                              1e30,
                              1e300,
                              kInf,
                              -kInf,
                              -0.5,
                              0.0,
                              -0.0,
                              1e-300,
                              -1e-300,
                              1.4e-45,
                              -1.4e-45,
                              std::numeric_limits<double>::quiet_NaN()};
  const layout layouts[] = {layout::lattice,   layout::plane, layout::clusters,
                            layout::far_out,   layout::tiny,  layout::mixed_specials,
                            layout::unused_nan};
  const std::size_t sizes[] = {0, 1, 2, 7, 60, 400};
  std::mt19937 rng(77);
  int32_t total = 0;
  for (const layout kind : layouts) {
    for (const double d : distances) {
      for (const std::size_t n : sizes) {
        const std::vector<weld_point> in = make_points(kind, n, d, rng);
        SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(kind) << ", distance " << d
                                        << ", " << n << " points");
        const outcome expected = run(in, [d](auto& p, auto& s) { return literal_welds(p, d, s); });
        total += expected.welds;
        for (const weld_method method :
             {weld_method::automatic, weld_method::window, weld_method::grid}) {
          SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method));
          ASSERT_TRUE(run(in, [&](auto& p, auto& s) { return find_welds(p, d, s, method); }) ==
                      expected);
        }
      }
    }
  }
  EXPECT_GT(total, 0);
}

// Big enough for the automatic choice to leave the window for the grid part
// way through: a plane of equal x after a stretch of ordinary points.
TEST(FindWelds, SwitchesToTheGridPartWay) {
  std::mt19937 rng(5);
  std::vector<weld_point> in;
  for (uint32_t k = 0; k < 3000; ++k) {
    const auto v = static_cast<float>(k);
    in.push_back({v * 0.01F, static_cast<float>(rng() % 50) * 0.01F, 0.0F, 0});
  }
  for (uint32_t k = 0; k < 3000; ++k) {
    in.push_back({100.0F, static_cast<float>(rng() % 60) * 0.01F,
                  static_cast<float>(rng() % 60) * 0.01F, 0});
  }
  std::vector<uint32_t> ids(in.size());
  std::iota(ids.begin(), ids.end(), 0U);
  std::shuffle(ids.begin(), ids.end(), rng);
  for (std::size_t s = 0; s < in.size(); ++s) {
    in[s].id = weld_id(ids[s], true);
  }
  const double d = 0.01;
  const outcome expected = run(in, [d](auto& p, auto& s) { return literal_welds(p, d, s); });
  EXPECT_GT(expected.welds, 0);
  EXPECT_TRUE(run(in, [d](auto& p, auto& s) { return find_welds(p, d, s); }) == expected);
}

}  // namespace
