// Arbitrary bytes through the OBJ reader, whole and in three stretches side
// by side, which must agree. A mesh it accepts must keep the reader's promises
// (corners in range, start monotone, finite coordinates) and come back the
// same through the writer and the reader. A broken promise aborts the run.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "meshmend/mesh_data.h"
#include "meshmend/msg.h"
#include "rw_obj/rw_obj.h"

namespace {
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "OBJ promise broken: %s\n", what);
  std::abort();
}

void check_invariants(const mesh_data& mesh) {
  if (mesh.xyz.size() % 3 != 0 || mesh.start.empty() || mesh.start.front() != 0 ||
      static_cast<std::size_t>(mesh.start.back()) != mesh.corners.size()) {
    broken("table sizes");
  }
  for (std::size_t p = 1; p < mesh.start.size(); ++p) {
    if (mesh.start[p] <= mesh.start[p - 1]) {
      broken("start not increasing (every polygon has a corner)");
    }
  }
  for (const int32_t c : mesh.corners) {
    if (c < 0 || c >= mesh.points()) {
      broken("corner out of range");
    }
  }
  for (const double d : mesh.xyz) {
    if (!std::isfinite(d)) {
      broken("coordinate not finite");
    }
  }
  if (mesh.precision != coord_type::f64 || !mesh.ascii) {
    broken("precision or ascii");
  }
}

// Writes MESH into memory and reads it back: the same counts, corners and bits.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::bit_cast<uint64_t>(a[k]) != std::bit_cast<uint64_t>(b[k])) {
      return false;
    }
  }
  return true;
}

void check_round_trip(const mesh_data& mesh) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&data, &size);
  if (fp == nullptr) {
    broken("open_memstream");
  }
  write_stats stats;
  const bool written = write_obj(fp, mesh, 1.0, stats);
  std::fclose(fp);
  mesh_data back;
  const bool read = written && read_obj(std::string_view(data, size), "round trip", back);
  std::free(data);
  if (!read) {
    broken("written mesh not read back");
  }
  if (back.start != mesh.start || back.corners != mesh.corners) {
    broken("round trip changed the polygons");
  }
  if (!same_bits(back.xyz, mesh.xyz)) {
    broken("round trip changed the points");
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  msg_open("/dev/null");  // the reader's messages
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  mesh_data mesh;
  const bool whole = read_obj_in_parts(bytes, "fuzz.obj", mesh, 1);
  mesh_data split;
  const bool in_stretches = read_obj_in_parts(bytes, "fuzz.obj", split, 3);
  if (whole != in_stretches) {
    broken("the stretches disagree on success");
  }
  if (whole) {
    if (split.start != mesh.start || split.corners != mesh.corners || split.name != mesh.name ||
        split.dropped != mesh.dropped || !same_bits(split.xyz, mesh.xyz)) {
      broken("the stretches give another mesh");
    }
    check_invariants(mesh);
    check_round_trip(mesh);
  }
  return 0;
}
