// The SQL Server variant of the ODBC family (odbc_driver.h): databases of type "SQLSERVE",
// driver entry 4. Classes SQLSRVAPI, SQLSRVCMD and SQLSRVSQLDA over the ODBC ones
// (SQLSRVClass, SQLSRVExitClass in kernel/sql/driver_classes.h). What differs from the base:
//
// - Cursors are forward only (SQL_ATTR_CURSOR_TYPE at every statement handle).
// - With "kalvo.virtualMachine.database.driver.sqlsrv.tableLocking" (default on) a lock wait
//   goes to the server as "SET LOCK_TIMEOUT <milliseconds>" (-1: for ever), sent at connect and
//   whenever a new statement handle finds the wait changed; the ODBC query time-outs are not
//   set then, and the server's lock time-out 1222 is a locked record (SQLSRVTranslateError).
// - Every SELECT prepared from a file operation (never a full-function statement) gets table
//   hints: " WITH (NOLOCK)" after each table (".readUncommitted", default on) or
//   " WITH (READPAST)"; a SELECT ... FOR UPDATE gets " WITH (UPDLOCK)" only with
//   ".insertWithUpdlock". Join texts are hinted on the FROM-list tables and, per " JOIN " in
//   text order, before the join's " ON " (after a CROSS JOIN: before the next join or at the
//   WHERE / ORDER / end); a text the rules cannot place raises -362.
// - Parameters: text (types 1, 12) goes as SQL_CHAR, with ".removePadding" or a LIKE without its
//   trailing blanks (one blank kept); double-byte text (type 13, UTF-8 in the record) goes as
//   UTF-16 (SQL_WCHAR), a value that is not whole UTF-8 raising -392; dates go as the text
//   YYYY-MM-DD (SQL_CHAR, precision 10).
// - Columns: national columns (SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR) of text variables are
//   fetched as UTF-16 into a buffer of 2 x length + 2 bytes (no size check) and converted into
//   the field as UTF-8: a value longer than the field fills it with the whole characters that
//   fit (traced, not an error); UTF-16 that is not valid raises -392. Date and time columns bind
//   their column size + 1 (the driver's terminator).
#pragma once

#include "kernel/sql/zemo.h"

struct DbCmd;
struct DbSqlda;

ZemoClass SQLSRVClass();
void SQLSRVExitClass();
// The conversion of a fetched row into the record (the SQLSRVCMD's RestoreFetchData).
void SQLSRVRestoreFetchData(DbCmd* c, DbSqlda* s);
