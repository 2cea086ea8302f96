// Listening, accepting, connecting, addresses and options of the socket layer.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "kernel/config/config.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock_internal.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmsock;

namespace {

constexpr int kListenBacklog = SOMAXCONN;
// The pause after an accept that failed for want of descriptors or memory, so that the accept
// loop does not spin while the shortage lasts.
constexpr useconds_t kShortOfResourcesUs = 20000;

// Failures of accept() that belong to one client or to a passing shortage (accept(2): the
// network errors handed on from the new connection are to be taken as "try again").
bool transientAcceptError(int error) {
    // EMFILE and ENFILE are missing because doAccept deals with them before it asks here.
    switch (error) {
        case ECONNABORTED: case EPROTO: case EPERM: case ENETDOWN: case ENOPROTOOPT:
        case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
        case ETIMEDOUT: case EAGAIN: case ENOBUFS: case ENOMEM:
            return true;
        default:
            return false;
    }
}

// The null and empty tests must come before the comparisons. These are case-sensitive: "Localhost"
// is not taken as the own host and goes through the ordinary lookup.
bool isOwnHost(const char* host) {
    return !host || !*host || strcmp(host, ".") == 0 || strcmp(host, "localhost") == 0 ||
           strcmp(host, "LOCALHOST") == 0;
}

// Resolves `host` (own host, dotted text or a name) to an IPv4 address. On failure records the
// error, reports the failure text of the step that failed (when not null) and answers false.
bool resolveHost(const char* host, in_addr* address, const char* gethostnameFailure,
                 const char* lookupFailure) {
    char own[256];
    // The own host is looked up by its host name rather than set to the loopback address, so the
    // result is whatever address that name resolves to.
    if (isOwnHost(host)) {
        if (gethostname(own, sizeof own) != 0) {
            setErrorFromErrno(errno);
            if (gethostnameFailure) sockReportError(gethostnameFailure);
            return false;
        }
        // gethostname may leave a truncated name without a terminator.
        own[sizeof own - 1] = '\0';
        host = own;
    }
    // Dotted text is finished here without asking the resolver.
    if (inet_pton(AF_INET, host, address) == 1) return true;
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. Only the
    // first address found is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = getaddrinfo(host, nullptr, &hints, &found);
    if (r != 0 || !found) {
        // A lookup that succeeds without a result is recorded as "no such name"; passing on r,
        // which is 0 then, would record no error.
        setErrorFromAddrInfo(r != 0 ? r : EAI_NONAME);
        if (lookupFailure) sockReportError(lookupFailure);
        return false;
    }
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

bool startsWithNumber(const char* text) {
    // One leading minus is skipped: "-5" and "80" count as numbers, "-x" and the empty text do
    // not.
    if (text[0] == '-') ++text;
    return isdigit(static_cast<unsigned char>(text[0])) != 0;
}

// Maps the layer's option codes; false (traced) for unknown ones.
bool getSockOptLevel(int level, int name, int* osLevel, int* osName) {
    if (level == 1)
        *osLevel = SOL_SOCKET;
    else if (level == 2)
        *osLevel = IPPROTO_TCP;
    else {
        trace(0, "getSockOptLevel: invalid level %d\n", level);
        return false;
    }
    switch (name) {
    case 1: *osName = SO_KEEPALIVE; break;
    case 2: *osName = SO_RCVBUF; break;
    case 3: *osName = SO_SNDBUF; break;
    // Code 4 is the one whose meaning depends on the level: SO_DEBUG for level 1, TCP_NODELAY for
    // level 2.
    case 4: *osName = level == 1 ? SO_DEBUG : TCP_NODELAY; break;
    case 5: *osName = SO_LINGER; break;
    case 6: *osName = SO_REUSEADDR; break;
    default: trace(0, "getSockOptLevel: invalid OptName %d\n", name); return false;
    }
    return true;
}

// Finds the listener, waits for a client if the thread has a limit, accepts, notes the peer in the
// thread's record and gives the descriptor a row. Several exits answer -1 with the last error set
// to 0; this is how the caller tells "no client this time, go on" from a broken listener.
int doAccept(int port, int type) {
    SockGlob* g = glob();
    if (!g) return -1;
    logOrTrace(io(4), "doAccept: entry, port %d\n", port);
    int listener = -1;
    // The listener this thread used last saves the search through the table. Both the port and a
    // live socket must match, since the remembered row may belong to another port or have been
    // freed meanwhile.
    if (g->listenRow && g->listenRow->port == port && g->listenRow->socket != -1) {
        std::lock_guard<std::recursive_mutex> lock(tableLock());
        g->listenRow->inUse = 1;
        listener = rowIndex(g->listenRow);
    } else {
        logOrTrace(io(4), "doAccept: searching for entry\n");
        listener = ZMSockFindPort(port);
        if (listener == -1) {
            trace(io(1), "doAccept: not listening on port %d -- fail\n", port);
            return -1;
        }
    }
    ZMSOCKCONTROL* row = GetSockControl(listener);
    if (!row) return -1;
    const int listenFd = row->socket;
    // Without a limit the poll is left out and accept4 itself blocks until a client comes.
    if (g->acceptTimeout > 0) {
        pollfd p{listenFd, POLLIN, 0};
        const int r = pollAlertable(&p, 1, g->acceptTimeout);
        if (r < 0) {
            setErrorFromErrno(errno);
            sockReportError("doAccept: socket select() failed");
            return -1;
        }
        if (r == 0) {
            sockSetLastError(0);
            trace(io(8), "doAccept: timeout %ld millisecs expired: sock %lx, port %d\n",
                  long(g->acceptTimeout), long(listenFd), port);
            return -1;
        }
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    int fd;
    // A signal that interrupts the wait is no failure, so the accept is simply repeated.
    do {
        fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // errno is copied at once, because the trace, refusal and sleep calls below may change it.
        const int error = errno;
        if (error == EMFILE || error == ENFILE) {
            // The client would wait in the queue until a descriptor is free: tell it instead.
            const bool told = refuseWithSpare(listenFd, type);
            trace(io(1), "doAccept: no descriptor left (errno %d), %s\n", error,
                  told ? "a client was refused" : "no client refused");
            // The pause is needed only when nobody was refused: the client is then still queued,
            // and the next accept would fail again immediately. After a refusal the queue is one
            // shorter, so the loop may go on at once.
            if (!told) usleep(kShortOfResourcesUs);
            sockSetLastError(0);
            return -1;
        }
        if (transientAcceptError(error)) {
            // The client went before it was taken, or the system is short of buffers: the
            // listener is sound.
            trace(io(1), "doAccept: accept() failed, errno %d -- skipped\n", error);
            // Only the memory shortages pause, for 20 ms. The other skipped errors concern a
            // single client, and the next one can be accepted without delay.
            if (error == ENOBUFS || error == ENOMEM) usleep(kShortOfResourcesUs);
            sockSetLastError(0);
            return -1;
        }
        setErrorFromErrno(error);
        sockReportError("doAccept: socket accept() failed");
        return -1;
    }
    // sockGetClientAddr compares a row's descriptor with this value to decide whether the address
    // and port noted below belong to it.
    g->acceptedSocket = fd;
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        if (!inet_ntop(AF_INET, &in->sin_addr, g->clientAddress, sizeof g->clientAddress))
            snprintf(g->clientAddress, sizeof g->clientAddress, "??");
        g->clientPort = ntohs(in->sin_port);
    } else {
        snprintf(g->clientAddress, sizeof g->clientAddress, "non-Inet address family %d",
                 int(peer.ss_family));
        g->clientPort = -1;
    }
    trace(io(8), "doAccept: peer %s, port %d\n", g->clientAddress, g->clientPort);
    // The descriptor is handed over with this call; on -1 it is not closed here.
    const int index = setupZMSOCKCONTROL(fd, type, 1, kSockRefusalNoSocket);
    if (index == -1) {
        // The descriptor number may be given out again, so it is forgotten; otherwise a later
        // connection with the same number would be answered with this client's address.
        g->acceptedSocket = -1;
        sockSetLastError(0);
        return -1;
    }
    // Despite its name this call turns keep-alive off. Its result is ignored: a connection on
    // which the option fails is still usable.
    sockSetKeepAlive(index);
    return index;
}

int doConnect(const char* host, int port, int type) {
    in_addr address{};
    // The host is resolved before a socket is opened, so a failed lookup leaves nothing to close.
    if (!resolveHost(host, &address, "doConnect: gethostname failed",
                     "doConnect: gethostbyname failed"))
        return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setErrorFromErrno(errno);
        sockReportError("doConnect: socket() failed");
        return -1;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    target.sin_addr = address;
    int r;
    do {
        r = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // The error is recorded first, because the formatting, reporting and closing below may
        // change errno.
        setErrorFromErrno(errno);
        char hostText[INET_ADDRSTRLEN] = "";
        char message[384];
        // For the own host the resolved address is shown, since `host` may be null or just "." and
        // would say nothing.
        snprintf(message, sizeof message, "doConnect: connect failed: Host '%s', port %d",
                 isOwnHost(host) ? inet_ntop(AF_INET, &address, hostText, sizeof hostText)
                                 : host,
                 port);
        sockReportError(message);
        close(fd);
        return -1;
    }
    return setupZMSOCKCONTROL(fd, type, 0);
}

}  // namespace

int sockGetServicePort(const char* serviceName, const char* configKey, int defaultPort) {
    const char* value = configKey && *configKey ? getConfigValue(configKey) : nullptr;
    // A configured value settles the matter even when it is unusable: "abc" answers -1 and does
    // not fall back to the service or the default. atoi stops at the first non-digit, so "8080x"
    // gives 8080.
    if (value && *value) return startsWithNumber(value) ? atoi(value) : -1;
    if (serviceName && *serviceName) {
        servent entry;
        servent* found = nullptr;
        char buffer[1024];
        // The reentrant lookup keeps its result in the local buffer, so threads do not overwrite
        // each other's entry. Any failure, even an entry too large for the buffer, falls through
        // to the default port.
        if (getservbyname_r(serviceName, "tcp", &entry, buffer, sizeof buffer, &found) == 0 &&
            found)
            return ntohs(uint16_t(found->s_port));
    }
    return defaultPort;
}

int sockListen(const char* serviceName, const char* configKey, int* portInOut) {
    SockGlob* g = glob();
    if (!g || !portInOut) return -1;
    int port = *portInOut;
    // A requested port of 0 skips the configuration and the service name altogether. A configured
    // "0" still reaches the code below as 0 and also lets the system choose.
    if (port != 0) port = sockGetServicePort(serviceName, configKey, port);
    if (port == -1) return -1;
    trace(io(4), "sockListen: svc '%s', envVar '%s', port %d\n", serviceName ? serviceName : "",
          configKey ? configKey : "", port);
    int index = ZMSockFindPort(port);
    if (index != -1) {
        ZMSOCKCONTROL* row = GetSockControl(index);
        *portInOut = row->port;
        // Remembering the row here lets this thread's next doAccept skip the search, even if
        // another thread opened the listener.
        g->listenRow = row;
        logOrTrace(io(4), "sockListen: already listening on port %d, sockRef %d, socket 0x%x\n",
                   row->port, index, unsigned(row->socket));
        return index;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setErrorFromErrno(errno);
        sockReportError("sockListen: create socket failed");
        return -1;
    }
    const int one = 1;
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT. The result is not checked; if the option matters, the bind below fails and is
    // reported.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(uint16_t(port));
    // The first step that fails sets this text and the later steps are skipped, so errno still
    // belongs to that step when the shared clean-up records it.
    const char* failure = nullptr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        failure = "sockListen: bind socket failed";
    } else if (port == 0) {
        socklen_t length = sizeof local;
        // After a bind to port 0 only the system knows the port. It is read back because the row,
        // the trace and the caller need the real number.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            failure = "sockListen: getsockname failed";
        else {
            port = ntohs(local.sin_port);
            trace(io(4), "sockListen: port %d assigned\n", port);
        }
    }
    // The system's largest queue: with a short one a burst of connects overflows it, and Linux
    // then drops the clients' last handshake packets; such a client believes it is connected
    // and, since the server speaks first, waits for ever.
    if (!failure && listen(fd, kListenBacklog) != 0)
        failure = "sockListen: listen for connect failed";
    if (failure) {
        setErrorFromErrno(errno);
        sockReportError(failure);
        close(fd);
        return -1;
    }
    index = setupZMSOCKCONTROL(fd, 0, 1);
    if (index == -1) {
        logOrTrace(io(4), "sockListen: new listen failed\n");
        return -1;
    }
    // The spare has to be set aside now, while descriptors are available; doAccept draws on it
    // through refuseWithSpare once the process has run out.
    keepSpareDescriptor();
    ZMSOCKCONTROL* row = GetSockControl(index);
    {
        // The port is what marks a row as a listener and lets other threads find it. It is written
        // under the table lock and only after listen() has succeeded, so a search by port cannot
        // meet a socket that is not yet listening.
        std::lock_guard<std::recursive_mutex> lock(tableLock());
        row->port = port;
    }
    g->listenRow = row;
    logOrTrace(io(4), "sockListen: new listen on port %d, sockref %d, sock 0x%x, backlog %d\n",
               port, index, unsigned(fd), kListenBacklog);
    *portInOut = port;
    return index;
}

int typedSockOpen(const char* host, int port, int type, int listen) {
    // The range is tested before the shift, so only bits 0 and 1 can be asked for: type 1 gives 1
    // << 1 = 2, which is SOCK_TYPE_TLS_BIT. A refusal here records no error.
    if (type < 0 || type > 1 || !(enabledTypes() & (1 << type))) return -1;
    return listen ? doAccept(port, type) : doConnect(host, port, type);
}

int sockOpen(const char* host, int port, int listen) { return typedSockOpen(host, port, 0, listen); }

int sockGetClientAddr(int sock, char* address, int length, int* port) {
    SockGlob* g = glob();
    ZMSOCKCONTROL* row = sock == -1 ? nullptr : GetSockControl(sock);
    // The record holds one client only. Once the thread accepts another connection, the earlier
    // one is answered as "Unknown" although its row is still open.
    const bool known = g && row && row->socket != -1 && row->socket == g->acceptedSocket;
    const char* text = known ? g->clientAddress : "Unknown";
    if (address && length > 0) snprintf(address, size_t(length), "%s", text);
    if (port) *port = known ? g->clientPort : -1;
    trace(io(8), "sockGetClientAddr: sock %x = '%s', port %d%s\n",
          unsigned(row ? row->socket : -1), text, known ? g->clientPort : -1,
          known ? "" : " -- Failed");
    return known ? 1 : 0;
}

int sockGetHostAddress(const char* host, char* address, int length) {
    in_addr resolved{};
    char text[INET_ADDRSTRLEN] = "";
    // With null texts a failed lookup is recorded as the thread's last error but not reported to
    // the logs.
    const bool ok = resolveHost(host, &resolved, nullptr, nullptr) &&
                    inet_ntop(AF_INET, &resolved, text, sizeof text) != nullptr;
    if (!ok) text[0] = '\0';
    if (address && length > 0) snprintf(address, size_t(length), "%s", text);
    trace(io(8), "sockGetHostAddress: '%s' to '%s'%s\n", host ? host : "", text,
          ok ? "" : " -- Failed");
    return ok ? 1 : 0;
}

// Takes a descriptor, not a row index; sockSetOptionIdx is the form for rows.
int sockSetOption(int fd, int level, int name, const void* value, int length, const char* label) {
    int osLevel, osName;
    if (!getSockOptLevel(level, name, &osLevel, &osName) || !value || length <= 0) return 0;
    if (setsockopt(fd, osLevel, osName, value, socklen_t(length)) != 0) {
        setErrorFromErrno(errno);
        char message[160];
        // Only a four-byte value can be read as an int for the message; for other lengths "..."
        // stands in its place.
        if (length == 4)
            snprintf(message, sizeof message, "sockSetOption: >>> setsockopt %s=%d failed <<<",
                     label ? label : "", *static_cast<const int*>(value));
        else
            snprintf(message, sizeof message, "sockSetOption: >>> setsockopt %s=... failed <<<",
                     label ? label : "");
        sockReportError(message);
        return 0;
    }
    // The dump line is formatted only when the trace call answers that it wrote something, and it
    // shows at most the first 32 bytes of the value.
    if (trace(io(4), "sockSetOption: setsockopt %s=", label ? label : "") > 0) {
        char line[200];
        formatDumpLine(line, static_cast<const unsigned char*>(value), length < 32 ? length : 32,
                       0, false);
        trace(io(4), "%s\n", line);
    }
    return 1;
}

int sockSetOptionIdx(int sock, int level, int name, const void* value, int length,
                     const char* label) {
    const int fd = sockGetSocket(sock);
    // An invalid or free row ends here with 0, before any system call.
    return fd == -1 ? 0 : sockSetOption(fd, level, name, value, length, label);
}

int sockGetOption(int sock, int level, int name, const char* label) {
    const int fd = sockGetSocket(sock);
    int osLevel, osName;
    if (fd == -1) return -1;
    if (!getSockOptLevel(level, name, &osLevel, &osName)) {
        trace(io(4), "sockGetOption: Unknown getsockopt option %s (%d)\n", label ? label : "",
              name);
        return -1;
    }
    int value = 0;
    // Only an int's worth is fetched. For SO_LINGER, whose value is a larger structure, that is
    // its first member, the on/off flag.
    socklen_t length = sizeof value;
    if (getsockopt(fd, osLevel, osName, &value, &length) != 0) {
        setErrorFromErrno(errno);
        char message[160];
        snprintf(message, sizeof message, "sockGetOption: getsockopt %s failed",
                 label ? label : "");
        sockReportError(message);
        return -1;
    }
    trace(io(4), "sockGetOption: getsockopt %s=%d\n", label ? label : "", value);
    return value;
}

int sockSetKeepAlive(int sock) {
    const int off = 0;
    return sockSetOptionIdx(sock, 1, 1, &off, sizeof off, "SO_KEEPALIVE");
}
