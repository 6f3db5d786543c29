#include "mend.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "meshmend/weld.h"

namespace {

// The repeat-vertex and degenerate-polygon passes: a run of corners naming one
// point keeps its first corner; a polygon left with fewer than three goes.
void remove_repeats_and_degenerates(const flat_mesh& mesh, const std::vector<int32_t>& after,
                                    mend_result& r) {
  r.start.assign(1, 0);
  for (std::size_t p = 0; p + 1 < mesh.start.size(); ++p) {
    const auto first = static_cast<std::size_t>(mesh.start[p]);
    const auto last = static_cast<std::size_t>(mesh.start[p + 1]);
    const std::size_t begin = r.corners.size();
    for (std::size_t c = first; c < last; ++c) {
      if (c > first && after[c] == r.corners.back()) {
        ++r.repeats_removed;
      } else {
        r.corners.push_back(after[c]);
      }
    }
    if (r.corners.size() - begin < 3) {
      r.corners.resize(begin);
      ++r.degenerate_removed;
    } else {
      r.start.push_back(static_cast<int32_t>(r.corners.size()));
      r.codes.push_back(mesh.codes[p]);
    }
  }
  r.polygons_left = static_cast<int32_t>(r.start.size() - 1);
}

// The unused-point pass and the numbering the writer gives what is left.
void number_output(const flat_mesh& mesh, mend_result& r) {
  const auto n = static_cast<std::size_t>(mesh.points());
  std::vector<uint8_t> used(n, 0);
  for (const int32_t c : r.corners) {
    used[static_cast<std::size_t>(c)] = 1;
  }
  std::vector<int32_t> kept(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    if (used[i] != 0) {
      kept[i] = r.points_left++;
    }
  }
  r.unused_removed = mesh.points() - r.points_left;
  r.output_number.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    r.output_number[i] = kept[static_cast<std::size_t>(r.survivor[i])];
  }
}

}  // namespace

mend_session::mend_session(const flat_mesh& mesh)
    : mesh_(mesh), used_(static_cast<std::size_t>(mesh.points()), 0) {
  for (const int32_t c : mesh.corners) {
    used_[static_cast<std::size_t>(c)] = 1;
  }
  const std::vector<float>* axes[3] = {&mesh.x, &mesh.y, &mesh.z};
  for (std::size_t i = 0; i < used_.size(); ++i) {
    if (used_[i] == 0) {
      continue;
    }
    const bool first = lowest_used_ < 0;
    lowest_used_ = first ? static_cast<int32_t>(i) : lowest_used_;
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
  if (lowest_used_ >= 0 && all_within(distance)) {
    // One group of all the used points, kept as the lowest-numbered.
    r.survivor.resize(used_.size());
    for (std::size_t i = 0; i < used_.size(); ++i) {
      r.survivor[i] = used_[i] != 0 ? lowest_used_ : static_cast<int32_t>(i);
      r.welded += used_[i] != 0 && r.survivor[i] != static_cast<int32_t>(i) ? 1 : 0;
    }
  } else {
    std::vector<uint32_t> survivor;
    r.welded =
        weld_survivors(mesh.x, mesh.y, mesh.z, used_, static_cast<double>(distance), survivor);
    r.survivor.assign(survivor.begin(), survivor.end());
  }
  std::vector<int32_t> after(mesh.corners.size());
  for (std::size_t c = 0; c < after.size(); ++c) {
    after[c] = r.survivor[static_cast<std::size_t>(mesh.corners[c])];
  }
  remove_repeats_and_degenerates(mesh, after, r);
  number_output(mesh, r);
  return r;
}

mend_result mend_at(const flat_mesh& mesh, float distance) {
  return mend_session(mesh).mend_at(distance);
}

flat_mesh written_mesh(const flat_mesh& mesh, const mend_result& mend) {
  flat_mesh out;
  out.name = mesh.name;
  for (std::size_t i = 0; i < mend.survivor.size(); ++i) {
    if (mend.survivor[i] == static_cast<int32_t>(i) && mend.output_number[i] >= 0) {
      out.x.push_back(std::trunc(mesh.x[i]));
      out.y.push_back(std::trunc(mesh.y[i]));
      out.z.push_back(std::trunc(mesh.z[i]));
    }
  }
  out.start = mend.start;
  out.corners.reserve(mend.corners.size());
  for (const int32_t c : mend.corners) {
    out.corners.push_back(mend.output_number[static_cast<std::size_t>(c)]);
  }
  out.codes = mend.codes;
  return out;
}
