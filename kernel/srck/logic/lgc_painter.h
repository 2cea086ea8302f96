// The screen painter of the development tools: boxes and lines with their junctions, the
// paging-area corner marks, the attribute row editor and the painter attribute table, drawn on
// the current text window of the character screen (system options 11 to 19).
//
// Line table (per thread): 375 records of 14 bytes carved from the function stack, in a free
// and a used list. Painter attribute table (per thread): per line a flag buffer (bits 16, 4, 2,
// 32 and 1 for attribute positions 1 to 5) and a colour buffer (foreground in the low nibble,
// background in the high one), each as wide as the table. The attribute editor's own row
// buffers are as wide as the widest screen (255 columns).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

inline constexpr int kLineRecords = 375;
inline constexpr int kLineTableBytes = kLineRecords * 14;
// The room the function stack must have above the argument stack for the table.
inline constexpr int kLineTableRoom = kLineTableBytes + 2112;
inline constexpr int kPainterRowColumns = 255;
inline constexpr int kLineBox = 126;  // '~': the four sides of a box

struct LineRecord {
    uint16_t attribute;
    int16_t firstColumn, firstRow, lastColumn, lastRow;
    uint16_t style;
    int16_t next;
};
static_assert(sizeof(LineRecord) == 14);

// ---- line table -----------------------------------------------------------------------------
// Chains the records into the free list (allocating the table first when asked: error 902 when
// the function stack has no room, answering -1); 0 done. Without an allocated table and without
// the flag: -1.
int lineTableInit(int allocate);
// Adds a line, or for kind 126 the four sides of a box (left, top, right, bottom), with
// `attribute` and `style`: 0, or error 902 and -1 when the free list runs out (a box takes its
// four records or none).
int lineTableAdd(int row1, int column1, int row2, int column2, int kind, int attribute, int style);
// Orders the used lines (lineOrder) and draws them with their junctions.
void lineTableDraw();
// Orders the used list into `out`: the vertical lines, then the others, each sorted by first
// column and then first row, merging overlapping neighbours of one column (or row), attribute
// and style; the group sizes are kept for the thread (lineOrderGroups). Answers the count.
int lineOrder(std::vector<LineRecord>* out, int usedHead, const LineRecord* records);
void lineOrderGroups(int* vertical, int* other);
// The thread's table (null before an allocating init) and its list heads.
LineRecord* lineTableRecords();
int lineTableFreeHead();
int lineTableUsedHead();

// ---- paging areas, attributes -------------------------------------------------------------
// Corner marks around the paging area (rows and columns 1-based, inside the current window).
void markPagingArea(int top, int left, int bottom, int right, int attribute);
// The attribute row editor: `text` governs the row's flags (positions 1 to 5) or colours (6
// foreground, others background) from `column`; with `apply` the row's cells get the result.
void displayAttribute(int row, int column, int position, const char* text, int length, int apply);

// ---- painter attribute table -------------------------------------------------------------
// Creates the table once (count lines of width w); later calls do nothing until it is freed.
void painterTableInit(int count, int width);
// Loads (load != 0) or dumps line `line` (1..count) from or into seven rows: the flag rows of
// positions 1 to 5, the foreground and the background row. A dump writes at most `capacity[i]`
// characters into row i.
void painterTableLoad(int line, const std::string rows[7]);
void painterTableDump(int line, std::string rows[7], const int capacity[7]);
int painterTableCount();
int painterTableWidth();
// Frees every line buffer and the table (a function's tables reset, the session's memory going).
void freePainterTable();
