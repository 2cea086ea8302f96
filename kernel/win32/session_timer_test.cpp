// The server in this process (on a thread, ended by ServiceStop): start arguments, session
// timers, kills and the stop with live sessions, over real TCP clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/session/kernel_args.h"
#include "kernel/srck/session/login.h"
#include "kernel/srck/session/runloop.h"
#include "kernel/srck/session/session_main.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/win32/server.h"
#include "kernel/win32/win32.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/apc/apc.h"
#include "tests/support/support.h"
#include "tests/support/terminal_client.h"

namespace {

using namespace std::chrono_literals;

using kalvo::test::connectLoopback;

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 8000ms) {
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// What the sessions' hooks saw.
std::atomic<int> gCallbacks{0};
std::atomic<unsigned long> gCallbackThread{0};
std::atomic<unsigned long> gSessionThread{0};
std::atomic<int> gSessionId{0};
std::atomic<int> gClearResult{-1};
std::atomic<int> gStatusAfterClear{-1};
std::atomic<void*> gTimerArgument{nullptr};
std::atomic<int> gTimeout{1};
std::atomic<int> gNextTimeout{2};

void onBusy(const char*, UserBlock*) {
    ++gCallbacks;
    gCallbackThread = static_cast<unsigned long>(pthread_self());
}

std::atomic<int> gWantedPort{0};

int localPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// Arms the timer only in the session of the test's client (the readiness probe of startServer
// has a session too); the client's port tells them apart.
void armTimer(int, char**) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    getpeername(sockGetSocket(threadContext().clientSocket), reinterpret_cast<sockaddr*>(&peer), &len);
    for (int i = 0; i < 400 && gWantedPort.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    if (ntohs(peer.sin_port) != gWantedPort.load()) return;
    gSessionThread = static_cast<unsigned long>(pthread_self());
    gSessionId = threadContext().sessionId;
    UTBSetTimer(gTimeout.load(), gNextTimeout.load(), onBusy, "SELECT 1", "SQL statement",
                gTimerArgument.load());
}

// The sessions' body here: the logon of the session main (command line, terminal login, user
// ids), then a session that stays in its interrupt check as a long statement or a long logic
// would, until it is killed or its client goes. The timers, kills and the stop meet a session
// that lives on; the session main's own road is tested with it.
[[noreturn]] void holdingSession(int argc, char** argv) {
    ThreadContext& tc = threadContext();
    lgcSeamControl().record = false;
    runSessionMainHook(argc, argv);
    runLoopReset();
    sockInit();
    const KernelArgs& args = krnlParseArgs(argc, argv, KernelArgsOrigin::Server);
    if (args.dumpConfig) sysexit(0);
    clearClientStartup();
    if (tc.clientSocket != -1 && !userid()) sysexit(-1);
    char coDiv[4] = {}, operatorId[33] = {};
    applyUserProfile(coDiv, operatorId);
    UTBSetUserIds(coDiv[0] ? coDiv : args.coDiv, operatorId[0] ? operatorId : args.operatorId);
    if (tc.clientSocket == -1) {
        while (!UTBIsKilled() && !sessionHostSettings().shuttingDown.load()) platform::apc::alertableWait(1000);
        sysexit(0);
    }
    setInterruptsEnabled(true);
    setStartingUp(false);
    for (;;) {
        try {
            for (;;) {
                const UserBlock* own = tc.userEntry;
                if (own && own->timerStart.load() != 0) {
                    // Inside a database statement no logic runs: only a client that goes away
                    // ends the session; a kill is the SQL timer's to act on.
                    if (ClientPendingChars() < 0 && !ClientConnected()) sysexit(0);
                } else {
                    intchk();
                }
                const int socket = ClientSocket();
                if (socket == -1) platform::apc::alertableWait(100);
                else sockWait(1, &socket, nullptr, 100);
            }
        } catch (const RestartException& restart) {
            processInterrupt(restart.status);
        }
    }
}

void clearOnOwnThread(uintptr_t) {
    gClearResult = UTBClearTimer();
    gStatusAfterClear = UTBGetUserEntry(-1) ? UTBGetUserEntry(-1)->statusCode : -1;
}

class InProcessServer : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        port_ = kalvo::test::freeLoopbackPort();
        const std::string p = std::to_string(port_);
        gServiceArgs.configPath =
            makeFile("k.properties", "kalvo.virtualMachine.network.listener.interactive.port=" + p +
                                         "\nkalvo.virtualMachine.network.listener.interactive.secure.port=" +
                                         p + "\nkalvo.virtualMachine.vm.public.greenScreen."
                                             "noUsernamePrompt=true\n");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        ASSERT_EQ(chdir(root().c_str()), 0);
        setSessionBody(holdingSession);
    }
    void startServer() {
        server_ = std::thread([] { ServiceStart(0, nullptr, 0); });
        ASSERT_TRUE(eventually([this] {
            const int fd = connectLoopback(port_);
            if (fd < 0) return false;
            close(fd);
            return true;
        }));
    }
    void TearDown() override {
        if (server_.joinable()) {
            ServiceStop();
            server_.join();
        }
        setSessionMainHook(nullptr);
        setSessionBody(nullptr);
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        TempRootTest::TearDown();
    }
    int current() {
        int n = 0;
        UTBCounts(nullptr, &n, nullptr);
        return n;
    }
    int port_ = 0;
    std::string cwd_;
    std::thread server_;
};

}  // namespace

TEST(ServiceStartArgs, NameAndPortTable) {
    struct Case {
        std::vector<std::string> args;
        const char* name;
    };
    const Case cases[] = {
        {{"svc", "/NAME:abcd"}, "abcd"},
        {{"svc", "-name:abcde"}, "abcde"},
        {{"svc", "/name:abc"}, "KALVO V9 Client VM"},
        {{"svc", "/INI:x", "/port:"}, "KALVO V9 Client VM"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        gServiceArgs.serviceName = "other";
        EXPECT_EQ(parseServiceStartArgs(int(argv.size()), argv.data()), 0);
        EXPECT_EQ(gServiceArgs.serviceName, c.name) << c.args[1];
    }
    const int before = plainListenPort();
    std::string a0 = "svc", a1 = "/PORT:4711";
    char* argv[] = {a0.data(), a1.data()};
    parseServiceStartArgs(2, argv);
    EXPECT_EQ(plainListenPort(), 4711);
    wsSetPortNo(std::to_string(before).c_str());
}

// The busy call reaches the session once, on its own thread, while it is blocked in a receive.
TEST_F(InProcessServer, SessionTimerRunsTheCallbackOnceOnTheSessionThread) {
    setSessionMainHook(armTimer);
    startServer();
    const int client = kalvo::test::connectTerminalLoopback(port_);
    ASSERT_GE(client, 0);
    gWantedPort = localPort(client);
    ASSERT_TRUE(eventually([] { return gSessionId.load() > 0; }));
    UserBlock* entry = UTBGetUserEntry(gSessionId.load());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->statusCode, UTB_STATUS_SQL);
    ASSERT_TRUE(eventually([] { return gCallbacks.load() == 1; }));
    EXPECT_EQ(gCallbackThread.load(), gSessionThread.load());
    // The next timeout (2 s) passes too; the message-sent bit keeps the call to one.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(gCallbacks.load(), 1);
    ASSERT_TRUE(platform::apc::apcQueue(entry->thread, clearOnOwnThread, 0));
    ASSERT_TRUE(eventually([] { return gClearResult.load() != -1; }));
    EXPECT_EQ(gClearResult.load(), 1);
    EXPECT_EQ(gStatusAfterClear.load(), 0);
    close(client);
    ASSERT_TRUE(eventually([this] { return current() == 0; }));
}

// A killed session under a timer with an argument gets its statement broken once; a kill of a
// session at its start closes its connection, and the session's own thread frees its entry.
TEST_F(InProcessServer, KillBreaksTheStatementAndEndsTheSession) {
    static int connection = 0;
    gTimerArgument = &connection;
    gTimeout = 1;
    gNextTimeout = 100;
    setSessionMainHook(armTimer);
    startServer();
    // The argument is no Oracle connection: the counting stand-in takes the break.
    UTBSetOracleBreak(oracleBreakCall);
    const int breaksBefore = oracleBreakCalls();
    const int client = kalvo::test::connectTerminalLoopback(port_);
    gWantedPort = localPort(client);
    ASSERT_TRUE(eventually([] { return gSessionId.load() > 0; }));
    EXPECT_EQ(UTBKillUser(gSessionId.load()), 0);
    ASSERT_TRUE(eventually([&] { return oracleBreakCalls() == breaksBefore + 1; }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(oracleBreakCalls(), breaksBefore + 1);
    EXPECT_EQ(gCallbacks.load(), 0) << "a killed session gets no busy call";
    EXPECT_EQ(current(), 1) << "the statement state keeps the connection";
    close(client);
    ASSERT_TRUE(eventually([this] { return current() == 0; }));
    EXPECT_EQ(UTBGetUserEntry(gSessionId.load()), nullptr);
}

TEST_F(InProcessServer, KillOfAnIdleSessionClosesItsConnection) {
    startServer();
    const int client = kalvo::test::connectTerminalLoopback(port_);
    const int ownPort = localPort(client);
    // The entry whose connection is this client's.
    auto findOwn = [ownPort]() -> UserBlock* {
        for (UserBlock* e = UTBGetUserEntry(0); e; e = UTBNextUser(e)) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            if (getpeername(sockGetSocket(e->socket), reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
                ntohs(peer.sin_port) == ownPort)
                return e;
        }
        return nullptr;
    };
    UserBlock* entry = nullptr;
    ASSERT_TRUE(eventually([&] { return (entry = findOwn()) != nullptr; }));
    EXPECT_EQ(UTBKillUser(entry->sessionId), 0);
    ASSERT_TRUE(eventually([this] { return current() == 0; }));
    // Past the telnet negotiation the server sent, the connection is closed.
    char buffer[256];
    ssize_t n;
    while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) {
    }
    EXPECT_EQ(n, 0);
    close(client);
}

// The stop ends live sessions first; their threads never touch a freed table (ASan watches).
TEST_F(InProcessServer, StopWithLiveSessionsEndsThemFirst) {
    startServer();
    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(kalvo::test::connectTerminalLoopback(port_));
    ASSERT_TRUE(eventually([this] { return current() == 8; }));
    const auto begin = std::chrono::steady_clock::now();
    ServiceStop();
    server_.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    EXPECT_EQ(current(), 0);
    for (int fd : clients) close(fd);
}

// A session that ends while its timer keeps firing: the free waits for the firing pass, and the
// timer thread never works on a freed entry (ASan watches).
TEST_F(InProcessServer, SessionEndingUnderARunningTimer) {
    gTimeout = 1;
    gNextTimeout = 1;
    setSessionMainHook(armTimer);
    startServer();
    const int client = kalvo::test::connectTerminalLoopback(port_);
    gWantedPort = localPort(client);
    ASSERT_TRUE(eventually([] { return gCallbacks.load() == 1; }));
    close(client);
    ASSERT_TRUE(eventually([this] { return current() == 0; }));
    EXPECT_EQ(UTBGetUserEntry(gSessionId.load()), nullptr);
    std::this_thread::sleep_for(1500ms);
    const int next = kalvo::test::connectTerminalLoopback(port_);
    ASSERT_TRUE(eventually([this] { return current() == 1; }));
    close(next);
    ASSERT_TRUE(eventually([this] { return current() == 0; }));
    EXPECT_EQ(gCallbacks.load(), 1);
}

// Sessions whose command lines cannot be served end one by one; the server goes on and the next
// client logs on at the terminal prompt.
TEST_F(InProcessServer, SessionsWithBadCommandLinesEndAndTheServerGoesOn) {
    makeFile("k.properties", "kalvo.virtualMachine.network.listener.interactive.port=" +
                                 std::to_string(port_) +
                                 "\nkalvo.virtualMachine.network.listener.interactive.secure.port=" +
                                 std::to_string(port_) + "\n");
    startServer();
    const std::vector<std::vector<std::string>> vectors = {
        {"Kalvohost", "QUE-", "x"},   {"Kalvohost", "-q", "-"},       {"Kalvohost", "/QUE:%"},
        {"Kalvohost", "/User:OP1", "X01"}, {"Kalvohost", "/USER:", "X01"}, {"Kalvohost", "-d", "fred"},
        {"Kalvohost", "-v"},          {"Kalvohost", "/SESSION:S1", "/PORT:0"},
        {"Kalvohost", "-s", "S1"},    {"Kalvohost", "/bogus"},
    };
    for (const auto& v : vectors) {
        std::vector<std::string> args = v;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        launchClientThread(-1, "bad", int(argv.size()), argv.data());
    }
    // The readiness probe's session may still be in its login.
    ASSERT_TRUE(eventually([] { return liveSessionThreads() <= 1; }));
    kalvo::test::TerminalClient term(port_);
    ASSERT_TRUE(term.expect("\r\nUsername: ").has_value()) << term.pending();
    term.send("fred\r");
    ASSERT_TRUE(term.expect("\r\nPassword: ").has_value()) << term.pending();
    term.send("any\r");
    auto loggedOn = [] {
        for (UserBlock* e = UTBGetUserEntry(0); e; e = UTBNextUser(e)) {
            if (strcmp(e->operatorId, "fred") == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually(loggedOn));
}
