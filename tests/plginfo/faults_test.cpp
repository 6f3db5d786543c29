// plginfo under exhausted memory: in any thread, under a limit of address
// space or with allocations failing while its outputs are written, the run
// ends with the fatal report and status 3, its outputs keep their old bytes and
// no temporary stays beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_binary.h"
#include "support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

const std::string kOldSvg = "old picture that must survive\n";
const std::string kOldMap = "old map that must survive\n";

// A soup: the two triangles of every cell of a K x K grid, each with three
// points of its own, so every weld of the analysis joins points.
void write_soup(const std::string& path, int k) {
  std::ofstream out(path, std::ios::binary);
  out << "soup " << 6 * k * k << ' ' << 2 * k * k << '\n';
  for (int y = 0; y < k; ++y) {
    for (int x = 0; x < k; ++x) {
      out << x << ' ' << y << " 0\n" << x + 1 << ' ' << y << " 0\n" << x << ' ' << y + 1 << " 0\n";
      out << x + 1 << ' ' << y << " 0\n"
          << x + 1 << ' ' << y + 1 << " 0\n"
          << x << ' ' << y + 1 << " 0\n";
    }
  }
  for (int t = 0; t < 2 * k * k; ++t) {
    out << "0x11 3 " << 3 * t << ' ' << 3 * t + 1 << ' ' << 3 * t + 2 << '\n';
  }
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

bool is_fatal_report(const std::string& err) {
  static const std::regex kReport(
      "Assertion failed: [^\n]+, file [a-z_]+, line [0-9]+\nAbnormal program termination\n");
  return std::regex_match(err, kReport);
}

// A folder with the soup in.plg and old outputs pic.svg and map.txt; runs
// plginfo on it writing both, and checks what any run must keep.
class plginfo_run {
 public:
  explicit plginfo_run(int k) {
    write_soup(work_.file("in.plg"), k);
    options.cwd = work_.path().string();
    options.program = PLGINFO_BIN;
  }

  // Runs plginfo over the old outputs; a complete run must write NEW_SVG and
  // NEW_MAP (when not empty), one that ran out of memory must end with status
  // 3 and the fatal report, and keep the old outputs. Returns the status.
  int run(const std::string& new_svg = "", const std::string& new_map = "") {
    write_file(work_.file("pic.svg"), kOldSvg);
    write_file(work_.file("map.txt"), kOldMap);
    const run_result r =
        run_binary({"plginfo", "-q", "--svg", "pic.svg", "--map", "map.txt", "in.plg"}, options);
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status << "\n" << r.err;
    if (r.status == 3) {
      EXPECT_TRUE(is_fatal_report(r.err)) << r.err;
      EXPECT_EQ(read_file(work_.file("pic.svg")), kOldSvg);
      EXPECT_EQ(read_file(work_.file("map.txt")), kOldMap);
    } else if (r.status == 0 && !new_svg.empty()) {
      EXPECT_EQ(read_file(work_.file("pic.svg")), new_svg);
      EXPECT_EQ(read_file(work_.file("map.txt")), new_map);
    }
    EXPECT_EQ(entries(work_.path()), (std::set<std::string>{"in.plg", "map.txt", "pic.svg"}));
    return r.status;
  }

  std::string file(const std::string& name) const { return read_file(work_.file(name)); }

  run_options options;

 private:
  temp_dir work_;
};

// Under limits of address space below the smallest that suffices, with its
// threads on four processors, every run completes or ends with the fatal
// report, its outputs old and no temporary left: never std::terminate.
TEST(PlginfoMemoryFaults, AddressSpaceLimitsEndWithTheFatalReport) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizer's runtime reserves far more address space";
  }
  plginfo_run t(180);  // 194400 points
  t.options.cpus = 4;
  ASSERT_EQ(t.run(), 0);
  const std::string new_svg = t.file("pic.svg");
  const std::string new_map = t.file("map.txt");

  // The smallest limit (to 1 MiB) at which the run completes.
  constexpr long long kStep = 1LL << 20;
  long long works = 32LL << 20;
  for (t.options.memory_limit = works; t.run(new_svg, new_map) != 0;
       t.options.memory_limit = works) {
    works *= 2;
    ASSERT_LE(works, 16LL << 30);
  }
  long long fails = works / 2;
  while (works - fails > kStep) {
    t.options.memory_limit = (fails + works) / 2 / kStep * kStep;
    (t.run(new_svg, new_map) == 0 ? works : fails) = t.options.memory_limit;
  }
  // What a run needs varies with the timing of its threads, so limits just
  // below the smallest that sufficed once may all suffice again: the run at
  // three quarters and at half of it must fail.
  int failed = 0;
  for (const long long limit :
       {works - kStep, works - 2 * kStep, works - 4 * kStep, works - 8 * kStep, works - 16 * kStep,
        works - 32 * kStep, works / 4 * 3, works / 2}) {
    t.options.memory_limit = limit;
    SCOPED_TRACE(std::to_string(t.options.memory_limit >> 10) + " KiB of address space");
    failed += t.run(new_svg, new_map) == 3 ? 1 : 0;
  }
  EXPECT_GT(failed, 0);
}

// Allocations failing in the analysis' threads (the shim fails their
// allocations of 64 KiB or more) end the run as in the main thread.
TEST(PlginfoMemoryFaults, ExhaustedMemoryInAThreadIsAFatalAssertion) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizer's runtime owns the allocator";
  }
  plginfo_run t(150);
  t.options.cpus = 4;
  t.options.environment = {"LD_PRELOAD=" FAILALLOC_SHIM, "FAILALLOC_IN_THREADS=1"};
  EXPECT_EQ(t.run(), 3);
}

// Every allocation failing once the picture's temporary exists, from the
// picture's stream on or from the first text formatted for it on: the picture
// and the map keep their old bytes and no temporary stays.
TEST(PlginfoMemoryFaults, ExhaustedMemoryWhileWritingKeepsTheOldOutputs) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizer's runtime owns the allocator";
  }
  for (const char* skip : {"0", "1"}) {
    SCOPED_TRACE(std::string("allocations let through: ") + skip);
    plginfo_run t(20);
    t.options.environment = {"LD_PRELOAD=" FAILALLOC_SHIM, "FAILALLOC_AFTER_TEMP=1",
                             "FAILALLOC_MIN_SIZE=1", std::string("FAILALLOC_SKIP=") + skip};
    EXPECT_EQ(t.run(), 3);
  }
}

}  // namespace
