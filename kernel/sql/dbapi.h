// The driver class interface: three class families of the object library (zemo.h) through which
// the layer talks to databases. DBAPI is a database connection, DBCMD a prepared statement with
// its cursor, DBSQLDA a descriptor array of bound variables or result columns. The layer declares
// the three base classes and fills some of their slots; each driver derives its own three classes
// (tables of the same size, same slot numbers) and fills the rest. Only the dispatchers
// (dbapi_dispatch.h) call slots.
//
// Each slot number has one signature (ZemoSlotType of its enum value below): typed handles for
// the layer's objects, void* for the driver's own handles. A driver fills a slot with
// zemoSetSlot<DBAPI_Commit>(hClass, fn), which compiles only for a function of that signature.
//
// Driver classes: a driver object starts with its base part (struct PgresApi { DbApi base; ... }),
// is a standard-layout, implicit-lifetime record created in cleared memory; C++ members are held
// by pointer, made in VInit and freed in VDel. Creation arguments are one pointer to the family's
// record at every level: DbApiCreateArgs, DbCmdCreateArgs, DbSqldaCreateArgs. A driver's class
// function calls dbApiStartup; with its class slots filled it only adds references (ZemoCRef);
// else it declares its three classes on the base handles with their table sizes, fills slots 0 to
// 3 (VClassOf answers its own handle) and its own, or releases them and answers null. A database
// error: fill the error control block (dbmgr.h), then ZemoXcptThrow.
//
// Base defaults filled here: DBAPI VInit and VDel (the two queues, below), ExecDirect, the
// key-maker dispatch (10 to 13), ResetCmd, ReleaseCmd, IsOptEnable (0), GetDateLen (13),
// SetInputBind, GetDfltHiChar (0xFF) and the SQL text slots of dbapi_text.h; DBCMD Free
// (dbAfxCmdFree), IBind and OBind (remember the arrays), Reset, ResetParams (nothing),
// InitExtErrStmt, InitExtErrStmtSysSql, ConcatInVarExtErrStmt, TermExtErrStmt,
// ExecuteErrorReport, DumpSqlStmtExecuted, Linked (0), AppendCursorInfo (trace only); DBSQLDA
// Free, Reset, Size and NVars. Commands' and descriptor arrays' VDel answer 0: their storage is
// their queue item's. Every other slot is empty until a driver fills it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/zemo.h"

struct DbApi;
struct DbCmd;
struct DbSqlda;
struct DbCb;
struct SmartBuf;
struct SmartQ;
// Records of later parts of the layer, handed through slots unchanged.
struct PrmCB;      // a command's parameter control block
struct TabCursor;  // the statement builder's table cursor
struct ColCursor;  // the statement builder's column cursor
struct ExpNode;    // a selection expression
struct SqlCol;     // a column of the table model

// ---- the records ---------------------------------------------------------------------------
// The statement being built on a connection (the statement builder's context, qgparse.h).
struct ParseCtx {
    DbApi* hDB;         // the connection whose slots produce the text
    DbCmd* hCmd;        // the command receiving text and bindings: the connection's current one
    PrmCB* prmCb;
    int16_t fParse;     // bit 0 text pass, bit 1 bind input, bit 2 bind output
    SmartBuf* textBuf;  // the connection's current statement text
    int16_t stmKind;    // the statement kind being built
    TabCursor* tab;     // the table cursor
    // Reading a full-function statement: its kind (0 to 7), its segment buffer, the reference of
    // the host variable that ends the current segment, the host variables and select columns,
    // and the current segment's length and text.
    int16_t fsqlKind;
    SmartBuf* fsqlBuf;
    int32_t varRef;
    int16_t nVars;
    int16_t nSelCols;
    int32_t segLen;
    const char* segText;
    int32_t fsqlPos;    // the read position in the segment buffer: after the current segment
    int16_t fsqlWhere;  // 0 once the FROM part found no WHERE keyword in the statement
};

// Base part of a connection object.
struct DbApi {
    ZemoObjHeader header;
    SmartQ* cmdQ;         // the connection's commands
    SmartQ* sqldaQ;       // its descriptor arrays
    ParseCtx* pParse;     // the statement being built, null when none
    DbCb* dbCb;           // the connection control block that created it
    int16_t readAheadOpt;
    int16_t readAheadMode;  // 0 off, 1 keyed read, 2 read next
    int16_t connOpt;
    int16_t odbcHandleNull;
    int16_t cursorLimitAuto;  // the cursor setting is AUTO: the command pool grows one at a time
};

// Base part of a command object.
struct DbCmd {
    ZemoObjHeader header;
    DbApi* hDB;
    DbSqlda* inSqlda;   // remembered by IBind
    DbSqlda* outSqlda;  // remembered by OBind
    // The statement as last executed, with its bound values written in, for error reports.
    SmartBuf* SqlStmtExecuted;
    int32_t flags;      // the status word (DBCMD_PARSING ...)
    void* owner;        // the layer's command that owns it (a CmdCB, qgcmd.h)
    DbCursorRecord openRec;   // where the unit of work stood when the cursor opened
    DbCursorRecord closeRec;  // ... and when it closed
};

// Base part of a descriptor array.
struct DbSqlda {
    ZemoObjHeader header;
    DbApi* hDB;
    int16_t capacity;
    int16_t count;
    int16_t fParse;  // the bind direction it was last reset for
};

static_assert(kZemoObjectType<DbApi> && kZemoObjectType<DbCmd> && kZemoObjectType<DbSqlda>);

struct DbApiCreateArgs {
    DbCb* dbCb;
};
struct DbCmdCreateArgs {
    DbApi* hDB;
    void* owner;
};
struct DbSqldaCreateArgs {
    DbApi* hDB;
    int16_t capacity;
};

// What a key maker writes for a bind: the type, sizes and the extreme value.
struct DbBindDesc {
    int32_t type;
    int16_t length;
    int16_t precision;
    int16_t scale;
    const void* value;
    int16_t flag;
};

// SQL types of columns (table.h gives the field types they come from).
enum : int32_t {
    SQLTYPE_NONE = 0,     // not yet described
    SQLTYPE_CHAR = 1,
    SQLTYPE_NUMBER = 2,
    SQLTYPE_DATE = 3,
    SQLTYPE_TIMEX = 4,
    SQLTYPE_RAW = 5,
    SQLTYPE_BLOB = 6,
    SQLTYPE_CLOB = 7,
    SQLTYPE_DOUBLE = 8,
    SQLTYPE_NUM22 = 10,   // the 22-byte external number
    SQLTYPE_VARCHAR = 12,
    SQLTYPE_WCHAR = 13,
    SQLTYPE_INT7 = 14,
};

// The status word (flags) of a command, shared by the layer and the drivers.
inline constexpr int32_t DBCMD_PARSING = 0x1;    // parse started
inline constexpr int32_t DBCMD_PREPARED = 0x2;
inline constexpr int32_t DBCMD_INBOUND = 0x4;    // input bound
inline constexpr int32_t DBCMD_OUTBOUND = 0x8;   // output bound
inline constexpr int32_t DBCMD_EXECUTED = 0x10;
inline constexpr int32_t DBCMD_ROW = 0x100;      // a row is available
inline constexpr int32_t DBCMD_EOD = 0x400;      // end of data reached
inline constexpr int32_t DBCMD_QUERY = 0x800;    // the statement is a query (SqlParse)

// ---- slots ---------------------------------------------------------------------------------
enum DbApiSlot : int {
    DBAPI_VInit = 0, DBAPI_VDel, DBAPI_VSizeOf, DBAPI_VClassOf,
    DBAPI_OpenConn, DBAPI_CloseConn, DBAPI_Commit, DBAPI_Abort, DBAPI_Rollback, DBAPI_ExecDirect,
    DBAPI_MkLowKey, DBAPI_MkHiKey, DBAPI_DefLowKey, DBAPI_DefHiKey, DBAPI_SqlError, DBAPI_Cmd,
    DBAPI_ResetCmd, DBAPI_ReleaseCmd, DBAPI_Sqlda, DBAPI_SqlParse,
    DBAPI_SqlSelect, DBAPI_SqlUpdate, DBAPI_SqlInsert, DBAPI_SqlShift, DBAPI_SqlDelete,
    DBAPI_SqlClrTab, DBAPI_SqlFSql, DBAPI_SqlSelCols, DBAPI_SqlSelKeys, DBAPI_SqlSelFSql,
    DBAPI_SqlSelCurOf, DBAPI_SqlForUpdOf, DBAPI_SqlFromTab, DBAPI_SqlUpdCols, DBAPI_SqlInsCols,
    DBAPI_SqlInsVars, DBAPI_SqlOrderBy, DBAPI_SqlWhere, DBAPI_SqlWhKeys, DBAPI_SqlWhPKeys,
    DBAPI_SqlWhRKeys, DBAPI_SqlWhCurOf, DBAPI_SqlWhFSql, DBAPI_SqlWhJoin, DBAPI_SqlEqKey,
    DBAPI_SqlEqLoKey, DBAPI_SqlEqHiKey, DBAPI_SqlGeKey, DBAPI_SqlExpr, DBAPI_SqlTok,
    DBAPI_SqlTable, DBAPI_SqlColumn, DBAPI_SqlVar, DBAPI_SqlKey, DBAPI_SqlLoKey, DBAPI_SqlHiKey,
    DBAPI_SqlConst, DBAPI_SqlVarName, DBAPI_IsOptEnable, DBAPI_GetDateLen, DBAPI_SqlNoWait,
    DBAPI_SqlRowNum, DBAPI_SetInputBind, DBAPI_GetDfltHiChar, DBAPI_GetDfltMbHiChar,
    DBAPI_Native2Zan, DBAPI_Zan2Native, DBAPI_SetCursorType, DBAPI_TranslateError,
    DBAPI_SetOdbcStmtTimeOut, DBAPI_SetOdbcConnectTimeOut, DBAPI_SetLockTimeOut, DBAPI_SetNoWait,
    DBAPI_AllocExec,
    DBAPI_SLOTS
};
static_assert(DBAPI_AllocExec == 73 && DBAPI_SLOTS == 74);

enum DbCmdSlot : int {
    DBCMD_VInit = 0, DBCMD_VDel, DBCMD_VSizeOf, DBCMD_VClassOf,
    DBCMD_Free, DBCMD_Parse, DBCMD_IBind, DBCMD_OBind, DBCMD_OBindAux, DBCMD_IBindAux,
    DBCMD_RestoreFetchData, DBCMD_Exec, DBCMD_ExecFetch, DBCMD_Fetch, DBCMD_XRowGet,
    DBCMD_XRowAlloc, DBCMD_XRowFree, DBCMD_Reset, DBCMD_ResetParams, DBCMD_Release,
    DBCMD_ReadBlob, DBCMD_WriteBlob, DBCMD_SeekBlob, DBCMD_LockHint, DBCMD_InitExtErrStmt,
    DBCMD_InitExtErrStmtSysSql, DBCMD_ConcatInVarExtErrStmt, DBCMD_TermExtErrStmt,
    DBCMD_ExecuteErrorReport, DBCMD_DumpSqlStmtExecuted, DBCMD_Linked, DBCMD_AppendCursorInfo,
    DBCMD_SLOTS
};
static_assert(DBCMD_SLOTS == 32);

enum DbSqldaSlot : int {
    DBSQLDA_VInit = 0, DBSQLDA_VDel, DBSQLDA_VSizeOf, DBSQLDA_VClassOf,
    DBSQLDA_Free, DBSQLDA_BlobAlloc, DBSQLDA_BlobFree, DBSQLDA_Desc, DBSQLDA_Reset,
    DBSQLDA_Expand, DBSQLDA_Size, DBSQLDA_NVars, DBSQLDA_Lookup, DBSQLDA_Bind,
    DBSQLDA_BindXRowCol, DBSQLDA_BindXRowVar, DBSQLDA_GetNullIndValue,
    DBSQLDA_SLOTS
};
static_assert(DBSQLDA_SLOTS == 17);

// Table sizes in bytes.
inline constexpr int16_t kDbApiTable = DBAPI_SLOTS * sizeof(ZemoSlot);
inline constexpr int16_t kDbCmdTable = DBCMD_SLOTS * sizeof(ZemoSlot);
inline constexpr int16_t kDbSqldaTable = DBSQLDA_SLOTS * sizeof(ZemoSlot);

ZEMO_BASE_SLOT_TYPES(DBAPI_VInit, DBAPI_VDel, DBAPI_VSizeOf, DBAPI_VClassOf);
ZEMO_BASE_SLOT_TYPES(DBCMD_VInit, DBCMD_VDel, DBCMD_VSizeOf, DBCMD_VClassOf);
ZEMO_BASE_SLOT_TYPES(DBSQLDA_VInit, DBSQLDA_VDel, DBSQLDA_VSizeOf, DBSQLDA_VClassOf);

// DBAPI. OpenConn is called on the driver's connection class, Native2Zan, Zan2Native and
// SetCursorType without the object, TranslateError with the command of the connection's current
// statement (or null) instead of it.
ZEMO_SLOT_TYPE(DBAPI_OpenConn, DbApi* (*)(ZemoClass cls, DbCb* dbCb, const char* connection,
                                          const char* collation, int16_t waitOnLock));
ZEMO_SLOT_TYPE(DBAPI_CloseConn, void (*)(DbApi*));
ZEMO_SLOT_TYPE(DBAPI_Commit, int32_t (*)(DbApi*, int32_t flag));
ZEMO_SLOT_TYPE(DBAPI_Abort, int32_t (*)(DbApi*, int32_t flag));
ZEMO_SLOT_TYPE(DBAPI_Rollback, int32_t (*)(DbApi*, int16_t flag));
ZEMO_SLOT_TYPE(DBAPI_ExecDirect, int32_t (*)(DbApi*, SmartBuf* text, DbSqlda* input));
ZEMO_SLOT_TYPE(DBAPI_MkLowKey, void (*)(DbApi*, const SqlCol* column, char* key, int16_t given));
ZEMO_SLOT_TYPE(DBAPI_MkHiKey, void (*)(DbApi*, const SqlCol* column, char* key, int16_t given));
ZEMO_SLOT_TYPE(DBAPI_DefLowKey, void (*)(DbApi*, int32_t type, int16_t length, DbBindDesc* out));
ZEMO_SLOT_TYPE(DBAPI_DefHiKey, void (*)(DbApi*, int32_t type, int16_t length, DbBindDesc* out));
ZEMO_SLOT_TYPE(DBAPI_SqlError, int32_t (*)(DbApi*, void* handle, char* text, int32_t size));
ZEMO_SLOT_TYPE(DBAPI_Cmd, DbCmd* (*)(DbApi*));
ZEMO_SLOT_TYPE(DBAPI_ResetCmd, void (*)(DbApi*));
ZEMO_SLOT_TYPE(DBAPI_ReleaseCmd, void (*)(DbApi*));
ZEMO_SLOT_TYPE(DBAPI_Sqlda, DbSqlda* (*)(DbApi*, int16_t capacity));
ZEMO_SLOT_TYPE(DBAPI_SqlParse, int32_t (*)(DbApi*, DbCmd* cmd, PrmCB* prmCb, int32_t flags));
#define DBAPI_TEXT_SLOT(slot) ZEMO_SLOT_TYPE(slot, void (*)(DbApi*))
DBAPI_TEXT_SLOT(DBAPI_SqlSelect);
DBAPI_TEXT_SLOT(DBAPI_SqlUpdate);
DBAPI_TEXT_SLOT(DBAPI_SqlInsert);
DBAPI_TEXT_SLOT(DBAPI_SqlShift);
DBAPI_TEXT_SLOT(DBAPI_SqlDelete);
DBAPI_TEXT_SLOT(DBAPI_SqlClrTab);
DBAPI_TEXT_SLOT(DBAPI_SqlFSql);
DBAPI_TEXT_SLOT(DBAPI_SqlSelCols);
DBAPI_TEXT_SLOT(DBAPI_SqlSelKeys);
DBAPI_TEXT_SLOT(DBAPI_SqlSelFSql);
ZEMO_SLOT_TYPE(DBAPI_SqlSelCurOf, void (*)(DbApi*, TabCursor* cursor));
DBAPI_TEXT_SLOT(DBAPI_SqlForUpdOf);
DBAPI_TEXT_SLOT(DBAPI_SqlFromTab);
DBAPI_TEXT_SLOT(DBAPI_SqlUpdCols);
DBAPI_TEXT_SLOT(DBAPI_SqlInsCols);
DBAPI_TEXT_SLOT(DBAPI_SqlInsVars);
DBAPI_TEXT_SLOT(DBAPI_SqlOrderBy);
#undef DBAPI_TEXT_SLOT
#define DBAPI_WHERE_SLOT(slot) ZEMO_SLOT_TYPE(slot, int16_t (*)(DbApi*))
DBAPI_WHERE_SLOT(DBAPI_SqlWhere);
DBAPI_WHERE_SLOT(DBAPI_SqlWhKeys);
DBAPI_WHERE_SLOT(DBAPI_SqlWhPKeys);
DBAPI_WHERE_SLOT(DBAPI_SqlWhRKeys);
DBAPI_WHERE_SLOT(DBAPI_SqlWhCurOf);
DBAPI_WHERE_SLOT(DBAPI_SqlWhFSql);
DBAPI_WHERE_SLOT(DBAPI_SqlWhJoin);
#undef DBAPI_WHERE_SLOT
#define DBAPI_COLUMN_SLOT(slot) ZEMO_SLOT_TYPE(slot, void (*)(DbApi*, ColCursor* column))
DBAPI_COLUMN_SLOT(DBAPI_SqlEqKey);
DBAPI_COLUMN_SLOT(DBAPI_SqlEqLoKey);
DBAPI_COLUMN_SLOT(DBAPI_SqlEqHiKey);
DBAPI_COLUMN_SLOT(DBAPI_SqlGeKey);
ZEMO_SLOT_TYPE(DBAPI_SqlExpr, void (*)(DbApi*, ExpNode* expression));
ZEMO_SLOT_TYPE(DBAPI_SqlTok, void (*)(DbApi*, int16_t token));
ZEMO_SLOT_TYPE(DBAPI_SqlTable, void (*)(DbApi*, TabCursor* table));
DBAPI_COLUMN_SLOT(DBAPI_SqlColumn);
DBAPI_COLUMN_SLOT(DBAPI_SqlVar);
DBAPI_COLUMN_SLOT(DBAPI_SqlKey);
DBAPI_COLUMN_SLOT(DBAPI_SqlLoKey);
DBAPI_COLUMN_SLOT(DBAPI_SqlHiKey);
#undef DBAPI_COLUMN_SLOT
ZEMO_SLOT_TYPE(DBAPI_SqlConst, void (*)(DbApi*, int32_t kind, const char* text));
ZEMO_SLOT_TYPE(DBAPI_SqlVarName, void (*)(DbApi*, const char* name));
ZEMO_SLOT_TYPE(DBAPI_IsOptEnable, int16_t (*)(DbApi*, int32_t option));
ZEMO_SLOT_TYPE(DBAPI_GetDateLen, int16_t (*)(DbApi*));
ZEMO_SLOT_TYPE(DBAPI_SqlNoWait, void (*)(DbApi*));
ZEMO_SLOT_TYPE(DBAPI_SqlRowNum, void (*)(DbApi*));
ZEMO_SLOT_TYPE(DBAPI_SetInputBind, void (*)(DbApi*));
ZEMO_SLOT_TYPE(DBAPI_GetDfltHiChar, uint8_t (*)(DbApi*));
// The multibyte high-value record: byte 0 the bytes per character, the character from byte 1.
ZEMO_SLOT_TYPE(DBAPI_GetDfltMbHiChar, const unsigned char* (*)(DbApi*, int16_t flag));
ZEMO_SLOT_TYPE(DBAPI_Native2Zan, int32_t (*)(const void* value, void* buffer));
ZEMO_SLOT_TYPE(DBAPI_Zan2Native, void (*)(const void* value, void* buffer));
ZEMO_SLOT_TYPE(DBAPI_SetCursorType, int16_t (*)(void* statement));
ZEMO_SLOT_TYPE(DBAPI_TranslateError, int32_t (*)(DbCmd* current, int32_t nativeCode));
ZEMO_SLOT_TYPE(DBAPI_SetOdbcStmtTimeOut, int16_t (*)(DbApi*, void* statement, int32_t seconds));
ZEMO_SLOT_TYPE(DBAPI_SetOdbcConnectTimeOut, int32_t (*)(DbApi*, int32_t seconds));
ZEMO_SLOT_TYPE(DBAPI_SetLockTimeOut, int32_t (*)(DbApi*, int32_t lockWait));
ZEMO_SLOT_TYPE(DBAPI_SetNoWait, void (*)(DbApi*));
ZEMO_SLOT_TYPE(DBAPI_AllocExec, int32_t (*)(DbApi*, const char* text, int32_t length));

// DBCMD.
ZEMO_SLOT_TYPE(DBCMD_Free, void (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_Parse, int32_t (*)(DbCmd*, SmartBuf* text));
ZEMO_SLOT_TYPE(DBCMD_IBind, void (*)(DbCmd*, DbSqlda* input));
ZEMO_SLOT_TYPE(DBCMD_OBind, void (*)(DbCmd*, DbSqlda* output));
ZEMO_SLOT_TYPE(DBCMD_OBindAux, void* (*)(DbCmd*, int32_t column));
ZEMO_SLOT_TYPE(DBCMD_IBindAux, void* (*)(DbCmd*, void* variable, int32_t column, int32_t flag));
ZEMO_SLOT_TYPE(DBCMD_RestoreFetchData, void (*)(DbCmd*, DbSqlda* output));
ZEMO_SLOT_TYPE(DBCMD_Exec, int64_t (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_ExecFetch, int64_t (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_Fetch, int32_t (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_XRowGet, void* (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_XRowAlloc, void* (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_XRowFree, void (*)(DbCmd*, void* rowId));
ZEMO_SLOT_TYPE(DBCMD_Reset, void (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_ResetParams, void (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_Release, void (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_ReadBlob, int32_t (*)(DbCmd*, void* column, void* buffer, int32_t size));
ZEMO_SLOT_TYPE(DBCMD_WriteBlob,
               int32_t (*)(DbCmd*, void* column, const void* data, int32_t length));
ZEMO_SLOT_TYPE(DBCMD_SeekBlob, void (*)(DbCmd*, void* column, int32_t position));
ZEMO_SLOT_TYPE(DBCMD_LockHint, const char* (*)(DbCmd*, SmartBuf* query));
ZEMO_SLOT_TYPE(DBCMD_InitExtErrStmt, void (*)(DbCmd*, int16_t count, int32_t* position));
ZEMO_SLOT_TYPE(DBCMD_InitExtErrStmtSysSql, void (*)(DbCmd*, SmartBuf* text));
ZEMO_SLOT_TYPE(DBCMD_ConcatInVarExtErrStmt,
               void (*)(DbCmd*, const char* placeholder, int32_t placeholderLength,
                        int32_t* position, const char* value, int32_t valueLength,
                        int16_t type));
ZEMO_SLOT_TYPE(DBCMD_TermExtErrStmt, void (*)(DbCmd*, int16_t count, int32_t position));
ZEMO_SLOT_TYPE(DBCMD_ExecuteErrorReport, void (*)(DbCmd*, int32_t status));
ZEMO_SLOT_TYPE(DBCMD_DumpSqlStmtExecuted, void (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_Linked, int16_t (*)(DbCmd*));
ZEMO_SLOT_TYPE(DBCMD_AppendCursorInfo, void (*)(DbCmd*));

// DBSQLDA.
ZEMO_SLOT_TYPE(DBSQLDA_Free, void (*)(DbSqlda*));
ZEMO_SLOT_TYPE(DBSQLDA_BlobAlloc, void* (*)(DbSqlda*, const void* column, DbBindDesc* bind));
ZEMO_SLOT_TYPE(DBSQLDA_BlobFree, void (*)(DbSqlda*, void* blob));
ZEMO_SLOT_TYPE(DBSQLDA_Desc, void (*)(DbSqlda*, const char* name, int32_t type, int32_t length));
ZEMO_SLOT_TYPE(DBSQLDA_Reset, void (*)(DbSqlda*, int32_t fParse));
ZEMO_SLOT_TYPE(DBSQLDA_Expand, void (*)(DbSqlda*, int16_t capacity));
ZEMO_SLOT_TYPE(DBSQLDA_Size, int16_t (*)(DbSqlda*));
ZEMO_SLOT_TYPE(DBSQLDA_NVars, int16_t (*)(DbSqlda*));
ZEMO_SLOT_TYPE(DBSQLDA_Lookup, int16_t (*)(DbSqlda*, DbBindDesc* out, const char* name));
ZEMO_SLOT_TYPE(DBSQLDA_Bind, void (*)(DbSqlda*, const void* column, int32_t type, void* data,
                                      int32_t length, int16_t precision, int16_t scale,
                                      int16_t* indicator));
ZEMO_SLOT_TYPE(DBSQLDA_BindXRowCol, void (*)(DbSqlda*, void* rowId));
ZEMO_SLOT_TYPE(DBSQLDA_BindXRowVar, void (*)(DbSqlda*, void* rowId));
ZEMO_SLOT_TYPE(DBSQLDA_GetNullIndValue, int16_t (*)(DbSqlda*, int16_t column));

// ---- the base classes ----------------------------------------------------------------------
// Declares DBAPI, DBCMD and DBSQLDA in the thread when it has none (else adds a reference to
// each), in a frame; 0, or the status of a failure (raised). Called at the layer's start-up and by
// each driver before it declares its classes.
int32_t dbApiStartup();
// The declaration itself (in a frame; a failure traces "dbAfxClass XCPT_CATCH", releases what it
// declared and raises). Answers the DBAPI handle.
ZemoClass dbAfxClass();
// Releases one reference to each base class (dbAfxExitClass).
void dbApiShutdown();

// A driver's three classes (connection, command, descriptor array), held in its own per-thread
// handles. dbDriverClasses takes the base classes (dbApiStartup); when the three are there it
// adds a reference to each, else it declares them on the base classes as `names` and fills
// their slots. Answers the connection class, or null after tracing `failure` when a declaration
// fails (then the three are exited and the base released again). dbDriverExitClasses exits the
// three and releases the base.
struct DbDriverFamily {
    ZemoClass* api;
    ZemoClass* cmd;
    ZemoClass* sqlda;
    const char* names[3];
    void (*fillApi)(ZemoClass);
    void (*fillCmd)(ZemoClass);
    void (*fillSqlda)(ZemoClass);
    const char* failure;
};
ZemoClass dbDriverClasses(const DbDriverFamily& family);
void dbDriverExitClasses(const DbDriverFamily& family);
void dbAfxExitClass();
// The thread's base class handles (null before dbApiStartup).
ZemoClass dbApiClass();
ZemoClass dbCmdClass();
ZemoClass dbSqldaClass();

// ---- extended error statement (DBCMD defaults; the dispatchers call them) ------------------
void dbAfxCmdFree(DbCmd* cmd);
void dbAfxCmdIBind(DbCmd* cmd, DbSqlda* input);
void dbAfxCmdOBind(DbCmd* cmd, DbSqlda* output);
void dbAfxCmdInitExtErrStmt(DbCmd* cmd, int16_t count, int32_t* position);
void dbAfxCmdInitExtErrStmtSysSql(DbCmd* cmd, SmartBuf* text);
void dbAfxCmdConcatInVarExtErrStmt(DbCmd* cmd, const char* placeholder, int32_t placeholderLength,
                                   int32_t* position, const char* value, int32_t valueLength,
                                   int16_t type);
void dbAfxCmdExecuteErrorReport(DbCmd* cmd, int32_t status);
void dbAfxCmdDumpSqlStmtExecuted(DbCmd* cmd);
int16_t dbAfxCmdLinked(DbCmd* cmd);
void dbAfxCmdAppendCursorInfo(DbCmd* cmd);
// The command's executed-statement buffer, made (512 bytes, 50 %, reset 4,096) when it has none.
SmartBuf* dbAfxCmdStmtExecuted(DbCmd* cmd);
// Rewinds it: position and data end back to its mark.
void dbApiResetSqlStmtExecuted(DbCmd* cmd);

// ---- object pools and value defaults ------------------------------------------------------
// A connection's commands and descriptor arrays live in its two queues (most recently used
// first): cmdQ (16 items a heap block, limit 64, at most the cursor limit) and sqldaQ (32, 256,
// twice the cursor limit). The cursor limit is the setting
// kalvo.virtualMachine.database.driver.general.cursors: absent or empty 128, AUTO (any case) 1
// and growing, else its decimal value (another text counts as absent, traced).
int32_t dbAfxProc(int32_t message, int16_t wParam, void* object, void* lParam);
int16_t dbAfxVInit(void* object, const void* args);
// Clears the hDB of the thread's TIBs on the connection, deletes cmdQ, the builder's text buffer
// when a statement is in use, resets the FIBs of the connection's logical database (only those),
// deletes sqldaQ.
int16_t dbAfxVDel(void* object);
// A command through the driver's Cmd slot, parsed, bound (or its text copied for error reports),
// executed and freed; a failure frees it and passes the status on.
int32_t dbAfxExecDirect(DbApi* hDB, SmartBuf* text, DbSqlda* input);
// The key-maker dispatch by SQL type (dbapi_keys.h); outside 1 to 13 QGRC_DATATYPE.
void dbAfxMkLowKey(DbApi* hDB, const SqlCol* column, char* key, int16_t given);
void dbAfxMkHiKey(DbApi* hDB, const SqlCol* column, char* key, int16_t given);
void dbAfxDefLowKey(DbApi* hDB, int32_t type, int16_t length, DbBindDesc* out);
void dbAfxDefHiKey(DbApi* hDB, int32_t type, int16_t length, DbBindDesc* out);
void dbAfxResetCmd(DbApi* hDB);
void dbAfxReleaseCmd(DbApi* hDB);
int16_t dbAfxIsOptEnable(DbApi* hDB, int32_t option);
int16_t dbAfxGetDateLen(DbApi* hDB);
void dbAfxSetInputBind(DbApi* hDB);
uint8_t dbAfxGetDfltHiChar(DbApi* hDB);
int32_t dbAfxReturnMinus1();

// A command of the driver's class in cmdQ (drivers call it from their Cmd slot; call it inside
// a frame). At the cursor limit the most recently used command whose owner lets it go is reused
// (same object, its executed statement rewound); the owner is asked without force, so a command
// in use keeps its driver command; with none, an AUTO limit grows by one. Nothing
// made or reused: QGRC_NOCURSORS ("Out of cursors").
DbCmd* dbApiAllocCmd(DbApi* hDB, ZemoClass cmdClass);
void dbApiFreeCmd(DbCmd* cmd);
void dbApiTouchCmd(DbCmd* cmd);
DbApi* dbApiCmdGetDB(const DbCmd* cmd);
void dbApiDeleteSqlStmtExecuted(DbCmd* cmd);
// Unlinks the command from its owner (a refusal: QGRC_UNLINK), moves it to the back of cmdQ and
// forgets both descriptor arrays.
void dbAfxCmdReset(DbCmd* cmd);
void dbAfxCmdResetParams(DbCmd* cmd);
// Appends the statement's text after `position` when it had variables; terminates.
void dbAfxCmdTermExtErrStmt(DbCmd* cmd, int16_t count, int32_t position);

// A descriptor array of the driver's class in sqldaQ, reset for direction 1 (a full queue grows
// by one). Arrays are never reused.
DbSqlda* dbApiAllocSqlda(DbApi* hDB, ZemoClass sqldaClass, int16_t capacity);
void dbApiTouchSqlda(DbSqlda* sqlda);
void dbAfxSqldaFree(DbSqlda* sqlda);
void dbAfxSqldaReset(DbSqlda* sqlda, int32_t fParse);
int16_t dbAfxSqldaSize(DbSqlda* sqlda);
int16_t dbAfxSqldaNVars(DbSqlda* sqlda);
// The next variable slot (count + 1, counted); reaching the capacity first grows it by 16
// through the driver's Expand.
int16_t dbAfxSqldaNextCol(DbSqlda* sqlda);

// The driver's error (SqlError) into the thread's error control block, linked to the
// connection's control block; the caller throws.
void dbApiRaiseError(DbApi* hDB, void* driverHandle);

// ---- cursor bookkeeping --------------------------------------------------------------------
// Copy the session's commit position into the command's open or closed record (the command's
// row-id handle from XRowGet goes with it, when its class has one); empty the closed record.
void dbApiCurOpen(DbCmd* cmd);
void dbApiCurClose(DbCmd* cmd);
void dbApiInitCurClose(DbCmd* cmd);
