// Stand-ins of the later layers that the session host calls.
#include "kernel/srck/session_standins.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>

#include "kernel/base/layout.h"
#include "kernel/srck/session_memory.h"
#include "kernel/config/config.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/client_conn.h"
#include "kernel/srck/runloop.h"
#include "kernel/srck/kernel_args.h"
#include "kernel/srck/lgc_seams.h"
#include "kernel/srck/terminal_standins.h"
#include "kernel/srck/login.h"
#include "kernel/srck/login_standins.h"
#include "kernel/srck/session_thread.h"
#include "kernel/srck/thread_context.h"
#include "kernel/srck/user_table.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/apc/apc.h"

namespace {

std::atomic<int> gOracleBreaks{0};
std::atomic<void (*)(int, char**)> gSessionMainHook{nullptr};

}  // namespace

void CrtWriteStr(const char* text) {
    fputs(text ? text : "", stdout);
    fflush(stdout);
}

void CrtInitConsole(int, int) {}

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
void runSessionMainHook(int argc, char** argv) {
    if (auto hook = gSessionMainHook.load()) hook(argc, argv);
}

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

// A terminal session after its log-on: the session's data areas and a cleared screen when the
// repository holds the terminal definitions, then a loop that does what a LOGON function's
// long-running logic does: the interrupt check, again and again. An interrupt comes back to the
// restart point here; a killed session or a gone client ends it.
static void holdTerminalSession() {
    struct stat st {};
    if (stat(zanFilePath("TERMMAST").c_str(), &st) == 0) {
        const UserBlock* entry = UTBGetUserEntry(-1);
        prepareSessionData(0, entry ? entry->operatorId : nullptr, entry ? entry->coDiv : nullptr, true);
        clrcrt();
        crtFlush();
    }
    setInterruptsEnabled(true);
    setStartingUp(false);
    for (;;) {
        try {
            for (;;) {
                const UserBlock* own = threadContext().userEntry;
                if (own && own->timerStart.load() != 0) {
                    // Inside a database statement no logic runs: only a client that goes away
                    // ends the session; a kill is the SQL timer's to act on.
                    if (ClientPendingChars() < 0 && !ClientConnected()) sysexit(0);
                } else {
                    intchk();
                }
                const TelnetState* ts = ClientTelnetState();
                const int socket = ClientSocket();
                if (!ts || socket == -1 || TelnetQueueCount(ts) > 0) platform::apc::alertableWait(100);
                else sockWait(1, &socket, nullptr, 100);
            }
        } catch (const RestartException& restart) {
            processInterrupt(restart.status);
        } catch (const LevelJump& jump) {
            // An exit or abort passed on by a called function ends at the session's level.
            trace(TR_AREA_MISC * 16 + 1, "krnlSessionMain: level jump kind %d value %d at level 0\n",
                  int(jump.kind), int(jump.value));
        }
    }
}

void krnlSessionMain(int argc, char** argv) {
    // A session may run for hours: the interpreter's seam record is for tests.
    lgcSeamControl().record = false;
    runSessionMainHook(argc, argv);
    for (int i = 0; i < argc && argv[i]; ++i)
        trace(TR_AREA_MISC * 16 + 1, "krnlSessionMain: argument %d: %s\n", i, argv[i]);
    sockInit();
    logOnSession(argc, argv);
    ThreadContext& tc = threadContext();
    SessionHostSettings& settings = sessionHostSettings();
    if (tc.clientSocket != -1) {
        holdTerminalSession();
    } else {
        while (!UTBIsKilled() && !settings.shuttingDown.load()) platform::apc::alertableWait(1000);
    }
    // krnlClientExit closes the connection and ends the thread's socket use.
    sysexit(0);
}
