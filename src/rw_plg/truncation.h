#pragma once
// The check behind the warning that integer output has merged distinct points.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "meshmend/model.h"

// Where the checked points' coordinates are: point records (meshmend's
// writer) or flat tables of floats by point number (plginfo, through
// truncation_clashes in meshmend/rw_plg.h).
struct record_points {
  using key = const point_t*;
  float x(key k) const { return k->x; }
  float y(key k) const { return k->y; }
  float z(key k) const { return k->z; }
};
struct flat_points {
  using key = uint32_t;
  const float* xs;
  const float* ys;
  const float* zs;
  float x(key k) const { return xs[k]; }
  float y(key k) const { return ys[k]; }
  float z(key k) const { return zs[k]; }
};

// Fed the points as they are written, counts those whose written integer
// coordinates, trunc(coordinate x scale), equal those of the first point
// written with the same integers while their coordinates before truncation
// differ from that point's. Constant time per point; the points are only read
// and must outlive the check. The points are taken a batch at a time, so that
// the table's places for a batch are fetched together.
template <class Points>
class basic_truncation_check {
 public:
  using key = typename Points::key;
  // For about POINTS points (more only slow it down) written with SCALE.
  basic_truncation_check(std::size_t points, float scale, Points source = {});

  void add(key pt) {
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
  // Per slot of the table (open addressing, linear probing): a 16-bit tag of
  // the position's hash (0: the slot is free), and the first point written
  // at that position. The tags are looked at first and are a fifth of the
  // table, so most probes stay in cache and few reach for a point; 10 bytes
  // a slot at a load of at most two thirds.
  struct position {
    double x, y, z;
    bool operator==(const position&) const = default;
  };
  static constexpr std::size_t kBatch = 64;
  position written(key pt) const;
  void take_batch();
  void insert(key pt, uint64_t hash);
  void grow();
  std::size_t slot_of(uint64_t hash) const;

  float scale_;
  Points points_;
  std::size_t size_ = 0;           // slots
  std::vector<uint16_t> tags_;     // 0: free
  std::unique_ptr<key[]> firsts_;  // set where the tag is not 0
  std::size_t used_ = 0;
  int32_t clashes_ = 0;
  key batch_[kBatch];
  std::size_t held_ = 0;
};

// The check of the writer, fed point records (forward-declared in meshmend/rw_plg.h).
class truncation_check : public basic_truncation_check<record_points> {
 public:
  truncation_check(std::size_t points, float scale)
      : basic_truncation_check<record_points>(points, scale) {}
};
