// The base connection's statements on PostgreSQL 15 and MariaDB 10.11 (label `server`): the fake
// driver in server mode prepares each text as written by the text defaults, sends the bound
// inputs and fetches the rows into the output bindings. Over ORD (A01,0001), (A01,0002),
// (A02,0001), (B01,0009) and LIN (A01,0001), (A02,0001): row counts, key order, the range shape,
// the join, and the application's own statements.
#include <string>
#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/fsql_test_util.h"
#include "kernel/sql/host_variable_test_util.h"
#include "kernel/sql/ord_statements_test_util.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/sql_test_util.h"
#include "tests/support/db_servers.h"
#include "tests/support/sql_fake_server.h"

namespace kalvo::test {
namespace {

// The statement builder's output is run on live servers and judged by the rows and counts that
// come back. The fixture starts one server per test, creates these tables and points the fake
// driver at it; each case then reseeds the tables, opens a connection, builds a parameter block
// and hands it to run(). That parses, executes and fetches, and returns an Outcome to compare with
// the case. Rows are read from the block's record buffer, so the expected strings depend on both
// the seeded values and the record's column widths.
const char* const kTables[] = {
    "CREATE TABLE ORD (K1 CHAR(3), K2 CHAR(4), C3 CHAR(5), C4 CHAR(5), X5 CHAR(2))",
    "CREATE TABLE LIN (L1 CHAR(3), L2 CHAR(4))",
    "CREATE TABLE CUSTOMER (CUSTNO CHAR(4), NAME CHAR(10), CITY CHAR(10))",
    "CREATE TABLE CUST (ID INTEGER, NAME CHAR(20), A CHAR(20))",
    "CREATE TABLE OTHER (ID INTEGER, B CHAR(20))",
};
// The deletes come first so that seeding again restores the same rows whatever the previous case
// changed. The expected counts rest on this data: clearing ORD affects 4 rows, deleting from CUST
// 2.
const char* const kRows[] = {
    "DELETE FROM ORD",
    "DELETE FROM LIN",
    "DELETE FROM CUSTOMER",
    "DELETE FROM CUST",
    "DELETE FROM OTHER",
    ("INSERT INTO ORD VALUES ('A01','0001','C','D','x'), ('A01','0002','C','D','x'), "
     "('A02','0001','C','D','x'), ('B01','0009','C','D','x')"),
    "INSERT INTO LIN VALUES ('A01','0001'), ('A02','0001')",
    "INSERT INTO CUSTOMER VALUES ('0001','SMITH','OSLO'), ('0002','JONES','BERGEN')",
    "INSERT INTO CUST VALUES (7,'SMITH','a'), (8,'JONES','b')",
    "INSERT INTO OTHER VALUES (7,'q')",
};

// For a statement that is not a query, rows stays empty and so equals the empty list of its case.
// After a failed fetch it keeps the rows read before the failure.
struct Outcome {
    int32_t status = 0;
    std::string text;
    int64_t affected = 0;
    std::vector<std::string> rows;  // the first `keyBytes` of the record after each fetch
};

// Parses `cb` on a new command, executes it and, for a query, fetches every row.
Outcome run(DbApi* h, PrmCB* cb, const unsigned char* record, size_t keyBytes) {
    Outcome out;
    DbCmd* cmd = nullptr;
    // Errors thrown inside end up as a status here, so the clean-up below also runs after a
    // failure.
    out.status = statusOf([&] {
        cmd = dbApiCmd(h);
        fakeSqlReset();
        // A nonzero return code is thrown, to leave by the same path as the errors the other calls
        // throw.
        if (int32_t rc = dbApiSqlParse(h, cmd, cb, SQLPARSE_TEXT)) ZemoXcptThrow(rc);
        const std::vector<std::string> parses = fakeCallsAfter("Parse ");
        if (!parses.empty()) out.text = parses.back();
        out.affected = dbApiCmdExec(cmd);
        if (cmd->flags & DBCMD_QUERY) {
            // The end of the rows arrives as a thrown QGRC_NODATA. A status of its own keeps that
            // normal end apart from real errors, which are thrown on to become out.status.
            const int32_t end = statusOf([&] {
                while (dbApiCmdFetch(cmd) > 0) {
                    // Each fetch overwrites the same record, so the bytes are copied now. The
                    // explicit length keeps trailing blanks, which the expected strings include.
                    out.rows.emplace_back(reinterpret_cast<const char*>(record), keyBytes);
                }
            });
            if (end != QGRC_NODATA) ZemoXcptThrow(end);
        }
    });
    // The connection outlives this command, so its pointer to the statement being built is cleared
    // before the command is freed.
    h->pParse = nullptr;
    // The command is still null when creating it was what failed.
    if (cmd) dbApiCmdFree(&cmd);
    return out;
}

class DbApiServerTest : public SqlConnectionTest,
                        public ::testing::WithParamInterface<DbServer::Kind> {
protected:
    void SetUp() override {
        SqlConnectionTest::SetUp();
        // A missing server fails the test instead of skipping it.
        if (!dbServerInstalled(GetParam())) GTEST_FAIL() << "server not installed";
        std::string error;
        ASSERT_TRUE(server_.start(GetParam(), path("db"), &error)) << error;
        backend_ = makeFakeSqlBackend(server_, GetParam());
        for (const char* ddl : kTables) ASSERT_TRUE(backend_->run(ddl, &error)) << error;
        // Switched on last, once the server runs and the tables exist.
        fakeSqlServerMode(backend_.get());
    }
    // Undoes SetUp in reverse: the fake drops its plain pointer before the backend is destroyed,
    // and the backend goes before its server stops. GoogleTest also calls this after a failed
    // SetUp, when backend_ may still be null.
    void TearDown() override {
        fakeSqlServerMode(nullptr);
        backend_.reset();
        server_.stop();
        SqlConnectionTest::TearDown();
    }
    void seed() {
        std::string error;
        for (const char* row : kRows) ASSERT_TRUE(backend_->run(row, &error)) << error;
    }

    DbServer server_;
    std::unique_ptr<FakeSqlBackend> backend_;
};

// Every statement of the text defaults but the locked read (neither server takes columns after
// FOR UPDATE OF: their drivers write their own lock clause).
TEST_P(DbApiServerTest, FileStatementsRunWithTheirRowCounts) {
    // With lowOnly the block is built without a key and gets it through lowKeyOnly. The affected
    // count is ignored for PRM_SELECT.
    struct Case {
        const char* what;
        int16_t type;
        uint32_t access;
        const char* key;
        const char* hiKey;
        Stm* (*statement)();
        bool lowOnly;
        int64_t affected;                // a statement that is not a query
        std::vector<std::string> rows;  // a query's rows: K1 and K2
    };
    // Key "A0100" splits into K1 "A01" and the start "00" of K2, so it finds 0001 and 0002 but not
    // A02. Ranges include both ends: A010002 to A020001 gives exactly those two rows. The join
    // keeps A010002, though LIN has no such pair, because K1 alone matches; B01 has no partner and
    // drops out.
    const Case cases[] = {
        {"exact read, ONE", PRM_SELECT, FACCESS_ONE, "A010001", nullptr, ordStatement, false, 0,
         {"A010001"}},
        {"K1 fixed, K2 partial", PRM_SELECT, FACCESS_FIRST, "A0100", nullptr, ordStatement, true,
         0, {"A010001", "A010002"}},
        {"no key (K1 partial)", PRM_SELECT, FACCESS_FIRST, "", nullptr, ordStatement, true, 0,
         {"A010001", "A010002", "A020001", "B010009"}},
        {"range, no fixed prefix", PRM_SELECT, FACCESS_RANGE, "A010002", "A020001", ordStatement,
         false, 0, {"A010002", "A020001"}},
        {"range, K1 fixed", PRM_SELECT, FACCESS_RANGE, "A010001", "A010009", ordStatement, false,
         0, {"A010001", "A010002"}},
        {"keys and selection", PRM_SELECT, FACCESS_FIRST, "A01", nullptr,
         [] { return selectC3(ordStatement()); }, true, 0, {"A010001", "A010002"}},
        {"update", PRM_UPDATE, 0, "A010001", nullptr, ordStatement, false, 1, {}},
        {"update, keys-only file", PRM_UPDATE, 0, "A010001", nullptr,
         [] { return file("ORDKEYS", "ORD", {{"K1", 3}, {"K2", 4}}, 2); }, false, 1, {}},
        {"delete", PRM_DELETE, 0, "A010001", nullptr, ordStatement, false, 1, {}},
        {"clear", PRM_CLEAR, 0, nullptr, nullptr, ordStatement, false, 4, {}},
        {"clear with selection", PRM_CLEAR, 0, nullptr, nullptr,
         [] { return selectC3(ordStatement()); }, false, 4, {}},
        {"insert", PRM_INSERT, 0, nullptr, nullptr, ordWithX5, false, 1, {}},
        {"join, first read", PRM_SELECT, FACCESS_FIRST, "", nullptr, ordJoinLin, true, 0,
         {"A010001", "A010002", "A020001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seed();
        withConnection([&](DbApi* h) {
            HostVariables vars;
            Block b(h, c.type, c.statement(), c.access, c.lowOnly ? nullptr : c.key, c.hiKey);
            if (c.lowOnly) b.lowKeyOnly(c.key);
            // Seven bytes are K1 (3) followed by K2 (4).
            const Outcome out = run(h, b.cb, b.record, 7);
            // A fatal check leaves only this lambda, so the remaining cases still run.
            ASSERT_EQ(out.status, 0) << out.text << "\n" << testing::PrintToString(fakeSqlCalls());
            EXPECT_EQ(out.rows, c.rows) << out.text;
            if (c.type != PRM_SELECT) {
                EXPECT_EQ(out.affected, c.affected) << out.text;
            }
        });
    }
}

// The application's own statements (all but the BEGIN block, which has no standard form), and a
// quoted text that looks like a marker: it stays text.
TEST_P(DbApiServerTest, FullFunctionStatementsRun) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        bool select;
        int64_t affected;
        std::vector<std::string> rows;  // the record's first 14 bytes (CUSTNO, NAME)
    };
    // Results land in CUSTNO (4 bytes) and NAME (10) whatever columns were selected, so SMITH and
    // a read back as "SMITa" plus nine blanks. The "all columns" row 0001 is seeded in CUSTOMER,
    // not in the CUST its text names. JONES before SMITH reverses the insert order, which shows
    // that the spliced ordering text took effect.
    const Case cases[] = {
        {"all columns", {{"SELECT * FROM CUST WHERE NAME = ", 12}, {" "}}, true, 0,
         {"0001SMITH     "}},
        {"own select list",
         {{"SELECT A , B FROM CUST C1 , OTHER O2 WHERE C1.ID = O2.ID AND C1.NAME = ", 12}, {" "}},
         true, 0, {"a   q         "}},
        {"update", {{"UPDATE CUST SET A = ", 16}, {" WHERE ID = ", 20}, {" "}}, false, 1, {}},
        {"no variables", {{"DELETE FROM CUST "}}, false, 2, {}},
        {"dynamic select",
         {{"DYNAMIC SELECT NAME , A FROM CUST WHERE A > ", 20}, {" ", 24}, {" "}}, true, 0,
         {"JONEb         ", "SMITa         "}},
        {"dynamic order without WHERE", {{"DYNAMIC SELECT NAME , A FROM CUST ", 24}, {" "}}, true,
         0, {"JONEb         ", "SMITa         "}},
        {"quoted colon", {{"UPDATE CUST SET A = ':P00001' WHERE ID = ", 20}, {" "}}, false, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seed();
        withConnection([&](DbApi* h) {
            HostVariables vars;
            FullBlock b(h, c.segments, c.select);
            const Outcome out = run(h, b.cb, b.record, 14);
            ASSERT_EQ(out.status, 0) << out.text << "\n" << testing::PrintToString(fakeSqlCalls());
            EXPECT_EQ(out.rows, c.rows) << out.text;
            if (!c.select) {
                EXPECT_EQ(out.affected, c.affected) << out.text;
            }
            if (c.rows != out.rows) ADD_FAILURE() << testing::PrintToString(fakeSqlCalls());
        });
    }
}

// Runs each test once per server. A further kind would need its own name here, since anything but
// PostgreSQL is labelled MariaDB and test names must be unique.
INSTANTIATE_TEST_SUITE_P(Servers, DbApiServerTest,
                         ::testing::Values(DbServer::Kind::kPostgres, DbServer::Kind::kMariaDb),
                         [](const ::testing::TestParamInfo<DbServer::Kind>& info) {
                             return info.param == DbServer::Kind::kPostgres ? "PostgreSQL"
                                                                            : "MariaDB";
                         });

}  // namespace
}  // namespace kalvo::test
