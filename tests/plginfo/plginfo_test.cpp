// plginfo as a user and a script see it: known answers on small meshes, the
// --check statuses, the command line's errors, the reader's messages and the
// files it writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
  // In the tetrahedron each of the 6 edges has two triangles, so no boundary is left. The
  // second-run triangles share edge 2-3 and leave four single edges in one loop; merging points 0
  // and 1 pairs those up, hence 0 after. The collapse triangles have 6 single edges, and closing
  // the crack uses up two, hence 4.
  const known_mesh cases[] = {
      {"cube-faces", "", 24, 6, 6, 0, 0, nullptr},
      {"strip", "", 16, 2, 2, 10, 0, nullptr},
      {"tetra", kTetra, 0, 0, 1, -1, 0, nullptr},
      {"second-run", kSecondRun, 4, 1, 1, 0, 1, "0.5"},
      {"collapse", kCollapse, 6, 2, 2, 4, 0, nullptr},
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
      // An assertion that stops here, because reading a number out of a null would throw.
      ASSERT_TRUE(doc["suggested_distance"].is_number());
      const json& row = row_at(doc, doc["suggested_distance"].get<double>());
      EXPECT_EQ(row["boundary_edges"], c.boundary_after);
      // A suggested distance may cost no polygon and must join the mesh into one piece, in each
      // row that has a suggestion.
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

// Status 0 means nothing to mend, 1 something to mend and 2 an input that could not be read.
TEST(PlginfoCheck, Statuses) {
  temp_dir dir;
  write_file(dir.file("tetra.plg"), kTetra);
  write_file(dir.file("bad.plg"), "tetra 4 4\n0 0 zero\n");
  EXPECT_EQ(run_plginfo({"--check", "-q", dir.file("tetra.plg")}).status, 0);
  EXPECT_EQ(run_plginfo({"--check", "-q", kExamples + "cube-faces.plg"}).status, 1);
  // A negative distance welds nothing, not even points in the same place, so the cube's separate
  // faces count as in order. The strip below still gives 1, and there the option comes after the
  // file name.
  EXPECT_EQ(run_plginfo({"--check", "-q", "-d", "-1", kExamples + "cube-faces.plg"}).status, 0);
  EXPECT_EQ(run_plginfo({"--check", "-q", kExamples + "strip.plg", "-d", "-1"}).status, 1)
      << "unused points are removed at any distance";
  EXPECT_EQ(run_plginfo({"--check", dir.file("bad.plg")}).status, 2);
  EXPECT_EQ(run_plginfo({"--check", dir.file("missing.plg")}).status, 2);
  const tool_run quiet = run_plginfo({"--check", "-q", kExamples + "cube-faces.plg"});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

TEST(PlginfoCommandLine, BadOptionsAreOneLineAndStatusOne) {
  const char* const usage = "Usage: plginfo [options] FILE.plg\n";
  // None of these may get as far as the file: a missing one would give status 2, not 1. The value
  // 1e39 fits a double but is beyond the largest float, about 3.4e38.
  const std::vector<std::vector<std::string>> bad = {{"--frobnicate", "x.plg"},
                                                     {"-d", "abc", "x.plg"},
                                                     {"-d", "0x10", "x.plg"},
                                                     {"-d", "inf", "x.plg"},
                                                     {"-d", "nan", "x.plg"},
                                                     {"-d", "1e39", "x.plg"},
                                                     {"-d"},
                                                     {},
                                                     {"a.plg", "b.plg"},
                                                     {"--svg", "", "x.plg"}};
  for (const auto& args : bad) {
    const tool_run run = run_plginfo(args);
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + " " + (args.size() > 1 ? args[1] : ""));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // This has to hold first, since the subtraction in the next check would wrap around on a
    // shorter text.
    ASSERT_GE(run.err.size(), std::string(usage).size());
    EXPECT_EQ(run.err.substr(run.err.size() - std::string(usage).size()), usage);
    // Two line breaks: one for the message and one for the usage line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_EQ(run.err.rfind("plginfo: ", 0), 0U) << run.err;
  }
  EXPECT_NE(run_plginfo({"--frobnicate", "x"}).err.find("--frobnicate"), std::string::npos);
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
  // In order: a word in place of a number, an empty file, a polygon announced but absent, and a
  // corner naming point 7 of a mesh with 3 points.
  const std::vector<std::string> inputs = {"tetra 4 4\n0 0 zero\n", "", "tetra 2 1\n0 0 0\n1 1 1\n",
                                           "t 3 1\n0 0 0\n1 0 0\n0 1 0\n0x1 3 0 1 7\n"};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string in = dir.file("in" + std::to_string(i) + ".plg");
    write_file(in, inputs[i]);
    const run_result mm = run_binary({"meshmend", in, dir.file("out.plg")});
    const tool_run info = run_plginfo({in});
    EXPECT_EQ(mm.status, 2);
    EXPECT_EQ(info.status, 2);
    // meshmend names its input and output first; the rest is the reader's.
    const std::size_t body = mm.out.find('\n', mm.out.find('\n') + 1) + 1;
    EXPECT_EQ(info.out, mm.out.substr(body)) << inputs[i];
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
  // The limit of one block also holds for plginfo's own output and error text, so the run is quiet
  // and its one error line stays well below it.
  const tool_run full = run_plginfo({"-q", "--map", map, dir.file("big.plg")}, "", 1);
  EXPECT_EQ(full.status, 4);
  // Error 27 is EFBIG on Linux. It can be seen because run_plginfo has the shell ignore the file
  // size signal.
  EXPECT_EQ(full.err, "Error 27 writing file " + map + "\n");
  EXPECT_EQ(read_file(map), "old bytes\n");
  // The two entries are the map and big.plg; the caught output lies in a folder of run_plginfo's
  // own.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2)
      << "the temporary is removed";
  // The folder does not exist, so the failure comes at opening, with error 2 (ENOENT), and the
  // message must name the path that was asked for.
  const std::string nowhere = dir.file("no/such/folder.svg");
  const tool_run missing = run_plginfo({"-q", "--svg", nowhere, kExamples + "strip.plg"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err, "Error 2 opening file " + nowhere + "\n");
}

}  // namespace
