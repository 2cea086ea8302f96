// The SQL Server variant against the scripted driver manager (tests/support/odbc_script.h): the
// table hints of its SELECTs, the lock wait, and what its binding and fetch hand to and take
// from the driver.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/drivers/odbc/odbc_script_test_util.h"
#include "kernel/sql/drivers/odbc/sqlsrv_driver.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_test_util.h"
#include "kernel/sql/table.h"
#include "tests/support/odbc_script.h"

namespace kalvo::test {
namespace {

constexpr int kSqlServer = 4;
// Ends in a line break because run() appends it to other property lines.
const std::string kRemovePadding = "kalvo.virtualMachine.database.driver.sqlsrv.removePadding=true\n";

// The base opens the connection in its constructor, so a test checks `status` before it uses `h`.
// Closing the connection and leaving the class happen in the base's destructor.
struct SqlSrvConn : ScriptedConn {
    SqlSrvConn() : ScriptedConn(kSqlServer, SQLSRVClass, SQLSRVExitClass) {}
};

// UTF-16 little-endian bytes of `units`.
std::string utf16(const std::u16string& units) {
    std::string out;
    for (char16_t u : units) {
        // Low byte first, whatever the byte order of the machine: U+00FC gives FC 00.
        out += char(u & 0xFF);
        out += char(u >> 8);
    }
    return out;
}

class SqlSrvScriptTest : public OdbcScriptBaseTest {};

TEST_F(SqlSrvScriptTest, TheClassesAreDeclaredOverTheOdbcOnes) {
    run([] {
        ZemoClass api = SQLSRVClass();
        ASSERT_NE(api, nullptr);
        // Bounded by the array size, so the name is read correctly even if it fills the array
        // without a terminator.
        EXPECT_EQ(std::string((*api)->cName, strnlen((*api)->cName, sizeof (*api)->cName)), "SQLSRVAPI");
        EXPECT_EQ(SQLSRVClass(), api) << "a second declaration only adds a reference";
        // Two declarations, two exits; one fewer would leave a reference behind.
        SQLSRVExitClass();
        SQLSRVExitClass();
    });
}

TEST_F(SqlSrvScriptTest, AFailedDeclarationLeavesNoClassAndIsRetried) {
    bool failedOne = true;
    int variantFailures = 0;
    // Each round fails one allocation later than the round before, until a declaration finishes
    // without reaching the failing one. The limit of 60 keeps the loop finite.
    for (int call = 1; call <= 60 && failedOne; ++call) {
        const std::string trace = run([&] {
            memory.failAt(call);
            ZemoClass api = SQLSRVClass();
            // Read before the injection is switched off, and switched off before the checks, so
            // that their own allocations cannot fail.
            failedOne = memory.failed();
            memory.failAt(0);
            // Null must be answered exactly when an allocation failed: neither a half-built class
            // nor a null without cause is accepted.
            EXPECT_EQ(api == nullptr, failedOne) << call;
            if (!api) api = SQLSRVClass();
            EXPECT_NE(api, nullptr) << "the next declaration succeeds";
            // One exit is enough, because one declaration succeeded in this round, either the
            // first or the retry.
            SQLSRVExitClass();
        });
        variantFailures += countMatchingLines(trace, "SQLSRVClass XCPT_CATCH");
    }
    // Tells the two ways out of the loop apart: a clean declaration, or the limit reached with
    // failures still coming.
    EXPECT_FALSE(failedOne) << "still failing after 60 allocations";
    // Early failures may hit code that runs before the variant's own handler; its trace line
    // proves that some round got as far as that handler.
    EXPECT_GT(variantFailures, 0) << "no failure reached the variant's own declarations";
}

// ---- table hints -----------------------------------------------------------------------------

struct HintCase {
    // One statement with the two driver options that choose its hint. An expected text that ends
    // in a blank comes from the branches that write the hint whole, such as a SELECT with nothing
    // behind its table.
    const char* text;
    bool readUncommitted;
    bool updlock;
    const char* expected;  // the rewritten text, or the error text of -362
    int32_t status;
};

TEST_F(SqlSrvScriptTest, SelectsGetTableHints) {
    const HintCase cases[] = {
        {"SELECT A FROM T1, T2 WHERE B=?", true, false,
         "SELECT A FROM T1 WITH (NOLOCK), T2 WITH (NOLOCK) WHERE B=?", 0},
        {"SELECT A FROM T1, T2 WHERE B=?", false, false,
         "SELECT A FROM T1 WITH (READPAST), T2 WITH (READPAST) WHERE B=?", 0},
        {"SELECT A FROM T1", true, false, "SELECT A FROM T1 WITH (NOLOCK) ", 0},
        {"SELECT A FROM T1 ORDER BY A", true, false, "SELECT A FROM T1 WITH (NOLOCK) ORDER BY A", 0},
        {"SELECT A FROM T1 INNER JOIN T2 ON T1.K=T2.K WHERE B=?", true, false,
         "SELECT A FROM T1 WITH (NOLOCK) INNER JOIN T2 WITH (NOLOCK) ON T1.K=T2.K WHERE B=?", 0},
        {"SELECT A FROM T1 LEFT OUTER JOIN T2 ON T1.K=T2.K WHERE B=?", true, false,
         "SELECT A FROM T1 WITH (NOLOCK) LEFT OUTER JOIN T2 WITH (NOLOCK) ON T1.K=T2.K WHERE B=?",
         0},
        {"SELECT A FROM T1 INNER JOIN T2 ON T1.K=T2.K RIGHT JOIN T3 ON T2.K=T3.K ORDER BY A", true,
         false,
         "SELECT A FROM T1 WITH (NOLOCK) INNER JOIN T2 WITH (NOLOCK) ON T1.K=T2.K RIGHT JOIN T3 "
         "WITH (NOLOCK) ON T2.K=T3.K ORDER BY A",
         0},
        {"SELECT A FROM T1 CROSS JOIN T2 WHERE B=?", true, false,
         "SELECT A FROM T1 WITH (NOLOCK) CROSS JOIN T2 WITH (NOLOCK) WHERE B=?", 0},
        {"SELECT A FROM T1 CROSS JOIN T2", true, false,
         "SELECT A FROM T1 WITH (NOLOCK) CROSS JOIN T2 WITH (NOLOCK)", 0},
        {"SELECT A FROM T1 CROSS JOIN T2 FULL JOIN T3 ON T2.K=T3.K", true, false,
         "SELECT A FROM T1 WITH (NOLOCK) CROSS JOIN T2 WITH (NOLOCK) FULL JOIN T3 WITH (NOLOCK) ON "
         "T2.K=T3.K",
         0},
        {"SELECT A FROM T0, T1 INNER JOIN T2 ON T1.K=T2.K", false, false,
         "SELECT A FROM T0 WITH (READPAST), T1 WITH (READPAST) INNER JOIN T2 WITH (READPAST) ON "
         "T1.K=T2.K",
         0},
        {"SELECT A FROM T1 INNER JOIN T2 WITH (INDEX(1)) ON T1.K=T2.K", true, false,
         "SELECT A FROM T1 WITH (NOLOCK) INNER JOIN T2 WITH (INDEX(1)) ON T1.K=T2.K", 0},
        // FOR UPDATE: UPDLOCK only when asked for, the first joined table only.
        {"SELECT A FROM T1 FOR UPDATE ", true, true, "SELECT A FROM T1  WITH (UPDLOCK) FOR UPDATE ",
         0},
        {"SELECT A FROM T1 WHERE B=? FOR UPDATE ", true, true,
         "SELECT A FROM T1 WITH (UPDLOCK) WHERE B=? FOR UPDATE ", 0},
        {"SELECT A FROM T1 INNER JOIN T2 ON T1.K=T2.K INNER JOIN T3 ON T2.K=T3.K WHERE B=? FOR "
         "UPDATE ",
         true, true,
         "SELECT A FROM T1 WITH (UPDLOCK) INNER JOIN T2 WITH (UPDLOCK) ON T1.K=T2.K INNER JOIN T3 ON "
         "T2.K=T3.K WHERE B=? FOR UPDATE ",
         0},
        {"SELECT A FROM T1 FOR UPDATE ", true, false, "SELECT A FROM T1 FOR UPDATE ", 0},
        // Other statements are never changed.
        {"UPDATE T1 SET A=? WHERE B=?", true, true, "UPDATE T1 SET A=? WHERE B=?", 0},
        {"INSERT INTO T1 (A) VALUES (?)", true, true, "INSERT INTO T1 (A) VALUES (?)", 0},
        {"DELETE FROM T1 WHERE B=?", false, true, "DELETE FROM T1 WHERE B=?", 0},
        // Joins the rules cannot place.
        {"SELECT A FROM T1 OUTER JOIN T2 ON T1.K=T2.K", true, false,
         "SQLSRVCmdInsertLockHint: error - bad join syntax cannot have unqualified OUTER clause",
         QGRC_INVALIDSQL},
        {"SELECT A FROM T1 WHERE B IN (SELECT C FROM T2 INNER JOIN T3 ON T2.K=T3.K)", true, false,
         "SQLSRVCmdInsertLockHint: error - bad join syntax cannot have JOIN keyword after "
         "WHERE/ORDER BY",
         QGRC_INVALIDSQL},
        {"SELECT A FROM T1 INNER JOIN T2 WHERE B=?", true, false,
         "SQLSRVCmdInsertLockHint: error - bad join syntax - query(SELECT A FROM T1 INNER JOIN T2 "
         "WHERE B=?)",
         QGRC_INVALIDSQL},
        {"SELECT A FROM T1 CROSS JOIN T2 OUTER JOIN T3 ON T2.K=T3.K", true, false,
         "SQLSRVCmdInsertLockHint: error - bad join syntax - query(SELECT A FROM T1 CROSS JOIN T2 "
         "OUTER JOIN T3 ON T2.K=T3.K)",
         QGRC_INVALIDSQL},
    };
    // All cases share one connection, command and buffer, so each must set up everything it
    // depends on.
    run([&] {
        SqlSrvConn c;
        ASSERT_EQ(c.status, 0);
        DbCmd* cmd = dbApiCmd(c.h);
        SmartBuf* text = SmartBuf_Create(64, 50, 0);
        for (const HintCase& k : cases) {
            SCOPED_TRACE(k.text);
            DbDrv* drv = c.cb.pDrv;
            // Written straight into the driver entry, which the hint step reads at every call; no
            // new connection is needed to change an option.
            drv->bReadUncommitted = k.readUncommitted;
            drv->bInsertWithUpdlock = k.updlock;
            SmartBuf_Init(text);
            SmartBuf_PutStr(text, k.text);
            SmartBuf_Terminate(text);
            // The hint step must not depend on the position left by the writer, and it has to
            // leave 0 itself, which is checked below.
            SmartBuf_SetPos(text, 0);
            // Cleared for each case, so an error text found later belongs to this statement and
            // not to an earlier one.
            qgDbMgrInitErrCB();
            const int32_t status = statusOf([&] { dbApiCmdLockHint(cmd, text); });
            EXPECT_EQ(status, k.status);
            if (status == 0) {
                // Read as a C string, so this also checks that the rewritten buffer is terminated.
                // A longer text left from an earlier case would show here.
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(SmartBuf_Ptr(text))), k.expected);
                EXPECT_EQ(SmartBuf_Pos(text), 0);
            } else {
                // A missing error text is compared as an empty string, which fails the check
                // instead of reading through null.
                const char* error = qgDbMgrErrCB()->pText;
                EXPECT_EQ(std::string(error ? error : ""), k.expected);
            }
        }
        SmartBuf_Delete(&text);
        dbApiCmdFree(&cmd);
    });
}

// Above SQL trace level 14 the hint step dumps each text before and after, hinted or not; at 14
// it dumps none.
TEST_F(SqlSrvScriptTest, TheHintStepDumpsEveryTextAboveTraceLevel14) {
    // One body for both trace levels, so that the level is the sole difference between the two
    // runs.
    auto hintAll = [] {
        SqlSrvConn c;
        ASSERT_EQ(c.status, 0);
        c.cb.pDrv->bReadUncommitted = true;
        DbCmd* cmd = dbApiCmd(c.h);
        SmartBuf* text = SmartBuf_Create(64, 50, 0);
        // One text that is hinted and one that is not: the second proves that the dump does not
        // depend on a change.
        for (const char* statement : {"SELECT A FROM T1", "UPDATE T1 SET A=? WHERE B=?"}) {
            SmartBuf_Init(text);
            SmartBuf_PutStr(text, statement);
            SmartBuf_Terminate(text);
            SmartBuf_SetPos(text, 0);
            EXPECT_EQ(statusOf([&] { dbApiCmdLockHint(cmd, text); }), 0);
        }
        SmartBuf_Delete(&text);
        dbApiCmdFree(&cmd);
    };
    const std::string trace = run(hintAll);
    // The first "after" line has a blank before its bracket, because a SELECT that ends with its
    // table gets the hint with its trailing blank.
    for (const char* line : {"SQLSRVCmdDumpSqlStmt before: [SELECT A FROM T1]",
                             "SQLSRVCmdDumpSqlStmt after: [SELECT A FROM T1 WITH (NOLOCK) ]",
                             "SQLSRVCmdDumpSqlStmt before: [UPDATE T1 SET A=? WHERE B=?]",
                             "SQLSRVCmdDumpSqlStmt after: [UPDATE T1 SET A=? WHERE B=?]"}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    }
    // Calls inThread directly, since run() is fixed at level 15.
    const std::string quiet =
        inThread(14, "kalvo.virtualMachine.database.driver.general.cursors=128\n", hintAll);
    EXPECT_EQ(quiet.find("SQLSRVCmdDumpSqlStmt"), std::string::npos);
}

// ---- recorded calls --------------------------------------------------------------------------

TEST_F(SqlSrvScriptTest, LockWaitsGoAsSetLockTimeOutWithForwardOnlyCursors) {
    // Five seconds, which SQLSRVSetTimeOut turns into 5000 milliseconds.
    neighbours.setSqlTimeout(5);
    run([] {
        SqlSrvConn c;
        ASSERT_EQ(c.status, 0);
        ASSERT_TRUE(c.cb.pDrv->bTableLocking);
        // Already sent while connecting, before the test has made a command of its own.
        EXPECT_EQ(odbcScriptCalls("SQLExecDirect SET LOCK_TIMEOUT"),
                  (std::vector<std::string>{"SQLExecDirect SET LOCK_TIMEOUT 5000"}));
        // Both commands bring a new statement handle, the moment at which a changed wait would be
        // sent again.
        DbCmd* first = dbApiCmd(c.h);
        DbCmd* second = dbApiCmd(c.h);
        EXPECT_EQ(odbcScriptCalls("SQLExecDirect SET LOCK_TIMEOUT").size(), 1u)
            << "an unchanged wait is not sent again";
        const std::string forwardOnly = "SQLSetStmtAttr " + std::to_string(SQL_ATTR_CURSOR_TYPE) +
                                        " " + std::to_string(SQL_CURSOR_FORWARD_ONLY);
        // Three handles ask for the cursor type: the one that carried SET LOCK_TIMEOUT and those
        // of the two commands.
        EXPECT_EQ(odbcScriptCalls(forwardOnly).size(), 3u) << "the SET statement's and both";
        EXPECT_TRUE(odbcScriptCalls("SQLSetStmtAttr " + std::to_string(SQL_ATTR_CURSOR_TYPE) + " " +
                                    std::to_string(SQL_CURSOR_KEYSET_DRIVEN))
                        .empty());
        // The blanks round the number keep it from matching an attribute whose number merely
        // starts with the same digits.
        const std::string timeOut = " " + std::to_string(SQL_ATTR_QUERY_TIMEOUT) + " ";
        EXPECT_TRUE(odbcScriptCalls("SQLSetStmtAttr" + timeOut).empty());
        EXPECT_TRUE(odbcScriptCalls("SQLSetConnectAttr" + timeOut).empty());
        dbApiCmdFree(&second);
        dbApiCmdFree(&first);
    });
}

TEST_F(SqlSrvScriptTest, AWaitForEverIsMinusOne) {
    run([] {
        SqlSrvConn c;
        ASSERT_EQ(c.status, 0);
    }, "kalvo.virtualMachine.database.driver.general.sqlTimeout=0\n");
    // SQLSRVSetTimeOut would write 0 for 0 seconds, so the configured 0 must have become -1 before
    // it gets there. The recorded calls are still readable after the connection has closed.
    EXPECT_EQ(odbcScriptCalls("SQLExecDirect SET LOCK_TIMEOUT"),
              (std::vector<std::string>{"SQLExecDirect SET LOCK_TIMEOUT -1"}));
}

// A statement with one input or output variable on the connection.
struct OneVariable {
    DbCmd* cmd = nullptr;
    DbSqlda* s = nullptr;
    SmartBuf* text = nullptr;
    // The descriptor is bound to the address of these bytes, and the fetch is later seen through
    // them, so nothing may resize the vector between bind() and the run.
    std::vector<char> value;
    int16_t ind = 0;
    SqlCol name{};

    OneVariable(DbApi* h, const char* sql) {
        cmd = dbApiCmd(h);
        s = dbApiSqlda(h, 4);
        text = SmartBuf_Create(64, 50, 0);
        SmartBuf_PutStr(text, sql);
        SmartBuf_Terminate(text);
        SmartBuf_SetPos(text, 0);
        // Parsed before a variable is bound; the binding then applies to a statement that already
        // exists.
        EXPECT_EQ(statusOf([&] { dbApiCmdParse(cmd, text); }), 0);
        snprintf(name.name, sizeof name.name, "C1");
    }
    ~OneVariable() {
        SmartBuf_Delete(&text);
        // The descriptor goes before the command it was bound to.
        dbApiSqldaFree(&s);
        dbApiCmdFree(&cmd);
    }
    // The value as a field of exactly its length (a block of its own, for the sanitizers).
    void bind(int32_t type, const std::string& field, bool input) {
        // Filled before its address is taken, since the assignment may move the storage. The
        // vector holds no terminator, so a read past the field can be detected.
        value.assign(field.begin(), field.end());
        dbApiSqldaReset(s, input ? 3 : 5);
        // An output variable carries the column name that the conversion messages print; an input
        // has none.
        dbApiSqldaBind(s, input ? nullptr : &name, type, value.data(), int32_t(value.size()), 0, 0,
                       &ind);
        if (input) {
            dbApiCmdIBind(cmd, s);
        } else {
            dbApiCmdOBind(cmd, s);
        }
    }
    int32_t exec() {
        // Clears the earlier error, so that what a test reads afterwards comes from this run.
        qgDbMgrInitErrCB();
        return statusOf([&] { dbApiCmdExec(cmd); });
    }
    int32_t execFetch() {
        qgDbMgrInitErrCB();
        return statusOf([&] { dbApiCmdExecFetch(cmd); });
    }
    // Takes the full length, so padding blanks and zero bytes are part of the comparison.
    std::string field() const { return std::string(value.begin(), value.end()); }
};

TEST_F(SqlSrvScriptTest, ParametersGoOutAsSqlServerTakesThem) {
    struct Case {
        const char* what;
        int32_t type;
        std::string field;
        bool removePadding;
        SQLSMALLINT cType, sqlType;
        SQLULEN precision;
        SQLLEN length, bufferLength;
        std::string bytes;
    };
    // The national cases show how the size is counted: the two bytes C3 BC become one unit, with
    // precision 2 when padding is kept and 1 when it is removed. The four-byte character becomes
    // two units, so its length is 4 bytes.
    const Case cases[] = {
        {"padding removed", 1, "abc       ", true, SQL_C_CHAR, SQL_CHAR, 3, 3, 3, "abc"},
        {"padding kept", 1, "abc       ", false, SQL_C_CHAR, SQL_CHAR, 10, 10, 10, "abc       "},
        {"blanks alone", 12, "     ", true, SQL_C_CHAR, SQL_CHAR, 1, 1, 1, " "},
        {"one two-byte character", 13, "\xC3\xBC", false, SQL_C_WCHAR, SQL_WCHAR, 2, 2, 2,
         std::string("\xFC\x00", 2)},
        {"national, padding removed", 13, "\xC3\xBC  ", true, SQL_C_WCHAR, SQL_WCHAR, 1, 2, 2,
         std::string("\xFC\x00", 2)},
        {"a pair of units", 13, "\xF0\x9F\x98\x80", false, SQL_C_WCHAR, SQL_WCHAR, 4, 4, 4,
         utf16(u"\U0001F600")},
        {"a date as text", 3, "20240131", false, SQL_C_CHAR, SQL_CHAR, 10, 10, 10, "2024-01-31"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The script records across runs, so each case starts with an empty one.
        odbcScript() = {};
        run([&] {
            SqlSrvConn c;
            ASSERT_EQ(c.status, 0);
            OneVariable v(c.h, "UPDATE T SET A=?");
            v.bind(k.type, k.field, true);
            // Drops whatever was recorded up to here, so that the parameter examined is the one
            // bound for the execution.
            odbcScript().params.clear();
            EXPECT_EQ(v.exec(), 0);
            // Must stop the case on failure, because the next line takes the first element.
            ASSERT_EQ(odbcScript().params.size(), 1u);
            const OdbcScriptParam& p = odbcScript().params[0];
            EXPECT_EQ(p.cType, k.cType);
            EXPECT_EQ(p.sqlType, k.sqlType);
            EXPECT_EQ(p.columnSize, k.precision);
            EXPECT_EQ(p.length, k.length);
            EXPECT_EQ(p.bufferLength, k.bufferLength);
            // The bytes show the conversion itself; the lengths above would also agree for wrong
            // text of the same size.
            EXPECT_EQ(p.bytes, k.bytes);
        }, k.removePadding ? kRemovePadding : "");
    }
}

TEST_F(SqlSrvScriptTest, ANationalParameterThatIsNotWholeUtf8Raises392) {
    // The first value ends after the lead byte of a two-byte character; the second holds FF, which
    // occurs in no UTF-8 text. They take different branches of the conversion error but must end
    // in the same status.
    for (const std::string& field : {std::string("ab\xC3"), std::string("a\xFF")}) {
        odbcScript() = {};
        const std::string trace = run([&] {
            SqlSrvConn c;
            ASSERT_EQ(c.status, 0);
            OneVariable v(c.h, "UPDATE T SET A=?");
            v.bind(13, field, true);
            EXPECT_EQ(v.exec(), QGRC_UTFCONV);
            EXPECT_EQ(qgDbMgrErrCB()->status, QGRC_UTFCONV);
        });
        EXPECT_EQ(countMatchingLines(trace, "Failed to convert UTF8 to UTF16. Table"), 1) << trace;
        // Conversion happens while binding, so the failure comes before the statement is executed.
        EXPECT_TRUE(odbcScriptCalls("SQLExecute").empty()) << "nothing is sent";
    }
    // Repeats the first value to check the advice given for an unfinished character: the length
    // printed is the field's, 3 for "ab" and the lone byte. The parentheses are escaped because
    // the pattern is a regular expression.
    EXPECT_EQ(countMatchingLines(
                  run([] {
                      SqlSrvConn c;
                      OneVariable v(c.h, "UPDATE T SET A=?");
                      v.bind(13, "ab\xC3", true);
                      v.exec();
                  }),
                  "SQLSRVUTF16ConvError sourceExhausted. Increase KALVO Field length\\(3\\)"),
              1);
}

TEST_F(SqlSrvScriptTest, FetchedValuesFillTheirFields) {
    struct Case {
        const char* what;
        int32_t type;
        size_t fieldLength;
        SQLSMALLINT sqlType;
        SQLULEN size;
        std::string bytes;
        bool isNull;
        int32_t status;
        std::string field;
        int16_t ind;
        bool truncated;
    };
    // Thirty units, or 60 bytes: more than the 22 that a field of ten binds, so the value is cut
    // by the buffer as well as by the field.
    const std::string thirty = utf16(u"abcdefghijklmnopqrstuvwxyz0123");
    // Five two-byte characters need 10 bytes, so a field of 9 takes four and one blank. A field of
    // 2 binds at most 6 bytes, room for "a" and half of the pair, which is dropped. The lone DC00
    // arrives whole and is therefore an error, not a cut.
    const Case cases[] = {
        {"a national text", 13, 10, SQL_WVARCHAR, 30, utf16(u"Gr\u00FC\u00DFe"), false, 0,
         "Gr\xC3\xBC\xC3\x9F" "e   ", 0, false},
        {"thirty characters into ten", 13, 10, SQL_WVARCHAR, 30, thirty, false, 0, "abcdefghij", 0,
         true},
        {"into a plain text field", 1, 10, SQL_WCHAR, 30, thirty, false, 0, "abcdefghij", 0, true},
        {"whole characters only", 12, 9, SQL_WVARCHAR, 5, utf16(u"\u00E9\u00E9\u00E9\u00E9\u00E9"),
         false, 0, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 ", 0, true},
        {"a pair cut by the buffer", 13, 2, SQL_WVARCHAR, 2, utf16(u"a\U0001F600"), false, 0,
         "a ", 0, true},
        {"a unit without its pair", 13, 10, SQL_WVARCHAR, 10, utf16(u"a\xDC00"), false,
         QGRC_UTFCONV, "", 0, false},
        {"a null", 13, 4, SQL_WVARCHAR, 4, "", true, 0, "    ", -1, false},
        {"a date column", 3, 8, SQL_TYPE_DATE, 10, "2024-01-31", false, 0, "20240131", 0, false},
        {"a plain text", 1, 6, SQL_VARCHAR, 6, "abc", false, 0, "abc   ", 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        odbcScript() = {};
        // The scripted column must be in place before the statement runs, as binding depends on
        // the type and size it reports.
        odbcScript().columns = {OdbcScriptColumn{k.sqlType, k.size, SQL_NULLABLE, k.bytes, k.isNull}};
        const std::string trace = run([&] {
            SqlSrvConn c;
            ASSERT_EQ(c.status, 0);
            OneVariable v(c.h, "SELECT C1 FROM T");
            // Filled with a character found in no expected value, so a byte that the fetch fails
            // to write shows up.
            v.bind(k.type, std::string(k.fieldLength, '#'), false);
            EXPECT_EQ(v.execFetch(), k.status);
            // After a failed conversion the content of the field is not specified by this test, so
            // field and indicator are compared on success alone.
            if (k.status == 0) {
                EXPECT_EQ(v.field(), k.field);
                EXPECT_EQ(v.ind, k.ind);
            }
        });
        // Checked in both directions: a cut value is traced once, and a value that fits is not
        // traced at all.
        EXPECT_EQ(countMatchingLines(trace, "Data truncated in UTF-16 to UTF-8 conversion"),
                  k.truncated ? 1 : 0)
            << trace;
        if (k.status == QGRC_UTFCONV) {
            // The pattern leaves the table name open and insists on the column name, which comes
            // from the bound variable.
            EXPECT_EQ(countMatchingLines(trace, "Failed to convert UTF-16 to UTF-8. Table .* Column C1"),
                      1)
                << trace;
        }
    }
}

}  // namespace
}  // namespace kalvo::test
