// Arbitrary bytes through the STL reader. When a mesh comes back its tables
// must hang together (a soup of finite float points), and writing it to memory
// and reading that again must give the same points and triangles exactly,
// then the same facet bytes once more. A broken promise aborts the run.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "meshmend/msg.h"
#include "rw_stl/rw_stl.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "STL promise broken: %s\n", what);
  std::abort();
}

void check_tables(const mesh_data& m) {
  if (m.start.empty() || m.start.front() != 0 ||
      static_cast<std::size_t>(m.start.back()) != m.corners.size() || m.xyz.size() % 3 != 0) {
    broken("table sizes");
  }
  for (std::size_t p = 0; p + 1 < m.start.size(); ++p) {
    if (m.start[p + 1] < m.start[p]) {
      broken("start not monotone");
    }
  }
  for (int32_t c : m.corners) {
    if (c < 0 || c >= m.points()) {
      broken("corner out of range");
    }
  }
  for (double v : m.xyz) {
    if (!std::isfinite(v) || static_cast<double>(static_cast<float>(v)) != v) {
      broken("coordinate not a finite float");
    }
  }
  if (m.precision != coord_type::f32 || m.corners.size() != m.xyz.size() / 3 ||
      m.corners.size() % 3 != 0) {
    broken("not a soup of f32 triangles");
  }
}

// The bytes write_stl gives for M, or "" after a failed write.
std::string written(const mesh_data& m) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&buf, &size);
  if (fp == nullptr) {
    broken("open_memstream failed");
  }
  write_stats stats;
  const bool ok = write_stl(fp, m, 1.0, stats);
  std::fclose(fp);
  std::string bytes(buf, size);
  std::free(buf);
  if (!ok || stats.rounded_points != 0) {
    broken("write failed");
  }
  return bytes;
}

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  msg_open("/dev/null");  // the reader's messages
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  mesh_data m;
  if (!read_stl(bytes, "fuzz.stl", m)) {
    return 0;
  }
  check_tables(m);
  if (stl_facets(m) != m.polygons()) {
    broken("facet count");
  }
  const std::string first = written(m);
  mesh_data back;
  if (!read_stl(first, "back.stl", back)) {
    broken("written file does not read back");
  }
  if (back.ascii || back.points() != m.points() || back.polygons() != m.polygons() ||
      back.corners != m.corners || back.start != m.start || !same_bits(back.xyz, m.xyz)) {
    broken("round trip changed the mesh");
  }
  // The header may differ: a name cut to 80 bytes reads back trimmed.
  if (written(back).substr(80) != first.substr(80)) {
    broken("second write differs");
  }
  return 0;
}
