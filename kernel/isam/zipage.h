// Page buffers shared by all engine processes, and the page threads of the serving process.
//
// Page-buffer segment "DefDBPageShm_ZANV8", N = MAXFILES * BUFFCOUNT buffers (at most 32767),
// N * 32296 + 952 bytes:
//   offset  width      field
//   0       24         free-list lock (ZILOCK)
//   24      4          head of the free list: buffer offset, -1 = empty
//   28      4          number of free buffers
//   32      24         LRU lock (ZILOCK): one page-manager sweep at a time
//   56      32 * 28    hash buckets: lock (ZILOCK) and first buffer of the chain (-1 = empty)
//   952     N * 32296  the buffers (ZIBUFFER); buffer offsets count from here
// A page's bucket is its page number modulo 32; a chain holds the most recently found first. The
// page index (zipageindex.h) says which buffer of a chain holds a page, so lookups do not walk the
// chains; it changes with them, under the bucket lock.
//
// ZIBUFFER (32296 bytes):
//   0   4      file id of the page's file; -1 once freed (0 in a new segment)
//   4   4      next buffer in the bucket chain or free list (-1 = end)
//   8   4      previous buffer in the chain (-1 = first)
//   12  12     page lock (ZIPAGELOCK: holder, record number, flags, taken-back mark)
//   24  2      state: ZIBUF_* below; 0 idle
//   26  2      page size of the page held
//   28  2      page number
//   30  32256  page image
//   32286 2    reserved
//   32288 4    changes: counts every exclusive taking of the buffer and every page read into
//              it, so that a reader that let the page go can tell whether it is as it left it
//   32292 4    reserved
//
// Lock order: LRU -> catalog entry (tried) -> bucket -> free list; bucket -> page lock of an idle
// buffer (tried); catalog entry -> disk file; page lock -> disk file.
#pragma once

#include <stdint.h>

#include <atomic>

#include "kernel/isam/zicatalog.h"
#include "kernel/isam/zifile.h"
#include "kernel/isam/zilock.h"

struct ZIBUFFER {
    int32_t fileId;
    int32_t next;
    int32_t prev;
    ZIPAGELOCK lock;
    uint16_t state;
    uint16_t pageSize;
    uint16_t pageNo;
    uint8_t image[ZI_MAX_PAGE];
    uint16_t reserved32286;
    uint32_t changes;
    uint8_t reserved[4];
};
static_assert(sizeof(ZIBUFFER) == 32296);

struct ZIHATENTRY {
    ZILOCK HatLock;
    int32_t first;
};

struct ZIPAGESEG {
    ZILOCK FreeLock;
    int32_t freeHead;
    int32_t nFreeCnt;
    ZILOCK LRULock;
    ZIHATENTRY hat[32];
};
static_assert(sizeof(ZIPAGESEG) == 952);

enum : uint16_t {
    ZIBUF_READING = 0x0001,
    ZIBUF_DIRTY = 0x0002,
    ZIBUF_LOCKING = 0x0008,
    ZIBUF_KEPT = 0x4000,
};

constexpr int ZI_PAGE_MANAGER = 1000;
constexpr int ZI_PAGE_WRITER = 1001;

// Opens or creates the segment and adds its 34 mutexes; a new segment (the main header's
// initialised flag still 0) is set up. `serving`: this process runs the page threads. 0 or 137.
int ziPageBuffersOpen(bool serving);
// Closes the page-lock records' use, the segment's locks and the mapping.
void ziPageBuffersClose();
ZIPAGESEG* ziPageSegment();  // nullptr when not open
int ziPageBufferCount();
ZIBUFFER* ziBufferAt(int index);  // nullptr out of range
// Changes every time the segment is mapped: a buffer address kept from an earlier mapping names
// nothing.
extern std::atomic<uint32_t> ziPageSegmentGeneration;
inline uint32_t ziPageGeneration() { return ziPageSegmentGeneration.load(std::memory_order_acquire); }

// The buffer holding page `pageNo` of `file`, locked with type 1 shared, 2 exclusive or 3
// pinned, in *out. 0, or the read error (103 short read, 102 not open, 101 page image damaged).
// When no buffer is free it retries every 10 ms without limit (event 0xC0000046 every fifth).
int pagebuffOpen(ZICATALOG* file, int pageNo, int lockType, ZIBUFFER** out);
// Whether a buffer holds page `pageNo` of `file` dirty (changed, not yet written: only in
// deferred mode is a buffer left so once its change ends): true or false as things stood at one
// moment of the call. A buffer the page index gives answers without the bucket lock; else the
// bucket's chain is looked up under it (taken and let go).
bool ziPageDirty(const ZICATALOG* file, int pageNo);
// What pagebuffOpen answers on a thread that must not wait for a file's entry lock (the page
// writer) when reading page 0 from disk would have to: the entry is held, by an open checking
// the file's header for one, which may itself wait for page 0. Nothing is held; try again later.
inline constexpr int ZI_PAGE_ENTRY_BUSY = -3;
// Marks the calling thread as one that must not wait for an entry lock while it reads page 0.
void ziPageNoEntryWait(bool on);
// A new page locked exclusively, from the free chain or by growing the file; `bound` is 2 for
// inserts, 1 when formatting. 0, 147 (page limit), 118 (damaged free chain) or a disk error.
int ziPageNew(ZICATALOG* file, int bound, ZIBUFFER** out);
// Whether `count` calls of ziPageNew(file, bound) would all get a page (none is taken): the free
// chain's pages first, then the growth left below the page-number limit. Only inside a change
// (page 0 held, so no other thread takes or frees pages of the file meanwhile). 0, 147 (event
// 0xC0000034), 118 (a chain page not marked free, event 0xC0000038; a damaged head is dropped
// from the header, as ziPageNew drops it) or the read error of a chain page.
int ziPagesAvailable(ZICATALOG* file, int bound, int count);
// Unlinks the exclusively held page from its level and makes it the free chain's head; the
// page is released. 0, 118 (already free), 101 (a neighbour cannot be had) or a write error.
int ziPageFree(ZICATALOG* file, ZIBUFFER* buffer);
// Hands a changed page back and releases its exclusive lock: written now, or (deferred mode in
// the serving process) left dirty for the page writer. 0 or the write error.
int ziPageRelease(ZICATALOG* file, ZIBUFFER* buffer);
// A change (one insert, replace, delete or format) keeps every page it hands back changed, and
// page 0 from its start, locked exclusively until it ends: a thread killed inside it has written
// nothing, so the next taker drops its buffers and reads the last whole state again (page 0's
// header gives back the free-list head and height). ziChangeBegin takes page 0: 0 or its error.
// Pages held by the change are found by pagebuffOpen as they are. ziChangeEnd writes them
// (deferred mode: marks them dirty), page 0 last, with the catalog entry naming the writer
// meanwhile (word 40 thread id, word 0 start time), and releases them: 0 or the first write error.
int ziChangeBegin(ZICATALOG* file);
int ziChangeEnd();
// When the entry names a dead writer, writes the pages it still holds (its change was whole) and
// clears the mark; nothing while the disk file is not open in this process. Buffers a dead writer
// held are dropped unwritten only once no mark names it (the idle drop leaves them alone).
void ziFinishDeadChange(ZICATALOG* file);
// The buffer's change count; with ziBufferUnchanged a reader that let a page go checks after
// taking another that nobody took the first exclusively (or read it afresh) meanwhile.
inline uint32_t ziBufferChanges(const ZIBUFFER* b) { return __atomic_load_n(&b->changes, __ATOMIC_SEQ_CST); }
inline bool ziBufferUnchanged(const ZIBUFFER* b, int32_t fileId, int pageNo, uint32_t changes) {
    return __atomic_load_n(&b->changes, __ATOMIC_SEQ_CST) == changes &&
           __atomic_load_n(&b->fileId, __ATOMIC_SEQ_CST) == fileId &&
           __atomic_load_n(&b->pageNo, __ATOMIC_SEQ_CST) == pageNo;
}
// The same for a buffer whose address was taken under segment generation `generation` (false
// when the segment was mapped again since: the address is not looked at then).
inline bool ziBufferStill(const ZIBUFFER* b, uint32_t generation, int32_t fileId, int pageNo, uint32_t changes) {
    return generation == ziPageGeneration() && b && ziBufferUnchanged(b, fileId, pageNo, changes);
}
// Releases an exclusive hold unless the change in progress keeps the page.
void ziReleaseExclusive(ZIBUFFER* b);
// Writes the image to disk (page 0 in three pieces, around byte 22). 0 or the write error.
int ziPageWrite(ZICATALOG* file, ZIBUFFER* buffer);
// Writes the file's dirty pages that can be locked shared at once. Answers the number left dirty
// (0 = clean); with untilClean it repeats until none is left.
int ziFlushFile(ZICATALOG* file, bool untilClean);
// Frees the buffers of a file (-1: of every file, skipping held ones). A buffer a live thread
// holds is waited for, never taken away; a dead holder's buffer is freed at once.
void ziDropFile(int32_t fileId);
// Frees the file's idle clean buffers (and those whose dead writer was taken back).
void ziDropIdle(int32_t fileId);
// The page manager's sweep: idle buffers of every file whose catalog entry is free at the moment.
void ziPageManagerSweep();

// Page threads (serving process). Start: the manager always, the writer when WRITETHREAD is 1.
// 0, or 137 when a thread cannot start.
int ziPageThreadsStart();
void ziPageThreadsStop();
// Wakes page thread 1000 or 1001: 0, or -1 when there is no such thread.
int ziWakeThread(int number);
bool ziPageWriterRunning();
// The writer's idle step (after a quiet second); the catalog installs it.
void ziSetWriterIdleStep(void (*step)());
