// Double-byte string conversions (kernel/srck/context/wide_text.h).
#include "kernel/srck/context/wide_text.h"

#include <string.h>

#include "kernel/base/thread_state.h"
#include "kernel/srck/context/codeset.h"

using namespace zmlayout;

namespace {

// A null code set counts as single-byte, which ZMWLitToStr relies on when it passes nullptr. UTF-8
// is excluded by its number whatever maxBytes says, so both converters reach their own UTF-8
// branch.
bool singleByte(const CodeSet* cs) { return !cs || (cs->maxBytes <= 1 && cs->number != kCsUtf8); }

// One UTF-8 character at text[0..length): its code point and byte count, or 0 when the bytes
// are no valid, shortest-form character.
int utf8Decode(const unsigned char* text, int length, uint32_t* cp) {
    // Reads text[0] unchecked, so length must be at least 1; the loop in utf8ToWide guarantees
    // that.
    const unsigned char b = text[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    // n is the whole byte count the lead byte announces, v collects the payload bits, and min is
    // the smallest code point that needs n bytes.
    int n;
    uint32_t v, min;
    if ((b & 0xE0) == 0xC0) n = 2, v = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) n = 3, v = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) n = 4, v = b & 0x07, min = 0x10000;
    else return 0;
    // A character cut off by the end of the text is invalid, and this check keeps the loop below
    // from reading past it.
    if (length < n) return 0;
    for (int i = 1; i < n; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        v = v << 6 | (text[i] & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. The upper limit also
    // catches lead bytes F5 to F7, which pass the mask above: F5 gives at least 0x140000.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

// Needs four writable bytes at out and does not check cp. wideToUtf8 passes nothing above 0x10FFFF
// and has already replaced lone surrogates. For example, 0x20AC takes the three-byte branch and
// gives E2 82 AC.
int utf8Encode(uint32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
        out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

int utf8ToWide(const unsigned char* text, int length, uint16_t* out, int room) {
    int n = 0;
    for (int i = 0; i < length && n < room;) {
        uint32_t cp;
        const int bytes = utf8Decode(text + i, length - i, &cp);
        if (bytes == 0) {
            // Only the offending byte is consumed, so decoding resumes at the very next one: C3 28
            // gives 0x00C3 and then 0x0028.
            out[n++] = text[i++];
        } else if (cp < 0x10000) {
            out[n++] = static_cast<uint16_t>(cp);
            i += bytes;
        } else {
            // With one unit of room left the conversion ends here, so the output never finishes on
            // half a pair.
            if (n + 2 > room) break;
            cp -= 0x10000;
            // The reduced value fits 20 bits, ten for each half. U+1D11E leaves 0xD11E: the high
            // bits 0x34 give 0xD834, the low bits 0x11E give 0xDD1E.
            out[n++] = static_cast<uint16_t>(0xD800 | cp >> 10);
            out[n++] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
            i += bytes;
        }
    }
    return n;
}

int wideToUtf8(const uint16_t* units, int count, unsigned char* out, int room) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Inverse of the split in utf8ToWide: D834 DD1E gives 0x10000 + 0xD000 + 0x11E =
            // 0x1D11E. The extra increment of i skips the second half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = ' ';  // half a pair: no character
        }
        // Encoded into a scratch buffer first, so the byte count is known before anything is
        // written; a character that does not fit ends the output whole.
        unsigned char bytes[4];
        const int k = utf8Encode(cp, bytes);
        if (n + k > room) break;
        memcpy(out + n, bytes, size_t(k));
        n += k;
    }
    return n;
}

}  // namespace

int csPairLookupIn(const CodeSet* cs, int key, int direction) {
    if (!cs) return 0;
    // Linear search in table order, so the first matching entry wins when a pair or a combined
    // value occurs twice.
    for (int i = 0; i < cs->combinationCount; ++i) {
        const uint16_t pair = cs->combinations[i][0], combined = cs->combinations[i][1];
        if (direction == 1 && combined == key) return pair;
        if (direction == 0 && pair == key) return combined;
    }
    return 0;
}

int csPairLookup(int key, int direction) { return csPairLookupIn(csSession(), key, direction); }

int bytesToWide(const CodeSet* cs, const unsigned char* text, int length, uint16_t* out, int room) {
    if (singleByte(cs)) {
        int n = 0;
        // Writes (length + 1) / 2 units if there is room: "ABC" becomes 0x4142, 0x4300.
        for (int i = 0; i < length && n < room; i += 2, ++n)
            out[n] = static_cast<uint16_t>(text[i] << 8 | (i + 1 < length ? text[i + 1] : 0));
        return n;
    }
    if (cs->number == kCsUtf8) return utf8ToWide(text, length, out, room);
    const uint16_t blank = wideBlank();
    int n = 0;
    for (int i = 0; i < length && n < room;) {
        const unsigned char b = text[i];
        if (i + 1 < length) {
            const int pair = b << 8 | text[i + 1];
            // The combination table is asked before the lead-byte class, so a listed pair is
            // combined even though its first byte may also start a double-byte character.
            if (const int combined = csPairLookupIn(cs, pair, 0)) {
                out[n++] = static_cast<uint16_t>(combined);
                i += 2;
                continue;
            }
            if (cs->classes[b] & CS_DBCS_FIRST) {
                out[n++] = static_cast<uint16_t>(pair);
                i += 2;
                continue;
            }
        }
        const uint16_t w = cs->wide[b];
        out[n++] = (w == b || w == 0) ? blank : w;
        ++i;
    }
    return n;
}

int wideToBytes(const CodeSet* cs, const uint16_t* units, int count, unsigned char* out, int room) {
    if (singleByte(cs)) {
        int n = 0;
        for (int i = 0; i < count && n < room; ++i) {
            out[n++] = static_cast<unsigned char>(units[i] >> 8);
            if (n < room) out[n++] = static_cast<unsigned char>(units[i]);
        }
        // Undoes the padding of an odd count: 0x4142, 0x4300 unpacks to four bytes and ends as the
        // three of "ABC". One zero byte at most is dropped.
        if (n > 0 && out[n - 1] == 0) --n;
        return n;
    }
    if (cs->number == kCsUtf8) return wideToUtf8(units, count, out, room);
    int n = 0;
    for (int i = 0; i < count && n < room; ++i) {
        uint16_t c = units[i];
        // Entry 0 is the replacement, entries 1 and 2 the values it stands in for; a zero in entry
        // 2 matches nothing. The search stops at the first hit, so a replacement is not itself
        // replaced again.
        for (int k = 0; k < cs->equivalentCount; ++k)
            if (cs->equivalents[k][1] == c || (cs->equivalents[k][2] != 0 && cs->equivalents[k][2] == c)) {
                c = cs->equivalents[k][0];
                break;
            }
        if (const int pair = csPairLookupIn(cs, c, 1)) {
            out[n++] = static_cast<unsigned char>(pair >> 8);
            if (n < room) out[n++] = static_cast<unsigned char>(pair);
            continue;
        }
        int byte = -1;
        // Searches the byte-to-wide table backwards; the lowest byte wins if several share a
        // value. Unit 0 is excluded because a 0 entry means the byte has no wide value.
        for (int b = 0; b < 256 && byte < 0; ++b)
            if (cs->wide[b] == c && c != 0) byte = b;
        if (byte >= 0) {
            out[n++] = static_cast<unsigned char>(byte);
        } else if ((cs->classes[c >> 8] & CS_DBCS_FIRST) && (cs->classes[c & 0xFF] & CS_DBCS_SECOND)) {
            if (n + 2 > room) break;
            out[n++] = static_cast<unsigned char>(c >> 8);
            out[n++] = static_cast<unsigned char>(c);
        } else {
            out[n++] = ' ';
        }
    }
    return n;
}

void ZMWLitToStr(const ZMWStr* wide, ZMStr* text) {
    // The units are copied out through wstrUnit because the string stores them high byte first,
    // while wideToBytes works on host-order integers.
    uint16_t units[256];
    const int count = wstrLength(wide);
    for (int i = 0; i < count; ++i) units[i] = wstrUnit(wide, i);
    // The null code set forces plain unpacking, so the literal's bytes arrive unchanged even in a
    // UTF-8 or double-byte session.
    const int n = wideToBytes(nullptr, units, count, reinterpret_cast<unsigned char*>(strText(text)), strCapacity(text));
    strSetLength(text, n);
}

void ZMWStrToStr(const ZMWStr* wide, ZMStr* text) {
    const CodeSet* cs = csSession();
    uint16_t units[256];
    const int count = wstrLength(wide);
    for (int i = 0; i < count; ++i) units[i] = wstrUnit(wide, i);
    char* out = strText(text);
    // Without a text buffer nothing is converted and the length is set to 0.
    const int n = out ? wideToBytes(cs, units, count, reinterpret_cast<unsigned char*>(out), strCapacity(text)) : 0;
    strSetLength(text, n);
}

void ZMStrToWStr(const ZMStr* text, ZMWStr* wide) {
    const CodeSet* cs = csSession();
    uint16_t units[256];
    const char* in = strText(text);
    const int n = in ? bytesToWide(cs, reinterpret_cast<const unsigned char*>(in), strLength(text), units,
                                   wstrCapacity(wide))
                     : 0;
    for (int i = 0; i < n; ++i) wstrSetUnit(wide, i, units[i]);
    wstrSetLength(wide, n);
}

int ZMWStrIndex(const ZMWStr* pattern, const ZMWStr* subject) {
    const int p = wstrLength(pattern), s = wstrLength(subject);
    // Without the first test an empty pattern would match at once and answer 1.
    if (p == 0 || p > s) return 0;
    // The bound keeps start + k inside the subject. Pattern 0x102 in 0x100, 0x101, 0x102 matches
    // at start 2 and answers 3.
    for (int start = 0; start + p <= s; ++start) {
        int k = 0;
        while (k < p && wstrUnit(subject, start + k) == wstrUnit(pattern, k)) ++k;
        if (k == p) return start + 1;
    }
    return 0;
}
