// Byte-string operations behind the text built-ins (UPPER_CASE .. XQUOTE): case conversion,
// stripping by a side letter, comparison, counting, replacing, delimited fields, tokens and
// quoting. Texts are counted byte strings: a pointer and a length. A character set is such a
// text whose bytes are the members of the set. Case conversion uses the C library's mapping
// (C locale) byte by byte.
//
// Results go into a caller's buffer of `room` bytes (the work buffers of ValueWork hold 2,000);
// nothing is written past `room`, and each call answers the length it wrote.
#pragma once

#include <stdint.h>

struct ByteText {
    const unsigned char* bytes = nullptr;
    int length = 0;
};

inline constexpr int kStrWorkBuffer = 2000;

// The built-in codes the workers take.
enum StrOpCode : int {
    kStrCompare = 126,
    kStrUpper = 123,
    kStrLower = 124,
    kStrMixed = 125,
    kStrTrim = 127,
    kStrTrimLeft = 128,
    kStrTrimRight = 129,
    kStrToken = 130,
    kStrCount = 131,
    kStrDelimCount = 132,
    kStrField = 133,
    kStrChange = 134,
    kStrXQuote = 135,
    kStrSQuote = 136,
    kStrDQuote = 137,
};

// Strip flags of a side letter (upper or lower case): L 1, R 2, B 3, A 7, D 8, X 11; any other
// letter 0 (the text stays as it is).
int strStripFlags(unsigned char letter);
// Strips `source` into `out` (room >= source.length): 1 leading set bytes, 2 trailing ones, 4
// every remaining set byte, 8 a set byte equal to the last set byte kept since the last byte
// outside the set. Each step works on the result of the one before.
int strStrip(ByteText source, ByteText set, int flags, unsigned char* out, int room);

// By code: 123 upper, 124 lower, 125 capitalise (the first letter after each blank and at the
// start upper, all others lower), 127 strip with `side`'s first letter ('B' when empty) over
// `set` (a blank when empty), 128 strip leading, 129 strip trailing. Other codes write nothing
// and answer -1.
int strConvert(int code, ByteText source, ByteText set, ByteText side, unsigned char* out, int room);

// 126: 1 when the lengths differ, else 0 when the bytes are equal (case-insensitive with
// `ignoreCase`); 132: the bytes of `text` in the set `other`; 131: that count + 1, or 0 when it
// is 0. Other codes answer 0.
int strCompareCount(int code, ByteText text, ByteText other, bool ignoreCase);
int strCountInSet(ByteText text, ByteText set);

// Every occurrence of `pattern` (left to right, no overlap) replaced by `replacement`, cut at
// `room`. An empty pattern copies the text.
int strReplace(ByteText text, ByteText pattern, ByteText replacement, unsigned char* out, int room);

// Field n (from 1) of `text`, fields separated by any byte of `set`; *delimiter the byte that
// ended it (0 at the end of the text). 0 (and delimiter 0) when the set is empty or there are
// fewer fields.
int getDelimitedField(ByteText text, ByteText set, int n, unsigned char* out, int room, unsigned char* delimiter);

// The bytes from `cursor` up to the first byte of the set or the cursor's end (cut at room);
// *delimiter the byte found (0 at the end). The caller moves the cursor past token and delimiter.
int strNextToken(ByteText cursor, ByteText set, unsigned char* out, int room, unsigned char* delimiter);

// `text` enclosed in `quote`, cut at room.
int strQuote(ByteText text, unsigned char quote, unsigned char* out, int room);
