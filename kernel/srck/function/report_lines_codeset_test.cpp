// The line buffer's cells in a multi-byte session code set (UTF-8 from a real CODESET file).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/report_lines.h"
#include "kernel/srck/function/report_print.h"
#include "kernel/srck/terminal/report_device.h"
#include "tests/support/codeset_writer.h"
#include "tests/support/report_devices.h"

namespace kalvo::test {
namespace {

// Checks in UTF-8 sessions that characters of several bytes or two columns are placed whole and
// leave no half behind when overwritten. The fixture writes the code set records to disk before a
// session starts, so that csSetSession can choose UTF8. One test drives the line buffer through
// lines(), the other drives the print line through repPutTextAt and repPutLine. Both run tables of
// texts with columns and compare the recorded bytes with the expected line.
class MultiByteLines : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeSessionFiles();
        writeZanFile(zanpath, "CODESET", kCsKeyLength, standardCodeSetRecords("UTF8"));
    }
    // Runs `body` in a UTF-8 session with the line buffer open (one line of `width` columns
    // written to a recording device) and answers the written lines.
    std::vector<std::string> lines(int width, const std::function<void()>& body) {
        std::vector<std::string> written;
        runSession("", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            csInit();
            csSetSession("UTF8");
            // With one-byte cells lbPut would take its plain copy and the cases would not reach
            // the code under test.
            ASSERT_GT(csSessionWidth(), 1);
            RecordingDevice rec;
            ReportDevice device;
            ASSERT_EQ(lbInit(1, width, &device, 0, 0, 0, LevelJump::kFunctionExit), 0);
            body();
            // Three is more than enough, as printing ends after the current line, the only one
            // used here.
            lbPrintLines(3);
            lbFree();
            // The recorder ends with the session body, so its texts are copied out here.
            for (const auto& e : rec.events) written.push_back(e.text);
        });
        return written;
    }
};

void put(const std::string& text, int col) {
    lbPut(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0, -1, col);
}

const std::string kE = "\xC3\xA9";          // é, one column
const std::string kKan = "\xE6\xBC\xA2";    // 漢, two columns

// In 4 columns, two wide characters have the flags 2, 1, 2, 1. A "z" at column 2 meets a 1, so
// cell 0 is blanked and the second character stays. With "zz" the text also covers that
// character's first cell, so its last cell is blanked too.
TEST_F(MultiByteLines, CharactersTakeTheirCellsAndCutOnesAreRepaired) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> texts;
        std::string written;
    } cases[] = {
        {"one cell of two bytes", {{"x" + kE + "y", 1}}, "x" + kE + "y \n"},
        {"a wide character", {{kKan + "a", 2}}, " " + kKan + "a\n"},
        {"the second cell would pass the width", {{"ab" + kKan, 3}}, "  ab\n"},
        {"a text over its second cell", {{kKan + kKan, 1}, {"z", 2}}, " z" + kKan + "\n"},
        {"a text over its first cell", {{kKan + kKan, 1}, {"zz", 2}}, " zz \n"},
        {"a character cut by the value's end", {{"a" + kKan.substr(0, 2), 1}}, "a   \n"},
    };
    for (const Case& c : cases) {
        const auto written = lines(4, [&] {
            for (const auto& [text, col] : c.texts) put(text, col);
        });
        // Stops the test before an element is read from an empty list.
        ASSERT_EQ(written.size(), 1u) << c.what;
        EXPECT_EQ(written[0], c.written) << c.what;
    }
}

// The print line of update functions in the same session code set: a character takes its display
// width (two cells a column with cndopt), and a character is never written in part.
TEST_F(MultiByteLines, ThePrintLinePlacesCharactersByTheirDisplayWidth) {
    const std::string wide2 = "\xE6\x9C\xAC";
    struct Item {
        std::string text;
        int column, width;
    };
    struct Case {
        const char* what;
        bool doubled;
        std::vector<Item> items;
        // Expected without the line feed. The print line is not filled up to the page width, but a
        // blank left by an overwritten wide character stays, as in "a ".
        std::string line;
    } cases[] = {
        {"one-column characters", false, {{kE + kE, 1, 2}, {"x", 4, 1}}, kE + kE + " x"},
        {"a wide character", false, {{kKan + "a", 1, 3}}, kKan + "a"},
        {"the field width stops a wide character", false, {{kKan + wide2, 1, 3}}, kKan},
        {"the page edge stops a wide character", false, {{"a", 1, 1}, {kKan, 40, 2}}, "a"},
        {"its second cell overwritten", false, {{kKan, 1, 2}, {"a", 2, 1}}, " a"},
        {"its first cell overwritten", false, {{kKan, 1, 2}, {"a", 1, 1}}, "a "},
        {"a character cut by the text's end", false, {{"a" + kKan.substr(0, 2), 1, 3}}, "a"},
        {"doubled columns", true, {{kE, 1, 1}, {"b", 2, 1}}, kE + "b"},
        {"a doubled wide character", true, {{kKan, 1, 2}, {"c", 3, 1}}, kKan + "c"},
    };
    runSession("", [&] {
        prepareSessionData(0, "OP1", "X01", true);
        csInit();
        csSetSession("UTF8");
        ASSERT_GT(csSessionWidth(), 1);
        ReportDevice& device = sessionReportDevice();
        repDevReset(device, true);
        // The page edge case rests on this: a two-column character at column 40 would need column
        // 41.
        device.nCharsPerLine = 40;
        device.nLinesPPage = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Each case starts with new buffers and sets cndopt before repPrintReset, so no text
            // or column doubling carries over from the case before.
            rptLineBufsFree();
            device.cndopt = c.doubled ? 1 : 0;
            repPrintReset();
            RecordingDevice rec;
            for (const Item& item : c.items)
                repPutTextAt(reinterpret_cast<const uint8_t*>(item.text.data()), int(item.text.size()), 0, item.column,
                             item.width);
            repPutLine();
            ASSERT_EQ(rec.events.size(), 1u);
            EXPECT_EQ(rec.events[0].text, c.line + "\n");
        }
        // Releases the buffers of the last case, as the loop frees only at its start.
        rptLineBufsFree();
    });
}

}  // namespace
}  // namespace kalvo::test
