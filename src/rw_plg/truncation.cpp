#include "rw_plg/truncation.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <vector>

#include "llist/llist.h"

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

bool same_coordinates(const point_t* a, const point_t* b) {
  return a->x == b->x && a->y == b->y && a->z == b->z;
}

bool all_integral(const object_t* op, float scale) {
  for (const lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    const auto* pt = ll_entry<point_t>(node);
    const double s = static_cast<double>(scale);
    if (written(pt->x, scale) != static_cast<double>(pt->x) * s ||
        written(pt->y, scale) != static_cast<double>(pt->y) * s ||
        written(pt->z, scale) != static_cast<double>(pt->z) * s) {
      return false;
    }
  }
  return true;
}

// An open-addressing table from written positions to the first point written there.
struct first_point {
  uint64_t hash = 0;
  const point_t* pt = nullptr;  // null: the slot is free
};

}  // namespace

int32_t truncation_clashes(const object_t* op, float scale) {
  // Points that are integers already keep their coordinates, so only a
  // fractional one can meet another only after truncation.
  if (op == nullptr || op->points == nullptr || all_integral(op, scale)) {
    return 0;
  }
  std::size_t count = 0;
  for (const lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    ++count;
  }
  std::size_t size = 16;
  while (size < 2 * count) {
    size *= 2;
  }
  std::vector<first_point> table(size);
  int32_t clashes = 0;
  for (const lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    const auto* pt = ll_entry<point_t>(node);
    const position at = written(pt, scale);
    const uint64_t hash = hash_of(at);
    for (std::size_t slot = hash & (size - 1);; slot = (slot + 1) & (size - 1)) {
      first_point& entry = table[slot];
      if (entry.pt == nullptr) {
        entry = {hash, pt};
        break;
      }
      if (entry.hash == hash && written(entry.pt, scale) == at) {
        clashes += same_coordinates(entry.pt, pt) ? 0 : 1;
        break;
      }
    }
  }
  return clashes;
}
