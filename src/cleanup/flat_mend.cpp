#include "meshmend/flat_mend.h"

#include <cstddef>

#include "meshmend/fatal.h"

// One walk over the polygons keeps their corners, as survivors' input numbers,
// in the output's corner table and flags the points they name; one walk over
// the points numbers the flagged ones in order and gives each welded point its
// survivor's number; a last walk over the kept corners renames them.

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
void keep_polygons(const std::vector<int32_t>& start, const std::vector<int32_t>& corners,
                   Take take, flat_mend_result& r) {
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
  FATAL_CHECK(!start.empty() && start.front() == 0 &&
                  static_cast<std::size_t>(start.back()) == corners.size(),
              "polygons fit the corners", kModule);
  FATAL_CHECK(points >= 0, kCornerInRange, kModule);
  const auto n = static_cast<uint32_t>(points);
  FATAL_CHECK(survivor.empty() || survivor.size() == n, "survivor table fits the points", kModule);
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
