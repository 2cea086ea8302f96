// Stand-ins of the later layers that the session host calls.
#include "kernel/srck/session_standins.h"

#include <stdio.h>

#include <atomic>

#include "kernel/srck/session_memory.h"
#include "kernel/srck/session_thread.h"
#include "kernel/srck/thread_context.h"
#include "kernel/srck/user_table.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/apc/apc.h"

namespace {

std::atomic<bool> gOpenClientFails{false};
std::atomic<int> gOracleBreaks{0};
std::atomic<void (*)(int, char**)> gSessionMainHook{nullptr};

}  // namespace

void CrtWriteStr(const char* text) {
    fputs(text ? text : "", stdout);
    fflush(stdout);
}

void CrtInitConsole(int, int) {}

int CrtPendingInput(void*) { return 0; }

int OpenClient(int) { return gOpenClientFails.load() ? -1 : 0; }
void CloseClient() {}
void setOpenClientFails(bool fail) { gOpenClientFails = fail; }

void ERRSysError(int number, const char* text) {
    trace(TR_AREA_MISC * 16 + 1, "ERRSysError: %d %s\n", number, text ? text : "");
}

void sysexit(int code) {
    ZANMemFree();
    krnlClientExit(code);
    // Already ending: the thread-end exception still has to unwind this thread.
    throw ThreadEndException{code};
}

int oracleBreakCall(void*) {
    ++gOracleBreaks;
    return 0;
}
int oracleBreakCalls() { return gOracleBreaks.load(); }

void setSessionMainHook(void (*hook)(int argc, char** argv)) { gSessionMainHook = hook; }

void krnlSessionMain(int argc, char** argv) {
    if (auto hook = gSessionMainHook.load()) hook(argc, argv);
    for (int i = 0; i < argc && argv[i]; ++i)
        trace(TR_AREA_MISC * 16 + 1, "krnlSessionMain: argument %d: %s\n", i, argv[i]);
    sockInit();
    clearClientStartup();
    ThreadContext& tc = threadContext();
    SessionHostSettings& settings = sessionHostSettings();
    if (tc.clientSocket != -1) {
        sockSetFirstTimeout(0);
        char byte = 0;
        while (!UTBIsKilled()) {
            const int r = sockRecv(tc.clientSocket, &byte, 1);
            if (r == -2 || r < 0) break;
        }
        sockClose(tc.clientSocket);
        tc.clientSocket = -1;
    } else {
        while (!UTBIsKilled() && !settings.shuttingDown.load()) platform::apc::alertableWait(1000);
    }
    sockTerm();
    sysexit(0);
}
