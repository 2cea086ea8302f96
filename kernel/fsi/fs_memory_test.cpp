/*
 * These tests drive the MEMORY driver through the general file-system calls and look into the
 * store with memlookup where the interface can't show the result. The fixture starts a session and
 * the driver, and each test then attaches its own files, mostly with a 4-byte key. Single tests
 * fix the codes for each mode and argument check. The last one runs random operations against a
 * std::map, which has to agree after each step.
 */
#include <map>
#include <random>

#include "kernel/fsi/fsi_test_util.h"

namespace kalvo::test {
namespace {

class Memory : public FsiTest {
  protected:
    void SetUp() override {
        FsiTest::SetUp();
        startSession();
        ASSERT_EQ(setup("MEMORY"), 0);
    }
    // Uses EXPECT because ASSERT works only in functions that return void. After a failed attach
    // the caller may get FS_NOHANDLE, and its next call then fails too.
    uint16_t open(const std::string& name) {
        uint16_t h = FS_NOHANDLE;
        EXPECT_EQ(attach("MEMORY", name, &h), 0);
        return h;
    }
    // Keys of the file in order, read with FS_GE from the lowest key and FS_NEXT.
    std::vector<std::string> keys(uint16_t h) {
        std::vector<std::string> out;
        std::string key(4, '\0'), record;
        // Any code other than 0 ends the loop, so a read error would show up as a shorter list.
        for (uint16_t mode = FS_GE; get(h, mode, &key, &record) == 0; mode = FS_NEXT) {
            out.push_back(record.substr(0, 4));
        }
        return out;
    }
};

TEST_F(Memory, AttachCreatesAndAReattachSeesTheRecords) {
    uint16_t h = open("orders");
    EXPECT_EQ(lastInfo.keyLength, 4);
    EXPECT_EQ(lastInfo.capability2, 1);
    EXPECT_EQ(lastInfo.keyCount, 1);
    ASSERT_EQ(put(h, "AAAA", "first"), 0);
    ASSERT_EQ(fs_detach(h), 0);
    h = open("orders");
    std::string key = "AAAA", record;
    ASSERT_EQ(get(h, FS_EQ, &key, &record), 0);
    EXPECT_EQ(record, "AAAAfirst");
    // Four key bytes and five of data: the length covers both.
    EXPECT_EQ(lastLength, 9);
}

TEST_F(Memory, KeptFileDetachesWithoutLocks) {
    uint16_t h, again;
    ASSERT_EQ(attach("MEMORY", "kept", &h, FS_RDACCESS | FS_OPTIMISE), 0);
    ASSERT_EQ(put(h, "AAAA", "v"), 0);
    EXPECT_EQ(fs_detach(h), 0);  // the driver has no locks to release
    ASSERT_EQ(attach("MEMORY", "kept", &again, FS_RDACCESS | FS_OPTIMISE), 0);
    // Attaching again with the same options must give back the same handle number.
    EXPECT_EQ(again, h);
    EXPECT_EQ(keys(h), (std::vector<std::string>{"AAAA"}));
}

TEST_F(Memory, ReadModes) {
    const uint16_t h = open("f");
    std::string key = "AAAA", record;
    // Nothing has been read on this handle yet, so there is no position to go on from. These two
    // checks must come before the first successful read.
    EXPECT_EQ(get(h, FS_NEXT, &key, &record), FS_ECURRENCY);
    EXPECT_EQ(get(h, FS_CURR, &key, &record), FS_ECURRENCY);
    ASSERT_EQ(put(h, "BBBB", "b"), 0);
    ASSERT_EQ(put(h, "DDDD", "d"), 0);
    const struct {
        const char* from;
        uint16_t mode;
        uint16_t code;
        const char* record;
    } cases[] = {
        {"CCCC", FS_GE, 0, "DDDDd"},       {"BBBB", FS_GE, 0, "BBBBb"},
        {"BBBB", FS_GT, 0, "DDDDd"},       {"BBBB", FS_EQ | FS_LOCK, 0, "BBBBb"},
        {"CCCC", FS_EQ, FS_ENOTFOUND, ""}, {"DDDD", FS_GT, FS_ENOTFOUND, ""},
        {"EEEE", FS_GE, FS_ENOTFOUND, ""}, {"BBBB", FS_PREV, FS_EBADMODE, ""},
        {"BBBB", FS_LT, FS_EBADMODE, ""},  {"BBBB", FS_RANGE, FS_EBADMODE, ""},
    };
    // The file holds BBBB and DDDD. CCCC falls between them, so FS_GE moves up to DDDD while FS_EQ
    // finds nothing; EEEE lies above both. A failed read must leave the record empty.
    for (const auto& c : cases) {
        key = c.from;
        EXPECT_EQ(get(h, c.mode, &key, &record), c.code) << c.from << " mode " << c.mode;
        EXPECT_EQ(record, c.record) << c.from << " mode " << c.mode;
        if (c.code == 0) {
            EXPECT_EQ(key, record.substr(0, 4));  // the request's key follows
        }
    }
    key = "AAAA";
    // Lands on BBBB, the first key above AAAA, and makes it current, so that FS_NEXT gives DDDD.
    ASSERT_EQ(get(h, FS_GE, &key, &record), 0);
    ASSERT_EQ(get(h, FS_NEXT, &key, &record), 0);
    EXPECT_EQ(record, "DDDDd");
    ASSERT_EQ(get(h, FS_CURR, &key, &record), 0);
    EXPECT_EQ(record, "DDDDd");
    EXPECT_EQ(get(h, FS_NEXT, &key, &record), FS_ENOTFOUND);
    // Size 3 can't even hold the key. Size 4 holds the key but not the one data byte, so that read
    // fails differently and reports the full length of 5.
    EXPECT_EQ(get(h, FS_EQ, &key, &record, 3), FS_ERECSIZE);
    EXPECT_EQ(get(h, FS_EQ, &key, &record, 4), FS_EBUFSIZE);
    EXPECT_EQ(lastLength, 5);
}

TEST_F(Memory, WriteModes) {
    const uint16_t h = open("f");
    EXPECT_EQ(put(h, "AAAA", "x", FS_EQ), FS_ENOTFOUND);
    EXPECT_EQ(put(h, "AAAA", "x", FS_CURR), FS_ECURRENCY);
    EXPECT_EQ(put(h, "AAAA", "forced", FS_FORCE), 0);
    EXPECT_EQ(put(h, "AAAA", "again", FS_FORCE), 0);
    // An insert on an existing key replaces the record here instead of reporting a duplicate.
    EXPECT_EQ(put(h, "AAAA", "replaced", FS_INSERT), 0);
    EXPECT_EQ(put(h, "AAAA", "x", FS_SEL), FS_EUNEXPECTED);
    EXPECT_EQ(put(h, "AAAA", "x", FS_RANGE), FS_EUNEXPECTED);
    // The data node holds the record length (64) with the 2-byte length field.
    EXPECT_EQ(put(h, "AAAA", std::string(63, 'x')), FS_ERECSIZE);
    std::string key = "AAAA", record;
    ASSERT_EQ(get(h, FS_EQ, &key, &record), 0);
    // The write of 63 bytes was refused, so the earlier value is still there.
    EXPECT_EQ(record, "AAAAreplaced");
    // The writes that succeeded all went to the same key, so there is one record.
    EXPECT_EQ(memlookup("f", 1)->inUse, 1);
    EXPECT_EQ(put(h, "ZZZZ", "current", FS_CURR), 0);  // the current key, not the request's
    ASSERT_EQ(get(h, FS_EQ, &key, &record), 0);
    EXPECT_EQ(record, "AAAAcurrent");
    // A record shorter than its key is refused.
    std::string shortRecord = "AB", k = "ABCD";
    FSIREQ r{shortRecord.data(), "MEMORY", k.data(), nullptr};
    // Four bytes long although the record length says 2, because the driver copies the whole
    // 4-byte key into the buffer before the length is refused.
    std::string buffer = "ABxx";
    r.data = buffer.data();
    uint16_t length = 2;
    // 2 minus 4 wraps to 65534 as a 16-bit data length, far more than the file's records can hold.
    EXPECT_EQ(fs_write(h, FS_INSERT, &r, &length), FS_ERECSIZE);
}

TEST_F(Memory, DeleteModesAndInclusiveRanges) {
    const uint16_t h = open("f");
    for (const char* k : {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"}) ASSERT_EQ(put(h, k, "v"), 0);
    std::string from = "BBBB", to = "DDDD";
    FSIREQ r{nullptr, "MEMORY", from.data(), to.data()};
    ASSERT_EQ(fs_delete(h, FS_RANGE, &r), 0);
    EXPECT_EQ(keys(h), (std::vector<std::string>{"AAAA", "EEEE"}));
    // AAAB doesn't exist and ZZZZ is above the last key, so the range removes only EEEE and then
    // runs into the end of the file, which must not count as an error.
    from = "AAAB";
    to = "ZZZZ";
    ASSERT_EQ(fs_delete(h, FS_RANGE, &r), 0);  // the first key need not exist
    EXPECT_EQ(keys(h), (std::vector<std::string>{"AAAA"}));
    from = "AAAA";
    EXPECT_EQ(fs_delete(h, FS_NEXT, &r), FS_EUNEXPECTED);
    ASSERT_EQ(fs_delete(h, FS_EQ, &r), 0);
    EXPECT_EQ(fs_delete(h, FS_EQ, &r), FS_ENOTFOUND);
    EXPECT_TRUE(keys(h).empty());
}

TEST_F(Memory, RemoveWaitsForTheLastDetach) {
    const uint16_t h = open("f");
    ASSERT_EQ(put(h, "AAAA", "v"), 0);
    FSIREQ r = request("MEMORY", "f");
    // The refusal must leave the file in the store, because h still uses it.
    EXPECT_EQ(fs_remove(1, &r), FS_EFILELOCKED);
    ASSERT_NE(memlookup("f", 1), nullptr);
    ASSERT_EQ(fs_detach(h), 0);
    EXPECT_EQ(fs_remove(1, &r), 0);
    EXPECT_EQ(memlookup("f", 1), nullptr);
    EXPECT_EQ(fs_remove(1, &r), FS_ENOTFOUND);
}

TEST_F(Memory, AttachChecksTypeAndKeyDescription) {
    uint16_t h;
    EXPECT_EQ(attach("MEMORY", "text", &h, FS_RDACCESS, 4, 64, FS_TEXTSEQ), FS_EFILETYPE);
    EXPECT_EQ(attach("MEMORY", "tmp", &h, FS_RDACCESS, 4, 64, FS_INDEXED | FS_TEMPORARY), 0);
    FSIREQ r = request("MEMORY", "nokey");
    FSIFILEINFO info{};
    info.recordLength = 64;
    // A null array, a description without parts and a null first entry are three ways to have no
    // key description, and each must be refused.
    EXPECT_EQ(fs_attach(FS_RDACCESS, 5, &r, &h, &info, nullptr), FS_EKEYDESCRIP);
    FSIKEYDESC empty{};
    FSIKEYDESC* kd = &empty;
    EXPECT_EQ(fs_attach(FS_RDACCESS, 5, &r, &h, &info, &kd), FS_EKEYDESCRIP);
    // The refused attaches must not have created the file.
    EXPECT_EQ(memlookup("nokey", 5), nullptr);
    FSIKEYDESC* keys[] = {nullptr};
    int mode = 0;
    EXPECT_EQ(fs_create(5, &r, &mode, &info, keys), FS_EKEYDESCRIP);
    // h still belongs to "tmp", so this also shows that the failed attaches left the caller's
    // handle alone.
    EXPECT_EQ(fs_detach(h), 0);
    EXPECT_EQ(fs_detach(h), FS_EUNATTACHED);
}

TEST_F(Memory, CreateAndClear) {
    FSIREQ r = request("MEMORY", "made");
    FSIFILEINFO info{};
    info.recordLength = 40;
    info.recsPerBlock = 2;
    FSIKEYDESC kd{};
    kd.partCount = 1;
    kd.parts[0].length = 4;
    FSIKEYDESC* descs[] = {&kd};
    int mode = 0;
    ASSERT_EQ(fs_create(4, &r, &mode, &info, descs), 0);
    ASSERT_EQ(fs_create(4, &r, &mode, &info, descs), 0);  // an existing file counts as created
    EXPECT_EQ(memlookup("made", 4)->keys.nodes.nodesPerBlock, 2);
    const uint16_t h = open("made");
    ASSERT_EQ(put(h, "AAAA", "v"), 0);
    // Clears the file while h is open on it; the handle stays usable and finds no records.
    ASSERT_EQ(fs_clear(0, 4, &r), 0);
    EXPECT_TRUE(keys(h).empty());
    FSIREQ missing = request("MEMORY", "none");
    EXPECT_EQ(fs_clear(0, 4, &missing), FS_ENOTFOUND);
    // Creating a file of the wrong type gives FS_EARGUMENT, where attaching one gives
    // FS_EFILETYPE.
    info.fileType = FS_BINSEQ;
    EXPECT_EQ(fs_create(4, &r, &mode, &info, descs), FS_EARGUMENT);
}

TEST_F(Memory, RandomOperationsMatchAnOrderedMap) {
    memInit(3);  // small blocks, so that blocks come and go
    const uint16_t h = open("model");
    std::map<std::string, std::string> model;
    // A fixed seed repeats the same steps on each run, so a failing step number can be reproduced.
    std::mt19937 rng(99);
    // Keys run from "0000" to "0199". The leading zeros make byte order match number order, and
    // 200 keys over 3000 steps make repeats and hits on existing records common.
    auto keyOf = [](unsigned v) {
        char k[5];
        snprintf(k, sizeof k, "%04u", v);
        return std::string(k, 4);
    };
    for (int step = 0; step < 3000; ++step) {
        const std::string key = keyOf(rng() % 200);
        // Two of the four cases write, so about half the steps add or replace a record and a
        // quarter each delete or read.
        switch (rng() % 4) {
            case 0:
            case 1: {
                const std::string data(rng() % 20, static_cast<char>('a' + rng() % 26));
                ASSERT_EQ(put(h, key, data), 0);
                model[key] = data;
                break;
            }
            case 2: {
                std::string k = key;
                FSIREQ r{nullptr, "MEMORY", k.data(), nullptr};
                // The map's erase returns how many entries it removed, 1 or 0, which tells whether
                // the driver should have found the key.
                EXPECT_EQ(fs_delete(h, FS_EQ, &r), model.erase(key) ? 0 : FS_ENOTFOUND);
                break;
            }
            default: {
                std::string k = key, record;
                const uint16_t rc = get(h, FS_GE, &k, &record);
                // lower_bound is the map's form of FS_GE, the first key not below the one asked
                // for; stepping the iterator matches FS_NEXT.
                auto it = model.lower_bound(key);
                if (it == model.end()) {
                    ASSERT_EQ(rc, FS_ENOTFOUND);
                    // Leaves only the switch, so the count below is still checked for this step.
                    break;
                }
                ASSERT_EQ(rc, 0);
                ASSERT_EQ(record, it->first + it->second);
                ++it;
                const uint16_t next = get(h, FS_NEXT, &k, &record);
                if (it == model.end()) {
                    ASSERT_EQ(next, FS_ENOTFOUND);
                } else {
                    ASSERT_EQ(next, 0);
                    ASSERT_EQ(record, it->first + it->second);
                }
            }
        }
        // Comparing the record count after each step catches a lost or doubled record at the step
        // that caused it.
        ASSERT_EQ(memlookup("model", 5)->inUse, static_cast<int>(model.size())) << step;
    }
    std::vector<std::string> expected;
    for (const auto& [k, d] : model) expected.push_back(k);
    // A last full pass checks that the surviving keys are linked in the right order.
    EXPECT_EQ(keys(h), expected);
}

}  // namespace
}  // namespace kalvo::test
