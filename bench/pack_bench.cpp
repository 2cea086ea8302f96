// The pack and the check against SQLite on the same records: one file written in random order by
// the kernel's engine (16-byte keys, 100-byte records, 4 KB pages), one SQLite table holding the
// same records (inserted in the same order). One timed run each, in microseconds per record:
//   pack   tabsqueeze (the program, its output to /dev/null) against VACUUM INTO a new database;
//   check  tabverify's walk (the program) against PRAGMA integrity_check.
// A pack holds its file to itself, so its time is the file's downtime. Both sides sync what they
// write at the end (tabsqueeze fsyncs the packed file; SQLite runs with synchronous=FULL). It
// prints "pack isam/sqlite <x>" and "check isam/sqlite <x>".
//
//   build/bin/pack_bench [--records N] [google benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "kernel/isam/isam.h"

namespace {

constexpr int kKey = 16;
constexpr int kRecord = 100;

size_t records = 1000000;
std::string dir, programs;
std::map<std::string, double> usPerRecord;

using Clock = std::chrono::steady_clock;

void once(const char* name, std::function<void(benchmark::State&)> body) {
    benchmark::RegisterBenchmark(name, std::move(body))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void timed(benchmark::State& state, const std::string& what, const std::function<bool()>& body) {
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = body();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (!ok) return state.SkipWithError((what + " failed").c_str());
        usPerRecord[what] = seconds * 1e6 / static_cast<double>(records);
    }
}

// Runs a program of the build with its output to /dev/null; its exit status.
int runQuiet(const std::string& program, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool sqlite(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    fprintf(stderr, "sqlite: %s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
}

// The records in random order: the ISAM file through the kernel's engine and the SQLite table.
bool makeFiles() {
    std::mt19937_64 rng(20261228);
    std::vector<std::string> all;
    std::map<std::string, bool> seen;
    while (all.size() < records) {
        std::string r(kRecord, '\0');
        for (int i = 0; i < kKey; ++i) r[static_cast<size_t>(i)] = static_cast<char>(rng());
        if (r.compare(0, kKey, std::string(kKey, '\xFF')) == 0 || !seen.emplace(r.substr(0, kKey), true).second) continue;
        for (int i = kKey; i < kRecord; ++i) r[static_cast<size_t>(i)] = static_cast<char>('a' + rng() % 26);
        all.push_back(std::move(r));
    }
    if (ziStartup() != 0) return false;
    const int h = zicreat((dir + "/f.zan").c_str(), 0600, kKey, 2000);
    if (h < 0) return false;
    for (const std::string& r : all)
        if (ziwrite(h, r.data(), kRecord, ZI_INSERT) != 0) return false;
    ziclose(h);
    ziCleanup();
    ziShutdown();

    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/t.db").c_str(), &db) != SQLITE_OK) return false;
    bool ok = sqlite(db, "PRAGMA journal_mode=WAL") && sqlite(db, "PRAGMA synchronous=OFF") &&
              sqlite(db, "CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID") && sqlite(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < all.size(); ++i) {
        sqlite3_bind_blob(insert, 1, all[i].data(), kKey, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, all[i].data() + kKey, kRecord - kKey, SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite(db, "COMMIT") && sqlite(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    return ok;
}

void registerAll() {
    once("check/isam", [](benchmark::State& state) {
        timed(state, "check isam", [] { return runQuiet(programs + "/tabverify", {"-s", "-n", "f.zan"}) == 0; });
    });
    once("check/sqlite", [](benchmark::State& state) {
        sqlite3* db = nullptr;
        sqlite3_open((dir + "/t.db").c_str(), &db);
        timed(state, "check sqlite", [&] { return sqlite(db, "PRAGMA integrity_check"); });
        sqlite3_close(db);
    });
    once("pack/isam", [](benchmark::State& state) {
        timed(state, "pack isam", [] { return runQuiet(programs + "/tabsqueeze", {"-s", "f.zan"}) == 0; });
    });
    once("pack/sqlite", [](benchmark::State& state) {
        sqlite3* db = nullptr;
        sqlite3_open((dir + "/t.db").c_str(), &db);
        sqlite(db, "PRAGMA synchronous=FULL");
        const std::string sql = "VACUUM INTO '" + dir + "/copy.db'";
        timed(state, "pack sqlite", [&] { return sqlite(db, sql.c_str()); });
        sqlite3_close(db);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--records") == 0 && i + 1 < argc) records = strtoul(argv[++i], nullptr, 10);
        else rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    programs = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    dir = kalvo::bench::makeRunDirectory("pack");
    const auto start = Clock::now();
    if (!makeFiles()) {
        fprintf(stderr, "pack_bench: the files could not be made\n");
        return 1;
    }
    printf("%zu records written in %.1f s\n", records, std::chrono::duration<double>(Clock::now() - start).count());
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    for (const char* what : {"pack", "check"}) {
        const std::string isam = std::string(what) + " isam", lite = std::string(what) + " sqlite";
        printf("%s %.3f us/record, %s %.3f us/record\n", isam.c_str(), usPerRecord[isam], lite.c_str(),
               usPerRecord[lite]);
        if (usPerRecord[lite] > 0) printf("%s isam/sqlite %.2f\n", what, usPerRecord[isam] / usPerRecord[lite]);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
