#pragma once
// The check behind the warning that integer output has merged distinct points.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meshmend/model.h"

// Fed the points as they are written, counts those whose written integer
// coordinates, trunc(coordinate x scale), equal those of the first point
// written with the same integers while their coordinates before truncation
// differ from that point's. Constant time per point; the points are only read
// and must outlive the check. The points are taken a batch at a time, so that
// the table's places for a batch are fetched together.
class truncation_check {
 public:
  // For about POINTS points (more only slow it down) written with SCALE.
  truncation_check(std::size_t points, float scale);

  void add(const point_t* pt) {
    batch_[held_++] = pt;
    if (held_ == kBatch) {
      take_batch();
    }
  }
  // The count for the points added so far.
  int32_t clashes() {
    take_batch();
    return clashes_;
  }

 private:
  // Eight bytes a slot, so that the table of a large object stays small: the
  // high half of the position's hash and the first point's place in firsts_.
  struct first_point {
    uint32_t tag = 0;
    uint32_t first = 0;  // 1 + the place in firsts_; 0: the slot is free
  };
  static constexpr std::size_t kBatch = 64;
  void take_batch();
  void insert(const point_t* pt, uint64_t hash);
  void grow();

  float scale_;
  std::vector<first_point> table_;      // open addressing, a power of two in size
  std::vector<const point_t*> firsts_;  // the first point at each position
  std::size_t used_ = 0;
  int32_t clashes_ = 0;
  const point_t* batch_[kBatch];
  std::size_t held_ = 0;
};
