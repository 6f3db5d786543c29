#pragma once
// Work shared out between threads, on one contract: a job of PARTS parts calls
// part(k) once for each k < PARTS, on the threads at hand and the caller's,
// and returns when every part is done. A thread that cannot start leaves its
// parts to the others (to the caller at the least). An exception thrown by a
// part comes back on the caller once no part runs; parts not yet begun are
// then skipped. A part must only write what belongs to it, so that the result
// never depends on which thread runs it.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// No job is shared between more threads than this.
inline constexpr std::size_t kMaxThreads = 16;
// An input of fewer items is never split: the threads would cost more than they save.
inline constexpr std::size_t kLargeInput = 65536;
// The least items a part of a light pass (a sweep over a table) is worth.
inline constexpr std::size_t kLeastPart = kLargeInput / 2;
// The threads, the caller's among them, of the team for the passes over an
// object's records after the read (the weld, the removals, the write): they
// walk lists of records spread over memory, which go no faster beyond about
// this many threads, while each thread more costs CPU time. Their jobs keep
// their parts (one per usable thread), which these threads share out.
inline constexpr std::size_t kRecordPassThreads = 8;

// The CPUs of the process's CPU set (sched_getaffinity), no more than its
// cgroup's CPU quota allows (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over
// cpu.cfs_period_us, rounded up), at any level up to the root; at least 1.
// Read afresh on every call.
std::size_t usable_cpus();
// The CPUs a quota of QUOTA microseconds per PERIOD allows, rounded up; 0 when
// there is no limit ("max", a quota of 0 or less, or text that is no pair of
// numbers).
std::size_t cpus_of_quota(const std::string& quota, const std::string& period);
// The same for the text of a cgroup v2 cpu.max file ("QUOTA PERIOD" or "max PERIOD").
std::size_t cpus_of_cpu_max(const std::string& text);

// The threads one job may use: one per usable CPU, at most kMaxThreads.
std::size_t usable_threads();

// The parts a pass over ITEMS items is split into: 1 below kLargeInput items
// (the CPUs are then not counted), else one per usable thread, but none of
// fewer than LEAST_PART items.
std::size_t parts_for(std::size_t items, std::size_t least_part = kLeastPart);

// The first item of part P of PARTS over N items, N * P / PARTS rounded down
// (part PARTS begins at N); the parts differ in size by one item at most.
inline std::size_t part_begin(std::size_t n, std::size_t p, std::size_t parts) {
  return n / parts * p + n % parts * p / parts;
}

template <class Part>
void run_in_parts(std::size_t parts, const Part& part, std::size_t threads);

// Threads started once and kept for many jobs, one job at a time; run() hands
// out the job's parts to them and to the caller, waking no more of them than
// the job has parts besides the caller's. A part must not run a job on its own
// team.
class worker_team {
 public:
  // WORKERS threads besides the caller's, or fewer when they cannot start.
  explicit worker_team(std::size_t workers);
  ~worker_team();
  worker_team(const worker_team&) = delete;
  worker_team& operator=(const worker_team&) = delete;

  // Calls PART(k) for each k < PARTS on the team and the caller; rethrows the
  // exception of a part that threw. A job of one part runs on the caller.
  template <class Part>
  void run(std::size_t parts, const Part& part) {
    if (parts == 1) {
      part(0);
      return;
    }
    run_job(parts, ref(part));
  }

 private:
  template <class Part>
  friend void run_in_parts(std::size_t parts, const Part& part, std::size_t threads);
  struct part_ref {
    const void* body;
    void (*call)(const void* body, std::size_t k);
  };
  template <class Part>
  static part_ref ref(const Part& part) {
    return {&part, [](const void* body, std::size_t k) { (*static_cast<const Part*>(body))(k); }};
  }
  // The job of PARTS parts on WORKERS threads started for it and the caller.
  static void run_once(std::size_t workers, std::size_t parts, part_ref part);
  void start(std::size_t workers);
  void run_job(std::size_t parts, part_ref part);
  // Takes parts of the posted job with the caller, waits for the rest to end
  // and rethrows what a part threw; the lock is held.
  void finish_job(std::unique_lock<std::mutex>& lock);
  void work();
  // Takes and runs parts of the current job until none is left; the lock is held.
  void take_parts(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable posted_;    // a job was posted, or the team stops
  std::condition_variable finished_;  // the last part of the job ended
  part_ref part_{nullptr, nullptr};   // the current job's, null between jobs
  std::size_t parts_ = 0;
  std::size_t next_ = 0;        // the next part to hand out
  std::size_t running_ = 0;     // parts handed out and not finished
  std::exception_ptr failure_;  // the first exception a part of the job threw
  bool stopping_ = false;
  bool once_ = false;  // the threads end with the job they were started for
  std::vector<std::thread> threads_;
};

// Calls PART(k) for each k < PARTS, on up to THREADS threads (the caller's
// among them) started for this job; rethrows the exception of a part that threw.
template <class Part>
void run_in_parts(std::size_t parts, const Part& part, std::size_t threads) {
  threads = std::min(threads, parts);
  if (threads <= 1) {
    for (std::size_t k = 0; k < parts; ++k) {
      part(k);
    }
    return;
  }
  worker_team::run_once(threads - 1, parts, worker_team::ref(part));
}

// The same with a thread for every part.
template <class Part>
void run_in_parts(std::size_t parts, const Part& part) {
  run_in_parts(parts, part, parts);
}

// The job on TEAM when one is given (a team kept for a whole run), else on
// threads started for it, one per part.
template <class Part>
void run_in_parts(worker_team* team, std::size_t parts, const Part& part) {
  if (team != nullptr) {
    team->run(parts, part);
  } else {
    run_in_parts(parts, part, parts);
  }
}

// Runs A and B, at the same time when a thread can start, and returns when
// both are done; rethrows the exception of one that threw.
template <class A, class B>
void run_both(const A& a, const B& b) {
  run_in_parts(2, [&](std::size_t k) {
    if (k == 0) {
      a();
    } else {
      b();
    }
  });
}

// Runs HERE on the caller while BESIDE runs on a thread of its own, and
// returns when both are done; BESIDE after HERE when no thread can start.
// Rethrows what HERE threw, else what BESIDE threw. For work that must stay on
// the caller's thread (the output's rename holds the caller's signals back).
void run_beside(const std::function<void()>& here, const std::function<void()>& beside);
