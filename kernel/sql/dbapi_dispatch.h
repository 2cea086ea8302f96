// The dispatchers: one function per slot of DBAPI, DBCMD and DBSQLDA (dbapi.h) that finds the slot
// in the object's method table and calls it, with the layer trace around the call (the entry line
// with the dispatcher's name at level 14, the exit at level 15). Each takes the object first and
// the slot's further arguments, and answers the slot's result. Names: dbApi + slot name for DBAPI
// (slot 15 is dbApiCmd, slot 18 dbApiSqlda, slot 70 dbiSetOdbcConnectTimeOut), dbApiCmd + slot
// name for DBCMD (slot 10 is dbApiCmdlRestoreFetchData), dbApiSqlda + slot name for DBSQLDA.
//
// An empty slot: Abort answers 0, SetNoWait does nothing, GetDfltMbHiChar answers the record
// {1, GetDfltHiChar}, Native2Zan answers -1, Zan2Native leaves the buffer; any other traces
// "<dispatcher>: empty slot <n> of <class>" (level 1) and throws QGRC_FAIL, as does a null object.
//
// Dispatchers that do more than forward:
//
//   | dispatcher                         | more                                                   |
//   |------------------------------------|--------------------------------------------------------|
//   | dbApiOpenConn                      | calls slot 4 through the driver's connection class     |
//   | dbApiCloseConn(&hDB)               | slot 5 when set, then clears the caller's handle       |
//   | dbApiCmdFree(&hCmd), dbApiSqldaFree| slot 4 when set, then clears the caller's handle       |
//   | dbApiSqldaBlobFree(hSqlda, &blob)  | passes the blob handle, then clears it                 |
//   | dbApiCmdParse, dbApiCmdReset       | first rewind the command's executed statement          |
//   | dbApiCmdInitExtErrStmtSysSql,      | first record the cursor as open and empty its closed   |
//   | dbApiCmdTermExtErrStmt             | record                                                 |
//   | dbApiCmdExecuteErrorReport         | first records the cursor as closed                     |
//   | dbApiCmdLinked                     | traces ">> dbApiCmdLinked hCmd(%p)", "<< ... bLinked"  |
//   | dbApiNative2Zan, dbApiZan2Native   | take the connection last; the slot gets no object      |
//   | dbApiSetCursorType                 | passes the statement handle alone                      |
//   | dbApiTranslateError                | passes the command of the connection's current         |
//   |                                    | statement (null when none) and the native code         |
//   | dbApiSetLockTimeOut,               | the time-outs below                                    |
//   | dbApiSetOdbcStmtTimeOut,           |                                                        |
//   | dbiSetOdbcConnectTimeOut           |                                                        |
//
// Time-outs (per connection; the driver entry of its connection control block caches them):
//   - query time-out: @SQL_TIMEOUT (0 when not set);
//   - connect time-out: computed on the driver entry's first use while bInitOdbcConnectTimeOut is
//     set: when the connection's logical database has wait-on-lock 1 (enableWaitOnLock; 1 without
//     a database map entry), "kalvo.virtualMachine.database.driver.general.sqlTimeout" (-1 when
//     absent), a value outside -1 to 86,400 becoming 5; else 0. Cached for every later connection
//     of the driver. Entries that start with the flag clear keep 0;
//   - lock wait (0 return at once, -1 wait for ever, else seconds): @SQL_TIMEOUT when set (-1
//     gives 0), else the connect time-out translated (-1 gives 0, 0 gives -1);
//   - SetLockTimeOut reaches the driver only for SQL Server (id 4) with table locking, and only
//     when the lock wait differs from the value last sent (or none was sent yet); else 0;
//   - SetOdbcStmtTimeOut is called with @SQL_TIMEOUT when that is not 0 and the connection is not
//     SQL Server with table locking; else 0;
//   - SetOdbcConnectTimeOut is called with the connect time-out unless the connection is SQL
//     Server with table locking; else 0.
#pragma once

#include <stdint.h>

#include "kernel/sql/dbapi.h"

// ---- DBAPI ---------------------------------------------------------------------------------
DbApi* dbApiOpenConn(ZemoClass cls, DbCb* dbCb, const char* connection, const char* collation,
                     int16_t waitOnLock);
void dbApiCloseConn(DbApi** hDB);
int32_t dbApiCommit(DbApi* hDB, int32_t flag);
int32_t dbApiAbort(DbApi* hDB, int32_t flag);
int32_t dbApiRollback(DbApi* hDB, int16_t flag);
int32_t dbApiExecDirect(DbApi* hDB, SmartBuf* text, DbSqlda* input);
void dbApiMkLowKey(DbApi* hDB, const SqlCol* column, char* key, int16_t given);
void dbApiMkHiKey(DbApi* hDB, const SqlCol* column, char* key, int16_t given);
void dbApiDefLowKey(DbApi* hDB, int32_t type, int16_t length, DbBindDesc* out);
void dbApiDefHiKey(DbApi* hDB, int32_t type, int16_t length, DbBindDesc* out);
int32_t dbApiSqlError(DbApi* hDB, void* handle, char* text, int32_t size);
DbCmd* dbApiCmd(DbApi* hDB);
void dbApiResetCmd(DbApi* hDB);
void dbApiReleaseCmd(DbApi* hDB);
DbSqlda* dbApiSqlda(DbApi* hDB, int16_t capacity);
int32_t dbApiSqlParse(DbApi* hDB, DbCmd* cmd, PrmCB* prmCb, int32_t flags);
void dbApiSqlSelect(DbApi* hDB);
void dbApiSqlUpdate(DbApi* hDB);
void dbApiSqlInsert(DbApi* hDB);
void dbApiSqlShift(DbApi* hDB);
void dbApiSqlDelete(DbApi* hDB);
void dbApiSqlClrTab(DbApi* hDB);
void dbApiSqlFSql(DbApi* hDB);
void dbApiSqlSelCols(DbApi* hDB);
void dbApiSqlSelKeys(DbApi* hDB);
void dbApiSqlSelFSql(DbApi* hDB);
void dbApiSqlSelCurOf(DbApi* hDB, TabCursor* cursor);
void dbApiSqlForUpdOf(DbApi* hDB);
void dbApiSqlFromTab(DbApi* hDB);
void dbApiSqlUpdCols(DbApi* hDB);
void dbApiSqlInsCols(DbApi* hDB);
void dbApiSqlInsVars(DbApi* hDB);
void dbApiSqlOrderBy(DbApi* hDB);
int16_t dbApiSqlWhere(DbApi* hDB);
int16_t dbApiSqlWhKeys(DbApi* hDB);
int16_t dbApiSqlWhPKeys(DbApi* hDB);
int16_t dbApiSqlWhRKeys(DbApi* hDB);
int16_t dbApiSqlWhCurOf(DbApi* hDB);
int16_t dbApiSqlWhFSql(DbApi* hDB);
int16_t dbApiSqlWhJoin(DbApi* hDB);
void dbApiSqlEqKey(DbApi* hDB, ColCursor* column);
void dbApiSqlEqLoKey(DbApi* hDB, ColCursor* column);
void dbApiSqlEqHiKey(DbApi* hDB, ColCursor* column);
void dbApiSqlGeKey(DbApi* hDB, ColCursor* column);
void dbApiSqlExpr(DbApi* hDB, ExpNode* expression);
void dbApiSqlTok(DbApi* hDB, int16_t token);
void dbApiSqlTable(DbApi* hDB, TabCursor* table);
void dbApiSqlColumn(DbApi* hDB, ColCursor* column);
void dbApiSqlVar(DbApi* hDB, ColCursor* column);
void dbApiSqlKey(DbApi* hDB, ColCursor* column);
void dbApiSqlLoKey(DbApi* hDB, ColCursor* column);
void dbApiSqlHiKey(DbApi* hDB, ColCursor* column);
void dbApiSqlConst(DbApi* hDB, int32_t kind, const char* text);
void dbApiSqlVarName(DbApi* hDB, const char* name);
int16_t dbApiIsOptEnable(DbApi* hDB, int32_t option);
int16_t dbApiGetDateLen(DbApi* hDB);
void dbApiSqlNoWait(DbApi* hDB);
void dbApiSqlRowNum(DbApi* hDB);
void dbApiSetInputBind(DbApi* hDB);
uint8_t dbApiGetDfltHiChar(DbApi* hDB);
const unsigned char* dbApiGetDfltMbHiChar(DbApi* hDB, int16_t flag);
int32_t dbApiNative2Zan(const void* value, void* buffer, DbApi* hDB);
void dbApiZan2Native(const void* value, void* buffer, DbApi* hDB);
int16_t dbApiSetCursorType(DbApi* hDB, void* statement);
int32_t dbApiTranslateError(DbApi* hDB, int32_t nativeCode);
int16_t dbApiSetOdbcStmtTimeOut(DbApi* hDB, void* statement);
int32_t dbiSetOdbcConnectTimeOut(DbApi* hDB);
int32_t dbApiSetLockTimeOut(DbApi* hDB);
void dbApiSetNoWait(DbApi* hDB);
int32_t dbApiAllocExec(DbApi* hDB, const char* text, int32_t length);

// ---- DBCMD ---------------------------------------------------------------------------------
void dbApiCmdFree(DbCmd** cmd);
int32_t dbApiCmdParse(DbCmd* cmd, SmartBuf* text);
void dbApiCmdIBind(DbCmd* cmd, DbSqlda* input);
void dbApiCmdOBind(DbCmd* cmd, DbSqlda* output);
void* dbApiCmdOBindAux(DbCmd* cmd, int32_t column);
void* dbApiCmdIBindAux(DbCmd* cmd, void* variable, int32_t column, int32_t flag);
void dbApiCmdlRestoreFetchData(DbCmd* cmd, DbSqlda* output);
int64_t dbApiCmdExec(DbCmd* cmd);
int64_t dbApiCmdExecFetch(DbCmd* cmd);
int32_t dbApiCmdFetch(DbCmd* cmd);
void* dbApiCmdXRowGet(DbCmd* cmd);
void* dbApiCmdXRowAlloc(DbCmd* cmd);
void dbApiCmdXRowFree(DbCmd* cmd, void* rowId);
void dbApiCmdReset(DbCmd* cmd);
void dbApiCmdResetParams(DbCmd* cmd);
void dbApiCmdRelease(DbCmd* cmd);
int32_t dbApiCmdReadBlob(DbCmd* cmd, void* column, void* buffer, int32_t size);
int32_t dbApiCmdWriteBlob(DbCmd* cmd, void* column, const void* data, int32_t length);
void dbApiCmdSeekBlob(DbCmd* cmd, void* column, int32_t position);
const char* dbApiCmdLockHint(DbCmd* cmd, SmartBuf* query);
void dbApiCmdInitExtErrStmt(DbCmd* cmd, int16_t count, int32_t* position);
void dbApiCmdInitExtErrStmtSysSql(DbCmd* cmd, SmartBuf* text);
void dbApiCmdConcatInVarExtErrStmt(DbCmd* cmd, const char* placeholder, int32_t placeholderLength,
                                   int32_t* position, const char* value, int32_t valueLength,
                                   int16_t type);
void dbApiCmdTermExtErrStmt(DbCmd* cmd, int16_t count, int32_t position);
void dbApiCmdExecuteErrorReport(DbCmd* cmd, int32_t status);
void dbApiCmdDumpSqlStmtExecuted(DbCmd* cmd);
int16_t dbApiCmdLinked(DbCmd* cmd);
void dbApiCmdAppendCursorInfo(DbCmd* cmd);

// ---- DBSQLDA -------------------------------------------------------------------------------
void dbApiSqldaFree(DbSqlda** sqlda);
void* dbApiSqldaBlobAlloc(DbSqlda* sqlda, const void* column, DbBindDesc* bind);
void dbApiSqldaBlobFree(DbSqlda* sqlda, void** blob);
void dbApiSqldaDesc(DbSqlda* sqlda, const char* name, int32_t type, int32_t length);
void dbApiSqldaReset(DbSqlda* sqlda, int32_t fParse);
void dbApiSqldaExpand(DbSqlda* sqlda, int16_t capacity);
int16_t dbApiSqldaSize(DbSqlda* sqlda);
int16_t dbApiSqldaNVars(DbSqlda* sqlda);
int16_t dbApiSqldaLookup(DbSqlda* sqlda, DbBindDesc* out, const char* name);
void dbApiSqldaBind(DbSqlda* sqlda, const void* column, int32_t type, void* data, int32_t length,
                    int16_t precision, int16_t scale, int16_t* indicator);
void dbApiSqldaBindXRowCol(DbSqlda* sqlda, void* rowId);
void dbApiSqldaBindXRowVar(DbSqlda* sqlda, void* rowId);
int16_t dbApiSqldaGetNullIndValue(DbSqlda* sqlda, int16_t column);

// ---- time-outs -----------------------------------------------------------------------------
int32_t dbGetOdbcQueryTimeOut();
int32_t dbGetOdbcConnectTimeOut(DbApi* hDB);
int32_t dbGetLockTimeOut(DbApi* hDB);
// True while no lock wait was sent yet or when `value` differs from the last; then caches it.
bool dbIsNewLockTimeOutVal(DbApi* hDB, int32_t value);
// True when the connection's driver entry has id 4.
bool dbIsSqlServerDriver(DbApi* hDB);
