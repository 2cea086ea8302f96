// The driver table: every session thread keeps its own table of the SQL drivers the kernel knows.
// A logical database names its driver by a short upper-case name (the dbType of its database map
// entry); the connection manager looks it up here and takes the driver's connection class (a class
// derived from DBAPI, dbapi.h) from the entry. The table also carries per-driver settings the
// driver classes and the dispatchers read: the cached connect time-out, the cached SQL Server lock
// time-out and three SQL Server switches from the configuration, the SELECT ... FOR UPDATE
// capability and the driver information a driver records at connect time.
//
// After init_driver the table reads (index = nDrvId for the entries in use):
//
//   | i | id | name        | version          | description           | class    | odbc | lock |
//   |---|----|-------------|------------------|-----------------------|----------|------|------|
//   | 0 | 0  | "UNDEFINED" | ""               | "UNDEFINED DRIVER"    | none     | 0    | 0    |
//   | 1 | 1  | "ORACLE"    | "SQL.V.1.0.0"    | "ORACLE VERSION 8"    | OraOci8  | 0    | 0    |
//   | 2 | 2  | "P2000"     | "Pervasive 2000" | "Pervasive.SQL 2000i" | P2000    | 1    | 0    |
//   | 3 | 0  | "UNDEFINED" | ""               | "UNDEFINED DRIVER"    | none     | 0    | 0    |
//   | 4 | 4  | "SQLSERVE"  | "MSQL 7.00"      | "SQL Server 7.0"      | SQLSRV   | 1    | 1    |
//   | 5 | 5  | "DB2"       | "DB2 V 5.2"      | "DB2 UDB V5.2"        | DB2      | 1    | 0    |
//   | 6 | 6  | "INFORMIX"  | "V.7.30.TC1"     | "Dynamic Server"      | INFMIX   | 1    | 0    |
//   | 7 | 0  | ""          | ""               | ""                    | none     | 0    | 0    |
//   | 8 | 8  | "POSTGRES"  | "POSTGRES"       | "POSTGRES"            | PGRES    | 1    | 0    |
//   | 9 | 9  | "MYSQL"     | "SQL.V.1.0.0"    | "MYSQL VERSION 5.6"   | MySQL    | 0    | 0    |
//
// (odbc: bInitOdbcConnectTimeOut, lock: bInitSqlSrvLockTimeOut; both values 0.) The class column
// names the class and exit functions of driver_classes.h the entry holds. init_driver writes the
// four time-out fields in entries 2, 4, 5, 6 and 8 only and never writes entry 7; only entry 4
// holds the SQL Server switches.
//
// A driver's classes are declared on the first lookup of its name (qgDbDrvInit) and released while
// the layer shuts down (qgDbDrvExit); a failed declaration leaves the class null, so the next
// lookup declares again.
#pragma once

#include <stdint.h>

#include "kernel/sql/zemo.h"

inline constexpr int kDbDrvCount = 10;

// Driver ids of the entries in use.
enum : int32_t {
    DBDRV_UNDEFINED = 0,
    DBDRV_ORACLE = 1,
    DBDRV_P2000 = 2,
    DBDRV_SQLSERVER = 4,
    DBDRV_DB2 = 5,
    DBDRV_INFORMIX = 6,
    DBDRV_POSTGRES = 8,
    DBDRV_MYSQL = 9,
};

// What an ODBC-family driver reads of its database at connect time.
struct DrvInfo {
    char driverName[81];
    double odbcVersion;
    char driverVersion[81];
    int32_t interfaceConformance;
    int32_t sqlConformance;
    char dbmsName[81];
    char dbmsVersion[81];
    char dataSourceName[81];
    char databaseName[81];
    int32_t cursorCommitBehavior;
    int32_t cursorRollbackBehavior;
};

using DbDrvClassFn = ZemoClass (*)();
using DbDrvExitFn = void (*)();

struct DbDrv {
    int32_t nDrvId;
    char cDrvName[17];
    char cDrvVersion[17];
    char cDrvDesc[81];
    ZemoClass hDrvClass;
    DbDrvClassFn pfnDrvClass;
    DbDrvExitFn pfnDrvExit;
    int16_t bInitOdbcConnectTimeOut;
    int32_t nOdbcConnectTimeOut;
    int16_t bInitSqlSrvLockTimeOut;
    int32_t nSqlSrvLockTimeOut;
    int16_t bTableLocking;
    int16_t bInsertWithUpdlock;
    int16_t bReadUncommitted;
    int16_t nSelectForUpdate;  // 1: SELECT ... FOR UPDATE accepted, -1: not (set at connect)
    DrvInfo info;
};

// Fills the thread's table as above, reading "kalvo.virtualMachine.database.driver.sqlsrv.
// tableLocking", ".readUncommitted" (each 1 unless it reads false) and ".insertWithUpdlock" (its
// value). An entry still holding a class (an earlier init_driver of the thread) is released
// first, through its exit function.
void init_driver();
// Resets entry `index` (0..9) to the UNDEFINED state: id 0, "UNDEFINED", empty version,
// "UNDEFINED DRIVER", no class, no functions.
void init_sql_drv(int index);
// The entry whose name equals `name` exactly (case-sensitive), searching 0 to 9; an entry without
// a class function does not match. Declares the driver's classes when the entry has none (a null
// result stays: the next lookup tries again). No match throws QGRC_UNDEFDRV.
DbDrv* qgDbDrvInit(const char* name);
// While the layer shuts down (state 2): runs the exit function when the entry holds a class, then
// clears the class. In any other state nothing, so a closed connection's driver stays declared.
void qgDbDrvExit(DbDrv* entry);
// The thread's table (kDbDrvCount entries).
DbDrv* qgDbDrvTable();
