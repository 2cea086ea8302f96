// ODBC connections: opening and closing, transactions, driver information, start-up statements,
// statement handle set-up and the small connection operations (odbc_driver.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kernel/base/env.h"
#include "kernel/base/layout.h"
#include "kernel/config/config.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_driver.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// Opens, configures and closes ODBC connections and ends their transactions. Opening runs in two
// guarded stages: the first builds the environment, connects and marks the connection as open, and
// the second reads the driver's abilities and runs the configured start-up statements. What the
// second stage learns is kept in the driver record and steers later work, such as how statements
// are reset at a commit and whether FOR UPDATE is sent. New statement handles get their cursor
// type, time-outs and concurrency here too. Handles are released from the inside out: statements,
// connection, environment.
constexpr size_t kConnectionMax = 255;
// Also the width infoText writes, so a text field handed to it must hold at least 81 bytes.
constexpr size_t kPartMax = 80;

DbDrv* driverOf(DbApi* h) { return h && h->dbCb ? h->dbCb->pDrv : nullptr; }

// The connection text's three parts: user / password / data source (see ODBCOpenConn).
struct ConnParts {
    char user[kPartMax + 1] = "";
    char password[kPartMax + 1] = "";
    // Stays in force when the connection text has fewer than two slashes.
    char source[kPartMax + 1] = "DEFAULT";
    ~ConnParts() { memset(password, 0, sizeof password); }
};

void copyPart(char* out, const char* from, size_t length) {
    // A longer part is silently cut to 80 characters.
    if (length > kPartMax) length = kPartMax;
    memcpy(out, from, length);
    out[length] = '\0';
}

// Splits at the first two slashes: "u/p/d" gives user u, password p and source d, while "u/p"
// keeps the source DEFAULT. Later slashes belong to the source, so "u/p/a/b" gives "a/b", and
// "u/p/" sets it to empty. A null text counts as empty. More than 255 characters returns false
// with the parts untouched.
bool splitConnection(const char* text, ConnParts* parts) {
    const size_t n = text ? strlen(text) : 0;
    if (n > kConnectionMax) return false;
    char copy[kConnectionMax + 1];
    memcpy(copy, text ? text : "", n);
    copy[n] = '\0';
    char* first = strchr(copy, '/');
    if (!first) {
        copyPart(parts->user, copy, n);
    } else {
        copyPart(parts->user, copy, size_t(first - copy));
        char* second = strchr(first + 1, '/');
        if (!second) {
            copyPart(parts->password, first + 1, strlen(first + 1));
        } else {
            copyPart(parts->password, first + 1, size_t(second - first - 1));
            copyPart(parts->source, second + 1, strlen(second + 1));
        }
    }
    memset(copy, 0, sizeof copy);
    return true;
}

// The strict check: even SQL_SUCCESS_WITH_INFO throws, as -1. check01 below lets that warning
// pass, which matters for SQLConnect, where drivers often add information to a good connect.
void check0(SQLRETURN rc) {
    if (rc != SQL_SUCCESS) ZemoXcptThrow(rc < 0 ? rc : -rc);
}
void check01(int32_t rc) {
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) ZemoXcptThrow(rc < 0 ? rc : -rc);
}

// Tears down in the order ODBC demands: disconnect, then the connection handle, then the
// environment it was allocated from. Each handle is set to null after release, so a repeated call
// finds nothing to free.
void freeHandles(OdbcApi* a, bool disconnect) {
    if (a->dbc) {
        if (disconnect) odbc::SQLDisconnect(a->dbc);
        odbc::SQLFreeHandle(SQL_HANDLE_DBC, a->dbc);
        a->dbc = nullptr;
    }
    if (a->env) {
        odbc::SQLFreeHandle(SQL_HANDLE_ENV, a->env);
        a->env = nullptr;
    }
    a->status &= ~1u;
}

// ---- driver information --------------------------------------------------------------------
void infoText(SQLHDBC dbc, SQLUSMALLINT type, char* out) {
    char buffer[512] = "";
    SQLSMALLINT length = 0;
    const SQLRETURN rc = odbc::SQLGetInfo(dbc, type, buffer, SQLSMALLINT(sizeof buffer), &length);
    // On failure the output is left alone. ODBCDriverInfo zeroes its record first, so such a field
    // reads as empty.
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        buffer[sizeof buffer - 1] = '\0';
        snprintf(out, kPartMax + 1, "%s", buffer);
    }
}
template <class T>
void infoNumber(SQLHDBC dbc, SQLUSMALLINT type, int32_t* out) {
    // T must have the width ODBC defines for the information type, because the driver writes that
    // many bytes whatever length is passed.
    T value = 0;
    const SQLRETURN rc = odbc::SQLGetInfo(dbc, type, &value, SQLSMALLINT(sizeof value), nullptr);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) *out = int32_t(value);
}

const char* behaviourName(int32_t b) {
    switch (b) {
        case SQL_CB_DELETE: return "deleted";
        case SQL_CB_CLOSE: return "closed";
        case SQL_CB_PRESERVE: return "preserved";
        default: return "unknown";
    }
}

SQLRETURN ODBCDriverInfo(SQLHENV env, SQLHDBC dbc, DrvInfo* info) {
    // A query that fails leaves its zero behind. For the two cursor behaviours that equals
    // SQL_CB_DELETE, the most cautious reading, under which every statement is prepared again
    // after a commit or rollback.
    memset(info, 0, sizeof *info);
    infoText(dbc, SQL_DRIVER_NAME, info->driverName);
    char version[kPartMax + 1] = "";
    infoText(dbc, SQL_DRIVER_ODBC_VER, version);
    // Read before the conformance levels because it selects the queries: "03.52" becomes 3.52 and
    // takes the ODBC 3 branch, "02.50" the ODBC 2 one.
    info->odbcVersion = atof(version);
    infoText(dbc, SQL_DRIVER_VER, info->driverVersion);
    if (info->odbcVersion >= 3) {
        infoNumber<SQLUINTEGER>(dbc, SQL_ODBC_INTERFACE_CONFORMANCE, &info->interfaceConformance);
        infoNumber<SQLUINTEGER>(dbc, SQL_SQL_CONFORMANCE, &info->sqlConformance);
    } else if (info->odbcVersion >= 2) {
        infoNumber<SQLUSMALLINT>(dbc, SQL_ODBC_API_CONFORMANCE, &info->interfaceConformance);
        infoNumber<SQLUSMALLINT>(dbc, SQL_ODBC_SQL_CONFORMANCE, &info->sqlConformance);
    }
    infoText(dbc, SQL_DBMS_NAME, info->dbmsName);
    infoText(dbc, SQL_DBMS_VER, info->dbmsVersion);
    infoText(dbc, SQL_DATA_SOURCE_NAME, info->dataSourceName);
    infoText(dbc, SQL_DATABASE_NAME, info->databaseName);
    infoNumber<SQLUSMALLINT>(dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &info->cursorCommitBehavior);
    infoNumber<SQLUSMALLINT>(dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &info->cursorRollbackBehavior);
    SQLUINTEGER pooling = 0, match = 0, odbcVersion = 0;
    if (info->odbcVersion >= 3) {
        odbc::SQLGetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, &pooling, 0, nullptr);
        odbc::SQLGetEnvAttr(env, SQL_ATTR_CP_MATCH, &match, 0, nullptr);
        odbc::SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &odbcVersion, 0, nullptr);
    }
    SQLUSMALLINT maxConnections = 0;
    // The code of this last query is what the function returns; failures of the earlier ones show
    // only as empty or zero fields.
    const SQLRETURN rc = odbc::SQLGetInfo(dbc, SQL_MAX_DRIVER_CONNECTIONS, &maxConnections,
                                          SQLSMALLINT(sizeof maxConnections), nullptr);
    if (zemoTraceLevel() > 0) {
        ZemoTrace("################################################################\n");
        ZemoTrace("Driver name: %s\n", info->driverName);
        ZemoTrace("Driver ODBC version: %.2f\n", info->odbcVersion);
        ZemoTrace("Driver version: %s\n", info->driverVersion);
        ZemoTrace("Interface conformance: %ld\n", long(info->interfaceConformance));
        ZemoTrace("SQL conformance: %ld\n", long(info->sqlConformance));
        ZemoTrace("DBMS name: %s\n", info->dbmsName);
        ZemoTrace("DBMS version: %s\n", info->dbmsVersion);
        ZemoTrace("Data source name: %s\n", info->dataSourceName);
        ZemoTrace("Database name: %s\n", info->databaseName);
        ZemoTrace("Cursors on commit are %s\n", behaviourName(info->cursorCommitBehavior));
        ZemoTrace("Cursors on rollback are %s\n", behaviourName(info->cursorRollbackBehavior));
        if (info->odbcVersion >= 3) {
            ZemoTrace("Connection pooling %lu, match %lu, ODBC version %lu\n",
                      static_cast<unsigned long>(pooling), static_cast<unsigned long>(match),
                      static_cast<unsigned long>(odbcVersion));
        }
        if (maxConnections == 0) {
            ZemoTrace("Maximum active connections supported by driver is unknown\n");
        } else {
            ZemoTrace("Maximum active connections supported by driver is %u\n",
                      unsigned(maxConnections));
        }
        ZemoTrace("################################################################\n");
    }
    return rc;
}

// A setting found through the environment name `format` % driver name; null when none.
const char* driverSetting(const char* format, const char* driver) {
    char name[64];
    // With the driver name DB2, "%s_STARTUP_ARGS" becomes "DB2_STARTUP_ARGS". The result is
    // limited to 63 characters, and a variable set to nothing counts as missing.
    snprintf(name, sizeof name, format, driver);
    const char* value = getEnvConfigValue(name);
    return value && value[0] ? value : nullptr;
}

// Only the first character counts: "1", "true" and "Yes" are true, while "on" is false.
bool settingIsTrue(const char* value) {
    return value && (value[0] == '1' || value[0] == 't' || value[0] == 'T' || value[0] == 'y' ||
                     value[0] == 'Y');
}

// The setting can only turn the ability on; any other value falls through to the conformance
// level. A level of 1 gives -1, which makes ODBCGetStmtType cut the FOR UPDATE clause, and a level
// of 2 or more gives 1.
int16_t CanUseSelForUpdate(const DrvInfo& info, const char* driver) {
    if (settingIsTrue(driverSetting("%s_SELECT_FOR_UPDATE", driver))) return 1;
    return info.sqlConformance >= 2 ? 1 : -1;
}

int32_t ODBCRunStartupArgs(OdbcApi* a, const char* driver) {
    const char* setting = driverSetting("%s_STARTUP_ARGS", driver);
    if (!setting) return 0;
    const size_t n = strlen(setting);
    // strtok_r writes into the text it splits, and the setting's own text must stay as it is.
    char* copy = static_cast<char*>(malloc(n + 1));
    if (!copy) return -1;
    memcpy(copy, setting, n + 1);
    SQLHSTMT s = nullptr;
    const SQLRETURN alloc = odbc::SQLAllocHandle(SQL_HANDLE_STMT, a->dbc, &s);
    if (alloc != SQL_SUCCESS && alloc != SQL_SUCCESS_WITH_INFO) {
        free(copy);
        return alloc;
    }
    char* save = nullptr;
    // Splits at every semicolon, even one inside quotes, and skips empty pieces: "A;;B" runs A and
    // B. A failing piece is traced and the rest still run.
    for (char* piece = strtok_r(copy, ";", &save); piece; piece = strtok_r(nullptr, ";", &save)) {
        const SQLRETURN rc = odbc::SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(piece),
                                                 SQLINTEGER(strlen(piece)));
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            // Closes any result the piece opened, so the same handle can run the next one.
            odbc::SQLFreeStmt(s, SQL_CLOSE);
        } else {
            ZemoTrace("ODBCRunStartupArgs: [%s] failed: %d\n", piece, int(rc));
        }
    }
    free(copy);
    return odbc::SQLFreeHandle(SQL_HANDLE_STMT, s) == SQL_SUCCESS ? 0 : -1;
}

// ---- the operations ------------------------------------------------------------------------
int16_t apiVInit(void*, const void*) { return 1; }
// Clears the status of a connection still marked open. Handles are not freed here, so freeHandles
// or the close must have run before the object is deleted.
int16_t apiVDel(void* o) {
    OdbcApi* a = static_cast<OdbcApi*>(o);
    if (a->status & 1u) a->status = 0;
    return 1;
}
size_t apiVSizeOf(const void*) { return sizeof(OdbcApi); }
ZemoClass apiVClassOf(void*) { return odbcApiClass(); }

// Steps 11 to 16 of the open: the settings of the logical database, the driver information, the
// capability and the start-up statements.
void finishOpen(OdbcApi* a, DbCb* dbCb, const char* collation) {
    DbApi* h = &a->base;
    if (collation && collation[0]) snprintf(a->collation, sizeof a->collation, "%s", collation);
    memset(a->mbHigh, 0, sizeof a->mbHigh);
    const DBMAP* map = dbCb ? qgDbCbDbMap(dbCb) : nullptr;
    if (map) {
        h->connOpt = int16_t(map->utfFlags);
        h->odbcHandleNull = int16_t(map->odbcHandleNull);
        const ZMStr* high = map->utf8DefHighChar.get();
        int n = zmlayout::strLength(high);
        if (n > int(sizeof a->mbHigh) - 1) n = int(sizeof a->mbHigh) - 1;
        // The text is stored with its length in front, the same form ODBCGetDfltMbHiChar returns
        // for its defaults. It is cut to what fits after the length byte.
        a->mbHigh[0] = static_cast<unsigned char>(n);
        memcpy(a->mbHigh + 1, zmlayout::strText(high), size_t(n));
    } else {
        h->connOpt = 0;
        h->odbcHandleNull = 0;
    }
    DbDrv* drv = driverOf(h);
    DrvInfo scratch{};
    // Without a driver record the information goes to a local one and is lost, but the connection
    // can still be opened.
    DrvInfo& info = drv ? drv->info : scratch;
    if (ODBCDriverInfo(a->env, a->dbc, &info) == SQL_ERROR) ZemoXcptThrow(-1);
    const char* driver = drv ? drv->cDrvName : "";
    const int16_t capability = CanUseSelForUpdate(info, driver);
    // ODBCGetStmtType reads this at each parse, so it must be set before the first statement.
    if (drv) drv->nSelectForUpdate = capability;
    snprintf(a->driverName, sizeof a->driverName, "%s", driver);
    // Only -1 stops the open; a failed start-up statement by itself does not lead to it.
    if (ODBCRunStartupArgs(a, driver) == -1) ZemoXcptThrow(QGRC_AFXERROR);
}

DbApi* ODBCOpenConn(ZemoClass cls, DbCb* dbCb, const char* connection, const char* collation,
                    int16_t waitOnLock) {
    // Kept outside both guarded blocks so that their handlers can reach the half-built object.
    OdbcApi* a = nullptr;
    DbApi* opened = zemoProtect(
        [&]() -> DbApi* {
            const DbApiCreateArgs args{dbCb};
            a = static_cast<OdbcApi*>(zemoNotNull(ZemoObjCreate(nullptr, cls, &args)));
            ConnParts parts;
            // The message is set here because no ODBC handle exists yet that could supply one.
            if (!splitConnection(connection, &parts)) {
                qgDbMgrSetError(-1, "connection text longer than 255 characters",
                                dbCb);
                ZemoTrace("ODBCOpenConn: connection text longer than %zu characters\n",
                          kConnectionMax);
                ZemoXcptThrow(-1);
            }
            ZemoTrace("ODBCOpenConn: user [%s] data source [%s]\n", parts.user, parts.source);
            // Comes before the first call through odbc::, which relies on these entry points.
            ODBCBindEntryPoints();
            check0(odbc::SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &a->env));
            // ODBC requires the version to be declared before a connection handle is allocated
            // from the environment.
            check0(odbc::SQLSetEnvAttr(a->env, SQL_ATTR_ODBC_VERSION,
                                       reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
            check0(odbc::SQLAllocHandle(SQL_HANDLE_DBC, a->env, &a->dbc));
            // Work stays in a transaction until endTransaction commits or rolls it back.
            check0(odbc::SQLSetConnectAttr(a->dbc, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
            check0(odbc::SQLSetConnectAttr(a->dbc, SQL_ATTR_TXN_ISOLATION,
                                           reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED),
                                           0));
            if (waitOnLock == 0) check01(dbiSetOdbcConnectTimeOut(&a->base));
            check01(odbc::SQLConnect(a->dbc, reinterpret_cast<SQLCHAR*>(parts.source), SQL_NTS,
                                     reinterpret_cast<SQLCHAR*>(parts.user), SQL_NTS,
                                     reinterpret_cast<SQLCHAR*>(parts.password), SQL_NTS));
            // Marks the connect as done. The handler below disconnects only when this bit is set.
            a->status |= 1u;
            check01(dbApiSetLockTimeOut(&a->base));
            return &a->base;
        },
        [&](int32_t status) -> DbApi* {
            ZemoTrace("ODBCOpenConn XCPT_CATCH\n");
            if (a) {
                // A status of -1 without an environment covers the connection text that was too
                // long, whose message is already set. Otherwise the error is collected now, while
                // the handles that hold its diagnostics still exist.
                if (status != -1 || a->env) dbApiRaiseError(&a->base, nullptr);
                freeHandles(a, (a->status & 1u) != 0);
                ZemoObjDelete(&a);
            }
            ZemoXcptRaise();
            return nullptr;
        });
    if (!opened) return nullptr;
    return zemoProtect(
        [&]() -> DbApi* {
            // Runs in a second guarded block because the connection is live by now, so its handler
            // disconnects in every case and also deletes the command queue.
            finishOpen(a, dbCb, collation);
            return opened;
        },
        [&](int32_t) -> DbApi* {
            ZemoTrace("ODBCOpenConn: set-up after the connect failed\n");
            dbApiRaiseError(&a->base, nullptr);
            SmartQ_Delete(&a->base.cmdQ);
            freeHandles(a, true);
            ZemoObjDelete(&a);
            ZemoXcptRaise();
            return nullptr;
        });
}

void ODBCCloseConn(DbApi* h) {
    zemoProtect(
        [&]() {
            OdbcApi* a = odbcApi(h);
            // The queue goes first, as cmdVDel frees a statement handle only while the connection
            // handle is present.
            SmartQ_Delete(&h->cmdQ);
            if (a->dbc) {
                const SQLRETURN d = odbc::SQLDisconnect(a->dbc);
                if (d != SQL_SUCCESS) odbcRaise(h, nullptr, d);
                const SQLRETURN f = odbc::SQLFreeHandle(SQL_HANDLE_DBC, a->dbc);
                // Set to null before the result is checked, so the handler does not free the same
                // handle again.
                a->dbc = nullptr;
                if (f != SQL_SUCCESS) ZemoXcptThrow(-f);
            }
            if (a->env) {
                const SQLRETURN f = odbc::SQLFreeHandle(SQL_HANDLE_ENV, a->env);
                a->env = nullptr;
                if (f != SQL_SUCCESS) ZemoXcptThrow(-f);
            }
            ZemoObjDelete(&h);
        },
        [&](int32_t) {
            ZemoTrace("ODBCCloseConn XCPT_CATCH\n");
            if (h) {
                OdbcApi* a = odbcApi(h);
                freeHandles(a, false);
                ZemoObjDelete(&h);
            }
            ZemoXcptRaise();
        });
}

// The state a statement is left in by the driver's cursor behaviour at a commit or rollback.
void ODBCCmdResetCmdFlag(DbCmd* c, int32_t behaviour) {
    OdbcCmd* o = odbcCmd(c);
    if (behaviour == SQL_CB_DELETE) {
        // Keeps nothing but ODBC_OPEN, so the statement must be parsed and prepared again before
        // use.
        c->flags &= ODBC_OPEN;
    } else if (behaviour == SQL_CB_CLOSE) {
        // Here ODBC_PARSE survives, so the statement can be executed again without a new prepare.
        // Only an executed query has a cursor to close. Other behaviours leave the flags as they
        // are.
        if ((c->flags & ODBC_EXEC) && (c->flags & ODBC_SELECT)) {
            dbApiCurClose(c);
            const SQLRETURN rc = odbc::SQLCloseCursor(o->hstmt);
            if (rc != SQL_SUCCESS) odbcRaise(c->hDB, c, rc);
        }
        c->flags &= ~(ODBC_EXEC | ODBC_FETCH);
    }
}

int32_t endTransaction(DbApi* h, SQLSMALLINT action) {
    const bool commit = action == SQL_COMMIT;
    return zemoProtect(
        [&]() -> int32_t {
            DbDrv* drv = driverOf(h);
            // Commit and rollback each use the behaviour reported for them. Without a driver
            // record the cursors are taken as preserved, so no statement is touched.
            const int32_t behaviour = drv ? (commit ? drv->info.cursorCommitBehavior
                                                    : drv->info.cursorRollbackBehavior)
                                          : SQL_CB_PRESERVE;
            // The statements are brought to their new state before the transaction ends, so open
            // cursors are closed while it is still running.
            for (SmartQItem* i = SmartQ_First(h->cmdQ); i; i = SmartQ_Next(h->cmdQ, i)) {
                ODBCCmdResetCmdFlag(static_cast<DbCmd*>(SmartQ_ItemData(i)), behaviour);
            }
            const SQLRETURN rc = odbc::SQLEndTran(SQL_HANDLE_DBC, odbcApi(h)->dbc, action);
            // A success with a warning is raised as well, so the caller gets 0 only for a plain
            // SQL_SUCCESS.
            if (rc != SQL_SUCCESS) {
                ZemoTrace(commit ? "OdbcEndTran: Commit failed.\n"
                                 : "OdbcEndTran: Rollback failed.\n");
                odbcRaise(h, nullptr, rc);
            }
            return 0;
        },
        [&](int32_t status) -> int32_t {
            // Keeps an error that was already recorded and fills one in only when there is none.
            if (qgDbMgrErrCB()->status == 0) dbApiRaiseError(h, nullptr);
            ZemoXcptRaise();
            return status;
        });
}

int32_t ODBCCommit(DbApi* h, int32_t) { return endTransaction(h, SQL_COMMIT); }
int32_t ODBCRollback(DbApi* h, int16_t) { return endTransaction(h, SQL_ROLLBACK); }

DbCmd* ODBCCmd(DbApi* h) { return CreateODBCCmd(h, odbcCmdClass()); }
DbSqlda* ODBCSqlda(DbApi* h, int16_t capacity) {
    return CreateODBCSqlda(h, capacity, odbcSqldaClass());
}

int16_t ODBCGetDateLen(DbApi*) { return 26; }

// Chooses by the first character of the collation: a listed one is returned itself, "7" gives 'z',
// and any other, such as "B", gives 0xFC.
uint8_t ODBCGetDfltHiChar(DbApi* h) {
    const char c = odbcApi(h)->collation[0];
    switch (c) {
        case '0': case '9': case 'A': case 'Z': case 'a': case 'z': return uint8_t(c);
        case '7': return uint8_t('z');
        default: return 0xFC;
    }
}

const unsigned char* ODBCGetDfltMbHiChar(DbApi* h, int16_t form) {
    static const unsigned char kUtf8[] = {3, 0xEF, 0xBB, 0xBE};
    static const unsigned char kUnit[] = {2, 0xFE, 0xFE};
    // A value configured for the logical database wins. The flag arrives in connOpt from the map's
    // utfFlags in finishOpen, and the bytes are filled there too. The first byte of each result is
    // the count of bytes that follow.
    if (h->connOpt & DBMAP_HIGHCHAR) return odbcApi(h)->mbHigh;
    return form == 1 ? kUtf8 : kUnit;
}

// The base choice is a keyset-driven cursor, which the DB2 and P2000 variants replace. As there,
// only SQL_ERROR returns 0.
int16_t ODBCSetCursorType(void* statement) {
    const SQLRETURN rc = odbc::SQLSetStmtAttr(static_cast<SQLHSTMT>(statement),
                                              SQL_ATTR_CURSOR_TYPE,
                                              reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN),
                                              SQL_IS_UINTEGER);
    ZemoTrace(rc == SQL_ERROR ? "ODBCSetCursorType: failed\n" : "ODBCSetCursorType: set\n");
    return rc == SQL_ERROR ? 0 : 1;
}

int16_t ODBCSetStmtTimeOut(DbApi*, void* statement, int32_t seconds) {
    return odbc::SQLSetStmtAttr(static_cast<SQLHSTMT>(statement), SQL_ATTR_QUERY_TIMEOUT,
                                reinterpret_cast<SQLPOINTER>(intptr_t(seconds)), 0);
}

int32_t ODBCSetConnectTimeOut(DbApi* h, int32_t seconds) {
    return odbc::SQLSetConnectAttr(odbcApi(h)->dbc, SQL_ATTR_QUERY_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(intptr_t(seconds)), 0);
}

// Does nothing and returns 0, equal to SQL_SUCCESS, so the checks in ODBCOpenConn and
// AllocStmtHandle carry on.
int32_t ODBCSetLockTimeOut(DbApi*, int32_t) { return 0; }
void ODBCSetNoWait(DbApi*) {}

// Runs one statement on a temporary handle and returns the raw ODBC code. Nothing is raised, so
// the caller has to check it. The code is saved before the handle is freed.
int32_t ODBCAllocExec(DbApi* h, const char* text, int32_t length) {
    SQLHSTMT s = nullptr;
    const int32_t alloc = AllocStmtHandle(h, &s);
    if (alloc != SQL_SUCCESS && alloc != SQL_SUCCESS_WITH_INFO) return alloc;
    const SQLRETURN rc =
        odbc::SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), length);
    odbc::SQLFreeStmt(s, SQL_CLOSE);
    odbc::SQLFreeHandle(SQL_HANDLE_STMT, s);
    return rc;
}

}  // namespace

const char* odbcDriverNameOf(DbApi* h) { return odbcApi(h)->driverName; }

// Allocates a handle and applies the connection's settings through the class slots, so each
// variant gets its own cursor type. After a failed setting *out still holds the handle, which
// CreateODBCCmd uses to report the error against the statement.
int32_t AllocStmtHandle(DbApi* h, SQLHSTMT* out) {
    const SQLRETURN rc = odbc::SQLAllocHandle(SQL_HANDLE_STMT, odbcApi(h)->dbc, out);
    if (rc != SQL_SUCCESS) return rc;
    if (dbApiSetCursorType(h, *out) == 0) return -1;
    if (dbApiSetOdbcStmtTimeOut(h, *out) >= 2) return -1;
    const int32_t lock = dbApiSetLockTimeOut(h);
    if (lock > 1) return lock;
    // Locking concurrency is the starting point for every statement; P2000CmdLockHint lowers it to
    // read-only for queries without FOR UPDATE.
    const SQLRETURN concurrency =
        odbc::SQLSetStmtAttr(*out, SQL_ATTR_CONCURRENCY,
                             reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0);
    return concurrency == SQL_ERROR ? -1 : concurrency;
}

// Fills the base connection class. The variants override some of these slots, such as statement
// creation and cursor type, in their own classes.
void odbcFillApi(ZemoClass h) {
    zemoSetBaseSlots(h, apiVInit, apiVDel, apiVSizeOf, apiVClassOf);
    zemoSetSlot<DBAPI_OpenConn>(h, ODBCOpenConn);
    zemoSetSlot<DBAPI_CloseConn>(h, ODBCCloseConn);
    zemoSetSlot<DBAPI_Commit>(h, ODBCCommit);
    zemoSetSlot<DBAPI_Rollback>(h, ODBCRollback);
    zemoSetSlot<DBAPI_SqlError>(h, ODBCSqlError);
    zemoSetSlot<DBAPI_Cmd>(h, ODBCCmd);
    zemoSetSlot<DBAPI_Sqlda>(h, ODBCSqlda);
    zemoSetSlot<DBAPI_SqlShift>(h, ODBCSqlShift);
    zemoSetSlot<DBAPI_GetDateLen>(h, ODBCGetDateLen);
    zemoSetSlot<DBAPI_GetDfltHiChar>(h, ODBCGetDfltHiChar);
    zemoSetSlot<DBAPI_GetDfltMbHiChar>(h, ODBCGetDfltMbHiChar);
    zemoSetSlot<DBAPI_SetCursorType>(h, ODBCSetCursorType);
    zemoSetSlot<DBAPI_SetOdbcStmtTimeOut>(h, ODBCSetStmtTimeOut);
    zemoSetSlot<DBAPI_SetOdbcConnectTimeOut>(h, ODBCSetConnectTimeOut);
    zemoSetSlot<DBAPI_SetLockTimeOut>(h, ODBCSetLockTimeOut);
    zemoSetSlot<DBAPI_SetNoWait>(h, ODBCSetNoWait);
    zemoSetSlot<DBAPI_AllocExec>(h, ODBCAllocExec);
    // Adds the slots for SQL text, whose functions live with the statement code.
    odbcFillApiStatements(h);
}
