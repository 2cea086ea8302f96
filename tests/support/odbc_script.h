// A scripted ODBC driver manager: an entry table (kernel/sql/drivers/odbc/odbc_calls.h) whose 28
// functions answer from one process-wide script instead of a server, for what no real driver
// produces (cursor behaviours, ODBC 2 answers, diagnostics of other servers) and for the fuzz
// target of fetched values. Handles are blocks of their own (counted: odbcScriptLiveHandles);
// every call is recorded by name with its text or item ("SQLExecDirect A", "SQLGetInfo 77",
// "SQLSetStmtAttr 6 0" with attribute and value, "SQLSetConnectAttr 0 5"); parameter bindings
// also go to `params`.
//
// A fetch delivers the script's columns into the buffers bound by SQLBindCol: text (SQL_C_CHAR)
// cut to the buffer less one byte and terminated, other C types copied up to the buffer's size
// (SQL_C_WCHAR: the buffer less two bytes, an even count, and a 16-bit terminator);
// the length or SQL_NULL_DATA goes to the bound indicator. SQLGetDiagRec answers the script's
// records in order (SQL_NO_DATA after the last), the message cut to the caller's buffer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kernel/sql/drivers/odbc/odbc_calls.h"

namespace kalvo::test {

struct OdbcScriptDiag {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
};

struct OdbcScriptColumn {
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN size = 10;
    SQLSMALLINT nullable = SQL_NULLABLE;
    std::string bytes;
    bool isNull = false;
};

// One SQLBindParameter as it was called, with the value its indicator described at the call
// (empty for SQL_NULL_DATA).
struct OdbcScriptParam {
    SQLUSMALLINT number = 0;
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 0;
    SQLLEN bufferLength = 0;
    SQLLEN length = 0;
    std::string bytes;
};

struct OdbcScript {
    std::string driverName = "scripted.so";
    std::string odbcVersion = "03.51";
    SQLUINTEGER sqlConformance = 1;
    SQLUSMALLINT commitBehavior = SQL_CB_PRESERVE;
    SQLUSMALLINT rollbackBehavior = SQL_CB_PRESERVE;
    SQLRETURN connectCode = SQL_SUCCESS;
    std::vector<OdbcScriptDiag> diagnostics;
    std::vector<OdbcScriptColumn> columns;
    int rows = 1;                              // rows each executed statement delivers
    std::map<std::string, SQLRETURN> failing;  // statement texts answered with their code
    SQLLEN rowCount = 1;
    std::vector<std::string> calls;
    std::vector<OdbcScriptParam> params;
};

// The script (assign {} to reset it).
OdbcScript& odbcScript();
OdbcEntryPoints odbcScriptedEntries();
// Handles allocated and not freed.
int odbcScriptLiveHandles();
// The recorded calls that begin with `prefix`.
std::vector<std::string> odbcScriptCalls(const std::string& prefix);

}  // namespace kalvo::test
