/*
 * Passes page ranges through a locked queue to one worker thread, started by the first request,
 * which has the kernel populate them in the order asked.
 */
#include "model/prefault.h"

#include <sys/mman.h>

#include <system_error>

page_prefaulter::~page_prefaulter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void page_prefaulter::ask(void* begin, std::size_t size) {
  if (failed_) {
    return;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      failed_ = true;
      return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    ranges_.push_back({begin, size});
  }
  asked_.notify_one();
}

void page_prefaulter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return stopping_ || !ranges_.empty(); });
    // Stopping ends the loop only once the queue is empty, so ranges already asked for are still
    // handled.
    if (ranges_.empty()) {
      return;
    }
    const range r = ranges_.front();
    ranges_.pop_front();
    // Unlocked so that ask() need not wait out the kernel's work.
    lock.unlock();
    // A kernel without it refuses, and the pages fault in when they are used.
    madvise(r.begin, r.size, MADV_POPULATE_WRITE);
    lock.lock();
  }
}
