/*
 * Prints a finished mesh report to a stdio stream, and separately the table from input to output
 * point numbers. The report's sections run in a fixed order: the object, its faults, the weld
 * curve, the neighbour histogram and the outcome at one distance. All of them read the same
 * constant report and work out only presentation: extents, bar lengths and the row to mark.
 * Distances go through one formatter in each section, so the same value reads alike wherever it
 * appears.
 */
#include <algorithm>

#include "put.h"
#include "report.h"

namespace {

void line(std::FILE* fp, const std::string& label, const std::string& value) {
  // A label longer than 34 characters is not cut; it pushes its value to the right.
  put(fp, "  {:<34}{}\n", label, value);
}

void write_object(std::FILE* fp, const std::string& file, const mesh_report& r) {
  put(fp, "{}\nObject\n", file);
  line(fp, "name", r.name);
  line(fp, "points", std::to_string(r.points));
  line(fp, "polygons", std::to_string(r.polygons));
  line(fp, "corners", std::to_string(r.corners));
  line(fp, "corners per polygon",
       fmt::format("{} least, {:.2f} mean, {} most", r.least_corners, r.mean_corners,
                   r.most_corners));
  line(fp, "distinct polygon codes", std::to_string(r.codes));
  const char* axis[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    // Only the x row carries the label; the empty ones still fill the column, so the three axes
    // align.
    line(fp, a == 0 ? "bounding box" : "",
         fmt::format("{} {} .. {} (extent {:.7g})", axis[a], coord_text(r.low[a], r.precision),
                     coord_text(r.high[a], r.precision), r.high[a] - r.low[a]));
  }
}

void write_faults(std::FILE* fp, const mesh_report& r) {
  put(fp, "What is wrong now\n");
  line(fp, "used points with an exact twin", std::to_string(r.twins));
  line(fp, "unused points", std::to_string(r.unused));
  line(fp, "repeated consecutive corners", std::to_string(r.repeats));
  line(fp, "degenerate polygons", std::to_string(r.degenerate));
  line(fp, "boundary edges (cracks)", std::to_string(r.edges.boundary));
  line(fp, "edges over two polygons", std::to_string(r.edges.over_two));
  line(fp, "boundary loops (holes)", std::to_string(r.edges.loops));
  line(fp, "connected pieces", std::to_string(r.pieces));
}

void write_curve(std::FILE* fp, const mesh_report& r) {
  put(fp, "Weld curve (what meshmend -d DISTANCE reports and leaves)\n");
  // The two leading blanks stand over the mark and the blank that start each row below.
  put(fp, "  {:>13} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>7}\n", "distance", "welded",
      "repeats", "degen", "unused", "points", "polygons", "boundary", "over2", "pieces");
  for (const curve_row& row : r.curve) {
    // Exact float equality: a suggestion differing from the row's distance in even the last bit
    // leaves that row unmarked.
    const bool mark = r.suggested && *r.suggested == row.distance;
    put(fp, "{} {:>13} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>7}\n", mark ? '*' : ' ',
        distance_text(row.distance), row.welded, row.repeats_removed, row.degenerate_removed,
        row.unused_removed, row.points_left, row.polygons_left, row.edges.boundary,
        row.edges.over_two, row.pieces);
  }
  if (r.suggested) {
    put(fp, "Suggested distance: {}\n  ({})\n", distance_text(*r.suggested), r.reason);
  } else {
    put(fp, "Suggested distance: none\n  ({})\n", r.reason);
  }
}

void write_histogram(std::FILE* fp, const mesh_report& r) {
  put(fp, "Nearest used neighbour of each used point (cube metric)\n");
  // Starting from at least 1 keeps the division in the bar width valid when every count is zero.
  // Lone points have no bar and do not affect the scale.
  int32_t most = std::max(r.twin_points, 1);
  for (const histogram_bin& b : r.histogram) {
    most = std::max(most, b.count);
  }
  auto bar = [&](int32_t count) {
    // Scales to 40 characters and rounds up, so a small count still shows: with most = 1000, a
    // count of 1 gives 1039 / 1000 = 1, 1000 gives 40 and 0 gives none. The product is 64-bit
    // because count * 40 passes the int32 range above 53687091.
    const auto width =
        static_cast<std::size_t>((static_cast<int64_t>(count) * 40 + most - 1) / most);
    return std::string(width, '#');
  };
  // The label's 27 columns equal a bin's range below: 12 + 4 + 11.
  put(fp, "  {:>27} {:>9} {}\n", "0 (exact twin)", r.twin_points, bar(r.twin_points));
  for (const histogram_bin& b : r.histogram) {
    put(fp, "  {:>12.4g} .. {:<11.4g} {:>9} {}\n", b.low, b.high, b.count, bar(b.count));
  }
  if (r.lone_points > 0) {
    put(fp, "  {:>27} {:>9}\n", "no other point", r.lone_points);
  }
}

void write_at_distance(std::FILE* fp, const mesh_report& r) {
  const mend_result& m = r.mend;
  // A distance the caller gave gets no remark; otherwise the remark tells whether it came from the
  // suggestion or the default.
  put(fp, "At distance {}{}\n", distance_text(r.distance),
      r.distance_given ? "" : (r.suggested ? " (the suggestion)" : " (meshmend's default)"));
  line(fp, "points welded", std::to_string(m.welded));
  line(fp, "repeat corners removed", std::to_string(m.repeats_removed));
  line(fp, "degenerate polygons removed", std::to_string(m.degenerate_removed));
  line(fp, "unused points removed", std::to_string(m.unused_removed));
  line(fp, "points and polygons left",
       fmt::format("{} points, {} polygons", m.points_left, m.polygons_left));
  line(fp, "near misses (within twice)", std::to_string(r.near_misses.count));
  for (const point_pair& p : r.near_misses.lowest) {
    put(fp, "  {:<34}{} and {}, {:.6g} apart\n", "", p.a, p.b, p.distance);
  }
  line(fp, "welded by a second run", std::to_string(r.second_run_welded));
}

}  // namespace

std::string distance_text(float d) { return fmt::format("{}", d); }

std::string coord_text(double v, coord_type precision) {
  // Narrowing first gives the shortest text that reads back as the same float: a stored 0.1f
  // prints as 0.1, while its double value would print as 0.10000000149011612.
  return precision == coord_type::f32 ? distance_text(static_cast<float>(v)) : fmt::format("{}", v);
}

void write_text(std::FILE* fp, const std::string& file, const mesh_report& r) {
  write_object(fp, file, r);
  write_faults(fp, r);
  write_curve(fp, r);
  write_histogram(fp, r);
  write_at_distance(fp, r);
}

void write_map(std::FILE* fp, const mesh_report& r) {
  // Indexed by input point number, from 0; a point with no output number gets "-", so every input
  // point has a line.
  const auto& out = r.mend.output_number;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != kPointGone) {
      put(fp, "{} {}\n", i, out[i]);
    } else {
      put(fp, "{} -\n", i);
    }
  }
}
