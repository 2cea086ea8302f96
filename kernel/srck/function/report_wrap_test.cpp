// The wrap queue over a harness level, printing through the page engine in continuous output
// (page length 0) to the recording device.
#include "kernel/srck/function/report_wrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/function/report_lines.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/terminal/report_device.h"
#include "tests/support/lgcharness.h"
#include "tests/support/report_devices.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

// A lineLimit of 0 sets no limit on the printed lines. The tests use two values of flags4: 1 keeps
// the entry out of the counted ones, 2 cuts at the width without looking for a blank.
WrapField field(int column, int width, int lineLimit = 0, int flags4 = 0) {
    WrapField f;
    f.column = uint8_t(column);
    f.width = uint16_t(width);
    f.lineLimit = uint8_t(lineLimit);
    f.flags4 = uint8_t(flags4);
    return f;
}

void queue(const WrapField& f, const std::string& text) {
    textQueueText(f, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0);
}

class WrapQueueTest : public TempRootTest {
protected:
    // ASSERT_EQ inside a helper returns from the helper alone: a failed start is reported, but the
    // calling test goes on.
    void begin(int width) {
        layout.pageLength = 0;
        layout.pageWidth = uint8_t(width);
        ASSERT_EQ(rptbegin(&layout, &device, 0, LevelJump::kFunctionExit), 0);
    }
    // Ends the report and answers the written lines without their trailing blanks; the report
    // starts with its one form feed.
    std::vector<std::string> end() {
        rptend();
        std::vector<std::string> lines;
        EXPECT_FALSE(rec.events.empty());
        for (size_t i = 0; i < rec.events.size(); ++i) {
            const auto& e = rec.events[i];
            // The form feed must be the first event and no later one; a second would mean a page
            // change in continuous output.
            EXPECT_EQ(e.formFeed, i == 0) << describe(e);
            if (e.formFeed) continue;
            // Blank lines arrive as a count on the event of the next text line, so they are
            // unfolded in front of it.
            for (int b = 0; b < e.blankLines; ++b) lines.push_back("");
            std::string t = e.text.substr(0, e.text.size() - 1);
            // On a line of blanks find_last_not_of gives npos, npos + 1 is 0, and the erase leaves
            // an empty string.
            t.erase(t.find_last_not_of(' ') + 1);
            lines.push_back(t);
        }
        return lines;
    }
    void TearDown() override {
        // A failed ASSERT leaves a test before it reaches end(); the report must not stay active
        // into the next test.
        if (rptActive()) rptend();
        TempRootTest::TearDown();
    }
    lgctest::Harness harness;
    RecordingDevice rec;
    ReportDevice device;
    RptLayout layout;
};

using Lines = std::vector<std::string>;

// Width 8 on "aaaa bbbbbb cc": the first eight characters are "aaaa bbb", the last blank among
// them is the fifth, so "aaaa" is printed and the next line starts at the b's. With flags4 2 the
// same value is cut after the eighth character, inside the word. A lineLimit of 2 drops "eeee".
TEST_F(WrapQueueTest, ValuesBreakAtTheWidthAfterTheLastBlank) {
    struct Case {
        const char* text;
        WrapField f;
        Lines lines;
    } cases[] = {
        {"aaaa bbbb cccc dddd eeee", field(1, 10), {"aaaa bbbb", "cccc dddd", "eeee"}},
        {"aaaa bbbbbb cc", field(1, 8), {"aaaa", "bbbbbb", "cc"}},
        {"aaaa bbbbbb cc", field(1, 8, 0, 2), {"aaaa bbb", "bbb cc"}},
        {"aaaa bbbb cccc dddd eeee", field(1, 10, 2), {"aaaa bbbb", "cccc dddd"}},
        {"ab\r\ncd", field(3, 10), {"  ab", "  cd"}},
        {"ab\ncd\r\n\r\nef", field(1, 10), {"ab", "cd", "", "ef"}},
        {"ab\rcd\tx", field(1, 10), {"ab cd x"}},
        {"abcdefghijkl", field(1, 5), {"abcde", "fghij", "kl"}},
    };
    for (const Case& c : cases) {
        // The cases share one recording device, so the lines of the case before must go first.
        rec.events.clear();
        begin(12);
        queue(c.f, c.text);
        textQueueFlushAll();
        EXPECT_EQ(end(), c.lines) << c.text;
    }
}

TEST_F(WrapQueueTest, ValuesOfSeveralFieldsShareTheLines) {
    begin(20);
    // "one two three" needs three lines at width 5 and "alpha beta" two at width 6, so the last
    // line holds the first field alone.
    queue(field(1, 5), "one two three");
    queue(field(10, 6), "alpha beta");
    textQueueFlushAll();
    EXPECT_EQ(end(), (Lines{"one      alpha", "two      beta", "three"}));
}

TEST_F(WrapQueueTest, AnEleventhValueIsReportedAndNotPrinted) {
    begin(40);
    // Ten fields of width 3 at columns 1, 4, ... 28 fill the queue; each value takes two lines,
    // "ab" and "cd".
    for (int i = 0; i < 10; ++i) queue(field(1 + 3 * i, 3), "ab cd");
    EXPECT_EQ(harness.errorNumbers(), std::vector<int>{});
    queue(field(34, 6), "ZZZZZZZZZZZZZZ");
    EXPECT_EQ(harness.errorNumbers(), std::vector<int>{716});
    // wqmax is the index of the last entry, not a count: ten entries give 9.
    EXPECT_EQ(threadContext().wrapQueue.wqmax, 9);
    textQueueFlushAll();
    const Lines lines = end();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find('Z'), std::string::npos);
    EXPECT_EQ(lines[1], "cd cd cd cd cd cd cd cd cd cd");
}

TEST_F(WrapQueueTest, FlushingToAnLsEntryLeavesOlderValues) {
    begin(20);
    rptSetLs(1, 0);
    queue(field(1, 4, 0, 1), "old1 old2 old3 old4 old5 old6");  // not counted
    rptNewLine();
    rptQueueOpen(0, 3, 1);
    queue(field(10, 4), "new1 new2 new3");
    const int opened = rptQueueFind(1, 0);
    EXPECT_EQ(opened, 2);
    textQueueFlushTo(1, 0);
    const WrapQueue& q = threadContext().wrapQueue;
    EXPECT_EQ(q.wqcount, 0);
    // An ASSERT, since the next line reads entry 0, which must still be there.
    ASSERT_EQ(q.wqmax, 0);  // the older value is still queued
    EXPECT_GT(q.entries[0].len - q.entries[0].pos, 0);
    textQueueFlushAll();
    // rptNewLine moved on without the queue: the older value's second line waits for the next step.
    EXPECT_EQ(end(), (Lines{"old1", "         new1", "old2     new2", "old3     new3", "old4", "old5", "old6"}));
}

TEST_F(WrapQueueTest, ContinuousOutputWritesEveryLineAfterOneFormFeed) {
    begin(10);
    // The page number is set after the start. It ends at 5: 300 printed lines and 42 blank ones
    // raise it once, for the single form feed.
    itoN(4, sysVarNum(SV_PAGE));
    for (int i = 1; i <= 300; ++i) {
        const std::string t = std::to_string(i);
        rptPrint(reinterpret_cast<const uint8_t*>(t.data()), int(t.size()), 0, -1, 1, 0, 0);
        rptNewLine();
        if (i % 7 == 0) rptNewLine();
    }
    EXPECT_EQ(Ntoi(sysVarNum(SV_PAGE)), 5);
    const Lines lines = end();
    Lines expected;
    for (int i = 1; i <= 300; ++i) {
        expected.push_back(std::to_string(i));
        if (i % 7 == 0 && i < 300) expected.push_back("");
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(std::count_if(rec.events.begin(), rec.events.end(), [](const auto& e) { return e.formFeed; }), 1);
}

TEST_F(WrapQueueTest, TheStandardHeadingLine) {
    ZMStrBuffer<8> name;
    ZMStrAssignSz(name.get(), "CUSTLIST");
    // The name lives in a buffer of this test, so the level's own pointer is put back at the end.
    ZMStr* const ownName = harness.level().fnname;
    harness.level().fnname = name.get();
    // A fixed clock keeps the date and time in the expected lines constant.
    sessionSeams().now = reportClock;
    ZMStrAssignSz(sysVarStr(SV_COMP), "001");
    struct Case {
        int width, dateOrder, page;
        // The heading needs 40 columns: at 39 nothing is printed, at 44 the four extra blanks go
        // in front of the date. The page number is left-aligned in five columns.
        std::string line;  // "" nothing
    } cases[] = {
        {40, 0, 1, "001  CUSTLIST 02/03/26 09:05  PAGE 1    "},
        {40, 1, 12, "001  CUSTLIST 03/02/26 09:05  PAGE 12   "},
        {44, 2, 3, "001  CUSTLIST     26-02-03 09:05  PAGE 3    "},
        {39, 0, 1, ""},
    };
    for (const Case& c : cases) {
        rec.events.clear();
        itoN(c.dateOrder, sysVarNum(SV_DTFMT));
        itoN(c.page, sysVarNum(SV_PAGE));
        begin(c.width);
        lbSetMode(1);
        rptStdHeading(c.width);
        lbFlushCurrent(1);
        lbSetMode(2);
        rptend();
        if (c.line.empty()) {
            EXPECT_TRUE(rec.events.empty()) << c.width;
        } else {
            ASSERT_EQ(rec.events.size(), 1u);
            EXPECT_EQ(rec.events[0].text, c.line + "\n");
        }
    }
    sessionSeams().now = nullptr;
    harness.level().fnname = ownName;
}

}  // namespace
}  // namespace kalvo::test
