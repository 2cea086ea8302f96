// Stand-ins of the run loop's interrupt machinery.
#include "kernel/srck/interrupt_standins.h"

#include "kernel/srck/executor.h"
#include "kernel/srck/lgc_seams.h"
#include "kernel/srck/message_standins.h"
#include "kernel/srck/session_neighbours.h"
#include "kernel/srck/session_thread.h"
#include "kernel/srck/term_io.h"
#include "kernel/srck/thread_context.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Keeps each session thread's interrupt state and acts on it at check points. setint only records
// what arrived, in the thread's flags and in exit_sig of the thread context. intchk later turns
// that record into a session end or a restart exception. The request stays set until
// processInterrupt clears it at the restart point.
struct InterruptState {
    bool enabled = false;
    bool requested = false;
    bool startingUp = true;
};
thread_local InterruptState tInterrupts;

constexpr int kSigInt = 2;

}  // namespace

void setint(int signal) {
    ThreadContext& tc = threadContext();
    if (tInterrupts.enabled) {
        trace(TR_AREA_MISC * 16 + 1, "setint: interrupts enabled: sig = %d exit_sig = %d\n", signal,
              tc.exit_sig);
        tInterrupts.requested = true;
        // The first exit signal wins: with 15 kept, a later 1 changes nothing. Signal 2 leaves
        // exit_sig at 0, so it only requests a restart.
        if (tc.exit_sig == 0) tc.exit_sig = signal == kSigInt ? 0 : signal;
    } else if (signal != kSigInt && tc.exit_sig == 0) {
        tc.exit_sig = signal;
    }
    trace(TR_AREA_MISC * 16 + 1, "setint: at end: sig = %d exit_sig = %d\n", signal, tc.exit_sig);
}

void intchk() {
    // The interpreter's tests see every check and may have one interrupt.
    LgcSeamControl& seams = lgcSeamControl();
    if (seams.record) lgcRecordSeam("intchk");
    // A count of 3 throws at the third check; at 0 the countdown is off.
    if (seams.interruptAfter > 0 && --seams.interruptAfter == 0) throw RestartException{2};
    check_int();
    ThreadContext& tc = threadContext();
    if (tc.exit_sig != 0) {
        // A negative value marks an exit already begun: it is set before zanxit, so a check made
        // during the exit returns here and does not start it again.
        if (tc.exit_sig < 0) return;
        tc.exit_sig = -1;
        zanxit(1);
    }
    if (tInterrupts.startingUp || inClientStartup()) return;
    if (tInterrupts.requested) {
        // Inside a request the task's restart point takes it, else the session's.
        const bool inTask = inSessionRequest();
        trace(TR_AREA_MISC * 16 + 1, "intchk: longjmp on %srestart\n", inTask ? "tsk" : " ");
        if (inTask) throw TaskRestartException{2};
        throw RestartException{2};
    }
}

void processInterrupt(int status) {
    ThreadContext& tc = threadContext();
    for (int i = 0; i < 2; ++i) {
        trace(TR_AREA_MISC * 16 + 1,
              "processInterrupt: restart_stat = %d , exitInterrupt = %d , exit_sig = %d\n", status, 0,
              tc.exit_sig);
    }
    tInterrupts.requested = false;
}

int getExitSig() { return threadContext().exit_sig; }
void setInterruptsEnabled(bool on) { tInterrupts.enabled = on; }
void setStartingUp(bool on) { tInterrupts.startingUp = on; }
bool interruptRequested() { return tInterrupts.requested; }
