// Loading a function through inpfun: its FUNCTDEF record read and validated, the version checked
// (no regeneration) and its specification loaded by gtspec from GENFILE on ZAN-ISAM, for
// functions of 50, 500 and 2,000 elements, against
//   - SQLite: the same genfile bytes stored as one BLOB per function, read with a prepared
//     statement and decoded from memory;
//   - memory: the same element descriptors decoded from a flat buffer (the floor).
// Prints loads per second and "ratio inpfun/sqlite" and "ratio inpfun/memory" per size.
//
// Each function carries 20 KB of string tables as its bulk. Logical screens, fields and logic
// are left out while their loaders are stand-ins that refuse content, and so is the revision-4
// widening while the older-layout loader is one.
//
//   build/bin/bench_fnload [google benchmark flags]
//
// Works in a temporary directory of its own (its own engine namespace) and removes what it made.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/isam/isam.h"
#include "kernel/isam/zitest_engine.h"
#include "kernel/srck/fncall_seams.h"
#include "kernel/srck/fnload.h"
#include "kernel/srck/fnspec.h"
#include "kernel/srck/gfs_stream.h"
#include "kernel/srck/lgc_seams.h"
#include "kernel/srck/session_memory.h"
#include "kernel/srck/thread_context.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/genfile_writer.h"
#include "tests/support/repo_writer.h"
#include "tests/support/terminal_defs.h"

namespace {

using kalvo::test::GenFunction;

constexpr int kSizes[] = {50, 500, 2000};
std::string dir;
sqlite3* db = nullptr;
sqlite3_stmt* selectData = nullptr;
std::vector<std::string> blobs;  // chain 'A' then 'D' of each size

std::string nameOf(int elements) { return "FN" + std::to_string(elements); }

GenFunction function(int elements) {
    GenFunction f;
    f.name = nameOf(elements);
    f.revision = 6;
    for (int i = 0; i < elements; ++i) f.descriptors.push_back(uint16_t(8 + i % 32));
    f.stringTables.assign(20000, 'x');
    return f;
}

// The floor's decode: the element descriptors out of the 'A' bytes into slot sizes.
int64_t decode(const uint8_t* a, size_t size, int elements, std::vector<int32_t>* slots) {
    // The header of a revision-6 function without formats, LSs or properties: 64 fixed bytes,
    // the string tables, the empty property list, then the descriptors.
    const size_t start = 64 + 20000 + 2;
    slots->resize(size_t(elements));
    int64_t sum = 0;
    for (int i = 0; i < elements && start + 2 * size_t(i) + 1 < size; ++i) {
        const int d = a[start + 2 * i] << 8 | a[start + 2 * i + 1];
        const int32_t bytes = (4 + (d & 0xFF) + 1) & ~1;
        (*slots)[size_t(i)] = bytes;
        sum += bytes;
    }
    return sum;
}

void benchInpfun(benchmark::State& state, int elements) {
    const std::string name = nameOf(elements);
    for (auto _ : state) {
        LoadState& ls = loadState();
        ls.linkName = name;
        ls.linkPending = true;
        benchmark::DoNotOptimize(inpfun());
        loadStandinLog().clear();
    }
    if (fnspec().nelem != elements) state.SkipWithError("the function did not load");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void benchSqlite(benchmark::State& state, int index, int elements) {
    const std::string name = nameOf(elements);
    std::vector<int32_t> slots;
    for (auto _ : state) {
        sqlite3_bind_text(selectData, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(selectData) != SQLITE_ROW) state.SkipWithError("no row");
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(selectData, 0));
        benchmark::DoNotOptimize(decode(blob, size_t(sqlite3_column_bytes(selectData, 0)), elements, &slots));
        sqlite3_reset(selectData);
    }
    (void)index;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void benchMemory(benchmark::State& state, int index, int elements) {
    const std::string& bytes = blobs[size_t(index)];
    std::vector<int32_t> slots;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (auto _ : state) benchmark::DoNotOptimize(decode(data, bytes.size(), elements, &slots));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

std::string makeRunDirectory() {
    char name[] = "/tmp/bench_fnload.XXXXXX";
    if (!mkdtemp(name)) {
        perror("mkdtemp");
        exit(1);
    }
    const std::string root = name;
    for (const char* part : {"state", "run", "zan"}) {
        const std::string sub = root + "/" + part;
        mkdir(sub.c_str(), 0700);
        if (part[0] != 'z') setenv(part[0] == 's' ? "KALVO_STATE_DIR" : "KALVO_RUN_DIR", sub.c_str(), 1);
    }
    return root;
}

void writeFiles(const std::string& zanpath) {
    using namespace kalvo::test;
    writeTerminalDefinitions(zanpath, {ansiTerminal("ANSI"), ansiTerminal("GUIDEV")});
    writeZanFile(zanpath, "MSGF", 36, standardLiteralRecords());
    writeRepoFile(zanpath, repoFileTable[RF_TERMMAST], {{"DEFAULT ", {{1, repoText("ANSI")}, {2, repoText("DEF")}}}});
    writeRepoFile(zanpath, repoFileTable[RF_SYSDEF2], {});
    writeRepoFile(zanpath, repoFileTable[RF_VARDEF], {});
    writeRepoFile(zanpath, repoFileTable[RF_SECURITY], {});
    std::vector<RepoRecord> defs;
    for (int n : kSizes) defs.push_back({nameOf(n), {{1, repoText("U")}, {10, repoNumber("8.0000000")}}});
    writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], defs);
    writeZanFile(zanpath, "GENFILE", kGfsKeyLength, {}, 16000);
    writeZanFile(zanpath, "GENFILEN", kGfsKeyLength, {}, 16000);
}

void openSqlite() {
    if (sqlite3_open((dir + "/genfile.db").c_str(), &db) != SQLITE_OK) abort();
    sqlite3_exec(db, "CREATE TABLE genfile(name TEXT PRIMARY KEY, data BLOB)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO genfile VALUES(?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < blobs.size(); ++i) {
        const std::string name = nameOf(kSizes[i]);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, blobs[i].data(), int(blobs[i].size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db, "SELECT data FROM genfile WHERE name = ?", -1, &selectData, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    dir = makeRunDirectory();
    const std::string zanpath = dir + "/zan";
    writeFiles(zanpath);
    const std::string props = dir + "/bench.properties";
    FILE* f = fopen(props.c_str(), "w");
    if (!f) abort();
    fprintf(f, "kalvo.virtualMachine.database.default.zanpath=%s\n", zanpath.c_str());
    fprintf(f, "kalvo.virtualMachine.trace.path=%s/\n", dir.c_str());
    fclose(f);
    if (loadConfig(props.c_str()) != 1) abort();
    TrThreadInit();
    TrReset();
    TrConfig(0);
    initGlobalStructure();
    TrConfig(0);
    prepareSessionData(0, "OP1", "X01", true);
    lgcSeamControl().record = false;
    fnSeamControl().record = false;
    fnLevel('I');
    fnLevel('N');
    if (GfsInit() != 0) abort();
    for (int n : kSizes) {
        const GenFunction fn = function(n);
        if (kalvo::test::writeGenfile(fn) != 0) abort();
        blobs.push_back(kalvo::test::genChainA(fn) + kalvo::test::genChainD(fn));
    }
    setErrorFlag(false);
    openSqlite();

    kalvo::bench::RatioReporter reporter;
    for (size_t i = 0; i < blobs.size(); ++i) {
        const int n = kSizes[i];
        const std::string tag = "/" + std::to_string(n);
        benchmark::RegisterBenchmark(("inpfun" + tag).c_str(), [n](benchmark::State& s) { benchInpfun(s, n); });
        benchmark::RegisterBenchmark(("sqlite" + tag).c_str(), [i, n](benchmark::State& s) { benchSqlite(s, int(i), n); });
        benchmark::RegisterBenchmark(("memory" + tag).c_str(), [i, n](benchmark::State& s) { benchMemory(s, int(i), n); });
    }
    int argn = argc;
    benchmark::Initialize(&argn, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printf("\n");
    for (int n : kSizes) {
        const std::string tag = "/" + std::to_string(n);
        printf("%5d elements: ratio inpfun/sqlite %.2f, ratio inpfun/memory %.2f\n", n,
               reporter.ratio("inpfun" + tag, "sqlite" + tag), reporter.ratio("inpfun" + tag, "memory" + tag));
    }

    sqlite3_finalize(selectData);
    sqlite3_close(db);
    ZANMemFree();
    fs_quit();
    fsSessionEnd();
    ziShutdown();
    zitest::stopEngine();
    std::filesystem::remove_all(dir);
    return 0;
}
