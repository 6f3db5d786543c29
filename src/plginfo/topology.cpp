#include "topology.h"

#include <algorithm>
#include <utility>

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

// Calls F(a, b, p) for every edge use, A < B, by polygon P.
template <class F>
void for_each_edge(const std::vector<int32_t>& start, const std::vector<int32_t>& corners, F f) {
  for (std::size_t p = 0; p + 1 < start.size(); ++p) {
    const auto first = static_cast<std::size_t>(start[p]);
    const auto last = static_cast<std::size_t>(start[p + 1]);
    for (std::size_t c = first; c < last; ++c) {
      const int32_t a = corners[c];
      const int32_t b = corners[c + 1 < last ? c + 1 : first];
      if (a != b) {
        f(std::min(a, b), std::max(a, b), p);
      }
    }
  }
}

}  // namespace

edge_counts count_edges(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                        int32_t n, std::vector<uint8_t>* on_boundary_out) {
  // File every use under its lower point (a counting sort), then count the
  // polygons using each higher point within each small bucket: the other
  // point and the polygon in one key.
  const auto size = static_cast<std::size_t>(n);
  std::vector<int64_t> first(size + 1, 0);
  for_each_edge(start, corners,
                [&](int32_t a, int32_t, std::size_t) { ++first[static_cast<std::size_t>(a) + 1]; });
  for (std::size_t i = 0; i < size; ++i) {
    first[i + 1] += first[i];
  }
  std::vector<uint64_t> other(static_cast<std::size_t>(first[size]));
  std::vector<int64_t> fill(first.begin(), first.end() - 1);
  for_each_edge(start, corners, [&](int32_t a, int32_t b, std::size_t p) {
    other[static_cast<std::size_t>(fill[static_cast<std::size_t>(a)]++)] =
        static_cast<uint64_t>(b) << 32U | p;
  });
  const auto point_of = [](uint64_t key) { return static_cast<int32_t>(key >> 32U); };
  edge_counts counts;
  disjoint_sets holes(size);
  std::vector<uint8_t> on_boundary(size, 0);
  for (std::size_t a = 0; a < size; ++a) {
    const auto begin = other.begin() + first[a];
    const auto end = other.begin() + first[a + 1];
    std::sort(begin, end);
    for (auto run = begin; run != end;) {
      const int32_t b = point_of(*run);
      int64_t uses = 0;  // distinct polygons, their keys sorted
      auto next = run;
      for (; next != end && point_of(*next) == b; ++next) {
        uses += next == run || *next != *(next - 1) ? 1 : 0;
      }
      ++counts.edges;
      if (uses == 1) {
        ++counts.boundary;
        on_boundary[a] = on_boundary[static_cast<std::size_t>(b)] = 1;
        holes.join(static_cast<int32_t>(a), b);
      } else if (uses > 2) {
        ++counts.over_two;
      }
      run = next;
    }
  }
  for (std::size_t a = 0; a < size; ++a) {
    if (on_boundary[a] != 0 && holes.find(static_cast<int32_t>(a)) == static_cast<int32_t>(a)) {
      ++counts.loops;
    }
  }
  if (on_boundary_out != nullptr) {
    *on_boundary_out = std::move(on_boundary);
  }
  return counts;
}

namespace {

// The pieces as disjoint sets over the points, and which points are used.
disjoint_sets joined_pieces(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                            std::size_t size, std::vector<uint8_t>& used) {
  disjoint_sets sets(size);
  used.assign(size, 0);
  for (std::size_t p = 0; p + 1 < start.size(); ++p) {
    const auto first = static_cast<std::size_t>(start[p]);
    const auto last = static_cast<std::size_t>(start[p + 1]);
    for (std::size_t c = first; c < last; ++c) {
      used[static_cast<std::size_t>(corners[c])] = 1;
      sets.join(corners[first], corners[c]);
    }
  }
  return sets;
}

}  // namespace

std::vector<int32_t> piece_labels(const std::vector<int32_t>& start,
                                  const std::vector<int32_t>& corners, int32_t n) {
  const auto size = static_cast<std::size_t>(n);
  std::vector<uint8_t> used;
  disjoint_sets sets = joined_pieces(start, corners, size, used);
  // A join keeps the lower root, so each root is the lowest point of its piece.
  std::vector<int32_t> labels(size, -1);
  for (std::size_t a = 0; a < size; ++a) {
    if (used[a] != 0) {
      labels[a] = sets.find(static_cast<int32_t>(a));
    }
  }
  return labels;
}

int32_t count_pieces(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                     int32_t n) {
  const auto size = static_cast<std::size_t>(n);
  std::vector<uint8_t> used;
  disjoint_sets sets = joined_pieces(start, corners, size, used);
  int32_t pieces = 0;
  for (std::size_t a = 0; a < size; ++a) {
    if (used[a] != 0 && sets.find(static_cast<int32_t>(a)) == static_cast<int32_t>(a)) {
      ++pieces;
    }
  }
  return pieces;
}
