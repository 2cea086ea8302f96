// The automatically started bus session of the kernel server, end to end: kalvohost runs as a
// child on a copy of the sample properties with "autoStart" 7 and "autoStartPort" the port of the
// scripted bus daemon; the sample repository comes from repobuild.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/isam/isam.h"
#include "platform/eventlog/eventlog.h"
#include "platform/shm/shm.h"
#include "tests/support/bus_daemon.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

const std::string kSample = KALVO_SOURCE_DIR "/etc/sample/app.repo";
const std::string kProperties = KALVO_SOURCE_DIR "/etc/kalvohost.properties";

void setValue(std::string* properties, const std::string& key, const std::string& value) {
    const std::string line = "\nkalvo.virtualMachine." + key + "=";
    const size_t at = properties->find(line);
    if (at == std::string::npos) {
        *properties += "kalvo.virtualMachine." + key + "=" + value + "\n";
        return;
    }
    const size_t from = at + line.size();
    properties->replace(from, properties->find('\n', from) - from, value);
}

bool waitUntil(const std::function<bool()>& done, int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

class BusRoad : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        mkdir(path("work").c_str(), 0700);
        const ProgramResult r = runProgram(KALVO_BIN_repobuild, {kSample, path("state/sample")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitProgram(pid_, 15000);
        }
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()})
            shm_unlink(platform::shm::segmentPath(name).c_str());
        TempRootTest::TearDown();
    }
    void startServer(int busPort) {
        std::string properties = readFile(kProperties);
        setValue(&properties, "network.listener.interactive.port", std::to_string(freeLoopbackPort()));
        setValue(&properties, "network.listener.task.port", std::to_string(freeLoopbackPort()));
        setValue(&properties, "vm.private.autoStart", "7");
        setValue(&properties, "vm.private.autoStartPort", std::to_string(busPort));
        setValue(&properties, "trace.level.zemoKernelMgr", "1");
        const std::string file = makeFile("work/kalvohost.properties", properties);
        pid_ = spawnProgram(KALVO_BIN_kalvohost, {"-debug", "-configFile:" + file},
                            {{"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0"}}, path("out.log"), "work");
        ASSERT_GT(pid_, 0);
    }
    std::string out() { return readFile(path("out.log")); }
    std::string events() { return readFile(platform::eventlog::eventFilePath("KALVO V9 Client VM")); }
    std::string traces() { return readDirectoryFiles(path("state")); }
    bool alive() { return kill(pid_, 0) == 0 && waitProgram(pid_, 0) == -1; }

    pid_t pid_ = -1;
};

std::string exec(const std::string& password) {
    return busMessage(0, 6,
                      {busRequestInfo({"3", "R1", "0", "127.0.0.1", "", "0", "0"}), busSecurity("DEMO", "001", password),
                       busShort("NOTASK"), busLong(""), busShort("")});
}

// The session connects, says it is ready, serves a request of the sample's DEMO operator and
// ends on ABORT; the server lives on.
TEST_F(BusRoad, TheAutomaticallyStartedSessionServesTheDaemon) {
    BusDaemon daemon;
    ASSERT_TRUE(daemon.listening());
    startServer(daemon.port());
    ASSERT_TRUE(daemon.accept()) << out();
    const KernelMessage ready = daemon.receive();
    EXPECT_EQ(spacedHex(ready.raw), "40 00 02 00 0A 00 03 00 01 30 00 00 00 01 37 00 01 32") << out();

    // A wrong password is refused by the logon; the right one passes it, and the stand-in task
    // engine knows no task: the final reply with the status variables.
    ASSERT_TRUE(daemon.send(exec("wrong")));
    const KernelMessage refused = daemon.receive();
    ASSERT_EQ(refused.params.size(), 4u) << traces();
    EXPECT_EQ(refused.params[1] + " " + refused.params[2] + " " + refused.params[3], "-1 3 -1");
    ASSERT_TRUE(daemon.send(exec("secret")));
    const KernelMessage failed = daemon.receive();
    ASSERT_EQ(failed.params.size(), 7u) << traces();
    EXPECT_EQ(failed.params[1], "-1");
    EXPECT_EQ(failed.params[4].substr(0, 2), busU16(14));

    ASSERT_TRUE(daemon.send(busMessage(1, 1, {busRequestInfo({"1", ""})})));
    EXPECT_TRUE(daemon.closed()) << out();
    EXPECT_TRUE(waitUntil([&] { return out().find("Client disconnected: user thread") != std::string::npos; })) << out();
    EXPECT_TRUE(alive());
    EXPECT_NE(traces().find("main: funCode ZMBKFUN_ABORT => proxit"), std::string::npos);
    EXPECT_NE(traces().find("ZMBinit: connected to ZMBDaemon at 127.0.0.1:" + std::to_string(daemon.port())),
              std::string::npos);
    EXPECT_EQ(traces().find("secret"), std::string::npos);
}

// Nothing listens on the port: the event names it, the session ends, the server lives.
TEST_F(BusRoad, WithoutADaemonTheSessionEndsAndTheServerLives) {
    const int port = freeLoopbackPort();
    startServer(port);
    EXPECT_TRUE(waitUntil([&] {
        return countMatchingLines(events(), "\terror\t0xC0000203\t\t\t" + std::to_string(port) + "$") == 1;
    })) << events();
    EXPECT_TRUE(waitUntil([&] { return out().find("Client disconnected: user thread") != std::string::npos; })) << out();
    EXPECT_NE(traces().find("ZMBinit: failed to connect to ZMBDaemon"), std::string::npos);
    EXPECT_TRUE(alive());
}

}  // namespace
}  // namespace kalvo::test
