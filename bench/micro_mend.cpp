// The removals after the weld on a welded soup: flat_mend on the flat tables
// and remove_after_weld on the object. The weld and the building are not timed.
#include <cstdint>
#include <vector>

#include "meshmend/flat_mend.h"
#include "meshmend/remove.h"
#include "meshmend/weld.h"
#include "micro_support.h"

namespace {

// Splits the interleaved thousandths into one float array per axis and welds once before the loop,
// so each iteration times flat_mend alone on the same survivors.
void mend_flat(benchmark::State& state) {
  const meshgen::flat_mesh& m = micro::mesh(meshgen::mesh_kind::soup, state.range(0));
  const std::size_t n = m.point_count();
  std::vector<float> xyz[3];
  for (std::size_t a = 0; a < 3; ++a) {
    xyz[a].resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      xyz[a][k] = static_cast<float>(m.coords[3 * k + a] / 1000.0);
    }
  }
  // One entry more than there are polygons, so the corners of polygon p run from start[p] up to
  // start[p + 1]; two triangles give 0, 3, 6.
  std::vector<int32_t> start(m.poly_count() + 1);
  for (std::size_t p = 0; p < start.size(); ++p) {
    start[p] = static_cast<int32_t>(3 * p);
  }
  const auto points = static_cast<int32_t>(n);
  std::vector<uint32_t> survivor;
  weld_survivors(xyz[0], xyz[1], xyz[2], used_points(m.corners, points), m.weld_distance, survivor);
  int32_t left = 0;
  for (auto _ : state) {
    const flat_mend_result r = flat_mend(start, m.corners, points, survivor);
    left = r.points_left;
    benchmark::DoNotOptimize(r.corners.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.counters["left"] = static_cast<double>(left);
}

// The removals change the object, so each iteration needs a newly built and welded one; both steps
// run with the clock paused.
void mend_records(benchmark::State& state) {
  micro::quiet_messages();
  const meshgen::flat_mesh& m = micro::mesh(meshgen::mesh_kind::soup, state.range(0));
  int32_t unused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    object_ptr op = micro::build_object(m);
    weld_points(op.get(), m.weld_distance);
    state.ResumeTiming();
    unused = remove_after_weld(op.get()).unused;
    state.PauseTiming();
    // Freed explicitly while the clock is paused; left to the end of the scope, the destructor
    // would run after ResumeTiming and be counted.
    op.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.point_count()));
  // Uses the count from the last iteration: 600 points with 500 unused leave 100.
  state.counters["left"] = static_cast<double>(static_cast<int64_t>(m.point_count()) - unused);
}

}  // namespace

BENCHMARK(mend_flat)->Apply([](auto* b) { micro::sizes(b); });
BENCHMARK(mend_records)->Apply([](auto* b) { micro::sizes(b); });
