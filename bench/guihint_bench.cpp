// GUI hint frames: 9,999 GH_FLD_DATA frames of 20 bytes and one other hint (so the flood
// throttle never starts), built and written through the hint layer. Against memcpy of the same
// bytes through the capture seam (padding off and on), and against a send loop of the same
// bytes over a loopback connection. Prints the time ratios per frame.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bare.h"
#include "bench/bench_util.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/gui/gui_hints.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock.h"

namespace {

constexpr int kFrames = 9999;
// A frame of 20 bytes: 6 of header, field and row (4), a text2 of 8 bytes (2 + 8).
const char kValue[] = "ABCD\r\0EF";
// Filled once in main before any benchmark runs; BM_Memcpy and BM_SendLoop only read it, in steps
// of 20 bytes.
std::string gWire;  // the frames as the layer writes them (padding off)
// Set by the connector thread and read only after its join; the drain thread starts later still,
// so a plain int is enough.
int gPeer = -1;
std::atomic<bool> gStop{false};

// The length 8 is passed explicitly because the value holds a NUL at index 5, where a string
// length would stop.
void sendFrames() {
    for (int i = 0; i < kFrames; ++i) guiHints(GH_FLD_DATA, hintargs::placedText(i, 1, kValue, 8));
    guiHints(GH_INPUT);
}

void BM_HintsCaptured(benchmark::State& state) {
    guiState().crNullPad = state.range(0) != 0;
    std::string sink;
    // Reserves 24 bytes per frame, 4 more than an unpadded frame takes. clear() keeps the
    // capacity, so later rounds reuse the same memory.
    sink.reserve(size_t(kFrames) * 24 + 64);
    for (auto _ : state) {
        sink.clear();
        guiCaptureWrites(&sink);
        sendFrames();
        guiCaptureWrites(nullptr);
        benchmark::DoNotOptimize(sink.data());
    }
    // BM_HintsOverLoopback runs later and must write the same unpadded frames that BM_SendLoop
    // sends.
    guiState().crNullPad = false;
    // Counts the data frames only; the closing GH_INPUT is timed but not counted.
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<char> out(gWire.size());
    for (auto _ : state) {
        // One memcpy per frame rather than one for the whole block, to match the per-frame work of
        // the hint layer. The size is a multiple of 20, so the last copy ends exactly at the end.
        for (size_t at = 0; at < gWire.size(); at += 20) memcpy(out.data() + at, gWire.data() + at, 20);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// No capture is set here, so the frames go to the connection that main opened.
void BM_HintsOverLoopback(benchmark::State& state) {
    for (auto _ : state) sendFrames();
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_SendLoop(benchmark::State& state) {
    for (auto _ : state) {
        for (size_t at = 0; at < gWire.size(); at += 20) {
            if (ClientWrite(gWire.data() + at, 20) <= 0) {
                state.SkipWithError("ClientWrite failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// The arguments become part of the names, BM_HintsCaptured/0 and /1, which main uses to look up
// the ratios.
BENCHMARK(BM_HintsCaptured)->Arg(0)->Arg(1);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_HintsOverLoopback);
BENCHMARK(BM_SendLoop);

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = kalvo::bench::startBareSession("guihint");
    guiResetState();
    guiSetModeOn(true);
    if (guiStateStart() != 0) return 1;
    guiState().initialised = true;
    guiState().hintOutput = true;
    guiCaptureWrites(&gWire);
    sendFrames();
    guiCaptureWrites(nullptr);
    // Cuts the recording to 9,999 * 20 = 199,980 bytes, which drops the GH_INPUT written last.
    gWire.resize(size_t(kFrames) * 20);

    sockInit();
    int port = 0;
    if (sockListen(nullptr, nullptr, &port) < 0) return 1;
    // Connects from a second thread while this one opens the server's end, so both ends can
    // proceed together.
    std::thread connector([&] { gPeer = kalvo::bench::connectLoopback(port); });
    const int session = typedSockOpen(nullptr, port, 0, 1);
    connector.join();
    if (session < 0 || gPeer < 0) {
        fprintf(stderr, "bench_guihint: cannot connect the pair\n");
        return 1;
    }
    // Queued before initializeSocket because nothing plays the peer during the negotiation; the
    // drain thread starts later and only reads.
    send(gPeer, "\xff\xfc\x18", 3, MSG_NOSIGNAL);
    threadContext().clientSocket = session;
    if (!initializeSocket(session)) {
        fprintf(stderr, "bench_guihint: the negotiation failed\n");
        return 1;
    }
    threadContext().pGS->terminal.socketSession = true;
    // Empties the peer's end, as sends would stall once the socket buffers were full. MSG_DONTWAIT
    // keeps the loop returning to gStop, so the join cannot hang on a silent connection.
    std::thread drain([] {
        std::vector<char> sink(65536);
        while (!gStop.load()) {
            if (recv(gPeer, sink.data(), sink.size(), MSG_DONTWAIT) <= 0) usleep(100);
        }
    });

    benchmark::Initialize(&argc, argv);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) { return reporter.ratio(a, b); };
    printf("\nratios (time per frame, the hint layer / the plain copy or send):\n");
    printf("  hints, captured, no padding / memcpy:  %.2f\n", ratio("BM_HintsCaptured/0", "BM_Memcpy"));
    printf("  hints, captured, padding    / memcpy:  %.2f\n", ratio("BM_HintsCaptured/1", "BM_Memcpy"));
    printf("  hints over loopback / send loop:       %.2f\n", ratio("BM_HintsOverLoopback", "BM_SendLoop"));
    // The drain thread must end before gPeer is closed, since it still reads from that descriptor.
    gStop = true;
    drain.join();
    CloseClient();
    close(gPeer);
    sockTerm();
    guiStateEnd();
    std::error_code removed;
    std::filesystem::remove_all(dir, removed);
    return removed ? 1 : 0;
}
