// The ISAM engine against SQLite and LMDB on the same records in one temporary directory:
// random inserts (each its own write), random reads of existing keys, a scan of the whole file in
// key order, and random reads from 8 threads (each with its own session, connection or
// transaction). One run with a fixed seed; prints microseconds per operation, the lines
// "ratio <op> <engine>/sqlite <x>" and "ratio <op> <engine>/lmdb <x>", and for every system
// "scaling <system> read8/read <x>": the throughput of 8 reader threads over that of one.
//
//   build/bin/isam_bench [--records N] [--pool default|file|both] [--record-length N]
//                        [google benchmark flags]
//
// The engine runs in write-through mode ("isam") and as the serving process with WRITETHREAD 1
// ("isam-deferred"), each with the default page pool (MAXFILES 400 x BUFFCOUNT 5 = 2,000
// buffers) and, with "--pool file" or "both" (the default), with a pool sized to hold the whole
// file ("isam-pool", "isam-deferred-pool"; at most 32,767 buffers, so a file of more pages is held
// in part: the line "pool <engine> <buffers> buffers for <pages> pages" says how much). A handle
// stays open on the file from its creation to the last phase, as a server keeps its files open:
// the last close of a file drops its buffers. The engine's files are made for records of up to
// --record-length bytes (2,000 by default: 4 KB pages; 4,000 gives 8 KB pages, so that a file of
// a million records fits the largest pool).
//
// Neither peer syncs (SQLite synchronous=OFF in WAL mode, LMDB MDB_NOSYNC), as the engine does not.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/isam/isam.h"
#include "kernel/isam/ziengine.h"
#include "kernel/isam/zifile.h"
#include "platform/registry/registry.h"

namespace {

constexpr int kKey = 16;
constexpr int kValue = 100;
constexpr int kThreads = 8;

size_t records = 200000;
std::string pool = "both";
std::string dir;
std::vector<std::string> keys;       // in insertion (random) order
std::vector<std::string> values;
std::vector<size_t> readOrder;       // indexes into keys
std::map<std::string, double> usPerOp;  // "<system> <op>" -> microseconds

using Clock = std::chrono::steady_clock;

// Every figure is one timed pass over all records.
void once(const char* name, std::function<void(benchmark::State&)> body) {
    benchmark::RegisterBenchmark(name, std::move(body))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void makeRecords() {
    std::mt19937_64 rng(20261219);
    std::map<std::string, bool> seen;
    while (keys.size() < records) {
        std::string k(kKey, '\0');
        for (char& c : k) c = static_cast<char>(rng());
        if (k == std::string(kKey, '\xFF') || !seen.emplace(k, true).second) continue;
        keys.push_back(k);
        std::string v(kValue, '\0');
        for (char& c : v) c = static_cast<char>('a' + rng() % 26);
        values.push_back(v);
    }
    readOrder.resize(records);
    for (size_t i = 0; i < records; ++i) readOrder[i] = i;
    std::shuffle(readOrder.begin(), readOrder.end(), rng);
}

// Times `body` over `ops` operations and records it as the benchmark's figure.
template <typename F>
void timed(benchmark::State& state, const std::string& name, size_t ops, F body) {
    for (auto _ : state) {
        const auto t0 = Clock::now();
        body();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(ops);
        usPerOp[name] = us;
        state.counters["us_per_op"] = us;
        state.SetIterationTime(us * static_cast<double>(ops) / 1e6);
    }
}

void parallel(const std::function<void(size_t from, size_t to)>& part) {
    std::vector<std::thread> threads;
    const size_t each = records / kThreads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(part, each * static_cast<size_t>(t), t + 1 == kThreads ? records : each * static_cast<size_t>(t + 1));
    for (auto& t : threads) t.join();
}

// ---- the engine ----------------------------------------------------------------------------

struct Engine {
    std::string name, path;
    int writeThread;
    bool wholeFile;  // a pool that holds the file
};

constexpr int kMaxFiles = 400;
int recordLength = 2000;  // the files' longest record: 4 KB pages

// BUFFCOUNT for a pool that holds the file: its pages estimated from the records (entries of
// key, value and length prefix in pages about four fifths full), at most 32,767 buffers.
int wholeFileBuffCount() {
    const double pages = static_cast<double>(records) * (kKey + kValue + 2) / (ziPageSizeFor(recordLength) * 0.8);
    const int perFile = static_cast<int>(pages / kMaxFiles) + 2;
    return std::min(perFile, 32767 / kMaxFiles);
}

int keeper = -1;  // the handle that keeps the file open between the phases

bool engineStart(const Engine& e) {
    namespace reg = platform::registry;
    reg::Key key;
    const int buffCount = e.wholeFile ? wholeFileBuffCount() : 5;
    if (reg::createKey(reg::Root::Machine, ZI_REGISTRY_KEY, &key) != reg::Status::Ok ||
        reg::setDword(key, "WRITETHREAD", static_cast<uint32_t>(e.writeThread)) != reg::Status::Ok ||
        reg::setDword(key, "MAXFILES", kMaxFiles) != reg::Status::Ok ||
        reg::setDword(key, "BUFFCOUNT", static_cast<uint32_t>(buffCount)) != reg::Status::Ok)
        return false;
    return ziinit(1) == 0 && ziStartup() == 0;
}

void engineStop() {
    if (keeper >= 0) ziclose(keeper);
    keeper = -1;
    ziCleanup();
    ziShutdown();
}

void registerEngine(const Engine& e) {
    once((e.name + "/insert").c_str(), [e](benchmark::State& state) {
        if (!engineStart(e)) return state.SkipWithError("engine start failed");
        const int h = zicreat(e.path.c_str(), 0600, kKey, recordLength);
        if (h < 0) return state.SkipWithError("zicreat failed");
        keeper = ziopen(e.path.c_str(), ZI_OPEN_SHARED);
        std::string rec;
        timed(state, e.name + " insert", records, [&] {
            for (size_t i = 0; i < records; ++i) {
                rec = keys[i] + values[i];
                if (ziwrite(h, rec.data(), static_cast<int>(rec.size()), ZI_INSERT) != 0) abort();
            }
        });
        ziclose(h);
        struct stat st;
        if (stat(e.path.c_str(), &st) == 0)
            printf("pool %s %d buffers for %lld pages\n", e.name.c_str(), ziShmHeader()->buffers,
                   static_cast<long long>(st.st_size / ziPageSizeFor(recordLength)));
    });
    once((e.name + "/read").c_str(), [e](benchmark::State& state) {
        const int h = ziopen(e.path.c_str(), ZI_OPEN_SHARED);
        if (h < 0) return state.SkipWithError("ziopen failed");
        char buf[kKey + kValue];
        timed(state, e.name + " read", records, [&] {
            for (size_t i : readOrder) {
                memcpy(buf, keys[i].data(), kKey);
                if (ziread(h, buf, sizeof buf, ZI_EQUAL) != kKey + kValue) abort();
            }
        });
        ziclose(h);
    });
    once((e.name + "/scan").c_str(), [e](benchmark::State& state) {
        const int h = ziopen(e.path.c_str(), ZI_OPEN_SHARED);
        if (h < 0) return state.SkipWithError("ziopen failed");
        char buf[kKey + kValue];
        size_t n = 0;
        timed(state, e.name + " scan", records, [&] {
            while (ziread(h, buf, sizeof buf, ZI_NEXT) >= 0) ++n;
        });
        if (n != records) state.SkipWithError("scan count differs");
        ziclose(h);
    });
    once((e.name + "/read8").c_str(), [e](benchmark::State& state) {
        timed(state, e.name + " read8", records, [&] {
            parallel([&](size_t from, size_t to) {
                if (ziStartup() != 0) abort();
                const int h = ziopen(e.path.c_str(), ZI_OPEN_SHARED);
                char buf[kKey + kValue];
                for (size_t x = from; x < to; ++x) {
                    memcpy(buf, keys[readOrder[x]].data(), kKey);
                    if (ziread(h, buf, sizeof buf, ZI_EQUAL) != kKey + kValue) abort();
                }
                ziclose(h);
                ziCleanup();
            });
        });
        engineStop();
    });
}

// ---- SQLite ----------------------------------------------------------------------------------

sqlite3* sqliteOpen(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        abort();
    sqlite3_exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    return db;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) abort();
    return s;
}

bool sqliteGet(sqlite3_stmt* s, const std::string& key) {
    sqlite3_bind_blob(s, 1, key.data(), kKey, SQLITE_STATIC);
    const bool found = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 0) == kValue;
    sqlite3_reset(s);
    return found;
}

void registerSqlite() {
    const std::string path = dir + "/bench.sqlite";
    once("sqlite/insert", [path](benchmark::State& state) {
        sqlite3* db = sqliteOpen(path);
        sqlite3_exec(db, "CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = prepare(db, "INSERT INTO t VALUES(?, ?)");
        timed(state, "sqlite insert", records, [&] {
            for (size_t i = 0; i < records; ++i) {
                sqlite3_bind_blob(s, 1, keys[i].data(), kKey, SQLITE_STATIC);
                sqlite3_bind_blob(s, 2, values[i].data(), kValue, SQLITE_STATIC);
                if (sqlite3_step(s) != SQLITE_DONE) abort();
                sqlite3_reset(s);
            }
        });
        sqlite3_finalize(s);
        sqlite3_close(db);
    });
    once("sqlite/read", [path](benchmark::State& state) {
        sqlite3* db = sqliteOpen(path);
        sqlite3_stmt* s = prepare(db, "SELECT v FROM t WHERE k = ?");
        timed(state, "sqlite read", records, [&] {
            for (size_t i : readOrder)
                if (!sqliteGet(s, keys[i])) abort();
        });
        sqlite3_finalize(s);
        sqlite3_close(db);
    });
    once("sqlite/scan", [path](benchmark::State& state) {
        sqlite3* db = sqliteOpen(path);
        sqlite3_stmt* s = prepare(db, "SELECT k, v FROM t ORDER BY k");
        size_t n = 0;
        timed(state, "sqlite scan", records, [&] {
            while (sqlite3_step(s) == SQLITE_ROW) n += sqlite3_column_bytes(s, 1) == kValue;
        });
        if (n != records) state.SkipWithError("scan count differs");
        sqlite3_finalize(s);
        sqlite3_close(db);
    });
    once("sqlite/read8", [path](benchmark::State& state) {
        timed(state, "sqlite read8", records, [&] {
            parallel([&](size_t from, size_t to) {
                sqlite3* db = sqliteOpen(path);
                sqlite3_stmt* s = prepare(db, "SELECT v FROM t WHERE k = ?");
                for (size_t x = from; x < to; ++x)
                    if (!sqliteGet(s, keys[readOrder[x]])) abort();
                sqlite3_finalize(s);
                sqlite3_close(db);
            });
        });
    });
}

// ---- LMDB ------------------------------------------------------------------------------------

MDB_env* lmdbEnv = nullptr;
MDB_dbi lmdbDbi = 0;

void check(int rc) {
    if (rc != MDB_SUCCESS) {
        fprintf(stderr, "lmdb: %s\n", mdb_strerror(rc));
        abort();
    }
}

bool lmdbGet(const std::string& key) {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(lmdbEnv, nullptr, MDB_RDONLY, &txn));
    MDB_val k{kKey, const_cast<char*>(key.data())}, v{};
    const bool found = mdb_get(txn, lmdbDbi, &k, &v) == MDB_SUCCESS && v.mv_size == kValue;
    mdb_txn_abort(txn);
    return found;
}

void registerLmdb() {
    once("lmdb/insert", [](benchmark::State& state) {
        const std::string path = dir + "/lmdb";
        mkdir(path.c_str(), 0700);
        check(mdb_env_create(&lmdbEnv));
        check(mdb_env_set_mapsize(lmdbEnv, size_t{4} << 30));
        check(mdb_env_set_maxreaders(lmdbEnv, 64));
        check(mdb_env_open(lmdbEnv, path.c_str(), MDB_NOSYNC, 0600));
        MDB_txn* txn = nullptr;
        check(mdb_txn_begin(lmdbEnv, nullptr, 0, &txn));
        check(mdb_dbi_open(txn, nullptr, 0, &lmdbDbi));
        check(mdb_txn_commit(txn));
        timed(state, "lmdb insert", records, [&] {
            for (size_t i = 0; i < records; ++i) {
                check(mdb_txn_begin(lmdbEnv, nullptr, 0, &txn));
                MDB_val k{kKey, keys[i].data()}, v{kValue, values[i].data()};
                check(mdb_put(txn, lmdbDbi, &k, &v, MDB_NOOVERWRITE));
                check(mdb_txn_commit(txn));
            }
        });
    });
    once("lmdb/read", [](benchmark::State& state) {
        timed(state, "lmdb read", records, [&] {
            for (size_t i : readOrder)
                if (!lmdbGet(keys[i])) abort();
        });
    });
    once("lmdb/scan", [](benchmark::State& state) {
        MDB_txn* txn = nullptr;
        MDB_cursor* cur = nullptr;
        size_t n = 0;
        timed(state, "lmdb scan", records, [&] {
            check(mdb_txn_begin(lmdbEnv, nullptr, MDB_RDONLY, &txn));
            check(mdb_cursor_open(txn, lmdbDbi, &cur));
            MDB_val k{}, v{};
            while (mdb_cursor_get(cur, &k, &v, MDB_NEXT) == MDB_SUCCESS) n += v.mv_size == kValue;
            mdb_cursor_close(cur);
            mdb_txn_abort(txn);
        });
        if (n != records) state.SkipWithError("scan count differs");
    });
    once("lmdb/read8", [](benchmark::State& state) {
        timed(state, "lmdb read8", records, [&] {
            parallel([&](size_t from, size_t to) {
                for (size_t x = from; x < to; ++x)
                    if (!lmdbGet(keys[readOrder[x]])) abort();
            });
        });
        mdb_env_close(lmdbEnv);
    });
}

std::vector<std::string> systems() {
    std::vector<std::string> all;
    for (const char* engine : {"isam", "isam-deferred"}) {
        if (pool != "file") all.push_back(engine);
        if (pool != "default") all.push_back(std::string(engine) + "-pool");
    }
    all.push_back("sqlite");
    all.push_back("lmdb");
    return all;
}

void printRatios() {
    printf("\n");
    const std::vector<std::string> all = systems();
    auto figure = [](const std::string& sys, const char* op) {
        auto it = usPerOp.find(sys + " " + op);
        return it == usPerOp.end() ? 0.0 : it->second;
    };
    for (const char* op : {"insert", "read", "scan", "read8"})
        for (const std::string& sys : all)
            if (double us = figure(sys, op); us > 0) printf("%-19s %-7s %10.3f us/op\n", sys.c_str(), op, us);
    for (const char* op : {"insert", "read", "scan", "read8"})
        for (const std::string& sys : all) {
            if (sys == "sqlite" || sys == "lmdb") continue;
            for (const char* peer : {"sqlite", "lmdb"})
                if (double a = figure(sys, op), b = figure(peer, op); a > 0 && b > 0)
                    printf("ratio %s %s/%s %.2f\n", op, sys.c_str(), peer, a / b);
        }
    for (const std::string& sys : all)
        if (double one = figure(sys, "read"), eight = figure(sys, "read8"); one > 0 && eight > 0)
            printf("scaling %s read8/read %.2f\n", sys.c_str(), one / eight);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--records") == 0 && i + 1 < argc)
            records = strtoul(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "--pool") == 0 && i + 1 < argc)
            pool = argv[++i];
        else if (strcmp(argv[i], "--record-length") == 0 && i + 1 < argc)
            recordLength = atoi(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    char tmpl[] = "/tmp/isam-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return perror("mkdtemp"), 1;
    dir = tmpl;
    // The engine's registry, presence locks and segment names live under the temporary
    // directory (set before any thread runs).
    mkdir((dir + "/state").c_str(), 0700);
    mkdir((dir + "/run").c_str(), 0700);
    setenv("KALVO_STATE_DIR", (dir + "/state").c_str(), 1);
    setenv("KALVO_RUN_DIR", (dir + "/run").c_str(), 1);
    makeRecords();
    if (recordLength < kKey + kValue) return fprintf(stderr, "--record-length below %d\n", kKey + kValue), 2;
    printf("isam_bench: %zu records of %d-byte keys and %d-byte values in %s; pages of %d bytes\n", records, kKey,
           kValue, dir.c_str(), ziPageSizeFor(recordLength));
    if (pool != "default" && pool != "file" && pool != "both") return fprintf(stderr, "--pool default|file|both\n"), 2;
    for (const std::string& sys : systems()) {
        if (sys == "sqlite" || sys == "lmdb") continue;
        const bool deferred = sys.rfind("isam-deferred", 0) == 0;
        const bool wholeFile = sys.size() > 5 && sys.compare(sys.size() - 5, 5, "-pool") == 0;
        registerEngine({sys, dir + "/" + sys + ".zan", deferred ? 1 : 0, wholeFile});
    }
    registerSqlite();
    registerLmdb();
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
