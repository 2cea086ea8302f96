// What the screen painter (kernel/srck/logic/lgc_painter.h) draws with, on the current text
// window: the cursor and attribute of the output primitives, line-drawing characters by index,
// the window's size and borders, the colours its cells show and a row's attributes. Positions
// count from 0 inside the window's borders. The painter reaches these by their names (the two
// floors include nothing of each other).
#pragma once

#include <stdint.h>

// Places the cursor at (row, column) in the attribute of (colour, attribute) (systcnv).
void painterPosition(int row, int column, int colour, int attribute);
// `count` copies of line-drawing character `index` (16 to 26) from the cursor.
void painterPutLine(int index, int count);
// The current attribute index of the output primitives, and back to it.
int painterAttribute();
void painterSetAttribute(int index);
// The current window's rows and columns (0 without a window) and its border flags (top, left,
// right, bottom, 0 or 1 each).
void painterWindow(int* rows, int* columns, int borders[4]);
// The foreground (background when `background`) colour of the cell at (row, column), counted
// from the window's own first cell.
int painterCellColour(int row, int column, int background);
// Gives cells `first`.. of the window's row `row` (both counted inside the borders) the
// attributes of `pairs` (a colour byte and an attribute byte each), then redisplays the row.
void painterPaintRow(int row, int first, const uint8_t (*pairs)[2], int count);
