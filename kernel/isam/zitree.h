// The B+-tree behind the call interface: the descent, the reading steps, delete, insert with
// redistribution, and the position fix-ups of the other handles. Internal to the engine.
#pragma once

#include <stdint.h>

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
    // Writes: bit L is set when the page of level L on the descent's path can take one more
    // interior entry (levels from 64 count as full); pagesChecked once the pages a split of this
    // write may need were found to be there (ziCheckSplitPages).
    uint64_t roomyLevels = 0;
    bool pagesChecked = false;
};

// The descent from page `pageNo` (level -1: the root at the file's height). 0, 140 or an error.
int ziTreeSearch(ZIOP& op, int pageNo, int level, ZIRESULT& r);
// Modes 0, 1 and 2 for a handle with or without a position.
int ziReadStep(ZIOP& op);
// Inserts an entry of `n` bytes (record, or key of an interior entry with `child`) at the
// absolute offset `at` of the exclusively held page; the page is handed back. 0, 140 or an error.
int ziTreeInsert(ZIOP& op, ZIBUFFER* page, int at, ZIRESULT& r, const uint8_t* bytes, int n,
                 uint16_t child);

// Before a write changes any page: whether every page a split starting at `level` may need can
// be had (one for that level, one for each full level above it on the path, two for a full root:
// its copy and its new neighbour). Checked once a write; no page is taken. 0, 147 (not so many
// pages below the page-number limit), 118 (a page on the free chain not marked free) or a read
// error of a chain page.
int ziCheckSplitPages(ZIOP& op, int level);

// Record locks. 0, 114 (another live thread holds the key), 119 (heap full); a dead holder's
// lock is removed ("Removing a DEADLOCKED record LOCK.") and the lock taken.
int ziLockRecord(ZIOP& op, const uint8_t* key);

// Page helpers.
int ziEntrySize(const ZICATALOG* file, const uint8_t* image, int at);
// Offset of the last entry of the page, -1 when it has none.
int ziLastEntry(const ZICATALOG* file, const ZIBUFFER* b);
bool ziIsSentinel(const ZICATALOG* file, const uint8_t* key);
