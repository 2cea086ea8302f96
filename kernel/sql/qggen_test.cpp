// The SQL of generated functions: the section the generator records (tables, statements), the
// loader's rebuild of table models and full-function statements, the cache and its stamps, and
// the old two-record format. The record stream, the scanner and the symbol table are the small
// in-memory ones of qggen_test_util.h.
#include "kernel/sql/qggen.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/fsi/fcb.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/funcq.h"
#include "kernel/sql/qggen_test_util.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_test_util.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"

namespace kalvo::test {
namespace {

// An FCB of file CUST with four text fields (CUSTNO 4, NAME, CITY 10, BALANCE 8).
struct CustFile {
    std::unique_ptr<unsigned char[]> memory{new unsigned char[sizeof(FCB) + 16]()};
    FCB* fcb = reinterpret_cast<FCB*>(memory.get());
    std::vector<unsigned char> layout{0, 0, 0, 4, 0, 0, 0, 0, 10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 8, 0};
    CustFile() {
        setfcbname(fcb, "CUST", 4);
        fcb->rcb.keylen = 4;
        fcb->nkpart = 1;
        fcb->fdata = layout.data();
    }
};

class QgGenTest : public SqlBaseTest {
protected:
    void SetUp() override {
        SqlBaseTest::SetUp();
        gen.install();
        neighbours.setDefinition("CUST", {"CUST", 4, 0});
    }
    void TearDown() override {
        gen.uninstall();
        SqlBaseTest::TearDown();
    }
    FakeGenSide gen;
};

// The CUST table as CUSTLIST's generation records it.
void generateCustTable(const char* function = "CUSTLIST", int32_t date = 20260301, int32_t time = 120000) {
    ASSERT_EQ(qgGnStart(function, int(strlen(function))), 0);
    ASSERT_EQ(qgGnTabBegin("CUST", 4, date, time), 0);
    for (const char* c : {"CUSTNO", "NAME", "CITY", "BALANCE"}) ASSERT_EQ(qgGnCol(c, int(strlen(c))), 0);
    ASSERT_EQ(qgGnTabEnd(), 0);
}

const std::string kCustSection = bytes(
    {0x08}, "CUSTLIST", {0x01, 0x30, 0x6C, 0x18, 0, 0, 0, 0, 0x00, 0x04}, "CUST",
    {0x01, 0x35, 0x25, 0xCD, 0x00, 0x01, 0xD4, 0xC0, 0x00, 0x04, 0x06}, "CUSTNO", {0x04}, "NAME",
    {0x04}, "CITY", {0x07}, "BALANCE", {0xFF});

TEST_F(QgGenTest, TheTablesOfAFunctionAreRecordedOnceEach) {
    inThread([&] {
        generateCustTable("CUSTLIST  ");  // trailing blanks are no part of the name
        // The table model and its file info block exist at once, made by a generation run.
        FIB* fib = qgFibLookup("CUST", 4);
        ASSERT_NE(fib, nullptr);
        EXPECT_EQ(qgFibSqlTab(fib)->nCols, 4u);
        EXPECT_STREQ(qgFibSqlTab(fib)->cols[3].name, "BALANCE");
        EXPECT_EQ(qgGnIsTabGen(), 0);
        // A second table of the same definition writes nothing and ignores its columns.
        ASSERT_EQ(qgGnTabBegin("CUST", 4, 20260301, 120000), 0);
        EXPECT_EQ(qgGnIsTabGen(), 1);
        EXPECT_EQ(qgGnCol("EXTRA", 5), 0);
        EXPECT_EQ(qgGnTabEnd(), 0);
        ASSERT_EQ(qgGnEnd(20260302, 101500), 0);
        EXPECT_EQ(gen.chain('J'), kCustSection);
        // The next generation writes the table again.
        generateCustTable();
        EXPECT_EQ(qgGnIsTabGen(), 0);
        ASSERT_EQ(qgGnEnd(20260302, 101600), 0);
        EXPECT_EQ(gen.chain('J'), kCustSection);
    });
}

TEST_F(QgGenTest, ATableTakes254Columns) {
    inThread([&] {
        ASSERT_EQ(qgGnStart("WIDE", 4), 0);
        ASSERT_EQ(qgGnTabBegin("WIDEDEF", 7, 1, 2), 0);
        for (int i = 1; i <= 254; ++i) {
            const std::string c = "C" + std::to_string(i);
            ASSERT_EQ(qgGnCol(c.data(), int(c.size())), 0) << i;
        }
        EXPECT_EQ(qgGnCol("C255", 4), 330);
        ASSERT_EQ(qgGnTabEnd(), 0);
        EXPECT_EQ(qgFibSqlTab(qgFibLookup("WIDEDEF", 7))->nCols, 254u);
        ASSERT_EQ(qgGnEnd(1, 2), 0);
        const std::string j = gen.chain('J');
        // name, header, tag, table name, stamps, count 254
        EXPECT_EQ(j.substr(1 + 4 + 8 + 1 + 1 + 7 + 8, 2), bytes({0x00, 0xFE}));
    });
}

// ---- statements ---------------------------------------------------------------------------------

TEST_F(QgGenTest, StatementsBecomeSegmentsAroundTheirHostVariables) {
    gen.variables = {{"ID", 321}, {"NAME", 400}};
    gen.lines = {"SELECT NAME FROM CUST", "  WHERE ID = :ID", "ENDSQL", "   ENDSQL x"};
    inThread([&] {
        ASSERT_EQ(qgGnStart("F", 1), 0);
        int32_t n = 0;
        ASSERT_EQ(qgGnSql(&n), 0);
        EXPECT_EQ(n, 1);
        ASSERT_EQ(qgGnSql(&n), 0);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(gen.rest(), " x");  // the scanner stands behind the second ENDSQL
        ASSERT_EQ(qgGnEnd(1, 1), 0);
    });
    const std::string expected =
        bytes({0x01}, "F", {0x01, 0x30, 0x6C, 0x18, 0, 0, 0, 0}) +
        bytes({0x01, 0x00, 0x00, 0x00, 0x34, 0x00, 0x01, 0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x21},
              "SELECT NAME FROM CUST WHERE ID = ", {0, 0, 0, 0, 0, 0, 0, 1, 0x20}) +
        bytes({0x01, 0x00, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + bytes({0xFF});
    EXPECT_EQ(gen.chain('J'), expected);
}

TEST_F(QgGenTest, QuotedTextsAndUnicodeVariablesKeepTheirForm) {
    gen.variables = {{"NAME", 500}};
    gen.lines = {"UPDATE T SET A = 'x ENDSQL ''y''', B = N:NAME, C = N'w' WHERE(D = :NAME)", "ENDSQL"};
    inThread([&] {
        ASSERT_EQ(qgGnStart("F", 1), 0);
        int32_t n = 0;
        ASSERT_EQ(qgGnSql(&n), 0);
        ASSERT_EQ(qgGnEnd(1, 1), 0);
    });
    const std::string j = gen.chain('J');
    const std::string item = j.substr(15, j.size() - 16);
    // Four segments: three host variables (the N'' literal a constant of the symbol table).
    const std::string first = "UPDATE T SET A = 'x ENDSQL ''y''' , B = ";
    const std::string expected =
        bytes({0x00, 0x03, 0x00, 0x00, 0x01, 0xF4}) + be32(uint32_t(first.size())) + first +
        bytes({0x00, 0x00, 0x03, 0xE8, 0x80, 0x00, 0x00, 0x07}) + " , C = " +
        bytes({0x00, 0x00, 0x01, 0xF4, 0x80, 0x00, 0x00, 0x0D}) + " WHERE ( D = " +
        bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}) + " ) ";
    EXPECT_EQ(item, expected);
    EXPECT_EQ(gen.constants, std::vector<std::string>{"w"});
}

TEST_F(QgGenTest, BadStatementsAreCompileErrors) {
    struct Case {
        std::vector<std::string> lines;
        int32_t status;
    } cases[] = {
        {{"SELECT 'open", "ENDSQL"}, 78},
        {{"SELECT A FROM B", "WHERE C = 1"}, 391},
        {{"SELECT 'ENDSQL'"}, 391},
        {{"SELECT :" + std::string(251, 'V'), "ENDSQL"}, 771},
        {{"SELECT :UNKNOWN ENDSQL"}, 72},
    };
    for (const Case& c : cases) {
        gen.lines = c.lines;
        gen.line = 0;
        gen.col = 0;
        gen.variables = {};
        int32_t n = 0, status = 0;
        std::string section;
        inThread([&] {
            ASSERT_EQ(qgGnStart("F", 1), 0);
            status = qgGnSql(&n);
            ASSERT_EQ(qgGnEnd(1, 1), 0);
        });
        EXPECT_EQ(status, c.status) << c.lines[0];
        EXPECT_EQ(n, -1);
        // Nothing of the failed statement is left in the section.
        EXPECT_EQ(gen.chain('J'), bytes({0x01}, "F", {0x01, 0x30, 0x6C, 0x18, 0, 0, 0, 0, 0xFF}));
    }
}

// ---- loading ------------------------------------------------------------------------------------

// CUSTLIST's section with CUST and "SELECT NAME FROM CUST WHERE ID = :ID".
void generateCustList(FakeGenSide& gen) {
    gen.variables = {{"ID", 321}};
    gen.lines = {"SELECT NAME FROM CUST WHERE ID = :ID ENDSQL"};
    gen.line = gen.col = 0;
    generateCustTable();
    int32_t n = 0;
    ASSERT_EQ(qgGnSql(&n), 0);
    ASSERT_EQ(qgGnEnd(20260302, 101500), 0);
}

TEST_F(QgGenTest, ALoadRebuildsTablesAndStatements) {
    CustFile cust;
    gen.files = {{"CUST", cust.fcb}};
    inThread([&] {
        generateCustList(gen);
        qgDeleteFibQ();
        ASSERT_EQ(qgGnLdFunc("CUSTLIST  ", 10, 20260302, 101500), 0);
        // The table is the file's, its columns described from the file's fields.
        SqlTab* tab = qgFibSqlTab(qgFibLookup("CUST", 4));
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->status, 0);
        EXPECT_EQ(tab->cols[0].length, 4);
        EXPECT_EQ(tab->cols[2].length, 10);
        Stm* stm = qgGnGetFStm(1);
        ASSERT_NE(stm, nullptr);
        EXPECT_EQ(stm->kind, STM_FULLSQL);
        EXPECT_EQ(stm->full.nFuncType, 2);  // a SELECT of a column list
        EXPECT_EQ(stm->full.nVars, 1);
        // The reference is the variable's storage reference.
        const unsigned char* b = SmartBuf_Ptr(stm->full.pSqlBuf);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 2), 4),
                  be32(FakeGenSide::disp(321) - 1));
        EXPECT_EQ(qgGnGetFStm(0), nullptr);
        EXPECT_EQ(qgGnGetFStm(2), nullptr);
        gen.current = "OTHER";
        EXPECT_EQ(qgGnGetFStm(1), nullptr);
    });
}

// The FILEHDR's stamps decide what a load makes of the table its own session generated: with
// them it is the table in use; without them the generation's model (names only) and the loaded
// one (described) differ with no stamp to match, and the time-stamp check marks the table stale,
// so its reads give -368 ("regen required").
TEST_F(QgGenTest, ATableGeneratedAndLoadedInOneSessionIsStaleWithoutItsStamps) {
    CustFile cust;
    gen.files = {{"CUST", cust.fcb}};
    struct Case {
        int32_t date, time;
        int status;
    } const cases[] = {{20260301, 120000, 0}, {0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        inThread([&] {
            qgDeleteFibQ();
            generateCustTable("CUSTLIST", c.date, c.time);
            ASSERT_EQ(qgGnEnd(1, 1), 0);
            ASSERT_EQ(qgGnLdFunc("CUSTLIST", 8, 1, 1), 0);
            SqlTab* tab = qgFibSqlTab(qgFibLookup("CUST", 4));
            ASSERT_NE(tab, nullptr);
            EXPECT_EQ(tab->status, c.status);
        });
    }
}

TEST_F(QgGenTest, StampsDecideWhetherASectionIsReadAgain) {
    CustFile cust;
    gen.files = {{"CUST", cust.fcb}};
    inThread([&] {
        generateCustList(gen);
        ASSERT_EQ(qgGnLdFunc("CUSTLIST", 8, 20260302, 101500), 0);
        const int64_t reads = qgGnReadCount();
        Stm* first = qgGnGetFStm(1);
        // The function's command queue lives in its entry.
        SmartQ* q = SmartQ_Create(SmartQCreateArgs{nullptr, nullptr, 0, 0, 0});
        qgFuncDefQ(FUNCQ_CMD, q);
        EXPECT_EQ(qgFuncGetQ(FUNCQ_CMD), q);
        // Equal stamps read nothing and keep everything.
        ASSERT_EQ(qgGnLdFunc("CUSTLIST", 8, 20260302, 101500), 0);
        EXPECT_EQ(qgGnReadCount(), reads);
        EXPECT_EQ(qgGnGetFStm(1), first);
        EXPECT_EQ(qgFuncGetQ(FUNCQ_CMD), q);
        // Other stamps read the section again and drop the queues.
        ASSERT_EQ(qgGnLdFunc("CUSTLIST", 8, 20260302, 101501), 0);
        EXPECT_EQ(qgGnReadCount(), reads + 1);
        EXPECT_NE(qgGnGetFStm(1), nullptr);
        EXPECT_EQ(qgFuncGetQ(FUNCQ_CMD), nullptr);
        // A generation empties the cache, but for the functions on the level stack.
        ASSERT_EQ(qgGnLdFunc("CUSTLIST", 8, 20260302, 101501), 0);
        gen.active = {"CUSTLIST"};
        generateCustList(gen);
        EXPECT_EQ(qgGnFnCount(), 1);
        ASSERT_EQ(qgGnLdFunc("CUSTLIST", 8, 20260302, 101501), 0);
        EXPECT_EQ(qgGnReadCount(), reads + 1);
        gen.active = {};
        generateCustList(gen);
        EXPECT_EQ(qgGnFnCount(), 0);
        ASSERT_EQ(qgGnLdFunc("CUSTLIST", 8, 20260302, 101501), 0);
        EXPECT_EQ(qgGnReadCount(), reads + 2);
    });
}

TEST_F(QgGenTest, CleaningDropsTheFunctionsQueuesOrTheWholeCache) {
    CustFile cust;
    gen.files = {{"CUST", cust.fcb}};
    inThread([&] {
        generateCustList(gen);
        ASSERT_EQ(qgGnLdFunc("CUSTLIST", 8, 1, 1), 0);
        qgFuncDefQ(FUNCQ_CMD, SmartQ_Create(SmartQCreateArgs{nullptr, nullptr, 0, 0, 0}));
        qgFuncDefQ(FUNCQ_PRM, SmartQ_Create(SmartQCreateArgs{nullptr, nullptr, 0, 0, 0}));
        // A function's end: its queues go, its statements stay.
        EXPECT_EQ(qgSqlCleanFFSql(0), 0);
        EXPECT_EQ(qgFuncGetQ(FUNCQ_CMD), nullptr);
        EXPECT_EQ(qgFuncGetQ(FUNCQ_PRM), nullptr);
        EXPECT_NE(qgGnGetFStm(1), nullptr);
        // Everything.
        EXPECT_EQ(qgSqlCleanFFSql(1), 0);
        EXPECT_EQ(qgGnFnCount(), 0);
        EXPECT_EQ(qgGnGetFStm(1), nullptr);
        // A load after it starts the cache again.
        ASSERT_EQ(qgGnLdFunc("CUSTLIST", 8, 1, 1), 0);
        EXPECT_NE(qgGnGetFStm(1), nullptr);
        // So does a generation, whose tables are written again: the generations are not
        // counted anew.
        qgGnFnQDelete();
        generateCustTable();
        EXPECT_EQ(qgGnIsTabGen(), 0);
        ASSERT_EQ(qgGnEnd(1, 1), 0);
        EXPECT_EQ(gen.chain('J'), kCustSection);
    });
}

TEST_F(QgGenTest, AFailedLoadLeavesTheCachedEntry) {
    CustFile cust;
    gen.files = {{"CUST", cust.fcb}};
    inThread([&] {
        generateCustList(gen);
        ASSERT_EQ(qgGnLdFunc("CUSTLIST", 8, 1, 1), 0);
        Stm* first = qgGnGetFStm(1);
        // A section naming a file the function lacks.
        gen.files = {};
        EXPECT_EQ(qgGnLdFunc("CUSTLIST", 8, 2, 2), QGRC_FAIL);
        EXPECT_EQ(qgGnGetFStm(1), first);
        // A section that cannot be read.
        gen.files = {{"CUST", cust.fcb}};
        gen.chains.erase('J');
        EXPECT_EQ(qgGnLdFunc("CUSTLIST", 8, 2, 2), QGRC_FAIL);
        EXPECT_EQ(qgGnGetFStm(1), first);
        // A segment length with bits above its low 16 set: the statement's readers would take
        // its text past the segment into the next header.
        generateCustList(gen);
        const std::string whole = gen.chain('J');
        const size_t text = whole.find("SELECT");
        ASSERT_NE(text, std::string::npos);
        std::string bad = whole;
        bad[text - 3] = char(bad[text - 3] | 0x01);
        gen.chains['J'] = bad;
        EXPECT_EQ(qgGnLdFunc("CUSTLIST", 8, 4, 4), QGRC_FAIL);
        gen.chains['J'] = whole;
        EXPECT_EQ(qgGnLdFunc("CUSTLIST", 8, 5, 5), 0);
        // Cut sections fail cleanly.
        for (size_t cut = 0; cut + 1 < whole.size(); cut += 7) {
            gen.chains['J'] = whole.substr(0, cut);
            EXPECT_NE(qgGnLdFunc("CUSTLIST", 8, 3, int32_t(cut)), 0) << cut;
        }
    });
}

TEST_F(QgGenTest, ARefusedWriteFailsTheEnd) {
    inThread([&] {
        generateCustTable();
        gen.refuseWrite = true;
        EXPECT_EQ(qgGnEnd(1, 1), QGRC_FAIL);
        gen.refuseWrite = false;
    });
}

TEST_F(QgGenTest, AChainOfManyRecordsLoadsWhole) {
    // Statements enough for a section of several read blocks.
    gen.variables = {{"ID", 321}};
    const std::string longText(300, 'X');
    gen.lines.clear();
    for (int i = 0; i < 200; ++i) gen.lines.push_back("SELECT " + longText + " WHERE ID = :ID ENDSQL");
    inThread([&] {
        ASSERT_EQ(qgGnStart("BIG", 3), 0);
        for (int i = 0; i < 200; ++i) {
            int32_t n = 0;
            ASSERT_EQ(qgGnSql(&n), 0);
            ASSERT_EQ(n, i + 1);
        }
        ASSERT_EQ(qgGnEnd(1, 1), 0);
        ASSERT_GT(gen.chain('J').size(), size_t(3 * kGnReadBlock));
        gen.current = "BIG";
        ASSERT_EQ(qgGnLdFunc("BIG", 3, 1, 1), 0);
        EXPECT_NE(qgGnGetFStm(200), nullptr);
        EXPECT_EQ(qgGnGetFStm(201), nullptr);
    });
}

TEST_F(QgGenTest, TheOldFormatGivesTheNewStatements) {
    gen.chains['J'] = oldFormatJ();
    gen.chains['K'] = oldFormatK();
    gen.current = "OLDFN";
    inThread([&] {
        ASSERT_EQ(qgGnLdFunc("OLDFN", 5, 0, 0), 0);
        SqlTab* tab = qgFibSqlTab(qgFibLookup("CUST", 4));
        ASSERT_NE(tab, nullptr);
        ASSERT_EQ(tab->nCols, 2u);
        EXPECT_STREQ(tab->cols[1].name, "NAME");
        Stm* s1 = qgGnGetFStm(1);
        Stm* s2 = qgGnGetFStm(2);
        ASSERT_NE(s1, nullptr);
        ASSERT_NE(s2, nullptr);
        EXPECT_EQ(s1->full.nVars, 2);
        EXPECT_EQ(s2->full.nVars, 0);
        SmartBuf* b = s1->full.pSqlBuf;
        const std::string got(reinterpret_cast<const char*>(SmartBuf_Ptr(b)), size_t(SmartBuf_DataLen(b)));
        const std::string head = "SELECT NAME FROM CUST WHERE ID = ";
        const std::string expected = bytes({0x00, 0x02}) + be32(FakeGenSide::disp(7) - 1) +
                                     be32(uint32_t(head.size())) + head +
                                     be32(FakeGenSide::disp(9) - 1) + be32(9) + " AND X = " +
                                     be32(0) + be32(0);
        // The statement node classifies its text in place: so does the expected buffer's.
        SmartBuf* want = SmartBuf_Create(int32_t(expected.size() + 1), 50, 0);
        SmartBuf_PutBytes(want, expected.data(), int32_t(expected.size()));
        want->dataEnd = int32_t(expected.size());
        Stm* wanted = qgStmFull(want);
        EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(SmartBuf_Ptr(want)), expected.size()));
        EXPECT_EQ(wanted->full.nFuncType, s1->full.nFuncType);
        qgStmFree(&wanted);
        // Equal (zero) stamps read nothing again.
        const int64_t reads = qgGnReadCount();
        ASSERT_EQ(qgGnLdFunc("OLDFN", 5, 0, 0), 0);
        EXPECT_EQ(qgGnReadCount(), reads);
    });
}

}  // namespace
}  // namespace kalvo::test
