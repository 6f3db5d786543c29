// Welding a soup, and a plane where every point has the same x. Each iteration
// welds a freshly built object; building is not timed. The flat weld runs on
// tables of floats and of doubles, these also about a surveyed place far from
// the origin, as files of doubles hold them.
#include <vector>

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

// The mesh's points as flat tables of COORD, moved by (DX, DY, 0); every point used.
template <class Coord>
struct flat_tables {
  std::vector<Coord> x, y, z;
  std::vector<uint8_t> used;
};

template <class Coord>
flat_tables<Coord> tables_of(const meshgen::flat_mesh& m, double dx, double dy) {
  flat_tables<Coord> t;
  for (std::size_t i = 0; i < m.coords.size(); i += 3) {
    t.x.push_back(static_cast<Coord>(dx + m.coords[i] / 1000.0));
    t.y.push_back(static_cast<Coord>(dy + m.coords[i + 1] / 1000.0));
    t.z.push_back(static_cast<Coord>(m.coords[i + 2] / 1000.0));
  }
  t.used.assign(t.x.size(), 1);
  return t;
}

template <class Coord>
void flat_weld(benchmark::State& state, meshgen::mesh_kind kind, double dx, double dy) {
  const meshgen::flat_mesh& m = micro::mesh(kind, state.range(0));
  const flat_tables<Coord> t = tables_of<Coord>(m, dx, dy);
  std::vector<uint32_t> survivor;
  int64_t welded = 0;
  for (auto _ : state) {
    welded = weld_survivors(t.x, t.y, t.z, t.used, m.weld_distance, survivor);
    if (welded == 0) {
      state.SkipWithError("weld_survivors welded nothing");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.point_count()));
  state.counters["welded"] = static_cast<double>(welded);
}

void flat_floats(benchmark::State& state, meshgen::mesh_kind kind) {
  flat_weld<float>(state, kind, 0.0, 0.0);
}
void flat_doubles(benchmark::State& state, meshgen::mesh_kind kind) {
  flat_weld<double>(state, kind, 0.0, 0.0);
}
void flat_doubles_surveyed(benchmark::State& state, meshgen::mesh_kind kind) {
  flat_weld<double>(state, kind, 512345.678, 4321987.5);
}

}  // namespace

BENCHMARK_CAPTURE(weld, soup, meshgen::mesh_kind::soup)->Apply([](auto* b) { micro::sizes(b); });
// The plane defeats a sweep along x; larger sizes take minutes until that changes.
BENCHMARK_CAPTURE(weld, plane, meshgen::mesh_kind::plane)->Apply(micro::sizes_to_1e5);
BENCHMARK_CAPTURE(flat_floats, soup, meshgen::mesh_kind::soup)->Apply([](auto* b) {
  micro::sizes(b);
});
BENCHMARK_CAPTURE(flat_doubles, soup, meshgen::mesh_kind::soup)->Apply([](auto* b) {
  micro::sizes(b);
});
BENCHMARK_CAPTURE(flat_doubles_surveyed, soup, meshgen::mesh_kind::soup)->Apply([](auto* b) {
  micro::sizes(b);
});
BENCHMARK_CAPTURE(flat_doubles, plane, meshgen::mesh_kind::plane)->Apply(micro::sizes_to_1e5);
