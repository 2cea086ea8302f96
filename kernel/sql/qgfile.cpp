// The file operations of an SQL file other than its read (qgfile.h).
#include "kernel/sql/qgfile.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/env.h"
#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/dbapi.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/expr.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgerror.h"
#include "kernel/sql/qgread.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"
#include "kernel/sql/tib.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// The area number sits in the upper four bits of a trace level and the detail in the lower four,
// so area 12 with detail 3 gives 12 * 16 + 3 = 195. A detail above 15 would spill into the next
// area.
constexpr int kArea = 12 * 16;
constexpr int kTrace1 = kArea + 1;  // 193
constexpr int kTrace2 = kArea + 2;  // 194
constexpr int kTrace3 = kArea + 3;  // 195
constexpr int kTrace8 = kArea + 8;  // 200
constexpr int kTrace9 = kArea + 9;  // 201
constexpr uint32_t kEventNoTib = 0xC0000202u;
// Sizes the statement and FCB arrays in qgSqlFJoin, which cuts its file count to this limit before
// it fills them.
constexpr int kMaxJoin = 16;
// Stride of the packed key part table. The code here reads three fields of an entry: a 4-byte
// number at offset 0 (joinCondition), the part's length in byte 7 and its 2-byte position at
// offset 10 (keyPartsEnd).
constexpr int kKeyPartBytes = 12;

// Null until qgSqlSetFStmLookup installs a function; until then qgSqlFProc finds no statement for
// any number and throws QGRC_UNDEFFSQL.
SqlFStmLookup gFStmLookup = nullptr;

// The text starts after the first two bytes of fname. The result points into the FCB, so it must
// not outlive it.
const char* fileName(const FCB* fcb) { return reinterpret_cast<const char*>(fcb->fname + 2); }

// The name the database prefix is read from: the file layer's name, else the FCB's own.
const char* prefixedName(const FCB* fcb) {
    return fcb->rcb.rfname ? fcb->rcb.rfname : fileName(fcb);
}

const ZMStr* keyStr(const FCB* fcb) { return reinterpret_cast<const ZMStr*>(fcb->fkey); }
const unsigned char* currentKey(const FCB* fcb) {
    return reinterpret_cast<const unsigned char*>(zmlayout::strText(keyStr(fcb)));
}
// The length of the key as it stands now, which can differ from the file's defined key length that
// fileKeyLength answers.
int16_t currentKeyLength(const FCB* fcb) { return int16_t(zmlayout::strLength(keyStr(fcb))); }

// The file's key length: for organisation 13 only its low byte counts.
int16_t fileKeyLength(const FCB* fcb) {
    // For organisation 13 a keylen of 0x0114 counts as 0x14, that is 20; the upper byte would
    // otherwise make the key far too long.
    return fcb->subtype == 13 ? int16_t(fcb->rcb.keylen & 0xFF) : fcb->rcb.keylen;
}

// Organisation 13: the end of a written record's text, its length less the key length; -1 for
// other files or an unknown length.
int32_t valueEnd(const FCB* fcb, int32_t length) {
    if (fcb->subtype != 13 || length < 0) return -1;
    // With a key length of 20, a record length of 120 gives 100, and a length of 15 is held at 0
    // instead of going negative, because -1 already means that no end is known.
    return std::max<int32_t>(length - fileKeyLength(fcb), 0);
}

// The end of the file's last key part in the key text (the key length without key parts).
int16_t keyPartsEnd(const FCB* fcb) {
    // Works from the last entry of the table, so it relies on the parts being stored in key order.
    // A last part at position 8 with length 4 gives 12.
    if (!fcb->kpart || fcb->nkpart == 0) return fileKeyLength(fcb);
    const unsigned char* part = fcb->kpart + (fcb->nkpart - 1) * kKeyPartBytes;
    uint16_t position;
    // Copied byte by byte because an entry in the byte table need not be aligned for a 16-bit
    // read.
    memcpy(&position, part + 10, sizeof position);
    return int16_t(position + part[7]);
}

// The common end of the protected operations: traces the line, fetches the status of the caught
// exception and lets qgError turn it into the return code. The file name becomes the message
// argument; without an FCB none is given.
int32_t caught(const char* line, const FCB* fcb) {
    zemoTraceAt(1, "%s", line);
    return qgError(ZemoXcptRaise(), fcb ? fileName(fcb) : nullptr);
}

// The checks every record operation makes first: the TIB (without one the session ends) and its
// connection. While the layer is OFFLINE (a rollback failed) nothing is written: -367.
TIB* recordTib(FCB* fcb) {
    // The operations dereference the answer unchecked, so this must not return null: the missing
    // TIB is reported as an event and sqlSysexit ends the session.
    TIB* tib = qgFcbTib(fcb);
    if (!tib) {
        evtReport(EVT_ERROR, kEventNoTib, 0);
        sqlSysexit(1);
    }
    // hDB is null once the connection has been deleted, since qgTibForgetDb clears it in the live
    // TIBs. The TIB itself stays valid, so the operation fails with a status and the session goes
    // on.
    if (!tib->hDB || qgSqlSysStat() == SQLSYS_OFFLINE) ZemoXcptThrow(QGRC_NOCONNECT);
    return tib;
}

// Entry and exit lines of one operation.
class Entry {
public:
    // Keeps the pointer and not a copy, so the name must outlive the object; the callers pass
    // string literals.
    Entry(const char* name, const FCB* fcb) : name_(name) {
        zemoTraceAt(14, "%s: entry, pFcb %p\n", name, static_cast<const void*>(fcb));
    }
    // Prints whatever result holds at scope end, so an operation must store its status in
    // entry.result before it returns; otherwise the exit line shows 0.
    ~Entry() { zemoTraceAt(15, "%s: exit %d\n", name_, int(result)); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    int32_t result = 0;

private:
    const char* name_;
};

// Tells whether the read behind this command was for one row, in which case the write that follows
// closes its cursor. Answers false for a null command or one without a parameter block, so callers
// may pass a TIB slot unchecked.
bool closesOne(const CmdCB* cmd) {
    return cmd && cmd->pPrmCB && (cmd->pPrmCB->Prm.fAccess & FACCESS_ONE);
}

// The file's full-function command's statement, null without one.
const Stm* fullStatement(const TIB* tib) {
    const CmdCB* cmd = tib ? tib->pFSQLCmd : nullptr;
    return cmd && cmd->pPrmCB ? cmd->pPrmCB->Prm.pFSqlStm : nullptr;
}

// These two tests split the SELECT types: 2 and 5 name their columns, 1 and 4 take all. qgSqlFProc
// prepares these four types for later reading and runs any other type at once.
bool columnList(int16_t type) { return type == 2 || type == 5; }
bool allColumns(int16_t type) { return type == 1 || type == 4; }

// Opens the file unless it already has a TIB, so repeated calls are harmless. The argument full
// counts solely when a new TIB is made; to change it for an open file, the old TIB must be freed
// first, as prepareFullSelect does. Failures leave as exceptions, and a normal return is 0.
int32_t openOnce(FCB* fcb, int16_t full) {
    qgDbMgrInitErrCB();
    DbCb* db = qgDbCbAlloc(qgFcbDatabase(fcb));
    TIB* tib = qgFcbTib(fcb);
    if (!tib) {
        FInst* finst = qgFInstAlloc(fcb, full);
        tib = qgTibAlloc(finst, db, fcb);
        fcb->rcb.tib = tib;
    }
    trace(kTrace2, "qgSqlFOpen: tib %p, pFcb %p, '%s'%s\n", static_cast<void*>(tib),
          static_cast<void*>(fcb), fileName(fcb), full ? " -- Full Function" : "");
    return 0;
}

}  // namespace

// Answers the database number that qgDbCbAlloc and qgDbCbGet take. Open and close both use it, so
// they arrive at the same connection as long as the file's name is unchanged.
int qgFcbDatabase(const FCB* fcb) { return findEnvStruct(prefixedName(fcb), "SQLDEFAULT"); }

namespace qgsql {

int32_t qgSqlFOpen(FCB* fcb, int16_t full) {
    Entry entry("qgSqlFOpen", fcb);
    entry.result = zemoProtect([&] { return openOnce(fcb, full); },
                               [&](int32_t) { return caught("qgSqlFOpen XCPT_CATCH", fcb); });
    return entry.result;
}

int32_t qgSqlFClose(FCB* fcb) {
    TIB* tib = qgFcbTib(fcb);
    trace(kTrace2, "qgSqlFClose: tib %p, pFcb %p\n", static_cast<void*>(tib),
          static_cast<void*>(fcb));
    // After a failed rollback the close leaves the TIB attached to the FCB and reports success;
    // qgTibReleaseAll frees what the thread still holds when the session ends.
    if (qgSqlSysStat() == SQLSYS_OFFLINE) {
        trace(kArea, "qgSqlFClose: OFFLINE set -- noop\n");
        return 0;
    }
    Entry entry("qgSqlFClose", fcb);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            // Closing a file that was never opened, or closing it twice, succeeds.
            if (!tib) return int32_t(0);
            // When the connection's control block has gone, the handle in the TIB is stale and is
            // cleared before qgTibFree looks at the TIB.
            if (!qgDbCbGet(qgFcbDatabase(fcb))) tib->hDB = nullptr;
            qgTibFree(&tib);
            // qgTibFree nulls the local pointer alone. Were the FCB's copy left, the next openOnce
            // would take the freed block for an open file.
            fcb->rcb.tib = nullptr;
            return int32_t(0);
        },
        [&](int32_t) { return caught("qgSqlFClose XCPT_CATCH", fcb); });
    return entry.result;
}

int32_t qgSqlFInsert(FCB* fcb, unsigned char* record, uint32_t F, int32_t length) {
    Entry entry("qgSqlFInsert", fcb);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            TIB* tib = qgFcbTib(fcb);
            trace(kTrace3, "qgSqlFInsert: pTib %p, fAccess %x(%s)\n", static_cast<void*>(tib), F,
                  qgFAccessStr(F));
            // Looked up a second time, now with the checks; the trace above comes first so that a
            // call without a TIB still leaves a line.
            tib = recordTib(fcb);
            qgSqlClearKeyInd(fcb);
            PRM prm;
            qgPrmInit(&prm, PRM_INSERT, F, tib->pStm, tib->hDB);
            // Takes effect for organisation 13 and passes -1 for other files.
            prm.nValueEnd = valueEnd(fcb, length);
            qgPrmPreRefs(&prm, record, tib->Ind);
            if (tib->pLckRdCmd && dbApiIsOptEnable(tib->hDB, 1)) {
                qgPrmPreXRows(&prm, tib->pLckRdCmd->pPrmCB);
            }
            const int64_t rows = qgCmdExecDirect(&prm, tib->pRdCmd);
            // The cursor is closed before the row count is judged, so an insert that stored
            // nothing also releases it. An exception from the execution skips this line.
            if (closesOne(tib->pLckRdCmd)) qgCmdReset(tib->pLckRdCmd);
            if (rows <= 0) {
                trace(kTrace3, "qgSqlFInsert: XCPT_THROW - NO DATA\n");
                ZemoXcptThrow(QGRC_NODATA);
            }
            return int32_t(0);
        },
        [&](int32_t) { return caught("qgSqlFInsert XCPT_CATCH", fcb); });
    return entry.result;
}

int32_t qgSqlFUpdate(FCB* fcb, unsigned char* record, uint32_t F, int32_t length) {
    Entry entry("qgSqlFUpdate", fcb);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            TIB* tib = qgFcbTib(fcb);
            trace(kTrace3, "qgSqlFUpdate: pTib %p, pFcb %p, fAccess %x(%s)\n",
                  static_cast<void*>(tib), static_cast<void*>(fcb), F, qgFAccessStr(F));
            tib = recordTib(fcb);
            CmdCB* lock = tib->pLckRdCmd;
            // An update needs the row to have been read with a lock first, because that command's
            // parameter block identifies the row. qgSqlFDelete, by contrast, can go by the key
            // alone.
            if (!lock || !lock->pPrmCB) {
                trace(kTrace1, "qgSqlFUpdate: ***XCPT_THROW - Null *ppCmd\n");
                ZemoXcptThrow(QGRC_NULLCMD);
            }
            // Starts as a success for the case where no SQL runs.
            int64_t rows = 1;
            PRM prm;
            qgPrmInit(&prm, PRM_UPDATE, F, tib->pStm, tib->hDB);
            prm.nValueEnd = valueEnd(fcb, length);
            // A table whose referenced columns are all key columns has nothing to set. With 2 keys
            // and 2 references no UPDATE is sent and the call succeeds; with 2 keys and 5
            // references the other 3 columns are written.
            if (qgStmNKeys(tib->pStm) < qgStmNRefs(tib->pStm)) {
                qgPrmPreRefs(&prm, record, tib->Ind);
                qgPrmPreXRows(&prm, lock->pPrmCB);
                qgPrmPreKeys(&prm, currentKey(fcb), currentKeyLength(fcb));
                rows = qgCmdExecDirect(&prm, lock);
            }
            // With a BLOB column the cursor stays open, since qgSqlBlobRd and qgSqlBlobWrt go on
            // working through this same lock-read command after the update.
            if (closesOne(lock) && !qgPrmCbHasBlob(lock->pPrmCB)) qgCmdReset(lock);
            if (rows <= 0) {
                // No row matched. With a timestamp in the condition this is told as an outdated
                // record, meaning the row is no longer as it was read; without one it is plain
                // missing data.
                if (prm.fAccess & FACCESS_TIMESTAMP) {
                    trace(kTrace1, "qgSqlFUpdate: ***XCPT_THROW - REC OUTDATED\n");
                    ZemoXcptThrow(QGRC_RECOUTDATED);
                }
                trace(kTrace1, "qgSqlFUpdate: ***XCPT_THROW - NO DATA\n");
                ZemoXcptThrow(QGRC_NODATA);
            }
            return int32_t(0);
        },
        [&](int32_t) { return caught("qgSqlFUpdate XCPT_CATCH", fcb); });
    return entry.result;
}

int32_t qgSqlFDelete(FCB* fcb, uint32_t F) {
    Entry entry("qgSqlFDelete", fcb);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            TIB* tib = qgFcbTib(fcb);
            trace(kTrace3, "qgSqlFDelete: pTib %p, fAccess %x(%s)\n", static_cast<void*>(tib), F,
                  qgFAccessStr(F));
            tib = recordTib(fcb);
            qgSqlClearKeyInd(fcb);
            CmdCB* lock = tib->pLckRdCmd;
            PRM prm;
            qgPrmInit(&prm, PRM_DELETE, F, tib->pStm, tib->hDB);
            // The lock-read command is optional here: without it the row is found by the current
            // key, and qgCmdExecDirect accepts the null command.
            if (lock && lock->pPrmCB) qgPrmPreXRows(&prm, lock->pPrmCB);
            qgPrmPreKeys(&prm, currentKey(fcb), currentKeyLength(fcb));
            const int64_t rows = qgCmdExecDirect(&prm, lock);
            if (closesOne(lock)) qgCmdReset(lock);
            if (rows <= 0) {
                if (prm.fAccess & FACCESS_TIMESTAMP) {
                    trace(kTrace1, "qgSqlFDelete: ***XCPT_THROW - REC OUTDATED\n");
                    ZemoXcptThrow(QGRC_RECOUTDATED);
                }
                trace(kTrace1, "qgSqlFDelete: ***XCPT_THROW - NO DATA\n");
                ZemoXcptThrow(QGRC_NODATA);
            }
            return int32_t(0);
        },
        [&](int32_t) { return caught("qgSqlFDelete XCPT_CATCH", fcb); });
    return entry.result;
}

int32_t qgSqlFClear(FCB* fcb, const unsigned char* start, const unsigned char* end) {
    Entry entry("qgSqlFClear", fcb);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            TIB* tib = qgFcbTib(fcb);
            trace(kTrace9, "qgSqlFClear: tib %p\n", static_cast<void*>(tib));
            // Does not go through recordTib: clearing a file that is not open is an ordinary error
            // with its own text, whereas a record operation in that state ends the session.
            if (!tib) {
                ErrCB* e = qgDbMgrErrCB();
                snprintf(e->pText, size_t(e->nTextSize), "File Not Open (qgSqlFClear)");
                ZemoXcptThrow(QGRC_DBERROR);
            }
            if (!tib->hDB || qgSqlSysStat() == SQLSYS_OFFLINE) ZemoXcptThrow(QGRC_NOCONNECT);
            const int16_t keyLength = fileKeyLength(fcb);
            // Without either key the whole file is cleared. One key is enough for a range, which
            // is then open on the side of the missing key. Both buffers must hold keyLength
            // readable bytes, because the trace and the scan below go by that length and not by a
            // terminator.
            uint32_t flags = FACCESS_INIT;
            if (start || end) {
                trace(kTrace9, "qgSqlFClear: FACCESS_RANGE\n");
                if (start) {
                    trace(kTrace9, "  pStartKey = %p: %.*s\n", static_cast<const void*>(start),
                          int(keyLength), reinterpret_cast<const char*>(start));
                }
                if (end) {
                    trace(kTrace9, "  pEndKey   = %p: %.*s\n", static_cast<const void*>(end),
                          int(keyLength), reinterpret_cast<const char*>(end));
                }
                flags = FACCESS_RANGE;
            } else {
                trace(kTrace9, "qgSqlFClear: FACCESS_INIT\n");
            }
            PRM prm;
            qgPrmInit(&prm, PRM_CLEAR, flags, tib->pStm, tib->hDB);
            if (start) qgPrmPreKeys(&prm, start, keyLength);
            if (end) {
                // The high values that end the key are dropped; the bytes before the first
                // column the scan may trim (numeric key columns) are kept whatever they hold.
                const int from = std::min<int>(qgKeyRTrimStart(&prm, keyLength), keyLength);
                // With a key length of 10, from 4 and an end key of ABCDEF followed by four 0xFF
                // bytes, kept drops from 10 to 6. If all ten bytes are 0xFF it stops at 4, so the
                // leading numeric columns keep their full value.
                int kept = keyLength;
                while (kept > from && end[kept - 1] == 0xFF) --kept;
                qgPrmPreHiKeys(&prm, end, int16_t(kept));
            }
            // The row count is ignored: clearing an empty file or range is no error.
            qgCmdExecDirect(&prm, tib->pRdCmd);
            return int32_t(0);
        },
        [&](int32_t) { return caught("qgSqlFClear XCPT_CATCH", fcb); });
    return entry.result;
}

}  // namespace qgsql

int32_t qgSqlFShift(FCB* fcb, int32_t position, int16_t n, int16_t l, int32_t m, uint32_t F) {
    Entry entry("qgSqlFShift", fcb);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            TIB* tib = recordTib(fcb);
            trace(kTrace3, "qgSqlFShift: pTib %p, pos %d, n %d, l %d, m %d, fAccess %x(%s)\n",
                  static_cast<void*>(tib), int(position), int(n), int(l), int(m), F,
                  qgFAccessStr(F));
            PRM prm;
            qgPrmInit(&prm, PRM_SHIFT, F, tib->pStm, tib->hDB);
            // The key is cut after its last key part, and never runs past the file's key length
            // should the part table reach further.
            qgPrmPreKeys(&prm, currentKey(fcb),
                         std::min<int16_t>(keyPartsEnd(fcb), fileKeyLength(fcb)));
            // position and m arrive as 32-bit values and go on as 16-bit ones, so callers must
            // keep them within -32768 to 32767.
            qgPrmPreShift(&prm, int16_t(position), n, l, int16_t(m));
            // Prefers the command that holds the row lock, else the plain read command; both may
            // be missing, and then null is passed on.
            CmdCB* related = tib->pLckRdCmd ? tib->pLckRdCmd : tib->pRdCmd;
            if (tib->pLckRdCmd && dbApiIsOptEnable(tib->hDB, 1)) {
                qgPrmPreXRows(&prm, tib->pLckRdCmd->pPrmCB);
            }
            qgCmdExecDirect(&prm, related);
            return int32_t(0);
        },
        [&](int32_t) { return caught("qgSqlFShift XCPT_CATCH", fcb); });
    return entry.result;
}

// Answers the former function so that a caller can put it back.
SqlFStmLookup qgSqlSetFStmLookup(SqlFStmLookup lookup) {
    const SqlFStmLookup old = gFStmLookup;
    gFStmLookup = lookup;
    return old;
}

namespace {

// A SELECT becomes the file's full-function command; nothing runs yet.
void prepareFullSelect(FCB* fcb, Stm* stm, uint32_t F) {
    TIB* tib = qgFcbTib(fcb);
    if (TrLevelOn(kTrace8)) {
        if (tib) {
            trace(kTrace8, "qgSqlFProc -TIB exists pFcb->frcb.tib = %p \n",
                  static_cast<void*>(tib));
            trace(kTrace8, "qgSqlFProc - FCB = %p, PFCB->FCRB = %p\n", static_cast<void*>(fcb),
                  static_cast<void*>(&fcb->rcb));
        } else {
            trace(kTrace8, "qgSqlFProc - NO TIB EXISTS\n");
        }
    }
    const int16_t type = stm->full.nFuncType;
    if (tib) {
        const Stm* old = fullStatement(tib);
        // True when the new statement changes between naming its columns and taking all: from type
        // 1 to 2 the file is reopened, from 2 to 5 it is not. Without an earlier full-function
        // statement the present TIB is kept.
        const bool reopen = old && ((columnList(type) && !columnList(old->full.nFuncType)) ||
                                    (allColumns(type) && !allColumns(old->full.nFuncType)));
        if (reopen) {
            // The instance must count the fields without storage, or not: a new TIB.
            qgTibFree(&tib);
            fcb->rcb.tib = nullptr;
            const int32_t rc = openOnce(fcb, columnList(type) ? 1 : 0);
            if (rc != 0) ZemoXcptThrow(rc);
        }
    } else {
        trace(kTrace9, "qgSqlFProc: Open File and allocate new TIB\n");
        const int32_t rc = openOnce(fcb, columnList(type) ? 1 : 0);
        if (rc != 0) ZemoXcptThrow(rc);
    }
    // Read again because a reopen has replaced the TIB and nulled the local pointer.
    tib = qgFcbTib(fcb);
    trace(kTrace9, "qgSqlFProc: FCB TIB = %p\n", static_cast<void*>(tib));
    tib = recordTib(fcb);
    CmdCB* cmd = tib->pFSQLCmd;
    // Zero flags for the statement already prepared mean unchanged access: the earlier flags are
    // kept, so the comparison in qgCmdSetPrm sees no difference on their account.
    if (F == 0 && cmd && cmd->pPrmCB && cmd->pPrmCB->Prm.pFSqlStm == stm) {
        F = cmd->pPrmCB->Prm.fAccess;
    }
    PRM prm;
    qgPrmInit(&prm, PRM_SELECT, F, tib->pStm, tib->hDB);
    qgPrmPreFSql(&prm, stm);
    // No record buffer is given, since nothing is fetched yet; just the indicators are passed.
    qgPrmPreRefs(&prm, nullptr, tib->Ind);
    if (cmd) {
        trace(kTrace8, "qgSqlFProc: READ COMMAND EXISTS, pTib->pFSQLCmd = %p\n",
              static_cast<void*>(cmd));
        // Reusing the command clears the status bits of what really changed, so an unchanged
        // statement keeps its parsed text.
        qgCmdSetPrm(cmd, &prm);
    } else {
        trace(kTrace3, "qgSqlFProc: READ COMMAND **DOES NOT** EXIST\n");
        // The new command comes marked in use and stays in the TIB's slot, kept from other
        // requests until qgTibFree releases it.
        tib->pFSQLCmd = qgCmdAlloc(&prm);
    }
}

// Any other statement runs now on the default database.
void runFullStatement(Stm* stm, uint32_t F) {
    if (qgSqlSysStat() == SQLSYS_OFFLINE) ZemoXcptThrow(QGRC_NOCONNECT);
    DbCb* db = qgDbCbAlloc(findEnvStruct("", "SQLDEFAULT"));
    // The control block can exist without a live connection, so its handle is checked separately.
    if (!db->hDB) ZemoXcptThrow(QGRC_NOCONNECT);
    PRM prm;
    qgPrmInit(&prm, PRM_FSQL, F, stm, db->hDB);
    qgPrmPreFSql(&prm, stm);
    // Works without a TIB and links to no other command, as no file's row is involved.
    qgCmdExecDirect(&prm, nullptr);
}

}  // namespace

int32_t qgSqlFProc(FCB* fcb, int16_t number, uint32_t F) {
    Entry entry("qgSqlFProc", fcb);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            Stm* stm = gFStmLookup ? gFStmLookup(number) : nullptr;
            // The lookup may answer a statement of another kind; it is refused as undefined,
            // because the members of full are read next.
            if (!stm || stm->kind != STM_FULLSQL) {
                trace(kTrace9, "qgSqlFProc: ***XCPT_THROW - UNDEFFSQL (Null Statement)\n");
                ZemoXcptThrow(QGRC_UNDEFFSQL);
            }
            const int16_t type = stm->full.nFuncType;
            if (columnList(type) || allColumns(type)) {
                prepareFullSelect(fcb, stm, F);
            } else {
                runFullStatement(stm, F);
            }
            return int32_t(0);
        },
        [&](int32_t status) {
            // No row is no failure of a statement the application wrote; a locked row is told.
            if (status == QGRC_NODATA) {
                // This path bypasses caught, so the pending exception must be cleared here before
                // success is returned.
                ZemoXcptClear();
                return int32_t(0);
            }
            return caught("qgSqlFProc XCPT_CATCH", fcb);
        });
    return entry.result;
}

namespace {

// The current file again, also when the join fails.
class CurrentFileKept {
public:
    // The current file number is shared by the whole program level, and selectFile changes it for
    // each joined file. Being declared outside zemoProtect, the object restores it after the error
    // handler too.
    explicit CurrentFileKept(fnl* level) : level_(level), saved_(level->curfil) {}
    ~CurrentFileKept() {
        level_->curfil = saved_;
        // Putting back the number is not enough: setfcb must run so that the level's FCB pointer
        // follows it.
        sqlNeighbours().setfcb();
    }
    CurrentFileKept(const CurrentFileKept&) = delete;
    CurrentFileKept& operator=(const CurrentFileKept&) = delete;

private:
    fnl* level_;
    uint8_t saved_;
};

FCB* selectFile(fnl* level, int index) {
    // The number is held in one byte, so an index above 255 would wrap. The answer can be null,
    // which the join checks.
    level->curfil = uint8_t(index);
    sqlNeighbours().setfcb();
    return level->fcbp;
}

// The join condition: each key column of files 1 .. n-1 equals the column of that name in the
// nearest earlier file, or the key part's variable when none has it.
void joinCondition(fnl* level, int first, int n, Stm* const* stms, FCB* const* fcbs) {
    // The condition is built in postfix order: two operands, then EQ, and from the second
    // comparison on an AND. Two key columns give: operand operand EQ operand operand EQ AND.
    qgExpCbInit(EXP_JOIN);
    bool any = false;
    for (int i = 1; i < n; ++i) {
        const SqlTab* tab = qgStmSqlTab(stms[i]);
        int16_t nRefs = 0;
        const FInstRef* refs = qgStmColRef(stms[i], &nRefs);
        // Key columns come first among the references; the smaller count keeps the loop inside the
        // reference array.
        const int keys = std::min<int>(qgStmNKeys(stms[i]), nRefs);
        for (int j = 0; j < keys && tab && refs; ++j) {
            const char* name = tab->cols[refs[j].col].name;
            qgExpCol(first + i, int16_t(j));
            int other = -1;
            uint16_t column = 0;
            // Searches backwards so that the nearest file wins: for file 3, a column found in both
            // files 0 and 2 is compared with the one in file 2.
            for (int k = i - 1; k >= 0; --k) {
                const uint16_t found = qgStmSrchCol(stms[k], name);
                if (found != 0xFFFF) {
                    other = k;
                    column = found;
                    break;
                }
            }
            if (other >= 0) {
                qgExpCol(first + other, int16_t(column));
            } else {
                const FCB* f = fcbs[i];
                // Variables are numbered from 1 and slots from 0, so a part with slot 4 uses
                // variable 5. A column without a key part entry falls back to variable 1.
                int32_t slot = 0;
                if (f->kpart && j < f->nkpart) memcpy(&slot, f->kpart + j * kKeyPartBytes, 4);
                qgExpVar(slot + 1);
            }
            qgExpOp(EXP_EQ);
            if (any) qgExpOp(EXP_AND);
            any = true;
        }
    }
    // The finished condition is attached to the current file's statement, so the first file must
    // be selected again before qgExpCbTerm; the loop's own calls do not select one.
    selectFile(level, first);
    qgExpCbTerm();
}

}  // namespace

int32_t qgSqlFJoin(int16_t first, int16_t nFiles) {
    int n = nFiles;
    if (n < 2) {
        trace(kTrace8, "qgSqlFJoin: nFiles < 2 -- noop\n");
        return 0;
    }
    if (n > kMaxJoin) {
        trace(kTrace3, "qgSqlFJoin: nFiles %d > max join limit %d -- setting to max\n", n,
              kMaxJoin);
        // Longer requests are shortened and not refused: of 20 files the first 16 are joined and
        // the call can still succeed.
        n = kMaxJoin;
    }
    fnl* level = currentFnl();
    if (!level) return qgError(QGRC_FAIL, nullptr);
    Entry entry("qgSqlFJoin", nullptr);
    CurrentFileKept keep(level);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            Stm* stms[kMaxJoin] = {};
            FCB* fcbs[kMaxJoin] = {};
            int kind = -1;
            for (int i = 0; i < n; ++i) {
                FCB* fcb = selectFile(level, first + i);
                if (!fcb) ZemoXcptThrow(QGRC_FAIL);
                // The first file sets the type that the others must share.
                if (kind < 0) kind = fcb->rcb.ftype;
                if (fcb->rcb.ftype != kind) {
                    trace(kTrace3, "qgSqlFJoin: ***XCPT_THROW - RC_FAIL (File type mismatch)\n");
                    ZemoXcptThrow(QGRC_FAIL);
                }
                const int32_t rc = openOnce(fcb, 0);
                if (rc != 0) {
                    trace(kTrace3, "qgSqlFJoin: ***XCPT_THROW RC = %d (Failed to open file) \n",
                          int(rc));
                    ZemoXcptThrow(rc);
                }
                fcbs[i] = fcb;
                stms[i] = qgFcbTib(fcb)->pStm;
            }
            joinCondition(level, first, n, stms, fcbs);
            // The condition went onto the first file's statement.
            stms[0] = qgFcbTib(fcbs[0])->pStm;
            const int32_t rc = qgStmJoin(stms, n);
            if (rc != 0) ZemoXcptThrow(rc);
            // The statements go back into the TIBs after the join has succeeded; a failure above
            // leaves these assignments undone.
            for (int i = 0; i < n; ++i) qgFcbTib(fcbs[i])->pStm = stms[i];
            return int32_t(0);
        },
        [&](int32_t) {
            // Drops a half-built condition. The handler also runs for failures before qgExpCbInit,
            // such as a file type mismatch, so this call must cope with none being open.
            qgExpCbQuit();
            return caught("qgSqlFJoin XCPT_CATCH", nullptr);
        });
    return entry.result;
}

namespace {

// Checks for the read command but answers the lock-read command, through which BLOB data moves.
// The caller's status applies to a missing read command; a missing lock-read command gives
// QGRC_CMDINVALID in every case.
CmdCB* blobCommand(TIB* tib, const char* line, int32_t status) {
    if (!tib->pRdCmd) {
        trace(kTrace3, "%s", line);
        ZemoXcptThrow(status);
    }
    CmdCB* lock = tib->pLckRdCmd;
    if (!lock) ZemoXcptThrow(QGRC_CMDINVALID);
    return lock;
}

}  // namespace

int32_t qgSqlBlobClose(FCB* fcb, int16_t column) {
    Entry entry("qgSqlBlobClose", fcb);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            TIB* tib = recordTib(fcb);
            CmdCB* cmd = blobCommand(tib, "qgSqlBlobClose: ***XCPT_THROW - CMD INVALID\n",
                                     QGRC_CMDINVALID);
            // Columns count from 0 here and BLOB fields from 1, so column 0 is field 1.
            qgCmdCloseBlob(cmd, tib->pStm, int16_t(column + 1));
            return int32_t(0);
        },
        [&](int32_t) { return caught("qgSqlBlobClose XCPT_CATCH", fcb); });
    return entry.result;
}

int32_t qgSqlBlobRd(FCB* fcb, int16_t column, void* buffer, int32_t* length) {
    Entry entry("qgSqlBlobRd", fcb);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            TIB* tib = recordTib(fcb);
            CmdCB* cmd = blobCommand(tib, "qgSqlBlobRd: ***XCPT_THROW - CMD INVALID\n",
                                     QGRC_CMDINVALID);
            // length goes both ways: the buffer's size on entry, the bytes moved on return. A null
            // buffer is accepted with size 0. An exception leaves the caller's value as it was.
            if (!length || *length < 0 || (!buffer && *length > 0)) ZemoXcptThrow(QGRC_FAIL);
            *length = qgCmdReadBlob(cmd, tib->pStm, int16_t(column + 1), buffer, *length);
            return int32_t(0);
        },
        [&](int32_t) { return caught("qgSqlBlobRd XCPT_CATCH", fcb); });
    return entry.result;
}

int32_t qgSqlBlobWrt(FCB* fcb, int16_t column, const void* data, int32_t* length) {
    Entry entry("qgSqlBlobWrt", fcb);
    entry.result = zemoProtect(
        [&] {
            qgDbMgrInitErrCB();
            TIB* tib = recordTib(fcb);
            CmdCB* cmd = blobCommand(tib, "qgSqlBlobWrt XCPT_THROW - NODATA\n", QGRC_NODATA);
            if (!length || *length < 0 || (!data && *length > 0)) ZemoXcptThrow(QGRC_FAIL);
            *length = qgCmdWriteBlob(cmd, tib->pStm, int16_t(column + 1), data, *length);
            // The driver's -1 has already been stored, so after this failure the caller finds -1
            // in length as well as an error status.
            if (*length == -1) ZemoXcptThrow(QGRC_FAIL);
            return int32_t(0);
        },
        [&](int32_t) { return caught("qgSqlBlobWrt XCPT_CATCH", fcb); });
    return entry.result;
}
