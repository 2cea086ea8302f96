// The data I/O layer: the one road between a function's files and its variables. The cycles, the
// interpreter's file built-ins and the repository code select a current file (curfil, setfcb)
// and call it; it builds the key from the key fields, reads, writes or deletes the record through
// the session's file-operation hooks (filelayer.h), and moves the fields between the record
// buffer and the variables with the file's field-map program (BLOCK before a write, DBLOCK after
// a read; fieldmap.h). It also keeps the pool of record-sized scratch buffers (DIOBUF), clears
// files, deletes key ranges and changes the key of a record.
//
// Record buffer (FileLayerState::rcdbuf): two signed 16-bit words, capacity and current record
// length, then the record bytes.
//
// Session flags (FileLayerState::dioflags): bit 0 the current scan has ended; bit 1 DBLOCK the
// record after a read; bit 2 the last read found a record; bit 3 lock the record the next read
// fetches (the read consumes the request); bit 4 the next read does not wait for a record another
// user holds locked (the caller waits; consumed like bit 3); bit 5 the error hook has dealt with the
// failure of the last write or delete.
//
// Results are `iost`: a record length or another non-negative result, negative on failure with
// `filerrno` set (10000 end of file, 10012 not found, 10013 duplicate key, 10014 locked by
// another user: none of them reported). Function errors: 17 read, 18 write, 19 delete, 48 clear,
// 157 the opened file's key length differs from the FCB's (the file is closed again), 191 a
// partial-key scan of a multi-value file; kernel error 556 a required key length above the key.
// This layer's error flag (DioState::errflag) stops every operation before it reaches the file.
//
// Everything works on the calling thread's session; nothing throws (the interrupt check and the
// logic hooks may leave through the session's own jumps).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct FCB;
struct rcb;

inline constexpr uint8_t DIOFLAGS_LOCKNEXT = 0x08;
inline constexpr uint8_t DIOFLAGS_NOWAIT = 0x10;
inline constexpr uint8_t DIOFLAGS_HOOKDONE = 0x20;

// What this layer asks of the cycles and the interpreter, in one process-wide table (bind before
// sessions start; tests bind recording fakes). Unset entries are idle: no interrupt, no logic, no
// commit point, display mode 0, range deletes allowed, no full-function SQL.
struct DioServices {
    void (*interruptCheck)() = nullptr;       // the session's interrupt check (intchk)
    // Runs logic block `block` of the current function as logic point `point` (55 on a failed
    // write or delete, 56 after a successful one).
    void (*runHook)(int block, int point) = nullptr;
    void (*commitPoint)() = nullptr;          // the commit point after a clear of an SQL file
    int (*displayMode)() = nullptr;           // the LS level's display mode (0 to 3)
    bool (*rangeDeleteAllowed)() = nullptr;   // the session's input mode allows range deletes
    bool (*fullFunctionSql)(FCB* fcb) = nullptr;  // the file runs full-function SQL commands
    bool (*physicalClearForbidden)() = nullptr;   // the level forbids a physical clear
    void (*setPagingKey)(FCB* fcb) = nullptr;     // the screen cycle's paging key
};
void dioSetServices(const DioServices& services);
const DioServices& dioServices();

// The logical screen's scan, kept by the screen cycle beside the scan kind and required key
// length that the system file layer reads too (SysfSession, sysfile.h). Idle: no scan, one file.
struct DioScan {
    bool countsReads = false;   // the screen counts its reads (scan ends past 65534)
    int32_t readCount = 0;
    int sequencePosition = 0;   // a trailing sequence field in the key: its position ...
    int sequenceWidth = 0;      // ... and width (0: none)
    int32_t sequenceCounter = 0;
    int firstFile = 0;          // the screen's files first .. last (0: the function's files)
    int lastFile = 0;
};

// DIOBUF pool node (one per scratch buffer, in a singly linked list per session).
struct DiobufNode {
    int32_t level;      // the function level that took it
    uint8_t inUse;
    int32_t kind;       // 0 record buffer, 1 other
    int32_t size;       // bytes of the buffer
    unsigned char* buffer;
    DiobufNode* next;
};

// The layer's own session state (FileLayerState::dio).
struct DioState {
    int16_t fnmaxrcl = 0;    // the largest record length of the function's files
    int16_t wkrcl = 0;       // the record length for scratch buffers of a key change
    // This layer's error flag: set when a file operation cannot reach its file (the open failed,
    // 157, 191, a record that BLOCK could not build); every operation after dioConnect returns
    // at once while it is set. dioConnect clears it.
    bool errflag = false;
    bool wrtflag = false;    // every write uses SY_WRITE
    bool updflag = false;    // set after every successful write or delete
    unsigned char keybuf[512] = {};  // the key handed to the file layer
    DioScan scan;
    int32_t attachKeyLength = 0;  // the key length the last attach reported (0: none)
    unsigned char* ownBuffer = nullptr;  // the session's own record buffer, and its capacity
    int16_t ownCapacity = 0;
    DiobufNode* head = nullptr;
    DiobufNode* tail = nullptr;
    int32_t nodes = 0;
};

// ---- current file and buffers ----------------------------------------------------------------
// Starts a file operation: clears this layer's error flag, selects the current FCB, names its
// rcb (fpath or fname) and opens the file when it is not open (a failed open sets the flag). A
// file opened now whose key is not handed part by part and whose key buffer differs from the
// opened file's key length is closed again (function error 157, the flag set); else a pinned
// file (ropts bit 6) gets lokcnt 10. The twin is refreshed and opened the same way unless in
// use, absent, of access code 3 or open.
void dioConnect();
// Points the record buffer's capacity at fnmaxrcl (when set) and its length at 0.
void dioInitRecBuf();
// A buffer of the pool: the first free one large enough, else a new one (kind 0: fnmaxrcl bytes,
// 32767 when 0; kind 1: wkrcl), its two words the capacity and 0. Null when memory runs out.
unsigned char* GetFreeDiobuf(int kind);
// Frees the node holding `buffer`; null frees every record buffer (kind 0) taken at or above the
// current function level except the one holding the active record buffer.
void ReleaseDiobuf(unsigned char* buffer);
// Frees the whole pool (session end).
void dioFreeBuffers();

// ---- reads (all answer iost) -------------------------------------------------------------------
// Exact read of the current key, locked when dioflags bit 3 asks; keyless files read the next
// record. `caller` goes to the read hook (1: do not wait for a locked record).
int dioRead(int caller);
// Positions and reads: 2 exact, a positive direction the first record at or after the key, zero
// or negative the last one before it.
int dioReadStart(int direction);
// 1 the next record, 0 the previous, 2 the same key again.
int dioReadNext(int direction);
// The common read worker with the scan checks.
int dioReadMode(int mode);
// Locks the current record through the twin FCB: 0 without a twin, else 1.
int dioReadTwin();
// A paging read of a file whose record the level holds goes through the file's twin, so that
// the held record keeps its key and its lock: makes the current FCB's twin current (refreshed
// and opened when closed, its key the FCB's key) and answers 1. Answers 0 and changes nothing
// when the twin is in use already, the FCB has none, its access code in display mode 0 is 3,
// or the FCB holds no record lock.
int dioTwinForRead();
// Makes the FCB current again after dioTwinForRead answered 1.
void dioTwinDone();

// ---- writes and deletes --------------------------------------------------------------------------
int dioWrite();
// Deletes the current record (`flag`: the delete hook's mode).
int dioDelete(int flag);
// Deletes the records of the current partial key in one request: 1 when done, 0 when the
// conditions do not hold (the caller then deletes record by record).
int dioDeleteRange();
// Clears the current file (a prefix file: the records of its prefix).
int clrfil();
void dioUnlock();
int dioUnlockTwin();
void dioUnlockAll();
