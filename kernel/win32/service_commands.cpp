// The administrator's service commands: install, register the event source, start, stop, status
// and remove.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/win32/win32.h"
#include "platform/registry/registry.h"

namespace svc = platform::svc;

namespace {

constexpr int kWaitBound = 120;  // one-second queries before a start or stop is given up

// The text of the service layer's last error, as the commands print it.
std::string lastErrorText() {
    char buf[512];
    return getLastErrorText(buf, sizeof buf);
}

// Formats may use fewer than three arguments, since printf ignores the surplus. Pass variable text
// as an argument, never as the format. The flush makes progress dots appear while a command is
// still waiting.
void say(const char* format, const char* a = "", const char* b = "", const char* c = "") {
    printf(format, a, b, c);
    fflush(stdout);
}

// The program's own path, or "" with the last error set.
std::string ownProgramPath() {
    char buf[513];
    // readlink adds no terminator, so the buffer holds one byte more than the 512 it may fill.
    const ssize_t n = readlink("/proc/self/exe", buf, 512);
    if (n <= 0) {
        svc::setLastError(uint32_t(errno));
        return "";
    }
    buf[n] = '\0';
    return buf;
}

// Opens the manager and the named service, printing the failure. Both null on failure.
struct OpenedService {
    svc::Manager* manager = nullptr;
    svc::Service* service = nullptr;
    // The service is closed before the manager it was opened from. After a failed open the
    // destructor still runs: with a missing service, manager is set and gets released here, while
    // service is null.
    ~OpenedService() {
        svc::closeServiceHandle(service);
        svc::closeServiceHandle(manager);
    }
    bool open(bool verbose) {
        manager = svc::openSCManager();
        if (!manager) {
            if (verbose) say("OpenSCManager failed - %s\n", lastErrorText().c_str());
            return false;
        }
        service = svc::openService(manager, gServiceArgs.serviceName);
        if (!service) {
            if (verbose) say("OpenService failed - %s\n", lastErrorText().c_str());
            return false;
        }
        return true;
    }
};

// A failed query returns 0, which lies outside the states 1 to 7 that have texts below; callers
// check ok before they trust the state.
uint32_t queryState(svc::Service* service, bool* ok) {
    svc::ServiceStatus status;
    *ok = svc::queryServiceStatus(service, &status);
    return *ok ? status.currentState : 0;
}

// Sends stop and waits for the stop, with `label` in the texts.
void stopSequence(svc::Service* service, const std::string& label) {
    say("Stop Service %s\n", label.c_str());
    svc::ServiceStatus status;
    // If the stop request is refused, for instance because the service is not running, the
    // function returns without waiting or printing a failure.
    if (!svc::controlService(service, svc::kControlStop, &status)) return;
    say("Stopping %s.", label.c_str());
    sleep(1);
    bool ok = true;
    uint32_t state = 0;
    // The service may still report running just after it took the request, so this loop waits for
    // that state to end. The next loop then waits out stop-pending. Each has its own bound, so
    // with the first sleep the waiting can add up to 1 + 120 + 120 = 241 seconds.
    for (int i = 0; i < kWaitBound; ++i) {
        state = queryState(service, &ok);
        if (!ok || state != svc::kRunning) break;
        sleep(1);
    }
    for (int i = 0; ok && state == svc::kStopPending && i < kWaitBound; ++i) {
        say(".");
        sleep(1);
        state = queryState(service, &ok);
    }
    // A failed query ends both loops and lands in the failure branch, which then prints state 0.
    if (ok && state == svc::kStopped) {
        say("\n%s stopped.\n", label.c_str());
    } else {
        printf("\n%s failed to stop - Current state = %d\n", label.c_str(), int(state));
        fflush(stdout);
    }
}

// States count from 1, so 1 gives "STOPPED" and 4 gives "RUNNING"; anything outside 1 to 7 gives
// null. These words go into the status file, and the order must match the console texts in
// stateText.
const char* stateWord(uint32_t state) {
    static const char* const kWords[] = {"STOPPED",     "STARTPENDING", "STOPPENDING", "RUNNING",
                                         "CONTPENDING", "PAUSEPENDING", "PAUSED"};
    return state >= 1 && state <= 7 ? kWords[state - 1] : nullptr;
}

const char* stateText(uint32_t state) {
    static const char* const kTexts[] = {
        "Service is stopped",          "Service is start-pending", "Service is stop-pending",
        "Service is running",          "Service is continue-pending",
        "Service is pause-pending",    "Service is paused"};
    return state >= 1 && state <= 7 ? kTexts[state - 1] : nullptr;
}

// stat follows links, so a link to a file counts as present, and a directory of that name does
// not.
bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Checks the program path and the config file before it opens the manager, so a missing file
// leaves no service behind. The steps print their own failures; nothing is returned to the caller.
void CmdInstallService(const char* startMode) {
    const char* display = gServiceArgs.displayName.c_str();
    say("Install Service - ServiceName is %s display name is %s\n",
        gServiceArgs.serviceName.c_str(), display);
    const std::string exe = ownProgramPath();
    if (exe.empty()) {
        say("Unable to install %s - %s\n", display, lastErrorText().c_str());
        return;
    }
    struct stat st;
    if (stat(gServiceArgs.configPath.c_str(), &st) != 0) {
        svc::setLastError(uint32_t(errno));
        say("Unable to install %s - %s - %s\n", display, lastErrorText().c_str(),
            gServiceArgs.configPath.c_str());
        return;
    }
    // The service runs in its own directory: it needs the file's absolute path.
    char absolute[PATH_MAX];
    const std::string configPath = realpath(gServiceArgs.configPath.c_str(), absolute)
                                       ? std::string(absolute)
                                       : gServiceArgs.configPath;
    // The manager starts the service with this line. -scm must come first because the parser looks
    // for the command only in argv[1], and it must have -configFile with it or it is refused. The
    // quotes keep a path with spaces in one argument.
    const std::string commandLine = "\"" + exe + "\" -scm  \"-configFile:" + configPath + "\"";
    // Only "auto" and "disabled", in any case, change the start type; "manual" and any other word
    // leave start on demand.
    uint32_t startType = svc::kDemandStart;
    if (strcasecmp(startMode, "auto") == 0) startType = svc::kAutoStart;
    if (strcasecmp(startMode, "disabled") == 0) startType = svc::kDisabled;

    svc::Manager* manager = svc::openSCManager();
    if (!manager) {
        say("OpenSCManager failed - %s\n", lastErrorText().c_str());
        return;
    }
    svc::Service* service = svc::createService(manager, gServiceArgs.serviceName,
                                               gServiceArgs.displayName, startType, commandLine);
    if (!service) {
        say("CreateService failed - %s\n", lastErrorText().c_str());
    } else {
        svc::changeServiceDescription(service, gServiceArgs.description);
        svc::ServiceConfig config;
        // Reads the stored configuration back for display only. If the query fails, the two lines
        // are left out and the install still counts.
        if (svc::queryServiceConfig(service, &config)) {
            say("Install Service: Service Start Name is %s\n", config.serviceStartName.c_str());
            say("Install Service: Display Name is %s\n", config.displayName.c_str());
        }
        say("%s installed.\n", display);
        svc::closeServiceHandle(service);
    }
    svc::closeServiceHandle(manager);
}

// Looks beside the program first, then through PATH. If neither has the file, it returns a path in
// the lib directory next to the program's own without checking that the file is there, so a result
// does not prove that it exists.
std::string eventMessageFilePath() {
    static const char kFile[] = "libhostevents.so";
    const std::string exe = ownProgramPath();
    const std::string exeDir = exe.empty() ? "." : directoryOf(exe);
    if (fileExists(exeDir + "/" + kFile)) return exeDir + "/" + kFile;
    const char* pathVar = getenv("PATH");
    std::string dirs = pathVar ? pathVar : "";
    // The <= lets the last entry through and ends the loop one step past the end. For "/a:/b",
    // five characters long, start takes 0 and 3 and then stops at 6.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // Empty and relative entries are skipped, because they would depend on the current
        // directory while the result is stored in the registry for later use.
        if (!dir.empty() && dir[0] == '/' && fileExists(dir + "/" + kFile)) {
            return dir + "/" + kFile;
        }
        start = end + 1;
    }
    const std::string libDir = directoryOf(exeDir) + "/lib";
    // A program in "/bin" has "/" as parent directory, which makes "//lib"; dropping one slash
    // gives "/lib".
    return (libDir.rfind("//", 0) == 0 ? libDir.substr(1) : libDir) + "/" + kFile;
}

void CmdRegisterEventSource() {
    namespace reg = platform::registry;
    // The service name is the last part of the key, so each service gets its own event source, and
    // a changed -name registers a different one.
    const std::string keyPath =
        "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + gServiceArgs.serviceName;
    reg::Key key;
    if (reg::createKey(reg::Root::Machine, keyPath, &key) != reg::Status::Ok) {
        say("CmdRegisterEventSource: could not create registry key\n");
    }
    if (reg::setString(key, "EventMessageFile", eventMessageFilePath(),
                       reg::ValueType::ExpandString) != reg::Status::Ok) {
        say("CmdRegisterEventSource: could not set event message file\n");
    }
    if (reg::setDword(key, "TypesSupported", 7) != reg::Status::Ok) {
        say("CmdRegisterEventSource: could not set supported types\n");
    }
    reg::closeKey(&key);
}

void CmdStartService() {
    say("Start Service %s\n", gServiceArgs.serviceName.c_str());
    OpenedService opened;
    if (!opened.open(true)) return;
    if (!svc::startService(opened.service)) {
        say("StartService failed - %s\n", lastErrorText().c_str());
        return;
    }
    const char* name = gServiceArgs.serviceName.c_str();
    say("Starting %s.", name);
    bool ok = true;
    uint32_t state = queryState(opened.service, &ok);
    // Waits only while the service reports start-pending, for at most 120 rounds of one second.
    // Any other state or a failed query ends the loop.
    for (int i = 0; ok && state == svc::kStartPending && i < kWaitBound; ++i) {
        say(".");
        sleep(1);
        state = queryState(opened.service, &ok);
    }
    // Only a confirmed running state counts as started. A service still pending after the last
    // round is reported as failed, though it may yet come up.
    say(ok && state == svc::kRunning ? "\n%s started.\n" : "\n%s failed to start.\n", name);
}

void CmdStopService() {
    OpenedService opened;
    // Opened quietly so that the "Stop Service" line comes before the error. On success
    // stopSequence prints that line itself, so printing it here up front would show it twice.
    if (!opened.open(false)) {
        say("Stop Service %s\n", gServiceArgs.serviceName.c_str());
        say("OpenService failed - %s\n", lastErrorText().c_str());
        return;
    }
    stopSequence(opened.service, gServiceArgs.serviceName);
}

// Returns the service state, or 0 if the status file could not be written. The caller cannot tell
// an absent service from a stopped one by this number, as both give 1.
int CmdServiceStatus(int verbose) {
    static const char kFileName[] = "KALVOHOST.LST";
    // Written beside the final name and renamed over it: a planted link is replaced, not
    // followed, and a reader never sees half a file.
    char tmp[] = "KALVOHOST.LST.XXXXXX";
    // The template has no directory part, so the temporary file lands in the current directory, on
    // the same file system as the final name. rename needs that to replace the old file in one
    // step.
    const int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        if (verbose) say("Cannot open %s\n", kFileName);
        return 0;
    }
    std::string content = "[HOSTSTAT]\n";
    int state = 1;
    OpenedService opened;
    // NOTEXIST covers every failed open, including a manager that could not be reached.
    if (!opened.open(verbose != 0)) {
        content += "HOSTSTAT=NOTEXIST";
    } else {
        std::string display;
        if (!svc::getServiceDisplayName(opened.manager, gServiceArgs.serviceName, &display)) {
            display = gServiceArgs.serviceName;
        }
        say("Status for Service %s Display Name is %s\n", gServiceArgs.serviceName.c_str(),
            display.c_str());
        bool ok = true;
        state = int(queryState(opened.service, &ok));
        // Without verbose, or with a state outside 1 to 7, the file keeps its header and gets no
        // state line. Testing stateWord here also guards stateText, whose table covers the same
        // range.
        if (verbose && stateWord(uint32_t(state))) {
            say("%s\n", stateText(uint32_t(state)));
            content += std::string("HOSTSTAT=") + stateWord(uint32_t(state));
        }
    }
    // A short write counts as failure, so a cut-off file is never renamed into place.
    bool written = write(fd, content.data(), content.size()) == ssize_t(content.size());
    // mkostemp creates the file readable by its owner alone; this opens it to other readers before
    // the final name appears.
    written = fchmod(fd, 0644) == 0 && written;
    close(fd);
    if (!written || rename(tmp, kFileName) != 0) {
        // After any failure the temporary file goes away and an earlier status file stays as it
        // was.
        unlink(tmp);
        if (verbose) say("Cannot open %s\n", kFileName);
        return 0;
    }
    return state;
}

void CmdRemoveService() {
    OpenedService opened;
    if (!opened.open(true)) return;
    std::string display;
    // The display name is only for the messages, so a failed lookup falls back to the service name
    // and the removal goes on.
    if (!svc::getServiceDisplayName(opened.manager, gServiceArgs.serviceName, &display)) {
        display = gServiceArgs.serviceName;
    }
    say("Remove Service %s Display Name is %s\n", gServiceArgs.serviceName.c_str(),
        display.c_str());
    // The stop is attempted first, but its outcome is not returned, so the delete is tried even
    // when the service was not running or failed to stop.
    stopSequence(opened.service, display);
    if (svc::deleteService(opened.service)) {
        say("%s removed.\n", display.c_str());
    } else {
        say("DeleteService failed - %s\n", lastErrorText().c_str());
    }
}
