// The client libraries' side of the SQL benchmarks: a libpq connection to a test server (retried
// while the server starts), a result check, a prepared MariaDB statement, and the figures they
// print.
#pragma once

#include <libpq-fe.h>
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/db_servers.h"

namespace kalvo::bench {

// True when `r` is a command's or a query's success; prints the server's error else. Clears `r`.
inline bool pgOk(PGresult* r) {
    const ExecStatusType s = PQresultStatus(r);
    const bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    if (!ok) fprintf(stderr, "PostgreSQL: %s", PQresultErrorMessage(r));
    PQclear(r);
    return ok;
}

// A connection to `server`, waiting up to ten seconds for it to take log-ons; null when none.
inline PGconn* pgConnect(const kalvo::test::DbServer& server) {
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(server.port()) + " user=" + server.user() +
                                 " password=" + server.password() + " dbname=" + server.database();
    for (int i = 0; i < 100; ++i) {
        PGconn* pg = PQconnectdb(conninfo.c_str());
        if (PQstatus(pg) == CONNECTION_OK) return pg;
        PQfinish(pg);
        usleep(100000);
    }
    return nullptr;
}

// `sql` prepared on `my`; null (the error printed) when it cannot be.
inline MYSQL_STMT* myPrepare(MYSQL* my, const char* sql) {
    MYSQL_STMT* s = mysql_stmt_init(my);
    if (s && mysql_stmt_prepare(s, sql, (unsigned long)strlen(sql)) == 0) return s;
    fprintf(stderr, "MariaDB: %s\n", s ? mysql_stmt_error(s) : mysql_error(my));
    if (s) mysql_stmt_close(s);
    return nullptr;
}

// A fresh directory from `pattern` (mkdtemp's form), open to the servers' users, with a kernel
// home "home" below it that holds both driver shims (the including target defines their paths
// KALVO_BIN_pgshim and KALVO_BIN_mysqlshim); "" (the error printed) when a step failed.
inline std::string makeShimHome(const std::string& pattern) {
    std::string dir = pattern;
    if (!mkdtemp(dir.data()) || chmod(dir.c_str(), 0711) != 0) {
        perror("mkdtemp");
        return "";
    }
    const std::string home = dir + "/home";
    if (mkdir(home.c_str(), 0755) != 0 || symlink(KALVO_BIN_pgshim, (home + "/libpgshim.so").c_str()) != 0 ||
        symlink(KALVO_BIN_mysqlshim, (home + "/libmysqlshim.so").c_str()) != 0) {
        perror("kernel home");
        return "";
    }
    return dir;
}

inline double perSecond(long count, double secs) { return secs > 0 ? double(count) / secs : 0.0; }
inline double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

}  // namespace kalvo::bench
