#pragma once
// The removals after a weld on flat tables, for meshes mended without records:
// repeated corners, polygons left with fewer than three corners and unused
// points, with the counts remove_after_weld gives on the records (the test
// FlatMendDifferential ties the two). Only point numbers take part, so the
// coordinates may be of any type.
#include <cstdint>
#include <span>
#include <vector>

#include "meshmend/remove.h"

class worker_team;

// The output number of a point that is gone.
constexpr int32_t kPointGone = -1;

// Per point of POINTS, 1 when some corner of CORNERS (0-based point numbers)
// names it, else 0: the table weld_survivors takes.
// Fatal: "0 <= corner < points" (module flat_mend).
std::vector<uint8_t> used_points(const std::vector<int32_t>& corners, int32_t points);

struct flat_mend_result {
  std::vector<int32_t> start;    // polygon q left: corners[start[q] .. start[q + 1]); start[0] = 0
  std::vector<int32_t> corners;  // output point numbers
  std::vector<int32_t> source;   // per polygon left, its input polygon number
  // Per input point its number in output order (from 0), or kPointGone; a
  // welded point has its survivor's number.
  std::vector<int32_t> output_number;
  removal_counts counts{0, 0, 0};
  int32_t points_left = 0;
};

// Mends the polygons START/CORNERS (polygon p: corners[start[p] .. start[p + 1]),
// START[0] = 0, point numbers below POINTS) after a weld: SURVIVOR gives per
// point the point its corners take, as weld_survivors does (each a survivor no
// higher than the point), or is empty when nothing was welded. A run of corners
// on one point keeps its first; the last corner is not compared with the first.
// Fatal: "polygons fit the corners", "0 <= corner < points", "survivor table
// fits the points", "survivor[k] <= k, a survivor itself" (module flat_mend).
flat_mend_result flat_mend(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                           int32_t points, const std::vector<uint32_t>& survivor);
// The same on tables in any memory the caller holds (the Python module passes
// its arrays' buffers).
flat_mend_result flat_mend(std::span<const int32_t> start, std::span<const int32_t> corners,
                           int32_t points, const std::vector<uint32_t>& survivor);

// The same in PARTS parts (0: as many as the tables are worth) on TEAM (null:
// threads started for each step); the result never depends on either. The
// plain flat_mend is its reference (FlatMendOn ties the two).
flat_mend_result flat_mend_on(std::span<const int32_t> start, std::span<const int32_t> corners,
                              int32_t points, const std::vector<uint32_t>& survivor,
                              worker_team* team, std::size_t parts = 0);
