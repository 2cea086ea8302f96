// Conversions between ZMNum (layout.h), 4GL text, C integers and doubles.
//
// Every conversion into a ZMNum starts with check_numeric on the target and ends with
// ZMNumNorm. Nothing fails loudly: bad text sets the thread's error flag (thread_state.h) and
// yields the canonical zero, a text too long for its target is cut or starred. The decimal
// separator follows the thread's decimal-comma and SQL-conversion marks where said. "long" means
// 32 bits here. Doubles are read and written in the "C" locale.
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"

// Integer part: the first `exponent` digits with the sign; 0 when the exponent is 0 or below.
// Saturates at the 32-bit range.
int Ntoi(const ZMNum* n);
// The same into *out; returns the exponent.
int NtoiDigits(const ZMNum* n, int* out);

// Text of n into s: "," as separator in decimal-comma mode unless the SQL-conversion mark is
// set, else ".".
void Ntos(const ZMNum* n, ZMStr* s);
// Text of n with "," (comma non-zero) or "." as separator, at most 40 characters, cut to the
// capacity of s. Numbers with an exponent below -6 (unless the SQL-conversion mark is set) or
// too large for the target are written as d.ddd e[-]x; under the SQL-conversion mark that form
// also sets the error flag. No zero stands before the separator (0.5 is ".5").
void NtosSep(const ZMNum* n, ZMStr* s, int comma);

// The value of n as a double (the text of n with ".", read in the "C" locale).
void Ntod(const ZMNum* n, double* out);

// Text (either form) to ZMNum: blanks before the number, one sign before or after the digits,
// "." (or "," in decimal-comma mode) as the point, an exponent after "E"/"e". Digits beyond the
// capacity are cut, not rounded. Bad text sets the error flag and gives the canonical zero.
void stoN(const ZMStr* s, ZMNum* n);
// Text to double in the "C" locale (0 when nothing can be read).
void stod(const ZMStr* s, double* out);
// An optional sign, then digits only; anything else sets the error flag and gives 0. Saturates
// at the 32-bit range.
int stoint(const ZMStr* s);

// Integers to ZMNum; a target too small for the digits is rounded half up, as ZMNumMove does.
void itoN(int i, ZMNum* n);
void ltoN(int32_t l, ZMNum* n);
void ulltoN(unsigned long long u, ZMNum* n);

// Decimal text of i; when the digits do not fit, the low-order digits are kept ("-" stays).
void itos(int i, ZMStr* s);
// d formatted with "%<width>.<precision>f", or "%f" when both are 0; a text longer than the
// capacity of s fills s with "*" to its capacity.
void dtos(double d, ZMStr* s, int width, int precision);
// dtos into a 48-character string, then stoN.
void dtoN(double d, ZMNum* n, int width, int precision);

// Upper-cases one character in the "C" locale.
int upchar(int c);
