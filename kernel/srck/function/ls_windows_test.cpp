// WINLOCATE and WINSIZE run as assembled logic on a harness level over a function whose LS 2 is
// a window, through the window LSs' own routines.
#include <gtest/gtest.h>

#include <string>

#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/logic/lgc_run_test_util.h"

namespace kalvo::test {
namespace {

constexpr uint8_t kAllFlags = kLsPlaced | kLsShortRight | kLsShortBottom | kLsRowSet;

class LsWindowsTest : public lgctest::BlockTest {
protected:
    // Runs `call` on LS `ls` with the variables A and B holding `a` and `b`; LS 2 is a window at
    // columns 10 to 40 and rows 5 to 15 (corners as the loader leaves them) on a screen of 24
    // rows and 80 columns.
    void runOn(const char* call, int ls, int a, int b) {
        setup = [this, ls, a, b] {
            threadContext().pGS->term.rows = 24;
            threadContext().pGS->term.columns = 80;
            Lscb& w = spec.ls(2);
            w.window = 1;
            w.wsx = 9;
            w.wsy = 4;
            w.wex = 40;
            w.wey = 15;
            w.bsx = w.bsy = w.bex = w.bey = 0;
            w.geometry = kAllFlags;
            h->setNum("LS", std::to_string(ls));
            h->setNum("A", std::to_string(a));
            h->setNum("B", std::to_string(b));
        };
        run(".var LS num 4\n.var A num 4\n.var B num 4\n", std::string("  proc ") + call + ", LS, A, B");
    }
    std::string text(const char* name) {
        const std::string t = h->numText(name);
        return t.empty() ? "0" : t;
    }
    ScreenSpec spec{3, 4};
};

TEST_F(LsWindowsTest, WinlocateMovesTheWindowOnTheScreenOrTellsWhereItIs) {
    struct Case {
        int ls, row, column;
        int wsx, wsy, wex, wey;
        uint8_t geometry;
        const char *a, *b;  // the variables afterwards
    } const cases[] = {
        // Where it is: top row + 1, left column + 1.
        {2, 0, 0, 9, 4, 40, 15, kAllFlags, "5", "10"},
        {2, -3, 0, 9, 4, 40, 15, kAllFlags, "5", "10"},
        {2, 3, 7, 6, 2, 37, 13, kAllFlags, "3", "7"},
        // Below 1 counts as 1: at the left edge the window is no longer placed.
        {2, 3, -3, 0, 2, 31, 13, kLsShortRight | kLsShortBottom | kLsRowSet, "3", "-3"},
        // Past the screen's edges it is shifted back: 31 columns and 11 rows end at 80 and 24.
        {2, 99, 70, 49, 13, 80, 24, kLsPlaced | kLsRowSet, "99", "70"},
        // An LS of no window and one outside the function: nothing.
        {1, 0, 0, 9, 4, 40, 15, kAllFlags, "0", "0"},
        {9, 0, 0, 9, 4, 40, 15, kAllFlags, "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ls) + " " + std::to_string(c.row) + " " + std::to_string(c.column));
        runOn("WINLOCATE", c.ls, c.row, c.column);
        const Lscb& w = spec.ls(2);
        EXPECT_EQ(w.wsx, c.wsx);
        EXPECT_EQ(w.wsy, c.wsy);
        EXPECT_EQ(w.wex, c.wex);
        EXPECT_EQ(w.wey, c.wey);
        EXPECT_EQ(w.geometry, c.geometry);
        const bool moved = c.ls == 2 && (c.row >= 1 || c.column >= 1);
        // The border follows a move (1-based corners).
        EXPECT_EQ(w.bsx, moved ? c.wsx + 1 : 0);
        EXPECT_EQ(w.bey, moved ? c.wey : 0);
        EXPECT_EQ(text("A"), c.a);
        EXPECT_EQ(text("B"), c.b);
    }
}

TEST_F(LsWindowsTest, WinsizeResizesFromTheTopLeftOrTellsTheSize) {
    struct Case {
        int ls, rows, columns;
        int wex, wey;
        uint8_t geometry;
        const char *a, *b;
    } const cases[] = {
        {2, 0, 0, 40, 15, kAllFlags, "11", "31"},
        {2, 7, 30, 39, 11, kAllFlags, "7", "30"},
        // An extent not positive is kept.
        {2, 0, 30, 39, 15, kAllFlags, "0", "30"},
        {2, 7, -3, 40, 11, kAllFlags, "7", "-3"},
        // No further than the screen.
        {2, 99, 99, 80, 24, kLsPlaced | kLsRowSet, "99", "99"},
        {9, 0, 0, 40, 15, kAllFlags, "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ls) + " " + std::to_string(c.rows) + " " + std::to_string(c.columns));
        runOn("WINSIZE", c.ls, c.rows, c.columns);
        const Lscb& w = spec.ls(2);
        EXPECT_EQ(w.wsx, 9);
        EXPECT_EQ(w.wsy, 4);
        EXPECT_EQ(w.wex, c.wex);
        EXPECT_EQ(w.wey, c.wey);
        EXPECT_EQ(w.geometry, c.geometry);
        EXPECT_EQ(text("A"), c.a);
        EXPECT_EQ(text("B"), c.b);
    }
}

}  // namespace
}  // namespace kalvo::test
