// The driver table (dbdrv.h).
#include "kernel/sql/dbdrv.h"

#include <string.h>

#include "kernel/config/config.h"
#include "kernel/sql/driver_classes.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// Fills the session thread's driver table, which lives in sqlState(), and serves lookups on it.
// init_driver has to write the entries before a name can match. qgDbDrvInit then finds an entry
// and declares its class through the stored function pointer, and qgDbDrvExit releases the class
// during shutdown. hDrvClass is the state they share: while it is non-null, a further lookup does
// not declare again.
constexpr char kTableLocking[] = "kalvo.virtualMachine.database.driver.sqlsrv.tableLocking";
constexpr char kReadUncommitted[] = "kalvo.virtualMachine.database.driver.sqlsrv.readUncommitted";
constexpr char kInsertWithUpdlock[] =
    "kalvo.virtualMachine.database.driver.sqlsrv.insertWithUpdlock";

template <size_t N>
void setText(char (&field)[N], const char* text) {
    // strncpy adds no terminator when the text fills the count, so the last byte is set
    // separately. A 17-byte name field keeps at most 16 characters.
    strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

void setEntry(int index, int32_t id, const char* name, const char* version, const char* desc,
              DbDrvClassFn classFn, DbDrvExitFn exitFn) {
    DbDrv& d = qgDbDrvTable()[index];
    d.nDrvId = id;
    setText(d.cDrvName, name);
    setText(d.cDrvVersion, version);
    setText(d.cDrvDesc, desc);
    // Drops the handle without running an exit function, so a held class must be released before
    // the entry is rewritten.
    d.hDrvClass = nullptr;
    d.pfnDrvClass = classFn;
    d.pfnDrvExit = exitFn;
}

void setTimeOuts(int index, int16_t initConnect, int16_t initLock) {
    DbDrv& d = qgDbDrvTable()[index];
    d.bInitOdbcConnectTimeOut = initConnect;
    d.nOdbcConnectTimeOut = 0;
    d.bInitSqlSrvLockTimeOut = initLock;
    d.nSqlSrvLockTimeOut = 0;
}

}  // namespace

DbDrv* qgDbDrvTable() { return sqlState().drivers; }

void init_sql_drv(int index) {
    if (index < 0 || index >= kDbDrvCount) return;
    setEntry(index, DBDRV_UNDEFINED, "UNDEFINED", "", "UNDEFINED DRIVER", nullptr, nullptr);
}

void init_driver() {
    zemoTraceAt(1, "init_driver");
    DbDrv* table = qgDbDrvTable();
    // Classes an earlier start-up of the thread declared are released before the entries change.
    for (int i = 0; i < kDbDrvCount; ++i) {
        DbDrv& d = table[i];
        if (d.hDrvClass && d.pfnDrvExit) d.pfnDrvExit();
        d.hDrvClass = nullptr;
    }
    init_sql_drv(0);
    setEntry(1, DBDRV_ORACLE, "ORACLE", "SQL.V.1.0.0", "ORACLE VERSION 8", OraOci8Class,
             OraOci8ExitClass);
    setEntry(2, DBDRV_P2000, "P2000", "Pervasive 2000", "Pervasive.SQL 2000i", P2000Class,
             P2000ExitClass);
    setTimeOuts(2, 1, 0);
    init_sql_drv(3);
    setEntry(4, DBDRV_SQLSERVER, "SQLSERVE", "MSQL 7.00", "SQL Server 7.0", SQLSRVClass,
             SQLSRVExitClass);
    setTimeOuts(4, 1, 1);
    table[4].bTableLocking = getConfigBool(kTableLocking) != 0 ? 1 : 0;
    table[4].bReadUncommitted = getConfigBool(kReadUncommitted) != 0 ? 1 : 0;
    // Differs from the two switches above: they turn on for any value but 0, this one for 1 alone.
    table[4].bInsertWithUpdlock = getConfigBool(kInsertWithUpdlock) == 1 ? 1 : 0;
    setEntry(5, DBDRV_DB2, "DB2", "DB2 V 5.2", "DB2 UDB V5.2", DB2Class, DB2ExitClass);
    setTimeOuts(5, 1, 0);
    setEntry(6, DBDRV_INFORMIX, "INFORMIX", "V.7.30.TC1", "Dynamic Server", INFMIXClass,
             INFMIXExitClass);
    setTimeOuts(6, 1, 0);
    setEntry(8, DBDRV_POSTGRES, "POSTGRES", "POSTGRES", "POSTGRES", PGRESClass, PGRESExitClass);
    setTimeOuts(8, 1, 0);
    setEntry(9, DBDRV_MYSQL, "MYSQL", "SQL.V.1.0.0", "MYSQL VERSION 5.6", MySQLClass,
             MySQLExitClass);
}

DbDrv* qgDbDrvInit(const char* name) {
    ZemoTraceScope scope("qgDbDrvInit");
    DbDrv* table = qgDbDrvTable();
    for (int i = 0; name && i < kDbDrvCount; ++i) {
        DbDrv& d = table[i];
        // The entries named "UNDEFINED" have no class function, so asking for that name ends in
        // the throw below.
        if (strcmp(d.cDrvName, name) != 0 || !d.pfnDrvClass) continue;
        // The entry is returned even when the declaration gave null, so callers have to test
        // hDrvClass before using it.
        if (!d.hDrvClass) d.hDrvClass = d.pfnDrvClass();
        return &d;
    }
    zemoTraceAt(1, "qgDbDrvInit: ***XCPT_THROW - UNDEFINED DRIVER '%s'\n", name ? name : "");
    ZemoXcptThrow(QGRC_UNDEFDRV);
}

void qgDbDrvExit(DbDrv* entry) {
    if (!entry || qgSqlSysStat() != SQLSYS_SHUTDOWN) return;
    if (entry->hDrvClass && entry->pfnDrvExit) entry->pfnDrvExit();
    // With the class cleared, a second call for the same entry runs no exit function.
    entry->hDrvClass = nullptr;
}
