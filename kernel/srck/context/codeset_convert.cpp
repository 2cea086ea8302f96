// Conversion of texts between code sets: by table, and arithmetically between Shift-JIS and
// EUC-JP (both JIS X 0208: row and cell from the Shift-JIS pair, each plus 0xA0 in EUC-JP).
#include <string.h>

#include <algorithm>
#include <new>

#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/codeset_internal.h"

namespace {

// Converts texts between code sets, building every result in one session-wide buffer that is
// allocated on first use and overwritten by the next conversion. csConvert picks the path from the
// two sets: arithmetic between Shift-JIS and EUC-JP, a plain copy, or a byte map cached for the
// last pair. The in-place calls go through csConvert and copy the result back over the caller's
// text. A text given to csConvert must not lie in that buffer, since the copy path uses memcpy.
unsigned char* conversionBuffer() {
    CodeSetState& st = cs::state();
    if (!st.buffer) st.buffer.reset(new (std::nothrow) unsigned char[kCsBufferSize]);
    return st.buffer.get();
}

// The lowest byte of `to` whose Unicode value is `value` (above 255), or its default character.
uint8_t highByte(const CodeSet& to, uint16_t value) {
    // Entries ascend as value << 8 | byte, so searching for value << 8 lands on the value's lowest
    // byte: 0x20AC at byte 0x80 is stored as 0x20AC80 and searched as 0x20AC00.
    const uint32_t* begin = to.high.get();
    const uint32_t* end = begin + to.highCount;
    const uint32_t* at = std::lower_bound(begin, end, uint32_t(value) << 8);
    return at != end && (*at >> 8) == value ? uint8_t(*at & 0xFF) : to.defaultChar;
}

// The map is kept by the addresses of both sets, so repeated texts between the same pair need no
// rebuild; the opposite direction replaces it.
const uint8_t* pairTable(const CodeSet& from, const CodeSet& to) {
    CodeSetTable& t = cs::state().table;
    if (!t.valid || t.from != &from || t.to != &to) {
        for (int b = 0; b < 256; ++b) {
            const uint16_t u = from.unicode[b];
            t.map[b] = u < 256 ? uint8_t(to.reverse[u]) : highByte(to, u);
        }
        t.from = &from;
        t.to = &to;
        t.valid = true;
    }
    return t.map;
}

// Shift-JIS to EUC-JP into out (at most room bytes); the bytes written, *cut when input was left.
int shiftJisToEuc(const unsigned char* in, int length, const CodeSet& from, unsigned char* out, int room, bool* cut) {
    int n = 0, i = 0;
    while (i < length) {
        const unsigned char b = in[i];
        const bool lead = (from.classes[b] & CS_DBCS_FIRST) != 0;
        // A lead byte without its second byte is copied as it is.
        if (b <= 128 || (lead && i + 1 >= length)) {
            // Room is tested before each character, so one that does not fit is left out whole and
            // the break leaves i < length.
            if (n + 1 > room) break;
            out[n++] = b;
            ++i;
            continue;
        }
        if (!lead) {
            // A single-byte character above 128: half-width katakana.
            if (n + 2 > room) break;
            out[n++] = 0x8E;
            out[n++] = b;
            ++i;
            continue;
        }
        const unsigned char s2 = in[i + 1];
        // Lead bytes skip 0xA0 to 0xDF, so the upper range moves down to follow 0x9F, and each
        // lead covers two rows. For 0x82 0xA0 the row starts as 0x23, the second byte makes it
        // 0x24 and the cell 0x22, which gives 0xA4 0xA2.
        int s1 = b >= 0xE0 ? b - 0x40 : b;
        int row = (s1 - 0x81) * 2 + 0x21;
        int cell;
        if (s2 >= 0x9F) {
            ++row;
            cell = s2 - 0x7E;
        } else {
            // Second bytes skip 0x7F: 0x7E gives cell 0x5F and 0x80 gives 0x60.
            cell = s2 >= 0x80 ? s2 - 0x20 : s2 - 0x1F;
        }
        const int e1 = row + 0x80, e2 = cell + 0x80;
        if (n + 2 > room) break;
        // A pair that falls outside the table is copied; 0xF0 0x40, for example, gives e1 = 0xFF.
        if (e1 >= 0xA1 && e1 <= 0xFE && e2 >= 0xA1 && e2 <= 0xFE) {
            out[n++] = uint8_t(e1);
            out[n++] = uint8_t(e2);
        } else {
            out[n++] = b;
            out[n++] = s2;
        }
        i += 2;
    }
    *cut = i < length;
    return n;
}

int eucToShiftJis(const unsigned char* in, int length, unsigned char* out, int room, bool* cut) {
    int n = 0, i = 0;
    while (i < length) {
        const unsigned char b = in[i];
        if (i + 1 < length && b >= 0xA1 && b <= 0xFE && in[i + 1] >= 0xA1 && in[i + 1] <= 0xFE) {
            if (n + 2 > room) break;
            const int j1 = b - 0x80, j2 = in[i + 1] - 0x80;
            // Two rows share a lead byte: 0x23 and 0x24 both give 0x82, and the row's parity
            // selects the lower or upper half of the second bytes.
            int s1 = ((j1 + 1) >> 1) + 0x70;
            if (s1 >= 0xA0) s1 += 0x40;
            int s2;
            if (j1 & 1) {
                s2 = j2 + 0x1F;
                if (s2 >= 0x7F) ++s2;
            } else {
                s2 = j2 + 0x7E;
            }
            out[n++] = uint8_t(s1);
            out[n++] = uint8_t(s2);
            i += 2;
        } else if (i + 1 < length && b == 0x8E && in[i + 1] >= 0xA1 && in[i + 1] <= 0xDF) {
            if (n + 1 > room) break;
            out[n++] = in[i + 1];
            i += 2;
        } else {
            if (n + 1 > room) break;
            out[n++] = b;
            ++i;
        }
    }
    *cut = i < length;
    return n;
}

int convertInPlace(unsigned char* buffer, int length, int room, const CodeSet* from, const CodeSet* to) {
    int n = 0;
    bool cut = false;
    const unsigned char* out = csConvert(buffer, length, room, from, to, &n, &cut);
    if (!out) return -1;
    // The result may be longer than the text, so `buffer` must hold `room` bytes, not just
    // `length`.
    memcpy(buffer, out, size_t(n));
    if (n < room) buffer[n] = 0;
    return cut ? -n : n;
}

}  // namespace

unsigned char* csConvert(const unsigned char* text, int length, int room, const CodeSet* from, const CodeSet* to,
                         int* resultLength, bool* cut) {
    unsigned char* out = conversionBuffer();
    bool wasCut = false;
    int n = 0;
    if (out) {
        CodeSetState& st = cs::state();
        const CodeSet& f = from ? *from : *st.sets[0];
        const CodeSet& t = to ? *to : *st.sets[0];
        if (length < 0 || !text) length = 0;
        if (room < 0) room = 0;
        // One byte stays reserved for the closing zero.
        room = std::min(room, kCsBufferSize - 1);
        // The Japanese pairs are tested first because their multi-byte sets would otherwise take
        // the copy branch below.
        if (f.number == kCsShiftJis && t.number == kCsEucJp) {
            n = shiftJisToEuc(text, length, f, out, room, &wasCut);
        } else if (f.number == kCsEucJp && t.number == kCsShiftJis) {
            n = eucToShiftJis(text, length, out, room, &wasCut);
        } else if (f.number == kCsDefaultNumber || t.number == kCsDefaultNumber || &f == &t ||
                   f.number == t.number || f.maxBytes > 1 || t.maxBytes > 1) {
            n = std::min(length, room);
            memcpy(out, text, size_t(n));
            wasCut = n < length;
        } else {
            const uint8_t* map = pairTable(f, t);
            n = std::min(length, room);
            for (int i = 0; i < n; ++i) out[i] = map[text[i]];
            wasCut = n < length;
        }
        out[n] = 0;
    }
    if (resultLength) *resultLength = n;
    if (cut) *cut = wasCut;
    return out;
}

int csToSession(unsigned char* buffer, int length, int room, const CodeSet* c) {
    return convertInPlace(buffer, length, room, c, csSession());
}

int csFromSession(unsigned char* buffer, int length, int room, const CodeSet* c) {
    return convertInPlace(buffer, length, room, csSession(), c);
}
