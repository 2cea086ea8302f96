// The screen painter's drawing services (kernel/srck/terminal/painter_screen.h).
#include "kernel/srck/terminal/painter_screen.h"

#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/text_window.h"

// Drawing services on the current text window, sharing one cursor and attribute state with the
// other output primitives. painterPosition sets that state and painterPutLine prints from it, so
// position comes first. Painted rows are given inside the borders, while cell colours are read in
// the window's own coordinates.
void painterPosition(int row, int column, int colour, int attribute) {
    ScreenOutput& so = screenOutput();
    so.cursorRow = row < 0 ? 0 : row;
    so.cursorColumn = column < 0 ? 0 : column;
    so.currentAttr = systcnv(colour, attribute);
    crtSetPos();
}

void painterPutLine(int index, int count) {
    if (!isLineCode(uint8_t(index))) return;
    crtPutChars(index, count);
}

int painterAttribute() { return screenOutput().currentAttr; }
void painterSetAttribute(int index) {
    screenOutput().currentAttr = index;
    // The window keeps only the low six bits, so index 70 is stored there as 6, while the output
    // state keeps 70.
    if (TextWindow* w = winCurrent()) w->currentAttr = uint8_t(index & 63);
}

void painterWindow(int* rows, int* columns, int borders[4]) {
    const TextWindow* w = winCurrent();
    const ScreenOutput& so = screenOutput();
    *rows = w ? w->rows : 0;
    *columns = w ? w->columns : 0;
    borders[0] = so.borderTop;
    borders[1] = so.borderLeft;
    borders[2] = so.borderRight;
    borders[3] = so.borderBottom;
}

int painterCellColour(int row, int column, int background) {
    const TextWindow* w = winCurrent();
    // Without a window, or outside it, the colour is 0.
    if (!w || row < 0 || row >= w->rows || column < 0 || column >= w->columns) return 0;
    return attrFgBg(row * w->columns + column, background);
}

void painterPaintRow(int row, int first, const uint8_t (*pairs)[2], int count) {
    TextWindow* w = winCurrent();
    const ScreenOutput& so = screenOutput();
    if (!w) return;
    // With a top border of 1, row 0 is the window's row 1.
    const int r = row + so.borderTop;
    if (r < 0 || r >= w->rows) return;
    for (int i = 0; i < count; ++i) {
        const int c = first + i + so.borderLeft;
        // Painting ends at the first column outside the window; cells already changed are still
        // redisplayed below.
        if (c < 0 || c >= w->columns) break;
        uint32_t& cell = w->cells[r * w->columns + c];
        cell = withAttr(cell, systcnv(pairs[i][0], pairs[i][1]));
    }
    winRefreshRow(w, r);
}
