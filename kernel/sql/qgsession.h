// The SQL layer of one session thread as a whole: its start and end, the operations on every
// connection (commit, rollback, abort), a logical database connected or dropped by number, a
// statement text run directly, the configuration action "RESET SQL CURSORS", the hooks at the end
// of a function and of a list screen, and the small accessors of the record and file layers
// (null indicators, read-ahead option and mode, value conversion through the current connection,
// number texts of the drivers).
//
// Every entry point that can fail runs in a frame of its own, clears the error control block
// first and answers 0 or what qgError makes of the status.
//
// State: SqlSysStat (sql_state.h) goes OFFLINE (init_qgmain) -> ONLINE (qgSqlStartup) ->
// shutting down -> OFFLINE (qgSqlShutdown). A failed rollback puts it OFFLINE for the rest of the
// session: commit and rollback then do nothing.
//
// The file layer sees these through sql.h (qgSqlBindLayer); the layer's own forms of sql.h's
// names live in namespace qgsql.
#pragma once

#include <stdint.h>

struct FCB;
struct SmartBuf;
struct TIB;

// The session's global structure is built: the layer is OFFLINE.
void init_qgmain();
// Start and end of the layer on the calling thread: 0 or a status.
int32_t qgSqlStartup();
int32_t qgSqlShutdown();

namespace qgsql {

// Commit or roll back every connection, front to back; 0 while OFFLINE. A commit failure answers
// its status; a rollback failure still rolls back the other connections, writes the rollback
// failure event, puts the layer OFFLINE and answers the driver's non-zero code.
int32_t qgSqlFCommit();
int32_t qgSqlFRollback();


// dbApiNative2Zan / dbApiZan2Native through the connection of the session's current file.
int32_t qgSqlNative2Zan(const void* value, void* buffer);
void qgSqlZan2Native(const void* value, void* buffer);

// The read-ahead option and mode and the connection option of the file's connection (0 without
// TIB or connection); the mode's setter.
int16_t qgSqlCacheOpt(const FCB* fcb);
int16_t qgSqlCacheMode(const FCB* fcb);
int16_t qgSqlConnOpt(const FCB* fcb);
void qgSqlSetCacheMode(FCB* fcb, int16_t mode);
// The session's full-function SQL flag is set and the file's TIB has a full-function command.
int16_t qgSqlFcbIsFSql(const FCB* fcb);
// Null indicators of the file's TIB (organisation 13: no column is null, only columns 0 and 1
// are set).
int16_t qgSqlColIsNull(const FCB* fcb, int column);
void qgSqlColSetNotNull(FCB* fcb, int column);
void qgSqlColSetNull(FCB* fcb, int column, int present);
// Compares `length` bytes of two texts: option 0 byte by byte, option 1 by UTF-16 code units of
// their UTF-8 (bytes that are no UTF-8 count as units of their own value); negative, 0 or
// positive.
int qgSqlCompareText(const unsigned char* a, const unsigned char* b, int length, int option);

}  // namespace qgsql

// The statement interrupt: Abort on every connection whose driver has one.
int32_t qgSqlFAbort();
// Logical database n connected (kept open), or dropped.
int32_t qgSqlFConnect(int n);
void qgSqlFDisconnect(int n);
// Runs `text` on logical database n. The bare words "SELECT", "COMMIT" and "ROLLBACK" (the whole
// text as written) are refused with -362; that is no guard against other texts, which reach the
// driver as they stand. A driver's negative result is answered through qgError.
int32_t qgSqlFExec(int n, const char* text);
// The configuration action: "RESET SQL CURSORS" closes every cursor of the connections of the
// driver the first parameter names ("*" every driver; none: the current file's database's
// driver). `parameters`: a 16-bit count, then per parameter a type byte (1 text: a 16-bit length
// and the text; 2 number: 32 bits). Other actions are ignored (0); a buffer shorter than its
// count says answers the translation of -999999.
int32_t qgSqlConfig(const char* action, SmartBuf* parameters);
// The end of a function: its cached full-function SQL goes.
void qgSqlExitFunc();
// The end of a list screen: the cursors of the file's lock-read, second-read and read commands
// close, in that order.
void qgSqlExitLs(FCB* fcb);
// For n = 1: the SQL alarm is off ("enableSQLAlarm" false at start-up). Every other n: 0.
int16_t qgEnvFlag(int32_t n);
// The driver name of the file's logical database ("%NAME%" prefix, else SQLDEFAULT) into
// `text` (`capacity` bytes, terminated); empty without one.
void qgMsgConnect(const FCB* fcb, char* text, int capacity);
// Before a write: as many leading indicators as the file has key parts (one for organisation
// 13) set to 0.
void qgSqlClearKeyInd(FCB* fcb);
// The decimal text (at most 511 characters of `length`) as type 0 int32, 1 int64, 2 float,
// 3 double into `result`; other types, a null result or text: nothing.
void qgSqlTxtToNum(void* result, int16_t type, const char* text, int32_t length);

// The file's TIB, null without one.
TIB* qgFcbTib(const FCB* fcb);

// Binds the layer into sql.h for the record and file layers: null indicators, connection option
// and value conversion of the session's current file, the text comparison, the file calls (open,
// close, read, insert, update, delete, clear; writes with no access flags), the session's commit
// and rollback, the read-ahead option and mode, the full-function test and the trace hooks (the
// label and file name as entry and exit lines, levels 14 and 15). A read hands on the key of the
// row it found (its key columns in key order). Process-wide: before session threads start.
void qgSqlBindLayer();
