// The application's own SQL statements through the base connection's text defaults: segment
// buffers as the generated-SQL loader keeps them, classified by qgStmFull, built byte for byte
// over the fake driver, bound again without text, DYNAMIC string variables spliced, the Unicode
// flag of a host variable, and the BLOCK step before a select list of the statement's own.
#include <map>
#include <string>
#include <vector>

#include "kernel/fsi/fcb.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbapi_text.h"
#include "kernel/sql/fsql_test_util.h"
#include "kernel/sql/host_variable_test_util.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgparse_test_util.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_test_util.h"
#include "tests/support/fieldmap_builders.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

struct Built {
    int32_t status = 0;
    std::string text;
    Lines binds;
    int parses = 0;
};

Built parse(DbApi* h, FullBlock& b, DbCmd* cmd, int16_t pass) {
    fakeSqlReset();
    Built out;
    out.status = dbApiSqlParse(h, cmd, b.cb, pass);
    const Lines parses = fakeCallsAfter("Parse ");
    out.parses = int(parses.size());
    if (!parses.empty()) out.text = parses.back();
    out.binds = fakeCallsAfter("Bind ");
    h->pParse = nullptr;
    return out;
}

class DbApiFSqlTest : public SqlConnectionTest {};

TEST_F(DbApiFSqlTest, StatementsAreWrittenByteForByteAndRebindWithoutText) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        bool select;
        int16_t kind;
        const char* text;
        size_t inputs;  // markers bound
    };
    const Case cases[] = {
        {"all columns", {{"SELECT * FROM CUST WHERE NAME = ", 12}, {" "}}, true, 1,
         "SELECT CUSTNO,NAME,CITY FROM CUSTOMER WHERE  NAME = :P00012 ", 1},
        {"own select list",
         {{"SELECT A , B FROM CUST C1 , OTHER O2 WHERE C1.ID = O2.ID AND C1.NAME = ", 12}, {" "}},
         true, 2,
         "SELECT  A , B FROM CUST C1 , OTHER O2 WHERE  C1.ID = O2.ID AND C1.NAME = :P00012 ", 1},
        {"update", {{"UPDATE CUST SET A = ", 16}, {" WHERE ID = ", 20}, {" "}}, false, 0,
         "UPDATE CUST SET A = :P00016 WHERE ID = :P00020 ", 2},
        {"no variables", {{"DELETE FROM CUST "}}, false, 0, "DELETE FROM CUST ", 0},
        {"dynamic select",
         {{"DYNAMIC SELECT NAME , A FROM CUST WHERE A > ", 20}, {" ", 24}, {" "}}, true, 5,
         "SELECT          NAME , A FROM CUST WHERE  A > :P00020 ORDER BY NAME ", 1},
        {"dynamic order without WHERE", {{"DYNAMIC SELECT NAME , A FROM CUST ", 24}, {" "}}, true,
         5, "SELECT          NAME , A FROM CUST ORDER BY NAME ", 0},
        {"dynamic select, double-byte text",
         {{"DYNAMIC SELECT NAME , A FROM CUST ", 32}, {" "}}, true, 5,
         "SELECT          NAME , A FROM CUST ORDER BY A ", 0},
        {"dynamic block", {{"DYNAMIC BEGIN ", 28}, {" END "}}, false, 7,
         "BEGIN         UPDATE CUST SET A = 'x'; END ", 0},
        {"WHERE ends the segment", {{"SELECT * FROM CUST WHERE"}}, true, 1,
         "SELECT CUSTNO,NAME,CITY FROM CUSTOMER", 0},
        {"no WHERE", {{"SELECT A , B FROM CUST C1 "}}, true, 2, "SELECT  A , B FROM CUST C1 ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        withConnection([&](DbApi* h) {
            HostVariables vars;
            FullBlock b(h, c.segments, c.select);
            EXPECT_EQ(b.full->full.nFuncType, c.kind);
            DbCmd* cmd = dbApiCmd(h);
            const Built text = parse(h, b, cmd, SQLPARSE_TEXT);
            ASSERT_EQ(text.status, 0);
            EXPECT_EQ(text.parses, 1);
            EXPECT_EQ(text.text, c.text);
            Lines inputs;
            for (const std::string& l : text.binds) {
                if (!l.empty() && l[0] == ' ') inputs.push_back(l);
            }
            const int16_t rebind = c.select ? SQLPARSE_BINDIN | SQLPARSE_BINDOUT : SQLPARSE_BINDIN;
            const Built again = parse(h, b, cmd, rebind);
            ASSERT_EQ(again.status, 0);
            EXPECT_EQ(again.parses, 0) << "a bind pass writes no text";
            EXPECT_EQ(again.binds, text.binds);
            // Host variables bind with no column: their lines start with the blank after it.
            EXPECT_EQ(inputs.size(), c.inputs);
            if (c.kind == 2 || c.kind == 5) {
                // The select list's columns come from the table model, in column order.
                ASSERT_GE(text.binds.size(), 2u);
                EXPECT_EQ(text.binds[0].rfind("CUSTNO ", 0), 0u) << text.binds[0];
                EXPECT_EQ(text.binds[1].rfind("NAME ", 0), 0u) << text.binds[1];
            }
            dbApiCmdFree(&cmd);
        });
    }
}

// Bit 31 of the next segment's header flags the variable before it: it binds as a wide text,
// the next one as a plain text again, in both passes.
TEST_F(DbApiFSqlTest, UnicodeHostVariableIsFlaggedWhileItBinds) {
    withConnection([](DbApi* h) {
        HostVariables vars;
        FullBlock b(h, {{"UPDATE CUST SET A = ", 16}, {" WHERE NAME = ", 12, true}, {" "}}, false);
        DbCmd* cmd = dbApiCmd(h);
        for (int16_t pass : {int16_t(SQLPARSE_TEXT), int16_t(SQLPARSE_BINDIN)}) {
            SCOPED_TRACE(pass);
            const Built built = parse(h, b, cmd, pass);
            ASSERT_EQ(built.status, 0);
            ASSERT_EQ(built.binds.size(), 2u);
            EXPECT_EQ(built.binds[0].rfind(" " + std::to_string(SQLTYPE_WCHAR) + " ", 0), 0u)
                << built.binds[0];
            EXPECT_EQ(built.binds[1].rfind(" " + std::to_string(SQLTYPE_CHAR) + " ", 0), 0u)
                << built.binds[1];
            EXPECT_FALSE(b.cb->Prm.fStat & PARAMSTAT_UNICODE) << "cleared after the last";
        }
        dbApiCmdFree(&cmd);
    });
}

// Without host variables dbAfxSqlBindParam answers 0; a copy of a spliced text that cannot be
// allocated fails the statement (nothing written in its place); a segment whose length runs past
// the buffer fails it too.
TEST_F(DbApiFSqlTest, BindParamEdges) {
    withConnection([this](DbApi* h) {
        HostVariables vars;
        {
            FullBlock none(h, {{"DELETE FROM CUST "}}, false);
            h->pParse = qgSqlBegin(nullptr, h, nullptr, none.cb, SQLPARSE_TEXT);
            qgSqlPrepare(h->pParse);
            EXPECT_EQ(dbAfxSqlBindParam(h), 0);
            EXPECT_STREQ(qgSqlTextOf(h->pParse), "DELETE FROM CUST ");
            h->pParse = nullptr;
        }
        {
            FullBlock block(h, {{"DYNAMIC BEGIN ", 28}, {" END "}}, false);
            h->pParse = qgSqlBegin(nullptr, h, nullptr, block.cb, SQLPARSE_TEXT);
            qgSqlPrepare(h->pParse);
            memory.failAt(1);
            EXPECT_EQ(statusOf([&] { dbAfxSqlBindParam(h); }), QGRC_NOMEM);
            EXPECT_TRUE(memory.failed());
            memory.failAt(0);
            EXPECT_EQ(std::string(qgSqlTextOf(h->pParse)).find("MEMORY"), std::string::npos);
            h->pParse = nullptr;
        }
        {
            FullBlock broken(h, {{"UPDATE CUST SET A = ", 16}, {" WHERE"}}, false);
            // The last segment claims more text than the buffer holds.
            SmartBuf* buf = broken.full->full.pSqlBuf;
            unsigned char* last = SmartBuf_Ptr(buf) + 2 + 8 + 20 + 4;
            last[3] = 0x7F;
            DbCmd* cmd = dbApiCmd(h);
            EXPECT_EQ(parse(h, broken, cmd, SQLPARSE_TEXT).status, QGRC_FAIL);
            EXPECT_EQ(fakeCallsAfter("Parse ").size(), 0u);
            dbApiCmdFree(&cmd);
        }
    });
}

// The BLOCK step runs before a select list of the statement's own is bound, with the file's bit
// 0x40 cleared during the step and put back as it was afterwards, also when the step throws; a
// SELECT of all columns has none.
FCB gFcb;
std::vector<int> gSeen;
bool gThrow = false;

TEST_F(DbApiFSqlTest, BlockStepBeforeAnOwnSelectList) {
    withConnection([](DbApi* h) {
        HostVariables vars;
        const SqlNeighbours saved = sqlNeighbours();
        SqlNeighbours table = saved;
        table.currentFcb = [] { return &gFcb; };
        table.blockRecord = [] {
            gSeen.push_back(gFcb.rcb.rflags);
            gFcb.rcb.rflags |= RFLAGS_FOUND;  // the step's own reads leave it set
            if (gThrow) ZemoXcptThrow(QGRC_FAIL);
            return 0;
        };
        setSqlNeighbours(table);
        struct Case {
            std::vector<Segment> segments;
            bool thrown;
            size_t steps;
            uint8_t flags;  // the file's flags before and after
        };
        const Case cases[] = {
            {{{"SELECT A , B FROM CUST "}}, false, 1, RFLAGS_FOUND | RFLAGS_LOCKED},
            {{{"SELECT A , B FROM CUST "}}, true, 1, RFLAGS_FOUND | RFLAGS_LOCKED},
            {{{"SELECT A , B FROM CUST "}}, false, 1, RFLAGS_LOCKED},
            {{{"SELECT * FROM CUST "}}, false, 0, RFLAGS_FOUND | RFLAGS_LOCKED},
        };
        for (const Case& c : cases) {
            FullBlock b(h, c.segments, true);
            DbCmd* cmd = dbApiCmd(h);
            gFcb.rcb.rflags = c.flags;
            gSeen.clear();
            gThrow = c.thrown;
            fakeSqlReset();
            EXPECT_EQ(dbApiSqlParse(h, cmd, b.cb, SQLPARSE_TEXT), c.thrown ? QGRC_FAIL : 0);
            h->pParse = nullptr;
            ASSERT_EQ(gSeen.size(), c.steps);
            if (c.steps) {
                EXPECT_EQ(gSeen[0], RFLAGS_LOCKED) << "bit 0x40 cleared during the step";
            }
            EXPECT_EQ(gFcb.rcb.rflags, c.flags);
            dbApiCmdFree(&cmd);
        }
        gThrow = false;
        setSqlNeighbours(saved);
    });
}

}  // namespace
}  // namespace kalvo::test
