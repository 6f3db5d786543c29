#pragma once
// Point numbers and list counts. Point numbers (`index`) run 1..n in list
// order and are valid from the last call of number_points (or renumber); the
// counts of the polygon list and of every vertex list are made exact again by
// recount_polys.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meshmend/model.h"
#include "model/prefetch.h"

// Numbers the points 1..n in list order, handing each to VISIT(point_t*) once
// it has its number. Returns n. The points list's count is trusted, not
// recounted.
template <class Visit>
int32_t number_points(object_t* op, Visit&& visit) {
  int32_t number = 0;
  for (lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    auto* pt = ll_entry<point_t>(node);
    pt->index = ++number;
    visit(pt);
  }
  return number;
}

inline int32_t number_points(object_t* op) {
  return number_points(op, [](point_t*) {});
}

// Recounts the polys list and every polygon's vtx list, walking each list
// once, and hands every corner to VISIT(const vertex_t*) on the way, so that a
// pass that needs the corners needs no walk of its own. A corner's point is
// fetched a few polygons ahead, which halves the time of the walk on a large
// object.
template <class Visit>
void recount_polys(object_t* op, Visit&& visit) {
  corner_prefetch fetch(op->polys);
  int32_t polys = 0;
  for (lnode_t* pnode = op->polys->head; pnode != nullptr; pnode = pnode->next, ++polys) {
    fetch.next();
    llist_t* vtx = ll_entry<poly_t>(pnode)->vtx;
    int32_t corners = 0;
    for (const lnode_t* vnode = vtx->head; vnode != nullptr; vnode = vnode->next, ++corners) {
      visit(ll_entry<vertex_t>(vnode));
    }
    vtx->count = corners;
  }
  op->polys->count = polys;
}

// recount_polys, giving by list position (number - 1) a flag for each of the
// N points that some corner uses. The points must be numbered.
std::vector<uint8_t> recount_marking_used(object_t* op, std::size_t n);

// number_points, then recount_polys.
void renumber(object_t* op);
