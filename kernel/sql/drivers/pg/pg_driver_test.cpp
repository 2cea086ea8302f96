// The PostgreSQL driver against a real PostgreSQL 15 server (one for the suite), driven through
// the layer's dispatchers in the layer's order, with psql as the second client. The shim is
// loaded once per process: the loading cases each run in a child process of their own.
#include "kernel/sql/drivers/pg/pg_driver.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgparse_test_util.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_test_util.h"
#include "tests/support/db_servers.h"

namespace kalvo::test {
namespace {

// Null outside the span between SetUpTestSuite and TearDownTestSuite. psql, salesDatabase and the
// test bodies dereference it unchecked, so none of them may run before the server has started or
// after the suite has ended.
DbServer* gServer = nullptr;
std::string gRoot;  // the suite's directory: the server's cluster and the kernel home

// Derived from gRoot at each call, so it names a real directory only once SetUpTestSuite has
// filled gRoot and made the directory with its link to the shim.
std::string homeWithShim() { return gRoot + "/home"; }

// Answers what the command wrote to its standard output, with trailing line ends cut so that a
// result compares directly with a literal such as "42". The exit status is dropped, and a pipe
// that can't be opened gives an empty text, so a caller can judge the outcome by the text alone.
std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// One statement through psql, unaligned and without headers.
std::string psql(const std::string& statement) {
    // These four characters keep their meaning inside double quotes and need a backslash. Without
    // it the "$$" around the body of the trigger function in the shift test would be replaced by
    // the shell's process number before psql saw it.
    std::string sql;  // within the shell's double quotes
    for (char ch : statement) {
        if (ch == '$' || ch == '"' || ch == '\\' || ch == '`') sql += '\\';
        sql += ch;
    }
    // The options skip the user's start-up file and strip headers and alignment, so a single value
    // comes back bare and several rows come back one per line. Error output is joined to the
    // answer: a failed statement makes the comparison in the test fail with the server's message
    // in view.
    return shell("PGPASSWORD='" + gServer->password() +
                 "' /usr/lib/postgresql/15/bin/psql -X -q -A -t -h 127.0.0.1 -p " +
                 std::to_string(gServer->port()) + " -U " + gServer->user() + " -d " +
                 gServer->database() + " -c \"" + sql + "\" 2>&1");
}

// Fixture for the tests that use the built shim. The server and the kernel home belong to the
// suite and are shared by its tests, so a test makes its own tables through psql and drops them at
// its end.
class PgDriverTest : public SqlBaseTest {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/pgdrvXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        gRoot = tmpl;
        // mkdtemp creates the directory for its owner alone. Mode 0711 lets other accounts pass
        // through to the paths below it, where the cluster lies, without letting them list it.
        chmod(gRoot.c_str(), 0711);
        ASSERT_EQ(mkdir(homeWithShim().c_str(), 0755), 0);
        // The driver looks for the fixed name libpgshim.so in its home. Linking the built library
        // under that name lets the loading cases offer other builds the same way from homes of
        // their own.
        ASSERT_EQ(symlink(KALVO_BIN_pgshim, (homeWithShim() + "/libpgshim.so").c_str()), 0);
        gServer = new DbServer;
        std::string error;
        ASSERT_TRUE(gServer->start(DbServer::Kind::kPostgres, gRoot + "/pg", &error)) << error;
        // The server may still be starting up when it first listens.
        for (int i = 0; i < 100 && psql("SELECT 6*7") != "42"; ++i) usleep(100000);
        // The loop above gives up after 100 tries with a tenth of a second between them. Asking
        // once more turns a server that never came up into a failure of the set-up that shows what
        // psql said.
        ASSERT_EQ(psql("SELECT 6*7"), "42");
    }
    // The server goes first because its cluster lies below gRoot; removing the directory earlier
    // would take the files from under a running server.
    static void TearDownTestSuite() {
        delete gServer;
        gServer = nullptr;
        shell("rm -rf '" + gRoot + "'");
    }

    // Settings for the layer, one per line. The text ends in a line end so that a caller can
    // append more, as the shift tests do with salesDatabase().
    static std::string homeProperty(const std::string& home) {
        return "kalvo.virtualMachine.database.driver.general.cursors=128\n"
               "kalvo.virtualMachine.vm.public.home=" + home + "\n";
    }

public:
    // Public because inChild is a free function and could not reach a protected member. The home
    // is a parameter here, unlike in withLayer, since the loading cases each bring a different
    // one.
    std::string runChild(const std::string& home, const std::function<void()>& body) {
        return inThread(15, homeProperty(home), body, false);
    }

protected:
    // Runs `body` on a layer thread whose kernel home holds the built shim.
    std::string withLayer(const std::function<void()>& body, int level = 15) {
        // The answer is the trace of the run, which callers search after the body has ended;
        // inside the body it is not yet available.
        return inThread(level, homeProperty(homeWithShim()), body);
    }
};

// A connection of the driver, opened with `collation` and wait-on-lock `wait`.
struct Conn {
    // Handed to dbApiOpenConn by address, so it is a member that lives as long as the connection
    // and not a local of the constructor.
    DbCb cb{};
    DbApi* h = nullptr;
    // 0 when the connection opened, else the status from the kernel's error block. The constructor
    // asserts nothing, so a test has to check this before it uses the handle, which stays null
    // after a failed open.
    int32_t status = 0;
    std::string text;

    explicit Conn(const std::string& connection, const char* collation = "7", int16_t wait = 1) {
        cb.nDb = -1;
        cb.pErrCB = qgDbMgrErrCB();
        // Resets the error block before the open, so that the status and text read after a failure
        // belong to this attempt and not to an earlier one on the same thread.
        qgDbMgrInitErrCB();
        status = statusOf(
            [&] { h = dbApiOpenConn(PGRESClass(), &cb, connection.c_str(), collation, wait); });
        if (status) {
            // The value of statusOf only tells that the call failed. The number the tests compare,
            // such as QGRC_NOCONNECT, is the one in the error block, so it replaces the first.
            status = qgDbMgrErrCB()->status;
            text = qgDbMgrErrCB()->pText;
        }
    }
    // The connection is closed before the class is given up, and the class is given up even when
    // the open failed. A Command declared after its Conn is destroyed before it, so its blocks are
    // freed while the connection still exists.
    ~Conn() {
        if (h) dbApiCloseConn(&h);
        PGRESExitClass();
    }
};

// A command with its parameter block: the table it is named after and its command type.
struct Command {
    PrmCB prm{};
    CmdCB owner{};
    DbCmd* cmd = nullptr;
    DbSqlda* in = nullptr;
    DbSqlda* out = nullptr;
    SmartBuf* text = nullptr;
    // Owns the bytes that the bound input variables point at. They have to stay unchanged in place
    // until the statement has run, so bind is the only method that replaces them.
    std::vector<std::vector<char>> inputs;
    std::vector<std::vector<char>> outputs;
    // Sized once and never grown, because bind hands out the addresses of single elements. bind
    // writes by index without a check, so a call may carry at most 16 values.
    std::vector<int16_t> inInd = std::vector<int16_t>(16);
    std::vector<int16_t> outInd = std::vector<int16_t>(16);
    DbApi* h;

    // Builds the chain by which the driver finds the table name and command type of a statement.
    // The tests pass type 1 for selects, 2 for updates, 3 for inserts and 4 for deletes, and 0
    // with an empty table name for queries on the session itself.
    Command(DbApi* hDB, const char* table, int16_t type, bool forUpdate = false) : h(hDB) {
        snprintf(prm.Prm.cTabName, sizeof prm.Prm.cTabName, "%s", table);
        prm.Prm.nCmdType = type;
        // Marks the command as a select for update. The lock test sets it together with a
        // statement that itself ends in FOR UPDATE NOWAIT; the flag does not change the SQL text
        // here.
        if (forUpdate) prm.Prm.fAccess |= FACCESS_LOCK;
        // The chain points into this object, so a Command has to stay where it was built. A copy
        // would point at the original's parameter block and free the same handles a second time.
        owner.pPrmCB = &prm;
        cmd = dbApiCmd(h);
        cmd->owner = &owner;
        in = dbApiSqlda(h, 8);
        out = dbApiSqlda(h, 8);
        text = SmartBuf_Create(256, 50, 0);
    }
    ~Command() {
        SmartBuf_Delete(&text);
        dbApiSqldaFree(&in);
        dbApiSqldaFree(&out);
        // The driver keeps a freed command until its connection closes: it must not point at
        // this owner once the owner is gone, as the layer's commands unlink theirs.
        if (cmd) cmd->owner = nullptr;
        dbApiCmdFree(&cmd);
    }
    // Parse of `sql` (parameters written "$n::type" by the caller).
    int32_t parse(const std::string& sql) {
        // One buffer serves each parse of the command, so it is initialised before the new text
        // goes in; the statement test parses three texts in a row through the same command.
        SmartBuf_Init(text);
        SmartBuf_PutBytes(text, sql.data(), int32_t(sql.size()));
        SmartBuf_Terminate(text);
        return call([&] { return dbApiCmdParse(cmd, text); });
    }
    // Binds the inputs (type, value; indicator -1 for a NULL, -2 for an empty field) and
    // output columns (type, length).
    void bind(const std::vector<std::pair<int32_t, std::string>>& values,
              const std::vector<std::pair<int32_t, int32_t>>& columns,
              const std::vector<int16_t>& indicators = {}) {
        // The reset comes before the assign below it, which frees the buffers that the variables
        // of an earlier bind pointed at. The output block further down follows the same order.
        dbApiSqldaReset(in, 3);
        inputs.assign(values.size(), {});
        for (size_t i = 0; i < values.size(); ++i) {
            inputs[i].assign(values[i].second.begin(), values[i].second.end());
            // The terminator is stored but not counted: "A001" takes five bytes and is bound with
            // length 4.
            inputs[i].push_back('\0');
            // The indicator list may be shorter than the value list, or left out; values beyond
            // its end get 0 and are taken as they stand.
            inInd[i] = i < indicators.size() ? indicators[i] : 0;
            dbApiSqldaBind(in, nullptr, values[i].first, inputs[i].data(),
                           int32_t(values[i].second.size()), 0, 0, &inInd[i]);
        }
        dbApiSqldaReset(out, 5);
        outputs.assign(columns.size(), {});
        for (size_t i = 0; i < columns.size(); ++i) {
            // Filled with '#' so that a column the driver did not write is recognisable. A field
            // of length 4 starts as five '#' and holds "A001#" after a fetch; blanks in a result
            // therefore come from the driver.
            outputs[i].assign(size_t(columns[i].second) + 1, '#');
            dbApiSqldaBind(out, nullptr, columns[i].first, outputs[i].data(), columns[i].second,
                           0, 0, &outInd[i]);
        }
        // Drops the marks left by an earlier bind before both blocks are bound anew. Commands are
        // bound repeatedly: the insert loop binds once per row, and the lost-cursor test binds its
        // select again before it runs it a second time.
        cmd->flags &= ~(DBCMD_INBOUND | DBCMD_OUTBOUND);
        dbApiCmdIBind(cmd, in);
        dbApiCmdOBind(cmd, out);
    }
    // The translated status of a failed call, 0 when it succeeded; `result` its answer.
    int32_t call(const std::function<int64_t()>& fn, int64_t* result = nullptr) {
        // Clears the error block first, so that a status read below was set by this call. After a
        // failure the block stays filled, and a test can still read its text.
        qgDbMgrInitErrCB();
        int64_t r = 0;
        const int32_t st = statusOf([&] { r = fn(); });
        // Written after a failure too, and then 0, since the assignment inside the lambda was
        // never reached. A caller has to look at the returned status before it trusts the count.
        if (result) *result = r;
        return st ? qgDbMgrErrCB()->status : 0;
    }
    int32_t exec(int64_t* rows = nullptr) { return call([&] { return dbApiCmdExec(cmd); }, rows); }
    // Runs the select and brings its first row into the output buffers; each later fetch
    // overwrites them with the next row. Reading three rows thus takes one execFetch and two
    // fetches, and a third fetch answers QGRC_NODATA.
    int32_t execFetch() { return call([&] { return dbApiCmdExecFetch(cmd); }); }
    int32_t fetch() { return call([&] { return dbApiCmdFetch(cmd); }); }
    // The whole field at its bound width, padding included and the extra byte left off. Expected
    // values have to carry the blanks: a number in a field of 10 compares with "   1234.50".
    std::string column(size_t i) const {
        return std::string(outputs[i].data(), outputs[i].size() - 1);
    }
};

// The commit counterpart of Command::call: it clears the error block, commits and answers the
// translated status, or 0. The text of a refused commit can be read from the block afterwards.
int32_t commitOf(DbApi* h) {
    qgDbMgrInitErrCB();
    return statusOf([&] { dbApiCommit(h, 0); }) ? qgDbMgrErrCB()->status : 0;
}
// Tests call this after a provoked failure as well, because the failed statement leaves the
// transaction aborted and the next case on the same connection needs a new one.
int32_t rollbackOf(DbApi* h) {
    qgDbMgrInitErrCB();
    return statusOf([&] { dbApiRollback(h, 0); }) ? qgDbMgrErrCB()->status : 0;
}

// ---- loading: each case in a fresh process -------------------------------------------------
// Runs `body` in a child process (on a layer thread, home `home`); the child's exit status
// is 0 when every expectation of `body` held.
int inChild(PgDriverTest* test, const std::string& home, const std::function<bool()>& body,
            std::string* trace) {
    // Chosen before the fork so that both processes know the name. The child works on a copy of
    // the memory, so its trace can reach the parent only through a file; the random part keeps
    // several children of one process apart.
    const std::string out = gRoot + "/child-" + std::to_string(getpid()) + "-" +
                            std::to_string(rand()) + ".txt";
    // Output still buffered at the fork would exist in both processes and could appear twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Stays false unless the body runs to its end and says otherwise, so a body that is left
        // early counts as failed.
        bool ok = false;
        std::string t = test->runChild(home, [&] { ok = body(); });
        FILE* f = fopen(out.c_str(), "w");
        if (f) {
            fwrite(t.data(), 1, t.size(), f);
            fclose(f);
        }
        // _exit ends the child at once. Returning would carry on with the test run in the child,
        // and its TearDownTestSuite would stop the server and remove the directory the parent is
        // still using.
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    *trace = readFile(out);
    // 99 stands for a child that did not exit by itself, for instance one killed by a signal, and
    // so differs from the 0 and 1 the child gives. The starting value -1 also leads here if
    // waitpid fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A forked child inherits a load its parent has already made, so these cases count on a parent
// that has not yet opened a connection. gtest runs suites in the order of their first test unless
// told to shuffle, which puts this one before PgDriverTest. It inherits the suite set-up and so
// starts a server and directory of its own.
class PgLoadTest : public PgDriverTest {};

// A failed gtest expectation in the child would not be counted by the parent. This prints the name
// of the failed condition and hands the condition back, so that calls joined by && stop at the
// first failure and give the child's exit status.
bool childCheck(bool condition, const char* what) {
    if (!condition) fprintf(stderr, "child: %s failed\n", what);
    return condition;
}

TEST_F(PgLoadTest, AMissingShimFailsEveryConnectionWithOneLoad) {
    const std::string home = path("empty-home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    std::string trace;
    const int rc = inChild(
        this, home,
        [&] {
            Conn first(gServer->connection());
            // The second attempt shows that the failure is remembered: it has to end with the same
            // status and the same text while the load counter stays at 1.
            Conn second(gServer->connection());
            // The error text must begin with this and be longer than it, which demands a reason
            // after the colon without fixing the loader's wording.
            const std::string prefix =
                "Problem loading shared library " + home + "/libpgshim.so : ";
            return childCheck(first.status == QGRC_LIBLOAD, "first -373") &&
                   childCheck(first.text.rfind(prefix, 0) == 0 && first.text.size() > prefix.size(),
                              "load text") &&
                   childCheck(second.status == QGRC_LIBLOAD, "second -373") &&
                   childCheck(second.text == first.text, "second text") &&
                   childCheck(pgresShimLoadAttempts() == 1, "one load");
        },
        &trace);
    EXPECT_EQ(rc, 0) << trace;
    EXPECT_NE(trace.find("Could not load KALVO PostgreSQL shared library [ " + home +
                         "/libpgshim.so ]"),
              std::string::npos);
}

TEST_F(PgLoadTest, AShimLackingAnEntryFailsForTheProcess) {
    const std::string home = path("lacking-home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    // This build can be opened but lacks one function, so the failure comes while the entries are
    // bound and not while the library is loaded. The load counter is 1 all the same, and the
    // second connection must not try again.
    ASSERT_EQ(symlink(KALVO_BIN_pgshim_lacking_ftype, (home + "/libpgshim.so").c_str()), 0);
    std::string trace;
    const int rc = inChild(
        this, home,
        [&] {
            Conn first(gServer->connection());
            Conn second(gServer->connection());
            return childCheck(first.status == QGRC_LIBLOAD, "first -373") &&
                   childCheck(first.text.find("missing entry zmPQftype") != std::string::npos,
                              "missing entry text") &&
                   childCheck(second.status == QGRC_LIBLOAD, "second -373") &&
                   childCheck(pgresShimLoadAttempts() == 1, "one load");
        },
        &trace);
    EXPECT_EQ(rc, 0) << trace;
    EXPECT_NE(trace.find("Could not load functions from KALVO PostgreSQL shared library"),
              std::string::npos);
}

TEST_F(PgLoadTest, AHomeTooLongForThePathFailsWithoutCuttingIt) {
    // The loop stops at 380 characters or more. With the 13 characters of "/libpgshim.so" the path
    // has at least 393, beyond the limit of 382 that the driver accepts.
    std::string home = path("h");
    while (home.size() < 380) home += "/dddddddddddddddddddd";
    ASSERT_EQ(system(("mkdir -p '" + home + "'").c_str()), 0);
    // A working shim does lie at the full path, so the expected failure can't come from an absent
    // file; the length alone is left as the cause.
    ASSERT_EQ(symlink(KALVO_BIN_pgshim, (home + "/libpgshim.so").c_str()), 0);
    std::string trace;
    const int rc = inChild(
        this, home,
        [&] {
            Conn c(gServer->connection());
            return childCheck(c.status == QGRC_LIBLOAD, "-373") &&
                   childCheck(c.h == nullptr, "no connection");
        },
        &trace);
    EXPECT_EQ(rc, 0) << trace;
}

TEST_F(PgLoadTest, TwoThreadsConnectingAtOnceLoadOnce) {
    std::string trace;
    const int rc = inChild(
        this, homeWithShim(),
        [&] {
            // Each thread writes its own element. Starting at -1 makes a thread that never got as
            // far as connecting fail the check for 0.
            int32_t status[2] = {-1, -1};
            std::thread other([&] {
                // runChild prepared the layer for its own thread only, so this one sets up its
                // trace and settings and starts the layer itself, and ends both again below.
                startTrace("kalvo.virtualMachine.trace.level.misc=1\n" +
                           homeProperty(homeWithShim()));
                qgSqlBaseStartup();
                {
                    // Held in a block of its own so that the connection is closed before the layer
                    // of this thread is shut down.
                    Conn c(gServer->connection());
                    status[1] = c.status;
                }
                qgSqlBaseShutdown();
                thTermThreadLocals();
            });
            {
                Conn c(gServer->connection());
                status[0] = c.status;
            }
            // Both results are read after the join; before it the other thread might still be
            // writing its element.
            other.join();
            return childCheck(status[0] == 0 && status[1] == 0, "both connect") &&
                   childCheck(pgresShimLoadAttempts() == 1, "one load");
        },
        &trace);
    EXPECT_EQ(rc, 0) << trace;
}

// Statuses no server gives for a statement it runs: through a shim that scripts them.
TEST_F(PgLoadTest, ResultStatusesNoServerGivesFailTheStatement) {
    const std::string home = path("scripted-home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    const std::string shim = home + "/libpgshim.so";
    ASSERT_EQ(symlink(KALVO_BIN_pgshim_scripted_status, shim.c_str()), 0);
    // Made through psql before the fork. Each psql call commits on its own, so the child's
    // connection finds the table and its row.
    psql("CREATE TABLE scripted (id varchar(4))");
    psql("INSERT INTO scripted VALUES ('A001')");
    std::string trace;
    const int rc = inChild(
        this, home,
        [&] {
            Conn c(gServer->connection());
            if (!childCheck(c.status == 0, "connects")) return false;
            // RTLD_NOLOAD answers a handle only for a library that is already loaded. This proves
            // that the driver took the scripted shim and makes the forced status act on the very
            // copy the driver calls, which is why a connection has to be opened first.
            void* module = dlopen(shim.c_str(), RTLD_NOW | RTLD_NOLOAD);
            auto force = module ? reinterpret_cast<void (*)(int)>(dlsym(module, "fakePgForceStatus"))
                                : nullptr;
            if (!childCheck(force != nullptr, "the scripted shim is the loaded one")) return false;
            struct Case {
                int status;  // the result status the shim answers
                int32_t expected;
                const char* what;
            } const cases[] = {
                {PGRES_EMPTY_QUERY, QGRC_INVALIDSQL, "an empty query"},
                {PGRES_BAD_RESPONSE, QGRC_DBERROR, "a bad response"},
                {PGRES_NONFATAL_ERROR, QGRC_DRVFAIL340, "a non-fatal error"},
            };
            bool ok = true;
            for (const Case& k : cases) {
                Command sel(c.h, "SCRIPTED", 1);
                if (!childCheck(sel.parse("SELECT id FROM scripted") == 0, "parse")) return false;
                sel.bind({}, {{SQLTYPE_CHAR, 4}});
                // Forced around the execution alone. The parse before it has to succeed, and the
                // -1 right after it lets the destructor of the command and the next parse see the
                // server's real statuses again.
                force(k.status);
                const int32_t got = sel.execFetch();
                force(-1);
                if (got != k.expected) fprintf(stderr, "child: %s gave %d\n", k.what, int(got));
                // The check stands before "&& ok" so that it runs even when an earlier case has
                // failed, and each wrong status is reported.
                ok = childCheck(got == k.expected, k.what) && ok;
            }
            // The connection goes on: the same select reads its row.
            Command sel(c.h, "SCRIPTED", 1);
            ok = childCheck(sel.parse("SELECT id FROM scripted") == 0, "parse again") && ok;
            sel.bind({}, {{SQLTYPE_CHAR, 4}});
            ok = childCheck(sel.execFetch() == 0 && sel.column(0) == "A001", "the row after") && ok;
            return ok;
        },
        &trace);
    EXPECT_EQ(rc, 0) << trace;
    psql("DROP TABLE scripted");
}

// ---- connections ---------------------------------------------------------------------------
TEST_F(PgDriverTest, ConnectionTexts) {
    const std::string pw = gServer->password();
    const std::string port = std::to_string(gServer->port());
    const std::string db = gServer->database();
    struct Case {
        std::string connection;
        int32_t status;
        std::string text;   // part of the error text
        std::string trace;  // part of the trace
    };
    // A port of 0 is replaced by 5432, as the trace of the second case shows, and the attempt
    // fails there. The third text has no port at all and is refused while it is parsed. Both end
    // in the same status and differ in text and trace.
    const std::vector<Case> cases = {
        {"kalvo/" + pw + "@127.0.0.1:" + port + "/" + db, 0, "",
         "[kalvo@127.0.0.1:" + port + "/" + db + "]"},
        {"kalvo/" + pw + "@127.0.0.1:0/" + db, QGRC_NOCONNECT, "", "[kalvo@127.0.0.1:5432/"},
        {"kalvo/" + pw + "@127.0.0.1/" + db, QGRC_NOCONNECT, "Bad connection string",
         "parse connection string failed"},
        {"kalvo/wrongpass@127.0.0.1:" + port + "/" + db, QGRC_NOCONNECT,
         "password authentication failed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        // The trace is complete when withLayer returns, so it is searched outside the body, for
        // the parsed parts that must be there and for the passwords that must not.
        const std::string trace = withLayer([&] {
            Conn conn(c.connection);
            EXPECT_EQ(conn.status, c.status);
            EXPECT_NE(conn.text.find(c.text), std::string::npos) << conn.text;
            // A handle may exist exactly when the status is 0, so a failed open must not leave one
            // behind.
            EXPECT_EQ(conn.h != nullptr, c.status == 0);
        });
        EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        EXPECT_EQ(trace.find(pw), std::string::npos) << "the password is traced";
        EXPECT_EQ(trace.find("wrongpass"), std::string::npos) << "the password is traced";
    }
}

TEST_F(PgDriverTest, SessionIsReadCommittedAndHighCharactersFollowTheCollation) {
    withLayer([&] {
        for (const auto& [collation, high] :
             std::vector<std::pair<const char*, int>>{{"7", 'z'}, {"8", 252}, {"A", 'A'}}) {
            Conn c(gServer->connection(), collation);
            ASSERT_EQ(c.status, 0) << c.text;
            // Converted to int so that a mismatch prints numbers; 252 lies outside ASCII and might
            // not show as a character.
            EXPECT_EQ(int(dbApiGetDfltHiChar(c.h)), high) << collation;
            Command q(c.h, "", 0);
            ASSERT_EQ(q.parse("SELECT current_setting('transaction_isolation')"), 0);
            q.bind({}, {{SQLTYPE_CHAR, 20}});
            ASSERT_EQ(q.execFetch(), 0);
            // The setting has 14 characters and the field 20, so six blanks follow.
            EXPECT_EQ(q.column(0), "read committed      ");
        }
    });
}

// ---- statements ----------------------------------------------------------------------------
TEST_F(PgDriverTest, NamedStatementsAreReusedAndRenamedAfterAChange) {
    psql("CREATE TABLE orders (id varchar(4) primary key, amount numeric)");
    const std::string trace = withLayer([&] {
        Conn c(gServer->connection());
        ASSERT_EQ(c.status, 0) << c.text;
        const std::string select = "SELECT id FROM orders WHERE id = $1::varchar";
        {
            Command a(c.h, "ORDERS", 1);
            ASSERT_EQ(a.parse(select), 0);
            Command b(c.h, "ORDERS", 1);
            ASSERT_EQ(b.parse(select + " ORDER BY id"), 0);
            // This query is itself prepared before it runs and so finds its own name in the view.
            // With an empty table name that is the bare number "3".
            Command check(c.h, "", 0);
            ASSERT_EQ(check.parse("SELECT string_agg(name, ',' ORDER BY name) FROM "
                                  "pg_prepared_statements"),
                      0);
            check.bind({}, {{SQLTYPE_CHAR, 40}});
            ASSERT_EQ(check.execFetch(), 0);
            // The number counts the commands of the connection across tables: the first two took
            // ORDERS1 and ORDERS2, this query 3. Sorted by name, the list starts with
            // "3,ORDERS1,ORDERS", which is 16 characters.
            EXPECT_EQ(check.column(0).substr(0, 16), "3,ORDERS1,ORDERS");
            EXPECT_NE(check.column(0).find("ORDERS2"), std::string::npos);
            ASSERT_EQ(a.parse(select), 0);                  // the same text: reused
            ASSERT_EQ(a.parse(select + " AND amount > 0"), 0);  // changed: prepared anew
            // Bound after the second change of text, so it runs the statement prepared anew and
            // shows that its parameter still works. The table is empty, hence no data.
            a.bind({{SQLTYPE_CHAR, "A001"}}, {{SQLTYPE_CHAR, 4}});
            EXPECT_EQ(a.execFetch(), QGRC_NODATA);
        }
        // A freed command stays the connection's (its Free does nothing) with its statement;
        // a new command on the table takes a name no other command holds.
        Command second(c.h, "ORDERS", 1);
        ASSERT_EQ(second.parse(select), 0);
        {
            Command freed(c.h, "ORDERS", 1);
            ASSERT_EQ(freed.parse(select), 0);
        }
        // The trailing blank makes the text differ from the earlier ones, yet it is a new command
        // that gets a new name either way.
        Command again(c.h, "ORDERS", 1);
        ASSERT_EQ(again.parse(select + " "), 0);
        Command check(c.h, "", 0);
        ASSERT_EQ(check.parse("SELECT string_agg(name, ',' ORDER BY name) FROM "
                              "pg_prepared_statements WHERE name LIKE 'ORDERS%'"),
                  0);
        check.bind({}, {{SQLTYPE_CHAR, 40}});
        ASSERT_EQ(check.execFetch(), 0);
        // ORDERS1 is there although it was deallocated, since the changed statement was prepared
        // again under the same name. ORDERS4, ORDERS5 and ORDERS6 belong to the three later
        // commands, the one already out of scope among them; 3 went to the first query on the
        // view. The list has 39 characters, so one blank fills the field of 40.
        EXPECT_EQ(check.column(0), "ORDERS1,ORDERS2,ORDERS4,ORDERS5,ORDERS6 ");
    });
    EXPECT_NE(trace.find("PGRESCmdParse: Reusing Statement ORDERS1"), std::string::npos) << trace;
    EXPECT_NE(trace.find("PGRESCmdParse: Deallocating Statement ORDERS1"), std::string::npos);
    psql("DROP TABLE orders");
}

// ---- transactions and row counts ------------------------------------------------------------
TEST_F(PgDriverTest, WritesAreSeenAfterCommitAndGoneAfterRollbackAndCountTheirRows) {
    psql("CREATE TABLE items (id varchar(4) primary key, qty numeric)");
    withLayer([&] {
        Conn c(gServer->connection());
        ASSERT_EQ(c.status, 0) << c.text;
        {
            // A commit with nothing open sends nothing: the backend's last statement stays.
            Command pid(c.h, "", 0);
            ASSERT_EQ(pid.parse("SELECT pg_backend_pid()"), 0);
            pid.bind({}, {{SQLTYPE_CHAR, 12}});
            ASSERT_EQ(pid.execFetch(), 0);
            std::string backend = pid.column(0);
            // The field arrives padded to 12 characters. The blanks are cut so that the process
            // number goes into the next query by itself.
            backend.erase(backend.find_last_not_of(' ') + 1);
            EXPECT_EQ(commitOf(c.h), 0);
            // pg_stat_activity shows the last statement a backend received. Had the commit been
            // sent, "COMMIT" would stand here in place of the select.
            EXPECT_EQ(psql("SELECT query FROM pg_stat_activity WHERE pid = " + backend),
                      "SELECT pg_backend_pid()");
        }
        Command ins(c.h, "ITEMS", 3);
        ASSERT_EQ(ins.parse("INSERT INTO items VALUES ($1::varchar, $2::numeric)"), 0);
        for (const char* id : {"A001", "A002", "A003"}) {
            // The number is given as a record holds it, right-aligned with leading blanks, and has
            // to reach the numeric column as 5.
            ins.bind({{SQLTYPE_CHAR, id}, {SQLTYPE_NUMBER, "   5"}}, {});
            int64_t rows = -1;
            ASSERT_EQ(ins.exec(&rows), 0);
            EXPECT_EQ(rows, 1);
        }
        // Counted by the second client, which can't see uncommitted rows: 0 here and 3 after the
        // commit shows that the driver opened a transaction by itself at the first insert.
        EXPECT_EQ(psql("SELECT count(*) FROM items"), "0");
        EXPECT_EQ(commitOf(c.h), 0);
        EXPECT_EQ(psql("SELECT count(*) FROM items"), "3");

        struct Case {
            const char* sql;
            int16_t type;
            int64_t rows;
        };
        // An update that matches nothing must answer 0 without an error, and not the 1 used when
        // no count is reported. The delete removes A002 and A003, hence 2.
        for (const Case& k : {Case{"UPDATE items SET qty = 1 WHERE id = 'NONE'", 2, 0},
                              Case{"UPDATE items SET qty = qty + 1", 2, 3},
                              Case{"DELETE FROM items WHERE id > 'A001'", 4, 2}}) {
            Command w(c.h, "ITEMS", k.type);
            ASSERT_EQ(w.parse(k.sql), 0);
            w.bind({}, {});
            int64_t rows = -1;
            ASSERT_EQ(w.exec(&rows), 0) << k.sql;
            EXPECT_EQ(rows, k.rows) << k.sql;
        }
        // The update and the delete share one transaction, so this one rollback brings back the
        // two deleted rows.
        EXPECT_EQ(rollbackOf(c.h), 0);
        EXPECT_EQ(psql("SELECT count(*) FROM items"), "3");
    });
    psql("DROP TABLE items");
}

TEST_F(PgDriverTest, AFetchOnASelectThatCommitResetIsALostCursor) {
    psql("CREATE TABLE seqs (id varchar(2) primary key)");
    psql("INSERT INTO seqs VALUES ('01'), ('02'), ('03')");
    const std::string trace = withLayer([&] {
        Conn c(gServer->connection());
        ASSERT_EQ(c.status, 0) << c.text;
        Command sel(c.h, "SEQS", 1);
        ASSERT_EQ(sel.parse("SELECT id FROM seqs ORDER BY id"), 0);
        sel.bind({}, {{SQLTYPE_CHAR, 2}});
        ASSERT_EQ(sel.execFetch(), 0);
        EXPECT_EQ(sel.column(0), "01");
        Command upd(c.h, "SEQS", 2);
        // The update changes no value. It is here because a write opens the transaction; a commit
        // with nothing open sends nothing and would not cost the select its result.
        ASSERT_EQ(upd.parse("UPDATE seqs SET id = id WHERE id = '01'"), 0);
        upd.bind({}, {});
        ASSERT_EQ(upd.exec(), 0);
        EXPECT_EQ(commitOf(c.h), 0);
        EXPECT_EQ(sel.fetch(), QGRC_CSRLOSTCUR);  // never the first row again
        // Read again, to the end.
        sel.bind({}, {{SQLTYPE_CHAR, 2}});
        // The first row again, 01. The two fetches after it bring 02 and 03, and the next one has
        // to report the end.
        ASSERT_EQ(sel.execFetch(), 0);
        EXPECT_EQ(sel.fetch(), 0);
        EXPECT_EQ(sel.fetch(), 0);
        EXPECT_EQ(sel.column(0), "03");
        EXPECT_EQ(sel.fetch(), QGRC_NODATA);
    });
    // The trace is long, so it is printed only when one of the checks above has failed.
    if (HasFailure()) ADD_FAILURE() << trace;
    psql("DROP TABLE seqs");
}

// ---- errors --------------------------------------------------------------------------------
TEST_F(PgDriverTest, ProvokedErrors) {
    psql("CREATE TABLE errs (id varchar(4) primary key)");
    psql("INSERT INTO errs VALUES ('A001')");
    withLayer([&] {
        Conn c(gServer->connection());
        ASSERT_EQ(c.status, 0) << c.text;
        {
            Command dup(c.h, "ERRS", 3);
            ASSERT_EQ(dup.parse("INSERT INTO errs VALUES ('A001')"), 0);
            dup.bind({}, {});
            EXPECT_EQ(dup.exec(), QGRC_CONSTRAINT);
            // The failed insert left the transaction aborted. Without the rollback the next
            // statement on this connection would be refused for that reason and not for its own.
            EXPECT_EQ(rollbackOf(c.h), 0);
        }
        {
            Command bad(c.h, "ERRS", 1);
            // The statement is prepared on the server during the parse, so the syntax error
            // appears here, before anything is bound or run.
            EXPECT_EQ(bad.parse("SELEC id FROM errs"), QGRC_INVALIDSQL);
        }
        {
            Command none(c.h, "ERRS", 1);
            ASSERT_EQ(none.parse("SELECT id FROM errs WHERE id = 'NONE'"), 0);
            none.bind({}, {{SQLTYPE_CHAR, 4}});
            EXPECT_EQ(none.execFetch(), QGRC_NODATA);
        }
        {
            Command empty(c.h, "ERRS", 2);
            // Preparing a blank text succeeds; the server reports an empty query only when it is
            // run. The command type is that of an update, so a transaction is open by then and has
            // to be rolled back.
            ASSERT_EQ(empty.parse(" "), 0);
            empty.bind({}, {});
            EXPECT_EQ(empty.exec(), QGRC_INVALIDSQL);  // an empty query
            EXPECT_EQ(rollbackOf(c.h), 0);
        }
        {
            // Commit after a failed insert: the transaction was rolled back, and says so.
            Command ok(c.h, "ERRS", 3);
            ASSERT_EQ(ok.parse("INSERT INTO errs VALUES ('B001')"), 0);
            ok.bind({}, {});
            ASSERT_EQ(ok.exec(), 0);
            Command dup(c.h, "ERRS", 3);
            ASSERT_EQ(dup.parse("INSERT INTO errs VALUES ('A001')"), 0);
            dup.bind({}, {});
            EXPECT_EQ(dup.exec(), QGRC_CONSTRAINT);
            EXPECT_EQ(commitOf(c.h), QGRC_DBERROR);
            EXPECT_STREQ(qgDbMgrErrCB()->pText, "transaction rolled back after an earlier error");
            // The first insert had succeeded, but it shares the transaction with the failed one
            // and is lost with it. That is why the commit above must raise an error and not pass
            // in silence.
            EXPECT_EQ(psql("SELECT count(*) FROM errs WHERE id = 'B001'"), "0");
            EXPECT_EQ(commitOf(c.h), 0);  // the next unit starts clean
        }
    });
    psql("DROP TABLE errs");
}

TEST_F(PgDriverTest, ALockedRowIsRetriedKeepingEarlierWrites) {
    // With a write before it the select runs after a savepoint and its retry rolls back to it;
    // without, the retry rolls back the transaction the select began.
    for (bool writeFirst : {true, false}) {
        SCOPED_TRACE(writeFirst ? "after a write" : "first in its transaction");
        // Recreated for each pass, so that the row N001 of the first pass can't be counted in the
        // second.
        psql("DROP TABLE IF EXISTS locks; CREATE TABLE locks (id varchar(4) primary key, v "
             "numeric); INSERT INTO locks VALUES ('L001', 1)");
        withLayer([&] {
            Conn c(gServer->connection(), "7", 0);
            ASSERT_EQ(c.status, 0) << c.text;
            Command ins(c.h, "LOCKS", 3);
            if (writeFirst) {
                ASSERT_EQ(ins.parse("INSERT INTO locks VALUES ('N001', 2)"), 0);
                ins.bind({}, {});
                ASSERT_EQ(ins.exec(), 0);
            }
            // A second client holds the row for update for three seconds.
            const std::string holder =
                "PGPASSWORD='" + gServer->password() +
                "' /usr/lib/postgresql/15/bin/psql -X -q -h 127.0.0.1 -p " +
                std::to_string(gServer->port()) + " -U kalvo -d " + gServer->database() +
                " -c \"BEGIN; SELECT * FROM locks WHERE id = 'L001' FOR UPDATE; SELECT "
                "pg_sleep(3); COMMIT;\" >/dev/null 2>&1 &";
            // The command ends in "&", so system returns before the other client holds its lock.
            // The loop below waits until pg_locks shows the RowShareLock that a select for update
            // takes on its table, for 50 tries at most.
            ASSERT_EQ(system(holder.c_str()), 0);
            for (int i = 0; i < 50 && psql("SELECT count(*) FROM pg_locks WHERE mode = "
                                           "'RowShareLock' AND relation = 'locks'::regclass") ==
                                          "0";
                 ++i) {
                usleep(100000);
            }
            Command lock(c.h, "LOCKS", 1, true);
            // NOWAIT makes the server refuse a locked row at once. Without it the first attempt
            // would wait out the other client's three seconds and never see QGRC_LOCKED.
            ASSERT_EQ(lock.parse("SELECT id FROM locks WHERE id = 'L001' FOR UPDATE NOWAIT"), 0);
            lock.bind({}, {{SQLTYPE_CHAR, 4}});
            EXPECT_EQ(lock.execFetch(), QGRC_LOCKED);
            // Retried, as the kernel's lock wait does, until the holder has committed.
            int32_t retry = QGRC_LOCKED;
            // A hundred tries a tenth of a second apart give about ten seconds, well beyond the
            // three for which the row is held. Any status other than QGRC_LOCKED ends the loop and
            // is checked after it.
            for (int i = 0; i < 100 && retry == QGRC_LOCKED; ++i) {
                usleep(100000);
                // The same command runs again with neither a new parse nor a new bind, so its
                // prepared statement and its output buffers have to survive the rollback of the
                // failed attempt.
                retry = lock.execFetch();
            }
            EXPECT_EQ(retry, 0);
            EXPECT_EQ(lock.column(0), "L001");
            EXPECT_EQ(commitOf(c.h), 0);
        });
        // With the earlier write N001 must be in the table: a retry that rolled back the whole
        // transaction would have lost it. In the other pass it was never inserted.
        EXPECT_EQ(psql("SELECT count(*) FROM locks WHERE id = 'N001'"), writeFirst ? "1" : "0");
    }
    psql("DROP TABLE locks");
}

TEST_F(PgDriverTest, ATerminatedBackendIsADroppedConnection) {
    withLayer([&] {
        Conn c(gServer->connection());
        ASSERT_EQ(c.status, 0) << c.text;
        Command pid(c.h, "", 0);
        ASSERT_EQ(pid.parse("SELECT pg_backend_pid()"), 0);
        pid.bind({}, {{SQLTYPE_CHAR, 12}});
        ASSERT_EQ(pid.execFetch(), 0);
        std::string backend = pid.column(0);
        backend.erase(backend.find_last_not_of(' ') + 1);
        psql("SELECT pg_terminate_backend(" + backend + ")");
        // The terminate request only signals the backend; the pause gives it time to end before
        // the connection is used again.
        usleep(200000);
        Command q(c.h, "", 0);
        // The parse is the first thing to reach the server after the loss, so it is the call that
        // has to report the dropped connection.
        EXPECT_EQ(q.parse("SELECT 1"), QGRC_CONNDROPPED);
    });
}

// ---- record values -------------------------------------------------------------------------
TEST_F(PgDriverTest, RecordValuesOfRealColumns) {
    psql("CREATE TABLE vals (k varchar(4), t varchar(20), n numeric(8,2), d timestamp)");
    psql("INSERT INTO vals VALUES ('V1', 'abcdefghijklmnopqrst', 1234.5, '2024-01-31'), "
         "('V2', NULL, NULL, NULL)");
    withLayer([&] {
        Conn c(gServer->connection());
        ASSERT_EQ(c.status, 0) << c.text;
        Command q(c.h, "VALS", 1);
        ASSERT_EQ(q.parse("SELECT t, n, d FROM vals ORDER BY k"), 0);
        q.bind({}, {{SQLTYPE_CHAR, 10}, {SQLTYPE_NUMBER, 10}, {SQLTYPE_DATE, 8}});
        ASSERT_EQ(q.execFetch(), 0);
        EXPECT_EQ(q.column(0), "abcdefghij");  // cut to the field
        // The column has two decimals, so 1234.5 arrives as "1234.50"; its seven characters stand
        // right-aligned in the field of 10.
        EXPECT_EQ(q.column(1), "   1234.50");
        EXPECT_EQ(q.column(2), "20240131");
        // The indicator is 0 although the text was cut from 20 to 10 characters, so a caller can't
        // tell from it that anything is gone.
        EXPECT_EQ(q.outInd[0], 0);
        ASSERT_EQ(q.fetch(), 0);
        // The buffers still held the first row. Blanks here show that a NULL overwrites the whole
        // field and does not just set the indicator to -1.
        EXPECT_EQ(q.column(0), std::string(10, ' '));
        EXPECT_EQ(q.column(1), std::string(10, ' '));
        EXPECT_EQ(q.column(2), std::string(8, ' '));
        EXPECT_EQ(q.outInd[0], -1);
        EXPECT_EQ(q.outInd[1], -1);
        EXPECT_EQ(q.outInd[2], -1);
        // A number wider than its field is refused, not cut.
        Command narrow(c.h, "VALS", 1);
        ASSERT_EQ(narrow.parse("SELECT n FROM vals WHERE k = 'V1'"), 0);
        // "1234.50" needs seven characters and the field has four. Cutting it as text is cut would
        // give a different number.
        narrow.bind({}, {{SQLTYPE_NUMBER, 4}});
        EXPECT_EQ(narrow.execFetch(), QGRC_NUMOVERFLOW);
    });
    psql("DROP TABLE vals");
}

TEST_F(PgDriverTest, AnEmptyTextFieldIsStoredEmptyOnlyWhenTheDatabaseAsksForIt) {
    psql("CREATE TABLE empt (k varchar(4), t varchar(10))");
    withLayer([&] {
        Conn c(gServer->connection());
        ASSERT_EQ(c.status, 0) << c.text;
        for (int16_t handleNull : {0, 1}) {
            // Set on the open connection itself and read when the insert runs, so both settings
            // can be tried within one transaction.
            c.h->odbcHandleNull = handleNull;
            Command ins(c.h, "EMPT", 3);
            ASSERT_EQ(ins.parse("INSERT INTO empt VALUES ($1::varchar, $2::varchar)"), 0);
            // The text field is all blanks and its indicator is -2, which marks it as empty. The
            // same input is stored as NULL under the setting 0 and as an empty text under 1.
            ins.bind({{SQLTYPE_CHAR, handleNull ? "E1" : "E0"}, {SQLTYPE_CHAR, "          "}}, {},
                     {0, -2});
            ASSERT_EQ(ins.exec(), 0);
        }
        EXPECT_EQ(commitOf(c.h), 0);
    });
    // The brackets tell the two apart: joining anything to NULL gives NULL, which coalesce turns
    // into the word, while an empty text leaves "[]".
    EXPECT_EQ(psql("SELECT k || ':' || coalesce('[' || t || ']', 'NULL') FROM empt ORDER BY k"),
              "E0:NULL\nE1:[]");
    psql("DROP TABLE empt");
}

TEST_F(PgDriverTest, FetchConversionsOnHandFilledValues) {
    withLayer([&] {
        const DbApiCreateArgs args{nullptr};
        ZemoClass cls = PGRESClass();
        // Creates the handle without opening a connection. The conversion works on the bound
        // variables alone and needs no server.
        auto* h = static_cast<DbApi*>(ZemoObjCreate(nullptr, cls, &args));
        ASSERT_NE(h, nullptr);
        DbSqlda* out = dbApiSqlda(h, 4);
        dbApiSqldaReset(out, 5);
        // The arrays have exactly the bound lengths and no room for a terminator, so the checks
        // below build strings with an explicit length and don't read them as C strings.
        char text[6], number[6], date[8], stamp[14];
        // 9 is neither 0 nor -1, so the -1 expected at the end must have been written by the
        // conversion.
        int16_t ind[4] = {9, 9, 9, 9};
        dbApiSqldaBind(out, nullptr, SQLTYPE_CHAR, text, 6, 0, 0, &ind[0]);
        dbApiSqldaBind(out, nullptr, SQLTYPE_NUMBER, number, 6, 0, 0, &ind[1]);
        dbApiSqldaBind(out, nullptr, SQLTYPE_DATE, date, 8, 0, 0, &ind[2]);
        dbApiSqldaBind(out, nullptr, SQLTYPE_TIMEX, stamp, 14, 0, 0, &ind[3]);
        const char* values[] = {"a much longer text", "12.5", "2024-01-31 10:20:30",
                                "2024-01-31 10:20:30"};
        const int lengths[] = {18, 4, 19, 19};
        // Recording is switched on and the list emptied just before the call, so that the two heap
        // checks compared below are those of this conversion.
        neighbours.recordHeapChecks();
        neighbours.clear();
        EXPECT_EQ(statusOf([&] { pgresRestoreFetched(out, values, lengths, 4); }), 0);
        // The conversion runs between two heap checks of the fetch area.
        const std::vector<std::string> checks = {"heapCheck 64 PGRESRestoreFetchData - Entry",
                                                 "heapCheck 64 PGRESRestoreFetchData - Exit"};
        EXPECT_EQ(neighbours.calls(), checks);
        EXPECT_EQ(std::string(text, 6), "a much");
        EXPECT_EQ(std::string(number, 6), "  12.5");
        EXPECT_EQ(std::string(date, 8), "20240131");
        // The same input gives two forms. The date variable drops the separators and the time,
        // which leaves "20240131"; this one takes the text as it comes and is cut after 14
        // characters.
        EXPECT_EQ(std::string(stamp, 14), "2024-01-31 10:");
        const char* nulls[] = {nullptr, nullptr, nullptr, nullptr};
        const int none[] = {-1, -1, -1, -1};
        EXPECT_EQ(statusOf([&] { pgresRestoreFetched(out, nulls, none, 4); }), 0);
        EXPECT_EQ(std::string(text, 6), "      ");
        for (int16_t i : ind) EXPECT_EQ(i, -1);
        // Taken down in the reverse order of creation: the variables belong to the handle, and the
        // handle to the class.
        dbApiSqldaFree(&out);
        ZemoObjDelete(&h);
        PGRESExitClass();
    });
    EXPECT_STREQ(pgresTypeName(2), "numeric");
    EXPECT_STREQ(pgresTypeName(13), "varchar");
    // The types end at 14, so 15 is the first number past the range.
    EXPECT_EQ(pgresTypeName(15), nullptr);
}

// ---- key shifts through the layer -----------------------------------------------------------
// The logical database SALES on the server, opened through the layer's driver table.
std::string salesDatabase() {
    // Holds the server's connection text, so it can be built only while the server is up. The type
    // name POSTGRES is what leads the layer to this driver.
    return "kalvo.virtualMachine.database.logical[0].name=SALES\n"
           "kalvo.virtualMachine.database.logical[0].dbType=POSTGRES\n"
           "kalvo.virtualMachine.database.logical[0].connection=" +
           gServer->connection() + "\n";
}

// One shift on a table that starts with the sequence numbers 001 to 008. The status is compared
// only as zero or not zero, so 1 stands for some failure and not for a particular number.
struct ShiftCase {
    const char* what;
    int16_t from;
    int16_t amount;  // signed
    const char* trigger;  // a row whose update fails, or null
    const char* rows;     // the table's sequence numbers after it
    int32_t status;
};

TEST_F(PgDriverTest, ShiftsRenumberWithoutGapOrCollisionOrChangeNothing) {
    // Down by 2 from 5 removes 005 and 006 and moves 007 and 008 into their places. Up by 3 from 2
    // turns 002 to 008 into 005 to 011 and leaves 001 alone. The third case meets a refused row
    // and must leave the table as it was.
    const ShiftCase cases[] = {
        {"down by 2 from 5", 5, -2, nullptr, "001,002,003,004,005,006", 0},
        {"up by 3 from 2", 2, 3, nullptr, "001,005,006,007,008,009,010,011", 0},
        {"failing part-way", 2, 3, "006", "001,002,003,004,005,006,007,008", 1},
    };
    for (const ShiftCase& k : cases) {
        SCOPED_TRACE(k.what);
        // The sequence number is the primary key, so the order of the updates matters: moving 002
        // up by 3 while 005 is still in place would break the key.
        psql("DROP TABLE IF EXISTS lines; CREATE TABLE lines (seq varchar(3) primary key, txt "
             "varchar(5)); INSERT INTO lines SELECT lpad(g::text, 3, '0'), 't' || g FROM "
             "generate_series(1, 8) g");
        if (k.trigger) {
            psql(std::string("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF OLD.seq = '") +
                 k.trigger + "' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ "
                 "LANGUAGE plpgsql; CREATE TRIGGER refuse BEFORE UPDATE ON lines FOR EACH ROW "
                 "EXECUTE FUNCTION refuse()");
        }
        const std::string trace =
            inThread(15, homeProperty(homeWithShim()) + salesDatabase(), [&] {
                ASSERT_EQ(buildEnv(nullptr), 0);
                DbCb* db = nullptr;
                ASSERT_EQ(statusOf([&] { db = qgDbCbAlloc(envIndex("SALES")); }), 0);
                Stm* lines = file("LINESDEF", "LINES", {{"SEQ", 3}, {"TXT", 5}}, 1);
                PRM prm{};
                unsigned char record[16] = {};
                int16_t ind[4] = {};
                qgPrmInit(&prm, PRM_SHIFT, 0, lines, db->hDB);
                qgPrmPreRefs(&prm, record, ind);
                // The amount travels as a sign bit and a size, not as a two's complement number:
                // -2 becomes 0x8002 and 3 stays 3. Passing -2 unchanged would give 0xFFFE, which
                // has a different size part.
                const int16_t m = k.amount < 0 ? int16_t(0x8000 | -k.amount) : k.amount;
                qgPrmPreShift(&prm, k.from, 1, 3, m);
                const int32_t st = statusOf([&] { qgCmdExecDirect(&prm, nullptr); });
                EXPECT_EQ(st != 0, k.status != 0) << st;
                // Committed only after success. The failing case ends without a commit, and the
                // check through psql then has to find the eight rows unchanged.
                if (st == 0) {
                    EXPECT_EQ(statusOf([&] { dbApiCommit(db->hDB, 0); }), 0);
                }
                freeEnv();
            }, false);
        EXPECT_EQ(psql("SELECT string_agg(seq, ',' ORDER BY seq) FROM lines"), k.rows);
        if (k.amount < 0) {
            // A shift down first deletes the rows in the target range, here 005 up to 005 + 2 - 1
            // = 006. It then reads the rest in ascending order, so that 007 moves into the freed
            // 005 before 008 follows.
            EXPECT_NE(trace.find("DELETE  FROM LINES WHERE SEQ BETWEEN '005' AND '006'"),
                      std::string::npos);
            EXPECT_NE(trace.find("SELECT SEQ FROM LINES WHERE SEQ>='005' ORDER BY SEQ ASC FOR "
                                 "UPDATE "),
                      std::string::npos);
        }
        // The table goes first because its trigger depends on the function. Two of the three cases
        // create no function, hence IF EXISTS.
        psql("DROP TABLE lines; DROP FUNCTION IF EXISTS refuse()");
    }
}

TEST_F(PgDriverTest, ATwoKeyShiftMovesOnlyTheRowsOfItsFirstKey) {
    for (int16_t amount : {int16_t(-2), int16_t(2)}) {
        SCOPED_TRACE(amount);
        // Twelve rows, six under each of A01 and B02. The text column records where a row started,
        // for instance "A015" for number 5 of A01, so the result shows which row moved where and
        // not just which numbers exist.
        psql("DROP TABLE IF EXISTS lines2; CREATE TABLE lines2 (ord varchar(3), seq varchar(3), "
             "txt varchar(5), PRIMARY KEY (ord, seq)); INSERT INTO lines2 SELECT o, "
             "lpad(g::text, 3, '0'), o || g FROM generate_series(1, 6) g, (VALUES ('A01'), "
             "('B02')) v(o)");
        const std::string trace = inThread(15, homeProperty(homeWithShim()) + salesDatabase(), [&] {
            ASSERT_EQ(buildEnv(nullptr), 0);
            DbCb* db = nullptr;
            ASSERT_EQ(statusOf([&] { db = qgDbCbAlloc(envIndex("SALES")); }), 0);
            Stm* lines = file("LINESDEF", "LINES2", {{"ORD", 3}, {"SEQ", 3}, {"TXT", 5}}, 2);
            PRM prm{};
            unsigned char record[16] = {};
            int16_t ind[4] = {};
            unsigned char key[16] = "A01";
            qgPrmInit(&prm, PRM_SHIFT, 0, lines, db->hDB);
            qgPrmPreRefs(&prm, record, ind);
            // Gives the first key, "A01", with its length of 3. It restricts the shift to one
            // group; the rows of B02 have the same sequence numbers and must stay as they are.
            qgPrmPreKeys(&prm, key, 3);
            const int16_t m = amount < 0 ? int16_t(0x8000 | -amount) : amount;
            // Starts at number 3. The second number is 2 here and 1 in the test before, in step
            // with the place of the sequence column in each table.
            qgPrmPreShift(&prm, 3, 2, 3, m);
            EXPECT_EQ(statusOf([&] { qgCmdExecDirect(&prm, nullptr); }), 0);
            EXPECT_EQ(statusOf([&] { dbApiCommit(db->hDB, 0); }), 0);
            freeEnv();
        }, false);
        // Down by 2, numbers 3 and 4 of A01 are deleted and 5 and 6 take their places, so A01003
        // carries "A015". Up by 2, 3 to 6 become 5 to 8 and leave 3 and 4 free. B02 reads the same
        // in both.
        EXPECT_EQ(psql("SELECT string_agg(ord || seq || '=' || txt, ',' ORDER BY ord, seq) FROM "
                       "lines2"),
                  amount < 0 ? "A01001=A011,A01002=A012,A01003=A015,A01004=A016,"
                               "B02001=B021,B02002=B022,B02003=B023,B02004=B024,B02005=B025,"
                               "B02006=B026"
                             : "A01001=A011,A01002=A012,A01005=A013,A01006=A014,A01007=A015,"
                               "A01008=A016,B02001=B021,B02002=B022,B02003=B023,B02004=B024,"
                               "B02005=B025,B02006=B026");
        if (HasFailure()) ADD_FAILURE() << trace;
        psql("DROP TABLE lines2");
    }
}

}  // namespace
}  // namespace kalvo::test
