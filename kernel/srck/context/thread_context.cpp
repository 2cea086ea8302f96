// Thread context, global structure and the function stack.
#include "kernel/srck/context/thread_context.h"

#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/sql/drivers/oracle/ora_driver.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/tib.h"
#include "kernel/srck/context/broadcast.h"
#include "kernel/srck/context/field_services.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/message_links.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/upcalls.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// Each thread gets its own copy, so nothing here needs a lock. pGS is a plain pointer that the
// context's destruction does not free; freeGlobalStructure must run before the thread ends.
thread_local ThreadContext tContext;

constexpr char kVersionText[] = "9.50.14 (9.50.14.0) PR";
char gKernelVersion[256] = {};
std::once_flag gVersionOnce;

// Step 7: the trace context.
void stepTraceReset(GlobalStructure*) { TrReset(); }
// Step 17: the kernel version text (once per process) and exit_sig.
void stepVersion(GlobalStructure*) {
    // Drops a signal number left in this thread's context, so a new structure starts with none
    // pending.
    threadContext().exit_sig = 0;
    // Threads that arrive together wait here until the copy is done, so a thread past this step
    // reads the complete text.
    std::call_once(gVersionOnce, [] { snprintf(gKernelVersion, sizeof gKernelVersion, "%s", kVersionText); });
}

// Indexed by step - 1. A null entry means the default from defaultStep; the table is read without
// a lock.
GlobalInitStep gSteps[kGlobalInitSteps] = {};

// Steps 26, 28 and 30: the terminal input's pushback, the screen state, the client connection's
// defaults.
void stepPushback(GlobalStructure*) { pushbackInit(); }
void stepScreen(GlobalStructure*) { screenStateReset(); }
void stepClient(GlobalStructure*) { ClientInitDefaults(); }

// Step 33: the request executor's job pool.
void stepJobPool(GlobalStructure*) { JOBPoolInit(); }

// Steps without a case give null, and the loop in initGlobalStructure passes over them; step 9,
// for example, does nothing unless an initialiser was installed.
GlobalInitStep defaultStep(int step) {
    switch (step) {
        case 7: return stepTraceReset;
        case 8: return dpyModeInit;
        case 16: return lgcInit;
        case 17: return stepVersion;
        case 20: return comInitSession;
        case 22: return lsInitSession;
        case 24: return initMessageOutput;
        case 26: return stepPushback;
        case 28: return stepScreen;
        case 30: return stepClient;
        case 33: return stepJobPool;
        default: return nullptr;
    }
}

// Adding one and clearing the lowest bit rounds up only odd counts: 13 gives 14, while 8 and 0
// stay as they are.
int roundEven(int n) { return (n + 1) & ~1; }

void setDefaults(GlobalStructure* gs) {
    ZMStrAssignSz(gs->readQueueFunction.get(), "READQUE");
    ZMStrAssignSz(gs->writeQueueFunction.get(), "WRITEQUE");
    static const struct {
        const char* version;
        int revision;
    } kVersions[] = {{"8.0000000", 6}, {"7.0000000", 5}, {"6.0000000", 5}, {"5.5000", 4}};
    // Fills four of the five entries. The fifth keeps revision 0 from its member initialiser and
    // so ends the list.
    for (int i = 0; i < 4; ++i) {
        ZMStrAssignSz(gs->versions[i].version.get(), kVersions[i].version);
        gs->versions[i].revision = kVersions[i].revision;
    }
}

}  // namespace

ThreadContext& threadContext() { return tContext; }

namespace {
// The value floor keeps its work state in the thread's context.
const struct ValueWorkInstaller {
    ValueWorkInstaller() {
        // The function looks up threadContext() at each call, so one installation serves all
        // threads and each gets its own work state.
        setValueWorkSource([]() -> ValueWork& { return threadContext().values; });
    }
} gValueWorkInstaller;
}  // namespace

int setGlobalInitStep(int step, GlobalInitStep init) {
    // Keeps step - 1 inside the table: 0 and 37 answer -1 and change nothing.
    if (step < 1 || step > kGlobalInitSteps) return -1;
    gSteps[step - 1] = init;
    return 0;
}

namespace {

constexpr int kSqlBusySeconds = 2;
constexpr int kSqlReadTimer = 8;  // the SQL read, in the timer's trace

// The busy message of a slow SQL read: after 2 seconds (and every 2 seconds) the file's name
// shows; the timer watches the current file's connection.
void startSqlBusyTimer(const char* name) {
    const fnl* level = currentFnl();
    // Without a running level there is no connection to watch, and the timer gets a null argument.
    const TIB* tib = level ? qgFcbTib(level->fcbp) : nullptr;
    // An Oracle connection is watched through its thread's current-connection slot.
    setSqlTimer(kSqlReadTimer, kSqlBusySeconds, ERRSqlBusyFile, name,
                tib ? oraOci8TimerArgument(tib->hDB) : nullptr);
}

// Its end: a busy message that showed gives the message line back (the input's "in progress"
// message under input mode while the session's SQL message flag is clear).
void stopSqlBusyTimer() {
    const SysfSession& s = sysfSession();
    // Input mode 3 with the flag clear passes true and 2, input mode 1 passes true and 3, and
    // input mode 0 passes false and 3.
    restoreAfterSqlTimer((s.inputMode & 1) && !s.sqlMessage, (s.inputMode & 2) ? 2 : 3);
}

}  // namespace

// Fills the defaults first, then publishes the structure to the thread, then installs the hooks,
// and runs the steps last. It overwrites pGS without looking at the old value, so a second call on
// a thread must follow freeGlobalStructure.
GlobalStructure* initGlobalStructure() {
    ThreadContext& tc = threadContext();
    // The nothrow form turns a failed allocation into null, so that it can be reported as an event
    // instead of leaving as bad_alloc.
    auto* gs = new (std::nothrow) GlobalStructure;
    if (!gs) {
        evtReport(EVT_ERROR, 0xC0000101u, 1, "KAL-VO Global Structure");
        sysexit(1);
    }
    setDefaults(gs);
    bcSync();
    gs->fnl.currency = gs->moneySymbol;
    // Must come before the steps: code that takes no structure argument, such as fnLevel or the
    // property setters, finds it only through pGS.
    tc.pGS = gs;
    // The running level and the file layer are addresses inside the structure, so they are valid
    // only as long as it lives.
    setCurrentFnl(&gs->fnl);
    setFileLayer(&gs->files);
    // The file-system interface and the file layer's hooks and seams; the drivers start on the
    // session's first file operation.
    sysfSessionStart();
    sysfSession().seams.exitSession = [](int status) { zanxit(status); };
    sysfSession().seams.sqlTimerStart = startSqlBusyTimer;
    sysfSession().seams.sqlTimerStop = stopSqlBusyTimer;
    installSessionNeighbours();
    installFieldServices();
    for (int step = 1; step <= kGlobalInitSteps; ++step) {
        // An installed initialiser replaces the default of its step; the two do not both run.
        GlobalInitStep init = gSteps[step - 1] ? gSteps[step - 1] : defaultStep(step);
        if (init) init(gs);
    }
    return gs;
}

// Releases what hangs from the structure while pGS is still set, then the structure itself. With
// no structure it returns at once, so a repeated call does no harm.
void freeGlobalStructure() {
    ThreadContext& tc = threadContext();
    if (!tc.pGS) return;
    releaseSessionData(tc.pGS);
    freeTaskParm(tc.pGS);
    JOBFreeAll();
    // Both pointers lead into the structure and must be cleared before the delete, or they would
    // be left dangling.
    setCurrentFnl(nullptr);
    setFileLayer(nullptr);
    setSysVarCount(0);
    delete tc.pGS;
    tc.pGS = nullptr;
}

const char* kernelVersionText() { return gKernelVersion; }

// Answers the counter after the change: 'I', 'N', 'N' give -1, 0, 1. Without a structure the
// answer is also -1, so a caller cannot tell that from a reset counter.
int fnLevel(char command) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return -1;
    switch (command) {
        case 'I': gs->functionLevel = -1; break;
        case 'N': ++gs->functionLevel; break;
        case 'P': --gs->functionLevel; break;
        default: break;
    }
    return gs->functionLevel;
}

// The getter reads the structure it is given and answers a null pointer or 0 for a null one. The
// setter writes to the calling thread's structure and drops the value when there is none. It only
// replaces the pointer; the former list is not freed.
#define GS_LIST_ACCESSORS(getter, setter, member, type)           \
    type getter(GlobalStructure* gs) { return gs ? gs->member : decltype(gs->member){}; } \
    void setter(type value) {                                      \
        if (GlobalStructure* gs = threadContext().pGS) gs->member = value; \
    }
GS_LIST_ACCESSORS(getGenPropList, gsSetGenPropList, genPropList, void*)
GS_LIST_ACCESSORS(getYPropList, gsSetLoadedProps, yPropList, void*)
GS_LIST_ACCESSORS(getFormatPropList, gsSetFormatProps, formatPropList, void*)
GS_LIST_ACCESSORS(getPrpStrList, gsSetSoftProps, prpStrList, char**)
GS_LIST_ACCESSORS(prpStrListOwned, gsSetSoftCount, prpStrCount, int)
GS_LIST_ACCESSORS(getPrpStrList2, gsSetStoreSoftProps, prpStrList2, char**)
GS_LIST_ACCESSORS(prpStrList2Owned, gsSetStoreSoftCount, prpStrCount2, int)
#undef GS_LIST_ACCESSORS

unsigned char* getTaskParmBuf(GlobalStructure* gs) { return gs ? gs->taskParmBuf : nullptr; }

// Leaves taskParmOwned alone and does not free the former buffer. The flag must match the new
// buffer, since freeTaskParm goes by it.
void setTaskParmBuf(unsigned char* buffer) {
    if (GlobalStructure* gs = threadContext().pGS) gs->taskParmBuf = buffer;
}

int copyTaskParm(int offset, const void* bytes, int length) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs || !gs->taskParmBuf || offset < 0 || length < 0) return -1;
    memcpy(gs->taskParmBuf + offset, bytes, size_t(length));
    return 0;
}

const char* getSoftPropFile(GlobalStructure* gs) { return gs ? gs->softPropFile : nullptr; }

// Frees the block only when the owned flag is set; otherwise it just forgets the pointer. Clearing
// both fields makes a second call return at the first test.
void freeTaskParm(GlobalStructure* gs) {
    if (!gs || !gs->taskParmBuf) return;
    if (gs->taskParmOwned) xfree(gs->taskParmBuf, __FILE__, __LINE__);
    gs->taskParmBuf = nullptr;
    gs->taskParmOwned = 0;
}

// The text is cut to fit `size`, terminator included. A null buffer or a size of 0 or less answers
// 0 and writes nothing.
int fmtCurFunction(char* out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = '\0';
    GlobalStructure* gs = threadContext().pGS;
    if (!gs || !gs->fnl.cfunp) {
        snprintf(out, size_t(size), " < NULL user task context >");
        return 0;
    }
    const ZMStr* name = gs->fnl.cfunp;
    const LSL* ls = static_cast<const LSL*>(gs->fnl.lsl);
    snprintf(out, size_t(size), "Current KalVO function %.*s ls %d fldno %d",
             zmlayout::strLength(name), zmlayout::strText(name), ls ? int(ls->curls) : -1, gs->fnl.curfld);
    return 1;
}

// Tests the gap between nextap, the lower end of the free space, and sp, its upper end. It
// reserves nothing: fnStackAlloc moves sp afterwards.
char* checkmem(int bytes, int abortFlag, int errorNumber) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return nullptr;
    ::fnl& f = gs->fnl;
    const long n = roundEven(bytes);
    // For a request of 100 bytes, a gap of 415 or more passes silently, 165 to 414 is served with
    // a trace, and 164 or less is out of memory.
    if (f.nextap + n + 315 <= f.sp) return f.sp;
    trace(TR_AREA_STACK * 16 + 1, "checkmem: (%d) - nextap %p, sp %p\n", bytes,
          static_cast<void*>(f.nextap), static_cast<void*>(f.sp));
    trace(TR_AREA_STACK * 16 + 1, "\n");
    char position[81];
    if (f.nextap + n + 65 > f.sp) {
        // abortNoMemory throws, so the lines below run only when the abort is suppressed.
        if (abortFlag) abortNoMemory(errorNumber, bytes);
        fmtCurFunction(position, sizeof position);
        trace(TR_AREA_STACK * 16 + 1,
              "checkmem: (%d) - out of memory by %ld bytes (ABORT suppressed)\n", bytes,
              long((f.nextap + n + 1) - f.sp));
        trace(TR_AREA_STACK * 16 + 1, "ebuf: %s\n", position);
        threadContext().outOfMemory = 1;
        return nullptr;
    }
    fmtCurFunction(position, sizeof position);
    trace(TR_AREA_STACK * 16 + 1, "checkmem: (%d) - low on memory: %ld bytes free\n", bytes,
          long(f.sp - f.nextap - (n + 1)));
    trace(TR_AREA_STACK * 16 + 1, "ebuf: %s\n", position);
    return f.sp;
}

// Blocks must be given back in reverse order, by passing the saved sp to setsp. On failure
// *savedSp is not written.
char* fnStackAlloc(int bytes, char** savedSp, int abortFlag, int errorNumber) {
    if (!checkmem(bytes, abortFlag, errorNumber)) return nullptr;
    ::fnl& f = threadContext().pGS->fnl;
    if (savedSp) *savedSp = f.sp;
    const uintptr_t lowered = reinterpret_cast<uintptr_t>(f.sp) - uintptr_t(roundEven(bytes));
    // With sp at 0x1000 and 13 bytes asked, 14 are subtracted, giving 0xFF2, and alignment lowers
    // that to 0xFF0. Alignment takes at most 7 bytes more than checkmem counted, which its 65-byte
    // margin covers.
    f.sp = reinterpret_cast<char*>(lowered & ~uintptr_t(7));
    return f.sp;
}

// Gives back at once everything allocated since `pointer` was saved; the value is not checked.
void setsp(char* pointer) {
    if (GlobalStructure* gs = threadContext().pGS) gs->fnl.sp = pointer;
}

void abortNoMemory(int errorNumber, int bytes) {
    GlobalStructure* gs = threadContext().pGS;
    char position[81];
    fmtCurFunction(position, sizeof position);
    if (gs) {
        ::fnl& f = gs->fnl;
        // Traced before the reset below, which overwrites the sp and nextap that the shortfall is
        // worked out from.
        trace(TR_AREA_STACK * 16 + 1, "abortNoMemory: (%d) - out of memory by %ld bytes\n", bytes,
              long((f.nextap + roundEven(bytes) + 1) - f.sp));
        trace(TR_AREA_STACK * 16 + 1, "ebuf: %s\n", position);
        // The whole block counts as free from here on, so no pointer into the function stack may
        // be used after the restart.
        f.sp = f.blkend;
        f.nextap = f.workbase;
        char text[120];
        const ZMStr* name = f.cfunp;
        snprintf(text, sizeof text, ": Function %.*s ls %d fldno %d",
                 name ? zmlayout::strLength(name) : 0, name ? zmlayout::strText(name) : "", -1,
                 f.curfld);
        gs->suppressAbort = 0;
        ERRSysError(errorNumber, text);
    }
    // Reached without a structure too; only the trace, the reset and the error report are left out
    // then.
    throw RestartException{1};
}

// Asks the locale at each call, so a later setlocale takes effect. Only the first byte is used,
// and a missing or empty text gives '.'.
char getDecimalPoint() {
    const lconv* lc = localeconv();
    return lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
}
