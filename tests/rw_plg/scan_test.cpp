/*
 * Checks scan_float, which reads a decimal number from the front of a text and gives back a
 * status, the value and the place where it stopped. One test walks a table of inputs with the
 * expected status, length and value; the other compares the value with strtof on inputs that are
 * hard to round. Both compare floats by their bits, so 0 and -0 count as different.
 */
#include "rw_plg/scan.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {
struct float_case {
  const char* name;
  const char* text;
  scan_status status;
  int used;  // characters taken, white space included
  // Left unchecked when the status is no_number, so those rows just carry 0.
  float value;
};

const float_case kFloatCases[] = {
    {"plain", "1.5", scan_status::ok, 3, 1.5F},
    {"leading white space", " \t\r\n2", scan_status::ok, 5, 2.0F},
    {"plus sign", "+3", scan_status::ok, 2, 3.0F},
    {"minus sign", "-3.25", scan_status::ok, 5, -3.25F},
    {"point first", ".5", scan_status::ok, 2, 0.5F},
    {"point last", "5.", scan_status::ok, 2, 5.0F},
    {"exponent", "1e3", scan_status::ok, 3, 1000.0F},
    {"signed exponent", "25E-1", scan_status::ok, 5, 2.5F},
    {"exponent without digit stays behind", "1e", scan_status::ok, 1, 1.0F},
    {"exponent sign without digit", "1e+x", scan_status::ok, 1, 1.0F},
    {"hex reads its zero", "0x10", scan_status::ok, 1, 0.0F},
    {"second point ends the number", "1.5.5", scan_status::ok, 3, 1.5F},
    {"minus ends the number", "-1-2", scan_status::ok, 2, -1.0F},
    {"trailing letters", "7abc", scan_status::ok, 1, 7.0F},
    {"largest float", "3.4028235e38", scan_status::ok, 12, 3.4028235e38F},
    {"subnormal", "1.4e-45", scan_status::ok, 7, 1.4e-45F},
    {"underflow to zero", "1e-50", scan_status::ok, 5, 0.0F},
    {"negative underflow", "-1e-50", scan_status::ok, 6, -0.0F},
    {"overflow", "1e39", scan_status::overflow, 4, std::numeric_limits<float>::infinity()},
    {"negative overflow", "-1e39", scan_status::overflow, 5,
     -std::numeric_limits<float>::infinity()},
    {"rounds up to infinity", "3.4028236e38", scan_status::overflow, 12,
     std::numeric_limits<float>::infinity()},
    {"inf is no number", "inf", scan_status::no_number, 0, 0.0F},
    {"nan is no number", "nan", scan_status::no_number, 0, 0.0F},
    {"letter", "x1", scan_status::no_number, 0, 0.0F},
    {"lone point", ".", scan_status::no_number, 0, 0.0F},
    {"lone sign", "-", scan_status::no_number, 0, 0.0F},
    {"sign then point", "+.e1", scan_status::no_number, 0, 0.0F},
    {"empty", "", scan_status::no_number, 0, 0.0F},
    {"white space only", "  ", scan_status::no_number, 0, 0.0F},
};

TEST(ScanFloat, Table) {
  for (const float_case& c : kFloatCases) {
    SCOPED_TRACE(c.name);
    // A start value that no row expects, so a row expecting 0 fails if scan_float leaves value
    // untouched.
    float value = 42.0F;
    const char* end = nullptr;
    const scan_status status = scan_float(c.text, value, end);
    EXPECT_EQ(static_cast<int>(status), static_cast<int>(c.status)) << c.text;
    // With no_number the end must be the start of the text, even for "  ", where white space could
    // have been skipped.
    EXPECT_EQ(end - c.text, c.used) << c.text;
    if (status != scan_status::no_number) {
      EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(c.value))
          << c.text << " gave " << value;
    }
  }
}

// The value must be exactly what strtof gives, also for long and halfway inputs.
TEST(ScanFloat, RoundsAsStrtof) {
  // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218, and goes to the even
  // 16777216. The fourth text lies a hair above 1 + 2^-24, halfway between 1 and the next float,
  // so its last digit alone forces rounding up.
  const char* const texts[] = {
      "0.1",
      "0.7",
      "16777217",
      "1.00000005960464477539062500000000000000000000001",
      "1.000000059604644775390625",
      "123456789012345678901234567890",
      "0.000000000000000000000000000000000000011754942",
      "7.006e-46",
      "3.40282356779733661637539395458142568447e38",
  };
  for (const char* text : texts) {
    float value = 0.0F;
    const char* end = nullptr;
    scan_float(text, value, end);
    EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(std::strtof(text, nullptr)))
        << text;
  }
}
}  // namespace
