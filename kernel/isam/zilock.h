// The engine's locks, shared by all threads of all engine processes.
//
// Numbered mutexes ("ZanV6Mtx%d"): robust, recursive, process-shared mutexes in the lock segment,
// created by the segment's creator. Every process hands out the same indexes because it adds its
// mutexes in the same order and amounts: heap (1), catalog header and entries (MAXFILES + 1),
// file-id table (1), disk files (MAXFILES), page-buffer free list, LRU lock and 32 buckets (34).
// A holder that died counts as acquired by the next taker (with a trace line).
//
// Page locks: one record per page buffer in the lock segment, over the buffer header's ZIPAGELOCK.
// Readers share; a writer excludes everybody; a waiting writer holds back new readers. Waits are
// on a futex word; a thread that has waited about 100 ms takes back the holds of dead threads.
//
// Lock segment "ZanV6Locks" (native byte order, made and read only by this engine):
//   offset                 width          field
//   0                      4              magic 0x5A4C4B36
//   4                      4              number of mutexes M
//   8                      4              number of page-lock records P
//   12                     4              slots S of each page-index table (a power of two)
//   16                     48             reserved
//   64                     M * 64         mutexes (pthread_mutex_t, robust, recursive, shared)
//   64 + M * 64            P * 384        page-lock records (ZIPAGELOCKREC below)
//   I = 64 + M*64 + P*384  32 * 64        page index: per table a busy word (4 bytes), padding
//   I + 2048               32 * S * 8     page index: the slots of tables 0..31 (zipageindex.h)
//
// Configuration lock "ZI_ConfigEventV6": a blocking OFD write lock on "ZI_ConfigEventV6.lock",
// opened afresh by each ziCfgLock.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/shm/shm.h"

// A lock record (24 bytes) inside shared structures or in process memory.
//   0 mutex index; 4 threads waiting; 8 acquisitions; 12 acquisitions that waited or failed;
//   16 nOwner: holder's thread id, -1 free; 20 recursion count; 22 reserved
struct ZILOCK {
    int32_t index;
    int32_t waiting;
    int32_t acquisitions;
    int32_t contentions;
    int32_t nOwner;
    int16_t recursion;
    int16_t reserved;
};
static_assert(sizeof(ZILOCK) == 24);

// A page buffer's lock word group (12 bytes in the buffer header).
//   0 exclusive holder's thread id (-1, or 0 in a new segment: none); 4 page-lock record number;
//   8 flags; 10 set to 1 when the hold of a dead exclusive holder was taken back (the image may be
//   half changed: the buffer's owner drops it)
struct ZIPAGELOCK {
    int32_t nHolder;
    int32_t nTriple;
    uint16_t flags;
    uint16_t takenBack;
};
static_assert(sizeof(ZIPAGELOCK) == 12);

enum : uint16_t {
    ZIPL_EXCLUSIVE = 0x1000,
    ZIPL_SHARED = 0x2000,
    ZIPL_PINNED = 0x4000,
    ZIPL_ACQUIRING = 0x8000,
    ZIPL_ANY = 0xF000,
};
enum { ZI_LOCK_SHARED = 1, ZI_LOCK_EXCLUSIVE = 2, ZI_LOCK_PIN = 3 };
constexpr int ZI_READER_SLOTS = 16;

// One page-lock record in the lock segment (384 bytes).
struct ZIPAGELOCKREC {
    pthread_mutex_t mutex;              // guards the fields below (robust)
    uint8_t mutexPad[64 - sizeof(pthread_mutex_t)];
    uint32_t wake;                      // futex word, bumped when a release finds waiters
    int32_t readers;
    int32_t reserved1;
    int32_t waiters;
    platform::shm::ThreadTag exclusive;  // tid 0 = none
    platform::shm::ThreadTag reader[ZI_READER_SLOTS];
    // Writers waiting; while one is set new readers hold back. Tags, so that a writer killed
    // while waiting is taken back like a holder.
    platform::shm::ThreadTag writerWaiting[2];
};
static_assert(sizeof(ZIPAGELOCKREC) == 384);

// Lock segment. Created (all mutexes and records initialised) when `create`, else attached;
// mutexes and page records give the sizes for a new segment and must match an existing one.
// 0, or 137 after reporting the system error (event 0xC0000021).
int ziLockSegmentOpen(bool create, int mutexes, int pageRecords);
void ziLockSegmentClose();
const char* ziLockSegmentName();  // "ZanV6Locks"
// The page-index region of the lock segment (nullptr when it is not open); *slots gets S.
void* ziPageIndexRegion(int* slots);

// Adds n mutexes to this process's table; the index of the first, or -1 beyond the segment.
int ziMutexAdd(int n);
// Number of mutexes added so far in this process (the next index ziMutexAdd hands out).
int ziMutexCount();
// Fills `lock` for mutex `index`: 0, or -1 when the index is beyond the table.
int ziLockInit(ZILOCK* lock, int index);
// 1 when held; 0 when `wait` is 0 and the mutex was busy (or the mutex is closed).
int ziLockAcquire(ZILOCK* lock, int wait);
// Releases once, for the holder only.
void ziLockRelease(ZILOCK* lock);
// The holder's thread id, -1 when free; read without the mutex, so only a hint to anyone but
// the holder.
inline int32_t ziLockOwner(const ZILOCK* lock) { return __atomic_load_n(&lock->nOwner, __ATOMIC_RELAXED); }
// Marks this process's table entry closed when nobody holds or awaits the lock: 0, else -1.
int ziLockClose(ZILOCK* lock);

// Types 1 shared, 2 exclusive, 3 pin. 1 when done; 0 when `wait` is 0 and the lock was busy
// (flags unchanged then).
int pageLockAcquire(ZIPAGELOCK* lock, int type, int wait);
// Releases: 1 shared, 2 exclusive (holder only), 3 unpin. Answers 0.
int pageLockOp(ZIPAGELOCK* lock, int type);
// Turns the calling thread's exclusive hold into a shared one without letting the lock go
// (nobody can take the page between). 1 when done, 0 when the thread does not hold it exclusively.
int pageLockDowngrade(ZIPAGELOCK* lock);
// Takes back the holds of dead threads on the lock; answers how many.
int pageLockTakeBackDead(ZIPAGELOCK* lock);
// Makes the page-lock record `triple` fresh (for a buffer being set up).
void pageLockReset(ZIPAGELOCK* lock, int triple);

// The configuration lock. 0 when held; -1 (the system error in the thread's error) on failure.
int ziCfgLock();
void ziCfgUnlock();

// Trace code of the engine's own trace lines.
constexpr int ZI_TRACE = 6 * 16 + 1;
