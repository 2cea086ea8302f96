// The task road with real programs: kalvobusd (--system-logon none), kalvohost with its
// automatically started bus session on the daemon's kernel port (the sample repository from
// repobuild), and jobrun as the client. What the kernel's task engine runs is still its stand-in
// (it knows no task), so the road ends in the status variables of a failed task.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "kernel/isam/isam.h"
#include "platform/shm/shm.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

class TaskRoad : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        mkdir(path("work").c_str(), 0700);
        const ProgramResult r =
            runProgram(KALVO_BIN_repobuild, {KALVO_SOURCE_DIR "/etc/sample/app.repo", path("state/sample")});
        ASSERT_EQ(r.status, 0) << r.err;
        clientPort_ = freeLoopbackPort();
        const int kernelPort = freeLoopbackPort();
        daemon_ = spawnProgram(KALVO_BIN_kalvobusd,
                               {"--client-port", std::to_string(clientPort_), "--kernel-port",
                                std::to_string(kernelPort), "--system-logon", "none"},
                               {}, path("busd.log"));
        ASSERT_TRUE(waitLog("listening"));
        std::string properties = readFile(KALVO_SOURCE_DIR "/etc/kalvohost.properties");
        properties += "\nkalvo.virtualMachine.network.listener.interactive.port=" +
                      std::to_string(freeLoopbackPort()) +
                      "\nkalvo.virtualMachine.network.listener.task.port=" +
                      std::to_string(freeLoopbackPort()) +
                      "\nkalvo.virtualMachine.vm.private.autoStart=7"
                      "\nkalvo.virtualMachine.vm.private.autoStartPort=" +
                      std::to_string(kernelPort) + "\n";
        const std::string file = makeFile("work/kalvohost.properties", properties);
        host_ = spawnProgram(KALVO_BIN_kalvohost, {"-debug", "-configFile:" + file},
                             {{"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0"}}, path("host.log"),
                             "work");
        ASSERT_TRUE(waitLog("kernel 1 ready", 30000)) << readFile(path("host.log"));
    }
    void TearDown() override {
        EXPECT_FALSE(hasSanitizerReport(readFile(path("busd.log"))));
        for (pid_t pid : {daemon_, host_}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitProgram(pid, 15000);
            }
        }
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()})
            shm_unlink(platform::shm::segmentPath(name).c_str());
        TempRootTest::TearDown();
    }
    bool waitLog(const std::string& text, int ms = 15000) {
        for (int waited = 0; waited < ms; waited += 20) {
            if (readFile(path("busd.log")).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ProgramResult jobrun(const std::string& password, const std::string& task) {
        return runProgram(KALVO_BIN_jobrun,
                          {"/task:127.0.0.1:" + std::to_string(clientPort_) + ":" + task,
                           "/oper:DEMO:" + password, "/codiv:001"});
    }

    int clientPort_ = 0;
    pid_t daemon_ = -1;
    pid_t host_ = -1;
};

TEST_F(TaskRoad, OperatorLogonAndStatusVariablesComeBackThroughTheDaemon) {
    const ProgramResult wrong = jobrun("wrong", "NOTASK");
    EXPECT_EQ(wrong.status, 255);
    EXPECT_NE(wrong.err.find("zmExecTask failed: Last Error 51, StatusCode -1, FailReason 3, SubError -1"),
              std::string::npos)
        << wrong.out << wrong.err << readFile(path("busd.log"));
    // The same kernel session serves the next run.
    const ProgramResult unknown = jobrun("secret", "NOTASK");
    EXPECT_EQ(unknown.status, 255);
    EXPECT_NE(unknown.out.find(" Status list returned: # sysvars 14, "), std::string::npos)
        << unknown.out << unknown.err;
    EXPECT_NE(unknown.out.find("@FUNCT="), std::string::npos) << unknown.out;
    EXPECT_EQ(countMatchingLines(readFile(path("busd.log")), "bound to kernel 1$"), 2);
    EXPECT_EQ(readFile(path("busd.log")).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
