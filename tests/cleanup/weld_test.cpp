#include "meshmend/weld.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cleanup/fixture.h"
#include "cleanup/literal_cleanup.h"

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
