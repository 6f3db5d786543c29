#include "meshmend/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <thread>


namespace {

TEST(UsableCpus, QuotaTexts) {
  struct row {
    const char* text;
    std::size_t cpus;
  };
  const row rows[] = {
      {"max 100000", 0},      {"200000 100000", 2}, {"150000 100000", 2}, {"50000 100000", 1},
      {"100000 100000\n", 1}, {"-1 100000", 0},     {"0 100000", 0},      {"", 0},
      {"100000", 0},          {"1e5 100000", 0},    {"300000 0", 0},      {"1 1000000", 1},
      {"1600000 100000", 16},
  };
  for (const row& r : rows) {
    EXPECT_EQ(cpus_of_cpu_max(r.text), r.cpus) << r.text;
  }
  EXPECT_EQ(cpus_of_quota("-1", "100000"), 0U);  // cgroup v1 without a quota
  EXPECT_EQ(cpus_of_quota("250000", "100000"), 3U);
}

// A thread whose CPU set holds two CPUs counts two (unless a quota allows
// fewer), and the work is shared out in no more parts than that.
TEST(UsableCpus, FollowTheCpuSet) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 3) {
    GTEST_SKIP() << "needs three CPUs to tell two from all";
  }
  const std::size_t unrestricted = usable_cpus();
  std::size_t two = 0;
  std::size_t parts = 0;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    if (sched_setaffinity(0, sizeof set, &set) == 0) {
      two = usable_cpus();
      parts = parts_for(std::size_t{1} << 24);
    }
  }).join();
  EXPECT_EQ(two, std::min<std::size_t>(2, unrestricted));
  EXPECT_EQ(parts, two);
  EXPECT_LE(unrestricted, static_cast<std::size_t>(CPU_COUNT(&all)));
}

}  // namespace
