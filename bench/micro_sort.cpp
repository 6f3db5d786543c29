// The point sort along x: on a soup (keys spread out) and on a plane (every key
// equal).
#include <cstdlib>

#include "meshmend/sort.h"
#include "micro_support.h"

namespace {

void sort_by_x(benchmark::State& state, meshgen::mesh_kind kind) {
  const meshgen::flat_mesh& m = micro::mesh(kind, state.range(0));
  object_ptr op = micro::build_object(m);
  for (auto _ : state) {
    point_t** sorted = sort_points(op.get(), 0);
    if (sorted == nullptr) {
      state.SkipWithError("sort_points returned no array");
      break;
    }
    benchmark::DoNotOptimize(sorted[1]);
    state.PauseTiming();
    std::free(sorted);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.point_count()));
}

}  // namespace

BENCHMARK_CAPTURE(sort_by_x, soup, meshgen::mesh_kind::soup)->Apply([](auto* b) {
  micro::sizes(b);
});
BENCHMARK_CAPTURE(sort_by_x, plane, meshgen::mesh_kind::plane)->Apply([](auto* b) {
  micro::sizes(b);
});
