// The screen painter's attribute row editor on the character screen's windows of a prepared
// session: the rows reach the widest window's columns.
#include <gtest/gtest.h>

#include "kernel/srck/logic/lgc_painter.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_test_util.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/text_window.h"

namespace kalvo::test {
namespace {

class PainterScreenTest : public ScreenTest {};

// Flags from the text's column on, colours over the whole row; apply turns each column's pair
// into the cell's attribute.
TEST_F(PainterScreenTest, AttributesOfColumn200OfA250ColumnWindow) {
    screen("", [](TerminalPipe&) {
        TextWindow* w = winNew(0, 0, 3, 250);
        ASSERT_NE(w, nullptr);
        TextWindow* base = winCurrent();
        winSetCurrent(w);
        std::string flags(250, ' '), colours(250, ' ');
        flags[200] = flags[201] = 'Y';
        colours[200] = '3';
        colours[249] = '8';
        displayAttribute(1, 200, 1, flags.data(), int(flags.size()), 0);
        displayAttribute(1, 0, 6, colours.data(), int(colours.size()), 1);
        const auto attrOf = [&](int column) { return cellAttr(w->cells[1 * 250 + column]); };
        const int background = attrFgBg(1 * 250 + 199, 1) << 4;
        EXPECT_EQ(attrOf(200), systcnv(background | 2, 16));
        EXPECT_EQ(attrOf(201), systcnv(background | attrFgBg(1 * 250 + 201, 0), 16));
        EXPECT_EQ(attrOf(249), systcnv(background | 7, 0)) << "the last column";
        EXPECT_EQ(attrOf(199), systcnv(background | attrFgBg(1 * 250 + 199, 0), 0));
        // Flags before the text's column stay as they were.
        displayAttribute(1, 201, 1, "", 0, 1);
        EXPECT_EQ(attrOf(200), systcnv(background | 2, 16));
        EXPECT_EQ(attrOf(201), systcnv(background | attrFgBg(1 * 250 + 201, 0), 0));
        winSetCurrent(base);
        winFree(w);
    });
}

}  // namespace
}  // namespace kalvo::test
