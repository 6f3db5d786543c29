// The suggestion on the meshes that broke the old rule, each made here: loose
// jittered cube faces with and without a sliver, two such cubes close together,
// an exact soup with slivers; and the histogram of a soup, whose points all
// have exact twins.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "plginfo/plginfo_support.h"
#include "support/files.h"

namespace {

using json = nlohmann::json;

// Adds a point at (X, Y, Z) moved by up to JITTER on each axis; returns its number.
int32_t add_point(flat_mesh& mesh, std::mt19937& rng, double jitter, double x, double y, double z) {
  std::uniform_real_distribution<double> move(-jitter, jitter);
  mesh.x.push_back(static_cast<float>(x + move(rng)));
  mesh.y.push_back(static_cast<float>(y + move(rng)));
  mesh.z.push_back(static_cast<float>(z + move(rng)));
  return mesh.points() - 1;
}

void add_polygon(flat_mesh& mesh, const std::vector<int32_t>& corners) {
  if (mesh.start.empty()) {
    mesh.start.push_back(0);
  }
  mesh.corners.insert(mesh.corners.end(), corners.begin(), corners.end());
  mesh.start.push_back(static_cast<int32_t>(mesh.corners.size()));
  mesh.codes.push_back(1);
}

// A cube of edge 10 from (X0, 0, 0) as six loose quads, each with corners of
// its own jittered by up to JITTER.
void add_loose_cube(flat_mesh& mesh, std::mt19937& rng, double x0, double jitter) {
  // Each face: the axis it is normal to, its side, and its corners in order.
  const int faces[6][4][3] = {
      {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
      {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}};
  for (const auto& face : faces) {
    std::vector<int32_t> corners;
    for (const auto& c : face) {
      corners.push_back(add_point(mesh, rng, jitter, x0 + 10.0 * c[0], 10.0 * c[1], 10.0 * c[2]));
    }
    add_polygon(mesh, corners);
  }
}

json analyse(const flat_mesh& mesh, const std::vector<std::string>& extra = {}) {
  temp_dir dir;
  write_file(dir.file("in.plg"), plg_text(mesh));
  std::vector<std::string> args{"--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(dir.file("in.plg"));
  const tool_run run = run_plginfo(args);
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out);
}

const json& suggested_row(const json& doc) {
  for (const json& row : doc["curve"]) {
    if (row["distance"] == doc["suggested_distance"]) {
      return row;
    }
  }
  throw std::runtime_error("the suggestion is no row of the curve");
}

// The suggestion lies inside its plateau, not at an end, on the log scale.
void expect_well_inside(const json& doc) {
  const double low = doc["suggestion_plateau"]["low"].get<double>();
  const double high = doc["suggestion_plateau"]["high"].get<double>();
  const double d = doc["suggested_distance"].get<double>();
  EXPECT_GT(d, low);
  EXPECT_LT(d, high);
  EXPECT_GT(high / low, 10.0) << "the plateau runs from the cracks to the faces";
}

// A sliver (three copies of a corner, jittered by 0.02) collapses at any
// distance; all its corners lie within the distance, so it is mended away
// and stops nothing. Both cubes are closed with one piece left.
TEST(Suggestion, CubeFacesWithAndWithoutASliver) {
  for (const bool sliver : {false, true}) {
    SCOPED_TRACE(sliver ? "with the sliver" : "without");
    std::mt19937 rng(18);
    flat_mesh mesh;
    add_loose_cube(mesh, rng, 0.0, 0.2);
    if (sliver) {
      add_polygon(mesh, {add_point(mesh, rng, 0.02, 0, 0, 0), add_point(mesh, rng, 0.02, 0, 0, 0),
                         add_point(mesh, rng, 0.02, 0, 0, 0)});
    }
    const json doc = analyse(mesh);
    ASSERT_TRUE(doc["suggested_distance"].is_number()) << doc["suggestion_reason"];
    const json& row = suggested_row(doc);
    EXPECT_EQ(row["boundary_edges"], 0);
    EXPECT_EQ(row["pieces"], 1);
    EXPECT_EQ(row["polygons_left"], 6);
    EXPECT_EQ(row["folded_within"], sliver ? 1 : 0);
    EXPECT_EQ(row["polygons_collapsed"], 0);
    EXPECT_TRUE(row["safe"].get<bool>());
    expect_well_inside(doc);
    const json& at = doc["at_distance"];
    EXPECT_EQ(at["boundary_edges"], json({{"before", sliver ? 27 : 24}, {"after", 0}}));
    EXPECT_EQ(at["pieces"], json({{"before", sliver ? 7 : 6}, {"after", 1}}));
    EXPECT_EQ(at["holes"]["after"], 0);
    const std::string reason = doc["suggestion_reason"];
    EXPECT_NE(reason.find("joins the " + std::to_string(sliver ? 7 : 6) + " pieces into 1"),
              std::string::npos)
        << reason;
    // The rows where the faces fold onto each other are harm, not mending.
    EXPECT_FALSE(doc["curve"].back()["safe"].get<bool>());
  }
}

// Two cubes 0.5 apart, each mended at the suggestion, never joined: the rows
// that weld across the gap join closed parts. At -d 1 the report says so.
TEST(Suggestion, TwoCubesCloseTogetherAreMendedApart) {
  std::mt19937 rng(5);
  flat_mesh mesh;
  add_loose_cube(mesh, rng, 0.0, 0.05);
  add_loose_cube(mesh, rng, 10.5, 0.05);
  const json doc = analyse(mesh);
  ASSERT_TRUE(doc["suggested_distance"].is_number()) << doc["suggestion_reason"];
  const json& row = suggested_row(doc);
  EXPECT_EQ(row["boundary_edges"], 0);
  EXPECT_EQ(row["pieces"], 2);
  EXPECT_EQ(row["edges_over_two"], 0);
  EXPECT_LT(doc["suggested_distance"].get<double>(), 0.5);
  bool joins = false;
  for (const json& r : doc["curve"]) {
    if (r["distance"].get<double>() >= 0.6 && r["pieces"] == 1) {
      EXPECT_FALSE(r["safe"].get<bool>()) << r;
      joins = joins || r["joins_closed"].get<int>() > 0;
    }
  }
  EXPECT_TRUE(joins) << "some row joins the two closed cubes";
  const json given = analyse(mesh, {"-d", "1"});
  const json& at = given["at_distance"];
  EXPECT_EQ(at["pieces"]["after"], 1);
  EXPECT_GT(at["joins_closed"].get<int>(), 0);
  EXPECT_FALSE(at["safe"].get<bool>());
  EXPECT_EQ(at["boundary_edges"]["before"], 48);
}

// An exact soup: a 10 x 10 sheet of unit squares split into triangles, every
// triangle with points of its own, and three slivers of three copies of a
// corner. Nearly every point has an exact twin; the histogram of nearest distinct
// neighbours shows the edge length; the row at 0 mends the soup (the slivers
// fold away) and the sheet's outline stays, which no safe distance closes.
TEST(Suggestion, ExactSoupWithSliversAndItsHistogram) {
  std::mt19937 rng(1);
  flat_mesh mesh;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const auto p = [&](int di, int dj) { return add_point(mesh, rng, 0.0, i + di, j + dj, 0); };
      add_polygon(mesh, {p(0, 0), p(1, 0), p(1, 1)});
      add_polygon(mesh, {p(0, 0), p(1, 1), p(0, 1)});
    }
  }
  for (const int k : {12, 40, 77}) {
    const auto c = [&] { return add_point(mesh, rng, 0.0, k % 10, k / 10, 0); };
    add_polygon(mesh, {c(), c(), c()});
  }
  const json doc = analyse(mesh);
  const json& near = doc["nearest_neighbours"];
  // Two corners of the sheet lie in one triangle only.
  EXPECT_EQ(near["exact_twins"], mesh.points() - 2);
  int32_t in_bins = 0;
  for (const json& bin : near["histogram"]) {
    in_bins += bin["count"].get<int32_t>();
    if (bin["count"].get<int32_t>() > 0) {
      EXPECT_LE(bin["low"].get<double>(), 1.0);
      EXPECT_GE(bin["high"].get<double>(), 1.0);
    }
  }
  EXPECT_EQ(in_bins, mesh.points()) << "every point's nearest distinct neighbour is 1 away";
  ASSERT_TRUE(doc["suggested_distance"].is_number()) << doc["suggestion_reason"];
  const json& row = suggested_row(doc);
  EXPECT_EQ(row["boundary_edges"], 40);
  EXPECT_EQ(row["holes"], 1);
  EXPECT_EQ(row["pieces"], 1);
  EXPECT_EQ(row["folded_within"], 3);
  const std::string reason = doc["suggestion_reason"];
  EXPECT_NE(reason.find("the 40 boundary edges left, in 1 hole, no safe distance closes"),
            std::string::npos)
      << reason;
}

}  // namespace
