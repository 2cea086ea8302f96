// Double-byte 4GL strings. Code units are kept high byte first; the padding unit is the thread's
// wide blank.
#include <string.h>

#include <algorithm>

#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"

using namespace zmlayout;

namespace {

// Reading at or past the length yields the wide blank, which is how the substring, put, compare
// and byte-append functions pad short sources.
uint16_t unitAt(const ZMWStr* s, int k) { return k < wstrLength(s) ? wstrUnit(s, k) : wideBlank(); }

unsigned char* units(ZMWStr* s) { return bytes(s) + 2; }
const unsigned char* units(const ZMWStr* s) { return bytes(s) + 2; }

}  // namespace

// Units beyond the target's capacity are cut off. memmove allows the two strings to overlap or be
// the same.
void ZMWStrAssign(ZMWStr* dst, const ZMWStr* src) {
    const int k = std::min(wstrLength(src), wstrCapacity(dst));
    if (k > 0) memmove(units(dst), units(src), 2 * static_cast<size_t>(k));
    wstrSetLength(dst, k);
}

void ZMWStrAppend(ZMWStr* dst, const ZMWStr* src) {
    const int len = wstrLength(dst);
    const int k = std::min(wstrLength(src), wstrCapacity(dst) - len);
    if (k > 0) memmove(units(dst) + 2 * len, units(src), 2 * static_cast<size_t>(k));
    wstrSetLength(dst, len + k);
}

void ZMWStrSubstr(ZMWStr* dst, const ZMWStr* src, int a, int b) {
    if (a < 1) a = 1;
    // The count is taken in 64 bits because b may be near the int32 minimum. An end before the
    // start gives 0, and the padding counts towards the new length.
    const int n = static_cast<int>(
        std::clamp<int64_t>(int64_t(b) - a + 1, 0, wstrCapacity(dst)));
    // Position a + k - 1 never lies before k, so copying forwards is safe when dst is src.
    for (int k = 0; k < n; ++k) wstrSetUnit(dst, k, unitAt(src, a - 1 + k));
    wstrSetLength(dst, n);
}

// Replaces positions a..b, cut to the capacity. A start beyond the capacity or an empty range
// leaves the string untouched.
void ZMWStrPut(ZMWStr* dst, int a, int b, const ZMWStr* src) {
    const int cap = wstrCapacity(dst);
    if (a < 1) a = 1;
    if (a > cap || b < a) return;
    b = std::min(b, cap);
    const int len = wstrLength(dst);
    for (int k = len; k < a - 1; ++k) wstrSetUnit(dst, k, wideBlank());
    const int srcLen = wstrLength(src);
    if (src == dst) {
        // Overwriting a string with itself: take a copy of the source units first.
        unsigned char copy[2 * 255];
        memcpy(copy, units(src), 2 * static_cast<size_t>(srcLen));
        for (int k = 0; k < b - a + 1; ++k) {
            const uint16_t u = k < srcLen ? static_cast<uint16_t>(copy[2 * k] << 8 | copy[2 * k + 1])
                                          : wideBlank();
            wstrSetUnit(dst, a - 1 + k, u);
        }
    } else {
        for (int k = 0; k < b - a + 1; ++k) wstrSetUnit(dst, a - 1 + k, unitAt(src, k));
    }
    // A range inside the text keeps the tail and the length; one that reaches further extends the
    // string to b.
    wstrSetLength(dst, std::max(len, b));
}

// Returns the difference of the first unequal units, so strings differing only in trailing wide
// blanks are equal.
int ZMWStrCompare(const ZMWStr* s1, const ZMWStr* s2) {
    const int n = std::max(wstrLength(s1), wstrLength(s2));
    for (int k = 0; k < n; ++k) {
        const int u1 = unitAt(s1, k), u2 = unitAt(s2, k);
        if (u1 != u2) return u1 - u2;
    }
    return 0;
}

void ZMWStrAppendSubBytes(ZMStr* dst, const ZMWStr* src, int a, int b) {
    if (a < 1) a = 1;
    for (int k = a; k <= b; ++k) {
        const uint16_t u = unitAt(src, k - 1);
        const char pair[2] = {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
        const int before = strLength(dst);
        ZMStrAppendN(dst, pair, 2);
        // A pair may be split: with 3 bytes of room the second unit leaves only its high byte.
        // Stopping here also ends the loop early when b lies far past the text.
        if (strLength(dst) - before < 2) return;  // full
    }
}
