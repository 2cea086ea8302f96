// Listeners, the accept loop and the automatically started session.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "kernel/config/config.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/win32/server.h"
#include "kernel/win32/win32.h"
#include "kernel/zmbus/zmbus.h"

namespace {

constexpr int kTraceMisc1 = TR_AREA_MISC * 16 + 1;
constexpr int kUserTableSize = 4000;
// One budget for the whole stop, shared by the two waits in endSessions.
constexpr int kStopWaitMs = 5000;
constexpr char kPlainPortKey[] = "kalvo.virtualMachine.network.listener.interactive.port";
constexpr char kSecurePortKey[] = "kalvo.virtualMachine.network.listener.interactive.secure.port";

// -1 means not set yet. InitClientConnections reads the configuration only in that case, so a port
// set beforehand wins.
std::atomic<int> gPlainPort{-1};
std::atomic<int> gSecurePort{-1};
int gPlainListener = -1;
int gSecureListener = -1;
// The three arrays below run in parallel and only their first gListenerCount entries count. A
// listener that failed to open leaves no gap, so index 0 may be the TLS one. Kind 0 is plain, 1 is
// TLS.
int gListenerCount = 0;
int gListenerSockets[2] = {-1, -1};
int gListenerPorts[2] = {-1, -1};
int gListenerKinds[2] = {0, 0};
// Goes from false to true once and is never cleared. Nobody is woken by it: the accept loop and
// the admin thread look at it between their waits.
std::atomic<bool> gShutdown{false};
std::atomic<void (*)()> gReadyHook{nullptr};

// Declared apart to carry the attribute, which lets the compiler check the arguments against the
// format.
void consoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleLine(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CrtWriteStr(text);
}

// Reads leading digits and ignores what follows. Text without digits gives 0, not -1, and so
// counts as a port that was set.
int portFromText(const char* text) { return int(strtol(text, nullptr, 10)); }

void* adminThread(void*) {
    // The administration interface comes later; its thread waits for the stop.
    while (!gShutdown.load()) platform::apc::alertableWait(200);
    return nullptr;
}

// A missing or empty value starts nothing. A value beginning with a digit is passed on whole, so
// "3" becomes "/session:3"; other text becomes "/session:0". The socket -1 tells
// launchClientThread that there is no connection to close on failure.
void launchAutoStart() {
    const char* value = getConfigString("kalvo.virtualMachine.vm.private.autoStart");
    if (!value || !value[0]) return;
    char session[300];
    snprintf(session, sizeof session, "/session:%s", (value[0] >= '0' && value[0] <= '9') ? value : "0");
    char a0[] = "AutoStart";
    char a2[] = "/port:5432";
    char* args[] = {a0, session, a2};
    launchClientThread(-1, "AutoStart", 3, args);
}

// Ends every session and waits for their threads, before the socket table goes.
void endSessions() {
    sessionHostSettings().shuttingDown = true;
    const auto start = std::chrono::steady_clock::now();
    UTBKillAllAndWait(kStopWaitMs);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // The second wait gets what the first left over: after 3200 ms of killing, 1800 ms remain. An
    // overrun is passed as 0, not as a negative time.
    const int left = kStopWaitMs - int(spent.count());
    if (!waitSessionThreadsEnded(left > 0 ? left : 0)) {
        trace(kTraceMisc1, "InitClientConnections: %d session threads still running\n",
              liveSessionThreads());
    }
}

}  // namespace

void setServerReadyHook(void (*hook)()) { gReadyHook = hook; }
int plainListenPort() { return gPlainPort.load(); }
int secureListenPort() { return gSecurePort.load(); }
bool serverShutdownRequested() { return gShutdown.load(); }
// Only raises the flag. An idle accept loop notices it when its current wait of up to 3000 ms runs
// out.
void serverStopRequest() { gShutdown = true; }

// Null or empty text leaves the port as it was, so an absent setting keeps it at -1.
void wsSetPortNo(const char* portText) {
    trace(kTraceMisc1, ">> wsSetPortNo Entered: portno = %s\n", portText ? portText : "(null)");
    if (portText && portText[0]) gPlainPort = portFromText(portText);
    trace(kTraceMisc1, ">> wsSetPortNo Exit: listen_port = %d\n", gPlainPort.load());
}

void setSecurePort(const char* portText) {
    if (portText && portText[0]) gSecurePort = portFromText(portText);
}

// Hands the socket and the argument block to the new thread. If the block cannot be built or the
// thread cannot start, both are released here; free accepts the null block. The result is 0 either
// way, so callers cannot tell a failed start from a good one.
int launchClientThread(int socket, const char* clientAddress, int argc, char** argv) {
    char** block = buildSessionArgs(socket, clientAddress, argc, argv);
    if (!block || !startThread(krnlClientThread, 0, block, "kernel")) {
        free(block);
        // The connection would never be served: close it here.
        if (socket != -1) sockClose(socket);
    }
    return 0;
}

// Runs the network side from start to stop and blocks in between. It returns -1 when no sockets
// are available, -2 when the user table cannot be allocated, 1 when the admin thread did not start
// or accepting failed, and 0 after a requested stop.
int InitClientConnections() {
    trace(kTraceMisc1, ">> InitClientConnections Entered: listen_port = %d, SSLlisten_port = %d\n",
          gPlainPort.load(), gSecurePort.load());
    trace(kTraceMisc1, ">> InitClientConnections: sListener = %d, sSSLListener = %d\n",
          gPlainListener, gSecureListener);
    const int types = sockInit();
    if (types == 0) {
        char text[256];
        sockErrText(text, sizeof text);
        evtReport(EVT_ERROR, 0xC0000041u, 1, text);
        return -1;
    }
    if (gPlainPort.load() == -1) {
        char port[81];
        // A missing setting becomes an empty string, since a null pointer must not reach %s;
        // wsSetPortNo then leaves the port at -1.
        snprintf(port, sizeof port, "%s", getConfigString(kPlainPortKey) ? getConfigString(kPlainPortKey) : "");
        wsSetPortNo(port);
    }
    trace(kTraceMisc1, ">> InitClientConnections: after get env var - listen_port = %d\n",
          gPlainPort.load());
    gListenerCount = 0;
    int plainPort = gPlainPort.load();
    // The port goes in by pointer, and the value found there afterwards is the one published and
    // listed. A failed listener does not end the start; it is just not entered in the arrays.
    gPlainListener = sockListen("KALVO", kPlainPortKey, &plainPort);
    gPlainPort = plainPort;
    if (gPlainListener != -1) {
        gListenerSockets[gListenerCount] = gPlainListener;
        gListenerPorts[gListenerCount] = plainPort;
        gListenerKinds[gListenerCount++] = 0;
    }
    if (types & SOCK_TYPE_TLS_BIT) {
        if (gSecurePort.load() == -1) {
            char port[81];
            snprintf(port, sizeof port, "%s", getConfigString(kSecurePortKey) ? getConfigString(kSecurePortKey) : "");
            setSecurePort(port);
        }
        trace(kTraceMisc1, ">> InitClientConnections: after get env var - SSLlisten_port = %d\n",
              gSecurePort.load());
        int securePort = gSecurePort.load();
        // The clash matters only while the plain listener is open. If that one failed, the TLS
        // listener may still try the same port.
        if (securePort != -1 && securePort == plainPort && gPlainListener != -1) {
            // One port cannot take both kinds: the plain listener would answer every TLS client.
            trace(kTraceMisc1, ">> InitClientConnections: SSL port %d is the plain port, no SSL listener\n",
                  securePort);
            gSecurePort = -1;
        } else if (securePort != -1) {
            gSecureListener = sockListen("KALVO", kSecurePortKey, &securePort);
            gSecurePort = securePort;
            if (gSecureListener != -1) {
                gListenerSockets[gListenerCount] = gSecureListener;
                gListenerPorts[gListenerCount] = securePort;
                gListenerKinds[gListenerCount++] = 1;
            }
        }
    } else {
        // Without TLS support a port set earlier is dropped, so secureListenPort does not name one
        // that nobody listens on.
        gSecurePort = -1;
    }
    const int adminStarted = startThread(adminThread, 0, nullptr, "Admin");
    if (UTBAllocUserTable(kUserTableSize) != 0) {
        evtReport(EVT_ERROR, 0xC0000001u, 1, "UTBAllocUserTable failed");
        sockTerm();
        return -2;
    }
    bool ok = false;
    if (adminStarted) {
        // Has to come before AcceptClients, which returns only when the server is to stop.
        launchAutoStart();
        ok = AcceptClients();
    }
    // A failed sockWait ends the loop without raising the flag, so it is raised here; otherwise
    // the admin thread would go on waiting.
    gShutdown = true;
    endSessions();
    sockTerm();
    return adminStarted && ok ? 0 : 1;
}

// Announces the listeners, then turns each incoming connection into a session thread until a stop
// is requested. It answers true for a requested stop and false when waiting or a plain accept
// failed. Each way out of the loop leads to the lines that restore the timeout and close the
// listeners.
bool AcceptClients() {
    trace(kTraceMisc1, ">> AcceptClients Entered: listen_port = %d, SSLlisten_port = %d\n",
          gPlainPort.load(), gSecurePort.load());
    trace(kTraceMisc1, ">> AcceptClients: sListener = %d, sSSLListener = %d\n", gPlainListener,
          gSecureListener);
    if (gServiceArgs.runningAsService) SetServiceState(platform::svc::kRunning, 0, 0);
    char tid[24];
    snprintf(tid, sizeof tid, "%lx", thThreadId());
    evtReport(EVT_INFORMATION, 0x40000013u, 1, tid);
    if (sessionHostSettings().noExceptionFilter) {
        char text[80];
        snprintf(text, sizeof text, "KALVO Server %s running without exception filter", "SERVICE ");
        evtReport(EVT_WARNING, 0x40000000u, 1, text);
    }
    for (int i = 0; i < gListenerCount; ++i) {
        char port[16], row[16];
        snprintf(port, sizeof port, "%d", gListenerPorts[i]);
        snprintf(row, sizeof row, "%x", unsigned(gListenerSockets[i]));
        evtReport(EVT_INFORMATION, 0x40000014u, 3, gListenerKinds[i] ? "SSL" : "", port, row);
        consoleLine(gListenerKinds[i] ? "KalVO Server Listening for SSL connections on port %d (ThreadId = %lu)\n"
                                      : "KalVO Server Listening for plain connections on port %d (ThreadId = %lu)\n",
                    gListenerPorts[i], thThreadId());
    }
    // Runs on this thread once the listeners are open and announced, but before the first wait, so
    // a slow hook delays the first accept.
    if (auto hook = gReadyHook.load()) hook();
    // Above normal: a lower nice value for this thread; a refusal changes nothing.
    const int nice = getpriority(PRIO_PROCESS, id_t(thThreadId()));
    (void)setpriority(PRIO_PROCESS, id_t(thThreadId()), nice - 1);
    const int previousTimeout = sockSetAcceptTimeout(3);

    bool result = true;
    bool running = true;
    while (running) {
        int flags[2] = {0, 0};
        // The 3000 ms limit also bounds how long a stop request can go unseen while no client
        // connects.
        const int ready = sockWait(gListenerCount, gListenerSockets, flags, 3000);
        if (ready < 0) {
            trace(kTraceMisc1, "AcceptClients: sockWait failed => shutdown\n");
            result = false;
            break;
        }
        if (ready == 0) {
            trace(kTraceMisc1, "      inactivity timeout -- waiting again\n");
            if (gShutdown.load()) break;
            continue;
        }
        for (int i = 0; i < gListenerCount && running; ++i) {
            if (!flags[i]) continue;
            const int client = typedSockOpen(nullptr, gListenerPorts[i], gListenerKinds[i], 1);
            // Checked after the accept, so a client that arrives during a stop is closed at once
            // and gets no session.
            if (gShutdown.load()) {
                if (client != -1) sockClose(client);
                running = false;
                break;
            }
            if (client == -1) {
                // A TLS handshake that fails is the client's fault, never the listener's.
                if (sockLastErrNo() != 0 && gListenerKinds[i] == 0) {
                    gShutdown = true;
                    result = false;
                    running = false;
                }
                continue;
            }
            char address[128];
            int clientPort = -1;
            sockGetClientAddr(client, address, sizeof address, &clientPort);
            launchClientThread(client, address, 0, nullptr);
            char port[16], row[16];
            snprintf(port, sizeof port, "%d", clientPort);
            snprintf(row, sizeof row, "%x", unsigned(client));
            // launchClientThread always answers 0, so this event records the accepted connection,
            // not a running session.
            evtReport(EVT_INFORMATION, 0x40000012u, 3, address, port, row);
        }
        // A steady flow of clients may never let the wait time out, so the flag is looked at after
        // each served round too.
        if (running && gShutdown.load()) break;
    }
    sockSetAcceptTimeout(previousTimeout);
    if (gPlainListener != -1) sockClose(gPlainListener);
    if (gSecureListener != -1) sockClose(gSecureListener);
    return result;
}
