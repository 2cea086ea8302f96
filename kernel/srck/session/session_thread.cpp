// Session threads: start, session-main hand-over and the end of the thread.
#include "kernel/srck/session/session_thread.h"
#include "kernel/srck/session/session_main.h"

#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kernel/config/config.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/gui/gui_start.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/crash/crash.h"

namespace {

constexpr char kRefusalTableFull[] = "the user table is full";
constexpr char kRefusalNoMemory[] = "out of memory";
constexpr char kRefusalNoDescriptor[] = "no file descriptor is free";
// How long a refused client is given to read the line and close before the server closes.
constexpr int kRefusalLingerMs = 2000;

// Free pages go back to the system when the last session ends, and after every so many ends
// while others run.
constexpr unsigned kTrimEveryEnds = 256;
std::atomic<unsigned> gEnded{0};

// Set while the thread builds its global structure: a session exit then means no memory.
thread_local bool tBuildingStructure = false;

std::mutex gLiveLock;
std::condition_variable gLiveChanged;
int gLive = 0;

// Answers the count of live session threads after the change.
int changeLive(int delta) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    gLive += delta;
    gLiveChanged.notify_all();
    return gLive;
}

void consoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleLine(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CrtWriteStr(text);
}

int countArgs(char** argv) {
    int n = 0;
    while (argv && argv[n]) ++n;
    return n;
}

const char* configPathOf(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "/config:", 8) == 0) return argv[i] + 8;
    }
    return sessionHostSettings().configPath.c_str();
}

void runSession(char** argv) {
    ThreadContext& tc = threadContext();
    tc.isSessionThread = 1;
    int argc = countArgs(argv);
    // The socket entry and the address, when present, are not ordinary arguments.
    const bool carriesClient = argc > 2 && !(argc > 3 && strncmp(argv[1], "/que", 4) == 0);
    const int plainArgs = carriesClient ? argc - 2 : argc;
    const char* path = configPathOf(plainArgs, argv);
    printf("krnlClientThread: configFile ...%s\n", strlen(path) > 20 ? path + 20 : "");
    fflush(stdout);
    loadConfig(path);
    // A session that could not open the configuration file for want of descriptors would run
    // on defaults, without its home directory: it is refused once its client can be told.
    const configManager* config = currentConfigManager();
    const int configErrno = config ? config->openError() : 0;
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);

    tc.clientAddress = nullptr;
    tc.clientStartup = 1;
    tc.exiting = 0;
    tc.sessionExiting = 0;
    tc.clientSocket = -1;
    tc.argBlock = argv;
    if (carriesClient) {
        tc.clientAddress = argv[argc - 1];
        tc.clientSocket = *reinterpret_cast<int*>(argv[argc - 2]);
        argv[argc - 2] = nullptr;
        argc -= 2;
    } else {
        tc.clientAddress = const_cast<char*>("unknown");
    }
    if (tc.clientSocket != -1) {
        consoleLine("Client connected:    Inet address %s %s\n",
                    tc.clientAddress ? tc.clientAddress : "Unknown",
                    sockGetType(tc.clientSocket) == 1 ? "SSL" : "");
    }
    consoleLine("Kernel started:    user thread %ld\n", long(thThreadId()));

    tBuildingStructure = true;
    initGlobalStructure();
    tBuildingStructure = false;
    TrConfig(0);
    const bool comms = argc > 0 && strcmp(argv[0], "zmComms") == 0;
    TrEnv(0, comms ? "Zemo ZMComms User Thread" : "Zemo Kernel User Thread");
    trace(TR_AREA_MISC * 16 + 1, "\n");
    trace(TR_AREA_MISC * 16 + 1, "krnlClientThread: User thread startup, ThreadId %lx (%ld)\n",
          thThreadId(), long(thThreadId()));
    trace(TR_AREA_MISC * 16 + 1, "\n");
    if (tc.clientSocket != -1) {
        CrtInitConsole(80, 24);
        if (OpenClient() != 0) {
            trace(TR_AREA_MISC * 16 + 1, "\n");
            trace(TR_AREA_MISC * 16 + 1, "krnlClientThread: User thread shutdown, Socket error\n");
            // CloseClient closes the socket when a context took it over; otherwise it is
            // closed here, once.
            CloseClient();
            if (tc.clientSocket != -1) {
                sockInit();
                sockClose(tc.clientSocket);
                tc.clientSocket = -1;
                sockTerm();
            }
            krnlClientExit(-1);
        }
    }
    if (configErrno == EMFILE || configErrno == ENFILE) {
        trace(TR_AREA_MISC * 16 + 1, "krnlClientThread: configuration file not opened (%s), session refused\n",
              strerror(configErrno));
        if (tc.clientSocket != -1) RefuseClient(kRefusalNoDescriptor, kRefusalLingerMs);
        krnlClientExit(-1);
    }
    reportThreadEvent(0x40000015u);
    tc.sessionId = UTBAllocUser(uint32_t(thThreadId()), tc.clientAddress, tc.clientSocket);
    if (tc.sessionId <= 0) {
        // Every entry is taken: the client is told so, and the thread ends.
        trace(TR_AREA_MISC * 16 + 1, "krnlClientThread: User table full, session refused\n");
        tc.sessionId = 0;
        RefuseClient(kRefusalTableFull, kRefusalLingerMs);
        krnlClientExit(-1);
    }
    // The session body: srck::main unless a test installed its own.
    if (SessionBody body = sessionBody()) body(argc, argv);
    srck::main(argc, argv);
}

}  // namespace

void* krnlClientThread(void* argv) {
    changeLive(1);
    try {
        runSession(static_cast<char**>(argv));
    } catch (const ThreadEndException&) {
    } catch (const RestartException& restart) {
        // A restart with no restart point left ends the session.
        trace(TR_AREA_MISC * 16 + 1, "krnlClientThread: restart %d without a restart point\n",
              restart.status);
        try {
            krnlClientExit(-1);
        } catch (const ThreadEndException&) {
        }
    }
    if (changeLive(-1) == 0 || ++gEnded % kTrimEveryEnds == 0) {
        // The allocator keeps the pages that ended sessions freed: hand them back.
        malloc_trim(0);
    }
    return nullptr;
}

int krnlClientExit(int exitCode) {
    ThreadContext& tc = threadContext();
    if (tc.exiting) return -1;
    tc.exiting = 1;
    // A session that ends while it builds its global structure had no memory for it: its
    // client is told so before the connection closes.
    if (tBuildingStructure && tc.clientSocket != -1) RefuseClient(kRefusalNoMemory, kRefusalLingerMs);
    tBuildingStructure = false;
    reportThreadEvent(0x40000016u);
    consoleLine("Client disconnected: user thread %lx, Inet address %s\n", thThreadId(),
                tc.clientAddress ? tc.clientAddress : "<unknown>");
    ZMBclose();
    // The GUI end: the client's open screens closed and GH_CLOSEDOWN, while the connection and
    // the session's state are still there.
    guiTerm();
    if (tc.sessionId > 0) UTBFreeUser(tc.sessionId);
    // The client connection closes after the entry is gone, so that no kill can reach its row
    // once another connection reuses it.
    CloseClient();
    if (tc.clientSocket != -1) {
        sockClose(tc.clientSocket);
        tc.clientSocket = -1;
    }
    sockTerm();
    tc.sessionId = 0;
    tc.userEntry = nullptr;
    // The address lives in the argument block: forget it before the block goes.
    tc.clientAddress = nullptr;
    free(tc.argBlock);
    tc.argBlock = nullptr;
    freeGlobalStructure();
    releaseConfigManager();
    thTermThreadLocals();
    tc.exiting = 0;
    throw ThreadEndException{exitCode};
}

void refuseSessionClient(const char* reason) {
    if (threadContext().clientSocket != -1) RefuseClient(reason, kRefusalLingerMs);
}

int liveSessionThreads() {
    std::lock_guard<std::mutex> guard(gLiveLock);
    return gLive;
}

bool waitSessionThreadsEnded(int milliseconds) {
    std::unique_lock<std::mutex> lock(gLiveLock);
    return gLiveChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                 [] { return gLive == 0; });
}

char** buildSessionArgs(int socket, const char* clientAddress, int argc, char** argv) {
    static char kDefault[] = "Kalvohost";
    char* fallback[] = {kDefault};
    if (argc <= 0 || !argv) {
        argc = 1;
        argv = fallback;
    }
    const char* address = clientAddress ? clientAddress : "";
    size_t strings = strlen(address) + 1;
    for (int i = 0; i < argc; ++i) strings += strlen(argv[i]) + 1;
    const size_t pointers = sizeof(char*) * size_t(argc + 3);
    const size_t total = pointers + sizeof(int) + strings;
    auto* block = static_cast<char*>(malloc(total));
    if (!block) return nullptr;
    auto** out = reinterpret_cast<char**>(block);
    char* socketSlot = block + pointers;
    memcpy(socketSlot, &socket, sizeof socket);
    char* text = socketSlot + sizeof(int);
    for (int i = 0; i < argc; ++i) {
        const size_t n = strlen(argv[i]) + 1;
        memcpy(text, argv[i], n);
        out[i] = text;
        text += n;
    }
    out[argc] = socketSlot;
    memcpy(text, address, strlen(address) + 1);
    out[argc + 1] = text;
    out[argc + 2] = nullptr;
    return out;
}
