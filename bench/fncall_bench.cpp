// Calls of an empty function through fncall (its FUNCTDEF record read from ZAN-ISAM, the block,
// the level's FCB table and the caller's state saved and put back), with the block cache on and
// off, against a floor that allocates a block of the same size, copies fnl twice, clears the
// user key table and frees the block. Prints calls per second and "ratio fncall/floor".
//
//   build/bin/bench_fncall [google benchmark flags]
//
// Works in a temporary directory of its own (its own engine namespace) and removes what it made.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/bench_util.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/isam/isam.h"
#include "kernel/isam/zitest_engine.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/repo_writer.h"
#include "tests/support/terminal_defs.h"

namespace {

std::string dir;
int emptyFunction() { return 0; }

void benchCall(benchmark::State& state, bool cache) {
    fnSetBlockCache(cache);
    ZMStrBuffer<32> name;
    ZMStrAssignSz(name.get(), "EMPTY");
    for (auto _ : state) benchmark::DoNotOptimize(fncall(name.get(), 0, 1));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void benchFloor(benchmark::State& state) {
    GlobalStructure& gs = *threadContext().pGS;
    const int size = fnBlockSize(0, 0, false, nullptr);
    for (auto _ : state) {
        char* block = static_cast<char*>(malloc(size_t(size)));
        memcpy(block, &gs.fnl, sizeof(fnl));
        memcpy(&gs.fnl, block, sizeof(fnl));
        memset(userKeyTable(), 0, kUserKeyTableBytes);
        benchmark::DoNotOptimize(block);
        free(block);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void writeFiles(const std::string& zanpath) {
    using namespace kalvo::test;
    kalvo::bench::writeSessionFiles(zanpath);
    writeRepoFile(zanpath, repoFileTable[RF_SYSDEF2], {});
    writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {{"EMPTY", {{15, repoText("06")}}}});
}

}  // namespace

int main(int argc, char** argv) {
    dir = kalvo::bench::makeRunDirectory("fncall", {"zan"});
    const std::string zanpath = dir + "/zan";
    writeFiles(zanpath);
    kalvo::bench::startSession(dir, zanpath);
    setFnExecHook(emptyFunction);
    fnLevel('I');
    fnLevel('N');

    kalvo::bench::RatioReporter reporter;
    benchmark::RegisterBenchmark("fncall/cache-on", [](benchmark::State& s) { benchCall(s, true); });
    benchmark::RegisterBenchmark("fncall/cache-off", [](benchmark::State& s) { benchCall(s, false); });
    benchmark::RegisterBenchmark("floor/block", benchFloor);
    int n = argc;
    benchmark::Initialize(&n, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printf("\nratio fncall/floor (cache on)  %.2f\n", reporter.ratio("fncall/cache-on", "floor/block"));
    printf("ratio fncall/floor (cache off) %.2f\n", reporter.ratio("fncall/cache-off", "floor/block"));

    fnFreeBlockCache();
    kalvo::bench::endSession(dir);
    return 0;
}
