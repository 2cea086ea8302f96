// Session memory: sizes from the configuration, the function memory block, FCB tables, the
// kernel's own files, the abort without memory and the release at the end.
#include "kernel/srck/context/session_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "kernel/base/neighbours.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/rt_cache.h"
#include "kernel/srck/context/session_test_util.h"

namespace kalvo::test {
namespace {

// Inside this namespace the fixture's name hides the global struct of the same name, so test
// bodies must write ::SessionMemory to reach the session's memory record.
class SessionMemory : public SessionTest {};

// Each row starts a session of its own with at most one property set. The accepted range shows at
// its edges: functionSpecSize 10000 falls back to 204800, while 10240 is taken as given. With
// nothing configured, memsize is 204800 + 276480 = 481280.
TEST_F(SessionMemory, SizesAndSwitchesComeFromTheConfigurationWithinTheirRanges) {
    struct Case {
        const char* properties;
        // A pointer to member lets one table check different fields; the expectation below reads
        // the chosen one through sizes.*c.member.
        int MemorySizes::*member;
        int expected;
    } const cases[] = {
        {"vm.private.run.functionSpecSize=10000", &MemorySizes::specSize, 204800},
        {"vm.private.run.functionSpecSize=10240", &MemorySizes::specSize, 10240},
        {"", &MemorySizes::genSize, 38912},
        {"vm.private.logic.genSize=32768", &MemorySizes::genSize, 32768},
        {"vm.private.logic.genSize=20", &MemorySizes::genSize, 38912},
        {"vm.private.dioRecordSize=40000", &MemorySizes::dioRecordSize, 32767},
        {"vm.private.run.dataBufferSize=2000", &MemorySizes::dataSize, 276480},
        {"vm.private.run.dataBufferSize=300000", &MemorySizes::dataSize, 276480},
        {"vm.private.realNoDate=", &MemorySizes::realNoDate, 999999},
        {"vm.private.realNoDate=12345", &MemorySizes::realNoDate, 12345},
        {"", &MemorySizes::stackSize, 8000},
        {"", &MemorySizes::memsize, 481280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        const std::string line =
            c.properties[0] ? std::string("kalvo.virtualMachine.") + c.properties + "\n" : "";
        MemorySizes sizes;
        const SessionEnd end = runSession(line, [&] {
            readMemorySizes();
            // The sizes are copied out while the session's structure is at hand, so the checks can
            // run after runSession has returned.
            sizes = threadContext().pGS->mem.sizes;
        });
        EXPECT_EQ(sizes.*c.member, c.expected);
        // A refused value is not dropped silently: the trace must name the full key and the
        // default that replaced it, here 38912 instead of 20.
        if (std::string(c.properties) == "vm.private.logic.genSize=20") {
            EXPECT_NE(end.trace.find("Warning : Accepted with default value [ "
                                     "kalvo.virtualMachine.vm.private.logic.genSize , 38912 , NUMBER ]"),
                      std::string::npos);
        }
    }
}

// The value "3" does not count as true for this key, so the switch stays off and the trace line
// must be absent.
TEST_F(SessionMemory, TransactionErrorIsABoolKeyTracedAtTheSqlArea) {
    struct Case {
        const char* value;
        bool on;
    } const cases[] = {{"true", true}, {"3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SessionSwitches switches;
        const SessionEnd end = runSession(
            std::string("kalvo.virtualMachine.trace.level.sqlFileInterface=1\n"
                        "kalvo.virtualMachine.database.driver.general.transactionError=") +
                c.value + "\nkalvo.virtualMachine.vm.public.enableUmsgDelay=false\n",
            [&] {
                readMemorySizes();
                switches = threadContext().pGS->mem.switches;
            });
        EXPECT_EQ(switches.transactionError, c.on);
        EXPECT_EQ(countMatchingLines(end.trace, "^  12\\| 1.*Found SQL_TRANSACTION_ERROR = 1$"),
                  c.on ? 1 : 0);
        // The switch holds the opposite of its key: enableUmsgDelay=false turns umsgNoDelay on.
        EXPECT_TRUE(switches.umsgNoDelay);
        EXPECT_FALSE(switches.lockMessagesOnUpdates);
    }
}

// The second row separates rounding from size. A specSize of 10250 puts the data area at 10256,
// the next multiple of 8, yet the block stays 10250 + 276480 = 286730 bytes; the 6 bytes of
// padding do not enlarge it.
TEST_F(SessionMemory, TheBlockLaysOutItsAreasFromTheSizes) {
    writeSessionFiles();
    struct Case {
        const char* properties;
        long dataOffset;
        long size;
    } const cases[] = {
        {"", 204800, 481280},
        {"kalvo.virtualMachine.vm.private.run.functionSpecSize=10250\n", 10256, 10250 + 276480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        const SessionEnd end = runSession(c.properties, [&] {
            prepareSessionData(0, "OP1", "X01", true);
            GlobalStructure& gs = *threadContext().pGS;
            const ::SessionMemory& m = gs.mem;
            EXPECT_EQ(m.sizes.memsize, c.size);
            EXPECT_EQ(m.dataArea - m.block, c.dataOffset);
            EXPECT_EQ(gs.fnl.datap, m.dataArea);
            // Nothing has been taken with takeBlockTop yet, so top still coincides with the end of
            // the block. A takeBlockTop before this point would lower it and break the equality.
            EXPECT_EQ(m.top - m.block, c.size);
            // The function stack grows down from the top, so a pointer equal to top means that the
            // stack is still empty.
            EXPECT_EQ(gs.fnl.sp, m.top);
            EXPECT_EQ(gs.fnl.blkend, m.top);
            EXPECT_EQ(m.top - m.genArea, 38912);
            // The work area starts behind the kernel's rcbs and the ten entries.
            EXPECT_GT(gs.fnl.workbase, m.block);
            EXPECT_LT(gs.fnl.workbase, m.dataArea);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(gs.fnl.workbase) % 8, 0u);
            EXPECT_TRUE(m.prepared && m.levelPrepared && m.fnlStackMade);
            EXPECT_EQ(m.fnlStack.elemSize, int(sizeof(::fnl)));
        });
        // An empty exit status means the preparation ran through; the out-of-memory end would have
        // left status 1 here.
        EXPECT_FALSE(end.exitStatus.has_value());
    }
}

TEST_F(SessionMemory, KernelFilesHaveTwoRcbsEach) {
    writeSessionFiles();
    const SessionEnd end = runSession("", [&] {
        prepareSessionData(0, nullptr, nullptr, true);
        const ::SessionMemory& m = threadContext().pGS->mem;
        const struct {
            rcb* first;
            const char* name;
            uint8_t kinds;
        } files[] = {{m.msgf, "MSGF", 3}, {m.genfile, "GENFILE", 3}, {m.genfilen, "GENFILEN", 3},
                     {m.symdbg, "SYMDBG", 1}};
        for (const auto& f : files) {
            SCOPED_TRACE(f.name);
            // A failed ASSERT leaves only this lambda, not the test, so the exit status check
            // after runSession still runs.
            ASSERT_NE(f.first, nullptr);
            EXPECT_STREQ(f.first->rfname, f.name);
            EXPECT_EQ(f.first->keylen, 36);
            EXPECT_EQ(f.first->ropts, f.kinds);
            ASSERT_NE(f.first->altrcb, nullptr);
            // The alternate copy lies directly behind its first rcb, which shows that both come
            // from one piece of the work area. Only the second carries RALTF_ALTCOPY, and that
            // flag is what tells the two apart, since name and key length are the same.
            EXPECT_EQ(f.first->altrcb, f.first + 1);
            EXPECT_EQ(f.first->altrcb->raltf & RALTF_ALTCOPY, RALTF_ALTCOPY);
            EXPECT_EQ(f.first->raltf & RALTF_ALTCOPY, 0);
            EXPECT_STREQ(f.first->altrcb->rfname, f.name);
            EXPECT_EQ(f.first->altrcb->keylen, 36);
        }
        // MSGF was opened to read the literals; the others wait for their first use.
        EXPECT_NE(m.msgf->isfd, -1);
        EXPECT_EQ(m.genfile->isfd, -1);
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

TEST_F(SessionMemory, SetrcbTracesAtFileLevelTenOnly) {
    for (int level : {9, 10}) {
        SCOPED_TRACE(level);
        const SessionEnd end =
            runSession("kalvo.virtualMachine.trace.level.file=" + std::to_string(level) + "\n", [] {
                rcb r;
                // The rcb is filled with a non-zero pattern first, so a field that setrcb failed
                // to set would show up as garbage instead of passing by chance as zero or null.
                memset(&r, 0x5A, sizeof r);
                setrcb(&r, nullptr);
                EXPECT_EQ(r.isfd, -1);
                EXPECT_EQ(r.keylen, 0);
                EXPECT_EQ(r.rfname, nullptr);
                EXPECT_EQ(r.altrcb, nullptr);
            });
        EXPECT_EQ(countMatchingLines(end.trace, "setrcb: rcb 0x[0-9a-f]+$"), level == 10 ? 1 : 0);
    }
}

// ---- FCB tables ---------------------------------------------------------------------------------

class FcbTables : public SessionTest {
protected:
    // Both helpers look up the current table on each call, because allocFcbTable, chkfcbtp and
    // freeFcbTable change fcbtp. A test that needs an older table must save its pointer before
    // making the next one. They need a live session on the calling thread.
    static fnl& level() { return threadContext().pGS->fnl; }
    static FCBLNK* link() { return fcbLink(level().fcbtp); }
};

// The limit itself is allowed: 511961 is refused and leaves the current table in place, while
// 511960 succeeds. That table is too large for the rest of the first block, so it gets its own,
// seen in the non-null t_mp.
TEST_F(FcbTables, RequestsAboveTheBlockAreRefused) {
    const SessionEnd end = runSession("kalvo.virtualMachine.trace.level.file=3\n", [] {
        ASSERT_EQ(allocFcbTable(0), 1);
        char* first = level().fcbtp;
        EXPECT_EQ(allocFcbTable(511961), -1);
        EXPECT_EQ(level().fcbtp, first);
        EXPECT_EQ(allocFcbTable(511960), 1);
        EXPECT_NE(level().fcbtp, first);
        EXPECT_NE(link()->t_mp, nullptr);
        freeFcbTable(nullptr);
        EXPECT_EQ(level().fcbtp, nullptr);
    });
    EXPECT_NE(end.trace.find("allocFcbTable: requested size (511961) greater than maximum permitted "
                             "allocation(511960)"),
              std::string::npos);
    EXPECT_NE(end.trace.find("ERRSysError: 908"), std::string::npos);
    EXPECT_EQ(end.trace.find("requested size (511960)"), std::string::npos);
}

// With 20 files the table gets 20 + 10 = 30 slots. At 4 bytes each the offsets fill 120 bytes, so
// FCB space begins at fcbtp + 120. The first table's link sits at the very start of its malloc
// block, and the table follows it.
TEST_F(FcbTables, OffsetTableHasRoomForTheFilesAndTenMore) {
    runSession("", [] {
        level().nfiles = 20;
        ASSERT_EQ(allocFcbTable(0), 1);
        EXPECT_EQ(level().fcbalcp, level().fcbtp + 120);
        EXPECT_EQ(link()->slots, 30);
        EXPECT_EQ(link()->m_prv, nullptr);
        EXPECT_EQ(link()->t_end, link()->t_mp + kFcbBlockUsable);
        EXPECT_EQ(reinterpret_cast<char*>(link()), link()->t_mp);
    });
}

TEST_F(FcbTables, ASuccessorStartsInTheBlockWhileRoomIsLeftElseInANewBlock) {
    runSession("kalvo.virtualMachine.trace.level.file=9\n", [] {
        ASSERT_EQ(allocFcbTable(0), 1);
        char* first = level().fcbtp;
        // The first level puts an FCB's worth into its table, then a call makes its own table.
        level().fcbalcp += 600;
        char* firstUse = level().fcbalcp;
        ASSERT_EQ(allocFcbTable(4248), 1);
        char* second = level().fcbtp;
        // A null t_mp marks a table that lives in its predecessor's block and so must not be freed
        // itself. It shares that block's end, which is why t_end equals the first table's.
        EXPECT_EQ(link()->t_mp, nullptr);
        EXPECT_EQ(link()->m_prv, first);
        EXPECT_EQ(fcbLink(first)->next, second);
        EXPECT_GE(reinterpret_cast<char*>(link()), firstUse) << "the caller's FCBs stay untouched";
        EXPECT_EQ(link()->t_end, fcbLink(first)->t_end);
        // The second table fills up: its successor needs a block of its own.
        ASSERT_EQ(chkfcbtp(link()->t_end - 100, 2000), 1);
        char* third = level().fcbtp;
        EXPECT_NE(link()->t_mp, nullptr);
        EXPECT_EQ(link()->m_prv, second);
        // Leaving a table records how far it was filled, counted in units of two bytes from fcbtp
        // up to the pointer passed to chkfcbtp.
        EXPECT_EQ(fcbLink(second)->tblsiz, int((fcbLink(second)->t_end - 100 - second) / 2));
        // A request that fits needs no new table.
        EXPECT_EQ(chkfcbtp(level().fcbalcp, 1000), 0);
        EXPECT_EQ(level().fcbtp, third);
        freeFcbTable(nullptr);
    });
}

// Four tables stand on three malloc blocks: the 100-byte one fits behind its predecessor. Freeing
// the second table releases two blocks and passes one table that is no malloc base; the final call
// frees the first block. That gives the 3 and 1 counted in the trace.
TEST_F(FcbTables, FreeingATableFreesItsSuccessorsAndKeepsItsPredecessors) {
    const SessionEnd end = runSession("kalvo.virtualMachine.trace.level.file=9\n", [] {
        ASSERT_EQ(allocFcbTable(0), 1);
        char* first = level().fcbtp;
        ASSERT_EQ(allocFcbTable(511960), 1);
        char* second = level().fcbtp;
        ASSERT_EQ(allocFcbTable(100), 1);
        ASSERT_EQ(allocFcbTable(511960), 1);
        // Not in the chain: nothing goes.
        char stranger[64] = {};
        char* current = level().fcbtp;
        // The pointer is moved past the size of a link, so that a link looked up in front of it
        // would still lie inside the array.
        freeFcbTable(stranger + sizeof(FCBLNK));
        EXPECT_EQ(level().fcbtp, current);
        freeFcbTable(second);
        EXPECT_EQ(level().fcbtp, first);
        EXPECT_EQ(fcbLink(first)->next, nullptr);
        EXPECT_NE(level().fcbalcp, nullptr);
        // The fill pointer must return into the surviving table; left in a freed one, the next FCB
        // would be written to released memory.
        EXPECT_LT(level().fcbalcp, fcbLink(first)->t_end);
        freeFcbTable(nullptr);
        EXPECT_EQ(level().fcbtp, nullptr);
    });
    EXPECT_EQ(countMatchingLines(end.trace, "freeFcbTable: fcbtp 0x[0-9a-f]+ not found in fcblnk list"), 1);
    EXPECT_EQ(countMatchingLines(end.trace, " is malloc base, free "), 3);
    EXPECT_EQ(countMatchingLines(end.trace, " not a malloc base"), 1);
    EXPECT_EQ(countMatchingLines(end.trace, "freeFcbTable: initial fcbtp 0x[0-9a-f]+ freed"), 1);
}

// ---- the abort and the release -------------------------------------------------------------------

std::atomic<long> gFailSize{-1};
// Fails only requests of exactly gFailSize bytes and passes the others to xmalloc, so a test can
// hit one chosen allocation. The initial -1 matches no ordinary size.
void* failingAlloc(size_t size) {
    return long(size) == gFailSize.load() ? nullptr : xmalloc(size, __FILE__, __LINE__);
}

TEST_F(SessionMemory, WithoutMemoryTheSessionEndsWithStatusOne) {
    writeSessionFiles();
    const BaseNeighbours saved = baseNeighbours();
    BaseNeighbours failing = saved;
    failing.alloc = failingAlloc;
    setBaseNeighbours(failing);
    // This is the default memsize, 204800 + 276480, so the function memory block is the request
    // that fails.
    gFailSize = 481280;
    for (int bus : {0, 1}) {
        SCOPED_TRACE(bus);
        clearNeighbourCalls();
        const SessionEnd end = runSession("", [&] {
            threadContext().pGS->busSession = bus;
            prepareSessionData(0, nullptr, nullptr, true);
        });
        EXPECT_EQ(end.exitStatus, 1);
        const std::vector<std::string> calls = neighbourCalls();
        // The bus flag doubles as the expected count: no status message without a bus session,
        // exactly one with it.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ZMBsendStatus 115 0 0"), bus);
    }
    EXPECT_EQ(countMatchingLines(events(), "\terror\t0xC0000101\tInit at startup$"), 2);
    setBaseNeighbours(saved);
    gFailSize = -1;

    // A failed SQL start ends the session the same way.
    setSqlSessionStartFails(true);
    const SessionEnd sql = runSession("", [] { prepareSessionData(0, nullptr, nullptr, true); });
    EXPECT_EQ(sql.exitStatus, 1);
    EXPECT_EQ(countMatchingLines(events(), "\terror\t0xC0000101\tInit at startup$"), 3);
}

void releaseOne() { recordNeighbourCall("release one"); }
void releaseTwo() { recordNeighbourCall("release two"); }

TEST_F(SessionMemory, ZANMemFreeRunsTheReleasesThenEmptiesTheOracleCache) {
    writeSessionFiles();
    const SessionEnd end = runSession("kalvo.virtualMachine.trace.level.memAlloc=8\n"
                                      "kalvo.virtualMachine.trace.level.runtimecache=2\n",
                                      [] {
        prepareSessionData(0, nullptr, nullptr, true);
        ASSERT_EQ(allocFcbTable(511960), 1);  // a second block to free
        sessionOnRelease(releaseOne);
        sessionOnRelease(releaseTwo);
        // Clearing the record after the preparation leaves only the calls made by the release, so
        // the comparison below can demand the exact list and order.
        clearNeighbourCalls();
        oraTableCacheAdd("CUSTOMERS");
        ZANMemFree();
        EXPECT_FALSE(oraTableCacheFind("CUSTOMERS"));
        EXPECT_EQ(threadContext().pGS, nullptr);
        EXPECT_EQ(currentFnl(), nullptr);
        EXPECT_EQ(sysVarCount(), 0);
        // The second call finds no global structure. It traces its entry, hence two entry lines,
        // but does not clear the cache again, hence one cleared line.
        ZANMemFree();  // nothing left: the entry line only
    });
    EXPECT_EQ(neighbourCalls(), (std::vector<std::string>{"release one", "release two"}));
    EXPECT_EQ(countMatchingLines(end.trace, "ZANMemFree: entry$"), 2);
    EXPECT_EQ(countMatchingLines(end.trace, "ORA Table cache  : cleared$"), 1)
        << "the set is emptied last, for every session";
}

TEST_F(SessionMemory, TheShortFormKeepsTheKernelFilesAndLiteralsAndLaysTheVariablesOutAgain) {
    writeSessionFiles();
    // Static storage lets the read hook count without capturing anything.
    static std::atomic<int> reads{0};
    const SessionEnd end = runSession("", [] {
        prepareSessionData(0, "OP1", "X01", true);
        GlobalStructure& gs = *threadContext().pGS;
        rcb* msgf = gs.mem.msgf;
        const int16_t handle = msgf->isfd;
        char* block = gs.mem.block;
        char* workbase = gs.fnl.workbase;
        ASSERT_EQ(sessionLiteralCount(), 95);
        // This leftover text must be gone after the short form; its absence proves that the
        // variables were laid out afresh and not merely kept.
        ZMStrAssignSz(sysVarStr(SV_SACC), "left over");
        // The hook goes in after the full preparation, so the reads that loaded the literals are
        // not counted. It still forwards to sysfrd, and a count of zero shows that the short form
        // did not read the literals again.
        gs.files.hooks.read = [](rcb* r, void* b, int c, void* k, int m, int l, int o) {
            ++reads;
            return sysfrd(r, b, c, k, m, l, o);
        };
        prepareSessionData(1, nullptr, nullptr, false);
        EXPECT_EQ(reads.load(), 0);
        EXPECT_EQ(gs.mem.msgf, msgf);
        EXPECT_EQ(msgf->isfd, handle);
        EXPECT_STREQ(msgf->rfname, "MSGF");
        EXPECT_EQ(gs.mem.block, block);
        EXPECT_EQ(gs.fnl.workbase, workbase);
        // The work area is empty again: nextap is back at workbase, which itself has not moved
        // because the kernel's rcbs below it are kept.
        EXPECT_EQ(gs.fnl.nextap, workbase);
        EXPECT_EQ(gs.fnl.nvars, 106);
        EXPECT_EQ(sessionLiteralCount(), 95);
        EXPECT_STREQ(sessionLiteral(95), " ");
        EXPECT_EQ(textOf(sysVarStr(SV_SACC)), "");
        EXPECT_EQ(textOf(sysVarStr(SV_OPR)), "") << "the operator is set by the full form only";
        EXPECT_NE(gs.fnl.fcbtp, nullptr);
    });
    EXPECT_FALSE(end.exitStatus.has_value());
}

}  // namespace
}  // namespace kalvo::test
