#include "cleanup/weld.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cleanup/gaporder.h"
#include "cleanup/usage.h"
#include "cleanup/weldscan.h"
#include "msg/fatal.h"
#include "msg/msg.h"

// The pass works on flat copies: the points in slot order of the sort by x,
// each with its coordinates, list position and liveness (used by some corner
// and not yet absorbed), and per list position the point that absorbed it. The
// vertices are re-pointed once at the end, each to the last survivor of its
// point, which is where merging one chain of uses into another would leave it.

namespace {
constexpr const char* kModule = "weld";

// Numbers the points 1..n in list order, as the reference table does, and
// gives their keys for the sort by x.
std::vector<float> number_and_key(object_t* op) {
  std::vector<float> keys;
  keys.reserve(static_cast<std::size_t>(std::max(op->points->count, 0)));
  int32_t number = 0;
  for (lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    auto* pt = ll_entry<point_t>(node);
    pt->index = ++number;
    keys.push_back(pt->x);
  }
  return keys;
}

// The points in the slots SLOT_OF gives them, each with its list position and
// whether it is live. Reading the list again costs less memory than a copy.
std::vector<weld_point> slotted_points(const object_t* op, const std::vector<uint32_t>& slot_of,
                                       const std::vector<uint8_t>& used) {
  std::vector<weld_point> slots(slot_of.size());
  uint32_t id = 0;
  for (const lnode_t* node = op->points->head; node != nullptr; node = node->next, ++id) {
    const auto* pt = ll_entry<point_t>(node);
    slots[slot_of[id]] = {pt->x, pt->y, pt->z, id | (used[id] != 0 ? kWeldLive : 0)};
  }
  return slots;
}

// One "." for every step of the scan whose number (1 to n - 1) is a multiple of
// 100, printed in chunks.
void print_dots(std::size_t n) {
  constexpr std::size_t kChunk = 1000;
  std::size_t dots = n > 0 ? (n - 1) / 100 : 0;
  while (dots > 0) {
    const std::size_t now = std::min(dots, kChunk);
    msg_print("%s", std::string(now, '.').c_str());
    dots -= now;
  }
}

// Points every vertex at the last survivor of the point it uses.
void repoint(object_t* op, std::vector<uint32_t>& survivor) {
  const std::vector<point_t*> points = number_points(op);
  for (lnode_t* pnode = op->polys->head; pnode != nullptr; pnode = pnode->next) {
    llist_t* vtx = ll_entry<poly_t>(pnode)->vtx;
    for (lnode_t* vnode = vtx->head; vnode != nullptr; vnode = vnode->next) {
      auto* vertex = ll_entry<vertex_t>(vnode);
      const auto own = static_cast<uint32_t>(vertex->pt->index - 1);
      uint32_t root = own;
      while (survivor[root] != root) {
        root = survivor[root];
      }
      if (root == own) {
        continue;  // a survivor's own corner
      }
      for (uint32_t id = own; survivor[id] != root;) {
        id = std::exchange(survivor[id], root);
      }
      vertex->pt = points[root];
    }
  }
}
}  // namespace

int32_t weld_points(object_t* op, double distance) {
  msg_print("Weld points within %f \n", distance);
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  std::vector<weld_point> slots;
  {
    std::vector<float> keys = number_and_key(op);
    const std::vector<uint8_t> used = mark_used(op, keys.size());
    const std::vector<uint32_t> slot_of = gap_pass_slots(keys);
    std::vector<float>().swap(keys);
    slots = slotted_points(op, slot_of, used);
  }
  const std::size_t n = slots.size();
  msg_print("Check Points\n");
  std::vector<uint32_t> survivor(n);
  for (std::size_t k = 0; k < n; ++k) {
    survivor[k] = static_cast<uint32_t>(k);
  }
  const int32_t welds = find_welds(slots, distance, survivor);
  std::vector<weld_point>().swap(slots);
  print_dots(n);
  msg_print("\n");
  if (welds > 0) {
    repoint(op, survivor);
  }
  return welds;
}
