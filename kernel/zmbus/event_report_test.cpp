/*
 * Runs the event reporter on short-lived threads and then reads the event file back, counting the
 * lines that match a pattern. A fresh thread starts with the initial threshold, so no test
 * inherits a setting from another. Each thread that calls evtReport ends with thTermThreadLocals
 * to release its record, and is joined before the file is read.
 */
#include <thread>

#include "kernel/zmbus/zmbus.h"
#include "platform/eventlog/eventlog.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

class EventLog : public TempRootTest {
protected:
    std::string events() const {
        return readFile(platform::eventlog::eventFilePath(kEventSource));
    }
};

constexpr const char kStamp[] =
    "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\t";

TEST_F(EventLog, ErrorEventCarriesItsTextAsTheOnlyInsert) {
    std::thread([] {
        evtReport(EVT_ERROR, 0xC0000001, 1, "socket a\tb failed");
        thTermThreadLocals();
    }).join();
    // Tabs separate the fields of a line, so the tab inside the insert is expected back as a
    // backslash and a "t".
    EXPECT_EQ(countMatchingLines(events(),
                                 std::string(kStamp) + "error\t0xC0000001\tsocket a\\\\tb failed$"),
              1)
        << events();
}

TEST_F(EventLog, ThresholdDropsInformationOnAFreshThread) {
    std::thread([] {
        evtReport(EVT_INFORMATION, 0x40000011, 1, "started");
        evtReport(EVT_SUCCESS, 0x40000012, 0);
        EXPECT_EQ(evtThreshold(), 2);
        evtReport(EVT_WARNING, 0x80000001, 0);
        EXPECT_EQ(evtSetThreshold(4), 2);
        // The same level that was dropped above passes now that the threshold is 4.
        evtReport(EVT_SUCCESS, 0x40000013, 0);
        thTermThreadLocals();
    }).join();
    const std::string text = events();
    // Of four reports two remain: the warning, and the success sent after the threshold was
    // raised.
    EXPECT_EQ(countMatchingLines(text, kStamp), 2) << text;
    EXPECT_EQ(countMatchingLines(text, "\twarning\t0x80000001$"), 1);
    EXPECT_EQ(countMatchingLines(text, "\tsuccess\t0x40000013$"), 1);
}

TEST_F(EventLog, AtMostTenInsertsAreWritten) {
    std::thread([] {
        evtReport(EVT_ERROR, 0xC0000003, 12, "1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                  "11", "12");
        // With a count of -1 the argument is never read, so the line must end right after the
        // event id.
        evtReport(EVT_ERROR, 0xC0000004, -1, "ignored");
        thTermThreadLocals();
    }).join();
    const std::string text = events();
    EXPECT_EQ(countMatchingLines(text, "\t0xC0000003\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10$"), 1) << text;
    EXPECT_EQ(countMatchingLines(text, "\t0xC0000004$"), 1) << text;
}

TEST_F(EventLog, CrashReportNeedsNoThreadState) {
    ASSERT_EQ(evtPrepareCrashReport(), 1);
    // evtReportCrash makes no thread record, so there is nothing to release at the end of this
    // thread.
    std::thread([] { evtReportCrash(0xC0000009, "fault at 0x0"); }).join();
    EXPECT_EQ(countMatchingLines(events(), std::string(kStamp) + "error\t0xC0000009\tfault at 0x0$"), 1)
        << events();
}

}  // namespace
}  // namespace kalvo::test
