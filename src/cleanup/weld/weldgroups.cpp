#include "cleanup/weld/weldgroups.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "meshmend/fatal.h"
#include "meshmend/threads.h"
#include "model/huge_pages.h"

// Why the order does not matter for complete groups: when the pass takes P,
// the first point of a group in its order, every other live point of the group
// lies in P's cube and in a later slot, so P meets each in turn; each merge
// keeps the lower number, and the survivor goes on meeting the rest when its
// own turn comes. Two live points of the group can never both stay, since the
// earlier would have met the later, and the lowest number is never absorbed.
// Points of different groups never pass the test, so groups do not meet.
//
// Groups are complete when no two live points lie between one and two
// distances apart (in the largest of their coordinate differences, with a
// margin for the rounding of the bounds): then passing the test is
// transitive, since two points within a distance of a third are within two of
// each other, hence within one. So it suffices to look at every pair within
// two distances: each must be well inside, where the rounding of the bounds
// cannot matter and the test passes both ways. The pairs are found on the
// live points filed in strips across the axis of widest spread, at least two
// distances wide, each strip sorted along the axis of second widest spread: a
// point's partners lie in short stretches of its own and the neighbouring
// strips. Each pair is looked at once, by its point in the earlier slot, and
// gives each of the two the other's position; the strips are shared out
// between threads, a part writing only its own points' entries, and each
// point's survivor is the lowest list position among itself and its partners.

namespace {

// Candidates looked at per live point before giving up: beyond this the
// points lie too densely for the distance.
constexpr uint64_t kWorkPerPoint = 32;
// The radix sort by strip takes digits of at most this many bits, so that its
// counts and the places it writes to stay in cache.
constexpr int kDigitBits = 11;
// The points of one high digit of the strip numbers that are sorted by the low
// digit through a copy of their own; more are sorted in place, so that the
// copy stays small beside the strips.
constexpr std::ptrdiff_t kStableBucket = std::ptrdiff_t{1} << 16;
// Strips are small; sorting one by insertion is cheapest up to this many points.
constexpr std::ptrdiff_t kInsertionStrip = 24;

template <class T>
double along(const basic_weld_point<T>& p, std::size_t axis) {
  return static_cast<double>(axis == 0 ? p.x : axis == 1 ? p.y : p.z);
}

// The largest coordinate difference of P and Q over the three axes. Taken in
// double precision, it is exact for floats and within a relative 2^-53.
template <class T>
double gap(const basic_weld_point<T>& p, const basic_weld_point<T>& q) {
  const double dx = std::fabs(static_cast<double>(p.x) - static_cast<double>(q.x));
  const double dy = std::fabs(static_cast<double>(p.y) - static_cast<double>(q.y));
  const double dz = std::fabs(static_cast<double>(p.z) - static_cast<double>(q.z));
  return std::max({dx, dy, dz});
}

// A gap up to `well_inside` passes the test both ways. Each bound of the test
// is rounded once, by at most half a unit in the last place of |coordinate| +
// d in double precision (2^-53 of it), and a gap is rounded by at most 2^-53
// of itself, so a margin of 2^-50 (largest |coordinate| + d) covers both with
// room to spare: a gap g <= d - margin is at most d - margin + 2^-53 d before
// rounding, below the least a bound can give, d - 2^-53 (|coordinate| + d).
// `reach` is somewhat more than two distances.
struct margins {
  double well_inside;
  double reach;
};

// For a finite D of 0 or more; nothing when D is too small against the
// coordinates to tell most pairs apart, or so small that the margin itself
// would lose its precision below the normal doubles, or when the coordinates
// are so large that their differences could leave the double range.
std::optional<margins> margins_for(double d, double largest) {
  if (!(largest <= 0x1p1020)) {
    return std::nullopt;
  }
  if (d == 0.0) {
    // Only equal coordinates pass, both ways, and only they have a gap of 0.
    return margins{0.0, 0.0};
  }
  if (d < 0x1p-900) {
    return std::nullopt;
  }
  const double slack = largest * 0x1p-50 + d * 0x1p-50;
  if (slack * 4.0 >= d) {
    return std::nullopt;
  }
  return margins{d - slack, 2.0 * d + 4.0 * slack};
}

// The extent of the live points per axis; nothing when a live coordinate is
// not finite.
struct extent {
  std::array<double, 3> lo{};
  std::array<double, 3> hi{};
  std::size_t count = 0;
  double largest = 0.0;  // the largest magnitude of a coordinate
  bool finite = true;
};

// Calls EACH(point) for every point of part P of SOURCE.
template <class T, class Each>
void visit_points(const weld_source<T>& source, std::size_t p, Each& each) {
  source.visit(
      p,
      [](void* context, typename weld_source<T>::batch points) {
        for (const basic_weld_point<T>& point : points) {
          (*static_cast<Each*>(context))(point);
        }
      },
      &each);
}

// The points of a table in list order, in PARTS stretches.
template <class T>
class table_source final : public weld_source<T> {
 public:
  table_source(const std::vector<basic_weld_point<T>>& points, std::size_t parts)
      : points_(points), parts_(parts) {}
  std::size_t listed() const override { return points_.size(); }
  std::size_t parts() const override { return parts_; }
  void visit(std::size_t p, void (*take)(void*, typename weld_source<T>::batch),
             void* context) const override {
    const std::size_t n = points_.size();
    const std::size_t begin = part_begin(n, p, parts_);
    take(context, {points_.data() + begin, part_begin(n, p + 1, parts_) - begin});
  }

 private:
  const std::vector<basic_weld_point<T>>& points_;
  std::size_t parts_;
};

// The points of a flat mesh in list order, made a batch at a time from its
// interleaved coordinates XYZ (point k at XYZ[3k .. 3k + 2], each taken as a
// T) and USED (live where not 0), in PARTS stretches: no table of them is made.
template <class T, class From>
class interleaved_source final : public weld_source<T> {
 public:
  interleaved_source(std::span<const From> xyz, std::span<const uint8_t> used, std::size_t parts)
      : xyz_(xyz), used_(used), parts_(parts) {}
  std::size_t listed() const override { return used_.size(); }
  std::size_t parts() const override { return parts_; }
  void visit(std::size_t p, void (*take)(void*, typename weld_source<T>::batch),
             void* context) const override {
    constexpr std::size_t kBatch = 256;
    std::array<basic_weld_point<T>, kBatch> held;
    const std::size_t n = used_.size();
    const std::size_t end = part_begin(n, p + 1, parts_);
    for (std::size_t k = part_begin(n, p, parts_); k < end;) {
      const std::size_t count = std::min(kBatch, end - k);
      const From* c = xyz_.data() + 3 * k;
      for (std::size_t i = 0; i < count; ++i, ++k, c += 3) {
        held[i] = {static_cast<T>(c[0]), static_cast<T>(c[1]), static_cast<T>(c[2]),
                   weld_id(static_cast<uint32_t>(k), used_[k] != 0)};
      }
      take(context, {held.data(), count});
    }
  }

 private:
  std::span<const From> xyz_;
  std::span<const uint8_t> used_;
  std::size_t parts_;
};

template <class T>
std::optional<extent> extent_of(const weld_source<T>& source, worker_team* team) {
  const std::size_t parts = source.parts();
  std::vector<extent> part(parts);
  run_in_parts(team, parts, [&](std::size_t p) {
    constexpr T kInf = std::numeric_limits<T>::infinity();
    std::array<T, 3> lo{kInf, kInf, kInf};
    std::array<T, 3> hi{-kInf, -kInf, -kInf};
    extent e;
    auto each = [&](const basic_weld_point<T>& q) {
      if (!weld_live(q)) {
        return;
      }
      e.finite = e.finite && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
      const std::array<T, 3> c{q.x, q.y, q.z};
      for (std::size_t a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], c[a]);
        hi[a] = std::max(hi[a], c[a]);
      }
      ++e.count;
    };
    visit_points(source, p, each);
    for (std::size_t a = 0; a < 3 && e.count > 0; ++a) {
      e.lo[a] = static_cast<double>(lo[a]);
      e.hi[a] = static_cast<double>(hi[a]);
      e.largest = std::max({e.largest, std::fabs(e.lo[a]), std::fabs(e.hi[a])});
    }
    part[p] = e;
  });
  extent e;
  for (std::size_t p = 0; p < parts; ++p) {
    const extent& o = part[p];
    if (o.count > 0) {
      for (std::size_t a = 0; a < 3; ++a) {
        e.lo[a] = e.count > 0 ? std::min(e.lo[a], o.lo[a]) : o.lo[a];
        e.hi[a] = e.count > 0 ? std::max(e.hi[a], o.hi[a]) : o.hi[a];
      }
      e.count += o.count;
      e.largest = std::max(e.largest, o.largest);
      e.finite = e.finite && o.finite;
    }
  }
  if (!e.finite) {
    return std::nullopt;
  }
  return e;
}

// The live points in strips across axis `across`, each strip sorted along
// axis `along`; strip s holds sorted[first[s]] to sorted[first[s + 1] - 1].
template <class T>
struct strips {
  std::unique_ptr<basic_weld_point<T>[]> sorted;
  std::size_t count = 0;  // the points in sorted
  std::vector<uint32_t> first;
  std::size_t across = 0;
  std::size_t along = 1;
  double base = 0.0;   // where strip 0 begins
  double scale = 0.0;  // strips per unit
  uint32_t last = 0;   // the last strip

  uint32_t strip_of(const basic_weld_point<T>& p) const {
    return std::min(static_cast<uint32_t>((::along(p, across) - base) * scale), last);
  }
};

template <class T>
void sort_along(basic_weld_point<T>* from, basic_weld_point<T>* to, std::size_t axis) {
  const auto less = [axis](const basic_weld_point<T>& a, const basic_weld_point<T>& b) {
    return along(a, axis) < along(b, axis);
  };
  if (to - from > kInsertionStrip) {
    std::sort(from, to, less);
    return;
  }
  for (basic_weld_point<T>* i = from + 1; i < to; ++i) {
    const basic_weld_point<T> moving = *i;
    basic_weld_point<T>* j = i;
    for (; j > from && less(moving, *(j - 1)); --j) {
      *j = *(j - 1);
    }
    *j = moving;
  }
}

// Sorts the points [FROM, TO) by DIGIT (values below HEADS.size()), stably
// through SCRATCH, or in place (moving each point straight to its place, the
// order within a digit lost) when they are more than kStableBucket: order is
// all the answer does not depend on, but the pairing is quicker on strips that
// keep the list order until they are sorted along. HEADS and TAILS are scratch
// tables.
template <class T, class Digit>
void sort_bucket(basic_weld_point<T>* from, basic_weld_point<T>* to, const Digit& digit,
                 std::vector<std::size_t>& heads, std::vector<std::size_t>& tails,
                 std::vector<basic_weld_point<T>>& scratch) {
  std::fill(tails.begin(), tails.end(), 0);
  for (const basic_weld_point<T>* p = from; p < to; ++p) {
    ++tails[digit(*p)];
  }
  std::size_t start = 0;
  for (std::size_t v = 0; v < heads.size(); ++v) {
    heads[v] = start;
    start += tails[v];
    tails[v] = start;
  }
  if (to - from <= kStableBucket) {
    scratch.assign(from, to);
    for (const basic_weld_point<T>& p : scratch) {
      from[heads[digit(p)]++] = p;
    }
    return;
  }
  for (std::size_t v = 0; v < heads.size(); ++v) {
    while (heads[v] < tails[v]) {
      basic_weld_point<T> moving = from[heads[v]];
      for (std::size_t d = digit(moving); d != v; d = digit(moving)) {
        std::swap(moving, from[heads[d]++]);
      }
      from[heads[v]++] = moving;
    }
  }
}

// Files the live points of SOURCE in strips at least WIDTH wide (and no more
// strips than points), so that two points no farther apart than WIDTH across
// lie in the same or neighbouring strips. The strip numbers are sorted by
// their high digit of at most kDigitBits bits straight from the source, each
// part moving its own points (the digits' counts and the places they go to
// stay in cache where a count per strip would not), then within each high
// digit by the low one, in place: the source is read three times (the extent
// before) and the only table made is the strips' own.
template <class T>
strips<T> file_in_strips(const weld_source<T>& source, const extent& e, double width,
                         worker_team* team) {
  strips<T> s;
  std::array<std::size_t, 3> axes{0, 1, 2};
  std::stable_sort(axes.begin(), axes.end(), [&e](std::size_t a, std::size_t b) {
    return e.hi[a] - e.lo[a] > e.hi[b] - e.lo[b];
  });
  s.across = axes[0];
  s.along = axes[1];
  const std::size_t n = e.count;
  const double spread = e.hi[s.across] - e.lo[s.across];
  // A little wider than asked, so that rounding in the strip number never
  // puts two such points two strips apart.
  const double strip =
      std::max(width * (1.0 + 0x1p-10), spread / static_cast<double>(std::max<std::size_t>(n, 1)));
  s.scale = strip > 0.0 ? 1.0 / strip : 0.0;
  s.base = e.lo[s.across];
  s.last = static_cast<uint32_t>(std::min(spread * s.scale, static_cast<double>(n)));

  const auto bits = static_cast<int>(std::bit_width(s.last));
  const int high = std::min(bits, kDigitBits);
  const int low = bits - high;
  const std::size_t values = std::size_t{1} << high;
  const auto high_of = [&s, low](const basic_weld_point<T>& p) {
    return static_cast<std::size_t>(s.strip_of(p) >> low);
  };
  // Each part counts the high digits of its live points.
  const std::size_t parts = source.parts();
  std::vector<std::size_t> counts(parts * values, 0);
  run_in_parts(team, parts, [&](std::size_t p) {
    std::size_t* count = counts.data() + p * values;
    auto each = [&](const basic_weld_point<T>& q) {
      if (weld_live(q)) {
        ++count[high_of(q)];
      }
    };
    visit_points(source, p, each);
  });
  // The counts become each part's first slot per digit, in digit order and
  // within a digit in part order; BUCKET the first slot of each digit.
  std::vector<std::size_t> bucket(values + 1, n);
  std::size_t start = 0;
  for (std::size_t v = 0; v < values; ++v) {
    bucket[v] = start;
    for (std::size_t p = 0; p < parts; ++p) {
      start += std::exchange(counts[p * values + v], start);
    }
  }
  // Left unset, its pages first touched by the parts that move points into it.
  s.sorted.reset(new basic_weld_point<T>[n]);
  s.count = n;
  advise_huge_pages(s.sorted.get(), n * sizeof(basic_weld_point<T>));
  basic_weld_point<T>* const sorted = s.sorted.get();
  run_in_parts(team, parts, [&](std::size_t p) {
    std::size_t* count = counts.data() + p * values;
    auto each = [&](const basic_weld_point<T>& q) {
      if (weld_live(q)) {
        sorted[count[high_of(q)]++] = q;
      }
    };
    visit_points(source, p, each);
  });
  if (low > 0) {
    // Each digit's points by their low digit, the digits shared out by where
    // they begin.
    const std::size_t mask = (std::size_t{1} << low) - 1;
    const auto low_of = [&s, mask](const basic_weld_point<T>& p) {
      return static_cast<std::size_t>(s.strip_of(p)) & mask;
    };
    const std::size_t sort_parts = parts_for(n);
    run_in_parts(team, sort_parts, [&](std::size_t p) {
      std::vector<std::size_t> heads(mask + 1);
      std::vector<std::size_t> tails(mask + 1);
      std::vector<basic_weld_point<T>> scratch;
      const std::size_t from = part_begin(n, p, sort_parts);
      const std::size_t to = part_begin(n, p + 1, sort_parts);
      for (std::size_t v = 0; v < values; ++v) {
        if (bucket[v] >= from && bucket[v] < to && bucket[v + 1] - bucket[v] > 1) {
          sort_bucket(sorted + bucket[v], sorted + bucket[v + 1], low_of, heads, tails, scratch);
        }
      }
    });
  }
  s.first.assign(std::size_t{s.last} + 2, static_cast<uint32_t>(n));
  const std::size_t first_parts = parts_for(n);
  run_in_parts(team, first_parts, [&](std::size_t p) {
    for (std::size_t i = part_begin(n, p, first_parts); i < part_begin(n, p + 1, first_parts);
         ++i) {
      const uint32_t k = s.strip_of(sorted[i]);
      if (i == 0 || s.strip_of(sorted[i - 1]) != k) {
        s.first[k] = static_cast<uint32_t>(i);
      }
    }
  });
  // Empty strips begin where the next one does.
  for (std::size_t i = s.last + 1; i-- > 0;) {
    s.first[i] = std::min(s.first[i], s.first[i + 1]);
  }
  return s;
}

// The strips [first, end) that part P of PARTS takes: those beginning in its
// stretch of the slots.
template <class T>
std::pair<std::size_t, std::size_t> strips_of_part(const strips<T>& s, std::size_t p,
                                                   std::size_t parts) {
  const std::size_t n = s.count;
  const auto first_from = [&](std::size_t slot) -> std::size_t {
    if (slot >= n) {
      return s.first.size() - 1;
    }
    std::size_t k = s.strip_of(s.sorted[slot]);
    return s.first[k] < slot ? k + 1 : k;
  };
  return {first_from(part_begin(n, p, parts)), first_from(part_begin(n, p + 1, parts))};
}

// For the points of strips [FROM, TO): the lowest list position among each
// point and its partners (every other point within reach, which must be well
// inside). Gives false when a pair lies between the two, or the points look at
// more than BUDGET candidates.
// Adds to the progress count STEPS (when given) a few thousand at a time, so
// that the threads share it rarely.
class step_counter {
 public:
  explicit step_counter(std::atomic<std::size_t>* steps) : steps_(steps) {}
  ~step_counter() { flush(); }
  step_counter(const step_counter&) = delete;
  step_counter& operator=(const step_counter&) = delete;
  void add(std::size_t k) {
    held_ += k;
    if (held_ >= 4096) {
      flush();
    }
  }

 private:
  void flush() {
    if (steps_ != nullptr && held_ > 0) {
      steps_->fetch_add(held_, std::memory_order_relaxed);
    }
    held_ = 0;
  }
  std::atomic<std::size_t>* steps_;
  std::size_t held_ = 0;
};

// The coordinate of P along the compile-time axis AXIS.
template <std::size_t Axis, class T>
double along_axis(const basic_weld_point<T>& p) {
  if constexpr (Axis == 0) {
    return static_cast<double>(p.x);
  } else if constexpr (Axis == 1) {
    return static_cast<double>(p.y);
  } else {
    return static_cast<double>(p.z);
  }
}

// The pairs of the strips of one part, along the axis ALONG (the strips'
// own, fixed at compile time so that the inner loops read it directly).
template <class T, std::size_t Along>
class pairing {
 public:
  pairing(const strips<T>& s, const margins& m, uint32_t* lowest, std::atomic<std::size_t>* steps)
      : s_(s), m_(m), lowest_(lowest), steps_(steps) {}

  // Each pair is looked at once, from its earlier point in the order of the
  // slots, and both points take the other's position, except where the later
  // lies in the first strip of the next part: that part looks back at this
  // part's last strip for its own points instead, so that a part only writes
  // its own slots.
  bool run(std::size_t from, std::size_t to, uint64_t budget) {
    const basic_weld_point<T>* sorted = s_.sorted.get();
    for (std::size_t i = s_.first[from]; i < s_.first[to]; ++i) {
      lowest_[i] = weld_position(sorted[i]);
    }
    if (from > 0 && from < to && !look_back(from)) {
      return false;
    }
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t begin = s_.first[k];
      const std::size_t end = s_.first[k + 1];
      // In the next strip, the first point that can be within reach of the
      // present point of this one; these come in ascending order along, so
      // it only moves on.
      std::size_t after = end;
      const std::size_t after_end = k + 2 < s_.first.size() ? s_.first[k + 2] : end;
      const bool next_is_own = k + 1 < to;
      for (std::size_t i = begin; i < end; ++i) {
        const double bottom = along_axis<Along>(sorted[i]) - m_.reach;
        while (after < after_end && along_axis<Along>(sorted[after]) < bottom) {
          ++after;
        }
        if (!pair_up<true>(i, i + 1, end)) {
          return false;
        }
        if (!(next_is_own ? pair_up<true>(i, after, after_end)
                          : pair_up<false>(i, after, after_end))) {
          return false;
        }
        if (work_ > budget) {
          return false;
        }
      }
      steps_.add(end - begin);
    }
    return true;
  }

 private:
  // The points of strip K (a part's first) paired with those of strip K - 1,
  // which belongs to the part before; only strip K's points take positions.
  bool look_back(std::size_t k) {
    const basic_weld_point<T>* sorted = s_.sorted.get();
    std::size_t before = s_.first[k - 1];
    const std::size_t before_end = s_.first[k];
    for (std::size_t i = s_.first[k]; i < s_.first[k + 1]; ++i) {
      const double bottom = along_axis<Along>(sorted[i]) - m_.reach;
      while (before < before_end && along_axis<Along>(sorted[before]) < bottom) {
        ++before;
      }
      if (!pair_up<false>(i, before, before_end)) {
        return false;
      }
    }
    return true;
  }

  // Pairs slot I with the slots FROM..TO (ascending along, none of them I)
  // up to reach along; with BOTH, each of those takes I's position too.
  // Without a branch on the gap, which goes either way about as often: a pair
  // only counts when within reach, and one within reach but not well inside
  // makes the answer false.
  template <bool Both>
  bool pair_up(std::size_t i, std::size_t from, std::size_t to) {
    const basic_weld_point<T>* sorted = s_.sorted.get();
    uint32_t* lowest = lowest_;
    const basic_weld_point<T>& p = sorted[i];
    const double top = along_axis<Along>(p) + m_.reach;
    const uint32_t own = weld_position(p);
    uint32_t low = lowest[i];
    bool outside = false;
    std::size_t j = from;
    for (; j < to && along_axis<Along>(sorted[j]) <= top; ++j) {
      const double g = gap(p, sorted[j]);
      const bool within = g <= m_.reach;
      outside |= within & (g > m_.well_inside);
      const uint32_t position = weld_position(sorted[j]);
      low = (within & (position < low)) ? position : low;
      if constexpr (Both) {
        lowest[j] = (within & (own < lowest[j])) ? own : lowest[j];
      }
    }
    lowest[i] = low;
    work_ += j - from;
    return !outside;
  }

  const strips<T>& s_;
  margins m_;
  uint32_t* lowest_;  // per sorted slot
  step_counter steps_;
  uint64_t work_ = 0;
};

// pairing::run for the strips' axis along.
template <class T>
bool pair_strips(const strips<T>& s, const margins& m, uint32_t* lowest,
                 std::atomic<std::size_t>* steps, std::size_t from, std::size_t to,
                 uint64_t budget) {
  switch (s.along) {
    case 0:
      return pairing<T, 0>(s, m, lowest, steps).run(from, to, budget);
    case 1:
      return pairing<T, 1>(s, m, lowest, steps).run(from, to, budget);
    default:
      return pairing<T, 2>(s, m, lowest, steps).run(from, to, budget);
  }
}

// Sorts every strip along its axis, then pairs the points within reach and
// gives each its group's lowest list position in LOWEST (per sorted slot).
// False when some pair would merge one way only, or a part ran out of work.
template <class T>
bool pair_in_strips(strips<T>& s, const margins& m, uint32_t* lowest, std::size_t parts,
                    std::atomic<std::size_t>* steps, worker_team* team) {
  std::vector<uint8_t> ok(parts, 0);
  // Which strips each part takes, found before any part moves points.
  std::vector<std::pair<std::size_t, std::size_t>> taken(parts);
  for (std::size_t p = 0; p < parts; ++p) {
    taken[p] = strips_of_part(s, p, parts);
  }
  run_in_parts(team, parts, [&](std::size_t p) {
    const auto [from, to] = taken[p];
    step_counter sorted(steps);
    for (std::size_t k = from; k < to; ++k) {
      sort_along(s.sorted.get() + s.first[k], s.sorted.get() + s.first[k + 1], s.along);
      sorted.add(s.first[k + 1] - s.first[k]);
    }
  });
  run_in_parts(team, parts, [&](std::size_t p) {
    const auto [from, to] = taken[p];
    const uint64_t budget = kWorkPerPoint * (s.first[to] - s.first[from]) + 1024;
    ok[p] = pair_strips(s, m, lowest, steps, from, to, budget) ? 1 : 0;
  });
  return std::find(ok.begin(), ok.end(), 0) == ok.end();
}

// Puts the lowest position of each sorted slot of S (LOWEST) into the bytes of
// the slot's first coordinate, which nothing reads again, so that LOWEST can
// be released before the survivors' table is made.
template <class T>
void keep_lowest_in_slots(strips<T>& s, const uint32_t* lowest, std::size_t parts,
                          worker_team* team) {
  static_assert(sizeof(T) >= sizeof(uint32_t));
  const std::size_t n = s.count;
  run_in_parts(team, parts, [&](std::size_t p) {
    for (std::size_t k = part_begin(n, p, parts); k < part_begin(n, p + 1, parts); ++k) {
      std::memcpy(&s.sorted[k].x, lowest + k, sizeof(uint32_t));
    }
  });
}

// SURVIVOR for LISTED list positions from the lowest positions that
// keep_lowest_in_slots left in the sorted slots of S. Returns the number of
// merges: the points not their own survivor.
template <class T>
int32_t survivors(const strips<T>& s, std::size_t listed, std::vector<uint32_t>& survivor,
                  std::size_t parts, worker_team* team) {
  const std::size_t n = s.count;
  std::vector<int32_t> merges(parts, 0);
  survivor.resize(listed);
  std::iota(survivor.begin(), survivor.end(), 0U);
  run_in_parts(team, parts, [&](std::size_t p) {
    int32_t made = 0;  // counted here: neighbouring parts' totals share a cache line
    for (std::size_t k = part_begin(n, p, parts); k < part_begin(n, p + 1, parts); ++k) {
      const uint32_t own = weld_position(s.sorted[k]);
      uint32_t lowest = 0;
      std::memcpy(&lowest, &s.sorted[k].x, sizeof(uint32_t));
      survivor[own] = lowest;
      made += own != lowest ? 1 : 0;
    }
    merges[p] = made;
  });
  return std::accumulate(merges.begin(), merges.end(), 0);
}

// group_welds over SOURCE; AFTER_FILING is called once the strips are filed,
// when the source is no longer read.
template <class Coord, class After>
std::optional<int32_t> welds_of(const weld_source<Coord>& source, double distance,
                                std::vector<uint32_t>& survivor, std::size_t parts,
                                std::atomic<std::size_t>* steps, worker_team* team,
                                const After& after_filing) {
  if (!(distance >= 0.0) || std::isinf(distance)) {
    return std::nullopt;
  }
  const std::size_t listed = source.listed();
  if (parts == 0) {
    parts = parts_for(listed);
  }
  const std::optional<extent> e = extent_of(source, team);
  if (!e) {
    return std::nullopt;
  }
  const std::optional<margins> m = margins_for(distance, e->largest);
  if (!m) {
    return std::nullopt;
  }
  strips<Coord> s = file_in_strips(source, *e, m->reach, team);
  after_filing();
  {
    // Set by the parts as they begin, which touch its pages first.
    const std::unique_ptr<uint32_t[]> lowest(new uint32_t[s.count]);
    advise_huge_pages(lowest.get(), s.count * sizeof(uint32_t));
    if (!pair_in_strips(s, *m, lowest.get(), parts, steps, team)) {
      return std::nullopt;
    }
    keep_lowest_in_slots(s, lowest.get(), parts, team);
  }
  // Only the slots' positions and lowest positions are left to read.
  std::vector<uint32_t>().swap(s.first);
  return survivors(s, listed, survivor, parts, team);
}

}  // namespace

template <class Coord>
std::optional<int32_t> group_welds(std::vector<basic_weld_point<Coord>> points, double distance,
                                   std::vector<uint32_t>& survivor, std::size_t parts,
                                   std::atomic<std::size_t>* steps, worker_team* team) {
  const table_source<Coord> source(points, parts != 0 ? parts : parts_for(points.size()));
  return welds_of(source, distance, survivor, parts, steps, team,
                  [&points] { std::vector<basic_weld_point<Coord>>().swap(points); });
}

template <class Coord>
std::optional<int32_t> group_welds(weld_source<Coord>& source, double distance,
                                   std::vector<uint32_t>& survivor, std::size_t parts,
                                   std::atomic<std::size_t>* steps, worker_team* team) {
  return welds_of(source, distance, survivor, parts, steps, team, [&source] { source.release(); });
}

template <class Coord, class From>
std::optional<int32_t> group_welds_xyz(std::span<const From> xyz, std::span<const uint8_t> used,
                                       double distance, std::vector<uint32_t>& survivor,
                                       std::size_t parts, std::atomic<std::size_t>* steps,
                                       worker_team* team) {
  FATAL_CHECK(xyz.size() == 3 * used.size(), "tables of one length", "weld");
  const interleaved_source<Coord, From> source(xyz, used,
                                               parts != 0 ? parts : parts_for(used.size()));
  return welds_of(source, distance, survivor, parts, steps, team, [] {});
}

template std::optional<int32_t> group_welds(std::vector<basic_weld_point<float>>, double,
                                            std::vector<uint32_t>&, std::size_t,
                                            std::atomic<std::size_t>*, worker_team*);
template std::optional<int32_t> group_welds(std::vector<basic_weld_point<double>>, double,
                                            std::vector<uint32_t>&, std::size_t,
                                            std::atomic<std::size_t>*, worker_team*);
template std::optional<int32_t> group_welds(weld_source<float>&, double, std::vector<uint32_t>&,
                                            std::size_t, std::atomic<std::size_t>*, worker_team*);
template std::optional<int32_t> group_welds(weld_source<double>&, double, std::vector<uint32_t>&,
                                            std::size_t, std::atomic<std::size_t>*, worker_team*);
template std::optional<int32_t> group_welds_xyz<float, double>(std::span<const double>,
                                                               std::span<const uint8_t>, double,
                                                               std::vector<uint32_t>&, std::size_t,
                                                               std::atomic<std::size_t>*,
                                                               worker_team*);
template std::optional<int32_t> group_welds_xyz<double, double>(std::span<const double>,
                                                                std::span<const uint8_t>, double,
                                                                std::vector<uint32_t>&, std::size_t,
                                                                std::atomic<std::size_t>*,
                                                                worker_team*);
template std::optional<int32_t> group_welds_xyz<float, float>(std::span<const float>,
                                                              std::span<const uint8_t>, double,
                                                              std::vector<uint32_t>&, std::size_t,
                                                              std::atomic<std::size_t>*,
                                                              worker_team*);
