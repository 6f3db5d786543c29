// The PLY reader on a soup held in memory as binary little-endian and as text,
// and the PLY writer.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "meshmend/formats.h"
#include "micro_support.h"

namespace {

// The soup of about POINTS points as a flat mesh of f32 coordinates.
const mesh_data& soup_mesh(int64_t points) {
  // Lives as long as the program, and a std::map does not move its elements, so references
  // returned for one size stay valid when another size is added.
  static std::map<int64_t, mesh_data> cache;
  auto [it, fresh] = cache.try_emplace(points);
  if (fresh) {
    const meshgen::flat_mesh& m = micro::mesh(meshgen::mesh_kind::soup, points);
    for (int32_t c : m.coords) {
      // Coordinates are whole thousandths: 12345 becomes 12.345, is rounded to the nearest float
      // and then widened. The mesh thus holds doubles that fit a float exactly.
      it->second.xyz.push_back(static_cast<double>(static_cast<float>(c / 1000.0)));
    }
    it->second.corners = m.corners;
    for (std::size_t t = 1; t <= m.poly_count(); ++t) {
      // Adds where each triangle ends in corners: 3, 6, 9 and so on. The 0 before them is not
      // pushed here.
      it->second.start.push_back(static_cast<int32_t>(3 * t));
    }
  }
  return it->second;
}

// Runs the writer into a growing memory stream, so the reader is measured on what
// write_mesh_stream itself produces.
std::string ply_bytes(int64_t points, bool ascii) {
  // A copy, because setting ascii on the cached mesh would change it for the other benchmarks that
  // share it.
  mesh_data m = soup_mesh(points);
  m.ascii = ascii;
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&data, &size);
  write_stats stats;
  write_mesh_stream(fp, m, mesh_format::ply, 1.0, stats);
  // Closing flushes the stream and settles data and size, so neither may be used before this. The
  // buffer then belongs to the caller, who frees it once the string has its copy.
  std::fclose(fp);
  std::string bytes(data, size);
  std::free(data);
  return bytes;
}

template <bool Ascii>
void read_ply_soup(benchmark::State& state) {
  micro::quiet_messages();
  const std::string bytes = ply_bytes(state.range(0), Ascii);
  for (auto _ : state) {
    // Starts empty every time, so growing the arrays and freeing them are part of the measured
    // time.
    mesh_data m;
    if (!read_mesh_bytes(bytes, "soup.ply", mesh_format::ply, m)) {
      state.SkipWithError("the PLY reader refused the soup");
      break;
    }
    benchmark::DoNotOptimize(m.xyz.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["points"] = static_cast<double>(soup_mesh(state.range(0)).points());
}

void write_ply_soup(benchmark::State& state) {
  const mesh_data& m = soup_mesh(state.range(0));
  for (auto _ : state) {
    // Opening and closing are timed too; the close flushes what stdio still buffers, so each
    // iteration pays for its whole output.
    std::FILE* fp = std::fopen("/dev/null", "wb");
    write_stats stats;
    write_mesh_stream(fp, m, mesh_format::ply, 1.0, stats);
    std::fclose(fp);
  }
}

}  // namespace

BENCHMARK(read_ply_soup<false>)->Name("read_ply_binary")->Apply([](auto* b) { micro::sizes(b); });
BENCHMARK(read_ply_soup<true>)->Name("read_ply_text")->Apply([](auto* b) { micro::sizes(b); });
BENCHMARK(write_ply_soup)->Apply([](auto* b) { micro::sizes(b); });
