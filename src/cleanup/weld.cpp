#include "cleanup/weld.h"

#include <cstdlib>
#include <memory>

#include "cleanup/pointref.h"
#include "cleanup/sort.h"
#include "msg/fatal.h"
#include "msg/msg.h"

namespace {
constexpr const char* kModule = "weld";

struct table_release {
  int32_t count;
  void operator()(ptref_t** array) const { free_point_refs(array, count); }
};
using table_ptr = std::unique_ptr<ptref_t*[], table_release>;

struct array_release {
  void operator()(point_t** parray) const { std::free(parray); }
};
using sorted_ptr = std::unique_ptr<point_t*[], array_release>;

// A point is live while some corner uses it: not absorbed and not unused.
bool live(const point_t* pt, ptref_t* const* table) { return table[pt->index] != nullptr; }

// True when Q's coordinate lies outside the closed interval [p - d, p + d]. The
// bounds stay in double precision; they are not rounded back to 32 bits.
bool outside(float q, float p, double d) {
  const double wide_q = static_cast<double>(q);
  const double wide_p = static_cast<double>(p);
  return wide_q > wide_p + d || wide_q < wide_p - d;
}

// P's turn: merges every live point in the slots after I that lies within the
// cube around P's own coordinates, until the x window ends or P is absorbed.
// Returns the number of merges.
int32_t weld_window(point_t* const* sorted, int32_t i, int32_t n, double d, ptref_t** table) {
  point_t* p = sorted[i];
  int32_t merges = 0;
  for (int32_t j = i + 1; j <= n; ++j) {
    point_t* q = sorted[j];
    if (outside(q->x, p->x, d)) {
      break;  // sorted by x: no later slot is nearer in x
    }
    if (outside(q->y, p->y, d) || outside(q->z, p->z, d) || !live(q, table)) {
      continue;
    }
    ++merges;
    if (merge_points(p, q, table) == 1) {
      break;  // P went into Q; the rest get their turn against Q at Q's slot
    }
  }
  return merges;
}
}  // namespace

int32_t weld_points(object_t* op, double distance) {
  msg_print("Weld points within %f \n", distance);
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  ptref_t** array = mk_point_refs(op);
  const int32_t n = op->points->count;
  const table_ptr table(array, table_release{n});
  // Declared after the table, so released before it.
  const sorted_ptr sorted(sort_points(op, 0));
  point_t* const* slots = sorted.get();
  msg_print("Check Points\n");
  int32_t welds = 0;
  for (int32_t i = 1; i <= n - 1; ++i) {
    if (i % 100 == 0) {
      msg_print(".");
    }
    if (live(slots[i], table.get())) {
      welds += weld_window(slots, i, n, distance, table.get());
    }
  }
  msg_print("\n");
  return welds;
}
