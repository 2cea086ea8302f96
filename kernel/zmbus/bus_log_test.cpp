/*
 * Checks the bus log from the outside: a test writes through logWrite or logDump and then compares
 * the file's bytes. The log is opened once per thread, so the file, link or directory must be in
 * place before a new thread makes its first write. Lines carry the writing thread's id, so the
 * tests that compare text take the id inside that thread and build the expected bytes after the
 * join.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "kernel/zmbus/zmbus.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

class BusLog : public TempRootTest {
protected:
    std::string logPath() const { return path("run/zmbus.log"); }

    // Runs `body` on a fresh thread (the log is opened once per thread) and ends its slots.
    template <typename F>
    static void onNewThread(F body) {
        // The join keeps everything captured by reference alive while the thread runs, and lets
        // the caller read `tid` and the file afterwards without a race.
        std::thread([&] {
            body();
            thTermThreadLocals();
        }).join();
    }

    static std::string hexTid() {
        char text[32];
        snprintf(text, sizeof text, "%lx", thThreadId());
        return text;
    }
};

TEST_F(BusLog, WithoutTheFileNothingIsWrittenOrCreated) {
    onNewThread([] {
        EXPECT_EQ(logActive(), 1);  // not tried yet
        EXPECT_EQ(logWrite("text\n", -1), 0);
        EXPECT_EQ(logActive(), 0);
    });
    struct stat st;
    EXPECT_NE(stat(logPath().c_str(), &st), 0);
}

TEST_F(BusLog, ExistingFileGetsTheOpeningLineAndPrefixedLines) {
    onNewThread([] { logWrite("before\n", -1); });  // this thread's log stays off
    writeFile(logPath(), "");
    std::string tid;
    onNewThread([&] {
        tid = hexTid();
        EXPECT_EQ(logWrite("text\n", -1), 1);
        // The prefix belongs to the call, not the line: "open" and " end" share a line that holds
        // two prefixes. A lone \n comes out as \r\n, while a \r\n already there is not doubled.
        EXPECT_EQ(logWrite("open", 4), 1);
        EXPECT_EQ(logWrite(" end\r\n", -1), 1);
    });
    const std::string text = readFile(logPath());
    EXPECT_EQ(countMatchingLines(text, "^logOpen: threadId 0x" + tid +
                                           " at [0-9]{2}/[0-9]+/[0-9]+ [0-9]+:[0-9]{2}:[0-9]{2}\r$"),
              1)
        << text;
    EXPECT_EQ(text.substr(0, 1), "\n");
    // The file begins with a bare \n, so the first \r\n is the end of the opening line.
    const size_t body = text.find("\r\n") + 2;
    EXPECT_EQ(text.substr(body), tid + ": text\r\n" + tid + ": open" + tid + ":  end\r\n");
    EXPECT_EQ(text.find("before"), std::string::npos);
}

TEST_F(BusLog, LongLinesAreSplitIntoPrefixedPieces) {
    writeFile(logPath(), "");
    std::string tid;
    const std::string longLine(600, 'x');
    onNewThread([&] {
        tid = hexTid();
        EXPECT_EQ(logWrite((longLine + "\n").c_str(), -1), 1);
    });
    const std::string text = readFile(logPath());
    const std::string body = text.substr(text.find("\r\n") + 2);
    // Prefix and text together fill 254 bytes. With a 12-digit id a piece is 240 characters, and
    // the 600 split into 240, 240 and 120.
    const size_t piece = 254 - (tid.size() + 2);
    const std::string prefix = tid + ": ";
    EXPECT_EQ(body, prefix + longLine.substr(0, piece) + "\r\n" + prefix +
                        longLine.substr(piece, piece) + "\r\n" + prefix +
                        longLine.substr(2 * piece) + "\r\n");
}

TEST_F(BusLog, RefusesLinksAndOtherFiles) {
    const std::string target = path("elsewhere.txt");
    writeFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), logPath().c_str()), 0);
    onNewThread([] { EXPECT_EQ(logWrite("text\n", -1), 0); });
    // Unchanged content shows that the link was not followed for writing.
    EXPECT_EQ(readFile(target), "keep");
    ASSERT_EQ(unlink(logPath().c_str()), 0);
    ASSERT_EQ(mkdir(logPath().c_str(), 0700), 0);
    onNewThread([] { EXPECT_EQ(logWrite("text\n", -1), 0); });
}

TEST_F(BusLog, DirectoryTextOverTheLimitLeavesTheLogOff) {
    std::string dir = path("run");
    while (dir.size() <= 118) dir += "/deeper";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    writeFile(dir + "/zmbus.log", "");
    setenv("KALVO_RUN_DIR", dir.c_str(), 1);  // the fixture restores it
    onNewThread([] { EXPECT_EQ(logWrite("text\n", -1), 0); });
    EXPECT_EQ(readFile(dir + "/zmbus.log"), "");
}

TEST_F(BusLog, DumpShowsCharactersOrHexDigits) {
    writeFile(logPath(), "");
    std::string tid;
    const unsigned char bytes[] = {0x41, 0x20, 0x7E, 0x0A, 0x01};
    onNewThread([&] {
        tid = hexTid();
        logDump(bytes, 5, 1);
        logDump(bytes, 5, 2);
        logDump(nullptr, 0, 0);
    });
    const std::string text = readFile(logPath());
    const std::string p = tid + ": ";
    EXPECT_EQ(text.substr(text.find("\r\n") + 2),
              p + " A ~ ~~0a01\r\n" + p + " 4120 7e0a 01\r\n" + p + " Null ptr\r\n");
}

}  // namespace
}  // namespace kalvo::test
