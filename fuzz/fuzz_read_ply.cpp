// Arbitrary bytes through the PLY reader. The fast and the plain walk must
// agree; an accepted mesh must keep its promises (corners in range, start
// monotone, finite coordinates), read the same with padding behind it, and
// come back exactly from the writer, in binary and in text. A broken promise
// aborts the run.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "meshmend/msg.h"
#include "rw_ply/rw_ply.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "promise broken: %s\n", what);
  std::abort();
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_mesh(const mesh_data& a, const mesh_data& b) {
  return same_bits(a.xyz, b.xyz) && a.start == b.start && a.corners == b.corners &&
         a.precision == b.precision;
}

void check_invariants(const mesh_data& m) {
  if (m.xyz.size() % 3 != 0 || m.start.empty() || m.start.front() != 0 ||
      static_cast<std::size_t>(m.start.back()) != m.corners.size()) {
    broken("start table");
  }
  for (std::size_t p = 0; p + 1 < m.start.size(); ++p) {
    if (m.start[p] > m.start[p + 1]) {
      broken("start not monotone");
    }
  }
  for (int32_t c : m.corners) {
    if (c < 0 || c >= m.points()) {
      broken("corner out of range");
    }
  }
  for (double v : m.xyz) {
    if (!std::isfinite(v)) {
      broken("non-finite coordinate");
    }
  }
}

// Writes M in the encoding ASCII says and reads it back.
void check_round_trip(mesh_data m, bool ascii) {
  m.ascii = ascii;
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&data, &size);
  if (fp == nullptr) {
    broken("open_memstream");
  }
  write_stats stats;
  const bool written = write_ply(fp, m, 1.0, stats);
  std::fclose(fp);
  mesh_data back;
  const bool read = read_ply(std::string_view(data, size), "round trip", back);
  std::free(data);
  if (!written || !read) {
    broken("written mesh not read back");
  }
  if (!same_mesh(m, back) || back.ascii != ascii || stats.rounded_points != 0) {
    broken("round trip changed the mesh");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  msg_open("/dev/null");  // the reader's messages
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  mesh_data fast;
  mesh_data plain;
  const bool ok = read_ply(bytes, "fuzz", fast);
  if (ok != read_ply_plain(bytes, "fuzz", plain) ||
      (ok && (!same_mesh(fast, plain) || fast.dropped != plain.dropped))) {
    broken("fast and plain walks differ");
  }
  if (!ok) {
    return 0;
  }
  check_invariants(fast);
  if (!bytes.empty() && bytes.back() == '\n') {
    // Behind a line end, padding can neither change the header nor join a token.
    const std::string padded = std::string(bytes) + std::string("\r\n \0\0\t\0", 7);
    mesh_data again;
    if (!read_ply(padded, "fuzz", again) || !same_mesh(fast, again) ||
        again.dropped != fast.dropped) {
      broken("padding behind the last element changed the result");
    }
  }
  check_round_trip(fast, false);
  check_round_trip(fast, true);
  return 0;
}
