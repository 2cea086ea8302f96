// The bus connection and the reading of requests, field by field from the daemon's socket.
#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>

#include "kernel/config/config.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// Connects the session to the daemon, or adopts a socket handed to it, and reads requests off that
// socket piece by piece. The stream has no marks between parameters: each one starts with its
// length, high byte first, in two bytes for the short form and four for the long one. The readers
// must therefore be called in the order of the wire, and a parameter that is refused for its
// length is drained so that the next read starts at a length again. The socket, the timeouts and
// the fields of the current request live in the session's BusState.
constexpr int kTrace = TR_AREA_KERNELMGR * 16 + 1;
constexpr int kTraceDetail = TR_AREA_KERNELMGR * 16 + 3;
constexpr int kIdlePeriodSeconds = 300;
constexpr int kInfoRoom = 2048;  // seven items of at most 255 bytes and their lengths fit
constexpr int kSecurityRoom = 256;
constexpr int kLongChunk = 65536;

BusState& bus() { return busState(); }

// The third text is tested first, so a caller that has one must pass a second as well, as ZMBinit
// does with an empty string. The event's first text is eventName, which the request loop empties
// before each wait and fills once the task name is read.
void report(uint32_t event, const char* second = nullptr, const char* third = nullptr) {
    const char* name = bus().eventName;
    if (third) evtReport(EVT_ERROR, event, 3, name, second, third);
    else if (second) evtReport(EVT_ERROR, event, 2, name, second);
    else evtReport(EVT_ERROR, event, 1, name);
}

// The length is reported with its terminator: a 256-byte parameter for a 256-byte buffer is
// reported as 257 against 256.
void reportTooLong(int64_t length, int size) {
    char received[24], room[16];
    snprintf(received, sizeof received, "%lld", static_cast<long long>(length + 1));
    snprintf(room, sizeof room, "%d", size);
    report(0xC0000208u, received, room);
}

// Receives exactly n bytes: true, or false after event 0xC0000207.
bool receive(void* buffer, int n) {
    // An empty parameter succeeds without touching the socket.
    if (n <= 0) return true;
    const int r = sockRecv(bus().socket, buffer, n);
    // A short count fails like an error. The bytes that did arrive are already consumed, so a
    // caller cannot simply repeat the read.
    if (r == n) return true;
    trace(kTrace, "ZMBread: %d of %d bytes received\n", r < 0 ? 0 : r, n);
    report(0xC0000207u);
    return false;
}

// Reads and drops n bytes.
bool drain(int64_t n) {
    unsigned char sink[4096];
    while (n > 0) {
        // Works in pieces, so that any length is dropped with a small fixed buffer: 10000 bytes go
        // as 4096, 4096 and 1808.
        const int piece = int(std::min<int64_t>(n, int64_t(sizeof sink)));
        if (!receive(sink, piece)) return false;
        n -= piece;
    }
    return true;
}

// The size must be at least 1. Null bytes or a negative count give an empty string, and a longer
// text is cut to size - 1 bytes.
void copyText(char* out, size_t size, const unsigned char* bytes, int n) {
    const size_t k = bytes ? std::min(size - 1, size_t(n < 0 ? 0 : n)) : 0;
    if (k > 0) memcpy(out, bytes, k);
    out[k] = '\0';
}

// One short parameter into buffer (size bytes, terminated): its length, or -1 when it could not
// be read or is size bytes or longer (then drained after event 0xC0000208).
int readShort(void* buffer, int size) {
    auto* out = static_cast<unsigned char*>(buffer);
    if (size > 0) out[0] = 0;
    const int n = ZMBgetByteCnt();
    if (n < 0) return -1;
    // The terminator needs a byte of its own: a 33-byte buffer takes up to 32 bytes and refuses
    // 33.
    if (n >= size) {
        reportTooLong(n, size);
        drain(n);
        return -1;
    }
    if (!receive(out, n)) {
        out[0] = 0;
        return -1;
    }
    out[n] = 0;
    return n;
}

// A short parameter inside a block: its length, or -1 when it is missing or longer than limit.
int item(MsgReader* r, int limit, const unsigned char** bytes) {
    // A length of 0 is an item that is present but empty, which differs from the -1 of a missing
    // one.
    const int n = msgGetParam(r, bytes);
    return n < 0 || n > limit ? -1 : n;
}

}  // namespace

// ---- the connection --------------------------------------------------------------------------

int ZMBinit(int port) {
    BusState& b = bus();
    b.port = port;
    // A handed socket is used once. Its field is cleared, so a later call opens a connection of
    // its own.
    if (b.handedSocket != -1) {
        b.socket = b.handedSocket;
        b.handedSocket = -1;
    } else {
        sockInit();
        // A port outside 1 to 65535 makes no attempt and takes the same failure path as a refused
        // connection.
        const int row = port > 0 && port <= 65535 ? sockOpen("127.0.0.1", port, 0) : -1;
        if (row < 0) {
            char text[16];
            snprintf(text, sizeof text, "%d", port);
            report(0xC0000203u, "", text);
            trace(kTrace, "ZMBinit: failed to connect to ZMBDaemon\n");
            return -1;
        }
        // The bus keeps the socket layer's own number; sockGetSocket turns it into the system's
        // descriptor where a system call needs one.
        b.socket = row;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        char address[INET_ADDRSTRLEN] = "?";
        if (getpeername(sockGetSocket(row), reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        trace(kTrace, "ZMBinit: connected to ZMBDaemon at %s:%d\n", address, int(ntohs(peer.sin_port)));
    }
    UTBSetBusSocket(b.socket);
    if (GlobalStructure* gs = threadContext().pGS) gs->busSession = 1;
    return 0;
}

void ZMBclose() {
    BusState& b = bus();
    // A second close does nothing, so several end paths may call this.
    if (b.socket == -1) return;
    if (sockClose(b.socket) != 1) report(0xC0000204u);
    // The socket is forgotten even when the close reported a failure, so it is not closed twice.
    b.socket = -1;
    UTBSetBusSocket(-1);
    trace(kTrace, "ZMBclose: bus connection closed\n");
}

int busSockClose() {
    // In bus mode the result is 1 even if the connection was closed before.
    if (!isBusMode()) return 0;
    ZMBclose();
    return 1;
}

int ZMBRequestInit(SessionRequest* req, int size) {
    // The old pointers in the request are overwritten without being freed, so this is for a
    // request that owns no buffers yet. All three are allocated before the test because free
    // accepts null, which leaves one failure path.
    req->inputBuffer = static_cast<unsigned char*>(malloc(size_t(size)));
    req->sysVarBuffer = static_cast<char*>(malloc(size_t(size)));
    req->outputBuffer = static_cast<unsigned char*>(malloc(size_t(size)));
    if (size <= 0 || !req->inputBuffer || !req->sysVarBuffer || !req->outputBuffer) {
        free(req->inputBuffer);
        free(req->sysVarBuffer);
        free(req->outputBuffer);
        req->inputBuffer = req->outputBuffer = nullptr;
        req->sysVarBuffer = nullptr;
        trace(kTrace, "ZMBRequestInit: malloc failed\n");
        return -1;
    }
    req->inputSize = req->sysVarSize = req->outputSize = size;
    // A null cursor means that no output has been built; serveExec tests for it after the task.
    req->outputCursor = nullptr;
    return 0;
}

void ZMBsetIdle() {
    BusState& b = bus();
    // -999 marks a value not read yet, so the configuration is asked once per session. A
    // configured 0 means that there is no idle limit.
    if (b.idleTimeout == -999) {
        b.idleTimeout = getConfigInt("kalvo.virtualMachine.vm.public.task.idleTimeout");
        b.idleTimeoutSet = b.idleTimeout != 0;
    }
    UTBSetStatus(UTB_STATUS_BUS_IDLE, "Idle Bus Pool");
    UTBSetHostId("");
    UTBSetFunctionName("", 0);
    UTBSetLsNumber(0);
    // With a limit of 60 the wait is 60 seconds and its expiry ends the session. Without one it is
    // 300 seconds, after which the request loop checks for interrupts and waits again.
    const int wait = b.idleTimeoutSet ? b.idleTimeout : kIdlePeriodSeconds;
    const int previous = sockSetFirstTimeout(wait);
    // The replaced timeout is saved only if none is held. Otherwise a second call without
    // ZMBsetReceiving in between would save the idle wait as the value to restore.
    if (b.idleTimer == -999) b.idleTimer = previous;
}

void ZMBsetReceiving() {
    BusState& b = bus();
    UTBSetStatus(UTB_STATUS_BUS_REQUEST, "Receiving Bus Request");
    if (b.idleTimer != -999) sockSetFirstTimeout(b.idleTimer);
    // Marks the saved timeout as used up, so that the next ZMBsetIdle saves a fresh one.
    b.idleTimer = -999;
}

// ---- reading ---------------------------------------------------------------------------------

int ZMBgetNextRequest() {
    BusState& b = bus();
    trace(kTraceDetail, "ZMBgetNextRequest:  -- waiting for a task request\n");
    unsigned char code = 0;
    const int r = sockRecv(b.socket, &code, 1);
    int result;
    const char* name;
    if (r == 1) {
        result = code;
        // The name serves the trace alone. An unknown code is still returned, and the caller
        // decides what to do with it.
        name = code == 0 ? "EXEC" : code == 1 ? "ABORT" : code == 3 ? "ZMComms Security" : "Unknown";
    } else if (r == 0) {
        result = -2;
        name = "Socket Timeout";
    } else {
        result = -1;
        name = "Socket Receive error";
        // The request loop empties eventName before it waits, so a connection lost between two
        // requests takes the information event instead of the error.
        if (b.eventName[0]) report(0xC0000207u);
        else evtReport(EVT_INFORMATION, 0x40000000u, 1, "KALVO Gateway VM Idle Timeout");
    }
    trace(kTraceDetail, "ZMBgetNextRequest: Request Function code %x (%s)\n", unsigned(result), name);
    return result;
}

int ZMBgetByteCnt() {
    unsigned char b[2];
    if (!receive(b, 2)) return -1;
    // High byte first: the bytes 1 and 44 give 300. The range 0 to 65535 keeps -1 free for a
    // failed read.
    return b[0] << 8 | b[1];
}

int64_t ZMBgetDblByteCnt() {
    unsigned char b[4];
    if (!receive(b, 4)) return -1;
    // The bytes are widened to unsigned before the shift, so a first byte of 128 or more does not
    // reach a sign bit. The 64-bit result holds every length and still leaves -1 for failure.
    return int64_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

int ZMBgetParam(char* buffer, int size, int* length) {
    const int n = readShort(buffer, size);
    if (length) *length = n < 0 ? 0 : n;
    return n < 0 ? 1 : 0;
}

int ZMBgetLongParam(SessionRequest* req, int* length) {
    *length = 0;
    const int64_t n = ZMBgetDblByteCnt();
    if (n < 0) return 1;
    // The buffer size is an int and must hold the length plus a terminator, so INT_MAX itself is
    // already too long.
    if (n >= INT_MAX) {
        reportTooLong(n, req->inputSize);
        drain(n);
        return 1;
    }
    int64_t have = 0;
    // The body runs once even for length 0, which makes sure that the buffer has the one byte the
    // terminator needs.
    do {
        // The buffer grows by what has arrived, so a claimed length alone takes no memory.
        const int64_t chunk = std::min<int64_t>(n - have, kLongChunk);
        const int64_t needed = have + chunk + 1;
        if (req->inputSize < needed) {
            // Doubling keeps the number of reallocations low, and n + 1 caps it. With a 32768-byte
            // buffer and n = 200000 the size goes to 65537, then 131074, then 200001, and the
            // fourth chunk fits without growth.
            const int64_t grown = std::min<int64_t>(std::max<int64_t>(2 * int64_t(req->inputSize), needed), n + 1);
            void* p = realloc(req->inputBuffer, size_t(grown));
            // A failed realloc leaves the old block valid, and the request still owns it with its
            // size unchanged. What has not been received yet is dropped.
            if (!p) {
                reportTooLong(n, req->inputSize);
                drain(n - have);
                return 1;
            }
            req->inputBuffer = static_cast<unsigned char*>(p);
            req->inputSize = int(grown);
        }
        if (!receive(req->inputBuffer + have, int(chunk))) return 1;
        have += chunk;
    } while (have < n);
    req->inputBuffer[n] = 0;
    *length = int(n);
    return 0;
}

int ZMBdropParam(bool longForm) {
    // The form must be the one the sender used, or part of the length would be taken for data.
    const int64_t n = longForm ? ZMBgetDblByteCnt() : ZMBgetByteCnt();
    return n < 0 || !drain(n) ? 1 : 0;
}

int ZMBgetExtraData() {
    for (int i = 0; i < 2; ++i)
        if (ZMBdropParam(false) != 0) return -1;
    return 0;
}

// Returns 0 or an error code, which the request loop sends to the daemon as the sub code of its
// status reply.
int ZMBgetRequestInfo(int* count) {
    BusState& b = bus();
    *count = 0;
    unsigned char block[kInfoRoom];
    const int length = readShort(block, kInfoRoom);
    if (length < 0) return 131;
    MsgReader r;
    msgReadBlock(&r, block, length);
    if (length < 2) return 127;
    const int c = block[0] << 8 | block[1];
    // Steps over the two count bytes, so that the reader starts at the first item's length.
    r.offset = 2;
    *count = c;
    if (c < 2) return 127;
    // Item: its limit and the error code when it cannot be read.
    static const struct {
        int limit;
        int error;
    } kItems[7] = {{255, 131}, {32, 130}, {255, 129}, {32, 128}, {32, 126}, {255, 130}, {255, 128}};
    // Items beyond the count stay null with length 0, which copyText turns into empty strings.
    const unsigned char* bytes[7] = {};
    int lengths[7] = {};
    for (int i = 0; i < 7 && i < c; ++i) {
        lengths[i] = item(&r, kItems[i].limit, &bytes[i]);
        if (lengths[i] < 0) return kItems[i].error;
    }
    // Tested after the items, so an unreadable item among the first seven answers with its own
    // code before 127 applies.
    if (c > 7) return 127;
    int revision = 0;
    if (lengths[0] < 1 || lengths[0] > 3) return 131;
    for (int i = 0; i < lengths[0]; ++i) {
        if (bytes[0][i] < '0' || bytes[0][i] > '9') return 131;
        // Builds the number digit by digit: "12" gives 1, then 1 * 10 + 2 = 12. Three digits could
        // reach 999, hence the limit of 255 below.
        revision = revision * 10 + (bytes[0][i] - '0');
    }
    if (revision > 255) return 131;
    // The bus fields are set only after every check has passed, so a refused block leaves them as
    // they were.
    b.revision = revision;
    copyText(b.requestId, sizeof b.requestId, bytes[1], lengths[1]);
    copyText(b.clientAddress, sizeof b.clientAddress, bytes[3], c >= 4 ? lengths[3] : 0);
    copyText(b.codeSetName, sizeof b.codeSetName, bytes[4], c > 4 ? lengths[4] : 0);
    b.arrivedOverTls = c > 5 && lengths[5] == 1 && bytes[5][0] == '1';
    busBuildReplyInfo();
    trace(kTraceDetail, "ZMBgetRequestInfo: revision %d, request id '%s', client '%s', code set '%s'%s\n", b.revision,
          b.requestId, b.clientAddress, b.codeSetName, b.arrivedOverTls ? ", TLS" : "");
    return 0;
}

int ZMBgetSecurity(char* operatorId, char* coDiv, char* password) {
    operatorId[0] = coDiv[0] = password[0] = '\0';
    // No dump of the block's bytes anywhere while it is read.
    const int dump = sockSetNoDump(1);
    struct Restore {
        int dump;
        unsigned char block[kSecurityRoom];
        // Runs on every way out, the early returns included. explicit_bzero is used because a
        // plain memset of a dying object may be optimised away.
        ~Restore() {
            explicit_bzero(block, sizeof block);
            sockSetNoDump(dump);
        }
    } guard{dump, {}};
    unsigned char* block = guard.block;
    const int n = ZMBgetByteCnt();
    if (n < 0) return -1;
    if (n >= kSecurityRoom) {
        reportTooLong(n, kSecurityRoom);
        drain(n);
        return -1;
    }
    // An empty block lacks even the first byte, which tells how the rest is encoded.
    if (n == 0) {
        report(0xC0000207u);
        return -1;
    }
    if (!receive(block, n)) return -1;
    // A first byte of 1 means that the rest is scrambled and is restored in place; 0 means that it
    // can be read as it is. Other values are refused.
    if (block[0] == 1) bufUnscramble(n - 1, block + 1);
    else if (block[0] != 0) return -1;
    MsgReader r;
    msgReadBlock(&r, block + 1, n - 1);
    const unsigned char* parts[3] = {};
    const int limits[3] = {32, 3, 255};
    int lengths[3] = {};
    for (int i = 0; i < 3; ++i) {
        lengths[i] = item(&r, limits[i], &parts[i]);
        if (lengths[i] < 0) return -1;
    }
    // The sizes 33, 4 and 256 are the item limits plus a terminator. The caller's arrays must be
    // at least that large, as those of Credentials are.
    copyText(operatorId, 33, parts[0], lengths[0]);
    copyText(coDiv, 4, parts[1], lengths[1]);
    copyText(password, 256, parts[2], lengths[2]);
    return 0;
}
