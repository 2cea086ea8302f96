// qgError (qgerror.h).
#include "kernel/sql/qgerror.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kernel/sql/dbmgr.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

constexpr uint32_t kEventSqlThread = 0xC0000001u;
constexpr int kSysErrTextMax = 250;
constexpr int kFileLocked = 10014;  // FS_ELOCKED, "Record or file is locked"

// Applied after the error block's code has replaced the status, so an internal code that came from
// the block is translated too. Statuses without a case pass unchanged.
int32_t kernelStatus(int32_t status) {
    switch (status) {
        case QGRC_FAIL:
        case QGRC_FAIL2:
        case QGRC_FAIL3:
        case QGRC_QFULL:
        case QGRC_QFAIL:
        case QGRC_UNLINK:
            return QGRC_AFXERROR;
        case QGRC_NOMEM:
            return QGRC_DRVFAIL;
        case QGRC_STMSEQ:
            return QGRC_OUTOFSEQ;
        case QGRC_BADHSTMT:
            return QGRC_BADHSTMT_KERNEL;
        case QGRC_NOTUNIQUE:
            return QGRC_NOTUNIQUE_KERNEL;
        default:
            return status;
    }
}

unsigned long threadId() { return static_cast<unsigned long>(gettid()); }

int32_t rollbackFailure(const ErrCB* e) {
    trace(0, "qgError: rollback failure code: setting all DataBases offline\n");
    // A failure without a driver code still fails: the entry point must not answer success.
    const int32_t code = e->status != 0 ? e->status : QGRC_AFXERROR;
    // The text needs at most 62 characters: 14 and 16 for the thread, 20 for the middle, 11 for
    // the code and the bracket.
    char insert[96];
    snprintf(insert, sizeof insert, "User Thread 0x%lx SQL Rollback stat [%d]", threadId(), code);
    evtReport(EVT_INFORMATION, kEventSqlThread, 1, insert);
    qgSqlSetSysStat(SQLSYS_OFFLINE);
    return code;
}

// Runs in its own frame so that a failure while freeing cannot escape qgError, which has no outer
// frame of its own to catch it.
void connectionDropped(const ErrCB* e) {
    if (zemoXcptDepth() >= kZemoMaxFrames) return;  // no frame left for the step: it would throw
    zemoProtect(
        [&] {
            DbCb* dbCb = e->pDbCb;
            // A control block without its connection object has been dropped before; returning
            // here keeps a second report from freeing it again.
            if (!dbCb || !dbCb->hDB) return;
            char insert[96];
            snprintf(insert, sizeof insert,
                     "User Thread 0x%lx SQL Database [%ld] Connection Dropped", threadId(),
                     static_cast<long>(dbCb->nDb));
            evtReport(EVT_ERROR, kEventSqlThread, 1, insert);
            qgSqlCleanFFSql(1);
            // Comes last because the event text still reads nDb. Only the local copy of the
            // pointer can be cleared through this call, since the error block is const here.
            qgDbCbFree(&dbCb);
        },
        [](int32_t) {
            zemoTraceAt(1, "qgError XCPT_CATCH");
            // Drops the failure so that qgError goes on with the status it was called for.
            ZemoXcptClear();
        });
}

}  // namespace

int32_t qgError(int32_t status, const char* messageArgs) {
    ZemoTraceScope scope("qgError");
    const ErrCB* e = qgDbMgrErrCB();
    if (status == QGRC_ROLLBACK) return rollbackFailure(e);
    // A status that is not negative counts as success only while the error block is empty; with a
    // code there, even 0 becomes that error.
    if (status >= 0 && e->status == 0) return status;
    if (e->status != 0) status = e->status;
    status = kernelStatus(status);
    const SqlNeighbours& n = sqlNeighbours();
    if (status != QGRC_NODATA && status != QGRC_LOCKED) {
        char hex[8];
        // The sign is dropped first: -353 gives 353, which prints as "0161". The mask keeps the
        // result at four digits.
        snprintf(hex, sizeof hex, "%04X",
                 static_cast<unsigned>(status < 0 ? -status : status) & 0xFFFFu);
        n.setSysErr(hex, 4);
        n.setSysErrText(e->pText, int(strnlen(e->pText, kSysErrTextMax)));
        if (messageArgs) n.setMsgArgs(messageArgs, int(strlen(messageArgs)));
    }
    // Follows the calls above, so the driver's text is handed over before the connection is freed.
    if (status == QGRC_CONNDROPPED) connectionDropped(e);
    switch (status) {
        case QGRC_NODATA:
        case QGRC_DUPKEY:
        case QGRC_NOVALUE:
        case QGRC_CONSTRAINT:
            break;
        case QGRC_LOCKED:
            n.setFileErrno(kFileLocked);
            break;
        default:
            n.clearLockOnRead();
            n.sysError(status < 0 ? -status : status);
            break;
    }
    return status;
}
