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

// Test hook run at the start of every session main (null: none); runSessionMainHook runs it.
void setSessionMainHook(void (*hook)(int argc, char** argv));
void runSessionMainHook(int argc, char** argv);
