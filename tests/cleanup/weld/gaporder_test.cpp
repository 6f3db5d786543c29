// The slots computed by counting ranks against the literal compare-and-swap
// passes, on keys full of ties, zeros of both signs, infinities and keys that
// are not a number, and with every point where the method changes.
#include "cleanup/weld/gaporder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "cleanup/reference_cleanup.h"

namespace {

// The literal passes: the slot (0-based) of each key.
std::vector<uint32_t> literal_slots(const std::vector<float>& keys) {
  std::vector<int32_t> slots(keys.size() + 1, -1);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    slots[k + 1] = static_cast<int32_t>(k);
  }
  cleanup_test::reference_gap_passes(
      slots, [&](int32_t k) { return static_cast<double>(keys[static_cast<std::size_t>(k)]); });
  std::vector<uint32_t> slot_of(keys.size());
  for (std::size_t s = 1; s < slots.size(); ++s) {
    slot_of[static_cast<std::size_t>(slots[s])] = static_cast<uint32_t>(s - 1);
  }
  return slot_of;
}

enum class shape { few_values, many_values, ascending, descending, all_equal, runs, specials };

// Keys of one shape; ties everywhere but in many_values.
std::vector<float> make_keys(shape kind, std::size_t n, std::mt19937& rng) {
  std::vector<float> keys(n);
  const auto below = [&rng](uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
  };
  const uint32_t distinct = 1 + below(8);
  for (std::size_t k = 0; k < n; ++k) {
    const auto v = static_cast<float>(below(distinct)) - static_cast<float>(distinct / 2);
    switch (kind) {
      case shape::few_values:
        keys[k] = v == 0.0F && below(2) == 0 ? -0.0F : 0.5F * v;
        break;
      case shape::many_values:
        keys[k] = static_cast<float>(below(1'000'000)) * 0.001F;
        break;
      case shape::ascending:
        keys[k] = static_cast<float>(k / (1 + distinct));
        break;
      case shape::descending:
        keys[k] = -static_cast<float>(k / (1 + distinct));
        break;
      case shape::all_equal:
        keys[k] = 7.0F;
        break;
      case shape::runs:
        // Nearly sorted stretches at shuffled offsets, as blocks of a mesh.
        keys[k] = static_cast<float>((k / 64) % 5 * 100 + below(40));
        break;
      case shape::specials: {
        const float specials[] = {0.0F,
                                  -0.0F,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  1.0F,
                                  -1.0F};
        keys[k] = specials[below(static_cast<uint32_t>(std::size(specials)))];
        break;
      }
    }
  }
  return keys;
}

TEST(GapPassSlots, MatchTheLiteralPasses) {
  const shape shapes[] = {shape::few_values, shape::many_values, shape::ascending,
                          shape::descending, shape::all_equal,   shape::runs,
                          shape::specials};
  const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 13, 14, 40, 41, 121, 122, 300, 1093, 1500};
  // Gaps with chains up to this many keys run on the slots; the rest by rank.
  const int64_t slot_chains[] = {0, 1, 2, 5, 12, INT64_MAX};
  std::mt19937 rng(1234);
  for (const shape kind : shapes) {
    for (const std::size_t n : sizes) {
      for (int round = 0; round < 3; ++round) {
        const std::vector<float> keys = make_keys(kind, n, rng);
        const std::vector<uint32_t> expected = literal_slots(keys);
        SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(kind) << ", " << n
                                        << " keys, round " << round);
        ASSERT_EQ(gap_pass_slots(keys), expected);
        for (const int64_t chain : slot_chains) {
          SCOPED_TRACE(testing::Message() << "slot chains up to " << chain);
          ASSERT_EQ(gap_pass_slots(keys, chain), expected);
        }
      }
    }
  }
}

// Large enough for every gap from 88573 down, with tie groups of all sizes
// (the largest above the sorting networks' reach).
TEST(GapPassSlots, LargeTieHeavyInput) {
  std::mt19937 rng(99);
  std::vector<float> keys(100'000);
  for (float& k : keys) {
    const uint32_t v = std::uniform_int_distribution<uint32_t>(0, 2999)(rng);
    k = static_cast<float>(v < 100 ? 0 : v) * 0.25F;
  }
  const std::vector<uint32_t> expected = literal_slots(keys);
  EXPECT_EQ(gap_pass_slots(keys), expected);
  EXPECT_EQ(gap_pass_slots(keys, 0), expected);
}

}  // namespace
