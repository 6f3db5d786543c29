// Arbitrary bytes as a PLG file through plginfo's whole analysis: when the
// reader takes them, the analysis runs (the distance picked by the last byte),
// and the text, JSON and SVG reports and the map are written to memory. The
// JSON must parse back with its counts, and the curve and the map must agree
// with each other. A broken rule aborts the run.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "analysis.h"
#include "meshmend/msg.h"
#include "meshmend/rw_plg.h"
#include "report.h"

namespace {

void broken(const char* rule) {
  std::fprintf(stderr, "plginfo analysis rule broken: %s\n", rule);
  std::abort();
}

// What WRITE puts in a memory stream.
template <class F>
std::string written(F write) {
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* fp = open_memstream(&buffer, &length);
  if (fp == nullptr) {
    std::abort();
  }
  write(fp);
  std::fclose(fp);
  std::string text(buffer, length);
  std::free(buffer);
  return text;
}

std::optional<float> distance_of(uint8_t last) {
  switch (last % 6) {
    case 0:
      return std::nullopt;
    case 1:
      return 0.0F;
    case 2:
      return -1.0F;
    case 3:
      return 1.0e-6F;
    case 4:
      return 0.5F;
    default:
      return 3.0e38F;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  msg_open("/dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (fp == nullptr) {
    return 0;  // fmemopen refuses an empty buffer
  }
  msg_reopen();
  object_ptr obj(read_plg_stream(fp));
  std::fclose(fp);
  msg_close();
  if (!obj) {
    return 0;
  }
  const flat_mesh mesh = flatten(*obj);
  obj.reset();
  const mesh_report r = analyse(mesh, distance_of(size > 0 ? data[size - 1] : 0), nullptr);
  written([&](std::FILE* out) { write_text(out, "fuzz", r); });
  written([&](std::FILE* out) { write_svg(out, "fuzz", r); });
  const std::string map = written([&](std::FILE* out) { write_map(out, r); });
  const auto doc = nlohmann::json::parse(written([&](std::FILE* out) { write_json(out, "f", r); }));
  if (doc["points"] != mesh.points() || doc["curve"].size() != r.curve.size()) {
    broken("the JSON holds the counts");
  }
  for (const curve_row& row : r.curve) {
    if (row.points_left + row.unused_removed != mesh.points() || row.welded > row.unused_removed ||
        row.polygons_left + row.degenerate_removed != mesh.polygons()) {
      broken("each row accounts for every point and polygon");
    }
  }
  if (std::count(map.begin(), map.end(), '\n') != mesh.points()) {
    broken("the map has a line per point");
  }
  return 0;
}
