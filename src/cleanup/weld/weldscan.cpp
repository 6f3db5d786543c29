#include "cleanup/weld/weldscan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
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
// Float coordinates take their bounds as the float bounds that admit the same
// floats; double coordinates compare with the double bounds themselves.

namespace {

constexpr uint32_t kEnd = 0xFFFF'FFFFU;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max());
// The window scan is kept while it looks at no more than this many slots per point.
constexpr uint64_t kWindowSlots = 48;
// In the grid, a point whose x window holds no more slots than this scans it instead.
constexpr std::size_t kNarrowWindow = 24;
// Slots passed between two updates of the progress count.
constexpr std::size_t kStepsPerCount = 4096;

// The largest float not above B, for a B that is no float: not a number
// (which stays one, so comparisons with it stay false), an infinity, or beyond
// the float range.
float float_at_or_below_far(double b) {
  if (std::isnan(b)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  if (b > 0.0) {
    return std::isinf(b) ? kInf : std::numeric_limits<float>::max();
  }
  return -kInf;
}

// The largest float not above B.
float float_at_or_below(double b) {
  if (!(std::fabs(b) <= kFloatMax)) {
    return float_at_or_below_far(b);
  }
  const float f = static_cast<float>(b);
  // When rounding went up, one float down: the magnitude grows by one step
  // below zero (-0.0 becoming the least negative float) and shrinks above.
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  const uint32_t up = static_cast<double>(f) > b ? 1U : 0U;
  return std::bit_cast<float>(bits + ((bits >> 31) != 0 ? up : 0U - up));
}

// The smallest float not below B.
float float_at_or_above(double b) { return -float_at_or_below(-b); }

// One coordinate's bounds p - d and p + d, formed in double precision: for a
// float, as the float bounds that admit exactly the same floats.
template <class T>
struct bounds {
  T lo;
  T hi;
};

bounds<float> bounds_of(float p, double d) {
  const double wide = static_cast<double>(p);
  return {float_at_or_above(wide - d), float_at_or_below(wide + d)};
}

bounds<double> bounds_of(double p, double d) { return {p - d, p + d}; }

// The upper bound alone.
float upper_of(float p, double d) { return float_at_or_below(static_cast<double>(p) + d); }
double upper_of(double p, double d) { return p + d; }

// The test of the pass: Q is outside when above the upper or below the lower
// bound (both compared, so that it compiles without branches).
template <class T>
bool inside(T q, bounds<T> b) {
  return !((q > b.hi) | (q < b.lo));
}

template <class T>
struct cube {
  bounds<T> x;
  bounds<T> y;
  bounds<T> z;
};

template <class T>
cube<T> cube_of(const basic_weld_point<T>& p, double d) {
  return {bounds_of(p.x, d), bounds_of(p.y, d), bounds_of(p.z, d)};
}

// Both tests are evaluated (no short cut), so the loop below has no branches.
template <class T>
bool inside_yz(const basic_weld_point<T>& q, const cube<T>& c) {
  return (static_cast<unsigned>(inside(q.y, c.y)) & static_cast<unsigned>(inside(q.z, c.z))) != 0;
}

// Merges P and Q onto the lower number. Returns true when P was absorbed.
template <class T>
bool absorb(basic_weld_point<T>& p, basic_weld_point<T>& q, std::vector<uint32_t>& survivor) {
  const uint32_t pn = weld_position(p);
  const uint32_t qn = weld_position(q);
  if (qn < pn) {
    survivor[pn] = qn;
    p.id = weld_id(pn, false);
    return true;
  }
  survivor[qn] = pn;
  q.id = weld_id(qn, false);
  return false;
}

// Merges P (slot R) with its candidates among slots FROM..TO, all inside P's
// x bounds, in slot order. The candidates of a stretch are collected first:
// only P's merges change liveness, and only that of the candidate taken.
// Returns true when P was absorbed.
template <class T>
bool merge_stretch(std::vector<basic_weld_point<T>>& points, std::size_t r, const cube<T>& c,
                   std::size_t from, std::size_t to, std::vector<uint32_t>& survivor,
                   int32_t& merges) {
  constexpr std::size_t kStretch = 64;
  std::array<uint8_t, kStretch> pass;
  for (std::size_t start = from; start < to; start += kStretch) {
    const std::size_t length = std::min(to - start, kStretch);
    const basic_weld_point<T>* stretch = &points[start];
    // Tests without branches, so that the compiler can run them side by side.
    for (std::size_t k = 0; k < length; ++k) {
      pass[k] = static_cast<uint8_t>(static_cast<unsigned>(inside_yz(stretch[k], c)) &
                                     static_cast<unsigned>(weld_live(stretch[k])));
    }
    // Few pass: take them from the flags eight at a time.
    for (std::size_t k = length; k % 8 != 0; ++k) {
      pass[k] = 0;
    }
    for (std::size_t word = 0; word < length; word += 8) {
      uint64_t flags = 0;
      std::memcpy(&flags, &pass[word], sizeof flags);
      while (flags != 0) {
        const std::size_t k = word + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
        flags &= flags - 1;
        ++merges;
        if (absorb(points[r], points[start + k], survivor)) {
          return true;
        }
      }
    }
  }
  return false;
}

// The end of the x window of the point at slot R with x bounds X, found as the
// pass finds it: the first later slot outside them.
template <class T>
std::size_t scan_end(const std::vector<basic_weld_point<T>>& points, std::size_t r, bounds<T> x) {
  std::size_t end = r + 1;
  while (end < points.size() && inside(points[end].x, x)) {
    ++end;
  }
  return end;
}

// Cell numbers along one axis, never decreasing with the coordinate, so the
// cells between those of P's two bounds hold every coordinate inside them.
template <class T>
class cell_scale {
 public:
  // Cells of edge 2|d| times WIDEN (1 or more).
  cell_scale(double d, double widen) {
    const double a = std::fabs(d);
    exact_ = a < kExactBelow;
    inv_ = exact_ || std::isinf(a) ? 0.0 : 0.5 / a / widen;
  }

  int64_t cell(float v) const { return cell(static_cast<double>(v)); }
  int64_t cell(double v) const {
    if (exact_) {
      return exact_cell(v);
    }
    if (inv_ == 0.0) {
      return 0;
    }
    const double k = v * inv_;
    if (std::fabs(k) < 0x1p62) {
      // The floor, without a library call.
      const auto t = static_cast<int64_t>(k);
      return static_cast<double>(t) > k ? t - 1 : t;
    }
    // Far out, where a cell would not fit: one cell per value, in order. Bounds
    // there equal the coordinate, since the distance is below its rounding.
    const int64_t far =
        (int64_t{1} << 62) + static_cast<int64_t>(std::bit_cast<uint64_t>(std::fabs(v)) >> 2);
    return k > 0.0 ? far : -far;
  }

  // The first and last cell that coordinates within bounds P - D, P + D can lie in.
  std::pair<int64_t, int64_t> span(T p, double d) const {
    const double wide = static_cast<double>(p);
    if constexpr (std::is_same_v<T, float>) {
      if (exact_) {
        return {cell(p), cell(p)};
      }
    }
    return {cell(wide - d), cell(wide + d)};
  }

 private:
  // So small a distance admits only the same float: cells are exact values.
  // Doubles reach far lower (to 2^-1074), so for them the cells are exact
  // values only for distances near the bottom of the range, whose inverse
  // could overflow.
  static constexpr double kExactBelow = std::is_same_v<T, float> ? 0x1p-200 : 0x1p-1000;

  static int64_t exact_cell(double v) {
    if constexpr (std::is_same_v<T, float>) {
      // Equal values share a cell, both zeros too; nothing more is needed,
      // since a cube of such a distance admits only P's own value.
      const float f = static_cast<float>(v);
      return std::bit_cast<uint32_t>(f == 0.0F ? 0.0F : f);
    } else {
      // The value's bits with its sign, in the order of the values (both
      // zeros one cell): a cube of such a distance can still admit a few
      // neighbouring doubles, whose cells its span then covers.
      const auto magnitude =
          static_cast<int64_t>(std::bit_cast<uint64_t>(v) & ~(uint64_t{1} << 63));
      return v < 0.0 ? -magnitude : magnitude;
    }
  }

  bool exact_ = false;
  double inv_ = 0.0;
};

// How much wider than 2|d| to make the cells: about half the spacing of the
// live points over their (y, z) extent, so that a turn mostly looks at one
// column, but never more than 32 times.
template <class T>
double widening(const std::vector<basic_weld_point<T>>& points, std::size_t from, double d) {
  constexpr T kInfinity = std::numeric_limits<T>::infinity();
  T y0 = kInfinity;
  T y1 = -kInfinity;
  T z0 = kInfinity;
  T z1 = -kInfinity;
  std::size_t count = 0;
  for (std::size_t s = from; s < points.size(); ++s) {
    if (weld_live(points[s])) {
      y0 = std::min(y0, points[s].y);
      y1 = std::max(y1, points[s].y);
      z0 = std::min(z0, points[s].z);
      z1 = std::max(z1, points[s].z);
      ++count;
    }
  }
  if (count == 0) {
    return 1.0;
  }
  const double area = (static_cast<double>(y1) - static_cast<double>(y0)) *
                      (static_cast<double>(z1) - static_cast<double>(z0));
  const double spacing = std::sqrt(area / static_cast<double>(count));
  const double widen = spacing / (4.0 * std::fabs(d));
  return widen > 1.0 ? std::min(widen, 32.0) : 1.0;
}

// The live points in columns of (y, z) cells, each column a list in slot order
// linked through the slots; visited and absorbed points are unlinked lazily.
// The hash table holds per column its first point (which names the column),
// its present head and its 32-bit hash.
template <class T>
class column_grid {
 public:
  // Files the live points from slot FROM on.
  column_grid(const std::vector<basic_weld_point<T>>& points, std::size_t from, double d)
      : scale_(d, widening(points, from, d)),
        table_(16, entry{kEnd, kEnd, 0}),
        next_(points.size(), kEnd) {
    for (std::size_t s = from; s < points.size(); ++s) {
      if (weld_live(points[s])) {
        file(points, static_cast<uint32_t>(s));
      }
    }
    // While filing, the head field held the tail.
    for (entry& e : table_) {
      e.head = e.first;
    }
  }

  // P's turn at slot R: the live points of later slots in the columns around P,
  // in slot order, until P is absorbed. Returns the merges made.
  int32_t turn(std::vector<basic_weld_point<T>>& points, std::size_t r, const cube<T>& c, double d,
               std::vector<uint32_t>& survivor) {
    std::array<uint32_t*, kSpan * kSpan> cursors;
    const std::optional<std::size_t> open = open_columns(points, r, d, cursors);
    if (!open) {
      // Too many columns for one turn: the x window serves instead.
      const std::size_t end = scan_end(points, r, c.x);
      int32_t merges = 0;
      merge_stretch(points, r, c, r + 1, end, survivor, merges);
      return merges;
    }
    return walk_columns(points, r, c, survivor, cursors, *open);
  }

 private:
  // Cells per axis beyond which a turn scans its x window instead.
  static constexpr std::size_t kSpan = 3;

  struct entry {
    uint32_t first;  // the column's first point, kEnd for a free entry
    uint32_t head;   // the first point still linked
    uint32_t tag;    // the column's hash, whose low bits place the entry
  };

  // The cells of a tile of 8 x 8 get neighbouring entries (the tile's hash plus
  // the interleaved low bits of the cell), so that a walk through nearby
  // points finds its columns in a few cache lines; the tiles themselves are
  // spread by the hash.
  static uint32_t hash(int64_t y, int64_t z) {
    const auto uy = static_cast<uint64_t>(y);
    const auto uz = static_cast<uint64_t>(z);
    uint64_t h = (uy >> 3) * 0x9E37'79B9'7F4A'7C15ULL;
    h ^= (uz >> 3) + 0x632B'E59B'D9B4'E019ULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58'476D'1CE4'E5B9ULL;
    uint64_t offset = 0;
    for (unsigned bit = 0; bit < 3; ++bit) {
      offset |= ((uy >> bit) & 1U) << (2 * bit + 1);
      offset |= ((uz >> bit) & 1U) << (2 * bit);
    }
    return static_cast<uint32_t>((h ^ (h >> 32)) + offset);
  }

  bool names(const std::vector<basic_weld_point<T>>& points, const entry& e, uint32_t tag,
             int64_t y, int64_t z) const {
    return e.tag == tag && scale_.cell(points[e.first].y) == y &&
           scale_.cell(points[e.first].z) == z;
  }

  // The head link of the column of cell (Y, Z), or null when it has none.
  uint32_t* find(const std::vector<basic_weld_point<T>>& points, int64_t y, int64_t z) {
    const uint32_t tag = hash(y, z);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = tag & mask; table_[at].first != kEnd; at = (at + 1) & mask) {
      if (names(points, table_[at], tag, y, z)) {
        return &table_[at].head;
      }
    }
    return nullptr;
  }

  // Appends slot S to the column of its cell, making the column if new.
  void file(const std::vector<basic_weld_point<T>>& points, uint32_t s) {
    const int64_t y = scale_.cell(points[s].y);
    const int64_t z = scale_.cell(points[s].z);
    const uint32_t tag = hash(y, z);
    const std::size_t mask = table_.size() - 1;
    std::size_t at = tag & mask;
    for (; table_[at].first != kEnd; at = (at + 1) & mask) {
      if (names(points, table_[at], tag, y, z)) {
        next_[table_[at].head] = s;
        table_[at].head = s;
        return;
      }
    }
    table_[at] = {s, s, tag};
    if (4 * ++columns_ > 3 * table_.size()) {
      grow();
    }
  }

  // Doubles the hash table, keeping it at most three quarters full.
  void grow() {
    std::vector<entry> old(2 * table_.size(), entry{kEnd, kEnd, 0});
    old.swap(table_);
    const std::size_t mask = table_.size() - 1;
    for (const entry& e : old) {
      if (e.first != kEnd) {
        std::size_t at = e.tag & mask;
        while (table_[at].first != kEnd) {
          at = (at + 1) & mask;
        }
        table_[at] = e;
      }
    }
  }

  // Unlinks, from LINK on, the points that can no longer be candidates: those
  // of slot R or earlier and those absorbed.
  void settle(const std::vector<basic_weld_point<T>>& points, std::size_t r, uint32_t* link) {
    while (*link != kEnd && (*link <= r || !weld_live(points[*link]))) {
      *link = next_[*link];
    }
  }

  // Opens CURSORS on the head links of the columns that P's cube (slot R)
  // reaches, each settled past slot R. Returns how many are open, or nothing
  // when the cube spans more than kSpan cells along y or z.
  std::optional<std::size_t> open_columns(const std::vector<basic_weld_point<T>>& points,
                                          std::size_t r, double d,
                                          std::array<uint32_t*, kSpan * kSpan>& cursors) {
    const auto [y0, y1] = scale_.span(points[r].y, d);
    const auto [z0, z1] = scale_.span(points[r].z, d);
    if (y1 < y0 || z1 < z0) {
      return 0;
    }
    // The differences are taken unsigned, where they cannot overflow.
    const uint64_t ny = static_cast<uint64_t>(y1) - static_cast<uint64_t>(y0);
    const uint64_t nz = static_cast<uint64_t>(z1) - static_cast<uint64_t>(z0);
    if (ny >= kSpan || nz >= kSpan) {
      return std::nullopt;
    }
    std::size_t open = 0;
    for (uint64_t i = 0; i <= ny; ++i) {
      for (uint64_t j = 0; j <= nz; ++j) {
        uint32_t* link = find(points, static_cast<int64_t>(static_cast<uint64_t>(y0) + i),
                              static_cast<int64_t>(static_cast<uint64_t>(z0) + j));
        if (link != nullptr) {
          settle(points, r, link);
          cursors[open++] = link;
        }
      }
    }
    return open;
  }

  // Merges P (slot R) with the candidates under the OPEN cursors, taking the
  // lowest slot next, until P is absorbed or the columns run out of its x
  // window. Candidates tested and not taken stay linked; those taken go.
  int32_t walk_columns(std::vector<basic_weld_point<T>>& points, std::size_t r, const cube<T>& c,
                       std::vector<uint32_t>& survivor,
                       std::array<uint32_t*, kSpan * kSpan>& cursors, std::size_t open) {
    int32_t merges = 0;
    while (true) {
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
      basic_weld_point<T>& q = points[*link];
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

  cell_scale<T> scale_;
  std::vector<entry> table_;
  std::size_t columns_ = 0;
  std::vector<uint32_t> next_;
};

// Cells need finite live points, and the sweep and the grid's columns need
// the slots in ascending x, which a key that is not a number breaks, used or
// not: the sort moves nothing past it.
template <class T>
bool indexable(const std::vector<basic_weld_point<T>>& points) {
  return std::all_of(points.begin(), points.end(), [](const basic_weld_point<T>& p) {
    return !std::isnan(p.x) &&
           (!weld_live(p) || (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)));
  });
}

// Which index finds the candidates of each turn; the merges are the same
// whatever it chooses. The turns start with the x window and hand over to the
// grid for good once the plan says so.
struct scan_plan {
  // A distance of 0 or more on finite points: the end of the x window never
  // moves back, so it is found by one sweep over all turns.
  bool sweep = false;
  // The grid takes over when the windows have looked at more slots than this,
  uint64_t budget = UINT64_MAX;
  // or at once for a window of more slots than this.
  std::size_t crowded = SIZE_MAX;
  // With the grid, a sweep's window of no more slots than this is still scanned.
  std::size_t narrow = kNarrowWindow;
  // The progress count of the slots passed, or null.
  std::atomic<std::size_t>* steps = nullptr;
};

// Adds to the progress count, when there is one, every kStepsPerCount slots.
void count_slot(const scan_plan& plan, std::size_t r) {
  if (plan.steps != nullptr && r % kStepsPerCount == kStepsPerCount - 1) {
    plan.steps->fetch_add(kStepsPerCount, std::memory_order_relaxed);
  }
}

template <class T>
scan_plan choose_index(const std::vector<basic_weld_point<T>>& points, double distance,
                       weld_method method) {
  scan_plan plan;
  const bool gridable = !std::isnan(distance) && indexable(points);
  plan.sweep = gridable && distance >= 0.0;
  if (!gridable || method == weld_method::window) {
    return plan;
  }
  if (method == weld_method::grid) {
    plan.budget = 0;
    plan.narrow = 0;
  } else {
    // A window holding a good part of all points would cost more than the grid.
    plan.budget = kWindowSlots * points.size();
    plan.crowded = kNarrowWindow + (points.size() >> 6);
  }
  return plan;
}

// The end of the x window of the point at slot R: the first later slot
// beyond its upper x bound, found from END, the end of an earlier turn.
template <class T>
std::size_t sweep_end(const std::vector<basic_weld_point<T>>& points, std::size_t r, double d,
                      std::size_t end) {
  const T x_hi = upper_of(points[r].x, d);
  end = std::max(end, r + 1);
  while (end < points.size() && !(points[end].x > x_hi)) {
    ++end;
  }
  return end;
}

// The turns from slot 0 on, each scanning its x window, until the plan hands
// over to the grid. Returns the slot of the first turn left to the grid (the
// number of points when none is).
template <class T>
std::size_t window_turns(std::vector<basic_weld_point<T>>& points, double d, const scan_plan& plan,
                         std::vector<uint32_t>& survivor, int32_t& merges) {
  uint64_t scanned = 0;
  std::size_t end = 0;
  for (std::size_t r = 0; r + 1 < points.size(); ++r) {
    count_slot(plan, r);
    if (!weld_live(points[r])) {
      continue;
    }
    end =
        plan.sweep ? sweep_end(points, r, d, end) : scan_end(points, r, bounds_of(points[r].x, d));
    const std::size_t window = end - r - 1;
    if (window == 0) {
      continue;
    }
    if (scanned + window > plan.budget || window > plan.crowded) {
      return r;
    }
    scanned += window;
    merge_stretch(points, r, cube_of(points[r], d), r + 1, end, survivor, merges);
  }
  return points.size();
}

// The turns from slot FROM on, through a grid of the live points after it.
// Narrow windows of a sweep are still scanned; without a sweep the window is
// not measured, only whether it holds a slot at all.
template <class T>
void grid_turns(std::vector<basic_weld_point<T>>& points, double d, const scan_plan& plan,
                std::size_t from, std::vector<uint32_t>& survivor, int32_t& merges) {
  column_grid<T> grid(points, from + 1, d);
  std::size_t end = 0;
  for (std::size_t r = from; r + 1 < points.size(); ++r) {
    if (r != from) {
      count_slot(plan, r);  // the window turns counted the slot they handed over
    }
    if (!weld_live(points[r])) {
      continue;
    }
    if (plan.sweep) {
      end = sweep_end(points, r, d, end);
      if (end == r + 1) {
        continue;
      }
    }
    const cube<T> c = cube_of(points[r], d);
    if (plan.sweep && end - r - 1 <= plan.narrow) {
      merge_stretch(points, r, c, r + 1, end, survivor, merges);
    } else if (plan.sweep || inside(points[r + 1].x, c.x)) {
      merges += grid.turn(points, r, c, d, survivor);
    }
  }
}

}  // namespace

template <class Coord>
int32_t find_welds(std::vector<basic_weld_point<Coord>>& points, double distance,
                   std::vector<uint32_t>& survivor, weld_method method,
                   std::atomic<std::size_t>* steps) {
  scan_plan plan = choose_index(points, distance, method);
  plan.steps = steps;
  int32_t merges = 0;
  const std::size_t handover = window_turns(points, distance, plan, survivor, merges);
  if (handover < points.size()) {
    grid_turns(points, distance, plan, handover, survivor, merges);
  }
  return merges;
}

template int32_t find_welds(std::vector<basic_weld_point<float>>&, double, std::vector<uint32_t>&,
                            weld_method, std::atomic<std::size_t>*);
template int32_t find_welds(std::vector<basic_weld_point<double>>&, double, std::vector<uint32_t>&,
                            weld_method, std::atomic<std::size_t>*);
