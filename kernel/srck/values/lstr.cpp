/*
 * Carries out string operations on short strings, whose capacity is one byte, and long strings,
 * whose text is reached through a pointer. Most writing operations first let the target grow, hand
 * the work to the ZMStr functions when both strings are short, and otherwise copy the bytes here
 * and cut at the capacity. Two work variables per thread start at a home string and move to a
 * 2000-byte long string when a result does not fit; lstrInitWork has to supply the homes first.
 * The thread's code set decides whether positions count bytes or characters.
 */
#include "kernel/srck/values/lstr.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "kernel/base/base.h"

using namespace zmlayout;

namespace {

constexpr int kWorkLongCapacity = 2000;
constexpr int kShortTempCapacity = 250;
constexpr int kControlClass = 64;
constexpr uint32_t kAllocatedHeader = 1;  // flag bit: the header came from lstrAlloc

// Kind 1 means one byte per character. For other kinds charClass reports how many bytes the
// character at a pointer takes.
struct CodeSet {
    int kind = 1;
    int (*charClass)(const unsigned char*) = nullptr;
};

// The home strings belong to the caller of lstrInitWork; the long ones are allocated on first need
// and released by freeWorkStrings. A current pointer is either the home or the long string of its
// variable.
struct WorkState {
    ZMStr* saccHome = nullptr;
    ZMStr* saccLong = nullptr;
    ZMStr* saccCurrent = nullptr;
    ZMStr* inputHome = nullptr;
    ZMStr* inputLong = nullptr;
    ZMStr* inputCurrent = nullptr;
    ZMStrBuffer<kShortTempCapacity> shortTemp;
    ZMStr* longTemp = nullptr;
};

thread_local CodeSet tCodeSet;
thread_local WorkState tWork;
// Unlike the code set and the work strings, this table is shared by all threads.
LstrScreenSeams gScreen;

int rawCapacity(const ZMStr* s) {
    return strIsLong(s) ? getInt32(bytes(s) + kLongCapacity) : bytes(s)[0];
}

// The text to write into, allocating a long string's text on first write. Null when it cannot
// be allocated (the write is then dropped).
char* writableText(ZMStr* s) {
    char* text = strText(s);
    if (text || !strIsLong(s)) return text;
    // ZMStrAllocLong takes the start of the slot, which lies kSlotString bytes before the string,
    // so a long string must sit inside such a slot.
    if (ZMStrAllocLong(bytes(s) - kSlotString) != 0) return nullptr;
    return strText(s);
}

int charBytes(const unsigned char* p) {
    if (!tCodeSet.charClass) return 1;
    const int c = tCodeSet.charClass(p);
    // Control characters and results of zero or less count as one byte, so that loops stepping by
    // this value move forward.
    return (c <= 0 || c == kControlClass) ? 1 : c;
}

// The largest count up to `limit` that ends on a character boundary of text[0..n).
int cutAtCharacter(const char* text, int n, int limit) {
    if (limit >= n) return n;
    if (tCodeSet.kind == 1) return limit < 0 ? 0 : limit;
    // The walk starts at the beginning because boundaries follow from the characters before them.
    // With two-byte characters, n = 6 and a limit of 5, it stops at 4 and does not split the third
    // one.
    int at = 0;
    while (at < n) {
        const int len = charBytes(reinterpret_cast<const unsigned char*>(text + at));
        if (at + len > limit) break;
        at += len;
    }
    return at;
}

ZMStr* ensureLong(ZMStr*& block) {
    if (!block) block = lstrAlloc(kWorkLongCapacity);
    return block;
}

// A work variable whose result needs `needed` bytes switches to its long string.
ZMStr* grow(ZMStr* target, int64_t needed, bool copyText) {
    if (needed <= rawCapacity(target)) return target;
    WorkState& w = tWork;
    ZMStr** current = nullptr;
    ZMStr** block = nullptr;
    if (target == w.saccCurrent && w.saccCurrent == w.saccHome) {
        current = &w.saccCurrent;
        block = &w.saccLong;
    } else if (target == w.inputCurrent && w.inputCurrent == w.inputHome) {
        current = &w.inputCurrent;
        block = &w.inputLong;
    }
    if (!current || !ensureLong(*block)) return target;  // no memory: stay short and cut
    ZMStr* grown = *block;
    // The long string is reused from earlier growth and may still carry an old length.
    strSetLength(grown, 0);
    if (copyText) {
        const int n = strLength(target);
        memcpy(strText(grown), strText(target), size_t(n));
        strSetLength(grown, n);
    }
    *current = grown;
    return grown;
}

void assignBytes(ZMStr* target, const char* text, int count) {
    char* dst = writableText(target);
    if (!dst) return;
    const int n = cutAtCharacter(text, count, rawCapacity(target));
    // memmove allows the source to lie within the target's own text.
    memmove(dst, text, size_t(n));
    strSetLength(target, n);
}

// Each thread has one short and one long temporary, so the next call may overwrite the last
// result. A long one that is too small is replaced without keeping its text: a need of 3000 frees
// a 2000-byte block and allocates 3000.
ZMStr* temporary(int64_t needed) {
    WorkState& w = tWork;
    if (needed <= kShortTempCapacity) {
        strInitShort(w.shortTemp.bytes, kShortTempCapacity);
        return w.shortTemp.get();
    }
    const int want = int(std::max<int64_t>(kWorkLongCapacity, needed));
    if (w.longTemp && rawCapacity(w.longTemp) < want) {
        lstrFree(w.longTemp);
        w.longTemp = nullptr;
    }
    if (!w.longTemp) w.longTemp = lstrAlloc(want);
    if (!w.longTemp) {  // no memory: the short temporary cuts the result
        strInitShort(w.shortTemp.bytes, kShortTempCapacity);
        return w.shortTemp.get();
    }
    strSetLength(w.longTemp, 0);
    return w.longTemp;
}

}  // namespace

void lstrSetCodeSet(int kind, int (*charClass)(const unsigned char*)) {
    tCodeSet.kind = kind;
    tCodeSet.charClass = charClass;
}

// Mode 'e' forces byte positions whatever the code set.
bool lstrByteSemantics(char mode) { return mode == 'e' || tCodeSet.kind == 1; }

// Header and text share one block, with the text directly after the slot, so a single free
// releases both. The memset clears just the header.
ZMStr* lstrAlloc(int capacity) {
    if (capacity < 0) return nullptr;
    unsigned char* block =
        static_cast<unsigned char*>(baseAlloc(size_t(kLongSlotSize) + size_t(capacity)));
    if (!block) return nullptr;
    memset(block, 0, kLongSlotSize);
    unsigned char* s = block + kSlotString;
    s[0] = static_cast<unsigned char>(kLongMarker);
    putInt32(s + kLongCapacity, capacity);
    putInt32(s + kLongFlags, int32_t(kAllocatedHeader));
    putPointer(s + kLongText, block + kLongSlotSize);
    return reinterpret_cast<ZMStr*>(s);
}

// The address freed is the start of the slot, so this fits strings from lstrAlloc. Null is
// accepted.
void lstrFree(ZMStr* s) {
    if (s) baseFree(bytes(s) - kSlotString);
}

// Frees the listed text blocks whose level byte is at least level, or the whole list when flag is
// set. With levels 3, 1, 2 and level 2, the block of level 1 stays.
void lstrFreeLevel(int flag, int level) {
    void* head = longTextListHead();
    void** link = &head;
    while (*link) {
        unsigned char* block = static_cast<unsigned char*>(*link);
        // The next pointer is read before the block that holds it is freed.
        void* next = getPointer(block);
        if (flag || block[8] >= unsigned(level)) {
            baseFree(block);
            *link = next;
        } else {
            link = reinterpret_cast<void**>(block);  // the link is the block's first 8 bytes
        }
    }
    setLongTextListHead(head);
}

// Long strings from earlier use are kept for the next growth; just the current pointers return to
// the homes.
void lstrInitWork(ZMStr* saccHome, ZMStr* inputHome) {
    WorkState& w = tWork;
    w.saccHome = w.saccCurrent = saccHome;
    w.inputHome = w.inputCurrent = inputHome;
    lstrResetTemps();
}

ZMStr* lstrSacc() { return tWork.saccCurrent; }
ZMStr* lstrInput() { return tWork.inputCurrent; }

// Goes back to the home string and empties it. The long string stays allocated.
ZMStr* lstrSaccReset() {
    WorkState& w = tWork;
    w.saccCurrent = w.saccHome;
    if (w.saccCurrent) strSetLength(w.saccCurrent, 0);
    return w.saccCurrent;
}

// Goes back to the home string but leaves its text alone. Text that had moved to the long string
// is not copied back.
ZMStr* lstrSaccHome() {
    WorkState& w = tWork;
    if (w.saccHome) w.saccCurrent = w.saccHome;
    return w.saccCurrent;
}

void lstrResetTemps() {
    strInitShort(tWork.shortTemp.bytes, kShortTempCapacity);
    if (tWork.longTemp) strSetLength(tWork.longTemp, 0);
}

void lstrFreeTemp() {
    lstrFree(tWork.longTemp);
    tWork.longTemp = nullptr;
}

void freeWorkStrings() {
    WorkState& w = tWork;
    lstrFree(w.saccLong);
    lstrFree(w.inputLong);
    // The current pointers are moved off the freed blocks as well, so the work variables remain
    // usable with whatever text their homes hold.
    w.saccLong = w.inputLong = nullptr;
    w.saccCurrent = w.saccHome;
    w.inputCurrent = w.inputHome;
    lstrFreeTemp();
}

void lstrConcat(ZMStr* target, const ZMStr* source) {
    const int srcLen = strLength(source);
    // The needed length is added in 64 bits, so two large lengths cannot wrap around and look as
    // if they fit.
    target = grow(target, int64_t(strLength(target)) + srcLen, true);
    if (!strIsLong(target) && !strIsLong(source)) {
        ZMStrAppend(target, source);
        return;
    }
    const int len = strLength(target);
    char* dst = writableText(target);
    if (!dst) return;
    const int n = cutAtCharacter(strText(source), srcLen, rawCapacity(target) - len);
    memmove(dst + len, strText(source), size_t(n));
    strSetLength(target, len + n);
}

// Positions start at 1 and end is included. In the paths handled here a start below 1 is raised to
// 1 and shortens the result, and positions past the source become blanks: 2 to 5 of "ABC" gives
// "BC" and two blanks.
void lstrSubstr(ZMStr* target, const ZMStr* source, int start, int end, char mode) {
    const bool byteMode = lstrByteSemantics(mode);
    target = grow(target, int64_t(end) - start + 1, false);
    if (byteMode && !strIsLong(target) && !strIsLong(source)) {
        ZMStrSubstr(target, source, start, end);
        return;
    }
    const int from = std::max(start, 1);
    const int64_t wanted = int64_t(end) - from + 1;
    char* dst = writableText(target);
    if (!dst) return;
    const int cap = rawCapacity(target);
    const char* src = strText(source);
    const int srcLen = strLength(source);
    if (byteMode) {
        // An end before the start gives a count of zero or less, which is clamped to an empty
        // result.
        const int n = int(std::clamp<int64_t>(std::min<int64_t>(cap, wanted), 0, cap));
        // The byte read is never behind the byte written, so a target that is also the source
        // still delivers its original text.
        for (int j = 0; j < n; ++j) {
            const int64_t at = int64_t(from) - 1 + j;
            dst[j] = at < srcLen ? src[at] : ' ';
        }
        strSetLength(target, n);
        return;
    }
    // Character semantics: whole characters from position `from`, then blanks.
    std::vector<char> out;
    out.reserve(size_t(std::min<int64_t>(cap, std::max<int64_t>(wanted, 0) * 4 + 4)));
    int at = 0, position = 1;
    while (at < srcLen && position < from) {
        at += charBytes(reinterpret_cast<const unsigned char*>(src + at));
        ++position;
    }
    int64_t copied = 0;
    while (copied < wanted && at < srcLen) {
        const int len = charBytes(reinterpret_cast<const unsigned char*>(src + at));
        // A character that is incomplete or no longer fits ends the copying, and the loop below
        // fills the positions still missing with blanks up to the capacity.
        if (at + len > srcLen || int(out.size()) + len > cap) break;
        out.insert(out.end(), src + at, src + at + len);
        at += len;
        ++copied;
    }
    for (; copied < wanted && int(out.size()) < cap; ++copied) out.push_back(' ');
    memcpy(dst, out.data(), out.size());
    strSetLength(target, int(out.size()));
}

// Appends a byte range of source to target. Going through a temporary means the range is fully
// taken before target changes, so both may be the same string.
void lstrSubTemp(ZMStr* target, const ZMStr* source, int start, int end) {
    ZMStr* temp = temporary(int64_t(end) - start + 1);
    lstrSubstr(temp, source, start, end, 'e');
    lstrConcat(target, temp);
}

void lstrPut(ZMStr* target, int start, int end, const ZMStr* source, char mode) {
    const bool byteMode = lstrByteSemantics(mode);
    if (std::max(start, end) > rawCapacity(target)) {
        target = grow(target, std::max(start, end), true);
    }
    if (byteMode && !strIsLong(target) && !strIsLong(source)) {
        ZMStrPut(target, start, end, source);
        return;
    }
    if (start < 1) start = 1;
    const int cap = rawCapacity(target);
    if (start > cap || end < start) return;
    char* dst = writableText(target);
    if (!dst) return;
    const char* src = strText(source);
    const int srcLen = strLength(source);
    const int len = strLength(target);
    if (byteMode) {
        const int e = std::min(end, cap);
        // A start beyond the current end leaves a gap, which is blanked so that no stale bytes
        // become part of the text.
        for (int i = len; i < start - 1; ++i) dst[i] = ' ';
        const int srcEnd = int(std::min<int64_t>(e, int64_t(start) + srcLen - 1));
        // Putting "xy" into positions 2 to 4 of "ABCDEF" gives "Axy EF": srcEnd is 2 + 2 - 1 = 3,
        // so position 4 is blanked, and the length stays 6.
        for (int p = start; p <= e; ++p) dst[p - 1] = p <= srcEnd ? src[p - start] : ' ';
        strSetLength(target, std::max(e, len));
        return;
    }
    // Character semantics: build the whole result, then keep what fits.
    const char* old = dst;
    // old points at the target's own text, so nothing may be written there until the new text is
    // complete.
    std::vector<char> out;
    auto appendChars = [&](const char* text, int textLen, int64_t count, int& at) {
        for (int64_t k = 0; k < count && int(out.size()) < cap; ++k) {
            if (at < textLen) {
                const int n = charBytes(reinterpret_cast<const unsigned char*>(text + at));
                if (at + n > textLen) break;
                out.insert(out.end(), text + at, text + at + n);
                at += n;
            } else {
                out.push_back(' ');
            }
        }
    };
    int oldAt = 0, srcAt = 0;
    appendChars(old, len, start - 1, oldAt);
    appendChars(src, srcLen, int64_t(end) - start + 1, srcAt);
    // Skip the target's characters start..end, then copy the rest.
    for (int64_t k = start; k <= end && oldAt < len; ++k) {
        oldAt += charBytes(reinterpret_cast<const unsigned char*>(old + oldAt));
    }
    if (oldAt < len) out.insert(out.end(), old + oldAt, old + len);
    const int n = cutAtCharacter(out.data(), int(out.size()), cap);
    memcpy(dst, out.data(), size_t(n));
    strSetLength(target, n);
}

int lstrIndex(const ZMStr* pattern, const ZMStr* subject, char mode) {
    const int pLen = strLength(pattern), sLen = strLength(subject);
    if (pLen == 0) return 0;
    const char* p = strText(pattern);
    const char* s = strText(subject);
    if (lstrByteSemantics(mode)) {
        for (int i = 0; i + pLen <= sLen; ++i) {
            if (memcmp(s + i, p, size_t(pLen)) == 0) return i + 1;
        }
        return 0;
    }
    // Tests for a match at character starts only, so the second half of a character cannot begin
    // one. After two two-byte characters a match at byte offset 4 is position 3.
    for (int at = 0, position = 1; at + pLen <= sLen; ++position) {
        if (memcmp(s + at, p, size_t(pLen)) == 0) return position;
        at += charBytes(reinterpret_cast<const unsigned char*>(s + at));
    }
    return 0;
}

// The shorter string counts as padded with blanks, so "AB" equals "AB  ". Bytes compare as
// unsigned values, and "AB" ranks above "AB" plus a tab, because the blank is 32 and the tab 9.
int lstrCompare(const ZMStr* left, const ZMStr* right) {
    const int lLen = strLength(left), rLen = strLength(right);
    const unsigned char* l = reinterpret_cast<const unsigned char*>(strText(left));
    const unsigned char* r = reinterpret_cast<const unsigned char*>(strText(right));
    for (int i = 0, n = std::max(lLen, rLen); i < n; ++i) {
        const int a = i < lLen ? l[i] : ' ';
        const int b = i < rLen ? r[i] : ' ';
        if (a != b) return a - b;
    }
    return 0;
}

void lstrMove(ZMStr* target, const ZMStr* source) {
    target = grow(target, strLength(source), false);
    if (!strIsLong(target) && !strIsLong(source)) {
        ZMStrAssign(target, source);
        return;
    }
    assignBytes(target, strText(source), strLength(source));
}

// A short source is first offered to the literal translation, and a nonempty, different answer is
// stored in its place. Unlike lstrMove this does not let a work variable grow, so the text is cut
// to the target's present capacity.
void lstrCopy(ZMStr* target, const ZMStr* source) {
    if (!strIsLong(source)) {
        char tagged[kShortMax + 1];
        const int n = strLength(source);
        memcpy(tagged, strText(source), size_t(n));
        tagged[n] = '\0';
        const char* translated = baseNeighbours().translateLiteral(tagged);
        if (translated && *translated && strcmp(translated, tagged) != 0) {
            assignBytes(target, translated, int(strlen(translated)));
            return;
        }
    }
    if (!strIsLong(target) && !strIsLong(source)) {
        ZMStrAssign(target, source);
        return;
    }
    assignBytes(target, strText(source), strLength(source));
}

void lstrAssignSz(ZMStr* target, const char* text) {
    const int n = int(strlen(text));
    target = grow(target, n, false);
    if (!strIsLong(target)) {
        ZMStrAssignSz(target, text);
        return;
    }
    assignBytes(target, text, n);
}

// A negative count is taken as 0 and empties the target.
void lstrAssignN(ZMStr* target, const char* text, int count) {
    if (count < 0) count = 0;
    target = grow(target, count, false);
    assignBytes(target, text, count);
}

// last points at the final character, not past it. For "AB  " it starts at start + 3 and the
// result is 2; all blanks, or last just before start, give 0.
int lstrTrimLen(const char* start, const char* last) {
    while (last >= start && *last == ' ') --last;
    return int(last - start + 1);
}

void bufUpperN(char* text, int count) {
    // The cast passes bytes above 127 to upchar as positive values. The conversion goes byte by
    // byte, whatever the code set.
    for (int i = 0; i < count; ++i) text[i] = char(upchar(static_cast<unsigned char>(text[i])));
}

void lstrSetScreenSeams(const LstrScreenSeams& seams) { gScreen = seams; }

// Does nothing without a window or before the screen functions have been set, so string code can
// run without a screen.
void winSetCurAttr(void* window, int attribute) {
    if (window && gScreen.setWindowAttribute) gScreen.setWindowAttribute(window, attribute);
}

void fldMarkTaken() {
    if (gScreen.markFieldTaken) gScreen.markFieldTaken();
}
