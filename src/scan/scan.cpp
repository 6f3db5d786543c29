#include "scan/scan.h"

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

// Powers of ten that a float holds exactly (5^10 < 2^24).
constexpr float kExactPowers[] = {1e0F, 1e1F, 1e2F, 1e3F, 1e4F, 1e5F,
                                  1e6F, 1e7F, 1e8F, 1e9F, 1e10F};
constexpr int kMaxExactPower = 10;
constexpr uint64_t kMaxExactMantissa = uint64_t{1} << 24;
constexpr int kMaxMantissaDigits = 19;  // 10^19 - 1 still fits in 64 bits

// The common short form "digits[.digits]" without exponent: when the digits
// make an integer M of at most 2^24 and there are F <= 10 of them behind the
// point, M and 10^F are exact floats, so one float division rounds the exact
// value M / 10^F correctly, as strtof does. False when the form does not
// apply; MAGNITUDE and END are then untouched.
bool scan_short_decimal(const char* digits, const char* limit, float& magnitude, const char*& end) {
  uint64_t mantissa = 0;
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
  if (count == 0 || count > kMaxMantissaDigits || mantissa > kMaxExactMantissa ||
      fraction > kMaxExactPower || (q < limit && (*q == 'e' || *q == 'E'))) {
    return false;
  }
  magnitude = static_cast<float>(mantissa) / kExactPowers[fraction];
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

scan_status scan_float(const char* p, const char* limit, float& value, const char*& end) {
  end = p;
  const char* q = p;
  while (q < limit && scan_is_space(*q)) {
    ++q;
  }
  bool negative = false;
  if (q < limit && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    ++q;
  }
  float magnitude = 0.0F;
  if (scan_short_decimal(q, limit, magnitude, end)) {
    value = negative ? -magnitude : magnitude;
    return scan_status::ok;
  }
  return scan_long_decimal(q, limit, negative, value, end);
}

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
