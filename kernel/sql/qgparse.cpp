// The statement builder (qgparse.h).
#include "kernel/sql/qgparse.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "kernel/base/containers.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/expr.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

constexpr int32_t kTextCapacity = 512;
constexpr int32_t kTextGrowth = 50;
constexpr int32_t kTextReset = 4096;
constexpr int kTraceLine = 128;
constexpr int32_t kParsedPoint = 130;  // the session's logic point after a statement's text
constexpr int kOptionKeepHigh = 2;     // the connection keeps trailing 0xFF bytes of literals

// One builder per thread, so a new qgSqlBegin on the same thread overwrites the context and cursor
// that an earlier call handed out.
struct Builder {
    ParseCtx ctx;
    TabCursor tab;
    SmartBuf* text = nullptr;
    // Room for 'F', two digits and the closing zero.
    char alias[4];
    // Room for a minus sign, five digits and the closing zero; qgSqlSeqPad and qgSqlSeqStr share
    // it, so each call overwrites the last result.
    char sequence[7];
};
thread_local Builder tBuilder;

// Does not return, which is why the switch defaults that call it need no value of their own.
[[noreturn]] void invalid(const char* what) {
    zemoTraceAt(1, "%s: ***XCPT_THROW INVALIDSQL\n", what);
    ZemoXcptThrow(QGRC_INVALIDSQL);
}

const PRM& prmOf(const ParseCtx* ctx) { return ctx->prmCb->Prm; }
uint32_t access(const ParseCtx* ctx) { return prmOf(ctx).fAccess; }
Stm* statementOf(const ParseCtx* ctx) { return prmOf(ctx).pStm; }

// Points the table cursor at `stm`, position `jnIdx`.
TabCursor* place(ParseCtx* ctx, Stm* stm, int16_t jnIdx) {
    // A context has a single table cursor, so moving it changes the table seen through every
    // pointer handed out before. The column index is left alone here; callers that want a column
    // go through resetColumns.
    TabCursor& t = *ctx->tab;
    t.ctx = ctx;
    t.prmCb = ctx->prmCb;
    t.stm = stm;
    t.jnIdx = jnIdx;
    t.col.tab = &t;
    t.col.prmCb = ctx->prmCb;
    t.col.sqlTab = qgStmSqlTab(stm);
    return &t;
}

// Puts the cursor at index 0 of either the statement's column references or, with allCols set, the
// table's whole column list. varName is left untouched, so SQLBIND_SAME can still take its letter
// from the name made before the reset.
ColCursor* resetColumns(TabCursor* tab, int16_t allCols) {
    ColCursor& c = tab->col;
    c.tab = tab;
    c.prmCb = tab->prmCb;
    c.sqlTab = qgStmSqlTab(tab->stm);
    c.idx = 0;
    c.mergePos = 0;
    c.allCols = allCols;
    c.nKeys = qgStmNKeys(tab->stm);
    c.nFxKeys = int16_t(qgPrmCbNFxKey(tab->prmCb));
    c.nRefs = 0;
    c.refs = qgStmColRef(tab->stm, &c.nRefs);
    return &c;
}

// The column number the cursor stands on, or -1.
int16_t columnOf(const ColCursor* col) {
    // The index means two things: with allCols it is the column number itself, otherwise a place
    // in refs. With references to columns 3 and 7, index 1 gives column 7.
    if (col->allCols) return col->idx;
    if (!col->refs || col->idx < 0 || col->idx >= col->nRefs) return -1;
    return col->refs[col->idx].col;
}

const SqlCol* sqlColumnOf(const ColCursor* col) {
    const int16_t n = columnOf(col);
    // A reference may name a column the table model does not have; callers then get null and fall
    // back to an empty name or SQLTYPE_NONE.
    if (!col->sqlTab || n < 0 || uint64_t(n) >= col->sqlTab->nCols) return nullptr;
    return &col->sqlTab->cols[n];
}

ExpNode* expression(const ParseCtx* ctx, int32_t kind) {
    // Access to a single row takes no extra conditions or order, so the callers see null just as
    // if no expression existed.
    if (access(ctx) & FACCESS_ONE) return nullptr;
    const ExpCb* cb = qgStmExpCbGet(statementOf(ctx), kind);
    return cb ? cb->root : nullptr;
}

// ---- full-function segments -------------------------------------------------------------------
// A segment: the reference of the host variable after its text (32-bit), the text's length (bits
// 0-30; bit 31 flags the variable before it as Unicode), the text. Everything read stays inside
// the buffer's data: a length running past it is a broken statement.

[[noreturn]] void fsqlOverrun(const char* what) {
    zemoTraceAt(1, "%s: ***XCPT_THROW (segment past the statement buffer)\n", what);
    ZemoXcptThrow(QGRC_FAIL);
}

int32_t bufferEnd(const ParseCtx* ctx) {
    const SmartBuf* b = ctx->fsqlBuf;
    // The smaller of dataEnd and capacity bounds the reads, and a negative value counts as empty.
    return b ? std::max<int32_t>(0, std::min(b->dataEnd, b->capacity)) : 0;
}

uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads the segment at the read position and moves the position behind its text.
void readSegment(ParseCtx* ctx) {
    // segText points into the statement buffer instead of a copy, so the buffer must stay in place
    // while the segment is in use.
    SqlFSegment seg;
    const int32_t next = qgSqlFSegRead(ctx->fsqlBuf, ctx->fsqlPos, &seg);
    if (next < 0) fsqlOverrun("qgSqlFVarNext");
    ctx->varRef = seg.varRef;
    ctx->segLen = seg.length;
    ctx->segText = seg.text;
    ctx->fsqlPos = next;
}

// The Unicode flag of the parameter block from the header of the segment after the current one
// (the variable that ends the current segment), in both passes.
void unicodeFromNextHeader(ParseCtx* ctx, int16_t idx) {
    // Only peeks: fsqlPos stays, and qgSqlFVarNext later reads the same segment in full. If the
    // header cannot be read the flag is just cleared, and the overrun is raised by that later
    // read.
    SqlFSegment next;
    uint32_t& stat = ctx->prmCb->Prm.fStat;
    if (qgSqlFSegRead(ctx->fsqlBuf, ctx->fsqlPos, &next) >= 0 && next.unicodeBefore) {
        zemoTraceAt(1, "Found Unicode Host Var for Col [%d] \n", idx);
        stat |= PARAMSTAT_UNICODE;
    } else {
        stat &= ~uint32_t(PARAMSTAT_UNICODE);
    }
}

// Finds `word` (upper case) at or after `from` in the current segment, in either case, with
// `from` <= the match and the match ending at or before `limit`; -1 when none.
int32_t findWord(const ParseCtx* ctx, const char* word, int32_t from, int32_t limit) {
    // The segment is not zero-terminated, so the search goes by length. In "A FROM B" the word "
    // FROM " is found at 1 if the limit is at least 7.
    const int32_t n = int32_t(strlen(word));
    limit = std::min(limit, ctx->segLen);
    for (int32_t i = std::max<int32_t>(from, 0); i + n <= limit; ++i) {
        if (strncasecmp(ctx->segText + i, word, size_t(n)) == 0) return i;
    }
    return -1;
}

// Moves the current segment's start `n` bytes on.
void consume(ParseCtx* ctx, int32_t n) {
    // Clamping keeps segLen from going negative, and consuming the full length leaves an empty
    // segment with a non-null segText.
    n = std::clamp<int32_t>(n, 0, ctx->segLen);
    ctx->segText += n;
    ctx->segLen -= n;
}

}  // namespace

void qgparseInit() { zemoTraceAt(9, "qgparseInit\n"); }

void qgparseShutdown() {
    // Frees the buffer of the calling thread only, as the builder is thread-local. The context's
    // copy of the pointer is cleared too, so later text calls do nothing.
    SmartBuf_Delete(&tBuilder.text);
    tBuilder.ctx.textBuf = nullptr;
}

// ---- context and passes ------------------------------------------------------------------------

ParseCtx* qgSqlBegin(ParseCtx** out, DbApi* hDB, DbCmd* hCmd, PrmCB* prmCb, int16_t fParse) {
    Builder& b = tBuilder;
    ParseCtx& ctx = b.ctx;
    ctx = ParseCtx{};
    ctx.hDB = hDB;
    ctx.hCmd = hCmd;
    ctx.prmCb = prmCb;
    ctx.fParse = fParse;
    ctx.tab = &b.tab;
    b.tab = TabCursor{};
    // The buffer is made on the first pass that builds text and then reused by later statements on
    // this thread.
    if (fParse & SQLPARSE_TEXT) {
        if (!b.text) {
            b.text = zemoNotNull(SmartBuf_Create(kTextCapacity, kTextGrowth, kTextReset));
        } else {
            SmartBuf_Init(b.text);
        }
        SmartBuf_Terminate(b.text);
    }
    // A buffer left from an earlier statement is handed over even when this pass builds no text.
    // The writing functions therefore test the SQLPARSE_TEXT bit and not just the pointer.
    ctx.textBuf = b.text;
    if (out) *out = &ctx;
    return &ctx;
}

int16_t qgSqlPrepare(ParseCtx* ctx) {
    int16_t kind = 0;
    // Input is bound for every command that gets past the switch; only a select binds output as
    // well.
    int16_t flags = SQLPARSE_BINDIN;
    switch (prmOf(ctx).nCmdType) {
    case PRM_SELECT: kind = 1; flags = SQLPARSE_BINDIN | SQLPARSE_BINDOUT; break;
    case PRM_UPDATE: kind = 2; break;
    case PRM_INSERT: kind = 3; break;
    case PRM_DELETE: kind = 4; break;
    case PRM_CLEAR: kind = 6; break;
    case PRM_SHIFT: kind = 5; break;
    case PRM_FSQL: kind = 7; break;
    default: invalid("qgSqlPrepare");
    }
    // The bind flags are added only when the text is built. On a reuse pass the caller's bits
    // stand until qgPrmCbPrepare, which gets them by address and can change them.
    if (ctx->fParse & SQLPARSE_TEXT) ctx->fParse = int16_t(ctx->fParse | flags);
    int32_t parse = ctx->fParse;
    qgPrmCbPrepare(ctx->prmCb, &parse);
    ctx->fParse = int16_t(parse);
    if (prmOf(ctx).fStat & PARAMSTAT_FSQL) {
        // The full-function state is set up in text and reuse passes alike, because the variable
        // references are needed for binding even when no text is written.
        const Stm* full = prmOf(ctx).pFSqlStm;
        ctx->fsqlKind = full ? full->full.nFuncType : 0;
        ctx->fsqlBuf = full ? full->full.pSqlBuf : nullptr;
        ctx->nSelCols = full ? full->full.nOutCols : 0;
        ctx->nVars = 0;
        ctx->varRef = 0;
        ctx->segLen = 0;
        ctx->segText = nullptr;
        ctx->fsqlPos = 0;
        ctx->fsqlWhere = 1;
        if (ctx->fsqlBuf) {
            const int32_t available = bufferEnd(ctx);
            if (available < 2) fsqlOverrun("qgSqlPrepare");
            const unsigned char* data = SmartBuf_Ptr(ctx->fsqlBuf);
            // The buffer opens with a 16-bit count of variables, high byte first: 00 03 means
            // three. A count of 0x8000 or more turns negative and is refused below. The first
            // segment starts right behind it, at byte 2.
            ctx->nVars = int16_t((data[0] << 8) | data[1]);
            if (ctx->nVars < 0) fsqlOverrun("qgSqlPrepare");
            ctx->fsqlPos = 2;
            readSegment(ctx);
        }
        ctx->fParse = int16_t(ctx->fParse | SQLPARSE_BINDIN);
    }
    ctx->stmKind = kind;
    return kind;
}

void qgSqlEnd(ParseCtx* ctx) {
    // The text is terminated first, then recorded and traced before dbApiCmdParse runs, so a
    // statement that fails to parse has already been reported. Binding comes last, in both passes.
    if (ctx->fParse & SQLPARSE_TEXT) {
        SmartBuf_Terminate(ctx->textBuf);
        const char* text = reinterpret_cast<const char*>(SmartBuf_Ptr(ctx->textBuf));
        const int32_t length = SmartBuf_DataLen(ctx->textBuf);
        const SqlStatementRecord record{ctx->fsqlKind, text, length};
        sqlNeighbours().statementParsed(kParsedPoint, &record);
        zemoTraceAt(1, "Parse:hCmd=%p(C%p)->\n", static_cast<void*>(ctx->hCmd),
                    ctx->hCmd ? ctx->hCmd->owner : nullptr);
        // Long statements are traced in pieces: 300 bytes give lines of 128, 128 and 44.
        for (int32_t at = 0; at < length; at += kTraceLine) {
            zemoTraceAt(1, "%.*s\n", int(std::min<int32_t>(kTraceLine, length - at)), text + at);
        }
        dbApiCmdParse(ctx->hCmd, ctx->textBuf);
    } else {
        zemoTraceAt(1, "Reusing:hCmd=%p(C%p)\n", static_cast<void*>(ctx->hCmd),
                    ctx->hCmd ? ctx->hCmd->owner : nullptr);
    }
    // Descriptor 0 holds the output columns and descriptor 1 the input variables.
    if (ctx->fParse & SQLPARSE_BINDOUT) dbApiCmdOBind(ctx->hCmd, qgPrmCbSqlda(ctx->prmCb, 0));
    if (ctx->fParse & SQLPARSE_BINDIN) dbApiCmdIBind(ctx->hCmd, qgPrmCbSqlda(ctx->prmCb, 1));
}

int16_t qgSqlType(const ParseCtx* ctx) { return ctx->stmKind; }
int qgSqlIsParseStm(const ParseCtx* ctx) { return (ctx->fParse & SQLPARSE_TEXT) != 0; }
int qgSqlIsBindInput(const ParseCtx* ctx) { return (ctx->fParse & SQLPARSE_BINDIN) != 0; }
int qgSqlIsBindOutput(const ParseCtx* ctx) { return (ctx->fParse & SQLPARSE_BINDOUT) != 0; }
int qgSqlIsFSql(const ParseCtx* ctx) { return (prmOf(ctx).fStat & PARAMSTAT_FSQL) != 0; }
int qgSqlIsJoin(const ParseCtx* ctx) { return qgStmIsJoin(statementOf(ctx)); }
int qgSqlIsTxStmp(const ParseCtx* ctx) { return (access(ctx) & FACCESS_TIMESTAMP) != 0; }
int qgSqlIsDirectHit(const ParseCtx* ctx) {
    // True when the number of fixed keys equals the number of keys, so no key is left open.
    return qgStmNKeys(statementOf(ctx)) == int16_t(qgPrmCbNFxKey(ctx->prmCb));
}

int qgSqlSelType(const ParseCtx* ctx) {
    return qgSqlIsFSql(ctx) && (ctx->fsqlKind == 2 || ctx->fsqlKind == 5) ? 19 : 16;
}

int qgSqlWhType(const ParseCtx* ctx) {
    // The tests go from special to general: a full-function statement wins over a range, and a
    // range over a partial key. Bit 0x8000 in the partial key value means there is none, the same
    // test by which qgSqlColPKey returns null.
    switch (ctx->stmKind) {
    case 1:
    case 6:
        if (qgSqlIsFSql(ctx)) return SQLWH_FSQL;
        if (access(ctx) & FACCESS_RANGE) return SQLWH_RKEYS;
        if (qgPrmCbPrtKey(ctx->prmCb) & 0x8000) return SQLWH_KEYS;
        return SQLWH_PKEYS;
    case 2:
    case 4:
        // With PARAMSTAT_XROW the row is addressed through the cursor that stands on it, otherwise
        // by its keys.
        return (prmOf(ctx).fStat & PARAMSTAT_XROW) ? SQLWH_CUROF : SQLWH_KEYS;
    case 5:
        return SQLWH_KEYS;
    case 3:
    case 7:
        return SQLWH_NONE;
    default:
        invalid("qgSqlWhType");
    }
}

ExpNode* qgSqlWhExt(const ParseCtx* ctx) { return expression(ctx, EXP_WHERE); }
ExpNode* qgSqlWhJoin(const ParseCtx* ctx) { return expression(ctx, EXP_JOIN); }
ExpNode* qgSqlOrdExt(const ParseCtx* ctx) { return expression(ctx, EXP_ORDER); }

void qgSqlEnableParseStm(ParseCtx* ctx) {
    // Turns a reuse pass into one that builds text. It reads stmKind, so it has to come after
    // qgSqlPrepare; before that a select would miss its output binding.
    int16_t flags = SQLPARSE_TEXT | SQLPARSE_BINDIN;
    if (ctx->stmKind == 1) flags |= SQLPARSE_BINDOUT;
    ctx->fParse = int16_t(ctx->fParse | flags);
}

// ---- the text buffer ---------------------------------------------------------------------------

void qgSqlText(ParseCtx* ctx, const char* text) {
    if (!(ctx->fParse & SQLPARSE_TEXT) || !ctx->textBuf) return;
    SmartBuf_PutStr(ctx->textBuf, text);
    // The end of the data follows the write position, so a longer text left from before a restore
    // does not count as part of the statement.
    ctx->textBuf->dataEnd = ctx->textBuf->position;
}
void qgSqlTextN(ParseCtx* ctx, const char* text, int32_t length) {
    // Takes a length because segment text has no closing zero; null text and lengths of zero or
    // less add nothing.
    if (!(ctx->fParse & SQLPARSE_TEXT) || !ctx->textBuf || !text || length <= 0) return;
    SmartBuf_PutBytes(ctx->textBuf, text, length);
    ctx->textBuf->dataEnd = ctx->textBuf->position;
    SmartBuf_Terminate(ctx->textBuf);
}
void qgSqlMarkBuf(ParseCtx* ctx) {
    if (ctx->textBuf) SmartBuf_Mark(ctx->textBuf);
}
void qgSqlResetBuf(ParseCtx* ctx) {
    if (!ctx->textBuf) return;
    // Returns to the place of the last qgSqlMarkBuf and ends the text there, dropping what was
    // written since.
    SmartBuf_Restore(ctx->textBuf);
    SmartBuf_Terminate(ctx->textBuf);
}
void qgSqlBackupBufPos(ParseCtx* ctx, int32_t n) {
    if (!ctx->textBuf) return;
    // The clamp keeps the position from going below zero: backing up 10 after 4 bytes takes back
    // 4, and a negative n takes back nothing.
    SmartBuf_Unput(ctx->textBuf, uint16_t(std::clamp<int32_t>(n, 0, ctx->textBuf->position)));
    SmartBuf_Terminate(ctx->textBuf);
}
const char* qgSqlTextOf(ParseCtx* ctx) {
    return ctx->textBuf ? reinterpret_cast<const char*>(SmartBuf_Ptr(ctx->textBuf)) : "";
}
int32_t qgSqlTextLen(const ParseCtx* ctx) { return SmartBuf_DataLen(ctx->textBuf); }

// ---- tables ------------------------------------------------------------------------------------

TabCursor* qgSqlTab(ParseCtx* ctx) { return place(ctx, statementOf(ctx), 0); }

TabCursor* qgSqlTabLast(ParseCtx* ctx) {
    Stm* last = qgStmLast(statementOf(ctx));
    return place(ctx, last, qgStmJnId(last));
}

TabCursor* qgSqlTabNxt(TabCursor* tab) {
    // On success the same cursor is moved and returned, so its previous table is gone for the
    // caller. At the end only jnIdx goes back to 0, while stm still names the last table.
    Stm* next = qgStmNext(tab->stm);
    if (!next) {
        tab->jnIdx = 0;
        return nullptr;
    }
    return place(tab->ctx, next, int16_t(tab->jnIdx + 1));
}

TabCursor* qgSqlTabPrev(TabCursor* tab) {
    Stm* prev = qgStmPrev(tab->stm);
    if (!prev) {
        tab->jnIdx = 0;
        return nullptr;
    }
    return place(tab->ctx, prev, int16_t(tab->jnIdx - 1));
}

const char* qgSqlTabName(const TabCursor* tab) {
    const SqlTab* t = qgStmSqlTab(tab->stm);
    return t ? t->tabName : "";
}

const char* qgSqlTabAlias(const TabCursor* tab) {
    char* a = tBuilder.alias;
    // Index 3 gives F03 and 12 gives F12; from 100 on the numbers repeat, so 103 is F03 again. The
    // text sits in the thread's builder and is overwritten by the next call, so two aliases cannot
    // be held at once.
    const int n = tab->jnIdx < 0 ? 0 : tab->jnIdx % 100;
    a[0] = 'F';
    a[1] = char('0' + n / 10);
    a[2] = char('0' + n % 10);
    a[3] = '\0';
    return a;
}

uint16_t qgSqlTabNKeys(const TabCursor* tab) { return uint16_t(qgStmNKeys(tab->stm)); }
uint16_t qgSqlTabFxKey(const TabCursor* tab) { return qgPrmCbNFxKey(tab->prmCb); }
uint16_t qgSqlTabRange(const TabCursor* tab) { return qgPrmCbRange(tab->prmCb); }
uint32_t qgSqlTabIsUpd(const TabCursor* tab) { return qgPrmCbFAccess(tab->prmCb) & FACCESS_LOCK; }

// n is a place in the statement's column references, not a column number. It is not checked here;
// outside the list the name comes back empty and the type as SQLTYPE_NONE.
ColCursor* qgSqlTabCol(TabCursor* tab, int16_t n) {
    ColCursor* c = resetColumns(tab, 0);
    c->idx = n;
    return c;
}

// ---- columns -----------------------------------------------------------------------------------

ColCursor* qgSqlCol(TabCursor* tab) { return resetColumns(tab, 0); }
ColCursor* qgSqlColAll(TabCursor* tab) { return resetColumns(tab, 1); }

ColCursor* qgSqlColNxt(ColCursor* col) {
    // Steps first and tests afterwards, so a loop must handle the current column before calling.
    // After null the index stands one past the last column.
    ++col->idx;
    const int64_t end = col->allCols ? (col->sqlTab ? int64_t(col->sqlTab->nCols) : 0)
                                     : int64_t(col->nRefs);
    return col->idx < end ? col : nullptr;
}

const char* qgSqlColName(const ColCursor* col) {
    const SqlCol* c = sqlColumnOf(col);
    return c ? c->name : "";
}
int32_t qgSqlColType(const ColCursor* col) {
    const SqlCol* c = sqlColumnOf(col);
    return c ? c->type : SQLTYPE_NONE;
}
int16_t qgSqlColPos(const ColCursor* col) { return columnOf(col); }
TabCursor* qgSqlColTabOf(ColCursor* col) { return col->tab; }
// Compares the cursor's index, not the column number, so the answer holds only where the key
// columns come first in the list being walked.
int qgSqlColIsKey(const ColCursor* col) { return col->idx < col->nKeys; }
int qgSqlColIsFxKey(const ColCursor* col) { return col->idx < col->nFxKeys; }
int qgSqlColIsBlob(const ColCursor* col) {
    const int32_t t = qgSqlColType(col);
    return t == SQLTYPE_BLOB || t == SQLTYPE_CLOB;
}
int qgSqlColIsTxStmp(const ColCursor* col) { return qgSqlColType(col) == SQLTYPE_TIMEX; }

ColCursor* qgSqlColPKey(TabCursor* tab) {
    const uint16_t partial = qgPrmCbPrtKey(tab->prmCb);
    // Bit 0x8000 marks that there is no partial key; otherwise the value is an index into the
    // column references.
    if (partial & 0x8000) return nullptr;
    ColCursor* c = resetColumns(tab, 0);
    c->idx = int16_t(partial);
    return c;
}

ColCursor* qgSqlTxCol(TabCursor* tab) {
    const uint16_t id = qgFibTxColId(qgStmFib(tab->stm));
    // Both 0 and values with bit 0x8000 mean there is no such column. The id is a column number,
    // hence the cursor over all columns.
    if (id == 0 || (id & 0x8000)) return nullptr;
    ColCursor* c = resetColumns(tab, 1);
    c->idx = int16_t(id);
    return c;
}

// ---- variables and bindings --------------------------------------------------------------------

const char* qgSqlVarName(ColCursor* col, int kind) {
    char letter;
    switch (kind) {
    case SQLBIND_COL: return nullptr;
    case SQLBIND_VAR: letter = 'V'; break;
    case SQLBIND_KEY: letter = 'K'; break;
    // Keeps the letter of the last name but takes the cursor's present place: after K01002, moving
    // to index 3 gives K01003.
    case SQLBIND_SAME: letter = col->varName[0] ? col->varName[0] : ' '; break;
    case SQLBIND_LOKEY: letter = 'L'; break;
    case SQLBIND_HIKEY: letter = 'H'; break;
    case SQLBIND_FVAR: letter = 'P'; break;
    default: invalid("qgSqlVarName");
    }
    if (kind == SQLBIND_FVAR) {
        const ParseCtx* ctx = col->tab ? col->tab->ctx : nullptr;
        const int32_t ref = ctx ? ctx->varRef : 0;
        // The reference's last five digits form the name, so -72 gives P00072. It is widened to 64
        // bits before the sign is turned, since the lowest 32-bit value has no positive
        // counterpart.
        snprintf(col->varName, sizeof col->varName, "%c%05d", letter,
                 int((ref < 0 ? -int64_t(ref) : int64_t(ref)) % 100000));
    } else {
        const int jn = col->tab ? (col->tab->jnIdx < 0 ? 0 : col->tab->jnIdx % 100) : 0;
        const int idx = col->idx < 0 ? 0 : col->idx % 1000;
        // Letter, two digits for the table, three for the column: kind V at table 1, index 12, is
        // V01012. The remainders hold the name to six characters.
        snprintf(col->varName, sizeof col->varName, "%c%02d%03d", letter, jn, idx);
    }
    return col->varName;
}

void qgSqlColBind(ColCursor* col, int kind) {
    PrmCB* cb = col->prmCb;
    switch (kind) {
    case SQLBIND_COL:
        qgPrmCbBndCol(cb, col->tab->stm, col->idx);
        return;
    case SQLBIND_VAR:
        // Without allCols the index already is the place in the references, which is what
        // qgPrmCbBndVar is given.
        if (!col->allCols) {
            qgPrmCbBndVar(cb, col->idx, col->varName);
            return;
        }
        // Merges the walk over all columns with the references. With references to columns 1 and
        // 4, column 0 goes to qgPrmCbBndDevVar, column 1 binds reference 0 and column 4 binds
        // reference 1. mergePos only moves forward, so the references must ascend and the columns
        // be bound in ascending order; resetColumns starts it over.
        while (col->refs && col->mergePos < col->nRefs &&
               col->refs[col->mergePos].col < col->idx) {
            ++col->mergePos;
        }
        if (col->refs && col->mergePos < col->nRefs &&
            col->refs[col->mergePos].col == col->idx) {
            qgPrmCbBndVar(cb, col->mergePos, col->varName);
            ++col->mergePos;
        } else {
            qgPrmCbBndDevVar(cb, col->idx, col->varName);
        }
        return;
    case SQLBIND_KEY:
    case SQLBIND_LOKEY:
        // The last argument separates the two ends of a range: 0 for a plain or low key, 1 for the
        // high key.
        qgPrmCbBndKey(cb, col->idx, col->varName, 0);
        return;
    case SQLBIND_HIKEY:
        qgPrmCbBndKey(cb, col->idx, col->varName, 1);
        return;
    case SQLBIND_SAME:
        // The variable was bound when its name was first used, so a repeat adds no binding.
        return;
    case SQLBIND_FVAR:
        qgPrmCbBndFVar(cb, col->tab->ctx->varRef, col->varName);
        return;
    default:
        invalid("qgSqlColBind");
    }
}

void qgSqlBndCurOfCol(TabCursor* tab) {
    ParseCtx* ctx = tab->ctx;
    // When a column is added to the output, the flag is needed so that qgSqlEnd binds the output
    // descriptor even for a statement that otherwise returns nothing.
    if (qgPrmCbBndXRowCol(tab->stm, tab->prmCb, ctx->hCmd)) {
        ctx->fParse = int16_t(ctx->fParse | SQLPARSE_BINDOUT);
    }
}

void qgSqlBndCurOfVar(ParseCtx* ctx) { qgPrmCbBndXRowVar(ctx->prmCb); }

ColCursor* qgSqlExtCol(ParseCtx* ctx, const char* fileName, int16_t column) {
    Stm* node = qgStmSrchTab(statementOf(ctx), fileName);
    if (!node) return nullptr;
    // The shared table cursor moves to the found table and stays there, even when the column turns
    // out not to be referenced and null is returned.
    TabCursor* tab = place(ctx, node, qgStmJnId(node));
    ColCursor* c = resetColumns(tab, 0);
    for (int16_t i = 0; c->refs && i < c->nRefs; ++i) {
        if (c->refs[i].col == column) {
            // The index is the place in the references, not the column number, so that naming and
            // binding go through the same reference.
            c->idx = i;
            return c;
        }
    }
    return nullptr;
}

ColCursor* qgSqlExtVar(ParseCtx* ctx, int32_t varRef) {
    // SQLBIND_FVAR takes its name and its binding from ctx->varRef. The segment is emptied so that
    // no leftover statement text is written along with the variable.
    ctx->varRef = varRef;
    ctx->segLen = 0;
    ctx->segText = nullptr;
    return resetColumns(qgSqlTab(ctx), 0);
}

// ---- full-function statements -----------------------------------------------------------------

int32_t qgSqlFSegRead(const SmartBuf* buf, int32_t at, SqlFSegment* out) {
    const int32_t end = buf ? std::max<int32_t>(0, std::min(buf->dataEnd, buf->capacity)) : 0;
    // The fixed header takes 8 bytes. On failure `out` is left unset, so callers must test for -1
    // before they look at it.
    if (!buf || !buf->data || at < 0 || end - at < 8) return -1;
    const unsigned char* data = buf->data;
    const uint32_t word = bigEndian32(data + at + 4);
    const int64_t length = word & 0x7FFFFFFFu;
    // Compared in 64 bits, because a length of up to 31 bits added to the position could overflow
    // 32.
    if (length > int64_t(end) - (at + 8)) return -1;
    out->varRef = int32_t(bigEndian32(data + at));
    out->length = int32_t(length);
    out->unicodeBefore = (word >> 31) != 0;
    out->text = reinterpret_cast<const char*>(data + at + 8);
    // The next segment follows without a gap: one at byte 2 with 5 bytes of text ends at 2 + 8 + 5
    // = 15.
    return at + 8 + int32_t(length);
}

int16_t qgSqlFSelCols(ParseCtx* ctx) {
    if (qgSqlIsParseStm(ctx) && ctx->segText) {
        // The select list after the word SELECT, up to " FROM ", with at least one byte after it.
        const int32_t at = findWord(ctx, " FROM ", 6, ctx->segLen - 1);
        if (at >= 0) {
            // From "SELECT NAME FROM CUST" this writes " NAME" and leaves "CUST" as the segment.
            // The first six bytes are skipped uncompared, since they are taken to be the word
            // SELECT.
            qgSqlTextN(ctx, ctx->segText + 6, at - 6);
            consume(ctx, at + 6);
            qgSqlMarkBuf(ctx);
        }
    }
    // The count comes from the statement and not from the text, so a reuse pass gets the same
    // number.
    return ctx->nSelCols;
}

void qgSqlFSqlFromTab(ParseCtx* ctx) {
    if (!qgSqlIsParseStm(ctx) || !ctx->segText) return;
    int32_t from = 0;
    switch (ctx->fsqlKind) {
    case 1:
    case 4: {
        // The statement's own table gives way to the table model's name.
        from = std::min<int32_t>(6, ctx->segLen);
        const int32_t at = findWord(ctx, " FROM ", 6, ctx->segLen - 1);
        if (at >= 0) {
            int32_t i = at + 6;
            while (i < ctx->segLen && ctx->segText[i] == ' ') ++i;
            while (i < ctx->segLen && ctx->segText[i] != ' ') ++i;
            // In "DELETE FROM CUST WHERE ID = " the match is at 6 and the table name ends at 16.
            // dbApiSqlTable supplies the table in its place, and copying goes on from there.
            from = i;
            dbApiSqlTable(ctx->hDB, qgSqlTab(ctx));
        }
        break;
    }
    case 2:
    case 5:
        break;
    default:
        return;
    }
    int32_t where = -1;
    // Only a whole word counts: in " WHEREX" the byte after the match is neither a blank nor the
    // end, so the search goes on one byte further.
    for (int32_t i = from; (i = findWord(ctx, " WHERE", i, ctx->segLen)) >= 0; ++i) {
        if (i + 6 == ctx->segLen || ctx->segText[i + 6] == ' ') {
            where = i;
            break;
        }
    }
    if (where < 0) {
        qgSqlTextN(ctx, ctx->segText + from, ctx->segLen - from);
        consume(ctx, ctx->segLen);
        // Tells later steps that the statement brought no WHERE of its own; qgSqlPrepare had set
        // it to 1.
        ctx->fsqlWhere = 0;
    } else {
        qgSqlTextN(ctx, ctx->segText + from, where - from);
        // The word WHERE itself is skipped and not written. What follows it stays in the segment
        // for qgSqlFVar.
        consume(ctx, where + 6);
    }
    qgSqlMarkBuf(ctx);
}

ColCursor* qgSqlFVar(ParseCtx* ctx) {
    // Writes what is left of the first segment, the text in front of the first variable. This
    // happens before the count is tested, so a statement without variables still gets its whole
    // text.
    if (qgSqlIsParseStm(ctx) && ctx->segText && ctx->segLen > 0) {
        qgSqlTextN(ctx, ctx->segText, ctx->segLen);
        consume(ctx, ctx->segLen);
        qgSqlMarkBuf(ctx);
    }
    if (ctx->nVars <= 0) return nullptr;
    ColCursor* c = resetColumns(qgSqlTab(ctx), 0);
    // The count of variables replaces that of the column references, as this cursor walks
    // variables.
    c->nRefs = ctx->nVars;
    unicodeFromNextHeader(ctx, c->idx);
    return c;
}

ColCursor* qgSqlFVarNext(ColCursor* col) {
    ParseCtx* ctx = col->tab->ctx;
    // Read in both passes, since varRef must move on for the binding even when no text is written.
    // The caller has to write and bind the current variable first: this step replaces varRef and
    // puts the following text into the buffer at once.
    readSegment(ctx);
    if (qgSqlIsParseStm(ctx)) {
        qgSqlTextN(ctx, ctx->segText, ctx->segLen);
        consume(ctx, ctx->segLen);
        qgSqlMarkBuf(ctx);
    }
    ++col->idx;
    // There is one segment more than there are variables. With two variables, the first call here
    // returns the cursor for the second, and the next call writes the closing text and returns
    // null.
    if (col->idx >= ctx->nVars) {
        // Cleared after the last variable so that the Unicode flag does not carry over to whatever
        // uses the parameter block next.
        ctx->prmCb->Prm.fStat &= ~uint32_t(PARAMSTAT_UNICODE);
        return nullptr;
    }
    unicodeFromNextHeader(ctx, col->idx);
    return col;
}

// ---- shifts ------------------------------------------------------------------------------------

uint16_t qgSqlSeqL(const ParseCtx* ctx) { return qgPrmCbSeqL(ctx->prmCb); }
uint16_t qgSqlSeqM(const ParseCtx* ctx) { return qgPrmCbSeqM(ctx->prmCb); }
uint16_t qgSqlSeqN(const ParseCtx* ctx) { return qgPrmCbSeqN(ctx->prmCb); }
uint16_t qgSqlSeqPos(const ParseCtx* ctx) { return qgPrmCbSeqPos(ctx->prmCb); }

const char* qgSqlSeqPad(int32_t value, int width) {
    // Five digits are the most a sequence field may have; a wider request throws instead of being
    // cut.
    if (width > 5) {
        zemoTraceAt(1, "qgSqlSeqPad: ***XCPT_THROW (width %d > 5)\n", width);
        ZemoXcptThrow(QGRC_SEQKEY);
    }
    char* s = tBuilder.sequence;
    if (width <= 0) {
        s[0] = '\0';
        return s;
    }
    // The sign is dropped and only the low digits are kept: 42 at width 5 gives 00042, and 12345
    // at width 3 gives 345.
    int64_t v = value < 0 ? -int64_t(value) : int64_t(value);
    for (int i = width - 1; i >= 0; --i) {
        s[i] = char('0' + v % 10);
        v /= 10;
    }
    s[width] = '\0';
    return s;
}

const char* qgSqlSeqStr(int32_t value) {
    char* s = tBuilder.sequence;
    // Zero gives an empty text, not "0".
    if (value == 0) {
        s[0] = '\0';
        return s;
    }
    // Keeps the last five digits with the sign: -7 stays -7 and 123456 becomes 23456, which fits
    // the builder's buffer.
    const int64_t magnitude = (value < 0 ? -int64_t(value) : int64_t(value)) % 100000;
    snprintf(s, sizeof tBuilder.sequence, "%s%d", value < 0 ? "-" : "", int(magnitude));
    return s;
}

// ---- other -------------------------------------------------------------------------------------

void qgSqlTextConst(ParseCtx* ctx, const char* text, int32_t length, char quote) {
    if (!(ctx->fParse & SQLPARSE_TEXT)) return;
    const bool keepHigh = ctx->hDB && dbApiIsOptEnable(ctx->hDB, kOptionKeepHigh);
    int32_t n = text ? std::max<int32_t>(length, 0) : 0;
    // Trailing blanks and zero bytes go, as do 0xFF bytes unless the connection keeps them, but
    // one byte always remains. "AB  " becomes "AB", while a text of blanks alone becomes one blank
    // instead of an empty literal.
    while (n > 1) {
        const unsigned char last = static_cast<unsigned char>(text[n - 1]);
        if (last == ' ' || last == 0 || (last == 0xFF && !keepHigh)) {
            --n;
        } else {
            break;
        }
    }
    const char q[2] = {quote, '\0'};
    qgSqlText(ctx, q);
    char one[2] = {0, 0};
    for (int32_t i = 0; i < n; ++i) {
        one[0] = text[i];
        if (one[0] == '\0') {
            // A zero byte inside the kept text cannot go into a terminated text: a blank stands
            // in for it.
            one[0] = ' ';
        }
        qgSqlText(ctx, one);
        // A quote inside the text is doubled so that it does not end the literal: O'N is written
        // as 'O''N'.
        if (text[i] == quote) qgSqlText(ctx, one);
    }
    qgSqlText(ctx, q);
}

int qgSqlWriteRelevantData(const SqlStatementRecord* record, XMLWriter* writer) {
    // An empty record is not an error: nothing is written and 0 is returned.
    if (!record || !record->text || record->length <= 0 || !record->text[0]) return 0;
    static const char* const kNames[] = {
        "Full function SQL Statement",      "Type 1 SQL full function",
        "Type 2 SQL full function",         "Type 3: SYBASE Stored Procedure ",
        "Type 1 Dynamic SQL full function", "Type 2 Dynamiv SQL full function",
        "Dynamic sql statement generic",    "Type 3: Dynamic SYBASE EXEC",
    };
    // The kind indexes the table, so its order matters; a kind outside 0 to 7 gets the fallback
    // name.
    const char* name = record->kind >= 0 && record->kind < 8 ? kNames[record->kind]
                                                             : "Unknown SQL Func Type";
    // The first failing call ends the sequence and its code is returned, in which case the element
    // may be left open in the writer.
    int rc = XMLWriterBegin(writer, "RelevantData");
    if (rc == 0) rc = XMLWriterText(writer, "Type", name, int(strlen(name)));
    if (rc == 0) rc = XMLWriterText(writer, "Statement", record->text, record->length);
    if (rc == 0) rc = XMLWriterEnd(writer, "RelevantData");
    return rc;
}
