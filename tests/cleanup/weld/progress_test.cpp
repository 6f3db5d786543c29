#include "cleanup/weld/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "cleanup/fixture.h"

namespace {
using cleanup_test::channel_capture;

// The dots come as the steps are counted, shared out over each stage, and
// finish() brings them to (points - 1) / 100 whatever was counted.
TEST(ScanProgress, DotsFollowTheStepsAndAlwaysAddUp) {
  channel_capture capture;
  {
    scan_progress progress(1001, false);  // 10 dots
    progress.tick();
    EXPECT_EQ(capture.text(), "");  // no stage yet
    progress.begin_stage(1000);
    progress.steps() += 499;
    progress.tick();
    EXPECT_EQ(capture.text(), "....");
    progress.steps() += 1;
    progress.tick();
    EXPECT_EQ(capture.text(), ".....");
    progress.steps() += 5000;  // more steps than the stage has: no more than its dots
    progress.tick();
    EXPECT_EQ(capture.text(), "..........");
  }
  const std::string ten(10, '.');
  for (const std::size_t first : {0U, 300U, 1000U}) {
    SCOPED_TRACE(first);
    channel_capture again;
    scan_progress progress(1001, false);
    progress.begin_stage(1000);
    progress.steps() += first;
    progress.tick();
    // A second stage (the scan in sort order) shares out what is left.
    progress.begin_stage(200);
    progress.steps() += 100;
    progress.tick();
    const std::size_t shown = first / 100 + (10 - first / 100) / 2;
    EXPECT_EQ(again.text(), std::string(shown, '.'));
    progress.finish();
    EXPECT_EQ(again.text(), ten);
  }
}

TEST(ScanProgress, FinishPrintsEveryDotOnce) {
  for (const bool live : {false, true}) {
    for (const std::size_t points : {0U, 1U, 100U, 101U, 250000U}) {
      SCOPED_TRACE(std::to_string(points) + (live ? " live" : ""));
      channel_capture capture;
      scan_progress progress(points, live);
      progress.begin_stage(points);
      progress.steps() += points / 2;
      progress.finish();
      progress.finish();
      EXPECT_EQ(capture.text(), std::string(points > 0 ? (points - 1) / 100 : 0, '.'));
    }
  }
}

}  // namespace
