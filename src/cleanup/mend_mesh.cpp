#include "meshmend/mend_mesh.h"

#include <cstddef>
#include <utility>

#include "meshmend/flat_mend.h"
#include "meshmend/weld.h"

namespace {

// The weld of MESH's used points in the precision the file gave them.
template <class Coord>
int32_t weld_in(const mesh_data& mesh, const std::vector<uint8_t>& used, double distance,
                std::vector<uint32_t>& survivor) {
  const auto n = static_cast<std::size_t>(mesh.points());
  std::vector<Coord> x(n), y(n), z(n);
  for (std::size_t k = 0; k < n; ++k) {
    x[k] = static_cast<Coord>(mesh.xyz[3 * k]);
    y[k] = static_cast<Coord>(mesh.xyz[3 * k + 1]);
    z[k] = static_cast<Coord>(mesh.xyz[3 * k + 2]);
  }
  return weld_survivors(x, y, z, used, distance, survivor, true);
}

}  // namespace

mend_counts mend_mesh(mesh_data& mesh, double distance, std::vector<int32_t>* point_map) {
  const int32_t n = mesh.points();
  std::vector<uint32_t> survivor;
  int32_t welded = 0;
  {
    const std::vector<uint8_t> used = used_points(mesh.corners, n);
    welded = mesh.precision == coord_type::f32 ? weld_in<float>(mesh, used, distance, survivor)
                                               : weld_in<double>(mesh, used, distance, survivor);
  }
  flat_mend_result mended = flat_mend(mesh.start, mesh.corners, n, survivor);

  // Each point left takes its place in output order; the points welded into
  // it share its number but not its coordinates.
  std::vector<double> xyz(3 * static_cast<std::size_t>(mended.points_left));
  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
    const int32_t out = mended.output_number[k];
    if (out != kPointGone && (survivor.empty() || survivor[k] == k)) {
      const auto o = static_cast<std::size_t>(out);
      xyz[3 * o] = mesh.xyz[3 * k];
      xyz[3 * o + 1] = mesh.xyz[3 * k + 1];
      xyz[3 * o + 2] = mesh.xyz[3 * k + 2];
    }
  }
  mesh.xyz = std::move(xyz);
  mesh.start = std::move(mended.start);
  mesh.corners = std::move(mended.corners);
  if (point_map != nullptr) {
    *point_map = std::move(mended.output_number);
  }
  return {welded, mended.counts.repeats, mended.counts.degenerates, mended.counts.unused};
}
