// The tree checker against well-formed files (the golden new file and trees laid out here by a
// small builder of its own) and against copies of them with a few bytes changed.
#include "tests/support/isamcheck.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <sstream>

#include "tests/support/support.h"

namespace kalvo::test {
namespace {

void put16le(std::vector<uint8_t>& img, size_t at, uint16_t v) {
    img[at] = static_cast<uint8_t>(v);
    img[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put16be(std::vector<uint8_t>& img, size_t at, uint16_t v) {
    img[at] = static_cast<uint8_t>(v >> 8);
    img[at + 1] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> goldenNewFile() {
    std::istringstream in(readFile(ISAM_TESTDATA "/new_r250_k10.hex"));
    std::vector<uint8_t> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        for (size_t i = 0; i + 1 < line.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A well-formed file laid out directly: keys are 10-byte numbers 10, 20, ..., records 20 bytes,
// `perLeaf` records a leaf, `perNode` entries an interior page, `freePages` on the free chain at
// the end of the file. `levels[l]` lists the pages of level l in key order.
struct BuiltTree {
    static constexpr int kKey = 10;
    static constexpr int kPage = 512;
    static constexpr int kRecord = 20;
    std::vector<uint8_t> image;
    std::vector<std::vector<int>> levels;
    std::vector<int> freeChain;

    uint8_t* page(int n) { return image.data() + static_cast<size_t>(n) * kPage; }
    size_t at(int n, int offset) const { return static_cast<size_t>(n) * kPage + static_cast<size_t>(offset); }
    static int firstEntry(int n) { return n == 0 ? 23 : 7; }
};

BuiltTree buildTree(int records, int perLeaf, int perNode, int freePages) {
    BuiltTree t;
    const int K = BuiltTree::kKey;
    struct Item {
        std::string key;
        std::string body;  // the whole entry after its prefix
        int child;         // interior: child page
    };
    std::vector<Item> items;
    for (int i = 1; i <= records; ++i) {
        std::string key(K, '\0');
        unsigned v = static_cast<unsigned>(i * 10);
        for (int b = K - 1; b >= 0 && v; --b, v >>= 8) key[static_cast<size_t>(b)] = static_cast<char>(v & 0xFF);
        std::string rec = key + std::string(BuiltTree::kRecord - K, static_cast<char>('a' + i % 26));
        items.push_back({key, rec, 0});
    }
    items.push_back({std::string(K, '\xFF'), std::string(K, '\xFF'), 0});
    int nextPage = 1;
    struct Node {
        int page;
        std::vector<Item> items;
    };
    std::vector<std::vector<Node>> levels;
    std::vector<Item> current = items;
    for (int level = 0;; ++level) {
        const int per = level == 0 ? perLeaf : perNode;
        std::vector<Node> nodes;
        for (size_t i = 0; i < current.size(); i += static_cast<size_t>(per)) {
            Node n;
            n.items.assign(current.begin() + static_cast<long>(i),
                           current.begin() + static_cast<long>(std::min(current.size(), i + static_cast<size_t>(per))));
            nodes.push_back(n);
        }
        const bool root = level > 0 && nodes.size() == 1;
        for (Node& n : nodes) n.page = root ? 0 : nextPage++;
        levels.push_back(nodes);
        if (root) break;
        current.clear();
        for (const Node& n : nodes) current.push_back({n.items.back().key, n.items.back().key, n.page});
    }
    const int total = nextPage + freePages;
    t.image.assign(static_cast<size_t>(total) * BuiltTree::kPage, 0xFF);
    for (size_t level = 0; level < levels.size(); ++level) {
        std::vector<int> pagesOfLevel;
        for (size_t i = 0; i < levels[level].size(); ++i) {
            const Node& n = levels[level][i];
            pagesOfLevel.push_back(n.page);
            const size_t base = t.at(n.page, 0);
            size_t w = t.at(n.page, BuiltTree::firstEntry(n.page));
            for (const Item& it : n.items) {
                put16be(t.image, w, static_cast<uint16_t>(level == 0 ? it.body.size() : static_cast<size_t>(it.child)));
                memcpy(&t.image[w + 2], it.body.data(), it.body.size());
                w += 2 + it.body.size();
            }
            put16le(t.image, base, static_cast<uint16_t>(w - base));
            put16le(t.image, base + 2, static_cast<uint16_t>(i + 1 < levels[level].size() ? levels[level][i + 1].page : 0));
            put16le(t.image, base + 4, static_cast<uint16_t>(i > 0 ? levels[level][i - 1].page : 0));
            t.image[base + 6] = static_cast<uint8_t>(level);
        }
        t.levels.push_back(pagesOfLevel);
    }
    const size_t hdr = 7;
    put16le(t.image, hdr, 0xFE91);
    put16le(t.image, hdr + 2, K);
    put16le(t.image, hdr + 4, BuiltTree::kPage);
    put16le(t.image, hdr + 6, static_cast<uint16_t>(freePages ? nextPage : 0));
    put16le(t.image, hdr + 8, static_cast<uint16_t>(levels.size() - 1));
    memset(&t.image[17], 0, 5);
    for (int f = 0; f < freePages; ++f) {
        const int pg = nextPage + f;
        t.freeChain.push_back(pg);
        put16le(t.image, t.at(pg, 0), 7);
        put16le(t.image, t.at(pg, 2), static_cast<uint16_t>(f + 1 < freePages ? pg + 1 : 0));
        put16le(t.image, t.at(pg, 4), 0);
        t.page(pg)[6] = 255;
    }
    return t;
}

int usedOf(BuiltTree& t, int pg) { return t.page(pg)[0] | (t.page(pg)[1] << 8); }

TEST(IsamCheck, PassesWellFormedFiles) {
    const IsamCheckReport golden = checkIsamImage(goldenNewFile(), true);
    EXPECT_TRUE(golden.ok()) << golden.text();
    EXPECT_EQ(golden.findings.size(), 0u) << golden.text();
    EXPECT_EQ(golden.pages, 2);
    EXPECT_TRUE(golden.records.empty());

    struct Shape {
        int records, perLeaf, perNode, freePages;
    } shapes[] = {{0, 4, 4, 0}, {3, 4, 4, 0}, {40, 5, 4, 3}, {200, 9, 3, 1}, {500, 20, 20, 0}};
    for (const Shape& s : shapes) {
        BuiltTree t = buildTree(s.records, s.perLeaf, s.perNode, s.freePages);
        const IsamCheckReport r = checkIsamImage(t.image, true);
        EXPECT_TRUE(r.ok()) << s.records << " records:\n" << r.text();
        EXPECT_EQ(r.warnings(), 0) << r.text();
        EXPECT_EQ(r.freePages, s.freePages);
        EXPECT_EQ(r.height, static_cast<int>(t.levels.size()) - 1);
        ASSERT_EQ(r.records.size(), static_cast<size_t>(s.records));
        for (size_t i = 1; i < r.records.size(); ++i) EXPECT_LT(r.records[i - 1], r.records[i]);
    }
}

TEST(IsamCheck, FreshPageOnNoChainIsAWarning) {
    BuiltTree t = buildTree(40, 5, 4, 0);
    std::vector<uint8_t> page(BuiltTree::kPage, 0xFF);
    memset(page.data(), 0, 6);
    t.image.insert(t.image.end(), page.begin(), page.end());
    const IsamCheckReport r = checkIsamImage(t.image);
    EXPECT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r.warnings(), 1);
    EXPECT_NE(r.text().find("free page on no chain"), std::string::npos) << r.text();
}

struct Breakage {
    const char* name;
    std::function<void(BuiltTree&)> change;
    const char* expected;  // text of the finding the checker must give
};

TEST(IsamCheck, NamesTheFaultInBrokenFiles) {
    const Breakage table[] = {
        {"keys out of order",
         [](BuiltTree& t) {
             const int pg = t.levels[0][1];
             std::swap_ranges(t.page(pg) + 9, t.page(pg) + 19, t.page(pg) + 9 + 22);
         },
         "keys out of order"},
        {"interior key below its child's highest key",
         [](BuiltTree& t) {
             const int parent = t.levels[1][0];
             const int child = t.levels[0][0];
             const int entry = BuiltTree::firstEntry(parent);
             memcpy(t.page(parent) + entry + 2, t.page(child) + 9, BuiltTree::kKey);
         },
         "key above the parent's entry"},
        {"broken back link", [](BuiltTree& t) { put16le(t.image, t.at(t.levels[0][2], 4), 5); }, "broken back link"},
        {"free-chain page not at level 255", [](BuiltTree& t) { t.page(t.freeChain[1])[6] = 0; },
         "free-chain page at level 0, not 255"},
        {"free-chain cycle",
         [](BuiltTree& t) { put16le(t.image, t.at(t.freeChain.back(), 2), static_cast<uint16_t>(t.freeChain[0])); },
         "free-chain cycle"},
        {"page linked twice",
         [](BuiltTree& t) {
             const int parent = t.levels[1][0];
             put16be(t.image, t.at(parent, BuiltTree::firstEntry(parent) + 12), static_cast<uint16_t>(t.levels[0][0]));
         },
         "linked twice"},
        {"no sentinel",
         [](BuiltTree& t) {
             const int last = t.levels[0].back();
             t.page(last)[usedOf(t, last) - 1] = 0xFE;
         },
         "no sentinel"},
        {"used above the page size", [](BuiltTree& t) { put16le(t.image, t.at(t.levels[0][3], 0), 514); },
         "used count 514 outside"},
        {"height not page 0's level",
         [](BuiltTree& t) { put16le(t.image, 15, static_cast<uint16_t>(t.levels.size())); }, "height"},
        {"swapped magic", [](BuiltTree& t) { put16le(t.image, 7, 0x91FE); }, "magic 0x91FE, not 0xFE91"},
        {"record shorter than the key", [](BuiltTree& t) { put16be(t.image, t.at(t.levels[0][1], 7), 4); },
         "record length 4 outside"},
        {"level not one below the parent", [](BuiltTree& t) { t.page(t.levels[0][2])[6] = 2; }, "expects 0"},
        {"right edge without the all-0xFF key",
         [](BuiltTree& t) {
             const int pg = t.levels[1].back();
             t.page(pg)[usedOf(t, pg) - 1] = 0x7F;
         },
         "all-0xFF key"},
        {"next link skips a page", [](BuiltTree& t) { put16le(t.image, t.at(t.levels[0][0], 2), static_cast<uint16_t>(t.levels[0][2])); },
         "next link"},
        {"unreachable leaf",
         [](BuiltTree& t) {
             const int parent = t.levels[1][0];
             put16le(t.image, t.at(parent, 0), static_cast<uint16_t>(usedOf(t, parent) - 12));
         },
         "reached neither from the root nor the free chain"},
        {"short file", [](BuiltTree& t) { t.image.erase(t.image.begin() + 20, t.image.end()); }, "shorter than its headers"},
        {"file length off the page size", [](BuiltTree& t) { t.image.erase(t.image.end() - 100, t.image.end()); },
         "not a multiple of the page size"},
    };
    for (const Breakage& b : table) {
        BuiltTree t = buildTree(120, 6, 4, 3);
        ASSERT_GE(t.levels.size(), 3u);
        b.change(t);
        const IsamCheckReport r = checkIsamImage(t.image);
        EXPECT_FALSE(r.ok()) << b.name;
        EXPECT_NE(r.text().find(b.expected), std::string::npos) << b.name << ":\n" << r.text();
    }
}

TEST(IsamCheck, SwappedMagicInTheGoldenFile) {
    std::vector<uint8_t> img = goldenNewFile();
    std::swap(img[7], img[8]);
    const IsamCheckReport r = checkIsamImage(img);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text().find("error page 0 offset 7: magic 0x91FE"), std::string::npos) << r.text();
}

class IsamCheckProgram : public TempRootTest {};

TEST_F(IsamCheckProgram, ListsRecordsAndExitsByVerdict) {
    BuiltTree t = buildTree(3, 4, 4, 0);
    const std::string good = path("good.zan");
    writeFile(good, std::string(t.image.begin(), t.image.end()));
    ProgramResult r = runProgram(KALVO_BIN_isamcheck, {"--keys", good});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(countMatchingLines(r.out, "^0000000000000000000a 0000000000000000000a[0-9a-f]{20}$"), 1) << r.out;
    EXPECT_EQ(countMatchingLines(r.out, "^[0-9a-f]{20} [0-9a-f]{40}$"), 3) << r.out;
    EXPECT_EQ(countMatchingLines(r.out, "good.zan: ok, 2 pages, 0 free, 0 violations, 0 warnings$"), 1) << r.out;

    put16le(t.image, 0, 600);
    const std::string bad = path("bad.zan");
    writeFile(bad, std::string(t.image.begin(), t.image.end()));
    r = runProgram(KALVO_BIN_isamcheck, {bad});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(countMatchingLines(r.out, "^error page 0 offset 0: used count 600"), 1) << r.out;

    r = runProgram(KALVO_BIN_isamcheck, {path("missing.zan")});
    EXPECT_EQ(r.status, 2) << r.out;
}

}  // namespace
}  // namespace kalvo::test
