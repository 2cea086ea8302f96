// The SQL layer of a session as a whole, over the fake driver: start and end with the server
// sessions, commit and rollback of every connection (a failed rollback still rolling back the
// others), the direct statement, "RESET SQL CURSORS" by driver, the SQL alarm switch, and the
// null indicators and number texts the record layer and the drivers use.
#include "kernel/sql/qgsession.h"

#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/env.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/sql_test_util.h"
#include "platform/eventlog/eventlog.h"

namespace kalvo::test {
namespace {

using namespace qgsql;

using Lines = std::vector<std::string>;

// Builds the three settings lines of logical database i. logical(0, "SALES", "POSTGRES") gives the
// name, dbType and connection lines under logical[0]. Each line ends in a newline, so results can
// be joined with each other and with further settings.
std::string logical(int i, const std::string& name, const std::string& type) {
    const std::string p = "kalvo.virtualMachine.database.logical[" + std::to_string(i) + "].";
    return p + "name=" + name + "\n" + p + "dbType=" + type + "\n" + p +
           "connection=u/p@h:1/" + name + "\n";
}

// Three databases: two on the fake as POSTGRES, one on the fake as MYSQL.
const std::string kThree = logical(0, "SALES", "POSTGRES") + logical(1, "STOCK", "POSTGRES") +
                           logical(2, "SQLDEFAULT", "MYSQL");

Lines callsLike(const std::string& prefix) {
    Lines out;
    for (const std::string& l : fakeSqlCalls()) {
        // rfind with start position 0 can match only at the front of the line, which makes this a
        // prefix test: "Commit" finds "Commit 0". The recorded order is kept.
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// Compares whole lines, unlike callsLike, so a longer line that merely starts with the text is not
// counted.
int countOf(const std::string& line) {
    int n = 0;
    for (const std::string& l : fakeSqlCalls()) n += l == line;
    return n;
}

class QgSessionTest : public SqlBaseTest {
protected:
    // Runs `body` on a thread of its own between the layer's start-up and shutdown, with the
    // three databases mapped, each connected, and the fake's record cleared.
    std::string withThree(const std::function<void()>& body, const std::string& more = "") {
        return inThread(15, kThree + more, [&] {
            ASSERT_EQ(buildEnv(nullptr), 0);
            installFake(8);
            installFake(9);
            // The state is set directly here. It has to be ONLINE for the bodies, because commit
            // and rollback do nothing while OFFLINE.
            qgSqlSetSysStat(SQLSYS_ONLINE);
            for (const char* name : {"SALES", "STOCK", "SQLDEFAULT"}) {
                ASSERT_EQ(qgSqlFConnect(envIndex(name)), 0) << name;
            }
            // Connecting has already left driver calls in the record. Clearing it here lets the
            // bodies compare exact call lists and counts.
            fakeSqlReset();
            neighbours.clear();
            body();
            freeEnv();
        });
    }

    // Returns the whole event file, including what earlier tests wrote. A test therefore takes a
    // copy first and looks only at the text after that length.
    std::string events() const {
        return readFile(platform::eventlog::eventFilePath(kEventSource));
    }
};

// Runs on a bare thread instead of withThree, because the state changes made by init_qgmain,
// qgSqlStartup and qgSqlShutdown are themselves under test.
TEST_F(QgSessionTest, StartupAndShutdownEndTheServerSessionsOnce) {
    std::string id;
    std::thread([&] {
        startTrace("kalvo.virtualMachine.trace.level.misc=1\n"
                   "kalvo.virtualMachine.trace.level.sqlFileInterface=15\n" +
                   logical(0, "SALES", "POSTGRES"));
        // The trace file carries the thread's id in its name, so the id is kept for reading the
        // file after the join.
        id = tid();
        init_qgmain();
        EXPECT_EQ(qgSqlSysStat(), SQLSYS_OFFLINE);
        ASSERT_EQ(qgSqlStartup(), 0);
        EXPECT_EQ(qgSqlSysStat(), SQLSYS_ONLINE);
        EXPECT_EQ(qgSqlStartup(), 0) << "a second start changes nothing";
        ASSERT_EQ(buildEnv(nullptr), 0);
        installFake(8);
        ASSERT_EQ(qgSqlFConnect(envIndex("SALES")), 0);
        EXPECT_EQ(qgSqlShutdown(), 0);
        EXPECT_EQ(qgSqlSysStat(), SQLSYS_OFFLINE);
        // One database was connected, so the shutdown closes exactly one connection. The same list
        // after the second shutdown shows that no further close reached the driver.
        EXPECT_EQ(callsLike("CloseConn"), Lines{"CloseConn"});
        EXPECT_EQ(qgSqlShutdown(), 0);
        EXPECT_EQ(callsLike("CloseConn"), Lines{"CloseConn"}) << "the second only traces";
        freeEnv();
        // Thread locals are released while their thread still runs; the count of live memory after
        // the join must then be 0.
        thTermThreadLocals();
    }).join();
    EXPECT_EQ(memory.live(), 0);
    const std::string trace = readFile(traceDir + id + ".TRC");
    // The closing $ keeps this pattern from also matching the second start's line, which continues
    // with "-- SqlSysStat not OFFLINE". Each of the two starts is thus counted by its own pattern.
    EXPECT_EQ(countMatchingLines(trace, ">> qgSqlStartup: entry$"), 1) << trace;
    EXPECT_EQ(countMatchingLines(trace, ">> qgSqlStartup: entry -- SqlSysStat not OFFLINE"), 1);
    EXPECT_EQ(countMatchingLines(trace, ">> qgSqlShutdown: entry -- SqlSysStat ONLINE$"), 1);
    EXPECT_EQ(countMatchingLines(trace, ">> qgSqlShutdown: entry -- SqlSysStat OFFLINE$"), 1);
    EXPECT_EQ(countMatchingLines(trace, "sqSqlShutdown: \\(0\\) OFFLINE/SHUTTING DOWN -- noop$"),
              1);
}

// The flag is the inverse of the setting: true gives 0, while false and a missing setting both
// give 1.
TEST_F(QgSessionTest, TheSqlAlarmSwitchRaisesEnvironmentFlagOne) {
    struct Case {
        std::string setting;
        int16_t flag;
    };
    const std::string key = "kalvo.virtualMachine.database.driver.general.enableSQLAlarm";
    for (const Case& c : {Case{"", 1}, Case{key + "=false\n", 1}, Case{key + "=true\n", 0}}) {
        SCOPED_TRACE(c.setting);
        // The setting is read at start-up, so each case gets a new thread with its own start and
        // shutdown.
        std::thread([&] {
            startTrace(c.setting);
            ASSERT_EQ(qgSqlStartup(), 0);
            EXPECT_EQ(qgEnvFlag(1), c.flag);
            EXPECT_EQ(qgEnvFlag(2), 0);
            EXPECT_EQ(qgEnvFlag(0), 0);
            qgSqlShutdown();
            thTermThreadLocals();
        }).join();
    }
}

TEST_F(QgSessionTest, CommitCoversEveryConnectionAndNothingWhileOffline) {
    withThree([] {
        EXPECT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_EQ(callsLike("Commit"), (Lines{"Commit 0", "Commit 0", "Commit 0"}));
        EXPECT_EQ(qgsql::qgSqlFRollback(), 0);
        EXPECT_EQ(callsLike("Rollback"), (Lines{"Rollback 0", "Rollback 0", "Rollback 0"}));
        fakeSqlReset();
        // Only the state changes; the three connections stay open. The empty call record therefore
        // shows that the state alone stops commit and rollback, not a lack of connections.
        qgSqlSetSysStat(SQLSYS_OFFLINE);
        EXPECT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_EQ(qgsql::qgSqlFRollback(), 0);
        EXPECT_TRUE(fakeSqlCalls().empty());
    });
}

TEST_F(QgSessionTest, AFailedCommitAnswersItsStatus) {
    withThree([] {
        fakeSqlScript().throwOn["Commit"] = QGRC_DBERROR;
        // The second of three commits fails, so two recorded calls mean that the third connection
        // was not tried. Unlike a failed rollback, this leaves the layer ONLINE.
        fakeSqlScript().throwAtCall["Commit"] = 2;
        EXPECT_EQ(qgsql::qgSqlFCommit(), QGRC_DBERROR);
        EXPECT_EQ(callsLike("Commit").size(), 2u) << "the commit stops at the failure";
        EXPECT_EQ(qgSqlSysStat(), SQLSYS_ONLINE);
    });
    EXPECT_EQ(neighbours.calls().back(), "sysError 366");
}

TEST_F(QgSessionTest, ASecondRollbackFailingStillRollsBackTheThirdAndGoesOffline) {
    const std::string before = events();
    withThree([&] {
        evtSetThreshold(3);
        fakeSqlScript().throwOn["Rollback"] = QGRC_DBERROR;
        fakeSqlScript().throwAtCall["Rollback"] = 2;
        // The scripted driver code is 0, yet the rollback must still answer something other than
        // 0, or the caller would take the failure for success.
        fakeSqlScript().errorCode = 0;
        const int32_t rc = qgsql::qgSqlFRollback();
        EXPECT_NE(rc, 0);
        EXPECT_EQ(callsLike("Rollback").size(), 3u);
        EXPECT_EQ(qgSqlSysStat(), SQLSYS_OFFLINE);
        fakeSqlReset();
        EXPECT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_TRUE(fakeSqlCalls().empty()) << "no driver call once offline";
    });
    EXPECT_TRUE(neighbours.calls().empty()) << "no kernel error";
    // Cuts off the text that was there before the test, leaving only its own events. One failed
    // rollback among three connections must give exactly one line.
    const std::string added = events().substr(before.size());
    EXPECT_EQ(countMatchingLines(added, "User Thread 0x[0-9a-f]+ SQL Rollback stat \\[-?[0-9]+\\]$"),
              1)
        << added;
}

TEST_F(QgSessionTest, DirectStatements) {
    struct Case {
        const char* text;
        int32_t result;
        bool parsed;  // the text reached the driver
    };
    const Case cases[] = {
        {"SELECT", QGRC_INVALIDSQL, false},
        {"COMMIT", QGRC_INVALIDSQL, false},
        {"ROLLBACK", QGRC_INVALIDSQL, false},
        {"UPDATE CUST SET CITY = 'X'", 0, true},
        {"select NAME from CUST", 0, true},  // only the bare words are refused
        {"COMMIT WORK", 0, true},
    };
    withThree([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            fakeSqlReset();
            EXPECT_EQ(qgSqlFExec(envIndex("SALES"), c.text), c.result);
            // An accepted text must appear once and unchanged in the driver's record; for a
            // refused one the list must be empty, so the refusal comes before any parse.
            EXPECT_EQ(callsLike("Parse "),
                      c.parsed ? Lines{std::string("Parse ") + c.text} : Lines{});
        }
        fakeSqlReset();
        // Here the text is parsed and the failure comes from executing it. The next call fails
        // earlier: number 77 belongs to none of the three mapped databases.
        fakeSqlScript().throwOn["Exec"] = QGRC_DBERROR;
        EXPECT_EQ(qgSqlFExec(envIndex("SALES"), "UPDATE NOWHERE SET"), QGRC_DBERROR);
        EXPECT_EQ(qgSqlFExec(77, "UPDATE CUST SET CITY = 'X'"), QGRC_UNDEFDB);
    });
}

TEST_F(QgSessionTest, ResetSqlCursorsByDriverName) {
    struct Case {
        const char* action;
        std::vector<std::string> parameters;  // texts
        int resets;                           // of the three connections' one command each
    };
    const Case cases[] = {
        {"RESET SQL CURSORS", {"*"}, 3},
        {"RESET SQL CURSORS", {"MYSQL"}, 1},
        {"RESET SQL CURSORS", {"POSTGRES", "ignored"}, 2},
        {"RESET SQL CURSORS", {}, 1},  // SQLDEFAULT's driver: MYSQL
        {"RESET SQL CURSORS", {"ORACLE"}, 0},
        {"reset sql cursors", {"*"}, 0},  // another action: ignored
    };
    withThree([&] {
        // One command is opened per connection, so the number of "Reset" calls equals the number
        // of connections whose driver was chosen: 3 for "*", 2 for POSTGRES, 1 for MYSQL.
        std::vector<DbCmd*> commands;
        for (const char* name : {"SALES", "STOCK", "SQLDEFAULT"}) {
            DbApi* h = qgDbCbGet(envIndex(name))->hDB;
            DbCmd* cmd = nullptr;
            ASSERT_EQ(statusOf([&] { cmd = dbApiCmd(h); }), 0);
            commands.push_back(cmd);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.action + std::string(" ") + std::to_string(c.parameters.size()));
            SmartBuf* buf = SmartBuf_Create(64, 25, 64);
            // The count includes the number appended after the texts: {"POSTGRES", "ignored"} is
            // written as 3. Only the first parameter selects the driver.
            SmartBuf_PutShort(buf, uint16_t(c.parameters.size() + 1));
            for (const std::string& p : c.parameters) {
                SmartBuf_PutByte(buf, 1);
                SmartBuf_PutShort(buf, uint16_t(p.size()));
                SmartBuf_PutBytes(buf, p.data(), int32_t(p.size()));
            }
            SmartBuf_PutByte(buf, 2);  // a number after the texts
            SmartBuf_PutLong(buf, 5);
            SmartBuf_Terminate(buf);
            fakeSqlReset();
            // A case without texts passes null instead of the buffer, whose first parameter would
            // otherwise be the trailing number.
            EXPECT_EQ(qgSqlConfig(c.action, c.parameters.empty() ? nullptr : buf), 0);
            EXPECT_EQ(countOf("Reset"), c.resets);
            SmartBuf_Delete(&buf);
        }
        // A buffer shorter than its count.
        SmartBuf* shortBuf = SmartBuf_Create(16, 25, 16);
        // The count promises two parameters but only "*" follows. Although that first one is
        // complete and names every driver, no cursor may be reset before the shortage is reported.
        SmartBuf_PutShort(shortBuf, 2);
        SmartBuf_PutByte(shortBuf, 1);
        SmartBuf_PutShort(shortBuf, 1);
        SmartBuf_PutBytes(shortBuf, "*", 1);
        SmartBuf_Terminate(shortBuf);
        fakeSqlReset();
        EXPECT_EQ(qgSqlConfig("RESET SQL CURSORS", shortBuf), QGRC_AFXERROR);
        EXPECT_EQ(countOf("Reset"), 0);
        SmartBuf_Delete(&shortBuf);
        // The commands belong to this test and are freed before withThree calls freeEnv.
        for (DbCmd* cmd : commands) dbApiCmdFree(&cmd);
    });
}

// An FCB with a TIB of eight indicators, of file kind `kind`.
struct NullFile {
    FCB fcb{};
    std::unique_ptr<unsigned char[]> tibBytes;
    TIB* tib;
    NullFile(int kind, int16_t nRefInd, bool autoSeq = false) {
        // The indicators lie directly behind the TIB structure, so one block holds both. tibBytes
        // owns it, and tib and fcb.rcb.tib only point into it, valid as long as this object lives.
        const size_t bytes = sizeof(TIB) + 8 * sizeof(int16_t);
        // The trailing () zeroes the block, so every indicator starts as not null.
        tibBytes.reset(new unsigned char[bytes]());
        tib = reinterpret_cast<TIB*>(tibBytes.get());
        tib->nRefInd = nRefInd;
        fcb.rcb.ftype = int16_t(kind);
        fcb.rcb.tib = tib;
        fcb.nkpart = 2;
        if (autoSeq) fcb.subtype = 13;
    }
};

TEST_F(QgSessionTest, NullIndicatorsOfTheRecordLayer) {
    NullFile f(34, 2);
    // A column's indicator sits at nRefInd + column: with two references, column 1 is Ind[3] and
    // column 0 is Ind[2], which is still 0.
    f.tib->Ind[2 + 1] = -1;  // column 1, after the two reference indicators
    EXPECT_EQ(qgSqlColIsNull(&f.fcb, 1), 1);
    EXPECT_EQ(qgSqlColIsNull(&f.fcb, 0), 0);
    f.tib->nRefInd = 0;
    // Both -1 and -2 read as null, so the test is not for one particular negative value.
    f.tib->Ind[0] = -2;
    EXPECT_EQ(qgSqlColIsNull(&f.fcb, 0), 1) << "without references the column's own indicator";

    struct SetCase {
        int kind;
        int present;
        int16_t indicator;
    };
    // `present` matters for kind 33, where 0 stores -2 and 1 stores -1. The other kinds here store
    // -1 with `present` 0.
    for (const SetCase c : {SetCase{33, 0, -2}, SetCase{33, 1, -1}, SetCase{34, 0, -1},
                            SetCase{12, 0, -1}}) {
        NullFile g(c.kind, 0);
        qgSqlColSetNull(&g.fcb, 4, c.present);
        EXPECT_EQ(g.tib->Ind[4], c.indicator) << c.kind << " " << c.present;
        qgSqlColSetNotNull(&g.fcb, 4);
        EXPECT_EQ(g.tib->Ind[4], 0);
    }

    NullFile seq(34, 0, true);
    seq.tib->Ind[0] = -1;
    EXPECT_EQ(qgSqlColIsNull(&seq.fcb, 0), 0) << "organisation 13 has no null columns";
    qgSqlColSetNull(&seq.fcb, 3, 0);
    EXPECT_EQ(seq.tib->Ind[3], 0);
    seq.tib->Ind[2] = -1;
    qgSqlColSetNotNull(&seq.fcb, 2);
    EXPECT_EQ(seq.tib->Ind[2], -1) << "only columns 0 and 1";
    qgSqlColSetNotNull(&seq.fcb, 1);
    EXPECT_EQ(seq.tib->Ind[0], -1);
    EXPECT_EQ(seq.tib->Ind[1], 0);

    NullFile keys(34, 0);
    for (int i = 0; i < 4; ++i) keys.tib->Ind[i] = -1;
    qgSqlClearKeyInd(&keys.fcb);
    EXPECT_EQ(keys.tib->Ind[0], 0);
    EXPECT_EQ(keys.tib->Ind[1], 0);
    EXPECT_EQ(keys.tib->Ind[2], -1) << "two key parts: two indicators";
    // Ind[0] is still -1 from above. This file also has nkpart 2, but organisation 13 clears just
    // the first indicator.
    qgSqlClearKeyInd(&seq.fcb);
    EXPECT_EQ(seq.tib->Ind[0], 0);

    FCB none{};
    EXPECT_EQ(qgSqlColIsNull(&none, 0), 0);
    qgSqlColSetNull(&none, 0, 0);  // no TIB: nothing
    EXPECT_EQ(qgSqlCacheOpt(&none), 0);
    EXPECT_EQ(qgSqlConnOpt(nullptr), 0);
    EXPECT_EQ(qgSqlFcbIsFSql(&none), 0);
}

TEST_F(QgSessionTest, NumberTextsOfTheDrivers) {
    int32_t i32 = 7;
    // Leading blanks are skipped and the conversion stops at the first character that cannot
    // belong to the number, here the x.
    qgSqlTxtToNum(&i32, 0, "  -42xyz", 8);
    EXPECT_EQ(i32, -42);
    int64_t i64 = 0;
    qgSqlTxtToNum(&i64, 1, "9000000000123", 13);
    EXPECT_EQ(i64, 9000000000123LL);
    qgSqlTxtToNum(&i64, 1, "123456", 3);
    EXPECT_EQ(i64, 123) << "only `length` characters";
    float f = 0;
    qgSqlTxtToNum(&f, 2, "2.5", 3);
    EXPECT_FLOAT_EQ(f, 2.5f);
    double d = 0;
    qgSqlTxtToNum(&d, 3, "abc", 3);
    EXPECT_EQ(d, 0.0) << "no number: 0";
    // 508 blanks and six digits make 514 characters. The limit of 511 leaves room for three
    // digits, hence 123.
    const std::string longText = std::string(508, ' ') + "123456";
    qgSqlTxtToNum(&d, 3, longText.c_str(), int32_t(longText.size()));
    EXPECT_EQ(d, 123.0) << "511 characters at most";
    // Starting from 5 shows that the last call really stores 0 for a negative length instead of
    // leaving the variable alone.
    i32 = 5;
    qgSqlTxtToNum(&i32, 4, "1", 1);
    qgSqlTxtToNum(&i32, 0, nullptr, 1);
    qgSqlTxtToNum(nullptr, 0, "1", 1);
    qgSqlTxtToNum(&i32, 0, "9", -3);
    EXPECT_EQ(i32, 0) << "a negative length reads nothing";
}

TEST_F(QgSessionTest, TextComparisonByBytesOrByUtf16CodeUnits) {
    struct Case {
        std::string a;
        std::string b;
        int option;
        int sign;
    };
    // U+10000 starts with byte F0 and U+FF61 with EF, so by bytes the first is greater. In UTF-16
    // the first begins with the surrogate D800, below FF61, so option 1 reverses the order.
    const std::string u10000 = "\xF0\x90\x80\x80";
    const std::string uFF61 = "\xEF\xBD\xA1 ";  // a blank makes both four bytes
    const Case cases[] = {
        {u10000, uFF61, 1, -1},
        {u10000, uFF61, 0, 1},
        {"ABCD", "ABCE", 1, -1},
        {"ABCD", "ABCD", 1, 0},
        {"\xC3\xA9xx", "\xC3\xA9xx", 1, 0},
        {"\xFF\xFE\x80" "a", "\xFF\xFE\x80" "b", 1, -1},  // no UTF-8: bytes as units
        {"\xF0\x90", "\xF0\x91", 1, -1},             // cut sequences
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.a.size(), c.b.size());
        const int r = qgSqlCompareText(reinterpret_cast<const unsigned char*>(c.a.data()),
                                       reinterpret_cast<const unsigned char*>(c.b.data()),
                                       int(c.a.size()), c.option);
        // Reduces the result to -1, 0 or 1, because only its sign is promised, not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b << " option " << c.option;
    }
}

}  // namespace
}  // namespace kalvo::test
