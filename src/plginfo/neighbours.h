#pragma once
// Distances between points in the cube metric the weld uses: the largest of
// the differences in x, y and z. A k-d tree over the points keeps every search
// logarithmic, however the points are spread. Every distance is worked out in
// double from the mesh's own coordinates, floats or doubles.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "meshmend/flat_mesh.h"

// The cube-metric distance between points A and B of MESH, in double.
template <class Coord>
double cube_distance(const basic_flat_mesh<Coord>& mesh, int32_t a, int32_t b);

struct nearest_neighbours {
  // Per point of IDS: the distance to the nearest point of IDS at another
  // place (infinity when every other lies at its place, or there is none).
  std::vector<double> apart;
  // Per point of IDS: 1 when another point of IDS lies at the same place.
  std::vector<uint8_t> twin;
  // The smallest distance between two of them at different places (infinity
  // when there is none).
  double nearest_apart = std::numeric_limits<double>::infinity();
};

// The nearest distinct neighbours of the points IDS (distinct numbers of MESH).
template <class Coord>
nearest_neighbours nearest_distances(const basic_flat_mesh<Coord>& mesh,
                                     const std::vector<int32_t>& ids);

struct point_pair {
  int32_t a = 0;  // a < b, point numbers of the mesh
  int32_t b = 0;
  double distance = 0.0;
};

struct close_pairs {
  int64_t count = 0;               // pairs of IDS no more than the reach apart
  std::vector<point_pair> lowest;  // the closest ones, by distance, then a, then b
};

// The pairs of the points IDS that lie within REACH of each other (none for a
// negative reach), with the KEEP closest.
template <class Coord>
close_pairs pairs_within(const basic_flat_mesh<Coord>& mesh, const std::vector<int32_t>& ids,
                         double reach, std::size_t keep);

// Whether a pair of points lies at a distance within a span.
enum class span_pairs : int8_t { none = 0, some = 1, unknown = -1 };

// Whether some pair of the points IDS lies at a distance within each of SPANS
// (closed ranges of distances, in ascending order, their ends too). The pairs
// are looked for within the end of the largest span for which no more than
// LIMIT pairs lie that near; the spans beyond it are unknown.
template <class Coord>
std::vector<span_pairs> spans_with_pairs(const basic_flat_mesh<Coord>& mesh,
                                         const std::vector<int32_t>& ids,
                                         const std::vector<std::array<double, 2>>& spans,
                                         std::size_t limit);

// The spans to look for pairs in, given the smallest distance apart.
using spans_fn = std::function<std::vector<std::array<double, 2>>(double nearest_apart)>;

// What the search tells as it goes, from the top span down: FROM, the lowest
// span found too crowded to search so far (every span from it up stays
// unknown); SETTLED once it counts every pair within the span below FROM, or
// has ended. It may still find more spans crowded after that.
using crowded_fn = std::function<void(std::size_t from, bool settled)>;

// What is done with the neighbours once the spans are searched.
using neighbours_fn = std::function<void(const nearest_neighbours& nearest)>;

// nearest_distances, then spans_with_pairs over the spans SPANS_FOR gives
// from the smallest distance apart (into KNOWN), on one k-d tree; CROWDED,
// when set, hears of the crowded spans as they are found. THEN, when set, is
// given the neighbours while the tree is let go.
template <class Coord>
nearest_neighbours neighbours_and_spans(const basic_flat_mesh<Coord>& mesh,
                                        const std::vector<int32_t>& ids, const spans_fn& spans_for,
                                        std::size_t limit, std::vector<span_pairs>& known,
                                        const crowded_fn& crowded = {},
                                        const neighbours_fn& then = {});
