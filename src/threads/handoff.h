#pragma once
// A producer on a thread of its own handing items to the caller in order, a
// few ahead (pipeline), over queues that hold a few items at a time (handoff).
// This is not a job of parts (meshmend/threads.h): the two sides wait on each
// other, so they cannot run one after the other when no thread starts, and a
// part runner would do just that. pipeline::start() then says so, and the
// caller interleaves the two sides itself.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "threads/quiet_threads.h"

// Hands items from one thread to another in order, holding at most ROOM at a
// time: the giver waits while the taker is behind, and either side can close
// the handoff to stop the other.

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

// Items of type T made by a producer on a thread of its own and taken by the
// caller in order, at most ROOM ahead; the caller gives each item back when
// done with it, so that the producer reuses its storage.
template <class T>
class pipeline {
 public:
  explicit pipeline(std::size_t room) : ready_(room), used_(room + 2) {}
  // Stops the producer and waits for it (what it threw is dropped).
  ~pipeline() { stop(); }
  pipeline(const pipeline&) = delete;
  pipeline& operator=(const pipeline&) = delete;

  // Starts PRODUCE(*this) on a thread of its own; it gives its items until
  // give() says to stop. False, with nothing run, when no thread can start.
  template <class Produce>
  bool start(Produce produce) {
    const quiet_new_threads quiet;
    try {
      thread_ = std::thread([this, produce]() mutable {
        try {
          produce(*this);
        } catch (...) {
          failure_ = std::current_exception();
        }
        ready_.close();
      });
    } catch (...) {
      return false;
    }
    return true;
  }

  // The producer's side: an item given back, or a new one; hands ITEM over,
  // false once the caller stopped.
  T reused() { return used_.try_take().value_or(T{}); }
  bool give(T item) { return ready_.give(std::move(item)); }

  // The caller's side: the next item, none once the producer has ended; gives
  // ITEM back for reuse.
  std::optional<T> take() { return ready_.take(); }
  void give_back(T item) { used_.give(std::move(item)); }

  // Stops the producer and waits for it; rethrows on the caller what it threw.
  void finish() {
    stop();
    if (failure_) {
      std::rethrow_exception(std::exchange(failure_, nullptr));
    }
  }

 private:
  void stop() {
    ready_.close();
    used_.close();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  handoff<T> ready_;  // made, for the caller
  handoff<T> used_;   // given back, for the producer
  std::thread thread_;
  std::exception_ptr failure_;  // set by the producer before it ends, read after the join
};
