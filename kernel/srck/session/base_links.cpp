#include "kernel/srck/context/base_links.h"

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/procfun.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/cycle_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/gui/rhint.h"
#include "kernel/srck/session/executor.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/session/bus_report.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/session/runloop.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/zmbus/zmbus.h"

namespace {

BaseNeighbours::FunctionStack sessionFunctionStack() {
    ::fnl* f = threadContext().pGS ? currentFnl() : nullptr;
    if (!f) return {nullptr, nullptr, nullptr};
    return {&f->sp, f->blkend, f->nextap};
}

void sessionRestart(int status) { throw RestartException{status}; }

// A file hook's logic block runs as logic point 55 (failed write or delete) or 56 (done).
void runFileHook(int block, int point) {
    threadContext().logicPoint = point;
    logic(block);
}

void commitAfterSqlClear() { comDoCommit(CP_ENDFUNCT); }

// A cursor's commit record is the layer's own copy of the session's.
void copyCursorRecord(DbCursorRecord* record, const void* rowId, int open) {
    if (!record) return;
    ComCursor session;
    comCopyCursor(&session, rowId, open);
    record->commitFn = session.m_nCommitfn;
    record->currentFnLevel = session.m_nCurrentFnLevel;
    record->commitLs = session.m_nCommitls;
    record->currentLs = session.m_nCurLS;
    record->commitPoint = session.pCommitPt;
    ZMStrToSz(record->function, sizeof record->function, session.pFunc.get());
}

void endSessionFromSql(int status) { sysexit(status); }

// The busy-message timer is the file layer's: it is armed around SQL reads through the session's
// seam, and stopped through the same seam.
void stopSqlBusyTimer() {
    if (void (*stop)() = sysfSession().seams.sqlTimerStop) stop();
}

}  // namespace

void linkBaseToSession() {
    BaseNeighbours table = baseNeighbours();
    table.functionStack = sessionFunctionStack;
    table.checkFunctionStack = checkmem;
    table.restart = sessionRestart;
    table.guiModeOn = guiModeOn;
    table.guiHints = guiHintText;
    table.guiHintList = guiHintList;
    setBaseNeighbours(table);
    // A function's load empties the header groups of the one before.
    SpecLoaderNeighbours loader = specLoaderNeighbours();
    loader.guiClearHeaderGroups = guiHeaderGroupClear;
    setSpecLoaderNeighbours(loader);
    // A shutdown or window close of the GUI client restarts as the interrupt check does.
    guiLinks().restart = [](int status) {
        if (inSessionRequest()) throw TaskRestartException{status};
        throw RestartException{status};
    };
    // The session property of the execution mode reads the running request's.
    lgcSetExecModeSource(getExecMode);
}

void linkFileLayerToSession() {
    DioServices services = dioServices();
    services.interruptCheck = intchk;
    services.runHook = runFileHook;
    services.commitPoint = commitAfterSqlClear;
    dioSetServices(services);
}

void linkCommitsToFileLayer() {
    ProcfunLinks& links = procfunLinks();
    links.sysfcm = sysfcm;
    links.sysfrb = sysfrb;
    links.sqlTimerStop = stopSqlBusyTimer;
}

namespace {
constexpr int kBusFlushFailed = 132;
void cycleBusFlush() {
    const UserBlock* entry = threadContext().userEntry;
    if (!entry || entry->busSocket == -1) return;
    if (zmbFlushOutput(nullptr) == 0) return;
    ZMBsendStatus(-1, kBusFlushFailed, 0);
    evtReport(1, kBusFlushFailed, 0);
    krnlClientExit(1);
}
}  // namespace

void linkCycleBusCheck() { cycleLinks().busCheck = cycleBusFlush; }

void linkSqlToSession() {
    SqlNeighbours table = sqlNeighbours();
    table.copyCursor = copyCursorRecord;
    table.sysexit = endSessionFromSql;
    table.showBanner = showCycleBanner;
    setSqlNeighbours(table);
}
