// The user table: the process's list of running sessions, one UserBlock per session thread, and
// the SQL timer that watches each session's running statement.
//
// One table per process (UTBAllocUserTable), guarded by one lock for allocation, freeing, lookups,
// kill and broadcast. Only the first `high` entries are ever searched. Session ids come from a
// process-wide counter starting at 1 and are never reused. A session writes its own entry
// (the setters) without the lock; the flag word is atomic, so the session, the timer thread and an
// administrator each change their own bits without undoing another's.
//
// The "SQL Timer Thread" wakes every check interval (1 second, lowered by UTBSetTimer to the
// smallest timeout set), reads the entries under the lock and, for a timer that has run longer
// than its timeout, breaks the statement (killed session or client break: the Oracle break call
// on the timer argument, after the lock is released) or queues apcSqlInt to the session's thread
// (platform/apc), which calls the timer's callback when the session next waits alertably.
#pragma once

#include <stdint.h>
#include <time.h>

#include <atomic>

#include "platform/apc/apc.h"

struct UserBlock;
struct ClientContext;
// Called on the session's thread when its timer fires: the timer data and the entry.
using UserTimerCallback = void (*)(const char* timerData, UserBlock* entry);

// Flag bits.
enum : uint32_t {
    UTB_FLAG_KILLED = 1u << 31,
    UTB_FLAG_KILL_NOTICED = 1u << 30,
    UTB_FLAG_MSG_SENT = 1u << 29,
    UTB_FLAG_FIRING = 1u << 28,
};
// Status codes.
enum : int32_t {
    UTB_STATUS_NONE = 0,
    UTB_STATUS_BUS_IDLE = 1,
    UTB_STATUS_RUNNING = 2,
    UTB_STATUS_TERMINAL_INPUT = 4,
    UTB_STATUS_BUS_REQUEST = 8,
    UTB_STATUS_SQL = 16,
};

struct UserBlock {
    int32_t sessionId = 0;  // 0 marks a free entry
    int32_t lsNumber = 0;
    uint32_t threadId = 0;
    std::atomic<uint32_t> flags{0};
    int32_t socket = -1;     // socket-table row of the client connection
    int32_t busSocket = -1;  // socket-table row of the bus connection
    ClientContext* clientContext = nullptr;  // the session's connection (client_conn.h)
    platform::apc::QueueRef thread;  // the session thread's call queue (in place of a handle)
    std::atomic<int64_t> timerStart{0};  // seconds; 0 when no timer runs
    std::atomic<int32_t> timeout{0};
    int32_t nextTimeout = 0;
    void* timerArgument = nullptr;
    std::atomic<UserTimerCallback> timerCallback{nullptr};
    int32_t broadcastPending = 0;
    char hostId[16] = {};
    char hostName[30] = {};
    int32_t statusCode = 0;
    char statusText[30] = {};
    char functionName[33] = {};
    char taskName[33] = {};
    char calledFunctionName[33] = {};
    char coDiv[4] = {};
    char operatorId[34] = {};
};

struct UserTable {
    int32_t capacity = 0;
    int32_t current = 0;
    int32_t high = 0;
    UserBlock* entries = nullptr;
};

// Creates the table with `capacity` entries, starts the "SQL Timer Thread" and dumps the table.
// 0, or -1 when the table exists already or there is no memory (traced).
int UTBAllocUserTable(int capacity);
// Stops and joins the timer thread and frees the table.
void UTBFreeUserTable();
// Takes an entry for the calling thread: the session id, or -1 without a table or a free entry.
int UTBAllocUser(uint32_t threadId, const char* hostId, int socket);
// 0, or -1 when the id is not in the table. Waits while the entry's timer is firing.
int UTBFreeUser(int sessionId);
// The entry of `sessionId` (0: the first used entry; negative: the caller's own), host name filled
// in; null when there is none.
UserBlock* UTBGetUserEntry(int sessionId);
// The next used entry after `entry`, or null.
UserBlock* UTBNextUser(UserBlock* entry);
// Marks the session killed and shuts down the sockets it waits on (both ways: the owner closes).
// 0, or -1 with "UTBKillUser: sessionId %d invalid\n".
int UTBKillUser(int sessionId);
int UTBSetBroadcast(int sessionId);
int UTBBroadcastPending();
void UTBClearBroadcast();
int UTBIsKilled();
int UTBKillNoticed();
void UTBSetKillNoticed();
// Setters of the caller's own entry; without one they do nothing.
void UTBSetStatus(int code, const char* text);
void UTBSetUserIds(const char* coDiv, const char* operatorId);
void UTBSetFunctionName(const char* name, int which);
void UTBSetTaskName(const char* name);
void UTBSetLsNumber(int number);
void UTBSetHostId(const char* address);
void UTBSetBusSocket(int socket);
// Sets the caller's own entry's client-connection pointer under the table's lock (nothing when
// the entry is no longer the caller's), so that the timer never reaches a context being freed.
void UTBSetClientContext(ClientContext* context);
// Arms the caller's timer; see the header comment.
void UTBSetTimer(int timeout, int nextTimeout, UserTimerCallback callback, const char* timerData,
                 const char* statusText, void* timerArgument);
// Stops the caller's timer (waiting alertably while it fires) and restores the saved status.
// Answers 1 when the SQL-busy call was sent, else 0.
int UTBClearTimer();
// The break of a statement that a killed session's timer interrupts, called from the timer
// thread with the timer's argument (0: broken). Until set, the stand-in of session_standins.h;
// the server sets the Oracle driver's at start-up. Set it before timers fire.
void UTBSetOracleBreak(int (*breakCall)(void* argument));
// The table to the trace (taskAdmin area, level 9).
void UTBDumpData();
// One pass of the timer thread (exposed for the tests).
void UTBCheckTimers();

// The table's counts (for the administration layer and the tests); zeros without a table.
void UTBCounts(int* capacity, int* current, int* high);
// Kills every used entry and waits up to `milliseconds` for the table to empty; answers the
// entries still in use. It is the server's stop: entries registered after it are killed at once.
int UTBKillAllAndWait(int milliseconds);
