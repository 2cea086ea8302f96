// Stand-ins of the later layers that the session host calls.
#include "kernel/srck/context/session_standins.h"

#include <stdio.h>

#include <atomic>

#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_start.h"
#include "kernel/srck/session/session_thread.h"

namespace {

std::atomic<int> gOracleBreaks{0};
std::atomic<void (*)(int, char**)> gSessionMainHook{nullptr};

}  // namespace

void CrtWriteStr(const char* text) {
    fputs(text ? text : "", stdout);
    fflush(stdout);
}

void CrtInitConsole(int, int) {}

int oracleBreakCall(void*) {
    ++gOracleBreaks;
    return 0;
}
int oracleBreakCalls() { return gOracleBreaks.load(); }

void setSessionMainHook(void (*hook)(int argc, char** argv)) { gSessionMainHook = hook; }
void runSessionMainHook(int argc, char** argv) {
    if (auto hook = gSessionMainHook.load()) hook(argc, argv);
}
