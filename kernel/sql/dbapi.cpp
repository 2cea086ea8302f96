// The base driver classes: their declaration, their minimal object defaults, the command's
// extended error statement and the cursor bookkeeping (dbapi.h).
#include "kernel/sql/dbapi.h"

#include <string.h>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbapi_text.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// dbAfxCmdStmtExecuted hands these three values to SmartBuf_Create when a command first needs its
// executed-statement buffer.
constexpr int32_t kStmtSize = 512;
constexpr int32_t kStmtGrowth = 50;
constexpr int32_t kStmtReset = 4096;

// ---- slots 0 to 3 --------------------------------------------------------------------------
size_t apiVSizeOf(const void*) { return sizeof(DbApi); }
ZemoClass apiVClassOf(void*) { return sqlClassSlot(SQLCLS_DBAPI); }

// Commands and descriptor arrays live in their queue items: their VDel releases the object's
// references itself and stops, and the item's deletion frees the memory.
int16_t cmdVInit(void* object, const void* args) {
    auto* cmd = static_cast<DbCmd*>(object);
    const auto* a = static_cast<const DbCmdCreateArgs*>(args);
    // The creation arguments may be null. The command then has no connection, and currentText
    // answers null for it.
    cmd->hDB = a ? a->hDB : nullptr;
    cmd->owner = a ? a->owner : nullptr;
    cmd->inSqlda = cmd->outSqlda = nullptr;
    // Both records are initialised here because dbAfxCmdFree records a close even for a command
    // whose cursor was not opened.
    dbCursorRecordInit(&cmd->openRec);
    dbCursorRecordInit(&cmd->closeRec);
    return 1;
}
int16_t cmdVDel(void* object) {
    auto* cmd = static_cast<DbCmd*>(object);
    // The buffer is created on first use, so it can still be null at this point.
    SmartBuf_Delete(&cmd->SqlStmtExecuted);
    ZemoObjReleaseLevels(object);
    return 0;
}
size_t cmdVSizeOf(const void*) { return sizeof(DbCmd); }
ZemoClass cmdVClassOf(void*) { return sqlClassSlot(SQLCLS_DBCMD); }

int16_t sqldaVInit(void* object, const void* args) {
    auto* sqlda = static_cast<DbSqlda*>(object);
    const auto* a = static_cast<const DbSqldaCreateArgs*>(args);
    sqlda->hDB = a ? a->hDB : nullptr;
    // Without creation arguments the array has room for no variables. The count starts at 0
    // whatever the capacity is.
    sqlda->capacity = a ? a->capacity : 0;
    sqlda->count = 0;
    return 1;
}
int16_t sqldaVDel(void* object) {
    ZemoObjReleaseLevels(object);
    return 0;
}
size_t sqldaVSizeOf(const void*) { return sizeof(DbSqlda); }
ZemoClass sqldaVClassOf(void*) { return sqlClassSlot(SQLCLS_DBSQLDA); }

// Declares one base class into its slot, or adds a reference to the one there; true when it
// declared.
bool declareBase(SqlClassSlot slot, const char* name, int16_t tableSize) {
    // A reference to the slot itself, so the assignment below publishes the new handle. The
    // callers need that: they fetch the handle back through dbApiClass() and its siblings to fill
    // the method table.
    ZemoClass& handle = sqlClassSlot(slot);
    if (handle) {
        ZemoCRef(handle);
        return false;
    }
    handle = zemoNotNull(ZemoCDeclare(name, nullptr, nullptr, tableSize));
    return true;
}

void fillApi(ZemoClass h) {
    zemoSetBaseSlots(h, dbAfxVInit, dbAfxVDel, apiVSizeOf, apiVClassOf);
    zemoSetSlot<DBAPI_ExecDirect>(h, dbAfxExecDirect);
    zemoSetSlot<DBAPI_MkLowKey>(h, dbAfxMkLowKey);
    zemoSetSlot<DBAPI_MkHiKey>(h, dbAfxMkHiKey);
    zemoSetSlot<DBAPI_DefLowKey>(h, dbAfxDefLowKey);
    zemoSetSlot<DBAPI_DefHiKey>(h, dbAfxDefHiKey);
    zemoSetSlot<DBAPI_ResetCmd>(h, dbAfxResetCmd);
    zemoSetSlot<DBAPI_ReleaseCmd>(h, dbAfxReleaseCmd);
    zemoSetSlot<DBAPI_IsOptEnable>(h, dbAfxIsOptEnable);
    zemoSetSlot<DBAPI_GetDateLen>(h, dbAfxGetDateLen);
    zemoSetSlot<DBAPI_SetInputBind>(h, dbAfxSetInputBind);
    zemoSetSlot<DBAPI_GetDfltHiChar>(h, dbAfxGetDfltHiChar);
    dbAfxFillTextSlots(h);
}

// DBCMD_XRowGet gets no default here, which is why copyRecord looks the slot up before calling it.
void fillCmd(ZemoClass h) {
    zemoSetBaseSlots(h, cmdVInit, cmdVDel, cmdVSizeOf, cmdVClassOf);
    zemoSetSlot<DBCMD_Free>(h, dbAfxCmdFree);
    zemoSetSlot<DBCMD_IBind>(h, dbAfxCmdIBind);
    zemoSetSlot<DBCMD_OBind>(h, dbAfxCmdOBind);
    zemoSetSlot<DBCMD_InitExtErrStmt>(h, dbAfxCmdInitExtErrStmt);
    zemoSetSlot<DBCMD_InitExtErrStmtSysSql>(h, dbAfxCmdInitExtErrStmtSysSql);
    zemoSetSlot<DBCMD_ConcatInVarExtErrStmt>(h, dbAfxCmdConcatInVarExtErrStmt);
    zemoSetSlot<DBCMD_ExecuteErrorReport>(h, dbAfxCmdExecuteErrorReport);
    zemoSetSlot<DBCMD_DumpSqlStmtExecuted>(h, dbAfxCmdDumpSqlStmtExecuted);
    zemoSetSlot<DBCMD_Linked>(h, dbAfxCmdLinked);
    zemoSetSlot<DBCMD_AppendCursorInfo>(h, dbAfxCmdAppendCursorInfo);
    zemoSetSlot<DBCMD_Reset>(h, dbAfxCmdReset);
    zemoSetSlot<DBCMD_ResetParams>(h, dbAfxCmdResetParams);
    zemoSetSlot<DBCMD_TermExtErrStmt>(h, dbAfxCmdTermExtErrStmt);
}

void fillSqlda(ZemoClass h) {
    zemoSetBaseSlots(h, sqldaVInit, sqldaVDel, sqldaVSizeOf, sqldaVClassOf);
    zemoSetSlot<DBSQLDA_Free>(h, dbAfxSqldaFree);
    zemoSetSlot<DBSQLDA_Reset>(h, dbAfxSqldaReset);
    zemoSetSlot<DBSQLDA_Size>(h, dbAfxSqldaSize);
    zemoSetSlot<DBSQLDA_NVars>(h, dbAfxSqldaNVars);
}

// ---- statement texts -------------------------------------------------------------------------
// The connection's current statement text, null when none is being built.
SmartBuf* currentText(const DbCmd* cmd) {
    // The text belongs to the connection and not to the command, so commands sharing a connection
    // see the same text, that of whichever statement is being parsed there.
    return cmd && cmd->hDB && cmd->hDB->pParse ? cmd->hDB->pParse->textBuf : nullptr;
}

// The length of a text buffer's text: its data end, or the terminated text when it has none.
int32_t textLength(SmartBuf* t) {
    if (!t || !t->data || t->capacity <= 0) return 0;
    if (t->dataEnd > 0) return t->dataEnd;
    // The search stops at the capacity, so a buffer without a terminator is not read past its end.
    // With dataEnd 0 and the bytes "SELECT 1" before a zero byte, the length is 8.
    return int32_t(strnlen(reinterpret_cast<const char*>(t->data), size_t(t->capacity)));
}

// Replaces the target's content. A null or empty source leaves an empty, terminated text. The
// target is initialised before the source's length is taken, so the two must be different buffers.
void copyText(SmartBuf* to, SmartBuf* from) {
    SmartBuf_Init(to);
    const int32_t length = textLength(from);
    if (length > 0) SmartBuf_PutBytes(to, SmartBuf_Ptr(from), length);
    SmartBuf_Terminate(to);
}

// Values of these kernel types are written between apostrophes in the error statement; type 13
// also gets an N prefix there.
bool quoted(int16_t type) { return type == 1 || type == 12 || type == 13; }

void copyRecord(DbCmd* cmd, DbCursorRecord* record, int open) {
    // A class that does not fill this slot gives a null row id, and the cursor is still recorded.
    void* rowId = zemoObjSlot<DBCMD_XRowGet>(cmd) ? dbApiCmdXRowGet(cmd) : nullptr;
    sqlNeighbours().copyCursor(record, rowId, open);
}

}  // namespace

// ---- the base classes ------------------------------------------------------------------------

int32_t dbApiStartup() {
    ZemoTraceScope scope("dbApiStartup");
    return zemoProtect(
        []() -> int32_t {
            dbAfxClass();
            return 0;
        },
        [](int32_t) -> int32_t {
            // The exception is caught just to leave a trace and is then raised again, so callers
            // of dbApiStartup must expect it.
            zemoTraceAt(1, "dbApiStartup XCPT_CATCH");
            return ZemoXcptRaise();
        });
}

ZemoClass dbAfxClass() {
    ZemoTraceScope scope("dbAfxClass");
    // This test affects the trace alone. declareBase decides for each class separately whether to
    // declare it or add a reference.
    if (dbApiClass() && dbCmdClass() && dbSqldaClass()) zemoTraceAt(1, "dbAfxClass (inc refcount)");
    // Marks which classes this call declared, so that the handler takes back those and leaves
    // alone classes that existed before.
    bool declared[3] = {false, false, false};
    return zemoProtect(
        [&]() -> ZemoClass {
            // The flag is set once declareBase has returned and before the table is filled. A
            // failure while filling therefore exits the class, while a failed declaration leaves
            // nothing to exit.
            if ((declared[0] = declareBase(SQLCLS_DBAPI, "DBAPI", kDbApiTable))) {
                fillApi(dbApiClass());
            }
            if ((declared[1] = declareBase(SQLCLS_DBCMD, "DBCMD", kDbCmdTable))) {
                fillCmd(dbCmdClass());
            }
            if ((declared[2] = declareBase(SQLCLS_DBSQLDA, "DBSQLDA", kDbSqldaTable))) {
                fillSqlda(dbSqldaClass());
            }
            return dbApiClass();
        },
        [&](int32_t) -> ZemoClass {
            zemoTraceAt(1, "dbAfxClass XCPT_CATCH");
            if (declared[2]) ZemoCExit(&sqlClassSlot(SQLCLS_DBSQLDA));
            if (declared[1]) ZemoCExit(&sqlClassSlot(SQLCLS_DBCMD));
            if (declared[0]) ZemoCExit(&sqlClassSlot(SQLCLS_DBAPI));
            ZemoXcptRaise();
            return nullptr;
        });
}

void dbApiShutdown() { dbAfxExitClass(); }

ZemoClass dbDriverClasses(const DbDriverFamily& f) {
    // The family's classes are declared with the base classes as parents, so these must exist
    // first. The call also takes a base reference when the family is already declared;
    // dbDriverExitClasses gives it back. It stands outside the protected block, so a failure here
    // raises to the caller instead of answering null.
    dbApiStartup();
    if (*f.api && *f.cmd && *f.sqlda) {
        ZemoCRef(*f.api);
        ZemoCRef(*f.cmd);
        ZemoCRef(*f.sqlda);
        return *f.api;
    }
    return zemoProtect(
        [&]() -> ZemoClass {
            *f.api = zemoNotNull(ZemoCDeclare(f.names[0], nullptr, dbApiClass(), kDbApiTable));
            f.fillApi(*f.api);
            *f.cmd = zemoNotNull(ZemoCDeclare(f.names[1], nullptr, dbCmdClass(), kDbCmdTable));
            f.fillCmd(*f.cmd);
            *f.sqlda = zemoNotNull(ZemoCDeclare(f.names[2], nullptr, dbSqldaClass(), kDbSqldaTable));
            f.fillSqlda(*f.sqlda);
            return *f.api;
        },
        [&](int32_t) -> ZemoClass {
            ZemoTrace("%s", f.failure);
            // Also gives back the base references taken by dbApiStartup above. The exception is
            // then cleared, so callers learn of the failure from the null result and must test it.
            dbDriverExitClasses(f);
            ZemoXcptClear();
            return nullptr;
        });
}

void dbDriverExitClasses(const DbDriverFamily& f) {
    // Derived classes go before the base classes they were declared on, which dbApiShutdown
    // releases last. Each call balances one call of dbDriverClasses.
    ZemoCExit(f.sqlda);
    ZemoCExit(f.cmd);
    ZemoCExit(f.api);
    dbApiShutdown();
}

void dbAfxExitClass() {
    ZemoCExit(&sqlClassSlot(SQLCLS_DBSQLDA));
    ZemoCExit(&sqlClassSlot(SQLCLS_DBCMD));
    ZemoCExit(&sqlClassSlot(SQLCLS_DBAPI));
}

ZemoClass dbApiClass() { return sqlClassSlot(SQLCLS_DBAPI); }
ZemoClass dbCmdClass() { return sqlClassSlot(SQLCLS_DBCMD); }
ZemoClass dbSqldaClass() { return sqlClassSlot(SQLCLS_DBSQLDA); }

// ---- command defaults ------------------------------------------------------------------------

SmartBuf* dbAfxCmdStmtExecuted(DbCmd* cmd) {
    // Created on demand. Code that reads the field directly, such as dbApiResetSqlStmtExecuted and
    // the dump, must cope with null.
    if (!cmd->SqlStmtExecuted) {
        cmd->SqlStmtExecuted = zemoNotNull(SmartBuf_Create(kStmtSize, kStmtGrowth, kStmtReset));
    }
    return cmd->SqlStmtExecuted;
}

void dbApiResetSqlStmtExecuted(DbCmd* cmd) {
    SmartBuf* b = cmd ? cmd->SqlStmtExecuted : nullptr;
    if (!b) return;
    // Rewinds to the mark and not to the start, so text before the mark survives. With mark 10 and
    // position and dataEnd at 40, both become 10 and byte 10 becomes zero. A dataEnd already below
    // the mark stays as it is.
    b->position = b->mark;
    if (b->dataEnd > b->mark) b->dataEnd = b->mark;
    // With the mark at the capacity there is no room for a terminator, so none is written.
    if (b->mark < b->capacity) b->data[b->mark] = 0;
}

void dbAfxCmdFree(DbCmd* cmd) {
    // Must come first: recording the close uses the command's slots and its closeRec, which are
    // gone once the item is deleted.
    dbApiCurClose(cmd);
    zemoTraceAt(1, "dbAfxCmdFree: Deleting SqlStmtExecuted = %p\n",
                static_cast<void*>(cmd->SqlStmtExecuted));
    SmartBuf_Delete(&cmd->SqlStmtExecuted);
    // The command lives inside its queue item, so the item is found from the object's address and
    // deleted as a whole. The cmd pointer is invalid afterwards.
    SmartQItem* item = SmartQ_DataItem(cmd);
    SmartQ_ItemDelete(&item);
}

void dbAfxCmdIBind(DbCmd* cmd, DbSqlda* input) {
    zemoTraceAt(1, "dbAfxCmdIBind");
    // The pointer is stored, not the array's content, so the array must outlive its use by the
    // command.
    cmd->inSqlda = input;
    cmd->flags |= DBCMD_INBOUND;
}

void dbAfxCmdOBind(DbCmd* cmd, DbSqlda* output) {
    zemoTraceAt(1, "dbAfxCmdOBind");
    cmd->outSqlda = output;
    cmd->flags |= DBCMD_OUTBOUND;
}

void dbAfxCmdInitExtErrStmt(DbCmd* cmd, int16_t count, int32_t* position) {
    ZemoTraceScope scope("dbAfxCmdInitExtErrStmt");
    int32_t at = 0;
    // Without variables the whole text is copied at once, and the position is set to its end. With
    // variables the position is 0 and the executed buffer is left alone, to be built piece by
    // piece by dbAfxCmdConcatInVarExtErrStmt.
    if (count <= 0) {
        SmartBuf* executed = dbAfxCmdStmtExecuted(cmd);
        copyText(executed, currentText(cmd));
        at = SmartBuf_DataLen(executed);
    }
    if (position) *position = at;
}

void dbAfxCmdInitExtErrStmtSysSql(DbCmd* cmd, SmartBuf* text) {
    ZemoTraceScope scope("dbAfxCmdInitExtErrStmtSysSql");
    // Works on the text passed in, not the connection's current one; a null text gives an empty
    // statement.
    copyText(dbAfxCmdStmtExecuted(cmd), text);
}

// Replaces one placeholder per call. With text "a=? AND b=?", placeholder "?" and position 0, a
// value x of type 1 appends a='x' and moves the position to 3. The next call finds the placeholder
// at 10, appends " AND b=" and its value, and moves the position to 11. Text behind the last
// placeholder is not copied here.
void dbAfxCmdConcatInVarExtErrStmt(DbCmd* cmd, const char* placeholder, int32_t placeholderLength,
                                   int32_t* position, const char* value, int32_t valueLength,
                                   int16_t type) {
    ZemoTraceScope scope("dbAfxCmdConcatInVarExtErrStmt");
    SmartBuf* text = currentText(cmd);
    if (!value || !position || !placeholder || placeholderLength <= 0 || !text) return;
    const auto* s = reinterpret_cast<const char*>(SmartBuf_Ptr(text));
    const int32_t length = textLength(text);
    const int32_t from = *position;
    // A position equal to the length is valid: the search then covers no bytes and finds nothing.
    if (!s || from < 0 || from > length) return;
    const void* found =
        memmem(s + from, size_t(length - from), placeholder, size_t(placeholderLength));
    if (!found) return;  // no further placeholder: nothing changes
    // Counted from the start of the text, not from the search position, because the caller's
    // position is kept on that scale.
    const auto at = int32_t(static_cast<const char*>(found) - s);
    // A negative length means that the value is a zero-terminated string.
    if (valueLength < 0) valueLength = int32_t(strlen(value));
    SmartBuf* executed = dbAfxCmdStmtExecuted(cmd);
    SmartBuf_PutBytes(executed, s + from, at - from);
    if (quoted(type)) {
        if (type == 13) SmartBuf_PutByte(executed, 'N');
        SmartBuf_PutByte(executed, '\'');
        SmartBuf_PutBytes(executed, value, valueLength);
        SmartBuf_PutByte(executed, '\'');
    } else {
        SmartBuf_PutBytes(executed, value, valueLength);
    }
    *position = at + placeholderLength;
}

void dbAfxCmdExecuteErrorReport(DbCmd* cmd, int32_t status) {
    ZemoTraceScope scope("dbAfxCmdExecuteErrorReport");
    SmartBuf* executed = dbAfxCmdStmtExecuted(cmd);
    // Nothing has been built for this command, so the connection's current text is reported with
    // its placeholders still in it.
    if (executed->position == 0 && executed->dataEnd == 0) {
        copyText(executed, currentText(cmd));
    } else {
        // A position beyond the data end means that bytes were put without being terminated. This
        // is checked again after the cursor information, since a driver's method may have appended
        // more.
        if (executed->position > executed->dataEnd) SmartBuf_Terminate(executed);
        if (dbApiCmdLinked(cmd)) dbApiCmdAppendCursorInfo(cmd);
        if (executed->position > executed->dataEnd) SmartBuf_Terminate(executed);
    }
    // The error detail gets the status without its sign, so -350 is passed as 350.
    sqlNeighbours().errorDetail(reinterpret_cast<const char*>(SmartBuf_Ptr(executed)),
                                SmartBuf_DataLen(executed), status < 0 ? -status : status);
    dbApiCmdDumpSqlStmtExecuted(cmd);
}

void dbAfxCmdDumpSqlStmtExecuted(DbCmd* cmd) {
    if (zemoTraceLevel() < 15) return;
    // Read directly so that tracing does not create a buffer; a command without one dumps a null
    // pointer.
    SmartBuf* executed = cmd->SqlStmtExecuted;
    const int32_t length = SmartBuf_DataLen(executed);
    zemoTraceAt(15,
                "dbAfxCmdDumpSqlStmtExecuted: SqlStmtExecuted: (%p) nSqlStmtExecutedLen: (%d) SQL "
                "Statement:\n",
                static_cast<void*>(executed), length);
    TrDump(executed ? SmartBuf_Ptr(executed) : nullptr, length, 1);
}

int16_t dbAfxCmdLinked(DbCmd* cmd) {
    zemoTraceAt(1, "dbAfxCmdLinked hCmd(%p) bLinked(%d)", static_cast<void*>(cmd), 0);
    // With this default the error report skips the cursor information; a driver class has to
    // replace the slot to have it appended.
    return 0;
}

void dbAfxCmdAppendCursorInfo(DbCmd* cmd) {
    zemoTraceAt(1, "dbAfxCmdAppendCursorInfo hCmd(%p)", static_cast<void*>(cmd));
}

// ---- cursor bookkeeping ----------------------------------------------------------------------

void dbApiCurOpen(DbCmd* cmd) {
    zemoTraceAt(1, ">> dbApiCurOpen hCmd(%p)", static_cast<void*>(cmd));
    // A null command is traced and otherwise ignored, as in the two functions below.
    if (cmd) copyRecord(cmd, &cmd->openRec, 1);
}

void dbApiCurClose(DbCmd* cmd) {
    zemoTraceAt(1, ">> dbApiCurClose hCmd(%p)", static_cast<void*>(cmd));
    if (cmd) copyRecord(cmd, &cmd->closeRec, 0);
}

void dbApiInitCurClose(DbCmd* cmd) {
    zemoTraceAt(1, ">> dbApiInitCurClose hCmd(%p)", static_cast<void*>(cmd));
    // Resets the close record alone; what was recorded at opening is kept.
    if (cmd) dbCursorRecordInit(&cmd->closeRec);
}
