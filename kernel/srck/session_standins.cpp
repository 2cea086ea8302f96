// Stand-ins of the later layers that the session host calls.
#include "kernel/srck/session_standins.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "kernel/base/layout.h"
#include "kernel/srck/session_memory.h"
#include "kernel/config/config.h"
#include "kernel/srck/kernel_args.h"
#include "kernel/srck/login.h"
#include "kernel/srck/login_standins.h"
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

// The session main's log-on steps: the command line, the terminal login of a client session
// (not for bus and batch-queue sessions) and the user's operator id and co/div.
static void logOnSession(int argc, char** argv) {
    ThreadContext& tc = threadContext();
    const KernelArgs& args = krnlParseArgs(argc, argv, KernelArgsOrigin::Server);
    if (args.dumpConfig) {
        dumpConfig();
        sysexit(0);
    }
    const bool queueSession = args.operatorId && (strncmp(args.operatorId, "QUE", 3) == 0 ||
                                                  strncmp(args.operatorId, "DXR", 3) == 0);
    if (queueSession && args.secondPositional) guiSetLoginInfo("USERNAME", args.secondPositional);
    clearClientStartup();
    if (tc.clientSocket != -1 && !isBusMode() && !queueSession && !userid()) sysexit(-1);
    char coDiv[4], operatorId[33];
    applyUserProfile(coDiv, operatorId);
    UTBSetUserIds(coDiv[0] ? coDiv : args.coDiv, operatorId[0] ? operatorId : args.operatorId);
    if (const UserBlock* entry = UTBGetUserEntry(-1)) {
        trace(TR_AREA_MISC * 16 + 1, "krnlSessionMain: operator '%s' co/div '%s'\n",
              entry->operatorId, entry->coDiv);
    }
}

void krnlSessionMain(int argc, char** argv) {
    if (auto hook = gSessionMainHook.load()) hook(argc, argv);
    for (int i = 0; i < argc && argv[i]; ++i)
        trace(TR_AREA_MISC * 16 + 1, "krnlSessionMain: argument %d: %s\n", i, argv[i]);
    sockInit();
    logOnSession(argc, argv);
    ThreadContext& tc = threadContext();
    SessionHostSettings& settings = sessionHostSettings();
    if (tc.clientSocket != -1) {
        sockSetFirstTimeout(0);
        char byte = 0;
        while (!UTBIsKilled()) {
            const int r = sockRecv(tc.clientSocket, &byte, 1);
            if (r == -2 || r < 0) break;
        }
    } else {
        while (!UTBIsKilled() && !settings.shuttingDown.load()) platform::apc::alertableWait(1000);
    }
    // krnlClientExit closes the connection and ends the thread's socket use.
    sysexit(0);
}
