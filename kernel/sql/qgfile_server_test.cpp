// The file operations of an SQL file on PostgreSQL 15 and MariaDB 10.11 (label `server`), through
// the real drivers and their shims, with psql or mariadb as the second client: what a write
// shows before and after the commit and never after a rollback, the lock a locked read holds,
// updates and deletes of the locked row and of a row the second client deleted, a duplicate key,
// clears of the table and of a key prefix, shifts of sequence numbers, full-function statements,
// joined files, and one commit or rollback over a file on each server.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/fsql_test_util.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgfile.h"
#include "kernel/sql/qgread.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/sql.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/sql_test_util.h"
#include "tests/support/db_servers.h"

namespace kalvo::test {
namespace {

// One statement of the second client (psql or mariadb): its rows, unaligned and without
// headers, or its error.
std::string clientOf(const DbServer& server, bool, const std::string& sql) { return server.query(sql); }

// File `name` (CUST: CUSTNO 4, NAME 10, CITY 10; ORDLINES: ORDNO 3, LINE 3, TXT 5) of kind `kind`.
struct SqlFile {
    // Owns the zero-filled storage that fcb points into. The unique_ptr rules out copies, so
    // cust() and lines() rely on the returned object being built in place.
    std::unique_ptr<unsigned char[]> bytes;
    FCB* fcb;
    // The FCB keeps plain pointers into this vector and into parts, so neither may be resized
    // while the file is in use.
    std::vector<unsigned char> layout;
    std::vector<unsigned char> parts;
    // Larger than the 24-byte CUST row and the 11-byte ORDLINES row.
    unsigned char record[64] = {};
    SqlFile(const char* name, int kind, std::vector<unsigned char> fields,
            std::vector<unsigned char> keyParts, int keyLength)
        : layout(std::move(fields)), parts(std::move(keyParts)) {
        bytes.reset(new unsigned char[sizeof(FCB) + 16]());
        fcb = reinterpret_cast<FCB*>(bytes.get());
        setfcbname(fcb, name, int(strlen(name)));
        fcb->rcb.ftype = int16_t(kind);
        fcb->rcb.keylen = int16_t(keyLength);
        // The key string must be set up with the file's key length before setKey assigns to it.
        zmlayout::strInitShort(fcb->fkey, keyLength);
        fcb->fdata = layout.data();
        // A field takes 5 bytes, so the 15 bytes of CUST make 3 fields.
        fcb->nfdata = uint16_t(layout.size() / 5);
        fcb->kpart = parts.data();
        // A key part takes 12 bytes: one for CUST, and 24 / 12 = 2 for ORDLINES.
        fcb->nkpart = uint8_t(parts.size() / 12);
    }
    // Frees the TIB of a file the test did not close; after qgSqlFClose the pointer is null. The
    // files are local to the body given to withFiles, so this runs before freeEnv.
    ~SqlFile() {
        TIB* tib = static_cast<TIB*>(fcb->rcb.tib);
        qgTibFree(&tib);
    }
    void setKey(const char* key) { ZMStrAssignSz(reinterpret_cast<ZMStr*>(fcb->fkey), key); }
    // Pads with blanks as CHAR columns do, and cuts text longer than the buffer.
    void setRecord(const std::string& text) {
        memset(record, ' ', sizeof record);
        memcpy(record, text.data(), std::min(text.size(), sizeof record));
    }
    // Zeroes the record first, so a failed read cannot pass with the bytes of an earlier one. A
    // successful read answers the row length, such as 4 + 10 + 10 = 24 for CUST.
    int32_t read(uint32_t flags) {
        memset(record, 0, sizeof record);
        return qgsql::qgSqlFRead(fcb, record, fcb->rcb.keylen, flags);
    }
    std::string row(size_t n) const {
        return std::string(reinterpret_cast<const char*>(record), n);
    }
};

class QgFileServerTest : public SqlBaseTest,
                         public ::testing::WithParamInterface<DbServer::Kind> {
protected:
    void SetUp() override {
        SqlBaseTest::SetUp();
        // A missing server makes the test fail instead of being skipped, so a run cannot pass
        // without having used it.
        if (!dbServerInstalled(GetParam())) GTEST_FAIL() << "server not installed";
        root_ = path("srv");
        ASSERT_EQ(mkdir(root_.c_str(), 0711), 0);
        // The mode given to mkdir is reduced by the process umask; chmod sets 0711 regardless of
        // it.
        chmod(root_.c_str(), 0711);
        home_ = root_ + "/home";
        ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
        // The shims are linked into the directory that the public.home property in properties()
        // names.
        ASSERT_EQ(symlink(KALVO_BIN_pgshim, (home_ + "/libpgshim.so").c_str()), 0);
        ASSERT_EQ(symlink(KALVO_BIN_mysqlshim, (home_ + "/libmysqlshim.so").c_str()), 0);
        std::string error;
        ASSERT_TRUE(server_.start(GetParam(), root_ + "/db", &error)) << error;
        // Polls until the server answers a query, for at most 100 waits of 0.1 seconds, about 10
        // seconds in all.
        for (int i = 0; i < 100 && client("SELECT 6*7") != "42"; ++i) usleep(100000);
        ASSERT_EQ(client("SELECT 6*7"), "42");
        client("CREATE TABLE CUST (CUSTNO CHAR(4) PRIMARY KEY, NAME CHAR(10), CITY CHAR(10))");
        client("CREATE TABLE ORDLINES (ORDNO CHAR(3), LINE CHAR(3), TXT CHAR(5), "
               "PRIMARY KEY (ORDNO, LINE))");
        // Ties the file name to a definition name, which must match the one withFiles registers
        // through table().
        neighbours.setDefinition("%SALES%CUST", {"CUSTDEF", 3, 0});
        neighbours.setDefinition("%SALES%ORDLINES", {"ORDLINESDEF", 3, 0});
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so this can meet a server
        // that never started.
        server_.stop();
        SqlBaseTest::TearDown();
    }

    bool postgres() const { return GetParam() == DbServer::Kind::kPostgres; }
    // The file kind has to fit the server: 33 goes with PostgreSQL and 34 with MariaDB.
    int kind() const { return postgres() ? 33 : 34; }

    std::string client(const std::string& sql) const { return clientOf(server_, postgres(), sql); }

    // SALES and SQLDEFAULT point to the same server, so statements that qgSqlFProc runs on the
    // default database reach the same tables as the files.
    std::string properties(bool waitOnLock) const {
        return "kalvo.virtualMachine.vm.public.home=" + home_ + "\n" +
               "kalvo.virtualMachine.database.driver.general.cursors=128\n"
               "kalvo.virtualMachine.database.logical[0].name=SALES\n"
               "kalvo.virtualMachine.database.logical[0].dbType=" +
               (postgres() ? "POSTGRES" : "MYSQL") + "\n" +
               "kalvo.virtualMachine.database.logical[0].enableWaitOnLock=" +
               (waitOnLock ? "true" : "false") + "\n" +
               "kalvo.virtualMachine.database.logical[0].connection=" + server_.connection() +
               "\n"
               "kalvo.virtualMachine.database.logical[1].name=SQLDEFAULT\n"
               "kalvo.virtualMachine.database.logical[1].dbType=" +
               (postgres() ? "POSTGRES" : "MYSQL") + "\n" +
               "kalvo.virtualMachine.database.logical[1].enableWaitOnLock=" +
               (waitOnLock ? "true" : "false") + "\n" +
               "kalvo.virtualMachine.database.logical[1].connection=" + server_.connection() + "\n";
    }
    // Runs `body` with SALES on the server, CUSTDEF and ORDLINESDEF registered, the layer ONLINE
    // (a second session: without waiting on locks, its blocks not counted).
    void withFiles(const std::function<void()>& body, bool second = false) {
        inThread(15, properties(!second), [&] {
            ASSERT_EQ(buildEnv(nullptr), 0);
            table("CUSTDEF", {"CUSTNO", "NAME", "CITY"});
            table("ORDLINESDEF", {"ORDNO", "LINE", "TXT"});
            // While the layer is OFFLINE, writes are refused with QGRC_NOCONNECT, so this must
            // come before the body.
            qgSqlSetSysStat(SQLSYS_ONLINE);
            // A failed ASSERT inside the body returns only from the body, so freeEnv still runs.
            body();
            freeEnv();
        }, !second);
    }
    // A second session's locked read of CUST `key`: its result, kernel errors recorded in `errors`.
    int32_t lockedReadElsewhere(const char* key, std::vector<std::string>* errors) {
        // Stays 0 if the open fails, which none of the callers accepts as a result.
        int32_t result = 0;
        withFiles([&] {
            SqlFile f = cust();
            // Drops the calls recorded so far, so that only errors of this session's open and read
            // are collected.
            neighbours.clear();
            ASSERT_EQ(qgsql::qgSqlFOpen(f.fcb, 0), 0) << qgDbMgrErrCB()->pText;
            f.setKey(key);
            result = f.read(FACCESS_ONE | FACCESS_LOCK);
            for (const std::string& l : neighbours.calls()) {
                if (l.rfind("sysError", 0) == 0) errors->push_back(l);
            }
            // Ends the transaction, so a lock this read did obtain does not block later steps of
            // the test.
            qgsql::qgSqlFRollback();
        }, true);
        return result;
    }
    static void table(const char* name, std::vector<const char*> cols) {
        SqlTab* tab = qgSqlTabAlloc(name, int(strlen(name)), int(cols.size()));
        // The insert returns the table to go on with, so the pointer is taken back after each
        // column.
        for (const char* col : cols) tab = qgSqlTabInsCol(tab, col, 0, 0);
        const uint64_t stamp[2] = {1, 2};
        qgFibAlloc(tab, 1, stamp);
    }
    SqlFile cust() const {
        // The fourth byte of each 5-byte group is the field length: 4, 10 and 10. The key part has
        // length 4 in byte 7 and position 0 in its last two bytes.
        return SqlFile("%SALES%CUST", kind(),
                       {0, 0, 0, 4, 0, 0, 0, 0, 10, 0, 0, 0, 0, 10, 0},
                       {40, 0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0}, 4);
    }
    SqlFile lines() const {
        // The second key part has length 3 at position 3, so the key parts end at byte 6, which is
        // also the key length.
        return SqlFile("%SALES%ORDLINES", kind(), {0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 5, 0},
                       {40, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0, 42, 0, 0, 0, 0, 0, 1, 3, 0, 0, 3, 0},
                       6);
    }
    // Names are trimmed because CHAR columns are blank-padded, and the rows are ordered so that
    // they can be compared as one string.
    std::string custRows() const {
        return client("SELECT CONCAT(CUSTNO, ',', RTRIM(NAME)) FROM CUST ORDER BY CUSTNO");
    }

    DbServer server_;
    std::string root_;
    std::string home_;
};

TEST_P(QgFileServerTest, WritesShowAfterTheCommitAndNeverAfterARollback) {
    withFiles([&] {
        SqlFile f = cust();
        ASSERT_EQ(qgsql::qgSqlFOpen(f.fcb, 0), 0) << qgDbMgrErrCB()->pText;
        f.setRecord("0001SMITH     OSLO      ");
        ASSERT_EQ(qgsql::qgSqlFInsert(f.fcb, f.record, 0), 0) << qgDbMgrErrCB()->pText;
        // The client is a session of its own and therefore sees only committed rows.
        EXPECT_EQ(custRows(), "") << "not before the commit";
        ASSERT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_EQ(custRows(), "0001,SMITH");
        f.setRecord("0002JONES     BERGEN    ");
        ASSERT_EQ(qgsql::qgSqlFInsert(f.fcb, f.record, 0), 0);
        ASSERT_EQ(qgsql::qgSqlFRollback(), 0);
        EXPECT_EQ(custRows(), "0001,SMITH");

        // Clears the recorded calls, so the check below covers only the duplicate insert.
        neighbours.clear();
        f.setRecord("0001DOUBLE    OSLO      ");
        // The drivers report the unique key's violation (-353 or -356), no kernel error.
        const int32_t duplicate = qgsql::qgSqlFInsert(f.fcb, f.record, 0);
        EXPECT_TRUE(duplicate == QGRC_DUPKEY || duplicate == QGRC_CONSTRAINT) << duplicate;
        for (const std::string& l : neighbours.calls()) {
            EXPECT_EQ(l.rfind("sysError", 0), std::string::npos) << l;
        }
        // Ends the failed transaction; PostgreSQL accepts no further statements in it until a
        // rollback.
        qgsql::qgSqlFRollback();
        EXPECT_EQ(qgsql::qgSqlFClose(f.fcb), 0);
    });
}

TEST_P(QgFileServerTest, TheLockedRowIsHeldUpdatedAndDeleted) {
    client("INSERT INTO CUST VALUES ('0001','SMITH','OSLO'), ('0002','JONES','BERGEN')");
    withFiles([&] {
        SqlFile f = cust();
        ASSERT_EQ(qgsql::qgSqlFOpen(f.fcb, 0), 0) << qgDbMgrErrCB()->pText;
        f.setKey("0001");
        ASSERT_EQ(f.read(FACCESS_ONE), 24);
        f.setRecord("0001SMYTHE    OSLO      ");
        // The plain read left no lock-read command in the TIB, so the update is refused before any
        // SQL runs.
        EXPECT_EQ(qgsql::qgSqlFUpdate(f.fcb, f.record, 0), QGRC_NULLCMD)
            << "an unlocked read allows no update";

        ASSERT_EQ(f.read(FACCESS_ONE | FACCESS_LOCK), 24) << qgDbMgrErrCB()->pText;
        EXPECT_EQ(f.row(9), "0001SMITH");
        // NOWAIT makes the server answer with an error at once; without it the client would wait
        // for the lock and the test would hang.
        const std::string held =
            client("SELECT CUSTNO FROM CUST WHERE CUSTNO = '0001' FOR UPDATE NOWAIT");
        EXPECT_NE(held.find("ERROR"), std::string::npos) << held;
        std::vector<std::string> errors;
        // This session is configured not to wait on locks, so the held row comes back as a status
        // instead of blocking.
        EXPECT_EQ(lockedReadElsewhere("0001", &errors), QGRC_LOCKED);
        EXPECT_EQ(errors, std::vector<std::string>{}) << "a locked row is no kernel error";
        f.setRecord("0001SMYTHE    OSLO      ");
        EXPECT_EQ(qgsql::qgSqlFUpdate(f.fcb, f.record, 0), 0) << qgDbMgrErrCB()->pText;
        ASSERT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_EQ(custRows(), "0001,SMYTHE\n0002,JONES");
        // A full row of 24 bytes shows that the commit released the lock.
        EXPECT_EQ(lockedReadElsewhere("0001", &errors), 24) << "free after the commit";

        // Read with a lock, committed; the second client deletes the row: the update finds none.
        f.setKey("0002");
        ASSERT_EQ(f.read(FACCESS_ONE | FACCESS_LOCK), 24);
        // The commit frees the row, so the client's DELETE below does not block. The lock-read
        // command is still in the TIB, so the update passes its check for one and reaches the
        // database.
        ASSERT_EQ(qgsql::qgSqlFCommit(), 0);
        client("DELETE FROM CUST WHERE CUSTNO = '0002'");
        f.setRecord("0002JONAS     BERGEN    ");
        neighbours.clear();
        // The lock read did not ask for the time-stamp check, so the missing row is reported as no
        // data and not as outdated.
        EXPECT_EQ(qgsql::qgSqlFUpdate(f.fcb, f.record, 0), QGRC_NODATA);
        EXPECT_EQ(qgsql::qgSqlFDelete(f.fcb, 0), QGRC_NODATA);
        ASSERT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_EQ(custRows(), "0001,SMYTHE") << "no row appears";

        f.setKey("0001");
        ASSERT_EQ(f.read(FACCESS_ONE | FACCESS_LOCK), 24);
        EXPECT_EQ(qgsql::qgSqlFDelete(f.fcb, 0), 0) << qgDbMgrErrCB()->pText;
        ASSERT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_EQ(custRows(), "");
    });
}

TEST_P(QgFileServerTest, ClearsOfAKeyPrefixAndOfTheTable) {
    client("INSERT INTO CUST VALUES ('C001','A','X'), ('C002','B','X'), ('C010','C','X'), "
           "('D001','D','X')");
    withFiles([&] {
        SqlFile f = cust();
        ASSERT_EQ(qgsql::qgSqlFOpen(f.fcb, 0), 0) << qgDbMgrErrCB()->pText;
        // The prefix "C00", as the file layer's prefix clear makes its keys.
        const unsigned char low[4] = {'C', '0', '0', 0};
        // qgSqlFClear drops the 0xFF, leaving C00 as the upper bound. C001 and C002 are deleted,
        // while C010 and D001 lie outside the prefix.
        const unsigned char high[4] = {'C', '0', '0', 0xFF};
        EXPECT_EQ(qgsql::qgSqlFClear(f.fcb, low, high), 0) << qgDbMgrErrCB()->pText;
        ASSERT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_EQ(client("SELECT CUSTNO FROM CUST ORDER BY CUSTNO"), "C010\nD001");
        // With neither key the clear takes its FACCESS_INIT branch and empties the table.
        EXPECT_EQ(qgsql::qgSqlFClear(f.fcb, nullptr, nullptr), 0);
        ASSERT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_EQ(client("SELECT COUNT(*) FROM CUST"), "0");
    });
}

TEST_P(QgFileServerTest, AShiftRenumbersTheLinesOfTheCurrentOrder) {
    client("INSERT INTO ORDLINES VALUES ('A01','001','a'), ('A01','005','e'), ('A01','006','f'), "
           "('A01','007','g'), ('B02','005','x')");
    withFiles([&] {
        SqlFile f = lines();
        ASSERT_EQ(qgsql::qgSqlFOpen(f.fcb, 0), 0) << qgDbMgrErrCB()->pText;
        // Only the order part, A01, limits the shift; the rows of B02 must stay as they are.
        f.setKey("A01005");
        // Key column 2, 3 digits wide, moves by 1 from position 5 on: 005, 006 and 007 become 006,
        // 007 and 008, and 001 stays. The lines are adjacent, so the new numbers of 005 and 006
        // are still taken when the shift starts.
        EXPECT_EQ(qgSqlFShift(f.fcb, 5, 2, 3, 1, 0), 0) << qgDbMgrErrCB()->pText;
        ASSERT_EQ(qgsql::qgSqlFCommit(), 0);
        const std::string query =
            "SELECT CONCAT(ORDNO, ',', LINE) FROM ORDLINES ORDER BY ORDNO, LINE";
        EXPECT_EQ(client(query), "A01,001\nA01,006\nA01,007\nA01,008\nB02,005");
        f.setKey("A01005");
        // 0x8001 is the backward bit plus 1, so 006, 007 and 008 return to 005, 006 and 007. The
        // gap at 005 is empty, so no row is lost.
        EXPECT_EQ(qgSqlFShift(f.fcb, 5, 2, 3, 0x8001, 0), 0) << qgDbMgrErrCB()->pText;
        ASSERT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_EQ(client(query), "A01,001\nA01,005\nA01,006\nA01,007\nB02,005");
    });
}

// Kept at namespace scope because the lookup is a plain function pointer and cannot capture a
// test's local variables.
Stm* gStatements[2] = {};
// Numbers count from 1. Any other number gives null, which qgSqlFProc turns into QGRC_UNDEFFSQL.
Stm* statementNumber(int16_t n) { return n >= 1 && n <= 2 ? gStatements[n - 1] : nullptr; }

TEST_P(QgFileServerTest, FullFunctionStatementsReadThroughTheFileOrRunAtOnce) {
    client("INSERT INTO CUST VALUES ('0001','SMITH','OSLO'), ('0002','JONES','BERGEN'), "
           "('0003','BROWN','OSLO')");
    // The previous lookup is kept and put back at the end, since the binding outlives the test.
    const SqlFStmLookup saved = qgSqlSetFStmLookup(statementNumber);
    const auto statements = [](const char* first, const char* second) {
        gStatements[0] = qgStmFull(segmentBuffer({{first}}));
        gStatements[1] = qgStmFull(segmentBuffer({{second}}));
    };
    const auto drop = [] {
        for (Stm*& s : gStatements) qgStmFree(&s);
    };
    withFiles([&] {
        statements("SELECT * FROM CUST WHERE CITY = 'OSLO'",
                   "UPDATE CUST SET NAME = 'NOBODY' WHERE CUSTNO = '9999'");
        SqlFile f = cust();
        // The file has not been opened: qgSqlFProc makes the TIB itself for a SELECT. No row is
        // fetched until the read below.
        EXPECT_EQ(qgSqlFProc(f.fcb, 1, 0), 0) << qgDbMgrErrCB()->pText;
        ASSERT_EQ(f.read(FACCESS_FIRST), 24) << qgDbMgrErrCB()->pText;
        EXPECT_EQ(f.row(9), "0001SMITH");
        // Two rows have the city OSLO, 0001 and 0003, so the second fetch skips 0002 and the third
        // finds no data.
        ASSERT_EQ(f.read(FACCESS_NEXT), 24);
        EXPECT_EQ(f.row(9), "0003BROWN");
        EXPECT_EQ(f.read(FACCESS_NEXT), QGRC_NODATA);
        // No customer has the number 9999, so the UPDATE changes nothing and still answers 0.
        EXPECT_EQ(qgSqlFProc(f.fcb, 2, 0), 0) << "no row is no failure";
        EXPECT_EQ(qgSqlFProc(f.fcb, 9, 0), QGRC_UNDEFFSQL);
        // New statements for the same numbers come with a new function: the commands made
        // from the old ones go first, as at a function's end.
        qgSqlExitFunc();
        drop();
        statements("SELECT * FROM CUST", "UPDATE CUST SET NAME = 'TAKEN' WHERE CUSTNO = '0002'");
        // This UPDATE runs at once but stays in the open transaction, so the client still sees the
        // old name.
        EXPECT_EQ(qgSqlFProc(f.fcb, 2, 0), 0);
        EXPECT_EQ(custRows(), "0001,SMITH\n0002,JONES\n0003,BROWN") << "not before a commit";
        qgsql::qgSqlFRollback();
        // The function's end drops its full-function commands.
        qgSqlExitFunc();
        drop();
    });
    qgSqlSetFStmLookup(saved);
    EXPECT_EQ(custRows(), "0001,SMITH\n0002,JONES\n0003,BROWN") << "rolled back";
}

// A full-function UPDATE of a row another session holds, run by a session that does not wait on
// locks: MariaDB's lock wait ends after a second (the driver's innodb_lock_wait_timeout), and
// the statement gives -352. The PostgreSQL driver bounds only its locking reads (NOWAIT), not a
// plain UPDATE, which waits for the holder: that case is not run.
TEST_P(QgFileServerTest, AFullFunctionUpdateOfARowHeldElsewhereIsLocked) {
    if (postgres()) GTEST_SKIP() << "the PostgreSQL driver sets no lock time-out for a plain UPDATE";
    client("INSERT INTO CUST VALUES ('0001','SMITH','OSLO')");
    const SqlFStmLookup saved = qgSqlSetFStmLookup(statementNumber);
    // Lives outside both sessions, so it can be checked after they have ended.
    int32_t result = 0;
    withFiles([&] {
        SqlFile f = cust();
        ASSERT_EQ(qgsql::qgSqlFOpen(f.fcb, 0), 0) << qgDbMgrErrCB()->pText;
        f.setKey("0001");
        ASSERT_EQ(f.read(FACCESS_ONE | FACCESS_LOCK), 24) << qgDbMgrErrCB()->pText;
        // The second session runs inside the first one's body, while row 0001 is still locked.
        withFiles([&] {
            gStatements[0] = qgStmFull(segmentBuffer({{"UPDATE CUST SET NAME = 'TAKEN' WHERE CUSTNO = '0001'"}}));
            SqlFile g = cust();
            result = qgSqlFProc(g.fcb, 1, 0);
            qgsql::qgSqlFRollback();
            // Drops the commands made for the function before the statement itself is freed on the
            // next line.
            qgSqlExitFunc();
            qgStmFree(&gStatements[0]);
        }, true);
        // The holder lets go of the row only after the nested session has finished, so the update
        // cannot succeed by waiting.
        qgsql::qgSqlFRollback();
    });
    qgSqlSetFStmLookup(saved);
    EXPECT_EQ(result, QGRC_LOCKED);
    EXPECT_EQ(custRows(), "0001,SMITH");
}

// A level whose files 1 .. n are the given FCBs (setfcb selects among them).
struct Level {
    fnl level{};
    std::vector<FCB*> files;
    fnl* saved = nullptr;
    explicit Level(std::vector<FCB*> f) : files(std::move(f)) {
        saved = currentFnl();
        setCurrentFnl(&level);
        // Must be set before use(1), because select finds the level through this pointer.
        current = this;
        use(1);
    }
    // Puts the earlier level back and clears current, so a Level must not be destroyed while its
    // files are still being selected.
    ~Level() {
        setCurrentFnl(saved);
        current = nullptr;
    }
    void use(int file) {
        level.curfil = uint8_t(file);
        select();
    }
    // Static so that it can be handed over as the selector; it therefore serves one Level at a
    // time, the one in current.
    static void select() {
        const size_t file = current->level.curfil;
        // File numbers count from 1. A number outside the list gives a null FCB, which is how the
        // tests present a file the level lacks.
        current->level.fcbp = file >= 1 && file <= current->files.size()
                                  ? current->files[file - 1]
                                  : nullptr;
    }
    static Level* current;
};
Level* Level::current = nullptr;

TEST_P(QgFileServerTest, JoinedFilesReadEachOrderWithItsCustomerFromOneSelect) {
    client("CREATE TABLE ORDERS (ORDNO CHAR(3) PRIMARY KEY, CUSTNO CHAR(4), AMOUNT CHAR(5))");
    client("INSERT INTO ORDERS VALUES ('O01','0002','10'), ('O02','0001','20')");
    client("INSERT INTO CUST VALUES ('0001','SMITH','OSLO'), ('0002','JONES','BERGEN')");
    neighbours.setDefinition("%SALES%ORDERS", {"ORDERSDEF", 3, 0});
    // Makes setfcb, which the join calls after changing curfil, choose among the files of the
    // Level below.
    neighbours.setFcbSelector(Level::select);
    withFiles([&] {
        table("ORDERSDEF", {"ORDNO", "CUSTNO", "AMOUNT"});
        SqlFile orders("%SALES%ORDERS", kind(), {0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5, 0},
                       {40, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0}, 3);
        SqlFile c = cust();
        {
            Level level({orders.fcb, c.fcb});
            // The casts select the 16-bit function of qgfile.h; plain ints would call the entry of
            // the same name in sql.h.
            ASSERT_EQ(qgSqlFJoin(int16_t(1), int16_t(2)), 0) << qgDbMgrErrCB()->pText;
            std::vector<std::string> rows;
            uint32_t flags = FACCESS_FIRST;
            for (;;) {
                level.use(1);
                const int32_t got = orders.read(flags);
                if (got == QGRC_NODATA) break;
                // 3 + 4 + 5 bytes, the length of an ORDERS row without the customer's columns.
                ASSERT_EQ(got, 12) << qgDbMgrErrCB()->pText;
                level.use(2);
                // No key was set for this file: its row has to come from the joined SELECT,
                // matched to the order just read.
                ASSERT_EQ(c.read(FACCESS_ONE), 24) << qgDbMgrErrCB()->pText;
                rows.push_back(orders.row(7) + "+" + c.row(9));
                flags = FACCESS_NEXT;
                // Stops the loop if the reads never report the end of the rows.
                ASSERT_LT(rows.size(), 5u);
            }
            // Order O01 belongs to customer 0002 and O02 to 0001, so a join that merely paired
            // rows by position would fail here.
            EXPECT_EQ(rows, (std::vector<std::string>{"O010002+0002JONES", "O020001+0001SMITH"}));
            level.use(1);
        }
        qgsql::qgSqlFClose(orders.fcb);
        qgsql::qgSqlFClose(c.fcb);
    });
    // Removes the selector, since select must not run once no Level exists.
    neighbours.setFcbSelector(nullptr);
}

// A sort handed to the database: the ORDER BY built through the file layer's entries (as the
// kernel's sort builds it, columns by their place among the file's fields) orders the reads; a
// column of a file the level lacks throws the layer's status to the sort, which then sorts itself.
TEST_P(QgFileServerTest, ASortsOrderByOrdersTheReadsOrThrowsToTheSort) {
    client("INSERT INTO CUST VALUES ('0001','SMITH','OSLO'), ('0002','JONES','BERGEN'), "
           "('0003','BROWN','OSLO')");
    // Binding empty seams returns the ones in force, which are put back at the end in reverse
    // order.
    const SqlFileSeam files = qgSqlBindFiles(SqlFileSeam{});
    const SqlSeam seam = qgSqlBind(SqlSeam{});
    qgSqlBindLayer();
    neighbours.setFcbSelector(Level::select);
    withFiles([&] {
        SqlFile c = cust();
        {
            Level level({c.fcb});
            struct Case {
                std::vector<std::pair<int, int>> order;  // (column, operator)
                std::vector<std::string> rows;
            };
            // Operator 39 gives ascending and 40 descending rows. In the third case the city
            // decides first, so BERGEN precedes OSLO, and the name orders the two OSLO rows, BROWN
            // before SMITH.
            const Case cases[] = {
                {{{1, 39}}, {"0003BROWN", "0002JONES", "0001SMITH"}},
                {{{0, 40}}, {"0003BROWN", "0002JONES", "0001SMITH"}},
                {{{2, 39}, {1, 39}}, {"0002JONES", "0003BROWN", "0001SMITH"}},
            };
            for (const Case& k : cases) {
                qgSqlFExpInit(11);
                for (auto [column, op] : k.order) {
                    // The operator follows its column, so each pair adds one complete sort column,
                    // the most significant first.
                    qgSqlFExpCol(1, column);
                    qgSqlFExpOp(op);
                }
                qgSqlFExpTerm();
                // The int arguments choose the file layer's entry from sql.h, not the 16-bit join
                // of qgfile.h.
                ASSERT_EQ(qgSqlFJoin(1, 1), 0);
                std::vector<std::string> rows;
                for (uint32_t flags = FACCESS_FIRST;; flags = FACCESS_NEXT) {
                    const int32_t got = c.read(flags);
                    if (got == QGRC_NODATA) break;
                    ASSERT_EQ(got, 24) << qgDbMgrErrCB()->pText;
                    rows.push_back(c.row(9));
                    ASSERT_LT(rows.size(), 5u);
                }
                EXPECT_EQ(rows, k.rows);
            }
            qgSqlFExpInit(11);
            int thrown = 0;
            try {
                qgSqlFExpCol(2, 1);  // the level has no second file
            } catch (const SqlStatus& s) {
                thrown = s.code;
            }
            // The throw left the expression half built, so it is discarded before the file is
            // closed.
            qgSqlFExpQuit();
            EXPECT_EQ(thrown, QGRC_FAIL);
        }
        qgsql::qgSqlFClose(c.fcb);
    });
    neighbours.setFcbSelector(nullptr);
    qgSqlBind(seam);
    qgSqlBindFiles(files);
}

// One file on each server: one commit or rollback of the session covers both.
class QgFileTwoServersTest : public SqlBaseTest {};

TEST_F(QgFileTwoServersTest, OneCommitOrRollbackCoversBothServers) {
    for (DbServer::Kind k : {DbServer::Kind::kPostgres, DbServer::Kind::kMariaDb}) {
        if (!dbServerInstalled(k)) GTEST_FAIL() << "server not installed";
    }
    const std::string root = path("srv");
    ASSERT_EQ(mkdir(root.c_str(), 0711), 0);
    chmod(root.c_str(), 0711);
    const std::string home = root + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(symlink(KALVO_BIN_pgshim, (home + "/libpgshim.so").c_str()), 0);
    ASSERT_EQ(symlink(KALVO_BIN_mysqlshim, (home + "/libmysqlshim.so").c_str()), 0);
    DbServer pg;
    DbServer my;
    std::string error;
    ASSERT_TRUE(pg.start(DbServer::Kind::kPostgres, root + "/pg", &error)) << error;
    ASSERT_TRUE(my.start(DbServer::Kind::kMariaDb, root + "/my", &error)) << error;
    // Waits until both servers answer; the loop goes on as long as either one does not.
    for (int i = 0; i < 100 && (clientOf(pg, true, "SELECT 6*7") != "42" ||
                                clientOf(my, false, "SELECT 6*7") != "42");
         ++i) {
        usleep(100000);
    }
    const char* ddl =
        "CREATE TABLE CUST (CUSTNO CHAR(4) PRIMARY KEY, NAME CHAR(10), CITY CHAR(10))";
    clientOf(pg, true, ddl);
    clientOf(my, false, ddl);
    // Both file names share one table definition, and only the database prefix tells them apart.
    neighbours.setDefinition("%PGDB%CUST", {"CUSTDEF", 3, 0});
    neighbours.setDefinition("%MYDB%CUST", {"CUSTDEF", 3, 0});
    const std::string properties =
        "kalvo.virtualMachine.vm.public.home=" + home + "\n" +
        "kalvo.virtualMachine.database.driver.general.cursors=128\n"
        "kalvo.virtualMachine.database.logical[0].name=PGDB\n"
        "kalvo.virtualMachine.database.logical[0].dbType=POSTGRES\n"
        "kalvo.virtualMachine.database.logical[0].connection=" + pg.connection() + "\n" +
        "kalvo.virtualMachine.database.logical[1].name=MYDB\n"
        "kalvo.virtualMachine.database.logical[1].dbType=MYSQL\n"
        "kalvo.virtualMachine.database.logical[1].connection=" + my.connection() + "\n";
    const auto count = [&](bool postgres) {
        return clientOf(postgres ? pg : my, postgres, "SELECT COUNT(*) FROM CUST");
    };
    inThread(15, properties, [&] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        SqlTab* tab = qgSqlTabAlloc("CUSTDEF", 7, 3);
        for (const char* col : {"CUSTNO", "NAME", "CITY"}) tab = qgSqlTabInsCol(tab, col, 0, 0);
        const uint64_t stamp[2] = {1, 2};
        qgFibAlloc(tab, 1, stamp);
        qgSqlSetSysStat(SQLSYS_ONLINE);
        const std::vector<unsigned char> layout = {0, 0, 0, 4, 0, 0, 0, 0, 10, 0, 0, 0, 0, 10, 0};
        const std::vector<unsigned char> key = {40, 0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0};
        // Each file has the kind that fits its server, 33 for PostgreSQL and 34 for MariaDB.
        SqlFile a("%PGDB%CUST", 33, layout, key, 4);
        SqlFile b("%MYDB%CUST", 34, layout, key, 4);
        ASSERT_EQ(qgsql::qgSqlFOpen(a.fcb, 0), 0) << qgDbMgrErrCB()->pText;
        ASSERT_EQ(qgsql::qgSqlFOpen(b.fcb, 0), 0) << qgDbMgrErrCB()->pText;
        for (const char* row : {"0001SMITH     OSLO      ", "0002JONES     BERGEN    "}) {
            a.setRecord(row);
            b.setRecord(row);
            ASSERT_EQ(qgsql::qgSqlFInsert(a.fcb, a.record, 0), 0) << qgDbMgrErrCB()->pText;
            ASSERT_EQ(qgsql::qgSqlFInsert(b.fcb, b.record, 0), 0) << qgDbMgrErrCB()->pText;
            // row[3] is the last digit of the customer number: the row of 0001 is committed and
            // that of 0002 rolled back.
            if (row[3] == '1') {
                EXPECT_EQ(qgsql::qgSqlFCommit(), 0);
            } else {
                EXPECT_EQ(qgsql::qgSqlFRollback(), 0);
            }
            // The count is 1 on both servers after the commit and still 1 after the rollback. A
            // commit or rollback reaching only one server would leave a different count on the
            // other.
            EXPECT_EQ(count(true), "1") << row;
            EXPECT_EQ(count(false), "1") << row;
        }
        freeEnv();
    });
}

INSTANTIATE_TEST_SUITE_P(Servers, QgFileServerTest,
                         ::testing::Values(DbServer::Kind::kPostgres, DbServer::Kind::kMariaDb),
                         [](const ::testing::TestParamInfo<DbServer::Kind>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // name suffixes.
                             return info.param == DbServer::Kind::kPostgres ? "PostgreSQL"
                                                                            : "MariaDB";
                         });

}  // namespace
}  // namespace kalvo::test
