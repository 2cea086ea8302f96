// What the SQL layer needs of the session, in one process-wide table: the layer sits below the
// virtual machine (kernel/srck) and reaches it only through here. The session host installs its
// entries at server start-up (linkSqlToSession, kernel/srck/context/base_links.h); tests install
// recording fakes. Install before session threads start.
//
// Every entry left null takes its default, which serves a session through the layers beneath the
// SQL layer (kernel/base, kernel/fsi) where they hold the service, and is idle where only the
// virtual machine does:
//
//   | entry          | service                                      | default                  |
//   |----------------|----------------------------------------------|--------------------------|
//   | sqlTimeout     | @SQL_TIMEOUT as an integer (0 when not set)  | the system variable      |
//   | setSysErr      | @SYSERR (clears @MSG, @MSGTEXT, @MSGARGS)    | setsyserr                |
//   | setSysErrText  | @SYSERRTEXT                                  | setsyserrtext            |
//   | setMsgArgs     | @MSGARGS                                     | setmsgargs               |
//   | sysError       | reports kernel error `number`, no inserts    | ERRSysError              |
//   | clearLockOnRead| clears the lock-on-read flag (dioflags bit 3)| DIOFLAGS_LOCKNEXT off    |
//   | setFileErrno   | the session's last file-system error         | fsSetFileErrno           |
//   | errorDetail    | a statement text with its error number into  | ERRSaveDetail            |
//   |                | the session's error-detail record            |                          |
//   | copyCursor     | the session's commit position into a cursor's| idle: the record cleared |
//   |                | record (comCopyCursor)                       | (point -1)               |
//   | sysexit        | ends the session with `status`; never returns| throws ZemoThreadExit    |
//   | kernelMessage  | built-in message `index` with one argument   | ERRKernelMessage         |
//   | showBanner     | shows the cycle banner (REPORT or UPDATE)     | idle: none shown (false); the server binds procfun.h showCycleBanner |
//   |                | again when one is up and the screen is not   |                          |
//   |                | suppressed; whether it did                   |                          |
//   | clearMessage   | clears the message line                      | ERRClearMessage          |
//   | crtFlush       | sends the screen's changes to the terminal   | MessageLinks::crtFlush   |
//   | setfcb         | selects the current FCB from curfil          | setfcb (kernel/fsi)      |
//   | varField       | the field of a variable reference (its header)| datap + 2 x reference;   |
//   |                |                                              | none for bit 31 set      |
//   | fileDefinition | the file's definition from its FILEHDR record| idle: none (-1); the     |
//   |                | (name, field count, automatic-sequence width)| server reads FILEHDR     |
//   | statementParsed| the logic point and the debugger's statement | idle: nothing            |
//   |                | event when a statement's text is made        |                          |
//   | currentFcb     | the running level's current FCB (fcbp)       | currentFnl()->fcbp       |
//   | blockRecord    | the BLOCK step: the record buffer set up from| dioInitRecBuf, dioBlock  |
//   |                | the function's record length, the current    |                          |
//   |                | file's variables packed into it; 0 or error  |                          |
//   | heapCheck      | the kernel's heap check with a label and the | idle: no check (0); the  |
//   |                | caller's area mask, 1 when it found damage   | server binds its own     |
//   |                |                                              | heapCheck when heap      |
//   |                |                                              | checking is on           |
//   | diagnosticRead | a driver read a database diagnostic: the     | idle: nothing            |
//   |                | logic point becomes 297; with a debugger     |                          |
//   |                | attached the native error and message become |                          |
//   |                | the last error and event 134's breakpoints   |                          |
//   |                | are checked                                  |                          |
//
// Texts are handed with their length; they need not be terminated.
#pragma once

#include <stdint.h>

struct FCB;

// A cursor's commit record: where the session's unit of work stood when the cursor opened or
// closed.
struct DbCursorRecord {
    int32_t commitFn;        // the level owning the pending unit (fnlevel + 1), 0 for none
    int32_t currentFnLevel;  // fnlevel + 1 at the time
    int32_t commitLs;        // the pending unit's LS number
    int32_t currentLs;       // the current LS number
    int32_t commitPoint;     // the commit point, -1 for none
    char function[33];       // the current function's name, terminated
    char pointName[16];      // the commit point's name ("LS_ITER", ...), terminated; "" for none
};

// What the idle sysexit throws: an exception the owner of the thread catches at its top (left
// uncaught it ends the process).
struct ZemoThreadExit {
    int status;
};

struct SqlNeighbours {
    int32_t (*sqlTimeout)() = nullptr;
    void (*setSysErr)(const char* text, int length) = nullptr;
    void (*setSysErrText)(const char* text, int length) = nullptr;
    void (*setMsgArgs)(const char* text, int length) = nullptr;
    void (*sysError)(int number) = nullptr;
    void (*clearLockOnRead)() = nullptr;
    void (*setFileErrno)(int number) = nullptr;
    void (*errorDetail)(const char* text, int length, int number) = nullptr;
    // `rowId` is the command's row-id handle (traced only), `open` 1 for an open, 0 for a close.
    void (*copyCursor)(DbCursorRecord* record, const void* rowId, int open) = nullptr;
    void (*sysexit)(int status) = nullptr;
    void (*kernelMessage)(int index, const char* argument) = nullptr;
    bool (*showBanner)() = nullptr;
    void (*clearMessage)() = nullptr;
    void (*crtFlush)() = nullptr;
    void (*setfcb)() = nullptr;
    unsigned char* (*varField)(uint32_t reference) = nullptr;
    // Fills `name` (`capacity` bytes, terminated) with the definition name of the file `fcb`
    // names, *fields with the definition's field count and *autoSeq with the width of its
    // automatic key sequence (0 for none); 0, or -1 when the file has no FILEHDR record.
    int (*fileDefinition)(const FCB* fcb, char* name, int capacity, int* fields,
                          int* autoSeq) = nullptr;
    // A statement's text is made: the session's logic point becomes `point` and an attached
    // debugger gets the statement record (qgparse.h SqlStatementRecord) with event class 7.
    void (*statementParsed)(int point, const void* record) = nullptr;
    // Whether the current file is of a kind whose keyed reads may read ahead (file kind 10 or
    // 13); false when there is none.
    bool (*currentFileReadsAhead)() = nullptr;
    FCB* (*currentFcb)() = nullptr;
    int (*blockRecord)() = nullptr;
    int (*heapCheck)(const char* label, int mask) = nullptr;
    // `message` holds `length` bytes (0 and null when the read found no record).
    void (*diagnosticRead)(int native, const char* message, int length) = nullptr;
};

// The heap-check area of the SQL drivers' conversion of fetched rows.
constexpr int kSqlFetchHeapMask = 64;

// Installs `table` (null members take their default) and answers the table installed before.
SqlNeighbours setSqlNeighbours(const SqlNeighbours& table);
// The installed table with every member filled.
const SqlNeighbours& sqlNeighbours();

// Ends the session through the table; should the entry return, throws ZemoThreadExit.
[[noreturn]] void sqlSysexit(int status);
// The record a cursor keeps before its first open or close: zero counters, commit point -1, no
// function.
void dbCursorRecordInit(DbCursorRecord* record);
