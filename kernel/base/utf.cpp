// UTF-16 <-> UTF-8 conversions of the SQL Server driver's wide columns.
#include <stddef.h>

#include "kernel/base/encodings.h"

namespace {

constexpr uint32_t kHighFirst = 0xD800, kHighLast = 0xDBFF;
constexpr uint32_t kLowFirst = 0xDC00, kLowLast = 0xDFFF;
constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

inline bool continuation(unsigned c) { return (c & 0xC0) == 0x80; }

// One UTF-8 character at s (n bytes available, n >= 1, s[0] >= 0x80). Sets *length and *cp and
// answers UTF_OK, UTF_SOURCE_EXHAUSTED when the bytes there are a correct start of a character
// that ends beyond n, or UTF_ILLEGAL.
inline __attribute__((always_inline)) int decodeOne(const unsigned char* s, ptrdiff_t n,
                                                 bool lenient, int* length, uint32_t* cp) {
    const unsigned b = s[0];
    int len;
    unsigned lo = 0x80, hi = 0xBF;  // limits of the second byte
    // 0xC0 and 0xC1 could only start two-byte forms of ASCII characters. They end as illegal, as
    // does a continuation byte in first place.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        // A smaller second byte would spell a value below 0x800, which has a shorter form. The
        // limit 0x90 after 0xF0 does the same for values below 0x10000.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED && !lenient) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && (b <= 0xF4 || (lenient && b <= 0xF7))) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4 && !lenient) hi = 0x8F;  // above U+10FFFF
    } else {
        return UTF_ILLEGAL;
    }
    if (n < 2) return UTF_SOURCE_EXHAUSTED;
    const unsigned c1 = s[1];
    // Each byte present is checked before the next one is asked for, so a bad start is illegal
    // even when cut short: E0 80 is illegal, while E2 82 is only exhausted.
    if (c1 < lo || c1 > hi) return UTF_ILLEGAL;
    uint32_t value;
    if (len == 2) {
        value = (b & 0x1F) << 6 | (c1 & 0x3F);
    } else {
        if (n < 3) return UTF_SOURCE_EXHAUSTED;
        const unsigned c2 = s[2];
        if (!continuation(c2)) return UTF_ILLEGAL;
        if (len == 3) {
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
            value = (b & 0x0F) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F);
        } else {
            if (n < 4) return UTF_SOURCE_EXHAUSTED;
            const unsigned c3 = s[3];
            if (!continuation(c3)) return UTF_ILLEGAL;
            value = (b & 0x07) << 18 | (c1 & 0x3F) << 12 | (c2 & 0x3F) << 6 | (c3 & 0x3F);
        }
        // Only the lenient limits let these through.
        if ((value >= kHighFirst && value <= kLowLast) || value > kMaxCodePoint) {
            // The length stays that of the bytes read, so a surrogate pair spelled as two
            // three-byte characters becomes two replacement characters, not one code point.
            value = kReplacement;
        }
    }
    *length = len;
    *cp = value;
    return UTF_OK;
}

}  // namespace

// Converts whole characters only. On any result, *src and *dst stand behind the last character
// completed, so a caller can supply more input or room and continue from there.
int utf16ToUtf8(const uint16_t** src, const uint16_t* srcEnd, unsigned char** dst,
                unsigned char* dstEnd, bool lenient) {
    const uint16_t* s = *src;
    unsigned char* d = *dst;
    int result = UTF_OK;
    while (s < srcEnd) {
        uint32_t u = *s;
        if (u < 0x80) {
            if (d >= dstEnd) {
                result = UTF_TARGET_FULL;
                break;
            }
            *d++ = static_cast<unsigned char>(u);
            ++s;
            continue;
        }
        int units = 1;
        if (u >= kHighFirst && u <= kHighLast) {
            // Reported in lenient mode too, because the missing low surrogate may be the first
            // unit of the next piece.
            if (s + 1 >= srcEnd) {
                result = UTF_SOURCE_EXHAUSTED;
                break;
            }
            const uint32_t low = s[1];
            if (low >= kLowFirst && low <= kLowLast) {
                // D83D DE00 gives 0xF400 + 0x200 + 0x10000 = 0x1F600.
                u = ((u - kHighFirst) << 10) + (low - kLowFirst) + 0x10000;
                units = 2;
            } else if (!lenient) {
                result = UTF_ILLEGAL;
                break;
            }
        } else if (u >= kLowFirst && u <= kLowLast && !lenient) {
            result = UTF_ILLEGAL;
            break;
        }
        // In lenient mode a lone surrogate arrives here unchanged and is written as three bytes.
        // utf8ToUtf16 does not restore it: its lenient mode reads those bytes as 0xFFFD.
        const int bytes = u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
        if (dstEnd - d < bytes) {
            result = UTF_TARGET_FULL;
            break;
        }
        // Fills from the last byte backwards, six bits at a time, leaving the top bits for the
        // lead byte. 0x20AC writes AC, then 82, and the remaining 2 makes E2.
        switch (bytes) {
            case 4:
                d[3] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                u >>= 6;
                [[fallthrough]];
            case 3:
                d[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                u >>= 6;
                [[fallthrough]];
            default:
                d[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                u >>= 6;
                d[0] = static_cast<unsigned char>(u | (bytes == 2 ? 0xC0 : bytes == 3 ? 0xE0 : 0xF0));
        }
        d += bytes;
        s += units;
    }
    *src = s;
    *dst = d;
    return result;
}

// Follows the same resume rule as utf16ToUtf8: a character that is cut short, illegal or without
// room is left unread, and the pointers stop before it.
int utf8ToUtf16(const unsigned char** src, const unsigned char* srcEnd, uint16_t** dst,
                uint16_t* dstEnd, bool lenient) {
    const unsigned char* s = *src;
    uint16_t* d = *dst;
    int result = UTF_OK;
    while (s < srcEnd) {
        if (*s < 0x80) {
            if (d >= dstEnd) {
                result = UTF_TARGET_FULL;
                break;
            }
            *d++ = *s++;
            continue;
        }
        int length = 0;
        uint32_t cp = 0;
        result = decodeOne(s, srcEnd - s, lenient, &length, &cp);
        if (result != UTF_OK) break;
        if (cp >= 0x10000) {
            // Both halves are written or neither, so the output never ends in half a pair.
            if (dstEnd - d < 2) {
                result = UTF_TARGET_FULL;
                break;
            }
            // 0x1F600 leaves 0xF600; its upper ten bits 0x3D give D83D and its lower ten 0x200
            // give DE00.
            cp -= 0x10000;
            d[0] = static_cast<uint16_t>(kHighFirst + (cp >> 10));
            d[1] = static_cast<uint16_t>(kLowFirst + (cp & 0x3FF));
            d += 2;
        } else {
            if (d >= dstEnd) {
                result = UTF_TARGET_FULL;
                break;
            }
            *d++ = static_cast<uint16_t>(cp);
        }
        s += length;
    }
    *src = s;
    *dst = d;
    return result;
}

// True for exactly one character under the strict rules. C3 A9 passes with length 2, but fails
// with length 3 because a byte is left over, and with length 1 because it is incomplete.
bool isLegalUtf8(const unsigned char* bytes, int length) {
    if (!bytes || length < 1 || length > 4) return false;
    if (bytes[0] < 0x80) return length == 1;
    int decoded = 0;
    uint32_t cp = 0;
    return decodeOne(bytes, length, false, &decoded, &cp) == UTF_OK && decoded == length;
}
