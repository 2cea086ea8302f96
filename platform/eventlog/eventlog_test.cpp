/*
 * Writes events through the event log and reads the files back to compare whole lines. The tests
 * cover plain reports, a registered message table, and the signal path both in a child program and
 * in this process. Each test uses its own source name, and so its own file, which keeps the line
 * counts apart.
 */
#include "platform/eventlog/eventlog.h"

#include <sys/stat.h>

#include "tests/support/support.h"

namespace kalvo::test {
namespace {

using platform::eventlog::Type;

class EventLog : public TempRootTest {};

// The stamp has 23 characters and the TAB makes 24, the count that the field comparison below
// skips.
constexpr const char kStamp[] = "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\t";

TEST_F(EventLog, EachReportAppendsOneEscapedLine) {
    struct Case {
        Type type;
        uint32_t id;
        std::vector<std::string> inserts;
        std::string tail;  // the line after its time stamp
    };
    const Case cases[] = {
        {Type::Error, 0xC0000001, {"text"}, "error\t0xC0000001\ttext"},
        {Type::Warning, 0x80000002, {"a\tb", "c\\d"}, "warning\t0x80000002\ta\\tb\tc\\\\d"},
        {Type::Information, 0x40000011, {"x\r\ny"}, "information\t0x40000011\tx\\r\\ny"},
        {Type::Success, 7, {}, "success\t0x00000007"},
    };
    for (const Case& c : cases) EXPECT_TRUE(platform::eventlog::report("Test Source", c.type, c.id, c.inserts));
    const std::string file = platform::eventlog::eventFilePath("Test Source");
    const std::string text = readFile(file);
    // Four reports must give four stamped lines; the CR LF inside the third case's insert is
    // written as escapes and so starts no new line.
    ASSERT_EQ(countMatchingLines(text, kStamp), 4) << text;
    size_t pos = 0;
    for (const Case& c : cases) {
        const size_t end = text.find('\n', pos);
        EXPECT_EQ(text.substr(pos + 24, end - pos - 24), c.tail);
        pos = end + 1;
    }
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(path("state/eventlog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(EventLog, RegisteredSourceWritesItsTexts) {
    platform::eventlog::registerMessageTable("Texts", {{0x40000001, "Service %1 started on port %2 (%3)"}});
    // %1 and %2 take "a" and "b"; %3 has no insert and vanishes, leaving the empty brackets.
    EXPECT_EQ(platform::eventlog::messageText("Texts", 0x40000001, {"a", "b"}),
              "Service a started on port b ()");
    EXPECT_EQ(platform::eventlog::messageText("Texts", 5, {"a"}), "");
    EXPECT_EQ(platform::eventlog::messageText("Other", 0x40000001, {"a"}), "");
    ASSERT_TRUE(platform::eventlog::report("Texts", Type::Information, 0x40000001, {"kalvo\t1", "7000"}));
    // This id is not in the table, so messageText gives "" and report writes the inserts as
    // separate fields.
    ASSERT_TRUE(platform::eventlog::report("Texts", Type::Information, 0x40000002, {"x", "y"}));
    const std::string text = readFile(platform::eventlog::eventFilePath("Texts"));
    // The TAB of "kalvo\t1" is escaped after it went into the text, so the pattern looks for a
    // backslash followed by "t".
    EXPECT_EQ(countMatchingLines(text, std::string(kStamp) +
                                           "information\t0x40000001\tService kalvo\\\\t1 started on port 7000 \\(\\)$"),
              1)
        << text;
    EXPECT_EQ(countMatchingLines(text, std::string(kStamp) + "information\t0x40000002\tx\ty$"), 1);
}

TEST_F(EventLog, SignalHandlerWritesItsLine) {
    // The handler ends its process, so it runs in a separate program: status 3 comes from the
    // handler, 2 from a failed preparation, 1 from a raise that returned.
    auto r = runProgram(KALVO_BIN_eventlog_crash, {"Crash Source", "bad\tthing"});
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string text = readFile(platform::eventlog::eventFilePath("Crash Source"));
    EXPECT_EQ(countMatchingLines(text, std::string(kStamp) + "error\t0xC0000002\tcrash\tbad\\\\tthing$"), 1)
        << text;
}

TEST_F(EventLog, SignalPathAndNormalPathWriteTheSameLocalTime) {
    ASSERT_TRUE(platform::eventlog::prepareSignalReport("Same"));
    const char* inserts[] = {"one"};
    ASSERT_TRUE(platform::eventlog::reportFromSignal(Type::Warning, 1, inserts, 1));
    ASSERT_TRUE(platform::eventlog::report("Same", Type::Warning, 1, {"one"}));
    const std::string text = readFile(platform::eventlog::eventFilePath("Same"));
    ASSERT_EQ(countMatchingLines(text, std::string(kStamp) + "warning\t0x00000001\tone$"), 2) << text;
    // The two stamps agree to the minute (the test does not run across a minute more than once).
    const std::string first = text.substr(0, 16), second = text.substr(text.find('\n') + 1, 16);
    // When the minute changed between the two reports, the first 13 characters, date and hour, are
    // compared instead of 16.
    if (first != second) {
        EXPECT_EQ(first.substr(0, 13), second.substr(0, 13));
    }
}

}  // namespace
}  // namespace kalvo::test
