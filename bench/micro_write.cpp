// The writer on a clean mesh, into a stream that only counts the bytes.
#include <sys/types.h>

#include <cstdio>

#include "meshmend/rw_plg.h"
#include "micro_support.h"

namespace {

// Write hook that adds to the int64_t behind the cookie and drops the data. It reports the whole
// size as written, so stdio sees no short write.
ssize_t count_bytes(void* cookie, const char*, size_t size) {
  *static_cast<int64_t*>(cookie) += static_cast<int64_t>(size);
  return static_cast<ssize_t>(size);
}

void write_clean(benchmark::State& state) {
  const meshgen::flat_mesh& m = micro::mesh(meshgen::mesh_kind::clean, state.range(0));
  object_ptr op = micro::build_object(m);
  int64_t bytes = 0;
  cookie_io_functions_t io{};
  io.write = count_bytes;
  std::FILE* fp = fopencookie(&bytes, "w", io);
  for (auto _ : state) {
    write_plg_stream(op.get(), fp, 1.0F);
    // Empties the stdio buffer within the iteration, so each one pays for handing over its own
    // output.
    std::fflush(fp);
  }
  std::fclose(fp);
  if (bytes == 0) {
    state.SkipWithError("write_plg_stream wrote nothing");
  }
  // Already the sum over all iterations, unlike the item count below.
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.point_count()));
}

}  // namespace

BENCHMARK(write_clean)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
