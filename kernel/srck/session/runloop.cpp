// The session's run loop and its interrupt machinery.
#include "kernel/srck/session/runloop.h"

#include <string.h>
#include <time.h>

#include <memory>

#include "kernel/base/fnl.h"
#include "kernel/base/message_links.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/sql/qgsession.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/screen_buffer.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/sort.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnload_internal.h"
#include "kernel/srck/loader/sys_priority.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_windows.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTrace = TR_AREA_MISC * 16 + 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

thread_local std::unique_ptr<RunLoopState> tState;

using ldf::setName;
using ldf::trimmed;

std::string sv(int number) { return sysVarStr(number) ? trimmed(sysVarStr(number)) : std::string(); }
fnl* level() {
    GlobalStructure* g = threadContext().pGS;
    return g ? &g->fnl : nullptr;
}
std::string current() { return level() ? trimmed(level()->cfunp) : std::string(); }
std::string next() { return level() ? trimmed(level()->funp) : std::string(); }
void setNext(const std::string& name) {
    if (!level()) return;
    setName(level()->funp, name);
}
void setCurrent(const std::string& name) {
    if (!level()) return;
    setName(level()->cfunp, name);
}
bool hasBusSocket() {
    const UserBlock* entry = threadContext().userEntry;
    return entry && entry->busSocket != -1;
}
int64_t nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec);
}
// GUI mode: a GUI client is attached (the structure's GUI mode holds its default until the
// session main has chosen, so it does not tell a terminal session apart); the GUI protocol runs
// with it.
bool guiOn() { return guiClientActive(); }
bool guiProtocol() { return guiClientActive(); }
void hint(int number, const char* text) {
    const BaseNeighbours& nb = baseNeighbours();
    if (nb.guiHints) nb.guiHints(number, text, int(strlen(text)));
}
constexpr int kHintFieldVisit = 18;

// Whether the screens' objects were expanded by the unwinding of the last restart.
thread_local bool tScreensExpanded = false;

int levelEndFlag(const LSL* l) { return (l->head[2] & 0x02) ? 1 : 0; }

// The next and the current function become `name`, linked to.
void linkTo(const std::string& name) {
    setNext(name);
    setCurrent(name);
    LoadState& ls = loadState();
    ls.linkName = name;
    ls.linkPending = !name.empty();
}

// The debugger's check at a logic point: nothing while no debugger is attached.
void debuggerCheck() {
    if (threadContext().debuggerAttached) fnRecordSeam("debuggerCheck " + std::to_string(threadContext().logicPoint));
}

// A report whose output is suspended (the GUI's report suspension) stays open over a restart.
bool reportSuspended() { return false; }

// What a level holds beyond its data: its data files, the GUI objects' property blocks, the
// screen format's property lists, the OpenAjax events and the single sign-on objects.
void releaseLevelObjects() {
    dconal();
    POTResetFunctionPCBs();
    freeFormatProps();
    FreeOpenAjaxRuntimeMemory();
    freesso(fnLevel(0));
}

// The function flags that a restart keeps (96 to 495 are cleared but for these).
constexpr int kKeptFlags[][2] = {{98, 103},  {105, 105}, {108, 108}, {116, 116}, {124, 124}, {131, 131},
                                 {134, 136}, {140, 141}, {143, 143}, {146, 146}, {148, 149}, {156, 164},
                                 {166, 171}, {185, 186}, {188, 188}, {190, 191}, {196, 196}, {198, 198},
                                 {251, 251}, {270, 271}, {275, 275}};
bool keptFlag(int n) {
    for (const auto& r : kKeptFlags)
        if (n >= r[0] && n <= r[1]) return true;
    return false;
}

}  // namespace

RunLoopState& runLoopState() {
    if (!tState) tState = std::make_unique<RunLoopState>();
    return *tState;
}

void runLoopReset() {
    tState = std::make_unique<RunLoopState>();
}

void catchsig(int code) { runLoopState().catchSignals = code == 0; }

void setint(int signal) {
    ThreadContext& tc = threadContext();
    RunLoopState& st = runLoopState();
    if (st.interruptsEnabled) {
        trace(kTrace, "setint: interrupts enabled: sig = %d exit_sig = %d\n", signal, tc.exit_sig.load());
        st.interruptRequested = true;
        int none = 0;
        tc.exit_sig.compare_exchange_strong(none, signal == kSigInt ? 0 : signal);
    } else if (signal != kSigInt) {
        int none = 0;
        tc.exit_sig.compare_exchange_strong(none, signal);
    }
    trace(kTrace, "setint: at end: sig = %d exit_sig = %d\n", signal, tc.exit_sig.load());
}

int getExitSig() { return threadContext().exit_sig.load(); }

void intchk() {
    // The interpreter's tests see every check and may have one interrupt.
    LgcSeamControl& seams = lgcSeamControl();
    if (seams.record) lgcRecordSeam("intchk");
    if (seams.interruptAfter > 0 && --seams.interruptAfter == 0) throw RestartException{2};
    checkQueueTimer();
    check_int();
    ThreadContext& tc = threadContext();
    RunLoopState& st = runLoopState();
    const int sig = tc.exit_sig.load();
    if (sig != 0) {
        if (sig < 0 || st.exitInterrupt || tc.exiting) return;
        if (!st.startingUp && !inClientStartup()) {
            const std::string exitFn = sv(SV_XFUNCT);
            if (!exitFn.empty() && current() != exitFn && next() != exitFn) {
                st.exitInterrupt = true;
                throw RestartException{9};
            }
        }
        st.interruptsEnabled = false;
        if (sig != kSigTerm && !hasBusSocket()) {
            tc.exit_sig = -1;
            clrcrt();
            crtFlush();
            if (!st.terminationText.empty()) recordNeighbourCall("sysfwt " + st.terminationText);
        }
        tc.exit_sig = -1;
        zanxit(1);
    }
    if (st.startingUp || tc.exiting || inClientStartup()) return;
    if (st.restartRequested || (st.interruptRequested && !st.interruptInHand)) {
        // Inside a request the task's restart point takes it, else the session's.
        const bool inTask = inSessionRequest();
        trace(kTrace, "intchk: longjmp on %srestart\n", inTask ? "tsk" : " ");
        st.restartRequested = false;
        if (inTask) throw TaskRestartException{2};
        throw RestartException{2};
    }
}

void processInterrupt(int status) {
    ThreadContext& tc = threadContext();
    RunLoopState& st = runLoopState();
    st.restartInProgress = true;
    for (int i = 0; i < 2; ++i) {
        trace(kTrace, "processInterrupt: restart_stat = %d , exitInterrupt = %d , exit_sig = %d\n", status,
              int(st.exitInterrupt), tc.exit_sig.load());
    }
    st.interruptRequested = false;
    fnl* f = level();
    if (f) fnlSetBit(*f, SB_INTERRUPT_PENDING, false);
    sysSetPriority(0);
    if (!st.restartAllowed) sysexit(1);

    // Step 3: the level's record buffers; the time-out mark is taken here and acted on below.
    dioReleaseLevel();
    const bool timedOut = st.timeoutLink;
    st.timeoutLink = false;

    // Step 4: the screens; a GUI client whose screen was not unwound to LS 1 ends it itself.
    tScreensExpanded = false;
    if (!unwindScreenLevels() && guiProtocol() && f && f->lsl) {
        if (!tScreensExpanded) expandGuiObjects();
        const LSL* lsl = static_cast<const LSL*>(f->lsl);
        guiSendLsEnd(lsl->curls, levelEndFlag(lsl));
        guiSendFieldEnd(lsl->curls, levelEndFlag(lsl));
    }

    // Step 5: the sort file, the compiler's tables and the screen buffer.
    sortClose();
    fnRecordSeam("symFreeTables");
    if (tc.buflda) {
        trace(kTrace, "processInterrupt: freeing buflda %lx\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tc.buflda)));
        free_buflda();
    }

    // Steps 6 to 8: the function that runs next.
    if (f) {
        setName(sysVarStr(SV_PFUNCT), next());
        setNext("");
    }
    if (timedOut) {
        std::string timeoutFn = sv(SV_TFUNCT);
        if (timeoutFn.empty()) timeoutFn = st.defaultTimeoutFunction;
        linkTo(timeoutFn);
        tc.logicPoint = 113;
        debuggerCheck();
    }
    bool exitLinked = false;
    if (status == 9) {
        const std::string exitFn = sv(SV_XFUNCT);
        if (!exitFn.empty()) {
            linkTo(exitFn);
            trace(kTrace, "processInterrupt: Linking to exit function: %.*s\n", int(exitFn.size()), exitFn.c_str());
            exitLinked = true;
            status = 2;
            // From here the session's input knows that it reads for the exit function: a lost
            // connection then ends the session instead of asking again.
            if (GlobalStructure* g = threadContext().pGS) g->terminal.sessionFlags |= 1;
        } else {
            trace(kTrace, "processInterrupt: Linking to OFF\n");
            LDFSetLinkFun();
        }
    }

    // Step 9.
    tc.logicPoint = 114;
    debuggerCheck();
    if (guiOn()) {
        crtFlush();
        if (guiProtocol()) {
            hint(kHintFieldVisit, "");
            trace(kTrace, "processInterrupt: GH_FLUSH due to restart\n");
            hint(GH_FLUSH, "2");
        }
    }

    // Step 10: what the level holds, as at a function's end.
    releaseLevelObjects();
    if (!exitLinked) pfSysfrb();
    prpFreeFunctionProps(0);

    // Step 11.
    if (status == 9 || status == 10) {
        if (hasBusSocket()) ZMBsendStatus(-1, 117, 0);
        trace(kTrace, "processInterrupt: Calling proxit(0)\n");
        zanxit(0);
    }

    // Step 12: an open report that is not suspended.
    if (rptOpenLevel() >= 0 && !reportSuspended()) rptclose(1);

    // Step 13.
    if (f) {
        for (int n = 96; n <= 495; ++n)
            if (!keptFlag(n)) fnlSetBit(*f, n, false);
    }
    setJobRestartFlag(true);
    fnRecordSeam("monitorRestartHook");
}

// ---- the run loop ---------------------------------------------------------------------------

void restoreStackLevel() {
    fnl* f = level();
    if (f && f->blkend) f->sp = f->blkend;
    if (!runLoopState().linkedSameLevel) fnLevel('N');
}

void endFunctionLevel() {
    RunLoopState& st = runLoopState();
    fnl* f = level();
    releaseLevelObjects();
    ufkeyTabReset();
    lstrFreeLevel(0, fnLevel(0));
    if (!st.linkedSameLevel) {
        prpFreeFunctionProps(0);
        fnLevel('P');
    }
    st.linkedSameLevel = false;
    if (rptOpenLevel() >= 0) rptend();
    if (f && f->blkend) f->sp = f->blkend;
    qgSqlExitFunc();
}

void runFunctionCycle() {
    RunLoopState& st = runLoopState();
    st.restartInProgress = false;
    // Functions run from here on: an interrupt now restarts the session.
    st.startingUp = false;
    setActiveFnId(0);
    bool first = true;
    for (;;) {
        try {
            if (first) {
                first = false;
                inpfun();
                restoreStackLevel();
                LDFProcLinkedFun();
                endFunctionLevel();
                return;
            }
            // The run-loop restart point, reached again: the level ends after the restart.
            if (!st.linkedSameLevel) fnLevel('N');
            endFunctionLevel();
            return;
        } catch (const RunLoopRestartException&) {
        }
    }
}

void nextFunction() {
    RunLoopState& st = runLoopState();
    if (st.exitInterrupt) throw RestartException{10};
    setName(sysVarStr(SV_PFUNCT), current());
    const std::string name = sv(st.endedByExit ? SV_EFUNCT : SV_LFUNCT);
    setNext(name);
    setCurrent(name);
    LoadState& ls = loadState();
    if (!name.empty()) {
        ls.linkName = name;
        ls.linkPending = true;
    }
    st.endedByExit = false;
}

void sessionRunLoop() {
    for (;;) {
        runFunctionCycle();
        const std::string rollbackFn = sv(SV_RFUNCT);
        if (!rollbackFn.empty() && next() == rollbackFn) messageSession().rollbackGuard = false;
        if (level() && zmstrEqualPadded("WRITEQUE", 8, level()->cfunp)) {
            const char* zandata = getConfigString("kalvo.virtualMachine.database.default.zandata");
            if (zandata && zandata[0]) batchQueStart(zandata);
        }
        nextFunction();
    }
}

void linkScreenLevelUnwind() { setScreenLevelUnwinder(unwindScreenLevels); }

int unwindScreenLevels() {
    GlobalStructure* g = threadContext().pGS;
    if (!g || g->noScreen || fnlBit(g->fnl, SB_NO_SCREEN) || !g->fnl.lsl) return 0;
    fnl& f = g->fnl;
    const bool gui = guiProtocol();
    fnRecordSeam("freeFldEcb");
    fnRecordSeam("freeFldLst");
    for (LSL* l = static_cast<LSL*>(f.lsl); l; l = l->lslsv) {
        // A level that opened a window: closed, the covered window current again.
        winCloseLevel(l, l->curls);
        if (gui) {
            expandGuiObjects();
            tScreensExpanded = true;
            guiSendLsEnd(l->curls, levelEndFlag(l));
            const LSL* calling = l->lslsv;
            if (calling && calling->curls != l->curls) guiSendFieldEnd(l->curls, levelEndFlag(l));
        }
        if (l->curls == 1) return 1;
    }
    return 0;
}

// ---- the queue check --------------------------------------------------------------------------

void checkQueueTimer() {
    ThreadContext& tc = threadContext();
    RunLoopState& st = runLoopState();
    if (tc.queueCheckInterval == 0) {
        const int32_t seconds = getConfigInt("kalvo.virtualMachine.vm.private.queueCheckInterval");
        tc.queueCheckInterval = seconds > 0 ? seconds : 5;
    }
    if (!st.queueCheckOn || tc.queueBusy) return;
    const int64_t now = nowSeconds();
    if (tc.queueLastCheck == 0) {
        tc.queueLastCheck = now;
        return;
    }
    if (now - tc.queueLastCheck <= tc.queueCheckInterval) return;
    tc.queueBusy = 1;
    struct Busy {
        ThreadContext& tc;
        ~Busy() { tc.queueBusy = 0; }
    } busy{tc};
    // The interval starts again with each check.
    tc.queueLastCheck = now;
    ZMStrBuffer<32> name;
    ZMStrAssignSz(name.get(), "@QCHECK");
    fncall(name.get(), 0, 1);
    if (st.queueCheckFunction[0]) {
        ZMStrAssignSz(name.get(), st.queueCheckFunction);
        fncall(name.get(), 0, 1);
        st.queueCheckOn = false;
        st.queueCheckFunction[0] = 0;
    }
}

void setQueueCheckFunction(const char* name) {
    RunLoopState& st = runLoopState();
    strncpy(st.queueCheckFunction, name ? name : "", 32);
    st.queueCheckFunction[32] = 0;
}

// ---- per-function resets ----------------------------------------------------------------------

void resetFnFlags() {
    ThreadContext& tc = threadContext();
    tc.outOfMemory = 0;
    runLoopState().interruptsEnabled = true;
    dconal();
}

void resetFnTables() { repClearTopFunction(fnLevel(0)); }

// ---- older names ------------------------------------------------------------------------------

void setInterruptsEnabled(bool on) { runLoopState().interruptsEnabled = on; }
void setStartingUp(bool on) { runLoopState().startingUp = on; }
bool interruptRequested() { return runLoopState().interruptRequested.load(); }
