#pragma once
// A deliberately plain second implementation of the whole cleanup, on arrays
// and indices instead of lists and chains, for differential tests: the point
// sort as literal compare-and-swap passes, welding as a scan of the sorted
// order with the same liveness, merge and break rules, and the three removal
// passes on index arrays. The weld also runs on meshes of double coordinates
// (reference_weld).
#include <cstdint>
#include <utility>
#include <vector>

#include "cleanup/fixture.h"

namespace cleanup_test {

// Sorts SLOTS[1..n] (slot 0 unused) by KEY exactly as the point sort is
// defined: gaps ..., 13, 4, 1 below n, and at each gap passes of
// compare-and-swap on a strictly greater key until a pass swaps nothing.
template <class Slot, class Key>
void reference_gap_passes(Slot* slots, int64_t n, Key key) {
  int64_t h = 1;
  while (h < n) {
    h = 3 * h + 1;
  }
  do {
    h /= 3;
    bool swapped = false;
    do {
      swapped = false;
      for (int64_t i = 1; i <= n - h; ++i) {
        Slot& a = slots[i];
        Slot& b = slots[i + h];
        if (key(a) > key(b)) {
          std::swap(a, b);
          swapped = true;
        }
      }
    } while (swapped);
  } while (h > 1);
}

template <class Key>
void reference_gap_passes(std::vector<int32_t>& slots, Key key) {
  reference_gap_passes(slots.data(), static_cast<int64_t>(slots.size()) - 1, key);
}

struct reference_result {
  mesh out;
  int32_t welded = 0;
  int32_t repeats = 0;
  int32_t degenerate = 0;
  int32_t unused = 0;
};

namespace reference_detail {

template <class Coord>
bool within(Coord q, Coord p, double d) {
  const double lower = static_cast<double>(p) - d;
  const double upper = static_cast<double>(p) + d;
  return lower <= static_cast<double>(q) && static_cast<double>(q) <= upper;
}

// Renames every corner naming point A (0-based) to point S.
template <class Mesh>
void rename_point(Mesh& m, int32_t a, int32_t s) {
  for (auto& poly : m.polys) {
    for (int32_t& c : poly) {
      if (c == a) {
        c = s;
      }
    }
  }
}

template <class Mesh>
int32_t uses_of(const Mesh& m, int32_t k) {
  int32_t uses = 0;
  for (const auto& poly : m.polys) {
    for (int32_t c : poly) {
      uses += c == k ? 1 : 0;
    }
  }
  return uses;
}

// Point k (0-based) has number k + 1 throughout welding. A negative distance
// welds nothing, whatever its bounds round to. M: points with x, y and z,
// polys of 0-based corners.
template <class Mesh>
int32_t weld(Mesh& m, double d) {
  if (d < 0.0) {
    return 0;
  }
  const auto n = static_cast<int32_t>(m.points.size());
  std::vector<int32_t> order(static_cast<std::size_t>(n) + 1, -1);
  for (int32_t k = 0; k < n; ++k) {
    order[static_cast<std::size_t>(k) + 1] = k;
  }
  reference_gap_passes(order, [&](int32_t k) {
    return static_cast<double>(m.points[static_cast<std::size_t>(k)].x);
  });
  int32_t welded = 0;
  for (int32_t i = 1; i < n; ++i) {
    const int32_t p = order[static_cast<std::size_t>(i)];
    const auto& pp = m.points[static_cast<std::size_t>(p)];
    if (uses_of(m, p) == 0) {
      continue;
    }
    for (int32_t j = i + 1; j <= n; ++j) {
      const int32_t q = order[static_cast<std::size_t>(j)];
      const auto& qq = m.points[static_cast<std::size_t>(q)];
      if (!within(qq.x, pp.x, d)) {
        break;
      }
      if (!within(qq.y, pp.y, d) || !within(qq.z, pp.z, d) || uses_of(m, q) == 0) {
        continue;
      }
      ++welded;
      if (q < p) {
        rename_point(m, p, q);
        break;
      }
      rename_point(m, q, p);
    }
  }
  return welded;
}

inline int32_t drop_repeats(mesh& m) {
  int32_t removed = 0;
  for (auto& poly : m.polys) {
    std::vector<int32_t> kept;
    for (int32_t c : poly) {
      if (!kept.empty() && kept.back() == c) {
        ++removed;
      } else {
        kept.push_back(c);
      }
    }
    poly = kept;
  }
  return removed;
}

inline int32_t drop_degenerate(mesh& m) {
  mesh kept{m.points, {}, {}};
  for (std::size_t k = 0; k < m.polys.size(); ++k) {
    if (m.polys[k].size() >= 3) {
      kept.codes.push_back(m.codes[k]);
      kept.polys.push_back(m.polys[k]);
    }
  }
  const auto removed = static_cast<int32_t>(m.polys.size() - kept.polys.size());
  m = kept;
  return removed;
}

inline int32_t drop_unused(mesh& m) {
  std::vector<int32_t> renamed(m.points.size(), -1);
  std::vector<xyz> kept;
  for (std::size_t k = 0; k < m.points.size(); ++k) {
    if (uses_of(m, static_cast<int32_t>(k)) > 0) {
      renamed[k] = static_cast<int32_t>(kept.size());
      kept.push_back(m.points[k]);
    }
  }
  const auto removed = static_cast<int32_t>(m.points.size() - kept.size());
  m.points = kept;
  for (auto& poly : m.polys) {
    for (int32_t& c : poly) {
      c = renamed[static_cast<std::size_t>(c)];
    }
  }
  return removed;
}

}  // namespace reference_detail

// The weld alone on M (points with x, y and z of either coordinate type,
// polys of 0-based corners): renames the corners of absorbed points to their
// survivors and returns the number of merges.
template <class Mesh>
int32_t reference_weld(Mesh& m, double d) {
  return reference_detail::weld(m, d);
}

// The whole cleanup of IN with distance D. Codes missing from IN count as 1,
// as make_object builds them.
inline reference_result reference_cleanup(const mesh& in, double d) {
  reference_result r;
  r.out = in;
  r.out.codes.resize(in.polys.size(), 1U);
  r.welded = reference_detail::weld(r.out, d);
  r.repeats = reference_detail::drop_repeats(r.out);
  r.degenerate = reference_detail::drop_degenerate(r.out);
  r.unused = reference_detail::drop_unused(r.out);
  return r;
}

}  // namespace cleanup_test
