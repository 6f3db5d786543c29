#pragma once
// Number conversions that read as the C library's scanf-style conversions read,
// restricted to the grammars the PLG format and the command line accept.

enum class scan_status { ok, no_number, overflow };

// Reads a decimal float as "%f" does, from P on:
//   float  := space* sign? ( digit+ ( "." digit* )? | "." digit+ ) exponent?
//   sign   := "+" | "-"
//   exponent := ( "e" | "E" ) sign? digit+   -- only taken when a digit follows
// No hex, inf or nan. VALUE is the correctly rounded 32-bit float (as strtof
// rounds); underflow gives a signed zero or subnormal. On overflow VALUE is
// +-infinity and the result is overflow. END is set behind the number (behind
// the exponent only when it had a digit); on no_number it is P.
scan_status scan_float(const char* p, float& value, const char*& end);
