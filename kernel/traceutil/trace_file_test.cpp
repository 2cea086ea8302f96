/*
 * Checks what reaches the disk: the order of the opening blocks, file names, one file per thread
 * or a shared one, rotation, line prefixes, stamps, buffering and the end of a trace. Tests start
 * a trace from property text, write lines and compare the file's text, size or name with the
 * expected one. Because the trace state belongs to a thread, tests that need a second trace or
 * fresh settings start another std::thread. With the default buffer a line is on disk when trace
 * returns, so most checks read the file without flushing.
 */
#include <sys/stat.h>

#include <thread>

#include "kernel/traceutil/trace_test_util.h"

namespace kalvo::test {
namespace {

using TraceFile = TraceTest;

// Misc level 1 acts as the master switch: below it TrFlush opens no file.
constexpr const char kMisc1[] = "kalvo.virtualMachine.trace.level.misc=1\n";

// A missing file answers -1, which the rotation test uses to wait for the next file to appear.
long fileSize(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// The file starts with the banner: a blank line, then the version line.
bool startsWithBanner(const std::string& text) {
    // Takes the second line alone. The pattern allows a clock stamp and either '|' or '-' after
    // the level, since '-' appears only at the start of a block.
    const size_t second = text.find('\n') + 1;
    return text.starts_with("\n") &&
           countMatchingLines(text.substr(second, text.find('\n', second) - second),
                              "^  -1\\| 0.([0-9]{6}\\.[0-9]{3}.)?KAL-VO Kernel: Version: ") == 1;
}

// The header waits in the start-up buffer, so it must precede everything written once the file is
// open: the load log, the banner, the environment lines and at last the caller's own line.
TEST_F(TraceFile, FileHoldsHeaderLoadLogBannerAndEnvironmentInOrder) {
    startTrace(kMisc1);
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
    // TrInit puts two blank lines before its header, while a rotated file starts with the banner's
    // single one. The rotation tests tell the two apart by this.
    EXPECT_TRUE(text.starts_with("\n\n"));
    EXPECT_EQ(countMatchingLines(text, "^  -1\\| 0\\|TrInit: trace initialised at [0-9]{2}/[0-9]+/[0-9]+ "
                                       "[0-9]+:[0-9]{2}:[0-9]{2}$"),
              1)
        << text;
    // The '-' is expected because the default buffer writes each line as its own block.
    EXPECT_EQ(countMatchingLines(text, "^   0\\| 1-hello 42$"), 1) << text;
    EXPECT_EQ(countMatchingLines(text, "^  -1\\| 0.TrEnv: ThreadId [0-9]+ \\(0x" + tid() +
                                           "\\): test thread$"),
              1);
    EXPECT_EQ(countMatchingLines(text, "^  -1\\| 0.  SystemInfo: Processor Architecture "
                                       "[[:alnum:]]+, Level [0-9]+, # Cpu's [0-9]+$"),
              2);
    EXPECT_EQ(countMatchingLines(text, "^  -1\\| 0.  HostAddress [0-9.]+|Unknown, CurrentDir '"), 2);
    EXPECT_EQ(fileSize(traceDir + tid() + ".TRC") > 0, true);
    struct stat st;
    ASSERT_EQ(stat((traceDir + tid() + ".TRC").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceFile, NameRules) {
    struct Case {
        const char* path;
        unsigned maxFiles;
        uint64_t maxSize;
        unsigned index;
        std::string name;
    };
    const uint64_t mb = 1048576;
    // A directory, also one ending in a backslash or colon, gets the id as file name. The id goes
    // into a .TRC name only when both limits are set, the index when there are several files.
    // "k_1" counts as already numbered. A name with another extension keeps it and gets id, index
    // and .TRC behind it.
    const Case cases[] = {
        {"d/", 1, 0, 0, "d/abc.TRC"},
        {"d/", 1, 0, 1, "d/abc.TRC"},
        {"d/", 3, mb, 1, "d/abc_1.TRC"},
        {"d\\", 3, mb, 2, "d\\abc_2.TRC"},
        {"C:", 1, 0, 0, "C:abc.TRC"},
        {"d/k.TRC", 3, mb, 1, "d/kabc_1.TRC"},
        {"d/k.trc", 3, mb, 2, "d/kabc_2.TRC"},
        {"d/k.TRC", 3, 0, 1, "d/k_1.TRC"},
        {"d/k.TRC", 1, mb, 1, "d/k.TRC"},
        {"d/k_1.TRC", 3, mb, 1, "d/k_1.TRC"},
        {"d/k.log", 3, mb, 1, "d/k.logabc_1.TRC"},
        {"d/all.TRC", 1, 0, 1, "d/all.TRC"},
        {"d/all", 1, 0, 1, "d/all.TRC"},
    };
    for (const Case& c : cases) {
        char name[128];
        TrBuildFileName(c.path, "abc", c.maxFiles, c.maxSize, c.index, name);
        EXPECT_EQ(name, c.name) << c.path << " " << c.maxFiles << " " << c.maxSize;
    }
    // The path alone exceeds the field, so the first 127 characters are left and both id and
    // extension are lost.
    const std::string longPath(200, 'p');
    char name[128];
    TrBuildFileName((longPath + "/").c_str(), "abc", 1, 0, 0, name);
    EXPECT_EQ(std::string(name), longPath.substr(0, 127));
}

TEST_F(TraceFile, DirectoryGetsOneFilePerThread) {
    startTrace(kMisc1);
    trace(1, "main\n");
    std::string other;
    std::thread([&] {
        startTrace(std::string(kMisc1) + "kalvo.virtualMachine.trace.level.gui=3\n");
        other = tid();
        trace(1, "second\n");
        trace(TR_AREA_GUI * 16 + 3, "gui line\n");
        thTermThreadLocals();
    }).join();
    // The gui level was configured in the other thread only. Levels belong to a thread, so the
    // same code is dropped here.
    trace(TR_AREA_GUI * 16 + 3, "not here\n");
    // The two names are put in order because either thread id may be the smaller.
    EXPECT_EQ(traceFiles(), (std::vector<std::string>{std::min(tid(), other) + ".TRC",
                                                      std::max(tid(), other) + ".TRC"}));
    const std::string mine = myTrace(), theirs = readFile(traceDir + other + ".TRC");
    EXPECT_NE(mine.find("main"), std::string::npos);
    EXPECT_EQ(mine.find("second"), std::string::npos);
    EXPECT_EQ(mine.find("not here"), std::string::npos);
    EXPECT_NE(theirs.find("second"), std::string::npos);
    EXPECT_NE(theirs.find("  10| 3-gui line"), std::string::npos);
    EXPECT_EQ(theirs.find("main"), std::string::npos);
}

TEST_F(TraceFile, DirectoryWithRotationNumbersTheFile) {
    startTrace(std::string(kMisc1) + "kalvo.virtualMachine.trace.maxFilesPerVM=3\n"
                                     "kalvo.virtualMachine.trace.maxFileSizeInMB=1\n");
    trace(1, "x\n");
    EXPECT_EQ(traceFiles(), std::vector<std::string>{tid() + "_1.TRC"});
}

// Without limits a file path is used unchanged, so both threads open the same file. Appending and
// writing line by line keep the lines in the order of the calls, and each thread adds its own
// environment block.
TEST_F(TraceFile, FilePathWithoutRotationIsSharedByAllThreads) {
    const std::string shared = traceDir + "shared.TRC";
    const std::string props = std::string(kMisc1) + "kalvo.virtualMachine.trace.path=" + shared + "\n";
    startTrace(props);
    trace(1, "from main\n");
    std::thread([&] {
        startTrace(props);
        trace(1, "from thread\n");
        thTermThreadLocals();
    }).join();
    trace(1, "main again\n");
    EXPECT_EQ(traceFiles(), std::vector<std::string>{"shared.TRC"});
    const std::string text = readFile(shared);
    EXPECT_LT(text.find("from main"), text.find("from thread"));
    EXPECT_LT(text.find("from thread"), text.find("main again"));
    EXPECT_EQ(countMatchingLines(text, "TrEnv: ThreadId"), 2);
}

TEST_F(TraceFile, RotatesAtTheSizeLimitAndWrapsAround) {
    startTrace(std::string(kMisc1) + "kalvo.virtualMachine.trace.path=" + traceDir + "k.TRC\n" +
               "kalvo.virtualMachine.trace.maxFilesPerVM=3\n"
               "kalvo.virtualMachine.trace.maxFileSizeInMB=1\n");
    const std::string file[4] = {"", traceDir + "k" + tid() + "_1.TRC",
                                 traceDir + "k" + tid() + "_2.TRC", traceDir + "k" + tid() + "_3.TRC"};
    // With prefix and newline a line takes 8 + 999 + 1 = 1008 bytes, below the 1024 at which it
    // would be cut. About 1041 lines fill a megabyte, so the bound of 2000 only ends a loop that
    // would never rotate.
    const std::string line(999, 'x');
    char firstPath[128] = "";
    TrGetPath("TR_PATH", firstPath);
    EXPECT_EQ(std::string(firstPath), file[1]);
    for (int next = 2; next <= 3; ++next) {
        long before = fileSize(file[next - 1]);
        int lines = 0;
        while (fileSize(file[next]) < 0 && lines++ < 2000) {
            // Holds the size before the latest line; when the loop ends it is the size just before
            // the limit was reached.
            before = fileSize(file[next - 1]);
            trace(1, "%s\n", line.c_str());
        }
        ASSERT_GE(fileSize(file[next]), 0) << next;
        // The block that reached the limit is the last one in the file.
        EXPECT_LT(before, 1048576) << next;
        EXPECT_GE(fileSize(file[next - 1]), 1048576) << next;
        // A block is a single line here, so the overshoot stays under one line's maximum.
        EXPECT_LT(fileSize(file[next - 1]), 1048576 + 1024) << next;
        EXPECT_EQ(std::string(TrGetFilePath()), file[next]);
        EXPECT_TRUE(startsWithBanner(readFile(file[next]))) << next;
    }
    // Only the first file carries the start-up header.
    EXPECT_TRUE(readFile(file[1]).starts_with("\n\n  -1| 0|TrInit: trace initialised"));
    // The third rotation goes back to the first file and empties it, which shows as a size below
    // the limit.
    int lines = 0;
    while (fileSize(file[1]) >= 1048576 && lines++ < 2000) trace(1, "%s\n", line.c_str());
    trace(1, "after the wrap\n");
    const std::string wrapped = readFile(file[1]);
    EXPECT_TRUE(startsWithBanner(wrapped)) << wrapped.substr(0, 200);
    EXPECT_EQ(wrapped.find("TrInit:"), std::string::npos);
    EXPECT_NE(wrapped.find("after the wrap"), std::string::npos);
    EXPECT_EQ(traceFiles().size(), 3u);
    // The path still names the first file; rotation changes only the file in use.
    TrGetPath("TR_PATH", firstPath);
    EXPECT_EQ(std::string(firstPath), file[1]);
}

// With one file a rotation reopens it without emptying it, so new text replaces the old from the
// start and the rest remains. Clock stamps are expected although the timestamp setting is N.
TEST_F(TraceFile, SingleLimitedFileIsRewrittenFromItsStartWithStamps) {
    startTrace(std::string(kMisc1) + "kalvo.virtualMachine.trace.maxFilesPerVM=1\n"
                                     "kalvo.virtualMachine.trace.maxFileSizeInMB=1\n"
                                     "kalvo.virtualMachine.trace.timestamp=N\n");
    const std::string name = traceDir + tid() + ".TRC";
    const std::string line(999, 'y');
    // The header's two blank lines vanish when the banner overwrites the start, which ends the
    // loop. A stamped line takes 1019 bytes, so about 1030 lines reach the limit, within the bound
    // of 1100.
    for (int i = 0; i < 1100 && readFile(name).starts_with("\n\n"); ++i) {
        trace(1, "%s\n", line.c_str());
    }
    EXPECT_GE(fileSize(name), 1048576);
    trace(1, "second round\n");
    const std::string text = readFile(name);
    EXPECT_TRUE(startsWithBanner(text)) << text.substr(0, 300);
    // Only the first 3000 bytes are searched, as the new line must stand near the start and not at
    // the end.
    EXPECT_EQ(countMatchingLines(text.substr(0, 3000), "^   0\\| 1.[0-9]{6}\\.[0-9]{3}.second round$"), 1)
        << text.substr(0, 3000);
    // The old lines beyond the new ones stay.
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(countMatchingLines(text, "TrInit: trace initialised"), 0);
}

// The gui level is stored as configured, but with misc at 0 nothing opens a file, so even a header
// code yields 0.
TEST_F(TraceFile, MasterSwitchOffWritesNoFile) {
    startTrace("kalvo.virtualMachine.trace.level.gui=9\n");
    EXPECT_EQ(trace(TR_AREA_GUI * 16 + 1, "gui\n"), 0);
    EXPECT_EQ(trace(-1, "header\n"), 0);
    EXPECT_EQ(TrLevels()[TR_AREA_GUI], 9);
    EXPECT_TRUE(traceFiles().empty());
}

// The single area's setting wins over the general one. The levels print as a row of ten and a row
// of fifteen, and both rows are expected twice.
TEST_F(TraceFile, AllLevelAndOneAreaLevelCombine) {
    startTrace("kalvo.virtualMachine.trace.level.all=5\nkalvo.virtualMachine.trace.level.gui=9\n");
    for (int area = 0; area < TR_AREA_COUNT; ++area) {
        EXPECT_EQ(TrLevels()[area], area == TR_AREA_GUI ? 9 : 5) << area;
    }
    const std::string text = myTrace();
    EXPECT_EQ(countMatchingLines(text, "^  -1\\| 0.                  5   5   5   5   5   5   5   5   5   9$"), 2)
        << text;
    EXPECT_EQ(countMatchingLines(text, "^  -1\\| 0. {16}  5(   5){14}$"), 2) << text;
}

TEST_F(TraceFile, LineForms) {
    startTrace(kMisc1);
    struct Case {
        std::string text;
        std::string expected;  // what the call appends to the file
    };
    const std::string longText(2000, 'z');
    // The rows depend on their order: "open " leaves its line unfinished, so "continued" gets no
    // prefix. The long text keeps 1010 characters: 1024 less the 8 of the prefix and the 6 for the
    // mark and terminating zero.
    const Case cases[] = {
        {"plain\n", "   0| 1-plain\n"},
        {"\n", "\n"},
        {"open ", "   0| 1-open "},
        {"continued\n", "continued\n"},
        {longText + "\n", "   0| 1-" + longText.substr(0, 1010) + " ...\n"},
    };
    for (const Case& c : cases) {
        const std::string before = myTrace();
        const int n = trace(1, "%s", c.text.c_str());
        const std::string added = myTrace().substr(before.size());
        EXPECT_EQ(added, c.expected) << c.text.substr(0, 20);
        // The answer counts the characters added, prefix included and terminating zero not.
        EXPECT_EQ(n, int(c.expected.size()));
    }
    // Level 2 is above the configured 1, and the second code names the first area number past the
    // table.
    EXPECT_EQ(trace(2, "level 2\n"), 0);
    EXPECT_EQ(trace(TR_AREA_COUNT * 16, "no such area\n"), 0);
}

TEST_F(TraceFile, StampEveryThirdLine) {
    startTrace(std::string(kMisc1) + "kalvo.virtualMachine.trace.timestamp=3\n"
                                     "kalvo.virtualMachine.trace.includeLevels=false\n");
    const size_t start = myTrace().size();
    for (int i = 1; i <= 7; ++i) trace(1, "line %d\n", i);
    const std::vector<std::string> got = lines(myTrace().substr(start));
    ASSERT_EQ(got.size(), 10u) << myTrace().substr(start);
    const char* stamp = "^[0-9]{6}\\.[0-9]{3}$";
    const std::vector<int> stampAt = {0, 4, 8};
    int number = 1;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::find(stampAt.begin(), stampAt.end(), int(i)) != stampAt.end()) {
            EXPECT_EQ(countMatchingLines(got[i], stamp), 1) << got[i];
        } else {
            EXPECT_EQ(got[i], "-line " + std::to_string(number++));
        }
    }
}

TEST_F(TraceFile, ClockAndCounterStamps) {
    struct Case {
        const char* setting;
        const char* pattern;
    };
    // The clock stamp has six digits before the point, the counter as many as its seconds need.
    // The '-' replaces the stamp's trailing blank, the last character of the prefix, so the '|'
    // after the level stays.
    const Case cases[] = {
        {"Y", "^   0\\| 1\\|[0-9]{6}\\.[0-9]{3}-stamped$"},
        {"H", "^   0\\| 1\\|[0-9]+\\.[0-9]{3}-stamped$"},
    };
    for (const Case& c : cases) {
        std::thread([&] {
            startTrace(std::string(kMisc1) + "kalvo.virtualMachine.trace.timestamp=" + c.setting + "\n");
            trace(1, "stamped\n");
            EXPECT_EQ(countMatchingLines(myTrace(), c.pattern), 1) << myTrace();
            thTermThreadLocals();
        }).join();
    }
}

TEST_F(TraceFile, DefaultBufferPutsEachLineOnDisk) {
    startTrace(kMisc1);
    for (int i = 0; i < 3; ++i) {
        trace(1, "line %d\n", i);
        EXPECT_NE(myTrace().find("line " + std::to_string(i) + "\n"), std::string::npos);
    }
}

TEST_F(TraceFile, LargeBufferReachesTheFileOnFlush) {
    startTrace(std::string(kMisc1) + "kalvo.virtualMachine.trace.bufferSize=1024\n");
    for (int i = 0; i < 3; ++i) trace(1, "buffered %d\n", i);
    TrFlush(1);
    // The lines may share one block, in which only the first has '-' after the level, so the
    // pattern accepts any character there.
    EXPECT_EQ(countMatchingLines(myTrace(), "^   0\\| 1.buffered [0-2]$"), 3) << myTrace();
}

TEST_F(TraceFile, TermWritesItsLineAndNeverReopens) {
    startTrace(kMisc1);
    // Set just before the call because the closing line reports the last errno.
    errno = 0x22;
    TrTerm();
    EXPECT_EQ(trace(1, "after\n"), 0);
    // A flush after the end must not open the file again; TrInit refuses once the trace is
    // terminated.
    TrFlush(1);
    const std::string text = myTrace();
    EXPECT_EQ(countMatchingLines(text, "^   0\\| 1.TrTerm: trace terminated, last errno 0x22$"), 1) << text;
    EXPECT_EQ(text.find("after"), std::string::npos);
    char path[128] = "unchanged";
    TrGetPath("TR_PATH", path);
    EXPECT_STREQ(path, "");
}

// Run under LeakSanitizer: a thread that ends without TrTerm leaves its lines and no leak.
TEST_F(TraceFile, ThreadEndingWithoutTermKeepsItsLines) {
    std::string other;
    std::thread([&] {
        startTrace(std::string(kMisc1) + "kalvo.virtualMachine.trace.bufferSize=1024\n");
        other = tid();
        // The line is still in the 1024-byte buffer when the thread function returns. With neither
        // a flush nor thTermThreadLocals called here, the thread's exit has to write it.
        trace(1, "last words\n");
    }).join();
    EXPECT_NE(readFile(traceDir + other + ".TRC").find("last words"), std::string::npos);
}

// Covers the two early refusals: a thread whose context does not exist yet, and one whose context
// has no path. Even header codes answer 0 in both.
TEST_F(TraceFile, NoLinesWithoutContextOrPath) {
    std::thread([] {
        EXPECT_EQ(trace(-1, "no context\n"), 0);
        TrThreadInit();
        TrReset();
        EXPECT_EQ(trace(-1, "no path\n"), 0);
        thTermThreadLocals();
    }).join();
    EXPECT_TRUE(traceFiles().empty());
}

}  // namespace
}  // namespace kalvo::test
