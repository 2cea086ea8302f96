#include "kernel/isam/zipage.h"
#include "kernel/isam/zifault.h"

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "kernel/isam/zievent.h"
#include "kernel/isam/zipageindex.h"
#include "kernel/isam/zishm.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/shm/shm.h"

namespace {

constexpr int kBuckets = 32;
constexpr int kAreaOffset = 952;
constexpr int kBatch = 50;
constexpr int kLowFree = 32;

ZISEGMENT pageSegment;
ZIPAGESEG* seg = nullptr;
int bufferCount = 0;
bool servingProcess = false;
std::unique_ptr<uint8_t[]> freshPattern;

// The change in progress on this thread: the pages it holds exclusively, and whether each was
// handed back changed. Nothing of it reaches the disk before the change ends.
struct Change {
    ZICATALOG* file = nullptr;
    std::vector<std::pair<ZIBUFFER*, bool>> held;
    uint16_t freeHead = 0;
    uint16_t height = 0;
};
thread_local Change change;
thread_local bool tNoEntryWait = false;

std::pair<ZIBUFFER*, bool>* heldByChange(const ZICATALOG* file, int pageNo) {
    if (change.file != file) return nullptr;
    for (auto& h : change.held)
        if (h.first->pageNo == pageNo && h.first->fileId == file->fileId) return &h;
    return nullptr;
}

char* area() { return reinterpret_cast<char*>(seg) + kAreaOffset; }
ZIBUFFER* at(int32_t offset) {
    if (!seg || offset < 0 || offset >= bufferCount * static_cast<int32_t>(sizeof(ZIBUFFER))) return nullptr;
    return reinterpret_cast<ZIBUFFER*>(area() + offset);
}
int32_t offsetOf(const ZIBUFFER* b) { return static_cast<int32_t>(reinterpret_cast<const char*>(b) - area()); }
int indexOf(const ZIBUFFER* b) { return offsetOf(b) / static_cast<int32_t>(sizeof(ZIBUFFER)); }
int bucketOf(const ZIHATENTRY& hat) { return static_cast<int>(&hat - seg->hat); }

void setState(ZIBUFFER* b, uint16_t bits) { __atomic_fetch_or(&b->state, bits, __ATOMIC_SEQ_CST); }
void clearState(ZIBUFFER* b, uint16_t bits) {
    __atomic_fetch_and(&b->state, static_cast<uint16_t>(~bits), __ATOMIC_SEQ_CST);
}
void countChange(ZIBUFFER* b) { __atomic_fetch_add(&b->changes, 1, __ATOMIC_SEQ_CST); }
// Under its page lock: the buffer holds the page, its image read. Between a lookup and the page
// lock a buffer may have been freed or reused; reused for this very page it may still wait for
// its image (the reader that took it names the page before it has the lock).
bool holdsPage(const ZIBUFFER* b, int32_t fileId, int pageNo) {
    return __atomic_load_n(&b->fileId, __ATOMIC_ACQUIRE) == fileId &&
           __atomic_load_n(&b->pageNo, __ATOMIC_ACQUIRE) == pageNo &&
           !(__atomic_load_n(&b->state, __ATOMIC_ACQUIRE) & ZIBUF_READING);
}
// The pages a file of `pages` pages may still grow by: ziPageNew makes page d while d is at most
// 65535 - bound.
int64_t growthLeft(int64_t pages, int bound) {
    const int64_t left = 65536 - bound - pages;
    return left > 0 ? left : 0;
}
uint16_t lockFlags(const ZIBUFFER* b) { return __atomic_load_n(&b->lock.flags, __ATOMIC_SEQ_CST) & ZIPL_ANY; }

// ---- bucket chains (caller holds the bucket lock) ---------------------------------------------

void unlinkFromBucket(ZIHATENTRY& hat, ZIBUFFER* b) {
    if (ZIBUFFER* p = at(b->prev)) p->next = b->next;
    else if (hat.first == offsetOf(b)) hat.first = b->next;
    if (ZIBUFFER* n = at(b->next)) n->prev = b->prev;
    b->next = b->prev = -1;
}

void pushFront(ZIHATENTRY& hat, ZIBUFFER* b) {
    b->prev = -1;
    b->next = hat.first;
    if (ZIBUFFER* n = at(hat.first)) n->prev = offsetOf(b);
    hat.first = offsetOf(b);
}

// Builds the bucket's page index again from its chain (under the bucket lock).
void rebuildIndex(ZIHATENTRY& hat) {
    const int bucket = bucketOf(hat);
    trace(ZI_TRACE, "page index of bucket %d built again", bucket);
    ziIndexClear(bucket);
    bool whole = true;
    for (ZIBUFFER* b = at(hat.first); b; b = at(b->next))
        whole = ziIndexInsert(bucket, b->fileId, b->pageNo, indexOf(b)) && whole;
    if (whole) ziIndexDone(bucket);
}

// Under the bucket lock: the buffer of the bucket's chain that holds the page, or nullptr.
ZIBUFFER* findLocked(ZIHATENTRY& hat, int32_t fileId, int pageNo) {
    const int bucket = bucketOf(hat);
    if (ziIndexBusy(bucket)) rebuildIndex(hat);
    ZIBUFFER* b = ziBufferAt(ziIndexFind(bucket, fileId, pageNo));
    if (b && !(b->pageNo == pageNo && b->fileId == fileId)) {
        // Names change only under this lock, with the index: the index is damaged.
        rebuildIndex(hat);
        b = ziBufferAt(ziIndexFind(bucket, fileId, pageNo));
    }
    return b;
}

// Frees a buffer the caller holds exclusively (or that nobody holds), under its bucket's lock.
// It names no page before its lock goes: a thread that found it in the chain or by a hint and
// waits for its lock must not take it for its page once it has the lock.
void freeLocked(ZIHATENTRY& hat, ZIBUFFER* b) {
    const int bucket = bucketOf(hat);
    ziIndexBegin(bucket);
    const bool whole = ziIndexRemove(bucket, b->fileId, b->pageNo, indexOf(b));
    unlinkFromBucket(hat, b);
    if (whole) ziIndexDone(bucket);  // else left busy, to be rebuilt
    b->lock.takenBack = 0;
    __atomic_fetch_and(&b->lock.flags, static_cast<uint16_t>(~ZIPL_PINNED), __ATOMIC_SEQ_CST);
    __atomic_store_n(&b->fileId, -1, __ATOMIC_RELEASE);
    pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
    ziLockAcquire(&seg->FreeLock, 1);
    b->next = seg->freeHead;
    b->prev = -1;
    if (ZIBUFFER* n = at(seg->freeHead)) n->prev = offsetOf(b);
    seg->freeHead = offsetOf(b);
    __atomic_store_n(&b->state, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
    ++seg->nFreeCnt;
    ziLockRelease(&seg->FreeLock);
}

void freeBuffer(ZIBUFFER* b, int pageNo) {
    ZIHATENTRY& hat = seg->hat[pageNo % kBuckets];
    ziLockAcquire(&hat.HatLock, 1);
    freeLocked(hat, b);
    ziLockRelease(&hat.HatLock);
}

// Takes a free buffer for (file, page), locked exclusively and first in its bucket; nullptr when
// none is free. Under the bucket lock.
ZIBUFFER* takeFree(ZIHATENTRY& hat, ZICATALOG* file, int pageNo) {
    ziLockAcquire(&seg->FreeLock, 1);
    ZIBUFFER* b = at(seg->freeHead);
    if (!b) {
        ziLockRelease(&seg->FreeLock);
        if (servingProcess) ziWakeThread(ZI_PAGE_MANAGER);
        return nullptr;
    }
    seg->freeHead = b->next;
    if (ZIBUFFER* n = at(b->next)) n->prev = -1;
    const int left = --seg->nFreeCnt;
    ziLockRelease(&seg->FreeLock);
    if (left < kLowFree && servingProcess) ziWakeThread(ZI_PAGE_MANAGER);
    __atomic_store_n(&b->state, static_cast<uint16_t>(ZIBUF_READING), __ATOMIC_RELEASE);
    // Named atomically: a thread with a hint for the buffer looks at the names without a lock.
    __atomic_store_n(&b->pageNo, static_cast<uint16_t>(pageNo), __ATOMIC_RELEASE);
    __atomic_store_n(&b->fileId, file->fileId, __ATOMIC_RELEASE);
    b->pageSize = file->pageSize;
    b->next = b->prev = -1;
    b->lock.takenBack = 0;
    pageLockAcquire(&b->lock, ZI_LOCK_EXCLUSIVE, 1);
    countChange(b);
    const int bucket = bucketOf(hat);
    ziIndexBegin(bucket);
    pushFront(hat, b);
    if (ziIndexInsert(bucket, file->fileId, pageNo, indexOf(b))) ziIndexDone(bucket);
    return b;
}

// Reads the page into a buffer taken by takeFree, then turns the exclusive lock into `type`.
int readInto(ZICATALOG* file, ZIBUFFER* b, int pageNo, int type) {
    if (file->pageSize > ZI_MAX_PAGE) {
        ziReportError(ZIEV_PAGE_TOO_LARGE, -1);
        return 101;
    }
    int rc = ziDiskRead(file->diskFile, int64_t{pageNo} * file->pageSize, b->image, file->pageSize);
    // Bytes from disk are checked before anything walks them.
    if (rc == 0) rc = ziCheckPageImage(b->image, pageNo, file->pageSize, file->keyLength);
    if (rc != 0) return rc;
    if (pageNo == 0 && ziPageLevel(b->image) != ZI_FREE_LEVEL) {
        // Page 0 is read again only when it was first opened or after a dead writer's buffer was
        // dropped: its header then holds the free-list head and height of the last whole change.
        if (tNoEntryWait) {
            if (!ziLockAcquire(&file->lock, 0)) return ZI_PAGE_ENTRY_BUSY;
        } else {
            ziLockAcquire(&file->lock, 1);
        }
        file->freeHead = ziGet16le(b->image + 13);
        file->height = ziGet16le(b->image + 15);
        ziLockRelease(&file->lock);
    }
    clearState(b, ZIBUF_READING);
    // The exclusive hold becomes the one asked for without ever being let go: a buffer nobody
    // holds, its image read, would be idle to the page manager and could be freed under the
    // caller (other threads set and clear the lock-changing state bit as well).
    if (type == ZI_LOCK_SHARED) {
        pageLockDowngrade(&b->lock);
    } else if (type == ZI_LOCK_PIN) {
        pageLockAcquire(&b->lock, ZI_LOCK_PIN, 1);
        pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
    }
    return 0;
}

void releaseType(ZIBUFFER* b, int type) { pageLockOp(&b->lock, type); }

// The hinted buffer locked with `type` when it still holds the page (not taken back), else
// nullptr and the page is looked up. Only a buffer that names the page is waited for: one this
// thread holds as another page would be waited for by its own holder.
ZIBUFFER* lockHinted(int32_t index, int32_t fileId, int pageNo, int type) {
    ZIBUFFER* b = ziBufferAt(index);
    if (!b || __atomic_load_n(&b->fileId, __ATOMIC_ACQUIRE) != fileId ||
        __atomic_load_n(&b->pageNo, __ATOMIC_ACQUIRE) != pageNo)
        return nullptr;
    setState(b, ZIBUF_LOCKING);
    pageLockAcquire(&b->lock, type, 1);
    clearState(b, ZIBUF_LOCKING);
    if (holdsPage(b, fileId, pageNo) && !b->lock.takenBack) {
        if (type == ZI_LOCK_EXCLUSIVE) countChange(b);
        return b;
    }
    releaseType(b, type);
    return nullptr;
}

// A buffer whose dead writer was taken back: drop it so that the page is read again.
void dropTakenBack(ZIBUFFER* b, int pageNo, int32_t fileId) {
    ZIHATENTRY& hat = seg->hat[pageNo % kBuckets];
    ziLockAcquire(&hat.HatLock, 1);
    if (b->fileId == fileId && b->pageNo == pageNo && b->lock.takenBack &&
        pageLockAcquire(&b->lock, ZI_LOCK_EXCLUSIVE, 0))
        freeLocked(hat, b);
    ziLockRelease(&hat.HatLock);
}

// A writer that died while its finished change went out (the catalog entry still names it): its
// pages are whole, so they are written now instead of being dropped.
}  // namespace

void ziFinishDeadChange(ZICATALOG* file) {
    if (!seg) return;
    const int32_t writer = __atomic_load_n(&file->reserved40, __ATOMIC_ACQUIRE);
    if (writer == 0 || platform::shm::threadAlive(writer, 0) || !ziDiskIsOpen(file->diskFile)) return;
    ziLockAcquire(&file->lock, 1);
    if (file->reserved40 == writer) {
        ZIBUFFER* page0 = nullptr;
        for (int i = 0; i < kBuckets; ++i) {
            ZIHATENTRY& hat = seg->hat[i];
            ziLockAcquire(&hat.HatLock, 1);
            for (ZIBUFFER* b = at(hat.first); b; b = at(b->next)) {
                if (b->fileId != file->fileId) continue;
                pageLockTakeBackDead(&b->lock);
                if (!b->lock.takenBack) continue;
                if (b->pageNo == 0) page0 = b;
                else ziPageWrite(file, b);
                b->lock.takenBack = 0;
            }
            ziLockRelease(&hat.HatLock);
        }
        if (page0) ziPageWrite(file, page0);
        trace(ZI_TRACE, "finished the change of dead writer %d", writer);
        __atomic_store_n(&file->reserved40, 0, __ATOMIC_RELEASE);
        file->reserved0 = 0;
    }
    ziLockRelease(&file->lock);
}

namespace {

void reportNoBuffer(int bucket, int pageNo, int type, int retries) {
    ziLockAcquire(&seg->FreeLock, 1);
    const int freeCount = seg->nFreeCnt;
    ziLockRelease(&seg->FreeLock);
    char text[512];
    snprintf(text, sizeof text,
             "pagebuffOpen: current sessionId(%d) pHatEntry[%d]->HatLock.nOwner(%d) "
             "pFreeList->nFreeCnt(%d) pFreeList->FreeLock.nOwner(%d) pLRULock->LRULock.nOwner(%d) "
             "nPageNo(%d) nLockType: (%d) nRetryCount(%d)",
             platform::shm::selfTid(), bucket, ziLockOwner(&seg->hat[bucket].HatLock), freeCount,
             ziLockOwner(&seg->FreeLock), ziLockOwner(&seg->LRULock), pageNo, type, retries);
    const char* insert = text;
    ziReportEvent(3, ZIEV_NO_FREE_BUFFER, 1, &insert);
}

}  // namespace

// ---- segment ----------------------------------------------------------------------------------

int ziPageBuffersOpen(bool serving) {
    ZISHMHDR* hdr = ziShmHeader();
    if (!hdr) return 137;
    if (seg) return 0;
    const int n = hdr->maxFiles * hdr->buffCount;
    if (n > 32767 || n < 1) {
        const char* insert = "124";
        ziReportEvent(3, ZIEV_PATTERN_ALLOC, 1, &insert);
        return 137;
    }
    freshPattern.reset(new (std::nothrow) uint8_t[ZI_MAX_PAGE]);
    if (!freshPattern) {
        const char* insert = "130";
        ziReportEvent(3, ZIEV_PATTERN_ALLOC, 1, &insert);
        return 137;
    }
    ziFreshPattern(freshPattern.get(), ZI_MAX_PAGE);
    const int first = ziMutexAdd(2 + kBuckets);
    if (first < 0) return 137;
    pageSegment = ZISEGMENT{ZI_PAGE_SEGMENT, int64_t{n} * static_cast<int64_t>(sizeof(ZIBUFFER)) + kAreaOffset, nullptr};
    if (ziMapSegment(pageSegment) != 0) return 137;
    if (!ziIndexOpen()) {
        ziUnmapSegment(pageSegment);
        return 137;
    }
    seg = static_cast<ZIPAGESEG*>(pageSegment.view);
    bufferCount = n;
    ziPageSegmentGeneration.fetch_add(1);
    servingProcess = serving;
    if (!hdr->initialised) {
        hdr->buffers = static_cast<int16_t>(n);
        ziLockInit(&seg->FreeLock, first);
        ziLockInit(&seg->LRULock, first + 1);
        for (int i = 0; i < kBuckets; ++i) {
            ziLockInit(&seg->hat[i].HatLock, first + 2 + i);
            seg->hat[i].first = -1;
        }
        const int32_t size = static_cast<int32_t>(sizeof(ZIBUFFER));
        for (int i = 0; i < n; ++i) {
            ZIBUFFER* b = at(i * size);
            memset(b, 0, 40);
            b->next = i + 1 < n ? (i + 1) * size : -1;
            b->prev = i > 0 ? (i - 1) * size : -1;
            pageLockReset(&b->lock, i);
        }
        seg->freeHead = 0;
        seg->nFreeCnt = n;
    }
    return 0;
}

void ziPageBuffersClose() {
    if (!seg) return;
    for (int i = 0; i < kBuckets; ++i) ziLockClose(&seg->hat[i].HatLock);
    ziLockClose(&seg->LRULock);
    ziLockClose(&seg->FreeLock);
    ziUnmapSegment(pageSegment);
    ziIndexClose();
    seg = nullptr;
    bufferCount = 0;
    freshPattern.reset();
}

ZIPAGESEG* ziPageSegment() { return seg; }
std::atomic<uint32_t> ziPageSegmentGeneration{0};
int ziPageBufferCount() { return bufferCount; }
ZIBUFFER* ziBufferAt(int index) {
    if (index < 0 || index >= bufferCount) return nullptr;
    return at(index * static_cast<int32_t>(sizeof(ZIBUFFER)));
}

// ---- getting pages ------------------------------------------------------------------------------

void ziPageNoEntryWait(bool on) { tNoEntryWait = on; }

int pagebuffOpen(ZICATALOG* file, int pageNo, int lockType, ZIBUFFER** out) {
    *out = nullptr;
    if (!seg || pageNo < 0 || pageNo > 65535) return 102;
    if (auto* held = heldByChange(file, pageNo)) {
        *out = held->first;
        return 0;
    }
    const int bucket = pageNo % kBuckets;
    ZIHATENTRY& hat = seg->hat[bucket];
    const int32_t fileId = file->fileId;
    // The index is looked at without the bucket lock first: a page held is found without it.
    if (lockType != ZI_LOCK_PIN) {
        if (ZIBUFFER* b = lockHinted(ziIndexFind(bucket, fileId, pageNo), fileId, pageNo, lockType)) {
            *out = b;
            return 0;
        }
    }
    for (int retries = 0;;) {
        ziLockAcquire(&hat.HatLock, 1);
        ZI_FAULT_POINT("bucket-locked");
        ZIBUFFER* b = findLocked(hat, fileId, pageNo);
        if (b) {
            if (hat.first != offsetOf(b)) {
                unlinkFromBucket(hat, b);
                pushFront(hat, b);
            }
            setState(b, ZIBUF_LOCKING);
            ziLockRelease(&hat.HatLock);
            pageLockAcquire(&b->lock, lockType, 1);
            clearState(b, ZIBUF_LOCKING);
            if (!holdsPage(b, fileId, pageNo)) {
                if (lockType != ZI_LOCK_PIN) releaseType(b, lockType);
                continue;
            }
            if (b->lock.takenBack) {
                if (lockType != ZI_LOCK_PIN) releaseType(b, lockType);
                ziFinishDeadChange(file);
                dropTakenBack(b, pageNo, fileId);
                continue;
            }
            if (lockType == ZI_LOCK_EXCLUSIVE) countChange(b);
            *out = b;
            return 0;
        }
        b = takeFree(hat, file, pageNo);
        ziLockRelease(&hat.HatLock);
        if (b) {
            const int rc = readInto(file, b, pageNo, lockType);
            if (rc != 0) {
                freeBuffer(b, pageNo);
                return rc;
            }
            *out = b;
            return 0;
        }
        // Outside the serving process nobody else returns idle buffers.
        if (!servingProcess) ziPageManagerSweep();
        usleep(10000);
        if (++retries % 5 == 0) {
            ziDropIdle(fileId);
            reportNoBuffer(bucket, pageNo, lockType, retries);
        }
    }
}

bool ziPageDirty(const ZICATALOG* file, int pageNo) {
    if (!seg || pageNo < 0 || pageNo > 65535) return false;
    const int bucket = pageNo % kBuckets;
    // A buffer that the index gives and that names the page answers without the bucket lock: one
    // page has one buffer at a time, and a dirty one keeps its page until it is written, so what
    // it says is what the chain says. A page the index does not give may only be on the move in
    // the table: the chain is asked.
    if (const ZIBUFFER* b = ziBufferAt(ziIndexFind(bucket, file->fileId, pageNo))) {
        const uint16_t state = __atomic_load_n(&b->state, __ATOMIC_ACQUIRE);
        if (__atomic_load_n(&b->fileId, __ATOMIC_ACQUIRE) == file->fileId &&
            __atomic_load_n(&b->pageNo, __ATOMIC_ACQUIRE) == pageNo)
            return (state & ZIBUF_DIRTY) != 0;
    }
    ZIHATENTRY& hat = seg->hat[bucket];
    ziLockAcquire(&hat.HatLock, 1);
    const ZIBUFFER* b = findLocked(hat, file->fileId, pageNo);
    const bool dirty = b && (__atomic_load_n(&b->state, __ATOMIC_ACQUIRE) & ZIBUF_DIRTY);
    ziLockRelease(&hat.HatLock);
    return dirty;
}

int ziPageNew(ZICATALOG* file, int bound, ZIBUFFER** out) {
    *out = nullptr;
    ziLockAcquire(&file->lock, 1);
    ZIBUFFER* b = nullptr;
    int rc = 0;
    // The head of the free chain is waited for without the entry's lock: a reader holding a page
    // takes that lock to move its position (a change holds page 0, so the head stays put).
    while (file->freeHead != 0) {
        const uint16_t head = file->freeHead;
        ziLockRelease(&file->lock);
        rc = pagebuffOpen(file, head, ZI_LOCK_EXCLUSIVE, &b);
        ziLockAcquire(&file->lock, 1);
        if (rc != 0 || file->freeHead == head) break;
        ziReleaseExclusive(b);
        b = nullptr;
    }
    if (file->freeHead != 0) {
        if (rc != 0) {
            ziReportError(ZIEV_FREE_HEAD_READ, -1);
        } else if (ziPageLevel(b->image) != ZI_FREE_LEVEL) {
            ziReportError(ZIEV_FREE_NOT_FREE, -1);
            file->freeHead = 0;
            pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
            rc = 118;
        } else {
            file->freeHead = ziPageNext(b->image);
            ZI_FAULT_POINT("free-chain-update");
        }
    } else {
        int64_t size = ziDiskSize(file->diskFile);
        if (size < 0) {
            rc = 102;
        } else {
            if (size != file->fileSize) ziReportError(ZIEV_SIZE_AT_GROW, -1);
            if (size % file->pageSize != 0) ziReportError(ZIEV_SIZE_NOT_PAGES, -1);
            const int64_t d = size / file->pageSize;
            if (growthLeft(d, bound) == 0) {
                ziReportError(ZIEV_PAGE_LIMIT, -1);
                rc = 147;
            } else {
                rc = ziDiskWrite(file->diskFile, d * file->pageSize, freshPattern.get(), file->pageSize);
                if (rc != 0) {
                    ziReportError(ZIEV_GROW_WRITE, -1);
                } else {
                    // Read without the entry's lock by readers of the file's map (zimap.h).
                    __atomic_store_n(&file->fileSize, static_cast<int32_t>((d + 1) * file->pageSize), __ATOMIC_RELEASE);
                    rc = pagebuffOpen(file, static_cast<int>(d), ZI_LOCK_EXCLUSIVE, &b);
                }
            }
        }
    }
    if (rc == 0) {
        ziSetPageUsed(b->image, ZI_PAGE_HEADER);
        ziSetPageNext(b->image, 0);
        ziSetPagePrev(b->image, 0);
        setState(b, ZIBUF_DIRTY);
        *out = b;
    }
    ziLockRelease(&file->lock);
    return rc;
}

int ziPagesAvailable(ZICATALOG* file, int bound, int count) {
    ziLockAcquire(&file->lock, 1);
    const uint16_t head = file->freeHead;
    ziLockRelease(&file->lock);
    // The chain as ziPageNew would walk it: every page taken from it must be marked free.
    for (uint16_t page = head; page != 0 && count > 0; --count) {
        ZIBUFFER* b = nullptr;
        if (int rc = pagebuffOpen(file, page, ZI_LOCK_EXCLUSIVE, &b); rc != 0) {
            ziReportError(ZIEV_FREE_HEAD_READ, -1);
            return rc;
        }
        const bool free = ziPageLevel(b->image) == ZI_FREE_LEVEL;
        const uint16_t next = ziPageNext(b->image);
        ziReleaseExclusive(b);
        if (!free) {
            ziReportError(ZIEV_FREE_NOT_FREE, -1);
            // A damaged head is dropped, as ziPageNew drops it, so that the file grows again.
            if (page == head) {
                ziLockAcquire(&file->lock, 1);
                file->freeHead = 0;
                ziLockRelease(&file->lock);
            }
            return 118;
        }
        page = next;
    }
    if (count == 0) return 0;
    const int64_t size = ziDiskSize(file->diskFile);
    if (size < 0) return 102;
    if (growthLeft(size / file->pageSize, bound) >= count) return 0;
    ziReportError(ZIEV_PAGE_LIMIT, -1);
    return 147;
}

int ziPageFree(ZICATALOG* file, ZIBUFFER* b) {
    if (ziPageLevel(b->image) == ZI_FREE_LEVEL) {
        pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
        return 118;
    }
    const uint16_t next = ziPageNext(b->image);
    const uint16_t prev = ziPagePrev(b->image);
    ZIBUFFER* n = nullptr;
    if (next != 0) {
        if (pagebuffOpen(file, next, ZI_LOCK_EXCLUSIVE, &n) != 0) {
            pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
            return 101;
        }
        ziSetPagePrev(n->image, prev);
        ziPageRelease(file, n);
    }
    if (prev != 0) {
        if (pagebuffOpen(file, prev, ZI_LOCK_EXCLUSIVE, &n) != 0) {
            pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
            return 101;
        }
        ziSetPageNext(n->image, next);
        ziPageRelease(file, n);
    }
    ziLockAcquire(&file->lock, 1);
    ziSetPageNext(b->image, file->freeHead);
    ziSetPagePrev(b->image, 0);
    file->freeHead = b->pageNo;
    ziSetPageLevel(b->image, ZI_FREE_LEVEL);
    ZI_FAULT_POINT("free-chain-update");
    ziLockRelease(&file->lock);
    return ziPageRelease(file, b);
}

// Whether this process leaves the file's changed pages to the page writer (deferred mode).
static bool defers(const ZICATALOG* file) {
    return (ziCatFlags(file) & ZICAT_DEFERRED) && servingProcess && ziPageWriterRunning();
}

// Writes a changed page that is still held (deferred mode in the serving process: marks it
// dirty for the page writer instead). 0 or the write error.
static int handBack(ZICATALOG* file, ZIBUFFER* b) {
    if (defers(file)) {
        setState(b, ZIBUF_DIRTY);
        ziCatSet(file, ZICAT_DIRTY);
        ZI_FAULT_POINT("deferred-dirty");
        return 0;
    }
    return ziPageWrite(file, b);
}

int ziPageRelease(ZICATALOG* file, ZIBUFFER* b) {
    if (change.file == file) {
        if (auto* held = heldByChange(file, b->pageNo)) held->second = true;
        else change.held.emplace_back(b, true);
        return 0;
    }
    const bool deferred = defers(file);
    const int rc = handBack(file, b);
    pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
    if (deferred) ziWakeThread(ZI_PAGE_WRITER);
    return rc;
}

void ziReleaseExclusive(ZIBUFFER* b) {
    for (const auto& h : change.held)
        if (h.first == b) return;
    pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
}

int ziChangeBegin(ZICATALOG* file) {
    ZIBUFFER* page0 = nullptr;
    if (int rc = pagebuffOpen(file, 0, ZI_LOCK_EXCLUSIVE, &page0); rc != 0) return rc;
    change = Change{};
    change.file = file;
    change.held.emplace_back(page0, false);
    change.freeHead = file->freeHead;
    change.height = file->height;
    return 0;
}

int ziChangeEnd() {
    Change c = std::move(change);
    change = Change{};
    ZICATALOG* file = c.file;
    if (!file) return 0;
    const bool moved = file->freeHead != c.freeHead || file->height != c.height;
    if (moved && !c.held.empty()) c.held.front().second = true;  // page 0 carries them
    ZI_FAULT_POINT("change-before-mark");
    // The mark names the writer while its pages go out (catalog words 40 and 0).
    const platform::shm::ThreadTag& self = platform::shm::selfTag();
    file->reserved0 = static_cast<int32_t>(self.startTime);
    __atomic_store_n(&file->reserved40, self.tid, __ATOMIC_RELEASE);
    int rc = 0;
    int written = 0;
    // Page 0 last: the header goes out once everything it points at is there.
    // The mark is cleared before page 0 is let go: the next writer waits for page 0 and sets
    // its own mark, which a late clear would wipe.
    const bool deferred = defers(file);
    // c.held[0] is page 0, taken by ziChangeBegin.
    for (size_t i = c.held.size(); i-- > 0;) {
        auto& [b, changed] = c.held[i];
        if (changed) {
            if (int w = handBack(file, b); w != 0 && rc == 0) rc = w;
            if (++written == 1 && i > 0) ZI_FAULT_POINT("change-after-first-write");
        }
        if (i == 0) {
            __atomic_store_n(&file->reserved40, 0, __ATOMIC_RELEASE);
            file->reserved0 = 0;
        }
        pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
        if (changed && deferred) ziWakeThread(ZI_PAGE_WRITER);
    }
    return rc;
}

int ziPageWrite(ZICATALOG* file, ZIBUFFER* b) {
    const int n = file->diskFile;
    int rc;
    if (b->pageNo == 0) {
        // The header is encoded apart from the image: a flusher holds page 0 shared only.
        ZIFILEHDR hdr;
        hdr.magic = ZI_MAGIC;
        hdr.keyLength = file->keyLength;
        hdr.pageSize = file->pageSize;
        hdr.freeHead = file->freeHead;
        hdr.height = file->height;
        uint8_t header[ZI_PAGE0_ENTRIES];
        ziEncodeFileHeader(hdr, header + ZI_FILE_HEADER_AT);
        rc = ziDiskWrite(n, 0, b->image, ZI_PAGE_HEADER);
        if (rc == 0) rc = ziDiskWrite(n, ZI_FILE_HEADER_AT, header + ZI_FILE_HEADER_AT, 15);
        if (rc == 0)
            rc = ziDiskWrite(n, ZI_PAGE0_ENTRIES, b->image + ZI_PAGE0_ENTRIES,
                             file->pageSize - ZI_PAGE0_ENTRIES);
    } else {
        rc = ziDiskWrite(n, int64_t{b->pageNo} * file->pageSize, b->image, file->pageSize);
    }
    if (rc == 0) clearState(b, ZIBUF_DIRTY);
    return rc;
}

// ---- flushing and dropping ----------------------------------------------------------------------

namespace {

struct Collected {
    ZIBUFFER* buffer;
    uint16_t pageNo;
};

// Writes what could be locked shared at once; answers how many were written, counts the rest.
int writeBatch(ZICATALOG* file, std::vector<Collected>& batch, int& left) {
    int written = 0;
    for (const Collected& c : batch) {
        ZIBUFFER* b = c.buffer;
        if (!pageLockAcquire(&b->lock, ZI_LOCK_SHARED, 0)) {
            ++left;
            continue;
        }
        if (b->lock.takenBack && b->fileId == file->fileId && b->pageNo == c.pageNo) {
            // Taken back from a writer that died inside its change: the image may be half
            // changed and never goes out (the next taker drops it and reads the page again).
            clearState(b, ZIBUF_DIRTY);
        } else if (b->fileId == file->fileId && b->pageNo == c.pageNo && (__atomic_load_n(&b->state, __ATOMIC_ACQUIRE) & ZIBUF_DIRTY)) {
            if (ziPageWrite(file, b) == 0) ++written;
            else ++left;
        }
        pageLockOp(&b->lock, ZI_LOCK_SHARED);
    }
    batch.clear();
    return written;
}

}  // namespace

int ziFlushFile(ZICATALOG* file, bool untilClean) {
    if (!seg) return 0;
    std::vector<Collected> batch;
    batch.reserve(kBatch);
    for (;;) {
        int left = 0;
        for (int i = 0; i < kBuckets; ++i) {
            ZIHATENTRY& hat = seg->hat[i];
            ziLockAcquire(&hat.HatLock, 1);
            ZIBUFFER* b = at(hat.first);
            while (b) {
                if (b->fileId == file->fileId && (__atomic_load_n(&b->state, __ATOMIC_ACQUIRE) & ZIBUF_DIRTY)) {
                    batch.push_back({b, b->pageNo});
                    if (static_cast<int>(batch.size()) == kBatch) {
                        ziLockRelease(&hat.HatLock);
                        const int written = writeBatch(file, batch, left);
                        ziLockAcquire(&hat.HatLock, 1);
                        if (written == 0) break;  // nothing could be had: leave this bucket
                        b = at(hat.first);        // the chain may have changed: start again
                        continue;
                    }
                }
                b = at(b->next);
            }
            ziLockRelease(&hat.HatLock);
            writeBatch(file, batch, left);
        }
        if (left == 0) return 0;
        if (!untilClean) {
            ziCatSet(file, ZICAT_DIRTY);
            return left;
        }
        usleep(1000);
    }
}

void ziDropFile(int32_t fileId) {
    if (!seg) return;
    for (bool again = true; again;) {
        again = false;
        for (int i = 0; i < kBuckets; ++i) {
            ZIHATENTRY& hat = seg->hat[i];
            ziLockAcquire(&hat.HatLock, 1);
            ZIBUFFER* b = at(hat.first);
            while (b) {
                ZIBUFFER* next = at(b->next);
                if (fileId != -1 && b->fileId != fileId) {
                    b = next;
                    continue;
                }
                if (fileId != -1) pageLockOp(&b->lock, ZI_LOCK_PIN);
                if (fileId == -1 && lockFlags(b) != 0) {
                    b = next;
                    continue;
                }
                if (lockFlags(b) & (ZIPL_EXCLUSIVE | ZIPL_SHARED)) {
                    ziReportError(ZIEV_DROP_LOCKED, -1);
                    pageLockTakeBackDead(&b->lock);
                    if (lockFlags(b) & (ZIPL_EXCLUSIVE | ZIPL_SHARED)) {
                        // A live holder is never robbed: wait for it and restart the bucket.
                        ziLockRelease(&hat.HatLock);
                        usleep(1000);
                        ziLockAcquire(&hat.HatLock, 1);
                        b = at(hat.first);
                        continue;
                    }
                }
                if ((__atomic_load_n(&b->state, __ATOMIC_ACQUIRE) & ZIBUF_DIRTY) && !b->lock.takenBack) {
                    again = true;
                    break;
                }
                if (pageLockAcquire(&b->lock, ZI_LOCK_EXCLUSIVE, 0)) {
                    __atomic_store_n(&b->state, static_cast<uint16_t>(ZIBUF_READING), __ATOMIC_RELEASE);
                    freeLocked(hat, b);
                }
                b = next;
            }
            ziLockRelease(&hat.HatLock);
        }
        if (again) usleep(1000);
    }
}

// True when the catalog entry of the file names a writer whose change is going out (or was, when
// the writer died): its held buffers are the change and must not be dropped unwritten.
static bool writerMarked(int32_t fileId) {
    for (int i = 0; i < ziCatalogCount(); ++i) {
        const ZICATALOG* e = ziCatalogEntry(i);
        if (ziCatFileId(e) == fileId && (ziCatFlags(e) & ZICAT_CATALOGUED))
            return __atomic_load_n(&e->reserved40, __ATOMIC_ACQUIRE) != 0;
    }
    return false;
}

void ziDropIdle(int32_t fileId) {
    if (!seg) return;
    int marked = -1;  // looked up at the first held buffer
    for (int i = 0; i < kBuckets; ++i) {
        ZIHATENTRY& hat = seg->hat[i];
        ziLockAcquire(&hat.HatLock, 1);
        ZIBUFFER* b = at(hat.first);
        while (b) {
            ZIBUFFER* next = at(b->next);
            const bool held = b->fileId == fileId && (lockFlags(b) || b->lock.takenBack);
            if (held && marked < 0) marked = writerMarked(fileId) ? 1 : 0;
            if (b->fileId == fileId && !(held && marked == 1)) {
                if (lockFlags(b) & (ZIPL_EXCLUSIVE | ZIPL_SHARED)) pageLockTakeBackDead(&b->lock);
                const bool idle = (__atomic_load_n(&b->state, __ATOMIC_ACQUIRE) == 0 || b->lock.takenBack) && lockFlags(b) == 0;
                if (idle && pageLockAcquire(&b->lock, ZI_LOCK_EXCLUSIVE, 0)) {
                    __atomic_store_n(&b->state, static_cast<uint16_t>(ZIBUF_READING), __ATOMIC_RELEASE);
                    freeLocked(hat, b);
                }
            }
            b = next;
        }
        ziLockRelease(&hat.HatLock);
    }
}

void ziPageManagerSweep() {
    if (!seg || !ziLockAcquire(&seg->LRULock, 0)) return;
    for (int i = 0; i < ziCatalogCount(); ++i) {
        ZICATALOG* entry = ziCatalogEntry(i);
        if (ziCatFileId(entry) == 0 || !ziLockAcquire(&entry->lock, 0)) continue;
        ziDropIdle(entry->fileId);
        ziLockRelease(&entry->lock);
    }
    ziLockRelease(&seg->LRULock);
}
