#pragma once
// Everything plginfo reports about one mesh, computed once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "integer_output.h"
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
  edge_counts edges;  // of the mended mesh (edges.loops: its holes)
  int32_t pieces = 0;
  // What the weld does beyond closing cracks. Of the polygons it removes
  // (none degenerate as read): those folded within the distance (slivers),
  // whose corners all lie within it (in each of x, y and z) and end in points
  // the mended mesh keeps, which is the mend; and the others, larger or gone
  // with their points, with the polygons kept folded onto themselves (fewer
  // than three distinct points, as a b a), which is damage. And the pieces of the mended mesh that
  // join a closed part (a piece without boundary edges) of the last safe row before, or of the mesh
  // as read, with another part. A row is safe when it collapses no polygon but slivers, joins no
  // closed part and has no more edges over two polygons than the mesh as read.
  int32_t folded_within = 0;
  int32_t polygons_collapsed = 0;
  int32_t joins_closed = 0;
  bool more_over_two = false;
  bool safe = true;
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
  // Nearest distinct neighbours of the used points: each point's distance to
  // the nearest used point at another place, in the histogram whether or not
  // it has an exact twin, which is counted apart.
  std::optional<double> nearest_apart;  // smallest non-zero distance
  int32_t twin_points = 0;              // points with an exact twin
  int32_t lone_points = 0;              // no used point at another place
  std::vector<histogram_bin> histogram;
  // The weld curve, by distance.
  std::vector<curve_row> curve;
  std::optional<float> suggested;
  std::string reason;  // one sentence on the suggestion
  // The rows around the suggestion where the boundary edges are lowest among
  // the safe rows, the suggestion near its middle on the log scale.
  float plateau_low = 0.0F, plateau_high = 0.0F;
  // At the chosen distance.
  float distance = 0.0F;
  bool distance_given = false;
  mend_result mend;
  curve_row at;             // the mended mesh at the distance, as a row of the curve
  close_pairs near_misses;  // pairs of points left within twice the distance
  int32_t second_run_welded = 0;
  // PLG's integer output at the chosen distance and at the suggestion; none
  // when the output keeps the coordinates (every other format), or, at the
  // suggestion, when there is none.
  std::optional<integer_output> integer_at_distance;
  std::optional<integer_output> integer_at_suggestion;
  // Whether meshmend at the chosen distance would change the file: weld or
  // remove anything, or merge points in its integer output.
  bool changes() const {
    return mend.welded != 0 || mend.repeats_removed != 0 || mend.degenerate_removed != 0 ||
           mend.unused_removed != 0 || (integer_at_distance && integer_at_distance->merges != 0);
  }
};

// Calls PROGRESS(step, steps) as the work goes on, when set: the curve has
// steps - 2 rows, and step is the row being welded (rows copied from the one
// before are passed over); then step steps - 2 for the mend at the chosen
// distance, and steps - 1 at the end.
using progress_fn = void (*)(int step, int steps);

// Analyses MESH (float coordinates for f32, double for f64); DISTANCE is the
// -d value when one was given, WRITTEN how meshmend's output holds the mended
// points (what a second run reads).
template <class Coord>
mesh_report analyse(const basic_flat_mesh<Coord>& mesh, std::optional<float> distance,
                    progress_fn progress, output_coords written = output_coords::integers);

// Only the mend at DISTANCE, for --check and --map alone: the chosen
// distance's counts, map and integer output, and nothing else.
template <class Coord>
mesh_report analyse_at(const basic_flat_mesh<Coord>& mesh, float distance, output_coords written);

// The distances of the weld curve: 0, about 16 steps spaced evenly on a log
// scale from NEAREST (the smallest non-zero neighbour distance) up to EXTENT,
// and EXTRA; sorted, as 32-bit floats, each once.
std::vector<float> curve_distances(std::optional<double> nearest, double extent,
                                   std::optional<float> extra);

// The default distance when neither -d nor a suggestion gives one: meshmend's own.
constexpr float kMeshmendDefault = 1.0e-7F;
