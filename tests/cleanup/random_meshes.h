#pragma once
// Small random meshes for the cleanup's differential tests: points on a
// half-unit grid, many coinciding or one float step apart, and polygons of 0 to
// 6 corners that often repeat the corner before.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "cleanup/fixture.h"

namespace cleanup_test {

// Coordinates on a half-unit grid, so that many points coincide, tie in x or
// lie exactly on a window's bound; some are nudged by one float step, some
// are zeros of either sign.
class mesh_maker {
 public:
  explicit mesh_maker(uint32_t seed) : rng_(seed) {}

  mesh make() {
    mesh m;
    const int sizes[] = {0, 1, 2, 3, 5, 8, 12, 20, 45};
    const auto n = static_cast<std::size_t>(sizes[below(std::size(sizes))]);
    for (std::size_t k = 0; k < n; ++k) {
      m.points.push_back(k > 0 && chance(40) ? near(m.points[below(k)]) : fresh());
    }
    const std::size_t polys = n == 0 ? below(2) : below(10);
    for (std::size_t p = 0; p < polys; ++p) {
      m.codes.push_back(static_cast<uint32_t>(below(0x10000)));
      m.polys.push_back(n == 0 ? std::vector<int32_t>{} : corners(n));
    }
    return m;
  }

 private:
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng_);
  }
  bool chance(std::size_t percent) { return below(100) < percent; }

  float grid() {
    if (chance(10)) {
      return chance(50) ? -0.0F : 0.0F;
    }
    return 0.5F * static_cast<float>(static_cast<int>(below(9)) - 4);
  }
  xyz fresh() { return {grid(), grid(), grid()}; }

  float nudge(float v) {
    switch (below(4)) {
      case 0:
        return std::nextafter(v, std::numeric_limits<float>::infinity());
      case 1:
        return std::nextafter(v, -std::numeric_limits<float>::infinity());
      case 2:
        return v + (chance(50) ? 0.5F : -0.5F);
      default:
        return v + (chance(50) ? 1.0F : -1.0F);
    }
  }
  // A copy of P, exact or with one coordinate moved.
  xyz near(xyz p) {
    switch (below(4)) {
      case 0:
        return p;
      case 1:
        p.x = nudge(p.x);
        return p;
      case 2:
        p.y = nudge(p.y);
        return p;
      default:
        p.z = nudge(p.z);
        return p;
    }
  }

  // Corners that often repeat the one before, and often name point 0, which
  // so becomes shared by many polygons.
  std::vector<int32_t> corners(std::size_t n) {
    std::vector<int32_t> out(below(7));
    for (std::size_t c = 0; c < out.size(); ++c) {
      if (c > 0 && chance(25)) {
        out[c] = out[c - 1];
      } else if (chance(15)) {
        out[c] = 0;
      } else {
        out[c] = static_cast<int32_t>(below(n));
      }
    }
    return out;
  }

  std::mt19937 rng_;
};

}  // namespace cleanup_test
