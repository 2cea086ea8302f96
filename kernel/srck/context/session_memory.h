// Session memory: the memory sizes, the function memory block, the chained FCB tables, the
// kernel's own files and the release of everything at the session's end.
//
// The function memory block (one per session; memsize = specSize + dataSize bytes):
//   | from                               | to             | what                                |
//   |------------------------------------|----------------|-------------------------------------|
//   | block                              | levelBase      | the kernel's own rcbs and the ten   |
//   |                                    |                | system-definition entries           |
//   | levelBase (workbase)               | nextap         | the work area, growing up           |
//   | block + specSize rounded up to 8   | + datalen      | the system-variable area (datap):   |
//   |                                    |                | offset table, then the slots        |
//   | datap + datalen                    | varalcp        | variables of the session's files    |
//   | sp                                 | top            | the function stack, growing down    |
//   | top - genSize                      | top            | the generator's area                |
//   | top                                | block+memsize  | buffers taken for the whole session |
//   |                                    |                | (takeBlockTop; topTaken bytes)      |
//
// All routines work on the calling thread's global structure and its running level.
#pragma once

#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/thread_context.h"

// Reads the memory sizes and session switches from the configuration into the session.
void readMemorySizes();

// Prepares the session's data areas; `full` at session start, the short form on a restart
// (which keeps the block, the kernel's files and the literals, and lays the variables out
// again). `operatorId` and `coDiv` may be null. Answers 0. Without memory it ends the session
// (sessionAbortNoMemory); a failed terminal set-up ends it with status 1.
int prepareSessionData(int reason, const char* operatorId, const char* coDiv, bool full);

// Makes a new current FCB table with room for at least `size` bytes: 1; 0 when no memory could
// be had; -1 (error 908) for a size above 511,960.
int allocFcbTable(int size);
// 0 when `size` bytes fit between `fcbalcp` and the table's end; else makes a new table: 1, or
// -1 when that failed.
int chkfcbtp(char* fcbalcp, int size);
// Frees the table `fcbtp` and every table made after it (null: all tables). A table not in the
// chain is traced and nothing is freed.
void freeFcbTable(char* fcbtp);

// Two rcbs from the work area for a kernel file entry (key length, name length, name, NUL),
// the second marked as the alternate copy and linked from the first; answers the first.
rcb* allocKernelFileRcb(const unsigned char* entry);

// Takes `bytes` (rounded up to 8) from the top of the function memory block for the rest of the
// session: the block's top, its generator's area and the running level's stack move down by
// them, and a restart keeps them taken. Answers their start, or null (nothing taken) without a
// block, while the running level's stack holds data, or when the work area would be reached.
// The caller checks the room first (checkmem).
char* takeBlockTop(int bytes);

// The out-of-memory end of session preparation: bus status 115 (bus sessions), event
// 0xC0000101 "Init at startup", session end with status 1.
[[noreturn]] void sessionAbortNoMemory();

// Registers a release operation of another module; ZANMemFree runs them after the FCB tables,
// in registration order. Without a session it does nothing.
void sessionOnRelease(void (*release)());

// Releases all memory of the session, the global structure included, and empties the Oracle
// table cache last.
void ZANMemFree();
// The memory part of ZANMemFree for one structure (its files closed, tables, releases and
// buffers freed, seams cleared); freeGlobalStructure runs it too. Safe to run twice.
void releaseSessionData(GlobalStructure* gs);

// Puts the session's entries (alcvoff, setfcb, the genfile stream's puts and gets) into the base
// layer's neighbour table, keeping the others, and links the message output to the session
// (linkMessagesToSession), once per process; a test that installs its own table calls it again.
void installSessionNeighbours(bool again = false);
