// bench_sql_prm: what every keyed read of an SQL file costs before it reaches the database: the
// parameter header (qgPrmInit, qgPrmPreRefs, qgPrmPreKeys) and the search among the FIB's cached
// parameter blocks (1, 16 and 128 blocks, the equal one last), each as a ratio to one
// PQexecPrepared of the same keyed SELECT on a PostgreSQL server started for the run (the test
// fixture's, tests/support/db_servers.h).
//
// Prints the ratios at the end: build/bin/bench_sql_prm
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "bench/bench_util.h"
#include "kernel/sql/sql_layer.h"
#include "tests/support/db_servers.h"

namespace {

// ORDDEF: keys K1 CHAR(3), K2 CHAR(4); C3, C4 CHAR(5); 128 file instances' statements.
struct Model {
    FIB* fib = nullptr;
    FInst* finst = nullptr;
    Stm* stms[128] = {};
    // The record holds the four columns without gaps: 3 + 4 + 5 + 5 = 17 bytes.
    unsigned char record[17] = {};
    int16_t ind[4] = {};
    // K1 and K2 run together, A01 then B002: 7 bytes, the length passed to qgPrmPreKeys. The row
    // inserted in main has the same key.
    unsigned char key[8] = {'A', '0', '1', 'B', '0', '0', '2', 0};
};
Model* gModel = nullptr;

bool buildModel() {
    if (qgSqlBaseStartup() != 0) return false;
    gModel = new Model;
    // The handlers capture nothing and reach the model through gModel, so it must be allocated
    // before this call.
    return zemoProtect(
        []() -> bool {
            SqlTab* tab = qgSqlTabAlloc("ORDDEF", 6, 4);
            tab = qgSqlTabInsCol(tab, "K1", SQLTYPE_CHAR, 3);
            tab = qgSqlTabInsCol(tab, "K2", SQLTYPE_CHAR, 4);
            tab = qgSqlTabInsCol(tab, "C3", SQLTYPE_CHAR, 5);
            tab = qgSqlTabInsCol(tab, "C4", SQLTYPE_CHAR, 5);
            const uint64_t stamp[2] = {1, 1};
            gModel->fib = qgFibAlloc(tab, 1, stamp);
            SmartQ* q = zemoNotNull(
                SmartQ_Create(SmartQCreateArgs{qgFInstProc, gModel->fib, 0, 0, 0}));
            qgFibDefQ(gModel->fib, FIBQ_FINST, q);
            // FInst ends in an array of column references, so the item is sized as the part before
            // ColRefs plus four entries. A fifth column would need this size, nRefs and refs
            // changed together.
            SmartQItem* item =
                SmartQ_ItemCreate(q, offsetof(FInst, ColRefs) + 4 * sizeof(FInstRef));
            FInst* f = static_cast<FInst*>(SmartQ_ItemData(item));
            f->pFib = gModel->fib;
            // The first two references are the key columns; their widths, 3 + 4, make up the 7 key
            // bytes.
            f->nKeys = 2;
            f->nRefs = 4;
            f->nRecLen = 17;
            // Column index and offset in the record: each offset is the one before plus that
            // column's width, 0, 3, 7, 12, and 12 + 5 gives the record length of 17.
            const FInstRef refs[4] = {{0, 0}, {1, 3}, {2, 7}, {3, 12}};
            memcpy(f->ColRefs, refs, sizeof refs);
            gModel->finst = f;
            // All 128 statements belong to the one instance and differ in the number i. That makes
            // the blocks in prmSearch unequal.
            for (int i = 0; i < 128; ++i) gModel->stms[i] = qgStmStd(f, i);
            return true;
        },
        [](int32_t) -> bool {
            ZemoXcptClear();
            return false;
        });
}

// Builds a complete header with the three calls that are timed one by one below, in the order a
// keyed read needs them. It uses the same record, indicators and key each time, so two headers
// differ only through their statement.
PRM header(Stm* stm) {
    PRM p;
    qgPrmInit(&p, PRM_SELECT, FACCESS_ONE, stm, nullptr);
    qgPrmPreRefs(&p, gModel->record, gModel->ind);
    qgPrmPreKeys(&p, gModel->key, 7);
    return p;
}

void prmInit(benchmark::State& state) {
    PRM p;
    for (auto _ : state) {
        qgPrmInit(&p, PRM_SELECT, FACCESS_ONE, gModel->stms[0], nullptr);
        // Makes the compiler treat p as used, so the call's work isn't dropped as dead code.
        benchmark::DoNotOptimize(p);
    }
}

void prmPreRefs(benchmark::State& state) {
    PRM p;
    // Outside the loop, so that only qgPrmPreRefs is timed.
    qgPrmInit(&p, PRM_SELECT, FACCESS_ONE, gModel->stms[0], nullptr);
    for (auto _ : state) {
        qgPrmPreRefs(&p, gModel->record, gModel->ind);
        benchmark::DoNotOptimize(p);
    }
}

void prmPreKeys(benchmark::State& state) {
    PRM p;
    qgPrmInit(&p, PRM_SELECT, FACCESS_ONE, gModel->stms[0], nullptr);
    qgPrmPreRefs(&p, gModel->record, gModel->ind);
    for (auto _ : state) {
        // Takes off the key marks the previous pass left, so each pass starts from a header
        // without keys. This small step is part of the measured time.
        p.fStat &= ~uint32_t(PARAMSTAT_KEYS | PARAMSTAT_HIKEYS);
        qgPrmPreKeys(&p, gModel->key, 7);
        benchmark::DoNotOptimize(p);
    }
}

// `blocks` cached parameter blocks of other statements, the one equal to the header last.
void prmSearch(benchmark::State& state) {
    // At most 128, the size of gModel->stms, which is indexed by block number below.
    const int blocks = int(state.range(0));
    SmartQ* q = zemoNotNull(SmartQ_Create(SmartQCreateArgs{qgPrmProc, gModel->fib, 0, 0, 0}));
    for (int i = 0; i < blocks; ++i) {
        SmartQItem* item = SmartQ_ItemCreate(q, sizeof(PrmCB));
        auto* cb = static_cast<PrmCB*>(SmartQ_ItemData(item));
        cb->Prm = header(gModel->stms[i == 0 ? 0 : i]);  // created first: the back of the queue
    }
    // Built afresh rather than copied from a block, so the search has to find it by its contents.
    const PRM wanted = header(gModel->stms[0]);
    for (auto _ : state) {
        // The search takes a pointer to non-const, hence the cast. With 1 block the first
        // comparison matches; with 128 the other 127 are passed first.
        SmartQItem* found = SmartQ_Find(q, nullptr, const_cast<PRM*>(&wanted));
        benchmark::DoNotOptimize(found);
    }
    // The library may call this function several times while it settles on an iteration count;
    // each call builds its own queue and has to free it.
    SmartQ_Delete(&q);
}

// Null until main has connected and created the table, and set back to null when that fails.
PGconn* gPg = nullptr;

void pgExecPrepared(benchmark::State& state) {
    // Skips only this measurement; the prm ones need no server and still run.
    if (!gPg) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    const char* values[2] = {"A01", "B002"};
    for (auto _ : state) {
        // The reference cost: a full round trip to the server. Freeing the result is timed with
        // it, as each real read would have to do that too.
        PGresult* r = PQexecPrepared(gPg, "sel", 2, values, nullptr, nullptr, 0);
        benchmark::DoNotOptimize(r);
        PQclear(r);
    }
}

bool exec(const char* sql) {
    PGresult* r = PQexec(gPg, sql);
    // The status is read before PQclear frees the result it lies in.
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv before anything else runs.
    benchmark::Initialize(&argc, argv);
    if (!buildModel()) {
        fprintf(stderr, "the SQL layer did not start\n");
        return 1;
    }
    char dir[] = "/tmp/kalvo-bench-XXXXXX";
    kalvo::test::DbServer server;
    std::string error;
    // mkdtemp makes the directory for its owner alone; 0711 lets other users pass through it to a
    // path they know, without listing it.
    if (mkdtemp(dir) && chmod(dir, 0711) == 0 &&
        server.start(kalvo::test::DbServer::Kind::kPostgres, std::string(dir) + "/pg", &error)) {
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) +
                                     " user=" + server.user() + " password=" + server.password() +
                                     " dbname=" + server.database();
        gPg = PQconnectdb(conninfo.c_str());
        if (PQstatus(gPg) != CONNECTION_OK ||
            !exec("CREATE TABLE ord (k1 CHAR(3), k2 CHAR(4), c3 CHAR(5), c4 CHAR(5), "
                  "PRIMARY KEY (k1, k2))") ||
            !exec("INSERT INTO ord VALUES ('A01', 'B002', 'C', 'D')")) {
            // Printed before PQfinish, which frees the message. The null that follows is what
            // pgExecPrepared tests.
            fprintf(stderr, "PostgreSQL: %s\n", PQerrorMessage(gPg));
            PQfinish(gPg);
            gPg = nullptr;
        } else {
            PGresult* r = PQprepare(gPg, "sel",
                                    "SELECT k1, k2, c3, c4 FROM ord WHERE k1 = $1 AND k2 = $2",
                                    2, nullptr);
            PQclear(r);
        }
    } else {
        fprintf(stderr, "no PostgreSQL server: %s\n", error.c_str());
    }
    benchmark::RegisterBenchmark("pg/execPrepared", pgExecPrepared);
    benchmark::RegisterBenchmark("prm/init", prmInit);
    benchmark::RegisterBenchmark("prm/preRefs", prmPreRefs);
    benchmark::RegisterBenchmark("prm/preKeys", prmPreKeys);
    // The library appends the argument to the name, which gives the prm/search/1, /16 and /128
    // looked up below.
    benchmark::RegisterBenchmark("prm/search", prmSearch)->Arg(1)->Arg(16)->Arg(128);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* names[] = {"prm/init", "prm/preRefs", "prm/preKeys", "prm/search/1",
                           "prm/search/16", "prm/search/128"};
    printf("\nAs a share of one PQexecPrepared of the keyed SELECT on the run's PostgreSQL:\n");
    // The names must match the registered ones letter for letter, since the reporter is asked for
    // its results by name.
    for (const char* n : names) {
        printf("  %-16s %.5f\n", n, reporter.ratio(n, "pg/execPrepared"));
    }
    // The client closes while the server is still up; the directory is removed only after the
    // server has stopped.
    if (gPg) PQfinish(gPg);
    server.stop();
    std::string remove = std::string("rm -rf '") + dir + "'";
    if (system(remove.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    qgSqlBaseShutdown();
    delete gModel;
    return 0;
}
