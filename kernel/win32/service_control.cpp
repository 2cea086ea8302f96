// Program main, the service's life under the dispatcher, its status reports and the signal
// thread.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <thread>

#include "kernel/traceutil/traceutil.h"
#include "kernel/win32/win32.h"
#include "kernel/zmbus/zmbus.h"

namespace svc = platform::svc;

namespace {

// Serialises the status reports of the service main, the control handler and the signal thread.
std::recursive_mutex gStateLock;

// Chosen in serviceProgramMain from the command: the debug run is Console, the run under the
// dispatcher is Service, and the rest are None.
enum class SignalRole { None, Console, Service };

// Turns SIGINT and SIGTERM into the kernel's stop: in the console both stop the server; under
// the service manager SIGTERM acts as the stop control. The other commands end as the signal
// would end them.
void runSignalThread(SignalRole role) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (role == SignalRole::None) {
            // sigwait has already consumed the signal, so it is raised again with its default
            // action. raise() targets this thread, so unblocking it here alone is enough to end
            // the process, and the parent sees a death by signal.
            signal(sig, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            raise(sig);
        } else if (role == SignalRole::Console) {
            ServiceStop();
        } else if (sig == SIGTERM) {
            // Takes the same path as the manager's control, so stop pending is reported before the
            // server is stopped. A SIGINT in this role is consumed without effect.
            ServiceCtrlHandler(svc::kControlStop);
        }
    }
}

// Must run before the signal thread starts: a thread inherits its creator's mask, and sigwait
// needs the signals blocked. SIGPIPE is blocked but not waited for, so a write to a closed
// connection fails with EPIPE instead of ending the process.
void blockSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

int serviceProgramMain(int argc, char** argv, char** envp) {
    (void)envp;
    int command = 0;
    if (parseServiceArgs(argc, argv, &command) != 0) {
        printUsage();
        return -1;
    }
    xinit();
    TrThreadInit();
    const SignalRole role = command == CMD_DEBUG ? SignalRole::Console
                            : command == CMD_SCM ? SignalRole::Service
                                                 : SignalRole::None;
    blockSignals();
    std::thread(runSignalThread, role).detach();
    serviceCommandDispatch(command);
    fflush(stdout);
    // A command that reports a failure and returns still ends with 0; the -1 above is for parser
    // errors.
    return 0;
}

void serviceCommandDispatch(int command) {
    switch (command) {
        case CMD_INSTALL:
            CmdInstallService(gServiceArgs.mode.c_str());
            CmdRegisterEventSource();
            break;
        case CMD_START: CmdStartService(); break;
        case CMD_STOP: CmdStopService(); break;
        case CMD_STATUS: CmdServiceStatus(1); break;
        case CMD_REGISTER: CmdRegisterEventSource(); break;
        case CMD_REMOVE: CmdRemoveService(); break;
        case CMD_SCM: do_startup(); break;
        case CMD_DEBUG: CmdDebugService(); break;
        default: break;
    }
}

int do_startup() {
    if (svc::startServiceCtrlDispatcher(gServiceArgs.serviceName, ServiceMain)) return 0;
    LogServiceError("StartServiceCtrlDispatcher failed.");
    return -1;
}

void ServiceMain(int argc, char** argv) {
    // The name passed at the start replaces the parsed one, cut to 255 characters, before the
    // handler is registered under it.
    if (argc > 0 && argv && argv[0]) {
        gServiceArgs.serviceName = std::string(argv[0]).substr(0, 255);
    }
    svc::StatusHandle* handle =
        svc::registerServiceCtrlHandler(gServiceArgs.serviceName, ServiceCtrlHandler);
    if (!handle) return;
    {
        std::lock_guard<std::recursive_mutex> guard(gStateLock);
        gServiceArgs.statusHandle = handle;
    }
    // ServiceStart holds this thread until the server is stopped. If the pending report is
    // refused, the server is not started, and the stopped report below carries the error that
    // LogServiceError saved.
    if (SetServiceState(svc::kStartPending, 0, 3000)) {
        gServiceArgs.runningAsService = 1;
        ServiceStart(argc, argv, 1);
    }
    std::lock_guard<std::recursive_mutex> guard(gStateLock);
    if (gServiceArgs.statusHandle) SetServiceState(svc::kStopped, gServiceArgs.exitCode, 0);
}

void ServiceCtrlHandler(uint32_t control) {
    if (control == svc::kControlStop) {
        {
            // Reported before the stop is set off, so that it cannot follow the final "stopped".
            std::lock_guard<std::recursive_mutex> guard(gStateLock);
            if (!gServiceArgs.statusHandle) return;
            SetServiceState(svc::kStopPending, 0, 3000);
        }
        // Called with the lock released, so that other threads can report their state while the
        // stop goes on.
        ServiceStop();
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(gStateLock);
    if (gServiceArgs.statusHandle) {
        SetServiceState(gServiceArgs.status.currentState, gServiceArgs.status.win32ExitCode,
                        gServiceArgs.status.waitHint);
    }
}

bool SetServiceState(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
    std::lock_guard<std::recursive_mutex> guard(gStateLock);
    svc::ServiceStatus& s = gServiceArgs.status;
    s.serviceType = svc::kOwnProcess;
    s.currentState = state;
    s.controlsAccepted =
        (state == svc::kStartPending || state == svc::kStopPending) ? 0 : svc::kAcceptStop;
    s.win32ExitCode = exitCode;
    s.serviceSpecificExitCode = 0;
    s.waitHint = waitHint;
    // The counter is not reset between phases: a start pending that reports 1 is followed by
    // running with 0 and then by a stop pending with 2.
    s.checkPoint =
        (state == svc::kRunning || state == svc::kStopped) ? 0 : ++gServiceArgs.checkPoint;
    const bool ok = svc::setServiceStatus(gServiceArgs.statusHandle, s);
    if (!ok) {
        const uint32_t error = svc::getLastError();
        if (error == svc::kErrorInvalidData) {
            LogServiceError("SetServiceStatus invalid data");
        } else if (error == svc::kErrorInvalidHandle && gServiceArgs.statusHandle) {
            char text[64];
            snprintf(text, sizeof text, "SetServiceStatus invalid handle = %p",
                     static_cast<void*>(gServiceArgs.statusHandle));
            LogServiceError(text);
        } else {
            LogServiceError("SetServiceStatus unknown error");
        }
    }
    // Stopped is the last report: with the handle gone, ServiceMain and ServiceCtrlHandler send no
    // more, even if this one failed.
    if (state == svc::kStopped) gServiceArgs.statusHandle = nullptr;
    return ok;
}

void LogServiceError(const char* text) {
    // Read first, before later calls can change it. It is also the exit code that ServiceMain
    // reports with the final stopped.
    gServiceArgs.exitCode = svc::getLastError();
    char first[300];
    snprintf(first, sizeof first, "%s error: %d", gServiceArgs.serviceName.c_str(),
             int(gServiceArgs.exitCode));
    evtReport(EVT_ERROR, 0xC0000002u, 2, first, text);
}

char* getLastErrorText(char* buffer, uint32_t size) {
    if (!buffer || size == 0) return buffer;
    const uint32_t error = svc::getLastError();
    std::string text = svc::errorText(error);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // 14 is the room for " (0x", up to eight hex digits, ")" and the final NUL. A text of 10
    // characters needs a buffer of 24; a smaller one gets an empty string, not a cut message.
    if (text.size() + 14 > size) {
        buffer[0] = '\0';
    } else {
        snprintf(buffer, size, "%s (0x%x)", text.c_str(), error);
    }
    return buffer;
}

void CmdDebugService() {
    printf("Debugging %s.\n", gServiceArgs.displayName.c_str());
    // Flushed so that the heading comes out before the server's output even when stdout is a file.
    fflush(stdout);
    gServiceArgs.runningAsService = 0;
    ServiceStart(0, nullptr, 0);
}
