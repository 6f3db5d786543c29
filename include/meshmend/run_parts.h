#pragma once
// Work split over threads: the parts of a range and one thread per part.
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// The first item of part P of PARTS over N items (part PARTS begins at N).
inline std::size_t part_begin(std::size_t n, std::size_t p, std::size_t parts) {
  return n / parts * p + std::min(p, n % parts);
}

// Runs BODY(p) for p = 0..PARTS-1, each on a thread of its own, and returns
// when all are done. The caller's thread runs part 0, and any part whose
// thread cannot be started. Each part must only write what belongs to it.
template <class Body>
void run_in_parts(std::size_t parts, const Body& body) {
  std::vector<std::thread> threads;
  std::size_t started = 1;
  try {
    threads.reserve(parts);
    for (; started < parts; ++started) {
      threads.emplace_back([&body, started] { body(started); });
    }
  } catch (const std::system_error&) {
    for (std::size_t p = started; p < parts; ++p) {
      body(p);
    }
  }
  if (parts > 0) {
    body(0);
  }
  for (std::thread& t : threads) {
    t.join();
  }
}
