// Conversions between the session's texts (ZMStr, in the session code set) and double-byte
// strings (ZMWStr, 16-bit units high byte first), and the search in double-byte strings.
//
// By the session code set (kernel/srck/context/codeset.h):
//   - single-byte sets: the text's bytes are packed two to a unit as they are (an odd count
//     completed with a zero byte), and unpacked again dropping a trailing zero byte;
//   - UTF-8 (12): a character becomes one unit with its Unicode value, a character beyond the
//     basic plane two (a surrogate pair); bytes that are no valid UTF-8 become one unit each with
//     the byte's value. Back, every unit (or pair) is written as its UTF-8 bytes;
//   - other multi-byte sets: a byte pair of the combination table becomes its combined value, a
//     double-byte character its two bytes, any other byte its wide value from the code set's
//     256-entry table (a byte whose entry is the byte itself, or 0, becomes the wide blank). Back,
//     a unit is first replaced by the value whose equivalent it is; a combined value is written
//     as its pair, a value of the 256-entry table as that byte, a double-byte character as its
//     two bytes, anything else as a blank.
// No conversion writes past the target's capacity; a lead byte at the text's end is one byte.
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"

struct CodeSet;

// Direction 1: the pair code (first * 256 + second) whose combined value is `key`; direction 0:
// the combined value of pair code `key`; 0 when there is none. Of the session code set.
int csPairLookup(int key, int direction);
int csPairLookupIn(const CodeSet* cs, int key, int direction);

// The literal's bytes (2 per unit) into the text up to its capacity, a trailing zero byte
// dropped.
void ZMWLitToStr(const ZMWStr* wide, ZMStr* text);
void ZMWStrToStr(const ZMWStr* wide, ZMStr* text);
void ZMStrToWStr(const ZMStr* text, ZMWStr* wide);
// The same on raw bytes and units: answer the count written (at most `room`).
int wideToBytes(const CodeSet* cs, const uint16_t* units, int count, unsigned char* out, int room);
int bytesToWide(const CodeSet* cs, const unsigned char* text, int length, uint16_t* out, int room);

// 1-based position of the pattern's units in the subject, 0 when absent or the pattern is empty.
int ZMWStrIndex(const ZMWStr* pattern, const ZMWStr* subject);
