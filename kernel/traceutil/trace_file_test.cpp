#include <sys/stat.h>

#include <thread>

#include "kernel/traceutil/trace_test_util.h"

namespace kalvo::test {
namespace {

using TraceFile = TraceTest;

TEST_F(TraceFile, FileHoldsHeaderLoadLogBannerAndEnvironmentInOrder) {
    startTrace("kalvo.virtualMachine.trace.level.misc=1\n");
    trace(1, "hello %d\n", 42);
    const std::string text = myTrace();
    const size_t header = text.find("TrInit: KAL-VO    Version: 9.50.14 (9.50.14.0) PR Date: ");
    const size_t loadLog = text.find("Using config file ");
    const size_t banner = text.find("KAL-VO Kernel: Version: 9.50.14 (9.50.14.0) PR Date: ");
    const size_t levels = text.find("TrEnv: levels: misc/crt/lgc/gen/io/file/rec/mfi/mfo/gui");
    const size_t env = text.find("TrEnv: ThreadId ");
    const size_t system = text.find("System Information:");
    const size_t line = text.find("hello 42");
    ASSERT_NE(header, std::string::npos) << text;
    EXPECT_LT(header, loadLog);
    EXPECT_LT(loadLog, banner);
    EXPECT_LT(banner, levels);
    EXPECT_LT(levels, env);
    EXPECT_LT(env, system);
    EXPECT_LT(system, line);
    EXPECT_EQ(countMatchingLines(text, R"(^  -1\| 0\|TrInit: trace initialised at [0-9][0-9]/[0-9]+/[0-9]+ [0-9]+:[0-9][0-9]:[0-9][0-9]$)"), 1)
        << text;
    EXPECT_EQ(countMatchingLines(text, R"(^   0\| 1-hello 42$)"), 1) << text;
    EXPECT_EQ(countMatchingLines(text, "^  -1\\| 0.TrEnv: ThreadId [0-9]+ \\(0x" + tid() + "\\): test thread$"), 1);
    EXPECT_EQ(countMatchingLines(text, R"(^  -1\| 0.  SystemInfo: Processor Architecture [[:alnum:]]+, Level [0-9]+, # Cpu's [0-9]+$)"), 2);
    struct stat st;
    ASSERT_EQ(stat((traceDir + tid() + ".TRC").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace kalvo::test
