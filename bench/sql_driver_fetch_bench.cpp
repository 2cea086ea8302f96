// bench_sql_driver_fetch: every record of a cycle over an SQL table passes through a driver's
// Fetch and its conversion of the fetched row into fixed-width record text. On PostgreSQL and
// MariaDB servers started for the run (tests/support/db_servers.h), a six-column table shaped
// like a 4GL file (key, name, quantity, price, date, note) of 100,000 rows is read
//   - whole, through each driver's ExecFetch and Fetch loop (the shims loaded from a kernel home
//     made for the run), and through the plain client libraries' loops: PQexecPrepared with
//     PQgetvalue, and mysql_stmt_execute, mysql_stmt_store_result and mysql_stmt_fetch;
//   - by key, 20,000 reads with the statement prepared once and executed again, both ways.
// Each time is the best of three runs. Prints rows per second, each driver's time as a ratio to
// its library's loop, and the peak resident size after each step (both drivers hold a whole result): build/bin/bench_sql_driver_fetch
#include <libpq-fe.h>
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/mysql/mysql_driver.h"
#include "kernel/sql/drivers/pg/pg_driver.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_layer.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/db_servers.h"
#include "bench/bench_sql_clients.h"

namespace {

using kalvo::test::DbServer;
using namespace kalvo::bench;

// Times a driver and a plain client library filling the same 106-byte blank-padded record from
// identical rows. main starts the SQL layer once, then for each server creates and fills the
// table, times the library's loops, and only then runs driverReads on a second connection, so the
// library's peak memory is read before the driver adds to it. Everything timed goes through
// seconds. Driver calls run inside framed, which turns a raised status into a false return.
// kColumns is the shared layout: the plain loops place values with it through put, and DriverRead
// binds the driver's output areas with it.
constexpr int kRows = 100000;
// The keyed loops take key number (i * 7919) % kRows. 7919 shares no factor with 100,000, so the
// 20,000 keys of a run are distinct and scattered: i = 1 gives 7919, i = 13 gives 102,947 %
// 100,000 = 2947. The largest product, 19,999 * 7919 = 158,372,081, fits an int.
constexpr int kKeyed = 20000;

// The record's fields: kernel type, length, scale.
struct Column {
    int32_t type;
    int32_t length;
    int16_t scale;
};
// Columns are addressed by position, so this order must stay the order of the SELECT lists. The
// fields lie side by side at offsets 0, 8, 38, 47, 58 and 66.
constexpr Column kColumns[6] = {{SQLTYPE_CHAR, 8, 0},   {SQLTYPE_CHAR, 30, 0},
                                {SQLTYPE_NUMBER, 9, 0}, {SQLTYPE_NUMBER, 11, 2},
                                {SQLTYPE_DATE, 8, 0},   {SQLTYPE_CHAR, 40, 0}};
// The sum of the lengths in kColumns, 106, written out by hand: it must change with them, or put
// and the driver's binds run past the record.
constexpr int kRecord = 8 + 30 + 9 + 11 + 8 + 40;

constexpr char kSelectAll[] = "SELECT K, NAME, QTY, PRICE, DAT, NOTE FROM ITEMS ORDER BY K";

// The peak of this process alone, without the servers. On Linux ru_maxrss is in kilobytes, and it
// never falls, so each reading also covers the steps before it.
long peakKilobytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The best of three runs of `body` (the first warms the server's cache); *ok when all ran.
double seconds(const std::function<bool()>& body, bool* ok) {
    // Zero is only a start value; the first run replaces it whatever it took, since no measured
    // time could be below it.
    double best = 0;
    *ok = true;
    // body() stands before *ok in the test below, so a run still happens after an earlier one
    // failed. A failed run's time counts too, which is why driverReads sets a time to 0 when *ok
    // is false.
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        *ok = body() && *ok;
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Runs of 0.9, 0.5 and 0.6 seconds give 0.5.
        if (run == 0 || s < best) best = s;
    }
    return best;
}

// Eight characters and the terminator: 2947 becomes K0002947. The text must match the keys the
// INSERT statements build, and n must stay within seven digits.
void key(int n, char out[9]) { snprintf(out, 9, "K%07d", n); }

// A record of the plain loops: each value blank-padded to its field, as a driver writes it.
void put(unsigned char* record, int column, const char* value, size_t length) {
    // The field's offset is the sum of the lengths before it: for column 3 it is 8 + 30 + 9 = 47.
    int at = 0;
    for (int c = 0; c < column; ++c) at += kColumns[c].length;
    const size_t width = size_t(kColumns[column].length);
    // Blanks go in first and the value over them, so "Item name 7" keeps its 11 bytes and gains 19
    // blanks, and a length of 0 leaves the field blank. A longer value is cut at the field's
    // width, which protects the next field.
    memset(record + at, ' ', width);
    memcpy(record + at, value, length < width ? length : width);
}

// ---- the plain libraries --------------------------------------------------------------------
bool pgWhole(PGconn* pg, long* rows) {
    unsigned char record[kRecord];
    // The trailing 0 asks for text results. PQexecPrepared returns with all rows already in client
    // memory, so the loop below only copies.
    PGresult* r = PQexecPrepared(pg, "all", 0, nullptr, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) return pgOk(r);
    const int n = PQntuples(r);
    for (int row = 0; row < n; ++row) {
        for (int c = 0; c < 6; ++c) put(record, c, PQgetvalue(r, row, c), size_t(PQgetlength(r, row, c)));
    }
    *rows = n;
    // Freeing the result is inside the timed part, and it must follow the last PQgetvalue, whose
    // pointers lie in the result.
    PQclear(r);
    return true;
}

bool pgKeyed(PGconn* pg) {
    unsigned char record[kRecord];
    char k[9];
    for (int i = 0; i < kKeyed; ++i) {
        key((i * 7919) % kRows, k);
        const char* values[1] = {k};
        PGresult* r = PQexecPrepared(pg, "one", 1, values, nullptr, nullptr, 0);
        // A key that finds no row fails the run, so a mismatch between key and the table's
        // contents can't pass as a fast read.
        if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
            pgOk(r);
            return false;
        }
        for (int c = 0; c < 6; ++c) put(record, c, PQgetvalue(r, 0, c), size_t(PQgetlength(r, 0, c)));
        PQclear(r);
    }
    return true;
}

// The six result buffers of a MariaDB statement, all fetched as text.
struct MyResult {
    // 48 bytes hold the widest column, 40 characters, with room to spare.
    char values[6][48] = {};
    unsigned long lengths[6] = {};
    my_bool nulls[6] = {};
    MYSQL_BIND bind[6] = {};
    // The binds point into this very object, so a copied MyResult would still have the library
    // write into the first one. The object must also outlive every fetch of the statement it is
    // bound to.
    MyResult() {
        for (int c = 0; c < 6; ++c) {
            bind[c].buffer_type = MYSQL_TYPE_STRING;
            bind[c].buffer = values[c];
            bind[c].buffer_length = sizeof values[c];
            bind[c].length = &lengths[c];
            bind[c].is_null = &nulls[c];
        }
    }
    // A null column is written with length 0 and so becomes blanks, whatever its buffer still
    // holds from the row before.
    void toRecord(unsigned char* record) const {
        for (int c = 0; c < 6; ++c) put(record, c, values[c], nulls[c] ? 0 : lengths[c]);
    }
};

bool myWhole(MYSQL_STMT* s, long* rows) {
    unsigned char record[kRecord];
    MyResult out;
    // mysql_stmt_store_result brings the whole result to the client, which matches what
    // PQexecPrepared does in pgWhole and keeps the two library loops comparable.
    if (mysql_stmt_execute(s) != 0 || mysql_stmt_store_result(s) != 0 ||
        mysql_stmt_bind_result(s, out.bind) != 0) {
        fprintf(stderr, "MariaDB: %s\n", mysql_stmt_error(s));
        return false;
    }
    long n = 0;
    // A truncated value still counts as a fetched row. n grows only after a row was written to the
    // record, so the fetch that ends the loop isn't counted.
    for (int rc; (rc = mysql_stmt_fetch(s)) == 0 || rc == MYSQL_DATA_TRUNCATED; ++n) {
        out.toRecord(record);
    }
    // Releases the stored rows so that the next of the three runs can execute the same statement.
    mysql_stmt_free_result(s);
    *rows = n;
    return true;
}

bool myKeyed(MYSQL_STMT* s) {
    unsigned char record[kRecord];
    MyResult out;
    char k[9];
    // The key's length without its terminator; the bind holds a pointer to it, so it has to live
    // as long as the loop.
    unsigned long kLength = 8;
    MYSQL_BIND in{};
    in.buffer_type = MYSQL_TYPE_STRING;
    in.buffer = k;
    in.length = &kLength;
    // One bind serves all the reads: the library keeps the addresses, and key() overwrites k in
    // place before each execute.
    if (mysql_stmt_bind_param(s, &in) != 0 || mysql_stmt_bind_result(s, out.bind) != 0) return false;
    for (int i = 0; i < kKeyed; ++i) {
        key((i * 7919) % kRows, k);
        // Here any non-zero fetch result fails the run, no row and a truncated value included,
        // unlike the loop in myWhole.
        if (mysql_stmt_execute(s) != 0 || mysql_stmt_store_result(s) != 0 ||
            mysql_stmt_fetch(s) != 0) {
            fprintf(stderr, "MariaDB: %s\n", mysql_stmt_error(s));
            return false;
        }
        out.toRecord(record);
        mysql_stmt_free_result(s);
    }
    return true;
}

// ---- the drivers ----------------------------------------------------------------------------
// A command of a driver with its areas bound to a record (and a key for the keyed read).
struct DriverRead {
    PrmCB prm{};
    CmdCB owner{};
    DbApi* h;
    DbCmd* cmd = nullptr;
    DbSqlda* in = nullptr;
    DbSqlda* out = nullptr;
    SmartBuf* text = nullptr;
    // The output area all six columns are bound into; each fetch overwrites it.
    unsigned char record[kRecord + 1] = {};
    int16_t ind[6] = {};
    // The buffer behind the key bind. The keyed loop writes the next key here and then calls
    // bindKey.
    char key[9] = {};
    int16_t keyInd = 0;

    // Prepares everything a read needs, in order: the owner blocks, the command, its parsed text,
    // the key if there is one, then the output columns. driverReads builds one object per run, so
    // this work is inside the driver's time, while the libraries' statements are prepared before
    // their timing starts.
    DriverRead(DbApi* conn, const std::string& sql, bool keyed) : h(conn) {
        snprintf(prm.Prm.cTabName, sizeof prm.Prm.cTabName, "ITEMS");
        prm.Prm.nCmdType = 1;
        owner.pPrmCB = &prm;
        cmd = dbApiCmd(h);
        cmd->owner = &owner;
        text = SmartBuf_Create(256, 50, 0);
        SmartBuf_PutStr(text, sql.c_str());
        SmartBuf_Terminate(text);
        dbApiCmdParse(cmd, text);
        // in stays null for the whole read, and the destructor tests for that.
        if (keyed) {
            in = dbApiSqlda(h, 2);
            bindKey(PRMBIND_PARSE | PRMBIND_VARS);
        }
        out = dbApiSqlda(h, 7);
        dbApiSqldaReset(out, PRMBIND_PARSE | PRMBIND_COLS);
        int at = 0;
        for (int c = 0; c < 6; ++c) {
            // Each column gets its own slice of the record and its own indicator: NAME is bound at
            // offset 8 for 30 bytes, QTY at 38 for 9.
            dbApiSqldaBind(out, nullptr, kColumns[c].type, record + at, kColumns[c].length,
                           int16_t(kColumns[c].length), kColumns[c].scale, &ind[c]);
            at += kColumns[c].length;
        }
        dbApiCmdOBind(cmd, out);
    }
    // The key variable bound (again, as the layer binds a reused read's new key values).
    void bindKey(int32_t flags) {
        // The descriptor is emptied before the key is bound, so repeated calls leave one key in it
        // instead of adding another each time.
        dbApiSqldaReset(in, flags);
        dbApiSqldaBind(in, nullptr, SQLTYPE_CHAR, key, 8, 8, 0, &keyInd);
        dbApiCmdIBind(cmd, in);
    }
    // The command goes before the descriptors and the text that were handed to it.
    ~DriverRead() {
        dbApiCmdReset(cmd);
        dbApiCmdRelease(cmd);
        dbApiCmdFree(&cmd);
        if (in) dbApiSqldaFree(&in);
        dbApiSqldaFree(&out);
        SmartBuf_Delete(&text);
    }
};

// Runs `body` in a frame; false (the error text printed) when it raised.
bool framed(const char* what, const std::function<void()>& body) {
    // body returns nothing, so getting past it without a raise is what counts as success.
    return zemoProtect(
        [&] {
            body();
            return true;
        },
        [&](int32_t status) {
            // A null error text is printed as an empty string, since %s needs a valid pointer.
            fprintf(stderr, "%s: status %d %s\n", what, int(status),
                    qgDbMgrErrCB()->pText ? qgDbMgrErrCB()->pText : "");
            ZemoXcptClear();
            return false;
        });
}

// Seconds for the two reads. 0 stands for a read that failed or never ran, as after a failed
// connect.
struct DriverTimes {
    double whole = 0, keyed = 0;
    long rows = 0;
    long peakAfterWhole = 0;
};

// Both reads through the driver of `cls` on `connection`; `keyedSql` selects one row by the key.
DriverTimes driverReads(ZemoClass (*cls)(), void (*exitClass)(), const std::string& connection,
                        const std::string& keyedSql) {
    DriverTimes t;
    DbCb cb{};
    cb.nDb = -1;
    // The connection reports into the same error block that framed prints from.
    cb.pErrCB = qgDbMgrErrCB();
    qgDbMgrInitErrCB();
    DbApi* h = nullptr;
    // The class function is called inside the frame too, so a raise while the driver is being
    // loaded also ends in a printed message and zero times.
    if (!framed("OpenConn", [&] { h = dbApiOpenConn(cls(), &cb, connection.c_str(), "7", 1); }) ||
        !h) {
        exitClass();
        return t;
    }
    cb.hDB = h;
    bool ok = false;
    t.whole = seconds(
        [&] {
            return framed("whole read", [&] {
                DriverRead read(h, kSelectAll, false);
                dbApiCmdExecFetch(read.cmd);
                // ExecFetch has already brought the first row, so counting starts at 1: for
                // 100,000 rows, 99,999 Fetch calls succeed and the next one raises before its
                // ++rows.
                long rows = 1;
                // Fetch raises no data after the last row.
                zemoProtect(
                    [&] {
                        for (;;) {
                            dbApiCmdFetch(read.cmd);
                            ++rows;
                        }
                        return 0;
                    },
                    [](int32_t) {
                        // Any raised status ends the loop here and is cleared, so framed still
                        // reports success. main compares the row count with the library's to
                        // notice a read that stopped early.
                        ZemoXcptClear();
                        return 0;
                    });
                t.rows = rows;
            });
        },
        &ok);
    // Taken before the keyed reads so that it reflects the whole read.
    t.peakAfterWhole = peakKilobytes();
    if (!ok) t.whole = 0;
    t.keyed = seconds(
        [&] {
            return framed("keyed read", [&] {
                // One command serves all 20,000 reads of a run, so its text is parsed once.
                DriverRead read(h, keyedSql, true);
                for (int i = 0; i < kKeyed; ++i) {
                    snprintf(read.key, sizeof read.key, "K%07d", (i * 7919) % kRows);
                    // Without PRMBIND_PARSE, unlike the bind in the constructor: the statement is
                    // already parsed and only the key's value is new.
                    read.bindKey(PRMBIND_VARS);
                    dbApiCmdExecFetch(read.cmd);
                    // Resets the command so that the next pass can execute it again.
                    dbApiCmdReset(read.cmd);
                }
            });
        },
        &ok);
    if (!ok) t.keyed = 0;
    // The reads are committed before the connection closes, and the driver class is left only
    // after that.
    framed("Commit", [&] { dbApiCommit(h, 0); });
    framed("CloseConn", [&] { dbApiCloseConn(&h); });
    exitClass();
    return t;
}

// ---- the servers ----------------------------------------------------------------------------
PGconn* startPostgres(DbServer& server, const std::string& dir) {
    std::string error;
    if (!server.start(DbServer::Kind::kPostgres, dir, &error)) {
        fprintf(stderr, "no PostgreSQL server: %s\n", error.c_str());
        return nullptr;
    }
    // The INSERT below writes numbers 0 to 99999 as literals, which must agree with kRows, and its
    // key text must agree with key(). Row 7 gets key K0000007, quantity 7 and price 0.07. The two
    // prepared statements belong to this connection, so pgWhole and pgKeyed have to use it.
    PGconn* pg = pgConnect(server);
    if (!pg ||
        !pgOk(PQexec(pg, "CREATE TABLE ITEMS (K CHAR(8) PRIMARY KEY, NAME VARCHAR(30), "
                         "QTY NUMERIC(9), PRICE NUMERIC(11,2), DAT DATE, NOTE VARCHAR(40))")) ||
        !pgOk(PQexec(pg, "INSERT INTO ITEMS SELECT 'K' || lpad(i::text, 7, '0'), "
                         "'Item name ' || i, i % 1000, (i % 100000) / 100.0, "
                         "DATE '2024-01-01' + (i % 365), 'a note on item ' || i "
                         "FROM generate_series(0, 99999) AS i")) ||
        !pgOk(PQprepare(pg, "all", kSelectAll, 0, nullptr)) ||
        !pgOk(PQprepare(pg, "one",
                        "SELECT K, NAME, QTY, PRICE, DAT, NOTE FROM ITEMS WHERE K = $1", 1,
                        nullptr))) {
        // The message belongs to the connection, so it is printed before PQfinish. PQfinish itself
        // accepts null.
        if (pg) fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(pg));
        PQfinish(pg);
        return nullptr;
    }
    return pg;
}

MYSQL* startMariaDb(DbServer& server, const std::string& dir) {
    std::string error;
    if (!server.start(DbServer::Kind::kMariaDb, dir, &error)) {
        fprintf(stderr, "no MariaDB server: %s\n", error.c_str());
        return nullptr;
    }
    MYSQL* my = mysql_init(nullptr);
    // The numeric address makes the client use TCP; for the name localhost it would choose a Unix
    // socket on Unix systems. seq_0_to_99999 is a table of MariaDB's Sequence engine, giving the
    // same numbers as generate_series on PostgreSQL.
    if (!mysql_real_connect(my, "127.0.0.1", server.user().c_str(), server.password().c_str(),
                            server.database().c_str(), unsigned(server.port()), nullptr, 0) ||
        mysql_query(my, "CREATE TABLE ITEMS (K CHAR(8) PRIMARY KEY, NAME VARCHAR(30), "
                        "QTY DECIMAL(9), PRICE DECIMAL(11,2), DAT DATE, NOTE VARCHAR(40))") != 0 ||
        mysql_query(my, "INSERT INTO ITEMS SELECT CONCAT('K', LPAD(seq, 7, '0')), "
                        "CONCAT('Item name ', seq), seq % 1000, (seq % 100000) / 100.0, "
                        "DATE '2024-01-01' + INTERVAL (seq % 365) DAY, "
                        "CONCAT('a note on item ', seq) FROM seq_0_to_99999") != 0) {
        fprintf(stderr, "MariaDB: %s\n", mysql_error(my));
        mysql_close(my);
        return nullptr;
    }
    return my;
}



// Both sides' rates use the one row count given, the library's, so main warns separately when the
// driver read a different number.
void report(const char* name, double driverWhole, double plainWhole, long rows, double driverKeyed,
            double plainKeyed, long peakPlain, long peakDriver) {
    printf("%s\n", name);
    printf("  whole table (%ld rows)  driver %10.0f rows/s  library %10.0f rows/s  ratio %.2f\n",
           rows, perSecond(rows, driverWhole), perSecond(rows, plainWhole),
           ratio(driverWhole, plainWhole));
    printf("  keyed reads (%d)     driver %10.0f rows/s  library %10.0f rows/s  ratio %.2f\n",
           kKeyed, perSecond(kKeyed, driverKeyed), perSecond(kKeyed, plainKeyed),
           ratio(driverKeyed, plainKeyed));
    printf("  peak resident size: %ld KB after the library's whole read, %ld KB after the "
           "driver's\n",
           peakPlain, peakDriver);
}

}  // namespace

int main() {
    const std::string root = makeShimHome("/tmp/bench_sql_driver_fetch.XXXXXX");
    if (root.empty()) return 1;
    const std::string home = root + "/home";
    // Made before the settings are loaded, because trace.path names it.
    mkdir((root + "/trace").c_str(), 0755);
    const std::string properties = root + "/kalvo.properties";
    if (FILE* f = fopen(properties.c_str(), "w")) {
        fprintf(f,
                "kalvo.virtualMachine.vm.public.home=%s\n"
                "kalvo.virtualMachine.trace.path=%s/trace/\n"
                "kalvo.virtualMachine.database.driver.general.cursors=128\n",
                home.c_str(), root.c_str());
        fclose(f);
    }
    if (loadConfig(properties.c_str()) != 1) {
        fprintf(stderr, "the settings did not load\n");
        return 1;
    }
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);
    TrEnv(0, "bench_sql_driver_fetch");
    if (qgSqlBaseStartup() != 0) {
        fprintf(stderr, "the SQL layer did not start\n");
        return 1;
    }
    // The baseline for the later peaks, which can only be equal or higher.
    printf("peak resident size at the start: %ld KB\n\n", peakKilobytes());

    DbServer pgServer;
    // A server that doesn't start leaves out its own half only; the other still runs.
    if (PGconn* pg = startPostgres(pgServer, root + "/pg")) {
        long rows = 0;
        bool ok = false;
        const double plainWhole = seconds([&] { return pgWhole(pg, &rows); }, &ok);
        // Read before the keyed loop and before the driver, so the driver's reading can be set
        // against it.
        const long peakPlain = peakKilobytes();
        const double plainKeyed = seconds([&] { return pgKeyed(pg); }, &ok);
        const DriverTimes d =
            driverReads(PGRESClass, PGRESExitClass, pgServer.connection(),
                        "SELECT K, NAME, QTY, PRICE, DAT, NOTE FROM ITEMS WHERE K = $1::varchar");
        if (d.rows != rows) fprintf(stderr, "PostgreSQL: the driver read %ld rows\n", d.rows);
        report("PostgreSQL", d.whole, plainWhole, rows, d.keyed, plainKeyed, peakPlain,
               d.peakAfterWhole);
        PQfinish(pg);
    }
    pgServer.stop();

    DbServer myServer;
    if (MYSQL* my = startMariaDb(myServer, root + "/maria")) {
        long rows = 0;
        bool ok = false;
        double plainWhole = 0, plainKeyed = 0;
        // If preparing fails, the time and row count stay 0 and the run goes on to the keyed
        // statement.
        if (MYSQL_STMT* s = myPrepare(my, kSelectAll)) {
            plainWhole = seconds([&] { return myWhole(s, &rows); }, &ok);
            mysql_stmt_close(s);
        }
        // Because the peak never falls, this and the driver's figure for MariaDB include whatever
        // the PostgreSQL half reached.
        const long peakPlain = peakKilobytes();
        if (MYSQL_STMT* s = myPrepare(
                my, "SELECT K, NAME, QTY, PRICE, DAT, NOTE FROM ITEMS WHERE K = ?")) {
            plainKeyed = seconds([&] { return myKeyed(s); }, &ok);
            mysql_stmt_close(s);
        }
        const DriverTimes d =
            driverReads(MySQLClass, MySQLExitClass, myServer.connection(),
                        "SELECT K, NAME, QTY, PRICE, DAT, NOTE FROM ITEMS WHERE K = ?");
        if (d.rows != rows) fprintf(stderr, "MariaDB: the driver read %ld rows\n", d.rows);
        printf("\n");
        report("MariaDB", d.whole, plainWhole, rows, d.keyed, plainKeyed, peakPlain,
               d.peakAfterWhole);
        mysql_close(my);
    }
    myServer.stop();

    qgSqlBaseShutdown();
    // Comes after both servers have stopped, since their data directories lie under root.
    if (system(("rm -rf '" + root + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", root.c_str());
    return 0;
}
