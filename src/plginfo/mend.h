#pragma once
// What one meshmend run at a given distance does to a mesh: the weld made by
// the library's own merges on the flat tables, then the library's flat mend
// (meshmend/flat_mend.h), which makes the removals as meshmend's passes do.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "meshmend/flat_mend.h"
#include "meshmend/flat_mesh.h"

struct mend_result {
  float distance = 0.0F;
  int32_t welded = 0;              // what "Welded %d points" reports
  int32_t repeats_removed = 0;     // "Remove repeat vertex references"
  int32_t degenerate_removed = 0;  // "Remove degenerate polygons"
  int32_t unused_removed = 0;      // "Remove unused points"
  int32_t points_left = 0;
  int32_t polygons_left = 0;
  // The polygons left, in order, their corners named by output number, and
  // per polygon left its input polygon number.
  std::vector<int32_t> start;
  std::vector<int32_t> corners;
  std::vector<int32_t> source;
  // Per input point: its number in the written file (from 0), or kPointGone.
  // A welded point has its survivor's number.
  std::vector<int32_t> output_number;
  // Per input point: the point its corners name after welding (itself when not welded).
  std::vector<int32_t> survivor;
};

// Welds one mesh again and again at different distances, each weld on the
// flat tables of the mesh as read, so that the rows are independent of one
// another and may be made at the same time.
class mend_session {
 public:
  explicit mend_session(const flat_mesh& mesh);

  // What meshmend -d DISTANCE reports and writes.
  mend_result mend_at(float distance) const;

  // Whether at DISTANCE every used point lies in the weld's cube of every
  // other: then the weld takes them all into the lowest-numbered one.
  bool all_within(float distance) const;

  // By input number: whether a corner names the point (used_points).
  const std::vector<uint8_t>& used() const { return used_; }

 private:
  const flat_mesh& mesh_;
  std::vector<uint8_t> used_;
  std::optional<uint32_t> lowest_used_;  // none when no corner names a point
  std::array<float, 3> low_{}, high_{};  // the box of the used points
};

// Mends a fresh copy of MESH at DISTANCE.
mend_result mend_at(const flat_mesh& mesh, float distance);

// The corners of the mended mesh as meshmend writes it: points renumbered in
// output order with coordinates truncated toward zero.
flat_mesh written_mesh(const flat_mesh& mesh, const mend_result& mend);
