// The session's interrupt machinery as a stand-in until the run loop exists: setint, intchk and
// processInterrupt behind the names and contracts the run loop will own.
//
// Per session thread: interrupts enabled, an interrupt requested, the starting-up flag (intchk
// does nothing while it is set, as it will until function execution clears it) and the exit
// signal (ThreadContext::exit_sig).
#pragma once

// The interrupt entry: with interrupts enabled an interrupt is requested and the signal kept as
// the exit signal unless one is kept (2, SIGINT, is kept as 0); without, a signal other than 2
// is kept unless one is kept. Traced.
void setint(int signal);
// The interrupt check: recorded in the interpreter's seam record (lgc_seams.h) while recording
// is on, and an interrupt when the record's interruptAfter count runs out; then check_int, then
// an exit signal ends the session (1), a requested interrupt jumps to the session's restart
// point (RestartException with status 2). Nothing of that while the session starts up or its
// client thread is still starting.
void intchk();
// Handles a restart with `status` at the session's restart point: traced, the request cleared.
void processInterrupt(int status);
int getExitSig();
void setInterruptsEnabled(bool on);
void setStartingUp(bool on);
bool interruptRequested();
