// Recording stand-ins of the layers the session's data preparation calls.
#include "kernel/srck/session_neighbours.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "kernel/config/config.h"
#include "kernel/srck/session_standins.h"
#include "kernel/srck/thread_context.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// Answers the session's calls with fixed or simply counted results and notes the requests as text
// lines. The record is shared by all threads, while attribute numbers, the window count and the
// terminal id belong to the calling thread, so sessions on different threads do not disturb each
// other's numbering.
std::mutex gLock;
std::vector<std::string> gCalls;
std::atomic<bool> gSqlFails{false};

thread_local std::map<std::pair<int, int>, int> tAttributes;
thread_local int tWindows = 0;
thread_local char tTerminalId[33];

// Declared separately because GCC does not accept the attribute in this place on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    // Longer text is cut to 511 characters and still ends in a zero.
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

}  // namespace

std::vector<std::string> neighbourCalls() {
    std::lock_guard<std::mutex> guard(gLock);
    // The copy is made under the lock, so the caller can read it while sessions go on recording.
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

const char* setTerminalType(const char* configured) {
    recordNeighbourCall(format("setTerminalType %s", configured ? configured : ""));
    return configured ? configured : "";
}

int termLoadDef(const char* type) {
    recordNeighbourCall(format("termLoadDef %s", type ? type : ""));
    tAttributes.clear();
    return 0;
}

int systcnv(int colour, int attribute) {
    recordNeighbourCall(format("systcnv %d %d", colour, attribute));
    if (colour == 0 && attribute == 0) return 0;
    auto [at, added] = tAttributes.emplace(std::make_pair(colour, attribute), 0);
    // The size already includes the new pair, so numbers run 1, 2, 3, and a known pair keeps its
    // number.
    if (added) at->second = int(tAttributes.size());
    return at->second;
}

void* winNew(int rows, int row, int column, int columns) {
    recordNeighbourCall(format("winNew %d %d %d %d", rows, row, column, columns));
    // The handle is only a number, starting at 1 and so not null; it must not be dereferenced.
    return reinterpret_cast<void*>(intptr_t(++tWindows));
}

void winFreeAll() {
    recordNeighbourCall("winFreeAll");
    tWindows = 0;
}

const char* sysftty() {
    const char* id = getConfigString("kalvo.virtualMachine.vm.public.terminal.id");
    if (id && id[0]) snprintf(tTerminalId, sizeof tTerminalId, "%s", id);
    else snprintf(tTerminalId, sizeof tTerminalId, "%lx", thThreadId());
    // The text stays valid until the same thread calls again.
    return tTerminalId;
}

CodeSet* csFind(const char* name) {
    recordNeighbourCall(format("csFind %s", name ? name : "(default)"));
    return nullptr;
}

int ZMBsendStatus(int status, int reason, int subCode) {
    recordNeighbourCall(format("ZMBsendStatus %d %d %d", status, reason, subCode));
    return 0;
}

int sqlSessionStart() {
    recordNeighbourCall("sqlSessionStart");
    return gSqlFails.load() ? -1 : 0;
}

void setSqlSessionStartFails(bool fail) { gSqlFails = fail; }

