/*
 * Turns a shared step count into dots: tick(), called by the ticker thread or from outside, works
 * out how many are due and prints the shortfall under mutex_. begin_stage() resets the count, so
 * it must come before the stage's steps are added. finish() joins the ticker first, then brings
 * the total to dots_.
 */
#include "cleanup/weld/progress.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "meshmend/msg.h"
#include "threads/quiet_threads.h"

scan_progress::scan_progress(std::size_t points, bool live)
    : dots_(points > 0 ? (points - 1) / 100 : 0) {
  if (!live || dots_ == 0) {
    return;
  }
  const quiet_new_threads quiet;
  try {
    ticker_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) {
        // tick() locks mutex_ itself, and a std::mutex must not be locked twice by one thread.
        lock.unlock();
        tick();
        lock.lock();
      }
    });
  } catch (const std::system_error&) {
    // Without a thread of its own, every dot comes at finish().
  }
}

scan_progress::~scan_progress() { stop(); }

void scan_progress::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // After finish() the destructor comes here again and finds nothing to join.
  if (ticker_.joinable()) {
    ticker_.join();
  }
}

void scan_progress::begin_stage(std::size_t total) {
  const std::lock_guard<std::mutex> lock(mutex_);
  steps_.store(0, std::memory_order_relaxed);
  stage_first_ = printed_;
  stage_total_ = total;
}

void scan_progress::tick() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stage_total_ == 0) {
    return;
  }
  const std::size_t done = std::min(steps_.load(std::memory_order_relaxed), stage_total_);
  // Below 2^25 dots times below 2^32 steps: no overflow in 64 bits.
  static_assert(sizeof(std::size_t) >= 8);
  // With dots_ 10, 4 printed before the stage and 50 of 200 steps done, 4 + 6 * 50 / 200 = 5 are
  // due.
  const std::size_t due = stage_first_ + (dots_ - stage_first_) * done / stage_total_;
  if (due > printed_) {
    print(due - printed_);
  }
}

void scan_progress::finish() {
  stop();
  const std::lock_guard<std::mutex> lock(mutex_);
  print(dots_ - printed_);
}

// The caller must hold mutex_, since printed_ changes here.
void scan_progress::print(std::size_t dots) {
  // Few enough messages (each flushed) per tick, and no huge text at once.
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  printed_ += dots;
  while (dots > 0) {
    const std::size_t now = std::min(dots, kChunk);
    msg_print("%s", std::string(now, '.').c_str());
    dots -= now;
  }
}
