#include "plginfo/mend.h"

#include <cmath>
#include <utility>

#include "cleanup/weld.h"
#include "llist/llist.h"
#include "model/renumber.h"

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

mend_session::mend_session(object_ptr obj, const flat_mesh& mesh)
    : obj_(std::move(obj)), mesh_(mesh) {
  for (lnode_t* n = obj_->points->head; n != nullptr; n = n->next) {
    points_.push_back(ll_entry<point_t>(n));
  }
  for (lnode_t* n = obj_->polys->head; n != nullptr; n = n->next) {
    for (lnode_t* v = ll_entry<poly_t>(n)->vtx->head; v != nullptr; v = v->next) {
      corners_.push_back(ll_entry<vertex_t>(v));
    }
  }
}

mend_result mend_session::mend_at(float distance) {
  const flat_mesh& mesh = mesh_;
  mend_result r;
  r.distance = distance;
  r.welded = weld_points(obj_.get(), static_cast<double>(distance));
  // Welding only re-points corners, so the list order is still input order.
  renumber(obj_.get());
  std::vector<int32_t> after(corners_.size());
  for (std::size_t c = 0; c < corners_.size(); ++c) {
    after[c] = corners_[c]->pt->index - 1;
    corners_[c]->pt = points_[static_cast<std::size_t>(mesh.corners[c])];
  }
  r.survivor.resize(static_cast<std::size_t>(mesh.points()));
  for (std::size_t i = 0; i < r.survivor.size(); ++i) {
    r.survivor[i] = static_cast<int32_t>(i);
  }
  for (std::size_t c = 0; c < after.size(); ++c) {
    r.survivor[static_cast<std::size_t>(mesh.corners[c])] = after[c];
  }
  remove_repeats_and_degenerates(mesh, after, r);
  number_output(mesh, r);
  return r;
}

mend_result mend_at(const flat_mesh& mesh, float distance) {
  return mend_session(make_object(mesh), mesh).mend_at(distance);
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
