// Real database servers for the tests (db_servers.h).
#include "tests/support/db_servers.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace kalvo::test {
namespace {

constexpr char kPgBin[] = "/usr/lib/postgresql/15/bin/";
constexpr char kMariaDbServer[] = "/usr/sbin/mariadbd";
constexpr char kMariaDbInstall[] = "/usr/bin/mariadb-install-db";
constexpr char kMariaDbClient[] = "/usr/bin/mariadb";
constexpr int kStartWaitMs = 60000;
constexpr int kStopWaitMs = 30000;

// Only letters and digits are used, so the password can stand unescaped in the SQL text, the
// connection string and a command line. The upper bound of the pick is inclusive, hence the 2
// taken off: one for the terminating zero, one for the last index.
std::string madePassword() {
    static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device seed;
    std::mt19937 gen(seed());
    std::uniform_int_distribution<int> pick(0, int(sizeof kChars) - 2);
    std::string p;
    for (int i = 0; i < 20; ++i) p += kChars[pick(gen)];
    return p;
}

// The unprivileged account a server runs as under root; null when the process is not root.
const passwd* serverAccount(const char* name) {
    // The result points to storage that getpwnam owns and may overwrite at its next call. It is
    // also null when root has no such account, and launch() then changes no identity.
    return geteuid() == 0 ? getpwnam(name) : nullptr;
}

// Starts `argv` as `account` (or as this process), stdout and stderr appended to `log`.
pid_t launch(const std::vector<std::string>& argv, const passwd* account, const std::string& log) {
    // The argument array is built before the fork, so the child has nothing to allocate before
    // execv. Its pointers refer to the strings in `argv`.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    // The parent leaves here with the child's id, or with -1 when the fork failed; the rest runs
    // in the child only.
    if (pid != 0) return pid;
    // Opened before the account changes, so the server can write to a log that its account could
    // not open itself. Appending lets several programs share the file.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
        close(out);
    }
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (account) {
        // The group goes first: once setuid has given up root, setgid would be refused. _exit ends
        // the child without running the exit handlers or flushing the stdio buffers copied from
        // the parent.
        if (setgid(account->pw_gid) != 0 || setuid(account->pw_uid) != 0) _exit(126);
    }
    execv(args[0], args.data());
    // Reached only when execv failed; run() sees the 127 as an ordinary failure.
    _exit(127);
}

// Runs `argv` to its end; true for exit status 0.
bool run(const std::vector<std::string>& argv, const passwd* account, const std::string& log) {
    const pid_t pid = launch(argv, account, log);
    if (pid < 0) return false;
    int status = 0;
    // This wait has no time limit, so run() is for programs that end by themselves.
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool giveTo(const std::string& path, const passwd* account) {
    return !account || chown(path.c_str(), account->pw_uid, account->pw_gid) == 0;
}

bool write(const std::string& path, const std::string& text, const passwd* account) {
    {
        // The inner block closes the stream, and so writes out its buffer, before the mode and
        // owner are changed.
        std::ofstream f(path, std::ios::trunc);
        f << text;
        if (!f) return false;
    }
    chmod(path.c_str(), 0600);
    return giveTo(path, account);
}

// Waits until the port takes connections, or the server ended.
bool waitListening(pid_t pid, int port) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        // A server that ended is noticed and reaped here, so a failed start returns at once
        // instead of using up the 60 seconds.
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        const int fd = connectLoopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Waits until PostgreSQL takes sessions: its port opens while it still answers "the database
// system is starting up".
bool waitPostgresReady(pid_t pid, int port, const std::string& log) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        // pg_isready exits with 0 only when the server accepts sessions; a server still starting
        // gives another status and is asked again.
        if (run({std::string(kPgBin) + "pg_isready", "-q", "-h", "127.0.0.1", "-p",
                 std::to_string(port)},
                nullptr, log)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The test root traversable (not readable) for a server's account, when `dir` lies in it.
void letThrough(const std::string& dir) {
    const std::string root = currentTestRoot();
    // The slash keeps a sibling out: with the root /tmp/a, /tmp/a/pg matches but /tmp/ab does not.
    // Mode 0711 lets the account pass through without listing the directory.
    if (!root.empty() && dir.rfind(root + "/", 0) == 0) chmod(root.c_str(), 0711);
}

}  // namespace

bool dbServerInstalled(DbServer::Kind kind) {
    if (kind == DbServer::Kind::kPostgres) {
        return access((std::string(kPgBin) + "postgres").c_str(), X_OK) == 0 &&
               access((std::string(kPgBin) + "initdb").c_str(), X_OK) == 0;
    }
    return access(kMariaDbServer, X_OK) == 0 && access(kMariaDbInstall, X_OK) == 0 &&
           access(kMariaDbClient, X_OK) == 0;
}

std::string DbServer::connection() const {
    return user_ + "/" + password_ + "@127.0.0.1:" + std::to_string(port_) + "/" + database_;
}

std::string DbServer::query(const std::string& sql) const {
    // The options strip headings and alignment so that only the values come back. PGPASSWORD keeps
    // the password off psql's command line, while the MariaDB client needs it joined to -p, since
    // a separate word would not be taken as the password.
    const ProgramResult r =
        kind_ == Kind::kPostgres
            ? runProgram(std::string(kPgBin) + "psql",
                         {"-X", "-q", "-A", "-t", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U", user_, "-d",
                          database_, "-c", sql},
                         {{"PGPASSWORD", password_}})
            : runProgram(kMariaDbClient, {"--no-defaults", "-h", "127.0.0.1", "-P", std::to_string(port_), "-u",
                                          user_, "-p" + password_, "-D", database_, "-N", "-B", "-e", sql});
    // Error text is appended to the output, so a failed statement returns its message and the
    // caller tells the two apart by content.
    std::string out = r.out + r.err;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

bool DbServer::start(Kind kind, const std::string& dir, std::string* error) {
    // A server still running from an earlier start must end first, since its process id is about
    // to be replaced.
    stop();
    kind_ = kind;
    dir_ = dir;
    password_ = madePassword();
    // The port is only found free, not held, so another process can take it before the server
    // does; the start loops allow for that.
    port_ = freeLoopbackPort();
    // mkdir fails on an existing directory, so each start needs a new `dir` whose parent exists.
    if (mkdir(dir.c_str(), 0700) != 0) {
        *error = "cannot make " + dir;
        return false;
    }
    const bool started = kind == Kind::kPostgres ? startPostgres(error) : startMariaDb(error);
    // This also ends a MariaDB server that came up but whose role could not be made.
    if (!started) stop();
    return started;
}

bool DbServer::startPostgres(std::string* error) {
    const passwd* account = serverAccount("postgres");
    letThrough(dir_);
    const std::string data = dir_ + "/data";
    const std::string log = dir_ + "/server.log";
    const std::string pwfile = dir_ + "/pwfile";
    // The directory changes owner before initdb runs, because initdb creates the data directory in
    // it under that account.
    if (!giveTo(dir_, account) || !write(pwfile, password_ + "\n", account)) {
        *error = "cannot prepare " + dir_;
        return false;
    }
    database_ = "postgres";
    // Connections over TCP need the password from `pwfile`, while the local socket asks for none.
    if (!run({std::string(kPgBin) + "initdb", "-D", data, "-U", user_, "--pwfile=" + pwfile,
              "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8",
              "--no-instructions"},
             account, log)) {
        *error = "initdb failed (" + log + ")";
        return false;
    }
    // The port chosen can be taken by another server starting at the same moment: a server that
    // does not start is started again on another port, three times at most.
    for (int attempt = 1;; ++attempt) {
        // The socket goes into the server's own directory, because the default place may not be
        // writable for the account.
        pid_ = launch({std::string(kPgBin) + "postgres", "-D", data, "-p", std::to_string(port_),
                       "-k", dir_, "-c", "listen_addresses=127.0.0.1"},
                      account, log);
        // The cheap port test comes first, as each readiness test starts a program. Either wait
        // can take up to 60 seconds.
        if (pid_ >= 0 && waitListening(pid_, port_) && waitPostgresReady(pid_, port_, log)) {
            return true;
        }
        // The failed server must be gone before the next attempt, since two servers cannot share
        // one data directory.
        stop();
        if (attempt == 3) break;
        port_ = freeLoopbackPort();
    }
    *error = "the PostgreSQL server did not start (" + log + ")";
    return false;
}

bool DbServer::startMariaDb(std::string* error) {
    const passwd* account = serverAccount("mysql");
    letThrough(dir_);
    const std::string data = dir_ + "/data";
    const std::string log = dir_ + "/server.log";
    const std::string socket = dir_ + "/mariadb.sock";
    // A temporary directory of its own: bootstraps running side by side in the shared /tmp
    // remove each other's temporary tables and fail.
    const std::string tmp = dir_ + "/tmp";
    if (!giveTo(dir_, account) || mkdir(tmp.c_str(), 0700) != 0 || !giveTo(tmp, account)) {
        *error = "cannot prepare " + dir_;
        return false;
    }
    database_ = "kalvo";
    // MariaDB's programs change to the account themselves through this option, so they are
    // launched with a null account, unlike PostgreSQL's.
    const std::string userOption = account ? std::string("--user=") + account->pw_name : "";
    // Temporary tables in the server's own directory: bootstraps running at once (other test
    // processes, other pid namespaces on the same /tmp) would otherwise share names in /tmp.
    std::vector<std::string> install = {kMariaDbInstall, "--no-defaults", "--datadir=" + data,
                                        "--tmpdir=" + tmp,
                                        "--auth-root-authentication-method=normal",
                                        "--skip-test-db"};
    if (account) install.push_back(userOption);
    if (!run(install, nullptr, log)) {
        *error = "mariadb-install-db failed (" + log + ")";
        return false;
    }
    std::vector<std::string> server = {kMariaDbServer, "--no-defaults", "--datadir=" + data,
                                       "--tmpdir=" + tmp,
                                       "--port=" + std::to_string(port_),
                                       "--bind-address=127.0.0.1", "--socket=" + socket,
                                       "--pid-file=" + dir_ + "/mariadb.pid",
                                       "--skip-log-bin", "--log-error=" + log};
    if (account) server.push_back(userOption);
    // As for PostgreSQL: another port when the server does not start, three times at most.
    for (int attempt = 1;; ++attempt) {
        pid_ = launch(server, nullptr, log);
        // Success only leaves the loop, because the database and its user still have to be made.
        if (pid_ >= 0 && waitListening(pid_, port_)) break;
        stop();
        if (attempt == 3) {
            *error = "the MariaDB server did not start (" + log + ")";
            return false;
        }
        port_ = freeLoopbackPort();
        for (std::string& option : server) {
            // The argument list is reused for each attempt, so the new port has to be written into
            // it as well as into `port_`.
            if (option.rfind("--port=", 0) == 0) option = "--port=" + std::to_string(port_);
        }
    }
    const std::string sql = "CREATE DATABASE kalvo; CREATE USER 'kalvo'@'127.0.0.1' "
                            "IDENTIFIED BY '" + password_ + "'; "
                            "GRANT ALL ON kalvo.* TO 'kalvo'@'127.0.0.1';";
    const std::string script = dir_ + "/setup.sql";
    // The shell is there for the input redirection. The paths stand in single quotes, so blanks in
    // `dir` are fine but a single quote would break the command.
    if (!write(script, sql, nullptr) ||
        !run({"/bin/sh", "-c",
              std::string(kMariaDbClient) + " --no-defaults -S '" + socket + "' -u root < '" +
                  script + "'"},
             nullptr, log)) {
        *error = "the MariaDB role could not be made (" + log + ")";
        return false;
    }
    // The script holds the password in plain text and is not needed once the role exists.
    unlink(script.c_str());
    return true;
}

void DbServer::stop() {
    // This makes a repeated stop harmless and also guards the kill: after a failed fork the id is
    // -1, and kill(-1) would signal every process this one may signal.
    if (pid_ <= 0) return;
    // PostgreSQL takes SIGTERM as a request to wait for open sessions to end, so a session left
    // open can use up the whole 30 seconds before SIGKILL.
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid_, SIGKILL);
            // The killed server is still waited for, so that no zombie remains and its files are
            // no longer in use on return.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
}

}  // namespace kalvo::test
