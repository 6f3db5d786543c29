#pragma once
// Hands items from one thread to another in order, holding at most a few at
// a time: the giver waits while the taker is behind, and either side can
// close the handoff to stop the other.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <class T>
class handoff {
 public:
  explicit handoff(std::size_t room) : room_(room) {}

  // Queues ITEM; false, dropping it, once the handoff is closed.
  bool give(T item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || items_.size() < room_; });
    if (closed_) {
      return false;
    }
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  // The next item; nothing once the handoff is closed and empty.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !items_.empty(); });
    return pop();
  }

  // The next item if one is queued, without waiting.
  std::optional<T> try_take() {
    std::lock_guard lock(mutex_);
    return pop();
  }

  // No more items are given; those queued can still be taken.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  // The first item, if any; the lock is held.
  std::optional<T> pop() {
    if (items_.empty()) {
      return std::nullopt;
    }
    T item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
  }

  std::size_t room_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool closed_ = false;
};
