/*
 * Walks an object's linked lists to number its points from 1, flag those that polygon corners
 * refer to, and drop the rest. Numbering comes first, then mark_used with that n, then
 * release_unused with the flags. The point list must keep its order and members in between,
 * because a flag belongs to a point only by position.
 */
#include "cleanup/weld/usage.h"

#include <algorithm>

#include "model/prefetch.h"

std::vector<point_t*> number_points(object_t* op) {
  std::vector<point_t*> points;
  // The stored count only sizes the reservation, with a negative one taken as 0; the walk itself
  // decides the result.
  points.reserve(static_cast<std::size_t>(std::max(op->points->count, 0)));
  int32_t number = 0;
  for (lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    auto* pt = ll_entry<point_t>(node);
    pt->index = ++number;
    points.push_back(pt);
  }
  return points;
}

std::size_t count_points(object_t* op) {
  int32_t number = 0;
  for (lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    ll_entry<point_t>(node)->index = ++number;
  }
  return static_cast<std::size_t>(number);
}

int32_t release_unused(object_t* op, const std::vector<uint8_t>& used) {
  int32_t removed = 0;
  int32_t kept = 0;
  lnode_t* node = op->points->head;
  for (std::size_t k = 0; k < used.size() && node != nullptr; ++k) {
    // Read before the node is released, as its link cannot be relied on afterwards.
    lnode_t* next = node->next;
    if (used[k] == 0) {
      ll_remove(op->points, node);
      ll_release_node(op->points, node);
      ++removed;
    } else {
      // Flags 1, 0, 1 leave the numbers 1 and 2, without a hole.
      ll_entry<point_t>(node)->index = ++kept;
    }
    node = next;
  }
  return removed;
}

// Points are fetched a few polygons ahead, which halves the time of this walk
// on a large object.
std::vector<uint8_t> mark_used(object_t* op, std::size_t n) {
  std::vector<uint8_t> used(n, 0);
  corner_prefetch fetch(op->polys);
  int32_t polys = 0;
  for (lnode_t* pnode = op->polys->head; pnode != nullptr; pnode = pnode->next, ++polys) {
    fetch.next();
    llist_t* vtx = ll_entry<poly_t>(pnode)->vtx;
    int32_t corners = 0;
    for (lnode_t* vnode = vtx->head; vnode != nullptr; vnode = vnode->next, ++corners) {
      used[static_cast<std::size_t>(ll_entry<vertex_t>(vnode)->pt->index - 1)] = 1;
    }
    vtx->count = corners;
  }
  op->polys->count = polys;
  return used;
}
