#pragma once
// Shared set-up for the micro-benchmarks: generated meshes (made once per kind
// and size), objects built through the model API, and quiet message output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "meshgen.h"
#include "meshmend/model.h"
#include "meshmend/msg.h"
#include "meshmend/newfree.h"

namespace micro {

constexpr uint64_t kSeed = 1;

// The mesh of KIND with about POINTS points, generated on first use.
inline const meshgen::flat_mesh& mesh(meshgen::mesh_kind kind, int64_t points) {
  static std::map<std::pair<meshgen::mesh_kind, int64_t>, meshgen::flat_mesh> cache;
  auto [it, fresh] = cache.try_emplace({kind, points});
  if (fresh) {
    it->second = meshgen::generate(kind, points, kSeed);
  }
  return it->second;
}

// The PLG text of that mesh, made on first use. Mutable for fmemopen.
inline std::string& text(meshgen::mesh_kind kind, int64_t points) {
  static std::map<std::pair<meshgen::mesh_kind, int64_t>, std::string> cache;
  auto [it, fresh] = cache.try_emplace({kind, points});
  if (fresh) {
    it->second = meshgen::plg_text(mesh(kind, points));
  }
  return it->second;
}

// The object the reader would build from the mesh, made with the model API.
inline object_ptr build_object(const meshgen::flat_mesh& m) {
  object_ptr op(new_object());
  set_name(op.get(), m.name.c_str());
  std::vector<point_t*> points;
  points.reserve(m.point_count());
  for (std::size_t i = 0; i < m.coords.size(); i += 3) {
    point_t* pt = new_point();
    pt->x = static_cast<float>(m.coords[i] / 1000.0);
    pt->y = static_cast<float>(m.coords[i + 1] / 1000.0);
    pt->z = static_cast<float>(m.coords[i + 2] / 1000.0);
    add_point(op.get(), pt);
    points.push_back(pt);
  }
  for (std::size_t t = 0; t < m.codes.size(); ++t) {
    poly_t* poly = new_poly();
    poly->code = m.codes[t];
    for (std::size_t k = 0; k < 3; ++k) {
      vertex_t* v = new_vertex();
      v->pt = points[static_cast<std::size_t>(m.corners[3 * t + k])];
      ll_append(poly->vtx, v);
    }
    ll_append(op->polys, poly);
  }
  return op;
}

// Sends progress text to /dev/null so printing costs what writing a file costs.
inline void quiet_messages() {
  static const bool opened = msg_open("/dev/null") != 0;
  (void)opened;
}

// Registers the sizes 1e4, 1e5 and 1e6 points (or up to MAX), timed in ms.
inline void sizes(benchmark::internal::Benchmark* b, int64_t max = 1'000'000) {
  for (int64_t n = 10'000; n <= max; n *= 10) {
    b->Arg(n);
  }
  b->Unit(benchmark::kMillisecond);
}

inline void sizes_to_1e5(benchmark::internal::Benchmark* b) { sizes(b, 100'000); }

}  // namespace micro
