// The field definition of a screen LS for a GUI client: GH_FLD_DEFINE (revision 7 and below) or
// GH_FLD_DEFINE2 (above 7), one entry per field the client shows, followed by GH_RADIOGROUP_DATA
// for its radio groups; and the GUI width of fixed-width fields.
//
// Payload (big-endian; R the negotiated revision):
//   | item                                                | size        | when          |
//   |-----------------------------------------------------|-------------|---------------|
//   | function name                                       | text1       |               |
//   | LS number                                           | 2           |               |
//   | menu option (1 "N", 2 "Y", else 0)                  | 1           |               |
//   | field count (patched at the end)                    | 2           |               |
//   | per entry: field number                             | 2           |               |
//   |   row, column (1-based)                             | 1, 1        |               |
//   |   display width                                     | 1           |               |
//   |   field length                                      | 2 / 1       | R > 7 / below |
//   |   height, 0, the field's LS                         | 1, 1, 1     |               |
//   |   type letter (0 blank), 0, 0, attribute letters, ~ | 3 + n + 1   | R > 7         |
//   |   flag word                                         | 4           |               |
//   |   attribute word                                    | 2           |               |
//   |   tag id                                            | 2           | R > 9         |
//   |   text 1, its code byte, caption, bitmap name       | n, 1, n, n  |               |
//   |   translation flag                                  | 1           | R > 70        |
//   |   text 2                                            | text1       |               |
//   |   tooltip                                           | text1       | R > 27        |
//   |   tag name                                          | text1       | R > 65        |
//   |   style word, property bit mask                     | 4, 1        | R > 40        |
// Each entry is built whole before it is appended: an entry that does not fit ends the
// definition there ("field definition full"), and the entries so far go out as one frame.
#pragma once

#include <stdint.h>

#include <string>

struct Lscb;

struct DYNString;
struct FldSpec;

// The width a field of fixed-width data shows on a GUI client: for a field whose second flag
// byte has 0x08, by its data type (guiFixedWidthOfType); else `width`.
int guiFixedFieldWidthOf(const FldSpec& field, int width);
// By data type: 1, 2, 7: 8; 3: 11; 4: 14; 5, 6: 10; any other: `width`.
int guiFixedWidthOfType(int dataType, int width);
// The same for the current field.
int guiFixedFieldWidth(int width);
// The data type of a field's element (0 while the field specification does not carry it).
int guiFieldDataType(const FldSpec& field);
//
// The field specification's members read here besides the named ones: byte2 the code byte stored
// with the first text, byte3 the GUI display width, byte4 the display-width override (a width
// cut to the screen's edge is stored back into the one it came from, the GUI display width when
// the field's own gave it).

// The GH_FLD_DEFINE builder: bytes written at `place` (the frame's number byte at place[-1]
// becomes 51 above revision 7), or 0 when it sent everything itself or nothing is to be sent.
int out_fld_def(uint8_t* place, int room);
// The GH_LIST_SEL_FLD_DEF builder (the current LS builds a selection list): the selection
// field and row (above revision 11), the column count, per column its type code, type letter
// (above 53), width, field length, alignment, heading and (level B above 0) function and tag
// name; the list value above 55. Nothing below revision 11 or without a column.
int out_list_sel_fld_def(uint8_t* place, int room);
// Records the 16-bit list value the next list-selection definitions carry (above revision 55).
void guiSetVisitExtra(int value);
// GH_RADIOGROUP_DATA for field `fldno` when it is a radio group with a group entry; answers 0.
int out_radiogroup_fld_definition(int fldno);
void guiInstallFieldDefineBuilder();

// Object texts as the hints send them: a literal's text, empty for anything else.
void guiObjectText(const DYNString& d, std::string* out);
// Drops a final ".BMP" or ".bmp".
void guiStripBitmapSuffix(std::string* name);
// The window-title system variable's text, emptied once taken (empty when unset).
void guiTakeWindowTitle(std::string* out);
// The window title of an LS as its start and its list columns take it: the system variable
// (emptied once taken; *fromVariable says so), else the LS's caption, else the text of its
// window-title index.
std::string guiLsWindowTitle(const Lscb* cb, bool* fromVariable = nullptr);
