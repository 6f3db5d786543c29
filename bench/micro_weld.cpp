// Welding a soup, and a plane where every point has the same x. Each iteration
// welds a freshly built object; building is not timed.
#include "meshmend/weld.h"
#include "micro_support.h"

namespace {

void weld(benchmark::State& state, meshgen::mesh_kind kind) {
  micro::quiet_messages();
  const meshgen::flat_mesh& m = micro::mesh(kind, state.range(0));
  int64_t welded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    object_ptr op = micro::build_object(m);
    state.ResumeTiming();
    welded = weld_points(op.get(), m.weld_distance);
    state.PauseTiming();
    op.reset();
    state.ResumeTiming();
    if (welded == 0) {
      // Every soup has points to weld; nothing welded means no weld to time.
      state.SkipWithError("weld_points welded nothing");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.point_count()));
  state.counters["welded"] = static_cast<double>(welded);
  if (m.mended_points >= 0) {
    state.counters["expected"] =
        static_cast<double>(static_cast<int64_t>(m.point_count()) - m.mended_points);
  }
}

}  // namespace

BENCHMARK_CAPTURE(weld, soup, meshgen::mesh_kind::soup)->Apply([](auto* b) { micro::sizes(b); });
// The plane defeats a sweep along x; larger sizes take minutes until that changes.
BENCHMARK_CAPTURE(weld, plane, meshgen::mesh_kind::plane)->Apply(micro::sizes_to_1e5);
