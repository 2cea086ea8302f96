// Stored decimal numbers: the packed base-100 DECIMAL field type of record layouts, its in-memory
// record and its conversions to and from text.
//
// In-memory record (decValue): value = 0.d1 d2 ... dn (base 100) x 100^exponent.
//   exponent  int16   power of 100 of the first digit, -64 .. 63
//   sign      int16   1 positive, 0 negative, -1 null (no value)
//   ndigits   int16   significant base-100 digits, 0 .. 16
//   digits    16 x u8 base-100 digits 0 .. 99, most significant first
// Invariants: no leading or trailing zero digit; zero is {-64, 1, 0}; null is {0, -1, 0}.
//
// Stored form of a field of n bytes (a file format):
//   offset 0      1 byte   bit 7: 1 positive, 0 negative; bits 0..6: exponent + 64, with all
//                          seven bits inverted for a negative value
//   offset 1..n-1 1 byte   each: base-100 digits, most significant first, then 0 bytes; a
//                          negative value stores the base-100 complement of its digit bytes
// The first two bytes both 0 mean null. Base-100 complement, reading from the last byte back:
// zero bytes after the last non-zero digit stay 0, that digit d becomes 100 - d, every byte before
// it becomes 99 - b. So -1 in 3 bytes is 3E 63 00 and +1 is C1 01 00. Within one length, the
// stored bytes compare (memcmp) in the order of the values.
//
// Status codes: DEC_OVERFLOW (-1200, exponent clamped to 63), DEC_UNDERFLOW (-1201, clamped to
// -64), DEC_BADTEXT (-1213, record set to zero). They are returned, never reported.
// Each thread has its own conversion buffer (decCvt's result lives there until the next call).
#pragma once

#include <stdint.h>

enum : int {
    DEC_OVERFLOW = -1200,
    DEC_UNDERFLOW = -1201,
    DEC_BADTEXT = -1213,
};

inline constexpr int kDecMaxDigits = 16;

struct decValue {
    int16_t exponent;
    int16_t sign;
    int16_t ndigits;
    uint8_t digits[kDecMaxDigits];
};

// Parses `length` characters of `text`: blanks, optional sign, digits with "," grouping before
// the point, one ".", an optional exponent "e[+-]d..."; or a hexadecimal integer "0x...".
// Blank text gives null. Returns 0, DEC_BADTEXT, DEC_OVERFLOW or DEC_UNDERFLOW.
int decFromText(const char* text, int length, decValue* d);
// -2147483648 gives null. Returns 0.
int decFromInt(int32_t value, decValue* d);
// -32768 gives null, else decFromInt.
int decFromShortOrNull(int value, decValue* d);
// Builds a normalised record (rounding past 16 digits, half up). Sign -1 gives null.
int decFromDigits(decValue* d, int sign, int exponent, const uint8_t* digits, int count);
// Loads the stored form of `n` bytes; returns as decFromDigits.
int decLoad(const uint8_t* bytes, int n, decValue* d);
// Stores into exactly `n` bytes (rounding half up when digits do not fit). Touches no byte past n.
void decStore(const decValue* d, uint8_t* bytes, int n);
// Writes exactly `width` characters (no terminating zero) of fixed-point text with `decimals`
// decimals (negative: as many as the value needs), dropping decimals or falling back to the
// exponential form when the text does not fit. Null gives blanks. Returns 0, or -1 with the
// destination filled with "*" when not even the exponential form fits.
int decToText(const decValue* d, char* dest, int width, int decimals);
// Exponential form "-d.ddde-xx" into `width` characters (left-aligned, the rest untouched).
// `position` and `negative` (may be null) receive the rounded point position and the sign.
// Returns 0, or 1 when it does not fit.
int decToExpText(const decValue* d, char* dest, int width, int* position, int* negative);
// The digit text of the value, rounded half up: `k` digits in all (fixed 0) or after the point
// (fixed 1). *position is the decimal point position, *negative the sign. A null record gives k
// blanks. Returns the thread's conversion buffer, or null when it cannot grow.
const char* decCvt(const decValue* d, int k, int* position, int* negative, int fixed);
const char* decEcvt(const decValue* d, int k, int* position, int* negative);
const char* decFcvt(const decValue* d, int k, int* position, int* negative);
bool decIsZero(const decValue* d);
// Base-100 complement of `count` bytes in place (its own inverse).
void decComplement(uint8_t* bytes, int count);
// Two decimal characters per base-100 digit; writes 2 * count characters (no terminator).
void decDigitsToText(const uint8_t* digits, int count, char* text);
// Pairs of decimal characters back to base-100 digits (a last single character is the tens
// digit); returns the digit count.
int decTextToDigits(const char* text, int length, uint8_t* digits);
// Frees the thread's conversion buffer.
void decFreeBuf();
// Forgets the thread's conversion buffer (thread start); it is rebuilt on demand.
void decResetBuf();
