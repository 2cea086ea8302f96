// ODBC diagnostics into the layer's statuses, and the variants' error translations
// (odbc_driver.h).
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_driver.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// The kernel's candidate for a lock conflict.
constexpr int32_t kLockCandidate = -54;

bool oneOf(int32_t n, std::initializer_list<int32_t> values) {
    for (int32_t v : values) {
        if (n == v) return true;
    }
    return false;
}

// The part of the table every variant shares; 0 when the variant decides.
int32_t commonTranslation(int32_t n) {
    if (oneOf(n, {1, 2601, 2627})) return QGRC_DUPKEY;
    // Callers pass an absolute value, so the -54 that odbcCandidateStatus sets for a lock conflict
    // arrives here as 54.
    if (n == 54) return QGRC_LOCKED;
    if (n == 100) return QGRC_NODATA;
    if (oneOf(n, {1400, 1407})) return QGRC_NOVALUE;
    if (oneOf(n, {3112, 3113, 3114})) return QGRC_CONNDROPPED;
    return 0;
}

// Negating INT32_MIN would overflow, so it becomes INT32_MAX, which is in none of the tables and
// ends as QGRC_DBERROR.
int32_t absOf(int32_t v) { return v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v); }

// Drops the leading bracketed tags ("[vendor][driver][source]", at most three) of a long
// message; a "]" inside the text itself is never a cut point.
void dropTags(char* text) {
    // Up to 55 characters the text stays whole, tags included: "[a]short" is returned as it is.
    if (strlen(text) <= 55) return;
    char* p = text;
    // Each further tag must start exactly where the last one ended, so "[x]text [y] end" loses
    // only "[x]".
    for (int tags = 0; tags < 3 && *p == '['; ++tags) {
        char* close = strchr(p, ']');
        // A tag that never closes ends the search, and the text from its "[" onwards is kept.
        if (!close) break;
        p = close + 1;
    }
    // Source and target overlap, hence memmove; the extra byte carries the terminator along.
    if (p != text) memmove(text, p, strlen(p) + 1);
}

// The command's own parameter block comes first; the block of the connection's current parse is
// used only when the command is null or has none. With neither, no lock counts as requested.
bool recordLockRequested(DbApi* h, DbCmd* c) {
    PrmCB* prm = c ? odbcPrmOf(c) : nullptr;
    if (!prm && h->pParse) prm = h->pParse->prmCb;
    return prm && (prm->Prm.fAccess & FACCESS_LOCK);
}

}  // namespace

// With no command passed, the answer rests on the connection's current parse alone.
int32_t ODBCStmtRequestedRecordLock(DbApi* h) { return recordLockRequested(h, nullptr) ? 1 : 0; }

int32_t odbcCandidateStatus(const char* state, int32_t candidate, const char* message,
                            bool recordLock, int32_t (*translate)(DbCmd*, int32_t),
                            DbCmd* current) {
    // Left at -1, the candidate would become 1 in the translators' absolute value and be taken for
    // a duplicate key; -2 is in no table.
    if (strcmp(state, "01000") == 0 && candidate == -1) candidate = -2;
    // This state counts as a lock conflict only if the statement asked for a record lock; the
    // tests below apply with or without one.
    if (recordLock && strcmp(state, "55P03") == 0) {
        candidate = kLockCandidate;
    } else if (strcmp(state, "HY000") == 0 && message &&
               (strstr(message, "could not obtain lock") ||
                strstr(message, "Lock wait timeout exceeded"))) {
        candidate = kLockCandidate;
    } else if (strcmp(state, "HYT00") == 0 || strcmp(state, "57014") == 0 ||
               candidate == -4915) {
        candidate = kLockCandidate;
    }
    // Duplicate keys the tables know by other servers' numbers only.
    if (strcmp(state, "23000") == 0 && oneOf(candidate, {1062, 1586, 1022})) return QGRC_DUPKEY;
    // A driver giving 1 for every error: a duplicate key only with its SQLSTATE.
    if (candidate == 1 && strcmp(state, "23000") != 0 && strcmp(state, "23505") != 0) {
        // 0 is in no table, so this ends as QGRC_DBERROR, while a 1 with either of the two states
        // goes on and becomes QGRC_DUPKEY.
        candidate = 0;
    }
    // SQLSTATE class 08 means a connection failure and outranks whatever the variant would make of
    // the candidate.
    if (strncmp(state, "08", 2) == 0) return QGRC_CONNDROPPED;
    return translate ? translate(current, candidate) : QGRC_DBERROR;
}

// Diagnostics are read from the most specific handle there is: the statement's, else the
// connection's, else the environment's. Their texts are joined, the result is turned into a status
// through the variant's translator, and that status is returned and also reported to the command,
// if one was given.
int32_t ODBCSqlError(DbApi* h, void* statement, char* out, int32_t size) {
    OdbcApi* a = odbcApi(h);
    DbCmd* c = static_cast<DbCmd*>(statement);
    SQLSMALLINT type = SQL_HANDLE_ENV;
    SQLHANDLE handle = a->env;
    if (c && odbcCmd(c)->hstmt) {
        type = SQL_HANDLE_STMT;
        handle = odbcCmd(c)->hstmt;
    } else if (a->dbc) {
        type = SQL_HANDLE_DBC;
        handle = a->dbc;
    }
    char message[512] = "";
    char state[6] = "";
    int32_t native = 0;
    int records = 0;
    SQLRETURN rc = SQL_SUCCESS;
    for (SQLSMALLINT record = 1; record <= 6 && handle; ++record) {
        const size_t used = strlen(message);
        const size_t room = sizeof message - used;
        // One byte left holds only the terminator, so no further text would fit.
        if (room < 2) break;
        SQLCHAR recordState[6] = "";
        SQLINTEGER recordNative = 0;
        SQLSMALLINT length = 0;
        rc = odbc::SQLGetDiagRec(type, handle, record, recordState, &recordNative,
                                 reinterpret_cast<SQLCHAR*>(message + used), SQLSMALLINT(room),
                                 &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        message[sizeof message - 1] = '\0';
        ++records;
        // The SQLSTATE of the last record read wins, but the first non-zero native error is kept:
        // 01000 with 0 followed by 23000 with 2627 gives state 23000 and candidate 2627.
        memcpy(state, recordState, 5);
        state[5] = '\0';
        if (native == 0) native = recordNative;
        // SQL_SUCCESS_WITH_INFO means the text was cut to fit, so the buffer is full and reading
        // ends.
        if (rc != SQL_SUCCESS) break;
    }
    // Without any record the failure has no candidate (an invalid handle, say): a database
    // error, never a quiet "no data".
    const int32_t candidate = records == 0 ? 0 : native;
    // This works on the joined text, so only tags at the very start, those of the first record,
    // are dropped.
    dropTags(message);
    if (out && size > 0) snprintf(out, size_t(size), "%s", message);
    const bool lock = recordLockRequested(h, c);
    const ZemoClass cls = ZemoObjClassOf(h);
    const auto translate = cls ? zemoGetSlot<DBAPI_TranslateError>(*cls) : nullptr;
    // The command of the current parse takes precedence over the one passed in; the translator may
    // get null.
    DbCmd* current = h->pParse ? h->pParse->hCmd : c;
    const int32_t status =
        odbcCandidateStatus(state, candidate, message, lock, translate, current);
    // Other results, such as a duplicate key or a lock conflict, go to the trace but raise no
    // event.
    if (status == QGRC_DBERROR || status == QGRC_CONNDROPPED) {
        char first[160];
        snprintf(first, sizeof first, "User Thread 0x%lx ODBC SQL Error %d [%d] Status %s\n",
                 static_cast<unsigned long>(syscall(SYS_gettid)), int(status), int(candidate),
                 state);
        char second[256];
        snprintf(second, sizeof second, "%.255s", message);
        evtReport(3, 0xC0000002u, 2, first, second);
    }
    ZemoTrace("ODBCSqlError: [%s] native %d candidate %d status %d: %s\n", state, int(native),
              int(candidate), int(status), message);
    if (c) dbApiCmdExecuteErrorReport(c, status);
    return status;
}

// The sign of the candidate does not matter, and the command is not used. The INFMIX and P2000
// translators end here as well.
int32_t DB2TranslateError(DbCmd*, int32_t candidate) {
    const int32_t common = commonTranslation(absOf(candidate));
    return common ? common : QGRC_DBERROR;
}

int32_t INFMIXTranslateError(DbCmd* current, int32_t candidate) {
    return DB2TranslateError(current, candidate);
}

int32_t P2000TranslateError(DbCmd* current, int32_t candidate) {
    if (absOf(candidate) == 4994) return QGRC_DUPKEY;
    return DB2TranslateError(current, candidate);
}

// Native error 1222 is judged by the statement that met it; other numbers go through the shared
// table.
int32_t SQLSRVTranslateError(DbCmd* current, int32_t candidate) {
    ZemoTrace(">> SQLSRVTranslateError hCmd(%p) ZEMO_ERROR(native_error:%d)(%d)\n",
              static_cast<void*>(current), int(candidate), int(candidate));
    const int32_t n = absOf(candidate);
    int32_t status;
    if (n == 1222) {
        status = QGRC_LOCKED;
        DbDrv* drv = current && current->hDB && current->hDB->dbCb ? current->hDB->dbCb->pDrv
                                                                   : nullptr;
        PrmCB* prm = current ? odbcPrmOf(current) : nullptr;
        // A missing driver, command or parameter block leaves QGRC_LOCKED. Only command type 7
        // without access flags, on a driver with table locking, gets QGRC_DBERROR.
        if (drv && drv->bTableLocking && prm && prm->Prm.nCmdType == 7 && prm->Prm.fAccess == 0) {
            status = QGRC_DBERROR;
        }
    } else {
        // A candidate already set to -54 is handled here as 54 and becomes QGRC_LOCKED without the
        // look at the parameter block.
        const int32_t common = commonTranslation(n);
        status = common ? common : QGRC_DBERROR;
    }
    ZemoTrace("<< SQLSRVTranslateError nSqlErr(%d)\n", int(status));
    return status;
}
