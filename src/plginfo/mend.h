#pragma once
// What one meshmend run at a given distance does to a mesh: the weld made by
// the library itself on a fresh copy, then the removal passes, done here on the
// flat tables exactly as the library's passes do them on the lists.
#include <cstdint>
#include <vector>

#include "plginfo/flatmesh.h"

struct mend_result {
  float distance = 0.0F;
  int32_t welded = 0;              // what "Welded %d points" reports
  int32_t repeats_removed = 0;     // "Remove repeat vertex references"
  int32_t degenerate_removed = 0;  // "Remove degenerate polygons"
  int32_t unused_removed = 0;      // "Remove unused points"
  int32_t points_left = 0;
  int32_t polygons_left = 0;
  // The polygons left, in order, their corners named by input point number.
  std::vector<int32_t> start;
  std::vector<int32_t> corners;
  std::vector<uint32_t> codes;
  // Per input point: its number in the written file (from 0), or -1 when the
  // point is gone. A welded point has its survivor's number.
  std::vector<int32_t> output_number;
  // Per input point: the point its corners name after welding (itself when not welded).
  std::vector<int32_t> survivor;
};

// Welds one object again and again at different distances: after each weld
// every corner is pointed back at its own point, so that the next weld starts
// from the object as read (welding only re-points corners).
class mend_session {
 public:
  // OBJ must hold the points and polygons of MESH (flatten made MESH from it).
  mend_session(object_ptr obj, const flat_mesh& mesh);

  // What meshmend -d DISTANCE reports and writes. The message channel should
  // be closed, or the weld's progress goes to it.
  mend_result mend_at(float distance);

 private:
  object_ptr obj_;
  const flat_mesh& mesh_;
  std::vector<vertex_t*> corners_;  // every corner in file order
  std::vector<point_t*> points_;    // by input number
};

// Mends a fresh copy of MESH at DISTANCE.
mend_result mend_at(const flat_mesh& mesh, float distance);

// The corners of the mended mesh as meshmend writes it: points renumbered in
// output order with coordinates truncated toward zero.
flat_mesh written_mesh(const flat_mesh& mesh, const mend_result& mend);
