// The layout of a GUI session's screen buffer: for every field of the current LS where each of
// its occurrences lies on the screen (kernel/srck/function/screen_buffer.h builds and reads it;
// the GUI hint code reads it too).
//
// One heap allocation: a 4-byte header, then `nflds` BFLDA entries (field n at index n - 1),
// then the BFLDB entries. ThreadContext::buflda and the owning level's LSL::tbufp point at the
// first BFLDA entry, just behind the header.
//
// Header (in front of buflda):
//   | offset | width | member  | meaning                                                 |
//   |--------|-------|---------|---------------------------------------------------------|
//   |      0 |     2 | nflds   | BFLDA entries: the LS's last field number (unsigned)    |
//   |      2 |     2 | nbufldb | BFLDB entries behind the BFLDA array (signed)           |
//
// BFLDA (4 bytes):
//   |      0 |     2 | disp    | byte offset from buflda to the field's first BFLDB; 0    |
//   |        |       |         | for fields outside the LS                               |
//   |      2 |     2 | occurs  | consecutive BFLDB entries (1 plain, the visible paging  |
//   |        |       |         | rows of a paging field, 0 outside the LS)               |
//
// BFLDB (12 bytes, one per occurrence):
//   |      0 |     1 | width   | screen columns of the occurrence                        |
//   |      1 |     1 | dlen    | length of text entered and not yet taken                |
//   |      2 |     1 | state   | GUI flag byte A: bits 7, 6 set when built, later bit 6  |
//   |        |       |         | text waiting, bit 7 text taken; bit 5 field bit 405,    |
//   |        |       |         | 3 in a paging area, 2 bit 426, 1 bit 404, 0 bit 407     |
//   |      3 |     1 | attr    | GUI flag byte B: bit 7 field bit 403, 4 bit 408, 1 bit  |
//   |        |       |         | 401, 0 bit 416; without 408: bits 3, 2 by 409, 3 by 419 |
//   |      4 |     2 | start   | linear screen position: row x screen width + column     |
//   |      6 |     2 | end     | start + width - 1                                       |
//   |      8 |     2 | visit   | visit sequence (the GUI code's)                         |
//   |     10 |     1 | attrSent| attribute index last sent (the GUI code's)              |
//   |     11 |     1 | attrWant| attribute index wanted (the GUI code's)                 |
// Bytes 8 to 11 are zero after a build.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct BufferHeader {
    uint16_t nflds;
    int16_t nbufldb;
};
struct BFLDA {
    uint16_t disp;
    int16_t occurs;
};
struct BFLDB {
    uint8_t width;
    uint8_t dlen;
    uint8_t state;
    uint8_t attr;
    int16_t start;
    int16_t end;
    uint16_t visit;
    uint8_t attrSent;
    uint8_t attrWant;
};
static_assert(sizeof(BufferHeader) == 4 && offsetof(BufferHeader, nbufldb) == 2);
static_assert(sizeof(BFLDA) == 4 && offsetof(BFLDA, occurs) == 2);
static_assert(sizeof(BFLDB) == 12 && offsetof(BFLDB, dlen) == 1 && offsetof(BFLDB, state) == 2 &&
              offsetof(BFLDB, attr) == 3 && offsetof(BFLDB, start) == 4 && offsetof(BFLDB, end) == 6 &&
              offsetof(BFLDB, visit) == 8 && offsetof(BFLDB, attrSent) == 10 && offsetof(BFLDB, attrWant) == 11);

// The visit marks a field visit sets in a BFLDB attr byte: no carriage return after the
// field's input, and no change of its value (both cleared with the visit sequence).
inline constexpr uint8_t kBufVisitNoCR = 0x20, kBufVisitNoChange = 0x40;
// The state bits of a BFLDB.
inline constexpr uint8_t kBufStateTaken = 0x80, kBufStateWaiting = 0x40, kBufStatePaging = 0x08;
