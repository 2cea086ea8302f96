// The session main by argument vector on a session thread of its own (over real repository
// files): the dump switch, the environment checks and their ends, the batch-queue session with
// its batch list file, the GUI logon, and the small services (version text, StatsD settings,
// the status bits a file's access mode needs).
#include "kernel/srck/session/session_main.h"

#include <errno.h>

#include <optional>
#include <thread>

#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/session/executor_test_util.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/zmbus/sock.h"
#include "tests/support/guiclient.h"
#include "tests/support/bus_daemon.h"

namespace kalvo::test {
namespace {

bool called(const std::vector<std::string>& calls, const std::string& line) {
    for (const std::string& l : calls)
        if (l == line) return true;
    return false;
}

class SessionMain : public Executor {
protected:
    // Runs srck::main with `args` after `before`; the neighbour record is kept in calls_.
    SessionEnd runMain(std::vector<std::string> args, const std::string& extra,
                       const std::function<void()>& before = {}) {
        Behaviour b;
        return runSession("kalvo.virtualMachine.trace.level.misc=3\n" + extra, [&] {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            sessionMainControl() = SessionMainControl{};
            clearNeighbourCalls();
            if (before) before();
            struct Keep {
                std::vector<std::string>& calls;
                ~Keep() { calls = neighbourCalls(); }
            } keep{calls_};
            srck::main(int(args.size()), argv.data());
        });
    }
    std::string home() { return "kalvo.virtualMachine.vm.public.home=" + path("") + "\n"; }
    // In the session before srck::main: the functions' stored specifications, and the exec hook
    // that runs them as `b` says.
    void scripted(Behaviour& b) {
        prepareSessionData(0, "OP1", "X01", true);
        ASSERT_EQ(GfsInit(), 0);
        for (const GenFunction& f : stored_) ASSERT_EQ(writeGenfile(f), 0);
        tBehaviour = &b;
        sessionMainControl().execHook = runFunction;
        scriptPrompt({});  // a name prompt ends the input
    }
    std::vector<std::string> calls_;
};

// A daemon on its own thread that takes the session's connection and, once the session says it
// is ready, sends ABORT (revision 1: no extra data).
struct AbortingDaemon {
    BusDaemon daemon;
    std::thread thread;
    bool readySeen = false;
    AbortingDaemon() {
        thread = std::thread([this] {
            if (!daemon.accept()) return;
            const KernelMessage ready = daemon.receive();
            readySeen = ready.code == 64;
            if (readySeen) daemon.send(busMessage(1, 1, {busRequestInfo({"1", ""})}));
            daemon.closed();
        });
    }
    ~AbortingDaemon() {
        // A session that never connected leaves the thread waiting for its time-out.
        if (thread.joinable()) thread.join();
    }
    std::string port() const { return std::to_string(daemon.port()); }
};

TEST(SessionServices, VersionTextAndTheBitsEachAccessModeNeeds) {
    threadContext().exit_sig = 15;
    EXPECT_STREQ(kernelVersion(), "9.50.14 (9.50.14.0) PR");
    EXPECT_EQ(threadContext().exit_sig.load(), 0);
    struct Case {
        int mode;
        bool y;
        int bits;
    } cases[] = {{0, false, 1}, {1, false, 2}, {2, false, 4}, {3, false, 8}, {4, false, 3}, {5, false, 7},
                 {6, false, 6}, {7, false, 0}, {7, true, 4},  {0, true, 5},  {3, true, 12}};
    for (const Case& c : cases) EXPECT_EQ(fileStatusBitsNeeded(c.mode, c.y), c.bits) << c.mode << c.y;
}

TEST_F(SessionMain, StatsDSettings) {
    functions({});
    struct Case {
        const char* settings;
        const char* trace;
        int enabled;
    } cases[] = {
        {"", "InitializeStatsDConfiguration: Skipping StatsD configuration", 0},
        {"kalvo.virtualMachine.vm.public.statsDataHost=h\n", "InitializeStatsDConfiguration: StatsD port not specified",
         0},
        {"kalvo.virtualMachine.vm.public.statsDataHost=h\nkalvo.virtualMachine.vm.public.statsDataPort=x1\n",
         "InitializeStatsDConfiguration: Invalid StatsD port specified", 0},
        {"kalvo.virtualMachine.vm.public.statsDataHost=127.0.0.1\nkalvo.virtualMachine.vm.public.statsDataPort=8125\n",
         "InitializeStatsDConfiguration: Normal Exit", 1},
        {"kalvo.virtualMachine.vm.public.statsDataHost=a23456789012345678901234567890\n"
         "kalvo.virtualMachine.vm.public.statsDataPort=8125\n",
         "InitializeStatsDConfiguration: Skipping StatsD configuration", 0},
    };
    for (const Case& c : cases) {
        Behaviour b;
        int enabled = -1;
        const SessionEnd end = session(
            b,
            [&] {
                InitializeStatsDConfiguration();
                enabled = statsEnabled();
                closeStatsClient();
                EXPECT_EQ(statsEnabled(), 0);
            },
            c.settings);
        EXPECT_EQ(enabled, c.enabled) << c.settings;
        EXPECT_NE(end.trace.find(c.trace), std::string::npos) << c.settings << "\n" << end.trace;
    }
}

TEST_F(SessionMain, TheEnvironmentChecksEndTheSession) {
    functions({});
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool withHome;
        int fsError;
        int batchFd;
        int exitStatus;
        const char* trace;
        const char* event;
    } cases[] = {
        {"dump", {"kalvohost", "-d"}, false, 0, 1, 0, "main.c: WPX Function pointers set to FALSE", nullptr},
        {"no home", {"kalvohost", "QUEA", "fred"}, false, 0, 1, 1, "main: Exit - Bad Env - KALVO_HOME Path?",
         "Exit - Bad Env - KALVO_HOME Path?"},
        {"file system", {"kalvohost", "QUEA", "fred"}, true, 5, 1, -1, nullptr,
         "Failed to initialize default filesystem, error 5"},
        {"batch list", {"kalvohost", "QUEA", "fred"}, true, 0, -1, 1, nullptr, "   2"},
    };
    for (const Case& c : cases) {
        const SessionEnd end = runMain(c.args, c.withHome ? home() : "", [&] {
            sessionMainControl().defaultFsError = c.fsError;
            sessionMainControl().batchListFd = c.batchFd;
            sessionMainControl().batchListErrno = ENOENT;
        });
        ASSERT_TRUE(end.exitStatus.has_value()) << c.what;
        EXPECT_EQ(*end.exitStatus, c.exitStatus) << c.what << "\n" << end.trace;
        if (c.trace) {
            EXPECT_NE(end.trace.find(c.trace), std::string::npos) << c.what << "\n" << end.trace;
        }
        if (c.event) {
            EXPECT_NE(events().find(c.event), std::string::npos) << c.what << "\n" << events();
        }
        EXPECT_EQ(end.trace.find("Username:"), std::string::npos) << c.what;
    }
}

TEST_F(SessionMain, ABatchQueueSessionOpensItsBatchListAndEnds) {
    functions({"LOGON", "READQUE"});
    Behaviour b;
    b.logsOn = {"LOGON"};
    b.links = {{"READQUE", "NOSUCH"}};
    const SessionEnd end = runMain({"kalvohost", "QUEA", "fred"}, home(), [&] {
        sessionMainControl().batchListFd = 7;
        scripted(b);
    });
    tBehaviour = nullptr;
    ASSERT_TRUE(end.exitStatus.has_value()) << end.trace;
    EXPECT_TRUE(called(calls_, "openBatchList A"));
    EXPECT_EQ(*end.exitStatus, 0);
    // LOGON, then the queue reader (the pending link), with no GUI and no prompt.
    EXPECT_EQ(b.ran, (std::vector<std::string>{"LOGON", "READQUE"})) << end.trace;
    EXPECT_EQ(end.trace.find("Username:"), std::string::npos);
    EXPECT_EQ(end.trace.find("main: Login validation"), std::string::npos) << end.trace;
}

// The interactive road from the command line: LOGON runs as a job, its link runs next, and the
// session ends where no function is found; LOGON missing, or a clear-text client where TLS is
// required, ends it earlier.
TEST_F(SessionMain, TheInteractiveRoadFromTheCommandLine) {
    struct Case {
        const char* what;
        std::vector<std::string> functions;
        const char* extra;
        int exitStatus;
        std::vector<std::string> ran;
        const char* trace;
        const char* event;
    } cases[] = {
        {"logon and its link", {"LOGON", "MENU1"}, "", 0, {"LOGON", "MENU1"}, "main: operator 'OP1' co/div 'X01'", nullptr},
        {"no LOGON", {"MENU1"}, "", 0, {}, nullptr, "LOGON"},
        {"clear text", {"LOGON", "MENU1"}, "kalvo.virtualMachine.vm.public.secureConnection=true\n", -1, {},
         "ZMWspExec: Attempt to execute in clear text mode;", nullptr},
    };
    for (const Case& c : cases) {
        functions(c.functions);
        Behaviour b;
        b.logsOn = {"LOGON"};
        b.links = {{"LOGON", "MENU1"}, {"MENU1", "NOSUCH"}};
        const SessionEnd end = runMain({"kalvohost", "/user:OP1", "X01"},
                                       home() + "kalvo.virtualMachine.vm.public.enableGUI=false\n" + c.extra, [&] {
                                           scripted(b);
                                       });
        tBehaviour = nullptr;
        ASSERT_TRUE(end.exitStatus.has_value()) << c.what;
        EXPECT_EQ(*end.exitStatus, c.exitStatus) << c.what << "\n" << end.trace;
        EXPECT_EQ(b.ran, c.ran) << c.what << "\n" << end.trace;
        EXPECT_NE(end.trace.find("main.c: WPX Function pointers set to FALSE"), std::string::npos) << c.what;
        if (c.trace) {
            EXPECT_NE(end.trace.find(c.trace), std::string::npos) << c.what << "\n" << end.trace;
        }
        if (c.event) {
            EXPECT_NE(events().find(c.event), std::string::npos) << c.what << "\n" << events();
        }
    }
}

// A session named on its command line is a bus session: no logon at the terminal, and the bus
// road (not LOGON) once the start is done. The GUI settings are read and traced either way.
TEST_F(SessionMain, ABusSessionTakesTheBusRoad) {
    functions({"LOGON"});
    struct Case {
        std::vector<std::string> args;
        const char* settings;
        const char* gui;
        bool busRoad;
    } cases[] = {
        {{"kalvohost", "/SESSION:S1", "/PORT:"}, "kalvo.virtualMachine.vm.public.enableGUI=false\n",
         "check_environment: exit, gui=N, gui_wcrt=N", true},
        {{"kalvohost", "/SESSION:S1", "/PORT:"}, "kalvo.virtualMachine.vm.private.guiWcrt=false\n",
         "check_environment: exit, gui=Y, gui_wcrt=N", true},
        {{"kalvohost", "/user:OP1", "X01"}, "kalvo.virtualMachine.vm.public.enableGUI=false\n",
         "check_environment: exit, gui=N, gui_wcrt=N", false},
        {{"kalvohost", "/user:OP1", "X01"}, "", "check_environment: exit, gui=Y, gui_wcrt=Y", false},
    };
    for (Case& c : cases) {
        std::optional<AbortingDaemon> daemon;
        if (c.busRoad) {
            daemon.emplace();
            c.args[2] += daemon->port();
        }
        const std::string busTrace = std::string("kalvo.virtualMachine.trace.level.gui=1\n") +
                                     (c.busRoad ? "kalvo.virtualMachine.trace.level.zemoKernelMgr=1\n" : "");
        const SessionEnd end = runMain(c.args, home() + c.settings + busTrace, [&] {
            sessionMainControl().execHook = [] { return 0; };
            scriptPrompt({});
            // A GUI logon needs the client's login values.
            guiSetLoginInfo("USERNAME", "fred");
            guiSetLoginInfo("PASSWORD", "x");
        });
        ASSERT_TRUE(end.exitStatus.has_value()) << c.args[1];
        EXPECT_EQ(*end.exitStatus, 0) << c.args[1] << "\n" << end.trace;
        EXPECT_NE(end.trace.find(c.gui), std::string::npos) << c.args[1] << "\n" << end.trace;
        EXPECT_EQ(end.trace.find("main: bus road") != std::string::npos, c.busRoad) << c.args[1] << "\n" << end.trace;
        const bool guiStart = !c.busRoad && std::string(c.gui).find("gui=Y") != std::string::npos;
        // Without a GUI client the GUI start finds no answer and turns hints off: no GUI logon.
        EXPECT_EQ(end.trace.find("guiInit: bad response to GH_STARTUP hint - disabling hints") != std::string::npos,
                  guiStart) << c.args[1] << "\n" << end.trace;
        // Every session starts with the profiler off, no code sets and no persistent objects.
        for (const char* line : {"ProfileSetHooks 0", "POTInit"})
            EXPECT_TRUE(called(calls_, line)) << line;
        if (daemon) {
            daemon.reset();
            EXPECT_NE(end.trace.find("main: funCode ZMBKFUN_ABORT => proxit"), std::string::npos) << end.trace;
        }
    }
}

// Step 6: the terminal type and where client output goes, by the socket settings; a batch-queue
// session has neither GUI nor client output whatever they say.
TEST_F(SessionMain, TheSocketSettingsChooseTheClientOutput) {
    functions({});
    struct Case {
        std::vector<std::string> args;
        const char* settings;
        const char* trace;
    } cases[] = {
        {{"kalvohost", "/user:OP1", "X01"}, "", "main: terminal type 'GUIDEV', client output 1\n"},
        {{"kalvohost", "/user:OP1", "X01"}, "kalvo.virtualMachine.vm.public.terminal.type=VT100\n",
         "main: terminal type 'VT100', client output 1\n"},
        {{"kalvohost", "/user:OP1", "X01"},
         "kalvo.virtualMachine.network.socket.useLast=true\n"
         "kalvo.virtualMachine.network.socket.useForClientOutput=no\n",
         "client output 1, last socket\n"},
        {{"kalvohost", "/user:OP1", "X01"}, "kalvo.virtualMachine.network.socket.useForClientOutput=No\n",
         "client output 0\n"},
        {{"kalvohost", "/user:OP1", "X01"}, "kalvo.virtualMachine.network.socket.useForClientOutput=last\n",
         "client output 1, last socket\n"},
        {{"kalvohost", "/user:OP1", "X01"}, "kalvo.virtualMachine.network.socket.useForClientOutput=yes\n",
         "client output 1\n"},
        {{"kalvohost", "QUEA", "fred"}, "kalvo.virtualMachine.network.socket.useLast=true\n", "client output 0\n"},
    };
    for (const Case& c : cases) {
        const SessionEnd end = runMain(c.args,
                                       home() + "kalvo.virtualMachine.vm.public.enableGUI=false\n" + c.settings, [] {
                                           sessionMainControl().defaultFsError = 5;  // stop after step 6
                                           scriptPrompt({});
                                       });
        EXPECT_NE(end.trace.find(c.trace), std::string::npos) << c.settings << "\n" << end.trace;
        EXPECT_EQ(end.trace.find("main: Login validation"), std::string::npos) << c.settings;
    }
}

// A bus session gets its report buffer; without one it ends with -1. A session that connects
// its own bus socket (not one handed over) starts no profile.
TEST_F(SessionMain, ABusSessionNeedsItsReportBuffer) {
    functions({});
    struct Case {
        bool fails;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        AbortingDaemon daemon;
        const SessionEnd end = runMain(
            {"kalvohost", "/SESSION:S1", "/PORT:" + daemon.port()}, home() + "kalvo.virtualMachine.vm.public.enableGUI=false\n",
            [&] {
                sessionMainControl().reportBufferFails = c.fails;
            });
        ASSERT_TRUE(end.exitStatus.has_value()) << c.fails;
        EXPECT_EQ(*end.exitStatus, c.fails ? -1 : 0) << end.trace;
        EXPECT_EQ(end.trace.find("main: no bus report buffer") != std::string::npos, c.fails) << end.trace;
        EXPECT_EQ(end.trace.find("main: bus road") != std::string::npos, !c.fails) << end.trace;
        EXPECT_FALSE(called(calls_, "ProfileStartProfile"));
    }
}

// A GUI client on 127.0.0.1 for srck::main: its connection becomes the session's client socket
// (negotiated as the session thread's start does), and `script` drives it on a thread of its
// own; the transcript is kept once the script ends.
struct GuiPeer {
    std::thread thread;
    std::vector<std::string> transcript;
    std::string failure;
    void start(const std::function<void(GuiClient&)>& script) {
        sockInit();
        int port = 0;
        ASSERT_GE(sockListen(nullptr, nullptr, &port), 0);
        thread = std::thread([this, port, script] {
            GuiClient c(port);
            script(c);
            transcript = c.transcript();
            failure = c.failure();
        });
        ThreadContext& tc = threadContext();
        tc.clientSocket = sockOpen(nullptr, port, 1);
        ASSERT_NE(tc.clientSocket, -1);
        ASSERT_TRUE(initializeSocket(tc.clientSocket));
        tc.pGS->terminal.socketSession = true;
    }
    ~GuiPeer() {
        if (thread.joinable()) thread.join();
    }
};

// The client's side of the handshake up to the login reply, then acknowledgements until the
// session closes.
void guiLogon(GuiClient& c, const LoginTexts& login, bool badBlock = false) {
    if (!c.expectStart()) return;
    if (!c.expectFrame(1)) return;
    c.send(GuiClient::taskInfo({1, 2, 77, 4, 3}) + GuiClient::settings({}) + GuiClient::model("m"));
    for (;;) {
        auto frame = c.nextFrame(10000);
        if (!frame) return;
        if (frame->number == 90) c.send(GuiClient::generic({9, 5, 2}));
        if (frame->number == 69)
            c.send(badBlock ? GuiClient::raw('L', "00004abcd") : GuiClient::loginReply(frame->payload.substr(2), login));
        if (frame->number == 3 || frame->number == 4 || frame->number == 6) c.send("\r");
        if (frame->number == 2) return;
    }
}

TEST_F(SessionMain, ARefusedGuiLogonSendsTheReasonAndEndsTheSession) {
    functions({});
    GuiPeer peer;
    const SessionEnd end = runMain({"kalvohost", "/user:OP1", "X01"},
                                   home() + "kalvo.virtualMachine.vm.public.enableGUI=true\n"
                                            "kalvo.virtualMachine.vm.public.usernameValidate=true\n",
                                   [&] { peer.start([](GuiClient& c) { guiLogon(c, {}, true); }); });
    ASSERT_TRUE(end.exitStatus.has_value());
    EXPECT_EQ(*end.exitStatus, -1);
    EXPECT_NE(end.trace.find("main: Login validation failed :- "), std::string::npos) << end.trace;
    peer.thread.join();
    EXPECT_EQ(peer.failure, "");
    bool reason = false;
    for (const std::string& line : peer.transcript)
        reason = reason || line.find("Valid Username and Password required.") != std::string::npos;
    EXPECT_TRUE(reason) << testing::PrintToString(peer.transcript);
    ASSERT_FALSE(peer.transcript.empty());
    EXPECT_EQ(peer.transcript.back(), "02 CLOSEDOWN") << "the GUI end runs before the session's memory goes";
}

TEST_F(SessionMain, AGuiClientsOwnLineGivesTheOperator) {
    functions({});
    GuiPeer peer;
    const SessionEnd end = runMain({"kalvohost", "/user:OP1", "X01"},
                                   home() + "kalvo.virtualMachine.vm.public.enableGUI=true\n", [&] {
                                       sessionMainControl().defaultFsError = 5;  // stop after the logon
                                       peer.start([](GuiClient& c) {
                                           guiLogon(c, {"", "", "st1", "", "/CONFIG:x -s S1 /USER:OP2 X02"});
                                       });
                                   });
    ASSERT_TRUE(end.exitStatus.has_value());
    EXPECT_NE(end.trace.find("main: Login validation succeeded"), std::string::npos) << end.trace;
    EXPECT_NE(end.trace.find("main: operator 'OP2' co/div 'X02'"), std::string::npos) << end.trace;
    EXPECT_FALSE(isBusMode());
}

}  // namespace
}  // namespace kalvo::test
