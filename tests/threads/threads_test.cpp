#include "meshmend/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/cpu_set.h"
#include "threads/handoff.h"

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

// The sizing rule: small inputs in one part, large ones in one part per
// usable thread, never more than kMaxThreads nor parts under LEAST_PART items.
TEST(PartsFor, FollowTheRule) {
  const std::size_t threads = usable_threads();
  EXPECT_EQ(threads, std::min(usable_cpus(), kMaxThreads));
  struct row {
    std::size_t items, least_part, parts;
  };
  const row rows[] = {
      {0, kLeastPart, 1},
      {kLargeInput - 1, kLeastPart, 1},
      {kLargeInput - 1, 1, 1},
      {kLargeInput, kLeastPart, std::min<std::size_t>(2, threads)},
      {kLargeInput, 1, threads},
      {kLargeInput * 3 / 2 + 1, kLeastPart, std::min<std::size_t>(3, threads)},
      {kLargeInput, kLargeInput / kMaxThreads, threads},
      {std::size_t{1} << 40, kLeastPart, threads},
      {std::size_t{1} << 40, 0, threads},
  };
  for (const row& r : rows) {
    EXPECT_EQ(parts_for(r.items, r.least_part), r.parts) << r.items << " / " << r.least_part;
  }
  EXPECT_LE(threads, kMaxThreads);
}

// The split of a range against its plain form, N * P / PARTS, and its
// promises: the parts cover the range in order and differ by one item at most.
TEST(PartBegin, SplitsEvenlyInOrder) {
  for (std::size_t n = 0; n < 300; ++n) {
    for (std::size_t parts = 1; parts <= 2 * kMaxThreads + 1; ++parts) {
      std::size_t least = n;
      std::size_t most = 0;
      ASSERT_EQ(part_begin(n, 0, parts), 0U);
      ASSERT_EQ(part_begin(n, parts, parts), n);
      for (std::size_t p = 0; p < parts; ++p) {
        ASSERT_EQ(part_begin(n, p, parts), n * p / parts) << n << " " << p << "/" << parts;
        const std::size_t size = part_begin(n, p + 1, parts) - part_begin(n, p, parts);
        least = std::min(least, size);
        most = std::max(most, size);
      }
      ASSERT_LE(most - least, 1U) << n << " in " << parts;
    }
  }
  // No overflow where N * P would wrap.
  const std::size_t huge = ~std::size_t{0} - 3;
  EXPECT_EQ(part_begin(huge, 1, 2), huge / 2);
  EXPECT_EQ(part_begin(huge, 7, 7), huge);
}

// Counts the runs of each part of a job, and the threads they ran on.
class part_log {
 public:
  explicit part_log(std::size_t parts) : runs_(parts) {}
  void ran(std::size_t k) {
    runs_[k].fetch_add(1);
    const std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  bool each_once() const {
    return std::all_of(runs_.begin(), runs_.end(), [](const auto& n) { return n.load() == 1; });
  }
  std::size_t runs() const {
    std::size_t total = 0;
    for (const auto& n : runs_) {
      total += static_cast<std::size_t>(n.load());
    }
    return total;
  }
  std::set<std::thread::id> threads() const {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::vector<std::atomic<int>> runs_;
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

TEST(RunInParts, EveryPartRunsOnceOnNoMoreThreadsThanAllowed) {
  for (const std::size_t parts : {0U, 1U, 2U, 3U, 7U, 16U, 100U}) {
    for (const std::size_t threads : {1U, 2U, 3U, 8U}) {
      part_log log(parts);
      run_in_parts(
          parts, [&](std::size_t k) { log.ran(k); }, threads);
      EXPECT_TRUE(log.each_once()) << parts << " parts on " << threads;
      EXPECT_LE(log.threads().size(), std::max<std::size_t>(threads, 1));
    }
    part_log log(parts);
    run_in_parts(parts, [&](std::size_t k) { log.ran(k); });
    EXPECT_TRUE(log.each_once()) << parts << " parts";
    EXPECT_LE(log.threads().size(), std::max<std::size_t>(parts, 1));
  }
}

// Parts that wait for one another until COUNT of them run at once (or a long
// while has passed, so that a fault fails the test instead of hanging it).
class meeting {
 public:
  explicit meeting(std::size_t count) : count_(count) {}
  // True when COUNT parts were here at once.
  bool meet() {
    std::unique_lock lock(mutex_);
    ++here_;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return here_ >= count_; });
  }

 private:
  std::size_t count_;
  std::size_t here_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Two parts that can only end together run on two threads at once, so the
// caller takes a part beside the one thread started for the job.
TEST(RunInParts, TheCallerTakesPartsToo) {
  meeting both(2);
  std::atomic<int> met{0};
  part_log log(2);
  run_in_parts(2, [&](std::size_t k) {
    log.ran(k);
    met += both.meet() ? 1 : 0;
  });
  EXPECT_EQ(met.load(), 2);
  EXPECT_TRUE(log.threads().count(std::this_thread::get_id()) == 1);
  // A team without workers: every part on the caller.
  worker_team alone(0);
  part_log all(5);
  alone.run(5, [&](std::size_t k) { all.ran(k); });
  EXPECT_TRUE(all.each_once());
  EXPECT_EQ(all.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
}

struct part_failed : std::runtime_error {
  explicit part_failed(std::size_t k) : std::runtime_error("part failed"), part(k) {}
  std::size_t part;
};

// A part that throws, on the caller or on another thread: the job still ends,
// with every part that began finished, and the exception comes back to the
// caller, its type kept.
TEST(RunInParts, ExceptionsComeBackToTheCaller) {
  for (const std::size_t threads : {1U, 2U, 4U}) {
    for (const std::size_t failing : {0U, 1U, 5U}) {
      SCOPED_TRACE(testing::Message() << "part " << failing << " of 6 on " << threads);
      std::atomic<int> running{0};
      std::atomic<int> most{0};
      try {
        run_in_parts(
            6,
            [&](std::size_t k) {
              ++running;
              if (k == failing) {
                --running;
                throw part_failed(k);
              }
              std::this_thread::yield();
              --running;
            },
            threads);
        ADD_FAILURE() << "no exception";
      } catch (const part_failed& e) {
        EXPECT_EQ(e.part, failing);
        most = running.load();
      }
      EXPECT_EQ(most.load(), 0) << "a part still ran when the exception came back";
    }
  }
  // On the caller alone, the parts after the one that threw do not begin.
  part_log log(4);
  EXPECT_THROW(run_in_parts(
                   4,
                   [&](std::size_t k) {
                     log.ran(k);
                     if (k == 1) {
                       throw std::bad_alloc();
                     }
                   },
                   1),
               std::bad_alloc);
  EXPECT_EQ(log.runs(), 2U);
}

TEST(RunBoth, RunsBothAtOnce) {
  meeting both(2);
  bool a = false;
  bool b = false;
  run_both([&] { a = both.meet(); }, [&] { b = both.meet(); });
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  bool other = false;
  EXPECT_THROW(run_both([&] { other = true; }, [] { throw part_failed(1); }), part_failed);
  EXPECT_TRUE(other);
}

// The first runs on the caller, the second on a thread of its own at the same
// time; what either throws comes back once both are done, the caller's first.
TEST(RunBeside, RunsTheSecondOnAThreadOfItsOwn) {
  meeting both(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id here;
  std::thread::id beside;
  bool a = false;
  bool b = false;
  run_beside(
      [&] {
        here = std::this_thread::get_id();
        a = both.meet();
      },
      [&] {
        beside = std::this_thread::get_id();
        b = both.meet();
      });
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(here, caller);
  EXPECT_NE(beside, caller);

  struct row {
    bool here_throws;
    bool beside_throws;
    std::size_t expected;  // the part whose exception comes back
  };
  for (const row& r : {row{true, false, 0}, row{false, true, 1}, row{true, true, 0}}) {
    std::atomic<int> ran{0};
    try {
      run_beside(
          [&] {
            ++ran;
            if (r.here_throws) {
              throw part_failed(0);
            }
          },
          [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // ends after the caller
            ++ran;
            if (r.beside_throws) {
              throw part_failed(1);
            }
          });
      ADD_FAILURE() << "no exception";
    } catch (const part_failed& e) {
      EXPECT_EQ(e.part, r.expected);
    }
    EXPECT_EQ(ran.load(), 2) << "both run to their end";
  }
}

// One team, many jobs of every size, some failing: each job runs its parts
// once and leaves the team ready for the next.
TEST(WorkerTeam, ServesManyJobs) {
  worker_team team(3);
  std::set<std::thread::id> seen;
  for (std::size_t job = 0; job < 300; ++job) {
    const std::size_t parts = job % 23;
    part_log log(parts);
    if (job % 10 == 9 && parts > 0) {
      EXPECT_THROW(team.run(parts,
                            [&](std::size_t k) {
                              if (k == parts - 1) {
                                throw part_failed(k);
                              }
                            }),
                   part_failed);
      continue;
    }
    team.run(parts, [&](std::size_t k) { log.ran(k); });
    ASSERT_TRUE(log.each_once()) << "job " << job;
    const std::set<std::thread::id> threads = log.threads();
    seen.insert(threads.begin(), threads.end());
  }
  EXPECT_LE(seen.size(), 4U);
  // The team's threads and the caller all take parts.
  meeting four(4);
  std::atomic<int> met{0};
  team.run(4, [&](std::size_t) { met += four.meet() ? 1 : 0; });
  EXPECT_EQ(met.load(), 4);
}

// A job through run_in_parts on a team kept for a run, or without one: every
// part once, on the team's threads and the caller's or on threads of its own;
// a job of one part runs on the caller.
TEST(WorkerTeam, RunsTheJobsOfARun) {
  worker_team team(2);
  for (worker_team* hands : {&team, static_cast<worker_team*>(nullptr)}) {
    for (const std::size_t parts : {0U, 1U, 2U, 3U, 9U}) {
      part_log log(parts);
      run_in_parts(hands, parts, [&](std::size_t k) { log.ran(k); });
      EXPECT_TRUE(log.each_once()) << parts << " parts";
      if (parts == 1) {
        EXPECT_EQ(log.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
      }
      if (hands != nullptr) {
        EXPECT_LE(log.threads().size(), 3U);
      }
    }
  }
}

// The threads the library starts never take the signals that end the run:
// those reach the caller, which may hold them back while it arms the
// output's removal (a worker taking one then would leave the temporary
// behind). The caller's own mask is left as it was.
TEST(WorkerThreads, TakeNoSignalsThatEndTheRun) {
  const auto blocks_them = [] {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1 &&
           sigismember(&now, SIGHUP) == 1 && sigismember(&now, SIGQUIT) == 1;
  };
  ASSERT_FALSE(blocks_them());
  std::mutex mutex;
  std::size_t workers = 0;
  std::size_t unblocked = 0;
  const std::thread::id caller = std::this_thread::get_id();
  const auto on_workers = [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // so that workers take parts
    if (std::this_thread::get_id() == caller) {
      return;
    }
    const bool quiet = blocks_them();
    std::lock_guard lock(mutex);
    ++workers;
    unblocked += quiet ? 0 : 1;
  };
  worker_team team(3);
  team.run(16, on_workers);
  run_in_parts(16, on_workers, 4);
  EXPECT_GT(workers, 0U);
  EXPECT_EQ(unblocked, 0U);
  EXPECT_FALSE(blocks_them());

  pipeline<int> line(1);
  std::atomic<bool> producer_quiet{false};
  ASSERT_TRUE(line.start([&](pipeline<int>& out) {
    producer_quiet = blocks_them();
    out.give(1);
  }));
  while (line.take()) {
  }
  line.finish();
  EXPECT_TRUE(producer_quiet);
  EXPECT_FALSE(blocks_them());

  bool beside_quiet = false;
  run_beside([] {}, [&] { beside_quiet = blocks_them(); });
  EXPECT_TRUE(beside_quiet);
  EXPECT_FALSE(blocks_them());
}

// Results of the parts, as the library's passes use them: each part writes
// its own items, so that the sums never depend on the thread counts.
TEST(RunInParts, ResultsDoNotDependOnTheThreads) {
  const std::size_t n = 100003;
  std::vector<uint64_t> want(n);
  for (std::size_t i = 0; i < n; ++i) {
    want[i] = i * i % 1009;
  }
  for (const std::size_t parts : {1U, 2U, 3U, 7U, 16U}) {
    for (const std::size_t threads : {1U, 2U, 5U}) {
      std::vector<uint64_t> got(n, 0);
      run_in_parts(
          parts,
          [&](std::size_t p) {
            for (std::size_t i = part_begin(n, p, parts); i < part_begin(n, p + 1, parts); ++i) {
              got[i] += i * i % 1009;
            }
          },
          threads);
      ASSERT_EQ(got, want) << parts << " parts on " << threads;
    }
  }
}

// The parser's pipeline: the items come in order, an exception of the producer comes back on
// finish(), and a caller that stops early stops the producer.
TEST(Pipeline, HandsItemsInOrder) {
  pipeline<std::vector<int>> line(2);
  ASSERT_TRUE(line.start([&](pipeline<std::vector<int>>& out) {
    for (int k = 0; k < 1000; ++k) {
      std::vector<int> item = out.reused();
      item.assign(3, k);
      if (!out.give(std::move(item))) {
        return;
      }
    }
  }));
  int expected = 0;
  while (std::optional<std::vector<int>> item = line.take()) {
    ASSERT_EQ(*item, std::vector<int>(3, expected));
    ++expected;
    line.give_back(std::move(*item));
  }
  line.finish();
  EXPECT_EQ(expected, 1000);
}

TEST(Pipeline, StopsAndReportsFailures) {
  {
    pipeline<int> line(1);
    ASSERT_TRUE(line.start([](pipeline<int>& out) {
      ASSERT_TRUE(out.give(1));
      throw part_failed(0);
    }));
    EXPECT_EQ(line.take(), std::optional<int>(1));
    EXPECT_EQ(line.take(), std::nullopt);
    EXPECT_THROW(line.finish(), part_failed);
  }
  // A producer that would never end stops once the caller is done.
  pipeline<int> line(1);
  ASSERT_TRUE(line.start([](pipeline<int>& out) {
    for (int k = 0;; ++k) {
      if (!out.give(k)) {
        return;
      }
    }
  }));
  EXPECT_EQ(line.take(), std::optional<int>(0));
  line.finish();
}

}  // namespace
