// Array variables as text (kernel/srck/logic/lgc_arrays.h).
#include "kernel/srck/logic/lgc_arrays.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int kTraceCode = TR_AREA_GUI * 16 + 9;

fnl& level() { return threadContext().pGS->fnl; }

// The first byte holds a short string's capacity; a value above kShortMax marks the long form,
// whose capacity is a 32-bit field at kLongCapacity. A negative one counts as 0, so callers can
// add it up or compare it without a sign check.
int capacityOf(const unsigned char* value) {
    if (value[0] <= kShortMax) return value[0];
    const int32_t c = getInt32(value + kLongCapacity);
    return c < 0 ? 0 : c;
}

bool isArrayRef(uint32_t ref) {
    return (ref & kLgcRef) && (ref & ~kLgcRef) > uint32_t(kLgcSysVars + 2 * kLgcFrameWords);
}

// The array of `ref` with its subscript operand word (kLgcRef alone: none).
void resolveArray(uint32_t ref, uint32_t subscript, ArrayInfo* info) {
    // The reference without its top bit is an offset in 16-bit words from datap, hence the
    // doubling. The subscript is taken as it comes: whoever uses start has to check it against
    // count.
    fnl& f = level();
    unsigned char* first = reinterpret_cast<unsigned char*>(f.datap) + 2 * size_t(ref & ~kLgcRef);
    info->first = first;
    // Both header words are read as signed, so a stored count above 32767 turns negative and
    // normalise then treats the array as empty.
    info->count = int16_t(getUint16(first - 4));
    info->size = int16_t(getUint16(first - 6));
    info->start = subscript == kLgcRef ? 1 : Ntoi(reinterpret_cast<const ZMNum*>(lgcOperandAddr(subscript)));
    trace(kTraceCode, "getArrayInfo: (pGS->nelem) %d, start_elm %d, elemwdsz/bytesz %d/%d\n", info->count, info->start,
          info->size, 2 * info->size);
}

// With size 0 each element address falls on the first value, and count 1 keeps the loops to that
// one value. A description of count 0 and size 6 becomes 1 and 0; start stays as it was.
void normalise(ArrayInfo* info) {
    if (info->count < 1 || info->size < 1) {
        info->count = 1;
        info->size = 0;
    }
}

ZMStr* concat(const ArrayInfo& a, ZMStr* target);
void split(const ArrayInfo& a, const ZMStr* text);

}  // namespace

void getArrayInfo(uint32_t ref, ArrayInfo* info) {
    fnl& f = level();
    *info = ArrayInfo{};
    if (isArrayRef(ref)) {
        const int16_t pc = f.lgcpc;
        const uint32_t subscript = lgcGet32(f.lgccode + pc);
        // lgcpc passes the 4-byte subscript word before that operand is resolved. For a whole
        // array or a subscript out of range it stays there, and curopnd is left alone.
        f.lgcpc = int16_t(pc + 4);
        resolveArray(ref, subscript, info);
        if (info->start >= 1 && info->start <= info->count && subscript != kLgcRef) {
            // lgcRefAddr resolves the same reference again, so lgcpc goes back to the subscript
            // word first.
            f.lgcpc = pc;
            f.curopnd = lgcRefAddr(ref);
        }
        normalise(info);
        return;
    }
    info->first = lgcOperandAddr(ref);
    f.curopnd = info->first;
    trace(kTraceCode, "getArrayInfo: disp %x is not an array\n", ref);
}

bool arrWholeArray(uint32_t ref, uint32_t subscript) { return isArrayRef(ref) && subscript == kLgcRef; }

bool arrInfoAt(uint32_t ref, uint32_t subscript, ArrayInfo* info) {
    if (!isArrayRef(ref)) return false;
    resolveArray(ref, subscript, info);
    normalise(info);
    return true;
}

ZMStr* arrConcatAt(uint32_t ref, uint32_t subscript, ZMStr* target) {
    if (!isArrayRef(ref)) return nullptr;
    ArrayInfo a;
    resolveArray(ref, subscript, &a);
    normalise(&a);
    return concat(a, target);
}

int arrTextCapacity(uint32_t ref, uint32_t subscript) {
    if (!isArrayRef(ref)) return 0;
    ArrayInfo a;
    resolveArray(ref, subscript, &a);
    normalise(&a);
    int64_t total = 0;
    // Counted from element 1 whatever the subscript: three elements of capacity 10 give 10 + 12 +
    // 12 = 34. The 64-bit sum is cut to INT32_MAX only at the end, so long elements cannot
    // overflow it.
    for (int k = 1; k <= a.count; ++k) total += capacityOf(a.first + 2 * size_t(k - 1) * size_t(a.size)) + (k > 1 ? 2 : 0);
    return int(std::min<int64_t>(total, INT32_MAX));
}

void arrSplitAt(uint32_t ref, uint32_t subscript, const ZMStr* text) {
    if (!isArrayRef(ref)) return;
    ArrayInfo a;
    resolveArray(ref, subscript, &a);
    normalise(&a);
    split(a, text);
}

ZMStr* arrConcat(uint32_t ref, ZMStr* target) {
    ArrayInfo a;
    getArrayInfo(ref, &a);
    return concat(a, target);
}

void arrSplit(uint32_t ref, const ZMStr* text) {
    ArrayInfo a;
    getArrayInfo(ref, &a);
    split(a, text);
}

namespace {

ZMStr* concat(const ArrayInfo& a, ZMStr* target) {
    if (!target) {
        // An element's size includes its 2-byte slot header, which leaves room for the CR LF: size
        // 6 and count 3 give 36 bytes.
        const int bytes = (a.size > 0 ? a.size : 1) * a.count * 2;
        target = lstrAlloc(bytes);
        if (!target) return nullptr;
    }
    const int capacity = strCapacity(target);
    char* out = strText(target);
    int length = 0;
    const int start = a.start >= 1 && a.start <= a.count ? a.start : 1;
    for (int k = start; k <= a.count && out; ++k) {
        const ZMStr* e = reinterpret_cast<const ZMStr*>(a.first + 2 * size_t(k - 1) * size_t(a.size));
        const int n = strLength(e);
        // Tested before anything is written and with the separator counted in, so neither copy
        // below can run past the capacity.
        if (length + 2 + n > capacity) break;
        if (n == 0) continue;
        // The separator depends on the position, not on text already written: "", "b", "", "d"
        // from element 1 become CR LF, b, CR LF, d.
        if (k != start) {
            memcpy(out + length, "\r\n", 2);
            length += 2;
        }
        memcpy(out + length, strText(e), size_t(n));
        length += n;
    }
    strSetLength(target, length);
    trace(kTraceCode, "            concatenated array len = %d\n", length);
    return target;
}

// Filling begins at element 1 and ignores start; text left over after the last element is dropped.
void split(const ArrayInfo& a, const ZMStr* text) {
    const char* t = strText(text);
    const int total = t ? strLength(text) : 0;
    int p = 0;
    for (int k = 1; k <= a.count; ++k) {
        ZMStr* e = reinterpret_cast<ZMStr*>(a.first + 2 * size_t(k - 1) * size_t(a.size));
        if (p >= total) {
            lstrAssignN(e, "", 0);
            continue;
        }
        const int remaining = total - p;
        const int cap = capacityOf(a.first + 2 * size_t(k - 1) * size_t(a.size));
        // The CR LF is looked for only within what this element can hold. With capacity 4,
        // "abcdef", CR LF, "gh" fills three elements as "abcd", "ef" and "gh".
        const int m = cap < remaining ? cap : remaining;
        int line = m;
        bool separator = false;
        if (m >= 2) {
            for (int i = 0; i + 1 < m; ++i)
                if (t[p + i] == '\r' && t[p + i + 1] == '\n') {
                    line = i;
                    separator = true;
                    break;
                }
        }
        lstrAssignN(e, t + p, line);
        // A line cut by the capacity has no separator to skip, so the next element goes on at the
        // very next character. An element of capacity 0 takes nothing and leaves p in place; the
        // loop still ends because it counts elements.
        p += line + (separator ? 2 : 0);
    }
}

}  // namespace
