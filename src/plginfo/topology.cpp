/*
 * Counts edges, cracks, holes and connected pieces from polygon corner lists. Edge counting walks
 * the polygons twice, first to size one bucket per lower point and then to fill it, and sorts each
 * bucket so that uses of the same edge lie together. Holes and pieces are both groups in a
 * disjoint-set forest over point numbers, counted by their roots. Corner numbers serve directly as
 * indexes, so they must lie in 0..n-1.
 */
#include "topology.h"

#include <algorithm>

namespace {

// Disjoint sets over 0..n-1 with path halving.
class disjoint_sets {
 public:
  explicit disjoint_sets(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) {
      parent_[i] = static_cast<int32_t>(i);
    }
  }
  // Each step points a node at its grandparent, so lookups also shorten the path: in the chain 3,
  // 2, 1, 0, find(3) moves 3 to 1 and returns 0.
  int32_t find(int32_t a) {
    while (parent_[static_cast<std::size_t>(a)] != a) {
      auto& up = parent_[static_cast<std::size_t>(a)];
      up = parent_[static_cast<std::size_t>(up)];
      a = up;
    }
    return a;
  }
  // Joins the sets of A and B; true when they were apart.
  bool join(int32_t a, int32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) {
      return false;
    }
    // The lower root wins, so a parent never exceeds its child and each root is the smallest
    // number in its set.
    parent_[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
    return true;
  }

 private:
  std::vector<int32_t> parent_;
};

// Calls F(a, b) for every edge use, A < B.
template <class F>
void for_each_edge(const std::vector<int32_t>& start, const std::vector<int32_t>& corners, F f) {
  // Adding to p, not subtracting from size(), keeps an empty start list from wrapping around.
  for (std::size_t p = 0; p + 1 < start.size(); ++p) {
    const auto first = static_cast<std::size_t>(start[p]);
    const auto last = static_cast<std::size_t>(start[p + 1]);
    for (std::size_t c = first; c < last; ++c) {
      const int32_t a = corners[c];
      // The last corner wraps to the first. A polygon with corners 5 and 8 therefore uses edge 5-8
      // twice, and a single corner yields no edge.
      const int32_t b = corners[c + 1 < last ? c + 1 : first];
      if (a != b) {
        f(std::min(a, b), std::max(a, b));
      }
    }
  }
}

}  // namespace

edge_counts count_edges(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                        int32_t n) {
  // File every use under its lower point (a counting sort), then count the
  // uses of each higher point within each small bucket.
  const auto size = static_cast<std::size_t>(n);
  // Counts sit one slot up so that the running sum turns them into bucket starts: lower points 0,
  // 0, 2 with n = 3 give 0, 2, 0, 1, then 0, 2, 2, 3.
  std::vector<int64_t> first(size + 1, 0);
  for_each_edge(start, corners,
                [&](int32_t a, int32_t) { ++first[static_cast<std::size_t>(a) + 1]; });
  for (std::size_t i = 0; i < size; ++i) {
    first[i + 1] += first[i];
  }
  std::vector<int32_t> other(static_cast<std::size_t>(first[size]));
  // Write positions advance in this copy; the original starts are still needed as bucket bounds.
  std::vector<int64_t> fill(first.begin(), first.end() - 1);
  for_each_edge(start, corners, [&](int32_t a, int32_t b) {
    other[static_cast<std::size_t>(fill[static_cast<std::size_t>(a)]++)] = b;
  });
  edge_counts counts;
  disjoint_sets holes(size);
  std::vector<uint8_t> on_boundary(size, 0);
  for (std::size_t a = 0; a < size; ++a) {
    const auto begin = other.begin() + first[a];
    const auto end = other.begin() + first[a + 1];
    std::sort(begin, end);
    for (auto run = begin; run != end;) {
      // A sorted bucket 4, 4, 7 under point 1 gives edge 1-4 two uses and edge 1-7 one, a boundary
      // edge.
      const auto next = std::find_if(run, end, [&](int32_t b) { return b != *run; });
      const auto uses = next - run;
      ++counts.edges;
      if (uses == 1) {
        ++counts.boundary;
        on_boundary[a] = on_boundary[static_cast<std::size_t>(*run)] = 1;
        holes.join(static_cast<int32_t>(a), *run);
      } else if (uses > 2) {
        ++counts.over_two;
      }
      run = next;
    }
  }
  for (std::size_t a = 0; a < size; ++a) {
    // Points off the boundary are roots of their own and must be skipped. Boundary loops that
    // touch at a point share a root and count once.
    if (on_boundary[a] != 0 && holes.find(static_cast<int32_t>(a)) == static_cast<int32_t>(a)) {
      ++counts.loops;
    }
  }
  return counts;
}

int32_t count_pieces(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                     int32_t n) {
  const auto size = static_cast<std::size_t>(n);
  disjoint_sets sets(size);
  std::vector<uint8_t> used(size, 0);
  for (std::size_t p = 0; p + 1 < start.size(); ++p) {
    const auto first = static_cast<std::size_t>(start[p]);
    const auto last = static_cast<std::size_t>(start[p + 1]);
    for (std::size_t c = first; c < last; ++c) {
      used[static_cast<std::size_t>(corners[c])] = 1;
      // Joining every corner to the polygon's first is enough to connect them all.
      sets.join(corners[first], corners[c]);
    }
  }
  int32_t pieces = 0;
  for (std::size_t a = 0; a < size; ++a) {
    if (used[a] != 0 && sets.find(static_cast<int32_t>(a)) == static_cast<int32_t>(a)) {
      ++pieces;
    }
  }
  return pieces;
}
