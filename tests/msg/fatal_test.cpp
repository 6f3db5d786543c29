#include "meshmend/fatal.h"

#include <gtest/gtest.h>

#include <string>

#include "meshmend/llist.h"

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

}  // namespace
