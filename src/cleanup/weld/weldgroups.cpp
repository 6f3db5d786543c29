#include "cleanup/weld/weldgroups.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <numeric>
#include <span>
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

// Where the points come from, in list order: SOURCE[k] is the point at list
// position k, read from a table of them or made on the fly from the
// interleaved coordinates of a flat mesh.
template <class T, class From>
struct interleaved_points {
  const From* xyz;
  const uint8_t* used;
  basic_weld_point<T> operator[](std::size_t k) const {
    const From* c = xyz + 3 * k;
    return {static_cast<T>(c[0]), static_cast<T>(c[1]), static_cast<T>(c[2]),
            weld_id(static_cast<uint32_t>(k), used[k] != 0)};
  }
};

template <class T, class Source>
extent extent_of(const Source& source, std::size_t first, std::size_t last) {
  constexpr T kInf = std::numeric_limits<T>::infinity();
  std::array<T, 3> lo{kInf, kInf, kInf};
  std::array<T, 3> hi{-kInf, -kInf, -kInf};
  extent e;
  for (std::size_t k = first; k < last; ++k) {
    const basic_weld_point<T> p = source[k];
    if (!weld_live(p)) {
      continue;
    }
    e.finite = e.finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    const std::array<T, 3> c{p.x, p.y, p.z};
    for (std::size_t a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
    ++e.count;
  }
  for (std::size_t a = 0; a < 3 && e.count > 0; ++a) {
    e.lo[a] = static_cast<double>(lo[a]);
    e.hi[a] = static_cast<double>(hi[a]);
    e.largest = std::max({e.largest, std::fabs(e.lo[a]), std::fabs(e.hi[a])});
  }
  return e;
}

template <class T, class Source>
std::optional<extent> extent_of(const Source& source, std::size_t n, std::size_t parts,
                                worker_team* team) {
  std::vector<extent> part(parts);
  run_in_parts(team, parts, [&](std::size_t p) {
    part[p] = extent_of<T>(source, part_begin(n, p, parts), part_begin(n, p + 1, parts));
  });
  extent e = part[0];
  for (std::size_t p = 1; p < parts; ++p) {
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
// SORTED lies in one of the two tables that hold it.
template <class T>
struct strips {
  std::span<basic_weld_point<T>> sorted;
  std::vector<basic_weld_point<T>> listed;      // the table the points came in
  std::unique_ptr<basic_weld_point<T>[]> made;  // a table of the sort's own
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

// One pass of the radix sort by strip: the live points among FROM[0 .. N)
// moved, stably, to TO by the digit DIGIT_OF gives them; each part counts
// and moves its own stretch. COUNTS has room for VALUES per part. The unset
// tables FRESH (LIVE points each) are touched first while the points are
// counted, each part a stretch of its own, so that the moves of this pass and
// the next, which write all over them from every part, find their pages.
template <class T, class From, class Digit>
void strip_pass(const From& from, std::size_t n, basic_weld_point<T>* to, const Digit& digit_of,
                std::size_t values, std::vector<std::size_t>& counts, std::size_t parts,
                worker_team* team, std::span<basic_weld_point<T>* const> fresh = {},
                std::size_t live = 0) {
  // Each part counts the digits of its live points.
  run_in_parts(team, parts, [&](std::size_t p) {
    constexpr std::size_t kPage = 4096 / sizeof(basic_weld_point<T>);
    for (basic_weld_point<T>* table : fresh) {
      for (std::size_t i = part_begin(live, p, parts); i < part_begin(live, p + 1, parts);
           i += kPage) {
        table[i] = basic_weld_point<T>{};
      }
    }
    std::size_t* count = counts.data() + p * values;
    std::fill(count, count + values, 0);
    for (std::size_t i = part_begin(n, p, parts); i < part_begin(n, p + 1, parts); ++i) {
      const basic_weld_point<T> q = from[i];
      if (weld_live(q)) {
        ++count[digit_of(q)];
      }
    }
  });
  // The counts become each part's first slot per digit, in digit order and
  // within a digit in part order, which keeps the pass stable.
  std::size_t start = 0;
  for (std::size_t v = 0; v < values; ++v) {
    for (std::size_t p = 0; p < parts; ++p) {
      start += std::exchange(counts[p * values + v], start);
    }
  }
  // Each part moves its live points to their slots; the dead ones go.
  run_in_parts(team, parts, [&](std::size_t p) {
    std::size_t* count = counts.data() + p * values;
    for (std::size_t i = part_begin(n, p, parts); i < part_begin(n, p + 1, parts); ++i) {
      const basic_weld_point<T> q = from[i];
      if (weld_live(q)) {
        to[count[digit_of(q)]++] = q;
      }
    }
  });
}

// A table of N points left unset, its pages first touched by the parts that
// move points into it.
template <class T>
std::unique_ptr<basic_weld_point<T>[]> unset_table(std::size_t n) {
  std::unique_ptr<basic_weld_point<T>[]> table(new basic_weld_point<T>[n]);
  advise_huge_pages(table.get(), n * sizeof(basic_weld_point<T>));
  return table;
}

// Stable radix sort of the LIVE points of SOURCE (N in list order) by strip,
// in as few passes as digits of at most kDigitBits allow: the points move in
// at most 2^11 streams, which stay in cache where a count per strip would
// not. The first pass leaves the points that are not live behind. The sorted
// points end in S.listed (the table SOURCE reads, when given, used up) or in
// S.made, and S.sorted shows them.
template <class T, class Source>
void sort_by_strip(const Source& source, std::size_t n, std::size_t live, strips<T>& s,
                   std::size_t parts, worker_team* team) {
  // The strip numbers are sorted by their digits, lowest first, each pass
  // stable: the digit's width is chosen so that every pass has the same.
  const auto bits = static_cast<int>(std::bit_width(s.last));
  const int passes = std::max(1, (bits + kDigitBits - 1) / kDigitBits);
  const int digit = (bits + passes - 1) / passes;
  const std::size_t values = std::size_t{1} << digit;
  const uint32_t mask = static_cast<uint32_t>(values - 1);
  std::vector<std::size_t> counts(parts * values);
  const auto digit_of = [&](int d) {
    return [&s, d, digit, mask](const basic_weld_point<T>& p) {
      return (s.strip_of(p) >> (d * digit)) & mask;
    };
  };
  basic_weld_point<T>* const listed = s.listed.empty() ? nullptr : s.listed.data();
  if (listed == nullptr) {
    // The passes go between a spare table and the sort's own, so that the
    // last lands in the latter.
    s.made = unset_table<T>(live);
    const std::unique_ptr<basic_weld_point<T>[]> spare =
        passes > 1 ? unset_table<T>(live) : nullptr;
    basic_weld_point<T>* to = passes % 2 != 0 ? s.made.get() : spare.get();
    basic_weld_point<T>* const fresh[2] = {s.made.get(), spare.get()};
    strip_pass<T>(source, n, to, digit_of(0), values, counts, parts, team,
                  std::span<basic_weld_point<T>* const>(fresh, passes > 1 ? 2 : 1), live);
    for (int d = 1; d < passes; ++d) {
      basic_weld_point<T>* const next = to == s.made.get() ? spare.get() : s.made.get();
      strip_pass<T>(to, live, next, digit_of(d), values, counts, parts, team);
      to = next;
    }
    s.sorted = std::span<basic_weld_point<T>>(s.made.get(), live);
    return;
  }
  // The passes go from the listed table to a spare table and back.
  const std::unique_ptr<basic_weld_point<T>[]> spare = unset_table<T>(live);
  for (int d = 0; d < passes; ++d) {
    if (d % 2 == 0) {
      strip_pass<T>(listed, d == 0 ? n : live, spare.get(), digit_of(d), values, counts, parts,
                    team);
    } else {
      strip_pass<T>(spare.get(), live, listed, digit_of(d), values, counts, parts, team);
    }
  }
  // After an odd number of passes the points are in the spare.
  if (passes % 2 != 0) {
    const std::size_t copy_parts = parts_for(live);
    run_in_parts(team, copy_parts, [&](std::size_t p) {
      std::copy(spare.get() + part_begin(live, p, copy_parts),
                spare.get() + part_begin(live, p + 1, copy_parts),
                listed + part_begin(live, p, copy_parts));
    });
  }
  s.listed.resize(live);
  s.sorted = std::span<basic_weld_point<T>>(s.listed);
}

// The strips of the live points of SOURCE (N in list order; LISTED, when not
// empty, the table it reads, used up), at least WIDTH wide (and no more
// strips than points), so that two points no farther apart than WIDTH across
// lie in the same or neighbouring strips.
template <class T, class Source>
strips<T> file_in_strips(const Source& source, std::size_t listed_points,
                         std::vector<basic_weld_point<T>> listed, const extent& e, double width,
                         std::size_t parts, worker_team* team) {
  strips<T> s;
  s.listed = std::move(listed);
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
  sort_by_strip<T>(source, listed_points, n, s, parts, team);
  const std::span<basic_weld_point<T>> points = s.sorted;
  s.first.assign(std::size_t{s.last} + 2, static_cast<uint32_t>(n));
  run_in_parts(team, parts, [&](std::size_t p) {
    for (std::size_t i = part_begin(n, p, parts); i < part_begin(n, p + 1, parts); ++i) {
      const uint32_t k = s.strip_of(points[i]);
      if (i == 0 || s.strip_of(points[i - 1]) != k) {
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
  const std::size_t n = s.sorted.size();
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
    const basic_weld_point<T>* sorted = s_.sorted.data();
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
    const basic_weld_point<T>* sorted = s_.sorted.data();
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
    const basic_weld_point<T>* sorted = s_.sorted.data();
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
// BESIDE runs in a part of its own beside the sort (before it when the work
// is not shared), on one thread.
template <class T, class Beside>
bool pair_in_strips(strips<T>& s, const margins& m, uint32_t* lowest, std::size_t parts,
                    std::atomic<std::size_t>* steps, worker_team* team, const Beside& beside) {
  std::vector<uint8_t> ok(parts, 0);
  // Which strips each part sorts and pairs, found before any part moves
  // points. The strips are sorted in one part fewer, so that BESIDE, the
  // first part, has a thread of its own; on one thread it comes first.
  const std::size_t sort_parts = parts > 1 ? parts - 1 : 1;
  std::vector<std::pair<std::size_t, std::size_t>> taken(parts);
  std::vector<std::pair<std::size_t, std::size_t>> sorts(sort_parts);
  for (std::size_t p = 0; p < parts; ++p) {
    taken[p] = strips_of_part(s, p, parts);
  }
  for (std::size_t p = 0; p < sort_parts; ++p) {
    sorts[p] = strips_of_part(s, p, sort_parts);
  }
  if (parts == 1) {
    beside();
  }
  run_in_parts(team, parts, [&](std::size_t p) {
    if (parts > 1 && p == 0) {
      beside();
      return;
    }
    const auto [from, to] = sorts[p - (parts > 1 ? 1 : 0)];
    step_counter sorted(steps);
    for (std::size_t k = from; k < to; ++k) {
      sort_along(s.sorted.data() + s.first[k], s.sorted.data() + s.first[k + 1], s.along);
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

// SURVIVOR (one entry per list position, each its own) from the lowest
// positions of the sorted slots of S. Returns the number of merges: the
// points not their own survivor.
template <class T>
int32_t survivors(const strips<T>& s, const uint32_t* lowest, std::vector<uint32_t>& survivor,
                  std::size_t parts, worker_team* team) {
  const std::size_t n = s.sorted.size();
  std::vector<int32_t> merges(parts, 0);
  run_in_parts(team, parts, [&](std::size_t p) {
    int32_t made = 0;  // counted here: neighbouring parts' totals share a cache line
    for (std::size_t k = part_begin(n, p, parts); k < part_begin(n, p + 1, parts); ++k) {
      const uint32_t own = weld_position(s.sorted[k]);
      survivor[own] = lowest[k];
      made += own != lowest[k] ? 1 : 0;
    }
    merges[p] = made;
  });
  return std::accumulate(merges.begin(), merges.end(), 0);
}

// group_welds on the LISTED points SOURCE gives, LISTED_TABLE the table it
// reads (or empty, when it makes them).
template <class Coord, class Source>
std::optional<int32_t> welds_of_groups(const Source& source, std::size_t listed,
                                       std::vector<basic_weld_point<Coord>> listed_table,
                                       double distance, std::vector<uint32_t>& survivor,
                                       std::size_t parts, std::atomic<std::size_t>* steps,
                                       worker_team* team) {
  if (!(distance >= 0.0) || std::isinf(distance)) {
    return std::nullopt;
  }
  if (parts == 0) {
    parts = parts_for(listed);
  }
  const std::optional<extent> e = extent_of<Coord>(source, listed, parts, team);
  if (!e) {
    return std::nullopt;
  }
  const std::optional<margins> m = margins_for(distance, e->largest);
  if (!m) {
    return std::nullopt;
  }
  strips<Coord> s =
      file_in_strips<Coord>(source, listed, std::move(listed_table), *e, m->reach, parts, team);
  // Set by the parts as they begin, which touch its pages first.
  const std::unique_ptr<uint32_t[]> lowest(new uint32_t[s.sorted.size()]);
  advise_huge_pages(lowest.get(), s.sorted.size() * sizeof(uint32_t));
  // The survivors' table, each entry its own, is filled beside the sort of
  // the strips, and given only when the groups answer.
  std::vector<uint32_t> made;
  const auto own_survivors = [&made, listed] {
    reserve_huge(made, listed);
    made.resize(listed);
    std::iota(made.begin(), made.end(), 0U);
  };
  if (!pair_in_strips(s, *m, lowest.get(), parts, steps, team, own_survivors)) {
    return std::nullopt;
  }
  const int32_t merges = survivors(s, lowest.get(), made, parts, team);
  survivor = std::move(made);
  return merges;
}

}  // namespace

template <class Coord>
std::optional<int32_t> group_welds(std::vector<basic_weld_point<Coord>> points, double distance,
                                   std::vector<uint32_t>& survivor, std::size_t parts,
                                   std::atomic<std::size_t>* steps, worker_team* team) {
  const std::size_t listed = points.size();
  const basic_weld_point<Coord>* source = points.data();
  return welds_of_groups<Coord>(source, listed, std::move(points), distance, survivor, parts, steps,
                                team);
}

template <class Coord, class From>
std::optional<int32_t> group_welds_xyz(std::span<const From> xyz, std::span<const uint8_t> used,
                                       double distance, std::vector<uint32_t>& survivor,
                                       std::size_t parts, std::atomic<std::size_t>* steps,
                                       worker_team* team) {
  FATAL_CHECK(xyz.size() == 3 * used.size(), "tables of one length", "weld");
  const interleaved_points<Coord, From> source{xyz.data(), used.data()};
  return welds_of_groups<Coord>(source, used.size(), {}, distance, survivor, parts, steps, team);
}

template std::optional<int32_t> group_welds(std::vector<basic_weld_point<float>>, double,
                                            std::vector<uint32_t>&, std::size_t,
                                            std::atomic<std::size_t>*, worker_team*);
template std::optional<int32_t> group_welds(std::vector<basic_weld_point<double>>, double,
                                            std::vector<uint32_t>&, std::size_t,
                                            std::atomic<std::size_t>*, worker_team*);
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
