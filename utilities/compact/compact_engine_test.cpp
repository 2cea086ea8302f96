// The compact engine on real files: the new file's bytes, headers it refuses, error texts, the
// read modes against a model, writes and deletes down the tree, positions of two descriptors, and
// a file at the page-number bound.
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "utilities/compact/compact_test_util.h"
#include "utilities/compact/czengine.h"

namespace {

using namespace cztest;
using kalvo::test::IsamTree;

// Record numbers are turned into keys of this length, and a record starts with its key, so a
// record's first kKey bytes identify it.
constexpr int kKey = 10;

// Returns what czWrite returns: 0, or -1 with the reason in czErrno(). The default mode adds the
// record or replaces the one with the same key.
int put(int fd, int n, int length = 40, int mode = CZ_WRITE, char fill = 'r') {
    const std::string r = record(n, length, fill);
    return czWrite(fd, r.data(), static_cast<int>(r.size()), mode);
}

// Reads with `mode` from the key of record n (-1: no key): the record, or "#<error>".
std::string readAt(int fd, int mode, const std::string& k = "") {
    // The buffer works both ways: the key goes in at its start and the record comes back over it.
    // So k must fit in 400 bytes, and callers recognise an error by the leading '#', which no
    // record here may start with.
    char buf[400] = {};
    memcpy(buf, k.data(), k.size());
    const int n = czRead(fd, buf, sizeof buf, mode);
    if (n < 0) return "#" + std::to_string(czErrno());
    return std::string(buf, static_cast<size_t>(n));
}

TEST_F(CompactTest, CreateAndClearLayOutTheGoldenFile) {
    const std::string p = path("new.zan");
    int fd = czCreate(p.c_str(), 0600, 10, 250);
    ASSERT_GE(fd, 0) << czErrno();
    EXPECT_EQ(bytesOf(p), golden());
    // Sixty 40-byte records need at least 2,400 bytes, more than the new file's two 512-byte
    // pages, so the clear below has to shrink the file and not just reset its first pages.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(put(fd, i), 0) << i;
    ASSERT_EQ(czClose(fd), 0);
    EXPECT_NE(bytesOf(p), golden());
    // A clear hands back an open descriptor, as a create does, and it has to be closed in the same
    // way.
    fd = czClear(p.c_str());
    ASSERT_GE(fd, 0) << czErrno();
    ASSERT_EQ(czClose(fd), 0);
    EXPECT_EQ(bytesOf(p), golden());
    // Created again over the filled file: the same bytes, the same mode.
    fd = czOpen(p.c_str(), 0);
    ASSERT_EQ(put(fd, 1), 0);
    ASSERT_EQ(czClose(fd), 0);
    fd = czCreate(p.c_str(), 0600, 10, 250);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(czClose(fd), 0);
    EXPECT_EQ(bytesOf(p), golden());
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Never through a symbolic link.
    ASSERT_EQ(symlink(p.c_str(), path("link.zan").c_str()), 0);
    // ELOOP is the system's answer when an open that must not follow links meets one. The link's
    // target has to stay as it was.
    EXPECT_EQ(czCreate(path("link.zan").c_str(), 0600, 10, 250), -1);
    EXPECT_EQ(czErrno(), ELOOP);
    EXPECT_EQ(bytesOf(p), golden());
}

TEST_F(CompactTest, PageSizeFollowsTheRecordLength) {
    // The page is the smallest listed size that holds two of the longest records beside 11 bytes
    // of overhead. For 250 that is 512, since (512 - 11) / 2 = 250; 251 no longer fits and moves
    // to 1024.
    const struct {
        int recordLength, pageSize;
    } sizes[] = {{0, 512}, {100, 512}, {250, 512}, {251, 1024}, {2000, 4096}, {16122, 32256}};
    for (const auto& c : sizes) {
        const std::string p = path("r" + std::to_string(c.recordLength) + ".zan");
        const int fd = czCreate(p.c_str(), 0600, kKey, c.recordLength);
        ASSERT_GE(fd, 0) << c.recordLength;
        EXPECT_EQ(czPageSize(), c.pageSize) << c.recordLength;
        // The limit comes from the page and not from the length asked for: a length of 100 still
        // allows 250. The largest page would allow (32256 - 11) / 2 = 16122, but the limit is
        // capped at 16000.
        EXPECT_EQ(czMaxRecordLength(), std::min((c.pageSize - 11) / 2, 16000)) << c.recordLength;
        ASSERT_EQ(czClose(fd), 0);
        EXPECT_EQ(kalvo::test::readFile(p).size(), 2u * c.pageSize);
    }
    // 16123 is one more than the largest page can pair up, and 251 is one more than the longest
    // key. The arguments have to be checked before the file is made, or a refused call would leave
    // one behind.
    const struct {
        int keyLength, recordLength, error;
    } refused[] = {{10, 16123, 115}, {251, 100, 123}, {0, 100, 112}, {10, -1, 112}};
    for (const auto& c : refused) {
        EXPECT_EQ(czCreate(path("no.zan").c_str(), 0600, c.keyLength, c.recordLength), -1);
        EXPECT_EQ(czErrno(), c.error) << c.keyLength << " " << c.recordLength;
        EXPECT_NE(access(path("no.zan").c_str(), F_OK), 0) << "nothing is created";
    }
}

TEST_F(CompactTest, OpenRefusesHeadersThatDoNotDecode) {
    // Each change touches one header field: the magic at bytes 7 and 8, the key length at 9, the
    // page size at 11 and the height at 15. The last three are stored low byte first, so 700
    // becomes 0xBC, 0x02.
    const struct {
        const char* name;
        void (*change)(std::vector<uint8_t>&);
    } cases[] = {
        {"magic in the other byte order", [](std::vector<uint8_t>& b) { b[7] = 0xFE, b[8] = 0x91; }},
        {"key length 0", [](std::vector<uint8_t>& b) { b[9] = b[10] = 0; }},
        {"key length 251", [](std::vector<uint8_t>& b) { b[9] = 251, b[10] = 0; }},
        {"page size 700", [](std::vector<uint8_t>& b) { b[11] = 700 & 0xFF, b[12] = 700 >> 8; }},
        {"page size 32768", [](std::vector<uint8_t>& b) { b[11] = 0, b[12] = 0x80; }},
        {"height 0", [](std::vector<uint8_t>& b) { b[15] = b[16] = 0; }},
        {"shorter than its header", [](std::vector<uint8_t>& b) { b.resize(12); }},
    };
    for (const auto& c : cases) {
        // A fresh copy each time, so that one case's change cannot be the reason the next is
        // refused.
        std::vector<uint8_t> bytes = golden();
        c.change(bytes);
        const std::string p = path("bad.zan");
        writeBytes(p, bytes);
        EXPECT_EQ(czOpen(p.c_str(), 0), -1) << c.name;
        EXPECT_EQ(czErrno(), 101) << c.name;
        EXPECT_EQ(bytesOf(p), bytes) << c.name;
    }
    leaveUnchecked(path("bad.zan"));
    EXPECT_EQ(czOpen(path("missing.zan").c_str(), 0), -1);
    EXPECT_EQ(czErrno(), ENOENT);
}

// A global, because the output hook is a plain function pointer and has nowhere to carry state.
std::string captured;
// Stands in for write(): it returns the full length, so the caller sees the text as written out.
// The prefix records which descriptor the text was meant for.
ssize_t capture(int fd, const void* data, size_t length) {
    captured += (fd == 2 ? "2:" : "1:") + std::string(static_cast<const char*>(data), length);
    return static_cast<ssize_t>(length);
}

TEST(CompactTexts, ErrorTextsAndTheirLines) {
    EXPECT_STREQ(isamErrText(5), strerror(5));
    EXPECT_STREQ(isamErrText(28), strerror(28));
    EXPECT_STREQ(isamErrText(109), "109 - Record alread exists");
    EXPECT_STREQ(isamErrText(116), "116 - File is in use");
    // Some texts are padded with blanks to 39 characters. This one has 18 characters of text, so
    // its last non-blank is at index 17 and 21 blanks follow.
    const std::string unassigned = isamErrText(124);
    EXPECT_EQ(unassigned.size(), 39u);
    EXPECT_EQ(unassigned.rfind("124 - Not Assigned ", 0), 0u);
    EXPECT_EQ(unassigned.find_last_not_of(' '), std::string("124 - Not Assigned").size() - 1);
    EXPECT_EQ(std::string(isamErrText(131)), "131 - No access permission             ");
    EXPECT_EQ(std::string(isamErrText(131)).size(), 39u);
    // Numbers outside the table give a null pointer, so a caller has to test for it before
    // printing; czPrintError puts its own wording in that place.
    EXPECT_EQ(isamErrText(132), nullptr);
    EXPECT_EQ(isamErrText(-1), nullptr);
    czSetOutput(capture);
    czSetErrno(132);
    czPrintError("x");
    czSetErrno(116);
    czPrintError("f.zan");
    // The hook has to be taken out again, or messages from later tests in this process would still
    // land in the captured string.
    czSetOutput(nullptr);
    EXPECT_EQ(captured, "2:x: Unrecognised error code 132.\n2:f.zan: 116 - File is in use.\n");
}

TEST_F(CompactTest, RecordLengthsAndModesThatAreRefused) {
    const int fd = czCreate(path("r.zan").c_str(), 0600, kKey, 250);
    ASSERT_GE(fd, 0);
    // An empty file gives two different answers: stepping off either end is 110, while a search by
    // key that finds nothing is 108.
    EXPECT_EQ(readAt(fd, CZ_NEXT), "#110");
    EXPECT_EQ(readAt(fd, CZ_CURRENT), "#110");  // on the sentinel
    EXPECT_EQ(readAt(fd, CZ_GREATER_EQUAL, key(1)), "#108");
    EXPECT_EQ(readAt(fd, CZ_PREVIOUS), "#110");
    const int limit = (512 - 11) / 2;
    EXPECT_EQ(put(fd, 1, limit), 0);
    EXPECT_EQ(put(fd, 2, limit + 1), -1);
    EXPECT_EQ(czErrno(), 115);
    // A record must at least hold its key, so 9 bytes are refused with the same 115 as a record
    // that is too long.
    EXPECT_EQ(put(fd, 3, kKey - 1), -1);
    EXPECT_EQ(czErrno(), 115);
    const std::string ones(kKey, '\xFF');
    EXPECT_EQ(czWrite(fd, ones.data(), kKey, CZ_WRITE), -1);
    EXPECT_EQ(czErrno(), 112);
    EXPECT_EQ(czDelete(fd, ones.data()), -1);
    EXPECT_EQ(czErrno(), 108);

    ASSERT_EQ(put(fd, 5, 40, CZ_INSERT), 0);
    // bytesOf reads the file itself, so changes still held by the engine have to be written out
    // before the snapshot, and again before the comparison.
    ASSERT_EQ(czSync(fd), 0);
    const std::vector<uint8_t> before = bytesOf(path("r.zan"));
    EXPECT_EQ(put(fd, 5, 60, CZ_INSERT), -1);
    EXPECT_EQ(czErrno(), 109);
    EXPECT_EQ(put(fd, 6, 40, CZ_REPLACE), -1);
    EXPECT_EQ(czErrno(), 108);
    // Key 5 exists and the length fits, so the unknown mode is the one thing left to refuse.
    EXPECT_EQ(put(fd, 5, 40, 51), -1);
    EXPECT_EQ(czErrno(), 112);
    EXPECT_EQ(czDelete(fd, key(6).data()), -1);
    EXPECT_EQ(czErrno(), 108);
    ASSERT_EQ(czSync(fd), 0);
    EXPECT_EQ(bytesOf(path("r.zan")), before);
    EXPECT_EQ(readAt(fd, 30, key(5)), "#112");
    ASSERT_EQ(czClose(fd), 0);
    // A descriptor within the slots that is no longer open gives 102, while 600 lies beyond the
    // 500 slots and gives 101.
    EXPECT_EQ(czClose(fd), -1);
    EXPECT_EQ(czErrno(), 102);
    EXPECT_EQ(czClose(600), -1);
    EXPECT_EQ(czErrno(), 101);
}

// The read modes against a std::map through random writes, replaces, inserts and deletes.
TEST_F(CompactTest, ReadModesAgreeWithAModel) {
    // 60-byte keys: eight index entries a page, so that the tree grows tall.
    constexpr int kLong = 60;
    const auto longKey = [](int n) { return record(n, kLong, '.'); };
    const int fd = czCreate(path("m.zan").c_str(), 0600, kLong, 150);
    ASSERT_GE(fd, 0);
    // std::string compares bytes as unsigned values, so the map's order can serve as the order
    // expected of the engine's keys.
    std::map<std::string, std::string> model;
    std::mt19937 rng(65);
    // end() stands for "no such record" and expects 108. The iterator is handed back so that the
    // caller can go on to its neighbours.
    const auto expectRead = [&](int mode, const std::string& k, std::map<std::string, std::string>::iterator it) {
        const std::string got = readAt(fd, mode, k);
        if (it == model.end()) EXPECT_EQ(got, "#108") << mode << " " << k;
        else EXPECT_EQ(got, it->second) << mode << " " << k;
        return it;
    };
    int tallest = 0;
    for (int step = 1; step <= 20000; ++step) {
        const int n = static_cast<int>(rng() % 3000), length = kLong + static_cast<int>(rng() % 90);
        const std::string k = longKey(n);
        const std::string r = k + std::string(static_cast<size_t>(length - kLong), static_cast<char>('a' + step % 26));
        // Looked up before the operation, because it decides whether an insert or a replace should
        // succeed.
        const bool present = model.count(k) != 0;
        // The file grows, then mostly shrinks: pages are split, spread, freed and taken again.
        const unsigned op = step > 12000 && rng() % 3 != 0 ? 8 : rng() % 10;
        tallest = std::max(tallest, static_cast<int>(czSlotAt(fd)->hdr.height));
        // Up to step 12,000 a fifth of the steps delete. After that two thirds are turned into
        // deletes outright and a fifth of the rest delete too, 11 in 15 altogether, so the tree
        // shrinks.
        switch (op) {
        case 6:
            ASSERT_EQ(czWrite(fd, r.data(), length, CZ_INSERT), present ? -1 : 0) << step;
            if (!present) model[k] = r;
            else EXPECT_EQ(czErrno(), 109);
            break;
        case 7:
            ASSERT_EQ(czWrite(fd, r.data(), length, CZ_REPLACE), present ? 0 : -1) << step;
            if (present) model[k] = r;
            else EXPECT_EQ(czErrno(), 108);
            break;
        case 8:
        case 9:
            ASSERT_EQ(czDelete(fd, k.data()), present ? 0 : -1) << step;
            model.erase(k);
            break;
        default:
            ASSERT_EQ(czWrite(fd, r.data(), length, CZ_WRITE), 0) << step << " " << czErrno();
            model[k] = r;
        }
        if (step % 2500 != 0) continue;
        for (int probe = 0; probe < 60; ++probe) {
            // Probes reach 3,099 while records stop at 2,999, so some searches fall above every
            // record and test the not-found answers.
            const std::string pk = longKey(static_cast<int>(rng() % 3100));
            expectRead(CZ_EQUAL, pk, model.find(pk));
            expectRead(CZ_GREATER_EQUAL, pk, model.lower_bound(pk));
            auto above = expectRead(CZ_GREATER, pk, model.upper_bound(pk));
            if (above != model.end()) {
                // Steps go on from the record read.
                expectRead(CZ_CURRENT, "", above);
                auto after = std::next(above);
                if (after != model.end()) EXPECT_EQ(readAt(fd, CZ_NEXT), after->second);
                else EXPECT_EQ(readAt(fd, CZ_NEXT), "#110");
                // This also covers a step past the end: after a 110 from CZ_NEXT, going back has
                // to return the last record and not the one before it.
                EXPECT_EQ(readAt(fd, CZ_PREVIOUS), above->second);
            }
            // The record before a bound is the answer for the downward modes. With keys 2 and 4
            // and a probe of 4, lower_bound gives 4 and so CZ_LESS finds 2, while upper_bound
            // gives the end and CZ_LESS_EQUAL finds 4.
            auto lower = model.lower_bound(pk);
            expectRead(CZ_LESS, pk, lower == model.begin() ? model.end() : std::prev(lower));
            auto upper = model.upper_bound(pk);
            expectRead(CZ_LESS_EQUAL, pk, upper == model.begin() ? model.end() : std::prev(upper));
        }
        // A new descriptor has no position yet, so its sweep starts at the first record. The
        // forward sweep leaves it past the last one, which is where the backward sweep sets out.
        const int sweep = czOpen(path("m.zan").c_str(), 0);
        ASSERT_GE(sweep, 0);
        std::vector<std::string> forward, expected;
        for (const auto& [k, v] : model) expected.push_back(v);
        EXPECT_EQ(czRecords(sweep), expected) << step;
        std::vector<std::string> backward;
        for (std::string r2; (r2 = readAt(sweep, CZ_PREVIOUS))[0] != '#';) backward.push_back(r2);
        EXPECT_EQ(std::vector<std::string>(backward.rbegin(), backward.rend()), expected) << step;
        ASSERT_EQ(czClose(sweep), 0);
    }
    ASSERT_EQ(czClose(fd), 0);
    // Together with the count of free pages below, this shows that the run really reached the
    // cases it is for: splits above the leaves, and pages given back.
    EXPECT_GE(tallest, 3);
    const kalvo::test::IsamCheckReport report = kalvo::test::checkIsamFile(path("m.zan"), true);
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.records.size(), model.size());
    EXPECT_GT(report.freePages, 10);
}

// Pages that do not parse answer 101, levels that do not fit and chains that do not go on in key
// order 107: every sweep ends, and reads change nothing.
TEST_F(CompactTest, ReadsStopAtDamage) {
    using kalvo::test::IsamDamage;
    // 120 records, six to a leaf, make twenty leaves, with up to four entries on an interior page
    // and three free pages.
    const std::vector<uint8_t> sound = kalvo::test::buildIsamTree(120, 6, 4, 3).image;
    kalvo::test::IsamTree shortRecord = kalvo::test::readIsamTree(sound);
    const int leaf = shortRecord.levels[0][1];
    shortRecord.page(leaf)[shortRecord.entries(leaf)[2] + 1] = 4;  // a 4-byte record, key 10
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        int next, previous;  // what ends each sweep
    } cases[] = {
        {"used above the page size", kalvo::test::damageIsamImage(sound, IsamDamage::UsedAbovePage).image, 101, 101},
        {"record shorter than the key", shortRecord.image, 101, 101},
        {"leaf at its parent's level", kalvo::test::damageIsamImage(sound, IsamDamage::ChildLevel).image, 107, 107},
        {"forward chain looping back", kalvo::test::damageIsamImage(sound, IsamDamage::ForwardLoop).image, 107, 110},
        {"leaf records out of order", kalvo::test::damageIsamImage(sound, IsamDamage::LeafOrder).image, 107, 107},
    };
    // The forward loop is the one case whose sweeps end differently: its backward chain is whole,
    // so going back reaches the start and ends with an ordinary 110.
    for (const auto& c : cases) {
        const std::string p = path("d.zan");
        writeBytes(p, c.image);
        const int fd = czOpen(p.c_str(), 0);
        ASSERT_GE(fd, 0) << c.name;
        int error = 0;
        const size_t forward = czRecords(fd, &error).size();
        EXPECT_EQ(error, c.next) << c.name;
        EXPECT_LT(forward, 120u) << c.name;
        const int back = czOpen(p.c_str(), 0);
        // A second descriptor, because a backward sweep from the last record needs one that has
        // not been positioned. The limit of 200 ends the loop even if the chain runs in a circle.
        size_t backward = 0;
        while (readAt(back, CZ_PREVIOUS)[0] != '#' && backward < 200) ++backward;
        EXPECT_EQ(czErrno(), c.previous) << c.name;
        EXPECT_LE(backward, 120u) << c.name;
        ASSERT_EQ(czClose(back), 0);
        ASSERT_EQ(czClose(fd), 0);
        EXPECT_EQ(bytesOf(p), c.image) << c.name;
    }
    leaveUnchecked(path("d.zan"));
}

TEST_F(CompactTest, DeletingTheOnlyRecordOfALeafFreesIt) {
    // One record a leaf: records 1 to 8, then the sentinel's leaf.
    IsamTree t = kalvo::test::buildIsamTree(8, 1, 4, 0);
    const std::string p = path("one.zan");
    writeBytes(p, t.image);
    // Leaves are counted from 0 and hold one record each, so index 2 is the leaf of record 3.
    const int leaf = t.levels[0][2];  // record 3
    const int fd = czOpen(p.c_str(), 0);
    ASSERT_GE(fd, 0);
    const std::string k = kalvo::test::builtTreeKey(3);
    ASSERT_EQ(czDelete(fd, k.data()), 0) << czErrno();
    ASSERT_EQ(czClose(fd), 0);
    const IsamTree after = kalvo::test::readIsamTree(bytesOf(p));
    EXPECT_EQ(after.freeChain, std::vector<int>{leaf});
    // Byte 6 of a page holds its level, 1 for a leaf; 255 marks a page on the free chain.
    EXPECT_EQ(after.image[static_cast<size_t>(leaf) * 512 + 6], 255);
    for (const auto& level : after.levels)
        for (int pg : level) EXPECT_NE(pg, leaf);
    EXPECT_EQ(czRecordsOf(p).size(), 7u);
    // The freed page is the next one taken.
    const int again = czOpen(p.c_str(), 0);
    // Four records of the greatest length cannot all go into the leaves there are, so the engine
    // has to take a page, and the free one must go before the file grows.
    for (int n = 1; n <= 4; ++n) ASSERT_EQ(put(again, n, 250), 0);
    ASSERT_EQ(czClose(again), 0);
    EXPECT_TRUE(kalvo::test::readIsamTree(bytesOf(p)).freeChain.empty());
}

TEST_F(CompactTest, AFileThatCannotBeWrittenIsOnlyRead) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes every file";
    const std::string p = path("ro.zan");
    int fd = czCreate(p.c_str(), 0600, kKey, 100);
    ASSERT_EQ(put(fd, 1), 0);
    ASSERT_EQ(czClose(fd), 0);
    ASSERT_EQ(chmod(p.c_str(), 0444), 0);
    fd = czOpen(p.c_str(), 0);
    // Opening falls back to reading and does not fail; the refusal comes with the first change, as
    // 131. A clear has to write from the start, so it reports the system's EACCES.
    ASSERT_GE(fd, 0) << czErrno();
    EXPECT_EQ(readAt(fd, CZ_NEXT), record(1));
    EXPECT_EQ(put(fd, 2), -1);
    EXPECT_EQ(czErrno(), 131);
    EXPECT_EQ(czDelete(fd, key(1).data()), -1);
    EXPECT_EQ(czErrno(), 131);
    ASSERT_EQ(czClose(fd), 0);
    EXPECT_EQ(czClear(p.c_str()), -1);
    EXPECT_EQ(czErrno(), EACCES);
}

// Slots are indexed by descriptor: one at 500 or above is closed again (24).
TEST_F(CompactTest, ADescriptorBeyondTheSlotsIsRefused) {
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < CZ_MAX_FILES + 8) GTEST_SKIP() << "descriptor limit " << lim.rlim_cur;
    const std::string p = path("f.zan");
    int fd = czCreate(p.c_str(), 0600, kKey, 100);
    ASSERT_EQ(czClose(fd), 0);
    // Every descriptor below 500 taken: the next open gets 500 or above.
    std::vector<int> filler;
    // An open returns the lowest free descriptor, so once 499 is handed out none below it is free.
    for (int f = 0; f < CZ_MAX_FILES - 1;) {
        f = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(f, 0);
        filler.push_back(f);
    }
    EXPECT_EQ(czOpen(p.c_str(), 0), -1);
    EXPECT_EQ(czErrno(), EMFILE);
    for (int f : filler) close(f);
    // Nothing stayed open or locked.
    fd = czOpen(p.c_str(), 0);
    ASSERT_GE(fd, 0) << czErrno();
    ASSERT_EQ(czClose(fd), 0);
    EXPECT_EQ(bytesOf(p), golden());
}

TEST_F(CompactTest, BulkLoadingFillsEveryPageButTheLast) {
    const std::string p = path("bulk.zan");
    const int fd = czCreate(p.c_str(), 0600, kKey, 60);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(put(fd, i, 50, 0xF0), 0) << i;
    ASSERT_EQ(czClose(fd), 0);
    IsamTree t = kalvo::test::readIsamTree(bytesOf(p));
    ASSERT_GE(t.levels.size(), 3u);
    for (size_t level = 0; level + 1 < t.levels.size(); ++level) {
        // An entry is a 50-byte record with two bytes of length, or a key with a two-byte page
        // number. A page passes if one more entry would not fit: 475 used bytes do, as 475 + 52 =
        // 527, but 460 do not.
        const int entry = level == 0 ? 52 : kKey + 2;
        const std::vector<int>& pages = t.levels[level];
        for (size_t i = 0; i + 1 < pages.size(); ++i)
            EXPECT_GT(t.used(pages[i]) + entry, 512) << "level " << level << " page " << pages[i];
    }
    EXPECT_EQ(czRecordsOf(p).size(), 3000u);
}

TEST_F(CompactTest, TheRootStaysOnPageZeroWhenItSplits) {
    const std::string p = path("root.zan");
    const int fd = czCreate(p.c_str(), 0600, kKey, 250);
    ASSERT_GE(fd, 0);
    int written = 0;
    // 7 and 2000 share no factor, so the numbers do not repeat within 2,000 writes and each write
    // adds a record. The bound ends the loop if the root never splits.
    for (; czSlotAt(fd)->hdr.height == 1 && written < 2000; ++written)
        ASSERT_EQ(put(fd, written * 7 % 2000, 200), 0) << written;
    ASSERT_EQ(czSlotAt(fd)->hdr.height, 2);
    ASSERT_EQ(czSync(fd), 0);
    IsamTree t = kalvo::test::readIsamTree(bytesOf(p));
    EXPECT_EQ(t.image[15], 2);
    EXPECT_EQ(t.page(0)[6], 2);
    // Page 0 carries the file header as well as the root, 23 bytes in all before the entries. Two
    // entries of 12 bytes bring it to 47.
    EXPECT_EQ(t.used(0), 23 + 2 * (kKey + 2));
    ASSERT_EQ(t.levels[1].size(), 2u);
    // An entry starts with its child's page number, high byte first, unlike the header's fields.
    // Both children must be leaves, at level 1.
    for (int pg : t.entries(0)) EXPECT_EQ(t.page(t.page(0)[pg] << 8 | t.page(0)[pg + 1])[6], 1);
    const kalvo::test::IsamCheckReport report = kalvo::test::checkIsamImage(t.image);
    EXPECT_TRUE(report.ok()) << report.text();
    ASSERT_EQ(czClose(fd), 0);
    EXPECT_EQ(czRecordsOf(p).size(), static_cast<size_t>(written));
}

TEST_F(CompactTest, APositionFollowsItsRecordThroughTheOtherDescriptorsChanges) {
    const std::string p = path("two.zan");
    int fd = czCreate(p.c_str(), 0600, kKey, 100);
    // Even numbers only, which leaves the odd ones free for inserts between existing records.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(put(fd, 2 * i), 0);
    ASSERT_EQ(czClose(fd), 0);
    const int a = czOpen(p.c_str(), 0), b = czOpen(p.c_str(), 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_NE(a, b);
    // A reads K, B deletes K: A goes on with K's follower.
    EXPECT_EQ(readAt(a, CZ_EQUAL, key(100)), record(100));
    ASSERT_EQ(czDelete(b, key(100).data()), 0);
    EXPECT_EQ(readAt(a, CZ_NEXT), record(102));
    // A reads the first record of a leaf; B inserts behind its follower until the leaf is spread
    // over its neighbour: A goes on with the old follower.
    IsamTree t = kalvo::test::readIsamTree(bytesOf(p));
    const int leaf = t.levels[0][3];
    // The first record's key starts at byte 10 of the leaf, and atoi stops at the fill letter
    // behind its digits.
    const int first = atoi(reinterpret_cast<const char*>(t.page(leaf)) + 10);
    EXPECT_EQ(readAt(a, CZ_EQUAL, key(first)), record(first));
    const uint16_t page = czSlotAt(a)->curPage;
    ASSERT_EQ(page, leaf);
    int inserted = 0;
    // With first = 40, B adds 43, 45 and so on, behind A's follower 42. The loop watches A's own
    // slot: B's write has to move A's position when the record goes to another page.
    for (int n = first + 3; n < first + 100 && czSlotAt(a)->curPage == page; n += 2, ++inserted)
        ASSERT_EQ(put(b, n, 40, CZ_WRITE, 'b'), 0);
    ASSERT_NE(czSlotAt(a)->curPage, page) << "the inserts left A's record where it was";
    EXPECT_EQ(readAt(a, CZ_CURRENT), record(first));
    EXPECT_EQ(readAt(a, CZ_NEXT), record(first + 2));
    EXPECT_EQ(readAt(a, CZ_PREVIOUS), record(first));
    ASSERT_EQ(czClose(a), 0);
    EXPECT_EQ(readAt(b, CZ_EQUAL, key(4)), record(4));
    ASSERT_EQ(czClose(b), 0);
    // 300 records less the one B deleted, plus the inserts.
    EXPECT_EQ(czRecordsOf(p).size(), 299u + static_cast<size_t>(inserted));
}

// A sweep by one descriptor while another writes, replaces and deletes around it: each step goes
// on in key order, returns the record as it is now, and misses no record that stayed all along.
TEST_F(CompactTest, ASweepGoesOnThroughTheOtherDescriptorsChanges) {
    const struct {
        unsigned seed;
        int mode;
    } runs[] = {{3, CZ_NEXT}, {6, CZ_NEXT}, {10, CZ_NEXT}, {3, CZ_PREVIOUS}, {6, CZ_PREVIOUS}, {10, CZ_PREVIOUS}};
    for (const auto& [seed, mode] : runs) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(mode));
        const std::string p = path("sweep.zan");
        int fd = czCreate(p.c_str(), 0600, kKey, 200);
        std::map<std::string, std::string> model;
        for (int i = 0; i < 4000; i += 2) {
            ASSERT_EQ(put(fd, i, 20 + i % 150), 0);
            model[key(i)] = record(i, 20 + i % 150);
        }
        ASSERT_EQ(czClose(fd), 0);
        const int a = czOpen(p.c_str(), 0), b = czOpen(p.c_str(), 0);
        // Holds the keys the sweep must meet. A key leaves the set at any attempt to delete it,
        // even if it is written again later, because the sweep may by then have passed its place.
        std::set<std::string> stayed;
        for (const auto& [k, v] : model) stayed.insert(k);
        std::set<std::string> seen;
        std::mt19937 rng(seed * 1000 + static_cast<unsigned>(mode));
        std::string last;
        for (int step = 0;; ++step) {
            const std::string got = readAt(a, mode);
            if (got[0] == '#') {
                EXPECT_EQ(got, "#110");
                break;
            }
            // Keys come from 4,000 numbers and must go strictly one way, so a sweep this long is
            // running in a circle.
            ASSERT_LT(step, 8000);
            const std::string k = got.substr(0, kKey);
            if (!last.empty()) {
                ASSERT_TRUE(mode == CZ_NEXT ? k > last : k < last) << k << " after " << last;
            }
            last = k;
            ASSERT_EQ(model.count(k), 1u) << k;
            // Compared with the model as it stands now, so a record that B replaced ahead of the
            // sweep has to come back in its new form.
            EXPECT_EQ(got, model[k]);
            seen.insert(k);
            for (int change = 0; change < 3; ++change) {
                const int n = static_cast<int>(rng() % 4000);
                if (rng() % 3 == 0) {
                    if (czDelete(b, key(n).data()) == 0) model.erase(key(n));
                    stayed.erase(key(n));
                } else {
                    const int length = 20 + static_cast<int>(rng() % 180);
                    ASSERT_EQ(put(b, n, length, CZ_WRITE, static_cast<char>('a' + change)), 0) << czErrno();
                    model[key(n)] = record(n, length, static_cast<char>('a' + change));
                }
            }
        }
        for (const std::string& k : stayed) EXPECT_EQ(seen.count(k), 1u) << k << " was missed";
        ASSERT_EQ(czClose(a), 0);
        ASSERT_EQ(czClose(b), 0);
        std::vector<std::string> expected;
        for (const auto& [k, v] : model) expected.push_back(v);
        EXPECT_EQ(czRecordsOf(p), expected);
        std::remove(p.c_str());
    }
}

// A file laid out to page 65,535 with one free page: a split needs pages it cannot have.
TEST_F(CompactTest, AWriteRefusedAtThePageBoundChangesNothing) {
    // Three 160-byte records a leaf (full), 42 entries an interior page (full): 63,973 leaves,
    // 1,524 and 37 interior pages, the root and one free page make pages 0 to 65,535.
    IsamTree t = kalvo::test::buildIsamTree(191916, 3, 42, 1, 160);
    // Three to a leaf, the records fill 63,972 leaves, and the sentinel's makes one more. Page
    // numbers take two bytes, so 65,535 is the last there can be.
    ASSERT_EQ(t.image.size(), 65536u * 512u);
    const std::string p = path("bound.zan");
    writeBytes(p, t.image);
    int fd = czOpen(p.c_str(), 0);
    ASSERT_GE(fd, 0);
    // The record would grow from 160 to 180 bytes. Its leaf's three entries already take 3 * 162 =
    // 486 of 512 bytes, and 506 leave too little for the page's own header, so a split is needed.
    std::string longer = kalvo::test::builtTreeKey(1) + std::string(170, 'L');
    std::string between = kalvo::test::builtTreeKey(1);
    // Raising the last byte gives a key that sorts after record 1's. No record may have it
    // already, or the insert would fail with 109 before it looked for pages.
    between[9] = static_cast<char>(between[9] + 5);
    between.resize(160, 'i');
    EXPECT_EQ(czWrite(fd, between.data(), 160, CZ_INSERT), -1);
    EXPECT_EQ(czErrno(), 117);
    EXPECT_EQ(czWrite(fd, longer.data(), 180, CZ_WRITE), -1);
    EXPECT_EQ(czErrno(), 117);
    ASSERT_EQ(czClose(fd), 0);
    // Compared after closing, when nothing is held back. One free page was there to take, so a
    // split that began and then gave up would show in these bytes.
    EXPECT_EQ(bytesOf(p), t.image);
    fd = czOpen(p.c_str(), 0);
    char buf[200];
    memcpy(buf, kalvo::test::builtTreeKey(1).data(), kKey);
    EXPECT_EQ(czRead(fd, buf, sizeof buf, CZ_EQUAL), 160) << "the old record is kept";
    // The last leaf has room.
    std::string last = kalvo::test::builtTreeKey(191917);
    // The key sorts behind the built records, so it goes to the sentinel's leaf, which has space,
    // and needs no new page. This shows that the refusals did not leave the file closed to writes.
    last.resize(160, 'z');
    EXPECT_EQ(czWrite(fd, last.data(), 160, CZ_INSERT), 0) << czErrno();
    ASSERT_EQ(czClose(fd), 0);
}

}  // namespace
