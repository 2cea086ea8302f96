// Refusals: telling a client that the server cannot take its session, and the spare descriptor
// that lets the accepting thread do so when the process has no descriptor left.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock_internal.h"

using namespace zmsock;

namespace {

std::mutex gSpareLock;
int gSpare = -1;  // kept open so that one descriptor can always be freed for a refusal

int refusalLine(char* line, int size, const char* reason) {
    const int n = snprintf(line, size_t(size), kSockRefusalFormat, reason ? reason : "");
    return n < 0 ? 0 : n < size ? n : size - 1;
}

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads and drops what the client still sends until it closes or `ms` pass (0: only what has
// arrived), so that the close that follows is an orderly one: closing with unread bytes resets
// the connection, and a reset throws away what the server has not yet handed to the network.
void drainUntilClosed(int fd, int ms) {
    const int64_t end = nowMs() + ms;
    char buffer[512];
    for (;;) {
        const int64_t left = end - nowMs();
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, left > 0 ? int(left) : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
}

}  // namespace

int sockRefuse(int sock, const char* reason, int lingerMs) {
    ZMSOCKCONTROL* row = sock == -1 ? nullptr : GetSockControl(sock);
    if (!row || row->socket == -1 || row->port != -1) return 0;
    char line[200];
    const int length = refusalLine(line, sizeof line, reason);
    const bool sent = sockSend(sock, line, length) == length;
    trace(io(1), "sockRefuse: sock %x, '%s'%s\n", unsigned(row->socket), reason ? reason : "",
          sent ? "" : " -- not sent");
    if (sent && row->type == 0) {
        shutdown(row->socket, SHUT_WR);
        drainUntilClosed(row->socket, lingerMs);
    }
    sockClose(sock);
    return sent ? 1 : 0;
}

namespace zmsock {

void refuseDescriptor(int fd, int type, const char* reason) {
    if (type == 0) {
        char line[200];
        const int length = refusalLine(line, sizeof line, reason);
        // A fresh connection's send buffer always takes one line: never wait for it.
        if (send(fd, line, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL) != length)
            trace(io(1), "refuseDescriptor: fd %d, the line was not sent\n", fd);
        shutdown(fd, SHUT_WR);
        drainUntilClosed(fd, 0);
    }
    trace(io(1), "refuseDescriptor: fd %d, '%s'\n", fd, reason ? reason : "");
    close(fd);
}

void keepSpareDescriptor() {
    std::lock_guard<std::mutex> lock(gSpareLock);
    if (gSpare == -1) gSpare = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool refuseWithSpare(int listenFd, int type) {
    std::lock_guard<std::mutex> lock(gSpareLock);
    if (gSpare == -1) return false;
    close(gSpare);
    gSpare = -1;
    int fd;
    do {
        fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) refuseDescriptor(fd, type, kSockRefusalNoSocket);
    gSpare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

void closeSpareDescriptor() {
    std::lock_guard<std::mutex> lock(gSpareLock);
    if (gSpare != -1) close(gSpare);
    gSpare = -1;
}

}  // namespace zmsock
