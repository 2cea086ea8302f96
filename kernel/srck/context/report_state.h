// The report page engine's per-thread state: the page image's line buffer (LineBuf), the wrap
// queue of long field values (WrapQueue) and the page state with its format queue (RptPage).
// Data only; kernel/srck/function/report_lines.h, report_wrap.h and report_pages.h work on them.
//
// Line positions are absolute line numbers of the body since the buffer was opened; a line's
// slot in the ring is its number modulo the ring's size (2 x depth + 1 lines). One extra slot
// after the ring holds the line of page headings and footings (lbmode 1).
//
// A ring line in plain output (lbtext): a lead byte (10: the line holds no text; a blank: it
// does), then lbwidth cells of lbcellbytes bytes each (a multi-byte character in its first
// cell, the rest of the cell zero bytes). Its flags (lbflags): a lead flag, then one per cell:
//   | flag | cell                                   |
//   |------|----------------------------------------|
//   | 0    | a single-width one-byte character      |
//   | 2    | the first cell of a multi-byte character |
//   | 1    | a further cell of that character       |
//   | 3    | an empty double-width position         |
// In delimited output a line is instead one record: its texts in column order (lbfields), each
// already quoted.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct ReportDevice;

// One text of a delimited record: the column it was placed at and its quoted bytes.
struct LbField {
    int32_t column = 0;
    std::string text;
};

struct LineBuf {
    uint16_t lbwidth = 0;      // columns per line
    int32_t lbdepth = 0;       // lines of the movable area
    int32_t lbring = 0;        // lines of the ring: 2 x lbdepth + 1
    uint8_t lbmode = 2;        // 2 body (the ring), 1 the extra line of page headings
    int32_t lbcellbytes = 1;   // bytes per cell: the most a character of the code set needs
    std::unique_ptr<uint8_t[]> lbtext;   // (lbring + 1) lines of 1 + lbwidth x lbcellbytes bytes
    std::unique_ptr<uint8_t[]> lbflags;  // (lbring + 1) lines of 1 + lbwidth flags
    std::vector<std::vector<LbField>> lbfields;  // delimited records, one per line slot
    int64_t lbcur = 0;         // the current body line
    int64_t lbprint = 0;       // the next body line to write
    int64_t lbmark = -1;       // a saved current line, -1 when none
    int64_t lbsaved = 0;       // the body position kept while lbmode is 1
    int64_t lbfar = 0;         // the furthest body line reached
    int32_t lbblank = 0;       // blank lines waiting to be written before the next text line
    int32_t lbpause = 0;       // pause at the end of each terminal page
    uint8_t lbpagelines = 0;   // lines per terminal page
    uint16_t lbshown = 0;      // lines shown since the last pause
    uint8_t lbwidth5 = 0;      // the line width used for device type 5
    uint8_t lbjump = 0;        // the LevelJump kind a failed device write leaves by
    ReportDevice* lbdevice = nullptr;  // the session's report device (not owned)
    bool lbfailed = false;     // a device write failed: nothing more is written
    int16_t lbdouble = 0;      // the report uses double-width cells
    std::string lbwork;        // the text of the line being written
    bool lbopen = false;
};

// ---- the wrap queue ----------------------------------------------------------------------------

// What a queued value needs of its report field.
struct WrapField {
    uint8_t column = 1;      // the field's column
    uint16_t width = 0;      // its print width
    uint8_t lineLimit = 0;   // lines at most (0: none)
    uint8_t flags4 = 0;      // the fourth flag byte: bit 0 not counted, bit 1 no word wrap
};

struct WrapEntry {
    int32_t len = 0;         // length of the value; 0 marks a free entry
    int32_t pos = 0;         // bytes of the value already printed
    int32_t lines = 0;       // lines printed so far
    int32_t startline = 0;   // the absolute report line at which the value was queued
    int32_t owner = 0;       // the LS and function level passed to the printer with each line
    WrapField field;
    std::string store;       // the value's copy
};

struct WrapQueue {
    static constexpr int kEntries = 10;
    WrapEntry entries[kEntries];
    int16_t wqmax = -1;      // the highest index in use, -1 when none
    uint8_t wqbusy = 0;      // the queue holds entries
    uint16_t wqcount = 0;    // entries whose field is counted
    std::string wqline;      // the line being built
};

// ---- the page state ------------------------------------------------------------------------------

// A format queue entry. Flags: bit 1 (2) closes a group, bit 2 (4) keeps with the following
// entry. States: 0 open, 1 closed, 2 closed and kept, 3 done.
struct RptQueueEntry {
    int32_t first = 0;       // first absolute line (0: none yet)
    int32_t last = 0;        // last absolute line
    uint8_t flags = 0;
    uint8_t kind = 0;        // 2 page group, 3 record, 10 section, 11 LS heading or next-record
                             // format, 12 registered next-record format
    uint8_t ls = 0;
    uint8_t state = 0;
    int32_t level = 0;
    int32_t format = 0;      // the format number
};

// The deferred-line store: groups of texts that print on their lines when the page ends. Item
// texts live in one text store (offsets into it), which an identical text of the same format
// may share.
struct RptDeferItem {
    uint8_t done = 0;
    int32_t text = 0;        // offset in the text store
    int32_t length = 0;
    int32_t column = 0;
    int32_t kind = 0;
    int32_t format = 0;
};
struct RptDeferGroup {
    int32_t line = 0;        // the absolute line
    uint8_t ls = 0;
    int32_t level = 0;
    int32_t format = 0;      // the group's first format
    std::vector<RptDeferItem> items;
};

// A page-top registry entry: a format printed at the tops of the following pages. Kinds: 14 the
// report heading, 11 an LS heading, 12 a next-record format. Repeat mode 1 prints it on every page
// top; another non-zero mode on the page tops of the same LS and level (LS headings).
struct RptRegEntry {
    const unsigned char* format = nullptr;     // the format record in the report format area
    const unsigned char* formatEnd = nullptr;  // the end of that area
    bool header = false;     // the record starts with the 12-byte header of extended formats
    int32_t number = 0;      // the format number (0: the empty first entry)
    uint8_t ls = 0;
    int32_t level = 0;
    int32_t start = 0;       // the absolute line from which it applies (0: from now on)
    int32_t end = 0;         // the absolute line at which it ended (0 while active)
    uint8_t mode = 0;
    uint8_t kind = 0;
};

struct RptPage {
    // The page-top registry: entries 0 to regcur - 1 in use; room for 36 at the start, growing
    // by 36 entries.
    std::vector<RptRegEntry> registry;
    int32_t regcur = 0;
    uint8_t line = 0;        // current line on the page; 0 before the first line
    uint8_t topline = 0;     // the first body line of the page
    int32_t linesbefore = 0; // body lines on all earlier pages
    uint8_t maxline = 0;     // the furthest line reached on the page while positioning back
    uint8_t pagelines = 0;   // usable lines of the page
    uint8_t mode = 2;        // 1 page headings and footings, 2 the body
    uint8_t curls = 0;       // LS number and function level of new queue entries
    int32_t curlevel = 0;
    uint8_t newpage = 0;     // the next output starts a new page
    uint8_t printed = 0;     // body output since the last page break
    uint8_t firstpage = 0;
    uint8_t lastline = 0;    // the last print reached the end of the page
    // The format queue from its start (index 0) to its current entry (qcur, -1 when none); the
    // slots after qcur are free. It grows 20 entries at a time.
    std::vector<RptQueueEntry> queue;
    int32_t qcur = -1;
    int32_t qmark = -1;      // the queue mark, -1 when none
    int32_t deferkey = 0;    // -1 after a section entry was opened, else the format being deferred
    std::vector<RptDeferGroup> deferred;
    std::string text;        // the deferred text store
    bool open = false;
};
