// Arbitrary bytes through the OFF reader, the same in three parts and its plain
// reference form, which must agree; an accepted mesh must hold its invariants and come back exactly
// through the writer and the reader. A broken promise aborts the run.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/rw_off/off_reference.h"
#include "meshmend/msg.h"
#include "rw_off/rw_off.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "OFF reader promise broken: %s\n", what);
  std::abort();
}

// Compares bit patterns because == would treat 0.0 and -0.0 as equal, so a lost sign would pass
// unnoticed.
bool same_coordinates(const mesh_data& a, const mesh_data& b) {
  if (a.xyz.size() != b.xyz.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.xyz.size(); ++k) {
    if (std::bit_cast<uint64_t>(a.xyz[k]) != std::bit_cast<uint64_t>(b.xyz[k])) {
      return false;
    }
  }
  return true;
}

bool same_mesh(const mesh_data& a, const mesh_data& b) {
  return same_coordinates(a, b) && a.start == b.start && a.corners == b.corners;
}

void check_invariants(const mesh_data& m) {
  // The empty test must precede front() and back(), which are undefined on an empty vector. Two
  // triangles give start {0, 3, 6} with six corners.
  if (m.xyz.size() % 3 != 0 || m.start.empty() || m.start.front() != 0 ||
      static_cast<std::size_t>(m.start.back()) != m.corners.size()) {
    broken("table sizes");
  }
  for (std::size_t p = 0; p + 1 < m.start.size(); ++p) {
    // Equal neighbours pass: start {0, 3, 3} describes a second polygon without corners. With the
    // ends fixed above, a monotone table keeps each polygon's range inside corners.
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

// The mesh written to memory and read back.
void check_round_trip(const mesh_data& m) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&data, &size);
  if (fp == nullptr) {
    broken("open_memstream");
  }
  write_stats stats;
  // A scale of 1.0 leaves the coordinates as they are, so the result can be compared bit for bit.
  const bool written = write_off(fp, m, 1.0, stats);
  // Closing the stream flushes it and settles data and size, so the copy into text has to come
  // after it.
  std::fclose(fp);
  const std::string text(data, size);
  std::free(data);
  if (!written) {
    broken("write failed");
  }
  mesh_data back;
  if (!read_off(text, "round trip", back)) {
    broken("written mesh refused");
  }
  // The text came from the tables alone, so the reader should find nothing in it to drop, whatever
  // the first input lost.
  if (!same_mesh(m, back) || !back.dropped.empty()) {
    broken("round trip changed the mesh");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  msg_open("/dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  mesh_data m;
  const bool ok = read_off(bytes, "fuzz.off", m);
  mesh_data reference;
  // Compared before the early return below, so the readers must agree on refusals as well as on
  // accepted input.
  if (off_reference::read_off(bytes, "fuzz.off", reference) != ok) {
    broken("the reference form disagrees on the result");
  }
  mesh_data in_parts;
  if (read_off_in_parts(bytes, "fuzz.off", in_parts, 3) != ok) {
    broken("the read in parts disagrees on the result");
  }
  if (!ok) {
    return 0;
  }
  if (!same_mesh(m, in_parts) || m.dropped != in_parts.dropped) {
    broken("the read in parts disagrees on the mesh");
  }
  if (!same_mesh(m, reference) || m.dropped != reference.dropped) {
    broken("the reference form disagrees on the mesh");
  }
  // Runs before the round trip, so a bad table is reported here and never reaches the writer.
  check_invariants(m);
  check_round_trip(m);
  return 0;
}
