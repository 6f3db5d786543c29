#include "rw_plg/truncation.h"

#include <bit>
#include <cmath>
#include <utility>

namespace {

// The written integer of a coordinate, as a double; -0 becomes 0, so equal
// integers have equal bits.
double written(float coordinate, float scale) {
  return std::trunc(static_cast<double>(coordinate) * static_cast<double>(scale)) + 0.0;
}

struct position {
  double x, y, z;
  bool operator==(const position&) const = default;
};

position written(const point_t* pt, float scale) {
  return {written(pt->x, scale), written(pt->y, scale), written(pt->z, scale)};
}

uint64_t hash_of(const position& p) {
  uint64_t h = std::bit_cast<uint64_t>(p.x) * 0x9E3779B97F4A7C15ULL;
  h = (h ^ (h >> 29) ^ std::bit_cast<uint64_t>(p.y)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 31) ^ std::bit_cast<uint64_t>(p.z)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 32);
}

std::size_t table_size(std::size_t points) {
  std::size_t size = 16;
  while (size < 2 * points) {
    size *= 2;
  }
  return size;
}

}  // namespace

truncation_check::truncation_check(std::size_t points, float scale)
    : scale_(scale), table_(table_size(points)) {}

void truncation_check::take_batch() {
  if (2 * (used_ + held_) > table_.size()) {
    grow();
  }
  uint64_t hashes[kBatch];
  const std::size_t mask = table_.size() - 1;
  for (std::size_t k = 0; k < held_; ++k) {
    hashes[k] = hash_of(written(batch_[k], scale_));
    __builtin_prefetch(&table_[hashes[k] & mask]);  // a hint: the inserts below then rarely wait
  }
  for (std::size_t k = 0; k < held_; ++k) {
    insert(batch_[k], hashes[k]);
  }
  held_ = 0;
}

void truncation_check::insert(const point_t* pt, uint64_t hash) {
  const position at = written(pt, scale_);
  const std::size_t mask = table_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    first_point& entry = table_[slot];
    if (entry.pt == nullptr) {
      entry = {hash, pt};
      ++used_;
      return;
    }
    if (entry.hash == hash && written(entry.pt, scale_) == at) {
      const bool same = entry.pt->x == pt->x && entry.pt->y == pt->y && entry.pt->z == pt->z;
      clashes_ += same ? 0 : 1;
      return;
    }
  }
}

void truncation_check::grow() {
  std::vector<first_point> old(table_size(used_ + held_));
  std::swap(old, table_);
  const std::size_t mask = table_.size() - 1;
  for (const first_point& entry : old) {
    if (entry.pt != nullptr) {
      std::size_t slot = entry.hash & mask;
      while (table_[slot].pt != nullptr) {
        slot = (slot + 1) & mask;
      }
      table_[slot] = entry;
    }
  }
}
