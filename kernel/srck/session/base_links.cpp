#include "kernel/srck/context/base_links.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/env.h"
#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/sql/qgfile.h"
#include "kernel/sql/qggen.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/procfun.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/cycle_places.h"
#include "kernel/srck/function/cycle_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/tag_table.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_builtins.h"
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
    snprintf(record->pointName, sizeof record->pointName, "%s",
             session.pCommitPt == -1 ? "" : comPointName(&session));
}

void endSessionFromSql(int status) { sysexit(status); }

// The busy-message timer is the file layer's: it is armed around SQL reads through the session's
// seam, and stopped through the same seam.
void stopSqlBusyTimer() {
    if (void (*stop)() = sysfSession().seams.sqlTimerStop) stop();
}

constexpr int kSqlStatementEvent = 7;  // the debugger's file event
// A database diagnostic read by an SQL driver: its logic point and the debugger's event.
constexpr int kSqlDiagnosticPoint = 297;
constexpr int kSqlDiagnosticEvent = 134;

// The file number FILEHDR is read under for the SQL layer: a spare slot of the running level's
// FCB table above the function's own files, the one that already holds FILEHDR when an earlier
// open made it, else the highest empty one; 0 when none is free.
int filehdrSlot(const fnl& level) {
    const int slots = fcbLink(level.fcbtp)->slots;
    int empty = 0;
    for (int i = slots; i > level.nfiles; --i) {
        const FCB* at = fcbAt(i);
        if (!at) {
            if (!empty) empty = i;
            continue;
        }
        if (strcmp(reinterpret_cast<const char*>(at->fname + 2), "FILEHDR") == 0) return i;
    }
    return empty;
}

// The SQL layer's view of a file's definition. Its name is the file's own name without the
// database prefix: the key of its FILEHDR record and the name the generator gives the file's
// table, so that the open finds the table the function's load registered. The descriptor count is
// the one the loader built; FILEHDR holds no width of an automatic key sequence, so it is 0. The
// level's current file is what it was, and a missing record raises no session error.
int sqlFileDefinition(const FCB* fcb, char* name, int capacity, int* fields, int* autoSeq) {
    if (name && capacity > 0) name[0] = '\0';
    fnl* level = threadContext().pGS ? currentFnl() : nullptr;
    if (!fcb || !level || !level->fcbtp) return -1;
    const char* bare = stripDBPrefix(reinterpret_cast<const char*>(fcb->fname + 2));
    const int keyLength = repoFileTable[RF_FILEHDR].keyLength;
    const size_t length = strlen(bare);
    if (length == 0 || length > size_t(keyLength)) return -1;
    const int slot = filehdrSlot(*level);
    if (slot == 0) return -1;
    const uint8_t savedFile = level->curfil;
    FCB* const savedFcb = level->fcbp;
    const bool savedError = errorFlag();
    // The read takes no lock and leaves the next read's lock request and file error alone.
    FileLayerState& files = fileLayer();
    const uint8_t savedDioflags = files.dioflags;
    const int32_t savedErrno = files.filerrno;
    files.dioflags &= uint8_t(~DIOFLAGS_LOCKNEXT);
    bool found = false;
    level->curfil = uint8_t(slot);
    setfcb();
    if (level->fcbp || alcfiOpen(slot, RF_FILEHDR)) {
        level->curfil = uint8_t(slot);
        setfcb();
        if (FCB* filehdr = level->fcbp) {
            repoSetKey(filehdr, bare, keyLength);
            found = dioRead(0) >= 0;
        }
    }
    level->curfil = savedFile;
    level->fcbp = savedFcb;
    files.dioflags = savedDioflags;
    files.filerrno = savedErrno;
    setErrorFlag(savedError);
    if (!found) return -1;
    if (name && capacity > 0) {
        const size_t n = std::min(length, size_t(capacity - 1));
        memcpy(name, bare, n);
        name[n] = '\0';
    }
    if (fields) *fields = fcb->nfdata;
    if (autoSeq) *autoSeq = 0;
    return 0;
}

// The function's tags for WIDGET_MANIPULATE, and a field tag's enable state.
bool findTag(const char* name, LgcTag* tag) {
    const TAGIndexEntry* e = TAGLookup(name);
    if (!e) return false;
    tag->id = TAGLookupId(name);
    tag->item = e->item;
    tag->row = e->row;
    tag->kind = e->cls;
    return true;
}
void setFieldEnable(const LgcTag& tag, int enable) {
    setfldenable(ObjRef{int16_t(tag.item), int16_t(tag.row), int16_t(tag.kind)}, enable);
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
    table.guiResetVisitMarks = guiResetVisitMarks;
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
    LgcBuiltinLinks& builtins = lgcBuiltinLinks();
    builtins.findTag = findTag;
    builtins.setFieldEnable = setFieldEnable;
}

void linkFileLayerToSession() {
    DioServices services = dioServices();
    services.interruptCheck = intchk;
    services.runHook = runFileHook;
    services.commitPoint = commitAfterSqlClear;
    // A write takes the access code of the running LS's display mode (a change rewrites).
    services.displayMode = cycle::displayMode;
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
    table.fileDefinition = sqlFileDefinition;
    table.statementParsed = [](int point, const void* record) {
        ThreadContext& tc = threadContext();
        tc.logicPoint = point;
        if (tc.debuggerAttached) zanDbgCheckBreak(kSqlStatementEvent, record);
    };
    table.diagnosticRead = [](int native, const char* message, int length) {
        ThreadContext& tc = threadContext();
        tc.logicPoint = kSqlDiagnosticPoint;
        if (!tc.debuggerAttached) return;
        ERRSetLast(1, native, message, length);
        zanDbgCheckBreak(kSqlDiagnosticEvent, nullptr);
    };
    table.currentFileReadsAhead = [] {
        fnl* level = threadContext().pGS ? currentFnl() : nullptr;
        const FCB* fcb = level ? level->fcbp : nullptr;
        return fcb && (fcb->rcb.ftype == 10 || fcb->rcb.ftype == 13);
    };
    setSqlNeighbours(table);
    qgSqlBindLayer();
    // Full-function statements come from the running function's generated SQL.
    qgSqlSetFStmLookup([](int16_t number) { return qgGnGetFStm(number); });
}
