// Cost of getting a cached page through the shared page buffers (pagebuffOpen, shared, then the
// release) against a bare process-shared robust mutex lock and unlock, with 1 and 8 threads, all
// on page 0 and then on distinct pages. Prints each case's ratio to the bare mutex.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

#include "kernel/isam/zitest_engine.h"

namespace {

// Set by main before the benchmarks start and only read by the benchmark threads.
ZICATALOG* file = nullptr;
pthread_mutex_t* bareMutex = nullptr;

void BM_BareRobustMutex(benchmark::State& state) {
    for (auto _ : state) {
        platform::shm::lockMutex(bareMutex, true);
        platform::shm::unlockMutex(bareMutex);
    }
}

void cachedPage(benchmark::State& state, bool distinct) {
    // In the distinct case thread 0 takes page 1 and thread 7 takes page 8, so no two threads meet
    // on a page. In the other case all of them take page 0.
    const int page = distinct ? 1 + state.thread_index() : 0;
    for (auto _ : state) {
        ZIBUFFER* b = nullptr;
        if (pagebuffOpen(file, page, ZI_LOCK_SHARED, &b) != 0) {
            state.SkipWithError("pagebuffOpen failed");
            break;
        }
        pageLockOp(&b->lock, ZI_LOCK_SHARED);
    }
}
void BM_CachedPageSame(benchmark::State& state) { cachedPage(state, false); }
void BM_CachedPageDistinct(benchmark::State& state) { cachedPage(state, true); }

// Real time is measured because a thread waiting for a lock uses little CPU time. UseRealTime also
// puts "/real_time" into the run's name, which RatioReporter::Finalize relies on for its lookups.
BENCHMARK(BM_BareRobustMutex)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CachedPageSame)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CachedPageDistinct)->Threads(1)->Threads(8)->UseRealTime();

// Collects the runs and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Keyed by the full run name, such as "BM_CachedPageSame/real_time/threads:8"; a later run
        // of the same name replaces the earlier time.
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* threads : {"threads:1", "threads:8"}) {
            // operator[] yields 0 for a case that did not run, for example one left out by a
            // filter; the test on bare below then skips the ratio instead of dividing by zero.
            // With 50 for the mutex and 125 for a page, the line prints 2.5.
            const double bare = times_["BM_BareRobustMutex/real_time/" + std::string(threads)];
            for (const char* name : {"BM_CachedPageSame", "BM_CachedPageDistinct"}) {
                const double t = times_[std::string(name) + "/real_time/" + threads];
                if (bare > 0) printf("%s %s: %.1f x bare robust mutex\n", name, threads, t / bare);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    char root[] = "/tmp/zishm-bench-XXXXXX";
    // mkdtemp writes the final name over the X characters, so root has to be a writable array.
    if (!mkdtemp(root)) return 1;
    const std::string run = std::string(root) + "/run", state = std::string(root) + "/state";
    // Both directories lie under the temporary root and must be in the environment before
    // startEngine runs.
    setenv("KALVO_RUN_DIR", run.c_str(), 1);
    setenv("KALVO_STATE_DIR", state.c_str(), 1);
    if (zitest::startEngine() != 0) return 1;
    const std::string path = std::string(root) + "/bench.zan";
    if (FILE* f = fopen(path.c_str(), "w")) fclose(f);
    file = zitest::catalogFile(path);
    if (!file || zitest::formatFile(file) != 0) return 1;
    for (int i = 0; i < 8; ++i) {  // pages 2..9; pages 1..8 serve the distinct case
        ZIBUFFER* b = nullptr;
        if (ziPageNew(file, 2, &b) != 0) return 1;
        ziSetPageLevel(b->image, 0);
        ziPageRelease(file, b);
    }
    pthread_mutex_t mutexStorage;
    platform::shm::initMutex(&mutexStorage, false);
    // The mutex lives on main's stack, which is enough because RunSpecifiedBenchmarks returns only
    // after its threads are done.
    bareMutex = &mutexStorage;

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The engine stops before its run and state directories are removed.
    zitest::stopEngine();
    const std::string cleanup = std::string("rm -rf ") + root;
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
