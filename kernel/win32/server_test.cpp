// The server as a child process: start-up, listeners, sessions, stop, crash reports and heap
// checks, read back from its output, its trace files and the event log.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/svc/svc.h"
#include "tests/support/support.h"
#include "tests/support/terminal_client.h"
#include "tests/support/test_service.h"

namespace {

using kalvo::test::countMatchingLines;
using kalvo::test::readFile;

// Has the same text as kDefaultServiceName in server_start.cpp. The tests use it as the event
// source whose file events() reads and as the name of the service they install, so a change there
// has to be made here too, or the event checks look in another file.
constexpr char kSource[] = "KALVO V9 Client VM";

using kalvo::test::connectLoopback;

// Fixture that runs one server process at a time under a fresh root directory. A test calls
// start(), then waits for an output line that proves the state it needs, and ends the process with
// stop() or waits for it to end by itself. What the server did is judged from three texts: its
// output, its traces and its event file.
class ServerTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        mkdir(path("work").c_str(), 0700);
        mkdir(path("trace").c_str(), 0700);
        port_ = kalvo::test::freeLoopbackPort();
    }
    // The properties file: the plain port (the secure one equal, so no TLS listener), the
    // trace in root/trace/, terminal sessions (they hold their client at the login prompt), and
    // `extra` lines.
    std::string config(const std::string& extra = "", const std::string& port = "") {
        // An empty `port` means port_. The text "0" isn't empty, so it goes into the file as it
        // stands and asks for a port chosen by the system.
        const std::string p = port.empty() ? std::to_string(port_) : port;
        // `extra` has to stay last: a test may repeat a key set above it, and the later line is
        // the one that counts. The TLS test depends on this when it gives the secure port a second
        // value.
        return makeFile("work/k.properties",
                        "kalvo.virtualMachine.network.listener.interactive.port=" + p + "\n" +
                            "kalvo.virtualMachine.network.listener.interactive.secure.port=" + p +
                            "\n" + "kalvo.virtualMachine.trace.level.misc=1\n" +
                            "kalvo.virtualMachine.trace.path=" + path("trace") + "/\n" +
                            "kalvo.virtualMachine.vm.public.enableGUI=false\n" +
                            extra);
    }
    // Starts the server (or the probe with `probeArgs`) in the work directory.
    pid_t start(const std::string& extra = "", const std::vector<std::string>& probeArgs = {},
                const std::string& port = "") {
        const std::string file = config(extra, port);
        // The probe's own switches come first, then the console command and the configuration
        // file, then serverArgs_.
        std::vector<std::string> args = probeArgs;
        args.push_back("-debug");
        args.push_back("-configFile:" + file);
        args.insert(args.end(), serverArgs_.begin(), serverArgs_.end());
        // Without probe arguments the real server program runs; a test gets the probe just by
        // passing at least one switch for it.
        const bool probe = !probeArgs.empty();
        // In a build with AddressSanitizer the two options leave SIGSEGV and SIGFPE to the
        // server's own fault handler; otherwise the sanitizer would take the signal and the crash
        // tests would find its report instead of the server's.
        pid_ = kalvo::test::spawnProgram(probe ? KALVO_BIN_kalvohost_probe : KALVO_BIN_kalvohost,
                                         args, {{"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0"}},
                                         path("out.log"), "work");
        return pid_;
    }
    std::string out() { return readFile(path("out.log")); }
    // Waits until the output matches `pattern` `count` times.
    bool waitFor(const std::string& pattern, int count = 1, int ms = 15000) {
        // Reads the whole output again every 20 ms, so `count` is the total since the process
        // started, not since the last call: a test that has already seen three matches must ask
        // for 4 to wait for the next one. `ms` adds up the sleeps alone; the default of 15000
        // gives 750 readings.
        for (int waited = 0; waited < ms; waited += 20) {
            if (countMatchingLines(out(), pattern) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Records a failure but doesn't end the test, so callers wrap the call in ASSERT_TRUE
        // where the following steps make no sense without the line.
        ADD_FAILURE() << "no " << count << " x '" << pattern << "' in:\n" << out();
        return false;
    }
    bool waitListening() { return waitFor("KalVO Server Listening for plain connections on port"); }
    // Stops by SIGTERM; answers the exit status (-1 when it did not end within `ms`).
    int stop(int ms = 3000) {
        // Needs an earlier start(), which sets pid_. The wait gives the status as a shell would: 0
        // for an orderly end, 128 plus the signal's number for a process ended by a signal.
        kill(pid_, SIGTERM);
        return kalvo::test::waitProgram(pid_, ms);
    }
    // Joins the files of the trace directory, because threads open trace files of their own and a
    // line may be in any of them. The order of lines from different threads therefore says nothing
    // about time.
    std::string traces() { return kalvo::test::readDirectoryFiles(path("trace")); }
    std::string events() { return readFile(platform::eventlog::eventFilePath(kSource)); }
    std::vector<std::string> crashFiles(const std::string& suffix) {
        std::vector<std::string> files;
        if (DIR* d = opendir(path("state/Kalvohost").c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                // The name must be longer than the suffix, which also keeps the subtraction in the
                // next line from wrapping below zero for short entries such as "." and "..". A
                // missing directory gives an empty list, which the dump test relies on to show
                // that no crash file was written.
                if (name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    files.push_back(path("state/Kalvohost/") + name);
            }
            closedir(d);
        }
        return files;
    }
    int port_ = 0;
    pid_t pid_ = -1;
    std::vector<std::string> serverArgs_;  // after the command and the configuration file
};

}  // namespace

// The patterns are anchored at both ends, so they fix the whole line, including the form "Started
// Thread <id> - <name>" that announceThread prints. A count of exactly 1 also catches a line
// printed twice, for instance by both the starter and the new thread.
TEST_F(ServerTest, StartsListensTracesAndStopsCleanly) {
    start();
    ASSERT_TRUE(waitListening());
    const std::string o = out();
    EXPECT_NE(o.find("Debugging KALVO V9 Client VM."), std::string::npos);
    EXPECT_EQ(countMatchingLines(o, "^Started Thread [0-9]+ - Admin$"), 1);
    EXPECT_EQ(countMatchingLines(o, "^KalVO Server Listening for plain connections on port " +
                                        std::to_string(port_) + " \\(ThreadId = [0-9]+\\)$"),
              1);
    EXPECT_EQ(o.find("SSL connections"), std::string::npos) << "equal ports open no TLS listener";
    EXPECT_EQ(stop(), 0);
    EXPECT_NE(traces().find("Kalvohost Service Main Thread for service KALVO V9 Client VM\n"),
              std::string::npos);
    EXPECT_FALSE(kalvo::test::hasSanitizerReport(out()));
    EXPECT_EQ(events(), "") << "a clean stop writes no event";
}

TEST_F(ServerTest, PortZeroListensWhereTheSystemChose) {
    // The port text "0" goes to both keys, so they remain equal and no TLS listener opens.
    start("", {}, "0");
    ASSERT_TRUE(waitListening());
    const std::string o = out();
    const std::string marker = "plain connections on port ";
    const size_t at = o.find(marker);
    ASSERT_NE(at, std::string::npos);
    // std::stoi stops at the blank before "(ThreadId", so the rest of the output does no harm.
    // Connecting to this number then proves that the line names the port really bound, not the 0
    // that was configured.
    const int chosen = std::stoi(o.substr(at + marker.size()));
    EXPECT_GT(chosen, 0);
    const int fd = connectLoopback(chosen);
    ASSERT_GE(fd, 0);
    // A plain client's line ends in a blank after the address; the TLS test expects "SSL" at that
    // place.
    EXPECT_TRUE(waitFor("^Client connected: +Inet address 127\\.0\\.0\\.1 $"));
    close(fd);
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServerTest, FortyConcurrentClientsEachGetASessionAndAnEntry) {
    // At this level the server traces the contents of the user table, which is where the "Session
    // id" and "UTBDumpData" lines checked below come from.
    start("kalvo.virtualMachine.trace.level.taskAdmin=9\n");
    ASSERT_TRUE(waitListening());
    std::vector<int> clients;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(kalvo::test::connectTerminalLoopback(port_));
        ASSERT_GE(clients.back(), 0);
    }
    ASSERT_TRUE(waitFor("^Client connected: +Inet address 127\\.0\\.0\\.1 $", 40));
    ASSERT_TRUE(waitFor("^Kernel started: +user thread [0-9]+$", 40));
    // Every id from 1 to 40 has been in the table.
    for (int i = 0; i < 2000 && countMatchingLines(traces(), "Session id 40,") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string t = traces();
    for (int id = 1; id <= 40; ++id)
        EXPECT_GE(countMatchingLines(t, "  Session id " + std::to_string(id) + ", "), 1) << id;
    for (int fd : clients) close(fd);
    EXPECT_TRUE(waitFor(
        "^Client disconnected: user thread [0-9a-f]+, Inet address 127\\.0\\.0\\.1$", 40));
    // The last dump after the last free shows an empty table.
    for (int i = 0; i < 200 && countMatchingLines(traces(), "Current 0 High 40") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // "Current" falls back to 0 when the sessions end, while "High" keeps the peak of 40. Max 4000
    // is the size of a table for which setUserTableSize gave no other value.
    EXPECT_GE(countMatchingLines(traces(), "UTBDumpData : Max 4000 Current 0 High 40"), 1);
    EXPECT_EQ(stop(), 0);
}

// ServerStartup selects the key before its trace file is open, and the line is written later by
// traceRegKeyChoice. A session is run in between so that the count of 1 also shows that a session
// thread adds no choice of its own.
TEST_F(ServerTest, StartUpSelectsTheServiceRegistryKeyOnce) {
    start("kalvo.virtualMachine.trace.level.env=2\n");
    ASSERT_TRUE(waitListening());
    const int client = connectLoopback(port_);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(waitFor("^Kernel started: +user thread [0-9]+$"));
    close(client);
    ASSERT_TRUE(waitFor("^Client disconnected: "));
    EXPECT_EQ(stop(), 0);
    const std::string t = traces();
    // No key exists in the test's fresh state directory.
    EXPECT_EQ(countMatchingLines(t, "setRegKey: NOT FOUND -- global registry key "
                                    "'HKEY_LOCAL_MACHINE\\\\SYSTEM\\\\CurrentControlSet"
                                    "\\\\Services\\\\Kal-VO'$"),
              1)
        << t;
    EXPECT_EQ(countMatchingLines(t, "setRegKey: "), 1);
}

TEST_F(ServerTest, SigtermWithLiveSessionsEndsWithZero) {
    start();
    ASSERT_TRUE(waitListening());
    std::vector<int> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(kalvo::test::connectTerminalLoopback(port_));
    ASSERT_TRUE(waitFor("^Kernel started: +user thread [0-9]+$", 5));
    const auto begin = std::chrono::steady_clock::now();
    // The clients keep their sockets open until the end of the test, so the server has to end the
    // sessions by itself. The time limit is tested twice: stop() gives -1 after 3000 ms, and the
    // clock is compared as well.
    EXPECT_EQ(stop(3000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_EQ(countMatchingLines(out(), "^Client disconnected: "), 5);
    EXPECT_FALSE(kalvo::test::hasSanitizerReport(out())) << out();
    for (int fd : clients) close(fd);
}

TEST_F(ServerTest, DumpConfigOpensNoListener) {
    const std::string file = config();
    // Run to its end with runProgram instead of start(), as this command leaves no server behind:
    // ServiceStart returns right after dumpConfig, before ServerStartup and with it the listeners.
    auto r = kalvo::test::runProgram(KALVO_BIN_kalvohost,
                                     {"-debug", "-configFile:" + file, "-dumpconfig"}, {}, "", 20000);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("network.listener.interactive.port"), std::string::npos);
    EXPECT_EQ(r.out.find("Listening"), std::string::npos);
}

// The forced error 7 is returned in place of the call of ziinit, so ServerStartup skips
// InitClientConnections and answers -2. ServiceStart reports that number in event 0x40000011 and
// still returns 0, which is why the exit status is 0 and the failure has to be read from the
// event.
TEST_F(ServerTest, IsamErrorStopsStartUp) {
    start("", {"--isam-error=7"});
    EXPECT_EQ(kalvo::test::waitProgram(pid_, 10000), 0);
    EXPECT_NE(out().find("KalVO Server startup failed -- ZanISAM error 7"), std::string::npos);
    EXPECT_EQ(out().find("Listening"), std::string::npos);
    EXPECT_EQ(countMatchingLines(events(), "\terror\t0x40000011\t-2$"), 1) << events();
}

TEST_F(ServerTest, WithoutExceptionFilterWarns) {
    start("kalvo.virtualMachine.vm.public.enableExceptionFilter=false\n");
    ASSERT_TRUE(waitListening());
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(countMatchingLines(events(), "\twarning\t0x40000000\tKALVO Server SERVICE  running "
                                           "without exception filter$"),
              1)
        << events();
}

TEST_F(ServerTest, AlreadyActiveServiceRefusesTheConsoleRun) {
    kalvo::test::installTestService(kSource, "normal");
    {
        namespace svc = platform::svc;
        svc::Manager* m = svc::openSCManager();
        svc::Service* s = svc::openService(m, kSource);
        ASSERT_TRUE(svc::startService(s));
        svc::ServiceStatus st;
        // Up to 200 turns of 20 ms, about 4 seconds. The query stands first in the condition, so
        // `st` isn't read until a query has filled it.
        for (int i = 0; i < 200 && (!svc::queryServiceStatus(s, &st) || st.currentState != svc::kRunning); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        svc::closeServiceHandle(s);
        svc::closeServiceHandle(m);
    }
    // With the service running, CmdServiceStatus answers 4, which isn't among the 0, 1 and 2 that
    // let start-up go on. ServerStartup returns that 4 before it reads the heap settings or opens
    // a listener, and the event below carries it.
    start();
    EXPECT_EQ(kalvo::test::waitProgram(pid_, 10000), 0);
    EXPECT_NE(out().find("KALVOHOST.EXE: KalVO Server startup failed -- Service already active."),
              std::string::npos)
        << out();
    EXPECT_EQ(out().find("Listening"), std::string::npos);
    EXPECT_EQ(countMatchingLines(events(), "\terror\t0x40000011\t4$"), 1) << events();
    namespace svc = platform::svc;
    // The handles used for the start are closed by now, so the service is opened again. It must be
    // stopped here, as it is a process apart from pid_ and nothing else in the test ends it.
    svc::Manager* m = svc::openSCManager();
    svc::Service* s = svc::openService(m, kSource);
    svc::ServiceStatus st;
    svc::controlService(s, svc::kControlStop, &st);
    svc::closeServiceHandle(s);
    svc::closeServiceHandle(m);
}

// Settings that start sessions and threads of their own.
TEST_F(ServerTest, AutoStartAndMonitorSettings) {
    struct Case {
        const char* settings;
        const char* traceText;  // expected in the traces ("" none)
        const char* absentText;
    };
    const Case cases[] = {
        {"kalvo.virtualMachine.vm.private.autoStart=3\n", "main.c: WPX Function pointers set to FALSE\n",
         nullptr},
        {"kalvo.virtualMachine.vm.private.autoStart=yes\n", "main.c: WPX Function pointers set to FALSE\n",
         nullptr},
        {"kalvo.virtualMachine.vm.private.autoStart=\n", "", "main.c: WPX"},
        {"kalvo.virtualMachine.wpx.url=http://h:8080/p\n", "kalvohost: WPX Thread Started\n", nullptr},
        {"kalvo.virtualMachine.wpx.url=http://h/p\n", "", "WPX Thread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // The automatically started session's daemon port: one where nothing listens.
        start(std::string(c.settings) + "kalvo.virtualMachine.trace.level.taskAdmin=9\n" +
              "kalvo.virtualMachine.vm.private.autoStartPort=" + std::to_string(kalvo::test::freeLoopbackPort()) + "\n");
        ASSERT_TRUE(waitListening());
        if (c.traceText[0]) {
            for (int i = 0; i < 300 && traces().find(c.traceText) == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_NE(traces().find(c.traceText), std::string::npos);
        }
        if (std::string(c.settings).find("autoStart=3") != std::string::npos) {
            // ffffffff is -1 in hexadecimal: the automatically started session has no client
            // socket.
            EXPECT_NE(traces().find("HostId AutoStart, socket ffffffff"), std::string::npos);
            // The session body ran with the session's command line and ended by itself.
            for (int i = 0; i < 300 && out().find("Inet address AutoStart") == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_NE(out().find("Client disconnected: user thread"), std::string::npos) << out();
        }
        // The server is stopped before the absent text is looked for, so the traces are complete
        // and a late line can't be missed.
        EXPECT_EQ(stop(), 0);
        if (c.absentText) {
            EXPECT_EQ(traces().find(c.absentText), std::string::npos);
        }
        // A fresh trace and output for the next case.
        std::string cmd = "rm -f '" + path("trace") + "'/* '" + path("out.log") + "'";
        // Without this, the next turn's waitListening would be satisfied at once by the old
        // output, and its trace checks could match lines of the case before. The quotes end before
        // the star so that the shell expands it.
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
}

// The refused session must leave before it takes a user table entry, hence the check that
// UTBAllocUser was not entered.
TEST_F(ServerTest, SessionWhoseClientCannotOpenIsNeverEntered) {
    start("kalvo.virtualMachine.trace.level.taskAdmin=9\n", {"--open-client-fails"});
    ASSERT_TRUE(waitListening());
    const int fd = connectLoopback(port_);
    ASSERT_TRUE(waitFor("^Client disconnected: "));
    EXPECT_NE(traces().find("krnlClientThread: User thread shutdown, Socket error"), std::string::npos);
    EXPECT_EQ(traces().find("UTBAllocUser: Enter"), std::string::npos);
    // The connection was closed by the server.
    char byte;
    // A result of 0 means that the peer closed the connection in order; a reset or another error
    // would give -1.
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
    close(fd);
    EXPECT_EQ(stop(), 0);
}

// The refusal line a client gets when the server cannot take its session.
std::string refusal(const std::string& reason) {
    // The line break before the text sets it apart from whatever the terminal shows already. The
    // full stop is added here, so `reason` is passed without one.
    return "\r\nKAL-VO Server cannot take this session: " + reason + ".\r\n";
}

TEST_F(ServerTest, ClientsBeyondAFullUserTableAreToldAndClosedTheOthersServed) {
    start("", {"--user-table=3"});
    ASSERT_TRUE(waitListening());
    std::vector<std::unique_ptr<kalvo::test::TerminalClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<kalvo::test::TerminalClient>(port_));
        // The login prompt is awaited for each client in turn, so all three entries are taken
        // before the first extra client connects; otherwise an extra one might get an entry and a
        // held one be refused.
        ASSERT_TRUE(held.back()->expect("Username: ")) << held.back()->pending();
    }
    for (int i = 0; i < 3; ++i) {
        kalvo::test::TerminalClient extra(port_);
        ASSERT_TRUE(extra.expect(refusal("the user table is full"))) << extra.pending();
        EXPECT_GE(extra.waitClosed(10000), 0) << "the server closes a refused connection";
    }
    EXPECT_EQ(countMatchingLines(traces(), "krnlClientThread: User table full, session refused$"), 3);
    // A session that ends frees its entry for the next client; the held ones still answer.
    held.pop_back();
    // Four, because the three refused clients have each left such a line and the count covers the
    // whole output. The wait is needed before the next client connects: the entry is free once the
    // ended session has gone.
    ASSERT_TRUE(waitFor("^Client disconnected: ", 4));
    kalvo::test::TerminalClient next(port_);
    EXPECT_TRUE(next.expect("Username: ")) << next.pending();
    ASSERT_TRUE(held[0]->send("someone\r"));
    EXPECT_TRUE(held[0]->expect("Password: ")) << held[0]->pending();
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServerTest, ClientWithoutASessionThreadIsToldAndClosed) {
    start("", {"--no-session-thread"});
    ASSERT_TRUE(waitListening());
    // Two clients in a row show that the accept loop goes on after a refusal.
    for (int i = 0; i < 2; ++i) {
        kalvo::test::TerminalClient client(port_);
        ASSERT_TRUE(client.expect(refusal("no session thread could be started"))) << client.pending();
        EXPECT_GE(client.waitClosed(10000), 0);
    }
    EXPECT_EQ(countMatchingLines(out(), "^Kernel started: "), 0);
    EXPECT_EQ(stop(), 0);
}

namespace {
// Adds nothing to the fixture but a suite name of its own, so the crash and heap tests can be
// selected apart from the others.
class CrashTest : public ServerTest {};
}  // namespace

TEST_F(CrashTest, FaultsOnTheServerThreadWriteTheReportAndEndByTheSignal) {
    struct Case {
        const char* kind;
        int signal;
        const char* name;
        const char* code;
        const char* frame;
    };
    const Case cases[] = {
        {"null", SIGSEGV, "Access Violation at ", "Code c0000005", "probeNullWrite() + "},
        {"div", SIGFPE, "Int Divide By Zero at ", "Code c0000094", "probeIntDivide() + "},
        {"recursion", SIGSEGV, "Stack Overflow at ", "Code c00000fd", "probeRecursion() + "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The event file and the crash files are in the state directory; clearing it makes the
        // checks for exactly one crash file and for this case's event hold for this run alone.
        ASSERT_EQ(system(("rm -rf '" + path("state") + "'/* '" + path("out.log") + "'").c_str()), 0);
        start("", {std::string("--crash=") + c.kind});
        // On Linux SIGSEGV is 11 and SIGFPE is 8, so the expected values are 139, 136 and 139. The
        // null write and the recursion end by the same signal; the exception name and code are
        // what tell them apart.
        EXPECT_EQ(kalvo::test::waitProgram(pid_, 20000), 128 + c.signal);
        const std::string e = events();
        EXPECT_NE(e.find("\terror\t0xC0000044\t"), std::string::npos) << e;
        // The piece holds a backslash and an n, not a line break: the event file keeps the report
        // on one line with its breaks written that way.
        for (const char* piece : {c.name, "Stack Trace\\n", c.frame, c.code,
                                  "Fatal error -- unable to recover."}) {
            EXPECT_NE(e.find(piece), std::string::npos) << piece << "\n" << e;
        }
        if (std::string(c.kind) == "null") {
            EXPECT_NE(e.find("Attempt to write data at address 0."), std::string::npos);
        }
        const auto files = crashFiles(".crash");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(readFile(files[0]).find(c.code), std::string::npos);
        EXPECT_NE(out().find(c.name), std::string::npos) << "standard error has the report";
        struct stat st{};
        ASSERT_EQ(stat(path("state/Kalvohost").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// The same fault as on the server thread, but reported as event 0xC0000043 with the client's
// address and thread id. The session has no user context at that moment, hence the NULL text in
// place of a position. One session's fault ends the whole process.
TEST_F(CrashTest, SessionThreadFaultNamesTheThread) {
    start("", {"--crash=session-null"});
    ASSERT_TRUE(waitListening());
    const int fd = kalvo::test::connectTerminalLoopback(port_);
    EXPECT_EQ(kalvo::test::waitProgram(pid_, 20000), 128 + SIGSEGV);
    const std::string e = events();
    EXPECT_NE(e.find("\terror\t0xC0000043\t"), std::string::npos) << e;
    EXPECT_NE(e.find("User Thread exception: Code c0000005"), std::string::npos) << e;
    EXPECT_EQ(countMatchingLines(e, "Kernel User ThreadId [0-9a-f]+:"), 1) << e;
    EXPECT_NE(e.find(" < NULL user task context >"), std::string::npos) << e;
    EXPECT_NE(e.find("Client address 127.0.0.1."), std::string::npos) << e;
    close(fd);
}

TEST_F(CrashTest, HeapCheckLevelsAndFindings) {
    struct Case {
        const char* settings;
        const char* finding;
        const char* mask;
        const char* result;
        bool event;
    };
    // In the first case a finding is forced but level 0 leaves the check off, so the result stays
    // 0. In the second the check is real and finds nothing. In the third, level 4 and mask 3 have
    // no bit in common, and the forced finding isn't reported. In the last, 9999 is odd and shares
    // the lowest bit with mask 1, so finding 2 gives 1 and, with createEventLog on, one event.
    const Case cases[] = {
        {"kalvo.virtualMachine.vm.private.heapCheck.level=0\n", "2", "255", "heapCheck=0", false},
        {"kalvo.virtualMachine.vm.private.heapCheck.level=9999\n", "0", "1", "heapCheck=0", false},
        {"kalvo.virtualMachine.vm.private.heapCheck.level=4\n", "1", "3", "heapCheck=0", false},
        {"kalvo.virtualMachine.vm.private.heapCheck.level=9999\n"
         "kalvo.virtualMachine.vm.private.heapCheck.createEventLog=true\n",
         "2", "1", "heapCheck=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_EQ(system(("rm -rf '" + path("state") + "'/* '" + path("out.log") + "'").c_str()), 0);
        start(c.settings, {std::string("--heap-finding=") + c.finding,
                           std::string("--heap-check=") + c.mask});
        ASSERT_TRUE(waitFor(c.result));
        EXPECT_EQ(stop(), 0);
        const int found = countMatchingLines(
            events(), "\terror\t0xC0000001\tHeap Check Failure\\[Bad node has been found or heap "
                      "is damaged\\.\\]:process\\[[0-9]+\\] probe ");
        EXPECT_EQ(found, c.event ? 1 : 0) << events();
    }
}

TEST_F(CrashTest, HeapCheckDumpWritesTheDumpAndAborts) {
    start("kalvo.virtualMachine.vm.private.heapCheck.level=9999\n"
          "kalvo.virtualMachine.vm.private.heapCheck.createProcessDump=true\n",
          {"--heap-finding=4", "--heap-check=1"});
    // SIGABRT is 6 on Linux, so the status is 134; the abort comes from writeProcessDump, which
    // doesn't return.
    EXPECT_EQ(kalvo::test::waitProgram(pid_, 20000), 128 + SIGABRT);
    const auto dumps = crashFiles(".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    const std::string dump = readFile(dumps[0]);
    // rfind from position 0 tests the beginning of the text alone, so the Heap section must come
    // first in the dump.
    EXPECT_EQ(dump.rfind("Heap\n", 0), 0u);
    EXPECT_NE(dump.find("\nStack\n"), std::string::npos);
    EXPECT_NE(dump.find("\nMaps\n"), std::string::npos);
    EXPECT_NE(events().find("Heap has not been initialized."), std::string::npos);
    EXPECT_TRUE(crashFiles(".crash").empty()) << "the dump's abort is no crash";
}

TEST_F(ServerTest, TlsListenerOnASecurePortOfItsOwn) {
    // The credentials are made before the server starts, as the TLS listener needs them; a failing
    // script ends the test here with its output.
    const auto made = kalvo::test::runProgram(
        "/bin/sh", {KALVO_SOURCE_DIR "/scripts/make-tls-credentials.sh"}, {}, "", 60000);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const int secure = kalvo::test::freeLoopbackPort();
    start("kalvo.virtualMachine.network.listener.interactive.secure.port=" + std::to_string(secure) +
          "\n");
    ASSERT_TRUE(waitFor("^KalVO Server Listening for SSL connections on port " +
                        std::to_string(secure) + " \\(ThreadId = [0-9]+\\)$"));
    // The client's own status isn't checked. What counts is the server's line below, which names
    // the connection as SSL.
    const auto client = kalvo::test::runProgram(
        "/usr/bin/openssl", {"s_client", "-connect", "127.0.0.1:" + std::to_string(secure)}, {}, "",
        20000);
    EXPECT_TRUE(waitFor("^Client connected: +Inet address 127\\.0\\.0\\.1 SSL$"));
    EXPECT_EQ(stop(), 0);
}

// A working directory where the status file cannot be written tells nothing about another
// server: start-up goes on.
TEST_F(ServerTest, UnwritableStatusFileIsNotAnActiveService) {
    // A directory in the file's place: the status file cannot be replaced, for root too.
    ASSERT_EQ(mkdir(path("work/KALVOHOST.LST").c_str(), 0700), 0);
    start();
    EXPECT_TRUE(waitListening());
    EXPECT_EQ(out().find("Service already active"), std::string::npos);
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServerTest, ConsoleRunKeepsTheDefaultServiceName) {
    // parseServiceStartArgs would accept this switch: it takes a dash as well as a slash, ignores
    // case, and would read "OtherName" from the seventh character on. The default name expected
    // below therefore means that a console run must not let its own switches reach that function
    // as service arguments.
    serverArgs_ = {"-name:OtherName"};
    start();
    ASSERT_TRUE(waitListening());
    EXPECT_EQ(stop(), 0);
    EXPECT_NE(traces().find("Kalvohost Service Main Thread for service KALVO V9 Client VM\n"),
              std::string::npos);
    EXPECT_EQ(traces().find("for service OtherName"), std::string::npos);
}
