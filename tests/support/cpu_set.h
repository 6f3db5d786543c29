#pragma once
// Running a piece of a test with fewer CPUs: the thread counts of the library
// follow the calling thread's CPU set.
#include <sched.h>

#include <cstddef>
#include <thread>

// The CPUs of the calling thread's CPU set.
inline std::size_t cpus_in_set() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set))
                                                     : 0;
}

// Runs BODY on a thread of its own whose CPU set holds the first CPUS CPUs of
// the caller's; false, without running it, when the set cannot be made.
template <class Body>
bool run_on_cpus(std::size_t cpus, const Body& body) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) {
    return false;
  }
  bool ran = false;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t taken = 0;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    if (taken == cpus && sched_setaffinity(0, sizeof set, &set) == 0) {
      body();
      ran = true;
    }
  }).join();
  return ran;
}
