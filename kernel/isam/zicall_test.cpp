// The call interface on real files: create, open, read, write, delete, locks, errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "kernel/isam/zitest_fixture.h"
#include "platform/registry/registry.h"

namespace {

std::string golden() {
    std::ifstream in(std::string(ISAM_TESTDATA) + "/new_r250_k10.hex");
    std::string line, bytes;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A record: the 10-byte key "K" + number, then filler up to `length`.
std::string record(int n, int length = 40, char fill = 'r') {
    char key[16];
    snprintf(key, sizeof key, "K%09d", n);
    std::string r = key;
    r.resize(static_cast<size_t>(length), fill);
    return r;
}

class CallTest : public IsamTest {
protected:
    void SetUp() override {
        IsamTest::SetUp();
        ASSERT_EQ(ziStartup(), 0);
    }
    void TearDown() override {
        ziCleanup();
        ziShutdown();
        IsamTest::TearDown();
    }
    int create(const std::string& name, int keyLength = 10, int recordLength = 250) {
        return zicreat(path(name).c_str(), 384, keyLength, recordLength);
    }
    static void put(int h, int n, int length = 40, char fill = 'r') {
        const std::string r = record(n, length, fill);
        ASSERT_EQ(ziwrite(h, r.data(), static_cast<int>(r.size()), ZI_WRITE), 0) << n << " " << zierrno();
    }
    // Reads with `mode`; the key (first 10 bytes) of what was read, or "#<error>".
    static std::string read(int h, int mode, int n = -1) {
        char buf[300] = {};
        if (n >= 0) memcpy(buf, record(n).data(), 10);
        const int got = ziread(h, buf, sizeof buf, mode);
        if (got < 0) return "#" + std::to_string(zierrno());
        return std::string(buf, 10);
    }
    static std::string key(int n) { return record(n).substr(0, 10); }
};

TEST_F(CallTest, CreateLaysOutTheGoldenFileAndEmptiesAnExistingOne) {
    const int h = create("new.zan");
    ASSERT_GE(h, 0) << zierrno();
    EXPECT_EQ(kalvo::test::readFile(path("new.zan")), golden());
    for (int i = 0; i < 50; ++i) put(h, i);
    ASSERT_EQ(ziclose(h), 0);
    const int again = create("new.zan");
    ASSERT_GE(again, 0) << zierrno();
    EXPECT_EQ(read(again, ZI_NEXT), "#108");
    ASSERT_EQ(ziclose(again), 0);
    EXPECT_EQ(kalvo::test::readFile(path("new.zan")), golden());
    struct stat st;
    ASSERT_EQ(stat(path("new.zan").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(create("long.zan", 251), -1);
    EXPECT_EQ(zierrno(), 123);
    EXPECT_NE(access(path("long.zan").c_str(), F_OK), 0);
}

TEST_F(CallTest, ClearKeepsKeyLengthAndPageSize) {
    int h = create("c.zan", 12, 600);
    ASSERT_GE(h, 0);
    ASSERT_EQ(ziclose(h), 0);
    ASSERT_EQ(ziclear(path("c.zan").c_str()), 0);
    h = ziopen(path("c.zan").c_str(), 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(zikeylen(h), 12);
    EXPECT_EQ(zireclen(h), (1536 - 11) / 2);
    ziclose(h);
}

TEST_F(CallTest, UnlinkOfAFileOpenElsewhereKeepsIt) {
    const int h = create("u.zan");
    ASSERT_GE(h, 0);
    int rc = 0, err = 0;
    std::thread([&] {
        ziStartup();
        rc = ziunlink(path("u.zan").c_str());
        err = zierrno();
        ziCleanup();
    }).join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, 116);
    EXPECT_EQ(access(path("u.zan").c_str(), F_OK), 0);
    ziclose(h);
    EXPECT_EQ(ziunlink(path("u.zan").c_str()), 0);
    EXPECT_NE(access(path("u.zan").c_str(), F_OK), 0);
}

TEST_F(CallTest, ReadModesOnEmptyAndFilledFiles) {
    const int h = create("r.zan");
    ASSERT_GE(h, 0);
    EXPECT_EQ(read(h, ZI_NEXT), "#108");
    EXPECT_EQ(read(h, ZI_CURRENT), "#110");  // positioned on the sentinel
    const int h2 = ziopen(path("r.zan").c_str(), 0);
    EXPECT_EQ(read(h2, ZI_PREVIOUS), "#110");
    for (int i = 10; i <= 50; i += 10) put(h, i);
    const int f = ziopen(path("r.zan").c_str(), 0);
    EXPECT_EQ(read(f, ZI_CURRENT), "#113");
    EXPECT_EQ(read(f, ZI_NEXT), key(10));
    const int l = ziopen(path("r.zan").c_str(), 0);
    EXPECT_EQ(read(l, ZI_PREVIOUS), key(50));
    EXPECT_EQ(read(l, ZI_NEXT), "#110");
    const struct {
        int mode, n;
        std::string want;
    } cases[] = {
        {ZI_EQUAL, 30, key(30)},          {ZI_EQUAL, 35, "#108"},          {ZI_GREATER, 30, key(40)},
        {ZI_GREATER, 35, key(40)},        {ZI_LESS, 30, key(20)},          {ZI_LESS, 10, "#110"},
        {ZI_GREATER_EQUAL, 35, key(40)},  {ZI_GREATER_EQUAL, 50, key(50)}, {ZI_GREATER, 50, "#108"},
        {ZI_LESS_EQUAL, 35, key(30)},     {ZI_LESS_EQUAL, 30, key(30)},    {3, 30, "#112"},
        {ZI_GREATER_EQUAL, 51, "#108"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(f, c.mode, c.n), c.want) << c.mode << " " << c.n;
    // After a failed equal search, next gives the first record above the missing key.
    EXPECT_EQ(read(f, ZI_EQUAL, 25), "#108");
    EXPECT_EQ(read(f, ZI_NEXT), key(30));
    EXPECT_EQ(read(f, ZI_CURRENT), key(30));
    EXPECT_EQ(read(f, ZI_PREVIOUS), key(20));
    // A short buffer gets what fits.
    put(h, 60, 200);
    char small[50];
    memcpy(small, key(60).data(), 10);
    EXPECT_EQ(ziread(f, small, 50, ZI_EQUAL), 50);
    EXPECT_EQ(ziread(f, small, 9, ZI_EQUAL), -1);
    EXPECT_EQ(zierrno(), 112);
}

TEST_F(CallTest, WriteModes) {
    const int h = create("w.zan");
    ASSERT_GE(h, 0);
    put(h, 1);
    std::string r = record(1, 60, 'x');
    EXPECT_EQ(ziwrite(h, r.data(), 60, ZI_INSERT), -1);
    EXPECT_EQ(zierrno(), 109);
    EXPECT_EQ(ziwrite(h, r.data(), 60, ZI_WRITE), 0);
    char buf[300];
    memcpy(buf, r.data(), 10);
    EXPECT_EQ(ziread(h, buf, sizeof buf, ZI_EQUAL), 60);
    EXPECT_EQ(buf[59], 'x');
    r = record(2);
    EXPECT_EQ(ziwrite(h, r.data(), 40, ZI_REPLACE), -1);
    EXPECT_EQ(zierrno(), 108);
    r = record(3, 250);
    EXPECT_EQ(ziwrite(h, r.data(), 250, ZI_WRITE), 0);  // (512 - 11) / 2 = 250 fits
    std::string big(251, 'b');
    EXPECT_EQ(ziwrite(h, big.data(), 251, ZI_WRITE), -1);
    EXPECT_EQ(zierrno(), 115);
    EXPECT_EQ(ziwrite(h, big.data(), 9, ZI_WRITE), -1);
    EXPECT_EQ(zierrno(), 115);
    EXPECT_EQ(zidelet(h, record(7).data()), -1);
    EXPECT_EQ(zierrno(), 108);
    EXPECT_EQ(zidelet(h, record(1).data()), 0);
    EXPECT_EQ(read(h, ZI_EQUAL, 1), "#108");
    const std::string sentinel(10, '\xFF');
    EXPECT_EQ(zidelet(h, sentinel.data()), -1);
}

TEST_F(CallTest, LengthsAndForeignHandles) {
    const int h = create("l.zan");
    ASSERT_GE(h, 0);
    EXPECT_EQ(zikeylen(h), 10);
    EXPECT_EQ(zireclen(h), 250);
    const int big = create("big.zan", 10, 16000);
    ASSERT_GE(big, 0);
    EXPECT_EQ(zireclen(big), 16000);
    EXPECT_EQ(zikeylen(99), -1);
    EXPECT_EQ(zireclen(-1), -1);
    int len = 0, err = 0;
    std::thread([&] {
        ziStartup();
        len = zikeylen(h);
        err = zierrno();
        ziCleanup();
    }).join();
    EXPECT_EQ(len, -1);
    EXPECT_EQ(err, 134);
}

TEST_F(CallTest, ErrorTexts) {
    EXPECT_STREQ(zierrtext(109), "109 - Record alread exists");
    EXPECT_EQ(std::string(zierrtext(127)), "127 - Not Assigned" + std::string(21, ' '));
    EXPECT_EQ(strlen(zierrtext(127)), 39u);
    EXPECT_STREQ(zierrtext(131), "131 - No access permission             ");
    EXPECT_STREQ(zierrtext(147), "147 - Maximum filesize reached (rebuild with larger pagesize)");
    EXPECT_STREQ(zierrtext(13), strerror(13));
    EXPECT_EQ(zierrtext(148), nullptr);
    EXPECT_EQ(zierrtext(200), nullptr);
}

TEST_F(CallTest, OpenRefusals) {
    EXPECT_EQ(ziopen(path("missing.zan").c_str(), 0), -1);
    EXPECT_EQ(zierrno(), 148);
    std::string bad = golden();
    std::swap(bad[7], bad[8]);
    leaveUnchecked(makeFile("bad.zan", bad));
    EXPECT_EQ(ziopen(path("bad.zan").c_str(), 0), -1);
    EXPECT_EQ(zierrno(), 101);
    leaveUnchecked(makeFile("short.zan", "tiny"));
    EXPECT_EQ(ziopen(path("short.zan").c_str(), 0), -1);
    EXPECT_EQ(zierrno(), 101);

    const int h = create("x.zan");
    ASSERT_GE(h, 0);
    std::vector<int> results;
    std::thread([&] {
        ziStartup();
        results.push_back(ziopen(path("x.zan").c_str(), ZI_OPEN_EXCLUSIVE));
        results.push_back(zierrno());
        ziCleanup();
    }).join();
    EXPECT_EQ(results, (std::vector<int>{-1, 116}));
    ziclose(h);
    const int ex = ziopen(path("x.zan").c_str(), ZI_OPEN_EXCLUSIVE);
    ASSERT_GE(ex, 0);
    EXPECT_EQ(ziopen(path("x.zan").c_str(), 0), -1);
    EXPECT_EQ(zierrno(), 116);
    ziclose(ex);
    const int again = ziopen(path("x.zan").c_str(), 0);
    EXPECT_GE(again, 0);
}

TEST_F(CallTest, SizeOtherThanRecordedIsReportedAndOpens) {
    const int h = create("s.zan");
    ASSERT_GE(h, 0);
    {
        leaveUnchecked(path("s.zan"));  // a tail that is no page
        std::ofstream out(path("s.zan"), std::ios::app | std::ios::binary);
        out << std::string(100, 'z');
    }
    const int h2 = ziopen(path("s.zan").c_str(), 0);
    EXPECT_GE(h2, 0);
    EXPECT_NE(zitest::events().find("0xC000002A"), std::string::npos);
}

TEST_F(CallTest, LinkAndTargetShareOneEntry) {
    const int h = create("t.zan");
    ASSERT_GE(h, 0);
    ASSERT_EQ(symlink(path("t.zan").c_str(), path("link.zan").c_str()), 0);
    const int h2 = ziopen(path("link.zan").c_str(), 0);
    ASSERT_GE(h2, 0);
    auto* entry = static_cast<ZICATALOG*>(ziHandle(h)->pCatalog);
    EXPECT_EQ(ziHandle(h2)->pCatalog, entry);
    EXPECT_EQ(entry->openCount, 2);
    put(h2, 5);
    ziclose(h2);
    EXPECT_EQ(entry->openCount, 1);
    EXPECT_EQ(read(h, ZI_EQUAL, 5), key(5));
    const int32_t id = entry->fileId;
    ziclose(h);
    EXPECT_EQ(entry->fileId, -1);
    for (int i = 0; i < ziPageBufferCount(); ++i) EXPECT_NE(ziBufferAt(i)->fileId, id);
    // A name differing in case is another file.
    makeFile("T.zan", kalvo::test::readFile(path("t.zan")));
    const int a = ziopen(path("t.zan").c_str(), 0), b = ziopen(path("T.zan").c_str(), 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(ziHandle(a)->pCatalog, ziHandle(b)->pCatalog);
}

TEST_F(CallTest, RecordLocksBetweenThreads) {
    const int a = create("k.zan");
    ASSERT_GE(a, 0);
    put(a, 1);
    put(a, 2);
    EXPECT_EQ(read(a, ZI_EQUAL | ZI_LOCK_FLAG, 1), key(1));
    const int a2 = ziopen(path("k.zan").c_str(), 0);
    EXPECT_EQ(read(a2, ZI_EQUAL | ZI_LOCK_FLAG, 1), key(1));  // same thread: no conflict
    EXPECT_EQ(static_cast<ZIRAB*>(ziHandle(a2)->pRab)->lockedKey, 0);
    auto other = [&](auto body) {
        std::thread([&] {
            ASSERT_EQ(ziStartup(), 0);
            const int b = ziopen(path("k.zan").c_str(), 0);
            body(b);
            ziCleanup();
        }).join();
    };
    other([&](int b) {
        EXPECT_EQ(read(b, ZI_EQUAL | ZI_LOCK_FLAG, 1), "#114");
        EXPECT_EQ(read(b, ZI_EQUAL, 1), key(1));
        const std::string r = record(1, 50, 'b');
        EXPECT_EQ(ziwrite(b, r.data(), 50, ZI_WRITE), 0);
        EXPECT_EQ(read(b, ZI_NEXT | ZI_LOCK_FLAG), key(2));
    });
    EXPECT_EQ(read(a, ZI_NEXT), key(2));  // releases the lock on 1
    other([&](int b) { EXPECT_EQ(read(b, ZI_EQUAL | ZI_LOCK_FLAG, 1), key(1)); });
    // A missing key read with the lock flag stays locked.
    EXPECT_EQ(read(a, ZI_EQUAL | ZI_LOCK_FLAG, 9), "#108");
    other([&](int b) { EXPECT_EQ(read(b, ZI_EQUAL | ZI_LOCK_FLAG, 9), "#114"); });
    EXPECT_EQ(ziunlok(a), 0);
    EXPECT_EQ(read(a, ZI_EQUAL, 7), "#108");
    EXPECT_EQ(ziunlok(a), 108);
    EXPECT_EQ(zierrno(), 108);  // from the read, unchanged by ziunlok
    // A thread that ended holding a lock.
    platform::shm::ThreadTag holder;
    std::thread([&] {
        ziStartup();
        holder = platform::shm::selfTag();
        const int b = ziopen(path("k.zan").c_str(), 0);
        EXPECT_EQ(read(b, ZI_EQUAL | ZI_LOCK_FLAG, 2), key(2));
        // ends without closing: its slot is freed, its block stays
        ziThread() = ZITHREAD{};
    }).join();
    // Linux finishes a thread's exit a moment after join returns; until then it still counts
    // as alive, and a read in that moment rightly finds the lock held. Once it is gone, the
    // next read looks again and takes the lock over.
    const std::string atExit = read(a, ZI_EQUAL | ZI_LOCK_FLAG, 2);
    EXPECT_TRUE(atExit == key(2) || atExit == "#114") << atExit;
    for (int i = 0; i < 400 && platform::shm::threadAlive(holder.tid, holder.startTime); ++i)
        usleep(5000);
    ASSERT_FALSE(platform::shm::threadAlive(holder.tid, holder.startTime)) << "the holder's exit";
    EXPECT_EQ(read(a, ZI_EQUAL | ZI_LOCK_FLAG, 2), key(2));
}

TEST_F(CallTest, RecordLocksBetweenProcesses) {
    const int a = create("p.zan");
    ASSERT_GE(a, 0);
    put(a, 1);
    std::string out;
    const pid_t holder = probe({"lockread", path("p.zan"), key(1)}, &out);
    ASSERT_NE(out.find("ready"), std::string::npos) << out;
    EXPECT_EQ(read(a, ZI_EQUAL | ZI_LOCK_FLAG, 1), "#114");
    EXPECT_EQ(read(a, ZI_EQUAL, 1), key(1));
    killAndReap(holder);
    EXPECT_EQ(read(a, ZI_EQUAL | ZI_LOCK_FLAG, 1), key(1));
    // The killed process's handle no longer keeps an exclusive open out.
    ziclose(a);
    const int ex = ziopen(path("p.zan").c_str(), ZI_OPEN_EXCLUSIVE);
    EXPECT_GE(ex, 0) << zierrno();
}

TEST_F(CallTest, EntriesOfAKilledProcessAreTakenWhenNoneIsFree) {
    ziCleanup();
    ziShutdown();
    setRegistry("USERFILES", 450);
    ASSERT_EQ(ziStartup(), 0);
    const int h = create("dead.zan");
    ASSERT_GE(h, 0);
    put(h, 1);
    ziclose(h);
    std::string out;
    const pid_t holder = probe({"lockread", path("dead.zan"), key(1)}, &out);
    ASSERT_NE(out.find("ready"), std::string::npos) << out;
    for (int i = 0; i < 399; ++i) ASSERT_GE(create("f" + std::to_string(i) + ".zan"), 0) << i << " " << zierrno();
    EXPECT_EQ(create("one-more.zan"), -1);
    EXPECT_EQ(zierrno(), 143);
    killAndReap(holder);
    EXPECT_GE(create("one-more.zan"), 0) << zierrno();
}

// A thread that ends without ziCleanup leaves its session slot to later threads (there are
// MAXUSERS slots), and a restart with another USERFILES then sizes the handle tables anew.
TEST_F(CallTest, SlotsOfThreadsThatEndedWithoutCleanupAreFreeAgain) {
    for (int i = 0; i < 70; ++i) {
        int rc = -1;
        platform::shm::ThreadTag tag;
        std::thread([&] {
            rc = ziStartup();
            tag = platform::shm::selfTag();
            ziThread() = ZITHREAD{};  // ends as if it had never cleaned up
        }).join();
        ASSERT_EQ(rc, 0) << "thread " << i;
        for (int wait = 0; wait < 400 && platform::shm::threadAlive(tag.tid, tag.startTime); ++wait) usleep(5000);
    }
    ziCleanup();
    ziShutdown();
    setRegistry("USERFILES", 300);
    ASSERT_EQ(ziStartup(), 0);
    const int h = create("many.zan");
    ASSERT_GE(h, 0);
    for (int i = 1; i < 280; ++i) ASSERT_GE(ziopen(path("many.zan").c_str(), 0), 0) << i << " " << zierrno();
}

// Files damaged where the page checks cannot see it: every read answers, a sweep ends, and the
// file is left byte for byte as it was (a close after reads writes nothing).
class DamagedFileTest : public CallTest {
protected:
    static constexpr size_t kPage = 512;  // records of up to 250 bytes
    // The bytes of a closed file of `n` records of 40 bytes (several leaves).
    std::string filled(const std::string& name, int n) {
        const int h = create(name);
        EXPECT_GE(h, 0);
        for (int i = 0; i < n; ++i) put(h, i);
        EXPECT_EQ(ziclose(h), 0);
        return kalvo::test::readFile(path(name));
    }
    static int u16(const std::string& b, size_t at) {
        return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
    }
    static void put16(std::string& b, size_t at, int v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    }
    static size_t at(int page, size_t offset) { return static_cast<size_t>(page) * kPage + offset; }
    // The leaves in chain order.
    static std::vector<int> leaves(const std::string& b) {
        std::vector<int> out;
        for (int p = 1; p < static_cast<int>(b.size() / kPage); ++p)
            if (b[at(p, 6)] == 0 && u16(b, at(p, 4)) == 0) out.push_back(p);
        while (!out.empty() && u16(b, at(out.back(), 2)) != 0 && out.size() < 100)
            out.push_back(u16(b, at(out.back(), 2)));
        return out;
    }
    // Plants `bytes` as `name`, reads it with `mode` until the first error (at most 1,000
    // records) and closes it: the keys read and that error. The file must be as it was.
    std::pair<std::vector<std::string>, int> sweep(const std::string& name, const std::string& bytes,
                                                   int mode) {
        leaveUnchecked(makeFile(name, bytes));
        const int h = ziopen(path(name).c_str(), 0);
        EXPECT_GE(h, 0) << zierrno();
        std::vector<std::string> keys;
        int error = 0;
        while (keys.size() < 1000) {
            const std::string got = read(h, mode);
            if (got[0] == '#') {
                error = std::stoi(got.substr(1));
                break;
            }
            keys.push_back(got);
        }
        EXPECT_EQ(ziclose(h), 0);
        EXPECT_EQ(kalvo::test::readFile(path(name)), bytes);
        return {keys, error};
    }
};

TEST_F(DamagedFileTest, ACloseAfterReadsLeavesTheHeaderAsItWas) {
    std::string bytes = filled("h.zan", 0);
    for (size_t i = 17; i < 22; ++i) bytes[i] = 0x5A;  // reserved header bytes
    const auto [keys, error] = sweep("reserved.zan", bytes, ZI_NEXT);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(error, 108);
}

TEST_F(DamagedFileTest, PreviousOverALeafWhoseNeighbourDoesNotPointBackEnds) {
    std::string bytes = filled("p.zan", 60);
    const std::vector<int> chain = leaves(bytes);
    ASSERT_GE(chain.size(), 3u);
    put16(bytes, at(chain[0], 2), 0);  // the first leaf's next: none
    const auto [keys, error] = sweep("unlinked.zan", bytes, ZI_PREVIOUS);
    EXPECT_EQ(error, 107);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), key(59));
    EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
}

TEST_F(DamagedFileTest, NextOverALeafChainThatComesRoundEnds) {
    std::string bytes = filled("n.zan", 60);
    const std::vector<int> chain = leaves(bytes);
    ASSERT_GE(chain.size(), 3u);
    put16(bytes, at(chain[0], 2), chain[0]);  // the first leaf leads to itself
    put16(bytes, at(chain[0], 4), chain[0]);
    const auto [keys, error] = sweep("round.zan", bytes, ZI_NEXT);
    EXPECT_EQ(error, 107);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), key(0));
    EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end());
    EXPECT_LT(keys.size(), 60u);
}

// Damage that a step over a handle's copy of its leaf meets before the locked road does: two
// records of one leaf in the wrong order, and two leaves that lead to each other both ways (the
// neighbour points back, so the copy crosses over). Each sweep ends with 107, every key it gave
// beyond the one before.
TEST_F(DamagedFileTest, SweepsOverCopiedLeavesOutOfOrderEnd) {
    const std::string whole = filled("c.zan", 60);
    const std::vector<int> chain = leaves(whole);
    ASSERT_GE(chain.size(), 3u);
    std::string swapped = whole;  // the second leaf's first two records (42-byte entries) swapped
    const size_t first = at(chain[1], 7);
    ASSERT_EQ(u16(whole, first), 40 << 8) << "a 40-byte record, its length big-endian";
    std::swap_ranges(swapped.begin() + static_cast<long>(first), swapped.begin() + static_cast<long>(first + 42),
                     swapped.begin() + static_cast<long>(first + 42));
    std::string ring = whole;  // the first two leaves each other's next and previous
    put16(ring, at(chain[1], 2), chain[0]);
    put16(ring, at(chain[0], 4), chain[1]);
    struct Case {
        const char* name;
        const std::string* bytes;
        int mode;
    };
    const Case cases[] = {{"swapped-next", &swapped, ZI_NEXT}, {"swapped-previous", &swapped, ZI_PREVIOUS},
                          {"ring-next", &ring, ZI_NEXT},       {"ring-previous", &ring, ZI_PREVIOUS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [keys, error] = sweep(std::string(c.name) + ".zan", *c.bytes, c.mode);
        EXPECT_EQ(error, 107);
        ASSERT_FALSE(keys.empty());
        EXPECT_LT(keys.size(), 60u);
        if (c.mode == ZI_NEXT)
            EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end());
        else
            EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end(), std::less_equal<>()) == keys.end());
    }
}

// A record shorter than the key inside a leaf (the page checks let it by: its entries still end
// at the used count): reads over the leaf's copies refuse such a leaf, never reading a key past
// the bytes they copied, and the sweeps end as the locked road ends them.
TEST_F(DamagedFileTest, ARecordShorterThanTheKeyIsNeverReadPastTheCopy) {
    std::string bytes = filled("s.zan", 60);
    const std::vector<int> chain = leaves(bytes);
    ASSERT_GE(chain.size(), 3u);
    const int leaf = chain[1];
    const int used = u16(bytes, at(leaf, 0));
    // The leaf's last record, a 40-byte one (the sentinel lies in the last leaf), cut to 4 bytes.
    ASSERT_EQ(used, 7 + 42 * ((used - 7) / 42));
    const size_t last = at(leaf, static_cast<size_t>(used - 42));
    ASSERT_EQ(u16(bytes, last), 40 << 8);
    put16(bytes, last, 4 << 8);
    put16(bytes, at(leaf, 0), used - 36);
    for (int mode : {ZI_NEXT, ZI_PREVIOUS}) {
        SCOPED_TRACE(mode == ZI_NEXT ? "next" : "previous");
        const auto [keys, error] = sweep(mode == ZI_NEXT ? "short-next.zan" : "short-previous.zan", bytes, mode);
        EXPECT_NE(error, 0);
        EXPECT_LE(keys.size(), 60u);
    }
    leaveUnchecked(makeFile("short-keyed.zan", bytes));
    const int h = ziopen(path("short-keyed.zan").c_str(), 0);
    ASSERT_GE(h, 0) << zierrno();
    for (int n = 0; n < 60; ++n) {
        const std::string got = read(h, ZI_GREATER_EQUAL, n);
        EXPECT_TRUE(got[0] == '#' || got >= key(n)) << n << " " << got;
    }
    EXPECT_EQ(ziclose(h), 0);
}

// A program that needs a file to itself (the pack and check utilities) holds an exclusive OFD
// lock on it: the engine leaves the file alone, a create or clear truncates nothing.
TEST_F(CallTest, AFileHeldExclusivelyByAnotherProgramIsRefused) {
    const int h = create("held.zan");
    ASSERT_GE(h, 0);
    for (int i = 0; i < 30; ++i) put(h, i);
    ASSERT_EQ(ziclose(h), 0);
    const std::string bytes = kalvo::test::readFile(path("held.zan"));
    const int fd = open(path("held.zan").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    EXPECT_EQ(ziopen(path("held.zan").c_str(), ZI_OPEN_SHARED), -1);
    EXPECT_EQ(zierrno(), 116);
    EXPECT_EQ(create("held.zan"), -1);
    EXPECT_EQ(zierrno(), 116);
    EXPECT_EQ(ziclear(path("held.zan").c_str()), -1);
    EXPECT_EQ(zierrno(), 116);
    EXPECT_EQ(kalvo::test::readFile(path("held.zan")), bytes);
    close(fd);
    const int again = ziopen(path("held.zan").c_str(), ZI_OPEN_SHARED);
    ASSERT_GE(again, 0) << zierrno();
    EXPECT_EQ(read(again, ZI_EQUAL, 7), key(7));
    ASSERT_EQ(ziclose(again), 0);
}

}  // namespace
