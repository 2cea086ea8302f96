// Reading over copies: the descent over this thread's copies of the interior pages, and the steps
// within a handle's copy of its leaf (zitree.h).
//
// A copy is taken under the page's shared lock and believed while the buffer it came from still
// holds that page with the same change count: every exclusive taking of a buffer and every page
// read into one counts a change before anything in it moves (zipage.h). Copies live in the
// thread's own memory, so reading them takes no lock and writes nothing that other threads read.
#include <string.h>

#include <algorithm>
#include <memory>

#include "kernel/isam/ziengine.h"
#include "kernel/isam/zitree.h"

namespace {

// Interior pages: a direct-mapped table of copies per thread, at most kBudget bytes of images
// (the upper levels of a file of a million records fit; pages beyond go the locked way).
constexpr int kSlots = 512;
constexpr size_t kBudget = size_t{1} << 20;

struct PageCopy {
    int32_t fileId = 0;  // 0: empty (no file has id 0)
    uint16_t pageNo = 0;
    uint16_t height = 0;  // page 0: the file's height when the copy was taken
    const ZIBUFFER* buffer = nullptr;
    uint32_t generation = 0;
    uint32_t changes = 0;
    std::vector<uint8_t> image;  // the page's used bytes
};

struct Copies {
    PageCopy slot[kSlots];
    size_t bytes = 0;
};
thread_local std::unique_ptr<Copies> copies;


// A current copy of interior page `pageNo` of the operation's file, taken now when needed; nullptr
// when the page cannot be had, is not interior, or there is no room for it.
const PageCopy* copyOf(ZIOP& o, int pageNo) {
    if (!copies) copies = std::make_unique<Copies>();
    const int32_t fileId = o.file->fileId;
    const uint32_t h = static_cast<uint32_t>(fileId) * 2654435761u ^ static_cast<uint32_t>(pageNo) * 40503u;
    PageCopy& c = copies->slot[(h ^ (h >> 16)) % kSlots];
    if (c.fileId == fileId && c.pageNo == pageNo && ziBufferStill(c.buffer, c.generation, fileId, pageNo, c.changes))
        return &c;
    ZIBUFFER* b = nullptr;
    if (pagebuffOpen(o.file, pageNo, ZI_LOCK_SHARED, &b) != 0) return nullptr;
    const int level = ziPageLevel(b->image);
    const int used = ziPageUsed(b->image);
    bool kept = level != 0 && level != ZI_FREE_LEVEL && used <= o.file->pageSize;
    if (kept && static_cast<size_t>(used) > c.image.capacity()) {
        const size_t more = static_cast<size_t>(o.file->pageSize) - c.image.capacity();
        kept = copies->bytes + more <= kBudget;
        if (kept) {
            c.image.reserve(o.file->pageSize);
            copies->bytes += more;
        }
    }
    if (kept) {
        c.image.assign(b->image, b->image + used);
        c.fileId = fileId;
        c.pageNo = static_cast<uint16_t>(pageNo);
        c.height = pageNo == 0 ? o.file->height : 0;
        c.buffer = b;
        c.generation = ziPageGeneration();
        c.changes = ziBufferChanges(b);
    }
    pageLockOp(&b->lock, ZI_LOCK_SHARED);
    return kept ? &c : nullptr;
}

}  // namespace

bool ziSnapSearch(ZIOP& o, ZIRESULT& r, int& rc) {
    const int32_t fileId = o.file->fileId;
    const PageCopy* c = copyOf(o, 0);
    if (!c) return false;
    // Page 0 as copied: no change has begun since (a change holds page 0 from its start).
    const ZIBUFFER* rootBuffer = c->buffer;
    const uint32_t rootGeneration = c->generation, rootChanges = c->changes;
    int level = c->height;
    if (level < 1 || ziPageLevel(c->image.data()) != level) return false;
    int page = 0;
    for (;;) {
        const ZISTOP stop = ziFindStop(o.file, c->image.data(), page, o.buffer);
        if (stop.at >= static_cast<int>(c->image.size())) return false;
        page = ziGet16be(c->image.data() + stop.at);
        if (--level == 0) break;
        c = copyOf(o, page);
        if (!c || ziPageLevel(c->image.data()) != level) return false;
    }
    ZIBUFFER* leaf = nullptr;
    if (pagebuffOpen(o.file, page, ZI_LOCK_SHARED, &leaf) != 0) return false;
    // No change began during the descent: the leaf is the one the upper pages lead to now.
    if (ziPageLevel(leaf->image) != 0 || !ziBufferStill(rootBuffer, rootGeneration, fileId, 0, rootChanges)) {
        pageLockOp(&leaf->lock, ZI_LOCK_SHARED);
        return false;
    }
    const ZISTOP stop = ziFindStop(o.file, leaf->image, page, o.buffer);
    if (stop.at >= ziPageUsed(leaf->image)) {
        pageLockOp(&leaf->lock, ZI_LOCK_SHARED);
        return false;
    }
    rc = ziLeafAction(o, leaf, stop, r);
    return true;
}

namespace {

// Copies the held leaf into c with the offsets of its entries; false (c empty) when its entries do
// not end at its used count.
bool takeCopy(ZIOP& o, ZILEAFCOPY& c, const ZIBUFFER* b) {
    c.valid = false;
    c.image.clear();
    c.entries.clear();
    const int used = ziPageUsed(b->image);
    if (used > o.file->pageSize) return false;
    c.image.assign(b->image, b->image + used);
    for (int x = ziFirstEntry(b->pageNo); x < used;) {
        const int next = x + 2 + ziGet16be(c.image.data() + x);
        if (next > used) {
            c.image.clear();
            return false;
        }
        c.entries.push_back(static_cast<uint16_t>(x));
        x = next;
    }
    c.fileId = o.file->fileId;
    c.pageNo = b->pageNo;
    c.buffer = b;
    c.generation = ziPageGeneration();
    c.changes = ziBufferChanges(b);
    return true;
}

bool copyUnchanged(const ZILEAFCOPY& c) { return ziBufferStill(c.buffer, c.generation, c.fileId, c.pageNo, c.changes); }

// The record at entry `to` of the copy: its key, unless it is the sentinel (the end, which the
// locked road answers).
const uint8_t* recordAt(const ZIOP& o, const ZILEAFCOPY& c, int to, int& length) {
    const uint8_t* rec = c.image.data() + c.entries[static_cast<size_t>(to)] + 2;
    length = ziGet16be(rec - 2);
    return length == o.file->keyLength && ziIsSentinel(o.file, rec) ? nullptr : rec;
}

// Hands the record at entry `to` of the copy to the caller and sets the position there.
void deliver(ZIOP& o, ZIPLACE& place, const uint8_t* rec, int length, int to) {
    ZILEAFCOPY& c = place.leaf;
    const int n = length < o.length ? length : o.length;
    memcpy(o.buffer, rec, static_cast<size_t>(n));
    place.set = true;
    place.search = false;
    memcpy(place.key.data(), rec, static_cast<size_t>(o.file->keyLength));
    ziSetPosition(o, c.pageNo, c.entries[static_cast<size_t>(to)] - ziFirstEntry(c.pageNo), ZIRAB_VALID, ZIRAB_REPLACED);
    c.current = to;
    // A writer that took the leaf while the position was being set may have fixed it up first,
    // and that was overwritten: the position is given up and the next step finds its place from
    // the record's key.
    c.valid = copyUnchanged(c);
    if (!c.valid) ziSetPosition(o, 0, 0, 0, ZIRAB_VALID);
    o.copied = n;
}

// A step over the copy's end: the neighbour leaf (next or previous) taken as the copy, when it is
// still the copied leaf's neighbour and nothing moved over the boundary meanwhile (the copied
// leaf unchanged once the neighbour is held). Answers the record reached (held page released),
// or false: the locked road runs.
bool crossOver(ZIOP& o, ZIPLACE& place, bool forward, int& rc) {
    ZILEAFCOPY& c = place.leaf;
    const uint16_t self = c.pageNo;
    const uint16_t to = forward ? ziPageNext(c.image.data()) : ziPagePrev(c.image.data());
    const ZIBUFFER* left = c.buffer;
    const uint32_t generation = c.generation, changes = c.changes;
    auto leftUnchanged = [&] { return ziBufferStill(left, generation, c.fileId, self, changes); };
    if (to == 0 || !leftUnchanged()) return false;
    ZIBUFFER* b = nullptr;
    if (pagebuffOpen(o.file, to, ZI_LOCK_SHARED, &b) != 0) return false;
    bool done = false;
    if (ziPageLevel(b->image) == 0 && (forward ? ziPagePrev(b->image) : ziPageNext(b->image)) == self &&
        leftUnchanged() && takeCopy(o, c, b) && !c.entries.empty()) {
        const int at = forward ? 0 : static_cast<int>(c.entries.size()) - 1;
        int length = 0;
        if (const uint8_t* rec = recordAt(o, c, at, length)) {
            deliver(o, place, rec, length, at);
            rc = 0;
            done = true;
        }
    }
    if (!done) c.valid = false;
    pageLockOp(&b->lock, ZI_LOCK_SHARED);
    return done;
}

}  // namespace

void ziSnapKeep(ZIOP& o, const ZIBUFFER* b, int at) {
    ZILEAFCOPY& c = ziPlaceOf(o).leaf;
    if (!(c.fileId == o.file->fileId && c.pageNo == b->pageNo && c.buffer == b && c.generation == ziPageGeneration() &&
          c.changes == ziBufferChanges(b) && !c.image.empty()) &&
        !takeCopy(o, c, b))
        return;
    const auto it = std::lower_bound(c.entries.begin(), c.entries.end(), static_cast<uint16_t>(at));
    if (it == c.entries.end() || *it != at) return;
    c.current = static_cast<int>(it - c.entries.begin());
    c.valid = true;
}

bool ziSnapStep(ZIOP& o, int& rc) {
    ZIPLACE& place = ziPlaceOf(o);
    ZILEAFCOPY& c = place.leaf;
    if (!c.valid || o.wantLock || c.fileId != o.file->fileId) return false;
    // The position is still the one this thread left on the record read last.
    if (__atomic_load_n(&o.rab->page, __ATOMIC_ACQUIRE) != c.pageNo ||
        __atomic_load_n(&o.rab->offset, __ATOMIC_ACQUIRE) != c.entries[static_cast<size_t>(c.current)] - ziFirstEntry(c.pageNo) ||
        !(ziRabFlags(o.rab) & ZIRAB_VALID))
        return false;
    const int to = c.current + (o.op == ZI_NEXT ? 1 : o.op == ZI_PREVIOUS ? -1 : 0);
    if (to < 0 || to >= static_cast<int>(c.entries.size())) return crossOver(o, place, to >= 0, rc);
    int length = 0;
    const uint8_t* rec = recordAt(o, c, to, length);
    if (!rec) return false;
    if (!copyUnchanged(c)) {
        c.valid = false;
        return false;
    }
    deliver(o, place, rec, length, to);
    rc = 0;
    return true;
}
