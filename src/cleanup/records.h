#pragma once
// The records of a list in stretches, for passes that share them out between
// threads: one bare walk of the list (which no thread can share) finds where
// each stretch begins, and each part then walks and works on its own. Marking
// a point in use from several parts at once goes through an atomic store,
// since polygons of different parts may share the point.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meshmend/model.h"
#include "meshmend/threads.h"

// Stretch k of a list: SIZE nodes from FIRST, the first at list position BEGIN.
struct list_stretch {
  lnode_t* first;
  std::size_t begin;
  std::size_t size;
};

// LIST cut into stretches for the parts a pass over its nodes takes
// (parts_for; the list's count sizes them and is not trusted beyond that):
// one walk, which finds the nodes wherever they lie. The last stretch ends
// the list.
std::vector<list_stretch> stretches_of(const llist_t* list);

// The stretches of OP's points and of its polygons, the two walks side by
// side on TEAM when both lists are large.
struct object_stretches {
  std::vector<list_stretch> points;
  std::vector<list_stretch> polys;
};
object_stretches stretches_of(const object_t* op, worker_team* team);

// Calls VISIT(record, position) for each record of every stretch, a stretch
// per part on TEAM.
template <class T, class Visit>
void visit_stretches(const std::vector<list_stretch>& stretches, worker_team* team,
                     const Visit& visit) {
  run_in_parts(team, stretches.size(), [&](std::size_t p) {
    lnode_t* node = stretches[p].first;
    for (std::size_t i = 0; i < stretches[p].size; ++i, node = node->next) {
      visit(ll_entry<T>(node), stretches[p].begin + i);
    }
  });
}

// A walk over the SIZE polygons from FIRST that asks, a few polygons ahead,
// for the cache lines of the points their corners use; unlike
// corner_prefetch it never looks past the stretch, whose neighbours another
// part may be changing.
class stretch_prefetch {
 public:
  stretch_prefetch(lnode_t* first, std::size_t size) : ahead_(first), left_(size) {
    for (int i = 0; i < kAhead; ++i) {
      next();
    }
  }

  // Called once for each polygon the walk takes.
  void next() {
    if (left_ == 0) {
      return;
    }
    for (const lnode_t* vn = ll_entry<poly_t>(ahead_)->vtx->head; vn != nullptr; vn = vn->next) {
      __builtin_prefetch(&ll_entry<vertex_t>(vn)->pt->index);
    }
    ahead_ = ahead_->next;
    --left_;
  }

 private:
  static constexpr int kAhead = 8;
  lnode_t* ahead_;
  std::size_t left_;
};

// Calls VISIT(poly) for each polygon of every stretch, a stretch per part on
// TEAM, fetching the points of the corners a few polygons ahead.
template <class Visit>
void visit_poly_stretches(const std::vector<list_stretch>& stretches, worker_team* team,
                          const Visit& visit) {
  run_in_parts(team, stretches.size(), [&](std::size_t p) {
    stretch_prefetch fetch(stretches[p].first, stretches[p].size);
    lnode_t* node = stretches[p].first;
    for (std::size_t i = 0; i < stretches[p].size; ++i, node = node->next) {
      fetch.next();
      visit(ll_entry<poly_t>(node));
    }
  });
}

// The number of nodes of all STRETCHES.
inline std::size_t nodes_in(const std::vector<list_stretch>& stretches) {
  return stretches.empty() ? 0 : stretches.back().begin + stretches.back().size;
}

// Flags the point of every corner of POLY in USED (by number - 1) and
// recounts its vtx list; safe beside other parts doing the same.
inline void mark_corners(const poly_t* poly, std::vector<uint8_t>& used) {
  int32_t corners = 0;
  for (const lnode_t* v = poly->vtx->head; v != nullptr; v = v->next, ++corners) {
    const auto k = static_cast<std::size_t>(ll_entry<vertex_t>(v)->pt->index - 1);
    std::atomic_ref<uint8_t>(used[k]).store(1, std::memory_order_relaxed);
  }
  poly->vtx->count = corners;
}
