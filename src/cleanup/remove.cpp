/*
 * Removes repeated corners, polygons with fewer than three corners, and points no corner uses. The
 * combined pass does all three in one walk over the polygons and one over the points. The order
 * matters: dropping repeats can make a polygon degenerate, and dropping that polygon can leave its
 * points unused. A table of flags in point-list order links the two walks, so the point list must
 * not change between numbering and release.
 */
#include "meshmend/remove.h"

#include <vector>

#include "meshmend/fatal.h"
#include "meshmend/newfree.h"
#include "model/prefetch.h"
#include "model/renumber.h"

namespace {
constexpr const char* kModule = "remove";

// Drops every corner that names the same point record as the kept corner
// before it; a run of corners on one point shrinks to its first. The last
// corner is not compared with the first. Returns how many went.
int32_t drop_repeats(llist_t* vtx) {
  if (vtx->head == nullptr) {
    return 0;
  }
  int32_t removed = 0;
  const vertex_t* kept = ll_entry<vertex_t>(vtx->head);
  lnode_t* node = vtx->head->next;
  while (node != nullptr) {
    lnode_t* next = node->next;
    auto* vertex = ll_entry<vertex_t>(node);
    // Compares the records, not the coordinates. Corners A A B B A shrink to A B A and count two
    // removals; the closing A stays.
    if (vertex->pt == kept->pt) {
      ll_remove(vtx, node);
      ll_release_node(vtx, node);
      ++removed;
    } else {
      kept = vertex;
    }
    node = next;
  }
  return removed;
}
}  // namespace

int32_t remove_repeat_vertices(object_t* obj) {
  FATAL_CHECK(obj != nullptr, "obj != NULL", kModule);
  int32_t removed = 0;
  for (lnode_t* node = obj->polys->head; node != nullptr; node = node->next) {
    removed += drop_repeats(ll_entry<poly_t>(node)->vtx);
  }
  return removed;
}

removal_counts remove_after_weld(object_t* obj) {
  FATAL_CHECK(obj != nullptr, "obj != NULL", kModule);
  removal_counts counts{0, 0, 0};
  std::vector<uint8_t> used(static_cast<std::size_t>(number_points(obj)), 0);
  corner_prefetch fetch(obj->polys);
  int32_t polys = 0;
  lnode_t* node = obj->polys->head;
  while (node != nullptr) {
    lnode_t* next = node->next;
    fetch.next();
    auto* poly = ll_entry<poly_t>(node);
    counts.repeats += drop_repeats(poly->vtx);
    // Tested after the repeats are gone: a triangle A A B is down to two corners here. Its points
    // get no flag from it, so they go too unless a surviving polygon uses them.
    if (poly->vtx->count < 3) {
      ll_remove(obj->polys, node);
      free_poly(poly);
      ++counts.degenerates;
    } else {
      // Flags the points in use, recounting the list on the way.
      int32_t corners = 0;
      for (lnode_t* v = poly->vtx->head; v != nullptr; v = v->next, ++corners) {
        used[static_cast<std::size_t>(ll_entry<vertex_t>(v)->pt->index - 1)] = 1;
      }
      poly->vtx->count = corners;
      ++polys;
    }
    node = next;
  }
  obj->polys->count = polys;
  counts.unused = release_unused(obj, used);
  return counts;
}

// Entry k of the flags belongs to the k-th listed point. Flags 1, 0, 1 release the second point
// and renumber the third to 2.
int32_t release_unused(object_t* op, const std::vector<uint8_t>& used) {
  int32_t removed = 0;
  int32_t kept = 0;
  lnode_t* node = op->points->head;
  for (std::size_t k = 0; k < used.size() && node != nullptr; ++k) {
    lnode_t* next = node->next;
    if (used[k] == 0) {
      ll_remove(op->points, node);
      ll_release_node(op->points, node);
      ++removed;
    } else {
      ll_entry<point_t>(node)->index = ++kept;
    }
    node = next;
  }
  return removed;
}

int32_t remove_degenerate_polys(object_t* obj) {
  int32_t removed = 0;
  lnode_t* node = obj->polys->head;
  while (node != nullptr) {
    lnode_t* next = node->next;
    auto* poly = ll_entry<poly_t>(node);
    if (poly->vtx->count < 3) {
      ll_remove(obj->polys, node);
      free_poly(poly);
      ++removed;
    }
    node = next;
  }
  return removed;
}
