#include "meshmend/mend_mesh.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>

#include "meshmend/fatal.h"
#include "meshmend/flat_mend.h"
#include "meshmend/threads.h"
#include "meshmend/weld.h"
#include "model/huge_pages.h"

namespace {
// MESH with its first LEFT points (moved down already) and MENDED's polygons;
// the report's counts.
mend_counts take_mended(mesh_data& mesh, flat_mend_result& mended, std::size_t left, int32_t welded,
                        std::vector<int32_t>* point_map) {
  FATAL_CHECK(left == static_cast<std::size_t>(mended.points_left), "output numbers in input order",
              "mend_mesh");
  mesh.xyz.resize(3 * left);
  mesh.start = std::move(mended.start);
  mesh.corners = std::move(mended.corners);
  if (point_map != nullptr) {
    *point_map = std::move(mended.output_number);
  }
  return {welded, mended.counts.repeats, mended.counts.degenerates, mended.counts.unused};
}
}  // namespace

mend_counts mend_mesh(mesh_data& mesh, double distance, std::vector<int32_t>* point_map) {
  const int32_t n = mesh.points();
  std::vector<uint32_t> survivor;
  reserve_huge(survivor, static_cast<std::size_t>(n));
  int32_t welded = 0;
  {
    // The weld takes its points straight from xyz, in the file's precision.
    const std::vector<uint8_t> used = used_points(mesh.corners, n);
    welded = weld_survivors_xyz(mesh.xyz, mesh.precision == coord_type::f32, used, distance,
                                survivor, true);
  }
  flat_mend_result mended = flat_mend(mesh.start, mesh.corners, n, survivor);

  // Each point left takes its place in output order; the points welded into
  // it share its number but not its coordinates. Output numbers rise with the
  // input order and never pass the point's own, so the points move down in
  // place: each is read before any later one is written over it.
  std::size_t left = 0;
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
    const int32_t out = mended.output_number[k];
    if (out != kPointGone && (survivor.empty() || survivor[k] == k)) {
      const auto o = static_cast<std::size_t>(out);
      FATAL_CHECK(o == left, "output numbers in input order", "mend_mesh");
      mesh.xyz[3 * o] = mesh.xyz[3 * k];
      mesh.xyz[3 * o + 1] = mesh.xyz[3 * k + 1];
      mesh.xyz[3 * o + 2] = mesh.xyz[3 * k + 2];
      ++left;
    }
  }
  return take_mended(mesh, mended, left, welded, point_map);
}

namespace {

// used_points in parts on TEAM: parts may flag one point together, so each
// store is atomic.
std::vector<uint8_t> used_points_on(const std::vector<int32_t>& corners, int32_t points,
                                    worker_team* team) {
  FATAL_CHECK(points >= 0, "0 <= corner < points", "flat_mend");
  std::vector<uint8_t> used(static_cast<std::size_t>(points), 0);
  const std::size_t m = corners.size();
  const std::size_t parts = parts_for(m);
  run_in_parts(team, parts, [&](std::size_t p) {
    for (std::size_t c = part_begin(m, p, parts); c < part_begin(m, p + 1, parts); ++c) {
      const int32_t k = corners[c];
      FATAL_CHECK(static_cast<uint32_t>(k) < static_cast<uint32_t>(points), "0 <= corner < points",
                  "flat_mend");
      std::atomic_ref<uint8_t>(used[static_cast<std::size_t>(k)])
          .store(1, std::memory_order_relaxed);
    }
  });
  return used;
}

}  // namespace

mend_counts mend_mesh_on(mesh_data& mesh, double distance, worker_team* team,
                         std::vector<int32_t>* point_map) {
  const int32_t n = mesh.points();
  std::vector<uint32_t> survivor;
  reserve_huge(survivor, static_cast<std::size_t>(n));
  int32_t welded = 0;
  {
    const std::vector<uint8_t> used = used_points_on(mesh.corners, n, team);
    welded = weld_survivors_xyz_on(mesh.xyz, mesh.precision == coord_type::f32, used, distance,
                                   survivor, true, team);
  }
  flat_mend_result mended = flat_mend_on(mesh.start, mesh.corners, n, survivor, team);

  // The points move down in place as in mend_mesh, in two steps: each part
  // moves its points left to the front of its own stretch, then the stretches
  // move down in order, each behind the one before.
  const auto points = static_cast<std::size_t>(n);
  const std::size_t parts = parts_for(points);
  std::vector<std::size_t> kept(parts, 0);
  std::vector<int32_t> first_out(parts, 0);
  run_in_parts(team, parts, [&](std::size_t p) {
    const std::size_t begin = part_begin(points, p, parts);
    std::size_t j = begin;
    for (std::size_t k = begin; k < part_begin(points, p + 1, parts); ++k) {
      const int32_t out = mended.output_number[k];
      if (out != kPointGone && (survivor.empty() || survivor[k] == k)) {
        if (j == begin) {
          first_out[p] = out;
        }
        FATAL_CHECK(static_cast<std::size_t>(out - first_out[p]) == j - begin,
                    "output numbers in input order", "mend_mesh");
        mesh.xyz[3 * j] = mesh.xyz[3 * k];
        mesh.xyz[3 * j + 1] = mesh.xyz[3 * k + 1];
        mesh.xyz[3 * j + 2] = mesh.xyz[3 * k + 2];
        ++j;
      }
    }
    kept[p] = j - begin;
  });
  std::size_t left = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    FATAL_CHECK(kept[p] == 0 || static_cast<std::size_t>(first_out[p]) == left,
                "output numbers in input order", "mend_mesh");
    const std::size_t begin = part_begin(points, p, parts);
    if (kept[p] > 0 && begin != left) {
      std::memmove(mesh.xyz.data() + 3 * left, mesh.xyz.data() + 3 * begin,
                   3 * kept[p] * sizeof(double));
    }
    left += kept[p];
  }
  return take_mended(mesh, mended, left, welded, point_map);
}
