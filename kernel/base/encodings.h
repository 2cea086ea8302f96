// Decoders of encoded data values and the UTF-16/UTF-8 conversions of wide columns.
//
// 8-to-7 ("DCD") form: groups of 8 bytes, 7 data bytes then a flag byte.
//   | byte | meaning                                                                         |
//   |------|---------------------------------------------------------------------------------|
//   | 0..6 | data bytes                                                                      |
//   | 7    | flags: bit k set means data byte k keeps only its low five bits; the value 0x80 |
//   |      | alone means "keep all seven whole"                                              |
//   A final short group of r + 1 bytes (r = 0..6) holds r data bytes and its flag byte last;
//   there data byte k is governed by flag bit 7 - r + k, and 0x80 has no special meaning.
//
// The kernel's base64 form: the RFC 4648 alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/") with
// "." as padding, but packed low bits first, so it is not standard base64. Each group of four
// 6-bit values c0 c1 c2 c3 gives three bytes:
//   byte 0 = c0 + (c1 * 64 mod 256)
//   byte 1 = c1 / 4 + (c2 * 16 mod 256)
//   byte 2 = c2 / 16 + c3 * 4 (mod 256)
//   Only the last group may be padded: "xx.." gives one byte, "xxx." two.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Decodes the 8-to-7 form of `n` bytes into dst (room for `size`). Returns the bytes written, or
// 0 (nothing written) when dst is too small.
int dec8to7(const unsigned char* src, int n, unsigned char* dst, int size);

// Decodes the kernel's base64 form of `n` characters into dst (room for `size`). Returns the
// bytes written; 0 with nothing written when n is not a multiple of 4, a character is outside
// the alphabet, padding stands anywhere but in the last two places of the last group (or a
// padded place is followed by an unpadded one), or dst is too small.
int b64Decode(const char* src, int n, unsigned char* dst, int size);

// UTF conversions (UTF-16 in host-order code units). Results:
enum : int {
    UTF_OK = 0,               // all of the source converted
    UTF_SOURCE_EXHAUSTED = 1,  // the source ends inside a character
    UTF_TARGET_FULL = 2,      // the next character does not fit into the target
    UTF_ILLEGAL = 3,          // an illegal source character
};
// Both advance *src and *dst past what they converted and stop at the first character they
// cannot convert, leaving *src at its start.
//
// utf16ToUtf8: a surrogate pair gives one four-byte character. An unpaired surrogate is illegal
// (strict); with `lenient` it is written unchanged as its three-byte form (D800 -> ED A0 80).
int utf16ToUtf8(const uint16_t** src, const uint16_t* srcEnd, unsigned char** dst,
                unsigned char* dstEnd, bool lenient);
// utf8ToUtf16: sequences of one to four bytes by the Unicode standard's table of well-formed
// sequences (no overlong forms; second byte limits after E0, ED, F0 and F4); code points above
// U+FFFF give surrogate pairs. Strict: anything else is illegal. With `lenient`, a well-built
// sequence whose code point cannot be represented (a surrogate, or above U+10FFFF, from the
// lead bytes ED, F4 to F7) becomes U+FFFD; overlong forms, stray continuation bytes and
// lead bytes F8 to FF stay illegal.
int utf8ToUtf16(const unsigned char** src, const unsigned char* srcEnd, uint16_t** dst,
                uint16_t* dstEnd, bool lenient);
// True when the `length` bytes form exactly one well-formed UTF-8 sequence (as the strict
// conversion accepts it).
bool isLegalUtf8(const unsigned char* bytes, int length);
