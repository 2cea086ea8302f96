// The database manager: the error control block, its two queues and the connection blocks of a
// session thread (dbmgr.h).
#include "kernel/sql/dbmgr.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/base/env.h"
#include "kernel/base/fnl.h"
#include "kernel/base/message_links.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/funcq.h"
#include "kernel/sql/qggen.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Keeps a session thread's error block and its database connections. Connection blocks are the
// item data of the queue in slot 1, and qgDbCbProc, the callback of that queue, both finds a block
// by database number and closes its connection when the item is deleted. qgDbCbAlloc returns the
// existing block or builds a new one, qgDbCbGet only looks, and qgDbCbFree deletes the item.
// init_qgdbs has to come before the queues are created, because it clears their slots. Parsing a
// connect string and clearing statement queues stand apart from this.
thread_local std::vector<std::string> tStandinCalls;

constexpr char kStatementCacheKey[] =
    "kalvo.virtualMachine.database.driver.general.enableStatementCache";
constexpr char kTimestampCheckKey[] =
    "kalvo.virtualMachine.database.driver.general.enableTimestampCheck";
constexpr char kCollationKey[] = "kalvo.virtualMachine.database.driver.general.collationIndicator";
constexpr int kConnectingMessage = 7;  // "PLEASE WAIT - CONNECTING TO SQL DATABASE - "

// A switch of the configuration (registered with the default true).
bool switchOn(const char* key) { return getConfigBool(key) != 0; }

// The collation indicator every database without one of its own takes: the setting (registered
// with the default "8"), none when it reads empty.
std::string defaultCollation() {
    const char* value = getConfigString(kCollationKey);
    // Building a std::string from a null pointer is undefined, so null becomes the empty string
    // here.
    return value ? value : "";
}

// The driver name of the current file's database: the file the current FCB names, by its
// "%NAME%" prefix or else SQLDEFAULT; empty without one.
std::string currentFileDriver() {
    const fnl* level = currentFnl();
    const FCB* fcb = level ? level->fcbp : nullptr;
    if (!fcb) return "";
    const char* name = fcb->rcb.rfname;
    // The name in rcb takes precedence; fname is read only when that pointer is null.
    if (!name) name = reinterpret_cast<const char*>(fcb->fname + 2);
    const int index = findEnvStruct(name, "SQLDEFAULT");
    const char* driver = dbmapDriverName(getDBMap(index));
    return driver ? driver : "";
}

// Step 13: the cycle banner again, or the message line cleared and the screen flushed.
void restoreMessageLine() {
    const SqlNeighbours& n = sqlNeighbours();
    // When the banner is shown nothing else may touch the line; otherwise the clearing comes
    // before the flush so that the flush includes it.
    if (n.showBanner()) return;
    n.clearMessage();
    n.crtFlush();
}

SmartQ* connectionQueue() {
    SmartQ* q = qgDbMgrGetQ(1);
    if (!q) {
        // The queue has to be created with qgDbCbProc: findConnection depends on it for matching,
        // and deleting an item depends on it for closing the connection.
        q = zemoNotNull(SmartQ_Create(SmartQCreateArgs{qgDbCbProc, nullptr, 0, 0, 0}));
        qgDbMgrDefQ(1, q);
    }
    return q;
}

SmartQItem* findConnection(int n) {
    // The callback reads the key through an int16_t pointer, so the address of the int itself must
    // not be passed.
    int16_t key = int16_t(n);
    return SmartQ_Find(qgDbMgrGetQ(1), nullptr, &key);
}

// Compares addresses only and never reads through dbCb, so a pointer that is not in the queue can
// be tested too.
bool inConnectionQueue(const DbCb* dbCb) {
    const SmartQ* q = qgDbMgrGetQ(1);
    for (SmartQItem* i = SmartQ_First(q); i; i = SmartQ_Next(q, i)) {
        if (SmartQ_ItemData(i) == dbCb) return true;
    }
    return false;
}

// Copies `length` bytes of a part into a caller buffer, terminated.
void putPart(char* out, const char* from, size_t length) {
    // Writes length + 1 bytes, so the caller must have checked the length against the buffer.
    memcpy(out, from, length);
    out[length] = '\0';
}

}  // namespace

// Binds the text buffer on first use, so an error can be recorded even before init_qgdbs has run.
ErrCB* qgDbMgrErrCB() {
    SqlThreadState& s = sqlState();
    if (!s.errCB.pText) {
        s.errCB.pText = s.errText;
        s.errCB.nTextSize = kErrTextSize;
    }
    return &s.errCB;
}

void qgDbMgrInitErrCB() {
    ErrCB* e = qgDbMgrErrCB();
    e->status = 0;
    e->pDbCb = nullptr;
    e->pText[0] = '\0';
}

void qgDbMgrSetError(int32_t status, const char* text, DbCb* dbCb) {
    ErrCB* e = qgDbMgrErrCB();
    e->status = status;
    e->pDbCb = dbCb;
    // One byte is kept for the terminator: with nTextSize 10, a 12-character text is cut to its
    // first 9. A null text gives length 0 and so an empty message.
    const size_t length = text ? strnlen(text, size_t(e->nTextSize) - 1) : 0;
    if (length) memcpy(e->pText, text, length);
    e->pText[length] = '\0';
}

DBMAP* qgDbCbDbMap(DbCb* dbCb) {
    if (!dbCb) return nullptr;
    // The pointer is fetched again on each call because the map can move; use the returned value
    // rather than an older pDbMap.
    dbCb->pDbMap = getDBMap(dbCb->nDb);
    return dbCb->pDbMap;
}

void init_qgdbs() {
    SqlThreadState& s = sqlState();
    s.errCB.status = 0;
    s.errCB.nTextSize = kErrTextSize;
    s.errCB.pText = s.errText;
    s.errCB.pDbCb = nullptr;
    s.errText[0] = '\0';
    // The slots are set to null without deleting anything, so queues from an earlier start-up have
    // to go through qgDbMgrShutdown first.
    s.mgrQueues[0] = s.mgrQueues[1] = nullptr;
}

void qgDbMgrStartup() { zemoTraceAt(1, "qgDbMgrStartup"); }

void qgDbMgrShutdown() {
    SqlThreadState& s = sqlState();
    if (s.mgrQueues[0]) SmartQ_Delete(&s.mgrQueues[0]);
    if (s.mgrQueues[1]) SmartQ_Delete(&s.mgrQueues[1]);
}

SmartQ* qgDbMgrGetQ(int n) { return n == 0 || n == 1 ? sqlState().mgrQueues[n] : nullptr; }

void qgDbMgrDefQ(int n, SmartQ* queue) {
    if (n != 0 && n != 1) return;
    SmartQ*& slot = sqlState().mgrQueues[n];
    // The slot owns its queue: a different one, or null, deletes the queue held so far, while
    // passing the same queue again keeps it.
    if (slot && slot != queue) SmartQ_Delete(&slot);
    slot = queue;
}

int32_t qgDbCbProc(int32_t message, int16_t, void* data, void* lParam) {
    auto* dbCb = static_cast<DbCb*>(data);
    if (message == SMARTQ_MSGCB_DELETEITEM) {
        // A block whose connection never opened has a null hDB, so deleting it neither closes a
        // connection nor reaches the driver's exit.
        if (dbCb->hDB) {
            dbApiCloseConn(&dbCb->hDB);
            dbCb->hDB = nullptr;
            // Must follow the close: during shutdown this call releases the driver class that the
            // connection was opened with.
            qgDbDrvExit(dbCb->pDrv);
        }
        return 0;
    }
    if (message == SMARTQ_MSGCB_SEARCH) {
        // 0 reports a match and 1 a miss; a null key matches no block.
        return lParam && *static_cast<const int16_t*>(lParam) == dbCb->nDb ? 0 : 1;
    }
    return 0;
}

DbCb* qgDbCbAlloc(int n) {
    ZemoTraceScope scope("qgDbCbAlloc");
    SmartQItem* item = nullptr;
    bool shown = false;
    return zemoProtect(
        [&]() -> DbCb* {
            connectionQueue();
            // A database already connected gets its existing block back, so repeated calls open no
            // second connection.
            if (SmartQItem* found = findConnection(n)) {
                return static_cast<DbCb*>(SmartQ_ItemData(found));
            }
            if (!getDBMap(n)) {
                zemoTraceAt(1, "qgDbCbAlloc: ***XCPT_THROW UNDEFDB (getDBMap)\n");
                ZemoXcptThrow(QGRC_UNDEFDB);
            }
            SqlThreadState& s = sqlState();
            // Both switches are read again for each new block, and being thread state they then
            // apply to the thread's other connections as well.
            s.enableStatementCache = switchOn(kStatementCacheKey);
            s.enableTimestampCheck = switchOn(kTimestampCheckKey);
            const char* collation = dbmapCollation(getDBMap(n));
            if (!collation || !collation[0]) {
                const std::string fallback = defaultCollation();
                // Stored in the map rather than in a local, because the collation passed to
                // dbApiOpenConn is read back from there. A collation the database already has is
                // left alone.
                if (!fallback.empty()) dbmapSetCollation(n, fallback.c_str());
            }
            // Fetched only after the collation is set, so that the pointer is not one taken before
            // the map changed.
            const char* driverName = dbmapDriverName(getDBMap(n));
            if (!driverName || !driverName[0]) {
                zemoTraceAt(1, "qgDbCbAlloc: ***XCPT_THROW INVALID_DB\n");
                ZemoXcptThrow(QGRC_INVALIDDB);
            }
            item = SmartQ_ItemCreate(qgDbMgrGetQ(1), sizeof(DbCb));
            auto* dbCb = static_cast<DbCb*>(SmartQ_ItemData(item));
            dbCb->nDb = n;
            dbCb->pErrCB = qgDbMgrErrCB();
            // Set before the first call that can throw, because the catch path deletes the item
            // and the callback then tests hDB.
            dbCb->hDB = nullptr;
            qgDbCbDbMap(dbCb);
            const std::string name = driverName;  // the map may move while the driver loads
            dbCb->pDrv = qgDbDrvInit(name.c_str());
            sqlNeighbours().kernelMessage(kConnectingMessage, currentFileDriver().c_str());
            // Tells the catch path that the connecting message is on the screen; a failure before
            // this point leaves the message line untouched.
            shown = true;
            messageSession().sqlConnecting = true;
            // qgDbDrvInit may return an entry without a class. The open is then skipped, hDB stays
            // null and the call ends in QGRC_CONNDROPPED.
            if (dbCb->pDrv->hDrvClass) {
                // Fetched again: the texts live in the map's pools.
                DBMAP* map = qgDbCbDbMap(dbCb);
                const std::string connection = dbmapPath(map) ? dbmapPath(map) : "";
                const std::string coll = dbmapCollation(map) ? dbmapCollation(map) : "";
                dbCb->hDB = dbApiOpenConn(dbCb->pDrv->hDrvClass, dbCb, connection.c_str(),
                                          coll.c_str(), int16_t(map->enableWaitOnLock));
            }
            // Cleared before the test of hDB, so the flag is down on both outcomes; the catch path
            // clears it for exceptions thrown while it was set.
            messageSession().sqlConnecting = false;
            if (!dbCb->hDB) {
                zemoTraceAt(1, "***qgDbCbAlloc: XCPT_THROW CONNECTION DROPED/FAILED "
                               "(dbApiOpenConn)\n");
                ZemoXcptThrow(QGRC_CONNDROPPED);
            }
            restoreMessageLine();
            return dbCb;
        },
        [&](int32_t) -> DbCb* {
            zemoTraceAt(1, "qgDbCbAlloc XCPT_CATCH");
            messageSession().sqlConnecting = false;
            // Item is null when the failure came before the block was created, for example for an
            // undefined database.
            if (item) SmartQ_ItemDelete(&item);
            if (shown) restoreMessageLine();
            ZemoXcptRaise();
            return nullptr;
        });
}

// Never creates a block: null means either that there is no queue yet or that this database has no
// connection in it.
DbCb* qgDbCbGet(int n) {
    if (!qgDbMgrGetQ(1)) return nullptr;
    SmartQItem* found = findConnection(n);
    return found ? static_cast<DbCb*>(SmartQ_ItemData(found)) : nullptr;
}

void qgDbCbFree(DbCb** dbCb) {
    // Membership is checked first, because SmartQ_DataItem is meant only for a pointer that is
    // item data.
    if (!dbCb || !*dbCb || !inConnectionQueue(*dbCb)) return;
    SmartQItem* item = SmartQ_DataItem(*dbCb);
    SmartQ_ItemDelete(&item);
}

// Splits at the first occurrence of each separator in turn: "u/p@h:1521/db/x" gives user u,
// password p, host h, port 1521 and database db, and returns 1. The four texts are emptied at the
// start and filled only after every part has passed, so a return of 0 leaves them empty and *port
// unchanged.
int ParseConnectString(const char* text, char* user, char* password, char* host, int* port,
                       char* dbname) {
    user[0] = password[0] = host[0] = dbname[0] = '\0';
    if (!text) {
        trace(0, "out of ParseConnectString\n");
        return 0;
    }
    while (*text == '"' || *text == '\'') ++text;
    std::string_view rest(text);
    // Text made of quotes alone is used up by the loop above, and back() on an empty view is
    // undefined, hence the first test.
    if (!rest.empty() && (rest.back() == '"' || rest.back() == '\'')) rest.remove_suffix(1);
    // user "/" password "@" host ":" port "/" dbname ["/" ...]
    const char separators[] = {'/', '@', ':', '/'};
    // The limits leave room for the terminator: 15 characters fit portText, and the caller's
    // buffers must hold kConnPartSize bytes each.
    const size_t limits[] = {kConnPartSize - 1, kConnPartSize - 1, kConnPartSize - 1, 15};
    std::string_view parts[5];
    for (int i = 0; i < 4; ++i) {
        const size_t at = rest.find(separators[i]);
        // The position equals the length of the part, so 0 means an empty part; a port of 15
        // characters passes and one of 16 does not.
        if (at == std::string_view::npos || at == 0 || at > limits[i]) {
            trace(0, "out of ParseConnectString\n");
            return 0;
        }
        parts[i] = rest.substr(0, at);
        rest.remove_prefix(at + 1);
    }
    // Without a further slash find returns npos and the whole rest is the name; with one, the text
    // from that slash on is dropped.
    parts[4] = rest.substr(0, rest.find('/'));
    if (parts[4].empty() || parts[4].size() > kConnPartSize - 1) {
        trace(0, "out of ParseConnectString\n");
        return 0;
    }
    char portText[16];
    putPart(portText, parts[3].data(), parts[3].size());
    // Decimal, as atoi reads it; a value beyond an int keeps the default.
    const long long number = strtoll(portText, nullptr, 10);
    // Text that does not start with a number reads as 0, which also keeps the port the caller put
    // in.
    if (number != 0 && number >= INT_MIN && number <= INT_MAX) *port = int(number);
    putPart(user, parts[0].data(), parts[0].size());
    putPart(password, parts[1].data(), parts[1].size());
    putPart(host, parts[2].data(), parts[2].size());
    putPart(dbname, parts[4].data(), parts[4].size());
    // User, host and database name go to the trace; keep the password out of it.
    trace(0, "username=%s\n", user);
    trace(0, "hostname=%s\n", host);
    trace(0, "dbname=%s\n", dbname);
    trace(0, "out of ParseConnectString\n");
    return 1;
}

// Flag 1 deletes all that qgGnFnQDelete covers; any other value drops just the command and
// parameter queues, skipping one that is not there.
int32_t qgSqlCleanFFSql(int16_t flag) {
    return zemoProtect(
        [&]() -> int32_t {
            if (flag == 1) {
                zemoTraceAt(1, "qgSqlCleanFFSql: Clearing entire Queue");
                qgGnFnQDelete();
            } else {
                // Detaching deletes the queue.
                for (int n : {FUNCQ_CMD, FUNCQ_PRM})
                    if (qgFuncGetQ(n)) qgFuncDefQ(n, nullptr);
            }
            zemoTraceAt(1, "<< qgSqlCleanFFSq");
            return 0;
        },
        [](int32_t) -> int32_t { return ZemoXcptRaise(); });
}

// Returns a copy of the calling thread's list, so later records do not change it and lines
// recorded in another thread do not appear.
std::vector<std::string> qgStandinCalls() { return tStandinCalls; }
void qgStandinRecord(const std::string& line) { tStandinCalls.push_back(line); }
void qgClearStandinCalls() { tStandinCalls.clear(); }
