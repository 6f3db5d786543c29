#include "meshmend/weld.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cleanup/weld/gaporder.h"
#include "cleanup/weld/progress.h"
#include "cleanup/weld/weldgroups.h"
#include "cleanup/weld/weldscan.h"
#include "meshmend/fatal.h"
#include "meshmend/msg.h"
#include "meshmend/threads.h"
#include "model/renumber.h"

// The pass works on flat copies: the points with their coordinates, list
// position and liveness (used by some corner and not yet absorbed), and per
// list position the point that absorbed it. Where every group of points within
// reach of one another is complete, the merges do not depend on the order of
// the visits and are found without the sort; otherwise the points are taken in
// the slot order of the sort by x. The vertices are re-pointed once at the
// end, each to the last survivor of its point, which is where merging one
// chain of uses into another would leave it.

namespace {
constexpr const char* kModule = "weld";

// Numbers the points 1..n in list order and recounts the polygon lists, as
// the reference table does, and gives each point with its coordinates, list
// position and liveness.
std::vector<weld_point> listed_points(object_t* op) {
  std::vector<weld_point> listed;
  listed.reserve(static_cast<std::size_t>(std::max(op->points->count, 0)));
  number_points(op, [&listed](const point_t* pt) {
    listed.push_back({pt->x, pt->y, pt->z, weld_id(static_cast<uint32_t>(listed.size()), false)});
  });
  const std::vector<uint8_t> used = recount_marking_used(op, listed.size());
  for (std::size_t k = 0; k < listed.size(); ++k) {
    listed[k].id = weld_id(static_cast<uint32_t>(k), used[k] != 0);
  }
  return listed;
}

// The merges in the pass's own order: the points in the slots of the sort by
// x, each taking the later ones in its cube. Releases LISTED.
template <class Coord>
int32_t welds_in_slot_order(std::vector<basic_weld_point<Coord>>& listed, double distance,
                            std::vector<uint32_t>& survivor, std::atomic<std::size_t>* steps) {
  std::vector<basic_weld_point<Coord>> slots(listed.size());
  {
    std::vector<Coord> keys(listed.size());
    for (std::size_t k = 0; k < listed.size(); ++k) {
      keys[k] = listed[k].x;
    }
    const std::vector<uint32_t> slot_of = gap_pass_slots(keys);
    for (std::size_t k = 0; k < listed.size(); ++k) {
      slots[slot_of[k]] = listed[k];
    }
  }
  std::vector<basic_weld_point<Coord>>().swap(listed);
  return find_welds(slots, distance, survivor, weld_method::automatic, steps);
}

// Points every vertex at SURVIVOR of the point it uses, sharing the polygons
// out between threads, which only read the table.
void repoint(object_t* op, std::vector<uint32_t>& survivor) {
  std::vector<point_t*> points;
  points.reserve(survivor.size());
  number_points(op, [&points](point_t* pt) { points.push_back(pt); });
  std::vector<llist_t*> corners;
  corners.reserve(static_cast<std::size_t>(std::max(op->polys->count, 0)));
  for (lnode_t* pnode = op->polys->head; pnode != nullptr; pnode = pnode->next) {
    corners.push_back(ll_entry<poly_t>(pnode)->vtx);
  }
  const std::size_t parts = parts_for(points.size());
  run_in_parts(parts, [&](std::size_t p) {
    const std::size_t end = part_begin(corners.size(), p + 1, parts);
    for (std::size_t k = part_begin(corners.size(), p, parts); k < end; ++k) {
      for (lnode_t* vnode = corners[k]->head; vnode != nullptr; vnode = vnode->next) {
        auto* vertex = ll_entry<vertex_t>(vnode);
        const auto own = static_cast<std::size_t>(vertex->pt->index - 1);
        if (survivor[own] != own) {
          vertex->pt = points[survivor[own]];
        }
      }
    }
  });
}

// The merges over LISTED (used up) into SURVIVOR, each entry taken to the
// last survivor: by groups where the order cannot matter, else in the slot
// order of the sort over the points REMAKE gives again. PROGRESS, when given,
// counts each of the two for the dots as a stage of its own.
template <class Coord, class Remake>
int32_t merges(std::vector<basic_weld_point<Coord>> listed, const Remake& remake, double distance,
               std::vector<uint32_t>& survivor, scan_progress* progress) {
  const std::size_t n = listed.size();
  std::atomic<std::size_t>* steps = progress != nullptr ? &progress->steps() : nullptr;
  std::optional<int32_t> welds;
  // A negative distance welds nothing: its bounds P.x - d and P.x + d may both
  // round to P.x and so would still admit exact duplicates. (-0 is not
  // negative and welds them as 0 does.)
  if (distance < 0.0) {
    survivor.resize(n);
    std::iota(survivor.begin(), survivor.end(), 0U);
    return 0;
  }
  if (progress != nullptr) {
    progress->begin_stage(2 * static_cast<std::size_t>(
                                  std::count_if(listed.begin(), listed.end(), weld_live<Coord>)));
  }
  welds = group_welds(std::move(listed), distance, survivor, 0, steps);
  if (!welds) {
    survivor.resize(n);
    std::iota(survivor.begin(), survivor.end(), 0U);
    listed = remake();
    if (progress != nullptr) {
      progress->begin_stage(n);
    }
    welds = welds_in_slot_order(listed, distance, survivor, steps);
  }
  // A point is only ever absorbed into a lower number, so one pass in
  // ascending order takes every entry straight to its last survivor.
  for (uint32_t& s : survivor) {
    s = survivor[s];
  }
  return *welds;
}

// The merges with the pass's report after its first line: "Check Points",
// the dots of the scan over all LISTED points (used or not) and the newline
// that ends them.
template <class Coord, class Remake>
int32_t reported_merges(std::vector<basic_weld_point<Coord>> listed, const Remake& remake,
                        double distance, std::vector<uint32_t>& survivor) {
  msg_print("Check Points\n");
  scan_progress progress(listed.size(), listed.size() >= scan_progress::kLiveFrom);
  const int32_t welds = merges(std::move(listed), remake, distance, survivor, &progress);
  progress.finish();
  msg_print("\n");
  return welds;
}

// The weld of the flat points LISTED gives again, reported or not.
template <class Remake>
int32_t flat_merges(const Remake& listed, double distance, std::vector<uint32_t>& survivor,
                    bool report) {
  if (!report) {
    return merges(listed(), listed, distance, survivor, nullptr);
  }
  msg_print("Weld points within %f \n", distance);
  return reported_merges(listed(), listed, distance, survivor);
}

// weld_survivors for either coordinate type.
template <class Coord>
int32_t flat_survivors(const std::vector<Coord>& x, const std::vector<Coord>& y,
                       const std::vector<Coord>& z, const std::vector<uint8_t>& used,
                       double distance, std::vector<uint32_t>& survivor, bool report) {
  const std::size_t n = x.size();
  FATAL_CHECK(y.size() == n && z.size() == n && used.size() == n && n <= INT32_MAX,
              "tables of one length", kModule);
  const auto listed = [&] {
    std::vector<basic_weld_point<Coord>> points(x.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
      points[k] = {x[k], y[k], z[k], weld_id(static_cast<uint32_t>(k), used[k] != 0)};
    }
    return points;
  };
  return flat_merges(listed, distance, survivor, report);
}

// weld_survivors_xyz in the precision COORD: the weld points made straight
// from the interleaved table, each written once (no table filled first).
template <class Coord>
int32_t interleaved_survivors(const std::vector<double>& xyz, const std::vector<uint8_t>& used,
                              double distance, std::vector<uint32_t>& survivor, bool report) {
  const std::size_t n = used.size();
  FATAL_CHECK(xyz.size() / 3 == n && xyz.size() % 3 == 0 && n <= INT32_MAX, "tables of one length",
              kModule);
  const auto listed = [&] {
    std::vector<basic_weld_point<Coord>> points;
    points.reserve(n);
    const double* c = xyz.data();
    for (std::size_t k = 0; k < n; ++k, c += 3) {
      points.push_back({static_cast<Coord>(c[0]), static_cast<Coord>(c[1]),
                        static_cast<Coord>(c[2]), weld_id(static_cast<uint32_t>(k), used[k] != 0)});
    }
    return points;
  };
  return flat_merges(listed, distance, survivor, report);
}
}  // namespace

int32_t weld_points(object_t* op, double distance) {
  msg_print("Weld points within %f \n", distance);
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  std::vector<uint32_t> survivor;
  const int32_t welds = reported_merges(
      listed_points(op), [op] { return listed_points(op); }, distance, survivor);
  if (welds > 0) {
    repoint(op, survivor);
  }
  return welds;
}

int32_t weld_survivors(const std::vector<float>& x, const std::vector<float>& y,
                       const std::vector<float>& z, const std::vector<uint8_t>& used,
                       double distance, std::vector<uint32_t>& survivor) {
  return flat_survivors(x, y, z, used, distance, survivor, false);
}

int32_t weld_survivors(const std::vector<float>& x, const std::vector<float>& y,
                       const std::vector<float>& z, const std::vector<uint8_t>& used,
                       double distance, std::vector<uint32_t>& survivor, bool report) {
  return flat_survivors(x, y, z, used, distance, survivor, report);
}

int32_t weld_survivors(const std::vector<double>& x, const std::vector<double>& y,
                       const std::vector<double>& z, const std::vector<uint8_t>& used,
                       double distance, std::vector<uint32_t>& survivor, bool report) {
  return flat_survivors(x, y, z, used, distance, survivor, report);
}

int32_t weld_survivors_xyz(const std::vector<double>& xyz, bool floats,
                           const std::vector<uint8_t>& used, double distance,
                           std::vector<uint32_t>& survivor, bool report) {
  return floats ? interleaved_survivors<float>(xyz, used, distance, survivor, report)
                : interleaved_survivors<double>(xyz, used, distance, survivor, report);
}
