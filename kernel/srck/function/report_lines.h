// The report page image's line buffer: a ring of lines of cells on which the page engine places
// texts at columns, may move back to an earlier line of the page, and from which it writes the
// finished lines to the report device, each with the count of blank lines before it. State in
// the thread's LineBuf (kernel/srck/context/report_state.h), which also documents the cells.
//
// Plain output writes every column of a line up to the width (trailing blanks included) and the
// device's line terminator. Delimited output (the device's outputMode 1) writes a line as one
// record: its texts in column order, each whole and quoted where needed (repQuoteField), joined
// by the device's delimiter and ended by the line terminator. XML output (mode 2) places nothing:
// the report cycle writes its elements itself.
//
// A device write that fails leaves through the LevelJump of the kind lbInit was given, value -1.
#pragma once

#include <stdint.h>

struct ReportDevice;

// Opens the buffer: a ring of 2 x depth + 1 lines of `width` columns and the extra heading line,
// cells as wide as the session code set's widest character; every line empty, every position at
// the ring's first line, body mode. `device` stays the caller's. 0, or 1 when memory is refused
// (nothing is left open).
int lbInit(int depth, int width, ReportDevice* device, int pause, int pagelines, int width5,
           uint8_t jumpKind);
// Frees the buffers; the buffer is closed.
void lbFree();
// Whether the buffer is open.
bool lbIsOpen();
// The current line's slot (the extra line in heading mode).
int lbCurrentSlot();
// Empties the line of `slot`: no text, every cell a blank, flags 0 (3 on odd cells in double mode).
void lbClearLine(int slot);
// Advances the current line `n` times, each new line empty; a mark passed is dropped. A line
// not yet written that the ring would reuse is written first. In heading mode: lbFlushCurrent(n).
void lbNewLines(int n);
// Moves the current line by `n` lines (negative: upwards), remembering the start in the mark when
// none is set; 0 returns to the mark and clears it. 0, or 1 (nothing moved) when |n| exceeds
// depth + 1 lines or the move would reach before the first line not yet written.
int lbMove(int n);
// 2: back to the saved body position; 1: to the extra line after the ring.
void lbSetMode(int mode);
// Places `length` bytes of `text` at column `col` (1-based) of the current line: at most `limit`
// characters (kind 2: double-width units, two columns each) and never beyond the width; a
// character that would pass either is not placed. Kind 3 is a number's display form (delimited
// output drops its outer blanks).
void lbPut(const uint8_t* text, int length, int kind, int limit, int col);
// Blank the cells left of a multi-byte character that a text cut at its end (the cells from
// `cell` on) or at its start (the cells before `cell`), and make their flags 0.
void lbRepairEnd(int slot, int cell);
void lbRepairStart(int slot, int cell);
// Whether the line of `slot` holds text.
bool lbLineHasText(int slot);
// Writes the line of `slot` with the blank lines before it, or counts it as blank; clears it.
void lbWriteLine(int slot);
void lbWriteCurrent();
// Writes the current line (or counts it as blank); then `n` - 1 blank lines wait (an empty line:
// `n` more).
void lbFlushCurrent(int n);
// Writes up to `n` lines from the next line to write on, stopping at an empty current line, at
// the marked line and after the current line. 1 when lines with text remain up to the current.
int lbPrintLines(int n);
// Moves the next line to write over empty lines up to the current one; answers the lines from
// there to the current line.
int lbSkipEmpty();
// 1 when a line from the next to write up to the current holds text.
int lbHasText();
// Ends the page on the device with a form feed (waiting blank lines are dropped; XML output
// writes none), or reaches the next page with `lineFeeds` blank lines instead.
void lbFormFeed();
void lbLineFeeds(int lineFeeds);
// Ends the output: pauses once more when pausing, tells the device (repFlush), drops waiting
// blank lines.
void lbDeviceFlush();
// Shows the end-of-page prompt with pausing turned off meanwhile.
void lbPause();
