// The ODBC driver family against the scripted driver manager (tests/support/odbc_script.h): what
// no server here answers, cursor behaviours at commit, ODBC 2 drivers, start-up statements and
// the diagnostics of other servers.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_driver.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/drivers/odbc/odbc_script_test_util.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_test_util.h"
#include "platform/eventlog/eventlog.h"
#include "tests/support/odbc_script.h"

namespace kalvo::test {
namespace {

// An executed statement on the connection.
DbCmd* executed(DbApi* h, const char* sql, bool select) {
    DbCmd* c = dbApiCmd(h);
    SmartBuf* text = SmartBuf_Create(64, 50, 0);
    SmartBuf_PutStr(text, sql);
    SmartBuf_Terminate(text);
    // The position goes back to the start so that the parse reads the statement from its first
    // character.
    SmartBuf_SetPos(text, 0);
    EXPECT_EQ(statusOf([&] { dbApiCmdParse(c, text); }), 0);
    // The text is released before the execute, which therefore has to work from what the command
    // kept at the parse.
    SmartBuf_Delete(&text);
    EXPECT_EQ(statusOf([&] { dbApiCmdExec(c); }), 0);
    EXPECT_EQ(bool(c->flags & DBCMD_QUERY), select);
    return c;
}

class OdbcScriptTest : public OdbcScriptBaseTest {};

// One SELECT and one UPDATE are executed and then committed under each cursor behaviour a driver
// can report. DELETE costs both their prepared state, CLOSE costs them only the execution, and
// PRESERVE leaves both as they were.
TEST_F(OdbcScriptTest, CommitLeavesStatementsAsTheCursorBehaviourSays) {
    struct Case {
        SQLUSMALLINT behaviour;
        int32_t selectFlags;   // what an executed SELECT keeps
        int32_t updateFlags;   // an executed UPDATE
        size_t closes;
    };
    const int32_t prepared = ODBC_OPEN | ODBC_PARSE | ODBC_SELECT;
    for (const Case& k : {Case{SQL_CB_DELETE, ODBC_OPEN, ODBC_OPEN, 0},
                          Case{SQL_CB_CLOSE, prepared, ODBC_OPEN | ODBC_PARSE, 1},
                          Case{SQL_CB_PRESERVE, prepared | ODBC_EXEC, ODBC_OPEN | ODBC_PARSE | ODBC_EXEC, 0}}) {
        SCOPED_TRACE(k.behaviour);
        // The script is shared by all the cases, so each one starts from an empty script and sets
        // its own values after that.
        odbcScript() = {};
        odbcScript().commitBehavior = k.behaviour;
        odbcScript().rowCount = 1;
        run([&] {
            ScriptedConn c(5);
            ASSERT_EQ(c.status, 0);
            DbCmd* select = executed(c.h, "SELECT a FROM t", true);
            DbCmd* update = executed(c.h, "UPDATE t SET a=1", false);
            // Calls made while connecting and executing are forgotten, so the counts below belong
            // to the commit alone.
            odbcScript().calls.clear();
            EXPECT_EQ(statusOf([&] { dbApiCommit(c.h, 0); }), 0);
            // The end-of-data and bind bits are masked out because the cases make no statement
            // about them; any other unexpected bit fails the comparison.
            EXPECT_EQ(select->flags & ~(ODBC_EOD | ODBC_IBIND | ODBC_OBIND), k.selectFlags);
            EXPECT_EQ(update->flags & ~(ODBC_EOD | ODBC_IBIND | ODBC_OBIND), k.updateFlags);
            // Two statements are open, but under SQL_CB_CLOSE only the SELECT has a cursor to
            // close, hence 1 and not 2.
            EXPECT_EQ(odbcScriptCalls("SQLCloseCursor").size(), k.closes);
            EXPECT_EQ(odbcScriptCalls("SQLEndTran 0").size(), 1u);
        });
    }
}

// The reported version 02.50 must steer the connection to the ODBC 2 conformance query, made once,
// and away from the newer SQL_SQL_CONFORMANCE.
TEST_F(OdbcScriptTest, AnOdbc2DriverIsAskedForItsOdbcSqlConformance) {
    odbcScript().odbcVersion = "02.50";
    odbcScript().sqlConformance = 2;
    run([] {
        ScriptedConn c(6);
        ASSERT_EQ(c.status, 0);
        // The version text is stored as a floating-point number, so it is compared with a
        // tolerance.
        EXPECT_NEAR(qgDbDrvTable()[6].info.odbcVersion, 2.5, 0.001);
        EXPECT_EQ(qgDbDrvTable()[6].nSelectForUpdate, 1);
    });
    EXPECT_EQ(odbcScriptCalls("SQLGetInfo " + std::to_string(SQL_ODBC_SQL_CONFORMANCE)).size(), 1u);
    EXPECT_TRUE(odbcScriptCalls("SQLGetInfo " + std::to_string(SQL_SQL_CONFORMANCE)).empty());
}

// The setting "A;;B" holds three pieces. The empty one makes no call, and the failure of A neither
// stops B nor fails the connection.
TEST_F(OdbcScriptTest, StartupStatementsRunEachPieceWhateverFails) {
    odbcScript().failing["A"] = SQL_ERROR;
    run([] {
        ScriptedConn sqlServer(4);
        EXPECT_EQ(sqlServer.status, 0);
        EXPECT_EQ(qgDbDrvTable()[4].nSelectForUpdate, 1) << "the SQL Server setting defaults to true";
        ScriptedConn informix(6);
        EXPECT_EQ(informix.status, 0);
        EXPECT_EQ(qgDbDrvTable()[6].nSelectForUpdate, -1);
    }, "kalvo.virtualMachine.database.driver.sqlsrv.startupArgs=A;;B\n");
    // The Informix connection ran under the same configuration, yet only two calls are expected:
    // the setting belongs to the SQL Server driver.
    const auto direct = odbcScriptCalls("SQLExecDirect");
    // This has to be an ASSERT, since the two lines below index the vector.
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0], "SQLExecDirect A");
    EXPECT_EQ(direct[1], "SQLExecDirect B");
}

TEST_F(OdbcScriptTest, DiagnosticsBecomeTheErrorTextAndStatus) {
    struct Case {
        std::vector<OdbcScriptDiag> records;
        std::string text;
        int32_t status;
        std::string event;  // the event's first text, "" for none
    };
    // At 62 characters this is over the 55 up to which tags are kept, so the cases built on it
    // lose their leading tags.
    const std::string longText = "The connection went away while the statement was still running";
    // In order: three leading tags dropped from a long text; a tag kept in a short one; a bracket
    // inside the text left alone; two records joined, with the first non-zero native error, 2627,
    // deciding; and no record at all, which gives candidate 0 and a database error. The event
    // texts are patterns, so their brackets are escaped.
    const std::vector<Case> cases = {
        {{{"HY000", 3113, "[vendor][driver][source]" + longText}}, longText, QGRC_CONNDROPPED,
         "ODBC SQL Error -363 \\[3113\\] Status HY000"},
        {{{"HY000", 5, "[a]short"}}, "[a]short", QGRC_DBERROR, "ODBC SQL Error -366 \\[5\\]"},
        {{{"42000", 7, "[x]" + longText + " [y] end"}}, longText + " [y] end", QGRC_DBERROR,
         "ODBC SQL Error -366 \\[7\\] Status 42000"},
        {{{"01000", 0, "first "}, {"23000", 2627, "second"}}, "first second", QGRC_DUPKEY, ""},
        {{}, "", QGRC_DBERROR, "ODBC SQL Error -366 \\[0\\]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // The event file grows from case to case; its content up to here is cut off below, so that
        // only this case's events are counted.
        const std::string before = readFile(platform::eventlog::eventFilePath(kEventSource));
        odbcScript() = {};
        run([&] {
            evtSetThreshold(3);
            ScriptedConn c(6, INFMIXClass, INFMIXExitClass);
            ASSERT_EQ(c.status, 0);
            // The records are set only once the connection stands, so they are there for the error
            // call below and not for the connect.
            odbcScript().diagnostics = k.records;
            char text[1024] = "";
            // Without a statement the diagnostics are read from the connection handle.
            EXPECT_EQ(dbApiSqlError(c.h, nullptr, text, sizeof text), k.status);
            EXPECT_EQ(std::string(text), k.text);
        });
        const std::string events =
            readFile(platform::eventlog::eventFilePath(kEventSource)).substr(before.size());
        // A duplicate key is an ordinary result for ODBCSqlError and must leave no event.
        if (k.event.empty()) {
            EXPECT_EQ(countMatchingLines(events, "ODBC SQL Error"), 0) << events;
        } else {
            EXPECT_EQ(countMatchingLines(events, "User Thread 0x[0-9a-f]+ " + k.event), 1)
                << events;
        }
    }
}

}  // namespace
}  // namespace kalvo::test

namespace kalvo::test {
namespace {

TEST_F(OdbcScriptTest, SqlServerLockTimeOutsDependOnTheStatement) {
    run([] {
        ScriptedConn c(4);
        ASSERT_EQ(c.status, 0);
        // The exception for type 7 depends on table locking; without it the first case would give
        // QGRC_LOCKED.
        ASSERT_TRUE(qgDbDrvTable()[4].bTableLocking);
        struct Case {
            int16_t type;
            uint32_t access;
            int32_t status;
        };
        // Only type 7 without access flags turns 1222 into a database error; adding the lock flag
        // or changing the type brings back QGRC_LOCKED.
        for (const Case& k : {Case{7, 0, QGRC_DBERROR}, Case{7, FACCESS_LOCK, QGRC_LOCKED},
                              Case{1, 0, QGRC_LOCKED}}) {
            PrmCB prm{};
            CmdCB owner{};
            prm.Prm.nCmdType = k.type;
            prm.Prm.fAccess = k.access;
            // The translator finds the parameter block through the command's owner, so a bare
            // owner on the stack is enough here.
            owner.pPrmCB = &prm;
            DbCmd* cmd = dbApiCmd(c.h);
            cmd->owner = &owner;
            EXPECT_EQ(SQLSRVTranslateError(cmd, 1222), k.status) << k.type << " " << k.access;
            // The owner is a local of this loop pass, so it is detached before the command is
            // freed.
            cmd->owner = nullptr;
            dbApiCmdFree(&cmd);
        }
    });
}

TEST_F(OdbcScriptTest, AShiftUpStopsWhenTheNumbersOutgrowTheirWidth) {
    // As no UPDATE ever misses its row, only the width of the numbers can end the shift.
    odbcScript().rowCount = 1;  // every UPDATE finds its row
    run([] {
        ScriptedConn c(6);
        ASSERT_EQ(c.status, 0);
        PrmCB prm{};
        CmdCB owner{};
        prm.Prm.nCmdType = 6;
        owner.pPrmCB = &prm;
        qgPrmPreShift(&prm.Prm, 1, int16_t(0x8002), 2, 0);
        DbCmd* cmd = dbApiCmd(c.h);
        cmd->owner = &owner;
        SmartBuf* text = SmartBuf_Create(128, 50, 0);
        // The part between SHIFTU and ESHIFT is run once as the DELETE; the UPDATE after it is
        // repeated for each number moved.
        SmartBuf_PutStr(text, "SHIFTU DELETE FROM t WHERE l BETWEEN '01' AND '02' ESHIFT "
                              "UPDATE t SET l=? WHERE l=?");
        SmartBuf_Terminate(text);
        SmartBuf_SetPos(text, 0);
        EXPECT_EQ(statusOf([&] { dbApiCmdParse(cmd, text); }), 0);
        // Calls from the connect and the parse are dropped, leaving only those of the execution.
        odbcScript().calls.clear();
        EXPECT_EQ(statusOf([&] { dbApiCmdExec(cmd); }), 0);
        EXPECT_EQ(odbcScriptCalls("SQLExecDirect DELETE FROM t WHERE l BETWEEN '01' AND '02' ")
                      .size(),
                  1u);
        // 3 to 99 are moved down by 2; 100 has three digits.
        EXPECT_EQ(odbcScriptCalls("SQLExecute UPDATE t SET l=? WHERE l=?").size(), 97u);
        SmartBuf_Delete(&text);
        cmd->owner = nullptr;
        dbApiCmdFree(&cmd);
    });
}

}  // namespace
}  // namespace kalvo::test

namespace kalvo::test {
namespace {

TEST_F(OdbcScriptTest, TheLogicalDatabaseGivesHighCharacterAndOptions) {
    const OdbcEntryPoints table = odbcScriptedEntries();
    // The entry points are installed by hand because this test opens its database through the
    // environment and not through ScriptedConn. The table is a local, so the null install at the
    // end must come before it goes out of scope.
    odbcInstallEntryPoints(&table);
    run([] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        DbCb* db = nullptr;
        ASSERT_EQ(statusOf([&] { db = qgDbCbAlloc(envIndex("SALES")); }), 0);
        DbApi* h = db->hDB;
        // The comparison is exact: the code unit order and the high character each set one option
        // bit, and no other bit may be set.
        EXPECT_EQ(h->connOpt, DBMAP_UTF16_ORDER | DBMAP_HIGHCHAR);
        EXPECT_EQ(h->odbcHandleNull, 1);
        const unsigned char* high = dbApiGetDfltMbHiChar(h, 1);
        // The first byte is the count, 3, followed by the configured bytes EF BF BF, so four bytes
        // are compared.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(high), 4), "\x03\xEF\xBF\xBF");
        freeEnv();
    }, "kalvo.virtualMachine.database.logical[0].name=SALES\n"
       "kalvo.virtualMachine.database.logical[0].dbType=INFORMIX\n"
       "kalvo.virtualMachine.database.logical[0].connection=u/p/SCRIPT\n"
       "kalvo.virtualMachine.database.logical[0].utf8DefHighChar=EF:BF:BF\n"
       "kalvo.virtualMachine.database.logical[0].utf16CodeUnitOrder=Y\n"
       "kalvo.virtualMachine.database.logical[0].odbcHandleNull=1\n");
    odbcInstallEntryPoints(nullptr);
}

}  // namespace
}  // namespace kalvo::test

namespace kalvo::test {
namespace {

// The hook below captures nothing, so it can reach this list only because it is global; the test
// clears it before use.
std::vector<std::string> gDiagnosticReads;

TEST_F(OdbcScriptTest, EachDiagnosticReadIsToldToTheSession) {
    gDiagnosticReads.clear();
    // Starting from the current table keeps the other hooks as they are; only diagnosticRead is
    // replaced.
    SqlNeighbours table = sqlNeighbours();
    table.diagnosticRead = [](int native, const char* message, int length) {
        // A read without a message is recorded as "-", which sets it apart from an empty text.
        gDiagnosticReads.push_back(std::to_string(native) + ":" +
                                   (message ? std::string(message, size_t(length)) : "-"));
    };
    const SqlNeighbours previous = setSqlNeighbours(table);
    run([] {
        ScriptedConn c(6, INFMIXClass, INFMIXExitClass);
        ASSERT_EQ(c.status, 0);
        odbcScript().diagnostics = {{"23000", 1062, "first"}, {"01000", 0, "second"}};
        char text[256];
        dbApiSqlError(c.h, nullptr, text, sizeof text);
    });
    // An ASSERT that fails inside the lambda leaves only the lambda, so the previous table is
    // still put back.
    setSqlNeighbours(previous);
    // Two records give three reads: ODBCSqlError goes on until a read finds nothing, and the
    // session is told of that last one too, with native error 0 and no message.
    EXPECT_EQ(gDiagnosticReads, (std::vector<std::string>{"1062:first", "0:second", "0:-"}));
}

}  // namespace
}  // namespace kalvo::test
