// The statement builder: one walk over a parameter block's statement that the connection's SQL
// text slots drive, in a text pass (SQL text into the thread's text buffer, and the bindings) or
// a bind pass (the same bindings in the same order, no text). Drivers change the SQL only through
// the text slots; the builder is the same for all of them.
//
// Statement kinds (qgSqlPrepare, from the parameter block's command type):
//   | command type | kind | text slot  | bind flags of the text pass |
//   |--------------|------|------------|-----------------------------|
//   | 1 SELECT     | 1    | SqlSelect  | input and output (6)        |
//   | 2 UPDATE     | 2    | SqlUpdate  | input (2)                   |
//   | 3 INSERT     | 3    | SqlInsert  | input (2)                   |
//   | 4 DELETE     | 4    | SqlDelete  | input (2)                   |
//   | 5 CLEAR      | 6    | SqlClrTab  | input (2)                   |
//   | 6 SHIFT      | 5    | SqlShift   | input (2)                   |
//   | 7 full SQL   | 7    | SqlFSql    | input (2)                   |
// Any other command type throws QGRC_INVALIDSQL.
//
// WHERE kinds (qgSqlWhType):
//   | kind | condition                                   | WHERE kind          |
//   |------|---------------------------------------------|---------------------|
//   | 1, 6 | full-function / range / no partial key /    | 52 / 50 / 48 / 49   |
//   |      | a partial key column                        |                     |
//   | 2, 4 | positioned on a locked row (row identity) / | 51 / 48             |
//   |      | otherwise                                   |                     |
//   | 5    | always                                      | 48                  |
//   | 3, 7 | none                                        | 0                   |
//
// Bind kinds (qgSqlVarName, qgSqlColBind):
//   | code | letter | binding                                                           |
//   |------|--------|-------------------------------------------------------------------|
//   | 32   | none   | an output column of a SELECT (qgPrmCbBndCol)                      |
//   | 33   | V      | a column's value (qgPrmCbBndVar; all-columns mode: a column       |
//   |      |        | without a reference takes its type's default, qgPrmCbBndDevVar)   |
//   | 34   | K      | a key value (qgPrmCbBndKey, low)                                  |
//   | 35   | same   | nothing                                                           |
//   | 36   | L      | a range's low key (qgPrmCbBndKey, low)                            |
//   | 37   | H      | a range's high key (qgPrmCbBndKey, high)                          |
//   | 38   | P      | a host variable (qgPrmCbBndFVar with the context's reference)     |
// Names are the letter and five digits: for P the reference's low five digits, else the table's
// join position (two digits) and the column's index (three digits): K00001, V01007, P00012.
//
// The context, its cursors and the two small text buffers are the thread's; a returned text or
// cursor is valid until the next call of the same operation. Failures throw (zemo_xcpt.h).
#pragma once

#include <stdint.h>

#include "kernel/sql/dbapi.h"
#include "kernel/sql/table.h"

struct Stm;
struct XMLWriter;

// The column cursor of a table cursor (one per table cursor).
struct ColCursor {
    TabCursor* tab;
    PrmCB* prmCb;
    SqlTab* sqlTab;
    int16_t idx;       // the position in the references, or the column number (allCols)
    int16_t mergePos;  // where the next reference search starts (allCols)
    int16_t nKeys;
    int16_t nFxKeys;   // leading key columns fixed by the access; -1 when keys are not set
    const FInstRef* refs;
    int16_t nRefs;
    char varName[7];
    int16_t allCols;
};

// The table cursor of a context (one per context).
struct TabCursor {
    ParseCtx* ctx;
    PrmCB* prmCb;
    Stm* stm;       // the statement node of the current table
    int16_t jnIdx;  // its position in the join, 0 for the first
    ColCursor col;
};

enum : int16_t {
    SQLPARSE_TEXT = 0x1,
    SQLPARSE_BINDIN = 0x2,
    SQLPARSE_BINDOUT = 0x4,
};

enum : int {
    SQLBIND_COL = 32,
    SQLBIND_VAR = 33,
    SQLBIND_KEY = 34,
    SQLBIND_SAME = 35,
    SQLBIND_LOKEY = 36,
    SQLBIND_HIKEY = 37,
    SQLBIND_FVAR = 38,
};

enum : int {
    SQLWH_NONE = 0,
    SQLWH_KEYS = 48,
    SQLWH_PKEYS = 49,
    SQLWH_RKEYS = 50,
    SQLWH_CUROF = 51,
    SQLWH_FSQL = 52,
};

// The statement record handed to a debugger at the end of a text pass.
struct SqlStatementRecord {
    int32_t kind;  // the full-function kind (fsqlKind)
    const char* text;
    int32_t length;
};

// Module start (traces) and end (frees the thread's text buffer).
void qgparseInit();
void qgparseShutdown();

// ---- context and passes ------------------------------------------------------------------------
ParseCtx* qgSqlBegin(ParseCtx** ctx, DbApi* hDB, DbCmd* hCmd, PrmCB* prmCb, int16_t fParse);
int16_t qgSqlPrepare(ParseCtx* ctx);
void qgSqlEnd(ParseCtx* ctx);
int16_t qgSqlType(const ParseCtx* ctx);
int qgSqlIsParseStm(const ParseCtx* ctx);
int qgSqlIsBindInput(const ParseCtx* ctx);
int qgSqlIsBindOutput(const ParseCtx* ctx);
int qgSqlIsFSql(const ParseCtx* ctx);
int qgSqlIsJoin(const ParseCtx* ctx);
int qgSqlIsTxStmp(const ParseCtx* ctx);
int qgSqlIsDirectHit(const ParseCtx* ctx);
int qgSqlSelType(const ParseCtx* ctx);
int qgSqlWhType(const ParseCtx* ctx);
ExpNode* qgSqlWhExt(const ParseCtx* ctx);
ExpNode* qgSqlWhJoin(const ParseCtx* ctx);
ExpNode* qgSqlOrdExt(const ParseCtx* ctx);
void qgSqlEnableParseStm(ParseCtx* ctx);

// ---- the text buffer ---------------------------------------------------------------------------
void qgSqlText(ParseCtx* ctx, const char* text);
// `length` bytes (which need not be terminated) in the text pass.
void qgSqlTextN(ParseCtx* ctx, const char* text, int32_t length);
void qgSqlMarkBuf(ParseCtx* ctx);
void qgSqlResetBuf(ParseCtx* ctx);
void qgSqlBackupBufPos(ParseCtx* ctx, int32_t n);
// The text written so far (terminated), and its length.
const char* qgSqlTextOf(ParseCtx* ctx);
int32_t qgSqlTextLen(const ParseCtx* ctx);

// ---- tables ------------------------------------------------------------------------------------
TabCursor* qgSqlTab(ParseCtx* ctx);
TabCursor* qgSqlTabLast(ParseCtx* ctx);
TabCursor* qgSqlTabNxt(TabCursor* tab);
TabCursor* qgSqlTabPrev(TabCursor* tab);
const char* qgSqlTabName(const TabCursor* tab);
const char* qgSqlTabAlias(const TabCursor* tab);
uint16_t qgSqlTabNKeys(const TabCursor* tab);
uint16_t qgSqlTabFxKey(const TabCursor* tab);
uint16_t qgSqlTabRange(const TabCursor* tab);
uint32_t qgSqlTabIsUpd(const TabCursor* tab);
ColCursor* qgSqlTabCol(TabCursor* tab, int16_t n);

// ---- columns -----------------------------------------------------------------------------------
ColCursor* qgSqlCol(TabCursor* tab);
ColCursor* qgSqlColAll(TabCursor* tab);
ColCursor* qgSqlColNxt(ColCursor* col);
const char* qgSqlColName(const ColCursor* col);
int32_t qgSqlColType(const ColCursor* col);
int16_t qgSqlColPos(const ColCursor* col);
TabCursor* qgSqlColTabOf(ColCursor* col);
int qgSqlColIsKey(const ColCursor* col);
int qgSqlColIsFxKey(const ColCursor* col);
int qgSqlColIsBlob(const ColCursor* col);
int qgSqlColIsTxStmp(const ColCursor* col);
ColCursor* qgSqlColPKey(TabCursor* tab);
ColCursor* qgSqlTxCol(TabCursor* tab);

// ---- variables and bindings --------------------------------------------------------------------
const char* qgSqlVarName(ColCursor* col, int kind);
void qgSqlColBind(ColCursor* col, int kind);
void qgSqlBndCurOfCol(TabCursor* tab);
void qgSqlBndCurOfVar(ParseCtx* ctx);
ColCursor* qgSqlExtCol(ParseCtx* ctx, const char* fileName, int16_t column);
ColCursor* qgSqlExtVar(ParseCtx* ctx, int32_t varRef);

// ---- full-function statements -----------------------------------------------------------------
// The statement's segments (stm.h) are read from qgSqlPrepare on: the first there, each further
// one by qgSqlFVarNext. In the text pass each writes the segment's text (or, below, part of it)
// and marks. A segment running past the buffer throws QGRC_FAIL.
struct SqlFSegment {
    int32_t varRef;      // the host variable after the text, 0 in the last segment
    int32_t length;
    bool unicodeBefore;  // the variable before the text is a Unicode variable
    const char* text;    // inside the buffer, not terminated
};
// The segment at byte `at` of the statement buffer; answers the position behind its text, or -1
// when its header or text would run past the buffer's data.
int32_t qgSqlFSegRead(const SmartBuf* buf, int32_t at, SqlFSegment* out);
// The select list of a SELECT with its own list (up to " FROM "); answers nSelCols.
int16_t qgSqlFSelCols(ParseCtx* ctx);
// The FROM part: kinds 1 and 4 the table model's name for the statement's table, 2 and 5 the
// statement's own tables; up to " WHERE" (followed by a blank or the segment's end). Without
// that keyword the statement gets none (fsqlWhere 0): what follows, a spliced ORDER BY for one,
// continues the FROM part.
void qgSqlFSqlFromTab(ParseCtx* ctx);
// The cursor of the first host variable (null without any), after the current segment's text;
// qgSqlFVarNext the next (null after the last), after the next segment's text. Each sets the
// parameter block's Unicode flag from the header of the segment that follows its variable.
ColCursor* qgSqlFVar(ParseCtx* ctx);
ColCursor* qgSqlFVarNext(ColCursor* col);

// ---- shifts ------------------------------------------------------------------------------------
uint16_t qgSqlSeqL(const ParseCtx* ctx);
uint16_t qgSqlSeqM(const ParseCtx* ctx);
uint16_t qgSqlSeqN(const ParseCtx* ctx);
uint16_t qgSqlSeqPos(const ParseCtx* ctx);
const char* qgSqlSeqPad(int32_t value, int width);
const char* qgSqlSeqStr(int32_t value);

// ---- other -------------------------------------------------------------------------------------
void qgSqlTextConst(ParseCtx* ctx, const char* text, int32_t length, char quote);
// The debugger's structured record of a statement: RelevantData with Type and Statement; 0
// without writing for a missing record or an empty text.
int qgSqlWriteRelevantData(const SqlStatementRecord* record, XMLWriter* writer);
