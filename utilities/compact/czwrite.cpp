// The compact engine's changes: write, insert, replace and delete down the tree, the spread of
// entries over neighbouring pages when one page cannot take an entry, the split that adds a page,
// the root's growth, and the positions of the file's other descriptors.
//
// Every change is planned before a page is touched: a spread is worked out on the entries' sizes
// first, and a split first makes sure of every page the write may need up to the root (the page
// of its level, one for each full parent, two for a full root). A write refused for want of
// pages or room (117, 120) leaves the file as it was.
#include <string.h>

#include <vector>

#include "utilities/compact/czengine.h"

namespace {

// One write or delete.
struct Op {
    CzSlot* s = nullptr;
    int mode = 0;  // 48 write, 49 insert, 50 replace, 64 delete
    const uint8_t* record = nullptr;
    int length = 0;
    bool bulk = false;
    uint64_t roomy[4] = {};  // bit l: the page of level l on the path takes one more index entry
    bool pagesChecked = false;
    // Where the descriptor stands afterwards.
    uint16_t posPage = 0;
    int posAt = 0;
    bool posRead = false;
};

// What a level tells its parent.
struct Report {
    bool left = false;     // the left neighbour's high key is leftKey
    bool high = false;     // this page's high key is highKey
    bool added = false;    // the page addedPage (high key addedKey) was put before this page
    bool removed = false;  // this page was freed
    uint16_t addedPage = 0;
    uint8_t leftKey[ZI_MAX_KEY];
    uint8_t highKey[ZI_MAX_KEY];
    uint8_t addedKey[ZI_MAX_KEY];
};

bool roomyAt(const Op& op, int level) { return level < 256 && ((op.roomy[level / 64] >> (level % 64)) & 1); }
void setRoomy(Op& op, int level, bool on) {
    if (on) op.roomy[level / 64] |= uint64_t(1) << (level % 64);
}

int header(uint16_t page) { return ziFirstEntry(page); }

// The key of the last entry of a page (nullptr when it has none).
const uint8_t* lastKey(const CzSlot& s, CzBuffer* b) {
    const int at = czEntryBefore(s.hdr, b->image(), b->page, ziPageUsed(b->image()));
    return at < 0 ? nullptr : czEntryKey(b->image(), at);
}

void copyKey(const CzSlot& s, uint8_t* to, const uint8_t* from) { memcpy(to, from, s.hdr.keyLength); }

// Other descriptors of the file positioned on `page`.
template <class Fn>
void eachPositioned(CzSlot& s, uint16_t page, Fn&& fn) {
    if (page == 0) return;
    for (int fd : czOpenDescriptors()) {
        CzSlot* o = czSlotAt(fd);
        if (o->fileId == s.fileId && o->curPage == page) fn(*o);
    }
}

// Works out how entries of the given sizes spread over pages whose entries start at the given
// offsets. counts[k]: entries of page k. Every page keeps one entry at least. False when they do
// not fit.
bool spread(const std::vector<int>& headers, const std::vector<int>& sizes, int pageSize, bool full,
            std::vector<int>& counts) {
    const int n = static_cast<int>(headers.size()), m = static_cast<int>(sizes.size());
    if (m < n) return false;
    long d = 0;
    for (int h : headers) d += h;
    for (int e : sizes) d += e;
    long target = full ? pageSize : (d + n - 1) / n;
    const long step = full ? 1 : (pageSize - target) / 2 + 1;
    for (; target <= pageSize; target += step) {
        counts.assign(static_cast<size_t>(n), 0);
        int k = 0;
        long fill = headers[0];
        bool fits = true;
        for (int j = 0; j < m && fits; ++j) {
            while (k + 1 < n && counts[k] > 0 &&
                   (fill > target || fill + sizes[j] > pageSize || m - j <= n - 1 - k)) {
                ++k;
                fill = headers[k];
            }
            if (fill + sizes[j] > pageSize) fits = false;
            fill += sizes[j];
            ++counts[k];
        }
        if (fits && counts[n - 1] > 0) return true;
        if (step <= 0) break;
    }
    return false;
}

// The pages a split at `level` may need, had (117, 118 otherwise); checked once a write.
int checkSplitPages(Op& op, int level) {
    if (op.pagesChecked) return 0;
    const int height = op.s->hdr.height;
    if (height >= ZI_FREE_LEVEL - 1) return 117;
    int need = 0;
    for (int l = level;; ++l) {
        if (l >= height) {
            need += 2;
            break;
        }
        ++need;
        if (roomyAt(op, l + 1)) break;
    }
    const int rc = czPagesAvailable(*op.s, need);
    op.pagesChecked = rc == 0;
    return rc;
}

// An entry of the pages being spread: where it is now (page index and offset; -1 for the new one)
// and its bytes.
struct Entry {
    int pageIndex;
    int at;
    int size;
    const uint8_t* bytes;
};

// Puts an entry (`bytes`, `size` bytes with its prefix) into the pinned page `b` at offset `at`,
// in place of the `oldSize` bytes there (0: an insert), spreading entries over the neighbours or
// a new page when it does not fit. Reports the new high keys and an added page.
int place(Op& op, CzBuffer* b, int at, int oldSize, const uint8_t* bytes, int size, Report& out) {
    CzSlot& s = *op.s;
    const int P = s.hdr.pageSize;
    const int level = ziPageLevel(b->image());
    const bool rootPage = b->page == 0;
    const bool full = op.bulk && level != s.hdr.height;
    const int used = ziPageUsed(b->image());
    const uint16_t backNo = rootPage ? 0 : ziPagePrev(b->image());
    const uint16_t foreNo = rootPage ? 0 : ziPageNext(b->image());

    std::vector<CzBuffer*> held;  // pinned here, unpinned at the end
    auto finish = [&](int rc) {
        for (CzBuffer* h : held) czUnpin(h);
        return rc;
    };
    CzBuffer* back = nullptr;
    CzBuffer* fore = nullptr;
    struct Plan {
        bool withBack, withFore, withNew, full;
    };
    if (used - oldSize + size <= P) {
        // It fits: the entries behind it move, and so do the positions on them.
        uint8_t* img = b->image();
        memmove(img + at + size, img + at + oldSize, static_cast<size_t>(used - at - oldSize));
        memcpy(img + at, bytes, static_cast<size_t>(size));
        ziSetPageUsed(img, static_cast<uint16_t>(used - oldSize + size));
        czChanged(b);
        if (level == 0) {
            const int first = header(b->page);
            eachPositioned(s, b->page, [&](CzSlot& o) {
                const int off = o.curOffset + first;
                if (off > at || (off == at && oldSize == 0))
                    o.curOffset = static_cast<uint16_t>(o.curOffset + size - oldSize);
            });
            op.posPage = b->page;
            op.posAt = at;
            op.posRead = true;
        }
        if (at + size == used - oldSize + size) {
            out.high = true;
            copyKey(s, out.highKey, bytes + 2);
        }
        return 0;
    }
    std::vector<Plan> plans;
    if (backNo) plans.push_back({true, false, false, full});
    if (foreNo) plans.push_back({backNo != 0, true, false, full});
    plans.push_back({backNo != 0, foreNo != 0, true, full});
    if (!full) plans.push_back({backNo != 0, foreNo != 0, true, true});
    for (const Plan& plan : plans) {
        if (plan.withBack && !back) {
            if (!(back = czTreePage(s, backNo, level))) return finish(czErrno());
            held.push_back(back);
        }
        if (plan.withFore && !fore) {
            if (!(fore = czTreePage(s, foreNo, level))) return finish(czErrno());
            held.push_back(fore);
        }
        // The pages in key order (nullptr: the new page) and their entries with the new one.
        std::vector<CzBuffer*> pages;
        if (plan.withBack) pages.push_back(back);
        if (plan.withNew) pages.push_back(nullptr);
        const int self = static_cast<int>(pages.size());
        pages.push_back(b);
        if (plan.withFore) pages.push_back(fore);
        std::vector<Entry> entries;
        int placed = -1;
        for (int k = 0; k < static_cast<int>(pages.size()); ++k) {
            CzBuffer* pg = pages[k];
            if (!pg) continue;
            const uint8_t* img = pg->image();
            const int u = ziPageUsed(img);
            for (int x = header(pg->page); x < u;) {
                const int sz = czEntrySize(s.hdr, img, level, x, u);
                if (k == self && x == at) {
                    placed = static_cast<int>(entries.size());
                    entries.push_back({k, oldSize ? x : -1, size, bytes});
                    if (oldSize) {
                        x += sz;
                        continue;
                    }
                }
                entries.push_back({k, x, sz, img + x});
                x += sz;
            }
            if (k == self && at >= u) {
                placed = static_cast<int>(entries.size());
                entries.push_back({k, -1, size, bytes});
            }
        }
        std::vector<int> headers, sizes, counts;
        for (CzBuffer* pg : pages) headers.push_back(pg ? header(pg->page) : ZI_PAGE_HEADER);
        for (const Entry& e : entries) sizes.push_back(e.size);
        if (!spread(headers, sizes, P, plan.full, counts)) continue;
        CzBuffer* made = nullptr;
        if (plan.withNew) {
            if (int rc = checkSplitPages(op, level); rc != 0) return finish(rc);
            if (!(made = czNewPage(s))) return finish(czErrno());
            held.push_back(made);
            uint8_t* m = made->image();
            ziSetPageLevel(m, static_cast<uint8_t>(level));
            ziSetPagePrev(m, backNo);
            ziSetPageNext(m, b->page);
            if (back) {
                ziSetPageNext(back->image(), made->page);
                czChanged(back);
            }
            ziSetPagePrev(b->image(), made->page);
            pages[self - 1] = made;
        }
        // Lay the entries out afresh from a copy: they live in the pages being rewritten.
        std::vector<uint8_t> all;
        std::vector<int> from(entries.size());
        for (size_t j = 0; j < entries.size(); ++j) {
            from[j] = static_cast<int>(all.size());
            all.insert(all.end(), entries[j].bytes, entries[j].bytes + entries[j].size);
        }
        std::vector<uint16_t> newPage(entries.size());
        std::vector<int> newAt(entries.size());
        size_t j = 0;
        for (size_t k = 0; k < pages.size(); ++k) {
            uint8_t* img = pages[k]->image();
            int w = header(pages[k]->page);
            for (int c = 0; c < counts[k]; ++c, ++j) {
                memcpy(img + w, all.data() + from[j], static_cast<size_t>(entries[j].size));
                newPage[j] = pages[k]->page;
                newAt[j] = w;
                w += entries[j].size;
            }
            ziSetPageUsed(img, static_cast<uint16_t>(w));
            czChanged(pages[k]);
        }
        if (level == 0) {
            // Positions stay on their records, wherever those went (one on the replaced record on
            // its new version). One past its page's last record goes on to the record that
            // follows, or to the end of the last page when none does, as not yet read.
            // Each position is moved once: it may move onto another of these pages.
            const auto wasAt = [&](size_t e) { return entries[e].at >= 0 ? entries[e].at : oldSize ? at : -1; };
            struct Moved {
                CzSlot* slot;
                int k, off;
            };
            std::vector<Moved> moved;
            for (size_t k = 0; k < pages.size(); ++k) {
                if (!pages[k] || pages[k] == made) continue;
                const uint16_t pageNo = pages[k]->page;
                eachPositioned(s, pageNo, [&](CzSlot& o) {
                    moved.push_back({&o, static_cast<int>(k), o.curOffset + header(pageNo)});
                });
            }
            for (const Moved& m : moved) {
                CzSlot& o = *m.slot;
                size_t e = 0;
                while (e < entries.size() &&
                       (entries[e].pageIndex < m.k || (entries[e].pageIndex == m.k && wasAt(e) < m.off)))
                    ++e;
                if (e < entries.size()) {
                    o.curPage = newPage[e];
                    o.curOffset = static_cast<uint16_t>(newAt[e] - header(newPage[e]));
                    if (entries[e].pageIndex != m.k || wasAt(e) != m.off)
                        o.flags &= static_cast<uint16_t>(~CZS_POSITIONED);
                } else {
                    CzBuffer* end = pages.back();
                    o.curPage = end->page;
                    o.curOffset = static_cast<uint16_t>(ziPageUsed(end->image()) - header(end->page));
                    o.flags &= static_cast<uint16_t>(~CZS_POSITIONED);
                }
            }
            op.posPage = newPage[static_cast<size_t>(placed)];
            op.posAt = newAt[static_cast<size_t>(placed)];
            op.posRead = true;
        }
        if (back) {
            out.left = true;
            copyKey(s, out.leftKey, lastKey(s, back));
        }
        if (const uint8_t* k = lastKey(s, b)) {
            out.high = true;
            copyKey(s, out.highKey, k);
        }
        if (made) {
            out.added = true;
            out.addedPage = made->page;
            copyKey(s, out.addedKey, lastKey(s, made));
        }
        return finish(0);
    }
    return finish(120);
}

// Removes the record at `at` of the pinned leaf; frees the page when it is left empty.
int removeRecord(Op& op, CzBuffer* b, int at, Report& out) {
    CzSlot& s = *op.s;
    uint8_t* img = b->image();
    const int used = ziPageUsed(img);
    const int size = czEntrySize(s.hdr, img, 0, at, used);
    memmove(img + at, img + at + size, static_cast<size_t>(used - at - size));
    const int now = used - size;
    ziSetPageUsed(img, static_cast<uint16_t>(now));
    czChanged(b);
    const uint16_t next = ziPageNext(img);
    const int first = header(b->page);
    // Positions behind the gap move back; one on the removed record now stands on its follower;
    // one at the page's end goes on to the next page.
    eachPositioned(s, b->page, [&](CzSlot& o) {
        const int off = o.curOffset + first;
        if (off > at) {
            o.curOffset = static_cast<uint16_t>(o.curOffset - size);
        } else if (off == at) {
            if (o.flags & CZS_POSITIONED) o.flags &= static_cast<uint16_t>(~CZS_POSITIONED);
            else o.flags |= CZS_DELETED;
        }
        if (o.curOffset + first >= now && next != 0) {
            o.curPage = next;
            o.curOffset = 0;
        }
    });
    op.posPage = at < now || next == 0 ? b->page : next;
    op.posAt = at < now || next == 0 ? at : ZI_PAGE_HEADER;
    op.posRead = false;
    if (now == first && b->page != 0) {
        if (int rc = czFreePage(s, b); rc != 0) return rc;
        out.removed = true;
        return 0;
    }
    if (at == now) {
        if (const uint8_t* k = lastKey(s, b)) {
            out.high = true;
            copyKey(s, out.highKey, k);
        }
    }
    return 0;
}

int change(Op& op, uint16_t page, int level, Report& out);

int leafChange(Op& op, uint16_t page, Report& out) {
    CzSlot& s = *op.s;
    const int kl = s.hdr.keyLength;
    CzBuffer* b = czTreePage(s, page, 0);
    if (!b) return czErrno();
    uint8_t* img = b->image();
    const int used = ziPageUsed(img);
    int at = header(page), cmp = 1;
    while (at < used) {
        cmp = ziKeyCompare(czEntryKey(img, at), op.record, kl);
        if (cmp >= 0) break;
        at += czEntrySize(s.hdr, img, 0, at, used);
    }
    if (at >= used) {
        czUnpin(b);
        return 107;
    }
    const bool equal = cmp == 0;
    op.posPage = page;
    op.posAt = at;
    op.posRead = false;
    int rc = 0;
    if (op.mode == CZ_DELETE) {
        rc = equal ? removeRecord(op, b, at, out) : 108;
    } else if (op.mode == CZ_INSERT && equal) {
        rc = 109;
    } else if (op.mode == CZ_REPLACE && !equal) {
        rc = 108;
    } else {
        std::vector<uint8_t> entry(static_cast<size_t>(op.length) + 2);
        ziPut16be(entry.data(), static_cast<uint16_t>(op.length));
        memcpy(entry.data() + 2, op.record, static_cast<size_t>(op.length));
        const int oldSize = equal ? czEntrySize(s.hdr, img, 0, at, used) : 0;
        rc = place(op, b, at, oldSize, entry.data(), static_cast<int>(entry.size()), out);
    }
    czUnpin(b);
    return rc;
}

int indexChange(Op& op, uint16_t page, int level, Report& out) {
    CzSlot& s = *op.s;
    const int kl = s.hdr.keyLength;
    CzBuffer* b = czTreePage(s, page, level);
    if (!b) return czErrno();
    const uint8_t* img = b->image();
    int used = ziPageUsed(img);
    const int at = czIndexStop(s.hdr, img, page, op.record);
    if (at >= used) {
        czUnpin(b);
        return 107;
    }
    setRoomy(op, level, used + kl + 2 <= s.hdr.pageSize);
    const uint16_t child = ziGet16be(img + at);
    czUnpin(b);
    Report sub;
    if (int rc = change(op, child, level - 1, sub); rc != 0) return rc;
    if (!sub.left && !sub.high && !sub.added && !sub.removed) return 0;

    if (!(b = czTreePage(s, page, level))) return czErrno();
    uint8_t* p = b->image();
    auto setKey = [&](CzBuffer* in, int x, const uint8_t* key) {
        if (memcmp(in->image() + x + 2, key, static_cast<size_t>(kl)) == 0) return;
        memcpy(in->image() + x + 2, key, static_cast<size_t>(kl));
        czChanged(in);
    };
    int rc = 0;
    if (sub.left) {
        const int before = czEntryBefore(s.hdr, p, page, at);
        const uint16_t backNo = page == 0 ? 0 : ziPagePrev(p);
        if (before >= 0) {
            setKey(b, before, sub.leftKey);
        } else if (backNo != 0) {
            // The child's left neighbour hangs from this page's left neighbour.
            if (CzBuffer* back = czTreePage(s, backNo, level)) {
                const int last = czEntryBefore(s.hdr, back->image(), backNo, ziPageUsed(back->image()));
                if (last >= 0) {
                    setKey(back, last, sub.leftKey);
                    out.left = true;
                    copyKey(s, out.leftKey, sub.leftKey);
                }
                czUnpin(back);
            } else {
                rc = czErrno();
            }
        }
    }
    if (rc == 0 && sub.removed) {
        memmove(p + at, p + at + kl + 2, static_cast<size_t>(used - at - kl - 2));
        used -= kl + 2;
        ziSetPageUsed(p, static_cast<uint16_t>(used));
        czChanged(b);
        if (used == header(page) && page != 0) {
            rc = czFreePage(s, b);
            out.removed = rc == 0;
        } else if (at == used) {
            out.high = true;
            copyKey(s, out.highKey, lastKey(s, b));
        }
    } else if (rc == 0) {
        if (sub.high) {
            setKey(b, at, sub.highKey);
            if (at + kl + 2 == used) {
                out.high = true;
                copyKey(s, out.highKey, sub.highKey);
            }
        }
        if (sub.added) {
            uint8_t entry[ZI_MAX_KEY + 2];
            ziPut16be(entry, sub.addedPage);
            memcpy(entry + 2, sub.addedKey, static_cast<size_t>(kl));
            rc = place(op, b, at, 0, entry, kl + 2, out);
        }
    }
    czUnpin(b);
    return rc;
}

int change(Op& op, uint16_t page, int level, Report& out) {
    return level == 0 ? leafChange(op, page, out) : indexChange(op, page, level, out);
}

// Page 0 was split (the page put before it holds its lower entries): its entries go to a new
// page of its level and it becomes the root of both, one level up.
int growRoot(Op& op, const Report& r) {
    CzSlot& s = *op.s;
    const int kl = s.hdr.keyLength;
    CzBuffer* root = czTreePage(s, 0, s.hdr.height);
    if (!root) return czErrno();
    CzBuffer* copy = czNewPage(s);
    CzBuffer* lower = copy ? czGetPage(s, r.addedPage, true) : nullptr;
    if (!lower) {
        czUnpin(copy);
        czUnpin(root);
        return czErrno();
    }
    uint8_t* p = root->image();
    uint8_t* c = copy->image();
    const int used = ziPageUsed(p);
    memcpy(c + ZI_PAGE_HEADER, p + ZI_PAGE0_ENTRIES, static_cast<size_t>(used - ZI_PAGE0_ENTRIES));
    ziSetPageUsed(c, static_cast<uint16_t>(ZI_PAGE_HEADER + used - ZI_PAGE0_ENTRIES));
    ziSetPageLevel(c, static_cast<uint8_t>(s.hdr.height));
    ziSetPagePrev(c, r.addedPage);
    ziSetPageNext(c, 0);
    ziSetPageNext(lower->image(), copy->page);
    czChanged(lower);
    const uint8_t* copyHigh = lastKey(s, copy);
    ziSetPagePrev(p, 0);
    ziSetPageNext(p, 0);
    ++s.hdr.height;
    ziSetPageLevel(p, static_cast<uint8_t>(s.hdr.height));
    uint8_t* e = p + ZI_PAGE0_ENTRIES;
    ziPut16be(e, r.addedPage);
    memcpy(e + 2, r.addedKey, static_cast<size_t>(kl));
    ziPut16be(e + kl + 2, copy->page);
    memcpy(e + kl + 4, copyHigh, static_cast<size_t>(kl));
    ziSetPageUsed(p, static_cast<uint16_t>(ZI_PAGE0_ENTRIES + 2 * (kl + 2)));
    czChanged(root);
    czUnpin(lower);
    czUnpin(copy);
    czUnpin(root);
    return czWriteHeader(s);
}

int run(Op& op) {
    CzSlot& s = *op.s;
    if (s.flags & CZS_READONLY) return czFail(131);
    if (op.bulk) s.flags |= CZS_BULK;
    Report r;
    int rc = change(op, 0, s.hdr.height, r);
    if (rc == 0 && r.added) rc = growRoot(op, r);
    s.flags &= static_cast<uint16_t>(~CZS_BULK);
    if (op.posPage != 0) {
        s.curPage = op.posPage;
        s.curOffset = static_cast<uint16_t>(op.posAt - header(op.posPage));
        s.flags = static_cast<uint16_t>((s.flags & ~(CZS_POSITIONED | CZS_DELETED)) |
                                        (rc == 0 && op.posRead ? CZS_POSITIONED : 0));
    }
    if (rc != 0) {
        s.haveLastKey = false;
        return czFail(rc);
    }
    memcpy(s.lastKey, op.record, s.hdr.keyLength);
    s.haveLastKey = true;
    return 0;
}

}  // namespace

int czWrite(int fd, const void* record, int length, int mode) {
    CzSlot* s = czSlot(fd);
    if (!s) return -1;
    if (s->flags & CZS_READONLY) return czFail(131);
    if (!record) return czFail(112);
    if (length < s->hdr.keyLength || length > czRecordLimit(s->hdr.pageSize)) return czFail(115);
    Op op;
    op.s = s;
    op.bulk = (mode & CZ_BULK_BITS) != 0;
    op.mode = mode & ~CZ_BULK_BITS;
    if (op.mode != CZ_WRITE && op.mode != CZ_INSERT && op.mode != CZ_REPLACE) return czFail(112);
    op.record = static_cast<const uint8_t*>(record);
    op.length = length;
    if (czIsSentinelKey(s->hdr, op.record)) return czFail(112);
    return run(op);
}

int czDelete(int fd, const void* key) {
    CzSlot* s = czSlot(fd);
    if (!s) return -1;
    if (s->flags & CZS_READONLY) return czFail(131);
    if (!key) return czFail(112);
    Op op;
    op.s = s;
    op.mode = CZ_DELETE;
    op.record = static_cast<const uint8_t*>(key);
    op.length = s->hdr.keyLength;
    if (czIsSentinelKey(s->hdr, op.record)) return czFail(108);
    return run(op);
}
