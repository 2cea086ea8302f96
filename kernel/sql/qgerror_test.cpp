// qgError as one table: what a status reaching an entry point's outermost frame becomes.
#include "kernel/sql/qgerror.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/env.h"
#include "kernel/sql/qggen_test_util.h"
#include "kernel/sql/sql_test_util.h"
#include "platform/eventlog/eventlog.h"

namespace kalvo::test {
namespace {

// A blockCode of 0 means that the error control block holds no code, so the thrown status itself
// decides the result.
struct Case {
    int32_t thrown;
    int32_t blockCode;
    int32_t returned;
    std::vector<std::string> services;  // the session services asked, in order
};

// Longer than the 250 characters that qgError passes on, so each case that sets the text also
// checks the cut.
const std::string kText(300, 't');
const std::string kText250(250, 't');

// The full sequence of a status that ends in a kernel error. Both arguments give the same number,
// once in hexadecimal and once in decimal: "016E" is 366.
std::vector<std::string> reported(const char* sysErr, int error) {
    return {std::string("setSysErr ") + sysErr, "setSysErrText " + kText250, "setMsgArgs CUST",
            "clearLockOnRead", "sysError " + std::to_string(error)};
}

// The row with QGRC_UNLINK in the block fixes the order of the two steps: the block's code
// replaces the thrown one first and is translated afterwards, which gives 360. Translating first
// would let the internal status through.
const Case kCases[] = {
    {QGRC_NODATA, 0, QGRC_NODATA, {}},
    {QGRC_LOCKED, 0, QGRC_LOCKED, {"setFileErrno 10014"}},
    {QGRC_DBERROR, QGRC_DUPKEY, QGRC_DUPKEY,
     {"setSysErr 0161", "setSysErrText " + kText250, "setMsgArgs CUST"}},
    {QGRC_DBERROR, 0, QGRC_DBERROR, reported("016E", 366)},
    {QGRC_NOMEM, 0, QGRC_DRVFAIL, reported("012C", 300)},
    {QGRC_FAIL, 0, QGRC_AFXERROR, reported("0168", 360)},
    {QGRC_DBERROR, QGRC_UNLINK, QGRC_AFXERROR, reported("0168", 360)},
    {QGRC_QFULL, 0, QGRC_AFXERROR, reported("0168", 360)},
    {QGRC_STMSEQ, 0, QGRC_OUTOFSEQ, reported("0165", 357)},
    {QGRC_BADHSTMT, 0, QGRC_BADHSTMT_KERNEL, reported("0189", 393)},
    {QGRC_NOTUNIQUE, 0, QGRC_NOTUNIQUE_KERNEL, reported("0179", 377)},
    {QGRC_NOVALUE, 0, QGRC_NOVALUE, {"setSysErr 0162", "setSysErrText " + kText250,
                                     "setMsgArgs CUST"}},
    {QGRC_UNDEFDRV, 0, QGRC_UNDEFDRV, reported("0181", 385)},
};

class QgErrorTest : public SqlBaseTest {
protected:
    // Throws `thrown` to an entry's frame whose handler hands the raised status to qgError.
    static int32_t entryFailing(int32_t thrown, const char* args = "CUST") {
        // qgError is called inside the handler, as an entry point does it, with the status that
        // ZemoXcptRaise answers there.
        return zemoProtect(
            [&]() -> int32_t {
                ZemoXcptThrow(thrown);
            },
            [&](int32_t) { return qgError(ZemoXcptRaise(), args); });
    }
    // Reads the whole event file, which keeps the events of earlier steps. Tests that look for new
    // ones compare with a copy taken before.
    std::string events() const {
        return readFile(platform::eventlog::eventFilePath(kEventSource));
    }
};

TEST_F(QgErrorTest, StatusesBecomeKernelErrorsAndSystemVariables) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.thrown) + " with block code " + std::to_string(c.blockCode));
        neighbours.clear();
        inThread([&] {
            qgDbMgrSetError(c.blockCode, kText.c_str(), nullptr);
            EXPECT_EQ(entryFailing(c.thrown), c.returned);
            // The exception must be used up by the time the entry returns, or the thread's next
            // call would start with it pending.
            EXPECT_EQ(ZemoXcptPending(), 0);
            EXPECT_TRUE(qgStandinCalls().empty());
        });
        EXPECT_EQ(neighbours.calls(), c.services);
    }
}

TEST_F(QgErrorTest, WithoutArgumentsMsgArgsIsLeftAlone) {
    // No error was set in this thread, so the text is empty. @SYSERRTEXT is still set to it, while
    // a null argument leaves @MSGARGS out altogether.
    inThread([] { EXPECT_EQ(entryFailing(QGRC_DBERROR, nullptr), QGRC_DBERROR); });
    EXPECT_EQ(neighbours.calls(), (std::vector<std::string>{"setSysErr 016E", "setSysErrText ",
                                                            "clearLockOnRead", "sysError 366"}));
}

TEST_F(QgErrorTest, ADroppedConnectionIsReportedDroppedAndFreedOnce) {
    const std::string properties =
        "kalvo.virtualMachine.database.logical[0].name=SALES\n"
        "kalvo.virtualMachine.database.logical[0].dbType=POSTGRES\n"
        "kalvo.virtualMachine.database.logical[0].connection=u/p@h:1/d\n";
    int nDb = -1;
    inThread(0, properties, [&] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        installFake(8);
        nDb = envIndex("SALES");
        DbCb* cb = nullptr;
        ASSERT_EQ(statusOf([&] { cb = qgDbCbAlloc(nDb); }), 0);
        // A function's cached generated SQL, which the drop clears.
        FakeGenSide gen;
        gen.install();
        gen.current = "F";
        gen.chains['J'] = bytes({1}, "F", {0x01, 0x30, 0x6C, 0x18, 0, 0, 0, 0, 0xFF});
        ASSERT_EQ(qgGnLdFunc("F", 1, 1, 1), 0);
        // Makes sure that something is cached first; otherwise the count of 0 after the drop would
        // prove nothing.
        ASSERT_EQ(qgGnFnCount(), 1);
        neighbours.clear();
        // The code is 0 so that the thrown status is not replaced, and the block names the
        // connection that is to be dropped.
        qgDbMgrSetError(0, "gone", cb);
        EXPECT_EQ(entryFailing(QGRC_CONNDROPPED), QGRC_CONNDROPPED);
        EXPECT_EQ(qgGnFnCount(), 0);
        gen.uninstall();
        EXPECT_EQ(qgDbCbGet(nDb), nullptr);
        const std::vector<std::string> fake = fakeSqlCalls();
        EXPECT_EQ(std::count(fake.begin(), fake.end(), "CloseConn"), 1);
        // A block whose connection is already closed drops nothing.
        qgClearStandinCalls();
        // This control block has no connection object, so the drop step returns at once. The
        // status and the kernel error are still reported as before.
        DbCb closed{nDb, nullptr, nullptr, qgDbMgrErrCB(), nullptr};
        qgDbMgrSetError(0, "gone", &closed);
        EXPECT_EQ(entryFailing(QGRC_CONNDROPPED), QGRC_CONNDROPPED);
        EXPECT_TRUE(qgStandinCalls().empty());
        qgSqlSetSysStat(SQLSYS_SHUTDOWN);
        // The entry is the one that installFake(8) filled above.
        qgDbDrvExit(&qgDbDrvTable()[8]);
        freeEnv();
    });
    EXPECT_EQ(neighbours.calls()[0], "setSysErr 016B");
    // Index 4 is the fifth call of the first failure, after the three variables and the lock flag.
    // The calls of the second failure follow behind it.
    EXPECT_EQ(neighbours.calls()[4], "sysError 363");
    EXPECT_EQ(countMatchingLines(events(), "\terror\t0xC0000001\tUser Thread 0x[0-9a-f]+ SQL "
                                           "Database \\[" + std::to_string(nDb) +
                                           "\\] Connection Dropped$"),
              1)
        << events();
}

TEST_F(QgErrorTest, ARollbackFailureSetsTheLayerOfflineWithoutAnError) {
    // With a code in the block, that code is returned and shown in the event; with 0,
    // QGRC_AFXERROR takes its place in both, so the caller never sees success.
    struct Rollback {
        int32_t blockCode;
        int32_t returned;
    };
    for (const Rollback r : {Rollback{QGRC_DBERROR, QGRC_DBERROR}, Rollback{0, QGRC_AFXERROR}}) {
        SCOPED_TRACE(r.blockCode);
        neighbours.clear();
        const std::string before = events();
        const std::string trace = inThread(1, "", [&] {
            // The rollback event is informational and is written only from threshold 3 on.
            evtSetThreshold(3);
            qgSqlSetSysStat(SQLSYS_ONLINE);
            qgDbMgrSetError(r.blockCode, "rollback refused", nullptr);
            EXPECT_EQ(entryFailing(QGRC_ROLLBACK), r.returned);
            EXPECT_EQ(qgSqlSysStat(), SQLSYS_OFFLINE);
        });
        // The rollback branch returns before the session services are touched, so no system
        // variable and no kernel error is set.
        EXPECT_TRUE(neighbours.calls().empty());
        // Cuts off what the file held before this case; otherwise the second case would also count
        // lines written by the first.
        const std::string added = events().substr(before.size());
        EXPECT_EQ(countMatchingLines(added, "\tinformation\t0xC0000001\tUser Thread 0x[0-9a-f]+ "
                                            "SQL Rollback stat \\[" +
                                                std::to_string(r.returned) + "\\]$"),
                  1)
            << added;
        EXPECT_EQ(countMatchingLines(
                      trace, "qgError: rollback failure code: setting all DataBases offline$"),
                  1);
    }
}

TEST_F(QgErrorTest, ARollbackEventNeedsThresholdThree) {
    const std::string before = events();
    inThread([] {
        qgDbMgrSetError(QGRC_DBERROR, "", nullptr);
        // Only the event depends on the threshold. The status returned is the same as when the
        // event is written.
        EXPECT_EQ(entryFailing(QGRC_ROLLBACK), QGRC_DBERROR);
    });
    EXPECT_EQ(events(), before);
}

}  // namespace
}  // namespace kalvo::test
