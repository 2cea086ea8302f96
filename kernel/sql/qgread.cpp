// The read of one record of an SQL file (qgread.h).
#include "kernel/sql/qgread.h"

#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/dbapi.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgerror.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/tib.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// A trace number is the area times 16 plus the level: 200 for this one and 195 for the next.
constexpr int kTrace = 12 * 16 + 8;      // the file trace, area 12 level 8
constexpr int kTraceMiss = 12 * 16 + 3;  // the currency restore that missed its key
constexpr uint32_t kEventNoTib = 0xC0000202u;
constexpr uint32_t kFunctionMode = 0x800;  // added by the file layer under a function's mode flag
constexpr int kDescBytes = 5;
constexpr unsigned char kNoIndicator = 0x10;  // a field descriptor's column without indicator
constexpr int kOrgSequence = 13;

struct FlagName {
    uint32_t flag;
    const char* name;
};
// The order here is the order of the names in qgFAccessStr. A bit without an entry is left out of
// the text.
constexpr FlagName kFlagNames[] = {
    {FACCESS_FIRST, "FIRST"},   {FACCESS_NEXT, "NEXT"},       {FACCESS_FSEQ, "FSEQ"},
    {FACCESS_FROMCUR, "FROMCUR"}, {FACCESS_ONE, "ONE"},       {FACCESS_KEYONLY, "KEYONLY"},
    {FACCESS_RANGE, "RANGE"},   {FACCESS_BROWSE, "BROWSE"},   {FACCESS_LOCK, "LOCK"},
    {FACCESS_TPLOGIC, "TPLOGIC"}, {FACCESS_TIMESTAMP, "TIMESTAMP"},
};

// One buffer per thread: a text returned by qgFAccessStr lasts until the next call on the same
// thread.
thread_local char tAccessText[100];

bool sequenceFile(const FCB* fcb) { return fcb->subtype == kOrgSequence; }

const ZMStr* currentKeyStr(const FCB* fcb) { return reinterpret_cast<const ZMStr*>(fcb->fkey); }
const unsigned char* currentKey(const FCB* fcb) {
    return reinterpret_cast<const unsigned char*>(zmlayout::strText(currentKeyStr(fcb)));
}
int16_t currentKeyLength(const FCB* fcb) {
    return int16_t(zmlayout::strLength(currentKeyStr(fcb)));
}

const char* fileName(const FCB* fcb) { return reinterpret_cast<const char*>(fcb->fname + 2); }

bool fullFunction(const CmdCB* cmd) {
    // A missing command or block counts as not full-function, so a first read with an empty slot
    // goes on to build keys.
    return cmd && cmd->pPrmCB && (cmd->pPrmCB->Prm.fStat & PARAMSTAT_FSQL) != 0;
}

// A cursor of a sequence (FIRST or NEXT) that is executed and may be fetched.
bool openSequence(const CmdCB* cmd) {
    // The access tested is the one the cursor was opened with, from the command's own block, not
    // that of the read now asked for.
    return cmd && cmd->hCmd && cmd->pPrmCB && (cmd->hCmd->flags & DBCMD_EXECUTED) &&
           (cmd->pPrmCB->Prm.fAccess & (FACCESS_FIRST | FACCESS_NEXT));
}

// A kind-34 connection holds one result set: the read command's open SELECT closes first.
void closeOpenRead(TIB* tib, const char* label) {
    CmdCB* rd = tib->pRdCmd;
    if (!rd || !rd->hCmd || rd->nCmdType != PRM_SELECT) return;
    // A result set read to its end needs no closing. Otherwise the command is reset but stays in
    // its slot for reuse.
    if (rd->hCmd->flags & DBCMD_EOD) return;
    zemoTraceAt(1, "qgSqlFRead (%s) Reset cmd %p\n", label, static_cast<void*>(rd));
    qgCmdReset(rd);
}

// The driver's null indicators of the row into Ind, after the references' own.
void copyIndicators(FCB* fcb, TIB* tib, CmdCB* cmd) {
    // Ind holds two runs of n entries, the references' own and then the driver's. With n = 4, the
    // driver's indicator of column 2 goes to Ind[6].
    const int n = tib->nRefInd;
    const unsigned char* desc = sequenceFile(fcb) ? nullptr : fcb->fdata;
    DbSqlda* columns = cmd->pPrmCB ? cmd->pPrmCB->pSqldaCol : nullptr;
    for (int i = 0; i < n; ++i) {
        // A column marked as having no indicator gets 0 without asking the driver, as do all
        // columns when the command has no column array. Sequence files have no descriptors here,
        // so their columns are looked up.
        const bool none = desc && (desc[i * kDescBytes] & kNoIndicator);
        tib->Ind[n + i] = none || !columns ? 0 : dbApiSqldaGetNullIndValue(columns, int16_t(i));
    }
}

// A joined position's values from the parameter block of the file the join position names.
void readJoined(FCB* fcb, TIB* tib, unsigned char* record) {
    fnl* level = currentFnl();
    const int16_t position = qgStmJnId(tib->pStm);
    // The position must lie between 1 and the current file number; otherwise the subtraction below
    // would stay on this file or wrap around in the unsigned byte.
    if (!level || position <= 0 || level->curfil < position) ZemoXcptThrow(QGRC_AFXERROR);
    const uint8_t current = level->curfil;
    // With current file 5 and join position 2, file 3 is selected for a moment. fcbp is read after
    // setfcb has run for the new number.
    level->curfil = uint8_t(current - position);
    sqlNeighbours().setfcb();
    const TIB* first = qgFcbTib(level->fcbp);
    PrmCB* cb = first && first->pRdCmd ? first->pRdCmd->pPrmCB : nullptr;
    // The current file is put back before the null check, so the throw below leaves the level as
    // it was found.
    level->curfil = current;
    sqlNeighbours().setfcb();
    if (!cb) ZemoXcptThrow(QGRC_CMDINVALID);
    // The other file's last row is unpacked with this file's statement into this file's record; no
    // command is executed.
    qgPrmDbDeblock(cb, tib->pStm, record, tib->Ind);
    (void)fcb;
}

// The length of the row read. Organisation 13: where the driver recorded the end of the row's
// text, the record is blank up to the file's key length (never beyond the statement's record,
// which is what the buffer holds), and the length is that key length plus what the driver adds.
int32_t recordLength(FCB* fcb, const TIB* tib, unsigned char* record) {
    const int32_t whole = qgStmRecL(tib->pStm);
    SqlThreadState& s = sqlState();
    if (!sequenceFile(fcb) || s.seqFillAt < 0) return whole;
    // With key length 20, a whole record of 100 and text ending at 12, bytes 12 to 19 become
    // blanks and the length is 20 plus the extra. If the text already reaches the end, nothing is
    // filled, since the size would not be positive.
    const int32_t end = std::min<int32_t>(uint16_t(fcb->rcb.keylen), whole);
    if (s.seqFillAt < end) memset(record + s.seqFillAt, ' ', size_t(end - s.seqFillAt));
    return end + std::max<int32_t>(s.seqExtra, 0);
}

void noData(const char* line, CmdCB* cmd) {
    // The line must be a format with exactly one pointer. The throw means that callers do not
    // continue after this call.
    trace(kTrace, line, static_cast<void*>(cmd));
    ZemoXcptThrow(QGRC_NODATA);
}

// One read inside the caller's frame: the record's length; a restore asked answers through
// *again the flags and key length of the read that must follow.
int32_t readOnce(FCB* fcb, unsigned char* record, int16_t& K, uint32_t& F, bool* again) {
    TIB* tib = qgFcbTib(fcb);
    qgDbMgrInitErrCB();
    // Both values are set anew for the read, so what the driver recorded for an earlier row cannot
    // shape this record's length.
    sqlState().seqFillAt = -1;
    sqlState().seqExtra = 0;
    if (!tib) {
        evtReport(EVT_ERROR, kEventNoTib, 0);
        // The code below uses tib without a further check and so relies on this call not
        // returning.
        sqlSysexit(1);
    }
    if (!tib->hDB) ZemoXcptThrow(QGRC_NOCONNECT);
    DbApi* h = tib->hDB;
    const bool mysql = fcb->rcb.ftype == 34;
    CmdCB** P;
    // P is the slot, not the command, so a command allocated later can be stored through it. LOCK
    // is tested first: a read with both LOCK and ONE uses the lock slot.
    if (F & FACCESS_LOCK) {
        P = &tib->pLckRdCmd;
        if (mysql) closeOpenRead(tib, "LOCK");
    } else if (F & FACCESS_ONE) {
        P = &tib->pSndRdCmd;
        if (mysql) closeOpenRead(tib, "ONE");
        if (*P) (*P)->nCmdStat |= CMDSTAT_NOCACHE;
    } else {
        P = &tib->pRdCmd;
    }
    CmdCB* fsql = tib->pFSQLCmd;
    // A full-function command that is in none of the three slots takes the chosen one, and from
    // here on it is handled like the slot's own command.
    if (fsql && fsql != tib->pRdCmd && fsql != tib->pSndRdCmd && fsql != tib->pLckRdCmd) {
        *P = fsql;
    }

    bool restore = false;
    if (F & FACCESS_NEXT) {
        CmdCB* cmd = *P;
        bool lost = false;
        // The second condition covers read-ahead: a ONE read in mode 2 was executed as NEXT
        // further down, so a later request fetches its row from the command.
        if (openSequence(cmd) || (h->readAheadMode == 2 && (F & FACCESS_ONE))) {
            int32_t got = 0;
            zemoProtect(
                [&] { got = qgCmdFetch(cmd); },
                [&](int32_t status) {
                    // A lost cursor is the one status handled here: it is cleared and the read
                    // goes on to reposition. Other failures are raised again for the frame in
                    // qgSqlFRead.
                    if (status == QGRC_CSRLOSTCUR) {
                        trace(kTrace, "qgSqlFRead: XCPT_CLEAR (Clear Lost Cursor)\n");
                        ZemoXcptClear();
                        lost = true;
                        return;
                    }
                    zemoTraceAt(1, "qgSqlFRead XCPT_CATCH *ppCmd = %p", static_cast<void*>(cmd));
                    ZemoXcptRaise();
                });
            if (!lost) {
                if (got <= 0) noData("qgSqlFRead: XCPT_THROW (NO DATA), *ppCmd = %p\n", cmd);
                if (tib->nRefInd > 0) copyIndicators(fcb, tib, cmd);
                ++cmd->nRows;
                return recordLength(fcb, tib, record);
            }
            // The rows delivered before the loss are remembered, because the skip below may need
            // the count to find its place among duplicate keys. The key length becomes that of the
            // current key.
            cmd->nRestore = cmd->nRows;
            K = currentKeyLength(fcb);
        }
        // No open cursor, or a lost one: position at the current record, then read on.
        F &= ~FACCESS_NEXT;
        if (cmd) qgCmdReset(cmd);
        // This read positions on the record the caller already has. That is why a second read has
        // to follow, which restore asks for.
        F |= FACCESS_FROMCUR | FACCESS_FIRST;
        restore = true;
    }

    if ((fcb->rcb.ftype == 10 || sequenceFile(fcb)) && h->readAheadOpt && h->readAheadMode == 2) {
        // Read-ahead applies to a plain ONE read, which is turned into a NEXT; other flags switch
        // the mode off. This stands after the NEXT branch, so the changed read is executed and not
        // fetched.
        if ((F & ~FACCESS_NEXT) == FACCESS_ONE) {
            F = (F & ~FACCESS_ONE) | FACCESS_NEXT;
        } else {
            h->readAheadMode = 0;
        }
    }

    if (qgStmIsJoin(tib->pStm) && qgStmJnId(tib->pStm) > 0) {
        trace(kTrace, "qgSqlFRead: (not done & stmt is joined)\n   pTib->Ind  = %d, ->pStm = %p\n",
              int(tib->Ind[0]), static_cast<void*>(tib->pStm));
        readJoined(fcb, tib, record);
        return qgStmRecL(tib->pStm);
    }

    const unsigned char* cur = currentKey(fcb);
    const int16_t curLen = currentKeyLength(fcb);
    PRM prm;
    qgPrmInit(&prm, PRM_SELECT, F, tib->pStm, h);
    CmdCB* cmd = *P;
    // This is taken from the command's earlier block, before qgCmdSetPrm replaces it below.
    const bool full = fullFunction(cmd);
    if (full) {
        // The statement is carried over from the old block and no keys are set. The row count
        // restarts so that it can be compared with nRestore during the skip.
        qgPrmPreFSql(&prm, cmd->pPrmCB->Prm.pFSqlStm);
        cmd->nRows = 0;
    } else {
        if (F & FACCESS_ONE) {
            K = -1;
            if (P == &tib->pRdCmd && cmd && cmd->pPrmCB &&
                (cmd->pPrmCB->Prm.fAccess & FACCESS_BROWSE)) {
                qgCmdReset(cmd);
            }
        }
        trace(kTrace, "qgSqlFRead: before FACCESS_RANGE check\n");
        if (F & FACCESS_RANGE) {
            const ZMStr* end = fcb->tokey;
            const unsigned char* endKey =
                end ? reinterpret_cast<const unsigned char*>(zmlayout::strText(end)) : nullptr;
            const int16_t endLen = end ? int16_t(zmlayout::strLength(end)) : 0;
            const int rc = qgPrmCmpKeys(reinterpret_cast<const char*>(cur),
                                        reinterpret_cast<const char*>(endKey), curLen, endLen);
            trace(kTrace, "qgSqlFRead: (FACCESS_RANGE) after qgPrmCmpKeys - retcode = %d\n", rc);
            // A nonzero comparison turns the range into a single read by the current key. F and
            // prm must change together: prm shapes the statement, while F decides below whether
            // the command is reset.
            if (rc) {
                F = (F & ~FACCESS_RANGE) | FACCESS_ONE;
                prm.fAccess = (prm.fAccess & ~FACCESS_RANGE) | FACCESS_ONE;
                qgPrmPreKeys(&prm, cur, -1);
            } else {
                qgPrmPreKeys(&prm, cur, curLen);
                qgPrmPreHiKeys(&prm, endKey, endLen);
            }
        } else if ((F & FACCESS_FROMCUR) && (F & FACCESS_FIRST)) {
            trace(kTrace, "qgSqlFRead: (FACCESS_FROMCUR)\n");
            qgPrmPreKeys(&prm, cur, curLen);
            // The current key is the lower bound, and the high key is passed with length 0.
            qgPrmPreHiKeys(&prm, cur, 0);
        } else {
            trace(kTrace, "qgSqlFRead: !(FROMCUR | RANGE): calling qgPrmPreKeys\n");
            qgPrmPreKeys(&prm, cur, K);
        }
    }

    qgPrmPreRefs(&prm, record, tib->Ind);
    if (cmd) {
        qgCmdSetPrm(cmd, &prm);
    } else {
        // The new command is stored in its slot before it is executed, so it is kept there even if
        // the execution throws.
        cmd = qgCmdAlloc(&prm);
        *P = cmd;
    }
    // Executing also delivers the first row, so no fetch follows, and the row is counted here.
    if (qgCmdExec(cmd) <= 0) noData("qgSqlFRead XCPT_THROW - NO DATA\n", cmd);
    if (tib->nRefInd > 0) copyIndicators(fcb, tib, cmd);
    ++cmd->nRows;

    if (F & FACCESS_FROMCUR) {
        const int recKey = fcb->rcb.keylen;
        if (full) {
            if ((F & kFunctionMode) && cmd->nRestore > 0) {
                qgSqlFReadSkip(record, cur, recKey, 1, nullptr, fcb, K, F);
            } else {
                // With rows A, B, B, C and the cursor lost after the second B, nRestore is 3. The
                // execution gives A, mode 2 reads on to the first B, and mode 3 reads the second
                // B, where the count reaches 3. The read that follows then gives C.
                qgSqlFReadSkip(record, cur, recKey, 2, cmd, fcb, K, F);
                qgSqlFReadSkip(record, cur, recKey, 3, cmd, fcb, K, F);
            }
        }
        // A different key means the current record was not found and the row at hand is another
        // one. Reading on would lose that row, so the second read is called off.
        if (F != (FACCESS_ONE | FACCESS_BROWSE) &&
            qgSqlKeyCmp(record, cur, recKey, 2, nullptr)) {
            trace(kTraceMiss, "qgSqlFRead: * Currency restore missed key\n");
            restore = false;
        }
    }

    // A single read needs no further rows, so its command is reset. A locking read keeps its
    // cursor, except on a kind-34 connection, and a full-function command is not reset here.
    if ((F & FACCESS_ONE) && !full && (!(F & FACCESS_LOCK) || mysql)) {
        trace(kTrace, "qgSqlFRead: direct hit(FACCESS_ONE+!LOCK|MySql+!bIsFullSql)\n");
        qgCmdReset(cmd);
    } else if ((F & FACCESS_TIMESTAMP) && !(F & FACCESS_FIRST)) {
        trace(kTrace, "qgSqlFRead: (FACCESS_TIMESTAMP & !FACCESS_FIRST)\n");
        qgCmdReset(cmd);
    }
    *again = restore;
    return recordLength(fcb, tib, record);
}

}  // namespace

const char* qgFAccessStr(uint32_t flags) {
    char* out = tAccessText;
    out[0] = '\0';
    if (flags == 0) {
        strcpy(out, "INIT");
        return out;
    }
    size_t used = 0;
    for (const FlagName& f : kFlagNames) {
        if (!(flags & f.flag)) continue;
        const size_t n = strlen(f.name);
        // The 2 leaves room for the separator and the terminator, so the text ends after a whole
        // name. All eleven names with their separators take 71 of the 100 bytes.
        if (used + n + 2 > sizeof tAccessText) break;
        if (used) out[used++] = '|';
        memcpy(out + used, f.name, n);
        used += n;
        out[used] = '\0';
    }
    return out;
}

int qgSqlKeyCmp(const unsigned char* record, const unsigned char* key, int length, int mode,
                const CmdCB* cmd) {
    // Without something to compare the answer is 0, which ends a skip at once.
    if (!record || !key || length <= 0) return 0;
    const int c = strncmp(reinterpret_cast<const char*>(record),
                          reinterpret_cast<const char*>(key), size_t(length));
    switch (mode) {
        case 1:
            // Mode 1 goes on while the record is at or before the key, and so stops at the first
            // record behind it.
            return c <= 0 ? 1 : 0;
        case 2:
            // Mode 2 goes on until the key matches, but not past nRestore rows. Without a command
            // there is no such limit and the answer is plain inequality.
            if (cmd && cmd->nRows >= cmd->nRestore) return 0;
            return c != 0 ? 1 : 0;
        case 3:
            // Mode 3 goes on through equal keys until nRestore rows have been read.
            return c == 0 && cmd && cmd->nRows < cmd->nRestore ? 1 : 0;
        default:
            return 0;
    }
}

int32_t qgSqlFReadSkip(unsigned char* record, const unsigned char* key, int length, int mode,
                       const CmdCB* cmd, FCB* fcb, int16_t keyLength, uint32_t flags) {
    int32_t result = 0;
    const uint32_t next = (flags & ~FACCESS_FIRST) | FACCESS_NEXT;
    // Each read overwrites the record, so the condition tests the new row. A result of 0 or less
    // ends the loop; if nothing had to be skipped, the result is 0 too.
    while (qgSqlKeyCmp(record, key, length, mode, cmd) == 1) {
        result = qgsql::qgSqlFRead(fcb, record, keyLength, next);
        if (result <= 0) break;
    }
    return result;
}

namespace qgsql {

int32_t qgSqlFRead(FCB* fcb, unsigned char* record, int16_t keyLength, uint32_t flags) {
    TIB* tib = qgFcbTib(fcb);
    const auto line = [&](int level, const char* head) {
        // The flags printed are the caller's, even after readOnce has changed its copy. tib may
        // still be null here, because readOnce checks it later.
        zemoTraceAt(level,
                    "%s\n  pTib %p, pFcb %p, fAccess %x (%s)\n  pFcb = %p, pTib->pRdCmd = %p, "
                    "pTib->pSndRdCmd = %p\n",
                    head, static_cast<void*>(tib), static_cast<void*>(fcb), flags,
                    qgFAccessStr(flags), static_cast<void*>(fcb),
                    static_cast<void*>(tib ? tib->pRdCmd : nullptr),
                    static_cast<void*>(tib ? tib->pSndRdCmd : nullptr));
    };
    line(14, "qgSqlFRead");
    int16_t K = keyLength;
    uint32_t F = flags;
    bool again = false;
    // Exceptions of the read end in this frame and become the value that qgError gives for the
    // file.
    const int32_t result = zemoProtect(
        [&] { return readOnce(fcb, record, K, F, &again); },
        [&](int32_t) {
            line(1, "qgSqlFRead XCPT_CATCH");
            again = false;
            return qgError(ZemoXcptRaise(), fileName(fcb));
        });
    // The record just read was the caller's current one and is overwritten by this read. The flags
    // now ask for NEXT, so the cursor opened a moment ago is fetched from. The call runs outside
    // the frame above and sets up its own.
    if (again) return qgSqlFRead(fcb, record, K, (F & ~FACCESS_FIRST) | FACCESS_NEXT);
    zemoTraceAt(15, "qgSqlFRead: exit %d\n", int(result));
    return result;
}

}  // namespace qgsql
