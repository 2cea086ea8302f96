// Receiving, sending, waiting and connection checks of the socket layer.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock_internal.h"
#include "kernel/zmbus/tls.h"
#include "platform/apc/apc.h"

using namespace zmsock;

namespace {

// pollAlertable has 65 slots and needs one for the call queue, so 64 is the most it accepts. Raise
// both limits together.
constexpr int kMaxWaitSockets = 64;
// sockCheckConnection really tests the socket on every 11th call of a thread and answers from the
// recorded state in between.
constexpr int kProbeInterval = 11;

// All three conditions must hold; any other row is read and written with plain recv and send.
bool secured(const ZMSOCKCONTROL* row) { return row->type == 1 && row->tls && row->tls->secured; }

// Bytes the TLS layer has decrypted and not yet handed out (a byte read ahead among them).
int tlsBuffered(const ZMSOCKCONTROL* row) {
    // poll() sees only what is waiting in the kernel, not bytes already decrypted. Waiting without
    // checking this count first could block while data is at hand.
    return secured(row) ? row->tls->held + tlsPending(row->tls->connection, row->socket) : 0;
}

// Waits up to `ms` for `fd` to become readable: 1 readable, 0 time-out, -1 error.
int waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    const int r = pollAlertable(&p, 1, ms);
    // A hang-up or socket error also makes poll() positive, so 1 means that a receive won't block,
    // not that data is there.
    if (r >= 0) return r > 0 ? 1 : 0;
    return -1;
}

// Unaffected by changes to the wall clock, so a deadline built on it can't jump.
int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One receive: the TLS read on a secured row, else a plain receive. > 0 bytes, 0 the peer
// closed, < 0 an error (recorded for sockLastErrNo).
int ZMsockRecv(ZMSOCKCONTROL* row, char* buffer, int length) {
    if (secured(row)) {
        TlsState& tls = *row->tls;
        // The length test keeps the held byte from being dropped by a call that has no room for
        // it. Only this one byte is returned; whatever else is buffered comes with the next read.
        if (tls.held && length > 0) {
            // The byte the connection check read ahead comes first.
            buffer[0] = char(tls.heldByte);
            tls.held = 0;
            return 1;
        }
        return tlsRecv(tls.connection, buffer, length);
    }
    for (;;) {
        const ssize_t n = recv(row->socket, buffer, size_t(length), 0);
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        setErrorFromErrno(errno);
        return -1;
    }
}

// One send of the rest of a buffer: bytes sent, or -1 (recorded).
int ZMsockSend(ZMSOCKCONTROL* row, const char* buffer, int length) {
    if (secured(row)) return tlsSend(row->tls->connection, buffer, length);
    for (;;) {
        // Without MSG_NOSIGNAL a send on a broken connection raises SIGPIPE, which by default ends
        // the process. With it the send fails with EPIPE, which is recorded as a lost connection.
        // It may take only part of the buffer; sockSend loops over the rest.
        const ssize_t n = send(row->socket, buffer, size_t(length), MSG_NOSIGNAL);
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        setErrorFromErrno(errno);
        return -1;
    }
}

}  // namespace

namespace zmsock {

int pollAlertable(pollfd* fds, unsigned long count, int timeoutMs) {
    constexpr unsigned long kMax = 65;
    pollfd all[kMax];
    if (count >= kMax) return -1;
    const int apcFd = platform::apc::pendingFd();
    for (unsigned long i = 0; i < count; ++i) all[i] = fds[i];
    all[count] = pollfd{apcFd, POLLIN, 0};
    // Without a queue descriptor the extra entry is left out, and only the caller's descriptors
    // are polled.
    const unsigned long n = apcFd >= 0 ? count + 1 : count;
    // Fixed once, so that signals and queued calls don't restart the wait. Time-outs of 0 and -1
    // need no deadline and go to poll() unchanged.
    const int64_t deadline = timeoutMs > 0 ? monotonicMs() + timeoutMs : 0;
    for (;;) {
        int wait = timeoutMs;
        if (timeoutMs > 0) {
            // With a time-out of 1000 ms and a queued call finished after 300 ms, the next poll
            // gets 700. Once the deadline has passed it gets 0, a last look at the sockets.
            const int64_t left = deadline - monotonicMs();
            wait = left > 0 ? int(left) : 0;
        }
        int r = poll(all, nfds_t(n), wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n > count && (all[count].revents & POLLIN)) {
            // The queue's entry is ours, so it must not count in the caller's answer.
            --r;
            platform::apc::runPending();
            all[count].revents = 0;
            // Only the queue woke us, so the wait goes on. A poll that didn't wait has used up its
            // time and answers 0 instead.
            if (r == 0 && wait != 0) continue;
        }
        // Overwrites whatever the caller had in `revents`; on an error they are left untouched.
        for (unsigned long i = 0; i < count; ++i) fds[i].revents = all[i].revents;
        return r;
    }
}

bool connectionAlive(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        setErrorFromErrno(errno);
        return false;
    }
    // POLLHUP alone isn't taken as closed, since unread data may remain; the peek below decides.
    if (p.revents & (POLLERR | POLLNVAL)) return false;
    if (r == 0) return true;
    char byte;
    // Peeking leaves the byte in place for the next real receive, and for the TLS layer on a
    // secured row.
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) return false;  // the peer has closed
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    setErrorFromErrno(errno);
    return false;
}

}  // namespace zmsock

// Collects up to `length` bytes, waiting firstWaitTimeout for the first piece and chunkTimeout for
// each further one. If 40 of 100 bytes arrive and then nothing more in time, the answer is 40; a
// time-out before any data gives 0. A close by the peer gives -2.
int sockRecv(int sock, void* buffer, int length) {
    SockGlob* g = glob();
    if (!g) {
        trace(io(1), "sockRecv: pGlob null\n");
        return -1;
    }
    ZMSOCKCONTROL* row = sock == -1 ? nullptr : GetSockControl(sock);
    if (!row || row->socket == -1 || !buffer) {
        trace(io(1), "sockRecv: invalid sock\n");
        return -1;
    }
    if (length <= 0) {
        trace(io(1), "sockRecv: buflen <= 0: Returning timeout?\n");
        return 0;
    }
    char* out = static_cast<char*>(buffer);
    int total = 0;
    int last = 0;
    int wait = g->firstWaitTimeout;
    while (total < length) {
        if (tlsBuffered(row) == 0) {
            // A time-out of 0 in the thread's record means no limit, which poll() expects as -1.
            const int ready = waitReadable(row->socket, wait == 0 ? -1 : wait);
            if (ready < 0) {
                setErrorFromErrno(errno);
                sockReportError("sockRecv: select() failed\n");
                return -1;
            }
            if (ready == 0) {
                trace(io(3), "sockRecv: timeout returning %d\n", total);
                return total;
            }
        }
        last = ZMsockRecv(row, out + total, length - total);
        if (last <= 0) {
            trace(io(3), "sockRecv: error from ZMsockRecv=%d\n", last);
            break;
        }
        total += last;
        // A chunk time-out of -1 means not to wait for more: the first piece is returned as it
        // came.
        if (g->chunkTimeout == -1) break;
        wait = g->chunkTimeout;
    }
    if (last == 0) {
        // An orderly close sets no errno, so -2 is stored directly. sockLastErrNo and
        // sockCheckConnection then see the connection as lost.
        g->lastError = -2;
        return -2;
    }
    if (last < 0) {
        // Called for its side effect of storing the folded error in the thread's record.
        sockLastErrNo();
        return last;
    }
    if (dumpWanted()) {
        char header[64];
        snprintf(header, sizeof header, "sockRecv: sock %x, %d bytes:\n", unsigned(row->socket),
                 total);
        dumpBytes(header, out, total);
    }
    return total;
}

int sockSend(int sock, const void* buffer, int length) {
    ZMSOCKCONTROL* row = sock == -1 ? nullptr : GetSockControl(sock);
    const bool open = row && row->socket != -1;
    // Dumped ahead of the checks, so an attempt on a closed socket shows up too, marked "Socket
    // not open".
    if (length > 0 && dumpWanted()) {
        char header[96];
        snprintf(header, sizeof header, "sockSend: %ssock %x, buflen %d:\n",
                 open ? "" : "Socket not open -- ", open ? unsigned(row->socket) : 0u, length);
        dumpBytes(header, buffer, length);
    }
    if (length == 0) return 0;
    if (!open || !buffer || length < 0) return -1;
    const char* p = static_cast<const char*>(buffer);
    int total = 0;
    while (total < length) {
        const int n = ZMsockSend(row, p + total, length - total);
        if (n <= 0) {
            const int code = sockLastErrNo();
            // A lost connection or an operation in progress is left to the caller without a
            // report; other errors are traced and reported. After a failure the bytes already sent
            // aren't told to the caller.
            if (code != -2 && code != -3) {
                trace(io(7), "sockSend: error, sockLastErrNo %d\n", code);
                sockReportError("sockSend: send failed");
            }
            return -1;
        }
        total += n;
    }
    return total;
}

int sockWait(int count, const int* socks, int* flags, int milliseconds) {
    SockGlob* g = glob();
    pollfd fds[kMaxWaitSockets];
    int positions[kMaxWaitSockets];
    int used = 0;
    int buffered = 0;  // rows whose TLS layer already holds bytes
    if (flags)
        for (int i = 0; i < count; ++i) flags[i] = 0;
    // Unusable entries are skipped, so poll indexes and caller indexes differ, and `positions`
    // links them. If `socks` is {-1, 7, 9} and both rows are open, `positions` holds 1 and 2. Once
    // 64 sockets are collected, later entries aren't watched.
    for (int i = 0; socks && i < count && used < kMaxWaitSockets; ++i) {
        if (socks[i] == -1) continue;
        ZMSOCKCONTROL* row = GetSockControl(socks[i]);
        if (!row || row->socket == -1) continue;
        fds[used] = pollfd{row->socket, POLLIN, 0};
        positions[used] = i;
        if (tlsBuffered(row) > 0) {
            fds[used].revents = POLLIN;
            ++buffered;
        }
        ++used;
    }
    int timeout = milliseconds;
    // -1 selects the thread's default, and a result of 0 or less then waits without limit, so 0
    // milliseconds is no quick check. Buffered TLS bytes must be considered last, or their 0 would
    // be turned into an endless wait.
    if (timeout == -1) timeout = g ? g->firstWaitTimeout : 0;
    if (timeout <= 0) timeout = -1;
    if (buffered > 0) timeout = 0;
    int ready;
    ready = pollAlertable(fds, unsigned(used), timeout);
    if (ready < 0) {
        setErrorFromErrno(errno);
        char text[200];
        sockErrText(text, sizeof text);
        trace(io(1), "sockWait: %s", text);
        for (int i = 0; i < used; ++i) trace(io(1), "sockWait:   socket %x\n", unsigned(fds[i].fd));
        sockReportError("sockWait: select() failed");
        return -1;
    }
    int readable = 0;
    for (int i = 0; i < used; ++i) {
        // Asked again because pollAlertable has replaced `revents`, and poll() knows nothing of
        // decrypted bytes.
        const bool tlsReady = socks && tlsBuffered(GetSockControl(socks[positions[i]])) > 0;
        // Hang-up and error count as readable, so that the caller's next receive picks up the
        // close or the failure.
        if (tlsReady || (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
            ++readable;
            if (flags) flags[positions[i]] = 1;
        }
    }
    return readable;
}

int sockCheckConnection(int sock) {
    SockGlob* g = glob();
    if (!g) return 0;
    ZMSOCKCONTROL* row = sock == -1 ? nullptr : GetSockControl(sock);
    if (!row || row->socket == -1) return 0;
    // The counter belongs to the thread, not the socket: ten calls answer from lastError, and the
    // eleventh probes whichever socket it was given.
    if (++g->checkCount >= kProbeInterval) {
        g->checkCount = 0;
        if (connectionAlive(row->socket)) return 1;
        char text[200];
        sockErrText(text, sizeof text);
        trace(io(8), "sockCheckConnection: dummy send() error: %s\n", text);
        return 0;
    }
    return g->lastError == -2 ? 0 : 1;
}

// Answers the bytes ready to read, 0 for an open but idle connection, and -1 for a closed or
// unusable one.
int sockBytesAvailable(int sock) {
    ZMSOCKCONTROL* row = sock == -1 ? nullptr : GetSockControl(sock);
    if (!row || row->socket == -1) return -1;
    if (secured(row)) {
        const int pending = tlsBuffered(row);
        // Comes before the connection check, so bytes already decrypted are still offered after
        // the peer has closed.
        if (pending > 0) return pending;
        if (!connectionAlive(row->socket)) return -1;
        if (waitReadable(row->socket, 0) != 1) return 0;
        // Records on the wire that the TLS layer has not read: data, or the peer's close alert,
        // which leaves the socket readable for ever unless it is read here.
        const int n = tlsReadNoWait(row->tls->connection, row->socket, &row->tls->heldByte);
        if (n < 0) return -1;
        // Nothing was held at this point, so no earlier byte is lost. Reading one byte makes the
        // TLS layer decrypt the record: with 100 bytes in it, 1 held and 99 pending add up to 100.
        row->tls->held = n;
        return tlsBuffered(row);
    }
    int count = 0;
    if (ioctl(row->socket, FIONREAD, &count) < 0) {
        setErrorFromErrno(errno);
        return sockLastErrNo() == -3 ? count : -1;
    }
    if (count > 0) return count;
    // A count of 0 fits both an idle connection and one the peer has closed; the probe tells them
    // apart.
    return connectionAlive(row->socket) ? 0 : -1;
}
