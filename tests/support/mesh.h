#pragma once
// Meshes as plain arrays for tests: built into objects through the model API
// and read back from them, so tests can state meshes and results as tables.
#include <bit>
#include <cstdint>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "meshmend/model.h"
#include "meshmend/newfree.h"

namespace test_mesh {

struct xyz {
  float x;
  float y;
  float z;
};

// Exact comparison: the sign of zero counts, since survivors keep their own
// coordinates bit for bit.
inline bool operator==(const xyz& a, const xyz& b) {
  return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
         std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
         std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
}

inline std::ostream& operator<<(std::ostream& os, const xyz& p) {
  return os << '(' << p.x << ',' << p.y << ',' << p.z << ')';
}

// A mesh as arrays: points in list order, and for every polygon its code and
// its corners as 0-based positions in the points list.
struct mesh {
  std::vector<xyz> points;
  std::vector<uint32_t> codes;
  std::vector<std::vector<int32_t>> polys;
  bool operator==(const mesh&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const mesh& m) {
  os << "points:";
  for (const xyz& p : m.points) {
    os << ' ' << p;
  }
  for (std::size_t k = 0; k < m.polys.size(); ++k) {
    os << "\n  poly 0x" << std::hex << m.codes[k] << std::dec << ':';
    for (int32_t c : m.polys[k]) {
      os << ' ' << c;
    }
  }
  return os;
}

// Builds the object of M (codes default to 1 when M has fewer codes than polygons).
inline object_ptr make_object(const mesh& m) {
  object_ptr op(new_object());
  std::vector<point_t*> made;
  for (const xyz& p : m.points) {
    point_t* pt = new_point();
    pt->x = p.x;
    pt->y = p.y;
    pt->z = p.z;
    add_point(op.get(), pt);
    made.push_back(pt);
  }
  for (std::size_t k = 0; k < m.polys.size(); ++k) {
    poly_t* poly = new_poly();
    poly->code = k < m.codes.size() ? m.codes[k] : 1U;
    for (int32_t c : m.polys[k]) {
      vertex_t* v = new_vertex();
      v->pt = made.at(static_cast<std::size_t>(c));
      ll_append(poly->vtx, v);
    }
    ll_append(op->polys, poly);
  }
  return op;
}

inline object_ptr make_object(const std::vector<xyz>& points,
                              const std::vector<std::vector<int32_t>>& polys) {
  return make_object(mesh{points, {}, polys});
}

template <class T>
std::vector<T*> records(const llist_t* list) {
  std::vector<T*> out;
  for (lnode_t* n = list->head; n != nullptr; n = n->next) {
    out.push_back(ll_entry<T>(n));
  }
  return out;
}

// Reads the object back; a corner naming a point outside the list becomes -1.
inline mesh snapshot(const object_t* op) {
  mesh m;
  std::unordered_map<const point_t*, int32_t> position;
  for (point_t* pt : records<point_t>(op->points)) {
    position.emplace(pt, static_cast<int32_t>(m.points.size()));
    m.points.push_back({pt->x, pt->y, pt->z});
  }
  for (poly_t* poly : records<poly_t>(op->polys)) {
    m.codes.push_back(poly->code);
    std::vector<int32_t> corners;
    for (vertex_t* v : records<vertex_t>(poly->vtx)) {
      auto it = position.find(v->pt);
      corners.push_back(it == position.end() ? -1 : it->second);
    }
    m.polys.push_back(corners);
  }
  return m;
}

inline std::vector<int32_t> point_numbers(const object_t* op) {
  std::vector<int32_t> out;
  for (point_t* pt : records<point_t>(op->points)) {
    out.push_back(pt->index);
  }
  return out;
}

}  // namespace test_mesh
