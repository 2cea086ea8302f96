// The ODBC driver family: databases of type "DB2", "INFORMIX" and "P2000" (and the SQL Server
// variant's base) reached through the ODBC driver manager, unixODBC.
//
// Classes: ODBCAPI (a connection), ODBCCMD (a statement with its cursor) and ODBCSQLDA (its
// parameters or columns) over DBAPI, DBCMD and DBSQLDA; each variant derives its three classes
// from these and replaces a few operations:
//
//   | variant  | classes                  | cursor type    | lock hint of a SELECT            |
//   |----------|--------------------------|----------------|----------------------------------|
//   | DB2      | DB2API, DB2CMD, DB2SQLDA | forward only   | " FOR READ ONLY" unless FOR UPDATE|
//   | INFORMIX | INFMIXAPI, ...           | keyset driven  | none; unbound at each close      |
//   | P2000    | P2000API, ...            | dynamic        | FOR UPDATE cut; else read-only   |
//   |          |                          |                | concurrency, set once            |
//
// A connection text is "user[/password[/data source]]" (data source "DEFAULT" when not given,
// each part at most 80 characters; a text over 255 characters is refused with -1). The
// connection runs with autocommit off and read-committed isolation. At every connect the driver
// entry's information record and its SELECT ... FOR UPDATE capability are rewritten: 1 when the
// driver's "<name>_SELECT_FOR_UPDATE" setting is true or its SQL conformance is 2 or more, else
// -1, in which case " FOR UPDATE " is cut from a SELECT and the first fetched row is positioned
// with SQLSetPos instead. "<name>_STARTUP_ARGS" holds statements separated by ";" run after the
// connect (a failing one is passed over).
//
// Statements carry ODBC parameter markers ("?"); a cursor is named "c" and its handle ("%p"), in
// lower case, and positioned statements refer to it with " CURRENT OF c...". A positioned
// statement run a second time on its cursor first moves the cursor to its next row; past the
// last row it fails with -351 and leaves the cursor at end of data. A non-SELECT that touched no
// row answers row result 0 (a driver's count of 0 counts as no data).
//
// Failures fill the layer's error control block with the driver's message (its leading
// bracketed tags dropped when longer than 55 characters) and the translated status: -351 no
// row, -352 locked (SQLSTATE HYT00 or 57014, a lock wait time-out, 55P03 on a locking read),
// -353 duplicate key, -354 null not allowed, -363 connection lost (class 08, 3112 to 3114),
// -366 any other error; -366 and -363 also go to the event log.
//
// Fetched values become the record's fixed-width text: numbers right-aligned, dates YYYYMMDD,
// times HHMMSS; a number column holding another character gives -368, a value longer than its
// field -350. Blobs (types 6 and 7) stay unbound: read in chunks with SQLGetData (type 7 as
// bytes, others as text), written by collecting pieces and one positioned UPDATE.
#pragma once

#include "kernel/sql/zemo.h"

ZemoClass ODBCClass();
void ODBCExitClass();

ZemoClass DB2Class();
void DB2ExitClass();
ZemoClass INFMIXClass();
void INFMIXExitClass();
ZemoClass P2000Class();
void P2000ExitClass();

struct DbApi;
struct DbCmd;
// 1 when the current statement model of the connection reads its first table with a lock.
int32_t ODBCStmtRequestedRecordLock(DbApi* h);
// The status for a diagnostic (SQLSTATE `state`, the first native error `candidate`, the
// message) after the family's rules, translated by `translate` (null: -366).
int32_t odbcCandidateStatus(const char* state, int32_t candidate, const char* message,
                            bool recordLock, int32_t (*translate)(DbCmd*, int32_t),
                            DbCmd* current);
// The cursor name of a statement ("c" and its handle).
const char* odbcCursorName(DbCmd* c);
// The variants' and SQL Server's translation of a candidate.
int32_t DB2TranslateError(DbCmd* current, int32_t candidate);
int32_t INFMIXTranslateError(DbCmd* current, int32_t candidate);
int32_t P2000TranslateError(DbCmd* current, int32_t candidate);
int32_t SQLSRVTranslateError(DbCmd* current, int32_t candidate);
