// The base connection's SQL text: whole statements built by SqlParse over parameter blocks of
// the fake driver's connection (which keeps every text default), byte for byte, and the bind
// pass of each registering the text pass's bindings in the same order without text.
#include "kernel/sql/dbapi_text.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/expr.h"
#include "kernel/sql/host_variable_test_util.h"
#include "kernel/sql/ord_statements_test_util.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgparse_test_util.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_test_util.h"
#include "tests/support/fieldmap_builders.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

// What one SqlParse pass left in the fake driver's call record: its status, the SQL handed to the
// driver and the bindings in the order they were registered.
struct Built {
    int32_t status = 0;
    std::string text;  // the Parse text, empty when none
    Lines binds;
    int parses = 0;
};

// SqlParse of `b` on a new command in a pass.
Built parse(DbApi* h, Block& b, DbCmd* cmd, int16_t pass) {
    // Empties the fake driver's record first, so the calls collected below belong to this pass
    // alone. Without it, a bind pass would appear to have parsed the text pass's statement again.
    fakeSqlReset();
    Built out;
    out.status = dbApiSqlParse(h, cmd, b.cb, pass);
    const Lines parses = fakeCallsAfter("Parse ");
    out.parses = int(parses.size());
    // Keeps the last text if there were several; the count in parses lets a test notice a second
    // one.
    if (!parses.empty()) out.text = parses.back();
    out.binds = fakeCallsAfter("Bind ");
    return out;
}

class DbApiTextTest : public SqlConnectionTest {
  protected:
    void SetUp() override {
        SqlConnectionTest::SetUp();
        // The host variable area lives inside the connection fixture's lifetime: built after the
        // base SetUp and destroyed before the base TearDown.
        variable_.emplace();
    }
    void TearDown() override {
        variable_.reset();
        SqlConnectionTest::TearDown();
    }

  private:
    std::optional<HostVariableArea> variable_;
};

TEST_F(DbApiTextTest, StatementsAreWrittenByteForByteAndRebindWithoutText) {
    struct Case {
        const char* what;
        int16_t type;
        uint32_t access;
        const char* key;
        const char* hiKey;
        Stm* (*statement)();
        // Compared blank for blank. Tokens carry their own blanks, so neighbours can give two:
        // "DELETE " then " FROM " makes "DELETE  FROM", and " FOR UPDATE " then " OF " makes "FOR
        // UPDATE  OF". These doubles must stay in the expected texts.
        const char* text;
        bool lowOnly = false;  // the key sets the low key alone (a read from a key prefix)
    };
    // Marker numbers do not count the markers in a text: the selection's is P00004 even in the
    // clear, where it stands alone. In the unfixed range, A010002 to A020001, BETWEEN admits every
    // row with K1 from A01 to A02, and the NOT part then trims both ends: A010001 goes because K2
    // 0001 is below 0002, A020002 goes because 0002 is above 0001, and A010009 stays.
    const Case cases[] = {
        {"exact read, ONE", PRM_SELECT, FACCESS_ONE, "A010001", nullptr, ordStatement,
         "SELECT K1,K2,C3,C4 FROM ORD WHERE K1=:K00000 AND K2=:K00001"},
        {"K1 fixed, K2 partial", PRM_SELECT, FACCESS_FIRST, "A01", nullptr, ordStatement,
         "SELECT K1,K2,C3,C4 FROM ORD WHERE K1=:K00000 AND K2>=:K00001 ORDER BY K1,K2", true},
        {"no key (K1 partial)", PRM_SELECT, FACCESS_FIRST, "", nullptr, ordStatement,
         "SELECT K1,K2,C3,C4 FROM ORD WHERE K1>=:K00000 ORDER BY K1,K2", true},
        {"the same with LOCK", PRM_SELECT, FACCESS_FIRST | FACCESS_LOCK, "", nullptr, ordStatement,
         "SELECT K1,K2,C3,C4 FROM ORD WHERE K1>=:K00000 ORDER BY K1,K2 FOR UPDATE  OF C3,C4", true},
        {"range, no fixed prefix", PRM_SELECT, FACCESS_RANGE, "A010002", "A020001", ordStatement,
         "SELECT K1,K2,C3,C4 FROM ORD WHERE (K1 BETWEEN :L00000 AND :H00000) AND  NOT ((K1=:L00000 "
         "AND K2<:L00001) OR (K1=:H00000 AND K2>:H00001)) ORDER BY K1,K2"},
        {"range, K1 fixed", PRM_SELECT, FACCESS_RANGE, "A010001", "A010009", ordStatement,
         "SELECT K1,K2,C3,C4 FROM ORD WHERE K1=:K00000 AND (K2 BETWEEN :L00001 AND :H00001) ORDER "
         "BY K1,K2"},
        {"keys and selection", PRM_SELECT, FACCESS_FIRST, "A01", nullptr,
         [] { return selectC3(ordStatement()); },
         "SELECT K1,K2,C3,C4 FROM ORD WHERE K1=:K00000 AND K2>=:K00001 AND (C3=:P00004) ORDER BY "
         "K1,K2",
         true},
        {"update", PRM_UPDATE, 0, "A010001", nullptr, ordStatement,
         "UPDATE ORD SET C3=:V00002,C4=:V00003 WHERE K1=:K00000 AND K2=:K00001"},
        {"update, keys-only file", PRM_UPDATE, 0, "A010001", nullptr,
         [] {
             // Both columns are keys, so an update has nothing to set; the expected K1=K1 keeps
             // the SET clause valid and changes no value.
             return file("ORDKEYS", "ORD", {{"K1", 3}, {"K2", 4}}, 2);
         },
         "UPDATE ORD SET K1=K1 WHERE K1=:K00000 AND K2=:K00001"},
        {"delete", PRM_DELETE, 0, "A010001", nullptr, ordStatement,
         "DELETE  FROM ORD WHERE K1=:K00000 AND K2=:K00001"},
        {"clear", PRM_CLEAR, 0, nullptr, nullptr, ordStatement, "DELETE  FROM ORD"},
        {"clear with selection", PRM_CLEAR, 0, nullptr, nullptr,
         [] { return selectC3(ordStatement()); }, "DELETE  FROM ORD WHERE (C3=:P00004)"},
        {"insert", PRM_INSERT, 0, nullptr, nullptr, ordWithX5,
         "INSERT  INTO ORD(K1,K2,C3,C4,X5) VALUES (:V00000,:V00001,:V00002,:V00003,:V00004)"},
        {"join, first read", PRM_SELECT, FACCESS_FIRST, "", nullptr, ordJoinLin,
         "SELECT F00.K1,F00.K2,F00.C3,F00.C4,F01.L1,F01.L2 FROM LIN F01,ORD F00 WHERE "
         "F00.K1>=:K00000 AND (F00.K1=F01.L1) ORDER BY F00.K1,F00.K2",
         true},
    };
    // A connection each: a table model is the database's once.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        withConnection([&](DbApi* h) {
            Stm* stm = c.statement();
            // A lowOnly case passes no key here and sets the low key on the next line instead,
            // leaving the high key unset.
            Block b(h, c.type, stm, c.access, c.lowOnly ? nullptr : c.key, c.hiKey);
            if (c.lowOnly) b.lowKeyOnly(c.key);
            DbCmd* cmd = nullptr;
            // A failed ASSERT returns from this lambda only, so the loop still goes on to the
            // remaining cases.
            ASSERT_EQ(statusOf([&] { cmd = dbApiCmd(h); }), 0);
            const Built text = parse(h, b, cmd, SQLPARSE_TEXT);
            ASSERT_EQ(text.status, 0);
            EXPECT_EQ(text.parses, 1);
            EXPECT_EQ(text.text, c.text);
            EXPECT_EQ((cmd->flags & DBCMD_QUERY) != 0, c.type == PRM_SELECT);
            // Only a SELECT has output columns to bind again; the other statements have just their
            // input markers.
            const int16_t rebind =
                c.type == PRM_SELECT ? SQLPARSE_BINDIN | SQLPARSE_BINDOUT : SQLPARSE_BINDIN;
            const Built again = parse(h, b, cmd, rebind);
            ASSERT_EQ(again.status, 0);
            EXPECT_EQ(again.parses, 0) << "a bind pass writes no text";
            // Holds because every SELECT in the table has a marker in its WHERE. One without any
            // would still bind its output columns and fail here; the plain clear is the case with
            // neither marker nor binding.
            EXPECT_EQ(text.binds.empty(), text.text.find(':') == std::string::npos);
            // Compares the order as well as the contents, since both passes must register the same
            // sequence.
            EXPECT_EQ(again.binds, text.binds);
            // The connection outlives this lambda's block and command, so it drops its pointer to
            // the statement before they go.
            h->pParse = nullptr;
            dbApiCmdFree(&cmd);
        });
    }
}

// Ignores the marker's name, so every host variable is written as a bare "?".
void questionMark(DbApi* h, const char*) { qgSqlText(h->pParse, "?"); }

// One leaf override changes every statement; a locked table without other columns keeps the
// lock clause alone; X5 takes its type's default.
TEST_F(DbApiTextTest, OverridesAndEdgesOfTheStatements) {
    withConnection([](DbApi* h) {
        ZemoClass cls = fakeSqlApiClass();
        const auto before = zemoObjSlot<DBAPI_SqlVarName>(h);
        zemoSetSlot<DBAPI_SqlVarName>(cls, questionMark);
        Block exact(h, PRM_SELECT, ordStatement(), FACCESS_ONE, "A010001");
        DbCmd* cmd = dbApiCmd(h);
        const Built marked = parse(h, exact, cmd, SQLPARSE_TEXT);
        EXPECT_EQ(marked.text, "SELECT K1,K2,C3,C4 FROM ORD WHERE K1=? AND K2=?");
        EXPECT_EQ(marked.binds.size(), 6u) << "four columns out, two keys in";
        // The override was set on the class, not on this one connection, so it is put back before
        // the next connection, whose text expects named markers again.
        zemoSetSlot<DBAPI_SqlVarName>(cls, before);
        h->pParse = nullptr;
        dbApiCmdFree(&cmd);
    });
    withConnection([](DbApi* h) {
        Block locked(h, PRM_SELECT, file("ORDKEYS", "ORD", {{"K1", 3}, {"K2", 4}}, 2),
                     FACCESS_ONE | FACCESS_LOCK, "A010001");
        DbCmd* cmd = dbApiCmd(h);
        EXPECT_EQ(parse(h, locked, cmd, SQLPARSE_TEXT).text,
                  "SELECT K1,K2 FROM ORD WHERE K1=:K00000 AND K2=:K00001 FOR UPDATE ");
        h->pParse = nullptr;
        dbApiCmdFree(&cmd);
    });
    withConnection([](DbApi* h) {
        Block insert(h, PRM_INSERT, ordWithX5());
        DbCmd* cmd = dbApiCmd(h);
        const Built built = parse(h, insert, cmd, SQLPARSE_TEXT);
        ASSERT_EQ(built.binds.size(), 5u);
        // rfind from position 0 is a prefix test; the rest of the binding's line is left
        // unchecked. The size assertion above guards the index.
        EXPECT_EQ(built.binds[4].rfind("X5 1 ", 0), 0u) << built.binds[4];
        h->pParse = nullptr;
        dbApiCmdFree(&cmd);
    });
}

// Tokens, literals and markers through the slots; a failing statement comes back from SqlParse
// as its status.
TEST_F(DbApiTextTest, LeavesAndFailures) {
    std::string trace = withConnection([](DbApi* h) {
        Block b(h, PRM_SELECT, ordStatement());
        // The leaves are called without SqlParse here, so the test itself must give the connection
        // a statement to write into.
        h->pParse = qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_TEXT);
        struct Leaf {
            std::function<void()> write;
            const char* text;
        };
        // The marker leaf must stay last: the bind pass check after the loop expects its ":K00001"
        // to be still standing.
        const Leaf leaves[] = {
            {[&] { dbApiSqlTok(h, 46); }, " ROWNUM = 1 "},
            {[&] { dbApiSqlTok(h, 0); }, ""},
            {[&] { dbApiSqlTok(h, 6); }, " FOR UPDATE "},
            {[&] { dbApiSqlConst(h, 1, "O'NEIL"); }, "'O''NEIL'"},
            {[&] { dbApiSqlConst(h, 13, "X"); }, "'X'"},
            {[&] { dbApiSqlConst(h, 2, "12.5"); }, "12.5"},
            {[&] { dbApiSqlVarName(h, "K00001"); }, ":K00001"},
        };
        for (const Leaf& l : leaves) {
            SCOPED_TRACE(l.text);
            // Starts the text afresh for each leaf, so the comparison sees that leaf's output
            // alone and not the previous ones appended to it.
            qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_TEXT);
            ASSERT_EQ(statusOf(l.write), 0);
            EXPECT_STREQ(qgSqlTextOf(h->pParse), l.text);
        }
        EXPECT_STREQ(dbAfxSqlTokText(47), nullptr);
        // One step beyond each end of the table, whose tokens run from 0 to 46. The type is
        // signed, so the lower bound needs its own check.
        for (int16_t bad : {int16_t(-1), int16_t(47)}) {
            EXPECT_EQ(statusOf([&] { dbApiSqlTok(h, bad); }), QGRC_INVALIDSQL);
        }
        // A bind pass writes no literal: the last text stands.
        qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_BINDIN);
        dbApiSqlConst(h, 1, "AB");
        EXPECT_STREQ(qgSqlTextOf(h->pParse), ":K00001");
        h->pParse = nullptr;

        // Replaces the valid SELECT type with one SqlParse rejects. Unlike the direct token calls
        // above, which throw, SqlParse catches the error and returns it as a status, with no text
        // handed to the driver.
        b.cb->Prm.nCmdType = 8;
        DbCmd* cmd = dbApiCmd(h);
        fakeSqlReset();
        EXPECT_EQ(dbApiSqlParse(h, cmd, b.cb, SQLPARSE_TEXT), QGRC_INVALIDSQL);
        EXPECT_EQ(fakeCallsAfter("Parse ").size(), 0u);
        h->pParse = nullptr;
        dbApiCmdFree(&cmd);
    });
    // The trace shows that the status came through SqlParse's own catch.
    EXPECT_NE(trace.find("dbAfxSqlParse XCPT_CATCH"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
