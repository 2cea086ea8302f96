// The dispatchers and the time-outs (dbapi_dispatch.h).
#include "kernel/sql/dbapi_dispatch.h"

#include "kernel/base/env.h"
#include "kernel/config/config.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// Traces the name of the dispatcher that was called without an object, then raises QGRC_FAIL. It
// does not return, so the code after a call to it may use the pointer without a second test.
[[noreturn]] void noObject(const char* name) {
    zemoTraceAt(1, "%s: no object", name);
    ZemoXcptThrow(QGRC_FAIL);
}

// Raised when the class exists but nobody filled the slot. The trace gives the slot number, to be
// looked up in the slot enums, and at most 16 characters of the class name. A null class is traced
// as "(none)" instead of being read.
[[noreturn]] void emptySlot(const char* name, int slot, const ZemoClassDef* cls) {
    zemoTraceAt(1, "%s: empty slot %d of %.16s", name, slot, cls ? cls->cName : "(none)");
    ZemoXcptThrow(QGRC_FAIL);
}

// Slot S of the object's class, null when empty; a null object is misuse.
template <auto S, class Object>
typename ZemoSlotType<S>::type slotOrNull(const char* name, const Object* object) {
    // The test has to come first, since the slot is found through the object's own class.
    if (!object) noObject(name);
    // An empty slot comes back as null without a trace, so a caller can treat it as optional:
    // dbApiAbort answers 0, dbApiSetNoWait does nothing and dbApiGetDfltMbHiChar builds a
    // substitute. Dispatchers that cannot go on without the slot use slotOf.
    return zemoObjSlot<S>(object);
}

// Slot S of the object's class; an empty slot is misuse.
template <auto S, class Object>
typename ZemoSlotType<S>::type slotOf(const char* name, const Object* object) {
    auto fn = slotOrNull<S>(name, object);
    // The cast relies on each record starting with its ZemoObjHeader. A record with another first
    // member would give a wrong class pointer here.
    if (!fn) emptySlot(name, int(S), reinterpret_cast<const ZemoObjHeader*>(object)->cls);
    return fn;
}

// Clears the caller's handle when the dispatcher ends, however it ends.
template <class T>
struct ClearOnExit {
    // The address of the caller's own variable, not the object. It may be null, and then there is
    // nothing to clear.
    T** handle;
    ~ClearOnExit() {
        // The variable is overwritten after the slot has run, because the slot receives the object
        // by value from that same variable. Other copies of the pointer held elsewhere are not
        // touched.
        if (handle) *handle = nullptr;
    }
};

}  // namespace

// Expands to a declaration and a return, so it must be the last thing in a function body and can't
// stand under an unbraced if. The object is evaluated twice, once to find the slot and once as its
// first argument, so pass a plain variable. __VA_OPT__ drops the comma for slots that take the
// object alone. In void functions the macro returns the slot's void result, which C++ allows.
#define DISPATCH(name, slot, object, ...) \
    ZemoTraceScope scope(name);           \
    return slotOf<slot>(name, object)(object __VA_OPT__(, ) __VA_ARGS__)

// ---- DBAPI -----------------------------------------------------------------------------------

DbApi* dbApiOpenConn(ZemoClass cls, DbCb* dbCb, const char* connection, const char* collation,
                     int16_t waitOnLock) {
    ZemoTraceScope scope("dbApiOpenConn");
    // No connection exists yet, so the class handle takes the object's place. It points to the
    // class pointer, and both levels are tested: a handle whose class was never declared counts as
    // no object.
    if (!cls || !*cls) noObject("dbApiOpenConn");
    auto fn = zemoGetSlot<DBAPI_OpenConn>(*cls);
    if (!fn) emptySlot("dbApiOpenConn", DBAPI_OpenConn, *cls);
    // The slot receives the handle itself, not the class definition it points to.
    return fn(cls, dbCb, connection, collation, waitOnLock);
}

// Closes the connection and sets the caller's handle to null. A null address or an already cleared
// handle is accepted without an error, so a second close through the same variable does nothing.
void dbApiCloseConn(DbApi** hDB) {
    ZemoTraceScope scope("dbApiCloseConn");
    ClearOnExit<DbApi> clear{hDB};
    if (hDB && *hDB) slotOf<DBAPI_CloseConn>("dbApiCloseConn", *hDB)(*hDB);
}

int32_t dbApiCommit(DbApi* h, int32_t flag) { DISPATCH("dbApiCommit", DBAPI_Commit, h, flag); }

// Unlike commit and rollback, abort is optional for a driver: an empty slot answers 0. A null
// connection is still an error.
int32_t dbApiAbort(DbApi* h, int32_t flag) {
    ZemoTraceScope scope("dbApiAbort");
    auto fn = slotOrNull<DBAPI_Abort>("dbApiAbort", h);
    return fn ? fn(h, flag) : 0;
}

int32_t dbApiRollback(DbApi* h, int16_t flag) {
    DISPATCH("dbApiRollback", DBAPI_Rollback, h, flag);
}
int32_t dbApiExecDirect(DbApi* h, SmartBuf* text, DbSqlda* input) {
    DISPATCH("dbApiExecDirect", DBAPI_ExecDirect, h, text, input);
}
void dbApiMkLowKey(DbApi* h, const SqlCol* column, char* key, int16_t given) {
    DISPATCH("dbApiMkLowKey", DBAPI_MkLowKey, h, column, key, given);
}
void dbApiMkHiKey(DbApi* h, const SqlCol* column, char* key, int16_t given) {
    DISPATCH("dbApiMkHiKey", DBAPI_MkHiKey, h, column, key, given);
}
void dbApiDefLowKey(DbApi* h, int32_t type, int16_t length, DbBindDesc* out) {
    DISPATCH("dbApiDefLowKey", DBAPI_DefLowKey, h, type, length, out);
}
void dbApiDefHiKey(DbApi* h, int32_t type, int16_t length, DbBindDesc* out) {
    DISPATCH("dbApiDefHiKey", DBAPI_DefHiKey, h, type, length, out);
}
int32_t dbApiSqlError(DbApi* h, void* handle, char* text, int32_t size) {
    DISPATCH("dbApiSqlError", DBAPI_SqlError, h, handle, text, size);
}
DbCmd* dbApiCmd(DbApi* h) { DISPATCH("dbApiCmd", DBAPI_Cmd, h); }
void dbApiResetCmd(DbApi* h) { DISPATCH("dbApiResetCmd", DBAPI_ResetCmd, h); }
void dbApiReleaseCmd(DbApi* h) { DISPATCH("dbApiReleaseCmd", DBAPI_ReleaseCmd, h); }
DbSqlda* dbApiSqlda(DbApi* h, int16_t capacity) {
    DISPATCH("dbApiSqlda", DBAPI_Sqlda, h, capacity);
}
int32_t dbApiSqlParse(DbApi* h, DbCmd* cmd, PrmCB* prmCb, int32_t flags) {
    DISPATCH("dbApiSqlParse", DBAPI_SqlParse, h, cmd, prmCb, flags);
}
// The statement text slots from here on take no statement argument. What they work on hangs from
// the connection's pParse, so that context has to be set up before they are called.
void dbApiSqlSelect(DbApi* h) { DISPATCH("dbApiSqlSelect", DBAPI_SqlSelect, h); }
void dbApiSqlUpdate(DbApi* h) { DISPATCH("dbApiSqlUpdate", DBAPI_SqlUpdate, h); }
void dbApiSqlInsert(DbApi* h) { DISPATCH("dbApiSqlInsert", DBAPI_SqlInsert, h); }
void dbApiSqlShift(DbApi* h) { DISPATCH("dbApiSqlShift", DBAPI_SqlShift, h); }
void dbApiSqlDelete(DbApi* h) { DISPATCH("dbApiSqlDelete", DBAPI_SqlDelete, h); }
void dbApiSqlClrTab(DbApi* h) { DISPATCH("dbApiSqlClrTab", DBAPI_SqlClrTab, h); }
void dbApiSqlFSql(DbApi* h) { DISPATCH("dbApiSqlFSql", DBAPI_SqlFSql, h); }
void dbApiSqlSelCols(DbApi* h) { DISPATCH("dbApiSqlSelCols", DBAPI_SqlSelCols, h); }
void dbApiSqlSelKeys(DbApi* h) { DISPATCH("dbApiSqlSelKeys", DBAPI_SqlSelKeys, h); }
void dbApiSqlSelFSql(DbApi* h) { DISPATCH("dbApiSqlSelFSql", DBAPI_SqlSelFSql, h); }
void dbApiSqlSelCurOf(DbApi* h, TabCursor* cursor) {
    DISPATCH("dbApiSqlSelCurOf", DBAPI_SqlSelCurOf, h, cursor);
}
void dbApiSqlForUpdOf(DbApi* h) { DISPATCH("dbApiSqlForUpdOf", DBAPI_SqlForUpdOf, h); }
void dbApiSqlFromTab(DbApi* h) { DISPATCH("dbApiSqlFromTab", DBAPI_SqlFromTab, h); }
void dbApiSqlUpdCols(DbApi* h) { DISPATCH("dbApiSqlUpdCols", DBAPI_SqlUpdCols, h); }
void dbApiSqlInsCols(DbApi* h) { DISPATCH("dbApiSqlInsCols", DBAPI_SqlInsCols, h); }
void dbApiSqlInsVars(DbApi* h) { DISPATCH("dbApiSqlInsVars", DBAPI_SqlInsVars, h); }
void dbApiSqlOrderBy(DbApi* h) { DISPATCH("dbApiSqlOrderBy", DBAPI_SqlOrderBy, h); }
// The WHERE slots answer a number where the other text slots answer nothing; the driver's value is
// passed back unchanged.
int16_t dbApiSqlWhere(DbApi* h) { DISPATCH("dbApiSqlWhere", DBAPI_SqlWhere, h); }
int16_t dbApiSqlWhKeys(DbApi* h) { DISPATCH("dbApiSqlWhKeys", DBAPI_SqlWhKeys, h); }
int16_t dbApiSqlWhPKeys(DbApi* h) { DISPATCH("dbApiSqlWhPKeys", DBAPI_SqlWhPKeys, h); }
int16_t dbApiSqlWhRKeys(DbApi* h) { DISPATCH("dbApiSqlWhRKeys", DBAPI_SqlWhRKeys, h); }
int16_t dbApiSqlWhCurOf(DbApi* h) { DISPATCH("dbApiSqlWhCurOf", DBAPI_SqlWhCurOf, h); }
int16_t dbApiSqlWhFSql(DbApi* h) { DISPATCH("dbApiSqlWhFSql", DBAPI_SqlWhFSql, h); }
int16_t dbApiSqlWhJoin(DbApi* h) { DISPATCH("dbApiSqlWhJoin", DBAPI_SqlWhJoin, h); }
void dbApiSqlEqKey(DbApi* h, ColCursor* c) { DISPATCH("dbApiSqlEqKey", DBAPI_SqlEqKey, h, c); }
void dbApiSqlEqLoKey(DbApi* h, ColCursor* c) {
    DISPATCH("dbApiSqlEqLoKey", DBAPI_SqlEqLoKey, h, c);
}
void dbApiSqlEqHiKey(DbApi* h, ColCursor* c) {
    DISPATCH("dbApiSqlEqHiKey", DBAPI_SqlEqHiKey, h, c);
}
void dbApiSqlGeKey(DbApi* h, ColCursor* c) { DISPATCH("dbApiSqlGeKey", DBAPI_SqlGeKey, h, c); }
void dbApiSqlExpr(DbApi* h, ExpNode* e) { DISPATCH("dbApiSqlExpr", DBAPI_SqlExpr, h, e); }
void dbApiSqlTok(DbApi* h, int16_t token) { DISPATCH("dbApiSqlTok", DBAPI_SqlTok, h, token); }
void dbApiSqlTable(DbApi* h, TabCursor* t) { DISPATCH("dbApiSqlTable", DBAPI_SqlTable, h, t); }
void dbApiSqlColumn(DbApi* h, ColCursor* c) { DISPATCH("dbApiSqlColumn", DBAPI_SqlColumn, h, c); }
void dbApiSqlVar(DbApi* h, ColCursor* c) { DISPATCH("dbApiSqlVar", DBAPI_SqlVar, h, c); }
void dbApiSqlKey(DbApi* h, ColCursor* c) { DISPATCH("dbApiSqlKey", DBAPI_SqlKey, h, c); }
void dbApiSqlLoKey(DbApi* h, ColCursor* c) { DISPATCH("dbApiSqlLoKey", DBAPI_SqlLoKey, h, c); }
void dbApiSqlHiKey(DbApi* h, ColCursor* c) { DISPATCH("dbApiSqlHiKey", DBAPI_SqlHiKey, h, c); }
void dbApiSqlConst(DbApi* h, int32_t kind, const char* text) {
    DISPATCH("dbApiSqlConst", DBAPI_SqlConst, h, kind, text);
}
void dbApiSqlVarName(DbApi* h, const char* name) {
    DISPATCH("dbApiSqlVarName", DBAPI_SqlVarName, h, name);
}
int16_t dbApiIsOptEnable(DbApi* h, int32_t option) {
    DISPATCH("dbApiIsOptEnable", DBAPI_IsOptEnable, h, option);
}
int16_t dbApiGetDateLen(DbApi* h) { DISPATCH("dbApiGetDateLen", DBAPI_GetDateLen, h); }
void dbApiSqlNoWait(DbApi* h) { DISPATCH("dbApiSqlNoWait", DBAPI_SqlNoWait, h); }
void dbApiSqlRowNum(DbApi* h) { DISPATCH("dbApiSqlRowNum", DBAPI_SqlRowNum, h); }
void dbApiSetInputBind(DbApi* h) { DISPATCH("dbApiSetInputBind", DBAPI_SetInputBind, h); }
uint8_t dbApiGetDfltHiChar(DbApi* h) { DISPATCH("dbApiGetDfltHiChar", DBAPI_GetDfltHiChar, h); }

// Answers the driver's multibyte high character, or a one-byte substitute when the slot is empty.
// The substitute lives in a buffer of the calling thread that the next such call on that thread
// writes again, so use it in the same thread and don't free it.
const unsigned char* dbApiGetDfltMbHiChar(DbApi* h, int16_t flag) {
    ZemoTraceScope scope("dbApiGetDfltMbHiChar");
    if (auto fn = slotOrNull<DBAPI_GetDfltMbHiChar>("dbApiGetDfltMbHiChar", h)) return fn(h, flag);
    // No multibyte character: the single-byte high character, one byte wide.
    thread_local unsigned char record[3];
    // Byte 0 is the width of the character and the character starts at byte 1, as in a driver's
    // own record. With the base default of 0xFF the record reads 1, 0xFF, 0.
    record[0] = 1;
    // Asked through the dispatcher, so a driver that replaces the single-byte high character is
    // respected here too.
    record[1] = dbApiGetDfltHiChar(h);
    record[2] = 0;
    return record;
}

// The connection comes last and may be null, as it serves just to find the conversion. With no
// connection or an empty slot the answer is -1 and the buffer is left as it was; nothing is
// raised.
int32_t dbApiNative2Zan(const void* value, void* buffer, DbApi* h) {
    ZemoTraceScope scope("dbApiNative2Zan");
    auto fn = h ? zemoObjSlot<DBAPI_Native2Zan>(h) : nullptr;
    return fn ? fn(value, buffer) : -1;
}

// With no connection or an empty slot nothing is converted and the buffer keeps its old contents.
// There is no result to tell the caller so.
void dbApiZan2Native(const void* value, void* buffer, DbApi* h) {
    ZemoTraceScope scope("dbApiZan2Native");
    if (auto fn = h ? zemoObjSlot<DBAPI_Zan2Native>(h) : nullptr) fn(value, buffer);
}

int16_t dbApiSetCursorType(DbApi* h, void* statement) {
    ZemoTraceScope scope("dbApiSetCursorType");
    // The connection selects the driver's function but is not passed on; the slot sees the
    // statement handle alone.
    return slotOf<DBAPI_SetCursorType>("dbApiSetCursorType", h)(statement);
}

int32_t dbApiTranslateError(DbApi* h, int32_t nativeCode) {
    ZemoTraceScope scope("dbApiTranslateError");
    auto fn = slotOf<DBAPI_TranslateError>("dbApiTranslateError", h);
    // The slot gets the command of the statement being built in place of the connection. Between
    // statements pParse is null, so a driver's function must accept a null command.
    return fn(h->pParse ? h->pParse->hCmd : nullptr, nativeCode);
}

void dbApiSetNoWait(DbApi* h) {
    ZemoTraceScope scope("dbApiSetNoWait");
    // A driver without this slot is left alone, and the caller can't tell the difference.
    if (auto fn = slotOrNull<DBAPI_SetNoWait>("dbApiSetNoWait", h)) fn(h);
}

int32_t dbApiAllocExec(DbApi* h, const char* text, int32_t length) {
    DISPATCH("dbApiAllocExec", DBAPI_AllocExec, h, text, length);
}

// ---- DBCMD -----------------------------------------------------------------------------------

void dbApiCmdFree(DbCmd** cmd) {
    ZemoTraceScope scope("dbApiCmdFree");
    ClearOnExit<DbCmd> clear{cmd};
    // A null address or a null command is accepted, so cleanup code may call this without knowing
    // whether a command was ever made.
    if (cmd && *cmd) slotOf<DBCMD_Free>("dbApiCmdFree", *cmd)(*cmd);
}

int32_t dbApiCmdParse(DbCmd* c, SmartBuf* text) {
    // Rewinds the text kept for error reports before the new statement is parsed; otherwise a
    // failure could be reported with the text of the previous one. The test lets a null command
    // through to the dispatch below, which raises the usual error.
    if (c) dbApiResetSqlStmtExecuted(c);
    DISPATCH("dbApiCmdParse", DBCMD_Parse, c, text);
}
void dbApiCmdIBind(DbCmd* c, DbSqlda* input) { DISPATCH("dbApiCmdIBind", DBCMD_IBind, c, input); }
void dbApiCmdOBind(DbCmd* c, DbSqlda* output) {
    DISPATCH("dbApiCmdOBind", DBCMD_OBind, c, output);
}
void* dbApiCmdOBindAux(DbCmd* c, int32_t column) {
    DISPATCH("dbApiCmdOBindAux", DBCMD_OBindAux, c, column);
}
void* dbApiCmdIBindAux(DbCmd* c, void* variable, int32_t column, int32_t flag) {
    DISPATCH("dbApiCmdIBindAux", DBCMD_IBindAux, c, variable, column, flag);
}
void dbApiCmdlRestoreFetchData(DbCmd* c, DbSqlda* output) {
    DISPATCH("dbApiCmdlRestoreFetchData", DBCMD_RestoreFetchData, c, output);
}
int64_t dbApiCmdExec(DbCmd* c) { DISPATCH("dbApiCmdExec", DBCMD_Exec, c); }
int64_t dbApiCmdExecFetch(DbCmd* c) { DISPATCH("dbApiCmdExecFetch", DBCMD_ExecFetch, c); }
int32_t dbApiCmdFetch(DbCmd* c) { DISPATCH("dbApiCmdFetch", DBCMD_Fetch, c); }
// Raises when the class leaves the slot empty. Code that must also work with such a class has to
// look at the slot first instead of calling this.
void* dbApiCmdXRowGet(DbCmd* c) { DISPATCH("dbApiCmdXRowGet", DBCMD_XRowGet, c); }
void* dbApiCmdXRowAlloc(DbCmd* c) { DISPATCH("dbApiCmdXRowAlloc", DBCMD_XRowAlloc, c); }
void dbApiCmdXRowFree(DbCmd* c, void* rowId) {
    DISPATCH("dbApiCmdXRowFree", DBCMD_XRowFree, c, rowId);
}
void dbApiCmdReset(DbCmd* c) {
    // As for a parse, the executed text is rewound before the driver acts, so the old statement
    // doesn't stay behind in a command that is reset.
    if (c) dbApiResetSqlStmtExecuted(c);
    DISPATCH("dbApiCmdReset", DBCMD_Reset, c);
}
void dbApiCmdResetParams(DbCmd* c) { DISPATCH("dbApiCmdResetParams", DBCMD_ResetParams, c); }
void dbApiCmdRelease(DbCmd* c) { DISPATCH("dbApiCmdRelease", DBCMD_Release, c); }
int32_t dbApiCmdReadBlob(DbCmd* c, void* column, void* buffer, int32_t size) {
    DISPATCH("dbApiCmdReadBlob", DBCMD_ReadBlob, c, column, buffer, size);
}
int32_t dbApiCmdWriteBlob(DbCmd* c, void* column, const void* data, int32_t length) {
    DISPATCH("dbApiCmdWriteBlob", DBCMD_WriteBlob, c, column, data, length);
}
void dbApiCmdSeekBlob(DbCmd* c, void* column, int32_t position) {
    DISPATCH("dbApiCmdSeekBlob", DBCMD_SeekBlob, c, column, position);
}
const char* dbApiCmdLockHint(DbCmd* c, SmartBuf* query) {
    DISPATCH("dbApiCmdLockHint", DBCMD_LockHint, c, query);
}
void dbApiCmdInitExtErrStmt(DbCmd* c, int16_t count, int32_t* position) {
    DISPATCH("dbApiCmdInitExtErrStmt", DBCMD_InitExtErrStmt, c, count, position);
}
void dbApiCmdInitExtErrStmtSysSql(DbCmd* c, SmartBuf* text) {
    // The open position is recorded and the close record emptied before the slot runs. A reused
    // command would otherwise carry the close position of its earlier cursor into the new
    // statement.
    dbApiCurOpen(c);
    dbApiInitCurClose(c);
    DISPATCH("dbApiCmdInitExtErrStmtSysSql", DBCMD_InitExtErrStmtSysSql, c, text);
}
void dbApiCmdConcatInVarExtErrStmt(DbCmd* c, const char* placeholder, int32_t placeholderLength,
                                   int32_t* position, const char* value, int32_t valueLength,
                                   int16_t type) {
    DISPATCH("dbApiCmdConcatInVarExtErrStmt", DBCMD_ConcatInVarExtErrStmt, c, placeholder,
             placeholderLength, position, value, valueLength, type);
}
void dbApiCmdTermExtErrStmt(DbCmd* c, int16_t count, int32_t position) {
    // Does the same cursor bookkeeping as dbApiCmdInitExtErrStmtSysSql, for statements whose
    // report text is finished here.
    dbApiCurOpen(c);
    dbApiInitCurClose(c);
    DISPATCH("dbApiCmdTermExtErrStmt", DBCMD_TermExtErrStmt, c, count, position);
}
void dbApiCmdExecuteErrorReport(DbCmd* c, int32_t status) {
    // The close position is taken before the report is written, so a report that prints the cursor
    // records finds both of them filled.
    dbApiCurClose(c);
    DISPATCH("dbApiCmdExecuteErrorReport", DBCMD_ExecuteErrorReport, c, status);
}
void dbApiCmdDumpSqlStmtExecuted(DbCmd* c) {
    DISPATCH("dbApiCmdDumpSqlStmtExecuted", DBCMD_DumpSqlStmtExecuted, c);
}

// Written out instead of using DISPATCH because the answer is traced before it is returned.
int16_t dbApiCmdLinked(DbCmd* c) {
    ZemoTraceScope scope("dbApiCmdLinked");
    zemoTraceAt(1, ">> dbApiCmdLinked hCmd(%p)", static_cast<void*>(c));
    const int16_t linked = slotOf<DBCMD_Linked>("dbApiCmdLinked", c)(c);
    zemoTraceAt(1, "<< dbApiCmdLinked bLinked(%d)", linked);
    return linked;
}

void dbApiCmdAppendCursorInfo(DbCmd* c) {
    DISPATCH("dbApiCmdAppendCursorInfo", DBCMD_AppendCursorInfo, c);
}

// ---- DBSQLDA ---------------------------------------------------------------------------------

void dbApiSqldaFree(DbSqlda** sqlda) {
    ZemoTraceScope scope("dbApiSqldaFree");
    ClearOnExit<DbSqlda> clear{sqlda};
    // Follows the same rule as freeing a command: null is accepted, and the caller's variable is
    // null afterwards.
    if (sqlda && *sqlda) slotOf<DBSQLDA_Free>("dbApiSqldaFree", *sqlda)(*sqlda);
}
void* dbApiSqldaBlobAlloc(DbSqlda* s, const void* column, DbBindDesc* bind) {
    DISPATCH("dbApiSqldaBlobAlloc", DBSQLDA_BlobAlloc, s, column, bind);
}
// Takes the address of the caller's blob pointer so that it can be cleared. Without an address, or
// with a pointer already null, the slot is still called and receives null. The descriptor array
// itself is required.
void dbApiSqldaBlobFree(DbSqlda* s, void** blob) {
    ZemoTraceScope scope("dbApiSqldaBlobFree");
    ClearOnExit<void> clear{blob};
    slotOf<DBSQLDA_BlobFree>("dbApiSqldaBlobFree", s)(s, blob ? *blob : nullptr);
}
void dbApiSqldaDesc(DbSqlda* s, const char* name, int32_t type, int32_t length) {
    DISPATCH("dbApiSqldaDesc", DBSQLDA_Desc, s, name, type, length);
}
void dbApiSqldaReset(DbSqlda* s, int32_t fParse) {
    DISPATCH("dbApiSqldaReset", DBSQLDA_Reset, s, fParse);
}
void dbApiSqldaExpand(DbSqlda* s, int16_t capacity) {
    DISPATCH("dbApiSqldaExpand", DBSQLDA_Expand, s, capacity);
}
int16_t dbApiSqldaSize(DbSqlda* s) { DISPATCH("dbApiSqldaSize", DBSQLDA_Size, s); }
int16_t dbApiSqldaNVars(DbSqlda* s) { DISPATCH("dbApiSqldaNVars", DBSQLDA_NVars, s); }
int16_t dbApiSqldaLookup(DbSqlda* s, DbBindDesc* out, const char* name) {
    DISPATCH("dbApiSqldaLookup", DBSQLDA_Lookup, s, out, name);
}
void dbApiSqldaBind(DbSqlda* s, const void* column, int32_t type, void* data, int32_t length,
                    int16_t precision, int16_t scale, int16_t* indicator) {
    DISPATCH("dbApiSqldaBind", DBSQLDA_Bind, s, column, type, data, length, precision, scale,
             indicator);
}
void dbApiSqldaBindXRowCol(DbSqlda* s, void* rowId) {
    DISPATCH("dbApiSqldaBindXRowCol", DBSQLDA_BindXRowCol, s, rowId);
}
void dbApiSqldaBindXRowVar(DbSqlda* s, void* rowId) {
    DISPATCH("dbApiSqldaBindXRowVar", DBSQLDA_BindXRowVar, s, rowId);
}
int16_t dbApiSqldaGetNullIndValue(DbSqlda* s, int16_t column) {
    DISPATCH("dbApiSqldaGetNullIndValue", DBSQLDA_GetNullIndValue, s, column);
}

#undef DISPATCH

// ---- time-outs -------------------------------------------------------------------------------

namespace {

constexpr char kSqlTimeoutKey[] = "kalvo.virtualMachine.database.driver.general.sqlTimeout";
// Stands in for a configured value outside -1 to kMaxTimeout: both -2 and 90000 become 5.
constexpr int32_t kOutOfRangeTimeout = 5;
// The largest accepted setting, itself included: one day in seconds.
constexpr int32_t kMaxTimeout = 86400;

// The driver record behind a connection. Answers null when the connection, its control block or
// the driver is missing, so the time-out functions can be called with a null connection.
DbDrv* driverOf(const DbApi* h) { return h && h->dbCb ? h->dbCb->pDrv : nullptr; }

// SQL Server with table locking: the driver sets its time-outs through table hints.
bool tableLockingSqlServer(DbApi* h) {
    const DbDrv* drv = driverOf(h);
    // Both conditions are needed: a SQL Server connection without table locking gets its time-outs
    // through the ODBC slots like the other drivers.
    return dbIsSqlServerDriver(h) && drv && drv->bTableLocking;
}

}  // namespace

// The time-out comes from the session on each call and is not kept. 0 makes
// dbApiSetOdbcStmtTimeOut leave the statement alone.
int32_t dbGetOdbcQueryTimeOut() {
    const int32_t timeOut = sqlNeighbours().sqlTimeout();
    zemoTraceAt(1, "<< dbGetOdbcQueryTimeOut iTimeOut(%d)", timeOut);
    return timeOut;
}

// Works out the configured time-out once and keeps it in the driver record, so connections with
// the same record share it. A later change of the setting has no effect until
// bInitOdbcConnectTimeOut is set again. Without a driver the answer is 0 and nothing is kept.
int32_t dbGetOdbcConnectTimeOut(DbApi* h) {
    zemoTraceAt(1, ">> dbGetOdbcConnectTimeOut hDB(%p)", static_cast<void*>(h));
    DbDrv* drv = driverOf(h);
    if (!drv) {
        zemoTraceAt(1, "<< dbGetOdbcConnectTimeOut iTimeOut(%d)", 0);
        return 0;
    }
    // The flag reads the other way round from its name: nonzero means the value still has to be
    // worked out, 0 means it is ready.
    if (drv->bInitOdbcConnectTimeOut) {
        // The database map entry is fetched now: its address moves when the map grows.
        const DBMAP* map = qgDbCbDbMap(h->dbCb);
        // A database without a map entry is treated as if waiting were enabled, so the setting is
        // read for it. With a value other than 1 the setting is not read and the time-out stays 0.
        const int32_t waitOnLock = map ? map->enableWaitOnLock : 1;
        int32_t timeOut = 0;
        if (waitOnLock == 1) {
            timeOut = getConfigInt(kSqlTimeoutKey);
            // -1 and 0 are inside the range because they have meanings of their own, which
            // dbGetLockTimeOut translates.
            if (timeOut < -1 || timeOut > kMaxTimeout) timeOut = kOutOfRangeTimeout;
        }
        drv->nOdbcConnectTimeOut = timeOut;
        drv->bInitOdbcConnectTimeOut = 0;
        zemoTraceAt(1, "Initialized bInitOdbcConnectTimeOut(%d) nOdbcConnectTimeOut(%d)",
                    drv->bInitOdbcConnectTimeOut, drv->nOdbcConnectTimeOut);
    }
    zemoTraceAt(1, "<< dbGetOdbcConnectTimeOut iTimeOut(%d)", drv->nOdbcConnectTimeOut);
    return drv->nOdbcConnectTimeOut;
}

// Turns the session or configured time-out into a lock time-out, where the special values mean
// something else: there 0 returns at once and -1 waits forever. The session value wins unless it
// is 0. Session 10 gives 10; session -1 gives 0; session 0 with a setting of 30 gives 30, with -1
// gives 0 and with 0 gives -1.
int32_t dbGetLockTimeOut(DbApi* h) {
    zemoTraceAt(1, ">> dbGetLockTimeOut hDB(%p)", static_cast<void*>(h));
    int32_t timeOut = sqlNeighbours().sqlTimeout();
    if (timeOut == -1) {
        timeOut = 0;
        zemoTraceAt(1,
                    "(@SQL_TIMEOUT = -1) translated iTimeOut(%d) to return immediately once a "
                    "record lock is encountered",
                    timeOut);
    } else if (timeOut == 0) {
        // Reached when the session sets no time-out of its own. The call may fill the driver's
        // kept value. A connection without a driver yields 0 here and so ends as -1.
        const int32_t configured = dbGetOdbcConnectTimeOut(h);
        if (configured == -1) {
            timeOut = 0;
            zemoTraceAt(1,
                        "(SQLTIMEOUT = -1) translated iTimeOut(%d) to return immediately once a "
                        "record lock is encountered",
                        timeOut);
        } else if (configured == 0) {
            timeOut = -1;
            zemoTraceAt(1,
                        "(SQLTIMEOUT = 0) translated iTimeOut(%d) to wait indefinitely once a "
                        "record lock is encountered",
                        timeOut);
        } else {
            timeOut = configured;
            zemoTraceAt(1, "Did not need to translate (SQLTIMEOUT = %d)", timeOut);
        }
    }
    zemoTraceAt(1, "<< dbGetLockTimeOut iTimeOut(%d)", timeOut);
    return timeOut;
}

// Tests and records in one step: when the answer is true, the value has already been stored as the
// current one. Call it just when the value will then be handed to the driver, as a second call
// with the same value answers false. Without a driver the answer is false and nothing is stored.
bool dbIsNewLockTimeOutVal(DbApi* h, int32_t value) {
    zemoTraceAt(1, ">> dbIsNewLockTimeOutVal iTimeOut(%d)", value);
    DbDrv* drv = driverOf(h);
    bool isNew = false;
    if (drv) {
        zemoTraceAt(1, "bInitSqlSrvLockTimeOut(%d) nSqlSrvLockTimeOut(%d)",
                    drv->bInitSqlSrvLockTimeOut, drv->nSqlSrvLockTimeOut);
        // The first value counts as new even if it equals what the field happens to hold. Starting
        // with the flag set, the values 30, 30, -1 give true, false, true.
        isNew = drv->bInitSqlSrvLockTimeOut || drv->nSqlSrvLockTimeOut != value;
        if (isNew) {
            drv->nSqlSrvLockTimeOut = value;
            drv->bInitSqlSrvLockTimeOut = 0;
        }
    }
    zemoTraceAt(1, "<< dbIsNewLockTimeOutVal bNewLockTimeOutVal(%d)", isNew ? 1 : 0);
    return isNew;
}

bool dbIsSqlServerDriver(DbApi* h) {
    const DbDrv* drv = driverOf(h);
    zemoTraceAt(1, "pDrv(%d)", drv ? drv->nDrvId : -1);
    // A connection without a driver record is not SQL Server; the trace above shows it as -1.
    const bool sqlServer = drv && drv->nDrvId == DBDRV_SQLSERVER;
    zemoTraceAt(1, "<< dbIsSqlServerDriver bIsSqlServerDriver(%d)", sqlServer ? 1 : 0);
    return sqlServer;
}

int32_t dbApiSetLockTimeOut(DbApi* h) {
    ZemoTraceScope scope("dbApiSetLockTimeOut");
    // The helpers below accept a null connection and would end in a quiet 0, so misuse has to be
    // caught here.
    if (!h) noObject("dbApiSetLockTimeOut");
    const int32_t lockWait = dbGetLockTimeOut(h);
    // The order of the two tests matters. dbIsNewLockTimeOutVal records the value, so it must not
    // run for a connection that will not be sent one. The answer 0 here means that the driver was
    // not called, either because the method doesn't apply or because the value is unchanged.
    if (!tableLockingSqlServer(h) || !dbIsNewLockTimeOutVal(h, lockWait)) return 0;
    return slotOf<DBAPI_SetLockTimeOut>("dbApiSetLockTimeOut", h)(h, lockWait);
}

int16_t dbApiSetOdbcStmtTimeOut(DbApi* h, void* statement) {
    ZemoTraceScope scope("dbApiSetOdbcStmtTimeOut");
    // Tested at once, because a time-out of 0 would otherwise return before the missing connection
    // is noticed.
    if (!h) noObject("dbApiSetOdbcStmtTimeOut");
    const int32_t timeOut = dbGetOdbcQueryTimeOut();
    // Nothing to set, or a connection whose time-outs go through table hints instead. The slot
    // isn't looked up in these cases, so a driver may leave it empty as long as they hold.
    if (timeOut == 0 || tableLockingSqlServer(h)) return 0;
    return slotOf<DBAPI_SetOdbcStmtTimeOut>("dbApiSetOdbcStmtTimeOut", h)(h, statement, timeOut);
}

// Unlike the statement time-out, a value of 0 is also passed to the driver; just SQL Server with
// table locking is left out.
int32_t dbiSetOdbcConnectTimeOut(DbApi* h) {
    ZemoTraceScope scope("dbiSetOdbcConnectTimeOut");
    if (!h) noObject("dbiSetOdbcConnectTimeOut");
    if (tableLockingSqlServer(h)) return 0;
    // The slot is looked up before the time-out is worked out, so an empty slot raises without
    // filling the driver's kept value.
    return slotOf<DBAPI_SetOdbcConnectTimeOut>("dbiSetOdbcConnectTimeOut", h)(
        h, dbGetOdbcConnectTimeOut(h));
}
