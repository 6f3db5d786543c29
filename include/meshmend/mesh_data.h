#pragma once
// One mesh in flat tables, as a file other than PLG holds it: the points'
// coordinates with the precision the file gave them, the polygons as 0-based
// point numbers in file order, and what the reader read but does not keep.
#include <cstdint>
#include <string>
#include <vector>

// The precision of the coordinates a file holds: 32-bit floats (STL, float
// PLY, PLG) or 64-bit doubles (double PLY, and the untyped text of OBJ and OFF).
enum class coord_type : uint8_t { f32, f64 };

struct mesh_data {
  std::string name;  // the object's name; empty when the file gives none
  coord_type precision = coord_type::f32;
  std::vector<double> xyz;           // point k at xyz[3k .. 3k + 2], the file's values exactly
  std::vector<int32_t> start{0};     // polygon p: corners[start[p] .. start[p + 1])
  std::vector<int32_t> corners;      // 0-based point numbers
  std::vector<std::string> dropped;  // what was read and not kept, as plural nouns
                                     // ("normals", "vertex colours"), each named once
  bool ascii = false;                // the file was text (chooses the PLY encoding written)

  int32_t points() const { return static_cast<int32_t>(xyz.size() / 3); }
  int32_t polygons() const { return static_cast<int32_t>(start.size() - 1); }
};

// What a writer reports beside success: the points of a double mesh whose
// coordinates changed when written as 32-bit floats.
struct write_stats {
  int32_t rounded_points = 0;
};
