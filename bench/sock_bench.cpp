// Loopback round trips through the socket layer (sockSend/sockRecv), against raw send/recv on
// the same sockets, and over TLS against direct SSL_write/SSL_read on the same connections.
// Prints each pair's ratio (layer time / direct time).
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "kernel/config/config.h"
#include "kernel/zmbus/sock.h"
#include "kernel/zmbus/tls.h"

namespace {

// Connects two socket pairs inside this process, one plain and one TLS, and times messages bounced
// between their ends. A single thread plays both ends in turn: it sends on the client, receives on
// the server, then sends the bytes back, so one iteration moves the message twice. The layer
// benchmarks use the layer's own handles; the direct ones first take the descriptor or SSL object
// from those handles, so both halves of a ratio run over one connection. main must open the pairs
// before the benchmarks run, and it finds the times again by benchmark name.
struct Pair {
    int client = -1;
    int server = -1;
};

Pair plainPair;
Pair tlsPair;
// Both buffers hold 4000 bytes, the largest Arg registered below; the exchanges do not check n
// against them, so a larger Arg needs larger buffers.
std::string payload(4000, 'b');
std::string sink(4000, '\0');

// sockListen fills in the port that both ends then use. A failed listen returns the default -1
// handles, which main tests for.
Pair connectPair(int type) {
    int port = 0;
    if (sockListen(nullptr, nullptr, &port) < 0) return {};
    Pair pair;
    // The client connects from a second thread because each open may have to wait for the other
    // end. The threads write different members of pair, and the join makes the client's handle
    // visible before the return.
    std::thread connector([&] {
        sockInit();
        pair.client = typedSockOpen("127.0.0.1", port, type, 0);
        sockTerm();
    });
    pair.server = typedSockOpen(nullptr, port, type, 1);
    connector.join();
    return pair;
}

SSL* sslOf(int row) { return static_cast<SSL*>(GetSockControl(row)->tls->connection); }

void layerRoundTrip(benchmark::State& state, const Pair& pair) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        if (sockSend(pair.client, payload.data(), n) != n || sockRecv(pair.server, sink.data(), n) != n ||
            sockSend(pair.server, sink.data(), n) != n || sockRecv(pair.client, sink.data(), n) != n) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
}

// Sends and receives the whole length directly on the descriptors.
bool rawExchange(int from, int to, const char* data, int n) {
    // The send loop ends before the first recv, which lets the reply pass sink as both source and
    // destination. It also means the kernel's socket buffers must take all n bytes, since nobody
    // reads meanwhile. After a partial send of 1500 out of 4000, the next call starts at offset
    // 1500 and asks for 2500.
    for (int sent = 0; sent < n;) {
        const ssize_t k = send(from, data + sent, size_t(n - sent), MSG_NOSIGNAL);
        if (k <= 0) return false;
        sent += int(k);
    }
    for (int got = 0; got < n;) {
        const ssize_t k = recv(to, sink.data() + got, size_t(n - got), 0);
        if (k <= 0) return false;
        got += int(k);
    }
    return true;
}

bool sslExchange(SSL* from, SSL* to, const char* data, int n) {
    if (SSL_write(from, data, n) != n) return false;
    // SSL_read hands out at most one record's data per call, so the loop gathers pieces until n
    // bytes are in.
    for (int got = 0; got < n;) {
        const int k = SSL_read(to, sink.data() + got, n - got);
        if (k <= 0) return false;
        got += k;
    }
    return true;
}

void BM_PlainLayer(benchmark::State& state) { layerRoundTrip(state, plainPair); }
void BM_PlainDirect(benchmark::State& state) {
    const int n = int(state.range(0));
    const int c = sockGetSocket(plainPair.client), s = sockGetSocket(plainPair.server);
    for (auto _ : state) {
        if (!rawExchange(c, s, payload.data(), n) || !rawExchange(s, c, sink.data(), n)) {
            state.SkipWithError("raw round trip failed");
            break;
        }
    }
}
void BM_TlsLayer(benchmark::State& state) { layerRoundTrip(state, tlsPair); }
void BM_TlsDirect(benchmark::State& state) {
    const int n = int(state.range(0));
    SSL* c = sslOf(tlsPair.client);
    SSL* s = sslOf(tlsPair.server);
    for (auto _ : state) {
        if (!sslExchange(c, s, payload.data(), n) || !sslExchange(s, c, sink.data(), n)) {
            state.SkipWithError("TLS round trip failed");
            break;
        }
    }
}

BENCHMARK(BM_PlainLayer)->Arg(100)->Arg(4000);
BENCHMARK(BM_PlainDirect)->Arg(100)->Arg(4000);
BENCHMARK(BM_TlsLayer)->Arg(100)->Arg(4000);
BENCHMARK(BM_TlsDirect)->Arg(100)->Arg(4000);


// A certificate and key for the TLS server, named in the thread's settings.
bool setUpCredentials(const std::string& dir) {
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                                " -nodes -days 1 -subj /CN=localhost -keyout " + key +
                                " -out " + cert + " 2>/dev/null";
    if (system(command.c_str()) != 0) return false;
    const std::string properties = dir + "/kalvo.properties";
    FILE* f = fopen(properties.c_str(), "w");
    if (!f) return false;
    fprintf(f, "kalvo.virtualMachine.vm.private.sslServerCertificate=%s\n", cert.c_str());
    fprintf(f, "kalvo.virtualMachine.vm.private.rsaKey=%s\n", key.c_str());
    fclose(f);
    return loadConfig(properties.c_str()) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    char dirTemplate[] = "/tmp/kalvo-bench-sock-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir || !setUpCredentials(dir)) {
        fprintf(stderr, "bench_sock: cannot make TLS credentials\n");
        return 1;
    }
    const int types = sockInit();
    plainPair = connectPair(0);
    // Without the TLS bit tlsPair keeps its -1 handles, so the check below ends the run.
    if (types & SOCK_TYPE_TLS_BIT) tlsPair = connectPair(1);
    if (plainPair.client < 0 || plainPair.server < 0 || tlsPair.client < 0 || tlsPair.server < 0) {
        fprintf(stderr, "bench_sock: cannot connect the socket pairs (TLS module loaded: %s)\n",
                types & SOCK_TYPE_TLS_BIT ? "yes" : "no");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nround trip ratios (socket layer / direct):\n");
    for (const char* size : {"100", "4000"}) {
        for (const auto& [layer, direct] : {std::pair{"BM_PlainLayer/", "BM_PlainDirect/"},
                                            std::pair{"BM_TlsLayer/", "BM_TlsDirect/"}}) {
            const double a = reporter.times[std::string(layer) + size];
            const double b = reporter.times[std::string(direct) + size];
            // Character 3 of the name, just after BM_, tells the pairs apart. A direct time of 0,
            // as when a command-line filter left that benchmark out, prints 0.00 instead of
            // dividing by it.
            printf("  %-6s %5s bytes: %.2f\n", layer[3] == 'P' ? "plain" : "TLS", size,
                   b > 0 ? a / b : 0.0);
        }
    }
    sockClose(plainPair.client);
    sockClose(plainPair.server);
    sockClose(tlsPair.client);
    sockClose(tlsPair.server);
    sockTerm();
    std::string cleanup = std::string("rm -rf ") + dir;
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
