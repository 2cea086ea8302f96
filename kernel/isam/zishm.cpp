/*
 * Sets up the engine's main shared segment, runs the heap inside it and hands out each thread's
 * private handle entries. ziShmOpen must come first: it attaches to a segment or creates and
 * formats one, then sets the heapBase and heapSize that the ziShm heap calls work from.
 * ziShmHeapOpen must follow before ziShmAlloc or ziShmFree, because both take heapLock. Blocks are
 * linked by offsets instead of pointers, since each process may map the segment at another
 * address. ziSessionStart needs the open header for its table sizes, and the handle calls then
 * work on the slot it claimed.
 */
#include "kernel/isam/zishm.h"
#include "kernel/isam/zifault.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "kernel/isam/ziengine.h"
#include "kernel/isam/zievent.h"
#include "kernel/isam/zilock.h"
#include "kernel/isam/zithread.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/shm/shm.h"

namespace shm = platform::shm;

namespace {

constexpr int kHeaderSize = 48;

ZISEGMENT mainSegment;
bool createdHere = false;
// Set by ziShmDiscardStale and used up by the next ziShmOpen that gets past its checks, which then
// acts as if alone whatever joinPresence answers.
bool freshPending = false;  // the stale segments were discarded: the next open builds afresh
char* heapBase = nullptr;
int32_t heapSize = 0;
ZILOCK heapLock;

// The process's handle tables (private memory). The entries come zeroed from calloc, so that the
// pages of slots no session has claimed stay untouched: USERFILES x 88 bytes a slot.
struct FreeEntries {
    void operator()(ZIHANDLE* p) const { free(p); }
};
// Slot s owns the entries from s * perUser up to (s + 1) * perUser: with 256 per user, slot 2 has
// 512 to 767. An owner word holds the claiming thread's id, or 0 when the slot is free.
struct HandleTables {
    int users = 0;
    int perUser = 0;
    std::unique_ptr<std::atomic<int32_t>[]> owners;
    std::unique_ptr<ZIHANDLE[], FreeEntries> entries;
};
// Guards making and remaking the tables; a slot itself is claimed by an atomic exchange on its
// owner word, outside this mutex.
std::mutex tablesMutex;
HandleTables tables;

uint64_t* headerWord(char* heap, int32_t offset) { return reinterpret_cast<uint64_t*>(heap + offset); }
// Pairs with the release store in storeWord: whoever reads a header word also sees the words
// stored before it, which the store order in ziHeapAllocate relies on.
uint64_t loadWord(char* heap, int32_t offset) {
    return __atomic_load_n(headerWord(heap, offset), __ATOMIC_ACQUIRE);
}
void storeWord(char* heap, int32_t offset, uint64_t value) {
    __atomic_store_n(headerWord(heap, offset), value, __ATOMIC_RELEASE);
}
// Offsets below 8 are refused because word 0 is the rover, and the 8-byte header must fit whole.
// In a heap of 100 bytes, 88 passes and 96 fails, as 96 + 8 > 100.
bool blockOffsetValid(int64_t offset, int32_t size) {
    return offset >= 8 && offset % 8 == 0 && offset + 8 <= size;
}

}  // namespace

void ziConfigDefaults(ZISHMHDR& c) {
    memset(&c, 0, sizeof c);
    c.size = 56;
    c.maxFiles = 400;
    c.maxUsers = 64;
    c.maxLocks = 100;
    c.userFiles = 256;
    c.avgLock = 64;
    c.shmRetry = 30;
    c.shmDelay = 2;
    c.buffCount = 5;
}

// Computed in 64 bits because large settings exceed an int32_t; ziShmOpen refuses those. The
// defaults give 148 + 136000 + 655360 + 7200 = 798708 bytes.
int64_t ziMainSegmentSize(const ZISHMHDR& c) {
    return 148 + 340 * int64_t{c.maxFiles} + 40 * int64_t{c.userFiles} * c.maxUsers +
           int64_t{c.maxLocks} * (c.avgLock + 8);
}

// The size is input and output: 0 asks for an existing segment only, and on success it becomes the
// real mapped size, which ziUnmapSegment later needs.
int ziMapSegment(ZISEGMENT& seg) {
    shm::Segment s;
    int rc = shm::openSegment(seg.name, s);
    if (rc == ENOENT) {
        if (seg.size == 0) return 102;
        rc = shm::createSegment(seg.name, static_cast<size_t>(seg.size), s);
    }
    if (rc != 0) {
        ziReportError(ZIEV_SEGMENT_FAILED, rc);
        return -1;
    }
    seg.view = s.base;
    seg.size = static_cast<int64_t>(s.size);
    return 0;
}

void ziUnmapSegment(ZISEGMENT& seg) {
    shm::Segment s;
    s.base = seg.view;
    s.size = static_cast<size_t>(seg.size);
    if (s.base) msync(s.base, s.size, MS_ASYNC);
    shm::unmapSegment(s);
    seg.view = nullptr;
}

// The count 3 given to leavePresence must match this array; the removal loops walk it too.
static const std::string kAllSegments[] = {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()};

// Undoes what ziShmOpen has done since joinPresence, so that a failed open does not leave this
// process counted as present.
static int failOpen(ZISEGMENT& seg) {
    if (seg.view) ziUnmapSegment(seg);
    shm::leavePresence(kAllSegments, 3);
    return 137;
}

// The main segment of an earlier run, whole and built in this pid namespace: attached (true),
// else nothing is kept.
static bool attachStale() {
    ZISEGMENT old{ZI_MAIN_SEGMENT, 0, nullptr};
    if (ziMapSegment(old) != 0) return false;
    const auto* hdr = static_cast<const ZISHMHDR*>(old.view);
    // The size test comes first so that the header is read only if it lies inside the mapping. A
    // creator that died while building left initialised at 0, so its segment is refused here.
    const bool whole = old.size >= kHeaderSize && hdr->initialised == 1 && hdr->size == old.size &&
                       static_cast<uint32_t>(hdr->pidNamespace) == static_cast<uint32_t>(shm::pidNamespace());
    if (!whole) {
        ziUnmapSegment(old);
        return false;
    }
    mainSegment = old;
    return true;
}

void ziShmDiscardStale() {
    ziShmClose();
    for (const auto& name : kAllSegments) shm::removeSegment(name);
    freshPending = true;
}

int ziShmOpen(ZISHMHDR& config, bool& raised, bool* stale) {
    raised = false;
    if (stale) *stale = false;
    if (mainSegment.view) return 0;
    if (config.maxFiles < 400) config.maxFiles = 400, raised = true;
    if (config.userFiles < 256) config.userFiles = 256, raised = true;
    // The size is computed after the raise: a heap sized for fewer files cannot hold the tables.
    const int64_t size = ziMainSegmentSize(config);
    // Heap offsets are signed 32-bit values, so a larger segment could not be addressed.
    if (size <= kHeaderSize || size > INT32_MAX) return 137;
    // The product has to fit the header's 16-bit buffer count. With BUFFCOUNT 5, 6553 files give
    // 32765 and pass, while 6554 give 32770 and are refused.
    if (int{config.maxFiles} * config.buffCount > 32767) {
        const char* insert = "124";
        ziReportEvent(3, ZIEV_PATTERN_ALLOC, 1, &insert);
        return 137;
    }
    bool alone = false;
    if (int rc = shm::joinPresence(alone); rc != 0) {
        ziReportError(ZIEV_SEGMENT_FAILED, rc);
        return 137;
    }
    alone |= freshPending;
    freshPending = false;
    if (alone && stale && attachStale()) {
        // The old header overwrites config, so the caller's values are kept aside for building
        // afresh if the lock segment cannot be opened.
        const ZISHMHDR kept = config;
        config = *static_cast<ZISHMHDR*>(mainSegment.view);
        heapBase = static_cast<char*>(mainSegment.view) + kHeaderSize;
        heapSize = config.size - kHeaderSize;
        createdHere = false;
        // The lock counts come from the old header, now in config, since the lock segment was
        // sized by that run: 400 files and 5 buffers give 837 mutexes and 2000 page locks.
        if (ziLockSegmentOpen(false, 2 * config.maxFiles + 37, config.maxFiles * config.buffCount) == 0) {
            *stale = true;
            return 0;
        }
        // No usable lock segment: nothing can be finished; build afresh.
        ziUnmapSegment(mainSegment);
        heapBase = nullptr;
        heapSize = 0;
        config = kept;
    }
    if (alone)
        for (const auto& name : kAllSegments) shm::removeSegment(name);

    // Size 0 makes this a pure open, so 102 tells "absent" apart from failure. After the removal
    // above, a lone starter is expected to get 102 and create the segment.
    mainSegment = ZISEGMENT{ZI_MAIN_SEGMENT, 0, nullptr};
    int rc = ziMapSegment(mainSegment);
    const uint32_t myNamespace = static_cast<uint32_t>(shm::pidNamespace());
    if (rc == 0) {
        ZISHMHDR* hdr = static_cast<ZISHMHDR*>(mainSegment.view);
        if (static_cast<uint32_t>(hdr->pidNamespace) != myNamespace) {
            // Every holder would look dead from another pid namespace.
            ziReportError(ZIEV_SEGMENT_FAILED, ESRCH);
            return failOpen(mainSegment);
        }
        // The header's size sets heapSize below, so it must agree with what is really mapped.
        if (hdr->size != mainSegment.size) return failOpen(mainSegment);
        config = *hdr;
        createdHere = false;
    } else if (rc == 102) {
        mainSegment.size = size;
        if (ziMapSegment(mainSegment) != 0) return failOpen(mainSegment);
        ZISHMHDR* hdr = static_cast<ZISHMHDR*>(mainSegment.view);
        config.size = static_cast<int32_t>(size);
        // Stays 0 until the shared structures are built; attachStale accepts only a segment where
        // it is 1.
        config.initialised = 0;
        config.attachCount = 0;
        config.pidNamespace = static_cast<int32_t>(myNamespace);
        *hdr = config;
        ziHeapFormat(static_cast<char*>(mainSegment.view) + kHeaderSize,
                     static_cast<int32_t>(size - kHeaderSize));
        createdHere = true;
    } else {
        return failOpen(mainSegment);
    }
    heapBase = static_cast<char*>(mainSegment.view) + kHeaderSize;
    heapSize = static_cast<ZISHMHDR*>(mainSegment.view)->size - kHeaderSize;
    const int mutexes = 2 * config.maxFiles + 37;
    const int pageLocks = config.maxFiles * config.buffCount;
    if (ziLockSegmentOpen(createdHere, mutexes, pageLocks) != 0) return failOpen(mainSegment);
    return 0;
}

bool ziShmCreated() { return createdHere; }

// Can be called with nothing open. Heap addresses handed out earlier are invalid afterwards, and
// clearing heapBase makes ziShmOffset and ziShmAddress answer out of range.
void ziShmClose() {
    ziLockSegmentClose();
    if (mainSegment.view) ziUnmapSegment(mainSegment);
    heapBase = nullptr;
    heapSize = 0;
    createdHere = false;
}

bool ziShmRemoveIfLast() {
    ziShmClose();
    return shm::leavePresence(kAllSegments, 3);
}

ZISHMHDR* ziShmHeader() { return static_cast<ZISHMHDR*>(mainSegment.view); }

// ---- heap -----------------------------------------------------------------------------------

int ziShmHeapOpen() {
    // heapLock is this process's own record, bound to a mutex number; a negative number means none
    // could be added.
    const int index = ziMutexAdd(1);
    return index < 0 ? -1 : ziLockInit(&heapLock, index);
}

void ziHeapFormat(void* base, int32_t size) {
    char* heap = static_cast<char*>(base);
    // The last multiple of 8 with room for a whole header: 100 bytes give 93 / 8 * 8 = 88, and the
    // 4 bytes after 96 stay unused.
    const int32_t closing = (size - 7) / 8 * 8;
    storeWord(heap, 0, 8);
    storeWord(heap, closing, 9);
    storeWord(heap, 8, static_cast<uint64_t>(closing));
}

// Returns the -1 that the allocator passes on. With the rover back at 8, the next attempt starts
// from the first block.
static int32_t damaged(char* heap, int32_t at, uint64_t word) {
    trace(ZI_TRACE, "shared heap: damaged block header %lld at %d, rover reset",
          static_cast<long long>(word), at);
    storeWord(heap, 0, 8);
    return -1;
}

// Next-fit search: walks the ring from the rover, merges free neighbours on the way and takes the
// first block that is large enough. The caller must hold the heap's lock if others use the heap,
// and the payload is not cleared.
int32_t ziHeapAllocate(char* heap, int32_t size, int n) {
    if (n <= 0 || !heap) return -1;
    // The payload is rounded up to 8 and the header added: n = 20 needs 24 + 8 = 32, n = 1 needs
    // 16. The 64-bit sum cannot overflow for a large n.
    const int64_t need = (static_cast<int64_t>(n) + 7) / 8 * 8 + 8;
    int32_t start = static_cast<int32_t>(loadWord(heap, 0));
    if (!blockOffsetValid(start, size)) start = 8;
    int32_t cur = start;
    // A heap of this size has fewer than size / 8 blocks, so a longer walk means the ring never
    // comes back to start.
    for (int64_t steps = 0; steps <= size / 8 + 1; ++steps) {
        const uint64_t h = loadWord(heap, cur);
        int64_t next = static_cast<int64_t>(h & ~uint64_t{1});
        // Offsets must rise along the ring; the one step back allowed is the closing header's
        // return to 8.
        if (!blockOffsetValid(next, size) || (next <= cur && next != 8)) return damaged(heap, cur, h);
        if (!(h & 1) && next > cur) {
            // Merge every free block that follows; each store leaves the ring whole.
            while (next != 8) {
                const uint64_t nh = loadWord(heap, static_cast<int32_t>(next));
                if (nh & 1) break;
                const int64_t after = static_cast<int64_t>(nh);
                if (!blockOffsetValid(after, size) || after <= next) return damaged(heap, cur, nh);
                // The block at start is being swallowed, and the walk would never meet its offset
                // again, so the end of the lap moves to cur.
                if (next == start) start = cur;
                storeWord(heap, cur, static_cast<uint64_t>(after));
                next = after;
            }
            if (next - cur >= need) {
                const int64_t end = cur + need;
                // The remainder gets its header before cur is pointed at it, so a process dying in
                // between leaves the old free block intact. A remainder may be just 8 bytes, a
                // header without payload, until a later search merges it.
                if (end < next) storeWord(heap, static_cast<int32_t>(end), static_cast<uint64_t>(next));
                ZI_FAULT_POINT("heap-locked");
                storeWord(heap, cur, static_cast<uint64_t>(end) | 1);
                storeWord(heap, 0, static_cast<uint64_t>(end));
                return cur + 8;
            }
        }
        cur = static_cast<int32_t>(next);
        // A full lap found no room.
        if (cur == start) {
            storeWord(heap, 0, static_cast<uint64_t>(start));
            return -1;
        }
    }
    return damaged(heap, cur, 0);
}

// Only clears the in-use bit and moves the rover here; merging is left to the next search, which
// starts at this block. A block already free is ignored.
void ziHeapRelease(char* heap, int32_t size, int32_t payload) {
    const int32_t block = payload - 8;
    if (!heap || !blockOffsetValid(block, size)) return;
    const uint64_t h = loadWord(heap, block);
    if (!(h & 1)) return;
    storeWord(heap, block, h & ~uint64_t{1});
    storeWord(heap, 0, static_cast<uint64_t>(block));
}

void* ziShmAlloc(int n) {
    ZISHMHDR* hdr = ziShmHeader();
    if (!hdr) return nullptr;
    // Another process may free memory between attempts, so the lock is dropped while sleeping.
    // With the defaults, 30 attempts and 29 pauses of 2 ms pass before nullptr. The wait is also
    // spent when the heap is damaged.
    const int tries = hdr->shmRetry < 1 ? 1 : hdr->shmRetry;
    for (int attempt = 1;; ++attempt) {
        ziLockAcquire(&heapLock, 1);
        const int32_t at = ziHeapAllocate(heapBase, heapSize, n);
        ziLockRelease(&heapLock);
        if (at >= 0) return heapBase + at;
        if (attempt >= tries) return nullptr;
        if (hdr->shmDelay > 0) usleep(static_cast<useconds_t>(hdr->shmDelay) * 1000);
    }
}

void ziShmFree(void* block) {
    // Null and addresses outside the heap give -1 and are ignored.
    const int32_t at = ziShmOffset(block);
    if (at < 0) return;
    ziLockAcquire(&heapLock, 1);
    ziHeapRelease(heapBase, heapSize, at);
    ziLockRelease(&heapLock);
}

// Counts from the heap base, not from the segment start. The first possible payload is at 16, so 0
// never names a block and can mark the end of a chain.
int32_t ziShmOffset(const void* address) {
    const char* p = static_cast<const char*>(address);
    if (!heapBase || !p || p < heapBase || p >= heapBase + heapSize) return -1;
    return static_cast<int32_t>(p - heapBase);
}

void* ziShmAddress(int32_t offset) {
    if (!heapBase || offset < 0 || offset >= heapSize) return nullptr;
    return heapBase + offset;
}

// Atomic because sessions in several processes change the same count. ziShmOpen asks joinPresence
// whether it is alone and does not use this number.
void ziShmAttach() {
    if (ZISHMHDR* h = ziShmHeader()) __atomic_fetch_add(&h->attachCount, 1, __ATOMIC_SEQ_CST);
}
void ziShmDetach() {
    if (ZISHMHDR* h = ziShmHeader()) __atomic_fetch_sub(&h->attachCount, 1, __ATOMIC_SEQ_CST);
}

// ---- sessions and handles ---------------------------------------------------------------------

int ziSessionStart() {
    ZITHREAD& t = ziThread();
    ZISHMHDR* hdr = ziShmHeader();
    t.slot = -1;
    t.tableSize = hdr ? hdr->userFiles : 0;
    // Also catches a missing header, so hdr can be used freely below.
    if (t.tableSize < 1) {
        t.tableSize = 0;
        t.error = 137;
        return -1;
    }
    // A slot whose thread ended without ziCleanup is free again: nothing of the thread is left to
    // use it (its record-access blocks are taken back by their owner's death, not by the slot).
    auto freeSlot = [](int32_t owner) { return owner == 0 || !shm::threadAlive(owner, 0); };
    {
        std::lock_guard<std::mutex> guard(tablesMutex);
        // After a restart with other values, tables nobody uses are made again.
        bool idle = tables.owners != nullptr;
        for (int s = 0; idle && s < tables.users; ++s) idle = freeSlot(tables.owners[s].load());
        // Tables still in use keep their old dimensions even if the header now says otherwise,
        // which is why the claim below uses tables.users and tables.perUser.
        if (idle && (tables.users != hdr->maxUsers || tables.perUser != hdr->userFiles)) {
            tables.owners.reset();
            tables.entries.reset();
        }
        if (!tables.owners) {
            tables.users = hdr->maxUsers;
            tables.perUser = hdr->userFiles;
            tables.entries.reset(static_cast<ZIHANDLE*>(
                calloc(static_cast<size_t>(tables.users) * static_cast<size_t>(tables.perUser), sizeof(ZIHANDLE))));
            if (!tables.entries) {
                // No memory for the tables: no slot, as when every one is taken.
                t.tableSize = 0;
                t.error = 130;
                return -1;
            }
            // Made after the entries, so a failed calloc leaves owners null and the next session
            // tries again. The words start at 0, so every slot is free.
            tables.owners = std::make_unique<std::atomic<int32_t>[]>(static_cast<size_t>(tables.users));
        }
    }
    const int32_t self = shm::selfTid();
    // Never used slots first; then those of ended threads.
    for (int pass = 0; pass < 2; ++pass) {
        for (int s = 0; s < tables.users; ++s) {
            // Pass 0 takes slots whose owner word is 0, including those given back by
            // ziSessionEnd; pass 1 takes over slots of dead threads. If another thread claims the
            // slot after this load, the exchange fails and the search moves on.
            int32_t expected = tables.owners[s].load();
            if ((pass == 0 ? expected != 0 : !freeSlot(expected)) ||
                !tables.owners[s].compare_exchange_strong(expected, self))
                continue;
            t.slot = s;
            t.tableSize = tables.perUser;
            t.handles = &tables.entries[static_cast<size_t>(s) * static_cast<size_t>(tables.perUser)];
            // An earlier session's entries may still have the in-use bit set, which would make
            // them look open here.
            memset(static_cast<void*>(t.handles), 0, sizeof(ZIHANDLE) * static_cast<size_t>(t.tableSize));
            t.highest = -1;
            t.lowestFree = 0;
            return 0;
        }
    }
    t.tableSize = 0;
    t.error = 130;
    return -1;
}

void ziSessionEnd() {
    ZITHREAD& t = ziThread();
    // Handles left open by the session are closed as ziclose would.
    for (int i = 0; t.handles && i <= t.highest && i < t.tableSize; ++i)
        if ((t.handles[i].flags & 1) && t.handles[i].owner == shm::selfTid()) ziclose(i);
    // Must follow the closing loop: once the word is 0, another thread may claim the slot and zero
    // its entries.
    if (t.slot >= 0 && t.slot < tables.users) tables.owners[t.slot].store(0);
    t.slot = -1;
    t.handles = nullptr;
    t.highest = -1;
    t.tableSize = 0;
    t.lowestFree = 0;
}

// No entry below lowestFree is free, so the search can start there. With 0, 1 and 2 open, freeing
// 1 sets it to 1; the next call returns 1, and the one after skips 2 and returns 3.
int ziHandleAlloc() {
    ZITHREAD& t = ziThread();
    for (int i = t.lowestFree; t.handles && i < t.tableSize; ++i) {
        ZIHANDLE& h = t.handles[i];
        if (h.flags & 1) continue;
        memset(static_cast<void*>(&h), 0, sizeof h);
        h.flags = 1;
        h.owner = shm::selfTid();
        h.index = static_cast<uint16_t>(i);
        // A high-water mark that ziHandleFree does not lower; ziSessionEnd closes handles up to
        // it.
        if (i > t.highest) t.highest = i;
        t.lowestFree = i + 1;
        return i;
    }
    ziReportError(ZIEV_NO_HANDLE, -1);
    t.error = 132;
    return -1;
}

int ziHandleFree(int index) {
    ZITHREAD& t = ziThread();
    ZIHANDLE* h = ziHandle(index);
    if (!h || index > t.highest || !(h->flags & 1) || h->owner != shm::selfTid()) {
        ziReportError(ZIEV_HANDLE_NOT_OWNED, -1);
        t.error = 134;
        return -1;
    }
    // The pointers are dropped without freeing what they refer to. Fields not reset here are
    // zeroed when ziHandleAlloc reuses the entry.
    h->flags = 0;
    h->mode = 0;
    h->pCatalog = nullptr;
    h->owner = 0;
    h->dirText = nullptr;
    h->nameText = nullptr;
    if (index < t.lowestFree) t.lowestFree = index;
    return 0;
}

// Checks only the range: the entry may be free, so callers that need an open handle must test bit
// 0 of flags.
ZIHANDLE* ziHandle(int index) {
    ZITHREAD& t = ziThread();
    if (!t.handles || index < 0 || index >= t.tableSize) return nullptr;
    return &t.handles[index];
}
