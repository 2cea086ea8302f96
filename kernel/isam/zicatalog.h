// The file catalog (shared) and the disk-file table (per process).
//
// Catalog header (32 bytes in the heap; its offset in ZISHMHDR at 12):
//   0 lock (ZILOCK); 24 heap offset of the entry array; 28 number of entries (MAXFILES)
// Entry array: MAXFILES ZICATALOG entries of 60 bytes (plus 8) in one heap block.
//
// ZICATALOG (60 bytes):
//   offset width field
//   0      4     start time (low 32 bits) of the writer whose change is going out, else 0
//   4      4     size of the file in bytes as last recorded
//   8      24    lock (ZILOCK)
//   32     4     file id; 0 never used, -1 after a close
//   36     4     heap offset of the first record-access block (0 = none)
//   40     4     thread id of the writer whose change is going out, 0 = none
//   44     2     flags: ZICAT_* below
//   46     2     open count: handles open on the file in all processes
//   48     2     disk-file number (the entry's own index)
//   50     2     key length
//   52     2     page size
//   54     2     free-list head page
//   56     2     tree height
//   58     2     1 while a fix-up moves the handles' positions (zitree.h), else 0
//
// Disk-file table: MAXFILES entries (index = catalog index) of this process's descriptor (-1
// closed), a word 0 when open and -1 when closed, this process's open count, a lock and the number
// of reads and writes in flight. Reads and writes are positional and run side by side; the lock
// keeps opens and closes apart, and a close waits for the reads and writes in flight. Every open
// file carries a shared OFD lock, so that programs that need a file to themselves can see it is
// in use; a file such a program holds (an exclusive OFD lock) is refused with 116. The last close
// of a disk file in the process also unmaps it (zimap.h).
#pragma once

#include <stdint.h>

#include "kernel/isam/zilock.h"

#pragma pack(push, 4)
struct ZICATALOG {
    int32_t reserved0;
    int32_t fileSize;
    ZILOCK lock;
    int32_t fileId;
    int32_t firstRab;
    int32_t reserved40;
    uint16_t flags;
    uint16_t openCount;
    uint16_t diskFile;
    uint16_t keyLength;
    uint16_t pageSize;
    uint16_t freeHead;
    uint16_t height;
    uint16_t fixing;
};
#pragma pack(pop)

// The entry's flags are read and changed atomically: some changes are made without the entry's
// lock.
inline uint16_t ziCatFlags(const ZICATALOG* e) { return __atomic_load_n(&e->flags, __ATOMIC_ACQUIRE); }
inline void ziCatSet(ZICATALOG* e, uint16_t bits) { __atomic_fetch_or(&e->flags, bits, __ATOMIC_ACQ_REL); }
inline void ziCatClear(ZICATALOG* e, uint16_t bits) {
    __atomic_fetch_and(&e->flags, static_cast<uint16_t>(~bits), __ATOMIC_ACQ_REL);
}
inline void ziCatReset(ZICATALOG* e, uint16_t flags) { __atomic_store_n(&e->flags, flags, __ATOMIC_RELEASE); }
// The file id is changed under the entry's lock, but looked at without it (a first glance that
// is checked again under the lock, the page manager's sweep): reads and writes are atomic.
inline int32_t ziCatFileId(const ZICATALOG* e) { return __atomic_load_n(&e->fileId, __ATOMIC_ACQUIRE); }
inline void ziCatSetFileId(ZICATALOG* e, int32_t id) { __atomic_store_n(&e->fileId, id, __ATOMIC_RELEASE); }
static_assert(sizeof(ZICATALOG) == 60);

struct ZICATALOGHDR {
    ZILOCK lock;
    int32_t entries;  // heap offset of the entry array
    int32_t count;
};
static_assert(sizeof(ZICATALOGHDR) == 32);

enum : uint16_t {
    ZICAT_CATALOGUED = 0x01,
    ZICAT_OPEN = 0x02,
    ZICAT_EXCLUSIVE = 0x04,
    ZICAT_DIRTY = 0x08,
    ZICAT_DEFERRED = 0x10,
};

// Builds the catalog in the heap (the creator: header and zeroed entries, each entry's disk-file
// number its index, locks on MAXFILES + 1 consecutive mutexes) or attaches to the existing one
// (the header's initialised flag set). 0, or 137 (event 0xC0000022 when it cannot be allocated).
int ziCatalogBuild();
ZICATALOGHDR* ziCatalogHeader();   // nullptr before ziCatalogBuild
ZICATALOG* ziCatalogEntry(int index);  // nullptr out of range
int ziCatalogCount();
// Closes the catalog's locks (entries, then the header).
void ziCatalogCloseLocks();

// Disk-file table. ziDiskTableOpen adds MAXFILES mutexes: 0, or 137.
int ziDiskTableOpen();
// Closes every open disk file and the table.
void ziDiskTableClose();
// Opens an existing file for reading and writing (truncated when mode has 0x200, once its lock is
// had) as disk file n, or counts one more open when this process holds it already. 0, or 148
// (missing), 100 (out of descriptors), 131 (no access), 130 (no memory), 150 (other), 112 (n out
// of range), 116 (another program holds the file's OFD lock exclusively: the pack and the check
// utilities while they work on it).
int ziDiskOpen(int n, const char* path, int mode);
// One open less; the descriptor is closed at the last. Event 0xC000003E when n is out of range.
void ziDiskClose(int n);
// 0, or 112 (n out of range), 102 (not open), 103 / 104 (failed or short read / write).
int ziDiskRead(int n, int64_t offset, void* buffer, int length);
int ziDiskWrite(int n, int64_t offset, const void* buffer, int length);
int64_t ziDiskSize(int n);  // -1 when out of range or not open
bool ziDiskIsOpen(int n);
// Runs `use` with the descriptor of disk file n under the disk file's lock, so that no open or
// close of it runs meanwhile (the file's map is made so, zimap.h). False when n is out of range or
// the file is not open (`use` is not called then).
bool ziDiskHeld(int n, void (*use)(int fd, void* arg), void* arg);

// ---- file ids --------------------------------------------------------------------------------
//
// File-id table header ZIFILEID (44 bytes in the heap; its offset in ZISHMHDR at 20):
//   0 lock (ZILOCK); 24 heap offset of the directory table; 28 heap offset of the name table
//   (each MAXFILES signed 32-bit heap offsets, 0 = empty); 32 last directory number handed out;
//   34 reserved; 36 directory slots used; 38 name slots used (slots below may be empty again);
//   40 capacity of both tables (MAXFILES); 42 reserved
// Directory entry (length + 5 bytes): 0 number (16 bits), 2 length byte, the text, a NUL.
// Name entry (length + 7 bytes): 0 slot (16 bits), 2 reference count (16 bits), 4 length byte,
// the name, a NUL.
// File id = directory number << 16 | name slot. The directory text is the canonical directory
// (realpath) ending in "/".
struct ZIFILEID {
    ZILOCK lock;
    int32_t directories;
    int32_t names;
    uint16_t lastDirectory;
    uint16_t reserved34;
    uint16_t directoriesUsed;
    uint16_t namesUsed;
    uint16_t capacity;
    uint16_t reserved42;
};
static_assert(sizeof(ZIFILEID) == 44);

// Builds or attaches the file-id table (its lock is the next numbered mutex). 0 or 137.
int ziFileIdBuild();
void ziFileIdClose();
// The id of `path` with one more reference on its name, or -1 (trace line, event for full tables).
int32_t ziFileId(const char* path);
void ziFileUnref(int32_t id);
// The directory text and name of an id (in the heap), nullptr when unknown.
const char* ziFileIdDirectory(int32_t id);
const char* ziFileIdName(int32_t id);

// ---- opening and closing ------------------------------------------------------------------------

// Opens the catalog entry of `path` (open modes of ziopen). `rab` (heap block, may be null) is
// chained to the entry in the hold that counts the open. 0 with *out, or 143, 116, 101, a disk
// error.
int ziCatalogOpen(const char* path, int mode, ZICATALOG** out, struct ZIRAB* rab = nullptr);
// Closes one open of the entry (unchaining `rab` and freeing its lock first). 0 or 142.
int ziCatalogClose(ZICATALOG* entry, struct ZIRAB* rab = nullptr);
// Reads the file header into the entry and pins page 0. 0, 101 or a page error.
int ziCheckHeader(ZICATALOG* entry);
// The page writer's idle step: closes catalogued entries that are not open and have no dirty
// pages; answers how many.
int ziCloseIdle();
// Removes the record-access blocks of dead threads from the entry's chain (with their locks) and
// sets the open count to the blocks left; at 0 the entry is closed. Under the entry's lock.
// Answers how many were removed.
int ziReapDeadHandles(ZICATALOG* entry);
// Frees the record lock a block holds.
void ziRabUnlock(struct ZIRAB* rab);
