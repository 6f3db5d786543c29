#include "threads/team.h"

#include <system_error>

worker_team::worker_team(std::size_t workers) {
  try {
    for (std::size_t k = 0; k < workers; ++k) {
      threads_.emplace_back([this] { work(); });
    }
  } catch (const std::system_error&) {
    // Fewer threads only means fewer hands: the caller takes the rest.
  }
}

worker_team::~worker_team() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void worker_team::run(std::size_t parts, const std::function<void(std::size_t)>& part) {
  std::unique_lock lock(mutex_);
  part_ = &part;
  parts_ = parts;
  next_ = 0;
  changed_.notify_all();
  take_parts(lock);
  changed_.wait(lock, [this] { return running_ == 0; });
  part_ = nullptr;
}

void worker_team::take_parts(std::unique_lock<std::mutex>& lock) {
  while (part_ != nullptr && next_ < parts_) {
    const std::size_t k = next_++;
    ++running_;
    const std::function<void(std::size_t)>& part = *part_;
    lock.unlock();
    part(k);
    lock.lock();
    if (--running_ == 0 && next_ == parts_) {
      changed_.notify_all();
    }
  }
}

void worker_team::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (part_ != nullptr && next_ < parts_); });
    if (stopping_) {
      return;
    }
    take_parts(lock);
  }
}
