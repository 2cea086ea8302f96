/*
 * Drives the run-time controls against real trace files: a test starts a trace from property text,
 * changes its path, limits or levels, and then checks return values or reads the file back. It
 * also pins down the dump formats, the two destinations of debug messages and the effect of a
 * configuration reload. Trace state belongs to a thread, so calls within one test build on each
 * other, and the level table runs each row in a thread of its own to start from fresh levels.
 */
#include <thread>

#include "kernel/traceutil/trace_test_util.h"

namespace kalvo::test {
namespace {

using TraceControl = TraceTest;

// Misc level 1 is the least that lets TrFlush open a file on demand; it also lets code 1 (area 0,
// level 1) through.
constexpr const char kMisc1[] = "kalvo.virtualMachine.trace.level.misc=1\n";

TEST_F(TraceControl, SetLevelByName) {
    struct Case {
        const char* name;
        int level;
        int area;        // the area to look at
        int areaLevel;   // its level afterwards
        int otherLevel;  // every other area's level afterwards
    };
    // "TRACEIO" at -1 ends at 0 because the other areas stand at 0. "TRACEALLX" matches on its
    // first eight characters, and its 20 is clamped to 15. "TRACEM" finds TRACEMISC before the
    // MFIN and MFOUT entries. An unknown name still clears the configured level 2 everywhere.
    const Case cases[] = {
        {"TRACEGUI", 9, TR_AREA_GUI, 9, 0},
        {"TRACEIO", -1, TR_AREA_IO, 0, 0},
        {"TRACEALL", -1, TR_AREA_MISC, -1, -1},
        {"TRACEALLX", 20, TR_AREA_MISC, 15, 15},
        {"TRACEMFO", 3, TR_AREA_MFOUT, 3, 0},
        {"TRACEM", 4, TR_AREA_MISC, 4, 0},
        {"TRACEFSI", 7, TR_AREA_FSI, 7, 0},
        {"NOSUCHNAME", 5, TR_AREA_MISC, 0, 0},
    };
    for (const Case& c : cases) {
        // The configured levels are cleared only by a thread's first call by name, so a shared
        // thread would let one row's levels leak into the next.
        std::thread([&] {
            startTrace("kalvo.virtualMachine.trace.level.all=2\n");
            const size_t before = myTrace().size();
            TrSetLevelByName(c.name, c.level);
            for (int area = 0; area < TR_AREA_COUNT; ++area) {
                EXPECT_EQ(TrLevels()[area], area == c.area ? c.areaLevel : c.otherLevel)
                    << c.name << " area " << area;
            }
            TrFlush(1);
            // Only text added after the call is searched, as the start of the trace writes level
            // lines too. One dump is expected whichever branch set the levels.
            EXPECT_EQ(countMatchingLines(myTrace().substr(before), "TrEnv: levels: misc/crt"), 1)
                << c.name;
            thTermThreadLocals();
        }).join();
    }
}

TEST_F(TraceControl, MinusOneSilencesLevelZeroLines) {
    startTrace(kMisc1);
    EXPECT_GT(trace(0, "level zero\n"), 0);
    TrSetLevelByName("TRACEALL", -1);
    // Code 0 is area 0 at level 0, and 0 is above -1, so the line is dropped. Negative codes skip
    // the level test.
    EXPECT_EQ(trace(0, "silenced\n"), 0);
    EXPECT_GT(trace(-1, "header lines still pass\n"), 0);
}

// Values outside the range are stored as the nearest bound, and the size is read back in
// megabytes: 70 is kept as 50 * 1048576 bytes and answers 50.
TEST_F(TraceControl, Limits) {
    startTrace(kMisc1);
    TrSetMaxSize(70);
    EXPECT_EQ(TrGetLimit("TR_MAX_FILE_SIZE"), 50u);
    TrSetMaxSize(-3);
    EXPECT_EQ(TrGetLimit("TR_MAX_FILE_SIZE"), 0u);
    TrSetMaxFiles(30);
    EXPECT_EQ(TrGetLimit("TR_MAX_FILES_PER_VM"), 20u);
    EXPECT_EQ(TrGetLimit("TR_MAX_FILE"), 0u);  // the size limit: it comes first
    EXPECT_EQ(TrGetLimit("TR_MAX_FILES"), 20u);
    EXPECT_EQ(TrGetLimit("TR_OTHER"), 0u);
    EXPECT_EQ(TrSetLimit(3, 1), 0);
    EXPECT_EQ(TrSetLimit(1, 7), 1);
}

TEST_F(TraceControl, PathCanBeReadChangedAndSwitchedOff) {
    startTrace(kMisc1);
    char current[128] = "";
    TrGetPath("TR_PATH", current);
    EXPECT_EQ(std::string(current), traceDir + tid() + ".TRC");
    char untouched[128] = "same";
    TrGetPath("TR_OTHER", untouched);
    EXPECT_STREQ(untouched, "same");

    const std::string second = path("second");
    ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
    // The trailing slash makes this a directory, so the thread id becomes the file name; without
    // it the name would be "second.TRC".
    TrSetPath((second + "/").c_str());
    trace(1, "in the second directory\n");
    EXPECT_NE(readFile(second + "/" + tid() + ".TRC").find("in the second directory"),
              std::string::npos);
    EXPECT_EQ(myTrace().find("in the second directory"), std::string::npos);

    TrSetPath("");
    EXPECT_EQ(trace(1, "nothing\n"), 0);
    // Header codes pass the levels, but vtrace checks the path and the failure mark first.
    EXPECT_EQ(trace(-1, "nothing either\n"), 0);
    EXPECT_STREQ(TrGetFilePath(), "");

    TrSetPath(traceDir.c_str());  // a restart opens at once
    EXPECT_GT(trace(1, "back again\n"), 0);
    EXPECT_NE(myTrace().find("back again"), std::string::npos);
}

TEST_F(TraceControl, UnopenablePathLeavesTheThreadWithoutTrace) {
    startTrace(kMisc1);
    // Switching off first turns the next path into a restart, which tries to open at once and
    // fails. The path after that clears the failure mark.
    TrSetPath("");
    TrSetPath(path("no/such/dir/").c_str());
    EXPECT_EQ(trace(1, "lost\n"), 0);
    TrSetPath(traceDir.c_str());
    EXPECT_GT(trace(1, "found\n"), 0);
}

TEST_F(TraceControl, MaxFilesChangeOpensTheNextFileUnderTheNewRule) {
    startTrace(kMisc1);
    TrSetMaxSize(1);
    // The open file is closed here, and the next line opens one whose name is built for two files,
    // hence the "_1".
    TrSetMaxFiles(2);
    trace(1, "rotating now\n");
    EXPECT_NE(readFile(traceDir + tid() + "_1.TRC").find("rotating now"), std::string::npos);
}

TEST_F(TraceControl, DumpModes) {
    startTrace(kMisc1);
    const unsigned char bytes[] = {0x41, 0x20, 0x7E, 0x0A};
    struct Case {
        const void* data;
        int length;
        int mode;
        std::string line;
    };
    // Each row shows the bytes 41 20 7e 0a. Mode 1 gives a byte two columns: a blank becomes "~ ",
    // a tilde "~~", and the newline its hex digits. Mode 42 shows the blank as '*', the character
    // with that code, and leaves the tilde single. Mode 0 is hexadecimal; modes 2 and -1 are
    // octal, so 0x41 reads 101.
    const Case cases[] = {
        {bytes, 4, 1, " A ~ ~~0a"},
        {bytes, 4, 42, " A * ~ 0a"},
        {bytes, 4, 0, " 4120 7e0a"},
        {bytes, 4, 2, " 101040 176012"},
        {bytes, 4, -1, " 101040 176012"},
        {nullptr, 4, 0, " Null ptr"},
    };
    for (const Case& c : cases) {
        const size_t before = myTrace().size();
        TrDump(c.data, c.length, c.mode);
        EXPECT_EQ(myTrace().substr(before), "   0| 0-" + c.line + "\n") << c.mode;
    }
    // 40 bytes need two lines: 32 on the first and the remaining 8 on the second.
    unsigned char many[40];
    for (unsigned char& b : many) b = 'a';
    std::string full = " ";
    for (int i = 0; i < 32; ++i) full += "a ";
    const size_t before = myTrace().size();
    TrDump(many, 40, 1);
    EXPECT_EQ(myTrace().substr(before),
              "   0| 0-" + full + "\n   0| 0- a a a a a a a a \n");
}

TEST_F(TraceControl, DebugMessageGoesToTheTraceOrStandardError) {
    startTrace(kMisc1);
    testing::internal::CaptureStderr();
    TrDebugMessage("to stderr %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KAL-VO debug message - threadId " + tid() + ": to stderr 1\n");
    TrSetNoMessageBox(1);
    testing::internal::CaptureStderr();
    TrDebugMessage("silenced");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    TrSetLevelByName("TRACEFILE", 1);
    // Setting TRACEFILE by name has cleared the configured misc level, so it is set again. The 300
    // characters are expected cut to 240.
    TrSetLevelByName("TRACEMISC", 1);
    TrDebugMessage("%s", std::string(300, 'd').c_str());
    EXPECT_EQ(countMatchingLines(myTrace(), "^   6\\| 1.d{240}$"), 1);
}

TEST_F(TraceControl, ReloadWithAnotherPathMovesTheTrace) {
    startTrace(kMisc1);
    trace(1, "before the reload\n");
    const std::string second = path("reloaded");
    ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
    const std::string file = makeFile("reload.properties", std::string(kMisc1) +
                                                              "kalvo.virtualMachine.trace.path=" +
                                                              second + "/\n");
    ASSERT_EQ(reloadConfig(file.c_str()), 1);
    TrReset();
    TrConfig(1);
    trace(1, "after the reload\n");
    // The new file must carry its own environment lines, while the old one keeps what was written
    // before the reload and gains nothing after it.
    const std::string moved = readFile(second + "/" + tid() + ".TRC");
    EXPECT_NE(moved.find("TrEnv: ThreadId"), std::string::npos) << moved;
    EXPECT_NE(moved.find("): Zemo Kernel User Thread"), std::string::npos) << moved;
    EXPECT_NE(moved.find("after the reload"), std::string::npos) << moved;
    EXPECT_EQ(myTrace().find("after the reload"), std::string::npos);
    EXPECT_NE(myTrace().find("before the reload"), std::string::npos);
}

// Run under LeakSanitizer: starting the environment again drops the earlier line buffer.
TEST_F(TraceControl, EnvironmentStartedAgainAfterSwitchingOff) {
    startTrace(kMisc1);
    TrSetPath("");
    TrEnv(0, "second start");  // no path: only the start-up header is kept
    TrSetPath(traceDir.c_str());
    trace(1, "restarted\n");
    const std::string text = myTrace();
    // Both headers are in one file: the restart appends, so the first header survives.
    EXPECT_EQ(countMatchingLines(text, "TrInit: trace initialised"), 2);
    EXPECT_NE(text.find("restarted"), std::string::npos);
}

TEST_F(TraceControl, ReloadWithTheSamePathKeepsTheFile) {
    startTrace(kMisc1);
    ASSERT_EQ(reloadConfig(path("kalvo.properties").c_str()), 1);
    TrReset();
    TrConfig(1);
    trace(1, "same file\n");
    EXPECT_NE(myTrace().find("same file"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
