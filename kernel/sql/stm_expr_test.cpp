// Statements kept once each, full-function statements classified in place, and selection
// expressions built, attached to a file's statement and rendered, over file ORD of database
// SALES opened through a test open (connection, file instance, table instance block).
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/env.h"
#include "kernel/base/fnl.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/sql.h"
#include "kernel/sql/host_variable_test_util.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/sql_test_util.h"
#include "platform/eventlog/eventlog.h"
#include "tests/support/fieldmap_builders.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

// Loaded by withOrd before buildEnv, so that findEnvStruct in testOpen has a database entry for
// SALES to find.
const std::string kSales =
    "kalvo.virtualMachine.database.logical[0].name=SALES\n"
    "kalvo.virtualMachine.database.logical[0].dbType=POSTGRES\n"
    "kalvo.virtualMachine.database.logical[0].connection=kalvo/s3cret@127.0.0.1:5432/sales\n";

// ---- the session side: a level with files 1 (ORD) and 2 (ORD again), and a test open -------

struct TestOpen {
    int32_t fail = 0;        // the open's answer instead of opening
    bool noTib = false;      // answers success without a table instance block
    // The open still succeeds and leaves a table instance block, but its hDB is null. That is how
    // qgExpCbTerm comes to answer QGRC_NOCONNECT.
    bool noConnection = false;
    int opens = 0;
};
// SetUp resets these switches. A test sets them before the first builder call that has to open a
// file, since a file that already has a block is past the open.
TestOpen gOpen;

// Makes itself the thread's current level for as long as it lives and puts the earlier one back at
// the end. Both files carry the same name but have separate blocks, so opening one leaves the
// other unopened. Index 0 stays null because file numbers start at 1.
struct Level {
    fnl level{};
    std::unique_ptr<unsigned char[]> memory[3];
    FCB* files[3] = {};
    std::vector<unsigned char> layout = {0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0,    0, 0,
                                         5, 0, 0, 0, 0, 5, 0, 0x10, 0, 0, 2, 0};
    // Blocks made by testOpen. The level owns them and releases them with operator delete,
    // matching the raw operator new there.
    std::vector<TIB*> tibs;
    fnl* saved = nullptr;
    Level() {
        saved = currentFnl();
        setCurrentFnl(&level);
        for (int i = 1; i <= 2; ++i) {
            // The trailing () zeroes the memory, so rcb.tib starts out null. ord() relies on that
            // to tell that the file is not yet open.
            memory[i].reset(new unsigned char[sizeof(FCB) + 16]());
            files[i] = reinterpret_cast<FCB*>(memory[i].get());
            setfcbname(files[i], "%SALES%ORD", 10);
            files[i]->rcb.keylen = 7;
            files[i]->nkpart = 2;
            files[i]->fdata = layout.data();
        }
        // curfil and fcbp must name the same file. Whoever changes one by hand changes the other
        // too, as the failing-open case does.
        level.curfil = 1;
        level.fcbp = files[1];
    }
    ~Level() {
        for (TIB* t : tibs) ::operator delete(t);
        setCurrentFnl(saved);
    }
};
// testOpen and selectFcb are plain functions without a context argument, so they reach the level
// through this pointer. It is set only while withOrd runs a body.
Level* gLevel = nullptr;

// Brings fcbp in line with curfil. Files 1 and 2 give their blocks, 0 gives the null entry and a
// number above 2 gives null.
void selectFcb() {
    const int file = gLevel->level.curfil;
    gLevel->level.fcbp = file <= 2 ? gLevel->files[file] : nullptr;
}

// The switches are tried in order: a set failure status wins, then noTib, and only then is
// anything built. A failure raised while building comes back as a status through statusOf, as the
// caller of an open expects.
int testOpen(void* file, const char* name) {
    ++gOpen.opens;
    if (gOpen.fail) return gOpen.fail;
    if (gOpen.noTib) return 0;
    auto* fcb = static_cast<FCB*>(file);
    return statusOf([&] {
        DbCb* db = qgDbCbAlloc(findEnvStruct(name, "SQLDEFAULT"));
        FInst* finst = qgFInstAlloc(fcb, 0);
        auto* tib = static_cast<TIB*>(::operator new(sizeof(TIB) + 16));
        memset(tib, 0, sizeof(TIB));
        tib->hDB = gOpen.noConnection ? nullptr : db->hDB;
        // The block starts on the file's plain statement in mode 0. Selections later replace pStm
        // with statements that have this one as their base.
        tib->pStm = qgStmStd(finst, 0);
        fcb->rcb.tib = tib;
        gLevel->tibs.push_back(tib);
    });
}

class StmExprTest : public SqlBaseTest {
protected:
    void SetUp() override {
        SqlBaseTest::SetUp();
        // Clears switches left by an earlier test, which would otherwise make the next open fail
        // or come back without a block.
        gOpen = TestOpen{};
        neighbours.setDefinition("%SALES%ORD", {"ORDDEF", 5, 0});
        neighbours.setFcbSelector(selectFcb);
        SqlFileSeam seam;
        seam.open = testOpen;
        // The binding outlives a single test, so the earlier one is kept here and TearDown binds
        // it again before the base class cleans up.
        previousFiles_ = qgSqlBindFiles(seam);
    }
    void TearDown() override {
        qgSqlBindFiles(previousFiles_);
        SqlBaseTest::TearDown();
    }

    // Runs `body` with ORDDEF loaded and the level's files, the fake driver as POSTGRES.
    std::string withOrd(const std::function<void()>& body, int level = 15) {
        return inThread(level, kSales, [&] {
            // A failed ASSERT leaves only this lambda: the body is skipped and withOrd still
            // returns the trace.
            ASSERT_EQ(buildEnv(nullptr), 0);
            installFake(8);
            SqlTab* tab = qgSqlTabAlloc("ORDDEF", 6, 5);
            for (const char* col : {"K1", "K2", "C3", "C4", "X5"}) {
                // The call may move the table when it grows, so its result has to replace the
                // pointer. Here the capacity of 5 holds all five columns.
                tab = qgSqlTabInsCol(tab, col, 0, 0);
            }
            const uint64_t stamp[2] = {1, 2};
            // From here on the file info block holds the table. The definition set in SetUp names
            // the same ORDDEF, which ties file %SALES%ORD to this table.
            qgFibAlloc(tab, 1, stamp);
            {
                // The inner block ends the level, and with it the table instance blocks, before
                // freeEnv takes the environment down.
                Level l;
                gLevel = &l;
                body();
                gLevel = nullptr;
            }
            freeEnv();
        });
    }

    // The table instance block of file 1, opened.
    static TIB* ord() {
        // Opens the file only once. Later calls answer the same block, so a test sees the pStm
        // that the expression builder has since changed.
        if (!gLevel->files[1]->rcb.tib) {
            EXPECT_EQ(testOpen(gLevel->files[1], "%SALES%ORD"), 0);
        }
        return static_cast<TIB*>(gLevel->files[1]->rcb.tib);
    }

private:
    SqlFileSeam previousFiles_;
};

// ---- statements --------------------------------------------------------------------------------

// A selection expression of its own heap: column `col` of ORDDEF = 'text'.
ExpCb* equalsText(int16_t col, const char* text) {
    // The control block and its three nodes come from one heap, whose handle is stored in the
    // control block. The whole tree therefore has a single lifetime.
    SmartMemHeap* heap = SmartMem_Create();
    auto* cb = static_cast<ExpCb*>(SmartMem_Alloc(heap, sizeof(ExpCb)));
    auto* column = static_cast<ExpNode*>(SmartMem_Alloc(heap, sizeof(ExpNode)));
    auto* value = static_cast<ExpNode*>(SmartMem_Alloc(heap, sizeof(ExpNode)));
    auto* eq = static_cast<ExpNode*>(SmartMem_Alloc(heap, sizeof(ExpNode)));
    column->op = EXP_COL;
    column->col.fileName = "ORDDEF";
    // Columns count from 0, so 0 is K1 and 3 is C4.
    column->col.column = col;
    value->op = EXP_STR;
    // Only the pointer is stored, so the caller's text must outlive the expression. The callers
    // pass string literals.
    value->constant.text = text;
    value->constant.length = int16_t(strlen(text));
    eq->op = EXP_EQ;
    eq->kids.left = column;
    eq->kids.right = value;
    *cb = ExpCb{EXP_WHERE, heap, eq};
    return cb;
}

TEST_F(StmExprTest, StatementsExistOnce) {
    withOrd([] {
        Stm* std0 = ord()->pStm;
        FInst* f = std0->std.pFInst;
        FIB* fib = f->pFib;
        EXPECT_EQ(qgStmStd(f, 0), std0);
        // The mode is part of a statement's identity: the same file instance in mode 1 is a second
        // statement in the same queue.
        Stm* std1 = qgStmStd(f, 1);
        EXPECT_NE(std1, std0);
        EXPECT_EQ(qgStmFib(std1), fib);
        // Four, although ORDDEF has five columns: X5 has no storage in the file and is not read.
        EXPECT_EQ(qgStmNRefs(std1), 4);
        EXPECT_EQ(qgStmRecL(std1), 19);
        // Equal conditions over one base: one statement (the second expression stays the
        // caller's).
        ExpCb* first = equalsText(0, "AB");
        // A separate tree with the same content. Finding the first statement through it shows that
        // conditions are compared by value and not by address.
        ExpCb* second = equalsText(0, "AB");
        Stm* ext = qgStmExt(std0, first);
        EXPECT_EQ(qgStmExt(std0, second), ext);
        // The statement kept the first tree, so this one is still the caller's to free. The next
        // check shows that the statement's own tree is untouched.
        qgExpCbFree(&second);
        EXPECT_EQ(qgStmExpCbGet(ext, EXP_WHERE), first);
        EXPECT_EQ(qgStmExpCbGet(ext, EXP_ORDER), nullptr);
        EXPECT_EQ(qgStmFib(ext), fib);
        EXPECT_EQ(qgStmSrchCol(ext, "C4"), 3);
        // Names are matched with case, and 0xFFFF is the answer for a name that is not found.
        EXPECT_EQ(qgStmSrchCol(ext, "c4"), 0xFFFF);
        // Joins: the same chain again is found; a longer one is another.
        Stm* a = std0;
        Stm* b = std1;
        Stm* c = qgStmStd(f, 2);
        Stm* ab[2] = {a, b};
        ASSERT_EQ(qgStmJoin(ab, 2), 0);
        // qgStmJoin overwrites its array with the chain's nodes, so the second try needs a fresh
        // array of the original statements.
        Stm* ab2[2] = {a, b};
        ASSERT_EQ(qgStmJoin(ab2, 2), 0);
        EXPECT_EQ(ab2[0], ab[0]);
        EXPECT_EQ(qgStmNext(ab[0]), ab[1]);
        // Shares its first two members with the chain above. It must still not be taken for that
        // chain, because the lengths differ.
        Stm* abc[3] = {a, b, c};
        ASSERT_EQ(qgStmJoin(abc, 3), 0);
        EXPECT_NE(abc[0], ab[0]);
        EXPECT_EQ(qgStmJnCount(abc[0]), 3);
        // Places in a chain count from 0, so the third node answers 2 while the count is 3.
        EXPECT_EQ(qgStmJnId(abc[2]), 2);
        EXPECT_EQ(qgStmLast(abc[0]), abc[2]);
        EXPECT_EQ(qgStmPrev(abc[1]), abc[0]);
        // All three places read ORDDEF, so the answer also shows that the search starts at the
        // head and stops at the first match.
        EXPECT_EQ(qgStmSrchTab(abc[0], "ORDDEF"), abc[0]);
        EXPECT_EQ(qgStmSrchTab(abc[0], "OTHER"), nullptr);
        // Freeing a cached statement only moves it to the back.
        Stm* freed = std1;
        // The call nulls the pointer it is given, so a copy is passed and std1 stays usable for
        // the comparisons below.
        qgStmFree(&freed);
        EXPECT_EQ(freed, nullptr);
        EXPECT_EQ(SmartQ_ItemData(SmartQ_Last(qgStmGetQ(fib))), std1);
        EXPECT_EQ(qgStmStd(f, 1), std1);
    });
}

// Builds the statement buffer by hand. Three 16-bit values fill bytes 0 to 5, the length takes 6
// to 9, and the text starts at 10. With `exact` the buffer ends with the text, so a 10-byte text
// gets 20 bytes; otherwise 16 spare bytes follow.
SmartBuf* fullSqlBuffer(const std::string& text, int16_t vars, bool exact) {
    const int32_t size = int32_t(kFullSqlTextAt + text.size()) + (exact ? 0 : 16);
    SmartBuf* buf = SmartBuf_Create(size, 10, 0);
    SmartBuf_PutShort(buf, uint16_t(vars));
    SmartBuf_PutShort(buf, 0);
    SmartBuf_PutShort(buf, 0);
    // Bit 31 is set on purpose: a reader that fails to mask it would take a 10-byte text for one
    // of more than two billion bytes.
    SmartBuf_PutLong(buf, uint32_t(text.size()) | 0x80000000u);
    // Written into the first segment, filling it: no terminator follows the text.
    memcpy(SmartBuf_Ptr(buf) + kFullSqlTextAt, text.data(), text.size());
    // The memcpy goes around the buffer's own put functions, so the end of the data has to be
    // moved by hand.
    buf->dataEnd = int32_t(kFullSqlTextAt + text.size());
    return buf;
}

TEST_F(StmExprTest, FullFunctionStatementsAreClassifiedInPlace) {
    struct Case {
        std::string text;
        int16_t funcType;
        int16_t outCols;
        std::string after;  // empty: unchanged
    };
    // The rewritten text keeps its length. In the first case "DYNAMIC   " takes 10 bytes; the verb
    // moves to the front and those 10 bytes become blanks after it, which with the original blank
    // makes 11. Commas inside parentheses or quotes do not add columns, and a verb must end at a
    // word boundary, so BEGINx is not a block.
    const Case cases[] = {
        {"DYNAMIC   select a, b, c from t", 5, 3,
         "select" + std::string(11, ' ') + "a, b, c from t"},
        {"SELECT * FROM CUST", 1, 0, "SELECT   FROM CUST"},
        {"SELECT CUST.* FROM CUST", 2, 255, ""},
        {"begin x", 3, 0, ""},
        {"BEGINx", 0, 0, ""},
        {"UPDATE CUST SET A = 1", 0, 0, ""},
        {"DYNAMIC SELECT", 5, 1, "SELECT" + std::string(8, ' ')},
        {"DYNAMIC BEGIN x", 7, 0, "BEGIN" + std::string(8, ' ') + " x"},
        {"DYNAMIC UPDATE T", 6, 0, "UPDATE" + std::string(8, ' ') + " T"},
        {"SELECT SUBSTR(A,1,2), B FROM T", 2, 2, ""},
        {"SELECT 'x,y', B FROM T", 2, 2, ""},
        {"SELECT A,B", 2, 1, ""},
        {"", 0, 0, ""},
    };
    inThread([&] {
        for (const Case& c : cases) {
            // Each text is tried both ending exactly at the buffer's end and with room behind it,
            // since the classification may not count on a terminator.
            for (bool exact : {true, false}) {
                SCOPED_TRACE(c.text + (exact ? " (filling its buffer)" : ""));
                Stm* stm = qgStmFull(fullSqlBuffer(c.text, 3, exact));
                EXPECT_EQ(stm->kind, STM_FULLSQL);
                EXPECT_EQ(stm->full.nVars, 3);
                EXPECT_EQ(stm->full.nFuncType, c.funcType);
                EXPECT_EQ(stm->full.nOutCols, c.outCols);
                const char* text = reinterpret_cast<const char*>(SmartBuf_Ptr(stm->full.pSqlBuf)) +
                                   kFullSqlTextAt;
                // Read by length because the text is not terminated. The original length is right
                // for the changed text too.
                EXPECT_EQ(std::string(text, c.text.size()), c.after.empty() ? c.text : c.after);
                // Two statements of the same text are never equal.
                Stm* twin = qgStmFull(fullSqlBuffer(c.text, 3, exact));
                // Full-function statements are equal only to themselves, unlike the other kinds,
                // which are shared when their content matches.
                EXPECT_EQ(qgStmCmp(stm, twin), 0);
                EXPECT_EQ(qgStmCmp(stm, stm), 1);
                qgStmFree(&twin);
                qgStmFree(&stm);
            }
        }
    });
}

// ---- expressions ---------------------------------------------------------------------------

// The text the fake driver's text slots wrote since the last call, tokens as the builder's
// token table spells them.
std::string rendered() {
    // The lookup below uses at(), which throws for a number not listed, so an unexpected token
    // cannot slip through unnoticed.
    static const std::map<int, std::string> kTokens = {
        {10, "NOT"}, {18, "AND"}, {19, "OR"}, {20, "="}, {21, "!="}, {22, ">"}, {23, "<"},
        {24, "<="}, {25, ">="}, {27, ","}, {30, "("}, {32, ")"}, {34, "+"}, {40, "DESC"}};
    std::string out;
    // Picks the text-producing calls out of the fake's record by prefix and joins them with
    // blanks. "SqlColumn K1", "SqlTok 20", "SqlConst 1 AB" become K1 = 'AB'. Kind 1 constants get
    // quotes, kind 2 stay bare, and host variables go in brackets.
    for (const std::string& line : fakeSqlCalls()) {
        std::string word;
        if (line.rfind("SqlTok ", 0) == 0) {
            word = kTokens.at(std::stoi(line.substr(7)));
        } else if (line.rfind("SqlColumn ", 0) == 0) {
            word = line.substr(10);
        } else if (line.rfind("SqlConst 1 ", 0) == 0) {
            word = "'" + line.substr(11) + "'";
        } else if (line.rfind("SqlConst 2 ", 0) == 0) {
            word = line.substr(11);
        } else if (line.rfind("SqlVarName ", 0) == 0) {
            word = "[" + line.substr(11) + "]";
        } else {
            continue;
        }
        out += (out.empty() ? "" : " ") + word;
    }
    // Empties the record, so anything else a test wants from it has to be read before this call.
    fakeSqlReset();
    return out;
}

// A SELECT's parameter block over the file's statement, with the builder's context on it for a
// text pass (fParse 1) or a bind pass (2).
class BuilderPass {
public:
    // Takes the statement that tib->pStm holds now, so the selection has to be attached before a
    // pass is built. The context is placed on the connection, where qgExpEval finds it. The final
    // reset drops the calls made by the preparation, leaving only those of the rendering.
    BuilderPass(TIB* tib, int16_t pass) : tib_(tib) {
        qgPrmInit(&prm_, PRM_SELECT, 0, tib->pStm, tib->hDB);
        qgPrmPreRefs(&prm_, record_, ind_);
        EXPECT_EQ(statusOf([&] { cb_ = qgPrmCbAlloc(&prm_); }), 0);
        int32_t flags = PRMBIND_PARSE | PRMBIND_VARS | PRMBIND_COLS;
        EXPECT_EQ(statusOf([&] { qgPrmCbPrepare(cb_, &flags); }), 0);
        tib->hDB->pParse = qgSqlBegin(nullptr, tib->hDB, nullptr, cb_, pass);
        fakeSqlReset();
    }
    ~BuilderPass() {
        // The context was begun over cb_, so the connection lets go of it before cb_ is freed.
        tib_->hDB->pParse = nullptr;
        qgPrmCbFree(&cb_);
    }

private:
    // Every host variable of the expressions is its one text field.
    HostVariableArea variable_;
    TIB* tib_;
    PRM prm_;
    PrmCB* cb_ = nullptr;
    unsigned char record_[32] = {};
    int16_t ind_[8] = {};
};

// Renders the file's expression of `kind` in a text pass (fParse 1) or a bind pass (2); the
// driver's calls stay in the fake's record.
void render(TIB* tib, int32_t kind, int16_t pass) {
    BuilderPass builder(tib, pass);
    // The statement must already hold an expression of this kind, since the answer is used without
    // a null check.
    EXPECT_EQ(statusOf([&] { qgExpEval(qgStmExpCbGet(tib->pStm, kind)->root, tib->hDB); }), 0);
}

// Operands come first and the operator follows, as on a stack. Three comparisons are left over
// with no operator joining them. qgExpCbTerm joins them with AND from the right, giving A AND (B
// AND C), and attaches the result to the file's statement.
void selectKeys(int32_t variable) {
    qgExpCbInit(EXP_WHERE);
    qgExpCol(1, 0);
    qgExpConst(1, "AB", 2);
    qgExpOp(EXP_EQ);
    qgExpCol(1, 1);
    qgExpConst(2, "12", 2);
    qgExpOp(EXP_GT);
    qgExpCol(1, 2);
    qgExpVar(variable);
    qgExpOp(EXP_NE);
    qgExpCbTerm();
}

TEST_F(StmExprTest, ConditionsAndOrderingsRender) {
    withOrd([] {
        TIB* tib = ord();
        Stm* standard = tib->pStm;
        ASSERT_EQ(statusOf([] { selectKeys(12); }), 0);
        ASSERT_NE(tib->pStm, standard);
        EXPECT_EQ(tib->pStm->ext.pBase, standard);
        render(tib, EXP_WHERE, 1);
        // Variable 12 appears under the name P00012, and each comparison and each AND gets its own
        // parentheses.
        EXPECT_EQ(rendered(), "( ( K1 = 'AB' ) AND ( ( K2 > 12 ) AND ( C3 != [P00012] ) ) )");
        // A bind pass only binds the variable.
        render(tib, EXP_WHERE, 2);
        Lines binds;
        // Collected before rendered() is called, because that call empties the record. The Sqlda
        // calls are left out, so only the bind itself should remain.
        for (const std::string& call : fakeSqlCalls()) {
            if (call.rfind("Sqlda", 0) != 0) binds.push_back(call);
        }
        EXPECT_EQ(rendered(), "");
        ASSERT_EQ(binds.size(), 1u) << testing::PrintToString(binds);
        EXPECT_EQ(binds[0].rfind("Bind ", 0), 0u) << binds[0];
        EXPECT_NE(binds[0].find("[KALVO"), std::string::npos) << binds[0];
        // The ordering goes over the selection.
        ASSERT_EQ(statusOf([] {
                      qgExpCbInit(EXP_ORDER);
                      qgExpCol(1, 2);
                      // Ascending order renders no word of its own, so C3 stands bare while C4 is
                      // followed by DESC. The comma comes from the rendering.
                      qgExpOp(EXP_ASC);
                      qgExpCol(1, 3);
                      qgExpOp(EXP_DESC);
                      qgExpCbTerm();
                  }),
                  0);
        render(tib, EXP_ORDER, 1);
        EXPECT_EQ(rendered(), "C3 , C4 DESC");
        // The condition now lies below the ordering, and the search still reaches it by walking
        // inwards.
        EXPECT_NE(qgStmExpCbGet(tib->pStm, EXP_WHERE), nullptr);
        // Stored trees come back by key; NOT renders before its operand.
        ASSERT_EQ(statusOf([] {
                      qgExpCbInit(EXP_WHERE);
                      qgExpCol(1, 0);
                      qgExpConst(12, "X", 1);
                      qgExpOp(EXP_EQ);
                      // Takes the comparison off the stack and keeps it under key 7. The
                      // qgExpVar(7) that follows then puts back the stored tree, whereas the 12 in
                      // selectKeys, with nothing stored under it, means a host variable.
                      qgExpStore(7);
                      qgExpVar(7);
                      qgExpOp(EXP_NOT);
                      qgExpCbTerm();
                  }),
                  0);
        render(tib, EXP_WHERE, 1);
        EXPECT_EQ(rendered(), "NOT ( K1 = 'X' )");
    });
}

TEST_F(StmExprTest, TheSameSelectionKeepsTheStatementAndItsCache) {
    withOrd([] {
        TIB* tib = ord();
        Stm* standard = tib->pStm;
        FIB* fib = qgStmFib(standard);
        ASSERT_EQ(statusOf([] { selectKeys(12); }), 0);
        Stm* selected = tib->pStm;
        const int16_t count = SmartQ_Count(qgStmGetQ(fib));
        ASSERT_EQ(statusOf([] { selectKeys(12); }), 0);
        EXPECT_EQ(tib->pStm, selected);
        EXPECT_EQ(SmartQ_Count(qgStmGetQ(fib)), count);
        // Another variable is another selection, over the same base.
        ASSERT_EQ(statusOf([] { selectKeys(13); }), 0);
        EXPECT_NE(tib->pStm, selected);
        // A new condition takes the place of the old one instead of nesting over it, so the base
        // is still the plain statement.
        EXPECT_EQ(tib->pStm->ext.pBase, standard);
        // Alternating selections find their statements again: two conditions in all.
        for (const char* value : {"X", "Y", "X", "Y"}) {
            ASSERT_EQ(statusOf([&] {
                          qgExpCbInit(EXP_WHERE);
                          qgExpCol(1, 0);
                          qgExpConst(1, value, 1);
                          qgExpOp(EXP_EQ);
                          qgExpCbTerm();
                      }),
                      0);
            EXPECT_EQ(tib->pStm->ext.pBase, standard);
        }
        // The three additions are the selection with variable 13, the one with X and the one with
        // Y. The second X and Y add nothing.
        EXPECT_EQ(SmartQ_Count(qgStmGetQ(fib)), count + 3);
        // An empty expression attaches nothing.
        Stm* before = tib->pStm;
        qgExpCbInit(EXP_WHERE);
        qgExpCbTerm();
        EXPECT_EQ(tib->pStm, before);
    });
}

TEST_F(StmExprTest, BuilderFailures) {
    const std::string trace = withOrd([] {
        EXPECT_EQ(statusOf([] {
                      qgExpCbInit(EXP_WHERE);
                      qgExpOp(41);
                  }),
                  QGRC_INVALIDEXP);
        EXPECT_EQ(statusOf([] {
                      qgExpCbInit(EXP_WHERE);
                      // One operand more than the stack holds: the 65th push fails.
                      for (int i = 0; i < 65; ++i) qgExpConst(2, "1", 1);
                  }),
                  QGRC_FAIL);
        EXPECT_EQ(statusOf([] {
                      qgExpCbInit(EXP_WHERE);
                      // An operator with no operands on the stack fails too.
                      qgExpOp(EXP_AND);
                  }),
                  QGRC_FAIL);
        EXPECT_EQ(statusOf([] {
                      qgExpCbInit(EXP_WHERE);
                      // Keys 0 to 63 fill the table of stored trees. Replacing key 3 still works,
                      // but key 64 would be a 65th entry. Each store also takes its constant off
                      // the stack; otherwise the 65th push would fail first.
                      for (int i = 0; i < 64; ++i) {
                          qgExpConst(2, "1", 1);
                          qgExpStore(i);
                      }
                      qgExpConst(2, "1", 1);
                      qgExpStore(3);  // an existing key is replaced
                      qgExpConst(2, "1", 1);
                      qgExpStore(64);
                  }),
                  QGRC_FAIL);
        EXPECT_EQ(statusOf([] { qgExpEval(nullptr, nullptr); }), QGRC_INVALIDEXP);
        // Drops the half-built expression that the failures left behind before a new one is begun.
        qgExpCbQuit();
        // A column that the statement does not read (X5 has no storage).
        TIB* tib = ord();
        ASSERT_EQ(statusOf([] {
                      qgExpCbInit(EXP_WHERE);
                      // Index 4 is X5. Building and attaching the condition succeeds, and the
                      // column is refused only when the expression is evaluated.
                      qgExpCol(1, 4);
                      qgExpConst(1, "A", 1);
                      qgExpOp(EXP_EQ);
                      qgExpCbTerm();
                  }),
                  0);
        BuilderPass builder(tib, 1);
        const ExpNode* root = qgStmExpCbGet(tib->pStm, EXP_WHERE)->root;
        EXPECT_EQ(statusOf([&] { qgExpEval(root, tib->hDB); }), QGRC_INVALIDEXP);
    });
    EXPECT_NE(trace.find("qgExpOp: ***XCPT_THROW INVALIDEXP\n"), std::string::npos);
    // Several cases answer QGRC_FAIL, so the trace is what shows that the limit of the stored-tree
    // table was the one reached.
    EXPECT_NE(trace.find("qgExpCol: ***XCPT_THROW (i >= VAR_TAB_SIZE)\n"), std::string::npos);
}

TEST_F(StmExprTest, FilesThatCannotTakeAnExpression) {
    withOrd([] {
        // The open fails: its status, and file 2 current again.
        gLevel->level.curfil = 2;
        gLevel->level.fcbp = gLevel->files[2];
        gOpen.fail = QGRC_FIBNXIST;
        EXPECT_EQ(statusOf([] {
                      qgExpCbInit(EXP_WHERE);
                      qgExpCol(1, 0);
                  }),
                  QGRC_FIBNXIST);
        EXPECT_EQ(gLevel->level.curfil, 2);
        EXPECT_EQ(gLevel->level.fcbp, gLevel->files[2]);
        qgExpCbQuit();
        // No connection.
        gOpen = TestOpen{};
        gOpen.noConnection = true;
        EXPECT_EQ(statusOf([] {
                      qgExpCbInit(EXP_WHERE);
                      qgExpConst(2, "1", 1);
                      qgExpCbTerm();
                  }),
                  QGRC_NOCONNECT);
    });
}

TEST_F(StmExprTest, AnOpenLeavingNoTibEndsTheSessionThread) {
    bool ended = false;
    withOrd([&] {
        gOpen.noTib = true;
        try {
            statusOf([] {
                qgExpCbInit(EXP_WHERE);
                qgExpConst(2, "1", 1);
                qgExpCbTerm();
            });
        } catch (const FakeSysexit& end) {
            ended = end.status == 1;
        }
        qgExpCbQuit();
    });
    EXPECT_TRUE(ended);
    const std::string events = readFile(platform::eventlog::eventFilePath(kEventSource));
    // Exactly one error event is expected, so the end of the session is neither silent nor
    // reported twice.
    EXPECT_EQ(countMatchingLines(events, "\terror\t0xC0000202\t"), 1) << events;
}

}  // namespace
}  // namespace kalvo::test
