// End-to-end cases: each folder under tests/golden holds a whole run of the
// tool. `args` lists the arguments one per line, `status` the exit status,
// `stdout` the exact standard output, and every `expected.NAME` the exact bytes
// of the file NAME afterwards. All other files are the inputs; the run happens
// in a fresh folder holding copies of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_binary.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<fs::path> golden_cases() {
  std::vector<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(fs::path(MESHMEND_SOURCE_DIR) / "tests/golden")) {
    if (entry.is_directory()) {
      cases.push_back(entry.path());
    }
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

bool is_control_file(const std::string& name) {
  return name == "args" || name == "status" || name == "stdout" || name.rfind("expected.", 0) == 0;
}

class GoldenTest : public ::testing::TestWithParam<fs::path> {};

TEST_P(GoldenTest, WholeRun) {
  const fs::path& dir = GetParam();
  temp_dir work;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!is_control_file(entry.path().filename().string())) {
      fs::copy(entry.path(), work.path() / entry.path().filename(), fs::copy_options::recursive);
    }
  }
  std::vector<std::string> argv{"meshmend"};
  for (const std::string& arg : lines_of(read_file(dir / "args"))) {
    argv.push_back(arg);
  }
  const run_result result = run_binary(argv, work.path().string());
  EXPECT_EQ(result.out, read_file(dir / "stdout"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, std::stoi(read_file(dir / "status")));
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("expected.", 0) == 0) {
      const std::string produced = name.substr(std::string("expected.").size());
      EXPECT_EQ(read_file(work.path() / produced), read_file(entry.path())) << produced;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenTest, ::testing::ValuesIn(golden_cases()),
                         [](const ::testing::TestParamInfo<fs::path>& param) {
                           std::string name = param.param.filename().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
