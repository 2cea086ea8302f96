// The trace library's per-thread and process-wide state, shared by its source files.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "kernel/traceutil/traceutil.h"

inline constexpr int kTrLineMax = 1024;   // a line with its prefix, in bytes
inline constexpr int kTrPathMax = 128;    // path fields, terminating zero included
inline constexpr uint64_t kTrMegabyte = 1048576;

// One thread's trace. Created zero-filled by TrThreadInit; a single heap block.
struct TrContext {
    int environmentStarted;   // TrEnv ran: the file may be opened on demand
    int everStarted;          // TrEnv ran once and TrTerm has not ended the trace
    FILE* file;               // the open trace file, or null
    int capacity;             // 0: write and flush every line; 1024 and above: write blocks
    int atLineStart;          // the last text ended with "\n"
    char* buffer;             // the start-up buffer or an allocated one
    int bufferBytes;          // size of `buffer`
    int ownsBuffer;           // `buffer` came from xmalloc
    int used;                 // bytes waiting in `buffer`
    int crtFlag;              // copy written blocks to the debug-message channel
    int suppress;             // lines caused by the trace itself are dropped
    char path[kTrPathMax];            // the file first opened under the current path
    char configuredPath[kTrPathMax];  // the path as configured or last set
    char currentFile[kTrPathMax];     // the file in use now (rotation changes it)
    char threadIdText[64];
    char startupBuffer[kTrLineMax];   // holds lines until the file is open
    int savedCapacity;        // the configured capacity while the start-up buffer is in use
    int stampCountdown;       // lines until the next stamp line
    int debugWin;             // debug messages go straight to the debug channel
    uint64_t maxFileSize;     // bytes, 0 = no limit
    uint16_t maxFiles;        // 1..20
    uint16_t fileIndex;       // 1..maxFiles
    uint64_t bytesWritten;    // into the current file since it was opened or rotated
    int wrapped;              // rotation has gone round once
    int closePending;         // close the file after the next write
    int justOpened;           // the opening blocks are still to be written
    int openFailed;           // the file could not be opened: the thread traces nothing
    int terminated;           // TrTerm closed the trace for good
    int stampModeOfThread;    // the stamp mode this thread's configuration chose
    int levelsByName;         // levels were last set through TrSetLevelByName
};

// The thread's trace pointer and levels; trivially destructible, so that code running while
// the thread exits can still read it.
struct TrThreadState {
    TrContext* context;
    int levels[TR_AREA_COUNT];
};
extern thread_local TrThreadState trThread;

// Process-wide settings, written by every thread's TrConfig from the same configuration.
struct TrSettings {
    std::atomic<int> includeLevels{1};
    std::atomic<int> stampMode{0};   // 0 off, 1 clock time, 2 millisecond counter
    std::atomic<int> stampEvery{1};
    std::atomic<int> noMessageBox{0};
};
extern TrSettings trSettings;

// Writes the environment block titled `title` (header lines).
void trEnvironmentBlock(const char* title);
// Opens `name` with a stdio `mode` ("w+", "a", "r+"), creating it 0600; sets context->file and
// currentFile. False when it cannot be opened.
bool trOpenFile(TrContext* context, const char* name, const char* mode);
// Closes the context's file (if any).
void trCloseFile(TrContext* context);
// Sets every level of the thread to `level`.
void trSetAllLevels(int level);
