// The B+-tree behind the call interface: the descent, the reading steps, delete, insert with
// redistribution, and the position fix-ups of the other handles. Internal to the engine.
#pragma once

#include <stdint.h>

#include <array>
#include <vector>

#include "kernel/isam/zicatalog.h"
#include "kernel/isam/zifile.h"
#include "kernel/isam/zipage.h"
#include "kernel/isam/zishm.h"

// What a level tells its parent (answer 140): keys A (left neighbour's new high key, flag 1), B
// (this page's new high key, flag 2), C (high key of a page made by a split, flag 4, with its
// number).
struct ZIRESULT {
    uint8_t keyA[ZI_MAX_KEY];
    uint8_t keyB[ZI_MAX_KEY];
    uint8_t keyC[ZI_MAX_KEY];
    uint8_t flags = 0;
    uint16_t newPage = 0;
};
enum : uint8_t { ZIR_LEFT = 1, ZIR_HIGH = 2, ZIR_SPLIT = 4 };
constexpr int ZI_PARENT_UPDATE = 140;

// Record-access block flags.
enum : uint16_t { ZIRAB_VALID = 1, ZIRAB_REPLACED = 2, ZIRAB_WANTLOCK = 4 };

// One operation of a handle.
struct ZIOP {
    ZICATALOG* file = nullptr;
    ZIRAB* rab = nullptr;
    ZIHANDLE* handle = nullptr;
    int op = 0;          // read and write modes without flags, 64 delete
    int lockType = 1;    // page locks: 1 shared (reads), 2 exclusive (writes)
    uint8_t* buffer = nullptr;  // search key (first key-length bytes) / record
    int length = 0;      // buffer size (reads) or record length (writes)
    int copied = 0;      // bytes copied by a read
    bool pack = false;   // append packing
    bool wantLock = false;
    struct ZIPLACE* place = nullptr;  // what the thread knows of the handle, looked up once
    // Writes: bit L is set when the page of level L on the descent's path can take one more
    // interior entry (levels from 64 count as full); pagesChecked once the pages a split of this
    // write may need were found to be there (ziCheckSplitPages).
    uint64_t roomyLevels = 0;
    bool pagesChecked = false;
};

// The descent from page `pageNo` (level -1: the root at the file's height). 0, 140 or an error.
int ziTreeSearch(ZIOP& op, int pageNo, int level, ZIRESULT& r);
// The operation at the held leaf where the descent stopped (the leaf is released). 0, 140 or an
// error.
struct ZISTOP;
int ziLeafAction(ZIOP& op, ZIBUFFER* leaf, const ZISTOP& stop, ZIRESULT& r);
// Modes 0, 1 and 2 for a handle with or without a position.
int ziReadStep(ZIOP& op);
// Inserts an entry of `n` bytes (record, or key of an interior entry with `child`) at the
// absolute offset `at` of the exclusively held page; the page is handed back. 0, 140 or an error.
int ziTreeInsert(ZIOP& op, ZIBUFFER* page, int at, ZIRESULT& r, const uint8_t* bytes, int n,
                 uint16_t child);

// ---- what a thread knows of its handles -----------------------------------------------------
//
// Per thread and record-access block: the key the handle stands by (the record it read last, or
// the key of the search that placed it), and a copy of the leaf it read last, for the steps that
// stay in that leaf. The copy is believed while the leaf's buffer has not changed since it was
// taken (zipage.h, ziBufferUnchanged) and the handle's position is still the one it left. A
// handle whose position is page 0 while its key is known gave its place up (a writer took the leaf
// while a step over the copy set the position): the next step finds the place from the key.
// A copy read from the file's map (`mapped`, zisnap.cpp) is believed while the file is as it was
// then: `buffer` and `changes` are page 0's.
struct ZILEAFCOPY {
    bool valid = false;
    bool mapped = false;
    int32_t fileId = 0;
    uint16_t pageNo = 0;
    const ZIBUFFER* buffer = nullptr;
    uint32_t generation = 0;
    uint32_t changes = 0;
    int current = -1;               // index in `entries` of the record read last
    std::vector<uint16_t> entries;  // offsets of the leaf's entries in `image`
    std::vector<uint8_t> image;
};
struct ZIPLACE {
    bool set = false;
    bool search = false;  // the key of a search, not of a record read
    std::array<uint8_t, ZI_MAX_KEY> key{};
    ZILEAFCOPY leaf;
};
ZIPLACE& ziPlaceOf(const ZIRAB* rab);
inline ZIPLACE& ziPlaceOf(ZIOP& op) { return op.place ? *op.place : *(op.place = &ziPlaceOf(op.rab)); }

// ---- positions ---------------------------------------------------------------------------------
//
// A handle's position (page, offset and flags of its record-access block) is moved by its owner,
// and by the fix-ups of other handles' changes under the entry's lock while they hold the page it
// names exclusively. The owner moves it without the entry's lock: it marks its block moving, then
// looks whether a fix-up runs on the file (the entry's fixing word). A fix-up marks the file, then
// waits for a moving block before it looks at the block's page. One of the two always sees the
// other; an owner that sees a fix-up moves its position under the entry's lock instead. An owner
// that holds the page its position names and stays on it needs neither (`pageHeld`: the caller
// holds `page`).
void ziSetPosition(ZIOP& op, int page, int rel, uint16_t setFlags, uint16_t clearFlags, bool pageHeld = false);
// Fix-ups, under the entry's lock: begin and end; the page of a block once its owner is not
// moving it (the mark of an owner that died is cleared).
void ziFixupBegin(ZICATALOG* file);
void ziFixupEnd(ZICATALOG* file);
uint16_t ziFixupPage(ZIRAB* rab);

// ---- reading over copies (zisnap.cpp) ----------------------------------------------------------
//
// A read from the root goes down over this thread's copies of the interior pages (no page locks,
// nothing written to shared memory) and takes only the leaf's lock; it is believed when page 0's
// buffer did not change from the start of the descent until the leaf is held, since every change
// takes page 0 before it touches any page. A step that stays in the leaf a handle read last reads
// from the handle's copy of that leaf. Pages that no buffer holds (interior pages, the leaf, the
// next leaf of a step) are copied from the file's map without any lock, when the file is still as
// it was when the read began. Both answer false when they cannot: the locked road runs.
bool ziSnapSearch(ZIOP& op, ZIRESULT& r, int& rc);
bool ziSnapStep(ZIOP& op, int& rc);
// Keeps a copy of the held leaf, the record at `at` read last, for the handle's next steps.
void ziSnapKeep(ZIOP& op, const ZIBUFFER* leaf, int at);

// ---- room for a split --------------------------------------------------------------------------
//
// Before a write changes any page: whether every page a split starting at `level` may need can
// be had (one for that level, one for each full level above it on the path, two for a full root:
// its copy and its new neighbour). Checked once a write; no page is taken. 0, 147 (not so many
// pages below the page-number limit), 118 (a page on the free chain not marked free) or a read
// error of a chain page.
int ziCheckSplitPages(ZIOP& op, int level);

// Record locks. 0, 114 (another live thread holds the key), 119 (heap full); a dead holder's
// lock is removed ("Removing a DEADLOCKED record LOCK.") and the lock taken.
int ziLockRecord(ZIOP& op, const uint8_t* key);

// Where a search for `key` stops in a page: the first entry whose key is not below it (`at`, or
// the used count when there is none), the entry before it (-1: none) and the comparison of the
// stop entry's key with the search key (0 equal, >0 the entry's key is higher).
struct ZISTOP {
    int at;
    int prevAt;
    int cmp;
};
ZISTOP ziFindStop(const ZICATALOG* file, const uint8_t* image, int pageNo, const uint8_t* key);

// Page helpers.
int ziEntrySize(const ZICATALOG* file, const uint8_t* image, int at);
// Offset of the last entry of the page, -1 when it has none.
int ziLastEntry(const ZICATALOG* file, const ZIBUFFER* b);
bool ziIsSentinel(const ZICATALOG* file, const uint8_t* key);
