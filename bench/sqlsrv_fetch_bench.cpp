// bench_sqlsrv_fetch: every record read from a SQL Server table passes through the SQL Server
// driver's Fetch and its conversion of the fetched row, national columns as UTF-16 into UTF-8
// record text. On a PostgreSQL server started for the run (tests/support/db_servers.h), reached
// through unixODBC with psqlODBC's Unicode driver (UseDeclareFetch=1, Fetch=1: one round trip a
// row), a six-column table (key, two national text columns, quantity, price, date) of 100,000
// rows is read whole
//   - through the SQLSERVE command road (Parse, output binding, ExecFetch and the Fetch loop) at
//     SQL trace level 0, with table locking off, and
//   - through a plain unixODBC loop on the same data source: SQLExecDirect, SQLBindCol of the
//     columns with the same C types (SQL_C_WCHAR for the text columns, which the Unicode driver
//     describes as national, SQL_C_CHAR for the others), SQLFetch, each value's bytes copied
//     blank-padded into a record (no conversion).
// Each time is the best of three runs. Prints rows per second and the time per row of the
// driver as a ratio to the plain loop's, with the peak resident size:
// build/bin/bench_sqlsrv_fetch
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench/odbc_bench_util.h"
#include "kernel/config/config.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/sqlsrv_driver.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_layer.h"
#include "kernel/sql/table.h"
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
    {SQLTYPE_CHAR, 8, 0, SQL_C_WCHAR},    {SQLTYPE_WCHAR, 30, 0, SQL_C_WCHAR},
    {SQLTYPE_WCHAR, 20, 0, SQL_C_WCHAR},  {SQLTYPE_NUMBER, 9, 0, SQL_C_CHAR},
    {SQLTYPE_NUMBER, 11, 2, SQL_C_CHAR},  {SQLTYPE_DATE, 10, 0, SQL_C_CHAR}};
constexpr char kSelectAll[] = "SELECT K, NAME, CITY, QTY, PRICE, DAT FROM ITEMS ORDER BY K";

bool query(const std::string& command) { return system(command.c_str()) == 0; }

}  // namespace

int main() {
    char dir[] = "/tmp/bench_sqlsrv_fetch.XXXXXX";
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
                "kalvo.virtualMachine.database.driver.general.cursors=128\n"
                "kalvo.virtualMachine.database.driver.sqlsrv.tableLocking=false\n",
                root.c_str());
        fclose(f);
    }
    if (loadConfig(properties.c_str()) != 1) {
        fprintf(stderr, "the settings did not load\n");
        return 1;
    }
    DbServer pg;
    std::string error;
    if (!pg.start(DbServer::Kind::kPostgres, root + "/pg", &error)) {
        fprintf(stderr, "no server: %s\n", error.c_str());
        return 1;
    }
    if (FILE* f = fopen((root + "/odbcinst.ini").c_str(), "w")) {
        fprintf(f, "[PostgreSQL Unicode]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n");
        fclose(f);
    }
    if (FILE* f = fopen((root + "/odbc.ini").c_str(), "w")) {
        fprintf(f,
                "[PGU]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%d\nDatabase=%s\n"
                "UseDeclareFetch=1\nFetch=1\n",
                pg.port(), pg.database().c_str());
        fclose(f);
    }
    setenv("ODBCSYSINI", root.c_str(), 1);
    setenv("ODBCINI", (root + "/odbc.ini").c_str(), 1);
    const std::string psql = "PGPASSWORD='" + pg.password() +
                             "' /usr/lib/postgresql/15/bin/psql -X -q -h 127.0.0.1 -p " +
                             std::to_string(pg.port()) + " -U " + pg.user() + " -d " +
                             pg.database() + " -c ";
    for (int i = 0; i < 100 && !query(psql + "'SELECT 1' > /dev/null 2>&1"); ++i) usleep(100000);
    if (!query(psql + "\"CREATE TABLE ITEMS (K CHAR(8) PRIMARY KEY, NAME VARCHAR(30), CITY "
                      "VARCHAR(20), QTY NUMERIC(9), PRICE NUMERIC(11,2), DAT DATE)\"") ||
        !query(psql + "\"INSERT INTO ITEMS SELECT 'K' || lpad(i::text, 7, '0'), "
                      "'Gr\xC3\xB6\xC3\x9F" "e ' || i, 'K\xC3\xB8" "benhavn ' || (i % 100), "
                      "i % 1000, (i % 100000) / 100.0, DATE '2024-01-01' + (i % 365) FROM "
                      "generate_series(0, " + std::to_string(kRows - 1) + ") AS i\" > /dev/null")) {
        fprintf(stderr, "the table could not be made\n");
        return 1;
    }
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);
    TrEnv(0, "bench_sqlsrv_fetch");
    if (qgSqlBaseStartup() != 0) {
        fprintf(stderr, "the SQL layer did not start\n");
        return 1;
    }
    printf("peak resident size at the start: %ld KB\n\n", peakKilobytes());
    bool ok = false;
    long plainRows = 0, driverRows = 0;
    std::string first;
    const double plain =
        seconds([&] { return plainWhole("PGU", pg, kColumns, kSelectAll, &plainRows); }, &ok);
    double driver = 0;
    DbCb cb{};
    cb.nDb = -1;
    cb.pErrCB = qgDbMgrErrCB();
    cb.pDrv = &qgDbDrvTable()[4];
    qgDbMgrInitErrCB();
    DbApi* h = nullptr;
    const std::string connection = pg.user() + "/" + pg.password() + "/PGU";
    if (framed("OpenConn",
               [&] { h = dbApiOpenConn(SQLSRVClass(), &cb, connection.c_str(), "7", 1); }) &&
        h) {
        cb.hDB = h;
        // The text as written: PostgreSQL takes no table hints.
        driver = seconds(
            [&] {
                return driverWhole(h, kColumns, kSelectAll, PARAMSTAT_FSQL, &driverRows, &first);
            },
            &ok);
        framed("CloseConn", [&] { dbApiCloseConn(&h); });
    }
    SQLSRVExitClass();
    const double driverRow = driverRows > 0 ? driver / double(driverRows) : 0;
    const double plainRow = plainRows > 0 ? plain / double(plainRows) : 0;
    printf("psqlODBC Unicode (SQLSERVE, Fetch=1)\n");
    printf("  first record [%s]\n", first.c_str());
    printf("  whole table  driver %ld rows %10.0f rows/s  plain loop %ld rows %10.0f rows/s\n",
           driverRows, driverRow > 0 ? 1 / driverRow : 0, plainRows,
           plainRow > 0 ? 1 / plainRow : 0);
    printf("  time per row: driver %.2f us, plain loop %.2f us, ratio %.2f\n", driverRow * 1e6,
           plainRow * 1e6, plainRow > 0 ? driverRow / plainRow : 0);
    printf("  peak resident size: %ld KB\n", peakKilobytes());
    qgSqlBaseShutdown();
    pg.stop();
    if (system(("rm -rf '" + root + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    return driverRows == kRows && plainRows == kRows ? 0 : 1;
}
