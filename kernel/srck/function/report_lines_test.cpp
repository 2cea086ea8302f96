// The report page image's line buffer over a harness level, writing to the recording device and
// to real files through the plain-output file device.
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/function/report_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/terminal/report_quote.h"
#include "tests/support/lgcharness.h"
#include "tests/support/report_devices.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

using Event = RecordingDevice::Event;

// Drives the line buffer through its public functions and compares what reaches the device, as
// text, blank counts and form feeds, with expected events. The fixture opens the buffer on its own
// ReportDevice and closes it after each test. Most tests use a recorder, while the delimited and
// plain file tests also read real files back. Moves, heading mode, pausing, failed writes, XML and
// double mode each have a test, and repQuoteField is tested on its own.
Event line(int blanks, const std::string& text) { return {false, blanks, text}; }
Event ff() { return {true, 0, ""}; }

// Turns the events into one string, so that a failed comparison shows both sequences in full.
std::string trace(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events) out += describe(e) + "\n";
    return out;
}

void put(const std::string& text, int col, int limit = -1, int kind = 0) {
    lbPut(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), kind, limit, col);
}

class LineBuffer : public TempRootTest {
protected:
    void open(int depth, int width, int pause = 0, int pagelines = 0) {
        ASSERT_EQ(lbInit(depth, width, &device, pause, pagelines, 0, LevelJump::kFunctionExit), 0);
    }
    void TearDown() override {
        // The buffer points to the fixture's device, so it is closed while that device still
        // exists. A second lbFree after a test's own does no harm.
        lbFree();
        TempRootTest::TearDown();
    }
    lgctest::Harness harness;
    ReportDevice device;
};

TEST_F(LineBuffer, TheRingMovesWithinItsDepthAndReturnsToTheMark) {
    RecordingDevice rec;
    open(3, 10);
    LineBuf& b = threadContext().lineBuf;
    EXPECT_EQ(b.lbring, 7);
    put("L0", 1);
    lbNewLines(2);
    put("L2", 1);
    EXPECT_EQ(lbMove(5), 1);  // more than depth + 1
    EXPECT_EQ(lbCurrentSlot(), 2);
    EXPECT_EQ(lbMove(-5), 1);
    EXPECT_EQ(lbMove(4), 0);  // lines 3 to 6
    EXPECT_EQ(lbCurrentSlot(), 6);
    put("L6", 1);
    EXPECT_EQ(lbMove(0), 0);  // back to line 2, the mark cleared
    EXPECT_EQ(lbCurrentSlot(), 2);
    EXPECT_EQ(b.lbmark, -1);
    put("x", 4);  // on line 2 again
    lbNewLines(4);
    EXPECT_EQ(lbMove(4), 0);  // line 10: round the ring to slot 3; lines 0 to 3 written first
    EXPECT_EQ(lbCurrentSlot(), 3);
    put("L10", 1);
    EXPECT_EQ(lbPrintLines(100), 1);  // held at the mark, line 6
    EXPECT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(lbMove(0), 0);
    lbNewLines(4);
    EXPECT_EQ(lbPrintLines(100), 0);
    EXPECT_EQ(trace(rec.events), trace({line(0, "L0        \n"), line(1, "L2 x      \n"),
                                        line(3, "L6        \n"), line(3, "L10       \n")}));
}

TEST_F(LineBuffer, BlankLinesTravelWithTheNextTextLine) {
    RecordingDevice rec;
    open(5, 4);
    lbNewLines(3);
    put("abcdef", 1);  // cut at the width
    EXPECT_EQ(lbPrintLines(10), 0);
    lbNewLines(1);
    put("z", 4);
    // The form feed goes to the device at once while "z" still waits in the ring, so it comes
    // before "z" in the events.
    lbFormFeed();
    EXPECT_EQ(lbPrintLines(10), 0);
    lbDeviceFlush();
    EXPECT_EQ(trace(rec.events), trace({line(3, "abcd\n"), ff(), line(0, "   z\n")}));
    EXPECT_EQ(fnSeamCalls().back(), "repFlush");
}

TEST_F(LineBuffer, TextsOverlayAndStopAtTheLimitAndTheEdge) {
    struct Case {
        std::vector<std::pair<std::string, int>> texts;  // text, column
        int limit;
        std::string written;
    } cases[] = {
        {{{"hello", 1}, {"XY", 2}}, -1, "hXYlo   "},
        {{{"hello", 6}}, -1, "     hel"},
        {{{"hello", 3}}, 2, "  he    "},
        {{{"a", 8}}, -1, "       a"},
        {{{"b", 9}}, -1, ""},  // beyond the width: nothing
    };
    for (const Case& c : cases) {
        RecordingDevice rec;
        open(1, 8);
        for (const auto& [text, col] : c.texts) put(text, col, c.limit);
        lbPrintLines(1);
        lbFree();
        // A text beyond the width leaves the current line empty, and lbPrintLines does not write
        // an empty current line.
        if (c.written.empty())
            EXPECT_TRUE(rec.events.empty()) << trace(rec.events);
        else
            EXPECT_EQ(trace(rec.events), trace({line(0, c.written + "\n")})) << c.texts[0].first;
    }
}

TEST_F(LineBuffer, HeadingLinesGoStraightToTheDeviceBetweenBodyLines) {
    RecordingDevice rec;
    open(2, 6);
    put("body1", 1);
    lbPrintLines(5);
    lbSetMode(1);
    put("head", 1);
    lbNewLines(2);  // the heading line and one blank after it
    put("foot", 2);
    // One advance is the line's own terminator, so no blank waits and "body2" follows with a count
    // of 0.
    lbFlushCurrent(1);
    lbSetMode(2);
    lbNewLines(1);
    put("body2", 1);
    lbPrintLines(5);
    EXPECT_EQ(trace(rec.events), trace({line(0, "body1 \n"), line(0, "head  \n"), line(1, " foot \n"),
                                        line(0, "body2 \n")}));
}

TEST_F(LineBuffer, CarriedLinesAreSkippedToAndKept) {
    RecordingDevice rec;
    open(4, 5);
    lbNewLines(2);
    put("c1", 1);
    lbNewLines(1);
    put("c2", 1);
    EXPECT_EQ(lbHasText(), 1);
    EXPECT_EQ(lbSkipEmpty(), 1);  // c1 and the current line c2
    EXPECT_EQ(lbPrintLines(1), 1);
    EXPECT_EQ(lbPrintLines(1), 0);
    EXPECT_EQ(trace(rec.events), trace({line(0, "c1   \n"), line(0, "c2   \n")}));
}

TEST_F(LineBuffer, PausingPromptsOnceEveryTerminalPage) {
    RecordingDevice rec;
    open(2, 3, 1, 5);
    // Each pause prompts through the field input; a scripted answer counts them.
    static int prompts;
    // The static counter outlives a run, so a repeated run in the same process has to start from
    // 0.
    prompts = 0;
    struct Script {
        CrtinScript before = setCrtinScript([](int withField) { prompts += withField == 0; });
        // Puts the earlier script back however the test is left.
        ~Script() { setCrtinScript(before); }
    } script;
    auto pauses = [] { return prompts; };
    for (int i = 0; i < 12; ++i) {
        put("x", 1);
        lbPrintLines(1);
        lbNewLines(1);
    }
    // Twelve lines on pages of 5 fill two pages and leave 2 lines on the third.
    EXPECT_EQ(pauses(), 2);
    lbNewLines(2);
    put("y", 1);
    lbPrintLines(5);  // 3 blank lines and one: 2 + 4 passes the third page
    EXPECT_EQ(pauses(), 3);
    // With pausing on, the end of output prompts once more even though no further line was
    // written.
    lbDeviceFlush();
    EXPECT_EQ(pauses(), 4);
}

TEST_F(LineBuffer, AFailedWriteLeavesByTheFunctionExit) {
    RecordingDevice rec;
    // The first write succeeds and the second fails, so only "a" is recorded.
    rec.failWrite = 2;
    open(2, 3);
    put("a", 1);
    lbPrintLines(1);
    lbNewLines(1);
    put("b", 1);
    try {
        lbPrintLines(1);
        // Reached only when the failed write did not throw.
        ADD_FAILURE() << "no exit";
    } catch (const LevelJump& j) {
        EXPECT_EQ(j.kind, LevelJump::kFunctionExit);
        EXPECT_EQ(j.value, -1);
    }
    EXPECT_EQ(rec.events.size(), 1u);
}

TEST_F(LineBuffer, XmlOutputPlacesNothingAndWritesNoFormFeed) {
    RecordingDevice rec;
    device.outputMode = 2;
    open(2, 10);
    // In XML mode lbPut returns without placing anything, so the line stays empty and printing
    // finds nothing.
    put("text", 1);
    lbFormFeed();
    lbNewLines(1);
    EXPECT_EQ(lbPrintLines(5), 0);
    EXPECT_TRUE(rec.events.empty()) << trace(rec.events);
}

TEST_F(LineBuffer, DoubleModePositionsTakeTwoCells) {
    RecordingDevice rec;
    open(1, 8);
    threadContext().lineBuf.lbdouble = 1;
    // lbInit cleared the line with lbdouble 0, so it is cleared again to get flag 3 on its odd
    // cells.
    lbClearLine(lbCurrentSlot());
    // The limit of 3 characters is 6 cells. The two cells left are one position, which gives the
    // single blank after "abc".
    put("abc", 1, 3);
    lbPrintLines(1);
    EXPECT_EQ(trace(rec.events), trace({line(0, "abc \n")}));  // 4 positions of 2 cells
}

// ---- delimited output through the file device ---------------------------------------------------

class DelimitedLines : public LineBuffer {
protected:
    std::string csvPath() { return root() + "/report.csv"; }
};

TEST_F(DelimitedLines, RecordsHoldTheirTextsWholeInColumnOrder) {
    struct Case {
        std::vector<std::pair<std::string, int>> texts;
        std::string file;
        std::vector<std::string> fields;
    } cases[] = {
        {{{"ab,c", 1}}, "\"ab,c\"\n", {"ab,c"}},
        {{{"A", 1}, {" B", 10}, {"x\"y", 20}, {"", 30}}, "A,\" B\",\"x\"\"y\",\n", {"A", " B", "x\"y", ""}},
        {{{"second", 20}, {"first", 3}}, "first,second\n", {"first", "second"}},
        {{{std::string(60, 'w'), 5}}, std::string(60, 'w') + "\n", {std::string(60, 'w')}},
        {{{"a\r\nb", 1}, {"c ", 2}}, "\"a\r\nb\",\"c \"\n", {"a\r\nb", "c "}},
    };
    for (const Case& c : cases) {
        device.outputMode = 1;
        {
            FileDevice file(csvPath());
            open(2, 40);
            // The width of 40 only bounds the column here: the text of 60 characters is written
            // whole.
            for (const auto& [text, col] : c.texts) put(text, col);
            lbNewLines(2);  // blank lines write nothing in delimited output
            lbFormFeed();
            lbPrintLines(5);
            lbFree();
            EXPECT_EQ(file.contents(), c.file);
        }
        const auto rows = readCsv(csvPath());
        ASSERT_EQ(rows.size(), 1u) << c.file;
        EXPECT_EQ(rows[0], c.fields);
    }
}

TEST_F(DelimitedLines, ALongerDelimiterAndNumbers) {
    device.outputMode = 1;
    memcpy(device.delimiter, "||", 2);
    device.delimiterLength = 2;
    RecordingDevice rec;
    open(1, 20);
    // The number is 8 characters long and reaches column 8, where the next text starts. Delimited
    // fields do not overlay each other, so both are kept whole.
    put("  12.50 ", 1, -1, 3);
    // A single bar is only part of the delimiter "||", so this text needs no quotes, unlike the
    // next one.
    put("a|b", 8);
    put("a||b", 12);
    lbPrintLines(1);
    EXPECT_EQ(trace(rec.events), trace({line(0, "12.50||a|b||\"a||b\"\n")}));
}

// The delimiter is a semicolon. Outer blanks make a plain text quoted, but with the number flag
// they are dropped first, so "  -3.25  " comes out bare and a blank number comes out empty.
TEST(ReportQuote, QuotesWhatAReaderWouldMisread) {
    struct Case {
        std::string text;
        bool number;
        std::string out;
    } cases[] = {
        {"plain", false, "plain"}, {"", false, ""}, {" lead", false, "\" lead\""}, {"trail ", false, "\"trail \""},
        {"a;b", false, "\"a;b\""}, {"q\"", false, "\"q\"\"\""}, {"cr\r", false, "\"cr\r\""},
        {"lf\n", false, "\"lf\n\""}, {"  -3.25  ", true, "-3.25"}, {"   ", true, ""},
        {"\xC3\xA9t\xC3\xA9 ", false, "\"\xC3\xA9t\xC3\xA9 \""},
    };
    for (const Case& c : cases) {
        std::string out;
        repQuoteField(out, reinterpret_cast<const uint8_t*>(c.text.data()), int(c.text.size()),
                      reinterpret_cast<const uint8_t*>(";"), 1, c.number);
        EXPECT_EQ(out, c.out) << c.text;
    }
}

TEST_F(LineBuffer, PlainFileHasLineFeedsAndFormFeeds) {
    const std::string path = root() + "/report.txt";
    FileDevice file(path);
    open(3, 4);
    put("a", 1);
    lbNewLines(3);
    put("b", 2);
    lbPrintLines(10);
    // Called after "b" is printed, so the form feed stands between the two pages.
    lbFormFeed();
    lbNewLines(1);
    put("c", 4);
    lbPrintLines(10);
    lbFree();
    EXPECT_EQ(file.contents(), "a   \n\n\n b  \n\f   c\n");
}

}  // namespace
}  // namespace kalvo::test
