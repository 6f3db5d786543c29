#include "mend.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "meshmend/weld.h"

mend_session::mend_session(const flat_mesh& mesh)
    : mesh_(mesh), used_(used_points(mesh.corners, mesh.points())) {
  const std::vector<float>* axes[3] = {&mesh.x, &mesh.y, &mesh.z};
  for (std::size_t i = 0; i < used_.size(); ++i) {
    if (used_[i] == 0) {
      continue;
    }
    const bool first = !lowest_used_;
    if (first) {
      lowest_used_ = static_cast<uint32_t>(i);
    }
    for (std::size_t a = 0; a < 3; ++a) {
      const float v = (*axes[a])[i];
      low_[a] = first ? v : std::min(low_[a], v);
      high_[a] = first ? v : std::max(high_[a], v);
    }
  }
}

// The weld's test admits Q into P's cube when P - D <= Q <= P + D, the bounds
// formed in double precision. A rounded sum only grows with its terms, so the
// pair at the two ends of the box is the hardest both ways on every axis.
bool mend_session::all_within(float distance) const {
  const auto d = static_cast<double>(distance);
  for (std::size_t a = 0; a < 3; ++a) {
    const auto lo = static_cast<double>(low_[a]);
    const auto hi = static_cast<double>(high_[a]);
    if (!(hi - d <= lo && hi <= lo + d)) {
      return false;
    }
  }
  return true;
}

mend_result mend_session::mend_at(float distance) const {
  const flat_mesh& mesh = mesh_;
  mend_result r;
  r.distance = distance;
  std::vector<uint32_t> survivor;
  if (lowest_used_ && all_within(distance)) {
    // One group of all the used points, kept as the lowest-numbered.
    survivor.resize(used_.size());
    for (std::size_t i = 0; i < used_.size(); ++i) {
      survivor[i] = used_[i] != 0 ? *lowest_used_ : static_cast<uint32_t>(i);
      r.welded += survivor[i] != i ? 1 : 0;
    }
  } else {
    r.welded =
        weld_survivors(mesh.x, mesh.y, mesh.z, used_, static_cast<double>(distance), survivor);
  }
  flat_mend_result mended = flat_mend(mesh.start, mesh.corners, mesh.points(), survivor);
  r.repeats_removed = mended.counts.repeats;
  r.degenerate_removed = mended.counts.degenerates;
  r.unused_removed = mended.counts.unused;
  r.points_left = mended.points_left;
  r.polygons_left = static_cast<int32_t>(mended.source.size());
  r.start = std::move(mended.start);
  r.corners = std::move(mended.corners);
  r.source = std::move(mended.source);
  r.output_number = std::move(mended.output_number);
  r.survivor.assign(survivor.begin(), survivor.end());
  return r;
}

mend_result mend_at(const flat_mesh& mesh, float distance) {
  return mend_session(mesh).mend_at(distance);
}

flat_mesh written_mesh(const flat_mesh& mesh, const mend_result& mend) {
  flat_mesh out;
  out.name = mesh.name;
  for (std::size_t i = 0; i < mend.survivor.size(); ++i) {
    if (mend.survivor[i] == static_cast<int32_t>(i) && mend.output_number[i] != kPointGone) {
      out.x.push_back(std::trunc(mesh.x[i]));
      out.y.push_back(std::trunc(mesh.y[i]));
      out.z.push_back(std::trunc(mesh.z[i]));
    }
  }
  out.start = mend.start;
  out.corners = mend.corners;
  out.codes.reserve(mend.source.size());
  for (const int32_t p : mend.source) {
    out.codes.push_back(mesh.codes[static_cast<std::size_t>(p)]);
  }
  return out;
}
