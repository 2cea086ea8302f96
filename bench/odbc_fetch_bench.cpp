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
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/odbc_bench_util.h"
#include "kernel/sql/drivers/odbc/odbc_driver.h"
#include "tests/support/db_servers.h"

namespace {

using kalvo::bench::Column;
using kalvo::bench::measure;
using kalvo::bench::peakKilobytes;
using kalvo::bench::report;
using kalvo::bench::shell;
using kalvo::test::DbServer;

const std::vector<Column> kColumns = {
    {SQLTYPE_CHAR, 8, 0, SQL_C_CHAR},    {SQLTYPE_CHAR, 30, 0, SQL_C_CHAR},
    {SQLTYPE_NUMBER, 9, 0, SQL_C_CHAR},  {SQLTYPE_NUMBER, 11, 2, SQL_C_CHAR},
    {SQLTYPE_DATE, 10, 0, SQL_C_CHAR},   {SQLTYPE_CHAR, 19, 0, SQL_C_CHAR}};
constexpr char kSelectAll[] = "SELECT K, NAME, QTY, PRICE, DAT, TS FROM ITEMS ORDER BY K";

}  // namespace

int main() {
    const std::string root = kalvo::bench::makeHome("bench_odbc_fetch", "");
    if (root.empty()) return 1;
    DbServer pg, maria;
    std::string error;
    if (!pg.start(DbServer::Kind::kPostgres, root + "/pg", &error) ||
        !maria.start(DbServer::Kind::kMariaDb, root + "/maria", &error)) {
        fprintf(stderr, "no server: %s\n", error.c_str());
        return 1;
    }
    kalvo::bench::useOdbcIni(
        root,
        "[PostgreSQL]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\n"
        "[MariaDB]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\n",
        "[PG]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(pg.port()) +
            "\nDatabase=" + pg.database() +
            "\nUseDeclareFetch=1\nFetch=1\n"
            "[MARIA]\nDriver=MariaDB\nServer=127.0.0.1\nPort=" + std::to_string(maria.port()) +
            "\nDatabase=" + maria.database() + "\nOption=2\n");
    const std::string psql = kalvo::bench::psqlReady(pg);
    const std::string mariadb = "mariadb --no-defaults -h 127.0.0.1 -P " +
                                std::to_string(maria.port()) + " -u " + maria.user() + " -p'" +
                                maria.password() + "' " + maria.database() + " -e ";
    if (!shell(psql + "\"CREATE TABLE ITEMS (K CHAR(8) PRIMARY KEY, NAME VARCHAR(30), QTY "
                      "NUMERIC(9), PRICE NUMERIC(11,2), DAT DATE, TS TIMESTAMP(0))\"") ||
        !shell(psql + "\"INSERT INTO ITEMS SELECT 'K' || lpad(i::text, 7, '0'), 'Item name ' || "
                      "i, i % 1000, (i % 100000) / 100.0, DATE '2024-01-01' + (i % 365), "
                      "TIMESTAMP '2024-01-01 10:00:00' + i * INTERVAL '1 second' FROM "
                      "generate_series(0, 99999) AS i\" > /dev/null") ||
        !shell(mariadb + "\"CREATE TABLE ITEMS (K CHAR(8) PRIMARY KEY, NAME VARCHAR(30), QTY "
                         "DECIMAL(9), PRICE DECIMAL(11,2), DAT DATE, TS DATETIME) ENGINE=InnoDB\"") ||
        !shell(mariadb + "\"INSERT INTO ITEMS SELECT CONCAT('K', LPAD(seq, 7, '0')), "
                         "CONCAT('Item name ', seq), seq % 1000, (seq % 100000) / 100.0, "
                         "DATE '2024-01-01' + INTERVAL (seq % 365) DAY, TIMESTAMP "
                         "'2024-01-01 10:00:00' + INTERVAL seq SECOND FROM seq_0_to_99999\"")) {
        fprintf(stderr, "the tables could not be made\n");
        return 1;
    }
    if (!kalvo::bench::startSqlLayer("bench_odbc_fetch")) return 1;
    printf("peak resident size at the start: %ld KB\n\n", peakKilobytes());
    report("psqlODBC (DB2, Fetch=1)",
           measure(5, DB2Class, DB2ExitClass, "PG", pg, kColumns, kSelectAll, 0));
    printf("\n");
    report("MariaDB Connector/ODBC (INFORMIX)",
           measure(6, INFMIXClass, INFMIXExitClass, "MARIA", maria, kColumns, kSelectAll, 0));
    qgSqlBaseShutdown();
    pg.stop();
    maria.stop();
    kalvo::bench::removeHome(root);
    return 0;
}
