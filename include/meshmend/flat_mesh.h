#pragma once
// A read-only, flat copy of one object: coordinates by input point number and
// the polygons' corners as input point numbers (from 0), in file order, for
// work that needs no records (plginfo's analysis, the flat mend).
#include <cstdint>
#include <string>
#include <vector>

#include "meshmend/newfree.h"

struct flat_mesh {
  std::string name;
  std::vector<float> x, y, z;    // one entry per point, in list order
  std::vector<int32_t> start;    // polygon p's corners are corners[start[p] .. start[p + 1])
  std::vector<int32_t> corners;  // point numbers from 0
  std::vector<uint32_t> codes;   // one per polygon

  int32_t points() const { return static_cast<int32_t>(x.size()); }
  int32_t polygons() const { return static_cast<int32_t>(codes.size()); }
};

// Copies the object's points, polygons, codes and name. Only the points'
// numbers change (renumbered 1..n in list order).
flat_mesh flatten(object_t& obj);
