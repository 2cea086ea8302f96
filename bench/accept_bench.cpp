// bench_accept: the server's accept path against a plain accept loop with one thread per
// connection, both in this process over 127.0.0.1.
//
//   ConnectClose   connect-and-close cycles per second (each cycle ends when the server side has
//                  let go of the connection), as a ratio of the plain loop's rate to the server's
//                  (counter "ratio": > 1 means the server is that many times slower)
//   Hold500        the time until 500 concurrent clients each hold a session thread (and, in the
//                  server, a user-table entry), as a ratio to the plain loop's time
//
// The server's console lines go to /dev/null; the results are printed on the original standard
// output. State and runtime directories are private temporary ones, removed at the end. The
// server's listener keeps the socket layer's backlog of 5, so bursts of connects meet SYN
// retries that the plain loop (backlog 1024) does not: part of what the ratios show.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/win32/server.h"
#include "kernel/win32/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// The plain peer: accept, then one thread per connection that waits for the close.
struct PlainLoop {
    int listenFd = -1;
    int port = 0;
    std::atomic<int> live{0};
    std::atomic<bool> stop{false};
    std::thread acceptor;
    void start() {
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(listenFd, 1024);
        socklen_t len = sizeof sa;
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        acceptor = std::thread([this] {
            for (;;) {
                const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (stop.load()) {
                    if (fd >= 0) close(fd);
                    return;
                }
                if (fd < 0) continue;
                ++live;
                std::thread([this, fd] {
                    char byte;
                    while (recv(fd, &byte, 1, 0) > 0) {
                    }
                    close(fd);
                    --live;
                }).detach();
            }
        });
    }
    void end() {
        stop = true;
        const int wake = kalvo::bench::connectLoopback(port);
        if (wake >= 0) close(wake);
        acceptor.join();
        close(listenFd);
        while (live.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

int serverPort = 0;
std::thread serverThread;

int serverSessions() {
    int n = 0;
    UTBCounts(nullptr, &n, nullptr);
    return n;
}

template <typename F>
void waitUntil(F condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// `count` connect-and-close cycles against `port`, then the wait until the peer has let go.
template <typename Idle>
double cycles(int port, int count, Idle idle) {
    const auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
        const int fd = kalvo::bench::connectLoopback(port);
        if (fd >= 0) close(fd);
    }
    waitUntil(idle);
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

template <typename Held, typename Idle>
double holdAll(int port, int count, Held held, Idle idle) {
    std::vector<int> fds;
    const auto begin = Clock::now();
    for (int i = 0; i < count; ++i) fds.push_back(kalvo::bench::connectLoopback(port));
    waitUntil([&] { return held() >= count; });
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (int fd : fds)
        if (fd >= 0) close(fd);
    waitUntil(idle);
    return seconds;
}

void ConnectClose(benchmark::State& state) {
    constexpr int kBatch = 200;
    PlainLoop plain;
    plain.start();
    double server = 0, baseline = 0;
    for (auto _ : state) {
        server += cycles(serverPort, kBatch, [] { return serverSessions() == 0; });
        baseline += cycles(plain.port, kBatch, [&] { return plain.live.load() == 0; });
    }
    plain.end();
    state.counters["server_cycles_per_s"] = double(kBatch) * double(state.iterations()) / server;
    state.counters["plain_cycles_per_s"] = double(kBatch) * double(state.iterations()) / baseline;
    state.counters["ratio"] = server / baseline;
}
BENCHMARK(ConnectClose)->Iterations(3)->Unit(benchmark::kMillisecond);

void Hold500(benchmark::State& state) {
    constexpr int kClients = 500;
    PlainLoop plain;
    plain.start();
    double server = 0, baseline = 0;
    for (auto _ : state) {
        server += holdAll(serverPort, kClients, serverSessions, [] { return serverSessions() == 0; });
        baseline += holdAll(plain.port, kClients, [&] { return plain.live.load(); },
                            [&] { return plain.live.load() == 0; });
    }
    plain.end();
    state.counters["server_ms"] = 1000 * server / double(state.iterations());
    state.counters["plain_ms"] = 1000 * baseline / double(state.iterations());
    state.counters["ratio"] = server / baseline;
}
BENCHMARK(Hold500)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char root[] = "/tmp/kalvo-bench-accept-XXXXXX";
    if (!mkdtemp(root)) return 1;
    const std::string r = root;
    setenv("KALVO_STATE_DIR", (r + "/state").c_str(), 1);
    setenv("KALVO_RUN_DIR", (r + "/run").c_str(), 1);
    serverPort = freePort();
    const std::string config = r + "/k.properties";
    {
        std::ofstream f(config);
        f << "kalvo.virtualMachine.network.listener.interactive.port=" << serverPort << "\n"
          << "kalvo.virtualMachine.network.listener.interactive.secure.port=" << serverPort << "\n"
          << "kalvo.virtualMachine.vm.public.greenScreen.noUsernamePrompt=true\n";
    }
    if (chdir(root) != 0) return 1;
    gServiceArgs.configPath = config;
    // The server's console lines are part of its work, but not of the report.
    const int realOut = dup(STDOUT_FILENO);
    fflush(stdout);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devNull, STDOUT_FILENO);
    close(devNull);
    serverThread = std::thread([] { ServiceStart(0, nullptr, 0); });
    waitUntil([] {
        const int fd = kalvo::bench::connectLoopback(serverPort);
        if (fd < 0) return false;
        close(fd);
        return true;
    });
    waitUntil([] { return serverSessions() == 0; });

    benchmark::Initialize(&argc, argv);
    std::ofstream report("/dev/fd/" + std::to_string(realOut));
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    ServiceStop();
    serverThread.join();
    report.flush();
    const std::string cleanup = "rm -rf '" + r + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
