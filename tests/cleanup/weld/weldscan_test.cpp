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

template <class Coord>
struct outcome_of {
  int32_t welds = 0;
  std::vector<uint32_t> survivor;
  std::vector<basic_weld_point<Coord>> points;
  template <class Other>
  bool operator==(const outcome_of<Other>& o) const {
    return welds == o.welds && survivor == o.survivor &&
           std::equal(points.begin(), points.end(), o.points.begin(), o.points.end(),
                      [](const auto& a, const auto& b) { return a.id == b.id; });
  }
};
using outcome = outcome_of<float>;

template <class Coord, class Welder>
outcome_of<Coord> run(const std::vector<basic_weld_point<Coord>>& in, Welder&& weld) {
  outcome_of<Coord> out{0, std::vector<uint32_t>(in.size()), in};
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

namespace {

constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();

enum class double_layout { lattice, surveyed, plane, clusters, far_out, tiny, unused_nan };

// Double points of one layout in slot order, as make_points gives floats:
// lattices exactly d apart, at the origin and around a surveyed place far
// from it (where P + d rounds, so neighbours sit on either side of a bound),
// planes of equal x, clusters, magnitudes beyond the float range, subnormals,
// and unused points whose x is not a number.
std::vector<basic_weld_point<double>> make_double_points(double_layout kind, std::size_t n,
                                                         double d, std::mt19937& rng) {
  const auto below = [&rng](uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
  };
  const double step = std::isfinite(d) && d != 0.0 ? std::fabs(d) : 0.5;
  std::vector<basic_weld_point<double>> points(n);
  for (basic_weld_point<double>& p : points) {
    const auto lattice = [&](uint32_t span) {
      return step * (static_cast<double>(below(span)) - static_cast<double>(span / 2));
    };
    switch (kind) {
      case double_layout::lattice:
        p = {lattice(6), lattice(6), lattice(3), 0};
        break;
      case double_layout::surveyed: {
        // Thousandths and their neighbours, as a surveyed model's file holds them.
        const auto place = [&](double origin) {
          const double v = origin + 0.001 * static_cast<double>(below(8)) + lattice(3);
          const uint32_t nudge = below(4);
          return nudge == 0 ? std::nextafter(v, 1e300) : nudge == 1 ? std::nextafter(v, 0.0) : v;
        };
        p = {place(512345.678), place(4321987.5), place(12.25), 0};
        break;
      }
      case double_layout::plane:
        p = {512345.678, lattice(12), lattice(12), 0};
        break;
      case double_layout::clusters: {
        const double centre = 5e5 + static_cast<double>(below(8)) * 10.0;
        const auto jitter = [&] { return step * 0.25 * static_cast<double>(below(9)); };
        p = {centre + jitter(), centre - jitter(), jitter(), 0};
        break;
      }
      case double_layout::far_out: {
        const auto far = [&](int exponent) {
          const double v = std::ldexp(static_cast<double>(1 + below(3)), exponent);
          return below(2) == 0 ? v : -v;
        };
        p = {far(1000), far(1000 + static_cast<int>(below(3))), far(900), 0};
        break;
      }
      case double_layout::tiny:
        p = {kDenormMin * static_cast<double>(below(4)),
             -kDenormMin * static_cast<double>(below(3)), 0.0, 0};
        break;
      case double_layout::unused_nan:
        p = {below(4) == 0 ? std::numeric_limits<double>::quiet_NaN() : lattice(6), lattice(6),
             lattice(3), 0};
        break;
    }
  }
  if (kind == double_layout::unused_nan) {
    std::vector<double> keys(n);
    std::transform(points.begin(), points.end(), keys.begin(),
                   [](const basic_weld_point<double>& p) { return p.x; });
    const std::vector<uint32_t> slot_of = gap_pass_slots(keys);
    std::vector<basic_weld_point<double>> slots(n);
    for (std::size_t k = 0; k < n; ++k) {
      slots[slot_of[k]] = points[k];
    }
    points.swap(slots);
  } else {
    std::shuffle(points.begin(), points.end(), rng);
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.x < b.x; });
  }
  std::vector<uint32_t> ids(n);
  std::iota(ids.begin(), ids.end(), 0U);
  std::shuffle(ids.begin(), ids.end(), rng);
  for (std::size_t s = 0; s < n; ++s) {
    const bool used = below(8) != 0 && !std::isnan(points[s].x);
    points[s].id = weld_id(ids[s], used);
  }
  return points;
}

TEST(FindWelds, EveryMethodMatchesTheLiteralScanOnDoubles) {
  const double distances[] = {
      0.001,  0.5,        0.25,        3.0,
      1e-9,   1e300,      kInf,        -kInf,
      -0.5,   0.0,        -0.0,        1e-300,
      1e-310, kDenormMin, -kDenormMin, std::numeric_limits<double>::quiet_NaN()};
  const double_layout layouts[] = {double_layout::lattice,   double_layout::surveyed,
                                   double_layout::plane,     double_layout::clusters,
                                   double_layout::far_out,   double_layout::tiny,
                                   double_layout::unused_nan};
  const std::size_t sizes[] = {0, 1, 2, 7, 60, 400};
  std::mt19937 rng(78);
  int32_t total = 0;
  for (const double_layout kind : layouts) {
    for (const double d : distances) {
      for (const std::size_t n : sizes) {
        const std::vector<basic_weld_point<double>> in = make_double_points(kind, n, d, rng);
        SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(kind) << ", distance " << d
                                        << ", " << n << " points");
        const auto expected = run(in, [d](auto& p, auto& s) { return literal_welds(p, d, s); });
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

// Float points widened to double meet the same bounds, so both instantiations
// make the same merges, on every float layout and through every method.
TEST(FindWelds, DoublesOfFloatsWeldAsTheFloats) {
  const double distances[] = {0.5, 0.1, 3.0, 1e30, kInf, -0.5, 0.0, 1e-300, 1.4e-45};
  const layout layouts[] = {layout::lattice,   layout::plane, layout::clusters,
                            layout::far_out,   layout::tiny,  layout::mixed_specials,
                            layout::unused_nan};
  std::mt19937 rng(79);
  for (const layout kind : layouts) {
    for (const double d : distances) {
      const std::vector<weld_point> in = make_points(kind, 400, d, rng);
      std::vector<basic_weld_point<double>> widened;
      for (const weld_point& p : in) {
        widened.push_back(
            {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z), p.id});
      }
      SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(kind) << ", distance " << d);
      for (const weld_method method :
           {weld_method::automatic, weld_method::window, weld_method::grid}) {
        SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method));
        const auto weld = [&](auto& p, auto& s) { return find_welds(p, d, s, method); };
        ASSERT_TRUE(run(widened, weld) == run(in, weld));
      }
    }
  }
}

// The grid taking over part way, on doubles around a surveyed place: a
// stretch of ordinary points, then a plane of equal x.
TEST(FindWelds, SwitchesToTheGridPartWayOnDoubles) {
  std::mt19937 rng(6);
  std::vector<basic_weld_point<double>> in;
  const double origin = 512345.678;
  for (uint32_t k = 0; k < 3000; ++k) {
    in.push_back({origin + static_cast<double>(k) * 0.001,
                  origin + static_cast<double>(rng() % 50) * 0.001, 0.0, 0});
  }
  for (uint32_t k = 0; k < 3000; ++k) {
    in.push_back({origin + 100.0, origin + static_cast<double>(rng() % 60) * 0.001,
                  static_cast<double>(rng() % 60) * 0.001, 0});
  }
  std::vector<uint32_t> ids(in.size());
  std::iota(ids.begin(), ids.end(), 0U);
  std::shuffle(ids.begin(), ids.end(), rng);
  for (std::size_t s = 0; s < in.size(); ++s) {
    in[s].id = weld_id(ids[s], true);
  }
  const double d = 0.001;
  const auto expected = run(in, [d](auto& p, auto& s) { return literal_welds(p, d, s); });
  EXPECT_GT(expected.welds, 0);
  EXPECT_TRUE(run(in, [d](auto& p, auto& s) { return find_welds(p, d, s); }) == expected);
}

}  // namespace
