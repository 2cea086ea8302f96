// The print line of an update function over the real type 8 file device: page breaks with the
// standard heading, the function option bits, absolute line codes and continuous output (golden
// texts written by hand), and delimited records read back by Python's csv module.
#include "kernel/srck/function/report_print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/lgcharness.h"
#include "tests/support/report_devices.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

const std::string kHeading = "001  CUSTLIST 02/03/26 09:05  PAGE ";

void put(const std::string& text, int column = 1) {
    repPutTextAt(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0, column, int(text.size()));
}

// The tests share the session's one device and the thread's print state, so SetUp brings both to a
// known start: 10 lines of 40 columns, page number 0 and no page begun. A test then opens a device
// object, places text, writes what is still held with repPutLine or repFlushBuf, and compares what
// the device received.
class PrintLine : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        sessionSeams().now = reportClock;
        ZMStrAssignSz(sysVarStr(SV_COMP), "001");
        ZMStrAssignSz(sysVarStr(SV_LFUNCT), "CUSTLIST");
        itoN(0, sysVarNum(SV_DTFMT));
        itoN(0, sysVarNum(SV_PAGE));
        repDevReset(sessionReportDevice(), true);
        sessionReportDevice().nLinesPPage = 10;
        sessionReportDevice().nCharsPerLine = 40;
        loadState().pageLength = 10;
        loadState().pageWidth = 40;
        repPrintReset();
    }
    void TearDown() override {
        rptLineBufsFree();
        repBufFree(sessionReportDevice());
        sessionSeams().now = nullptr;
        TempRootTest::TearDown();
    }
    // Lines "L<from>" to "L<to>", each after a line code of 1.
    static void lines(int from, int to) {
        // The advance comes before the text, so the last line is left pending and the caller has
        // to write it with repPutLine.
        for (int i = from; i <= to; ++i) {
            repSkipLines(repAdvance(1));
            put("L" + std::to_string(i));
        }
    }
    static std::string body(int from, int to) {
        std::string s;
        for (int i = from; i <= to; ++i) s += "L" + std::to_string(i) + "\n";
        return s;
    }
    lgctest::Harness harness;
};

TEST_F(PrintLine, PagesBreakWithTheHeadingAndTheOptionBits) {
    struct Case {
        const char* what;
        int bit;
        std::string expected;
    } cases[] = {
        {"standard", 0, "\f" + kHeading + "1\n" + body(1, 9) + "\f" + kHeading + "2\n" + body(10, 12)},
        {"bare breaks", 235, "\f" + body(1, 10) + "\f" + body(11, 12)},
        {"no heading", 236, "\f\n" + body(1, 9) + "\f\n" + body(10, 12)},
        {"one eject skipped", 237, kHeading + "1\n" + body(1, 9) + "\f" + kHeading + "2\n" + body(10, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        itoN(0, sysVarNum(SV_PAGE));
        repPrintReset();
        if (c.bit) fnlSetBit(harness.level(), c.bit, true);
        {
            FileDevice file(path("print.txt"));
            lines(1, 12);
            repPutLine();
            EXPECT_EQ(file.contents(), c.expected);
        }
        if (c.bit) fnlSetBit(harness.level(), c.bit, false);
        EXPECT_FALSE(fnlBit(harness.level(), 237));
    }
}

TEST_F(PrintLine, AnAbsoluteLineBelowTheCurrentBreaksAndLengthZeroNeverDoes) {
    {
        FileDevice file(path("abs.txt"));
        lines(1, 3);
        repSkipLines(repAdvance(0x80 | 7));  // down to line 7
        put("AT7");
        repSkipLines(repAdvance(0x80 | 3));  // below the current line: a new page first
        put("AT3");
        repPutLine();
        EXPECT_EQ(file.contents(), "\f" + kHeading + "1\n" + body(1, 3) + "\n\nAT7\n\f" + kHeading + "2\n\nAT3\n");
    }
    // Both lengths have to be 0, since the function's would otherwise stand in for the device's.
    // No form feed or heading appears then, and the first advance gives one bare line feed.
    sessionReportDevice().nLinesPPage = 0;
    loadState().pageLength = 0;
    repPrintReset();
    FileDevice file(path("cont.txt"));
    lines(1, 3);
    repPutLine();
    EXPECT_EQ(file.contents(), "\n" + body(1, 3));
}

// From column 30, a line of 40 columns has room for 11 of the 60 characters, while a bus session
// writes all 60, up to column 89.
TEST_F(PrintLine, ABusSessionsLineEndsOnlyWithItsCells) {
    const std::string wide(60, 'w');
    struct Case {
        bool bus;
        int column;
        std::string line;
    } cases[] = {
        {false, 30, std::string(29, ' ') + std::string(11, 'w')},  // cut at the page width of 40
        {true, 30, std::string(29, ' ') + wide},
        {true, 2047, std::string(2046, ' ') + "w"},                 // the last cell
        {true, 2048, ""},                                           // beyond the cells
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + (c.bus ? " bus" : ""));
        busState().socket = c.bus ? 5 : -1;
        repPrintReset();
        RecordingDevice rec;
        repPutTextAt(reinterpret_cast<const uint8_t*>(wide.data()), int(wide.size()), 0, c.column, int(wide.size()));
        repPutLine();
        // Restored before the assertions, because a failing ASSERT leaves the test at once and
        // later tests would run as a bus session.
        busState().socket = -1;
        // Text wholly past the cells leaves no line pending, so repPutLine makes no device call.
        if (c.line.empty()) {
            EXPECT_TRUE(rec.events.empty());
            continue;
        }
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].text, c.line + "\n");
    }
}

// An item with an outer blank, a quote, a line break or the delimiter in use is quoted, and its
// inner quotes are doubled. In the comma file the semicolon and tab items therefore stay bare.
TEST_F(PrintLine, DelimitedRecordsQuoteWhatAReaderWouldMisread) {
    ReportDevice& d = sessionReportDevice();
    struct Case {
        char delimiter;
        std::string file;
    } cases[] = {{',', "comma.csv"}, {';', "semi.csv"}, {'\t', "tab.csv"}};
    const std::vector<std::string> items = {"a b", " a", "b ", "x\"y", "c,d", "l1\r\nl2", "p;q", "t\tu"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        d.outputMode = 1;
        d.delimiter[0] = uint8_t(c.delimiter);
        d.delimiterLength = 1;
        repPrintReset();
        ASSERT_EQ(repBufInit(d), 0);
        FileDevice file(path(c.file));
        for (int record = 0; record < 3; ++record) {
            repMarkRecord();
            for (const std::string& item : items) put(item);
            // Kind 3 drops the five leading blanks of the display form, so the number arrives as
            // 5.00 without quotes.
            const std::string number = "     5.00";
            repPutTextAt(reinterpret_cast<const uint8_t*>(number.data()), int(number.size()), 3, 1, 9);
        }
        // No later item begins a fourth record, so the third needs this call to get its line end.
        repFlushBuf();
        const std::string written = file.contents();
        if (c.delimiter == ',') {
            const std::string line = "a b,\" a\",\"b \",\"x\"\"y\",\"c,d\",\"l1\r\nl2\",p;q,t\tu,5.00\n";
            EXPECT_EQ(written, line + line + line);
        }
        const auto rows = readCsv(path(c.file), c.delimiter);
        ASSERT_EQ(rows.size(), 3u);
        std::vector<std::string> want = items;
        want.push_back("5.00");
        for (const auto& row : rows) EXPECT_EQ(row, want);
    }
}

// The 70,000-byte item exceeds the 64,000-byte buffer, so parts of the record are written before
// it is complete; only repFlushBuf may add the line end. The comma comes from the device's reset
// state, as no delimiter is set here.
TEST_F(PrintLine, AnItemLongerThanTheBufferStaysInItsRecord) {
    ReportDevice& d = sessionReportDevice();
    d.outputMode = 1;
    ASSERT_EQ(repBufInit(d), 0);
    FileDevice file(path("long.csv"));
    repMarkRecord();
    put("first");
    const std::string big(70000, 'z');
    put(big);
    repFlushBuf();
    EXPECT_EQ(file.contents(), "first," + big + "\n");
    EXPECT_EQ(readCsv(path("long.csv")), (std::vector<std::vector<std::string>>{{"first", big}}));
}

TEST_F(PrintLine, AFailedWriteLeavesTheFunctionWithMinusOne) {
    RecordingDevice rec;
    rec.failWrite = 1;
    // This only fills cells; the device is first called by repPutLine, so the exit has to come
    // from there.
    put("x");
    try {
        repPutLine();
        ADD_FAILURE() << "no exit";
    } catch (const LevelJump& j) {
        EXPECT_EQ(j.kind, LevelJump::kFunctionExit);
        EXPECT_EQ(j.value, -1);
    }
    EXPECT_EQ(reportDeviceSession().repStatus, -1);
}

}  // namespace
}  // namespace kalvo::test
