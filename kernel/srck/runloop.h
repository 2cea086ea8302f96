// The session's run loop and its interrupt machinery: setint, the interrupt check intchk, the
// jump to a restart point, the restart handling processInterrupt, the loop that loads, runs and
// ends one function after another, the queue-check timer and the per-function resets.
//
// Restart points are catch sites of one exception type each, carrying the restart status (1 out
// of memory, 2 interrupt, 9 exit requested by a signal, 10 exit interrupt after a function):
//   | point     | type                                   | set by                          |
//   |-----------|----------------------------------------|---------------------------------|
//   | session   | RestartException (thread_context.h)    | the session main                |
//   | task      | TaskRestartException (executor.h)      | the request executor            |
//   | run loop  | RunLoopRestartException                | runFunctionCycle                |
// ThreadEndException (the session's end) passes through all of them.
//
// No session installs a signal handler: SIGTERM and SIGINT stay with the process's signal
// thread; interrupts reach a session through setint (the terminal's interrupt check, the
// console, or a queued call), always on the session's own thread.
#pragma once

#include <atomic>
#include <string>

#include "kernel/srck/executor.h"

struct RunLoopRestartException {
    int status;
};

// The session's run-loop flags.
struct RunLoopState {
    bool catchSignals = false;      // catchsig (0); catchsig (-1) clears it
    bool interruptsEnabled = false;
    std::atomic<bool> interruptRequested{false};
    bool interruptInHand = false;
    bool restartRequested = false;  // the terminal input loop asks for a restart
    bool startingUp = true;         // intchk does nothing while set
    bool exitInterrupt = false;     // end the session after the current function
    bool restartInProgress = false;
    bool queueCheckOn = false;
    char queueCheckFunction[33] = {};
    bool timeoutLink = false;       // the restart follows an inactivity time-out
    bool restartAllowed = true;
    bool restarted = false;         // a restart was handled since the flag was last cleared
    bool endedByExit = false;       // the function ended by its exit path (@EFUNCT is next)
    bool linkedSameLevel = false;   // the function was linked at the same level
    bool inTask = false;            // not used: inSessionRequest() decides
    bool rollbackGuard = false;     // the error reporter's rollback-check mark
    std::string terminationText;    // written to a terminal ended by a signal
    std::string defaultTimeoutFunction;
};
// The calling session's (reset by runLoopReset at the session's start).
RunLoopState& runLoopState();
void runLoopReset();

// 0: interrupts may be honoured (a per-session flag); -1: clears it.
void catchsig(int code);
// The interrupt entry: with interrupts enabled an interrupt is requested and the signal kept in
// exit_sig unless one is kept (2 is kept as 0); without, a signal other than 2 is kept unless
// one is kept. Traced.
void setint(int signal);
int getExitSig();
// The interrupt check.
void intchk();
// The restart handling at a restart point with `status`.
void processInterrupt(int status);

void runFunctionCycle();
// The interactive run loop: one function after another until the session ends from inside.
[[noreturn]] void sessionRunLoop();
void nextFunction();
// `afterRestart`: the level ends after a restart (no linked function's return).
void endFunctionLevel();
void restoreStackLevel();
// Screens that the level opened are closed down to level 1: 1 when it was reached, else 0.
int unwindScreenLevels();

void checkQueueTimer();
void setQueueCheckFunction(const char* name);
void resetFnFlags();
void resetFnTables();

// Older names the terminal and loader layers call.
void setInterruptsEnabled(bool on);
void setStartingUp(bool on);
bool interruptRequested();
