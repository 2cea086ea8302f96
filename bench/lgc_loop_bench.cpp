// The interpreter loop against Lua 5.4: x = x + i for i up to 10^6, as our compiler shapes it
// (lodn, add, strn, rnd, incr, N_LE, brt) on 10-digit numbers (the sum takes 12 digits), and as a `while` loop in Lua on
// integers and on floats; the counting loop alone; and ours with the monitor's step flag armed.
// Each result is checked against n(n + 1)/2. Prints ns per iteration and ours / Lua's.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "tests/support/lgcharness.h"

namespace {

// This count is also written out in the sources below, in the Lua chunks and in the expected
// results. Changing it here alone would only skew the item counts and the ns per iteration.
constexpr long kN = 1000000;
std::map<std::string, double> gNsPerIteration;

const char* kSum =
    ".var X num 12\n.var I num 10\n.lit N num 10 1000000\n.lit ONE num 1 1\n.block 1 \"001\"\n"
    "top:\n  lodn X\n  add I\n  strn X\n  rnd X\n  incr I\n  N_LE I, N\n  brt top\n  rtn\n";
const char* kCount =
    ".var X num 10\n.var I num 10\n.lit N num 10 1000000\n.block 1 \"001\"\n"
    "top:\n  incr I\n  N_LE I, N\n  brt top\n  rtn\n";

void runOurs(benchmark::State& state, const char* source, bool stepFlag, bool sum) {
    lgctest::Harness h;
    std::string error;
    if (!h.load(source, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    lgcSeamControl().record = false;
    for (auto _ : state) {
        // A finished run leaves the sum in X and 1000001 in I, so both are set again before the
        // next one.
        h.setNum("X", "0");
        h.setNum("I", sum ? "1" : "0");
        // The flag lives in the thread's context, not in the harness. It is armed just for the run
        // and cleared before the check, so it can't leak into the next benchmark on this thread.
        threadContext().monitorStep = stepFlag ? 1 : 0;
        h.run(1);
        threadContext().monitorStep = 0;
        // In the counting loop the increment comes before the test: I = 1000000 still branches
        // back, and the next turn leaves 1000001.
        const std::string expect = sum ? "500000500000" : "1000001";
        if (h.numText(sum ? "X" : "I") != expect) state.SkipWithError(("wrong result " + h.numText(sum ? "X" : "I")).c_str());
    }
    state.SetItemsProcessed(state.iterations() * kN);
}

void runLua(benchmark::State& state, const char* chunk, double expect) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_loadstring(L, chunk) != LUA_OK) {
        // The message belongs to the Lua state, so it is handed over before lua_close.
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    // luaL_ref pops the compiled chunk and keeps it in the registry. Each timed turn then calls
    // the same function, and compiling stays out of the measurement.
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        // lua_tonumber gives a double for integer and float results alike, and 500000500000 is
        // exact in a double, so one comparison serves both loops.
        if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_tonumber(L, -1) != expect) state.SkipWithError("wrong Lua result");
        // One value is on the stack whether the call returned a result or an error message, so a
        // single pop keeps it balanced.
        lua_pop(L, 1);
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * kN);
}

void BM_Ours_Sum(benchmark::State& s) { runOurs(s, kSum, false, true); }
void BM_Ours_SumStepFlag(benchmark::State& s) { runOurs(s, kSum, true, true); }
void BM_Ours_Count(benchmark::State& s) { runOurs(s, kCount, false, false); }
void BM_Lua_SumInt(benchmark::State& s) {
    runLua(s, "local x, i = 0, 1 while i <= 1000000 do x = x + i i = i + 1 end return x", 500000500000.0);
}
void BM_Lua_SumFloat(benchmark::State& s) {
    runLua(s, "local x, i = 0.0, 1.0 while i <= 1000000.0 do x = x + i i = i + 1.0 end return x", 500000500000.0);
}
void BM_Lua_Count(benchmark::State& s) {
    runLua(s, "local i = 0 while i <= 999999 do i = i + 1 end return i", 1000000.0);
}

BENCHMARK(BM_Ours_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_SumStepFlag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Count)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_SumInt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_SumFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Count)->Unit(benchmark::kMillisecond);

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // The adjusted time comes in the benchmark's own unit, so the factor 1e6 relies on
            // each registration above asking for milliseconds. A run of 20 ms gives 20 * 1e6 /
            // 1000000 = 20 ns per iteration.
            if (r.iterations > 0) gNsPerIteration[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1e6 / double(kN);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Looking up with count first keeps a benchmark left out by a filter from being inserted; it
    // reads as 0, and a ratio that divides by it prints 0.
    auto ns = [](const char* name) { return gNsPerIteration.count(name) ? gNsPerIteration[name] : 0.0; };
    printf("\nns per iteration (CPU time; 7 instructions a turn for the sum, 3 for the count):\n");
    for (const auto& [name, v] : gNsPerIteration) printf("  %-24s %8.2f\n", name.c_str(), v);
    auto ratio = [&](const char* a, const char* b) { return ns(b) > 0 ? ns(a) / ns(b) : 0.0; };
    printf("\nratios (below 1: ours is faster):\n");
    printf("  sum, ours / Lua integers : %6.2f\n", ratio("BM_Ours_Sum", "BM_Lua_SumInt"));
    printf("  sum, ours / Lua floats   : %6.2f\n", ratio("BM_Ours_Sum", "BM_Lua_SumFloat"));
    printf("  count, ours / Lua        : %6.2f\n", ratio("BM_Ours_Count", "BM_Lua_Count"));
    printf("  ours, step flag armed/off: %6.2f\n", ratio("BM_Ours_SumStepFlag", "BM_Ours_Sum"));
    printf("  ns per instruction (sum) : %6.2f\n", ns("BM_Ours_Sum") / 7);
    benchmark::Shutdown();
    return 0;
}
