#include "analysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <set>
#include <type_traits>
#include <utility>

#include "meshmend/flat_mend.h"
#include "meshmend/threads.h"

namespace {

template <class Coord>
void describe_object(const basic_flat_mesh<Coord>& mesh, mesh_report& r) {
  r.name = mesh.name;
  r.points = mesh.points();
  r.polygons = mesh.polygons();
  r.corners = static_cast<int32_t>(mesh.corners.size());
  std::set<uint32_t> codes(mesh.codes.begin(), mesh.codes.end());
  r.codes = static_cast<int32_t>(codes.size());
  for (std::size_t p = 0; p + 1 < mesh.start.size(); ++p) {
    const int32_t k = mesh.start[p + 1] - mesh.start[p];
    r.least_corners = p == 0 ? k : std::min(r.least_corners, k);
    r.most_corners = std::max(r.most_corners, k);
  }
  r.mean_corners = r.polygons == 0 ? 0.0 : static_cast<double>(r.corners) / r.polygons;
  r.precision = std::is_same_v<Coord, float> ? coord_type::f32 : coord_type::f64;
  const std::vector<Coord>* axes[3] = {&mesh.x, &mesh.y, &mesh.z};
  for (int a = 0; a < 3; ++a) {
    const auto& v = *axes[a];
    if (!v.empty()) {
      const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
      r.low[a] = static_cast<double>(*lo);
      r.high[a] = static_cast<double>(*hi);
    }
  }
}

// Repeats, degenerate polygons and edges of the mesh as read: the flat mend
// with nothing welded.
template <class Coord>
void describe_faults(const basic_flat_mesh<Coord>& mesh, mesh_report& r) {
  const flat_mend_result as_read = flat_mend(mesh.start, mesh.corners, mesh.points(), {});
  r.repeats = as_read.counts.repeats;
  r.degenerate = as_read.counts.degenerates;
  r.edges = count_edges(mesh.start, mesh.corners, mesh.points());
  r.pieces = count_pieces(mesh.start, mesh.corners, mesh.points());
}

// The numbers of the points USED flags, in order.
std::vector<int32_t> used_ids(const std::vector<uint8_t>& used) {
  std::vector<int32_t> ids;
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (used[i] != 0) {
      ids.push_back(static_cast<int32_t>(i));
    }
  }
  return ids;
}

// Log bins, four to a factor of ten, from the smallest non-zero distance up.
void fill_histogram(const std::vector<double>& nearest, mesh_report& r) {
  double most = 0.0;
  for (const double d : nearest) {
    r.twin_points += d == 0.0 ? 1 : 0;
    r.lone_points += std::isinf(d) ? 1 : 0;
    if (std::isfinite(d)) {
      most = std::max(most, d);
    }
  }
  if (!r.nearest_apart) {
    return;
  }
  const double step = std::pow(10.0, 0.25);
  const double low = *r.nearest_apart;
  const int bins =
      std::max(1, static_cast<int>(std::ceil(std::log(most / low) / std::log(step) + 1e-9)));
  for (int b = 0; b < bins; ++b) {
    r.histogram.push_back({low * std::pow(step, b), low * std::pow(step, b + 1), 0});
  }
  for (const double d : nearest) {
    if (d > 0.0 && std::isfinite(d)) {
      auto b = static_cast<int>(std::floor(std::log(d / low) / std::log(step)));
      b = std::clamp(b, 0, bins - 1);
      ++r.histogram[static_cast<std::size_t>(b)].count;
    }
  }
}

// The row of one mend: its corners are output numbers, below its points left,
// which renames the points in order and so keeps every edge and piece count.
curve_row row_of(const mend_result& m) {
  curve_row row;
  row.distance = m.distance;
  row.welded = m.welded;
  row.repeats_removed = m.repeats_removed;
  row.degenerate_removed = m.degenerate_removed;
  row.unused_removed = m.unused_removed;
  row.points_left = m.points_left;
  row.polygons_left = m.polygons_left;
  row.edges = count_edges(m.start, m.corners, m.points_left);
  row.pieces = count_pieces(m.start, m.corners, m.points_left);
  return row;
}

// The smallest distance at which the boundary edges are lowest, among the rows
// before the first that removes a polygon.
void suggest(mesh_report& r) {
  if (r.edges.boundary == 0) {
    r.reason = "the mesh has no boundary edges, so there is no crack to close";
    return;
  }
  const curve_row* best = nullptr;
  for (const curve_row& row : r.curve) {
    if (row.degenerate_removed > r.degenerate) {
      break;
    }
    if (best == nullptr || row.edges.boundary < best->edges.boundary) {
      best = &row;
    }
  }
  if (best == nullptr || best->edges.boundary >= r.edges.boundary) {
    r.reason = "no distance closes a boundary edge without collapsing polygons";
    return;
  }
  r.suggested = best->distance;
  r.reason = "it brings the boundary edges from " + std::to_string(r.edges.boundary) + " to " +
             std::to_string(best->edges.boundary) +
             ", their lowest before welding collapses any polygon";
}

// The boundary edges of the curve row that CHOSEN was made for.
int32_t chosen_boundary(const mesh_report& r, const mend_result& chosen) {
  for (const curve_row& row : r.curve) {
    if (row.distance == chosen.distance) {
      return row.edges.boundary;
    }
  }
  return INT32_MAX;
}

// Nearest neighbours of the used points USED and the histogram of their distances.
template <class Coord>
void describe_neighbours(const basic_flat_mesh<Coord>& mesh, const std::vector<int32_t>& used,
                         mesh_report& r) {
  r.unused = r.points - static_cast<int32_t>(used.size());
  double apart = 0.0;
  const std::vector<double> nearest = nearest_distances(mesh, used, apart);
  if (std::isfinite(apart)) {
    r.nearest_apart = apart;
  }
  fill_histogram(nearest, r);
  r.twins = r.twin_points;
}

// The margin around distance D beyond which the weld's test cannot disagree
// with a pair distance computed here: its bounds P - D and P + D are rounded
// once in double precision, by at most (|P| + D) 2^-53, and a difference of
// two coordinates in double by at most |P| 2^-52, LARGEST bounding every |P|. A
// pair further than the margin below D passes both ways; above, fails both.
double test_margin(double d, double largest) { return (largest + d) * 0x1p-48; }

// Per row of DS, the earlier row whose weld it must equal (itself when none).
// The weld's merges depend only on which pairs of used points pass its test,
// so two distances with no pair distance between them, widened by the
// margins, give the same weld. The pairs are looked for within the largest
// distance below which they are few; the row of a given DISTANCE is always
// welded, as the mend at it is kept.
template <class Coord>
std::vector<std::size_t> shared_rows(const basic_flat_mesh<Coord>& mesh,
                                     const basic_mend_session<Coord>& session,
                                     const std::vector<int32_t>& used, const std::vector<float>& ds,
                                     std::optional<float> distance) {
  std::vector<std::size_t> same(ds.size());
  std::iota(same.begin(), same.end(), std::size_t{0});
  double largest = 0.0;
  for (const int32_t p : used) {
    const auto k = static_cast<std::size_t>(p);
    largest = std::max({largest, std::fabs(static_cast<double>(mesh.x[k])),
                        std::fabs(static_cast<double>(mesh.y[k])),
                        std::fabs(static_cast<double>(mesh.z[k]))});
  }
  // Between each row and the next, up to the rows that take every point into
  // one (they are mended without a weld anyway).
  std::vector<std::array<double, 2>> spans;
  for (std::size_t i = 1; i < ds.size() && !session.all_within(ds[i]); ++i) {
    const auto lo = static_cast<double>(ds[i - 1]);
    const auto hi = static_cast<double>(ds[i]);
    spans.push_back({lo - test_margin(lo, largest), hi + test_margin(hi, largest)});
  }
  const std::vector<span_pairs> holds = spans_with_pairs(mesh, used, spans, 4 * used.size() + 64);
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const std::size_t i = s + 1;
    if (holds[s] == span_pairs::none && !(distance && ds[i] == *distance)) {
      same[i] = same[i - 1];
    }
  }
  return same;
}

// How many rows of the curve are welded at once. Each holds its weld's tables
// and its mend until the rows before it are taken, so the team stays small to
// keep the memory within twice meshmend's own: two rows of floats, and one of
// doubles, whose weld tables are twice as large.
template <class Coord>
constexpr std::size_t kRowsAtOnce = std::is_same_v<Coord, float> ? 2 : 1;

struct made_row {
  std::size_t index = 0;  // in the curve
  mend_result mend;
  curve_row row;
};

// Takes the rows of BATCH in order: into the curve, and as the chosen mend
// when it is the given distance or the lowest boundary so far.
void take_rows(std::vector<made_row>& batch, std::optional<float> distance, bool& collapsed,
               mend_result& chosen, mesh_report& r) {
  for (made_row& made : batch) {
    r.curve[made.index] = made.row;
    collapsed = collapsed || made.row.degenerate_removed > r.degenerate;
    if (distance ? made.row.distance == *distance
                 : !collapsed &&
                       (made.index == 0 || made.row.edges.boundary < chosen_boundary(r, chosen))) {
      chosen = std::move(made.mend);
    }
  }
  batch.clear();
}

// Welds the row of MADE at its distance and describes it.
template <class Coord>
void make_row(const basic_mend_session<Coord>& session, float distance, made_row& made) {
  made.mend = session.mend_at(distance);
  made.row = row_of(made.mend);
}

// Welds at each distance of DS for the curve, the rows SAME does not copy a
// few at a time, and takes them in order after FIRST, the row at 0 made
// already; then copies the others from the rows they must equal. Returns the
// mend at the distance that will be chosen, kept rather than redone: the given
// one, or the row the suggestion would take.
template <class Coord>
mend_result weld_curve(const basic_mend_session<Coord>& session, const std::vector<float>& ds,
                       const std::vector<std::size_t>& same, made_row first,
                       std::optional<float> distance, progress_fn progress, int steps,
                       mesh_report& r) {
  // The first row: the weld at 0 made while the curve was planned, unless a
  // given distance below it leads the curve.
  r.curve.assign(ds.size(), {});
  mend_result chosen;
  bool collapsed = false;
  if (std::bit_cast<uint32_t>(first.mend.distance) != std::bit_cast<uint32_t>(ds[0])) {
    make_row(session, ds[0], first);  // a given distance below 0, or -0, comes first
  }
  std::vector<made_row> batch;
  batch.push_back(std::move(first));
  take_rows(batch, distance, collapsed, chosen, r);
  // The rows of their own, welded a few at a time side by side and taken in
  // order, so that the suggestion sees them as one after the other.
  std::vector<std::size_t> own;
  for (std::size_t i = 1; i < ds.size(); ++i) {
    if (same[i] == i) {
      own.push_back(i);
    }
  }
  for (std::size_t b = 0; b < own.size(); b += kRowsAtOnce<Coord>) {
    if (progress != nullptr) {
      progress(static_cast<int>(own[b]), steps);
    }
    for (std::size_t k = b; k < std::min(own.size(), b + kRowsAtOnce<Coord>); ++k) {
      batch.push_back({own[k], {}, {}});
    }
    run_in_parts(batch.size(),
                 [&](std::size_t k) { make_row(session, ds[batch[k].index], batch[k]); });
    take_rows(batch, distance, collapsed, chosen, r);
  }
  // The rows whose distance welds as an earlier one does are copies of it.
  for (std::size_t i = 1; i < ds.size(); ++i) {
    if (same[i] != i) {
      r.curve[i] = r.curve[same[i]];
      r.curve[i].distance = ds[i];
    }
  }
  return chosen;
}

// The object, its faults and the nearest neighbours of its points; then the
// distances of the curve and which of their rows may be copied.
template <class Coord>
std::vector<std::size_t> plan_curve(const basic_flat_mesh<Coord>& mesh,
                                    const basic_mend_session<Coord>& session,
                                    std::optional<float> distance, std::vector<float>& ds,
                                    mesh_report& r) {
  describe_object(mesh, r);
  describe_faults(mesh, r);
  const std::vector<int32_t> used = used_ids(session.used());
  describe_neighbours(mesh, used, r);
  double extent = 0.0;
  for (int a = 0; a < 3; ++a) {
    extent = std::max(extent, r.high[a] - r.low[a]);
  }
  ds = curve_distances(r.nearest_apart, extent, distance);
  return shared_rows(mesh, session, used, ds, distance);
}

// The near misses of the mend at the chosen distance and what a second run
// over its output, held as WRITTEN, would weld.
template <class Coord>
void describe_mend(const basic_flat_mesh<Coord>& mesh, output_coords written, mesh_report& r) {
  std::vector<int32_t> left;
  for (std::size_t i = 0; i < r.mend.output_number.size(); ++i) {
    if (r.mend.output_number[i] != kPointGone && r.mend.survivor[i] == static_cast<int32_t>(i)) {
      left.push_back(static_cast<int32_t>(i));
    }
  }
  r.near_misses = pairs_within(mesh, left, 2.0 * static_cast<double>(r.distance), 10);
  r.second_run_welded = mend_at(written_mesh(mesh, r.mend, written), r.distance).welded;
}

}  // namespace

std::vector<float> curve_distances(std::optional<double> nearest, double extent,
                                   std::optional<float> extra) {
  std::vector<float> d{0.0F};
  if (nearest && std::isfinite(*nearest)) {
    const double top = std::max(extent, *nearest);
    constexpr int kSteps = 16;
    for (int k = 0; k < kSteps; ++k) {
      const double t = static_cast<double>(k) / (kSteps - 1);
      d.push_back(static_cast<float>(*nearest * std::pow(top / *nearest, t)));
    }
  }
  if (extra) {
    d.push_back(*extra);
  }
  std::sort(d.begin(), d.end());
  d.erase(std::unique(d.begin(), d.end()), d.end());
  return d;
}

template <class Coord>
mesh_report analyse(const basic_flat_mesh<Coord>& mesh, std::optional<float> distance,
                    progress_fn progress, output_coords written) {
  mesh_report r;
  const basic_mend_session<Coord> session(mesh);
  // The curve's first row, at distance 0, needs nothing the plan finds, so it
  // is welded meanwhile.
  std::vector<float> ds;
  std::vector<std::size_t> same;
  made_row first;
  run_both([&] { same = plan_curve(mesh, session, distance, ds, r); },
           [&] { make_row(session, 0.0F, first); });
  const int steps = static_cast<int>(ds.size()) + 2;
  mend_result chosen =
      weld_curve(session, ds, same, std::move(first), distance, progress, steps, r);
  suggest(r);
  r.distance_given = distance.has_value();
  r.distance = distance ? *distance : r.suggested.value_or(kMeshmendDefault);
  if (progress != nullptr) {
    progress(steps - 2, steps);
  }
  r.mend = !chosen.survivor.empty() && chosen.distance == r.distance ? std::move(chosen)
                                                                     : session.mend_at(r.distance);
  describe_mend(mesh, written, r);
  if (progress != nullptr) {
    progress(steps - 1, steps);
  }
  return r;
}

template mesh_report analyse(const flat_mesh&, std::optional<float>, progress_fn, output_coords);
template mesh_report analyse(const flat_mesh64&, std::optional<float>, progress_fn, output_coords);
