// Per-thread trace and the checked allocator.
//
// trace(code, format, ...) writes one formatted line to the calling thread's trace file when the
// thread's level for the code's area reaches the code's level; code = area * 16 + level.
// Negative codes are header lines that pass every level test. It never fails its caller and
// returns the number of characters added (0 when nothing was written). The allocators wrap the C
// library's heap functions; they take the caller's source file and line as their last two
// arguments.
//
// A thread that traces calls TrThreadInit, getLocalHostName, TrReset and TrConfig(0) in that
// order, then TrEnv once its title is known. The thread's level for area 0 is its master switch:
// below 1 at TrEnv, the thread writes no trace file at all.
//
// Trace file: text lines ending in "\n", created with mode 0600.
//
//   part of a line   present when                     form
//   level prefix     includeLevels (default on)       "%4d|%2d|" area and level of the code;
//                                                     "  -1| 0|" for header lines
//   time stamp       "timestamp" Y (clock), H (ms)    "HHMMSS.mmm " local time, or the 31-bit
//                                                     monotonic millisecond count as "s.mmm "
//   stamp line       "timestamp" a number N >= 2      every N-th line the stamp stands on its own
//                                                     line before the line; every line then
//                                                     starts with one blank
//   start mark       first line of a written block    the prefix's last character becomes "-"
//   text             always                           at most 1,024 characters with the prefix;
//                                                     a longer line is cut at 1,018 and ends
//                                                     " ...\n"
//
// A text that is exactly "\n" is written without a prefix; a text without a final "\n" leaves
// the line open for the next call.
//
// File names: the configured path "kalvo.virtualMachine.trace.path" names a directory (empty, or
// ending in / \ : [ ] ; < > ^) or a file. In a directory the file is "<tid>.TRC"; with rotation
// ("maxFilesPerVM" above 1 and a "maxFileSizeInMB" limit) "<tid>_<n>.TRC". A file name ending in
// ".TRC" gets "<tid>_<n>" before that ending under rotation. Without rotation a file path ending
// in ".TRC" is used unchanged by every thread (a name not ending so gets ".TRC" appended). <tid>
// is the thread id (gettid) in lower-case hexadecimal. Every file starts with the banner; the
// first file of a thread also with the start-up header and the configuration's load log.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

int trace(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vtrace(int code, const char* format, va_list args);
// Whether trace(code, ...) passes its level test, for callers that build an argument only for
// a trace line.
bool TrLevelOn(int code);

void xinit();
void* xmalloc(size_t size, const char* file, int line);
void* xcalloc(size_t count, size_t size, const char* file, int line);
void* xrealloc(void* pointer, size_t size, const char* file, int line);
void xfree(void* pointer, const char* file, int line);
char* xstrdup(const char* text, const char* file, int line);
int xcheck_chain(void* block, const char* label, const char* file, int line);

// ---------------------------------------------------------------------------------------------
// Build constants shown in every header.
extern const char kKernelVersionText[];  // "9.50.14 (9.50.14.0) PR"
extern const char kKernelBuildStamp[];   // the build date

// Trace areas (the area of a code is code >> 4).
enum : int {
    TR_AREA_MISC = 0,
    TR_AREA_CRT = 1,
    TR_AREA_LOGIC = 2,
    TR_AREA_GEN = 3,
    TR_AREA_IO = 5,
    TR_AREA_FILE = 6,
    TR_AREA_RECOVERY = 7,
    TR_AREA_MFIN = 8,
    TR_AREA_MFOUT = 9,
    TR_AREA_GUI = 10,
    TR_AREA_MEMALLOC = 11,
    TR_AREA_SQL = 12,
    TR_AREA_USER = 13,
    TR_AREA_REPORT = 14,
    TR_AREA_TASKADMIN = 15,
    TR_AREA_KERNELMGR = 16,
    TR_AREA_TASK = 17,
    TR_AREA_ENV = 18,
    TR_AREA_PROPERTIES = 20,
    TR_AREA_STACK = 22,
    TR_AREA_MENUTOOLBARS = 23,
    TR_AREA_RUNTIMECACHE = 24,
    TR_AREA_PROFILER = 25,
    TR_AREA_WPX = 26,
    TR_AREA_FSI = 27,
    TR_AREA_JAVA = 28,
    TR_AREA_LEX = 29,
    TR_AREA_COUNT = 30,
};

// The per-thread trace context (opaque to callers).
struct TrContext;

// Creates the calling thread's context (kept in thread-global slot 7) if it has none.
void TrThreadInit();
// The thread's context, or null.
TrContext* TrGetContext();
// Makes `context` the thread's context; refuses null (answers 0), else 1.
int TrSetContext(TrContext* context);
// The calling thread's 30 levels (never null).
int* TrLevels();
// Returns the context to its starting state and every level of the thread to 0; the first call
// in the process also sets the process-wide settings to their initial values.
void TrReset();
// Reads the trace keys of the thread's configuration. With `reconfigure` and a configured path,
// switches to that path and writes the environment block titled "Zemo Kernel User Thread".
void TrConfig(int reconfigure);
// Starts the thread's trace and writes the start-up header and the environment block under
// `title`. Answers 0.
int TrEnv(int flag, const char* title);
// 0: starts the start-up buffer and header; 1: builds the file name and opens the file; -1: opens
// the current path without building a name. Answers 1 when it did what was asked.
int TrInit(int mode);
// Writes the buffered lines (rotating at the size limit); with `flushFile` flushes the file.
void TrFlush(int flushFile);
// Ends the thread's trace: "TrTerm: ..." line, file closed, buffer freed; not reopened.
void TrTerm();
// A single size-limited file forces clock stamps; rotation restores the configured mode.
void TrSyncStampMode();
// Resolves the local host's IPv4 address once per process ("Unknown" when it cannot).
void getLocalHostName();
// The host address that getLocalHostName stored ("" before).
const char* TrHostAddress();
// True for 1..999.
int errNumValid(int number);

// Run-time controls (the calling thread's trace).
// "TR_PATH" (a leading part of it selects it too): copies the trace path (at most 127
// characters and a zero) to `out`; other names leave `out` as it is.
void TrGetPath(const char* name, char* out);
// "TR_MAX_FILE_SIZE": the size limit in MB; "TR_MAX_FILES_PER_VM": files kept; else 0.
unsigned TrGetLimit(const char* name);
// Size limit in MB, clamped to 0..50; the open file stays open.
void TrSetMaxSize(int megabytes);
// Files kept, clamped to 1..20; an open file is closed and the next line opens one.
void TrSetMaxFiles(int count);
// which 1: size limit in MB (0..50); which 2: files kept (1..20); answers 1, or 0 for another
// `which`.
int TrSetLimit(int which, int value);
// Switches the thread's trace to `path`; an empty path stops it.
void TrSetPath(const char* path);
// Sets one named area ("TRACEGUI", ...) or all ("TRACEALL") to `level` (-1 silences an area)
// and writes the level dump.
void TrSetLevelByName(const char* name, int level);
// The path of the thread's current trace file ("" when none).
const char* TrGetFilePath();
// Writes the thread's levels as four header lines.
void TrLevelDump();
// Writes the banner (version, levels, system information).
void TrBanner();
// A debug message of at most 240 characters: to the trace at area 6 level 1 when that is on,
// else to standard error as "KAL-VO debug message - threadId <tid>: <text>" unless switched off.
void TrDebugMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Process-wide: non-zero stops TrDebugMessage from writing to standard error.
void TrSetNoMessageBox(int on);
// Dumps `length` bytes in lines of 32 as area 0 level 0 trace lines (modes: see formatDumpLine
// in kernel/zmbus/zmbus.h; the trace shows other modes in octal). Null gives " Null ptr".
void TrDump(const void* bytes, int length, int mode);
// Forms the context's thread id text and answers it.
const char* TrThreadIdText();

// The name of the trace file for `configuredPath` (see above); pure, for the rules' tests.
// Cut at 127 characters.
void TrBuildFileName(const char* configuredPath, const char* threadIdText, unsigned maxFiles,
                     uint64_t maxFileSize, unsigned fileIndex, char out[128]);
