// The ODBC driver family's objects and the operations its files share (odbc_driver.h says what
// the family does). Not for use outside drivers/odbc.
#pragma once

#include <stdint.h>

#include "kernel/sql/dbapi.h"
#include "kernel/sql/drivers/odbc/odbc_calls.h"

struct SmartBuf;

// The connection: the DBAPI base and the family's fields.
struct OdbcApi {
    DbApi base;
    uint32_t status;         // bit 0 while connected
    char collation[4];       // up to 3 characters; the first decides the high character
    unsigned char mbHigh[12];  // the configured UTF-8 high character: count, then the bytes
    SQLHENV env;
    SQLHDBC dbc;
    char driverName[17];
};

// Status word bits of a statement (DbCmd::flags) beyond the layer's own.
inline constexpr int32_t ODBC_OPEN = 0x1;
inline constexpr int32_t ODBC_PARSE = 0x2;
inline constexpr int32_t ODBC_IBIND = 0x4;
inline constexpr int32_t ODBC_OBIND = 0x8;
inline constexpr int32_t ODBC_EXEC = 0x10;
inline constexpr int32_t ODBC_LIKE = 0x80;
inline constexpr int32_t ODBC_FETCH = 0x100;
inline constexpr int32_t ODBC_EOD = 0x400;
inline constexpr int32_t ODBC_SELECT = 0x800;
inline constexpr int32_t ODBC_REMOVEPAD = 0x2000;

// Statement kinds.
enum : int16_t { ODBC_KIND_NORMAL = 1, ODBC_KIND_SHIFTUP = 2, ODBC_KIND_SHIFTDOWN = 3,
                 ODBC_KIND_POSITIONED = 4, ODBC_KIND_CUTFORUPDATE = 5 };

struct OdbcCmd {
    DbCmd base;
    SQLHSTMT hstmt;
    int32_t rowResult;
    int32_t rowNumber;      // rows fetched since the cursor opened
    int16_t kind;
    char cursorName[20];
    char linkedName[20];
    char* shiftDelete;      // the DELETE of a shift up (ZemoAllocMem)
    char* prepared;         // the text as prepared (ZemoAllocMem), for the kind and re-prepares
    int16_t lockAfterFetch;
    int16_t positioned;
    int16_t readOnly;
    OdbcCmd* linked;
};

// One variable of a descriptor array.
struct OdbcVar {
    int16_t type;
    int32_t length;
    int32_t fieldLength;    // the record field's own length, as last bound
    void* data;
    int16_t* ind;
    int16_t nameLength;
    char name[38];
    union {
        double d;
        float f;
    } number;
    int16_t precision;
    int16_t scale;
    char* buf;              // 2 x length + 2 bytes, made when first needed
    int32_t bufSize;
    SQLLEN returned;
    int16_t special;        // 2: a date or time delivered as text
    SQLLEN paramLength;
    int16_t ownInd;         // the indicator the array gives a variable without one
    int16_t nullable;       // the bound column's nullability (SQL_NULLABLE ...)
    int16_t dbHandleNull;   // the connection's empty-text null flag when it was bound
    int16_t boundText;      // the column is bound as text into the text buffer
};

struct OdbcBlob;

struct OdbcSqlda {
    DbSqlda base;
    OdbcVar* vars;
    int16_t nAlloc;
    OdbcBlob* blobs;        // handles not freed yet
};

static_assert(kZemoObjectType<OdbcApi> && kZemoObjectType<OdbcCmd> &&
              kZemoObjectType<OdbcSqlda>);

inline OdbcApi* odbcApi(DbApi* h) { return reinterpret_cast<OdbcApi*>(h); }
inline OdbcCmd* odbcCmd(DbCmd* c) { return reinterpret_cast<OdbcCmd*>(c); }
inline OdbcSqlda* odbcSqlda(DbSqlda* s) { return reinterpret_cast<OdbcSqlda*>(s); }

// The command's parameter block (through its owner), null without one.
PrmCB* odbcPrmOf(DbCmd* c);

// A failed ODBC call of a statement (or of the connection when `c` is null): the error control
// block filled through the connection's SqlError, then -|code| thrown.
[[noreturn]] void odbcRaise(DbApi* h, DbCmd* c, SQLRETURN code);

// ---- connection (odbc_conn.cpp) ----------------------------------------------------------
// A new statement handle set up for the connection: 0 or 1, else -1 or the ODBC code.
int32_t AllocStmtHandle(DbApi* h, SQLHSTMT* out);
void odbcFillApi(ZemoClass h);
const char* odbcDriverNameOf(DbApi* h);

// ---- statements (odbc_cmd.cpp) -----------------------------------------------------------
DbCmd* CreateODBCCmd(DbApi* h, ZemoClass cmdClass);
void odbcFillCmd(ZemoClass h);
void odbcFillApiStatements(ZemoClass h);
void ODBCCmdResetX(DbCmd* c);
// The shift statement's text (odbc_shift.cpp) and its execution.
void ODBCSqlShift(DbApi* h);
int32_t ODBCCmdExecShift(DbCmd* c);
// Blob operations (odbc_blob.cpp).
void* ODBCSqldaBlobAlloc(DbSqlda* s, const void* column, DbBindDesc* bind);
void ODBCSqldaBlobFree(DbSqlda* s, void* blob);
void odbcFreeBlobs(OdbcSqlda* s);
int32_t ODBCCmdReadBlob(DbCmd* c, void* blob, void* buffer, int32_t size);
int32_t ODBCCmdWriteBlob(DbCmd* c, void* blob, const void* data, int32_t count);
void ODBCCmdSeekBlob(DbCmd* c, void* blob, int32_t position);

// ---- descriptor arrays (odbc_sqlda.cpp) --------------------------------------------------
DbSqlda* CreateODBCSqlda(DbApi* h, int16_t capacity, ZemoClass sqldaClass);
void odbcFillSqlda(ZemoClass h);
// Binds the input variables from parameter offset + 1, leaving the last `leftOut` out.
void ODBCCmdIBindAux(DbCmd* c, DbSqlda* in, int32_t offset, int32_t leftOut);
void ODBCCmdOBind(DbCmd* c, DbSqlda* out);
void ODBCRestoreFetchData(DbCmd* c, DbSqlda* s);
SQLSMALLINT ODBCExtType(int32_t type, int16_t scale);
// The variable's text buffer (2 x length + 2 bytes), made when first needed.
void odbcBindBuffer(OdbcVar& v);

// A date parameter's text YYYY-MM-DD in the text buffer, from the record's YYYYMMDD (its length
// in v.paramLength); nothing for a null.
void odbcDateParameter(OdbcVar& v, bool null);

// A parameter as the binding loop hands it to a variant's rule, which may change all of it.
struct OdbcParam {
    bool null;
    SQLSMALLINT sqlType, cType;
    SQLPOINTER target;
    SQLULEN columnSize;
    SQLLEN bufferLength;
};
// True when the variant bound the parameter itself (the base rules are skipped); it sets
// v.paramLength too.
using OdbcParamRule = bool (*)(DbCmd* c, DbSqlda* in, OdbcVar& v, OdbcParam& p);
// The binding loop of the input variables with the SQL types of `extType` and the variant's rule.
void odbcBindParameters(DbCmd* c, DbSqlda* in, int32_t offset, int32_t leftOut,
                        SQLSMALLINT (*extType)(int32_t, int16_t), OdbcParamRule rule);

// A described result column, and how a variable is bound to it.
struct OdbcColumn {
    SQLUSMALLINT number;
    char name[33];
    SQLSMALLINT sqlType, nullable;
    SQLULEN size;
};
struct OdbcColumnBind {
    SQLSMALLINT cType;
    SQLPOINTER target;
    SQLLEN length;
};
using OdbcColumnRule = void (*)(DbCmd* c, DbSqlda* out, OdbcVar& v, const OdbcColumn& column,
                                OdbcColumnBind& b);
// The base's rule.
void odbcBaseColumn(DbCmd* c, DbSqlda* out, OdbcVar& v, const OdbcColumn& column,
                    OdbcColumnBind& b);
// Describes each output column, lets `rule` choose its binding, binds it; sets OBIND.
void odbcBindColumns(DbCmd* c, DbSqlda* out, OdbcColumnRule rule);
// The base's check of a bind length against the variable: -368 when the field is too small.
void odbcCheckColumnSize(DbCmd* c, const OdbcVar& v, SQLLEN bindLength, const char* name);
// Fetched values: the count of the text buffer's characters, the conversion of one variable
// (any type) and a date, time or date-and-time text into a field of L characters.
size_t odbcFetchedLength(const OdbcVar& v);
void odbcRestoreVar(SQLHSTMT hstmt, int column, OdbcVar& v);
void odbcRestoreDateText(char* field, int32_t L, const char* T, size_t R);
// The row loop of a RestoreFetchData (heap checks labelled `entry` and `exit`; indicators set to
// 0 first; input variables without a returned length passed over).
void odbcRestoreRow(DbCmd* c, DbSqlda* s, const char* entry, const char* exit,
                    void (*restore)(DbCmd* c, int column, OdbcVar& v));

// ---- errors (odbc_error.cpp) -------------------------------------------------------------
int32_t ODBCSqlError(DbApi* h, void* statement, char* text, int32_t size);

// ---- variants (odbc_classes.cpp) ---------------------------------------------------------
// A variant: three classes of its own over the ODBC ones, declared once per thread.
struct OdbcVariant {
    ZemoClass api, cmd, sqlda;
    const char* names[3];
    const char* failure;  // the trace line of a failed declaration
    ZemoVClassOfFn apiOf, cmdOf, sqldaOf;
};
// Declares the ODBC classes, then the variant's (or adds a reference to those of the thread),
// `fill` setting the slots it replaces; null after releasing what it declared on a failure.
ZemoClass odbcDeclareVariant(OdbcVariant& v, void (*fill)(OdbcVariant&));
// Releases the variant's classes (SQLDA, CMD, API) and the ODBC ones, if declared.
void odbcExitVariant(OdbcVariant& v);
// Sets the cursor type of a statement handle: 0 when the call ends in SQL_ERROR, else 1.
int16_t odbcSetCursorType(void* statement, SQLULEN type, const char* name);

// The thread's ODBC class handles (odbc_classes.cpp).
ZemoClass odbcApiClass();
ZemoClass odbcCmdClass();
ZemoClass odbcSqldaClass();
