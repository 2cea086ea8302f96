// The session's run loop and its interrupt machinery: setint, the interrupt check intchk (both
// declared in context/interrupts.h, which the floors below include), the jump to a restart point,
// the restart handling processInterrupt, the loop that loads, runs and ends one function after
// another, the queue-check timer and the per-function resets.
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

#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/session/executor.h"

struct RunLoopRestartException {
    int status;
};

// The session's run-loop flags. The restart flag that a handled restart sets is the executor's
// (setJobRestartFlag, executor.h); the rollback check's guard is the message output's.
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
    // Set by function execution: the function ended by its exit path (@EFUNCT is next), and the
    // function was linked at the same level (its level is neither raised nor lowered).
    bool endedByExit = false;
    bool linkedSameLevel = false;
    std::string terminationText;    // written to a terminal ended by a signal
    std::string defaultTimeoutFunction;  // the time-out function when @TFUNCT is empty
};
// The calling session's (reset by runLoopReset at the session's start).
RunLoopState& runLoopState();
void runLoopReset();

// The restart handling at a restart point with `status`.
void processInterrupt(int status);

void runFunctionCycle();
// The interactive run loop: one function after another until the session ends from inside.
[[noreturn]] void sessionRunLoop();
void nextFunction();
// Ends the function's level: its files, objects, keys and long strings, its level number unless
// it was linked at the same level, a running report's pagination, the stack and its cached SQL.
void endFunctionLevel();
void restoreStackLevel();
// Closes the open screen levels from the current one down: windows closed and their saved
// buffers freed, and in GUI mode the screen's objects expanded and LS_END sent for each. 1 when
// LS 1 was reached, 0 when no earlier level was left (or the function runs without screens).
int unwindScreenLevels();
// Binds unwindScreenLevels as the function layer's screenLevelUnwind (fncall_seams.h); process-wide.
void linkScreenLevelUnwind();

void checkQueueTimer();
void setQueueCheckFunction(const char* name);
void resetFnFlags();
void resetFnTables();
