// plginfo as a user and a script see it: known answers on small meshes, the
// --check statuses, the command line's errors, the reader's messages and the
// files it writes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "plginfo/plginfo_support.h"
#include "support/files.h"
#include "support/run_binary.h"

namespace {

using json = nlohmann::json;

const std::string kExamples = std::string(MESHMEND_SOURCE_DIR) + "/examples/";

// A tetrahedron: closed, nothing to mend.
const char* const kTetra =
    "tetra 4 4\n0 0 0\n10 0 0\n0 10 0\n0 0 10\n"
    "0x1 3 0 2 1\n0x1 3 0 1 3\n0x1 3 1 2 3\n0x1 3 0 3 2\n";
// Two points 0.7 apart, not welded at 0.5, written as one integer place.
const char* const kSecondRun =
    "pair 4 2\n0.2 0 0\n0.9 0 0\n5 5 0\n5 0 5\n0x1 3 0 2 3\n0x1 3 1 3 2\n";
// Two triangles with a crack of 0.01 along their shared edge; welding 1 or
// more collapses them.
const char* const kCollapse =
    "tris 6 2\n0 0 0\n1 0 0\n0 1 0\n1 0.01 0\n1 1 0\n0.01 1 0\n0x1 3 0 1 2\n0x1 3 3 4 5\n";

// The extra options go before the file name. A bad status is noted with the error text but does
// not stop the helper; output that is no JSON then makes parse throw.
json info_json(const std::string& file, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file);
  const tool_run run = run_plginfo(args);
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out);
}

// Distances are compared exactly, so pass a value taken from the same document or one that a
// double holds exactly, such as 1.0. The result refers into DOC, which must outlive it. Without a
// match the throw ends the test.
const json& row_at(const json& doc, double distance) {
  for (const json& row : doc["curve"]) {
    if (row["distance"] == distance) {
      return row;
    }
  }
  throw std::runtime_error("no curve row at the distance");
}

struct known_mesh {
  const char* name;
  std::string text;  // empty: read the example of that name
  // The next three are the counts of the mesh as read, before any weld.
  int boundary_before;
  int loops_before;
  int pieces_before;
  int boundary_after;    // at the suggestion (-1: there is none)
  int second_run;        // at the chosen distance
  const char* distance;  // -d, when given
};

TEST(PlginfoKnownMeshes, Table) {
  const known_mesh cases[] = {
      {"cube-faces", "", 24, 6, 6, 0, 0, nullptr},
      {"strip", "", 16, 2, 2, 10, 0, nullptr},
      {"tetra", kTetra, 0, 0, 1, -1, 0, nullptr},
      {"second-run", kSecondRun, 4, 1, 1, 0, 1, "0.5"},
      {"collapse", kCollapse, 6, 2, 2, 4, 0, nullptr},
      // The slit polygon: both its edges are used by it alone, so both are
      // cracks, and no safe weld closes them.
      {"slit", "slit 3 1\n0 0 0\n1 0 0\n0 1 0\n0x1 4 0 1 0 2\n", 2, 1, 1, -1, 0, nullptr},
  };
  for (const known_mesh& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    std::string file = kExamples + c.name + ".plg";
    if (!c.text.empty()) {
      file = dir.file("in.plg");
      write_file(file, c.text);
    }
    std::vector<std::string> extra;
    if (c.distance != nullptr) {
      extra = {"-d", c.distance};
    }
    const json doc = info_json(file, extra);
    EXPECT_EQ(doc["boundary_edges"], c.boundary_before);
    EXPECT_EQ(doc["boundary_loops"], c.loops_before);
    EXPECT_EQ(doc["pieces"], c.pieces_before);
    if (c.boundary_after < 0) {
      EXPECT_TRUE(doc["suggested_distance"].is_null());
    } else {
      ASSERT_TRUE(doc["suggested_distance"].is_number());
      const json& row = row_at(doc, doc["suggested_distance"].get<double>());
      EXPECT_EQ(row["boundary_edges"], c.boundary_after);
      EXPECT_EQ(row["degenerate_removed"], 0);
      EXPECT_EQ(row["pieces"], 1);
    }
    EXPECT_EQ(doc["at_distance"]["second_run_welded"], c.second_run);
    EXPECT_EQ(doc["version"], PLGINFO_VERSION);
  }
}

// The legs of both triangles are 1 long, so at distance 1 the corners of a triangle fall together
// and both polygons go. The curve has to show that row, while the suggestion has to stay below it.
TEST(PlginfoKnownMeshes, CollapseShowsInTheCurveAndStaysUnsuggested) {
  temp_dir dir;
  write_file(dir.file("in.plg"), kCollapse);
  const json doc = info_json(dir.file("in.plg"), {"-d", "1"});
  const json& row = row_at(doc, 1.0);
  EXPECT_EQ(row["degenerate_removed"], 2);
  EXPECT_EQ(row["polygons_left"], 0);
  EXPECT_LT(doc["suggested_distance"].get<double>(), 1.0);
  EXPECT_TRUE(doc["at_distance"]["given"].get<bool>());
}

// A given distance below 0 comes before the curve's row at 0 and welds
// nothing, where 0 welds the twin points of a shared edge.
TEST(PlginfoKnownMeshes, DistanceBelowZeroLeadsTheCurve) {
  temp_dir dir;
  write_file(dir.file("in.plg"),
             "twins 6 2\n0 0 0\n1 0 0\n0 1 0\n1 0 0\n1 1 0\n0 1 0\n"
             "0x1 3 0 1 2\n0x1 3 3 4 5\n");
  const json doc = info_json(dir.file("in.plg"), {"-d", "-1"});
  EXPECT_EQ(doc["curve"][0]["distance"], -1.0);
  EXPECT_EQ(doc["curve"][0]["welded"], 0);
  EXPECT_EQ(doc["curve"][1]["distance"], 0.0);
  EXPECT_EQ(doc["curve"][1]["welded"], 2);
  EXPECT_EQ(doc["at_distance"]["welded"], 0);
}

// A value that exists is never null: the row at infinity of a mesh wider
// than the float range is 1e39, which reads back as infinity as a 32-bit
// float. What an empty object lacks is null: its bounding box, its corners
// per polygon, its smallest distance apart and its suggestion.
TEST(PlginfoKnownMeshes, NullOnlyForWhatIsMissing) {
  temp_dir dir;
  write_file(dir.file("wide.plg"), "wide 4 1\n-3e38 0 0\n3e38 0 0\n0 1 0\n5 5 5\n0x1 3 0 1 2\n");
  const json wide = info_json(dir.file("wide.plg"));
  const json& top = wide["curve"].back();
  ASSERT_TRUE(top["distance"].is_number()) << top;
  EXPECT_EQ(top["distance"].get<double>(), 1e39);
  EXPECT_TRUE(std::isinf(static_cast<float>(top["distance"].get<double>())));
  EXPECT_EQ(top["polygons_left"], 0);
  EXPECT_TRUE(wide["bounding_box"]["high"].is_array());
  write_file(dir.file("empty.plg"), "empty 0 0\n");
  const json empty = info_json(dir.file("empty.plg"));
  EXPECT_TRUE(empty["bounding_box"].is_null());
  EXPECT_TRUE(empty["corners_per_polygon"]["least"].is_null());
  EXPECT_TRUE(empty["corners_per_polygon"]["mean"].is_null());
  EXPECT_TRUE(empty["nearest_neighbours"]["smallest_apart"].is_null());
  EXPECT_TRUE(empty["suggested_distance"].is_null());
  EXPECT_EQ(empty["at_distance"]["pieces"], json({{"before", 0}, {"after", 0}}));
  const tool_run text = run_plginfo({dir.file("empty.plg")});
  EXPECT_NE(text.out.find("bounding box                      none (no points)"), std::string::npos)
      << text.out;
}

// The text curve marks the suggestion with * and the row of -d with d, and
// names the harm of the rows where the mesh collapses.
TEST(PlginfoKnownMeshes, TextCurveMarksItsRows) {
  const tool_run run = run_plginfo({"-d", "10.041844", kExamples + "strip.plg"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  int suggested = 0, given = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("*  ", 0) == 0) {
      ++suggested;
      EXPECT_NE(line.find("0.12703474"), std::string::npos) << line;
    }
    if (line.rfind(" d ", 0) == 0) {
      ++given;
      EXPECT_NE(line.find("10.041844"), std::string::npos) << line;
      EXPECT_EQ(line.substr(line.size() - 3), "  C") << line;
    }
  }
  EXPECT_EQ(suggested, 1) << run.out;
  EXPECT_EQ(given, 1) << run.out;
  EXPECT_NE(run.out.find("  boundary edges                    16 before, 3 after\n"),
            std::string::npos)
      << run.out;
}

TEST(PlginfoCheck, Statuses) {
  temp_dir dir;
  write_file(dir.file("tetra.plg"), kTetra);
  write_file(dir.file("bad.plg"), "tetra 4 4\n0 0 zero\n");
  EXPECT_EQ(run_plginfo({"--check", "-q", dir.file("tetra.plg")}).status, 0);
  EXPECT_EQ(run_plginfo({"--check", "-q", kExamples + "cube-faces.plg"}).status, 1);
  EXPECT_EQ(run_plginfo({"--check", "-q", "-d", "-1", dir.file("tetra.plg")}).status, 0);
  EXPECT_EQ(run_plginfo({"--check", "-q", "-d", "-1", kExamples + "cube-faces.plg"}).status, 1)
      << "nothing is welded, but the integer output merges 12 of its points";
  EXPECT_EQ(run_plginfo({"--check", "-q", kExamples + "strip.plg", "-d", "-1"}).status, 1)
      << "unused points are removed at any distance";
  EXPECT_EQ(run_plginfo({"--check", dir.file("bad.plg")}).status, 2);
  EXPECT_EQ(run_plginfo({"--check", dir.file("missing.plg")}).status, 2);
  const tool_run quiet = run_plginfo({"--check", "-q", kExamples + "cube-faces.plg"});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

// With --check, 1 means only "meshmend would change this file": a bad option,
// an unreadable input and an unwritable output are 2, as without --check they
// are 1, 2 and 4.
TEST(PlginfoCheck, EveryFailureIsTwo) {
  temp_dir dir;
  write_file(dir.file("tetra.plg"), kTetra);
  const std::string tetra = dir.file("tetra.plg");
  const std::string nowhere = dir.file("no/such/folder/out");
  struct failure {
    std::vector<std::string> args;
    int without_check;
  };
  const failure failures[] = {
      {{"--frobnicate", tetra}, 1},
      {{"-d", "junk", tetra}, 1},
      {{"-d"}, 1},
      {{tetra, tetra}, 1},
      {{dir.file("missing.plg")}, 2},
      {{dir.path().string()}, 2},
      {{"--svg", nowhere, tetra}, 4},
      {{"--map", nowhere, tetra}, 4},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.args[0] + " " + (f.args.size() > 1 ? f.args[1] : ""));
    std::vector<std::string> quiet = {"-q"};
    quiet.insert(quiet.end(), f.args.begin(), f.args.end());
    EXPECT_EQ(run_plginfo(quiet).status, f.without_check);
    std::vector<std::string> checked = {"--check"};
    checked.insert(checked.end(), quiet.begin(), quiet.end());
    const tool_run run = run_plginfo(checked);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), f.without_check == 1 ? 2 : 1)
        << run.err;
  }
  // Standard output that cannot take the report.
  EXPECT_EQ(run_plginfo({"--check", "--json", tetra, "-d", "0"}, "", 0, "/dev/full").status, 2);
}

// The one usage line of the errors, the help and the man page.
const std::string kUsage =
    "Usage: plginfo [-d distance] [--json] [--svg file] [--map file] [--check] [-q] file\n";

TEST(PlginfoCommandLine, BadOptionsAreOneLineAndStatusOne) {
  const std::string usage = kUsage;
  // (-d 0x10 and 1e39 are meshmend's 0 and infinity: see options_test.cpp.)
  const std::vector<std::vector<std::string>> bad = {{"--frobnicate", "x.plg"},
                                                     {"-d", "abc", "x.plg"},
                                                     {"-d", "inf", "x.plg"},
                                                     {"-d", "nan", "x.plg"},
                                                     {"-d"},
                                                     {},
                                                     {"a.plg", "b.plg"},
                                                     {"--svg", "", "x.plg"}};
  for (const auto& args : bad) {
    const tool_run run = run_plginfo(args);
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + " " + (args.size() > 1 ? args[1] : ""));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_GE(run.err.size(), std::string(usage).size());
    EXPECT_EQ(run.err.substr(run.err.size() - std::string(usage).size()), usage);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_EQ(run.err.rfind("plginfo: ", 0), 0U) << run.err;
  }
  EXPECT_NE(run_plginfo({"--frobnicate", "x"}).err.find("--frobnicate"), std::string::npos);
}

// The same usage line in the help and in the man page's synopsis.
TEST(PlginfoCommandLine, OneUsageLine) {
  const tool_run help = run_plginfo({"--help"});
  EXPECT_NE(help.out.find("\n" + kUsage), std::string::npos) << help.out;
  const std::string page = read_file(std::string(MESHMEND_SOURCE_DIR) + "/doc/plginfo.1");
  std::string synopsis = page.substr(page.find(".SH SYNOPSIS"));
  synopsis = synopsis.substr(0, synopsis.find(".br"));
  // The page's markup taken off: what remains reads as the usage line.
  std::string words;
  std::istringstream lines(synopsis.substr(synopsis.find('\n') + 1));
  for (std::string l; std::getline(lines, l);) {
    l = std::regex_replace(l, std::regex("^\\.[A-Z]+ ?"), "");
    l = std::regex_replace(l, std::regex("\"|\\\\"), "");
    l = std::regex_replace(l, std::regex(" +"), "");
    words += l;
  }
  std::string want = std::regex_replace(kUsage.substr(7), std::regex("[ \n]"), "");
  EXPECT_EQ(words, want) << synopsis;
}

TEST(PlginfoCommandLine, VersionAndHelp) {
  const tool_run version = run_plginfo({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("plginfo ") + PLGINFO_VERSION + "\n");
  const tool_run help = run_plginfo({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--distance"), std::string::npos);
}

TEST(PlginfoReader, SameMessagesAndStatusAsMeshmend) {
  temp_dir dir;
  const std::vector<std::string> inputs = {"tetra 4 4\n0 0 zero\n", "", "tetra 2 1\n0 0 0\n1 1 1\n",
                                           "t 3 1\n0 0 0\n1 0 0\n0 1 0\n0x1 3 0 1 7\n"};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string in = dir.file("in" + std::to_string(i) + ".plg");
    write_file(in, inputs[i]);
    const run_result mm = run_binary({"meshmend", in, dir.file("out.plg")});
    const tool_run info = run_plginfo({in});
    EXPECT_EQ(mm.status, 2);
    EXPECT_EQ(info.status, 2);
    // meshmend names its input and output first; the rest is the reader's,
    // which plginfo puts on the error stream.
    const std::size_t body = mm.out.find('\n', mm.out.find('\n') + 1) + 1;
    EXPECT_EQ(info.err, mm.out.substr(body)) << inputs[i];
    EXPECT_EQ(info.out, "");
  }
}

TEST(PlginfoReader, StandardInput) {
  // A dash as the file name stands for standard input. The documents differ in their file field,
  // so just the curves are compared.
  const json from_stdin = json::parse(run_plginfo({"--json", "-"}, kExamples + "strip.plg").out);
  const json from_file = info_json(kExamples + "strip.plg");
  EXPECT_EQ(from_stdin["file"], "(standard input)");
  EXPECT_EQ(from_stdin["curve"], from_file["curve"]);
}

// Needs xmllint and rsvg-convert on the path; without them the shell's status is not 0 and the
// test fails.
TEST(PlginfoSvg, ParsesAsXmlAndRenders) {
  temp_dir dir;
  const std::string svg = dir.file("curve.svg");
  ASSERT_EQ(run_plginfo({"-q", "--svg", svg, kExamples + "strip.plg"}).status, 0);
  EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0);
  const std::string png = dir.file("curve.png");
  ASSERT_EQ(std::system(("rsvg-convert -o '" + png + "' '" + svg + "'").c_str()), 0);
  // A PNG file starts with one byte that is no letter, followed by these three letters.
  EXPECT_EQ(read_file(png).substr(1, 3), "PNG");
}

TEST(PlginfoFiles, FailedWritesKeepTheOldFile) {
  temp_dir dir;
  const std::string map = dir.file("map");
  write_file(map, "old bytes\n");
  // A map of 20000 points does not fit in 512 bytes.
  std::mt19937 rng(3);
  write_file(dir.file("big.plg"), plg_text(random_mesh(rng, 20000, 100)));
  const tool_run full = run_plginfo({"-q", "--map", map, dir.file("big.plg")}, "", 1);
  EXPECT_EQ(full.status, 4);
  EXPECT_EQ(full.err, "plginfo: cannot write " + map + ": File too large\n");
  EXPECT_EQ(read_file(map), "old bytes\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2)
      << "the temporary is removed";
  const std::string nowhere = dir.file("no/such/folder.svg");
  const tool_run missing = run_plginfo({"-q", "--svg", nowhere, kExamples + "strip.plg"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err, "plginfo: cannot open " + nowhere + ": No such file or directory\n");
  // A full standard output, in the same form.
  const tool_run full_stdout = run_plginfo({kExamples + "strip.plg"}, "", 0, "/dev/full");
  EXPECT_EQ(full_stdout.status, 4);
  EXPECT_EQ(full_stdout.err, "plginfo: cannot write standard output: No space left on device\n");
}

// What cannot be read is named with the system's words, a folder as a folder.
TEST(PlginfoReader, FilesThatCannotBeRead) {
  temp_dir dir;
  const tool_run missing = run_plginfo({"--json", dir.file("missing.plg")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "plginfo: cannot read " + dir.file("missing.plg") + ": No such file or directory\n");
  const tool_run folder = run_plginfo({dir.path().string()});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err, "plginfo: cannot read " + dir.path().string() + ": it is a folder\n");
}

}  // namespace

namespace {

// The cube of examples/cube-faces.plg in metres: edge 0.5, corners a few
// tenths of a millimetre apart. Mended, its eight corners are written as
// integers on 0 0 0.
std::string metre_cube() {
  const std::string text = read_file(kExamples + "cube-faces.plg");
  std::istringstream lines(text);
  std::string out;
  for (std::string l; std::getline(lines, l);) {
    std::istringstream words(l);
    double x = 0, y = 0, z = 0;
    std::string rest;
    if (l.find_first_of("#x") == std::string::npos && (words >> x >> y >> z) && !(words >> rest)) {
      out += fmt::format("{} {} {}\n", x * 0.05, y * 0.05, z * 0.05);
    } else {
      out += l + "\n";
    }
  }
  return out;
}

int meshmend_truncation_warning(const std::string& in, const std::string& distance,
                                const std::string& out) {
  const run_result mm = run_binary({"meshmend", "-d", distance, in, out});
  EXPECT_EQ(mm.status, 0);
  std::smatch m;
  return std::regex_search(mm.err, m, std::regex("warning: (\\d+) points share")) ? std::stoi(m[1])
                                                                                  : 0;
}

TEST(PlginfoIntegerOutput, TheMetreCubeNamesItsTruncation) {
  temp_dir dir;
  const std::string in = dir.file("metres.plg");
  write_file(in, metre_cube());
  const json doc = info_json(in);
  ASSERT_TRUE(doc["suggested_distance"].is_number());
  const std::string suggested = fmt::format("{}", doc["suggested_distance"].get<double>());
  // The count is meshmend's own warning's, at the suggestion and at -d.
  const int merges = meshmend_truncation_warning(in, suggested, dir.file("out.plg"));
  EXPECT_EQ(merges, 7);
  EXPECT_EQ(doc["at_distance"]["integer_merges"], merges);
  EXPECT_EQ(doc["suggestion_integer_merges"], merges);
  EXPECT_EQ(doc["at_distance"]["suggested_scale"], 10.0);
  EXPECT_EQ(doc["suggestion_scale"], 10.0);
  EXPECT_TRUE(doc["needs_mending"].get<bool>());
  // The scale it names keeps the corners apart.
  const run_result scaled =
      run_binary({"meshmend", "-s", "10", "-d", suggested, in, dir.file("scaled.plg")});
  EXPECT_EQ(scaled.status, 0);
  EXPECT_EQ(scaled.err, "");
  // At -d 0.001, which joins nothing more, the same; the suggestion is named
  // on its own line.
  const json at = info_json(in, {"-d", "0.001"});
  EXPECT_EQ(at["at_distance"]["integer_merges"],
            meshmend_truncation_warning(in, "0.001", dir.file("out.plg")));
  EXPECT_EQ(at["suggestion_integer_merges"], merges);
  // In the text, on the error stream unless -q, and in --check's answer even
  // where nothing is welded.
  const tool_run text = run_plginfo({in});
  EXPECT_NE(text.out.find("points merged by integer output   7\n"), std::string::npos);
  EXPECT_NE(text.out.find("warning: integer output merges 7 points; scale up with meshmend -s 10"),
            std::string::npos);
  EXPECT_NE(text.err.find("plginfo: warning: "), std::string::npos);
  EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << text.err;
  const tool_run quiet = run_plginfo({"--check", "-q", in});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(run_plginfo({"--check", "-q", "-d", "-1", in}).status, 1);
  // The same file in millimetres needs no scale.
  const json mm = info_json(kExamples + "cube-faces.plg");
  EXPECT_EQ(mm["at_distance"]["integer_merges"], 0);
  EXPECT_TRUE(mm["at_distance"]["suggested_scale"].is_null());
}

}  // namespace

namespace {

struct picture_case {
  const char* name;
  std::string text;  // empty: the example of that name
  std::vector<std::string> extra;
  std::vector<std::string> has;  // pieces of the SVG it must hold
  std::vector<std::string> lacks;
};

// Every picture parses, renders, and holds what it must show: count axes,
// the distance axis's title and its 0, the polygons-left curve, the marks.
TEST(PlginfoSvg, WhatThePictureShows) {
  const std::string axis_title = "weld distance, in the mesh's own units";
  const std::string welded_dot = "r=\"2.5\" fill=\"#2060c0\"";
  const std::string polygons_curve = "stroke=\"#707070\" stroke-width=\"2\"";
  const picture_case cases[] = {
      {"strip",
       "",
       {},
       {">boundary edges</text>", ">polygons left</tspan>", polygons_curve, axis_title, ">0</text>",
        ">1e-2</text>", ">15</text>", ">20</text>", ">suggested 0.12703474</text>"},
       {">-d ", "No suggested distance"}},
      {"strip",
       "",
       {"-d", "0.01"},
       {">suggested 0.12703474</text>", ">-d 0.01</text>", "#8030a0"},
       {}},
      {"strip", "", {"-d", "1e39"}, {">-d inf</text>", ">inf</text>"}, {}},
      {"tiles", "", {"-d", "-1"}, {">&lt; 0</text>", ">-d -1</text>"}, {}},
      {"tetra", kTetra, {}, {"No suggested distance: the mesh has no boundary edges"}, {}},
      // One row (three points at one place): its dots, at the top of a round
      // axis (2 welded of 2), and no line or log scale.
      {"one row",
       "one 3 1\n0 0 0\n0 0 0\n0 0 0\n0x1 3 0 1 2\n",
       {},
       {"<circle cx=\"96.0\" cy=\"78.0\" " + welded_dot, ">2</text>"},
       {"<polyline", ">1e"}},
  };
  for (const picture_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.extra.empty() ? "" : " " + c.extra[1]));
    temp_dir dir;
    std::string file = kExamples + c.name + ".plg";
    if (!c.text.empty()) {
      file = dir.file("in.plg");
      write_file(file, c.text);
    }
    const std::string svg = dir.file("curve.svg");
    std::vector<std::string> args = {"-q", "--svg", svg};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(file);
    ASSERT_EQ(run_plginfo(args).status, 0);
    const std::string picture = read_file(svg);
    for (const std::string& piece : c.has) {
      EXPECT_NE(picture.find(piece), std::string::npos) << piece;
    }
    for (const std::string& piece : c.lacks) {
      EXPECT_EQ(picture.find(piece), std::string::npos) << piece;
    }
    EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0);
    const std::string png = dir.file("curve.png");
    ASSERT_EQ(std::system(("rsvg-convert -o '" + png + "' '" + svg + "' 2>/dev/null").c_str()), 0);
    EXPECT_EQ(read_file(png).substr(1, 3), "PNG");
  }
}

// A long file name keeps both its ends in the title.
TEST(PlginfoSvg, LongNamesAreShortenedInTheMiddle) {
  temp_dir dir;
  const std::string folder = dir.file("a-folder-whose-name-goes-on-and-on-and-on-and-on");
  std::filesystem::create_directory(folder);
  const std::string file = folder + "/and-a-mesh-named-at-length-too-the-end.plg";
  write_file(file, read_file(kExamples + "strip.plg"));
  ASSERT_GT(file.size(), 80U);
  const std::string svg = dir.file("curve.svg");
  ASSERT_EQ(run_plginfo({"-q", "--svg", svg, file}).status, 0);
  const std::string picture = read_file(svg);
  const std::size_t title = picture.find("font-size=\"15\">");
  ASSERT_NE(title, std::string::npos);
  const std::string line = picture.substr(title, picture.find('\n', title) - title);
  EXPECT_NE(line.find(">" + file.substr(0, 20)), std::string::npos) << line;
  EXPECT_NE(line.find("..."), std::string::npos) << line;
  EXPECT_NE(line.find(file.substr(file.size() - 20) + ":"), std::string::npos) << line;
  EXPECT_LT(line.size(), 160U) << line;
}

}  // namespace

namespace {

// The progress line, shown when the error stream is a terminal (here the one
// `script` makes), names the rows of the curve it welds out of the curve's
// rows, then the mend at the chosen distance.
TEST(PlginfoProgress, CountsTheRowsOfTheCurve) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no script(1) to give plginfo a terminal";
  }
  temp_dir dir;
  // A soup of 216600 corners, above the size from which progress is shown.
  std::string soup = "soup 216600 72200\n";
  for (int y = 0; y < 190; ++y) {
    for (int x = 0; x < 190; ++x) {
      soup += fmt::format("{0} {1} 0\n{2} {1} 0\n{0} {3} 0\n{2} {1} 0\n{2} {3} 0\n{0} {3} 0\n", x,
                          y, x + 1, y + 1);
    }
  }
  for (int t = 0; t < 72200; ++t) {
    soup += fmt::format("0x1 3 {} {} {}\n", 3 * t, 3 * t + 1, 3 * t + 2);
  }
  const std::string in = dir.file("soup.plg");
  write_file(in, soup);
  const std::size_t rows = info_json(in)["curve"].size();
  const std::string typescript = dir.file("typescript");
  const std::string command = "script -qec '" + std::string(PLGINFO_BIN) + " -q " + in + "' " +
                              typescript + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string seen = read_file(typescript);
  const std::regex row("welding row (\\d+) of the curve's (\\d+)");
  int shown = 0;
  for (auto m = std::sregex_iterator(seen.begin(), seen.end(), row); m != std::sregex_iterator();
       ++m, ++shown) {
    EXPECT_EQ(std::stoul((*m)[2]), rows);
    EXPECT_LE(std::stoul((*m)[1]), rows);
  }
  EXPECT_GT(shown, 0) << seen;
  EXPECT_NE(seen.find("mending at the chosen distance"), std::string::npos);
}

}  // namespace

namespace {

// Every key of the document is named in the man page's JSON section.
TEST(PlginfoJson, EveryKeyIsInTheManPage) {
  const std::string page = read_file(std::string(MESHMEND_SOURCE_DIR) + "/doc/plginfo.1");
  const std::size_t from = page.find(".SH JSON DOCUMENT");
  ASSERT_NE(from, std::string::npos);
  const std::string section = page.substr(from, page.find(".SH", from + 1) - from);
  const json doc = info_json(kExamples + "strip.plg", {"-d", "0.01"});
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) {
    keys.push_back(key);
    if (value.is_object()) {
      for (const auto& [inner, unused] : value.items()) {
        keys.push_back(inner);
      }
    }
  }
  for (const char* within : {"curve", "histogram"}) {
    const json& rows =
        std::string(within) == "curve" ? doc["curve"] : doc["nearest_neighbours"]["histogram"];
    ASSERT_FALSE(rows.empty());
    for (const auto& [key, unused] : rows[0].items()) {
      keys.push_back(key);
    }
  }
  for (const std::string& key : keys) {
    const std::regex named("(^|[^a-z_])" + key + "([^a-z_]|$)");
    EXPECT_TRUE(std::regex_search(section, named)) << key;
  }
  EXPECT_TRUE(doc["needs_mending"].is_boolean());
}

}  // namespace
