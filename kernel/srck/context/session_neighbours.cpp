// Recording stand-ins of the layers the session's data preparation calls.
#include "kernel/srck/context/session_neighbours.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <mutex>

#include "kernel/config/config.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/sql_state.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/zmbus/zmbus.h"

namespace {

std::mutex gLock;
std::vector<std::string> gCalls;
std::atomic<bool> gSqlFails{false};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

}  // namespace

std::vector<std::string> neighbourCalls() {
    std::lock_guard<std::mutex> guard(gLock);
    return gCalls;
}

void clearNeighbourCalls() {
    std::lock_guard<std::mutex> guard(gLock);
    gCalls.clear();
}

void recordNeighbourCall(const std::string& line) {
    std::lock_guard<std::mutex> guard(gLock);
    gCalls.push_back(line);
}

int sqlSessionStart() {
    if (gSqlFails.load()) return -1;
    // A session prepared again keeps the layer it has: setting it OFFLINE would start it twice.
    if (qgSqlSysStat() == SQLSYS_ONLINE) return 0;
    init_qgmain();
    return qgSqlStartup() == 0 ? 0 : -1;
}

void sqlSessionEnd() {
    // A session whose layer never came up (or has gone) has nothing to end.
    if (qgSqlSysStat() == SQLSYS_ONLINE) qgSqlShutdown();
    qgTibReleaseAll();
}

void setSqlSessionStartFails(bool fail) { gSqlFails = fail; }


void ProfileSetHooks(int on) { recordNeighbourCall(format("ProfileSetHooks %d", on)); }
void ProfileStartProfile() { recordNeighbourCall("ProfileStartProfile"); }
void POTInit() { recordNeighbourCall("POTInit"); }
