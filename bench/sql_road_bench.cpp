// bench_sql_road: every record of a cycle over an SQL table takes the file road: dio, the system
// file layer, the SQL layer's commands and the driver. On a PostgreSQL and a MariaDB server
// started for the run (tests/support/db_servers.h), each with a table CUST of 100,000 rows
// (CUSTNO, NAME, CITY, BALANCE), a kernel session over a generated function with CUST as its
// file (FILEHDR kind POSTGRES or MYSQL, SQLDEFAULT on the server)
//   - reads the whole table: the first record, then NEXT through dioReadNext;
//   - makes 10,000 keyed reads through dioRead;
//   - makes 10,000 pairs of a locked read and an update of the balance through dioWrite, and
//     commits them;
// and the same statements run through the client libraries: PQexecPrepared with PQgetvalue, and
// prepared mysql_stmt_* calls. Prints rows per second for both and each ratio of the kernel's time
// to the library's (above 1: the kernel is slower).
// Each server runs in a child process of its own (a session of its own).
//
//   build/bin/bench_sql_road [postgres|mariadb]
#include <libpq-fe.h>
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "bench/bench_function.h"
#include "bench/bench_sql_clients.h"
#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/base_links.h"
#include "kernel/srck/loader/spec_ls.h"
#include "tests/support/db_servers.h"

namespace {

using kalvo::test::DbServer;
using namespace kalvo::bench;

// Compares the kernel's file calls with hand-written client loops over one table, each server in
// its own child process. In the child, runServer creates the table, runs pgRoad or myRoad, then
// starts a kernel session on the same database and runs kernelRoad. All three return a Times with
// the same three steps, which report sets side by side. The order matters for the data: the
// library's updates are committed before the kernel's begin, so both raise the same 10,000
// balances. Each step is timed once, without repeats.
constexpr int kRows = 100000;
constexpr int kKeyed = 10000;
constexpr int kUpdates = 10000;

// The largest starting balance is 499.99. The library and the kernel each add 1, which makes
// 501.99, well inside the 999.99 that DECIMAL(5,2) can hold.
constexpr char kDdl[] = "CREATE TABLE CUST (CUSTNO CHAR(8) PRIMARY KEY, NAME CHAR(40), CITY CHAR(30), "
                        "BALANCE DECIMAL(5,2))";
constexpr char kSelectAll[] = "SELECT CUSTNO, NAME, CITY, BALANCE FROM CUST ORDER BY CUSTNO";

// The file and the function as the kernel session gets them. runServer replaces %KIND% with the
// server's kind. The columns must match kDdl, and the order of the FLDSPEC records gives the
// numbers passed to fieldValue: 1 is the key, 4 the balance.
const char* kFunction = R"(
record FILEHDR CUST
  5 = 8
  6 = CUST
  12 = %KIND%
  28 = 20260301
  47 = 120000
record FILEDEF CUST/001
  1 = AK
  2 = $CUSTNO
  3 = 8
  5 = ALPHA
  10 = CUSTNO
record FILEDEF CUST/002
  1 = A
  2 = $NAME
  3 = 40
  5 = ALPHA
  10 = NAME
record FILEDEF CUST/003
  1 = A
  2 = $CITY
  3 = 30
  5 = ALPHA
  10 = CITY
record FILEDEF CUST/004
  1 = N
  2 = "#BALANCE"
  3 = 6
  5 = NUMBER
  6 = 999V99
  10 = BALANCE
record FUNCTDEF ROADBENCH
  1 = R
  10 = 0
record LSDEF ROADBENCH/01
  9 = 1
  10 = 4
record FILESPEC ROADBENCH/01/01
  1 = CUST
  2 = C
record FLDSPEC ROADBENCH/001
  1 = $CUSTNO
  11 = 1
  12 = 1
  13 = 8
record FLDSPEC ROADBENCH/002
  1 = $NAME
  11 = 1
  12 = 10
  13 = 40
record FLDSPEC ROADBENCH/003
  1 = $CITY
  11 = 1
  12 = 51
  13 = 30
record FLDSPEC ROADBENCH/004
  1 = "#BALANCE"
  2 = 9.2
  11 = 1
  12 = 82
  13 = 13
)";

// A monotonic clock, so a change of the system time during a run can't distort a difference.
double seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
// Returns the elapsed time even when the body failed; whether it may be used is told by *ok alone.
double timed(const std::function<bool()>& body, bool* ok) {
    const double start = seconds();
    *ok = body();
    return seconds() - start;
}
// Eight characters and the terminator, as in C0002947. This must match the keys both INSERT
// statements build.
void key(int n, char out[9]) { snprintf(out, 9, "C%07d", n); }
// The keyed reads' and updates' order: every row of the table reached once per 100,000.
int keyNumber(int i) { return int((long(i) * 7919) % kRows); }

// ---- the kernel's road ----------------------------------------------------------------------------
unsigned char* fieldValue(int n) {
    const FldSpec* f = fieldSpec(n);
    // pos[0] counts in units of two bytes, so it is doubled and the slot's string offset added: a
    // position of 10 gives byte 20 plus kSlotString. Callers cast the address to ZMStr or ZMNum,
    // so they must know the field's type.
    return reinterpret_cast<unsigned char*>(currentFnl()->datap) + 2 * size_t(f->pos[0]) + zmlayout::kSlotString;
}
FCB* custFile() {
    // curfil is set before setfcb, which takes no argument and works from the current level; fcbp
    // is read only after that.
    fnl& level = *currentFnl();
    level.curfil = 1;
    setfcb();
    return level.fcbp;
}
void setKey(int n) {
    char k[9];
    key(n, k);
    // The key goes through the screen field: dioMakeKey has no parameters, so field 1 must be
    // filled and the file selected before it is called.
    ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(1)), k);
    custFile();
    dioMakeKey();
}

// Seconds per step, and the rows of the whole read. rows stays 0 when a road gives up early, which
// makes runServer report failure.
struct Times {
    double whole = 0, keyed = 0, updates = 0;
    long rows = 0;
};

Times kernelRoad() {
    Times t;
    bool ok = false;
    t.whole = timed(
        [&] {
            // An empty key makes the read start at the first record of the file.
            ZMStrAssignSz(reinterpret_cast<ZMStr*>(fieldValue(1)), "");
            custFile();
            dioMakeKey();
            long rows = 0;
            // A positive result means a record was read. End of file and an error both end the
            // loop, and the comparison with kRows below tells a full read from a short one.
            for (int n = dioReadStart(1); n > 0; n = dioReadNext(1)) {
                ++rows;
                custFile();
            }
            t.rows = rows;
            return rows == kRows;
        },
        &ok);
    if (!ok) fprintf(stderr, "bench_sql_road: the kernel read %ld rows\n", t.rows);
    t.keyed = timed(
        [&] {
            for (int i = 0; i < kKeyed; ++i) {
                setKey(keyNumber(i));
                // Zero counts as failure too, since all the keys asked for exist in the table.
                if (dioRead(0) <= 0) return false;
            }
            return true;
        },
        &ok);
    if (!ok) fprintf(stderr, "bench_sql_road: a keyed read failed (%d)\n", fileLayer().filerrno);
    FCB* fcb = custFile();
    fcb->lsmode[0] = 4;  // a found record is updated
    t.updates = timed(
        [&] {
            for (int i = 0; i < kUpdates; ++i) {
                setKey(keyNumber(i));
                // Set again for every pair, just before the read that is to lock its row.
                fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
                if (dioRead(0) <= 0) return false;
                auto* balance = reinterpret_cast<ZMNum*>(fieldValue(4));
                // The balance is changed in the program's memory and written back, whereas the
                // libraries let the server add 1. For i = 1 the key is C0007919, whose balance
                // starts at 79.19: the library makes it 80.19, this loop 81.19.
                double value = 0;
                Ntod(balance, &value);
                dtoN(value + 1, balance, 12, 2);
                // The key is built again from the same i, so the write goes to the row that was
                // just locked.
                setKey(keyNumber(i));
                if (dioWrite() < 0) return false;
            }
            // One commit for all 10,000 pairs, inside the timed part, as the COMMIT is in pgRoad
            // and myRoad.
            return sysfcm() == 0;
        },
        &ok);
    if (!ok) fprintf(stderr, "bench_sql_road: a locked read or update failed (%d)\n", fileLayer().filerrno);
    return t;
}

// ---- libpq ------------------------------------------------------------------------------------

// A row's four values into a record of the file's widths, as the kernel's record holds them.
void toRecord(char* record, const char* const values[4], const int lengths[4]) {
    // These add up to 90, the size of the record buffers in pgRoad and myRoad; a change here must
    // be made there too.
    static const int widths[4] = {8, 40, 30, 12};
    int at = 0;
    for (int c = 0; c < 4; ++c) {
        // A value longer than its field is cut, a shorter one filled with blanks: a balance of
        // 79.19 takes 5 bytes and 7 blanks.
        const int n = lengths[c] < widths[c] ? lengths[c] : widths[c];
        memcpy(record + at, values[c], size_t(n));
        memset(record + at + n, ' ', size_t(widths[c] - n));
        at += widths[c];
    }
}
void pgRecord(PGresult* r, int row, char* record) {
    const char* values[4];
    int lengths[4];
    for (int c = 0; c < 4; ++c) {
        // The pointers lead into the result, so the copy below has to happen before the caller's
        // PQclear.
        values[c] = PQgetvalue(r, row, c);
        lengths[c] = PQgetlength(r, row, c);
    }
    toRecord(record, values, lengths);
}

Times pgRoad(PGconn* pg) {
    Times t;
    bool ok = false;
    char record[90];
    // Preparing is left out of the times. If one statement fails, the zero Times goes back and the
    // kernel's part still runs.
    if (!pgOk(PQprepare(pg, "all", kSelectAll, 0, nullptr)) ||
        !pgOk(PQprepare(pg, "one", "SELECT CUSTNO, NAME, CITY, BALANCE FROM CUST WHERE CUSTNO = $1", 1, nullptr)) ||
        !pgOk(PQprepare(pg, "lock",
                        "SELECT CUSTNO, NAME, CITY, BALANCE FROM CUST WHERE CUSTNO = $1 FOR UPDATE", 1,
                        nullptr)) ||
        !pgOk(PQprepare(pg, "update", "UPDATE CUST SET BALANCE = BALANCE + 1 WHERE CUSTNO = $1", 1, nullptr)))
        return t;
    t.whole = timed(
        [&] {
            PGresult* r = PQexecPrepared(pg, "all", 0, nullptr, nullptr, nullptr, 0);
            // The && false fixes the answer whatever pgOk returns, so an unexpected status can't
            // count as success.
            if (PQresultStatus(r) != PGRES_TUPLES_OK) return pgOk(r) && false;  // the error printed
            t.rows = PQntuples(r);
            for (int row = 0; row < t.rows; ++row) pgRecord(r, row, record);
            PQclear(r);
            return true;
        },
        &ok);
    // Shared by the keyed reads and both halves of an update. want says which status is expected:
    // PGRES_TUPLES_OK for a SELECT, whose row is then copied, or PGRES_COMMAND_OK for the UPDATE,
    // which returns none.
    const auto byKey = [&](const char* statement, int i, ExecStatusType want) {
        char k[9];
        key(keyNumber(i), k);
        const char* values[1] = {k};
        PGresult* r = PQexecPrepared(pg, statement, 1, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != want) return pgOk(r) && false;  // the error printed
        if (want == PGRES_TUPLES_OK) {
            // A missing row gives an empty result with a good status, so the count has to be
            // tested on its own.
            if (PQntuples(r) != 1) {
                fprintf(stderr, "PostgreSQL: %d rows for one key\n", PQntuples(r));
                PQclear(r);
                return false;
            }
            pgRecord(r, 0, record);
        }
        PQclear(r);
        return true;
    };
    t.keyed = timed(
        [&] {
            for (int i = 0; i < kKeyed; ++i)
                if (!byKey("one", i, PGRES_TUPLES_OK)) return false;
            return true;
        },
        &ok);
    t.updates = timed(
        [&] {
            // Without an open transaction each statement would commit by itself, and the row lock
            // of FOR UPDATE would be gone before the UPDATE ran.
            if (!pgOk(PQexec(pg, "BEGIN"))) return false;
            for (int i = 0; i < kUpdates; ++i)
                if (!byKey("lock", i, PGRES_TUPLES_OK) || !byKey("update", i, PGRES_COMMAND_OK)) return false;
            return pgOk(PQexec(pg, "COMMIT"));
        },
        &ok);
    return t;
}

// ---- libmariadb ---------------------------------------------------------------------------------
struct MyRow {
    // Wide enough for the longest column, 40 characters.
    char values[4][48];
    unsigned long lengths[4] = {};
    MYSQL_BIND bind[4] = {};
    // The binds hold addresses inside this object, so it mustn't be copied or moved while a
    // statement uses it.
    MyRow() {
        for (int c = 0; c < 4; ++c) {
            bind[c].buffer_type = MYSQL_TYPE_STRING;
            bind[c].buffer = values[c];
            bind[c].buffer_length = sizeof values[c];
            bind[c].length = &lengths[c];
        }
    }
    // The leading :: in the call reaches the free function, which this member of the same name
    // would otherwise hide.
    void toRecord(char* record) const {
        const char* v[4] = {values[0], values[1], values[2], values[3]};
        int n[4];
        for (int c = 0; c < 4; ++c) n[c] = int(lengths[c]);
        ::toRecord(record, v, n);
    }
};


Times myRoad(MYSQL* my) {
    Times t;
    bool ok = false;
    char record[90];
    MYSQL_STMT* all = myPrepare(my, kSelectAll);
    MYSQL_STMT* one = myPrepare(my, "SELECT CUSTNO, NAME, CITY, BALANCE FROM CUST WHERE CUSTNO = ?");
    MYSQL_STMT* lock = myPrepare(my, "SELECT CUSTNO, NAME, CITY, BALANCE FROM CUST WHERE CUSTNO = ? FOR UPDATE");
    MYSQL_STMT* update = myPrepare(my, "UPDATE CUST SET BALANCE = BALANCE + 1 WHERE CUSTNO = ?");
    char k[9];
    unsigned long kLength = 8;
    // One parameter bind and one row buffer serve several statements. That works because they run
    // one after another, and each row is copied into the record before the next fetch.
    MYSQL_BIND in{};
    in.buffer_type = MYSQL_TYPE_STRING;
    in.buffer = k;
    in.length = &kLength;
    MyRow out;
    if (!all || !one || !lock || !update || mysql_stmt_bind_result(all, out.bind) != 0 ||
        mysql_stmt_bind_param(one, &in) != 0 || mysql_stmt_bind_result(one, out.bind) != 0 ||
        mysql_stmt_bind_param(lock, &in) != 0 || mysql_stmt_bind_result(lock, out.bind) != 0 ||
        mysql_stmt_bind_param(update, &in) != 0)
        return t;
    t.whole = timed(
        [&] {
            // Brings all rows to the client before the loop, as PQexecPrepared does in pgRoad.
            if (mysql_stmt_execute(all) != 0 || mysql_stmt_store_result(all) != 0) return false;
            long n = 0;
            for (int rc; (rc = mysql_stmt_fetch(all)) == 0 || rc == MYSQL_DATA_TRUNCATED; ++n) out.toRecord(record);
            mysql_stmt_free_result(all);
            t.rows = n;
            return true;
        },
        &ok);
    const auto read = [&](MYSQL_STMT* s, int i) {
        // Writes the key into the buffer the parameter bind points to, so nothing needs binding
        // again.
        key(keyNumber(i), k);
        if (mysql_stmt_execute(s) != 0 || mysql_stmt_store_result(s) != 0 || mysql_stmt_fetch(s) != 0) {
            fprintf(stderr, "MariaDB: %s\n", mysql_stmt_error(s));
            return false;
        }
        out.toRecord(record);
        mysql_stmt_free_result(s);
        return true;
    };
    t.keyed = timed(
        [&] {
            for (int i = 0; i < kKeyed; ++i)
                if (!read(one, i)) return false;
            return true;
        },
        &ok);
    t.updates = timed(
        [&] {
            // Turns off the commit after each statement until COMMIT, so the lock taken by the
            // read lasts through its update.
            if (mysql_query(my, "START TRANSACTION") != 0) return false;
            for (int i = 0; i < kUpdates; ++i) {
                if (!read(lock, i)) return false;
                // No key is set here: the update uses the one that read(lock, i) left in k, so the
                // locked read must come directly before it.
                if (mysql_stmt_execute(update) != 0) return false;
            }
            return mysql_query(my, "COMMIT") == 0;
        },
        &ok);
    // Closed while the connection they belong to is still open; runServer closes that after this
    // returns.
    for (MYSQL_STMT* s : {all, one, lock, update}) mysql_stmt_close(s);
    return t;
}

// ---- the run --------------------------------------------------------------------------------------

void report(const char* name, const Times& kernel, const Times& library) {
    // Each side's whole read is divided by its own row count, so a short read still gives a true
    // rate. The ratio compares times only and means little when the counts differ.
    printf("%s\n", name);
    printf("  NEXT reads (%ld rows)        kernel %9.0f rows/s   library %9.0f rows/s   ratio kernel/library %.2f\n",
           kernel.rows, perSecond(kernel.rows, kernel.whole), perSecond(library.rows, library.whole),
           ratio(kernel.whole, library.whole));
    printf("  keyed reads (%d)           kernel %9.0f reads/s  library %9.0f reads/s  ratio kernel/library %.2f\n",
           kKeyed, perSecond(kKeyed, kernel.keyed), perSecond(kKeyed, library.keyed), ratio(kernel.keyed, library.keyed));
    printf("  lock read + update (%d)    kernel %9.0f pairs/s  library %9.0f pairs/s  ratio kernel/library %.2f\n",
           kUpdates, perSecond(kUpdates, kernel.updates), perSecond(kUpdates, library.updates),
           ratio(kernel.updates, library.updates));
    // Needed because the child ends with _exit, which doesn't write out buffered output.
    fflush(stdout);
}

// The run's server and directory, also ended and removed when a step ends the program early.
DbServer* gServer = nullptr;
// Filled in by runServer before it registers cleanUp; an empty value means there is nothing to
// remove.
std::string gRoot;
// Runs only when something calls exit() in the middle of a run: the normal way out is _exit, which
// skips it, and runServer then tidies up itself. gServer points at a local of runServer, which
// still exists because exit() doesn't unwind the stack.
void cleanUp() {
    if (gServer) gServer->stop();
    if (!gRoot.empty()) std::filesystem::remove_all(gRoot);
}

// One server's run in this process; 0 when every step ran.
int runServer(bool postgres) {
    const char* name = postgres ? "PostgreSQL" : "MariaDB";
    const std::string root = makeShimHome("/tmp/bench-sql-road-XXXXXX");
    if (root.empty()) return 1;
    const std::string home = root + "/home";
    DbServer server;
    gServer = &server;
    gRoot = root;
    atexit(cleanUp);
    std::string error;
    if (!server.start(postgres ? DbServer::Kind::kPostgres : DbServer::Kind::kMariaDb, root + "/db", &error)) {
        fprintf(stderr, "no %s server: %s\n", name, error.c_str());
        std::filesystem::remove_all(root);
        return 1;
    }
    Times library;
    bool ready = false;
    if (postgres) {
        PGconn* pg = pgConnect(server);
        ready = pg && pgOk(PQexec(pg, kDdl)) &&
                pgOk(PQexec(pg, "INSERT INTO CUST SELECT 'C' || lpad(i::text, 7, '0'), 'Customer ' || i, "
                                "'City ' || (i % 50), (i % 50000) / 100.0 FROM generate_series(0, 99999) AS i"));
        if (ready) library = pgRoad(pg);
        // Reached with a null pg too when the connection failed; PQfinish accepts that.
        PQfinish(pg);
    } else {
        MYSQL* my = mysql_init(nullptr);
        // The && chain stops at the first step that fails, so the message printed below belongs to
        // that step.
        ready = mysql_real_connect(my, "127.0.0.1", server.user().c_str(), server.password().c_str(),
                                   server.database().c_str(), unsigned(server.port()), nullptr, 0) &&
                mysql_query(my, kDdl) == 0 &&
                mysql_query(my, "INSERT INTO CUST SELECT CONCAT('C', LPAD(seq, 7, '0')), CONCAT('Customer ', seq), "
                                "CONCAT('City ', seq % 50), (seq % 50000) / 100.0 FROM seq_0_to_99999") == 0;
        if (!ready) fprintf(stderr, "MariaDB: %s\n", mysql_error(my));
        if (ready) library = myRoad(my);
        mysql_close(my);
    }
    if (!ready) {
        server.stop();
        std::filesystem::remove_all(root);
        return 1;
    }
    // A copy, because kFunction is constant. The 6 is the length of %KIND%.
    std::string description = kFunction;
    description.replace(description.find("%KIND%"), 6, postgres ? "POSTGRES" : "MYSQL");
    // The prefix of the settings for logical database 0, which ties the name SQLDEFAULT to the
    // server just started.
    const std::string db = "kalvo.virtualMachine.database.logical[0].";
    const std::string properties = "kalvo.virtualMachine.vm.public.home=" + home + "\n" +
                                   "kalvo.virtualMachine.database.driver.general.cursors=128\n" + db +
                                   "name=SQLDEFAULT\n" + db + "dbType=" + (postgres ? "POSTGRES" : "MYSQL") + "\n" +
                                   db + "enableWaitOnLock=true\n" + db + "connection=" + server.connection() + "\n";
    // Called before the session starts, so that the SQL layer is linked when the session opens the
    // file.
    linkSqlToSession();
    const std::string dir =
        kalvo::bench::startFunctionSession("bench_sql_road", KALVO_SOURCE_DIR, description, "ROADBENCH", false, properties);
    const Times kernel = kernelRoad();
    // Ends the session, and with it the kernel's use of the database, before the server is
    // stopped.
    kalvo::bench::endSession(dir);
    report(name, kernel, library);
    server.stop();
    std::filesystem::remove_all(root);
    // Only the row counts of the two whole reads decide the result. A failed keyed read or update
    // in the kernel's part shows up as a message alone.
    return kernel.rows == kRows && library.rows == kRows ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    int failed = 0;
    for (const bool postgres : {true, false}) {
        // With no argument both servers run; an argument that is neither name skips both.
        if (!only.empty() && only != (postgres ? "postgres" : "mariadb")) continue;
        // A child per server: each run is a session of its own.
        fflush(stdout);
        // The flush comes first because fork copies unwritten output, which the child's own flush
        // would then print a second time.
        const pid_t child = fork();
        if (child == 0) _exit(runServer(postgres));
        int status = 0;
        // A failed fork is tested first: waitpid with -1 would wait for any child. A child ended
        // by a signal counts as failed, like one with a non-zero exit code.
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    return failed ? 1 : 0;
}
