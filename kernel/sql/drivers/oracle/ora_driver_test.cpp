// The Oracle driver over the scripted client library (tests/support/fake_oci.cpp), copied as
// libOCI.so beside a copy of the shim in a home of each case's own, so that every case loads its
// own shim and client. The recorded client calls are checked against the logon, statement and
// error rules; cases that depend on a process-wide setting run in a fresh process.
#include "kernel/sql/drivers/oracle/ora_driver.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/sql/driver_classes.h"
#include "kernel/sql/drivers/mysql/mysql_test_util.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgparse_test_util.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/sql_test_util.h"
#include "shims/ocishim.h"

namespace kalvo::test {
namespace {

// The fixture and the shim work on the same copy of the scripted client: home() copies it, opens
// it here for the control functions, and hands its directory to the session thread as a property.
// A case scripts results first, runs statements in that thread, then compares the recorded calls.
class OraDriverTest : public SqlBaseTest {
protected:
    void TearDown() override {
        // The handles are kept until here because a case may build several homes, and each open()
        // or control call needs its client still loaded.
        for (void* h : clients_) dlclose(h);
        SqlBaseTest::TearDown();
    }
    // A home holding `shim` as libocishim.so and, when given, the scripted client as libOCI.so;
    // its properties with `more`.
    std::string home(const char* shim, bool client = true, const std::string& more = "") {
        // The running number gives each home of a case its own directory, so a loop over variants
        // loads a new copy of both libraries and not one that kept its state from the round
        // before.
        const std::string dir = traceDir + "home-" + std::to_string(homes_++);
        std::string command = "mkdir -p '" + dir + "'";
        if (shim) command += " && cp '" + std::string(shim) + "' '" + dir + "/libocishim.so'";
        if (client) command += " && cp '" KALVO_BIN_fake_oci "' '" + dir + "/libOCI.so'";
        EXPECT_EQ(system(command.c_str()), 0);
        lastHome_ = dir;
        // client_ names the client of the latest home only, so every script call after home() acts
        // on that one. Without a client it stays null and the control helpers must not be used.
        client_ = nullptr;
        if (client) {
            // RTLD_LOCAL keeps the symbols of several copies apart, as they all export the same
            // names.
            client_ = dlopen((dir + "/libOCI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            EXPECT_NE(client_, nullptr) << dlerror();
            clients_.push_back(client_);
        }
        // The text is a list of property lines, so each line passed in `more` has to bring its own
        // newline.
        return "kalvo.virtualMachine.vm.public.home=" + dir + "\n" + more;
    }
    template <class F>
    F control(const char* name) {
        // The cast is unchecked: F must be the exact signature of the exported function, or the
        // call goes wrong at run time.
        return reinterpret_cast<F>(dlsym(client_, name));
    }
    std::string calls() { return control<const char* (*)()>("fakeOciCalls")(); }
    void clear() { control<void (*)()>("fakeOciClear")(); }
    void result(const char* call, int occurrence, int rc) {
        // The count starts with the scripting, not with the load: 1 hits the next such call,
        // although the logon has already executed statements.
        control<void (*)(const char*, int, int)>("fakeOciResult")(call, occurrence, rc);
    }
    void error(int code, const char* text) {
        control<void (*)(int, const char*)>("fakeOciError")(code, text);
    }
    void rows(const char* statement, const char* values) {
        // `statement` is a piece of the SQL text, such as "MAX" or "FROM T". In `values` a newline
        // separates rows and a bar separates columns, so "3.14159|7" is one row of two columns.
        control<void (*)(const char*, const char*)>("fakeOciRows")(statement, values);
    }
    void version(int major, int minor) { control<void (*)(int, int)>("fakeOciVersion")(major, minor); }

    DbApi* open(DbCb* cb, const char* connection = "scott/pw@db", const char* collation = "",
                int16_t waitOnLock = 1) {
        // Set on the session thread before the open, because a failing logon already reports its
        // status and text through this block.
        cb->pErrCB = qgDbMgrErrCB();
        ZemoClass cls = OraOci8Class();
        DbApi* h = nullptr;
        // A raise ends up in openStatus and leaves h null, so a case can check a refused logon
        // like any other result. A successful open stores 0.
        openStatus = guarded([&] { h = dbApiOpenConn(cls, cb, connection, collation, waitOnLock); });
        cb->hDB = h;
        return h;
    }
    // Runs `body` in a session thread of a home holding `shim` (properties with `more`) with a
    // connection of the default logon, closed after it; answers the thread's trace.
    std::string connected(const char* shim, const std::function<void(DbApi*)>& body,
                          const std::string& more = "") {
        // The home is built before the thread starts, since the thread reads the shim's location
        // from these properties at its first open.
        const std::string props = home(shim, true, more);
        return inThread(15, props, [&] {
            DbCb cb{};
            DbApi* h = open(&cb);
            // A fatal assertion leaves only this lambda, so after a failed open neither the body
            // nor the close runs, and the case itself goes on.
            ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
            body(h);
            close(&h);
        });
    }
    // The class is left even when there is no connection: open() takes the class before it tries
    // the logon, so every open() needs one OraOci8ExitClass, whatever its result. Cases that never
    // get a connection call it themselves.
    static void close(DbApi** h) {
        if (*h) guarded([&] { dbApiCloseConn(h); });
        OraOci8ExitClass();
    }
    // The recorded calls, each line cut after `words` words (0: whole).
    std::vector<std::string> lines(const std::string& record) {
        std::vector<std::string> out;
        size_t from = 0;
        while (from < record.size()) {
            // A record ending in a newline yields no empty last entry, and an empty record yields
            // an empty list. Text after the last newline is still taken, because substr stops at
            // the end of the string.
            const size_t end = record.find('\n', from);
            out.push_back(record.substr(from, end - from));
            if (end == std::string::npos) break;
            from = end + 1;
        }
        return out;
    }
    int homes_ = 0;
    std::string lastHome_;
    void* client_ = nullptr;
    std::vector<void*> clients_;
    // Holds the result of the last open() only; a second open overwrites it.
    int32_t openStatus = 0;
};

// Each setting runs as a statement of its own, with a fresh type 2 and type 4 handle that are
// freed in reverse order. That is why the same six calls appear twice, and why the whole list can
// be appended to the calls of any user session.
const std::vector<std::string> kSessionSettings = {
    "OCIHandleAlloc type=2 parent=set",
    "OCIHandleAlloc type=4 parent=set",
    "OCIStmtPrepare [ALTER SESSION SET NLS_DATE_FORMAT = 'YYYYMMDD'] language=1 mode=0",
    "OCIStmtExecute [ALTER SESSION SET NLS_DATE_FORMAT = 'YYYYMMDD'] iters=1 rowoff=0 mode=32",
    "OCIHandleFree type=4",
    "OCIHandleFree type=2",
    "OCIHandleAlloc type=2 parent=set",
    "OCIHandleAlloc type=4 parent=set",
    "OCIStmtPrepare [ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'] language=1 mode=0",
    "OCIStmtExecute [ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'] iters=1 rowoff=0 mode=32",
    "OCIHandleFree type=4",
    "OCIHandleFree type=2",
};

TEST_F(OraDriverTest, AHomeWithoutTheShimFailsEveryConnectionOfTheThread) {
    // Neither shim nor client is put into this home, so the script helpers have nothing to talk to
    // and the case reads the error block only.
    const std::string props = home(nullptr, false);
    inThread(15, props, [&] {
        DbCb cb{};
        // The second attempt shows that a failed load is not a one-time error: the thread gets the
        // same status and the same path again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(open(&cb), nullptr);
            EXPECT_EQ(openStatus, -373);
            EXPECT_EQ(qgDbMgrErrCB()->status, -373);
            const std::string text = qgDbMgrErrCB()->pText;
            EXPECT_NE(text.find(lastHome_ + "/libocishim.so"), std::string::npos) << text;
        }
        // One exit for each of the two attempts above.
        OraOci8ExitClass();
        OraOci8ExitClass();
    });
}

TEST_F(OraDriverTest, AShimWithoutItsInitialisationFailsTheConnection) {
    // This shim loads but lacks zmOCI8LibInit, so the failure comes after the load and the text
    // must name the entry, not just the path.
    const std::string props = home(KALVO_BIN_ocishim_without_LibInit);
    inThread(15, props, [&] {
        DbCb cb{};
        EXPECT_EQ(open(&cb), nullptr);
        EXPECT_EQ(qgDbMgrErrCB()->status, -373);
        const std::string text = qgDbMgrErrCB()->pText;
        EXPECT_NE(text.find("missing entry zmOCI8LibInit"), std::string::npos) << text;
        // The thread does not recover by trying again.
        EXPECT_EQ(open(&cb), nullptr);
        EXPECT_EQ(qgDbMgrErrCB()->status, -373);
        OraOci8ExitClass();
        OraOci8ExitClass();
    });
}

TEST_F(OraDriverTest, TheClientVersionPicksTheStatementCalls) {
    struct Case {
        int major, minor;
        const char* prepare;
        const char* fetch;
    };
    // The blank after each name matters: without it "OCIStmtPrepare" would also match a recorded
    // "OCIStmtPrepare2".
    for (const Case& c : {Case{8, 0, "OCIStmtPrepare ", "OCIStmtFetch "},
                          Case{9, 1, "OCIStmtPrepare ", "OCIStmtFetch2 "},
                          Case{10, 2, "OCIStmtPrepare2 ", "OCIStmtFetch2 "}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        const std::string props = home(KALVO_BIN_ocishim);
        // The version is read when the shim loads, so it has to be scripted after home() has made
        // the client and before the thread opens its connection.
        version(c.major, c.minor);
        inThread(15, props, [&] {
            DbCb cb{};
            DbApi* h = open(&cb);
            ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
            rows("FROM T", "ab\ncd");
            clear();
            rows("FROM T", "ab\ncd");
            {
                // The inner block ends the statement before the record is read and before the
                // connection it belongs to is closed.
                std::vector<Field> out = {text(4)};
                Statement s(h, "SELECT A FROM T", nullptr, &out);
                ASSERT_EQ(s.status, 0);
                EXPECT_EQ(s.execFetch(), 0);
                // The values are two characters long and the field has four bytes, so the rest is
                // filled with blanks.
                EXPECT_EQ(out[0].bytes, "ab  ");
                EXPECT_EQ(s.fetch(), 0);
                EXPECT_EQ(out[0].bytes, "cd  ");
                EXPECT_NE(s.fetch(), 0);
                // Running past the last row is reported as -351, the same status that native error
                // 1403 maps to.
                EXPECT_EQ(qgDbMgrErrCB()->status, -351);
            }
            const std::string record = calls();
            // The newline in front pins the match to the start of a line. It also needs an earlier
            // line in the record, which holds because the statement's calls do not begin with its
            // prepare.
            EXPECT_NE(record.find(std::string("\n") + c.prepare), std::string::npos) << record;
            EXPECT_NE(record.find(std::string("\n") + c.fetch), std::string::npos) << record;
            // The shortcut on the minor number works for the three listed versions only: 8.0 gives
            // 17, 9.1 gives 33, and 10.2 falls through to 34.
            EXPECT_EQ(oraOci8Level(h), c.major < 9 ? 17 : c.minor == 1 ? 33 : 34);
            close(&h);
        });
    }
}

// One connection text and the parts it must be split into. An empty password goes with credentials
// 2 and no password attribute, a given one with credentials 1.
struct Logon {
    const char* text;
    const char* user;
    const char* password;  // "" for none
    const char* database;
    int credentials;
};

TEST_F(OraDriverTest, ConnectionTextsAndTheirUserSessions) {
    // The first four texts are the same logon written with either separator and either kind of
    // quote. In "/@db" the slash itself is passed on as the user name.
    for (const Logon& l : {Logon{"scott/pw@db", "scott", "pw", "db", 1},
                           Logon{"scott/pw/db", "scott", "pw", "db", 1},
                           Logon{"'scott/pw@db'", "scott", "pw", "db", 1},
                           Logon{"\"scott/pw@db\"", "scott", "pw", "db", 1},
                           Logon{"/@db", "/", "", "db", 2},
                           Logon{"scott@db", "scott", "", "db", 2},
                           Logon{"scott", "scott", "", "", 2}}) {
        SCOPED_TRACE(l.text);
        const std::string props = home(KALVO_BIN_ocishim);
        const std::string trace = inThread(15, props, [&] {
            DbCb cb{};
            DbApi* h = open(&cb, l.text);
            ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
            std::vector<std::string> expected = {
                "OCIEnvCreate mode=1 extra=0",
                "OCIHandleAlloc type=2 parent=set",
                "OCIHandleAlloc type=8 parent=set",
                std::string("OCIServerAttach database=") + l.database + " mode=0",
                "OCIHandleAlloc type=3 parent=set",
                "OCIAttrSet htype=3 attr=6",
                "OCIHandleAlloc type=9 parent=set",
                std::string("OCIAttrSet htype=9 attr=22 value=") + l.user,
            };
            // The attribute call is left out without a password, not made with an empty value.
            if (l.password[0])
                expected.push_back(std::string("OCIAttrSet htype=9 attr=23 value=") + l.password);
            expected.push_back("OCISessionBegin credentials=" + std::to_string(l.credentials) + " mode=0");
            expected.push_back("OCIAttrSet htype=3 attr=7");
            expected.insert(expected.end(), kSessionSettings.begin(), kSessionSettings.end());
            std::vector<std::string> got = lines(calls());
            got.erase(got.begin());  // the version read at the load
            EXPECT_EQ(got, expected);
            // The slot holds the connection object itself. The timer's break finds the connection
            // through it, so it must be filled after the logon and empty after the close.
            EXPECT_EQ(*OraOci8CurrentConn(), static_cast<void*>(h));
            clear();
            close(&h);
            EXPECT_EQ(*OraOci8CurrentConn(), nullptr);
            // The session ends and the server is detached while their handles still exist. Then
            // the handles go in the reverse order of their creation, the type 1 environment last,
            // since it owns the others.
            const std::vector<std::string> end = {
                "OCISessionEnd mode=0", "OCIServerDetach mode=0", "OCIHandleFree type=9",
                "OCIHandleFree type=3", "OCIHandleFree type=8", "OCIHandleFree type=2",
                "OCIHandleFree type=1"};
            EXPECT_EQ(lines(calls()), end);
        });
        // The password must not reach the trace in any of the spellings, including the quoted
        // ones.
        EXPECT_EQ(trace.find("pw"), std::string::npos) << trace;
        EXPECT_NE(trace.find(std::string("OraOci8OpenConn(xx") + l.user), std::string::npos) << trace;
    }
}

// The simple-logon flag is process-wide and never cleared: in a fresh process.
TEST_F(OraDriverTest, SimpleLogonForDatabaseCredentialsOnly) {
    // In this style the child process starts the test program again and runs only this case, so
    // the flag it sets is gone with it and the other cases keep the normal logon.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string props = home(KALVO_BIN_ocishim, true,
                                           "kalvo.virtualMachine.database.driver.oracle.useSimpleOCILogon=true\n");
            inThread(15, props, [&] {
                // The checks below run in the child, where the parent cannot see a failed
                // expectation. The end of the block therefore turns the result into an exit code
                // and a line of text.
                DbCb cb{};
                DbApi* h = open(&cb, "scott/pw@db");
                ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
                std::vector<std::string> got = lines(calls());
                // Guards the index below: the logon is the fourth line, after the version read at
                // the load and the first two set-up calls.
                ASSERT_GE(got.size(), 4u);
                EXPECT_EQ(got[3], "OCILogon user=scott password=pw database=db");
                clear();
                close(&h);
                // A simple logon made no session, server or service handles of its own, so its
                // close is a logoff and two handles.
                EXPECT_EQ(lines(calls()), (std::vector<std::string>{"OCILogoff", "OCIHandleFree type=2",
                                                                  "OCIHandleFree type=1"}));
                // Without a password the connection still opens a user session.
                clear();
                // The flag is still on here, so this open shows that the choice also depends on
                // the password.
                h = open(&cb, "scott@db");
                ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
                EXPECT_NE(calls().find("OCISessionBegin credentials=2"), std::string::npos);
                EXPECT_EQ(calls().find("OCILogon"), std::string::npos);
                clear();
                // The close has to follow the way this connection was opened: ending the session
                // and detaching, with no logoff.
                close(&h);
                EXPECT_NE(calls().find("OCISessionEnd mode=0\nOCIServerDetach mode=0\n"), std::string::npos);
            });
            const bool failed = ::testing::Test::HasFailure();
            fprintf(stderr, failed ? "simple logon failed\n" : "simple logon passed\n");
            _exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "simple logon passed");
}

TEST_F(OraDriverTest, NativeErrorsTranslateToKernelStatuses) {
    connected(KALVO_BIN_ocishim, [&](DbApi* h) {
        struct Case {
            int code;
            int32_t status;
        };
        // Besides each mapped code the list holds two without a rule, 1205 and 60, which must fall
        // to the general -366.
        for (const Case& c : {Case{1, -353}, Case{54, -352}, Case{1400, -354}, Case{1407, -354},
                              Case{2290, -356}, Case{2291, -356}, Case{2292, -356},
                              Case{3112, -363}, Case{3113, -363}, Case{3114, -363},
                              Case{1205, -366}, Case{60, -366}}) {
            SCOPED_TRACE(c.code);
            // The statement is prepared without trouble and only its execution fails, which is why
            // s.status is still 0 while exec() is not.
            result("OCIStmtExecute", 1, OCI_ERROR);
            error(c.code, "ORA-scripted");
            Statement s(h, "UPDATE T SET C = 1", nullptr, nullptr);
            ASSERT_EQ(s.status, 0);
            // The raise carries the same -999999 for every database error. What tells them apart
            // is the status in the error block, together with the client's own text.
            EXPECT_EQ(s.exec(), -999999);
            EXPECT_EQ(qgDbMgrErrCB()->status, c.status);
            EXPECT_STREQ(qgDbMgrErrCB()->pText, "ORA-scripted");
        }
        // Called directly, without a statement. The sign of the code does not matter, so -1 maps
        // like 1, and the flag changes the result for 24347 only.
        EXPECT_EQ(oraMapNativeError(1403, false), -351);
        EXPECT_EQ(oraMapNativeError(-1, false), -353);
        EXPECT_EQ(oraMapNativeError(24347, false), 0);
        EXPECT_EQ(oraMapNativeError(24347, true), -366);
        // An invalid handle and no record: the driver's status, a database error.
        error(0, "");
        result("OCIStmtExecute", 1, OCI_INVALID_HANDLE);
        {
            Statement s(h, "UPDATE T SET C = 2", nullptr, nullptr);
            // With an invalid handle there is no error record to translate, so the raise is
            // -999993 and not the usual -999999.
            EXPECT_EQ(s.exec(), -999993);
        }
        // OCIErrorGet itself failing gives -366.
        result("OCIStmtExecute", 1, OCI_ERROR);
        error(942, "ORA-00942");
        // The real code would be 942, but it cannot be fetched. The status has to come out as -366
        // without relying on a record.
        control<void (*)(int)>("fakeOciErrorGetResult")(OCI_ERROR);
        {
            Statement s(h, "UPDATE T SET C = 3", nullptr, nullptr);
            EXPECT_EQ(s.exec(), -999999);
            EXPECT_EQ(qgDbMgrErrCB()->status, -366);
        }
        // Put back before connected() closes the connection, so that the close does not run
        // against a failing error call.
        control<void (*)(int)>("fakeOciErrorGetResult")(OCI_SUCCESS);
        error(0, "");
    });
}

TEST_F(OraDriverTest, AWarningIsSuccessUnlessWarningsAreErrors) {
    for (const bool asError : {false, true}) {
        SCOPED_TRACE(asError);
        // Read as a property of the home, so each of the two rounds needs its own home and thread,
        // which connected() provides.
        const std::string more =
            asError ? "kalvo.virtualMachine.database.driver.oracle.enableWarningsAsError=true\n" : "";
        connected(KALVO_BIN_ocishim, [&](DbApi* h) {
            // ExecFetch with a warning of a NULL in an aggregate: the row is returned.
            rows("MAX", "42");
            // Only the next execute answers with information. The row is still there, so without
            // the flag it must be delivered as usual.
            result("OCIStmtExecute", 1, OCI_SUCCESS_WITH_INFO);
            error(24347, "ORA-24347: Warning of a NULL column in an aggregate function");
            {
                std::vector<Field> out = {text(4)};
                Statement s(h, "SELECT MAX(A) FROM T", nullptr, &out);
                if (asError) {
                    // Here the mapped status itself comes back, unlike a failed execute, which
                    // gives -999999 and leaves the mapped status in the error block.
                    EXPECT_EQ(s.execFetch(), -366);
                } else {
                    EXPECT_EQ(s.execFetch(), 0);
                }
            }
            // Exec with the same warning.
            result("OCIStmtExecute", 1, OCI_SUCCESS_WITH_INFO);
            {
                Statement s(h, "UPDATE T SET C = 1", nullptr, nullptr);
                // The scripted error from above is still set; only the result of the execute has
                // to be scripted again.
                EXPECT_EQ(s.exec(), asError ? -366 : 0);
            }
            // Commit with information succeeds: no raise carries 0.
            result("OCITransCommit", 1, OCI_SUCCESS_WITH_INFO);
            // The outer check sees a raise, the inner one the returned value. Both must be 0 in
            // either round, so the flag does not turn a commit with information into an error.
            EXPECT_EQ(guarded([&] { EXPECT_EQ(dbApiCommit(h, 0), 0); }), 0);
            error(0, "");
        }, more);
    }
}

TEST_F(OraDriverTest, ErrorsWithoutTheShimsErrorEntry) {
    connected(KALVO_BIN_ocishim_without_ErrorGet, [&](DbApi* h) {
        // The failing execute is what makes the driver look for the error entry. Without that need
        // the connection opens and works normally, as connected() has already required.
        result("OCIStmtExecute", 1, OCI_ERROR);
        {
            Statement s(h, "UPDATE T SET C = 1", nullptr, nullptr);
            EXPECT_NE(s.exec(), 0);
            EXPECT_EQ(qgDbMgrErrCB()->status, -373);
            EXPECT_STREQ(qgDbMgrErrCB()->pText, "OCL DLL Failed to initialise");
        }
    });
}

TEST_F(OraDriverTest, AMissingEntryIsNamedWhenItIsNeeded) {
    // The logon gets through because the session settings are prepared with OCIStmtPrepare. The
    // absent entry is first needed when the layer's own statement is prepared.
    connected(KALVO_BIN_ocishim_without_StmtPrepare2, [&](DbApi* h) {
        {
            Statement s(h, "SELECT A FROM T", nullptr, nullptr);
            // The failure shows up while the statement is being built, so there is nothing to
            // execute.
            EXPECT_EQ(s.status, -373);
            EXPECT_EQ(qgDbMgrErrCB()->status, -373);
            const std::string text = qgDbMgrErrCB()->pText;
            EXPECT_NE(text.find("missing entry zmOCI8StmtPrepare2"), std::string::npos) << text;
        }
    });
}

TEST_F(OraDriverTest, TransactionsAndAbort) {
    connected(KALVO_BIN_ocishim, [&](DbApi* h) {
        clear();
        // Nested checks again: the inner one covers the returned value, the outer one makes sure
        // that nothing was raised.
        EXPECT_EQ(guarded([&] { EXPECT_EQ(dbApiCommit(h, 0), 0); }), 0);
        EXPECT_EQ(guarded([&] { EXPECT_EQ(dbApiRollback(h, 0), 0); }), 0);
        EXPECT_EQ(lines(calls()), (std::vector<std::string>{"OCITransCommit flags=0", "OCITransRollback flags=0"}));
        result("OCITransCommit", 1, OCI_ERROR);
        error(3113, "ORA-03113: end-of-file on communication channel");
        // A lost connection during a commit is raised like any database error, and 3113 becomes
        // -363 in the error block.
        EXPECT_EQ(guarded([&] { dbApiCommit(h, 0); }), -999999);
        EXPECT_EQ(qgDbMgrErrCB()->status, -363);
        // Abort: a break and a reset; a failing break returns its mapped result, without reset.
        clear();
        EXPECT_EQ(guarded([&] { EXPECT_EQ(dbApiAbort(h, 0), 0); }), 0);
        EXPECT_EQ(lines(calls()), (std::vector<std::string>{"OCIBreak svctype=3 errtype=2", "OCIReset"}));
        clear();
        result("OCIBreak", 1, OCI_INVALID_HANDLE);
        // The failed break is an ordinary return value here, so guarded() answers 0. A caller of
        // the abort has to look at the result, since no raise will tell it.
        EXPECT_EQ(guarded([&] { EXPECT_EQ(dbApiAbort(h, 0), -999993); }), 0);
        EXPECT_EQ(lines(calls()), (std::vector<std::string>{"OCIBreak svctype=3 errtype=2"}));
        // Clears the scripted 3113 before the connection is closed.
        error(0, "");
    });
}

TEST_F(OraDriverTest, BindsAndFetchedValues) {
    connected(KALVO_BIN_ocishim, [&](DbApi* h) {
        clear();
        {
            // Text without its trailing blanks, blanks alone as one blank, an empty 4000-byte
            // type 12 as "a", floats from their text; each under the text's own placeholder.
            std::vector<Field> in = {text(5, "ab"), text(3), Field{12, std::string(4000, ' ')},
                                     Field{8, "3.5       "}, Field{14, "  -2"}};
            Statement s(h, "INSERT INTO T VALUES (:A, :B, :C, :D, :E)", &in, nullptr);
            ASSERT_EQ(s.status, 0);
            EXPECT_EQ(s.exec(), 0);
        }
        // Only the bind calls are compared, as prepare and execute are covered by other cases.
        std::vector<std::string> binds;
        for (const std::string& l : lines(calls())) {
            if (l.rfind("OCIBindByName", 0) == 0) binds.push_back(l);
        }
        // Text is bound with two bytes more than its field: 5 gives 7, 3 gives 5 and 4000 gives
        // 4002. Float fields go over as binary numbers of 8 bytes for type 8 and 4 bytes for type
        // 14, whatever the width of their text.
        EXPECT_EQ(binds, (std::vector<std::string>{
                             "OCIBindByName :A type=9 size=7 value=[ab] ind=set mode=0",
                             "OCIBindByName :B type=9 size=5 value=[ ] ind=set mode=0",
                             "OCIBindByName :C type=9 size=4002 value=[a] ind=set mode=0",
                             "OCIBindByName :D type=4 size=8 value=[3.5] ind=set mode=0",
                             "OCIBindByName :E type=4 size=4 value=[-2] ind=set mode=0"}));
        // Floats are written with the column's scale, right-aligned in the field.
        rows("FROM N", "3.14159|7");
        {
            // The first field has scale 2 and width 10, so 3.14159 becomes six blanks and 3.14.
            // The second names no scale and gets six decimals: 7.000000 has eight characters,
            // right-aligned in nine.
            std::vector<Field> out = {Field{8, std::string(10, ' '), 2}, Field{14, std::string(9, ' ')}};
            Statement s(h, "SELECT A, B FROM N", nullptr, &out);
            ASSERT_EQ(s.execFetch(), 0);
            EXPECT_EQ(out[0].bytes, "      3.14");
            EXPECT_EQ(out[1].bytes, " 7.000000");
        }
        // A float too long for its field is refused, never cut.
        rows("FROM W", "123456.7");
        {
            // 123456.7 needs eight characters at scale 1 and the field has five, so the fetch
            // answers -350.
            std::vector<Field> out = {Field{8, std::string(5, ' '), 1}};
            Statement s(h, "SELECT A FROM W", nullptr, &out);
            EXPECT_EQ(s.execFetch(), -350);
        }
        // Two type-12 columns leave their lengths in the thread's slots, three do not.
        rows("FROM V2", "abc|de");
        {
            std::vector<Field> out = {Field{12, std::string(6, ' ')}, Field{12, std::string(6, ' ')}};
            Statement s(h, "SELECT A, B FROM V2", nullptr, &out);
            ASSERT_EQ(s.execFetch(), 0);
            // The slots hold the lengths as returned, 3 for abc and 2 for de, not the six bytes of
            // the fields.
            EXPECT_EQ(oraOci8ReturnedLengths()[0], 3);
            EXPECT_EQ(oraOci8ReturnedLengths()[1], 2);
            // What the layer's read of an organisation-13 file takes from them.
            EXPECT_EQ(sqlState().seqFillAt, 3);
            EXPECT_EQ(sqlState().seqExtra, 2);
            // Set back to -1 by hand, so that the three-column select below can prove it leaves
            // the value alone.
            sqlState().seqFillAt = -1;
        }
        rows("FROM V3", "wxyz|v|u");
        {
            std::vector<Field> out = {Field{12, std::string(6, ' ')}, Field{12, std::string(6, ' ')},
                                      Field{12, std::string(6, ' ')}};
            Statement s(h, "SELECT A, B, C FROM V3", nullptr, &out);
            ASSERT_EQ(s.execFetch(), 0);
            EXPECT_EQ(out[0].bytes, "wxyz  ");
            EXPECT_EQ(sqlState().seqFillAt, -1);
            // The slots still show the previous statement's lengths. They are only meaningful
            // straight after a select of two type-12 columns.
            EXPECT_EQ(oraOci8ReturnedLengths()[0], 3);
            EXPECT_EQ(oraOci8ReturnedLengths()[1], 2);
        }
        // Types 0 and 15 are refused.
        for (int32_t type : {0, 15}) {
            SCOPED_TRACE(type);
            std::vector<Field> out = {Field{type, std::string(4, ' ')}};
            Statement s(h, "SELECT A FROM T", nullptr, &out);
            EXPECT_EQ(s.status, -368);
        }
    });
}

TEST_F(OraDriverTest, RowIdsOfRowsSelectedForUpdate) {
    connected(KALVO_BIN_ocishim, [&](DbApi* h) {
        // The command is made directly on the layer's entry points, without the Statement helper,
        // because its descriptor field is looked at between the calls.
        auto* cmd = [&] {
            DbCmd* c = nullptr;
            guarded([&] { c = dbApiCmd(h); });
            return c;
        }();
        ASSERT_NE(cmd, nullptr);
        // XRowAlloc gives the command's descriptor field; XRowFree frees it.
        void* rowId = nullptr;
        clear();
        // The answer is the address of a field inside the command, and the field holds the
        // descriptor. The two levels of pointer must not be mixed up: the checks below look at the
        // field through that address.
        EXPECT_EQ(guarded([&] { rowId = dbApiCmdXRowAlloc(cmd); }), 0);
        ASSERT_NE(rowId, nullptr);
        EXPECT_NE(*static_cast<void**>(rowId), nullptr);
        EXPECT_EQ(guarded([&] { EXPECT_EQ(dbApiCmdXRowGet(cmd), rowId); }), 0);
        EXPECT_EQ(guarded([&] { dbApiCmdXRowFree(cmd, nullptr); }), 0);
        // The address stays valid after the free because the command still exists; only the
        // descriptor in the field is gone and set to null.
        EXPECT_EQ(*static_cast<void**>(rowId), nullptr);
        EXPECT_EQ(lines(calls()), (std::vector<std::string>{"OCIDescriptorAlloc type=54",
                                                          "OCIDescriptorFree type=54"}));
        // A failing allocation answers null.
        result("OCIDescriptorAlloc", 1, OCI_ERROR);
        // A failed allocation is not raised, so the caller must test for null.
        EXPECT_EQ(guarded([&] { EXPECT_EQ(dbApiCmdXRowAlloc(cmd), nullptr); }), 0);
        guarded([&] { dbApiCmdFree(&cmd); });
        // The row-id variable of a positioned write.
        DbSqlda* in = nullptr;
        guarded([&] { in = dbApiSqlda(h, 2); });
        // What is bound is a pointer to the descriptor, which is why the variable found below has
        // the length of a pointer and not of a ROWID's text.
        void* handle = &rowId;
        guarded([&] {
            dbApiSqldaReset(in, 3);
            dbApiSqldaBindXRowVar(in, handle);
        });
        DbBindDesc d{};
        int16_t found = 0;
        // The variable is looked up under its full placeholder with the colon, the same spelling
        // that sqlWhCurOf writes into the statement.
        guarded([&] { found = dbApiSqldaLookup(in, &d, ":ROWIDVAR"); });
        EXPECT_EQ(found, 1);
        EXPECT_EQ(d.type, 9);
        EXPECT_EQ(d.length, int16_t(sizeof(void*)));
        guarded([&] { dbApiSqldaFree(&in); });
    });
}

TEST_F(OraDriverTest, CacheOptionsAndThePrecompilerRoute) {
    struct Case {
        const char* value;
        int16_t readAhead, singleRow;
    };
    // The option takes y or r in either case, alone or as the start of Yes. N and an empty value
    // switch it off.
    for (const Case& c : {Case{"y", 1, 0}, Case{"Yes", 1, 0}, Case{"r", 1, 1}, Case{"R", 1, 1},
                          Case{"N", 0, 0}, Case{"", 0, 0}}) {
        SCOPED_TRACE(c.value);
        connected(KALVO_BIN_ocishim, [&](DbApi* h) {
            EXPECT_EQ(h->readAheadOpt, c.readAhead);
            // The property only allows reading ahead. The mode stays 0 after the open and is
            // switched separately, as the dialect case does by hand.
            EXPECT_EQ(h->readAheadMode, 0);
        }, std::string("kalvo.virtualMachine.database.driver.oracle.oci8CacheOpt=") + c.value + "\n");
    }
    // The precompiler logon is not offered: such a connection fails, and logs nothing on.
    const std::string props = home(KALVO_BIN_ocishim, true,
                                   "kalvo.virtualMachine.database.driver.oracle.enableOraZovC=true\n");
    // Opened without connected(), which would demand a successful logon.
    const std::string trace = inThread(15, props, [&] {
        DbCb cb{};
        EXPECT_EQ(open(&cb), nullptr);
        EXPECT_EQ(openStatus, -999999);
        // The refusal comes before any environment is created, so there are no client handles to
        // free afterwards.
        EXPECT_EQ(calls().find("OCIEnvCreate"), std::string::npos) << calls();
        OraOci8ExitClass();
    });
    EXPECT_NE(trace.find("OraOci8OpenConn: Performing OraOci8ProcLogon"), std::string::npos) << trace;
}

// Commands still in the connection's queue give their client handles back before the
// connection's own handles, which own them.
TEST_F(OraDriverTest, CloseFreesTheCommandsHandlesFirst) {
    // The close is the subject here, so it runs inside the case and not at the end of connected().
    const std::string props = home(KALVO_BIN_ocishim);
    inThread(15, props, [&] {
        DbCb cb{};
        DbApi* h = open(&cb);
        ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
        DbCmd* cmd = nullptr;
        SmartBuf* text = SmartBuf_Create(64, 50, 0);
        SmartBuf_PutStr(text, "SELECT A FROM T");
        SmartBuf_Terminate(text);
        // Parsing gives the command a prepared statement and the allocation gives it a descriptor:
        // the two things the close has to find and release.
        ASSERT_EQ(guarded([&] {
                      cmd = dbApiCmd(h);
                      dbApiCmdParse(cmd, text);
                      dbApiCmdXRowAlloc(cmd);
                  }),
                  0);
        clear();
        close(&h);
        // The command is not freed by the case. The close releases its statement, descriptor and
        // type 2 handle first; a second type 2 handle, the connection's own, follows near the end.
        // After this cmd must not be used.
        EXPECT_EQ(lines(calls()),
                  (std::vector<std::string>{"OCIStmtRelease mode=0", "OCIDescriptorFree type=54",
                                            "OCIHandleFree type=2", "OCISessionEnd mode=0",
                                            "OCIServerDetach mode=0", "OCIHandleFree type=9",
                                            "OCIHandleFree type=3", "OCIHandleFree type=8",
                                            "OCIHandleFree type=2", "OCIHandleFree type=1"}));
        SmartBuf_Delete(&text);
    });
}

// A select of the layer (its parameter block of type 1) stays unexecuted by Parse: Exec runs it
// without a fetch, ExecFetch runs it and returns the first row; a select for update reads each
// row's ROWID and has none without its descriptor.
TEST_F(OraDriverTest, ASelectKeepsNoIterationsUntilItFetches) {
    connected(KALVO_BIN_ocishim, [&](DbApi* h) {
        for (const bool forUpdate : {false, true}) {
            SCOPED_TRACE(forUpdate);
            // The parameter block and the owner belong to the case and are only pointed to by the
            // command, so both have to outlive every call made on it.
            auto prm = std::make_unique<PrmCB>();
            prm->Prm.fAccess = forUpdate ? uint32_t(FACCESS_LOCK) : 0u;
            CmdCB owner{};
            owner.nCmdType = PRM_SELECT;
            owner.pPrmCB = prm.get();
            rows("FROM S", "ab\ncd");
            std::vector<Field> out = {text(2)};
            DbCmd* cmd = nullptr;
            DbSqlda* area = nullptr;
            SmartBuf* sql = SmartBuf_Create(64, 50, 0);
            SmartBuf_PutStr(sql, "SELECT A FROM S");
            SmartBuf_Terminate(sql);
            ASSERT_EQ(guarded([&] {
                          cmd = dbApiCmd(h);
                          // The owner is attached before the parse, since it is what marks the
                          // statement as a select of the layer.
                          cmd->owner = &owner;
                          dbApiCmdParse(cmd, sql);
                          area = dbApiSqlda(h, 2);
                          dbApiSqldaReset(area, PRMBIND_PARSE | PRMBIND_COLS);
                          // The column is bound straight to the string's bytes and its indicator,
                          // so `out` must not grow or be reassigned while the command can still
                          // fetch.
                          dbApiSqldaBind(area, nullptr, 1, out[0].bytes.data(), 2, 2, 0, &out[0].ind);
                          dbApiCmdOBind(cmd, area);
                      }),
                      0);
            clear();
            rows("FROM S", "ab\ncd");
            EXPECT_EQ(guarded([&] { EXPECT_EQ(dbApiCmdExec(cmd), 0); }), 0);
            // iters=0 means the execute brings back no row; the rows come through the fetch calls
            // later.
            EXPECT_EQ(lines(calls()), (std::vector<std::string>{"OCIStmtExecute [SELECT A FROM S] iters=0 rowoff=0 mode=0"}));
            if (forUpdate) {
                // Without XRowAlloc the row has no ROWID descriptor.
                EXPECT_EQ(guarded([&] { dbApiCmdExecFetch(cmd); }), -999993);
                ASSERT_EQ(guarded([&] { dbApiCmdXRowAlloc(cmd); }), 0);
            }
            clear();
            rows("FROM S", "ab\ncd");
            int64_t first = 0;
            EXPECT_EQ(guarded([&] { first = dbApiCmdExecFetch(cmd); }), 0);
            // The result is the number of rows found, one for the first row of the two.
            EXPECT_EQ(first, 1);
            EXPECT_EQ(out[0].bytes, "ab");
            EXPECT_EQ(guarded([&] { dbApiCmdFetch(cmd); }), 0);
            EXPECT_EQ(out[0].bytes, "cd");
            // At the end of the rows the raise carries the native code with its sign turned,
            // -1403, while the error block holds the kernel's -351.
            EXPECT_EQ(guarded([&] { dbApiCmdFetch(cmd); }), -1403);
            EXPECT_EQ(qgDbMgrErrCB()->status, -351);
            // One ROWID is read for each of the two delivered rows and none for the fetch that
            // found the end. Without the lock the calls are absent altogether.
            int rowIds = 0;
            for (const std::string& l : lines(calls())) rowIds += l == "OCIAttrGet htype=4 attr=19";
            EXPECT_EQ(rowIds, forUpdate ? 2 : 0);
            // The owner is a local variable, so the link is cut before the command is freed.
            cmd->owner = nullptr;
            guarded([&] {
                dbApiCmdFree(&cmd);
                dbApiSqldaFree(&area);
            });
            SmartBuf_Delete(&sql);
        }
    });
}

TEST_F(OraDriverTest, DialectPieces) {
    const std::string props = home(KALVO_BIN_ocishim);
    inThread(15, props, [&] {
        DbCb cb{};
        for (const char* c : {"7", "8", ""}) {
            SCOPED_TRACE(c);
            DbApi* h = open(&cb, "scott/pw@db", c);
            ASSERT_NE(h, nullptr);
            // The collation decides the highest character: "7" limits it to 127, while "8" and an
            // empty collation both allow 255.
            EXPECT_EQ(dbApiGetDfltHiChar(h), c[0] == '7' ? 127 : 255);
            close(&h);
        }
    });
}

// A request of the file layer on a table: its own record and key buffers.
struct Request {
    // The parameter block points into the buffers of the same object, so a Request must not be
    // copied and has to live as long as a command made from it.
    PRM prm{};
    unsigned char record[32] = {};
    int16_t ind[8] = {};
    unsigned char key[16] = {};
    Request(DbApi* h, int16_t type, Stm* stm, uint32_t access, const char* k = nullptr) {
        // The order is fixed: the block is initialised first, then given its record and
        // indicators, and its key last.
        qgPrmInit(&prm, type, access, stm, h);
        qgPrmPreRefs(&prm, record, ind);
        if (k) {
            // The key is passed with its length and needs no terminator. It must fit the 16 bytes.
            memcpy(key, k, strlen(k));
            qgPrmPreKeys(&prm, key, int16_t(strlen(k)));
        }
    }
    std::string row(size_t n) const { return std::string(reinterpret_cast<const char*>(record), n); }
};

// The texts the client prepared, in order.
std::vector<std::string> prepared(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& l : calls) {
        const size_t open = l.find('['), close = l.rfind(']');
        // The prefix matches OCIStmtPrepare and OCIStmtPrepare2 alike. The text runs from the
        // first opening to the last closing bracket, so brackets inside a statement survive.
        if (l.rfind("OCIStmtPrepare", 0) == 0 && open != std::string::npos)
            out.push_back(l.substr(open + 1, close - open - 1));
    }
    return out;
}

TEST_F(OraDriverTest, TheLayersStatementsInTheOracleDialect) {
    const std::string props = home(KALVO_BIN_ocishim, true,
                                   "kalvo.virtualMachine.database.driver.general.cursors=128\n"
                                   "kalvo.virtualMachine.database.driver.oracle.oci8CacheOpt=r\n");
    inThread(15, props, [&] {
        DbCb cb{};
        // The last argument switches lock waiting off, which is what brings NOWAIT into the read
        // for update below.
        DbApi* h = open(&cb, "scott/pw@db", "", 0);
        ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
        // A file with one key, the four-character sequence column, so the shift's range has to
        // open the WHERE itself and its numbers are padded to four digits.
        Stm* seq = file("LINESDEF", "LINES", {{"SEQ", 4}, {"T", 4}}, 1);
        clear();
        {
            Request r(h, PRM_SHIFT, seq, 0);
            // Position 5, width 4 and an amount of 2 with bit 15 set, which means towards lower
            // numbers and reaches the dialect as -2.
            qgPrmPreShift(&r.prm, 5, 1, 4, int16_t(0x8000 | 2));
            EXPECT_EQ(guarded([&] { qgCmdExecDirect(&r.prm, nullptr); }), 0) << qgDbMgrErrCB()->pText;
        }
        // The old records 5 and 6 are deleted first, and then everything from 5 up moves down by
        // two. Both steps are one prepared block.
        EXPECT_EQ(prepared(lines(calls())),
                  (std::vector<std::string>{
                      "BEGIN DELETE  FROM LINES WHERE SEQ BETWEEN '0005' AND '0006';UPDATE LINES SET "
                      "SEQ=LTRIM(TO_CHAR(TO_NUMBER(SEQ)+(-2),'0009')) WHERE SEQ>='0005';END ;"}));
        // A read for update: NOWAIT (no lock wait), the ROWID after each row.
        clear();
        rows("FROM LINES", "0005|aaaa\n0006|bbbb");
        Request r(h, PRM_SELECT, seq, FACCESS_FIRST | FACCESS_LOCK, "0005");
        CmdCB* cmd = nullptr;
        // The command is kept open, not executed directly, because the positioned write further
        // down needs the row it stands on.
        ASSERT_EQ(guarded([&] { cmd = qgCmdAlloc(&r.prm); }), 0) << qgDbMgrErrCB()->pText;
        int64_t found = 0;
        EXPECT_EQ(guarded([&] { found = qgCmdExec(cmd); }), 0) << qgDbMgrErrCB()->pText;
        EXPECT_EQ(found, 1);
        EXPECT_EQ(r.row(8), "0005aaaa");
        EXPECT_EQ(guarded([&] { qgCmdFetch(cmd); }), 0) << qgDbMgrErrCB()->pText;
        EXPECT_EQ(r.row(8), "0006bbbb");
        const std::vector<std::string> record = lines(calls());
        const std::vector<std::string> texts = prepared(record);
        // The execute and both fetches share one prepared statement.
        ASSERT_EQ(texts.size(), 1u) << calls();
        EXPECT_NE(texts[0].find(" NOWAIT "), std::string::npos) << texts[0];
        int rowIds = 0;
        for (const std::string& l : record) rowIds += l == "OCIAttrGet htype=4 attr=19";
        EXPECT_EQ(rowIds, 2) << calls();
        // The positioned write of the row just read.
        clear();
        {
            Request u(h, PRM_UPDATE, seq, 0, "0006");
            memcpy(u.record, "0006cccc", 8);
            // The link to the read's parameter block lets the update take the ROWID of the row
            // fetched last, 0006. The read's command therefore stays allocated until the update is
            // done.
            qgPrmPreXRows(&u.prm, cmd->pPrmCB);
            EXPECT_EQ(guarded([&] { qgCmdExecDirect(&u.prm, cmd); }), 0) << qgDbMgrErrCB()->pText;
        }
        const std::vector<std::string> update = prepared(lines(calls()));
        ASSERT_EQ(update.size(), 1u) << calls();
        EXPECT_NE(update[0].find("ROWID = :ROWIDVAR"), std::string::npos) << update[0];
        // The ROWID goes over as a client descriptor of type 104, not as text.
        EXPECT_NE(calls().find("OCIBindByName :ROWIDVAR type=104"), std::string::npos) << calls();
        guarded([&] { qgCmdFree(&cmd); });
        // A read ahead with the single-row option asks for one row.
        clear();
        // Three things come together for the ROWNUM piece: the option r from the properties, the
        // read-ahead mode on the connection, and a neighbour that reports the current file as
        // reading ahead.
        h->readAheadMode = 1;
        SqlNeighbours table = sqlNeighbours();
        table.currentFileReadsAhead = [] { return true; };
        // The former table is kept and put back below, as these callbacks would otherwise also
        // steer the later reads.
        const SqlNeighbours before = setSqlNeighbours(table);
        {
            Request k(h, PRM_SELECT, seq, FACCESS_ONE, "0005");
            rows("FROM LINES", "0005|aaaa");
            EXPECT_EQ(guarded([&] { qgCmdExecDirect(&k.prm, nullptr); }), 0) << qgDbMgrErrCB()->pText;
        }
        h->readAheadMode = 0;
        setSqlNeighbours(before);
        const std::vector<std::string> single = prepared(lines(calls()));
        ASSERT_EQ(single.size(), 1u) << calls();
        // The double blank comes from the two pieces that sqlRowNum writes one after the other.
        EXPECT_NE(single[0].find(" AND  ROWNUM = 1 "), std::string::npos) << single[0];
        // A read for update whose ROWID descriptor could not be made: -999993 at its row.
        clear();
        result("OCIDescriptorAlloc", 1, OCI_ERROR);
        rows("FROM LINES", "0005|aaaa");
        {
            Request l(h, PRM_SELECT, seq, FACCESS_ONE | FACCESS_LOCK, "0005");
            CmdCB* lock = nullptr;
            // The failed descriptor does not stop the command from being made; the error waits
            // until the row is read.
            ASSERT_EQ(guarded([&] { lock = qgCmdAlloc(&l.prm); }), 0);
            EXPECT_EQ(guarded([&] { qgCmdExec(lock); }), -999993);
            // Freed inside the block, while the request and its buffers still exist.
            guarded([&] { qgCmdFree(&lock); });
        }
        // A unique read ahead (mode 2) that finds a second row: -999992.
        clear();
        rows("FROM LINES", "0005|aaaa\n0005|bbbb");
        {
            Request k(h, PRM_SELECT, seq, FACCESS_ONE, "0005");
            CmdCB* read = nullptr;
            ASSERT_EQ(guarded([&] { read = qgCmdAlloc(&k.prm); }), 0);
            EXPECT_EQ(guarded([&] { qgCmdExec(read); }), 0);
            // The mode is switched after the execute, so the first row passes and only the fetch
            // sees that a second one exists for the same key.
            h->readAheadMode = 2;
            EXPECT_EQ(guarded([&] { qgCmdFetch(read); }), -999992);
            h->readAheadMode = 0;
            guarded([&] { qgCmdFree(&read); });
        }
        // With a lock wait the read for update waits: no NOWAIT.
        DbCb waiting{};
        // A second connection in the same thread, with its own control block; only its lock
        // waiting differs from the first.
        DbApi* h2 = open(&waiting, "scott/pw@db", "", 1);
        ASSERT_NE(h2, nullptr);
        clear();
        rows("FROM LINES", "0005|aaaa");
        {
            Request w(h2, PRM_SELECT, seq, FACCESS_ONE | FACCESS_LOCK, "0005");
            CmdCB* lock = nullptr;
            ASSERT_EQ(guarded([&] { lock = qgCmdAlloc(&w.prm); }), 0);
            EXPECT_EQ(guarded([&] { qgCmdExec(lock); }), 0) << qgDbMgrErrCB()->pText;
            guarded([&] { qgCmdFree(&lock); });
        }
        const std::vector<std::string> waited = prepared(lines(calls()));
        ASSERT_EQ(waited.size(), 1u) << calls();
        EXPECT_NE(waited[0].find("FOR UPDATE"), std::string::npos) << waited[0];
        EXPECT_EQ(waited[0].find("NOWAIT"), std::string::npos) << waited[0];
        // The statement first: a closing connection resets the file info of its database.
        qgStmFree(&seq);
        close(&h2);
        close(&h);
    });
}

}  // namespace
}  // namespace kalvo::test

namespace kalvo::test {
namespace {

TEST_F(OraDriverTest, TheTimerBreaksAStatementFromItsOwnThread) {
    const std::string props = home(KALVO_BIN_ocishim);
    // Looked up before the session thread starts, so the timer thread can simply call it.
    auto blocked = control<int (*)()>("fakeOciBlocked");
    inThread(15, props, [&] {
        DbCb cb{};
        DbApi* h = open(&cb);
        ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
        // The slot belongs to the session thread. A timer thread asking for the current connection
        // itself would get its own empty slot, so the address is taken here and handed over.
        void* slot = oraOci8TimerArgument(h);
        EXPECT_EQ(slot, static_cast<void*>(OraOci8CurrentConn()));
        EXPECT_EQ(oraOci8TimerArgument(nullptr), nullptr);
        clear();
        control<void (*)(int)>("fakeOciBlockExecute")(1);
        // A value that no break returns, so a break that never ran cannot pass for a good one.
        int breakResult = 99;
        std::thread timer([&] {
            // Waits until the execute is really blocked, since an earlier break would find nothing
            // to interrupt. The wait is bounded at about five seconds, and then the break is sent
            // anyway.
            for (int i = 0; i < 5000 && !blocked(); ++i) usleep(1000);
            breakResult = oraOci8Break(slot);
        });
        {
            Statement s(h, "UPDATE T SET C = 1", nullptr, nullptr);
            // The broken statement returns as a database error. The native code behind it has no
            // rule of its own, so the status is -366.
            EXPECT_EQ(s.exec(), -999999);
            EXPECT_EQ(qgDbMgrErrCB()->status, -366);
            EXPECT_NE(std::string(qgDbMgrErrCB()->pText).find("ORA-01013"), std::string::npos);
        }
        // Only after the join may breakResult be read, as the timer thread writes it.
        timer.join();
        EXPECT_EQ(breakResult, 0);
        EXPECT_NE(calls().find("OCIBreak svctype=3 errtype=2\n"), std::string::npos) << calls();
        error(0, "");
        // Anything but a connection slot is refused untouched.
        int other = 0;
        EXPECT_EQ(oraOci8Break(&other), -1);
        close(&h);
        // The thread still runs, so the slot's address is valid; it just holds no connection any
        // more.
        EXPECT_EQ(oraOci8Break(slot), -1) << "the slot is empty";
    });
}

// Connections deleted while another thread keeps breaking through the slot: the break sees a
// whole connection or none, never freed handles (the client reads each handle it is given).
TEST_F(OraDriverTest, AConnectionDeletedWhileTheTimerFiresIsNotTouched) {
    const std::string props = home(KALVO_BIN_ocishim);
    inThread(15, props, [&] {
        DbCb cb{};
        DbApi* h = open(&cb);
        ASSERT_NE(h, nullptr) << qgDbMgrErrCB()->pText;
        // One address serves all rounds, because the slot belongs to the thread and not to a
        // connection.
        void* slot = OraOci8CurrentConn();
        std::atomic<bool> stop{false};
        std::atomic<int> broken{0};
        std::thread timer([&] {
            while (!stop) broken += oraOci8Break(slot) == 0 ? 1 : 0;
        });
        // Each round leaves a short gap without a connection, in which the timer gets -1, and then
        // fills the slot again.
        for (int round = 0; round < 20; ++round) {
            guarded([&] { dbApiCloseConn(&h); });
            h = nullptr;
            guarded([&] { h = dbApiOpenConn(OraOci8Class(), &cb, "scott/pw@db", "", 1); });
            // Leaves the class taken for this round's open. It comes after the new connection
            // exists, so the first open's hold on the class lasts through all rounds.
            OraOci8ExitClass();
            ASSERT_NE(h, nullptr);
        }
        // Must come before the join, or the timer loop would never end.
        stop = true;
        timer.join();
        // At least one break has to hit a living connection; otherwise the rounds would have shown
        // nothing about the race.
        EXPECT_GT(broken.load(), 0);
        close(&h);
    });
}

}  // namespace
}  // namespace kalvo::test
