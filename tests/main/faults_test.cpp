// The whole binary under faults: outputs that cannot be written, inputs that
// cannot be read, a run killed while it writes. Each case checks the exit
// status, the report and that no file was destroyed or left half-written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/run_binary.h"
#include "support/sanitizers.h"

namespace fs = std::filesystem;

namespace {

const std::string kTiles =
    "tiles 6 2\n0 0 0\n10 0 0\n0 10 0\n10 0 0.2\n0 10 0\n10 10 0\n"
    "0x1 3 0 1 2\n0x1 3 3 5 4\n";
const std::string kOldBytes = "old bytes that must survive\n";

// Every name in FOLDER, hidden ones included.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The report of a complete run of the tiles object with -d 0.5 into OUTPUT.
std::string tiles_report(const std::string& input, const std::string& output) {
  return "Reading from " + input + "\nOutput to " + output +
         "\nInput Object contains 6 points and 2 faces\n"
         "Weld points within 0.500000 \nCheck Points\n\nWelded 2 points\n"
         "Remove repeat vertex references: 0 removed\n"
         "Remove degenerate polygons: 0 removed\n"
         "Remove unused points: 2 removed\n"
         "Output Object contains 4 points and 2 faces\n";
}

// ---------------------------------------------------------------- outputs

struct output_case {
  const char* name;
  std::string output;          // as given on the command line, in the run's folder
  std::string message;         // the last line of the report
  long long file_limit;        // RLIMIT_FSIZE for the run, or -1
  bool refused_only_to_users;  // root writes anyway: skipped as root
};

// In the folder: in.plg (the tiles), old.plg (kOldBytes), ro.plg (kOldBytes,
// read-only), linked.plg and twin.plg (one file of kOldBytes with two names)
// and the folder sub holding one file. The runs start with the default
// disposition of SIGXFSZ, so a file size limit would kill a run that did not
// ignore it.
const output_case kOutputCases[] = {
    {"full device", "/dev/full", "Error 28 writing file /dev/full\n", -1, false},
    {"missing folder", "missing/out.plg", "Error 2 opening file missing/out.plg\n", -1, false},
    {"onto a folder", "sub", "Error 21 opening file sub\n", -1, false},
    {"read-only file", "ro.plg", "Error 13 opening file ro.plg\n", -1, true},
    {"failing write over a file", "old.plg", "Error 27 writing file old.plg\n", 64, false},
    {"failing write over the input", "in.plg", "Error 27 writing file in.plg\n", 64, false},
    {"failing write over a hard-linked file", "linked.plg", "Error 27 writing file linked.plg\n",
     64, false},
};

TEST(OutputFaults, NothingIsDestroyedOrHalfWritten) {
  for (const output_case& c : kOutputCases) {
    SCOPED_TRACE(c.name);
    if (c.refused_only_to_users && geteuid() == 0) {
      continue;  // root is never refused by permission bits
    }
    temp_dir work;
    write_file(work.file("in.plg"), kTiles);
    write_file(work.file("old.plg"), kOldBytes);
    write_file(work.file("ro.plg"), kOldBytes);
    fs::permissions(work.file("ro.plg"), fs::perms::owner_read | fs::perms::group_read);
    write_file(work.file("linked.plg"), kOldBytes);
    fs::create_hard_link(work.file("linked.plg"), work.file("twin.plg"));
    fs::create_directory(work.file("sub"));
    write_file(work.file("sub/keep"), kOldBytes);
    const std::set<std::string> before = entries(work.path());

    run_options options;
    options.cwd = work.path().string();
    options.file_size_limit = c.file_limit;
    const run_result r = run_binary({"meshmend", "-d", "0.5", "in.plg", c.output}, options);

    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, tiles_report("in.plg", c.output) + c.message);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(work.path()), before);  // no temporary, no partial file
    EXPECT_EQ(entries(work.path() / "sub"), std::set<std::string>{"keep"});
    EXPECT_EQ(read_file(work.file("in.plg")), kTiles);
    EXPECT_EQ(read_file(work.file("old.plg")), kOldBytes);
    EXPECT_EQ(read_file(work.file("ro.plg")), kOldBytes);
    EXPECT_EQ(read_file(work.file("linked.plg")), kOldBytes);
    EXPECT_EQ(read_file(work.file("twin.plg")), kOldBytes);
  }
}

// A large object: a grid of N x N points in unit steps, two triangles per cell.
void write_grid(const std::string& path, int n) {
  std::ofstream out(path, std::ios::binary);
  out << "grid " << n * n << ' ' << 2 * (n - 1) * (n - 1) << '\n';
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      out << x << ' ' << y << " 0\n";
    }
  }
  for (int y = 0; y + 1 < n; ++y) {
    for (int x = 0; x + 1 < n; ++x) {
      const int a = y * n + x;
      out << "0x11 3 " << a << ' ' << a + 1 << ' ' << a + n << '\n';
      out << "0x11 3 " << a + 1 << ' ' << a + n + 1 << ' ' << a + n << '\n';
    }
  }
}

// A hidden temporary for TARGET, as the writer names it: ".TARGET.XXXXXX".
bool is_temporary_of(const std::string& name, const std::string& target) {
  const std::string prefix = "." + target + ".";
  return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

// Size of the temporary being written for out.plg in FOLDER, or -1 while there is none.
long long temporary_size(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (is_temporary_of(entry.path().filename().string(), "out.plg")) {
      const auto size = fs::file_size(entry.path(), ec);
      return ec ? 0 : static_cast<long long>(size);
    }
  }
  return -1;
}

// SIGKILL at several moments of the write: as soon as the temporary appears,
// when it holds a quarter, half or all of the new bytes, and never. The
// target's name always holds the old bytes or all the new ones. A killed run
// cannot remove its temporary; it stays hidden beside the target and never
// takes the target's name.
TEST(OutputFaults, KilledWhileWritingLeavesOldOrNewFile) {
  temp_dir work;
  write_grid(work.file("in.plg"), 100);
  run_options clean_run;
  clean_run.cwd = work.path().string();
  ASSERT_EQ(run_binary({"meshmend", "in.plg", "new.plg"}, clean_run).status, 0);
  const std::string new_bytes = read_file(work.file("new.plg"));
  fs::remove(work.file("new.plg"));
  ASSERT_GT(new_bytes.size(), 300000U);  // many chunks of the writer

  const auto size = static_cast<long long>(new_bytes.size());
  for (const long long threshold : {0LL, size / 4, size / 2, size, -1LL}) {
    SCOPED_TRACE("killed at temporary size " + std::to_string(threshold));
    write_file(work.file("out.plg"), kOldBytes);
    run_options options;
    options.cwd = work.path().string();
    if (threshold >= 0) {
      options.kill_when = [&work, threshold] { return temporary_size(work.path()) >= threshold; };
    }
    const run_result r = run_binary({"meshmend", "in.plg", "out.plg"}, options);
    EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGKILL) << r.status;
    const std::string target = read_file(work.file("out.plg"));
    EXPECT_TRUE(target == kOldBytes || target == new_bytes) << target.size() << " bytes";
    if (r.status == 0) {
      EXPECT_EQ(target, new_bytes);
    }
    for (const std::string& name : entries(work.path())) {
      if (name != "in.plg" && name != "out.plg") {
        EXPECT_TRUE(r.status != 0 && is_temporary_of(name, "out.plg")) << name;
        fs::remove(work.path() / name);
      }
    }
  }
}

// A small file system of its own, mounted for the test (root only).
class small_file_system {
 public:
  small_file_system(const std::string& path, long long bytes) : path_(path) {
    fs::create_directory(path_);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = geteuid() == 0 && mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~small_file_system() {
    if (mounted_) {
      umount(path_.c_str());
    }
  }
  small_file_system(const small_file_system&) = delete;
  small_file_system& operator=(const small_file_system&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A hard-linked target on a small file system: with room for the new bytes
// once only, the temporary is written whole but the space for the copy cannot
// be reserved in the target; with room for half of them, the temporary cannot
// be written. Either way both names keep the old bytes and no temporary stays.
TEST(OutputFaults, HardLinkedTargetOnAFullFileSystem) {
  temp_dir work;
  write_grid(work.file("in.plg"), 100);
  run_options options;
  options.cwd = work.path().string();
  ASSERT_EQ(run_binary({"meshmend", "in.plg", "new.plg"}, options).status, 0);
  const auto size = static_cast<long long>(fs::file_size(work.file("new.plg")));
  small_file_system small(work.file("small"), (size + size / 2) / 4096 * 4096 + 4096);
  if (!small.mounted()) {
    GTEST_SKIP() << "mounting a small file system needs root";
  }
  for (const long long filler : {0LL, size}) {
    SCOPED_TRACE("filler of " + std::to_string(filler) + " bytes");
    write_file(work.file("small/filler"), std::string(static_cast<std::size_t>(filler), 'f'));
    write_file(work.file("small/out.plg"), kOldBytes);
    fs::create_hard_link(work.file("small/out.plg"), work.file("small/twin.plg"));
    const run_result r = run_binary({"meshmend", "in.plg", "small/out.plg"}, options);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(r.out.ends_with("Error 28 writing file small/out.plg\n")) << r.out;
    EXPECT_EQ(read_file(work.file("small/out.plg")), kOldBytes);
    EXPECT_EQ(read_file(work.file("small/twin.plg")), kOldBytes);
    EXPECT_EQ(entries(work.path() / "small"),
              (std::set<std::string>{"filler", "out.plg", "twin.plg"}));
    fs::remove(work.file("small/twin.plg"));
  }
  // With the twin gone and room enough, the target is replaced by renaming.
  fs::remove(work.file("small/filler"));
  EXPECT_EQ(run_binary({"meshmend", "in.plg", "small/out.plg"}, options).status, 0);
  EXPECT_EQ(read_file(work.file("small/out.plg")), read_file(work.file("new.plg")));
}

// SIGINT, SIGTERM and SIGHUP while the output is being written (sent as soon
// as the temporary appears, long before the large output is complete) remove
// the temporary and end the run by the same signal; the old file stays.
TEST(SignalFaults, InterruptedWriteRemovesItsTemporary) {
  temp_dir work;
  write_grid(work.file("in.plg"), 400);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    write_file(work.file("out.plg"), kOldBytes);
    run_options options;
    options.cwd = work.path().string();
    options.kill_signal = sig;
    options.kill_when = [&work] { return temporary_size(work.path()) >= 0; };
    const run_result r = run_binary({"meshmend", "in.plg", "out.plg"}, options);
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(work.file("out.plg")), kOldBytes);
    EXPECT_EQ(entries(work.path()), (std::set<std::string>{"in.plg", "out.plg"}));
  }
}

// A signal the run was started with ignored (SIGHUP under nohup) stays
// ignored while it writes: the run completes.
TEST(SignalFaults, IgnoredSignalStaysIgnored) {
  temp_dir work;
  write_grid(work.file("in.plg"), 400);
  write_file(work.file("out.plg"), kOldBytes);
  run_options options;
  options.cwd = work.path().string();
  options.ignored_signals = {SIGHUP};
  options.kill_signal = SIGHUP;
  options.kill_when = [&work] { return temporary_size(work.path()) >= 0; };
  const run_result r = run_binary({"meshmend", "in.plg", "out.plg"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(read_file(work.file("out.plg")), kOldBytes);
  EXPECT_EQ(entries(work.path()), (std::set<std::string>{"in.plg", "out.plg"}));
}

// The report going to a pipe that nobody reads does not end the run: the
// output is written and the status is that of a complete run.
TEST(SignalFaults, ClosedReportPipeKeepsTheRunGoing) {
  temp_dir work;
  write_file(work.file("in.plg"), kTiles);
  run_options options;
  options.cwd = work.path().string();
  options.closed_pipe_fd = STDOUT_FILENO;
  const run_result r = run_binary({"meshmend", "-d", "0.5", "in.plg", "out.plg"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(work.file("out.plg")),
            "# Ascii Morvex Object, PLG format \ntiles 4 2\n# Points\n0 0 0\n10 0 0\n0 10 0\n"
            "10 10 0\n# Polys\n0x1 3 0 1 2 \n0x1 3 1 3 2 \n\n");
}

// An output file that is a pipe whose reader goes away (after one byte of a
// large output) is a write error, not the end of the run.
TEST(SignalFaults, OutputPipeWithoutReaderIsAWriteError) {
  temp_dir work;
  write_grid(work.file("in.plg"), 100);
  const std::string fifo = work.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened without waiting, so the run's open of the pipe does not block.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::thread read_one([reader] {
    pollfd p{reader, POLLIN, 0};
    char byte = 0;
    if (poll(&p, 1, 60000) > 0) {
      [[maybe_unused]] const ssize_t n = read(reader, &byte, 1);
    }
    close(reader);
  });
  run_options options;
  options.cwd = work.path().string();
  const run_result r = run_binary({"meshmend", "in.plg", "fifo"}, options);
  read_one.join();
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(
      r.out.ends_with("Output Object contains 10000 points and 19602 faces\n"
                      "Error 32 writing file fifo\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------- memory

// Too little memory for the object ends the run as a fatal assertion, at
// whatever step it strikes; the old output file stays.
TEST(MemoryFaults, ExhaustedMemoryIsAFatalAssertion) {
  temp_dir work;
  write_grid(work.file("in.plg"), 120);
  run_options options;
  options.cwd = work.path().string();
  options.memory_limit = 64LL << 20;
  if (run_binary({"meshmend", "-H"}, options).status != 0) {
    // AddressSanitizer reserves far more address space than that.
    GTEST_SKIP() << "this build of the binary cannot start within 64 MB of address space";
  }
  std::string statuses;  // one digit per limit
  for (long long mb = 8; mb <= 24; mb += 2) {
    SCOPED_TRACE(std::to_string(mb) + " MB of address space");
    write_file(work.file("out.plg"), kOldBytes);
    options.memory_limit = mb << 20;
    const run_result r = run_binary({"meshmend", "in.plg", "out.plg"}, options);
    ASSERT_TRUE(r.status == 0 || r.status == 3) << r.status << "\n" << r.err;
    statuses += std::to_string(r.status);
    if (r.status == 3) {
      EXPECT_NE(r.err.find("Assertion failed: "), std::string::npos) << r.err;
      EXPECT_TRUE(r.err.ends_with("\nAbnormal program termination\n")) << r.err;
      EXPECT_EQ(read_file(work.file("out.plg")), kOldBytes);
    }
  }
  // The smallest limit is too small for the object, the largest is enough.
  EXPECT_EQ(statuses.front(), '3') << statuses;
  EXPECT_EQ(statuses.back(), '0') << statuses;
}

// A soup: the two triangles of every cell of a K x K grid, each with three
// points of its own, so the weld joins every point with the copies of its
// neighbours' corners.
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

// The step of the pipeline that a run had reached, by its report.
enum class step { reader, weld, removal, writer, done };

step reached(const run_result& r) {
  if (r.status == 0) {
    return step::done;
  }
  if (r.out.find("\nOutput Object contains ") != std::string::npos) {
    return step::writer;
  }
  if (r.out.find("\nWelded ") != std::string::npos) {
    return step::removal;
  }
  if (r.out.find("\nInput Object contains ") != std::string::npos) {
    return step::weld;
  }
  return step::reader;
}

const char* step_name(step s) {
  static const char* const kNames[] = {"reader", "weld", "removal", "writer", "done"};
  return kNames[static_cast<int>(s)];
}

// The report of exhausted memory: the failed check and the end, nothing more.
bool is_fatal_report(const std::string& err) {
  static const std::regex kReport(
      "Assertion failed: [^\n]+, file [a-z_]+, line [0-9]+\nAbnormal program termination\n");
  return std::regex_match(err, kReport);
}

// Runs meshmend from in.plg over out.plg (holding kOldBytes) in WORK with
// OPTIONS and checks the promises of a run that ends either way: complete with
// NEW_BYTES, or status 3 with the fatal report, the old file and no temporary.
// Returns the step reached.
step run_over_old_file(const temp_dir& work, const run_options& options,
                       const std::string& new_bytes) {
  write_file(work.file("out.plg"), kOldBytes);
  const run_result r = run_binary({"meshmend", "in.plg", "out.plg"}, options);
  EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status << "\n" << r.err;
  if (r.status == 3) {
    EXPECT_TRUE(is_fatal_report(r.err)) << r.err;
    EXPECT_EQ(read_file(work.file("out.plg")), kOldBytes);
  } else if (r.status == 0) {
    EXPECT_EQ(read_file(work.file("out.plg")), new_bytes);
  }
  EXPECT_EQ(entries(work.path()), (std::set<std::string>{"in.plg", "out.plg"}));
  return reached(r);
}

// A large soup under limits of address space from far too little to just
// enough, on one processor so that the need does not vary with the machine:
// every run either completes or ends with status 3, the fatal report, the old
// output and no temporary, wherever the memory ran out. The limits just below
// the smallest that suffices stop the run in the weld, which needs the most;
// lower ones stop it in the reader. (The writer needs less than either, so
// the allocation failures of the writer are made by the shim below.)
TEST(MemoryFaults, AddressSpaceLimitsEndEveryStepAlike) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizer's runtime reserves far more address space";
  }
  temp_dir work;
  write_soup(work.file("in.plg"), 224);  // 301056 points, 100352 triangles
  run_options options;
  options.cwd = work.path().string();
  options.cpus = 1;
  ASSERT_EQ(run_binary({"meshmend", "in.plg", "new.plg"}, options).status, 0);
  const std::string new_bytes = read_file(work.file("new.plg"));
  fs::remove(work.file("new.plg"));

  // The smallest limit (to 256 KiB) at which the run completes.
  constexpr long long kStep = 256LL << 10;
  long long fails = 8LL << 20;
  long long works = 4LL << 30;
  options.memory_limit = works;
  ASSERT_EQ(run_over_old_file(work, options, new_bytes), step::done);
  while (works - fails > kStep) {
    options.memory_limit = (fails + works) / 2 / kStep * kStep;
    (run_over_old_file(work, options, new_bytes) == step::done ? works : fails) =
        options.memory_limit;
  }
  std::set<step> seen;
  std::string steps;
  for (const long long below_mb : {1, 2, 3, 4, 6, 8, 16, 24, 32}) {
    options.memory_limit = works - (below_mb << 20);
    SCOPED_TRACE(std::to_string(options.memory_limit >> 10) + " KiB of address space");
    const step s = run_over_old_file(work, options, new_bytes);
    seen.insert(s);
    steps += std::string(" ") + step_name(s);
  }
  EXPECT_TRUE(seen.count(step::reader) > 0 && seen.count(step::weld) > 0)
      << "steps reached below " << (works >> 10) << " KiB:" << steps;
}

// The allocations of the writer, in the main thread or in the formatting
// threads, fail once its hidden temporary exists (the shim fails every
// allocation of 64 KiB or more from then on): the run ends with the fatal
// report, the temporary is gone and the old file keeps its bytes, whether it
// was to be replaced by renaming or, having a second name, by copying.
TEST(MemoryFaults, ExhaustedMemoryWhileWritingKeepsTheOldFile) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizer's runtime owns the allocator";
  }
  temp_dir work;
  write_grid(work.file("in.plg"), 300);
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "hard-linked target" : "plain target");
    write_file(work.file("out.plg"), kOldBytes);
    std::set<std::string> names{"in.plg", "out.plg"};
    if (linked) {
      fs::create_hard_link(work.file("out.plg"), work.file("twin.plg"));
      names.insert("twin.plg");
    }
    run_options options;
    options.cwd = work.path().string();
    options.environment = {"LD_PRELOAD=" FAILALLOC_SHIM, "FAILALLOC_AFTER_TEMP=1"};
    const run_result r = run_binary({"meshmend", "in.plg", "out.plg"}, options);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(reached(r), step::writer) << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Assertion failed: memory != NULL, file "
                                                   "newfree, line [0-9]+\n"
                                                   "Abnormal program termination\n")))
        << r.err;
    EXPECT_EQ(read_file(work.file("out.plg")), kOldBytes);
    EXPECT_EQ(entries(work.path()), names);
    if (linked) {
      EXPECT_EQ(read_file(work.file("twin.plg")), kOldBytes);
      fs::remove(work.file("twin.plg"));
    }
  }
}

// Exhausted memory in a thread other than the main one (the reader's, the
// weld's, the writer's: the shim fails their allocations of 64 KiB or more)
// takes the same fatal path as in the main thread.
TEST(MemoryFaults, ExhaustedMemoryInAThreadIsAFatalAssertion) {
  if (kSanitizedBuild) {
    GTEST_SKIP() << "the sanitizer's runtime owns the allocator";
  }
  temp_dir work;
  write_soup(work.file("in.plg"), 224);
  write_file(work.file("out.plg"), kOldBytes);
  run_options options;
  options.cwd = work.path().string();
  options.cpus = 4;
  options.environment = {"LD_PRELOAD=" FAILALLOC_SHIM, "FAILALLOC_IN_THREADS=1"};
  const run_result r = run_binary({"meshmend", "in.plg", "out.plg"}, options);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(is_fatal_report(r.err)) << r.err;
  EXPECT_EQ(read_file(work.file("out.plg")), kOldBytes);
  EXPECT_EQ(entries(work.path()), (std::set<std::string>{"in.plg", "out.plg"}));
}

// ---------------------------------------------------------------- inputs

const std::string kNoData =
    "Error: premature EOF in plg file\n"
    "before found first line!\n";

struct input_case {
  const char* name;
  std::string messages;  // the reader's messages
};

// Inputs that cannot be read, made in the run's folder as "in" by make_input.
const input_case kInputCases[] = {
    {"a folder", kNoData},
    {"an empty file", kNoData},
    {"NUL bytes", kNoData},
    {"a header claiming 2000000000 points",
     "Error: premature EOF in plg file\nreading point 3 of 2000000000\n"},
    {"a header claiming 2000000000 polygons",
     "Error: premature EOF in plg file\nreading poly 1 of 2000000000\n"},
    {"a polygon claiming 2000000000 corners",
     "Error: reading poly vertex\nreading vtx 4 of 2000000000 ((null))\n"
     "reading poly 1 of 1\n"},
};

// Makes the input of case NAME at PATH; returns its size in bytes.
std::size_t make_input(const std::string& name, const std::string& path) {
  if (name == "a folder") {
    fs::create_directory(path);
    return 0;
  }
  std::ofstream out(path, std::ios::binary);
  if (name == "NUL bytes") {
    // A line of a million NUL bytes, then lines of them.
    const std::string nuls(1 << 20, '\0');
    out << nuls << '\n' << nuls.substr(0, 100) << '\n' << nuls.substr(0, 3);
  } else if (name == "a 50 MB single line") {
    const std::string block(1 << 20, 'n');
    for (int i = 0; i < 50; ++i) {
      out << block;
    }
  } else if (name == "a header claiming 2000000000 points") {
    out << "big 2000000000 1\n0 0 0\n1 1 1\n";
  } else if (name == "a header claiming 2000000000 polygons") {
    out << "big 0 2000000000\n";
  } else if (name == "a polygon claiming 2000000000 corners") {
    out << "big 3 1\n0 0 0\n1 1 1\n2 2 2\n0x1 2000000000 0 1 2\n";
  }
  out.close();
  return fs::file_size(path);
}

// Runs each case of CASES in a fresh folder and checks status, report and memory.
void check_unreadable(const std::vector<input_case>& cases) {
  temp_dir work;
  run_options options;
  options.cwd = work.path().string();
  // The memory of a run that reads nothing, as a baseline for this build.
  const run_result none = run_binary({"meshmend", "missing", "out.plg"}, options);
  ASSERT_EQ(none.status, 2);
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t size = make_input(c.name, work.file("in"));
    const run_result r = run_binary({"meshmend", "in", "out.plg"}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Reading from in\nOutput to out.plg\n" + c.messages +
                         "Error Reading input file in\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(work.file("out.plg")));
    // Memory grows with what was read (a line is held whole), never with a claim.
    const long bound_kb = none.max_rss_kb + 3 * static_cast<long>(size / 1024) + 8 * 1024;
    EXPECT_LE(r.max_rss_kb, bound_kb) << "baseline " << none.max_rss_kb << " KiB";
    fs::remove_all(work.file("in"));
  }
}

TEST(InputFaults, ClearMessageStatusTwoAndBoundedMemory) {
  check_unreadable(std::vector<input_case>(std::begin(kInputCases), std::end(kInputCases)));
}

// On its own, as it takes the longest: the line is held whole, so memory grows
// with it, but only by a small factor.
TEST(InputFaults, FiftyMegabyteLine) {
  check_unreadable({{"a 50 MB single line", "Error parsing first line of file\n"}});
}

}  // namespace
