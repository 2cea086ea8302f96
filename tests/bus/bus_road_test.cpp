// The automatically started bus session of the kernel server, end to end: kalvohost (or
// kalvohost_probe, whose session clocks stand still) runs as a child on a copy of the sample
// properties with "autoStart" 7 and "autoStartPort" the port of the scripted bus daemon; the
// sample repository comes from repobuild, with the test task T1 added where a case runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/isam/isam.h"
#include "kernel/srck/generator/task_gen.h"
#include "platform/eventlog/eventlog.h"
#include "platform/shm/shm.h"
#include "tests/support/bus_daemon.h"
#include "tests/support/repo_writer.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

const std::string kSample = KALVO_SOURCE_DIR "/etc/sample/app.repo";
const std::string kProperties = KALVO_SOURCE_DIR "/etc/kalvohost.properties";
const std::string kTaskT1 = KALVO_SOURCE_DIR "/tests/bus/task_t1.repo";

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
        // The sample, and the test task T1 beside its own application.
        const std::string description = makeFile("work/app.repo", readFile(kSample) + "\n" + readFile(kTaskT1));
        const ProgramResult r = runProgram(KALVO_BIN_repobuild, {description, path("state/sample")});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitProgram(pid_, 15000);
            EXPECT_FALSE(hasSanitizerReport(out()));
        }
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()})
            shm_unlink(platform::shm::segmentPath(name).c_str());
        TempRootTest::TearDown();
    }
    void startServer(int busPort, const std::string& program = KALVO_BIN_kalvohost,
                     const std::vector<std::string>& switches = {}, const std::string& extra = "") {
        std::string properties = readFile(kProperties);
        setValue(&properties, "network.listener.interactive.port", std::to_string(freeLoopbackPort()));
        setValue(&properties, "network.listener.task.port", std::to_string(freeLoopbackPort()));
        setValue(&properties, "vm.private.autoStart", "7");
        setValue(&properties, "vm.private.autoStartPort", std::to_string(busPort));
        setValue(&properties, "trace.level.zemoKernelMgr", "1");
        properties += extra;
        const std::string file = makeFile("work/kalvohost.properties", properties);
        std::vector<std::string> args = switches;
        args.push_back("-debug");
        args.push_back("-configFile:" + file);
        pid_ = spawnProgram(program, args,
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

// Task T1 through the job loop of a real session whose clock stands at 2026-12-18 10:15:00:
// the first request generates the task's chain (the golden bytes below, S the loader's size) and
// stamps TSKDEF; START1 takes AMOUNT through its call interface, doubles it into TOTAL, fills
// NAMES and links to EXIT1, and the final reply carries the task's output parameters.
TEST_F(BusRoad, TaskT1GeneratesRunsItsStartFunctionAndAnswersWithItsOutput) {
    BusDaemon daemon;
    ASSERT_TRUE(daemon.listening());
    startServer(daemon.port(), KALVO_BIN_kalvohost_probe, {"--clock=20261218101500"},
                "kalvo.virtualMachine.trace.level.task=9\n");
    ASSERT_TRUE(daemon.accept()) << out();
    ASSERT_EQ(daemon.receive().code, 64) << out();

    auto run = [&](const std::string& amount) {
        const std::string input = busU16(1) + busShort("AMOUNT") + busLong(amount);
        EXPECT_TRUE(daemon.send(busMessage(0, 5,
                                           {busRequestInfo({"3", "R1", "0", "127.0.0.1", "", "0", "0"}),
                                            busSecurity("DEMO", "001", "secret"), busShort("T1"), busLong(input),
                                            busShort("")})));
        return daemon.receive(30000);
    };
    const KernelMessage reply = run("5");
    ASSERT_EQ(reply.params.size(), 7u) << traces();
    EXPECT_EQ(reply.params[1] + " " + reply.params[2] + " " + reply.params[3], "0 0 0") << traces();
    // AMOUNT is input only: the block holds NAMES() and TOTAL.
    EXPECT_EQ(spacedHex(reply.params[4]),
              spacedHex(busU16(2) + busShort("NAMES()") + busU16(2 + 3 + 4 + 5) + busU16(3) + busShort("a") +
                        busShort("bc") + busShort("def") + busShort("TOTAL") + busLong("10")))
        << traces();

    // The chain in GENFILEN, as the loader reads it.
    std::string chain;
    for (const auto& [key, record] : readZanRecords(path("state/sample/genfilen.zan")))
        if (key.compare(0, 33, "T1" + std::string(30, ' ') + "T") == 0) chain += record.substr(37);
    TaskShape shape;
    shape.names[0] = "START1";
    shape.names[1] = "EXIT1";
    shape.names[2] = "ERR1";
    shape.members = {"STEP1", "STEP2"};
    shape.paramCount = 3;
    shape.elementCodes = {0x300C, 0x000C, 0x14, 0x14, 0x14, 0x3014};
    const int size = taskSizeOf(shape);
    auto text = [](const std::string& t) { return std::string(1, char(t.size())) + t; };
    const std::string golden =
        text("20261218") + text("101500") + text("8.0000000") + text("0") + busU16(unsigned(size)) + "\x09" +
        text("START1") + text("EXIT1") + text("ERR1") + text("") + "\x02" + text("STEP1") + text("STEP2") +
        hexBytes("00 03  00 00 00 01 00 34  00 00 00 03 00 03  00 00 00 06 00 36"
                 "00 06  30 0C 00 0C 00 14 00 14 00 14 30 14"
                 "00 00 00 02 4E 41 4D 45 53 20 00 07 00 0C 00 03 FF FF FF FF") +
        busU32(1) + text("AMOUNT") + busU32(3) + text("NAMES") + busU32(6) + text("TOTAL");
    EXPECT_EQ(spacedHex(chain), spacedHex(golden));
    std::string definition;
    for (const auto& [key, record] : readZanRecords(path("state/sample/tskdef.zan")))
        if (key.compare(0, 2, "T1") == 0) definition = record;
    EXPECT_NE(definition.find("101500"), std::string::npos);

    // The second request finds the chain current; the session's clock never moved.
    const KernelMessage again = run("21");
    ASSERT_EQ(again.params.size(), 7u) << traces();
    EXPECT_EQ(again.params[1], "0");
    EXPECT_NE(again.params[4].find(busShort("TOTAL") + busLong("42")), std::string::npos) << spacedHex(again.params[4]);
    EXPECT_NE(traces().find("TSKLoad: date/time/version test Ok - No regen needed"), std::string::npos);
    EXPECT_EQ(countMatchingLines(traces(), "TSKMoveFunctionParms: Task 'T1' func 'START1' IN"), 2) << traces();
}

// A start function the operator has no right to is refused at every request, and the refusal
// leaves nothing behind for the next task's functions.
TEST_F(BusRoad, ARefusedStartFunctionStaysRefusedAndLeavesTheNextTaskAlone) {
    BusDaemon daemon;
    ASSERT_TRUE(daemon.listening());
    startServer(daemon.port(), KALVO_BIN_kalvohost_probe, {"--clock=20261218101500"});
    ASSERT_TRUE(daemon.accept()) << out();
    ASSERT_EQ(daemon.receive().code, 64) << out();
    auto run = [&](const std::string& task, const std::string& input) {
        EXPECT_TRUE(daemon.send(busMessage(0, 5,
                                           {busRequestInfo({"3", "R1", "0", "127.0.0.1", "", "0", "0"}),
                                            busSecurity("DEMO", "001", "secret"), busShort(task), busLong(input),
                                            busShort("")})));
        const KernelMessage m = daemon.receive(30000);
        return m.params.size() >= 4 ? m.params[1] + " " + m.params[2] + " " + m.params[3] : std::string("none");
    };
    const std::string amount = busU16(1) + busShort("AMOUNT") + busLong("4");
    EXPECT_EQ(run("T2", busU16(0)), "-1 5 103") << traces();
    EXPECT_EQ(run("T1", amount), "0 0 0") << traces();
    EXPECT_EQ(run("T2", busU16(0)), "-1 5 103") << traces();
    EXPECT_EQ(countMatchingLines(traces(), "LDFRefuseFunction: 'SECRET1' refused"), 2) << traces();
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
