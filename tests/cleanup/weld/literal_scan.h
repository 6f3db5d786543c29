#pragma once
// The welding loop exactly as its steps read, over flat points in slot order:
// for each live P, the live points of later slots inside P's closed cube until
// P is absorbed. The indexes of the library must give the same merges. For
// float and double coordinates: each bound is P's coordinate widened to double
// plus or minus D, compared with Q's coordinate widened.
#include <cstdint>
#include <vector>

#include "cleanup/weld/weldscan.h"

namespace cleanup_test {

template <class Coord>
int32_t literal_welds(std::vector<basic_weld_point<Coord>>& points, double d,
                      std::vector<uint32_t>& survivor) {
  const auto outside = [d](Coord q, Coord p) {
    return static_cast<double>(q) > static_cast<double>(p) + d ||
           static_cast<double>(q) < static_cast<double>(p) - d;
  };
  int32_t welds = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    basic_weld_point<Coord>& p = points[i];
    if (!weld_live(p)) {
      continue;
    }
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      basic_weld_point<Coord>& q = points[j];
      if (outside(q.x, p.x)) {
        break;
      }
      if (outside(q.y, p.y) || outside(q.z, p.z) || !weld_live(q)) {
        continue;
      }
      ++welds;
      const uint32_t pn = weld_position(p);
      const uint32_t qn = weld_position(q);
      if (qn < pn) {
        survivor[pn] = qn;
        p.id = weld_id(pn, false);
        break;
      }
      survivor[qn] = pn;
      q.id = weld_id(qn, false);
    }
  }
  return welds;
}

}  // namespace cleanup_test
