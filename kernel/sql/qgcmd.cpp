// Commands, their queue procedure, BLOB moves and the TIB (qgcmd.h).
#include "kernel/sql/qgcmd.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kernel/fsi/fcb.h"
#include "kernel/sql/dbapi.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/funcq.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// The command whose driver command is being closed on its own behalf (qgCmdReset, the delete
// message): the unlink that the driver's reset asks for is agreed to without dropping anything.
thread_local CmdCB* tQuiet = nullptr;
// The thread's live TIBs.
thread_local std::vector<TIB*> tTibs;

// Bytes set aside for the fixed part of a TIB, whose fields have to fit in here; qgTibAlloc adds
// two bytes per column to it.
constexpr size_t kTibHead = 64;

SmartQItem* itemOf(CmdCB* cmd) { return SmartQ_DataItem(cmd); }
CmdCB* cmdOf(SmartQItem* item) { return static_cast<CmdCB*>(SmartQ_ItemData(item)); }

bool isFSql(const PRM& prm) { return (prm.fStat & PARAMSTAT_FSQL) != 0; }
bool positioned(int16_t type) { return type == PRM_UPDATE || type == PRM_DELETE; }

const char* nameOf(const CmdCB* cmd) {
    return cmd && cmd->pPrmCB ? cmd->pPrmCB->Prm.cTabName : "";
}

SmartQ* queueOf(int n, SmartQProc proc) {
    SmartQ* q = qgFuncGetQ(n);
    if (!q) {
        q = zemoNotNull(SmartQ_Create(SmartQCreateArgs{proc, nullptr, 0, 0, 0}));
        qgFuncDefQ(n, q);
    }
    return q;
}

// The queue a request's command lives in; names the request's table.
SmartQ* commandQueue(PRM* prm) {
    prm->cTabName[0] = '\0';
    if (isFSql(*prm)) return queueOf(FUNCQ_CMD, qgCmdProc);
    const SqlTab* tab = zemoNotNull(qgStmSqlTab(prm->pStm));
    // The name must be set before the queue is searched, since qgCmdProc compares it with the name
    // stored in the command. Full-function requests keep the empty name set above.
    snprintf(prm->cTabName, sizeof prm->cTabName, "%s", tab->tabName);
    FIB* fib = zemoNotNull(qgStmFib(prm->pStm));
    SmartQ* q = qgFibGetQ(fib, FIBQ_CMD);
    if (!q) {
        q = zemoNotNull(SmartQ_Create(SmartQCreateArgs{qgCmdProc, fib, 0, 0, 0}));
        qgFibDefQ(fib, FIBQ_CMD, q);
    }
    return q;
}

// The partner's link is cleared only if it still names this command, so a partner already linked
// to another command keeps its newer link.
void unlinkPartner(CmdCB* cmd) {
    CmdCB* other = cmd->pLinked;
    if (!other) return;
    if (other->pLinked == cmd) other->pLinked = nullptr;
    cmd->pLinked = nullptr;
}

// The TIB slots naming a deleted command.
void forgetInTibs(const CmdCB* cmd) {
    for (TIB* tib : tTibs) {
        for (CmdCB** slot : {&tib->pRdCmd, &tib->pSndRdCmd, &tib->pLckRdCmd, &tib->pFSQLCmd}) {
            if (*slot == cmd) *slot = nullptr;
        }
    }
}

// Runs the driver's reset of `cmd`'s driver command with the command's own unlink agreed to
// quietly.
void quietReset(CmdCB* cmd, DbCmd* hCmd) {
    // The earlier value is restored on both paths, so a reset inside another leaves the outer one
    // quiet. A command left behind in tQuiet would have later unlink requests answered with 0 and
    // no cleanup.
    CmdCB* const before = tQuiet;
    tQuiet = cmd;
    zemoProtect(
        [&] {
            dbApiCmdReset(hCmd);
            return 0;
        },
        [&](int32_t) {
            tQuiet = before;
            return ZemoXcptRaise();
        });
    tQuiet = before;
}

// Decides whether the command lets go of its driver command: 0 agrees, -1 refuses. A locked
// command refuses unless wParam is nonzero. On agreeing with a nonzero status it resets the driver
// command, drops its partner and breaks the pointers on both sides.
int32_t unlinkMessage(CmdCB* cmd, int16_t wParam, void* linker) {
    zemoTraceAt(1, "qgCmdProc - SMARTQ_MSGCB_UNLINK Stat = %d, wParam = %d\n", int(cmd->nCmdStat),
                int(wParam));
    if (cmd == tQuiet) return 0;
    int32_t answer = 0;
    if (wParam || !(cmd->nCmdStat & CMDSTAT_LOCK)) {
        if (cmd->nCmdStat) {
            zemoTraceAt(1, "qgCmdProc - INIT\n");
            DbCmd* h = cmd->hCmd;
            // A driver command being deleted is closed by its own deletion.
            const bool deleted = linker && SmartQ_DataItem(linker)->deleteSent;
            if (h && !deleted) quietReset(cmd, h);
            cmd->nCmdStat &= ~int32_t(0x3F);
            unlinkPartner(cmd);
            if (h) h->owner = nullptr;
            cmd->hCmd = nullptr;
        } else {
            zemoTraceAt(1, "qgCmdProc - not Abort nor Init\n");
        }
    } else {
        zemoTraceAt(1, "qgCmdProc - Abort\n");
        answer = -1;
    }
    if (cmd->pPrmCB && cmd->pPrmCB->Prm.cTabName[0]) {
        zemoTraceAt(1, "qgCmdProc - cName = %s\n", nameOf(cmd));
    } else {
        zemoTraceAt(1, "qgCmdProc - cName is not set up\n");
    }
    return answer;
}

// The order matters. The driver command goes while the parameter block still exists, because the
// choice between freeing and resetting reads its PRM. The block follows, and at the end the TIB
// slots are cleared so that none names a deleted command.
int32_t deleteMessage(CmdCB* cmd) {
    zemoTraceAt(1, "qgCmdProc - SMARTQ_MSGCB_DELETEITEM\n");
    if (cmd->pLinked) {
        zemoTraceAt(15, "qgCmdProc - has linked cmd %p\n", static_cast<void*>(cmd->pLinked));
        unlinkPartner(cmd);
    }
    if (DbCmd* h = cmd->hCmd) {
        CmdCB* const before = tQuiet;
        tQuiet = cmd;
        zemoProtect(
            [&] {
                if (cmd->pPrmCB && isFSql(cmd->pPrmCB->Prm)) {
                    zemoTraceAt(1, "qgCmdProc - FFSQL free cmd %p\n", static_cast<void*>(h));
                    // A driver may keep a freed command until its connection closes (and walk
                    // it at the next commit): it must not point at this command any more.
                    h->owner = nullptr;
                    dbApiCmdFree(&h);
                } else {
                    zemoTraceAt(1, "qgCmdProc -Reset cmd %p\n", static_cast<void*>(h));
                    dbApiCmdReset(h);
                    h->owner = nullptr;
                }
                return 0;
            },
            // A deletion goes on whatever the driver says.
            [](int32_t) {
                ZemoXcptClear();
                return 0;
            });
        tQuiet = before;
        cmd->hCmd = nullptr;
    }
    qgPrmCbFree(&cmd->pPrmCB);
    cmd->nCmdStat = 0;
    forgetInTibs(cmd);
    return 0;
}

}  // namespace

void init_qgcmd() { zemoTraceAt(9, "init_qgcmd\n"); }

int32_t qgCmdProc(int32_t message, int16_t wParam, void* data, void* lParam) {
    auto* cmd = static_cast<CmdCB*>(data);
    int32_t answer = 0;
    switch (message) {
        case SMARTQ_MSGCB_DELETEITEM:
            answer = deleteMessage(cmd);
            break;
        case SMARTQ_MSGCB_SEARCH: {
            zemoTraceAt(1, "qgCmdProc - SMARTQ_MSGCB_SEARCH\n");
            const auto* key = static_cast<const PRM*>(lParam);
            // A locked command is in use and does not match. Of the comparison only the bit of
            // value 2 counts here; a command that differs in other bits is still found, and
            // qgCmdSetPrm then marks it for binding again.
            answer = 1;
            if (!(cmd->nCmdStat & CMDSTAT_LOCK) && cmd->pPrmCB && key &&
                !(qgPrmCmp(&cmd->pPrmCB->Prm, key) & 2) &&
                strcmp(cmd->pPrmCB->Prm.cTabName, key->cTabName) == 0) {
                answer = 0;
            }
            break;
        }
        case SMARTQ_MSGCB_UNLINK:
            answer = unlinkMessage(cmd, wParam, lParam);
            break;
        default:
            zemoTraceAt(1, "qgCmdProc - default\n");
            break;
    }
    zemoTraceAt(1, "<< qgCmdProc - retMsg = %d\n", int(answer));
    return answer;
}

// Returns a locked command for the request: a matching unlocked one from the queue, or a new one.
// The lock keeps later searches from handing it out again until, for example, qgCmdExecDirect or
// qgTibFree releases it.
CmdCB* qgCmdAlloc(PRM* prm) {
    ZemoTraceScope scope("qgCmdAlloc");
    SmartQItem* item = nullptr;
    return zemoProtect(
        [&]() -> CmdCB* {
            SmartQ* q = commandQueue(prm);
            const bool cache = sqlState().enableStatementCache;
            item = SmartQ_Find(q, qgCmdProc, prm);
            CmdCB* cmd = nullptr;
            if (item) {
                cmd = cmdOf(item);
                zemoTraceAt(15, "qgCmdAlloc Qitem (pCmd %p) exist %p promoting\n",
                            static_cast<void*>(cmd), static_cast<void*>(item));
                // With the cache off a found command is still reused, but it loses its parsed
                // mark, and CMDSTAT_NOCACHE makes qgCmdExec parse it at each run.
                if (!cache) {
                    cmd->nCmdStat &= ~CMDSTAT_PARSED;
                    cmd->nCmdStat |= CMDSTAT_NOCACHE;
                }
                SmartQ_ItemTouch(item);
                qgCmdSetPrm(cmd, prm);
            } else {
                item = SmartQ_ItemCreate(q, sizeof(CmdCB));
                cmd = cmdOf(item);
                zemoTraceAt(15, "qgCmdAlloc: Creating Qitem %p (pCmd  %p)\n",
                            static_cast<void*>(item), static_cast<void*>(cmd));
                cmd->nCmdStat = cache ? 0 : CMDSTAT_NOCACHE;
                cmd->nCmdType = prm->nCmdType;
                cmd->pLinked = nullptr;
                cmd->pPrmCB = qgPrmCbAlloc(
                    prm, isFSql(*prm) ? queueOf(FUNCQ_PRM, qgPrmProc) : nullptr);
                qgPrmCbLock(cmd->pPrmCB);
            }
            cmd->nCmdStat |= CMDSTAT_LOCK;
            return cmd;
        },
        [&](int32_t) -> CmdCB* {
            zemoTraceAt(1, "qgCmdAlloc XCPT_CATCH\n");
            // This covers a reused command as well: if loading the new request fails, its block
            // may be half changed, so the command is deleted and not left for the next search.
            if (item) SmartQ_ItemDelete(&item);
            ZemoXcptRaise();
            return nullptr;
        });
}

// Gets a driver command if there is none, works out whether parsing, variables or columns are out
// of date, has dbApiSqlParse do just those and then executes. A select also fetches; a
// full-function statement writes values back to its variables.
int64_t qgCmdExec(CmdCB* cmd) {
    ZemoTraceScope scope("qgCmdExec");
    PrmCB* cb = cmd->pPrmCB;
    DbApi* hDB = cb->Prm.hDB;
    const bool select = cmd->nCmdType == PRM_SELECT;
    return zemoProtect(
        [&]() -> int64_t {
            if (!(cmd->nCmdStat & CMDSTAT_CMD) || !cmd->hCmd) {
                zemoTraceAt(1, "qgCmdExec calling dbApiCmd() with hDB = %p, cName = %s\n",
                            static_cast<void*>(hDB), nameOf(cmd));
                DbCmd* h = zemoNotNull(dbApiCmd(hDB));
                // Owner pointer and queue link tie the driver command to this one. Through the
                // link, a request to take it away arrives as the unlink message in qgCmdProc.
                h->owner = cmd;
                cmd->hCmd = h;
                SmartQ_ItemLink(SmartQ_DataItem(h), itemOf(cmd));
                cmd->nCmdStat |= CMDSTAT_CMD;
            }
            DbCmd* h = cmd->hCmd;
            const Stm* full = isFSql(cb->Prm) ? cb->Prm.pFSqlStm : nullptr;
            if (full && full->full.nFuncType >= 4 && full->full.nFuncType <= 7) {
                cmd->nCmdStat &= ~CMDSTAT_PARSED;
            }
            if (cmd->nCmdStat & CMDSTAT_NOCACHE) cmd->nCmdStat &= ~CMDSTAT_PARSED;
            int32_t f = 0;
            // A parsed select with only its variables marked stale gets f = PRMBIND_VARS and keeps
            // its column binding. An unparsed select gets 7, other unparsed commands get 3, which
            // leaves out the columns.
            if (cmd->nCmdStat & CMDSTAT_PARSED) {
                if (select && !(cmd->nCmdStat & CMDSTAT_COLS)) f |= PRMBIND_COLS;
                if (!(cmd->nCmdStat & CMDSTAT_VARS)) f |= PRMBIND_VARS;
            } else {
                h->flags &= ~(DBCMD_PREPARED |
                              (select ? DBCMD_INBOUND | DBCMD_OUTBOUND : DBCMD_INBOUND));
                f = select ? 7 : 3;
            }
            if ((f & (PRMBIND_PARSE | PRMBIND_VARS)) == (PRMBIND_PARSE | PRMBIND_VARS)) {
                dbApiCmdResetParams(h);
            }
            dbApiSqlParse(hDB, h, cb, f);
            cmd->nCmdStat |= CMDSTAT_PARSED | CMDSTAT_VARS;
            if (f & PRMBIND_COLS) cmd->nCmdStat |= CMDSTAT_COLS;
            int64_t result = 0;
            if (select) {
                zemoTraceAt(1, "qgCmdExec calling dbApiCmdExecFetch() with hCmd = %p, cName = %s\n",
                            static_cast<void*>(h), nameOf(cmd));
                result = dbApiCmdExecFetch(h);
            } else {
                zemoTraceAt(1, "qgCmdExec calling dbApiCmdExec() with hCmd = %p, cName = %s\n",
                            static_cast<void*>(h), nameOf(cmd));
                result = dbApiCmdExec(h);
                if (full) {
                    if (result != 0) dbApiCmdlRestoreFetchData(h, qgPrmCbSqlda(cb, 0));
                    qgPrmCbFSqlResult(cb);
                }
            }
            if (result >= 0) cmd->nCmdStat |= CMDSTAT_EXEC;
            return result;
        },
        [&](int32_t) -> int64_t {
            zemoTraceAt(1, "qgCmdExec XCPT_CATCH\n");
            // A failed select stays locked for its caller to release, and so does an update or
            // delete linked to its cursor. Other commands are unlocked here and can be found
            // again.
            if (!select && !(positioned(cmd->nCmdType) && cmd->pLinked)) {
                cmd->nCmdStat &= ~CMDSTAT_LOCK;
                zemoTraceAt(1, "qgCmdExec: clear CMDSTAT_LOCK in pCmd %p\n",
                            static_cast<void*>(cmd));
            }
            qgCmdReset(cmd);
            return ZemoXcptRaise();
        });
}

int64_t qgCmdExecDirect(PRM* prm, CmdCB* lockCmd) {
    ZemoTraceScope scope("qgCmdExecDirect");
    // The command linked in an earlier round is unlocked before qgCmdAlloc searches, so the same
    // positioned statement can be found and run again without a new parse.
    if (lockCmd && lockCmd->pLinked) {
        SmartQ_ItemTouch(itemOf(lockCmd->pLinked));
        lockCmd->pLinked->nCmdStat &= ~CMDSTAT_LOCK;
    }
    CmdCB* cmd = qgCmdAlloc(prm);
    const int16_t type = cmd->nCmdType;
    if (lockCmd && (positioned(type) || type == PRM_SHIFT)) {
        zemoTraceAt(1, "qgCmdExecDirect: Cmd %p type %s, linking to %p\n", static_cast<void*>(cmd),
                    type == PRM_UPDATE ? "UPDATE" : "DELETE", static_cast<void*>(lockCmd));
        // A link intact in both directions means the statement was built for this cursor, so its
        // parse is kept. Otherwise the old partners are detached first, or they would go on
        // pointing at these two.
        if (cmd->pLinked != lockCmd || lockCmd->pLinked != cmd) {
            unlinkPartner(cmd);
            unlinkPartner(lockCmd);
            // The positioned statement is built again for the new cursor.
            cmd->nCmdStat &= ~CMDSTAT_PARSED;
            if (cmd->hCmd) cmd->hCmd->flags &= ~DBCMD_PREPARED;
            cmd->pLinked = lockCmd;
            lockCmd->pLinked = cmd;
        }
    }
    const int64_t result = qgCmdExec(cmd);
    qgCmdReset(cmd);
    // A linked update or delete stays locked for its cursor until another call with the same
    // lockCmd or qgTibFree unlocks it. A shift command may be linked too, but is unlocked at once.
    if (!(positioned(type) && cmd->pLinked)) cmd->nCmdStat &= ~CMDSTAT_LOCK;
    return result;
}

int32_t qgCmdFetch(CmdCB* cmd) {
    // Fetching needs a command that qgCmdExec has run and that still has its driver command;
    // anything else, null included, raises QGRC_FETCHSEQ.
    if (!cmd || !(cmd->nCmdStat & CMDSTAT_EXEC) || !cmd->hCmd) {
        zemoTraceAt(1, "qgCmdFetch Fetch Out Of Sequence\n");
        ZemoXcptThrow(QGRC_FETCHSEQ);
    }
    return dbApiCmdFetch(cmd->hCmd);
}

void qgCmdReset(CmdCB* cmd) {
    if (!cmd || !cmd->hCmd) return;
    DbCmd* h = cmd->hCmd;
    // The state before the reset is noted, because only a descriptor that was there and has gone
    // makes a binding stale. Its status bit is then cleared, and a command still marked as parsed
    // binds just that part at the next qgCmdExec.
    const bool hadVars = h->inSqlda != nullptr;
    const bool hadCols = h->outSqlda != nullptr;
    quietReset(cmd, h);
    // The driver's reset may have handed the driver command back to the connection: the command
    // keeps it, and binds again what the reset forgot.
    SmartQItem* hItem = SmartQ_DataItem(h);
    if (hItem->link != itemOf(cmd)) {
        SmartQ_ItemLink(hItem, itemOf(cmd));
        h->owner = cmd;
    }
    if (hadVars && !h->inSqlda) cmd->nCmdStat &= ~CMDSTAT_VARS;
    if (hadCols && !h->outSqlda) cmd->nCmdStat &= ~CMDSTAT_COLS;
}

void qgCmdFree(CmdCB** cmd) {
    if (!cmd || !*cmd) return;
    // The partner outlives this command, but its statement may depend on it, so it loses the
    // parsed mark and is reset before the link is cut. Deleting the item then leads to
    // deleteMessage.
    if (CmdCB* other = (*cmd)->pLinked) {
        other->nCmdStat &= ~CMDSTAT_PARSED;
        qgCmdReset(other);
        unlinkPartner(*cmd);
    }
    SmartQItem* item = itemOf(*cmd);
    SmartQ_ItemDelete(&item);
    *cmd = nullptr;
}

int32_t qgCmdSetPrm(CmdCB* cmd, const PRM* prm) {
    // The difference bits from qgPrmCbSet line up with the status bits, so they can be cleared
    // directly. The return value is their complement: no difference gives -1, all bits set.
    const int32_t bits = qgPrmCbSet(cmd->pPrmCB, prm) & (CMDSTAT_PARSED | CMDSTAT_VARS |
                                                          CMDSTAT_COLS);
    cmd->nCmdStat &= ~bits;
    return ~bits;
}

PrmCB* qgCmdParam(const CmdCB* cmd) { return cmd->pPrmCB; }
int16_t qgCmdType(const CmdCB* cmd) { return cmd->nCmdType; }

// ---- BLOBs ---------------------------------------------------------------------------------

int32_t qgCmdReadBlob(CmdCB* cmd, Stm* stm, int16_t field, void* buf, int32_t bufLen) {
    zemoTraceAt(1, ">> qgCmdReadBlob: fieldId %d, buflen %ld\n", int(field), long(bufLen));
    return zemoProtect(
        [&] {
            // The field is the table column number plus one. A handle exists only if that column
            // was bound as BLOB or CLOB; otherwise null goes to the driver call.
            void* blob = qgPrmCbBlob(cmd->pPrmCB, stm, field);
            const int32_t n = dbApiCmdReadBlob(cmd->hCmd, blob, buf, bufLen);
            zemoTraceAt(1, "<< qgCmdReadBlob: length %ld\n", long(n));
            return n;
        },
        [](int32_t) {
            zemoTraceAt(1, "qgCmdReadBlob XCPT_CATCH\n");
            return ZemoXcptRaise();
        });
}

int32_t qgCmdWriteBlob(CmdCB* cmd, Stm* stm, int16_t field, const void* buf, int32_t len) {
    zemoTraceAt(1, ">> qgCmdWriteBlob: fieldId %d, length %ld\n", int(field), long(len));
    return zemoProtect(
        [&] {
            void* blob = qgPrmCbBlob(cmd->pPrmCB, stm, field);
            const int32_t n = dbApiCmdWriteBlob(cmd->hCmd, blob, buf, len);
            zemoTraceAt(1, "<< qgCmdWriteBlob: length %ld\n", long(n));
            return n;
        },
        [](int32_t) {
            zemoTraceAt(1, "qgCmdWriteBlob XCPT_CATCH\n");
            return ZemoXcptRaise();
        });
}

void qgCmdCloseBlob(CmdCB* cmd, Stm* stm, int16_t field) {
    zemoTraceAt(1, ">> qgCmdCloseBlob: field %d\n", int(field));
    // Closing only seeks back to position 0. The handle stays in the block's queue until it is
    // freed there.
    dbApiCmdSeekBlob(cmd->hCmd, qgPrmCbBlob(cmd->pPrmCB, stm, field), 0);
}

// ---- the TIB -------------------------------------------------------------------------------

TIB* qgTibAlloc(FInst* finst, DbCb* dbcb, const FCB* fcb) {
    ZemoTraceScope scope("qgTibAlloc");
    FIB* fib = zemoNotNull(finst->pFib);
    fib->nDb = dbcb->nDb;
    // With 5 references and 3 data columns n is 8, so 64 + 16 = 80 bytes are allocated and nRefInd
    // becomes 5. An FCB whose ftype is 13 supplies sqlnfields in place of the reference count.
    int32_t n = finst->nRefs;
    if (fcb && fcb->rcb.ftype == 13) n = fcb->sqlnfields;
    if (finst->nDataCols > 0) n += finst->nDataCols;
    Stm* stm = qgStmStd(finst, 0);
    tTibs.reserve(tTibs.size() + 1);  // a failure here leaves nothing allocated
    auto* tib = static_cast<TIB*>(zemoNotNull(ZemoAllocMem(kTibHead + 2 * size_t(n))));
    memset(tib, 0, kTibHead + 2 * size_t(n));
    tib->hDB = dbcb->hDB;
    tib->pStm = stm;
    tib->nRefInd = finst->nDataCols > 0 ? finst->nRefs : 0;
    tTibs.push_back(tib);
    return tib;
}

void qgTibFree(TIB** ppTib) {
    zemoTraceAt(8, "qgTibFree: ppTib %p, pTib %p\n", static_cast<void*>(ppTib),
                static_cast<void*>(ppTib ? *ppTib : nullptr));
    if (!ppTib) return;
    TIB* tib = *ppTib;
    *ppTib = nullptr;
    if (!tib) return;
    // Once qgTibForgetDb has cleared hDB, the commands are left alone and just the TIB itself is
    // released.
    if (tib->hDB) {
        CmdCB* fsql = tib->pFSQLCmd;
        // The full-function slot may name the same command as one of the others. Clearing it keeps
        // the loop below from resetting that command twice.
        if (fsql == tib->pRdCmd || fsql == tib->pSndRdCmd || fsql == tib->pLckRdCmd) {
            tib->pFSQLCmd = nullptr;
        }
        const struct {
            CmdCB* cmd;
            const char* trace;
        } slots[] = {{tib->pRdCmd, "qgTibFree pRdCmd=%p\n"},
                     {tib->pSndRdCmd, "qgTibFree pSndRdCmd=%p\n"},
                     {tib->pLckRdCmd, "qgTibFree pLckRdCmd=%p\n"},
                     {tib->pFSQLCmd, "qgTibFree pFSQLCmd=%p\n"}};
        for (const auto& s : slots) {
            if (!s.cmd) continue;
            zemoTraceAt(1, s.trace, static_cast<void*>(s.cmd));
            // Commands are not deleted with the TIB. Reset and unlocked, they stay in their
            // queues, where qgCmdAlloc can find them again.
            qgCmdReset(s.cmd);
            if (s.cmd->pLinked) s.cmd->pLinked->nCmdStat &= ~CMDSTAT_LOCK;
            s.cmd->nCmdStat &= ~CMDSTAT_LOCK;
        }
    }
    tib->pRdCmd = tib->pSndRdCmd = tib->pLckRdCmd = tib->pFSQLCmd = nullptr;
    tTibs.erase(std::remove(tTibs.begin(), tTibs.end(), tib), tTibs.end());
    ZemoFreeMem(&tib);
}

void qgTibReleaseAll() {
    std::vector<TIB*> tibs;
    // The swap empties the thread's list before any memory is freed, so the list holds no pointer
    // to a freed TIB. Unlike qgTibFree, this neither resets nor unlocks the commands.
    tibs.swap(tTibs);
    for (TIB* tib : tibs) ZemoFreeMem(reinterpret_cast<void**>(&tib));
}

void qgTibForgetDb(const DbApi* hDB) {
    for (TIB* tib : tTibs) {
        if (tib->hDB == hDB) tib->hDB = nullptr;
    }
}
