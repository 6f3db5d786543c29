#include "model/renumber.h"

void renumber(object_t* op) {
  int32_t number = 0;
  for (lnode_t* node = op->points->head; node != nullptr; node = node->next) {
    ll_entry<point_t>(node)->index = ++number;
  }
  ll_recount(op->polys);
  for (lnode_t* node = op->polys->head; node != nullptr; node = node->next) {
    ll_recount(ll_entry<poly_t>(node)->vtx);
  }
}
