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

#include "bench/odbc_bench_util.h"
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

using kalvo::bench::Column;
using kalvo::bench::driverWhole;
using kalvo::bench::framed;
using kalvo::bench::peakKilobytes;
using kalvo::bench::plainWhole;
using kalvo::bench::seconds;
using kalvo::test::DbServer;

constexpr int kRows = 100000;

const std::vector<Column> kColumns = {
    {SQLTYPE_CHAR, 8, 0, SQL_C_CHAR},    {SQLTYPE_CHAR, 30, 0, SQL_C_CHAR},
    {SQLTYPE_NUMBER, 9, 0, SQL_C_CHAR},  {SQLTYPE_NUMBER, 11, 2, SQL_C_CHAR},
    {SQLTYPE_DATE, 10, 0, SQL_C_CHAR},   {SQLTYPE_CHAR, 19, 0, SQL_C_CHAR}};
constexpr char kSelectAll[] = "SELECT K, NAME, QTY, PRICE, DAT, TS FROM ITEMS ORDER BY K";

struct Times {
    double driver = 0, plain = 0;
    long driverRows = 0, plainRows = 0;
    long peak = 0;
};

Times measure(int entry, ZemoClass (*cls)(), void (*exitClass)(), const std::string& dsn,
              const DbServer& server) {
    Times t;
    bool ok = false;
    t.plain = seconds([&] { return plainWhole(dsn, server, kColumns, kSelectAll, &t.plainRows); },
                      &ok);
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
        t.driver =
            seconds([&] { return driverWhole(h, kColumns, kSelectAll, 0, &t.driverRows); }, &ok);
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
