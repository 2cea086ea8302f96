// The session's run loop and its interrupt machinery.
#include "kernel/srck/runloop.h"

#include <string.h>
#include <time.h>

#include <memory>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/srck/fncall.h"
#include "kernel/srck/fncall_seams.h"
#include "kernel/srck/fnload.h"
#include "kernel/srck/fnload_internal.h"
#include "kernel/srck/lgc_seams.h"
#include "kernel/srck/message_standins.h"
#include "kernel/srck/procfun.h"
#include "kernel/srck/procfun_seams.h"
#include "kernel/srck/session_neighbours.h"
#include "kernel/srck/session_standins.h"
#include "kernel/srck/session_thread.h"
#include "kernel/srck/sys_priority.h"
#include "kernel/srck/term_io.h"
#include "kernel/srck/terminal_standins.h"
#include "kernel/srck/thread_context.h"
#include "kernel/srck/user_table.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTrace = TR_AREA_MISC * 16 + 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

// Each thread has its own state, created on first use by runLoopState.
thread_local std::unique_ptr<RunLoopState> tState;

using ldf::setName;
using ldf::trimmed;

std::string sv(int number) { return sysVarStr(number) ? trimmed(sysVarStr(number)) : std::string(); }
// Null when the thread has no global structure; the helpers below then read empty names and set
// nothing.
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
// Monotonic time, so that setting the system clock can't shorten or stretch the queue interval.
int64_t nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec);
}
bool guiOn() {
    const BaseNeighbours& nb = baseNeighbours();
    return nb.guiModeOn && nb.guiModeOn();
}
void hint(int number, const char* text) {
    const BaseNeighbours& nb = baseNeighbours();
    if (nb.guiHints) nb.guiHints(number, text, int(strlen(text)));
}
constexpr int kHintFieldVisit = 18;

// The function flags that a restart keeps (96 to 495 are cleared but for these).
constexpr int kKeptFlags[][2] = {{98, 103},  {105, 105}, {108, 108}, {116, 116}, {124, 124}, {131, 131},
                                 {134, 136}, {140, 141}, {143, 143}, {146, 146}, {148, 149}, {156, 164},
                                 {166, 171}, {185, 186}, {188, 188}, {190, 191}, {196, 196}, {198, 198},
                                 {251, 251}, {270, 271}, {275, 275}};
// Both ends of each range are included; a pair such as {105, 105} keeps a single flag.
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

// Replaces the whole state, so references taken from runLoopState earlier on this thread are no
// longer valid.
void runLoopReset() {
    tState = std::make_unique<RunLoopState>();
}

// The argument works inversely: 0 turns catching on, any other value turns it off.
void catchsig(int code) { runLoopState().catchSignals = code == 0; }

// Only records the signal; intchk acts on it later. With interrupts enabled a restart is
// requested, and a signal other than kSigInt is also kept as the exit signal. With interrupts
// disabled kSigInt is dropped, but an exit signal is still kept.
void setint(int signal) {
    ThreadContext& tc = threadContext();
    RunLoopState& st = runLoopState();
    if (st.interruptsEnabled) {
        trace(kTrace, "setint: interrupts enabled: sig = %d exit_sig = %d\n", signal, tc.exit_sig.load());
        st.interruptRequested = true;
        // The exchange succeeds only while no exit signal is stored, so the first one wins and a
        // later one can't replace it or the -1 that marks an exit under way. For kSigInt it would
        // swap 0 for 0 and changes nothing.
        int none = 0;
        tc.exit_sig.compare_exchange_strong(none, signal == kSigInt ? 0 : signal);
    } else if (signal != kSigInt) {
        int none = 0;
        tc.exit_sig.compare_exchange_strong(none, signal);
    }
    trace(kTrace, "setint: at end: sig = %d exit_sig = %d\n", signal, tc.exit_sig.load());
}

int getExitSig() { return threadContext().exit_sig.load(); }

// The point where recorded signals take effect, by throwing or by ending the session. An exit
// signal comes before a restart request. Callers have to expect exceptions from here, and also
// functions run by the queue check.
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
        // A negative value means the exit below has begun; exitInterrupt means the exit function
        // has been given its turn. In both cases, further checks must not start it again.
        if (sig < 0 || st.exitInterrupt || tc.exiting) return;
        if (!st.startingUp && !inClientStartup()) {
            // An exit function, if one is set, runs before the session ends: status 9 makes
            // processInterrupt link to it. It isn't started when it is already the current or next
            // function.
            const std::string exitFn = sv(SV_XFUNCT);
            if (!exitFn.empty() && current() != exitFn && next() != exitFn) {
                // Set before the throw, so that checks made while the exit function runs return
                // early, and nextFunction afterwards throws status 10.
                st.exitInterrupt = true;
                throw RestartException{9};
            }
        }
        st.interruptsEnabled = false;
        if (sig != kSigTerm && !hasBusSocket()) {
            // Set before the screen calls, so that a check reached from them returns at once.
            tc.exit_sig = -1;
            clrcrt();
            crtFlush();
            if (!st.terminationText.empty()) recordNeighbourCall("sysfwt " + st.terminationText);
        }
        tc.exit_sig = -1;
        zanxit(1);
    }
    if (st.startingUp || tc.exiting || inClientStartup()) return;
    // A requested restart goes ahead even while an interrupt is in hand; a plain interrupt waits
    // until that one is finished.
    if (st.restartRequested || (st.interruptRequested && !st.interruptInHand)) {
        // Inside a request the task's restart point takes it, else the session's.
        const bool inTask = inSessionRequest();
        trace(kTrace, "intchk: longjmp on %srestart\n", inTask ? "tsk" : " ");
        // Cleared before the throw, or the next check would restart again. interruptRequested is
        // cleared later, in processInterrupt.
        st.restartRequested = false;
        if (inTask) throw TaskRestartException{2};
        throw RestartException{2};
    }
}

// Brings the session to a state from which the loop can go on. The status is the number carried by
// the restart exceptions: 2 is an ordinary interrupt, 9 asks for the exit function, and 10 says
// that function has ended.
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
    st.timeoutLink = false;
    unwindScreenLevels();
    if (f) {
        // The function that was to run next is remembered as the previous one before its name is
        // cleared.
        setName(sysVarStr(SV_PFUNCT), next());
        setNext("");
    }
    bool exitLinked = false;
    if (status == 9) {
        // Read again here, since the restart has to cope with no exit function being set: status 9
        // then stays and leads to zanxit below.
        const std::string exitFn = sv(SV_XFUNCT);
        if (!exitFn.empty()) {
            setNext(exitFn);
            setCurrent(exitFn);
            trace(kTrace, "processInterrupt: Linking to exit function: %.*s\n", int(exitFn.size()), exitFn.c_str());
            LoadState& ls = loadState();
            ls.linkName = exitFn;
            ls.linkPending = true;
            exitLinked = true;
            // Lowered to an ordinary restart, so that the zanxit branch below is passed over and
            // the exit function gets to run.
            status = 2;
        } else {
            trace(kTrace, "processInterrupt: Linking to OFF\n");
            LDFSetLinkFun();
        }
    }
    tc.logicPoint = 114;
    if (guiOn()) {
        crtFlush();
        hint(kHintFieldVisit, "");
        trace(kTrace, "processInterrupt: GH_FLUSH due to restart\n");
        hint(GH_FLUSH, "2");
    }
    if (!exitLinked) pfSysfrb();
    // Reached with 9 when there was no exit function to link, and with 10 once the exit function
    // is through; both end the session with code 0.
    if (status == 9 || status == 10) {
        if (hasBusSocket()) recordNeighbourCall("ZMBsendStatus -1 117 0");
        trace(kTrace, "processInterrupt: Calling proxit(0)\n");
        zanxit(0);
    }
    if (f) {
        // Flags 96 to 495 belong to the interrupted function; those listed in kKeptFlags survive,
        // as do all flags outside this span.
        for (int n = 96; n <= 495; ++n)
            if (!keptFlag(n)) fnlSetBit(*f, n, false);
    }
    st.restarted = true;
}

// ---- the run loop ---------------------------------------------------------------------------

void restoreStackLevel() {
    // A function linked on the same level keeps the level it has; endFunctionLevel skips its own
    // call on the same condition, so the two stay paired.
    if (!runLoopState().linkedSameLevel) fnLevel('N');
}

void endFunctionLevel() {
    RunLoopState& st = runLoopState();

    if (!st.linkedSameLevel) fnLevel('P');
    // Cleared only after the test, so that this call and restoreStackLevel see the same value and
    // the next function starts without it.
    st.linkedSameLevel = false;
}

// Runs one function from input to the end of its level. A RunLoopRestartException abandons the
// function's work, and the next pass only closes the level.
void runFunctionCycle() {
    RunLoopState& st = runLoopState();
    st.restartInProgress = false;
    setActiveFnId(0);
    bool first = true;
    for (;;) {
        try {
            if (first) {
                // Cleared before the work starts, so that a restart thrown from it can't run the
                // function a second time.
                first = false;
                inpfun();
                LDFProcLinkedFun();
                restoreStackLevel();
                endFunctionLevel();
                return;
            }
            if (!st.linkedSameLevel) fnLevel('N');
            endFunctionLevel();
            return;
        } catch (const RunLoopRestartException&) {
            // Comes back here: the level ends after the restart.
        }
    }
}

// Chooses what runs next: the exit name if the function ended by exit, else the link name. An
// empty name clears the current and next names and queues no link.
void nextFunction() {
    RunLoopState& st = runLoopState();
    // The function that just ended was the exit function, so the session is finished rather than
    // moved on.
    if (st.exitInterrupt) throw RestartException{10};
    // Has to come before setCurrent, which overwrites the name being saved.
    setName(sysVarStr(SV_PFUNCT), current());
    const std::string name = sv(st.endedByExit ? SV_EFUNCT : SV_LFUNCT);
    setNext(name);
    setCurrent(name);
    LoadState& ls = loadState();
    if (!name.empty()) {
        ls.linkName = name;
        ls.linkPending = true;
    }
    // Holds for one change of function only.
    st.endedByExit = false;
}

// Never returns; it is left by an exception or by a call that ends the session. Both name tests
// have to run before nextFunction, which replaces the names they look at.
void sessionRunLoop() {
    for (;;) {
        runFunctionCycle();
        const std::string rollbackFn = sv(SV_RFUNCT);
        if (!rollbackFn.empty() && next() == rollbackFn) runLoopState().rollbackGuard = false;
        if (level() && zmstrEqualPadded("WRITEQUE", 8, level()->cfunp)) {
            const char* zandata = getConfigString("kalvo.virtualMachine.database.default.zandata");
            if (zandata && zandata[0]) batchQueStart(zandata);
        }
        nextFunction();
    }
}

// Returns 1 when the screen levels were unwound and 0 when there is no screen to unwind.
int unwindScreenLevels() {
    GlobalStructure* g = threadContext().pGS;
    if (!g || g->noScreen) return 0;
    screenLevelUnwind(1);
    return 1;
}

// ---- the queue check --------------------------------------------------------------------------

void checkQueueTimer() {
    ThreadContext& tc = threadContext();
    RunLoopState& st = runLoopState();
    // The interval is read from the configuration once and then kept in the thread context; a
    // missing or non-positive setting gives 5 seconds.
    if (tc.queueCheckInterval == 0) {
        const int32_t seconds = getConfigInt("kalvo.virtualMachine.vm.private.queueCheckInterval");
        tc.queueCheckInterval = seconds > 0 ? seconds : 5;
    }
    // queueBusy stops re-entry: a function called from here can reach intchk, which would come
    // back to this timer.
    if (!st.queueCheckOn || tc.queueBusy) return;
    const int64_t now = nowSeconds();
    // The first call only starts the clock, so no check runs before one interval has passed.
    if (tc.queueLastCheck == 0) {
        tc.queueLastCheck = now;
        return;
    }
    // More than the interval has to pass, in whole seconds: with 5 and a last check at 100, 105
    // does nothing and 106 runs the check.
    if (now - tc.queueLastCheck <= tc.queueCheckInterval) return;
    tc.queueBusy = 1;
    // The destructor clears the flag on the way out of an exception too; otherwise a restart
    // thrown inside fncall would stop queue checks on this thread for good.
    struct Busy {
        ThreadContext& tc;
        ~Busy() { tc.queueBusy = 0; }
    } busy{tc};
    // The interval starts again with each check.
    tc.queueLastCheck = now;
    ZMStrBuffer<32> name;
    ZMStrAssignSz(name.get(), "@QCHECK");
    fncall(name.get(), 0, 1);
    // The extra function runs once: afterwards its name is cleared and the queue check is switched
    // off. If the call throws, both stay as they were and it is tried again later.
    if (st.queueCheckFunction[0]) {
        ZMStrAssignSz(name.get(), st.queueCheckFunction);
        fncall(name.get(), 0, 1);
        st.queueCheckOn = false;
        st.queueCheckFunction[0] = 0;
    }
}

void setQueueCheckFunction(const char* name) {
    RunLoopState& st = runLoopState();
    // Keeps at most 32 characters; the next line ends the text, since strncpy adds no terminator
    // to a name that long. Null clears the function.
    strncpy(st.queueCheckFunction, name ? name : "", 32);
    st.queueCheckFunction[32] = 0;
}

// ---- per-function resets ----------------------------------------------------------------------

void resetFnFlags() {
    ThreadContext& tc = threadContext();
    tc.outOfMemory = 0;
    runLoopState().interruptsEnabled = true;
}

void resetFnTables() { repClearTopFunction(fnLevel(0)); }

// ---- older names ------------------------------------------------------------------------------

void setInterruptsEnabled(bool on) { runLoopState().interruptsEnabled = on; }
void setStartingUp(bool on) { runLoopState().startingUp = on; }
// Only looks at the request; it stays set until processInterrupt clears it.
bool interruptRequested() { return runLoopState().interruptRequested.load(); }
