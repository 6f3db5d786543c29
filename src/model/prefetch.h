#pragma once
// A walk over the polygons that asks, a few polygons ahead, for the cache
// lines of the points their corners use: a corner's point may lie anywhere in
// memory, and fetching it early lets the walk go on while it comes.
#include "meshmend/model.h"

class corner_prefetch {
 public:
  explicit corner_prefetch(const llist_t* polys) : ahead_(polys->head) {
    for (int i = 0; i < kAhead && ahead_ != nullptr; ++i) {
      fetch();
    }
  }

  // Called once for each polygon the walk takes.
  void next() {
    if (ahead_ != nullptr) {
      fetch();
    }
  }

 private:
  static constexpr int kAhead = 8;

  void fetch() {
    for (const lnode_t* vn = ll_entry<poly_t>(ahead_)->vtx->head; vn != nullptr; vn = vn->next) {
      __builtin_prefetch(&ll_entry<vertex_t>(vn)->pt->index);
    }
    ahead_ = ahead_->next;
  }

  const lnode_t* ahead_;
};
