// Compression of a function's chains in GENFILE, checked on the stored records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel/fsi/fsi.h"
#include "kernel/srck/loader/gfs_test_util.h"

namespace kalvo::test {
namespace {

std::string bytes(char c, size_t n) { return std::string(n, c); }

// The data sizes and continuation bytes of stored records, e.g. "A 00 14963/1".
std::vector<std::string> shapes(const std::vector<std::string>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        // The tail of the key (type, subtype, two sequence digits) starts at byte 32, the
        // continuation byte is byte 36 and the data starts at 37, so a full 15,000-byte record
        // shows as 14963.
        out.push_back(r.substr(32, 4) + " " + std::to_string(r.size() - 37) + "/" + std::to_string(int(r[36])));
    }
    return out;
}

class GfsCompressTest : public GfsTest {
protected:
    // 'A' in three 10,000-byte units, 'D' in one, 'H' of format "F" in two (each unit a letter
    // of its own), and a neighbour function's 'A' that compression must not touch.
    static std::vector<std::string> unitChains() {
        // CUSTMAINU follows CUSTMAINT in key order, so the compressor's SY_GE walk does read its
        // first record; the comparison of the 32 owner bytes ends the run before that record is
        // taken and deleted.
        return {
            gfsRecord("CUSTMAINT", 'A', ' ', 0, 1, bytes('a', 10000)),
            gfsRecord("CUSTMAINT", 'A', ' ', 1, 1, bytes('b', 10000)),
            gfsRecord("CUSTMAINT", 'A', ' ', 2, 0, bytes('c', 10000)),
            gfsRecord("CUSTMAINT", 'D', ' ', 0, 0, bytes('d', 10000)),
            gfsRecord("CUSTMAINT", 'H', 'F', 0, 1, bytes('e', 10000)),
            gfsRecord("CUSTMAINT", 'H', 'F', 1, 0, bytes('f', 10000)),
            gfsRecord("CUSTMAINU", 'A', ' ', 0, 1, bytes('n', 10000)),
            gfsRecord("CUSTMAINU", 'A', ' ', 1, 0, bytes('o', 10000)),
        };
    }
};

// The 30,000 bytes of 'A' become 14,963 + 14,963 + 74 and the 20,000 of 'H' become 14,963 + 5,037;
// 'D' fits one record and keeps its size.
TEST_F(GfsCompressTest, ChainsWrittenInUnitsComeOutPacked) {
    writeGenfiles(unitChains());
    inSession([] {
        EXPECT_EQ(GfsCompress("CUSTMAINT"), 0);
        EXPECT_EQ(sessionGenfile()->isfd, -1) << "GENFILE is closed after";
        const auto after = storedRecords(sessionGenfile(), "CUSTMAINT ");
        EXPECT_EQ(shapes(after), (std::vector<std::string>{"A 00 14963/1", "A 01 14963/1", "A 02 74/0",
                                                           "D 00 10000/0", "HF00 14963/1", "HF01 5037/0"}));
        // Joining the data without the 37-byte headers shows bytes lost or reordered at the new
        // record boundaries, which the sizes alone would not.
        std::string a;
        for (int i = 0; i < 3; ++i) a += after[size_t(i)].substr(37);
        EXPECT_EQ(a, bytes('a', 10000) + bytes('b', 10000) + bytes('c', 10000));
        EXPECT_EQ(after[4].substr(37) + after[5].substr(37), bytes('e', 10000) + bytes('f', 10000));
        EXPECT_EQ(shapes(storedRecords(sessionGenfile(), "CUSTMAINU")),
                  (std::vector<std::string>{"A 00 10000/1", "A 01 10000/0"}))
            << "another function's chains stay";
        // The stream reads the packed chain.
        GfsSetOwner("CUSTMAINT");
        // The owner is set again because the walk's last read left the neighbour's name in the
        // shared record buffer. GfsCompress also closed the file, so this open's first read
        // connects it again.
        ASSERT_EQ(GfsOpen('A', ' ', 'r'), 0);
        std::string back(30000, '\0');
        EXPECT_EQ(GfsGetBytes(back.data(), 30000), 30000);
        EXPECT_EQ(back, a);
    });
}

// A full output record is written only when another byte arrives, so 14,963 + 17 bytes split
// exactly as before, and 'Z' keeps its one record without data. Whole records are compared,
// headers included.
TEST_F(GfsCompressTest, PackedChainsAreRewrittenAsTheyWere) {
    std::vector<std::string> packed = {
        gfsRecord("CUSTMAINT", 'A', ' ', 0, 1, bytes('a', kGfsDataMax)),
        gfsRecord("CUSTMAINT", 'A', ' ', 1, 0, bytes('b', 17)),
        gfsRecord("CUSTMAINT", 'D', ' ', 0, 0, bytes('d', 3)),
        gfsRecord("CUSTMAINT", 'Z', ' ', 0, 0, ""),
    };
    writeGenfiles(packed);
    inSession([&] {
        EXPECT_EQ(GfsCompress("CUSTMAINT"), 0);
        EXPECT_EQ(storedRecords(sessionGenfile(), "CUSTMAINT"), packed);
    });
}

// The continuation 0 of "01" ends the chain at 1,000 + 500 bytes; the 1 in the leftover "02" does
// not reopen it. 'H' behind them shows that the walk goes on after the deletions.
TEST_F(GfsCompressTest, RecordsBehindAChainsLastRecordAreDeleted) {
    // "D" was once longer: "02" and "03" are leftovers behind "01", the chain's last record.
    writeGenfiles({
        gfsRecord("CUSTMAINT", 'A', ' ', 0, 0, bytes('a', 10)),
        gfsRecord("CUSTMAINT", 'D', ' ', 0, 1, bytes('d', 1000)),
        gfsRecord("CUSTMAINT", 'D', ' ', 1, 0, bytes('e', 500)),
        gfsRecord("CUSTMAINT", 'D', ' ', 2, 1, bytes('x', 3000)),
        gfsRecord("CUSTMAINT", 'D', ' ', 3, 0, bytes('y', 3000)),
        gfsRecord("CUSTMAINT", 'H', 'A', 0, 0, bytes('h', 20)),
    });
    inSession([] {
        EXPECT_EQ(GfsCompress("CUSTMAINT"), 0);
        const auto after = storedRecords(sessionGenfile(), "CUSTMAINT");
        EXPECT_EQ(shapes(after), (std::vector<std::string>{"A 00 10/0", "D 00 1500/0", "HA00 20/0"}));
        EXPECT_EQ(after[1].substr(37), bytes('d', 1000) + bytes('e', 500));
    });
}

// Counts the writes of one run, so each case sets it back to 0.
int gWrites = 0;
// With unitChains the second write is "A 01": it fills up when 9,926 bytes of the third unit have
// joined the 5,037 left of the second, after all three 'A' inputs were deleted.
int refuseSecondWrite(rcb* r, const void* record, int length, void* key, int mode) {
    if (++gWrites == 2) return -1;
    return sysfwrt(r, record, length, key, mode);
}

// Result 1 means the first 'A' record could not be read, 3 a damaged record and 2 a failed write
// or delete. The short record of the second case is a bare 36-byte key, one byte less than a
// header.
TEST_F(GfsCompressTest, ResultsOfFunctionsThatCannotBeCompressed) {
    struct Case {
        const char* what;
        std::vector<std::string> records;
        bool refuseWrite;
        int result;
    } const cases[] = {
        {"no 'A' record", {gfsRecord("CUSTMAINT", 'D', ' ', 0, 0, "d")}, false, 1},
        {"a record shorter than its header",
         {gfsRecord("CUSTMAINT", 'A', ' ', 0, 1, bytes('a', 100)), gfsKey("CUSTMAINT", 'A', ' ', 1)},
         false,
         3},
        {"a continuation byte of 7", {gfsRecord("CUSTMAINT", 'A', ' ', 0, 7, "a")}, false, 3},
        {"a refused write", unitChains(), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeGenfiles(c.records);
        inSession([&] {
            gWrites = 0;
            GfsFileAccess access;
            if (c.refuseWrite) access.write = refuseSecondWrite;
            gfsSetFileAccess(access);
            EXPECT_EQ(GfsCompress("CUSTMAINT"), c.result);
            gfsSetFileAccess(GfsFileAccess{});
            EXPECT_EQ(sessionGenfile()->isfd, -1) << "GENFILE is closed in every case";
            if (c.result == 1) {
                // The read of "A 00" fails before any delete, so the records must be unchanged;
                // the other results can come after inputs are gone.
                EXPECT_EQ(storedRecords(sessionGenfile(), "CUSTMAINT"), c.records);
            }
            if (c.refuseWrite) {
                EXPECT_EQ(fileLayer().iost, -1);
            }
        });
    }
}

// Two sessions compressing one function: the second waits for the first's FUNCTDEF lock.
std::atomic<bool> gFirstWriting{false}, gSecondWaited{false}, gFirstReleasing{false};
// Counts locks the second session got before the first began to close FUNCTDEF; any value but 0
// means the two overlapped.
std::atomic<int> gSecondLockedEarly{0};

// The hooks see GENFILE and FUNCTDEF alike, and only FUNCTDEF carries the lock between sessions.
bool isFunctdef(const rcb* r) { return r->rfname && strcmp(r->rfname, "FUNCTDEF") == 0; }


int firstWrite(rcb* r, const void* record, int length, void* key, int mode) {
    // Only the first write waits: it holds the first session inside its compression, lock taken,
    // until the second has met the lock.
    if (!gFirstWriting.exchange(true)) waitFor(gSecondWaited);
    return sysfwrt(r, record, length, key, mode);
}
int firstClose(rcb* r) {
    // Set before the close: the second session may get the lock the moment the close releases it,
    // and a later flag would count that as early.
    if (isFunctdef(r)) gFirstReleasing = true;
    return dconrcb(r);
}
int secondRead(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int options) {
    const int n = sysfrd(r, buffer, capacity, key, mode, lock, options);
    if (isFunctdef(r) && lock) {
        if (n < 0 && fileLayer().filerrno == FS_ELOCKED) gSecondWaited = true;
        if (n >= 0 && !gFirstReleasing) ++gSecondLockedEarly;
    }
    return n;
}

TEST_F(GfsCompressTest, ASecondSessionsCompressionWaitsForTheFirst) {
    writeGenfiles(unitChains());
    // Without a FUNCTDEF record acquire returns 0 with nothing locked, and the sessions would not
    // wait for each other.
    writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {{"CUSTMAINT", {{2, repoText("Customers")}}}});
    const std::string file = makeFile("two.properties", properties(""));
    // GfsCompress does not return -9, so a session that never got that far shows.
    int results[2] = {-9, -9};
    std::vector<std::string> packed;
    auto session = [&](int which) {
        const SessionEnd end = sessionOnThisThread(file, [&] {
            prepareSessionData(0, nullptr, nullptr, true);
            EXPECT_EQ(GfsInit(), 0);
            GfsFileAccess access;
            if (which == 0) {
                access.write = firstWrite;
                access.close = firstClose;
            } else {
                access.read = secondRead;
                // Once the first session writes, it already holds the lock, so the second is
                // certain to find it taken.
                EXPECT_TRUE(waitFor(gFirstWriting));
            }
            gfsSetFileAccess(access);
            results[which] = GfsCompress("CUSTMAINT");
            gfsSetFileAccess(GfsFileAccess{});
            if (which == 1) packed = storedRecords(sessionGenfile(), "CUSTMAINT ");
        });
        EXPECT_FALSE(end.exitStatus.has_value()) << "session " << which;
    };
    std::thread first(session, 0), second(session, 1);
    first.join();
    second.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_TRUE(gSecondWaited) << "the second met the lock";
    EXPECT_EQ(gSecondLockedEarly, 0) << "and got it only when the first let it go";
    EXPECT_EQ(shapes(packed), (std::vector<std::string>{"A 00 14963/1", "A 01 14963/1", "A 02 74/0",
                                                        "D 00 10000/0", "HF00 14963/1", "HF01 5037/0"}));
    std::string a;
    // The bound on packed.size() turns missing records into a failed comparison instead of a read
    // past the vector.
    for (int i = 0; i < 3 && i < int(packed.size()); ++i) a += packed[size_t(i)].substr(37);
    EXPECT_EQ(a, bytes('a', 10000) + bytes('b', 10000) + bytes('c', 10000));
}

}  // namespace
}  // namespace kalvo::test
