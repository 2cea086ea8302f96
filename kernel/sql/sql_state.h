// The SQL layer's state of one thread (one thread_local record): the exception frames, the layer
// trace's stack, the root class BASE_CLASS with its handle cell and table, one handle slot per
// class the layer and its drivers declare, the driver table, the error control block with its
// text, and the layer's state SqlSysStat. Later parts of the layer extend it.
//
// Start and end of this base of the layer (the layer's start-up and shutdown call them):
//   qgSqlBaseStartup: the trace stack, no frame and no pending status, the driver table
//     (init_driver), BASE_CLASS, the error control block cleared, the queue classes and the base
//     driver classes; 0 or the status of a failure (translated by qgError).
//   qgSqlBaseShutdown: in the shutdown state, deletes the database manager's queues (file
//     info blocks, then connections: each driver's classes are released) and the statement
//     builder's text buffer, then releases the
//     base driver classes and the queue classes, frees the heap records left in the master heap
//     and the trace stack.
#pragma once

#include <stdint.h>

#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/expr.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/zemo.h"
#include "kernel/sql/zemo_xcpt.h"

// The class slots of the thread: a declaration that finds its slot filled only adds a reference.
enum SqlClassSlot : int {
    SQLCLS_DBAPI,
    SQLCLS_DBCMD,
    SQLCLS_DBSQLDA,
    SQLCLS_SMARTQ,
    SQLCLS_SMARTQ_ITEM,
    SQLCLS_ORAAPI, SQLCLS_ORACMD, SQLCLS_ORASQLDA,
    SQLCLS_MYSQLAPI, SQLCLS_MYSQLCMD, SQLCLS_MYSQLSQLDA,
    SQLCLS_PGRESAPI, SQLCLS_PGRESCMD, SQLCLS_PGRESSQLDA,
    SQLCLS_ODBCAPI, SQLCLS_ODBCCMD, SQLCLS_ODBCSQLDA,
    SQLCLS_P2000API, SQLCLS_P2000CMD, SQLCLS_P2000SQLDA,
    SQLCLS_SQLSRVAPI, SQLCLS_SQLSRVCMD, SQLCLS_SQLSRVSQLDA,
    SQLCLS_DB2API, SQLCLS_DB2CMD, SQLCLS_DB2SQLDA,
    SQLCLS_INFMIXAPI, SQLCLS_INFMIXCMD, SQLCLS_INFMIXSQLDA,
    SQLCLS_COUNT
};

// SqlSysStat.
enum : int32_t { SQLSYS_OFFLINE = 0, SQLSYS_ONLINE = 1, SQLSYS_SHUTDOWN = 2 };

struct ZemoTraceRec {
    const char* name;  // the traced operation's format text
    int64_t tick;      // ZemoTraceTicks at its entry
};

struct SqlThreadState {
    // Exception frames: the trace depth saved at each entry, the active count, the pending status.
    int32_t frameTraceDepth[kZemoMaxFrames] = {};
    int32_t frameDepth = 0;
    int32_t pending = 0;
    // The layer trace.
    ZemoTraceRec* traceStack = nullptr;
    int32_t traceDepth = 0;
    int32_t traceCapacity = 0;
    int32_t traceGrowth = 0;
    // BASE_CLASS: its record, handle cell and four-slot table, never freed.
    ZemoClassDef baseDef{};
    ZemoClassDef* baseCell = nullptr;
    ZemoSlot baseTable[kZemoBaseSlots] = {};
    // The thread's classes.
    ZemoClass classes[SQLCLS_COUNT] = {};
    // The driver table.
    DbDrv drivers[kDbDrvCount] = {};
    // The error control block and its text.
    ErrCB errCB{};
    char errText[kErrTextSize] = {};
    int32_t sysStat = SQLSYS_OFFLINE;
    // The database manager: queue 0 the file info blocks, queue 1 the connections; the switches
    // refreshed at every new connection.
    SmartQ* mgrQueues[2] = {};
    bool enableStatementCache = true;
    bool enableTimestampCheck = true;
    // The selection-expression builder.
    ExpBuilder expr{};
    // What a driver's output bind recorded of the row an organisation-13 read fetched: the
    // record position its text ended at (-1: nothing recorded, the record is the statement's)
    // and the length it adds to the key's. The read clears it before it executes or fetches.
    int32_t seqFillAt = -1;
    int32_t seqExtra = 0;
};

// The calling thread's state.
SqlThreadState& sqlState();
// The handle slot of a class.
inline ZemoClass& sqlClassSlot(SqlClassSlot slot) { return sqlState().classes[slot]; }

int32_t qgSqlBaseStartup();
void qgSqlBaseShutdown();

// SqlSysStat of the thread, and its setter (the layer's start-up, shutdown and rollback failure).
int32_t qgSqlSysStat();
void qgSqlSetSysStat(int32_t state);
