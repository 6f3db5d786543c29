// A fatal end while an output is being written through its temporary removes
// the temporary, as SIGINT, SIGTERM and SIGHUP do, and keeps the old target.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "meshmend/fatal.h"
#include "meshmend/out_file.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

const char kOldBytes[] = "old bytes that must survive\n";

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Opens TARGET for replacing, writes new bytes and ends the run through
// FAIL before committing.
template <class Fail>
void fail_while_writing(const std::string& target, const Fail& fail) {
  int error = 0;
  out_file out = out_file::open(target.c_str(), true, error);
  if (out.stream() == nullptr) {
    std::fprintf(stderr, "cannot open %s: %d\n", target.c_str(), error);
    std::_Exit(1);
  }
  std::fputs("new bytes\n", out.stream());
  std::fflush(out.stream());
  fail();
}

TEST(OutFileDeathTest, FatalEndRemovesTheTemporary) {
  struct fatal_case {
    const char* name;
    void (*fail)();
  };
  const fatal_case cases[] = {
      {"a failed check", [] { fatal_assert("op != NULL", "demo", 1); }},
      {"a failed check in another thread",
       [] { std::thread([] { fatal_assert("op != NULL", "demo", 1); }).join(); }},
      {"exhausted memory", [] { fatal_out_of_memory(); }},
  };
  for (const fatal_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir work;
    const std::string target = work.file("out.plg");
    write_file(target, kOldBytes);
    EXPECT_EXIT(fail_while_writing(target, c.fail), testing::ExitedWithCode(3),
                "^Assertion failed: ");
    EXPECT_EQ(entries(work.path()), std::set<std::string>{"out.plg"});
    EXPECT_EQ(read_file(target), kOldBytes);
  }
}

// Once the output is committed, a fatal end leaves the new file in place.
TEST(OutFileDeathTest, FatalEndAfterTheOutputRemovesNothing) {
  temp_dir work;
  const std::string target = work.file("out.plg");
  EXPECT_EXIT(
      {
        int error = 0;
        out_file out = out_file::open(target.c_str(), true, error);
        std::fputs("new bytes\n", out.stream());
        if (out.commit() != 0) {
          std::_Exit(1);
        }
        fatal_assert("op != NULL", "demo", 1);
      },
      testing::ExitedWithCode(3), "^Assertion failed: ");
  EXPECT_EQ(read_file(target), "new bytes\n");
  EXPECT_EQ(entries(work.path()), std::set<std::string>{"out.plg"});
}

}  // namespace
