/*
 * Numbers an object's points from 1 in list order and flags those that polygon corners use.
 * Numbering must come first, because the flags are found through each point's index.
 */
#include "cleanup/usage.h"

#include <algorithm>

std::vector<point_t*> number_points(object_t* op) {
  std::vector<point_t*> points;
  // The stored count only sizes the reservation; the walk follows the links, so a wrong count does
  // not change the result.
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

// N must be at least the highest index any corner's point carries. The polygon and corner counts
// are rewritten from the walk.
std::vector<uint8_t> mark_used(object_t* op, std::size_t n) {
  std::vector<uint8_t> used(n, 0);
  int32_t polys = 0;
  for (lnode_t* pnode = op->polys->head; pnode != nullptr; pnode = pnode->next) {
    llist_t* vtx = ll_entry<poly_t>(pnode)->vtx;
    int32_t corners = 0;
    for (lnode_t* vnode = vtx->head; vnode != nullptr; vnode = vnode->next) {
      used[static_cast<std::size_t>(ll_entry<vertex_t>(vnode)->pt->index - 1)] = 1;
      ++corners;
    }
    vtx->count = corners;
    ++polys;
  }
  op->polys->count = polys;
  return used;
}
