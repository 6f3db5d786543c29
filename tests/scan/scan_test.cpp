/*
 * Checks the float, signed and unsigned scans for three things: the value, the status where there
 * is one, and the place where reading ended. Tables pin down the grammar and its borders case by
 * case, and further tests move the limit through a text to show that nothing behind it counts.
 * Random tests then compare each scan with a reference on many generated texts: strtof, strtol,
 * strtoul, or the plain form of the float scan. Floats are mostly compared by their bits, so that
 * the sign of a zero and the last place both count. The random generators start from fixed seeds
 * inside each test, so the tests share no state but the constant tables and can run in any order.
 */
#include "scan/scan.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {
// One row of the float table: a text, and what scan_float must report for it.
struct float_case {
  const char* name;
  const char* text;
  scan_status status;
  // Zero for no_number: the end then goes back to the start of the text, even over white space
  // already passed.
  int used;  // characters taken, white space included
  // On overflow this is the infinity with the sign of the text; on no_number it is not compared.
  float value;
};

// The used count shows where the grammar stops. In "1e" and "1e+x" the exponent has no digit, so
// it is given back and only the 1 is taken; in " \t\r\n2" the four blanks count, which makes 5.
// Underflow is ok with a zero that keeps its sign, while 3.4028236e38 lies past the halfway point
// above the largest float and overflows.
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

// Calls the form of scan_float that takes no limit, so each text ends at its terminating NUL.
TEST(ScanFloat, Table) {
  for (const float_case& c : kFloatCases) {
    SCOPED_TRACE(c.name);
    float value = 42.0F;
    const char* end = nullptr;
    const scan_status status = scan_float(c.text, value, end);
    EXPECT_EQ(static_cast<int>(status), static_cast<int>(c.status)) << c.text;
    EXPECT_EQ(end - c.text, c.used) << c.text;
    if (status != scan_status::no_number) {
      // Comparing bits tells -0.0 from 0.0, which == would not: "-1e-50" must give the negative
      // zero.
      EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(c.value))
          << c.text << " gave " << value;
    }
  }
}

// The value must be exactly what strtof gives, also for long and halfway inputs.
TEST(ScanFloat, RoundsAsStrtof) {
  // Ties and near ties. 16777217 is 2^24 + 1, halfway between two floats, and goes to the even
  // 16777216. 1.000000059604644775390625 is exactly 1 + 2^-24 and goes to 1, but the longer text
  // with a final 1 lies just above it and must round up; a scan that went through a double would
  // lose that final digit. 7.006e-46 is just under half the smallest subnormal and gives zero, and
  // the last text is just under the point where rounding reaches infinity.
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

// Moves the limit back through one text, so that what lies behind it is always more of the same
// number and would change the result if it were read.
TEST(ScanFloat, StopsAtLimit) {
  const char text[] = " 12.5e3";
  float value = 0.0F;
  const char* end = nullptr;
  // With limit 6 the text ends in a bare "e", which is given back, so 5 characters are used and
  // the value is 12.5. With limit 4 the point is the last character and still belongs to the
  // number. With limit 1 only the blank is left, so nothing is used.
  const struct {
    int limit;
    scan_status status;
    int used;
    float value;
  } cases[] = {{7, scan_status::ok, 7, 12500.0F},   {6, scan_status::ok, 5, 12.5F},
               {5, scan_status::ok, 5, 12.5F},      {4, scan_status::ok, 4, 12.0F},
               {3, scan_status::ok, 3, 12.0F},      {2, scan_status::ok, 2, 1.0F},
               {1, scan_status::no_number, 0, 0.0F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(scan_float(text, text + c.limit, value, end), c.status);
    EXPECT_EQ(end - text, c.used);
    if (c.status == scan_status::ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Decimals of every length around the short form that one float division
// reads (at most 2^24 as an integer, at most 10 digits behind the point, no
// exponent), and well beyond it, read exactly as strtof reads them.
TEST(ScanFloat, DecimalsAgreeWithStrtof) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937_64 rng(2024);
  // Pairs on both sides of the borders: 16777216 is 2^24 and 16777217 is one past it; 0.0000000001
  // has 10 digits behind the point and the next text has 11. 8388608.5 and 8388609.5 are ties that
  // go to the even neighbour, one down and one up.
  const char* const borders[] = {"16777216",     "16777217",     "1677721.6",
                                 "1677721.7",    "0.0000000001", "0.00000000001",
                                 "1.6777216",    "-0.0",         "00000000000000000016777216",
                                 "0.1677721600", "8388608.5",    "8388609.5",
                                 "33554431",     "0.3"};
  std::vector<std::string> texts(std::begin(borders), std::end(borders));
  for (int n = 0; n < 200000; ++n) {
    // At least one digit, so each text holds a number and the loop below needs no case for
    // no_number.
    const int digits = static_cast<int>(rng() % 21) + 1;
    std::string text = rng() % 2 == 0 ? "" : "-";
    for (int d = 0; d < digits; ++d) {
      text += static_cast<char>('0' + rng() % 10);
    }
    // The number of digits behind the point, from none to all of them. It is counted from the end
    // of the text, so the point cannot land before the sign: "-123" with 3 becomes "-.123".
    const auto point = static_cast<std::size_t>(rng() % static_cast<uint64_t>(digits + 1));
    text.insert(text.size() - point, ".");
    // One text in eight gets an exponent from -40 to 40, enough to reach overflow and underflow.
    if (rng() % 8 == 0) {
      text += "e" + std::to_string(static_cast<int>(rng() % 81) - 40);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    float value = 0.0F;
    const char* end = nullptr;
    const scan_status status = scan_float(text.data(), text.data() + text.size(), value, end);
    char* ref_end = nullptr;
    const float ref = std::strtof(text.c_str(), &ref_end);
    // Both scans read the same buffer, so their end pointers can be compared directly. ASSERT
    // stops at the first text that differs instead of reporting thousands.
    ASSERT_EQ(end, ref_end) << text;
    // Only an infinite result counts as overflow; a value that underflows to zero or a subnormal
    // is still ok.
    ASSERT_EQ(status, std::isinf(ref) ? scan_status::overflow : scan_status::ok) << text;
    ASSERT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(ref)) << text;
  }
}

// Short decimals followed by more text, as in a point line: the number is
// read the same whatever follows it (digits, points, exponent letters, bytes
// above 0x7F, a NUL) and wherever the limit cuts the text, also when the text
// goes on behind the limit with more digits. (No "x": strtof would read hex.)
TEST(ScanFloat, DecimalsInsideTextAgreeWithStrtof) {
  std::mt19937_64 rng(77);
  // An array of single characters, not a string literal, so that sizeof is the number of choices
  // and the NUL is one of them. '/' and ':' are the neighbours of '0' and '9' in ASCII, where a
  // digit test that is off by one would show.
  const char tail_chars[] = {' ', '\t', '.', 'e',  'E',    '+',    '-',    '0',    '5',    '9',
                             '/', ':',  '#', '\0', '\x7f', '\x80', '\xca', '\xf9', '\xfa', '\xff'};
  for (int n = 0; n < 200000; ++n) {
    // Blanks, a sign, digits with or without a point, then any tail.
    std::string text(static_cast<std::size_t>(rng() % 3), ' ');
    if (rng() % 3 == 0) {
      text += rng() % 2 == 0 ? "-" : "+";
    }
    // Both counts can be zero, which leaves a lone point, a lone sign or nothing at all; unless
    // the tail supplies digits, these are the texts that hold no number.
    const int whole = static_cast<int>(rng() % 10);
    const int fraction = static_cast<int>(rng() % 10);
    for (int d = 0; d < whole; ++d) {
      text += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 4 != 0) {
      text += '.';
      for (int d = 0; d < fraction; ++d) {
        text += static_cast<char>('0' + rng() % 10);
      }
    }
    const auto tail = static_cast<int>(rng() % 20);
    for (int t = 0; t < tail; ++t) {
      // Appended one character at a time, since the string keeps a NUL added this way and goes on
      // behind it.
      text += tail_chars[rng() % sizeof tail_chars];
    }
    // The scan of a prefix, against strtof of the same prefix.
    const std::size_t limit = rng() % 4 == 0 ? rng() % (text.size() + 1) : text.size();
    // strtof takes no limit, so it gets a copy that ends there, while scan_float gets the whole
    // text with the rest still behind its limit.
    const std::string cut = text.substr(0, limit);
    float value = 0.0F;
    const char* end = nullptr;
    const scan_status status = scan_float(text.data(), text.data() + limit, value, end);
    // strtof reads up to the first NUL, which ends the number anyway.
    char* ref_end = nullptr;
    const float ref = std::strtof(cut.c_str(), &ref_end);
    const std::string shown = "[" + cut + "] limit " + std::to_string(limit);
    // The scans read different buffers here, so offsets are compared, not pointers.
    ASSERT_EQ(end - text.data(), ref_end - cut.c_str()) << shown;
    // strtof reports that it found no number only by leaving its end at the start.
    if (ref_end == cut.c_str()) {
      ASSERT_EQ(status, scan_status::no_number) << shown;
    } else {
      ASSERT_EQ(status, std::isinf(ref) ? scan_status::overflow : scan_status::ok) << shown;
      ASSERT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(ref)) << shown;
    }
  }
}

// scan_float against its plain form (scan_float_plain), on texts of the
// forms the fast path reads and those around its borders: up to 25 digits
// with leading zeros, points anywhere, exponents small, large and unfinished,
// the halfway points between floats printed with 8 to 19 digits (and a last
// digit off by one either way), subnormals, the largest floats, signs, and
// limits that cut the text anywhere.
TEST(ScanFloat, AgreesWithThePlainScan) {
  std::mt19937_64 rng(19);
  // Fixed texts at known borders. 1e22 is the largest power of ten that a double holds exactly,
  // and 1e23 is the first that it does not; 9007199254740993 is 2^53 + 1, which no double holds.
  // "0e99999999999" must stay zero however large its exponent, "2.5e+" must give its exponent
  // back, and ".e5" has no digit before the exponent and so is no number.
  std::vector<std::string> texts = {"16777217",
                                    "16777216.5",
                                    "8388608.5",
                                    "0.5e-37",
                                    "1.1754942e-38",
                                    "1.17549435e-38",
                                    "1.1754944e-38",
                                    "3.4028235e38",
                                    "3.40282357e38",
                                    "3.4028236e38",
                                    "340282356779733661637539395458142568447",
                                    "1e22",
                                    "1e23",
                                    "9007199254740993",
                                    "9007199254740992e-22",
                                    "0e99999999999",
                                    "-0e-5",
                                    "00000000000000000000001.5",
                                    "1.00000000000000000000",
                                    "0.000000000000000000001",
                                    "123456789012345678e-40",
                                    "4.5e-44",
                                    "7.006e-46",
                                    "1e-45",
                                    "-1e39",
                                    "2.5E+1",
                                    "2.5e+",
                                    "2.5e-x",
                                    ".e5",
                                    "-.5e1"};
  char buffer[64];
  for (int n = 0; n < 100000; ++n) {
    // A halfway point between a float and the next, or one of the floats.
    const auto bits = static_cast<uint32_t>(rng() % 0x7F7FFFFFU);
    const float f = std::bit_cast<float>(bits);
    // nextafter steps towards 1e30, so for a larger f the neighbour is the float below; the
    // midpoint is a halfway point there too.
    const double next = static_cast<double>(std::nextafter(f, 1e30F));
    // Exact: the midpoint of two neighbouring floats needs one bit more than a float has, which a
    // double holds with room to spare, subnormals included.
    const double half = (static_cast<double>(f) + next) / 2.0;
    // From 7 to 18 digits behind the point, so 8 to 19 in all. Cutting the midpoint to so few
    // digits often moves it slightly off the tie, to one side or the other.
    const int digits = static_cast<int>(rng() % 12) + 7;
    std::snprintf(buffer, sizeof buffer, "%.*e", digits, rng() % 4 == 0 ? next : half);
    std::string text = buffer;
    // The character before the 'e' is the last digit of the mantissa; with at least 7 digits
    // behind the point it cannot be the point itself.
    const std::size_t e = text.find('e');
    if (rng() % 3 == 0) {
      // The last digit off by one, up or down (it stays a digit).
      char& last = text[e - 1];
      // A 9 only goes down and a 0 only goes up, so no carry into the other digits is needed.
      last = static_cast<char>(last == '9'   ? '8'
                               : last == '0' ? '1'
                                             : last + (rng() % 2 == 0 ? 1 : -1));
    }
    texts.push_back(rng() % 2 == 0 ? text : "-" + text);
  }
  for (int n = 0; n < 200000; ++n) {
    std::string text(static_cast<std::size_t>(rng() % 2), ' ');
    const uint64_t sign = rng() % 4;
    text += sign == 0 ? "-" : sign == 1 ? "+" : "";
    // One text in four gets up to five leading zeros, which add length to the number but nothing
    // to its value.
    text += std::string(static_cast<std::size_t>(rng() % 4 == 0 ? rng() % 6 : 0), '0');
    const int digits = static_cast<int>(rng() % 26);
    for (int d = 0; d < digits; ++d) {
      text += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 4 != 0) {
      // Counted from the end over the random digits only, so the point stays behind the sign and
      // the leading zeros. With no digits it goes at the very end.
      text.insert(text.size() - rng() % static_cast<uint64_t>(digits + 1), ".");
    }
    // Six equal choices: 0 to 3 add some kind of exponent, 4 and 5 add none.
    const uint64_t exponent = rng() % 6;
    if (exponent == 0) {
      text += "e" + std::to_string(static_cast<int>(rng() % 101) - 50);
    } else if (exponent == 1) {
      text +=
          rng() % 2 == 0 ? "E+" + std::to_string(rng() % 30) : "e-" + std::to_string(rng() % 60);
    } else if (exponent == 2) {
      text += rng() % 2 == 0 ? "e" : rng() % 2 == 0 ? "e+" : "E-x";
    } else if (exponent == 3) {
      // A full 64-bit random number, up to 20 digits, so the exponent usually does not fit in an
      // int and must not wrap round to a small one.
      text += "e" + std::to_string(rng());
    }
    if (rng() % 3 == 0) {
      // A second number behind a blank, which must not be joined to the first. Where the text was
      // blank so far, this is the number that is read.
      text += " 1.5";
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    // Each text is scanned whole and once more with a random cut, which may fall inside the
    // exponent, behind the sign or at the very start.
    for (const std::size_t limit :
         {text.size(), static_cast<std::size_t>(rng() % (text.size() + 1))}) {
      // Both values start at 42 and are compared below whatever the status, so the two forms must
      // also agree on what they leave in the value when there is no number.
      float value = 42.0F;
      float plain = 42.0F;
      const char* end = nullptr;
      const char* plain_end = nullptr;
      const char* const begin = text.data();
      const scan_status status = scan_float(begin, begin + limit, value, end);
      const scan_status plain_status = scan_float_plain(begin, begin + limit, plain, plain_end);
      const std::string shown = "[" + text + "] limit " + std::to_string(limit);
      ASSERT_EQ(status, plain_status) << shown;
      ASSERT_EQ(end, plain_end) << shown;
      ASSERT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(plain)) << shown;
    }
  }
}

// One row of the signed table: a text, and what scan_int must report for it.
struct int_case {
  const char* name;
  const char* text;
  scan_status status;
  int used;
  int32_t value;  // checked on ok only
};

// On overflow all the digits are still taken, 30 of them in the longest row, so a caller can go on
// behind the number. 4294967297 is 2^32 + 1 and would become 1 if it were merely cut to 32 bits. A
// leading zero does not mean octal, and "0x1f" ends behind its zero.
const int_case kIntCases[] = {
    {"plain", "42", scan_status::ok, 2, 42},
    {"leading white space", " \t\r\v\f7", scan_status::ok, 6, 7},
    {"plus sign", "+5", scan_status::ok, 2, 5},
    {"minus sign", "-12", scan_status::ok, 3, -12},
    {"trailing text ignored", "4,", scan_status::ok, 1, 4},
    {"hex reads its zero", "0x1f", scan_status::ok, 1, 0},
    {"leading zeros are decimal", "0000000000000000000010", scan_status::ok, 22, 10},
    {"largest", "2147483647", scan_status::ok, 10, std::numeric_limits<int32_t>::max()},
    {"smallest", "-2147483648", scan_status::ok, 11, std::numeric_limits<int32_t>::min()},
    {"one too large", "2147483648", scan_status::overflow, 10, 0},
    {"one too small", "-2147483649", scan_status::overflow, 11, 0},
    {"would fit in 64 bits", "4294967297", scan_status::overflow, 10, 0},
    {"many digits", "123456789012345678901234567890", scan_status::overflow, 30, 0},
    {"lone sign", "-", scan_status::no_number, 0, 0},
    {"space after sign", "- 5", scan_status::no_number, 0, 0},
    {"two signs", "+-5", scan_status::no_number, 0, 0},
    {"letter", "x1", scan_status::no_number, 0, 0},
    {"point", ".5", scan_status::no_number, 0, 0},
    {"empty", "", scan_status::no_number, 0, 0},
    {"white space only", " \r", scan_status::no_number, 0, 0},
};

TEST(ScanInt, Table) {
  for (const int_case& c : kIntCases) {
    SCOPED_TRACE(c.name);
    // A marker: scan_int must leave the value alone unless the status is ok, which the last check
    // of the loop tests.
    int32_t value = 99;
    const char* end = nullptr;
    // The limit is the terminating NUL itself, so for the empty text it equals the start.
    const char* const limit = c.text + std::char_traits<char>::length(c.text);
    const scan_status status = scan_int(c.text, limit, value, end);
    EXPECT_EQ(static_cast<int>(status), static_cast<int>(c.status)) << c.text;
    EXPECT_EQ(end - c.text, c.used) << c.text;
    EXPECT_EQ(value, status == scan_status::ok ? c.value : 99) << c.text;
  }
}

// Nothing at or behind the limit is read: not a digit, not white space.
TEST(ScanInt, StopsAtLimit) {
  // The limit at 4 leaves "45" behind it, so 123 shows that the scan stopped in the middle of the
  // digits. With only the blank in range the end goes back to the start, and the last call has an
  // empty range.
  const char text[] = " 12345";
  int32_t value = 0;
  const char* end = nullptr;
  EXPECT_EQ(scan_int(text, text + 4, value, end), scan_status::ok);
  EXPECT_EQ(value, 123);
  EXPECT_EQ(end, text + 4);
  EXPECT_EQ(scan_int(text, text + 1, value, end), scan_status::no_number);
  EXPECT_EQ(end, text);
  EXPECT_EQ(scan_int(text + 1, text + 1, value, end), scan_status::no_number);
}

// There is no status here, because scan_unsigned_auto returns just the value; a used count of 0 is
// what tells "abc" from a real "0", as both give 0.
struct unsigned_case {
  const char* name;
  const char* text;
  int used;
  uint32_t value;
};

// The prefix picks the base: "010" is 8, "0x1f" is 31, and "08" ends behind its zero because 8 is
// no octal digit. A minus negates modulo 2^32, so -4294967295 gives 1. A magnitude above 32 bits
// gives 0xFFFFFFFF whatever the sign: -4294967298 is not negated afterwards.
const unsigned_case kUnsignedCases[] = {
    {"decimal", "31", 2, 31},
    {"octal", "010", 3, 8},
    {"lone zero", "0", 1, 0},
    {"octal stops at 8", "08", 1, 0},
    {"hex", "0x1f", 4, 0x1F},
    {"upper-case hex", "0X1F", 4, 0x1F},
    {"hex letters of both cases", "0xABcdEf", 8, 0xABCDEF},
    {"hex stops at g", "0x1g", 3, 1},
    {"0x without a hex digit is a zero", "0xg", 1, 0},
    {"0x at the end is a zero", "0x", 1, 0},
    {"signed 0x without a hex digit", "-0xz", 2, 0},
    {"leading white space", " \t\r12", 5, 12},
    {"plus sign", "+7", 2, 7},
    {"minus wraps", "-1", 2, 0xFFFFFFFF},
    {"minus hex", "-0x10", 5, 0xFFFFFFF0},
    {"largest", "4294967295", 10, 0xFFFFFFFF},
    {"negated largest", "-4294967295", 11, 1},
    {"too large saturates", "4294967297", 10, 0xFFFFFFFF},
    {"too large negative saturates without negation", "-4294967298", 11, 0xFFFFFFFF},
    {"hex too large", "0x100000001", 11, 0xFFFFFFFF},
    {"octal too large", "040000000001", 12, 0xFFFFFFFF},
    {"many digits", "123456789012345678901234567890", 30, 0xFFFFFFFF},
    {"letter", "abc", 0, 0},
    {"lone sign", "-", 0, 0},
    {"white space then letter", " x1", 0, 0},
    {"empty", "", 0, 0},
};

TEST(ScanUnsignedAuto, Table) {
  for (const unsigned_case& c : kUnsignedCases) {
    SCOPED_TRACE(c.name);
    const char* end = nullptr;
    const char* const limit = c.text + std::char_traits<char>::length(c.text);
    EXPECT_EQ(scan_unsigned_auto(c.text, limit, end), c.value) << c.text;
    EXPECT_EQ(end - c.text, c.used) << c.text;
  }
}

TEST(ScanUnsignedAuto, StopsAtLimit) {
  const char text[] = "0x1f";
  const char* end = nullptr;
  // Only "0x1" is in range, so the result is 1; reading the f as well would give 31.
  EXPECT_EQ(scan_unsigned_auto(text, text + 3, end), 1U);
  EXPECT_EQ(end, text + 3);
  EXPECT_EQ(scan_unsigned_auto(text, text + 2, end), 0U);  // "0x": the zero alone
  EXPECT_EQ(end, text + 1);
}

// Short random texts over the characters that matter to the two integer scans.
std::string random_text(std::mt19937& rng) {
  // Zeros are repeated to make octal and hex prefixes more frequent. The white space here is
  // limited to blank, tab and carriage return, and the strtoul test relies on that set when it
  // looks for the sign.
  static const char kAlphabet[] = " \t\r+-0001234567899xXaFg";
  std::uniform_int_distribution<int> length(0, 12);
  // The upper bound is inclusive and sizeof counts the terminating NUL, so the last usable index
  // is the size less 2.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string text;
  for (int n = length(rng); n > 0; --n) {
    text += kAlphabet[pick(rng)];
  }
  return text;
}

// Reference: strtol (64-bit long) gives the same grammar; values outside int32
// must be overflow.
TEST(ScanInt, AgreesWithStrtol) {
  std::mt19937 rng(12345);
  for (int n = 0; n < 100000; ++n) {
    const std::string text = random_text(rng);
    char* ref_end = nullptr;
    // strtol sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise carry over.
    errno = 0;
    const long ref = std::strtol(text.c_str(), &ref_end, 10);
    int32_t value = 0;
    const char* end = nullptr;
    const scan_status status = scan_int(text.data(), text.data() + text.size(), value, end);
    ASSERT_EQ(end, ref_end) << '"' << text << '"';
    if (ref_end == text.c_str()) {
      ASSERT_EQ(status, scan_status::no_number) << '"' << text << '"';
    } else if (ref < std::numeric_limits<int32_t>::min() ||
               ref > std::numeric_limits<int32_t>::max() || errno == ERANGE) {
      // With at most 12 characters the number fits in a 64-bit long, so ref is exact and its
      // comparison with the int32 range decides.
      ASSERT_EQ(status, scan_status::overflow) << '"' << text << '"';
    } else {
      ASSERT_EQ(status, scan_status::ok) << '"' << text << '"';
      ASSERT_EQ(value, ref) << '"' << text << '"';
    }
  }
}

// Reference: the 64-bit strtoul, whose result agrees modulo 2^32 while the
// magnitude fits in 32 bits; beyond that the 32-bit conversion saturates.
TEST(ScanUnsignedAuto, AgreesWithStrtoul) {
  std::mt19937 rng(54321);
  for (int n = 0; n < 100000; ++n) {
    const std::string text = random_text(rng);
    char* ref_end = nullptr;
    errno = 0;
    // Base 0 makes strtoul choose octal, decimal or hex from the prefix, as scan_unsigned_auto
    // does.
    const unsigned long ref = std::strtoul(text.c_str(), &ref_end, 0);
    const std::size_t first = text.find_first_not_of(" \t\r");
    // For a text of white space only, first is npos, and the test before && keeps it from being
    // used as an index.
    const bool negative = first != std::string::npos && text[first] == '-';
    // strtoul negates in 64 bits, so "-5" gives 2^64 - 5; subtracting that from 0 gives back the
    // 5, whose size can be tested against 32 bits.
    const unsigned long magnitude = negative ? 0UL - ref : ref;
    const bool fits = errno != ERANGE && magnitude <= 0xFFFFFFFFUL;
    const char* end = nullptr;
    const uint32_t value = scan_unsigned_auto(text.data(), text.data() + text.size(), end);
    ASSERT_EQ(end, ref_end) << '"' << text << '"';
    // When the magnitude fits, the low 32 bits of ref are the 32-bit negation as well: "-1" gives
    // 0xFFFFFFFF either way.
    ASSERT_EQ(value, fits ? static_cast<uint32_t>(ref) : 0xFFFFFFFFU) << '"' << text << '"';
  }
}
}  // namespace
