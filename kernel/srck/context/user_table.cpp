// The user table and the SQL timer thread.
#include "kernel/srck/context/user_table.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/srck/context/session_host.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/upcalls.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/registry/registry.h"

namespace {
// Null selects the built-in oracleBreakCall. UTBCheckTimers reads this the first time a thread has
// to break a statement and keeps the choice in that thread's context, so a later UTBSetOracleBreak
// does not reach a thread that has already chosen.
std::atomic<int (*)(void*)> gOracleBreak{nullptr};  // UTBSetOracleBreak
}  // namespace

namespace {

// Trace codes hold the area above the low four bits and the level within them, so kTraceUser + 9
// is level 9 of the taskAdmin area.
constexpr int kTraceUser = TR_AREA_TASKADMIN * 16;

// Guards the table pointer, the counts and gKillAll. UTBAllocUserTable takes gTimerLock while
// holding this lock, so code that holds gTimerLock must release it before asking for this one.
std::recursive_mutex gTableLock;
UserTable* gTable = nullptr;
// Starts at 1 because session id 0 marks a free entry and, passed to UTBGetUserEntry, asks for the
// first used one.
std::atomic<int32_t> gNextSessionId{1};
// Set by the stop's sweep (under gTableLock): a session that registers after the sweep took its
// list is killed as it registers, so no session starts its logon unseen by the stop.
bool gKillAll = false;
std::atomic<int> gCheckInterval{1};

// The timer thread's life: it waits on gTimerWake so that the table's end stops it at once.
std::mutex gTimerLock;
std::condition_variable gTimerWake;
// Read and written under gTimerLock. UTBAllocUserTable clears it again, otherwise the timer thread
// of a second table would end at its first wait.
bool gTimerStop = false;
std::thread gTimerThread;

// Copies at most size - 1 characters and the end mark.
void copyText(char* out, size_t size, const char* text) {
    // A null text gives an empty string. The size must be at least 1, because the end mark is
    // written in every case; "ABCD" copied into the four bytes of coDiv becomes "ABC".
    size_t n = 0;
    while (text && text[n] && n + 1 < size) {
        out[n] = text[n];
        ++n;
    }
    out[n] = '\0';
}

int64_t nowSeconds() { return int64_t(time(nullptr)); }

// Null on a thread that has not registered through UTBAllocUser or has freed its entry; the
// setters below rely on this to do nothing there.
UserBlock* ownEntry() { return threadContext().userEntry; }

// The caller must hold gTableLock, which is neither taken nor checked here. Id 0 finds nothing,
// although free entries carry it.
UserBlock* findLocked(int sessionId) {
    if (!gTable) return nullptr;
    for (int i = 0; i < gTable->high; ++i) {
        if (gTable->entries[i].sessionId != 0 && gTable->entries[i].sessionId == sessionId)
            return &gTable->entries[i];
    }
    return nullptr;
}

// Reads the setting once per thread: a negative value in the thread context means not read yet. A
// missing key or value counts as 1, so names are resolved unless the registry says 0.
bool resolveHostNames() {
    ThreadContext& tc = threadContext();
    if (tc.resolveHostNames < 0) {
        namespace reg = platform::registry;
        reg::Key key;
        uint32_t value = 1;
        if (reg::openKey(reg::Root::Machine, "SOFTWARE\\TORQA\\Svcconsole", &key) == reg::Status::Ok) {
            if (reg::getDword(key, "ResolveIPToName", &value) != reg::Status::Ok) value = 1;
            reg::closeKey(&key);
        }
        tc.resolveHostNames = value != 0 ? 1 : 0;
    }
    return tc.resolveHostNames != 0;
}

// The host name of a dotted IPv4 address, "Unknown" when it has none.
void nameOfAddress(const char* address, char* out, size_t size) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes getnameinfo fail for an address without a name instead of giving back the
    // number as text; that failure, like a text that is not an IPv4 address, ends in "Unknown".
    if (inet_pton(AF_INET, address, &sa.sin_addr) == 1 &&
        getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) == 0) {
        copyText(out, size, host);
    } else {
        copyText(out, size, "Unknown");
    }
}

// Fills the name when an entry is first asked for, so registering a session does not wait for a
// name lookup. A name already present is kept, except the placeholder "localhost" that
// UTBAllocUser stores for 127.0.0.1.
void fillHostName(UserBlock* e) {
    if (e->hostName[0] != '\0' && strcmp(e->hostName, "localhost") != 0) return;
    if (strcmp(e->hostId, "127.0.0.1") == 0) {
        char name[256] = {};
        // One byte less than the zeroed buffer is offered, so the text stays terminated even if
        // gethostname cuts a long name without an end mark.
        gethostname(name, sizeof name - 1);
        copyText(e->hostName, sizeof e->hostName, name);
        getLocalHostName();
        const char* own = TrHostAddress();
        // A loopback address tells an administrator nothing about the machine, so it is replaced
        // by the machine's own address when one is known.
        if (own && own[0] && strcmp(own, "Unknown") != 0) copyText(e->hostId, sizeof e->hostId, own);
        return;
    }
    if (resolveHostNames()) {
        nameOfAddress(e->hostId, e->hostName, sizeof e->hostName);
    } else {
        copyText(e->hostName, sizeof e->hostName, e->hostId);
        trace(kTraceUser + 1, "UTBGetUserEntry: no resolve hostname\n");
    }
}

// Takes a socket-table row, not a descriptor. The shutdown ends a read that is blocked on the
// connection, while the descriptor stays open for its owner to close.
void shutDownRow(int32_t* row) {
    if (*row == -1) return;
    const int fd = sockGetSocket(*row);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    *row = -1;
}

void wakeNothing(uintptr_t) {}

// Runs on the session's own thread during an alertable wait. The call may still be queued when
// UTBClearTimer sets timerStart to 0, and the test of timerStart then drops it, so no callback
// runs for a timer that has been stopped.
void apcSqlInt(uintptr_t value) {
    UserBlock* e = ownEntry();
    ThreadContext& tc = threadContext();
    if (!e || e->timerStart.load() == 0) return;
    if (value == 1) {
        trace(TR_AREA_SQL * 16 + 5, "apcSqlInt: SQL busy '%s' received\n",
              tc.sqlTimerData ? tc.sqlTimerData : "");
        if (UserTimerCallback cb = e->timerCallback.load()) cb(tc.sqlTimerData, e);
    } else {
        trace(TR_AREA_SQL * 16 + 1, "apcSqlInt: invalid Parameter %ld\n", long(value));
    }
}

// Body of the timer thread. Configuration and trace are set up for this thread before the loop,
// and sockTerm and thTermThreadLocals undo the set-up once the loop ends.
void timerThreadMain() {
    ThreadContext& tc = threadContext();
    loadConfig(sessionHostSettings().configPath.c_str());
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);
    TrEnv(0, "UTBTimerThread (SQL Timer Thread)");
    sockInit();
    (void)tc;
    trace(kTraceUser + 1, "UTBTimerThread: starting: ThreadId %x, CheckInterval %d, , service %s\n",
          unsigned(thThreadId()), gCheckInterval.load(), sessionHostSettings().serviceName.c_str());
    std::unique_lock<std::mutex> lock(gTimerLock);
    for (;;) {
        // The predicate covers a stop that was set before the wait began and keeps a spurious
        // wake-up from starting an early pass.
        gTimerWake.wait_for(lock, std::chrono::seconds(gCheckInterval.load()),
                            [] { return gTimerStop; });
        if (gTimerStop) break;
        // The pass runs without gTimerLock, so UTBFreeUserTable can set the stop flag meanwhile
        // and the lock order with gTableLock is kept.
        lock.unlock();
        UTBCheckTimers();
        lock.lock();
    }
    lock.unlock();
    sockTerm();
    thTermThreadLocals();
}

}  // namespace

// Entries are never moved once the table exists, because thread contexts and callers hold pointers
// into the array; a second call is therefore refused and does not enlarge the table.
int UTBAllocUserTable(int capacity) {
    {
        std::lock_guard<std::recursive_mutex> guard(gTableLock);
        if (gTable) {
            trace(kTraceUser + 1, "UTBAllocUserTable: The table already exists. Need to expand it\n");
            return -1;
        }
        auto* table = new (std::nothrow) UserTable;
        // A capacity of 0 or less leaves entries null and ends in the same -1 as a lack of memory.
        // Whichever of the two allocations succeeded is released, since deleting null has no
        // effect.
        UserBlock* entries = capacity > 0 ? new (std::nothrow) UserBlock[size_t(capacity)] : nullptr;
        if (!table || !entries) {
            delete table;
            delete[] entries;
            trace(kTraceUser + 1, "UTBAllocUserTable: Malloc for p_pUserTable failed\n");
            return -1;
        }
        table->capacity = capacity;
        table->entries = entries;
        gTable = table;
        gKillAll = false;
        gCheckInterval = 1;
        {
            std::lock_guard<std::mutex> timerGuard(gTimerLock);
            // Must come before the thread starts, since the flag is still true after an earlier
            // UTBFreeUserTable.
            gTimerStop = false;
        }
        gTimerThread = std::thread([] {
            kernelThreadSetUp("SQL Timer Thread");
            timerThreadMain();
        });
    }
    UTBDumpData();
    return 0;
}

// The sessions must have ended before this call, because a thread's userEntry points into the
// array that is deleted here. Without a table the call does nothing.
void UTBFreeUserTable() {
    {
        std::lock_guard<std::mutex> timerGuard(gTimerLock);
        gTimerStop = true;
    }
    gTimerWake.notify_all();
    // Joined before gTableLock is taken: a pass in progress needs that lock, and waiting for the
    // thread while holding it would never end.
    if (gTimerThread.joinable()) gTimerThread.join();
    std::lock_guard<std::recursive_mutex> guard(gTableLock);
    if (!gTable) return;
    delete[] gTable->entries;
    delete gTable;
    gTable = nullptr;
}

// Must run on the session's own thread, because it ties the entry, the id and the thread's call
// queue to the calling thread's context.
int UTBAllocUser(uint32_t threadId, const char* hostId, int socket) {
    UserBlock* e = nullptr;
    int id = -1;
    {
        std::lock_guard<std::recursive_mutex> guard(gTableLock);
        trace(kTraceUser + 1, "UTBAllocUser: Enter functon with Host Id:%s\n", hostId ? hostId : "");
        if (!gTable || gTable->current >= gTable->capacity) return -1;
        // When current equals high, the searched range has no gaps and the next entry is the one
        // behind it. Otherwise a free entry lies below high and the first one is taken: after
        // three sessions came and went, current is 0 and high is 3, so the next session gets entry
        // 0 and high stays 3.
        if (gTable->current == gTable->high) {
            e = &gTable->entries[gTable->high];
        } else {
            for (int i = 0; i < gTable->high; ++i) {
                if (gTable->entries[i].sessionId == 0) {
                    e = &gTable->entries[i];
                    break;
                }
            }
            if (!e) return -1;
        }
        ThreadContext& tc = threadContext();
        tc.userEntry = e;
        id = gNextSessionId.fetch_add(1);
        ++gTable->current;
        if (gTable->current > gTable->high) gTable->high = gTable->current;
        // The entry may have served an earlier session, so its fields are reset here; UTBFreeUser
        // clears just what must not linger.
        e->functionName[0] = e->taskName[0] = e->calledFunctionName[0] = '\0';
        e->coDiv[0] = e->operatorId[0] = e->hostName[0] = e->hostId[0] = '\0';
        e->statusCode = 0;
        e->statusText[0] = '\0';
        e->lsNumber = 0;
        e->flags = 0;
        e->broadcastPending = 0;
        e->threadId = threadId;
        e->socket = socket;
        e->busSocket = -1;
        e->timerStart = 0;
        e->timeout = 0;
        e->nextTimeout = 0;
        e->timerArgument = nullptr;
        e->timerCallback = nullptr;
        e->clientContext = tc.clientContext;
        e->thread = platform::apc::currentQueue();
        e->sessionId = id;
        // The id is kept in the thread context as well, so UTBSetClientContext can tell whether
        // the entry still belongs to this thread.
        tc.sessionId = id;
        if (gKillAll) {
            e->flags.fetch_or(UTB_FLAG_KILLED);
            shutDownRow(&e->socket);
        }
        if (hostId && hostId[0]) {
            if (strlen(hostId) < sizeof e->hostId) copyText(e->hostId, sizeof e->hostId, hostId);
            if (strcmp(hostId, "127.0.0.1") == 0) copyText(e->hostName, sizeof e->hostName, "localhost");
        } else {
            copyText(e->hostId, sizeof e->hostId, "BATCH");
        }
    }
    UTBDumpData();
    return id;
}

// The entry is released only while its FIRING bit is clear. The bit is set under gTableLock, so a
// pass cannot claim the entry between the test and the release.
int UTBFreeUser(int sessionId) {
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> guard(gTableLock);
            UserBlock* e = findLocked(sessionId);
            if (!e) return -1;
            if (!(e->flags.load() & UTB_FLAG_FIRING)) {
                e->sessionId = 0;
                e->timerStart = 0;
                e->clientContext = nullptr;
                e->thread.reset();
                // high is not lowered: the freed entry becomes a gap that UTBAllocUser fills and
                // the searches skip.
                --gTable->current;
                ThreadContext& tc = threadContext();
                // Only the calling thread's pointer can be cleared. If another thread frees the
                // entry, the session's own context still points to it, which is why
                // UTBSetClientContext compares ids.
                if (tc.userEntry == e) tc.userEntry = nullptr;
                break;
            }
        }
        // Waits without the table lock, and alertably, so that calls queued to this thread can run
        // meanwhile. The entry is looked up afresh each round.
        platform::apc::alertableWait(50);
    }
    UTBDumpData();
    return 0;
}

UserBlock* UTBGetUserEntry(int sessionId) {
    std::lock_guard<std::recursive_mutex> guard(gTableLock);
    if (!gTable) return nullptr;
    UserBlock* e = nullptr;
    if (sessionId < 0) {
        e = ownEntry();
    } else if (sessionId == 0) {
        for (int i = 0; i < gTable->high && !e; ++i)
            if (gTable->entries[i].sessionId != 0) e = &gTable->entries[i];
    } else {
        e = findLocked(sessionId);
    }
    if (e) fillHostName(e);
    return e;
}

// Goes on from the position of the entry, which must belong to this table. Starting with
// UTBGetUserEntry(0), it visits the used entries in array order, and an entry freed in between
// does not break the walk.
UserBlock* UTBNextUser(UserBlock* entry) {
    std::lock_guard<std::recursive_mutex> guard(gTableLock);
    if (!gTable || !entry) return nullptr;
    for (int i = int(entry - gTable->entries) + 1; i < gTable->high; ++i)
        if (gTable->entries[i].sessionId != 0) return &gTable->entries[i];
    return nullptr;
}

int UTBKillUser(int sessionId) {
    std::lock_guard<std::recursive_mutex> guard(gTableLock);
    UserBlock* e = findLocked(sessionId);
    if (!e) {
        trace(kTraceUser + 1, "UTBKillUser: sessionId %d invalid\n", sessionId);
        return -1;
    }
    // Set before the sockets are shut down, so a session woken by the shutdown already finds
    // itself killed.
    e->flags.fetch_or(UTB_FLAG_KILLED);
    // A session that has set no status and is in no function, or in LOGON, is taken to be waiting
    // for its client, although the terminal-input bit is not set yet.
    const bool atLogon = e->statusCode == 0 && e->statusText[0] == '\0' &&
                         (e->functionName[0] == '\0' || strcmp(e->functionName, "LOGON") == 0);
    if ((e->statusCode & UTB_STATUS_TERMINAL_INPUT) || atLogon) shutDownRow(&e->socket);
    // Tested separately from the client socket because status bits can be combined: 12, which is 4
    // and 8 together, shuts down both.
    if (e->statusCode & UTB_STATUS_BUS_REQUEST) shutDownRow(&e->busSocket);
    // Ends an alertable wait of the session at once, so it sees the killed bit.
    platform::apc::apcQueue(e->thread, wakeNothing, 0);
    return 0;
}

int UTBSetBroadcast(int sessionId) {
    std::lock_guard<std::recursive_mutex> guard(gTableLock);
    UserBlock* e = findLocked(sessionId);
    if (!e) return -1;
    // A mark and not a count: two broadcasts before the session clears it are seen as one.
    e->broadcastPending = 1;
    return 0;
}

int UTBBroadcastPending() { return ownEntry() ? ownEntry()->broadcastPending : 0; }
void UTBClearBroadcast() {
    if (UserBlock* e = ownEntry()) e->broadcastPending = 0;
}
int UTBIsKilled() { return ownEntry() && (ownEntry()->flags.load() & UTB_FLAG_KILLED) ? 1 : 0; }
int UTBKillNoticed() {
    return ownEntry() && (ownEntry()->flags.load() & UTB_FLAG_KILL_NOTICED) ? 1 : 0;
}
void UTBSetKillNoticed() {
    if (UserBlock* e = ownEntry()) e->flags.fetch_or(UTB_FLAG_KILL_NOTICED);
}

void UTBSetStatus(int code, const char* text) {
    if (UserBlock* e = ownEntry()) {
        e->statusCode = code;
        copyText(e->statusText, sizeof e->statusText, text);
    }
}

// A null argument leaves its field unchanged, so one of the two can be set alone.
void UTBSetUserIds(const char* coDiv, const char* operatorId) {
    UserBlock* e = ownEntry();
    if (!e) return;
    if (coDiv) copyText(e->coDiv, sizeof e->coDiv, coDiv);
    if (operatorId) copyText(e->operatorId, sizeof e->operatorId, operatorId);
}

void UTBSetFunctionName(const char* name, int which) {
    UserBlock* e = ownEntry();
    if (!e) return;
    // 0 starts a new main function and clears the called name, which belonged to the previous one;
    // 1 sets the called name alone. Other values change nothing.
    if (which == 0) {
        copyText(e->functionName, sizeof e->functionName, name);
        e->calledFunctionName[0] = '\0';
    } else if (which == 1) {
        copyText(e->calledFunctionName, sizeof e->calledFunctionName, name);
    }
}

void UTBSetTaskName(const char* name) {
    if (UserBlock* e = ownEntry()) copyText(e->taskName, sizeof e->taskName, name);
}
void UTBSetLsNumber(int number) {
    if (UserBlock* e = ownEntry()) e->lsNumber = number;
}
void UTBSetBusSocket(int socket) {
    if (UserBlock* e = ownEntry()) e->busSocket = socket;
}

void UTBSetClientContext(ClientContext* context) {
    ThreadContext& tc = threadContext();
    std::lock_guard<std::recursive_mutex> guard(gTableLock);
    UserBlock* e = tc.userEntry;
    // The ids differ once the entry has been freed elsewhere and reused. If session 5's entry now
    // serves session 8, the late call from session 5 finds 8 instead of 5 and leaves the new
    // owner's pointer alone.
    if (e && gTable && e->sessionId != 0 && e->sessionId == tc.sessionId) e->clientContext = context;
}

// Looks the name up at once, without asking resolveHostNames. An empty address clears the name
// too.
void UTBSetHostId(const char* address) {
    UserBlock* e = ownEntry();
    if (!e) return;
    char text[16];
    snprintf(text, sizeof text, "%.15s", address ? address : "");
    copyText(e->hostId, sizeof e->hostId, text);
    if (text[0] == '\0') {
        e->hostName[0] = '\0';
    } else {
        nameOfAddress(text, e->hostName, sizeof e->hostName);
    }
}

// Pairs with UTBClearTimer on the same thread. There is one place for the saved status, so a
// second call before the clear would save the SQL status over the original one. timerData is kept
// as a pointer and must stay valid until the clear.
void UTBSetTimer(int timeout, int nextTimeout, UserTimerCallback callback, const char* timerData,
                 const char* statusText, void* timerArgument) {
    UserBlock* e = ownEntry();
    if (!e) return;
    ThreadContext& tc = threadContext();
    tc.savedStatusCode = e->statusCode;
    copyText(tc.savedStatusText, sizeof tc.savedStatusText, e->statusText);
    e->statusCode = UTB_STATUS_SQL;
    copyText(e->statusText, sizeof e->statusText, statusText);
    e->flags.fetch_and(~(UTB_FLAG_FIRING | UTB_FLAG_MSG_SENT));
    tc.sqlTimerData = timerData;
    e->timerArgument = timerArgument;
    e->timerCallback = callback;
    e->timeout = timeout;
    e->nextTimeout = nextTimeout;
    for (int t : {timeout, nextTimeout}) {
        int current = gCheckInterval.load();
        while (t > 0 && t < current && !gCheckInterval.compare_exchange_weak(current, t)) {
        }
    }
    // Written last, because a nonzero start arms the timer: a pass that sees it must also find the
    // callback, the argument and the timeouts in place.
    e->timerStart = nowSeconds();
}

int UTBClearTimer() {
    UserBlock* e = ownEntry();
    if (!e) return 0;
    ThreadContext& tc = threadContext();
    // Zeroed before FIRING is tested, while UTBCheckTimers sets FIRING before it reads the start
    // again. So either the pass sees the 0 and leaves the timer alone, or this thread sees the bit
    // and waits, and timerArgument is not given up while a break is using it.
    e->timerStart = 0;
    while (e->flags.load() & UTB_FLAG_FIRING) platform::apc::alertableWait(50);
    const bool sent = (e->flags.fetch_and(~UTB_FLAG_MSG_SENT) & UTB_FLAG_MSG_SENT) != 0;
    tc.sqlTimerData = nullptr;
    e->timerArgument = nullptr;
    e->timerCallback = nullptr;
    e->timeout = 0;
    e->statusCode = tc.savedStatusCode;
    copyText(e->statusText, sizeof e->statusText, tc.savedStatusText);
    return sent ? 1 : 0;
}

// Works in three steps: under the table lock it claims expired timers and queues the busy calls,
// then it runs the breaks without the lock, and at the end it sets the next timeouts and releases
// the entries.
void UTBCheckTimers() {
    struct Break {
        UserBlock* entry;
        void* argument;
        uint32_t threadId;
    };
    std::vector<Break> breaks;
    std::vector<UserBlock*> fired;
    {
        std::lock_guard<std::recursive_mutex> guard(gTableLock);
        if (!gTable) return;
        const int64_t now = nowSeconds();
        for (int i = 0; i < gTable->high; ++i) {
            UserBlock* e = &gTable->entries[i];
            const int64_t start = e->timerStart.load();
            const int32_t timeout = e->timeout.load();
            if (e->sessionId == 0 || start == 0 || timeout == 0) continue;
            // Strictly longer, in whole seconds: with a timeout of 1, a difference of 1 is passed
            // over and 2 fires. A timeout of 0 was skipped above, so a nextTimeout of 0 lets the
            // timer fire just once.
            if (now - start <= timeout) continue;
            e->flags.fetch_or(UTB_FLAG_FIRING);
            fired.push_back(e);
            // The session may have begun UTBClearTimer since the first read. The entry is already
            // in fired, so its bit is still taken back below.
            if (e->timerStart.load() == 0) continue;
            const uint32_t flags = e->flags.load();
            // Under the table's lock: the context stays while it is looked at.
            if ((flags & UTB_FLAG_KILLED) || ClientPendingCharsOf(e->clientContext) == -1) {
                trace(kTraceUser + 1, "UTBCheckTimers: userId %lx: ABORT detected\n",
                      static_cast<unsigned long>(e->threadId));
                breaks.push_back({e, e->timerArgument, e->threadId});
            } else if (flags & UTB_FLAG_MSG_SENT) {
                // The busy call goes out once per armed timer. A kill or a lost client is tested
                // first, so it still breaks the statement after the busy call was sent.
                trace(kTraceUser + 1, "UTBCheckTimers: userId %lx: Timer expired, MSG_SENT true\n",
                      static_cast<unsigned long>(e->threadId));
            } else {
                trace(kTraceUser + 1, "UTBCheckTimers: userId %lx: Timer expired, sending APC\n",
                      static_cast<unsigned long>(e->threadId));
                e->flags.fetch_or(UTB_FLAG_MSG_SENT);
                if (platform::apc::apcQueue(e->thread, apcSqlInt, 1))
                    trace(kTraceUser + 1, "  QueueUserAPC SQL Busy done\n");
            }
        }
    }
    // The breaks run without the table lock; the firing bit keeps each entry in place.
    ThreadContext& tc = threadContext();
    for (const Break& b : breaks) {
        if (!b.argument) {
            trace(kTraceUser + 1, "UTBCheckTimers: userId %lx: pOraOCI8 is NULL\n",
                  static_cast<unsigned long>(b.threadId));
            continue;
        }
        if (!tc.oracleBreakLoaded) {
            int (*installed)(void*) = gOracleBreak.load();
            // Chosen once per thread, at the first break it has to make.
            tc.oracleBreak = installed ? installed : oracleBreakCall;
            tc.oracleBreakLoaded = 1;
        }
        const int rc = tc.oracleBreak ? tc.oracleBreak(b.argument) : -1;
        if (rc == 0) {
            trace(kTraceUser + 1, "UTBCheckTimers: obreak successful, pOraOCI8 %p\n", b.argument);
        } else {
            trace(kTraceUser + 1, "UTBCheckTimers: obreak failed, rc %d, pOraOCI8 %p\n", rc,
                  b.argument);
        }
    }
    for (UserBlock* e : fired) {
        // The start stays as it was, so nextTimeout also counts from the arming: with 1 and then
        // 100, the timer fires at 2 seconds and again from 101 on. A start of 0 means the session
        // is clearing the timer, and its timeout is left alone.
        if (e->timerStart.load() != 0) e->timeout = e->nextTimeout;
        // Must be the last access to the entry, since UTBClearTimer and UTBFreeUser wait for this
        // bit and the entry may serve another session right after.
        e->flags.fetch_and(~UTB_FLAG_FIRING);
    }
}

void UTBSetOracleBreak(int (*breakCall)(void* argument)) { gOracleBreak = breakCall; }

void UTBDumpData() {
    // Tested before the lock is taken, so the calls at each registration and release cost little
    // at lower trace levels.
    if (TrLevels()[TR_AREA_TASKADMIN] < 9) return;
    std::lock_guard<std::recursive_mutex> guard(gTableLock);
    if (!gTable) return;
    trace(kTraceUser + 9, "UTBDumpData : Max %d Current %d High %d\n", gTable->capacity,
          gTable->current, gTable->high);
    for (int i = 0; i < gTable->high; ++i) {
        const UserBlock& e = gTable->entries[i];
        trace(kTraceUser + 9, "User Block %d:\n", i);
        trace(kTraceUser + 9, "  Session id %d, ThreadId %x, HostId %s, socket %x\n", e.sessionId,
              e.threadId, e.hostId, unsigned(e.socket));
        trace(kTraceUser + 9, "  Function %s, LS %d, status '%s', Flags %x\n", e.functionName,
              e.lsNumber, e.statusText, e.flags.load());
    }
}

void UTBCounts(int* capacity, int* current, int* high) {
    std::lock_guard<std::recursive_mutex> guard(gTableLock);
    if (capacity) *capacity = gTable ? gTable->capacity : 0;
    if (current) *current = gTable ? gTable->current : 0;
    if (high) *high = gTable ? gTable->high : 0;
}

// The ids are collected under the lock and killed after it is released; a session that ends in
// between makes UTBKillUser answer -1, which is ignored here.
int UTBKillAllAndWait(int milliseconds) {
    std::vector<int> ids;
    {
        std::lock_guard<std::recursive_mutex> guard(gTableLock);
        if (!gTable) return 0;
        gKillAll = true;
        for (int i = 0; i < gTable->high; ++i)
            if (gTable->entries[i].sessionId != 0) ids.push_back(gTable->entries[i].sessionId);
    }
    for (int id : ids) UTBKillUser(id);
    int current = 0;
    for (int waited = 0;; waited += 20) {
        UTBCounts(nullptr, &current, nullptr);
        // Counts before it sleeps, so 0 milliseconds gives one look and no wait. The time is
        // rounded up to steps of 20: a limit of 50 sleeps three times.
        if (current == 0 || waited >= milliseconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return current;
}
