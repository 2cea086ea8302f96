// The structure check: the walk of the tree, the free list, the pages reached by neither, the
// statistics, and the loop of check, repair and re-check.
#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "utilities/compact/czengine.h"
#include "utilities/compact/tabverify.h"

namespace {

// The state of one pass.
struct Check {
    CzSlot* s = nullptr;
    uint32_t filePages = 0;
    bool partialPage = false;  // the file ends inside a page
    // One bit for each page number a 16-bit reference can hold, set when the tree or the free list
    // reaches the page.
    std::vector<uint8_t> reached = std::vector<uint8_t>(65536 / 8);
    // The highest page number marked so far; free list pages raise it too. The statistics take it
    // as the end of the file in use.
    uint32_t highest = 0;
    uint32_t perLevel[256] = {};
    // Counts every leaf entry, the closing sentinel included, so the printed total is one less.
    long records = 0;
    long load = 0;
    uint32_t freePages = 0;
    bool fault = false;

    bool marked(uint32_t page) const { return (reached[page / 8] >> (page % 8)) & 1; }
    // Page 10, for example, is bit 2 of byte 1.
    void mark(uint32_t page) {
        reached[page / 8] = static_cast<uint8_t>(reached[page / 8] | (1 << (page % 8)));
        if (page > highest) highest = page;
    }
    // Any report makes the whole pass faulty. A negative `byte` means that no byte belongs to the
    // fault.
    void report(const char* text, uint32_t page, long byte = -1) {
        fault = true;
        if (byte >= 0) czPrintf("\n\t%s: Page 0x%x, Byte 0x%lx", text, page, byte);
        else czPrintf("\n\t%s: Page 0x%x", text, page);
    }
};

int keyLength(const Check& c) { return c.s->hdr.keyLength; }

// A copy of page `page`; false when it lies beyond the file's end or cannot be read.
bool readPage(Check& c, uint32_t page, std::vector<uint8_t>& out) {
    if (page >= c.filePages) return false;
    // The page is copied and unpinned at once, so the recursion in walk holds copies and no pinned
    // buffers.
    CzBuffer* b = czGetPage(*c.s, static_cast<uint16_t>(page), true);
    if (!b) return false;
    out.assign(b->image(), b->image() + c.s->hdr.pageSize);
    czUnpin(b);
    return true;
}

// A free page never counts as parsed, whatever its entries look like.
bool parses(const Check& c, const std::vector<uint8_t>& img, uint32_t page) {
    return ziPageLevel(img.data()) != ZI_FREE_LEVEL && czPageParses(c.s->hdr, img.data(), static_cast<int>(page));
}

// The offset of the last entry of a parsed page, -1 when it has none.
int lastEntry(const Check& c, const std::vector<uint8_t>& img, uint32_t page) {
    return czEntryBefore(c.s->hdr, img.data(), static_cast<int>(page), ziPageUsed(img.data()));
}

bool allOnes(const uint8_t* key, int n) {
    for (int i = 0; i < n; ++i)
        if (key[i] != 0xFF) return false;
    return true;
}

// The first child named by the page `page` (an index page): true with *child, false when that
// page cannot be read or has no entry.
bool firstChild(Check& c, uint32_t page, uint16_t* child) {
    std::vector<uint8_t> img;
    if (!readPage(c, page, img) || !parses(c, img, page)) return false;
    const int first = ziFirstEntry(static_cast<int>(page));
    // The two bytes of the child number must lie within the used part before they are read.
    if (ziPageUsed(img.data()) < first + 2) return false;
    *child = ziGet16be(img.data() + first);
    return true;
}

// Checks `page` and, by recursion, the subtree below it. False abandons the whole walk, and a
// fault has then been reported; true only means that the walk may go on, since many faults are
// reported without stopping it. The verdict is therefore c.fault, not the result. `rightEdge`
// holds only on the path of last entries down from the root, which ends at the last leaf.
bool walk(Check& c, uint32_t page, bool rightEdge) {
    const int kl = keyLength(c);
    c.mark(page);
    std::vector<uint8_t> img;
    if (!readPage(c, page, img)) {
        c.report("Invalid page length", page);
        return false;
    }
    const uint8_t* p = img.data();
    const int level = ziPageLevel(p);
    const int used = ziPageUsed(p);
    const int first = ziFirstEntry(static_cast<int>(page));
    if (page == 0 && level != c.s->hdr.height) {
        c.report("Invalid index level", 0);
        return false;
    }
    // A page without entries is a fault too: even a file without records keeps the sentinel in its
    // leaf.
    if (used > c.s->hdr.pageSize || !parses(c, img, page) || used == first) {
        c.report("Invalid page length", page);
        return false;
    }
    ++c.perLevel[level];
    // Only entry bytes count as load; page 0 carries the file header besides its page header.
    c.load += used - ZI_PAGE_HEADER - (page == 0 ? ZI_FILE_HEADER_SIZE : 0);
    uint16_t back = ziPagePrev(p), fore = ziPageNext(p);
    if (page == 0) {
        // The root is alone on its level.
        if (back != 0) c.report("Invalid backward chain", 0);
        if (fore != 0) c.report("Invalid forward chain", 0);
        back = fore = 0;
    }
    // What the page's left neighbour ends with.
    uint16_t leftChild = 0;
    uint8_t previousKey[ZI_MAX_KEY] = {};
    if (back != 0) {
        std::vector<uint8_t> left;
        if (!readPage(c, back, left)) {
            c.report("Invalid backward chain", page);
            return false;
        }
        const int last = parses(c, left, back) ? lastEntry(c, left, back) : -1;
        if (last < 0) {
            c.report("Invalid page length", page);
            return false;
        }
        // The neighbour's last child is what this page's first child must name as its backward
        // link, and its last key is what the first key here must exceed. In a leaf these two bytes
        // are a length, and leftChild goes unused.
        leftChild = ziGet16be(left.data() + last);
        memcpy(previousKey, czEntryKey(left.data(), last), static_cast<size_t>(kl));
    }
    if (level == 0) {
        int lastAt = -1;
        for (int at = first; at < used; at += czEntrySize(c.s->hdr, p, 0, at, used)) {
            ++c.records;
            const uint8_t* key = czEntryKey(p, at);
            // Equal keys are reported as well, and the first key is measured against the last one
            // of the left neighbour, so the order holds across leaves.
            if (ziKeyCompare(previousKey, key, kl) >= 0)
                c.report("Non-sequential record in data level", page, at - first);
            memcpy(previousKey, key, static_cast<size_t>(kl));
            lastAt = at;
        }
        // The last leaf ends with the sentinel: the all-0xFF key, no more.
        if (rightEdge && (ziGet16be(p + lastAt) != kl || !allOnes(czEntryKey(p, lastAt), kl)))
            c.report("High key mis-match", page, lastAt - first);
        return true;
    }
    // An index entry is a two-byte child number and then the child's highest key: 12 bytes for a
    // key length of 10.
    const int size = kl + 2;
    for (int at = first; at < used; at += size) {
        const uint16_t child = ziGet16be(p + at);
        const bool last = at + size >= used;
        std::vector<uint8_t> kid;
        // A page marked earlier has a second parent or closes a loop; stopping here keeps the walk
        // finite.
        if (c.marked(child) || !readPage(c, child, kid)) {
            c.report("Invalid page reference", page, at);
            return false;
        }
        const int childLevel = ziPageLevel(kid.data());
        bool walked = false;
        // Going down only to lower levels bounds the recursion. Under a level 3 page, a level 3
        // child is reported and skipped, while a level 1 child is reported but still walked.
        if (childLevel >= level) {
            c.mark(child);
            c.report("Invalid index level", child);
        } else {
            if (level - childLevel != 1) c.report("Invalid index level", child);
            if (!walk(c, child, rightEdge && last)) return false;
            walked = true;
        }
        // The forward link expected in the child: the next entry's child, or for the last entry
        // the first child of the right neighbour, or 0 when there is none.
        uint16_t expectedFore = 0;
        bool foreKnown = true;
        if (!last) {
            if (ziKeyCompare(p + at + size + 2, p + at + 2, kl) <= 0) {
                c.report("Non-ascending key", page, at);
                return false;
            }
            expectedFore = ziGet16be(p + at + size);
        } else if (fore != 0 && !firstChild(c, fore, &expectedFore)) {
            c.report("Invalid forward chain", page);
            // With the neighbour unreadable there is nothing to compare, so the child's own
            // forward link is not judged.
            foreKnown = false;
        }
        // Only a walked child is known to parse, which lastEntry relies on.
        if (walked) {
            const int childLast = lastEntry(c, kid, child);
            if (childLast < 0 || ziKeyCompare(czEntryKey(kid.data(), childLast), p + at + 2, kl) != 0)
                c.report("High key mis-match", page, at);
            if (ziPagePrev(kid.data()) != leftChild) c.report("Invalid backward chain", child);
            if (foreKnown && ziPageNext(kid.data()) != expectedFore) c.report("Invalid forward chain", child);
        }
        leftChild = child;
    }
    return true;
}

// The free list, then the pages neither the tree nor the list reached. True when sound.
bool freeList(Check& c) {
    // Page 0 is the root and can never be free, so 0 ends the list. A marked page on the list is
    // either in use by the tree or already listed. Needs a walk without faults: pages that an
    // abandoned walk missed would show up here as unallocated.
    uint32_t page = c.s->hdr.freeHead;
    while (page != 0) {
        std::vector<uint8_t> img;
        if (c.marked(page) || !readPage(c, page, img) || ziPageLevel(img.data()) != ZI_FREE_LEVEL) {
            c.report("Free list corrupted", page);
            return false;
        }
        c.mark(page);
        ++c.freePages;
        page = ziPageNext(img.data());
    }
    bool sound = true;
    for (uint32_t pg = 0; pg < c.filePages; ++pg) {
        if (c.marked(pg)) continue;
        // Beyond the highest page in use, a fresh page that a growth left is harmless.
        std::vector<uint8_t> img;
        if (pg > c.highest && readPage(c, pg, img) && ziPageLevel(img.data()) == ZI_FREE_LEVEL) continue;
        c.report("Unallocated page", pg);
        sound = false;
    }
    if (c.partialPage) {
        // The incomplete tail is reported under the number after the last counted page.
        c.report("Unallocated page", c.filePages);
        sound = false;
    }
    return sound;
}

void statistics(const Check& c) {
    czPrintf("\tPage size %d bytes\n", c.s->hdr.pageSize);
    for (int level = 0; level < 256 && c.perLevel[level] != 0; ++level)
        czPrintf("\tLevel %2d: %u pages\n", level, c.perLevel[level]);
    // The share of pages in use, leaving out page 0: with highest 40 and 10 free, (40 - 10) * 100
    // / 40 gives 75.
    const long percent = c.highest ? (static_cast<long>(c.highest) - c.freePages) * 100 / c.highest : 0;
    czPrintf("\t%u total pages, %u free.  %ld%%\n", c.highest + 1, c.freePages, percent);
    // One percent of the bytes in use: 1024-byte pages with highest 40 give 41984 / 100 = 419, so
    // a load of 33520 prints 80%.
    const long divisor = static_cast<long>(c.s->hdr.pageSize) * (c.highest + 1) / 100;
    czPrintf("\tLoad factor %ld%%\n", divisor ? c.load / divisor : 0);
}

// Reads a line from standard input; false at its end before any character.
bool readLine(char& firstChar) {
    firstChar = 0;
    bool any = false;
    for (;;) {
        char ch;
        // Reading single bytes takes nothing past the newline, which leaves later answers in the
        // input for the next question.
        const ssize_t n = read(0, &ch, 1);
        if (n < 0 && errno == EINTR) continue;
        // A read error counts as end of input; a last line without a newline is still accepted.
        if (n <= 0) return any;
        if (!any) firstChar = ch;
        any = true;
        if (ch == '\n') return true;
    }
}

}  // namespace

bool tabverifyAsk(const char* file, bool preset, bool answer) {
    czPrintf("\n");
    if (preset) return answer;
    for (;;) {
        czPrintf("Repair %s? ", file);
        char first = 0;
        if (!readLine(first)) return false;
        // tolower is defined only for unsigned char values and EOF, hence the cast.
        const int c = tolower(static_cast<unsigned char>(first));
        if (c == 'y') return true;
        if (c == 'n') return false;
    }
}

int tabverifyCheck(const char* file, bool preset, bool answer, bool verbose) {
    bool rebuilt = false, converted = false;
    // Each pass opens and checks the file afresh. The two flags allow one conversion and one
    // rebuild, so the loop ends; every way out of a pass calls czRelease to match czInit.
    for (;;) {
        czInit();
        const int fd = czOpen(file, 0);
        if (fd < 0) {
            if (czErrno() == 101 && !converted && tabverifyConvert(file, preset, answer)) {
                converted = true;
                czRelease();
                continue;
            }
            czPrintError(file);
            if (!preset) {
                czPrintf("Enter to continue...");
                char ignored;
                readLine(ignored);
            }
            czRelease();
            return 1;
        }
        czPrintf("%s: ", file);
        Check c;
        c.s = czSlot(fd);
        struct stat st;
        if (fstat(fd, &st) == 0) c.partialPage = st.st_size % c.s->hdr.pageSize != 0;
        c.filePages = czOwner(*c.s).pages;
        walk(c, 0, true);
        // The free list is looked at only after a walk without faults.
        if (c.fault || !freeList(c)) {
            if (rebuilt) {
                czPrintf("\nunable to rebuild\n");
                czClose(fd);
                czRelease();
                return 1;
            }
            if (!tabverifyAsk(file, preset, answer)) {
                czClose(fd);
                czRelease();
                return 1;
            }
            // The rebuild closes `fd` itself, whether it succeeds or not, so this path must not
            // call czClose.
            if (!tabverifyRebuild(file, fd)) {
                czPrintf("unable to rebuild\n");
                czRelease();
                return 1;
            }
            czPrintf("\n%s: Complete - re-checking...\n", file);
            rebuilt = true;
            czRelease();
            continue;
        }
        czPrintf("\t%ld records\n", c.records - 1);
        if (verbose) statistics(c);
        czClose(fd);
        czRelease();
        return 0;
    }
}
