// The OBJ reader and writer on the soup held in memory, next to read_soup
// (the PLG reader on the same mesh).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "meshmend/formats.h"
#include "micro_support.h"

namespace {

// The soup as OBJ text: "v 12.345 -3.250 100.125" lines, then "f a b c", 1-based.
const std::string& obj_text(int64_t points) {
  static std::map<int64_t, std::string> cache;
  auto [it, fresh] = cache.try_emplace(points);
  if (fresh) {
    const meshgen::flat_mesh& m = micro::mesh(meshgen::mesh_kind::soup, points);
    std::string& out = it->second;
    char line[96];
    for (std::size_t i = 0; i < m.coords.size(); i += 3) {
      char* p = line;
      *p++ = 'v';
      for (std::size_t k = 0; k < 3; ++k) {
        *p++ = ' ';
        p = meshgen::detail::put_milli(p, m.coords[i + k]);
      }
      *p++ = '\n';
      out.append(line, p);
    }
    for (std::size_t t = 0; t < m.corners.size(); t += 3) {
      char* p = line;
      *p++ = 'f';
      for (std::size_t k = 0; k < 3; ++k) {
        *p++ = ' ';
        p = meshgen::detail::put_int(p, int64_t{m.corners[t + k]} + 1);
      }
      *p++ = '\n';
      out.append(line, p);
    }
  }
  return it->second;
}

// The reader as the tool runs it (stretches side by side on a large file; on
// one CPU when the benchmark runs under taskset -c 0).
void read_obj_soup(benchmark::State& state) {
  micro::quiet_messages();
  const std::string& text = obj_text(state.range(0));
  mesh_data mesh;
  for (auto _ : state) {
    if (!read_mesh_bytes(text, "soup.obj", mesh_format::obj, mesh)) {
      state.SkipWithError("read_obj failed");
      break;
    }
    benchmark::DoNotOptimize(mesh.xyz.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["points"] = static_cast<double>(mesh.points());
}

void write_obj_soup(benchmark::State& state) {
  micro::quiet_messages();
  mesh_data mesh;
  read_mesh_bytes(obj_text(state.range(0)), "soup.obj", mesh_format::obj, mesh);
  std::FILE* fp = std::fopen("/dev/null", "w");
  write_stats stats;
  for (auto _ : state) {
    if (!write_mesh_stream(fp, mesh, mesh_format::obj, 1.0, stats)) {
      state.SkipWithError("write_obj failed");
      break;
    }
  }
  std::fclose(fp);
  state.counters["points"] = static_cast<double>(mesh.points());
}

}  // namespace

BENCHMARK(read_obj_soup)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
BENCHMARK(write_obj_soup)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
