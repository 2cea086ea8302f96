// The report page engine: page layout, page image positions and the format queue of a report
// function. Texts reach a column of the current line through rptPrint; the lines live in the
// page image (report_lines.h) and the wrap queue (report_wrap.h) until they are written. State in
// the thread's RptPage (kernel/srck/context/report_state.h).
//
// Built so far: the body positions, continuous output (page length 0: one page started at the
// first output, each line written when the report moves past it, no page top, no footing), the
// standard heading, the deferred texts and the format queue.
#pragma once

#include <stdint.h>

struct ReportDevice;

// The report layout of the running report function.
struct RptLayout {
    uint8_t flags = 0;        // bit 5: reach the next page with line feeds; bit 6: a new page at the end
    uint8_t pageLength = 0;   // lines per page (0: continuous output)
    uint8_t pageWidth = 80;   // columns
    uint8_t options[2] = {};  // passed to the page image
};

// Starts the engine: opens the page image on `device` (both stay the caller's). 0, or 255 when
// the page image can not be opened.
int rptbegin(const RptLayout* layout, ReportDevice* device, int pause, uint8_t jumpKind);
// Ends the engine: flushes the wrap queue and the pending lines, closes the page image.
void rptend();
bool rptActive();
// Prints `textLength` bytes of `text` at `column` of the current line, at most `length`
// characters (kind: report_lines.h lbPut; negative length: the whole text).
void rptPrint(const uint8_t* text, int textLength, int kind, int length, int column, int defer, int format);
// Positions within the page (count 0: answers the line; bit 7: the absolute page line
// count & 127; else advances count lines) and answers the current line.
int rptLine(int count);
// Moves to the next line; answers the current line.
int rptNewLine();
void rptPageBreak(int carry);
void rptNewPage();
// Places the standard heading on the current line when `width` is 40 or more: @COMP at column 1,
// the report's function name two blank columns after it; at width - the page label's length - 21
// the date (@DATE refreshed from the clock, in the session's date order with two-digit years),
// one blank, the time (hours and minutes), two blanks, the page label (literal 76, default
// "PAGE"), one blank and @PAGE#.
void rptStdHeading(int width);
// The current absolute line: linesbefore + line - topline + 1.
int rptAbsLine();
void rptSetLs(int ls, int level);
// Keeps a text of `format` for the current absolute line until the page ends. 0 when an identical
// text of the same format was shared, 100 when it was copied, -1 when the store could not take it.
int rptDefer(int format, int kind, int length, int column, const uint8_t* text);
// Prints the groups of deferred texts from absolute line `line` up to the current line at their
// lines, and drops the groups before that line.
void rptDeferFlush(int line);
// Opens and closes a format queue entry (flags: 2 closes a group, 4 keeps with the following).
void rptQueueOpen(int flags, int kind, int format);
void rptQueueClose(int flags);
// The first absolute line of the last entry of `ls` and `level` walking back from the current
// entry to the queue's start; 0 when none.
int rptQueueFind(int ls, int level);
// Marks the closed entries that ended by the last written line done.
void rptQueueDone();
// Drops the done entries at the queue's start.
void rptQueueCompact();
