// The calls on files: open, close, create, clear, remove, read, write, delete, unlock, errors.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/isam/isam.h"
#include "kernel/isam/zifault.h"
#include "kernel/isam/ziengine.h"
#include "kernel/isam/zitree.h"
#include "platform/shm/shm.h"

// Gives callers integer handles for keyed record files and turns each call on a handle into work
// for the catalog, tree and page layers. A handle joins a file entry, shared by its openers, to a
// request block of its own that holds position and record lock, and only the thread that opened it
// may use it. Reads and changes pack both into a ZIOP; steps go to ziReadStep, key searches and
// changes to ziTreeSearch. Failures leave a number in the calling thread's error field. Creating,
// clearing and removing a file start from an exclusive open, so they fail while the file is in
// use.
void ziForgetLastKey(const ZIRAB* rab);

namespace {

// Event numbers ziformat reports when its first new page is not page 0, or its second not page 1.
constexpr uint32_t kFormatPage0 = 0xC000002F;
constexpr uint32_t kFormatPage1 = 0xC0000030;

int fail(int error) {
    ziThread().error = error;
    return -1;
}

// The caller's handle, or nullptr with the error set (134 foreign or unused, 126 no block).
ZIHANDLE* own(int index) {
    ZIHANDLE* h = ziHandle(index);
    if (!h || !(h->flags & 1) || h->owner != platform::shm::selfTid() || !h->pCatalog) {
        ziThread().error = 134;
        return nullptr;
    }
    if (!h->pRab) {
        ziThread().error = 126;
        return nullptr;
    }
    return h;
}

// Needs a handle that passed own(). Only the three pointers are set here; the caller fills in
// operation, lock type, buffer and length.
ZIOP opFor(ZIHANDLE* h) {
    ZIOP o;
    o.handle = h;
    o.file = static_cast<ZICATALOG*>(h->pCatalog);
    o.rab = static_cast<ZIRAB*>(h->pRab);
    return o;
}

// Lets the handle's record lock go. Only the owner sets its lock, so one that reads none has
// none; a held one is freed under the entry's lock, which the lock search reads it under.
// Answers whether a lock was held.
bool unlockRecord(ZICATALOG* file, ZIRAB* rab) {
    if (__atomic_load_n(&rab->lockedKey, __ATOMIC_ACQUIRE) == 0) {
        // The request flag is cleared even when no key is locked, so an earlier read's request
        // does not carry over.
        if (ziRabFlags(rab) & ZIRAB_WANTLOCK) ziRabClear(rab, ZIRAB_WANTLOCK);
        return false;
    }
    ziLockAcquire(&file->lock, 1);
    const bool held = rab->lockedKey != 0;
    ziRabUnlock(rab);
    ziLockRelease(&file->lock);
    return held;
}

// Two records of this size fit in one page beside 11 other bytes: 512 gives 501 / 2 = 250, rounded
// down, and 1536 gives 762.
int maxRecord(const ZICATALOG* f) { return (f->pageSize - 11) / 2; }

// Expects the lock flag already stripped. Modes 3 to 15 are refused.
bool validReadMode(int mode) { return mode == 0 || mode == 1 || mode == 2 || (mode >= 16 && mode <= 20); }

// Exclusive open used by the calls that replace a file's content.
int openExclusive(const char* path, int extra) { return ziopen(path, ZI_OPEN_EXCLUSIVE | extra); }

}  // namespace

// Takes a handle slot, then a block, then the catalog entry; a failure gives back what was taken
// before it. A thread without a handle table gets 137.
int ziopen(const char* path, int mode) {
    ZITHREAD& t = ziThread();
    if (!t.handles) return fail(137);
    if (!path || !*path) return fail(112);
    const int index = ziHandleAlloc();
    if (index < 0) return -1;
    ZIHANDLE* h = ziHandle(index);
    auto* rab = static_cast<ZIRAB*>(ziShmAlloc(sizeof(ZIRAB)));
    if (!rab) {
        ziHandleFree(index);
        return fail(119);
    }
    // Zeroing makes lockedKey 0, which unlockRecord reads as no lock held.
    memset(rab, 0, sizeof *rab);
    ziForgetLastKey(rab);  // a block at this address before was another handle's
    // The thread's first open fixes the marker; its later blocks carry the same one.
    if (t.marker == 0) t.marker = platform::shm::selfTid();
    rab->owner = platform::shm::selfTid();
    rab->handle = index;
    rab->marker = t.marker;
    ZICATALOG* entry = nullptr;
    if (int rc = ziCatalogOpen(path, mode, &entry, rab); rc != 0) {
        ziShmFree(rab);
        ziHandleFree(index);
        return fail(rc);
    }
    h->mode = static_cast<uint16_t>(mode);
    h->pCatalog = entry;
    h->pRab = rab;
    h->dirText = ziFileIdDirectory(entry->fileId);
    h->nameText = ziFileIdName(entry->fileId);
    t.error = 0;
    return index;
}

int ziclose(int handle) {
    ZIHANDLE* h = own(handle);
    if (!h) return -1;
    auto* rab = static_cast<ZIRAB*>(h->pRab);
    // The catalog close still needs the block, so the block is freed afterwards. Block and handle
    // go even when this fails, so a failed close cannot be repeated.
    const int rc = ziCatalogClose(static_cast<ZICATALOG*>(h->pCatalog), rab);
    ziForgetLastKey(rab);
    ziShmFree(rab);
    h->pRab = nullptr;
    ziHandleFree(handle);
    if (rc != 0) return fail(rc);
    ziThread().error = 0;
    return 0;
}

// Lays out an empty file: page 0 as root, page 1 as its first leaf. Both callers hold the file
// exclusively and have just created or truncated it. Both lengths must fit in 16 bits.
int ziformat(int handle, int keyLength, int pageSize) {
    ZIHANDLE* h = own(handle);
    if (!h) return -1;
    auto* f = static_cast<ZICATALOG*>(h->pCatalog);
    // Buffers of the file's former content must not be read back as the new pages.
    ziDropFile(f->fileId);
    ziLockAcquire(&f->lock, 1);
    f->keyLength = static_cast<uint16_t>(keyLength);
    f->pageSize = static_cast<uint16_t>(pageSize);
    // Free list and size are reset before ziPageNew is called, as the new pages must be numbered
    // from 0.
    f->freeHead = 0;
    f->height = 1;
    f->fileSize = 0;
    ziLockRelease(&f->lock);
    ZIBUFFER* b = nullptr;
    if (int rc = ziPageNew(f, 1, &b); rc != 0) return fail(rc);
    if (b->pageNo != 0) {
        ziReportError(kFormatPage0, -1);
        pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
        return fail(101);
    }
    // Only the root's buffer gets this bit. The atomic OR leaves the other state bits as they are,
    // even if they change at the same moment.
    __atomic_fetch_or(&b->state, ZIBUF_KEPT, __ATOMIC_SEQ_CST);
    ziLayoutNewRoot(b->image, keyLength, pageSize);
    if (int rc = ziPageRelease(f, b); rc != 0) return fail(rc);
    if (int rc = ziPageNew(f, 1, &b); rc != 0) return fail(rc);
    if (b->pageNo != 1) {
        ziReportError(kFormatPage1, -1);
        pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
        return fail(101);
    }
    ziLayoutNewLeaf(b->image, keyLength);
    if (int rc = ziPageRelease(f, b); rc != 0) return fail(rc);
    auto* rab = static_cast<ZIRAB*>(h->pRab);
    ziForgetLastKey(rab);  // no position: nothing to find again
    __atomic_store_n(&rab->page, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
    __atomic_store_n(&rab->offset, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
    ziThread().error = 0;
    return 0;
}

// Lengths are checked before the disk is touched, so a bad key length leaves no file behind. The
// permissions argument is ignored: a new file gets 0600.
int zicreat(const char* path, int /*permissions*/, int keyLength, int recordLength) {
    if (keyLength > ZI_MAX_KEY) return fail(123);
    if (keyLength < 1 || recordLength < keyLength) return fail(112);
    // A first open without truncation tells a missing file (148) from an existing one; with any
    // other error, such as 116 for a file in use, nothing has been changed.
    int h = openExclusive(path, 0);
    if (h < 0) {
        if (ziThread().error != 148) return -1;
        // O_EXCL makes this fail if the file has appeared since the open above. The system's errno
        // is passed on as the error number.
        const int fd = open(path, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return fail(errno);
        close(fd);
        h = openExclusive(path, ZI_OPEN_NEW);
        if (h < 0) {
            const int rc = ziThread().error;
            unlink(path);
            return fail(rc);
        }
    } else {
        // The first handle must go before the second open, since an exclusive open shuts out even
        // its own thread.
        ziclose(h);
        h = openExclusive(path, ZI_OPEN_TRUNCATE);
        if (h < 0) return -1;
    }
    if (ziformat(h, keyLength, ziPageSizeFor(recordLength)) != 0) {
        // Saved first, because a successful ziclose sets the error to 0. The file is then removed,
        // even one that existed before the call.
        const int rc = ziThread().error;
        ziclose(h);
        unlink(path);
        return fail(rc);
    }
    // The exclusive handle is swapped for a shared one, so others can open the file while the
    // caller uses it.
    ziclose(h);
    return ziopen(path, ZI_OPEN_SHARED);
}

int ziclear(const char* path) {
    int h = openExclusive(path, 0);
    if (h < 0) return -1;
    auto* f = static_cast<ZICATALOG*>(ziHandle(h)->pCatalog);
    // Copied out now: the entry may be given up at the close, and the truncated file no longer
    // holds these values.
    const int keyLength = f->keyLength;
    const int pageSize = f->pageSize;
    ziclose(h);
    h = openExclusive(path, ZI_OPEN_TRUNCATE);
    if (h < 0) return -1;
    const int rc = ziformat(h, keyLength, pageSize) == 0 ? 0 : ziThread().error;
    ziclose(h);
    if (rc != 0) return fail(rc);
    ziThread().error = 0;
    return 0;
}

int ziunlink(const char* path) {
    const int h = openExclusive(path, 0);
    if (h < 0) return -1;
    auto* f = static_cast<ZICATALOG*>(ziHandle(h)->pCatalog);
    ziDropFile(f->fileId);
    // errno is taken at once, before ziclose can change it.
    const int rc = unlink(path) == 0 ? 0 : errno;
    ziclose(h);
    if (rc != 0) return fail(rc);
    ziThread().error = 0;
    return 0;
}

int ziread(int handle, void* buffer, int length, int mode) {
    ZIHANDLE* h = own(handle);
    if (!h) return -1;
    ZIOP o = opFor(h);
    const int op = mode & ~ZI_LOCK_FLAG;
    // The buffer also brings in the search key, so it must hold at least a whole key, even for
    // modes that only step.
    if (!buffer || !validReadMode(op) || length < o.file->keyLength) return fail(112);
    // Each read with valid arguments first drops the handle's earlier lock; one refused with 112
    // keeps it.
    unlockRecord(o.file, o.rab);
    o.op = op;
    o.lockType = ZI_LOCK_SHARED;
    o.buffer = static_cast<uint8_t*>(buffer);
    o.length = length;
    o.wantLock = (mode & ZI_LOCK_FLAG) != 0;
    if (o.wantLock) {
        ziRabSet(o.rab, ZIRAB_WANTLOCK);
        // An equal read knows its key beforehand and locks it before searching. A missing key
        // therefore stays locked after error 108, until ziunlok or the handle's next valid read.
        if (op == ZI_EQUAL) {
            if (int rc = ziLockRecord(o, o.buffer); rc != 0) {
                ziRabClear(o.rab, (ZIRAB_VALID | ZIRAB_WANTLOCK));
                return fail(rc);
            }
        }
    }
    ZIRESULT r;
    // Relies on the step modes being numbered below the key searches, which start at 16.
    const int rc = op <= ZI_PREVIOUS ? ziReadStep(o) : ziTreeSearch(o, 0, -1, r);
    if (rc != 0) {
        ziRabClear(o.rab, (ZIRAB_VALID | ZIRAB_WANTLOCK));
        return fail(rc);
    }
    if (o.wantLock) ZI_FAULT_POINT("record-lock-held");
    ziThread().error = 0;
    return o.copied;
}

// Shared by write and delete. A successful change releases the handle's record lock; a failed one
// keeps it.
static int change(ZIHANDLE* h, int op, uint8_t* bytes, int length) {
    ZIOP o = opFor(h);
    o.op = op;
    o.lockType = ZI_LOCK_EXCLUSIVE;
    o.buffer = bytes;
    o.length = length;
    o.pack = (h->flags & 0x10) != 0;
    ZIRESULT r;
    if (int rc = ziChangeBegin(o.file); rc != 0) return fail(rc);
    int rc = ziTreeSearch(o, 0, -1, r);
    // This result counts as success here: the change itself is done.
    if (rc == ZI_PARENT_UPDATE) rc = 0;
    // Once begun, a change is ended even if the search failed. The search's error wins over one
    // from the ending.
    if (int w = ziChangeEnd(); w != 0 && rc == 0) rc = w;
    if (rc != 0) return fail(rc);
    // The bit set by ziwrite is used up only by a successful change; after a failure it stays for
    // the next one, a delete included.
    h->flags &= static_cast<uint16_t>(~0x10);
    if (op == ZI_DELETE) ziRabClear(o.rab, ZIRAB_VALID);
    unlockRecord(o.file, o.rab);
    ziThread().error = 0;
    return 0;
}

int ziwrite(int handle, const void* record, int length, int mode) {
    ZIHANDLE* h = own(handle);
    if (!h) return -1;
    const auto* f = static_cast<ZICATALOG*>(h->pCatalog);
    // Too short gives 115 as well as too long: with 10-byte keys and 512-byte pages, lengths 10 to
    // 250 pass.
    if (!record || length > maxRecord(f) || length < f->keyLength) return fail(115);
    if (mode & (ZI_PACK_FLAG | ZI_LOCK_FLAG)) h->flags |= 0x10;
    mode &= ~(ZI_PACK_FLAG | ZI_LOCK_FLAG);
    if (mode != ZI_WRITE && mode != ZI_INSERT && mode != ZI_REPLACE) return fail(112);
    // The search reads the key from the buffer; the record is never changed.
    return change(h, mode, static_cast<uint8_t*>(const_cast<void*>(record)), length);
}

// Reads as many bytes at key as the file's key length, so the caller must supply a full key.
int zidelet(int handle, const void* key) {
    ZIHANDLE* h = own(handle);
    if (!h) return -1;
    if (!key) return fail(112);
    return change(h, ZI_DELETE, static_cast<uint8_t*>(const_cast<void*>(key)),
                  static_cast<ZICATALOG*>(h->pCatalog)->keyLength);
}

// Returns the number itself, not -1: 0 when a lock was freed, 108 when none was held, or own()'s
// error. The thread's error field stays as it was.
int ziunlok(int handle) {
    const int saved = ziThread().error;
    ZIHANDLE* h = own(handle);
    if (!h) {
        const int rc = ziThread().error;
        ziThread().error = saved;
        return rc;
    }
    return unlockRecord(static_cast<ZICATALOG*>(h->pCatalog), static_cast<ZIRAB*>(h->pRab)) ? 0 : 108;
}

int zierrno() { return ziThread().error; }

const char* zierrtext(int number) {
    // Indexed by number - 100, so the entries must stay in order without gaps. Trailing blanks are
    // part of the text.
    static const char* const texts[] = {
        "100 - Too many files open",
        "101 - Corrupted isam file",
        "102 - File not open",
        "103 - Read error in low level isam",
        "104 - Write error in low level isam",
        "105 - Seek error in low level isam",
        "106 - No buffer available",
        "107 - Invalid index - rebuild",
        "108 - Record not found",
        "109 - Record alread exists",
        "110 - End of file",
        "111 - ISAM internal failure",
        "112 - Illegal argument",
        "113 - No current record",
        "114 - Record or file locked",
        "115 - Record too big",
        "116 - File is in use",
        "117 - Error growing file",
        "118 - File free list is corrupted",
        "119 - Shared Memory full, can't lock record",
        "120 - ISAM internal failure #2",
        "121 - ISAM internal failure #3",
        "122 - Maximum open files limit reached",
        "123 - Key length greater than max value",
        "124 - Insufficient page buffer space for ZAN-ISAM",
        "125 - RAB exists for this file.",
        "126 - Corrupted or missing RAB",
        "127 - Not Assigned                     ",
        "128 - Not Assigned                     ",
        "129 - Not Assigned                     ",
        "130 - Not Assigned                     ",
        "131 - No access permission             ",
        "132 - Unable to allocate a new handle",
        "133 - File access is read only",
        "134 - Can not get the request handle pointer",
        "135 - Invalid argument",
        "136 - No ISAM definition",
        "137 - Initialize the shared memory",
        "138 - Mutex/Event/Handle object exist",
        "139 - Not Assigned",
        "140 - Parent page needs to be updated",
        "141 - Record will not fit in current page(s)",
        "142 - Attempt to release catalog that is not open",
        "143 - No available catalogs",
        "144 - New page buffer was allocated",
        "145 - No ZanIsam registry key",
        "146 - No KalVO registry key",
        "147 - Maximum filesize reached (rebuild with larger pagesize)",
    };
    if (number >= 100 && number <= 147) return texts[number - 100];
    // Numbers from 148 up have no text, though ziopen can set 148.
    if (number < 0 || number >= 100) return nullptr;
    // Each thread has its own buffer; the returned text lasts until that thread's next call for a
    // system error.
    thread_local char text[256];
    const char* s = strerror_r(number, text, sizeof text);
    // The GNU strerror_r may return a string of its own and leave the buffer unused, so that
    // string is copied in.
    if (s != text) snprintf(text, sizeof text, "%s", s);
    return text;
}

int zikeylen(int handle) {
    ZIHANDLE* h = own(handle);
    if (!h) return -1;
    return static_cast<ZICATALOG*>(h->pCatalog)->keyLength;
}

int zireclen(int handle) {
    ZIHANDLE* h = own(handle);
    if (!h) return -1;
    const auto* f = static_cast<ZICATALOG*>(h->pCatalog);
    // 32013 is the first page size where the formula passes 16000: (32013 - 11) / 2 = 16001, while
    // 32012 still gives 16000.
    return f->pageSize >= 32013 ? 16000 : maxRecord(f);
}
