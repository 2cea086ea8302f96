// The ODBC driver family through unixODBC against real servers: DB2 on the PostgreSQL ODBC
// driver, SQLSERVE on its Unicode driver (data source PGU), INFORMIX and P2000 on the MariaDB ODBC
// driver, each server started for its suite. The
// driver configuration (odbcinst.ini, odbc.ini) is written into the suite's directory and named
// to unixODBC through ODBCSYSINI and ODBCINI; psql and mariadb are the second clients.
#include "kernel/sql/drivers/odbc/odbc_driver.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbdrv.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/odbc/odbc_internal.h"
#include "kernel/sql/drivers/odbc/sqlsrv_driver.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/fsql_test_util.h"
#include "kernel/sql/qgparse_test_util.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_test_util.h"
#include "kernel/sql/table.h"
#include "platform/eventlog/eventlog.h"
#include "tests/support/db_servers.h"

// The installed ODBC drivers keep a few allocations of their own until the process ends; the
// leak checker of the sanitizer build is told to leave those (and only those) alone.
extern "C" const char* __lsan_default_suppressions() {
    // A leak report is dropped when a frame of its allocation stack matches one of these names, so
    // a leak whose stack touches none of the five libraries still fails the run.
    return "leak:psqlodbca.so\nleak:psqlodbcw.so\nleak:libmaodbc.so\nleak:libodbc.so\nleak:libodbcinst.so\n";
}

namespace kalvo::test {
namespace {

// Scratch directory of the running suite, made by startSuite from its prefix. client() also picks
// the server's tool by looking for "odbcpg" in this path: the prefixes "odbcpg" and "odbcpgu" lead
// to psql, "odbcmy" to mariadb. A new suite has to choose its prefix with that in mind.
std::string gRoot;
// Owned by startSuite and stopSuite, and null outside a suite; client() then answers with an empty
// string.
DbServer* gServer = nullptr;

// Runs a command and gives back what it wrote to standard output, without the line ends at its
// tail so that results compare directly with literals. The exit status is dropped, and a pipe that
// can't be opened also gives an empty string, so callers have to judge by the text.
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

// Escapes the four characters that stay special between double quotes in a shell. Single quotes
// need nothing there, so SQL literals pass unchanged: 'a$b' becomes 'a\$b'.
std::string quotedForShell(const std::string& sql) {
    std::string out;
    for (char ch : sql) {
        if (ch == '$' || ch == '"' || ch == '\\' || ch == '`') out += '\\';
        out += ch;
    }
    return out;
}

// One statement through the server's own client, unaligned and without headers.
std::string client(const std::string& sql) {
    if (!gServer) return "";
    const std::string port = std::to_string(gServer->port());
    if (gRoot.find("odbcpg") != std::string::npos) {
        // Every call is a session of its own that sees committed data only, which is what the
        // commit and rollback tests rely on. Standard error is joined to the output, so a failing
        // statement shows its message in the comparison instead of an empty result.
        return shell("PGPASSWORD='" + gServer->password() +
                     "' /usr/lib/postgresql/15/bin/psql -X -q -A -t -h 127.0.0.1 -p " + port +
                     " -U " + gServer->user() + " -d " + gServer->database() + " -c \"" +
                     quotedForShell(sql) + "\" 2>&1");
    }
    // The option --no-defaults has to come first to be accepted, and the password must follow -p
    // without a blank. The options -N and -B leave bare values without column names or a frame.
    return shell("mariadb --no-defaults -h 127.0.0.1 -P " + port + " -u " + gServer->user() +
                 " -p'" + gServer->password() + "' -N -B " + gServer->database() + " -e \"" +
                 quotedForShell(sql) + "\" 2>&1");
}

// An ASSERT leaves only the function it stands in, so a file that can't be opened marks the test
// as failed while the caller carries on.
void writeFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The server for the suite and unixODBC's configuration pointing at it.
void startSuite(DbServer::Kind kind, const char* prefix) {
    // mkdtemp replaces the six X in place, so it needs a writable string; gRoot takes the name
    // only after that succeeded.
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    gRoot = tmpl;
    // mkdtemp creates the directory for its owner alone. Mode 0711 lets processes of other users
    // pass through to paths below it without listing it.
    chmod(gRoot.c_str(), 0711);
    gServer = new DbServer;
    std::string error;
    ASSERT_TRUE(gServer->start(kind, gRoot + "/db", &error)) << error;
    const std::string port = std::to_string(gServer->port());
    // The bracketed names are what the "Driver=" lines of odbc.ini refer to; the two have to
    // agree.
    writeFile(gRoot + "/odbcinst.ini",
              "[PostgreSQL]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\n"
              "[PostgreSQL Unicode]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n"
              "[MariaDB]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so\n");
    // With UseDeclareFetch the driver reads through a cursor on the server, and Fetch=1 makes it
    // take one row at a time instead of caching a block of rows.
    const std::string pg = "Driver=PostgreSQL\nServername=127.0.0.1\nPort=" + port +
                           "\nDatabase=" + gServer->database() + "\nUseDeclareFetch=1\nFetch=1\n";
    std::string unicode = pg;
    // Only the leading driver line is exchanged, which works because the shared text begins with
    // exactly that line. The Unicode source otherwise equals the others.
    unicode.replace(0, strlen("Driver=PostgreSQL"), "Driver=PostgreSQL Unicode");
    // [DEFAULT] serves connection texts without a third part, so it needs complete settings of its
    // own; it repeats those of [PGX].
    writeFile(gRoot + "/odbc.ini", "[DEFAULT]\n" + pg + "[PGX]\n" + pg + "[PGU]\n" + unicode +
                                       "[MARIA]\nDriver=MariaDB\nServer=127.0.0.1\nPort=" +
                                       port + "\nDatabase=" + gServer->database() +
                                       "\nOption=2\n");
    // Both variables have to be in place before the first connect of the suite, as unixODBC finds
    // its drivers and data sources through them. The last argument replaces a value set by an
    // earlier suite or by the caller's environment.
    setenv("ODBCSYSINI", gRoot.c_str(), 1);
    setenv("ODBCINI", (gRoot + "/odbc.ini").c_str(), 1);
    // Polls for a server that is still starting: up to 100 tries with a tenth of a second between
    // them, so about ten seconds plus the time of the client runs. The check after the loop asks
    // once more and shows the client's message when the answer still isn't 42.
    for (int i = 0; i < 100 && client("SELECT 6*7") != "42"; ++i) usleep(100000);
    ASSERT_EQ(client("SELECT 6*7"), "42");
}

void stopSuite() {
    // The server object goes before the directory, because its database lives below gRoot in "db".
    delete gServer;
    gServer = nullptr;
    shell("rm -rf '" + gRoot + "'");
}

// SQL_SUCCESS_WITH_INFO means the call worked and left a notice, so it counts as success.
// SQL_NO_DATA does not.
bool succeeded(int32_t rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Reads the error control block that all calls of the layer share, so it has to be asked before
// another call fills the block again.
int32_t lastStatus() { return qgDbMgrErrCB()->status; }
// The block may hold no message at all; that reads as an empty string.
std::string lastText() { return qgDbMgrErrCB()->pText ? qgDbMgrErrCB()->pText : ""; }

// A connection of one variant: driver table entry `index`, its class function and exit.
struct Conn {
    // The open call gets the address of this block, so it is a member and lives as long as the
    // connection does. The factories below create each Conn on the heap and never copy it.
    DbCb cb{};
    // Stays null when the open fails; the destructor and the tests for refused connections depend
    // on that.
    DbApi* h = nullptr;
    int32_t status = 0;
    // A copy of the message taken at once, since the shared error block is used again by the next
    // call.
    std::string text;
    // Has to be the counterpart of the class function given to the constructor. It runs even when
    // no connection came about, because the class was requested before the open.
    void (*exitFn)();

    // Opens a connection without asserting, so that tests can also examine a refusal through
    // status, text and h. The index and the class function must belong to the same variant: 5 goes
    // with DB2, 6 with INFORMIX, 2 with P2000 and 4 with SQL Server.
    Conn(int index, ZemoClass (*classFn)(), void (*exit)(), const std::string& connection,
         const char* collation = "7", int16_t wait = 1)
        : exitFn(exit) {
        cb.nDb = -1;
        // The connection reports into the same block that lastStatus() and lastText() read.
        cb.pErrCB = qgDbMgrErrCB();
        cb.pDrv = &qgDbDrvTable()[index];
        qgDbMgrInitErrCB();
        ZemoClass cls = classFn();
        // statusOf turns a failure raised inside the body into a nonzero result. The assignment to
        // h is then skipped, which is why h keeps its null.
        status = statusOf([&] { h = dbApiOpenConn(cls, &cb, connection.c_str(), collation, wait); });
        if (status) {
            // What tests compare is the status in the error block, not the value that statusOf
            // returned.
            status = lastStatus();
            text = lastText();
        }
        cb.hDB = h;
    }
    ~Conn() {
        // The connection is closed while its class still exists; the class is given up afterwards.
        if (h) dbApiCloseConn(&h);
        exitFn();
    }
    // Hands back the return code of ODBC as it is, not a status of the layer, so callers wrap it
    // in succeeded().
    int32_t exec(const std::string& sql) {
        return dbApiAllocExec(h, sql.c_str(), int32_t(sql.size()));
    }
};

// The third part names a section of the odbc.ini that startSuite wrote.
std::string pgConnection() { return gServer->user() + "/" + gServer->password() + "/PGX"; }
std::string mariaConnection() { return gServer->user() + "/" + gServer->password() + "/MARIA"; }

// A statement with its parameter block, input and output arrays and their record values.
struct Command {
    // Kind and access of the statement. The driver reaches them from the command through owner and
    // pPrmCB, so they are set before the command is created.
    PrmCB prm{};
    CmdCB owner{};
    DbCmd* cmd = nullptr;
    DbSqlda* in = nullptr;
    DbSqlda* out = nullptr;
    SmartBuf* text = nullptr;
    // Storage behind the bound parameters. The arrays keep raw addresses into it, so it may change
    // only through bind(), which binds everything again.
    std::vector<std::vector<char>> inputs;
    std::vector<std::vector<char>> outputs;
    // Fixed at 16 entries so that the addresses given to the arrays stay valid; a bind() therefore
    // takes at most 16 inputs, and by the same rule at most 16 columns.
    std::vector<int16_t> inInd = std::vector<int16_t>(16);
    std::vector<int16_t> outInd = std::vector<int16_t>(16);
    // Output columns are called "col0", "col1" and so on by position. blobOf() looks a column up
    // by this name, so the blob tables below call their second column col1.
    std::vector<SqlCol> names = std::vector<SqlCol>(16);
    DbApi* h;

    // The tests pass type 1 for a SELECT, 2 for an UPDATE, 3 for an INSERT and 6 for a shift.
    // FACCESS_LOCK as access marks a SELECT that locks. A Command has to be declared after its
    // Conn, so that it is destroyed while the connection is still open.
    explicit Command(DbApi* hDB, int16_t type = 1, uint32_t access = 0) : h(hDB) {
        prm.Prm.nCmdType = type;
        prm.Prm.fAccess = access;
        owner.pPrmCB = &prm;
        cmd = dbApiCmd(h);
        // The command points into this object, not to a separate allocation; the destructor cuts
        // the link again.
        cmd->owner = &owner;
        in = dbApiSqlda(h, 8);
        out = dbApiSqlda(h, 8);
        text = SmartBuf_Create(256, 50, 0);
    }
    ~Command() {
        SmartBuf_Delete(&text);
        dbApiSqldaFree(&in);
        dbApiSqldaFree(&out);
        // The owner is a member of this object and not the command's to deal with, so the command
        // is detached before it is freed.
        if (cmd) cmd->owner = nullptr;
        dbApiCmdFree(&cmd);
    }
    // Runs one call of the layer with a fresh error block and returns 0 or the status that the
    // block then holds. The value of the call itself goes to result only, and it is 0 there when
    // the call failed, so a result of 0 means "no rows" only together with a returned 0.
    int32_t call(const std::function<int64_t()>& fn, int64_t* result = nullptr) {
        qgDbMgrInitErrCB();
        int64_t r = 0;
        const int32_t st = statusOf([&] { r = fn(); });
        if (result) *result = r;
        return st ? lastStatus() : 0;
    }
    // Fills the same buffer anew for each statement. Writing leaves the position behind the text,
    // so it is set back to 0 before the buffer goes to the parser.
    int32_t parse(const std::string& sql) {
        SmartBuf_Init(text);
        SmartBuf_PutBytes(text, sql.data(), int32_t(sql.size()));
        SmartBuf_Terminate(text);
        SmartBuf_SetPos(text, 0);
        return call([&] { return dbApiCmdParse(cmd, text); });
    }
    // Inputs (type, value; indicator -1 NULL, -2 empty) and output columns (type, length).
    void bind(const std::vector<std::pair<int32_t, std::string>>& values,
              const std::vector<std::pair<int32_t, int32_t>>& columns,
              const std::vector<int16_t>& indicators = {}) {
        // Emptying the array first lets one parsed statement be bound and run again with other
        // values, as the positioned updates do.
        dbApiSqldaReset(in, 3);
        // The outer vector gets its full size before the first address is taken; growing it inside
        // the loop isn't needed and no earlier binding can go stale.
        inputs.assign(values.size(), {});
        for (size_t i = 0; i < values.size(); ++i) {
            inputs[i].assign(values[i].second.begin(), values[i].second.end());
            // The closing zero is extra and not counted in the bound length: "k1   " is bound with
            // length 5 in a buffer of 6 bytes.
            inputs[i].push_back('\0');
            // A value without an indicator counts as present.
            inInd[i] = i < indicators.size() ? indicators[i] : 0;
            // Parameters carry no name; they match the "?" markers by order alone.
            dbApiSqldaBind(in, nullptr, values[i].first, inputs[i].data(),
                           int32_t(values[i].second.size()), 0, 0, &inInd[i]);
        }
        dbApiSqldaReset(out, 5);
        outputs.assign(columns.size(), {});
        for (size_t i = 0; i < columns.size(); ++i) {
            // The '#' filling makes bytes that the driver never wrote visible in a comparison. One
            // byte more than the column length is allotted, so a 10 character column has 11.
            outputs[i].assign(size_t(columns[i].second) + 1, '#');
            snprintf(names[i].name, sizeof names[i].name, "col%zu", i);
            dbApiSqldaBind(out, &names[i], columns[i].first, outputs[i].data(),
                           columns[i].second, 0, 0, &outInd[i]);
        }
        // A side with nothing to bind is passed as null rather than as an empty array.
        dbApiCmdIBind(cmd, values.empty() ? nullptr : in);
        dbApiCmdOBind(cmd, columns.empty() ? nullptr : out);
    }
    // For statements other than a SELECT, rows receives the row result; the searched update below
    // expects 0 there.
    int32_t exec(int64_t* rows = nullptr) { return call([&] { return dbApiCmdExec(cmd); }, rows); }
    // Executes and brings the first row in one call, so fetch() afterwards delivers the second
    // row.
    int32_t execFetch() { return call([&] { return dbApiCmdExecFetch(cmd); }); }
    int32_t fetch() { return call([&] { return dbApiCmdFetch(cmd); }); }
    // Returns the full width of the field with its padding, leaving out only the spare byte.
    // Expected values have to include the blanks, as in "20240305  ".
    std::string column(size_t i) const { return std::string(outputs[i].data(), outputs[i].size() - 1); }
};

// A blob handle on column `name` of table "blobs" in the command's output array.
void* blobOf(Command& c, const char* name) {
    // The handle belongs to the output array of the command. The caller gives it back with
    // dbApiSqldaBlobFree on that same array; a name that isn't among the bound columns yields
    // null.
    SqlCol column{};
    snprintf(column.name, sizeof column.name, "%s", name);
    DbBindDesc desc{SQLTYPE_CLOB, 4, 0, 0, "blobs", 0};
    return dbApiSqldaBlobAlloc(c.out, &column, &desc);
}

// Gives 0 or the status of the failure, so that tests can compare a commit like any other call.
int32_t commitOf(DbApi* h) {
    qgDbMgrInitErrCB();
    return statusOf([&] { dbApiCommit(h, 0); }) ? lastStatus() : 0;
}
int32_t rollbackOf(DbApi* h) {
    qgDbMgrInitErrCB();
    return statusOf([&] { dbApiRollback(h, 0); }) ? lastStatus() : 0;
}

// The log keeps growing across tests, so a test remembers the text from before and looks only at
// what was added behind it.
std::string eventLog() { return readFile(platform::eventlog::eventFilePath(kEventSource)); }

const std::string kProperties = "kalvo.virtualMachine.database.driver.general.cursors=128\n";


// A 4GL file through the layer's command road: an insert, then a range read of every record in
// key order.
void fileThroughTheLayer(DbApi* h) {
    // The model has two character columns of 4, so a record is 8 bytes wide; the last argument
    // makes the first column alone the key.
    Stm* stm = file("RDTABDEF", "RDTAB", {{"SEQ", 4}, {"T", 4}}, 1);
    // Same contract as Command::call: a fresh error block, then 0 or the status found in it.
    auto guarded = [](const std::function<void()>& body) {
        qgDbMgrInitErrCB();
        return statusOf(body) ? lastStatus() : 0;
    };
    unsigned char record[32] = {};
    int16_t ind[8] = {};
    {
        PRM prm{};
        qgPrmInit(&prm, PRM_INSERT, 0, stm, h);
        // Key "0002" and text "b" with three blanks, falling between the rows 0001 and 0003 that
        // the client inserted.
        memcpy(record, "0002b   ", 8);
        qgPrmPreRefs(&prm, record, ind);
        EXPECT_EQ(guarded([&] { qgCmdExecDirect(&prm, nullptr); }), 0) << lastText();
    }
    ASSERT_EQ(guarded([&] { dbApiCommit(h, 0); }), 0);
    PRM prm{};
    // Low and high key are both 4 bytes wide, the length of SEQ. The range 0001 to 9999 takes in
    // all three rows.
    unsigned char key[16] = "0001";
    // Cleared so that the inserted record can't be mistaken for a row that was read.
    memset(record, 0, sizeof record);
    qgPrmInit(&prm, PRM_SELECT, FACCESS_FIRST, stm, h);
    qgPrmPreRefs(&prm, record, ind);
    qgPrmPreKeys(&prm, key, 4);
    unsigned char high[16] = "9999";
    qgPrmPreHiKeys(&prm, high, 4);
    // Declared outside the guarded calls because the fetch loop and the clean-up go on using the
    // same command.
    CmdCB* cmd = nullptr;
    int64_t rows = 0;
    ASSERT_EQ(guarded([&] {
                  cmd = qgCmdAlloc(&prm);
                  rows = qgCmdExec(cmd);
              }),
              0)
        << lastText();
    EXPECT_GT(rows, 0);
    // Executing the SELECT has already put the first row into the record. It must be saved before
    // the loop, since each fetch overwrites the same bytes.
    std::vector<std::string> seen{std::string(reinterpret_cast<char*>(record), 8)};
    int32_t st = 0;
    // Ends at any status other than 0; the comparison behind the loop tells the regular end of
    // data from a failure.
    while ((st = guarded([&] { qgCmdFetch(cmd); })) == 0) {
        seen.emplace_back(reinterpret_cast<char*>(record), 8);
    }
    EXPECT_EQ(st, QGRC_NODATA);
    EXPECT_EQ(seen, (std::vector<std::string>{"0001a   ", "0002b   ", "0003c   "}));
    // The cursor is reset before its command is freed.
    guarded([&] {
        qgCmdReset(cmd);
        qgCmdFree(&cmd);
    });
    qgStmFree(&stm);
}

// Base of the suites. The bodies run in a session thread that inThread starts with the given
// properties, and the trace of that thread comes back as text for the tests to search.
class OdbcTest : public SqlBaseTest {
protected:
    std::string withLayer(const std::function<void()>& body, int level = 15) {
        return inThread(level, kProperties, body);
    }
    // The file road on logical database SALES of `type`, opened by the layer.
    void throughLogicalDatabase(const std::string& type, const std::string& connection) {
        const std::string trace = inThread(
            15,
            kProperties + "kalvo.virtualMachine.database.logical[0].name=SALES\n"
                          "kalvo.virtualMachine.database.logical[0].dbType=" + type + "\n"
                          "kalvo.virtualMachine.database.logical[0].connection=" + connection +
                "\n",
            [&] {
                ASSERT_EQ(buildEnv(nullptr), 0);
                DbCb* db = nullptr;
                // The connection text comes from the properties set above and not from the test,
                // so this covers the way from a named logical database to an open connection.
                ASSERT_EQ(statusOf([&] { db = qgDbCbAlloc(envIndex("SALES")); }), 0) << lastText();
                fileThroughTheLayer(db->hDB);
                freeEnv();
            });
        // The connection text contains the password, so even the most detailed trace used here has
        // to be searched for it.
        EXPECT_EQ(trace.find(gServer->password()), std::string::npos);
        // The trace is long and is printed only when a check has failed.
        if (HasFailure()) fprintf(stderr, "%s\n", trace.c_str());
    }
};

// ---- PostgreSQL through its ODBC driver (DB2) ------------------------------------------------
class OdbcPgTest : public OdbcTest {
protected:
    static void SetUpTestSuite() { startSuite(DbServer::Kind::kPostgres, "odbcpg"); }
    static void TearDownTestSuite() { stopSuite(); }
};

// The caller owns the result; the tests hold it in a unique_ptr so that the connection closes
// before the session thread ends.
Conn* db2(const std::string& connection = pgConnection(), int16_t wait = 1) {
    return new Conn(5, DB2Class, DB2ExitClass, connection, "7", wait);
}

TEST_F(OdbcPgTest, ConnectsAndRecordsTheDriver) {
    const std::string trace = withLayer([] {
        std::unique_ptr<Conn> c(db2());
        ASSERT_EQ(c->status, 0) << c->text;
        const DbDrv& d = qgDbDrvTable()[5];
        EXPECT_STREQ(d.info.driverName, "psqlodbca.so");
        EXPECT_NEAR(d.info.odbcVersion, 3.51, 0.001);
        // Conformance 1 is below the 2 that is needed, and no setting claims the capability, so
        // the next check expects -1. The MariaDB driver reports 4 and gets 1.
        EXPECT_EQ(d.info.sqlConformance, 1);
        EXPECT_EQ(d.nSelectForUpdate, -1);
        EXPECT_EQ(d.info.cursorCommitBehavior, SQL_CB_PRESERVE);
        EXPECT_STREQ(d.info.dbmsName, "PostgreSQL");
        EXPECT_TRUE(succeeded(c->exec("SELECT 1")));
    });
    // The trace writes ODBC constants by name with their value, which is what these searches
    // match.
    EXPECT_NE(trace.find("SQL_TXN_READ_COMMITTED(0x00000002L)"), std::string::npos);
    EXPECT_NE(trace.find("SQLAllocHandle. HandleType = SQL_HANDLE_STMT(3) : InputHandle = 0x"),
              std::string::npos);
    EXPECT_EQ(trace.find(gServer->password()), std::string::npos) << "the password is traced";
    EXPECT_NE(trace.find("Authentication = ********"), std::string::npos);
}

TEST_F(OdbcPgTest, AFileReadsAndWritesThroughTheLayer) {
    // The client commits this on its own, so the rows are visible to the connection opened
    // afterwards.
    client("CREATE TABLE RDTAB (SEQ CHAR(4) PRIMARY KEY, T CHAR(4))");
    client("INSERT INTO RDTAB VALUES ('0001','a'), ('0003','c')");
    throughLogicalDatabase("DB2", pgConnection());
}

TEST_F(OdbcPgTest, ConnectionTextsNameUserPasswordAndDataSource) {
    struct Case {
        std::string text;
        std::string server;
        std::string user;
    };
    const std::string u = gServer->user(), p = gServer->password();
    // Only the first two slashes separate parts: "x/y/a/b" is user x, password y and data source
    // a/b. Texts without a data source must arrive as DEFAULT.
    const std::vector<Case> cases = {
        {u, "DEFAULT", u}, {u + "/" + p, "DEFAULT", u}, {u + "/" + p + "/PGX", "PGX", u},
        {"x/y/a/b", "a/b", "x"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        const std::string trace = withLayer([&] { std::unique_ptr<Conn> c(db2(k.text)); });
        // The trace of the connect call is compared, not its outcome. That is why the list may
        // contain a user and a data source that don't exist.
        EXPECT_NE(trace.find("ServerName = " + k.server + " : NameLength1 = SQL_NTS((-3)) : "
                             "UserName = " + k.user + " :"),
                  std::string::npos)
            << trace;
    }
    withLayer([&] {
        std::unique_ptr<Conn> both(db2(u + "/" + p));
        EXPECT_EQ(both->status, 0) << both->text;
        // 256 characters are one more than allowed. The refusal comes as -1 and leaves no handle.
        std::unique_ptr<Conn> tooLong(db2(std::string(256, 'u')));
        EXPECT_EQ(tooLong->status, -1);
        EXPECT_EQ(tooLong->h, nullptr);
    });
}

TEST_F(OdbcPgTest, AWrongPasswordOrDataSourceLeavesNoConnection) {
    // The first text fails at the server because of its password, the second at the driver manager
    // because odbc.ini has no section NONE.
    for (const std::string& text :
         {gServer->user() + "/wrong/PGX", gServer->user() + "/" + gServer->password() + "/NONE"}) {
        SCOPED_TRACE(text);
        withLayer([&] {
            std::unique_ptr<Conn> c(db2(text));
            EXPECT_EQ(c->h, nullptr);
            EXPECT_NE(c->status, 0);
            EXPECT_FALSE(c->text.empty());
            // The rejected password is the word "wrong", so it must not show up in the message
            // handed to the user.
            EXPECT_EQ(c->text.find("wrong"), std::string::npos);
        });
    }
}

TEST_F(OdbcPgTest, WaitOnLockSkipsTheConnectionTimeOut) {
    const std::string waiting = withLayer([] { std::unique_ptr<Conn> c(db2(pgConnection(), 1)); });
    const std::string timed = withLayer([] { std::unique_ptr<Conn> c(db2(pgConnection(), 0)); });
    // With waiting on, two connection attributes are set. Without it the connection time-out comes
    // on top, which makes three.
    EXPECT_EQ(countMatchingLines(waiting, "SQLSetConnectAttr\\. "), 2);
    EXPECT_EQ(countMatchingLines(timed, "SQLSetConnectAttr\\. "), 3);
}

TEST_F(OdbcPgTest, CommitShowsAnInsertAndRollbackDoesNot) {
    client("CREATE TABLE tx (k varchar(4) PRIMARY KEY)");
    withLayer([] {
        std::unique_ptr<Conn> c(db2());
        ASSERT_EQ(c->status, 0);
        EXPECT_TRUE(succeeded(c->exec("INSERT INTO tx VALUES ('a')")));
        // The client is another session and can't see the uncommitted row.
        EXPECT_EQ(client("SELECT count(*) FROM tx"), "0");
        EXPECT_EQ(commitOf(c->h), 0);
        EXPECT_EQ(client("SELECT k FROM tx"), "a");
        EXPECT_TRUE(succeeded(c->exec("INSERT INTO tx VALUES ('b')")));
        EXPECT_EQ(rollbackOf(c->h), 0);
        // Still only "a": the first row was committed, the second was undone.
        EXPECT_EQ(client("SELECT string_agg(k, ',') FROM tx"), "a");
    });
}

TEST_F(OdbcPgTest, FetchedValuesBecomeRecordText) {
    // The types are chosen so that each conversion shows: numeric(7,2) adds decimals to 123, and
    // char(4) fills '-5' up with two blanks.
    client("CREATE TABLE vals (n numeric(7,2), d date, t timestamp(0), c char(4), v varchar(8), "
           "i integer)");
    client("INSERT INTO vals VALUES (123, '2024-03-05', '2024-03-05 10:11:12', '-5', 'abcdefgh', "
           "-42)");
    withLayer([] {
        std::unique_ptr<Conn> c(db2());
        ASSERT_EQ(c->status, 0);
        Command s(c->h);
        ASSERT_EQ(s.parse("SELECT n, d, t, i FROM vals"), 0);
        // "123.00" fills its 6 places exactly, while -42 in 5 places gets two blanks in front. The
        // date leaves two of its 10 places blank. The timestamp is bound as characters and
        // therefore keeps its separators.
        s.bind({}, {{SQLTYPE_NUMBER, 6}, {SQLTYPE_DATE, 10}, {SQLTYPE_CHAR, 19},
                    {SQLTYPE_NUMBER, 5}});
        ASSERT_EQ(s.execFetch(), 0) << lastText();
        EXPECT_EQ(s.column(0), "123.00");
        EXPECT_EQ(s.column(1), "20240305  ");
        EXPECT_EQ(s.column(2), "2024-03-05 10:11:12");
        EXPECT_EQ(s.column(3), "  -42");
        struct Bad {
            const char* sql;
            int32_t length;
            int32_t status;
        };
        // Column c arrives as "-5" with two blanks behind it, which is not a pure number. Column v
        // holds eight letters for a field of six places and is reported as too long rather than as
        // not numeric.
        for (const Bad& b : {Bad{"SELECT c FROM vals", 4, QGRC_DATATYPE},
                             Bad{"SELECT v FROM vals", 8, QGRC_NUMOVERFLOW}}) {
            SCOPED_TRACE(b.sql);
            Command n(c->h);
            ASSERT_EQ(n.parse(b.sql), 0);
            // The case with length 8 is bound with 6, two fewer than the value needs; the other
            // keeps its own length.
            n.bind({}, {{SQLTYPE_NUMBER, b.length == 8 ? 6 : b.length}});
            EXPECT_EQ(n.execFetch(), b.status);
        }
    });
}

TEST_F(OdbcPgTest, ParametersAreSentAsTheirTypes) {
    client("CREATE TABLE params (k varchar(5) PRIMARY KEY, d date, e varchar(5))");
    withLayer([] {
        std::unique_ptr<Conn> c(db2());
        ASSERT_EQ(c->status, 0);
        Command ins(c->h, 3);
        ASSERT_EQ(ins.parse("INSERT INTO params VALUES (?, ?, ?)"), 0);
        // Indicator -2 marks the third value as empty text, so the blanks in its buffer don't
        // count. The next row uses -1 with the same buffer and has to become NULL.
        ins.bind({{SQLTYPE_CHAR, "k1   "}, {SQLTYPE_DATE, "20251231"}, {SQLTYPE_CHAR, "     "}},
                 {}, {0, 0, -2});
        EXPECT_EQ(ins.exec(), 0) << lastText();
        ins.bind({{SQLTYPE_CHAR, "k2   "}, {SQLTYPE_DATE, "20251231"}, {SQLTYPE_CHAR, "     "}},
                 {}, {0, 0, -1});
        EXPECT_EQ(ins.exec(), 0) << lastText();
        ASSERT_EQ(commitOf(c->h), 0);
    });
    // The brackets tell an empty text from a NULL, which concatenation and coalesce would
    // otherwise blur. The blanks behind k1 show that ordinary character parameters keep their
    // padding.
    EXPECT_EQ(client("SELECT k || ':' || d || ':' || coalesce('[' || e || ']', 'NULL') FROM params "
                     "ORDER BY k"),
              "k1   :2025-12-31:[]\nk2   :2025-12-31:NULL");
    const std::string trace = withLayer([] {
        std::unique_ptr<Conn> c(db2());
        Command like(c->h);
        ASSERT_EQ(like.parse("SELECT k FROM params WHERE k LIKE ?"), 0);
        like.bind({{SQLTYPE_CHAR, "k1   "}}, {{SQLTYPE_CHAR, 5}});
        EXPECT_EQ(like.execFetch(), 0) << lastText();
    });
    // For a LIKE the size is counted without the trailing blanks: "k1   " is sent with size 2
    // although its buffer is 5 long.
    EXPECT_NE(trace.find("SQLDataType = SQL_CHAR(1) : ValueSize = 2 : Decimals = 0 : "
                         "ValueBufferSize = 5"),
              std::string::npos)
        << trace;
}

TEST_F(OdbcPgTest, Db2ReadsReadOnlyAndLocksTheFirstRowOfACutForUpdate) {
    client("CREATE TABLE rows3 (k varchar(3) PRIMARY KEY, v varchar(3))");
    client("INSERT INTO rows3 VALUES ('001', 'a'), ('002', 'b'), ('003', 'c')");
    const std::string trace = withLayer([] {
        std::unique_ptr<Conn> c(db2());
        ASSERT_EQ(c->status, 0);
        Command plain(c->h);
        ASSERT_EQ(plain.parse("SELECT k FROM rows3 ORDER BY k"), 0);
        plain.bind({}, {{SQLTYPE_CHAR, 3}});
        EXPECT_EQ(plain.execFetch(), 0) << lastText();
        Command lock(c->h, 1, FACCESS_LOCK);
        // This driver counts as unable to run SELECT ... FOR UPDATE, so the clause has to vanish
        // from the text and the lock has to come from SQLSetPos. The plain SELECT above gets its
        // read-only clause instead.
        ASSERT_EQ(lock.parse("SELECT k, v FROM rows3 ORDER BY k FOR UPDATE "), 0);
        lock.bind({}, {{SQLTYPE_CHAR, 3}, {SQLTYPE_CHAR, 3}});
        EXPECT_EQ(lock.execFetch(), 0) << lastText();
        EXPECT_EQ(lock.column(0), "001");
    });
    EXPECT_NE(trace.find("SELECT k FROM rows3 ORDER BY k FOR READ ONLY"), std::string::npos);
    EXPECT_NE(trace.find("SQLSetPos. StmtHandle = "), std::string::npos);
    EXPECT_EQ(trace.find("FOR UPDATE \n"), std::string::npos);
}

// The positioned road on a server: a locking cursor, UPDATE ... WHERE CURRENT OF it.
void positionedUpdates(DbApi* h, const char* select) {
    // The cursor has to stay open and in scope for all the updates below, since their text refers
    // to it by name.
    Command cursor(h, 1, FACCESS_LOCK);
    ASSERT_EQ(cursor.parse(select), 0) << lastText();
    cursor.bind({}, {{SQLTYPE_CHAR, 3}, {SQLTYPE_CHAR, 3}});
    ASSERT_EQ(cursor.execFetch(), 0) << lastText();
    EXPECT_EQ(cursor.column(0), "001");
    const std::string name = odbcCursorName(cursor.cmd);
    Command update(h, 2);
    ASSERT_EQ(update.parse("UPDATE pos SET v=? WHERE CURRENT OF " + name), 0) << lastText();
    update.bind({{SQLTYPE_CHAR, "x"}}, {});
    // The first run changes the row the cursor stands on, 001, without moving it.
    EXPECT_EQ(update.exec(), 0) << lastText();
    update.bind({{SQLTYPE_CHAR, "y"}}, {});
    // The second run moves on to 002 and writes "y" there; the third does the same for 003. The
    // fourth finds no further row, which gives the no-data status and marks the cursor as ended.
    // The table then reads 001x, 002y, 003y.
    EXPECT_EQ(update.exec(), 0) << lastText();
    EXPECT_EQ(update.exec(), 0) << lastText();
    EXPECT_EQ(update.exec(), QGRC_NODATA);
    EXPECT_TRUE(cursor.cmd->flags & DBCMD_EOD);
    ASSERT_EQ(commitOf(h), 0);
    Command searched(h, 2);
    // No row has key 999. A searched update that touches nothing is no failure: the status is 0
    // and the row result is 0.
    ASSERT_EQ(searched.parse("UPDATE pos SET v='z' WHERE k='999'"), 0);
    searched.bind({}, {});
    int64_t rows = -1;
    EXPECT_EQ(searched.exec(&rows), 0);
    EXPECT_EQ(rows, 0);
    Command closed(h);
    ASSERT_EQ(closed.parse("SELECT k, v FROM pos ORDER BY k"), 0);
    closed.bind({}, {{SQLTYPE_CHAR, 3}, {SQLTYPE_CHAR, 3}});
    ASSERT_EQ(closed.execFetch(), 0);
    // The reset closes the cursor, so the following fetch has to report a lost cursor and not the
    // end of data.
    dbApiCmdReset(closed.cmd);
    EXPECT_EQ(closed.fetch(), QGRC_CSRLOSTCUR);
}

TEST_F(OdbcPgTest, PositionedUpdatesChangeOnlyTheFetchedRow) {
    client("CREATE TABLE pos (k varchar(3) PRIMARY KEY, v varchar(3))");
    client("INSERT INTO pos VALUES ('001', 'a'), ('002', 'b'), ('003', 'c')");
    withLayer([] {
        std::unique_ptr<Conn> c(db2());
        ASSERT_EQ(c->status, 0);
        positionedUpdates(c->h, "SELECT k, v FROM pos ORDER BY k FOR UPDATE ");
    });
    EXPECT_EQ(client("SELECT string_agg(k || v, ',' ORDER BY k) FROM pos"), "001x,002y,003y");
}

TEST_F(OdbcPgTest, ErrorsOfTheServerBecomeStatuses) {
    client("CREATE TABLE errs (k varchar(3) PRIMARY KEY, v varchar(3) NOT NULL)");
    client("INSERT INTO errs VALUES ('001', 'a')");
    const std::string before = eventLog();
    withLayer([] {
        evtSetThreshold(3);
        std::unique_ptr<Conn> c(db2());
        ASSERT_EQ(c->status, 0);
        struct Case {
            const char* sql;
            int32_t status;
        };
        // The third statement lacks its closing parenthesis. The NULL in a NOT NULL column gives
        // the general error here, because the status for a missing value depends on the native
        // error number, as 1400 shows in the error table test.
        for (const Case& k : {Case{"INSERT INTO errs VALUES ('001', 'b')", QGRC_DUPKEY},
                              Case{"INSERT INTO errs VALUES ('002', NULL)", QGRC_DBERROR},
                              Case{"INSERT INTO errs VALUES ('003', 'c'", QGRC_DBERROR}}) {
            SCOPED_TRACE(k.sql);
            Command s(c->h, 3);
            // Whether a driver reports a bad statement while preparing or only while executing is
            // its own affair. Both ways are accepted as long as the status is the expected one.
            const int32_t parsed = s.parse(k.sql);
            if (parsed == 0) {
                s.bind({}, {});
                EXPECT_EQ(s.exec(), k.status);
            } else {
                EXPECT_EQ(parsed, k.status);
            }
            EXPECT_FALSE(lastText().empty());
            // PostgreSQL refuses every further statement of a transaction in which one has failed,
            // so each case must start in a new one.
            rollbackOf(c->h);
        }
    });
    const std::string events = eventLog().substr(before.size());
    // Three statements fail but only two events are expected: a duplicate key is an ordinary
    // answer to a program and isn't logged.
    EXPECT_EQ(countMatchingLines(events, "ODBC SQL Error -366"), 2) << events;
}

TEST_F(OdbcPgTest, APositionedUpdateOfARowHeldElsewhereTimesOut) {
    client("CREATE TABLE held (k varchar(3) PRIMARY KEY, v varchar(3))");
    client("INSERT INTO held VALUES ('001', 'a')");
    // Set before the session thread starts, so its statements run with a limit of two seconds.
    neighbours.setSqlTimeout(2);
    withLayer([] {
        std::unique_ptr<Conn> holder(db2());
        std::unique_ptr<Conn> c(db2());
        ASSERT_EQ(holder->status, 0);
        // The update is left uncommitted, which keeps the row locked by the first connection.
        EXPECT_TRUE(succeeded(holder->exec("UPDATE held SET v='h' WHERE k='001'")));
        Command cursor(c->h, 1, FACCESS_LOCK);
        ASSERT_EQ(cursor.parse("SELECT k, v FROM held FOR UPDATE "), 0);
        cursor.bind({}, {{SQLTYPE_CHAR, 3}, {SQLTYPE_CHAR, 3}});
        // Reading the held row succeeds, since FOR UPDATE was cut from the text. The wait only
        // comes with the positioned update.
        ASSERT_EQ(cursor.execFetch(), 0) << lastText();
        Command update(c->h, 2);
        ASSERT_EQ(update.parse(std::string("UPDATE held SET v=? WHERE CURRENT OF ") +
                               odbcCursorName(cursor.cmd)), 0);
        update.bind({{SQLTYPE_CHAR, "x"}}, {});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(update.exec(), QGRC_LOCKED) << lastText();
        const auto waited = std::chrono::steady_clock::now() - start;
        // Shows that the statement really waited and didn't fail at once. The bound lies below the
        // two seconds to leave room for timer differences.
        EXPECT_GE(waited, std::chrono::milliseconds(1500));
        rollbackOf(c->h);
        rollbackOf(holder->h);
    });
}

TEST_F(OdbcPgTest, ShiftsRenumberOneRowAtATime) {
    // The key covers the line number, so two rows of one order can't share a number even for a
    // moment. That makes the order of renumbering matter.
    client("CREATE TABLE lines (o varchar(2), l varchar(3), PRIMARY KEY (o, l))");
    client("INSERT INTO lines VALUES ('A','001'),('A','002'),('A','003'),('A','004'),('A','005'),"
           "('B','003')");
    const std::string trace = withLayer([] {
        std::unique_ptr<Conn> c(db2());
        ASSERT_EQ(c->status, 0);
        Command down(c->h, 6);
        qgPrmPreShift(&down.prm.Prm, 3, 1, 3, 6);
        ASSERT_EQ(down.parse("SHIFTD ESHIFT UPDATE lines SET l=? WHERE o=? AND l=?"), 0)
            << lastText();
        // The UPDATE has three markers but only the order is bound; the new and the old line
        // number are supplied by the shift.
        down.bind({{SQLTYPE_CHAR, "A"}}, {});
        EXPECT_EQ(down.exec(), 0) << lastText();
        ASSERT_EQ(commitOf(c->h), 0);
    });
    EXPECT_EQ(client("SELECT string_agg(l, ',' ORDER BY l) FROM lines WHERE o='A'"),
              "001,002,004,005,006");
    EXPECT_EQ(client("SELECT l FROM lines WHERE o='B'"), "003");
    withLayer([] {
        std::unique_ptr<Conn> c(db2());
        Command up(c->h, 6);
        qgPrmPreShift(&up.prm.Prm, 1, 0x8002, 3, 0);
        ASSERT_EQ(up.parse("SHIFTU DELETE FROM lines WHERE o=? AND l BETWEEN '001' AND '002' "
                           "ESHIFT UPDATE lines SET l=? WHERE o=? AND l=?"),
                  0)
            << lastText();
        // One "A" serves the DELETE, the other the UPDATE. The delete removes 001 and 002, leaving
        // 004, 005 and 006.
        up.bind({{SQLTYPE_CHAR, "A"}, {SQLTYPE_CHAR, "A"}}, {});
        EXPECT_EQ(up.exec(), 0) << lastText();
        ASSERT_EQ(commitOf(c->h), 0);
    });
    // 3 is missing after the first shift: the gap stops the renumbering.
    EXPECT_EQ(client("SELECT string_agg(l, ',' ORDER BY l) FROM lines WHERE o='A'"),
              "004,005,006");
    (void)trace;
}

TEST_F(OdbcPgTest, BlobsAreWrittenInPiecesAndReadInChunks) {
    client("CREATE TABLE blobs (k varchar(3) PRIMARY KEY, col1 bytea)");
    client("INSERT INTO blobs VALUES ('001', NULL)");
    withLayer([] {
        std::unique_ptr<Conn> c(db2());
        ASSERT_EQ(c->status, 0);
        Command cursor(c->h, 1, FACCESS_LOCK);
        ASSERT_EQ(cursor.parse("SELECT k, col1 FROM blobs FOR UPDATE "), 0);
        cursor.bind({}, {{SQLTYPE_CHAR, 3}, {SQLTYPE_CLOB, 4}});
        ASSERT_EQ(cursor.execFetch(), 0) << lastText();
        void* blob = blobOf(cursor, "col1");
        ASSERT_NE(blob, nullptr);
        // A column that wasn't bound gives no handle instead of a handle that fails later.
        EXPECT_EQ(blobOf(cursor, "nothing"), nullptr);
        unsigned char piece[10];
        for (int i = 0; i < 3; ++i) {
            // The three pieces count on from 0 to 29, and then the first byte of each becomes 00
            // and the last FF. A zero byte inside the data would cut it short if it were handled
            // as a zero-terminated text.
            for (int k = 0; k < 10; ++k) piece[k] = static_cast<unsigned char>(i * 10 + k);
            piece[0] = 0x00;
            piece[9] = 0xFF;
            EXPECT_EQ(dbApiCmdWriteBlob(cursor.cmd, blob, piece, 10), 10);
        }
        // A null piece of length 0 ends the writing: only now does the collected value go to the
        // row, and it has to happen while the cursor still stands on it.
        EXPECT_EQ(dbApiCmdWriteBlob(cursor.cmd, blob, nullptr, 0), 0) << lastText();
        ASSERT_EQ(commitOf(c->h), 0);
        dbApiSqldaBlobFree(cursor.out, &blob);
    });
    // All 30 bytes arrived in order: the last three are 27 and 28, in hex 1b and 1c, and the FF
    // that closes the third piece.
    EXPECT_EQ(client("SELECT length(col1) || ':' || encode(substr(col1, 1, 3), 'hex') || ':' || "
                     "encode(substr(col1, 28, 3), 'hex') FROM blobs"),
              "30:000102:1b1cff");
    withLayer([] {
        std::unique_ptr<Conn> c(db2());
        Command read(c->h);
        ASSERT_EQ(read.parse("SELECT k, col1 FROM blobs"), 0);
        read.bind({}, {{SQLTYPE_CHAR, 3}, {SQLTYPE_CLOB, 4}});
        ASSERT_EQ(read.execFetch(), 0) << lastText();
        void* blob = blobOf(read, "col1");
        unsigned char buffer[16];
        // The 30 bytes come in chunks of 16 and 14, and a further read gives 0 as the end. Byte 13
        // of the second chunk is the last of the value, hence FF.
        EXPECT_EQ(dbApiCmdReadBlob(read.cmd, blob, buffer, 16), 16);
        EXPECT_EQ(buffer[0], 0x00);
        EXPECT_EQ(dbApiCmdReadBlob(read.cmd, blob, buffer, 16), 14);
        EXPECT_EQ(buffer[13], 0xFF);
        EXPECT_EQ(dbApiCmdReadBlob(read.cmd, blob, buffer, 16), 0);
        dbApiSqldaBlobFree(read.out, &blob);
    });
}

TEST_F(OdbcPgTest, TraceLevelsAndLongTexts) {
    // At level 3 the calls to ODBC must not appear in the trace; level 4, used below, already
    // shows the statement texts.
    const std::string quiet = withLayer([] { std::unique_ptr<Conn> c(db2()); }, 3);
    EXPECT_EQ(countMatchingLines(quiet, "SQLAllocHandle"), 0);
    // 8 characters in front, 286 letters and 6 behind make 300.
    const std::string text = "SELECT '" + std::string(286, 'x') + "' AS a";
    ASSERT_EQ(text.size(), 300u);
    const std::string trace = withLayer([&] {
        std::unique_ptr<Conn> c(db2());
        EXPECT_TRUE(succeeded(c->exec(text)));
    }, 4);
    // The trace breaks a long text into lines of 128 characters, here 128, 128 and 44. The last
    // check makes sure that no line carries a 129th.
    for (const std::string& slice : {text.substr(0, 128), text.substr(128, 128), text.substr(256)}) {
        EXPECT_NE(trace.find("==== " + slice + "\n"), std::string::npos) << slice;
    }
    EXPECT_EQ(trace.find(text.substr(0, 129)), std::string::npos);
}

// ---- MariaDB through its ODBC driver (INFORMIX, P2000) ---------------------------------------
class OdbcMariaTest : public OdbcTest {
protected:
    static void SetUpTestSuite() { startSuite(DbServer::Kind::kMariaDb, "odbcmy"); }
    static void TearDownTestSuite() { stopSuite(); }
};

// Both variants run against the same data source; they differ in driver table entry and class
// only.
Conn* informix() { return new Conn(6, INFMIXClass, INFMIXExitClass, mariaConnection()); }
Conn* p2000() { return new Conn(2, P2000Class, P2000ExitClass, mariaConnection()); }

TEST_F(OdbcMariaTest, ConnectsAndRecordsTheDriver) {
    withLayer([] {
        std::unique_ptr<Conn> c(informix());
        ASSERT_EQ(c->status, 0) << c->text;
        const DbDrv& d = qgDbDrvTable()[6];
        EXPECT_STREQ(d.info.driverName, "libmaodbc.so");
        // Conformance 4 reaches the required 2, so FOR UPDATE stays in the text for INFORMIX and
        // the server does the locking.
        EXPECT_EQ(d.info.sqlConformance, 4);
        EXPECT_EQ(d.nSelectForUpdate, 1);
    });
}

TEST_F(OdbcMariaTest, AFileReadsAndWritesThroughTheLayer) {
    client("CREATE TABLE RDTAB (SEQ CHAR(4) PRIMARY KEY, T CHAR(4)) ENGINE=InnoDB");
    client("INSERT INTO RDTAB VALUES ('0001','a'), ('0003','c')");
    throughLogicalDatabase("INFORMIX", mariaConnection());
}

TEST_F(OdbcMariaTest, CommitShowsAnInsertAndRollbackDoesNot) {
    // InnoDB is named in these tables because transactions and row locks depend on the storage
    // engine.
    client("CREATE TABLE tx (k varchar(4) PRIMARY KEY) ENGINE=InnoDB");
    withLayer([] {
        std::unique_ptr<Conn> c(p2000());
        ASSERT_EQ(c->status, 0);
        EXPECT_TRUE(succeeded(c->exec("INSERT INTO tx VALUES ('a')")));
        EXPECT_EQ(client("SELECT count(*) FROM tx"), "0");
        EXPECT_EQ(commitOf(c->h), 0);
        EXPECT_TRUE(succeeded(c->exec("INSERT INTO tx VALUES ('b')")));
        EXPECT_EQ(rollbackOf(c->h), 0);
    });
    EXPECT_EQ(client("SELECT group_concat(k) FROM tx"), "a");
}

TEST_F(OdbcMariaTest, FetchedValuesAndEmptyTexts) {
    client("CREATE TABLE vals (n decimal(7,2), d date, t datetime, c char(4), v varchar(8) NOT "
           "NULL, w varchar(8))");
    client("INSERT INTO vals VALUES (123, '2024-03-05', '2024-03-05 10:11:12', '-5', '', '')");
    withLayer([] {
        std::unique_ptr<Conn> c(informix());
        ASSERT_EQ(c->status, 0);
        // Makes the layer tell empty texts apart when fetching. It is set on the open connection
        // before the command is created.
        c->h->odbcHandleNull = 1;
        Command s(c->h);
        ASSERT_EQ(s.parse("SELECT n, d, t, v, w FROM vals"), 0);
        s.bind({}, {{SQLTYPE_NUMBER, 6}, {SQLTYPE_DATE, 10}, {SQLTYPE_CHAR, 19},
                    {SQLTYPE_CHAR, 8}, {SQLTYPE_CHAR, 8}});
        ASSERT_EQ(s.execFetch(), 0) << lastText();
        EXPECT_EQ(s.column(0), "123.00");
        EXPECT_EQ(s.column(1), "20240305  ");
        EXPECT_EQ(s.column(2), "2024-03-05 10:11:12");
        // Both columns hold an empty text. In the NOT NULL column it is reported as empty, -2, and
        // in the column that allows NULL as NULL, -1.
        EXPECT_EQ(s.outInd[3], -2);
        EXPECT_EQ(s.outInd[4], -1);
        Command n(c->h);
        ASSERT_EQ(n.parse("SELECT c FROM vals"), 0);
        n.bind({}, {{SQLTYPE_NUMBER, 4}});
        EXPECT_EQ(n.execFetch(), QGRC_DATATYPE);
    });
}

TEST_F(OdbcMariaTest, P2000CutsForUpdateAndSetsReadOnlyOnce) {
    client("CREATE TABLE pos (k varchar(3) PRIMARY KEY, v varchar(3)) ENGINE=InnoDB");
    client("INSERT INTO pos VALUES ('001', 'a'), ('002', 'b'), ('003', 'c')");
    const std::string trace = withLayer([] {
        std::unique_ptr<Conn> c(p2000());
        ASSERT_EQ(c->status, 0);
        Command s(c->h);
        ASSERT_EQ(s.parse("SELECT k FROM pos"), 0);
        // Clearing the flag lets the same command be prepared a second time with another text.
        s.cmd->flags &= ~DBCMD_PREPARED;
        ASSERT_EQ(s.parse("SELECT v FROM pos"), 0);
        Command lock(c->h, 1, FACCESS_LOCK);
        ASSERT_EQ(lock.parse("SELECT k, v FROM pos ORDER BY k FOR UPDATE"), 0);
    });
    // Two SELECTs were prepared on one command, yet the read-only attribute may be set only the
    // first time. The locking command must not add another.
    EXPECT_EQ(countMatchingLines(trace, "Attribute = SQL_ATTR_CONCURRENCY.*UNKNOWN\\(1\\)"), 1)
        << trace;
    // FOR UPDATE is cut even without a blank behind it; the blank in front of it remains.
    EXPECT_NE(trace.find("==== SELECT k, v FROM pos ORDER BY k \n"), std::string::npos) << trace;
}

TEST_F(OdbcMariaTest, PositionedUpdatesChangeOnlyTheFetchedRow) {
    client("CREATE TABLE pos (k varchar(3) PRIMARY KEY, v varchar(3)) ENGINE=InnoDB");
    client("INSERT INTO pos VALUES ('001', 'a'), ('002', 'b'), ('003', 'c')");
    const std::string trace = withLayer([] {
        std::unique_ptr<Conn> c(informix());
        ASSERT_EQ(c->status, 0);
        positionedUpdates(c->h, "SELECT k, v FROM pos ORDER BY k FOR UPDATE ");
    });
    EXPECT_EQ(client("SELECT group_concat(concat(k, v) ORDER BY k) FROM pos"), "001x,002y,003y");
    // INFORMIX unbinds the columns when a cursor closes, which appears in the trace as this
    // option.
    EXPECT_NE(trace.find("Option = SQL_UNBIND(2)"), std::string::npos);
}

TEST_F(OdbcMariaTest, ErrorsOfTheServerBecomeStatuses) {
    client("CREATE TABLE errs (k varchar(3) PRIMARY KEY, v varchar(3) NOT NULL) ENGINE=InnoDB");
    client("INSERT INTO errs VALUES ('001', 'a')");
    const std::string before = eventLog();
    withLayer([] {
        evtSetThreshold(3);
        std::unique_ptr<Conn> c(informix());
        ASSERT_EQ(c->status, 0);
        struct Case {
            const char* sql;
            int32_t status;
        };
        for (const Case& k : {Case{"INSERT INTO errs VALUES ('001', 'b')", QGRC_DUPKEY},
                              Case{"INSERT INTO errs VALUES ('002', NULL)", QGRC_DBERROR}}) {
            SCOPED_TRACE(k.sql);
            Command s(c->h, 3);
            ASSERT_EQ(s.parse(k.sql), 0);
            s.bind({}, {});
            EXPECT_EQ(s.exec(), k.status);
        }
    });
    const std::string events = eventLog().substr(before.size());
    // The NULL is native error 1048 and is logged. The duplicate key, 1062, has its own status and
    // leaves no event.
    EXPECT_EQ(countMatchingLines(events, "ODBC SQL Error -366 \\[1048\\]"), 1) << events;
    EXPECT_EQ(countMatchingLines(events, "\\[1062\\]"), 0) << events;
}

TEST_F(OdbcMariaTest, AReadOfARowHeldElsewhereWaitsForTheLockTimeOut) {
    client("CREATE TABLE held (k varchar(3) PRIMARY KEY, v varchar(3)) ENGINE=InnoDB");
    client("INSERT INTO held VALUES ('001', 'a')");
    withLayer([] {
        std::unique_ptr<Conn> holder(informix());
        std::unique_ptr<Conn> c(informix());
        ASSERT_EQ(holder->status, 0);
        // Shortens the lock wait for this session alone. It has to be run before the blocked read,
        // on the connection that will wait.
        EXPECT_TRUE(succeeded(c->exec("SET SESSION innodb_lock_wait_timeout=2")));
        Command hold(holder->h, 1, FACCESS_LOCK);
        ASSERT_EQ(hold.parse("SELECT k, v FROM held FOR UPDATE"), 0);
        hold.bind({}, {{SQLTYPE_CHAR, 3}, {SQLTYPE_CHAR, 3}});
        // INFORMIX leaves FOR UPDATE in the text, so this fetch takes the row lock and keeps it
        // until the rollback. The second reader is therefore stopped at its own first fetch.
        ASSERT_EQ(hold.execFetch(), 0) << lastText();
        Command read(c->h, 1, FACCESS_LOCK);
        ASSERT_EQ(read.parse("SELECT k, v FROM held FOR UPDATE"), 0);
        read.bind({}, {{SQLTYPE_CHAR, 3}, {SQLTYPE_CHAR, 3}});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(read.execFetch(), QGRC_LOCKED) << lastText();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        rollbackOf(c->h);
        rollbackOf(holder->h);
    });
}

TEST_F(OdbcMariaTest, BlobsAreWrittenInPieces) {
    client("CREATE TABLE blobs (k varchar(3) PRIMARY KEY, col1 longblob) ENGINE=InnoDB");
    client("INSERT INTO blobs VALUES ('001', 'x'), ('002', 'old')");
    withLayer([] {
        std::unique_ptr<Conn> c(informix());
        ASSERT_EQ(c->status, 0);
        Command cursor(c->h, 1, FACCESS_LOCK);
        ASSERT_EQ(cursor.parse("SELECT k, col1 FROM blobs ORDER BY k FOR UPDATE"), 0);
        cursor.bind({}, {{SQLTYPE_CHAR, 3}, {SQLTYPE_CLOB, 4}});
        ASSERT_EQ(cursor.execFetch(), 0) << lastText();
        void* blob = blobOf(cursor, "col1");
        ASSERT_NE(blob, nullptr);
        unsigned char piece[10] = {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
        EXPECT_EQ(dbApiCmdWriteBlob(cursor.cmd, blob, piece, 10), 10);
        // Going back to 0 discards the piece collected so far. Without it the value would have 40
        // bytes instead of 30.
        dbApiCmdSeekBlob(cursor.cmd, blob, 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(dbApiCmdWriteBlob(cursor.cmd, blob, piece, 10), 10);
        EXPECT_EQ(dbApiCmdWriteBlob(cursor.cmd, blob, nullptr, 0), 0) << lastText();
        // Moves to row 002 and returns 2 for it. The blob handle remains in use and now stands for
        // the new row.
        ASSERT_EQ(dbApiCmdFetch(cursor.cmd), 2);
        // Ending without any piece writes an empty value, so "old" is replaced by a blob of length
        // 0.
        EXPECT_EQ(dbApiCmdWriteBlob(cursor.cmd, blob, nullptr, 0), 0) << lastText();
        ASSERT_EQ(commitOf(c->h), 0);
        dbApiSqldaBlobFree(cursor.out, &blob);
    });
    EXPECT_EQ(client("SELECT group_concat(concat(k, ':', length(col1), ':', hex(col1)) ORDER BY k) "
                     "FROM blobs"),
              "001:30:000102030405060708FF000102030405060708FF000102030405060708FF,002:0:");
}

// ---- what no server answers ----------------------------------------------------------------
class OdbcErrorTableTest : public OdbcTest {};

// Feeds made-up diagnostics straight into the translation. No connection exists, so a null command
// is passed along.
TEST_F(OdbcErrorTableTest, DiagnosticsTranslateByVariant) {
    using Translate = int32_t (*)(DbCmd*, int32_t);
    struct Case {
        Translate variant;
        const char* state;
        int32_t native;
        const char* message;
        // Whether the running statement asked for a lock. It decides about 55P03, which means
        // locked with it and a general error without.
        bool lock;
        int32_t status;
    };
    const Translate db2 = DB2TranslateError, inf = INFMIXTranslateError,
                    p2k = P2000TranslateError, srv = SQLSRVTranslateError;
    // Native numbers count only in context. 1062 is a duplicate under state 23000 but not under
    // 42000, 4994 is one for P2000 alone, and 1222 means locked for SQL Server alone. 1205 is a
    // lock wait under HY000 with the time-out message, but a general error as a deadlock under
    // 40001.
    const Case cases[] = {
        {inf, "23000", 1062, "Duplicate entry", false, QGRC_DUPKEY},
        {p2k, "23000", 1586, "Duplicate entry", false, QGRC_DUPKEY},
        {db2, "23000", 1022, "Duplicate key", false, QGRC_DUPKEY},
        {inf, "42000", 1062, "odd", false, QGRC_DBERROR},
        {db2, "23000", 2627, "dup", false, QGRC_DUPKEY},
        {srv, "23000", 2627, "dup", false, QGRC_DUPKEY},
        {p2k, "23000", 4994, "dup", false, QGRC_DUPKEY},
        {db2, "23000", 4994, "dup", false, QGRC_DBERROR},
        {inf, "23000", 4994, "dup", false, QGRC_DBERROR},
        {db2, "HY000", 3113, "end of file", false, QGRC_CONNDROPPED},
        {db2, "HYT00", 0, "Timeout expired", false, QGRC_LOCKED},
        {db2, "57014", 1, "canceling statement", false, QGRC_LOCKED},
        {inf, "HY000", 1205, "Lock wait timeout exceeded; try restarting", false, QGRC_LOCKED},
        {db2, "55P03", 1, "could not obtain lock", true, QGRC_LOCKED},
        {db2, "55P03", 1, "no lock asked", false, QGRC_DBERROR},
        {db2, "42601", 1, "syntax error", false, QGRC_DBERROR},
        {db2, "23505", 1, "duplicate key value", false, QGRC_DUPKEY},
        {db2, "08S01", 0, "link failure", false, QGRC_CONNDROPPED},
        {db2, "", 0, "", false, QGRC_DBERROR},
        {srv, "40001", 1205, "deadlock", false, QGRC_DBERROR},
        {srv, "HY000", 1222, "Lock request time out", false, QGRC_LOCKED},
        {db2, "HY000", 1222, "Lock request time out", false, QGRC_DBERROR},
        {db2, "HY000", 1400, "null", false, QGRC_NOVALUE},
    };
    inThread([&] {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.state) + " " + std::to_string(k.native));
            EXPECT_EQ(odbcCandidateStatus(k.state, k.native, k.message, k.lock, k.variant,
                                          nullptr),
                      k.status);
        }
    });
}

TEST_F(OdbcErrorTableTest, HighCharactersFollowTheCollation) {
    inThread([] {
        struct Case {
            const char* collation;
            uint8_t high;
        };
        for (const Case& k : {Case{"7", 'z'}, Case{"8", 0xFC}, Case{"A", 'A'}, Case{"9", '9'}}) {
            // Class and object are made anew for each collation, so no case sees values left by
            // the one before.
            ZemoClass cls = ODBCClass();
            DbCb cb{};
            cb.nDb = -1;
            DbApiCreateArgs args{&cb};
            DbApi* h = static_cast<DbApi*>(ZemoObjCreate(nullptr, cls, &args));
            ASSERT_NE(h, nullptr);
            // The collation is normally given at the connect; here it is written into the
            // unconnected object directly.
            snprintf(odbcApi(h)->collation, sizeof odbcApi(h)->collation, "%s", k.collation);
            EXPECT_EQ(dbApiGetDfltHiChar(h), k.high) << k.collation;
            const unsigned char* form1 = dbApiGetDfltMbHiChar(h, 1);
            // The first byte is the length of the character that follows, so four bytes are
            // compared for a character of three, and three for one of two.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(form1), 4), "\x03\xEF\xBB\xBE");
            const unsigned char* other = dbApiGetDfltMbHiChar(h, 2);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(other), 3), "\x02\xFE\xFE");
            // The object has to go before its class.
            ZemoObjDelete(&h);
            ODBCExitClass();
        }
    });
}

// ---- PostgreSQL's Unicode driver as SQL Server (SQLSERVE, table locking off) -----------------
class OdbcPgUnicodeTest : public OdbcTest {
protected:
    static void SetUpTestSuite() { startSuite(DbServer::Kind::kPostgres, "odbcpgu"); }
    static void TearDownTestSuite() { stopSuite(); }
    // A session thread whose SQL Server entry has table locking off (the server takes no
    // SET LOCK_TIMEOUT) and the extra settings.
    std::string asSqlServer(const std::function<void()>& body, const std::string& extra = "") {
        return inThread(15,
                        kProperties + "kalvo.virtualMachine.database.driver.sqlsrv.tableLocking=false\n" +
                            extra,
                        body);
    }
};

Conn* sqlServer() {
    return new Conn(4, SQLSRVClass, SQLSRVExitClass,
                    gServer->user() + "/" + gServer->password() + "/PGU");
}

TEST_F(OdbcPgUnicodeTest, StartupStatementsRunAtConnect) {
    asSqlServer([] {
        std::unique_ptr<Conn> c(sqlServer());
        ASSERT_EQ(c->status, 0) << c->text;
        EXPECT_STREQ(qgDbDrvTable()[4].info.driverName, "psqlodbcw.so");
        // The setting is visible to another session while the connection is open, and after the
        // close the count is 0 again. This shows that the statement ran on the connection itself.
        EXPECT_EQ(client("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'k7'"),
                  "1");
    }, "kalvo.virtualMachine.database.driver.sqlsrv.startupArgs=SET application_name='k7'\n");
    EXPECT_EQ(client("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'k7'"), "0");
}

TEST_F(OdbcPgUnicodeTest, NationalTextIsStoredAndReadBackAsItWas) {
    client("CREATE TABLE NT (K CHAR(4) PRIMARY KEY, N VARCHAR(20))");
    // 14 bytes but 8 characters. The literal is split before the "e", because "e" is a hex digit
    // and would otherwise be taken into the escape in front of it.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC";  // Grüße 日本
    // The field is 20 bytes wide, so 6 blanks follow the text and the whole record has 24 bytes.
    const std::string row = "0001" + text + std::string(20 - text.size(), ' ');
    const std::string logical =
        "kalvo.virtualMachine.database.logical[0].name=SALES\n"
        "kalvo.virtualMachine.database.logical[0].dbType=SQLSERVE\n"
        "kalvo.virtualMachine.database.logical[0].connection=" + gServer->user() + "/" +
        gServer->password() + "/PGU\n"
        "kalvo.virtualMachine.database.driver.sqlsrv.removePadding=true\n";
    asSqlServer([&] {
        ASSERT_EQ(buildEnv(nullptr), 0);
        DbCb* db = nullptr;
        ASSERT_EQ(statusOf([&] { db = qgDbCbAlloc(envIndex("SALES")); }), 0) << lastText();
        DbApi* h = db->hDB;
        Stm* stm = typedFile("NTDEF", "NT", {{"K", SQLTYPE_CHAR, 4}, {"N", SQLTYPE_WCHAR, 20}}, 1);
        unsigned char record[32] = {};
        int16_t ind[4] = {};
        {
            PRM prm{};
            qgPrmInit(&prm, PRM_INSERT, 0, stm, h);
            memcpy(record, row.data(), row.size());
            qgPrmPreRefs(&prm, record, ind);
            qgDbMgrInitErrCB();
            EXPECT_EQ(statusOf([&] { qgCmdExecDirect(&prm, nullptr); }), 0) << lastText();
        }
        ASSERT_EQ(commitOf(h), 0);
        EXPECT_EQ(client("SELECT N FROM NT"), text);
        // 8 shows that characters were stored, not 14 separate bytes, and that the blanks of the
        // record were removed on the way to the server.
        EXPECT_EQ(client("SELECT length(N) FROM NT"), "8");
        // A full-function SELECT: its text goes to the server as written, without table hints.
        Stm* full = qgStmFull(segmentBuffer({{"SELECT K, N FROM NT WHERE K = '0001'"}}));
        PRM prm{};
        qgPrmInit(&prm, PRM_SELECT, 0, stm, h);
        qgPrmPreFSql(&prm, full);
        // Overwrites the inserted record, so that a match below can only come from the fetched
        // row.
        memset(record, '#', sizeof record);
        qgPrmPreRefs(&prm, record, ind);
        CmdCB* cmd = nullptr;
        qgDbMgrInitErrCB();
        EXPECT_EQ(statusOf([&] {
                      cmd = qgCmdAlloc(&prm);
                      qgCmdExec(cmd);
                  }),
                  0)
            << lastText();
        // The text comes back with its 6 blanks, although they were not stored.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record), row.size()), row);
        statusOf([&] {
            qgCmdReset(cmd);
            qgCmdFree(&cmd);
            qgSqlExitFunc();  // full-function commands stay until the function ends
        });
        freeEnv();
        qgStmFree(&full);
        qgStmFree(&stm);
    }, logical);
}

TEST_F(OdbcPgUnicodeTest, RemovePaddingSendsTextWithoutTrailingBlanks) {
    client("CREATE TABLE PADT (V VARCHAR(10))");
    for (const bool remove : {true, false}) {
        SCOPED_TRACE(remove);
        // Each pass inserts one row and reads the length of a single value, so the row of the pass
        // before has to go.
        client("DELETE FROM PADT");
        asSqlServer([] {
            std::unique_ptr<Conn> c(sqlServer());
            ASSERT_EQ(c->status, 0) << c->text;
            Command cmd(c->h);
            ASSERT_EQ(cmd.parse("INSERT INTO PADT VALUES (?)"), 0) << lastText();
            cmd.bind({{SQLTYPE_CHAR, "abc       "}}, {});
            EXPECT_EQ(cmd.exec(), 0) << lastText();
            ASSERT_EQ(commitOf(c->h), 0);
        }, remove ? "kalvo.virtualMachine.database.driver.sqlsrv.removePadding=true\n" : "");
        // The length of a VARCHAR includes trailing blanks: 3 when they were removed, 10 when sent
        // as bound. Without the setting nothing is removed.
        EXPECT_EQ(client("SELECT length(V) FROM PADT"), remove ? "3" : "10");
    }
}

}  // namespace
}  // namespace kalvo::test
