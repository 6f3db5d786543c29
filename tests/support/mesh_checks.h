#pragma once
// Exact comparisons of the flat tables the format readers fill, shared by the
// tests of the format rooms.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "meshmend/mesh_data.h"

namespace mesh_checks {

// The polygons of M as lists of corners.
inline std::vector<std::vector<int32_t>> polygons(const mesh_data& m) {
  std::vector<std::vector<int32_t>> out;
  for (int32_t p = 0; p < m.polygons(); ++p) {
    const auto first = static_cast<std::size_t>(m.start[static_cast<std::size_t>(p)]);
    const auto last = static_cast<std::size_t>(m.start[static_cast<std::size_t>(p) + 1]);
    out.emplace_back(m.corners.begin() + static_cast<std::ptrdiff_t>(first),
                     m.corners.begin() + static_cast<std::ptrdiff_t>(last));
  }
  return out;
}

// The coordinates' bits, so that the sign of zero counts.
inline std::vector<uint64_t> bits(const std::vector<double>& xyz) {
  std::vector<uint64_t> out;
  for (double v : xyz) {
    out.push_back(std::bit_cast<uint64_t>(v));
  }
  return out;
}

// Everything the reader fills, compared exactly.
inline void expect_same(const mesh_data& a, const mesh_data& b) {
  EXPECT_EQ(bits(a.xyz), bits(b.xyz));
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.corners, b.corners);
  EXPECT_EQ(a.precision, b.precision);
  EXPECT_EQ(a.ascii, b.ascii);
  EXPECT_EQ(a.dropped, b.dropped);
  EXPECT_EQ(a.name, b.name);
}

}  // namespace mesh_checks
