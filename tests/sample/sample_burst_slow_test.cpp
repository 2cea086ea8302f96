// More logons to the sample than the ISAM engine has session slots (its MAXUSERS, set small in the
// registry): every client past the slots is told so by the refusal line and its connection is
// closed, the others stay logged on, and once some leave, new clients log on again. The server is
// the kernel on the sample as the main job runs it (repobuild into the state directory, the
// sample properties on free ports); the clients are one thread of scripted telnet connections
// (tests/support/terminal_burst.h). The limits only tell a hung client from a slow one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <string>

#include "kernel/isam/isam.h"
#include "platform/shm/shm.h"
#include "tests/support/sample_server.h"
#include "tests/support/support.h"
#include "tests/support/terminal_burst.h"

namespace kalvo::test {
namespace {

constexpr int kSlots = 4;
constexpr int kBurst = 12;
constexpr char kNoFileSession[] =
    "\r\nKAL-VO Server cannot take this session: no file session is free.\r\n";

class SampleBurstTest : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        const ProgramResult r = runProgram(KALVO_BIN_repobuild,
                                           {KALVO_SOURCE_DIR "/etc/sample/app.repo", path("state/sample")});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(setIsamMaxUsers(kSlots));
        port_ = freeLoopbackPort();
        const std::string file = makeFile(
            "kalvohost.properties", sampleServerProperties(KALVO_SOURCE_DIR, port_, freeLoopbackPort()));
        pid_ = spawnProgram(KALVO_BIN_kalvohost, {"-debug", "-configFile:" + file}, {}, path("out.log"),
                            "state");
        ASSERT_GT(pid_, 0);
        for (int i = 0; i < 3000 && out().find("Listening") == std::string::npos; ++i) usleep(20000);
        ASSERT_NE(out().find("Listening for plain connections"), std::string::npos) << out();
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            EXPECT_EQ(waitProgram(pid_, 60000), 0) << out();
            EXPECT_FALSE(hasSanitizerReport(out())) << out();
        }
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()})
            shm_unlink(platform::shm::segmentPath(name).c_str());
        TempRootTest::TearDown();
    }
    std::string out() { return readFile(path("out.log")); }
    static BurstOptions logOn() {
        BurstOptions o;
        o.hangMs = 60000;
        o.logonMs = 180000;
        return o;
    }
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(SampleBurstTest, LogonsBeyondTheFileSessionSlotsAreRefusedAndTheSlotsServeAgain) {
    TerminalBurst burst(port_, logOn());
    burst.open(kBurst);
    ASSERT_TRUE(burst.settle(240000)) << burst.counts();
    EXPECT_EQ(burst.count(BurstOutcome::LoggedOn), kSlots) << burst.counts();
    EXPECT_EQ(burst.count(BurstOutcome::Refused), kBurst - kSlots) << burst.counts();
    for (int i = 0; i < burst.size(); ++i) {
        const BurstClient& c = burst.client(i);
        if (c.outcome != BurstOutcome::Refused) continue;
        EXPECT_NE(c.data.find(kNoFileSession), std::string::npos) << c.data;
        EXPECT_EQ(c.fd, -1) << "the server closed the refused connection";
    }
    // Two of the sessions that hold the slots leave; two new clients take their slots.
    int left = 0;
    for (int i = 0; i < burst.size() && left < 2; ++i) {
        if (burst.client(i).outcome != BurstOutcome::LoggedOn) continue;
        burst.close(i);
        ++left;
    }
    for (int i = 0; i < 600 && countMatchingLines(out(), "^Client disconnected: ") < kBurst - kSlots + 2; ++i)
        usleep(100000);
    TerminalBurst next(port_, logOn());
    next.open(2);
    ASSERT_TRUE(next.settle(120000)) << next.counts();
    EXPECT_EQ(next.count(BurstOutcome::LoggedOn), 2) << next.counts();
    // And with every slot taken again, the next one is refused.
    TerminalBurst extra(port_, logOn());
    extra.open(1);
    ASSERT_TRUE(extra.settle(120000)) << extra.counts();
    EXPECT_EQ(extra.count(BurstOutcome::Refused), 1) << extra.counts();
    EXPECT_EQ(burst.waitServerClosed(0) + next.waitServerClosed(0), kSlots)
        << "the logged-on sessions are still connected";
}

}  // namespace
}  // namespace kalvo::test
