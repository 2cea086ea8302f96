// The PostgreSQL driver (pg_driver.h).
#include "kernel/sql/drivers/pg/pg_driver.h"

#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "kernel/config/config.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbapi_text.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/seq_shift.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "platform/dl/dl.h"

namespace {

// ---- the shim ------------------------------------------------------------------------------
struct PgEntries {
    // The entries from here to resultErrorField are required: bindAll refuses the library when one
    // is missing. The two after them may stay null, so code that uses them tests the pointer
    // first.
    PGconn* (*connectdbParams)(const char* const*, const char* const*, int);
    void (*finish)(PGconn*);
    char* (*errorMessage)(const PGconn*);
    ConnStatusType (*status)(const PGconn*);
    PGresult* (*exec)(PGconn*, const char*);
    PGresult* (*prepare)(PGconn*, const char*, const char*, int, const Oid*);
    PGresult* (*execPrepared)(PGconn*, const char*, int, const char* const*, const int*,
                              const int*, int);
    int (*ntuples)(const PGresult*);
    int (*nfields)(const PGresult*);
    char* (*getvalue)(const PGresult*, int, int);
    int (*getlength)(const PGresult*, int, int);
    Oid (*ftype)(const PGresult*, int);
    ExecStatusType (*resultStatus)(const PGresult*);
    char* (*resultErrorMessage)(const PGresult*);
    char* (*resultErrorField)(const PGresult*, int);
    // Not a shim entry: the client library's count of changed rows, found through the shim's
    // own dependency when it has one.
    char* (*cmdTuples)(PGresult*);
    // Nor this one: results are freed through it when it is there (a fake shim has none).
    void (*clear)(PGresult*);
};

// Room for 382 characters and the closing zero. loadOnce turns down a longer path, and gPath then
// holds the shortened text for the messages.
constexpr size_t kPathSize = 383;
std::mutex gLoadMutex;
bool gLoadAttempted = false;  // written once under gLoadMutex, then read-only
// Set only when the library opened and the required entries were found. With gUsable false, a
// non-null gModule means the library opened but lacked an entry; init_qgdbpgres_load picks its
// trace text by that.
bool gUsable = false;
void* gModule = nullptr;
char gPath[kPathSize];
std::string gLoadError;
PgEntries gPq{};
int gLoadAttempts = 0;

// Indexed by bind type number, 1 to 14. bind appends the name as a cast after the placeholder, so
// type 2 as the first parameter gives "$1::numeric".
const char* const kTypeNames[15] = {nullptr,   "varchar", "numeric", "timestamp", "timestamp",
                                    "bytea",   "bytea",   "text",    "float",     "oid",
                                    "numeric", "text",    "varchar", "varchar",   "float"};

// Fills gPq by writing each symbol straight into its slot and stops at the first missing name.
// Since loadOnce cleared gPq beforehand, the slots after that point stay null.
bool bindAll(void* m) {
    struct Entry {
        const char* name;
        void** slot;
    };
    const Entry entries[] = {
        {"zmPQconnectdbParams", reinterpret_cast<void**>(&gPq.connectdbParams)},
        {"zmPQfinish", reinterpret_cast<void**>(&gPq.finish)},
        {"zmPQerrorMessage", reinterpret_cast<void**>(&gPq.errorMessage)},
        {"zmPQstatus", reinterpret_cast<void**>(&gPq.status)},
        {"zmPQexec", reinterpret_cast<void**>(&gPq.exec)},
        {"zmPQprepare", reinterpret_cast<void**>(&gPq.prepare)},
        {"zmPQexecPrepared", reinterpret_cast<void**>(&gPq.execPrepared)},
        {"zmPQntuples", reinterpret_cast<void**>(&gPq.ntuples)},
        {"zmPQnfields", reinterpret_cast<void**>(&gPq.nfields)},
        {"zmPQgetvalue", reinterpret_cast<void**>(&gPq.getvalue)},
        {"zmPQgetlength", reinterpret_cast<void**>(&gPq.getlength)},
        {"zmPQftype", reinterpret_cast<void**>(&gPq.ftype)},
        {"zmPQresultStatus", reinterpret_cast<void**>(&gPq.resultStatus)},
        {"zmPQresultErrorMessage", reinterpret_cast<void**>(&gPq.resultErrorMessage)},
        {"zmPQresultErrorField", reinterpret_cast<void**>(&gPq.resultErrorField)},
    };
    for (const Entry& e : entries) {
        *e.slot = platform::dl::symbol(m, e.name);
        if (!*e.slot) {
            gLoadError = std::string("missing entry ") + e.name;
            return false;
        }
    }
    *reinterpret_cast<void**>(&gPq.cmdTuples) = platform::dl::symbol(m, "PQcmdTuples");
    *reinterpret_cast<void**>(&gPq.clear) = platform::dl::symbol(m, "PQclear");
    return true;
}

// The caller must hold gLoadMutex. The attempt is marked before any work starts, so a failed load
// is final for the process: later connections get the remembered gLoadError and the disk is not
// tried again.
void loadOnce() {
    ++gLoadAttempts;
    gLoadAttempted = true;
    gPq = PgEntries{};
    const char* home = getConfigString("kalvo.virtualMachine.vm.public.home");
    const std::string path =
        std::string(home ? home : "") + "/" + platform::dl::libraryFileName("pgshim");
    // Filled before the first check that can fail, because the load traces and sqlError quote this
    // path when explaining a failure.
    snprintf(gPath, sizeof gPath, "%s", path.c_str());
    if (path.size() > kPathSize - 1) {
        gLoadError = "path longer than 382 characters";
        return;
    }
    std::string error;
    gModule = platform::dl::open(path, nullptr, &error);
    if (!gModule) {
        gLoadError = error.empty() ? "Unkown Error" : error;
        return;
    }
    gUsable = bindAll(gModule);
}

void init_qgdbpgres_load() {
    {
        // The lock is taken on later calls too. Passing through it makes the loading thread's
        // writes visible here, so gUsable and gModule can be read below without it; nothing
        // changes them after the one attempt.
        std::lock_guard<std::mutex> lock(gLoadMutex);
        if (!gLoadAttempted) loadOnce();
    }
    if (gUsable) return;
    if (gModule) {
        ZemoTrace("init_qgdbpgres_load:Could not load functions from KALVO PostgreSQL shared "
                  "library [ %s ]\n", gPath);
    } else {
        ZemoTrace("init_qgdbpgres_load:Could not load KALVO PostgreSQL shared library [ %s ]\n",
                  gPath);
    }
    // openConn has already put the same code in the connection's pending status, which is how
    // sqlError comes to build the message with the path and the load error.
    ZemoXcptThrow(QGRC_LIBLOAD);
}

// ---- the objects ---------------------------------------------------------------------------
struct PgApi {
    // Must stay the first member: api() turns a DbApi pointer into a PgApi pointer by a plain
    // cast. The same holds for the base members of PgCmd and PgSqlda.
    DbApi base;
    char collation[8];
    int16_t handleNull;
    PGconn* conn;
    // Zero means open. A positive value is the libpq status of a failed connect, and a failed
    // library load leaves QGRC_LIBLOAD here; sqlError turns all of these into driver codes.
    int32_t connStatus;  // -1 null handle, -2 bad connection text, -3 error reported
    int32_t lastStatus;  // of the last connection-level statement, -1 when none
    // Owned by the connection and replaced by the next execConn, so a pointer into its message
    // text does not outlive the next connection-level statement.
    PGresult* lastResult;
    int32_t transaction;  // 0 none, 1 started
    int16_t waitOnLock;
    int16_t aborted;   // a statement failed in the open transaction
    int32_t pending;   // the status a failed OpenConn raises
    int32_t commands;  // commands numbered so far: each statement name is the connection's own
};

// kPrepared means the server knows the statement under the command's name. kHasResult allows
// fetching, and kCounted says that nRows and nFields were read from the current result. kSavepoint
// says that a lock attempt ran behind a savepoint, which decides how a later retry recovers from
// kLockFailed.
constexpr int32_t kPrepared = 0x1, kHasResult = 0x2, kCounted = 0x4, kForUpdate = 0x10,
                  kLockFailed = 0x20, kSavepoint = 0x40, kShiftPending = 0x100;

struct PgCmd {
    DbCmd base;
    int32_t flags;
    int32_t resultStatus;
    // Owned; replace it through setResult or releaseResult so that the old one is freed.
    PGresult* result;
    int32_t number;
    char* name;
    // The text last given to the server for this command. parse compares new text with it to
    // decide whether the prepared statement can be used again.
    SmartBuf* prepared;
    int32_t nBound;
    int32_t nParams;
    int32_t inCapacity;
    // The array belongs to the command, but its strings are the buf members of the input area's
    // variables, so that area must live until the statement has run.
    const char** values;
    int32_t resultFormat;
    int32_t nFields;
    int32_t nRows;
    // The index of the row the next fetch will read, counted from 0.
    int32_t curRow;
};

struct PgVar {
    int16_t type;
    int32_t length;
    void* data;
    // Stands in for the indicator when the caller bound none, so conversion can always write one.
    int16_t scratchInd;
    int16_t* ind;
    char name[33];
    int16_t precision;
    int16_t scale;
    // The text exchanged with libpq, owned by the variable. bind makes it twice the field length
    // plus two bytes, so a length of 10 gives 22.
    char* buf;
    // The length the server reported, even when fewer bytes fitted in buf. restoreVar needs the
    // full figure to notice truncation and overflow.
    int32_t fetched;
    int32_t bufSize;
};

struct PgSqlda {
    DbSqlda base;
    PgVar* vars;
    int16_t nAlloc;
};
static_assert(kZemoObjectType<PgApi> && kZemoObjectType<PgCmd> && kZemoObjectType<PgSqlda>);

// Class handles are per thread, so a thread has to go through PGRESClass before objects can be
// created from them.
thread_local ZemoClass tApi = nullptr;
thread_local ZemoClass tCmd = nullptr;
thread_local ZemoClass tSqlda = nullptr;

PgApi* api(DbApi* h) { return reinterpret_cast<PgApi*>(h); }
PgCmd* pcmd(DbCmd* c) { return reinterpret_cast<PgCmd*>(c); }
PgSqlda* psqlda(DbSqlda* s) { return reinterpret_cast<PgSqlda*>(s); }

PrmCB* prmOf(DbCmd* c) {
    auto* owner = static_cast<CmdCB*>(c->owner);
    return owner ? owner->pPrmCB : nullptr;
}
// Gives 0 when the command has no owner; endTransaction then has to judge by the result whether it
// was a select.
int16_t cmdTypeOf(DbCmd* c) {
    PrmCB* p = prmOf(c);
    return p ? p->Prm.nCmdType : 0;
}

// Holds `r` in `slot`, freeing the result held there before.
void setResult(PGresult** slot, PGresult* r) {
    // Storing the same pointer again must not free it, hence the comparison. Without a clear entry
    // the old result is just dropped.
    if (*slot && *slot != r && gPq.clear) gPq.clear(*slot);
    *slot = r;
}
void clearResult(PGresult** slot) { setResult(slot, nullptr); }

// ---- connection-level statements -----------------------------------------------------------
// PQexec on the connection; the status and result become the connection's last ones.
int32_t execConn(PgApi* a, const char* text) {
    // Replacing lastResult here frees the previous one. PQexec can return null, which is recorded
    // as status -1 so that it cannot be mistaken for a libpq result status.
    setResult(&a->lastResult, gPq.exec(a->conn, text));
    a->lastStatus = a->lastResult ? int32_t(gPq.resultStatus(a->lastResult)) : -1;
    return a->lastStatus;
}

[[noreturn]] void raiseConn(PgApi* a, int32_t status) {
    dbApiRaiseError(&a->base, nullptr);
    ZemoXcptThrow(status);
}

// Safe to repeat: with a transaction already open nothing is sent. That lets exec and execFetch
// call it before every statement that needs one, while the first call alone sends START
// TRANSACTION.
void beginTransaction(DbCmd* c) {
    PgApi* a = api(c->hDB);
    if (a->transaction == 0) {
        PgCmd* p = pcmd(c);
        const int32_t st = execConn(a, "START TRANSACTION");
        if (st != PGRES_COMMAND_OK) {
            dbApiRaiseError(c->hDB, nullptr);
            ZemoTrace("PGRESBeginTransaction: failed [%ld] [%s]\n", long(st),
                      p->name ? p->name : "");
            ZemoXcptThrow(-st);
        }
        a->aborted = 0;
    }
    a->transaction = 1;
}

void deallocateStatement(PgApi* a, const char* name) {
    char text[280];
    // The name is quoted because PostgreSQL folds unquoted identifiers to lower case, while
    // PQprepare keeps the name as given. Without quotes "ORDERS7" would be looked up as "orders7"
    // and not found.
    snprintf(text, sizeof text, "DEALLOCATE \"%.249s\"", name);
    const int32_t st = execConn(a, text);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_SINGLE_TUPLE) {
        dbApiRaiseError(&a->base, nullptr);
        ZemoTrace("PGRESDeallocateStatement: [%s] failed [ %d ]\n", name, int(st));
        ZemoXcptThrow(st > 0 ? -st : QGRC_FAIL);
    }
}

// ---- connection class ----------------------------------------------------------------------
int16_t apiVInit(void* o, const void*) {
    PgApi* a = static_cast<PgApi*>(o);
    a->conn = nullptr;
    a->lastResult = nullptr;
    a->lastStatus = -1;
    a->transaction = 0;
    return 1;
}
int16_t apiVDel(void*) { return 1; }
size_t apiVSizeOf(const void*) { return sizeof(PgApi); }
ZemoClass apiVClassOf(void*) { return tApi; }

DbApi* openConn(ZemoClass cls, DbCb* dbCb, const char* connection, const char* collation,
                int16_t waitOnLock) {
    // Declared outside the protected body so that the failure handler can see how far the opening
    // got and take down what exists.
    PgApi* a = nullptr;
    return zemoProtect(
        [&]() -> DbApi* {
            const DbApiCreateArgs args{dbCb};
            a = static_cast<PgApi*>(zemoNotNull(ZemoObjCreate(nullptr, cls, &args)));
            a->handleNull = a->base.odbcHandleNull;
            // pending is set ahead of each step that may throw, and the handler copies it to
            // connStatus. Whatever throws, sqlError then finds the code of the step that was
            // running.
            a->pending = QGRC_LIBLOAD;
            init_qgdbpgres_load();
            char user[kConnPartSize], password[kConnPartSize], host[kConnPartSize],
                db[kConnPartSize];
            int port = 5432;
            a->pending = -2;
            if (!ParseConnectString(connection ? connection : "", user, password, host, &port,
                                    db)) {
                ZemoTrace("PGRESOpenConn: parse connection string failed\n");
                a->connStatus = -2;
                ZemoXcptThrow(-2);
            }
            // A connection text that names port 0 gets the default port as well, just like one
            // that names none.
            if (port == 0) port = 5432;
            char portText[16];
            snprintf(portText, sizeof portText, "%u", unsigned(port));
            ZemoTrace("PGRESOpenConn: [%s@%s:%s/%s]\n", user, host, portText, db);
            // The two arrays run in parallel and end at the null key. The null value for
            // connect_timeout makes libpq treat that option as not given.
            const char* keys[] = {"host", "port", "dbname", "user", "password",
                                  "connect_timeout", nullptr};
            const char* values[] = {host, portText, db, user, password, nullptr, nullptr};
            a->conn = gPq.connectdbParams(keys, values, 0);
            memset(password, 0, sizeof password);
            if (!a->conn) {
                ZemoTrace("zmPGRESOpenConn failed: returned null connection handle\n");
                a->pending = -1;
                a->connStatus = -1;
                ZemoXcptThrow(-1);
            }
            // A non-null handle does not mean a connection: libpq also returns one for a failed
            // connect, and that handle carries the error message. So the status is tested
            // separately.
            const int st = int(gPq.status(a->conn));
            if (st != CONNECTION_OK) {
                ZemoTrace("zmPGRESOpenConn failed: error %d\n", st);
                a->pending = st;
                a->connStatus = st;
                ZemoXcptThrow(QGRC_NOCONNECT);
            }
            a->connStatus = 0;
            if (collation && collation[0]) {
                // At most seven characters are kept. hiChar later looks at the first of them.
                snprintf(a->collation, sizeof a->collation, "%s", collation);
                const int32_t s = execConn(a, "SET SESSION CHARACTERISTICS AS TRANSACTION "
                                              "ISOLATION LEVEL READ COMMITTED");
                // A refusal is traced and the connection is still handed out; this step does not
                // make the opening fail.
                if (s != PGRES_COMMAND_OK) {
                    const char* e = a->lastResult ? gPq.resultErrorMessage(a->lastResult) : nullptr;
                    ZemoTrace("PGRESSetSessionCharacteristics: [ %s ] failed [%ld] [%s]\n", db,
                              long(s), e && e[0] ? e : "Undefined Error");
                }
            }
            a->waitOnLock = waitOnLock;
            ZemoTrace("PGRESOpenConn: connection %p collation [%s] wait on lock %d\n",
                      static_cast<void*>(a), a->collation, int(waitOnLock));
            return &a->base;
        },
        [&](int32_t) -> DbApi* {
            if (a) {
                a->connStatus = a->pending;
                // The error is raised while conn still exists, because sqlError reads the text
                // from it. Finishing the connection first would leave it pointing at freed memory.
                dbApiRaiseError(&a->base, nullptr);
                clearResult(&a->lastResult);
                if (a->conn) gPq.finish(a->conn);
                a->conn = nullptr;
                ZemoObjDelete(&a);
            }
            ZemoTrace("PGRESOpenConn Failed\n");
            ZemoXcptRaise();
            return nullptr;
        });
}

void closeConn(DbApi* h) {
    zemoProtect(
        [&]() {
            PgApi* a = api(h);
            // The command queue goes while the connection is still open, since releasing a
            // prepared command sends DEALLOCATE over conn. conn is cleared after finish so that
            // nothing tests or uses the dead handle.
            SmartQ_Delete(&h->cmdQ);
            clearResult(&a->lastResult);
            if (a->conn) gPq.finish(a->conn);
            a->conn = nullptr;
            ZemoObjDelete(&h);
        },
        [&](int32_t) {
            dbApiRaiseError(h, nullptr);
            ZemoTrace("PGRESCloseConn XCPT_CATCH\n");
            ZemoXcptRaise();
        });
}

// Commit and Rollback: every select of the connection loses its result, then the transaction's
// end is sent when one is open.
int32_t endTransaction(DbApi* h, const char* verb, const char* name) {
    PgApi* a = api(h);
    bool abortedCommit = false;
    return zemoProtect(
        [&]() -> int32_t {
            for (SmartQItem* i = SmartQ_First(h->cmdQ); i; i = SmartQ_Next(h->cmdQ, i)) {
                auto* c = static_cast<DbCmd*>(SmartQ_ItemData(i));
                PgCmd* p = pcmd(c);
                // A command without a known type (0) counts as a select when it holds a result
                // with rows. Writes are skipped and keep their state.
                const bool select = cmdTypeOf(c) == 1 ||
                                    (cmdTypeOf(c) == 0 && (p->flags & kHasResult) &&
                                     (p->resultStatus == PGRES_TUPLES_OK ||
                                      p->resultStatus == PGRES_SINGLE_TUPLE));
                if (!select) continue;
                ZemoTrace("%s Reset cmd %p [ %s ]\n", name, static_cast<void*>(c),
                          p->name ? p->name : "");
                dbApiCmdReset(c);
                // A savepoint ends with its transaction, so a flag left standing would make the
                // next execFetch roll back to one the server no longer has.
                p->flags &= ~(kLockFailed | kSavepoint);
            }
            if (a->transaction == 1) {
                // Both flags are cleared before the statement is sent, so even when it fails the
                // connection counts as having no transaction and the next write starts a new one.
                a->transaction = 0;
                const bool wasAborted = a->aborted != 0;
                a->aborted = 0;
                const int32_t st = execConn(a, verb);
                if (st != PGRES_COMMAND_OK) {
                    ZemoTrace("%s: failed [%ld]\n", name, long(st));
                    ZemoXcptThrow(QGRC_FAIL);
                }
                // PostgreSQL answers COMMIT in a failed transaction by rolling back, and still
                // reports the command as successful. The status alone would pass lost work off as
                // committed, so the remembered aborted flag turns it into an error.
                if (wasAborted && strcmp(verb, "COMMIT") == 0) {
                    abortedCommit = true;
                    ZemoXcptThrow(QGRC_DBERROR);
                }
            }
            return 0;
        },
        [&](int32_t) -> int32_t {
            ZemoTrace("%s: XCPT_CATCH\n", name);
            // The server reported success here, so there is no server text to fetch; the message
            // is supplied directly.
            if (abortedCommit) {
                qgDbMgrSetError(QGRC_DBERROR, "transaction rolled back after an earlier error",
                                h->dbCb);
            } else {
                dbApiRaiseError(h, nullptr);
            }
            ZemoXcptRaise();
            return QGRC_FAIL;
        });
}
int32_t commit(DbApi* h, int32_t) { return endTransaction(h, "COMMIT", "PGRESCommit"); }
int32_t rollback(DbApi* h, int16_t) { return endTransaction(h, "ROLLBACK", "PGRESRollback"); }

bool lostConnection(PgApi* a, const char* state) {
    // SQLSTATE class 08 is the connection exceptions. The check of conn also catches a loss for
    // which the server could send no state.
    if (state && strncmp(state, "08", 2) == 0) return true;
    return a->conn && gPq.status(a->conn) == CONNECTION_BAD;
}

// Turns the last failure into a driver status and a message. With a command as handle it reads
// that command's result; with null it reads the connection's last statement or connStatus. It has
// to run before the result is released or the connection finished, and it also updates flags that
// later calls depend on.
int32_t sqlError(DbApi* h, void* handle, char* out, int32_t size) {
    PgApi* a = api(h);
    std::string text;
    int32_t status = 0;
    const char* kind = "Session";
    if (handle) {
        kind = "Statement";
        PgCmd* p = static_cast<PgCmd*>(handle);
        const char* state = nullptr;
        if (p->result) {
            const char* m = gPq.resultErrorMessage(p->result);
            text = m ? m : "";
            state = gPq.resultErrorField(p->result, PG_DIAG_SQLSTATE);
        } else if (p->resultStatus == -1 && !(p->flags & kPrepared)) {
            text = "SQL statement could not be prepared";
        } else {
            text = "Unknown error";
        }
        switch (p->resultStatus) {
            // A command that succeeded but was expected to return rows is reported as no data.
            // execFetch relies on this when a statement yields no row set.
            case PGRES_COMMAND_OK: status = p->result ? QGRC_NODATA : 0; break;
            case PGRES_TUPLES_OK:
            case PGRES_SINGLE_TUPLE: status = 0; break;
            case PGRES_NONFATAL_ERROR: status = QGRC_DRVFAIL340; break;
            case PGRES_FATAL_ERROR:
                // 55P03 is lock_not_available, as raised under NOWAIT, and 23505 is
                // unique_violation. Callers can act on these two, so they get codes of their own;
                // other fatal errors become invalid SQL.
                if (state && strcmp(state, "55P03") == 0) {
                    status = QGRC_LOCKED;
                } else if (state && strcmp(state, "23505") == 0) {
                    status = QGRC_CONSTRAINT;
                } else {
                    status = QGRC_INVALIDSQL;
                }
                break;
            case PGRES_EMPTY_QUERY: status = QGRC_INVALIDSQL; break;
            default: status = QGRC_DBERROR; break;
        }
        // Checked after the mapping so that a dropped connection outranks the statement's own
        // code. Success and no data are left as they are.
        if (status != 0 && status != QGRC_NODATA && lostConnection(a, state)) {
            status = QGRC_CONNDROPPED;
        }
        // A side effect the next execFetch depends on: it must undo the failed lock attempt before
        // it can run the select again.
        if (status == QGRC_LOCKED && (p->flags & kForUpdate)) p->flags |= kLockFailed;
    } else {
        if (a->conn) {
            const char* m = nullptr;
            // A failed statement's own result has the more exact text. Otherwise the message comes
            // from the connection, which also covers a null result and a failed connect.
            if (a->lastStatus >= 0 && a->lastStatus != PGRES_COMMAND_OK && a->lastResult) {
                m = gPq.resultErrorMessage(a->lastResult);
            } else {
                m = gPq.errorMessage(a->conn);
            }
            text = m ? m : "";
            // Marks an open connection as having reported an error. Codes from a failed opening
            // are kept, because the mapping below still needs them.
            if (a->connStatus == 0 || a->connStatus == -3) a->connStatus = -3;
        } else {
            text = a->connStatus == -1   ? "NULL connection handle - out of memory"
                   : a->connStatus == -2 ? "Bad connection string"
                                         : "Unknown error";
        }
        const int32_t c = a->connStatus;
        if (c == 0) {
            status = 0;
        } else if (c == CONNECTION_BAD) {
            status = QGRC_NOCONNECT;
        } else if (c > 0) {
            status = QGRC_DBERROR;
        } else if (c == -3) {
            // The same -3 has two meanings, told apart by asking libpq now: a connection gone bad
            // is reported as dropped, a live one as a database error.
            status = a->conn && gPq.status(a->conn) == CONNECTION_BAD ? QGRC_CONNDROPPED
                                                                        : QGRC_DBERROR;
        } else if (c == -2) {
            status = QGRC_NOCONNECT;
        } else if (c == -1) {
            status = QGRC_DRVFAIL;
        } else {
            status = c;
        }
        if (status == QGRC_LIBLOAD) {
            text = std::string("Problem loading shared library ") + gPath + " : " +
                   (gLoadError.empty() ? "Unkown Error" : gLoadError);
            if (text.size() > 511) text.resize(511);
        }
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    ZemoTrace("PGRESSqlError: %s Error [ %s ]\n", kind, text.c_str());
    if (out && size > 0) snprintf(out, size_t(size), "%s", text.c_str());
    return status;
}

DbCmd* newCommand(DbApi* h) {
    return zemoProtect(
        [&]() -> DbCmd* {
            DbCmd* c = dbApiAllocCmd(h, tCmd);
            PgCmd* p = pcmd(c);
            dbApiCmdResetParams(c);
            c->flags &= ~(DBCMD_INBOUND | DBCMD_OUTBOUND);
            // Numbered in order of making, never by the count of live commands: a command made
            // after another was freed must not take a name a live one holds.
            if (!(p->flags & kPrepared) && p->number == 0) p->number = ++api(h)->commands;
            return c;
        },
        [&](int32_t status) -> DbCmd* {
            if (status != QGRC_NOCURSORS) dbApiRaiseError(h, nullptr);
            ZemoTrace("PGRESCMD: --> Cmd Failed : XCPT_RAISE\n");
            ZemoXcptRaise();
            return nullptr;
        });
}

DbSqlda* newSqlda(DbApi* h, int16_t capacity) { return dbApiAllocSqlda(h, tSqlda, capacity); }

// ---- dialect -------------------------------------------------------------------------------
void sqlVarName(DbApi* h, const char* name) {
    (void)name;
    ParseCtx* ctx = h->pParse;
    // The number is one past the parameters counted so far and is not advanced here; bind counts
    // it when it binds the variable. Writing the name first and binding next keeps $1, $2 and so
    // on in step with the values.
    const int32_t n = ctx && ctx->hCmd ? pcmd(ctx->hCmd)->nParams + 1 : 1;
    char text[16];
    snprintf(text, sizeof text, "$%d", int(n));
    if (ctx) qgSqlText(ctx, text);
}
void sqlForUpdOf(DbApi* h) {
    ParseCtx* ctx = h->pParse;
    if (!ctx) return;
    if (ctx->prmCb && qgPrmCbIsFSql(ctx->prmCb) && qgPrmCbIsFSql2(ctx->prmCb)) return;
    qgSqlText(ctx, " FOR UPDATE ");
    qgSqlMarkBuf(ctx);
}
void sqlNoWait(DbApi* h) {
    ParseCtx* ctx = h->pParse;
    if (!ctx) return;
    // With NOWAIT a held lock makes the server fail at once with 55P03, which sqlError reports as
    // locked. When waiting is allowed nothing is added and the statement blocks.
    if (api(h)->waitOnLock == 0) qgSqlText(ctx, " NOWAIT ");
    qgSqlMarkBuf(ctx);
}
void sqlOrderBy(DbApi* h) {
    ParseCtx* ctx = h->pParse;
    // A table cursor opened for update gets no ORDER BY from this driver.
    if (ctx && ctx->tab && qgSqlTabIsUpd(ctx->tab)) return;
    dbAfxSqlOrderBy(h);
}
void sqlSelCurOf(DbApi*, TabCursor*) {}
int16_t sqlWhCurOf(DbApi* h) { return dbApiSqlWhKeys(h); }
int16_t dateLen(DbApi*) { return 13; }
uint8_t hiChar(DbApi* h) {
    const char c = api(h)->collation[0];
    switch (c) {
        case '0': case '9': case 'A': case 'Z': case 'a': case 'z': return uint8_t(c);
        case '7': return uint8_t('z');
        default: return 252;
    }
}
const unsigned char* mbHiChar(DbApi*, int16_t) { return nullptr; }
int16_t setCursorType(void*) { return 1; }
int32_t translateError(DbCmd*, int32_t) { return QGRC_DBERROR; }
int16_t stmtTimeOut(DbApi*, void*, int32_t) { return 0; }
int32_t connectTimeOut(DbApi*, int32_t) { return 0; }
int32_t lockTimeOut(DbApi*, int32_t) { return 0; }

void sqlShift(DbApi* h);

// ---- commands ------------------------------------------------------------------------------
void freeParams(PgCmd* p) { ZemoFreeMem(&p->values); }

// Drops the result together with the flags that describe it. The status goes to -1 as well, so
// code that still needs the old status must copy it first.
void releaseResult(PgCmd* p) {
    clearResult(&p->result);
    p->flags &= ~(kHasResult | kCounted);
    p->resultStatus = -1;
}

int16_t cmdVInit(void* o, const void*) {
    PgCmd* p = static_cast<PgCmd*>(o);
    p->curRow = -1;
    p->resultStatus = -1;
    return 1;
}
void releaseCmd(DbCmd* c);
int16_t cmdVDel(void* o) {
    auto* c = static_cast<DbCmd*>(o);
    PgCmd* p = pcmd(c);
    // Deletion must not throw: a failing DEALLOCATE is cleared here, and the memory below is
    // released either way.
    zemoProtect([&]() { releaseCmd(c); }, [&](int32_t) { ZemoXcptClear(); });
    freeParams(p);
    SmartBuf_Delete(&p->prepared);
    return 1;
}
size_t cmdVSizeOf(const void*) { return sizeof(PgCmd); }
ZemoClass cmdVClassOf(void*) { return tCmd; }
void cmdNothing(DbCmd*) {}

// Drops the result but leaves the statement prepared under its name, so the same text can run
// again without another prepare. releaseAndReset is the variant that also deallocates.
void resetCmd(DbCmd* c) {
    releaseResult(pcmd(c));
    c->flags &= ~(DBCMD_EXECUTED | DBCMD_ROW | DBCMD_EOD);
    dbAfxCmdReset(c);
}
void resetParams(DbCmd* c) {
    PgCmd* p = pcmd(c);
    p->curRow = -1;
    p->nParams = 0;
    p->inCapacity = 0;
    p->nFields = 0;
    p->nRows = 0;
}
void releaseCmd(DbCmd* c) {
    PgCmd* p = pcmd(c);
    const bool prepared = (p->flags & kPrepared) != 0;
    // kShiftPending is deliberately absent from this list. After a shift's DELETE, parsing the
    // SELECT releases the old statement through here, and the mark set by sqlShift must survive
    // until exec sees it.
    p->flags &= ~(kPrepared | kHasResult | kCounted | kForUpdate | kLockFailed | kSavepoint);
    releaseResult(p);
    if (p->name) {
        // Forgotten first, so that a failing DEALLOCATE leaves nothing behind.
        char name[160];
        snprintf(name, sizeof name, "%s", p->name);
        ZemoFreeMem(&p->name);
        PgApi* a = api(c->hDB);
        // Asks the server only when it knows the statement and can be reached. prepared was read
        // before the flags were cleared for this test.
        if (prepared && a->conn && gPq.status(a->conn) == CONNECTION_OK) {
            deallocateStatement(a, name);
        }
    }
}

// The Release slot: the statement deallocated, then the command reset.
void releaseAndReset(DbCmd* c) {
    releaseCmd(c);
    resetCmd(c);
}

// Builds the server-side name from the table, if any, and the command's number. With table ORDERS
// and number 7 this gives "ORDERSFF7" when qgPrmCbIsFSql holds and "ORDERS7" otherwise; the first
// kind without a table uses the connection's address instead.
void makeName(DbCmd* c) {
    PgCmd* p = pcmd(c);
    PrmCB* prm = prmOf(c);
    const char* table = prm && prm->Prm.cTabName[0] ? prm->Prm.cTabName : nullptr;
    const bool fsql = prm ? qgPrmCbIsFSql(prm) != 0 : true;
    char name[160];
    if (fsql && !table) {
        snprintf(name, sizeof name, "FF%pStmt%ld", static_cast<void*>(c->hDB), long(p->number));
    } else {
        snprintf(name, sizeof name, fsql ? "%sFF%ld" : "%s%ld", table ? table : "",
                 long(p->number));
    }
    p->name = static_cast<char*>(ZemoAllocMem(strlen(name) + 1));
    memcpy(p->name, name, strlen(name) + 1);
}

int32_t parse(DbCmd* c, SmartBuf* text) {
    PgCmd* p = pcmd(c);
    PgApi* a = api(c->hDB);
    const int32_t len = SmartBuf_DataLen(text);
    const unsigned char* bytes = SmartBuf_Ptr(text);
    // The same text again keeps the server's statement and costs no round trip. Different text
    // must release the old statement first, since a second prepare under a name in use is refused.
    if (p->flags & kPrepared) {
        if (p->prepared && SmartBuf_DataLen(p->prepared) == len &&
            memcmp(SmartBuf_Ptr(p->prepared), bytes, size_t(len)) == 0) {
            ZemoTrace("PGRESCmdParse: Reusing Statement %s\n", p->name);
            return 0;
        }
        ZemoTrace("PGRESCmdParse: Deallocating Statement %s\n", p->name);
        releaseCmd(c);
    }
    if (!p->name) makeName(c);
    PrmCB* prm = prmOf(c);
    // Remembered for execFetch, which guards such selects with a savepoint or a transaction, and
    // for sqlError, which marks a lock failure only on them.
    if (prm && qgPrmCbIsUpd(prm)) {
        p->flags |= kForUpdate;
    } else {
        p->flags &= ~kForUpdate;
    }
    if (!p->prepared) {
        p->prepared = SmartBuf_Create(512, 50, 4096);
    } else {
        SmartBuf_Init(p->prepared);
    }
    // A copy is kept because the caller's buffer can be reused, as sqlShift does, while traces and
    // the next comparison need this text. The closing zero is required by PQprepare and is not
    // part of the compared length.
    SmartBuf_PutBytes(p->prepared, bytes, len);
    SmartBuf_Terminate(p->prepared);
    // No parameter types are passed; the server takes them from the "::type" casts that bind wrote
    // into the text.
    setResult(&p->result, gPq.prepare(a->conn, p->name, reinterpret_cast<const char*>(SmartBuf_Ptr(p->prepared)),
                            0, nullptr));
    if (!p->result) {
        p->resultStatus = -1;
        dbApiRaiseError(c->hDB, c);
        ZemoXcptThrow(QGRC_FAIL);
    }
    p->resultStatus = gPq.resultStatus(p->result);
    if (p->resultStatus != PGRES_COMMAND_OK && p->resultStatus != PGRES_TUPLES_OK &&
        p->resultStatus != PGRES_SINGLE_TUPLE) {
        // After an error PostgreSQL refuses further work until the transaction is rolled back, so
        // a later commit has to know.
        if (a->transaction) a->aborted = 1;
        dbApiRaiseError(c->hDB, c);
        // Copied because releaseResult resets it to -1. The error is raised before the release so
        // that sqlError can still read the server's text.
        const int32_t st = p->resultStatus;
        releaseResult(p);
        ZemoXcptThrow(-st);
    }
    // The prepare's result holds no rows. Releasing it keeps fetch from taking it for data.
    releaseResult(p);
    p->flags |= kPrepared;
    return 0;
}

PgVar* varsOf(DbSqlda* s) { return s ? psqlda(s)->vars : nullptr; }

void ibind(DbCmd* c, DbSqlda* in) {
    PgCmd* p = pcmd(c);
    c->inSqlda = in;
    if (c->flags & DBCMD_INBOUND) return;
    const int32_t n = in ? in->count : 0;
    // The pointer array is sized for the old count. It is freed here and paramValues makes a new
    // one when the statement runs.
    if (n != p->nBound) freeParams(p);
    p->nBound = n;
    c->flags |= DBCMD_INBOUND;
}

void obind(DbCmd* c, DbSqlda* out) {
    c->outSqlda = out;
    pcmd(c)->resultFormat = 0;  // results are read as text
    c->flags |= DBCMD_OUTBOUND;
}

// The parameter values of the input area as they are now.
const char* const* paramValues(DbCmd* c) {
    PgCmd* p = pcmd(c);
    DbSqlda* in = c->inSqlda;
    const int32_t n = in ? in->count : 0;
    if (n == 0) return nullptr;
    if (!p->values || n != p->nBound) {
        freeParams(p);
        p->values = static_cast<const char**>(ZemoAllocMem(sizeof(char*) * size_t(n)));
        p->nBound = n;
    }
    PgVar* v = varsOf(in);
    for (int32_t i = 0; i < n; ++i) {
        const bool null = !v[i].buf || (v[i].ind ? *v[i].ind : v[i].scratchInd) < 0;
        p->values[i] = null ? nullptr : v[i].buf;
    }
    return p->values;
}

int32_t paramCount(DbCmd* c) { return c->inSqlda ? c->inSqlda->count : 0; }

int64_t changedRows(PGresult* r) {
    // Without the optional entry, or for a command that reports no count, the answer is 1, so a
    // statement that succeeded is not mistaken for one that changed nothing.
    if (!gPq.cmdTuples || !r) return 1;
    const char* t = gPq.cmdTuples(r);
    if (!t || !t[0]) return 1;
    return strtoll(t, nullptr, 10);
}

int64_t execShift(DbCmd* c);

// The common end of a failed execution. The order matters: the error is raised while the result
// still holds the server's text, the status is copied, and only then is the result released.
[[noreturn]] void raiseCmd(DbCmd* c, const char* where) {
    PgCmd* p = pcmd(c);
    PgApi* a = api(c->hDB);
    if (a->transaction) a->aborted = 1;
    p->flags &= ~kHasResult;
    dbApiRaiseError(c->hDB, c);
    ZemoTrace("%s: (%p) statement: %s [ %s ] , Failed %d\n", where, static_cast<void*>(c),
              p->name ? p->name : "",
              p->prepared ? reinterpret_cast<const char*>(SmartBuf_Ptr(p->prepared)) : "",
              int(p->resultStatus));
    const int32_t st = p->resultStatus > 0 ? -p->resultStatus : QGRC_FAIL;
    releaseResult(p);
    ZemoXcptThrow(st);
}

int64_t exec(DbCmd* c) {
    PgCmd* p = pcmd(c);
    PgApi* a = api(c->hDB);
    // An unprepared command is answered with -1 rather than an exception.
    if (!(p->flags & kPrepared)) {
        p->nRows = -1;
        return -1;
    }
    p->nFields = p->nRows = p->curRow = 0;
    releaseResult(p);
    const int16_t type = cmdTypeOf(c);
    // Writes, and the application's own statements (type 7), belong to the unit of work that
    // the session's commit or rollback ends.
    if ((type >= 2 && type <= 7) || (p->flags & kShiftPending)) beginTransaction(c);
    setResult(&p->result, gPq.execPrepared(a->conn, p->name, paramCount(c), paramValues(c),
                                           nullptr, nullptr, 0));
    if (!p->result) {
        p->resultStatus = -1;
        raiseCmd(c, "PGRESCmdExec");
    }
    p->resultStatus = gPq.resultStatus(p->result);
    int64_t rows;
    if (p->resultStatus == PGRES_COMMAND_OK) {
        // The meaning of the count depends on the result: changed rows for a command, selected
        // rows for a query.
        rows = changedRows(p->result);
    } else if (p->resultStatus == PGRES_TUPLES_OK || p->resultStatus == PGRES_SINGLE_TUPLE) {
        rows = gPq.ntuples(p->result);
    } else {
        raiseCmd(c, "PGRESCmdExec");
    }
    p->flags |= kHasResult;
    p->nRows = int32_t(rows);
    if (p->flags & kShiftPending) {
        // Cleared before the shift runs, so a failing shift is not carried over to the command's
        // next execution.
        p->flags &= ~kShiftPending;
        const int64_t moved = execShift(c);
        if (moved < 0) {
            dbApiRaiseError(c->hDB, c);
            ZemoXcptThrow(p->resultStatus > 0 ? -p->resultStatus : QGRC_FAIL);
        }
        // The caller gets the number of rows moved, not the number the locking select found.
        rows = moved;
        p->nRows = int32_t(moved);
    }
    return rows;
}

int32_t fetch(DbCmd* c);

int64_t execFetch(DbCmd* c) {
    PgCmd* p = pcmd(c);
    PgApi* a = api(c->hDB);
    if (!(p->flags & kPrepared)) return -1;
    p->nFields = p->nRows = p->curRow = 0;
    releaseResult(p);
    c->flags &= ~(DBCMD_EXECUTED | DBCMD_ROW | DBCMD_EOD);
    // The previous run of this select failed to get its lock, which left the transaction unusable.
    // It has to be repaired before the statement can run again.
    if (p->flags & kLockFailed) {
        // With a savepoint, going back to it keeps the work done earlier in the transaction.
        // Without one, the transaction was started for this select alone, so a full rollback loses
        // nothing else.
        if (p->flags & kSavepoint) {
            execConn(a, "ROLLBACK TO SAVEPOINT kalvo_lock");
            if (a->lastStatus != PGRES_COMMAND_OK) raiseConn(a, QGRC_FAIL);
            a->aborted = 0;
        } else {
            // The rollback resets every select of the connection, this one too: it keeps the
            // areas it is bound to, since it runs again now.
            DbSqlda* in = c->inSqlda;
            DbSqlda* out = c->outSqlda;
            const int32_t bound = c->flags & (DBCMD_INBOUND | DBCMD_OUTBOUND);
            dbApiRollback(c->hDB, 0);
            c->inSqlda = in;
            c->outSqlda = out;
            c->flags |= bound;
        }
        p->flags &= ~(kLockFailed | kSavepoint);
    }
    if (p->flags & kForUpdate) {
        // An error spoils a whole PostgreSQL transaction. The savepoint limits a refused lock to
        // this one select when earlier work is open; with no transaction open there is nothing to
        // protect.
        if (a->transaction == 1) {
            if (execConn(a, "SAVEPOINT kalvo_lock") != PGRES_COMMAND_OK) raiseConn(a, QGRC_FAIL);
            p->flags |= kSavepoint;
        } else {
            p->flags &= ~kSavepoint;
        }
        beginTransaction(c);
    }
    setResult(&p->result, gPq.execPrepared(a->conn, p->name, paramCount(c), paramValues(c),
                                           nullptr, nullptr, 0));
    p->resultStatus = p->result ? int32_t(gPq.resultStatus(p->result)) : -1;
    if (p->resultStatus != PGRES_TUPLES_OK && p->resultStatus != PGRES_SINGLE_TUPLE) {
        // The statement ran but returns no row set. The result is kept through the raise because
        // sqlError reports no data only when one is present.
        if (p->resultStatus == PGRES_COMMAND_OK) {
            p->flags |= kHasResult;
            dbApiRaiseError(c->hDB, c);
            ZemoTrace("PGRESCmdExecFetch: statement: %s [ %s ] No data in result\n", p->name,
                      reinterpret_cast<const char*>(SmartBuf_Ptr(p->prepared)));
            ZemoXcptThrow(QGRC_NODATA);
        }
        raiseCmd(c, "PGRESCmdExecFetch");
    }
    p->flags |= kHasResult;
    // The layer's sequential reads fetch on from an executed cursor; a commit that drops the
    // result leaves the flag, so the next fetch reports the cursor lost.
    c->flags |= DBCMD_EXECUTED;
    if (p->flags & kSavepoint) {
        // Locked: the savepoint is not needed any more (a transaction keeps none it need not).
        if (execConn(a, "RELEASE SAVEPOINT kalvo_lock") != PGRES_COMMAND_OK) raiseConn(a, QGRC_FAIL);
        p->flags &= ~kSavepoint;
    }
    return fetch(c);
}

void restoreFetchData(DbCmd* c, DbSqlda* out);

int32_t fetch(DbCmd* c) {
    PgCmd* p = pcmd(c);
    // Reached, for example, when a commit between two fetches dropped the result: the caller
    // learns that its cursor is lost instead of seeing a false end of data.
    if (!(p->flags & kHasResult)) {
        qgDbMgrSetError(QGRC_CSRLOSTCUR, "PGRESCmdFetch: the statement holds no result",
                        c->hDB->dbCb);
        ZemoXcptThrow(QGRC_CSRLOSTCUR);
    }
    // Counted once per result, at the first fetch. This also sets curRow to the first row, so a
    // new result starts from the top.
    if (!(p->flags & kCounted)) {
        p->nRows = p->result ? gPq.ntuples(p->result) : 0;
        p->nFields = p->result ? gPq.nfields(p->result) : 0;
        p->curRow = 0;
        p->flags |= kCounted;
    }
    // Past the last row the position is not advanced, so further calls keep ending the same way.
    // With two rows the calls return 1, 2 and then raise no data.
    if (!p->result || p->nRows == 0 || p->curRow >= p->nRows) {
        // With this status restoreFetchData does nothing, so the last row's values in the record
        // are not converted again.
        p->resultStatus = PGRES_COMMAND_OK;
        qgDbMgrSetError(QGRC_NODATA, "", c->hDB->dbCb);
        ZemoXcptThrow(QGRC_NODATA);
    }
    const int row = p->curRow++;
    DbSqlda* out = c->outSqlda;
    PgVar* v = varsOf(out);
    const int n = out ? out->count : 0;
    // Stops at the shorter of the two lists: surplus result columns are ignored, and surplus
    // variables keep what they had.
    for (int f = 0; f < p->nFields && f < n; ++f) {
        if (!v[f].buf) continue;
        const char* value = gPq.getvalue(p->result, row, f);
        const int length = gPq.getlength(p->result, row, f);
        memset(v[f].buf, 0, size_t(v[f].bufSize));
        // Leaves at least the last two bytes zero, so the text stays terminated. A 10-character
        // field has a 22-byte buffer and takes up to 20 bytes.
        const int copy = length < v[f].bufSize - 2 ? length : v[f].bufSize - 2;
        if (value && copy > 0) memcpy(v[f].buf, value, size_t(copy));
        v[f].fetched = length;
    }
    restoreFetchData(c, out);
    return row + 1;
}

// One variable's record text from its fetched bytes.
void restoreVar(PgVar& v) {
    int16_t* ind = v.ind ? v.ind : &v.scratchInd;
    *ind = 0;
    if (!v.data || v.length <= 0) return;
    auto* data = static_cast<char*>(v.data);
    const int32_t len = v.length;
    const int32_t avail = v.bufSize > 2 ? v.bufSize - 2 : 0;
    // Limited by what was fetched, by the field and by the buffer, so the copies below cannot run
    // past any of them.
    int32_t n = v.fetched < len ? v.fetched : len;
    if (n > avail) n = avail;
    if (v.fetched > len) {
        ZemoTrace("PRESRestoreFetchData: Data Truncated :  sql buffer length [%ld] database "
                  "output length [%ld]\n", long(len), long(v.fetched));
    }
    switch (v.type) {
        case SQLTYPE_CHAR:
        case SQLTYPE_VARCHAR:
            // Text is left-aligned and padded with blanks: "AB" in a field of 5 becomes "AB" and
            // three blanks. Longer text is cut to the field after the trace above.
            memset(data, ' ', size_t(len));
            if (v.fetched <= 0) {
                *ind = -1;
            } else {
                memcpy(data, v.buf, size_t(n));
            }
            break;
        case SQLTYPE_NUMBER:
        case SQLTYPE_DOUBLE:
        case SQLTYPE_INT7: {
            memset(data, ' ', size_t(len));
            if (n <= 0) {
                *ind = -1;
                break;
            }
            // Cutting a number would change its value, so unlike text it is refused.
            if (v.fetched > len) {
                qgDbMgrSetError(QGRC_NUMOVERFLOW, "number wider than its field", nullptr);
                ZemoXcptThrow(QGRC_NUMOVERFLOW);
            }
            // Numbers are right-aligned: "42" in a field of 7 gets five blanks in front.
            memcpy(data + (len - n), v.buf, size_t(n));
            break;
        }
        case SQLTYPE_DATE:
        case SQLTYPE_TIMEX:
            memset(data, ' ', size_t(len));
            if (v.fetched <= 0) {
                *ind = -1;
            } else if (len > 10) {
                memcpy(data, v.buf, size_t(n));
            } else {
                int32_t o = 0;
                // Counts from the fetched length, not from n, because the separators take up input
                // without filling the field. "2024-01-31" has 10 characters but fills 8 as
                // "20240131"; stopping at 8 read characters would lose the day.
                const int32_t have = v.fetched < avail ? v.fetched : avail;
                for (int32_t i = 0; i < have && o < len; ++i) {
                    if (v.buf[i] == '-' || v.buf[i] == ':') continue;
                    data[o++] = v.buf[i];
                }
            }
            break;
        default: break;
    }
}

// The fetched row's conversion, between two heap checks; with `skipUnfetched` (the command's
// input area) a variable nothing was fetched into keeps its text.
void restoreVars(DbSqlda* out, bool skipUnfetched) {
    const SqlNeighbours& n = sqlNeighbours();
    n.heapCheck("PGRESRestoreFetchData - Entry", kSqlFetchHeapMask);
    PgVar* v = varsOf(out);
    for (int i = 0; i < out->count; ++i) {
        if (skipUnfetched && v[i].fetched == 0) continue;
        restoreVar(v[i]);
    }
    n.heapCheck("PGRESRestoreFetchData - Exit", kSqlFetchHeapMask);
}

void restoreFetchData(DbCmd* c, DbSqlda* out) {
    PgCmd* p = pcmd(c);
    // Guards against converting after the end of data or after an error, when the buffers do not
    // hold a fresh row.
    if (p->resultStatus != PGRES_TUPLES_OK && p->resultStatus != PGRES_SINGLE_TUPLE) return;
    if (!out) return;
    // When one area serves for both input and output, a variable that received nothing still holds
    // an input value, which must not be blanked.
    restoreVars(out, out == c->inSqlda);
}

int32_t readBlob(DbCmd*, void*, void*, int32_t) { return 0; }
int32_t writeBlob(DbCmd*, void*, const void*, int32_t) { return 0; }
void seekBlob(DbCmd*, void*, int32_t) {}
const char* lockHint(DbCmd*, SmartBuf*) { return nullptr; }
void* xRowNull(DbCmd*) { return nullptr; }
void xRowFree(DbCmd*, void*) {}
int16_t linked(DbCmd*) { return 0; }

// ---- descriptor areas ----------------------------------------------------------------------
void freeVars(PgSqlda* s) {
    // Walks nAlloc rather than the count in use, since a variable may own a buffer from an
    // earlier, longer use of the area.
    for (int16_t i = 0; i < s->nAlloc; ++i) ZemoFreeMem(&s->vars[i].buf);
    ZemoFreeMem(&s->vars);
    s->nAlloc = 0;
}
void allocVars(PgSqlda* s, int16_t n) {
    // An empty area still gets one element, so vars is an array even for a capacity of 0.
    if (n < 1) n = 1;
    s->vars = static_cast<PgVar*>(ZemoAllocMem(sizeof(PgVar) * size_t(n)));
    memset(s->vars, 0, sizeof(PgVar) * size_t(n));
    s->nAlloc = n;
}
int16_t sqldaVInit(void* o, const void*) {
    PgSqlda* s = static_cast<PgSqlda*>(o);
    allocVars(s, s->base.capacity);
    return 1;
}
int16_t sqldaVDel(void* o) {
    PgSqlda* s = static_cast<PgSqlda*>(o);
    ZemoTrace("PGRESSqldaVDel pSqlda = :%p:\n", o);
    freeVars(s);
    return 1;
}
size_t sqldaVSizeOf(const void*) { return sizeof(PgSqlda); }
ZemoClass sqldaVClassOf(void*) { return tSqlda; }
void* blobAlloc(DbSqlda*, const void*, DbBindDesc*) { return nullptr; }
void blobFree(DbSqlda*, void*) {}
void bindXRow(DbSqlda*, void*) {}
void desc(DbSqlda* s, const char*, int32_t, int32_t) { dbAfxSqldaNextCol(s); }
void sqldaReset(DbSqlda* s, int32_t fParse) {
    PgSqlda* p = psqlda(s);
    // A new parse may bind other types and lengths, so the variables start from zero. For a pure
    // rebind they are kept, and with them the layout and buffers bind set up.
    if (fParse & 1) {
        freeVars(p);
        allocVars(p, s->capacity);
    }
    dbAfxSqldaReset(s, fParse);
}
void expand(DbSqlda* s, int16_t n) {
    PgSqlda* p = psqlda(s);
    if (n <= p->nAlloc) return;
    auto* grown = static_cast<PgVar*>(ZemoAllocMem(sizeof(PgVar) * size_t(n)));
    memset(grown, 0, sizeof(PgVar) * size_t(n));
    // The copy takes over the buf pointers, so only the old array is freed afterwards, not the
    // buffers. The added elements are zero, which bind reads as having no buffer yet.
    if (p->vars) memcpy(grown, p->vars, sizeof(PgVar) * size_t(p->nAlloc));
    ZemoFreeMem(&p->vars);
    p->vars = grown;
    p->nAlloc = n;
}
int16_t lookup(DbSqlda*, DbBindDesc*, const char*) { return 1; }
int16_t nullIndValue(DbSqlda*, int16_t) { return 0; }

// Attaches the next variable. In a parse pass (bit 1) it records type and length and makes the
// buffer; in later passes it only takes the new data address and indicator and copies the value
// again. Bit 2 marks the input side, whose variables are placeholders in the statement text.
void bind(DbSqlda* s, const void* column, int32_t type, void* data, int32_t length,
          int16_t precision, int16_t scale, int16_t* indicator) {
    PgSqlda* ps = psqlda(s);
    if (s->count >= ps->nAlloc) expand(s, int16_t(s->count + 16));
    PgVar& v = ps->vars[s->count];
    v.data = data;
    v.ind = indicator;
    if (s->fParse & 1) {
        DbApi* h = s->hDB;
        ParseCtx* ctx = h ? h->pParse : nullptr;
        PgCmd* cmd = ctx && ctx->hCmd ? pcmd(ctx->hCmd) : nullptr;
        if (s->fParse & 2) {
            // The same number that sqlVarName just wrote, as the count is raised only below. The
            // cast therefore lands directly behind its placeholder, as in "$3::varchar".
            snprintf(v.name, sizeof v.name, "$%d", int(cmd ? cmd->nParams + 1 : s->count + 1));
            if (cmd) cmd->inCapacity = s->capacity;
            const char* t = pgresTypeName(type);
            if (ctx && t) {
                qgSqlText(ctx, "::");
                qgSqlText(ctx, t);
            }
            if (cmd) ++cmd->nParams;
        } else {
            const char* name = column ? static_cast<const SqlCol*>(column)->name : "";
            snprintf(v.name, sizeof v.name, "%.32s", name);
        }
        v.length = length;
        v.precision = precision;
        v.scale = scale;
        v.type = int16_t(type);
        // The length may differ from the last parse, so the old buffer is dropped and the block
        // below makes one of the right size.
        ZemoFreeMem(&v.buf);
        v.bufSize = 0;
    }
    if (!v.buf && v.length >= 0) {
        v.bufSize = v.length * 2 + 2;
        v.buf = static_cast<char*>(ZemoAllocMem(size_t(v.bufSize)));
        memset(v.buf, 0, size_t(v.bufSize));
    }
    if (v.buf && data && v.length > 0) {
        // The full field length is copied, padding included. The zero behind it ends the value for
        // libpq, which reads text parameters as C strings.
        memcpy(v.buf, data, size_t(v.length));
        v.buf[v.length] = '\0';
    }
    int16_t* ind = v.ind ? v.ind : &v.scratchInd;
    // Handled after the copy because it replaces what was copied. An indicator that stays at -2 is
    // negative, so paramValues sends NULL.
    if (*ind == -2) {
        if (v.type == SQLTYPE_CHAR || v.type == SQLTYPE_VARCHAR) {
            // With odbcHandleNull set, an empty string is sent in place of NULL; otherwise the
            // indicator is left alone and the text goes out as NULL.
            if (s->hDB && s->hDB->odbcHandleNull) {
                memset(v.buf, 0, size_t(v.bufSize));
                *ind = 0;
            }
        } else if (v.type == SQLTYPE_NUMBER || v.type == SQLTYPE_DOUBLE ||
                   v.type == SQLTYPE_INT7) {
            // Numbers are sent as zeros over the whole field, "00000" for a length of 5, and never
            // as NULL from this indicator value.
            memset(v.buf, '0', size_t(v.length));
            v.buf[v.length] = '\0';
            *ind = 0;
        }
    }
    dbAfxSqldaNextCol(s);
}

// ---- key shift -----------------------------------------------------------------------------
// Values of the shift being built on the connection's current statement.
struct ShiftValues {
    int k;          // key columns, the last the sequence column
    int width;      // the sequence column's width
    int32_t start;  // the first position moved
    int32_t amount; // signed
    // This pointer and the next are borrowed from the table cursor and the column, so both must
    // stay valid until execShift has built its UPDATE.
    const char* table;
    const char* seqColumn;
    std::string keyColumns;  // the key columns before the sequence column, each with ","
};

thread_local ShiftValues tShift;  // of the connection's last SqlShift, read by its execution

// Collects the shift's values from the parse context and returns false when there is no table or a
// key column is missing. Keys A, B and C give keyColumns "A,B," and seqColumn "C".
bool shiftValues(DbApi* h, ShiftValues* out) {
    ParseCtx* ctx = h->pParse;
    TabCursor* tab = ctx ? qgSqlTab(ctx) : nullptr;
    if (!tab) return false;
    out->k = qgSqlTabNKeys(tab);
    out->width = qgSqlSeqL(ctx);
    out->start = qgSqlSeqPos(ctx);
    out->amount = seqshift::signedMove(qgSqlSeqM(ctx));
    out->table = qgSqlTabName(tab);
    out->keyColumns.clear();
    out->seqColumn = "";
    for (int16_t i = 0; i < out->k; ++i) {
        ColCursor* col = qgSqlTabCol(tab, i);
        if (!col) return false;
        if (i + 1 < out->k) {
            out->keyColumns += qgSqlColName(col);
            out->keyColumns += ",";
        } else {
            out->seqColumn = qgSqlColName(col);
        }
    }
    return true;
}

void quoted(ParseCtx* ctx, const char* text) {
    qgSqlText(ctx, "'");
    qgSqlText(ctx, text);
    qgSqlText(ctx, "'");
}

// Builds a shift of sequence numbers in up to two steps. A negative move first deletes the rows in
// the way, at once, while the text is being built. Then the text of a locking SELECT is left
// behind and the command is marked, so that exec runs execShift on the rows it finds.
void sqlShift(DbApi* h) {
    ParseCtx* ctx = h->pParse;
    ShiftValues& s = tShift;
    if (!shiftValues(h, &s)) ZemoXcptThrow(QGRC_AFXERROR);
    if (!qgSqlIsParseStm(ctx)) {
        // A bind pass: only the select's key values (the layer's WHERE clause) are bound.
        if (s.k >= 2) dbApiSqlWhere(h);
        return;
    }
    DbCmd* c = ctx->hCmd;
    int64_t deleted = 0;
    // Moving down would run into the rows just above the start, so they are deleted first. With
    // start 5 and amount -2 the range is 5 to 6, and the old 7 can then become 5.
    if (s.amount < 0) {
        dbApiCmdResetParams(c);
        dbAfxSqlDelete(h);
        qgSqlText(ctx, s.k < 2 ? " WHERE " : " AND ");
        qgSqlText(ctx, s.seqColumn);
        qgSqlText(ctx, " BETWEEN ");
        quoted(ctx, qgSqlSeqPad(s.start, s.width));
        qgSqlText(ctx, " AND ");
        quoted(ctx, qgSqlSeqPad(s.start - s.amount - 1, s.width));
        qgSqlMarkBuf(ctx);
        SmartBuf_Terminate(ctx->textBuf);
        ZemoTrace("PGRESSqlShift - UP (delete %d), stmt [%s]\n", int(-s.amount),
                  qgSqlTextOf(ctx));
        SmartBuf_SetPos(ctx->textBuf, 0);
        dbApiCmdParse(c, ctx->textBuf);
        DbSqlda* in = ctx->prmCb ? qgPrmCbSqlda(ctx->prmCb, 1) : nullptr;
        dbApiCmdIBind(c, in);
        deleted = dbApiCmdExec(c);
        // Without this, ibind would return early for the SELECT and keep the DELETE's parameter
        // count.
        c->flags &= ~DBCMD_INBOUND;
        // The select binds its own key values from the start of the input area.
        if (in) dbApiSqldaReset(in, in->fParse);
        SmartBuf_Init(ctx->textBuf);  // the select starts an empty text
    }
    if (deleted >= 0) {
        dbApiCmdResetParams(c);
        // Set after the DELETE has run; any earlier and exec would have taken the DELETE itself
        // for the shift's select.
        pcmd(c)->flags |= kShiftPending;
        // The sequence column is selected last, after the other keys. execShift relies on this
        // order both for reading the old value and for its parameters.
        qgSqlText(ctx, "SELECT ");
        qgSqlText(ctx, s.keyColumns.c_str());
        qgSqlText(ctx, s.seqColumn);
        qgSqlText(ctx, " FROM ");
        qgSqlText(ctx, s.table);
        if (s.k >= 2) {
            dbApiSqlWhere(h);
            qgSqlText(ctx, " AND ");
        } else {
            qgSqlText(ctx, " WHERE ");
        }
        qgSqlText(ctx, s.seqColumn);
        qgSqlText(ctx, ">=");
        quoted(ctx, qgSqlSeqPad(s.start, s.width));
        qgSqlText(ctx, " ORDER BY ");
        qgSqlText(ctx, s.seqColumn);
        // The order keeps a row from landing on a number still in use. Moving down by 2 takes 7
        // before 8; moving up by 1 takes the highest first, so 7 becomes 8 before 6 becomes 7.
        qgSqlText(ctx, s.amount < 0 ? " ASC" : " DESC");
        qgSqlText(ctx, " FOR UPDATE ");
    }
}

// Moves every selected row by the shift's amount, one UPDATE a row in the select's order.
int64_t execShift(DbCmd* c) {
    PgCmd* p = pcmd(c);
    PgApi* a = api(c->hDB);
    const ShiftValues& s = tShift;
    if (!p->result) return 0;
    const int rows = gPq.ntuples(p->result);
    const int fields = gPq.nfields(p->result);
    if (rows == 0 || fields == 0) return 0;
    std::string text = std::string("UPDATE ") + s.table + " SET " + s.seqColumn +
                       "= $1::varchar  WHERE ";
    int param = 2;
    // The key columns before the sequence column, then the old sequence value.
    size_t from = 0;
    // Each key name ends with a comma, so the search finds one every time. Keys DOC and SEQ give
    // "WHERE DOC= $2::varchar  AND SEQ= $3::varchar", with $1 as the new value.
    while (from < s.keyColumns.size()) {
        const size_t comma = s.keyColumns.find(',', from);
        text += s.keyColumns.substr(from, comma - from) + "= $" + std::to_string(param++) +
                "::varchar  AND ";
        from = comma + 1;
    }
    text += std::string(s.seqColumn) + "= $" + std::to_string(param) + "::varchar ";
    const char* name = s.amount < 0 ? "SHIFTUP" : "SHIFTDOWN";
    if (!p->prepared) p->prepared = SmartBuf_Create(512, 50, 4096);
    // The saved text now is the UPDATE, so traces show it, and a later parse of the select finds a
    // difference and prepares it anew.
    SmartBuf_Init(p->prepared);
    SmartBuf_PutStr(p->prepared, text.c_str());
    SmartBuf_Terminate(p->prepared);
    PGresult* r = gPq.prepare(a->conn, name, text.c_str(), 0, nullptr);
    const int32_t pst = r ? int32_t(gPq.resultStatus(r)) : -1;
    if (pst != PGRES_COMMAND_OK && pst != PGRES_TUPLES_OK && pst != PGRES_SINGLE_TUPLE) {
        ZemoTrace("PGRESCmdExecShift Prepare Failed %s [%s] for #rows [%d]\n", name,
                  text.c_str(), rows);
        // Hands the failed prepare's result to the command, freeing the select's rows, so that
        // sqlError reports why the prepare failed.
        setResult(&p->result, r);
        p->resultStatus = pst;
        a->aborted = 1;
        return QGRC_FAIL;
    }
    clearResult(&r);
    int64_t total = 0;
    bool failed = false;
    PGresult* failure = nullptr;
    for (int row = 0; row < rows && !failed; ++row) {
        const char* old = gPq.getvalue(p->result, row, fields - 1);
        char moved[32];
        // Width and precision together pad with zeros: old value "0007" with width 4 and amount -2
        // becomes "0005". The stored sequence is text, so the padding has to match for comparisons
        // to work.
        snprintf(moved, sizeof moved, "%*.*d", s.width, s.width, int(atoi(old) + s.amount));
        const char* params[34];
        int np = 0;
        params[np++] = moved;
        // The selected columns follow the new value unchanged, so the old sequence number ends up
        // as the last condition. The array has room for the new value and 33 columns.
        for (int f = 0; f < fields && np < 34; ++f) params[np++] = gPq.getvalue(p->result, row, f);
        PGresult* u = gPq.execPrepared(a->conn, name, np, params, nullptr, nullptr, 0);
        const int32_t st = u ? int32_t(gPq.resultStatus(u)) : -1;
        if (st == PGRES_COMMAND_OK) {
            total += 1;
        } else if (st == PGRES_TUPLES_OK || st == PGRES_SINGLE_TUPLE) {
            total += gPq.ntuples(u);
        } else {
            // Ownership moves to failure so that the clearing below does not free the result that
            // holds the error text.
            failure = u;
            u = nullptr;
            p->resultStatus = st;
            failed = true;
        }
        clearResult(&u);
    }
    if (failed) {
        // Must wait until the loop is over, because this frees the select's result that the loop
        // reads from.
        setResult(&p->result, failure);
        ZemoTrace("PGRESCmdExecShift Execution Failed %s [%s] for #rows,#cols [%d,%d]\n", name,
                  text.c_str(), rows, fields);
        char message[1024];
        // The message is taken before the rollback, so the status describes the failed update. The
        // rollback then undoes the whole transaction, including rows already moved, and leaves no
        // half-shifted sequence.
        const int32_t status = sqlError(c->hDB, c, message, int32_t(sizeof message));
        a->transaction = 0;
        a->aborted = 0;
        execConn(a, "ROLLBACK");
        qgDbMgrSetError(status, message, c->hDB->dbCb);
        return QGRC_FAIL;
    }
    // The name is fixed for each direction, so it has to be given back before the next shift can
    // prepare under it.
    deallocateStatement(a, name);
    return total;
}

// ---- classes -------------------------------------------------------------------------------
void fillApi(ZemoClass h) {
    zemoSetBaseSlots(h, apiVInit, apiVDel, apiVSizeOf, apiVClassOf);
    zemoSetSlot<DBAPI_OpenConn>(h, openConn);
    zemoSetSlot<DBAPI_CloseConn>(h, closeConn);
    zemoSetSlot<DBAPI_Commit>(h, commit);
    zemoSetSlot<DBAPI_Rollback>(h, rollback);
    zemoSetSlot<DBAPI_SqlError>(h, sqlError);
    zemoSetSlot<DBAPI_Cmd>(h, newCommand);
    zemoSetSlot<DBAPI_Sqlda>(h, newSqlda);
    zemoSetSlot<DBAPI_SqlShift>(h, sqlShift);
    zemoSetSlot<DBAPI_SqlSelCurOf>(h, sqlSelCurOf);
    zemoSetSlot<DBAPI_SqlForUpdOf>(h, sqlForUpdOf);
    zemoSetSlot<DBAPI_SqlWhCurOf>(h, sqlWhCurOf);
    zemoSetSlot<DBAPI_SqlOrderBy>(h, sqlOrderBy);
    zemoSetSlot<DBAPI_SqlVarName>(h, sqlVarName);
    zemoSetSlot<DBAPI_SqlNoWait>(h, sqlNoWait);
    zemoSetSlot<DBAPI_GetDateLen>(h, dateLen);
    zemoSetSlot<DBAPI_GetDfltHiChar>(h, hiChar);
    zemoSetSlot<DBAPI_GetDfltMbHiChar>(h, mbHiChar);
    zemoSetSlot<DBAPI_SetCursorType>(h, setCursorType);
    zemoSetSlot<DBAPI_TranslateError>(h, translateError);
    zemoSetSlot<DBAPI_SetOdbcStmtTimeOut>(h, stmtTimeOut);
    zemoSetSlot<DBAPI_SetOdbcConnectTimeOut>(h, connectTimeOut);
    zemoSetSlot<DBAPI_SetLockTimeOut>(h, lockTimeOut);
}

void fillCmd(ZemoClass h) {
    zemoSetBaseSlots(h, cmdVInit, cmdVDel, cmdVSizeOf, cmdVClassOf);
    zemoSetSlot<DBCMD_Free>(h, cmdNothing);
    zemoSetSlot<DBCMD_Parse>(h, parse);
    zemoSetSlot<DBCMD_IBind>(h, ibind);
    zemoSetSlot<DBCMD_OBind>(h, obind);
    zemoSetSlot<DBCMD_RestoreFetchData>(h, restoreFetchData);
    zemoSetSlot<DBCMD_Exec>(h, exec);
    zemoSetSlot<DBCMD_ExecFetch>(h, execFetch);
    zemoSetSlot<DBCMD_Fetch>(h, fetch);
    zemoSetSlot<DBCMD_XRowGet>(h, xRowNull);
    zemoSetSlot<DBCMD_XRowAlloc>(h, xRowNull);
    zemoSetSlot<DBCMD_XRowFree>(h, xRowFree);
    zemoSetSlot<DBCMD_ReadBlob>(h, readBlob);
    zemoSetSlot<DBCMD_WriteBlob>(h, writeBlob);
    zemoSetSlot<DBCMD_SeekBlob>(h, seekBlob);
    zemoSetSlot<DBCMD_LockHint>(h, lockHint);
    zemoSetSlot<DBCMD_Reset>(h, resetCmd);
    zemoSetSlot<DBCMD_ResetParams>(h, resetParams);
    // Release also gives up the server's statement, while Reset above keeps it for reuse.
    zemoSetSlot<DBCMD_Release>(h, releaseAndReset);
    zemoSetSlot<DBCMD_Linked>(h, linked);
    zemoSetSlot<DBCMD_AppendCursorInfo>(h, cmdNothing);
}

void fillSqlda(ZemoClass h) {
    zemoSetBaseSlots(h, sqldaVInit, sqldaVDel, sqldaVSizeOf, sqldaVClassOf);
    zemoSetSlot<DBSQLDA_BlobAlloc>(h, blobAlloc);
    zemoSetSlot<DBSQLDA_BlobFree>(h, blobFree);
    zemoSetSlot<DBSQLDA_BindXRowCol>(h, bindXRow);
    zemoSetSlot<DBSQLDA_BindXRowVar>(h, bindXRow);
    zemoSetSlot<DBSQLDA_Desc>(h, desc);
    zemoSetSlot<DBSQLDA_Reset>(h, sqldaReset);
    zemoSetSlot<DBSQLDA_Expand>(h, expand);
    zemoSetSlot<DBSQLDA_Lookup>(h, lookup);
    zemoSetSlot<DBSQLDA_Bind>(h, bind);
    zemoSetSlot<DBSQLDA_GetNullIndValue>(h, nullIndValue);
}


// The driver's classes in this thread's handles, declared on the base classes at the thread's
// first connection.
DbDriverFamily family() {
    // The addresses are those of the calling thread's handles, so the result must be used on the
    // thread that asked for it.
    return {&tApi, &tCmd, &tSqlda, {"PGRESAPI", "PGRESCMD", "PGRESSQLDA"}, fillApi, fillCmd, fillSqlda, "PGRESClass XCPT_CATCH\n"};
}

}  // namespace

// Returns null outside 1 to 14; bind then writes the placeholder without a cast.
const char* pgresTypeName(int32_t type) { return type >= 1 && type <= 14 ? kTypeNames[type] : nullptr; }

// Takes the lock because another thread may be loading at this moment.
int pgresShimLoadAttempts() {
    std::lock_guard<std::mutex> lock(gLoadMutex);
    return gLoadAttempts;
}

// Puts given values through the same buffers and conversion as a fetched row, without a server
// result. Values beyond the area's count are ignored.
void pgresRestoreFetched(DbSqlda* output, const char* const* values, const int* lengths,
                         int count) {
    PgVar* v = varsOf(output);
    for (int i = 0; i < output->count && i < count; ++i) {
        if (!v[i].buf) continue;
        memset(v[i].buf, 0, size_t(v[i].bufSize));
        // A null value or a negative length counts as nothing fetched, which the conversion turns
        // into a blank field with indicator -1 for text, number and date types.
        const int length = values[i] && lengths[i] >= 0 ? lengths[i] : 0;
        const int copy = length < v[i].bufSize - 2 ? length : v[i].bufSize - 2;
        if (copy > 0) memcpy(v[i].buf, values[i], size_t(copy));
        v[i].fetched = length;
    }
    // Nothing is skipped here, so even variables beyond the given count are converted, from
    // whatever their buffers last held.
    restoreVars(output, false);
}

ZemoClass PGRESClass() { return dbDriverClasses(family()); }

void PGRESExitClass() { dbDriverExitClasses(family()); }
