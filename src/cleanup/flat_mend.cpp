#include "meshmend/flat_mend.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <numeric>
#include <span>

#include "meshmend/fatal.h"
#include "meshmend/threads.h"
#include "model/huge_pages.h"

// One walk over the polygons keeps their corners, as survivors' input numbers,
// in the output's corner table and flags the points they name; one walk over
// the points numbers the flagged ones in order and gives each welded point its
// survivor's number; a last walk over the kept corners renames them.
// flat_mend_on makes each walk in parts on a team: every part keeps its own
// polygons' corners at their input place, and once the parts' totals are
// summed in order each copies them down to its place in the output.

namespace {
constexpr const char* kModule = "flat_mend";
constexpr const char* kCornerInRange = "0 <= corner < points";

// The point a corner names when nothing was welded.
struct own_point {
  uint32_t points;
  int32_t operator()(int32_t c) const {
    FATAL_CHECK(static_cast<uint32_t>(c) < points, kCornerInRange, kModule);
    return c;
  }
};

// The point a corner takes after the weld; the table was checked beforehand.
struct survivor_point {
  const uint32_t* survivor;
  uint32_t points;
  int32_t operator()(int32_t c) const {
    FATAL_CHECK(static_cast<uint32_t>(c) < points, kCornerInRange, kModule);
    return static_cast<int32_t>(survivor[static_cast<std::size_t>(c)]);
  }
};

// Keeps each polygon's corners through TAKE, a run on one point as its first,
// and the polygon when three or more are left; the points a kept corner names
// get the flag 0 in R.output_number (kPointGone elsewhere). The corner table
// is sized for every corner at once, so the walk makes no allocation.
template <class Take>
void keep_polygons(std::span<const int32_t> start, std::span<const int32_t> corners, Take take,
                   flat_mend_result& r) {
  const std::size_t polygons = start.size() - 1;
  r.start.reserve(polygons + 1);
  r.source.reserve(polygons);
  r.corners.resize(corners.size());
  int32_t* const out = r.corners.data();
  int32_t* const flag = r.output_number.data();
  std::size_t kept = 0;
  r.start.push_back(0);
  for (std::size_t p = 0; p < polygons; ++p) {
    FATAL_CHECK(start[p] <= start[p + 1], "polygons fit the corners", kModule);
    const auto first = static_cast<std::size_t>(start[p]);
    const auto last = static_cast<std::size_t>(start[p + 1]);
    const std::size_t begin = kept;
    for (std::size_t c = first; c < last; ++c) {
      const int32_t s = take(corners[c]);
      const bool repeat = kept != begin && out[kept - 1] == s;
      out[kept] = s;  // kept <= c: the slot is in the table
      kept += repeat ? 0 : 1;
    }
    r.counts.repeats += static_cast<int32_t>((last - first) - (kept - begin));
    if (kept - begin < 3) {
      kept = begin;
      ++r.counts.degenerates;
      continue;
    }
    for (std::size_t c = begin; c < kept; ++c) {
      flag[static_cast<std::size_t>(out[c])] = 0;
    }
    r.start.push_back(static_cast<int32_t>(kept));
    r.source.push_back(static_cast<int32_t>(p));
  }
  r.corners.resize(kept);
}

// Numbers the flagged points in input order and gives each welded point its
// survivor's number. A survivor is never above its point, so its number is
// final when the point's turn comes.
void number_kept_points(const std::vector<uint32_t>& survivor, flat_mend_result& r) {
  int32_t* const number = r.output_number.data();
  const std::size_t n = r.output_number.size();
  int32_t next = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t s = survivor.empty() ? k : survivor[k];
    const bool flagged = number[k] != kPointGone;
    if (s == k) {
      number[k] = flagged ? next : kPointGone;
      next += flagged ? 1 : 0;
    } else {
      // A corner that names a welded point means a survivor that is not one.
      FATAL_CHECK(!flagged, "survivor[k] <= k, a survivor itself", kModule);
      number[k] = number[s];
    }
  }
  r.points_left = next;
  r.counts.unused = static_cast<int32_t>(n) - next;
}
}  // namespace

std::vector<uint8_t> used_points(const std::vector<int32_t>& corners, int32_t points) {
  FATAL_CHECK(points >= 0, kCornerInRange, kModule);
  std::vector<uint8_t> used(static_cast<std::size_t>(points), 0);
  for (const int32_t c : corners) {
    FATAL_CHECK(static_cast<uint32_t>(c) < static_cast<uint32_t>(points), kCornerInRange, kModule);
    used[static_cast<std::size_t>(c)] = 1;
  }
  return used;
}

flat_mend_result flat_mend(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                           int32_t points, const std::vector<uint32_t>& survivor) {
  return flat_mend(std::span<const int32_t>(start), std::span<const int32_t>(corners), points,
                   survivor);
}

namespace {
// The number of points, once the polygons are known to fit the corners and
// the survivor table (empty: nothing welded) to fit the points.
uint32_t checked_point_count(std::span<const int32_t> start, std::span<const int32_t> corners,
                             int32_t points, const std::vector<uint32_t>& survivor) {
  FATAL_CHECK(!start.empty() && start.front() == 0 &&
                  static_cast<std::size_t>(start.back()) == corners.size(),
              "polygons fit the corners", kModule);
  FATAL_CHECK(points >= 0, kCornerInRange, kModule);
  const auto n = static_cast<uint32_t>(points);
  FATAL_CHECK(survivor.empty() || survivor.size() == n, "survivor table fits the points", kModule);
  return n;
}

}  // namespace

flat_mend_result flat_mend(std::span<const int32_t> start, std::span<const int32_t> corners,
                           int32_t points, const std::vector<uint32_t>& survivor) {
  const uint32_t n = checked_point_count(start, corners, points, survivor);
  for (std::size_t k = 0; k < survivor.size(); ++k) {
    FATAL_CHECK(survivor[k] <= k, "survivor[k] <= k, a survivor itself", kModule);
  }
  flat_mend_result r;
  r.output_number.assign(n, kPointGone);
  if (survivor.empty()) {
    keep_polygons(start, corners, own_point{n}, r);
  } else {
    keep_polygons(start, corners, survivor_point{survivor.data(), n}, r);
  }
  number_kept_points(survivor, r);
  for (int32_t& c : r.corners) {
    c = r.output_number[static_cast<std::size_t>(c)];
  }
  return r;
}

namespace {

// What a part's polygons keep: the counts of the serial walk over them.
struct kept_part {
  std::size_t polygons = 0;  // kept
  std::size_t corners = 0;   // kept
  int32_t repeats = 0;
  int32_t degenerates = 0;
};

// Polygons [FIRST, LAST) of START kept as keep_polygons keeps them. Without
// OUT only counted; with it, the kept corners go to OUT, the ends of their
// runs to ENDS (from START_AT on) and their input numbers to SOURCE, the
// points they name flagged 0 in FLAG.
template <class Take>
kept_part keep_part(std::span<const int32_t> start, std::span<const int32_t> corners, Take take,
                    std::size_t first, std::size_t last, int32_t* out, int32_t* ends,
                    int32_t* source, int32_t start_at, int32_t* flag) {
  kept_part r;
  std::size_t kept = 0;
  for (std::size_t p = first; p < last; ++p) {
    const auto from = static_cast<std::size_t>(start[p]);
    const auto to = static_cast<std::size_t>(start[p + 1]);
    // The corners the polygon keeps are counted first, so that a polygon
    // dropped writes nothing (the next part's corners may follow this part's).
    std::size_t runs = 0;
    int32_t previous = 0;
    for (std::size_t c = from; c < to; ++c) {
      const int32_t s = take(corners[c]);
      runs += runs != 0 && previous == s ? 0 : 1;
      previous = s;
    }
    r.repeats += static_cast<int32_t>((to - from) - runs);
    if (runs < 3) {
      ++r.degenerates;
      continue;
    }
    if (out != nullptr) {
      std::size_t k = kept;
      for (std::size_t c = from; c < to; ++c) {
        const int32_t s = take(corners[c]);
        if (k == kept || out[k - 1] != s) {
          out[k++] = s;
          // Parts may flag one point together: each store is atomic.
          std::atomic_ref<int32_t>(flag[static_cast<std::size_t>(s)])
              .store(0, std::memory_order_relaxed);
        }
      }
      ends[r.polygons] = start_at + static_cast<int32_t>(kept + runs);
      source[r.polygons] = static_cast<int32_t>(p);
    }
    kept += runs;
    ++r.polygons;
  }
  r.corners = kept;
  return r;
}

// Whether the run of START between polygon FIRST and LAST never falls.
bool rising(std::span<const int32_t> start, std::size_t first, std::size_t last) {
  return std::is_sorted(start.begin() + static_cast<std::ptrdiff_t>(first),
                        start.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

// keep_polygons in PARTS parts on TEAM: each part counts what its polygons
// keep, then, from the totals of the parts before it, writes them in place.
template <class Take>
void keep_polygons_on(std::span<const int32_t> start, std::span<const int32_t> corners, Take take,
                      std::size_t points, flat_mend_result& r, std::size_t parts,
                      worker_team* team) {
  const std::size_t polygons = start.size() - 1;
  std::vector<kept_part> made(parts);
  // The output's tables are made, at the most they can hold, by parts of
  // their own beside the count: each is filled with zeros on one thread.
  constexpr std::size_t kTables = 4;
  run_in_parts(team, parts + kTables, [&](std::size_t p) {
    switch (p) {
      case 0:
        r.output_number.assign(points, kPointGone);
        return;
      case 1:
        reserve_huge(r.corners, corners.size());
        r.corners.resize(corners.size());
        return;
      case 2:
        r.start.resize(polygons + 1);
        return;
      case 3:
        r.source.resize(polygons);
        return;
      default:
        p -= kTables;
        break;
    }
    const std::size_t first = part_begin(polygons, p, parts);
    const std::size_t last = part_begin(polygons, p + 1, parts);
    // Checked before any corner is read, so that a falling table is refused.
    FATAL_CHECK(rising(start, first, last), "polygons fit the corners", kModule);
    made[p] = keep_part(start, corners, take, first, last, nullptr, nullptr, nullptr, 0, nullptr);
  });
  std::vector<std::size_t> polygon_at(parts + 1, 0);
  std::vector<std::size_t> corner_at(parts + 1, 0);
  for (std::size_t p = 0; p < parts; ++p) {
    polygon_at[p + 1] = polygon_at[p] + made[p].polygons;
    corner_at[p + 1] = corner_at[p] + made[p].corners;
    r.counts.repeats += made[p].repeats;
    r.counts.degenerates += made[p].degenerates;
  }
  r.corners.resize(corner_at[parts]);
  r.start.resize(polygon_at[parts] + 1);
  r.source.resize(polygon_at[parts]);
  r.start[0] = 0;
  run_in_parts(team, parts, [&](std::size_t p) {
    keep_part(start, corners, take, part_begin(polygons, p, parts),
              part_begin(polygons, p + 1, parts), r.corners.data() + corner_at[p],
              r.start.data() + polygon_at[p] + 1, r.source.data() + polygon_at[p],
              static_cast<int32_t>(corner_at[p]), r.output_number.data());
  });
}

// number_kept_points in parts: the survivors kept are counted per part, then
// numbered from their part's total on; a welded point then takes the number
// of the survivor at the end of its chain, which the serial walk gives it.
void number_kept_points_on(const std::vector<uint32_t>& survivor, flat_mend_result& r,
                           std::size_t parts, worker_team* team) {
  int32_t* const number = r.output_number.data();
  const std::size_t n = r.output_number.size();
  const auto own = [&](std::size_t k) { return survivor.empty() || survivor[k] == k; };
  std::vector<int32_t> kept(parts + 1, 0);
  run_in_parts(team, parts, [&](std::size_t p) {
    int32_t count = 0;
    for (std::size_t k = part_begin(n, p, parts); k < part_begin(n, p + 1, parts); ++k) {
      count += own(k) && number[k] != kPointGone ? 1 : 0;
    }
    kept[p + 1] = count;
  });
  std::partial_sum(kept.begin(), kept.end(), kept.begin());
  run_in_parts(team, parts, [&](std::size_t p) {
    int32_t next = kept[p];
    for (std::size_t k = part_begin(n, p, parts); k < part_begin(n, p + 1, parts); ++k) {
      if (own(k)) {
        const bool flagged = number[k] != kPointGone;
        number[k] = flagged ? next : kPointGone;
        next += flagged ? 1 : 0;
      }
    }
  });
  if (!survivor.empty()) {
    run_in_parts(team, parts, [&](std::size_t p) {
      for (std::size_t k = part_begin(n, p, parts); k < part_begin(n, p + 1, parts); ++k) {
        if (survivor[k] != k) {
          FATAL_CHECK(number[k] == kPointGone, "survivor[k] <= k, a survivor itself", kModule);
          std::size_t s = survivor[k];
          while (survivor[s] != s) {
            s = survivor[s];
          }
          number[k] = number[s];
        }
      }
    });
  }
  r.points_left = kept[parts];
  r.counts.unused = static_cast<int32_t>(n) - kept[parts];
}

}  // namespace

flat_mend_result flat_mend_on(std::span<const int32_t> start, std::span<const int32_t> corners,
                              int32_t points, const std::vector<uint32_t>& survivor,
                              worker_team* team, std::size_t parts) {
  const uint32_t n = checked_point_count(start, corners, points, survivor);
  if (parts == 0) {
    parts = std::max(parts_for(corners.size()), parts_for(n));
  }
  const std::size_t polygons = start.size() - 1;
  const std::size_t polygon_parts = std::max<std::size_t>(1, std::min(parts, polygons));
  const std::size_t point_parts = std::max<std::size_t>(1, std::min<std::size_t>(parts, n));
  if (!survivor.empty()) {
    std::vector<uint8_t> ok(point_parts, 0);
    run_in_parts(team, point_parts, [&](std::size_t p) {
      bool fine = true;
      for (std::size_t k = part_begin(n, p, point_parts); k < part_begin(n, p + 1, point_parts);
           ++k) {
        fine = fine && survivor[k] <= k;
      }
      ok[p] = fine ? 1 : 0;
    });
    FATAL_CHECK(std::find(ok.begin(), ok.end(), 0) == ok.end(),
                "survivor[k] <= k, a survivor itself", kModule);
  }
  flat_mend_result r;
  reserve_huge(r.output_number, n);
  if (survivor.empty()) {
    keep_polygons_on(start, corners, own_point{n}, n, r, polygon_parts, team);
  } else {
    keep_polygons_on(start, corners, survivor_point{survivor.data(), n}, n, r, polygon_parts, team);
  }
  number_kept_points_on(survivor, r, point_parts, team);
  const std::size_t kept = r.corners.size();
  const std::size_t corner_parts = std::max<std::size_t>(1, std::min(parts, kept));
  run_in_parts(team, corner_parts, [&](std::size_t p) {
    for (std::size_t c = part_begin(kept, p, corner_parts);
         c < part_begin(kept, p + 1, corner_parts); ++c) {
      r.corners[c] = r.output_number[static_cast<std::size_t>(r.corners[c])];
    }
  });
  return r;
}
