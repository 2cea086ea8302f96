// The database manager's records that the whole layer and every driver share: the thread's error
// control block, through which drivers report database errors to the layer, and the connection
// control block of an open logical database.
//
// ErrCB, one per thread (in the layer's thread state):
//
//   | field     | meaning                                                                      |
//   |-----------|------------------------------------------------------------------------------|
//   | status    | the status of the last error a driver raised, its own translation (0: none)  |
//   | nTextSize | size of the text buffer: 1,024                                               |
//   | pText     | the error text buffer (the thread state's, never freed), terminated          |
//   | pDbCb     | the connection of the last error, null when none                             |
//
// DbCb, one per open logical database:
//
//   | field  | meaning                                                                         |
//   |--------|---------------------------------------------------------------------------------|
//   | nDb    | the logical database's index in the session's database map (kernel/base/env.h)  |
//   | pDrv   | its driver entry (dbdrv.h)                                                      |
//   | hDB    | the driver's connection object; null until opened, null again after closing     |
//   | pErrCB | the thread's error control block                                               |
//
// The database map's entry is taken by number at each use (qgDbCbDbMap): pointers into the map
// move when it grows.
//
// The manager keeps two queues in the thread state, made on first use (no item limit, 16 items
// per heap block): queue 0 the file info blocks (table.h), queue 1 the connection blocks. A
// session thread opens at most one connection per logical database, on its first use, and keeps
// it until qgDbCbFree or the manager's shutdown.
//
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct DBMAP;
struct DbApi;
struct DbDrv;
struct DbCb;

inline constexpr int kErrTextSize = 1024;

struct ErrCB {
    int32_t status;
    int64_t nTextSize;
    char* pText;
    DbCb* pDbCb;
};

struct DbCb {
    int32_t nDb;
    DbDrv* pDrv;
    DbApi* hDB;
    ErrCB* pErrCB;
    DBMAP* pDbMap;  // the entry when last fetched: read it through qgDbCbDbMap only
};

struct SmartQ;

// The thread's error control block (its text buffer set up on first use).
ErrCB* qgDbMgrErrCB();
// Clears it: status 0, no connection, empty text. Every entry point calls it before its body.
void qgDbMgrInitErrCB();
// Fills it for a driver's error: the status, the text (cut to 1,023 bytes) and the connection.
void qgDbMgrSetError(int32_t status, const char* text, DbCb* dbCb);


// The database map entry of the block's logical database, fetched now (and kept in pDbMap: the
// map's pools move as databases are added); null without one.
DBMAP* qgDbCbDbMap(DbCb* dbCb);

// Start-up of the manager: the error control block cleared and bound to the thread's text, no
// queues. Its shutdown deletes queue 0 (every file info block with its caches, while the
// connections are open), then queue 1 (closing every connection).
void init_qgdbs();
void qgDbMgrStartup();
void qgDbMgrShutdown();
// Queue n (0 or 1), null before it is made; storing one deletes the queue already there first.
SmartQ* qgDbMgrGetQ(int n);
void qgDbMgrDefQ(int n, SmartQ* queue);

// The open connection of logical database n, opening it when it is not open yet: shows kernel
// message 7 with the driver name of the current file's database, sets the session's connecting
// flag around the driver's OpenConn (the busy message stays silent meanwhile), then shows the
// cycle banner again or clears the message line and flushes. Throws -364 (no database map entry
// n), -390 (the entry names no driver), -385 (no driver of that name), -363 (the driver opened
// nothing or its classes could not be declared); after a failure no block is left and the flag
// is clear, so the next call tries again.
DbCb* qgDbCbAlloc(int n);
// The open connection of n, or null; never opens one.
DbCb* qgDbCbGet(int n);
// Deletes the block from queue 1; its delete message closes the connection. A null pointer, a
// null block or a block that is not in the queue does nothing. The caller's pointer is not
// cleared and must not be used again.
void qgDbCbFree(DbCb** dbCb);
// The procedure of queue 1: message 3 closes the connection (then qgDbDrvExit of the driver),
// message 4 matches the 16-bit database number lParam points to.
int32_t qgDbCbProc(int32_t message, int16_t wParam, void* dbCb, void* lParam);

// Splits a connection text "user/password@host:port/dbname" (leading quotes skipped, one closing
// quote ignored) into the four caller buffers of kConnPartSize bytes and *port (left at its
// preset default when the port reads 0). The caller's text is not changed. Each part needs one
// character at least; user, password, host and dbname hold at most 111, the port at most 15.
// A password cannot hold "@" nor the user "/" (the first one ends the part). Answers 1, or 0
// with the four buffers empty and *port unchanged. The password is never traced.
inline constexpr int kConnPartSize = 112;
int ParseConnectString(const char* text, char* user, char* password, char* host, int* port,
                       char* dbname);

// Drops cached full-function SQL: flag 1 every function's entry of the generated-SQL cache
// (qggen.h), 0 the current function's command and parameter-block queues (funcq.h), the
// commands first. 0, or the status of a failure (through qgError at the outermost frame).
int32_t qgSqlCleanFFSql(int16_t flag);
// The calling thread's stand-in record, a line added to it, and its reset.
std::vector<std::string> qgStandinCalls();
void qgStandinRecord(const std::string& line);
void qgClearStandinCalls();
