#pragma once
// A read-only, flat copy of one mesh: coordinates by input point number and
// the polygons' corners as input point numbers (from 0), in file order, for
// work that needs no records (plginfo's analysis, the flat mend). The
// coordinates are 32-bit floats for a PLG object and for files of floats,
// doubles for files of doubles, so that they hold the values the file gave.
#include <cstdint>
#include <string>
#include <vector>

#include "meshmend/newfree.h"

template <class Coord>
struct basic_flat_mesh {
  std::string name;
  std::vector<Coord> x, y, z;    // one entry per point, in list order
  std::vector<int32_t> start;    // polygon p's corners are corners[start[p] .. start[p + 1])
  std::vector<int32_t> corners;  // point numbers from 0
  std::vector<uint32_t> codes;   // one per polygon

  int32_t points() const { return static_cast<int32_t>(x.size()); }
  int32_t polygons() const { return static_cast<int32_t>(codes.size()); }
};

using flat_mesh = basic_flat_mesh<float>;
using flat_mesh64 = basic_flat_mesh<double>;

// Copies the object's points, polygons, codes and name. Only the points'
// numbers change (renumbered 1..n in list order).
flat_mesh flatten(object_t& obj);
