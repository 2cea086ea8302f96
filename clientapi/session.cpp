// Client library state, system logons, opening and ending kernel sessions, error recording.
#include <arpa/inet.h>
#include <netdb.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "clientapi/api_state.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/busmsg.h"
#include "kernel/zmbus/sock.h"
#include "kernel/zmbus/zmbus.h"

namespace kalvolink {

// Keeps the client library's state per thread, in tables of system logons and kernel sessions that
// integer handles index. A logon only stores credentials; zmOpenZemo makes the connection, sends
// them with the OPEN request and waits for the reply that starts a session. zmCloseZemo sends the
// end request on the same socket and frees the slot, and it needs the logon to be still open. The
// current session, set by each successful lookup or open, is where the error functions leave their
// detail codes beside the thread's last error. A handle means something only on the thread whose
// state issued it.
std::atomic<int> gRevision{4};
// Shared by all threads, and atomic so that two requests built at the same moment get different
// numbers.
std::atomic<unsigned> gRequestCounter{1};

namespace {

// Recursive because findKernel calls findSystem while holding it; a plain mutex would lock up
// there.
std::recursive_mutex& tableLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Closes the sockets of sessions still open without sending an end request, then deletes the
// state. A negative systemIndex marks a free slot.
void releaseState(void* object) {
    ApiThreadGlobals* g = static_cast<ApiThreadGlobals*>(object);
    for (KrnlSession& k : g->kernels) {
        if (k.systemIndex >= 0) freeKernel(g, &k);
    }
    delete g;
}

// Trace, bus log and standard output: where the library's messages go.
void emit(const std::string& line) {
    trace(5 * 16 + 1, "%s\n", line.c_str());
    logWrite(line.c_str(), static_cast<int>(line.size()));
    logWrite("\n", 1);
    fprintf(stdout, "%s\n", line.c_str());
    fflush(stdout);
}

// The dotted IPv4 address of this machine's name, else 127.0.0.1.
std::string localAddress() {
    // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
    // it without adding a zero.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
            char text[INET_ADDRSTRLEN] = {};
            // The cast holds because the hints restrict the lookup to AF_INET. Only the first
            // address found is used.
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
                      sizeof text);
            freeaddrinfo(found);
            return text;
        }
    }
    return "127.0.0.1";
}

// Writes the length in two bytes, high byte first, and then the data: 300 bytes are preceded by 01
// 2C. Longer items are cut at 65535, the most that the length can express.
void appendShort(std::string* out, const std::string& item) {
    const size_t n = item.size() > 65535 ? 65535 : item.size();
    out->push_back(static_cast<char>(n >> 8));
    out->push_back(static_cast<char>(n & 0xFF));
    out->append(item, 0, n);
}

}  // namespace

// Text beyond 1023 characters is cut off.
std::string format(const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Returns this thread's state, or null when there is none and `create` is false, or when creating
// it fails. Callers have to allow for null in both modes.
ApiThreadGlobals* apiState(bool create) {
    thInitThreadLocals();
    auto* g = static_cast<ApiThreadGlobals*>(thGetThreadLocal(kThreadSlot));
    if (g || !create) return g;
    {
        std::lock_guard<std::recursive_mutex> hold(tableLock());
        thSetReleaseFunction(kThreadSlot, releaseState);
    }
    g = new (std::nothrow) ApiThreadGlobals;
    if (!g) return nullptr;
    g->sockInitResult = sockInit();
    apimsg::initApi();
    if (!thSetThreadLocals(kThreadSlot, g)) {
        // A state that could not be stored would be out of reach of later calls and of the release
        // function, so it is freed here.
        delete g;
        return nullptr;
    }
    // Possible only after the state is stored, since debugLine looks it up again through apiState.
    if (g->debug) debugLine("kalvolink: thread state created");
    return g;
}

void releaseApiState() {
    void* g = thGetThreadLocal(kThreadSlot);
    if (!g) return;
    // The slot is emptied first, so nothing called during the release can find the state while it
    // is being taken apart.
    thSetThreadLocals(kThreadSlot, nullptr);
    releaseState(g);
}

SysSession* findSystem(ApiThreadGlobals* g, int handle) {
    std::lock_guard<std::recursive_mutex> hold(tableLock());
    // The cast turns a negative handle into a very large number, -1 into 4294967295, so one
    // comparison rejects both ends of the range.
    if (!g || static_cast<unsigned>(handle) >= kMaxSystems) return nullptr;
    SysSession* s = &g->systems[handle];
    return s->used ? s : nullptr;
}

// Also makes the session current, so errors logged afterwards are stored with it. The session may
// be returned while `system` is set to null, so callers that need the logon must check both.
KrnlSession* findKernel(ApiThreadGlobals* g, int handle, SysSession** system) {
    std::lock_guard<std::recursive_mutex> hold(tableLock());
    if (system) *system = nullptr;
    if (!g || static_cast<unsigned>(handle) >= kMaxKernels) return nullptr;
    KrnlSession* k = &g->kernels[handle];
    if (k->systemIndex < 0) return nullptr;
    g->current = k;
    SysSession* s = findSystem(g, k->systemIndex);
    // A system slot closed and logged on again belongs to another logon: its credentials are
    // not this session's.
    if (s && s->generation != k->systemGeneration) s = nullptr;
    if (system) *system = s;
    return k;
}

// Pointer subtraction gives the index, so `k` must point into this state's own table.
int kernelHandleOf(ApiThreadGlobals* g, const KrnlSession* k) {
    return static_cast<int>(k - g->kernels);
}

// Resetting the slot to its defaults is what makes it available again, and it also wipes the
// stored status codes. Errors of a failed call must therefore be logged before this, while the
// socket error is still the relevant one.
void freeKernel(ApiThreadGlobals* g, KrnlSession* k) {
    std::lock_guard<std::recursive_mutex> hold(tableLock());
    if (k->busSocket >= 0) sockClose(k->busSocket);
    if (k->outputSocket >= 0) sockClose(k->outputSocket);
    *k = KrnlSession{};
    // Otherwise later errors would be written into a free slot, or into whichever session takes it
    // next.
    if (g->current == k) g->current = nullptr;
}

void debugLine(const std::string& text) {
    ApiThreadGlobals* g = apiState(false);
    if (g && g->debug) emit(text);
}

void logError(int number, const std::string& text) {
    ApiThreadGlobals* g = apiState(false);
    if (!g) return;
    // The number -1 means a follow-up failure and does not replace a more specific error: if
    // lastError is 12, it stays 12. The session's status below does become -1.
    if (!(number == -1 && g->lastError != 0)) g->lastError = number;
    if (g->current) {
        g->current->lastStatus = number;
        g->current->lastFailReason = 0;
        g->current->lastSubError = 0;
    }
    emit(format("Error %d: %s", number, text.c_str()));
}

void logErrorStat(int number, int status, int failReason, int subError, const std::string& text) {
    ApiThreadGlobals* g = apiState(false);
    if (!g) return;
    if (number == -1 && g->lastError != 0) {
        // A follow-up failure repeats the earlier number and drops the status arguments; logError
        // then sets the session's reason and sub-error to 0.
        logError(g->lastError, text);
        return;
    }
    g->lastError = number;
    if (g->current) {
        // A status of 0 carries no information, so the error number stands in for it.
        g->current->lastStatus = status != 0 ? status : number;
        g->current->lastFailReason = failReason;
        g->current->lastSubError = subError;
    }
    emit(format("Error %d: %s", number, text.c_str()));
}

// Must follow the failed socket call directly, because it reads the socket layer's last error.
// Unlike logError, it replaces the thread's last error even when the number is -1.
void logSockError(int number, const std::string& text) {
    ApiThreadGlobals* g = apiState(false);
    if (!g) return;
    g->lastError = number;
    if (number != 0 && number != -1 && g->current) {
        g->current->lastStatus = number;
        g->current->lastFailReason = sockLastErrNo();
        g->current->lastSubError = 0;
    }
    char reason[256] = {};
    sockErrText(reason, sizeof reason);
    emit(text + "\n" + reason);
}

// The request-info block of a request of session id `sessionId`; advances the counter.
std::string requestInfoBlock(ApiThreadGlobals* g, const SysSession* s, int sessionId) {
    // Looked up once and then kept in the thread state, which spares each request a name lookup.
    if (g->clientAddress.empty()) g->clientAddress = localAddress();
    const unsigned counter = gRequestCounter.fetch_add(1);
    // Session 7 with counter 12 gives 7012. The product is formed in 64 bits, so a large session
    // id does not overflow.
    const long long requestId = static_cast<long long>(sessionId) * 1000 + counter;
    std::string block;
    // These two bytes are the item count, 7, high byte first. It has to match the number of
    // appendShort calls below, whose order is part of the format.
    block.push_back(0);
    block.push_back(7);
    appendShort(&block, std::to_string(gRevision.load()));
    appendShort(&block, std::to_string(requestId));
    appendShort(&block, std::to_string(sessionId));
    appendShort(&block, g->clientAddress);
    appendShort(&block, s->codeSet);
    appendShort(&block, s->sslFlag ? "1" : "0");
    appendShort(&block, s->sslText);
    return block;
}

bool sendRequest(int sock) {
    // Requests carry a security block: no dump of the socket layer may show it.
    const int previous = sockSetNoDump(1);
    // A partial send counts as failure, and a negative socket fails without any attempt to send.
    const bool sent = sock >= 0 && sockSend(sock, msgBuf(), msgLength()) == msgLength();
    // Restored whether or not the send worked, so the caller's dump setting survives.
    sockSetNoDump(previous);
    return sent;
}

// A security block of these items, scrambled after the flag byte, at most 255 bytes.
std::string securityBlock(const SysSession* s, std::initializer_list<const std::string*> items) {
    std::string block(1, static_cast<char>(s->securityFlag));
    for (const std::string* item : items) {
        // The 2 is the item's length prefix. The first item may take 252 bytes; after a 10-byte
        // user id the block holds 13, leaving 240 for the password. Longer items are cut, and once
        // no prefix fits the rest are left out.
        const int room = 255 - static_cast<int>(block.size()) - 2;
        if (room < 0) break;
        appendShort(&block, item->substr(0, static_cast<size_t>(room)));
    }
    if (s->securityFlag == 1) {
        // Starts after the flag byte, which stays readable and tells how the rest is encoded.
        bufScramble(static_cast<int>(block.size()) - 1,
                    reinterpret_cast<unsigned char*>(&block[1]));
    }
    return block;
}

}  // namespace kalvolink

using namespace kalvolink;

namespace {

// Held while a slot is searched for and claimed, so the two form one step. It is separate from
// tableLock.
std::mutex& slotLock() {
    static std::mutex lock;
    return lock;
}

// Building a std::string from a null pointer is undefined, so null arguments from C callers become
// empty strings here.
std::string text(const char* value) { return value ? value : ""; }

int allocSystem(ApiThreadGlobals* g) {
    std::lock_guard<std::mutex> hold(slotLock());
    for (int i = 0; i < kMaxSystems; ++i) {
        if (!g->systems[i].used) {
            // The generation outlives the reset and grows with each logon. If slot 0 goes from 1
            // to 2, a session opened under 1 no longer matches in findKernel and cannot use the
            // new credentials.
            const unsigned generation = g->systems[i].generation + 1;
            g->systems[i] = SysSession{};
            g->systems[i].used = true;
            g->systems[i].generation = generation;
            return i;
        }
    }
    return -1;
}

// Contacts nobody: a wrong machine name or password shows up only when zmOpenZemo connects.
// Returns the slot index as the handle, or -1.
int systemLogin(const char* machine, int port, int ssl, bool withEnvironment,
                const char* environment, const char* userId, const char* password) {
    ApiThreadGlobals* g = apiState(true);
    if (!g) return -1;
    const int index = allocSystem(g);
    if (index < 0) {
        logError(kErrMaxSystems, "allocSystemSession: Max System Sessions exceeded");
        return -1;
    }
    SysSession& s = g->systems[index];
    const std::string m = text(machine);
    s.machine = (m == "." || m == "localhost" || m == "LOCALHOST" || m.empty()) ? "localhost" : m;
    s.port = port <= 0 ? kDefaultPort : port;
    s.securityFlag = 1;
    s.userId = text(userId);
    s.password = text(password);
    if (withEnvironment) {
        s.socketType = 0;
        s.sslFlag = 0;
        s.sslText = "0";
        // Makes zmOpenZemo send the environment stored here and ignore the one it is given.
        s.envAtLogon = 1;
        s.environment = text(environment);
    } else {
        s.sslFlag = ssl;
        // Any nonzero flag selects socket type 1, while sslFlag keeps the caller's value.
        s.socketType = ssl ? 1 : 0;
        s.sslText = ssl ? "1" : "0";
        s.envAtLogon = 0;
    }
    debugLine(format("zmSystemLogin: system %d at %s:%d", index, s.machine.c_str(), s.port));
    return index;
}

}  // namespace

extern "C" {

int zmSystemLogin(const char* machine, int port, const char* environment, const char* userId,
                  const char* password) {
    return systemLogin(machine, port, 0, true, environment, userId, password);
}

int zmSystemLoginSSL(const char* machine, int port, int sslFlag, const char* userId,
                     const char* password) {
    return systemLogin(machine, port, sslFlag, false, nullptr, userId, password);
}

int zmSetCodeSet(int systemHandle, const char* codeSet) {
    ApiThreadGlobals* g = apiState(false);
    SysSession* s = findSystem(g, systemHandle);
    if (!s) {
        if (g) logError(-1, "zmSetCodeSet: findSystemSession failed");
        return 0;
    }
    // A null code set clears the stored one; a longer one is cut to 32 characters.
    s->codeSet = text(codeSet).substr(0, 32);
    return 1;
}

// Returns the kernel handle, or -1 with the slot given back. After a failed open no session is
// current, so zmGetLastStatusCodes reports the thread's last error with 97 and 97.
int zmOpenZemo(int systemHandle, const char* environment, const char* operatorId,
               const char* coDiv, const char* operatorPassword) {
    ApiThreadGlobals* g = apiState(true);
    if (!g) return -1;
    SysSession* s = findSystem(g, systemHandle);
    if (!s) {
        logError(-1, "zmOpenZemo: findSystemSession failed");
        return -1;
    }
    KrnlSession* k = nullptr;
    {
        std::lock_guard<std::mutex> hold(slotLock());
        for (KrnlSession& slot : g->kernels) {
            if (slot.systemIndex < 0) {
                k = &slot;
                break;
            }
        }
        if (k) {
            *k = KrnlSession{};
            // Setting the index claims the slot, so it has to happen while the lock is held.
            k->systemIndex = systemHandle;
            k->systemGeneration = s->generation;
        }
    }
    if (!k) {
        logError(kErrMaxKernels, "allocKernelSession: Max Kernel Sessions exceeded");
        return -1;
    }
    k->operatorId = text(operatorId).substr(0, 32);
    k->coDiv = text(coDiv).substr(0, 3);
    k->operatorPassword = text(operatorPassword);
    k->environment = text(environment);
    // Set before connecting, so the error functions already have a session to write to.
    g->current = k;
    const int handle = kernelHandleOf(g, k);

    k->busSocket = typedSockOpen(s->machine.c_str(), s->port, s->socketType, 0);
    if (k->busSocket < 0) {
        logSockError(kErrConnect, "zmOpenZemo: typedSockOpen to bus daemon failed");
        freeKernel(g, k);
        return -1;
    }
    if (!msgInit(0, nullptr, g->requestBufferSize, 1)) {
        logError(-1, "zmOpenZemo: allocation of request block failed");
        freeKernel(g, k);
        return -1;
    }
    // The session id is 0 because the daemon has not assigned one yet.
    const std::string info = requestInfoBlock(g, s, 0);
    const std::string& env = s->envAtLogon ? s->environment : k->environment;
    const std::string security = securityBlock(s, {&s->userId, &s->password});
    // The parameters go out in the order info, environment, security, and the count set afterwards
    // must agree with them.
    msgSetParam(static_cast<int>(info.size()), info.data());
    msgSetParam(static_cast<int>(env.size()), env.data());
    msgSetParam(static_cast<int>(security.size()), security.data());
    msgSetNumParams(3);
    if (!sendRequest(k->busSocket)) {
        logSockError(kErrSend, "zmOpenZemo: sockSend failed");
        freeKernel(g, k);
        return -1;
    }
    debugLine("zmOpenZemo: OPEN request sent");
    SocketSource src(k->busSocket);
    ReplyHeader header;
    int left = 0;
    bool ok = recvReplyHeader(src, &header) == 0;
    if (ok) {
        left = header.count;
        if (left > 0) {
            // Runs before the reply code is examined, since the info block comes first in either
            // kind of reply and has to be consumed to reach what follows.
            ok = recvReplyInfo(src, k) == 0;
            --left;
        }
    }
    if (ok && header.code == kReplyNewSession) {
        // Unread parameters would otherwise be taken for the start of the next reply on this
        // socket.
        dropParams(src, left);
        debugLine(format("zmOpenZemo: NEWSESSION, kernel session %d", k->sessionId));
        return handle;
    }
    int status = 0;
    // Exactly one parameter may remain after the info block, the daemon's status. Any other shape
    // is logged as a failed receive.
    if (ok && header.code == kReplyDaemonStatus && left == 1 && recvNum(src, &status) == 0) {
        logError(kErrOpenRefused, format("zmOpenZemo: failed, daemon status %d received", status));
    } else {
        logError(kErrOpenRefused, "zmOpenZemo: recv Reply failed");
    }
    freeKernel(g, k);
    return -1;
}

// Once the session is found, its slot is freed on every path, so the handle is finished even when
// 0 is returned. The result is 1 only if the daemon answered with status 0.
int zmCloseZemo(int kernelHandle) {
    ApiThreadGlobals* g = apiState(false);
    SysSession* s = nullptr;
    KrnlSession* k = findKernel(g, kernelHandle, &s);
    if (!k) return 0;
    // Without the matching logon no info block can be built, so the connection is closed without
    // an end request.
    if (!s) {
        freeKernel(g, k);
        return 0;
    }
    int result = 0;
    unsigned char own[128];
    msgInit(2, own, sizeof own, 1);
    // A session that never received an id has a negative one, which is sent as 0.
    const std::string info = requestInfoBlock(g, s, k->sessionId < 0 ? 0 : k->sessionId);
    msgSetParam(static_cast<int>(info.size()), info.data());
    msgSetNumParams(1);
    if (!sendRequest(k->busSocket)) {
        logSockError(kErrSend, "zmCloseZemo: sockSend error");
    } else {
        SocketSource src(k->busSocket);
        ReplyHeader header;
        int status = -1;
        if (recvReplyHeader(src, &header) != 0) {
            logSockError(kErrRecv, "zmCloseZemo: error receiving ENDSESSION response");
        } else if (header.code == kReplyDaemonStatus && header.count >= 2 &&
                   recvReplyInfo(src, k) == 0 && recvNum(src, &status) == 0) {
            result = status == 0 ? 1 : 0;
        }
    }
    debugLine(format("zmCloseZemo: kernel %d ended, result %d", kernelHandle, result));
    freeKernel(g, k);
    return result;
}

// Kernel sessions opened under this logon are not closed. They lose their system, so a later
// zmCloseZemo only frees them and returns 0; close them first. An unknown handle also gives 1.
int zmCloseSystem(int systemHandle) {
    ApiThreadGlobals* g = apiState(false);
    if (!g) return 0;
    {
        std::lock_guard<std::mutex> hold(slotLock());
        if (static_cast<unsigned>(systemHandle) < kMaxSystems) {
            SysSession& s = g->systems[systemHandle];
            // Carried over the reset so that the next logon in this slot gets a higher number than
            // any session still holding the old one.
            const unsigned generation = s.generation;
            s = SysSession{};
            s.generation = generation;
        }
    }
    // Does not depend on the handle: closing any system also closes a client program this thread's
    // state has marked as started.
    if (g->clientStarted) {
        closeStartedClient();
        g->clientStarted = 0;
    }
    return 1;
}

// Reading the error does not clear it.
int zmGetLastError(void) {
    ApiThreadGlobals* g = apiState(false);
    return g ? g->lastError : kErrNoState;
}

int zmGetLastStatusCodes(int* status, int* failReason, int* subError) {
    ApiThreadGlobals* g = apiState(false);
    if (!g) return kErrNoState;
    // These values are reported when no session is current. Each output pointer may be null if the
    // caller does not want that code.
    int a = g->lastError, b = 97, c = 97;
    if (g->current) {
        a = g->current->lastStatus;
        b = g->current->lastFailReason;
        c = g->current->lastSubError;
    }
    if (status) *status = a;
    if (failReason) *failReason = b;
    if (subError) *subError = c;
    return g->lastError;
}

int zmFindTask(const char*, char*, int*, char*) {
    // Creates the state if needed so the error can be recorded; zmInterrupt below does not, and
    // returns 0 without recording one when no state exists.
    if (!apiState(true)) return 0;
    logError(kErrNotImplemented, "zmFindTask: not implemented");
    return 0;
}

int zmInterrupt(int) {
    if (!apiState(false)) return 0;
    logError(kErrNotImplemented, "zmInterrupt: not implemented");
    return 0;
}

int setDebugMode(int on) {
    ApiThreadGlobals* g = apiState(true);
    if (!g) return 0;
    g->debug = on ? 1 : 0;
    if (on) {
        TrThreadInit();
        getLocalHostName();
        TrReset();
        TrConfig(0);
        emit("setDebugMode: Debug is ON");
    } else {
        // Calls emit directly, because debugLine would print nothing now that the flag is off.
        emit("setDebugMode: Debug is OFF");
    }
    return 1;
}

}  // extern "C"
