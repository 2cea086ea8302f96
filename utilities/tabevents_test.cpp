// libtabevents.so as the ISAM engine's message file: registered as the event source's message
// file, its texts go into the event log's lines; unregistered sources stay as they were.
#include <gtest/gtest.h>

#include "kernel/isam/zievent.h"
#include "platform/dl/dl.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

namespace reg = platform::registry;

// Matches the start of a log line: date, time with milliseconds, then a tab. The patterns passed
// to lines() go on with severity, id and text, also parted by tabs.
constexpr char kStamp[] = "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\t";

class Events : public TempRootTest {
protected:
    // What the installation does: the source's message file in the machine registry.
    static void registerMessageFile(const std::string& source, const std::string& file) {
        reg::Key key;
        // A failed ASSERT leaves just this helper; the calling test goes on and then fails on its
        // own expectations.
        ASSERT_EQ(
            reg::createKey(reg::Root::Machine,
                           "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source,
                           &key),
            reg::Status::Ok);
        ASSERT_EQ(reg::setString(key, "EventMessageFile", file, reg::ValueType::ExpandString),
                  reg::Status::Ok);
        reg::closeKey(&key);
    }
    // Counts matching lines, so an expected 1 also shows that the event was not logged twice.
    static int lines(const std::string& source, const std::string& pattern) {
        const std::string text = readFile(platform::eventlog::eventFilePath(source));
        return countMatchingLines(text, std::string(kStamp) + pattern);
    }
};

TEST_F(Events, TheEnginesEventsTakeTheirTextsFromTheMessageFile) {
    registerMessageFile("ZanIsam", KALVO_TABEVENTS);
    const char* version[] = {"14.2.17"};
    // The first argument is the event type: 1 is logged as information and 3, below, as error.
    ziReportEvent(1, ZIEV_ENGINE_STARTED, 1, version);
    const char* read[] = {"/srv/data", "cust.zan", "100", "512", "4096", "5"};
    ziReportEvent(3, 0xC0000026, 6, read);
    const char* other[] = {"x", "y"};
    ziReportEvent(1, 0x40000099, 2, other);  // an id the table does not hold
    EXPECT_EQ(lines("ZanIsam", "information\t0x40000001\tZanIsam version 14.2.17 started\\.$"), 1);
    // The log keeps an event on one line. A backslash in the text is written twice, and the inner
    // CR LF appears as the characters \r\n. The CR LF at the end of the text is dropped, so the
    // line ends after "5.".
    EXPECT_EQ(lines("ZanIsam",
                    "error\t0xC0000026\tError reading /srv/data\\\\\\\\cust\\.zan\\. 100 "
                    "bytes read\\. 512 bytes expected at position 4096\\.\\\\r\\\\nSystem "
                    "error code 5\\.$"),
              1)
        << readFile(platform::eventlog::eventFilePath("ZanIsam"));
    // Without a text for the id, the inserts themselves are logged, parted by a tab.
    EXPECT_EQ(lines("ZanIsam", "information\t0x40000099\tx\ty$"), 1);
    EXPECT_EQ(platform::eventlog::messageText("ZanIsam", 0x40000011, {"9"}),
              "ZanIsam version 9 shutdown.");

    // A source without a message file keeps its inserts.
    ASSERT_TRUE(platform::eventlog::report("Unregistered", platform::eventlog::Type::Information,
                                           0x40000001, {"14.2.17"}));
    // The id is one that the table holds, but the table belongs to the source ZanIsam, so this
    // source gets no text from it.
    EXPECT_EQ(lines("Unregistered", "information\t0x40000001\t14\\.2\\.17$"), 1);
}

TEST_F(Events, AMessageFileThatDoesNotLoadChangesNothing) {
    registerMessageFile("Broken", path("missing/libtabevents.so"));
    registerMessageFile("NoTable", KALVO_ZANSSL);  // loads, but has no texts
    // One path does not exist; the other library loads but gives no texts. In both cases the
    // report succeeds and logs the bare insert, although 0xC0000022 has a text in the engine's
    // table.
    for (const char* source : {"Broken", "NoTable"}) {
        ASSERT_TRUE(
            platform::eventlog::report(source, platform::eventlog::Type::Error, 0xC0000022, {"a"}));
        EXPECT_EQ(lines(source, "error\t0xC0000022\ta$"), 1) << source;
    }
}

TEST(EventTable, TheLibraryExportsItsMarkerAndFortyFiveTexts) {
    std::string error;
    void* module = platform::dl::open(KALVO_TABEVENTS, nullptr, &error);
    ASSERT_NE(module, nullptr) << error;
    // Both functions are exported with C linkage, so they are found by their plain names.
    auto dummy = reinterpret_cast<int (*)()>(platform::dl::symbol(module, "dummyEntry"));
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy(), -1);
    auto text =
        reinterpret_cast<const char* (*)(uint32_t)>(platform::dl::symbol(module, "evtMessageText"));
    ASSERT_NE(text, nullptr);
    int count = 0;
    // Covers three severities and the codes up to 0xFF, past the table's highest, 0x46. The table
    // has 6 informational ids and 39 errors, 0x20 to 0x46, which make 45; none has severity
    // 0x80000000.
    for (uint32_t severity : {0x40000000u, 0x80000000u, 0xC0000000u}) {
        for (uint32_t code = 0; code < 0x100; ++code) {
            if (const char* t = text(severity | code)) {
                ++count;
                const std::string s = t;
                EXPECT_EQ(s.substr(s.size() - 2), "\r\n") << std::hex << (severity | code);
            }
        }
    }
    EXPECT_EQ(count, 45);
    EXPECT_STREQ(text(0xC0000046), "Error page open waiting for free page.\r\n");
    // The severity bits are part of the id: code 1 exists as 0x40000001 but not without them.
    EXPECT_EQ(text(0x00000001), nullptr);
    // Closed last, because the function pointers and the texts they return live in the module.
    platform::dl::close(module);
}

}  // namespace
}  // namespace kalvo::test
