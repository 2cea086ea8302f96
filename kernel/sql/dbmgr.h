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
// Until the connection manager is built, qgDbCbFree and qgSqlCleanFFSql are recording stand-ins:
// each call is one line in the thread's stand-in record ("qgDbCbFree 3", "qgSqlCleanFFSql 1").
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
};

// The thread's error control block (its text buffer set up on first use).
ErrCB* qgDbMgrErrCB();
// Clears it: status 0, no connection, empty text. Every entry point calls it before its body.
void qgDbMgrInitErrCB();
// Fills it for a driver's error: the status, the text (cut to 1,023 bytes) and the connection.
void qgDbMgrSetError(int32_t status, const char* text, DbCb* dbCb);

// The database map entry of the block's logical database, fetched now; null without one.
DBMAP* qgDbCbDbMap(const DbCb* dbCb);

// Stand-ins: free a connection block (the caller's pointer is not cleared), drop the cached
// full-function SQL (flag 1: every function's, 0: the current function's). qgSqlCleanFFSql
// answers 0.
void qgDbCbFree(DbCb** dbCb);
int32_t qgSqlCleanFFSql(int16_t flag);
// The calling thread's stand-in record, and its reset.
std::vector<std::string> qgStandinCalls();
void qgClearStandinCalls();
