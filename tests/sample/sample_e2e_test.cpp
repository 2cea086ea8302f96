// The sample application end to end, as the main job runs it: repobuild builds the sample into a
// fresh state directory, the kernel server runs on a copy of the sample properties, and Debian's
// telnet client logs on in an 80 x 24 tmux pane. Checked is what is built by now: the road through
// LOGON to MAINMENU's entries, the choice that links to CUSTEDIT's screen and its mode prompt, and
// CANCEL there back to the menu, on the screen and in the trace.
#include "tests/sample/sample_e2e.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/isam/isam.h"
#include "platform/shm/shm.h"
#include "tests/sample/sql_sample.h"
#include "tests/support/db_servers.h"
#include "tests/support/repo_writer.h"
#include "tests/support/support.h"
#include "tests/support/tmux_harness.h"
#include "tests/support/vterm_screen.h"

namespace kalvo::test {
namespace {

TEST_F(SampleEndToEnd, TheLogonReachesTheMenu) {
    build();
    startServer();
    EXPECT_EQ(countOf(out(), "Listening"), 1) << "one listener: the TLS port is the plain one\n" << out();
    {
        TmuxPane pane(path("tmux1"));
        logOn(pane);
        EXPECT_NE(pane.output().find("KAL-VO NT Server on "), std::string::npos) << pane.output();
        EXPECT_TRUE(shows(pane, "1  Edit")) << pane.capture();
        EXPECT_TRUE(waitTrace("procfun: entry 'LOGON'")) << traces();
        EXPECT_TRUE(waitTrace("inpfun: funp 'MAINMENU'")) << traces();
        EXPECT_TRUE(waitTrace("procfun: entry 'MAINMENU'")) << traces();
        for (const std::string& t : traceFiles()) {
            if (t.find("inpfun: funp 'MAINMENU'") == std::string::npos) continue;
            EXPECT_LT(t.find("procfun: entry 'LOGON'"), t.find("inpfun: funp 'MAINMENU'"));
        }
        const int ended = countOf(out(), "Client disconnected:");
        ASSERT_TRUE(pane.killProgram());
        EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") > ended; })) << out();
    }
    const auto genfile = records("genfile");
    EXPECT_FALSE(genfile.empty());
    {
        // The second session takes the generated functions as they are.
        TmuxPane pane(path("tmux2"));
        logOn(pane);
        EXPECT_TRUE(shows(pane, "1  Edit")) << pane.capture();
        EXPECT_TRUE(waitTrace("procfun: entry 'MAINMENU'", 2)) << traces();
        ASSERT_TRUE(pane.killProgram());
    }
    EXPECT_EQ(records("genfile"), genfile);
    stopServer();
    struct stat st;
    EXPECT_EQ(stat(path("work/KALVOHOST.LST").c_str(), &st), 0) << "start-up writes it into its folder";
}

// After the logon the session runs MAINMENU's screen cycle: its entries, the choice "1" that
// links to CUSTEDIT, whose screen asks for the mode, and CANCEL ("/" typed alone) at the mode
// prompt, which runs CUSTEDIT's exit logic: its message, then a key links back to the menu.
TEST_F(SampleEndToEnd, TheMenuLeadsToCustEditAndBack) {
    build();
    startServer();
    TmuxPane pane(path("tmux"));
    logOn(pane);
    ASSERT_TRUE(shows(pane, "1  Edit")) << pane.capture() << traces();
    EXPECT_TRUE(shows(pane, "MAIN MENU")) << pane.capture();
    pane.sendText("1");
    pane.sendKeys({"Enter"});
    ASSERT_TRUE(shows(pane, "CUSTOMER MAINTENANCE")) << pane.capture() << traces();
    ASSERT_TRUE(shows(pane, "MODE: ")) << pane.capture();
    EXPECT_TRUE(shows(pane, "Balance")) << pane.capture();
    EXPECT_FALSE(shows(pane, "1  Edit", 200)) << "the screen is cleared before CUSTEDIT's format\n" << pane.capture();
    pane.sendText("/");
    pane.sendKeys({"Enter"});
    // The exit logic's message waits for a key.
    ASSERT_TRUE(shows(pane, "CUSTEDIT done")) << pane.capture() << traces();
    pane.sendKeys({"Enter"});
    ASSERT_TRUE(waitTrace("inpfun: funp 'MAINMENU'")) << traces();
    EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(traces(), "procfun: entry 'MAINMENU'") == 2; })) << traces();
    EXPECT_TRUE(shows(pane, "1  Edit")) << pane.capture();
    const std::string t = traces();
    EXPECT_EQ(countOf(t, "procfun: entry 'LOGON'"), 1) << t;
    EXPECT_EQ(countOf(t, "procfun: entry 'CUSTEDIT'"), 1) << t;
    EXPECT_LT(t.find("inpfun: funp 'CUSTEDIT'"), t.find("procfun: entry 'CUSTEDIT'"));
    ASSERT_TRUE(pane.killProgram());
    EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") == 1; })) << out();
    stopServer();
}

// In add mode CUSTEDIT's fields take a new customer, which its pass writes to CUST: the dozen
// customers of the sample stay, and the new one is there after the session. EOD then brings the
// mode prompt back and CANCEL the menu.
TEST_F(SampleEndToEnd, CustEditAddsACustomer) {
    build();
    startServer();
    {
        TmuxPane pane(path("tmux"));
        logOn(pane);
        ASSERT_TRUE(shows(pane, "1  Edit")) << pane.capture() << traces();
        pane.sendText("1");
        pane.sendKeys({"Enter"});
        ASSERT_TRUE(shows(pane, "MODE: ")) << pane.capture() << traces();
        pane.sendText("A");
        pane.sendKeys({"Enter"});
        ASSERT_TRUE(shows(pane, "MODE: A")) << pane.capture();
        // Each value once the one before it is on the screen.
        const char* const values[] = {"Z0000001", "Ann", "Leeds", "123.45"};
        for (const char* v : values) {
            pane.sendText(v);
            ASSERT_TRUE(shows(pane, v)) << pane.capture();
            pane.sendKeys({"Enter"});
        }
        EXPECT_TRUE(TmuxPane::waitFor([&] { return records("cust").count("Z0000001") == 1; })) << traces();
        // EOD ("*" alone) at the next record's key brings the mode prompt back, CANCEL ("/"
        // alone) there the menu.
        pane.sendText("*");
        pane.sendKeys({"Enter"});
        EXPECT_TRUE(TmuxPane::waitFor([&] { return !shows(pane, "MODE: A", 0); })) << pane.capture();
        EXPECT_TRUE(shows(pane, "MODE: ")) << pane.capture();
        pane.sendText("/");
        pane.sendKeys({"Enter"});
        EXPECT_TRUE(shows(pane, "CUSTEDIT done")) << pane.capture() << traces();
        pane.sendKeys({"Enter"});
        EXPECT_TRUE(shows(pane, "1  Edit")) << pane.capture() << traces();
        ASSERT_TRUE(pane.killProgram());
        EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") == 1; })) << out();
    }
    kill(pid_, SIGINT);
    EXPECT_EQ(waitProgram(pid_, 15000), 0) << out();
    pid_ = -1;
    const auto cust = records("cust");
    EXPECT_EQ(cust.size(), 13u);
    ASSERT_EQ(cust.count("Z0000001"), 1u);
    const std::string& r = cust.at("Z0000001");
    EXPECT_NE(r.find("Ann"), std::string::npos) << r;
    EXPECT_NE(r.find("Leeds"), std::string::npos) << r;
    EXPECT_FALSE(hasSanitizerReport(out())) << out();
}

// The same with CUST a PostgreSQL table (SQLDEFAULT on a server started for the test): the
// customer CUSTEDIT adds shows in psql once its pass has written it, and so does the city that
// change mode then gives it.
TEST_F(SampleEndToEnd, CustEditAddsAndChangesACustomerInAPostgresTable) {
    ASSERT_TRUE(dbServerInstalled(DbServer::Kind::kPostgres)) << "server not installed";
    const std::string home = path("home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(symlink(KALVO_BIN_pgshim, (home + "/libpgshim.so").c_str()), 0);
    DbServer db;
    std::string error;
    ASSERT_TRUE(db.start(DbServer::Kind::kPostgres, path("db"), &error)) << error;
    for (int i = 0; i < 100 && db.query("SELECT 6*7") != "42"; ++i) usleep(100000);
    ASSERT_EQ(db.query(kCustDdl), "");
    build(sqlSample(readFile(kSample), "POSTGRES"));
    startServer("", [&](std::string* p) {
        setValue(p, "vm.public.home", home);
        setValue(p, "database.logical[0].connection", db.connection());
        *p += "kalvo.virtualMachine.database.logical[0].dbType=POSTGRES\n";
    });
    const std::string query =
        "SELECT CONCAT(RTRIM(CUSTNO), '|', RTRIM(NAME), '|', RTRIM(CITY), '|', BALANCE) FROM CUST";
    {
        TmuxPane pane(path("tmux"));
        logOn(pane);
        openCustEdit(pane);
        mode(pane, "A");
        for (const char* v : {"Z0000001", "Ann", "Leeds", "123.45"}) enter(pane, v);
        EXPECT_TRUE(TmuxPane::waitFor([&] { return db.query(query) == "Z0000001|Ann|Leeds|123.45"; }))
            << db.query(query) << "\n" << pane.capture() << traces();
        endOfData(pane);
        // Change mode: the key reads the row, Enter keeps the name, the city is typed anew, Enter
        // keeps the balance.
        mode(pane, "C");
        enter(pane, "Z0000001");
        ASSERT_TRUE(shows(pane, "Leeds")) << pane.capture() << traces();
        for (const char* v : {"", "York", ""}) enter(pane, v);
        EXPECT_TRUE(TmuxPane::waitFor([&] { return db.query(query) == "Z0000001|Ann|York|123.45"; }))
            << db.query(query) << "\n" << pane.capture() << traces();
        endOfData(pane);
        cancelAndLeave(pane);
    }
    kill(pid_, SIGINT);
    EXPECT_EQ(waitProgram(pid_, 15000), 0) << out();
    pid_ = -1;
    EXPECT_EQ(db.query(query), "Z0000001|Ann|York|123.45");
    EXPECT_FALSE(hasSanitizerReport(out())) << out();
}

TEST_F(SampleEndToEnd, ALogonThatDoesNotCompileEndsTheSession) {
    std::string text = readFile(kSample);
    const std::string good = "   | ENABLE(&#@LOGONB)";
    ASSERT_NE(text.find(good), std::string::npos);
    text.replace(text.find(good), good.size(), "   | #A = ");
    build(text);
    const auto functdef = records("functdef");
    startServer();
    TmuxPane pane(path("tmux"));
    logOn(pane);
    EXPECT_TRUE(waitTrace("ERRSysError: 147 LOGON")) << traces();
    EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") == 1; })) << out();
    // The failure stands on the message line, the last row, before the session ends: the
    // screen as the server left it, before the telnet client's own closing words.
    std::string bytes = pane.output();
    const size_t closed = bytes.find("Connection closed");
    if (closed != std::string::npos) bytes.resize(closed);
    VtermScreen screen(24, 80);
    screen.feed(bytes);
    EXPECT_EQ(screen.rowText(23).rfind("Generation of function LOGON failed", 0), 0u)
        << screen.rowText(23) << "\n" << pane.capture();
    EXPECT_EQ(traces().find("inpfun: funp 'MAINMENU'"), std::string::npos);
    EXPECT_EQ(records("functdef"), functdef);
}

}  // namespace
}  // namespace kalvo::test

namespace kalvo::test {
namespace {

// The sample's whole script over telnet: adds, a duplicate key, a change, lookups, a delete with
// its confirmation, CANCEL back to the menu, ^C and the INTERRUPT key (F12) at the menu; then
// the customer file beside the server.
TEST_F(SampleEndToEnd, TheWholeScript) {
    build();
    startServer("kalvo.virtualMachine.trace.level.recovery=3\n");
    {
        TmuxPane pane(path("tmux"));
        logOn(pane);
        openCustEdit(pane);
        mode(pane, "A");
        struct New {
            const char *key, *name, *city, *balance;
        };
        const New added[] = {{"Z0000001", "Ann", "Leeds", "123.45"}, {"Z0000002", "Bob", "Hull", "67.80"}};
        int written = 0;
        for (const New& n : added) {
            const char* const values[] = {n.key, n.name, n.city, n.balance};
            for (int i = 0; i < 4; ++i) {
                enter(pane, values[i]);
                const int next = i == 3 ? kNumberRow : kNumberRow + i + 1;
                ASSERT_TRUE(cursorAt(pane, next, kFieldColumn)) << values[i] << "\n" << pane.capture();
            }
            ++written;
            EXPECT_TRUE(traceHas(kCommitted, written)) << traces();
            EXPECT_TRUE(TmuxPane::waitFor([&] { return !customer(n.key).empty(); })) << n.key;
            // The next record starts on empty fields.
            for (int r = kNumberRow; r < kNumberRow + 4; ++r)
                EXPECT_TRUE(TmuxPane::waitFor([&] { return row(pane, r).size() <= size_t(kFieldColumn); }))
                    << r << "\n" << pane.capture();
        }
        // A key that is there already: message 56, the cursor back on the key.
        enter(pane, "Z0000001");
        EXPECT_TRUE(shows(pane, "This customer exists already")) << pane.capture();
        EXPECT_TRUE(cursorAt(pane, kNumberRow, kFieldColumn)) << pane.capture();
        endOfData(pane);

        // Change: RET keeps the name, York replaces the city, RET keeps the balance.
        mode(pane, "C");
        enter(pane, "Z0000001");
        EXPECT_TRUE(shows(pane, "Leeds")) << pane.capture();
        EXPECT_TRUE(shows(pane, "123.45")) << pane.capture();
        ASSERT_TRUE(cursorAt(pane, kNumberRow + 1, kFieldColumn)) << pane.capture();
        EXPECT_NE(row(pane, kNumberRow + 1).find("Ann"), std::string::npos) << pane.capture();
        enter(pane, "");
        ASSERT_TRUE(cursorAt(pane, kNumberRow + 2, kFieldColumn)) << pane.capture();
        enter(pane, "York");
        ASSERT_TRUE(cursorAt(pane, kNumberRow + 3, kFieldColumn)) << pane.capture();
        enter(pane, "");
        EXPECT_TRUE(TmuxPane::waitFor([&] { return customer("Z0000001").find("York") != std::string::npos; }))
            << customer("Z0000001") << "\n" << pane.capture() << traces();
        EXPECT_NE(customer("Z0000001").find("Ann"), std::string::npos);
        endOfData(pane);

        // Lookup: the changed record; a key no record has gives message 55.
        mode(pane, "L");
        enter(pane, "Z0000001");
        EXPECT_TRUE(shows(pane, "York")) << pane.capture();
        ASSERT_TRUE(cursorAt(pane, kNumberRow, kFieldColumn)) << pane.capture();
        enter(pane, "Z0000009");
        EXPECT_TRUE(shows(pane, "No such customer")) << pane.capture();
        endOfData(pane);

        // Delete: "N" keeps the record, "X" is asked again, "Y" deletes it. The prompt waits
        // for its answer with the cursor right behind it on the top row.
        const std::string sure = "ARE YOU SURE? ";
        const auto asking = [&] {
            return TmuxPane::waitFor([&] {
                const size_t at = row(pane, 0).find(sure);
                return at != std::string::npos && cursorAt(pane, 0, int(at + sure.size()), 0);
            });
        };
        const auto answer = [&](const std::string& letter) {
            pane.sendText(letter);
            EXPECT_TRUE(TmuxPane::waitFor([&] { return row(pane, 0).find(sure + letter) != std::string::npos; }))
                << pane.capture();
            pane.sendKeys({"Enter"});
        };
        // Once answered, the prompt leaves the top row as it stood before: the mode line.
        const auto modeLineBack = [&] {
            return TmuxPane::waitFor([&] { return row(pane, 0).rfind(" MODE: D", 0) == 0 &&
                                                  row(pane, 0).find(sure) == std::string::npos; });
        };
        mode(pane, "D");
        enter(pane, "Z0000001");
        ASSERT_TRUE(asking()) << pane.capture();
        answer("N");
        ASSERT_TRUE(cursorAt(pane, kNumberRow, kFieldColumn)) << pane.capture();
        EXPECT_TRUE(modeLineBack()) << pane.capture();
        EXPECT_FALSE(customer("Z0000001").empty()) << "N deletes nothing";
        enter(pane, "Z0000001");
        ASSERT_TRUE(asking()) << pane.capture();
        answer("X");
        ASSERT_TRUE(asking()) << "X is no answer\n" << pane.capture();
        answer("Y");
        EXPECT_TRUE(TmuxPane::waitFor([&] { return customer("Z0000001").empty(); })) << pane.capture();
        ASSERT_TRUE(cursorAt(pane, kNumberRow, kFieldColumn)) << pane.capture();
        EXPECT_TRUE(modeLineBack()) << pane.capture();
        endOfData(pane);

        // CANCEL at the mode prompt: CUSTEDIT's exit logic shows its message, a key the menu.
        enter(pane, "/");
        EXPECT_TRUE(shows(pane, "CUSTEDIT done")) << pane.capture() << traces();
        enter(pane, "");
        EXPECT_TRUE(shows(pane, "1  Edit")) << pane.capture();
        EXPECT_TRUE(traceHas("comcheck: point 5 (END_S)", 2)) << traces();
        EXPECT_TRUE(traceHas("inpfun: funp 'MAINMENU'", 2)) << traces();

        // ^C, then the terminal's INTERRUPT key, each restart the session at LOGON and the menu.
        const std::string restart = "processInterrupt: restart_stat = 2";
        int logons = 1;
        for (const char* key : {"C-c", "F12"}) {
            SCOPED_TRACE(key);
            const int restarts = countOf(traces(), restart);
            pane.sendKeys({key});
            EXPECT_TRUE(traceHas(restart, restarts + 1)) << traces();
            ++logons;
            EXPECT_TRUE(traceHas("procfun: entry 'LOGON'", logons)) << traces();
            EXPECT_TRUE(traceHas("procfun: entry 'MAINMENU'", logons + 1)) << traces();
            EXPECT_TRUE(shows(pane, "1  Edit")) << pane.capture();
        }
        ASSERT_TRUE(pane.killProgram());
        EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") == 1; })) << out();
    }
    kill(pid_, SIGINT);
    EXPECT_EQ(waitProgram(pid_, 15000), 0) << out();
    pid_ = -1;
    const auto cust = records("cust");
    EXPECT_EQ(cust.size(), 13u) << "the dozen and Z0000002";
    EXPECT_EQ(cust.count("Z0000001"), 0u);
    ASSERT_EQ(cust.count("Z0000002"), 1u);
    const std::string& bob = cust.at("Z0000002");
    EXPECT_NE(bob.find("Bob"), std::string::npos) << bob;
    EXPECT_NE(bob.find("Hull"), std::string::npos) << bob;
    EXPECT_FALSE(hasSanitizerReport(out())) << out();
}

// Two sessions: the second asks in change mode for the record that the first holds there. It
// gets the cursor back on the customer number at once; with the older record-lock handling it
// waits with the locked-record message until the first writes the record.
TEST_F(SampleEndToEnd, ASecondSessionMeetsTheLockedRecord) {
    struct Case {
        const char* what;
        const char* properties;
        bool waits;
    };
    const Case cases[] = {
        {"lock logic", "", false},
        {"older handling", "kalvo.virtualMachine.vm.private.run.v22RecordLock=true\n", true},
    };
    build();
    const std::string locked = "RECORD LOCKED - WAITING - FILE: CUST";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startServer(c.properties);
        {
            TmuxPane first(path(std::string("tmux1") + (c.waits ? "w" : "")));
            TmuxPane second(path(std::string("tmux2") + (c.waits ? "w" : "")));
            logOn(first);
            openCustEdit(first);
            mode(first, "C");
            enter(first, "A0000001");
            ASSERT_TRUE(cursorAt(first, kNumberRow + 1, kFieldColumn)) << first.capture();
            logOn(second);
            openCustEdit(second);
            mode(second, "C");
            enter(second, "A0000001");
            if (!c.waits) {
                ASSERT_TRUE(cursorAt(second, kNumberRow, kFieldColumn)) << second.capture();
                EXPECT_EQ(countOf(second.output(), locked), 0) << second.capture();
            } else {
                ASSERT_TRUE(shows(second, locked)) << second.capture();
                EXPECT_EQ(row(second, kNumberRow + 1).find("Anna"), std::string::npos) << "still waiting";
            }
            // The first writes a new city.
            const std::string city = c.waits ? "Lisbon" : "Berlin";
            enter(first, "");
            ASSERT_TRUE(cursorAt(first, kNumberRow + 2, kFieldColumn)) << first.capture();
            enter(first, city);
            ASSERT_TRUE(cursorAt(first, kNumberRow + 3, kFieldColumn)) << first.capture();
            enter(first, "");
            ASSERT_TRUE(cursorAt(first, kNumberRow, kFieldColumn)) << first.capture();
            if (c.waits) {
                // The wait ends with the record written by the first session.
                EXPECT_TRUE(shows(second, city)) << second.capture();
                EXPECT_TRUE(cursorAt(second, kNumberRow + 1, kFieldColumn)) << second.capture();
            }
            EXPECT_TRUE(TmuxPane::waitFor([&] { return customer("A0000001").find(city) != std::string::npos; }));
            const int ended = countOf(out(), "Client disconnected:");
            ASSERT_TRUE(first.killProgram());
            ASSERT_TRUE(second.killProgram());
            EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") >= ended + 2; }))
                << out();
        }
        stopServer();
    }
}

}  // namespace
}  // namespace kalvo::test
