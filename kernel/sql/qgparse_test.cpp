// The statement builder over a parameter block of the fake driver's connection: kinds, WHERE
// kinds, the text buffer and its mark, the table and column walk of a join, variable names, the
// bindings each kind registers, the end of a text pass and of a bind pass, and the small texts.
#include "kernel/sql/qgparse.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/containers.h"
#include "kernel/base/env.h"
#include "kernel/sql/expr.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/sql_test_util.h"
#include "kernel/sql/stm.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

// A table model with CHAR columns, named `table` on the server, one file instance of it reading
// every column (the first `keys` are keys) at consecutive offsets, and its standard statement.
Stm* file(const char* definition, const char* table, std::vector<std::pair<const char*, int>> cols,
          int keys) {
    SqlTab* tab = qgSqlTabAlloc(definition, int(strlen(definition)), int(cols.size()));
    // The insert returns the table to go on with, so its result replaces tab each time; the lines
    // below use the pointer of the last insert.
    for (const auto& [name, length] : cols) tab = qgSqlTabInsCol(tab, name, SQLTYPE_CHAR, length);
    // The server name differs from the definition name: statement text shows ORD or LIN, while
    // qgSqlExtCol finds a file by ORDDEF or LINDEF.
    strcpy(tab->tabName, table);
    const uint64_t stamp[2] = {1, 2};
    FIB* fib = qgFibAlloc(tab, 1, stamp);
    SmartQ* q = SmartQ_Create(SmartQCreateArgs{qgFInstProc, fib, 0, 0, 0});
    qgFibDefQ(fib, FIBQ_FINST, q);
    const int n = int(cols.size());
    // ColRefs is the instance's trailing array, so the item's size is the offset of that array
    // plus n references, not the size of FInst.
    SmartQItem* item = SmartQ_ItemCreate(q, offsetof(FInst, ColRefs) + size_t(n) * sizeof(FInstRef));
    auto* finst = static_cast<FInst*>(SmartQ_ItemData(item));
    finst->pFib = fib;
    finst->nKeys = int16_t(keys);
    finst->nRefs = int16_t(n);
    // Offsets add up the column lengths: for ORD's 3, 4, 5 and 5 they are 0, 3, 7 and 12, and the
    // sum 17 becomes the record length.
    int16_t offset = 0;
    for (int i = 0; i < n; ++i) {
        finst->ColRefs[i] = FInstRef{int16_t(i), offset};
        offset = int16_t(offset + cols[size_t(i)].second);
    }
    finst->nRecLen = offset;
    return qgStmStd(finst, 0);
}

// The key is K1 and K2, seven bytes in all. The tests' keys build on this: "A01B002" fills both
// columns, "A01B0" ends inside K2, and "A01" covers K1 alone.
Stm* ordStatement() { return file("ORDDEF", "ORD", {{"K1", 3}, {"K2", 4}, {"C3", 5}, {"C4", 5}}, 2); }

// A parameter block of `type` over `stm` with a record buffer and, given a key, the key in a
// buffer of the file's key length (as an FCB's key buffer is).
struct Block {
    PRM prm;
    PrmCB* cb = nullptr;
    // The 17 bytes of an ORD record fit, and the eight indicators below leave two for each of its
    // four references.
    unsigned char record[32] = {};
    int16_t ind[8] = {};
    unsigned char keyBuffer[16] = {};
    Block(DbApi* h, int16_t type, Stm* stm, uint32_t access = 0, const char* key = nullptr) {
        // The order counts: init sets up the block, the record and key are added to it, and the
        // allocation at the end works from the finished block. What a test changes afterwards it
        // changes in cb->Prm.
        qgPrmInit(&prm, type, access, stm, h);
        qgPrmPreRefs(&prm, record, ind);
        if (key) {
            // The copy stops at 16 bytes while the length handed on is the whole string's, so a
            // key must not be longer than the buffer. Those used here have at most seven bytes.
            memcpy(keyBuffer, key, std::min(strlen(key), sizeof keyBuffer));
            qgPrmPreKeys(&prm, keyBuffer, int16_t(strlen(key)));
        }
        // The allocation can throw, and statusOf turns that into a status. A fatal assertion
        // cannot stand in a constructor, so a failure is recorded and the test goes on.
        EXPECT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&prm); }), 0);
    }
    // The tests declare their blocks inside the connection's callback, so a block is freed before
    // that callback returns.
    ~Block() { qgPrmCbFree(&cb); }
};

class QgParseTest : public SqlConnectionTest {};

Lines fakeLines(const std::string& prefix) {
    Lines out;
    for (const std::string& l : fakeSqlCalls()) {
        // rfind with position 0 matches at the start of the line or not at all. The order of the
        // calls is kept, which lets two passes be compared line by line.
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

TEST_F(QgParseTest, CommandTypesGiveKindsAndBindFlags) {
    struct Case {
        int16_t type;
        int16_t kind;
        int16_t flags;  // fParse after a text pass's prepare
    };
    // The flags are the text bit 1 plus the kind's bind bits: 1 + 6 = 7 for a SELECT, 1 + 2 = 3
    // for the others. CLEAR and SHIFT swap places between command type and kind. Kind 0 marks the
    // type that must be refused.
    const Case cases[] = {
        {PRM_SELECT, 1, 7}, {PRM_UPDATE, 2, 3}, {PRM_INSERT, 3, 3}, {PRM_DELETE, 4, 3},
        {PRM_CLEAR, 6, 3},  {PRM_SHIFT, 5, 3},  {8, 0, 0},
    };
    withConnection([&](DbApi* h) {
        Stm* ord = ordStatement();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.type);
            // The block is built as a SELECT and its command type is overwritten afterwards, so
            // the construction is the same for all cases, the invalid type 8 included, and the
            // refusal can come only from qgSqlPrepare.
            Block b(h, PRM_SELECT, ord);
            b.cb->Prm.nCmdType = c.type;
            ParseCtx* ctx = qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_TEXT);
            int16_t kind = -1;
            const int32_t status = statusOf([&] { kind = qgSqlPrepare(ctx); });
            if (c.kind == 0) {
                EXPECT_EQ(status, QGRC_INVALIDSQL);
                continue;
            }
            ASSERT_EQ(status, 0);
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(qgSqlType(ctx), c.kind);
            // The mask keeps the text, input and output bits, so other bits the builder may hold
            // in fParse do not matter here.
            EXPECT_EQ(ctx->fParse & 7, c.flags);
            // A bind pass adds no flags of the kind's.
            ctx = qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_BINDIN);
            ASSERT_EQ(statusOf([&] { qgSqlPrepare(ctx); }), 0);
            EXPECT_FALSE(qgSqlIsParseStm(ctx));
        }
    });
}

TEST_F(QgParseTest, WhereKindsFollowTheAccess) {
    struct Case {
        const char* what;
        int16_t kind;
        uint32_t access;
        uint32_t stat;
        const char* key;
        int where;  // -1: INVALIDSQL
    };
    // The key decides between the first rows: seven bytes are a whole key, while five fill K1 and
    // half of K2 and give the partial-key kind. In the fourth row the full-function status wins
    // over the range access.
    const Case cases[] = {
        {"select, whole key", 1, 0, 0, "A01B002", SQLWH_KEYS},
        {"select, partial key", 1, FACCESS_ONE, 0, "A01B0", SQLWH_PKEYS},
        {"select, range", 1, FACCESS_RANGE, 0, "A01B002", SQLWH_RKEYS},
        {"select, full-function", 1, FACCESS_RANGE, PARAMSTAT_FSQL, "A01", SQLWH_FSQL},
        {"clear, no key", 6, 0, 0, nullptr, SQLWH_KEYS},
        {"update on a locked row", 2, 0, PARAMSTAT_XROW, nullptr, SQLWH_CUROF},
        {"delete by key", 4, 0, 0, "A01B002", SQLWH_KEYS},
        {"shift", 5, 0, 0, nullptr, SQLWH_KEYS},
        {"insert", 3, 0, 0, nullptr, SQLWH_NONE},
        {"full-function", 7, 0, 0, nullptr, SQLWH_NONE},
        {"no such kind", 9, 0, 0, nullptr, -1},
    };
    withConnection([&](DbApi* h) {
        Stm* ord = ordStatement();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Block b(h, PRM_SELECT, ord, c.access, c.key);
            // The status bits are added to the finished block, so its construction does not depend
            // on them.
            b.cb->Prm.fStat |= c.stat;
            ParseCtx* ctx = qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_TEXT);
            // The kind is written straight into the context without qgSqlPrepare. This lets kind
            // 9, which no command type yields, reach the function, and combines kinds with a block
            // built as a SELECT.
            ctx->stmKind = c.kind;
            int where = -1;
            const int32_t status = statusOf([&] { where = qgSqlWhType(ctx); });
            if (c.where < 0) {
                EXPECT_EQ(status, QGRC_INVALIDSQL);
            } else {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(where, c.where);
            }
        }
    });
}

TEST_F(QgParseTest, TheMarkDropsATrailingSeparator) {
    withConnection([](DbApi* h) {
        Block b(h, PRM_SELECT, ordStatement());
        ParseCtx* ctx = qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_TEXT);
        qgSqlText(ctx, "SELECT ");
        // The mark is set behind a name and before its comma, and a later mark replaces the
        // earlier one. After the loop it stands behind C3, so the reset drops the last comma and
        // keeps the two before it.
        for (const char* col : {"K1", "K2", "C3"}) {
            qgSqlText(ctx, col);
            qgSqlMarkBuf(ctx);
            qgSqlText(ctx, ",");
        }
        qgSqlResetBuf(ctx);
        EXPECT_STREQ(qgSqlTextOf(ctx), "SELECT K1,K2,C3");
        qgSqlText(ctx, " FROM ORDX");
        // Backing up one byte removes the X. What remains is 15 bytes of select list and 9 bytes
        // of " FROM ORD", the 24 checked below.
        qgSqlBackupBufPos(ctx, 1);
        EXPECT_STREQ(qgSqlTextOf(ctx), "SELECT K1,K2,C3 FROM ORD");
        EXPECT_EQ(qgSqlTextLen(ctx), 24);
        // A bind pass writes no text, and the next text pass starts empty.
        ctx = qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_BINDIN);
        qgSqlText(ctx, "IGNORED");
        EXPECT_STREQ(qgSqlTextOf(ctx), "SELECT K1,K2,C3 FROM ORD");
        ctx = qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_TEXT);
        EXPECT_STREQ(qgSqlTextOf(ctx), "");
    });
}

TEST_F(QgParseTest, AJoinsTablesColumnsAndNames) {
    withConnection([](DbApi* h) {
        // The two statements become one join with ORD at position 0 and LIN at position 1; the
        // block is built over the first of them.
        Stm* chain[2] = {ordStatement(), file("LINDEF", "LIN", {{"L1", 3}, {"L2", 2}}, 2)};
        ASSERT_EQ(qgStmJoin(chain, 2), 0);
        // Three bytes fill K1 and leave K2 open, so one key column is fixed. That rules out a
        // direct hit, which the check below relies on.
        Block b(h, PRM_SELECT, chain[0], 0, "A01");
        ParseCtx* ctx = qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_TEXT);
        ASSERT_EQ(statusOf([&] { qgSqlPrepare(ctx); }), 0);
        EXPECT_TRUE(qgSqlIsJoin(ctx));
        EXPECT_FALSE(qgSqlIsDirectHit(ctx)) << "one of two key columns is fixed";

        // The walk is written into one string: k marks a key column, f one fixed by the access. A
        // wrong order, a missing column or a wrong mark then shows up in a single comparison.
        std::string walk;
        for (TabCursor* t = qgSqlTab(ctx); t; t = qgSqlTabNxt(t)) {
            walk += std::string(qgSqlTabName(t)) + " " + qgSqlTabAlias(t) + ":";
            for (ColCursor* c = qgSqlCol(t); c; c = qgSqlColNxt(c)) {
                walk += std::string(" ") + qgSqlColName(c) + (qgSqlColIsKey(c) ? "k" : "") +
                        (qgSqlColIsFxKey(c) ? "f" : "");
            }
            walk += ";";
        }
        EXPECT_EQ(walk, "ORD F00: K1kf K2k C3 C4;LIN F01: L1kf L2k;");
        EXPECT_EQ(ctx->tab->jnIdx, 0) << "the end of the tables resets the position";
        TabCursor* last = qgSqlTabLast(ctx);
        // The context has one table cursor, so last and back are the same object at different
        // times. The position and name of LIN have to be checked before the step back moves it.
        EXPECT_EQ(last->jnIdx, 1);
        EXPECT_STREQ(qgSqlTabName(last), "LIN");
        TabCursor* back = qgSqlTabPrev(last);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(qgSqlTabAlias(back), "F00");
        EXPECT_EQ(qgSqlTabPrev(back), nullptr);

        // Names: the letter, the join position and the column's index; P the reference.
        struct Name {
            int table;
            int16_t col;
            int kind;
            const char* name;
        };
        // The rows run in order, because SQLBIND_SAME takes the letter of the name before it:
        // H00002 follows from H00001. V01007 shows that the number comes from the cursor's index
        // alone, since LIN has just two columns.
        const Name names[] = {
            {0, 1, SQLBIND_KEY, "K00001"},   {1, 7, SQLBIND_VAR, "V01007"},
            {0, 0, SQLBIND_LOKEY, "L00000"}, {0, 1, SQLBIND_HIKEY, "H00001"},
            {0, 2, SQLBIND_SAME, "H00002"},
        };
        for (const Name& n : names) {
            SCOPED_TRACE(n.name);
            // The shared cursor keeps the position of the row before, so each name starts again
            // from the first table.
            TabCursor* t = qgSqlTab(ctx);
            if (n.table) t = qgSqlTabNxt(t);
            EXPECT_STREQ(qgSqlVarName(qgSqlTabCol(t, n.col), n.kind), n.name);
        }
        EXPECT_EQ(qgSqlVarName(qgSqlTabCol(qgSqlTab(ctx), 0), SQLBIND_COL), nullptr);
        // Five digits are kept from the right: 123456 loses its leading 1, and 12 is filled up
        // with zeros.
        EXPECT_STREQ(qgSqlVarName(qgSqlExtVar(ctx, 123456), SQLBIND_FVAR), "P23456");
        EXPECT_STREQ(qgSqlVarName(qgSqlExtVar(ctx, 12), SQLBIND_FVAR), "P00012");

        // Columns of a selection expression, by file and column number.
        ColCursor* l2 = qgSqlExtCol(ctx, "LINDEF", 1);
        ASSERT_NE(l2, nullptr);
        EXPECT_STREQ(qgSqlColName(l2), "L2");
        EXPECT_EQ(qgSqlColTabOf(l2)->jnIdx, 1);
        EXPECT_EQ(qgSqlExtCol(ctx, "LINDEF", 5), nullptr);
        EXPECT_EQ(qgSqlExtCol(ctx, "NONE", 0), nullptr);
    });
}

TEST_F(QgParseTest, NoColumnIsFixedWithoutKeys) {
    withConnection([](DbApi* h) {
        Block b(h, PRM_SELECT, ordStatement());
        ParseCtx* ctx = qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_TEXT);
        int fixed = 0;
        for (ColCursor* c = qgSqlCol(qgSqlTab(ctx)); c; c = qgSqlColNxt(c)) fixed += qgSqlColIsFxKey(c);
        EXPECT_EQ(fixed, 0);
        EXPECT_EQ(qgSqlColPKey(qgSqlTab(ctx)), nullptr);
        // 0xFFFF is -1 in the unsigned 16-bit result and stands for no value; 0 would be a real
        // position.
        EXPECT_EQ(qgSqlTabRange(qgSqlTab(ctx)), 0xFFFF);
        EXPECT_EQ(qgSqlSeqPos(ctx), 0xFFFF) << "not a shift";
    });
}

// Every kind registers its binding in both passes; the pass's end hands the text to the
// command only in the text pass, and binds the arrays in both.
TEST_F(QgParseTest, PassesBindTheSameAndOnlyTheTextPassParses) {
    withConnection([](DbApi* h) {
        Stm* ord = ordStatement();
        // INSERT walks every column of the table model: X5 has no reference.
        SqlTab* tab = qgStmSqlTab(ord);
        // X5 comes after the instance was built, so it is column 4 of the model while the instance
        // still has four references. The insert may hand back another table, so both pointers of
        // the file block are set before the parameter block is made.
        tab = qgSqlTabInsCol(tab, "X5", SQLTYPE_CHAR, 2);
        qgStmFib(ord)->pSqlTab = tab;
        qgStmFib(ord)->pFibName = tab;
        Block b(h, PRM_INSERT, ord);
        DbCmd* cmd = nullptr;
        ASSERT_EQ(statusOf([&] { cmd = dbApiCmd(h); }), 0);
        std::vector<Lines> passes;
        for (int16_t pass : {int16_t(SQLPARSE_TEXT), int16_t(SQLPARSE_BINDIN)}) {
            // The fake driver's record starts empty for the pass, so the lines collected below
            // belong to that pass alone.
            fakeSqlReset();
            ParseCtx* ctx = qgSqlBegin(nullptr, h, cmd, b.cb, pass);
            ASSERT_EQ(statusOf([&] {
                          qgSqlPrepare(ctx);
                          qgSqlText(ctx, "INSERT  INTO ORD(...)");
                          // The loop stands in for a driver's text slot: it names a column and
                          // then binds it. It runs unchanged in the bind pass, which is how both
                          // passes reach the same bindings in the same order.
                          for (ColCursor* c = qgSqlColAll(qgSqlTab(ctx)); c; c = qgSqlColNxt(c)) {
                              qgSqlVarName(c, SQLBIND_VAR);
                              qgSqlColBind(c, SQLBIND_VAR);
                          }
                          qgSqlEnd(ctx);
                      }),
                      0);
            passes.push_back(fakeLines("Bind"));
            if (pass == SQLPARSE_TEXT) {
                EXPECT_EQ(fakeLines("Parse"), (Lines{"Parse INSERT  INTO ORD(...)"}));
            } else {
                EXPECT_EQ(fakeLines("Parse"), Lines{});
            }
            // The input array is attached to the command in both passes; argument 1 selects it,
            // and 0 the output array that the SELECT test below checks.
            EXPECT_EQ(cmd->inSqlda, qgPrmCbSqlda(b.cb, 1));
        }
        // The size is asserted first because the checks below index up to entry 4: four referenced
        // columns and X5.
        ASSERT_EQ(passes[0].size(), 5u);
        EXPECT_EQ(passes[0], passes[1]);
        // The blank after the 3 keeps a longer number from matching. The rest of the line is left
        // unchecked.
        EXPECT_EQ(passes[0][0].rfind("Bind K1 1 3 ", 0), 0u) << passes[0][0];
        EXPECT_EQ(passes[0][4].rfind("Bind X5 1 ", 0), 0u) << "its type's default: " << passes[0][4];
    });
}

TEST_F(QgParseTest, TheTextPassReportsItsStatement) {
    // The callback is a lambda without captures, so the list it fills has to be static. A static
    // list outlives the test, hence the clear.
    static std::vector<std::string> seen;
    seen.clear();
    // The current table is copied, one entry is changed and the whole is set again, so the other
    // neighbours stay as they were.
    SqlNeighbours table = sqlNeighbours();
    table.statementParsed = [](int point, const void* record) {
        const auto* r = static_cast<const SqlStatementRecord*>(record);
        // The text is taken by its length and does not rely on a terminator.
        seen.push_back(std::to_string(point) + " " + std::to_string(r->kind) + " " +
                       std::string(r->text, size_t(r->length)));
    };
    setSqlNeighbours(table);
    const std::string trace = withConnection([](DbApi* h) {
        Block b(h, PRM_SELECT, ordStatement());
        DbCmd* cmd = nullptr;
        ASSERT_EQ(statusOf([&] { cmd = dbApiCmd(h); }), 0);
        for (int16_t pass : {int16_t(SQLPARSE_TEXT), int16_t(SQLPARSE_BINDIN)}) {
            ParseCtx* ctx = qgSqlBegin(nullptr, h, cmd, b.cb, pass);
            ASSERT_EQ(statusOf([&] {
                          qgSqlPrepare(ctx);
                          qgSqlText(ctx, "SELECT K1 FROM ORD");
                          qgSqlEnd(ctx);
                      }),
                      0);
        }
        EXPECT_EQ(cmd->outSqlda, qgPrmCbSqlda(b.cb, 0));
    });
    // One entry for two passes shows that the bind pass reports nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"130 0 SELECT K1 FROM ORD"}));
    EXPECT_NE(trace.find("Parse:hCmd="), std::string::npos);
    EXPECT_NE(trace.find("SELECT K1 FROM ORD\n"), std::string::npos);
    EXPECT_NE(trace.find("Reusing:hCmd="), std::string::npos);
}

TEST_F(QgParseTest, SequencesLiteralsAndTheDebuggersRecord) {
    struct Pad {
        int32_t value;
        int width;
        const char* text;  // null: -383
    };
    // The value is cut to its low digits or filled with zeros, so 1234 in width 2 gives 34. Width
    // 5 still works, while width 6 is refused whatever the value.
    const Pad pads[] = {{7, 3, "007"}, {1234, 2, "34"}, {1, 6, nullptr}, {42, 5, "00042"}};
    struct Literal {
        std::string text;
        bool keepHigh;
        const char* quoted;
    };
    // A quote inside is doubled and trailing blanks are cut, but an all-blank text keeps one
    // blank. Trailing zero bytes are cut as well, and trailing 0xFF bytes unless the option keeps
    // them. The explicit length 4 is needed to get zero bytes into the string.
    const Literal literals[] = {
        {"it's  ", false, "'it''s'"},
        {"   ", false, "' '"},
        {std::string("AB\xFF\xFF", 4), false, "'AB'"},
        {std::string("AB\xFF\xFF", 4), true, "'AB\xFF\xFF'"},
        {std::string("AB\0\0", 4), false, "'AB'"},
    };
    withConnection([&](DbApi* h) {
        for (const Pad& p : pads) {
            SCOPED_TRACE(p.value);
            const char* text = nullptr;
            const int32_t status = statusOf([&] { text = qgSqlSeqPad(p.value, p.width); });
            if (!p.text) {
                EXPECT_EQ(status, QGRC_SEQKEY);
            } else {
                EXPECT_STREQ(text, p.text);
            }
        }
        EXPECT_STREQ(qgSqlSeqStr(-42), "-42");
        // Zero gives an empty text rather than "0", and 123456 keeps its last five digits.
        EXPECT_STREQ(qgSqlSeqStr(0), "");
        EXPECT_STREQ(qgSqlSeqStr(123456), "23456");

        Block b(h, PRM_SELECT, ordStatement());
        for (const Literal& l : literals) {
            SCOPED_TRACE(l.quoted);
            // The option list is set on a connection that is already open, so the test depends on
            // the option being looked up when the literal is written.
            fakeSqlScript().options = l.keepHigh ? std::vector<int32_t>{2} : std::vector<int32_t>{};
            ParseCtx* ctx = qgSqlBegin(nullptr, h, nullptr, b.cb, SQLPARSE_TEXT);
            qgSqlTextConst(ctx, l.text.data(), int32_t(l.text.size()), '\'');
            EXPECT_EQ(std::string(qgSqlTextOf(ctx)), l.quoted);
        }

        XMLWriter w;
        ASSERT_EQ(XMLWriterInit(&w), 0);
        // The result is 0 whether or not something was written, so the writer's length tells that
        // an empty and a missing record leave no output.
        const SqlStatementRecord empty{5, "", 0};
        EXPECT_EQ(qgSqlWriteRelevantData(&empty, &w), 0);
        EXPECT_EQ(qgSqlWriteRelevantData(nullptr, &w), 0);
        EXPECT_EQ(XMLWriterLength(&w), 0);
        const SqlStatementRecord dynamic{5, "SELECT A FROM T WHERE A < 1", 27};
        EXPECT_EQ(qgSqlWriteRelevantData(&dynamic, &w), 0);
        const std::string xml = XMLWriterData(&w);
        EXPECT_NE(xml.find("Type 2 Dynamiv SQL full function"), std::string::npos) << xml;
        EXPECT_NE(xml.find("SELECT A FROM T WHERE A &lt; 1"), std::string::npos) << xml;
        EXPECT_LT(xml.find("RelevantData"), xml.find("Type"));
        // A kind without a description is still written, with a fallback text. The clear that
        // follows keeps the first record's output out of the search.
        const SqlStatementRecord odd{9, "X", 1};
        XMLWriterClear(&w);
        qgSqlWriteRelevantData(&odd, &w);
        EXPECT_NE(std::string(XMLWriterData(&w)).find("Unknown SQL Func Type"), std::string::npos);
        XMLWriterReset(&w);
    });
}

}  // namespace
}  // namespace kalvo::test
