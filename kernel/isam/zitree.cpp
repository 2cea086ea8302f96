// The descent, the reading steps, replace and delete, and the removal fix-up.
#include "kernel/isam/zitree.h"
#include "kernel/isam/zifault.h"

#include <sched.h>
#include <string.h>

#include <array>
#include <unordered_map>

#include "kernel/isam/ziengine.h"
#include "kernel/isam/zievent.h"
#include "kernel/isam/zithread.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/shm/shm.h"

namespace {

constexpr uint32_t kLevelMismatch = 0xC0000039;
constexpr uint32_t kNoPrevious = 0xC000003A;
constexpr uint32_t kPreviousEmpty = 0xC000003B;

thread_local std::unordered_map<const ZIRAB*, ZIPLACE> places;
// The entry of the handle used last (entries stay where they are until erased).
thread_local const ZIRAB* lastRab = nullptr;
thread_local ZIPLACE* lastPlace = nullptr;

int keyLen(const ZIOP& o) { return o.file->keyLength; }
uint8_t* keyAt(uint8_t* image, int at) { return image + at + 2; }

void release(ZIBUFFER* b, int type) {
    if (type == ZI_LOCK_EXCLUSIVE) ziReleaseExclusive(b);
    else pageLockOp(&b->lock, type);
}

ZIRAB* rabAt(int32_t offset) { return offset ? static_cast<ZIRAB*>(ziShmAddress(offset)) : nullptr; }

struct Position {
    uint16_t page, offset, flags;
    bool operator==(const Position&) const = default;
};

// The position as it stands. Nothing moves it while the page it names is held; otherwise it is only
// compared before and after a step (a fix-up under way shows as a change).
Position getPos(ZIOP& o) {
    return {__atomic_load_n(&o.rab->page, __ATOMIC_ACQUIRE), __atomic_load_n(&o.rab->offset, __ATOMIC_ACQUIRE),
            ziRabFlags(o.rab)};
}

// `pageHeld`: the caller holds `page`.
void setPos(ZIOP& o, int page, int rel, uint16_t setFlags, uint16_t clearFlags, bool pageHeld = false) {
    ziPlaceOf(o).leaf.valid = false;
    ziSetPosition(o, page, rel, setFlags, clearFlags, pageHeld);
}

void clearFlags(ZIOP& o, uint16_t bits) {
    ziPlaceOf(o).leaf.valid = false;
    ziRabClear(o.rab, bits);
}

int searchFrom(ZIOP& o, const uint8_t* key, int mode, int eof);

// Copies the record at `at` (the page is released in every case).
int copyAt(ZIOP& o, ZIBUFFER* b, int at) {
    const int kl = keyLen(o);
    const int recLen = ziGet16be(b->image + at);
    const uint8_t* rec = b->image + at + 2;
    if (recLen == kl && ziIsSentinel(o.file, rec)) {
        release(b, o.lockType);
        return o.op <= 2 ? 110 : 108;
    }
    if (o.wantLock && o.op != 16) {
        if (int rc = ziLockRecord(o, rec); rc != 0) {
            clearFlags(o, ZIRAB_VALID);
            release(b, o.lockType);
            return rc;
        }
    }
    const int n = recLen < o.length ? recLen : o.length;
    memcpy(o.buffer, rec, static_cast<size_t>(n));
    ZIPLACE& last = ziPlaceOf(o);
    last.set = true;
    last.search = false;
    memcpy(last.key.data(), rec, static_cast<size_t>(kl));
    setPos(o, b->pageNo, at - ziFirstEntry(b->pageNo), ZIRAB_VALID, ZIRAB_REPLACED, true);
    // A handle that steps through the file keeps a copy of the leaf for the next steps.
    if (o.op == ZI_NEXT || o.op == ZI_PREVIOUS || o.op == ZI_CURRENT) ziSnapKeep(o, b, at);
    o.copied = n;
    release(b, o.lockType);
    return 0;
}

// The key a sideways move starts again from when its place cannot be trusted: the handle's
// key (set by the search or the read that placed it), copied, since it may lie in a page let go.
struct Restart {
    bool set;
    bool search;
    uint8_t key[ZI_MAX_KEY];
    explicit Restart(ZIOP& o) {
        const ZIPLACE& lk = ziPlaceOf(o);
        set = lk.set;
        search = lk.search;
        if (set) memcpy(key, lk.key.data(), static_cast<size_t>(o.file->keyLength));
    }
};

// From entry `at` of the held page: the entry there (skip false) or the one after it. A reader
// never waits for a page while holding one: it lets go first and checks afterwards that the
// neighbour is still the neighbour and that nothing moved over the boundary meanwhile; else it
// finds its place again from the root after the handle's key. In a reading step (`step`) the
// record reached must also lie beyond that key: one that does not (the place was at the start
// of a page while the records before it had moved to a page before that) sends it to the root.
int nextFrom(ZIOP& o, ZIBUFFER* b, int at, bool skip, bool step = false) {
    const int kl = keyLen(o);
    const Restart from(o);
    // Beyond a record read (or its place): strictly above its key; a search's place: at or above.
    const int beyond = from.search && !skip ? ZI_GREATER_EQUAL : ZI_GREATER;
    for (;;) {
        const int used = ziPageUsed(b->image);
        // A current record whose position was left at the end of its page (a redistribution
        // moved it to the start of the next one) is stepped past there.
        if (skip && at < used) {
            at += ziEntrySize(o.file, b->image, at);
            skip = false;
        }
        if (at < used) {
            const int c = step && from.set ? ziKeyCompare(keyAt(b->image, at), from.key, kl) : 1;
            if (c > 0 || (c == 0 && beyond == ZI_GREATER_EQUAL)) return copyAt(o, b, at);
            release(b, o.lockType);
            return searchFrom(o, from.key, beyond, 110);
        }
        const uint16_t next = ziPageNext(b->image);
        const uint16_t self = b->pageNo;
        uint8_t key[ZI_MAX_KEY];
        const int last = ziLastEntry(o.file, b);
        const bool haveKey = from.set || last >= 0;
        if (haveKey) memcpy(key, from.set ? from.key : keyAt(b->image, last), static_cast<size_t>(kl));
        const Position before = getPos(o);
        const uint32_t changes = ziBufferChanges(b);
        release(b, o.lockType);
        if (next == 0) return 110;
        ZIBUFFER* nb = nullptr;
        if (int rc = pagebuffOpen(o.file, next, o.lockType, &nb); rc != 0) return rc;
        // Records may have moved over the boundary meanwhile (a redistribution between the two
        // pages): then the place is found again from the key.
        if (ziPageLevel(nb->image) != 0 || ziPagePrev(nb->image) != self || !(getPos(o) == before) ||
            !ziBufferUnchanged(b, o.file->fileId, self, changes)) {
            release(nb, o.lockType);
            if (!haveKey) return 111;
            return searchFrom(o, key, from.set ? beyond : ZI_GREATER, 110);
        }
        b = nb;
        at = ziFirstEntry(next);
    }
}

// The entry before `at` of the held page, or the last one of an earlier page; found again from
// the root below the handle's key when the neighbour changed, or in a reading step (`step`) when
// the entry reached does not lie below that key.
int prevFrom(ZIOP& o, ZIBUFFER* b, int at, bool step = false) {
    const int kl = keyLen(o);
    const Restart from(o);
    for (;;) {
        const int first = ziFirstEntry(b->pageNo);
        const int used = ziPageUsed(b->image);
        int p = -1;
        for (int x = first; x < at && x < used; x += ziEntrySize(o.file, b->image, x)) p = x;
        if (p >= 0) {
            if (!step || !from.set || ziKeyCompare(keyAt(b->image, p), from.key, kl) < 0)
                return copyAt(o, b, p);
            release(b, o.lockType);
            return searchFrom(o, from.key, ZI_LESS, 110);
        }
        uint8_t key[ZI_MAX_KEY];
        const bool haveKey = from.set || at < used;
        if (haveKey) memcpy(key, from.set ? from.key : keyAt(b->image, at), static_cast<size_t>(kl));
        const uint16_t prev = ziPagePrev(b->image);
        const uint16_t self = b->pageNo;
        const Position before = getPos(o);
        const uint32_t changes = ziBufferChanges(b);
        release(b, o.lockType);
        if (prev == 0) return 110;
        ZIBUFFER* pb = nullptr;
        if (int rc = pagebuffOpen(o.file, prev, o.lockType, &pb); rc != 0) return rc;
        if (ziPageLevel(pb->image) != 0 || ziPageNext(pb->image) != self || !(getPos(o) == before) ||
            !ziBufferUnchanged(b, o.file->fileId, self, changes)) {
            release(pb, o.lockType);
            if (!haveKey) return 111;
            return searchFrom(o, key, ZI_LESS, 110);
        }
        b = pb;
        at = ziPageUsed(pb->image);
    }
}

// Reads at the position; past the page's entries it goes on as next.
int readAt(ZIOP& o, ZIBUFFER* b, int at) {
    if (at >= ziPageUsed(b->image)) {
        clearFlags(o, ZIRAB_VALID);
        return nextFrom(o, b, at, false);
    }
    return copyAt(o, b, at);
}

// A sideways move that cannot trust its place finds it again from the root, and may have to do
// so once more when its neighbour changed again. Inside a descent (a place found by a search) the
// pages above are still held, so the move does not search from there: it hands the search to the
// outer one, which lets every page go and starts again. Only a damaged tree (a neighbour that
// never points back, a chain that comes round to lower keys) sends a call back for ever: after
// kMaxSearches rounds it answers 107.
constexpr int kMaxSearches = 32;
constexpr int kSearchAgain = -2;  // a descent's answer: start again with `pending`
struct PendingSearch {
    uint8_t key[ZI_MAX_KEY];
    int mode;
    int eof;
};
thread_local bool searching = false;
thread_local PendingSearch pending;

// A search from the root with `key` (written into the caller's buffer) in `mode`; a 108 of that
// search answers `eof`.
int searchFrom(ZIOP& o, const uint8_t* key, int mode, int eof) {
    const size_t kl = static_cast<size_t>(keyLen(o));
    if (searching) {
        memmove(pending.key, key, kl);
        pending.mode = mode;
        pending.eof = eof;
        return kSearchAgain;
    }
    const int saved = o.op;
    int rc = 107;
    for (int round = 0; round < kMaxSearches; ++round) {
        if (round > 0) {
            key = pending.key;
            mode = pending.mode;
            eof = pending.eof;
        }
        if (key != o.buffer) memmove(o.buffer, key, kl);
        o.op = mode;
        ZIRESULT r;
        searching = true;
        rc = ziTreeSearch(o, 0, -1, r);
        searching = false;
        if (rc != kSearchAgain) break;
        rc = 107;
    }
    o.op = saved;
    if (rc == 108) rc = eof;
    return rc;
}

// After an entry of `size` bytes at relative offset `rel` left page b: the positions of every
// handle on b follow. Under the entry's lock.
void removalFixup(ZIOP& o, ZIBUFFER* b, int rel, int size, bool isDelete) {
    const int entries = ziPageUsed(b->image) - ziFirstEntry(b->pageNo);
    const int32_t marker = ziThread().marker;
    ziLockAcquire(&o.file->lock, 1);
    ziFixupBegin(o.file);
    for (ZIRAB* r = rabAt(o.file->firstRab); r; r = rabAt(r->next)) {
        r->marker = marker;
        if (ziFixupPage(r) != b->pageNo) continue;
        const uint16_t offset = r->offset;
        if (offset > rel) __atomic_store_n(&r->offset, static_cast<uint16_t>(offset - size), __ATOMIC_RELEASE);
        else if (offset == rel && isDelete) ziRabClear(r, ZIRAB_VALID);
        else if (offset == rel) ziRabSet(r, ZIRAB_REPLACED);
        // At the end of the page's entries the position goes on at the start of the next page.
        // A current record kept there was already that page's first (a redistribution left its
        // position at the boundary), so it stays current; the deleted record's place does not.
        if (isDelete && r->offset >= entries) {
            __atomic_store_n(&r->page, ziPageNext(b->image), __ATOMIC_RELEASE);
            __atomic_store_n(&r->offset, uint16_t{0}, __ATOMIC_RELEASE);
        }
    }
    ziFixupEnd(o.file);
    ziLockRelease(&o.file->lock);
}

int removeEntry(ZIOP& o, ZIBUFFER* b, int at) {
    const int size = ziEntrySize(o.file, b->image, at);
    const int used = ziPageUsed(b->image);
    memmove(b->image + at, b->image + at + size, static_cast<size_t>(used - at - size));
    ziSetPageUsed(b->image, static_cast<uint16_t>(used - size));
    return size;
}

int leafWrite(ZIOP& o, ZIBUFFER* b, int at, int cmp, ZIRESULT& r) {
    const int first = ziFirstEntry(b->pageNo);
    const bool equal = cmp == 0;
    if (equal && ziIsSentinel(o.file, o.buffer)) {
        release(b, ZI_LOCK_EXCLUSIVE);
        return o.op == ZI_WRITE || o.op == ZI_INSERT ? 109 : 108;
    }
    int op = o.op;
    if (op == ZI_WRITE) op = equal ? ZI_REPLACE : ZI_INSERT;
    if (op == ZI_INSERT) {
        if (equal) {
            release(b, ZI_LOCK_EXCLUSIVE);
            return 109;
        }
        clearFlags(o, ZIRAB_VALID);
        return ziTreeInsert(o, b, at, r, o.buffer, o.length, 0);
    }
    if (!equal) {
        release(b, ZI_LOCK_EXCLUSIVE);
        return 108;
    }
    // A longer record that no longer fits its page may split it: the pages for that must be
    // there before the old record leaves.
    const int usedAfter = ziPageUsed(b->image) - ziEntrySize(o.file, b->image, at) + o.length + 2;
    if (op == ZI_REPLACE && usedAfter > o.file->pageSize) {
        if (int rc = ziCheckSplitPages(o, 0); rc != 0) {
            release(b, ZI_LOCK_EXCLUSIVE);
            return rc;
        }
    }
    const int size = removeEntry(o, b, at);
    removalFixup(o, b, at - first, size, op == ZI_DELETE);
    if (op == ZI_REPLACE) return ziTreeInsert(o, b, at, r, o.buffer, o.length, 0);
    const int used = ziPageUsed(b->image);
    if (at < used) return ziPageRelease(o.file, b);
    if (used == first) {
        r.flags &= static_cast<uint8_t>(~ZIR_HIGH);
        const int rc = ziPageFree(o.file, b);
        return rc ? rc : ZI_PARENT_UPDATE;
    }
    memcpy(r.keyB, keyAt(b->image, ziLastEntry(o.file, b)), static_cast<size_t>(keyLen(o)));
    r.flags |= ZIR_HIGH;
    const int rc = ziPageRelease(o.file, b);
    return rc ? rc : ZI_PARENT_UPDATE;
}

int parentAfterDelete(ZIOP& o, ZIBUFFER* b, int at, const ZIRESULT& cr, ZIRESULT& r) {
    const int kl = keyLen(o);
    const int first = ziFirstEntry(b->pageNo);
    const bool wasLast = at + kl + 2 >= ziPageUsed(b->image);
    if (cr.flags & ZIR_HIGH) {
        memcpy(keyAt(b->image, at), cr.keyB, static_cast<size_t>(kl));
        const int rc = ziPageRelease(o.file, b);
        if (!wasLast) return rc;
        memcpy(r.keyB, cr.keyB, static_cast<size_t>(kl));
        r.flags |= ZIR_HIGH;
        return rc ? rc : ZI_PARENT_UPDATE;
    }
    removeEntry(o, b, at);
    if (!wasLast) return ziPageRelease(o.file, b);
    const int used = ziPageUsed(b->image);
    if (used == first && b->pageNo != 0) {
        r.flags &= static_cast<uint8_t>(~ZIR_HIGH);
        const int rc = ziPageFree(o.file, b);
        return rc ? rc : ZI_PARENT_UPDATE;
    }
    if (used == first) return ziPageRelease(o.file, b);
    memcpy(r.keyB, keyAt(b->image, ziLastEntry(o.file, b)), static_cast<size_t>(kl));
    r.flags |= ZIR_HIGH;
    const int rc = ziPageRelease(o.file, b);
    return rc ? rc : ZI_PARENT_UPDATE;
}

int parentAfterInsert(ZIOP& o, ZIBUFFER* b, int at, int prevAt, const ZIRESULT& cr, ZIRESULT& r) {
    const int kl = keyLen(o);
    const bool isLast = at + kl + 2 >= ziPageUsed(b->image);
    uint8_t up = 0;
    uint8_t keyA[ZI_MAX_KEY], keyB[ZI_MAX_KEY];
    if (cr.flags & ZIR_LEFT) {
        if (prevAt >= 0) {
            memcpy(keyAt(b->image, prevAt), cr.keyA, static_cast<size_t>(kl));
        } else {
            const uint16_t prev = ziPagePrev(b->image);
            if (prev == 0) {
                ziReportError(kNoPrevious, -1);
                release(b, ZI_LOCK_EXCLUSIVE);
                return 107;
            }
            ZIBUFFER* pb = nullptr;
            if (int rc = pagebuffOpen(o.file, prev, ZI_LOCK_EXCLUSIVE, &pb); rc != 0) {
                release(b, ZI_LOCK_EXCLUSIVE);
                return rc;
            }
            const int last = ziLastEntry(o.file, pb);
            if (last < 0) {
                ziReportError(kPreviousEmpty, -1);
                release(pb, ZI_LOCK_EXCLUSIVE);
                release(b, ZI_LOCK_EXCLUSIVE);
                return 107;
            }
            if (memcmp(keyAt(pb->image, last), cr.keyA, static_cast<size_t>(kl)) != 0) {
                memcpy(keyAt(pb->image, last), cr.keyA, static_cast<size_t>(kl));
                if (int rc = ziPageRelease(o.file, pb); rc != 0) {
                    release(b, ZI_LOCK_EXCLUSIVE);
                    return rc;
                }
                memcpy(keyA, cr.keyA, static_cast<size_t>(kl));
                up |= ZIR_LEFT;
            } else {
                release(pb, ZI_LOCK_EXCLUSIVE);
            }
        }
    }
    if (cr.flags & ZIR_HIGH) {
        memcpy(keyAt(b->image, at), cr.keyB, static_cast<size_t>(kl));
        if (isLast) {
            memcpy(keyB, cr.keyB, static_cast<size_t>(kl));
            up |= ZIR_HIGH;
        }
    }
    int rc;
    if (cr.flags & ZIR_SPLIT) {
        r.flags = 0;
        rc = ziTreeInsert(o, b, at, r, cr.keyC, kl, cr.newPage);
        if (rc != 0 && rc != ZI_PARENT_UPDATE) return rc;
    } else {
        rc = ziPageRelease(o.file, b);
        if (rc != 0) return rc;
        r.flags = 0;
    }
    // What the insert found is newer than what the child passed up.
    if ((up & ZIR_LEFT) && !(r.flags & ZIR_LEFT)) memcpy(r.keyA, keyA, static_cast<size_t>(kl));
    if ((up & ZIR_HIGH) && !(r.flags & ZIR_HIGH)) memcpy(r.keyB, keyB, static_cast<size_t>(kl));
    r.flags |= up;
    return r.flags & (ZIR_LEFT | ZIR_HIGH | ZIR_SPLIT) ? ZI_PARENT_UPDATE : 0;
}

}  // namespace

int ziEntrySize(const ZICATALOG* file, const uint8_t* image, int at) {
    return ziPageLevel(image) > 0 ? file->keyLength + 2 : 2 + ziGet16be(image + at);
}

int ziLastEntry(const ZICATALOG* file, const ZIBUFFER* b) {
    const int used = ziPageUsed(b->image);
    int last = -1;
    for (int at = ziFirstEntry(b->pageNo); at < used; at += ziEntrySize(file, b->image, at)) last = at;
    return last;
}

bool ziIsSentinel(const ZICATALOG* file, const uint8_t* key) {
    for (int i = 0; i < file->keyLength; ++i)
        if (key[i] != 0xFF) return false;
    return true;
}

ZISTOP ziFindStop(const ZICATALOG* file, const uint8_t* image, int pageNo, const uint8_t* key) {
    const int kl = file->keyLength;
    const int first = ziFirstEntry(pageNo);
    const int used = ziPageUsed(image);
    if (ziPageLevel(image) > 0) {
        // Interior entries all have the same size: a binary search.
        const int size = kl + 2;
        int lo = 0, hi = (used - first) / size;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (ziKeyCompare(image + first + mid * size + 2, key, kl) < 0) lo = mid + 1;
            else hi = mid;
        }
        const int at = first + lo * size;
        if (at >= used) return {used, used > first ? at - size : -1, 1};
        return {at, lo > 0 ? at - size : -1, ziKeyCompare(image + at + 2, key, kl)};
    }
    int at = first, prevAt = -1, cmp = 1;
    if (kl >= 8) {
        // Most keys differ in their first eight bytes: those are compared as one number.
        const uint64_t head = ziGet64be(key);
        for (; at < used; at += 2 + ziGet16be(image + at)) {
            const uint64_t h = ziGet64be(image + at + 2);
            if (h > head) return {at, prevAt, 1};
            if (h == head && (cmp = ziKeyCompare(image + at + 10, key + 8, kl - 8)) >= 0) return {at, prevAt, cmp};
            prevAt = at;
        }
        return {at, prevAt, 1};
    }
    while (at < used) {
        cmp = ziKeyCompare(image + at + 2, key, kl);
        if (cmp >= 0) break;
        prevAt = at;
        at += 2 + ziGet16be(image + at);
    }
    return {at, prevAt, cmp};
}

int ziLeafAction(ZIOP& o, ZIBUFFER* b, const ZISTOP& stop, ZIRESULT& r) {
    const int kl = keyLen(o);
    const int at = stop.at;
    setPos(o, b->pageNo, at - ziFirstEntry(b->pageNo), 0, 0, true);
    ZIPLACE& placed = ziPlaceOf(o);
    placed.set = true;
    placed.search = true;
    memcpy(placed.key.data(), o.buffer, static_cast<size_t>(kl));
    if (o.lockType == ZI_LOCK_SHARED) ZI_FAULT_POINT("page-held-shared");
    switch (o.op) {
    case ZI_EQUAL:
        if (stop.cmp != 0) {
            release(b, o.lockType);
            return 108;
        }
        return readAt(o, b, at);
    case ZI_GREATER_EQUAL: return readAt(o, b, at);
    case ZI_GREATER:
        if (stop.cmp != 0) return readAt(o, b, at);
        return nextFrom(o, b, at, true);
    case ZI_LESS_EQUAL:
        if (stop.cmp == 0) return readAt(o, b, at);
        return prevFrom(o, b, at);
    case ZI_LESS: return prevFrom(o, b, at);
    case ZI_WRITE: case ZI_INSERT: case ZI_REPLACE: case ZI_DELETE: return leafWrite(o, b, at, stop.cmp, r);
    default:
        release(b, o.lockType);
        return 112;
    }
}

int ziTreeSearch(ZIOP& o, int pageNo, int level, ZIRESULT& r) {
    // A read from the root goes down over this thread's copies of the upper pages when it can.
    if (pageNo == 0 && level == -1 && o.lockType == ZI_LOCK_SHARED)
        if (int rc; ziSnapSearch(o, r, rc)) return rc;
    ZIBUFFER* b = nullptr;
    if (int rc = pagebuffOpen(o.file, pageNo, o.lockType, &b); rc != 0) return rc;
    if (level == -1) level = o.file->height;
    if (ziPageLevel(b->image) != level) {
        ziReportError(kLevelMismatch, -1);
        release(b, o.lockType);
        return 107;
    }
    const ZISTOP stop = ziFindStop(o.file, b->image, pageNo, o.buffer);
    if (stop.at >= ziPageUsed(b->image)) {
        ziReportError(kLevelMismatch, -1);
        release(b, o.lockType);
        return 107;
    }
    if (level == 0) return ziLeafAction(o, b, stop, r);
    // A write's split passes up no further than the first level with room for one entry.
    if (o.lockType == ZI_LOCK_EXCLUSIVE && level < 64 && ziPageUsed(b->image) + keyLen(o) + 2 <= o.file->pageSize)
        o.roomyLevels |= uint64_t{1} << level;
    ZIRESULT cr;
    const int rc = ziTreeSearch(o, ziGet16be(b->image + stop.at), level - 1, cr);
    if (o.lockType == ZI_LOCK_SHARED || rc != ZI_PARENT_UPDATE) {
        release(b, o.lockType);
        return rc;
    }
    return o.op == ZI_DELETE ? parentAfterDelete(o, b, stop.at, cr, r)
                             : parentAfterInsert(o, b, stop.at, stop.prevAt, cr, r);
}

// Whether the position (entry offset `at` of the held leaf) is where the handle's key puts it:
// a current record is the key's record; otherwise every entry before the place lies below the
// key (at or below for a record's key) and the entry at the place above it (at or above for a
// search key).
bool placeAgrees(ZIOP& o, const ZIBUFFER* b, int at, bool current, const ZIPLACE& lk) {
    const int kl = keyLen(o);
    const int used = ziPageUsed(b->image);
    auto cmp = [&](int x) { return ziKeyCompare(b->image + x + 2, lk.key.data(), kl); };
    if (current) return at < used && cmp(at) == 0;
    int before = -1, x = ziFirstEntry(b->pageNo);
    for (; x < at && x < used; x += ziEntrySize(o.file, b->image, x)) before = x;
    if (x != at && at < used) return false;  // not on an entry
    if (before >= 0 && (lk.search ? cmp(before) >= 0 : cmp(before) > 0)) return false;
    if (at < used && (lk.search ? cmp(at) < 0 : cmp(at) <= 0)) return false;
    return true;
}

// A reading step whose position cannot be used: the place found again from the root by the
// handle's key (`current`: the key's record was the current one).
int refind(ZIOP& o, bool current) {
    const Restart from(o);
    if (!from.set) return o.op == ZI_CURRENT ? 113 : 111;
    if (o.op == ZI_PREVIOUS) return searchFrom(o, from.key, ZI_LESS, 110);
    if (o.op == ZI_NEXT) return searchFrom(o, from.key, from.search && !current ? ZI_GREATER_EQUAL : ZI_GREATER, 110);
    return searchFrom(o, from.key, current ? ZI_EQUAL : ZI_GREATER_EQUAL, current ? 113 : 110);
}

namespace {

int readStep(ZIOP& o);

}  // namespace

// A step moves strictly on from the handle's key: past a record read, or from a search's place at
// or past its key (previous: below it). In a damaged tree (keys out of order, a chain that comes
// round) the record reached may not, and a sweep would not end: the step answers 107 and the
// handle keeps the key it had.
int ziReadStep(ZIOP& o) {
    const size_t kl = static_cast<size_t>(keyLen(o));
    // A handle with a key steps from it, also when a step over a copy gave its place up (page 0);
    // one without starts at the file's first or last record.
    const Restart before(o);
    const int rc = readStep(o);
    if (rc != 0 || !before.set || (o.op != ZI_NEXT && o.op != ZI_PREVIOUS)) return rc;
    ZIPLACE& now = ziPlaceOf(o);
    const int c = memcmp(now.key.data(), before.key, kl);
    const bool onward = o.op == ZI_NEXT ? c > 0 || (c == 0 && before.search) : c < 0;
    if (onward) return 0;
    memcpy(now.key.data(), before.key, kl);
    now.search = before.search;
    // The copy of the leaf holds the record that did not move on: the next step takes the locked
    // road, which finds the place again from the key.
    now.leaf.valid = false;
    return 107;
}

namespace {

int readStep(ZIOP& o) {
    if (int rc; ziSnapStep(o, rc)) return rc;
    const int kl = keyLen(o);
    // The page is read unlocked, only to know which page to fetch; the position itself is read
    // once that page is held (nobody can move it off a held page).
    Position p = getPos(o);
    // No page but a key: a step over a copy gave its place up (the record read last, or the one
    // that now follows it, is current again).
    if (p.page == 0 && ziPlaceOf(o).set) return refind(o, false);
    if (p.page == 0) {
        if (o.op == ZI_CURRENT) return 113;
        uint8_t key[ZI_MAX_KEY];
        memset(key, o.op == ZI_NEXT ? 0x00 : 0xFF, static_cast<size_t>(kl));
        return o.op == ZI_NEXT ? searchFrom(o, key, ZI_GREATER_EQUAL, 108) : searchFrom(o, key, ZI_LESS, 110);
    }
    ZIBUFFER* b = nullptr;
    // The position is read before the page is had: a writer may move it (and the records) in
    // between. Once the page is held nobody can move it off that page or change it there.
    for (;;) {
        if (int rc = pagebuffOpen(o.file, p.page, o.lockType, &b); rc != 0) return rc;
        // A page no longer a leaf is let go at once: a writer taking the head of the free chain
        // may wait for it.
        if (ziPageLevel(b->image) != 0) break;
        const Position now = getPos(o);
        if (now.page == p.page) {
            p = now;
            break;
        }
        release(b, o.lockType);
        p = now;
        if (p.page == 0) return readStep(o);
    }
    if (ziPageLevel(b->image) != 0) {
        // The page was freed and reused: find the place again from the handle's key.
        release(b, o.lockType);
        return refind(o, false);
    }
    const int at = ziFirstEntry(p.page) + p.offset;
    const bool current = (p.flags & ZIRAB_VALID) != 0;
    if (const ZIPLACE& lk = ziPlaceOf(o); lk.set && !placeAgrees(o, b, at, current, lk)) {
        release(b, o.lockType);
        return refind(o, current);
    }
    if (o.op == ZI_NEXT) return nextFrom(o, b, at, current, true);
    if (o.op == ZI_PREVIOUS) return prevFrom(o, b, at, true);
    return readAt(o, b, at);
}

}  // namespace

ZIPLACE& ziPlaceOf(const ZIRAB* rab) {
    if (rab != lastRab || !lastPlace) {
        lastPlace = &places[rab];
        lastRab = rab;
    }
    return *lastPlace;
}

void ziForgetLastKey(const ZIRAB* rab) {
    if (rab == lastRab) lastRab = nullptr, lastPlace = nullptr;
    places.erase(rab);
}

// ---- positions moved by their owner and by fix-ups ------------------------------------------

namespace {

void storePos(ZIRAB* r, int page, int rel, uint16_t setFlags, uint16_t clearFlags) {
    __atomic_store_n(&r->page, static_cast<uint16_t>(page), __ATOMIC_RELEASE);
    __atomic_store_n(&r->offset, static_cast<uint16_t>(rel), __ATOMIC_RELEASE);
    // Flags are changed only when they differ (a locked change costs more than a look).
    const uint16_t flags = ziRabFlags(r);
    if (flags & clearFlags) ziRabClear(r, clearFlags);
    if ((flags & setFlags) != setFlags) ziRabSet(r, setFlags);
}

}  // namespace

void ziSetPosition(ZIOP& o, int page, int rel, uint16_t setFlags, uint16_t clearFlags, bool pageHeld) {
    ZIRAB* r = o.rab;
    if (pageHeld && __atomic_load_n(&r->page, __ATOMIC_ACQUIRE) == page) {
        // Only a fix-up holding that page exclusively could move it.
        storePos(r, page, rel, setFlags, clearFlags);
        return;
    }
    __atomic_store_n(&r->moving, uint16_t{1}, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&o.file->fixing, __ATOMIC_SEQ_CST) == 0) {
        storePos(r, page, rel, setFlags, clearFlags);
        __atomic_store_n(&r->moving, uint16_t{0}, __ATOMIC_RELEASE);
        return;
    }
    __atomic_store_n(&r->moving, uint16_t{0}, __ATOMIC_RELEASE);
    ziLockAcquire(&o.file->lock, 1);
    // No fix-up runs while the lock is held: a mark still set was left by one that died.
    __atomic_store_n(&o.file->fixing, uint16_t{0}, __ATOMIC_RELEASE);
    storePos(r, page, rel, setFlags, clearFlags);
    ziLockRelease(&o.file->lock);
}

void ziFixupBegin(ZICATALOG* file) { __atomic_store_n(&file->fixing, uint16_t{1}, __ATOMIC_SEQ_CST); }

void ziFixupEnd(ZICATALOG* file) { __atomic_store_n(&file->fixing, uint16_t{0}, __ATOMIC_RELEASE); }

uint16_t ziFixupPage(ZIRAB* r) {
    // The owner's move is a few stores: it is waited for. One that stays marked for long is
    // looked at: a dead owner's mark is cleared.
    for (int spins = 0; __atomic_load_n(&r->moving, __ATOMIC_SEQ_CST) != 0; ++spins) {
        if (spins < 100) continue;
        if (spins % 1000 == 0 && !platform::shm::threadAlive(r->owner, 0)) {
            __atomic_store_n(&r->moving, uint16_t{0}, __ATOMIC_RELEASE);
            break;
        }
        sched_yield();
    }
    return __atomic_load_n(&r->page, __ATOMIC_ACQUIRE);
}

int ziLockRecord(ZIOP& o, const uint8_t* key) {
    const int kl = keyLen(o);
    const platform::shm::ThreadTag& self = platform::shm::selfTag();
    for (int round = 0;; ++round) {
        int rc = 0;
        ziLockAcquire(&o.file->lock, 1);
        for (ZIRAB* r = rabAt(o.file->firstRab); r && rc == 0; r = rabAt(r->next)) {
            auto* block = static_cast<uint8_t*>(r->lockedKey ? ziShmAddress(r->lockedKey) : nullptr);
            if (!block || memcmp(block + 8, key, static_cast<size_t>(kl)) != 0) continue;
            uint64_t start;
            memcpy(&start, block, 8);
            if (r->owner == self.tid && start == self.startTime) {
                rc = -1;  // this thread holds it already: no second lock
            } else if (!platform::shm::threadAlive(r->owner, start)) {
                ziRabUnlock(r);
                rc = 151;
            } else {
                rc = 114;
            }
        }
        if (rc == 0) {
            auto* block = static_cast<uint8_t*>(ziShmAlloc(8 + kl));
            if (!block) {
                ziLockRelease(&o.file->lock);
                return 119;
            }
            memcpy(block, &self.startTime, 8);
            memcpy(block + 8, key, static_cast<size_t>(kl));
            ziRabUnlock(o.rab);
            o.rab->lockedKey = ziShmOffset(block);
        }
        ziLockRelease(&o.file->lock);
        if (rc == -1) return 0;
        if (rc != 151) return rc;
        if (round > 0) return 151;
        trace(0, "Removing a DEADLOCKED record LOCK.\n");
        ziRabUnlock(o.rab);
    }
}
