// A small service for the tests of the service layer and its users. Its first argument picks
// how it behaves:
//   normal      start-pending, running (stop accepted), stopped on the stop control
//   exit-early  exits with status 3 before it reports anything
//   slow-start  stays start-pending for 3 s, counting its check point up, then runs as normal
//   hang-stop   runs as normal, but on the stop control stays stop-pending for ever
//   hang-start  stays start-pending for ever
// It exits 2 when the dispatcher refuses it (a hand-started run).
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/svc/svc.h"

namespace svc = platform::svc;

namespace {

std::string gMode;
svc::StatusHandle* gHandle = nullptr;
std::mutex gLock;
std::condition_variable gStopped;
bool gStopRequested = false;
uint32_t gCheckPoint = 0;

void report(uint32_t state) {
    svc::ServiceStatus s;
    s.currentState = state;
    s.controlsAccepted = state == svc::kRunning ? svc::kAcceptStop : 0;
    s.checkPoint = (state == svc::kRunning || state == svc::kStopped) ? 0 : ++gCheckPoint;
    s.waitHint = 3000;
    svc::setServiceStatus(gHandle, s);
}

void handler(uint32_t control) {
    if (control != svc::kControlStop) return;
    std::lock_guard<std::mutex> guard(gLock);
    report(svc::kStopPending);
    if (gMode == "hang-stop") return;
    gStopRequested = true;
    gStopped.notify_all();
}

void serviceMain(int argc, char** argv) {
    if (argc < 1) return;
    gHandle = svc::registerServiceCtrlHandler(argv[0], handler);
    if (!gHandle) return;
    {
        std::lock_guard<std::mutex> guard(gLock);
        report(svc::kStartPending);
    }
    if (gMode == "hang-start") {
        for (;;) pause();
    }
    if (gMode == "slow-start") {
        for (int i = 0; i < 6; ++i) {
            usleep(500 * 1000);
            std::lock_guard<std::mutex> guard(gLock);
            report(svc::kStartPending);
        }
    }
    std::unique_lock<std::mutex> lock(gLock);
    report(svc::kRunning);
    gStopped.wait(lock, [] { return gStopRequested; });
    report(svc::kStopped);
}

}  // namespace

int main(int argc, char** argv) {
    gMode = argc > 1 ? argv[1] : "normal";
    if (gMode == "exit-early") return 3;
    return svc::startServiceCtrlDispatcher("test service", serviceMain) ? 0 : 2;
}
