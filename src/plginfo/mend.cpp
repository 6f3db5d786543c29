/*
 * Welds the points of a flat mesh that lie within a distance of each other, removes what the weld
 * leaves redundant, and can build the mesh that results. A session first records which points are
 * used and their bounding box. Each mend then fills a survivor table in one of three ways, and the
 * flat mend turns that table into new polygons and point numbers. Mends only read the session, so
 * its slot order must be in place before the mends that use it begin.
 */
#include "mend.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "meshmend/weld.h"

// The session keeps a reference to the mesh, which must outlive it unchanged.
template <class Coord>
basic_mend_session<Coord>::basic_mend_session(const basic_flat_mesh<Coord>& mesh)
    : mesh_(mesh), used_(used_points(mesh.corners, mesh.points())) {
  const std::vector<Coord>* axes[3] = {&mesh.x, &mesh.y, &mesh.z};
  for (std::size_t i = 0; i < used_.size(); ++i) {
    if (used_[i] == 0) {
      continue;
    }
    // The first used point seeds the box; starting from the zeros in low_ and high_ would wrongly
    // pull the origin into it.
    const bool first = !lowest_used_;
    if (first) {
      lowest_used_ = static_cast<uint32_t>(i);
    }
    for (std::size_t a = 0; a < 3; ++a) {
      const Coord v = (*axes[a])[i];
      low_[a] = first ? v : std::min(low_[a], v);
      high_[a] = first ? v : std::max(high_[a], v);
    }
  }
}

// The weld's test admits Q into P's cube when P - D <= Q <= P + D, the bounds
// formed in double precision. A rounded sum only grows with its terms, so the
// pair at the two ends of the box is the hardest both ways on every axis.
// The same holds for the double weld, whose bounds are formed the same way.
template <class Coord>
bool basic_mend_session<Coord>::all_within(float distance) const {
  const auto d = static_cast<double>(distance);
  for (std::size_t a = 0; a < 3; ++a) {
    const auto lo = static_cast<double>(low_[a]);
    const auto hi = static_cast<double>(high_[a]);
    // For a box from 1 to 4, distance 3 passes (4 - 3 <= 1 and 4 <= 1 + 3), while 2.5 fails as 1.5
    // > 1.
    if (!(hi - d <= lo && hi <= lo + d)) {
      return false;
    }
  }
  return true;
}

// Has no effect on welds once refer_to_slots was called, as slots() prefers the caller's table.
template <class Coord>
void basic_mend_session<Coord>::order_slots() {
  slots_ = weld_slot_order(mesh_.x);
}

template <class Coord>
void basic_mend_session<Coord>::use_slots(std::vector<uint32_t> slots) {
  slots_ = std::move(slots);
}

template <class Coord>
void basic_mend_session<Coord>::refer_to_slots(const std::vector<uint32_t>& slots) {
  slots_held_ = &slots;
}

template <class Coord>
mend_result basic_mend_session<Coord>::mend_at(float distance, bool try_groups) const {
  return mend(distance, try_groups, false, slots());
}

template <class Coord>
mend_result basic_mend_session<Coord>::mend_alone_at(float distance) const {
  return mend(distance, true, true, slots());
}

// Never reads the session's own slots, so another thread may be setting them meanwhile.
template <class Coord>
mend_result basic_mend_session<Coord>::mend_in_order(float distance,
                                                     const std::vector<uint32_t>& slots) const {
  return mend(distance, false, false, slots);
}

template <class Coord>
mend_result basic_mend_session<Coord>::mend(float distance, bool try_groups, bool shared,
                                            const std::vector<uint32_t>& slots) const {
  const basic_flat_mesh<Coord>& mesh = mesh_;
  mend_result r;
  r.distance = distance;
  std::vector<uint32_t> survivor;
  // lowest_used_ is tested first: with no used point the box is all zeros and would pass, leaving
  // no survivor to name.
  if (lowest_used_ && all_within(distance)) {
    // One group of all the used points, kept as the lowest-numbered.
    survivor.resize(used_.size());
    for (std::size_t i = 0; i < used_.size(); ++i) {
      // With used_ {0, 1, 1, 1} the survivors are {0, 1, 1, 1} and welded is 2; unused points stay
      // themselves and are not counted.
      survivor[i] = used_[i] != 0 ? *lowest_used_ : static_cast<uint32_t>(i);
      r.welded += survivor[i] != i ? 1 : 0;
    }
  } else if (slots.size() == used_.size() && !used_.empty()) {
    r.welded = weld_survivors_in_order(mesh.x, mesh.y, mesh.z, used_, static_cast<double>(distance),
                                       slots, try_groups, survivor);
  } else {
    // Reached when the slot order is empty or its size does not match; try_groups plays no part
    // here.
    r.welded =
        weld_survivors(mesh.x, mesh.y, mesh.z, used_, static_cast<double>(distance), survivor);
  }
  flat_mend_result mended =
      shared ? flat_mend_on(mesh.start, mesh.corners, mesh.points(), survivor, nullptr)
             : flat_mend(mesh.start, mesh.corners, mesh.points(), survivor);
  r.repeats_removed = mended.counts.repeats;
  r.degenerate_removed = mended.counts.degenerates;
  r.unused_removed = mended.counts.unused;
  r.points_left = mended.points_left;
  r.polygons_left = static_cast<int32_t>(mended.source.size());
  r.start = std::move(mended.start);
  r.corners = std::move(mended.corners);
  r.source = std::move(mended.source);
  r.output_number = std::move(mended.output_number);
  // Copied, not moved, because the element type changes from unsigned to signed.
  r.survivor.assign(survivor.begin(), survivor.end());
  return r;
}

template <class Coord>
mend_result mend_at(const basic_flat_mesh<Coord>& mesh, float distance) {
  return basic_mend_session<Coord>(mesh).mend_at(distance);
}

template <class Coord>
basic_flat_mesh<Coord> written_mesh(const basic_flat_mesh<Coord>& mesh, const mend_result& mend,
                                    output_coords written) {
  basic_flat_mesh<Coord> out;
  out.name = mesh.name;
  const auto kept = [written](Coord v) {
    return written == output_coords::integers ? std::trunc(v) : v;
  };
  for (std::size_t i = 0; i < mend.survivor.size(); ++i) {
    // A welded point shares its survivor's number, so only the survivor is written: survivor {0,
    // 0, 2} with output_number {0, 0, 1} writes points 0 and 2.
    if (mend.survivor[i] == static_cast<int32_t>(i) && mend.output_number[i] != kPointGone) {
      out.x.push_back(kept(mesh.x[i]));
      out.y.push_back(kept(mesh.y[i]));
      out.z.push_back(kept(mesh.z[i]));
    }
  }
  out.start = mend.start;
  out.corners = mend.corners;
  out.codes.reserve(mend.source.size());
  for (const int32_t p : mend.source) {
    // Codes follow the input polygon: source {0, 2} takes codes 0 and 2.
    out.codes.push_back(mesh.codes[static_cast<std::size_t>(p)]);
  }
  return out;
}

template class basic_mend_session<float>;
template class basic_mend_session<double>;
template mend_result mend_at(const flat_mesh&, float);
template mend_result mend_at(const flat_mesh64&, float);
template flat_mesh written_mesh(const flat_mesh&, const mend_result&, output_coords);
template flat_mesh64 written_mesh(const flat_mesh64&, const mend_result&, output_coords);
