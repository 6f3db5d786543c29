#include "integer_output.h"

#include <cmath>
#include <vector>

#include "meshmend/rw_plg.h"

namespace {

// A power of ten -s beyond which the search does not go (a float holds up to 3.4e38).
constexpr int kMostDigits = 30;

float power_of_ten(int k) { return static_cast<float>(std::pow(10.0, k)); }

}  // namespace

integer_output integer_output_of(const flat_mesh& mesh, const mend_result& mend) {
  // The points meshmend writes, in the order it writes them: the survivors
  // left, by output number, which follows the input order.
  std::vector<int32_t> order;
  order.reserve(static_cast<std::size_t>(mend.points_left));
  for (std::size_t i = 0; i < mend.survivor.size(); ++i) {
    if (mend.survivor[i] == static_cast<int32_t>(i) && mend.output_number[i] != kPointGone) {
      order.push_back(static_cast<int32_t>(i));
    }
  }
  integer_output out;
  out.merges = truncation_clashes(mesh.x, mesh.y, mesh.z, order, 1.0F);
  if (out.merges == 0) {
    return out;
  }
  // A larger power of ten cuts every cell of a smaller one into cells, so the
  // merges only fall as the scale grows: the least that merges none is found
  // by halving the range of powers.
  const auto merges_at = [&](int k) {
    return truncation_clashes(mesh.x, mesh.y, mesh.z, order, power_of_ten(k));
  };
  if (merges_at(kMostDigits) != 0) {
    return out;
  }
  int low = 0;             // merges at 10^low
  int high = kMostDigits;  // none at 10^high
  while (high - low > 1) {
    const int mid = (low + high) / 2;
    (merges_at(mid) == 0 ? high : low) = mid;
  }
  out.scale = power_of_ten(high);
  return out;
}
