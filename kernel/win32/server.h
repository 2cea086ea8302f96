// The server thread: start-up (ServerStartup), the listeners and the accept loop, the stop, the
// thread starter, and the crash report and heap check of the process.
//
// Crash report (written by the fault handler of platform/crash on the faulting thread, with
// "kalvo.virtualMachine.vm.public.enableExceptionFilter" on):
//   "<name> at <address %08lx>:\n"   the fault's name (exception table), or "Exception %x"
//   "Stack Trace\n"                  then one line per frame (platform/crash), then "\n\n"
//   header                           "KalVO Server: <kind> exception: Code %x, Address %p."
//                                    "\nAttempt to <write|read> data at address %x." (access
//                                    violation); "\nClient address %s." (session threads)
//   server thread (event 0xC0000044) "\n\nFatal error -- unable to recover.\n\nClick OK to
//                                    terminate Server"
//   session thread (event 0xC0000043) "\nKernel User ThreadId %lx:\n\n" and the session's
//                                    position ("Current KalVO function ...") or
//                                    " < NULL user task context >"
// The text goes to the event log, standard error and <state>/Kalvohost/<yyyymmdd-hhmmss-pid-
// tid>.crash; the process then ends by the signal. No thread goes on after a fault.
//
// Process dump of a failed heap check (with "...heapCheck.createProcessDump"):
// <state>/Kalvohost/<yyyymmdd-hhmmss-pid-tid>.dmp, a text file of three sections:
//   "Heap\n" and the C library's malloc_info XML; "Stack\n" and the calling thread's frames;
//   "Maps\n" and /proc/self/maps. The process then aborts with its core dump enabled.
#pragma once

#include <stdint.h>

#include "platform/crash/crash.h"

// Server start-up on the calling thread; see the result codes in the function's comment.
// 0 after an orderly shutdown; -2 when the ISAM engine cannot be initialised; the service state
// when the service is already active (-1 when the state could not be read); else the result of
// InitClientConnections.
int ServerStartup(int argc, char** argv, int runningAsService);
// Sets the service name to the default, then reads "/NAME:" (more than four characters after
// it), "/PORT:" and "/INI:" (ignored) from argv[1..], without regard to case. Answers 0.
int parseServiceStartArgs(int argc, char** argv);

// Starts `procedure(argument)` on a new detached thread (stack size 0: the default) named
// `threadName`, prints "Started Thread %ld - %s\n" and answers 1; on failure reports event
// 0xC0000042 and answers 0. The line needs the new thread's id: with `waitForStart` the caller
// waits until the thread runs and prints it; without, the new thread prints it itself as it
// starts, and the caller goes on at once (the accept loop, which must not wait for a thread to
// be scheduled among hundreds of others starting).
int startThread(void* (*procedure)(void*), size_t stackSize, void* argument,
                const char* threadName, bool waitForStart = true);

// Listeners and accept loop.
int InitClientConnections();
bool AcceptClients();
void wsSetPortNo(const char* portText);
void setSecurePort(const char* portText);
int launchClientThread(int socket, const char* clientAddress, int argc, char** argv);
// The listener ports as they are now (-1 unset).
int plainListenPort();
int secureListenPort();
// Sets the shutdown flag (ServiceStop).
void serverStopRequest();
// True once ServiceStop ran.
bool serverShutdownRequested();

// Crash report pieces (see above); they append to `text`.
void writeStackText(const platform::crash::Fault& fault, platform::crash::Text& text);
void formatCrashHeader(platform::crash::Text& text, const platform::crash::Fault& fault,
                       const char* kind, const char* closing);
void formatThreadCrashHeader(platform::crash::Text& text, const platform::crash::Fault& fault,
                             int fatal);
// The name of an exception code (the crash table), or null.
const char* exceptionName(uint32_t code);
// The fault reporter installed as the process's last-chance handler.
void ServerExceptionFilter(const platform::crash::Fault& fault);
// Installs ServerExceptionFilter (and prepares the event log's and crash file's paths).
bool installServerExceptionFilter();

// Heap check: settings read by ServerStartup.
struct HeapCheckSettings {
    int enabled = 0;
    int level = 0;
    int createEventLog = 0;
    int createProcessDump = 0;
};
HeapCheckSettings& heapCheckSettings();
// 1 when a check ran and found damage, else 0 (see the header comment for the dump).
int heapCheck(const char* caller, int mask);
// Writes the process dump and aborts.
[[noreturn]] void writeProcessDump(const platform::crash::Fault* fault);

// Test seams. A finding 1..4 makes every heap check fail with that finding (0: real checks).
void setHeapCheckFinding(int finding);
// A non-zero error makes the ISAM engine's start (ziinit, kernel/isam) answer it.
void setIsamInitError(int error);
// Run on the server thread once the listeners are announced (null: none).
void setServerReadyHook(void (*hook)());
// The user table's size (0: the 4,000 entries of a real server), for the tests of a full table.
void setUserTableSize(int entries);
// With `fail` set, launchClientThread starts no session thread, as when the system has no thread
// left: every accepted client is refused.
void setSessionThreadStartFails(bool fail);
