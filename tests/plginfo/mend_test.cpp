// The mends of the curve against the library's weld_points on the object made
// from the mesh, around the distance from which every used point is within
// reach of every other (where the mend needs no weld) and below it.
#include "mend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "meshmend/llist.h"
#include "meshmend/msg.h"
#include "meshmend/weld.h"
#include "model/renumber.h"
#include "plginfo/plginfo_support.h"

namespace {

// Per input point, the point its corners name after weld_points on a fresh
// object (itself when no corner names it), and the number of merges.
std::vector<int32_t> welded_by_library(const flat_mesh& mesh, float distance, int32_t& welds) {
  object_ptr obj = make_object(mesh);
  welds = weld_points(obj.get(), static_cast<double>(distance));
  renumber(obj.get());
  std::vector<int32_t> after(static_cast<std::size_t>(mesh.points()));
  for (std::size_t i = 0; i < after.size(); ++i) {
    after[i] = static_cast<int32_t>(i);
  }
  std::size_t c = 0;
  for (lnode_t* n = obj->polys->head; n != nullptr; n = n->next) {
    for (lnode_t* v = ll_entry<poly_t>(n)->vtx->head; v != nullptr; v = v->next, ++c) {
      after[static_cast<std::size_t>(mesh.corners[c])] = ll_entry<vertex_t>(v)->pt->index - 1;
    }
  }
  return after;
}

TEST(MendSession, AgreesWithWeldPointsUpToTheCollapse) {
  msg_close();
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    const flat_mesh mesh = random_mesh(rng, 5 + round * 9, 2 + round * 4);
    const mend_session session(mesh);
    // The same session with the weld's slot order made, welding with and
    // without the groups.
    mend_session ordered(mesh);
    ordered.order_slots();
    // The smallest distance that takes every used point in: the largest
    // spread of the used points, and the floats around it.
    float spread = 0.0F;
    for (const auto* axis : {&mesh.x, &mesh.y, &mesh.z}) {
      float lo = INFINITY, hi = -INFINITY;
      for (const int32_t c : mesh.corners) {
        lo = std::min(lo, (*axis)[static_cast<std::size_t>(c)]);
        hi = std::max(hi, (*axis)[static_cast<std::size_t>(c)]);
      }
      spread = std::max(spread, hi - lo);
    }
    std::vector<float> ds{0.0F,          spread * 0.01F,
                          spread * 0.5F, std::nextafter(spread, 0.0F),
                          spread,        std::nextafter(spread, INFINITY),
                          spread * 4.0F};
    for (const float d : ds) {
      SCOPED_TRACE(testing::Message() << "round " << round << " at " << d);
      int32_t welds = 0;
      const std::vector<int32_t> want = welded_by_library(mesh, d, welds);
      const mend_result got = session.mend_at(d);
      EXPECT_EQ(got.welded, welds);
      for (const int32_t c : mesh.corners) {
        const auto k = static_cast<std::size_t>(c);
        EXPECT_EQ(got.survivor[k], want[k]) << "point " << c;
      }
      for (const bool groups : {true, false}) {
        const mend_result in_order = ordered.mend_at(d, groups);
        EXPECT_EQ(in_order.welded, got.welded);
        EXPECT_EQ(in_order.survivor, got.survivor);
        EXPECT_EQ(in_order.corners, got.corners);
        EXPECT_EQ(in_order.output_number, got.output_number);
      }
    }
    EXPECT_TRUE(session.all_within(spread * 4.0F) || mesh.corners.empty());
  }
}

}  // namespace
