// Task generation over real ISAM repository files: the 'T' chain written to GENFILEN, the date
// written back to TSKDEF, and the failures that leave the old chain in place.
#include "kernel/srck/generator/task_gen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/load_session.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {
namespace {

using Fields = std::map<int, RepoValue>;

// 2026-12-18 10:15:00 (the sessions run in UTC).
time_t pinnedNow() { return 1797588900; }

// Builds the key on its own instead of through the generator, so a change in the generator's key
// layout shows up as records not found.
std::string key3(const std::string& name, int n) {
    std::string key = name;
    key.resize(32, ' ');
    char digits[12];
    snprintf(digits, sizeof digits, "%03d", n);
    return key + digits;
}

struct Parm {
    std::string name, direction, type;
    int length, dimension;
};

// High byte first: u16(0x300C) gives the bytes 30 0C, and u32 writes its upper half before the
// lower one.
std::string u16(int v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
std::string u32(uint32_t v) { return u16(int(v >> 16)) + u16(int(v & 0xFFFF)); }
// The length must fit in one byte; text("") is a single zero byte, not an empty string.
std::string text(const std::string& t) { return char(t.size()) + t; }

// Each test writes its definition with `define`, runs TSKGen in a session through `generate`, and
// then compares what `chain` and `tskdef` read back from the files on disk.
class TaskGenTest : public GfsTest {
protected:
    void SetUp() override {
        GfsTest::SetUp();
        writeRepoFile(zanpath, repoFileTable[RF_TSKDEF], {});
        writeRepoFile(zanpath, repoFileTable[RF_PARMS], {});
        writeRepoFile(zanpath, repoFileTable[RF_TSKMEMBR], {});
    }

    void define(const std::string& name, const Fields& fields, const std::vector<std::string>& members,
                const std::vector<Parm>& parms) {
        // The records of members and parameters are numbered from 001 in the order given, which is
        // the order the generator reads them in.
        writeRepoFile(zanpath, repoFileTable[RF_TSKDEF], {RepoRecord{name, fields}});
        std::vector<RepoRecord> m, p;
        for (size_t i = 0; i < members.size(); ++i)
            m.push_back(RepoRecord{key3(name, int(i) + 1), {{1, repoText(members[i])}}});
        for (size_t i = 0; i < parms.size(); ++i)
            p.push_back(RepoRecord{key3(name, int(i) + 1),
                                   {{1, repoText(parms[i].name)},
                                    {2, repoText(parms[i].direction)},
                                    {3, repoText(parms[i].type)},
                                    {4, repoNumber(std::to_string(parms[i].length))},
                                    {5, repoNumber(std::to_string(parms[i].dimension))}}});
        writeRepoFile(zanpath, repoFileTable[RF_TSKMEMBR], m);
        writeRepoFile(zanpath, repoFileTable[RF_PARMS], p);
    }
    void defineT1(const Fields& changes = {}, const std::vector<Parm>& parms = kT1Parms) {
        Fields f = {{1, repoText("F")}, {3, repoText("I")}, {4, repoText("START1")},
                    {5, repoText("EXIT1")}, {6, repoText("ERR1")}};
        for (const auto& [n, v] : changes) f[n] = v;
        // The members are given in descending order, so the golden chain also proves that the
        // generator sorts them.
        define("T1", f, {"STEP2", "STEP1"}, parms);
    }
    // Covers a short number (N 10, code 0x300C), a text array with its header element, and a long
    // number used both ways (N 13, code 0x3014). The elements are 1, then 2 to 5, then 6.
    static inline const std::vector<Parm> kT1Parms = {
        {"AMOUNT", "I", "N", 10, 0}, {"NAMES", "O", "A", 20, 3}, {"TOTAL", "B", "N", 13, 0}};

    // Runs TSKGen in a session at the pinned time: its result and the last error number.
    std::pair<int, int> generate(const std::string& name) {
        // -2 is no result of TSKGen, so it shows that the session ended before the call, for
        // instance when openLoadLevels failed.
        std::pair<int, int> r{-2, 0};
        const SessionEnd end = runSession("kalvo.virtualMachine.trace.level.task=9\n", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            // The pinned clock makes the date and time in the chain fixed texts that tests can
            // compare.
            sessionSeams().now = pinnedNow;
            ASSERT_EQ(openLoadLevels(), 0);
            r.first = TSKGen(name.c_str());
            // Fetched inside the session, directly after the call whose error it reports.
            r.second = ERRLastError().number;
        });
        EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
        trace_ = end.trace;
        return r;
    }
    // The data of the task's 'T' records, in chain order.
    std::string chain(const std::string& name) {
        std::string data;
        // The map hands out records in key order, which joins the pieces of the chain in sequence.
        // The owner fills key bytes 0 to 31, byte 32 is the chain's letter, and the data starts
        // behind the first 37 bytes of the record.
        for (const auto& [key, record] : readZanRecords(zanpath + "/genfilen.zan"))
            if (key.compare(0, name.size(), name) == 0 && key[32] == 'T') data += record.substr(37);
        return data;
    }
    std::string trace_;
    std::map<std::string, std::string> genfilen() { return readZanRecords(zanpath + "/genfilen.zan"); }
    std::string tskdef(const std::string& name) {
        for (const auto& [key, record] : readZanRecords(zanpath + "/tskdef.zan"))
            if (key.compare(0, name.size(), name) == 0) return record;
        return "";
    }
};

TEST_F(TaskGenTest, WritesTheGoldenChainAndStampsTheDefinition) {
    defineT1();
    ASSERT_EQ(generate("T1").first, 0) << trace_;
    const std::string c = chain("T1");
    ASSERT_GE(c.size(), 37u);
    // The texts take 1 + 8, 1 + 6, 1 + 9 and 1 + 1 bytes, 28 together, so the size is at 28 and
    // 29. It is lifted from the chain to complete the expected bytes, and compared with taskSizeOf
    // further down.
    const int size = uint8_t(c[28]) << 8 | uint8_t(c[29]);  // behind the four texts
    // The braces make a string of two characters with the values 0 and 7, not seven zeros. The
    // header is thus 6 + 2 + 2 + 2 = 12 bytes, which is the 0x000C among the element codes.
    const std::string header = "NAMES " + std::string{0, 7} + u16(12) + u16(3);
    // Flags are 0x34 = 48 + 4 for AMOUNT (number, input), 0x03 = 2 + 1 for NAMES (text, output,
    // array) and 0x36 = 48 + 4 + 2 for TOTAL (number, both). The array header is listed under
    // element 2, one before NAMES' position 3.
    const std::string expected =
        text("20261218") + text("101500") + text("8.0000000") + text("0") + u16(size) + "\x09" + text("START1") +
        text("EXIT1") + text("ERR1") + text("") + "\x02" + text("STEP1") + text("STEP2") + u16(3) + u32(1) +
        u16(0x34) + u32(3) + u16(0x03) + u32(6) + u16(0x36) + u16(6) + u16(0x300C) + u16(0x000C) + u16(0x14) +
        u16(0x14) + u16(0x14) + u16(0x3014) + u32(2) + header + u32(0xFFFFFFFF) + u32(1) + text("AMOUNT") + u32(3) +
        text("NAMES") + u32(6) + text("TOTAL");
    EXPECT_EQ(c, expected);
    // The loader's own sum for these pieces.
    TaskShape shape;
    // The fourth name stays empty, as in the definition, so taskSizeOf counts it as "task".
    shape.names[0] = "START1";
    shape.names[1] = "EXIT1";
    shape.names[2] = "ERR1";
    shape.members = {"STEP1", "STEP2"};
    shape.paramCount = 3;
    shape.elementCodes = {0x300C, 0x000C, 0x14, 0x14, 0x14, 0x3014};
    EXPECT_EQ(size, taskSizeOf(shape));
    // TSKDEF now carries the generation's date and time.
    const std::string def = tskdef("T1");
    EXPECT_NE(def.find("101500"), std::string::npos);
}

TEST_F(TaskGenTest, ExclusiveWithoutMembersOrParameters) {
    // Rule E permits an empty member list but demands the exit function, which is why field 5 is
    // set.
    define("T2", {{1, repoText("F")}, {3, repoText("E")}, {4, repoText("S")}, {5, repoText("X")}}, {}, {});
    ASSERT_EQ(generate("T2").first, 0);
    const std::string c = chain("T2");
    // flags 1 (functions, exclusive), names, member count 0, parameter count 0 and the end.
    const std::string tail = std::string("\x01") + text("S") + text("X") + text("") + text("") + '\0' + u16(0);
    ASSERT_GE(c.size(), tail.size());
    // Comparing from the end leaves the stamps and the task size out, so this test depends on
    // neither.
    EXPECT_EQ(c.substr(c.size() - tail.size()), tail);
}

TEST_F(TaskGenTest, FailuresKeepTheOldChain) {
    struct Case {
        const char* what;
        Fields changes;
        std::vector<Parm> parms;
        // 0 stands for a failure that is only traced; for those cases the error number is not
        // looked at.
        int error;
    } cases[] = {
        {"no start function", {{4, repoText("")}}, kT1Parms, 541},
        {"exclusive without exit", {{3, repoText("E")}, {5, repoText("")}}, kT1Parms, 542},
        {"unknown type", {}, {{"AMOUNT", "I", "X", 10, 0}}, 0},
        {"parameter named twice", {}, {{"AMOUNT", "I", "N", 10, 0}, {"AMOUNT", "O", "A", 5, 0}}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        writeGenfiles();
        // An old chain is planted before each case. All these failures come up while the
        // definition or its parameters are read, before TSKGen clears any chain, so the planted
        // data must survive.
        writeZanFile(zanpath, "GENFILEN", kGfsKeyLength, {gfsRecord("T1", 'T', ' ', 0, 0, "old chain")}, 16000);
        defineT1(k.changes, k.parms);
        const auto [result, error] = generate("T1");
        EXPECT_EQ(result, -1);
        if (k.error) {
            EXPECT_EQ(error, k.error);
        }
        EXPECT_EQ(chain("T1"), "old chain");
    }
}

TEST_F(TaskGenTest, InclusiveWithoutMembersFails) {
    // The definition itself is valid, as an inclusive task needs no exit function. The empty
    // member list alone causes the failure, and no chain may appear.
    define("T3", {{1, repoText("F")}, {3, repoText("I")}, {4, repoText("S")}}, {}, {});
    EXPECT_EQ(generate("T3").first, -1);
    EXPECT_EQ(chain("T3"), "");
}

// Two sessions regenerating one task: the second meets the first's TSKDEF record lock, waits, and
// then finds the task current, so the 'T' records are the first session's alone.
std::atomic<bool> gFirstWriting{false}, gSecondWaited{false};

// The name pointer is tested first because strcmp must not be given null.
bool isTskdef(const rcb* r) { return r->rfname && strcmp(r->rfname, "TSKDEF") == 0; }


// Stops the first session at its first write, while it holds the TSKDEF record, until the second
// has met the lock. The exchange returns false just once, so later writes go straight through; it
// also sets the flag the second session waits for.
int firstWrite(rcb* r, const void* record, int length, void* key, int mode) {
    if (!gFirstWriting.exchange(true)) waitFor(gSecondWaited);
    return sysfwrt(r, record, length, key, mode);
}
int secondRead(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int options) {
    const int n = sysfrd(r, buffer, capacity, key, mode, lock, options);
    // The read has to come first, as the error number belongs to it. Only a failed read of TSKDEF
    // that asked for the lock counts; other reads pass unnoticed.
    if (isTskdef(r) && lock && n < 0 && fileLayer().filerrno == FS_ELOCKED) gSecondWaited = true;
    return n;
}

TEST_F(TaskGenTest, ASecondSessionWaitsForTheFirstsRegenerationAndFindsTheTaskCurrent) {
    defineT1();
    const std::string file = makeFile("two.properties", properties("kalvo.virtualMachine.trace.level.task=9\n"));
    // -9 is no result of TSKGen, so a session that never reached the call cannot pass for a
    // success.
    int results[2] = {-9, -9};
    auto session = [&](int which) {
        const SessionEnd end = sessionOnThisThread(file, [&] {
            prepareSessionData(0, "OP1", "X01", true);
            sessionSeams().now = pinnedNow;
            EXPECT_EQ(openLoadLevels(), 0);
            GfsFileAccess access;
            if (which == 0) {
                access.write = firstWrite;
            } else {
                access.read = secondRead;
                // Holds the second session back until the first is writing. Otherwise it might get
                // the record lock first, and the roles would be swapped.
                EXPECT_TRUE(waitFor(gFirstWriting));
            }
            gfsSetFileAccess(access);
            results[which] = TSKGen("T1");
            // Takes the test's hooks out again once the generation is over.
            gfsSetFileAccess(GfsFileAccess{});
        });
        EXPECT_FALSE(end.exitStatus.has_value()) << "session " << which;
    };
    std::thread first(session, 0), second(session, 1);
    first.join();
    second.join();
    std::string traces;
    for (const std::string& name : traceFiles()) traces += readFile(traceDir + name);
    EXPECT_EQ(results[0], 0) << traces;
    EXPECT_EQ(results[1], 0) << traces;
    EXPECT_TRUE(gSecondWaited) << "the second met the lock";
    EXPECT_NE(traces.find("TSKGen: TSKDEF 'T1"), std::string::npos) << traces;
    EXPECT_NE(traces.find("TSKGen: task 'T1' generated meanwhile"), std::string::npos) << traces;
    // One generation's chain: the golden chain's head, and as many records as one generation writes.
    const std::string c = chain("T1");
    // Nine bytes: the length byte and the eight digits of the date.
    EXPECT_EQ(c.substr(0, 9), text("20261218"));
    const std::string once = c;
    // One session alone generates the task again under the same pinned clock, so the two chains
    // can be compared byte for byte, stamps included. Any record added by the waiting session
    // would make the first one longer.
    writeGenfiles();
    ASSERT_EQ(generate("T1").first, 0) << trace_;
    EXPECT_EQ(chain("T1"), once);
}

}  // namespace
}  // namespace kalvo::test
