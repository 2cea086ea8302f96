// The report page engine's per-thread state: the page image's line buffer (LineBuf). Data only;
// kernel/srck/function/report_lines.h works on it.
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
    int16_t lbdouble = 0;      // the report uses double-width cells
    std::string lbwork;        // the text of the line being written
    bool lbopen = false;
};
