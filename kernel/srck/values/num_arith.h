// 4GL number arithmetic: ZMNum values (kernel/base/layout.h) changed in place.
//
// Exact decimal arithmetic on the digits with the kernel's precision rules:
//   - results are rounded half up (magnitude; the sign stays) to the target's maximum digits;
//   - adding or subtracting two non-zero numbers first ignores the digits of either operand that
//     lie beyond position m + 1 counted from the larger exponent (m = the target's maximum
//     digits), so with m = 3, 1 - 0.0006 is 1 while 1 - 0.006 is 0.994;
//   - a divisor of one significant digit truncates the quotient to m digits; longer divisors
//     round it half up on a guard digit (2 / 3 = 0.66666, 1 / 0.15 = 6.6667 with m = 5).
// Errors go to the numbered-error reporter and never stop the caller: 24 division by zero
// (target unchanged), 28 exponent out of range (-127..127, clamped, digits kept), 176 zero to
// the power zero (target unchanged). The operand is never changed.
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"

// The number from an array of `count` digit cells (0..9, cell 0 most significant) with the given
// sign and exponent (the digits before the point of 0.c0 c1 ...), rounded half up to the target's
// maximum digits. All-zero cells give the canonical zero.
void ZMNumPack(ZMNum* target, int negative, int exponent, int count, const int16_t* cells);

void ZMNumTrunc(ZMNum* number);  // integer part, towards zero (INT)
void ZMNumFrac(ZMNum* number);   // fractional part, with the sign (FRAC)
void ZMNumAdd(ZMNum* target, const ZMNum* operand);
void ZMNumSub(ZMNum* target, const ZMNum* operand);  // the same object gives the canonical zero
void ZMNumMul(ZMNum* target, const ZMNum* operand);
void ZMNumDiv(ZMNum* target, const ZMNum* divisor);
// Integer exponents of up to 9 digits multiply exactly (through a 20-digit temporary); other
// exponents go through double precision (ZMNumPowReal), rounded to the current precision.
void ZMNumPow(ZMNum* target, const ZMNum* exponent);
void ZMNumPowReal(ZMNum* target, const ZMNum* exponent);
// The remainder of target / divisor with the sign of target (REM): target - trunc(target /
// divisor) * divisor, each step at the target's maximum digits. A zero divisor reports error 24
// and leaves the target unchanged.
void ZMNumRem(ZMNum* target, const ZMNum* divisor);
// Compares two numbers: 0 when sign byte, exponent, digit count and every digit are equal; when
// the sign bytes differ, the second's sign byte minus the first's; otherwise the first
// difference of exponent, digits (up to the shorter count) and digit count decides, positive
// when the first is larger, the order reversed for negative numbers.
int ZMNumCompare(const ZMNum* left, const ZMNum* right);
void ZMNumIncr(ZMNum* number);  // + 1
void ZMNumDecr(ZMNum* number);  // - 1
// ZMNumAdd for callers holding untyped pointers.
void ZMNumAddFn(void* target, const void* operand);

// The session's constants one and minus one (one digit each). Until the session builds its own
// (setNumberConstants, which keeps the pointers, not copies), built-in ones are used.
const ZMNum* numberConstantOne();
const ZMNum* numberConstantMinusOne();
void setNumberConstants(const ZMNum* one, const ZMNum* minusOne);

// The number of decimal places of real powers (the PRECISION built-in); 6 per thread until set.
int currentPrecision();
void setCurrentPrecision(int places);
