// The screen and report formats of a loaded function, its GUI object numbers, the properties of
// its objects, its client properties ('Y'), sign-on objects ('O') and tag names ('Z'), and the
// operations through which the GUI layers reach its objects.
//
// Format control blocks (screen functions): one byte array per function level (controlBlocks(),
// spec_ls.h) holding, format after format, 80-byte FormatCB items, line-table chunks and an
// 8-byte end block per format (third byte 255). A line-table chunk is a 3-byte prefix (its data
// length, 16 bits host order, then 127) and up to 15,000 bytes of the table. The format table
// (fnspec().fmttab) holds the offset of each format's first block; formatOffset() holds it in
// 32 bits (the 16-bit table keeps 0xFFFF for an offset it cannot hold).
//
// 'H' stream of a screen format, per object until a byte 255 (big-endian; rev = the revision):
//   | item                       | size                 | present when                        |
//   |----------------------------|----------------------|-------------------------------------|
//   | object byte h              | 1                    | 128 stays, else bit 7 dropped       |
//   | h = 127: the line table    | the rest of the chain|                                     |
//   | h = 126 / 128: text object | 4 layout bytes, 16-bit position                             |
//   |   flag/style, option, tag  | 1, 1, 2              | rev 2+ (below: style 4, option 48)  |
//   |   text                     | literal reference    | rev 2+                              |
//   |   properties               | property list        | rev 4+ (object kind 5, the tag)     |
//   | h < 126: a group           | 16-bit position, the first object's column byte c          |
//   |   per object while c != 0: | alignment byte; flags (1 byte, 16 bits from rev 3);         |
//   |                            | literal reference; third string (literal, rev 3+); style;  |
//   |                            | a byte (flags above 0x7F or rev 2+); rev 2+: 16-bit object |
//   |                            | flags, 16-bit value, 16-bit tag, a byte; the strings by the |
//   |                            | flags; the value (length byte, text / 32-bit handle from   |
//   |                            | rev 4, or with length 0 a field reference from rev 2); rev |
//   |                            | 4+ the properties; then the next object's column c (1-based)|
//   |                            | or 0, the end of the group                                  |
// Report format (non-screen functions) into the report format area, 8-aligned per format:
//   extended format at rev 2+: a 7-byte header (a byte, two 16-bit values, two bytes) kept as
//   the 12-byte header {byte, format number, value, value, byte, byte, line count (16 bits),
//   spare, spare}; then lines: a line byte (bit 7: absolute line in bits 6..0, raising the line
//   count to it; else lines added to it), items until a kind byte 0: kind byte, text length
//   byte, the text (rev 4+: a 32-bit string-table handle, the text stored in full with its
//   length byte) or, for length 0, a field item: an item byte, a 32-bit position (a 32-bit
//   subscript behind it when bit 31 is set), a byte and, when the item byte has 0x04, two bytes
//   (or, with 0x04 and 0x20, a further 32-bit position); a line ends with 0 and the format
//   with 255. Field positions are stored translated (one or two 32-bit words, host order).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/srck/loader/prp.h"
#include "kernel/srck/loader/prp_loader.h"

struct Lscb;
struct ZMNum;

// One item of a screen format: 80 bytes.
struct FormatCB {
    uint16_t kind;          // 126, 128 text objects; the group's object byte, 129, or 144 (list)
    uint16_t item;          // item number within the format (1-based)
    uint16_t count;         // the number of objects of the group at this place (0: none)
    uint16_t spare0;
    int32_t prpOffset;      // offset of its property control block in the property array
    uint16_t layout[4];     // line, column and two more
    uint16_t flags;
    uint8_t valueByte;      // the group object's further byte
    uint8_t alignment;
    int32_t values[2];      // the group object's 16-bit object flags and value
    uint16_t value16;       // the text object's position value / the group's
    uint16_t tag;
    uint16_t position;
    uint8_t style;
    uint8_t option;
    uint8_t layoutByte;     // the group object's closing byte
    char objectKind;        // 'A', 'B', '=', '>', '?'
    uint8_t refByte;        // 1: the value is a field reference
    uint8_t spare1;
    int32_t literal;        // the literal handle
    int32_t value;          // the value's handle, or 1 (below revision 2)
    uint32_t valueRef[2];   // the field reference (translated chain)
    uint8_t column;         // a group object's column (1-based), from the byte in front of it
    uint8_t spare[80 - 61];
};
static_assert(sizeof(FormatCB) == 80, "a format control block takes 80 bytes");
inline constexpr int kFormatCbBytes = 80;
inline constexpr int kFormatEndBytes = 8;
inline constexpr int kLineChunkMax = 15000;

// The loader's format bookkeeping of the current level (reset with the control-block memory).
struct FormatState {
    int32_t writePos = 0;           // next free byte of the format array
    int32_t capacity = 0;           // bytes the bookkeeping counts as usable (0 at first)
    std::vector<int32_t> offsets;   // per format 1..nfmt (index e - 1): first block / area offset
    unsigned char* specials[4] = {};  // report: option formats 1 and 2, formats 1 and 2
    int32_t reportUsed = 0;
    int added = 0;                  // property blocks added by the formats
};
FormatState& formatState();
// Resets the bookkeeping (the control-block allocation calls it).
void formatStateReset();

// ---- the loader's entries (installed in the loader's neighbour table) -------------------------
// Loads the formats: reportArea for non-screen functions (else null), the two option bytes.
// Answers 0, or -1 (load-error flag set) when a format's records cannot be read or are damaged.
int loadFormat(unsigned char* reportArea, const uint8_t* options);
// Below revision 4: enters each tagged item of each screen format as {format, item, 5} in the
// tag index (behind the fields' entries).
void markFormatTags();
// Numbers the GUI objects of a screen function after its formats.
void numberGuiObjects();
// Reads the property list of an object from the current stream (revision 4 and above).
int loadProperty(PRP_CB* object, ObjRef ref, int objectKind, int tag);
// The function object's property 203 (the others are kept in the lscb or the object's block).
int32_t functionProperty203();
int loadMFCAndNumericProperties();
int loadSSO();
int loadSSOTagnameAndPos();

// ---- session state --------------------------------------------------------------------------
// The session's next GUI object number, and whether LS 1 keeps its window numbering.
int32_t& guiNextObjectNumber();
bool& guiKeepWindowNumbering();
// The loaded client properties ('Y') as handed to the session.
SoftProp* loadedClientProps();

// The sign-on objects of the current level ('O').
struct SsoEntry {
    int32_t kind;    // 1 a parameter, 0 a name
    int32_t value;   // the 16-bit value
    int32_t slot;    // -1
    int32_t pairs;   // index of the name's pair list, -1 for a parameter
};
struct SsoPairList {
    int32_t count;
    int32_t first;
};
struct SsoMap {
    int32_t index;
    std::vector<int32_t> params;
};
struct SsoObjects {
    SsoEntry* entries = nullptr;     // P + N entries (null when both are 0)
    int32_t entryCount = 0;
    SsoPairList* lists = nullptr;    // N
    int32_t listCount = 0;
    int32_t* pairs = nullptr;        // n pairs of two 32-bit values
    int32_t pairCount = 0;
    std::vector<SsoMap> maps;
    bool hasMaps = false;
};
SsoObjects& ssoObjects();
void ssoRelease();

// ---- object references ------------------------------------------------------------------------
// The property control block of a field or format item of the current level, or null.
PRP_CB* propCBFor(ObjRef ref);
// The GUI object number of a reference (kind 2 0x7FFF, 11 0, 14 1, 16 to 18 2; others below).
int guiObjectNumber(ObjRef ref);
// The state value of a control from its state properties.
int prpCtlState(const PRP_CB* object);
// The state value for given state properties (a button uses b = 1, c = 0).
int ctlStateValue(int a, int b, int c);
// True when the session's GUI client negotiated the extended protocol (guiClientActive uses it).
bool guiClientNegotiated();
// The control block of LS `ls` when the load placed one (inside the spec area's LS blocks), or
// null.
Lscb* loadedLs(int ls);
// The format control block of item `item` (1-based) of format `format`, or null.
FormatCB* formatItem(int format, int item);
