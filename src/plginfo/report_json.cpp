/*
 * Turns a finished mesh report into one JSON document. Small helpers each build a piece of it as a
 * value, write_json nests those pieces in a single tree, and only then is the tree turned into
 * text and written. The ordered JSON type keeps keys in the order they are added, so the order of
 * the statements is the order in the output. Values that do not apply become null instead of being
 * left out, so a reader finds the same keys for every mesh. The helpers only read the report and
 * share no other state.
 */
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "report.h"

namespace {

using json = nlohmann::ordered_json;

// A float as the number its shortest text names, so that the document shows
// 0.1 rather than the float's exact binary value. Infinity, which JSON cannot
// write, is 1e39: the shortest number that a 32-bit float, as meshmend reads
// -d, rounds to infinity (minus infinity -1e39).
json distance_json(float d) {
  // Infinity has to be caught here because the JSON library dumps a number that is not finite as
  // null, which elsewhere in the document means there is no value.
  if (std::isinf(d)) {
    return d > 0 ? 1e39 : -1e39;
  }
  // Going through text drops the digits that widening would add: 0.1f widened directly prints as
  // 0.10000000149011612, while its text "0.1" parses to the double that prints as 0.1.
  return std::strtod(distance_text(d).c_str(), nullptr);
}

// A coordinate as the number its shortest text in the report's precision names.
json coord_json(double v, coord_type precision) {
  // For f32 the cast brings back the mesh's own float, so its short text can be used; any other
  // precision is dumped straight from the double.
  return precision == coord_type::f32 ? distance_json(static_cast<float>(v)) : json(v);
}

json box_corner_json(const double (&v)[3], coord_type precision) {
  return {coord_json(v[0], precision), coord_json(v[1], precision), coord_json(v[2], precision)};
}

json edges_json(const edge_counts& e) {
  // A braced list whose items are all pairs starting with a string becomes an object; any other
  // list, such as the three coordinates of a box corner, becomes an array.
  return {{"boundary_edges", e.boundary}, {"edges_over_two", e.over_two}};
}

json curve_json(const mesh_report& r) {
  json rows = json::array();
  for (const curve_row& row : r.curve) {
    json j = {
        {"distance", distance_json(row.distance)}, {"welded", row.welded},
        {"repeats_removed", row.repeats_removed},  {"degenerate_removed", row.degenerate_removed},
        {"unused_removed", row.unused_removed},    {"points_left", row.points_left},
        {"polygons_left", row.polygons_left}};
    // The two edge counts are appended here, after polygons_left, since new keys go to the end.
    j.update(edges_json(row.edges));
    j["pieces"] = row.pieces;
    j["holes"] = row.edges.loops;
    j["folded_within"] = row.folded_within;
    j["polygons_collapsed"] = row.polygons_collapsed;
    j["joins_closed"] = row.joins_closed;
    j["more_edges_over_two"] = row.more_over_two;
    j["safe"] = row.safe;
    rows.push_back(std::move(j));
  }
  return rows;
}

json neighbours_json(const mesh_report& r) {
  json bins = json::array();
  for (const histogram_bin& b : r.histogram) {
    bins.push_back({{"low", b.low}, {"high", b.high}, {"count", b.count}});
  }
  // Without a smallest distance the key stays and holds null. Both arms are wrapped in json
  // because a number and nullptr have no common type.
  return {{"smallest_apart", r.nearest_apart ? json(*r.nearest_apart) : json(nullptr)},
          {"exact_twins", r.twin_points},
          {"alone", r.lone_points},
          {"histogram", bins}};
}

// The points merged by integer output, or null when the output keeps the coordinates.
json merges_json(const std::optional<integer_output>& out) {
  // Null and 0 differ: 0 means integer output that merges no points.
  return out ? json(out->merges) : json(nullptr);
}

// The -s that keeps them apart, or null when none is needed (or none found).
json scale_json(const std::optional<integer_output>& out) {
  // The outer optional is tested first, as reading scale through an empty one would be undefined.
  return out && out->scale ? distance_json(*out->scale) : json(nullptr);
}

json before_after(int32_t before, int32_t after) { return {{"before", before}, {"after", after}}; }

json at_distance_json(const mesh_report& r) {
  const mend_result& m = r.mend;
  // Only the closest pairs are listed, while near_misses below gives the full count, so the count
  // can exceed the length of this array.
  json pairs = json::array();
  for (const point_pair& p : r.near_misses.lowest) {
    pairs.push_back({{"a", p.a}, {"b", p.b}, {"distance", p.distance}});
  }
  // In the before and after pairs, the first number describes the mesh as read and the second the
  // result at the examined distance: 12 boundary edges all closed give {"before": 12, "after": 0}.
  return {{"distance", distance_json(r.distance)},
          {"given", r.distance_given},
          {"welded", m.welded},
          {"repeats_removed", m.repeats_removed},
          {"degenerate_removed", m.degenerate_removed},
          {"unused_removed", m.unused_removed},
          {"points_left", m.points_left},
          {"polygons_left", m.polygons_left},
          {"changes", r.changes()},
          {"near_misses", r.near_misses.count},
          {"closest_near_misses", pairs},
          {"second_run_welded", r.second_run_welded},
          {"boundary_edges", before_after(r.edges.boundary, r.at.edges.boundary)},
          {"edges_over_two", before_after(r.edges.over_two, r.at.edges.over_two)},
          {"holes", before_after(r.edges.loops, r.at.edges.loops)},
          {"pieces", before_after(r.pieces, r.at.pieces)},
          {"folded_within", r.at.folded_within},
          {"polygons_collapsed", r.at.polygons_collapsed},
          {"joins_closed", r.at.joins_closed},
          {"safe", r.at.safe},
          {"integer_merges", merges_json(r.integer_at_distance)},
          {"suggested_scale", scale_json(r.integer_at_distance)}};
}

}  // namespace

void write_json(std::FILE* fp, const std::string& file, const mesh_report& r) {
  // The conditions guard values that mean nothing for an empty mesh or without a suggestion: no
  // polygons gives three nulls for the corner figures, no points a null box, and no suggestion a
  // null distance and plateau.
  json doc = {
      {"version", PLGINFO_VERSION},
      {"file", file},
      {"name", r.name},
      {"points", r.points},
      {"polygons", r.polygons},
      {"corners", r.corners},
      {"corners_per_polygon",
       r.polygons == 0
           ? json{{"least", nullptr}, {"mean", nullptr}, {"most", nullptr}}
           : json{{"least", r.least_corners}, {"mean", r.mean_corners}, {"most", r.most_corners}}},
      {"codes", r.codes},
      {"bounding_box", r.points == 0 ? json(nullptr)
                                     : json{{"low", box_corner_json(r.low, r.precision)},
                                            {"high", box_corner_json(r.high, r.precision)}}},
      {"twins", r.twins},
      {"unused_points", r.unused},
      {"repeated_corners", r.repeats},
      {"degenerate_polygons", r.degenerate},
      {"boundary_edges", r.edges.boundary},
      {"edges_over_two", r.edges.over_two},
      {"boundary_loops", r.edges.loops},
      {"pieces", r.pieces},
      {"nearest_neighbours", neighbours_json(r)},
      {"curve", curve_json(r)},
      {"suggested_distance", r.suggested ? distance_json(*r.suggested) : json(nullptr)},
      {"suggestion_reason", r.reason},
      {"suggestion_plateau", r.suggested ? json{{"low", distance_json(r.plateau_low)},
                                                {"high", distance_json(r.plateau_high)}}
                                         : json(nullptr)},
      {"suggestion_integer_merges", merges_json(r.integer_at_suggestion)},
      {"suggestion_scale", scale_json(r.integer_at_suggestion)},
      {"at_distance", at_distance_json(r)},
      {"needs_mending", r.changes()}};
  // Names come from the file as bytes; invalid UTF-8 is replaced rather than refused.
  const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
  // Stopping at the first zero byte loses nothing, since dump escapes control characters inside
  // strings, a zero byte included.
  std::fputs(text.c_str(), fp);
  std::fputc('\n', fp);
}
