// The field generator: one field specification per field of the function in the 'D' stream,
// fields 1 to the highest last field of the function's LSs (FLDSPEC, keyed by the function
// name and the field number as three digits).
//
// Field item (one unit; numbers big-endian), as the loader reads it:
//   | what                     | bytes                                                       |
//   |--------------------------|-------------------------------------------------------------|
//   | flags F0-F5              | 6 (F0 fields 5-10, 0x05 first field of a nested LS, 0x20    |
//   |                          | system variable; F1 kind and format bits; F2-F5 below)      |
//   | variable                 | its reference, 4 or 8 bytes ("$~Chart_<d>" for a chart      |
//   |                          | without one)                                                |
//   | line, column             | fields 11, 12 (report-like: 0x80 on the column with 30 "Y") |
//   | display length           | 16: |field 13| (0 for a chart: 250), doubled for wide       |
//   | logic                    | 16: logic number of field 14                                |
//   | format (F1 0x04)         | a string variable's reference (F1 0x20), else 2 bytes:     |
//   |                          | integer digits and decimals, or 0 and an edit code          |
//   | report-like functions    | fields 17, 18 (bytes); type D: field 55; then properties:   |
//   |                          | a report's XML tag name pair (109, 110), the tag item, the  |
//   |                          | OBJPROP values                                              |
//   | screen functions:        |                                                             |
//   |   justification          | 1 unless F1 0x01: LFB 1, LFZ 2, RFB 3, RFZ 4 (0 none)      |
//   |   validation             | 16: 0, 1000 + a validation code, or a global logic's link   |
//   |   logic, value, logic    | 16 each: fields 15, 35, 19                                  |
//   |   called LS, owning LS   | field 33; the innermost LS holding the field (1 none)       |
//   |   kind, attributes       | the GUI kind code; 16: fields 67-74 / 59-66 "Y" bits, or    |
//   |                          | the number after "t" in the kind's extra text               |
//   |   alignment              | the first character of field 38, or 0                       |
//   |   texts (F3 0x08)        | two texts, each a handle or (F4 0x02 / 0x08) a reference    |
//   |   handles                | fields 39, 79                                               |
//   |   bytes, style           | field 40, field 55 (height); 16: field 57                   |
//   |   tags                   | 16: the field's tag id; 16: the associated field's (58)    |
//   |   handle, bytes, logics  | field 48; fields 76, 75, 47 (75 and 47 doubled for wide);   |
//   |                          | 16: logic numbers of fields 43, 49                          |
//   |   global call            | 16: 0, or the number of (52, 53) and field 52 as a text    |
//   |   closing                | fields 17, 18                                               |
//   |   radio group            | the header, options and 0 for kind `r`; else a 0 byte       |
//   |   properties             | up to the end word 0xFFFF                                   |
#pragma once

#include <stdint.h>

#include <set>
#include <string>

// genfld (genspc.h) writes the field items of the function's LSs (genState().lss: each LS's
// first and last field) and sets genState().nflds; it answers the bytes it wrote, or -1 with the
// error reported and the error flag set.
// One field item (field d), what genfld does per field: its bytes, or -1.
int32_t genfldOne(int d, int32_t* eventTableSize);
// The radio-group items of field d with tag `tag` (*written grows by their bytes): 0, or 726
// (no tag), 727 (no RBHDR record), 728 (no option or more than 20); -1 a failed write.
int gen_radiogroup_info(int d, const std::string& tag, bool numeric, int32_t* written = nullptr);

// The GUI kind code of a FLDSPEC field 36 text (' ' plain) and its extra text after ':'; false
// for an unknown name or an extra text over 19 characters.
bool genFieldKind(const std::string& text, char* code, std::string* extra);
// The ActiveX controls the dictionary knows (a stand-in until the control dictionary is built).
std::set<std::string>& exDictControls();
