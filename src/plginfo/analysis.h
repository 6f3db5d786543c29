#pragma once
// Everything plginfo reports about one mesh, computed once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mend.h"
#include "meshmend/flat_mesh.h"
#include "meshmend/mesh_data.h"
#include "neighbours.h"
#include "topology.h"

struct curve_row {
  float distance = 0.0F;
  int32_t welded = 0;
  int32_t repeats_removed = 0;
  int32_t degenerate_removed = 0;
  int32_t unused_removed = 0;
  int32_t points_left = 0;
  int32_t polygons_left = 0;
  edge_counts edges;  // of the mended mesh
  int32_t pieces = 0;
};

struct histogram_bin {
  double low = 0.0;   // the bin holds distances in [low, high)
  double high = 0.0;  // (the last bin includes its upper end)
  int32_t count = 0;
};

struct mesh_report {
  // The object as read.
  std::string name;
  int32_t points = 0, polygons = 0, corners = 0;
  int32_t least_corners = 0, most_corners = 0;
  double mean_corners = 0.0;
  int32_t codes = 0;  // distinct polygon codes
  // The bounding box of all points, in the precision of the coordinates (a
  // float shows as the float's shortest text).
  coord_type precision = coord_type::f32;
  double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
  // What is wrong now.
  int32_t twins = 0;   // used points with another used point at the same place
  int32_t unused = 0;  // points no polygon uses
  int32_t repeats = 0, degenerate = 0;
  edge_counts edges;
  int32_t pieces = 0;
  // Nearest neighbours of the used points.
  std::optional<double> nearest_apart;  // smallest non-zero one
  int32_t twin_points = 0;              // distance 0
  int32_t lone_points = 0;              // no other used point
  std::vector<histogram_bin> histogram;
  // The weld curve, by distance.
  std::vector<curve_row> curve;
  std::optional<float> suggested;
  std::string reason;  // one sentence on the suggestion
  // At the chosen distance.
  float distance = 0.0F;
  bool distance_given = false;
  mend_result mend;
  close_pairs near_misses;  // pairs of points left within twice the distance
  int32_t second_run_welded = 0;
  bool changes() const {
    return mend.welded != 0 || mend.repeats_removed != 0 || mend.degenerate_removed != 0 ||
           mend.unused_removed != 0;
  }
};

// Calls PROGRESS(step, steps) as the work goes on, when set.
using progress_fn = void (*)(int step, int steps);

// Analyses MESH (float coordinates for f32, double for f64); DISTANCE is the
// -d value when one was given, WRITTEN how meshmend's output holds the mended
// points (what a second run reads).
template <class Coord>
mesh_report analyse(const basic_flat_mesh<Coord>& mesh, std::optional<float> distance,
                    progress_fn progress, output_coords written = output_coords::integers);

// The distances of the weld curve: 0, about 16 steps spaced evenly on a log
// scale from NEAREST (the smallest non-zero neighbour distance) up to EXTENT,
// and EXTRA; sorted, as 32-bit floats, each once.
std::vector<float> curve_distances(std::optional<double> nearest, double extent,
                                   std::optional<float> extra);

// The default distance when neither -d nor a suggestion gives one: meshmend's own.
constexpr float kMeshmendDefault = 1.0e-7F;
