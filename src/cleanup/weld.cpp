#include "meshmend/weld.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cleanup/records.h"
#include "cleanup/weld/gaporder.h"
#include "cleanup/weld/progress.h"
#include "cleanup/weld/weldgroups.h"
#include "cleanup/weld/weldscan.h"
#include "meshmend/fatal.h"
#include "meshmend/msg.h"
#include "meshmend/threads.h"
#include "model/huge_pages.h"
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
// the reference table does, and gives per list position whether some corner
// uses the point; the parts of TEAM take the stretches POINTS and POLYS of
// the lists.
std::vector<uint8_t> number_and_mark(object_t* op, const std::vector<list_stretch>& points,
                                     const std::vector<list_stretch>& polys, worker_team* team) {
  visit_stretches<point_t>(
      points, team, [](point_t* pt, std::size_t k) { pt->index = static_cast<int32_t>(k + 1); });
  std::vector<uint8_t> used(nodes_in(points), 0);
  op->polys->count = static_cast<int32_t>(nodes_in(polys));
  visit_poly_stretches(polys, team, [&used](const poly_t* poly) { mark_corners(poly, used); });
  return used;
}

// The points of the stretches of a list with their coordinates, list position
// and liveness (USED, by position, kept until the points are filed), read
// from the records a batch at a time.
class record_points final : public weld_source<float> {
 public:
  record_points(const std::vector<list_stretch>& points, std::vector<uint8_t> used)
      : points_(points), used_(std::move(used)), listed_(used_.size()) {}
  std::size_t listed() const override { return listed_; }
  std::size_t parts() const override { return points_.size(); }
  void visit(std::size_t p, void (*take)(void*, batch), void* context) const override {
    constexpr std::size_t kBatch = 256;
    std::array<weld_point, kBatch> held;
    const lnode_t* node = points_[p].first;
    for (std::size_t done = 0; done < points_[p].size;) {
      const std::size_t n = std::min(kBatch, points_[p].size - done);
      for (std::size_t i = 0; i < n; ++i, node = node->next) {
        const auto* pt = ll_entry<point_t>(node);
        const std::size_t k = points_[p].begin + done + i;
        held[i] = {pt->x, pt->y, pt->z, weld_id(static_cast<uint32_t>(k), used_[k] != 0)};
      }
      take(context, {held.data(), n});
      done += n;
    }
  }
  void release() override { std::vector<uint8_t>().swap(used_); }

 private:
  const std::vector<list_stretch>& points_;
  std::vector<uint8_t> used_;
  std::size_t listed_;
};

// The points of OP (numbered and marked as number_and_mark leaves them) with
// their coordinates, list position and liveness, in list order.
std::vector<weld_point> listed_points(const std::vector<list_stretch>& points,
                                      const std::vector<uint8_t>& used, worker_team* team) {
  std::vector<weld_point> listed(used.size());
  visit_stretches<point_t>(points, team, [&listed, &used](point_t* pt, std::size_t k) {
    listed[k] = {pt->x, pt->y, pt->z, weld_id(static_cast<uint32_t>(k), used[k] != 0)};
  });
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
// out between the parts of TEAM, which only read the table. The points are
// numbered as listed_points left them, and the lists are cut into the same
// stretches POINTS and POLYS.
void repoint(std::vector<uint32_t>& survivor, const std::vector<list_stretch>& points,
             const std::vector<list_stretch>& polys, worker_team* team) {
  // Left unset until the parts fill it, so that its pages are first touched
  // by them.
  const std::unique_ptr<point_t*[]> by_number(new point_t*[survivor.size()]);
  visit_stretches<point_t>(points, team,
                           [&by_number](point_t* pt, std::size_t k) { by_number[k] = pt; });
  visit_poly_stretches(polys, team, [&](const poly_t* poly) {
    for (lnode_t* vnode = poly->vtx->head; vnode != nullptr; vnode = vnode->next) {
      auto* vertex = ll_entry<vertex_t>(vnode);
      const auto own = static_cast<std::size_t>(vertex->pt->index - 1);
      if (survivor[own] != own) {
        vertex->pt = by_number[survivor[own]];
      }
    }
  });
}

// The merges of N points, LIVE of them live, into SURVIVOR, each entry taken
// to the last survivor: by groups where the order cannot matter (GROUPS, given
// the progress count, tries them), else in the slot order of the sort over the
// points REMAKE gives. PROGRESS, when given, counts each of the two for the
// dots as a stage of its own.
template <class Groups, class Remake>
int32_t merges_by(std::size_t n, std::size_t live, const Groups& groups, const Remake& remake,
                  double distance, std::vector<uint32_t>& survivor, scan_progress* progress) {
  std::atomic<std::size_t>* steps = progress != nullptr ? &progress->steps() : nullptr;
  // A negative distance welds nothing: its bounds P.x - d and P.x + d may both
  // round to P.x and so would still admit exact duplicates. (-0 is not
  // negative and welds them as 0 does.)
  if (distance < 0.0) {
    survivor.resize(n);
    std::iota(survivor.begin(), survivor.end(), 0U);
    return 0;
  }
  if (progress != nullptr) {
    progress->begin_stage(2 * live);
  }
  std::optional<int32_t> welds = groups(steps);
  if (!welds) {
    survivor.resize(n);
    std::iota(survivor.begin(), survivor.end(), 0U);
    auto listed = remake();
    if (progress != nullptr) {
      progress->begin_stage(n);
    }
    welds = welds_in_slot_order(listed, distance, survivor, steps);
    // A point is only ever absorbed into a lower number, so one pass in
    // ascending order takes every entry straight to its last survivor. (The
    // groups give every point its survivor at once.)
    for (uint32_t& s : survivor) {
      s = survivor[s];
    }
  }
  return *welds;
}

// merges_by over LISTED (used up), which REMAKE gives again.
template <class Coord, class Remake>
int32_t merges(std::vector<basic_weld_point<Coord>> listed, const Remake& remake, double distance,
               std::vector<uint32_t>& survivor, scan_progress* progress,
               worker_team* team = nullptr) {
  const std::size_t n = listed.size();
  std::size_t live = 0;
  if (progress != nullptr && distance >= 0.0) {
    // The live points, counted in parts.
    const std::size_t parts = parts_for(n);
    std::vector<std::size_t> counted(parts, 0);
    run_in_parts(team, parts, [&](std::size_t p) {
      counted[p] = static_cast<std::size_t>(
          std::count_if(listed.begin() + static_cast<std::ptrdiff_t>(part_begin(n, p, parts)),
                        listed.begin() + static_cast<std::ptrdiff_t>(part_begin(n, p + 1, parts)),
                        weld_live<Coord>));
    });
    live = std::accumulate(counted.begin(), counted.end(), std::size_t{0});
  }
  const auto groups = [&](std::atomic<std::size_t>* steps) {
    return group_welds(std::move(listed), distance, survivor, 0, steps, team);
  };
  return merges_by(n, live, groups, remake, distance, survivor, progress);
}

// The merges RUN(progress) makes, with the pass's report after its first
// line: "Check Points", the dots of the scan over all N points (used or not)
// and the newline that ends them.
template <class Run>
int32_t reported(std::size_t n, const Run& run) {
  msg_print("Check Points\n");
  scan_progress progress(n, n >= scan_progress::kLiveFrom);
  const int32_t welds = run(&progress);
  progress.finish();
  msg_print("\n");
  return welds;
}

// RUN(progress) over N points: silent, or with the pass's whole report
// (its first line, then as reported gives it) when REPORT.
template <class Run>
int32_t maybe_reported(std::size_t n, double distance, bool report, const Run& run) {
  if (!report) {
    return run(nullptr);
  }
  msg_print("Weld points within %f \n", distance);
  return reported(n, run);
}

// The weld of the N flat points LISTED gives again, reported or not.
template <class Remake>
int32_t flat_merges(std::size_t n, const Remake& listed, double distance,
                    std::vector<uint32_t>& survivor, bool report) {
  return maybe_reported(n, distance, report, [&](scan_progress* progress) {
    return merges(listed(), listed, distance, survivor, progress);
  });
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
  return flat_merges(n, listed, distance, survivor, report);
}

// weld_survivors_xyz in the precision COORD. The groups are filed in strips
// from points made straight from the interleaved table; only when they fail
// is the table of the points in list order made, each written once (no table
// filled first). With TEAM the points are made in parts on it, and the weld's
// passes run on it.
template <class Coord, class Source>
int32_t interleaved_survivors(std::span<const Source> xyz, std::span<const uint8_t> used,
                              double distance, std::vector<uint32_t>& survivor, bool report,
                              worker_team* team = nullptr) {
  const std::size_t n = used.size();
  FATAL_CHECK(xyz.size() / 3 == n && xyz.size() % 3 == 0 && n <= INT32_MAX, "tables of one length",
              kModule);
  const auto listed = [&] {
    std::vector<basic_weld_point<Coord>> points;
    reserve_huge(points, n);
    const auto fill = [&](std::size_t first, std::size_t last) {
      const Source* c = xyz.data() + 3 * first;
      for (std::size_t k = first; k < last; ++k, c += 3) {
        points[k] = {static_cast<Coord>(c[0]), static_cast<Coord>(c[1]), static_cast<Coord>(c[2]),
                     weld_id(static_cast<uint32_t>(k), used[k] != 0)};
      }
    };
    if (team == nullptr) {
      const Source* c = xyz.data();
      for (std::size_t k = 0; k < n; ++k, c += 3) {
        points.push_back({static_cast<Coord>(c[0]), static_cast<Coord>(c[1]),
                          static_cast<Coord>(c[2]),
                          weld_id(static_cast<uint32_t>(k), used[k] != 0)});
      }
    } else {
      points.resize(n);
      const std::size_t parts = parts_for(n);
      team->run(parts,
                [&](std::size_t p) { fill(part_begin(n, p, parts), part_begin(n, p + 1, parts)); });
    }
    return points;
  };
  const auto groups = [&](std::atomic<std::size_t>* steps) {
    return group_welds_xyz<Coord, Source>(xyz, used, distance, survivor, 0, steps, team);
  };
  const auto run = [&](scan_progress* progress) {
    const std::size_t live =
        progress != nullptr && distance >= 0.0
            ? n - static_cast<std::size_t>(std::count(used.begin(), used.end(), uint8_t{0}))
            : 0;
    return merges_by(n, live, groups, listed, distance, survivor, progress);
  };
  return maybe_reported(n, distance, report, run);
}
// weld_survivors_in_order for either coordinate type: the steps of merges,
// with the slot order given and the groups tried or not.
template <class Coord>
int32_t ordered_survivors(const std::vector<Coord>& x, const std::vector<Coord>& y,
                          const std::vector<Coord>& z, const std::vector<uint8_t>& used,
                          double distance, const std::vector<uint32_t>& slots, bool try_groups,
                          std::vector<uint32_t>& survivor, bool* grouped) {
  const std::size_t n = x.size();
  FATAL_CHECK(
      y.size() == n && z.size() == n && used.size() == n && slots.size() == n && n <= INT32_MAX,
      "tables of one length", kModule);
  if (grouped != nullptr) {
    *grouped = false;
  }
  const auto point = [&](std::size_t k) {
    return basic_weld_point<Coord>{x[k], y[k], z[k],
                                   weld_id(static_cast<uint32_t>(k), used[k] != 0)};
  };
  if (distance < 0.0) {  // as merges: nothing welds
    survivor.resize(n);
    std::iota(survivor.begin(), survivor.end(), 0U);
    return 0;
  }
  std::optional<int32_t> welds;
  if (try_groups) {
    std::vector<basic_weld_point<Coord>> listed(n);
    for (std::size_t k = 0; k < n; ++k) {
      listed[k] = point(k);
    }
    welds = group_welds(std::move(listed), distance, survivor, 0, nullptr);
    if (grouped != nullptr) {
      *grouped = welds.has_value();
    }
  }
  if (!welds) {
    survivor.resize(n);
    std::iota(survivor.begin(), survivor.end(), 0U);
    std::vector<basic_weld_point<Coord>> in_slots(n);
    for (std::size_t k = 0; k < n; ++k) {
      in_slots[slots[k]] = point(k);
    }
    welds = find_welds(in_slots, distance, survivor, weld_method::automatic, nullptr);
  }
  for (uint32_t& s : survivor) {
    s = survivor[s];
  }
  return *welds;
}
}  // namespace

std::vector<uint32_t> weld_slot_order(const std::vector<float>& x) { return gap_pass_slots(x); }

std::vector<uint32_t> weld_slot_order(const std::vector<double>& x) { return gap_pass_slots(x); }

int32_t weld_survivors_in_order(const std::vector<float>& x, const std::vector<float>& y,
                                const std::vector<float>& z, const std::vector<uint8_t>& used,
                                double distance, const std::vector<uint32_t>& slots,
                                bool try_groups, std::vector<uint32_t>& survivor, bool* grouped) {
  return ordered_survivors(x, y, z, used, distance, slots, try_groups, survivor, grouped);
}

int32_t weld_survivors_in_order(const std::vector<double>& x, const std::vector<double>& y,
                                const std::vector<double>& z, const std::vector<uint8_t>& used,
                                double distance, const std::vector<uint32_t>& slots,
                                bool try_groups, std::vector<uint32_t>& survivor, bool* grouped) {
  return ordered_survivors(x, y, z, used, distance, slots, try_groups, survivor, grouped);
}

int32_t weld_points(object_t* op, double distance) { return weld_points_on(op, distance, nullptr); }

int32_t weld_points_on(object_t* op, double distance, worker_team* team) {
  msg_print("Weld points within %f \n", distance);
  FATAL_CHECK(op != nullptr, "op != NULL", kModule);
  // The weld changes no list: one walk of each cuts it for every pass.
  const object_stretches lists = stretches_of(op, team);
  const std::vector<list_stretch>& points = lists.points;
  const std::vector<list_stretch>& polys = lists.polys;
  std::vector<uint8_t> used = number_and_mark(op, points, polys, team);
  const std::size_t n = used.size();
  const auto live = static_cast<std::size_t>(std::count(used.begin(), used.end(), uint8_t{1}));
  std::vector<uint32_t> survivor;
  // The groups are filed in strips straight from the records: no table of
  // all the points is made beside them unless the order turns out to matter.
  record_points source(points, std::move(used));
  const auto groups = [&](std::atomic<std::size_t>* steps) {
    return group_welds(static_cast<weld_source<float>&>(source), distance, survivor, 0, steps,
                       team);
  };
  const auto listed = [&] {
    return listed_points(points, number_and_mark(op, points, polys, team), team);
  };
  const int32_t welds = reported(n, [&](scan_progress* progress) {
    return merges_by(n, live, groups, listed, distance, survivor, progress);
  });
  if (welds > 0) {
    repoint(survivor, points, polys, team);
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

int32_t weld_survivors_xyz(std::span<const double> xyz, bool floats, std::span<const uint8_t> used,
                           double distance, std::vector<uint32_t>& survivor, bool report) {
  return floats ? interleaved_survivors<float>(xyz, used, distance, survivor, report)
                : interleaved_survivors<double>(xyz, used, distance, survivor, report);
}

int32_t weld_survivors_xyz_on(std::span<const double> xyz, bool floats,
                              std::span<const uint8_t> used, double distance,
                              std::vector<uint32_t>& survivor, bool report, worker_team* team) {
  return floats ? interleaved_survivors<float>(xyz, used, distance, survivor, report, team)
                : interleaved_survivors<double>(xyz, used, distance, survivor, report, team);
}

int32_t weld_survivors_xyz(std::span<const float> xyz, std::span<const uint8_t> used,
                           double distance, std::vector<uint32_t>& survivor, bool report) {
  return interleaved_survivors<float>(xyz, used, distance, survivor, report);
}
int32_t weld_survivors_xyz_on(std::span<const float> xyz, std::span<const uint8_t> used,
                              double distance, std::vector<uint32_t>& survivor, bool report,
                              worker_team* team) {
  return interleaved_survivors<float>(xyz, used, distance, survivor, report, team);
}
