// Reading a function's genfile: a 500 KB chain read value by value through the record stream
// from GENFILE on ZAN-ISAM, mixing 16-bit, 32-bit, byte and byte-run reads as a loader does,
// against
//   - SQLite: the same bytes stored as one BLOB keyed by the function name, read with a prepared
//     statement and decoded from memory;
//   - memory: the same values decoded from a flat buffer (the floor).
// Prints microseconds per chain and "ratio genfile/sqlite" and "ratio genfile/memory".
//
//   build/bin/bench_genfile [--kilobytes N] [google benchmark flags]
//
// Works in a temporary directory of its own (its own engine namespace) and removes what it made.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/bench_util.h"
#include "kernel/base/neighbours.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/isam/ziengine.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr char kFunction[] = "BENCHFN";
size_t kilobytes = 500;
std::string dir;
std::vector<uint8_t> stream;  // the chain's bytes
uint64_t expectedSum = 0;
std::map<std::string, double> usPerChain;

// What the loader reads next: 0 a word, 1 a long, 2 a byte, 3 a run whose length is the byte
// before it (1 to 64).
std::vector<uint8_t> ops;

void makeStream() {
    std::mt19937 rng(20240131);
    const size_t limit = kilobytes * 1000;
    while (stream.size() < limit) {
        const uint8_t op = uint8_t(rng() % 4);
        ops.push_back(op);
        const uint32_t v = uint32_t(rng());
        const int width = op == 0 ? 2 : op == 1 ? 4 : 1;
        for (int i = width - 1; i >= 0; --i) stream.push_back(uint8_t(v >> (8 * i)));
        if (op == 3) {
            const size_t n = 1 + stream.back() % 64;
            for (size_t i = 0; i < n; ++i) stream.push_back(uint8_t(rng()));
        }
    }
}

// Decodes the ops from a source, summing what it read.
template <typename Source>
uint64_t decode(Source& in) {
    uint64_t sum = 0;
    uint8_t run[64];
    for (uint8_t op : ops) {
        switch (op) {
            case 0:
                sum += in.word();
                break;
            case 1:
                sum += uint32_t(in.longValue());
                break;
            case 2:
                sum += in.byte();
                break;
            default: {
                const int n = 1 + in.byte() % 64;
                in.bytes(run, n);
                sum += run[0] + run[n - 1];
            }
        }
    }
    return sum;
}

struct MemorySource {
    const uint8_t* p;
    const uint8_t* end;
    uint8_t byte() { return p < end ? *p++ : 0xFF; }
    uint16_t word() {
        if (end - p < 2) return uint16_t(byte() << 8 | byte());
        const uint16_t v = uint16_t(p[0] << 8 | p[1]);
        p += 2;
        return v;
    }
    int32_t longValue() {
        if (end - p < 4) return int32_t(uint32_t(word()) << 16 | word());
        const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        p += 4;
        return int32_t(v);
    }
    void bytes(uint8_t* out, int n) {
        const size_t k = std::min<size_t>(size_t(n), size_t(end - p));
        memcpy(out, p, k);
        p += k;
    }
};

struct GfsSource {
    uint8_t byte() { return uint8_t(GfsGetByte()); }
    uint16_t word() { return GfsGetWord(); }
    int32_t longValue() { return GfsGetLong(); }
    void bytes(uint8_t* out, int n) { GfsGetBytes(out, n); }
};

using Clock = std::chrono::steady_clock;

// The session the stream needs: configuration, trace, a global structure with a function memory
// block and the GENFILE rcb (the rest of a session's preparation is not needed here).
void startSession() {
    kalvo::bench::configureSession(dir, dir);
    GlobalStructure& gs = *initGlobalStructure();
    readMemorySizes();
    SessionMemory& m = gs.mem;
    m.block = static_cast<char*>(baseAlloc(size_t(m.sizes.memsize)));
    if (!m.block) abort();
    memset(m.block, 0, size_t(m.sizes.memsize));
    m.top = m.block + m.sizes.memsize;
    m.genArea = m.top - m.sizes.genSize;
    gs.fnl.nextap = gs.fnl.workbase = m.levelBase = m.block;
    gs.fnl.sp = gs.fnl.blkend = m.top;
    static const unsigned char kGenfile[] = {36, 7, 'G', 'E', 'N', 'F', 'I', 'L', 'E', 0};
    m.genfile = allocKernelFileRcb(kGenfile);
    if (GfsInit() != 0) abort();
    GfsSetOwner(kFunction);
}

void writeGenfile() {
    const std::string path = dir + "/genfile.zan";
    if (ziStartup() != 0) abort();
    const int h = zicreat(path.c_str(), 0600, kGfsKeyLength, kGfsRecordMax);
    if (h < 0) abort();
    ziclose(h);
    // Written as a generator writes: values and runs through the stream.
    if (GfsOpen('A', ' ', 'w') != 0) abort();
    MemorySource in{stream.data(), stream.data() + stream.size()};
    for (uint8_t op : ops) {
        switch (op) {
            case 0:
                GfsPutWord(in.word());
                break;
            case 1:
                GfsPutLong(in.longValue());
                break;
            case 2:
                GfsPutByte(in.byte());
                break;
            default: {
                const uint8_t length = in.byte();
                GfsPutByte(length);
                uint8_t run[64];
                const int n = 1 + length % 64;
                in.bytes(run, n);
                GfsPutBytes(run, n);
            }
        }
    }
    if (GfsClose() != 0) abort();
}

sqlite3* db = nullptr;
sqlite3_stmt* selectData = nullptr;

void writeSqlite() {
    if (sqlite3_open((dir + "/genfile.db").c_str(), &db) != SQLITE_OK) abort();
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                 "CREATE TABLE genfile(name TEXT PRIMARY KEY, data BLOB);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO genfile VALUES(?, ?)", -1, &insert, nullptr);
    sqlite3_bind_text(insert, 1, kFunction, -1, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, stream.data(), int(stream.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) abort();
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db, "SELECT data FROM genfile WHERE name = ?", -1, &selectData, nullptr);
}

// Times whole chain reads: `readChain` decodes one chain and answers its sum.
template <typename F>
void timeChains(benchmark::State& state, const char* name, F readChain) {
    uint64_t sum = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        sum = readChain();
        benchmark::DoNotOptimize(sum);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (sum != expectedSum) state.SkipWithError("decoded values differ");
    usPerChain[name] = seconds * 1e6 / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void benchGenfile(benchmark::State& state) {
    timeChains(state, "genfile", [&] {
        if (GfsOpen('A', ' ', 'r') != 0) state.SkipWithError("the chain cannot be read");
        GfsSource in;
        const uint64_t sum = decode(in);
        GfsClose();
        return sum;
    });
}

void benchSqlite(benchmark::State& state) {
    timeChains(state, "sqlite", [&] {
        sqlite3_bind_text(selectData, 1, kFunction, -1, SQLITE_STATIC);
        if (sqlite3_step(selectData) != SQLITE_ROW) state.SkipWithError("no row");
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(selectData, 0));
        MemorySource in{blob, blob + sqlite3_column_bytes(selectData, 0)};
        const uint64_t sum = decode(in);
        sqlite3_reset(selectData);
        return sum;
    });
}

void benchMemory(benchmark::State& state) {
    timeChains(state, "memory", [] {
        MemorySource in{stream.data(), stream.data() + stream.size()};
        return decode(in);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--kilobytes") == 0 && i + 1 < argc)
            kilobytes = strtoul(argv[++i], nullptr, 10);
        else
            rest.push_back(argv[i]);
    }
    dir = kalvo::bench::makeRunDirectory("genfile");
    makeStream();
    {
        MemorySource in{stream.data(), stream.data() + stream.size()};
        expectedSum = decode(in);
    }
    startSession();
    writeGenfile();
    writeSqlite();
    printf("bench_genfile: a chain of %zu bytes (%zu values) in %s\n", stream.size(), ops.size(),
           dir.c_str());

    benchmark::RegisterBenchmark("genfile/zan-isam", benchGenfile)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sqlite/blob", benchSqlite)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("memory/flat", benchMemory)->Unit(benchmark::kMicrosecond);
    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printf("\n");
    for (const char* name : {"genfile", "sqlite", "memory"}) {
        if (usPerChain.count(name)) printf("%-8s %10.1f us per chain\n", name, usPerChain[name]);
    }
    for (const char* peer : {"sqlite", "memory"}) {
        if (usPerChain.count("genfile") && usPerChain.count(peer) && usPerChain[peer] > 0)
            printf("ratio genfile/%s %.2f\n", peer, usPerChain["genfile"] / usPerChain[peer]);
    }

    sqlite3_finalize(selectData);
    sqlite3_close(db);
    ZANMemFree();
    fs_quit();
    fsSessionEnd();
    ziCleanup();
    ziShutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
