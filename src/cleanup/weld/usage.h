#pragma once
// Numbering the points and finding the ones in use, as the passes that file
// points by number need them; flat tables instead of reference chains.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/model.h"

// Numbers the points 1..n in list order and returns them in that order.
std::vector<point_t*> number_points(object_t* op);

// Numbers the points 1..n in list order and returns n.
std::size_t count_points(object_t* op);

// Recounts the polygon list and every vertex list, as renumber does, and flags
// by list position (number - 1) each of the N points that some corner uses.
// The points must be numbered.
std::vector<uint8_t> mark_used(object_t* op, std::size_t n);

// Unlinks and releases every point whose flag in USED (by list position) is 0
// and renumbers the rest; returns how many went. The points must be numbered.
int32_t release_unused(object_t* op, const std::vector<uint8_t>& used);
