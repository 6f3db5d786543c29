#include "meshmend/remove.h"

#include <algorithm>
#include <vector>

#include "cleanup/records.h"
#include "meshmend/fatal.h"
#include "meshmend/newfree.h"
#include "meshmend/threads.h"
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

removal_counts remove_after_weld(object_t* obj) { return remove_after_weld_on(obj, nullptr); }

namespace {
// release_unused with the points of OP in STRETCHES (as numbered) shared out
// on TEAM: each part links the points it keeps to one another and numbers
// them, and chains those it drops; the stretches are then joined, and the
// dropped points released in list order, on this thread.
int32_t release_unused_in_parts(object_t* op, const std::vector<uint8_t>& used,
                                const std::vector<list_stretch>& stretches, worker_team* team) {
  struct ends {
    lnode_t* first_kept = nullptr;
    lnode_t* last_kept = nullptr;
    lnode_t* first_dropped = nullptr;
    std::size_t kept = 0;
  };
  const std::size_t parts = stretches.size();
  std::vector<ends> part(parts);
  run_in_parts(team, parts, [&](std::size_t p) {
    const std::size_t begin = stretches[p].begin;
    const std::size_t end = begin + stretches[p].size;
    part[p].kept = static_cast<std::size_t>(std::count_if(
        used.begin() + static_cast<std::ptrdiff_t>(begin),
        used.begin() + static_cast<std::ptrdiff_t>(end), [](uint8_t u) { return u != 0; }));
  });
  std::vector<std::size_t> base(parts, 0);
  for (std::size_t p = 1; p < parts; ++p) {
    base[p] = base[p - 1] + part[p - 1].kept;
  }
  run_in_parts(team, parts, [&](std::size_t p) {
    ends& e = part[p];
    auto number = static_cast<int32_t>(base[p]);
    lnode_t* last_dropped = nullptr;
    lnode_t* node = stretches[p].first;
    for (std::size_t i = 0; i < stretches[p].size; ++i) {
      lnode_t* next = node->next;
      if (used[stretches[p].begin + i] != 0) {
        ll_entry<point_t>(node)->index = ++number;
        node->prev = e.last_kept;
        if (e.last_kept != nullptr) {
          e.last_kept->next = node;
        } else {
          e.first_kept = node;
        }
        e.last_kept = node;
      } else {
        node->prev = nullptr;
        node->next = nullptr;
        if (last_dropped != nullptr) {
          last_dropped->next = node;
        } else {
          e.first_dropped = node;
        }
        last_dropped = node;
      }
      node = next;
    }
  });
  // The kept stretches joined in order.
  llist_t* list = op->points;
  lnode_t* tail = nullptr;
  list->head = nullptr;
  std::size_t kept = 0;
  for (const ends& e : part) {
    if (e.first_kept == nullptr) {
      continue;
    }
    e.first_kept->prev = tail;
    if (tail != nullptr) {
      tail->next = e.first_kept;
    } else {
      list->head = e.first_kept;
    }
    tail = e.last_kept;
    kept += e.kept;
  }
  if (tail != nullptr) {
    tail->next = nullptr;
  }
  list->tail = tail;
  // As the removals one by one leave it: the count less the points dropped.
  const auto dropped = static_cast<int32_t>(nodes_in(stretches) - kept);
  list->count -= dropped;
  for (const ends& e : part) {
    for (lnode_t* node = e.first_dropped; node != nullptr;) {
      lnode_t* next = node->next;
      node->next = nullptr;
      ll_release_node(list, node);
      node = next;
    }
  }
  return dropped;
}
// Whether the walk must change POLY: a corner repeats the one before it, or
// the list holds fewer than three.
bool needs_change(const poly_t* poly) {
  if (poly->vtx->count < 3) {
    return true;
  }
  const lnode_t* node = poly->vtx->head;
  if (node == nullptr) {
    return true;
  }
  for (const lnode_t* next = node->next; next != nullptr; node = next, next = next->next) {
    if (ll_entry<vertex_t>(next)->pt == ll_entry<vertex_t>(node)->pt) {
      return true;
    }
  }
  return false;
}
}  // namespace

removal_counts remove_after_weld_on(object_t* obj, worker_team* team) {
  FATAL_CHECK(obj != nullptr, "obj != NULL", kModule);
  removal_counts counts{0, 0, 0};
  const object_stretches lists = stretches_of(obj, team);
  const std::vector<list_stretch>& points = lists.points;
  visit_stretches<point_t>(
      points, team, [](point_t* pt, std::size_t k) { pt->index = static_cast<int32_t>(k + 1); });
  std::vector<uint8_t> used(nodes_in(points), 0);
  // The parts flag the points of the polygons the walk leaves as they are and
  // recount those; the polygons to change (rare) are changed after, in list
  // order, on this thread.
  const std::vector<list_stretch>& polys = lists.polys;
  std::vector<std::vector<poly_t*>> changed(polys.size());
  run_in_parts(team, polys.size(), [&](std::size_t p) {
    stretch_prefetch fetch(polys[p].first, polys[p].size);
    lnode_t* node = polys[p].first;
    for (std::size_t i = 0; i < polys[p].size; ++i, node = node->next) {
      fetch.next();
      auto* poly = ll_entry<poly_t>(node);
      if (needs_change(poly)) {
        changed[p].push_back(poly);
      } else {
        mark_corners(poly, used);
      }
    }
  });
  int32_t polys_left = static_cast<int32_t>(nodes_in(polys));
  for (const std::vector<poly_t*>& part : changed) {
    for (poly_t* poly : part) {
      counts.repeats += drop_repeats(poly->vtx);
      if (poly->vtx->count < 3) {
        ll_remove(obj->polys, poly);
        free_poly(poly);
        ++counts.degenerates;
        --polys_left;
      } else {
        mark_corners(poly, used);
      }
    }
  }
  obj->polys->count = polys_left;
  counts.unused = release_unused_in_parts(obj, used, points, team);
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
