// The tree under many changes: a model comparison, the structure checked from the file's bytes,
// append packing, root splits, freeing, the page limit, and the positions of other handles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "kernel/isam/zitest_fixture.h"
#include "platform/registry/registry.h"

namespace {

// The key is the first ten bytes of a record. An interior entry therefore takes kKey + 2 = 12
// bytes: a two-byte child page number, then the key.
constexpr int kKey = 10;

// The zero padding makes byte order equal numeric order, so the int-keyed models below sort as the
// tree does. 'K' and nine digits give exactly kKey characters for 0 to 999999999; keyOf(15) is
// "K000000015".
std::string keyOf(int n) {
    char k[16];
    snprintf(k, sizeof k, "K%09d", n);
    return k;
}

// The key leads and the fill pads it to `length`. A length below kKey would cut the key itself, so
// callers pass at least 12.
std::string recordOf(int n, int length, char fill) {
    std::string r = keyOf(n);
    r.resize(static_cast<size_t>(length), fill);
    return r;
}

// Checks the tree in the file's bytes; "" when sound, else what is wrong.
struct TreeFacts {
    // checkTree appends to the vectors without clearing them, so each check needs a fresh
    // TreeFacts. After an error the facts are only filled up to where the walk stopped.
    int height = 0;
    int pages = 0;
    std::vector<int> leaves;       // in key order
    std::vector<int> leafUsed;
    std::vector<int> freePages;
    std::vector<int> page0Entries;  // children of page 0
    int page0Used = 0;
    // The one field the caller sets before the check; the others are results.
    bool orphansAllowed = false;  // fresh pages a killed writer added to the file
};

// Works on the bytes alone, without the engine. It walks down from page 0, then compares the
// sibling links with the leaf order found, follows the free chain, and finally looks for pages
// neither reached. The `seen` counts are shared by these steps, so a page that is both in the tree
// and on the free chain is caught too.
std::string checkTree(const std::string& bytes, TreeFacts& facts) {
    // Two byte orders are in play: used counts, links and the header fields are low byte first,
    // while child page numbers and leaf entry lengths are high byte first. The casts to uint8_t
    // keep bytes from 0x80 up from being sign-extended where char is signed.
    auto u16 = [&](size_t at) { return static_cast<int>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8)); };
    auto b16 = [&](size_t at) { return static_cast<int>((static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1])); };
    if (bytes.size() < 512) return "short file";
    // Key length, page size, head of the free chain and height come from the header in page 0. The
    // size check before this guarantees that these offsets exist.
    const int kl = u16(9), ps = u16(11), freeHead = u16(13), height = u16(15);
    if (bytes.size() % static_cast<size_t>(ps)) return "size not pages";
    facts.height = height;
    facts.pages = static_cast<int>(bytes.size() / static_cast<size_t>(ps));
    std::vector<int> seen(static_cast<size_t>(facts.pages), 0);
    // The sentinel key, all 0xFF. std::string compares its characters as unsigned bytes, so no key
    // sorts above it and it serves as the bound for the root.
    const std::string top(static_cast<size_t>(kl), '\xFF');
    std::string error;
    std::string prevLeafKey;
    // Walks page p at `level` whose keys must all be <= bound; answers its last key.
    std::function<std::string(int, int, const std::string&, bool)> walk =
        [&](int p, int level, const std::string& bound, bool rightEdge) -> std::string {
        // Counting the visit inside the test marks the page at once, so a child pointer leading
        // back up the tree ends here instead of recursing forever.
        if (p < 0 || p >= facts.pages || seen[static_cast<size_t>(p)]++) {
            error = "page " + std::to_string(p) + " reached twice or out of range";
            return "";
        }
        const size_t base = static_cast<size_t>(p) * static_cast<size_t>(ps);
        const int used = u16(base), lvl = static_cast<uint8_t>(bytes[base + 6]);
        if (lvl != level) error = "page " + std::to_string(p) + " level " + std::to_string(lvl);
        // Entries start after the seven-byte page header. Page 0 also holds the file's header
        // fields, so its entries start at 23.
        const int first = p == 0 ? 23 : 7;
        std::string last;
        if (level > 0) {
            if ((used - first) % (kl + 2)) error = "interior used";
            for (int at = first; at < used && error.empty(); at += kl + 2) {
                const std::string k = bytes.substr(base + static_cast<size_t>(at) + 2, static_cast<size_t>(kl));
                if (!last.empty() && k <= last) error = "interior keys out of order";
                if (k > bound) error = "interior key above its bound";
                // Only the last entry of a page that is itself on the right edge leads to the
                // right edge. Those pages must end in the top key, so that a search for any key
                // finds a stop.
                const bool edge = rightEdge && at + kl + 2 >= used;
                const std::string childLast = walk(b16(base + static_cast<size_t>(at)), level - 1, k, edge);
                // A child whose last key is lower than its high key is accepted, since a delete
                // can take the last record and leave the parent's key standing. Only a child
                // reaching above its high key is an error, as a descent would miss those records.
                if (!childLast.empty() && childLast > k) error = "child above its high key";
                if (p == 0) facts.page0Entries.push_back(b16(base + static_cast<size_t>(at)));
                last = k;
            }
            if (rightEdge && last != top) error = "right edge without the top key";
        } else {
            facts.leaves.push_back(p);
            facts.leafUsed.push_back(used);
            int at = first;
            while (at < used && error.empty()) {
                // The length counts the record without its own two bytes. A 100-byte record takes
                // 102 bytes in the leaf, and the sentinel, which is only a key, takes 12.
                const int n = b16(base + static_cast<size_t>(at));
                const std::string k = bytes.substr(base + static_cast<size_t>(at) + 2, static_cast<size_t>(kl));
                // The previous key is kept across leaves, so an overlap between neighbouring
                // leaves shows up as well as disorder within one.
                if (!prevLeafKey.empty() && k <= prevLeafKey) error = "records out of order";
                if (k > bound) error = "record above the high key";
                prevLeafKey = last = k;
                at += n + 2;
            }
            // A broken length makes the steps overshoot the used count rather than land on it.
            if (at != used) error = "leaf entries do not end at used";
            if (rightEdge && last != top) error = "last leaf without the sentinel";
        }
        return last;
    };
    facts.page0Used = u16(0);
    walk(0, height, top, true);
    if (!error.empty()) return error;
    // The walk gathered the leaves in key order, so each link must name the neighbour in that
    // list. 0 ends the chain on both sides.
    for (size_t i = 0; i < facts.leaves.size(); ++i) {
        const size_t base = static_cast<size_t>(facts.leaves[i]) * static_cast<size_t>(ps);
        const int next = u16(base + 2), prev = u16(base + 4);
        if (next != (i + 1 < facts.leaves.size() ? facts.leaves[i + 1] : 0)) return "leaf next link";
        if (prev != (i > 0 ? facts.leaves[i - 1] : 0)) return "leaf previous link";
    }
    // Free pages are chained through the same field that links leaves to their next one. A page
    // already seen, in the tree or earlier in the chain, ends the loop with an error, so a
    // circular chain cannot hang the check.
    for (int p = freeHead; p != 0;) {
        if (p >= facts.pages || seen[static_cast<size_t>(p)]++) return "free chain loops";
        const size_t base = static_cast<size_t>(p) * static_cast<size_t>(ps);
        if (static_cast<uint8_t>(bytes[base + 6]) != 255) return "free page not at level 255";
        facts.freePages.push_back(p);
        p = u16(base + 2);
    }
    // Every page must have been reached through the tree or the free chain. The one exception is a
    // page at level 255 that is on no chain, and only when the caller allows orphans.
    for (int p = 0; p < facts.pages; ++p) {
        const bool fresh = static_cast<uint8_t>(bytes[static_cast<size_t>(p) * static_cast<size_t>(ps) + 6]) == 255;
        if (!seen[static_cast<size_t>(p)] && !(fresh && facts.orphansAllowed))
            return "page " + std::to_string(p) + " lost";
    }
    return "";
}

class TreeTest : public IsamTest {
protected:
    void SetUp() override {
        IsamTest::SetUp();
        ASSERT_EQ(ziStartup(), 0);
    }
    // The thread's cleanup comes before the engine's shutdown, and the fixture's own teardown
    // last, the reverse of the set-up.
    void TearDown() override {
        ziCleanup();
        ziShutdown();
        IsamTest::TearDown();
    }
    void randomChanges(unsigned seed, int batches);
    std::string file(const std::string& name = "t.zan") { return path(name); }
    int open(const std::string& name = "t.zan") { return ziopen(file(name).c_str(), 0); }
    std::string check(TreeFacts& facts, const std::string& name = "t.zan") {
        return checkTree(kalvo::test::readFile(file(name)), facts);
    }
    static int write(int h, int n, int length, char fill = 'r', int mode = ZI_WRITE) {
        const std::string r = recordOf(n, length, fill);
        return ziwrite(h, r.data(), length, mode);
    }
    // Returns the record, or "#" and the error number on failure. Records begin with 'K', so the
    // two cannot be confused. With `n` given, its key is put in the buffer for a search; the
    // default -1 leaves the buffer zeroed for the modes that go by the handle's position. The 300
    // bytes hold the longest record used here, 250.
    static std::string read(int h, int mode, int n = -1, int* length = nullptr) {
        char buf[300] = {};
        if (n >= 0) memcpy(buf, keyOf(n).data(), kKey);
        const int got = ziread(h, buf, sizeof buf, mode);
        if (got < 0) return "#" + std::to_string(zierrno());
        if (length) *length = got;
        return std::string(buf, static_cast<size_t>(got));
    }
    // Every record in key order through a fresh handle.
    std::vector<std::string> scan(const std::string& name = "t.zan") {
        // A fresh handle has no position, so its first ZI_NEXT yields the first record. The loop
        // ends at any error, normally 110, so callers compare the contents or the count to notice
        // a scan cut short.
        const int h = open(name);
        std::vector<std::string> all;
        for (std::string r = read(h, ZI_NEXT); r[0] != '#'; r = read(h, ZI_NEXT)) all.push_back(r);
        ziclose(h);
        return all;
    }
};

// Random operations through three handles of one thread, compared with a map after each batch;
// the structure is checked from the file's bytes once the handles are closed.
void TreeTest::randomChanges(unsigned seed, int batches) {
    int h = zicreat(file().c_str(), 384, kKey, 250);
    ASSERT_GE(h, 0);
    std::vector<int> handles{h, open(), open()};
    std::map<int, std::string> model;
    std::mt19937 rnd(seed);
    for (int batch = 0; batch < batches; ++batch) {
        for (int i = 0; i < 500; ++i) {
            // Only 400 keys for 500 operations a batch, so inserts often meet an existing key and
            // deletes an existing record. Lengths run from 12 to 250, the maximum given to
            // zicreat, so replaces grow and shrink records enough to move them between pages.
            const int n = static_cast<int>(rnd() % 400);
            const int hh = handles[rnd() % handles.size()];
            const int len = 12 + static_cast<int>(rnd() % 239);
            const char fill = static_cast<char>('a' + rnd() % 26);
            const std::string rec = recordOf(n, len, fill);
            const bool exists = model.count(n) != 0;
            switch (rnd() % 6) {
            case 0: case 1:
                // ZI_INSERT must refuse an existing key, ZI_REPLACE a missing one, and ZI_WRITE
                // takes both. The model changes only when the call is expected to succeed.
                ASSERT_EQ(ziwrite(hh, rec.data(), len, ZI_INSERT), exists ? -1 : 0) << n;
                if (!exists) model[n] = rec;
                break;
            case 2:
                ASSERT_EQ(ziwrite(hh, rec.data(), len, ZI_WRITE), 0) << n << " " << zierrno();
                model[n] = rec;
                break;
            case 3:
                ASSERT_EQ(ziwrite(hh, rec.data(), len, ZI_REPLACE), exists ? 0 : -1);
                if (exists) model[n] = rec;
                break;
            case 4:
                ASSERT_EQ(zidelet(hh, rec.data()), exists ? 0 : -1) << n;
                model.erase(n);
                break;
            default: {
                const std::string got = read(hh, ZI_GREATER_EQUAL, n);
                auto it = model.lower_bound(n);
                // Nothing at or above the key answers 108, while stepping past the last record
                // answers 110. The sentinel is never handed out as a record.
                ASSERT_EQ(got, it == model.end() ? "#108" : it->second);
                // And one step each way from there.
                if (it != model.end()) {
                    auto next = std::next(it);
                    ASSERT_EQ(read(hh, ZI_NEXT), next == model.end() ? "#110" : next->second);
                }
            }
            }
        }
        std::vector<std::string> want;
        for (const auto& [k, v] : model) want.push_back(v);
        ASSERT_EQ(scan(), want) << "batch " << batch;
        // All handles are closed before the bytes are read, then three new ones are opened, so the
        // next batch starts without positions.
        for (int hh : handles) ziclose(hh);
        TreeFacts facts;
        ASSERT_EQ(check(facts), "") << "batch " << batch;
        handles = {open(), open(), open()};
    }
}

TEST_F(TreeTest, RandomChangesMatchTheModel) { randomChanges(7, 8); }

TEST_F(TreeTest, RandomChangesInDeferredModeMatchTheModel) {
    // SetUp has already started the engine. It is taken down first so that ziinit runs with the
    // new registry value, and the check that the page writer runs proves that the mode took
    // effect.
    ziCleanup();
    ziShutdown();
    setRegistry("WRITETHREAD", 1);
    ASSERT_EQ(ziinit(1), 0);
    ASSERT_TRUE(ziPageWriterRunning());
    ASSERT_EQ(ziStartup(), 0);
    randomChanges(11, 4);
}

TEST_F(TreeTest, ThreadsChangingTheirOwnRanges) {
    ASSERT_GE(zicreat(file().c_str(), 384, kKey, 250), 0);
    std::vector<std::map<int, std::string>> models(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            ASSERT_EQ(ziStartup(), 0);
            const int h = open(), h2 = open();
            std::mt19937 rnd(static_cast<unsigned>(t + 1));
            for (int i = 0; i < 600; ++i) {
                // Each thread keeps to its own 200 keys, from t * 1000, so its private model stays
                // exact without locking between threads. Neighbouring ranges can still share
                // leaves and interior pages.
                const int n = t * 1000 + static_cast<int>(rnd() % 200);
                const int len = 12 + static_cast<int>(rnd() % 200);
                const std::string rec = recordOf(n, len, static_cast<char>('a' + t));
                if (rnd() % 4 == 0) {
                    // The result is not checked because the key may not exist; erasing it from the
                    // model is then harmless too.
                    zidelet(i % 2 ? h : h2, rec.data());
                    models[static_cast<size_t>(t)].erase(n);
                } else {
                    ASSERT_EQ(ziwrite(i % 2 ? h : h2, rec.data(), len, ZI_WRITE), 0) << zierrno();
                    models[static_cast<size_t>(t)][n] = rec;
                }
            }
            ziCleanup();
        });
    for (auto& t : threads) t.join();
    // The ranges ascend with the thread number, so joining the models in that order gives the
    // file's key order.
    std::vector<std::string> want;
    for (const auto& m : models)
        for (const auto& [k, v] : m) want.push_back(v);
    ASSERT_EQ(scan(), want);
    ziCleanup();
    ASSERT_EQ(ziStartup(), 0);
    TreeFacts facts;
    EXPECT_EQ(check(facts), "");
}

TEST_F(TreeTest, AppendPackingFillsEveryLeafBelowTheRoot) {
    int h = zicreat(file().c_str(), 384, kKey, 250);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(write(h, i, 100, 'p', ZI_INSERT | ZI_PACK_FLAG), 0);
    ziclose(h);
    TreeFacts facts;
    ASSERT_EQ(check(facts), "");
    ASSERT_GT(facts.leaves.size(), 3u);
    // No leaf but the last may have room for another 102-byte entry. Four entries make 7 + 408 =
    // 415 bytes used, and a fifth would need 517 of the 512.
    for (size_t i = 0; i + 1 < facts.leaves.size(); ++i) EXPECT_GT(facts.leafUsed[i] + 102, 512) << i;
    EXPECT_EQ(scan().size(), 300u);

    h = zicreat(file("even.zan").c_str(), 384, kKey, 250);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(write(h, i, 100, 'e', ZI_INSERT), 0);
    ziclose(h);
    TreeFacts even;
    ASSERT_EQ(check(even, "even.zan"), "");
    // Spread evenly: no leaf below half full.
    EXPECT_GE(even.leaves.size(), facts.leaves.size());
    for (size_t i = 0; i + 1 < even.leaves.size(); ++i) EXPECT_GE(even.leafUsed[i], 7 + 2 * 102) << i;
}

TEST_F(TreeTest, RootSplitKeepsPageZeroWithTwoEntries) {
    const int h = zicreat(file().c_str(), 384, kKey, 250);
    int n = 0;
    for (;; ++n) {
        ASSERT_EQ(write(h, n, 200), 0);
        // The height is read from the shared catalog entry after each insert, so the loop stops
        // right at the root split and `n` is the last key written, for n + 1 records.
        if (static_cast<ZICATALOG*>(ziHandle(h)->pCatalog)->height == 2) break;
    }
    ziclose(h);
    TreeFacts facts;
    ASSERT_EQ(check(facts), "");
    EXPECT_EQ(facts.height, 2);
    EXPECT_EQ(facts.page0Entries.size(), 2u);
    EXPECT_EQ(facts.page0Used, 23 + 2 * (kKey + 2));
    EXPECT_EQ(scan().size(), static_cast<size_t>(n + 1));
}

TEST_F(TreeTest, DeletingEverythingLeavesTheSentinelLeafAndFreesTheRest) {
    int h = zicreat(file().c_str(), 384, kKey, 250);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(write(h, i, 150), 0);
    const int height = static_cast<ZICATALOG*>(ziHandle(h)->pCatalog)->height;
    ASSERT_GE(height, 2);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(zidelet(h, keyOf(i).data()), 0) << i;
    ziclose(h);
    TreeFacts facts;
    ASSERT_EQ(check(facts), "");
    // Deleting does not lower the tree: the height stays, and a single chain of interior pages
    // leads to the one leaf left, which holds just the sentinel.
    EXPECT_EQ(facts.height, height);
    ASSERT_EQ(facts.leaves.size(), 1u);
    EXPECT_EQ(facts.leafUsed[0], 7 + 2 + kKey);
    EXPECT_GT(facts.freePages.size(), 10u);
    EXPECT_TRUE(scan().empty());
    // Freed pages are used again.
    h = open();
    const int pages = facts.pages;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(write(h, i, 150), 0);
    ziclose(h);
    TreeFacts again;
    ASSERT_EQ(check(again), "");
    // The refill needs half the records of the first fill, so the free chain must cover it and the
    // file must not grow.
    EXPECT_EQ(again.pages, pages);
}

TEST_F(TreeTest, ExhaustedPageNumbersAnswer147) {
    int h = zicreat(file().c_str(), 384, kKey, 250);
    ASSERT_EQ(write(h, 1, 240), 0);
    ASSERT_EQ(write(h, 2, 240), 0);
    ziclose(h);
    leaveUnchecked(file());  // grown by truncate: pages of zeros
    // The file now reaches the page-number limit and its free chain is empty. Two 242-byte entries
    // and the sentinel use 7 + 484 + 12 = 503 bytes of the leaf, so a third record needs a split
    // that can get no page.
    ASSERT_EQ(truncate(file().c_str(), 65534LL * 512), 0);
    h = open();
    ASSERT_GE(h, 0);
    EXPECT_EQ(write(h, 3, 240), -1);
    EXPECT_EQ(zierrno(), 147);
    EXPECT_EQ(read(h, ZI_EQUAL, 1).size(), 240u);
    EXPECT_EQ(read(h, ZI_EQUAL, 2).size(), 240u);
    EXPECT_EQ(read(h, ZI_EQUAL, 3), "#108");
    EXPECT_EQ(read(h, ZI_NEXT), "#110");
}

// A split that reaches a full root needs three pages: the leaf's, the root's copy and the copy's
// new neighbour. With fewer left below the bound an insert, or a replace whose longer record no
// longer fits its leaf, is refused, and the file's bytes are what they were; with three it is
// done and the tree grows.
TEST_F(TreeTest, ASplitThatCannotHaveAllItsPagesChangesNothing) {
    struct Case {
        bool replace;
        int pagesLeft;
    };
    const Case cases[] = {{false, 1}, {false, 2}, {true, 1}, {true, 2}, {false, 3}, {true, 3}};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.replace ? "replace" : "insert") + ", pages left " +
                     std::to_string(c.pagesLeft));
        const std::string name = "split" + std::to_string(run++) + ".zan";
        int h = zicreat(file(name).c_str(), 384, kKey, 250);
        ASSERT_GE(h, 0);
        // Three records of 160 bytes to a leaf (packed) until page 0 holds no more leaves.
        auto rootUsed = [&] {
            const std::string head = kalvo::test::readFile(file(name)).substr(0, 2);
            return static_cast<uint8_t>(head[0]) | (static_cast<uint8_t>(head[1]) << 8);
        };
        int n = 0;
        // Page 0 holds forty 12-byte entries, 23 + 480 = 503 bytes, and the loop ends there. The
        // count is read from the file while the handle is open, so this relies on writes reaching
        // the file at once.
        for (; rootUsed() + kKey + 2 <= 512; n += 2)
            ASSERT_EQ(write(h, n, 160, 'r', ZI_INSERT | ZI_PACK_FLAG), 0);
        ziclose(h);
        leaveUnchecked(file(name));  // grown by truncate: pages of zeros
        ASSERT_EQ(truncate(file(name).c_str(), (65534LL - c.pagesLeft) * 512), 0);
        const std::string before = kalvo::test::readFile(file(name));
        h = open(name);
        ASSERT_GE(h, 0);
        // Key 1 (an insert) or key 0 (a replace with 250 bytes) in the first leaf, full like its
        // neighbour.
        const int rc =
            c.replace ? write(h, 0, 250, 'x', ZI_REPLACE) : write(h, 1, 240, 'x', ZI_INSERT);
        if (c.pagesLeft < 3) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(zierrno(), 147);
            // EXPECT_EQ would print both images on failure, more than 30 million bytes each.
            // checkTree is not used here, since the zero pages added by truncate are neither in
            // the tree nor at level 255 and would count as lost.
            EXPECT_TRUE(kalvo::test::readFile(file(name)) == before) << "the file changed";
            EXPECT_EQ(read(h, ZI_EQUAL, 0), recordOf(0, 160, 'r'));
            EXPECT_EQ(read(h, ZI_EQUAL, 1), "#108");
        } else {
            EXPECT_EQ(rc, 0) << zierrno();
            EXPECT_EQ(read(h, ZI_EQUAL, c.replace ? 0 : 1),
                      c.replace ? recordOf(0, 250, 'x') : recordOf(1, 240, 'x'));
            EXPECT_EQ(static_cast<ZICATALOG*>(ziHandle(h)->pCatalog)->height, 2);
        }
        // Every record the file had is still there, in order.
        std::vector<std::string> all = scan(name);
        // Only even keys were written and `n` is the next one, so the file had n / 2 records; a
        // successful insert adds one, a replace none.
        EXPECT_EQ(all.size(), static_cast<size_t>(n / 2 + (c.pagesLeft >= 3 && !c.replace)));
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
        ziclose(h);
    }
}

TEST_F(TreeTest, AWriterKilledInsideAChangeLeavesTheFileWhole) {
    for (const bool marked : {false, true}) {
        const std::string name = marked ? "marked.zan" : "plain.zan";
        const int h = zicreat(file(name).c_str(), 384, kKey, 250);
        for (int i = 0; i < 40; i += 2) ASSERT_EQ(write(h, i, 200), 0);
        std::vector<std::string> args{"halfwrite", file(name), keyOf(15), "200"};
        if (marked) args.push_back("mark");
        std::string out;
        const pid_t writer = probe(args, &out);
        ASSERT_NE(out.find("ready"), std::string::npos) << out;
        killAndReap(writer);
        // Unmarked: nothing of the change is there; marked: all of it.
        EXPECT_EQ(read(h, ZI_EQUAL, 15).substr(0, kKey), marked ? keyOf(15) : "#108");
        ASSERT_EQ(write(h, 17, 200), 0);
        ziclose(h);
        TreeFacts facts;
        // An unmarked change is dropped, but pages the writer had already added to the file may
        // remain outside tree and chain. A marked change is completed, so no page may be left
        // over.
        facts.orphansAllowed = !marked;
        EXPECT_EQ(check(facts, name), "") << name;
        EXPECT_EQ(scan(name).size(), marked ? 22u : 21u);
    }
}

TEST_F(TreeTest, TheLastProcessOutFinishesADeadWritersChange) {
    const int h = zicreat(file().c_str(), 384, kKey, 250);
    for (int i = 0; i < 40; i += 2) ASSERT_EQ(write(h, i, 200), 0);
    ziclose(h);
    std::string out;
    const pid_t writer = probe({"halfwrite", file(), keyOf(15), "200", "mark"}, &out);
    ASSERT_NE(out.find("ready"), std::string::npos) << out;
    killAndReap(writer);
    // No handle is open on the file here, so the change has to be finished by the shutdown itself.
    // The bytes are checked before the engine starts again; otherwise the restart could have done
    // the work.
    ziCleanup();
    ziShutdown();
    TreeFacts facts;
    EXPECT_EQ(check(facts), "");
    ASSERT_EQ(ziStartup(), 0);
    EXPECT_EQ(scan().size(), 21u);
}

class CursorTest : public TreeTest, public ::testing::WithParamInterface<int> {
protected:
    // Calls the base fixture rather than TreeTest::SetUp, because CURRCHK must be in the registry
    // before ziStartup. a_ is the handle whose position is watched, b_ the one that makes the
    // changes.
    void SetUp() override {
        IsamTest::SetUp();
        setRegistry("CURRCHK", static_cast<uint32_t>(GetParam()));
        ASSERT_EQ(ziStartup(), 0);
        ASSERT_EQ(ziCurrChk(), GetParam());
        ASSERT_GE(zicreat(file().c_str(), 384, kKey, 250), 0);
        a_ = open();
        b_ = open();
        for (int i = 0; i < 40; i += 2) ASSERT_EQ(write(b_, i, 100), 0);
    }
    // The record after `n` in the file.
    int a_ = -1, b_ = -1;
};

TEST_P(CursorTest, DeleteReplaceAndSplitsKeepTheOtherHandleInPlace) {
    EXPECT_EQ(read(a_, ZI_EQUAL, 10).substr(0, kKey), keyOf(10));
    ASSERT_EQ(zidelet(b_, keyOf(10).data()), 0);
    EXPECT_EQ(read(a_, ZI_NEXT).substr(0, kKey), keyOf(12));

    EXPECT_EQ(read(a_, ZI_EQUAL, 14).substr(0, kKey), keyOf(14));
    ASSERT_EQ(write(b_, 14, 60, 'n'), 0);
    int len = 0;
    EXPECT_EQ(read(a_, ZI_CURRENT, -1, &len).substr(0, kKey), keyOf(14));
    EXPECT_EQ(len, 60);

    // A on the last record of a leaf; B splits that leaf with records just below it.
    const int h = open();
    std::string r = read(h, ZI_NEXT);
    const auto* rab = static_cast<ZIRAB*>(ziHandle(h)->pRab);
    const int leaf = rab->page;
    int lastOnLeaf = -1;
    // The page is tested before each round, so lastOnLeaf ends as the last record still on the
    // first leaf, and `r` holds the record after it or the end-of-file error.
    for (; r[0] != '#' && rab->page == leaf; r = read(h, ZI_NEXT)) lastOnLeaf = std::stoi(r.substr(1, 9));
    ASSERT_GE(lastOnLeaf, 0);
    const int follower = r[0] == '#' ? -1 : std::stoi(r.substr(1, 9));
    EXPECT_EQ(read(a_, ZI_EQUAL, lastOnLeaf).substr(0, kKey), keyOf(lastOnLeaf));
    // The new keys all lie below lastOnLeaf, so its follower stays the same however often the leaf
    // splits.
    for (int k = 1; k < lastOnLeaf; k += 2) ASSERT_EQ(write(b_, k, 200, 's'), 0);
    EXPECT_EQ(read(a_, ZI_NEXT).substr(0, kKey), follower < 0 ? "#110" : keyOf(follower));

    // A replace that moves the record to another page moves A with it.
    EXPECT_EQ(read(a_, ZI_EQUAL, 20).substr(0, kKey), keyOf(20));
    const auto* arab = static_cast<ZIRAB*>(ziHandle(a_)->pRab);
    const int before = arab->page;
    // Three entries of 252 bytes cannot share a 512-byte page, so 19, 20 and 21 must end up on at
    // least two leaves.
    ASSERT_EQ(write(b_, 20, 250, 'm'), 0);
    ASSERT_EQ(write(b_, 21, 250, 'm'), 0);
    ASSERT_EQ(write(b_, 19, 250, 'm'), 0);
    EXPECT_EQ(read(a_, ZI_CURRENT, -1, &len).substr(0, kKey), keyOf(20));
    EXPECT_EQ(len, 250);
    (void)before;
    EXPECT_EQ(read(a_, ZI_NEXT).substr(0, kKey), keyOf(21));
    EXPECT_EQ(read(a_, ZI_PREVIOUS).substr(0, kKey), keyOf(20));
}

INSTANTIATE_TEST_SUITE_P(CurrChk, CursorTest, ::testing::Values(0, 1));

// A handle on every record while another handle inserts records that spread over the
// neighbours (left and right of the page taking the record): after each insert every handle's
// next, previous and current read follow from its own record, wherever the record went.
TEST_P(CursorTest, RedistributionKeepsEveryHandleOnItsRecord) {
    std::set<int> keys;
    for (int i = 0; i < 40; i += 2) keys.insert(i);
    std::vector<int> order;
    for (int k = 1; k < 40; k += 2) order.push_back(k);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::map<int, int> handles;  // record -> handle positioned on it
    for (int k = 0; k < 40; ++k) handles[k] = open();
    const char* modes[] = {"next", "previous", "current"};
    for (size_t step = 0; step < order.size(); ++step) {
        // Every handle is put back on its own record before each insert, because the reads of the
        // previous round moved it.
        for (int k : keys) ASSERT_EQ(read(handles[k], ZI_EQUAL, k).substr(0, kKey), keyOf(k));
        ASSERT_EQ(write(b_, order[step], 120 + static_cast<int>(step % 3) * 40), 0);
        keys.insert(order[step]);
        // Size and reading mode both follow step % 3: inserts of 120 bytes are checked with next,
        // 160 with previous and 200 with current.
        const int mode = static_cast<int>(step % 3);
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            // The handle of the record just inserted has not been placed on it yet. Its neighbours
            // are checked against the set that already includes it: after inserting 19, next from
            // 18 must give 19.
            if (*it == order[step]) continue;
            std::string want = keyOf(*it);
            if (mode == 0) want = std::next(it) == keys.end() ? "#110" : keyOf(*std::next(it));
            if (mode == 1) want = it == keys.begin() ? "#110" : keyOf(*std::prev(it));
            const int m = mode == 0 ? ZI_NEXT : mode == 1 ? ZI_PREVIOUS : ZI_CURRENT;
            EXPECT_EQ(read(handles[*it], m).substr(0, want[0] == '#' ? 4 : kKey), want)
                << modes[mode] << " of " << *it << " after inserting " << order[step];
        }
    }
    for (const auto& [k, h] : handles) ziclose(h);
}

TEST_F(TreeTest, SidewaysReadersAgainstRedistributingWriterNeverHang) {
    int h = zicreat(file().c_str(), 384, kKey, 250);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(write(h, i * 100, 120), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread reader([&] {
        ASSERT_EQ(ziStartup(), 0);
        const int r = open();
        std::string last;
        while (!stop.load()) {
            // The reader steps five records forward and back from key 2000, inside the range 1500
            // to 2999 that the writer keeps changing. What it reads cannot be predicted, so the
            // results are ignored; the test is that both threads finish and the tree is sound.
            read(r, ZI_GREATER_EQUAL, 2000);
            for (int s = 0; s < 5; ++s) read(r, ZI_NEXT);
            for (int s = 0; s < 5; ++s) read(r, ZI_PREVIOUS);
            ++rounds;
        }
        ziCleanup();
    });
    std::mt19937 rnd(3);
    // The writer stops after 10000 changes or once the reader has made as many rounds, so the loop
    // ends even if the reader gets nowhere. `stop` must be set before the join, or the reader
    // would never leave its loop.
    for (int i = 0; i < 10000 && rounds.load() < 10000; ++i) {
        const int n = 1500 + static_cast<int>(rnd() % 1500);
        if (rnd() % 3 == 0) zidelet(h, keyOf(n).data());
        else write(h, n, 20 + static_cast<int>(rnd() % 200));
    }
    stop = true;
    reader.join();
    ziclose(h);
    TreeFacts facts;
    EXPECT_EQ(check(facts), "");
}

}  // namespace
