// Every row of plginfo's weld curve against a real meshmend run at the row's
// distance, the point map applied to the input against meshmend's output, and
// the second-run count against a second real run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <regex>

#include "plginfo/plginfo_support.h"
#include "support/files.h"
#include "support/run_binary.h"
#include "topology.h"

namespace {

using json = nlohmann::json;

struct meshmend_report {
  int welded = -1, repeats = -1, degenerate = -1, unused = -1, points = -1, polygons = -1;
};

int number_after(const std::string& out, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(pattern))) {
    return -1;
  }
  return std::stoi(m[1]);
}

meshmend_report parse_report(const std::string& out) {
  meshmend_report r;
  r.welded = number_after(out, R"(Welded (-?\d+) points)");
  r.repeats = number_after(out, R"(Remove repeat vertex references: (\d+) removed)");
  r.degenerate = number_after(out, R"(Remove degenerate polygons: (\d+) removed)");
  r.unused = number_after(out, R"(Remove unused points: (\d+) removed)");
  r.points = number_after(out, R"(Output Object contains (\d+) points)");
  r.polygons = number_after(out, R"(Output Object contains \d+ points and (\d+) faces)");
  return r;
}

std::string float_text(double d) { return fmt::format("{}", static_cast<float>(d)); }

// Applies MAP to the input's polygons as meshmend mends them and compares the
// result with the written file.
void check_map(const flat_mesh& in, const flat_mesh& out, const std::string& map_text) {
  std::vector<int32_t> map;
  std::istringstream lines(map_text);
  std::string number, target;
  while (lines >> number >> target) {
    ASSERT_EQ(std::stoi(number), static_cast<int>(map.size()));
    map.push_back(target == "-" ? -1 : std::stoi(target));
  }
  ASSERT_EQ(map.size(), in.x.size());
  std::vector<int32_t> corners;
  for (std::size_t p = 0; p + 1 < in.start.size(); ++p) {
    std::vector<int32_t> poly;
    for (int32_t c = in.start[p]; c < in.start[p + 1]; ++c) {
      const int32_t to = map[static_cast<std::size_t>(in.corners[static_cast<std::size_t>(c)])];
      if (poly.empty() || poly.back() != to) {
        poly.push_back(to);
      }
    }
    if (poly.size() >= 3) {
      for (const int32_t v : poly) {
        ASSERT_GE(v, 0) << "a kept corner maps to a removed point";
      }
      corners.insert(corners.end(), poly.begin(), poly.end());
    }
  }
  EXPECT_EQ(corners, out.corners);
  // Each written point carries the truncated coordinates of a point mapped to it.
  std::vector<bool> matched(out.x.size(), false);
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i] >= 0) {
      const auto k = static_cast<std::size_t>(map[i]);
      matched[k] =
          matched[k] || (std::trunc(in.x[i]) == out.x[k] && std::trunc(in.y[i]) == out.y[k] &&
                         std::trunc(in.z[i]) == out.z[k]);
    }
  }
  EXPECT_EQ(std::count(matched.begin(), matched.end(), false), 0);
}

void check_mesh(const flat_mesh& mesh, const std::string& seed_label) {
  SCOPED_TRACE(seed_label);
  temp_dir dir;
  const std::string in = dir.file("in.plg");
  write_file(in, plg_text(mesh));
  const tool_run info = run_plginfo({"--json", "--map", dir.file("map"), in});
  ASSERT_EQ(info.status, 0) << info.err;
  const json doc = json::parse(info.out);
  for (const json& row : doc["curve"]) {
    const std::string d = float_text(row["distance"].get<double>());
    SCOPED_TRACE("distance " + d);
    const run_result mm = run_binary({"meshmend", "-d", d, in, dir.file("out.plg")});
    ASSERT_EQ(mm.status, 0) << mm.out;
    const meshmend_report want = parse_report(mm.out);
    EXPECT_EQ(row["welded"], want.welded);
    EXPECT_EQ(row["repeats_removed"], want.repeats);
    EXPECT_EQ(row["degenerate_removed"], want.degenerate);
    EXPECT_EQ(row["unused_removed"], want.unused);
    EXPECT_EQ(row["points_left"], want.points);
    EXPECT_EQ(row["polygons_left"], want.polygons);
    const flat_mesh out = parse_plg(read_file(dir.file("out.plg")));
    const edge_counts e = count_edges(out.start, out.corners, out.points());
    EXPECT_EQ(row["boundary_edges"], e.boundary);
    EXPECT_EQ(row["edges_over_two"], e.over_two);
    EXPECT_EQ(row["pieces"], count_pieces(out.start, out.corners, out.points()));
  }
  // The mend at the chosen distance: the map and the second run.
  const std::string d = float_text(doc["at_distance"]["distance"].get<double>());
  const run_result first = run_binary({"meshmend", "-d", d, in, dir.file("once.plg")});
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(doc["at_distance"]["welded"], parse_report(first.out).welded);
  check_map(mesh, parse_plg(read_file(dir.file("once.plg"))), read_file(dir.file("map")));
  const run_result second =
      run_binary({"meshmend", "-d", d, dir.file("once.plg"), dir.file("twice.plg")});
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(doc["at_distance"]["second_run_welded"], parse_report(second.out).welded);
}

TEST(PlginfoDifferential, CurveAgreesWithMeshmendRuns) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 10; ++round) {
    check_mesh(random_mesh(rng, 8 + round * 12, 4 + round * 6), fmt::format("round {}", round));
  }
}

// Points on one coarse lattice coordinate per axis: large enough that the
// weld's threaded and grid paths run, with many ties in x.
TEST(PlginfoDifferential, LargeMeshWithTies) {
  std::mt19937 rng(99);
  check_mesh(random_mesh(rng, 150000, 60000), "large");
}

}  // namespace
