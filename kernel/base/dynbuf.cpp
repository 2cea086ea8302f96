// The growable byte buffer and the stack kept in one.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/containers.h"
#include "kernel/base/neighbours.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kStackTrace = 22 * 16;  // stack area, level 0

// Makes room for `needed` bytes in use; 0, or -1 leaving the buffer untouched.
int reserve(DynBuf* buf, int64_t needed) {
    if (needed <= buf->capacity) return 0;
    if (needed > INT32_MAX) return -1;
    // The growth is computed in 64 bits, so doubling a capacity near the 32-bit limit cannot
    // overflow; the result is cut back to INT32_MAX below, which still covers `needed`.
    int64_t capacity = buf->capacity;
    // For 50 bytes from a capacity of 10, a step of 16 gives 26, 42, 58 and doubling gives 20, 40,
    // 80. With neither capacity nor step the exact need is taken.
    if (capacity == 0 && buf->growStep == 0) {
        capacity = needed;
    } else {
        while (capacity < needed) capacity += buf->growStep > 0 ? buf->growStep : std::max<int64_t>(capacity, 1);
    }
    capacity = std::min<int64_t>(capacity, INT32_MAX);
    unsigned char* old = buf->data;
    unsigned char* data = static_cast<unsigned char*>(baseRealloc(old, static_cast<size_t>(capacity)));
    if (!data) return -1;
    // Reallocation leaves the added bytes undefined; zeroing them keeps the rule that fresh
    // capacity is zeroed.
    memset(data + buf->capacity, 0, static_cast<size_t>(capacity - buf->capacity));
    // Reports a move with both addresses; a first allocation, or growth in place, has nothing to
    // report.
    if (old && data != old) baseNeighbours().relocateThreadSlots(old, data);
    buf->data = data;
    buf->capacity = static_cast<int32_t>(capacity);
    return 0;
}

}  // namespace

DynBuf* DynBufNew(int growStep, int capacity) {
    DynBuf* buf = static_cast<DynBuf*>(baseAlloc(sizeof(DynBuf)));
    if (!buf) return nullptr;
    // DynBufInit sets all four fields, so the raw memory of the header needs no other set-up.
    if (DynBufInit(buf, growStep, capacity) != 0) {
        baseFree(buf);
        return nullptr;
    }
    return buf;
}

// Overwrites the data pointer without freeing it, so the header must not own a block. A capacity
// of 0 or less allocates nothing and leaves that to the first append; a negative step counts as 0.
int DynBufInit(DynBuf* buf, int growStep, int capacity) {
    buf->growStep = std::max(growStep, 0);
    buf->used = 0;
    buf->capacity = 0;
    buf->data = nullptr;
    if (capacity <= 0) return 0;
    buf->data = static_cast<unsigned char*>(baseAlloc(static_cast<size_t>(capacity)));
    if (!buf->data) return -1;
    memset(buf->data, 0, static_cast<size_t>(capacity));
    buf->capacity = capacity;
    return 0;
}

int DynBufAppend(DynBuf* buf, const void* bytes, int n) {
    if (n < 0) return -1;
    // The sum is taken in 64 bits so that reserve sees a total above INT32_MAX instead of a
    // wrapped one.
    if (reserve(buf, int64_t(buf->used) + n) != 0) return -1;
    if (n > 0) memcpy(buf->data + buf->used, bytes, static_cast<size_t>(n));
    buf->used += n;
    return 0;
}

int DynBufAppendSz(DynBuf* buf, const char* text) {
    return DynBufAppend(buf, text, static_cast<int>(strlen(text)));
}

int DynBufPrintf(DynBuf* buf, char*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up `args`, so the writing pass needs its own copy. For "%d" with
    // 12345 the first pass gives 5, six bytes are reserved, and `used` grows by 5.
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    int rc = -1;
    // One byte more for the terminator vsnprintf writes; it is not counted as used.
    if (n >= 0 && reserve(buf, int64_t(buf->used) + n + 1) == 0) {
        vsnprintf(reinterpret_cast<char*>(buf->data + buf->used), static_cast<size_t>(n) + 1, format, again);
        buf->used += n;
        rc = 0;
    }
    va_end(again);
    return rc;
}

// The zero byte counts as used: a later append goes behind it, and a second call adds another one.
int DynBufTerminate(DynBuf* buf) {
    const char zero = 0;
    return DynBufAppend(buf, &zero, 1);
}

int DynBufTruncate(DynBuf* buf, int n) {
    if (n < 0 || n > buf->used) return -1;
    buf->used -= n;
    return 0;
}

void DynBufClear(DynBuf* buf) { buf->used = 0; }
unsigned char* DynBufData(DynBuf* buf) { return buf->data; }
int DynBufLength(const DynBuf* buf) { return buf->used; }

// The growth step survives, so the buffer can be appended to again.
void DynBufFreeData(DynBuf* buf) {
    baseFree(buf->data);
    buf->data = nullptr;
    buf->capacity = 0;
    buf->used = 0;
}

void DynBufFree(DynBuf* buf) {
    if (!buf) return;
    DynBufFreeData(buf);
    baseFree(buf);
}

// ---- STK -------------------------------------------------------------------------------------

int STKInit(STK* stk, int initialCount, int elemSize) {
    if (initialCount <= 0) initialCount = 10;
    stk->elemSize = elemSize;
    stk->count = 0;
    stk->cursor = -1;
    // The step is a fifth of the initial count, truncated: 10 gives 2 elements, while 3 gives 0
    // and is raised to 1, since a step of 0 would mean doubling.
    const int step = elemSize * std::max(1, static_cast<int>(0.2 * initialCount));
    return DynBufInit(&stk->buf, step, elemSize * initialCount);
}

int STKPush(STK* stk, const void* elem) {
    if (DynBufAppend(&stk->buf, elem, stk->elemSize) != 0) return -1;
    ++stk->count;
    return 0;
}

void* STKPop(STK* stk) {
    if (stk->count <= 0) {
        trace(kStackTrace, "STKPop(): Error - stkEmpty\n");
        return nullptr;
    }
    // After the decrement, count is the index of the removed element. Its bytes stay in the buffer
    // until a push overwrites them.
    --stk->count;
    stk->buf.used -= stk->elemSize;
    return stk->buf.data + int64_t(stk->count) * stk->elemSize;
}

void* STKTop(STK* stk) {
    if (stk->count <= 0) return nullptr;
    // With a single element this is -1, so STKNext gives null straight away. Call STKTop first to
    // start a walk downwards.
    stk->cursor = stk->count - 2;
    return STKGet(stk, stk->count - 1);
}

void* STKNext(STK* stk) {
    if (stk->count <= 0 || stk->cursor < 0) return nullptr;
    // Pushes and pops do not move the cursor, and STKGet checks it against the current count.
    void* elem = STKGet(stk, stk->cursor);
    --stk->cursor;
    return elem;
}

void* STKGet(STK* stk, int i) {
    if (i < 0 || i >= stk->count) return nullptr;
    return stk->buf.data + int64_t(i) * stk->elemSize;
}

int STKTopIndex(const STK* stk) { return stk->count > 0 ? stk->count - 1 : -1; }
int STKCount(const STK* stk) { return stk->count; }
bool STKIsEmpty(const STK* stk) { return stk->count == 0; }

// Keeps the allocated memory for reuse; STKFree releases it.
void STKClear(STK* stk) {
    stk->count = 0;
    stk->cursor = -1;
    stk->buf.used = 0;
}

void STKFree(STK* stk) {
    STKClear(stk);
    DynBufFreeData(&stk->buf);
}
