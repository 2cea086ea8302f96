// Reading over copies: the descent over this thread's copies of the interior pages, and the steps
// within a handle's copy of its leaf (zitree.h).
//
// A copy is taken under the page's shared lock and believed while the buffer it came from still
// holds that page with the same change count: every exclusive taking of a buffer and every page
// read into one counts a change before anything in it moves (zipage.h). Copies live in the
// thread's own memory, so reading them takes no lock and writes nothing that other threads read.
//
// Pages other than page 0 are copied from the file's map (zimap.h) instead, without a page lock
// (in deferred mode only those that no buffer holds dirty), and believed while the file is as it
// was then: while page 0's buffer keeps the change count it had (the file's version). That holds
// because of the order every change keeps:
//   - it takes page 0 exclusively before it touches any other page, and the taking counts a change
//     in page 0's buffer before the taker goes on;
//   - the pages it changes stay in buffers, held exclusively, until it ends; it writes them (page 0
//     last) before it lets page 0 go, or in deferred mode leaves them there dirty for the page
//     writer, and a dirty buffer is never freed before it is written;
//   - nothing else writes a page of a file that is open elsewhere (the page writer writes dirty
//     buffers only; a format or a clear has the file to itself).
// A version is read from a copy of page 0 that is current, so taken under page 0's shared lock and
// not changed since: no change was under way then, and the disk held the last whole change except
// for dirty buffers. Every copy from the map is checked against the version once it is made: a
// change that began meanwhile shows as a new count before it could have written anything, and a
// copy torn by its write is thrown away unread. In write-through mode a buffer nobody holds
// exclusively holds what the disk holds, so where a page lies does not matter. In deferred mode
// the map is read only for a page that no buffer holds dirty, looked up (zipage.h, ziPageDirty)
// after the version was taken: no buffer can become dirty afterwards without a change, which the
// version check sees (one looked up before could have been made dirty by a change that ended
// before the version), a dirty buffer keeps its page until it is written, and the page writer
// writes only dirty buffers and clears the mark once the page is on the disk.
#include <string.h>

#include <algorithm>
#include <memory>

#include "kernel/isam/ziengine.h"
#include "kernel/isam/zimap.h"
#include "kernel/isam/zitree.h"

namespace {

// Interior pages: a direct-mapped table of copies per thread, at most kBudget bytes of images
// (the upper levels of a file of a million records fit; pages beyond go the locked way).
constexpr int kSlots = 512;
constexpr size_t kBudget = size_t{1} << 20;

// The file as of its last whole change: page 0's buffer and its change count.
struct Version {
    const ZIBUFFER* root = nullptr;
    uint32_t generation = 0;
    uint32_t changes = 0;
    bool current(int32_t fileId) const { return ziBufferStill(root, generation, fileId, 0, changes); }
};

struct PageCopy {
    int32_t fileId = 0;  // 0: empty (no file has id 0)
    uint16_t pageNo = 0;
    uint16_t height = 0;  // page 0: the file's height when the copy was taken
    bool mapped = false;  // read from the map: `buffer` and `changes` are the file's version
    const ZIBUFFER* buffer = nullptr;
    uint32_t generation = 0;
    uint32_t changes = 0;
    std::vector<uint8_t> image;  // the page's used bytes
    bool current(int32_t file, int page) const {
        return fileId == file && pageNo == page && ziBufferStill(buffer, generation, file, mapped ? 0 : page, changes);
    }
};

struct Copies {
    PageCopy slot[kSlots];
    PageCopy passing;  // an interior page read from the map whose slot has no room: used once
    std::vector<uint8_t> leaf;  // the next leaf of a step, read from the map
    size_t bytes = 0;
};
thread_local std::unique_ptr<Copies> copies;

Copies& threadCopies() {
    if (!copies) copies = std::make_unique<Copies>();
    return *copies;
}

// Whether the page is read from its buffer rather than from the map: where the buffer holds more
// than the disk. In write-through mode a buffer that nobody holds exclusively holds what the disk
// holds, so no page is (and no page lock is taken); in deferred mode a page whose buffer is dirty
// is. Asked only once the version is taken (see above).
bool pooled(const ZICATALOG* file, int pageNo) {
    return (ziCatFlags(file) & ZICAT_DEFERRED) && ziPageDirty(file, pageNo);
}

// Copies page `pageNo` from the file's map into `out` (its used bytes), when the copy can be
// believed at version `v`: false when there is no map, the page lies beyond the file, a fault hit
// the map or the file changed.
bool fromMap(const ZIOP& o, const Version& v, int pageNo, std::vector<uint8_t>& out) {
    ZIMAPPAGE m;
    if (!ziMapPage(o.file, pageNo, m)) return false;
    const int pageSize = o.file->pageSize;
    // Read before the version is checked, so possibly torn: it only bounds the copy.
    int used = ziPageUsed(m.bytes);
    if (used < ziFirstEntry(pageNo) || used > pageSize) used = pageSize;
    out.assign(m.bytes, m.bytes + used);
    if (!ziMapStill(m) || !v.current(o.file->fileId)) return false;
    ziMapCounted();
    return true;
}

// An interior page as the page checks want it from the disk.
bool interiorImage(const ZIOP& o, const std::vector<uint8_t>& image, int pageNo) {
    const int level = ziPageLevel(image.data());
    return level != 0 && level != ZI_FREE_LEVEL && ziPageUsed(image.data()) == static_cast<int>(image.size()) &&
           ziCheckPageImage(image.data(), pageNo, o.file->pageSize, o.file->keyLength) == 0;
}

// Makes room for a page in the slot's image within the budget.
bool roomFor(Copies& all, PageCopy& c, int pageSize) {
    if (c.image.capacity() >= static_cast<size_t>(pageSize)) return true;
    const size_t more = static_cast<size_t>(pageSize) - c.image.capacity();
    if (all.bytes + more > kBudget) return false;
    c.image.reserve(static_cast<size_t>(pageSize));
    all.bytes += more;
    return true;
}

// A current copy of interior page `pageNo` of the operation's file, taken now when needed: from
// the map at version `v` (when given) where the pool allows, else from its buffer. nullptr when
// the page cannot be had, is not interior, or there is no room for it.
const PageCopy* copyOf(ZIOP& o, int pageNo, const Version* v) {
    Copies& all = threadCopies();
    const int32_t fileId = o.file->fileId;
    const uint32_t h = static_cast<uint32_t>(fileId) * 2654435761u ^ static_cast<uint32_t>(pageNo) * 40503u;
    PageCopy& c = all.slot[(h ^ (h >> 16)) % kSlots];
    if (c.current(fileId, pageNo)) return &c;
    if (v && pageNo != 0 && !pooled(o.file, pageNo)) {
        PageCopy& into = roomFor(all, c, o.file->pageSize) ? c : all.passing;
        if (fromMap(o, *v, pageNo, into.image) && interiorImage(o, into.image, pageNo)) {
            into.fileId = fileId;
            into.pageNo = static_cast<uint16_t>(pageNo);
            into.height = 0;
            into.mapped = true;
            into.buffer = v->root;
            into.generation = v->generation;
            into.changes = v->changes;
            return &into;
        }
        into.fileId = 0;  // what was copied is not the page
    }
    ZIBUFFER* b = nullptr;
    if (pagebuffOpen(o.file, pageNo, ZI_LOCK_SHARED, &b) != 0) return nullptr;
    const int level = ziPageLevel(b->image);
    const int used = ziPageUsed(b->image);
    bool kept = level != 0 && level != ZI_FREE_LEVEL && used <= o.file->pageSize;
    if (kept && static_cast<size_t>(used) > c.image.capacity()) kept = roomFor(all, c, o.file->pageSize);
    if (kept) {
        c.image.assign(b->image, b->image + used);
        c.fileId = fileId;
        c.pageNo = static_cast<uint16_t>(pageNo);
        c.height = pageNo == 0 ? o.file->height : 0;
        c.mapped = false;
        c.buffer = b;
        c.generation = ziPageGeneration();
        c.changes = ziBufferChanges(b);
    }
    pageLockOp(&b->lock, ZI_LOCK_SHARED);
    return kept ? &c : nullptr;
}

// Indexes the leaf image in c (taken from the map or a buffer) with the offsets of its entries;
// false (c empty) when it is no leaf, its entries do not end at its used count, or one of them is
// shorter than the key (a damaged page: the copy holds only the used bytes, and every search and
// step over it reads a whole key from each entry).
bool indexLeaf(const ZIOP& o, ZILEAFCOPY& c, int pageNo) {
    const int used = static_cast<int>(c.image.size());
    const int first = ziFirstEntry(pageNo);
    const int keyLength = o.file->keyLength;
    const uint8_t* image = c.image.data();
    bool whole = used >= ZI_PAGE_HEADER && ziPageLevel(image) == 0 && ziPageUsed(image) == used &&
                 used <= o.file->pageSize && used >= first;
    size_t n = 0;
    if (whole) {
        // Every entry takes at least its length word and a key: room for all of them at once.
        c.entries.resize(static_cast<size_t>((used - first) / (2 + keyLength) + 1));
        uint16_t* at = c.entries.data();
        for (int x = first; x < used;) {
            const int length = x + 2 <= used ? ziGet16be(image + x) : 0;
            const int next = x + 2 + length;
            if (length < keyLength || next > used) {
                whole = false;
                break;
            }
            at[n++] = static_cast<uint16_t>(x);
            x = next;
        }
    }
    c.entries.resize(whole ? n : 0);
    if (!whole) c.image.clear();
    return whole;
}

// Copies the held leaf into c with the offsets of its entries; false (c empty) when indexLeaf
// refuses it.
bool takeCopy(ZIOP& o, ZILEAFCOPY& c, const ZIBUFFER* b) {
    c.valid = false;
    const int used = ziPageUsed(b->image);
    c.image.clear();
    if (used > o.file->pageSize) return false;
    c.image.assign(b->image, b->image + used);
    if (!indexLeaf(o, c, b->pageNo)) return false;
    c.mapped = false;
    c.fileId = o.file->fileId;
    c.pageNo = b->pageNo;
    c.buffer = b;
    c.generation = ziPageGeneration();
    c.changes = ziBufferChanges(b);
    return true;
}

// What vouches for a leaf copy: its buffer, or page 0's for one read from the map.
struct Source {
    const ZIBUFFER* buffer;
    uint32_t generation, changes;
    int32_t fileId;
    uint16_t page;
    explicit Source(const ZILEAFCOPY& c)
        : buffer(c.buffer), generation(c.generation), changes(c.changes), fileId(c.fileId),
          page(c.mapped ? 0 : c.pageNo) {}
    bool still() const { return ziBufferStill(buffer, generation, fileId, page, changes); }
};

bool copyUnchanged(const ZILEAFCOPY& c) { return Source(c).still(); }

// A copy whose image was overwritten by a read that came to nothing holds no page.
void forget(ZILEAFCOPY& c) {
    c.valid = false;
    c.fileId = 0;
    c.image.clear();
    c.entries.clear();
}

// The leaf copy c now holds an image read from the map at version v.
void markMapped(ZIOP& o, ZILEAFCOPY& c, int pageNo, const Version& v) {
    c.mapped = true;
    c.fileId = o.file->fileId;
    c.pageNo = static_cast<uint16_t>(pageNo);
    c.buffer = v.root;
    c.generation = v.generation;
    c.changes = v.changes;
}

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

// A keyed read answered from the leaf, read from the map at version v, as the locked road answers
// it at the held leaf (zitree.cpp, ziLeafAction), when the record asked for lies in this leaf.
// False, with the handle's position and key as they were, when it does not (the locked road steps
// over to the neighbour).
bool leafFromMap(ZIOP& o, const Version& v, int pageNo, int& rc) {
    ZIPLACE& place = ziPlaceOf(o);
    ZILEAFCOPY& c = place.leaf;
    c.valid = false;
    if (!fromMap(o, v, pageNo, c.image) || !indexLeaf(o, c, pageNo)) {
        forget(c);
        return false;
    }
    markMapped(o, c, pageNo, v);
    const ZISTOP stop = ziFindStop(o.file, c.image.data(), pageNo, o.buffer);
    if (stop.at >= static_cast<int>(c.image.size())) return false;
    const auto it = std::lower_bound(c.entries.begin(), c.entries.end(), static_cast<uint16_t>(stop.at));
    if (it == c.entries.end() || *it != stop.at) return false;
    const int at = static_cast<int>(it - c.entries.begin());
    int to;
    switch (o.op) {
    case ZI_EQUAL: to = stop.cmp == 0 ? at : -2; break;
    case ZI_GREATER_EQUAL: to = at; break;
    case ZI_GREATER: to = stop.cmp == 0 ? at + 1 : at; break;
    case ZI_LESS_EQUAL: to = stop.cmp == 0 ? at : at - 1; break;
    case ZI_LESS: to = at - 1; break;
    default: return false;
    }
    if (to != -2 && (to < 0 || to >= static_cast<int>(c.entries.size()))) return false;
    int length = 0;
    const uint8_t* rec = to >= 0 ? recordAt(o, c, to, length) : nullptr;
    if (rec) {
        deliver(o, place, rec, length, to);
        rc = 0;
        return true;
    }
    // Not there (or only the sentinel): the place is where the search stopped, with its key.
    ziSetPosition(o, pageNo, stop.at - ziFirstEntry(pageNo), 0, 0);
    place.set = true;
    place.search = true;
    memcpy(place.key.data(), o.buffer, static_cast<size_t>(o.file->keyLength));
    if (!v.current(o.file->fileId)) ziSetPosition(o, 0, 0, 0, ZIRAB_VALID);
    rc = 108;
    return true;
}

// The next (or previous) leaf of a step read from the map, where the pool allows: taken as the
// copy when it still is the copied leaf's neighbour at a version taken before the copied leaf was
// found unchanged (and before the pool was looked at: a change that ended in between may have left
// the neighbour dirty in a buffer). Answers the record reached, or false (the copy left as it was
// when nothing was read; else no longer valid).
bool crossFromMap(ZIOP& o, ZIPLACE& place, bool forward, uint16_t to, const Source& left, int& rc) {
    ZILEAFCOPY& c = place.leaf;
    const uint16_t self = c.pageNo;
    const PageCopy* root = copyOf(o, 0, nullptr);
    if (!root) return false;
    const Version v{root->buffer, root->generation, root->changes};
    Copies& all = threadCopies();
    if (pooled(o.file, to) || !left.still() || !fromMap(o, v, to, all.leaf)) return false;
    if (all.leaf.size() < ZI_PAGE_HEADER ||
        (forward ? ziPagePrev(all.leaf.data()) : ziPageNext(all.leaf.data())) != self || !left.still())
        return false;
    c.image.swap(all.leaf);
    c.valid = false;
    if (!indexLeaf(o, c, to) || c.entries.empty()) {
        forget(c);
        return false;
    }
    markMapped(o, c, to, v);
    const int at = forward ? 0 : static_cast<int>(c.entries.size()) - 1;
    int length = 0;
    const uint8_t* rec = recordAt(o, c, at, length);
    if (!rec) return false;
    deliver(o, place, rec, length, at);
    rc = 0;
    return true;
}

// A step over the copy's end: the neighbour leaf (next or previous) taken as the copy, when it is
// still the copied leaf's neighbour and nothing moved over the boundary meanwhile (the copied
// leaf unchanged once the neighbour is held). Answers the record reached (held page released),
// or false: the locked road runs.
bool crossOver(ZIOP& o, ZIPLACE& place, bool forward, int& rc) {
    ZILEAFCOPY& c = place.leaf;
    const uint16_t self = c.pageNo;
    const uint16_t to = forward ? ziPageNext(c.image.data()) : ziPagePrev(c.image.data());
    const Source left(c);
    if (to == 0 || !left.still()) return false;
    if (crossFromMap(o, place, forward, to, left, rc)) return true;
    if (c.pageNo != self || !c.valid) {
        c.valid = false;
        return false;
    }
    ZIBUFFER* b = nullptr;
    if (pagebuffOpen(o.file, to, ZI_LOCK_SHARED, &b) != 0) return false;
    bool done = false;
    if (ziPageLevel(b->image) == 0 && (forward ? ziPagePrev(b->image) : ziPageNext(b->image)) == self &&
        left.still() && takeCopy(o, c, b) && !c.entries.empty()) {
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

bool ziSnapSearch(ZIOP& o, ZIRESULT& r, int& rc) {
    const int32_t fileId = o.file->fileId;
    const PageCopy* c = copyOf(o, 0, nullptr);
    if (!c) return false;
    // Page 0 as copied: no change has begun since (a change holds page 0 from its start).
    const Version v{c->buffer, c->generation, c->changes};
    int level = c->height;
    if (level < 1 || ziPageLevel(c->image.data()) != level) return false;
    int page = 0;
    for (;;) {
        const ZISTOP stop = ziFindStop(o.file, c->image.data(), page, o.buffer);
        if (stop.at >= static_cast<int>(c->image.size())) return false;
        page = ziGet16be(c->image.data() + stop.at);
        if (--level == 0) break;
        c = copyOf(o, page, &v);
        if (!c || ziPageLevel(c->image.data()) != level) return false;
    }
    // The leaf from the map where the pool allows. A locking read takes the locked road: it locks
    // the record under the leaf's lock, and the write that usually follows it needs the leaf in
    // the pool anyway.
    if (!o.wantLock && !pooled(o.file, page) && leafFromMap(o, v, page, rc)) return true;
    ZIBUFFER* leaf = nullptr;
    if (pagebuffOpen(o.file, page, ZI_LOCK_SHARED, &leaf) != 0) return false;
    // No change began during the descent: the leaf is the one the upper pages lead to now.
    if (ziPageLevel(leaf->image) != 0 || !v.current(fileId)) {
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

void ziSnapKeep(ZIOP& o, const ZIBUFFER* b, int at) {
    ZILEAFCOPY& c = ziPlaceOf(o).leaf;
    if (!(!c.mapped && c.fileId == o.file->fileId && c.pageNo == b->pageNo && c.buffer == b &&
          c.generation == ziPageGeneration() && c.changes == ziBufferChanges(b) && !c.image.empty()) &&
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
