// The base objects' life cycle: the connection's command pool within the cursor limit, its
// descriptor arrays, the key-maker dispatch and the small value defaults (dbapi.h).
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "kernel/config/config.h"
#include "kernel/sql/dbapi.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbapi_keys.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

constexpr char kCursorsKey[] = "kalvo.virtualMachine.database.driver.general.cursors";
constexpr int16_t kDefaultCursors = 128;
constexpr int16_t kSqldaGrowth = 16;

constexpr int32_t kStmtSize = 512;
constexpr int32_t kStmtGrowth = 50;
constexpr int32_t kStmtReset = 4096;

// `limit` is the size the command queue starts with; `automatic` lets dbApiAllocCmd raise it when
// no command can be reused.
struct CursorSetting {
    int16_t limit;
    bool automatic;
};

// A missing, empty or malformed setting gives the default of 128 and a fixed limit; only a
// malformed one is traced.
CursorSetting cursorSetting() {
    const char* value = getConfigValue(kCursorsKey);
    if (!value || !*value) return {kDefaultCursors, false};
    // Starts at a single command, so the queue grows only when the existing commands are refused
    // by their owners.
    if (strcasecmp(value, "AUTO") == 0) return {1, true};
    char* end = nullptr;
    const long n = strtol(value, &end, 10);
    // Rejects text without digits, trailing characters as in "12a", and values outside 1 to 16383.
    // The upper bound matters to dbAfxVInit, which doubles the limit into an int16_t: 2 * 16383 =
    // 32766 still fits.
    if (end == value || *end || n <= 0 || n > 0x3FFF) {
        zemoTraceAt(1, "dbAfxVInit: cursor setting '%s' is no number: %d\n", value,
                    int(kDefaultCursors));
        return {kDefaultCursors, false};
    }
    return {int16_t(n), false};
}

void fibsOfDatabaseReset(int32_t nDb) {
    SmartQ* fibs = qgDbMgrGetQ(0);
    if (!fibs) return;
    // The next item is read after the reset, so qgFibReset must leave the block's own item in this
    // queue.
    for (SmartQItem* item = SmartQ_First(fibs); item; item = SmartQ_Next(fibs, item)) {
        auto* fib = static_cast<FIB*>(SmartQ_ItemData(item));
        if (fib->nDb == nDb) qgFibReset(fib);
    }
}

// Deletes the queue unless disarmed (queue null).
struct Undo {
    SmartQ** queue;
    ~Undo() {
        if (queue) SmartQ_Delete(queue);
    }
};

// Can return a reference because ZemoXcptThrow leaves the function for an unknown type. The name
// only tells the trace which caller was at fault.
const DbKeyMakers& makersOf(int32_t type, const char* name) {
    const DbKeyMakers* m = dbAfxKeyMakers(type);
    if (!m) {
        zemoTraceAt(1, "%s: ***XCPT_THROW DATATYPE (type %d)\n", name, int(type));
        ZemoXcptThrow(QGRC_DATATYPE);
    }
    return *m;
}

}  // namespace

// Callback of both the command and the descriptor queue. Their objects live in the memory of the
// queue items, so deleting an item has to end the object here; other messages are answered with 0.
int32_t dbAfxProc(int32_t message, int16_t, void* object, void*) {
    if (message == SMARTQ_MSGCB_DELETEITEM) {
        zemoTraceAt(9, "dbAfxProc object delete %p\n", object);
        ZemoObjDelete(&object);
    }
    return 0;
}

// ---- connection ----------------------------------------------------------------------------

int16_t dbAfxVInit(void* object, const void* args) {
    auto* h = static_cast<DbApi*>(object);
    const auto* a = static_cast<const DbApiCreateArgs*>(args);
    h->dbCb = a ? a->dbCb : nullptr;
    const CursorSetting cursors = cursorSetting();
    h->cursorLimitAuto = cursors.automatic ? 1 : 0;
    h->cmdQ = SmartQ_Create(SmartQCreateArgs{dbAfxProc, h, 16, 64, cursors.limit});
    if (!h->cmdQ) return 0;
    // A failure of the second queue takes the first with it.
    Undo undo{&h->cmdQ};
    // Twice the command limit, as a command can refer to both an input and an output array.
    h->sqldaQ = SmartQ_Create(SmartQCreateArgs{dbAfxProc, h, 32, 256, int16_t(2 * cursors.limit)});
    if (!h->sqldaQ) return 0;
    // Disarms the guard; from here on the connection owns both queues and dbAfxVDel deletes them.
    undo.queue = nullptr;
    return 1;
}

// The order matters: file info blocks, then commands, then the parse buffers, and the descriptor
// arrays last, so that the arrays a command refers to still exist while the command is being
// deleted.
int16_t dbAfxVDel(void* object) {
    auto* h = static_cast<DbApi*>(object);
    qgTibForgetDb(h);
    // The file info blocks first: their commands reset and free the driver commands they hold,
    // which must still be there (the command queue owns them).
    if (h->dbCb) {
        zemoTraceAt(9, "Resetting Fibs\n");
        fibsOfDatabaseReset(h->dbCb->nDb);
    }
    zemoTraceAt(9, "Deleting cmdQ\n");
    SmartQ_Delete(&h->cmdQ);
    if (h->pParse) {
        zemoTraceAt(9, "Deleting SqlBufs\n");
        h->pParse = nullptr;
        qgparseShutdown();
    }
    zemoTraceAt(9, "Deleting sqldaQ\n");
    SmartQ_Delete(&h->sqldaQ);
    return 1;
}

// Runs one statement on a command of its own: parse, bind the input if there is any, execute,
// free. The command doesn't outlive the call on either path.
int32_t dbAfxExecDirect(DbApi* hDB, SmartBuf* text, DbSqlda* input) {
    ZemoTraceScope scope("dbAfxExecDirect");
    // Declared outside both lambdas so that the handler can free what the body obtained. It is
    // still null there if getting the command was what failed.
    DbCmd* cmd = nullptr;
    return zemoProtect(
        [&]() -> int32_t {
            cmd = dbApiCmd(hDB);
            dbApiCmdParse(cmd, text);
            if (input) {
                dbApiCmdIBind(cmd, input);
            } else {
                dbApiCmdInitExtErrStmtSysSql(cmd, text);
            }
            const auto result = int32_t(dbApiCmdExec(cmd));
            dbApiCmdFree(&cmd);
            return result;
        },
        [&](int32_t) -> int32_t {
            zemoTraceAt(1, "dbAfxExecDirect XCPT_CATCH\n");
            if (cmd) dbApiCmdFree(&cmd);
            // The handler only cleans up; the caller still sees the original exception.
            return ZemoXcptRaise();
        });
}

// Completes the key in place. The null bind description asks the maker for the buffer part only,
// and an unknown column type throws before the buffer is touched.
void dbAfxMkLowKey(DbApi* hDB, const SqlCol* column, char* key, int16_t given) {
    makersOf(column->type, "dbAfxMkLowKey")
        .low(hDB, key, given, int16_t(column->length), int16_t(column->precision), column->scale,
             nullptr);
}
void dbAfxMkHiKey(DbApi* hDB, const SqlCol* column, char* key, int16_t given) {
    makersOf(column->type, "dbAfxMkHiKey")
        .high(hDB, key, given, int16_t(column->length), int16_t(column->precision), column->scale,
              nullptr);
}
// The opposite use of the makers: no buffer, only the bind description. The one length serves as
// given length, column length and precision, with scale 0.
void dbAfxDefLowKey(DbApi* hDB, int32_t type, int16_t length, DbBindDesc* out) {
    makersOf(type, "dbAfxDefLowKey").low(hDB, nullptr, length, length, length, 0, out);
}
// For text types the bind value points to a text of the calling thread, so it must not be used
// after that thread has ended.
void dbAfxDefHiKey(DbApi* hDB, int32_t type, int16_t length, DbBindDesc* out) {
    makersOf(type, "dbAfxDefHiKey").high(hDB, nullptr, length, length, length, 0, out);
}

void dbAfxResetCmd(DbApi* hDB) {
    SmartQ* q = hDB->cmdQ;
    for (SmartQItem* item = SmartQ_First(q); item;) {
        SmartQItem* next = SmartQ_Next(q, item);
        dbApiCmdReset(static_cast<DbCmd*>(SmartQ_ItemData(item)));
        item = next;
    }
}
void dbAfxReleaseCmd(DbApi* hDB) {
    SmartQ* q = hDB->cmdQ;
    for (SmartQItem* item = SmartQ_First(q); item;) {
        // Read before the release, so the walk does not depend on what the release does to the
        // item.
        SmartQItem* next = SmartQ_Next(q, item);
        dbApiCmdRelease(static_cast<DbCmd*>(SmartQ_ItemData(item)));
        item = next;
    }
}

int16_t dbAfxIsOptEnable(DbApi*, int32_t) { return 0; }
int16_t dbAfxGetDateLen(DbApi*) { return 13; }
void dbAfxSetInputBind(DbApi* hDB) {
    ParseCtx* ctx = hDB->pParse;
    const int before = ctx ? ctx->fParse : 0;
    // Sets one bit and keeps the others, so repeated calls change nothing more. Without a parse
    // context the call only writes the trace.
    if (ctx) ctx->fParse = int16_t(ctx->fParse | 2);
    zemoTraceAt(1, "fParseInit(0x%x) pParse(%p) pParse->fParse(0x%x)\n", before,
                static_cast<void*>(ctx), ctx ? ctx->fParse : 0);
}
// The greatest byte value, so in a bytewise unsigned comparison no other character sorts above it.
uint8_t dbAfxGetDfltHiChar(DbApi*) { return 0xFF; }
int32_t dbAfxReturnMinus1() { return -1; }

// ---- commands ------------------------------------------------------------------------------

DbCmd* dbApiAllocCmd(DbApi* hDB, ZemoClass cmdClass) {
    ZemoTraceScope scope("dbApiAllocCmd");
    return zemoProtect(
        [&]() -> DbCmd* {
            SmartQ* q = hDB->cmdQ;
            // A maximum of 0 or less means no limit, so the search for a reusable command is
            // skipped.
            if (q->maxItems > 0 && SmartQ_Count(q) >= q->maxItems) {
                for (SmartQItem* item = SmartQ_First(q); item; item = SmartQ_Next(q, item)) {
                    const bool released = zemoProtect(
                        [&] {
                            // Asked, not forced: an owner using its command refuses.
                            if (item->link) SmartQ_ItemUnlink(item, 0);
                            return true;
                        },
                        [](int32_t) {
                            // A refusal arrives as an exception. It is cleared here so that the
                            // walk can go on to the next command.
                            ZemoXcptClear();
                            return false;
                        });
                    if (!released) continue;
                    zemoTraceAt(1, "dbApiAllocCmd: Reuse\n");
                    auto* cmd = static_cast<DbCmd*>(SmartQ_ItemData(item));
                    // The reused object keeps its identity but must not carry the statement text
                    // of its former owner.
                    dbApiResetSqlStmtExecuted(cmd);
                    SmartQ_ItemTouch(item);
                    return cmd;
                }
                if (hDB->cursorLimitAuto) {
                    ++q->maxItems;
                    zemoTraceAt(1, "Incremented SQL_CURSORS to %d\n", int(q->maxItems));
                }
            }
            const DbCmdCreateArgs args{hDB, nullptr};
            // The item is sized for the command class, and the object is then built inside the
            // item's own memory; this is why SmartQ_DataItem can lead from a command back to its
            // item.
            SmartQItem* item = SmartQ_ItemCreate(q, ZemoCSizeOf(cmdClass, &args));
            auto* cmd = static_cast<DbCmd*>(ZemoObjCreate(SmartQ_ItemData(item), cmdClass, &args));
            if (!cmd) SmartQ_ItemDelete(&item);
            zemoNotNull(cmd);
            cmd->SqlStmtExecuted = SmartBuf_Create(kStmtSize, kStmtGrowth, kStmtReset);
            if (!cmd->SqlStmtExecuted) SmartQ_ItemDelete(&item);  // the object goes with it
            // Tests the item and not `cmd`: after the deletion above `cmd` still holds the old
            // address, and only the item pointer tells that creation failed.
            zemoNotNull(item);
            zemoTraceAt(1, "dbApiAllocCmd: pDB:%p: hCmd:%p:\n", static_cast<void*>(hDB),
                        static_cast<void*>(cmd));
            return cmd;
        },
        [](int32_t) -> DbCmd* {
            zemoTraceAt(1, "dbApiAllocCmd: --> Out of cursors\n");
            ZemoXcptClear();
            // Replaces the original status, so a failed buffer or object creation is also reported
            // as running out of cursors.
            ZemoXcptThrow(QGRC_NOCURSORS);
        });
}

void dbApiFreeCmd(DbCmd* cmd) { dbAfxCmdFree(cmd); }
void dbApiTouchCmd(DbCmd* cmd) { SmartQ_ItemTouch(SmartQ_DataItem(cmd)); }
DbApi* dbApiCmdGetDB(const DbCmd* cmd) { return cmd ? cmd->hDB : nullptr; }
void dbApiDeleteSqlStmtExecuted(DbCmd* cmd) { SmartBuf_Delete(&cmd->SqlStmtExecuted); }

void dbAfxCmdReset(DbCmd* cmd) {
    ZemoTraceScope scope("dbAfxCmdReset");
    SmartQItem* item = SmartQ_DataItem(cmd);
    // The 1 forces the owner to let go, where dbApiAllocCmd passes 0 and accepts a refusal.
    if (item->link) SmartQ_ItemUnlink(item, 1);
    SmartQ_ItemToBack(item);
    // Only the references are dropped; the arrays stay in the descriptor queue. The two flags go
    // with them, so the command no longer counts as bound.
    cmd->inSqlda = cmd->outSqlda = nullptr;
    cmd->flags &= ~(DBCMD_INBOUND | DBCMD_OUTBOUND);
}
void dbAfxCmdResetParams(DbCmd*) {}

// Appends the parse text from `position` to its end: with 40 bytes of text and position 30, the
// last 10 are added. A count of 0, a missing text or a position outside it adds nothing, but the
// buffer is terminated in each case.
void dbAfxCmdTermExtErrStmt(DbCmd* cmd, int16_t count, int32_t position) {
    SmartBuf* executed = dbAfxCmdStmtExecuted(cmd);
    SmartBuf* text = cmd->hDB && cmd->hDB->pParse ? cmd->hDB->pParse->textBuf : nullptr;
    const int32_t length = text ? SmartBuf_DataLen(text) : 0;
    if (count > 0 && text && position >= 0 && position < length) {
        SmartBuf_PutBytes(executed, SmartBuf_Ptr(text) + position, length - position);
    }
    SmartBuf_Terminate(executed);
}

// ---- descriptor arrays ---------------------------------------------------------------------

DbSqlda* dbApiAllocSqlda(DbApi* hDB, ZemoClass sqldaClass, int16_t capacity) {
    ZemoTraceScope scope("dbApiAllocSqlda");
    SmartQ* q = hDB->sqldaQ;
    // Unlike commands, arrays are not reused: a full queue simply gets room for one more, whether
    // the cursor limit is automatic or fixed.
    if (q->maxItems > 0 && SmartQ_Count(q) >= q->maxItems) {
        ++q->maxItems;
        zemoTraceAt(1, "Incremented sqldaQ to %d\n", int(q->maxItems));
    }
    const DbSqldaCreateArgs args{hDB, capacity};
    SmartQItem* item = SmartQ_ItemCreate(q, ZemoCSizeOf(sqldaClass, &args));
    auto* sqlda = static_cast<DbSqlda*>(ZemoObjCreate(SmartQ_ItemData(item), sqldaClass, &args));
    if (!sqlda) SmartQ_ItemDelete(&item);
    zemoNotNull(sqlda);
    dbAfxSqldaReset(sqlda, 1);
    zemoTraceAt(1, "dbApiAllocSqlda pDB:%p: hSqlda:%p:\n", static_cast<void*>(hDB),
                static_cast<void*>(sqlda));
    return sqlda;
}

void dbApiTouchSqlda(DbSqlda* sqlda) { SmartQ_ItemTouch(SmartQ_DataItem(sqlda)); }

void dbAfxSqldaFree(DbSqlda* sqlda) {
    SmartQItem* item = SmartQ_DataItem(sqlda);
    zemoTraceAt(1, "dbAfxSqldaFree  pDB:%p: hSqlda:%p: Qitem:%p:\n", static_cast<void*>(sqlda->hDB),
                static_cast<void*>(sqlda), static_cast<void*>(item));
    // Deletes the item, and through dbAfxProc the object inside it, so the caller's pointer is
    // dead afterwards.
    SmartQ_ItemDelete(&item);
}
// Forgets the columns but keeps the capacity, so an array that has grown need not be expanded
// again.
void dbAfxSqldaReset(DbSqlda* sqlda, int32_t fParse) {
    sqlda->fParse = int16_t(fParse);
    sqlda->count = 0;
    SmartQ_ItemTouch(SmartQ_DataItem(sqlda));
}
int16_t dbAfxSqldaSize(DbSqlda* sqlda) { return sqlda->capacity; }
int16_t dbAfxSqldaNVars(DbSqlda* sqlda) { return sqlda->count; }

int16_t dbAfxSqldaNextCol(DbSqlda* sqlda) {
    // Columns count from 1, and the number returned stays below the capacity. At capacity 16 and
    // count 15 the array is first expanded to 32, then 16 is returned.
    if (sqlda->count + 1 >= sqlda->capacity) {
        const auto grown = int16_t(sqlda->capacity + kSqldaGrowth);
        dbApiSqldaExpand(sqlda, grown);
        // Set only after the expansion, so if that throws, the capacity and the count still
        // describe the old array.
        sqlda->capacity = grown;
    }
    return ++sqlda->count;
}

// ---- errors --------------------------------------------------------------------------------

void dbApiRaiseError(DbApi* hDB, void* driverHandle) {
    ErrCB* e = qgDbMgrErrCB();
    char text[kErrTextSize];
    // Emptied first, so the text is a valid empty string even if the driver writes no message.
    text[0] = '\0';
    const int32_t status = dbApiSqlError(hDB, driverHandle, text, int32_t(sizeof text));
    qgDbMgrSetError(status, text, hDB ? hDB->dbCb : nullptr);
    // Links the connection's block to the shared error block just filled. Without a connection or
    // its block the error is held by the manager alone.
    if (hDB && hDB->dbCb) hDB->dbCb->pErrCB = e;
}
