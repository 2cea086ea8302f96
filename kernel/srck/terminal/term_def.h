// The terminal definition (a CRTCTL record keyed by the terminal type) and the session's
// attribute map.
//
// CRTCTL fields read (record field numbers; every sequence field is upper-case hexadecimal
// text, two digits a byte, its trailing blanks not part of it):
//   | field   | content                                                             |
//   |---------|---------------------------------------------------------------------|
//   | 1       | the 14 terminal parameters (terminal_state.h)                       |
//   | 3-38    | output sequences, slots 1-36                                        |
//   | 39      | yes/no: switch A                                                    |
//   | 40      | yes/no: yes selects the second screen-update routine                |
//   | 41-82   | function-key input sequences of key ids 1-42 (slots 37-78)          |
//   | 83-88   | output sequences, slots 269-274 (initialisation and reset)          |
//   | 89-102  | output sequences, slots 275-288 (graphics on/off, line codes 16-26) |
//   | 105     | yes/no: background colours (anything but yes: none)                 |
//   | 106     | terminal kind (bit 7: a GUI terminal)                               |
//   | 107     | a number kept for the session                                       |
//   | 108-117 | ten texts of up to 10 characters                                    |
//   | 118     | the client's code-set name (empty: the session's)                   |
// Fields 2, 103, 104 and 119 have no reader.
//
// AttrMap (per thread): up to 64 entries, index 0 to 63, each a colour byte (foreground bits
// 0-2, background bits 4-6), an attribute byte (0x01 reverse, 0x02, 0x04, 0x10, 0x20 hidden),
// then either the physical sequence (length byte, bytes) or 255 and the index of an earlier
// entry with the same sequence. In attribute and colour slots the byte 255 is a placeholder that
// cattr replaces by a value given by the caller. Sequences are built into a 32-byte buffer.
#pragma once

#include <stdint.h>

#include "kernel/srck/context/terminal_state.h"

// Attribute bits.
enum : int {
    ATTR_REVERSE = 0x01, ATTR_02 = 0x02, ATTR_04 = 0x04, ATTR_10 = 0x10, ATTR_HIDDEN = 0x20,
};
inline constexpr int kAttrEntries = 64;
inline constexpr int kAttrSeqSize = 32;

// Loads the definition of `type` into the session: the slots, the parameters, the kind (a GUI
// kind sets the GUI session flag and gets fixed user-function-key sequences), the switches, the
// client code set and the cost of a cursor move; empties the attribute map. A background
// session gets only the empty slots. Without the record: error 7 with the type (a failed read:
// the file error) and the session ends with 1. An unknown client code set: error 670.
void termLoadDef(const char* type);
// The definition in use (the calling thread's session).
TerminalDefinition& termDef();
// The bytes of slot `slot` (1..293) and their number; an empty slot answers 0.
int termSlot(int slot, const uint8_t** bytes);
// Replaces slot `slot` by `length` bytes (tests and the definition's own loading); false when
// the pool is full.
bool termSetSlot(int slot, const uint8_t* bytes, int length);
// Empties every slot and the pool.
void termClearSlots();

// The index of (colour, attribute), adding it when new: 63 with error 187 once 64 exist.
int systcnv(int colour, int attribute);
void getAttrPair(int index, int* colour, int* attribute);
// The foreground (background when `background`) colour of the cell at `cellIndex` of the
// current window.
int attrFgBg(int cellIndex, int background);
// Mode 0 saves the entry count and used length; mode 1 goes back to them.
void attrMapSave(int mode);
// Writes the sequence of the cell's attribute index to the output buffer (placeholder =
// `value`); on the console it selects the console colours.
void atrib(uint32_t cell, int value);
// Appends a length-prefixed sequence to the sequence buffer, each 255 replaced by `value`;
// over 32 bytes it is traced and left out.
void cattr(const uint8_t* sequence, int value);
// Builds the physical sequence of (colour, attribute) for the terminal kind into the sequence
// buffer: its length.
int attrBuild(int colour, int attribute);
// The sequence buffer (length byte first).
const uint8_t* attrSequence();
// The physical sequence of entry `index` (length byte first; an alias gives its target's).
const uint8_t* attrEntrySequence(int index);
int attrMapCount();
void attrMapFree();
// Decodes hexadecimal text (`length` characters) into `out` as a length byte and the bytes
// (`out` holds at least 1 + length / 2 bytes): the bytes decoded. "0"-"9", "A"-"F"; a blank is 15,
// a blank as the second digit makes the byte 255; trailing blanks are not part of the text; any
// other character sets the session's error bit and ends the decoding.
int hexDecode(const char* text, int length, uint8_t* out);
// hexDecode of field `field` of the current record (the current file's FCB).
int hexFieldDecode(uint8_t* out, int field);
