// bench_trace: the cost of trace() against what it replaces.
//
//   Disabled/threads:N   a call whose level is off, as a ratio to an empty call that is not
//                        inlined (counter "ratio"), on 1, 8 and 15 threads
//   Enabled1024          a line with "bufferSize" 1024, as a ratio to snprintf + fwrite
//   Enabled256           a line with "bufferSize" 256, as a ratio to snprintf + fwrite + fflush
//
// Each benchmark times its own baseline in the same run and reports traced time / baseline time
// per call. The trace files go to a private temporary directory (rotated at 8 MB), removed at the
// end.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "kernel/config/config.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

std::string gRoot;

using Clock = std::chrono::steady_clock;

__attribute__((noinline)) int emptyCall(int code, const char* format, ...) {
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(format);
    return 0;
}

// Starts the calling thread's trace with `bufferSize` and every level of area 0 at 1.
void startThreadTrace(int bufferSize) {
    if (TrGetContext()) return;
    const std::string file = gRoot + "/bench-" + std::to_string(bufferSize) + ".properties";
    if (access(file.c_str(), R_OK) != 0) {
        FILE* f = fopen(file.c_str(), "w");
        fprintf(f,
                "kalvo.virtualMachine.trace.path=%s/\n"
                "kalvo.virtualMachine.trace.level.misc=1\n"
                "kalvo.virtualMachine.trace.bufferSize=%d\n"
                "kalvo.virtualMachine.trace.maxFilesPerVM=2\n"
                "kalvo.virtualMachine.trace.maxFileSizeInMB=8\n",
                gRoot.c_str(), bufferSize);
        fclose(f);
    }
    loadConfig(file.c_str());
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);
    TrEnv(0, "benchmark");
}

// Nanoseconds per call of `body`, over `calls` calls.
template <typename F>
double nanosPerCall(int64_t calls, F body) {
    const auto start = Clock::now();
    for (int64_t i = 0; i < calls; ++i) body(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(calls);
}

void reportRatio(benchmark::State& state, Clock::time_point start, double baselineNanos) {
    const double traced = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                          double(state.iterations());
    // Each thread measures its own calls; the counters show the mean over the threads.
    state.counters["ratio"] = benchmark::Counter(traced / baselineNanos, benchmark::Counter::kAvgThreads);
    state.counters["baseline_ns"] = benchmark::Counter(baselineNanos, benchmark::Counter::kAvgThreads);
}

void Disabled(benchmark::State& state) {
    startThreadTrace(256);
    const double baseline = nanosPerCall(2000000, [](int64_t i) {
        emptyCall(TR_AREA_GUI * 16 + 3, "gui %d\n", int(i));
    });
    const auto start = Clock::now();
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(trace(TR_AREA_GUI * 16 + 3, "gui %d\n", ++i));
    reportRatio(state, start, baseline);
}

// A line through the trace, against the same line through stdio (`flushEach` after each line).
void enabledLine(benchmark::State& state, int bufferSize, bool flushEach) {
    startThreadTrace(bufferSize);
    const std::string plainName = gRoot + "/plain-" + std::to_string(bufferSize) + ".txt";
    FILE* plain = fopen(plainName.c_str(), "w");
    char line[1024];
    const double baseline = nanosPerCall(200000, [&](int64_t i) {
        const int n = snprintf(line, sizeof line, "   0| 1|line %d of the benchmark %s\n", int(i), "text");
        fwrite(line, 1, size_t(n), plain);
        if (flushEach) fflush(plain);
        if ((i & 0xffff) == 0) rewind(plain);  // keep the file small, as the trace's rotation does
    });
    fclose(plain);
    unlink(plainName.c_str());
    const auto start = Clock::now();
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(trace(1, "line %d of the benchmark %s\n", ++i, "text"));
    reportRatio(state, start, baseline);
}

void Enabled1024(benchmark::State& state) { enabledLine(state, 1024, false); }
void Enabled256(benchmark::State& state) { enabledLine(state, 256, true); }

BENCHMARK(Disabled)->Threads(1)->Threads(8)->Threads(15)->UseRealTime();
BENCHMARK(Enabled1024);
BENCHMARK(Enabled256);

}  // namespace

int main(int argc, char** argv) {
    char root[] = "/tmp/kalvo-bench-XXXXXX";
    if (!mkdtemp(root)) return 1;
    gRoot = root;
    xinit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    thTermThreadLocals();
    const std::string remove = "rm -rf '" + gRoot + "'";
    return system(remove.c_str()) == 0 ? 0 : 1;
}
