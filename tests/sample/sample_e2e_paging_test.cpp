// A paging screen over telnet: the sample, whose logon links to NUMPAGE instead of the menu.
// NUMPAGE pages NUMS, a small file of numbered records (its key is the two-digit record number),
// one record per screen row from row 5; the cursor waits on the page in the first field of the
// current record.
#include <gtest/gtest.h>

#include <string>

#include "tests/sample/sample_e2e.h"
#include "tests/support/support.h"
#include "tests/support/tmux_harness.h"
#include "tests/support/vterm_screen.h"

namespace kalvo::test {
namespace {

// The records added to the sample for the paging function: NUMS, NUMPAGE and its format.
const char kPagingRecords[] = R"(
record FILEHDR NUMS
  5 = 2
  6 = NUMS
record FILEDEF NUMS/001
  1 = NK
  2 = "#NO"
  3 = 2
  5 = NUMBER
  6 = 99
record FILEDEF NUMS/002
  1 = A
  2 = $TEXT
  3 = 20
  5 = ALPHA
isam NUMS key 2 record 40
data NUMS 1 | one
data NUMS 2 | two
data NUMS 3 | three
data NUMS 4 | four
data NUMS 5 | five
data NUMS 6 | six
data NUMS 7 | seven
data NUMS 8 | eight
record FUNCTDEF NUMPAGE
  1 = S
  10 = 0
record LSDEF NUMPAGE/01
  1 = A
  2 = L
  5 = Y
  6 = Y
  9 = 1
  10 = 2
  11 = 5
  12 = 16
  13 = 1
  24 = 1
  32 = L
record FILESPEC NUMPAGE/01/01
  1 = NUMS
  6 = 1
  7 = 1
record FLDSPEC NUMPAGE/001
  1 = "#NO"
  2 = 2
  11 = 1
  12 = 5
  13 = 2
record FLDSPEC NUMPAGE/002
  1 = $TEXT
  11 = 1
  12 = 10
  13 = 20
record HDR NUMPAGE/A/01
  1 = 1
  3 = 30
  5 = NUMBERED LINES
)";

// PICKNUM: a list field over NUMS. Its list LS (2, a selection list) shows each record's
// number and text in a list window below the field; the picked row's number is the reply.
const char kListRecords[] = R"(
record FUNCTDEF PICKNUM
  1 = S
  10 = 0
record LSDEF PICKNUM/01
  1 = A
  2 = A
  5 = Y
  9 = 1
  10 = 1
  32 = A
record LSDEF PICKNUM/02
  9 = 2
  10 = 3
  79 = S
record FILESPEC PICKNUM/02/01
  1 = NUMS
  2 = L
record FLDSPEC PICKNUM/001
  1 = $PICK
  11 = 3
  12 = 20
  13 = 2
  33 = 2
  36 = L
record FLDSPEC PICKNUM/002
  1 = "#NO"
  2 = 2
  11 = 1
  12 = 1
  13 = 2
record FLDSPEC PICKNUM/003
  1 = $TEXT
  11 = 1
  12 = 5
  13 = 20
record HDR PICKNUM/A/01
  1 = 1
  3 = 30
  5 = PICK A NUMBER
)";

class SamplePaging : public SampleEndToEnd {
protected:
    // The sample with `records` added and the logon linking to `function`.
    void buildLinked(const std::string& function, const std::string& records) {
        std::string text = readFile(kSample);
        const std::string link = "  2 = MAINMENU ";
        const size_t at = text.find(link);
        ASSERT_NE(at, std::string::npos);
        std::string to = "  2 = " + function;
        to.resize(link.size(), ' ');
        text.replace(at, link.size(), to);
        build(text + records);
    }
    void buildPaging() { buildLinked("NUMPAGE", kPagingRecords); }
    static std::string cursorText(TmuxPane& pane) {
        std::pair<int, int> at;
        withScreen(pane, [&](const VtermScreen& s) { at = s.cursor(); });
        return "cursor " + std::to_string(at.first) + "," + std::to_string(at.second) + "\n";
    }
    // The first screen row (from 0) that shows `text`, or -1.
    static int rowOf(TmuxPane& pane, const std::string& text) {
        int found = -1;
        withScreen(pane, [&](const VtermScreen& s) {
            for (int r = 0; r < 24 && found < 0; ++r)
                if (s.rowText(r).find(text) != std::string::npos) found = r;
        });
        return found;
    }
};

// The page shows the records one a row; "5" then DOWN at the command position moves the
// cursor five rows down the page, UP (with or without a count) back up, and a count past the
// last record stops on the last.
TEST_F(SamplePaging, ACountBeforeDownMovesTheCursorThatManyRows) {
    buildPaging();
    startServer();
    {
        TmuxPane pane(path("tmux"));
        logOn(pane);
        ASSERT_TRUE(shows(pane, "NUMBERED LINES")) << pane.capture() << traces();
        ASSERT_TRUE(shows(pane, "eight")) << pane.capture() << traces();
        const int first = rowOf(pane, "one");
        ASSERT_GE(first, 0) << pane.capture();
        for (int n = 2; n <= 8; ++n) {
            static const char* const names[] = {"", "", "two", "three", "four", "five", "six", "seven", "eight"};
            EXPECT_EQ(rowOf(pane, names[n]), first + n - 1) << names[n] << "\n" << pane.capture();
        }
        std::pair<int, int> start;
        ASSERT_TRUE(TmuxPane::waitFor([&] {
            withScreen(pane, [&](const VtermScreen& s) { start = s.cursor(); });
            return start.first == first;
        })) << cursorText(pane) << pane.capture() << traces();
        pane.sendText("5");
        pane.sendKeys({"Down"});
        EXPECT_TRUE(cursorAt(pane, first + 5, start.second)) << cursorText(pane) << pane.capture() << traces();
        // UP alone goes one row back; "3" UP three more.
        pane.sendKeys({"Up"});
        EXPECT_TRUE(cursorAt(pane, first + 4, start.second)) << cursorText(pane) << pane.capture();
        pane.sendText("3");
        pane.sendKeys({"Up"});
        EXPECT_TRUE(cursorAt(pane, first + 1, start.second)) << cursorText(pane) << pane.capture();
        // A count past the last record stops on it.
        pane.sendText("20");
        pane.sendKeys({"Down"});
        EXPECT_TRUE(cursorAt(pane, first + 7, start.second)) << cursorText(pane) << pane.capture();
        ASSERT_TRUE(pane.killProgram());
        EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") == 1; })) << out();
    }
    stopServer();
}

// A list field over NUMS: DOWN DOWN RET picks the list's third row, whose key becomes the
// field's reply; the session ends cleanly with the list kept for the field.
TEST_F(SamplePaging, DownDownRetInTheListWindowPicksTheThirdRow) {
    buildLinked("PICKNUM", std::string(kPagingRecords) + kListRecords);
    startServer();
    {
        TmuxPane pane(path("tmux"));
        logOn(pane);
        ASSERT_TRUE(shows(pane, "PICK A NUMBER")) << pane.capture() << traces();
        // The field shows the list's first key, the cursor on it.
        ASSERT_TRUE(cursorAt(pane, 2, 19)) << cursorText(pane) << pane.capture();
        EXPECT_EQ(row(pane, 2), std::string(19, ' ') + " 1") << pane.capture();
        pane.sendKeys({"Down"});
        pane.sendKeys({"Down"});
        pane.sendKeys({"Enter"});
        EXPECT_TRUE(TmuxPane::waitFor([&] { return row(pane, 2) == std::string(19, ' ') + " 3"; }))
            << cursorText(pane) << pane.capture() << traces();
        ASSERT_TRUE(pane.killProgram());
        EXPECT_TRUE(TmuxPane::waitFor([&] { return countOf(out(), "Client disconnected:") == 1; })) << out();
    }
    stopServer();
}

}  // namespace
}  // namespace kalvo::test
