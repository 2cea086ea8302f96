// What the message layer (messages.h) needs of the rest of the kernel, and the session state
// it keeps.
//
// MessageLinks: the services of other layers the message layer calls, in one process-wide table
// (install it before session threads start). The session host fills the entries it owns (the
// message file, the literals, the logic point, bus mode and status, the session end, the file
// layer's pending error, the user table's SQL timer) and the stand-ins of the layers not built
// yet (screen and key queues, debugger notice and error details, rollback check, translation,
// the generator's record area). Every entry left null has an idle default that leaves the
// message layer working on its own: nothing is read, shown or sent, and the session does not
// end (the caller goes on).
//
// MessageSession: the per-thread session state of the message layer. The suppression marks, the
// rollback guard and the message-read mark are the layer's own; the other members are session
// state that later layers own and fill (the function's message files, the help number, the
// literal identifiers, the session's kind, the report run, the interrupt mark, the screen's
// state); until they do, they keep the defaults below and tests set them.
#pragma once

#include <stdint.h>

struct ZMStr;
struct UserBlock;

// Called on the session's thread when its SQL timer fires (the user table's callback type).
using SqlTimerCallback = void (*)(const char* timerData, UserBlock* entry);

// The two attributes a message is written in on the character screen.
enum class MessageAttribute { kMessage, kHelp };

struct MessageLinks {
    // ---- the session host ----------------------------------------------------------------
    // Reads the message-file record of the 36-byte `key` by exact key, without a lock, into
    // `record` (at most `capacity` bytes); opens the message file first when needed. The
    // record's length, or 0 or less when there is none. Idle: -1.
    int (*readMessage)(const char* key, unsigned char* record, int capacity) = nullptr;
    // The session's literal message `number` (1 to 95) as a terminated text; null when it was
    // not loaded. Idle: null.
    const char* (*literal)(int number) = nullptr;
    // Sets the thread's current logic point code (before a debugger is told of an error).
    void (*setLogicPoint)(int code) = nullptr;
    // Whether the session serves bus task requests (no screen). Idle: false.
    bool (*busMode)() = nullptr;
    // Sends a kernel status to the bus daemon; answers 0 or a failure status.
    int (*sendBusStatus)(int status, int reason, int subCode) = nullptr;
    // Ends the session with `code`; in a session it does not return. Idle: returns.
    void (*endSession)(int code) = nullptr;
    // The file layer's pending error number (0: none) and its setter.
    int (*pendingFileError)() = nullptr;
    void (*setPendingFileError)(int number) = nullptr;
    // Arms the session's SQL timer in the user table: after `seconds` (again every `seconds`)
    // `callback` runs on the session's thread with `data`; `statusText` is the entry's status
    // text while it runs and `argument` the statement it watches. Idle: nothing.
    void (*armSqlTimer)(int seconds, SqlTimerCallback callback, const char* data,
                        const char* statusText, void* argument) = nullptr;
    // Disarms it; answers 1 when the busy call was made. Idle: 0.
    int (*disarmSqlTimer)() = nullptr;
    // Whether the SQL alarm is off for the session (the SQL layer's flag 1): no timer is armed
    // then. Idle: false.
    bool (*sqlAlarmOff)() = nullptr;

    // ---- debugger and error details ------------------------------------------------------
    // Tells an attached debugger of the error at the current logic point.
    void (*debuggerNotice)() = nullptr;
    // The session's error-detail object: made on the first error (null when that fails, after
    // the maker reported it), filled, written, freed, marked for rewrite.
    void* (*erdCreate)() = nullptr;
    void (*erdSet)(void* detail, const char* function, int number, int length, const char* text,
                   int kind) = nullptr;
    void (*erdFlush)(void* detail) = nullptr;
    void (*erdFree)(void* detail) = nullptr;
    void (*erdMarkRewrite)(void* detail) = nullptr;

    // ---- the rollback check ----------------------------------------------------------------
    // Rolls back and calls the rollback function when the error calls for it.
    void (*rollcheck)(int number) = nullptr;

    // ---- translation ---------------------------------------------------------------------
    // Translates a tagged message text: `at` points at its length byte, `available` bytes (the
    // length byte, the text and its tag) follow. Fills `out` (a ZMStr) with the translation, or
    // leaves it empty when there is none. Idle: empty.
    void (*translateMessage)(ZMStr* out, const unsigned char* at, int available) = nullptr;

    // ---- the generator's record area ----------------------------------------------------
    // Reads the record of the current record area whose key is the `keyLength` bytes of `key`
    // (exact key) into `record` (at most `capacity` bytes): its length, or 0 or less when there
    // is none. Idle: -1.
    int (*readAreaRecord)(const char* key, int keyLength, unsigned char* record,
                          int capacity) = nullptr;

    // ---- the character screen and the key queues ----------------------------------------
    // Makes the message window current (clearing the message line) and answers the window
    // that was current.
    void* (*msgWinSelect)(int value) = nullptr;
    // Makes `window` current again.
    void (*msgWinRestore)(void* window) = nullptr;
    // Moves the current window's cursor to its message row, column 0.
    void (*clrLine)() = nullptr;
    // Writes `length` bytes at the cursor of the current window.
    void (*crtPut)(const char* text, int length) = nullptr;
    // Sets the current window's attribute.
    void (*winSetCurAttr)(MessageAttribute attribute) = nullptr;
    // Copies the message window into the screen image.
    void (*msgWinCopy)() = nullptr;
    // Marks the screen's pending changes.
    void (*scrMarkPending)() = nullptr;
    // Empties both stacked function-key queues.
    void (*fnkStackClear)() = nullptr;
    // Sends the screen's changes to the terminal (the refresh).
    void (*crtFlush)() = nullptr;
    // Shows `text` on the message line as a user message; with `wait`, waits for a key.
    void (*umsgWait)(const char* text, int wait) = nullptr;
};

// Installs `links`; null members take their idle default. Returns the table installed before.
MessageLinks setMessageLinks(const MessageLinks& links);
// The installed table with every member filled.
const MessageLinks& messageLinks();

struct MessageSession {
    // ---- the message layer's own ---------------------------------------------------------
    bool messageShown = false;   // a message is displayed on the message line ("_l24df")
    bool messagesOff = false;    // messages are switched off for the session ("_serrf")
    bool rollbackGuard = false;  // a rollback check is under way
    bool messageRead = false;    // a message-file read is under way
    void* detail = nullptr;      // the error-detail object (made by erdCreate)
    bool detailBusy = false;     // a detail is being made or written

    // ---- state of the current function -------------------------------------------------
    char functionFile[33] = {};  // its message file (the name in its specification)
    char globalFile[33] = {};    // the level's global message-file name
    int32_t helpNumber = 0;      // the current field's help number
    // The identifier of the function's literal `index` (three characters), or null.
    const char* (*literalId)(int index) = nullptr;
    int32_t literalNumber = 0;   // the session's current literal number

    // ---- the session's kind and run --------------------------------------------------------
    bool requestLoopReached = false;  // a bus session has reached its request loop
    bool batchQueue = false;          // a batch-queue session
    bool development = false;         // a development-environment session
    enum Run : uint8_t { kNoRun, kReportRun, kUpdateRun } run = kNoRun;
    bool lockText = false;            // record-locked waits show the built-in texts
    bool interrupted = false;         // the interrupt mark
    bool hideBusy = false;            // the display state hides busy messages
    bool sqlConnecting = false;       // an SQL connection is being opened: no busy message

    // ---- the screen ----------------------------------------------------------------------
    int32_t messageLineWidth = 0;     // the message line's width; 0 when none is defined
    bool noWindows = false;           // a terminal without windows
    bool guiReportShown = false;      // a GUI client shows a report
    bool terminalIsOutput = false;    // the terminal is the current output device
};

// The calling thread's session state.
MessageSession& messageSession();
