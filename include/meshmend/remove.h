#pragma once
#include <cstdint>
#include <vector>

#include "meshmend/model.h"

class worker_team;

// Removes (and releases) every corner that names the same point as the kept
// corner before it. Returns how many went. Fatal: "obj != NULL" (module remove).
int32_t remove_repeat_vertices(object_t* obj);

// Removes (and releases) every polygon with fewer than three corners.
// Returns how many went.
int32_t remove_degenerate_polys(object_t* obj);

// The three passes after the weld in one walk over the polygons and one over
// the points: the object and the counts of remove_repeat_vertices,
// remove_degenerate_polys and remove_unused_points run in turn, which stay as
// its plain form (the cleanup differential test runs both). Fatal: "obj != NULL".
struct removal_counts {
  int32_t repeats;
  int32_t degenerates;
  int32_t unused;
};
removal_counts remove_after_weld(object_t* obj);
// The same with the walks shared out on TEAM (kept for the whole run; null:
// threads started for each). The object and the counts never depend on it.
removal_counts remove_after_weld_on(object_t* obj, worker_team* team);

// Unlinks and releases every point whose flag in USED (by list position) is 0
// and renumbers the rest; returns how many went. The points must be numbered.
int32_t release_unused(object_t* op, const std::vector<uint8_t>& used);
