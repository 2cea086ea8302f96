/*
 * Keeps two tables with one index: the catalog in the shared heap, and this process's own table of
 * descriptors. ziCatalogBuild either lays the catalog out or attaches to it, and an entry's
 * diskFile number then selects the slot that the ziDisk functions work on. Opens and closes of a
 * slot run under its lock and count its users; reads, writes and size queries skip the lock and
 * announce themselves through DiskUse, which the last close waits on. Both tables need the shared
 * header to be reachable before they are set up.
 */
#include "kernel/isam/zicatalog.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <memory>
#include <vector>

#include "kernel/isam/zievent.h"
#include "kernel/isam/zimap.h"
#include "kernel/isam/zishm.h"
#include "platform/shm/shm.h"

namespace {

// Addresses in this process, worked out from the offsets kept in the heap; only offsets may be
// stored in shared memory.
ZICATALOGHDR* catalogHeader = nullptr;
ZICATALOG* catalogEntries = nullptr;
int catalogCount = 0;

// Reads and writes are positional, so they need no common file position and run side by side;
// the lock keeps opens and closes apart, and a close waits for the reads and writes in flight.
struct DiskFile {
    std::atomic<int> fd{-1};
    int32_t state = -1;  // 0 open, -1 closed
    int32_t opens = 0;
    ZILOCK lock{};
    std::atomic<int> inFlight{0};
};
std::unique_ptr<DiskFile[]> diskFiles;
int diskCount = 0;

// A read or write in flight: the descriptor, or -1 when the file is not open.
struct DiskUse {
    DiskFile* d;
    int fd;
    // The count goes up before the descriptor is read. The other way round, a close could find the
    // count at 0 and close a descriptor this use had just picked up.
    explicit DiskUse(DiskFile* file) : d(file) {
        d->inFlight.fetch_add(1, std::memory_order_seq_cst);
        fd = d->fd.load(std::memory_order_seq_cst);
    }
    ~DiskUse() { d->inFlight.fetch_sub(1, std::memory_order_release); }
};

int mapOpenError(int e) {
    switch (e) {
    case ENOENT: case ENOTDIR: return 148;
    case EMFILE: case ENFILE: return 100;
    case EACCES: case EPERM: case EROFS: return 131;
    case ENOMEM: return 130;
    default: return 150;
    }
}

DiskFile* disk(int n) {
    if (n < 0 || n >= diskCount) return nullptr;
    return &diskFiles[static_cast<size_t>(n)];
}

}  // namespace

int ziCatalogBuild() {
    ZISHMHDR* hdr = ziShmHeader();
    if (!hdr) return 137;
    const int count = hdr->maxFiles;
    // Added before the branch below, so an attaching process adds the same number of mutexes as
    // the creator. With 3 files and first = 10, the header's lock gets 10 and the entries 11 to
    // 13.
    const int first = ziMutexAdd(count + 1);
    if (first < 0) return 137;
    if (hdr->initialised) {
        catalogHeader = static_cast<ZICATALOGHDR*>(ziShmAddress(hdr->catalog));
        catalogEntries = catalogHeader ? static_cast<ZICATALOG*>(ziShmAddress(catalogHeader->entries))
                                       : nullptr;
        if (!catalogEntries) return 137;
        catalogCount = catalogHeader->count;
        return 0;
    }
    auto* header = static_cast<ZICATALOGHDR*>(ziShmAlloc(sizeof(ZICATALOGHDR)));
    auto* entries = static_cast<ZICATALOG*>(ziShmAlloc(count * static_cast<int>(sizeof(ZICATALOG)) + 8));
    if (!header || !entries) {
        ziReportError(ZIEV_CATALOG_ALLOC, -1);
        return 137;
    }
    // Zero flags mark an entry as not catalogued, which is what the search for a free entry looks
    // for first.
    memset(entries, 0, static_cast<size_t>(count) * sizeof(ZICATALOG));
    ziLockInit(&header->lock, first);
    header->entries = ziShmOffset(entries);
    header->count = count;
    for (int i = 0; i < count; ++i) {
        entries[i].diskFile = static_cast<uint16_t>(i);
        ziLockInit(&entries[i].lock, first + 1 + i);
    }
    // Stored only once the header and entries are filled in, since attaching processes reach the
    // catalog through this offset.
    hdr->catalog = ziShmOffset(header);
    catalogHeader = header;
    catalogEntries = entries;
    catalogCount = count;
    return 0;
}

ZICATALOGHDR* ziCatalogHeader() { return catalogHeader; }

ZICATALOG* ziCatalogEntry(int index) {
    if (!catalogEntries || index < 0 || index >= catalogCount) return nullptr;
    return &catalogEntries[index];
}

int ziCatalogCount() { return catalogCount; }

void ziCatalogCloseLocks() {
    for (int i = 0; i < catalogCount; ++i) ziLockClose(&catalogEntries[i].lock);
    if (catalogHeader) ziLockClose(&catalogHeader->lock);
    catalogHeader = nullptr;
    catalogEntries = nullptr;
    catalogCount = 0;
}

// ---- disk files -----------------------------------------------------------------------------

int ziDiskTableOpen() {
    ZISHMHDR* hdr = ziShmHeader();
    if (!hdr) return 137;
    const int first = ziMutexAdd(hdr->maxFiles);
    if (first < 0) return 137;
    diskFiles = std::make_unique<DiskFile[]>(static_cast<size_t>(hdr->maxFiles));
    diskCount = hdr->maxFiles;
    for (int i = 0; i < hdr->maxFiles; ++i) ziLockInit(&diskFiles[static_cast<size_t>(i)].lock, first + i);
    return 0;
}

// Closes whatever the open counts say and does not wait for uses in flight, so no other thread may
// still be using the table.
void ziDiskTableClose() {
    for (int i = 0; i < diskCount; ++i) {
        DiskFile& d = diskFiles[static_cast<size_t>(i)];
        if (d.fd >= 0) {
            ziMapDrop(i);
            close(d.fd);
        }
        ziLockClose(&d.lock);
    }
    diskCount = 0;
    diskFiles.reset();
}

int ziDiskOpen(int n, const char* path, int mode) {
    DiskFile* d = disk(n);
    if (!d) return 112;
    ziLockAcquire(&d->lock, 1);
    int rc = 0;
    if (d->fd < 0) {
        // Without O_CREAT a missing file is an error (148), even when the mode asks for
        // truncation.
        const int fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            rc = mapOpenError(errno);
        } else if (platform::shm::lockOpenFile(fd, false) == EAGAIN) {
            // A program that needs the file to itself (a pack or a repair) holds it: nothing is
            // read or written, and a truncation waits until the lock is had.
            close(fd);
            rc = 116;
        } else {
            struct stat st;
            // A failed truncation, or a size other than 0 after it, is only reported as an event;
            // the open still succeeds.
            if ((mode & 0x200) && (ftruncate(fd, 0) != 0 || (fstat(fd, &st) == 0 && st.st_size != 0)))
                ziReportError(ZIEV_TRUNCATED_HAS_SIZE, -1);
            // Set after the truncation, so that lock-free reads and writes get 102 until the file
            // is ready.
            d->fd = fd;
            d->state = 0;
            d->opens = 1;
        }
    } else {
        // Path and mode are ignored here: a further open with 0x200 does not truncate.
        ++d->opens;
    }
    ziLockRelease(&d->lock);
    return rc;
}

void ziDiskClose(int n) {
    DiskFile* d = disk(n);
    if (!d) {
        ziReportError(ZIEV_DISK_RANGE, -1);
        return;
    }
    if (d->fd < 0) return;
    ziLockAcquire(&d->lock, 1);
    if (d->fd < 0) ziReportError(ZIEV_DISK_CLOSED_TWICE, -1);
    // With two opens, the first close leaves 1 and keeps the descriptor; the second reaches 0 and
    // closes it.
    if (--d->opens <= 0) {
        d->opens = 0;
        // Swapped out before the wait, so new uses see -1 and fail with 102 while the older ones
        // drain.
        const int fd = d->fd.exchange(-1, std::memory_order_seq_cst);
        // Reads and writes that still saw the descriptor finish first.
        while (d->inFlight.load(std::memory_order_acquire) != 0) sched_yield();
        ziMapDrop(n);
        if (fd >= 0) close(fd);
        d->state = -1;
    }
    ziLockRelease(&d->lock);
}

int ziDiskRead(int n, int64_t offset, void* buffer, int length) {
    DiskFile* d = disk(n);
    if (!d) return 112;
    const DiskUse use(d);
    if (use.fd < 0) return 102;
    if (offset < 0) return 105;
    // A short read counts as a failure: asking for 4096 bytes where 1000 remain gives 103, with
    // the buffer partly filled.
    return pread(use.fd, buffer, static_cast<size_t>(length), offset) == length ? 0 : 103;
}

int ziDiskWrite(int n, int64_t offset, const void* buffer, int length) {
    DiskFile* d = disk(n);
    if (!d) return 112;
    const DiskUse use(d);
    if (use.fd < 0) return 102;
    if (offset < 0) return 105;
    // After 104 part of the data may already be in the file; nothing is retried or undone.
    return pwrite(use.fd, buffer, static_cast<size_t>(length), offset) == length ? 0 : 104;
}

int64_t ziDiskSize(int n) {
    DiskFile* d = disk(n);
    if (!d) return -1;
    const DiskUse use(d);
    struct stat st;
    return use.fd >= 0 && fstat(use.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Looks without the lock, so the answer may be out of date by the time the caller acts on it.
bool ziDiskIsOpen(int n) {
    DiskFile* d = disk(n);
    return d && d->fd >= 0;
}

bool ziDiskHeld(int n, void (*use)(int fd, void* arg), void* arg) {
    DiskFile* d = disk(n);
    if (!d) return false;
    ziLockAcquire(&d->lock, 1);
    const int fd = d->fd.load(std::memory_order_acquire);
    // Opens and closes of this file wait until the callback returns; reads and writes carry on
    // beside it.
    if (fd >= 0) use(fd, arg);
    ziLockRelease(&d->lock);
    return fd >= 0;
}
