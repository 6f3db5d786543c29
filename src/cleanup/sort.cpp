/*
 * Builds a one-based array of an object's points ordered by one coordinate. The order is computed
 * from the keys alone, then applied to the points, so the object's own list is not reordered here.
 */
#include "meshmend/sort.h"

#include <utility>
#include <vector>

#include "cleanup/weld/gaporder.h"
#include "meshmend/fatal.h"
#include "model/mkarray.h"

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
}  // namespace

point_t** sort_points(object_t* op, int16_t axis) {
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  point_t** parray = mk_point_array(op);
  const auto n = static_cast<std::size_t>(op->points->count < 0 ? 0 : op->points->count);
  const coordinate_t key = key_member(axis);
  // Slots 1..n hold the points in list order; the order is computed from a copy.
  const std::vector<point_t*> listed(parray + 1, parray + 1 + n);
  std::vector<float> keys(n);
  for (std::size_t k = 0; k < n; ++k) {
    keys[k] = listed[k]->*key;
  }
  const std::vector<uint32_t> slot_of = gap_pass_slots(keys);
  for (std::size_t k = 0; k < n; ++k) {
    // Slots from the sort count from 0, the array from 1: keys 3, 1, 2 get slots 2, 0, 1 and land
    // in 3, 1, 2.
    parray[slot_of[k] + 1] = listed[k];
  }
  return parray;
}
