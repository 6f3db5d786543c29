#pragma once
// One more worker for the weld curve, started with the analysis: it welds the
// crowded rows (those the weld takes in slot order on one thread, the longest
// of the curve) that the search for pairs finds, from the top down, long
// before the curve is planned, and once it is, rows from the end of the
// curve's order. Each row is made once, by the helper or by the curve, and is
// the same row either way; when the helper cannot run, the curve makes them
// all.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

template <class Row>
class row_helper {
 public:
  // MAKE(index, planned) makes the row of that index; PLANNED tells whether
  // the curve was planned when the helper took it.
  using make_fn = std::function<Row(std::size_t index, bool planned)>;

  explicit row_helper(make_fn make) : make_(std::move(make)) {}

  // The curve's ROWS rows, of which the first SPANNED after row 0 have a span
  // of distances below them (row i the span i - 1).
  void rows(std::size_t rows, std::size_t spanned) {
    const std::lock_guard<std::mutex> hold(mutex_);
    state_.assign(rows, kFree);
    spanned_ = spanned;
  }
  // The spans from FROM up are crowded: their rows, FROM + 1 up, are welded
  // in slot order. SETTLED: the search has passed them.
  void crowded_from(std::size_t from, bool settled) {
    const std::lock_guard<std::mutex> hold(mutex_);
    lowest_ = std::min(lowest_, from + 1);
    settled_ = settled_ || settled;
    changed_.notify_all();
  }
  // The slot order the crowded rows need is made.
  void slots_ready() {
    const std::lock_guard<std::mutex> hold(mutex_);
    slots_ = true;
    changed_.notify_all();
  }
  // The curve is planned: ORDER, the rows in the order the curve starts them,
  // which the helper takes from the end.
  void planned(std::vector<std::size_t> order) {
    const std::lock_guard<std::mutex> hold(mutex_);
    order_ = std::move(order);
    planned_ = true;
    changed_.notify_all();
  }
  // Whether the helper has taken the row INDEX.
  bool taken(std::size_t index) {
    const std::lock_guard<std::mutex> hold(mutex_);
    return index < state_.size() && (state_[index] == kHelping || state_[index] == kMade);
  }
  // The helper's row INDEX, waited for when it is being made; none when the
  // row is the caller's to make (from then on the helper leaves it).
  std::optional<Row> take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (index >= state_.size()) {
      return std::nullopt;
    }
    changed_.wait(lock, [&] { return state_[index] != kHelping; });
    if (state_[index] == kFree) {
      state_[index] = kCurve;
      return std::nullopt;
    }
    Row row = std::move(made_.at(index));
    made_.erase(index);
    state_[index] = kCurve;
    return row;
  }
  // No more rows are taken: the helper ends once its row is made.
  void finish() {
    const std::lock_guard<std::mutex> hold(mutex_);
    over_ = true;
    changed_.notify_all();
  }

  // The helper's work, until finish(). A row that throws is left to the
  // curve, and the exception goes on.
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      std::size_t index = 0;
      changed_.wait(lock, [&] { return over_ || next_row(index); });
      if (over_) {
        return;
      }
      state_[index] = kHelping;
      const bool planned = planned_;
      lock.unlock();
      std::optional<Row> row;
      try {
        row = make_(index, planned);
      } catch (...) {
        lock.lock();
        state_[index] = kFree;
        over_ = true;
        changed_.notify_all();
        throw;
      }
      lock.lock();
      made_.emplace(index, std::move(*row));
      state_[index] = kMade;
      changed_.notify_all();
    }
  }

 private:
  enum : uint8_t { kFree, kHelping, kMade, kCurve };

  // The next row for the helper into INDEX: before the plan, the lowest
  // crowded row left once the search has passed them and the slots are made;
  // after it, the last of the curve's order left. The lock is held.
  bool next_row(std::size_t& index) const {
    if (planned_) {
      for (auto k = order_.rbegin(); k != order_.rend(); ++k) {
        if (state_[*k] == kFree) {
          index = *k;
          return true;
        }
      }
      return false;
    }
    if (!slots_ || !settled_) {
      return false;
    }
    for (std::size_t i = lowest_; i <= spanned_ && i < state_.size(); ++i) {
      if (state_[i] == kFree) {
        index = i;
        return true;
      }
    }
    return false;
  }

  make_fn make_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> state_;  // per row
  std::size_t spanned_ = 0;
  std::size_t lowest_ = SIZE_MAX;  // the lowest crowded row found
  bool settled_ = false;
  bool slots_ = false;
  bool planned_ = false;
  bool over_ = false;
  std::vector<std::size_t> order_;
  std::map<std::size_t, Row> made_;
};
