// Table models, column descriptions, file info blocks with stale definitions, and file instances
// shared by equal opens.
#include "kernel/sql/table.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/sql_test_util.h"

namespace kalvo::test {
namespace {

using Desc = std::vector<unsigned char>;

// Exercises the table layer from single columns up to file opens: descriptors become SQL types,
// tables grow and are compared, loaded definitions meet the FIB of their name, and opens find or
// make file instances. The instance tests share one path: defineOrd gives the neighbour recorder
// the definition of file ORD, loadOrd registers the matching five-column table, and OrdFile
// supplies an FCB whose descriptors describe those columns. All three must be in place before
// qgFInstAlloc can succeed, and the failure cases leave one out or spoil it. Expected throws are
// read as status codes through statusOf, with 0 for none.
class TableTest : public SqlBaseTest {};

// ---- column descriptions ---------------------------------------------------------------------

struct TypeCase {
    Desc desc;
    int unicode;
    int32_t type;
    // Can differ from the width in the descriptor: types 0x1C and 0x1D with width 8 get length 5
    // and keep the 8 as precision, and type 0x20 with 10 digits gets length 22 and precision 21.
    int64_t length;
    uint16_t precision;
    int16_t scale;
    // Filled for the rows of types 8 and 7 only, whose third byte, the sign flag, is changed from
    // 0 to 1 by the call.
    Desc after;  // the descriptor afterwards (empty: unchanged)
};

// Runs each row three times: on a zeroed column (answer 1), on the column just described (1
// again), and on one whose length was spoiled (0, with the right length put back).
TEST_F(TableTest, DescriptorsBecomeSqlTypes) {
    // A plain number's precision is its integer digits plus decimals, and its length adds one for
    // a sign and one for a decimal point. Bytes 01 05 02 give precision 5 + 2 = 7 and length 7 + 1
    // + 1 = 9; bytes 00 05 00 give 5 and 5. Types 7 and 8 count a sign even when the flag was 0,
    // so 7 digits and 2 decimals give 9 and 11.
    const TypeCase cases[] = {
        {{0x80, 0x20, 0x00, 0x0A, 0x00}, 0, 10, 22, 21, 0, {}},
        {{0x80, 0x08, 0x00, 0x07, 0x02}, 0, 8, 11, 9, 2, {0x80, 0x08, 0x01, 0x07, 0x02}},
        {{0x80, 0x07, 0x00, 0x07, 0x02}, 0, 14, 11, 9, 2, {0x80, 0x07, 0x01, 0x07, 0x02}},
        {{0x80, 0x00, 0x01, 0x05, 0x02}, 0, 2, 9, 7, 2, {}},
        {{0x80, 0x00, 0x00, 0x05, 0x00}, 0, 2, 5, 5, 0, {}},
        {{0x00, 0x00, 0x00, 0x14, 0x00}, 0, 1, 20, 20, 0, {}},
        {{0x00, 0x00, 0x00, 0x14, 0x00}, 1, 13, 20, 20, 0, {}},
        {{0x00, 0x16, 0x00, 0x0A, 0x00}, 0, 3, 10, 10, 0, {}},
        {{0x80, 0x16, 0x00, 0x0A, 0x00}, 0, 3, 10, 10, 0, {}},
        {{0x00, 0x1B, 0x00, 0x10, 0x00}, 0, 4, 16, 16, 0, {}},
        {{0x00, 0x1C, 0x00, 0x08, 0x00}, 0, 7, 5, 8, 0, {}},
        {{0x00, 0x1D, 0x00, 0x08, 0x00}, 0, 6, 5, 8, 0, {}},
        {{0x00, 33, 0x00, 12, 0x00}, 0, 12, 12, 12, 0, {}},
        {{0x00, 34, 0x00, 12, 0x00}, 0, 13, 12, 12, 0, {}},
        {{0x00, 25, 0x00, 12, 0x00}, 0, 5, 12, 12, 0, {}},
        {{0x00, 6, 0x00, 12, 0x00}, 0, 2, 12, 12, 0, {}},
        {{0x40, 0x00, 0x00, 0x14, 0x00}, 0, 1, 20, 20, -1, {}},
    };
    const std::string trace = inThread(15, "", [&] {
        for (const TypeCase& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.desc) + " unicode " + std::to_string(c.unicode));
            // A working copy, because the call may write into the descriptor while the row's own
            // bytes are still needed for the comparison below.
            Desc desc = c.desc;
            SqlCol col{};
            EXPECT_EQ(qgSqlTypeDescExt(&col, desc.data(), c.unicode), 1);  // undescribed
            EXPECT_EQ(col.type, c.type);
            EXPECT_EQ(col.length, c.length);
            EXPECT_EQ(col.precision, c.precision);
            EXPECT_EQ(col.scale, c.scale);
            EXPECT_EQ(desc, c.after.empty() ? c.desc : c.after);
            // Described so already: equal. Described otherwise: rewritten.
            EXPECT_EQ(qgSqlTypeDescExt(&col, desc.data(), c.unicode), 1);
            col.length += 1;
            EXPECT_EQ(qgSqlTypeDescExt(&col, desc.data(), c.unicode), 0);
            EXPECT_EQ(col.length, c.length);
        }
    });
    // The column values alone would not show that the double-byte choice is also traced, so the
    // text collected at level 15 is searched for the message.
    EXPECT_NE(trace.find("Unicode variable detected - setting VarType to SQLTYPE_WCHAR"),
              std::string::npos);
}

// Binding needs a value that fits the column's type: a blank for texts, zero for numbers, and a
// null indicator for dates and large objects, which have no neutral value here.
TEST_F(TableTest, NeutralValuesOfDeviceVariables) {
    struct Case {
        int32_t type;
        std::string data;
        int16_t ind;
    };
    // Zero bytes are part of some values, so these strings carry explicit lengths: type 10 expects
    // 2 + 20 = 22 bytes, and types 3 and 6 expect one zero byte with indicator -1.
    const Case cases[] = {
        {1, " ", 0},
        {12, " ", 0},
        {13, " ", 0},
        {2, "0", 0},
        {10, std::string("\x01\x80", 2) + std::string(20, '\0'), 0},
        {3, std::string(1, '\0'), -1},
        {6, std::string(1, '\0'), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SqlCol col{};
        col.type = c.type;
        SqlDefVal v;
        qgSqlDefVar(&col, &v);
        // Built from v.length bytes, not as a C string, so a wrong length fails as well as wrong
        // content.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data), size_t(v.length)), c.data);
        EXPECT_EQ(v.ind, c.ind);
        EXPECT_EQ(v.precision, uint16_t(v.length));
        EXPECT_EQ(v.scale, 0);
    }
}

// ---- table models and file info blocks -------------------------------------------------------

SqlTab* ordTable(const char* name = "ORDDEF", int32_t type = 0, int64_t length = 0) {
    SqlTab* tab = qgSqlTabAlloc(name, int(strlen(name)), 2);
    // Five columns go into room for two, so the third, fourth and fifth insertion each move the
    // table. The answer has to be stored every time, because the old pointer is void after a move.
    for (const char* col : {"K1", "K2", "C3", "C4", "X5"}) {
        tab = qgSqlTabInsCol(tab, col, type, length);
    }
    return tab;
}

// Growth is by single columns, so a table made for 2 ends with capacity 5 for 5 columns and no
// spare slot.
TEST_F(TableTest, ColumnsGrowTheTableAndTablesCompareByContent) {
    inThread([] {
        SqlTab* a = ordTable();
        EXPECT_EQ(a->nCols, 5u);
        EXPECT_EQ(a->nCapacity, 5u);
        EXPECT_STREQ(a->cols[4].name, "X5");
        SqlTab* b = ordTable();
        // Name and status are changed first to show that the comparison ignores them; the
        // precision changed afterwards must make it fail.
        strcpy(b->tabName, "OTHER");
        b->status = 1;
        EXPECT_EQ(qgSqlTabCmp(a, b), 1);
        b->cols[2].precision = 3;
        EXPECT_EQ(qgSqlTabCmp(a, b), 0);
        qgSqlTabFree(&a);
        qgSqlTabFree(&b);
        EXPECT_EQ(a, nullptr);
        const std::string longName(70, 'N');
        // Zero columns are asked for and 70 characters of name given; the name must come back cut
        // to 61.
        SqlTab* c = qgSqlTabAlloc(longName.c_str(), 70, 0);
        EXPECT_EQ(std::string(c->defName), longName.substr(0, 61));
        qgSqlTabFree(&c);
    });
}

// Each case registers a table with stamp (1, 2), then a second one of the same name, and looks at
// which table the FIB holds afterwards. Whatever happens to the table, the FIB stays the same and
// takes over the new generation id and stamp.
TEST_F(TableTest, LoadedDefinitionsReplaceOrMarkTheFibStale) {
    struct Step {
        uint64_t stamp[2];
        bool different;  // a table that does not match the FIB's
        bool generated;
        bool stale;      // the FIB's table afterwards
        bool replaced;
        // A replacement under an equal stamp or with equal columns carries the old name over. One
        // that brings a changed definition starts without a name, and a refused table leaves the
        // old one in place with its name.
        bool keepsName;  // the SQL table name survives
    };
    struct Case {
        const char* what;
        bool check;
        Step step;
    };
    // Stamps compare against (1, 2): (1, 3) is newer and (1, 1) older. A differing newer table
    // marks the FIB's table stale while the check is on, but replaces it while the check is off; a
    // generation run wins even with the older stamp.
    const Case cases[] = {
        {"same stamp", true, {{1, 2}, true, false, false, true, true}},
        {"equal table", true, {{1, 3}, false, false, false, true, true}},
        {"check on, newer", true, {{1, 3}, true, false, true, false, true}},
        {"generation run", true, {{1, 1}, true, true, false, true, false}},
        {"check off, newer", false, {{1, 3}, true, false, false, true, false}},
        {"check off, older", false, {{1, 1}, true, false, true, false, true}},
        {"check off, same stamp", false, {{1, 2}, true, false, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inThread([&] {
            sqlState().enableTimestampCheck = c.check;
            const uint64_t first[2] = {1, 2};
            FIB* fib = qgFibAlloc(ordTable(), 7, first);
            ASSERT_NE(fib, nullptr);
            strcpy(fib->pSqlTab->tabName, "ORD");
            SqlTab* next = c.step.different ? ordTable("ORDDEF", 1, 9) : ordTable();
            // Status 1 on an incoming table means a generation run, but on a FIB's table it means
            // stale. The registration therefore has to clear it, which the generation run case
            // proves by expecting 0 afterwards.
            next->status = c.step.generated ? 1 : 0;
            EXPECT_EQ(qgFibAlloc(next, 8, c.step.stamp), fib);
            EXPECT_EQ(SmartQ_Count(qgDbMgrGetQ(0)), 1);
            EXPECT_EQ(fib->pSqlTab == next, c.step.replaced);
            EXPECT_EQ(fib->pFibName, fib->pSqlTab);
            EXPECT_EQ(fib->pSqlTab->status, c.step.stale ? 1 : 0);
            EXPECT_EQ(fib->nGenId, 8u);
            EXPECT_TRUE(qgFibChkTxStmp(fib, c.step.stamp));
            EXPECT_STREQ(fib->pSqlTab->tabName, c.step.keepsName ? "ORD" : "");
        });
    }
}

// Lookups go by the given length, not by a terminator: ORDDEFX with length 6 finds ORDDEF, while
// the five characters ORDDE find nothing, so a prefix is no match. A 70-character name is cut the
// same way when stored and when looked up.
TEST_F(TableTest, FibsAreFoundByTheirFullNameCutTo61) {
    inThread([] {
        EXPECT_EQ(qgFibLookup("ORDDEF", 6), nullptr);  // no queue yet
        const uint64_t stamp[2] = {0, 0};
        const std::string longName(70, 'L');
        FIB* ord = qgFibAlloc(ordTable(), 1, stamp);
        FIB* lng = qgFibAlloc(ordTable(longName.c_str()), 1, stamp);
        EXPECT_NE(ord, lng);
        EXPECT_EQ(qgFibLookup("ORDDEF", 6), ord);
        EXPECT_EQ(qgFibLookup("ORDDEFX", 6), ord);
        EXPECT_EQ(qgFibLookup("ORDDE", 5), nullptr);
        EXPECT_EQ(qgFibLookup(longName.c_str(), 70), lng);
        EXPECT_FALSE(qgFibChkTxStmp(ord, stamp)) << "(0, 0) is no stamp";
        EXPECT_TRUE(qgFibChkGenId(ord, 1));
    });
}

// ---- file instances --------------------------------------------------------------------------

// An FCB of file ORD as the FCB builder's loader order leaves it, in memory of the test's own.
struct OrdFile {
    // Zeroed, so the FCB fields not set below read as 0. It is declared before fcb, whose
    // initialiser takes its address.
    std::unique_ptr<unsigned char[]> memory{new unsigned char[sizeof(FCB) + 16]()};
    FCB* fcb = reinterpret_cast<FCB*>(memory.get());
    // The FCB points into this vector, so a test may change its bytes but must not resize it, and
    // the OrdFile has to outlive its opens.
    Desc layout;
    explicit OrdFile(const char* name = "%SALES%ORD", uint8_t subtype = 0) {
        setfcbname(fcb, name, int(strlen(name)));
        fcb->rcb.keylen = 7;
        fcb->nkpart = 2;
        fcb->subtype = subtype;
        // Five descriptors with lengths 3, 4, 5, 5 and 2. The first two make up the key, 3 + 4 =
        // 7, as keylen and nkpart say; the last has flag 0x10 and takes no storage.
        layout = {0, 0, 0, 3, 0,  0, 0, 0, 4, 0,  0, 0, 0, 5, 0,  0, 0, 0, 5, 0,
                  0x10, 0, 0, 2, 0};
        fcb->fdata = layout.data();
    }
};

void defineOrd(SqlNeighboursRecorder& n, int fields = 5, int autoSeq = 0) {
    n.setDefinition("%SALES%ORD", {"ORDDEF", fields, autoSeq});
}

FIB* loadOrd() {
    const uint64_t stamp[2] = {1, 2};
    return qgFibAlloc(ordTable(), 1, stamp);
}

std::vector<std::pair<int, int>> refsOf(const FInst* f) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < f->nRefs; ++i) out.emplace_back(f->ColRefs[i].col, f->ColRefs[i].offset);
    return out;
}

// Three opens over two FCBs must end in two instances: the plain opens agree in key count and
// references and share one, while the full-function open has a fifth reference and gets its own.
TEST_F(TableTest, EqualOpensShareOneInstance) {
    defineOrd(neighbours);
    inThread([] {
        FIB* fib = loadOrd();
        OrdFile a, b;
        FInst* first = nullptr;
        FInst* second = nullptr;
        FInst* full = nullptr;
        ASSERT_EQ(statusOf([&] {
                      first = qgFInstAlloc(a.fcb, 0);
                      second = qgFInstAlloc(b.fcb, 0);
                      full = qgFInstAlloc(b.fcb, 1);
                  }),
                  0);
        EXPECT_EQ(first, second);
        // Offsets are running sums of the lengths before each field: 0, 3, 3 + 4 = 7, 7 + 5 = 12.
        // The field without storage has no reference, yet its 2 bytes count in the record length,
        // 12 + 5 + 2 = 19.
        EXPECT_EQ(refsOf(first),
                  (std::vector<std::pair<int, int>>{{0, 0}, {1, 3}, {2, 7}, {3, 12}}));
        EXPECT_EQ(first->nRecLen, 19);
        EXPECT_EQ(first->nKeys, 2);
        EXPECT_EQ(first->nDataCols, 0);
        EXPECT_EQ(first->pFib, fib);
        EXPECT_NE(full, first);
        EXPECT_EQ(refsOf(full).back(), (std::pair<int, int>{4, 17}));
        // Four of the five fields are stored columns; in the plain open, where nothing is left out
        // of account, the count stays 0.
        EXPECT_EQ(full->nDataCols, 4);
        EXPECT_EQ(SmartQ_Count(qgFibGetQ(fib, FIBQ_FINST)), 2);
        EXPECT_STREQ(fib->pSqlTab->tabName, "ORD");
        // The accessor is unsigned, so a column of -1, no time stamp found, reads as 0xFFFF.
        EXPECT_EQ(qgFibTxColId(fib), 0xFFFF);
        EXPECT_EQ(fib->pSqlTab->cols[0].type, SQLTYPE_CHAR);
        EXPECT_EQ(fib->pSqlTab->cols[4].length, 2);
    });
    // The definition was read once per FCB.
    int reads = 0;
    // Two reads for three opens: the second open of b finds its definition fields already filled.
    for (const std::string& line : neighbours.calls()) reads += line == "fileDefinition %SALES%ORD";
    EXPECT_EQ(reads, 2);
}

TEST_F(TableTest, TimeStampColumnsAndSequenceFiles) {
    defineOrd(neighbours, 5, 3);
    inThread([] {
        FIB* fib = loadOrd();
        OrdFile stamped;
        // The type byte of the third descriptor (5 bytes each, type second) becomes 27, a time
        // stamp, so column index 2 is expected below.
        stamped.layout[2 * 5 + 1] = 27;
        ASSERT_EQ(statusOf([&] { qgFInstAlloc(stamped.fcb, 0); }), 0);
        EXPECT_EQ(qgFibTxColId(fib), 2);
        // Organisation 13: a key column and a long text, one key.
        const uint64_t stamp[2] = {1, 9};
        SqlTab* seq = qgSqlTabAlloc("ORDDEF", 6, 2);
        seq = qgSqlTabInsCol(seq, "KEYS", 0, 0);
        seq = qgSqlTabInsCol(seq, "TEXT", 0, 0);
        // With the check off, the newer stamp (1, 9) lets this two-column table replace the
        // five-column one instead of marking it stale.
        sqlState().enableTimestampCheck = false;
        qgFibAlloc(seq, 2, stamp);
        seq->status = 0;
        OrdFile sequence("%SALES%ORD", 13);
        FInst* f = nullptr;
        ASSERT_EQ(statusOf([&] { f = qgFInstAlloc(sequence.fcb, 0); }), 0);
        ASSERT_EQ(fib->pSqlTab, seq);
        EXPECT_EQ(f->nKeys, 1);
        EXPECT_EQ(f->nAutoSeq, 3);
        // The key columns are folded into one of length keylen, 7, so the text begins at offset 7.
        EXPECT_EQ(refsOf(f), (std::vector<std::pair<int, int>>{{0, 0}, {1, 7}}));
        for (int i = 0; i < 2; ++i) EXPECT_EQ(seq->cols[i].type, SQLTYPE_VARCHAR);
        EXPECT_EQ(seq->cols[0].length, 7);
        EXPECT_EQ(seq->cols[1].length, 4000);
    });
}

// Failed opens must leave the status, the error text and, in some cases, a trace line, and must
// fail before the FIB gets an instance queue. A stale table stops an open only while the
// time-stamp check is on.
TEST_F(TableTest, OpensThatCannotGoOn) {
    struct Case {
        const char* what;
        bool defined;
        int fields;
        bool loaded;
        bool stale;
        bool check;
        int32_t status;
        const char* traced;
        const char* errorText;
    };
    const Case cases[] = {
        {"no FILEHDR record", false, 5, true, false, true, QGRC_FIBNXIST, nullptr, ""},
        {"no FIB", true, 5, false, false, true, QGRC_FIBNXIST,
         "qgFInstAlloc: ***XCPT_THROW FIBNXIST\n", ""},
        {"stale, check on", true, 5, true, true, true, QGRC_DATATYPE,
         "Zemo filedef mismatch - can't continue\nFile Definition = ORDDEF\n",
         "filedef=ORDDEF Mismatch - regen required"},
        {"stale, check off", true, 5, true, true, false, 0, nullptr, ""},
        {"fewer descriptors than columns", true, 4, true, false, true, QGRC_DATATYPE, nullptr,
         "filedef=ORDDEF Mismatch - regen required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        neighbours.clear();
        if (c.defined) defineOrd(neighbours, c.fields);
        const std::string trace = inThread(15, "", [&] {
            OrdFile file(c.defined ? "%SALES%ORD" : "%SALES%NONE");
            if (c.loaded) loadOrd();
            if (c.stale) qgFibLookup("ORDDEF", 6)->pSqlTab->status = 1;
            sqlState().enableTimestampCheck = c.check;
            // Resets the error block before the open, so that text found afterwards comes from
            // this case.
            qgDbMgrInitErrCB();
            EXPECT_EQ(statusOf([&] { qgFInstAlloc(file.fcb, 0); }), c.status);
            EXPECT_STREQ(qgDbMgrErrCB()->pText, c.errorText);
            if (c.status != 0 && c.loaded) {
                EXPECT_EQ(qgFibGetQ(qgFibLookup("ORDDEF", 6), FIBQ_FINST), nullptr);
            }
        });
        if (c.traced) {
            EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
        }
    }
}

// Queues of the test's own stand in for the command, statement and parameter caches and record
// when their items are deleted.
TEST_F(TableTest, AResetDeletesTheCachesInOrder) {
    defineOrd(neighbours);
    inThread([] {
        FIB* fib = loadOrd();
        OrdFile file;
        ASSERT_EQ(statusOf([&] { qgFInstAlloc(file.fcb, 0); }), 0);
        // Static so that the queue procedure below can reach it without a capture; a capturing
        // lambda would not convert to a function pointer. It outlives a run, hence the clear.
        static std::vector<int> order;
        order.clear();
        auto make = [&](int n) {
            SmartQProc proc = [](int32_t message, int16_t, void*, void* user) -> int32_t {
                if (message == SMARTQ_MSGCB_DELETEITEM) {
                    order.push_back(int(reinterpret_cast<uintptr_t>(user)));
                }
                return 0;
            };
            // The queue's number travels as its user data, and one item per queue gives one delete
            // message each, so the record reads as the order of the queues.
            SmartQ* q = SmartQ_Create(SmartQCreateArgs{proc, reinterpret_cast<void*>(uintptr_t(n)),
                                                       0, 0, 0});
            SmartQ_ItemCreate(q, 8);
            qgFibDefQ(fib, n, q);
        };
        make(FIBQ_CMD);
        make(FIBQ_STM);
        make(FIBQ_PRM);
        qgFibReset(fib);
        EXPECT_EQ(order, (std::vector<int>{FIBQ_CMD, FIBQ_PRM, FIBQ_STM}));
        for (int n = 0; n < 4; ++n) EXPECT_EQ(qgFibGetQ(fib, n), nullptr);
        // The FIB and its table stay; the next open makes a new instance.
        EXPECT_EQ(qgFibLookup("ORDDEF", 6), fib);
        ASSERT_EQ(statusOf([&] { qgFInstAlloc(file.fcb, 0); }), 0);
        EXPECT_EQ(SmartQ_Count(qgFibGetQ(fib, FIBQ_FINST)), 1);
    });
}

}  // namespace
}  // namespace kalvo::test
