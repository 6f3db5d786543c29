#include "meshmend/mend_mesh.h"

#include <cstddef>
#include <utility>

#include "meshmend/fatal.h"
#include "meshmend/flat_mend.h"
#include "meshmend/weld.h"

mend_counts mend_mesh(mesh_data& mesh, double distance, std::vector<int32_t>* point_map) {
  const int32_t n = mesh.points();
  std::vector<uint32_t> survivor;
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
  FATAL_CHECK(left == static_cast<std::size_t>(mended.points_left), "output numbers in input order",
              "mend_mesh");
  std::vector<uint32_t>().swap(survivor);
  mesh.xyz.resize(3 * left);
  mesh.start = std::move(mended.start);
  mesh.corners = std::move(mended.corners);
  if (point_map != nullptr) {
    *point_map = std::move(mended.output_number);
  }
  return {welded, mended.counts.repeats, mended.counts.degenerates, mended.counts.unused};
}
