// Copies, substrings and comparisons of 4GL strings.
#include "kernel/base/zmstr.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/c_locale.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"

using namespace zmlayout;

namespace {

// A range of bytes read as a string: `avail` bytes exist, `len` characters are visible, and
// positions from avail up to len read as blanks.
struct View {
    // Borrowed, not owned: a view is valid only while the string it was made from stays in place.
    const unsigned char* p;
    int avail;
    int len;
    int at(int k) const { return k < avail ? p[k] : ' '; }
};

View viewOf(const ZMStr* s) {
    const int n = strLength(s);
    return View{reinterpret_cast<const unsigned char*>(strText(s)), n, n};
}

// Positions a..b of src (a below 1 counts as 1), at most `limit` characters.
View subView(const ZMStr* src, int a, int b, int limit) {
    // For "abc" with a = 2, b = 6 and a large limit, len is 5 and avail is 2, so the view reads
    // "bc" and three blanks.
    if (a < 1) a = 1;
    // Computed in 64 bits because a very negative b would overflow an int; b below a gives an
    // empty view.
    const int64_t wanted = std::max<int64_t>(0, int64_t(b) - a + 1);
    const int len = static_cast<int>(std::min<int64_t>(wanted, limit));
    const int srcLen = strLength(src);
    const int avail = std::min(len, std::max(0, srcLen - (a - 1)));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strText(src));
    // When a lies behind the end, p stays at the start of the text, so no pointer outside it is
    // formed.
    return View{avail > 0 ? p + (a - 1) : p, avail, len};
}

// Depends on both bytes, so each call needs the original pair. 0xEE against 0xF0 counts as 0xFE
// and sorts after it; 0xEE against 0xEF moves both and keeps their order.
int collate(int c, int other, int coll) {
    if (coll && (c == 0xEE || c == 0xEF) && other > 237) return c + 0x10;
    return c;
}

// Loops over avail, not len, so a huge len costs nothing and trailing blanks do not matter. "abc"
// against "ab" gives 'c' - ' ' = 67.
int compareViews(const View& v1, const View& v2, int coll) {
    // Beyond the bytes that exist on either side both read as blanks.
    const int n = std::max(v1.avail, v2.avail);
    for (int k = 0; k < n; ++k) {
        const int c1 = v1.at(k);
        const int c2 = v2.at(k);
        if (c1 != c2) return collate(c1, c2, coll) - collate(c2, c1, coll);
    }
    return 0;
}

// Writes a view into dst's text from position 0 (dst may overlap the view's source: the view
// never reads behind what it writes), truncated to the capacity.
void storeView(ZMStr* dst, const View& v) {
    char* t = strText(dst);
    const int n = std::min(v.len, strCapacity(dst));
    const int copied = std::min(n, v.avail);
    // The move must come before the blank fill. Taking positions 2..6 of "abc" into itself, the
    // fill starts at index 2 and would otherwise wipe out the 'c' first.
    if (copied > 0) memmove(t, v.p, static_cast<size_t>(copied));
    if (n > copied) memset(t + copied, ' ', static_cast<size_t>(n - copied));
    strSetLength(dst, n);
}

int compareBytes(const void* p1, int n1, const void* p2, int n2, int coll) {
    const unsigned char* a = bytes(p1);
    const unsigned char* b = bytes(p2);
    const int common = std::min(n1, n2);
    for (int i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return collate(a[i], b[i], coll) < collate(b[i], a[i], coll) ? -1 : 1;
        }
    }
    // At most one of these two loops runs. A non-blank excess makes its side greater even when the
    // byte is below a blank: "ab" plus a tab against "ab" gives 1 here, but 9 - 32 = -23 in
    // compareViews.
    for (int i = common; i < n1; ++i)
        if (a[i] != ' ') return 1;
    for (int i = common; i < n2; ++i)
        if (b[i] != ' ') return -1;
    return 0;
}

// Keeps the last n characters of text in the scratch string.
ZMStr* lastCharsInScratch(const char* text, int n) {
    const int len = static_cast<int>(strlen(text));
    n = std::clamp(n, 0, kShortMax);
    ZMStr* s = scratchString();
    // Skips the high-order part: "12345" with n = 3 starts at offset 2 and keeps "345".
    ZMStrAssignN(s, text + std::max(0, len - n), std::min(len, n));
    return s;
}

}  // namespace

// The other assignments end here. memmove lets text overlap dst, and text is not read when n is 0
// or less, so it may then be null.
void ZMStrAssignN(ZMStr* dst, const char* text, int n) {
    const int k = std::clamp(n, 0, strCapacity(dst));
    if (k > 0) memmove(strText(dst), text, static_cast<size_t>(k));
    strSetLength(dst, k);
}

void ZMStrAssign(ZMStr* dst, const ZMStr* src) { ZMStrAssignN(dst, strText(src), strLength(src)); }

void ZMStrAssignSz(ZMStr* dst, const char* text) {
    ZMStrAssignN(dst, text, text ? static_cast<int>(strlen(text)) : 0);
}

void ZMStrAppendN(ZMStr* dst, const char* text, int n) {
    const int len = strLength(dst);
    // The length of dst must not exceed its capacity, since std::clamp needs an upper bound no
    // lower than 0.
    const int k = std::clamp(n, 0, strCapacity(dst) - len);
    if (k > 0) memmove(strText(dst) + len, text, static_cast<size_t>(k));
    strSetLength(dst, len + k);
}

void ZMStrAppend(ZMStr* dst, const ZMStr* src) { ZMStrAppendN(dst, strText(src), strLength(src)); }

void ZMStrAppendSz(ZMStr* dst, const char* text) {
    ZMStrAppendN(dst, text, text ? static_cast<int>(strlen(text)) : 0);
}

void ZMStrAppendSub(ZMStr* dst, const ZMStr* src, int a, int b) {
    // The range is copied out first, so src may be dst itself. At most kShortMax characters are
    // appended.
    ZMStrBuffer<kShortMax> part;
    storeView(part.get(), subView(src, a, b, kShortMax));
    ZMStrAppend(dst, part.get());
}

void ZMStrAppendSubFill(ZMStr* dst, const ZMStr* src, int a, int b, char fill) {
    const int start = strLength(dst);
    ZMStrAppendSub(dst, src, a, b);
    char* t = strText(dst);
    const int end = strLength(dst);
    // With nothing appended, t[end - 1] would belong to the old text.
    if (end == start) return;
    // With fill '0', "  7" becomes "007" and "7  " becomes "700". A part with blanks at both ends
    // takes the other branch, so " 7 " becomes " 70" and an all-blank part is filled completely.
    // Blanks between other characters stay.
    if (t[start] == ' ' && t[end - 1] != ' ') {
        for (int i = start; i < end && t[i] == ' '; ++i) t[i] = fill;
    } else {
        for (int i = end - 1; i >= start && t[i] == ' '; --i) t[i] = fill;
    }
}

void ZMStrSubstr(ZMStr* dst, const ZMStr* src, int a, int b) {
    storeView(dst, subView(src, a, b, strCapacity(dst)));
}

void ZMStrSubstrTrim(ZMStr* dst, const ZMStr* src, int a, int b) {
    ZMStrSubstr(dst, src, a, b);
    int n = strLength(dst);
    const char* t = strText(dst);
    while (n > 1 && t[n - 1] == ' ') --n;
    strSetLength(dst, n);
}

void ZMStrSubstrFill(ZMStr* dst, const ZMStr* src, int a, int b, char fill) {
    ZMStrSubstr(dst, src, a, b);
    // With fill '0', "0070" becomes "  7", and a result of fill characters alone becomes empty.
    // Blanks padded on behind the source are not fill and end the trimming: positions 1..3 of "70"
    // give "7  ".
    int n = strLength(dst);
    char* t = strText(dst);
    while (n > 0 && t[n - 1] == fill) --n;
    for (int i = 0; i < n; ++i)
        if (t[i] == fill) t[i] = ' ';
    strSetLength(dst, n);
}

// With dst "ab", a = 5, b = 7 and src "xy", positions 3 and 4 become blanks, then "xy" and one
// blank follow, and the length is 7.
void ZMStrPut(ZMStr* dst, int a, int b, const ZMStr* src) {
    const int cap = strCapacity(dst);
    if (a < 1) a = 1;
    if (a > cap || b < a) return;
    // Must follow the check of a against cap; together they keep room at 1 or more.
    b = std::min(b, cap);
    char* t = strText(dst);
    const int len = strLength(dst);
    if (a - 1 > len) memset(t + len, ' ', static_cast<size_t>(a - 1 - len));
    const int room = b - a + 1;
    const int k = std::min(strLength(src), room);
    if (k > 0) memmove(t + a - 1, strText(src), static_cast<size_t>(k));
    if (room > k) memset(t + a - 1 + k, ' ', static_cast<size_t>(room - k));
    // Overwriting inside a longer text does not shorten it.
    strSetLength(dst, std::max(len, b));
}

// No padding, terminator or bounds check: bytes behind the copied ones keep their content, and the
// caller must provide the room.
void ZMStrPutRaw(void* buffer, int offset, int n, const ZMStr* src) {
    const int k = std::min(n, strLength(src));
    if (k > 0) memmove(bytes(buffer) + offset, strText(src), static_cast<size_t>(k));
}

int ZMStrCompare(const ZMStr* s1, const ZMStr* s2) { return compareViews(viewOf(s1), viewOf(s2), 0); }

int ZMStrCompareColl(const ZMStr* s1, const ZMStr* s2, int coll) {
    return compareViews(viewOf(s1), viewOf(s2), coll);
}

int ZMStrCmpSub(const ZMStr* s, const ZMStr* src, int a, int b) {
    // Nothing is copied, so no capacity limits the range.
    return compareViews(viewOf(s), subView(src, a, b, INT32_MAX), 0);
}

int ZMStrCmpSubColl(const ZMStr* s, const ZMStr* src, int a, int b, int coll) {
    return compareViews(viewOf(s), subView(src, a, b, INT32_MAX), coll);
}

// Only text is upper-cased, so "abc" equals "ABC" in s but not "abc". There is no blank padding
// either: "AB" against "AB " gives 0 - 32 = -32.
int ZMStrCmpSz(const char* text, const ZMStr* s) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(strText(s));
    const int len = strLength(s);
    for (int i = 0;; ++i) {
        const int c1 = upperC(static_cast<unsigned char>(text[i]));
        const int c2 = i < len ? t[i] : 0;
        if (c1 != c2) return c1 - c2;
        if (c1 == 0) return 0;
    }
}

int memcmpPadded(const void* p1, int n1, const void* p2, int n2) {
    return compareBytes(p1, n1, p2, n2, 0);
}

int memcmpColl(const void* p1, int n1, const void* p2, int n2, int coll) {
    return compareBytes(p1, n1, p2, n2, coll);
}

char* ZMStrCStr(ZMStr* s) {
    const int len = strLength(s);
    if (len < strCapacity(s)) {
        // Uses the free byte behind the text and leaves the length alone; a later append
        // overwrites the terminator.
        strText(s)[len] = '\0';
        return strText(s);
    }
    ZMStr* scratch = scratchString();
    // s may be the scratch string itself, which then already holds the text.
    if (scratch != s) ZMStrAssign(scratch, s);
    char* t = strText(scratch);
    t[strLength(scratch)] = '\0';  // the scratch string has room for the terminator
    return t;
}

char* ZMStrToSz(char* buffer, int size, const ZMStr* s) {
    if (!buffer || size < 1) return nullptr;
    // size includes the terminator, so a size of 4 takes at most 3 characters.
    const int k = std::min(strLength(s), size - 1);
    if (k > 0) memcpy(buffer, strText(s), static_cast<size_t>(k));
    buffer[k] = '\0';
    return buffer;
}

int ZMStrToInt(const ZMStr* s) {
    const char* t = strText(s);
    const int len = strLength(s);
    int i = 0;
    while (i < len && t[i] == ' ') ++i;
    bool negative = false;
    // The digits must follow the sign directly: "- 5" gives 0.
    if (i < len && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int64_t value = 0;
    for (; i < len && t[i] >= '0' && t[i] <= '9'; ++i) {
        // Stops growing once past INT32_MAX, so any number of digits fits in 64 bits:
        // "99999999999" stays at 9999999999 and is clamped to 2147483647. The sign is applied
        // before the clamp, so -2147483648 comes out exactly.
        if (value <= INT32_MAX) value = value * 10 + (t[i] - '0');
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void ZMStrFromInt(ZMStr* s, int value, int width) {
    char digits[16];
    const int n = snprintf(digits, sizeof digits, "%d", value);
    const int cap = strCapacity(s);
    const int w = (width < 0 || width > cap) ? cap : width;
    const int k = std::min(n, cap);
    char* t = strText(s);
    if (k > 0) memcpy(t, digits, static_cast<size_t>(k));
    if (w > k) memset(t + k, ' ', static_cast<size_t>(w - k));
    // A width below the number's length does not cut it: 12345 with width 3 and enough capacity
    // keeps all five digits. Only the capacity cuts, and it keeps the leading ones.
    strSetLength(s, std::max(k, w));
}

ZMStr* ZMStrDigits(int value, int n) {
    char text[300];
    // The clamp keeps the padded text within the buffer. The width is only a minimum, so 7 with n
    // = 3 gives "007", while 12345 comes out whole and is cut to "345" next.
    snprintf(text, sizeof text, "%0*d", std::clamp(n, 0, kShortMax), value);
    return lastCharsInScratch(text, n);
}

ZMStr* ZMStrHex(unsigned value, int n) {
    char text[300];
    snprintf(text, sizeof text, "%0*X", std::clamp(n, 0, kShortMax), value);
    return lastCharsInScratch(text, n);
}

void ZMStrRemoveChar(ZMStr* s, char c) {
    char* t = strText(s);
    const int len = strLength(s);
    int out = 0;
    for (int i = 0; i < len; ++i)
        if (t[i] != c) t[out++] = t[i];
    strSetLength(s, out);
}

void padCopy(void* dst, const void* src, int n, int size, char fill) {
    // A negative size counts as 0, which keeps the clamp bounds in order and writes nothing; a
    // negative n gives only fill.
    const int k = std::clamp(n, 0, std::max(size, 0));
    if (k > 0) memmove(dst, src, static_cast<size_t>(k));
    if (size > k) memset(bytes(dst) + k, fill, static_cast<size_t>(size - k));
}

void padFill(void* dst, int n, char fill) {
    // Checked before the cast, which would turn a negative n into a huge byte count.
    if (n < 0) {
        baseSysError(556);
        return;
    }
    memset(dst, fill, static_cast<size_t>(n));
}
