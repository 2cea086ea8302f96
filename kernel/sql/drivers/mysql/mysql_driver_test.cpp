// The MySQL driver against a MariaDB server of the test run: loading the shim, connection texts,
// session settings, statements, record values, row counts, errors and the cursor after Commit.
#include "kernel/sql/drivers/mysql/mysql_driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/driver_classes.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_test_util.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/sql/drivers/mysql/mysql_test_util.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgparse_test_util.h"
#include "tests/support/db_servers.h"

namespace kalvo::test {
namespace {

// One MariaDB server is started for the whole suite and kept in static members, while each test
// body runs in a thread that opens its own connection. Tables live in the server and not in the
// connection, so a test drops what it creates, and the table names differ from test to test. The
// driver finds its shim through the home directory given in the thread's properties: home_ holds a
// copy, emptyHome_ holds none.
class MySqlDriverTest : public SqlBaseTest {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name into its argument, so the pattern has to be a writable
        // array and not a literal.
        char pattern[] = "/tmp/kalvo-mysql-XXXXXX";
        serverRoot_ = mkdtemp(pattern);
        // mkdtemp creates the directory with mode 0700; 0711 lets other users pass through to a
        // path they know, but not list the directory.
        chmod(serverRoot_.c_str(), 0711);  // the server runs as its own user under root
        server_ = new DbServer;
        std::string error;
        started_ = server_->start(DbServer::Kind::kMariaDb, serverRoot_ + "/db", &error);
        startError_ = error;
        // The log lies below the directory that TearDownTestSuite removes, so its text is kept in
        // the message.
        if (!started_) startError_ += "\n" + readFile(serverRoot_ + "/db/server.log");
        home_ = serverRoot_ + "/home";
        emptyHome_ = serverRoot_ + "/empty";
        // The copy gets the file name the driver looks for in its home directory. The second
        // directory is created but left empty, for the test of a failed load.
        system(("mkdir -p '" + home_ + "' '" + emptyHome_ + "' && cp '" KALVO_BIN_mysqlshim "' '" +
                home_ + "/libmysqlshim.so'").c_str());
    }
    static void TearDownTestSuite() {
        // The server object goes first, because its files lie in the directory removed below.
        delete server_;
        server_ = nullptr;
        system(("rm -rf '" + serverRoot_ + "'").c_str());
    }
    void SetUp() override {
        SqlBaseTest::SetUp();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so a server that
        // did not start is reported with its log and not as a series of failed connections.
        ASSERT_TRUE(started_) << startError_;
    }

    std::string properties(const std::string& home) const {
        // Commands the tests hold have no owner to refuse their reuse: a fixed cursor limit.
        return "kalvo.virtualMachine.vm.public.home=" + home + "\n" +
               "kalvo.virtualMachine.database.driver.general.cursors=128\n";
    }
    // Opens a connection in the calling thread (the driver's classes declared); null on failure.
    DbApi* open(DbCb* cb, const std::string& connection, int16_t waitOnLock = 0,
                const char* collation = "") {
        // Set before the open, so that a failed open reports into the block that errorStatus and
        // errorText read.
        cb->pErrCB = qgDbMgrErrCB();
        ZemoClass cls = MySQLClass();
        EXPECT_NE(cls, nullptr);
        DbApi* h = nullptr;
        // A raise leaves the lambda before the assignment, so h stays null. Its status is dropped
        // here; callers look at errorStatus.
        guarded([&] { h = dbApiOpenConn(cls, cb, connection.c_str(), collation, waitOnLock); });
        cb->hDB = h;
        return h;
    }
    // Undoes one open: the connection, then the MySQLClass call made there. Where open returned
    // null, the test calls MySQLExitClass itself.
    void close(DbApi** h) {
        guarded([&] { dbApiCloseConn(h); });
        MySQLExitClass();
    }
    // Runs `body` on a thread of its own with a connection to the server.
    std::string withConnection(const std::function<void(DbApi*)>& body) {
        // The result is the trace text of the thread, which some tests search. A fatal assertion
        // inside `body` returns from `body` only, so the connection is still closed; one on the
        // open itself skips both.
        return inThread(15, properties(home_), [&] {
            DbCb cb{};
            DbApi* h = open(&cb, server_->connection());
            ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
            body(h);
            close(&h);
        });
    }
    // A statement without values; its status.
    static int32_t run(DbApi* h, const std::string& sql, int64_t* rows = nullptr) {
        // The statement is released when run returns, so nothing of it is left on the connection.
        // If preparing fails, its status is returned and *rows stays as the caller set it.
        Statement s(h, sql, nullptr, nullptr);
        if (s.status) return s.status;
        return s.exec(rows);
    }
    static int32_t errorStatus() { return qgDbMgrErrCB()->status; }
    static std::string errorText() {
        // A block without text gives an empty string, which can be searched and printed like any
        // other.
        const ErrCB* e = qgDbMgrErrCB();
        return e->pText ? e->pText : "";
    }

    static DbServer* server_;
    static bool started_;
    static std::string startError_, serverRoot_, home_, emptyHome_;
};
DbServer* MySqlDriverTest::server_ = nullptr;
bool MySqlDriverTest::started_ = false;
std::string MySqlDriverTest::startError_, MySqlDriverTest::serverRoot_, MySqlDriverTest::home_,
    MySqlDriverTest::emptyHome_;

TEST_F(MySqlDriverTest, AMissingShimFailsTheConnectionWithItsPath) {
    inThread(15, properties(emptyHome_), [&] {
        DbCb cb{};
        DbApi* h = open(&cb, server_->connection());
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(errorStatus(), -373);
        EXPECT_NE(errorText().find(emptyHome_ + "/libmysqlshim.so"), std::string::npos)
            << errorText();
        // open has declared the class even though the connection failed, so the exit is still due.
        MySQLExitClass();
    });
}

TEST_F(MySqlDriverTest, ConnectionTexts) {
    const std::string user = server_->user(), pw = server_->password(),
                      port = std::to_string(server_->port()), db = server_->database();
    struct Case {
        std::string connection;
        int32_t status;  // 0: connects
        std::string traced;
    };
    // Port 0 must appear as 3306 in the trace. A text without a port is refused while it is
    // parsed, with -2002. A wrong password gets as far as the server, whose error 1045 shows in
    // the trace while the kernel status is -366.
    const std::vector<Case> cases = {
        {server_->connection(), 0, "MySQLOpenConn: [" + user + "@127.0.0.1:" + port + "/" + db},
        {user + "/" + pw + "@127.0.0.1:0/" + db, 0, "@127.0.0.1:3306/"},
        {user + "/" + pw + "@127.0.0.1/" + db, -2002, "parse connection string failed"},
        {user + "/wrong" + pw + "@127.0.0.1:" + port + "/" + db, -366, "1045"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        const std::string trace = inThread(15, properties(home_), [&] {
            DbCb cb{};
            DbApi* h = open(&cb, c.connection);
            // Three outcomes: a case must connect, must fail with its status, or may do either.
            // The last is the text with port 0, since whether a server answers at 3306 depends on
            // the machine; there only the trace counts.
            if (c.status == 0 && c.traced.find("3306") == std::string::npos) {
                EXPECT_NE(h, nullptr) << errorText();
            } else if (c.status != 0) {
                EXPECT_EQ(h, nullptr);
                EXPECT_EQ(errorStatus(), c.status) << errorText();
            }
            if (h) close(&h);
            else MySQLExitClass();
        });
        EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
        // The wrong password is the right one with a prefix, so this search finds either of them.
        EXPECT_EQ(trace.find(pw), std::string::npos) << "the password reached the trace";
    }
}

TEST_F(MySqlDriverTest, SessionSettings) {
    // The flag is the waitOnLock argument of the open: 0 gives a lock wait of one second, 1 asks
    // for the longest.
    for (int16_t wait : {0, 1}) {
        inThread(15, properties(home_), [&] {
            DbCb cb{};
            DbApi* h = open(&cb, server_->connection(), wait);
            ASSERT_NE(h, nullptr) << errorText();
            // Numbers come back right-aligned in their field, so autocommit 0 in four bytes reads
            // "   0"; the last field has twelve bytes to hold the nine digits of 100000000.
            std::vector<Field> out = {{10, std::string(4, ' ')}, text(20), text(200),
                                      {10, std::string(12, ' ')}};
            {
                // The statement goes before its connection.
                Statement s(h,
                            "SELECT @@autocommit, @@tx_isolation, @@sql_mode, "
                            "@@innodb_lock_wait_timeout",
                            nullptr, &out);
                ASSERT_EQ(s.status, 0) << errorText();
                ASSERT_EQ(s.execFetch(), 0) << errorText();
            }
            EXPECT_EQ(out[0].bytes, "   0");
            // The field is 20 bytes wide and filled with blanks, so only the 14 characters of the
            // name are compared.
            EXPECT_EQ(out[1].bytes.substr(0, 14), "READ-COMMITTED");
            EXPECT_NE(out[2].bytes.find("IGNORE_SPACE"), std::string::npos) << out[2].bytes;
            // MariaDB holds at most 100,000,000 seconds of the 1,073,741,824 asked for.
            EXPECT_EQ(out[3].bytes, wait ? "   100000000" : "           1");
            close(&h);
        });
    }
}

TEST_F(MySqlDriverTest, RowCountsOfWrites) {
    withConnection([&](DbApi* h) {
        ASSERT_EQ(run(h, "CREATE TABLE COUNTS (K CHAR(4) PRIMARY KEY, V INT)"), 0) << errorText();
        std::vector<Field> in = {text(4, "0001"), {10, "5"}};
        for (const char* k : {"0001", "0002", "0003"}) {
            // The field is replaced before the statement is built, because binding takes the
            // address of its bytes and a later assignment could move them.
            in[0] = text(4, k);
            Statement ins(h, "INSERT INTO COUNTS VALUES (?, ?)", &in, nullptr);
            int64_t rows = -1;
            ASSERT_EQ(ins.exec(&rows), 0) << errorText();
            EXPECT_EQ(rows, 1);
        }
        struct Case {
            const char* sql;
            int64_t rows;
        };
        // The count is of rows found, not of rows changed: the second update sets V to 7 in all
        // three rows, and the third finds '0001' already at 7 and still reports 1. The delete then
        // takes '0002' and '0003'.
        for (const Case& c : {Case{"UPDATE COUNTS SET V = 6 WHERE K = '9999'", 0},
                              Case{"UPDATE COUNTS SET V = 7", 3},
                              Case{"UPDATE COUNTS SET V = 7 WHERE K = '0001'", 1},
                              Case{"DELETE FROM COUNTS WHERE K >= '0002'", 2}}) {
            SCOPED_TRACE(c.sql);
            // Starts at -1 so that a count that was never written cannot pass for the expected 0.
            int64_t rows = -1;
            EXPECT_EQ(run(h, c.sql, &rows), 0) << errorText();
            EXPECT_EQ(rows, c.rows);
        }
        EXPECT_EQ(run(h, "DROP TABLE COUNTS"), 0);
    });
}

TEST_F(MySqlDriverTest, RecordValuesPerKernelType) {
    withConnection([&](DbApi* h) {
        ASSERT_EQ(run(h, "CREATE TABLE VALS (ID INT PRIMARY KEY, C VARCHAR(40), D DOUBLE, "
                         "N DECIMAL(12,2), DT DATE, TS DATETIME, I INT, F FLOAT)"),
                  0)
            << errorText();
        ASSERT_EQ(run(h, "INSERT INTO VALS VALUES (1, 'abcdefghijklmnopqrst', 1234.5, 1234.50, "
                         "'2024-01-31', '2024-01-31 10:20:30', 42, 2.25)"),
                  0);
        // Row 2 is null except for D, whose value is there to overflow its field.
        ASSERT_EQ(run(h, "INSERT INTO VALS VALUES (2, NULL, 123456789012.5, NULL, NULL, NULL, "
                         "NULL, NULL)"),
                  0);
        struct Case {
            const char* column;
            Field field;
            std::string row1;
            int32_t row2Status;  // 0, or -350 for a number that does not fit
            std::string row2;
        };
        // Each field's width is part of the case. 1234.5 with scale 2 becomes "1234.50", set to
        // the right in twelve bytes; 123456789012.50 would need fifteen, hence -350. The twenty
        // characters of C are cut to ten without an error, and a null arrives as blanks whatever
        // the type.
        const std::vector<Case> cases = {
            {"C", text(10), "abcdefghij", 0, "          "},
            {"D", {8, std::string(12, ' '), 2}, "     1234.50", -350, ""},
            {"N", {2, std::string(10, ' '), 2}, "   1234.50", 0, "          "},
            {"DT", {3, std::string(8, ' ')}, "20240131", 0, "        "},
            {"TS", {3, std::string(14, ' ')}, "20240131102030", 0, "              "},
            {"I", {10, std::string(5, ' ')}, "   42", 0, "     "},
            {"F", {14, std::string(6, ' '), 2}, "  2.25", 0, "      "},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.column);
            // A copy, since the fetch writes into the field and the table of cases is const.
            std::vector<Field> out = {c.field};
            Statement s(h, std::string("SELECT ") + c.column + " FROM VALS ORDER BY ID", nullptr,
                        &out);
            ASSERT_EQ(s.status, 0) << errorText();
            ASSERT_EQ(s.execFetch(), 0) << errorText();
            EXPECT_EQ(out[0].bytes, c.row1);
            // A value no fetch is expected to leave: finding 0 afterwards shows that the fetch
            // wrote the indicator, which is 0 even for the null in row 2.
            out[0].ind = 5;
            const int32_t st = s.fetch();
            if (c.row2Status) {
                EXPECT_EQ(st, c.row2Status);
                EXPECT_EQ(errorStatus(), c.row2Status);
                continue;
            }
            ASSERT_EQ(st, 0) << errorText();
            EXPECT_EQ(out[0].bytes, c.row2);
            EXPECT_EQ(out[0].ind, 0);
            // Past the last row the fetch raises, and the error block holds -351. The raised
            // status is only checked for being non-zero, since it need not equal the one in the
            // block.
            EXPECT_NE(s.fetch(), 0);
            EXPECT_EQ(errorStatus(), -351);
        }
        // A date input of length 8 leaves the time at midnight.
        std::vector<Field> in = {{3, "20240131"}};
        // The temporary statement lives until the end of this full expression, so it is released
        // before the select below is prepared.
        ASSERT_EQ(Statement(h, "UPDATE VALS SET TS = ? WHERE ID = 2", &in, nullptr).exec(), 0);
        std::vector<Field> out = {{3, std::string(14, ' ')}};
        Statement s(h, "SELECT TS FROM VALS WHERE ID = 2", nullptr, &out);
        ASSERT_EQ(s.execFetch(), 0) << errorText();
        EXPECT_EQ(out[0].bytes, "20240131000000");
        EXPECT_EQ(run(h, "DROP TABLE VALS"), 0);
    });
}

TEST_F(MySqlDriverTest, ALongValueIsARowCutToItsField) {
    withConnection([&](DbApi* h) {
        ASSERT_EQ(run(h, "CREATE TABLE LONGV (ID INT PRIMARY KEY, C VARCHAR(40))"), 0);
        // Row 2 first gets twenty characters and is then widened to forty, so that its value
        // exceeds the fetch buffer as well as the field. The rows around it show that the cursor
        // passes over it undisturbed.
        ASSERT_EQ(run(h, "INSERT INTO LONGV VALUES (1, 'short'), (2, '01234567890123456789'), "
                         "(3, 'last')"),
                  0);
        // The buffer of a ten-byte field holds 22 bytes: 40 characters are truncated by the client.
        ASSERT_EQ(run(h, "UPDATE LONGV SET C = REPEAT('x', 40) WHERE ID = 2"), 0);
        std::vector<Field> out = {text(10)};
        Statement s(h, "SELECT C FROM LONGV ORDER BY ID", nullptr, &out);
        ASSERT_EQ(s.execFetch(), 0) << errorText();
        EXPECT_EQ(out[0].bytes, "short     ");
        // The truncation is no error: the fetch gives status 0 and the first ten characters.
        ASSERT_EQ(s.fetch(), 0) << errorText();
        EXPECT_EQ(out[0].bytes, "xxxxxxxxxx");
        ASSERT_EQ(s.fetch(), 0) << errorText();
        // The same field is filled again for every row; blanks after "last" show that no x of the
        // row before is left.
        EXPECT_EQ(out[0].bytes, "last      ");
        EXPECT_NE(s.fetch(), 0);
        EXPECT_EQ(errorStatus(), -351);
        EXPECT_EQ(run(h, "DROP TABLE LONGV"), 0);
    });
}

TEST_F(MySqlDriverTest, CommitEndsUnfinishedCursorsOnly) {
    withConnection([&](DbApi* h) {
        ASSERT_EQ(run(h, "CREATE TABLE CUR (ID INT PRIMARY KEY)"), 0);
        ASSERT_EQ(run(h, "INSERT INTO CUR VALUES (1), (2)"), 0);
        // Declared before the statements bound to them, so they are destroyed after them. The
        // statements in turn end with this body, before withConnection closes the connection.
        std::vector<Field> a = {{10, "    "}}, b = {{10, "    "}};
        Statement open(h, "SELECT ID FROM CUR ORDER BY ID", nullptr, &a);
        Statement done(h, "SELECT ID FROM CUR WHERE ID = 1", nullptr, &b);
        ASSERT_EQ(open.execFetch(), 0) << errorText();
        ASSERT_EQ(done.execFetch(), 0) << errorText();
        // The select has one row, so this second fetch reaches the end and sets DBCMD_EOD. The
        // other cursor still has row 2 to deliver.
        EXPECT_NE(done.fetch(), 0);
        EXPECT_TRUE(done.cmd->flags & DBCMD_EOD);
        // The inner check is on the value Commit returns, the outer one on whether it raised.
        EXPECT_EQ(guarded([&] { EXPECT_EQ(dbApiCommit(h, 0), 0); }), 0);
        // The commit took the cursor with its unread row, so the fetch raises -355 instead of
        // delivering 2.
        EXPECT_EQ(open.fetch(), -355);
        EXPECT_EQ(errorStatus(), -355);
        EXPECT_TRUE(done.cmd->flags & DBCMD_EOD) << "a cursor at its end stays there";
        EXPECT_EQ(run(h, "DROP TABLE CUR"), 0);
    });
}

TEST_F(MySqlDriverTest, WritesWaitForCommitOrRollback) {
    withConnection([&](DbApi* h) {
        // The engine is named because a rollback needs a transactional one. CREATE TABLE commits
        // by itself in MariaDB, so the rollback below takes back the row and not the table.
        ASSERT_EQ(run(h, "CREATE TABLE TX (ID INT PRIMARY KEY) ENGINE=InnoDB"), 0);
        ASSERT_EQ(run(h, "INSERT INTO TX VALUES (1)"), 0);
        EXPECT_EQ(guarded([&] { dbApiRollback(h, 0); }), 0);
        std::vector<Field> out = {{10, "    "}};
        {
            Statement s(h, "SELECT COUNT(*) FROM TX", nullptr, &out);
            ASSERT_EQ(s.execFetch(), 0);
            EXPECT_EQ(out[0].bytes, "   0");
        }
        ASSERT_EQ(run(h, "INSERT INTO TX VALUES (2)"), 0);
        EXPECT_EQ(guarded([&] { dbApiCommit(h, 0); }), 0);
        Statement s(h, "SELECT COUNT(*) FROM TX", nullptr, &out);
        ASSERT_EQ(s.execFetch(), 0);
        // Only row 2 is counted; the later commit does not bring back the row rolled back before
        // it.
        EXPECT_EQ(out[0].bytes, "   1");
        EXPECT_EQ(run(h, "DROP TABLE TX"), 0);
    });
}

TEST_F(MySqlDriverTest, ServerErrorsMapToKernelStatuses) {
    withConnection([&](DbApi* h) {
        ASSERT_EQ(run(h, "CREATE TABLE ERRS (ID INT PRIMARY KEY, C CHAR(2) NOT NULL)"), 0);
        ASSERT_EQ(run(h, "INSERT INTO ERRS VALUES (1, 'a')"), 0);
        EXPECT_EQ(guarded([&] { dbApiCommit(h, 0); }), 0);
        // The raised status is a general -999999; the cause stands in the error block, -353 for a
        // duplicate key and -354 for a null in a NOT NULL column.
        EXPECT_EQ(run(h, "INSERT INTO ERRS VALUES (1, 'b')"), -999999);
        EXPECT_EQ(errorStatus(), -353) << errorText();
        EXPECT_EQ(run(h, "INSERT INTO ERRS VALUES (2, NULL)"), -999999);
        EXPECT_EQ(errorStatus(), -354) << errorText();
        EXPECT_NE(run(h, "SELEC nothing"), 0);
        EXPECT_EQ(errorStatus(), -366) << errorText();

        // A row another connection holds: the lock wait of one second ends in -352. (The
        // duplicate's failed insert holds a lock on row 1 until the transaction ends.)
        EXPECT_EQ(guarded([&] { dbApiRollback(h, 0); }), 0);
        // The second connection is opened in the same thread and shares its error block. Neither
        // connection asks to wait on locks, so the one-second limit applies.
        DbCb other{};
        DbApi* h2 = open(&other, server_->connection());
        ASSERT_NE(h2, nullptr);
        // Left uncommitted, so the row stays locked against the other connection's FOR UPDATE
        // below.
        ASSERT_EQ(run(h2, "UPDATE ERRS SET C = 'z' WHERE ID = 1"), 0);
        std::vector<Field> out = {text(2)};
        {
            Statement s(h, "SELECT C FROM ERRS WHERE ID = 1 FOR UPDATE ", nullptr, &out);
            EXPECT_NE(s.execFetch(), 0);
            EXPECT_EQ(errorStatus(), -352) << errorText();
        }
        // Ends the update and frees the row before the session is killed.
        guarded([&] { dbApiRollback(h2, 0); });

        // A killed session: the connection is dropped.
        std::vector<Field> id = {{10, std::string(10, ' ')}};
        {
            // In a block of its own, so the statement is released while its session is still
            // alive.
            Statement s(h2, "SELECT CONNECTION_ID()", nullptr, &id);
            ASSERT_EQ(s.execFetch(), 0);
        }
        // The number is right-aligned in ten bytes, so several blanks may stand between KILL and
        // the id; the server skips them.
        EXPECT_EQ(run(h, "KILL " + id[0].bytes), 0) << errorText();
        EXPECT_NE(run(h2, "SELECT 1"), 0);
        EXPECT_EQ(errorStatus(), -363) << errorText();
        // h2 needs a close and a class exit of its own; withConnection does this only for h.
        guarded([&] { dbApiCloseConn(&h2); });
        MySQLExitClass();
        EXPECT_EQ(run(h, "DROP TABLE ERRS"), 0);
    });
}

// The rows of a one-column select, in order, joined by ' '.
std::string rowsOf(DbApi* h, const std::string& sql, int width) {
    std::vector<Field> out = {text(width)};
    Statement s(h, sql, nullptr, &out);
    std::string rows;
    // Any status but 0 ends the loop, the end of the rows as well as an error, so a failed select
    // shows as missing rows in the caller's comparison. Values keep the blanks that fill their
    // field.
    for (int32_t st = s.execFetch(); st == 0; st = s.fetch()) {
        rows += (rows.empty() ? "" : " ") + out[0].bytes;
    }
    return rows;
}

// A shift as the file layer asks for it: the fixed keys in the key buffer.
int32_t shift(DbApi* h, Stm* stm, const char* fixed, int16_t pos, int16_t keys, int16_t width,
              int16_t amount) {
    PRM prm{};
    // The buffers are on the stack, which is enough because the command is executed directly and
    // finished before shift returns.
    unsigned char record[32] = {};
    int16_t ind[8] = {};
    unsigned char key[16] = {};
    qgPrmInit(&prm, PRM_SHIFT, 0, stm, h);
    qgPrmPreRefs(&prm, record, ind);
    memcpy(key, fixed, strlen(fixed));
    // A table whose only key is the number shifted has no fixed keys, and the call is left out.
    if (*fixed) qgPrmPreKeys(&prm, key, int16_t(strlen(fixed)));
    // The amount is passed as sign and magnitude, not as two's complement: 3 goes as 0x0003, -2 as
    // 0x8002.
    qgPrmPreShift(&prm, pos, keys, width,
                  int16_t(amount < 0 ? (0x8000 | -amount) : amount));
    return guarded([&] { qgCmdExecDirect(&prm, nullptr); });
}

TEST_F(MySqlDriverTest, ShiftsRenumberWithoutGapOrCollision) {
    // (LINES is a reserved word of MariaDB.)
    const std::string trace = withConnection([&](DbApi* h) {
        ASSERT_EQ(run(h, "CREATE TABLE SEQLINES (SEQ CHAR(4) PRIMARY KEY, T CHAR(4))"), 0);
        ASSERT_EQ(run(h, "INSERT INTO SEQLINES VALUES ('0009','a'), ('0010','b'), ('0011','c'), "
                         "('0012','d')"),
                  0);
        Stm* lines = file("LINESDEF", "SEQLINES", {{"SEQ", 4}, {"T", 4}}, 1);
        // From 10 on, numbers move up by 3: 0010, 0011 and 0012 become 0013, 0014 and 0015, and
        // 0009 lies below the start and stays.
        EXPECT_EQ(shift(h, lines, "", 10, 1, 4, 3), 0) << errorText();
        EXPECT_EQ(rowsOf(h, "SELECT SEQ FROM SEQLINES ORDER BY SEQ", 4), "0009 0013 0014 0015");
        EXPECT_EQ(rowsOf(h, "SELECT T FROM SEQLINES ORDER BY SEQ", 4), "a    b    c    d   ");

        // Two keys, moving down: the overwritten records go first.
        ASSERT_EQ(run(h, "CREATE TABLE ITEMS (ORD CHAR(3), SEQ CHAR(3), T CHAR(2), "
                         "PRIMARY KEY (ORD, SEQ))"),
                  0);
        ASSERT_EQ(run(h, "INSERT INTO ITEMS VALUES ('A01','004','w'), ('A01','005','x'), "
                         "('A01','006','y'), ('A01','007','z'), ('A02','007','q')"),
                  0);
        Stm* items = file("ITEMSDEF", "ITEMS", {{"ORD", 3}, {"SEQ", 3}, {"T", 2}}, 2);
        // Down by 2 from 5 within order A01: 005 and 006 are deleted, then 007 becomes 005. 004
        // lies below the start, and A02 has another fixed key, so both stay.
        EXPECT_EQ(shift(h, items, "A01", 5, 2, 3, -2), 0) << errorText();
        // Each value has seven characters in a field of eight, so one blank of filling and one of
        // joining stand between them.
        EXPECT_EQ(rowsOf(h, "SELECT CONCAT(ORD, SEQ, T) FROM ITEMS ORDER BY ORD, SEQ", 8),
                  "A01004w  A01005z  A02007q ");

        // A shift that fails part-way changes nothing once rolled back.
        ASSERT_EQ(guarded([&] { dbApiCommit(h, 0); }), 0);
        ASSERT_EQ(run(h, "CREATE TRIGGER NO14 BEFORE UPDATE ON SEQLINES FOR EACH ROW "
                         "IF NEW.SEQ = '0017' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                         "'refused'; END IF"),
                  0)
            << errorText();
        // The shift would make 0018, 0017 and 0016. Going from the highest down, 0015 is moved
        // first, and then the trigger refuses 0014, with one row already changed.
        EXPECT_NE(shift(h, lines, "", 13, 1, 4, 3), 0);
        guarded([&] { dbApiRollback(h, 0); });
        EXPECT_EQ(rowsOf(h, "SELECT SEQ FROM SEQLINES ORDER BY SEQ", 4), "0009 0013 0014 0015");
        // The trigger goes with its table.
        EXPECT_EQ(run(h, "DROP TABLE SEQLINES"), 0);
        EXPECT_EQ(run(h, "DROP TABLE ITEMS"), 0);
        qgStmFree(&lines);
        qgStmFree(&items);
    });
    // The highest number moves first, so a row never lands on a number still held by one waiting
    // to move. In a shift by 1 in ascending order, 0010 would collide with 0011.
    EXPECT_NE(trace.find("UPDATE SEQLINES SET SEQ=LPAD(SEQ + 3,4,'0') WHERE SEQ>='0010' ORDER "
                         "BY SEQ DESC"),
              std::string::npos)
        << trace;
}

// A read of the layer left open over Commit: its next fetch is a lost cursor, which the layer
// answers by reading again at the current record; the command keeps its driver command.
TEST_F(MySqlDriverTest, ALayerReadOpenOverCommitIsALostCursor) {
    withConnection([&](DbApi* h) {
        ASSERT_EQ(run(h, "CREATE TABLE RDTAB (SEQ CHAR(4) PRIMARY KEY, T CHAR(4))"), 0);
        ASSERT_EQ(run(h, "INSERT INTO RDTAB VALUES ('0001','a'), ('0002','b'), ('0003','c')"), 0);
        Stm* reads = file("RDTABDEF", "RDTAB", {{"SEQ", 4}, {"T", 4}}, 1);
        PRM prm{};
        unsigned char record[32] = {};
        int16_t ind[8] = {};
        unsigned char key[16] = "0001";
        qgPrmInit(&prm, PRM_SELECT, FACCESS_FIRST, reads, h);
        qgPrmPreRefs(&prm, record, ind);
        qgPrmPreKeys(&prm, key, 4);
        CmdCB* cmd = nullptr;
        int64_t rows = 0;
        // Allocation and execution are separate calls here, unlike in shift, because the command
        // must stay open across the commit.
        ASSERT_EQ(guarded([&] {
                      cmd = qgCmdAlloc(&prm);
                      rows = qgCmdExec(cmd);
                  }),
                  0)
            << errorText();
        EXPECT_GT(rows, 0);
        // The record holds the columns one after the other, four bytes of SEQ and then four of T.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 8), "0001a   ");
        DbCmd* driver = cmd->hCmd;
        EXPECT_EQ(guarded([&] { dbApiCommit(h, 0); }), 0);
        EXPECT_EQ(cmd->hCmd, driver) << "the command keeps its driver command";
        EXPECT_EQ(guarded([&] { qgCmdFetch(cmd); }), -355);
        EXPECT_EQ(errorStatus(), -355);
        // The command goes before the connection is closed and before the Stm it was built from is
        // freed.
        guarded([&] {
            qgCmdReset(cmd);
            qgCmdFree(&cmd);
        });
        EXPECT_EQ(run(h, "DROP TABLE RDTAB"), 0);
        qgStmFree(&reads);
    });
}

TEST_F(MySqlDriverTest, HighCharacterFollowsTheCollation) {
    inThread(15, properties(home_), [&] {
        // The collation is an argument of the open, so each one gets a connection of its own. "7"
        // limits the highest character to seven bits, 127; the others give 255.
        for (const char* collation : {"7", "8", "A"}) {
            DbCb cb{};
            DbApi* h = open(&cb, server_->connection(), 0, collation);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(dbApiGetDfltHiChar(h), collation[0] == '7' ? 127 : 255);
            close(&h);
        }
    });
}

}  // namespace
}  // namespace kalvo::test
