// exacthash: the cost of exact-duplicate welding, as a second reference.
//   exacthash INFILE OUTFILE
// Reads and writes the mesh as plgflat.h does; in between it welds points
// with bit-equal coordinates (-0.0 equal to 0.0) into the first of them by
// hashing the coordinate bits into an open-addressing table, and drops the
// points that no polygon uses. Repeated corners and degenerate polygons stay.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plgflat.h"

using namespace plgflat;

namespace {

// The bits of V with -0.0 taken as 0.0.
uint32_t key_bits(float v) { return v == 0.0F ? 0U : std::bit_cast<uint32_t>(v); }

uint64_t hash_point(const float* xyz) {
  uint64_t h = key_bits(xyz[0]) * 0x9E3779B97F4A7C15ULL;
  h = (h ^ key_bits(xyz[1])) * 0xC2B2AE3D27D4EB4FULL;
  h = (h ^ key_bits(xyz[2])) * 0x165667B19E3779F9ULL;
  return h ^ (h >> 29);
}

bool same_point(const float* a, const float* b) {
  return key_bits(a[0]) == key_bits(b[0]) && key_bits(a[1]) == key_bits(b[1]) &&
         key_bits(a[2]) == key_bits(b[2]);
}

// For each point, the first point with the same coordinates.
std::vector<uint32_t> first_twins(const std::vector<float>& coords) {
  const std::size_t n = coords.size() / 3;
  std::size_t slots = 16;
  while (slots < 2 * n) {
    slots *= 2;
  }
  constexpr uint32_t kEmpty = UINT32_MAX;
  std::vector<uint32_t> table(slots, kEmpty);
  std::vector<uint32_t> twin(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float* xyz = &coords[3 * i];
    std::size_t s = hash_point(xyz) & (slots - 1);
    while (table[s] != kEmpty && !same_point(&coords[3 * std::size_t{table[s]}], xyz)) {
      s = (s + 1) & (slots - 1);
    }
    if (table[s] == kEmpty) {
      table[s] = static_cast<uint32_t>(i);
    }
    twin[i] = table[s];
  }
  return twin;
}

// Points each corner at its point's first twin and keeps only used points, in order.
void weld_exact(mesh& m) {
  const std::vector<uint32_t> twin = first_twins(m.coords);
  constexpr int32_t kUnused = -1;
  std::vector<int32_t> number(twin.size(), kUnused);
  for (int32_t& index : m.indices) {
    index = static_cast<int32_t>(twin[static_cast<std::size_t>(index)]);
    number[static_cast<std::size_t>(index)] = 0;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < number.size(); ++i) {
    if (number[i] != kUnused) {
      number[i] = static_cast<int32_t>(kept);
      for (std::size_t axis = 0; axis < 3; ++axis) {
        m.coords[3 * kept + axis] = m.coords[3 * i + axis];
      }
      ++kept;
    }
  }
  m.coords.resize(3 * kept);
  for (int32_t& index : m.indices) {
    index = number[static_cast<std::size_t>(index)];
  }
}

}  // namespace

int main(int argc, char** argv) {
  mesh m;
  if (!load_mesh(argc, argv, "exacthash", m)) {
    return 2;
  }
  const std::size_t read = m.coords.size() / 3;
  weld_exact(m);
  std::printf("exacthash: %zu points, %zu polygons, %zu points kept\n", read, m.codes.size(),
              m.coords.size() / 3);
  return write_file(argv[2], format(m)) ? 0 : 4;
}
