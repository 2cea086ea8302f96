// The engine's call interface: start-up and shutdown, sessions, and the calls on ".zan" files.
//
// Every call runs on the caller's thread and sets the thread's error number (read with zierrno);
// calls answer -1 (or a negative handle) on failure. Handles belong to the thread that opened
// them; another thread's handle gives 134.
//
// File ids. A file is known by its canonical path: realpath of the file, or of its directory
// when the file does not exist yet, plus the name. Names keep their case ("Cust.zan" and
// "cust.zan" are two files); a symbolic link and its target are one file; two hard links to one
// file are two files (open them through one name). A directory text or a name longer than 255
// bytes cannot be catalogued: the open answers 143.
//
// Durability. Nothing is synced to the disk. A killed process loses no write it got an answer
// for in write-through mode (every changed page went to the operating system before the call
// returned); in deferred mode (WRITETHREAD 1, in the serving process) the last second or so of
// changes may be lost when the serving process dies. Power loss is not covered.
//
// Registry values (machine root, key "SOFTWARE\Varnheim Information Systems\ZanIsam"): MAXFILES,
// MAXUSERS, MAXLOCKS, USERFILES, AVGLOCK, SHMRETRY, SHMDELAY, WRITETHREAD, BUFFCOUNT, CURRCHK; a
// string value is decimal text of at most 10 bytes, a 32-bit value gives its low 16 bits.
#pragma once

#include <stdint.h>

#include "kernel/isam/zishm.h"

constexpr const char* ZI_REGISTRY_KEY = "SOFTWARE\\Varnheim Information Systems\\ZanIsam";
constexpr const char* ZI_VERSION = "14.2.17";

// Open modes of ziopen.
enum : int {
    ZI_OPEN_SHARED = 0,
    ZI_OPEN_NEW = 0x100,
    ZI_OPEN_TRUNCATE = 0x200,
    ZI_OPEN_EXCLUSIVE = 0x400,
};
// Read and write modes of ziread / ziwrite.
enum : int {
    ZI_CURRENT = 0,
    ZI_NEXT = 1,
    ZI_PREVIOUS = 2,
    ZI_EQUAL = 16,
    ZI_GREATER = 17,
    ZI_LESS = 18,
    ZI_GREATER_EQUAL = 19,
    ZI_LESS_EQUAL = 20,
    ZI_WRITE = 48,
    ZI_INSERT = 49,
    ZI_REPLACE = 50,
    ZI_DELETE = 64,
    ZI_LOCK_FLAG = 0x80,
    ZI_PACK_FLAG = 0x40,
};

// ---- start-up and configuration -------------------------------------------------------------

// Reads the registry values into `config` (defaults stay for what is missing or of another type;
// then the minimums). `machine` null or "" is the local machine; another machine answers 53 (not
// reachable) and keeps the defaults. 0, or the registry's failure status (2 for a missing key).
int ziCfgRead(ZISHMHDR& config, const char* machine = nullptr);
// Writes the ten values as 32-bit numbers. 0, or a non-zero status.
int ziCfgWrite(const ZISHMHDR& config, const char* machine = nullptr);
// CURRCHK as this process read it.
int ziCurrChk();

// Starts the engine in this process once: mode 1 in the serving process (runs the page threads
// and reports start and stop events), 0 elsewhere. 0, or 137.
int ziinit(int mode);
// Stops the engine of this process; the last process attached removes the segments.
void ziShutdown();
bool ziStarted();
// Starts the engine if needed, counts the process in and claims a session slot for the thread:
// 0 or the error (137, 130 no slot free).
int ziStartup();
// Closes the thread's handles, frees its slot, counts the process out.
void ziCleanup();

// ---- files ------------------------------------------------------------------------------------

int ziopen(const char* path, int mode);
int ziclose(int handle);
// Creates (or empties) the file and answers a shared handle on it. `permissions` is ignored (the
// file is made 0600, never through a symbolic link).
int zicreat(const char* path, int permissions, int keyLength, int recordLength);
int ziclear(const char* path);
int ziunlink(const char* path);

// Reads into `buffer` (which holds the search key for keyed modes; at least the key length):
// the number of bytes copied, or -1.
int ziread(int handle, void* buffer, int length, int mode);
int ziwrite(int handle, const void* record, int length, int mode);
int zidelet(int handle, const void* key);
// 0, or 108 (no lock held), 126, 134; the thread's error number stays as it was.
int ziunlok(int handle);

int zierrno();
// The text of an error number; nullptr for numbers that have none (148, 150, above 147).
const char* zierrtext(int number);
int zikeylen(int handle);
int zireclen(int handle);

// Lays out a new tree in the exclusively opened, empty file of `handle`. 0 or the error.
int ziformat(int handle, int keyLength, int pageSize);
