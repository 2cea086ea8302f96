// Screen windows, the mode line, display modes and field markers, and the output primitives and
// message line under them, in a prepared session of the ANSI terminal with real text windows.
#include <gtest/gtest.h>

#include <mutex>

#include "kernel/base/layout.h"
#include "kernel/base/message_links.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_test_util.h"
#include "kernel/srck/terminal/screen_windows.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/text_window_internal.h"

namespace kalvo::test {
namespace {

// Checks the window, mode-line and message-line code by looking at the cells, hints and trace it
// leaves in a prepared ANSI session. The fixture points guiHintList at recordHint, which appends
// to gHints under this lock; hints() returns the list and empties it, so a check sees only what
// was sent since the last call. Before a body starts, run resets the output state and the answers
// in screenLevelDefaults(), which the body then fills in for its case. Several bodies change the
// current window, the session's terminal settings or the border flags, and put them back before
// they end.
std::mutex gHintLock;
std::vector<std::string> gHints;

// "<hint> <arguments>": numbers in decimal, texts quoted.
void recordHint(int hint, const GuiHintArg* args, int count) {
    std::string line = std::to_string(hint);
    for (int i = 0; i < count; ++i) {
        line += ' ';
        // The length decides how much is read, since dspmode may report a cut text whose buffer
        // still holds the rest.
        if (args[i].text) line += "'" + std::string(args[i].text, size_t(args[i].length)) + "'";
        else line += std::to_string(args[i].number);
    }
    std::lock_guard<std::mutex> guard(gHintLock);
    gHints.push_back(line);
}

std::vector<std::string> hints() {
    std::lock_guard<std::mutex> guard(gHintLock);
    std::vector<std::string> out;
    // Swapping under the lock takes the list and empties it in one step, so a hint recorded
    // meanwhile is neither lost nor returned twice.
    out.swap(gHints);
    return out;
}

// A cell takes charWidth bytes in chars; only the first of them is returned, which is enough for
// the single-byte texts and line codes used here.
uint8_t charAt(const TextWindow* w, int row, int column) {
    return w->chars[size_t(row * w->columns + column) * w->charWidth];
}
uint32_t cellAt(const TextWindow* w, int row, int column) { return w->cells[row * w->columns + column]; }

// Stops at the window's right edge, so the result can be shorter than `count`.
std::string rowText(const TextWindow* w, int row, int from, int count) {
    std::string s;
    for (int c = from; c < from + count && c < w->columns; ++c) s += char(charAt(w, row, c));
    return s;
}

// Builds a ZMStr from a C++ string for promptWrite and msgShow. The pointer from get() points into
// this object, so the object has to outlive the call that uses it.
struct Str {
    explicit Str(const std::string& text) { ZMStrAssignN(buffer.get(), text.data(), int(text.size())); }
    ZMStr* get() { return buffer.get(); }
    ZMStrBuffer<250> buffer;
};

class ScreenWindowsTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Works on a copy of the table and replaces one entry, so the other neighbours stay as
        // ScreenTest::SetUp left them.
        BaseNeighbours t = baseNeighbours();
        t.guiHintList = recordHint;
        setBaseNeighbours(t);
        hints();
    }
    void TearDown() override {
        // The hook is taken out before the base class tears down, so no hint from that teardown
        // reaches recordHint.
        BaseNeighbours t = baseNeighbours();
        t.guiHintList = nullptr;
        setBaseNeighbours(t);
        ScreenTest::TearDown();
    }
    // `body` in a prepared session, its output state and the screen level's answers fresh.
    SessionEnd run(const std::function<void(TerminalPipe&)>& body) {
        return screen("", [&](TerminalPipe& pipe) {
            screenOutputReset();
            screenLevelDefaults() = ScreenLevelDefaults{};
            // Drops the hints sent while the session was being prepared; without this they would
            // show up in the first comparison of a body.
            hints();
            body(pipe);
        });
    }
    // The flags come in the order top, bottom, left, right, so true, false, true, false asks for
    // top and left.
    static void calledScreen(int top, int left, int rows, int columns, bool t, bool b, bool l, bool r) {
        ScreenLevelDefaults& d = screenLevelDefaults();
        d.haveScreen = true;
        d.geometry = LsWindowGeometry{top, left, rows, columns, t, b, l, r};
    }
};

TEST_F(ScreenWindowsTest, ACalledScreenOpensInAFramedWindow) {
    run([](TerminalPipe&) {
        // The 5 by 30 area at row 5, column 20 gains one cell on each side, which gives the 7 by
        // 32 window at row 4, column 19 expected below.
        calledScreen(5, 20, 5, 30, true, true, true, true);
        TextWindow* base = winCurrent();
        winOpenLs();
        TextWindow* w = winCurrent();
        ASSERT_NE(w, base);
        EXPECT_EQ(w->rows, 7);
        EXPECT_EQ(w->columns, 32);
        EXPECT_EQ(w->screenRow, 4);
        EXPECT_EQ(w->screenColumn, 19);
        EXPECT_EQ(charAt(w, 0, 0), LINE_TOP_LEFT);
        EXPECT_EQ(charAt(w, 0, 31), LINE_TOP_RIGHT);
        EXPECT_EQ(charAt(w, 6, 0), LINE_BOTTOM_LEFT);
        EXPECT_EQ(charAt(w, 6, 31), LINE_BOTTOM_RIGHT);
        EXPECT_EQ(charAt(w, 0, 10), LINE_HORIZONTAL);
        EXPECT_EQ(charAt(w, 6, 10), LINE_HORIZONTAL);
        EXPECT_EQ(charAt(w, 3, 0), LINE_VERTICAL);
        EXPECT_EQ(charAt(w, 3, 31), LINE_VERTICAL);
        // An inner cell: the frame must not spill into the screen's own area.
        EXPECT_EQ(charAt(w, 3, 10), ' ');
        EXPECT_EQ(screenLevelDefaults().slot.covered, base);
        EXPECT_EQ(screenLevelDefaults().slot.winopen, 1);
        // Output inside goes past the top and left border.
        ScreenOutput& so = screenOutput();
        so.cursorRow = 0;
        so.cursorColumn = 0;
        crtSetPos();
        EXPECT_EQ(w->cursorRow, 1);
        EXPECT_EQ(w->cursorColumn, 1);
        winPop();
        EXPECT_EQ(winCurrent(), base);
        EXPECT_EQ(screenLevelDefaults().slot.winopen, 0);
    });
}

TEST_F(ScreenWindowsTest, TopAndLeftBordersMeetInOneCorner) {
    run([](TerminalPipe&) {
        // Only the top and left borders widen the window, so it has 6 rows and 31 columns. Column
        // 30 of row 0 and row 5 of column 0 are plain line ends, not corners.
        calledScreen(5, 20, 5, 30, true, false, true, false);
        winOpenLs();
        TextWindow* w = winCurrent();
        EXPECT_EQ(w->rows, 6);
        EXPECT_EQ(w->columns, 31);
        EXPECT_EQ(charAt(w, 0, 0), LINE_TOP_LEFT);
        EXPECT_EQ(charAt(w, 0, 30), LINE_HORIZONTAL);
        EXPECT_EQ(charAt(w, 5, 0), LINE_VERTICAL);
        EXPECT_EQ(charAt(w, 5, 30), ' ') << "no bottom or right border";
        winPop();
    });
}

TEST_F(ScreenWindowsTest, AWindowIsKeptOnTheScreen) {
    run([](TerminalPipe&) {
        // At the top left corner there is no room for a top or left border; the right and
        // bottom are cut at the screen's edge.
        calledScreen(0, 0, 30, 100, true, true, true, true);
        // All four borders are dropped: top and left because the origin is 0, bottom and right
        // because 30 and 100 reach past the screen. What is left is the bare 24 by 80 screen.
        winOpenLs();
        TextWindow* w = winCurrent();
        EXPECT_EQ(w->screenRow, 0);
        EXPECT_EQ(w->screenColumn, 0);
        EXPECT_EQ(w->rows, 24);
        EXPECT_EQ(w->columns, 80);
        winPop();
    });
}

TEST_F(ScreenWindowsTest, AWindowThatCannotBeMadeLeavesThePreviousOneCurrent) {
    const SessionEnd end = run([](TerminalPipe&) {
        // A height of 0 with no borders to widen it is what makes winNew fail.
        calledScreen(5, 5, 0, 10, false, false, false, false);
        TextWindow* base = winCurrent();
        const int entry = screenOutput().attrEntry;
        winOpenLs();
        EXPECT_EQ(winCurrent(), base);
        EXPECT_EQ(screenLevelDefaults().slot.covered, nullptr);
        EXPECT_EQ(screenLevelDefaults().slot.winopen, 0);
        EXPECT_EQ(screenOutput().attrEntry, entry) << "the attribute stack is where it was";
    });
    // The error is looked up in the trace the session hands back, so it is checked after the body
    // has ended.
    EXPECT_NE(end.trace.find("ERRSysError: 900"), std::string::npos) << end.trace;
}

TEST_F(ScreenWindowsTest, TheAttributeStackTurnsInFourEntries) {
    run([](TerminalPipe&) {
        std::vector<TextWindow*> opened;
        for (int i = 0; i < 5; ++i) {
            // Each window sits one row and one column further on than the last, and none has a
            // border.
            calledScreen(2 + i, 2 + i, 3, 10, false, false, false, false);
            winOpenLs();
            opened.push_back(winCurrent());
        }
        // Five pushes from entry 0 pass through 1, 2, 3 and 0 and end at 1.
        EXPECT_EQ(screenOutput().attrEntry, 1);
        // Set by hand to show the step back from entry 0, which goes to 3.
        screenOutput().attrEntry = 0;
        attrStackPop();
        EXPECT_EQ(screenOutput().attrEntry, 3);
        int sysAtr = 0;
        for (const std::string& h : hints()) sysAtr += h == std::to_string(GH_SYS_ATR);
        // One hint for each of the five pushes and one for the pop.
        EXPECT_EQ(sysAtr, 6);
        // The windows are freed directly, without winPop, which would also pop the attribute stack
        // for each one; the base window then has to be made current by hand.
        for (TextWindow* w : opened) winFree(w);
        winSetCurrent(winBase());
    });
}

TEST_F(ScreenWindowsTest, ClosingAWindowBringsTheCoveredCellsBack) {
    run([](TerminalPipe&) {
        // The text covers columns 22 to 37 of row 6. The window with its borders takes rows 4 to 8
        // and columns 19 to 40, so it hides all of it.
        putAt(6, 22, "UNDER THE WINDOW");
        crtFlush();
        calledScreen(5, 20, 3, 20, true, true, true, true);
        winOpenLs();
        // winShown() holds the image of the last flush, so a flush has to come before each look at
        // it.
        crtFlush();
        EXPECT_EQ(charAt(winShown(), 4, 19), LINE_TOP_LEFT);
        EXPECT_NE(rowText(winShown(), 6, 22, 16), "UNDER THE WINDOW");
        winPop();
        crtFlush();
        EXPECT_EQ(rowText(winShown(), 6, 22, 16), "UNDER THE WINDOW");
        // The frame's corner cell has to go blank as well, not just the text come back.
        EXPECT_EQ(charAt(winShown(), 4, 19), ' ');
    });
}

TEST_F(ScreenWindowsTest, ModeTextsOnTheModeLine) {
    struct Case {
        const char* name;
        // altMode is set only for the second case, where index 0 shows the text of mode 4 and
        // reports 4 to the GUI.
        int index, number;
        bool altMode;
        std::string shown;
        std::vector<std::string> hints;
    } const cases[] = {
        {"change", 1, 0, false, "Change", {"30 1"}},
        {"add in the alternative mode", 0, 0, true, "Insert", {"30 4"}},
        {"add", 0, 0, false, "Add", {"30 0"}},
        {"edit with overstrike", 5, 0, false, "Edit With Overstrike", {"30 5"}},
        {"lines selected", 7, 3, false, "3 Delete Lines Selected",
         {"30 2", "34 0 0 23 '3 Delete Lines Selected'"}},
    };
    run([&](TerminalPipe&) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            screenOutput().altMode = c.altMode;
            // The line is cleared directly, so the recorded length has to go to 0 with it;
            // otherwise dspmode would blank cells for a text that is no longer there.
            screenOutput().modeLength = 0;
            winClear(winMessageLine());
            dspmode(c.index, c.number);
            // One more column than the text is read, to show that nothing follows it.
            EXPECT_EQ(rowText(winMessageLine(), 0, 0, int(c.shown.size()) + 1), c.shown + " ");
            EXPECT_EQ(hints(), c.hints);
            EXPECT_EQ(screenOutput().modeLength, int(c.shown.size()) + 2);
        }
        // Holds because the last case is index 7, the one that sets the flag.
        EXPECT_TRUE(screenOutput().statusLineShown);
        // A longer text before is blanked; the current window stays current.
        dspmode(1, 0);
        // The 23 characters of the case before are replaced by 6, and the other 17 are blanked.
        EXPECT_EQ(rowText(winMessageLine(), 0, 0, 24), "Change                  ");
        EXPECT_EQ(winCurrent(), winBase());
        modeLineClear();
        EXPECT_EQ(rowText(winMessageLine(), 0, 0, 6), "      ");
        // An empty text still counts the 2 added to each length.
        EXPECT_EQ(screenOutput().modeLength, 2);
        EXPECT_FALSE(screenOutput().statusLineShown);
        // hints() was last called inside the loop, so only the two calls after it are listed.
        EXPECT_EQ(hints(), (std::vector<std::string>{"30 1", "30 99"}));
    });
}

TEST_F(ScreenWindowsTest, ANarrowWindowCutsTheModeText) {
    run([](TerminalPipe&) {
        // 4 columns leave no room for a mode text, so the line stays empty.
        TextWindow* narrow = winNew(0, 0, 3, 4);
        winSetCurrent(narrow);
        winClear(winMessageLine());
        threadContext().pGS->terminal.messageLineUsed = true;
        dspmode(1, 0);
        EXPECT_EQ(rowText(winMessageLine(), 0, 0, 6), "      ");
        EXPECT_TRUE(threadContext().pGS->terminal.messageLineUsed) << "the bit stays as it was";
        // 8 columns leave room for 4 characters, so "Change" is cut to "Chan".
        TextWindow* wider = winNew(0, 0, 3, 8);
        winSetCurrent(wider);
        dspmode(1, 0);
        EXPECT_EQ(rowText(winMessageLine(), 0, 0, 6), "Chan  ");
        // The base window becomes current first, so the current window is never one that has been
        // freed.
        winSetCurrent(winBase());
        winFree(narrow);
        winFree(wider);
    });
}

TEST_F(ScreenWindowsTest, ModeSelectionAndCommandCharacters) {
    struct Case {
        int mode;
        uint8_t allowed;
        bool lookByProperty;
        int bits;
    } const cases[] = {
        {99, 0, false, 99}, {7, 0xF8, false, 0x04}, {4, 0xF8, false, 0x11}, {1, 0x08, false, 99},
        {3, 0x00, true, 0x08}, {0, 0x08, false, 0x01},
    };
    const SessionEnd end = run([&](TerminalPipe&) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.mode);
            screenLevelDefaults().mode = LsModeInfo{c.mode, c.allowed, c.lookByProperty};
            EXPECT_EQ(modeSelect(), c.bits);
        }
        EXPECT_EQ(cmdKeyIndex('C'), 1);
        EXPECT_EQ(cmdKeyIndex('i'), 9);
        EXPECT_EQ(cmdKeyIndex('X'), 99);
        EXPECT_EQ(yesAnswer(), 'Y');
    });
    EXPECT_NE(end.trace.find("ERRSysError: 31"), std::string::npos) << end.trace;
}

TEST_F(ScreenWindowsTest, FieldMarkersFrameTheFieldsOfTheWindowLevel) {
    run([](TerminalPipe&) {
        ScreenLevelDefaults& d = screenLevelDefaults();
        // On attribute stack entry 0 the bit tested is 0x80, so plain fields match and special
        // ones, holding 0x40, do not.
        d.markerBits = 0x80;
        d.specialMarkerBits = 0x40;
        // The three values are row, column and length: five cells from column 10 of row 3.
        FieldMarkSpot field{3, 10, 5};
        FieldMarkSpot atEdge{4, 75, 5};
        FieldMarkSpot special{5, 10, 5};
        special.special = true;
        d.spots = {field, atEdge, special};
        TextWindow* w = winBase();
        fldMarksDraw(0);
        // The closing edges lie in the cells beside the field: column 9 holds the left one and
        // column 15 the right one, while columns 10 to 14 have only top and bottom.
        EXPECT_EQ(cellAt(w, 3, 9) & CELL_EDGES, uint32_t(CELL_EDGE_LEFT | CELL_EDGE_TOP | CELL_EDGE_BOTTOM));
        for (int c = 10; c <= 14; ++c)
            EXPECT_EQ(cellAt(w, 3, c) & CELL_EDGES, uint32_t(CELL_EDGE_TOP | CELL_EDGE_BOTTOM)) << c;
        EXPECT_EQ(cellAt(w, 3, 15) & CELL_EDGES, uint32_t(CELL_EDGE_RIGHT | CELL_EDGE_TOP | CELL_EDGE_BOTTOM));
        EXPECT_EQ(cellAt(w, 3, 16) & CELL_EDGES, 0u);
        EXPECT_EQ(cellAt(w, 3, 8) & CELL_EDGES, 0u);
        // Column 75 plus length 5 equals the width of 80, which leaves no cell for the right edge,
        // so the field gets no marks at all.
        for (int c = 70; c < 80; ++c) EXPECT_EQ(cellAt(w, 4, c) & CELL_EDGES, 0u) << "reaches the width";
        for (int c = 8; c < 17; ++c) EXPECT_EQ(cellAt(w, 5, c) & CELL_EDGES, 0u) << "not this level's";
        // Mode -1 has to take away the edges in the neighbouring cells too, so the loop checks
        // columns 8 to 16.
        fldMarksDraw(-1);
        for (int c = 8; c < 17; ++c) EXPECT_EQ(cellAt(w, 3, c) & CELL_EDGES, 0u) << c;
    });
}

TEST_F(ScreenWindowsTest, PagingIsClearedOnlyWhenFlaggedForRedisplay) {
    run([](TerminalPipe&) {
        screenLevelDefaults().lsNumber = 2;
        lsClearPaging(1, 0);
        EXPECT_TRUE(screenLevelDefaults().calls.empty());
        // LS number 2 has its flag at 496 + 2. The first call found it unset and asked for
        // nothing.
        fnlSetBit(*currentFnl(), 498, true);
        lsClearPaging(1, 0);
        EXPECT_EQ(screenLevelDefaults().calls, (std::vector<std::string>{"clearPaging 1 0"}));
        // The flag is used up by the call, so a further call would not clear again.
        EXPECT_FALSE(fnlBit(*currentFnl(), 498));
    });
}

// ---- primitives and the message line -----------------------------------------------------

TEST_F(ScreenWindowsTest, WritesWithoutAWindowGoToTheTerminalBetweenBells) {
    run([](TerminalPipe& pipe) {
        winSetCurrent(nullptr);
        crtPut(reinterpret_cast<const uint8_t*>("x"), 1);
        // Two bells before the text and two after it; in a background session the text goes out
        // alone.
        EXPECT_EQ(pipe.take(), "\a\ax\a\a");
        threadContext().pGS->terminal.backgroundSession = true;
        crtPut(reinterpret_cast<const uint8_t*>("x"), 1);
        EXPECT_EQ(pipe.take(), "x");
        threadContext().pGS->terminal.backgroundSession = false;
        // Puts a current window back before the session goes on.
        winSetCurrent(winBase());
    });
}

TEST_F(ScreenWindowsTest, BlanksLeaveTheMessageLineAlone) {
    run([](TerminalPipe& pipe) {
        GlobalStructure& gs = *threadContext().pGS;
        TextWindow* line = winMessageLine();
        // The text goes straight into the line's window, and the bit is set to false by hand
        // afterwards, so that only the calls under test can change it.
        winSetCursor(line, 0, 0);
        winPutString(line, reinterpret_cast<const uint8_t*>("MESSAGE"), 7);
        gs.terminal.messageLineUsed = false;
        crtPutChars(' ', 5);
        clrChars(0);
        EXPECT_FALSE(gs.terminal.messageLineUsed);
        clrcrt();
        // With the bit off, clrcrt leaves the message line's text in place.
        EXPECT_EQ(rowText(line, 0, 0, 7), "MESSAGE");
        // A character other than a blank sets the bit, and the next clrcrt then empties the line
        // and resets the bit.
        crtPutChars('*', 1);
        EXPECT_TRUE(gs.terminal.messageLineUsed);
        clrcrt();
        EXPECT_EQ(rowText(line, 0, 0, 7), "       ");
        EXPECT_FALSE(gs.terminal.messageLineUsed);
        pipe.take();
        // A refused key rings the bell with the next update, once.
        keyRefused();
        crtFlush();
        const std::string first = pipe.take();
        crtFlush();
        const std::string second = pipe.take();
        EXPECT_EQ(std::count(first.begin(), first.end(), '\a'), 1) << first;
        EXPECT_EQ(std::count(second.begin(), second.end(), '\a'), 0) << second;
    });
}

// A message on the line holds back the next one until the line is cleared; clearing the screen
// clears it, so an error reported after a screen clear is seen (a failed generation's 147 after
// the compile error that made it fail).
TEST_F(ScreenWindowsTest, AClearedScreenLetsTheNextMessageShow) {
    run([](TerminalPipe&) {
        const int flags = MSGOUT_SETMSG | MSGOUT_REFRESH | MSGOUT_ERROR;
        TextWindow* line = winMessageLine();
        // The result is 1 when the message is shown and 0 when an earlier one holds it back.
        EXPECT_EQ(ERROutputMessage(446, 7, "COMPILE", flags, 0), 1);
        EXPECT_EQ(rowText(line, 0, 0, 7), "COMPILE");
        EXPECT_EQ(ERROutputMessage(447, 7, "SECOND ", flags, 0), 0);
        EXPECT_EQ(rowText(line, 0, 0, 7), "COMPILE");
        clrcrt();
        EXPECT_FALSE(messageSession().messageShown);
        EXPECT_EQ(ERROutputMessage(147, 6, "FAILED", flags, 0), 1);
        // The blank in the seventh column shows that the last letter of "COMPILE" is gone.
        EXPECT_EQ(rowText(line, 0, 0, 7), "FAILED ");
        // A clear after blank output only leaves the mark as it is.
        threadContext().pGS->terminal.messageLineUsed = false;
        clrcrt();
        EXPECT_TRUE(messageSession().messageShown);
    });
}

TEST_F(ScreenWindowsTest, PromptsStartAfterColumnZeroWithTheirAnswerArea) {
    struct Case {
        const char* name;
        bool bottomBorder;
        bool updateVariant;
        uint8_t fill;
        // `area` is the number of answer cells after the prompt, one more in the update variant;
        // `row` 23 is the last row of the 24-row window.
        int area;
        int row;
    } const cases[] = {
        {"plain", false, false, ' ', 20, 5},
        {"the update variant", false, true, ' ', 21, 5},
        {"a bottom border, not the last row", true, false, ' ', 20, 5},
        // The answer area on the window's last row continues the frame's bottom line.
        {"a bottom border", true, false, LINE_HORIZONTAL, 20, 23},
    };
    run([&](TerminalPipe&) {
        TextWindow* w = winBase();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            winClear(w);
            winSetCursor(w, c.row, 0);
            // The marks show which cells promptWrite touches. Column 0 keeps its mark, "MODE: "
            // takes columns 1 to 6, the answer area starts at 7, and the first mark left behind it
            // is at 7 + area.
            const std::string marks(40, '#');
            winPutString(w, reinterpret_cast<const uint8_t*>(marks.data()), 40);
            ScreenOutput& so = screenOutput();
            so.messageRow = c.row;
            so.borderBottom = c.bottomBorder;
            threadContext().pGS->terminal.def.updateVariant = c.updateVariant;
            Str prompt("MODE: ");
            promptWrite(prompt.get(), 0);
            EXPECT_EQ(rowText(w, c.row, 0, 7), "#MODE: ");
            for (int k = 0; k < c.area; ++k) EXPECT_EQ(charAt(w, c.row, 7 + k), c.fill) << k;
            EXPECT_EQ(charAt(w, c.row, 7 + c.area), '#');
            EXPECT_EQ(so.borderBottom, c.bottomBorder) << "the border flags come back";
            EXPECT_EQ(so.statusLength, 6);
        }
        // These settings belong to the session and not to a case, so they are put back after the
        // loop.
        threadContext().pGS->terminal.def.updateVariant = false;
        screenOutput().borderBottom = 0;
    });
}

TEST_F(ScreenWindowsTest, TheMessageWindowSwitchesTheOutput) {
    run([](TerminalPipe& pipe) {
        GlobalStructure& gs = *threadContext().pGS;
        TextWindow* base = winCurrent();
        TextWindow* previous = msgWindowEnter(1);
        EXPECT_EQ(previous, base);
        EXPECT_EQ(winCurrent(), winMessageLine());
        msgWindowLeave(previous);
        EXPECT_EQ(winCurrent(), base);
        EXPECT_TRUE(hints().empty()) << "reports do not go to the terminal";
        // With the report handle equal to the terminal's, entering and leaving each send a hint;
        // before that they sent none.
        gs.terminal.reportHandle = gs.terminal.terminalHandle;
        // The inner call runs first, and the window it returns is the one msgWindowLeave makes
        // current again.
        msgWindowLeave(msgWindowEnter(0));
        EXPECT_EQ(hints(), (std::vector<std::string>{"25", "26"}));
        // The terminal's message sequences go to the report handle when the session asks.
        termSetSlot(TS_REPORT_BEGIN, reinterpret_cast<const uint8_t*>("<m"), 2);
        termSetSlot(TS_SCREEN_RESUME, reinterpret_cast<const uint8_t*>("m>"), 2);
        pipe.take();
        msgWindowLeave(msgWindowEnter(0));
        EXPECT_EQ(pipe.take(), "");
        screenOutput().messageSequences = true;
        msgWindowLeave(msgWindowEnter(0));
        EXPECT_EQ(pipe.take(), "<mm>");
        screenOutput().messageSequences = false;
        gs.terminal.reportHandle = -1;
        hints();
        // Inside, output starts at the message window's own start; the screen's cursor and
        // borders come back afterwards.
        ScreenOutput& so = screenOutput();
        so.cursorRow = 7;
        so.cursorColumn = 9;
        // A top border would push output down one row; the message window must start at row 0 in
        // spite of it.
        so.borderTop = 1;
        TextWindow* before = msgWindowEnter(1);
        EXPECT_EQ(winMessageLine()->cursorRow, 0);
        EXPECT_EQ(winMessageLine()->cursorColumn, 0);
        crtPut(reinterpret_cast<const uint8_t*>("NOTE"), 4);
        msgWindowLeave(before);
        EXPECT_EQ(rowText(winMessageLine(), 0, 0, 4), "NOTE");
        EXPECT_EQ(so.cursorRow, 7);
        EXPECT_EQ(so.cursorColumn, 9);
        EXPECT_EQ(so.borderTop, 1);
        so.borderTop = 0;
    });
}

TEST_F(ScreenWindowsTest, AMessageWaitsForReturnAndRefusesOtherKeys) {
    run([](TerminalPipe& pipe) {
        // "Q" is no key: an unmapped control byte first, refused with a bell, then RET.
        pushCharString("\x01\r", 2);
        Str message("Record saved");
        msgShow(message.get(), -1);
        EXPECT_EQ(rowText(winMessageLine(), 0, 0, 12), "Record saved");
        const std::string sent = pipe.take();
        EXPECT_NE(sent.find("Record saved"), std::string::npos) << sent;
        EXPECT_NE(sent.find('\a'), std::string::npos) << sent;
        // Both queued characters have been read, the refused one included.
        EXPECT_EQ(pushbackCount(), 0);
        // No wait: nothing is read.
        pushCharString("\r", 1);
        // A wait value of 0 returns without touching the queued RET, so one character is left.
        msgShow(message.get(), 0);
        EXPECT_EQ(pushbackCount(), 1);
        pushbackClear();
        // With this flag set, a wait value of 5 does not wait either, although the queue is now
        // empty.
        screenOutput().noMessageWait = true;
        msgShow(message.get(), 5);
        EXPECT_EQ(std::count(screenLevelDefaults().calls.begin(), screenLevelDefaults().calls.end(),
                             "monitorMessage 1"),
                  2)
            << "the two waits of the first message; the dropped wait calls no hook";
    });
}

}  // namespace
}  // namespace kalvo::test
