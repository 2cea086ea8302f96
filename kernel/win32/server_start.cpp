// Server start-up as far as the service commands need it: load the configuration (dump it when
// asked), report running as a service, and wait for the stop. The server itself (listeners,
// accept loop, sessions) takes the place of the wait.
#include <condition_variable>
#include <mutex>

#include "kernel/config/config.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/win32/win32.h"

namespace {

std::mutex gShutdownLock;
std::condition_variable gShutdownWake;
bool gShutdown = false;

}  // namespace

int ServiceStart(int argc, char** argv, int runningAsService) {
    (void)argc;
    (void)argv;
    gServiceArgs.runningAsService = runningAsService;
    xinit();
    loadConfig(getConfigPath());
    if (gServiceArgs.dumpConfig) {
        dumpConfig();
        return 0;
    }
    std::unique_lock<std::mutex> lock(gShutdownLock);
    if (runningAsService && !gShutdown) SetServiceState(platform::svc::kRunning, 0, 0);
    gShutdownWake.wait(lock, [] { return gShutdown; });
    return 0;
}

void ServiceStop() {
    std::lock_guard<std::mutex> lock(gShutdownLock);
    gShutdown = true;
    gShutdownWake.notify_all();
}
