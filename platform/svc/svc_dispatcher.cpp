// Service side of the service layer: the dispatcher, the control handler and status reports.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/svc/svc_internal.h"

namespace platform::svc {

// The one service this process runs, while its dispatcher runs.
struct StatusHandle {
    std::string name;
    std::string folder;
    std::string servicesDir;
    // Null until registerServiceCtrlHandler stores one; a control that arrives before that is
    // answered with the current status and has no other effect.
    HandlerFunction handler = nullptr;
    // The last status that reached the disk: publish updates it only after the record was written,
    // so replies on the socket agree with the file.
    ServiceStatus status;
    // Taken from the start-pending record and repeated in each later one, because currentStatus
    // compares it with /proc to tell this process from another that got the same pid.
    unsigned long long startTime = 0;
};

namespace {

using namespace detail;

std::mutex gLock;             // guards gActive and its fields
StatusHandle* gActive = nullptr;

// Writes the status record; with gLock held.
bool publish(StatusHandle* h, const ServiceStatus& status) {
    StatusRecord r;
    r.pid = getpid();
    r.startTime = h->startTime;
    r.status = status;
    // The file goes first: if it cannot be written, the status in memory stays as it was and a
    // pending deletion is not carried out.
    if (!writeStatusRecord(h->folder, r)) return false;
    h->status = status;
    if (status.currentState == kStopped) {
        // A service deleted while it ran goes now.
        Record record;
        if (loadRecord(h->servicesDir, h->folder, &record) && record.deleted) {
            DatabaseLock lock(h->servicesDir);
            removeService(h->servicesDir, h->folder);
        }
    }
    return true;
}

// The kernel supplies these credentials for the connection, so the client cannot choose them. A
// failed lookup counts as a refusal.
bool peerAllowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid() || cred.uid == 0;
}

// Serves one control connection: read the code, run the handler, reply with the status.
void serveConnection(int fd) {
    if (!peerAllowed(fd)) return;
    pollfd p{fd, POLLIN, 0};
    uint32_t control = 0;
    // Connections are served one at a time on the dispatcher's thread, so a client that sends
    // nothing is dropped after 5000 ms. Fewer than four bytes before the client closes ends the
    // exchange without a reply.
    if (poll(&p, 1, 5000) != 1 || recv(fd, &control, sizeof control, MSG_WAITALL) != 4) return;
    HandlerFunction handler;
    {
        std::lock_guard<std::mutex> guard(gLock);
        handler = gActive ? gActive->handler : nullptr;
    }
    // Called without gLock: a handler normally calls setServiceStatus, which takes the same
    // non-recursive mutex and would deadlock.
    if (handler) handler(control);
    ServiceStatus s;
    {
        std::lock_guard<std::mutex> guard(gLock);
        if (gActive) s = gActive->status;
    }
    const uint32_t reply[7] = {s.serviceType,           s.currentState, s.controlsAccepted,
                               s.win32ExitCode,         s.serviceSpecificExitCode,
                               s.checkPoint,            s.waitHint};
    // The client may have gone by now; without MSG_NOSIGNAL the resulting SIGPIPE would by default
    // end the whole service.
    ssize_t ignored = send(fd, reply, sizeof reply, MSG_NOSIGNAL);
    (void)ignored;
}

int listenOn(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(uint32_t(errno)), -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit with its terminating null: socketPath returns at most 107 bytes, which
    // makes 108 here.
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by a process that ended without cleaning up would make bind fail with
    // EADDRINUSE.
    unlink(path.c_str());
    // The mode is set before listen, so no client can connect while the file still has the
    // permissions bind gave it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        const int err = errno;
        close(fd);
        unlink(path.c_str());
        return fail(uint32_t(err)), -1;
    }
    return fd;
}

}  // namespace

bool startServiceCtrlDispatcher(const std::string& name, ServiceMainFunction serviceMain) {
    (void)name;
    const char* envName = getenv("KALVO_SERVICE_NAME");
    if (!serviceMain || !envName || !*envName) return fail(kErrorServiceDoesNotExist);
    const std::string folder = serviceFolderName(envName);
    const std::string servicesDir = detail::servicesDir();
    Record record;
    if (servicesDir.empty() || !loadRecord(servicesDir, folder, &record)) return false;
    StatusRecord status;
    // The starter recorded the pid of the process it launched, so a copy run by hand with the same
    // environment has a different pid and ends here.
    if (!readStatusRecord(folder, &status) || status.pid != getpid() ||
        status.status.currentState != kStartPending) {
        return fail(kErrorServiceNotActive);
    }
    const std::string sockPath = socketPath(folder);
    if (sockPath.empty()) return false;
    const int listenFd = listenOn(sockPath);
    if (listenFd < 0) return false;
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        const int err = errno;
        close(listenFd);
        return fail(uint32_t(err));
    }

    // Must be in gActive before the thread starts, since serviceMain may register its handler at
    // once.
    auto* handle = new StatusHandle{record.name, folder, servicesDir, nullptr, status.status,
                                    status.startTime};
    {
        std::lock_guard<std::mutex> guard(gLock);
        gActive = handle;
    }
    // A writable copy for argv; the thread refers to it and to the pipe, so both must last until
    // the join below.
    std::string argv0 = record.name;
    std::thread mainThread([&] {
        char* argv[] = {argv0.data(), nullptr};
        serviceMain(1, argv);
        // Wakes the poll below, which waits without a timeout and would otherwise not notice that
        // serviceMain has returned.
        const char done = 1;
        ssize_t ignored = write(wake[1], &done, 1);
        (void)ignored;
    });
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) {
            const int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) {
                serveConnection(conn);
                close(conn);
            }
        }
    }
    // Also reached when poll fails; the call then still waits for serviceMain to return, but
    // serves no more controls.
    mainThread.join();
    close(listenFd);
    unlink(sockPath.c_str());
    close(wake[0]);
    close(wake[1]);
    {
        std::lock_guard<std::mutex> guard(gLock);
        // Covers a serviceMain that returned without reporting stopped: state 4 with controls 1
        // becomes state 1 with controls 0, and the exit codes are kept. Going through publish also
        // completes a pending deletion.
        if (handle->status.currentState != kStopped) {
            ServiceStatus stopped = handle->status;
            stopped.currentState = kStopped;
            stopped.controlsAccepted = 0;
            stopped.checkPoint = 0;
            stopped.waitHint = 0;
            publish(handle, stopped);
        }
        gActive = nullptr;
    }
    delete handle;
    return true;
}

StatusHandle* registerServiceCtrlHandler(const std::string& name, HandlerFunction handler) {
    std::lock_guard<std::mutex> guard(gLock);
    // Compares folder names, so "MySvc" matches a service created as "mysvc".
    if (!gActive || serviceFolderName(name) != gActive->folder) {
        return fail(kErrorServiceDoesNotExist), nullptr;
    }
    gActive->handler = handler;
    return gActive;
}

bool setServiceStatus(StatusHandle* handle, const ServiceStatus& status) {
    if (status.currentState < kStopped || status.currentState > kPaused) {
        return fail(kErrorInvalidData);
    }
    std::lock_guard<std::mutex> guard(gLock);
    // The handle is only compared before this check passes, never read, so a pointer kept after
    // the dispatcher has ended is refused.
    if (!handle || handle != gActive) return fail(kErrorInvalidHandle);
    return publish(handle, status);
}

}  // namespace platform::svc
