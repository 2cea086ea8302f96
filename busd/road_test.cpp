// The task road with real programs: kalvobusd (--system-logon none), kalvohost with its
// automatically started bus session on the daemon's kernel port (the sample repository from
// repobuild, with the test task T1 of tests/bus added), and jobrun as the client. The sample's
// NIGHTLY runs CUSTLIST into its file below the print directory, or onto the bus report channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "kernel/isam/isam.h"
#include "platform/shm/shm.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

// The customer lines of a CUSTLIST report (a customer number at column 1), without their trailing
// blanks, each ended by a line feed.
std::string customerLines(const std::string& text) {
    std::string customers;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        if (line.size() > 7 && line.compare(1, 6, "000000") == 0)
            customers += line.erase(line.find_last_not_of(' ') + 1) + "\n";
        at = end + 1;
    }
    return customers;
}
std::string golden(const std::string& name) { return readFile(KALVO_SOURCE_DIR "/tests/sample/golden/" + name); }

class TaskRoad : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        mkdir(path("work").c_str(), 0700);
        mkdir(path("state").c_str(), 0700);
        mkdir(path("state/print").c_str(), 0700);  // as scripts/run.sh makes it
        std::string sample = readFile(KALVO_SOURCE_DIR "/etc/sample/app.repo");
        editSample(&sample);
        const std::string description =
            makeFile("work/app.repo", sample + "\n" + readFile(KALVO_SOURCE_DIR "/tests/bus/task_t1.repo"));
        const ProgramResult r = runProgram(KALVO_BIN_repobuild, {description, path("state/sample")});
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
    // A case's change to the sample before it is built.
    virtual void editSample(std::string*) {}
    bool waitLog(const std::string& text, int ms = 15000) {
        for (int waited = 0; waited < ms; waited += 20) {
            if (readFile(path("busd.log")).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ProgramResult jobrun(const std::string& password, const std::string& task,
                         const std::string& params = "", const std::string& sysvars = "") {
        std::vector<std::string> args = {"/task:127.0.0.1:" + std::to_string(clientPort_) + ":" + task,
                                         "/oper:DEMO:" + password, "/codiv:001"};
        if (!params.empty()) args.push_back("/params:" + params);
        if (!sysvars.empty()) args.push_back("/sysvars:" + sysvars);
        return runProgram(KALVO_BIN_jobrun, args);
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

// T1 runs through the kernel's job loop: START1 doubles AMOUNT into TOTAL, and the output
// parameters come back through the daemon; AMOUNT, input only, is not among them.
TEST_F(TaskRoad, TheTasksOutputParametersComeBackThroughTheDaemon) {
    const ProgramResult r = jobrun("secret", "T1", "AMOUNT=5");
    EXPECT_EQ(r.status, 0) << r.out << r.err << readFile(path("busd.log"));
    EXPECT_NE(r.out.find("zmExecTask returned: # out params 2, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  NAMES()=(a,bc,def),TOTAL=10"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("AMOUNT"), std::string::npos) << r.out;
}

// The sample's task NIGHTLY runs CUSTLIST for the city it is given: two runs, two cities, one
// kernel session; each prints the task's one output parameter, the number of that city's
// customers.
TEST_F(TaskRoad, NightlyCountsTheCustomersOfTheCityItIsGivenInOneKernelSession) {
    const std::pair<const char*, const char*> runs[] = {{"Amsterdam", "custlist_amsterdam.txt"},
                                                        {"Lisbon", "custlist_lisbon.txt"}};
    for (const auto& [city, file] : runs) {
        SCOPED_TRACE(city);
        const ProgramResult r = jobrun("secret", "NIGHTLY", std::string("CITY=") + city);
        EXPECT_EQ(r.status, 0) << r.out << r.err << readFile(path("busd.log"));
        EXPECT_NE(r.out.find("zmExecTask returned: # out params 1, length 7, # out sysvars 0, length 0:\n"
                             "  COUNT=4\n"),
                  std::string::npos)
            << r.out << r.err;
        // CUSTLIST's definition sends its report into custlist.txt below the print directory.
        // Its customer lines are the golden ones of the sample's report test.
        const std::string report = readFile(path("state/print/custlist.txt"));
        EXPECT_EQ(report.compare(0, 4, "\f001"), 0) << report;
        EXPECT_EQ(customerLines(report), golden(file)) << report;
    }
    EXPECT_EQ(countMatchingLines(readFile(path("busd.log")), "bound to kernel 1$"), 2);
}

// jobrun's output with its printer's line wraps (a "\\" at 75 columns) joined again.
std::string unwrapped(const std::string& out) {
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == '\n') ++i;
        else text.push_back(out[i]);
    }
    return text;
}

// CUSTLIST takes report options from @RPTOPT. A request's system-variable list separates its
// values by commas, so its @RPTOPT comes in fixed columns (the device type in columns 1-2, its
// name in 3-10): "10API" sends the report to jobrun over the bus report channel; a file name of
// the request's that is absolute or holds ".." is refused with error 140 and no file is written.
TEST_F(TaskRoad, TheRequestsReportOptionsChooseTheDeviceButNoFileOutsideThePrintDirectory) {
    const ProgramResult api = jobrun("secret", "NIGHTLY", "CITY=Berlin", "@RPTOPT=10API");
    EXPECT_EQ(api.status, 0) << api.out << api.err << readFile(path("busd.log"));
    EXPECT_EQ(customerLines(unwrapped(api.out)), golden("custlist_berlin.txt")) << api.out;
    ASSERT_FALSE(std::filesystem::exists("/x"));
    for (const std::string name : {"../x", "/x"}) {
        SCOPED_TRACE(name);
        const ProgramResult r = jobrun("secret", "NIGHTLY", "CITY=Berlin", "@RPTOPT=9 " + name);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("FailReason 107, SubError 140"), std::string::npos) << r.out << r.err;
        EXPECT_NE(unwrapped(r.out).find("@MSG=140,"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(path("state/x"))) << r.out;
        EXPECT_FALSE(std::filesystem::exists("/x")) << r.out;
    }
}

// CUSTLIST's report onto the bus connection's report channel (device type ":", "API"): jobrun
// prints its lines, the city's customers among them, before the task's output parameters.
class ApiReportRoad : public TaskRoad {
protected:
    void editSample(std::string* sample) override {
        // The first device line of the sample is CUSTLIST's: type and name in fixed columns.
        const std::string file = "  165 = \"8custlist.txt";
        const size_t at = sample->find(file);
        ASSERT_NE(at, std::string::npos);
        sample->replace(at, file.size(), "  165 = \":API         ");
    }
};

TEST_F(ApiReportRoad, JobrunPrintsTheReportLinesOfTheCity) {
    const ProgramResult r = jobrun("secret", "NIGHTLY", "CITY=Berlin");
    EXPECT_EQ(r.status, 0) << r.out << r.err << readFile(path("busd.log"));
    EXPECT_EQ(customerLines(unwrapped(r.out)), golden("custlist_berlin.txt")) << r.out;
    const size_t lines = r.out.find("Customer list");
    const size_t reply = r.out.find("zmExecTask returned: # out params 1, length 7, # out sysvars 0, length 0:\n"
                                    "  COUNT=4\n");
    EXPECT_NE(lines, std::string::npos) << r.out;
    EXPECT_NE(reply, std::string::npos) << r.out;
    EXPECT_LT(lines, reply) << r.out;
}

}  // namespace
}  // namespace kalvo::test
