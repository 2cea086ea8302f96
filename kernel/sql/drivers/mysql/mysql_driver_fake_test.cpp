// The MySQL driver over scripted shims: the client errors no server is made to give, a shim
// lacking an entry, and two threads loading the shim at once.
#include "kernel/sql/drivers/mysql/mysql_driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/sql/driver_classes.h"
#include "kernel/sql/drivers/mysql/mysql_test_util.h"
#include "kernel/sql/sql_test_util.h"
#include "platform/dl/dl.h"

namespace kalvo::test {
namespace {

// Runs the driver's connect, execute and fetch paths against scripted shims, each copied into a
// new home directory, so the results come from the test and not from a server. home() makes the
// directory and returns the setting that inThread() takes, open() then connects inside that
// thread, and scriptEntry() reaches the loaded module to script what it answers. home() has to
// come first, because scriptEntry() builds its path from the lastHome_ that home() sets.
class MySqlFakeShimTest : public SqlBaseTest {
protected:
    // A home directory holding `shim` as libmysqlshim.so; its properties.
    std::string home(const char* shim) {
        // The counter gives each call its own directory (home-0, then home-1), so a second shim in
        // one test doesn't overwrite the first.
        const std::string dir = traceDir + "home-" + std::to_string(homes_++);
        EXPECT_EQ(system(("mkdir -p '" + dir + "' && cp '" + std::string(shim) + "' '" + dir +
                          "/libmysqlshim.so'")
                             .c_str()),
                  0);
        lastHome_ = dir;
        return "kalvo.virtualMachine.vm.public.home=" + dir + "\n";
    }
    DbApi* open(DbCb* cb) {
        cb->pErrCB = qgDbMgrErrCB();
        ZemoClass cls = MySQLClass();
        DbApi* h = nullptr;
        // h stays null when the connection fails; the tests then read the reason from
        // qgDbMgrErrCB().
        guarded([&] { h = dbApiOpenConn(cls, cb, "u/p@127.0.0.1:1/d", "", 0); });
        cb->hDB = h;
        return h;
    }
    // The scripting entry `name` of the shim the driver loaded from the last home (opening the
    // same file again gives the driver's handle); the handle in *module, to be closed.
    void* scriptEntry(const char* name, void** module) {
        *module = platform::dl::open(lastHome_ + "/libmysqlshim.so");
        return *module ? platform::dl::symbol(*module, name) : nullptr;
    }
    // Accepts a null handle after a failed open; the driver class is shut down for the thread
    // either way.
    static void close(DbApi** h) {
        if (*h) guarded([&] { dbApiCloseConn(h); });
        MySQLExitClass();
    }
    int homes_ = 0;
    std::string lastHome_;
};

TEST_F(MySqlFakeShimTest, ClientErrorNumbersMapToKernelStatuses) {
    inThread(15, home(KALVO_BIN_fake_mysqlshim), [&] {
        DbCb cb{};
        DbApi* h = open(&cb);
        ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
        void* module = nullptr;
        // The symbol is untyped, so this cast must match the shim's own signature; the compiler
        // can't check it.
        auto script = reinterpret_cast<void (*)(unsigned, const char*)>(
            scriptEntry("fakeMysqlFailExecute", &module));
        ASSERT_NE(script, nullptr);
        struct Case {
            unsigned code;
            int32_t status;
        };
        // Several client errors share one kernel status: 1022, 1060, 1061 and 1062 all give -353.
        for (const Case& c : {Case{1022, -353}, Case{1060, -353}, Case{1061, -353},
                              Case{1062, -353}, Case{1048, -354}, Case{1205, -352},
                              Case{1215, -356}, Case{2006, -363}, Case{2013, -363},
                              Case{2032, -363}, Case{2014, -357}, Case{1213, -366}}) {
            SCOPED_TRACE(c.code);
            script(c.code, "scripted failure");
            Statement s(h, "UPDATE T SET C = 1", nullptr, nullptr);
            // Only the execute is scripted to fail, so building the statement must still succeed.
            ASSERT_EQ(s.status, 0);
            // exec() gives the same -999999 for every case; the mapped status is found in the
            // error block.
            EXPECT_EQ(s.exec(), -999999);
            EXPECT_EQ(qgDbMgrErrCB()->status, c.status);
            EXPECT_STREQ(qgDbMgrErrCB()->pText, "scripted failure");
        }
        // Clears the last scripted error (1213), which would otherwise fail the select below
        // before it could report -351.
        script(0, "");
        {
            // A select without rows: no data, the command at its end.
            std::vector<Field> out = {text(4)};
            Statement s(h, "SELECT C FROM T", nullptr, &out);
            EXPECT_NE(s.execFetch(), 0);
            EXPECT_EQ(qgDbMgrErrCB()->status, -351);
            EXPECT_TRUE(s.cmd->flags & DBCMD_EOD);
        }
        platform::dl::close(module);
        close(&h);
    });
}

TEST_F(MySqlFakeShimTest, EachFetchedRowIsConvertedBetweenTwoHeapChecks) {
    inThread(15, home(KALVO_BIN_fake_mysqlshim), [&] {
        DbCb cb{};
        DbApi* h = open(&cb);
        ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
        void* module = nullptr;
        auto rows = reinterpret_cast<void (*)(int)>(scriptEntry("fakeMysqlRows", &module));
        ASSERT_NE(rows, nullptr);
        // With two rows, execFetch() takes the first, fetch() the second, and the third call ends
        // with -351.
        rows(2);
        {
            std::vector<Field> out = {text(4)};
            Statement s(h, "SELECT C FROM T", nullptr, &out);
            neighbours.recordHeapChecks();
            // Clearing after the statement is built leaves only the calls made by the fetches.
            neighbours.clear();
            EXPECT_EQ(s.execFetch(), 0);
            EXPECT_EQ(s.fetch(), 0);
            EXPECT_NE(s.fetch(), 0);
            EXPECT_EQ(qgDbMgrErrCB()->status, -351);
        }
        rows(0);
        std::vector<std::string> checks;
        for (const std::string& call : neighbours.calls()) {
            // rfind with position 0 matches only at the start of the string, so other recorded
            // calls are passed over.
            if (call.rfind("heapCheck ", 0) == 0) checks.push_back(call);
        }
        // Two rows give two Entry/Exit pairs; the third fetch adds none, since it has no row to
        // convert.
        const std::vector<std::string> expected = {
            "heapCheck 64 MySQLRestoreFetchData - Entry", "heapCheck 64 MySQLRestoreFetchData - Exit",
            "heapCheck 64 MySQLRestoreFetchData - Entry", "heapCheck 64 MySQLRestoreFetchData - Exit"};
        EXPECT_EQ(checks, expected);
        platform::dl::close(module);
        close(&h);
    });
}

TEST_F(MySqlFakeShimTest, AShimLackingAnEntryFailsTheConnection) {
    inThread(15, home(KALVO_BIN_fake_mysqlshim_lacking), [&] {
        DbCb cb{};
        DbApi* h = open(&cb);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(qgDbMgrErrCB()->status, -373);
        const std::string text = qgDbMgrErrCB()->pText;
        EXPECT_NE(text.find(lastHome_ + "/libmysqlshim.so"), std::string::npos) << text;
        EXPECT_NE(text.find("missing entry zmStmtFreeResult"), std::string::npos) << text;
        // Every later connection of the thread fails the same way.
        EXPECT_EQ(open(&cb), nullptr);
        EXPECT_EQ(qgDbMgrErrCB()->status, -373);
        // Called twice to show that the exit can be repeated, even in a thread where no connection
        // succeeded.
        MySQLExitClass();
        MySQLExitClass();
    });
}

TEST_F(MySqlFakeShimTest, TwoThreadsLoadAndConnectAtOnce) {
    const std::string props = home(KALVO_BIN_fake_mysqlshim);
    const std::string file = makeFile("threads.properties", props);
    inThread(15, props, [&] {
        std::atomic<int> connected{0};
        auto connect = [&] {
            // A failed ASSERT_EQ leaves only this lambda, so that thread goes uncounted and the
            // final check for 2 fails too.
            ASSERT_EQ(loadConfig(file.c_str()), 1);  // settings are the thread's
            EXPECT_EQ(qgSqlBaseStartup(), 0);
            DbCb cb{};
            DbApi* h = open(&cb);
            if (h) ++connected;
            else ADD_FAILURE() << qgDbMgrErrCB()->status << " " << qgDbMgrErrCB()->pText;
            close(&h);
            qgSqlBaseShutdown();
            // Comes last, after the connection and the SQL base have been shut down in this
            // thread.
            thTermThreadLocals();
        };
        std::thread a(connect), b(connect);
        // Both joins must precede the read of the count and the end of this scope, since the
        // threads use its locals by reference.
        a.join();
        b.join();
        EXPECT_EQ(connected.load(), 2);
    });
}

}  // namespace
}  // namespace kalvo::test
