// Text windows: allocation, writing characters and attributes, lines and boxes, refresh into the
// new screen image.
#include "kernel/srck/terminal/text_window.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/upcalls.h"
#include "kernel/srck/terminal/text_window_internal.h"

namespace {

// Keeps each window as an array of cells (attribute, edges, wide marks), an array of character
// bytes, and one range of changed columns per row. Writing functions change cells at the cursor
// and widen the row's range; winRefresh copies those ranges into the next screen image and empties
// them. The windows of a session hang on a per-thread ScreenState, which winInitScreens has to
// fill before a refresh has any effect. Where windows overlap on the screen, the one refreshed
// later covers the other.
constexpr uint8_t kBlank = ' ';

// Leaves out the spare cell that cellCount may include, so line drawing and filling cannot reach
// it.
int cellsOf(const TextWindow* w) { return w->rows * w->columns; }

bool guiSession() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->terminal.guiSession;
}

void setCursorIndex(TextWindow* w) {
    w->cursorIndex = uint16_t(w->cursorRow * w->columns + w->cursorColumn);
}

// Writes one cell: the character and the cell bits (edges kept unless `clearEdges`).
void putCell(TextWindow* w, int index, uint8_t character, int attr, uint32_t wide, bool clearEdges) {
    // Neither checks the index nor marks the change; callers do both.
    uint32_t& cell = w->cells[index];
    // Edges belong to the cell rather than to its character, so text written into a frame leaves
    // the frame standing.
    const uint32_t keep = clearEdges ? 0 : (cell & (CELL_EDGES | CELL_BIT8));
    cell = keep | wide | (uint32_t(attr & 63) << CELL_ATTR_SHIFT);
    uint8_t* c = w->chars + size_t(index) * w->charWidth;
    c[0] = character;
    // Zeroes the remaining bytes, so nothing of an earlier multi-byte character stays behind a
    // shorter one.
    for (int i = 1; i < w->charWidth; ++i) c[i] = 0;
}

// Runs over cellCount, so the spare cell is blanked as well. Marking the rows is left to the
// caller.
void blankAll(TextWindow* w, int attr) {
    for (int i = 0; i < w->cellCount; ++i) putCell(w, i, kBlank, attr, 0, true);
}

// On the last row, or past it, a wrapping window scrolls by one and a no-wrap one keeps its
// contents; both end at column 0 of the last row.
void newline(TextWindow* w) {
    if (w->cursorRow + 1 >= w->rows) {
        if (!(w->flags & WF_NOWRAP)) winScroll(w, 1);
        w->cursorRow = uint8_t(w->rows - 1);
    } else {
        ++w->cursorRow;
    }
    w->cursorColumn = 0;
    setCursorIndex(w);
}

// After a character: the column moves on; at the row's end a wrapping window goes to the next
// row (past the last row is the end of the window), a no-wrap one stays at the row's end.
void advance(TextWindow* w, int width) {
    int column = w->cursorColumn + width;
    int row = w->cursorRow;
    if (column >= w->columns && !(w->flags & WF_NOWRAP)) {
        column = 0;
        ++row;
    }
    w->cursorRow = uint8_t(row);
    w->cursorColumn = uint8_t(column);
    // With 24 rows of 80, a wrapping window goes from row 23, column 79 to row 24, column 0, index
    // 1920, one past the last cell. A no-wrap window stays on its row with column 80.
    w->cursorIndex = uint16_t(row * w->columns + (column < w->columns ? column : w->columns));
}

// One printable character of `width` cells at the cursor: -2 when it does not fit.
int putPrintable(TextWindow* w, const uint8_t* bytes, int count, int width) {
    if (w->cursorRow >= w->rows) return -2;
    if (w->cursorColumn + width > w->columns) {
        if (w->flags & WF_NOWRAP) return -2;
        // On the last row this reports -2 instead of scrolling; winPutString answers that with a
        // newline and a second try. On other rows, a two-cell character at column 79 of 80 moves
        // to the next row whole.
        if (w->cursorRow + 1 >= w->rows) return -2;
        newline(w);
    }
    const int row = w->cursorRow, column = w->cursorColumn;
    const int index = row * w->columns + column;
    putCell(w, index, bytes[0], w->currentAttr, width > 1 ? uint32_t(CELL_WIDE_FIRST) : 0u, false);
    // Has to follow putCell, which zeroes these bytes.
    for (int i = 1; i < count && i < w->charWidth; ++i) w->chars[size_t(index) * w->charWidth + i] = bytes[i];
    for (int k = 1; k < width; ++k) putCell(w, index + k, kBlank, w->currentAttr, CELL_WIDE_CONT, false);
    markChanged(w, row, column, column + width - 1);
    advance(w, width);
    // Counts bytes consumed, not cells, so that a caller can step through its text.
    return count;
}

// A positive mode adds the edges, a negative one removes them, and 0 writes `code` as a character.
// The step gives the direction: with 80 columns, step 80 from index 5 visits 5, 85 and 165.
void lineCells(TextWindow* w, int index, int count, int step, uint32_t edges, int mode, uint8_t code) {
    for (int k = 0; k < count; ++k) {
        const int i = index + k * step;
        if (i < 0 || i >= cellsOf(w)) break;
        if (mode > 0) w->cells[i] |= edges;
        else if (mode < 0) w->cells[i] &= ~edges;
        else putCell(w, i, code, w->currentAttr, 0, false);
        const int row = i / w->columns, column = i % w->columns;
        markChanged(w, row, column, column);
    }
}

// The size of the mode selects the edges and its sign is left to lineCells: 1 is top, 2 bottom, 3
// both, so -3 removes both. Mode 0 selects none, because a character is drawn instead.
uint32_t hEdges(int mode) {
    const int m = mode < 0 ? -mode : mode;
    return (m & 1 ? uint32_t(CELL_EDGE_TOP) : 0u) | (m & 2 ? uint32_t(CELL_EDGE_BOTTOM) : 0u);
}

uint32_t vEdges(int mode) {
    const int m = mode < 0 ? -mode : mode;
    return (m & 1 ? uint32_t(CELL_EDGE_LEFT) : 0u) | (m & 2 ? uint32_t(CELL_EDGE_RIGHT) : 0u);
}

int clampTo(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

// Each thread has its own state, so a window set up on one thread is not found through these
// functions on another.
ScreenState& screenState() {
    thread_local ScreenState state;
    return state;
}

void markChanged(TextWindow* w, int row, int first, int last) {
    if (row < 0 || row >= w->rows) return;
    if (last >= w->columns) last = w->columns - 1;
    if (first < 0) first = 0;
    uint8_t* r = w->ranges + 2 * row;
    // First greater than last means an empty range. Otherwise the one range grows to span both: 5
    // to 9 plus column 20 gives 5 to 20, and the columns between are copied too.
    if (r[0] > r[1]) {
        r[0] = uint8_t(first);
        r[1] = uint8_t(last);
        return;
    }
    if (first < r[0]) r[0] = uint8_t(first);
    if (last > r[1]) r[1] = uint8_t(last);
}

// Columns is at least 1, so this pair has first above last, which is how an unchanged row is
// recognised.
void markUnchanged(TextWindow* w, int row) {
    w->ranges[2 * row] = w->columns;
    w->ranges[2 * row + 1] = 0;
}

TextWindow* winNew(int screenRow, int screenColumn, int rows, int columns) {
    // Sizes and positions are kept in single bytes, hence the limit of 255. The largest window,
    // 65,025 cells plus a spare one, still fits the 16-bit cell count.
    if (rows <= 0 || columns <= 0 || rows > 255 || columns > 255) return nullptr;
    const ScreenState& st = screenState();
    const int cells = rows * columns + (st.spareCell ? 1 : 0);
    const int width = csSessionWidth();
    // Rounded up to a multiple of 8, so the 32-bit cells behind the header are aligned. The byte
    // arrays come last, as they need no alignment.
    const size_t header = (sizeof(TextWindow) + 7) & ~size_t(7);
    // One block holds everything, so one free releases it. With 24 rows of 80, one byte per
    // character and no spare cell, 7,680 + 48 + 1,920 bytes follow the header.
    const size_t size = header + sizeof(uint32_t) * size_t(cells) + 2 * size_t(rows) +
                        size_t(cells) * size_t(width);
    void* block = calloc(1, size);
    if (!block) return nullptr;
    auto* w = new (block) TextWindow;
    auto* base = static_cast<uint8_t*>(block);
    w->cells = reinterpret_cast<uint32_t*>(base + header);
    w->ranges = base + header + sizeof(uint32_t) * size_t(cells);
    w->chars = w->ranges + 2 * size_t(rows);
    w->columns = uint8_t(columns);
    w->rows = uint8_t(rows);
    w->screenRow = uint8_t(screenRow);
    w->screenColumn = uint8_t(screenColumn);
    w->cellCount = uint16_t(cells);
    w->charWidth = uint8_t(width);
    const int attr = attrStackTop();
    w->currentAttr = w->baseAttr = uint8_t(attr);
    blankAll(w, attr);
    // A new window counts as changed everywhere, so its first refresh copies all of it.
    winMarkAllChanged(w);
    return w;
}

void winFree(TextWindow* w) {
    if (!w || w->isStatic) return;
    ScreenState& st = screenState();
    // The slots are emptied before the memory goes, so the session state keeps no pointer to a
    // freed window.
    for (TextWindow** own : {&st.shown, &st.next, &st.base, &st.messageLine, &st.above})
        if (*own == w) *own = nullptr;
    // Comes after the slots are cleared: when the base window itself is freed, the current window
    // becomes null.
    if (st.current == w) st.current = st.base;
    // The object was built by placement new in calloc memory, so it takes an explicit destructor
    // call and free, not delete.
    w->~TextWindow();
    free(w);
}

void winFreeAll() {
    ScreenState& st = screenState();
    for (TextWindow** w : {&st.shown, &st.next, &st.base, &st.messageLine, &st.above}) {
        TextWindow* window = *w;
        *w = nullptr;
        if (window) {
            window->~TextWindow();
            free(window);
        }
    }
    // The current window may be one that is in none of the slots, so it is reset separately. Such
    // a window is not freed here.
    st.current = nullptr;
}

void screenSize(int* rows, int* columns) {
    const GlobalStructure* gs = threadContext().pGS;
    int r = 24, c = 80;
    // Rows and columns fall back separately: a definition with 0 rows and 132 columns gives 24 by
    // 132.
    if (gs && gs->terminal.def.params[TP_ROWS]) r = gs->terminal.def.params[TP_ROWS];
    if (gs && gs->terminal.def.params[TP_COLUMNS]) c = gs->terminal.def.params[TP_COLUMNS];
    if (rows) *rows = r;
    if (columns) *columns = c;
}

TextWindow* winInitScreens() {
    winFreeAll();
    registerScreenRelease();
    ScreenState& st = screenState();
    const GlobalStructure* gs = threadContext().pGS;
    // Must be set before the first winNew, which reads it to decide on the extra cell.
    st.spareCell = gs && gs->terminal.def.updateVariant;
    int rows = 0, columns = 0;
    screenSize(&rows, &columns);
    st.shown = winNew(0, 0, rows, columns);
    st.next = winNew(0, 0, rows, columns);
    st.base = winNew(0, 0, rows, columns);
    // All three or none: after a failed allocation those already made are released and the caller
    // gets null.
    if (!st.shown || !st.next || !st.base) {
        winFreeAll();
        return nullptr;
    }
    st.shown->flags |= WF_CLEAR;
    if (st.spareCell) st.shown->flags |= WF_ATTRPOS;
    // winNew marks every row as changed, but nothing has been written to the shown image yet, so
    // its ranges are emptied.
    for (int r = 0; r < rows; ++r) markUnchanged(st.shown, r);
    st.current = st.base;
    return st.base;
}

// From here on winFreeAll releases these two along with the screen images.
void winSetSessionWindows(TextWindow* messageLine, TextWindow* above) {
    ScreenState& st = screenState();
    st.messageLine = messageLine;
    st.above = above;
}
TextWindow* winMessageLine() { return screenState().messageLine; }
TextWindow* winAboveMessageLine() { return screenState().above; }

TextWindow* winShown() { return screenState().shown; }
TextWindow* winNewImage() { return screenState().next; }
TextWindow* winBase() { return screenState().base; }
TextWindow* winCurrent() { return screenState().current; }
// Takes no ownership; a window that is in none of the slots remains the caller's to free.
void winSetCurrent(TextWindow* w) { screenState().current = w; }

// Columns beyond the width carry over into rows: row 2, column 85 of 80 becomes row 3, column 5.
// Anything below the window becomes its end position, row `rows` and column 0, where printable
// text no longer fits.
void winSetCursor(TextWindow* w, int row, int column) {
    if (!w) return;
    if (column < 0) column = 0;
    if (row < 0) row = 0;
    row += column / w->columns;
    column %= w->columns;
    if (row >= w->rows) {
        row = w->rows;
        column = 0;
    }
    w->cursorRow = uint8_t(row);
    w->cursorColumn = uint8_t(column);
    w->cursorIndex = uint16_t(row * w->columns + column);
}

int winPutChar(TextWindow* w, const uint8_t* bytes, int available) {
    if (!w || !bytes || available <= 0) return -2;
    // The flag stays on the window, so in a GUI session a full row stops further text instead of
    // wrapping.
    if (guiSession()) w->flags |= WF_NOWRAP;
    const uint8_t b = bytes[0];
    switch (b) {
        // Backspace only moves the cursor and erases nothing. From column 0 it goes to the end of
        // the row above, from the end position back to the last cell, and at the top left it
        // stays.
        case 8:
            if (w->cursorRow >= w->rows) {
                w->cursorRow = uint8_t(w->rows - 1);
                w->cursorColumn = uint8_t(w->columns - 1);
            } else if (w->cursorColumn > 0) {
                --w->cursorColumn;
            } else if (w->cursorRow > 0) {
                --w->cursorRow;
                w->cursorColumn = uint8_t(w->columns - 1);
            }
            setCursorIndex(w);
            return 1;
        case 9: {
            if (w->cursorRow >= w->rows) return -2;
            // Writes at least one blank and goes on to the next multiple of 8: from column 5 three
            // blanks lead to 8, from column 8 eight lead to 16. Running out of room ends the tab
            // early, but its byte still counts as consumed.
            do {
                if (putPrintable(w, &kBlank, 1, 1) < 0) break;
            } while (w->cursorColumn % 8 != 0 && w->cursorColumn < w->columns && w->cursorRow < w->rows);
            return 1;
        }
        case 10:
            newline(w);
            return 1;
        case 13:
            // From the end position a carriage return goes to the start of the last row.
            if (w->cursorRow >= w->rows) w->cursorRow = uint8_t(w->rows - 1);
            w->cursorColumn = 0;
            setCursorIndex(w);
            return 1;
        case 14: w->flags |= WF_GRAPHICS; return 1;
        case 15: w->flags &= uint8_t(~WF_GRAPHICS); return 1;
        // Shown as the two characters "^?", though only one byte is consumed.
        case 127: {
            static const uint8_t kCaret = '^', kQuestion = '?';
            if (putPrintable(w, &kCaret, 1, 1) < 0) return -2;
            if (putPrintable(w, &kQuestion, 1, 1) < 0) return -2;
            return 1;
        }
        default: break;
    }
    uint8_t character = b;
    // The cell keeps a blank in place of the line character when a GUI session has hint output.
    if (isLineCode(b) && guiSession() && guiHintOutput()) character = kBlank;
    int width = 1;
    // Line codes bypass the code set, which could take them for part of a multi-byte character,
    // and count as one byte and one cell.
    const int count = isLineCode(b) ? 1 : csCharWidth(bytes, available, csSessionNumber(), &width);
    // The character's remaining bytes have not been supplied, so nothing is stored.
    if (count > available) return -2;
    uint8_t stored[4] = {character, 0, 0, 0};
    for (int i = 1; i < count && i < 4; ++i) stored[i] = bytes[i];
    return putPrintable(w, stored, count, width);
}

void winPutString(TextWindow* w, const uint8_t* bytes, int length) {
    if (!w) return;
    int i = 0;
    while (i < length) {
        int r = winPutChar(w, bytes + i, length - i);
        // A wrapping window that is full gets a newline, which scrolls it, and the same character
        // is tried once more. If it still does not fit, the rest of the string is dropped.
        if (r == -2 && !(w->flags & WF_NOWRAP)) {
            static const uint8_t kNewline = '\n';
            winPutChar(w, &kNewline, 1);
            r = winPutChar(w, bytes + i, length - i);
        }
        if (r < 0) return;
        i += r;
    }
}

// Goes on over row ends but stops at the last cell without scrolling. A negative mode clears the
// edges too. The cursor ends behind the fill, at the end position when the window is full.
void winFill(TextWindow* w, uint8_t character, int count, int mode) {
    if (!w || w->cursorRow >= w->rows) return;
    const int last = cellsOf(w) - 1;
    int index = w->cursorIndex;
    for (int k = 0; k < count && index <= last; ++k, ++index) {
        putCell(w, index, character, w->currentAttr, 0, mode < 0);
        markChanged(w, index / w->columns, index % w->columns, index % w->columns);
    }
    w->cursorRow = uint8_t(index / w->columns);
    w->cursorColumn = uint8_t(index % w->columns);
    w->cursorIndex = uint16_t(index);
}

// The cursor stays where it is and the cells keep their edges.
void winClearToEol(TextWindow* w) {
    if (!w || w->cursorRow >= w->rows) return;
    const int row = w->cursorRow;
    for (int c = w->cursorColumn; c < w->columns; ++c)
        putCell(w, row * w->columns + c, kBlank, w->currentAttr, 0, false);
    markChanged(w, row, w->cursorColumn, w->columns - 1);
}

void winClear(TextWindow* w) {
    if (!w) return;
    ScreenState& st = screenState();
    // Later scrolling blanks its freed rows with this attribute, so they match the cleared window.
    w->baseAttr = w->currentAttr;
    blankAll(w, w->currentAttr);
    if (w == st.base && st.shown) {
        st.shown->flags |= WF_CLEAR;
        st.shown->baseAttr = st.shown->currentAttr = w->currentAttr;
    }
    // Comes before the refresh, which carries the cursor over to the next image.
    winSetCursor(w, 0, 0);
    if (w != st.shown) {
        winMarkAllChanged(w);
        winRefresh(w);
    }
}

void winSetCellAttr(TextWindow* w, int attribute) {
    if (!w || w->cursorIndex >= cellsOf(w)) return;
    w->cells[w->cursorIndex] = withAttr(w->cells[w->cursorIndex], attribute);
    markChanged(w, w->cursorRow, w->cursorColumn, w->cursorColumn);
}

void winSetAttr(TextWindow* w, int attribute, int count) {
    if (!w || w->cursorRow >= w->rows) return;
    const int row = w->cursorRow, start = w->cursorColumn;
    int end = start + count;
    // The run is cut at the row's end and does not continue on the next row.
    if (end > w->columns) end = w->columns;
    for (int c = start; c < end; ++c) {
        uint32_t& cell = w->cells[row * w->columns + c];
        cell = withAttr(cell, attribute);
    }
    if (end > start) markChanged(w, row, start, end - 1);
    const TextWindow* shown = screenState().shown;
    // Where attributes take a position of their own, the cell behind the run gets the attribute as
    // well: 5 cells from column 10 cover 10 to 14, and column 15 is set too. The cursor is moved
    // there and put back.
    if (shown && (shown->flags & WF_ATTRPOS) && end < w->columns) {
        const uint8_t savedRow = w->cursorRow, savedColumn = w->cursorColumn;
        winSetCursor(w, row, end);
        winSetCellAttr(w, attribute);
        winSetCursor(w, savedRow, savedColumn);
    }
}

void winHLine(TextWindow* w, int count, int mode) {
    if (!w || w->cursorRow >= w->rows) return;
    // The line ends at the window's edge at the latest, and the cursor does not move.
    const int room = w->columns - w->cursorColumn;
    lineCells(w, w->cursorIndex, count < room ? count : room, 1, hEdges(mode), mode, LINE_HORIZONTAL);
}

void winVLine(TextWindow* w, int count, int mode) {
    if (!w || w->cursorRow >= w->rows) return;
    const int room = w->rows - w->cursorRow;
    lineCells(w, w->cursorIndex, count < room ? count : room, w->columns, vEdges(mode), mode,
              LINE_VERTICAL);
}

void winBox(TextWindow* w, int left, int top, int right, int bottom) {
    if (!w) return;
    left = clampTo(left, 0, w->columns - 1);
    right = clampTo(right, 0, w->columns - 1);
    top = clampTo(top, 0, w->rows - 1);
    bottom = clampTo(bottom, 0, w->rows - 1);
    if (right < left || bottom < top) return;
    const int cols = w->columns;
    const int width = right - left + 1, height = bottom - top + 1;
    // With this option the frame consists of cell edges and the characters beneath it stay;
    // otherwise line characters replace them.
    if (frameEdgeOption()) {
        lineCells(w, top * cols + left, width, 1, CELL_EDGE_TOP, 1, 0);
        lineCells(w, bottom * cols + left, width, 1, CELL_EDGE_BOTTOM, 1, 0);
        lineCells(w, top * cols + left, height, cols, CELL_EDGE_LEFT, 1, 0);
        lineCells(w, top * cols + right, height, cols, CELL_EDGE_RIGHT, 1, 0);
        return;
    }
    lineCells(w, top * cols + left, width, 1, 0, 0, LINE_HORIZONTAL);
    lineCells(w, bottom * cols + left, width, 1, 0, 0, LINE_HORIZONTAL);
    lineCells(w, top * cols + left, height, cols, 0, 0, LINE_VERTICAL);
    lineCells(w, top * cols + right, height, cols, 0, 0, LINE_VERTICAL);
    // The corners come last, because both the horizontal and the vertical runs have written their
    // own character there.
    lineCells(w, top * cols + left, 1, 1, 0, 0, LINE_TOP_LEFT);
    lineCells(w, top * cols + right, 1, 1, 0, 0, LINE_TOP_RIGHT);
    lineCells(w, bottom * cols + left, 1, 1, 0, 0, LINE_BOTTOM_LEFT);
    lineCells(w, bottom * cols + right, 1, 1, 0, 0, LINE_BOTTOM_RIGHT);
}

void winFrameLine(int length, int remove) {
    TextWindow* w = winCurrent();
    if (!w || w->cursorRow >= w->rows || length <= 0) return;
    const int mode = remove ? -1 : 1;
    const int row = w->cursorRow, column = w->cursorColumn;
    // The frame takes in one cell on either side of the text: column 10 and length 5 give 9 to 15.
    // A side that falls outside the window gets no closing edge.
    const int left = column - 1, right = column + length;
    const int first = left < 0 ? 0 : left, last = right >= w->columns ? w->columns - 1 : right;
    const int base = row * w->columns;
    if (left >= 0) lineCells(w, base + left, 1, 1, CELL_EDGE_LEFT, mode, 0);
    lineCells(w, base + first, last - first + 1, 1, CELL_EDGE_TOP | CELL_EDGE_BOTTOM, mode, 0);
    if (right < w->columns) lineCells(w, base + right, 1, 1, CELL_EDGE_RIGHT, mode, 0);
}

void winScroll(TextWindow* w, int rows) {
    if (!w || rows == 0) return;
    const int n = rows > 0 ? rows : -rows;
    const int cols = w->columns, total = w->rows;
    const size_t rowCells = size_t(cols), cw = w->charWidth;
    // Nothing would be left to move, so the whole window is blanked, in either direction.
    if (n >= total) {
        blankAll(w, w->baseAttr);
    } else if (rows > 0) {
        // Source and target overlap whenever fewer than half the rows scroll, hence memmove. Cells
        // and characters must move by the same number of rows to stay matched.
        memmove(w->cells, w->cells + n * cols, sizeof(uint32_t) * rowCells * size_t(total - n));
        memmove(w->chars, w->chars + n * cols * cw, cw * rowCells * size_t(total - n));
        for (int i = (total - n) * cols; i < total * cols; ++i) putCell(w, i, kBlank, w->baseAttr, 0, true);
    } else {
        memmove(w->cells + n * cols, w->cells, sizeof(uint32_t) * rowCells * size_t(total - n));
        memmove(w->chars + n * cols * cw, w->chars, cw * rowCells * size_t(total - n));
        for (int i = 0; i < n * cols; ++i) putCell(w, i, kBlank, w->baseAttr, 0, true);
    }
    winMarkAllChanged(w);
}

void winMarkAllChanged(TextWindow* w) {
    if (!w) return;
    for (int r = 0; r < w->rows; ++r) {
        w->ranges[2 * r] = 0;
        w->ranges[2 * r + 1] = uint8_t(w->columns - 1);
    }
}

// Unlike winClear it leaves the cursor, the base attribute and the screen images alone; a refresh
// has to follow before the blanks show.
void winBlank(TextWindow* w) {
    if (!w) return;
    blankAll(w, w->currentAttr);
    winMarkAllChanged(w);
}

void winRefresh(TextWindow* w) {
    ScreenState& st = screenState();
    TextWindow* n = st.next;
    // The next image is the target, so copying it onto itself is left out.
    if (!w || !n || w == n) return;
    const size_t cw = w->charWidth;
    for (int row = 0; row < w->rows; ++row) {
        const int first = w->ranges[2 * row], last = w->ranges[2 * row + 1];
        if (first > last) continue;
        const int screenRow = w->screenRow + row;
        if (screenRow >= n->rows) {
            // A row below the screen can't be shown; its range is emptied all the same, so it does
            // not stay pending.
            markUnchanged(w, row);
            continue;
        }
        int screenLast = -1;
        for (int c = first; c <= last; ++c) {
            const int sc = w->screenColumn + c;
            if (sc >= n->columns) break;
            const int from = row * w->columns + c, to = screenRow * n->columns + sc;
            n->cells[to] = w->cells[from];
            memcpy(n->chars + size_t(to) * n->charWidth, w->chars + size_t(from) * cw, cw);
            screenLast = sc;
        }
        // Stays -1 when the window's changed columns all lie right of the screen; then there is
        // nothing to mark.
        if (screenLast >= 0) markChanged(n, screenRow, w->screenColumn + first, screenLast);
        // The cell right of a narrower window carries its last cell's attribute: the attribute
        // position of a terminal that spends a cell on it.
        const int right = w->screenColumn + w->columns;
        if (st.spareCell && last == w->columns - 1 && w->columns < n->columns && right < n->columns) {
            const uint32_t lastCell = w->cells[row * w->columns + w->columns - 1];
            // The wide marks are dropped, since the neighbouring cell takes over the attribute but
            // is not half of a wide character.
            n->cells[screenRow * n->columns + right] = lastCell & ~uint32_t(CELL_WIDE_MASK);
            markChanged(n, screenRow, right, right);
        }
        markUnchanged(w, row);
    }
    int row = w->screenRow + w->cursorRow, column = w->screenColumn + w->cursorColumn;
    // A cursor past the window's end, or off the screen to the right, is shown at the window's
    // last cell, which is then limited to the screen.
    if (w->cursorRow >= w->rows || column >= n->columns) {
        row = w->screenRow + w->rows - 1;
        column = w->screenColumn + w->columns - 1;
    }
    winSetCursor(n, row < n->rows ? row : n->rows - 1, column < n->columns ? column : n->columns - 1);
}

void winRefreshRow(TextWindow* w, int row) {
    if (!w || row < 0 || row >= w->rows) return;
    // Marks the full row, so it is copied even if unchanged. The refresh also takes along other
    // rows of the window with pending changes.
    markChanged(w, row, 0, w->columns - 1);
    winRefresh(w);
    screenUpdate();
}

void winRedrawAll() {
    ScreenState& st = screenState();
    if (!st.shown || !st.next) return;
    st.shown->flags |= WF_CLEAR;
    // Marking the next image as changed offers all of it to the update, not just the cells written
    // since the last one.
    winMarkAllChanged(st.next);
    screenUpdate();
}

// Copies straight into the shown image, whatever the changed ranges say, and leaves those ranges
// and the next image as they are. Parts beyond the screen are cut off.
void winShowDirect(TextWindow* w) {
    TextWindow* s = screenState().shown;
    if (!w || !s) return;
    for (int row = 0; row < w->rows && w->screenRow + row < s->rows; ++row) {
        for (int c = 0; c < w->columns && w->screenColumn + c < s->columns; ++c) {
            const int from = row * w->columns + c;
            const int to = (w->screenRow + row) * s->columns + w->screenColumn + c;
            s->cells[to] = w->cells[from];
            memcpy(s->chars + size_t(to) * s->charWidth, w->chars + size_t(from) * w->charWidth,
                   w->charWidth);
        }
    }
}
