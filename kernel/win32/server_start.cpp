// Server start-up, its stop and the thread starter.
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>

#include "kernel/base/env.h"
#include "kernel/config/config.h"
#include "kernel/isam/ziengine.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/srck/context/base_links.h"
#include "kernel/srck/context/message_links.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/sql/drivers/oracle/ora_driver.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/function/screen_seam_links.h"
#include "kernel/srck/session/runloop.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/win32/server.h"
#include "kernel/win32/win32.h"
#include "kernel/zmbus/zmbus.h"

namespace {

constexpr char kDefaultServiceName[] = "KALVO V9 Client VM";
constexpr int kTraceMisc1 = TR_AREA_MISC * 16 + 1;

std::atomic<int> gIsamInitError{0};

struct ThreadStart {
    void* (*procedure)(void*);
    void* argument;
    char name[64];
    bool starterWaits;
    std::promise<long> threadId;
};

void reportThreadFailure(const char* name, int error) {
    char text[16];
    snprintf(text, sizeof text, "%x", unsigned(error));
    evtReport(EVT_ERROR, 0xC0000042u, 2, name, text);
}

void announceThread(long threadId, const char* name) {
    printf("Started Thread %ld - %s\n", threadId, name);
    fflush(stdout);
}

void* threadTrampoline(void* raw) {
    auto* start = static_cast<ThreadStart*>(raw);
    void* (*procedure)(void*) = start->procedure;
    void* argument = start->argument;
    kernelThreadSetUp(start->name);
    if (start->starterWaits) {
        // The starter waits on its future only; the promise is this thread's to free.
        std::promise<long> threadId = std::move(start->threadId);
        delete start;
        threadId.set_value(long(thThreadId()));
    } else {
        announceThread(long(thThreadId()), start->name);
        delete start;
    }
    return procedure(argument);
}

// "http://host:port/path" with all three parts: host up to 100, path up to 200 characters.
bool plainHttpUrlWithPort(const char* url) {
    if (!url || strncasecmp(url, "http://", 7) != 0) return false;
    const char* host = url + 7;
    const char* colon = strchr(host, ':');
    const char* slash = strchr(host, '/');
    if (!colon || !slash || colon > slash) return false;
    const size_t hostLength = size_t(colon - host);
    if (hostLength == 0 || hostLength > 100) return false;
    if (slash == colon + 1) return false;
    for (const char* p = colon + 1; p < slash; ++p)
        if (*p < '0' || *p > '9') return false;
    const size_t pathLength = strlen(slash + 1);
    return pathLength > 0 && pathLength <= 200 && strlen(url) <= 500;
}

// The monitor thread of the process-monitor client: nothing to do until the client exists.
void* wpxThread(void*) { return nullptr; }

}  // namespace

void setIsamInitError(int error) { gIsamInitError = error; }

namespace {

// The ISAM engine's start, with the test seam's forced error in front of it.
int startIsamEngine() {
    if (const int forced = gIsamInitError.load()) return forced;
    return ziinit(1);
}

// The allocator gives threads arenas of their own, up to eight per core: with a thread per
// session, a busy server spreads the sessions' memory over a hundred arenas, and what a session
// leaves in each when it ends keeps pages that no other session reuses. One arena per core
// keeps the contention low and the freed memory in fewer places. A setting of the environment
// (MALLOC_ARENA_MAX, or the allocator's tunables) wins.
void capAllocatorArenas() {
    const char* tunables = getenv("GLIBC_TUNABLES");
    if (getenv("MALLOC_ARENA_MAX") || (tunables && strstr(tunables, "arena_max"))) return;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    mallopt(M_ARENA_MAX, int(cores < 2 ? 2 : cores));
}

}  // namespace

int startThread(void* (*procedure)(void*), size_t stackSize, void* argument,
                const char* threadName, bool waitForStart) {
    auto* start = new (std::nothrow) ThreadStart{procedure, argument, {}, waitForStart, {}};
    if (!start) {
        reportThreadFailure(threadName ? threadName : "", ENOMEM);
        return 0;
    }
    std::future<long> threadId;
    if (waitForStart) threadId = start->threadId.get_future();
    snprintf(start->name, sizeof start->name, "%s", threadName ? threadName : "");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) pthread_attr_setstacksize(&attr, stackSize);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, threadTrampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        reportThreadFailure(threadName ? threadName : "", rc);
        return 0;
    }
    if (waitForStart) announceThread(threadId.get(), threadName ? threadName : "");
    return 1;
}

int parseServiceStartArgs(int argc, char** argv) {
    gServiceArgs.serviceName = kDefaultServiceName;
    for (int i = 1; i < argc && argv; ++i) {
        const char* a = argv[i];
        if (!a) continue;
        if ((a[0] == '/' || a[0] == '-') && strncasecmp(a + 1, "NAME:", 5) == 0) {
            if (strlen(a) > 9) gServiceArgs.serviceName = std::string(a + 6).substr(0, 255);
        } else if (strncasecmp(a, "/PORT:", 6) == 0) {
            if (a[6] != '\0') wsSetPortNo(a + 6);
        }
        // "/INI:" is accepted and ignored.
    }
    return 0;
}

int ServerStartup(int argc, char** argv, int runningAsService) {
    capAllocatorArenas();
    TrSetNoMessageBox(runningAsService);
    // Registry lookups of every thread read the service's key from now on. Its trace line waits
    // for the thread's trace file, which opens below.
    setRegKey(1);
    linkBaseToSession();
    linkFileLayerToSession();
    linkCommitsToFileLayer();
    linkCycleBusCheck();
    linkFieldDisplaySeams();
    linkScreenLevelUnwind();
    linkScreenLevelSeams();
    linkGuiFields();
    linkSqlToSession();
    linkUserMessagesToScreen();
    parseServiceStartArgs(argc, argv);
    if (runningAsService && argc > 0 && argv && argv[0]) {
        gServiceArgs.serviceName = std::string(argv[0]).substr(0, 255);
    }
    SessionHostSettings& host = sessionHostSettings();
    host.serviceName = gServiceArgs.serviceName;
    host.configPath = getConfigPath();

    const int state = CmdServiceStatus(0);
    if (state != 1 && state != 2 && state != 0) {
        TrDebugMessage("KALVOHOST.EXE: KalVO Server startup failed -- Service already active.\n");
        return state;
    }
    if (state == 0) {
        // The status file could not be written: that tells nothing about another server.
        trace(kTraceMisc1, "ServerStartup: status file not written, start-up goes on\n");
    }

    HeapCheckSettings& heap = heapCheckSettings();
    heap.level = getConfigInt("kalvo.virtualMachine.vm.private.heapCheck.level");
    if (heap.level < 0) heap.level = 0;
    heap.enabled = getConfigBool("kalvo.virtualMachine.vm.public.enableHeapCheck") || heap.level != 0;
    heap.createEventLog = getConfigBool("kalvo.virtualMachine.vm.private.heapCheck.createEventLog");
    heap.createProcessDump =
        getConfigBool("kalvo.virtualMachine.vm.private.heapCheck.createProcessDump");
    // A killed session's timer breaks its Oracle statement through the driver.
    UTBSetOracleBreak(oraOci8Break);
    if (heap.enabled) {
        // The SQL drivers check the heap around each fetched row's conversion.
        SqlNeighbours table = sqlNeighbours();
        table.heapCheck = heapCheck;
        setSqlNeighbours(table);
    }

    if (getConfigBool("kalvo.virtualMachine.vm.public.enableExceptionFilter")) {
        installServerExceptionFilter();
        host.noExceptionFilter = false;
    } else {
        host.noExceptionFilter = true;
    }

    // The monitor thread's line waits for the thread's trace file, which opens below.
    const char* wpxLine = nullptr;
    const char* url = getConfigString("kalvo.virtualMachine.wpx.url");
    if (url && url[0] && plainHttpUrlWithPort(url)) {
        wpxLine = startThread(wpxThread, 0, nullptr, "WPXThread")
                      ? "kalvohost: WPX Thread Started\n"
                      : "kalvohost: WPX Thread Start Failed\n";
    }

    initGlobalStructure();
    getLocalHostName();
    TrConfig(0);
    TrEnv(0, "Kalvohost Service Main Thread");
    trace(kTraceMisc1, "Kalvohost Service Main Thread for service %s%s\n",
          gServiceArgs.serviceName.c_str(),
          host.noExceptionFilter ? " - running without exception filter" : "");
    if (wpxLine) trace(kTraceMisc1, "%s", wpxLine);
    traceRegKeyChoice();
    CrtInitConsole(10, 2);

    int result = 0;
    const int isamError = startIsamEngine();
    if (isamError != 0) {
        TrDebugMessage("KalVO Server startup failed -- ZanISAM error %d\n", isamError);
        result = -2;
    } else {
        result = InitClientConnections();
    }
    UTBFreeUserTable();
    if (isamError == 0) ziShutdown();
    freeGlobalStructure();
    if (runningAsService) SetServiceState(platform::svc::kStopped, gServiceArgs.exitCode, 0);
    return result;
}

int ServiceStart(int argc, char** argv, int runningAsService) {
    gServiceArgs.runningAsService = runningAsService;
    xinit();
    loadConfig(getConfigPath());
    if (gServiceArgs.dumpConfig) {
        dumpConfig();
        return 0;
    }
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);
    const int result = ServerStartup(argc, argv, runningAsService);
    char text[16];
    snprintf(text, sizeof text, "%d", result);
    evtReport(result != 0 ? EVT_ERROR : EVT_INFORMATION, 0x40000011u, 1, text);
    return 0;
}

void ServiceStop() {
    const int plain = plainListenPort();
    const int secure = secureListenPort();
    // The flag first: the wake-up connection below makes the accept loop look at it.
    serverStopRequest();
    trace(kTraceMisc1, ">> ServiceStop Entered: listen_port = %d, SSLlisten_port = %d\n", plain,
          secure);
    const int port = plain > 0 ? plain : secure;
    if (port > 0) {
        sockInit();
        const int row = sockOpen("localhost", port, 0);
        if (row != -1) sockClose(row);
        sockTerm();
    }
    thTermThreadLocals();
}
