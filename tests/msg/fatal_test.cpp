#include "meshmend/fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>

#include "meshmend/llist.h"
#include "support/sanitizers.h"

namespace {

const char kTermination[] = "Abnormal program termination\n";

TEST(FatalDeathTest, ExactTextAndStatus) {
  EXPECT_EXIT(fatal_assert("op", "demo", 42), testing::ExitedWithCode(3),
              std::string("^Assertion failed: op, file demo, line 42\n") + kTermination + "$");
}

// A check reports the line it stands on.
void failing_check() { FATAL_CHECK(1 + 1 == 3, "1 + 1 == 3", "demo"); }
constexpr int kFailingCheckLine = __LINE__ - 1;

TEST(FatalDeathTest, CheckReportsItsLine) {
  EXPECT_EXIT(failing_check(), testing::ExitedWithCode(3),
              "^Assertion failed: 1 \\+ 1 == 3, file demo, line " +
                  std::to_string(kFailingCheckLine) + "\n" + kTermination + "$");
}

TEST(FatalDeathTest, ListPreconditions) {
  lnode_t node{nullptr, nullptr};
  llist_t list{nullptr, nullptr, 0, 0};
  EXPECT_EXIT(ll_append(nullptr, &node), testing::ExitedWithCode(3),
              std::string("^Assertion failed: llp != NULL, file llist, line [0-9]+\n") +
                  kTermination + "$");
  EXPECT_EXIT(ll_append(&list, nullptr), testing::ExitedWithCode(3),
              std::string("^Assertion failed: lnp != NULL, file llist, line [0-9]+\n") +
                  kTermination + "$");
}

// The cleanup set for the fatal path runs once, before the report.
TEST(FatalDeathTest, CleanupRunsBeforeTheReport) {
  EXPECT_EXIT(
      {
        set_fatal_cleanup([] {
          static const char kText[] = "cleaned up\n";
          [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
        });
        fatal_assert("op", "demo", 7);
      },
      testing::ExitedWithCode(3),
      std::string("^cleaned up\nAssertion failed: op, file demo, line 7\n") + kTermination + "$");
}

// With the fatal path for exhausted memory, a failed operator new in a thread
// other than the main one ends the run with the fatal report, not std::terminate.
TEST(FatalDeathTest, ExhaustedMemoryInAThreadIsFatal) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizer's allocator reports a size that large itself";
  }
  static volatile std::size_t too_much = std::size_t{1} << 50;
  EXPECT_EXIT(
      {
        fatal_on_out_of_memory();
        std::thread([] {
          char* block = new char[too_much];
          std::printf("%p\n", static_cast<void*>(block));
        }).join();
      },
      testing::ExitedWithCode(3),
      std::string("^Assertion failed: memory != NULL, file newfree, line [0-9]+\n") + kTermination +
          "$");
}

}  // namespace
