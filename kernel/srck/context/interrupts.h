// The session's interrupt entries, which every floor calls: the terminal when the client sends its
// interrupt or goes, the interpreter and the file layer at their checks, the waits of the
// stand-ins. They are the run loop's (session/runloop.cpp, which documents the restart points);
// they are declared here so that no floor below the session includes the run loop.
#pragma once

// 0: interrupts may be honoured (a per-session flag); -1: clears it.
void catchsig(int code);
// The interrupt entry: with interrupts enabled an interrupt is requested and the signal kept in
// exit_sig unless one is kept (2 is kept as 0); without, a signal other than 2 is kept unless
// one is kept. Traced.
void setint(int signal);
int getExitSig();
// The interrupt check: ends the session, or throws to the restart point of the running request
// or of the session, when an interrupt or a stop is pending.
void intchk();

// Older names the terminal and loader layers call.
void setInterruptsEnabled(bool on);
void setStartingUp(bool on);
bool interruptRequested();
