// bench_odbc_fetch: every record of a sequential read over an ODBC data source passes through
// the ODBC family's Fetch and its conversion of the fetched row into fixed-width record text. On
// PostgreSQL and MariaDB servers started for the run (tests/support/db_servers.h), reached
// through unixODBC with the psqlODBC (UseDeclareFetch=1, Fetch=1: one round trip a row) and
// MariaDB Connector/ODBC drivers, a six-column table shaped like a 4GL file (key, name,
// quantity, price, date, timestamp) of 100,000 rows is read whole
//   - through the driver's command road (DB2 on PostgreSQL, INFORMIX on MariaDB: Parse, output
//     binding, ExecFetch and the Fetch loop) at SQL trace level 0, and
//   - through a plain unixODBC loop on the same data source: SQLExecDirect, SQLBindCol of the six
//     columns as text, SQLFetch, each value copied blank-padded into a record.
// Each time is the best of three runs. Prints rows per second and the time per row of the
// driver as a ratio to the plain loop's, with the peak resident size: build/bin/bench_odbc_fetch
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "kernel/config/config.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_driver.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_layer.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/db_servers.h"

namespace {

using kalvo::test::DbServer;

constexpr int kRows = 100000;

struct Column {
    int32_t type;
    int32_t length;
    int16_t scale;
};
constexpr Column kColumns[6] = {{SQLTYPE_CHAR, 8, 0},    {SQLTYPE_CHAR, 30, 0},
                                {SQLTYPE_NUMBER, 9, 0},  {SQLTYPE_NUMBER, 11, 2},
                                {SQLTYPE_DATE, 10, 0},   {SQLTYPE_CHAR, 19, 0}};
constexpr int kRecord = 8 + 30 + 9 + 11 + 10 + 19;
constexpr char kSelectAll[] = "SELECT K, NAME, QTY, PRICE, DAT, TS FROM ITEMS ORDER BY K";

long peakKilobytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double seconds(const std::function<bool()>& body, bool* ok) {
    double best = 0;
    *ok = true;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        *ok = body() && *ok;
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (run == 0 || s < best) best = s;
    }
    return best;
}

// ---- the plain unixODBC loop -----------------------------------------------------------------
bool plainWhole(const std::string& dsn, const DbServer& server, long* rows) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    const SQLRETURN c = SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)server.user().c_str(),
                                   SQL_NTS, (SQLCHAR*)server.password().c_str(), SQL_NTS);
    bool ok = c == SQL_SUCCESS || c == SQL_SUCCESS_WITH_INFO;
    if (ok) {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        const SQLRETURN e = SQLExecDirect(st, (SQLCHAR*)kSelectAll, SQL_NTS);
        ok = e == SQL_SUCCESS || e == SQL_SUCCESS_WITH_INFO;
        char values[6][64];
        SQLLEN lengths[6];
        for (int i = 0; ok && i < 6; ++i) {
            SQLBindCol(st, SQLUSMALLINT(i + 1), SQL_C_CHAR, values[i], sizeof values[i], &lengths[i]);
        }
        unsigned char record[kRecord];
        long n = 0;
        while (ok) {
            const SQLRETURN f = SQLFetch(st);
            if (f == SQL_NO_DATA) break;
            if (f != SQL_SUCCESS && f != SQL_SUCCESS_WITH_INFO) {
                ok = false;
                break;
            }
            int at = 0;
            for (int i = 0; i < 6; ++i) {
                const size_t width = size_t(kColumns[i].length);
                const size_t len = lengths[i] > 0 ? size_t(lengths[i]) : 0;
                memset(record + at, ' ', width);
                memcpy(record + at, values[i], len < width ? len : width);
                at += kColumns[i].length;
            }
            ++n;
        }
        *rows = n;
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        SQLDisconnect(dbc);
    }
    if (!ok) fprintf(stderr, "the plain loop on %s failed\n", dsn.c_str());
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return ok;
}

// ---- the driver's command road ---------------------------------------------------------------
bool framed(const char* what, const std::function<void()>& body) {
    return zemoProtect(
        [&] {
            body();
            return true;
        },
        [&](int32_t status) {
            fprintf(stderr, "%s: status %d %s\n", what, int(status),
                    qgDbMgrErrCB()->pText ? qgDbMgrErrCB()->pText : "");
            ZemoXcptClear();
            return false;
        });
}

bool driverWhole(DbApi* h, long* rows) {
    return framed("whole read", [&] {
        PrmCB prm{};
        CmdCB owner{};
        prm.Prm.nCmdType = 1;
        owner.pPrmCB = &prm;
        DbCmd* cmd = dbApiCmd(h);
        cmd->owner = &owner;
        SmartBuf* text = SmartBuf_Create(256, 50, 0);
        SmartBuf_PutStr(text, kSelectAll);
        SmartBuf_Terminate(text);
        SmartBuf_SetPos(text, 0);
        dbApiCmdParse(cmd, text);
        unsigned char record[kRecord + 1];
        int16_t ind[6] = {};
        SqlCol names[6] = {};
        DbSqlda* out = dbApiSqlda(h, 7);
        dbApiSqldaReset(out, PRMBIND_PARSE | PRMBIND_COLS);
        int at = 0;
        for (int c = 0; c < 6; ++c) {
            snprintf(names[c].name, sizeof names[c].name, "c%d", c);
            dbApiSqldaBind(out, &names[c], kColumns[c].type, record + at, kColumns[c].length,
                           int16_t(kColumns[c].length), kColumns[c].scale, &ind[c]);
            at += kColumns[c].length;
        }
        dbApiCmdOBind(cmd, out);
        dbApiCmdExecFetch(cmd);
        long n = 1;
        zemoProtect(
            [&] {
                for (;;) {
                    dbApiCmdFetch(cmd);
                    ++n;
                }
                return 0;
            },
            [](int32_t) {
                ZemoXcptClear();
                return 0;
            });
        *rows = n;
        dbApiCmdReset(cmd);
        cmd->owner = nullptr;
        dbApiCmdFree(&cmd);
        dbApiSqldaFree(&out);
        SmartBuf_Delete(&text);
    });
}

struct Times {
    double driver = 0, plain = 0;
    long driverRows = 0, plainRows = 0;
    long peak = 0;
};

Times measure(int entry, ZemoClass (*cls)(), void (*exitClass)(), const std::string& dsn,
              const DbServer& server) {
    Times t;
    bool ok = false;
    t.plain = seconds([&] { return plainWhole(dsn, server, &t.plainRows); }, &ok);
    DbCb cb{};
    cb.nDb = -1;
    cb.pErrCB = qgDbMgrErrCB();
    cb.pDrv = &qgDbDrvTable()[entry];
    qgDbMgrInitErrCB();
    DbApi* h = nullptr;
    const std::string connection = server.user() + "/" + server.password() + "/" + dsn;
    if (framed("OpenConn", [&] { h = dbApiOpenConn(cls(), &cb, connection.c_str(), "7", 1); }) &&
        h) {
        cb.hDB = h;
        t.driver = seconds([&] { return driverWhole(h, &t.driverRows); }, &ok);
        framed("CloseConn", [&] { dbApiCloseConn(&h); });
    }
    t.peak = peakKilobytes();
    exitClass();
    return t;
}

void report(const char* name, const Times& t) {
    const double driverRow = t.driverRows > 0 ? t.driver / double(t.driverRows) : 0;
    const double plainRow = t.plainRows > 0 ? t.plain / double(t.plainRows) : 0;
    printf("%s\n", name);
    printf("  whole table  driver %ld rows %10.0f rows/s  plain loop %ld rows %10.0f rows/s\n",
           t.driverRows, driverRow > 0 ? 1 / driverRow : 0, t.plainRows,
           plainRow > 0 ? 1 / plainRow : 0);
    printf("  time per row: driver %.2f us, plain loop %.2f us, ratio %.2f\n", driverRow * 1e6,
           plainRow * 1e6, plainRow > 0 ? driverRow / plainRow : 0);
    printf("  peak resident size: %ld KB\n", t.peak);
}

bool query(const std::string& command) { return system(command.c_str()) == 0; }

}  // namespace

int main() {
    char dir[] = "/tmp/bench_odbc_fetch.XXXXXX";
    if (!mkdtemp(dir) || chmod(dir, 0711) != 0) {
        perror("mkdtemp");
        return 1;
    }
    const std::string root = dir;
    mkdir((root + "/trace").c_str(), 0755);
    const std::string properties = root + "/kalvo.properties";
    if (FILE* f = fopen(properties.c_str(), "w")) {
        fprintf(f,
                "kalvo.virtualMachine.trace.path=%s/trace/\n"
                "kalvo.virtualMachine.database.driver.general.cursors=128\n",
                root.c_str());
        fclose(f);
    }
    if (loadConfig(properties.c_str()) != 1) {
        fprintf(stderr, "the settings did not load\n");
        return 1;
    }
    DbServer pg, maria;
    std::string error;
    if (!pg.start(DbServer::Kind::kPostgres, root + "/pg", &error) ||
        !maria.start(DbServer::Kind::kMariaDb, root + "/maria", &error)) {
        fprintf(stderr, "no server: %s\n", error.c_str());
        return 1;
    }
    if (FILE* f = fopen((root + "/odbcinst.ini").c_str(), "w")) {
        fprintf(f, "[PostgreSQL]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\n"
                   "[MariaDB]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\n");
        fclose(f);
    }
    if (FILE* f = fopen((root + "/odbc.ini").c_str(), "w")) {
        fprintf(f,
                "[PG]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=%d\nDatabase=%s\n"
                "UseDeclareFetch=1\nFetch=1\n"
                "[MARIA]\nDriver=MariaDB\nServer=127.0.0.1\nPort=%d\nDatabase=%s\nOption=2\n",
                pg.port(), pg.database().c_str(), maria.port(), maria.database().c_str());
        fclose(f);
    }
    setenv("ODBCSYSINI", root.c_str(), 1);
    setenv("ODBCINI", (root + "/odbc.ini").c_str(), 1);
    const std::string psql = "PGPASSWORD='" + pg.password() +
                             "' /usr/lib/postgresql/15/bin/psql -X -q -h 127.0.0.1 -p " +
                             std::to_string(pg.port()) + " -U " + pg.user() + " -d " +
                             pg.database() + " -c ";
    for (int i = 0; i < 100 && !query(psql + "'SELECT 1' > /dev/null 2>&1"); ++i) usleep(100000);
    const std::string mariadb = "mariadb --no-defaults -h 127.0.0.1 -P " +
                                std::to_string(maria.port()) + " -u " + maria.user() + " -p'" +
                                maria.password() + "' " + maria.database() + " -e ";
    if (!query(psql + "\"CREATE TABLE ITEMS (K CHAR(8) PRIMARY KEY, NAME VARCHAR(30), QTY "
                      "NUMERIC(9), PRICE NUMERIC(11,2), DAT DATE, TS TIMESTAMP(0))\"") ||
        !query(psql + "\"INSERT INTO ITEMS SELECT 'K' || lpad(i::text, 7, '0'), 'Item name ' || "
                      "i, i % 1000, (i % 100000) / 100.0, DATE '2024-01-01' + (i % 365), "
                      "TIMESTAMP '2024-01-01 10:00:00' + i * INTERVAL '1 second' FROM "
                      "generate_series(0, 99999) AS i\" > /dev/null") ||
        !query(mariadb + "\"CREATE TABLE ITEMS (K CHAR(8) PRIMARY KEY, NAME VARCHAR(30), QTY "
                         "DECIMAL(9), PRICE DECIMAL(11,2), DAT DATE, TS DATETIME) ENGINE=InnoDB\"") ||
        !query(mariadb + "\"INSERT INTO ITEMS SELECT CONCAT('K', LPAD(seq, 7, '0')), "
                         "CONCAT('Item name ', seq), seq % 1000, (seq % 100000) / 100.0, "
                         "DATE '2024-01-01' + INTERVAL (seq % 365) DAY, TIMESTAMP "
                         "'2024-01-01 10:00:00' + INTERVAL seq SECOND FROM seq_0_to_99999\"")) {
        fprintf(stderr, "the tables could not be made\n");
        return 1;
    }
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);
    TrEnv(0, "bench_odbc_fetch");
    if (qgSqlBaseStartup() != 0) {
        fprintf(stderr, "the SQL layer did not start\n");
        return 1;
    }
    printf("peak resident size at the start: %ld KB\n\n", peakKilobytes());
    report("psqlODBC (DB2, Fetch=1)", measure(5, DB2Class, DB2ExitClass, "PG", pg));
    printf("\n");
    report("MariaDB Connector/ODBC (INFORMIX)",
           measure(6, INFMIXClass, INFMIXExitClass, "MARIA", maria));
    qgSqlBaseShutdown();
    pg.stop();
    maria.stop();
    if (system(("rm -rf '" + root + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    return 0;
}
