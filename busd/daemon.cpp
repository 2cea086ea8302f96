/*
 * Passes requests from client connections to a pool of kernel connections and carries the replies
 * back. One thread accepts kernels, checks who owns the peer's socket and adds them to the pool;
 * one thread per client port accepts clients and starts a detached thread for each. A client
 * thread takes a kernel on open, relays executions to it, and gives it back on end or disconnect.
 * The pool is shared under one mutex, while a bound kernel's socket is used only by the client
 * thread holding it. Shutdown joins the acceptors first, then aborts idle kernels and waits a
 * limited time for client threads.
 */
#include "busd/daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "busd/codec.h"
#include "kernel/config/config.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock.h"
#include "platform/logon/logon.h"

namespace busd {

namespace {

void logLine(const std::string& text) {
    fprintf(stderr, "kalvobusd: %s\n", text.c_str());
    fflush(stderr);
}

// A kernel stays in the pool while bound; the flag alone marks it as taken. The object is deleted
// by takeKernel() when idle and found unusable, or by releaseKernel() on behalf of its holder, so
// a holder's pointer stays valid until it releases the kernel.
struct Kernel {
    int row = -1;
    int number = 0;
    bool bound = false;
};

class Daemon {
public:
    Daemon(const Options& options, std::atomic<bool>& stop) : options_(options), stop_(stop) {}
    int run();

private:
    void threadSetUp();
    void acceptKernels(int port);
    void acceptClients(int port, int type);
    void serveClient(int row, std::string peer, bool tls);
    // Relays one execution; false when the kernel was lost (it is dropped then).
    bool relay(int clientRow, bool* clientGone, Kernel* kernel, const std::string& requestId);
    Kernel* takeKernel();
    void releaseKernel(Kernel* kernel, bool keep);
    // A short count is a failure too: the receiver would be left in the middle of a message, and
    // nothing here sends the rest.
    bool sendRow(int row, const std::string& bytes) {
        return sockSend(row, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }

    // Options and stop flag belong to the caller of runDaemon() and are only referred to here.
    const Options& options_;
    std::atomic<bool>& stop_;
    // Guards pool_, nextNumber_ and the bound flag of pooled kernels. It is not held while an
    // execution is relayed, so clients do not wait for each other's work.
    std::mutex lock_;
    std::vector<Kernel*> pool_;
    int nextNumber_ = 1;
    // Counts client threads, including those that wait for a request, not just running executions.
    // Shutdown waits for it to reach 0.
    std::atomic<int> relays_{0};
    std::atomic<int> failedListeners_{0};
};

// Looks without waiting. Any nonzero poll result counts, so a hangup or a poll error is reported
// as readable as well.
bool readable(int row) {
    pollfd p{sockGetSocket(row), POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

// Waits until `row` is readable, checking `stop` every 200 ms; false when stopped.
bool waitRow(int row, std::atomic<bool>& stop, bool untilStop = true) {
    for (;;) {
        int flags[1] = {0};
        const int rc = sockWait(1, &row, flags, 200);
        if (rc != 0) return true;
        if (untilStop && stop.load()) return false;
    }
}

// Comes first in each thread that works with sockets here: run() itself, both kinds of acceptor
// and each client thread.
void Daemon::threadSetUp() {
    if (!options_.configFile.empty()) loadConfig(options_.configFile.c_str());
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);
    sockInit();
    sockSetChunkTimeout(30);
}

// Returns the first idle kernel in pool order, already marked as bound, or nullptr when none is
// left. Search and marking happen under one lock, so two clients cannot get the same kernel.
Kernel* Daemon::takeKernel() {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < pool_.size();) {
        Kernel* k = pool_[i];
        // Bound kernels are passed over before their socket is looked at: during an execution
        // readable data is normal and belongs to the holder.
        if (k->bound) {
            ++i;
            continue;
        }
        if (readable(k->row)) {
            // An idle kernel has nothing to say: one that speaks or hung up is gone.
            logLine("kernel " + std::to_string(k->number) + " dropped (hung up or out of step)");
            sockClose(k->row);
            delete k;
            // The index stays where it is, since the erase moves the next kernel into this slot.
            pool_.erase(pool_.begin() + static_cast<long>(i));
            continue;
        }
        k->bound = true;
        return k;
    }
    return nullptr;
}

// Keep is for a kernel that has finished its last execution and can serve another client.
// Otherwise it leaves the pool, its socket is closed and the pointer is dead, so the caller must
// clear its own copy.
void Daemon::releaseKernel(Kernel* kernel, bool keep) {
    std::lock_guard<std::mutex> hold(lock_);
    if (keep) {
        kernel->bound = false;
        return;
    }
    for (size_t i = 0; i < pool_.size(); ++i) {
        if (pool_[i] == kernel) pool_.erase(pool_.begin() + static_cast<long>(i));
    }
    sockClose(kernel->row);
    delete kernel;
}

// Handles one kernel at a time: owner check, announcement, then entry into the pool. A connection
// failing either check is closed and never gets a number.
void Daemon::acceptKernels(int port) {
    threadSetUp();
    sockSetAcceptTimeout(-300);
    while (!stop_.load()) {
        const int row = typedSockOpen(nullptr, port, 0, 1);
        if (row < 0) continue;
        char address[128] = {};
        int peerPort = -1;
        sockGetClientAddr(row, address, sizeof address, &peerPort);
        const long owner = socketOwner(address, peerPort, address, port);
        // The sign is tested before the cast, because -1 for "not found" would turn into a large
        // uid_t value.
        if (owner < 0 || static_cast<uid_t>(owner) != options_.kernelUid) {
            logLine(std::string("kernel connection from ") + address + ":" +
                    std::to_string(peerPort) + " refused: owner " + std::to_string(owner) +
                    " is not uid " + std::to_string(options_.kernelUid));
            sockClose(row);
            continue;
        }
        // The kernel announces itself with KERNELSTATUS 2.
        sockSetFirstTimeout(10);
        kalvolink::SocketSource src(row);
        KernelMessage m;
        const int rc = readKernelMessage(src, &m);
        // The limit is meant for the announcement only, so it is taken back before the checks
        // below can start the next round.
        sockSetFirstTimeout(0);
        // The size test must precede the look at params[1], as a status with fewer parameters has
        // no such element.
        if (rc != 0 || m.code != kKernelStatus || m.params.size() < 2 || m.params[1] != "2") {
            logLine("kernel connection refused: no ready status");
            sockClose(row);
            continue;
        }
        auto* k = new Kernel;
        k->row = row;
        {
            // The number is given out under the same lock as the entry, so pool order follows
            // number order. Numbers are not used again after a kernel is dropped.
            std::lock_guard<std::mutex> hold(lock_);
            k->number = nextNumber_++;
            pool_.push_back(k);
        }
        logLine("kernel " + std::to_string(k->number) + " ready");
    }
}

// Runs once per client port; type is 1 for TLS and 0 for plain connections, and is passed on to
// typedSockOpen().
void Daemon::acceptClients(int port, int type) {
    threadSetUp();
    sockSetAcceptTimeout(-300);
    while (!stop_.load()) {
        const int row = typedSockOpen(nullptr, port, type, 1);
        if (row < 0) continue;
        char address[128] = {};
        int peerPort = -1;
        sockGetClientAddr(row, address, sizeof address, &peerPort);
        logLine(std::string("client ") + address + ":" + std::to_string(peerPort) +
                (type ? " connected over TLS" : " connected"));
        // Counted before the thread starts. If the thread did it, shutdown could see 0 while a
        // client was just about to be served.
        ++relays_;
        // The peer address is copied into the closure, since the buffer above is gone by the time
        // the detached thread may read it.
        std::thread([this, row, peer = std::string(address), type] {
            serveClient(row, peer, type == 1);
            --relays_;
        }).detach();
    }
}

// Reads the kernel's messages until a KERNELSTATUS ends the execution. When the client goes away
// meanwhile, the messages are still read but no longer forwarded; otherwise leftover replies would
// make the kernel look out of step to takeKernel(). Returning false obliges the caller to drop the
// kernel.
bool Daemon::relay(int clientRow, bool* clientGone, Kernel* kernel, const std::string& requestId) {
    kalvolink::SocketSource src(kernel->row);
    for (;;) {
        // The stop flag is left out here, so a running execution may finish within the time run()
        // grants at shutdown.
        if (!waitRow(kernel->row, stop_, false)) return false;
        KernelMessage m;
        const int rc = readKernelMessage(src, &m);
        if (rc != 0) {
            // Fetched at once, before the send to the client can put another error in its place.
            const int reason = sockLastErrNo();
            logLine("kernel " + std::to_string(kernel->number) + " lost during an execution");
            if (!*clientGone) {
                sendRow(clientRow, daemonStatus(requestId, kernel->number, kStatusKernelLost,
                                                rc == -1 ? reason : kStatusMalformed));
            }
            return false;
        }
        // This message is between kernel and daemon: it is answered with "1" on the kernel's row
        // and the client does not see it.
        if (m.code == kKernelAlive) {
            if (!sendRow(kernel->row, "1")) return false;
            continue;
        }
        const std::string reply = replyForClient(m, requestId, kernel->number);
        // A failed send only marks the client as gone. The loop carries on, and the caller ends
        // the connection afterwards.
        if (!*clientGone && !sendRow(clientRow, reply)) *clientGone = true;
        if (m.code == kKernelStatus) return true;
    }
}

// Serves one connection from its first request to its close. At most one kernel is bound at a
// time, and each way out of the loop leads to the tail, which returns a kernel still held.
void Daemon::serveClient(int row, std::string peer, bool tls) {
    threadSetUp();
    sockSetNoDump(1);  // requests carry credentials
    kalvolink::SocketSource src(row);
    Kernel* kernel = nullptr;
    for (;;) {
        bool gone = false;
        // Waits between requests in steps of 200 ms so that a quiet client does not hold up
        // shutdown; a stop is then treated like a closed connection.
        for (;;) {
            int flags[1] = {0};
            const int rc = sockWait(1, &row, flags, 200);
            if (rc != 0) break;
            if (stop_.load()) {
                gone = true;
                break;
            }
        }
        ClientRequest request;
        const int rc = gone ? -1 : readClientRequest(src, &request);
        // Replies repeat the client's own request id. A request whose info could not be read that
        // far is answered with "0".
        const std::string requestId = request.info.size() > 1 ? request.info[1] : "0";
        const int number = kernel ? kernel->number : 0;
        // Nothing is sent here, because the bytes ended or the daemon is stopping.
        if (rc == -1) break;
        // The connection ends after the status, since the start of the next request in the stream
        // is no longer certain.
        if (rc == kStatusMalformed) {
            logLine("client " + peer + ": malformed request");
            sendRow(row, daemonStatus(requestId, number, kStatusMalformed));
            break;
        }
        if (request.code == kClientOpen) {
            std::string user, password;
            // A second open while a kernel is bound is refused like unreadable credentials, and
            // ends the connection.
            if (kernel || !openCredentials(request.params[2], &user, &password)) {
                sendRow(row, daemonStatus(requestId, number, kStatusMalformed));
                break;
            }
            if (options_.pamLogon) {
                std::string why;
                const int refused = platform::logon::logonCheck(
                    user.c_str(), nullptr, password.c_str(), platform::logon::kLogonNetwork,
                    peer.c_str(), &why);
                std::fill(password.begin(), password.end(), '\0');
                if (refused) {
                    logLine("client " + peer + ": system logon of '" + user + "' refused: " + why);
                    sendRow(row, daemonStatus(requestId, 0, kStatusLogonRefused));
                    // After a refused logon, or when no kernel is free, the connection stays open
                    // and the client may send another open.
                    continue;
                }
            }
            kernel = takeKernel();
            if (!kernel) {
                logLine("client " + peer + ": no kernel free");
                sendRow(row, daemonStatus(requestId, 0, kStatusNoKernel));
                continue;
            }
            logLine("client " + peer + ": user '" + user + "' bound to kernel " +
                    std::to_string(kernel->number));
            // If this reply cannot be sent, the new kernel has not been used yet and goes back to
            // the pool at the tail.
            if (!sendRow(row, newSession(requestId, kernel->number))) break;
            continue;
        }
        // Also valid without a kernel: the client gets kStatusEnded either way, and may open again
        // on the same connection.
        if (request.code == kClientEnd) {
            sendRow(row, daemonStatus(requestId, number, kStatusEnded));
            if (kernel) {
                logLine("kernel " + std::to_string(kernel->number) + " back in the pool");
                releaseKernel(kernel, true);
                kernel = nullptr;
            }
            continue;
        }
        // Execute.
        std::string exec;
        if (!kernel) {
            sendRow(row, daemonStatus(requestId, 0, kStatusNoKernel));
            continue;
        }
        // Nothing has reached the kernel yet when this fails, so it stays bound and the client can
        // go on with another request.
        if (!execForKernel(request, kernel->number, peer, tls, &exec)) {
            logLine("client " + peer + ": system variables cannot be carried");
            sendRow(row, daemonStatus(requestId, number, kStatusMalformed));
            continue;
        }
        bool clientGone = false;
        // The order matters: relay() runs only after the whole request was sent. A failure of
        // either step removes the kernel, but the client connection remains and can open a new
        // one.
        if (!sendRow(kernel->row, exec) || !relay(row, &clientGone, kernel, requestId)) {
            if (!clientGone) {
                // relay() reported a lost kernel already unless the send failed.
            }
            releaseKernel(kernel, false);
            kernel = nullptr;
        }
        if (clientGone) break;
    }
    // A kernel still held here is between executions: relay() has read up to its final status even
    // if the client left midway. It can therefore serve someone else.
    if (kernel) {
        logLine("kernel " + std::to_string(kernel->number) + " back in the pool (client gone)");
        releaseKernel(kernel, true);
    }
    sockClose(row);
    logLine("client " + peer + " disconnected");
}

// Returns 1 when a port cannot be opened, before any thread is started, and 0 after an orderly
// stop.
int Daemon::run() {
    threadSetUp();
    // Listeners are opened here, so a port that cannot be had fails the start.
    int kernelPort = options_.kernelPort, clientPort = options_.clientPort;
    int tlsPort = options_.clientTlsPort;
    if (sockListen(nullptr, nullptr, &kernelPort) < 0 || sockListen(nullptr, nullptr, &clientPort) < 0 ||
        (tlsPort >= 0 && sockListen(nullptr, nullptr, &tlsPort) < 0)) {
        logLine("cannot listen on the configured ports");
        return 1;
    }
    logLine("listening: clients " + std::to_string(clientPort) +
            (tlsPort >= 0 ? ", TLS clients " + std::to_string(tlsPort) : std::string()) +
            ", kernels " + std::to_string(kernelPort));
    std::vector<std::thread> acceptors;
    acceptors.emplace_back([this, kernelPort] { acceptKernels(kernelPort); });
    acceptors.emplace_back([this, clientPort] { acceptClients(clientPort, 0); });
    if (tlsPort >= 0) acceptors.emplace_back([this, tlsPort] { acceptClients(tlsPort, 1); });
    while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Once the acceptors have ended, no kernel can join the pool and no client can raise relays_,
    // so the steps below work on numbers that only go down.
    for (std::thread& t : acceptors) t.join();
    {
        // Client threads may still be releasing kernels, hence the lock. Bound kernels are left
        // out because their client thread may be using the socket.
        std::lock_guard<std::mutex> hold(lock_);
        for (Kernel* k : pool_) {
            if (!k->bound) {
                sendRow(k->row, abortForKernel(k->number));
                logLine("kernel " + std::to_string(k->number) + " aborted");
            }
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Idle client threads notice the stop within about 200 ms; those in relay() end with their
    // execution or are no longer waited for after the deadline.
    while (relays_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    logLine("stopped");
    return 0;
}

unsigned parseHexAddress(const std::string& text) { return static_cast<unsigned>(std::stoul(text, nullptr, 16)); }

}  // namespace

long socketOwner(const std::string& localAddress, int localPort, const std::string& remoteAddress,
                 int remotePort) {
    in_addr local{}, remote{};
    if (inet_pton(AF_INET, localAddress.c_str(), &local) != 1 ||
        inet_pton(AF_INET, remoteAddress.c_str(), &remote) != 1) {
        return -1;
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, loc, rem, state, queues, timer, retransmit;
        long uid = -1;
        // The uid is the eighth field; the seven before it are read to get there, and a line too
        // short for it is skipped.
        if (!(fields >> slot >> loc >> rem >> state >> queues >> timer >> retransmit >> uid)) {
            continue;
        }
        const size_t a = loc.find(':'), b = rem.find(':');
        if (a == std::string::npos || b == std::string::npos) continue;
        // std::stoul throws on text that is not hex or is too large; such a line is passed over
        // and the search continues.
        try {
            // The table shows addresses in the host's byte order of the network word.
            if (parseHexAddress(loc.substr(0, a)) == local.s_addr &&
                static_cast<int>(parseHexAddress(loc.substr(a + 1))) == localPort &&
                parseHexAddress(rem.substr(0, b)) == remote.s_addr &&
                static_cast<int>(parseHexAddress(rem.substr(b + 1))) == remotePort) {
                return uid;
            }
        } catch (...) {
            continue;
        }
    }
    return -1;
}

// Later options override earlier ones. On failure *options may already hold the values parsed
// before the bad one. The daemon's own uid is the default owner expected of kernels.
bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
    options->kernelUid = getuid();
    auto number = [&](const std::string& text, int* out) {
        char* end = nullptr;
        const long v = strtol(text.c_str(), &end, 10);
        // Refuses empty text, trailing characters such as "80x", and values outside 0 to 65535.
        if (text.empty() || *end || v < 0 || v > 65535) return false;
        *out = static_cast<int>(v);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Accepts "--name=value" and "--name value"; the second form moves i past the value. A
        // name given last without a value matches neither form and ends up as an unknown option.
        const auto value = [&](const char* name, std::string* out) {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) {
                *out = arg.substr(prefix.size());
                return true;
            }
            if (arg == name && i + 1 < argc) {
                *out = argv[++i];
                return true;
            }
            return false;
        };
        std::string v;
        if (arg.rfind("-configFile:", 0) == 0) {
            options->configFile = arg.substr(12);
        } else if (value("--client-port", &v)) {
            // The comma operator stores the message first and then makes false the returned value.
            if (!number(v, &options->clientPort)) return *error = "bad --client-port " + v, false;
        } else if (value("--client-tls-port", &v)) {
            if (!number(v, &options->clientTlsPort)) return *error = "bad --client-tls-port " + v, false;
        } else if (value("--kernel-port", &v)) {
            if (!number(v, &options->kernelPort)) return *error = "bad --kernel-port " + v, false;
        } else if (value("--system-logon", &v)) {
            if (v != "pam" && v != "none") return *error = "--system-logon takes pam or none", false;
            options->pamLogon = v == "pam";
        } else if (value("--kernel-uid", &v)) {
            int uid = 0;
            char* end = nullptr;
            const long parsed = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || parsed < 0) return *error = "bad --kernel-uid " + v, false;
            uid = static_cast<int>(parsed);
            options->kernelUid = static_cast<uid_t>(uid);
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

int runDaemon(const Options& options, std::atomic<bool>& stop) {
    Daemon daemon(options, stop);
    return daemon.run();
}

}  // namespace busd
