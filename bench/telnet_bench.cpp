// The client connection on a loopback pair: ClientRead on a mixed telnet stream against
// sockRecv of the same stream, ClientWrite of 0xFF-rich data against sockSend, and the interrupt
// check with nothing pending against one FIONREAD ioctl. Prints each pair's ratio.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bare.h"
#include "bench/bench_util.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/session/runloop.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock.h"

namespace {

// One block of the mixed stream and the data it decodes to.
std::string gBlock;
int gBlockData = 0;

// Only whole rounds are appended, so the block ends on a complete telnet sequence and copies sent
// back to back form one valid stream. The size test runs before each round, so the last one may
// pass 4000 bytes.
void makeBlock() {
    std::string b;
    int data = 0;
    while (b.size() < 4000) {
        b += "The quick brown fox jumps over 13";  // 32 data bytes
        b += "\r";
        // Appended as a char, because a C string holding only a NUL has length zero and would add
        // nothing.
        b += '\0';                                 // CR NUL: one data byte
        b += "\xff\xff";                           // IAC IAC: one data byte
        // The literal is split after \x63 because a, b and c are hex digits, and a joined literal
        // would read them as part of the escape.
        b += "\xff\xfa\x63" "abc\xff\xf0";         // a subnegotiation of an unknown option
        data += 34;
    }
    gBlock = b;
    gBlockData = data;
}

struct Connection {
    int session = -1;  // the socket-table row the session reads
    int peer = -1;     // the peer's descriptor
};

Connection gConnection;
// Set by the benchmark thread and polled by the peer thread before each call, so a change takes
// effect only once the current send, recv or sleep returns.
std::atomic<int> gWriterMode{0};  // 0 idle, 1 stream, 2 drain
std::atomic<bool> gStop{false};
std::thread gPeer;

// The peer: writes the stream, or drains what the session writes.
void peerLoop(int fd) {
    std::vector<char> sink(65536);
    while (!gStop.load()) {
        if (gWriterMode.load() == 1) {
            // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE
            // that would end the process.
            send(fd, gBlock.data(), gBlock.size(), MSG_NOSIGNAL);
        } else if (gWriterMode.load() == 2) {
            // Non-blocking, so the loop gets back to gStop and the mode even when the session has
            // written nothing.
            recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        } else {
            usleep(1000);
        }
    }
}

// The peer connects on a thread of its own while this one opens the session's end. The join comes
// before `peer` is read, so the connector's write to it is complete. If listening fails, both
// members stay -1, which main tests for.
Connection connectPair() {
    int port = 0;
    if (sockListen(nullptr, nullptr, &port) < 0) return {};
    int peer = -1;
    std::thread connector([&] { peer = kalvo::bench::connectLoopback(port); });
    Connection c;
    c.session = typedSockOpen(nullptr, port, 0, 1);
    connector.join();
    c.peer = peer;
    return c;
}

// Drains everything the socket holds (between the benchmarks).
void drain() {
    // The peer has to go idle first, or it would refill the socket while it is being emptied; the
    // pause gives it time to see the new mode.
    gWriterMode = 0;
    usleep(20000);
    std::vector<char> sink(65536);
    const int fd = sockGetSocket(gConnection.session);
    while (recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
    }
    // The raw recv above bypasses the telnet layer, so bytes that layer already took in are
    // dropped here: first the decoded queue, then the raw bytes not yet parsed. The parser returns
    // to its base state because the rest of a half-read sequence may have just been thrown away.
    if (TelnetState* ts = ClientTelnetState()) {
        int got = 0;
        while (TelnetQueueCount(ts) > 0) TelnetReadQue(ts, sink.data(), 1024, &got);
        ts->rawRead = ts->rawWrite;
        ts->state = BaseState;
    }
}

// One iteration reads one block's worth of decoded data, and the last request is capped so that it
// doesn't run into the next. Throughput is counted in stream bytes, escapes included, as in
// BM_SockRecv. After an error return the peer keeps sending until the next benchmark's opening
// drain().
void BM_ClientRead(benchmark::State& state) {
    drain();
    gWriterMode = 1;
    char buffer[1024];
    for (auto _ : state) {
        for (int got = 0; got < gBlockData;) {
            const int n = ClientRead(buffer, int(sizeof buffer) < gBlockData - got ? int(sizeof buffer)
                                                                                   : gBlockData - got);
            if (n <= 0) {
                state.SkipWithError("ClientRead failed");
                return;
            }
            got += n;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gBlock.size()));
    drain();
}

void BM_SockRecv(benchmark::State& state) {
    drain();
    gWriterMode = 1;
    char buffer[1024];
    sockSetFirstTimeout(0);
    sockSetChunkTimeout(-1);
    const int total = int(gBlock.size());
    for (auto _ : state) {
        for (int got = 0; got < total;) {
            const int n = sockRecv(gConnection.session, buffer,
                                   int(sizeof buffer) < total - got ? int(sizeof buffer) : total - got);
            if (n <= 0) {
                state.SkipWithError("sockRecv failed");
                return;
            }
            got += n;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
    drain();
}

std::string gFfRich;

// The peer discards what arrives, so the writer isn't left facing a full socket buffer. The return
// value is compared with the unescaped length.
void BM_ClientWrite(benchmark::State& state) {
    drain();
    gWriterMode = 2;
    for (auto _ : state) {
        if (ClientWrite(gFfRich.data(), int(gFfRich.size())) != int(gFfRich.size())) {
            state.SkipWithError("ClientWrite failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gFfRich.size()));
    drain();
}

void BM_SockSend(benchmark::State& state) {
    drain();
    gWriterMode = 2;
    for (auto _ : state) {
        if (sockSend(gConnection.session, gFfRich.data(), int(gFfRich.size())) != int(gFfRich.size())) {
            state.SkipWithError("sockSend failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gFfRich.size()));
    drain();
}

// The peer stays idle after drain(), which gives the check its case of nothing pending. The record
// switch isn't turned back on afterwards.
void BM_Intchk(benchmark::State& state) {
    drain();
    lgcSeamControl().record = false;  // the check itself, not the tests' record of it
    for (auto _ : state) intchk();
}

void BM_Fionread(benchmark::State& state) {
    drain();
    const int fd = sockGetSocket(gConnection.session);
    for (auto _ : state) {
        int n = 0;
        ioctl(fd, FIONREAD, &n);
        benchmark::DoNotOptimize(n);
    }
}

BENCHMARK(BM_ClientRead);
BENCHMARK(BM_SockRecv);
BENCHMARK(BM_ClientWrite);
BENCHMARK(BM_SockSend);
BENCHMARK(BM_Intchk);
BENCHMARK(BM_Fionread);


}  // namespace

int main(int argc, char** argv) {
    const std::string dir = kalvo::bench::startBareSession("telnet");
    // Both buffers are filled before the peer thread starts and not changed afterwards, so the
    // threads share gBlock without a lock.
    makeBlock();
    // Every fourth byte is 0xFF and the rest are lowercase letters: 0xFF, b, c, d, 0xFF, f and so
    // on. That makes 1024 of the 4096 bytes 0xFF, and with telnet's doubling of each the wire form
    // is 5120 bytes.
    for (int i = 0; i < 4096; ++i) gFfRich += char(i % 4 == 0 ? 0xFF : 'a' + i % 26);
    sockInit();
    gConnection = connectPair();
    if (gConnection.session < 0 || gConnection.peer < 0) {
        fprintf(stderr, "bench_telnet: cannot connect the pair\n");
        return 1;
    }
    // The negotiation: the peer refuses TERMINAL-TYPE at once.
    send(gConnection.peer, "\xff\xfc\x18", 3, MSG_NOSIGNAL);
    threadContext().clientSocket = gConnection.session;
    if (!initializeSocket(gConnection.session)) {
        fprintf(stderr, "bench_telnet: the negotiation failed\n");
        return 1;
    }
    // Started after the last early return, since destroying a std::thread that is still joinable
    // terminates the process.
    gPeer = std::thread(peerLoop, gConnection.peer);
    benchmark::Initialize(&argc, argv);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names passed in must match the registered function names, as the results are looked up
    // by them.
    auto ratio = [&](const char* a, const char* b) { return reporter.ratio(a, b); };
    printf("\nratios (time, the client connection / the socket layer or the system call):\n");
    printf("  ClientRead  / sockRecv  (mixed stream):  %.2f\n", ratio("BM_ClientRead", "BM_SockRecv"));
    printf("  ClientWrite / sockSend  (25%% 0xFF):      %.2f\n", ratio("BM_ClientWrite", "BM_SockSend"));
    printf("  intchk      / FIONREAD  (nothing waits): %.2f\n", ratio("BM_Intchk", "BM_Fionread"));
    // The peer thread is joined before its descriptor is closed, so it can't use a closed or
    // reused one.
    gStop = true;
    gPeer.join();
    CloseClient();
    close(gConnection.peer);
    sockTerm();
    std::error_code removed;
    std::filesystem::remove_all(dir, removed);
    // remove_all reports through the error code instead of throwing, and a failed removal becomes
    // exit status 1.
    return removed ? 1 : 0;
}
