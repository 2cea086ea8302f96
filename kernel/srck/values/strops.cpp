// Byte-string operations of the text built-ins (kernel/srck/values/strops.h).
#include "kernel/srck/values/strops.h"

#include <ctype.h>
#include <string.h>

namespace {

// The length is tested first, so an empty set, whose pointer may be null, never reaches memchr.
bool inSet(ByteText set, unsigned char c) {
    return set.length > 0 && memchr(set.bytes, c, size_t(set.length)) != nullptr;
}

// Cuts n to the room and answers what was copied; a negative n or room counts as 0. memmove keeps
// the copy right when the two ranges overlap.
int copyCut(const unsigned char* from, int n, unsigned char* out, int room) {
    if (n > room) n = room;
    if (n > 0) memmove(out, from, size_t(n));
    return n < 0 ? 0 : n;
}

}  // namespace

int strStripFlags(unsigned char letter) {
    switch (toupper(letter)) {
    case 'L': return 1;
    case 'R': return 2;
    case 'B': return 3;
    case 'A': return 7;
    case 'D': return 8;
    case 'X': return 11;
    default: return 0;
    }
}

// The ends are trimmed by moving begin and end, then one pass copies the rest. Flags add up: X is
// 11 = 1 + 2 + 8, so " a   b " over a blank first becomes "a   b", then "a b".
int strStrip(ByteText source, ByteText set, int flags, unsigned char* out, int room) {
    int begin = 0, end = source.length;
    if (flags & 1)
        while (begin < end && inSet(set, source.bytes[begin])) ++begin;
    if (flags & 2)
        while (end > begin && inSet(set, source.bytes[end - 1])) --end;
    int n = 0;
    // Tells "no set byte kept in this run" from a kept byte of value 0, which may itself be a
    // member of the set.
    bool haveKept = false;
    unsigned char lastKept = 0;
    for (int i = begin; i < end && n < room; ++i) {
        const unsigned char c = source.bytes[i];
        if (!inSet(set, c)) {
            haveKept = false;
            out[n++] = c;
            continue;
        }
        if (flags & 4) continue;
        // With the set "-.", "a--..b" loses the second '-', keeps the first '.' because it differs
        // from the last kept byte, and loses the second '.', giving "a-.b".
        if ((flags & 8) && haveKept && c == lastKept) continue;
        haveKept = true;
        lastKept = c;
        out[n++] = c;
    }
    return n;
}

int strConvert(int code, ByteText source, ByteText set, ByteText side, unsigned char* out, int room) {
    static const unsigned char blank = ' ';
    const int n = source.length < room ? source.length : room;
    switch (code) {
    case kStrUpper:
        for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(toupper(source.bytes[i]));
        return n;
    case kStrLower:
        for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(tolower(source.bytes[i]));
        return n;
    case kStrMixed: {
        bool start = true;
        for (int i = 0; i < n; ++i) {
            const unsigned char c = source.bytes[i];
            out[i] = static_cast<unsigned char>(start ? toupper(c) : tolower(c));
            // Only a blank starts a new word: "a-b c" becomes "A-b C".
            start = c == ' ';
        }
        return n;
    }
    case kStrTrim:
    case kStrTrimLeft:
    case kStrTrimRight: {
        // The default set points at a static byte, so it stays valid through the strStrip call
        // below.
        if (set.length == 0) set = {&blank, 1};
        unsigned char letter = code == kStrTrimLeft ? 'L' : code == kStrTrimRight ? 'R' : 'B';
        // `side` counts for kStrTrim alone; the left and right codes ignore it. An unknown letter
        // gives flags 0, and strStrip then copies the text unchanged.
        if (code == kStrTrim && side.length > 0) letter = side.bytes[0];
        return strStrip(source, set, strStripFlags(letter), out, room);
    }
    default:
        return -1;
    }
}

int strCountInSet(ByteText text, ByteText set) {
    int count = 0;
    for (int i = 0; i < text.length; ++i)
        if (inSet(set, text.bytes[i])) ++count;
    return count;
}

int strCompareCount(int code, ByteText text, ByteText other, bool ignoreCase) {
    switch (code) {
    case kStrCompare:
        if (text.length != other.length) return 1;
        for (int i = 0; i < text.length; ++i) {
            unsigned char a = text.bytes[i], b = other.bytes[i];
            if (ignoreCase) {
                a = static_cast<unsigned char>(toupper(a));
                b = static_cast<unsigned char>(toupper(b));
            }
            if (a != b) return 1;
        }
        return 0;
    case kStrDelimCount:
        return strCountInSet(text, other);
    case kStrCount: {
        const int count = strCountInSet(text, other);
        // Two delimiters in "a,b;c" give 3, the number of fields, but a text without a delimiter
        // gives 0, not 1.
        return count ? count + 1 : 0;
    }
    default:
        return 0;
    }
}

int strReplace(ByteText text, ByteText pattern, ByteText replacement, unsigned char* out, int room) {
    // An empty pattern would match at each position without moving i, and with an empty
    // replacement the loop below would never end.
    if (pattern.length == 0) return copyCut(text.bytes, text.length, out, room);
    int n = 0, i = 0;
    while (i < text.length && n < room) {
        // The length test comes first so that memcmp does not read past the end of the text.
        if (i + pattern.length <= text.length && memcmp(text.bytes + i, pattern.bytes, size_t(pattern.length)) == 0) {
            // The replacement is not searched again, and i skips the whole match: "aaa" with "aa"
            // to "b" matches once at 0, then copies the last 'a', giving "ba". `out` must not
            // overlap the text, as a longer replacement would overwrite bytes still to be read.
            n += copyCut(replacement.bytes, replacement.length, out + n, room - n);
            i += pattern.length;
        } else {
            out[n++] = text.bytes[i++];
        }
    }
    return n;
}

int getDelimitedField(ByteText text, ByteText set, int n, unsigned char* out, int room, unsigned char* delimiter) {
    *delimiter = 0;
    if (set.length == 0 || n < 1) return 0;
    int start = 0;
    for (int field = 1; field < n; ++field) {
        while (start < text.length && !inSet(set, text.bytes[start])) ++start;
        // The text ended before field n began. A delimiter as the last byte does not end here:
        // "x," has an empty field 2, which also answers 0 with delimiter 0.
        if (start >= text.length) return 0;
        ++start;  // past the delimiter
    }
    int end = start;
    while (end < text.length && !inSet(set, text.bytes[end])) ++end;
    // Taken from the text, so it is reported even when the field itself is cut at the room.
    if (end < text.length) *delimiter = text.bytes[end];
    return copyCut(text.bytes + start, end - start, out, room);
}

// The answer is the copied length. For a token longer than the room it is less than the distance
// to the delimiter.
int strNextToken(ByteText cursor, ByteText set, unsigned char* out, int room, unsigned char* delimiter) {
    int end = 0;
    while (end < cursor.length && !inSet(set, cursor.bytes[end])) ++end;
    *delimiter = end < cursor.length ? cursor.bytes[end] : 0;
    return copyCut(cursor.bytes, end, out, room);
}

int strQuote(ByteText text, unsigned char quote, unsigned char* out, int room) {
    if (room <= 0) return 0;
    int n = 0;
    out[n++] = quote;
    n += copyCut(text.bytes, text.length, out + n, room - n);
    // The closing quote is written only if room is left: "abc" in a room of 3 gives the opening
    // quote, a and b.
    if (n < room) out[n++] = quote;
    return n;
}
