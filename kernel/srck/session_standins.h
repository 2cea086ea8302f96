// Services of later layers that the session host calls, as small stand-ins behind the names the
// session host uses. Each later layer replaces its own; the switches here exist for the tests.
#pragma once

#include <stdint.h>

// The kernel's error reporter (ERRSysError) and record-locked wait (ERRLockWait) are the base
// layer's message output.
#include "kernel/base/messages.h"

// Console line (the terminal layer): the text goes to standard output, flushed.
void CrtWriteStr(const char* text);
// Console set-up of a thread (`columns` by `lines` as fallback size); nothing to do yet.
void CrtInitConsole(int columns, int lines);

// The session exit of the file-access layer: releases the session's memory (ZANMemFree) and
// ends the session thread through krnlClientExit.
[[noreturn]] void sysexit(int code);

// The Oracle client's break of a running statement on `connection`: answers 0. The stand-in
// counts its calls.
int oracleBreakCall(void* connection);
int oracleBreakCalls();

// The session main (interactive and bus roads come later): the stand-in initialises the
// thread's socket layer, parses the command line (krnlParseArgs; the dump switch dumps the
// configuration and ends the session with 0), clears the client start-up flag, logs a client
// session's user on at the terminal (userid; a refusal ends the session with -1), gives the
// user-table entry the operator id and co/div (applyUserProfile, else the command line's).
// A client session then, when ZANPATH holds TERMMAST, prepares its data areas (the terminal
// set-up included) and clears its screen, and runs the interrupt check in a loop as a LOGON
// function's long logic would: an interrupt (^C, the INTERRUPT key) restarts the loop through
// processInterrupt, a kill or the client's going ends the session (zanxit). Without a socket it
// waits alertably, a second at a time, until killed. It ends through sysexit (krnlClientExit
// closes the connection).
[[noreturn]] void krnlSessionMain(int argc, char** argv);
// Test hook run at the start of every session main (null: none); runSessionMainHook runs it.
void setSessionMainHook(void (*hook)(int argc, char** argv));
void runSessionMainHook(int argc, char** argv);
