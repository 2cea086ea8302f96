// Calls of an empty function through fncall (its FUNCTDEF record read from ZAN-ISAM, the block,
// the level's FCB table and the caller's state saved and put back), with the block cache on and
// off, against two floors: the block work alone (a block of the same size allocated, fnl copied
// twice, the user key table cleared, the block freed), and the block work plus the one thing a
// call must do besides, a keyed read of the same FUNCTDEF record through ziread on a handle
// opened once. Prints calls per second and the ratio of each call to each floor.
//
//   build/bin/bench_fncall [google benchmark flags]
//
// Works in a temporary directory of its own (its own engine namespace) and removes what it made.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/dirs/dirs.h"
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

std::string functdefPath() {
    return dir + "/zan/" + platform::dirs::lowerFileName(repoFileTable[RF_FUNCTDEF].name) + ".zan";
}

// The block work of a call; with `read`, the FUNCTDEF record of EMPTY read by its key as well.
void benchFloor(benchmark::State& state, bool read) {
    GlobalStructure& gs = *threadContext().pGS;
    const int size = fnBlockSize(0, 0, false, nullptr);
    const int keyLength = repoFileTable[RF_FUNCTDEF].keyLength;
    int handle = -1;
    if (read && (handle = ziopen(functdefPath().c_str(), ZI_OPEN_SHARED)) < 0) {
        state.SkipWithError(("ziopen FUNCTDEF: error " + std::to_string(zierrno())).c_str());
        return;
    }
    std::vector<char> record(size_t(std::max(read ? zireclen(handle) : 0, keyLength)) + 1);
    for (auto _ : state) {
        char* block = static_cast<char*>(malloc(size_t(size)));
        memcpy(block, &gs.fnl, sizeof(fnl));
        if (read) {
            memset(record.data(), ' ', size_t(keyLength));
            memcpy(record.data(), "EMPTY", 5);
            if (ziread(handle, record.data(), int(record.size()), ZI_EQUAL) < 0) {
                state.SkipWithError(
                    ("ziread FUNCTDEF: error " + std::to_string(zierrno())).c_str());
                free(block);
                break;
            }
        }
        memcpy(&gs.fnl, block, sizeof(fnl));
        std::fill(ufkeyTable(), ufkeyTable() + kUfkeyRows, UfkeyDef{});
        benchmark::DoNotOptimize(block);
        free(block);
    }
    if (handle >= 0) ziclose(handle);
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
    benchmark::RegisterBenchmark("fncall/cache-on",
                                 [](benchmark::State& s) { benchCall(s, true); });
    benchmark::RegisterBenchmark("fncall/cache-off",
                                 [](benchmark::State& s) { benchCall(s, false); });
    benchmark::RegisterBenchmark("floor/block", [](benchmark::State& s) { benchFloor(s, false); });
    benchmark::RegisterBenchmark("floor/block+read",
                                 [](benchmark::State& s) { benchFloor(s, true); });
    int n = argc;
    benchmark::Initialize(&n, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printf("\nratio fncall/floor (cache on)  %.2f\n",
           reporter.ratio("fncall/cache-on", "floor/block"));
    printf("ratio fncall/floor (cache off) %.2f\n",
           reporter.ratio("fncall/cache-off", "floor/block"));
    printf("ratio fncall/floor with the definition read (cache on)  %.2f\n",
           reporter.ratio("fncall/cache-on", "floor/block+read"));
    printf("ratio fncall/floor with the definition read (cache off) %.2f\n",
           reporter.ratio("fncall/cache-off", "floor/block+read"));
    printf("ratio cache on/cache off       %.2f\n",
           reporter.ratio("fncall/cache-on", "fncall/cache-off"));

    fnFreeBlockCache();
    kalvo::bench::endSession(dir);
    return 0;
}
