// The engine's main shared segment, its heap, and the sessions' handle tables.
//
// Main segment "DefDBShm_ZANV8": the 48-byte header ZISHMHDR, then the heap. The same record is,
// in each process, the configuration read from the registry before the segment exists; a process
// that attaches takes the creator's values from the header.
//
// ZISHMHDR (native byte order):
//   offset width field
//   0      4     size of the whole segment in bytes
//   4      4     page-writer flag (WRITETHREAD; the page writer runs when 1)
//   8      4     initialised: 1 once the first process finished building the shared structures
//   12     4     heap offset of the catalog header
//   16     4     inode of the creator's pid namespace (low 32 bits)
//   20     4     heap offset of the file-id table header
//   24     4     attach count (sessions; atomic)
//   28     2     MAXFILES
//   30     2     MAXUSERS
//   32     2     MAXLOCKS
//   34     2     USERFILES
//   36     2     number of page buffers (MAXFILES * BUFFCOUNT)
//   38     2     AVGLOCK
//   40     2     SHMRETRY
//   42     2     SHMDELAY
//   44     2     BUFFCOUNT
//   46     2     reserved
//
// Heap (segment offset 48 on). Everything in it is addressed by signed 32-bit offsets from the
// heap base. Heap word 0 (8 bytes) is the rover: the block where the next allocation search
// starts. Every block starts with an 8-byte header word: the offset of the next block's header,
// with bit 0 set while the block is in use; the payload runs from header + 8 to the next header.
// A new heap of n bytes holds one free block at 8 whose next is ((n - 7) / 8) * 8, where a
// closing header of value 9 (in use, next = 8) closes the ring.
//
// Handle tables are private to each process: MAXUSERS session slots of USERFILES ZIHANDLE
// entries; a slot is claimed by an atomic exchange of its owner word.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct ZISHMHDR {
    int32_t size;
    int32_t writeThread;
    int32_t initialised;
    int32_t catalog;
    int32_t pidNamespace;
    int32_t fileIdTable;
    int32_t attachCount;
    int16_t maxFiles;
    int16_t maxUsers;
    int16_t maxLocks;
    int16_t userFiles;
    int16_t buffers;
    int16_t avgLock;
    int16_t shmRetry;
    int16_t shmDelay;
    int16_t buffCount;
    int16_t reserved;
};
static_assert(sizeof(ZISHMHDR) == 48);

// Handle entry (88 bytes, private to the owning thread; addresses are this process's).
//   0 flags (bit 0 in use, bit 4 append packing); 2 open mode; 8 catalog entry; 16 record-access
//   block; 24 owner thread; 32 current page buffer; 40 directory text; 48 name text; 56 own index;
//   64 operation code; 66 length; 68 page made by a split; 72 page lock type; 80 caller's buffer
struct ZIHANDLE {
    uint16_t flags;
    uint16_t mode;
    uint32_t reserved4;
    void* pCatalog;
    void* pRab;
    int32_t owner;
    uint32_t reserved28;
    void* pCurrPage;
    const char* dirText;
    const char* nameText;
    uint16_t index;
    uint8_t reserved58[6];
    uint16_t operation;
    uint16_t length;
    uint16_t splitPage;
    uint16_t reserved70;
    int32_t pageLockType;
    uint32_t reserved76;
    void* buffer;
};
static_assert(sizeof(ZIHANDLE) == 88);

// Record-access block (32 bytes in the heap, one per open handle, chained per file).
//   0 next block of the file (0 = end); 4 previous (0 = first); 8 locked key (0 = none: a heap
//   block of the holder thread's start time, 8 bytes, then the key);
//   12 owner thread; 16 handle index; 20 current page (0 = none); 22 offset of the current entry
//   from the page's first entry; 24 flags (bit 0 current valid, bit 1 just replaced, bit 2 lock
//   wanted); 26 1 while the owner moves its position (zitree.h), else 0; 28 session marker of the
//   thread that last moved the position
struct ZIRAB {
    int32_t next;
    int32_t prev;
    int32_t lockedKey;
    int32_t owner;
    int32_t handle;
    uint16_t page;
    uint16_t offset;
    uint16_t flags;
    uint16_t moving;
    int32_t marker;
};
static_assert(sizeof(ZIRAB) == 32);
// A handle's flags are changed by its owner without the entry's lock and by other handles'
// fix-ups under it: always atomically.
inline uint16_t ziRabFlags(const ZIRAB* r) { return __atomic_load_n(&r->flags, __ATOMIC_ACQUIRE); }
inline void ziRabSet(ZIRAB* r, uint16_t bits) { __atomic_fetch_or(&r->flags, bits, __ATOMIC_ACQ_REL); }
inline void ziRabClear(ZIRAB* r, uint16_t bits) {
    __atomic_fetch_and(&r->flags, static_cast<uint16_t>(~bits), __ATOMIC_ACQ_REL);
}

// Segment descriptor: the short name, the size to create with (0 = open only), the view.
struct ZISEGMENT {
    std::string name;
    int64_t size = 0;
    void* view = nullptr;
};

constexpr const char* ZI_MAIN_SEGMENT = "DefDBShm_ZANV8";
constexpr const char* ZI_PAGE_SEGMENT = "DefDBPageShm_ZANV8";

// Fills the record with the defaults: size 56, MAXFILES 400, MAXUSERS 64, MAXLOCKS 100,
// USERFILES 256, AVGLOCK 64, SHMRETRY 30, SHMDELAY 2, WRITETHREAD 0, BUFFCOUNT 5.
void ziConfigDefaults(ZISHMHDR& config);
// 148 + 340 * MAXFILES + 40 * USERFILES * MAXUSERS + MAXLOCKS * (AVGLOCK + 8).
int64_t ziMainSegmentSize(const ZISHMHDR& config);

// Opens the segment: 0; 102 when it does not exist and the size is 0; else creates it with the
// size. A failure to create or map reports event 0xC0000021 with the system error, answers -1.
int ziMapSegment(ZISEGMENT& seg);
void ziUnmapSegment(ZISEGMENT& seg);

// Opens or creates the main segment and the lock segment; call under the configuration lock.
// Raises MAXFILES to 400 and USERFILES to 256 first (`raised` tells the caller to write the
// configuration back). When no other engine process lives, every segment is made afresh. An
// attaching process takes the header as its configuration (copied into `config`). Returns 0, or
// 137: segment failure, MAXFILES * BUFFCOUNT above 32767 (event 0xC0000024 first), or a segment
// made in another pid namespace (event 0xC0000021).
// With `stale` given, a starter that finds nobody alive but the built segments of an earlier run
// still there attaches to them as they are instead (*stale set, `config` the old header), so that
// what dead writers left in their buffers can be finished; ziShmDiscardStale then removes them
// and the next ziShmOpen builds afresh.
int ziShmOpen(ZISHMHDR& config, bool& raised, bool* stale = nullptr);
void ziShmDiscardStale();
// True when this process created the segments (they still need building).
bool ziShmCreated();
// Unmaps the main and lock segments (the page segment is closed by its own layer).
void ziShmClose();
// When no other engine process is attached: removes every segment and answers true. This process
// is detached afterwards in both cases.
bool ziShmRemoveIfLast();

ZISHMHDR* ziShmHeader();  // nullptr when not open

// Heap. ziShmHeapOpen adds the heap lock (the first numbered mutex).
int ziShmHeapOpen();
// Builds a new heap of `size` bytes at `base`.
void ziHeapFormat(void* base, int32_t size);
// Allocates under the heap lock, tried SHMRETRY times (at least once) SHMDELAY ms apart; nullptr
// when full or damaged.
void* ziShmAlloc(int n);
void ziShmFree(void* block);
// Conversions: -1 / nullptr when out of range.
int32_t ziShmOffset(const void* address);
void* ziShmAddress(int32_t offset);
// One allocation attempt over any heap (no lock): the payload's heap offset, or -1.
int32_t ziHeapAllocate(char* heap, int32_t heapSize, int n);
void ziHeapRelease(char* heap, int32_t heapSize, int32_t payload);

void ziShmAttach();
void ziShmDetach();

// Sessions: 0, or -1 with the thread's error set (137 no table, 130 no free slot).
int ziSessionStart();
// Closes the session's open handles, frees the slot and forgets the table.
void ziSessionEnd();
// Handle entries of the calling session: the index, or -1 (error 132, event 0xC000002D).
int ziHandleAlloc();
// 0, or -1 (error 134, event 0xC000002E) when the handle is not the caller's.
int ziHandleFree(int index);
ZIHANDLE* ziHandle(int index);  // nullptr when out of range
