#include "rw_plg/scan.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_digits(const char* p) {
  while (is_digit(*p)) {
    ++p;
  }
  return p;
}
}  // namespace

scan_status scan_float(const char* p, float& value, const char*& end) {
  end = p;
  const char* q = p;
  while (scan_is_space(*q)) {
    ++q;
  }
  bool negative = false;
  if (*q == '+' || *q == '-') {
    negative = *q == '-';
    ++q;
  }
  const char* const digits = q;
  const char* const int_end = skip_digits(q);
  q = int_end;
  bool any_digit = q != digits;
  if (*q == '.') {
    const char* frac_end = skip_digits(q + 1);
    any_digit = any_digit || frac_end != q + 1;
    q = frac_end;
  }
  if (!any_digit) {
    return scan_status::no_number;
  }
  // The exponent belongs to the number only when a digit follows its sign.
  if (*q == 'e' || *q == 'E') {
    const char* e = q + 1;
    if (*e == '+' || *e == '-') {
      ++e;
    }
    if (is_digit(*e)) {
      q = skip_digits(e);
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
  const char* const digits_end = read_digits(q, limit, 10, magnitude);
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
