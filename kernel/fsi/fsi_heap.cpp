// The FSI heap: plain or checked allocation with trace lines (see fsi_heap.h).
#include "kernel/fsi/fsi_heap.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "kernel/fsi/fsi_session.h"

using namespace fsi_internal;

namespace {

// memcmp and memcpy use sizeof, so the NUL is part of the guard and even a stray zero-length
// overrun past the 11 letters is compared.
constexpr char kGuard[] = "MagicString";  // 12 bytes with its NUL
// The size needs 4 bytes; the other 4 keep the user area on an 8-byte boundary.
constexpr size_t kHeader = 8;
// 8 + 12 = 20 bytes, so a checked request for 100 bytes takes 120 from malloc.
constexpr size_t kOverhead = kHeader + sizeof kGuard;

// The one process-wide value of the FSI: the heap-tracing warning is written once per process.
std::atomic<bool> heapWarningWritten{false};

// Asks currentSession() and not session(), which would create a session as a side effect. Callers
// must expect null and then run unchecked.
FsHeapCounters* counters() {
    Session* s = currentSession();
    return s ? &s->heap : nullptr;
}

unsigned char* blockOf(void* user) { return static_cast<unsigned char*>(user) - kHeader; }

// Only meaningful for a checked block: in a plain one the bytes before the user area belong to
// malloc.
int32_t storedSize(void* user) {
    int32_t size;
    memcpy(&size, blockOf(user), sizeof size);
    return size;
}

// The size must fit an int32, which both callers ensure beforehand. The guard goes in by memcpy
// because 8 + size can be any offset, aligned or not.
void writeBlockHeader(unsigned char* block, size_t size) {
    const int32_t stored = static_cast<int32_t>(size);
    memcpy(block, &stored, sizeof stored);
    memset(block + 4, 0, 4);
    memcpy(block + kHeader + size, kGuard, sizeof kGuard);
}

// The size decides where the comparison reads, so it must have passed plausible() first.
bool guardIntact(void* user, int32_t size) {
    return memcmp(static_cast<unsigned char*>(user) + size, kGuard, sizeof kGuard) == 0;
}

// inUse is the sum of all live user sizes, so no live block can exceed it. With 16 bytes in use,
// stored sizes of 17 and -1 both fail.
bool plausible(const FsHeapCounters* c, int32_t size) {
    return size > 0 && static_cast<uint64_t>(size) <= c->inUse;
}

void raisePeak(FsHeapCounters* c) {
    if (c->inUse > c->peak) c->peak = c->inUse;
}

}  // namespace

// The exchange stands last in the condition so that the single warning is used up only when it is
// due. Without a session the answer is 0.
int checkFsHeapTraceEnabled() {
    FsHeapCounters* c = counters();
    const bool checked = c && c->checked;
    if (!checked && fsiLevel() > 10 && !heapWarningWritten.exchange(true)) {
        trace(fsiCode(5),
              "%s %-15.15s: FSI Heap tracing cannot be dyanmically enabled - Please enable "
              "tracing in configuration instead.\n",
              kTagWarning, "checkFsHeapTraceEnabled");
    }
    return checked ? 1 : 0;
}

uint16_t fsMallocRaw(void** pointer, size_t size) {
    if (!checkFsHeapTraceEnabled()) {
        // malloc(0) may return null, which would look like a failure; asking for 1 byte keeps null
        // unambiguous.
        void* p = malloc(size ? size : 1);
        if (!p) {
            trace(fsiCode(5), "%s %-15.15s: Malloc failure (%zu bytes).\n", kTagError, "fsMalloc",
                  size);
            return FS_EMEMORY;
        }
        *pointer = p;
        trace(fsiCode(11), "%s %-15.15s: Allocated %zu bytes at address %p.\n", kTagAlloc,
              "fsMalloc", size, p);
        return 0;
    }
    FsHeapCounters* c = counters();
    // A size the int32 header cannot hold takes the failure path without calling malloc.
    unsigned char* block =
        size <= INT32_MAX ? static_cast<unsigned char*>(malloc(size + kOverhead)) : nullptr;
    if (!block) {
        trace(fsiCode(5), "%s %-15.15s: Malloc failure (%zu bytes).\n", kTagError, "fsMalloc",
              size);
        return FS_EMEMORY;
    }
    writeBlockHeader(block, size);
    *pointer = block + kHeader;
    c->mallocs++;
    // Counts user bytes without the 20 of overhead, so that fsFree can subtract the stored size
    // and come back to 0.
    c->inUse += size;
    raisePeak(c);
    trace(fsiCode(11), "%s %-15.15s: Allocated %zu bytes at address %p.\n", kTagAlloc, "fsMalloc",
          size, *pointer);
    return 0;
}

void fsFree(void* pointer) {
    // Null joins the plain path even in checked mode: free ignores it, and there is no header to
    // read and nothing to count.
    if (!checkFsHeapTraceEnabled() || !pointer) {
        trace(fsiCode(11), "%s %-15.15s: Free'd address %p.\n", kTagAlloc, "fsFree", pointer);
        free(pointer);
        return;
    }
    FsHeapCounters* c = counters();
    const int32_t size = storedSize(pointer);
    if (!plausible(c, size)) {
        // Releasing a block whose header is garbage would free garbage: report and keep it.
        trace(fsiCode(5), "%s %-15.15s: Attempt to free invalid pointer address %p, size %d.\n",
              kTagError, "fsFree", pointer, size);
        return;
    }
    trace(fsiCode(11), "%s %-15.15s: Freeing address %p, %d bytes.\n", kTagAlloc, "fsFree", pointer,
          size);
    const bool intact = guardIntact(pointer, size);
    // Clears exactly the user area; the header in front of it and the guard behind it stay
    // untouched.
    memset(pointer, 0, static_cast<size_t>(size));
    c->inUse -= static_cast<uint64_t>(size);
    // An overrun is only reported. The stored size was plausible, so the block is still released
    // and counted.
    if (!intact) {
        trace(fsiCode(5), "%s %-15.15s: Memory overrun detected for address %p, size %d.\n",
              kTagError, "fsFree", pointer, size);
    }
    free(blockOf(pointer));
    c->frees++;
}

uint16_t fsReallocRaw(void** holder, size_t size) {
    if (!checkFsHeapTraceEnabled()) {
        // realloc with size 0 may free the block and return null, leaving *holder dangling; 1 byte
        // avoids that. A null *holder acts as a malloc.
        void* p = realloc(*holder, size ? size : 1);
        if (!p) {
            trace(fsiCode(5), "%s %-15.15s: Realloc failure (%zu bytes).\n", kTagError, "fsRealloc",
                  size);
            return FS_EMEMORY;
        }
        *holder = p;
        trace(fsiCode(11), "%s %-15.15s: Re-allocated %zu bytes at address %p.\n", kTagAlloc,
              "fsRealloc", size, p);
        return 0;
    }
    // Must come before storedSize, which reads 8 bytes in front of the pointer. fsMallocRaw also
    // counts the new block, whereas a resize changes neither mallocs nor frees.
    if (!*holder) return fsMallocRaw(holder, size);
    FsHeapCounters* c = counters();
    void* old = *holder;
    const int32_t oldSize = storedSize(old);
    // Both refusals happen before realloc, so the caller's block and the counters stay as they
    // were.
    if (!plausible(c, oldSize) || size > INT32_MAX) {
        trace(fsiCode(5),
              "%s %-15.15s: Attempt to realloc invalid pointer address %p, old size %d.\n",
              kTagError, "fsRealloc", old, oldSize);
        trace(fsiCode(5), "%s %-15.15s: Realloc failure (%zu bytes).\n", kTagError, "fsRealloc",
              size);
        return FS_EMEMORY;
    }
    // The last chance to see this overrun: writeBlockHeader puts a fresh guard at the new end, and
    // fsFree checks only that one.
    if (!guardIntact(old, oldSize)) {
        trace(fsiCode(5),
              "%s %-15.15s: Memory overrun detected for original address %p, size %d.\n", kTagError,
              "fsRealloc", old, oldSize);
    }
    unsigned char* block = static_cast<unsigned char*>(realloc(blockOf(old), size + kOverhead));
    if (!block) {
        trace(fsiCode(5), "%s %-15.15s: Realloc failure (%zu bytes).\n", kTagError, "fsRealloc",
              size);
        return FS_EMEMORY;
    }
    // Taken off only after realloc succeeded, and before the peak is raised, so old and new sizes
    // are never counted together. With 70100 in use, growing 70000 to 140000 gives 140100.
    c->inUse -= static_cast<uint64_t>(oldSize);
    c->inUse += size;
    writeBlockHeader(block, size);
    *holder = block + kHeader;
    raisePeak(c);
    trace(fsiCode(11), "%s %-15.15s: Re-allocated %zu bytes at address %p.\n", kTagAlloc,
          "fsRealloc", size, *holder);
    return 0;
}

uint16_t fsCopyName(const void* source, size_t length, char** out) {
    char* copy = nullptr;
    // The extra byte for the NUL also means that an empty name still asks for 1 byte, not 0.
    const uint16_t rc = fsMalloc(&copy, length + 1);
    if (rc) return rc;
    // Skipped for length 0, so source may then be null.
    if (length) memcpy(copy, source, length);
    copy[length] = '\0';
    *out = copy;
    return 0;
}

void fsHeapInit() {
    Session& s = session();
    s.heap = FsHeapCounters{};
    // Read once here, and later level changes don't touch it: 11 gives a checked session, 10 a
    // plain one. Blocks of an earlier mode must be freed before this runs.
    s.heap.checked = fsiLevel() > 10;
}

FsHeapCounters fsHeapCounters() {
    const FsHeapCounters* c = counters();
    return c ? *c : FsHeapCounters{};
}

// Has to follow the last fsFree of the session. The reset also clears checked, after which a
// checked block would take the plain path and free would get a pointer 8 bytes past the real
// start.
void traceEnd() {
    FsHeapCounters* c = counters();
    if (!c) return;
    trace(fsiCode(15),
          "%s %-15.15s: The maximum memory usage by the FSI was %llu bytes (%.2f Kbytes).\n",
          kTagDebug, "traceEnd", static_cast<unsigned long long>(c->peak),
          static_cast<double>(c->peak) / 1024.0);
    // In an unchecked session both counts stay 0, so neither this warning nor the next is written.
    if (c->mallocs != c->frees) {
        trace(fsiCode(6),
              "%s %-15.15s: Total no.of mallocs (%llu) does not match the total no.of frees "
              "(%llu).\n",
              kTagWarning, "traceEnd", static_cast<unsigned long long>(c->mallocs),
              static_cast<unsigned long long>(c->frees));
    }
    if (c->inUse) {
        trace(fsiCode(6), "%s %-15.15s: %llu bytes of memory remain unfreed.\n", kTagWarning,
              "traceEnd", static_cast<unsigned long long>(c->inUse));
    }
    char when[64];
    fsLocalTimeText(when, sizeof when);
    trace(fsiCode(15), "FSI-TRACE: Finished logging at %s.\n", when);
    *c = FsHeapCounters{};
}
