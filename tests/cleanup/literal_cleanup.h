#pragma once
// The point sort, welding and the unused-point pass exactly as their steps
// read, on the object itself: passes that repeat until they swap nothing, the
// reference table with merge_points, a progress dot per hundred steps. The
// passes of the library must leave every object as these do; the differential
// tests compare the two.
#include <cstdint>
#include <cstdlib>

#include "cleanup/pointref.h"
#include "cleanup/reference_cleanup.h"
#include "meshmend/msg.h"
#include "model/mkarray.h"
#include "model/renumber.h"

namespace cleanup_test {

// The point array sorted by AXIS (1 = y, 2 = z, else x) with compare-and-swap
// passes at gaps ..., 13, 4, 1, each repeated until it swaps nothing. Released
// with free().
inline point_t** literal_sort(object_t* op, int16_t axis) {
  point_t** slots = mk_point_array(op);
  reference_gap_passes(slots, op->points->count, [axis](const point_t* p) {
    return static_cast<double>(axis == 1 ? p->y : axis == 2 ? p->z : p->x);
  });
  return slots;
}

// Welding with the reference table: for each live P in slot order, the live
// points of later slots inside P's closed cube, until P is absorbed.
inline int32_t literal_weld(object_t* op, double d) {
  msg_print("Weld points within %f \n", d);
  ptref_t** table = mk_point_refs(op);
  point_t** slots = literal_sort(op, 0);
  const int32_t n = op->points->count;
  msg_print("Check Points\n");
  const auto outside = [d](float q, float p) {
    return static_cast<double>(q) > static_cast<double>(p) + d ||
           static_cast<double>(q) < static_cast<double>(p) - d;
  };
  const auto live = [table](const point_t* pt) { return table[pt->index] != nullptr; };
  int32_t welds = 0;
  for (int32_t i = 1; i <= n - 1; ++i) {
    if (i % 100 == 0) {
      msg_print(".");
    }
    point_t* p = slots[i];
    if (!live(p)) {
      continue;
    }
    for (int32_t j = i + 1; j <= n; ++j) {
      point_t* q = slots[j];
      if (outside(q->x, p->x)) {
        break;
      }
      if (outside(q->y, p->y) || outside(q->z, p->z) || !live(q)) {
        continue;
      }
      ++welds;
      if (merge_points(p, q, table) == 1) {
        break;
      }
    }
  }
  msg_print("\n");
  std::free(slots);
  free_point_refs(table, n);
  return welds;
}

// The unused-point pass with the reference table.
inline int32_t literal_remove_unused(object_t* op) {
  ptref_t** table = mk_point_refs(op);
  const int32_t count = op->points->count;
  int32_t removed = 0;
  lnode_t* node = op->points->head;
  for (int32_t k = 1; k <= count && node != nullptr; ++k) {
    lnode_t* next = node->next;
    if (table[k] == nullptr) {
      ll_remove(op->points, node);
      std::free(ll_entry<point_t>(node));
      ++removed;
    }
    node = next;
  }
  free_point_refs(table, count);
  renumber(op);
  return removed;
}

}  // namespace cleanup_test
