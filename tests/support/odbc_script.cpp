// The scripted ODBC driver manager (odbc_script.h).
#include "tests/support/odbc_script.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>

namespace kalvo::test {
namespace {

// The entry points have no context argument, so the script, the live handles and the statement
// state are shared by the whole process and stay until a test changes them.
OdbcScript gScript;
std::set<void*> gHandles;

// A result buffer as the caller bound it. The memory remains the caller's and has to be valid at
// each later fetch.
struct Bound {
    SQLSMALLINT cType;
    SQLPOINTER target;
    SQLLEN size;
    SQLLEN* length;
};

// Bindings are keyed by the 1-based column number; delivered counts the rows fetched since the
// last successful execution.
struct Statement {
    std::map<SQLUSMALLINT, Bound> columns;
    int delivered = 0;
    bool open = false;
};
std::map<void*, Statement> gStatements;
std::map<void*, std::string> gPrepared;

void record(const std::string& line) { gScript.calls.push_back(line); }

// One allocated byte gives each handle an address of its own; nothing is read from it. The parent
// handle is ignored, and only statement handles get a Statement.
SQLRETURN allocHandle(SQLSMALLINT type, SQLHANDLE, SQLHANDLE* out) {
    void* h = malloc(1);
    gHandles.insert(h);
    if (type == SQL_HANDLE_STMT) gStatements[h] = Statement{};
    *out = h;
    record("SQLAllocHandle " + std::to_string(type));
    return SQL_SUCCESS;
}
SQLRETURN freeHandle(SQLSMALLINT type, SQLHANDLE h) {
    record("SQLFreeHandle " + std::to_string(type));
    // A handle that is not live is refused before free(), so releasing one twice is reported and
    // not carried out. The call is logged in either case.
    if (!gHandles.erase(h)) return SQL_INVALID_HANDLE;
    gStatements.erase(h);
    gPrepared.erase(h);
    free(h);
    return SQL_SUCCESS;
}
SQLRETURN bindCol(SQLHSTMT s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                  SQLLEN size, SQLLEN* length) {
    gStatements[s].columns[column] = Bound{cType, target, size, length};
    return SQL_SUCCESS;
}
// Copies the value at the time of binding, not at execution, so the buffer and the indicator must
// be filled before this call.
SQLRETURN bindParameter(SQLHSTMT, SQLUSMALLINT number, SQLSMALLINT, SQLSMALLINT cType,
                        SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT, SQLPOINTER value,
                        SQLLEN bufferLength, SQLLEN* indicator) {
    record("SQLBindParameter " + std::to_string(number));
    OdbcScriptParam p;
    p.number = number;
    p.cType = cType;
    p.sqlType = sqlType;
    p.columnSize = columnSize;
    p.bufferLength = bufferLength;
    // Without an indicator the value counts as text ending in NUL.
    p.length = indicator ? *indicator : SQL_NTS;
    if (value && p.length == SQL_NTS) p.bytes = static_cast<const char*>(value);
    // Zero and negative lengths such as SQL_NULL_DATA copy no bytes; the recorded length then
    // tells an empty value from a null one.
    if (value && p.length > 0) p.bytes.assign(static_cast<const char*>(value), size_t(p.length));
    gScript.params.push_back(p);
    return SQL_SUCCESS;
}
SQLRETURN cancel(SQLHSTMT) { return SQL_SUCCESS; }
SQLRETURN closeCursor(SQLHSTMT s) {
    record("SQLCloseCursor");
    gStatements[s].open = false;
    return SQL_SUCCESS;
}
SQLRETURN colAttribute(SQLHSTMT, SQLUSMALLINT column, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                       SQLSMALLINT*, SQLLEN* number) {
    // Answers with the column's SQL type whichever attribute is asked for. A column outside the
    // script leaves *number untouched and still succeeds.
    if (number && column >= 1 && column <= gScript.columns.size()) {
        *number = gScript.columns[column - 1].sqlType;
    }
    return SQL_SUCCESS;
}
SQLRETURN connect(SQLHDBC, SQLCHAR* server, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                  SQLSMALLINT) {
    // The server name is read up to its NUL; the length argument is not used.
    record(std::string("SQLConnect ") + reinterpret_cast<const char*>(server));
    return gScript.connectCode;
}
SQLRETURN describeCol(SQLHSTMT, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT nameSize,
                      SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                      SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    if (column < 1 || column > gScript.columns.size()) return SQL_ERROR;
    const OdbcScriptColumn& c = gScript.columns[column - 1];
    if (name && nameSize > 0) snprintf(reinterpret_cast<char*>(name), size_t(nameSize), "c%u", unsigned(column));
    if (nameLength) *nameLength = 2;
    if (type) *type = c.sqlType;
    if (size) *size = c.size;
    if (digits) *digits = 0;
    if (nullable) *nullable = c.nullable;
    return SQL_SUCCESS;
}
SQLRETURN disconnect(SQLHDBC) { return SQL_SUCCESS; }
SQLRETURN endTran(SQLSMALLINT, SQLHANDLE, SQLSMALLINT action) {
    record("SQLEndTran " + std::to_string(action));
    return SQL_SUCCESS;
}
// Common end of SQLExecDirect and SQLExecute. The text is looked up whole in the script's failing
// list, so one differing blank means success. A success rewinds the rows: after three fetches,
// executing again starts at the first row. A failure leaves the row count alone.
SQLRETURN run(SQLHSTMT s, const std::string& text, const char* name) {
    record(std::string(name) + " " + text);
    auto f = gScript.failing.find(text);
    if (f != gScript.failing.end()) return f->second;
    Statement& st = gStatements[s];
    st.delivered = 0;
    st.open = true;
    return SQL_SUCCESS;
}
SQLRETURN execDirect(SQLHSTMT s, SQLCHAR* text, SQLINTEGER length) {
    const char* t = reinterpret_cast<const char*>(text);
    return run(s, length == SQL_NTS ? std::string(t) : std::string(t, size_t(length)),
               "SQLExecDirect");
}
// Preparing succeeds for any text; a failure scripted for it shows at SQLExecute, which looks up
// the text stored here.
SQLRETURN prepare(SQLHSTMT s, SQLCHAR* text, SQLINTEGER length) {
    const char* t = reinterpret_cast<const char*>(text);
    gPrepared[s] = length == SQL_NTS ? std::string(t) : std::string(t, size_t(length));
    record("SQLPrepare " + gPrepared[s]);
    return SQL_SUCCESS;
}
SQLRETURN execute(SQLHSTMT s) { return run(s, gPrepared[s], "SQLExecute"); }
// Every row carries the same column values; the script's row count only sets how many there are.
// With 2 rows, two fetches succeed and the third returns SQL_NO_DATA.
SQLRETURN fetch(SQLHSTMT s) {
    Statement& st = gStatements[s];
    if (st.delivered >= gScript.rows) return SQL_NO_DATA;
    ++st.delivered;
    for (auto& [column, b] : st.columns) {
        // A binding beyond the scripted columns is skipped and its buffers stay as they were.
        if (column < 1 || column > gScript.columns.size()) continue;
        const OdbcScriptColumn& c = gScript.columns[column - 1];
        // A null column writes only the length, so the target still holds the previous content.
        if (c.isNull) {
            if (b.length) *b.length = SQL_NULL_DATA;
            continue;
        }
        const SQLLEN n = SQLLEN(c.bytes.size());
        if (b.target && b.size > 0) {
            if (b.cType == SQL_C_CHAR) {
                // Leaves room for the NUL: 10 bytes into a buffer of 6 copy 5.
                const SQLLEN k = std::min(n, b.size - 1);
                memcpy(b.target, c.bytes.data(), size_t(k));
                static_cast<char*>(b.target)[k] = '\0';
            } else if (b.cType == SQL_C_WCHAR && b.size >= 2) {
                // Leaves room for a two-byte NUL and cuts to whole 16-bit units: 10 bytes into a
                // buffer of 7 give 5, rounded down to 4.
                const SQLLEN k = std::min(n, b.size - 2) & ~SQLLEN(1);
                memcpy(b.target, c.bytes.data(), size_t(k));
                memset(static_cast<char*>(b.target) + k, 0, 2);
            } else {
                // Other types are copied raw without a terminator, so the script's bytes must
                // already have the layout of the C type.
                memcpy(b.target, c.bytes.data(), size_t(std::min(n, b.size)));
            }
        }
        // Reports the full length even when the copy was cut. As the return code stays
        // SQL_SUCCESS, this length is the caller's only sign of truncation.
        if (b.length) *b.length = n;
    }
    return SQL_SUCCESS;
}
// Only logs the option; bindings stay until they are bound anew or the handle is freed.
SQLRETURN freeStmt(SQLHSTMT, SQLUSMALLINT option) {
    record("SQLFreeStmt " + std::to_string(option));
    return SQL_SUCCESS;
}
SQLRETURN getCursorName(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) { return SQL_ERROR; }
SQLRETURN getData(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
    return SQL_NO_DATA;
}
SQLRETURN getDiagRec(SQLSMALLINT, SQLHANDLE, SQLSMALLINT number, SQLCHAR* state,
                     SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT size, SQLSMALLINT* length) {
    // Records count from 1, and SQL_NO_DATA past the last one ends a caller's loop. The same list
    // is served for each handle and is not used up by reading.
    if (number < 1 || size_t(number) > gScript.diagnostics.size()) return SQL_NO_DATA;
    const OdbcScriptDiag& d = gScript.diagnostics[size_t(number) - 1];
    // An SQLSTATE has five characters, so the caller's buffer must hold 6 bytes.
    snprintf(reinterpret_cast<char*>(state), 6, "%s", d.state.c_str());
    *native = d.native;
    if (message && size > 0) snprintf(reinterpret_cast<char*>(message), size_t(size), "%s", d.message.c_str());
    if (length) *length = SQLSMALLINT(d.message.size());
    return SQL_SUCCESS;
}
SQLRETURN getEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
    if (value) *static_cast<SQLUINTEGER*>(value) = 0;
    return SQL_SUCCESS;
}
SQLRETURN getInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                  SQLSMALLINT* length) {
    record("SQLGetInfo " + std::to_string(type));
    // Cuts the text to the buffer and ends it with NUL, but reports the uncut length.
    auto text = [&](const std::string& t) {
        if (value && size > 0) snprintf(static_cast<char*>(value), size_t(size), "%s", t.c_str());
        if (length) *length = SQLSMALLINT(t.size());
    };
    // The numeric cases write through value unchecked, so the caller must pass a variable of the
    // width used here: 32 bits for SQL_SQL_CONFORMANCE, 16 for SQL_ODBC_SQL_CONFORMANCE, though
    // both come from the same script field.
    switch (type) {
        case SQL_DRIVER_NAME: text(gScript.driverName); break;
        case SQL_DRIVER_ODBC_VER: text(gScript.odbcVersion); break;
        case SQL_DRIVER_VER: text("01.00.0000"); break;
        case SQL_DBMS_NAME: text("Scripted"); break;
        case SQL_DBMS_VER: text("1"); break;
        case SQL_DATA_SOURCE_NAME: text("SCRIPT"); break;
        case SQL_DATABASE_NAME: text("script"); break;
        case SQL_SQL_CONFORMANCE: *static_cast<SQLUINTEGER*>(value) = gScript.sqlConformance; break;
        case SQL_ODBC_SQL_CONFORMANCE:
            *static_cast<SQLUSMALLINT*>(value) = SQLUSMALLINT(gScript.sqlConformance);
            break;
        case SQL_ODBC_INTERFACE_CONFORMANCE: *static_cast<SQLUINTEGER*>(value) = 1; break;
        case SQL_ODBC_API_CONFORMANCE: *static_cast<SQLUSMALLINT*>(value) = 1; break;
        case SQL_CURSOR_COMMIT_BEHAVIOR: *static_cast<SQLUSMALLINT*>(value) = gScript.commitBehavior; break;
        case SQL_CURSOR_ROLLBACK_BEHAVIOR: *static_cast<SQLUSMALLINT*>(value) = gScript.rollbackBehavior; break;
        case SQL_MAX_DRIVER_CONNECTIONS: *static_cast<SQLUSMALLINT*>(value) = 0; break;
        // Information types not listed fail, so a caller that asks for a new one needs a case
        // here.
        default: return SQL_ERROR;
    }
    return SQL_SUCCESS;
}
SQLRETURN numResultCols(SQLHSTMT, SQLSMALLINT* count) {
    *count = SQLSMALLINT(gScript.columns.size());
    return SQL_SUCCESS;
}
SQLRETURN rowCount(SQLHSTMT, SQLLEN* count) {
    *count = gScript.rowCount;
    return SQL_SUCCESS;
}
SQLRETURN setConnectAttr(SQLHDBC, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    // ODBC passes integer attributes inside the pointer argument, so it is logged as a number:
    // turning autocommit off gives "SQLSetConnectAttr 102 0". For a text attribute this would be
    // its address.
    record("SQLSetConnectAttr " + std::to_string(attribute) + " " +
           std::to_string(reinterpret_cast<intptr_t>(value)));
    return SQL_SUCCESS;
}
SQLRETURN setCursorName(SQLHSTMT, SQLCHAR*, SQLSMALLINT) { return SQL_SUCCESS; }
SQLRETURN setEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }
SQLRETURN setPos(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
    record("SQLSetPos");
    return SQL_SUCCESS;
}
SQLRETURN setStmtAttr(SQLHSTMT, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    record("SQLSetStmtAttr " + std::to_string(attribute) + " " +
           std::to_string(reinterpret_cast<intptr_t>(value)));
    return SQL_SUCCESS;
}

}  // namespace

OdbcScript& odbcScript() { return gScript; }
// Counts handles of all types allocated and not yet freed; a test that released everything sees 0.
int odbcScriptLiveHandles() { return int(gHandles.size()); }

std::vector<std::string> odbcScriptCalls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : gScript.calls) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. "SQLExec" finds both SQLExecDirect and SQLExecute lines.
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
}

OdbcEntryPoints odbcScriptedEntries() {
    // Value-initialised, so an entry point not assigned below is null; a new member of
    // OdbcEntryPoints needs its line here before it is called.
    OdbcEntryPoints e{};
    e.SQLAllocHandle = allocHandle;
    e.SQLBindCol = bindCol;
    e.SQLBindParameter = bindParameter;
    e.SQLCancel = cancel;
    e.SQLCloseCursor = closeCursor;
    e.SQLColAttribute = colAttribute;
    e.SQLConnect = connect;
    e.SQLDescribeCol = describeCol;
    e.SQLDisconnect = disconnect;
    e.SQLEndTran = endTran;
    e.SQLExecDirect = execDirect;
    e.SQLExecute = execute;
    e.SQLFetch = fetch;
    e.SQLFreeHandle = freeHandle;
    e.SQLFreeStmt = freeStmt;
    e.SQLGetCursorName = getCursorName;
    e.SQLGetData = getData;
    e.SQLGetDiagRec = getDiagRec;
    e.SQLGetEnvAttr = getEnvAttr;
    e.SQLGetInfo = getInfo;
    e.SQLNumResultCols = numResultCols;
    e.SQLPrepare = prepare;
    e.SQLRowCount = rowCount;
    e.SQLSetConnectAttr = setConnectAttr;
    e.SQLSetCursorName = setCursorName;
    e.SQLSetEnvAttr = setEnvAttr;
    e.SQLSetPos = setPos;
    e.SQLSetStmtAttr = setStmtAttr;
    return e;
}

}  // namespace kalvo::test
