#include <thread>
#include <utility>

#include "meshmend/threads.h"
#include "threads/quiet_threads.h"

worker_team::worker_team(std::size_t workers) { start(workers); }

worker_team::~worker_team() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void worker_team::start(std::size_t workers) {
  const quiet_new_threads quiet;
  try {
    threads_.reserve(workers);
    for (std::size_t k = 0; k < workers; ++k) {
      threads_.emplace_back([this] { work(); });
    }
  } catch (...) {
    // A thread that cannot start (no resources, no memory for it) only means
    // fewer hands: the caller takes the rest.
  }
}

void worker_team::run_once(std::size_t workers, std::size_t parts, part_ref part) {
  // The job is posted before the threads start, so that each takes parts as
  // soon as it runs, and ends when none is left.
  worker_team team(0);
  team.once_ = true;
  team.part_ = part;
  team.parts_ = parts;
  team.start(workers);
  std::unique_lock lock(team.mutex_);
  team.finish_job(lock);
}

void worker_team::run_job(std::size_t parts, part_ref part) {
  std::unique_lock lock(mutex_);
  part_ = part;
  parts_ = parts;
  next_ = 0;
  // One worker woken per part beyond the caller's first, at most all of them.
  const std::size_t wake = parts > 0 ? parts - 1 : 0;
  if (wake >= threads_.size()) {
    posted_.notify_all();
  } else {
    for (std::size_t k = 0; k < wake; ++k) {
      posted_.notify_one();
    }
  }
  finish_job(lock);
}

void worker_team::finish_job(std::unique_lock<std::mutex>& lock) {
  take_parts(lock);
  finished_.wait(lock, [this] { return running_ == 0; });
  part_ = {nullptr, nullptr};
  const std::exception_ptr failure = std::exchange(failure_, nullptr);
  lock.unlock();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void worker_team::take_parts(std::unique_lock<std::mutex>& lock) {
  while (part_.call != nullptr && next_ < parts_) {
    const std::size_t k = next_++;
    ++running_;
    const part_ref part = part_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      part.call(part.body, k);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) {
      failure_ = failure;
      next_ = parts_;  // the parts not yet begun are skipped
    }
    if (--running_ == 0 && next_ == parts_) {
      finished_.notify_all();
    }
  }
}

void worker_team::work() {
  std::unique_lock lock(mutex_);
  if (once_) {
    take_parts(lock);
    return;
  }
  for (;;) {
    posted_.wait(lock, [this] { return stopping_ || (part_.call != nullptr && next_ < parts_); });
    if (stopping_) {
      return;
    }
    take_parts(lock);
  }
}

void run_beside(const std::function<void()>& here, const std::function<void()>& beside) {
  std::exception_ptr side_failure;
  std::thread side;
  {
    const quiet_new_threads quiet;
    try {
      side = std::thread([&beside, &side_failure] {
        try {
          beside();
        } catch (...) {
          side_failure = std::current_exception();
        }
      });
    } catch (...) {
      // No thread: BESIDE runs after HERE on this one.
    }
  }
  if (!side.joinable()) {
    here();
    beside();
    return;
  }
  std::exception_ptr failure;
  try {
    here();
  } catch (...) {
    failure = std::current_exception();
  }
  side.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
  if (side_failure) {
    std::rethrow_exception(side_failure);
  }
}
