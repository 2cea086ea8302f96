// The compact engine's reads: the bounded entry reader, the descent to a leaf and the read modes.
#include <string.h>

#include "utilities/compact/czengine.h"

// Gives the whole entry's size, its two-byte prefix included, or -1 when the entry does not fit
// below `used`. On a leaf the prefix is the record's length, so a 20-byte record takes 22 bytes.
// Above the leaves it is a child page number and the size is fixed, 10 bytes for an 8-byte key.
int czEntrySize(const CzHeader& h, const uint8_t* image, int level, int at, int used) {
    // The prefix must lie inside the used part before it may be read.
    if (at < 0 || at + 2 > used) return -1;
    if (level != 0) return at + 2 + h.keyLength <= used ? h.keyLength + 2 : -1;
    const int n = ziGet16be(image + at);
    if (n < h.keyLength || n > czRecordLimit(h.pageSize) || at + 2 + n > used) return -1;
    return n + 2;
}

// Walks the entries from the first to the used length. No entry may reach past `used`, so a walk
// that succeeds ends exactly there. A free page passes without a look at its contents.
bool czPageParses(const CzHeader& h, const uint8_t* image, int pageNo) {
    const int level = ziPageLevel(image);
    if (level == ZI_FREE_LEVEL) return true;
    const int used = ziPageUsed(image);
    if (used < ziFirstEntry(pageNo) || used > h.pageSize) return false;
    for (int at = ziFirstEntry(pageNo); at < used;) {
        const int size = czEntrySize(h, image, level, at, used);
        if (size < 0) return false;
        at += size;
    }
    return true;
}

// Record lengths can only be followed forwards, so the walk starts again at the page's first entry
// and remembers the last one starting before `end`. The result is -1 when there is none; an entry
// that does not parse ends the walk early.
int czEntryBefore(const CzHeader& h, const uint8_t* image, int pageNo, int end) {
    const int level = ziPageLevel(image);
    const int used = ziPageUsed(image);
    int last = -1;
    for (int at = ziFirstEntry(pageNo); at < end && at < used;) {
        const int size = czEntrySize(h, image, level, at, used);
        if (size < 0) break;
        last = at;
        at += size;
    }
    return last;
}

// Binary search, possible because index entries all have one size. It returns the first entry
// whose key is not below `key`, or the used length when all are below. With keys 10, 20, 30 and
// key 20, the range 0..3 narrows to 0..1, then to 1..1: the second entry.
int czIndexStop(const CzHeader& h, const uint8_t* image, int pageNo, const uint8_t* key) {
    const int first = ziFirstEntry(pageNo), size = h.keyLength + 2;
    int low = 0, high = (ziPageUsed(image) - first) / size;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (ziKeyCompare(czEntryKey(image, first + mid * size), key, h.keyLength) < 0) low = mid + 1;
        else high = mid;
    }
    return first + low * size;
}

bool czIsSentinelKey(const CzHeader& h, const uint8_t* key) {
    for (int i = 0; i < h.keyLength; ++i)
        if (key[i] != 0xFF) return false;
    return true;
}

// On success the page comes back pinned and the caller must unpin it. On nullptr the error is
// already set and no pin is left.
CzBuffer* czTreePage(CzSlot& s, uint16_t page, int level) {
    CzBuffer* b = czGetPage(s, page, true);
    if (!b) return nullptr;
    if (ziPageLevel(b->image()) != level) {
        czUnpin(b);
        return czFail(107), nullptr;
    }
    if (b->state & CZB_BAD) {
        czUnpin(b);
        return czFail(101), nullptr;
    }
    return b;
}

namespace {

// A place on the data level: a page and the offset of an entry in it (or its used length).
struct Place {
    uint16_t page = 0;
    int at = 0;
};

// Down from the root to the leaf entry whose key is the first not below `key`. 0 or the error;
// *cmp is 0 when the keys are equal.
int findLeaf(CzSlot& s, const uint8_t* key, Place& place, int* cmp) {
    const int kl = s.hdr.keyLength;
    uint16_t page = 0;
    // The level expected drops by one each step and czTreePage checks it, so a child number
    // leading to a page of another level ends the descent with 107.
    for (int level = s.hdr.height;; --level) {
        CzBuffer* b = czTreePage(s, page, level);
        if (!b) return czErrno();
        const uint8_t* img = b->image();
        const int used = ziPageUsed(img);
        int at = ziFirstEntry(page), c = 1;
        if (level == 0) {
            // Records vary in length, so a leaf is searched entry by entry.
            while (at < used) {
                c = ziKeyCompare(czEntryKey(img, at), key, kl);
                if (c >= 0) break;
                at += czEntrySize(s.hdr, img, 0, at, used);
            }
        } else {
            at = czIndexStop(s.hdr, img, page, key);
        }
        if (level == 0) {
            czUnpin(b);
            // The offset may equal the used length when all keys here are lower; callers go
            // through settle or stepBack before they read an entry.
            place = {page, at};
            *cmp = at < used ? c : 1;
            return 0;
        }
        if (at >= used) {
            czUnpin(b);
            return 107;
        }
        // The child number must be fetched while the page is still pinned.
        page = ziGet16be(img + at);
        czUnpin(b);
    }
}

// Moves a place at a page's end on to the first entry of the following pages. 0, 110 (no page
// follows) or an error.
int settle(CzSlot& s, Place& p) {
    // Limits the hops to the file's page count, so next links that form a loop end in 107.
    uint32_t guard = 0;
    for (;;) {
        CzBuffer* b = czTreePage(s, p.page, 0);
        if (!b) return czErrno();
        const int used = ziPageUsed(b->image());
        const uint16_t next = ziPageNext(b->image());
        czUnpin(b);
        if (p.at < used) return 0;
        if (next == 0) return 110;
        if (++guard > czOwner(s).pages) return 107;
        p = {next, ZI_PAGE_HEADER};
    }
}

// The place must be on an entry: at a page's end there is no size to step over and the result is
// 101.
int stepForward(CzSlot& s, Place& p) {
    CzBuffer* b = czTreePage(s, p.page, 0);
    if (!b) return czErrno();
    const int size = czEntrySize(s.hdr, b->image(), 0, p.at, ziPageUsed(b->image()));
    czUnpin(b);
    if (size < 0) return 101;
    p.at += size;
    return settle(s, p);
}

// To the entry before the place, across pages. 0, 110 (none), 111 (an empty page before it).
int stepBack(CzSlot& s, Place& p) {
    CzBuffer* b = czTreePage(s, p.page, 0);
    if (!b) return czErrno();
    int before = czEntryBefore(s.hdr, b->image(), p.page, p.at);
    uint16_t prev = ziPagePrev(b->image());
    czUnpin(b);
    uint32_t guard = 0;
    // Entered only when the place is at its page's first entry. With no previous page `p` is left
    // unchanged, which czRead relies on to keep a position after 110.
    while (before < 0) {
        if (prev == 0) return 110;
        if (++guard > czOwner(s).pages) return 107;
        b = czTreePage(s, prev, 0);
        if (!b) return czErrno();
        const int used = ziPageUsed(b->image());
        if (used <= ZI_PAGE_HEADER) {
            czUnpin(b);
            return 111;
        }
        p = {prev, 0};
        before = czEntryBefore(s.hdr, b->image(), prev, used);
        prev = ziPagePrev(b->image());
        czUnpin(b);
    }
    p.at = before;
    return 0;
}

// The offset is stored relative to the page's first entry, and position() adds that back. `read`
// decides what CZ_NEXT does: step past this record, or deliver it.
void placeAt(CzSlot& s, const Place& p, bool read) {
    s.curPage = p.page;
    s.curOffset = static_cast<uint16_t>(p.at - ziFirstEntry(p.page));
    s.flags = static_cast<uint16_t>((s.flags & ~(CZS_POSITIONED | CZS_DELETED)) | (read ? CZS_POSITIONED : 0));
}

// direction: +1 the key must follow the last key read, -1 precede it, 0 no check.
int deliver(CzSlot& s, const Place& p, uint8_t* buffer, int length, int sentinelCode, int direction) {
    CzBuffer* b = czTreePage(s, p.page, 0);
    if (!b) return -1;
    const uint8_t* img = b->image();
    const int size = czEntrySize(s.hdr, img, 0, p.at, ziPageUsed(img));
    if (size < 0) {
        czUnpin(b);
        return czFail(101);
    }
    const uint8_t* record = img + p.at + 2;
    const int kl = s.hdr.keyLength;
    if (czIsSentinelKey(s.hdr, record)) {
        // At the end: a step back goes to the last record.
        czUnpin(b);
        placeAt(s, p, false);
        // With the highest key as the last one read, the order check of a following CZ_PREVIOUS
        // accepts the last real record.
        memset(s.lastKey, 0xFF, static_cast<size_t>(kl));
        s.haveLastKey = true;
        return czFail(sentinelCode);
    }
    // An equal key fails as well, so a sequential read can't return the same key twice running.
    if (direction != 0 && s.haveLastKey) {
        const int c = ziKeyCompare(record, s.lastKey, kl);
        if ((direction > 0 && c <= 0) || (direction < 0 && c >= 0)) {
            czUnpin(b);
            return czFail(107);
        }
    }
    // A longer record is cut without an error: 100 bytes read into a buffer of 40 return 40.
    const int n = size - 2 < length ? size - 2 : length;
    memcpy(buffer, record, static_cast<size_t>(n));
    // Taken from the page, as the buffer may be shorter than the key.
    memcpy(s.lastKey, record, static_cast<size_t>(kl));
    s.haveLastKey = true;
    placeAt(s, p, true);
    czUnpin(b);
    return n;
}

Place position(const CzSlot& s) {
    return {s.curPage, s.curOffset + ziFirstEntry(s.curPage)};
}

}  // namespace

int czRead(int fd, void* buffer, int length, int mode) {
    CzSlot* s = czSlot(fd);
    if (!s) return -1;
    auto* buf = static_cast<uint8_t*>(buffer);
    const int op = mode & ~CZ_IGNORED_READ_BIT;
    const int kl = s->hdr.keyLength;
    if (!buf || length < 0) return czFail(112);
    Place p;
    int cmp = 1;
    switch (op) {
    case CZ_CURRENT:
        if (s->curPage == 0 || (s->flags & CZS_DELETED)) return czFail(113);
        p = position(*s);
        if (int rc = settle(*s, p); rc != 0) return czFail(rc == 110 ? 113 : rc);
        return deliver(*s, p, buf, length, 110, 0);
    case CZ_NEXT:
        if (s->curPage == 0) {
            uint8_t zeros[ZI_MAX_KEY] = {};
            if (int rc = findLeaf(*s, zeros, p, &cmp); rc != 0) return czFail(rc);
            if (int rc = settle(*s, p); rc != 0) return czFail(rc);
            s->haveLastKey = false;
            return deliver(*s, p, buf, length, 110, 0);
        }
        p = position(*s);
        // A record already read is stepped over; an unread place is itself the next record, once
        // settled past a page's end.
        if (int rc = (s->flags & CZS_POSITIONED) ? stepForward(*s, p) : settle(*s, p); rc != 0)
            return czFail(rc);
        return deliver(*s, p, buf, length, 110, +1);
    case CZ_PREVIOUS: {
        int direction = -1;
        if (s->curPage == 0) {
            uint8_t ones[ZI_MAX_KEY];
            memset(ones, 0xFF, sizeof ones);
            if (int rc = findLeaf(*s, ones, p, &cmp); rc != 0) return czFail(rc);
            direction = 0;
        } else {
            p = position(*s);
        }
        // Steps back whether or not the place was read, since an unread place stands before the
        // record that follows it.
        if (int rc = stepBack(*s, p); rc != 0) return czFail(rc);
        return deliver(*s, p, buf, length, 110, direction);
    }
    case CZ_EQUAL:
    case CZ_GREATER:
    case CZ_LESS:
    case CZ_GREATER_EQUAL:
    case CZ_LESS_EQUAL:
        break;
    default:
        return czFail(112);
    }
    // For keyed reads the buffer also brings the key in, so it must hold a whole one.
    if (length < kl) return czFail(112);
    uint8_t key[ZI_MAX_KEY];
    memcpy(key, buf, static_cast<size_t>(kl));
    if (int rc = findLeaf(*s, key, p, &cmp); rc != 0) return czFail(rc);
    s->haveLastKey = false;
    // findLeaf stops at the first key not below the one asked for. With 10, 20, 30, CZ_LESS 20
    // steps back to 10, CZ_LESS_EQUAL 25 steps back from 30 to 20, and CZ_LESS_EQUAL 20 stays.
    if (op == CZ_LESS || (op == CZ_LESS_EQUAL && cmp != 0)) {
        if (int rc = stepBack(*s, p); rc != 0) {
            if (rc == 110) {
                // Nothing is lower: the descriptor stands unread on the first record, which
                // CZ_NEXT then delivers.
                if (settle(*s, p) == 0) placeAt(*s, p, false);
                return czFail(108);
            }
            return czFail(rc);
        }
        return deliver(*s, p, buf, length, 108, 0);
    }
    if (int rc = settle(*s, p); rc != 0) return czFail(rc == 110 ? 108 : rc);
    if (op == CZ_EQUAL && cmp != 0) {
        // After a miss the place is unread on the following record, so CZ_NEXT gives that one and
        // CZ_PREVIOUS the one before the gap.
        placeAt(*s, p, false);
        return czFail(108);
    }
    if (op == CZ_GREATER && cmp == 0) {
        // Set before the step, so that a failing step still leaves the descriptor on the equal
        // key.
        placeAt(*s, p, false);
        if (int rc = stepForward(*s, p); rc != 0) return czFail(rc == 110 ? 108 : rc);
    }
    return deliver(*s, p, buf, length, 108, 0);
}
