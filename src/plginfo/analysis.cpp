#include "analysis.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numeric>
#include <set>
#include <type_traits>
#include <utility>

#include "meshmend/flat_mend.h"
#include "meshmend/threads.h"
#include "meshmend/weld.h"
#include "report.h"
#include "row_helper.h"

namespace {

constexpr double kHuge = std::numeric_limits<double>::infinity();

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

// The pieces of a mesh and which of them are closed: the mesh as read first,
// then the last safe row of the curve, which later rows must not join.
struct reference_pieces {
  std::vector<int32_t> piece_of;  // per input point, its piece label (-1: none)
  std::vector<uint8_t> closed;    // per piece label: no boundary edge in the piece
  // Per piece label of a closed piece, its span (the largest extent of its
  // points in x, y and z; -1 for the others), once it is a reference.
  std::vector<double> span;
};

// The spans of the closed pieces of REFERENCE, from its input points. Only
// the closed pieces met get a box, numbered as met (a soup has none).
template <class Coord>
void measure_closed(const basic_flat_mesh<Coord>& mesh, reference_pieces& reference) {
  const std::size_t labels = reference.closed.size();
  reference.span.assign(labels, -1.0);
  std::vector<int32_t> box_of(labels, -1);
  std::vector<std::array<double, 6>> box;
  for (std::size_t i = 0; i < reference.piece_of.size(); ++i) {
    const int32_t label = reference.piece_of[i];
    if (label < 0 || reference.closed[static_cast<std::size_t>(label)] == 0) {
      continue;
    }
    int32_t& k = box_of[static_cast<std::size_t>(label)];
    if (k < 0) {
      k = static_cast<int32_t>(box.size());
      box.push_back({kHuge, kHuge, kHuge, -kHuge, -kHuge, -kHuge});
    }
    auto& b = box[static_cast<std::size_t>(k)];
    const double at[3] = {static_cast<double>(mesh.x[i]), static_cast<double>(mesh.y[i]),
                          static_cast<double>(mesh.z[i])};
    for (std::size_t a = 0; a < 3; ++a) {
      b[a] = std::min(b[a], at[a]);
      b[a + 3] = std::max(b[a + 3], at[a]);
    }
  }
  for (std::size_t label = 0; label < labels; ++label) {
    if (box_of[label] < 0) {
      continue;
    }
    const auto& b = box[static_cast<std::size_t>(box_of[label])];
    if (b[0] <= b[3]) {
      reference.span[label] = std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2]});
    }
  }
}

// What the rows are judged against: the mesh as read.
struct judge_basis {
  std::vector<uint8_t> degenerate;  // per polygon: degenerate as read
  std::vector<uint8_t> folded;      // per polygon: fewer than three distinct points as read
  reference_pieces as_read;
};

// Per label of LABELS (a piece's lowest point), whether the piece holds no
// point of a boundary edge.
std::vector<uint8_t> closed_pieces(const std::vector<int32_t>& labels,
                                   const std::vector<uint8_t>& on_boundary) {
  std::vector<uint8_t> closed(labels.size(), 1);
  for (std::size_t a = 0; a < labels.size(); ++a) {
    if (labels[a] >= 0 && on_boundary[a] != 0) {
      closed[static_cast<std::size_t>(labels[a])] = 0;
    }
  }
  return closed;
}

// Whether the corners CORNERS[FIRST .. LAST) name fewer than three distinct
// points: a polygon folded onto itself (a b a, a b a b), which meshmend keeps
// when only its last and first corners are the same point.
bool folded_polygon(const std::vector<int32_t>& corners, int32_t first, int32_t last) {
  const auto begin = corners.begin() + first;
  const auto end = corners.begin() + last;
  if (begin == end) {
    return true;
  }
  const int32_t a = *begin;
  const auto other = std::find_if(begin, end, [a](int32_t c) { return c != a; });
  if (other == end) {
    return true;
  }
  const int32_t b = *other;
  return std::all_of(other, end, [a, b](int32_t c) { return c == a || c == b; });
}

// Repeats, degenerate polygons, edges and pieces of the mesh as read: the
// flat mend with nothing welded.
template <class Coord>
void describe_faults(const basic_flat_mesh<Coord>& mesh, mesh_report& r, judge_basis& basis) {
  const flat_mend_result as_read = flat_mend(mesh.start, mesh.corners, mesh.points(), {});
  r.repeats = as_read.counts.repeats;
  r.degenerate = as_read.counts.degenerates;
  basis.folded.resize(static_cast<std::size_t>(mesh.polygons()));
  for (std::size_t p = 0; p < basis.folded.size(); ++p) {
    basis.folded[p] = folded_polygon(mesh.corners, mesh.start[p], mesh.start[p + 1]) ? 1 : 0;
  }
  basis.degenerate.assign(static_cast<std::size_t>(mesh.polygons()), 1);
  for (const int32_t p : as_read.source) {
    basis.degenerate[static_cast<std::size_t>(p)] = 0;
  }
  std::vector<uint8_t> on_boundary;
  r.edges = count_edges(mesh.start, mesh.corners, mesh.points(), &on_boundary);
  basis.as_read.piece_of = piece_labels(mesh.start, mesh.corners, mesh.points());
  basis.as_read.closed = closed_pieces(basis.as_read.piece_of, on_boundary);
  measure_closed(mesh, basis.as_read);
  r.pieces = 0;
  for (std::size_t a = 0; a < basis.as_read.piece_of.size(); ++a) {
    r.pieces += basis.as_read.piece_of[a] == static_cast<int32_t>(a) ? 1 : 0;
  }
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

// Log bins, four to a factor of ten, from the smallest non-zero distance up,
// over every used point's nearest distinct neighbour; the exact twins are
// counted apart. The points are counted in parts side by side, each part's
// counts added after (the sums do not depend on the cut).
void fill_histogram(const nearest_neighbours& nearest, mesh_report& r) {
  const std::size_t n = nearest.apart.size();
  const std::size_t parts = parts_for(n);
  struct tally {
    int32_t twins = 0;
    int32_t lone = 0;
    double most = 0.0;
    std::vector<int32_t> bins;
  };
  std::vector<tally> tallies(parts);
  run_in_parts(parts, [&](std::size_t part) {
    tally& t = tallies[part];
    for (std::size_t i = part_begin(n, part, parts); i < part_begin(n, part + 1, parts); ++i) {
      const double d = nearest.apart[i];
      t.twins += nearest.twin[i] != 0 ? 1 : 0;
      t.lone += std::isinf(d) ? 1 : 0;
      if (std::isfinite(d)) {
        t.most = std::max(t.most, d);
      }
    }
  });
  double most = 0.0;
  for (const tally& t : tallies) {
    r.twin_points += t.twins;
    r.lone_points += t.lone;
    most = std::max(most, t.most);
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
  run_in_parts(parts, [&](std::size_t part) {
    tally& t = tallies[part];
    t.bins.assign(static_cast<std::size_t>(bins), 0);
    for (std::size_t i = part_begin(n, part, parts); i < part_begin(n, part + 1, parts); ++i) {
      const double d = nearest.apart[i];
      if (d > 0.0 && std::isfinite(d)) {
        auto b = static_cast<int>(std::floor(std::log(d / low) / std::log(step)));
        b = std::clamp(b, 0, bins - 1);
        ++t.bins[static_cast<std::size_t>(b)];
      }
    }
  });
  for (const tally& t : tallies) {
    for (std::size_t b = 0; b < t.bins.size(); ++b) {
      r.histogram[b].count += t.bins[b];
    }
  }
}

// The span of polygon P: the largest of its corners' extents in x, y and z.
template <class Coord>
double polygon_span(const basic_flat_mesh<Coord>& mesh, std::size_t p) {
  const auto first = static_cast<std::size_t>(mesh.start[p]);
  const auto last = static_cast<std::size_t>(mesh.start[p + 1]);
  double span = 0.0;
  for (const std::vector<Coord>* axis : {&mesh.x, &mesh.y, &mesh.z}) {
    auto lo = static_cast<double>((*axis)[static_cast<std::size_t>(mesh.corners[first])]);
    double hi = lo;
    for (std::size_t c = first + 1; c < last; ++c) {
      const auto v = static_cast<double>((*axis)[static_cast<std::size_t>(mesh.corners[c])]);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    span = std::max(span, hi - lo);
  }
  return span;
}

// One welded row of the curve with what judging it needs.
struct made_row {
  std::size_t index = 0;  // in the curve
  mend_result mend;
  curve_row row;
  reference_pieces pieces;  // the mended mesh's pieces, by input point
  // Of the polygons the mend removes (none degenerate as read): the spans, in
  // polygon order, of those folded onto points the mended mesh keeps, and how
  // many went with points of their own or are kept folded onto themselves.
  std::vector<double> removed_spans;
  int32_t vanished = 0;
  bool removals_known = false;  // removed_spans made (the helper's rows may lack them)
};

// The row of one mend: its corners are output numbers, below its points left,
// which renames the points in order and so keeps every edge and piece count.
// Its pieces are labelled by input point for the judging. SIDE_BY_SIDE: the
// edges and the pieces are found at the same time (the row at 0, welded
// while the curve is planned, when the memory has room for both).
void describe_row(made_row& made, bool side_by_side = false) {
  const mend_result& m = made.mend;
  curve_row& row = made.row;
  row.distance = m.distance;
  row.welded = m.welded;
  row.repeats_removed = m.repeats_removed;
  row.degenerate_removed = m.degenerate_removed;
  row.unused_removed = m.unused_removed;
  row.points_left = m.points_left;
  row.polygons_left = m.polygons_left;
  std::vector<uint8_t> on_boundary;
  std::vector<int32_t> labels;
  const auto edges = [&] {
    row.edges = count_edges(m.start, m.corners, m.points_left, &on_boundary);
  };
  const auto pieces = [&] { labels = piece_labels(m.start, m.corners, m.points_left); };
  if (side_by_side) {
    run_both(edges, pieces);
  } else {
    edges();
    pieces();
  }
  row.pieces = 0;
  for (std::size_t a = 0; a < labels.size(); ++a) {
    row.pieces += labels[a] == static_cast<int32_t>(a) ? 1 : 0;
  }
  made.pieces.closed = closed_pieces(labels, on_boundary);
  made.pieces.piece_of.resize(m.output_number.size());
  for (std::size_t i = 0; i < m.output_number.size(); ++i) {
    const int32_t out = m.output_number[i];
    made.pieces.piece_of[i] = out == kPointGone ? -1 : labels[static_cast<std::size_t>(out)];
  }
}

// The polygons MADE's mend removed that were not degenerate as read: the
// spans of those whose corners all end in points the mended mesh keeps, and
// the count of the others; with them, the polygons it keeps folded onto
// themselves that were not so as read.
template <class Coord>
void removed_spans(const basic_flat_mesh<Coord>& mesh, const judge_basis& basis, made_row& made) {
  std::vector<uint8_t> kept(static_cast<std::size_t>(mesh.polygons()), 0);
  for (const int32_t p : made.mend.source) {
    kept[static_cast<std::size_t>(p)] = 1;
  }
  made.removed_spans.clear();
  made.vanished = 0;
  const std::vector<int32_t>& out = made.mend.output_number;
  for (std::size_t p = 0; p < kept.size(); ++p) {
    if (kept[p] != 0 || basis.degenerate[p] != 0) {
      continue;
    }
    const auto first = mesh.corners.begin() + mesh.start[p];
    const auto last = mesh.corners.begin() + mesh.start[p + 1];
    if (std::all_of(first, last,
                    [&](int32_t c) { return out[static_cast<std::size_t>(c)] != kPointGone; })) {
      made.removed_spans.push_back(polygon_span(mesh, p));
    } else {
      ++made.vanished;
    }
  }
  const mend_result& m = made.mend;
  for (std::size_t q = 0; q < m.source.size(); ++q) {
    if (basis.folded[static_cast<std::size_t>(m.source[q])] == 0 &&
        folded_polygon(m.corners, m.start[q], m.start[q + 1])) {
      ++made.vanished;
    }
  }
}

// Per piece of PIECES that joins a closed piece of REFERENCE with another of
// its pieces, the largest span of those closed pieces, sorted: a closed part
// no larger than the distance (a sliver folded shut) may be welded on.
std::vector<double> joined_spans(const reference_pieces& pieces,
                                 const reference_pieces& reference) {
  // Without a closed piece in the reference, nothing joins one.
  if (std::none_of(reference.span.begin(), reference.span.end(),
                   [](double span) { return span >= 0.0; })) {
    return {};
  }
  const std::size_t labels = pieces.closed.size();
  std::vector<int32_t> first(labels, -1);  // the first piece of the reference met
  std::vector<uint8_t> several(labels, 0);
  std::vector<double> closed(labels, -1.0);
  for (std::size_t i = 0; i < pieces.piece_of.size(); ++i) {
    const int32_t to = pieces.piece_of[i];
    const int32_t from = reference.piece_of[i];
    if (to < 0 || from < 0) {
      continue;
    }
    const auto k = static_cast<std::size_t>(to);
    if (first[k] < 0) {
      first[k] = from;
    } else if (first[k] != from) {
      several[k] = 1;
    }
    closed[k] = std::max(closed[k], reference.span[static_cast<std::size_t>(from)]);
  }
  std::vector<double> spans;
  for (std::size_t k = 0; k < labels; ++k) {
    if (several[k] != 0 && closed[k] >= 0.0) {
      spans.push_back(closed[k]);
    }
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

// How many of SPANS exceed DISTANCE.
int32_t count_above(const std::vector<double>& spans, float distance) {
  return static_cast<int32_t>(
      spans.end() - std::upper_bound(spans.begin(), spans.end(), static_cast<double>(distance)));
}

// Judges ROW at its distance from the polygons the weld of MADE removes and
// the closed parts it joins (JOINED, their spans).
void judge(curve_row& row, const made_row& made, const std::vector<double>& joined,
           const mesh_report& r) {
  const int32_t joins = count_above(joined, row.distance);
  // The spans are counted, not sorted: a row that collapses the mesh removes
  // most polygons, and each row is judged at a few distances only.
  const std::vector<double>& spans = made.removed_spans;
  const auto within = std::count_if(spans.begin(), spans.end(), [&row](double span) {
    return span <= static_cast<double>(row.distance);
  });
  row.folded_within = static_cast<int32_t>(within);
  row.polygons_collapsed = static_cast<int32_t>(spans.size()) - row.folded_within + made.vanished;
  row.joins_closed = joins;
  row.more_over_two = row.edges.over_two > r.edges.over_two;
  row.safe = row.polygons_collapsed == 0 && joins == 0 && !row.more_over_two;
}

// The rows a suggestion may take: safe, at distance 0 or more.
bool candidate(const curve_row& row) { return row.safe && row.distance >= 0.0F; }

// What the first harmful row that closes a boundary edge does, for the
// sentence when there is no suggestion.
std::string first_harm(const mesh_report& r) {
  for (const curve_row& row : r.curve) {
    if (row.distance < 0.0F || row.edges.boundary >= r.edges.boundary) {
      continue;
    }
    std::string what;
    const auto add = [&what](const std::string& harm) {
      what += (what.empty() ? "" : " and ") + harm;
    };
    if (row.polygons_collapsed > 0) {
      add("collapses " + std::to_string(row.polygons_collapsed) + " polygons");
    }
    if (row.more_over_two) {
      add("makes edges over two polygons");
    }
    if (row.joins_closed > 0) {
      add("joins closed parts");
    }
    return "every distance that closes a boundary edge harms the mesh: the first, " +
           distance_text(row.distance) + ", " + what;
  }
  return "no distance of the curve closes a boundary edge";
}

// Log of a distance of the plateau; 0 counts as the next row up would.
double log_of(float d) { return std::log(static_cast<double>(d)); }

// The suggestion: among the safe rows, those where the boundary edges are
// lowest; of their longest run of rows in a row (the plateau), the row
// nearest its middle on the log scale; none when no safe row lowers the
// boundary edges of the mesh as read.
void suggest(mesh_report& r) {
  if (r.edges.boundary == 0) {
    r.reason = "the mesh has no boundary edges, so there is no crack to close";
    return;
  }
  int32_t lowest = INT32_MAX;
  for (const curve_row& row : r.curve) {
    if (candidate(row)) {
      lowest = std::min(lowest, row.edges.boundary);
    }
  }
  if (lowest >= r.edges.boundary) {
    r.reason = first_harm(r);
    return;
  }
  // The longest run of rows at the lowest count, by the span of its positive
  // distances (a run of one row spans nothing; the first of equal ones wins).
  std::size_t best_begin = 0, best_end = 0;
  double best_span = -1.0;
  for (std::size_t i = 0; i < r.curve.size();) {
    if (!candidate(r.curve[i]) || r.curve[i].edges.boundary != lowest) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < r.curve.size() && candidate(r.curve[j]) && r.curve[j].edges.boundary == lowest) {
      ++j;
    }
    std::size_t pos = i;
    while (pos < j && r.curve[pos].distance <= 0.0F) {
      ++pos;
    }
    const double span =
        pos < j ? log_of(r.curve[j - 1].distance) - log_of(r.curve[pos].distance) : 0.0;
    if (span > best_span) {
      best_span = span;
      best_begin = i;
      best_end = j;
    }
    i = j;
  }
  r.plateau_low = r.curve[best_begin].distance;
  r.plateau_high = r.curve[best_end - 1].distance;
  std::size_t pick = best_begin;
  std::size_t pos = best_begin;
  while (pos < best_end && r.curve[pos].distance <= 0.0F) {
    ++pos;
  }
  if (pos < best_end) {
    const double middle =
        (log_of(r.curve[pos].distance) + log_of(r.curve[best_end - 1].distance)) / 2.0;
    pick = pos;
    for (std::size_t k = pos; k < best_end; ++k) {
      if (std::fabs(log_of(r.curve[k].distance) - middle) <
          std::fabs(log_of(r.curve[pick].distance) - middle)) {
        pick = k;
      }
    }
  }
  const curve_row& row = r.curve[pick];
  r.suggested = row.distance;
  // The sentence: what welding at the distance does, in plain words.
  const int32_t before = r.edges.boundary;
  const int32_t after = row.edges.boundary;
  std::string text =
      "welding the points within " + distance_text(row.distance) +
      " of each other in x, y and z closes " +
      (after == 0 ? "all " + std::to_string(before)
                  : std::to_string(before - after) + " of the " + std::to_string(before)) +
      " boundary edges";
  if (row.pieces < r.pieces) {
    text +=
        " and joins the " + std::to_string(r.pieces) + " pieces into " + std::to_string(row.pieces);
  }
  if (row.folded_within > 0) {
    text += "; it removes " + std::to_string(row.folded_within) +
            (row.folded_within == 1 ? " sliver, a polygon whose corners all lie"
                                    : " slivers, polygons whose corners all lie") +
            " within the distance";
  }
  text += std::string("; it collapses no ") + (row.folded_within > 0 ? "other " : "") +
          "polygon, makes no edge over two polygons and joins no closed parts";
  if (after > 0) {
    text += "; the " + std::to_string(after) + " boundary edges left, in " +
            std::to_string(row.edges.loops) + (row.edges.loops == 1 ? " hole" : " holes") +
            ", no safe distance closes";
  }
  text += "; the boundary edges stay at " + std::to_string(after) + " from " +
          distance_text(r.plateau_low) + " to " + distance_text(r.plateau_high);
  r.reason = text;
}

// The margin around distance D beyond which the weld's test cannot disagree
// with a pair distance computed here: its bounds P - D and P + D are rounded
// once in double precision, by at most (|P| + D) 2^-53, and a difference of
// two coordinates in double by at most |P| 2^-52, LARGEST bounding every |P|. A
// pair further than the margin below D passes both ways; above, fails both.
double test_margin(double d, double largest) { return (largest + d) * 0x1p-48; }

// The spans between each row of DS and the next, widened by the margins, up
// to the rows that take every point into one (they are mended without a weld
// anyway): the weld's merges depend only on which pairs of used points pass
// its test, so two distances with no pair distance between them give the
// same weld.
template <class Coord>
std::vector<std::array<double, 2>> row_spans(const basic_flat_mesh<Coord>& mesh,
                                             const basic_mend_session<Coord>& session,
                                             const std::vector<int32_t>& used,
                                             const std::vector<float>& ds) {
  double largest = 0.0;
  for (const int32_t p : used) {
    const auto k = static_cast<std::size_t>(p);
    largest = std::max({largest, std::fabs(static_cast<double>(mesh.x[k])),
                        std::fabs(static_cast<double>(mesh.y[k])),
                        std::fabs(static_cast<double>(mesh.z[k]))});
  }
  std::vector<std::array<double, 2>> spans;
  for (std::size_t i = 1; i < ds.size() && !session.all_within(ds[i]); ++i) {
    const auto lo = static_cast<double>(ds[i - 1]);
    const auto hi = static_cast<double>(ds[i]);
    spans.push_back({lo - test_margin(lo, largest), hi + test_margin(hi, largest)});
  }
  return spans;
}

// Per row of DS, the earlier row whose weld it must equal (itself when none),
// from HOLDS, whether a pair lies in the span below each row. The pairs are
// looked for within the largest distance below which they are few; the row
// of a given DISTANCE is always welded, as the mend at it is kept. CROWDED
// gets per row whether the pairs below it were too many to look for: there
// the weld's groups would fail.
std::vector<std::size_t> shared_rows(const std::vector<span_pairs>& holds,
                                     const std::vector<float>& ds, std::optional<float> distance,
                                     std::vector<uint8_t>& crowded) {
  std::vector<std::size_t> same(ds.size());
  std::iota(same.begin(), same.end(), std::size_t{0});
  crowded.assign(ds.size(), 0);
  for (std::size_t s = 0; s < holds.size(); ++s) {
    const std::size_t i = s + 1;
    crowded[i] = holds[s] == span_pairs::unknown ? 1 : 0;
    if (holds[s] == span_pairs::none && !(distance && ds[i] == *distance)) {
      same[i] = same[i - 1];
    }
  }
  return same;
}

// How many rows of the curve are welded at once. Each holds its weld's tables
// and its mend until the rows before it are taken, so the team stays small to
// keep the memory within twice meshmend's own: five rows of floats (1.8 times
// meshmend's peak on the soup of 10^7 points with six), and one of doubles,
// whose weld tables are twice as large.
template <class Coord>
constexpr std::size_t kRowsAtOnce = std::is_same_v<Coord, float> ? 5 : 1;

// The curve as it is made: the rows taken so far are judged against REFERENCE,
// and the mend kept for the chosen distance.
struct curve_state {
  reference_pieces reference;
  std::optional<float> distance;  // given with -d
  std::size_t kept_index = SIZE_MAX;
  mend_result kept;
  int32_t kept_boundary = INT32_MAX;
};

// Takes the rows of BATCH in order, each with the rows that copy it (SAME):
// into the curve, judged against the last safe row before; a safe row becomes
// the reference of the next. Keeps the mend of the given distance or, without
// one, of the latest welded row that the suggestion may copy (safe at the
// lowest boundary so far).
template <class Coord>
void take_rows(const basic_flat_mesh<Coord>& mesh, std::vector<made_row>& batch,
               const std::vector<float>& ds, const std::vector<std::size_t>& same,
               curve_state& state, mesh_report& r) {
  for (made_row& made : batch) {
    const std::vector<double> joins = joined_spans(made.pieces, state.reference);
    bool any_safe = false;
    for (std::size_t j = made.index; j < ds.size() && same[j] == made.index; ++j) {
      curve_row row = made.row;
      row.distance = ds[j];
      judge(row, made, joins, r);
      any_safe = any_safe || row.safe;
      r.curve[j] = row;
    }
    const bool keep = state.distance ? made.row.distance == *state.distance
                                     : any_safe && made.row.edges.boundary <= state.kept_boundary;
    if (keep) {
      state.kept_index = made.index;
      state.kept_boundary = made.row.edges.boundary;
      state.kept = std::move(made.mend);
    }
    if (any_safe) {
      state.reference = std::move(made.pieces);
      measure_closed(mesh, state.reference);
    }
  }
  batch.clear();
}

// Welds the row of MADE at its distance and describes it; TRY_GROUPS as mend_at.
template <class Coord>
void make_row(const basic_flat_mesh<Coord>& mesh, const basic_mend_session<Coord>& session,
              const judge_basis& basis, float distance, made_row& made, bool try_groups = true) {
  made.mend = session.mend_at(distance, try_groups);
  describe_row(made);
  removed_spans(mesh, basis, made);
  made.removals_known = true;
}

// A row that loses polygons with their points or folds them, or makes edges
// over two polygons, is never safe: unless it is the given distance, its mend
// is never kept, so it does not wait for its turn in memory.
void drop_unkept_mend(made_row& made, const curve_state& state, const mesh_report& r) {
  if (!(state.distance && *state.distance == made.row.distance) &&
      (made.vanished > 0 || made.row.edges.over_two > r.edges.over_two)) {
    made.mend = {};
  }
}

// Welds at each distance of DS for the curve, the rows SAME does not copy a
// few at a time, and takes them in order from FIRST, the row at 0 made
// already (but for its removed polygons), each with its copies.
template <class Coord>
void weld_curve(const basic_flat_mesh<Coord>& mesh, const basic_mend_session<Coord>& session,
                const judge_basis& basis, const std::vector<float>& ds,
                const std::vector<std::size_t>& same, const std::vector<uint8_t>& crowded,
                made_row first, progress_fn progress, int steps, curve_state& state, mesh_report& r,
                row_helper<made_row>* helper) {
  r.curve.assign(ds.size(), {});
  // The rows of their own, a few at a time, a row starting as soon as one
  // ends, and taken in order as soon as the rows before it are, so that each
  // is judged against the rows before it. The first, the weld at 0 made while
  // the curve was planned, is finished and taken while the next ones weld.
  // Where the pairs are crowded, the weld's groups would fail: those rows go
  // to its slot order at once, one thread each. They start after the others,
  // which come first in the curve and are taken as they end, rather than all
  // at once after the last.
  std::vector<std::size_t> own{0};
  for (std::size_t i = 1; i < ds.size(); ++i) {
    if (same[i] == i) {
      own.push_back(i);
    }
  }
  // One row at a time (doubles) goes in curve order, so that no row waits.
  // The rows the helper has taken come last: they may still be in the making.
  // Each row's group is read once: the helper may take rows meanwhile.
  std::vector<uint8_t> group(own.size(), 0);
  for (std::size_t k = 1; k < own.size(); ++k) {
    group[k] = helper != nullptr && helper->taken(own[k]) ? 2 : crowded[own[k]];
  }
  std::vector<std::size_t> start_order{0};
  for (const uint8_t crowd : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    for (std::size_t k = 1; k < own.size(); ++k) {
      if (kRowsAtOnce<Coord> == 1 ? crowd == 0 : group[k] == crowd) {
        start_order.push_back(k);
      }
    }
  }
  if (helper != nullptr) {
    std::vector<std::size_t> order;
    for (std::size_t k = 1; k < start_order.size(); ++k) {
      order.push_back(own[start_order[k]]);
    }
    helper->planned(std::move(order));
  }
  std::vector<made_row> rows(own.size());
  rows[0] = std::move(first);
  std::vector<uint8_t> done(rows.size(), 0);
  std::vector<made_row> batch;
  std::size_t next = 0;
  std::mutex taking;
  run_in_parts(
      rows.size(),
      [&](std::size_t part) {
        const std::size_t k = start_order[part];
        made_row& made = rows[k];
        made.index = own[k];
        std::optional<made_row> helped;
        if (k == 0 &&
            std::bit_cast<uint32_t>(made.mend.distance) == std::bit_cast<uint32_t>(ds[0])) {
          removed_spans(mesh, basis, made);
        } else if (k > 0 && helper != nullptr && (helped = helper->take(made.index))) {
          // Welded by the helper, its removed polygons found there once the
          // curve was planned.
          made = std::move(*helped);
          if (!made.removals_known) {
            removed_spans(mesh, basis, made);
          }
        } else {
          // The first row is welded again when a given distance below 0, or
          // -0, leads the curve.
          make_row(mesh, session, basis, ds[made.index], made, crowded[made.index] == 0);
        }
        drop_unkept_mend(made, state, r);
        const std::lock_guard<std::mutex> hold(taking);
        done[k] = 1;
        for (; next < rows.size() && done[next] != 0; ++next) {
          if (progress != nullptr && next > 0) {
            progress(static_cast<int>(rows[next].index), steps);
          }
          batch.push_back(std::move(rows[next]));
          take_rows(mesh, batch, ds, same, state, r);
        }
      },
      kRowsAtOnce<Coord> - (helper != nullptr ? 1 : 0));
}

// The object, its faults and the nearest neighbours of its points; then the
// distances of the curve and which of their rows may be copied.
template <class Coord>
std::vector<std::size_t> plan_curve(const basic_flat_mesh<Coord>& mesh,
                                    const basic_mend_session<Coord>& session,
                                    std::optional<float> distance, std::vector<float>& ds,
                                    judge_basis& basis, std::vector<uint8_t>& crowded,
                                    mesh_report& r, row_helper<made_row>* helper) {
  describe_object(mesh, r);
  const std::vector<int32_t> used = used_ids(session.used());
  r.unused = r.points - static_cast<int32_t>(used.size());
  double extent = 0.0;
  for (int a = 0; a < 3; ++a) {
    extent = std::max(extent, r.high[a] - r.low[a]);
  }
  // One k-d tree for the nearest neighbours, which give the distances, and
  // for the pairs between them.
  // The faults as read meanwhile: they set other fields of the report.
  std::vector<span_pairs> holds;
  nearest_neighbours nearest;
  const auto neighbours = [&] {
    nearest = neighbours_and_spans(
        mesh, used,
        [&](double apart) {
          if (std::isfinite(apart)) {
            r.nearest_apart = apart;
          }
          ds = curve_distances(r.nearest_apart, extent, distance);
          std::vector<std::array<double, 2>> spans = row_spans(mesh, session, used, ds);
          if (helper != nullptr) {
            helper->rows(ds.size(), spans.size());
          }
          return spans;
        },
        4 * used.size() + 64, holds,
        [helper](std::size_t from, bool settled) {
          if (helper != nullptr) {
            helper->crowded_from(from, settled);
          }
        },
        [&r](const nearest_neighbours& found) { fill_histogram(found, r); });
  };
  // Doubles take them in turn: their tree and tables beside each other would
  // pass twice meshmend's memory.
  if constexpr (kRowsAtOnce < Coord >> 1) {
    run_both([&] { describe_faults(mesh, r, basis); }, neighbours);
  } else {
    describe_faults(mesh, r, basis);
    neighbours();
  }
  r.twins = r.twin_points;
  return shared_rows(holds, ds, distance, crowded);
}

// The integer output at the chosen distance and at the suggestion (mended
// again when it is not the chosen one), for PLG output.
template <class Coord>
void describe_integers(const basic_flat_mesh<Coord>& mesh, const basic_mend_session<Coord>& session,
                       output_coords written, mesh_report& r) {
  if constexpr (std::is_same_v<Coord, float>) {
    if (written != output_coords::integers) {
      return;
    }
    r.integer_at_distance = integer_output_of(mesh, r.mend);
    if (r.suggested) {
      r.integer_at_suggestion = *r.suggested == r.distance
                                    ? r.integer_at_distance
                                    : integer_output_of(mesh, session.mend_at(*r.suggested));
    }
  }
}

// The near misses of the mend at the chosen distance, what a second run over
// its output, held as WRITTEN, would weld, and the integer output; side by
// side, as each sets fields of its own.
template <class Coord>
void describe_mend(const basic_flat_mesh<Coord>& mesh, const basic_mend_session<Coord>& session,
                   output_coords written, mesh_report& r) {
  std::vector<int32_t> left;
  for (std::size_t i = 0; i < r.mend.output_number.size(); ++i) {
    if (r.mend.output_number[i] != kPointGone && r.mend.survivor[i] == static_cast<int32_t>(i)) {
      left.push_back(static_cast<int32_t>(i));
    }
  }
  const auto near = [&] {
    r.near_misses = pairs_within(mesh, left, 2.0 * static_cast<double>(r.distance), 10);
  };
  const auto second = [&] {
    r.second_run_welded = mend_at(written_mesh(mesh, r.mend, written), r.distance).welded;
  };
  const auto integers = [&] { describe_integers(mesh, session, written, r); };
  if constexpr (kRowsAtOnce < Coord >> 1) {
    run_in_parts(3, [&](std::size_t k) {
      if (k == 0) {
        near();
      } else if (k == 1) {
        second();
      } else {
        integers();
      }
    });
  } else {
    near();
    second();
    integers();
  }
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
  basic_mend_session<Coord> session(mesh);
  // The curve's first row, at distance 0, needs nothing the plan finds, so it
  // is welded meanwhile, and the slot order of the weld made for the rows
  // where the order of its visits matters.
  std::vector<float> ds;
  std::vector<std::size_t> same;
  judge_basis basis;
  made_row first;
  std::vector<uint8_t> crowded;
  std::vector<uint32_t> slots;  // for floats, held here for the session and the helper
  curve_state state;
  state.distance = distance;
  // The plan and the curve, with the helper for floats.
  const auto plan_and_curve = [&](row_helper<made_row>* helper) {
    const auto plan = [&] {
      same = plan_curve(mesh, session, distance, ds, basis, crowded, r, helper);
    };
    const auto row_at_0 = [&] {
      first.mend = session.mend_at(0.0F);
      describe_row(first, kRowsAtOnce<Coord> > 1);
    };
    if constexpr (kRowsAtOnce < Coord >> 1) {
      // The slot order on a thread of its own, given to the session after.
      run_in_parts(3, [&](std::size_t k) {
        if (k == 0) {
          plan();
        } else if (k == 1) {
          row_at_0();
        } else {
          slots = weld_slot_order(mesh.x);
          if (helper != nullptr) {
            helper->slots_ready();
          }
        }
      });
      session.refer_to_slots(slots);
    } else {
      run_both(plan, [&] {
        row_at_0();
        session.order_slots();
      });
    }
    state.reference = std::move(basis.as_read);
    weld_curve(mesh, session, basis, ds, same, crowded, std::move(first), progress,
               static_cast<int>(ds.size()) + 2, state, r, helper);
  };
  if constexpr (kRowsAtOnce < Coord >> 1) {
    // The helper's rows: before the plan the crowded ones, in slot order.
    // Once the curve is planned, the whole row, without the mend it will not keep.
    row_helper<made_row> helper([&](std::size_t i, bool planned) {
      made_row made;
      made.index = i;
      if (planned) {
        make_row(mesh, session, basis, ds[i], made, crowded[i] == 0);
        drop_unkept_mend(made, state, r);
      } else {
        made.mend = session.mend_in_order(ds[i], slots);
        describe_row(made);
      }
      return made;
    });
    run_both(
        [&] {
          // The helper stops with the curve, however it ends.
          const struct finish_helper {
            row_helper<made_row>& helper;
            ~finish_helper() { helper.finish(); }
          } finish{helper};
          plan_and_curve(&helper);
        },
        [&] { helper.work(); });
  } else {
    plan_and_curve(nullptr);
  }
  const int steps = static_cast<int>(ds.size()) + 2;
  suggest(r);
  r.distance_given = distance.has_value();
  r.distance = distance ? *distance : r.suggested.value_or(kMeshmendDefault);
  if (progress != nullptr) {
    progress(steps - 2, steps);
  }
  // The chosen row, and its mend kept, or made again.
  const auto at = std::find_if(r.curve.begin(), r.curve.end(), [&](const curve_row& row) {
    return std::bit_cast<uint32_t>(row.distance) == std::bit_cast<uint32_t>(r.distance);
  });
  const std::size_t index = static_cast<std::size_t>(at - r.curve.begin());
  if (at != r.curve.end() && same[index] == state.kept_index) {
    r.mend = std::move(state.kept);
    r.mend.distance = r.distance;
  } else {
    r.mend = session.mend_at(r.distance);
  }
  if (at != r.curve.end()) {
    r.at = *at;
  } else {
    made_row made;
    made.mend = r.mend;
    describe_row(made);
    removed_spans(mesh, basis, made);
    judge(made.row, made, joined_spans(made.pieces, state.reference), r);
    r.at = made.row;
  }
  describe_mend(mesh, session, written, r);
  if (progress != nullptr) {
    progress(steps - 1, steps);
  }
  return r;
}

template <class Coord>
mesh_report analyse_at(const basic_flat_mesh<Coord>& mesh, float distance, output_coords written) {
  mesh_report r;
  const basic_mend_session<Coord> session(mesh);
  r.distance = distance;
  r.distance_given = true;
  r.mend = session.mend_alone_at(distance);
  describe_integers(mesh, session, written, r);
  return r;
}

template mesh_report analyse_at(const flat_mesh&, float, output_coords);
template mesh_report analyse_at(const flat_mesh64&, float, output_coords);
template mesh_report analyse(const flat_mesh&, std::optional<float>, progress_fn, output_coords);
template mesh_report analyse(const flat_mesh64&, std::optional<float>, progress_fn, output_coords);
