/*
 * Copies the pointers of an object's point list into an array numbered from 1.
 */
#include "model/mkarray.h"

#include <cstdlib>

#include "meshmend/fatal.h"

point_t** mk_point_array(object_t* op) {
  const int32_t n = op->points->count;
  // The extra slot also keeps the size above zero for an empty list.
  const std::size_t slots = static_cast<std::size_t>(n < 0 ? 0 : n) + 1;
  auto** parray = static_cast<point_t**>(std::calloc(slots, sizeof(point_t*)));
  FATAL_CHECK(parray != nullptr, "parray != NULL", "mkarray");
  lnode_t* node = op->points->head;
  for (int32_t i = 1; i <= n; ++i) {
    parray[i] = ll_entry<point_t>(node);
    node = node->next;
  }
  return parray;
}
