// Bursts of terminal clients connecting to the server at once: each one is served (it gets its
// "Username: " prompt) or told why not (the refusal line and a closed connection), and none is
// left waiting on a connection that the server never took. The server is a child process; the
// clients are one thread of non-blocking connections (tests/support/terminal_burst.h). The limits
// below only tell a hung client from a slow one: nothing here measures speed.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tests/support/terminal_burst.h"

namespace {

using kalvo::test::BurstOptions;
using kalvo::test::BurstOutcome;
using kalvo::test::TerminalBurst;

constexpr int kBurst = 200;

class SessionBurstTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        mkdir(path("work").c_str(), 0700);
        mkdir(path("trace").c_str(), 0700);
        port_ = kalvo::test::freeLoopbackPort();
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            EXPECT_EQ(kalvo::test::waitProgram(pid_, 60000), 0) << out();
            EXPECT_FALSE(kalvo::test::hasSanitizerReport(out())) << out();
        }
        TempRootTest::TearDown();
    }
    // Starts the server (the probe with `probeArgs`) with terminal sessions that wait at the
    // login prompt.
    void start(const std::vector<std::string>& probeArgs = {}) {
        const std::string p = std::to_string(port_);
        const std::string file = makeFile(
            "work/k.properties",
            "kalvo.virtualMachine.network.listener.interactive.port=" + p + "\n" +
                "kalvo.virtualMachine.network.listener.interactive.secure.port=" + p + "\n" +
                "kalvo.virtualMachine.trace.level.misc=1\n" +
                "kalvo.virtualMachine.trace.path=" + path("trace") + "/\n" +
                "kalvo.virtualMachine.vm.public.enableGUI=false\n");
        std::vector<std::string> args = probeArgs;
        args.push_back("-debug");
        args.push_back("-configFile:" + file);
        pid_ = kalvo::test::spawnProgram(probeArgs.empty() ? KALVO_BIN_kalvohost
                                                           : KALVO_BIN_kalvohost_probe,
                                         args, {}, path("out.log"), "work");
        ASSERT_GT(pid_, 0);
        for (int i = 0; i < 3000 && out().find("Listening") == std::string::npos; ++i)
            usleep(20000);
        ASSERT_NE(out().find("Listening for plain connections"), std::string::npos) << out();
    }
    std::string out() { return kalvo::test::readFile(path("out.log")); }
    static BurstOptions toPrompt() {
        BurstOptions o;
        o.logOn = false;
        o.hangMs = 60000;
        o.logonMs = 180000;
        return o;
    }
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace

TEST_F(SessionBurstTest, EveryClientOfABurstGetsItsPrompt) {
    start();
    TerminalBurst burst(port_, toPrompt());
    burst.open(kBurst);
    EXPECT_TRUE(burst.settle(240000)) << burst.counts();
    EXPECT_EQ(burst.count(BurstOutcome::Prompted), kBurst) << burst.counts();
}

TEST_F(SessionBurstTest, ClientsBeyondTheUserTableAreRefusedAndTheServerGoesOn) {
    constexpr int kEntries = 150;
    start({"--user-table=" + std::to_string(kEntries)});
    TerminalBurst burst(port_, toPrompt());
    burst.open(kBurst);
    EXPECT_TRUE(burst.settle(240000)) << burst.counts();
    EXPECT_EQ(burst.count(BurstOutcome::Prompted), kEntries) << burst.counts();
    EXPECT_EQ(burst.count(BurstOutcome::Refused), kBurst - kEntries) << burst.counts();
    for (int i = 0; i < burst.size(); ++i) {
        const kalvo::test::BurstClient& c = burst.client(i);
        if (c.outcome != BurstOutcome::Refused) continue;
        EXPECT_NE(c.data.find("KAL-VO Server cannot take this session: the user table is full.\r\n"),
                  std::string::npos)
            << c.data;
        EXPECT_EQ(c.fd, -1) << "the server closed the refused connection";
    }
    // Ten sessions leave; ten new clients take their entries.
    int left = 0;
    for (int i = 0; i < burst.size() && left < 10; ++i) {
        if (burst.client(i).outcome != BurstOutcome::Prompted) continue;
        burst.close(i);
        ++left;
    }
    for (int i = 0; i < 600 && kalvo::test::countMatchingLines(out(), "^Client disconnected: ") <
                                   kBurst - kEntries + 10;
         ++i)
        usleep(100000);
    TerminalBurst next(port_, toPrompt());
    next.open(10);
    EXPECT_TRUE(next.settle(120000)) << next.counts();
    EXPECT_EQ(next.count(BurstOutcome::Prompted), 10) << next.counts();
}
