// An SQL open in a real session: the file's definition comes from its FILEHDR record in a real
// repository (a temporary ZANPATH written by the record writer), and the open reaches the table
// model registered under the file's name, leaving the level's current file, its error flag and
// its next read's lock request as they were.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/sql_status_test_util.h"
#include "kernel/sql/table.h"
#include "kernel/srck/context/base_links.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "tests/support/fcb_builder.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {
namespace {

class SqlOpenTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        saved_ = sqlNeighbours();
        linkSqlToSession();
    }
    void TearDown() override {
        setSqlNeighbours(saved_);
        SessionTest::TearDown();
    }

private:
    SqlNeighbours saved_;
};

// File `index` of the running level as the loader leaves an SQL file: keys K1 CHAR(3), K2
// CHAR(4); C3, C4 CHAR(5); X5 CHAR(2) with no storage.
FCB* sqlFile(int index, const char* name) {
    FileSpec spec;
    spec.name = name;
    spec.spectype = 34;  // kind 33
    spec.keyLength = 7;
    spec.path = std::string("%SALES%") + name;
    spec.layout = {0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5, 0, 0, 0, 0, 5, 0, 0x10, 0, 0, 2, 0};
    spec.keyParts = {{0x10, 0, 1, 3, 0, 0}, {0x12, 0, 1, 4, 0, 3}};
    return addFcb(index, spec);
}

std::vector<std::pair<int, int>> refsOf(const FInst* f) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < f->nRefs; ++i) out.emplace_back(f->ColRefs[i].col, f->ColRefs[i].offset);
    return out;
}

int filehdrFcbs() {
    int n = 0;
    const fnl* level = currentFnl();
    for (int i = 1; i <= fcbLink(level->fcbtp)->slots; ++i) {
        const FCB* at = fcbAt(i);
        n += at && strcmp(reinterpret_cast<const char*>(at->fname + 2), "FILEHDR") == 0;
    }
    return n;
}

TEST_F(SqlOpenTest, TheFilehdrRecordNamesTheDefinitionTheOpenFinds) {
    writeSessionFiles();
    writeRepoFile(zanpath, repoFileTable[RF_FILEHDR],
                  {{"ORD", {{5, repoNumber("7")}, {12, repoText("POSTGRES")}}}});
    const SessionEnd end = runSession("", [&] {
        // The session starts the SQL layer and ends it.
        ASSERT_EQ(prepareSessionData(0, "OP1", "X01", true), 0);
        SqlTab* tab = qgSqlTabAlloc("ORD", 3, 5);
        for (const char* col : {"K1", "K2", "C3", "C4", "X5"}) tab = qgSqlTabInsCol(tab, col, 0, 0);
        const uint64_t stamp[2] = {1, 2};
        FIB* fib = qgFibAlloc(tab, 1, stamp);
        ASSERT_NE(fib, nullptr);
        ASSERT_TRUE(beginFcbTable(3));
        FCB* first = sqlFile(1, "ORD");
        FCB* second = sqlFile(2, "ORD");
        FCB* missing = sqlFile(3, "CUST");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(missing, nullptr);

        fnl& level = *currentFnl();
        level.curfil = 2;
        setfcb();
        FCB* const current = level.fcbp;
        fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
        setErrorFlag(false);

        FInst* a = nullptr;
        FInst* b = nullptr;
        ASSERT_EQ(statusOf([&] {
                      a = qgFInstAlloc(first, 0);
                      b = qgFInstAlloc(second, 0);
                  }),
                  0);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a->pFib, fib);
        EXPECT_EQ(refsOf(a), (std::vector<std::pair<int, int>>{{0, 0}, {1, 3}, {2, 7}, {3, 12}}));
        EXPECT_EQ(a->nRecLen, 19);
        EXPECT_STREQ(fib->pSqlTab->tabName, "ORD");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->sqldef + 2)), "ORD");
        EXPECT_EQ(first->sqlnfields, 5);
        EXPECT_EQ(first->sqlautoseq, 0);
        // One FILEHDR file serves every open of the level.
        EXPECT_EQ(filehdrFcbs(), 1);

        // A file without a FILEHDR record has no definition; the session notices nothing.
        EXPECT_EQ(statusOf([&] { qgFInstAlloc(missing, 0); }), QGRC_FIBNXIST);
        EXPECT_EQ(missing->sqldefset, 0);
        EXPECT_EQ(filehdrFcbs(), 1);

        EXPECT_EQ(level.curfil, 2);
        EXPECT_EQ(level.fcbp, current);
        EXPECT_FALSE(errorFlag());
        EXPECT_TRUE(fileLayer().dioflags & DIOFLAGS_LOCKNEXT);
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
    EXPECT_FALSE(end.jump.has_value()) << end.trace;
}

// A statement's text sets the session's logic point; an attached debugger gets the statement as
// a file event.
TEST_F(SqlOpenTest, AStatementsTextReachesTheLogicPointAndTheDebugger) {
    std::vector<std::string> calls;
    int points[2] = {-1, -1};
    const SessionEnd end = runSession("", [&] {
        const SqlStatementRecord record{0, "SELECT 1", 8};
        ThreadContext& tc = threadContext();
        lgcClearSeamCalls();
        tc.debuggerAttached = 0;
        sqlNeighbours().statementParsed(130, &record);
        points[0] = tc.logicPoint;
        tc.logicPoint = 0;
        tc.debuggerAttached = 1;
        sqlNeighbours().statementParsed(130, &record);
        points[1] = tc.logicPoint;
        tc.debuggerAttached = 0;
        calls = lgcSeamCalls();
    });
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
    EXPECT_EQ(points[0], 130);
    EXPECT_EQ(points[1], 130);
    EXPECT_EQ(calls, (std::vector<std::string>{"zanDbgCheckBreak 7"}));
}

}  // namespace
}  // namespace kalvo::test
