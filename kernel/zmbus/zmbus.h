// Per-thread library state of the kernel: the thread-global slots, the bus log and the event
// reporter.
//
// Thread-global slots: every thread has an array of 11 object pointers (index 0 is never used).
// Library code that keeps one object per thread stores it in its slot:
//
//   slot  object                                   released by
//   1     the thread's socket record               its owner's release function
//   2     the bus log record (this library)        logClose
//   4     the thread's profile settings            its owner's release function
//   5     the event-report state (this library)    free
//   6     the message-building record              its owner's release function
//   7     the trace context (kernel/traceutil)     the trace library
//   8     the configuration manager                releaseConfigManager (kernel/config)
//   3, 9, 10 are free.
//
// Each slot's owner registers how its objects are released (thSetReleaseFunction); without a
// registration an object is released with free(). thTermThreadLocals releases every object of
// the calling thread; a thread that ends without calling it has its objects released when it
// exits. Slot 8 is the configuration library's own thread-local manager: reading it answers that
// manager, and storing into it is refused.
//
// Bus log: a diagnostic log of socket and bus traffic in "zmbus.log" of the runtime directory
// (platform/dirs runDir()). It is written only when that file already exists, is a regular file
// (not a symbolic link) and belongs to the process's user; the directory text may have at most
// 118 characters. Nothing ever creates the file.
//
//   bus log line        form
//   opening             "\n" "logOpen: threadId 0x<tid> at YY/M/D H:MM:SS\r\n"
//   text line           "<tid>: " then at most 254 - prefix length characters, then "\r\n"
//                       (a final piece without a line feed is written as it stands)
//
// <tid> is the kernel thread id (gettid) in lower-case hexadecimal. Every line is one write at the
// end of the file, so lines of threads and processes that share the file do not mix.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/eventlog/eventlog.h"

// Slot numbers.
enum : int {
    TH_SLOT_SOCKET = 1,
    TH_SLOT_BUSLOG = 2,
    TH_SLOT_PROFILE = 4,
    TH_SLOT_EVENT = 5,
    TH_SLOT_MESSAGE = 6,
    TH_SLOT_TRACE = 7,
    TH_SLOT_CONFIG = 8,
    TH_SLOT_COUNT = 11,
};

using ThReleaseFunction = void (*)(void* object);

// Makes sure the calling thread has its slot array; always answers 1.
int thInitThreadLocals();
// The object in `slot` (1..10), or null for another slot or an empty one. errno is preserved.
void* thGetThreadLocal(int slot);
// Stores `object` in `slot`; a null object clears the slot (without releasing the object).
// Answers 0 for a slot outside 1..10, for slot 8, and when the slot already holds an object
// (which stays); else 1.
int thSetThreadLocals(int slot, void* object);
// Every slot from 1 to 9 that holds `oldObject` gets `newObject`; answers the number replaced.
int thReplaceThreadLocal(void* oldObject, void* newObject);
// Releases every object of the calling thread (each with its slot's release function) and clears
// the slots.
void thTermThreadLocals();
// Registers the release function of `slot` for all threads (null restores free()). Answers 0 for
// a slot outside 1..10, else 1.
int thSetReleaseFunction(int slot, ThReleaseFunction release);

// The calling thread's kernel thread id (gettid).
unsigned long thThreadId();

// ---------------------------------------------------------------------------------------------
// Bus log

// Opens the calling thread's bus log if "zmbus.log" qualifies (see above); otherwise the log
// stays off for the thread. The record is kept in slot 2 in either case.
void logOpen();
// False only when the thread's bus log was tried and is off; callers then trace instead.
int logActive();
// Appends `text` (`length` bytes, or up to its zero with -1) as prefixed lines. Answers 1, or 0
// when the log is off or a write failed (the log is then closed).
int logWrite(const char* text, int length);
// Writes a dump of `length` bytes, 32 a line, as logWrite lines: mode 1 or 32 and above shows
// characters (see formatDumpLine), any other mode hexadecimal digits. A null buffer gives
// " Null ptr". Answers as logWrite.
int logDump(const void* bytes, int length, int mode);
// Closes the thread's bus log, frees its record and clears slot 2.
void logClose();

// Formats one dump line of up to 32 bytes into `out` (at least 160 bytes) and answers its
// length. The line starts with a blank. Modes:
//   0                 two lower-case hex digits per byte, a blank before every second byte
//   1, 32 and above   a printable byte (blank to "~") as itself and a blank; a blank byte shows
//                     the fill character and a byte equal to the fill character shows it twice;
//                     other bytes two hex digits. The fill is "~" for mode 1, else the mode's
//                     own character.
//   other modes       three octal digits per byte, a blank before every second byte
// `octal` false makes the "other modes" hexadecimal as mode 0 (the bus log's form).
int formatDumpLine(char* out, const unsigned char* bytes, int count, int mode, bool octal);

// ---------------------------------------------------------------------------------------------
// Event reporter

// Event levels.
enum : int { EVT_ERROR = 1, EVT_WARNING = 2, EVT_INFORMATION = 3, EVT_SUCCESS = 4 };

// The event source of the kernel.
inline constexpr const char kEventSource[] = "KALVO V9 Client VM";

// The event type of a level: error, warning, information, success; any other level information.
platform::eventlog::Type evtType(int level);
// Creates the thread's reporting state (slot 5) with threshold 2 when it has none.
void evtInit();
// The thread's threshold: events of a higher level are dropped. 0 when the thread has no state.
int evtThreshold();
// Sets the thread's threshold (creating the state); answers the previous one.
int evtSetThreshold(int threshold);
// Reports one event of `level` with `insertCount` zero-terminated inserts (at most 10 are used;
// 0 or less gives none) under kEventSource: to syslog and to the event file of platform/eventlog.
// Never fails its caller.
void evtReport(int level, uint32_t eventId, int insertCount, ...);
// The crash path: evtPrepareCrashReport opens kEventSource's event file ahead of time (1, or 0
// when it cannot); evtReportCrash may then run in a signal handler and writes one error event
// with `text` as its only insert, to the event file only (no threshold, no syslog).
int evtPrepareCrashReport();
void evtReportCrash(uint32_t eventId, const char* text);

// ---------------------------------------------------------------------------------------------
// The socket layer and the bus message format of this library have headers of their own.
#include "kernel/zmbus/busmsg.h"
#include "kernel/zmbus/sock.h"
