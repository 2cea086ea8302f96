// The client connection: open and close, socket options and the data calls.
#include "kernel/srck/terminal/client_conn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "kernel/config/config.h"
#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/context/session_host.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// Carries a session thread's client connection from open to close. OpenClient leads through
// AcceptClient to initializeSocket, which attaches a new ClientContext to the thread context; the
// later calls look that pointer up again each time. Incoming bytes pass from TelnetRead into the
// decoded ring and leave it through TelnetReadQue, while ClientWrite escapes outgoing bytes
// itself. The read, write, pending and discard calls hold the context's recursive lock while they
// use it. Once errorState is set, reads and writes fail before they touch the socket.
constexpr int io(int level) { return TR_AREA_IO * 16 + level; }
constexpr const char kNoDelayKey[] = "kalvo.virtualMachine.network.listener.interactive.enableNoDelay";
constexpr uint32_t kSocketEvent = 0xC0000001u;
constexpr int kEscapeBuffer = 8192;

std::atomic<bool> gOpenClientFails{false};

ClientContext* context() { return threadContext().clientContext; }

bool ioLevel(int level) { return TrLevels()[TR_AREA_IO] >= level; }

// "User thread 0x%lx socket <what> status: 0x%lx error: %d ( %d )" to the event log.
void reportSocketEvent(const char* what, int status, int errorClass, int raw) {
    char text[160];
    snprintf(text, sizeof text, "User thread 0x%lx socket %s status: 0x%lx error: %d ( %d )",
             thThreadId(), what, static_cast<unsigned long>(status), errorClass, raw);
    evtReport(EVT_INFORMATION, kSocketEvent, 1, text);
}

// The io level 8 dump of the data of a read or write ("ClientRead: 3 bytes:"), which obeys the
// socket layer's no-dump switch.
void dumpData(const char* call, const void* bytes, int length) {
    if (!ioLevel(8)) return;
    // With dumps switched off the length is still traced, only the bytes are withheld.
    if (sockGetNoDump()) {
        trace(io(8), "%s: %d bytes: (%d bytes not shown)\n", call, length, length);
        return;
    }
    trace(io(8), "%s: %d bytes:\n", call, length);
    TrDump(bytes, length, 0);
}

void setSocketOptions(int socket) {
    // The option is written only when it does not already read back as 1.
    if (sockGetOption(socket, 1, 1, "SO_KEEPALIVE") != 1) {
        const int on = 1;
        sockSetOptionIdx(socket, 1, 1, &on, sizeof on, "SO_KEEPALIVE");
    }
    // Traced before the no-delay step below, so the TCP_NODELAY value shown is the one from before
    // any change here.
    if (ioLevel(4)) {
        trace(io(4), "initializeSocket: SO_RCVBUF %d, SO_SNDBUF %d, TCP_NODELAY %d\n",
              sockGetOption(socket, 1, 2, "SO_RCVBUF"), sockGetOption(socket, 1, 3, "SO_SNDBUF"),
              sockGetOption(socket, 2, 4, "TCP_NODELAY"));
    }
    if (getConfigBool(kNoDelayKey) == 1) {
        const int on = 1;
        sockSetOptionIdx(socket, 2, 4, &on, sizeof on, "TCP_NODELAY");
    }
}

// Sends one run of bytes; false on a failed send.
bool sendRun(int socket, const uint8_t* bytes, int length, int* total) {
    // An empty run succeeds, so ClientWrite can flush its buffer at the end without asking whether
    // anything is left in it.
    if (length <= 0) return true;
    const int n = sockSend(socket, bytes, length);
    // A short send counts as a failure too, and its bytes are not added to the total.
    if (n != length) return false;
    *total += n;
    return true;
}

}  // namespace

void setOpenClientFails(bool fail) { gOpenClientFails = fail; }

int OpenClient() {
    if (gOpenClientFails.load()) return 1;
    if (!sockInit()) return -1;
    if (isBusMode()) return 1;
    if (!AcceptClient()) return 1;
    if (GlobalStructure* gs = threadContext().pGS) gs->terminal.socketSession = true;
    return 0;
}

int AcceptClient() {
    // Tested before any context is made, so a refused client leaves nothing to free.
    if (sessionHostSettings().shuttingDown.load()) {
        sockPrint("ServiceTerminating\n");
        return 0;
    }
    if (!initializeSocket(threadContext().clientSocket)) {
        trace(io(1), "AcceptClient: initializeSocket failed\n");
        return 0;
    }
    return 1;
}

int initializeSocket(int socket) {
    ThreadContext& tc = threadContext();
    auto* c = new (std::nothrow) ClientContext;
    if (!c) {
        sockPrint("initializeSocket: malloc failed\n");
        // Without a context CloseClient would return at once, so the socket has to be closed here
        // and its row number forgotten.
        sockClose(socket);
        if (tc.clientSocket == socket) tc.clientSocket = -1;
        return 0;
    }
    c->socket = socket;
    tc.clientContext = c;
    // A time-out set before the connection existed takes effect here. The pending value is not
    // reset, so a later context of this thread starts with it as well.
    TelnetInit(&c->telnet, socket, tc.pendingReadTimeout);
    if (TelnetNegotiate(&c->telnet) != 0) return 0;
    setSocketOptions(socket);
    return 1;
}

void CloseClient() {
    ThreadContext& tc = threadContext();
    ClientContext* c = tc.clientContext;
    // The pointer is cleared below, so a second call ends here.
    if (!c) return;
    // After this the SQL timer cannot reach the context any more.
    UTBSetClientContext(nullptr);
    if (isBusMode()) {
        busSockClose();
    } else if (c->socket != -1) {
        sockClose(c->socket);
        if (tc.clientSocket == c->socket) tc.clientSocket = -1;
    }
    c->socket = -1;
    tc.clientContext = nullptr;
    delete c;
}

void SetClientSocketArg(const char* text, int kind) {
    ThreadContext& tc = threadContext();
    // Empty or null text leaves the present socket row alone; the listener kind is stored either
    // way.
    if (text && text[0]) tc.clientSocket = int32_t(strtol(text, nullptr, 10));
    tc.listenerKind = kind;
}

ClientContext* GetClientContext() { return context(); }
void SetClientContext(ClientContext* c) { threadContext().clientContext = c; }

void ClientInitDefaults() {
    ThreadContext& tc = threadContext();
    tc.lfFilter = 1;
    tc.pendingReadTimeout = 0;
}

void ClientSetLfFilter(int on) { threadContext().lfFilter = on ? 1 : 0; }

void ClientSetTimeout(int value) {
    if (ClientContext* c = context()) {
        // The SQL timer thread may be working on the same telnet state.
        std::lock_guard<std::recursive_mutex> guard(c->lock);
        c->telnet.readTimeout = value;
    } else {
        threadContext().pendingReadTimeout = value;
    }
}

int ClientConnected() {
    const ClientContext* c = context();
    // Reads only the flag and does not probe the socket: a lost peer shows here after a read,
    // write or pending call has noticed it.
    return c && c->telnet.errorState != 1 ? 1 : 0;
}

int ClientSocket() {
    const ClientContext* c = context();
    return c ? c->socket : -1;
}

int sockConnectPlain(const char* host, int port) { return typedSockOpen(host, port, 0, 0); }

int ClientRead(void* buffer, int length) {
    ClientContext* c = context();
    if (!c || c->telnet.errorState) {
        trace(io(8), "ClientRead: socket %s\n", c ? "in Error State" : "context null");
        return -1;
    }
    if (!buffer || length <= 0) return -1;
    // Held even while TelnetRead waits for the client. ClientPendingCharsOf only tries the lock,
    // so the timer thread gets 0 instead of waiting along.
    std::lock_guard<std::recursive_mutex> guard(c->lock);
    TelnetState* ts = &c->telnet;
    auto* out = static_cast<uint8_t*>(buffer);
    for (;;) {
        // The socket is read only when no decoded byte is left. Input that held nothing but telnet
        // commands leaves the queue empty, and the loop reads again.
        if (TelnetQueueCount(ts) == 0) {
            const int r = TelnetRead(ts);
            if (r < 0) {
                int raw = 0;
                const int errorClass = sockGetLastError(&raw);
                // Only error class -2 makes the failure permanent; after other failures, such as a
                // time-out, the next call tries again.
                if (errorClass == -2) ts->errorState = 1;
                reportSocketEvent("read", r, errorClass, raw);
                // Puts the raw error back for the caller, in case the reporting above changed it.
                sockSetLastError(raw);
                return r;
            }
            continue;
        }
        int got = 0;
        TelnetReadQue(ts, out, length, &got);
        // Only an LF that arrives as a read of its own is filtered. With CR LF waiting, a read of
        // length 1 returns CR and the next one drops the LF, while a read of length 10 returns
        // both.
        if (got == 1 && out[0] == '\n' && threadContext().lfFilter) {
            GlobalStructure* gs = threadContext().pGS;
            if (!(isBusMode() && gs && gs->guiMode)) continue;
            out[0] = '\r';
        }
        if (got == 0) continue;
        dumpData("ClientRead", out, got);
        return got;
    }
}

int ClientWrite(const void* bytes, int length) {
    if (!context() && isBusMode()) OpenClient();
    ClientContext* c = context();
    if (!c || c->telnet.errorState) {
        trace(io(8), "ClientWrite: socket %s\n", c ? "in Error State" : "context null");
        return -1;
    }
    if (length == 0) return 0;
    if (!bytes || length < 0) return -1;
    std::lock_guard<std::recursive_mutex> guard(c->lock);
    const auto* p = static_cast<const uint8_t*>(bytes);
    int total = 0;
    bool ok = true;
    // The escaped bytes (each 255 doubled) go out in as few sends as the buffer allows.
    uint8_t escaped[kEscapeBuffer];
    int used = 0;
    for (int i = 0; i < length && ok; ++i) {
        escaped[used++] = p[i];
        if (p[i] == telnet::IAC) escaped[used++] = p[i];
        // One pass adds at most two bytes. Flushing at 8191 means a pass starts with at most 8190
        // bytes in use, so a doubled 255 still ends within the 8192.
        if (used >= kEscapeBuffer - 1) {
            ok = sendRun(c->socket, escaped, used, &total);
            used = 0;
        }
    }
    if (ok) ok = sendRun(c->socket, escaped, used, &total);
    if (!ok) {
        int raw = 0;
        const int errorClass = sockGetLastError(&raw);
        // Classes 0 and -3 fail this call but leave the connection usable; any other class sets
        // the error state.
        if (errorClass == -2) {
            c->telnet.errorState = 1;
        } else if (errorClass != 0 && errorClass != -3) {
            sockReportError("ClientWrite: failed");
            c->telnet.errorState = 1;
        }
        if (c->telnet.errorState) reportSocketEvent("write", -1, errorClass, raw);
        return -1;
    }
    // The total counts doubled bytes, so it differs whenever the data held a 255: the bytes 1,
    // 255, 2 go out as four, and the caller still gets 3.
    if (ioLevel(7) && total != length)
        trace(io(7), "ClientWrite: sockSend() total len %d (buflen was %d)\n", total, length);
    dumpData("ClientWrite", bytes, length);
    return length;
}

int BinaryClientWrite(const void* bytes, int length) {
    ClientContext* c = context();
    if (!c || c->telnet.errorState) {
        trace(io(1), "BinaryClientWrite: socket %s\n", c ? "in Error State" : "context null");
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(c->lock);
    // A failed send is only returned; unlike ClientWrite, this call leaves errorState unchanged.
    return sockSend(c->socket, bytes, length) == length ? length : -1;
}

int ClientPendingChars() {
    ClientContext* c = context();
    if (!c || c->socket == -1) return 0;
    if (c->telnet.errorState) return -1;
    std::lock_guard<std::recursive_mutex> guard(c->lock);
    const int available = sockBytesAvailable(c->socket);
    // Read only when bytes are there, so that this call does not wait for the client.
    if (available > 0) TelnetRead(&c->telnet);
    // A peer that is gone leaves nothing to read: every later read would fail.
    if (available < 0) c->telnet.errorState = 1;
    // TelnetCheckBreak clears the flag, so one break gives one -1 and the next call returns the
    // count again.
    if (available < 0 || TelnetCheckBreak()) return -1;
    return TelnetQueueCount(&c->telnet);
}

int ClientPendingCharsOf(ClientContext* other) {
    if (!other) return 0;
    std::unique_lock<std::recursive_mutex> lock(other->lock, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    ClientContext* own = context();
    // ClientPendingChars works on the calling thread's context, so the other one is installed for
    // the call and the own one put back. It locks again inside, which the recursive mutex permits.
    SetClientContext(other);
    const int pending = ClientPendingChars();
    SetClientContext(own);
    return pending;
}

int ClientPeekChar(int distance) {
    const ClientContext* c = context();
    if (!c || c->socket == -1) return -1;
    const TelnetState& ts = c->telnet;
    // The index wraps: with the read position on the last slot, distance 1 gives slot 0. Nothing
    // checks that the slot holds waiting data, so the distance must be below the pending count.
    return ts.decoded[(ts.decodedRead + distance) % kTelnetRing];
}

void ClientDiscard(int count) {
    ClientContext* c = context();
    if (!c || count <= 0) return;
    std::lock_guard<std::recursive_mutex> guard(c->lock);
    // Bytes are removed by reading them into a scratch buffer. It is as large as the ring, and
    // larger counts are cut to that size.
    uint8_t scratch[kTelnetRing];
    int got = 0;
    TelnetReadQue(&c->telnet, scratch, count < kTelnetRing ? count : kTelnetRing, &got);
}

int TelnetCheckBreak() {
    ClientContext* c = context();
    if (!c || !c->telnet.breakFlag) return 0;
    c->telnet.breakFlag = 0;
    return 1;
}

int ClientBreakTyped() {
    const ClientContext* c = context();
    return c ? c->telnet.breakTyped : 0;
}

void ClientClearBreakTyped() {
    if (ClientContext* c = context()) c->telnet.breakTyped = 0;
}

TelnetState* ClientTelnetState() {
    ClientContext* c = context();
    return c ? &c->telnet : nullptr;
}

int setTerminalType(char* typeBuffer) {
    trace(io(2), ">> setTerminalType\n");
    const GlobalStructure* gs = threadContext().pGS;
    // A type that is already set is kept. The longer name has 8 characters, hence the 9 bytes the
    // buffer needs.
    if (context() && typeBuffer && typeBuffer[0] == '\0')
        strcpy(typeBuffer, gs && gs->terminal.guiSession ? "GUICLR" : "DECVT220");
    const int set = typeBuffer && typeBuffer[0] ? 1 : 0;
    trace(io(2), "<< setTerminalType: '%s'\n", typeBuffer ? typeBuffer : "");
    return set;
}
