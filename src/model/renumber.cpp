#include "model/renumber.h"

// The lists are walked once each: the polygon walk recounts every vtx list and
// counts the polygons on the way, so a large object is read from memory only
// once per list.
void renumber(object_t* op) {
  int32_t number = 0;
  for (lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    ll_entry<point_t>(node)->index = ++number;
  }
  llist_t* const polys = op->polys;
  int32_t count = 0;
  for (lnode_t* node = polys->head; node != nullptr; node = node->next) {
    ll_recount(ll_entry<poly_t>(node)->vtx);
    ++count;
  }
  polys->count = count;
}
