// The sample application with a GUI client, end to end: repobuild builds the sample (with a GUI
// terminal definition "GUIDEV" added) into a fresh state directory, the kernel server runs on a
// copy of the sample properties with the GUI protocol on and logons checked through PAM (the
// pam_wrapper sandbox), and the program guiclient runs the scenarios of tests/sample/gui against
// it. Each scenario's transcript of hint frames is compared with its golden file there
// (KALVO_UPDATE_GOLDEN=1 rewrites them); the session's trace shows the road it took.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/isam/isam.h"
#include "platform/shm/shm.h"
#include "tests/support/guiclient_script.h"
#include "tests/support/repo_writer.h"
#include "tests/support/sample_server.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

const std::string kSample = KALVO_SOURCE_DIR "/etc/sample/app.repo";
const std::string kScenarios = KALVO_SOURCE_DIR "/tests/sample/gui/";

// The sample's VT220 parameters as a GUI terminal (kind 3 with the GUI bit).
const char kGuiTerminal[] =
    "\nrecord CRTCTL GUIDEV\n"
    "  1 = 0318502F2A2D2B2E3F3D217F1504\n"
    "  105 = Y\n"
    "  106 = 131\n";

bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The longest run of the login block's letters ('a' to 'p') in a trace line, blanks left out
// (the trace's dumps show characters one by one with blanks between).
size_t longestBlockRun(const std::string& trace) {
    size_t best = 0, run = 0;
    for (char c : trace) {
        if (c == ' ') continue;
        run = c >= 'a' && c <= 'p' ? run + 1 : 0;
        if (run > best) best = run;
    }
    return best;
}

class SampleGuiEndToEnd : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        mkdir(path("work").c_str(), 0700);
        pam_ = makePamSandbox(path("pam"), {"demo:right:kalvo-interactive"});
        build(readFile(kSample));
    }
    // Builds the repository of `text` with the GUI terminal added (again: --replace).
    void build(const std::string& text) {
        const std::string description = makeFile("app.repo", text + kGuiTerminal);
        const ProgramResult r =
            runProgram(KALVO_BIN_repobuild, {"--replace", description, path("state/sample")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            EXPECT_EQ(waitProgram(pid_, 15000), 0) << out();
            EXPECT_FALSE(hasSanitizerReport(out())) << out();
        }
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()})
            shm_unlink(platform::shm::segmentPath(name).c_str());
        TempRootTest::TearDown();
    }
    // The server, with the property lines `extra`; with `tls` its secure listener gets a port of
    // its own (and the installation's own certificate).
    void startServer(bool tls = false, const std::string& extra = "") {
        port_ = freeLoopbackPort();
        std::string properties = sampleServerProperties(KALVO_SOURCE_DIR, port_, freeLoopbackPort(), extra);
        if (tls) {
            const ProgramResult made =
                runProgram("/bin/sh", {KALVO_SOURCE_DIR "/scripts/make-tls-credentials.sh", "localhost"});
            ASSERT_EQ(made.status, 0) << made.out << made.err;
            tlsPort_ = freeLoopbackPort();
            setPropertyLine(&properties, "kalvo.virtualMachine.network.listener.interactive.secure.port",
                            std::to_string(tlsPort_));
        }
        for (const auto& [key, value] : {std::pair<const char*, const char*>{"vm.public.enableGUI", "true"},
                                         {"vm.public.terminal.type", "GUIDEV"},
                                         {"vm.public.usernameValidate", "true"},
                                         {"trace.level.misc", "2"},
                                         {"trace.level.gui", "10"},
                                         {"trace.level.io", "10"}})
            setPropertyLine(&properties, std::string("kalvo.virtualMachine.") + key, value);
        const std::string file = makeFile("work/kalvohost.properties", properties);
        EnvChanges env = pam_.env();
        env["ASAN_OPTIONS"] = *env["ASAN_OPTIONS"] + ":handle_segv=0:handle_sigfpe=0";
        pid_ = spawnProgram(KALVO_BIN_kalvohost, {"-debug", "-configFile:" + file}, env, path("out.log"), "work");
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(waitFor([this] { return out().find("Listening") != std::string::npos; })) << out();
    }
    std::string out() { return readFile(path("out.log")); }
    // CUST's records as the file holds them, read beside the server.
    std::map<std::string, std::string> customers() {
        auto r = readZanRecords(path("state/sample/cust.zan"));
        ziShutdown();
        return r;
    }
    std::string traces() {
        std::string all;
        if (DIR* d = opendir(path("state").c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".TRC") == 0)
                    all += readFile(path("state/" + name));
            }
            closedir(d);
        }
        return all;
    }
    bool waitTrace(const std::string& text) {
        return waitFor([&] { return traces().find(text) != std::string::npos; });
    }
    // Runs guiclient with the scenario against the server, its transcript compared with the
    // scenario's golden file.
    ProgramResult scenario(const std::string& name, int port = 0) {
        return runProgram(KALVO_BIN_guiclient, {"--port", std::to_string(port ? port : port_), "--golden",
                                                kScenarios + name + ".golden", kScenarios + name + ".script"},
                          {}, "", 60000);
    }
    bool sessionEnded(int count = 1) {
        return waitFor([&] { return countOf(out(), "Client disconnected:") >= count; });
    }

    PamSandbox pam_;
    int port_ = 0, tlsPort_ = 0;
    pid_t pid_ = -1;
};

TEST_F(SampleGuiEndToEnd, AGuiClientLogsOnAndReachesTheMenu) {
    startServer();
    const ProgramResult r = scenario("logon");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(waitTrace("main: Login validation succeeded")) << traces();
    EXPECT_TRUE(waitTrace("procfun: entry 'MAINMENU'")) << traces();
    EXPECT_TRUE(sessionEnded()) << out();
    const std::string t = traces();
    EXPECT_NE(t.find("main: operator 'DEMO'"), std::string::npos) << t;
    EXPECT_EQ(t.find("right"), std::string::npos) << "the password reaches no trace";
}

// MAINMENU's LS 01 sends its entries (the format items) and its choice field; "1" links to
// CUSTEDIT, whose screen the transcript follows from its function name to the flush.
TEST_F(SampleGuiEndToEnd, TheMenuChoiceLinksToTheCustomerEdit) {
    startServer();
    const ProgramResult r = scenario("custedit");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(waitTrace("procfun: entry 'CUSTEDIT'")) << traces();
    EXPECT_TRUE(sessionEnded()) << out();
}

// In change mode the client gives CUSTEDIT a customer's number, keeps the name, types a new city
// and keeps the balance, each value ended by the field terminator of the function-key
// definitions after the session's input request: that record reads back changed from CUST's
// file, the other eleven as they were.
TEST_F(SampleGuiEndToEnd, TheClientChangesACustomerThroughTheEdit) {
    const std::map<std::string, std::string> before = customers();
    ASSERT_EQ(before.size(), 12u);
    ASSERT_NE(before.at("B0000002").find("Berlin"), std::string::npos) << before.at("B0000002");
    startServer();
    const ProgramResult r = scenario("custchange");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(sessionEnded()) << out();
    std::map<std::string, std::string> want = before;
    std::string& changed = want["B0000002"];
    changed.replace(changed.find("Berlin"), 6, "Paris ");
    EXPECT_EQ(customers(), want);
    EXPECT_NE(traces().find("procfun: entry 'CUSTEDIT'"), std::string::npos) << traces();
}

// The same logon over the TLS listener: socat relays the scripted client's plain connection into
// a TLS connection to the kernel's secure port; the transcript is the plain one's.
TEST_F(SampleGuiEndToEnd, TheLogonOverTheTlsListenerGivesTheSameTranscript) {
    ASSERT_EQ(access("/usr/bin/socat", X_OK), 0) << "scripts/install-deps.sh installs socat";
    startServer(true);
    const int relay = freeLoopbackPort();
    const pid_t socat = spawnProgram("/usr/bin/socat",
                                     {"-d", "-d", "TCP-LISTEN:" + std::to_string(relay) + ",bind=127.0.0.1,reuseaddr",
                                      "OPENSSL:127.0.0.1:" + std::to_string(tlsPort_) + ",verify=0"},
                                     {}, path("socat.log"));
    ASSERT_GT(socat, 0);
    ASSERT_TRUE(waitFor([&] { return readFile(path("socat.log")).find("listening on") != std::string::npos; }))
        << readFile(path("socat.log"));
    const ProgramResult r = scenario("logon", relay);
    EXPECT_EQ(r.status, 0) << r.err << r.out << readFile(path("socat.log"));
    EXPECT_TRUE(waitTrace("procfun: entry 'MAINMENU'")) << traces();
    EXPECT_NE(out().find("SSL"), std::string::npos) << "the connection came in on the TLS port\n" << out();
    // The relay closes its TLS side when the client has gone: the session sees the close.
    EXPECT_TRUE(sessionEnded()) << out() << readFile(path("socat.log"));
    kill(socat, SIGTERM);
    waitProgram(socat, 15000);
}

TEST_F(SampleGuiEndToEnd, AServerHeldAtRevision17AsksForTheLoginOnce) {
    startServer(false, "kalvo.virtualMachine.vm.private.overrideHintProtocol=17\n");
    const ProgramResult r = scenario("revision17");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(waitTrace("procfun: entry 'MAINMENU'")) << traces();
    EXPECT_EQ(countOf(traces(), "guiInit: waiting for GH_REQUEST_LOGIN_INFO reply"), 1) << traces();
}

TEST_F(SampleGuiEndToEnd, AWrongPasswordGetsTheReasonAndTheEnd) {
    startServer();
    const ProgramResult r = scenario("refused");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(waitTrace("main: Login validation failed")) << traces();
    EXPECT_TRUE(sessionEnded()) << out();
    const std::string t = traces();
    EXPECT_EQ(t.find("wrongpass"), std::string::npos) << "the password reaches no trace";
    // The login reply goes unseen through the gui and io traces at level 10.
    EXPECT_NE(t.find("bytes not shown"), std::string::npos) << t;
    EXPECT_LT(longestBlockRun(t), 32u) << t;
    EXPECT_EQ(t.find("procfun: entry 'LOGON'"), std::string::npos) << t;
}

TEST_F(SampleGuiEndToEnd, AnOldClientIsToldAndTheSessionEnds) {
    startServer();
    const ProgramResult r = scenario("old_client");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(sessionEnded()) << out();
    EXPECT_EQ(traces().find("procfun: entry 'LOGON'"), std::string::npos) << traces();
}

// The exit function BYE: one LS with the given modes, without files and without key fields. In
// lookup mode ("L") its pass takes no input and the cycle then asks for the next mode; in add
// mode ("A") the pass waits in the field.
std::string exitFunction(const std::string& modes) {
    return "\nrecord FUNCTDEF BYE\n"
           "  1 = M\n"
           "  10 = 0\n"
           "record LSDEF BYE/01\n"
           "  1 = A\n"
           "  2 = " + modes + "\n"
           "  9 = 1\n"
           "  10 = 1\n"
           "record FLDSPEC BYE/001\n"
           "  1 = $CHOICE\n"
           "  11 = 22\n"
           "  12 = 20\n"
           "  13 = 1\n"
           "record HDR BYE/A/01\n"
           "  1 = 1\n";
}

// LOGON with BYE as its exit function (@XFUNCT), linking to a function the repository lacks.
std::string sampleWithExitFunction(const std::string& function) {
    std::string text = readFile(kSample);
    const std::string logon = "   | ENABLE(&#@LOGONB)";
    if (text.find(logon) == std::string::npos) return "";
    text.replace(text.find(logon), logon.size(), logon + "\n   | @XFUNCT = 'BYE'");
    const std::string link = "  2 = MAINMENU                 # link function";
    if (text.find(link) == std::string::npos) return "";
    text.replace(text.find(link), link.size(), "  2 = NOSUCH");
    return text + function;
}

// LOGON names BYE as the exit function (@XFUNCT) and links to a function the repository lacks:
// the numbered error 1 comes from the message file as an error message, which waits for the
// client's CR. The client's shutdown request then restarts the session with 9 into BYE. BYE's
// pass runs once (its field cleared and shown), and the cycle waits for the next mode; the client
// goes there, and the session ends through its exit function's lost input, BYE run only once.
TEST_F(SampleGuiEndToEnd, AShutdownRequestLinksToTheExitFunction) {
    const std::string text = sampleWithExitFunction(exitFunction("L"));
    ASSERT_FALSE(text.empty());
    build(text);
    startServer();
    const ProgramResult r = scenario("shutdown");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(waitTrace("procfun: entry 'BYE'")) << traces();
    EXPECT_TRUE(sessionEnded()) << out();
    const std::string t = traces();
    EXPECT_NE(t.find("ERRSysError: 1 NOSUCH"), std::string::npos) << t;
    EXPECT_EQ(countOf(t, "guiRhint: SHUTDOWN_REQ"), 1) << t;
    EXPECT_EQ(countOf(t, "processInterrupt: Linking to exit function: BYE"), 1) << t;
    EXPECT_EQ(countOf(t, "procfun: entry 'BYE'"), 1) << t;
    EXPECT_EQ(countOf(t, "processInterrupt: restart_stat = 9"), 2) << "one restart, traced twice\n" << t;
    EXPECT_EQ(countOf(t, "systinp: in exit function calling proxit"), 1) << t;
    EXPECT_LE(countOf(t, "clfld: fld 1"), 2) << "BYE's field cleared by one pass\n" << t;
}

// The same exit function in add mode waits in its field's input. The client goes there: the
// read fails for good, and the session ends within a bounded wait instead of asking again.
TEST_F(SampleGuiEndToEnd, AClientGoneAtTheExitFunctionsInputEndsTheSession) {
    const std::string text = sampleWithExitFunction(exitFunction("A"));
    ASSERT_FALSE(text.empty());
    build(text);
    startServer();
    const ProgramResult r = scenario("exit_input_lost");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(waitTrace("procfun: entry 'BYE'")) << traces();
    EXPECT_TRUE(sessionEnded()) << out();
    EXPECT_TRUE(waitTrace("systinp: in exit function calling proxit")) << traces();
    const std::string t = traces();
    EXPECT_EQ(countOf(t, "procfun: entry 'BYE'"), 1) << t;
    EXPECT_LE(countOf(t, "sysfinp: result -999"), 1) << "the lost input is read once\n" << t;
}

// A window-close request at the menu: one for an LS that is not open is ignored; one for the
// menu's own LS unwinds it with 9, which ends MAINMENU (its LS_END goes out), and the session
// starts over at LOGON, which links to the menu again.
TEST_F(SampleGuiEndToEnd, AWindowCloseRequestUnwindsTheMenu) {
    startServer();
    const ProgramResult r = scenario("close_window");
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(sessionEnded()) << out();
    const std::string t = traces();
    EXPECT_NE(t.find("guiRhint: WINCLOSE_REQ, LS no 5 is not an active LS -- ignored"), std::string::npos) << t;
    EXPECT_NE(t.find("guiRhint: WINCLOSE_REQ, LS no 1\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("Unexpected WINCLOSE Request"), std::string::npos) << t;
    EXPECT_EQ(countOf(t, "procfun: entry 'LOGON'"), 2) << t;
    EXPECT_EQ(countOf(t, "procfun: entry 'MAINMENU'"), 2) << t;
    EXPECT_LT(t.find("WINCLOSE_REQ, LS no 1\n"), t.rfind("procfun: entry 'LOGON'")) << t;
}

// The program's own refusals: bad usage and bad scenarios never connect.
class GuiClientProgram : public TempRootTest {};

TEST_F(GuiClientProgram, RefusesBadUsageAndBadScenarios) {
    struct Case {
        std::vector<std::string> args;
        std::string script;
        std::string error;
    } const cases[] = {
        {{}, "start\n", "--port is required"},
        {{"--port", "0"}, "start\n", "--port wants 1 to 65535, not '0'"},
        {{"--port", "x1"}, "start\n", "--port wants 1 to 65535, not 'x1'"},
        {{"--port", "9", "--bogus"}, "", "unknown option '--bogus'"},
        {{"--port", "9", "--golden", "a", "--transcript", "b"}, "", "exclude each other"},
        {{"--check"}, "start\nfly away\n", "-: line 2: no step 'fly'"},
        {{"--check"}, "# comment\n\nexpect NOSUCH\n", "-: line 3: expect wants a number, not 'NOSUCH'"},
        {{"--check"}, "expect 1 0\n", "line 1: the time-out is 1 to 600000 ms"},
        {{"--check"}, "send taskinfo colour=3\n", "line 1: send taskinfo has no field 'colour'"},
        {{"--check"}, "send raw AB x\n", "line 1: send raw wants a one-letter code"},
        {{"--check"}, "send raw A \\x0\n", "line 1: \\x wants two hexadecimal digits"},
        {{"--check"}, "send raw A \\x03\n", "line 1: a reverse hint field holds the break byte 0x03"},
        {{"--check"}, "send click 1 2\n", "line 1: send click wants <field> <row> <byte> [long]"},
        {{"--check"}, "type \\q\n", "line 1: an unknown escape \\q"},
        {{"--check", "/nonexistent/scenario"}, "", "cannot read the scenario '/nonexistent/scenario'"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = runProgram(KALVO_BIN_guiclient, c.args, {}, c.script);
        EXPECT_EQ(r.status, 2) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("guiclient --help"), std::string::npos) << r.err;
    }
    const ProgramResult help = runProgram(KALVO_BIN_guiclient, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: guiclient --port N"), std::string::npos) << help.out;
    const ProgramResult fine = runProgram(KALVO_BIN_guiclient, {"--check"}, {},
                                          "start\nexpect STARTUP 500\nsend login user=a\\x20b\nclose\n");
    EXPECT_EQ(fine.status, 0) << fine.err;
    const int closedPort = freeLoopbackPort();
    const ProgramResult none = runProgram(KALVO_BIN_guiclient, {"--port", std::to_string(closedPort)}, {}, "start\n");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no connection to 127.0.0.1:" + std::to_string(closedPort)), std::string::npos) << none.err;
}

}  // namespace
}  // namespace kalvo::test
