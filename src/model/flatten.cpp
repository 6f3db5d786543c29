/*
 * Copies an object's linked records into flat arrays: coordinates by axis, corners as zero-based
 * point numbers, and one code per polygon. Renumbering comes first, because the corners are taken
 * from each point's index.
 */
#include "meshmend/flat_mesh.h"
#include "meshmend/llist.h"
#include "model/renumber.h"

flat_mesh flatten(object_t& obj) {
  renumber(&obj);
  flat_mesh mesh;
  if (obj.name != nullptr) {
    mesh.name = obj.name;
  }
  for (const lnode_t* n = obj.points->head; n != nullptr; n = n->next) {
    const point_t* pt = ll_entry<point_t>(n);
    mesh.x.push_back(pt->x);
    mesh.y.push_back(pt->y);
    mesh.z.push_back(pt->z);
  }
  // A triangle and then a quad give 0, 3, 7.
  mesh.start.push_back(0);
  for (const lnode_t* n = obj.polys->head; n != nullptr; n = n->next) {
    const poly_t* poly = ll_entry<poly_t>(n);
    for (const lnode_t* v = poly->vtx->head; v != nullptr; v = v->next) {
      mesh.corners.push_back(ll_entry<vertex_t>(v)->pt->index - 1);
    }
    mesh.codes.push_back(poly->code);
    mesh.start.push_back(static_cast<int32_t>(mesh.corners.size()));
  }
  return mesh;
}
