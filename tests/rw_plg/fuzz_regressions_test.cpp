// Every input that ever broke a fuzz target, run through the same checks as
// the target it broke. tests/fuzz_regressions holds one file per input, named
// "reader-*" or "windowed_reader-*" (PLG bytes) or "cmdline-*" (an argument
// vector split at NUL bytes and line feeds).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "meshmend/msg.h"
#include "support/files.h"
#include "support/fuzz_checks.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> regression_inputs() {
  std::vector<fs::path> inputs;
  for (const auto& entry :
       fs::directory_iterator(fs::path(MESHMEND_SOURCE_DIR) / "tests/fuzz_regressions")) {
    if (entry.is_regular_file()) {
      inputs.push_back(entry.path());
    }
  }
  // A directory is listed in no particular order. Sorting gives the tests the same order on each
  // machine.
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Sends standard output to /dev/null for its lifetime (command_line prints there).
class stdout_silenced {
 public:
  // The copy of the descriptor is taken before anything is redirected. The flush then sends text
  // that is already buffered to the real output instead of /dev/null.
  stdout_silenced() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) {
      // After dup2 the standard output has its own reference to /dev/null, so closing the stream
      // does not close it.
      dup2(fileno(null), STDOUT_FILENO);
      std::fclose(null);
    }
  }
  ~stdout_silenced() {
    // Text printed while silenced may still be buffered. It must be flushed before the descriptor
    // is put back, or it would appear on the real output.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  stdout_silenced(const stdout_silenced&) = delete;
  stdout_silenced& operator=(const stdout_silenced&) = delete;

 private:
  int saved_;
};

class FuzzRegression : public testing::TestWithParam<fs::path> {};

TEST_P(FuzzRegression, HoldsEveryPromise) {
  const std::string name = GetParam().filename().string();
  const std::string bytes = read_file(GetParam());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // rfind from position 0 tests for a prefix, so "windowed_reader-x" does not match "reader-" and
  // the order of the branches does not matter.
  if (name.rfind("reader-", 0) == 0) {
    msg_open("/dev/null");
    const std::string fault = check_plg_round_trip(data, bytes.size());
    msg_open(nullptr);
    EXPECT_EQ(fault, "");
  } else if (name.rfind("windowed_reader-", 0) == 0) {
    const std::string fault = check_plg_windowed(data, bytes.size());
    msg_open(nullptr);
    EXPECT_EQ(fault, "");
  } else if (name.rfind("cmdline-", 0) == 0) {
    std::string fault;
    {
      // The inner scope ends before the check, so standard output is back when gtest prints a
      // failure.
      const stdout_silenced silenced;
      fault = check_command_line(data, bytes.size());
    }
    EXPECT_EQ(fault, "");
  } else {
    ADD_FAILURE() << "no fuzz target named by " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, testing::ValuesIn(regression_inputs()),
                         [](const testing::TestParamInfo<fs::path>& param) {
                           // gtest takes only letters, digits and underscores in these names:
                           // "reader-a.plg" becomes "reader_a_plg". Names must also be unique, so
                           // two inputs may not differ in the replaced characters alone.
                           std::string name = param.param.filename().string();
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) {
                                 // isalnum is undefined for negative values other than EOF, which
                                 // a plain char above 127 may be, hence the cast.
                                 return std::isalnum(static_cast<unsigned char>(c)) == 0;
                               },
                               '_');
                           return name;
                         });

}  // namespace
