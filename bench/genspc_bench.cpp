// Generating a function while its user waits: one generation through the function loader
// (inpfun -> LDFLoadOrGen -> genspc, timed from its first step to the FUNCTDEF rewrite; the
// function's GENFILE records are deleted before each, so the loader regenerates) of a function
// with 50 logic blocks of 100 lines (block 001 and 49 global logics it calls), 500 variables and
// 200 OBJPROP rows of 50 objects (read once the LS, field and format generators name their
// objects; until then only the soft-property load touches the file), on ZAN-ISAM repository
// files, against
//   - loading the result: inpfun of the same function once its specification is current (the
//     FUNCTDEF read and check, and gtspec);
//   - the 250 ms budget of one generation.
// A second pair of cases registers 200 and 2,000 logic ids (block 001 and 199 or 1,999 global
// logics of a few lines that call each other): the logic list is searched linearly, so the time
// per id grows with the number of ids.
// Prints "ratio generate/load", the generation's milliseconds against the budget, and
// "ratio per-id 2000/200".
//
//   build/bin/bench_genspc [google benchmark flags]
//
// Works in a temporary directory of its own (its own engine namespace) and removes what it made.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/bench_util.h"
#include "kernel/base/fnl.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/fnload.h"
#include "kernel/srck/fnspec.h"
#include "kernel/srck/genspc.h"
#include "kernel/srck/gfs_stream.h"
#include "kernel/srck/repo_files.h"
#include "kernel/srck/thread_context.h"
#include "tests/support/logic_records.h"
#include "tests/support/repo_writer.h"

namespace {

using kalvo::test::RepoRecord;
using kalvo::test::repoNumber;
using kalvo::test::repoText;

constexpr double kBudgetMs = 250.0;
constexpr int kBlocks = 50, kLines = 100, kVariables = 500, kObjprops = 200;
constexpr int kFewIds = 200, kManyIds = 2000;

// The last generation's wall time and whether it succeeded.
double tGenerationSeconds = 0;
bool tGenerationFailed = false;
int tGenerations = 0;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void timedGeneration() {
    const double start = now();
    genspcRun();
    tGenerationSeconds = now() - start;
    tGenerationFailed = errorFlag();
    ++tGenerations;
}

std::string numbered(const char* prefix, int n, int width) {
    char text[16];
    snprintf(text, sizeof text, "%s%0*d", prefix, width, n);
    return text;
}

// BIGFN: block 001 of 100 lines names the 500 variables, five a line, and calls the 49 global
// logics G01..G49, each of 100 lines on its parameter and a local.
void bigFunction(std::vector<RepoRecord>* logic) {
    const int globals = kBlocks - 1;
    for (int i = 0; i < kLines; ++i) {
        const auto v = [&](int k) { return "#V" + std::to_string(i * (kVariables / kLines) + k); };
        std::string text = v(1) + " = " + v(2) + " + " + v(3) + " * " + v(4) + " - " + v(5);
        if (i < globals) text += " + " + numbered("G", i + 1, 2) + "(" + v(2) + ")";
        logic->push_back(kalvo::test::logicRecord("BIGFN", "001", i + 1, "", text));
    }
    for (int g = 1; g <= globals; ++g) {
        const std::string name = numbered("G", g, 2);
        logic->push_back(kalvo::test::logicRecord(name, "", 1, "N", "PARMS(#P)"));
        for (int i = 2; i < kLines; ++i)
            logic->push_back(kalvo::test::logicRecord(name, "", i, "", "#Q = #Q + #P * " + std::to_string(i)));
        logic->push_back(kalvo::test::logicRecord(name, "", kLines, "", "RETURN(#Q)"));
    }
}

void writeFiles(const std::string& zanpath) {
    using namespace kalvo::test;
    kalvo::bench::writeSessionFiles(zanpath);
    for (int file = 0; file < RF_COUNT; ++file)
        if (file != RF_TERMMAST && file != RF_FUNCTDEF && file != RF_LOGIC && file != RF_OBJPROP && file != RF_CRTCTL)
            writeRepoFile(zanpath, repoFileTable[file], {});
    const auto update = [](const std::string& name) {
        return RepoRecord{name, {{1, repoText("U")}, {10, repoNumber("0")}, {29, repoNumber("1")}}};
    };
    writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF],
                  {update("BIGFN"), update("IDS" + std::to_string(kFewIds)), update("IDS" + std::to_string(kManyIds))});
    std::vector<RepoRecord> logic;
    bigFunction(&logic);
    for (int ids : {kFewIds, kManyIds}) {
        const std::vector<RepoRecord> records =
            kalvo::test::logicWithIds("IDS" + std::to_string(ids), "H" + std::to_string(ids) + "_", ids);
        logic.insert(logic.end(), records.begin(), records.end());
    }
    writeRepoFile(zanpath, repoFileTable[RF_LOGIC], logic);
    std::vector<RepoRecord> props;
    for (int i = 0; i < kObjprops; ++i) {
        char key[100];
        snprintf(key, sizeof key, "%-32.32s%-32.32s%-32.32s", "BIGFN", numbered("OBJ", i / 4, 3).c_str(),
                 i % 2 ? "LABEL" : "TOOLTIP");
        props.push_back(RepoRecord{key, {{1, repoText("  ")}, {2, repoText("Text " + std::to_string(i))}}});
    }
    writeRepoFile(zanpath, repoFileTable[RF_OBJPROP], props);
    writeZanFile(zanpath, "GENFILE", kGfsKeyLength, {}, 16000);
    writeZanFile(zanpath, "GENFILEN", kGfsKeyLength, {}, 16000);
}

// Deletes the function's GENFILE records: its FUNCTDEF record still says current, the loader
// finds no specification and generates it again.
void dropSpecification(const std::string& name) {
    std::string owner = name;
    owner.resize(32, ' ');
    GfsStream& s = threadContext().gfs;
    const GfsFileAccess access = gfsFileAccess();
    if (s.file && s.file->isfd == -1) access.connect(s.file);
    if (s.file) access.clear(s.file, owner.c_str(), 32);
}

// Loads `name` through inpfun; `regenerate` drops its specification first.
int load(const std::string& name, bool regenerate) {
    if (regenerate) dropSpecification(name);
    LoadState& ls = loadState();
    ls.linkName = name;
    ls.linkPending = true;
    const int result = inpfun();
    loadStandinLog().clear();
    return result;
}

// `logicIds`: the logic count the loaded function must have.
void benchGenerate(benchmark::State& state, const std::string& name, int logicIds) {
    for (auto _ : state) {
        const int generations = tGenerations;
        const int result = load(name, true);
        if (result != 0 || tGenerations != generations + 1 || tGenerationFailed || fnspec().nlgc != logicIds) {
            const std::string why = "the function did not generate and load (load " + std::to_string(result) +
                                    ", generations " + std::to_string(tGenerations - generations) +
                                    ", logic ids " + std::to_string(fnspec().nlgc) +
                                    (tGenerationFailed ? ", failed)" : ")");
            state.SkipWithError(why.c_str());
            break;
        }
        state.SetIterationTime(tGenerationSeconds);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void benchLoad(benchmark::State& state, const std::string& name) {
    if (load(name, true) != 0) {
        state.SkipWithError("the function did not generate");
        return;
    }
    for (auto _ : state) {
        const int generations = tGenerations;
        if (load(name, false) != 0 || tGenerations != generations) {
            state.SkipWithError("the function did not load as current");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = kalvo::bench::makeRunDirectory("genspc", {"zan"});
    const std::string zanpath = dir + "/zan";
    writeFiles(zanpath);
    kalvo::bench::startSession(dir, zanpath);
    LoadNeighbours neighbours;
    neighbours.generate = timedGeneration;
    setLoadNeighbours(neighbours);
    fnLevel('I');
    fnLevel('N');
    if (GfsInit() != 0) abort();
    setErrorFlag(false);

    kalvo::bench::RatioReporter reporter;
    const std::string few = "IDS" + std::to_string(kFewIds), many = "IDS" + std::to_string(kManyIds);
    benchmark::RegisterBenchmark("generate/BIGFN", [](benchmark::State& s) { benchGenerate(s, "BIGFN", kBlocks); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/BIGFN", [](benchmark::State& s) { benchLoad(s, "BIGFN"); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("generate/" + few).c_str(), [few](benchmark::State& s) { benchGenerate(s, few, kFewIds); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("generate/" + many).c_str(), [many](benchmark::State& s) { benchGenerate(s, many, kManyIds); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    int argn = argc;
    benchmark::Initialize(&argn, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printf("\n");
    printf("ratio generate/load (BIGFN): %.1f\n", reporter.ratio("generate/BIGFN/manual_time", "load/BIGFN"));
    const double ms = reporter.times["generate/BIGFN/manual_time"];
    printf("generation (BIGFN): %.1f ms against a budget of %.0f ms: %s\n", ms, kBudgetMs,
           ms <= 0 ? "not run" : ms <= kBudgetMs ? "within" : "over");
    const double perFew = reporter.times["generate/" + few + "/manual_time"] / kFewIds;
    const double perMany = reporter.times["generate/" + many + "/manual_time"] / kManyIds;
    printf("ratio per-id %d/%d: %.2f\n", kManyIds, kFewIds, perFew > 0 ? perMany / perFew : 0.0);
    kalvo::bench::endSession(dir);
    return 0;
}
