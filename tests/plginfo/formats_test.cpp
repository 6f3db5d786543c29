// plginfo on the formats besides PLG: one mesh in all five formats gives one
// analysis; the map numbers the points from 0 as the file lists them; a file
// of doubles far from the origin is welded in doubles, as meshmend welds it
// (tied to real meshmend runs); a damaged file fails as a damaged PLG does.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>

#include "plginfo/plginfo_support.h"
#include "support/files.h"
#include "support/run_binary.h"
#include "topology.h"

namespace {

using json = nlohmann::json;

// A triangle soup (every triangle with three points of its own, as STL holds
// it): the two triangles of each cell of a K x K grid of edge 10, some corners
// a crack of 1/64 off in x. Every coordinate is a float with a short exact
// text, so that each format holds the same values.
struct soup {
  std::vector<std::array<double, 3>> points;  // triangle t: points 3t .. 3t + 2
};

soup crack_soup(int k, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coin(0, 3);
  soup s;
  const auto corner = [&](int x, int y) {
    const double crack = coin(rng) == 0 ? 0.015625 : 0.0;
    s.points.push_back({10.0 * x + crack, 10.0 * y, 0.5 * ((x + y) % 2)});
  };
  for (int y = 0; y < k; ++y) {
    for (int x = 0; x < k; ++x) {
      corner(x, y), corner(x + 1, y), corner(x + 1, y + 1);
      corner(x, y), corner(x + 1, y + 1), corner(x, y + 1);
    }
  }
  return s;
}

std::string xyz(const std::array<double, 3>& p) {
  return fmt::format("{} {} {}", p[0], p[1], p[2]);
}

std::size_t triangles(const soup& s) { return s.points.size() / 3; }

std::string as_plg(const soup& s) {
  std::string text = fmt::format("mesh {} {}\n", s.points.size(), triangles(s));
  for (const auto& p : s.points) {
    text += xyz(p) + "\n";
  }
  for (std::size_t t = 0; t < triangles(s); ++t) {
    text += fmt::format("0x11 3 {} {} {}\n", 3 * t, 3 * t + 1, 3 * t + 2);
  }
  return text;
}

std::string as_stl(const soup& s) {
  std::string text = "solid mesh\n";
  for (std::size_t t = 0; t < triangles(s); ++t) {
    text += "facet normal 0 0 0\nouter loop\n";
    for (std::size_t c = 0; c < 3; ++c) {
      text += "vertex " + xyz(s.points[3 * t + c]) + "\n";
    }
    text += "endloop\nendfacet\n";
  }
  return text + "endsolid mesh\n";
}

std::string as_obj(const soup& s) {
  std::string text = "o mesh\n";
  for (const auto& p : s.points) {
    text += "v " + xyz(p) + "\n";
  }
  for (std::size_t t = 0; t < triangles(s); ++t) {
    text += fmt::format("f {} {} {}\n", 3 * t + 1, 3 * t + 2, 3 * t + 3);
  }
  return text;
}

std::string as_ply(const soup& s) {
  std::string text = fmt::format(
      "ply\nformat ascii 1.0\nelement vertex {}\nproperty double x\nproperty double y\n"
      "property double z\nelement face {}\nproperty list uchar int vertex_indices\nend_header\n",
      s.points.size(), triangles(s));
  for (const auto& p : s.points) {
    text += xyz(p) + "\n";
  }
  for (std::size_t t = 0; t < triangles(s); ++t) {
    text += fmt::format("3 {} {} {}\n", 3 * t, 3 * t + 1, 3 * t + 2);
  }
  return text;
}

std::string as_off(const soup& s) {
  std::string text = fmt::format("OFF\n{} {} 0\n", s.points.size(), triangles(s));
  for (const auto& p : s.points) {
    text += xyz(p) + "\n";
  }
  for (std::size_t t = 0; t < triangles(s); ++t) {
    text += fmt::format("3 {} {} {}\n", 3 * t, 3 * t + 1, 3 * t + 2);
  }
  return text;
}

// The report without its first line, which names the file, the object's
// name (PLY and OFF hold none) and the integer output (PLG's only).
std::string text_body(std::string text) {
  text = text.substr(text.find('\n') + 1);
  text = std::regex_replace(text, std::regex("\n  points merged by integer output [^\n]*\n"), "\n");
  return std::regex_replace(text, std::regex("\n  name [^\n]*\n"), "\n");
}

struct one_format {
  const char* file;
  std::string bytes;
  const char* name;  // the object's name as the format holds it
};

TEST(PlginfoFormats, OneMeshInEveryFormatGivesOneAnalysis) {
  const soup s = crack_soup(5, 11);
  const one_format formats[] = {{"in.plg", as_plg(s), "mesh"},
                                {"in.STL", as_stl(s), "mesh"},
                                {"in.obj", as_obj(s), "mesh"},
                                {"in.ply", as_ply(s), ""},
                                {"in.Off", as_off(s), ""}};
  temp_dir dir;
  json first_doc;
  std::string first_text, first_map;
  for (const one_format& f : formats) {
    SCOPED_TRACE(f.file);
    const std::string in = dir.file(f.file);
    write_file(in, f.bytes);
    const tool_run text = run_plginfo({"--map", dir.file("map"), in});
    ASSERT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_EQ(text.err, "");
    const std::string map = read_file(dir.file("map"));
    const tool_run as_json = run_plginfo({"--json", in});
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    json doc = json::parse(as_json.out);
    EXPECT_EQ(doc["file"], in);
    EXPECT_EQ(doc["name"], f.name);
    doc.erase("file");
    doc.erase("name");
    // Only PLG output holds integers; the other writers keep the coordinates.
    const bool plg = std::string(f.file) == "in.plg";
    EXPECT_EQ(doc["at_distance"]["integer_merges"], plg ? json(0) : json(nullptr));
    EXPECT_EQ(doc["suggestion_integer_merges"], plg ? json(0) : json(nullptr));
    for (json* j : {&doc, &doc["at_distance"]}) {
      j->erase("integer_merges");
      j->erase("suggested_scale");
      j->erase("suggestion_integer_merges");
      j->erase("suggestion_scale");
    }
    if (first_doc.is_null()) {
      first_doc = doc;
      first_text = text_body(text.out);
      first_map = map;
      // The mesh is worth comparing: the cracks close at the suggestion.
      EXPECT_GT(doc["boundary_edges"].get<int>(), 0);
      EXPECT_GT(doc["at_distance"]["welded"].get<int>(), 0);
      EXPECT_FALSE(doc["suggested_distance"].is_null());
      continue;
    }
    EXPECT_EQ(doc, first_doc);
    EXPECT_EQ(text_body(text.out), first_text);
    EXPECT_EQ(map, first_map);
  }
  // Numbered from 0, one line per point listed.
  EXPECT_EQ(first_map.rfind("0 0\n", 0), 0U);
  EXPECT_EQ(std::count(first_map.begin(), first_map.end(), '\n'),
            static_cast<std::ptrdiff_t>(s.points.size()));
}

// OBJ numbers its points from 1; the map, like every report, from 0.
TEST(PlginfoFormats, ObjMapNumbersFromZero) {
  temp_dir dir;
  write_file(dir.file("in.obj"),
             "v 0 0 0\nv 10 0 0\nv 0 0 0\nv 0 10 0\nv 5 5 5\nf 1 2 4\nf -2 -4 -3\n");
  const tool_run run = run_plginfo({"-q", "-d", "0", "--map", dir.file("map"), dir.file("in.obj")});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(dir.file("map")), "0 0\n1 1\n2 0\n3 2\n4 -\n");
  const run_result mm =
      run_binary({"meshmend", "-d", "0", dir.file("in.obj"), dir.file("out.obj")});
  ASSERT_EQ(mm.status, 0) << mm.out;
  // meshmend's output: v 1 (0-based 0) takes v 3's place, and v 5 is gone.
  EXPECT_EQ(read_file(dir.file("out.obj")),
            "# meshmend\nv 0 0 0\nv 10 0 0\nv 0 10 0\nf 1 2 3\nf 3 2 1\n");
}

struct meshmend_counts {
  int welded = -1, repeats = -1, degenerate = -1, unused = -1, points = -1, polygons = -1;
};

int number_after(const std::string& out, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(out, m, std::regex(pattern)) ? std::stoi(m[1]) : -1;
}

meshmend_counts counts_of(const std::string& out) {
  meshmend_counts r;
  r.welded = number_after(out, R"(Welded (-?\d+) points)");
  r.repeats = number_after(out, R"(Remove repeat vertex references: (\d+) removed)");
  r.degenerate = number_after(out, R"(Remove degenerate polygons: (\d+) removed)");
  r.unused = number_after(out, R"(Remove unused points: (\d+) removed)");
  r.points = number_after(out, R"(Output Object contains (\d+) points)");
  r.polygons = number_after(out, R"(Output Object contains \d+ points and (\d+) faces)");
  return r;
}

// The polygons of an OBJ file as meshmend writes it ("f" and 1-based numbers).
struct obj_polygons {
  int32_t points = 0;
  std::vector<int32_t> start{0}, corners;
};

obj_polygons read_obj_polygons(const std::string& text) {
  obj_polygons mesh;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    mesh.points += tag == "v" ? 1 : 0;
    for (int32_t k = 0; tag == "f" && words >> k;) {
      mesh.corners.push_back(k - 1);
    }
    if (tag == "f") {
      mesh.start.push_back(static_cast<int32_t>(mesh.corners.size()));
    }
  }
  return mesh;
}

// Points in 2 x 2 cells of a lattice of step 0.003 around 512345.678, each a
// few ten-thousandths off, now and then a twin: as 32-bit floats (whose step
// there is 1/32) they would all be one place.
std::string far_obj(std::mt19937& rng, int points, int polygons) {
  std::uniform_int_distribution<int> cell(0, 1);
  std::uniform_int_distribution<int> jitter(-4, 4);
  std::uniform_int_distribution<int> pick(0, points - 1);
  std::uniform_int_distribution<int> size(3, 4);
  std::string text = "o far\n";
  std::vector<std::string> made;
  for (int i = 0; i < points; ++i) {
    if (i > 0 && jitter(rng) == 0) {
      made.push_back(
          made[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, i - 1)(rng))]);
    } else {
      const auto at = [&](double base) {
        return fmt::format("{:.4f}", base + 0.003 * cell(rng) + 0.0001 * jitter(rng));
      };
      made.push_back(at(512345.678) + " " + at(-4012.5) + " " + at(77.25));
    }
    text += "v " + made.back() + "\n";
  }
  for (int p = 0; p < polygons; ++p) {
    text += "f";
    for (int c = size(rng); c > 0; --c) {
      text += " " + std::to_string(pick(rng) + 1);
    }
    text += "\n";
  }
  return text;
}

TEST(PlginfoFormats, FarDoubleObjRowsAreMeshmendRuns) {
  std::mt19937 rng(512);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    temp_dir dir;
    const std::string in = dir.file("far.obj");
    write_file(in, far_obj(rng, 40 + 30 * round, 20 + 15 * round));
    const tool_run info = run_plginfo({"--json", "-d", "0.001", "--map", dir.file("map"), in});
    ASSERT_EQ(info.status, 0) << info.out << info.err;
    const json doc = json::parse(info.out);
    // The distances are those of the doubles: no twin farther than 1e-9 off.
    const double apart = doc["nearest_neighbours"]["smallest_apart"].get<double>();
    EXPECT_NEAR(apart, 0.0001, 1e-9);
    // The box holds the doubles exactly, not their floats.
    double low_x = std::numeric_limits<double>::infinity();
    std::istringstream v_lines(read_file(in));
    for (std::string line; std::getline(v_lines, line);) {
      if (line.rfind("v ", 0) == 0) {
        low_x = std::min(low_x, std::stod(line.substr(2)));
      }
    }
    EXPECT_EQ(doc["bounding_box"]["low"][0].get<double>(), low_x);
    int32_t distinct_welds = 0;
    int32_t last = -1;
    for (const json& row : doc["curve"]) {
      const std::string d = fmt::format("{}", row["distance"].get<double>());
      SCOPED_TRACE("distance " + d);
      const run_result mm = run_binary({"meshmend", "-d", d, in, dir.file("out.obj")});
      ASSERT_EQ(mm.status, 0) << mm.out;
      const meshmend_counts want = counts_of(mm.out);
      EXPECT_EQ(row["welded"], want.welded);
      EXPECT_EQ(row["repeats_removed"], want.repeats);
      EXPECT_EQ(row["degenerate_removed"], want.degenerate);
      EXPECT_EQ(row["unused_removed"], want.unused);
      EXPECT_EQ(row["points_left"], want.points);
      EXPECT_EQ(row["polygons_left"], want.polygons);
      const obj_polygons out = read_obj_polygons(read_file(dir.file("out.obj")));
      EXPECT_EQ(row["boundary_edges"], count_edges(out.start, out.corners, out.points).boundary);
      EXPECT_EQ(row["pieces"], count_pieces(out.start, out.corners, out.points));
      distinct_welds += want.welded != last ? 1 : 0;
      last = want.welded;
    }
    EXPECT_GE(distinct_welds, 3) << "the curve steps through the ten-thousandths";
    // At -d 0.001: the map against meshmend's output, and a second run on it.
    const run_result once = run_binary({"meshmend", "-d", "0.001", in, dir.file("once.obj")});
    ASSERT_EQ(once.status, 0);
    EXPECT_EQ(doc["at_distance"]["welded"], counts_of(once.out).welded);
    const run_result twice =
        run_binary({"meshmend", "-d", "0.001", dir.file("once.obj"), dir.file("twice.obj")});
    ASSERT_EQ(twice.status, 0);
    EXPECT_EQ(doc["at_distance"]["second_run_welded"], counts_of(twice.out).welded);
    std::vector<int32_t> map;
    std::istringstream lines(read_file(dir.file("map")));
    std::string number, target;
    while (lines >> number >> target) {
      EXPECT_EQ(std::stoi(number), static_cast<int>(map.size()));
      map.push_back(target == "-" ? -1 : std::stoi(target));
    }
    const obj_polygons input = read_obj_polygons(read_file(in));
    ASSERT_EQ(map.size(), static_cast<std::size_t>(input.points));
    std::vector<int32_t> corners;
    for (std::size_t p = 0; p + 1 < input.start.size(); ++p) {
      std::vector<int32_t> poly;
      for (int32_t c = input.start[p]; c < input.start[p + 1]; ++c) {
        const int32_t to =
            map[static_cast<std::size_t>(input.corners[static_cast<std::size_t>(c)])];
        if (poly.empty() || poly.back() != to) {
          poly.push_back(to);
        }
      }
      if (poly.size() >= 3) {
        corners.insert(corners.end(), poly.begin(), poly.end());
      }
    }
    EXPECT_EQ(corners, read_obj_polygons(read_file(dir.file("once.obj"))).corners);
  }
}

// Each reader's refusal reaches the same place as the PLG reader's: its
// message and "Error Reading input file NAME", as meshmend prints them after
// naming its files, on the error stream (standard output, where the JSON
// goes, stays empty), and status 2. A file that cannot be opened is named
// with the system's words.
TEST(PlginfoFormats, DamagedFilesFailAsADamagedPlgDoes) {
  const std::pair<const char*, std::string> damaged[] = {
      {"bad.plg", "tetra 4 4\n0 0 zero\n"},
      {"bad.stl", std::string(80, 'x') + std::string("\x05\0\0\0", 4) + std::string(50, '\0')},
      {"bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 0\n"},
      {"bad.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"},
      {"bad.off", "OFF\n3 1 0\n0 0 0\n1 zero 0\n0 1 0\n3 0 1 2\n"},
      {"missing.obj", ""},
  };
  temp_dir dir;
  for (const auto& [name, bytes] : damaged) {
    SCOPED_TRACE(name);
    const std::string in = dir.file(name);
    if (!bytes.empty()) {
      write_file(in, bytes);
    }
    const run_result mm = run_binary({"meshmend", in, dir.file("out.plg")});
    const tool_run info = run_plginfo({"--json", in});
    EXPECT_EQ(mm.status, 2);
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(info.out, "");
    if (bytes.empty()) {
      EXPECT_EQ(info.err, "plginfo: cannot read " + in + ": No such file or directory\n");
    } else {
      const std::size_t body = mm.out.find('\n', mm.out.find('\n') + 1) + 1;
      EXPECT_EQ(info.err, mm.out.substr(body));
      EXPECT_NE(info.err.find("Error Reading input file " + in + "\n"), std::string::npos);
    }
    const tool_run quiet = run_plginfo({"--check", "-q", in});
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, info.err) << "-q keeps the errors";
  }
}

}  // namespace
