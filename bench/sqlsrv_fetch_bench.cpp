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
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/odbc_bench_util.h"
#include "kernel/sql/drivers/odbc/sqlsrv_driver.h"
#include "tests/support/db_servers.h"

namespace {

using kalvo::bench::Column;
using kalvo::bench::shell;
using kalvo::test::DbServer;

constexpr int kRows = 100000;

const std::vector<Column> kColumns = {
    {SQLTYPE_CHAR, 8, 0, SQL_C_WCHAR},    {SQLTYPE_WCHAR, 30, 0, SQL_C_WCHAR},
    {SQLTYPE_WCHAR, 20, 0, SQL_C_WCHAR},  {SQLTYPE_NUMBER, 9, 0, SQL_C_CHAR},
    {SQLTYPE_NUMBER, 11, 2, SQL_C_CHAR},  {SQLTYPE_DATE, 10, 0, SQL_C_CHAR}};
constexpr char kSelectAll[] = "SELECT K, NAME, CITY, QTY, PRICE, DAT FROM ITEMS ORDER BY K";

}  // namespace

int main() {
    const std::string root = kalvo::bench::makeHome(
        "bench_sqlsrv_fetch", "kalvo.virtualMachine.database.driver.sqlsrv.tableLocking=false\n");
    if (root.empty()) return 1;
    DbServer pg;
    std::string error;
    if (!pg.start(DbServer::Kind::kPostgres, root + "/pg", &error)) {
        fprintf(stderr, "no server: %s\n", error.c_str());
        return 1;
    }
    kalvo::bench::useOdbcIni(
        root, "[PostgreSQL Unicode]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n",
        "[PGU]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" +
            std::to_string(pg.port()) + "\nDatabase=" + pg.database() +
            "\nUseDeclareFetch=1\nFetch=1\n");
    const std::string psql = kalvo::bench::psqlReady(pg);
    if (!shell(psql + "\"CREATE TABLE ITEMS (K CHAR(8) PRIMARY KEY, NAME VARCHAR(30), CITY "
                      "VARCHAR(20), QTY NUMERIC(9), PRICE NUMERIC(11,2), DAT DATE)\"") ||
        !shell(psql + "\"INSERT INTO ITEMS SELECT 'K' || lpad(i::text, 7, '0'), "
                      "'Gr\xC3\xB6\xC3\x9F" "e ' || i, 'K\xC3\xB8" "benhavn ' || (i % 100), "
                      "i % 1000, (i % 100000) / 100.0, DATE '2024-01-01' + (i % 365) FROM "
                      "generate_series(0, " + std::to_string(kRows - 1) + ") AS i\" > /dev/null")) {
        fprintf(stderr, "the table could not be made\n");
        return 1;
    }
    if (!kalvo::bench::startSqlLayer("bench_sqlsrv_fetch")) return 1;
    printf("peak resident size at the start: %ld KB\n\n", kalvo::bench::peakKilobytes());
    // The text as written: PostgreSQL takes no table hints.
    const kalvo::bench::Times t = kalvo::bench::measure(
        4, SQLSRVClass, SQLSRVExitClass, "PGU", pg, kColumns, kSelectAll, PARAMSTAT_FSQL);
    kalvo::bench::report("psqlODBC Unicode (SQLSERVE, Fetch=1)", t);
    printf("  first record [%s]\n", t.first.c_str());
    qgSqlBaseShutdown();
    pg.stop();
    kalvo::bench::removeHome(root);
    return t.driverRows == kRows && t.plainRows == kRows ? 0 : 1;
}
