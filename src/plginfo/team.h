#pragma once
// A small team of threads for independent pieces of the analysis.
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Runs JOB(k) for k = 0..N-1, each on a thread of its own, and returns when
// all are done. The caller's thread runs job 0 and any job whose thread cannot
// be started. Each job must only write what belongs to it.
template <class Job>
void run_each(std::size_t n, const Job& job) {
  std::vector<std::thread> threads;
  std::size_t started = 1;
  try {
    threads.reserve(n);
    for (; started < n; ++started) {
      threads.emplace_back([&job, started] { job(started); });
    }
  } catch (const std::system_error&) {
    for (std::size_t k = started; k < n; ++k) {
      job(k);
    }
  }
  if (n > 0) {
    job(0);
  }
  for (std::thread& t : threads) {
    t.join();
  }
}
