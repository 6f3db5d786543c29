#pragma once
// Edges, holes and pieces of a polygon mesh given as corner lists: polygon p
// has the corners corners[start[p] .. start[p + 1]), point numbers below N.
// An edge joins consecutive corners (the last with the first) that name two
// different points; it is undirected, and counted by the polygons that use
// it: a boundary edge is an edge that only one polygon uses. An edge that one
// polygon runs along there and back (the slit polygon 0 1 0 2, or a triangle
// whose last corner a weld took onto its first, a b a, which meshmend keeps)
// is a boundary edge: a polygon folded onto itself closes no crack.
#include <cstdint>
#include <vector>

struct edge_counts {
  int32_t edges = 0;     // distinct edges
  int32_t boundary = 0;  // edges that one polygon uses: the cracks
  int32_t over_two = 0;  // edges that more than two polygons use
  int32_t loops = 0;     // connected groups of boundary edges: the holes
};

// ON_BOUNDARY, when given, gets per point 1 when it ends a boundary edge.
edge_counts count_edges(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                        int32_t n, std::vector<uint8_t>* on_boundary = nullptr);

// Groups of polygons joined through shared points (a polygon without corners
// joins nothing and is no piece).
int32_t count_pieces(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                     int32_t n);

// Per point, its piece: the lowest point number in it, or -1 when no corner
// names the point.
std::vector<int32_t> piece_labels(const std::vector<int32_t>& start,
                                  const std::vector<int32_t>& corners, int32_t n);
