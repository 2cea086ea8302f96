// The SQL layer of a session thread as a whole (qgsession.h).
#include "kernel/sql/qgsession.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/env.h"
#include "kernel/base/fnl.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/dbapi.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/expr.h"
#include "kernel/sql/funcq.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgfile.h"
#include "kernel/sql/qgread.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"
#include "kernel/sql/qgerror.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/tib.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// The setting is read in qgSqlStartup and kept inverted in tSqlAlarmOff: a value of 0 turns the
// flag on.
constexpr char kSqlAlarmKey[] = "kalvo.virtualMachine.database.driver.general.enableSQLAlarm";
constexpr char kStatementCacheKey[] =
    "kalvo.virtualMachine.database.driver.general.enableStatementCache";
constexpr char kResetCursors[] = "RESET SQL CURSORS";
// A longer driver name in the parameters of qgSqlConfig is cut to this many bytes.
constexpr int kDriverNameMax = 80;

// Set once per start of the layer, before the base comes up, and handed out by qgEnvFlag. Changing
// the setting later has no effect until the thread starts the layer again.
thread_local bool tSqlAlarmOff = false;

// Every connection of the manager's queue 1 that has a connection object, front to back.
template <class Fn>
void eachConnection(Fn&& fn) {
    // Without a queue there is nothing to walk, so callers need no check of their own.
    SmartQ* q = qgDbMgrGetQ(1);
    if (!q) return;
    // The next item is looked up after fn has run on the current one, so fn must not take its own
    // item out of the queue. An exception from fn ends the walk.
    for (SmartQItem* item = SmartQ_First(q); item; item = SmartQ_Next(q, item)) {
        DbCb* db = static_cast<DbCb*>(SmartQ_ItemData(item));
        if (db && db->hDB) fn(db);
    }
}

// The driver name of the logical database a file name selects ("%NAME%" prefix, else
// SQLDEFAULT); empty without one.
std::string driverOfFile(const FCB* fcb) {
    const char* name = "";
    if (fcb) {
        // The name in the rcb goes first. Without one the file's own name is used, past its two
        // leading bytes. A null FCB leaves the empty name, which carries no prefix and so selects
        // SQLDEFAULT.
        name = fcb->rcb.rfname;
        if (!name) name = reinterpret_cast<const char*>(fcb->fname + 2);
    }
    const int index = findEnvStruct(name, "SQLDEFAULT");
    const char* driver = index >= 0 ? dbmapDriverName(getDBMap(index)) : nullptr;
    return driver ? driver : "";
}

// The file of the current function level, or null without a level. The seam functions that get no
// file argument depend on it.
const FCB* currentFile() {
    const fnl* level = currentFnl();
    return level ? level->fcbp : nullptr;
}

// Null when the FCB, its TIB or the TIB's connection is missing. The option queries below turn all
// three cases into 0.
DbApi* connectionOf(const FCB* fcb) {
    const TIB* tib = qgFcbTib(fcb);
    return tib ? tib->hDB : nullptr;
}

// Organisation 13: the key ends in an automatic sequence.
bool autoSequenced(const FCB* fcb) { return fcb->subtype == 13; }

// Shared end of the protected entry points: it traces which one failed, then passes the status of
// the caught exception through qgError, whose answer becomes the result.
int32_t caught(const char* line, const char* args = nullptr) {
    zemoTraceAt(1, "%s", line);
    return qgError(ZemoXcptRaise(), args);
}

}  // namespace

// Null for a null FCB as well as for a file without a TIB, so one test of the result covers both.
TIB* qgFcbTib(const FCB* fcb) { return fcb ? static_cast<TIB*>(fcb->rcb.tib) : nullptr; }

// Sets the state qgSqlStartup asks for; from any other state the startup does nothing.
void init_qgmain() {
    zemoTraceAt(1, "init_qgmain");
    qgSqlSetSysStat(SQLSYS_OFFLINE);
}

int32_t qgSqlStartup() {
    const bool offline = qgSqlSysStat() == SQLSYS_OFFLINE;
    zemoTraceAt(1, ">> qgSqlStartup: entry%s\n", offline ? "" : " -- SqlSysStat not OFFLINE ***");
    // A layer that is not offline is left as it is and the call counts as a success, so a repeated
    // startup does no harm to open connections.
    if (!offline) return 0;
    tSqlAlarmOff = getConfigBool(kSqlAlarmKey) == 0;
    // The base brings up the driver table, the manager, the expression and parse modules,
    // BASE_CLASS, the queue classes and the base driver classes in a frame of its own.
    const int32_t rc = qgSqlBaseStartup();
    // The state is still OFFLINE here, so a later call tries the whole startup again.
    if (rc != 0) {
        zemoTraceAt(1, "qgSqlStartup XCPT_CATCH");
        return rc;
    }
    qgSqlSetSysStat(SQLSYS_ONLINE);
    return 0;
}

int32_t qgSqlShutdown() {
    const int32_t state = qgSqlSysStat();
    zemoTraceAt(1, ">> qgSqlShutdown: entry%s\n",
                state == SQLSYS_ONLINE    ? " -- SqlSysStat ONLINE"
                : state == SQLSYS_OFFLINE ? " -- SqlSysStat OFFLINE"
                                          : " -- SqlSysStat Already Shutting Down!!");
    // Work is done from ONLINE alone, so a second shutdown ends here with 0.
    if (state != SQLSYS_ONLINE) {
        zemoTraceAt(0, "sqSqlShutdown: (%d) OFFLINE/SHUTTING DOWN -- noop\n", int(state));
        // Pending exception data is dropped just when no protected frame is open. Inside one it
        // may still belong to the caller's handler.
        if (zemoXcptDepth() == 0) ZemoXcptClear();
        return 0;
    }
    // The error block is reset before the work, as in the other entry points, so that an old
    // status is not reported for this call.
    qgDbMgrInitErrCB();
    // Shutting down deletes the file info blocks and closes every connection (their drivers
    // release their classes), then the base driver classes and queue classes go.
    qgSqlBaseShutdown();
    qgSqlSetSysStat(SQLSYS_OFFLINE);
    return 0;
}

namespace qgsql {

int32_t qgSqlFCommit() {
    if (qgSqlSysStat() == SQLSYS_OFFLINE) {
        zemoTraceAt(1, "qgSqlFCommit  -- SqlSysStat not ONLINE");
        return 0;
    }
    return zemoProtect(
        [] {
            qgDbMgrInitErrCB();
            // The first connection that throws ends the walk and its status becomes the result.
            // Rollback below goes on instead.
            eachConnection([](DbCb* db) { dbApiCommit(db->hDB, 0); });
            return int32_t(0);
        },
        [](int32_t) { return caught("qgSqlFCommit XCPT_CATCH"); });
}

int32_t qgSqlFRollback() {
    if (qgSqlSysStat() == SQLSYS_OFFLINE) {
        zemoTraceAt(1, "qgSqlFRollback  -- SqlSysStat not ONLINE");
        return 0;
    }
    qgDbMgrInitErrCB();
    // Every connection rolls back, also after one failed: a unit of work left open on the
    // others would be committed by their next commit.
    bool failed = false;
    // Holds the error block of the first failure, since a later failing connection can write over
    // the manager's block.
    ErrCB first{};
    eachConnection([&](DbCb* db) {
        // Each rollback has a frame of its own, so a failure returns to the walk and the next
        // connection still gets its turn. If the second and third of three fail, all three are
        // tried and the second one is reported.
        zemoProtect(
            [&] { dbApiRollback(db->hDB, 0); },
            [&](int32_t) {
                zemoTraceAt(1, "qgSqlFRollback XCPT_CATCH");
                if (!failed) first = *qgDbMgrErrCB();
                failed = true;
                // The failure has been noted, so the exception is cleared before the next
                // connection starts.
                ZemoXcptClear();
            });
    });
    if (!failed) return 0;
    // Puts the first failure's status and connection back into the manager's block before qgError
    // runs. The caller gets the answer for QGRC_ROLLBACK, whatever the single status was.
    ErrCB* e = qgDbMgrErrCB();
    e->status = first.status;
    e->pDbCb = first.pDbCb;
    return qgError(QGRC_ROLLBACK, nullptr);
}

}  // namespace qgsql

// Unlike commit and rollback it does not look at the system state. Without a connection queue the
// walk simply does nothing.
int32_t qgSqlFAbort() {
    return zemoProtect(
        [] {
            qgDbMgrInitErrCB();
            eachConnection([](DbCb* db) { dbApiAbort(db->hDB, 0); });
            return int32_t(0);
        },
        [](int32_t) { return caught("qgSqlFAbort XCPT_CATCH"); });
}

int32_t qgSqlFConnect(int n) {
    return zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            // The block is not kept here. qgSqlFDisconnect and qgSqlFExec ask for theirs by the
            // same number.
            qgDbCbAlloc(n);
            return int32_t(0);
        },
        [](int32_t) { return caught("qgSqlFConnect XCPT_CATCH"); });
}

void qgSqlFDisconnect(int n) {
    zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            // The caller knows just the number, so the block is fetched by it and then freed. A
            // failure is reported through qgError, but no status can be returned.
            DbCb* db = qgDbCbAlloc(n);
            qgDbCbFree(&db);
        },
        [](int32_t) { caught("qgSqlFDisconnect XCPT_CATCH"); });
}

int32_t qgSqlFExec(int n, const char* text) {
    zemoTraceAt(3, "qgSqlFExec: SqlStmt %p: '%s'\n", static_cast<const void*>(text),
                text ? text : "");
    // Declared outside the protected part so that the handler can delete it when something throws
    // in between. Both sides rely on SmartBuf_Delete leaving the pointer null, because the throw
    // for a negative rc comes after the normal delete.
    SmartBuf* buffer = nullptr;
    return zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            DbCb* db = qgDbCbAlloc(n);
            // A block without a connection is freed before the throw, since the handler knows
            // nothing of it.
            if (!db->hDB) {
                qgDbCbFree(&db);
                zemoTraceAt(1, "qgSqlFExec: ***XCPT_THROW - NOCONNECT\n");
                ZemoXcptThrow(QGRC_NOCONNECT);
            }
            const char* t = text ? text : "";
            if (!strcmp(t, "SELECT") || !strcmp(t, "COMMIT") || !strcmp(t, "ROLLBACK")) {
                zemoTraceAt(2,
                            "qgSqlFExec: ***XCPT_THROW - INVALID SQL STATEMENT "
                            "(SELECT,COMMIT,ROLLBACK not allowed)\n");
                ZemoXcptThrow(QGRC_INVALIDSQL);
            }
            buffer = zemoNotNull(SmartBuf_Create(256, 25, 256));
            SmartBuf_PutStr(buffer, t);
            SmartBuf_Terminate(buffer);
            // Writing has moved the position to the end of the text; the driver has to read from
            // the start.
            SmartBuf_SetPos(buffer, 0);
            // The result is held until the buffer has been deleted and is judged after that.
            const int32_t rc = dbApiExecDirect(db->hDB, buffer, nullptr);
            SmartBuf_Delete(&buffer);
            // A refusal the driver answers rather than throws is still a failure.
            if (rc < 0) ZemoXcptThrow(rc);
            return int32_t(0);
        },
        [&](int32_t) {
            if (buffer) SmartBuf_Delete(&buffer);
            return caught("qgSqlFExec XCPT_CATCH");
        });
}

// The parameters are a short count followed by that many entries: a type byte, then for type 1 a
// short length and its bytes, for type 2 a long. A count of 1 with the text "*" resets the
// commands of every connection; null parameters mean the driver of the current file.
int32_t qgSqlConfig(const char* action, SmartBuf* parameters) {
    return zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            int count = 0;
            if (parameters) {
                SmartBuf_SetPos(parameters, 0);
                count = SmartBuf_GetShort(parameters);
            }
            // An unknown action is traced and answered with 0, so callers see no error for it.
            if (!action || strcmp(action, kResetCursors) != 0) {
                zemoTraceAt(1, "qgSqlConfig: unknown action ignored: '%s'\n",
                            action ? action : "");
                return int32_t(0);
            }
            std::string driver;
            for (int i = 0; i < count; ++i) {
                const uint8_t type = SmartBuf_GetByte(parameters);
                if (type == 1) {
                    const uint16_t length = SmartBuf_GetShort(parameters);
                    std::string value(length, '\0');
                    if (length) SmartBuf_Read(parameters, value.data(), length);
                    // The first entry alone can name the driver. Later texts are read just to move
                    // the position to the next entry.
                    if (i == 0) driver = value.substr(0, kDriverNameMax);
                } else if (type == 2) {
                    // The value is not used, but it must be read or the next type byte would be
                    // taken from the middle of it.
                    SmartBuf_GetLong(parameters);
                } else {
                    // The length of an entry of unknown type is not known, so the rest of the
                    // buffer cannot be read either.
                    ZemoXcptThrow(QGRC_FAIL);
                }
            }
            // A NUL inside the text ends the name, as the driver table compares terminated names.
            driver.resize(strnlen(driver.c_str(), driver.size()));
            // The cache setting is read anew with each reset request, even when no connection
            // matches in the end.
            sqlState().enableStatementCache = getConfigBool(kStatementCacheKey) != 0;
            zemoTraceAt(2, "qgSqlConfig: action '%s', Driver '%s'\n", action, driver.c_str());
            if (!qgDbMgrGetQ(1)) return int32_t(0);
            // Without a name in the parameters the driver of the current file decides. If that
            // gives none either, nothing is reset.
            if (driver.empty()) driver = driverOfFile(currentFile());
            if (driver.empty()) return int32_t(0);
            eachConnection([&](DbCb* db) {
                if (driver == "*" || (db->pDrv && driver == db->pDrv->cDrvName)) {
                    dbApiResetCmd(db->hDB);
                }
            });
            return int32_t(0);
        },
        [](int32_t) { return caught("qgSqlConfig XCPT_CATCH"); });
}

void qgSqlExitFunc() { qgSqlCleanFFSql(0); }

void qgSqlExitLs(FCB* fcb) {
    TIB* tib = qgFcbTib(fcb);
    if (!tib) return;
    zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            // Resetting one may delete none of the others, but a reset may clear slots: read
            // each slot when its turn comes.
            if (tib->pLckRdCmd) qgCmdReset(tib->pLckRdCmd);
            if (tib->pSndRdCmd) qgCmdReset(tib->pSndRdCmd);
            if (tib->pRdCmd) qgCmdReset(tib->pRdCmd);
        },
        [](int32_t) { caught("qgSqlExitLs XCPT_CATCH"); });
}

// Knows the number 1 alone and answers 0 for others. The 1 it returns means the alarm is switched
// off.
int16_t qgEnvFlag(int32_t n) {
    if (n != 1) return 0;
    zemoTraceAt(1, "qgEnvFlag");
    return tSqlAlarmOff ? 1 : 0;
}

void qgMsgConnect(const FCB* fcb, char* text, int capacity) {
    if (!text || capacity <= 0) return;
    const std::string driver = driverOfFile(fcb);
    // The capacity includes the terminator: with a capacity of 4, "DRIVER" becomes "DRI". Without
    // a driver the text is empty.
    const size_t n = driver.size() < size_t(capacity - 1) ? driver.size() : size_t(capacity - 1);
    memcpy(text, driver.data(), n);
    text[n] = '\0';
}

namespace qgsql {

int32_t qgSqlNative2Zan(const void* value, void* buffer) {
    zemoTraceAt(1, "qgSqlNative2Zan");
    // The conversion depends on the driver, so it uses the connection of the current file. That
    // argument is null when no file is current or the file has no connection.
    return dbApiNative2Zan(value, buffer, connectionOf(currentFile()));
}

void qgSqlZan2Native(const void* value, void* buffer) {
    zemoTraceAt(1, "qgSqlZan2Native");
    dbApiZan2Native(value, buffer, connectionOf(currentFile()));
}

int16_t qgSqlCacheOpt(const FCB* fcb) {
    const DbApi* h = connectionOf(fcb);
    return h ? h->readAheadOpt : 0;
}

int16_t qgSqlCacheMode(const FCB* fcb) {
    const DbApi* h = connectionOf(fcb);
    return h ? h->readAheadMode : 0;
}

int16_t qgSqlConnOpt(const FCB* fcb) {
    const DbApi* h = connectionOf(fcb);
    return h ? h->connOpt : 0;
}

// Without a connection the mode is dropped silently, and qgSqlCacheMode goes on answering 0.
void qgSqlSetCacheMode(FCB* fcb, int16_t mode) {
    if (DbApi* h = connectionOf(fcb)) h->readAheadMode = mode;
}

int16_t qgSqlFcbIsFSql(const FCB* fcb) {
    const TIB* tib = qgFcbTib(fcb);
    return tib && tib->pFSQLCmd ? 1 : 0;
}

int16_t qgSqlColIsNull(const FCB* fcb, int column) {
    const TIB* tib = qgFcbTib(fcb);
    if (!tib || column < 0 || autoSequenced(fcb)) return 0;
    // When nRefInd is set, the indicators to read start that many places further on: with nRefInd
    // 8, column 2 is looked up in Ind[10]. The setters below write at the column's own place,
    // without this shift.
    const int at = tib->nRefInd > 0 ? column + tib->nRefInd : column;
    // Both null marks of qgSqlColSetNull, -1 and -2, are below zero and count as null.
    return tib->Ind[at] < 0 ? 1 : 0;
}

void qgSqlColSetNotNull(FCB* fcb, int column) {
    TIB* tib = qgFcbTib(fcb);
    if (!tib || column < 0) return;
    // On an automatic sequence just the columns 0 and 1 can be marked as not null; setting null is
    // refused for all of them.
    if (autoSequenced(fcb) && column > 1) return;
    tib->Ind[column] = 0;
}

void qgSqlColSetNull(FCB* fcb, int column, int present) {
    TIB* tib = qgFcbTib(fcb);
    if (!tib || column < 0 || autoSequenced(fcb)) return;
    const int kind = fcb->rcb.ftype;
    const DbApi* h = tib->hDB;
    // Kind 33 has the separate mark -2 for an absent value; kind 12 has it just when its
    // connection handles nulls. So present = 0 gives -2 on kind 33, but -1 on kind 12 without a
    // connection, and present = 1 gives -1 throughout.
    const bool absentMarker = !present && (kind == 33 || (kind == 12 && h && h->odbcHandleNull));
    tib->Ind[column] = absentMarker ? -2 : -1;
}

}  // namespace qgsql

void qgSqlClearKeyInd(FCB* fcb) {
    TIB* tib = qgFcbTib(fcb);
    if (!tib) return;
    // The key's indicators are the first ones in Ind, one for each key part. An automatic sequence
    // clears a single one, whatever nkpart says.
    const int n = autoSequenced(fcb) ? 1 : fcb->nkpart;
    for (int i = 0; i < n; ++i) tib->Ind[i] = 0;
}

void qgSqlTxtToNum(void* result, int16_t type, const char* text, int32_t length) {
    if (!result || !text) return;
    // The text need not be terminated. The zeroed copy takes at most 511 bytes, so a zero always
    // follows them. A length of 0 or less leaves the copy empty, which converts to 0.
    char copy[512] = {};
    if (length > 0) memcpy(copy, text, size_t(length < 511 ? length : 511));
    // The type decides how many bytes are written to result, so the caller's variable must match
    // it. An unknown type leaves it untouched.
    switch (type) {
        case 0: *static_cast<int32_t*>(result) = int32_t(strtol(copy, nullptr, 10)); break;
        case 1: *static_cast<int64_t*>(result) = int64_t(strtoll(copy, nullptr, 10)); break;
        case 2: *static_cast<float*>(result) = strtof(copy, nullptr); break;
        case 3: *static_cast<double*>(result) = strtod(copy, nullptr); break;
        default: break;
    }
}

namespace {

// The next UTF-16 code unit of `p` (`n` bytes left); *pending keeps a low surrogate for the next
// call. Answers the bytes consumed (0 while a surrogate is pending).
int nextUnit(const unsigned char* p, int n, uint16_t* unit, uint16_t* pending) {
    if (*pending) {
        *unit = *pending;
        *pending = 0;
        // All bytes of the character were counted when its high surrogate was handed out.
        return 0;
    }
    const unsigned char c = p[0];
    int extra = 0;
    uint32_t cp = c;
    // The first byte tells how many bytes follow. C0, C1 and values above F4 start no valid UTF-8
    // character; they stay with extra = 0 and are taken as single units.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    }
    // Covers plain ASCII and a character cut off by the end of the text: E2 82 with two bytes left
    // needs three, so E2 is returned alone and 82 comes as the next unit.
    if (extra == 0 || extra >= n) {
        *unit = c;
        return 1;
    }
    for (int i = 1; i <= extra; ++i) {
        // A wrong following byte makes the first byte a unit of its own, and reading goes on right
        // behind it.
        if ((p[i] & 0xC0) != 0x80) {
            *unit = c;
            return 1;
        }
        // Each following byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp >= 0x10000) {
        // Characters above 0xFFFF need two units. For U+1F600 the rest is 0xF600, which gives D83D
        // now and DE00 through *pending on the next call.
        cp -= 0x10000;
        *unit = uint16_t(0xD800 + (cp >> 10));
        *pending = uint16_t(0xDC00 + (cp & 0x3FF));
    } else {
        *unit = uint16_t(cp);
    }
    return extra + 1;
}

}  // namespace

namespace qgsql {

int qgSqlCompareText(const unsigned char* a, const unsigned char* b, int length, int option) {
    if (length <= 0) return 0;
    // Plain byte order and UTF-16 order differ above the surrogates: U+FF5E sorts before U+1F600
    // by bytes (EF against F0) but after it by units (FF5E against D83D). Option 1 asks for the
    // second order.
    if (option != 1) return memcmp(a, b, size_t(length));
    int i = 0;
    int j = 0;
    uint16_t pa = 0;
    uint16_t pb = 0;
    // A pending low surrogate keeps the loop going after the last byte, so it is compared too.
    // nextUnit then returns it without reading at the text's end.
    while ((i < length || pa) && (j < length || pb)) {
        uint16_t ua;
        uint16_t ub;
        i += nextUnit(a + i, length - i, &ua, &pa);
        j += nextUnit(b + j, length - j, &ub, &pb);
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    // Both texts have the same number of bytes but can give different numbers of units. Over two
    // bytes, E9 41 gives E9 and 41 while C3 A9 gives just E9; the side with units left is the
    // greater.
    const bool moreA = i < length || pa;
    const bool moreB = j < length || pb;
    return moreA == moreB ? 0 : (moreA ? 1 : -1);
}

}  // namespace qgsql

namespace {

// The file layer hands the rcb that heads the file's FCB.
FCB* fcbOf(void* file) { return static_cast<FCB*>(file); }
// The file layer passes records as const, while the insert and update take a pointer they could
// write through.
unsigned char* writable(const void* record) {
    return static_cast<unsigned char*>(const_cast<void*>(record));
}

// The key of a found row: its key columns' bytes, in key order, into the caller's key buffer.
void foundKey(const TIB* tib, const unsigned char* record, int length, unsigned char* key,
              int keyLength) {
    const SqlTab* tab = qgStmSqlTab(tib->pStm);
    int16_t n = 0;
    const FInstRef* refs = qgStmColRef(tib->pStm, &n);
    if (!tab || !refs || !key || keyLength <= 0) return;
    // Takes no more key columns than there are column references, so that refs[i] stays in range.
    const int keys = std::min<int>(qgStmNKeys(tib->pStm), n);
    int at = 0;
    for (int i = 0; i < keys && at < keyLength; ++i) {
        const int offset = refs[i].offset;
        const int width = int(uint16_t(tab->cols[refs[i].col].length));
        // Limited by the column's width, the room left in the key buffer and what the record still
        // holds. On ORD with 5 bytes of room, K1 gives 3 and K2 its first 2.
        const int take = std::min({width, keyLength - at, std::max(length - offset, 0)});
        // The record ended before this column. Stopping here keeps the key free of gaps.
        if (take <= 0) break;
        memcpy(key + at, record + offset, size_t(take));
        at += take;
    }
}

// A read into the file layer's buffer. The row is read whole (into a scratch area when the
// buffer is smaller than the statement's record) and handed on as far as the buffer holds it.
int readRecord(void* file, const char*, void* buffer, int capacity, unsigned char* key,
               int keyLength, int flags) {
    FCB* fcb = fcbOf(file);
    const TIB* tib = qgFcbTib(fcb);
    // A file without a TIB gives 0 and so no scratch area; qgSqlFRead deals with the missing TIB.
    const int32_t whole = tib ? qgStmRecL(tib->pStm) : 0;
    if (!buffer || capacity < 0) return QGRC_FAIL;
    std::vector<unsigned char> scratch;
    unsigned char* record = static_cast<unsigned char*>(buffer);
    // With a record of 17 bytes and a buffer of 10, the read goes into 17 scratch bytes and the
    // first 10 are copied. Reading straight into the buffer would write past its end.
    if (whole > capacity) {
        scratch.assign(size_t(whole), 0);
        record = scratch.data();
    }
    const int32_t result = qgsql::qgSqlFRead(fcb, record, int16_t(keyLength), uint32_t(flags));
    // Without a row the key buffer is left alone, and so is the caller's buffer if a scratch area
    // was used.
    if (result <= 0) return int(result);
    if (record != buffer) memcpy(buffer, record, size_t(capacity));
    // The key length asked for says how much of the key the read fixes (none for a read from
    // the table's first row); the found key fills the caller's key buffer to the file's key length.
    if ((tib = qgFcbTib(fcb)) != nullptr) foundKey(tib, record, result, key, fcb->rcb.keylen);
    // The full length is returned even when the buffer took less, so the caller can tell that the
    // record was cut.
    return int(result);
}

// One step of a sort's ORDER BY: a status the expression builder throws reaches the kernel's sort
// as an SqlStatus, which abandons the expression and sorts the records itself.
template <class Step>
void orderByStep(Step&& step) {
    // The status is carried out of the protected frame as a plain value and its exception cleared.
    // The C++ exception is thrown after the frame has been left.
    const int32_t status = zemoProtect(
        [&] {
            step();
            return int32_t(0);
        },
        [](int32_t thrown) {
            ZemoXcptClear();
            return thrown;
        });
    if (status != 0) throw SqlStatus{status};
}

}  // namespace

void qgSqlBindLayer() {
    SqlSeam seam;
    seam.colIsNull = [](int column) { return qgsql::qgSqlColIsNull(currentFile(), column) != 0; };
    // A field that may be null is marked as absent, one that may not as a value cleared.
    seam.colSetNull = [](int column, bool nullable) {
        qgsql::qgSqlColSetNull(const_cast<FCB*>(currentFile()), column, nullable ? 0 : 1);
    };
    seam.colSetNotNull = [](int column) {
        qgsql::qgSqlColSetNotNull(const_cast<FCB*>(currentFile()), column);
    };
    seam.connOpt = [] { return int(qgsql::qgSqlConnOpt(currentFile())); };
    seam.native2Zan = [](const unsigned char* native, ZMNum* value) {
        return int(qgsql::qgSqlNative2Zan(native, value));
    };
    seam.zan2Native = [](const ZMNum* value, unsigned char* native) {
        qgsql::qgSqlZan2Native(value, native);
        return 0;
    };
    seam.compareText = qgsql::qgSqlCompareText;
    qgSqlBind(seam);
    SqlFileSeam files;
    files.open = [](void* file, const char*) { return int(qgsql::qgSqlFOpen(fcbOf(file), 0)); };
    files.close = [](void* file, const char*) { return int(qgsql::qgSqlFClose(fcbOf(file))); };
    files.read = readRecord;
    // The file layer's writes carry no access flags: a time-stamp check comes from the lock read.
    files.insert = [](void* file, const char*, const void* record, int length,
                      const unsigned char*, int) {
        return int(qgsql::qgSqlFInsert(fcbOf(file), writable(record), 0, length));
    };
    files.update = [](void* file, const char*, const void* record, int length,
                      const unsigned char*, int) {
        return int(qgsql::qgSqlFUpdate(fcbOf(file), writable(record), 0, length));
    };
    files.del = [](void* file, const char*, const unsigned char*, int) {
        return int(qgsql::qgSqlFDelete(fcbOf(file), 0));
    };
    files.clear = [](void* file, const char*, const unsigned char* low, const unsigned char* high,
                     int) { return int(qgsql::qgSqlFClear(fcbOf(file), low, high)); };
    files.commit = [] { return int(qgsql::qgSqlFCommit()); };
    files.rollback = [] { return int(qgsql::qgSqlFRollback()); };
    files.cacheOpt = [](void* file) { return int(qgsql::qgSqlCacheOpt(fcbOf(file))); };
    files.setCacheMode = [](int mode) {
        qgsql::qgSqlSetCacheMode(const_cast<FCB*>(currentFile()), int16_t(mode));
    };
    files.fcbIsFSql = [](void* file) { return int(qgsql::qgSqlFcbIsFSql(fcbOf(file))); };
    files.traceBefore = [](const char* name, const char* label) {
        zemoTraceAt(14, "%s: entry '%s'\n", label ? label : "", name ? name : "");
    };
    files.traceAfter = [](const char* name, const char* label) {
        zemoTraceAt(15, "%s: exit '%s'\n", label ? label : "", name ? name : "");
    };
    files.expInit = [](int kind) { orderByStep([&] { qgExpCbInit(kind); }); };
    files.expColumn = [](int fileIndex, int column) {
        orderByStep([&] { qgExpCol(fileIndex, int16_t(column)); });
    };
    files.expOp = [](int op) { orderByStep([&] { qgExpOp(op); }); };
    files.expTerm = [] { orderByStep([] { qgExpCbTerm(); }); };
    files.expQuit = [] { qgExpCbQuit(); };
    files.join = [](int first, int count) {
        return int(qgSqlFJoin(int16_t(first), int16_t(count)));
    };
    files.shift = [](void* file, int position, int column, int width, int amount) {
        const int32_t m = amount < 0 ? int32_t(0x8000 | (-amount & 0x7FFF)) : int32_t(amount & 0x7FFF);
        return int(qgSqlFShift(fcbOf(file), position, int16_t(column), int16_t(width), m, 0));
    };
    qgSqlBindFiles(files);
}
