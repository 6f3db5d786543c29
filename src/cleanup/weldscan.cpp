#include "cleanup/weldscan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

// The welding pass visits the points in slot order; a live point P takes, in
// slot order, every live point Q of a later slot inside the closed cube around
// P's own coordinates (bounds in double precision) until P itself is absorbed,
// which happens when Q has the lower number. Only the candidates and their
// order matter, so any index that yields exactly those does. Two are used:
// - the x window: the later slots up to the first one outside P's x bounds,
//   as the pass itself scans them;
// - a grid of columns over (y, z), each listing its live points in slot order,
//   walked together in slot order; it serves points whose x window is crowded
//   (a plane of equal x, say).
// Every candidate passes the exact test of the pass, whatever the index.

namespace {

constexpr uint32_t kEnd = 0xFFFF'FFFFU;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max());
// The window scan is kept while it looks at no more than this many slots per point.
constexpr uint64_t kWindowSlots = 16;
// In the grid, a point whose x window holds no more slots than this scans it instead.
constexpr std::size_t kNarrowWindow = 24;

bool live(const weld_point& p) { return (p.id & kWeldLive) != 0; }
uint32_t number_of(const weld_point& p) { return p.id & ~kWeldLive; }

// The largest float not above B, and the smallest not below it; a bound that is
// not a number stays one, so comparisons with it stay false.
float float_at_or_below(double b) {
  if (std::isnan(b)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  if (b > kFloatMax) {
    return std::isinf(b) ? kInf : std::numeric_limits<float>::max();
  }
  if (b < -kFloatMax) {
    return -kInf;
  }
  float f = static_cast<float>(b);
  return static_cast<double>(f) > b ? std::nextafter(f, -kInf) : f;
}

float float_at_or_above(double b) {
  if (std::isnan(b)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  if (b < -kFloatMax) {
    return std::isinf(b) ? -kInf : -std::numeric_limits<float>::max();
  }
  if (b > kFloatMax) {
    return kInf;
  }
  float f = static_cast<float>(b);
  return static_cast<double>(f) < b ? std::nextafter(f, kInf) : f;
}

// One coordinate's bounds p - d and p + d, formed in double precision, as the
// float bounds that admit exactly the same floats.
struct bounds {
  float lo;
  float hi;
};

bounds bounds_of(float p, double d) {
  const double wide = static_cast<double>(p);
  return {float_at_or_above(wide - d), float_at_or_below(wide + d)};
}

// The test of the pass: Q is outside when above the upper or below the lower bound.
bool inside(float q, bounds b) { return !(q > b.hi || q < b.lo); }

struct cube {
  bounds x;
  bounds y;
  bounds z;
};

cube cube_of(const weld_point& p, double d) {
  return {bounds_of(p.x, d), bounds_of(p.y, d), bounds_of(p.z, d)};
}

bool inside_yz(const weld_point& q, const cube& c) { return inside(q.y, c.y) && inside(q.z, c.z); }

// Merges P and Q onto the lower number. Returns true when P was absorbed.
bool absorb(weld_point& p, weld_point& q, std::vector<uint32_t>& survivor) {
  const uint32_t pn = number_of(p);
  const uint32_t qn = number_of(q);
  if (qn < pn) {
    survivor[pn] = qn;
    p.id = pn;
    return true;
  }
  survivor[qn] = pn;
  q.id = qn;
  return false;
}

// P's turn at slot R, scanning the following slots to the end of its x window.
int32_t window_turn(std::vector<weld_point>& points, std::size_t r, const cube& c,
                    std::vector<uint32_t>& survivor) {
  int32_t merges = 0;
  for (std::size_t s = r + 1; s < points.size(); ++s) {
    weld_point& q = points[s];
    if (!inside(q.x, c.x)) {
      break;  // sorted by x: no later slot is nearer
    }
    if (inside_yz(q, c) && live(q)) {
      ++merges;
      if (absorb(points[r], q, survivor)) {
        break;
      }
    }
  }
  return merges;
}

// How many slots the window scans would look at, or a value above LIMIT.
uint64_t window_cost(const std::vector<weld_point>& points, double d, uint64_t limit) {
  const std::size_t n = points.size();
  uint64_t cost = 0;
  if (d >= 0.0) {
    // The upper x bound never falls from one slot to the next.
    std::size_t end = 0;
    for (std::size_t r = 0; r < n && cost <= limit; ++r) {
      const float hi = bounds_of(points[r].x, d).hi;
      end = std::max(end, r + 1);
      while (end < n && !(points[end].x > hi)) {
        ++end;
      }
      cost += live(points[r]) ? end - r - 1 : 0;
    }
    return cost;
  }
  // A negative distance admits at most the slots of an equal x, and only where
  // the rounding of both bounds gives that x back.
  for (std::size_t start = 0; start < n && cost <= limit;) {
    std::size_t end = start + 1;
    while (end < n && points[end].x == points[start].x) {
      ++end;
    }
    if (inside(points[start].x, bounds_of(points[start].x, d))) {
      for (std::size_t r = start; r < end; ++r) {
        cost += live(points[r]) ? end - r - 1 : 0;
      }
    }
    start = end;
  }
  return cost;
}

// Cell numbers along one axis, never decreasing with the coordinate, so the
// cells between those of P's two bounds hold every coordinate inside them.
class cell_scale {
 public:
  explicit cell_scale(double d) {
    const double a = std::fabs(d);
    // So small a distance admits only the same float: cells are exact values.
    exact_ = a < 0x1p-200;
    inv_ = exact_ || std::isinf(a) ? 0.0 : 0.5 / a;
  }

  int64_t cell(double v) const {
    if (exact_) {
      const float f = static_cast<float>(v);
      const uint32_t bits = std::bit_cast<uint32_t>(f == 0.0F ? 0.0F : f);
      return (bits & 0x8000'0000U) != 0 ? -static_cast<int64_t>(bits & 0x7FFF'FFFFU)
                                        : static_cast<int64_t>(bits);
    }
    if (inv_ == 0.0) {
      return 0;
    }
    const double k = v * inv_;
    if (std::fabs(k) < 0x1p62) {
      return static_cast<int64_t>(std::floor(k));
    }
    // Far out, where a cell would not fit: one cell per value, in order. Bounds
    // there equal the coordinate, since the distance is below its rounding.
    const int64_t far =
        (int64_t{1} << 62) + static_cast<int64_t>(std::bit_cast<uint64_t>(std::fabs(v)) >> 2);
    return k > 0.0 ? far : -far;
  }

  // The first and last cell that coordinates within bounds P - D, P + D can lie in.
  std::pair<int64_t, int64_t> span(float p, double d) const {
    if (exact_) {
      return {cell(p), cell(p)};
    }
    const double wide = static_cast<double>(p);
    return {cell(wide - d), cell(wide + d)};
  }

 private:
  bool exact_ = false;
  double inv_ = 0.0;
};

// The live points in columns of (y, z) cells, each column a list in slot order
// linked through the slots; visited and absorbed points are unlinked lazily.
class column_grid {
 public:
  column_grid(const std::vector<weld_point>& points, double d)
      : scale_(d), slots_(16, kEnd), next_(points.size(), kEnd) {
    for (std::size_t s = 0; s < points.size(); ++s) {
      if (live(points[s])) {
        file(scale_.cell(points[s].y), scale_.cell(points[s].z), static_cast<uint32_t>(s));
      }
    }
  }

  // P's turn at slot R: the live points of later slots in the columns around P,
  // in slot order, until P is absorbed. Returns the merges made.
  int32_t turn(std::vector<weld_point>& points, std::size_t r, const cube& c, double d,
               std::vector<uint32_t>& survivor) {
    const auto [y0, y1] = scale_.span(points[r].y, d);
    const auto [z0, z1] = scale_.span(points[r].z, d);
    if (y1 < y0 || z1 < z0) {
      return 0;
    }
    // The differences are taken unsigned, where they cannot overflow.
    const uint64_t ny = static_cast<uint64_t>(y1) - static_cast<uint64_t>(y0);
    const uint64_t nz = static_cast<uint64_t>(z1) - static_cast<uint64_t>(z0);
    if (ny >= kSpan || nz >= kSpan) {
      return window_turn(points, r, c, survivor);
    }
    std::array<uint32_t*, kSpan * kSpan> cursors;
    std::size_t open = 0;
    for (uint64_t i = 0; i <= ny; ++i) {
      for (uint64_t j = 0; j <= nz; ++j) {
        const uint32_t col = find(static_cast<int64_t>(static_cast<uint64_t>(y0) + i),
                                  static_cast<int64_t>(static_cast<uint64_t>(z0) + j));
        if (col != kEnd) {
          uint32_t* link = &columns_[col].head;
          settle(points, r, link);
          cursors[open++] = link;
        }
      }
    }
    int32_t merges = 0;
    while (true) {
      // The cursor at the lowest slot goes next.
      std::size_t best = open;
      for (std::size_t k = 0; k < open; ++k) {
        if (*cursors[k] != kEnd && (best == open || *cursors[k] < *cursors[best])) {
          best = k;
        }
      }
      if (best == open) {
        return merges;
      }
      uint32_t*& link = cursors[best];
      weld_point& q = points[*link];
      if (!inside(q.x, c.x)) {
        cursors[best] = cursors[--open];  // the rest of this column lies beyond the x window
        continue;
      }
      if (!inside_yz(q, c)) {
        link = &next_[*link];
      } else {
        ++merges;
        if (absorb(points[r], q, survivor)) {
          return merges;
        }
        *link = next_[*link];
      }
      settle(points, r, link);
    }
  }

 private:
  // Cells per axis beyond which a turn scans its x window instead.
  static constexpr std::size_t kSpan = 3;

  struct column {
    int64_t y;
    int64_t z;
    uint32_t head;
    uint32_t tail;
  };

  static uint64_t hash(int64_t y, int64_t z) {
    uint64_t h = static_cast<uint64_t>(y) * 0x9E37'79B9'7F4A'7C15ULL;
    h ^= static_cast<uint64_t>(z) + 0x632B'E59B'D9B4'E019ULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58'476D'1CE4'E5B9ULL;
    return h ^ (h >> 29);
  }

  uint32_t find(int64_t y, int64_t z) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(y, z) & mask;; at = (at + 1) & mask) {
      const uint32_t col = slots_[at];
      if (col == kEnd || (columns_[col].y == y && columns_[col].z == z)) {
        return col;
      }
    }
  }

  // Appends slot S to the column of cell (Y, Z), making the column if new.
  void file(int64_t y, int64_t z, uint32_t s) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash(y, z) & mask;
    while (slots_[at] != kEnd) {
      column& col = columns_[slots_[at]];
      if (col.y == y && col.z == z) {
        next_[col.tail] = s;
        col.tail = s;
        return;
      }
      at = (at + 1) & mask;
    }
    slots_[at] = static_cast<uint32_t>(columns_.size());
    columns_.push_back({y, z, s, s});
    if (2 * columns_.size() > slots_.size()) {
      grow();
    }
  }

  // Doubles the hash table, keeping it at most half full.
  void grow() {
    slots_.assign(2 * slots_.size(), kEnd);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t col = 0; col < columns_.size(); ++col) {
      std::size_t at = hash(columns_[col].y, columns_[col].z) & mask;
      while (slots_[at] != kEnd) {
        at = (at + 1) & mask;
      }
      slots_[at] = static_cast<uint32_t>(col);
    }
  }

  // Unlinks, from LINK on, the points that can no longer be candidates: those
  // of slot R or earlier and those absorbed.
  void settle(const std::vector<weld_point>& points, std::size_t r, uint32_t* link) {
    while (*link != kEnd && (*link <= r || !live(points[*link]))) {
      *link = next_[*link];
    }
  }

  cell_scale scale_;
  std::vector<column> columns_;
  std::vector<uint32_t> slots_;
  std::vector<uint32_t> next_;
};

bool all_finite(const std::vector<weld_point>& points) {
  return std::all_of(points.begin(), points.end(), [](const weld_point& p) {
    return !live(p) || (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  });
}

int32_t weld_by_window(std::vector<weld_point>& points, double d, std::vector<uint32_t>& survivor) {
  int32_t merges = 0;
  for (std::size_t r = 0; r + 1 < points.size(); ++r) {
    if (live(points[r])) {
      merges += window_turn(points, r, cube_of(points[r], d), survivor);
    }
  }
  return merges;
}

int32_t weld_by_grid(std::vector<weld_point>& points, double d, std::vector<uint32_t>& survivor) {
  column_grid grid(points, d);
  int32_t merges = 0;
  std::size_t end = 0;  // first slot beyond the x window, for a distance of 0 or more
  for (std::size_t r = 0; r + 1 < points.size(); ++r) {
    if (!live(points[r])) {
      continue;
    }
    const cube c = cube_of(points[r], d);
    if (!inside(points[r + 1].x, c.x)) {
      continue;  // the window ends at once
    }
    if (d >= 0.0) {
      end = std::max(end, r + 1);
      while (end < points.size() && !(points[end].x > c.x.hi)) {
        ++end;
      }
      if (end - r - 1 <= kNarrowWindow) {
        merges += window_turn(points, r, c, survivor);
        continue;
      }
    }
    merges += grid.turn(points, r, c, d, survivor);
  }
  return merges;
}

}  // namespace

int32_t find_welds(std::vector<weld_point>& points, double distance,
                   std::vector<uint32_t>& survivor, weld_method method) {
  if (method == weld_method::automatic) {
    method = weld_method::window;
    if (!std::isnan(distance) && all_finite(points)) {
      const uint64_t limit = kWindowSlots * points.size();
      if (window_cost(points, distance, limit) > limit) {
        method = weld_method::grid;
      }
    }
  }
  if (method == weld_method::grid && !std::isnan(distance) && all_finite(points)) {
    return weld_by_grid(points, distance, survivor);
  }
  return weld_by_window(points, distance, survivor);
}
