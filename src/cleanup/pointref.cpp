#include "cleanup/pointref.h"

#include <cstdlib>
#include <vector>

#include "meshmend/fatal.h"
#include "meshmend/msg.h"
#include "meshmend/remove.h"
#include "model/renumber.h"

namespace {
constexpr const char* kModule = "pointref";

// Files one use of a point at the head of its chain, so a chain lists its uses
// in the reverse of the order in which the polygons were walked.
void file_use(ptref_t** array, poly_t* poly, vertex_t* vertex) {
  auto* ptref = static_cast<ptref_t*>(std::calloc(1, sizeof(ptref_t)));
  FATAL_CHECK(ptref != nullptr, "ptref != NULL", kModule);
  ptref->poly = poly;
  ptref->vertex = vertex;
  ptref_t*& slot = array[vertex->pt->index];
  ptref->next = slot;
  slot = ptref;
}

void free_chain(ptref_t* ptref) {
  while (ptref != nullptr) {
    ptref_t* next = ptref->next;
    std::free(ptref);
    ptref = next;
  }
}

}  // namespace

ptref_t** mk_point_refs(object_t* op) {
  renumber(op);
  const int32_t count = op->points->count;
  const std::size_t slots = static_cast<std::size_t>(count < 0 ? 0 : count) + 1;
  auto** array = static_cast<ptref_t**>(std::calloc(slots, sizeof(ptref_t*)));
  FATAL_CHECK(array != nullptr, "array != NULL", kModule);
  for (lnode_t* pnode = op->polys->head; pnode != nullptr; pnode = pnode->next) {
    auto* poly = ll_entry<poly_t>(pnode);
    for (lnode_t* vnode = poly->vtx->head; vnode != nullptr; vnode = vnode->next) {
      file_use(array, poly, ll_entry<vertex_t>(vnode));
    }
  }
  return array;
}

void free_point_refs(ptref_t** array, int32_t count) {
  // Slot 0 never holds a chain.
  for (int32_t k = count; k >= 1; --k) {
    free_chain(array[k]);
  }
  std::free(array);
}

int merge_points(point_t* first, point_t* second, ptref_t** array) {
  // The two points must be distinct; the lower number survives.
  const int result = first->index < second->index ? 0 : 1;
  point_t* survivor = result == 0 ? first : second;
  const point_t* absorbed = result == 0 ? second : first;
  ptref_t* head = array[absorbed->index];
  if (head == nullptr) {
    return result;  // nothing uses the absorbed point: nothing to move
  }
  ptref_t* last = head;
  for (ptref_t* ptref = head; ptref != nullptr; ptref = ptref->next) {
    ptref->vertex->pt = survivor;
    last = ptref;
  }
  // The absorbed uses go in front of the survivor's own, both in their old order.
  last->next = array[survivor->index];
  array[survivor->index] = head;
  array[absorbed->index] = nullptr;
  return result;
}

void dump_point_refs(object_t* op, ptref_t** array) {
  msg_print("\nPoint References:\n");
  for (int32_t k = 0; k <= op->points->count; ++k) {
    msg_print("Point %d: ", k);
    for (const ptref_t* ptref = array[k]; ptref != nullptr; ptref = ptref->next) {
      msg_print("\t%p=(f%p,v%p,n%p,#%d)\n", static_cast<const void*>(ptref),
                static_cast<const void*>(ptref->poly), static_cast<const void*>(ptref->vertex),
                static_cast<const void*>(ptref->next), ptref->vertex->pt->index);
    }
  }
}

int32_t remove_unused_points(object_t* op) {
  // A point is unused when its chain in a reference table would be empty: no
  // corner names it. The numbering and the recount are those of the table.
  const auto count = static_cast<std::size_t>(number_points(op));
  // The renumbering comes with the removal; the polygon lists were just
  // recounted and nothing has changed them since.
  return release_unused(op, recount_marking_used(op, count));
}
