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
template <class Key>
std::vector<uint32_t> literal_slots(const std::vector<Key>& keys) {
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

namespace {

enum class double_shape { few_values, below_float_steps, far_out, neighbours, specials };

// Double keys of one shape: ties of both zeros; keys that differ below a
// float's step around a place far from the origin (as floats they would all
// tie); magnitudes beyond the float range and subnormals; runs of adjacent
// doubles; and infinities and keys that are not a number.
std::vector<double> make_double_keys(double_shape kind, std::size_t n, std::mt19937& rng) {
  std::vector<double> keys(n);
  const auto below = [&rng](uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng);
  };
  const uint32_t distinct = 1 + below(8);
  for (double& k : keys) {
    switch (kind) {
      case double_shape::few_values: {
        const double v = static_cast<double>(below(distinct)) - static_cast<double>(distinct / 2);
        k = v == 0.0 && below(2) == 0 ? -0.0 : 0.5 * v;
        break;
      }
      case double_shape::below_float_steps:
        k = 512345.678 + 1e-9 * static_cast<double>(below(4 * distinct));
        break;
      case double_shape::far_out: {
        const double magnitudes[] = {1e300, 1e-310, 5e-324, 1e200, 3.0};
        k = magnitudes[below(5)] * static_cast<double>(below(3));
        k = below(2) == 0 ? k : -k;
        break;
      }
      case double_shape::neighbours: {
        k = 1.0;
        for (uint32_t step = below(distinct); step > 0; --step) {
          k = std::nextafter(k, 2.0);
        }
        break;
      }
      case double_shape::specials: {
        const double specials[] = {0.0,
                                   -0.0,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   1.0,
                                   std::nextafter(1.0, 0.0)};
        k = specials[below(static_cast<uint32_t>(std::size(specials)))];
        break;
      }
    }
  }
  return keys;
}

TEST(GapPassSlots, DoubleKeysMatchTheLiteralPasses) {
  const double_shape shapes[] = {double_shape::few_values, double_shape::below_float_steps,
                                 double_shape::far_out, double_shape::neighbours,
                                 double_shape::specials};
  const std::size_t sizes[] = {0, 1, 2, 3, 5, 13, 14, 41, 122, 300, 1093, 1500};
  const int64_t slot_chains[] = {0, 2, 12, INT64_MAX};
  std::mt19937 rng(4321);
  for (const double_shape kind : shapes) {
    for (const std::size_t n : sizes) {
      for (int round = 0; round < 3; ++round) {
        const std::vector<double> keys = make_double_keys(kind, n, rng);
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

// Keys that are floats give the float keys' slots; many ties, every gap from
// 88573 down, and keys spread over all bytes of the doubles' bits.
TEST(GapPassSlots, LargeDoubleKeys) {
  std::mt19937 rng(98);
  std::vector<float> floats(100'000);
  for (float& k : floats) {
    const uint32_t v = std::uniform_int_distribution<uint32_t>(0, 2999)(rng);
    k = static_cast<float>(v < 100 ? 0 : v) * (v % 2 == 0 ? 0.25F : -0.25F);
  }
  const std::vector<double> widened(floats.begin(), floats.end());
  const std::vector<uint32_t> expected = gap_pass_slots(floats);
  EXPECT_EQ(gap_pass_slots(widened), expected);
  EXPECT_EQ(gap_pass_slots(widened, 0), expected);
  std::vector<double> spread(100'000);
  for (double& k : spread) {
    const uint32_t v = std::uniform_int_distribution<uint32_t>(0, 59999)(rng);
    k = std::ldexp(1.0 + static_cast<double>(v % 1000) * 1e-13, static_cast<int>(v / 1000) - 30);
  }
  EXPECT_EQ(gap_pass_slots(spread), literal_slots(spread));
}

}  // namespace
