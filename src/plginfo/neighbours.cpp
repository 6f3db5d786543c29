#include "plginfo/neighbours.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The points filed by cell: cell (i, j, k) of an even grid of edge SIZE from
// the points' lowest corner holds ids[order[first[c] .. first[c + 1])].
class cell_grid {
 public:
  // Cells of at least MIN_SIZE, and no more of them than MAX_CELLS.
  cell_grid(const flat_mesh& mesh, const std::vector<int32_t>& ids, double min_size,
            double max_cells);

  // The cell of point number P, per axis.
  std::array<int64_t, 3> cell_of(int32_t p) const;
  int64_t dim(int axis) const { return dims_[static_cast<std::size_t>(axis)]; }
  double size() const { return size_; }
  // A filed point with its coordinates beside it, so that a search reads the
  // cells' points from one place.
  struct entry {
    double x, y, z;
    int32_t id;
  };

  // Calls F(entry) for every point in the cell at C (which may lie outside).
  template <class F>
  void visit(const std::array<int64_t, 3>& c, F f) const {
    for (int axis = 0; axis < 3; ++axis) {
      if (c[static_cast<std::size_t>(axis)] < 0 || c[static_cast<std::size_t>(axis)] >= dim(axis)) {
        return;
      }
    }
    const auto cell = static_cast<std::size_t>((c[2] * dims_[1] + c[1]) * dims_[0] + c[0]);
    for (auto i = first_[cell]; i < first_[cell + 1]; ++i) {
      f(entries_[static_cast<std::size_t>(i)]);
    }
  }

  // Fills the entries from the points as they now stand in their cells (the
  // searches read them; for_each_cell does not).
  void make_entries() {
    entries_.resize(points_.size());
    for (std::size_t i = 0; i < points_.size(); ++i) {
      const auto k = static_cast<std::size_t>(points_[i]);
      entries_[i] = {static_cast<double>(mesh_.x[k]), static_cast<double>(mesh_.y[k]),
                     static_cast<double>(mesh_.z[k]), points_[i]};
    }
  }

  // Calls F(begin, end) with the range of point numbers of every non-empty cell.
  template <class F>
  void for_each_cell(F f) {
    for (std::size_t c = 0; c + 1 < first_.size(); ++c) {
      if (first_[c] != first_[c + 1]) {
        f(points_.begin() + first_[c], points_.begin() + first_[c + 1]);
      }
    }
  }

 private:
  const flat_mesh& mesh_;
  std::array<double, 3> low_{};
  std::array<int64_t, 3> dims_{1, 1, 1};
  double size_ = 1.0;
  std::vector<int64_t> first_;
  std::vector<int32_t> points_;
  std::vector<entry> entries_;  // points_ with their coordinates
};

// The cube-metric distance from (X, Y, Z) to E.
double distance_to(double x, double y, double z, const cell_grid::entry& e) {
  return std::max({std::abs(x - e.x), std::abs(y - e.y), std::abs(z - e.z)});
}

double coord(const flat_mesh& mesh, int axis, int32_t p) {
  const auto i = static_cast<std::size_t>(p);
  return static_cast<double>(axis == 0 ? mesh.x[i] : axis == 1 ? mesh.y[i] : mesh.z[i]);
}

cell_grid::cell_grid(const flat_mesh& mesh, const std::vector<int32_t>& ids, double min_size,
                     double max_cells)
    : mesh_(mesh) {
  std::array<double, 3> extent{};
  for (int axis = 0; axis < 3; ++axis) {
    double lo = kInfinity;
    double hi = -kInfinity;
    for (const int32_t p : ids) {
      lo = std::min(lo, coord(mesh, axis, p));
      hi = std::max(hi, coord(mesh, axis, p));
    }
    low_[static_cast<std::size_t>(axis)] = ids.empty() ? 0.0 : lo;
    extent[static_cast<std::size_t>(axis)] = ids.empty() ? 0.0 : hi - lo;
  }
  // The smallest cell (halving the search) that keeps the count of cells in bounds.
  auto cells_for = [&](double s) {
    double cells = 1.0;
    for (const double e : extent) {
      cells *= std::floor(e / s) + 1.0;
    }
    return cells;
  };
  double hi = std::max({extent[0], extent[1], extent[2], min_size, 1e-30}) * 2.0;
  double lo = std::max(min_size, 0.0);
  for (int step = 0; step < 100 && cells_for(hi) <= max_cells && hi > lo; ++step) {
    const double mid = lo + (hi - lo) / 2.0;
    if (mid <= lo || mid >= hi) {
      break;
    }
    (cells_for(mid) <= max_cells ? hi : lo) = mid;
  }
  size_ = hi;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    dims_[axis] = static_cast<int64_t>(std::floor(extent[axis] / size_)) + 1;
  }
  // File the points by cell with a counting sort.
  const auto cells = static_cast<std::size_t>(dims_[0] * dims_[1] * dims_[2]);
  first_.assign(cells + 1, 0);
  std::vector<std::size_t> cell(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto c = cell_of(ids[i]);
    cell[i] = static_cast<std::size_t>((c[2] * dims_[1] + c[1]) * dims_[0] + c[0]);
    ++first_[cell[i] + 1];
  }
  for (std::size_t c = 0; c < cells; ++c) {
    first_[c + 1] += first_[c];
  }
  points_.resize(ids.size());
  std::vector<int64_t> fill(first_.begin(), first_.end() - 1);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    points_[static_cast<std::size_t>(fill[cell[i]]++)] = ids[i];
  }
}

std::array<int64_t, 3> cell_grid::cell_of(int32_t p) const {
  std::array<int64_t, 3> c{};
  for (int axis = 0; axis < 3; ++axis) {
    const auto a = static_cast<std::size_t>(axis);
    const double t = std::floor((coord(mesh_, axis, p) - low_[a]) / size_);
    c[a] = std::clamp(static_cast<int64_t>(t), int64_t{0}, dims_[a] - 1);
  }
  return c;
}

// Calls F(cell) for each cell at exactly R cells (in the cube metric) from C.
template <class F>
void visit_ring(const cell_grid& grid, const std::array<int64_t, 3>& c, int64_t r, F f) {
  for (int64_t dz = -r; dz <= r; ++dz) {
    if (c[2] + dz < 0 || c[2] + dz >= grid.dim(2)) {
      continue;
    }
    for (int64_t dy = -r; dy <= r; ++dy) {
      if (c[1] + dy < 0 || c[1] + dy >= grid.dim(1)) {
        continue;
      }
      const bool face = std::abs(dz) == r || std::abs(dy) == r;
      for (int64_t dx = -r; dx <= r; dx += face || r == 0 ? 1 : 2 * r) {
        f(std::array<int64_t, 3>{c[0] + dx, c[1] + dy, c[2] + dz});
      }
    }
  }
}

// The distance from point P to the nearest point of GRID at another place, by
// rings of cells around P's cell until no farther ring can hold a nearer one.
double nearest_apart_from(const flat_mesh& mesh, const cell_grid& grid, int32_t p) {
  const auto c = grid.cell_of(p);
  const auto k = static_cast<std::size_t>(p);
  const double px = static_cast<double>(mesh.x[k]);
  const double py = static_cast<double>(mesh.y[k]);
  const double pz = static_cast<double>(mesh.z[k]);
  double best = kInfinity;
  const int64_t rings = std::max({grid.dim(0), grid.dim(1), grid.dim(2)});
  // A point R + 1 rings out is at least R cells away, less rounding.
  for (int64_t r = 0; r <= rings; ++r) {
    visit_ring(grid, c, r, [&](const std::array<int64_t, 3>& cell) {
      grid.visit(cell, [&](const cell_grid::entry& q) {
        if (q.id != p) {
          best = std::min(best, distance_to(px, py, pz, q));
        }
      });
    });
    if (best <= (static_cast<double>(r) - 1e-6) * grid.size()) {
      break;
    }
  }
  return best;
}

bool before(const flat_mesh& mesh, int32_t a, int32_t b) {
  const auto i = static_cast<std::size_t>(a);
  const auto j = static_cast<std::size_t>(b);
  if (mesh.x[i] != mesh.x[j]) {
    return mesh.x[i] < mesh.x[j];
  }
  if (mesh.y[i] != mesh.y[j]) {
    return mesh.y[i] < mesh.y[j];
  }
  if (mesh.z[i] != mesh.z[j]) {
    return mesh.z[i] < mesh.z[j];
  }
  return a < b;
}

bool same_place(const flat_mesh& mesh, int32_t a, int32_t b) {
  return cube_distance(mesh, a, b) == 0.0;
}

// Runs F(i) for i in [0, N) on up to 16 threads when N is large; F must only
// write what belongs to i.
template <class F>
void parallel_for(std::size_t n, F f) {
  const std::size_t threads =
      n < 65536 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
  std::vector<std::thread> pool;
  const std::size_t chunk = (n + threads - 1) / threads;
  for (std::size_t t = 1; t < threads; ++t) {
    pool.emplace_back([=, &f] {
      for (std::size_t i = t * chunk; i < std::min(n, (t + 1) * chunk); ++i) {
        f(i);
      }
    });
  }
  for (std::size_t i = 0; i < std::min(n, chunk); ++i) {
    f(i);
  }
  for (auto& th : pool) {
    th.join();
  }
}

}  // namespace

double cube_distance(const flat_mesh& mesh, int32_t a, int32_t b) {
  const auto i = static_cast<std::size_t>(a);
  const auto j = static_cast<std::size_t>(b);
  return std::max({std::abs(static_cast<double>(mesh.x[i]) - static_cast<double>(mesh.x[j])),
                   std::abs(static_cast<double>(mesh.y[i]) - static_cast<double>(mesh.y[j])),
                   std::abs(static_cast<double>(mesh.z[i]) - static_cast<double>(mesh.z[j]))});
}

std::vector<double> nearest_distances(const flat_mesh& mesh, const std::vector<int32_t>& ids,
                                      double& nearest_apart) {
  // One point stands for each place; the others there have a twin.
  cell_grid all(mesh, ids, 0.0, static_cast<double>(ids.size()));
  std::vector<int32_t> place(static_cast<std::size_t>(mesh.points()), -1);
  std::vector<uint8_t> shared;
  std::vector<int32_t> places;
  all.for_each_cell([&](auto begin, auto end) {
    std::sort(begin, end, [&](int32_t a, int32_t b) { return before(mesh, a, b); });
    for (auto it = begin; it != end; ++it) {
      if (it == begin || !same_place(mesh, *(it - 1), *it)) {
        places.push_back(*it);
        shared.push_back(0);
      } else {
        shared.back() = 1;
      }
      place[static_cast<std::size_t>(*it)] = static_cast<int32_t>(places.size() - 1);
    }
  });
  // The nearest other place of each place.
  cell_grid grid(mesh, places, 0.0, static_cast<double>(places.size()));
  grid.make_entries();
  std::vector<double> apart(places.size());
  parallel_for(places.size(),
               [&](std::size_t i) { apart[i] = nearest_apart_from(mesh, grid, places[i]); });
  nearest_apart = kInfinity;
  for (const double d : apart) {
    nearest_apart = std::min(nearest_apart, d);
  }
  std::vector<double> nearest(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto k = static_cast<std::size_t>(place[static_cast<std::size_t>(ids[i])]);
    nearest[i] = shared[k] != 0 ? 0.0 : apart[k];
  }
  return nearest;
}

close_pairs pairs_within(const flat_mesh& mesh, const std::vector<int32_t>& ids, double reach,
                         std::size_t keep) {
  close_pairs result;
  if (!(reach >= 0.0) || ids.size() < 2) {
    return result;
  }
  // Cells a little wider than the reach: every pair within it lies in
  // neighbouring cells, whatever the rounding of the cell numbers.
  cell_grid grid(mesh, ids, reach * (1.0 + 1e-9) + 1e-300,
                 2.0 * static_cast<double>(ids.size()) + 8.0);
  grid.make_entries();
  auto closer = [](const point_pair& l, const point_pair& r) {
    return l.distance != r.distance ? l.distance < r.distance
                                    : (l.a != r.a ? l.a < r.a : l.b < r.b);
  };
  std::vector<point_pair>& heap = result.lowest;  // the KEEP closest so far, farthest on top
  for (const int32_t p : ids) {
    const auto c = grid.cell_of(p);
    const auto k = static_cast<std::size_t>(p);
    const double px = static_cast<double>(mesh.x[k]);
    const double py = static_cast<double>(mesh.y[k]);
    const double pz = static_cast<double>(mesh.z[k]);
    for (int64_t r = 0; r <= 1; ++r) {
      visit_ring(grid, c, r, [&](const std::array<int64_t, 3>& cell) {
        grid.visit(cell, [&](const cell_grid::entry& q) {
          if (q.id <= p) {
            return;
          }
          const point_pair pair{p, q.id, distance_to(px, py, pz, q)};
          if (pair.distance > reach) {
            return;
          }
          ++result.count;
          if (heap.size() < keep) {
            heap.push_back(pair);
            std::push_heap(heap.begin(), heap.end(), closer);
          } else if (keep > 0 && closer(pair, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), closer);
            heap.back() = pair;
            std::push_heap(heap.begin(), heap.end(), closer);
          }
        });
      });
    }
  }
  std::sort_heap(heap.begin(), heap.end(), closer);
  return result;
}
