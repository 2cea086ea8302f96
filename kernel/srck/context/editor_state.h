// The field editors' per-thread state (function/field_editors.h, text_box.h, choice_field.h):
// the in-place editor of a single-line field, the text box of a multi-line field and the choice
// field's selection. Data only; the editors own what the pointers hold.
#pragma once

#include <stdint.h>

struct ZMStr;

// The in-place editor. Positions are linear cells of the current text window.
struct EditState {
    int32_t edstart = 0;   // the field's first cell
    int32_t edused = 0;    // cells in use: the position after the last non-blank character
    uint8_t edkind = 1;    // 1 single-byte text, 2 double-byte text, 3 multi-byte text
    uint8_t edins0 = 0;    // the insert bit at entry
    uint8_t eddel = 0;     // the cell kind of the character removed last
    uint16_t edblank = 0;  // the double-byte blank of the session's code set
    uint16_t edwidth = 0;  // fldwidth as fndismode saved it
};

// The text box. The layout in srcbuf is a sequence of lines of `stride` bytes each: the line's
// characters, then fillers (byte 1); byte 2 is a hard line break, byte 0 ends the text.
inline constexpr int kTextWordBytes = 250;
inline constexpr int kTextValueBytes = 2000;
struct TextState {
    int32_t cols = 0, rows = 0;
    int32_t wrap = 1;            // 1 word wrap, 0 lines break at any character
    int32_t stride = 0;          // bytes per laid-out line
    uint8_t* srcbuf = nullptr;   // the laid-out text (malloc'd; textFree)
    int32_t srccap = 0;
    int32_t textlen = 0;
    int32_t left = 0;            // bytes of the value that are not fillers
    int32_t curcol = 0, currow = 0;
    int32_t curpos = 0;          // the cursor in srcbuf
    int32_t firstline = 0;       // the first line shown
    uint8_t* laybuf = nullptr;   // the layout's work buffer (malloc'd; textFree)
    int32_t laycap = 0;
    int32_t fieldLength = 0;     // the value's length limit (the field's)
    int32_t selected = 0;        // srcbuf holds a selected variable's text, not yet laid out
    uint8_t word[kTextWordBytes] = {};
    int32_t wordLength = 0;
    // The edited value that becomes inptxt: up to kTextValueBytes bytes.
    uint8_t value[kTextValueBytes + 1] = {};
    int32_t valueLength = 0;
};

// The choice field. Entries count from 1.
struct ChoiceState {
    int32_t chtab = 0;     // the group's first radio button block (0-based)
    int32_t chcount = 0;   // its entries
    int32_t chgroup = 0;   // the field's radio group (1-based; 0 none)
    int32_t current = 0;   // the current entry
    int32_t column = 0, row = 0;  // its marker cell on the screen
};
