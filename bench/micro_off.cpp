// The OFF reader on a mesh's OFF text held in memory, and the OFF writer to
// /dev/null, on the soup and the clean torus (compare read_soup for PLG).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "meshmend/formats.h"
#include "micro_support.h"

namespace {

// The generated mesh as a double mesh: its coordinates in units, not thousandths.
const mesh_data& off_mesh(meshgen::mesh_kind kind, int64_t points) {
  // Each kind and size is converted once and kept for the whole run. Inserting into a std::map
  // moves no existing entry, so references returned earlier stay valid as more sizes are added.
  static std::map<std::pair<meshgen::mesh_kind, int64_t>, mesh_data> cache;
  auto [it, fresh] = cache.try_emplace({kind, points});
  if (fresh) {
    const meshgen::flat_mesh& m = micro::mesh(kind, points);
    mesh_data& out = it->second;
    out.precision = coord_type::f64;
    for (int32_t c : m.coords) {
      out.xyz.push_back(c / 1000.0);
    }
    for (std::size_t t = 0; t < m.poly_count(); ++t) {
      out.corners.insert(out.corners.end(), m.corners.begin() + static_cast<std::ptrdiff_t>(3 * t),
                         m.corners.begin() + static_cast<std::ptrdiff_t>(3 * t + 3));
      // Records where each triangle's corners end: 3 after the first, 6 after the second.
      out.start.push_back(static_cast<int32_t>(out.corners.size()));
    }
  }
  return it->second;
}

// Gets the text by running the OFF writer on off_mesh into memory, once per kind and size, so the
// reader is timed on what that writer produces.
const std::string& off_text(meshgen::mesh_kind kind, int64_t points) {
  static std::map<std::pair<meshgen::mesh_kind, int64_t>, std::string> cache;
  auto [it, fresh] = cache.try_emplace({kind, points});
  if (fresh) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* fp = open_memstream(&data, &size);
    write_stats stats;
    write_mesh_stream(fp, off_mesh(kind, points), mesh_format::off, 1.0, stats);
    // The stream must be closed before data and size are read, since they are only brought up to
    // date by a flush or close. The buffer is malloc'd and belongs to the caller, hence the free
    // after the copy.
    std::fclose(fp);
    it->second.assign(data, size);
    std::free(data);
  }
  return it->second;
}

void read_off_bench(benchmark::State& state, meshgen::mesh_kind kind) {
  micro::quiet_messages();
  const std::string& text = off_text(kind, state.range(0));
  for (auto _ : state) {
    // A new mesh per iteration, so no parse starts with the results or capacity of the one before;
    // its construction and destruction are timed too.
    mesh_data m;
    if (!read_mesh_bytes(text, "bench.off", mesh_format::off, m)) {
      state.SkipWithError("read_off failed");
      break;
    }
    benchmark::DoNotOptimize(m.xyz.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["points"] = static_cast<double>(off_mesh(kind, state.range(0)).points());
}

void write_off_bench(benchmark::State& state, meshgen::mesh_kind kind) {
  const mesh_data& m = off_mesh(kind, state.range(0));
  // Opened once outside the loop, so the timing covers formatting and stream writes but no opening
  // and no disk.
  std::FILE* fp = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    write_stats stats;
    if (!write_mesh_stream(fp, m, mesh_format::off, 1.0, stats)) {
      state.SkipWithError("write_off failed");
      break;
    }
  }
  std::fclose(fp);
  // The null device keeps nothing to measure, so the size comes from the same mesh written to
  // memory. If that text is not cached yet, it is built here, after the timed loop.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(off_text(kind, state.range(0)).size()));
  state.counters["points"] = static_cast<double>(m.points());
}

// These wrappers fix the mesh kind, leaving a function of the state alone to register.
void read_off_soup(benchmark::State& state) { read_off_bench(state, meshgen::mesh_kind::soup); }
void read_off_clean(benchmark::State& state) { read_off_bench(state, meshgen::mesh_kind::clean); }
void write_off_soup(benchmark::State& state) { write_off_bench(state, meshgen::mesh_kind::soup); }
void write_off_clean(benchmark::State& state) { write_off_bench(state, meshgen::mesh_kind::clean); }

}  // namespace

BENCHMARK(read_off_soup)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
BENCHMARK(read_off_clean)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
BENCHMARK(write_off_soup)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
BENCHMARK(write_off_clean)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
