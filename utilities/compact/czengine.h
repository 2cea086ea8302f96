// Inside the compact engine: the open-file slots, the page buffers and the page and entry helpers
// that the record calls (czread.cpp, czwrite.cpp) and the check and repair (tabverify_*.cpp)
// share. Not a public interface.
#pragma once

#include <stdint.h>

#include <vector>

#include "kernel/isam/zifile.h"
#include "utilities/compact/compact.h"

// Slot flags.
enum : uint16_t {
    CZS_OPEN = 0x1,
    CZS_POSITIONED = 0x4,  // the caller read the record at the position
    CZS_DELETED = 0x8,     // another descriptor deleted the record at the position
    CZS_BULK = 0x100,      // bulk loading (one write call)
    CZS_READONLY = 0x200,
};

// The header values of an open file (offsets 7 to 16 of page 0; height is the root's level).
using CzHeader = ZIFILEHDR;
// Puts the header values at offsets 7 to 16 of page 0 and zeros at 17 to 21 (22 is left as it is).
void czPutHeader(uint8_t* page0, const CzHeader& h);

// One open descriptor. Slots of one file share its buffers (by file id); the owner (the first
// open) keeps the open count and the number of pages in the file.
struct CzSlot {
    CzHeader hdr;
    uint16_t flags = 0;
    uint16_t curPage = 0;    // 0: no position
    uint16_t curOffset = 0;  // of the entry from the page's first entry
    int32_t fileId = 0;
    int32_t openCount = 0;
    int16_t owner = -1;
    uint32_t pages = 0;  // owner: pages in the file, written or waiting in a buffer
    // The key of the record read, written or deleted last: a step must go on in key order.
    bool haveLastKey = false;
    uint8_t lastKey[ZI_MAX_KEY] = {};
};

// A page buffer in the arena: this header, then the page.
struct CzBuffer {
    int32_t fileId;
    int16_t fd;
    uint16_t page;
    uint32_t stamp;
    uint8_t units;  // page size / 512
    uint8_t state;  // CZB_*
    uint16_t pins;
    uint32_t reserved[2];
    uint8_t* image() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(CzBuffer) == 24);
enum : uint8_t {
    CZB_CHANGED = 0x1,
    CZB_WRITE = 0x2,    // a new page: must reach the file
    CZB_CHECKED = 0x4,  // parsed when read: its entries lie within its used length
    CZB_BAD = 0x8,      // did not parse
};

// ---- slots and errors (czfile.cpp) --------------------------------------------------------------
// The slot of an open descriptor (selecting it), or nullptr with the error set (101 out of
// range, 102 not open).
CzSlot* czSlot(int fd);
CzSlot* czSlotAt(int fd);  // without checks or selection; nullptr out of range
CzSlot& czOwner(CzSlot& s);
// The open descriptors, in the order they were opened.
const std::vector<int>& czOpenDescriptors();
int czFdOf(const CzSlot& s);
// A whole-file OFD lock without waiting: 0, 116 when another description holds a conflicting one
// (shared: any lock of another description at all, since such a file is only read), or the errno.
int czLockWholeFile(int fd, bool shared);
// Sets the error and answers -1.
int czFail(int code);
void czSetErrno(int code);
// Writes to descriptor 2 through the output function.
void czErrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes `text` to the console output, calls the fatal handler, releases the engine, exit 1.
[[noreturn]] void czFatal(const char* text);
// The record length limit of a page size: (P - 11) / 2.
inline int czRecordLimit(int pageSize) { return (pageSize - 11) / 2; }

// ---- pages (czpage.cpp) ---------------------------------------------------------------------------
// The page buffer of `page`, read from the file when `read` (parsed: CZB_CHECKED or CZB_BAD),
// else laid out from the fresh-page pattern; pinned (czUnpin). nullptr with the error: 103 (short
// read: beyond the end of the file), 106 (every buffer pinned), a write error of the buffer it
// took over.
CzBuffer* czGetPage(CzSlot& s, uint16_t page, bool read);
void czUnpin(CzBuffer* b);
void czChanged(CzBuffer* b);
// A new page from the free list (118 when its head is not free) or appended (117 past page
// 65535), used 7, chains 0, pinned and changed; the caller sets its level. nullptr on failure.
CzBuffer* czNewPage(CzSlot& s);
// Puts the pinned page at the head of the free list (118 when it is free already), bridging its
// neighbours on its level. 0 or the error; the page stays pinned.
int czFreePage(CzSlot& s, CzBuffer* b);
// Writes the slot's header into page 0 (bytes 17 to 21 zero, 22 untouched) and gives the other
// slots of the file its free-list head and root level. 0 or the error.
int czWriteHeader(CzSlot& s);
// Whether `need` pages can be had: from the free list (each page on it free) and below page
// 65535. 0, 117 or 118.
int czPagesAvailable(CzSlot& s, int need);
// Writes every changed page of the file; with `drop` the buffers are freed too. 0 or the first
// write error (on a full disk: 28, the file's buffers dropped).
int czFlushFile(int32_t fileId, bool drop);
void czPoolInit();
void czPoolRelease();

// ---- entries (czread.cpp) ---------------------------------------------------------------------------
// The size (prefix included) of the entry at offset `at` of a page of `level` whose entries end
// at `used`, or -1 when it does not lie whole before `used`, or (level 0) its record is shorter
// than the key or longer than the page's record limit.
int czEntrySize(const CzHeader& h, const uint8_t* image, int level, int at, int used);
// Whether a page image parses: used between the headers' end and the page size, entries ending
// exactly at the used length. Free pages (level 255) always parse.
bool czPageParses(const CzHeader& h, const uint8_t* image, int pageNo);
// The key of the entry at `at` (record or index entry: 2 bytes in).
inline const uint8_t* czEntryKey(const uint8_t* image, int at) { return image + at + 2; }
// Offset of the last entry before `end` (the page's used length for its last), -1 when none.
int czEntryBefore(const CzHeader& h, const uint8_t* image, int pageNo, int end);
bool czIsSentinelKey(const CzHeader& h, const uint8_t* key);
// The offset of the first index entry of a parsed index page whose key is not below `key`, or the
// used length when there is none (a binary search: the entries have one size).
int czIndexStop(const CzHeader& h, const uint8_t* image, int pageNo, const uint8_t* key);
// The pinned, parsed page of `level` (107 for another level, 101 when it does not parse).
CzBuffer* czTreePage(CzSlot& s, uint16_t page, int level);
