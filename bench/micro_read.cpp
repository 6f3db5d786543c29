// The reader on a soup held in memory (fmemopen), parse and build only.
#include <cstdio>

#include "meshmend/rw_plg.h"
#include "micro_support.h"

namespace {

// The text is made before the loop, so only parsing and building are timed. A new stream each
// iteration starts reading at byte 0 again.
void read_soup(benchmark::State& state) {
  micro::quiet_messages();
  std::string& text = micro::text(meshgen::mesh_kind::soup, state.range(0));
  for (auto _ : state) {
    std::FILE* fp = fmemopen(text.data(), text.size(), "r");
    object_ptr op(read_plg_stream(fp));
    std::fclose(fp);
    if (!op) {
      state.SkipWithError("read_plg_stream returned no object");
      break;
    }
    state.PauseTiming();
    // Freed inside the pause; left to the end of the loop body, the destructor would run on the
    // clock.
    op.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["points"] =
      static_cast<double>(micro::mesh(meshgen::mesh_kind::soup, state.range(0)).point_count());
}

}  // namespace

BENCHMARK(read_soup)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
