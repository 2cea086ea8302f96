// The screen hints of a GUI session: the function-key sequences (GH_FNKEY_DEFINE), the static
// items of a screen format (GH_FORMAT), the LS frame (GH_LS_START) with the LS-size stack that
// GH_LS_END pops, and the order in which the user visited fields (GH_FLD_VISIT) with the visit
// marks that GH_CLEAR_SCREEN clears.
//
// The builders run inside guiHints (installed with guiInstallScreenBuilders) and write behind the
// frame header into the session's hint buffer; all numbers big-endian, texts one-byte-length.
//
// GH_FNKEY_DEFINE payload: entry count (8 bits, entry 0 included); entry 0: 00 01 and the
// terminal's end-of-input character; then per function key 1..232 with an input sequence in the
// terminal definition: key id, sequence length, sequence bytes.
//
// GH_FORMAT item (R: the negotiated revision):
//   | item                                   | size   | from R |
//   |----------------------------------------|--------|--------|
//   | row + 1, column + 1, width, height     | 1 each |        |
//   | object kind: blank and 0               | 2      | 50     |
//   | alignment                              | 1      |        |
//   | style word (low byte / low 2 / all 4)  | 1/2/4  | 9/11/41|
//   | associated field                       | 2      | 10     |
//   | GUI object id                          | 2      | 14     |
//   | kind flags high byte, low byte         | 2      | 28     |
//   | attribute word                         | 2      |        |
//   | text, its code byte                    | n, 1   |        |
//   | caption, bitmap name                   | n, n   |        |
//   | translation flag                       | 1      | 71     |
//   | tooltip                                | n      | 28     |
//   | property bit mask (one byte 21)        | 1      | 41     |
// The end-of-format item is that layout with every byte 0 and empty texts (25 zero bytes and 21
// at revision 77).
//
// GH_FLD_VISIT payload: entry count (16 bits), then per entry field number (16 bits) and
// occurrence (8 bits: the 1-based row of a paging occurrence, else 0), in visit order. At most
// 4,999 entries (15,005 bytes: the frame never needs writing out early).
#pragma once

#include <stdint.h>

struct PRP_CB;

// The static item of a screen format as GH_FORMAT sends it (row and column 0-based).
struct GuiFormatItem {
    int32_t row = 0, column = 0, endColumn = 0, height = 0, width = 0;
    int32_t assocField = 0;
    int32_t kflags = 0;
    int32_t objectClass = 0;
    int32_t attribute = 0;           // index of the session's attribute map
    const char* text = nullptr;
    int32_t textLength = 0;
    int32_t textCode = 0;            // the byte stored with the text
    const char* variableLabel = nullptr;  // the caller's label for a text-box object
    int32_t variableLabelLength = 0;
};
inline constexpr int kFormatButton = 0x80, kFormatIcon = 0x20, kFormatCaptioned = 0x1000,
                     kFormatPersistent = 0x100;

// Installs the builders of GH_FNKEY_DEFINE, GH_FORMAT, GH_LS_START, GH_FLD_VISIT and
// GH_FLD_DEFINE (process-wide; idempotent).
void guiInstallScreenBuilders();

// The builders (bytes written at `place`, at most `room`; 0 when nothing is to be sent).
int out_fnkey_define(uint8_t* place, int room);
// `item` null: the end-of-format item.
int out_format(uint8_t* place, int room, const GuiFormatItem* item, const PRP_CB* object);
int out_ls_start(uint8_t* place, int room);
// Writes the frame itself and then the changed field attributes; always answers 0.
int out_fld_visit_order(uint8_t* place, int room);

// The LS-size stack: pushed by GH_LS_START, popped by GH_LS_END (modes 0 and 1).
struct GuiLsSize {
    int32_t rowOffset, columnOffset, length, width;
};
int guiLsSizeDepth();
const GuiLsSize* guiLsSizeTop();
void guiLsSizePop();
void guiLsSizeClear();
// GH_LS_END of LS `ls` in update mode `mode`: modes 0 and 1 drop the top node (traced).
void guiLsEndNode(int ls, int mode);

// Tests: the next LS-size node cannot be allocated.
void guiFailNextLsSizeNode();
