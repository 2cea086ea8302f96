/*
 * Provides the locks that threads of several processes share through one memory segment, which
 * holds a header, numbered mutexes, page lock records and the page index area in that order. The
 * segment must be opened first; ziMutexAdd then hands out indices, ziLockInit ties a lock to one,
 * and after that it can be acquired. Page locks are shared or exclusive: a record's holders change
 * under its own mutex, and waiters sleep on its wake word. Holders are recorded by thread, so that
 * the holds of dead threads can be taken back. A separate file lock covers the configuration.
 */
#include "kernel/isam/zilock.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "kernel/isam/zievent.h"
#include "kernel/isam/zithread.h"
#include "kernel/traceutil/traceutil.h"

namespace shm = platform::shm;

namespace {

constexpr uint32_t kLockMagic = 0x5A4C4B36;
constexpr size_t kHeaderSize = 64;
constexpr size_t kMutexSlot = 64;
// Serves both as the longest single sleep of a page lock waiter and as the wait after which it
// starts looking for dead holders.
constexpr int kTakeBackAfterMs = 100;

struct LockSegmentHeader {
    uint32_t magic;
    int32_t mutexes;
    int32_t pageRecords;
    int32_t indexSlots;
};

constexpr int kIndexTables = 32;
constexpr size_t kIndexHeader = kIndexTables * 64;

// Slots of each page-index table: at least twice the buffers, so that one table can hold every
// buffer (all pages may fall into one bucket) with its probes short.
int indexSlotsFor(int pageRecords) {
    // The count doubles from 64, so it stays a power of two: 100 page records need at least 200
    // slots and get 256.
    int slots = 64;
    while (slots < 2 * pageRecords) slots *= 2;
    return slots;
}

// mutexAt, recordAt and the size computed in ziLockSegmentOpen follow the same layout, so a change
// to it must be made in all of them.
size_t indexOffset(const LockSegmentHeader* h) {
    return kHeaderSize + static_cast<size_t>(h->mutexes) * kMutexSlot +
           static_cast<size_t>(h->pageRecords) * sizeof(ZIPAGELOCKREC);
}

std::mutex tableMutex;            // guards the process's mutex table
shm::Segment lockSegment;
// Each process counts from 0 for itself, so processes must add their mutexes in the same order for
// an index to mean the same mutex in all of them.
std::atomic<int> mutexesAdded{0};             // next index ziMutexAdd hands out
std::unique_ptr<std::atomic<char>[]> mutexClosed;  // per index: 1 once this process closed it
int mutexCapacity = 0;

LockSegmentHeader* header() { return static_cast<LockSegmentHeader*>(lockSegment.base); }

// Null without a segment or for an index outside it; callers take that as a lock that cannot be
// had.
pthread_mutex_t* mutexAt(int index) {
    LockSegmentHeader* h = header();
    if (!h || index < 0 || index >= h->mutexes) return nullptr;
    return reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(lockSegment.base) + kHeaderSize +
                                              static_cast<size_t>(index) * kMutexSlot);
}

ZIPAGELOCKREC* recordAt(int triple) {
    LockSegmentHeader* h = header();
    if (!h || triple < 0 || triple >= h->pageRecords) return nullptr;
    char* records = static_cast<char*>(lockSegment.base) + kHeaderSize +
                    static_cast<size_t>(h->mutexes) * kMutexSlot;
    return reinterpret_cast<ZIPAGELOCKREC*>(records) + triple;
}

// The monotonic clock keeps a change of the system time from stretching or cutting short the
// measured waits.
int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Atomic because the pin flag shares this word and is set and cleared without the record's mutex.
void orFlags(ZIPAGELOCK* lock, uint16_t bits) { __atomic_fetch_or(&lock->flags, bits, __ATOMIC_SEQ_CST); }
void clearFlags(ZIPAGELOCK* lock, uint16_t bits) {
    __atomic_fetch_and(&lock->flags, static_cast<uint16_t>(~bits), __ATOMIC_SEQ_CST);
}

void lockRecord(ZIPAGELOCKREC* r, int triple) {
    if (shm::lockMutex(&r->mutex, true) == shm::Lock::OwnerDied)
        trace(ZI_TRACE, "page lock %d: record taken over from a dead holder", triple);
}

// Under the record's mutex: drops the holds of threads that no longer live.
int takeBackLocked(ZIPAGELOCKREC* r, ZIPAGELOCK* lock) {
    // A slot is freed when its thread is gone. The start time is checked with the thread id,
    // because the system reuses ids. The caller's own entries are skipped.
    const int32_t self = shm::selfTid();
    int taken = 0;
    for (auto& slot : r->reader) {
        if (slot.tid == 0 || slot.tid == self || shm::threadAlive(slot.tid, slot.startTime)) continue;
        trace(ZI_TRACE, "page lock %d: shared hold of dead thread %d taken back", lock->nTriple,
              slot.tid);
        slot = shm::ThreadTag{};
        --r->readers;
        ++taken;
    }
    // The slots are the truth: a process killed inside an update may have left the count off.
    int live = 0;
    for (const auto& slot : r->reader) live += slot.tid != 0;
    r->readers = live;
    if (live == 0) clearFlags(lock, ZIPL_SHARED);
    for (auto& slot : r->writerWaiting) {
        if (slot.tid == 0 || slot.tid == self || shm::threadAlive(slot.tid, slot.startTime)) continue;
        slot = shm::ThreadTag{};
        ++taken;
    }
    if (r->exclusive.tid != 0 && r->exclusive.tid != self &&
        !shm::threadAlive(r->exclusive.tid, r->exclusive.startTime)) {
        trace(ZI_TRACE, "page lock %d: exclusive hold of dead thread %d taken back",
              lock->nTriple, r->exclusive.tid);
        r->exclusive = shm::ThreadTag{};
        // The exclusive holder may have died halfway through a change to the page, so takenBack is
        // raised here and not for dead readers.
        lock->nHolder = -1;
        lock->takenBack = 1;
        clearFlags(lock, ZIPL_EXCLUSIVE);
        ++taken;
    }
    // Any freed hold or writer slot may be what a sleeper waits for, so all of them look again.
    if (taken) shm::futexWakeAll(&r->wake);
    return taken;
}

}  // namespace

// One state per thread, created on first use; the reference must not outlive the thread.
ZITHREAD& ziThread() {
    thread_local ZITHREAD state;
    return state;
}

const char* ziLockSegmentName() { return "ZanV6Locks"; }

// Returns 0 at once if the process already has the segment, without comparing the counts asked
// for. A failure is reported as an event and returned as 137.
int ziLockSegmentOpen(bool create, int mutexes, int pageRecords) {
    std::lock_guard<std::mutex> guard(tableMutex);
    if (lockSegment.base) return 0;
    int rc;
    if (create) {
        const int slots = indexSlotsFor(pageRecords);
        const size_t size = kHeaderSize + static_cast<size_t>(mutexes) * kMutexSlot +
                            static_cast<size_t>(pageRecords) * sizeof(ZIPAGELOCKREC) + kIndexHeader +
                            static_cast<size_t>(kIndexTables) * static_cast<size_t>(slots) * 8;
        rc = shm::createSegment(ziLockSegmentName(), size, lockSegment);
        if (rc == 0) {
            LockSegmentHeader* h = header();
            h->mutexes = mutexes;
            h->pageRecords = pageRecords;
            h->indexSlots = slots;  // the new segment's index is all zeros: empty
            for (int i = 0; i < mutexes && rc == 0; ++i) rc = shm::initMutex(mutexAt(i), true);
            for (int i = 0; i < pageRecords && rc == 0; ++i)
                rc = shm::initMutex(&recordAt(i)->mutex, false);
            // Written after the counts and mutexes, because an opener that does not find it
            // refuses the segment with EINVAL.
            __atomic_store_n(&h->magic, kLockMagic, __ATOMIC_RELEASE);
            // Without the removal, a segment whose mutexes could not be set up would stay behind
            // under the shared name.
            if (rc != 0) {
                shm::unmapSegment(lockSegment);
                shm::removeSegment(ziLockSegmentName());
            }
        }
    } else {
        rc = shm::openSegment(ziLockSegmentName(), lockSegment);
        // A segment larger than asked for is accepted. Its size is checked against its own counts,
        // since later addresses are computed from those.
        if (rc == 0 && (header()->magic != kLockMagic || header()->mutexes < mutexes ||
                        header()->pageRecords < pageRecords ||
                        header()->indexSlots < indexSlotsFor(header()->pageRecords) ||
                        lockSegment.size < indexOffset(header()) + kIndexHeader +
                                               size_t{kIndexTables} * static_cast<size_t>(header()->indexSlots) * 8)) {
            shm::unmapSegment(lockSegment);
            rc = EINVAL;
        }
    }
    if (rc != 0) {
        ziReportError(ZIEV_SEGMENT_FAILED, rc);
        return 137;
    }
    mutexesAdded = 0;
    mutexCapacity = header()->mutexes;
    mutexClosed = std::make_unique<std::atomic<char>[]>(static_cast<size_t>(mutexCapacity));
    return 0;
}

// This unmaps the segment for this process and does not remove it. mutexOpen reads the table
// without tableMutex, so no thread may still be using the locks.
void ziLockSegmentClose() {
    std::lock_guard<std::mutex> guard(tableMutex);
    shm::unmapSegment(lockSegment);
    mutexesAdded = 0;
    mutexCapacity = 0;
    mutexClosed.reset();
}

void* ziPageIndexRegion(int* slots) {
    LockSegmentHeader* h = header();
    if (!h) return nullptr;
    *slots = h->indexSlots;
    return static_cast<char*>(lockSegment.base) + indexOffset(h);
}

// Hands out n consecutive indices and returns the first, or -1 if they do not fit. With 3 already
// added, a call for 4 returns 3 and the caller owns 3 to 6.
int ziMutexAdd(int n) {
    std::lock_guard<std::mutex> guard(tableMutex);
    if (!header() || n < 0 || mutexesAdded + n > header()->mutexes) return -1;
    return mutexesAdded.fetch_add(n);
}

int ziMutexCount() { return mutexesAdded; }

// The index must already have been handed out by ziMutexAdd. The fields are reset without taking
// the mutex, so this belongs before the lock's first use.
int ziLockInit(ZILOCK* lock, int index) {
    if (index < 0 || index >= ziMutexCount()) return -1;
    lock->index = index;
    lock->waiting = 0;
    lock->acquisitions = 0;
    lock->contentions = 0;
    lock->nOwner = -1;
    lock->recursion = 0;
    lock->reserved = 0;
    return 0;
}

// Lock-free: the table is sized once when the segment is opened.
static bool mutexOpen(int index) {
    return index >= 0 && index < mutexesAdded && !mutexClosed[static_cast<size_t>(index)];
}

// Returns 1 with the lock held, or 0 if it is closed, busy without wait, or the mutex fails. The
// first try does not block, so that contention can be counted. The holding thread may acquire it
// again and must release it as often.
int ziLockAcquire(ZILOCK* lock, int wait) {
    pthread_mutex_t* m = mutexOpen(lock->index) ? mutexAt(lock->index) : nullptr;
    if (!m) return 0;
    __atomic_fetch_add(&lock->acquisitions, 1, __ATOMIC_RELAXED);
    shm::Lock got = shm::lockMutex(m, false);
    if (got == shm::Lock::Busy) {
        __atomic_fetch_add(&lock->contentions, 1, __ATOMIC_RELAXED);
        if (!wait) return 0;
        __atomic_fetch_add(&lock->waiting, 1, __ATOMIC_RELAXED);
        got = shm::lockMutex(m, true);
        __atomic_fetch_sub(&lock->waiting, 1, __ATOMIC_RELAXED);
    }
    if (got == shm::Lock::Failed || got == shm::Lock::Busy) return 0;
    const int32_t self = shm::selfTid();
    if (got == shm::Lock::OwnerDied) {
        trace(ZI_TRACE, "ziLockAcquire: mutex %d left by dead thread %d, taken over", lock->index,
              ziLockOwner(lock));
        // The depth left behind belongs to the dead thread, and keeping it would leave the owner
        // set after this thread's last release.
        lock->recursion = 0;
    } else if (ziLockOwner(lock) != self) {
        lock->recursion = 0;
    }
    ++lock->recursion;
    // The owner is written under the mutex but read without it (a release by a thread that does
    // not hold the lock, reports of who holds it): a word written and read whole.
    __atomic_store_n(&lock->nOwner, self, __ATOMIC_RELAXED);
    return 1;
}

// A call by a thread that does not own the lock does nothing. After two acquisitions the first
// release lowers recursion to 1 and keeps the owner; the second clears it.
void ziLockRelease(ZILOCK* lock) {
    if (ziLockOwner(lock) != shm::selfTid()) return;
    pthread_mutex_t* m = mutexAt(lock->index);
    if (!m) return;
    if (--lock->recursion <= 0) {
        lock->recursion = 0;
        // Cleared before the unlock; afterwards it could overwrite the id written by the next
        // holder.
        __atomic_store_n(&lock->nOwner, -1, __ATOMIC_RELAXED);
    }
    shm::unlockMutex(m);
}

// Refuses with -1 while the lock is held or waited for. The closing mark is local to this process,
// and the index is not handed out again while the segment stays open.
int ziLockClose(ZILOCK* lock) {
    if (ziLockOwner(lock) != -1 || lock->recursion != 0 || lock->waiting != 0) return -1;
    std::lock_guard<std::mutex> guard(tableMutex);
    if (lock->index < 0 || lock->index >= mutexCapacity) return -1;
    mutexClosed[static_cast<size_t>(lock->index)] = 1;
    return 0;
}

// Wipes holders and waiters without waking anyone, so it is meant for a page lock that nobody
// holds or waits on.
void pageLockReset(ZIPAGELOCK* lock, int triple) {
    lock->nHolder = -1;
    lock->nTriple = triple;
    lock->flags = 0;
    lock->takenBack = 0;
    if (ZIPAGELOCKREC* r = recordAt(triple)) {
        lockRecord(r, triple);
        r->readers = 0;
        r->waiters = 0;
        for (auto& slot : r->writerWaiting) slot = shm::ThreadTag{};
        r->exclusive = shm::ThreadTag{};
        for (auto& slot : r->reader) slot = shm::ThreadTag{};
        shm::unlockMutex(&r->mutex);
    }
}

// Returns 1 when the lock is held and 0 when it is not. A pin is just a flag and does not touch
// the record. A shared hold needs a free reader slot, so with all slots taken a reader waits even
// without a writer.
int pageLockAcquire(ZIPAGELOCK* lock, int type, int wait) {
    if (type == ZI_LOCK_PIN) {
        orFlags(lock, ZIPL_PINNED);
        return 1;
    }
    ZIPAGELOCKREC* r = recordAt(lock->nTriple);
    if (!r || (type != ZI_LOCK_SHARED && type != ZI_LOCK_EXCLUSIVE)) return 0;
    const bool shared = type == ZI_LOCK_SHARED;
    const shm::ThreadTag& self = shm::selfTag();
    bool waiting = false;
    int writerSlot = -1;
    int64_t waitedSince = 0;
    bool longWait = false;
    lockRecord(r, lock->nTriple);
    int freeSlot = -1;
    for (;;) {
        bool can;
        if (shared) {
            freeSlot = -1;
            for (int i = 0; i < ZI_READER_SLOTS && freeSlot < 0; ++i)
                if (r->reader[i].tid == 0) freeSlot = i;
            // A waiting writer holds back new readers, so that a stream of readers cannot starve
            // it (a waiting writer that died is taken back like a holder). After a long wait the
            // reader goes in anyway: a reader re-entering a page it holds must not wait for a
            // writer that waits for it.
            const bool writerWaits = r->writerWaiting[0].tid != 0 || r->writerWaiting[1].tid != 0;
            can = r->exclusive.tid == 0 && freeSlot >= 0 && (!writerWaits || longWait);
        } else {
            // A writer that waits goes before one that comes later: a thread that takes the page
            // again and again (one change after another) must not starve it. A later one waits
            // once, then takes its chance with the waiters.
            const bool otherWaits = (r->writerWaiting[0].tid != 0 && r->writerWaiting[0].tid != self.tid) ||
                                    (r->writerWaiting[1].tid != 0 && r->writerWaiting[1].tid != self.tid);
            can = r->exclusive.tid == 0 && r->readers == 0 && (waiting || !otherWaits);
        }
        if (can) break;
        if (!wait) {
            shm::unlockMutex(&r->mutex);
            return 0;
        }
        if (!waiting) {
            waiting = true;
            waitedSince = nowMs();
            ++r->waiters;
            // With both slots taken the writer still waits, but it does not hold back readers or
            // later writers.
            for (int i = 0; i < 2 && !shared && writerSlot < 0; ++i)
                if (r->writerWaiting[i].tid == 0) r->writerWaiting[writerSlot = i] = self;
            orFlags(lock, ZIPL_ACQUIRING);
        }
        // Read while the mutex is still held: if the word changes between the unlock and the
        // sleep, futexWait returns at once instead of missing the wake-up.
        const uint32_t seen = __atomic_load_n(&r->wake, __ATOMIC_SEQ_CST);
        shm::unlockMutex(&r->mutex);
        shm::futexWait(&r->wake, seen, kTakeBackAfterMs);
        lockRecord(r, lock->nTriple);
        // waitedSince is not reset, so once 100 ms have passed, each further round looks for dead
        // holders again.
        if (nowMs() - waitedSince >= kTakeBackAfterMs) {
            longWait = true;
            takeBackLocked(r, lock);
        }
    }
    if (waiting) {
        if (--r->waiters <= 0) {
            r->waiters = 0;
            clearFlags(lock, ZIPL_ACQUIRING);
        }
        // A slot left filled would go on holding back new readers and later writers.
        if (writerSlot >= 0 && r->writerWaiting[writerSlot].tid == self.tid)
            r->writerWaiting[writerSlot] = shm::ThreadTag{};
    }
    if (shared) {
        // freeSlot was found under this same hold of the mutex, so it is still free.
        r->reader[freeSlot] = self;
        ++r->readers;
        orFlags(lock, ZIPL_SHARED);
    } else {
        r->exclusive = self;
        lock->nHolder = self.tid;
        orFlags(lock, ZIPL_EXCLUSIVE);
    }
    shm::unlockMutex(&r->mutex);
    return 1;
}

// Gives back one hold of the calling thread; without a matching hold nothing changes. The result
// is 0 in every case.
int pageLockOp(ZIPAGELOCK* lock, int type) {
    if (type == ZI_LOCK_PIN) {
        clearFlags(lock, ZIPL_PINNED);
        return 0;
    }
    ZIPAGELOCKREC* r = recordAt(lock->nTriple);
    if (!r) return 0;
    const int32_t self = shm::selfTid();
    bool released = false;
    lockRecord(r, lock->nTriple);
    const bool waiters = r->waiters > 0;  // counted under this mutex before they sleep
    if (type == ZI_LOCK_SHARED) {
        // Each shared hold has its own slot, so a thread that took the page twice frees one here
        // and keeps the other.
        for (auto& slot : r->reader) {
            if (slot.tid != self) continue;
            slot = shm::ThreadTag{};
            if (--r->readers <= 0) {
                r->readers = 0;
                clearFlags(lock, ZIPL_SHARED);
            }
            released = true;
            break;
        }
    } else if (type == ZI_LOCK_EXCLUSIVE && r->exclusive.tid == self) {
        r->exclusive = shm::ThreadTag{};
        lock->nHolder = -1;
        clearFlags(lock, ZIPL_EXCLUSIVE);
        released = true;
    }
    shm::unlockMutex(&r->mutex);
    // Waking after the unlock spares the woken threads from running straight into the record's
    // mutex.
    if (released && waiters) shm::futexWakeAll(&r->wake);
    return 0;
}

// Turns the caller's exclusive hold into a shared one under a single hold of the mutex, so no
// other writer can get in between. It returns 0 and changes nothing if the caller is not the
// exclusive holder or no reader slot is free.
int pageLockDowngrade(ZIPAGELOCK* lock) {
    ZIPAGELOCKREC* r = recordAt(lock->nTriple);
    if (!r) return 0;
    const shm::ThreadTag& self = shm::selfTag();
    lockRecord(r, lock->nTriple);
    int slot = -1;
    for (int i = 0; i < ZI_READER_SLOTS && slot < 0; ++i)
        if (r->reader[i].tid == 0) slot = i;
    const bool done = r->exclusive.tid == self.tid && slot >= 0;
    if (done) {
        r->reader[slot] = self;
        ++r->readers;
        // The shared flag is set before the exclusive one is cleared, so that a look at the flags
        // without the mutex does not find the page unheld.
        orFlags(lock, ZIPL_SHARED);
        r->exclusive = shm::ThreadTag{};
        lock->nHolder = -1;
        clearFlags(lock, ZIPL_EXCLUSIVE);
    }
    const bool waiters = r->waiters > 0;
    shm::unlockMutex(&r->mutex);
    // Waiting readers may be able to join now that the exclusive hold is gone.
    if (done && waiters) shm::futexWakeAll(&r->wake);
    return done ? 1 : 0;
}

// Runs the same clean-up that waiters do after 100 ms, for callers that are not waiting, and
// returns how many holds and writer slots were freed.
int pageLockTakeBackDead(ZIPAGELOCK* lock) {
    ZIPAGELOCKREC* r = recordAt(lock->nTriple);
    if (!r) return 0;
    lockRecord(r, lock->nTriple);
    const int taken = takeBackLocked(r, lock);
    shm::unlockMutex(&r->mutex);
    return taken;
}

// ---- configuration lock -------------------------------------------------------------------

static thread_local int configLockFd = -1;

// A negative result carries the error code, so -13 is stored as 13. The descriptor is kept per
// thread, so the thread that locked must also unlock, and it must do so before locking again.
int ziCfgLock() {
    const int fd = shm::lockFileExclusive("ZI_ConfigEventV6.lock");
    if (fd < 0) {
        ziThread().error = -fd;
        return -1;
    }
    configLockFd = fd;
    return 0;
}

// Closing the descriptor is what gives up the file lock. Without one the call does nothing, so a
// repeated unlock has no effect.
void ziCfgUnlock() {
    if (configLockFd >= 0) close(configLockFd);
    configLockFd = -1;
}
