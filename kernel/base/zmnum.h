// 4GL numbers: validation, normalisation, assignment and rounding of ZMNum values in place.
//
// Layout in layout.h. Every operation keeps these invariants on the numbers it writes:
//   - no trailing zero digit and no leading zero digit (d1 is never 0);
//   - zero is canonical: count 0, sign 0, exponent -128; the capacity byte is never touched when
//     a value becomes zero (only check_numeric's reset changes it);
//   - the count never exceeds the capacity, and digit nibbles beyond the count are zero.
// Rounding is half away from zero (the magnitude is rounded half up, the sign stays).
// Errors are reported through the numbered-error reporter and never stop the caller.
#pragma once

#include "kernel/base/layout.h"

// Validates the capacity byte. A capacity of 23 or more writes the trace line
// "check_numeric: bad max # dgts for NUMERIC @ %p; p-4:" and a dump of the 18 bytes that begin
// 4 bytes before the number (area 0), reports kernel error 603 with the capacity (unless an error
// message is already pending) and resets the number to the canonical zero with capacity 1.
// Returns 0 for a valid number, -1 after a reset. The caller guarantees the 4 bytes before the
// number are readable (numbers sit in data areas behind their slot header).
int check_numeric(ZMNum* number);

// Drops trailing zero digits; all zero digits give the canonical zero.
void ZMNumNorm(ZMNum* number);

// Adds one unit in the last stored digit. A carry out of the first digit raises the exponent;
// past exponent 127 it reports kernel error 28 and the exponent stays at 127.
void ZMNumRoundUp(ZMNum* number);

// Keeps the first n significant digits, rounding half up; n below 0 gives the canonical zero.
void ZMNumRoundDigits(ZMNum* number, int n);

// Rounds half up to `places` decimal places (negative: to tens, hundreds, ...).
void ZMNumRound(ZMNum* number, int places);

// Assigns source to target, rounded half up to the target's capacity. Source and target may be
// the same number.
void ZMNumMove(ZMNum* target, const ZMNum* source);

// Sets number to the canonical zero (capacity unchanged).
void ZMNumSetZero(ZMNum* number);
