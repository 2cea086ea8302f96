// The checked allocator: the C library's heap functions with a byte count and one trace line
// per call (memAlloc area).
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "kernel/traceutil/trace_context.h"

namespace {

// The counters are atomic, and nothing else of a call is shared: each thread's trace line goes
// to its own trace. So no call waits for another; a lock held across the call and its trace line
// made every session of a busy server queue behind the one whose line was being written to disk.
std::atomic<uint64_t> gCurrent{0};  // bytes requested through xmalloc and xrealloc since xinit
std::atomic<uint64_t> gPeak{0};

constexpr int kMemCode4 = TR_AREA_MEMALLOC * 16 + 4;
constexpr int kMemCode5 = TR_AREA_MEMALLOC * 16 + 5;

// The caller's file name without its directory, directly followed by the line number, cut from
// the front to 16 characters. Two slots per thread, used in turn.
const char* origin(const char* file, int line) {
    thread_local char slots[2][17];
    thread_local int next = 0;
    char* out = slots[next];
    next ^= 1;
    const char* base = file ? file : "";
    for (const char* p = base; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    char full[512];
    const int n = snprintf(full, sizeof full, "%s%d", base, line);
    const int length = n < 0 ? 0 : n >= int(sizeof full) ? int(sizeof full) - 1 : n;
    const char* start = length > 16 ? full + length - 16 : full;
    const size_t kept = size_t(full + length - start);
    memcpy(out, start, kept);
    out[kept] = '\0';
    return out;
}

// Adds to the current count and raises the peak; answers the new current count.
uint64_t count(size_t size) {
    const uint64_t now = gCurrent.fetch_add(size) + size;
    uint64_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return now;
}

}  // namespace

void xinit() {
    gCurrent = 0;
    gPeak = 0;
}

void* xmalloc(size_t size, const char* file, int line) {
    void* p = malloc(size);
    const int error = p ? 0 : errno;
    const uint64_t current = count(size);
    // The caller's place is formatted only for a line that is written.
    if (TrLevelOn(kMemCode4))
        trace(kMemCode4, "xmalloc: size %5zu %6" PRIu64 " [%s]  ptr %p, stat 0x%x\n", size, current,
              origin(file, line), p, error);
    return p;
}

void* xcalloc(size_t count, size_t size, const char* file, int line) {
    void* p = calloc(count, size);
    const int error = p ? 0 : errno;
    if (TrLevelOn(kMemCode5))
        trace(kMemCode5, "xcalloc: size %5zu %6zu [%s] ptr %p, stat 0x%x\n", count, size,
              origin(file, line), p, error);
    return p;
}

void* xrealloc(void* pointer, size_t size, const char* file, int line) {
    const bool traced = TrLevelOn(kMemCode4);
    char old[32] = "";  // the old pointer is only shown, so it is formatted before realloc
    if (traced) snprintf(old, sizeof old, "%p", pointer);
    void* p = realloc(pointer, size);
    const int error = p ? 0 : errno;
    const uint64_t current = count(size);
    if (traced)
        trace(kMemCode4, "xrealloc: size %5zu %6" PRIu64 " [%s] ptr %p(%s), stat 0x%x\n", size,
              current, origin(file, line), p, old, error);
    return p;
}

void xfree(void* pointer, const char* file, int line) {
    if (!pointer) {
        if (TrLevelOn(0)) trace(0, "xfree: >>>> [%s] null ptr\n", origin(file, line));
        return;
    }
    if (!TrLevelOn(kMemCode4)) {
        free(pointer);
        return;
    }
    char freed[32];
    snprintf(freed, sizeof freed, "%p", pointer);
    free(pointer);
    trace(kMemCode4, "xfree: [%s] free()'ed ptr %s\n", origin(file, line), freed);
}

char* xstrdup(const char* text, const char* file, int line) {
    if (!text) return nullptr;
    const size_t length = strlen(text);
    auto* p = static_cast<char*>(malloc(length + 1));
    const int error = p ? 0 : errno;
    if (p) memcpy(p, text, length + 1);
    if (trThread.levels[TR_AREA_MEMALLOC] >= 5) {
        trace(kMemCode5, "xstrdup: [%s] return %p <- %p, stat 0x%x:", origin(file, line),
              static_cast<void*>(p), static_cast<const void*>(text), error);
        TrDump(text, int(length + 1), 1);
    }
    return p;
}

int xcheck_chain(void*, const char*, const char*, int) { return 0; }
