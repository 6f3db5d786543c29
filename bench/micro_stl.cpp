// The STL reader on binary and ASCII files held in memory, and the writer into
// a stream that only counts the bytes, on the soup's triangles.
#include <sys/types.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "meshmend/formats.h"
#include "micro_support.h"

namespace {

// The soup's triangles as a flat mesh of floats.
const mesh_data& soup_mesh(int64_t points) {
  // Filled once per size. Both file texts and the writer benchmark start from this same mesh, and
  // map elements keep their address, so the references handed out stay good.
  static std::map<int64_t, mesh_data> cache;
  auto [it, fresh] = cache.try_emplace(points);
  if (fresh) {
    const meshgen::flat_mesh& m = micro::mesh(meshgen::mesh_kind::soup, points);
    mesh_data& out = it->second;
    out.name = m.name;
    for (int32_t c : m.coords) {
      // Rounded to float first, so that the binary file, the ASCII file and the mesh agree on the
      // same values.
      out.xyz.push_back(static_cast<double>(static_cast<float>(c / 1000.0)));
    }
    out.corners = m.corners;
    for (std::size_t t = 1; t <= m.poly_count(); ++t) {
      out.start.push_back(static_cast<int32_t>(3 * t));
    }
  }
  return it->second;
}

// The mesh as write_mesh_stream stores it with the ascii flag left at its default, kept per size
// so that repeated runs do not write it again.
const std::string& binary_text(int64_t points) {
  static std::map<int64_t, std::string> cache;
  auto [it, fresh] = cache.try_emplace(points);
  if (fresh) {
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* fp = open_memstream(&buf, &size);
    write_stats stats;
    write_mesh_stream(fp, soup_mesh(points), mesh_format::stl, 1.0, stats);
    // The close must come before the assign, since buf and size are only final after a flush or
    // close.
    std::fclose(fp);
    it->second.assign(buf, size);
    std::free(buf);
  }
  return it->second;
}

// The same triangles as ASCII, numbers in their shortest float form.
const std::string& ascii_text(int64_t points) {
  static std::map<int64_t, std::string> cache;
  auto [it, fresh] = cache.try_emplace(points);
  if (fresh) {
    const mesh_data& m = soup_mesh(points);
    std::string& text = it->second;
    text = "solid " + m.name + "\n";
    char num[32];
    auto put = [&](double v) {
      text += ' ';
      // to_chars writes no terminator, so its end pointer sets how much is appended. The cast
      // matters: the float nearest 0.1 prints as 0.1, while the same value as a double would print
      // as 0.10000000149011612.
      text.append(num, std::to_chars(num, num + sizeof num, static_cast<float>(v)).ptr);
    };
    for (std::size_t t = 0; t + 1 < m.start.size(); ++t) {
      // The same normal is written for every facet; it is not computed from the corners.
      text += "facet normal 0 0 1\n outer loop\n";
      for (std::size_t k = 3 * t; k < 3 * t + 3; ++k) {
        text += "  vertex";
        for (std::size_t i = 0; i < 3; ++i) {
          // From corner to point to coordinate: triangle 2 covers corners 6 to 8, and a corner
          // holding point 5 reads xyz[15], xyz[16] and xyz[17].
          put(m.xyz[3 * static_cast<std::size_t>(m.corners[k]) + i]);
        }
        text += '\n';
      }
      text += " endloop\nendfacet\n";
    }
    text += "endsolid " + m.name + "\n";
  }
  return it->second;
}

// Shared body of both reader benchmarks. The bytes are ready before the loop, and each iteration
// reads into a new mesh, so allocation is timed along with parsing.
void read_bytes(benchmark::State& state, const std::string& bytes) {
  micro::quiet_messages();
  for (auto _ : state) {
    mesh_data m;
    if (!read_mesh_bytes(bytes, "bench.stl", mesh_format::stl, m)) {
      state.SkipWithError("read_stl failed");
      break;
    }
    benchmark::DoNotOptimize(m.xyz.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["corners"] = static_cast<double>(soup_mesh(state.range(0)).corners.size());
}

void read_stl_binary(benchmark::State& state) { read_bytes(state, binary_text(state.range(0))); }
void read_stl_ascii(benchmark::State& state) { read_bytes(state, ascii_text(state.range(0))); }

// Write hook for fopencookie; the cookie is the caller's int64_t total. Returning the full size
// tells stdio that everything was taken, as a smaller count would be treated as a write error.
ssize_t count_bytes(void* cookie, const char*, size_t size) {
  *static_cast<int64_t*>(cookie) += static_cast<int64_t>(size);
  return static_cast<ssize_t>(size);
}

void write_stl_binary(benchmark::State& state) {
  const mesh_data& m = soup_mesh(state.range(0));
  int64_t bytes = 0;
  cookie_io_functions_t io{};
  io.write = count_bytes;
  // One stream serves all iterations, so opening it is not timed. It keeps the address of bytes,
  // which must therefore outlive it.
  std::FILE* fp = fopencookie(&bytes, "w", io);
  write_stats stats;
  for (auto _ : state) {
    write_mesh_stream(fp, m, mesh_format::stl, 1.0, stats);
  }
  std::fclose(fp);
  // Read after the close, which flushes the last buffered part. The total already covers every
  // iteration, so it is not multiplied by the iteration count.
  state.SetBytesProcessed(bytes);
  state.counters["corners"] = static_cast<double>(m.corners.size());
}

}  // namespace

BENCHMARK(read_stl_binary)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
BENCHMARK(read_stl_ascii)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
BENCHMARK(write_stl_binary)->Apply([](benchmark::internal::Benchmark* b) { micro::sizes(b); });
