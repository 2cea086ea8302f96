// Text windows of the character screen and the screen update.
//
// Output primitives write characters into text windows; a window knows, per row, which columns
// changed. winRefresh copies a window's changed cells into the new screen image, and
// screenUpdate compares the new image with the shown image (what the terminal shows now) row by
// row and sends only the differing fragments, each with a cursor move and the attribute
// sequence of its cells (term_def.h). Three screen-sized windows exist per session: the shown
// image, the new image and the base window the session writes into; further windows (screens,
// the mode line, the message lines) are made with winNew.
//
// A window is one allocation:
//   | part           | size                      | content                                   |
//   |----------------|---------------------------|-------------------------------------------|
//   | TextWindow     | the struct                | the header below                          |
//   | ranges         | 2 bytes per row           | first and last changed column; first >    |
//   |                |                           | last is unchanged (first = columns,       |
//   |                |                           | last = 0)                                 |
//   | cells          | 4 bytes per cell          | bits 0-1 wide part (0 single, 2 first of  |
//   |                |                           | a wide character, 1 continuation), bits   |
//   |                |                           | 4-7 frame edges (0x10 right, 0x20 left,   |
//   |                |                           | 0x40 bottom, 0x80 top), bit 8 (the second |
//   |                |                           | update routine), bits 10-15 the attribute |
//   |                |                           | index                                     |
//   | characters     | one per cell, the session | codes 16 to 26 are line-drawing codes     |
//   |                | code set's width          | (16 vertical, 17 horizontal, 18 top-left, |
//   |                |                           | 20 top-right, 24 bottom-left, 26          |
//   |                |                           | bottom-right)                             |
// Cells are rows x columns, plus one spare cell when the terminal definition asks for the second
// update routine. Positions count from 0 (row, column); terminal sequences count from 1.
//
// Everything is per session thread; the output buffer is the session's (terminal_state.h).
#pragma once

#include <stdint.h>

// Window flags.
enum : uint8_t {
    WF_BELL = 0x01, WF_CLEAR = 0x02, WF_NOWRAP = 0x04, WF_ATTRPOS = 0x08, WF_CLEARED = 0x10,
    WF_GRAPHICS = 0x20,
};
// Cell bits.
enum : uint32_t {
    CELL_WIDE_MASK = 0x3, CELL_WIDE_FIRST = 0x2, CELL_WIDE_CONT = 0x1,
    CELL_EDGE_RIGHT = 0x10, CELL_EDGE_LEFT = 0x20, CELL_EDGE_BOTTOM = 0x40, CELL_EDGE_TOP = 0x80,
    CELL_EDGES = 0xF0, CELL_BIT8 = 0x100, CELL_ATTR_SHIFT = 10, CELL_ATTR_MASK = 0xFC00,
};
// Line-drawing codes.
enum : uint8_t {
    LINE_VERTICAL = 16, LINE_HORIZONTAL = 17, LINE_TOP_LEFT = 18, LINE_TOP_RIGHT = 20,
    LINE_BOTTOM_LEFT = 24, LINE_BOTTOM_RIGHT = 26,
};

struct TextWindow {
    uint8_t columns = 0, rows = 0;
    uint8_t screenRow = 0, screenColumn = 0;
    uint16_t cellCount = 0;
    uint8_t cursorRow = 0, cursorColumn = 0;
    uint16_t cursorIndex = 0;
    uint8_t flags = 0;
    uint8_t currentAttr = 0, baseAttr = 0;
    uint8_t isStatic = 0;
    uint8_t charWidth = 1;
    uint8_t* ranges = nullptr;  // inside the same allocation
    uint32_t* cells = nullptr;
    uint8_t* chars = nullptr;
};

inline int cellAttr(uint32_t cell) { return int((cell & CELL_ATTR_MASK) >> CELL_ATTR_SHIFT); }
inline uint32_t withAttr(uint32_t cell, int attr) {
    return (cell & ~uint32_t(CELL_ATTR_MASK)) | (uint32_t(attr & 63) << CELL_ATTR_SHIFT);
}
inline bool isLineCode(uint8_t c) { return c >= 16 && c <= 26; }

// ---- windows ---------------------------------------------------------------------------------
// A window at (screenRow, screenColumn) of rows x columns: blanks, every cell and both
// attributes the attribute at the top of the session's attribute stack, every row changed,
// cursor (0, 0). The caller owns it (winFree). Null without memory or for a size of 0 or above
// 255.
TextWindow* winNew(int screenRow, int screenColumn, int rows, int columns);
// Frees a window unless it is static. Null does nothing.
void winFree(TextWindow* w);
// Frees the session's three screen windows (and forgets them).
void winFreeAll();
// Makes the shown image (with clear pending), the new image and the base window in the
// terminal's size; answers the base window (null without memory). Frees earlier ones first.
TextWindow* winInitScreens();
// The session's windows (null before winInitScreens).
TextWindow* winShown();
TextWindow* winNewImage();
TextWindow* winBase();
// The message-line window and the window above it (the screen windows' layer makes them at the
// terminal set-up); the windows are the session's now and go with winFreeAll.
void winSetSessionWindows(TextWindow* messageLine, TextWindow* above);
TextWindow* winMessageLine();
TextWindow* winAboveMessageLine();
// The window the session writes into (the base window unless another was made current).
TextWindow* winCurrent();
void winSetCurrent(TextWindow* w);
// A column beyond the width wraps into the following rows; beyond the last row is the end of
// the window (row = rows, column 0).
void winSetCursor(TextWindow* w, int row, int column);
// Writes one character or control code at the cursor: the bytes taken, or -2 when the window is
// full or the character needs more bytes than `available`.
int winPutChar(TextWindow* w, const uint8_t* bytes, int available);
// winPutChar over the bytes; stops at -2, except that a character that does not fit while
// wrapping is allowed gets a newline and one more try.
void winPutString(TextWindow* w, const uint8_t* bytes, int length);
// `count` copies of `character` from the cursor (at most to the last cell but one) in the
// current attribute; a negative mode also clears the frame edges. The cursor moves behind.
void winFill(TextWindow* w, uint8_t character, int count, int mode);
void winClearToEol(TextWindow* w);
// Blanks the window in its current attribute (which becomes its base attribute); the base
// window also makes the next update clear the terminal. Cursor (0, 0).
void winClear(TextWindow* w);
void winSetAttr(TextWindow* w, int attribute, int count);
void winSetCellAttr(TextWindow* w, int attribute);
// Lines from the cursor along the row (H) or down the column (V): mode 0 the line code, a
// positive mode sets frame edges (H: 1 top, 2 bottom, 3 both; V: 1 left, 2 right, 3 both), a
// negative mode clears the same edges.
void winHLine(TextWindow* w, int count, int mode);
void winVLine(TextWindow* w, int count, int mode);
// A box with the corners clamped to the window: frame edges when the session's frame-edge
// option is on, else the line and corner codes.
void winBox(TextWindow* w, int left, int top, int right, int bottom);
// A frame around `length` cells at the current window's cursor, one cell of margin each side;
// `remove` clears it.
void winFrameLine(int length, int remove);
// Moves the content up (rows > 0) or down (rows < 0); the freed rows are blank; all changed.
void winScroll(TextWindow* w, int rows);
void winMarkAllChanged(TextWindow* w);
void winBlank(TextWindow* w);
// Copies the window's changed ranges into the new image at its screen position; the new
// image's cursor becomes the window's.
void winRefresh(TextWindow* w);
// Marks one row changed, refreshes and updates the screen.
void winRefreshRow(TextWindow* w, int row);
// Clears and redraws the whole screen.
void winRedrawAll();
// Copies the window's cells into the shown image (GUI sessions draw windows themselves).
void winShowDirect(TextWindow* w);

// ---- terminal output -------------------------------------------------------------------------
// Sends the differences between the new image and the shown image.
void screenUpdate();
void updatew(int row);
void updatew2(int row);
// Appends to the output buffer, flushing it first when the bytes would not fit; null only
// flushes. The console writes directly.
void termOutBuffer(const uint8_t* bytes, int length);
// The cursor-addressing sequence for (row, column) into the output buffer.
void crtCursorAddr(int row, int column);
// The bytes crtCursorAddr would send (for the cost of a move), into `out` (at least 32 bytes):
// their number.
int cursorSequence(int row, int column, uint8_t* out);
void crtBell();
void crtClearScreen(int attribute);
void writeCells(const uint8_t* characters, int count, const uint32_t* cells);
void screenSize(int* rows, int* columns);
// Resets the session's screen state (the session initialiser).
void screenStateReset();
// Frees the windows and the attribute map at the session's end (registered once per session).
void registerScreenRelease();
