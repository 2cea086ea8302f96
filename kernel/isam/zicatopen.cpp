// Opening and closing catalog entries, the header check, and the idle close.
#include <string.h>

#include "kernel/isam/zicatalog.h"
#include "kernel/isam/zifault.h"
#include "kernel/isam/zievent.h"
#include "kernel/isam/zifile.h"
#include "kernel/isam/zipage.h"
#include "kernel/isam/zishm.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/shm/shm.h"

namespace {

constexpr int kClosePasses = 20;

bool creating(int mode) { return (mode & 0x300) != 0; }

ZIRAB* rabAt(int32_t offset) { return offset ? static_cast<ZIRAB*>(ziShmAddress(offset)) : nullptr; }

// Chains the block at the head: every store leaves the forward chain whole.
void chain(ZICATALOG* e, ZIRAB* rab) {
    if (!rab) return;
    rab->prev = 0;
    rab->next = e->firstRab;
    if (ZIRAB* first = rabAt(e->firstRab)) first->prev = ziShmOffset(rab);
    __atomic_store_n(&e->firstRab, ziShmOffset(rab), __ATOMIC_RELEASE);
}

void unchain(ZICATALOG* e, ZIRAB* rab) {
    if (!rab) return;
    const int32_t self = ziShmOffset(rab);
    if (ZIRAB* p = rabAt(rab->prev)) __atomic_store_n(&p->next, rab->next, __ATOMIC_RELEASE);
    else if (e->firstRab == self) __atomic_store_n(&e->firstRab, rab->next, __ATOMIC_RELEASE);
    if (ZIRAB* n = rabAt(rab->next)) n->prev = rab->prev;
    rab->next = rab->prev = 0;
}

// Lets the entry's file go: a dead writer's whole change goes out and the buffers are dropped
// (with `dropBuffers`), the name is released, the entry is free again.
void releaseEntry(ZICATALOG* e, bool dropBuffers) {
    if (e->fileId != 0 && e->fileId != -1) {
        if (dropBuffers) {
            ziFinishDeadChange(e);
            ziDropFile(e->fileId);
        }
        ziFileUnref(e->fileId);
    }
    ziCatReset(e, 0);
    ziCatSetFileId(e, -1);
    __atomic_store_n(&e->openCount, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
    e->firstRab = 0;
}

// Closes the entry after its last open: as releaseEntry, and the disk file is closed.
void closeEntry(ZICATALOG* e, bool dropBuffers) {
    releaseEntry(e, dropBuffers);
    ziDiskClose(e->diskFile);
}

// The entry for a new file: the lowest never catalogued, else the lowest not open. Under the
// header's lock; the entry comes back locked. *reused tells whether it held another file.
ZICATALOG* takeEntry(int32_t id, bool& reused) {
    reused = false;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < ziCatalogCount(); ++i) {
            ZICATALOG* e = ziCatalogEntry(i);
            const bool fits = pass == 0 ? !(ziCatFlags(e) & ZICAT_CATALOGUED) : !(ziCatFlags(e) & ZICAT_OPEN);
            if (!fits || !ziLockAcquire(&e->lock, 1)) continue;
            const bool still = pass == 0 ? !(ziCatFlags(e) & ZICAT_CATALOGUED) : !(ziCatFlags(e) & ZICAT_OPEN);
            if (!still) {
                ziLockRelease(&e->lock);
                continue;
            }
            if (pass == 1) {
                reused = true;
                closeEntry(e, true);
            }
            ziCatSetFileId(e, id);
            const uint16_t flags = ZICAT_CATALOGUED | ZICAT_OPEN | (ziPageWriterRunning() ? ZICAT_DEFERRED : 0);
            ziCatReset(e, flags);
            __atomic_store_n(&e->openCount, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
            e->firstRab = 0;
            return e;
        }
    }
    return nullptr;
}

void sizeEvents(ZICATALOG* e, int mode) {
    const int64_t actual = ziDiskSize(e->diskFile);
    if (creating(mode)) {
        if (actual > 0 || e->fileSize > 0) ziReportError(ZIEV_FORMAT_NOT_EMPTY, -1);
    } else if (actual != e->fileSize) {
        ziReportError(ZIEV_SIZE_AT_OPEN, -1);
    }
}

// Whether the header on disk is not the entry's: another free-list head or height, or one that
// no longer reads (it decoded when the file was opened, so the entry's is the one to keep).
bool headerBehind(ZICATALOG* e) {
    uint8_t bytes[ZI_FILE_HEADER_SIZE] = {};
    ZIFILEHDR h;
    if (ziDiskRead(e->diskFile, ZI_FILE_HEADER_AT, bytes, sizeof bytes) != 0 ||
        ziDecodeFileHeader(bytes, sizeof bytes, h) != 0)
        return true;
    return h.freeHead != e->freeHead || h.height != e->height;
}

}  // namespace

static int reapEveryEntry() {
    int reaped = 0;
    for (int i = 0; i < ziCatalogCount(); ++i) {
        ZICATALOG* c = ziCatalogEntry(i);
        if (!(ziCatFlags(c) & ZICAT_CATALOGUED) || !ziLockAcquire(&c->lock, 0)) continue;
        reaped += ziReapDeadHandles(c);
        ziLockRelease(&c->lock);
    }
    return reaped;
}

void ziRabUnlock(ZIRAB* rab) {
    if (!rab) return;
    const int32_t key = __atomic_exchange_n(&rab->lockedKey, 0, __ATOMIC_ACQ_REL);
    if (key) ziShmFree(ziShmAddress(key));
    ziRabClear(rab, 4);
}

int ziReapDeadHandles(ZICATALOG* e) {
    int removed = 0, left = 0;
    for (ZIRAB* r = rabAt(e->firstRab); r;) {
        ZIRAB* next = rabAt(r->next);
        if (!platform::shm::threadAlive(r->owner, 0)) {
            unchain(e, r);
            ziRabUnlock(r);
            ziShmFree(r);
            ++removed;
        } else {
            ++left;
        }
        r = next;
    }
    if (removed == 0) return 0;
    trace(ZI_TRACE, "catalog: %d handle(s) of dead threads removed, %d left", removed, left);
    __atomic_store_n(&e->openCount, static_cast<uint16_t>(left), __ATOMIC_RELEASE);
    // Nobody holds the file open any more: let it go as a last close does (the caller closes
    // its disk file).
    if (left == 0) releaseEntry(e, true);
    return removed;
}

int ziCheckHeader(ZICATALOG* e) {
    uint8_t bytes[ZI_FILE_HEADER_SIZE] = {};
    ZIFILEHDR h;
    if (ziDiskRead(e->diskFile, ZI_FILE_HEADER_AT, bytes, sizeof bytes) != 0 ||
        ziDecodeFileHeader(bytes, sizeof bytes, h) != 0)
        return 101;
    e->keyLength = h.keyLength;
    e->pageSize = h.pageSize;
    e->freeHead = h.freeHead;
    e->height = h.height;
    ZIBUFFER* page0 = nullptr;
    return pagebuffOpen(e, 0, ZI_LOCK_PIN, &page0);
}

int ziCatalogOpen(const char* path, int mode, ZICATALOG** out, ZIRAB* rab) {
    *out = nullptr;
    ZICATALOGHDR* hdr = ziCatalogHeader();
    if (!hdr) return 137;
    int32_t id = ziFileId(path);
    // Every entry (and so every name slot) may be held by dead handles only.
    if (id == -1 && reapEveryEntry() > 0) id = ziFileId(path);
    if (id == -1) return 143;
    for (int attempt = 0;; ++attempt) {
        ziLockAcquire(&hdr->lock, 1);
        ZICATALOG* found = nullptr;
        for (int i = 0; i < ziCatalogCount() && !found; ++i) {
            ZICATALOG* e = ziCatalogEntry(i);
            if ((ziCatFlags(e) & ZICAT_CATALOGUED) && ziCatFileId(e) == id) {
                ziLockAcquire(&e->lock, 1);
                if ((ziCatFlags(e) & ZICAT_CATALOGUED) && e->fileId == id) found = e;
                else ziLockRelease(&e->lock);
            }
        }
        if (found) {
            ZICATALOG* e = found;
            ziFileUnref(id);
            ziLockRelease(&hdr->lock);
            if (int rc = ziDiskOpen(e->diskFile, path, mode); rc != 0) {
                ziLockRelease(&e->lock);
                return rc;
            }
            if ((ziCatFlags(e) & ZICAT_EXCLUSIVE) && e->openCount > 0) ziReapDeadHandles(e);
            if (!(ziCatFlags(e) & ZICAT_CATALOGUED)) {
                // Every holder was dead: the entry closed; catalogue the file afresh.
                ziDiskClose(e->diskFile);
                ziLockRelease(&e->lock);
                if ((id = ziFileId(path)) == -1) return 143;
                continue;
            }
            if ((ziCatFlags(e) & ZICAT_EXCLUSIVE) && e->openCount > 0) {
                ziDiskClose(e->diskFile);
                ziLockRelease(&e->lock);
                return 116;
            }
            if (mode & 0x400) {
                if (e->openCount > 0) ziReapDeadHandles(e);
                if (!(ziCatFlags(e) & ZICAT_CATALOGUED)) {
                    ziDiskClose(e->diskFile);
                    ziLockRelease(&e->lock);
                    if ((id = ziFileId(path)) == -1) return 143;
                    continue;
                }
                if (e->openCount > 0) {
                    ziDiskClose(e->diskFile);
                    ziLockRelease(&e->lock);
                    return 116;
                }
                ziCatSet(e, ZICAT_EXCLUSIVE);
                ziFlushFile(e, true);
            }
            sizeEvents(e, mode);
            ziCatSet(e, ZICAT_OPEN);
            // The serving process writes the files it opens deferred, whoever catalogued them.
            if (ziPageWriterRunning() && !(ziCatFlags(e) & ZICAT_EXCLUSIVE))
                ziCatSet(e, ZICAT_DEFERRED);
            __atomic_fetch_add(&e->openCount, 1, __ATOMIC_ACQ_REL);
            ZI_FAULT_POINT("catalog-entry-locked");
            chain(e, rab);
            ziLockRelease(&e->lock);
            *out = e;
            return 0;
        }
        bool reused = false;
        ZICATALOG* e = takeEntry(id, reused);
        if (!e && attempt == 0) {
            // No entry free: entries held only by dead threads' handles can be had.
            if (reapEveryEntry() > 0) {
                ziLockRelease(&hdr->lock);
                continue;
            }
        }
        ziLockRelease(&hdr->lock);
        if (!e) {
            ziFileUnref(id);
            return 143;
        }
        if (int rc = ziDiskOpen(e->diskFile, path, mode); rc != 0) {
            ziFileUnref(e->fileId);
            ziCatReset(e, 0);
            ziCatSetFileId(e, -1);
            ziLockRelease(&e->lock);
            return rc;
        }
        if (mode & 0x400) {
            ziCatSet(e, ZICAT_EXCLUSIVE);
            ziCatClear(e, ZICAT_DEFERRED);
        }
        const int64_t size = ziDiskSize(e->diskFile);
        e->fileSize = size < 0 ? 0 : static_cast<int32_t>(size);
        e->firstRab = 0;
        __atomic_store_n(&e->openCount, static_cast<uint16_t>(1), __ATOMIC_RELEASE);
        ZI_FAULT_POINT("catalog-entry-locked");
        if (!creating(mode)) {
            if (int rc = ziCheckHeader(e); rc != 0) {
                closeEntry(e, true);
                ziLockRelease(&e->lock);
                return rc;
            }
        } else {
            sizeEvents(e, mode);
        }
        chain(e, rab);
        ziLockRelease(&e->lock);
        *out = e;
        return 0;
    }
}

int ziCatalogClose(ZICATALOG* e, ZIRAB* rab) {
    // A first look without the entry's lock (page 0 is had before it): the counts change atomically.
    if (!e || __atomic_load_n(&e->openCount, __ATOMIC_ACQUIRE) == 0 ||
        (ziCatFlags(e) & (ZICAT_CATALOGUED | ZICAT_OPEN)) !=
                                       (ZICAT_CATALOGUED | ZICAT_OPEN))
        return 142;
    // Page 0 goes out when the file header on disk does not hold the current free-list head and
    // height; a file that was only read is left as it is.
    ZIBUFFER* page0 = nullptr;
    if (e->keyLength != 0 && pagebuffOpen(e, 0, ZI_LOCK_EXCLUSIVE, &page0) == 0) {
        if (headerBehind(e)) ziPageRelease(e, page0);
        else ziReleaseExclusive(page0);
    }
    for (int pass = 0; pass < kClosePasses && ziFlushFile(e, false) != 0; ++pass) {}
    ziLockAcquire(&e->lock, 1);
    if (rab) {
        unchain(e, rab);
        ziRabUnlock(rab);
    }
    if (e->openCount == 0) ziReportError(ZIEV_CLOSE_COUNT_ZERO, -1);
    else __atomic_fetch_sub(&e->openCount, 1, __ATOMIC_ACQ_REL);
    if (e->openCount == 0) {
        closeEntry(e, true);
    } else {
        ziCatClear(e, ZICAT_EXCLUSIVE);
        ziDiskClose(e->diskFile);
    }
    ziLockRelease(&e->lock);
    return 0;
}

int ziCloseIdle() {
    int closed = 0;
    for (int i = 0; i < ziCatalogCount(); ++i) {
        ZICATALOG* e = ziCatalogEntry(i);
        if (!(ziCatFlags(e) & ZICAT_CATALOGUED) || (ziCatFlags(e) & ZICAT_OPEN)) continue;
        if (!ziLockAcquire(&e->lock, 0)) continue;
        // A file with pages still dirty waits for a later idle step.
        if (!(ziCatFlags(e) & ZICAT_OPEN) && (ziCatFlags(e) & ZICAT_CATALOGUED) && ziFlushFile(e, false) == 0) {
            ziDropIdle(e->fileId);
            closeEntry(e, false);
            ++closed;
        }
        ziLockRelease(&e->lock);
    }
    return closed;
}
