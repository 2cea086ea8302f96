// The compact engine's page buffers: a pool of 24 buffers carved from one arena, least recently
// used out first, changed pages written when their buffer is taken over or the file is flushed;
// new pages, freed pages and the file header.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "utilities/compact/czengine.h"

namespace {

// The arena: blocks that tile it, each starting with a word holding the offset of the next block
// and, in bit 0, whether it is in use.
constexpr uint64_t kUsed = 1;
// Blocks start at multiples of this size, which leaves bit 0 of a stored offset free to carry
// kUsed.
constexpr size_t kWord = sizeof(uint64_t);

struct Pool {
    std::unique_ptr<uint64_t[]> arena;
    // Must be the offset of a block's first word, since arenaTake reads a word there before
    // anything else.
    size_t rover = 0;
    CzBuffer* buffers[CZ_POOL_BUFFERS] = {};
    uint32_t clock = 0;
};
Pool pool;

uint8_t* arenaBytes() { return reinterpret_cast<uint8_t*>(pool.arena.get()); }
uint64_t& wordAt(size_t offset) { return *reinterpret_cast<uint64_t*>(arenaBytes() + offset); }

// First fit from the roving position, merging free neighbours on the way; one pass at most.
void* arenaTake(size_t bytes) {
    // Rounds up to whole words and adds the header word: a 512-byte page with its 24-byte buffer
    // header is 536 bytes and needs 544.
    const size_t need = (bytes + kWord - 1) / kWord * kWord + kWord;
    size_t at = pool.rover, scanned = 0;
    while (scanned < static_cast<size_t>(CZ_ARENA_BYTES)) {
        size_t next = wordAt(at) & ~kUsed;
        if (!(wordAt(at) & kUsed)) {
            while (next < static_cast<size_t>(CZ_ARENA_BYTES) && !(wordAt(next) & kUsed)) {
                // The block under the rover is being swallowed, and its first word will no longer
                // be a header, so the rover moves back to the start of the merged block.
                if (next == pool.rover) pool.rover = at;
                next = wordAt(next) & ~kUsed;
            }
            wordAt(at) = next;
            if (next - at >= need) {
                // The rest becomes a free block only if it has room for a header and at least one
                // more word. A single spare word stays with the block handed out.
                if (next - at - need >= 2 * kWord) {
                    wordAt(at + need) = next;
                    wordAt(at) = (at + need) | kUsed;
                } else {
                    wordAt(at) = next | kUsed;
                }
                const size_t end = wordAt(at) & ~kUsed;
                pool.rover = end < static_cast<size_t>(CZ_ARENA_BYTES) ? end : 0;
                return arenaBytes() + at + kWord;
            }
        }
        scanned += next - at;
        at = next < static_cast<size_t>(CZ_ARENA_BYTES) ? next : 0;
    }
    return nullptr;
}

void arenaGive(void* block) {
    const size_t at = static_cast<size_t>(static_cast<uint8_t*>(block) - arenaBytes()) - kWord;
    // Only the flag is cleared; the next arenaTake that passes by joins the block to its free
    // neighbours.
    wordAt(at) &= ~kUsed;
}

// Stamps restart from 1 in their order when the clock wraps.
uint32_t tick() {
    if (++pool.clock != 0) return pool.clock;
    // With 24 buffers held they get stamps 1 to 24 and the caller 25. Without the renumbering, new
    // stamps would be lower than old ones and the newest pages would be evicted first.
    std::vector<CzBuffer*> live;
    for (CzBuffer* b : pool.buffers)
        if (b) live.push_back(b);
    std::sort(live.begin(), live.end(), [](CzBuffer* a, CzBuffer* b) { return a->stamp < b->stamp; });
    uint32_t n = 0;
    for (CzBuffer* b : live) b->stamp = ++n;
    return pool.clock = n + 1;
}

// Changes in the buffer are lost, so whoever wants them must have written them before.
void drop(int index) {
    arenaGive(pool.buffers[index]);
    pool.buffers[index] = nullptr;
}

// Drops the unpinned buffers of a file whose disk is full.
void dropUnpinned(int32_t fileId) {
    for (int i = 0; i < CZ_POOL_BUFFERS; ++i) {
        CzBuffer* b = pool.buffers[i];
        // Pinned buffers stay because callers still hold pointers to them.
        if (b && b->fileId == fileId && b->pins == 0) drop(i);
    }
}

int writeBuffer(CzBuffer* b) {
    const size_t size = static_cast<size_t>(b->units) * 512;
    const off_t at = static_cast<off_t>(b->page) * static_cast<off_t>(size);
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(b->fd, b->image() + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && errno == ENOSPC) {
                // This can free `b` itself, so neither this function nor its callers may touch the
                // buffer after ENOSPC. evict returns at once and czFlushFile looks the buffer up
                // again.
                dropUnpinned(b->fileId);
                return ENOSPC;
            }
            return 104;
        }
        done += static_cast<size_t>(n);
    }
    // Reached only when the whole page is written, so after a 104 the buffer still counts as
    // changed and can be written again.
    b->state &= static_cast<uint8_t>(~(CZB_CHANGED | CZB_WRITE));
    return 0;
}

// The least recently used buffer nobody holds: its index, or -1.
int leastRecent() {
    int best = -1;
    for (int i = 0; i < CZ_POOL_BUFFERS; ++i) {
        CzBuffer* b = pool.buffers[i];
        if (b && b->pins == 0 && (best < 0 || b->stamp < pool.buffers[best]->stamp)) best = i;
    }
    return best;
}

// Writes (when changed) and drops the buffer at `index`. 0 or the write error.
int evict(int index) {
    CzBuffer* b = pool.buffers[index];
    if (b->state & (CZB_CHANGED | CZB_WRITE)) {
        if (int rc = writeBuffer(b); rc != 0) return rc;
    }
    drop(index);
    return 0;
}

int buffersInUse() {
    int n = 0;
    for (CzBuffer* b : pool.buffers) n += b != nullptr;
    return n;
}

}  // namespace

void czPoolInit() {
    pool.arena = std::make_unique<uint64_t[]>(CZ_ARENA_BYTES / kWord);
    // The whole arena starts as one free block whose next offset is the arena's end.
    wordAt(0) = CZ_ARENA_BYTES;
    pool.rover = 0;
    for (CzBuffer*& b : pool.buffers) b = nullptr;
    pool.clock = 0;
}

void czPoolRelease() {
    pool.arena.reset();
    for (CzBuffer*& b : pool.buffers) b = nullptr;
}

CzBuffer* czGetPage(CzSlot& s, uint16_t page, bool read) {
    const uint32_t stamp = tick();
    for (CzBuffer* b : pool.buffers) {
        // Matching by file id lets all descriptors of a file see one image. A page found here is
        // returned with the state it has, CZB_BAD included, and `read` plays no part.
        if (b && b->fileId == s.fileId && b->page == page) {
            b->stamp = stamp;
            ++b->pins;
            return b;
        }
    }
    int index = -1;
    for (int i = 0; i < CZ_POOL_BUFFERS && index < 0; ++i)
        if (!pool.buffers[i]) index = i;
    if (index < 0) {
        index = leastRecent();
        if (index < 0) return czFail(106), nullptr;
        if (int rc = evict(index); rc != 0) return czFail(rc), nullptr;
    }
    const int size = s.hdr.pageSize;
    void* memory = arenaTake(sizeof(CzBuffer) + static_cast<size_t>(size));
    // A free place in the table does not mean free memory: with large pages the arena fills first.
    // Buffers are evicted, of other files too, until a free stretch is long enough, so a write
    // error of another file can surface here.
    while (!memory) {
        const int victim = leastRecent();
        if (victim < 0) {
            if (buffersInUse() < 4) czFatal("\nInsufficient page buffer space for ZAN-ISAM\n");
            return czFail(106), nullptr;
        }
        if (int rc = evict(victim); rc != 0) return czFail(rc), nullptr;
        memory = arenaTake(sizeof(CzBuffer) + static_cast<size_t>(size));
    }
    auto* b = static_cast<CzBuffer*>(memory);
    b->fileId = s.fileId;
    b->fd = static_cast<int16_t>(czFdOf(s));
    b->page = page;
    b->stamp = stamp;
    b->units = static_cast<uint8_t>(size / 512);
    b->state = 0;
    // Pinned from the start, so it cannot be evicted before the caller lets go of it.
    b->pins = 1;
    if (read) {
        const off_t at = static_cast<off_t>(page) * size;
        ssize_t got = 0;
        while (got < size) {
            const ssize_t n = pread(b->fd, b->image() + got, static_cast<size_t>(size - got), at + got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        if (got != size) {
            // The buffer is not in the table yet, so giving its block back undoes everything.
            arenaGive(b);
            return czFail(103), nullptr;
        }
        // A page that does not parse is still returned; callers that need a sound one look at the
        // state.
        b->state = czPageParses(s.hdr, b->image(), page) ? CZB_CHECKED : CZB_BAD;
    } else {
        // The fresh-page pattern: bytes 0 to 5 zero, the rest 0xFF.
        memset(b->image(), 0xFF, static_cast<size_t>(size));
        memset(b->image(), 0, 6);
        b->state = CZB_CHECKED;
    }
    pool.buffers[index] = b;
    return b;
}

void czUnpin(CzBuffer* b) {
    if (b && b->pins > 0) --b->pins;
}

void czChanged(CzBuffer* b) { b->state |= CZB_CHANGED; }

CzBuffer* czNewPage(CzSlot& s) {
    CzSlot& owner = czOwner(s);
    CzBuffer* b = nullptr;
    if (s.hdr.freeHead != 0) {
        b = czGetPage(s, s.hdr.freeHead, true);
        if (!b) return nullptr;
        if (ziPageLevel(b->image()) != ZI_FREE_LEVEL) {
            czUnpin(b);
            return czFail(118), nullptr;
        }
        // The link must be read before the page's chains are zeroed below, or the rest of the free
        // list would be lost.
        s.hdr.freeHead = ziPageNext(b->image());
        if (int rc = czWriteHeader(s); rc != 0) {
            czUnpin(b);
            return czFail(rc), nullptr;
        }
    } else {
        if (owner.pages > static_cast<uint32_t>(CZ_MAX_PAGE_NUMBER)) return czFail(117), nullptr;
        // Pages count from 0, so the number of pages is also the number of the next one: a file of
        // 2 pages gets page 2.
        b = czGetPage(s, static_cast<uint16_t>(owner.pages), false);
        if (!b) return nullptr;
        ++owner.pages;
        b->state |= CZB_WRITE;
    }
    uint8_t* p = b->image();
    // Entries of a reused page are cut off by the used length alone, and its level still says free
    // until the caller sets it.
    ziSetPageUsed(p, ZI_PAGE_HEADER);
    ziSetPageNext(p, 0);
    ziSetPagePrev(p, 0);
    b->state = static_cast<uint8_t>((b->state | CZB_CHECKED | CZB_CHANGED) & ~CZB_BAD);
    return b;
}

int czFreePage(CzSlot& s, CzBuffer* b) {
    uint8_t* p = b->image();
    if (ziPageLevel(p) == ZI_FREE_LEVEL) return 118;
    const uint16_t next = ziPageNext(p), prev = ziPagePrev(p);
    // Both neighbours are fetched before either is changed, so a failed read leaves the chain
    // whole. Freeing 7 in 4-7-9 makes 9 the next page of 4 and 4 the previous page of 9; a 0 means
    // no neighbour on that side.
    CzBuffer* n = next ? czGetPage(s, next, true) : nullptr;
    if (next && !n) return czErrno();
    CzBuffer* v = prev ? czGetPage(s, prev, true) : nullptr;
    if (prev && !v) {
        czUnpin(n);
        return czErrno();
    }
    if (n) {
        ziSetPagePrev(n->image(), prev);
        czChanged(n);
        czUnpin(n);
    }
    if (v) {
        ziSetPageNext(v->image(), next);
        czChanged(v);
        czUnpin(v);
    }
    ziSetPageNext(p, s.hdr.freeHead);
    ziSetPagePrev(p, 0);
    ziSetPageLevel(p, ZI_FREE_LEVEL);
    czChanged(b);
    s.hdr.freeHead = b->page;
    return czWriteHeader(s);
}

void czPutHeader(uint8_t* p, const CzHeader& h) {
    ziPut16le(p + 7, h.magic);
    ziPut16le(p + 9, h.keyLength);
    ziPut16le(p + 11, h.pageSize);
    ziPut16le(p + 13, h.freeHead);
    ziPut16le(p + 15, h.height);
    memset(p + 17, 0, 5);
}

int czWriteHeader(CzSlot& s) {
    CzBuffer* b = czGetPage(s, 0, true);
    if (!b) return czErrno();
    czPutHeader(b->image(), s.hdr);
    czChanged(b);
    czUnpin(b);
    for (int fd : czOpenDescriptors()) {
        CzSlot* other = czSlotAt(fd);
        if (other != &s && other->fileId == s.fileId) {
            // Each slot holds its own copy of the header, and a stale free-list head would hand
            // out the same page twice. Key length and page size do not change while the file is
            // open.
            other->hdr.freeHead = s.hdr.freeHead;
            other->hdr.height = s.hdr.height;
        }
    }
    return 0;
}

int czPagesAvailable(CzSlot& s, int need) {
    const CzSlot& owner = czOwner(s);
    uint32_t steps = 0;
    for (uint16_t page = s.hdr.freeHead; page != 0 && need > 0; --need) {
        // A list longer than the file has pages must run in a circle, and this ends the walk.
        if (++steps > owner.pages) return 118;
        CzBuffer* b = czGetPage(s, page, true);
        // A link to a page beyond the end of the file is a fault of the list, so 103 is reported
        // as 118.
        if (!b) return czErrno() == 103 ? 118 : czErrno();
        const bool free = ziPageLevel(b->image()) == ZI_FREE_LEVEL;
        page = ziPageNext(b->image());
        czUnpin(b);
        if (!free) return 118;
    }
    if (need <= 0) return 0;
    // What the free list did not cover has to be appended: with 10 pages and 3 still needed the
    // file would have 13.
    return static_cast<int64_t>(owner.pages) + need <= CZ_MAX_PAGE_NUMBER + 1 ? 0 : 117;
}

int czFlushFile(int32_t fileId, bool dropThem) {
    std::vector<int> mine;
    for (int i = 0; i < CZ_POOL_BUFFERS; ++i)
        if (pool.buffers[i] && pool.buffers[i]->fileId == fileId) mine.push_back(i);
    // In page order: a file that grew is written from its start to its end.
    std::sort(mine.begin(), mine.end(), [](int a, int b) { return pool.buffers[a]->page < pool.buffers[b]->page; });
    int first = 0;
    for (int i : mine) {
        CzBuffer* b = pool.buffers[i];
        if (!b) continue;  // dropped by a full disk
        // After the first failure nothing more is written, yet with `dropThem` the remaining
        // buffers are still freed, their changes with them.
        if ((b->state & (CZB_CHANGED | CZB_WRITE)) && first == 0) {
            if (int rc = writeBuffer(b); rc != 0) first = rc == ENOSPC ? 28 : rc;
        }
        if (dropThem && pool.buffers[i]) drop(i);
    }
    return first;
}
