// bench_sql_command: keyed reads through the command cache, as a cycle makes one on every record:
// the read's header, qgCmdAlloc (the FIB's free command found and promoted, its header
// refreshed by qgCmdSetPrm: the new key values bind again, the text stays), qgCmdExec (bind,
// execute, fetch the row) and the command freed again; 100,000 reads alternating between two
// keys, with 1 and with 128 other commands on the FIB. Peers, on servers started for the run
// (tests/support/db_servers.h): the same keyed SELECT by PQexecPrepared on PostgreSQL and by
// mysql_stmt_execute with its fetch on MariaDB.
//
// The layer's reads run on the fake driver family (tests/support/sql_fake.h) with its record off:
// on a driver that answers at once they give the layer's own cost; in the fake driver's server
// mode (each read prepared once, executed and fetched on the server) they are whole reads, set
// against the peer on the same server (aim: within 1.2x). Prints reads per second, the ratios and
// the Parse count of each layer run (1: the cache parses once): build/bin/bench_sql_command
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_util.h"
#include "kernel/sql/sql_layer.h"
#include "tests/support/db_servers.h"
#include "tests/support/sql_fake.h"
#include "tests/support/sql_fake_server.h"

namespace {

// Times one keyed read through the SQL layer and through two client libraries. startLayer builds a
// connection, a FIB and 129 statements for the calling thread; the reads then run under
// zemoProtect, whose second function clears a raised exception and returns false. main first times
// the layer on the scripted driver next to both peers, and finds the results again by benchmark
// name. It then repeats the layer's reads on the servers that came up, with a new thread and a new
// Layer for each. The peers' connections and the main thread's layer are taken down only after
// these runs.
constexpr int kReads = 100000;
// The benchmark names that main looks up spell out both constants, as in
// layer/read/128/iterations:100000, so a change to either must be made there too.
constexpr int kOthers = 128;

// ORDDEF: keys K1 CHAR(3), K2 CHAR(4); C3, C4 CHAR(5); statements in modes 0 to 128.
struct Layer {
    DbCb db{};
    DbApi* h = nullptr;
    FIB* fib = nullptr;
    // Slot 0 is the statement whose reads are timed; slots 1 to 128 only supply the other commands
    // on the FIB.
    Stm* stms[kOthers + 1] = {};
    unsigned char record[17] = {};
    int16_t ind[4] = {};
    // Each key is K1 and K2 joined without a separator, 7 bytes such as A01B002; the eighth byte
    // stays zero and is not passed on.
    unsigned char keys[2][8] = {{'A', '0', '1', 'B', '0', '0', '2'},
                                {'A', '0', '1', 'B', '0', '0', '3'}};
};
thread_local Layer* gLayer = nullptr;  // one per thread: the driver family is per thread
std::string gParses;  // "<others>: <count>" of each layer run

bool startLayer() {
    if (qgSqlBaseStartup() != 0) return false;
    kalvo::test::fakeSqlReset();
    kalvo::test::fakeSqlScript().recordCalls = false;
    kalvo::test::fakeSqlScript().rows = {{"A01", "B002", "C", "D"}};
    gLayer = new Layer;
    return zemoProtect(
        []() -> bool {
            zemoNotNull(kalvo::test::fakeSqlClass());
            ZemoClass api = kalvo::test::fakeSqlApiClass();
            gLayer->h = static_cast<DbApi*>(zemoNotNull(dbApiOpenConn(api, &gLayer->db, "", "", 0)));
            gLayer->db.hDB = gLayer->h;
            SqlTab* tab = qgSqlTabAlloc("ORDDEF", 6, 4);
            tab = qgSqlTabInsCol(tab, "K1", SQLTYPE_CHAR, 3);
            tab = qgSqlTabInsCol(tab, "K2", SQLTYPE_CHAR, 4);
            tab = qgSqlTabInsCol(tab, "C3", SQLTYPE_CHAR, 5);
            tab = qgSqlTabInsCol(tab, "C4", SQLTYPE_CHAR, 5);
            // The SQL name differs from the definition's name: ORD is the table that kTable
            // creates on the servers, with the same four columns.
            strcpy(tab->tabName, "ORD");
            const uint64_t stamp[2] = {1, 1};
            gLayer->fib = qgFibAlloc(tab, 1, stamp);
            SmartQ* q =
                zemoNotNull(SmartQ_Create(SmartQCreateArgs{qgFInstProc, gLayer->fib, 0, 0, 0}));
            qgFibDefQ(gLayer->fib, FIBQ_FINST, q);
            // The item needs room for the fixed part of FInst and the four column references
            // behind it, the number nRefs states.
            SmartQItem* item =
                SmartQ_ItemCreate(q, offsetof(FInst, ColRefs) + 4 * sizeof(FInstRef));
            auto* f = static_cast<FInst*>(SmartQ_ItemData(item));
            f->pFib = gLayer->fib;
            f->nKeys = 2;
            f->nRefs = 4;
            f->nRecLen = 17;
            // Each entry is a column number and its offset in the record: widths 3, 4 and 5 put
            // the columns at 0, 3, 7 and 12, and the last one ends at 12 + 5 = 17, the record
            // length.
            const FInstRef refs[4] = {{0, 0}, {1, 3}, {2, 7}, {3, 12}};
            memcpy(f->ColRefs, refs, sizeof refs);
            for (int i = 0; i <= kOthers; ++i) gLayer->stms[i] = qgStmStd(f, i);
            return true;
        },
        [](int32_t) -> bool {
            ZemoXcptClear();
            return false;
        });
}

void header(PRM* p, Stm* stm, const unsigned char* key) {
    // The header is built afresh for each read, while record and ind belong to the Layer, so a new
    // row replaces the previous one.
    qgPrmInit(p, PRM_SELECT, FACCESS_ONE, stm, gLayer->h);
    qgPrmPreRefs(p, gLayer->record, gLayer->ind);
    qgPrmPreKeys(p, key, 7);
}

void layerReads(benchmark::State& state) {
    const int others = int(state.range(0));
    const int before = kalvo::test::fakeSqlParses();
    const bool ok = zemoProtect(
        [&] {
            for (int i = 1; i <= others; ++i) {
                PRM p;
                header(&p, gLayer->stms[i], gLayer->keys[0]);
                // Clearing the lock bit frees the command but leaves it on the FIB, where a later
                // qgCmdAlloc can find it. These commands are put there before the timing starts
                // and are not executed.
                qgCmdAlloc(&p)->nCmdStat &= ~CMDSTAT_LOCK;
            }
            int n = 0;
            for (auto _ : state) {
                PRM p;
                // The lowest bit of n switches between B002 and B003, so a read cannot reuse the
                // key values bound by the one before.
                header(&p, gLayer->stms[0], gLayer->keys[n++ & 1]);
                CmdCB* cmd = qgCmdAlloc(&p);
                benchmark::DoNotOptimize(qgCmdExec(cmd));
                cmd->nCmdStat &= ~CMDSTAT_LOCK;
            }
            return true;
        },
        [](int32_t) {
            ZemoXcptClear();
            return false;
        });
    if (!ok) state.SkipWithError("a read failed");
    // The next run starts without these commands.
    qgFibDefQ(gLayer->fib, FIBQ_CMD, nullptr);
    gParses += "  " + std::to_string(others) + " other: " +
               std::to_string(kalvo::test::fakeSqlParses() - before) + "\n";
}

PGconn* gPg = nullptr;

void pgReads(benchmark::State& state) {
    if (!gPg) {
        state.SkipWithError("no PostgreSQL server");
        return;
    }
    const char* values[2][2] = {{"A01", "B002"}, {"A01", "B003"}};
    int n = 0;
    for (auto _ : state) {
        PGresult* r = PQexecPrepared(gPg, "sel", 2, values[n++ & 1], nullptr, nullptr, 0);
        if (PQntuples(r) > 0) {
            // PostgreSQL returns CHAR values padded to full width, so the columns land at 0, 3, 7
            // and 12 and fill the 17 bytes of the record. The comma order matters: at grows by the
            // current column's length before c moves on.
            for (int c = 0, at = 0; c < 4; at += PQgetlength(r, 0, c), ++c) {
                memcpy(gLayer->record + at, PQgetvalue(r, 0, c), size_t(PQgetlength(r, 0, c)));
            }
        }
        PQclear(r);
    }
}

MYSQL* gMy = nullptr;
MYSQL_STMT* gMyStmt = nullptr;

void mariaReads(benchmark::State& state) {
    if (!gMyStmt) {
        state.SkipWithError("no MariaDB server");
        return;
    }
    char k1[4] = "A01";
    char k2[2][5] = {"B002", "B003"};
    unsigned long k1Length = 3, k2Length = 4;
    char out[4][8] = {};
    unsigned long outLength[4] = {};
    MYSQL_BIND in[2] = {};
    MYSQL_BIND res[4] = {};
    in[0].buffer_type = MYSQL_TYPE_STRING;
    in[0].buffer = k1;
    in[0].length = &k1Length;
    in[1].buffer_type = MYSQL_TYPE_STRING;
    in[1].length = &k2Length;
    for (int c = 0; c < 4; ++c) {
        res[c].buffer_type = MYSQL_TYPE_STRING;
        res[c].buffer = out[c];
        res[c].buffer_length = sizeof out[c];
        res[c].length = &outLength[c];
    }
    int n = 0;
    for (auto _ : state) {
        // The client library copies the MYSQL_BIND array when it binds, so a new buffer pointer
        // takes effect only through another mysql_stmt_bind_param.
        in[1].buffer = k2[n++ & 1];
        mysql_stmt_bind_param(gMyStmt, in);
        if (mysql_stmt_execute(gMyStmt) != 0) {
            state.SkipWithError(mysql_stmt_error(gMyStmt));
            break;
        }
        mysql_stmt_bind_result(gMyStmt, res);
        benchmark::DoNotOptimize(mysql_stmt_fetch(gMyStmt));
        // Only one row is fetched; this drops whatever is left of the result before the statement
        // executes again.
        mysql_stmt_free_result(gMyStmt);
    }
}

bool pgExec(const char* sql) {
    PGresult* r = PQexec(gPg, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
}

constexpr char kTable[] =
    "CREATE TABLE ORD (K1 CHAR(3), K2 CHAR(4), C3 CHAR(5), C4 CHAR(5), PRIMARY KEY (K1, K2))";
// Both keys in Layer have a row here, so the server reads measure a hit with either key.
constexpr char kRows[] = "INSERT INTO ORD VALUES ('A01', 'B002', 'C', 'D'), ('A01', 'B003', 'E', 'F')";

void startPostgres(kalvo::test::DbServer& server, const std::string& dir) {
    std::string error;
    if (!server.start(kalvo::test::DbServer::Kind::kPostgres, dir, &error)) {
        fprintf(stderr, "no PostgreSQL server: %s\n", error.c_str());
        return;
    }
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) +
                                 " user=" + server.user() + " password=" + server.password() +
                                 " dbname=" + server.database();
    gPg = PQconnectdb(conninfo.c_str());
    if (PQstatus(gPg) != CONNECTION_OK || !pgExec(kTable) || !pgExec(kRows)) {
        fprintf(stderr, "PostgreSQL: %s\n", PQerrorMessage(gPg));
        // libpq needs PQfinish even after a failed connect. Setting gPg back to null is what makes
        // pgReads and the server run in main skip PostgreSQL.
        PQfinish(gPg);
        gPg = nullptr;
        return;
    }
    PQclear(PQprepare(gPg, "sel", "SELECT K1, K2, C3, C4 FROM ORD WHERE K1 = $1 AND K2 = $2", 2,
                      nullptr));
}

void startMariaDb(kalvo::test::DbServer& server, const std::string& dir) {
    std::string error;
    if (!server.start(kalvo::test::DbServer::Kind::kMariaDb, dir, &error)) {
        fprintf(stderr, "no MariaDB server: %s\n", error.c_str());
        return;
    }
    gMy = mysql_init(nullptr);
    const char* select = "SELECT K1, K2, C3, C4 FROM ORD WHERE K1 = ? AND K2 = ?";
    // The steps run left to right and stop at the first failure, so gMyStmt may still be null in
    // the cleanup. On success both pointers stay set; on failure both are null again, and a null
    // gMyStmt marks the server as not usable.
    if (!mysql_real_connect(gMy, "127.0.0.1", server.user().c_str(), server.password().c_str(),
                            server.database().c_str(), unsigned(server.port()), nullptr, 0) ||
        mysql_query(gMy, kTable) != 0 || mysql_query(gMy, kRows) != 0 ||
        !(gMyStmt = mysql_stmt_init(gMy)) ||
        mysql_stmt_prepare(gMyStmt, select, (unsigned long)strlen(select)) != 0) {
        fprintf(stderr, "MariaDB: %s\n", mysql_error(gMy));
        if (gMyStmt) mysql_stmt_close(gMyStmt);
        gMyStmt = nullptr;
        mysql_close(gMy);
        gMy = nullptr;
    }
}

// The layer's reads on a real server: the fake driver in server mode on a thread of its own (the
// driver family is declared per thread, with the server slots when a backend is set). Reads per
// second, or 0 when the layer did not start or a read failed.
double serverLayerReads(const kalvo::test::DbServer& server, kalvo::test::DbServer::Kind kind,
                        std::string* parses) {
    std::unique_ptr<kalvo::test::FakeSqlBackend> backend =
        kalvo::test::makeFakeSqlBackend(server, kind);
    // Server mode has to be set before the thread calls startLayer, which declares the driver
    // family for that thread.
    kalvo::test::fakeSqlServerMode(backend.get());
    double perSecond = 0;
    std::thread run([&] {
        if (!startLayer()) return;
        const int before = kalvo::test::fakeSqlParses();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = zemoProtect(
            [&] {
                for (int n = 0; n < kReads; ++n) {
                    PRM p;
                    header(&p, gLayer->stms[0], gLayer->keys[n & 1]);
                    CmdCB* cmd = qgCmdAlloc(&p);
                    qgCmdExec(cmd);
                    cmd->nCmdStat &= ~CMDSTAT_LOCK;
                }
                return true;
            },
            [](int32_t) {
                ZemoXcptClear();
                return false;
            });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (ok && seconds > 0) perSecond = kReads / seconds;
        *parses = std::to_string(kalvo::test::fakeSqlParses() - before);
        qgFibDefQ(gLayer->fib, FIBQ_CMD, nullptr);
    });
    run.join();
    // The mode is cleared after the join, when no read is running, and before backend is destroyed
    // on return; otherwise the driver would keep a pointer to a freed object.
    kalvo::test::fakeSqlServerMode(nullptr);
    return perSecond;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // This builds the main thread's Layer, the one layerReads uses, because a benchmark without a
    // thread count runs on the calling thread.
    if (!startLayer()) {
        fprintf(stderr, "the SQL layer did not start\n");
        return 1;
    }
    char dir[] = "/tmp/kalvo-bench-XXXXXX";
    kalvo::test::DbServer pg;
    kalvo::test::DbServer maria;
    // mkdtemp creates the directory with mode 0700; 0711 lets other accounts pass through it
    // without listing it, which a server process under another user would need.
    if (mkdtemp(dir) && chmod(dir, 0711) == 0) {
        startPostgres(pg, std::string(dir) + "/pg");
        startMariaDb(maria, std::string(dir) + "/maria");
    }
    // A fixed iteration count keeps the library from probing for one with repeated calls, and adds
    // the iterations:100000 suffix to the names looked up below.
    benchmark::RegisterBenchmark("pg/execPrepared", pgReads)->Iterations(kReads);
    benchmark::RegisterBenchmark("maria/stmtExecute", mariaReads)->Iterations(kReads);
    benchmark::RegisterBenchmark("layer/read", layerReads)
        ->Arg(1)
        ->Arg(kOthers)
        ->Iterations(kReads);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\nReads per second:\n");
    for (const char* n : {"layer/read/1/iterations:100000", "layer/read/128/iterations:100000",
                          "pg/execPrepared/iterations:100000",
                          "maria/stmtExecute/iterations:100000"}) {
        // The time is in nanoseconds per read: 10,000 ns print as 100,000 reads per second.
        const double ns = reporter.times[n];
        printf("  %-40s %12.0f\n", n, ns > 0 ? 1e9 / ns : 0.0);
    }
    printf("\nThe layer's read as a share of one server read:\n");
    for (const char* n : {"layer/read/1/iterations:100000", "layer/read/128/iterations:100000"}) {
        printf("  %-34s PostgreSQL %.4f  MariaDB %.4f\n", n,
               reporter.ratio(n, "pg/execPrepared/iterations:100000"),
               reporter.ratio(n, "maria/stmtExecute/iterations:100000"));
    }
    printf("\nParse calls of the layer's runs (one each: the cache keeps the text):\n%s",
           gParses.c_str());

    printf("\nThe layer's reads on the servers (fake driver in server mode), as a ratio to the peer\n"
           "(aim: within 1.2):\n");
    const struct {
        const char* name;
        kalvo::test::DbServer* server;
        kalvo::test::DbServer::Kind kind;
        bool up;
        const char* peer;
    } serverRuns[] = {
        {"PostgreSQL", &pg, kalvo::test::DbServer::Kind::kPostgres, gPg != nullptr,
         "pg/execPrepared/iterations:100000"},
        {"MariaDB", &maria, kalvo::test::DbServer::Kind::kMariaDb, gMyStmt != nullptr,
         "maria/stmtExecute/iterations:100000"},
    };
    for (const auto& s : serverRuns) {
        if (!s.up) {
            printf("  %-10s not started\n", s.name);
            continue;
        }
        std::string parses = "?";
        const double perSecond = serverLayerReads(*s.server, s.kind, &parses);
        const double peerNs = reporter.times[s.peer];
        const double peerPerSecond = peerNs > 0 ? 1e9 / peerNs : 0;
        // The ratio is peer rate over layer rate, which equals layer time over peer time: 12,000
        // against 10,000 reads per second gives 1.200. A failed layer run has rate 0 and prints
        // 0.000.
        printf("  %-10s layer %10.0f reads/s, peer %10.0f reads/s, ratio %.3f, Parse calls %s\n",
               s.name, perSecond, peerPerSecond, perSecond > 0 ? peerPerSecond / perSecond : 0.0,
               parses.c_str());
    }

    // Taken down in order of dependence: the statement before its connection, the connections
    // before the servers, and the servers before the directory that holds their data.
    if (gMyStmt) mysql_stmt_close(gMyStmt);
    if (gMy) mysql_close(gMy);
    if (gPg) PQfinish(gPg);
    maria.stop();
    pg.stop();
    std::string remove = std::string("rm -rf '") + dir + "'";
    if (system(remove.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    // The main thread's layer goes from the inside out: cached commands, the connection, the
    // driver class, the SQL base, then the Layer that held the pointers.
    qgFibDefQ(gLayer->fib, FIBQ_CMD, nullptr);
    void* connection = gLayer->h;
    ZemoObjDelete(&connection);
    kalvo::test::fakeSqlExitClass();
    qgSqlBaseShutdown();
    delete gLayer;
    return 0;
}
