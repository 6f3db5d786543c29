#include "rw_plg/scan.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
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
  while (is_space(*q)) {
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
