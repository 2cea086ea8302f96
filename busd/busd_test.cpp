// kalvobusd as a child process on 127.0.0.1, with scripted kernels on its kernel port and the
// client library as its client: the pool, the translation of both legs, statuses and shutdown.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "clientapi/api_state.h"
#include "clientapi/kalvolink.h"
#include "tests/support/bus_client_peer.h"
#include "tests/support/scripted_kernel.h"
#include "tests/support/support.h"

namespace {

namespace bc = kalvo::test::busclient;
using kalvo::test::EnvChanges;

// Holds the ports, the log path and the helpers the tests share. A test usually calls startDaemon,
// then kernel for each scripted kernel, then open as a client. Much of the synchronisation goes
// through the daemon's log, so the wording of its log lines matters to these tests.
class BusdTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        // The relay test expects this revision as the first request-info item. Being 3 or more, it
        // also makes the input list of an execute request a long parameter.
        kalvolink::gRevision.store(4);
        setDebugMode(0);
        clientPort_ = kalvo::test::freeLoopbackPort();
        kernelPort_ = kalvo::test::freeLoopbackPort();
    }
    void TearDown() override {
        kalvolink::releaseApiState();
        EXPECT_FALSE(kalvo::test::hasSanitizerReport(log())) << log();
        TempRootTest::TearDown();
    }

    // Returns once the log says "listening", so that a test can connect straight away. Entries in
    // extra follow the standard arguments. Passing false for logonNone leaves out the
    // --system-logon option, as the PAM test needs.
    pid_t startDaemon(std::vector<std::string> extra = {}, const EnvChanges& env = {},
                      bool logonNone = true) {
        std::vector<std::string> args = {"--client-port", std::to_string(clientPort_),
                                         "--kernel-port", std::to_string(kernelPort_)};
        if (logonNone) {
            args.push_back("--system-logon");
            args.push_back("none");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        log_ = path("busd.log");
        const pid_t pid = kalvo::test::spawnProgram(KALVO_BIN_kalvobusd, args, env, log_);
        EXPECT_TRUE(waitLog("listening")) << log();
        return pid;
    }
    std::string log() const { return kalvo::test::readFile(log_); }
    // Searches the whole log every 20 ms, not just what was added since the last call. A text
    // logged earlier in the test therefore matches at once, so wait for a text that only the
    // awaited event can produce.
    bool waitLog(const std::string& text, int ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // A kernel that the daemon has taken into its pool as `number`.
    std::unique_ptr<bc::ScriptedKernel> kernel(int number) {
        // The number is not sent to the daemon; it is the one the daemon is expected to assign.
        // Call this with 1, 2 and so on, in the order of connecting. Waiting for "ready" keeps a
        // following open from arriving before the kernel is in the pool.
        auto k = std::make_unique<bc::ScriptedKernel>(kernelPort_);
        EXPECT_TRUE(k->connected());
        EXPECT_TRUE(waitLog("kernel " + std::to_string(number) + " ready")) << log();
        return k;
    }
    int open(int* system = nullptr, const char* user = "sys", const char* password = "pw") {
        const int s = zmSystemLogin("127.0.0.1", clientPort_, "", user, password);
        if (system) *system = s;
        return zmOpenZemo(s, "", "DEMO", "001", "secret");
    }

    int clientPort_ = 0;
    int kernelPort_ = 0;
    std::string log_;
};

std::string outBlock() { return bc::listBody({{"P", "1"}}); }

TEST_F(BusdTest, RelaysAnExecutionBothWays) {
    startDaemon();
    auto k = kernel(1);
    const int h = open();
    ASSERT_GE(h, 0);
    EXPECT_NE(log().find("bound to kernel 1"), std::string::npos);
    bc::Request exec;
    int keepAliveAnswer = -1;
    // zmExecTask blocks until the final status arrives, so the kernel's side has to run in a
    // thread of its own. The variables it fills are read only after the join.
    std::thread script([&] {
        exec = k->receive();
        // The daemon answers the keep-alive itself with the byte '1', and the client gets nothing
        // of it.
        k->send(bc::message(69, 1, {bc::kernelInfo()}));
        keepAliveAnswer = k->readByte();
        k->send(bc::message(70, 2, {bc::kernelInfo(), bc::shortParam("0")}));
        // The message announces two parameters but only the info block is passed here; the records
        // are appended by hand. They are 7 bytes: a four-byte length of 3 and the text "abc",
        // which is what the output function must receive.
        k->send(bc::message(71, 2, {bc::kernelInfo()}) +
                bc::shortParam(std::string("\x00\x00\x00\x03" "abc", 7)));
        const std::string block = outBlock();
        k->send(bc::kernelStatusMessage(0, 0, 0, &block));
    });
    std::vector<std::string> lines;
    // A lambda passed as a plain function pointer cannot capture, so it reaches the vector through
    // a static pointer.
    static std::vector<std::string>* sink;
    sink = &lines;
    zmSetOutputFunction(h, [](int, int, int type, int, int length, const char* data) {
        if (type >= 0) sink->emplace_back(data, static_cast<size_t>(length));
        return 1;
    });
    char params[64] = "A=1,B=2";
    char sysVars[] = "@RETCD=7";
    // size goes in as the buffer's capacity, 64, and comes back as the length of the result, 3 for
    // "P=1". The same buffer carries the 7 input characters in and the output parameters out.
    int count = 0, size = sizeof params;
    EXPECT_EQ(zmExecTask(h, "PAY01", "D,", &count, 7, &size, params, 0, 8, nullptr, sysVars), 1);
    script.join();
    EXPECT_EQ(std::string(params, static_cast<size_t>(size)), "P=1");
    EXPECT_EQ(lines, (std::vector<std::string>{"abc"}));
    EXPECT_EQ(keepAliveAnswer, '1');
    ASSERT_EQ(exec.code, 0);
    ASSERT_EQ(exec.params.size(), 5u);
    const auto info = bc::infoItems(exec.params[0]);
    // Item 2 is the kernel number the daemon filled in, item 3 the client's address and item 5 the
    // TLS flag, matching the block built by execForKernel.
    ASSERT_EQ(info.size(), 7u);
    EXPECT_EQ(info[0], "4");
    EXPECT_EQ(info[2], "1");
    EXPECT_EQ(info[3], "127.0.0.1");
    EXPECT_EQ(info[5], "0");
    EXPECT_EQ(bc::securityItems(exec.params[1]), (std::vector<std::string>{"DEMO", "001", "secret"}));
    EXPECT_EQ(exec.params[2], "PAY01");
    EXPECT_EQ(exec.params[3], bc::listBody({{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(exec.params[4], "@RETCD=7");
    EXPECT_EQ(zmCloseZemo(h), 1);
    EXPECT_EQ(log().find("secret"), std::string::npos) << "no credential in the log";
}

TEST_F(BusdTest, PoolHandsOutIdleKernelsOnly) {
    startDaemon();
    auto k = kernel(1);
    const int first = open();
    ASSERT_GE(first, 0);
    // The only kernel is still bound to the first session, so a second open must fail instead of
    // sharing it.
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(zmGetLastError(), kalvolink::kErrOpenRefused);
    EXPECT_TRUE(waitLog("no kernel free"));
    EXPECT_EQ(zmCloseZemo(first), 1);
    const int again = open();
    ASSERT_GE(again, 0);
    // The session id is the kernel's number, which shows that the same kernel was given out again.
    EXPECT_EQ(kalvolink::apiState(false)->kernels[again].sessionId, 1);
    zmCloseZemo(again);
}

TEST_F(BusdTest, AKernelThatHungUpIsDroppedWhenHandedOut) {
    startDaemon();
    auto k1 = kernel(1);
    auto k2 = kernel(2);
    k1->hangUp();
    // The client sees only a successful open: the daemon finds kernel 1 gone while handing it out
    // and goes on to kernel 2.
    const int h = open();
    ASSERT_GE(h, 0);
    EXPECT_EQ(kalvolink::apiState(false)->kernels[h].sessionId, 2);
    EXPECT_TRUE(waitLog("kernel 1 dropped"));
    zmCloseZemo(h);
}

TEST_F(BusdTest, AVanishedClientsKernelIsDrainedBackIntoThePool) {
    startDaemon();
    auto k = kernel(1);
    // A bare connection replaces the client library here, because the test has to close it in the
    // middle of an execution.
    const int fd = kalvo::test::connectLoopback(clientPort_);
    ASSERT_GE(fd, 0);
    bc::Connection client(fd, nullptr);
    const std::string info = bc::replyInfo({"4", "11", "0", "127.0.0.1", "", "0", "0"});
    // The leading zero byte marks the credentials as not scrambled; openCredentials then reads the
    // user and the password as two short items.
    const std::string security = bc::shortParam(std::string(1, '\0') + bc::shortParam("u") + bc::shortParam("p"));
    client.send(bc::message(0, 3, {info, bc::shortParam(""), security}));
    ASSERT_TRUE(waitLog("bound to kernel 1"));
    // Revision 4 calls for a long input list, here an empty one holding just a count of 0. The
    // empty last parameter stands for no system variables.
    client.send(bc::message(1, 5, {info, security, bc::shortParam("T"), bc::longParam(bc::u16(0)),
                                   bc::shortParam("")}));
    EXPECT_EQ(k->receive().code, 0);
    client.close();  // the client goes while its task runs
    // Gives the daemon time to notice the closed connection, so that the kernel's replies arrive
    // with no client left to take them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string block = outBlock();
    k->send(bc::message(70, 2, {bc::kernelInfo(), bc::shortParam("0")}));
    k->send(bc::kernelStatusMessage(0, 0, 0, &block));
    ASSERT_TRUE(waitLog("back in the pool (client gone)")) << log();
    // The kernel said all it had to say: it is handed out again, not dropped.
    const int h = open();
    ASSERT_GE(h, 0) << log();
    EXPECT_EQ(kalvolink::apiState(false)->kernels[h].sessionId, 1);
    EXPECT_EQ(log().find("dropped"), std::string::npos) << log();
    zmCloseZemo(h);
}

TEST_F(BusdTest, KernelLostDuringAnExecution) {
    startDaemon();
    auto k = kernel(1);
    const int h = open();
    ASSERT_GE(h, 0);
    std::thread script([&] {
        k->receive();
        k->hangUp();
    });
    char params[16] = "";
    int count = 0, size = sizeof params;
    // The call returns 0 once the kernel hangs up after taking the request. The status codes then
    // carry 3, which is kStatusKernelLost.
    EXPECT_EQ(zmExecTask(h, "T", "D,", &count, 0, &size, params, 0, 0, nullptr, ""), 0);
    script.join();
    int status = 0, reason = 0, sub = 0;
    EXPECT_EQ(zmGetLastStatusCodes(&status, &reason, &sub), kalvolink::kErrDaemonStatus);
    EXPECT_EQ(status, 3);
    zmCloseZemo(h);
}

TEST_F(BusdTest, SystemVariablesTheKernelCannotTakeAreRefused) {
    startDaemon();
    auto k = kernel(1);
    const int h = open();
    ASSERT_GE(h, 0);
    char params[16] = "";
    // A value holding "," reaches the daemon only through an "L" list.
    const std::string list = bc::shortParam("@MSG") + bc::shortParam("a,b");
    int count = 0, size = sizeof params;
    // No kernel thread is needed: sysVarText rejects the comma in "a,b", so execForKernel fails
    // and no EXEC is built. The client gets status 4 instead.
    EXPECT_EQ(zmExecTask(h, "T", "L", &count, 0, &size, params, 1,
                         static_cast<int>(list.size()), nullptr, list.c_str()),
              0);
    int status = 0;
    EXPECT_EQ(zmGetLastStatusCodes(&status, nullptr, nullptr), kalvolink::kErrDaemonStatus);
    EXPECT_EQ(status, 4);
    zmCloseZemo(h);
}

TEST_F(BusdTest, KernelsOfAnotherUidAreRefused) {
    // The scripted kernel runs under the test's own uid, so requiring uid + 1 makes it a stranger
    // to the daemon.
    startDaemon({"--kernel-uid", std::to_string(getuid() + 1)});
    // Built directly because the kernel helper would wait for a "ready" line that must not come
    // here.
    bc::ScriptedKernel k(kernelPort_);
    EXPECT_TRUE(k.closed());
    EXPECT_TRUE(waitLog("refused: owner"));
    EXPECT_EQ(open(), -1);
}

TEST_F(BusdTest, SystemLogonThroughPam) {
    const auto pam = kalvo::test::makePamSandbox(path("pam"), {"sys:right:kalvo-network"});
    startDaemon({}, pam.env(), false);
    auto k = kernel(1);
    const int h = open(nullptr, "sys", "right");
    EXPECT_GE(h, 0);
    // Closing the first session frees the only kernel, so the refusal of the next open can be put
    // down to the wrong password and not to an empty pool.
    zmCloseZemo(h);
    EXPECT_EQ(open(nullptr, "sys", "wrong"), -1);
    EXPECT_EQ(zmGetLastError(), kalvolink::kErrOpenRefused);
    EXPECT_TRUE(waitLog("refused"));
    EXPECT_EQ(log().find("wrong"), std::string::npos);
}

TEST_F(BusdTest, TlsClientPortMarksTheRequest) {
    // The longer limit of 60 seconds leaves room for generating the keys.
    const auto made = kalvo::test::runProgram(
        "/bin/sh", {KALVO_SOURCE_DIR "/scripts/make-tls-credentials.sh", "localhost"}, {}, "",
        60000);
    ASSERT_EQ(made.status, 0) << made.err;
    const int tlsPort = kalvo::test::freeLoopbackPort();
    startDaemon({"--client-tls-port", std::to_string(tlsPort)});
    auto k = kernel(1);
    const int s = zmSystemLoginSSL("127.0.0.1", tlsPort, 1, "sys", "pw");
    const int h = zmOpenZemo(s, "", "DEMO", "001", "secret");
    ASSERT_GE(h, 0) << log();
    bc::Request exec;
    std::thread script([&] {
        exec = k->receive();
        k->send(bc::kernelStatusMessage(0, 0, 0, nullptr));
    });
    char params[16] = "";
    int count = 0, size = sizeof params;
    EXPECT_EQ(zmExecTask(h, "T", "D,", &count, 0, &size, params, 0, 0, nullptr, ""), 1);
    script.join();
    ASSERT_EQ(bc::infoItems(exec.params[0]).size(), 7u);
    // The flag is "1" for a client on the TLS port, while RelaysAnExecutionBothWays expects "0" on
    // the plain one.
    EXPECT_EQ(bc::infoItems(exec.params[0])[5], "1");
    zmCloseZemo(h);
}

TEST_F(BusdTest, TermAbortsIdleKernelsAndExitsZero) {
    const pid_t pid = startDaemon();
    auto k = kernel(1);
    // The kernel is idle in the pool at this point, so the next message it receives must be the
    // ABORT, code 1, and not an EXEC.
    kill(pid, SIGTERM);
    const bc::Request abort = k->receive();
    EXPECT_EQ(abort.code, 1);
    EXPECT_EQ(kalvo::test::waitProgram(pid, 10000), 0);
}

TEST_F(BusdTest, MalformedRequestGetsItsStatus) {
    startDaemon();
    const int fd = kalvo::test::connectLoopback(clientPort_);
    ASSERT_GE(fd, 0);
    bc::Connection c(fd, nullptr);
    // Code 9 is unknown, but the info block is well formed. The daemon can therefore still read
    // request id 5 and repeat it in its reply.
    c.send(bc::message(9, 1, {bc::replyInfo({"4", "5", "0"})}));
    std::string reply(64, '\0');
    // DAEMONSTATUS 4 and the connection ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The pause lets the whole reply arrive for this single read. It is 19 bytes long: 3 of
    // header, 13 for the framed info block and 3 for the framed status.
    const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
    ASSERT_GT(n, 0);
    reply.resize(static_cast<size_t>(n));
    EXPECT_EQ(reply, bc::message(1, 2, {bc::replyInfo({"4", "5", "0"}), bc::shortParam("4")}));
    c.close();
}

}  // namespace
