// Digit strings of 4GL numbers, shared by the field conversions (internal to kernel/fsi).
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"

namespace fieldnum {

// Room for the digits of any image: integer digits and places each at most 255.
inline constexpr int kMaxImageDigits = 512;

// The value rounded to `places` as `intDigits + places` decimal digits ('0'..'9') into `out`,
// its sign into *negative. False when the integer part needs more than intDigits digits (out
// is then unspecified).
bool toDigits(const ZMNum* value, int intDigits, int places, char* out, bool* negative);

// The value of `count` digits ('0'..'9', or values 0..9 with `raw`) with `places` of them
// after the point, into `target` (rounded to its capacity).
void fromDigits(ZMNum* target, const char* digits, int count, int places, bool negative,
                bool raw = false);

// Reads a decimal text: blanks around it, one sign before or after the digits, "." or `point`
// as the decimal character. An empty or blank text gives zero. False for any other text.
bool parse(const unsigned char* text, int length, char point, ZMNum* target);

// Writes the value as "[-]digits[<point>digits]" (no exponent form, no leading zero before the
// point except "0"); the length, or -1 when it would exceed `size`.
int format(const ZMNum* value, char point, char* out, int size);

// The value times 10^places as an integer; false when it exceeds 18 digits.
bool toScaled(const ZMNum* value, int places, int64_t* out);
// value = scaled x 10^-places into target.
void fromScaled(ZMNum* target, int64_t scaled, int places);

}  // namespace fieldnum
