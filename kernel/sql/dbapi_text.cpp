// The SQL text defaults of DBAPI (dbapi_text.h).
#include "kernel/sql/dbapi_text.h"

#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/encodings.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/expr.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// Builds SQL statements piece by piece as the default methods of a driver class. dbAfxSqlParse
// creates a context, hangs it on the connection and picks the method for the statement kind; that
// method calls its parts mostly through the dbApi dispatchers, so a driver replacing one slot
// changes the statements that use it. Methods with variables serve two passes, one writing text
// and binding, one only binding, and both have to meet the variables in the same order. Lists and
// conditions write a separator after each item, and a buffer mark and reset drop the last one.
constexpr const char* kTokens[] = {
    "",
    "BEGIN ",
    " BETWEEN ",
    " CURRENT OF ",
    "DELETE ",
    "END ",
    " FOR UPDATE ",
    " FROM ",
    "INSERT ",
    " INTO ",
    " NOT ",
    " ORDER BY ",
    "SELECT ",
    " SET ",
    " ",
    "UPDATE ",
    " VALUES ",
    " WHERE ",
    " AND ",
    " OR ",
    "=",
    "!=",
    ">",
    "<",
    "<=",
    ">=",
    "=",
    ",",
    ":",
    ".",
    "(",
    "'",
    ")",
    ";",
    "+",
    "-",
    "*",
    "/",
    "-",
    " ASC",
    " DESC",
    " ",
    " ",
    " ",
    " OF ",
    " NOWAIT ",
    " ROWNUM = 1 ",
};
// A token's number is its position in the table, and callers pass these numbers, so an entry put
// in the middle would shift the meaning of those behind it. The assertion below catches a changed
// count, but not a changed order.
constexpr int16_t kTokenCount = int16_t(sizeof kTokens / sizeof kTokens[0]);
static_assert(kTokenCount == 47);

// Names for the positions used here. Entries may share a text: TOK_EQ (20) and TOK_ASSIGN (26)
// both write "=", one for comparing and one for setting.
enum : int16_t {
    TOK_BETWEEN = 2,
    TOK_DELETE = 4,
    TOK_FORUPDATE = 6,
    TOK_FROM = 7,
    TOK_INSERT = 8,
    TOK_INTO = 9,
    TOK_NOT = 10,
    TOK_ORDERBY = 11,
    TOK_SELECT = 12,
    TOK_SET = 13,
    TOK_UPDATE = 15,
    TOK_VALUES = 16,
    TOK_WHERE = 17,
    TOK_AND = 18,
    TOK_OR = 19,
    TOK_EQ = 20,
    TOK_GT = 22,
    TOK_LT = 23,
    TOK_GE = 25,
    TOK_ASSIGN = 26,
    TOK_COMMA = 27,
    TOK_DOT = 29,
    TOK_OPEN = 30,
    TOK_CLOSE = 32,
    TOK_OF = 44,
};

// Statement kinds of qgSqlPrepare.
enum : int16_t {
    // The kinds run from 1 to 7; dbAfxSqlParse throws for a number outside them.
    KIND_SELECT = 1,
    KIND_UPDATE,
    KIND_INSERT,
    KIND_DELETE,
    KIND_SHIFT,
    KIND_CLEAR,
    KIND_FSQL,
};

// Gives the building methods their context. A null connection and a connection without a statement
// are treated alike: both throw, so callers use the result unchecked. The name is only for the
// trace.
ParseCtx* ctxOf(DbApi* hDB, const char* name) {
    ParseCtx* ctx = hDB ? hDB->pParse : nullptr;
    if (!ctx) {
        zemoTraceAt(1, "%s: ***XCPT_THROW INVALIDSQL (no statement being built)\n", name);
        ZemoXcptThrow(QGRC_INVALIDSQL);
    }
    return ctx;
}

// True while text is written. In the other pass the methods walk the same columns but only bind.
bool textPass(const ParseCtx* ctx) { return qgSqlIsParseStm(ctx) != 0; }

// Aliases are used only in a SELECT with a join; elsewhere tables and columns go by their plain
// names.
bool joinSelect(const ParseCtx* ctx) { return qgSqlType(ctx) == KIND_SELECT && qgSqlIsJoin(ctx); }

// The binding of a marker without its text (the bind pass's half of SqlVar and the others).
void bindOnly(ColCursor* col, int kind) {
    // The name itself is dropped. The call is still made so that both passes go through the same
    // naming step before binding.
    qgSqlVarName(col, kind);
    qgSqlColBind(col, kind);
}

// A marker through the connection's slot and its binding.
void marker(DbApi* hDB, ColCursor* col, int kind) {
    // The name goes through the slot because drivers differ in how they write a marker; the
    // binding is the same for all.
    dbApiSqlVarName(hDB, qgSqlVarName(col, kind));
    qgSqlColBind(col, kind);
}

void tok(DbApi* hDB, int16_t token) { dbApiSqlTok(hDB, token); }

// Mark, then a comma: the reset after a list drops the last one.
void separator(DbApi* hDB, ParseCtx* ctx) {
    // The mark has to come before the comma. For K1 and K2 the buffer holds "K1,K2," with the mark
    // after K2, and the reset leaves "K1,K2".
    qgSqlMarkBuf(ctx);
    tok(hDB, TOK_COMMA);
}

// The BLOCK step before a full-function select list is bound: the function's variables packed
// into the current file's record buffer, with bit 0x40 of the file's flags cleared during the
// step and put back afterwards, also when the step throws.
void blockStep() {
    const SqlNeighbours& n = sqlNeighbours();
    FCB* fcb = n.currentFcb();
    struct Restore {
        FCB* fcb;
        uint8_t bit;
        // Only the saved bit is put back; other flags that the step changed keep their new values.
        // Without a current file there is nothing to restore.
        ~Restore() {
            if (fcb) fcb->rcb.rflags = uint8_t((fcb->rcb.rflags & ~RFLAGS_FOUND) | bit);
        }
    } restore{fcb, uint8_t(fcb ? fcb->rcb.rflags & RFLAGS_FOUND : 0)};
    if (fcb) fcb->rcb.rflags = uint8_t(fcb->rcb.rflags & ~RFLAGS_FOUND);
    const int rc = n.blockRecord();
    // A nonzero answer is only traced, and the select goes on.
    if (rc != 0) zemoTraceAt(1, "dbAfxSqlSelect: BLOCK step answered %d\n", rc);
}

// Only these kinds take string variables as statement text; in the others each variable is bound.
bool dynamicKind(const ParseCtx* ctx) { return ctx->fsqlKind >= 4 && ctx->fsqlKind <= 7; }

// A dynamic statement's string variable: its text goes into the statement in place of a marker.
// Null for a numeric variable (which is bound).
const unsigned char* stringVariable(const ParseCtx* ctx) {
    unsigned char* field = sqlNeighbours().varField(uint32_t(ctx->varRef));
    if (!field) {
        zemoTraceAt(1, "dbAfxSqlBindParam: ***XCPT_THROW (no variable %d)\n", int(ctx->varRef));
        ZemoXcptThrow(QGRC_FAIL);
    }
    // Null is not an error here: it tells the caller to bind the variable instead of splicing it.
    // A missing variable has already thrown above.
    return fieldKind(field) == FIELD_NUMBER ? nullptr : field;
}

// The variable's current text spliced into the statement, unchecked and unquoted.
void splice(ParseCtx* ctx, const unsigned char* field) {
    using namespace zmlayout;
    std::string text;
    if (fieldKind(field) == FIELD_WIDE) {
        // A double-byte text goes in as UTF-8, as wide columns do.
        const auto* w = reinterpret_cast<const ZMWStr*>(field + 2);
        std::vector<uint16_t> units;
        for (int i = 0; i < wstrLength(w); ++i) units.push_back(wstrUnit(w, i));
        // One UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair takes four for
        // its two units. The extra byte keeps the buffer from being empty for an empty text.
        std::vector<unsigned char> bytes(units.size() * 3 + 1);
        const uint16_t* src = units.data();
        unsigned char* dst = bytes.data();
        utf16ToUtf8(&src, units.data() + units.size(), &dst, bytes.data() + bytes.size(), true);
        // The conversion moves dst forward, so its distance from the start is the length written.
        text.assign(reinterpret_cast<const char*>(bytes.data()), size_t(dst - bytes.data()));
    } else {
        const auto* str = reinterpret_cast<const ZMStr*>(field + 2);
        // A string without text counts as empty.
        if (strText(str)) text.assign(strText(str), size_t(strLength(str)));
    }
    // The copy comes from the layer's allocator: when it fails the statement is not made.
    auto* copy = static_cast<char*>(ZemoAllocMem(text.size() + 1));
    if (!copy) {
        zemoTraceAt(1, "dbAfxSqlBindParam: ***XCPT_THROW NOMEM (copy of a variable)\n");
        ZemoXcptThrow(QGRC_NOMEM);
    }
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    qgSqlTextN(ctx, copy, int32_t(text.size()));
    ZemoFreeMem(&copy);
}

}  // namespace

// ---- statements
// ----------------------------------------------------------------------------------

int32_t dbAfxSqlParse(DbApi* hDB, DbCmd* cmd, PrmCB* prmCb, int32_t flags) {
    ZemoTraceScope scope("dbAfxSqlParse");
    return zemoProtect(
        [&]() -> int32_t {
            ParseCtx* ctx = qgSqlBegin(nullptr, hDB, cmd, prmCb, int16_t(flags));
            // Set before the dispatch because the methods below find their context only through
            // the connection.
            hDB->pParse = ctx;
            switch (qgSqlPrepare(ctx)) {
                case KIND_SELECT:
                    // Tells the caller that there are rows to fetch. The command may be null, in
                    // which case only the statement is built.
                    if (cmd) cmd->flags |= DBCMD_QUERY;
                    dbApiSqlSelect(hDB);
                    break;
                case KIND_UPDATE:
                    dbApiSqlUpdate(hDB);
                    break;
                case KIND_INSERT:
                    dbApiSqlInsert(hDB);
                    break;
                case KIND_DELETE:
                    dbApiSqlDelete(hDB);
                    break;
                case KIND_SHIFT:
                    dbApiSqlShift(hDB);
                    break;
                case KIND_CLEAR:
                    dbApiSqlClrTab(hDB);
                    break;
                case KIND_FSQL:
                    dbApiSqlFSql(hDB);
                    break;
                default:
                    zemoTraceAt(1, "dbAfxSqlParse: ***XCPT_THROW INVALIDSQL\n");
                    ZemoXcptThrow(QGRC_INVALIDSQL);
            }
            qgSqlEnd(ctx);
            return 0;
        },
        [](int32_t) -> int32_t {
            zemoTraceAt(1, "dbAfxSqlParse XCPT_CATCH\n");
            // The exception ends here and becomes the return value, so callers have to test it;
            // nothing is thrown at them.
            return ZemoXcptRaise();
        });
}

void dbAfxSqlSelect(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlSelect");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlSelect");
    const bool text = textPass(ctx);
    if (text) tok(hDB, TOK_SELECT);
    // The select list is skipped when no output is bound. Type 19 is a full-function select, whose
    // variables have to be in the record buffer before its columns are bound.
    if (qgSqlIsBindOutput(ctx)) {
        if (qgSqlSelType(ctx) == 19) {
            blockStep();
            dbApiSqlSelFSql(hDB);
        } else {
            dbApiSqlSelCols(hDB);
        }
    }
    if (text) dbApiSqlFromTab(hDB);
    dbApiSqlWhere(hDB);
    // The clauses below are only written as text, so the bind pass is finished after WHERE.
    if (!text) return;
    // An application's own statement brings its own order, and a direct hit is read without one.
    if (!qgSqlIsFSql(ctx) && !qgSqlIsDirectHit(ctx)) dbApiSqlOrderBy(hDB);
    if (qgSqlTabIsUpd(qgSqlTab(ctx))) {
        dbApiSqlForUpdOf(hDB);
        dbApiSqlNoWait(hDB);
    }
    // All three conditions have to hold. The default row limit writes nothing, so this matters
    // only to drivers that fill that slot.
    if (hDB->readAheadOpt && hDB->readAheadMode != 0 && sqlNeighbours().currentFileReadsAhead()) {
        dbApiSqlRowNum(hDB);
    }
}

void dbAfxSqlUpdate(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlUpdate");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlUpdate");
    if (textPass(ctx)) {
        tok(hDB, TOK_UPDATE);
        dbApiSqlTable(hDB, qgSqlTab(ctx));
    }
    // Set columns come before the WHERE keys in both passes, so the bindings follow the order of
    // the markers in the text.
    dbApiSqlUpdCols(hDB);
    dbApiSqlWhere(hDB);
}

void dbAfxSqlInsert(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlInsert");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlInsert");
    if (textPass(ctx)) {
        tok(hDB, TOK_INSERT);
        tok(hDB, TOK_INTO);
        dbApiSqlTable(hDB, qgSqlTab(ctx));
        dbApiSqlInsCols(hDB);
        tok(hDB, TOK_VALUES);
    }
    // The values are the only part of an INSERT with variables, so the bind pass does nothing
    // else.
    dbApiSqlInsVars(hDB);
}

// The default writes and binds nothing; the statement is left to drivers that fill the slot.
void dbAfxSqlShift(DbApi*) { ZemoTraceScope scope("dbAfxSqlShift"); }

void dbAfxSqlDelete(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlDelete");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlDelete");
    if (textPass(ctx)) {
        tok(hDB, TOK_DELETE);
        tok(hDB, TOK_FROM);
        dbApiSqlTable(hDB, qgSqlTab(ctx));
        // dbAfxSqlWhere ends by going back to the last mark. With this one after the table name, a
        // clear without conditions loses its " WHERE " and becomes "DELETE FROM ORD"; without it
        // the reset could take away more than that.
        qgSqlMarkBuf(ctx);
    }
    dbApiSqlWhere(hDB);
}

// ---- column lists
// --------------------------------------------------------------------------------

void dbAfxSqlSelCols(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlSelCols");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlSelCols");
    const bool text = textPass(ctx);
    const bool stamps = qgSqlIsTxStmp(ctx) != 0;
    for (TabCursor* tab = qgSqlTab(ctx); tab; tab = qgSqlTabNxt(tab)) {
        // The probe places the table's column cursor; the walk below places it anew.
        const bool stampColumn = stamps && qgSqlTxCol(tab) != nullptr;
        for (ColCursor* col = qgSqlCol(tab); col; col = qgSqlColNxt(col)) {
            // A time-stamp column is selected only if time stamps are in use and the probe found
            // one in this table.
            if (qgSqlColIsTxStmp(col) && !stampColumn) continue;
            if (text) {
                dbApiSqlColumn(hDB, col);
                qgSqlColBind(col, SQLBIND_COL);
                separator(hDB, ctx);
            } else {
                qgSqlColBind(col, SQLBIND_COL);
            }
        }
        // Called once per table locked for update, so that a driver can add a column of its own.
        // The default adds none.
        if (qgSqlTabIsUpd(tab)) dbApiSqlSelCurOf(hDB, tab);
    }
    if (text) qgSqlResetBuf(ctx);
}

void dbAfxSqlSelFSql(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlSelFSql");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlSelFSql");
    // The number of columns in the application's own select list. The loop gives the file's first
    // n columns to them by position, whatever their names: for "SELECT A , B" the first two
    // receive A and B.
    const int16_t n = qgSqlFSelCols(ctx);
    TabCursor* tab = qgSqlTab(ctx);
    const bool stampColumn = qgSqlIsTxStmp(ctx) && qgSqlTxCol(tab) != nullptr;
    int16_t bound = 0;
    for (ColCursor* col = qgSqlColAll(tab); col && bound < n; col = qgSqlColNxt(col)) {
        // A skipped column does not count towards n, so the next one takes its place in the list.
        if (qgSqlColIsTxStmp(col) && !stampColumn) continue;
        qgSqlColBind(col, SQLBIND_COL);
        ++bound;
    }
    if (qgSqlTabIsUpd(tab)) dbApiSqlSelCurOf(hDB, tab);
    if (textPass(ctx)) qgSqlResetBuf(ctx);
}

int16_t dbAfxSqlBindParam(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlBindParam");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlBindParam");
    const bool text = textPass(ctx);
    const bool dynamic = dynamicKind(ctx);
    int16_t handled = 0;
    for (ColCursor* r = qgSqlFVar(ctx); r; r = qgSqlFVarNext(r)) {
        handled = 1;
        // The context's variable reference moves with the loop, so the choice is made anew for
        // each variable.
        const unsigned char* spliced = dynamic ? stringVariable(ctx) : nullptr;
        // A spliced variable has no marker and no binding. Both passes decide this in the same
        // way, which keeps the bindings behind it in step with the markers.
        if (spliced) {
            splice(ctx, spliced);
        } else if (text) {
            marker(hDB, r, SQLBIND_FVAR);
        } else {
            bindOnly(r, SQLBIND_FVAR);
        }
        if (text) qgSqlMarkBuf(ctx);
    }
    if (text) qgSqlResetBuf(ctx);
    // Answers 1 when the part had at least one variable. dbAfxSqlWhere takes this as a sign that a
    // condition was written.
    return handled;
}

void dbAfxSqlFSql(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlFSql");
    dbAfxSqlBindParam(hDB);
}

int16_t dbAfxSqlWhFSql(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlWhFSql");
    return dbAfxSqlBindParam(hDB);
}

void dbAfxSqlSelKeys(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlSelKeys");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlSelKeys");
    const bool text = textPass(ctx);
    for (TabCursor* tab = qgSqlTab(ctx); tab; tab = qgSqlTabNxt(tab)) {
        // Relies on the key columns standing first: the walk stops at the first column that is not
        // a key.
        for (ColCursor* col = qgSqlCol(tab); col && qgSqlColIsKey(col); col = qgSqlColNxt(col)) {
            if (text) dbApiSqlColumn(hDB, col);
            qgSqlColBind(col, SQLBIND_COL);
            if (text) separator(hDB, ctx);
        }
    }
    if (qgSqlTabIsUpd(qgSqlTab(ctx))) dbApiSqlSelCurOf(hDB, qgSqlTab(ctx));
    if (text) qgSqlResetBuf(ctx);
}

void dbAfxSqlSelCurOf(DbApi*, TabCursor*) { ZemoTraceScope scope("dbAfxSqlSelCurOf"); }

void dbAfxSqlForUpdOf(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlForUpdOf");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlForUpdOf");
    if (!textPass(ctx)) return;
    // For these two kinds of application statement no lock clause is added.
    if (qgSqlIsFSql(ctx) && (ctx->fsqlKind == 2 || ctx->fsqlKind == 5)) return;
    tok(hDB, TOK_FORUPDATE);
    // Marked before OF, so that a file with nothing but key columns ends in a plain " FOR UPDATE
    // ": the reset takes the empty OF away.
    qgSqlMarkBuf(ctx);
    tok(hDB, TOK_OF);
    for (TabCursor* tab = qgSqlTab(ctx); tab; tab = qgSqlTabNxt(tab)) {
        if (!qgSqlTabIsUpd(tab)) continue;
        for (ColCursor* col = qgSqlCol(tab); col; col = qgSqlColNxt(col)) {
            // Key columns are left out of the lock list, just as dbAfxSqlUpdCols never sets them.
            if (qgSqlColIsKey(col)) continue;
            dbApiSqlColumn(hDB, col);
            separator(hDB, ctx);
        }
    }
    qgSqlResetBuf(ctx);
}

void dbAfxSqlFromTab(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlFromTab");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlFromTab");
    if (!textPass(ctx)) return;
    tok(hDB, TOK_FROM);
    if (qgSqlIsFSql(ctx)) {
        qgSqlFSqlFromTab(ctx);
        return;
    }
    // Tables are named from last to first, so in a join the first table stands at the end of the
    // FROM list.
    for (TabCursor* tab = qgSqlTabLast(ctx); tab; tab = qgSqlTabPrev(tab)) {
        dbApiSqlTable(hDB, tab);
        separator(hDB, ctx);
    }
    qgSqlResetBuf(ctx);
}

void dbAfxSqlUpdCols(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlUpdCols");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlUpdCols");
    const bool text = textPass(ctx);
    if (text) tok(hDB, TOK_SET);
    bool any = false;
    for (ColCursor* col = qgSqlCol(qgSqlTab(ctx)); col; col = qgSqlColNxt(col)) {
        // Keys identify the row and are bound in the WHERE clause instead; blob columns are not
        // set by this statement.
        if (qgSqlColIsKey(col) || qgSqlColIsBlob(col)) continue;
        any = true;
        if (text) {
            dbApiSqlColumn(hDB, col);
            tok(hDB, TOK_ASSIGN);
            dbApiSqlVar(hDB, col);
            separator(hDB, ctx);
        } else {
            bindOnly(col, SQLBIND_VAR);
        }
    }
    // The fallback below assigns a column to itself and has no variable, so the bind pass has
    // nothing to add.
    if (!text) return;
    if (any) {
        qgSqlResetBuf(ctx);
        return;
    }
    // Nothing to set: the first column assigned to itself keeps the statement valid. The mark
    // after it keeps a WHERE that adds nothing from dropping the whole statement.
    ColCursor* first = qgSqlCol(qgSqlTab(ctx));
    // For a file with only K1 and K2, both keys, this gives "SET K1=K1": the row is still found
    // and counted, but not changed.
    dbApiSqlColumn(hDB, first);
    tok(hDB, TOK_ASSIGN);
    dbApiSqlColumn(hDB, first);
    qgSqlMarkBuf(ctx);
}

void dbAfxSqlInsCols(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlInsCols");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlInsCols");
    if (!textPass(ctx)) return;
    tok(hDB, TOK_OPEN);
    // Has to leave out the same columns, in the same order, as dbAfxSqlInsVars, or values would go
    // to the wrong columns.
    for (ColCursor* col = qgSqlColAll(qgSqlTab(ctx)); col; col = qgSqlColNxt(col)) {
        if (qgSqlColIsBlob(col)) continue;
        dbApiSqlColumn(hDB, col);
        separator(hDB, ctx);
    }
    qgSqlResetBuf(ctx);
    tok(hDB, TOK_CLOSE);
    // Moves the reset point behind the bracket, so that a later reset does not cut into the
    // finished list.
    qgSqlMarkBuf(ctx);
}

void dbAfxSqlInsVars(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlInsVars");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlInsVars");
    const bool text = textPass(ctx);
    if (text) tok(hDB, TOK_OPEN);
    // The walk over all columns, not just the selected ones, matches the list written by
    // dbAfxSqlInsCols.
    for (ColCursor* col = qgSqlColAll(qgSqlTab(ctx)); col; col = qgSqlColNxt(col)) {
        if (qgSqlColIsBlob(col)) continue;
        if (text) {
            dbApiSqlVar(hDB, col);
            separator(hDB, ctx);
        } else {
            bindOnly(col, SQLBIND_VAR);
        }
    }
    if (!text) return;
    qgSqlResetBuf(ctx);
    tok(hDB, TOK_CLOSE);
    qgSqlMarkBuf(ctx);
}

void dbAfxSqlOrderBy(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlOrderBy");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlOrderBy");
    if (!textPass(ctx)) return;
    tok(hDB, TOK_ORDERBY);
    // An order given as an expression replaces the key order completely.
    if (ExpNode* order = qgSqlOrdExt(ctx)) {
        dbApiSqlExpr(hDB, order);
        return;
    }
    // Orders by the leading key columns of the first table only, also in a join. Without a key
    // column no new mark is set, and the reset below removes " ORDER BY " as well.
    for (ColCursor* col = qgSqlCol(qgSqlTab(ctx)); col && qgSqlColIsKey(col);
         col = qgSqlColNxt(col)) {
        dbApiSqlColumn(hDB, col);
        separator(hDB, ctx);
    }
    qgSqlResetBuf(ctx);
}

// ---- WHERE
// ---------------------------------------------------------------------------------------

int16_t dbAfxSqlWhere(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlWhere");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlWhere");
    const bool text = textPass(ctx);
    const int whType = qgSqlWhType(ctx);
    // A statement of the application's own has a WHERE only where its text has one.
    if (text && !(whType == SQLWH_FSQL && !ctx->fsqlWhere)) tok(hDB, TOK_WHERE);
    // Nonzero once a condition has been written; it decides whether an AND is needed before what
    // follows.
    int16_t keys = 0;
    switch (whType) {
        case SQLWH_KEYS:
            keys = dbApiSqlWhKeys(hDB);
            break;
        case SQLWH_PKEYS:
            keys = dbApiSqlWhPKeys(hDB);
            break;
        case SQLWH_RKEYS:
            keys = dbApiSqlWhRKeys(hDB);
            break;
        case SQLWH_CUROF:
            keys = dbApiSqlWhCurOf(hDB);
            break;
        case SQLWH_FSQL:
            keys = dbApiSqlWhFSql(hDB);
            break;
        default:
            zemoTraceAt(1, "dbAfxSqlWhere: THROW INVALIDSQL\n");
            ZemoXcptThrow(QGRC_INVALIDSQL);
    }
    const int16_t kind = qgSqlType(ctx);
    // Only reads and clears take a selection or a join condition; updates and single deletes are
    // located by their keys alone.
    if (kind == KIND_SELECT || kind == KIND_CLEAR) {
        if (keys && text) tok(hDB, TOK_AND);
        if (ExpNode* where = qgSqlWhExt(ctx)) {
            dbApiSqlExpr(hDB, where);
            if (text) {
                // The mark keeps the selection, while the AND behind it is provisional: a join
                // condition uses it, otherwise the reset drops it.
                qgSqlMarkBuf(ctx);
                tok(hDB, TOK_AND);
            }
        }
        if (ExpNode* join = qgSqlWhJoin(ctx)) dbApiSqlExpr(hDB, join);
    }
    // Goes back to the last condition written. After keys alone this drops the trailing " AND ";
    // when nothing was written, " WHERE " itself goes.
    if (text) qgSqlResetBuf(ctx);
    return keys;
}

int16_t dbAfxSqlWhKeys(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlWhKeys");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlWhKeys");
    const bool text = textPass(ctx);
    int16_t wrote = 0;
    // Fixed keys are the leading columns, so the walk ends at the first one without a complete
    // value.
    for (ColCursor* col = qgSqlCol(qgSqlTab(ctx)); col && qgSqlColIsFxKey(col);
         col = qgSqlColNxt(col)) {
        wrote = 1;
        if (text) {
            dbApiSqlEqKey(hDB, col);
            qgSqlMarkBuf(ctx);
            tok(hDB, TOK_AND);
        } else {
            bindOnly(col, SQLBIND_KEY);
        }
    }
    // Without a key there is no mark of this method's own, and a reset would take away the " WHERE
    // " already written.
    if (text && wrote) qgSqlResetBuf(ctx);
    return wrote;
}

int16_t dbAfxSqlWhPKeys(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlWhPKeys");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlWhPKeys");
    const int16_t keys = dbApiSqlWhKeys(hDB);
    ColCursor* partial = qgSqlColPKey(qgSqlTab(ctx));
    // No partly given key: the fixed keys are the whole condition, and if there are none either,
    // the caller sees 0.
    if (!partial) return keys;
    if (textPass(ctx)) {
        if (keys) tok(hDB, TOK_AND);
        // With K1 fixed and K2 partial the text is K1 equal to its marker AND K2 greater than or
        // equal to its own. No upper bound is written here.
        dbApiSqlGeKey(hDB, partial);
        // Keeps this comparison when dbAfxSqlWhere resets the buffer at its end.
        qgSqlMarkBuf(ctx);
    } else {
        bindOnly(partial, SQLBIND_KEY);
    }
    return 1;
}

int16_t dbAfxSqlWhRKeys(DbApi* hDB) {
    ZemoTraceScope scope("dbAfxSqlWhRKeys");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlWhRKeys");
    const bool text = textPass(ctx);
    const int16_t keys = dbApiSqlWhKeys(hDB);
    if (text && keys) tok(hDB, TOK_AND);
    TabCursor* tab = qgSqlTab(ctx);
    // a is the position of the first column behind the fixed keys and n the number of columns in
    // the range. The first range column is used without a test, so n has to be at least 1.
    const int16_t a = int16_t(qgSqlTabFxKey(tab));
    const int16_t n = int16_t(qgSqlTabRange(tab));
    // The column cursor is one per table: each step places it anew.
    auto c = [&](int16_t i) { return qgSqlTabCol(tab, int16_t(a + i)); };
    // The order has to copy the markers below: low and high of the first column, then for each
    // further column the low keys from the first up to it, followed by the high keys likewise.
    if (!text) {
        bindOnly(c(0), SQLBIND_LOKEY);
        bindOnly(c(0), SQLBIND_HIKEY);
        for (int16_t i = 1; i < n; ++i) {
            for (int16_t j = 0; j <= i; ++j) bindOnly(c(j), SQLBIND_LOKEY);
            for (int16_t j = 0; j <= i; ++j) bindOnly(c(j), SQLBIND_HIKEY);
        }
        return 1;
    }
    tok(hDB, TOK_OPEN);
    // The first column alone gives a coarse range, which may still admit rows outside the compound
    // key; the loop cuts these off.
    dbApiSqlColumn(hDB, c(0));
    tok(hDB, TOK_BETWEEN);
    dbApiSqlLoKey(hDB, c(0));
    tok(hDB, TOK_AND);
    dbApiSqlHiKey(hDB, c(0));
    tok(hDB, TOK_CLOSE);
    qgSqlMarkBuf(ctx);
    // Each further column excludes rows that equal a bound in the columns before it but lie
    // outside it here. For A01,0002 to A02,0001 that is NOT ((K1=A01 AND K2<0002) OR (K1=A02 AND
    // K2>0001)), which removes A010001 though its K1 is within the range.
    for (int16_t i = 1; i < n; ++i) {
        tok(hDB, TOK_AND);
        tok(hDB, TOK_NOT);
        tok(hDB, TOK_OPEN);
        tok(hDB, TOK_OPEN);
        for (int16_t j = 0; j < i; ++j) {
            dbApiSqlEqLoKey(hDB, c(j));
            tok(hDB, TOK_AND);
        }
        dbApiSqlColumn(hDB, c(i));
        tok(hDB, TOK_LT);
        dbApiSqlLoKey(hDB, c(i));
        tok(hDB, TOK_CLOSE);
        tok(hDB, TOK_OR);
        tok(hDB, TOK_OPEN);
        for (int16_t j = 0; j < i; ++j) {
            dbApiSqlEqHiKey(hDB, c(j));
            tok(hDB, TOK_AND);
        }
        dbApiSqlColumn(hDB, c(i));
        tok(hDB, TOK_GT);
        dbApiSqlHiKey(hDB, c(i));
        tok(hDB, TOK_CLOSE);
        tok(hDB, TOK_CLOSE);
        qgSqlMarkBuf(ctx);
    }
    qgSqlResetBuf(ctx);
    return 1;
}

// Writes nothing: dbAfxSqlWhere takes join conditions as an expression from qgSqlWhJoin.
int16_t dbAfxSqlWhJoin(DbApi*) {
    ZemoTraceScope scope("dbAfxSqlWhJoin");
    return 0;
}

// ---- conditions and leaves
// -----------------------------------------------------------------------

namespace {
// Writes column, operator and marker. The key argument is a dispatcher, so a driver's own way of
// writing a key is used in comparisons too.
void comparison(DbApi* hDB, ColCursor* col, int16_t op, void (*key)(DbApi*, ColCursor*)) {
    dbApiSqlColumn(hDB, col);
    tok(hDB, op);
    key(hDB, col);
}
}  // namespace

void dbAfxSqlEqKey(DbApi* hDB, ColCursor* col) {
    ZemoTraceScope scope("dbAfxSqlEqKey");
    comparison(hDB, col, TOK_EQ, dbApiSqlKey);
}
void dbAfxSqlEqLoKey(DbApi* hDB, ColCursor* col) {
    ZemoTraceScope scope("dbAfxSqlEqLoKey");
    comparison(hDB, col, TOK_EQ, dbApiSqlLoKey);
}
void dbAfxSqlEqHiKey(DbApi* hDB, ColCursor* col) {
    ZemoTraceScope scope("dbAfxSqlEqHiKey");
    comparison(hDB, col, TOK_EQ, dbApiSqlHiKey);
}
void dbAfxSqlGeKey(DbApi* hDB, ColCursor* col) {
    ZemoTraceScope scope("dbAfxSqlGeKey");
    comparison(hDB, col, TOK_GE, dbApiSqlKey);
}

void dbAfxSqlExpr(DbApi* hDB, ExpNode* expression) {
    ZemoTraceScope scope("dbAfxSqlExpr");
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlExpr");
    qgExpEval(expression, hDB);
    // Marks the end of the expression, so that a reset by the caller removes only what was written
    // after it.
    if (textPass(ctx)) qgSqlMarkBuf(ctx);
}

// Answers null for a number outside the table. The text belongs to the table and must not be
// freed.
const char* dbAfxSqlTokText(int16_t token) {
    return token >= 0 && token < kTokenCount ? kTokens[token] : nullptr;
}

void dbAfxSqlTok(DbApi* hDB, int16_t token) {
    const char* text = dbAfxSqlTokText(token);
    // An unknown token fails the whole statement instead of leaving a gap in the text.
    if (!text) {
        zemoTraceAt(1, "dbAfxSqlTok: ***XCPT_THROW INVALIDSQL (token %d)\n", token);
        ZemoXcptThrow(QGRC_INVALIDSQL);
    }
    qgSqlText(ctxOf(hDB, "dbAfxSqlTok"), text);
}

void dbAfxSqlTable(DbApi* hDB, TabCursor* tab) {
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlTable");
    qgSqlText(ctx, qgSqlTabName(tab));
    // In a join the alias follows the name, and dbAfxSqlColumn puts the same alias before its
    // columns; both have to make the same test.
    if (joinSelect(ctx)) {
        qgSqlText(ctx, " ");
        qgSqlText(ctx, qgSqlTabAlias(tab));
    }
}

void dbAfxSqlColumn(DbApi* hDB, ColCursor* col) {
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlColumn");
    if (joinSelect(ctx)) {
        qgSqlText(ctx, qgSqlTabAlias(qgSqlColTabOf(col)));
        tok(hDB, TOK_DOT);
    }
    qgSqlText(ctx, qgSqlColName(col));
}

// These four write the same kind of marker and differ only in the binding kind, which tells the
// binder which value of the column to take.
void dbAfxSqlVar(DbApi* hDB, ColCursor* col) { marker(hDB, col, SQLBIND_VAR); }
void dbAfxSqlKey(DbApi* hDB, ColCursor* col) { marker(hDB, col, SQLBIND_KEY); }
void dbAfxSqlLoKey(DbApi* hDB, ColCursor* col) { marker(hDB, col, SQLBIND_LOKEY); }
void dbAfxSqlHiKey(DbApi* hDB, ColCursor* col) { marker(hDB, col, SQLBIND_HIKEY); }

void dbAfxSqlConst(DbApi* hDB, int32_t type, const char* text) {
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlConst");
    if (!text) text = "";
    // The character, date and time types are quoted; the other types are written as they stand,
    // without a check.
    const bool quoted = type == 1 || type == 3 || type == 4 || type == 12 || type == 13;
    if (!quoted) {
        qgSqlText(ctx, text);
        return;
    }
    qgSqlText(ctx, "'");
    char one[2] = {0, 0};
    for (const char* p = text; *p; ++p) {
        one[0] = *p;
        qgSqlText(ctx, one);
        // A quote inside the text is doubled so that it does not end the literal: O'Neil becomes
        // 'O''Neil'.
        if (*p == '\'') qgSqlText(ctx, one);
    }
    qgSqlText(ctx, "'");
}

// Writes the colon form of a marker. Drivers with another form replace this slot, and the binding
// in marker() stays as it is.
void dbAfxSqlVarName(DbApi* hDB, const char* name) {
    ParseCtx* ctx = ctxOf(hDB, "dbAfxSqlVarName");
    qgSqlText(ctx, ":");
    qgSqlText(ctx, name ? name : "");
}

// Locking without waiting has no common syntax, so the default adds nothing; the row limit below
// is handled in the same way.
void dbAfxSqlNoWait(DbApi*) { ZemoTraceScope scope("dbAfxSqlNoWait"); }
void dbAfxSqlRowNum(DbApi*) { ZemoTraceScope scope("dbAfxSqlRowNum"); }

// ---- the slot table
// ------------------------------------------------------------------------------

void dbAfxFillTextSlots(ZemoClass h) {
    // Each call replaces what the slot held, so a driver class has to set its own methods after
    // this function has run.
    zemoSetSlot<DBAPI_SqlParse>(h, dbAfxSqlParse);
    zemoSetSlot<DBAPI_SqlSelect>(h, dbAfxSqlSelect);
    zemoSetSlot<DBAPI_SqlUpdate>(h, dbAfxSqlUpdate);
    zemoSetSlot<DBAPI_SqlInsert>(h, dbAfxSqlInsert);
    zemoSetSlot<DBAPI_SqlShift>(h, dbAfxSqlShift);
    zemoSetSlot<DBAPI_SqlDelete>(h, dbAfxSqlDelete);
    // Clearing shares the delete method. The difference lies in dbAfxSqlWhere, which adds the
    // selection for a clear but not for a delete.
    zemoSetSlot<DBAPI_SqlClrTab>(h, dbAfxSqlDelete);
    zemoSetSlot<DBAPI_SqlFSql>(h, dbAfxSqlFSql);
    zemoSetSlot<DBAPI_SqlSelFSql>(h, dbAfxSqlSelFSql);
    zemoSetSlot<DBAPI_SqlWhFSql>(h, dbAfxSqlWhFSql);
    zemoSetSlot<DBAPI_SqlSelCols>(h, dbAfxSqlSelCols);
    zemoSetSlot<DBAPI_SqlSelKeys>(h, dbAfxSqlSelKeys);
    zemoSetSlot<DBAPI_SqlSelCurOf>(h, dbAfxSqlSelCurOf);
    zemoSetSlot<DBAPI_SqlForUpdOf>(h, dbAfxSqlForUpdOf);
    zemoSetSlot<DBAPI_SqlFromTab>(h, dbAfxSqlFromTab);
    zemoSetSlot<DBAPI_SqlUpdCols>(h, dbAfxSqlUpdCols);
    zemoSetSlot<DBAPI_SqlInsCols>(h, dbAfxSqlInsCols);
    zemoSetSlot<DBAPI_SqlInsVars>(h, dbAfxSqlInsVars);
    zemoSetSlot<DBAPI_SqlOrderBy>(h, dbAfxSqlOrderBy);
    zemoSetSlot<DBAPI_SqlWhere>(h, dbAfxSqlWhere);
    zemoSetSlot<DBAPI_SqlWhKeys>(h, dbAfxSqlWhKeys);
    zemoSetSlot<DBAPI_SqlWhPKeys>(h, dbAfxSqlWhPKeys);
    zemoSetSlot<DBAPI_SqlWhRKeys>(h, dbAfxSqlWhRKeys);
    // By default the current row is located through its fixed keys, so no named cursor is needed.
    zemoSetSlot<DBAPI_SqlWhCurOf>(h, dbAfxSqlWhKeys);
    zemoSetSlot<DBAPI_SqlWhJoin>(h, dbAfxSqlWhJoin);
    zemoSetSlot<DBAPI_SqlEqKey>(h, dbAfxSqlEqKey);
    zemoSetSlot<DBAPI_SqlEqLoKey>(h, dbAfxSqlEqLoKey);
    zemoSetSlot<DBAPI_SqlEqHiKey>(h, dbAfxSqlEqHiKey);
    zemoSetSlot<DBAPI_SqlGeKey>(h, dbAfxSqlGeKey);
    zemoSetSlot<DBAPI_SqlExpr>(h, dbAfxSqlExpr);
    zemoSetSlot<DBAPI_SqlTok>(h, dbAfxSqlTok);
    zemoSetSlot<DBAPI_SqlTable>(h, dbAfxSqlTable);
    zemoSetSlot<DBAPI_SqlColumn>(h, dbAfxSqlColumn);
    zemoSetSlot<DBAPI_SqlVar>(h, dbAfxSqlVar);
    zemoSetSlot<DBAPI_SqlKey>(h, dbAfxSqlKey);
    zemoSetSlot<DBAPI_SqlLoKey>(h, dbAfxSqlLoKey);
    zemoSetSlot<DBAPI_SqlHiKey>(h, dbAfxSqlHiKey);
    zemoSetSlot<DBAPI_SqlConst>(h, dbAfxSqlConst);
    zemoSetSlot<DBAPI_SqlVarName>(h, dbAfxSqlVarName);
    zemoSetSlot<DBAPI_SqlNoWait>(h, dbAfxSqlNoWait);
    zemoSetSlot<DBAPI_SqlRowNum>(h, dbAfxSqlRowNum);
}
