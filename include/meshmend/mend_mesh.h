#pragma once
// The tool's mend on a mesh held in flat tables: the same weld, the same three
// removals, the same counts and the same report as on the object records.
#include <cstdint>
#include <vector>

#include "meshmend/mesh_data.h"

class worker_team;

struct mend_counts {
  int32_t welded = 0;       // "Welded %d points"
  int32_t repeats = 0;      // "Remove repeat vertex references"
  int32_t degenerates = 0;  // "Remove degenerate polygons"
  int32_t unused = 0;       // "Remove unused points"
};

// Welds MESH's points at DISTANCE as weld_points welds an object with those
// points and polygons (printing the same lines through msg_print), then makes
// the removals of remove_after_weld. MESH becomes the mended mesh: the points
// left in their order, the polygons left with their corners renumbered.
// POINT_MAP, when given, gets per input point its number in the mended mesh
// (from 0; a welded point has its survivor's), or -1 for a point removed.
mend_counts mend_mesh(mesh_data& mesh, double distance, std::vector<int32_t>* point_map = nullptr);

// The same with every pass in parts on TEAM (kept for the whole run; null:
// threads started for each step); the mesh, the counts, the map and the lines
// printed never depend on it. mend_mesh is its reference (MendMeshOn ties them).
mend_counts mend_mesh_on(mesh_data& mesh, double distance, worker_team* team,
                         std::vector<int32_t>* point_map = nullptr);
