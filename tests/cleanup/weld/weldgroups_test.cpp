// The order-free welding against the literal loop over the exact slot order
// of the sort by x: wherever it gives an answer, the answer must be the
// loop's, for any number of threads; and it must give one for well separated
// groups, which are what it is for.
#include "cleanup/weld/weldgroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "cleanup/weld/gaporder.h"
#include "cleanup/weld/literal_scan.h"
#include "meshmend/threads.h"

namespace {

struct result {
  int32_t merges = 0;
  std::vector<uint32_t> survivor;  // per list position, its final survivor
  bool operator==(const result&) const = default;
};

// The literal loop over the points (list order) in the slots of the sort by x.
template <class Coord>
result literal_result(const std::vector<basic_weld_point<Coord>>& listed, double d) {
  std::vector<Coord> keys;
  for (const basic_weld_point<Coord>& p : listed) {
    keys.push_back(p.x);
  }
  const std::vector<uint32_t> slot_of = gap_pass_slots(keys);
  std::vector<basic_weld_point<Coord>> slots(listed.size());
  for (std::size_t k = 0; k < listed.size(); ++k) {
    slots[slot_of[k]] = listed[k];
  }
  result r;
  r.survivor.resize(listed.size());
  std::iota(r.survivor.begin(), r.survivor.end(), 0U);
  r.merges = cleanup_test::literal_welds(slots, d, r.survivor);
  for (uint32_t& s : r.survivor) {
    while (r.survivor[s] != s) {
      s = r.survivor[s];
    }
  }
  return r;
}

template <class Coord>
std::optional<result> group_result(const std::vector<basic_weld_point<Coord>>& listed, double d,
                                   std::size_t parts) {
  result r;
  r.survivor.assign(3, 12345);  // whatever it held is replaced
  const std::optional<int32_t> merges = group_welds(listed, d, r.survivor, parts);
  if (!merges) {
    return std::nullopt;
  }
  r.merges = *merges;
  return r;
}

// List positions in order of the vector; every point live unless UNUSED.
template <class Coord>
std::vector<basic_weld_point<Coord>> listed(const std::vector<std::array<Coord, 3>>& coords,
                                            const std::vector<bool>& unused = {}) {
  std::vector<basic_weld_point<Coord>> out;
  for (std::size_t k = 0; k < coords.size(); ++k) {
    const bool live = k >= unused.size() || !unused[k];
    out.push_back(
        {coords[k][0], coords[k][1], coords[k][2], weld_id(static_cast<uint32_t>(k), live)});
  }
  return out;
}

constexpr float kFloatInf = std::numeric_limits<float>::infinity();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(GroupWelds, AnswersOnlyWhereTheOrderCannotMatter) {
  struct row {
    const char* what;
    std::vector<std::array<float, 3>> points;
    double d;
    bool answers;
    std::vector<bool> unused = {};
  };
  const row rows[] = {
      {"no points", {}, 0.5, true},
      {"one point", {{1, 2, 3}}, 0.5, true},
      {"a close pair", {{1, 2, 3}, {1.25F, 2, 3}}, 0.5, true},
      {"a pair exactly a distance apart", {{1, 2, 3}, {1.5F, 2, 3}}, 0.5, false},
      {"a pair between one and two distances apart", {{1, 2, 3}, {1, 2.75F, 3}}, 0.5, false},
      {"a pair beyond two distances", {{1, 2, 3}, {1, 2, 4.25F}}, 0.5, true},
      {"a chain of steps below a distance", {{0, 0, 0}, {0.4F, 0, 0}, {0.8F, 0, 0}}, 0.5, false},
      {"a complete triple", {{0, 0, 0}, {0.2F, 0.1F, 0}, {0.1F, 0.2F, 0.3F}}, 0.5, true},
      {"exact duplicates, distance 0", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1.5F}}, 0.0, true},
      {"both zeros, distance 0", {{0, 0, 0}, {-0.0F, 0, -0.0F}}, 0.0, true},
      {"a negative distance", {{1, 2, 3}, {1, 2, 3}}, -0.5, false},
      {"an infinite distance", {{1, 2, 3}, {1, 2, 3}}, kInf, false},
      {"a distance that is not a number",
       {{1, 2, 3}, {1, 2, 3}},
       std::numeric_limits<double>::quiet_NaN(),
       false},
      {"a distance too small for the coordinates", {{1e30F, 0, 0}, {1e30F, 0, 0}}, 1e-20, false},
      {"a live point that is not finite", {{kFloatInf, 0, 0}, {0, 0, 0}}, 0.5, false},
      {"an unused point that is not finite", {{kFloatInf, 0, 0}, {0, 0, 0}}, 0.5, true, {true}},
      {"an unused point in the middle of a chain",
       {{0, 0, 0}, {0.4F, 0, 0}, {0.8F, 0, 0}},
       0.5,
       false,
       {false, true, false}},
      {"an unused point beside a pair",
       {{0, 0, 0}, {0.1F, 0, 0}, {0.6F, 0, 0}},
       0.5,
       true,
       {false, false, true}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<weld_point> in = listed(r.points, r.unused);
    for (const std::size_t parts : {1U, 2U}) {
      const std::optional<result> got = group_result(in, r.d, parts);
      ASSERT_EQ(got.has_value(), r.answers);
      if (got) {
        EXPECT_EQ(*got, literal_result(in, r.d));
      }
    }
  }
}

// Groups of up to eight copies of a centre, the centres on a lattice, list
// positions shuffled, some points unused; coordinates on a grid of an eighth
// of the distance, so that pairs sit exactly on the bounds.
std::vector<weld_point> make_groups(std::size_t centres, float d, float jitter, float apart,
                                    std::mt19937& rng, uint32_t span = 40) {
  const auto below = [&rng](uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
  };
  const float step = d / 8.0F;
  const auto steps = static_cast<uint32_t>(jitter / step) + 1;
  std::vector<std::array<float, 3>> coords;
  for (std::size_t c = 0; c < centres; ++c) {
    const float cx = apart * static_cast<float>(below(span));
    const float cy = apart * static_cast<float>(below(span));
    const float cz = apart * static_cast<float>(below(3));
    const std::size_t copies = 1 + below(8);
    for (std::size_t k = 0; k < copies; ++k) {
      const auto shift = [&] { return step * static_cast<float>(below(steps)); };
      coords.push_back({cx + shift(), cy - shift(), cz + shift()});
    }
  }
  std::shuffle(coords.begin(), coords.end(), rng);
  std::vector<bool> unused(coords.size());
  for (std::size_t k = 0; k < unused.size(); ++k) {
    unused[k] = below(8) == 0;
  }
  return listed(coords, unused);
}

TEST(GroupWelds, MatchTheLiteralLoopOnRandomGroups) {
  struct shape {
    float jitter;  // in distances: the spread of a group's copies
    float apart;   // in distances: the lattice step of the centres
  };
  // Tight groups far apart (answered), groups as wide as the distance (the
  // widest copies sit on a bound), and groups closer than two distances.
  const shape shapes[] = {{0.5F, 4.0F}, {0.875F, 3.0F}, {1.0F, 5.0F}, {0.5F, 1.5F}, {0.25F, 2.0F}};
  const double distances[] = {0.5, 0.125, 2.0};
  std::mt19937 rng(31);
  int answered = 0;
  int declined = 0;
  for (const shape& sh : shapes) {
    for (const double d : distances) {
      for (const std::size_t centres : {3U, 60U, 400U}) {
        const auto fd = static_cast<float>(d);
        const std::vector<weld_point> in =
            make_groups(centres, fd, sh.jitter * fd, sh.apart * fd, rng);
        SCOPED_TRACE(testing::Message() << "jitter " << sh.jitter << ", apart " << sh.apart
                                        << ", distance " << d << ", " << in.size() << " points");
        const result expected = literal_result(in, d);
        const std::optional<result> one = group_result(in, d, 1);
        const std::optional<result> four = group_result(in, d, 4);
        ASSERT_EQ(one.has_value(), four.has_value());
        if (one) {
          EXPECT_EQ(*one, expected);
          EXPECT_EQ(*four, expected);
          ++answered;
        } else {
          ++declined;
        }
        if (sh.jitter <= 0.875F && sh.apart >= 3.0F) {
          EXPECT_TRUE(one.has_value()) << "well separated groups must be answered";
        }
      }
    }
  }
  EXPECT_GT(answered, 0);
  EXPECT_GT(declined, 0);
}

// A row of lone points along x (the widest axis) and one more point beside one
// of them, in the same strip as its partner or the next, within one part or
// across the border of two: a pair within a part is looked at once, from its
// lower slot, and one across a border from both sides. Between one and two
// distances apart the pair makes every split decline; close, every split
// gives the literal loop's answer.
TEST(GroupWelds, APairIsSeenWhereverThePartsSplitTheStrips) {
  constexpr std::size_t kRow = 48;
  const double d = 0.5;
  for (std::size_t at = 0; at < kRow; ++at) {
    for (const float dx : {0.75F, -0.75F, 0.25F, -0.25F}) {
      SCOPED_TRACE(testing::Message() << "beside point " << at << " at dx " << dx);
      std::vector<std::array<float, 3>> points;
      for (std::size_t k = 0; k < kRow; ++k) {
        points.push_back({3.0F * static_cast<float>(k), 0, 0});
      }
      points.push_back({3.0F * static_cast<float>(at) + dx, 0.125F, 0});
      const std::vector<weld_point> in = listed(points);
      const bool close = std::fabs(dx) < 0.5F;
      for (const std::size_t parts : {1U, 2U, 3U, 5U, 16U}) {
        SCOPED_TRACE(testing::Message() << parts << " parts");
        const std::optional<result> got = group_result(in, d, parts);
        ASSERT_EQ(got.has_value(), close);
        if (got) {
          EXPECT_EQ(*got, literal_result(in, d));
        }
      }
    }
  }
}

// Many points, so that the strips are shared out between threads and the
// sort by strip takes more than one pass.
TEST(GroupWelds, LargeInputsGiveTheSameAnswerOnAnyNumberOfThreads) {
  std::mt19937 rng(8);
  const std::vector<weld_point> in = make_groups(20000, 0.01F, 0.004F, 0.05F, rng, 400);
  const result expected = literal_result(in, 0.01);
  EXPECT_GT(expected.merges, 0);
  for (const std::size_t parts : {1U, 3U, 16U}) {
    SCOPED_TRACE(testing::Message() << parts << " parts");
    const std::optional<result> got = group_result(in, 0.01, parts);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
  }
}

// Most points in a narrow band of x far from one outlier that stretches the
// strips: the band's strips share one high digit of the strip numbers, more
// points than that digit is sorted by the low one through a copy, so they are
// sorted in place, which loses their list order within a strip; the answer
// must not change.
TEST(GroupWelds, ACrowdedRunOfStripsGivesTheSameAnswer) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> jitter(-0.0002F, 0.0002F);
  std::vector<std::array<float, 3>> coords;
  for (int ix = 0; ix < 40; ++ix) {
    for (int iy = 0; iy < 1750; ++iy) {
      const float x = 0.025F * static_cast<float>(ix);
      const float y = 2.875F * static_cast<float>(iy);
      for (int copy = 0; copy < 2; ++copy) {
        coords.push_back({x + jitter(rng), y + jitter(rng), jitter(rng)});
      }
    }
  }
  coords.push_back({10000.0F, 0.0F, 0.0F});
  std::shuffle(coords.begin(), coords.end(), rng);
  const std::vector<weld_point> in = listed(coords);
  const result expected = literal_result(in, 0.001);
  EXPECT_EQ(expected.merges, 40 * 1750);
  for (const std::size_t parts : {1U, 4U}) {
    SCOPED_TRACE(testing::Message() << parts << " parts");
    const std::optional<result> got = group_result(in, 0.001, parts);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
  }
}

}  // namespace

namespace {

constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();

TEST(GroupWelds, AnswersOnlyWhereTheOrderCannotMatterOnDoubles) {
  struct row {
    const char* what;
    std::vector<std::array<double, 3>> points;
    double d;
    bool answers;
  };
  const row rows[] = {
      {"a close pair far out",
       {{512345.678, 4321987.5, 12}, {512345.6785, 4321987.5, 12}},
       0.001,
       true},
      // 512345.678 + 0.001 rounds to 512345.679: on the bound.
      {"a pair on the bound far out", {{512345.678, 0, 0}, {512345.679, 0, 0}}, 0.001, false},
      {"a chain of steps below a distance far out",
       {{512345.678, 0, 0}, {512345.6786, 0, 0}, {512345.6792, 0, 0}},
       0.001,
       false},
      {"a complete triple far out",
       {{5e5, 5e5, 0}, {5e5 + 2e-4, 5e5, 1e-4}, {5e5 + 1e-4, 5e5 + 3e-4, 0}},
       0.001,
       true},
      {"apart below a float's step", {{1, 1, 1}, {1 + 1e-12, 1, 1}, {5, 5, 5}}, 1e-11, true},
      {"exact duplicates, distance 0", {{1e300, 1, 1}, {1e300, 1, 1}, {1e300, 1, 1.5}}, 0.0, true},
      {"both zeros, distance 0", {{0, 0, 0}, {-0.0, 0, -0.0}}, 0.0, true},
      {"a distance too small for the coordinates", {{1e15, 0, 0}, {1e15, 0, 0}}, 0.001, false},
      {"a subnormal distance", {{0, 0, 0}, {kDenormMin, 0, 0}}, kDenormMin, false},
      {"coordinates beyond the float range", {{1e300, 0, 0}, {1e300, 0, 0}}, 1e290, true},
      {"coordinates whose differences leave the range",
       {{1.7e308, 0, 0}, {-1.7e308, 0, 0}},
       1.0,
       false},
      {"a live point that is not finite",
       {{std::numeric_limits<double>::infinity(), 0, 0}, {0, 0, 0}},
       0.5,
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<basic_weld_point<double>> in = listed(r.points);
    for (const std::size_t parts : {1U, 2U}) {
      const std::optional<result> got = group_result(in, r.d, parts);
      ASSERT_EQ(got.has_value(), r.answers);
      if (got) {
        EXPECT_EQ(*got, literal_result(in, r.d));
      }
    }
  }
}

// Groups of up to eight copies of a centre about a place far from the origin,
// as make_groups builds them at the origin: the copies on a grid of an eighth
// of the distance, which P + d rounds about, so pairs sit on either side of a
// bound.
std::vector<basic_weld_point<double>> make_double_groups(std::size_t centres, double origin,
                                                         double d, double jitter, double apart,
                                                         std::mt19937& rng, uint32_t span = 40) {
  const auto below = [&rng](uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
  };
  const double step = d / 8.0;
  const auto steps = static_cast<uint32_t>(jitter / step) + 1;
  std::vector<std::array<double, 3>> coords;
  for (std::size_t c = 0; c < centres; ++c) {
    const double cx = origin + apart * static_cast<double>(below(span));
    const double cy = origin + apart * static_cast<double>(below(span));
    const double cz = apart * static_cast<double>(below(3));
    const std::size_t copies = 1 + below(8);
    for (std::size_t k = 0; k < copies; ++k) {
      const auto shift = [&] { return step * static_cast<double>(below(steps)); };
      coords.push_back({cx + shift(), cy - shift(), cz + shift()});
    }
  }
  std::shuffle(coords.begin(), coords.end(), rng);
  std::vector<bool> unused(coords.size());
  for (std::size_t k = 0; k < unused.size(); ++k) {
    unused[k] = below(8) == 0;
  }
  return listed(coords, unused);
}

TEST(GroupWelds, MatchTheLiteralLoopOnRandomDoubleGroups) {
  struct shape {
    double jitter;  // in distances
    double apart;   // in distances
  };
  const shape shapes[] = {{0.5, 4.0}, {0.875, 3.0}, {1.0, 5.0}, {0.5, 1.5}, {0.25, 2.0}};
  const double origins[] = {0.0, 512345.678, -4321987.5};
  const double distances[] = {0.001, 0.5, 0.0625};
  std::mt19937 rng(32);
  int answered = 0;
  int declined = 0;
  for (const shape& sh : shapes) {
    for (const double origin : origins) {
      for (const double d : distances) {
        for (const std::size_t centres : {3U, 60U, 400U}) {
          const std::vector<basic_weld_point<double>> in =
              make_double_groups(centres, origin, d, sh.jitter * d, sh.apart * d, rng);
          SCOPED_TRACE(testing::Message()
                       << "jitter " << sh.jitter << ", apart " << sh.apart << ", origin " << origin
                       << ", distance " << d << ", " << in.size() << " points");
          const result expected = literal_result(in, d);
          const std::optional<result> one = group_result(in, d, 1);
          const std::optional<result> four = group_result(in, d, 4);
          ASSERT_EQ(one.has_value(), four.has_value());
          if (one) {
            EXPECT_EQ(*one, expected);
            EXPECT_EQ(*four, expected);
            ++answered;
          } else {
            ++declined;
          }
          if (sh.jitter <= 0.875 && sh.apart >= 3.0) {
            EXPECT_TRUE(one.has_value()) << "well separated groups must be answered";
          }
        }
      }
    }
  }
  EXPECT_GT(answered, 0);
  EXPECT_GT(declined, 0);
}

// Many groups far from the origin, shared out between threads.
TEST(GroupWelds, LargeDoubleInputsGiveTheSameAnswerOnAnyNumberOfThreads) {
  std::mt19937 rng(9);
  const std::vector<basic_weld_point<double>> in =
      make_double_groups(20000, 512345.678, 0.001, 0.0004, 0.005, rng, 400);
  const result expected = literal_result(in, 0.001);
  EXPECT_GT(expected.merges, 0);
  for (const std::size_t parts : {1U, 3U, 16U}) {
    SCOPED_TRACE(testing::Message() << parts << " parts");
    const std::optional<result> got = group_result(in, 0.001, parts);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
  }
}

}  // namespace

namespace {

// The points IN as a flat mesh holds them: interleaved coordinates of type
// From (each the point's own, plus NUDGE times a small pattern, so that a
// double off the float grid must round) and a used table.
template <class From, class Coord>
void flat_of(const std::vector<basic_weld_point<Coord>>& in, From nudge, std::vector<From>& xyz,
             std::vector<uint8_t>& used) {
  for (std::size_t k = 0; k < in.size(); ++k) {
    const From off = nudge * static_cast<From>(k % 5);
    for (const From c : {static_cast<From>(in[k].x) + off, static_cast<From>(in[k].y) - off,
                         static_cast<From>(in[k].z)}) {
      xyz.push_back(c);
    }
    used.push_back(weld_live(in[k]) ? 1 : 0);
  }
}

// group_welds_xyz on the flat form of IN against its reference, group_welds
// on the points listed from the same tables as Coord: the same answer (or
// none, with the survivors left alone) in 1, 3 and 16 parts, and on a team.
template <class Coord, class From>
void check_xyz_as_listed(const std::vector<basic_weld_point<Coord>>& in, double d, From nudge) {
  std::vector<From> xyz;
  std::vector<uint8_t> used;
  flat_of(in, nudge, xyz, used);
  std::vector<basic_weld_point<Coord>> listed_points;
  for (std::size_t k = 0; k < used.size(); ++k) {
    listed_points.push_back({static_cast<Coord>(xyz[3 * k]), static_cast<Coord>(xyz[3 * k + 1]),
                             static_cast<Coord>(xyz[3 * k + 2]),
                             weld_id(static_cast<uint32_t>(k), used[k] != 0)});
  }
  worker_team team(3);
  for (const std::size_t parts : {1U, 3U, 16U}) {
    SCOPED_TRACE(testing::Message() << parts << " parts");
    const std::optional<result> want = group_result(listed_points, d, parts);
    for (worker_team* hands : {static_cast<worker_team*>(nullptr), &team}) {
      result got;
      got.survivor.assign(3, 12345);
      const std::optional<int32_t> merges =
          group_welds_xyz<Coord, From>(std::span<const From>(xyz), std::span<const uint8_t>(used),
                                       d, got.survivor, parts, nullptr, hands);
      ASSERT_EQ(merges.has_value(), want.has_value());
      if (merges) {
        got.merges = *merges;
        EXPECT_EQ(got, *want);
      } else {
        EXPECT_EQ(got.survivor, std::vector<uint32_t>(3, 12345));
      }
    }
  }
}

// The groups made straight from a flat mesh's interleaved coordinates answer
// as the groups on the points listed from them: on the small cases above
// (answered or declined), on many groups (the sort by strip in more than one
// pass), on doubles rounded to floats and on doubles kept.
TEST(GroupWeldsXyz, AnswerAsTheListedPoints) {
  const std::vector<std::array<float, 3>> small[] = {
      {},
      {{1, 2, 3}},
      {{1, 2, 3}, {1.25F, 2, 3}},
      {{1, 2, 3}, {1.5F, 2, 3}},
      {{0, 0, 0}, {0.4F, 0, 0}, {0.8F, 0, 0}},
      {{kFloatInf, 0, 0}, {0, 0, 0}},
  };
  for (const auto& points : small) {
    SCOPED_TRACE(testing::Message() << points.size() << " points");
    check_xyz_as_listed<float, float>(listed(points), 0.5, 0.0F);
    check_xyz_as_listed<float, float>(listed(points, {true}), 0.5, 0.0F);
    check_xyz_as_listed<float, double>(listed(points), 0.5, 1e-9);
    check_xyz_as_listed<float, float>(listed(points), -0.5, 0.0F);
  }
  std::mt19937 rng(10);
  const std::vector<weld_point> groups = make_groups(20000, 0.01F, 0.004F, 0.05F, rng, 400);
  {
    SCOPED_TRACE("floats");
    check_xyz_as_listed<float, float>(groups, 0.01, 0.0F);
  }
  {
    SCOPED_TRACE("doubles rounded to floats");
    check_xyz_as_listed<float, double>(groups, 0.01, 1e-9);
  }
  {
    SCOPED_TRACE("doubles far from the origin");
    check_xyz_as_listed<double, double>(
        make_double_groups(20000, 512345.678, 0.001, 0.0004, 0.005, rng, 400), 0.001, 1e-11);
  }
}

}  // namespace
