// The tree checker against well-formed files (the golden new file and trees laid out byte by byte
// by tests/support's builder) and against copies of them with a few bytes changed.
#include "tests/support/isamcheck.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "tests/support/isam_damage.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

// Writes page header and file header words; put16be is for the prefixes of entries. Mixing them up
// would damage more than the test intends.
void put16le(std::vector<uint8_t>& img, size_t at, uint16_t v) {
    img[at] = static_cast<uint8_t>(v);
    img[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put16be(std::vector<uint8_t>& img, size_t at, uint16_t v) {
    img[at] = static_cast<uint8_t>(v >> 8);
    img[at + 1] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> goldenNewFile() { return goldenNewIsamFile(ISAM_TESTDATA "/new_r250_k10.hex"); }

// Trees laid out directly (buildIsamTree): 10-byte keys, 512-byte pages.
constexpr int kKey = 10;
constexpr int kPage = 512;

TEST(IsamCheck, PassesWellFormedFiles) {
    const IsamCheckReport golden = checkIsamImage(goldenNewFile(), true);
    EXPECT_TRUE(golden.ok()) << golden.text();
    EXPECT_EQ(golden.findings.size(), 0u) << golden.text();
    EXPECT_EQ(golden.pages, 2);
    // A new file holds only the sentinel, which the checker leaves out of the records.
    EXPECT_TRUE(golden.records.empty());

    // The shapes run from a tree with the sentinel alone to several levels, with and without a
    // free chain.
    struct Shape {
        int records, perLeaf, perNode, freePages;
    } shapes[] = {{0, 4, 4, 0}, {3, 4, 4, 0}, {40, 5, 4, 3}, {200, 9, 3, 1}, {500, 20, 20, 0}};
    for (const Shape& s : shapes) {
        IsamTree t = buildIsamTree(s.records, s.perLeaf, s.perNode, s.freePages);
        const IsamCheckReport r = checkIsamImage(t.image, true);
        EXPECT_TRUE(r.ok()) << s.records << " records:\n" << r.text();
        EXPECT_EQ(r.warnings(), 0) << r.text();
        EXPECT_EQ(r.freePages, s.freePages);
        // Levels count from 0 at the leaves, so a tree with three lists of pages has height 2.
        EXPECT_EQ(r.height, static_cast<int>(t.levels.size()) - 1);
        ASSERT_EQ(r.records.size(), static_cast<size_t>(s.records));
        // A record begins with its key, and std::string compares bytes as unsigned, so rising keys
        // make rising strings.
        for (size_t i = 1; i < r.records.size(); ++i) EXPECT_LT(r.records[i - 1], r.records[i]);
    }
}

TEST(IsamCheck, FreshPageOnNoChainIsAWarning) {
    IsamTree t = buildIsamTree(40, 5, 4, 0);
    // Filling with 0xFF sets the level byte at offset 6 to 255; the memset then clears the used
    // count and both links before it. Nothing links to the page, which is what makes it a warning.
    std::vector<uint8_t> page(kPage, 0xFF);
    memset(page.data(), 0, 6);
    t.image.insert(t.image.end(), page.begin(), page.end());
    const IsamCheckReport r = checkIsamImage(t.image);
    EXPECT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r.warnings(), 1);
    EXPECT_NE(r.text().find("free page on no chain"), std::string::npos) << r.text();
}

// One row of the table: `change` damages a fresh tree in place.
struct Breakage {
    const char* name;
    std::function<void(IsamTree&)> change;
    const char* expected;  // text of the finding the checker must give
};

TEST(IsamCheck, NamesTheFaultInBrokenFiles) {
    const Breakage table[] = {
        {"keys out of order",
         [](IsamTree& t) {
             // The first record starts at 7 + 2 = 9 and the next one 22 bytes on, after 20 bytes
             // of record and a 2-byte prefix. Only the 10 key bytes are exchanged, so the lengths
             // stay valid and only the order breaks.
             const int pg = t.levels[0][1];
             std::swap_ranges(t.page(pg) + 9, t.page(pg) + 19, t.page(pg) + 9 + 22);
         },
         "keys out of order"},
        {"interior key below its child's highest key",
         [](IsamTree& t) {
             // Gives the parent's first entry the lowest key of its child instead of the highest,
             // so the child's later records lie above their bound. Offset 9 skips the page header
             // and the record's prefix.
             const int parent = t.levels[1][0];
             const int child = t.levels[0][0];
             const int entry = IsamTree::firstEntry(parent);
             memcpy(t.page(parent) + entry + 2, t.page(child) + 9, kKey);
         },
         "key above the parent's entry"},
        {"broken back link", [](IsamTree& t) { put16le(t.image, t.at(t.levels[0][2], 4), 5); }, "broken back link"},
        {"free-chain page not at level 255", [](IsamTree& t) { t.page(t.freeChain[1])[6] = 0; },
         "free-chain page at level 0, not 255"},
        {"free-chain cycle",
         [](IsamTree& t) { put16le(t.image, t.at(t.freeChain.back(), 2), static_cast<uint16_t>(t.freeChain[0])); },
         "free-chain cycle"},
        {"page linked twice",
         [](IsamTree& t) {
             // The second entry lies 12 bytes after the first, a 2-byte child number and a 10-byte
             // key. It is made to name the first leaf, which the walk has already claimed.
             const int parent = t.levels[1][0];
             put16be(t.image, t.at(parent, IsamTree::firstEntry(parent) + 12), static_cast<uint16_t>(t.levels[0][0]));
         },
         "linked twice"},
        {"no sentinel",
         [](IsamTree& t) {
             // The sentinel ends at the used count, so this changes its last byte. It still sorts
             // last, and only the all-0xFF test can fail.
             const int last = t.levels[0].back();
             t.page(last)[t.used(last) - 1] = 0xFE;
         },
         "no sentinel"},
        {"used above the page size", [](IsamTree& t) { put16le(t.image, t.at(t.levels[0][3], 0), 514); },
         "used count 514 outside"},
        {"height not page 0's level",
         [](IsamTree& t) { put16le(t.image, 15, static_cast<uint16_t>(t.levels.size())); }, "height"},
        {"swapped magic", [](IsamTree& t) { put16le(t.image, 7, 0x91FE); }, "magic 0x91FE, not 0xFE91"},
        {"record shorter than the key", [](IsamTree& t) { put16be(t.image, t.at(t.levels[0][1], 7), 4); },
         "record length 4 outside"},
        {"level not one below the parent", [](IsamTree& t) { t.page(t.levels[0][2])[6] = 2; }, "expects 0"},
        {"right edge without the all-0xFF key",
         [](IsamTree& t) {
             // The last byte in use belongs to the key of the last entry, not to its child number,
             // so the links stay whole.
             const int pg = t.levels[1].back();
             t.page(pg)[t.used(pg) - 1] = 0x7F;
         },
         "all-0xFF key"},
        {"next link skips a page", [](IsamTree& t) { put16le(t.image, t.at(t.levels[0][0], 2), static_cast<uint16_t>(t.levels[0][2])); },
         "next link"},
        {"unreachable leaf",
         [](IsamTree& t) {
             // Cutting 12 bytes removes exactly the last entry, so the page still parses, but the
             // leaf that entry named has no parent left.
             const int parent = t.levels[1][0];
             put16le(t.image, t.at(parent, 0), static_cast<uint16_t>(t.used(parent) - 12));
         },
         "reached neither from the root nor the free chain"},
        {"short file", [](IsamTree& t) { t.image.erase(t.image.begin() + 20, t.image.end()); }, "shorter than its headers"},
        {"file length off the page size", [](IsamTree& t) { t.image.erase(t.image.end() - 100, t.image.end()); },
         "not a multiple of the page size"},
    };
    for (const Breakage& b : table) {
        // Built anew for each row, so that damages do not add up. The three free pages serve the
        // rows that change the free chain.
        IsamTree t = buildIsamTree(120, 6, 4, 3);
        // With three levels or more, levels[1] is an interior level below the root, as the rows
        // that use it expect.
        ASSERT_GE(t.levels.size(), 3u);
        b.change(t);
        const IsamCheckReport r = checkIsamImage(t.image);
        EXPECT_FALSE(r.ok()) << b.name;
        // One damage may cause several findings, so the expected text is searched for among them
        // rather than compared with the whole.
        EXPECT_NE(r.text().find(b.expected), std::string::npos) << b.name << ":\n" << r.text();
    }
}

TEST(IsamCheck, SwappedMagicInTheGoldenFile) {
    std::vector<uint8_t> img = goldenNewFile();
    // The magic lies at bytes 7 and 8, low byte first: 91 FE becomes FE 91 and reads as 0x91FE.
    std::swap(img[7], img[8]);
    const IsamCheckReport r = checkIsamImage(img);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text().find("error page 0 offset 7: magic 0x91FE"), std::string::npos) << r.text();
}

class IsamCheckProgram : public TempRootTest {};

TEST_F(IsamCheckProgram, ListsRecordsAndExitsByVerdict) {
    IsamTree t = buildIsamTree(3, 4, 4, 0);
    const std::string good = path("good.zan");
    writeFile(good, std::string(t.image.begin(), t.image.end()));
    ProgramResult r = runProgram(KALVO_BIN_isamcheck, {"--keys", good});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Record 1 has key 10, hence the final 0a. The 20 hex digits of the key are printed alone and
    // again at the start of the 20-byte record, whose other 10 bytes are left open.
    EXPECT_EQ(countMatchingLines(r.out, "^0000000000000000000a 0000000000000000000a[0-9a-f]{20}$"), 1) << r.out;
    EXPECT_EQ(countMatchingLines(r.out, "^[0-9a-f]{20} [0-9a-f]{40}$"), 3) << r.out;
    EXPECT_EQ(countMatchingLines(r.out, "good.zan: ok, 2 pages, 0 free, 0 violations, 0 warnings$"), 1) << r.out;

    // A used count of 600 exceeds the 512-byte page. Only the image in memory changes, and it is
    // written under a second name.
    put16le(t.image, 0, 600);
    const std::string bad = path("bad.zan");
    writeFile(bad, std::string(t.image.begin(), t.image.end()));
    r = runProgram(KALVO_BIN_isamcheck, {bad});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(countMatchingLines(r.out, "^error page 0 offset 0: used count 600"), 1) << r.out;

    // A file that cannot be opened gives status 2, apart from the 1 of a file that was read and
    // found broken.
    r = runProgram(KALVO_BIN_isamcheck, {path("missing.zan")});
    EXPECT_EQ(r.status, 2) << r.out;
}

}  // namespace
}  // namespace kalvo::test
