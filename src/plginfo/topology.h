#pragma once
// Edges, holes and pieces of a polygon mesh given as corner lists: polygon p
// has the corners corners[start[p] .. start[p + 1]), point numbers below N.
// An edge joins consecutive corners (the last with the first) that name two
// different points; it is undirected and counted once per use.
#include <cstdint>
#include <vector>

struct edge_counts {
  int32_t edges = 0;     // distinct edges
  int32_t boundary = 0;  // edges with exactly one use: the cracks
  int32_t over_two = 0;  // edges with more than two uses
  int32_t loops = 0;     // connected groups of boundary edges: the holes
};

edge_counts count_edges(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                        int32_t n);

// Groups of polygons joined through shared points (a polygon without corners
// joins nothing and is no piece).
int32_t count_pieces(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                     int32_t n);
