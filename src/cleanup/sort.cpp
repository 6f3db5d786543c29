#include "cleanup/sort.h"

#include "model/mkarray.h"
#include "msg/fatal.h"

namespace {
constexpr const char* kModule = "sort";

using coordinate_t = float point_t::*;

coordinate_t key_member(int16_t axis) {
  switch (axis) {
    case 1:
      return &point_t::y;
    case 2:
      return &point_t::z;
    default:
      return &point_t::x;
  }
}

// The keys are widened before they are compared; that changes no value, so
// -0.0 and 0.0 are equal and never change places.
bool greater(const point_t* a, const point_t* b, coordinate_t key) {
  return static_cast<double>(a->*key) > static_cast<double>(b->*key);
}

// The largest term of 1, 4, 13, 40, ... that lies below N (0 for N <= 1). The
// terms are 64-bit so the one above any 32-bit count still fits.
int64_t first_gap(int64_t n) {
  int64_t h = 1;
  while (h < n) {
    h = 3 * h + 1;
  }
  return h / 3;
}

// Sorts each chain of slots s, s + h, s + 2h, ... (1-based, up to N) by
// insertion. Equal keys never pass each other within a chain, so every chain
// ends exactly as repeating compare-and-swap passes at gap h until one swaps
// nothing would leave it: the stable order of that chain.
void sort_chains(point_t** slots, int64_t n, int64_t h, coordinate_t key) {
  for (int64_t i = 1 + h; i <= n; ++i) {
    point_t* moving = slots[i];
    int64_t j = i;
    while (j > h && greater(slots[j - h], moving, key)) {
      slots[j] = slots[j - h];
      j -= h;
    }
    slots[j] = moving;
  }
}
}  // namespace

point_t** sort_points(object_t* op, int16_t axis) {
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  point_t** parray = mk_point_array(op);
  const int64_t n = op->points->count;
  const coordinate_t key = key_member(axis);
  // Gaps ..., 40, 13, 4, 1; a count of 0 or 1 has only gap 0, which moves nothing.
  for (int64_t h = first_gap(n); h >= 1; h /= 3) {
    sort_chains(parray, n, h, key);
  }
  return parray;
}
