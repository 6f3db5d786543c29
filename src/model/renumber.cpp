#include "model/renumber.h"

// One byte per point keeps the corners' writes, which may land anywhere, in cache.
std::vector<uint8_t> recount_marking_used(object_t* op, std::size_t n) {
  std::vector<uint8_t> used(n, 0);
  recount_polys(
      op, [&used](const vertex_t* v) { used[static_cast<std::size_t>(v->pt->index - 1)] = 1; });
  return used;
}

void renumber(object_t* op) {
  number_points(op);
  recount_polys(op, [](const vertex_t*) {});
}
