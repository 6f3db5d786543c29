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

// Room for POINTS positions at a load of at most two thirds.
std::size_t table_size(std::size_t points) {
  std::size_t size = 16;
  while (2 * size < 3 * points) {
    size *= 2;
  }
  return size;
}

uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

truncation_check::truncation_check(std::size_t points, float scale)
    : scale_(scale), table_(table_size(points)) {
  firsts_.reserve(points);
}

void truncation_check::take_batch() {
  if (4 * (used_ + held_) > 3 * table_.size()) {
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
  const uint32_t tag = tag_of(hash);
  const std::size_t mask = table_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    first_point& entry = table_[slot];
    if (entry.first == 0) {
      firsts_.push_back(pt);
      entry = {tag, static_cast<uint32_t>(firsts_.size())};
      ++used_;
      return;
    }
    const point_t* first = firsts_[entry.first - 1];
    if (entry.tag == tag && written(first, scale_) == at) {
      const bool same = first->x == pt->x && first->y == pt->y && first->z == pt->z;
      clashes_ += same ? 0 : 1;
      return;
    }
  }
}

// The slots of a larger table are found again from the first points, whose
// hashes the slots do not keep whole.
void truncation_check::grow() {
  table_.assign(table_size(used_ + held_), first_point{});
  const std::size_t mask = table_.size() - 1;
  for (std::size_t k = 0; k < firsts_.size(); ++k) {
    const uint64_t hash = hash_of(written(firsts_[k], scale_));
    std::size_t slot = hash & mask;
    while (table_[slot].first != 0) {
      slot = (slot + 1) & mask;
    }
    table_[slot] = {tag_of(hash), static_cast<uint32_t>(k + 1)};
  }
}
