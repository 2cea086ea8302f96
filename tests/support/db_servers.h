// Real database servers for the tests that need one (label `server`): PostgreSQL 15 (initdb and
// the postgres server) and MariaDB 10.11 (mariadb-install-db and mariadbd), each in a directory
// of the running test's temporary root, listening on a free loopback port only, with a role
// "kalvo" that logs on with a password made for the run. Under root the servers run as their
// own unprivileged users (postgres, mysql); the test root is then made traversable (0711) for
// them. A server is the test process's child: it is stopped by its pid (and waited for) by
// stopServer or the destructor, so that no server outlives its test.
#pragma once

#include <sys/types.h>

#include <string>

namespace kalvo::test {

class DbServer {
public:
    enum class Kind { kPostgres, kMariaDb };

    DbServer() = default;
    ~DbServer() { stop(); }
    DbServer(const DbServer&) = delete;
    DbServer& operator=(const DbServer&) = delete;

    // Makes the cluster in `dir` (which must not exist) and starts the server; false with
    // `error` set when a step failed (nothing is left running then).
    bool start(Kind kind, const std::string& dir, std::string* error);
    // Ends the server by its pid and waits for it; nothing when none runs.
    void stop();

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& database() const { return database_; }
    // "user/password@127.0.0.1:port/database", the form of a logical database's connection.
    std::string connection() const;
    // One statement through the server's own client (psql or mariadb, as the second client of
    // a test, run without a shell): its rows unaligned and without headers, one a line, or the
    // client's error text.
    std::string query(const std::string& sql) const;

private:
    bool startPostgres(std::string* error);
    bool startMariaDb(std::string* error);

    Kind kind_ = Kind::kPostgres;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
    std::string user_ = "kalvo";
    std::string password_;
    std::string database_;
};

// Whether the programs of `kind` are installed.
bool dbServerInstalled(DbServer::Kind kind);

}  // namespace kalvo::test
