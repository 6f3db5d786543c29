#pragma once
// Number conversions that read as the C library's scanf-style conversions read,
// restricted to the grammars the PLG format and the command line accept.
#include <cstdint>

enum class scan_status { ok, no_number, overflow };

// White space as isspace sees it in the "C" locale: blank, \t, \n, \v, \f, \r.
inline bool scan_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a decimal float as "%f" does, from P on:
//   float  := space* sign? ( digit+ ( "." digit* )? | "." digit+ ) exponent?
//   sign   := "+" | "-"
//   exponent := ( "e" | "E" ) sign? digit+   -- only taken when a digit follows
// No hex, inf or nan. VALUE is the correctly rounded 32-bit float (as strtof
// rounds); underflow gives a signed zero or subnormal. On overflow VALUE is
// +-infinity and the result is overflow. END is set behind the number (behind
// the exponent only when it had a digit); on no_number it is P. The text ends
// at its terminating NUL.
scan_status scan_float(const char* p, float& value, const char*& end);

// The same, reading nothing at or behind LIMIT (the text need not be terminated).
scan_status scan_float(const char* p, const char* limit, float& value, const char*& end);

// scan_float by its plain means only: the grammar checked character by
// character, the value from std::from_chars (or strtof where from_chars gives
// none). scan_float reads the common short decimals faster; the tests tie the
// two together. The tool never calls this one.
scan_status scan_float_plain(const char* p, const char* limit, float& value, const char*& end);

// Reads a decimal 32-bit signed integer as "%d" does, from P up to LIMIT (the
// text need not be terminated; nothing at or behind LIMIT is read):
//   int := space* sign? digit+
// On ok VALUE is the number; on overflow (outside int32) VALUE is unchanged.
// END is set behind the digits; on no_number it is P and VALUE is unchanged.
scan_status scan_int(const char* p, const char* limit, int32_t& value, const char*& end);

// Reads an unsigned number with automatic base as a 32-bit strtoul(p, &end, 0)
// does, from P up to LIMIT:
//   number := space* sign? ( "0" ( "x" | "X" ) hexdigit+ | "0" octdigit* | [1-9] digit* )
// A minus negates modulo 2^32; a number too large for 32 bits gives 0xFFFFFFFF
// whatever its sign. "0x" without a hex digit behind it is the number "0" with
// END at the "x". Without a number the result is 0 and END is P.
uint32_t scan_unsigned_auto(const char* p, const char* limit, const char*& end);
