// The FSI heap: every block the file-system interface and its drivers own comes from here.
//
// Normally these are thin wrappers over malloc with ALLOC trace lines (fsi area, level 11). When
// the session's fsi trace level is above 10 at fsHeapInit, the session runs checked: each block
// carries its size and a guard, counters follow the bytes in use, and overruns, invalid frees and
// leaks are reported. The mode is fixed for the session, so every block is freed by the mode that
// allocated it.
//
// Checked block layout (the caller sees only the user area):
//
//   offset      size  field
//   0           4     int32 size of the user area
//   4           4     unused
//   8           size  user area (the pointer handed out)
//   8 + size    12    guard "MagicString" with its NUL
//
// The counters are 64-bit, so any amount in use is counted exactly.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Allocates size bytes into *pointer; 0, or 10007 (FS_EMEMORY) with *pointer left unset.
uint16_t fsMallocRaw(void** pointer, size_t size);
template <class T>
inline uint16_t fsMalloc(T** pointer, size_t size) {
    return fsMallocRaw(reinterpret_cast<void**>(pointer), size);
}
// Releases a block of fsMalloc or fsRealloc; null is accepted. In checked mode a block whose
// stored size is implausible (0, negative, above the bytes in use) is reported and not released.
void fsFree(void* pointer);
// Resizes the block *holder points to and updates *holder; 0, or 10007 with the old block kept.
uint16_t fsReallocRaw(void** holder, size_t size);
template <class T>
inline uint16_t fsRealloc(T** holder, size_t size) {
    return fsReallocRaw(reinterpret_cast<void**>(holder), size);
}
// Copies `length` bytes of `source` and a NUL into a new block *out; the fsMalloc code.
uint16_t fsCopyName(const void* source, size_t length, char** out);

// Whether checked mode is on; warns once per process when the fsi level was raised above 10
// after the session started.
int checkFsHeapTraceEnabled();
// Zeroes the counters and decides checked mode (called by fsInitDrivers).
void fsHeapInit();
// Writes the heap summary (peak, mallocs/frees mismatch, unfreed bytes) and resets the state.
void traceEnd();

struct FsHeapCounters {
    uint64_t inUse, peak, mallocs, frees;
    bool checked;
};
// The session's counters (all 0 without a session).
FsHeapCounters fsHeapCounters();
