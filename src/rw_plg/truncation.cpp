#include "rw_plg/truncation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "meshmend/rw_plg.h"

namespace {

// The written integer of a coordinate, as a double; -0 becomes 0, so equal
// integers have equal bits.
double written_integer(float coordinate, float scale) {
  return std::trunc(static_cast<double>(coordinate) * static_cast<double>(scale)) + 0.0;
}

template <class Position>
uint64_t hash_of(const Position& p) {
  uint64_t h = std::bit_cast<uint64_t>(p.x) * 0x9E3779B97F4A7C15ULL;
  h = (h ^ (h >> 29) ^ std::bit_cast<uint64_t>(p.y)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 31) ^ std::bit_cast<uint64_t>(p.z)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 32);
}

// Points are counted in 32 bits: no more than this are ever written.
constexpr std::size_t kMostPoints = std::size_t{1} << 31;

// Room for POINTS positions at a load of at most two thirds, in at least 16
// and fewer than 2^32 slots.
std::size_t table_size(std::size_t points) {
  return std::max<std::size_t>(16, std::min(points, kMostPoints) / 2 * 3 + 3);
}

// The tag of HASH, never 0 (which marks a free slot).
uint16_t tag_of(uint64_t hash) {
  const auto tag = static_cast<uint16_t>(hash >> 16);
  return tag == 0 ? uint16_t{1} : tag;
}

}  // namespace

template <class Points>
basic_truncation_check<Points>::basic_truncation_check(std::size_t points, float scale,
                                                       Points source)
    : scale_(scale),
      points_(source),
      size_(table_size(points)),
      tags_(size_),
      firsts_(std::make_unique_for_overwrite<key[]>(size_)) {}

template <class Points>
typename basic_truncation_check<Points>::position basic_truncation_check<Points>::written(
    key pt) const {
  return {written_integer(points_.x(pt), scale_), written_integer(points_.y(pt), scale_),
          written_integer(points_.z(pt), scale_)};
}

// The first slot of HASH: its high half scaled to the table's size.
template <class Points>
std::size_t basic_truncation_check<Points>::slot_of(uint64_t hash) const {
  return static_cast<std::size_t>(((hash >> 32) * size_) >> 32);
}

template <class Points>
void basic_truncation_check<Points>::take_batch() {
  if (4 * (used_ + held_) > 3 * size_) {
    grow();
  }
  uint64_t hashes[kBatch];
  for (std::size_t k = 0; k < held_; ++k) {
    hashes[k] = hash_of(written(batch_[k]));
    __builtin_prefetch(&tags_[slot_of(hashes[k])]);  // a hint: the inserts below then rarely wait
  }
  for (std::size_t k = 0; k < held_; ++k) {
    insert(batch_[k], hashes[k]);
  }
  held_ = 0;
}

template <class Points>
void basic_truncation_check<Points>::insert(key pt, uint64_t hash) {
  const position at = written(pt);
  const uint16_t tag = tag_of(hash);
  for (std::size_t slot = slot_of(hash);; slot = slot + 1 == size_ ? 0 : slot + 1) {
    const uint16_t held = tags_[slot];
    if (held == 0) {
      tags_[slot] = tag;
      firsts_[slot] = pt;
      ++used_;
      return;
    }
    if (held == tag) {
      const key first = firsts_[slot];
      if (written(first) == at) {
        const bool same = points_.x(first) == points_.x(pt) && points_.y(first) == points_.y(pt) &&
                          points_.z(first) == points_.z(pt);
        clashes_ += same ? 0 : 1;
        return;
      }
    }
  }
}

// The slots of a larger table are found again from the first points, whose
// hashes the slots do not keep whole.
template <class Points>
void basic_truncation_check<Points>::grow() {
  const std::size_t old_size = size_;
  const std::vector<uint16_t> old_tags = std::move(tags_);
  const std::unique_ptr<key[]> old_firsts = std::move(firsts_);
  size_ = table_size(2 * (used_ + held_));  // twice what is needed, so that it rarely grows again
  tags_.assign(size_, 0);
  firsts_ = std::make_unique_for_overwrite<key[]>(size_);
  for (std::size_t k = 0; k < old_size; ++k) {
    if (old_tags[k] == 0) {
      continue;
    }
    const uint64_t hash = hash_of(written(old_firsts[k]));
    std::size_t slot = slot_of(hash);
    while (tags_[slot] != 0) {
      slot = slot + 1 == size_ ? 0 : slot + 1;
    }
    tags_[slot] = tag_of(hash);
    firsts_[slot] = old_firsts[k];
  }
}

template class basic_truncation_check<record_points>;
template class basic_truncation_check<flat_points>;

int32_t truncation_clashes(const std::vector<float>& x, const std::vector<float>& y,
                           const std::vector<float>& z, const std::vector<int32_t>& order,
                           float scale) {
  basic_truncation_check<flat_points> check(order.size(), scale,
                                            flat_points{x.data(), y.data(), z.data()});
  for (const int32_t k : order) {
    check.add(static_cast<uint32_t>(k));
  }
  return check.clashes();
}
