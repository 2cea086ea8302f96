// Manager side of the service layer: the database calls, the launcher and the control client.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dirs/dirs.h"
#include "platform/svc/svc_internal.h"

// Keeps a database of services as one folder per service and turns each call into reads and writes
// of the record and status files there. A manager handle leads to service handles, which hold just
// names and paths, so state is read afresh from disk on every call. Calls that change a record
// take the database lock first and hold it to the end. Starting a service forks a detached process
// and records its pid before letting it run. Control requests go straight to the running service
// over its Unix socket, without the lock.
extern char** environ;

namespace platform::svc {
namespace {

using namespace detail;

// Looks up the effective user, not the real one. When there is no passwd entry, or it does not fit
// the buffer, the result is the number as text, for example "1000".
std::string currentUserName() {
    struct passwd pw;
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result) return pw.pw_name;
    return std::to_string(geteuid());
}

// Splits a command line at blanks; double quotes group and are removed.
std::vector<std::string> splitCommandLine(const std::string& line) {
    // For example, "/opt/my svc" run, with the path in quotes, gives the two words /opt/my svc and
    // run. There is no escape character, and a quote left open runs to the end of the line.
    std::vector<std::string> words;
    std::string cur;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // A quote starts a word even when nothing is inside it, so an empty pair of quotes
            // yields an empty argument instead of vanishing.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(cur);
            cur.clear();
            inWord = false;
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(cur);
    return words;
}

// Reads exactly `size` bytes, retrying on EINTR; false on EOF or error.
bool readFull(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size) {
        const ssize_t n = read(fd, p, size);
        // A stream may deliver the data in pieces, so the loop keeps going until the count is met;
        // an interrupted read has consumed nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Removes the service when it was marked deleted and no process runs for it any more.
// Returns true when it was removed. Call with the database lock held.
bool finishPendingDelete(const std::string& servicesDir, const std::string& folder) {
    Record r;
    if (!loadRecord(servicesDir, folder, &r) || !r.deleted) return false;
    bool live = false;
    currentStatus(folder, nullptr, &live);
    // The record has to stay while the process lives, because handles opened earlier still use it
    // to query and control the service.
    if (live) return false;
    removeService(servicesDir, folder);
    return true;
}

// The environment of a started service: the caller's, with the directories made absolute and
// the service name added.
std::vector<std::string> serviceEnvironment(const std::string& name, bool* ok) {
    // The service changes to its own folder before it executes, so a relative directory inherited
    // from the caller would point somewhere else there.
    const std::string state = dirs::stateDir(), run = dirs::runDir();
    *ok = !state.empty() && !run.empty();
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        // Inherited copies are dropped before the new values are appended; otherwise a name could
        // appear twice and getenv would return the older one.
        if (key != "KALVO_STATE_DIR" && key != "KALVO_RUN_DIR" && key != "KALVO_SERVICE_NAME") {
            env.push_back(entry);
        }
    }
    env.push_back("KALVO_STATE_DIR=" + state);
    env.push_back("KALVO_RUN_DIR=" + run);
    env.push_back("KALVO_SERVICE_NAME=" + name);
    return env;
}

// Resets the variable to -1, so the shared cleanup below can run over descriptors that were never
// opened or are already closed.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Forks the detached service process. Returns its pid after `beforeRun(pid)` has run and the
// program has been executed, or -1 with the last error set.
template <typename BeforeRun>
pid_t launchDetached(const std::vector<std::string>& words, const std::vector<std::string>& envs,
                     const std::string& workDir, const std::string& logPath,
                     BeforeRun beforeRun) {
    // The pointer arrays are built before the fork, since allocating memory in the child of a
    // multithreaded process could deadlock. They point into words and envs, which must outlive the
    // call.
    std::vector<char*> argv, envp;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Everything is opened close-on-exec so that the service inherits none of it. The copies made
    // by dup2 onto 0, 1 and 2 do not carry that flag and survive. O_APPEND keeps the output of
    // earlier runs.
    int logFd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // pidPipe brings the service's pid back, goPipe holds the service until the caller has
    // recorded it, and execPipe reports a failed exec.
    int pidPipe[2] = {-1, -1}, goPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
    if (logFd < 0 || nullFd < 0 || pipe2(pidPipe, O_CLOEXEC) != 0 ||
        pipe2(goPipe, O_CLOEXEC) != 0 || pipe2(execPipe, O_CLOEXEC) != 0) {
        // Saved first because the close calls may overwrite errno.
        const int err = errno;
        for (int* fd : {&logFd, &nullFd, &pidPipe[0], &pidPipe[1], &goPipe[0], &goPipe[1],
                        &execPipe[0], &execPipe[1]}) {
            closeFd(*fd);
        }
        fail(uint32_t(err));
        return -1;
    }
    // Two forks are used: the middle process starts a new session and exits, so the service is not
    // the caller's child, needs no reaping by it, and is not a session leader that could acquire a
    // terminal.
    const pid_t middle = fork();
    if (middle == 0) {
        // Only async-signal-safe calls from here on.
        setsid();
        const pid_t child = fork();
        if (child != 0) {
            // Only the middle process knows the pid of the service. It is sent as a fixed 32-bit
            // value, -1 when the second fork failed, which the caller's child > 0 check catches.
            const int32_t value = child;
            ssize_t ignored = write(pidPipe[1], &value, sizeof value);
            (void)ignored;
            _exit(child > 0 ? 0 : 1);
        }
        char go = 0;
        // Blocks here until beforeRun has finished in the caller, so the program cannot run before
        // its status record has been written.
        if (read(goPipe[0], &go, 1) != 1) _exit(127);
        if (chdir(workDir.c_str()) != 0 || dup2(nullFd, 0) < 0 || dup2(logFd, 1) < 0 ||
            dup2(logFd, 2) < 0) {
            const int32_t err = errno;
            ssize_t ignored = write(execPipe[1], &err, sizeof err);
            (void)ignored;
            _exit(127);
        }
        // There is no PATH search, and the working directory has already changed, so a relative
        // program path is resolved against workDir.
        execve(argv[0], argv.data(), envp.data());
        const int32_t err = errno;
        ssize_t ignored = write(execPipe[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    const int forkErr = errno;
    // The caller must drop its own write ends, above all that of execPipe: the end of file that
    // signals a successful exec arrives only once every copy is closed.
    closeFd(pidPipe[1]);
    closeFd(goPipe[0]);
    closeFd(execPipe[1]);
    closeFd(logFd);
    closeFd(nullFd);
    int32_t child = -1;
    bool ok = middle > 0 && readFull(pidPipe[0], &child, sizeof child) && child > 0;
    closeFd(pidPipe[0]);
    if (middle > 0) {
        int status;
        // Reaps the middle process, which exits right after reporting, so no zombie is left
        // behind.
        while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!ok) {
        closeFd(goPipe[1]);
        closeFd(execPipe[0]);
        fail(uint32_t(middle < 0 ? forkErr : ECHILD));
        return -1;
    }
    beforeRun(pid_t(child));
    const char go = 1;
    ok = write(goPipe[1], &go, 1) == 1;
    closeFd(goPipe[1]);
    int32_t execErr = 0;
    // Here a successful read means failure: four bytes are the errno of chdir, dup2 or execve. A
    // successful exec closes the pipe, the read meets end of file, and ok stays true.
    if (readFull(execPipe[0], &execErr, sizeof execErr)) ok = false;
    closeFd(execPipe[0]);
    if (!ok) {
        fail(uint32_t(execErr ? execErr : EPIPE));
        return -1;
    }
    return pid_t(child);
}

}  // namespace

// The caller owns the returned handle and releases it with closeServiceHandle.
Manager* openSCManager() {
    const std::string dir = servicesDir();
    if (dir.empty()) return nullptr;
    return new Manager{dir};
}

// The lock spans the existence check and the save, so two callers cannot both create the same
// name. Names that fold to the same folder, such as Live and LIVE, count as one service.
Service* createService(Manager* manager, const std::string& name, const std::string& displayName,
                       uint32_t startType, const std::string& binaryPathName) {
    if (!manager) return fail(kErrorInvalidHandle), nullptr;
    if (name.empty() || (startType != kAutoStart && startType != kDemandStart &&
                         startType != kDisabled)) {
        return fail(kErrorInvalidData), nullptr;
    }
    DatabaseLock lock(manager->servicesDir);
    if (!lock.held()) return nullptr;
    const std::string folder = serviceFolderName(name);
    // Clears a deleted service whose process has since ended, so its name can be used again. If
    // the process still lives, the record stays and creation fails with kErrorServiceExists.
    finishPendingDelete(manager->servicesDir, folder);
    Record existing;
    // Only a definite "does not exist" lets creation go on. A record that is there but cannot be
    // loaded also counts as existing and is not overwritten.
    if (loadRecord(manager->servicesDir, folder, &existing) ||
        getLastError() != kErrorServiceDoesNotExist) {
        return fail(kErrorServiceExists), nullptr;
    }
    const std::string dir = manager->servicesDir + "/" + folder;
    // An existing folder without a record is accepted and reused.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(uint32_t(errno)), nullptr;
    Record r;
    r.name = name;
    r.displayName = displayName.empty() ? name : displayName;
    r.binaryPath = binaryPathName;
    r.startType = startType;
    r.startName = currentUserName();
    if (!saveRecord(manager->servicesDir, folder, r)) return nullptr;
    // The directory is copied into the handle, so a service handle stays usable after its manager
    // handle is closed.
    return new Service{name, folder, manager->servicesDir};
}

Service* openService(Manager* manager, const std::string& name) {
    if (!manager) return fail(kErrorInvalidHandle), nullptr;
    const std::string folder = serviceFolderName(name);
    Record r;
    if (name.empty() || !loadRecord(manager->servicesDir, folder, &r)) {
        if (name.empty()) fail(kErrorServiceDoesNotExist);
        return nullptr;
    }
    // A service marked deleted is absent to callers even while its process runs. The open also
    // gives the pending removal a chance to complete.
    if (r.deleted) {
        DatabaseLock lock(manager->servicesDir);
        finishPendingDelete(manager->servicesDir, folder);
        return fail(kErrorServiceDoesNotExist), nullptr;
    }
    // Uses the name from the record, so opening "live" gives a handle named "Live" if it was
    // created that way.
    return new Service{r.name, folder, manager->servicesDir};
}

bool getServiceDisplayName(Manager* manager, const std::string& name, std::string* displayName) {
    if (!manager) return fail(kErrorInvalidHandle);
    Record r;
    if (!loadRecord(manager->servicesDir, serviceFolderName(name), &r)) return false;
    if (r.deleted) return fail(kErrorServiceDoesNotExist);
    *displayName = r.displayName;
    return true;
}

// Does not look at the deleted mark, so a handle opened before the deletion can still read the
// configuration. On failure config is left untouched.
bool queryServiceConfig(Service* service, ServiceConfig* config) {
    if (!service) return fail(kErrorInvalidHandle);
    Record r;
    if (!loadRecord(service->servicesDir, service->folder, &r)) return false;
    config->serviceType = r.serviceType;
    config->startType = r.startType;
    config->errorControl = r.errorControl;
    config->binaryPathName = r.binaryPath;
    config->serviceStartName = r.startName;
    config->displayName = r.displayName;
    config->description = r.description;
    return true;
}

bool changeServiceDescription(Service* service, const std::string& description) {
    if (!service) return fail(kErrorInvalidHandle);
    // The record is saved whole, so the load must happen under the same lock; otherwise a change
    // made in between would be lost.
    DatabaseLock lock(service->servicesDir);
    if (!lock.held()) return false;
    Record r;
    if (!loadRecord(service->servicesDir, service->folder, &r)) return false;
    r.description = description;
    return saveRecord(service->servicesDir, service->folder, r);
}

// Holds the lock from the checks through the launch, so two callers cannot both find the service
// stopped and start it twice.
bool startService(Service* service) {
    if (!service) return fail(kErrorInvalidHandle);
    DatabaseLock lock(service->servicesDir);
    if (!lock.held()) return false;
    Record r;
    if (!loadRecord(service->servicesDir, service->folder, &r)) return false;
    if (r.deleted) return fail(kErrorServiceDoesNotExist);
    if (r.startType == kDisabled) return fail(kErrorServiceDisabled);
    bool live = false;
    const ServiceStatus now = currentStatus(service->folder, nullptr, &live);
    // A process that has reported stopped but has not yet exited does not block a new start.
    if (live && now.currentState != kStopped) return fail(kErrorServiceAlreadyRunning);
    const std::vector<std::string> words = splitCommandLine(r.binaryPath);
    if (words.empty()) return fail(kErrorInvalidData);
    bool envOk = false;
    const std::vector<std::string> env = serviceEnvironment(r.name, &envOk);
    // Checked before the fork, so a missing directory is reported while there is still no process
    // to clean up.
    if (!envOk || statusPath(service->folder).empty()) {
        if (getLastError() == 0) fail(ENOENT);
        return false;
    }
    const std::string dir = service->servicesDir + "/" + service->folder;
    bool written = true;
    const pid_t pid = launchDetached(words, env, dir, dir + "/output.log", [&](pid_t child) {
        StatusRecord s;
        s.pid = child;
        // The pid alone could later belong to an unrelated process; the start time stored with it
        // tells the two apart. The child is waiting on goPipe at this point, so its /proc entry
        // can be read.
        s.startTime = processStartTime(child);
        s.status.currentState = kStartPending;
        s.status.waitHint = 2000;
        written = writeStatusRecord(service->folder, s);
    });
    if (pid < 0) {
        // The program never ran: whatever was recorded reads as stopped.
        const uint32_t err = getLastError();
        const std::string path = statusPath(service->folder);
        if (!path.empty()) unlink(path.c_str());
        return fail(err);
    }
    return written;
}

bool queryServiceStatus(Service* service, ServiceStatus* status) {
    if (!service) return fail(kErrorInvalidHandle);
    *status = currentStatus(service->folder, nullptr, nullptr);
    return true;
}

// Returns 0 for a null handle or when no process runs, so a pid left in an old record is not
// handed out.
int servicePid(Service* service) {
    if (!service) return 0;
    StatusRecord r;
    bool live = false;
    currentStatus(service->folder, &r, &live);
    return live ? r.pid : 0;
}

bool controlService(Service* service, uint32_t control, ServiceStatus* status) {
    if (!service) return fail(kErrorInvalidHandle);
    bool live = false;
    const ServiceStatus now = currentStatus(service->folder, nullptr, &live);
    if (!live || now.currentState == kStopped) return fail(kErrorServiceNotActive);
    // Only stop is checked against the accepted controls; other codes go to the service as they
    // are.
    if (control == kControlStop && !(now.controlsAccepted & kAcceptStop)) {
        return fail(kErrorCannotAcceptControl);
    }
    const std::string path = socketPath(service->folder);
    if (path.empty()) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(uint32_t(errno));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy includes the terminating zero and relies on socketPath having refused a path too
    // long for sun_path.
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        close(fd);
        // The service may exit between the status check and the connect. A missing socket, or one
        // without a listener, is therefore reported as not active.
        return fail(err == ENOENT || err == ECONNREFUSED ? kErrorServiceNotActive : uint32_t(err));
    }
    // The request is one 32-bit integer in host byte order. MSG_NOSIGNAL turns a vanished peer
    // into an error instead of a SIGPIPE in the caller.
    bool ok = send(fd, &control, sizeof control, MSG_NOSIGNAL) == ssize_t(sizeof control);
    // The handler may take a while (a stop runs the service's own shutdown first).
    pollfd p{fd, POLLIN, 0};
    ok = ok && poll(&p, 1, 30000) == 1;
    // The reply is seven 32-bit integers, 28 bytes, in the order unpacked below, which the service
    // side must match. status is written only after all of them have arrived.
    uint32_t reply[7];
    ok = ok && readFull(fd, reply, sizeof reply);
    close(fd);
    if (!ok) return fail(kErrorServiceNotActive);
    status->serviceType = reply[0];
    status->currentState = reply[1];
    status->controlsAccepted = reply[2];
    status->win32ExitCode = reply[3];
    status->serviceSpecificExitCode = reply[4];
    status->checkPoint = reply[5];
    status->waitHint = reply[6];
    return true;
}

// A running service is only marked: new opens fail from then on, and finishPendingDelete removes
// the folder once the process is gone. A stopped one is removed at once. The handle stays
// allocated either way.
bool deleteService(Service* service) {
    if (!service) return fail(kErrorInvalidHandle);
    DatabaseLock lock(service->servicesDir);
    if (!lock.held()) return false;
    Record r;
    if (!loadRecord(service->servicesDir, service->folder, &r)) return false;
    if (r.deleted) return fail(kErrorServiceDoesNotExist);
    bool live = false;
    const ServiceStatus now = currentStatus(service->folder, nullptr, &live);
    if (live && now.currentState != kStopped) {
        r.deleted = true;
        return saveRecord(service->servicesDir, service->folder, r);
    }
    removeService(service->servicesDir, service->folder);
    return true;
}

bool closeServiceHandle(Manager* manager) {
    delete manager;
    return true;
}

// Frees just the handle; the service itself keeps running and stays in the database.
bool closeServiceHandle(Service* service) {
    delete service;
    return true;
}

}  // namespace platform::svc
