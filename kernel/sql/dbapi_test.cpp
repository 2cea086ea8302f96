// The driver class interface over the fake driver family: dispatchers, empty slots, time-outs,
// key makers and the executed statement texts.
#include "kernel/sql/dbapi.h"

#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/env.h"
#include "kernel/sql/sql_test_util.h"

namespace kalvo::test {
namespace {

// A connection of the fake family through driver entry `index`, on logical database `nDb`.
struct Conn {
    // The connection is opened with the address of this block, and the error block points to it
    // after a failure, so a Conn has to stay where it was constructed.
    DbCb cb{};
    DbApi* h = nullptr;
    // The fake entry is installed first because qgDbDrvInit finds the driver by name, and the
    // driver class it yields is needed to open the connection.
    Conn(int index, const char* name, int nDb = 0) {
        installFake(index);
        cb.nDb = nDb;
        cb.pDrv = qgDbDrvInit(name);
        cb.pErrCB = qgDbMgrErrCB();
        h = dbApiOpenConn(cb.pDrv->hDrvClass, &cb, "fake connection", "", 1);
        cb.hDB = h;
    }
    // The connection closes before its driver exits. The system status is not tied to a
    // connection, so it is put back to online for the next Conn. A null handle is accepted, which
    // lets a test close the connection itself and clear h.
    ~Conn() {
        dbApiCloseConn(&h);
        qgSqlSetSysStat(SQLSYS_SHUTDOWN);
        qgDbDrvExit(cb.pDrv);
        qgSqlSetSysStat(SQLSYS_ONLINE);
    }
};

// A statement being built on a connection: its text and the command receiving it.
struct Statement {
    SmartBuf* text;
    ParseCtx parse{};
    DbCmd* cmd;
    // Sets up by hand what a parse would leave behind: a finished text, a command and a context
    // linking them. The connection keeps a pointer to the member parse, so the object must not be
    // moved while it is in use.
    Statement(DbApi* h, const char* sql) {
        text = SmartBuf_Create(64, 50, 0);
        SmartBuf_PutStr(text, sql);
        SmartBuf_Terminate(text);
        cmd = dbApiCmd(h);
        parse = ParseCtx{};
        parse.hDB = h;
        parse.hCmd = cmd;
        parse.fParse = 1;
        parse.textBuf = text;
        h->pParse = &parse;
    }
    // The connection outlives the statement, so its pointer to the context is cleared first; the
    // command is freed before the text.
    ~Statement() {
        parse.hDB->pParse = nullptr;
        dbApiCmdFree(&cmd);
        SmartBuf_Delete(&text);
    }
    std::string executed() const {
        return reinterpret_cast<const char*>(SmartBuf_Ptr(cmd->SqlStmtExecuted));
    }
};

// Returns the recorded calls whole, with their arguments, in the order they were made. Searching
// backwards from position 0 can match only at the start, which makes rfind a prefix test.
std::vector<std::string> fakeCallsStarting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : fakeSqlCalls()) {
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
}

class DbApiTest : public SqlBaseTest {};

TEST_F(DbApiTest, DispatchersReachTheDriversSlots) {
    inThread([] {
        Conn c(8, "POSTGRES");
        ASSERT_NE(c.h, nullptr);
        EXPECT_EQ(dbApiCommit(c.h, 0), 0);
        EXPECT_EQ(dbApiRollback(c.h, 0), 0);
        EXPECT_EQ(dbApiAbort(c.h, 0), 0);
        EXPECT_EQ(dbApiGetDfltHiChar(c.h), 0xFF);
        DbCmd* cmd = dbApiCmd(c.h);
        // The fake gives a different answer to each execution, so this also shows that the
        // dispatcher passes the driver's result through.
        EXPECT_EQ(dbApiCmdExec(cmd), 1);
        EXPECT_EQ(dbApiCmdExec(cmd), 2);
        EXPECT_EQ(dbApiCmdLinked(cmd), 0);
        dbApiCmdFree(&cmd);
        EXPECT_EQ(cmd, nullptr);
        // Freeing a command also takes it off its connection's queue.
        EXPECT_EQ(SmartQ_Count(c.h->cmdQ), 0);
    });
    // Compared after the thread has finished and the Conn is destroyed, which is why the closing
    // calls are in the list. Reading the high character and asking whether the command is linked
    // leave no entry.
    EXPECT_EQ(fakeSqlCalls(),
              (std::vector<std::string>{"fakeSqlClass", "OpenConn fake connection  1", "Commit 0",
                                        "Rollback 0", "Abort 0", "Cmd", "Exec", "Exec",
                                        "CloseConn", "fakeSqlExitClass"}));
}

TEST_F(DbApiTest, CloseAndFreeClearTheHandleAndCallNothingOnNull) {
    inThread([] {
        DbApi* h = nullptr;
        dbApiCloseConn(&h);
        DbCmd* cmd = nullptr;
        dbApiCmdFree(&cmd);
        DbSqlda* sqlda = nullptr;
        dbApiSqldaFree(&sqlda);
        EXPECT_EQ(h, nullptr);
        Conn c(8, "POSTGRES");
        DbApi* copy = c.h;
        // Closing clears only the pointer it is given. c.h still holds the old address, so it is
        // set to null below; otherwise the destructor would close the same connection again and
        // the count would be 2.
        dbApiCloseConn(&copy);
        EXPECT_EQ(copy, nullptr);
        c.h = nullptr;
    });
    EXPECT_EQ(fakeCallsStarting("CloseConn").size(), 1u);
}

// What the dispatchers do with a slot the connection's class left empty.
TEST_F(DbApiTest, EmptySlotsAnswerTheirDefaultsOrFail) {
    const std::string trace = inThread(15, "", [] {
        const DbApiCreateArgs args{nullptr};
        // An object of the base class itself, with no driver behind it, so the slots called below
        // are empty.
        auto* bare = static_cast<DbApi*>(ZemoObjCreate(nullptr, dbApiClass(), &args));
        ASSERT_NE(bare, nullptr);
        // The optional operations answer quietly: abort reports success, setting no-wait does
        // nothing, one conversion answers -1 and the other leaves its buffer alone.
        EXPECT_EQ(dbApiAbort(bare, 0), 0);
        dbApiSetNoWait(bare);
        EXPECT_EQ(dbApiNative2Zan("v", nullptr, bare), -1);
        char buffer[4] = "abc";
        dbApiZan2Native("v", buffer, bare);
        EXPECT_STREQ(buffer, "abc");
        // Commit has no default. The dispatcher throws, and the second lambda turns the exception
        // into a return code through qgError.
        const int32_t rc = zemoProtect(
            [&]() -> int32_t { return dbApiCommit(bare, 0); },
            [](int32_t) { return qgError(ZemoXcptRaise(), nullptr); });
        EXPECT_EQ(rc, QGRC_AFXERROR);
        ZemoObjDelete(&bare);
        // A connection with a single-byte high character and no multibyte one.
        Conn c(8, "POSTGRES");
        // The multibyte form begins with a length, here 1, followed by the single-byte high
        // character.
        const unsigned char* mb = dbApiGetDfltMbHiChar(c.h, 1);
        EXPECT_EQ(mb[0], 1);
        EXPECT_EQ(mb[1], 0xFF);
    });
    EXPECT_EQ(countMatchingLines(trace, "dbApiCommit: empty slot 6 of DBAPI$"), 1) << trace;
    EXPECT_EQ(neighbours.calls().back(), "sysError 360");
}

TEST_F(DbApiTest, ADriversThrowReachesTheEntryWithItsCode) {
    // The script throws one code and reports another. The more specific QGRC_DUPKEY has to reach
    // the caller, not the QGRC_DBERROR that was thrown.
    fakeSqlScript().throwOn["Commit"] = QGRC_DBERROR;
    fakeSqlScript().errorCode = QGRC_DUPKEY;
    inThread([] {
        Conn c(8, "POSTGRES");
        const int32_t rc = zemoProtect(
            [&]() -> int32_t { return dbApiCommit(c.h, 0); },
            [](int32_t) { return qgError(ZemoXcptRaise(), nullptr); });
        EXPECT_EQ(rc, QGRC_DUPKEY);
        EXPECT_EQ(qgDbMgrErrCB()->pDbCb, &c.cb);
        EXPECT_STREQ(qgDbMgrErrCB()->pText, "fake Commit failed");
        // The handler has to leave no protected frame on the exception stack.
        EXPECT_EQ(zemoXcptDepth(), 0);
    });
}

// Every allocation of a connection's life fails in turn (the driver's classes, the connection
// with its queue, a command with its executed text): the entry answers an error and nothing leaks.
TEST_F(DbApiTest, AConnectionsLifeLeaksNothingWhenAnyAllocationFails) {
    // Starts true to enter the loop. Round n makes the nth allocation fail; the loop ends with the
    // first round that finishes before its failing allocation is reached, which means that each
    // earlier allocation has been tried.
    bool failedOne = true;
    for (int call = 1; failedOne && call < 60; ++call) {
        SCOPED_TRACE(call);
        inThread([&] {
            installFake(9);
            DbCb cb{};
            DbApi* h = nullptr;
            DbCmd* cmd = nullptr;
            // Armed after the fake is installed, so that only allocations from the driver's start
            // onwards are counted.
            memory.failAt(call);
            const int32_t rc = zemoProtect(
                [&]() -> int32_t {
                    cb.pDrv = qgDbDrvInit("MYSQL");
                    cb.pErrCB = qgDbMgrErrCB();
                    h = dbApiOpenConn(cb.pDrv->hDrvClass, &cb, "c", "", 1);
                    // A null handle becomes an exception here, so a failed open takes the same way
                    // out as a failure inside the driver.
                    cb.hDB = zemoNotNull(h);
                    cmd = zemoNotNull(dbApiCmd(h));
                    int32_t position = 0;
                    dbApiCmdInitExtErrStmt(cmd, 0, &position);
                    return 0;
                },
                [](int32_t) { return qgError(ZemoXcptRaise(), nullptr); });
            // Read before the injection is switched off, which has to happen before the cleanup so
            // that the cleanup runs with working memory.
            failedOne = memory.failed();
            memory.failAt(0);
            // Success and an injected failure exclude each other: a failed allocation must not be
            // swallowed, and an error must not appear without one.
            EXPECT_EQ(rc == 0, !failedOne) << rc;
            // The round may have stopped at any step, so each of these handles can still be null.
            dbApiCmdFree(&cmd);
            dbApiCloseConn(&h);
            qgSqlSetSysStat(SQLSYS_SHUTDOWN);
            qgDbDrvExit(cb.pDrv);
        });
    }
    EXPECT_FALSE(failedOne) << "still failing after 60 allocations";
}

// ---- time-outs -------------------------------------------------------------------------------

constexpr char kSqlTimeout[] = "kalvo.virtualMachine.database.driver.general.sqlTimeout=";

TEST_F(DbApiTest, LockWaitValues) {
    struct Case {
        const char* what;
        int32_t sqlTimeoutVariable;  // @SQL_TIMEOUT
        const char* sqlTimeout;      // the configured value, null when absent
        int index;                   // the driver entry
        const char* driver;
        int32_t lockWait;
    };
    // A nonzero @SQL_TIMEOUT wins over the configured value; 0 counts as not set. In the result,
    // -1 waits for ever and 0 gives up at once, so a configured 0 turns into -1 and a configured
    // -1 into 0. Values outside the accepted range, such as 100000 or -2, fall back to 5 seconds,
    // while 86400 is still taken as it is. The ORACLE entry ignores the configured 60.
    const Case cases[] = {
        {"@SQL_TIMEOUT 30", 30, "0", 4, "SQLSERVE", 30},
        {"@SQL_TIMEOUT -1: at once", -1, "60", 4, "SQLSERVE", 0},
        {"sqlTimeout 0: for ever", 0, "0", 4, "SQLSERVE", -1},
        {"sqlTimeout -1: at once", 0, "-1", 4, "SQLSERVE", 0},
        {"sqlTimeout absent: -1, at once", 0, nullptr, 4, "SQLSERVE", 0},
        {"sqlTimeout 60", 0, "60", 4, "SQLSERVE", 60},
        {"sqlTimeout 100000: 5", 0, "100000", 4, "SQLSERVE", 5},
        {"sqlTimeout -2: 5", 0, "-2", 4, "SQLSERVE", 5},
        {"sqlTimeout 86400", 0, "86400", 4, "SQLSERVE", 86400},
        {"an entry that keeps 0: for ever", 0, "60", 1, "ORACLE", -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        neighbours.setSqlTimeout(k.sqlTimeoutVariable);
        // An absent value means no property line at all, which is not the same as a line with an
        // empty value.
        const std::string properties =
            k.sqlTimeout ? kSqlTimeout + std::string(k.sqlTimeout) + "\n" : "";
        inThread(0, properties, [&] {
            Conn c(k.index, k.driver);
            EXPECT_EQ(dbGetLockTimeOut(c.h), k.lockWait);
        });
    }
}

TEST_F(DbApiTest, ALockWaitReachesSqlServerOnlyWhenItChanges) {
    const std::string properties = kSqlTimeout + std::string("30\n");
    inThread(0, properties, [this] {
        Conn first(4, "SQLSERVE");
        // The copy shares the first connection's driver; only its own handle is replaced.
        DbCb second = first.cb;
        second.hDB = dbApiOpenConn(first.cb.pDrv->hDrvClass, &second, "second", "", 1);
        EXPECT_EQ(dbApiSetLockTimeOut(first.h), 1);
        // The last value sent is remembered beyond the single connection: this one has sent
        // nothing itself, yet 30 is not sent again. Changing the variable to 45 makes the next
        // call send.
        EXPECT_EQ(dbApiSetLockTimeOut(second.hDB), 0);  // the same value: not sent again
        neighbours.setSqlTimeout(45);
        EXPECT_EQ(dbApiSetLockTimeOut(second.hDB), 1);
        // Conn closes only its own handle, so the second connection is closed by hand while the
        // driver is still loaded.
        dbApiCloseConn(&second.hDB);
        // Without table locking the driver sets nothing.
        first.cb.pDrv->bTableLocking = 0;
        neighbours.setSqlTimeout(50);
        EXPECT_EQ(dbApiSetLockTimeOut(first.h), 0);
    });
    EXPECT_EQ(fakeCallsStarting("SetLockTimeOut"),
              (std::vector<std::string>{"SetLockTimeOut 30", "SetLockTimeOut 45"}));
}

TEST_F(DbApiTest, StatementAndConnectTimeOutsSkipTableLockingSqlServer) {
    inThread(0, kSqlTimeout + std::string("20\n"), [this] {
        Conn pg(8, "POSTGRES");
        // The configured 20 does not serve as a statement time-out; that comes from @SQL_TIMEOUT
        // alone.
        EXPECT_EQ(dbApiSetOdbcStmtTimeOut(pg.h, nullptr), 0);  // @SQL_TIMEOUT not set
        neighbours.setSqlTimeout(30);
        EXPECT_EQ(dbApiSetOdbcStmtTimeOut(pg.h, nullptr), 1);
        // The connect time-out does the opposite: it sends the configured 20 although @SQL_TIMEOUT
        // is now 30.
        EXPECT_EQ(dbiSetOdbcConnectTimeOut(pg.h), 1);
        Conn ss(4, "SQLSERVE");
        // Both calls answer 0 for this driver and leave no line among the recorded calls.
        EXPECT_EQ(dbApiSetOdbcStmtTimeOut(ss.h, nullptr), 0);
        EXPECT_EQ(dbiSetOdbcConnectTimeOut(ss.h), 0);
    });
    EXPECT_EQ(fakeCallsStarting("SetOdbc"),
              (std::vector<std::string>{"SetOdbcStmtTimeOut 30", "SetOdbcConnectTimeOut 20"}));
}

// The database map grows after the connection was made: the entry is fetched when it is read.
TEST_F(DbApiTest, TheConnectTimeOutReadsTheDatabaseMapAsItIsNow) {
    const std::string properties =
        kSqlTimeout + std::string("60\n") +
        "kalvo.virtualMachine.database.default.zandata=" + path("zandata") + "\n" +
        "kalvo.virtualMachine.database.logical[0].name=SALES\n"
        "kalvo.virtualMachine.database.logical[0].dbType=SQLSERVE\n"
        "kalvo.virtualMachine.database.logical[0].enableWaitOnLock=false\n";
    inThread(0, properties, [] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        const int nDb = envIndex("SALES");
        ASSERT_GE(nDb, 0);
        {
            // The inner scope closes the connection before freeEnv drops the map that its database
            // number refers to.
            Conn c(4, "SQLSERVE", nDb);
            // If the map moves its entries to grow, an entry pointer kept since the connection was
            // opened would now be stale.
            for (int i = 0; i < 40; ++i) envIndex(("MORE" + std::to_string(i)).c_str());
            EXPECT_GT(envCount(), 40);
            EXPECT_EQ(dbGetLockTimeOut(c.h), -1);  // wait-on-lock off: 0, waiting for ever
        }
        freeEnv();
    });
}

// ---- key makers ------------------------------------------------------------------------------

std::string made(DbKeyMaker maker, DbApi* h, std::string key, int16_t given, int16_t precision,
                 int16_t scale) {
    // The maker completes the key in place, and the string's size serves as the column width. The
    // null last argument asks for text in the buffer instead of a bind description.
    maker(h, key.data(), given, int16_t(key.size()), precision, scale, nullptr);
    return key;
}

TEST_F(DbApiTest, KeyMakersCompleteKeys) {
    fakeSqlScript().multibyteChar = "\xEF\xBF\xBD";
    inThread([] {
        Conn c(8, "POSTGRES");
        // The field given is the number of characters already supplied. The '#' signs stand for
        // bytes not yet filled, so those left in the expected text show where the maker stopped.
        struct Case {
            const char* what;
            int32_t type;
            bool high;
            std::string key;
            int16_t given, precision, scale;
            std::string expected;
        };
        const std::string ten(10, '#');
        // Precision 7 and scale 2 give five digits, a point and two decimals; with the sign that
        // is nine characters, so the tenth stays '#'. A negative start is filled with nines for
        // the low key and zeros for the high one, since more digits make it smaller. Blanks at the
        // end of a text key do not count as given. In the last multibyte case two bytes remain
        // after "ABC" and one three-byte character, too few for another.
        const Case cases[] = {
            {"number low P7 S2", 2, false, ten, 0, 7, 2, "-99999.99#"},
            {"number high P7 S2", 2, true, ten, 0, 7, 2, " 99999.99#"},
            {"number low P30 S0 in 30", 2, false, std::string(30, '#'), 0, 30, 0,
             std::string(30, '0')},
            {"number low P5 S0 in 10", 10, false, ten, 0, 5, 0, "-999999999"},
            {"number high P5 S0 in 10", 2, true, ten, 0, 5, 0, " 99999####"},
            {"number low given negative", 2, false, "-12#######", 3, 9, 0, "-129999999"},
            {"number low given positive", 2, false, "12########", 2, 9, 0, "1200000000"},
            {"number high given negative", 2, true, "-12#######", 3, 9, 0, "-120000000"},
            {"number high beyond the nines text", 2, true, "1" + std::string(49, '#'), 1, 49, 0,
             "1" + std::string(20, '9') + "." + std::string(28, '9')},
            {"text low", 1, false, "AB######", 2, 0, 0, "AB      "},
            {"text high", 12, true, "AB  ####", 4, 0, 0, "AB\xFF\xFF\xFF\xFF\xFF\xFF"},
            {"multibyte high", 13, true, "AB  ####", 4, 0, 0, "AB\xEF\xBF\xBD\xEF\xBF\xBD"},
            {"multibyte high, a partial character left", 13, true, "ABC ####", 4, 0, 0,
             "ABC\xEF\xBF\xBD##"},
            {"date low", 3, false, "##########", 0, 0, 0, "18000101  "},
            {"date high cut to the column", 3, true, "########", 0, 0, 0, "29991231"},
            {"time low", 4, false, std::string(13, '#'), 0, 0, 0, "00:00:00.0000"},
            {"time high", 4, true, std::string(13, '#'), 0, 0, 0, "23:59:59.9999"},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            const DbKeyMakers* makers = dbAfxKeyMakers(k.type);
            ASSERT_NE(makers, nullptr);
            EXPECT_EQ(made(k.high ? makers->high : makers->low, c.h, k.key, k.given, k.precision,
                           k.scale),
                      k.expected);
        }
        // Types without key makers answer null, so a caller has to test the result.
        EXPECT_EQ(dbAfxKeyMakers(0), nullptr);
        EXPECT_EQ(dbAfxKeyMakers(14), nullptr);
    });
}

TEST_F(DbApiTest, FloatingKeysAreTheExtremeBitPatterns) {
    inThread([] {
        const DbKeyMakers* makers = dbAfxKeyMakers(8);
        for (const auto& [maker, bits] : {std::pair{makers->low, 0xFFDFFFFFFFFFFFFFull},
                                          std::pair{makers->high, 0x7FEFFFFFFFFFFFFFull}}) {
            double value = 0;
            // These makers need no connection. With a null bind description they write the eight
            // bytes straight into the key buffer.
            maker(nullptr, reinterpret_cast<char*>(&value), 0, 8, 0, 0, nullptr);
            uint64_t got;
            // The comparison is made on the bits, copied out with memcpy, so that rounding or
            // printing cannot hide a difference.
            memcpy(&got, &value, sizeof got);
            EXPECT_EQ(got, bits);
            DbBindDesc bind{};
            // With a description the key buffer may be null; the value is then found through
            // bind.value.
            maker(nullptr, nullptr, 0, 8, 0, 0, &bind);
            EXPECT_EQ(bind.type, SQLTYPE_DOUBLE);
            EXPECT_EQ(bind.length, 8);
            EXPECT_EQ(memcmp(bind.value, &bits, 8), 0);
        }
    });
}

TEST_F(DbApiTest, BindDescriptionsCarryTheExtremeValues) {
    inThread([] {
        Conn c(8, "POSTGRES");
        DbBindDesc bind{};
        dbAfxMkDfHiKey(c.h, nullptr, 0, 300, 0, 0, &bind);  // longer than 254 characters
        EXPECT_EQ(bind.length, 300);
        EXPECT_EQ(std::string(static_cast<const char*>(bind.value)), std::string(300, '\xFF'));
        dbAfxMkNuLowKey(c.h, nullptr, 0, 12, 0, 0, &bind);
        EXPECT_EQ(bind.type, SQLTYPE_NUMBER);
        EXPECT_STREQ(static_cast<const char*>(bind.value),
                     "-99999999999999999999.99999999999999999999");
        dbAfxMkTxHiKey(c.h, nullptr, 0, 13, 0, 0, &bind);
        EXPECT_EQ(bind.length, 13);  // the connection's time length
        EXPECT_STREQ(static_cast<const char*>(bind.value), "23:59:59.9999");
        dbAfxMkDfLowKey(c.h, nullptr, 0, 20, 0, 0, &bind);
        // The low text key is bound as a single zero byte whatever the column's width, unlike the
        // high key above, which fills all 300 characters.
        EXPECT_EQ(bind.length, 1);
        EXPECT_EQ(static_cast<const char*>(bind.value)[0], 0);
    });
}

// ---- executed statement texts ----------------------------------------------------------------

TEST_F(DbApiTest, BoundValuesAreWrittenIntoTheExecutedText) {
    inThread([this] {
        Conn c(8, "POSTGRES");
        Statement s(c.h, "UPDATE t SET a = ?, b = ?, c = ? WHERE k = 1");
        int32_t position = -1;
        // Position starts at -1 to show that the call itself sets it to the beginning of the
        // statement text.
        dbApiCmdInitExtErrStmt(s.cmd, 3, &position);
        EXPECT_EQ(position, 0);
        // Each call looks for the next marker from position on, copies the text before it and
        // writes the value in its place. Type 1 is quoted, type 2 is written bare and type 13 gets
        // the N prefix.
        dbApiCmdConcatInVarExtErrStmt(s.cmd, "?", 1, &position, "x", 1, 1);
        dbApiCmdConcatInVarExtErrStmt(s.cmd, "?", 1, &position, "12", 2, 2);
        dbApiCmdConcatInVarExtErrStmt(s.cmd, "?", 1, &position, "x", 1, 13);
        const int32_t after = position;
        // With no marker left the value is ignored and the position stays, so a surplus variable
        // cannot damage the text.
        dbApiCmdConcatInVarExtErrStmt(s.cmd, "?", 1, &position, "y", 1, 1);  // none left
        EXPECT_EQ(position, after);
        // Adds what follows the last marker, here the WHERE clause; until then the executed text
        // is incomplete.
        dbApiCmdTermExtErrStmt(s.cmd, 3, position);
        EXPECT_EQ(s.executed(), "UPDATE t SET a = 'x', b = 12, c = N'x' WHERE k = 1");
        neighbours.clear();
        // The report closes the cursor's record first and then passes on the text with its values
        // filled in, not the one with markers.
        dbApiCmdExecuteErrorReport(s.cmd, QGRC_DBERROR);
        EXPECT_EQ(neighbours.calls(),
                  (std::vector<std::string>{
                      "copyCursor close 0x1234",
                      "errorDetail 366 UPDATE t SET a = 'x', b = 12, c = N'x' WHERE k = 1"}));
    });
}

TEST_F(DbApiTest, WithoutVariablesTheCurrentTextIsTheExecutedOne) {
    inThread([this] {
        Conn c(8, "POSTGRES");
        Statement s(c.h, "DELETE FROM t");
        int32_t position = -1;
        dbApiCmdInitExtErrStmt(s.cmd, 0, &position);
        EXPECT_EQ(s.executed(), "DELETE FROM t");
        // With no variables the whole text is copied at once, so the position is already its
        // length: "DELETE FROM t" has 13 characters.
        EXPECT_EQ(position, 13);
        // A system statement's own text, and an open cursor recorded first.
        neighbours.clear();
        SmartBuf* sys = SmartBuf_Create(16, 50, 0);
        SmartBuf_PutStr(sys, "COMMIT");
        SmartBuf_Terminate(sys);
        dbApiCmdInitExtErrStmtSysSql(s.cmd, sys);
        EXPECT_EQ(s.executed(), "COMMIT");
        SmartBuf_Delete(&sys);
        EXPECT_EQ(neighbours.calls(), std::vector<std::string>{"copyCursor open 0x1234"});
        // An error report on a command that executed nothing yet takes the current text.
        dbApiResetSqlStmtExecuted(s.cmd);
        neighbours.clear();
        dbApiCmdExecuteErrorReport(s.cmd, QGRC_DBERROR);
        EXPECT_EQ(neighbours.calls().back(), "errorDetail 366 DELETE FROM t");
    });
}

}  // namespace
}  // namespace kalvo::test
