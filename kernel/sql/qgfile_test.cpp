// The file operations of an SQL file over the fake driver, on ORD of database SALES (K1 3, K2 4,
// C3 5, C4 5; keys K1, K2): the open and close, the writes of the locked row and their row
// counts, clears of the table and of a key range, full-function statements, joins, BLOB
// chunks, writes while the layer is OFFLINE, and sql.h's calls bound to the layer.
#include "kernel/sql/qgfile.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/fsql_test_util.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgread.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/sql.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/sql_test_util.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;
using Row = std::vector<std::string>;

// Values stand in column order K1, K2, C3, C4 and without padding. The record pads them to the
// field lengths 3, 4, 5 and 5, so this row reads back as "A010001red  one  ".
const Row kRow1 = {"A01", "0001", "red", "one"};
const Row kRow2 = {"A01", "0002", "blue", "two"};

// SALES, and SQLDEFAULT for the statements that run on the default database, both the fake.
const std::string kDatabases = kSalesDatabase +
                               "kalvo.virtualMachine.database.logical[1].name=SQLDEFAULT\n"
                               "kalvo.virtualMachine.database.logical[1].dbType=POSTGRES\n"
                               "kalvo.virtualMachine.database.logical[1].connection=u/p@h:1/d\n";

// Five bytes describe one field: the SqlFile constructor divides the size by 5, so these 20 bytes
// give four fields.
const std::vector<unsigned char> kOrdLayout = {0, 0, 0, 3, 0, 0, 0, 0, 4, 0,
                                               0, 0, 0, 5, 0, 0, 0, 0, 5, 0};
// Key parts: K1 at key position 0 (3 bytes), K2 at 3 (4 bytes); their variables' slots 40, 42.
const std::vector<unsigned char> kOrdKeyParts = {40, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0,
                                                 42, 0, 0, 0, 0, 0, 1, 4, 0, 0, 3, 0};

// File `name` of kind `kind` as the loader leaves it: its key buffer of 7 bytes behind it.
struct SqlFile {
    // Owns the memory of the FCB and of the key buffer; fcb only points into it.
    std::unique_ptr<unsigned char[]> bytes;
    FCB* fcb;
    // The FCB holds raw pointers into layout and parts, so neither vector may grow or be
    // reassigned after construction. The unique_ptr and the declared destructor keep an SqlFile
    // from being copied or moved, which would leave those pointers behind.
    std::vector<unsigned char> layout;
    std::vector<unsigned char> parts = kOrdKeyParts;
    unsigned char record[32] = {};
    explicit SqlFile(const char* name = "%SALES%ORD", int kind = 33,
                     std::vector<unsigned char> fields = kOrdLayout)
        : layout(std::move(fields)) {
        // The parentheses zero the block, so a new file has a null TIB and counts as closed. The
        // 16 bytes beyond the FCB hold the key string, which is set up below for at most 7
        // characters.
        bytes.reset(new unsigned char[sizeof(FCB) + 16]());
        fcb = reinterpret_cast<FCB*>(bytes.get());
        setfcbname(fcb, name, int(strlen(name)));
        fcb->rcb.ftype = int16_t(kind);
        fcb->rcb.keylen = 7;
        zmlayout::strInitShort(fcb->fkey, 7);
        fcb->fdata = layout.data();
        // An empty layout gives 0 fields; the organisation 13 test relies on that.
        fcb->nfdata = uint16_t(layout.size() / 5);
        fcb->kpart = parts.data();
        fcb->nkpart = 2;
    }
    // Frees the TIB a test left open. A file declared in a test body is destroyed when the body
    // returns, which is before withTables frees the statements and the environment.
    ~SqlFile() {
        TIB* tib = this->tib();
        qgTibFree(&tib);
    }
    TIB* tib() const { return static_cast<TIB*>(fcb->rcb.tib); }
    // The key is K1 and K2 run together: "A010002" is K1 "A01" and K2 "0002", which the fake
    // driver's script names "A01|0002".
    void setKey(const char* key) { ZMStrAssignSz(reinterpret_cast<ZMStr*>(fcb->fkey), key); }
    // Blanks fill the record up to its 17 bytes and longer text is cut. "A010002blue TWO" has 15
    // characters, so C4 ends in two blanks. strnlen keeps the terminating zero out of the record.
    void setRecord(const char* text) {
        memset(record, ' ', 17);
        memcpy(record, text, strnlen(text, 17));
    }
    // Reads by the key last given to setKey and returns the record length or a status. The record
    // is zeroed first, so bytes of an earlier read cannot pass for a new row; text meant for an
    // update must therefore be set after the read.
    int32_t read(uint32_t flags) {
        memset(record, 0, sizeof record);
        return qgsql::qgSqlFRead(fcb, record, 7, flags);
    }
    std::string row() const { return std::string(reinterpret_cast<const char*>(record), 17); }
};

// A level whose files 1 .. n are the given FCBs (setfcb selects among them).
struct Level {
    fnl level{};
    std::vector<FCB*> files;
    fnl* saved = nullptr;
    // Makes this level the current one with file 1 selected, so the list needs at least one file.
    // Only one Level may live at a time, because `current` is a single pointer that the destructor
    // sets to null.
    explicit Level(std::vector<FCB*> f) : files(std::move(f)) {
        saved = currentFnl();
        setCurrentFnl(&level);
        level.curfil = 1;
        level.fcbp = files[0];
        current = this;
    }
    ~Level() {
        setCurrentFnl(saved);
        current = nullptr;
    }
    // Brings fcbp in line with curfil, which counts from 1: curfil 2 picks files[1], and a number
    // outside the list gives null. It needs a living Level, as it goes through `current`.
    static void select() {
        const int file = current->level.curfil;
        current->level.fcbp =
            file >= 1 && file <= int(current->files.size()) ? current->files[size_t(file - 1)]
                                                            : nullptr;
    }
    // Static because select is handed over as a plain function and has no object of its own.
    static Level* current;
};
Level* Level::current = nullptr;

// Full-function statements by number, where number 1 is slot 0. A test fills the slots it needs,
// and withTables frees them after the body.
Stm* gStatements[4] = {};
// Numbers outside 1 to 4 and unfilled slots both give null, which is how the tests get an
// undefined statement.
Stm* statementNumber(int16_t n) { return n >= 1 && n <= 4 ? gStatements[n - 1] : nullptr; }

// A file name leads to its table in two steps: SetUp maps "%SALES%ORD" to the definition ORDDEF,
// and withTables registers a table under that name. A new file needs both entries.
class QgFileTest : public SqlBaseTest {
protected:
    void SetUp() override {
        SqlBaseTest::SetUp();
        // The first number matches the count of columns that withTables registers for the
        // definition, here K1, K2, C3 and C4.
        neighbours.setDefinition("%SALES%ORD", {"ORDDEF", 4, 0});
        neighbours.setDefinition("%SALES%ORDK", {"ORDKDEF", 2, 0});
        neighbours.setDefinition("%SALES%CUST", {"CUSTDEF", 3, 0});
        neighbours.setDefinition("%SALES%SEQ", {"SEQDEF", 2, 3});
        neighbours.setFcbSelector(Level::select);
        // The lookup is shared by the whole process, so the earlier one is kept and TearDown puts
        // it back.
        previousLookup_ = qgSqlSetFStmLookup(statementNumber);
        for (Stm*& s : gStatements) s = nullptr;
    }
    void TearDown() override {
        qgSqlSetFStmLookup(previousLookup_);
        SqlBaseTest::TearDown();
    }

    // Runs `body` with ORDDEF, ORDKDEF (keys only) and CUSTDEF (CUSTNO 3, K2 4, NAME 5)
    // registered and the fake driver as POSTGRES for SALES and SQLDEFAULT.
    std::string withTables(const std::function<void()>& body) {
        // An ASSERT that fails inside `body` returns from `body` only, so the clean-up after it
        // still runs. If buildEnv fails, the ASSERT leaves this lambda and the body is not run at
        // all.
        return inThread(15, kDatabases, [&] {
            ASSERT_EQ(buildEnv(nullptr), 0);
            installFake(8);
            table("ORDDEF", {"K1", "K2", "C3", "C4"});
            table("ORDKDEF", {"K1", "K2"});
            table("CUSTDEF", {"CUSTNO", "K2", "NAME"});
            table("SEQDEF", {"SKEY", "STEXT"});
            // Clears the recorded driver calls, so a test counts only what its own body causes.
            fakeSqlReset();
            // The base is started; the session's start-up puts the layer ONLINE.
            qgSqlSetSysStat(SQLSYS_ONLINE);
            body();
            // The statements go before the environment they were made in.
            for (Stm*& s : gStatements) qgStmFree(&s);
            freeEnv();
        });
    }
    // Registers a table with the given columns in order. Each insert returns the table to go on
    // with, so `tab` must take the result before the next column is added.
    static void table(const char* name, std::vector<const char*> cols) {
        SqlTab* tab = qgSqlTabAlloc(name, int(strlen(name)), int(cols.size()));
        for (const char* col : cols) tab = qgSqlTabInsCol(tab, col, 0, 0);
        const uint64_t stamp[2] = {1, 2};
        qgFibAlloc(tab, 1, stamp);
    }
    // Keeps the calls that begin with "sysError" and drops other calls to the neighbours. Checks
    // that calls() is empty are stricter, as they allow no neighbour call whatever.
    Lines kernelErrors() const {
        Lines errors;
        for (const std::string& l : neighbours.calls()) {
            if (l.rfind("sysError", 0) == 0) errors.push_back(l);
        }
        return errors;
    }
    // A failed ASSERT here leaves this helper only; the calling test goes on with the file closed.
    static void open(SqlFile& f) { ASSERT_EQ(qgsql::qgSqlFOpen(f.fcb, 0), 0); }

private:
    SqlFStmLookup previousLookup_ = nullptr;
};

TEST_F(QgFileTest, OpenMakesOneTibOnTheFilesDatabaseAndCloseFreesIt) {
    withTables([&] {
        SqlFile f;
        open(f);
        TIB* tib = f.tib();
        ASSERT_NE(tib, nullptr);
        EXPECT_NE(tib->hDB, nullptr);
        // The record length is the sum of the field lengths: 3 + 4 + 5 + 5 = 17.
        EXPECT_EQ(qgStmRecL(tib->pStm), 17);
        EXPECT_EQ(fakeCallsAfter("OpenConn u/p").size(), 1u);
        open(f);
        EXPECT_EQ(f.tib(), tib) << "an open file keeps its TIB";
        EXPECT_EQ(fakeCallsAfter("OpenConn u/p").size(), 1u) << "the connection is reused";
        EXPECT_EQ(qgsql::qgSqlFClose(f.fcb), 0);
        EXPECT_EQ(f.tib(), nullptr);
        EXPECT_EQ(qgsql::qgSqlFClose(f.fcb), 0) << "a closed file closes again";

        // SetUp gives this name no definition, so the open finds no table and must leave no TIB
        // behind.
        SqlFile none("%SALES%NONE");
        neighbours.clear();
        EXPECT_EQ(qgsql::qgSqlFOpen(none.fcb, 0), QGRC_FIBNXIST);
        EXPECT_EQ(none.tib(), nullptr);
        EXPECT_EQ(neighbours.calls().back(), "sysError 370");
    });
}

TEST_F(QgFileTest, InsertWritesTheRecordAndNoRowIsQuiet) {
    withTables([&] {
        SqlFile f;
        open(f);
        f.setRecord("A010003greenthree");
        EXPECT_EQ(qgsql::qgSqlFInsert(f.fcb, f.record, 0), 0);
        const Lines parsed = fakeCallsAfter("Parse ");
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0],
                  "INSERT  INTO ORD(K1,K2,C3,C4) VALUES (:V00000,:V00001,:V00002,:V00003)");

        // The statement runs but reports no row: the caller gets a status, and the kernel hears
        // nothing.
        fakeSqlScript().execRows = 0;
        neighbours.clear();
        EXPECT_EQ(qgsql::qgSqlFInsert(f.fcb, f.record, 0), QGRC_NODATA);
        EXPECT_TRUE(neighbours.calls().empty()) << "no row is no kernel error";

        // The row count is taken back from 0, so the status can come only from the thrown error.
        fakeSqlScript().execRows = -1;
        fakeSqlScript().throwOn["Exec"] = QGRC_DUPKEY;
        EXPECT_EQ(qgsql::qgSqlFInsert(f.fcb, f.record, 0), QGRC_DUPKEY);
        EXPECT_EQ(kernelErrors(), Lines{}) << "a duplicate key is no kernel error";
    });
}

TEST_F(QgFileTest, AnUpdateNeedsTheLockedRowAndCountsItsRows) {
    withTables([&] {
        SqlFile f;
        open(f);
        f.setKey("A010002");
        fakeSqlScript().rowsFor["A01|0002"] = {kRow2};
        ASSERT_EQ(f.read(FACCESS_ONE), 17);
        EXPECT_EQ(f.tib()->pLckRdCmd, nullptr);
        // The reset also drops the scripted rows, which is why rowsFor is filled again before the
        // next read.
        fakeSqlReset();
        neighbours.clear();
        f.setRecord("A010002blue TWO");
        EXPECT_EQ(qgsql::qgSqlFUpdate(f.fcb, f.record, 0), QGRC_NULLCMD)
            << "an unlocked read allows no update";
        EXPECT_EQ(neighbours.calls().back(), "sysError 391");
        EXPECT_TRUE(fakeCallsAfter("Exec").empty()) << "the row is unchanged";

        fakeSqlScript().rowsFor["A01|0002"] = {kRow2};
        // The lock flag is what leaves pLckRdCmd set, and the update refuses to run without it.
        ASSERT_EQ(f.read(FACCESS_ONE | FACCESS_LOCK), 17);
        ASSERT_NE(f.tib()->pLckRdCmd, nullptr);
        fakeSqlReset();
        // Must follow the read, which loads the old row over the record.
        f.setRecord("A010002blue TWO");
        EXPECT_EQ(qgsql::qgSqlFUpdate(f.fcb, f.record, 0), 0);
        const Lines parsed = fakeCallsAfter("Parse ");
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0].rfind("UPDATE ORD SET", 0), 0u) << parsed[0];
        EXPECT_EQ(fakeCallsAfter("Exec").size(), 1u);

        // Another session deleted the row meanwhile.
        struct Case {
            uint32_t lockFlags;
            int32_t status;
            Lines kernel;
        };
        // With a plain lock, a missing row is a quiet QGRC_NODATA. With FACCESS_TIMESTAMP the same
        // zero count means the record is outdated, and the kernel is told with error 371. The
        // delete must answer as the update does.
        for (const Case& c : {Case{FACCESS_ONE | FACCESS_LOCK, QGRC_NODATA, {}},
                              Case{FACCESS_ONE | FACCESS_LOCK | FACCESS_TIMESTAMP,
                                   QGRC_RECOUTDATED, {"sysError 371"}}}) {
            fakeSqlReset();
            fakeSqlScript().rowsFor["A01|0002"] = {kRow2};
            ASSERT_EQ(f.read(c.lockFlags), 17);
            // Set after the read, so the row is found and locked first and only the write misses
            // it.
            fakeSqlScript().execRows = 0;
            neighbours.clear();
            EXPECT_EQ(qgsql::qgSqlFUpdate(f.fcb, f.record, 0), c.status) << c.lockFlags;
            EXPECT_EQ(kernelErrors(), c.kernel);
            fakeSqlScript().execRows = 0;
            neighbours.clear();
            EXPECT_EQ(qgsql::qgSqlFDelete(f.fcb, 0), c.status) << c.lockFlags;
        }
    });
}

TEST_F(QgFileTest, AnUpdateOfKeyColumnsOnlyRunsNoSql) {
    withTables([&] {
        // Both columns, 3 + 4 = 7 bytes, belong to the key, so there is nothing left to set and
        // the update succeeds without a statement.
        SqlFile f("%SALES%ORDK", 33, {0, 0, 0, 3, 0, 0, 0, 0, 4, 0});
        open(f);
        f.setKey("A010002");
        fakeSqlScript().rowsFor["A01|0002"] = {{"A01", "0002"}};
        ASSERT_EQ(f.read(FACCESS_ONE | FACCESS_LOCK), 7);
        fakeSqlReset();
        EXPECT_EQ(qgsql::qgSqlFUpdate(f.fcb, f.record, 0), 0);
        EXPECT_TRUE(fakeCallsAfter("Parse ").empty());
        EXPECT_TRUE(fakeCallsAfter("Exec").empty());
    });
}

TEST_F(QgFileTest, DeleteTakesTheCurrentKey) {
    withTables([&] {
        SqlFile f;
        open(f);
        // No read comes first: unlike the update, the delete needs no locked row and takes its
        // WHERE values from the key buffer.
        f.setKey("A010001");
        EXPECT_EQ(qgsql::qgSqlFDelete(f.fcb, 0), 0);
        const Lines parsed = fakeCallsAfter("Parse ");
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0], "DELETE  FROM ORD WHERE K1=:K00000 AND K2=:K00001");
    });
}

TEST_F(QgFileTest, ClearsOfTheTableAndOfAKeyRange) {
    withTables([&] {
        SqlFile closed;
        neighbours.clear();
        // A clear of a closed file returns an error, whereas an insert without a TIB ends the
        // session.
        EXPECT_EQ(qgsql::qgSqlFClear(closed.fcb, nullptr, nullptr), QGRC_DBERROR);
        EXPECT_STREQ(qgDbMgrErrCB()->pText, "File Not Open (qgSqlFClear)");
        EXPECT_EQ(neighbours.calls().back(), "sysError 366");

        SqlFile f;
        open(f);
        EXPECT_EQ(qgsql::qgSqlFClear(f.fcb, nullptr, nullptr), 0);
        EXPECT_EQ(fakeCallsAfter("Parse "), Lines{"DELETE  FROM ORD"});

        // The range of the keys that start "A0" (as the prefix clear makes it).
        fakeSqlReset();
        // K1 runs from "A0 " to "A0" and 0xFF, so "A01" lies inside. The remaining bytes cover K2
        // from lowest to highest and thus exclude nothing.
        const unsigned char low[7] = {'A', '0', ' ', 0, 0, 0, 0};
        const unsigned char high[7] = {'A', '0', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(qgsql::qgSqlFClear(f.fcb, low, high), 0);
        // The end key stops inside K1: K2 is no part of the range.
        EXPECT_EQ(fakeCallsAfter("Parse "),
                  Lines{"DELETE  FROM ORD WHERE (K1 BETWEEN :L00000 AND :H00000)"});
    });
}

TEST_F(QgFileTest, AFullFunctionSelectBecomesTheFilesReadCommand) {
    withTables([&] {
        gStatements[0] = qgStmFull(segmentBuffer({{"SELECT * FROM ORD WHERE C3 = 'red'"}}));
        SqlFile f;
        EXPECT_EQ(qgSqlFProc(f.fcb, 1, 0), 0) << "the file is opened for it";
        ASSERT_NE(f.tib(), nullptr);
        ASSERT_NE(f.tib()->pFSQLCmd, nullptr);
        EXPECT_TRUE(fakeCallsAfter("Exec").empty() && fakeCallsAfter("ExecFetch").empty())
            << "nothing runs yet";
        // `rows` answers a statement whatever its key, while rowsFor answers one key only.
        fakeSqlScript().rows = {kRow1, kRow2};
        EXPECT_EQ(f.read(FACCESS_FIRST), 17);
        EXPECT_EQ(f.row(), "A010001red  one  ");
        EXPECT_EQ(f.read(FACCESS_NEXT), 17);
        EXPECT_EQ(f.row(), "A010002blue two  ");
        neighbours.clear();
        EXPECT_EQ(f.read(FACCESS_NEXT), QGRC_NODATA);
        EXPECT_TRUE(neighbours.calls().empty());
        // Three reads share one parse, so the cursor stays open between them. The star has become
        // the column list of the table.
        EXPECT_EQ(fakeCallsAfter("Parse "), Lines{"SELECT K1,K2,C3,C4 FROM ORD WHERE  C3 = 'red'"});

        // Slot 2 was never filled, so number 3 is undefined.
        EXPECT_EQ(qgSqlFProc(f.fcb, 3, 0), QGRC_UNDEFFSQL);
        EXPECT_EQ(neighbours.calls().back(), "sysError 386");
    });
}

TEST_F(QgFileTest, OtherFullFunctionStatementsRunAtOnceOnTheDefaultDatabase) {
    withTables([&] {
        gStatements[1] = qgStmFull(segmentBuffer({{"UPDATE ORD SET C4 = 'x'"}}));
        SqlFile f;
        struct Case {
            int64_t rows;
            int32_t thrown;
            int32_t result;
        };
        // A statement that touches no row is a success, whether the driver reports 0 rows or
        // throws QGRC_NODATA. Other errors, such as QGRC_LOCKED, reach the caller.
        for (const Case& c : {Case{1, 0, 0}, Case{0, 0, 0}, Case{-1, QGRC_NODATA, 0},
                              Case{-1, QGRC_LOCKED, QGRC_LOCKED}}) {
            fakeSqlReset();
            fakeSqlScript().execRows = c.rows;
            if (c.thrown) fakeSqlScript().throwOn["Exec"] = c.thrown;
            EXPECT_EQ(qgSqlFProc(f.fcb, 2, 0), c.result) << c.rows << " " << c.thrown;
            EXPECT_EQ(fakeCallsAfter("Exec").size(), 1u);
        }
        EXPECT_EQ(f.tib(), nullptr) << "the file itself is not opened";
        // The reset in each round drops earlier calls, so this looks at the last round only, when
        // the connection was already there.
        const Lines opened = fakeCallsAfter("OpenConn ");
        EXPECT_TRUE(opened.empty()) << "SQLDEFAULT stays connected";
    });
}

TEST_F(QgFileTest, JoinsOfTheLevelsFiles) {
    withTables([&] {
        SqlFile ord;
        SqlFile cust("%SALES%CUST", 33, {0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5, 0});
        SqlFile other("%SALES%ORDK", 34, {0, 0, 0, 3, 0, 0, 0, 0, 4, 0});
        Level level({ord.fcb, cust.fcb, other.fcb});
        // File 3 takes no part in the first two joins, so a join that failed to restore the
        // current file would show. Setting curfil does not move fcbp; select does that.
        level.level.curfil = 3;
        Level::select();

        // The arguments are the first file and a count: 1, 2 joins files 1 and 2, and 2, 2 joins
        // files 2 and 3.
        EXPECT_EQ(qgSqlFJoin(int16_t(1), int16_t(1)), 0);
        EXPECT_EQ(ord.tib(), nullptr) << "one file is no join";

        EXPECT_EQ(qgSqlFJoin(int16_t(1), int16_t(2)), 0);
        ASSERT_NE(ord.tib(), nullptr);
        ASSERT_NE(cust.tib(), nullptr);
        EXPECT_TRUE(qgStmIsJoin(ord.tib()->pStm));
        EXPECT_TRUE(qgStmIsJoin(cust.tib()->pStm));
        EXPECT_EQ(level.level.curfil, 3) << "the current file is kept";
        EXPECT_EQ(level.level.fcbp, other.fcb);
        const ExpCb* condition = qgStmExpCbGet(ord.tib()->pStm, EXP_JOIN);
        ASSERT_NE(condition, nullptr);
        // CUST's K2 is ORD's; CUSTNO is no column of ORD: its key part's variable.
        const ExpNode* root = condition->root;
        // One comparison for each key column of CUST: CUSTNO on the left of the AND, K2 on the
        // right.
        ASSERT_EQ(root->op, EXP_AND);
        EXPECT_EQ(root->kids.left->op, EXP_EQ);
        EXPECT_EQ(root->kids.left->kids.right->op, EXP_VAR);
        EXPECT_EQ(root->kids.left->kids.right->var.ref, 41);
        EXPECT_EQ(root->kids.right->kids.right->op, EXP_COL);
        // Columns count from 0, so 1 is ORD's K2.
        EXPECT_EQ(root->kids.right->kids.right->col.column, 1);

        neighbours.clear();
        EXPECT_EQ(qgSqlFJoin(int16_t(2), int16_t(2)), QGRC_AFXERROR) << "kinds 33 and 34";
        EXPECT_EQ(kernelErrors(), Lines{"sysError 360"});
        // The current file is restored on the error path too.
        EXPECT_EQ(level.level.curfil, 3);
    });
}

// Organisation 13: a key of the file's key length and a text of 4,000 bytes. Where the driver
// recorded the end of the row's text, the record is blank from there to the key length and the
// length is the key length plus the driver's; without a record it is the whole record.
TEST_F(QgFileTest, AnOrganisationThirteenReadIsBlankToTheKeyLength) {
    withTables([&] {
        SqlFile f("%SALES%SEQ", 33, {});
        // Set before the open, which builds the statement with its record length of 7 + 4000 =
        // 4007.
        f.fcb->subtype = 13;
        open(f);
        ASSERT_EQ(qgStmRecL(f.tib()->pStm), 4007);
        struct Case {
            int32_t fillAt;
            int32_t extra;
            int32_t length;
            const char* head;
        };
        // Without a record of the end (-1) the length is 4007. An end at 3 blanks bytes 3 to 6, so
        // "A010001" becomes "A01    ", and the length is 7 + 5 = 12. An end at 9 lies past the
        // key, so nothing is blanked.
        for (const Case& c : {Case{-1, 0, 4007, "A010001hello"}, Case{3, 5, 12, "A01    hello"},
                              Case{9, 5, 12, "A010001hello"}}) {
            fakeSqlReset();
            fakeSqlScript().rows = {{"A010001", "hello"}};
            fakeSqlScript().seqFillAt = c.fillAt;
            fakeSqlScript().seqExtra = c.extra;
            // The 32 bytes of SqlFile's own record are too few here, so the test calls the layer
            // directly and not through read.
            std::vector<unsigned char> record(4007, 0);
            f.setKey("A010001");
            EXPECT_EQ(qgsql::qgSqlFRead(f.fcb, record.data(), 7, FACCESS_ONE), c.length)
                << c.fillAt;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data()), 12), c.head);
        }
    });
}

TEST_F(QgFileTest, BlobChunksNeedTheReadCommand) {
    withTables([&] {
        SqlFile f;
        // The file is open but has not been read, so it has no read command for the chunks to
        // belong to.
        open(f);
        char buffer[8];
        int32_t length = 8;
        EXPECT_EQ(qgSqlBlobRd(f.fcb, 3, buffer, &length), QGRC_CMDINVALID);
        EXPECT_EQ(qgSqlBlobClose(f.fcb, 3), QGRC_CMDINVALID);
        EXPECT_EQ(qgSqlBlobWrt(f.fcb, 3, "abc", &length), QGRC_NODATA);
    });
}

TEST_F(QgFileTest, WhileOfflineNoWriteReachesTheDriver) {
    withTables([&] {
        SqlFile f;
        open(f);
        f.setKey("A010001");
        f.setRecord("A010001red  one");
        gStatements[1] = qgStmFull(segmentBuffer({{"UPDATE ORD SET C4 = 'x'"}}));
        // Drops the calls made by the open, so the check for no driver calls covers the OFFLINE
        // part alone.
        fakeSqlReset();
        qgSqlSetSysStat(SQLSYS_OFFLINE);
        EXPECT_EQ(qgsql::qgSqlFInsert(f.fcb, f.record, 0), QGRC_NOCONNECT);
        EXPECT_EQ(qgsql::qgSqlFDelete(f.fcb, 0), QGRC_NOCONNECT);
        EXPECT_EQ(qgsql::qgSqlFClear(f.fcb, nullptr, nullptr), QGRC_NOCONNECT);
        EXPECT_EQ(qgSqlFShift(f.fcb, 5, 1, 3, 10, 0), QGRC_NOCONNECT);
        EXPECT_EQ(qgSqlFProc(f.fcb, 2, 0), QGRC_NOCONNECT);
        // The commit still reports success, unlike the writes, and does not reach the driver
        // either.
        EXPECT_EQ(qgsql::qgSqlFCommit(), 0);
        EXPECT_TRUE(fakeSqlCalls().empty());
        EXPECT_EQ(qgsql::qgSqlFClose(f.fcb), 0);
        EXPECT_NE(f.tib(), nullptr) << "the TIB stays while OFFLINE";
        // Back to ONLINE before the body ends, because the destructor of `f` frees the remaining
        // TIB and the environment is freed after it.
        qgSqlSetSysStat(SQLSYS_ONLINE);
    });
}

TEST_F(QgFileTest, RecordOperationsOfAFileWithoutTibEndTheSession) {
    withTables([&] {
        SqlFile f;
        bool ended = false;
        try {
            // The file was never opened. The session's end arrives here as a FakeSysexit, so the
            // test can check its status and carry on.
            qgsql::qgSqlFInsert(f.fcb, f.record, 0);
        } catch (const FakeSysexit& e) {
            ended = e.status == 1;
        }
        EXPECT_TRUE(ended);
        // Catching the C++ exception is not enough; the layer's own exception state is cleared as
        // well.
        ZemoXcptClear();
    });
}

TEST_F(QgFileTest, SqlHsFileCallsReachTheLayerOnceBound) {
    // Binding an empty seam hands back the one in force, which is kept for the end of the test.
    // qgSqlBindLayer then fills both.
    const SqlFileSeam files = qgSqlBindFiles(SqlFileSeam{});
    const SqlSeam seam = qgSqlBind(SqlSeam{});
    qgSqlBindLayer();
    withTables([&] {
        SqlFile f;
        Level level({f.fcb});
        ASSERT_EQ(qgSqlFOpen(f.fcb, "%SALES%ORD"), 0);
        ASSERT_NE(f.tib(), nullptr);
        f.setKey("A010002");
        fakeSqlScript().rowsFor["A01|0002"] = {kRow2};
        char small[10] = {};
        unsigned char key[7] = {};
        // The result is the full record length of 17 although only 10 bytes fit, so a caller can
        // tell that the record was cut.
        EXPECT_EQ(qgSqlFRead(f.fcb, "%SALES%ORD", small, 10, key, 7, FACCESS_ONE), 17);
        EXPECT_EQ(std::string(small, 10), "A010002blu") << "as much as the buffer holds";
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 7), "A010002") << "the found key";
        fakeSqlReset();
        f.setRecord("A010009new  row");
        EXPECT_EQ(qgSqlFInsert(f.fcb, "%SALES%ORD", f.record, 17, key, 7), 0);
        EXPECT_EQ(fakeCallsAfter("Exec").size(), 1u);
        EXPECT_EQ(qgSqlFClear(f.fcb, "%SALES%ORD", nullptr, nullptr, 7), 0);
        EXPECT_EQ(qgSqlCacheOpt(f.fcb), 0);
        EXPECT_EQ(qgSqlFcbIsFSql(f.fcb), 0);
        EXPECT_EQ(qgSqlFClose(f.fcb, "%SALES%ORD"), 0);
        EXPECT_EQ(f.tib(), nullptr);
    });
    // Reached even when an ASSERT in the body fails, since that leaves the body only. Later tests
    // get the earlier bindings back.
    qgSqlBind(seam);
    qgSqlBindFiles(files);
}

}  // namespace
}  // namespace kalvo::test
