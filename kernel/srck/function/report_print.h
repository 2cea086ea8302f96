// The print line of an update function's report output. Plain output keeps one line of cells
// (the first two of rptLineBuffers' lines: cells, one flag per cell), places literals and field
// values at their columns, counts the lines of the page, breaks pages with the footing (format 2),
// the standard heading and the heading (format 1), and writes each finished line with its line
// feeds through repWrite. Delimited output gathers each record in the device's output buffer
// (64,000 bytes) and writes it whole; a record begins at the first item after repMarkRecord.
//
// Page length and width: the device's nLinesPPage and nCharsPerLine, else the function's page
// settings (loadState). currentLine starts at 250 (no page begun), so the first break prints no
// footing; @LINE follows currentLine and @PAGE# counts the pages.
//
// In a multi-byte session code set a cell holds one whole character: a character takes as many
// columns as its display width, and one that does not fit, is cut in its text or is partly
// overwritten by another text is not written at all (its cells become blanks). With the device's
// cndopt every column takes two cells.
//
// A device write that fails leaves the running function (its function exit, value -1).
//
// Function option bits: 235 bare page breaks, 236 no standard heading, 237 the next eject is
// skipped (and the bit cleared).
#pragma once

#include <stdint.h>

struct ReportDevice;

// The print line's state (per thread).
struct PrintLineState {
    int32_t lastCell = 0;
    bool linePending = false;
    bool inPageBreak = false;
    bool printingFooting = false;
    int32_t currentLine = 250;
    int32_t pendingLineFeeds = 0;
    int32_t column = 1;          // the column of the next literal of a format
    int32_t headingColumn = 1;
    bool recordMarked = true;    // the next delimited item begins a record
    int32_t lastRecordLevel = -1, lastRecordLs = -1;
};
PrintLineState& printLineState();
// Back to the state of a report that has not begun (line 250, nothing pending, buffer empty).
void repPrintReset();

// Prints format `number` of the running function (plain output only; 0 prints nothing).
void repOutFormat(int number);
// Places the current field's value (the level's fldspec, curopnd and curtype) at its column;
// delimited output adds it to the record.
void repPutFieldValue();
// Places `length` bytes at the current column (kind 2: two bytes per character; 3 a number's
// display form, whose blanks delimited output drops).
void repPutText(const uint8_t* text, int length, int kind);
void repPutTextAt(const uint8_t* text, int length, int kind, int column, int width);
// Writes the print line when it holds text, with the pending line feeds.
void repPutLine();
void repClearLine();
// Moves down `n` lines (a pending line counts as one).
void repSkipLines(int n);
// Moves by a format's line code; answers the lines still to skip.
int repAdvance(int code);
void repPageBreak(int skip);
void repNewPage();
void repStandardHeading();
// The next delimited item begins a record (the update cycle calls it for each record).
void repMarkRecord();
// Adds one item to the delimited record.
void repDelimField(const uint8_t* text, int length, int kind);
// The output buffer of delimited and XML output: allocated when absent and emptied (1 when out
// of memory), freed. Appending to a full buffer writes what it holds without a line end (the
// record goes on), and an item longer than the buffer is written directly but for its tail.
int repBufInit(ReportDevice& device);
void repBufFree(ReportDevice& device);
void repBufAppend(ReportDevice& device, const uint8_t* data, int length);
// Writes the buffered record (delimited: the last delimiter becomes the line terminator).
void repFlushBuf();
