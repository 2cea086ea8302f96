// Helpers of the ODBC fetch benchmarks: the run's home with its settings, the unixODBC ini files
// and the SQL layer's start, the peak resident size, the best of three timed runs, a body run in
// the SQL layer's exception frame, the two whole-table reads they compare and the report of
// their times.
#pragma once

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
#include <vector>

#include "kernel/config/config.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_layer.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo_xcpt.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/db_servers.h"

namespace kalvo::bench {

// The run's home, a fresh folder below /tmp named after the benchmark, holding its settings file
// (the trace folder, 128 cursors and the lines of `settings`), loaded at once; empty when either
// failed (said on stderr).
inline std::string makeHome(const char* name, const char* settings) {
    std::string dir = std::string("/tmp/") + name + ".XXXXXX";
    if (!mkdtemp(dir.data()) || chmod(dir.c_str(), 0711) != 0) {
        perror("mkdtemp");
        return "";
    }
    mkdir((dir + "/trace").c_str(), 0755);
    const std::string properties = dir + "/kalvo.properties";
    if (FILE* f = fopen(properties.c_str(), "w")) {
        fprintf(f,
                "kalvo.virtualMachine.trace.path=%s/trace/\n"
                "kalvo.virtualMachine.database.driver.general.cursors=128\n%s",
                dir.c_str(), settings);
        fclose(f);
    }
    if (loadConfig(properties.c_str()) != 1) {
        fprintf(stderr, "the settings did not load\n");
        return "";
    }
    return dir;
}

inline void removeHome(const std::string& root) {
    if (system(("rm -rf '" + root + "'").c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", root.c_str());
}

// Writes the home's odbcinst.ini and odbc.ini and points unixODBC at them.
inline void useOdbcIni(const std::string& root, const std::string& drivers,
                       const std::string& sources) {
    if (FILE* f = fopen((root + "/odbcinst.ini").c_str(), "w")) {
        fputs(drivers.c_str(), f);
        fclose(f);
    }
    if (FILE* f = fopen((root + "/odbc.ini").c_str(), "w")) {
        fputs(sources.c_str(), f);
        fclose(f);
    }
    setenv("ODBCSYSINI", root.c_str(), 1);
    setenv("ODBCINI", (root + "/odbc.ini").c_str(), 1);
}

inline bool shell(const std::string& command) { return system(command.c_str()) == 0; }

// The psql command on the server's database, ending in " -c " for the statement; waits until the
// server answers.
inline std::string psqlReady(const kalvo::test::DbServer& pg) {
    const std::string psql = "PGPASSWORD='" + pg.password() +
                             "' /usr/lib/postgresql/15/bin/psql -X -q -h 127.0.0.1 -p " +
                             std::to_string(pg.port()) + " -U " + pg.user() + " -d " +
                             pg.database() + " -c ";
    for (int i = 0; i < 100 && !shell(psql + "'SELECT 1' > /dev/null 2>&1"); ++i) usleep(100000);
    return psql;
}

// The trace at level 0 under `name` and the SQL layer's start; false (said) when it failed.
inline bool startSqlLayer(const char* name) {
    TrThreadInit();
    getLocalHostName();
    TrReset();
    TrConfig(0);
    TrEnv(0, name);
    if (qgSqlBaseStartup() != 0) {
        fprintf(stderr, "the SQL layer did not start\n");
        return false;
    }
    return true;
}

inline long peakKilobytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The best of three runs of `body`, in seconds; *ok false when any run failed.
inline double seconds(const std::function<bool()>& body, bool* ok) {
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

// Runs `body` in an exception frame: false, with the status and error text on stderr, when it
// raised.
inline bool framed(const char* what, const std::function<void()>& body) {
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

// A column of the read: its record field and the C type the plain loop binds it with.
struct Column {
    int32_t type;
    int32_t length;
    int16_t scale;
    SQLSMALLINT cType;
};

// The plain unixODBC loop: SQLExecDirect of `select` on data source `dsn`, SQLBindCol of the
// columns (a wide column's buffer 2 x length + 2 bytes), SQLFetch, each value's bytes copied
// blank-padded into a record.
inline bool plainWhole(const std::string& dsn, const kalvo::test::DbServer& server,
                       const std::vector<Column>& columns, const char* select, long* rows) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                      0);
    const SQLRETURN c =
        SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)server.user().c_str(), SQL_NTS,
                   (SQLCHAR*)server.password().c_str(), SQL_NTS);
    bool ok = c == SQL_SUCCESS || c == SQL_SUCCESS_WITH_INFO;
    if (ok) {
        const size_t n = columns.size();
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        const SQLRETURN e = SQLExecDirect(st, (SQLCHAR*)select, SQL_NTS);
        ok = e == SQL_SUCCESS || e == SQL_SUCCESS_WITH_INFO;
        std::vector<std::vector<char>> values(n);
        std::vector<SQLLEN> lengths(n);
        size_t recordLength = 0;
        for (size_t i = 0; ok && i < n; ++i) {
            const Column& k = columns[i];
            values[i].resize(size_t(k.cType == SQL_C_WCHAR ? 2 * k.length + 2 : k.length + 1));
            SQLBindCol(st, SQLUSMALLINT(i + 1), k.cType, values[i].data(), SQLLEN(values[i].size()),
                       &lengths[i]);
            recordLength += size_t(k.length);
        }
        std::vector<unsigned char> record(recordLength);
        long count = 0;
        while (ok) {
            const SQLRETURN f = SQLFetch(st);
            if (f == SQL_NO_DATA) break;
            if (f != SQL_SUCCESS && f != SQL_SUCCESS_WITH_INFO) {
                ok = false;
                break;
            }
            size_t at = 0;
            for (size_t i = 0; i < n; ++i) {
                const size_t width = size_t(columns[i].length);
                const size_t len = lengths[i] > 0 ? size_t(lengths[i]) : 0;
                memset(record.data() + at, ' ', width);
                memcpy(record.data() + at, values[i].data(), len < width ? len : width);
                at += width;
            }
            ++count;
        }
        *rows = count;
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        SQLDisconnect(dbc);
    }
    if (!ok) fprintf(stderr, "the plain loop on %s failed\n", dsn.c_str());
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return ok;
}

// The driver's command road: Parse of `select` (a statement block with status bits `fStat`),
// output binding of the columns into one record, ExecFetch and the Fetch loop to the end. The
// first record goes to `first`.
inline bool driverWhole(DbApi* h, const std::vector<Column>& columns, const char* select,
                        uint32_t fStat, long* rows, std::string* first = nullptr) {
    return framed("whole read", [&] {
        PrmCB prm{};
        CmdCB owner{};
        prm.Prm.nCmdType = 1;
        prm.Prm.fStat |= fStat;
        owner.pPrmCB = &prm;
        DbCmd* cmd = dbApiCmd(h);
        cmd->owner = &owner;
        SmartBuf* text = SmartBuf_Create(256, 50, 0);
        SmartBuf_PutStr(text, select);
        SmartBuf_Terminate(text);
        SmartBuf_SetPos(text, 0);
        dbApiCmdParse(cmd, text);
        const size_t n = columns.size();
        size_t recordLength = 0;
        for (const Column& k : columns) recordLength += size_t(k.length);
        std::vector<unsigned char> record(recordLength + 1);
        std::vector<int16_t> ind(n);
        std::vector<SqlCol> names(n);
        DbSqlda* out = dbApiSqlda(h, int16_t(n + 1));
        dbApiSqldaReset(out, PRMBIND_PARSE | PRMBIND_COLS);
        size_t at = 0;
        for (size_t c = 0; c < n; ++c) {
            const Column& k = columns[c];
            snprintf(names[c].name, sizeof names[c].name, "c%zu", c);
            dbApiSqldaBind(out, &names[c], k.type, record.data() + at, k.length,
                           int16_t(k.length), k.scale, &ind[c]);
            at += size_t(k.length);
        }
        dbApiCmdOBind(cmd, out);
        dbApiCmdExecFetch(cmd);
        if (first) first->assign(reinterpret_cast<char*>(record.data()), recordLength);
        long count = 1;
        zemoProtect(
            [&] {
                for (;;) {
                    dbApiCmdFetch(cmd);
                    ++count;
                }
                return 0;
            },
            [](int32_t) {
                ZemoXcptClear();
                return 0;
            });
        *rows = count;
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
    std::string first;  // the driver's first record
};

// Both reads of `select` on data source `dsn`, the driver's through driver table entry `entry`
// with class `cls` (its statements with status bits `fStat`), each the best of three runs; the
// class's exit after the peak resident size is taken.
inline Times measure(int entry, ZemoClass (*cls)(), void (*exitClass)(), const std::string& dsn,
                     const kalvo::test::DbServer& server, const std::vector<Column>& columns,
                     const char* select, uint32_t fStat) {
    Times t;
    bool ok = false;
    t.plain = seconds([&] { return plainWhole(dsn, server, columns, select, &t.plainRows); },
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
        t.driver = seconds(
            [&] { return driverWhole(h, columns, select, fStat, &t.driverRows, &t.first); }, &ok);
        framed("CloseConn", [&] { dbApiCloseConn(&h); });
    }
    t.peak = peakKilobytes();
    exitClass();
    return t;
}

// Rows per second of both reads, the time per row of the driver as a ratio to the plain loop's
// and the peak resident size.
inline void report(const char* name, const Times& t) {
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

}  // namespace kalvo::bench
