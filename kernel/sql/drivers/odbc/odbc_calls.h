// The ODBC functions the ODBC driver family calls, each through a tracing wrapper of the same
// name in namespace odbc. A wrapper takes the ODBC function's arguments, calls the driver
// manager's function through the process-wide entry table and returns its code unchanged. While
// it runs the SQL trace depth is 4, so its lines ("SQLAllocHandle. HandleType = ...") are written
// only at SQL trace level 4 or more; constants are written by name with the text that defines
// them ("SQL_HANDLE_STMT(3)"). The password given to SQLConnect is never written, nor a
// connection text.
//
// The entry table is filled by ODBCBindEntryPoints at every connect, from unixODBC (linked by
// import). A test may install a table of its own first (odbcInstallEntryPoints): every later
// fill copies that table instead, until it is removed with null.
#pragma once

#include <sql.h>
#include <sqlext.h>

struct OdbcEntryPoints {
    SQLRETURN (*SQLAllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    SQLRETURN (*SQLBindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*SQLBindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT,
                                  SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*SQLCancel)(SQLHSTMT);
    SQLRETURN (*SQLCloseCursor)(SQLHSTMT);
    SQLRETURN (*SQLColAttribute)(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                                 SQLSMALLINT*, SQLLEN*);
    SQLRETURN (*SQLConnect)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                            SQLSMALLINT);
    SQLRETURN (*SQLDescribeCol)(SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);
    SQLRETURN (*SQLDisconnect)(SQLHDBC);
    SQLRETURN (*SQLEndTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
    SQLRETURN (*SQLExecDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    SQLRETURN (*SQLExecute)(SQLHSTMT);
    SQLRETURN (*SQLFetch)(SQLHSTMT);
    SQLRETURN (*SQLFreeHandle)(SQLSMALLINT, SQLHANDLE);
    SQLRETURN (*SQLFreeStmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN (*SQLGetCursorName)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*SQLGetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*SQLGetDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*,
                               SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*SQLGetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*SQLGetInfo)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*SQLNumResultCols)(SQLHSTMT, SQLSMALLINT*);
    SQLRETURN (*SQLPrepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
    SQLRETURN (*SQLRowCount)(SQLHSTMT, SQLLEN*);
    SQLRETURN (*SQLSetConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*SQLSetCursorName)(SQLHSTMT, SQLCHAR*, SQLSMALLINT);
    SQLRETURN (*SQLSetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*SQLSetPos)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT);
    SQLRETURN (*SQLSetStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
};

// Fills the entry table: from the installed table when there is one, else from unixODBC. Every
// fill from unixODBC writes the same addresses.
void ODBCBindEntryPoints();
// The test seam: `table` (copied) replaces the driver manager at the next fill; null removes it.
void odbcInstallEntryPoints(const OdbcEntryPoints* table);
// The driver manager's own functions (for a test table that forwards most calls).
OdbcEntryPoints odbcDriverManagerEntries();

// The names used in trace lines ("SQL_C_CHAR(1)"; "UNKNOWN!!!!" for a value without one).
const char* odbcCTypeName(int value);
const char* odbcSqlTypeName(int value);

namespace odbc {
SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output);
SQLRETURN SQLBindCol(SQLHSTMT s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                     SQLLEN size, SQLLEN* length);
SQLRETURN SQLBindParameter(SQLHSTMT s, SQLUSMALLINT number, SQLSMALLINT ioType,
                           SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                           SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength,
                           SQLLEN* indicator);
SQLRETURN SQLCancel(SQLHSTMT s);
SQLRETURN SQLCloseCursor(SQLHSTMT s);
SQLRETURN SQLColAttribute(SQLHSTMT s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                          SQLSMALLINT textSize, SQLSMALLINT* textLength, SQLLEN* number);
SQLRETURN SQLConnect(SQLHDBC c, SQLCHAR* server, SQLSMALLINT serverLength, SQLCHAR* user,
                     SQLSMALLINT userLength, SQLCHAR* password, SQLSMALLINT passwordLength);
SQLRETURN SQLDescribeCol(SQLHSTMT s, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT nameSize,
                         SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                         SQLSMALLINT* digits, SQLSMALLINT* nullable);
SQLRETURN SQLDisconnect(SQLHDBC c);
SQLRETURN SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT action);
SQLRETURN SQLExecDirect(SQLHSTMT s, SQLCHAR* text, SQLINTEGER length);
SQLRETURN SQLExecute(SQLHSTMT s);
SQLRETURN SQLFetch(SQLHSTMT s);
SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h);
SQLRETURN SQLFreeStmt(SQLHSTMT s, SQLUSMALLINT option);
SQLRETURN SQLGetCursorName(SQLHSTMT s, SQLCHAR* name, SQLSMALLINT size, SQLSMALLINT* length);
SQLRETURN SQLGetData(SQLHSTMT s, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                     SQLLEN size, SQLLEN* length);
SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLCHAR* state,
                        SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT size,
                        SQLSMALLINT* length);
SQLRETURN SQLGetEnvAttr(SQLHENV e, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER size,
                        SQLINTEGER* length);
SQLRETURN SQLGetInfo(SQLHDBC c, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                     SQLSMALLINT* length);
SQLRETURN SQLNumResultCols(SQLHSTMT s, SQLSMALLINT* count);
SQLRETURN SQLPrepare(SQLHSTMT s, SQLCHAR* text, SQLINTEGER length);
SQLRETURN SQLRowCount(SQLHSTMT s, SQLLEN* count);
SQLRETURN SQLSetConnectAttr(SQLHDBC c, SQLINTEGER attribute, SQLPOINTER value,
                            SQLINTEGER length);
SQLRETURN SQLSetCursorName(SQLHSTMT s, SQLCHAR* name, SQLSMALLINT length);
SQLRETURN SQLSetEnvAttr(SQLHENV e, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN SQLSetPos(SQLHSTMT s, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock);
SQLRETURN SQLSetStmtAttr(SQLHSTMT s, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
}  // namespace odbc
