// The warning of the whole binary when integer output merges distinct points:
// one line on the error stream after the output is written; the report, the
// output file and the status stay those of a complete run.
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/run_binary.h"

namespace {

// The tiles of the worked example in metres: 10 units become 0.01.
const std::string kSmallTiles =
    "tiles 6 2\n0 0 0\n0.01 0 0\n0 0.01 0\n0.01 0 0.0002\n0 0.01 0\n0.01 0.01 0\n"
    "0x1 3 0 1 2\n0x1 3 3 5 4\n";

const std::string kSmallReport =
    "Reading from in.plg\nOutput to out.plg\n"
    "Input Object contains 6 points and 2 faces\n"
    "Weld points within 0.000500 \nCheck Points\n\nWelded 2 points\n"
    "Remove repeat vertex references: 0 removed\n"
    "Remove degenerate polygons: 0 removed\n"
    "Remove unused points: 2 removed\n"
    "Output Object contains 4 points and 2 faces\n";

TEST(TruncationWarning, FollowsTheWrittenOutput) {
  temp_dir work;
  write_file(work.file("in.plg"), kSmallTiles);
  const run_result r = run_binary({"/usr/bin/MeshMend.exe", "-d", "0.0005", "in.plg", "out.plg"},
                                  work.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kSmallReport);
  EXPECT_EQ(r.err,
            "meshmend: warning: 3 points share their integer coordinates with another point only "
            "after truncation; scale the model up before mending\n");
  EXPECT_EQ(read_file(work.file("out.plg")),
            "# Ascii Morvex Object, PLG format \ntiles 4 2\n# Points\n0 0 0\n0 0 0\n0 0 0\n"
            "0 0 0\n# Polys\n0x1 3 0 1 2 \n0x1 3 1 3 2 \n\n");
}

TEST(TruncationWarning, NotGivenWhenNothingWasWrittenOrMerged) {
  temp_dir work;
  write_file(work.file("in.plg"), kSmallTiles);
  const run_result failed =
      run_binary({"meshmend", "-d", "0.0005", "in.plg", "/dev/full"}, work.path().string());
  EXPECT_EQ(failed.status, 4);
  EXPECT_EQ(failed.err, "");
  // Integer coordinates, or fractions that stay apart, give no warning.
  write_file(work.file("in.plg"), "t 4 1\n0 0 0\n1.5 0 0\n0 2.5 0\n10 10 10\n0x1 4 0 1 2 3\n");
  const run_result apart = run_binary({"meshmend", "in.plg", "out.plg"}, work.path().string());
  EXPECT_EQ(apart.status, 0);
  EXPECT_EQ(apart.err, "");
}

// The cure the warning names: -s scales the written coordinates up, -d stays
// in the input's units, and the report is the same. (0.01 is no float: times
// 1000 it truncates to 9, times 1024 to 10.)
TEST(TruncationWarning, ScalingTheOutputUpCuresIt) {
  temp_dir work;
  write_file(work.file("in.plg"), kSmallTiles);
  const run_result r = run_binary({"meshmend", "-d", "0.0005", "-s", "1024", "in.plg", "out.plg"},
                                  work.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kSmallReport);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(work.file("out.plg")),
            "# Ascii Morvex Object, PLG format \ntiles 4 2\n# Points\n0 0 0\n10 0 0\n0 10 0\n"
            "10 10 0\n# Polys\n0x1 3 0 1 2 \n0x1 3 1 3 2 \n\n");
}

}  // namespace
