// The ODBC family's classes and its DB2, Informix and P2000 variants (odbc_driver.h).
#include <string.h>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/drivers/odbc/odbc_driver.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// Declares the runtime classes of the generic ODBC driver and of three variants layered on it.
// Each variant keeps its class handles in a thread-local record. odbcDeclareVariant first obtains
// the base classes, then declares the variant's own on top of them and runs a fill function that
// replaces the slots where that database differs, such as statement creation or error translation.
// A declare goes through ODBCClass and an exit through ODBCExitClass, so the two have to be
// paired, and on the same thread.
thread_local ZemoClass tApi = nullptr;
thread_local ZemoClass tCmd = nullptr;
thread_local ZemoClass tSqlda = nullptr;

DbDriverFamily odbcFamily() {
    return {&tApi, &tCmd, &tSqlda, {"ODBCAPI", "ODBCCMD", "ODBCSQLDA"}, odbcFillApi,
            odbcFillCmd, odbcFillSqlda, "ODBCClass XCPT_CATCH\n"};
}

int16_t vInit(void*, const void*) { return 1; }
int16_t vDel(void*) { return 1; }
size_t apiSize(const void*) { return sizeof(OdbcApi); }
size_t cmdSize(const void*) { return sizeof(OdbcCmd); }
size_t sqldaSize(const void*) { return sizeof(OdbcSqlda); }

// Declared ahead because the records below store these functions as pointers while the functions
// read the records. The class-of slot receives only an object, so each record and class needs a
// function of its own.
ZemoClass db2ApiOf(void*);
ZemoClass db2CmdOf(void*);
ZemoClass db2SqldaOf(void*);
ZemoClass infApiOf(void*);
ZemoClass infCmdOf(void*);
ZemoClass infSqldaOf(void*);
ZemoClass p2kApiOf(void*);
ZemoClass p2kCmdOf(void*);
ZemoClass p2kSqldaOf(void*);

thread_local OdbcVariant tDb2{nullptr, nullptr, nullptr, {"DB2API", "DB2CMD", "DB2SQLDA"},
                              "DB2Class XCPT_CATCH\n", db2ApiOf, db2CmdOf, db2SqldaOf};
thread_local OdbcVariant tInformix{nullptr, nullptr, nullptr,
                                   {"INFMIXAPI", "INFMIXCMD", "INFMIXSQLDA"},
                                   "INFMIXClass XCPT_CATCH\n", infApiOf, infCmdOf, infSqldaOf};
thread_local OdbcVariant tP2000{nullptr, nullptr, nullptr, {"P2000API", "P2000CMD", "P2000SQLDA"},
                                "P2000Class XCPT_CATCH\n", p2kApiOf, p2kCmdOf, p2kSqldaOf};

ZemoClass db2ApiOf(void*) { return tDb2.api; }
ZemoClass db2CmdOf(void*) { return tDb2.cmd; }
ZemoClass db2SqldaOf(void*) { return tDb2.sqlda; }
ZemoClass infApiOf(void*) { return tInformix.api; }
ZemoClass infCmdOf(void*) { return tInformix.cmd; }
ZemoClass infSqldaOf(void*) { return tInformix.sqlda; }
ZemoClass p2kApiOf(void*) { return tP2000.api; }
ZemoClass p2kCmdOf(void*) { return tP2000.cmd; }
ZemoClass p2kSqldaOf(void*) { return tP2000.sqlda; }

// Only SQL_ERROR gives 0; a success with a warning still gives 1. AllocStmtHandle reads 0 from the
// cursor type slot as a failed set-up of the new statement.
int16_t setCursorType(void* statement, SQLULEN type, const char* name) {
    const SQLRETURN rc = odbc::SQLSetStmtAttr(static_cast<SQLHSTMT>(statement),
                                              SQL_ATTR_CURSOR_TYPE,
                                              reinterpret_cast<SQLPOINTER>(type), SQL_IS_UINTEGER);
    ZemoTrace(rc == SQL_ERROR ? "%s: failed\n" : "%s: set\n", name);
    return rc == SQL_ERROR ? 0 : 1;
}
// DB2 asks for a forward-only cursor and P2000 for a dynamic one, where the base ODBC class asks
// for a keyset-driven one.
int16_t DB2SetCursorType(void* s) { return setCursorType(s, SQL_CURSOR_FORWARD_ONLY, "DB2SetCursorType"); }
int16_t P2000SetCursorType(void* s) { return setCursorType(s, SQL_CURSOR_DYNAMIC, "P2000SetCursorType"); }

// The text of a statement buffer, terminated.
char* textOf(SmartBuf* text) {
    // The position moves to the end of the data first, so the terminator follows the last
    // character. It stays there, which lets DB2CmdLockHint append at once.
    SmartBuf_SetPos(text, SmartBuf_DataLen(text));
    SmartBuf_Terminate(text);
    return reinterpret_cast<char*>(SmartBuf_Ptr(text));
}

// Marks a plain query as read-only in its text: "SELECT a FROM t" becomes "SELECT a FROM t FOR
// READ ONLY". The match is case-sensitive and must hold at the first character. The change is made
// in the buffer itself, so the result is null, and ODBCCmdParse copies the buffer again
// afterwards.
const char* DB2CmdLockHint(DbCmd*, SmartBuf* buffer) {
    const char* t = textOf(buffer);
    if (strncmp(t, "SELECT", 6) == 0 && !strstr(t, "FOR UPDATE")) {
        SmartBuf_PutStr(buffer, " FOR READ ONLY");
        SmartBuf_Terminate(buffer);
    }
    SmartBuf_SetPos(buffer, 0);
    return nullptr;
}

// Works through the statement handle instead of the text: FOR UPDATE is removed from a query, and
// a query without it is switched to read-only concurrency.
const char* P2000CmdLockHint(DbCmd* c, SmartBuf* buffer) {
    char* t = textOf(buffer);
    if (strncmp(t, "SELECT", 6) != 0) {
        SmartBuf_SetPos(buffer, 0);
        return nullptr;
    }
    if (char* f = strstr(t, "FOR UPDATE")) {
        // Ends the text where the clause begins: for "SELECT a FROM t FOR UPDATE" the terminator
        // goes to offset 16. ODBCCmdParse stops its copy at the first terminator, so the clause
        // never reaches SQLPrepare.
        SmartBuf_SetPos(buffer, int32_t(f - t));
        SmartBuf_Terminate(buffer);
    } else {
        OdbcCmd* o = odbcCmd(c);
        // AllocStmtHandle gave the handle SQL_CONCUR_LOCK. The flag records that this was lowered,
        // so a later parse on the same handle skips the call; CreateODBCCmd clears it for a new
        // handle.
        if (o->readOnly == 0) {
            const SQLRETURN rc = odbc::SQLSetStmtAttr(
                o->hstmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
            if (rc == SQL_ERROR) odbcRaise(c->hDB, c, rc);
            o->readOnly = 1;
        }
    }
    SmartBuf_SetPos(buffer, 0);
    return nullptr;
}

// The creation slots receive the connection but no class, so each variant needs a wrapper that
// supplies its own class handle.
DbCmd* db2Cmd(DbApi* h) { return CreateODBCCmd(h, tDb2.cmd); }
DbCmd* infCmd(DbApi* h) { return CreateODBCCmd(h, tInformix.cmd); }
DbCmd* p2kCmd(DbApi* h) { return CreateODBCCmd(h, tP2000.cmd); }
DbSqlda* db2Sqlda(DbApi* h, int16_t n) { return CreateODBCSqlda(h, n, tDb2.sqlda); }
DbSqlda* infSqlda(DbApi* h, int16_t n) { return CreateODBCSqlda(h, n, tInformix.sqlda); }
DbSqlda* p2kSqlda(DbApi* h, int16_t n) { return CreateODBCSqlda(h, n, tP2000.sqlda); }

// Releases in the reverse order of the declaration in odbcDeclareVariant.
void exitVariant(OdbcVariant& v) {
    ZemoCExit(&v.sqlda);
    ZemoCExit(&v.cmd);
    ZemoCExit(&v.api);
}

void fillDb2(OdbcVariant& v) {
    zemoSetSlot<DBAPI_Cmd>(v.api, db2Cmd);
    zemoSetSlot<DBAPI_Sqlda>(v.api, db2Sqlda);
    zemoSetSlot<DBAPI_SetCursorType>(v.api, DB2SetCursorType);
    zemoSetSlot<DBAPI_TranslateError>(v.api, DB2TranslateError);
    zemoSetSlot<DBCMD_LockHint>(v.cmd, DB2CmdLockHint);
}
// Unlike the other two, this variant sets neither a cursor type nor a lock hint slot.
void fillInformix(OdbcVariant& v) {
    zemoSetSlot<DBAPI_Cmd>(v.api, infCmd);
    zemoSetSlot<DBAPI_Sqlda>(v.api, infSqlda);
    zemoSetSlot<DBAPI_TranslateError>(v.api, INFMIXTranslateError);
}
void fillP2000(OdbcVariant& v) {
    zemoSetSlot<DBAPI_Cmd>(v.api, p2kCmd);
    zemoSetSlot<DBAPI_Sqlda>(v.api, p2kSqlda);
    zemoSetSlot<DBAPI_SetCursorType>(v.api, P2000SetCursorType);
    zemoSetSlot<DBAPI_TranslateError>(v.api, P2000TranslateError);
    zemoSetSlot<DBCMD_LockHint>(v.cmd, P2000CmdLockHint);
}

}  // namespace

ZemoClass odbcDeclareVariant(OdbcVariant& v, void (*fill)(OdbcVariant&)) {
    // The base family comes first because tApi, tCmd and tSqlda are the parents passed to the
    // declarations below.
    if (!ODBCClass()) return nullptr;
    // Already declared on this thread: take one more reference on each of the three, to be given
    // back by one exit.
    if (v.api && v.cmd && v.sqlda) {
        ZemoCRef(v.api);
        ZemoCRef(v.cmd);
        ZemoCRef(v.sqlda);
        return v.api;
    }
    return zemoProtect(
        [&]() -> ZemoClass {
            v.api = zemoNotNull(ZemoCDeclare(v.names[0], nullptr, tApi, kDbApiTable));
            zemoSetBaseSlots(v.api, vInit, vDel, apiSize, v.apiOf);
            v.cmd = zemoNotNull(ZemoCDeclare(v.names[1], nullptr, tCmd, kDbCmdTable));
            zemoSetBaseSlots(v.cmd, vInit, vDel, cmdSize, v.cmdOf);
            v.sqlda = zemoNotNull(ZemoCDeclare(v.names[2], nullptr, tSqlda, kDbSqldaTable));
            zemoSetBaseSlots(v.sqlda, vInit, vDel, sqldaSize, v.sqldaOf);
            // Runs last, since it overwrites slots in classes that must already exist.
            fill(v);
            return v.api;
        },
        [&](int32_t) -> ZemoClass {
            // Undoes a partial declaration together with the base obtained above, then clears the
            // exception so the caller sees a null class and not a throw.
            ZemoTrace("%s", v.failure);
            exitVariant(v);
            ODBCExitClass();
            ZemoXcptClear();
            return nullptr;
        });
}

void odbcExitVariant(OdbcVariant& v) {
    // With nothing declared there is no base reference to return, so ODBCExitClass must not be
    // reached.
    if (!v.api && !v.cmd && !v.sqlda) return;
    exitVariant(v);
    ODBCExitClass();
}

int16_t odbcSetCursorType(void* statement, SQLULEN type, const char* name) {
    return setCursorType(statement, type, name);
}

ZemoClass odbcApiClass() { return tApi; }
ZemoClass odbcCmdClass() { return tCmd; }
ZemoClass odbcSqldaClass() { return tSqlda; }

ZemoClass ODBCClass() { return dbDriverClasses(odbcFamily()); }
void ODBCExitClass() {
    if (!tApi && !tCmd && !tSqlda) return;
    dbDriverExitClasses(odbcFamily());
}

ZemoClass DB2Class() { return odbcDeclareVariant(tDb2, fillDb2); }
void DB2ExitClass() { odbcExitVariant(tDb2); }
ZemoClass INFMIXClass() {
    return odbcDeclareVariant(tInformix, fillInformix);
}
void INFMIXExitClass() { odbcExitVariant(tInformix); }
ZemoClass P2000Class() { return odbcDeclareVariant(tP2000, fillP2000); }
void P2000ExitClass() { odbcExitVariant(tP2000); }
