#include "scan/scan.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

unsigned digit_of(char c) { return static_cast<unsigned>(c - '0'); }

const char* skip_digits(const char* p, const char* limit) {
  while (p < limit && is_digit(*p)) {
    ++p;
  }
  return p;
}

// Powers of ten that a float holds exactly (5^10 < 2^24), and a double (5^22 < 2^53).
constexpr float kFloatPowers[] = {1e0F, 1e1F, 1e2F, 1e3F, 1e4F, 1e5F,
                                  1e6F, 1e7F, 1e8F, 1e9F, 1e10F};
constexpr int kFloatPower = 10;
constexpr uint64_t kFloatMantissa = uint64_t{1} << 24;
constexpr double kDoublePowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kDoublePower = 22;
constexpr uint64_t kDoubleMantissa = uint64_t{1} << 53;
constexpr int kMaxMantissaDigits = 19;  // 10^19 - 1 still fits in 64 bits
constexpr int kExponentCap = 100000;    // an exponent beyond this is far out of range anyway

// The float nearest to the decimal whose nearest double is Q, a positive
// normal float; false when that float cannot be told from Q alone. Every
// halfway point between two floats is a double, so no such point lies between
// the decimal and Q unless Q is one: the float nearest to Q is then the float
// nearest to the decimal, and the conversion rounds Q to it. Halfway points of
// the normal floats are the doubles whose 29 bits below the float's 24 are 1
// followed by zeros.
bool float_of_nearest_double(double q, float& magnitude) {
  constexpr uint64_t kBelowFloat = (uint64_t{1} << 29) - 1;
  constexpr uint64_t kHalfway = uint64_t{1} << 28;
  if ((std::bit_cast<uint64_t>(q) & kBelowFloat) == kHalfway) {
    return false;
  }
  magnitude = static_cast<float>(q);
  return true;
}
// The decimals read through doubles lie between 10^-22 and 2^53 10^22, inside
// the normal floats.
static_assert(1e-22 > 0x1p-126 && 0x1p53 * 1e22 < 0x1.fffffep127);

// The exponent of a decimal at Q, an "e" or "E" that belongs to the number
// only when a digit follows its sign: added to POWER, and Q moved behind it.
void read_exponent(const char*& q, const char* limit, int& power) {
  const char* e = q + 1;
  const bool negative = e < limit && *e == '-';
  if (e < limit && (*e == '+' || *e == '-')) {
    ++e;
  }
  if (e < limit && is_digit(*e)) {
    int exponent = 0;
    for (; e < limit && is_digit(*e); ++e) {
      exponent =
          exponent < kExponentCap ? exponent * 10 + static_cast<int>(digit_of(*e)) : exponent;
    }
    power += negative ? -exponent : exponent;
    q = e;
  }
}

// M times 10^POWER, M not 0, through doubles: where M is at most 2^53 and
// |POWER| at most 22, M and 10^|POWER| are exact doubles, one double operation
// gives the double nearest to the decimal, and float_of_nearest_double the
// float nearest to it where it can tell. False otherwise.
bool exact_by_double(uint64_t mantissa, int power, float& magnitude) {
  if (mantissa > kDoubleMantissa || power < -kDoublePower || power > kDoublePower) {
    return false;
  }
  const auto m = static_cast<double>(mantissa);
  return float_of_nearest_double(power < 0 ? m / kDoublePowers[-power] : m * kDoublePowers[power],
                                 magnitude);
}

// The common decimals "digits[.digits][e[sign]digits]" of at most 19 digits,
// making an integer M, times a power of ten 10^E (E from the exponent less
// the F digits behind the point). The most common of them, with no exponent,
// M at most 2^24 and F at most 10, take one float division: M and 10^F are
// exact floats, so the division rounds the exact value correctly, as strtof
// does. The others go through doubles (exact_by_double). False when the form
// does not apply or the float cannot be told; MAGNITUDE and END are then
// untouched, and scan_long_decimal reads the text (which also finds the texts
// that are no number).
bool scan_short_decimal(const char* digits, const char* limit, float& magnitude, const char*& end) {
  uint64_t mantissa = 0;  // wraps beyond 19 digits, which are then refused
  int count = 0;
  int fraction = 0;
  const char* q = digits;
  for (; q < limit && is_digit(*q); ++q, ++count) {
    mantissa = mantissa * 10 + digit_of(*q);
  }
  if (q < limit && *q == '.') {
    for (++q; q < limit && is_digit(*q); ++q, ++count, ++fraction) {
      mantissa = mantissa * 10 + digit_of(*q);
    }
  }
  if (count == 0 || count > kMaxMantissaDigits) {
    return false;
  }
  const bool exponent = q < limit && (*q == 'e' || *q == 'E');
  if (!exponent && mantissa <= kFloatMantissa && fraction <= kFloatPower) {
    magnitude = static_cast<float>(mantissa) / kFloatPowers[fraction];
  } else {
    int power = -fraction;
    if (exponent) {
      read_exponent(q, limit, power);
    }
    if (mantissa == 0) {
      magnitude = 0.0F;
    } else if (!exact_by_double(mantissa, power, magnitude)) {
      return false;
    }
  }
  end = q;
  return true;
}
}  // namespace

scan_status scan_float(const char* p, float& value, const char*& end) {
  return scan_float(p, p + std::strlen(p), value, end);
}

namespace {
// Any other decimal, from its first digit (or point) on: the grammar checked
// here, the value from from_chars, or from strtof where from_chars gives none.
[[gnu::noinline]] scan_status scan_long_decimal(const char* digits, const char* limit,
                                                bool negative, float& value, const char*& end) {
  const char* q = skip_digits(digits, limit);
  bool any_digit = q != digits;
  if (q < limit && *q == '.') {
    const char* frac_end = skip_digits(q + 1, limit);
    any_digit = any_digit || frac_end != q + 1;
    q = frac_end;
  }
  if (!any_digit) {
    return scan_status::no_number;
  }
  // The exponent belongs to the number only when a digit follows its sign.
  if (q < limit && (*q == 'e' || *q == 'E')) {
    const char* e = q + 1;
    if (e < limit && (*e == '+' || *e == '-')) {
      ++e;
    }
    if (e < limit && is_digit(*e)) {
      q = skip_digits(e, limit);
    }
  }
  end = q;

  float magnitude = 0.0F;
  const auto [ptr, ec] = std::from_chars(digits, q, magnitude, std::chars_format::general);
  if (ec == std::errc::result_out_of_range || ptr != q) {
    // from_chars gives no value for results that overflow or round to zero;
    // strtof rounds them as the C library does (to infinity or to zero).
    const std::string text(digits, q);
    magnitude = std::strtof(text.c_str(), nullptr);
  }
  value = negative ? -magnitude : magnitude;
  if (magnitude == HUGE_VALF) {
    return scan_status::overflow;
  }
  return scan_status::ok;
}
}  // namespace

namespace {
// Skips white space and one optional sign; NEGATIVE tells whether it was "-".
const char* skip_space_and_sign(const char* p, const char* limit, bool& negative) {
  while (p < limit && scan_is_space(*p)) {
    ++p;
  }
  negative = p < limit && *p == '-';
  if (p < limit && (*p == '+' || *p == '-')) {
    ++p;
  }
  return p;
}
}  // namespace

scan_status scan_float(const char* p, const char* limit, float& value, const char*& end) {
  end = p;
  bool negative = false;
  const char* const q = skip_space_and_sign(p, limit, negative);
  float magnitude = 0.0F;
  if (scan_short_decimal(q, limit, magnitude, end)) {
    value = negative ? -magnitude : magnitude;
    return scan_status::ok;
  }
  return scan_long_decimal(q, limit, negative, value, end);
}

scan_status scan_float_plain(const char* p, const char* limit, float& value, const char*& end) {
  end = p;
  bool negative = false;
  const char* const q = skip_space_and_sign(p, limit, negative);
  return scan_long_decimal(q, limit, negative, value, end);
}

namespace {
// The value of C as a digit of BASE (at most 16), or BASE when it is none.
unsigned digit_value(char c, unsigned base) {
  unsigned d = base;
  if (c >= '0' && c <= '9') {
    d = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    d = static_cast<unsigned>(c - 'a') + 10U;
  } else if (c >= 'A' && c <= 'F') {
    d = static_cast<unsigned>(c - 'A') + 10U;
  }
  return d < base ? d : base;
}

constexpr uint64_t kUint32Max = 0xFFFFFFFFU;

// Accumulates the digits of BASE from P on; MAGNITUDE saturates just above
// kUint32Max, so the sum never wraps however many digits follow.
const char* read_digits(const char* p, const char* limit, unsigned base, uint64_t& magnitude) {
  magnitude = 0;
  for (; p < limit; ++p) {
    const unsigned d = digit_value(*p, base);
    if (d == base) {
      break;
    }
    if (magnitude <= kUint32Max) {
      magnitude = magnitude * base + d;
    }
  }
  return p;
}
}  // namespace

scan_status scan_int(const char* p, const char* limit, int32_t& value, const char*& end) {
  end = p;
  bool negative = false;
  const char* q = skip_space_and_sign(p, limit, negative);
  uint64_t magnitude = 0;
  const char* digits_end = q;
  for (; digits_end < limit && is_digit(*digits_end); ++digits_end) {
    if (magnitude <= kUint32Max) {  // saturates just above, never wraps
      magnitude = magnitude * 10 + digit_of(*digits_end);
    }
  }
  if (digits_end == q) {
    return scan_status::no_number;
  }
  end = digits_end;
  const uint64_t bound = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (magnitude > bound) {
    return scan_status::overflow;
  }
  const auto signed_magnitude = static_cast<int64_t>(magnitude);
  value = static_cast<int32_t>(negative ? -signed_magnitude : signed_magnitude);
  return scan_status::ok;
}

uint32_t scan_unsigned_auto(const char* p, const char* limit, const char*& end) {
  end = p;
  bool negative = false;
  const char* q = skip_space_and_sign(p, limit, negative);
  unsigned base = 10;
  if (q < limit && *q == '0') {
    // "0x" counts as a prefix only with a hex digit behind it; otherwise the
    // "0" is an octal number of its own and the "x" is left behind it.
    const bool hex = limit - q > 2 && (q[1] == 'x' || q[1] == 'X') && digit_value(q[2], 16) < 16;
    base = hex ? 16 : 8;
    q += hex ? 2 : 0;
  }
  uint64_t magnitude = 0;
  const char* const digits_end = read_digits(q, limit, base, magnitude);
  if (digits_end == q) {
    return 0;
  }
  end = digits_end;
  if (magnitude > kUint32Max) {
    return 0xFFFFFFFFU;
  }
  const auto low = static_cast<uint32_t>(magnitude);
  return negative ? 0U - low : low;
}
