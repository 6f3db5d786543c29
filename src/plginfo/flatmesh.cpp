/*
 * Converts between the linked-list object and the index-based flat mesh, in both directions. Both
 * walk points before polygons, because a corner can only be expressed once its point has a number
 * or an address.
 */
#include "plginfo/flatmesh.h"

#include "llist/llist.h"
#include "model/renumber.h"

flat_mesh flatten(object_t& obj) {
  // Numbers the points of obj itself; the corner loop below relies on these numbers counting from
  // 1 in list order.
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
  // The leading 0 gives start one entry more than there are polygons: a triangle then a quad yield
  // 0, 3, 7.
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

object_ptr make_object(const flat_mesh& mesh) {
  object_ptr obj(new_object());
  set_name(obj.get(), mesh.name.c_str());
  // Maps a point number back to its node, so corners naming the same number share one point.
  std::vector<point_t*> pts(mesh.x.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    point_t* pt = new_point();
    pt->x = mesh.x[i];
    pt->y = mesh.y[i];
    pt->z = mesh.z[i];
    add_point(obj.get(), pt);
    pts[i] = pt;
  }
  for (int32_t p = 0; p < mesh.polygons(); ++p) {
    poly_t* poly = new_poly();
    poly->code = mesh.codes[static_cast<std::size_t>(p)];
    for (int32_t c = mesh.start[static_cast<std::size_t>(p)];
         c < mesh.start[static_cast<std::size_t>(p) + 1]; ++c) {
      vertex_t* v = new_vertex();
      v->pt = pts[static_cast<std::size_t>(mesh.corners[static_cast<std::size_t>(c)])];
      ll_append(poly->vtx, v);
    }
    ll_append(obj->polys, poly);
  }
  return obj;
}
