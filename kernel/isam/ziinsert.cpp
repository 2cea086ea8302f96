// Inserting an entry into a page: redistribution over the neighbours, new pages, root splits,
// and the positions of the handles moving with their records.
#include <string.h>

#include <vector>

#include "kernel/isam/ziengine.h"
#include "kernel/isam/zithread.h"
#include "kernel/isam/zitree.h"

namespace {

// Attempt 0 tries the page alone. Attempts 1 to 4 can bring in the left neighbour, the right
// neighbour, a new page and tight packing. Another step in ziTreeInsert needs a higher limit here,
// or it would not be reached.
constexpr int kAttempts = 5;

struct Entry {
    const uint8_t* bytes;
    int size;
};

// fills includes each page's header, so the entry bytes dealt to page i are fills[i] minus that
// header.
struct Deal {
    std::vector<int> fills;   // the dealt used count of each page
    std::vector<int> owner;   // page index of each entry
};

int header(const ZIBUFFER* b) { return ziFirstEntry(b->pageNo); }

// Deals the entries over the pages: 0 with the deal, or 141.
int distribute(const std::vector<ZIBUFFER*>& pages, const std::vector<Entry>& entries, int pageSize,
               bool packTarget, Deal& d) {
    const int k = static_cast<int>(pages.size());
    int total = 0;
    for (ZIBUFFER* b : pages) total += header(b);
    for (const Entry& e : entries) total += e.size;
    // The even share is rounded up: 1001 bytes over 2 pages, headers included, aim at 501. With
    // packTarget the aim starts at the full page, so one pass either fits or ends in 141.
    int target = packTarget ? pageSize : (total + k - 1) / k;
    for (;;) {
        if (target > pageSize) return 141;
        d.fills.assign(static_cast<size_t>(k), 0);
        d.owner.assign(entries.size(), 0);
        for (int i = 0; i < k; ++i) d.fills[static_cast<size_t>(i)] = header(pages[static_cast<size_t>(i)]);
        int page = 0;
        size_t n = 0;
        for (; n < entries.size(); ++n) {
            const int size = entries[n].size;
            // The entry that crosses the target still goes on the page, and pageSize is the hard
            // limit: at target 501, a page filled to 500 takes a 40-byte entry if 540 fits. page
            // does not go back, which keeps the entries in key order.
            while (page < k && (d.fills[static_cast<size_t>(page)] > target ||
                                d.fills[static_cast<size_t>(page)] + size > pageSize))
                ++page;
            if (page >= k) break;
            d.fills[static_cast<size_t>(page)] += size;
            d.owner[n] = page;
        }
        if (n == entries.size()) return 0;
        int over = 0;
        for (; n < entries.size(); ++n) over += entries[n].size;
        // Some bytes are left over here, so the target rises by at least 1 each round and the loop
        // ends. With 7 bytes left over on 3 pages it rises by 2 + 1 = 3.
        target += over / k + over % k;
    }
}

// Moves the positions of the handles on the pages taking part (leaf level, old layout still in
// place): each keeps its record.
void fixCursors(ZIOP& o, const std::vector<ZIBUFFER*>& pages, int pIndex, int atRel, int n,
                const Deal& d) {
    const int k = static_cast<int>(pages.size());
    std::vector<int> oldBytes(static_cast<size_t>(k)), newBytes(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) {
        oldBytes[static_cast<size_t>(i)] = ziPageUsed(pages[static_cast<size_t>(i)]->image) - header(pages[static_cast<size_t>(i)]);
        newBytes[static_cast<size_t>(i)] = d.fills[static_cast<size_t>(i)] - header(pages[static_cast<size_t>(i)]);
    }
    const bool currChk = ziCurrChk() != 0;
    const int32_t marker = ziThread().marker;
    ziLockAcquire(&o.file->lock, 1);
    ziFixupBegin(o.file);
    for (int32_t off = o.file->firstRab; off;) {
        auto* r = static_cast<ZIRAB*>(ziShmAddress(off));
        if (!r) break;
        off = r->next;
        const uint16_t page = ziFixupPage(r);
        int i = 0;
        while (i < k && pages[static_cast<size_t>(i)]->pageNo != page) ++i;
        if (i == k) continue;
        const int pos = r->offset;
        const int end = oldBytes[static_cast<size_t>(i)];
        // Past the end is stored as end + 1. Under CURRCHK a handle with another marker already
        // counts as past at the end itself. Such a handle stays on its page and gets the new end
        // plus 1.
        const bool past = currChk && r->marker != marker ? pos >= end : pos > end;
        if (past) {
            __atomic_store_n(&r->offset, static_cast<uint16_t>(newBytes[static_cast<size_t>(i)] + 1), __ATOMIC_RELEASE);
        } else {
            // g is the position counted over the pages laid end to end. With old byte counts 100
            // and 80, position 20 on the second page is 120. An 8-byte insert before it makes that
            // 130, and with new counts 95 and 95 it lands at 35 on the second page.
            int g = pos;
            for (int j = 0; j < i; ++j) g += oldBytes[static_cast<size_t>(j)];
            // The new entry goes in front of the one at atRel, so a handle standing there moves
            // along with its old entry. With ZIRAB_REPLACED it keeps the position and so stands on
            // the new entry.
            if (i > pIndex || (i == pIndex && (pos > atRel || (pos == atRel && !(ziRabFlags(r) & ZIRAB_REPLACED)))))
                g += n + 2;
            // A position on an entry follows the entry: one that lands exactly at a boundary is
            // the next page's first. Only a position at the end of its page's entries (nothing
            // there to follow) keeps to the end of the earlier page without CURRCHK.
            const bool onEntry = pos < end;
            int j = 0;
            while (j < k - 1 && (currChk || onEntry ? g >= newBytes[static_cast<size_t>(j)] : g > newBytes[static_cast<size_t>(j)])) {
                g -= newBytes[static_cast<size_t>(j)];
                ++j;
            }
            __atomic_store_n(&r->page, pages[static_cast<size_t>(j)]->pageNo, __ATOMIC_RELEASE);
            __atomic_store_n(&r->offset, static_cast<uint16_t>(g), __ATOMIC_RELEASE);
        }
        // Under CURRCHK a later fix-up with the same marker then takes a position exactly at the
        // end as a real one, not as past it.
        r->marker = marker;
    }
    // The flag has settled the tie at atRel and is now spent, so it is dropped along the file's
    // whole chain, also for handles on pages that took no part.
    for (int32_t off = o.file->firstRab; off;) {
        auto* r = static_cast<ZIRAB*>(ziShmAddress(off));
        if (!r) break;
        ziRabClear(r, ZIRAB_REPLACED);
        off = r->next;
    }
    ziFixupEnd(o.file);
    ziLockRelease(&o.file->lock);
}

// Gives a page taken for this insert back to the free chain (the insert failed).
void giveBack(ZICATALOG* file, ZIBUFFER* b) {
    // The chain head is shared by the whole file, so linking the page in front of it and moving
    // the head happen under one hold of the file lock.
    ziLockAcquire(&file->lock, 1);
    ziSetPageUsed(b->image, ZI_PAGE_HEADER);
    ziSetPagePrev(b->image, 0);
    ziSetPageNext(b->image, file->freeHead);
    ziSetPageLevel(b->image, ZI_FREE_LEVEL);
    file->freeHead = b->pageNo;
    ziLockRelease(&file->lock);
    ziPageRelease(file, b);
}

}  // namespace

int ziCheckSplitPages(ZIOP& o, int level) {
    // The count below includes the levels above, so later calls with the same ZIOP need not ask
    // again. A failed check is not remembered.
    if (o.pagesChecked) return 0;
    // A split at `level` needs its new page; its parent then takes one entry more and needs a
    // page of its own only when it is full, and so on up to the root, which needs two.
    const int height = o.file->height;
    // Bit l set means level l has room for one more entry. Levels from 64 up count as full, which
    // also keeps the shift in range.
    const auto roomy = [&](int l) { return l < 64 && ((o.roomyLevels >> l) & 1) != 0; };
    int need = 0;
    for (int l = level;; ++l) {
        // Example: with height 2 and no roomy level, a split at level 0 needs 1 + 1 + 2 = 4 pages.
        // If level 1 is roomy, it needs 1.
        if (l >= height) {
            need += 2;
            break;
        }
        ++need;
        if (roomy(l + 1)) break;
    }
    const int rc = ziPagesAvailable(o.file, 2, need);
    o.pagesChecked = rc == 0;
    return rc;
}

// Widens the set of pages until distribute can deal the old entries and the new one over it, then
// rewrites those pages. P comes in held exclusively and is released on every return. at must be an
// entry boundary or lie at or past the used count, otherwise the new entry would not be gathered.
// ZI_PARENT_UPDATE tells the caller to apply the keys and flags in r to the parent.
int ziTreeInsert(ZIOP& o, ZIBUFFER* P, int at, ZIRESULT& r, const uint8_t* bytes, int n, uint16_t child) {
    ZICATALOG* f = o.file;
    const int kl = f->keyLength;
    const int level = ziPageLevel(P->image);
    const bool leaf = level == 0;
    std::vector<uint8_t> entry(static_cast<size_t>(n) + 2);
    ziPut16be(entry.data(), static_cast<uint16_t>(leaf ? n : child));
    memcpy(entry.data() + 2, bytes, static_cast<size_t>(n));

    std::vector<ZIBUFFER*> pages{P};
    int pIndex = 0;
    ZIBUFFER *left = nullptr, *made = nullptr, *right = nullptr, *root = nullptr;
    uint16_t leftNext = 0, pPrev = 0;
    bool pack = o.pack;
    int step = 0;
    Deal deal;
    std::vector<Entry> entries;

    // Entries are not rewritten before a deal succeeds, so undoing means restoring the sibling
    // links, freeing the pages taken here and releasing the others.
    auto fail = [&](int rc) {
        if (made) {
            if (left) ziSetPageNext(left->image, leftNext);
            ziSetPagePrev(P->image, pPrev);
        }
        for (ZIBUFFER* b : pages) {
            if (b == made || (root && b == P)) giveBack(f, b);
            else ziReleaseExclusive(b);
        }
        if (root) ziReleaseExclusive(root);
        return rc;
    };

    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            if (attempt >= kAttempts) return fail(141);
            // The root must stay page 0, so its entries move to a fresh page that is then split
            // like any other. Page 0 itself is left untouched until the deal stands.
            if (P->pageNo == 0 && !root) {
                ZIBUFFER* copy = nullptr;
                if (int rc = ziCheckSplitPages(o, level); rc != 0) return fail(rc);
                if (int rc = ziPageNew(f, 2, &copy); rc != 0) return fail(rc);
                const int used0 = ziPageUsed(P->image);
                memcpy(copy->image + ZI_PAGE_HEADER, P->image + ZI_PAGE0_ENTRIES,
                       static_cast<size_t>(used0 - ZI_PAGE0_ENTRIES));
                ziSetPageUsed(copy->image, static_cast<uint16_t>(ZI_PAGE_HEADER + used0 - ZI_PAGE0_ENTRIES));
                ziSetPageLevel(copy->image, static_cast<uint8_t>(level));
                ziSetPageNext(copy->image, ziPageNext(P->image));
                ziSetPagePrev(copy->image, ziPagePrev(P->image));
                // Entries start at a different offset on page 0, so the insert position is rebased
                // to the copy.
                at = at - ZI_PAGE0_ENTRIES + ZI_PAGE_HEADER;
                root = P;
                P = copy;
                pages[static_cast<size_t>(pIndex)] = copy;
            }
            // A missing neighbour adds nothing, and the loop goes on to the next step within the
            // same attempt.
            for (bool added = false; !added;) {
                if (step == 0) {
                    step = 1;
                    if (uint16_t prev = ziPagePrev(P->image); prev != 0) {
                        if (int rc = pagebuffOpen(f, prev, ZI_LOCK_EXCLUSIVE, &left); rc != 0) {
                            left = nullptr;
                            return fail(rc);
                        }
                        pages.insert(pages.begin(), left);
                        ++pIndex;
                        added = true;
                    }
                } else if (step == 1) {
                    step = 2;
                    if (uint16_t next = ziPageNext(P->image); next != 0) {
                        if (int rc = pagebuffOpen(f, next, ZI_LOCK_EXCLUSIVE, &right); rc != 0) {
                            right = nullptr;
                            return fail(rc);
                        }
                        pages.push_back(right);
                        added = true;
                    }
                } else if (step == 2) {
                    step = 3;
                    if (int rc = ziCheckSplitPages(o, level); rc != 0) return fail(rc);
                    if (int rc = ziPageNew(f, 2, &made); rc != 0) {
                        made = nullptr;
                        return fail(rc);
                    }
                    ziSetPageLevel(made->image, static_cast<uint8_t>(level));
                    // The new page goes to the left of P, so just the left neighbour's next link
                    // and P's prev link change. Both old values are kept for fail.
                    pPrev = ziPagePrev(P->image);
                    ziSetPagePrev(made->image, pPrev);
                    ziSetPageNext(made->image, P->pageNo);
                    if (left) {
                        leftNext = ziPageNext(left->image);
                        ziSetPageNext(left->image, made->pageNo);
                    }
                    ziSetPagePrev(P->image, made->pageNo);
                    pages.insert(pages.begin() + pIndex, made);
                    ++pIndex;
                    added = true;
                } else if (step == 3) {
                    step = 4;
                    pack = true;
                    added = true;
                } else {
                    return fail(141);
                }
            }
        }
        // Rebuilt on each attempt, because the pages taking part, pIndex and at may have changed.
        entries.clear();
        for (size_t i = 0; i < pages.size(); ++i) {
            ZIBUFFER* b = pages[i];
            const int used = ziPageUsed(b->image);
            for (int x = header(b); x < used; x += ziEntrySize(f, b->image, x)) {
                if (static_cast<int>(i) == pIndex && x == at) entries.push_back({entry.data(), n + 2});
                entries.push_back({b->image + x, ziEntrySize(f, b->image, x)});
            }
            if (static_cast<int>(i) == pIndex && at >= used) entries.push_back({entry.data(), n + 2});
        }
        const bool rootLevel = level == f->height;
        if (distribute(pages, entries, f->pageSize, pack && !rootLevel, deal) == 0) break;
    }

    // This must run before the rewrite, because it reads the old used counts from the pages.
    if (leaf) fixCursors(o, pages, pIndex, at - header(P), n, deal);
    // Lay the entries out afresh: gather them first, since they live in the pages being rewritten.
    std::vector<uint8_t> all;
    for (const Entry& e : entries) all.insert(all.end(), e.bytes, e.bytes + e.size);
    size_t from = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        ZIBUFFER* b = pages[i];
        const int bytesHere = deal.fills[i] - header(b);
        memcpy(b->image + header(b), all.data() + from, static_cast<size_t>(bytesHere));
        from += static_cast<size_t>(bytesHere);
        ziSetPageUsed(b->image, static_cast<uint16_t>(deal.fills[i]));
    }

    r.flags = 0;
    // Copies the first kl bytes behind the last entry's two-byte prefix, or returns false for a
    // page without entries.
    auto lastKey = [&](ZIBUFFER* b, uint8_t* out) {
        const int last = ziLastEntry(f, b);
        if (last < 0) return false;
        memcpy(out, b->image + last + 2, static_cast<size_t>(kl));
        return true;
    };
    if ((right || made) && lastKey(P, r.keyB)) r.flags |= ZIR_HIGH;
    if (made && lastKey(made, r.keyC)) {
        r.flags |= ZIR_SPLIT;
        r.newPage = made->pageNo;
    }
    if (left && lastKey(left, r.keyA)) r.flags |= ZIR_LEFT;

    int rc = 0;
    // The tree grows by one level: page 0 becomes the parent of the new page and the copy, with
    // one entry for each holding its page number and last key. With kl = 10 these take 2 * 12 = 24
    // bytes. The flags are cleared because no parent is left to update.
    if (root) {
        ziLockAcquire(&f->lock, 1);
        ++f->height;
        ziLockRelease(&f->lock);
        uint8_t* img = root->image;
        ziSetPageLevel(img, static_cast<uint8_t>(f->height));
        uint8_t* e = img + ZI_PAGE0_ENTRIES;
        ziPut16be(e, made->pageNo);
        memcpy(e + 2, r.keyC, static_cast<size_t>(kl));
        e += kl + 2;
        ziPut16be(e, P->pageNo);
        memcpy(e + 2, r.keyB, static_cast<size_t>(kl));
        ziSetPageUsed(img, static_cast<uint16_t>(ZI_PAGE0_ENTRIES + 2 * (kl + 2)));
        r.flags = 0;
    }
    // An error does not stop the releases, and the first one is returned.
    for (ZIBUFFER* b : pages)
        if (int w = ziPageRelease(f, b); w != 0 && rc == 0) rc = w;
    if (root)
        if (int w = ziPageRelease(f, root); w != 0 && rc == 0) rc = w;
    if (rc != 0) return rc;
    return r.flags ? ZI_PARENT_UPDATE : 0;
}
