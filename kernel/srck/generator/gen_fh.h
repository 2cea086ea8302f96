// The format generator: one 'H' stream per header code of the function (sub-type the code),
// from the HDR lines of the code (keyed by function name, code and a two-digit sequence from
// 01 to the first missing one) and, for functions of type D, the code's HDRDEF record.
//
// Stream of one header code, as the loader reads it:
//   | what                 | bytes                                                            |
//   |----------------------|------------------------------------------------------------------|
//   | type D header part   | HDRDEF fields 1, 2 (bytes), logic numbers of 3, 4 (16 bits), a   |
//   |                      | byte with bits 5-7 for fields 5-7 "Y"; 7 zeros without a record  |
//   | screen line          | row (0x80 with field 2 "Y"), position (16, field 63), the pieces |
//   |                      | in column order, 0                                               |
//   | screen piece         | column, attribute letter, style (16), handles of fields 94+k and |
//   |                      | 215+k, bytes of 104+k and 145+k, the "t" number of the item type |
//   |                      | (16), the associated field's tag id (16), the piece's tag id     |
//   |                      | (16), 0, [buttons, icons, expanders: icon name, icon label, each |
//   |                      | a handle or a variable reference], the content: length and      |
//   |                      | handle of a text, or 0 and the variable's reference; then the   |
//   |                      | properties up to 0xFFFF                                          |
//   | static object        | 126 box or 128 line, rows and columns (4 bytes), position (16), |
//   |                      | style byte, second style digit, tag id (16), title handle;      |
//   |                      | properties                                                       |
//   | report line          | row, then per piece its column and the content: length and      |
//   |                      | handle of a text, or 0, flag byte, reference, display length and |
//   |                      | format; 0                                                        |
//   | iconised menu        | per selection a line of one icon piece (header 1 only)           |
//   | line drawing         | 127, segment count, the segments (verticals first), to the end  |
//   | end                  | 255                                                              |
#pragma once

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

// genfh (genspc.h) writes all 'H' streams; genState().fmtsiz gets the format area size (for a
// report function the loader's, each format at a multiple of 8), which genfh also answers; -1
// with the error reported and the error flag set.
// The icon items of the function's menu into the open 'H' stream: 0, or -1 when MENUDEF has no
// record for the function. FUNCTDEF's record of the function stays current (it is read again
// after the selected functions' definitions, never written).
int gen_iconised_menu();

// ---- the line model -------------------------------------------------------------------------------
struct GenLineSegment {
    int type = 0;        // the style digit
    int flags = 0;       // the style letter's bits (0x0004 added for 0x0C00)
    int row1 = 0, col1 = 0, row2 = 0, col2 = 0;
};
class GenLineModel {
public:
    static constexpr size_t kMaxSegments = 375;
    // Adds a box's four sides or a line; false when the model is full.
    bool addBox(int type, int flags, int row1, int col1, int row2, int col2);
    bool addLine(int type, int flags, int row1, int col1, int row2, int col2);
    bool empty() const { return segments_.empty(); }
    void clear() { segments_.clear(); }
    // The line-drawing section: 127, the count of merged segments, one item per segment.
    std::string draw() const;

private:
    bool add(const GenLineSegment& s);
    std::vector<GenLineSegment> segments_;
};

// The cycle identifiers of the function (a stand-in until cycle identifiers are generated).
std::set<std::string>& genCycleIdentifiers();

// The expander checks genfh makes after the function's formats: expCheckCycles answers 0 or 780
// (a cycle starts inside an expander of its identifier), expCheckOverlap 0 or 779 with the two
// expanders' names in *names. Until expanders are collected they answer what genExpanderChecks
// holds (0 unless a test sets another answer).
struct GenExpanderChecks {
    int cycles = 0;
    int overlap = 0;
    std::string names;
};
GenExpanderChecks& genExpanderChecks();
int expCheckCycles();
int expCheckOverlap(std::string* names);
