#include "meshmend/weld.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "cleanup/fixture.h"
#include "cleanup/literal_cleanup.h"
#include "meshmend/threads.h"

namespace {
using cleanup_test::channel_capture;
using cleanup_test::make_object;
using cleanup_test::mesh;
using cleanup_test::snapshot;
using cleanup_test::xyz;

constexpr double kInf = std::numeric_limits<double>::infinity();

float above(float v) { return std::nextafter(v, std::numeric_limits<float>::infinity()); }

struct weld_case {
  const char* name;
  std::vector<xyz> points;
  std::vector<bool> used;  // empty: every point is used
  double distance;
  int32_t welds;
  // For each used point, in list order, the list position of the point its
  // corner names afterwards.
  std::vector<int32_t> survivors;
};

// 2^-24 + 2^-40 above 0.5: adding it to a float and rounding back to 32 bits
// would reach the next float above 1.5, which the double bound stays below.
const double kJustOverHalf = 0.5 + std::ldexp(1.0, -24) + std::ldexp(1.0, -40);

const weld_case kWeldCases[] = {
    {"closed upper bound in x", {{1, 0, 0}, {1.5F, 0, 0}}, {}, 0.5, 1, {0, 0}},
    {"closed lower bound in x, higher number first", {{1.5F, 0, 0}, {1, 0, 0}}, {}, 0.5, 1, {0, 0}},
    {"closed bounds in y", {{0, 1, 0}, {0, 1.5F, 0}, {0, 0.5F, 0}}, {}, 0.5, 2, {0, 0, 0}},
    {"closed bounds in z", {{0, 0, 1}, {0, 0, 1.5F}, {0, 0, 0.5F}}, {}, 0.5, 2, {0, 0, 0}},
    {"just beyond the bound", {{1, 0, 0}, {above(1.5F), 0, 0}}, {}, 0.5, 0, {0, 1}},
    {"x bound kept in double", {{1, 0, 0}, {above(1.5F), 0, 0}}, {}, kJustOverHalf, 0, {0, 1}},
    {"y bound kept in double", {{0, 1, 0}, {0, above(1.5F), 0}}, {}, kJustOverHalf, 0, {0, 1}},
    {"three equal points", {{2, 3, 4}, {2, 3, 4}, {2, 3, 4}}, {}, 0.0, 2, {0, 0, 0}},
    {"not transitive", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}, 1.0, 1, {0, 0, 2}},
    {"sorted order decides", {{1, 0, 0}, {2, 0, 0}, {0, 0, 0}}, {}, 1.0, 2, {0, 0, 0}},
    // P (number 2) goes into number 1 and its turn ends, so it never reaches
    // number 3, which lies in its cube but not in that of number 1.
    {"absorbed point ends its turn",
     {{0.5F, 0.5F, 0}, {0, 0, 0}, {0.6F, -0.5F, 0}},
     {},
     0.6,
     1,
     {0, 0, 2}},
    {"unused point on top of a used one", {{0, 0, 0}, {0, 0, 0}}, {false, true}, 1.0, 0, {1}},
    {"unused point between two used ones",
     {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
     {true, false, true},
     0.0,
     1,
     {0, 0}},
    {"negative distance", {{0, 0, 0}, {0, 0, 0}}, {}, -0.5, 0, {0, 1}},
    {"negative infinite distance", {{0, 0, 0}, {0, 0, 0}}, {}, -kInf, 0, {0, 1}},
    // Bounds that round back to the coordinate must not admit a duplicate.
    {"negative distance below the rounding",
     {{1, 2, 3}, {1, 2, 3}},
     {},
     static_cast<double>(-1e-45F),
     0,
     {0, 1}},
    {"negative half on large coordinates", {{1e16F, 0, 0}, {1e16F, 0, 0}}, {}, -0.5, 0, {0, 1}},
    {"negative zero welds duplicates", {{1e16F, 0, 0}, {1e16F, 0, 0}}, {}, -0.0, 1, {0, 0}},
    {"zero distance, signed zeros",
     {{0, 0, 0}, {-0.0F, -0.0F, -0.0F}, {0, 0, above(0.0F)}},
     {},
     0.0,
     1,
     {0, 0, 2}},
    {"infinite distance",
     {{0, 0, 0}, {3e38F, -3e38F, 1}, {-3e38F, 3e38F, -1}, {1, 2, 3}},
     {},
     kInf,
     3,
     {0, 0, 0, 0}},
    // Every slot after P lies inside the x window; the last P reaches slot n.
    {"window open to the last slot",
     {{0, 0, 0}, {0, 100, 0}, {0, 200, 0}, {0, 300, 0}, {0, 400, 0}},
     {},
     10.0,
     0,
     {0, 1, 2, 3, 4}},
    {"no points", {}, {}, 0.5, 0, {}},
    {"one point", {{1, 1, 1}}, {}, 0.5, 0, {0}},
};

void PrintTo(const weld_case& c, std::ostream* os) { *os << c.name; }

class WeldCase : public testing::TestWithParam<weld_case> {};

TEST_P(WeldCase, MergesOntoSurvivors) {
  const weld_case& c = GetParam();
  mesh in{c.points, {}, {}};
  for (std::size_t k = 0; k < c.points.size(); ++k) {
    if (c.used.empty() || c.used[k]) {
      in.polys.push_back({static_cast<int32_t>(k)});  // one corner per used point
    }
  }
  auto op = make_object(in);
  int32_t welds = 0;
  {
    channel_capture quiet;
    welds = weld_points(op.get(), c.distance);
  }
  EXPECT_EQ(welds, c.welds);
  const mesh out = snapshot(op.get());
  // Nothing but the corners changes: every point keeps its place and coordinates.
  EXPECT_EQ(out.points, c.points);
  std::vector<int32_t> survivors;
  for (const auto& corners : out.polys) {
    survivors.push_back(corners.at(0));
  }
  EXPECT_EQ(survivors, c.survivors);
}

INSTANTIATE_TEST_SUITE_P(Weld, WeldCase, testing::ValuesIn(kWeldCases),
                         [](const testing::TestParamInfo<weld_case>& row) {
                           std::string name = row.param.name;
                           for (char& ch : name) {
                             ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                           }
                           return name;
                         });

TEST(WeldPoints, MessagesAndProgressDots) {
  struct row {
    int32_t points;
    double distance;
    const char* expected;
  };
  const row rows[] = {
      {0, 0.5, "Weld points within 0.500000 \nCheck Points\n\n"},
      {1, 0.5, "Weld points within 0.500000 \nCheck Points\n\n"},
      {100, 0.5, "Weld points within 0.500000 \nCheck Points\n\n"},
      {101, 0.5, "Weld points within 0.500000 \nCheck Points\n.\n"},
      {250, 0.5, "Weld points within 0.500000 \nCheck Points\n..\n"},
      {3, -0.25, "Weld points within -0.250000 \nCheck Points\n\n"},
      {3, kInf, "Weld points within inf \nCheck Points\n\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.points << " points, distance " << r.distance);
    mesh in;
    for (int32_t k = 0; k < r.points; ++k) {
      in.points.push_back({static_cast<float>(10 * k), 0, 0});
      in.polys.push_back({k});
    }
    auto op = make_object(in);
    channel_capture capture;
    weld_points(op.get(), r.distance);
    EXPECT_EQ(capture.text(), r.expected);
  }
}

// A polygon that used both welded points names the survivor at both corners;
// the polygon lists stay as long as they were.
TEST(WeldPoints, OnlyCornersChange) {
  auto op = make_object({{0, 0, 0}, {5, 5, 5}, {0.1F, 0, 0}, {9, 9, 9}}, {{0, 1, 2}, {2, 3, 0}});
  {
    channel_capture quiet;
    EXPECT_EQ(weld_points(op.get(), 0.25), 1);
  }
  const mesh out = snapshot(op.get());
  EXPECT_EQ(out.polys, (std::vector<std::vector<int32_t>>{{0, 1, 0}, {0, 3, 0}}));
  EXPECT_EQ(op->points->count, 4);
  EXPECT_EQ(cleanup_test::point_numbers(op.get()), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(WeldPointsDeathTest, NullObjectAfterTheFirstMessage) {
  const temp_dir dir;
  const std::string path = dir.file("channel.txt");
  EXPECT_EXIT(
      {
        msg_open(path.c_str());
        weld_points(nullptr, 0.5);
      },
      testing::ExitedWithCode(3),
      "Assertion failed: op != NULL, file weld, line [0-9]+\nAbnormal program termination");
  EXPECT_EQ(read_file(path), "Weld points within 0.500000 \n");
}

}  // namespace

namespace {

// Copies of a corner each, as digitising leaves them, in an object large
// enough for the welding to share its work out between threads; once with
// the copies well apart from other corners, once with some corners crowded
// together, which takes the pass back to the order of its sort.
TEST(WeldPoints, LargeObjectsMatchTheLiteralSteps) {
  for (const float spacing : {1.0F, 0.008F}) {
    SCOPED_TRACE(testing::Message() << "corners " << spacing << " apart");
    mesh in;
    uint32_t seed = 7;
    const auto next = [&seed] {
      seed = seed * 1103515245U + 12345U;
      return (seed >> 8) % 1000;
    };
    for (int corner = 0; corner < 24000; ++corner) {
      const float x = spacing * static_cast<float>(corner % 160);
      const float y = spacing * static_cast<float>(corner / 160);
      for (int copy = 0; copy < 3; ++copy) {
        const float jitter = 0.001F * static_cast<float>(next() % 3);
        in.points.push_back({x + jitter, y - jitter, jitter});
      }
    }
    const auto n = static_cast<int32_t>(in.points.size());
    for (int32_t k = 0; k + 2 < n; k += 3) {
      in.codes.push_back(1);
      in.polys.push_back({(k * 7) % n, (k * 7 + 4) % n, (k * 7 + 8) % n});
    }
    channel_capture quiet;
    auto real = make_object(in);
    auto literal = make_object(in);
    EXPECT_EQ(weld_points(real.get(), 0.005), cleanup_test::literal_weld(literal.get(), 0.005));
    EXPECT_EQ(snapshot(real.get()), snapshot(literal.get()));
  }
}

}  // namespace

namespace {

// The survivors of weld_survivors, applied to the corners, leave what
// weld_points leaves in the object, with the same number of merges: on a
// small mesh with an unused point, and on the large one of copies at distances
// from none to every point into one (through the grouped, the sorted and the
// threaded paths).
TEST(WeldSurvivors, AgreeWithWeldPoints) {
  std::vector<mesh> meshes;
  meshes.push_back({{{0, 0, 0}, {0.1F, 0, 0}, {5, 5, 5}, {0.05F, 0.1F, 0}, {9, 9, 9}},
                    {},
                    {{0, 1, 3}, {1, 3, 4}}});
  mesh copies;
  uint32_t seed = 11;
  for (int corner = 0; corner < 30000; ++corner) {
    seed = seed * 1103515245U + 12345U;
    const float jitter = 0.001F * static_cast<float>((seed >> 8) % 3);
    copies.points.push_back({static_cast<float>(corner % 150) + jitter,
                             static_cast<float>(corner / 150 % 40) - jitter, jitter});
  }
  const auto n = static_cast<int32_t>(copies.points.size());
  for (int32_t k = 0; k + 2 < n; k += 3) {
    copies.polys.push_back({(k * 7) % n, (k * 7 + 4) % n, (k * 7 + 8) % n});
  }
  meshes.push_back(copies);
  channel_capture quiet;
  for (const mesh& in : meshes) {
    std::vector<float> x, y, z;
    for (const xyz& p : in.points) {
      x.push_back(p.x);
      y.push_back(p.y);
      z.push_back(p.z);
    }
    std::vector<uint8_t> used(in.points.size(), 0);
    for (const auto& poly : in.polys) {
      for (const int32_t c : poly) {
        used[static_cast<std::size_t>(c)] = 1;
      }
    }
    for (const double d : {-1.0, 0.0, 0.001, 0.0025, 0.3, 1.0, 2.5, 60.0, 200.0}) {
      SCOPED_TRACE(testing::Message() << in.points.size() << " points at " << d);
      auto op = make_object(in);
      const int32_t welds = weld_points(op.get(), d);
      std::vector<uint32_t> survivor;
      EXPECT_EQ(weld_survivors(x, y, z, used, d, survivor), welds);
      mesh mended = in;
      for (auto& poly : mended.polys) {
        for (int32_t& c : poly) {
          c = static_cast<int32_t>(survivor.at(static_cast<std::size_t>(c)));
        }
      }
      EXPECT_EQ(snapshot(op.get()).polys, mended.polys);
    }
  }
}

}  // namespace

namespace {

// A mesh's points as the flat tables of weld_survivors.
template <class Coord>
struct flat_points {
  std::vector<Coord> x, y, z;
  std::vector<uint8_t> used;
};

template <class Coord>
flat_points<Coord> flat_of(const mesh& in) {
  flat_points<Coord> f;
  for (const xyz& p : in.points) {
    f.x.push_back(static_cast<Coord>(p.x));
    f.y.push_back(static_cast<Coord>(p.y));
    f.z.push_back(static_cast<Coord>(p.z));
  }
  f.used.assign(in.points.size(), 0);
  for (const auto& poly : in.polys) {
    for (const int32_t c : poly) {
      f.used[static_cast<std::size_t>(c)] = 1;
    }
  }
  return f;
}

struct flat_outcome {
  int32_t welds = 0;
  std::vector<uint32_t> survivor;
  std::string text;  // what the weld printed
  bool operator==(const flat_outcome&) const = default;
};

template <class Coord>
flat_outcome flat_weld(const flat_points<Coord>& f, double d, bool report,
                       channel_capture& capture) {
  const std::size_t before = capture.text().size();
  flat_outcome r;
  r.welds = weld_survivors(f.x, f.y, f.z, f.used, d, r.survivor, report);
  r.text = capture.text().substr(before);
  return r;
}

// Triples of copies 0.25 apart along rows of a thousand, the corners of every
// seventh point left unused; with SPACING below 0.5 neighbouring triples
// chain, which takes the weld from its groups to the order of its sort.
mesh line_of_copies(int32_t n, float spacing) {
  mesh in;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t triple = k / 3;
    in.points.push_back(
        {spacing * static_cast<float>(triple % 1000) + 0.25F * static_cast<float>(k % 3),
         10.0F * static_cast<float>(triple / 1000), 0});
    if (k % 7 != 3) {
      in.polys.push_back({k});
    }
  }
  return in;
}

// With the report asked for, the flat weld prints what weld_points prints for
// the same points, byte for byte: the distance line, "Check Points", one dot
// per hundred points after the first (all points, used or not, whatever the
// stages the weld runs through and whether the dots come from a thread of
// their own from 65536 points on) and the closing newline. Without it, it
// prints nothing; both coordinate types give weld_points' merges.
TEST(WeldSurvivors, ReportAsWeldPointsDoes) {
  struct row {
    int32_t points;
    float spacing;
    double distance;
  };
  const row rows[] = {
      {0, 4, 0.5},       {1, 4, 0.5},         {2, 4, 0.5},       {100, 4, 0.5},
      {101, 4, 0.5},     {250, 4, -0.25},     {250, 0.4F, 0.3},  {1000, 4, kInf},
      {65535, 4, 0.5},   {65536, 0.4F, 0.3},  {65537, 4, 0.5},   {65601, 0.4F, 0.3},
      {140001, 4, 0.25}, {131072, 0.4F, 0.3}, {131072, 4, -1.0},
  };
  channel_capture capture;
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.points << " points " << r.spacing << " apart, distance " << r.distance);
    const mesh in = line_of_copies(r.points, r.spacing);
    auto op = make_object(in);
    const std::size_t before = capture.text().size();
    flat_outcome expected;
    expected.welds = weld_points(op.get(), r.distance);
    expected.text = capture.text().substr(before);
    const std::string dots(r.points > 0 ? static_cast<std::size_t>(r.points - 1) / 100 : 0, '.');
    char head[64];
    std::snprintf(head, sizeof head, "Weld points within %f \n", r.distance);
    EXPECT_EQ(expected.text, std::string(head) + "Check Points\n" + dots + "\n");
    const flat_points<float> floats = flat_of<float>(in);
    const flat_points<double> doubles = flat_of<double>(in);
    const flat_outcome reported = flat_weld(floats, r.distance, true, capture);
    EXPECT_EQ(reported.text, expected.text);
    EXPECT_EQ(reported.welds, expected.welds);
    const mesh out = snapshot(op.get());
    for (std::size_t k = 0; k < out.polys.size(); ++k) {
      const auto own = static_cast<std::size_t>(in.polys[k][0]);
      EXPECT_EQ(reported.survivor.at(own), static_cast<uint32_t>(out.polys[k][0]));
    }
    flat_outcome doubled = flat_weld(doubles, r.distance, true, capture);
    EXPECT_EQ(doubled, reported);
    flat_outcome quiet = flat_weld(floats, r.distance, false, capture);
    EXPECT_EQ(quiet.text, "");
    quiet.text = reported.text;
    EXPECT_EQ(quiet, reported);
    quiet = flat_weld(doubles, r.distance, false, capture);
    EXPECT_EQ(quiet.text, "");
    quiet.text = reported.text;
    EXPECT_EQ(quiet, reported);
  }
}

// Doubles weld as their own values say, not as the floats nearest them:
// coordinates about a place far from the origin, at the thousandths a
// surveyed model holds, and values no float tells apart.
TEST(WeldSurvivors, DoublesWeldAsTheirValuesSay) {
  struct row {
    const char* what;
    std::vector<std::array<double, 3>> points;
    double distance;
    int32_t welds;
    std::vector<uint32_t> survivor;
  };
  const double tiny = std::numeric_limits<double>::denorm_min();
  const row rows[] = {
      // 512345.678 + 0.001 rounds to 512345.679 exactly: on the closed bound.
      {"a thousandth apart, far out", {{512345.678, 0, 0}, {512345.679, 0, 0}}, 0.001, 1, {0, 0}},
      {"a thousandth apart, higher number first",
       {{512345.679, 0, 0}, {512345.678, 0, 0}},
       0.001,
       1,
       {0, 0}},
      {"just over a thousandth, far out",
       {{512345.678, 0, 0}, {512345.6791, 0, 0}},
       0.001,
       0,
       {0, 1}},
      {"in y and z too",
       {{5e5, 4321987.0005, 12.5}, {5e5, 4321987.0015, 12.5}, {5e5, 4321987.001, 12.5011}},
       0.001,
       1,
       {0, 0, 2}},
      {"apart below a float's step", {{1, 2, 3}, {1 + 1e-10, 2, 3}}, 0.0, 0, {0, 1}},
      {"equal, zeros of both signs", {{0, -0.0, 1}, {-0.0, 0, 1}}, 0.0, 1, {0, 0}},
      {"subnormal steps", {{0, 0, 0}, {tiny, 0, 0}, {2 * tiny, 0, 0}}, tiny, 1, {0, 0, 2}},
      {"beyond the float range",
       {{1e300, -1e300, 0}, {1e300 + 1e285, -1e300, 0}},
       1e286,
       1,
       {0, 0}},
      {"infinite distance", {{-1e308, 0, 0}, {1e308, 1e308, -1e308}}, kInf, 1, {0, 0}},
      {"negative distance", {{7, 7, 7}, {7, 7, 7}}, -0.001, 0, {0, 1}},
  };
  channel_capture quiet;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<double> x, y, z;
    for (const auto& p : r.points) {
      x.push_back(p[0]);
      y.push_back(p[1]);
      z.push_back(p[2]);
    }
    const std::vector<uint8_t> used(x.size(), 1);
    std::vector<uint32_t> survivor;
    EXPECT_EQ(weld_survivors(x, y, z, used, r.distance, survivor), r.welds);
    EXPECT_EQ(survivor, r.survivor);
  }
}

// On coordinates that are floats the double weld makes the float weld's
// merges, since both form the same double bounds: on the meshes of copies
// through every path, at distances on and off their spacings.
TEST(WeldSurvivors, DoublesOfFloatsWeldAsTheFloats) {
  channel_capture quiet;
  for (const float spacing : {4.0F, 0.4F, 0.25F}) {
    for (const int32_t n : {7, 3000, 70000}) {
      const mesh in = line_of_copies(n, spacing);
      const flat_points<float> floats = flat_of<float>(in);
      const flat_points<double> doubles = flat_of<double>(in);
      for (const double d : {0.0, 0.25, 0.3, 0.5, 1.0, 100.0}) {
        SCOPED_TRACE(testing::Message() << n << " points " << spacing << " apart at " << d);
        std::vector<uint32_t> from_floats;
        std::vector<uint32_t> from_doubles;
        EXPECT_EQ(weld_survivors(floats.x, floats.y, floats.z, floats.used, d, from_floats),
                  weld_survivors(doubles.x, doubles.y, doubles.z, doubles.used, d, from_doubles));
        EXPECT_EQ(from_floats, from_doubles);
      }
    }
  }
}

// The interleaved entry makes the merges, the count and the report of the
// three tables of its precision holding the same values: on coordinates off
// the float grid (so rounding to floats matters), through every path.
TEST(WeldSurvivors, InterleavedAsTheTables) {
  channel_capture capture;
  for (const float spacing : {4.0F, 0.25F}) {
    for (const int32_t n : {7, 3000, 70000}) {
      const mesh in = line_of_copies(n, spacing);
      const flat_points<double> plain = flat_of<double>(in);
      std::vector<double> xyz;
      flat_points<double> doubles{{}, {}, {}, plain.used};
      flat_points<float> floats{{}, {}, {}, plain.used};
      for (std::size_t k = 0; k < plain.x.size(); ++k) {
        const double nudge = 1e-9 * static_cast<double>(k % 5);
        for (const double c : {plain.x[k] + nudge, plain.y[k] - nudge, plain.z[k]}) {
          xyz.push_back(c);
        }
        doubles.x.push_back(xyz[3 * k]);
        doubles.y.push_back(xyz[3 * k + 1]);
        doubles.z.push_back(xyz[3 * k + 2]);
        floats.x.push_back(static_cast<float>(xyz[3 * k]));
        floats.y.push_back(static_cast<float>(xyz[3 * k + 1]));
        floats.z.push_back(static_cast<float>(xyz[3 * k + 2]));
      }
      for (const double d : {0.0, 0.3, 1.0}) {
        for (const bool as_floats : {true, false}) {
          SCOPED_TRACE(testing::Message() << n << " points " << spacing << " apart at " << d
                                          << (as_floats ? " as floats" : " as doubles"));
          const flat_outcome want = as_floats ? flat_weld(floats, d, true, capture)
                                              : flat_weld(doubles, d, true, capture);
          const std::size_t before = capture.text().size();
          flat_outcome got;
          got.welds = weld_survivors_xyz(xyz, as_floats, plain.used, d, got.survivor, true);
          got.text = capture.text().substr(before);
          EXPECT_EQ(got, want);
          std::vector<uint32_t> quiet;
          EXPECT_EQ(weld_survivors_xyz(xyz, as_floats, plain.used, d, quiet), want.welds);
          EXPECT_EQ(quiet, want.survivor);
          if (as_floats) {
            // The entry on floats in place (the Python module's float32 arrays).
            const std::vector<float> xyz32(xyz.begin(), xyz.end());
            flat_outcome in_place;
            const std::size_t from = capture.text().size();
            in_place.welds = weld_survivors_xyz(std::span<const float>(xyz32), plain.used, d,
                                                in_place.survivor, true);
            in_place.text = capture.text().substr(from);
            EXPECT_EQ(in_place, want);
            // The same on a team of threads, which the answer never depends on.
            worker_team team(3);
            std::vector<uint32_t> on_team;
            EXPECT_EQ(weld_survivors_xyz_on(std::span<const float>(xyz32), plain.used, d, on_team,
                                            false, &team),
                      want.welds);
            EXPECT_EQ(on_team, want.survivor);
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// With the slot order made once and given, the weld makes weld_survivors'
// merges at every distance, the groups tried or not: on lines of copies that
// weld by groups (4 apart) and that chain (0.25 apart), large enough for the
// threaded paths, in both precisions, with unused points and ties in x.
template <class Coord>
void check_in_order(const mesh& in) {
  const flat_points<Coord> f = flat_of<Coord>(in);
  const std::vector<uint32_t> slots = weld_slot_order(f.x);
  for (const double d : {-1.0, 0.0, 0.1, 0.3, 1.0, 4.5, 1e9}) {
    std::vector<uint32_t> want;
    const int32_t welds = weld_survivors(f.x, f.y, f.z, f.used, d, want);
    for (const bool groups : {true, false}) {
      SCOPED_TRACE(testing::Message() << in.points.size() << " points at " << d
                                      << (groups ? " with groups" : " in order"));
      std::vector<uint32_t> got;
      bool grouped = true;
      EXPECT_EQ(weld_survivors_in_order(f.x, f.y, f.z, f.used, d, slots, groups, got, &grouped),
                welds);
      EXPECT_EQ(got, want);
      EXPECT_TRUE(groups || !grouped);
    }
  }
}

TEST(WeldSurvivors, InOrderAsWithout) {
  for (const float spacing : {4.0F, 0.25F}) {
    for (const int32_t n : {7, 3000, 70000}) {
      const mesh in = line_of_copies(n, spacing);
      check_in_order<float>(in);
      check_in_order<double>(in);
    }
  }
}

TEST(WeldSurvivorsDeathTest, TablesOfDifferentLengths) {
  const std::vector<double> two{1, 2};
  const std::vector<double> three{1, 2, 3};
  const std::vector<uint8_t> used{1, 1};
  std::vector<uint32_t> survivor;
  EXPECT_EXIT(weld_survivors(two, three, two, used, 0.5, survivor), testing::ExitedWithCode(3),
              "Assertion failed: tables of one length, file weld");
  const std::vector<float> floats{1, 2};
  EXPECT_EXIT(weld_survivors(floats, floats, floats, std::vector<uint8_t>{1}, 0.5, survivor),
              testing::ExitedWithCode(3), "Assertion failed: tables of one length, file weld");
  EXPECT_EXIT(weld_survivors_xyz(std::vector<double>{1, 2, 3, 4}, true, used, 0.5, survivor),
              testing::ExitedWithCode(3), "Assertion failed: tables of one length, file weld");
}

}  // namespace
