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
// A screen function BIGLS of 10 LSs (each over the file SHARED, which all of them share, and a
// file of its own; two function keys and a sort each), 100 fields, 5 formats of 20 lines and the
// same 5,000 logic lines, generated the same way, against loading it and a budget of 500 ms.
// A second pair of cases registers 200 and 2,000 logic ids (block 001 and 199 or 1,999 global
// logics of a few lines that call each other): the logic list is searched linearly, so the time
// per id grows with the number of ids.
// Prints "ratio generate/load" and the generation's milliseconds against the budget for BIGFN
// and BIGLS, and "ratio per-id 2000/200".
//
//   build/bin/bench_genspc [google benchmark flags]
//
// Works in a temporary directory of its own (its own engine namespace) and removes what it made.
#include <benchmark/benchmark.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/bench_util.h"
#include "kernel/base/fnl.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "tests/support/logic_records.h"
#include "tests/support/repo_writer.h"

namespace {

using kalvo::test::RepoRecord;
using kalvo::test::repoNumber;
using kalvo::test::repoText;

constexpr double kBudgetMs = 250.0, kScreenBudgetMs = 500.0;
constexpr int kBlocks = 50, kLines = 100, kVariables = 500, kObjprops = 200;
constexpr int kLss = 10, kFieldsPerLs = 10, kFormats = 5, kFormatLines = 20;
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

// BIGFN (and BIGLS): block 001 of 100 lines names the 500 variables, five a line, and calls the
// 49 global logics G01..G49, each of 100 lines on its parameter and a local.
void bigFunction(std::vector<RepoRecord>* logic) {
    const int globals = kBlocks - 1;
    for (const char* owner : {"BIGFN", "BIGLS"})
        for (int i = 0; i < kLines; ++i) {
            const auto v = [&](int k) { return "#V" + std::to_string(i * (kVariables / kLines) + k); };
            std::string text = v(1) + " = " + v(2) + " + " + v(3) + " * " + v(4) + " - " + v(5);
            if (i < globals) text += " + " + numbered("G", i + 1, 2) + "(" + v(2) + ")";
            logic->push_back(kalvo::test::logicRecord(owner, "001", i + 1, "", text));
        }
    for (int g = 1; g <= globals; ++g) {
        const std::string name = numbered("G", g, 2);
        logic->push_back(kalvo::test::logicRecord(name, "", 1, "N", "PARMS(#P)"));
        for (int i = 2; i < kLines; ++i)
            logic->push_back(kalvo::test::logicRecord(name, "", i, "", "#Q = #Q + #P * " + std::to_string(i)));
        logic->push_back(kalvo::test::logicRecord(name, "", kLines, "", "RETURN(#Q)"));
    }
}

std::string key(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string key(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// BIGLS: LS k (1 to 10) shows fields 10k-9 to 10k with header code A to E (two LSs a code),
// reads SHARED and OWNk, sorts by $SH_NAME and has a logic key and a link key. Its fields
// show the shared name, the own text, four strings and four numbers of their own; each format
// has 20 lines of two texts.
void screenFunction(std::map<RepoFile, std::vector<RepoRecord>>* files) {
    auto& r = *files;
    for (int k = 1; k <= kLss; ++k) {
        const std::string code(1, char('A' + (k - 1) / 2));
        const int first = (k - 1) * kFieldsPerLs + 1;
        r[RF_LSDEF].push_back(RepoRecord{key("%-32s%02d", "BIGLS", k),
                                         {{1, repoText(code)}, {2, repoText("ACDL")}, {3, repoText("Y")},
                                          {9, repoNumber(std::to_string(first))},
                                          {10, repoNumber(std::to_string(first + kFieldsPerLs - 1))},
                                          {18, repoText("$SH_NAME")}}});
        r[RF_FILESPEC].push_back(RepoRecord{key("%-32s%02d%02d", "BIGLS", k, 1), {{1, repoText("SHARED")}}});
        r[RF_FILESPEC].push_back(RepoRecord{key("%-32s%02d%02d", "BIGLS", k, 2), {{1, repoText(key("OWN%d", k))}}});
        r[RF_FILEHDR].push_back(RepoRecord{key("OWN%d", k), {{5, repoNumber("10")}, {6, repoText(key("OWN%d", k))},
                                                             {12, repoText("CISAM")}}});
        r[RF_FILEDEF].push_back(RepoRecord{key("%-32s%03d", key("OWN%d", k).c_str(), 1),
                                           {{1, repoText("AK")}, {2, repoText(key("$O%d_KEY", k))},
                                            {3, repoNumber("10")}, {5, repoText("ALPHA")}}});
        r[RF_FILEDEF].push_back(RepoRecord{key("%-32s%03d", key("OWN%d", k).c_str(), 2),
                                           {{1, repoText("A")}, {2, repoText(key("$O%d_TEXT", k))},
                                            {3, repoNumber("20")}, {5, repoText("ALPHA")}}});
        r[RF_LSFUN1].push_back(RepoRecord{key("%-32s%02d", "BIGLS", k), {{1, repoNumber("1")}, {602, repoText("MAINMENU")}}});
        r[RF_LSFUN2].push_back(RepoRecord{key("%-32s%02d", "BIGLS", k), {{1, repoText("Run")}, {2, repoText("Menu")}}});
        for (int f = first; f < first + kFieldsPerLs; ++f) {
            const int n = f - first;
            std::string variable = n == 0 ? "$SH_NAME" : n == 1 ? key("$O%d_TEXT", k) : key(n < 6 ? "$F%03d" : "#N%03d", f);
            RepoRecord field{key("%-32s%03d", "BIGLS", f),
                             {{1, repoText(variable)}, {11, repoNumber(std::to_string(n + 3))},
                              {12, repoNumber("20")}, {13, repoNumber(n == 0 ? "30" : n == 1 ? "20" : "10")}}};
            if (n >= 6) field.fields[2] = repoText("7.2");
            r[RF_FLDSPEC].push_back(field);
        }
    }
    r[RF_FILEHDR].push_back(RepoRecord{"SHARED", {{5, repoNumber("8")}, {6, repoText("SHARED")}, {12, repoText("CISAM")}}});
    const char* shared[][4] = {{"AK", "$SH_KEY", "8", "ALPHA"}, {"A", "$SH_NAME", "30", "ALPHA"}, {"N", "#SH_AMT", "12", "NUMBER"}};
    for (int e = 0; e < 3; ++e)
        r[RF_FILEDEF].push_back(RepoRecord{key("%-32s%03d", "SHARED", e + 1),
                                           {{1, repoText(shared[e][0])}, {2, repoText(shared[e][1])},
                                            {3, repoNumber(shared[e][2])}, {5, repoText(shared[e][3])}}});
    for (int h = 0; h < kFormats; ++h)
        for (int line = 1; line <= kFormatLines; ++line)
            r[RF_HDR].push_back(RepoRecord{key("%-32s%c%02d", "BIGLS", 'A' + h, line),
                                           {{1, repoNumber(std::to_string(line))}, {3, repoNumber("2")},
                                            {5, repoText(key("Label %d", line))}, {8, repoNumber("40")},
                                            {10, repoText("Value")}}});
}

void writeFiles(const std::string& zanpath) {
    using namespace kalvo::test;
    kalvo::bench::writeSessionFiles(zanpath);
    std::map<RepoFile, std::vector<RepoRecord>> screen;
    screenFunction(&screen);
    // The update functions' LS 01 (a function needs one), fields 1 to 1.
    for (const std::string& name : {std::string("BIGFN"), "IDS" + std::to_string(kFewIds), "IDS" + std::to_string(kManyIds)})
        screen[RF_LSDEF].push_back(RepoRecord{key("%-32s%02d", name.c_str(), 1),
                                              {{1, repoText("A")}, {9, repoNumber("1")}, {10, repoNumber("1")}}});
    for (int file = 0; file < RF_COUNT; ++file)
        if (file != RF_TERMMAST && file != RF_FUNCTDEF && file != RF_LOGIC && file != RF_OBJPROP && file != RF_CRTCTL)
            writeRepoFile(zanpath, repoFileTable[file], screen[RepoFile(file)]);
    const auto function = [](const std::string& name, const char* type) {
        return RepoRecord{name, {{1, repoText(type)}, {10, repoNumber("0")}, {29, repoNumber("1")}}};
    };
    writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF],
                  {function("BIGFN", "U"), function("BIGLS", "S"), function("IDS" + std::to_string(kFewIds), "U"),
                   function("IDS" + std::to_string(kManyIds), "U")});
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

// `logicIds`, `lss`, `fields`, `formats`, `files`: what the loaded function must have.
void benchGenerate(benchmark::State& state, const std::string& name, int logicIds, int lss = 1, int fields = 0,
                   int formats = 1, int files = 0) {
    for (auto _ : state) {
        const int generations = tGenerations;
        const int result = load(name, true);
        const FnSpec& s = fnspec();
        if (result != 0 || tGenerations != generations + 1 || tGenerationFailed || s.nlgc != logicIds ||
            s.nls != lss || s.nflds != fields || s.nfmt != formats || s.filcnt != files) {
            const std::string why = "the function did not generate and load (load " + std::to_string(result) +
                                    ", generations " + std::to_string(tGenerations - generations) +
                                    ", logic ids " + std::to_string(s.nlgc) + ", LSs " + std::to_string(s.nls) +
                                    ", fields " + std::to_string(s.nflds) + ", formats " + std::to_string(s.nfmt) +
                                    ", files " + std::to_string(s.filcnt) +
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
    benchmark::RegisterBenchmark("generate/BIGLS", [](benchmark::State& s) {
        benchGenerate(s, "BIGLS", kBlocks, kLss, kLss * kFieldsPerLs, kFormats, 2 * kLss);
    })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/BIGLS", [](benchmark::State& s) { benchLoad(s, "BIGLS"); })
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
    const auto report = [&](const char* name, double budget) {
        const std::string generate = std::string("generate/") + name + "/manual_time";
        printf("ratio generate/load (%s): %.1f\n", name, reporter.ratio(generate, std::string("load/") + name));
        const double ms = reporter.times[generate];
        printf("generation (%s): %.1f ms against a budget of %.0f ms: %s\n", name, ms, budget,
               ms <= 0 ? "not run" : ms <= budget ? "within" : "over");
    };
    report("BIGFN", kBudgetMs);
    report("BIGLS", kScreenBudgetMs);
    const double perFew = reporter.times["generate/" + few + "/manual_time"] / kFewIds;
    const double perMany = reporter.times["generate/" + many + "/manual_time"] / kManyIds;
    printf("ratio per-id %d/%d: %.2f\n", kManyIds, kFewIds, perFew > 0 ? perMany / perFew : 0.0);
    kalvo::bench::endSession(dir);
    return 0;
}
