// The report page engine: page layout, page image positions and the format queue of a report
// function. Texts reach a column of the current line through rptPrint; the lines live in the
// page image (report_lines.h) and the wrap queue (report_wrap.h) until they are written. State in
// the thread's RptPage (kernel/srck/context/report_state.h).
//
// Page tops print the standard heading and the registered formats (the report heading section on
// every page, LS headings while registered); page ends print the page footing section. Page length
// 0 is continuous output: one page started at the first output, each line written when the report
// moves past it, no page top, no footing. Format records are printed by report_formats.cpp.
#pragma once

#include <stdint.h>

#include <string>

struct ReportDevice;
struct fnl;

// A format record of the report format area (kernel/srck/loader/spec_formats.h lays it out):
// its first byte, the end of the area it lies in (nothing is read at or past it), and whether it
// starts with the 12-byte header of the extended formats (kind "D"):
//   | byte | header item                                              |
//   |------|----------------------------------------------------------|
//   | 0    | flag byte: bit 7 queued with flags 4, bit 6 with flags 0 |
//   |      | instead of 1, bit 5 a page break before it               |
//   | 1    | the format number                                        |
//   | 2, 4 | before-logic and after-logic block (16 bits, big-endian) |
//   | 6, 7 | the line to position to before it and after it (0: none) |
//   | 8    | its line count (16 bits, host order); 10, 11 spare       |
// Then, byte by byte, its field list:
//   | item           | size | meaning                                                    |
//   |----------------|------|------------------------------------------------------------|
//   | line           | 1    | 255 ends the list; bit 7: absolute line (bits 6..0); else  |
//   |                |      | lines to advance                                           |
//   | column         | 1    | 0 ends the line's items                                    |
//   | length         | 1    | non-zero: a literal of that many bytes follows; 0: a field |
//   | field flags    | 1    | the field's second flag byte (switch bits 408 to 415)      |
//   | reference      | 4    | the translated variable reference, host order              |
//   | subscript      | 4    | when the reference has bit 31 and is above the system      |
//   |                |      | variables: the subscript's reference                       |
//   | print length   | 1    |                                                            |
//   | mask reference | 4    | flags 0x04 and 0x20: the edit mask's variable (a subscript |
//   |                |      | word behind it by the rule of the reference)               |
//   | edit bytes     | 2    | flags 0x04 without 0x20: edit code and second edit byte    |
struct RptFormatRef {
    const unsigned char* record = nullptr;
    const unsigned char* end = nullptr;
    bool header = false;
    explicit operator bool() const { return record != nullptr && record < end; }
};

// The 12-byte header's items of a format (zero without a header).
struct RptFormatHeader {
    uint8_t flags = 0;
    uint8_t number = 0;
    uint16_t beforeLogic = 0, afterLogic = 0;
    uint8_t startLine = 0, endLine = 0;
    uint16_t lineCount = 0;
};
RptFormatHeader rptFormatHeader(const RptFormatRef& format);
// The lines a format's field list takes (its header's line count when it has one).
int rptFormatLines(const RptFormatRef& format);
// Format `number` (1 to nfmt) of the current level's report format area; empty when none.
RptFormatRef rptFormatOf(int number);
// The page heading (1) or footing (2) of the report's top function while a function it called
// runs (the top function suspended below the running level), with the top function's data area,
// which its fields read, in *dataArea; empty when no top function is suspended (the running
// function's own formats apply) or for other numbers.
RptFormatRef rptTopPageFormat(int number, char** dataArea);

// The report layout of the running report function.
struct RptLayout {
    // bit 5: reach the next page with line feeds; bit 6: a new page at the end; bit 7: a page top
    // keeps the lines the report moved over before it
    uint8_t flags = 0;
    uint8_t pageLength = 0;   // lines per page (0: continuous output)
    uint8_t pageWidth = 80;   // columns
    uint8_t options[2] = {};  // passed to the page image
    RptFormatRef heading;     // the report heading section, printed at every page top
    RptFormatRef footing;     // the page footing section
    RptFormatRef sections[2]; // the report's heading and footing sections around its cycle
    std::string printerStart, printerEnd;
};
// The layout of the current level's report function: its page settings from function loading
// (loadState: width, length, bit 5 from the top-of-form setting; kind "R" has none and takes
// 132 x 56) and its formats as the loader kept them (formatState().specials): formats 1 and 2
// as the report heading and page footing sections, and for kind "D" the formats the option bytes
// name as the sections around the cycle.
RptLayout rptGatherLayout();
// The layout of the running engine (null while none runs).
const RptLayout* rptLayout();

// Starts the engine with a copy of `layout`: opens the page image on `device` (which stays the
// caller's), registers the report heading section for every page top and writes the printer
// start string. 0, or 255 when the page image can not be opened.
int rptbegin(const RptLayout* layout, ReportDevice* device, int pause, uint8_t jumpKind);
// Ends the engine: flushes the wrap queue and the pending lines (the last page's footing), a new
// page when the layout asks, the printer end string; closes the page image and frees the stores.
// An exit that the last page raises (error 218, a failed write) ends it all the same.
// 0, or -1 when a device write of the report failed (now or before).
int rptend();
// Frees what the engine still holds (nothing after rptend).
void rptFreePageBuffer();
// Starts the pagination of the current level's report function: the engine with `layout` on the
// session's report device (sessionReportDevice), pausing at terminal pages with `pause` (switch
// bit 274), a failed write leaving by the function exit with -1. `name` is the report's name.
// 0, or 255 when the page image can not be opened.
struct ZMStr;
int rptbegin(const RptLayout& layout, const ZMStr* name, bool pause);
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
// The texts of a standard heading line: @DATE (refreshed from the clock) and @TIME (hours and
// minutes) in the session's formats, the page label, @PAGE# and @COMP.
struct RptHeadingTexts {
    std::string date, time, label, page, comp;
};
RptHeadingTexts rptHeadingTexts();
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

// ---- page tops and formats (report_formats.cpp) -------------------------------------------------
// Adds a page-top registry entry for `format` from the current absolute line on (kind 14 the
// report heading, 11 an LS heading, 12 a next-record format; mode 1: every page top, another
// non-zero mode: the page tops of the same LS and level). False when memory is refused.
bool rptRegister(const RptFormatRef& format, int ls, int level, int mode, int kind);
// Ends the active registry entries of `record` at the current absolute line.
void rptUnregister(const unsigned char* record);
// Removes the registry entries of function level `level` and deeper ones (their formats go with
// their levels' memory); the report heading of the engine's start stays.
void rptDropLevel(int level);
// Prints the registered formats that apply at a page top of `ls` and `level`, after the standard
// heading (unless switch bit 236 drops it), and leaves the page at the first body line.
void rptPageTop(int ls, int level, int width);
// Prints the lines of a format record (nothing when `flag` is 0): literals through rptPrint, field
// items through rptPrintField with a scratch field spec standing for the current field. A non-null
// `dataArea` replaces the level's datap while the variables are resolved. A list that runs past
// its area ends where it does.
void rptfields(int flag, const RptFormatRef& format, char* dataArea = nullptr);

// One item of a field list as rptFormatWalk reads it.
struct RptFormatItem {
    int column = 0;
    const unsigned char* text = nullptr;  // a literal: its bytes
    int length = 0;
    uint8_t flags = 0;                    // a field item: its flags, reference, subscript, ...
    uint32_t ref = 0;
    const unsigned char* subscript = nullptr;  // the subscript word (unaligned), null when none
    uint8_t printLength = 0;
    uint32_t mask = 0;                    // flags 0x24: the mask's reference
    uint8_t edit[2] = {};                 // flags 0x04 alone: the edit bytes
    bool field() const { return text == nullptr; }
};
struct RptFormatVisitor {
    virtual ~RptFormatVisitor() = default;
    virtual void line(int lineByte) = 0;
    virtual void item(const RptFormatItem& item) = 0;
};
// Makes a field item of a format the level's current field: `scratch` (the caller's, alive while
// the field prints) stands for its field spec (`line`, column, print length, reference, subscript,
// mask), the field's flag bytes hold the item's flags, curopnd and curtype describe its value.
struct FldSpec;
void rptLoadField(fnl& f, const RptFormatItem& item, int line, FldSpec& scratch, uint32_t (&subscript)[2]);
// Walks the field list of `format`; `systemVariables` is the level's count of them (a reference
// with bit 31 up to it takes no subscript word). Answers 0 at the list's end, -1 when it runs past
// the area (what was read before is visited).
int rptFormatWalk(const RptFormatRef& format, uint32_t systemVariables, RptFormatVisitor& visitor);
