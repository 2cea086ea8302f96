// The server in this process (on a thread, ended by ServiceStop): start arguments, session
// timers, kills and the stop with live sessions, over real TCP clients.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/drivers/oracle/ora_driver.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/table.h"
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

// Whether this session is the test client's (the readiness probe of startServer has a session
// too); the client's port tells them apart.
bool testClientsSession() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    getpeername(sockGetSocket(threadContext().clientSocket), reinterpret_cast<sockaddr*>(&peer), &len);
    for (int i = 0; i < 400 && gWantedPort.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    return ntohs(peer.sin_port) == gWantedPort.load();
}

// Arms the timer only in the session of the test's client.
void armTimer(int, char**) {
    if (!testClientsSession()) return;
    gSessionThread = static_cast<unsigned long>(pthread_self());
    gSessionId = threadContext().sessionId;
    UTBSetTimer(gTimeout.load(), gNextTimeout.load(), onBusy, "SELECT 1", "SQL statement",
                gTimerArgument.load());
}

// The Oracle read of the test client's session: file %ORA%NUMS (definition NUMSDEF: K1 of 3,
// N1 a 22-byte number), opened and read by key A01 through the file layer, which arms the
// session's SQL timer around the read. The layer's status and the kernel error it reports stay
// for the test (a killed session ends in that report).
std::atomic<int> gReadStatus{0};
std::atomic<int> gReportedError{0};
std::atomic<bool> gReadDone{false};
FCB* gOraFile = nullptr;
void (*gSysError)(int) = nullptr;
SqlNeighbours gSessionNeighbours;  // as the session had them, for the test to put back
// The scripted client's switch that makes the next execution wait for the break: set once the
// connection's own statements at its open have run.
std::atomic<void (*)(int)> gBlockNextExecute{nullptr};

void oracleRead(int, char**) {
    if (!testClientsSession()) return;
    gSessionThread = static_cast<unsigned long>(pthread_self());
    gSessionId = threadContext().sessionId;
    // No generated definitions here: the file's definition and its FCB's selection are the
    // test's, the table is registered as the generated-SQL loader would.
    SqlNeighbours n = sqlNeighbours();
    gSessionNeighbours = n;
    n.fileDefinition = [](const FCB*, char* name, int capacity, int* fields, int* autoSeq) {
        snprintf(name, size_t(capacity), "NUMSDEF");
        *fields = 2;
        *autoSeq = 0;
        return 0;
    };
    n.setfcb = [] { currentFnl()->fcbp = gOraFile; };
    gSysError = n.sysError;
    n.sysError = [](int number) {
        gReadStatus = qgDbMgrErrCB()->status;
        gReportedError = number;
        gSysError(number);
    };
    setSqlNeighbours(n);
    if (qgSqlSysStat() != SQLSYS_ONLINE) {
        init_qgmain();
        qgSqlStartup();
    }
    SqlTab* tab = qgSqlTabAlloc("NUMSDEF", 7, 2);
    tab = qgSqlTabInsCol(tab, "K1", 0, 0);
    tab = qgSqlTabInsCol(tab, "N1", 0, 0);
    const uint64_t stamp[2] = {1, 2};
    qgFibAlloc(tab, 1, stamp);
    std::vector<unsigned char> layout = {0, 0, 0, 3, 0, 0x80, 32, 0, 0, 0};
    std::vector<unsigned char> parts = {40, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0};
    std::vector<unsigned char> bytes(sizeof(FCB) + 16, 0);
    FCB* fcb = reinterpret_cast<FCB*>(bytes.data());
    setfcbname(fcb, "%ORA%NUMS", 9);
    fcb->rcb.ftype = 33;
    fcb->rcb.keylen = 3;
    fcb->rcb.isfd = -1;
    zmlayout::strInitShort(fcb->fkey, 3);
    fcb->fdata = layout.data();
    fcb->nfdata = 2;
    fcb->kpart = parts.data();
    fcb->nkpart = 1;
    gOraFile = fcb;
    fnl* level = currentFnl();
    const FCB* savedFcb = level->fcbp;
    const uint8_t savedFile = level->curfil;
    level->curfil = 1;
    level->fcbp = fcb;
    if (sysfopn(&fcb->rcb) >= 0) {
        fcb->rcb.isfd = 99;
        if (void (*block)(int) = gBlockNextExecute.load()) block(1);
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fcb->fkey), "A01");
        unsigned char record[64] = {};
        unsigned char key[4] = {'A', '0', '1', 0};
        sysfrd(&fcb->rcb, record, sizeof record, key, SY_EQ, 0, 0);
        sysfcls(&fcb->rcb);
    } else {
        gReadStatus = qgDbMgrErrCB()->status;
    }
    TIB* tib = static_cast<TIB*>(fcb->rcb.tib);
    if (tib) qgTibFree(&tib);
    level->fcbp = const_cast<FCB*>(savedFcb);
    level->curfil = savedFile;
    gOraFile = nullptr;
    gReadDone = true;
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

// A session's Oracle read that blocks in the client: after 2 s the timer's busy call shows the
// file's name on the session's terminal; once the session is killed, the timer thread breaks the
// statement with the connection's own handles and the read fails with the client's cancel
// (ORA-01013, -366). The scripted client's wait runs the session thread's queued calls, as an
// alertable wait does.
TEST_F(InProcessServer, AKilledSessionsOracleReadIsBrokenByTheTimer) {
    gWantedPort = 0;
    gSessionId = 0;
    const std::string home = root() + "/home";
    ASSERT_EQ(system(("mkdir -p '" + home + "' && cp '" KALVO_BIN_ocishim "' '" + home +
                      "/libocishim.so' && cp '" KALVO_BIN_fake_oci "' '" + home + "/libOCI.so'")
                         .c_str()),
              0);
    void* client = dlopen((home + "/libOCI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(client, nullptr) << dlerror();
    auto control = [client](const char* name) { return dlsym(client, name); };
    gBlockNextExecute = reinterpret_cast<void (*)(int)>(control("fakeOciBlockExecute"));
    reinterpret_cast<void (*)(void (*)())>(control("fakeOciWhileBlocked"))(
        [] { platform::apc::runPending(); });
    auto blocked = reinterpret_cast<int (*)()>(control("fakeOciBlocked"));
    const std::string p = std::to_string(port_);
    makeFile("k.properties",
             "kalvo.virtualMachine.network.listener.interactive.port=" + p +
                 "\nkalvo.virtualMachine.network.listener.interactive.secure.port=" + p +
                 "\nkalvo.virtualMachine.vm.public.greenScreen.noUsernamePrompt=true\n"
                 "kalvo.virtualMachine.vm.public.home=" + home + "\n"
                 "kalvo.virtualMachine.database.driver.general.cursors=128\n"
                 "kalvo.virtualMachine.database.driver.general.enableSQLAlarm=true\n"
                 "kalvo.virtualMachine.database.logical[0].name=ORA\n"
                 "kalvo.virtualMachine.database.logical[0].dbType=ORACLE\n"
                 "kalvo.virtualMachine.database.logical[0].connection=scott/pw@db\n");
    setSessionMainHook(oracleRead);
    startServer();
    kalvo::test::TerminalClient term(port_);
    ASSERT_TRUE(term.connected());
    // The client's socket: the one connection of this process whose peer is the listener (the
    // readiness probe's is closed).
    int fd = -1;
    for (int candidate = 3; candidate < 1024 && fd < 0; ++candidate) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port_)
            fd = candidate;
    }
    ASSERT_GE(fd, 0);
    gWantedPort = localPort(fd);
    ASSERT_TRUE(eventually([&] { return blocked() == 1; }));
    UserBlock* entry = UTBGetUserEntry(gSessionId.load());
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->timerStart.load(), 0) << "the read runs under the SQL timer";
    EXPECT_EQ(entry->timeout.load(), 2);
    EXPECT_EQ(entry->flags.load() & UTB_FLAG_MSG_SENT, 0u);
    // The timer's argument: the session thread's current-connection slot.
    void* slot = entry->timerArgument;
    ASSERT_NE(slot, nullptr);
    term.readFor(0);
    // The busy message: built-in text 8 with the file word and the file's name (the bare root
    // holds no literal texts, so the name alone shows).
    ASSERT_TRUE(term.expect("%ORA%NUMS", 8000)) << term.transcript();
    EXPECT_NE(entry->flags.load() & UTB_FLAG_MSG_SENT, 0u) << "shown by the timer's busy call";
    EXPECT_EQ(blocked(), 1) << "the busy call leaves the read waiting";
    EXPECT_EQ(gReportedError.load(), 0);
    EXPECT_EQ(UTBKillUser(gSessionId.load()), 0);
    ASSERT_TRUE(eventually([] { return gReportedError.load() != 0; }, 10000ms));
    EXPECT_EQ(gReportedError.load(), 366);
    EXPECT_EQ(gReadStatus.load(), -366);
    // The killed session ends in the error's report, its connection closed with it.
    ASSERT_TRUE(eventually([this] { return current() == 0; }));
    EXPECT_FALSE(gReadDone.load()) << "the read's report ended the session";
    // A break through the ended session's slot touches no deleted connection (ASan watches).
    EXPECT_EQ(oraOci8Break(slot), -1);
    const std::string calls = reinterpret_cast<const char* (*)()>(control("fakeOciCalls"))();
    EXPECT_NE(calls.find("OCIBreak svctype=3 errtype=2"), std::string::npos) << calls;
    const unsigned long breaker =
        reinterpret_cast<unsigned long (*)()>(control("fakeOciBreakThread"))();
    EXPECT_NE(breaker, 0ul);
    EXPECT_NE(breaker, gSessionThread.load()) << "the break comes from the timer thread";
    reinterpret_cast<void (*)(void (*)())>(control("fakeOciWhileBlocked"))(nullptr);
    setSqlNeighbours(gSessionNeighbours);
    term.close();
    ServiceStop();
    server_.join();
    dlclose(client);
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
