// The mends of a mesh of doubles against the library's double weld, around the
// distance from which every used point is within reach of every other (where
// the session takes them all into one without a weld) and below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "mend.h"
#include "meshmend/flat_mend.h"
#include "meshmend/weld.h"
#include "plginfo/plginfo_support.h"

namespace {

// RANDOM_MESH's points shrunk to a thousandth and moved far from the origin,
// where their doubles are no floats.
flat_mesh64 far_mesh(const flat_mesh& mesh) {
  flat_mesh64 far;
  far.name = mesh.name;
  for (std::size_t k = 0; k < mesh.x.size(); ++k) {
    far.x.push_back(512345.678 + 0.001 * static_cast<double>(mesh.x[k]));
    far.y.push_back(-4012.5 + 0.001 * static_cast<double>(mesh.y[k]));
    far.z.push_back(0.001 * static_cast<double>(mesh.z[k]));
  }
  far.start = mesh.start;
  far.corners = mesh.corners;
  far.codes = mesh.codes;
  return far;
}

TEST(MendSession64, AgreesWithTheDoubleWeldUpToTheCollapse) {
  std::mt19937 rng(64);
  for (int round = 0; round < 12; ++round) {
    const flat_mesh64 mesh = far_mesh(random_mesh(rng, 5 + round * 9, 2 + round * 4));
    const basic_mend_session<double> session(mesh);
    const std::vector<uint8_t> used = used_points(mesh.corners, mesh.points());
    double spread = 0.0;
    for (const auto* axis : {&mesh.x, &mesh.y, &mesh.z}) {
      double lo = std::numeric_limits<double>::infinity();
      double hi = -lo;
      for (const int32_t c : mesh.corners) {
        lo = std::min(lo, (*axis)[static_cast<std::size_t>(c)]);
        hi = std::max(hi, (*axis)[static_cast<std::size_t>(c)]);
      }
      spread = std::max(spread, hi - lo);
    }
    const auto s = static_cast<float>(spread);
    const std::vector<float> ds{
        0.0F,    s * 0.01F, s * 0.5F, std::nextafter(s, 0.0F), s, std::nextafter(s, INFINITY),
        s * 4.0F};
    for (const float d : ds) {
      SCOPED_TRACE(testing::Message() << "round " << round << " at " << d);
      std::vector<uint32_t> want;
      const int32_t welds =
          weld_survivors(mesh.x, mesh.y, mesh.z, used, static_cast<double>(d), want);
      const mend_result got = session.mend_at(d);
      EXPECT_EQ(got.welded, welds);
      for (const int32_t c : mesh.corners) {
        const auto k = static_cast<std::size_t>(c);
        EXPECT_EQ(got.survivor[k], static_cast<int32_t>(want[k])) << "point " << c;
      }
    }
    EXPECT_TRUE(session.all_within(s * 4.0F) || mesh.corners.empty());
  }
}

}  // namespace
