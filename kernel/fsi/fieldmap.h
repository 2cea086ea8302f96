// The record field map: the engine that runs a file's field-map program (`fmap`) both ways.
// BLOCK packs the function's variables into the record buffer before a write; DBLOCK unpacks a
// record into them after a read and, for a record that may be rewritten, keeps the bytes of the
// regions no variable maps (the skip table and the raw save area) so that the next BLOCK puts
// them back. The walker runs the same program to clear the file's variables, to find a field's
// ordinal, or to list the fields.
//
// Program words (32 bits each, in the level's FCB table):
//   | word              | meaning                                                           |
//   |-------------------|-------------------------------------------------------------------|
//   | bit 31 clear      | a count word; after a control word the first counts fields, the   |
//   |                   | next skipped items, then fields again, and so on. A field count   |
//   |                   | is followed by its n field descriptors; a skip count in a fixed   |
//   |                   | or multi-value part by one word: the skipped bytes' length        |
//   | 0x8nnnnnnn        | n fields stored encoded (descriptors follow; skipped items next)  |
//   | 0x9nnnnnnn        | n literal bytes in ceil(n / 4) words, stepped over                |
//   | 0xAnnnnnnn        | repeated group of at most n occurrences: the occurrence-count     |
//   |                   | field's descriptor, the body, an end word                         |
//   | 0xBnnnnnnn        | nested group repeated n times (multi-value: one delimiter level   |
//   |                   | deeper): the body, an end word                                    |
//   | 0xCnnnnnnn        | selection among n alternatives, fixed layout (below)              |
//   | 0xDnnnnnnn        | selection stepped over by the engine (its head is one word longer |
//   |                   | than that of 0xC); the walker walks it                            |
//   | 0xEnnnnnnn        | selection among n alternatives, packed layout (no layout words)   |
//   | 0xFnnnnnnn, n > 0 | end of the current body; the outermost ends the program           |
//   | 0xF0000000        | the rest of the record is in packed form                          |
// A field descriptor is the position of the field's header in the level's variable area, in
// 16-bit words from datap; in a repeated group occurrence k lies k strides further, the stride
// (in 16-bit words) being the 16-bit word two words before the header.
//
// Selection: the control word; the end position (16-bit words from fcbtp to the word after the
// selection); [0xC, 0xD: the selection's layout position: a byte offset into fdata, where the
// layout goes on behind the selection]; the selector's descriptor; then per alternative: its
// value field's descriptor, its length in words counted from this word, [its layout position],
// the body, an end word. There is no default: a selector that matches no alternative maps
// nothing (its skip-table entry is -1). The layout entries of the alternatives lie in program
// order. 0xD has one more head word before the selector (stepped over).
//
// A 0x8 word counts fields like a count word: the count word after its descriptors counts
// skipped items.
//
// Packed items (fieldmap packed part, and the repository records of filelayer.h):
//   | first byte        | item                                                              |
//   |-------------------|-------------------------------------------------------------------|
//   | 0x00 .. 0x3F      | a text of that many bytes, the bytes follow                       |
//   | 0x80              | a text of 64 to 250 bytes: a length byte, the bytes               |
//   | 0x81              | a double-byte text: a byte count (2 per character), the bytes     |
//   | 0x40|m, 0xC0|m    | a number (0xC0 negative): an exponent byte, m + 1 bytes of digits |
//   |                   | two a byte, high nibble first; an odd count ends in nibble 0      |
//   | 0x60|k, k 1..31   | k empty items (longer runs: bytes 0x7F of 31 each)                |
// Items missing at the end of a record are empty.
//
// Multi-value records (files with mvlevel nonzero): text values separated by delimiter bytes,
// 254 outermost and one lower per nested group; the record begins with the key fields at their
// layout widths.
//
// Skip table (skiptb, 16-bit entries in host order; written by a DBLOCK that keeps raw regions,
// read back by the BLOCK of the same record):
//   | region                    | entries                                                     |
//   |---------------------------|-------------------------------------------------------------|
//   | fixed skipped region      | its offset in the raw save area                             |
//   | packed skipped items      | byte length, offset, empty items before, empty items after  |
//   |                           | (with the items missing at the record's end)                |
//   | multi-value skipped values| byte length (values and delimiters), offset                 |
//   | repeated group            | occurrences found, link: 16-bit words from skiptb to the    |
//   |                           | entry after the group's own (from skiptb, not fcbtp, so that |
//   |                           | a table far behind fcbtp still fits 16 bits)                |
//   | selection                 | the alternative (n - 1 for the first .. 0 the last, -1      |
//   |                           | none), link as for a group: a body rewritten under          |
//   |                           | another alternative leaves the entries behind it in step    |
// The raw save area starts at the level's free work memory (nextap) and lives until the rewrite.
// BLOCK restores raw regions only when the last DBLOCK of the FCB kept them (a locked read:
// rawsav is set; any other read clears it), so an unlocked read never leaves a stale table to
// be trusted. The table's room is nskip x 8 bytes; a run that needs more is kernel error 899.
//
// Field encoding: fields under a 0x8 word are stored through a byte chain: stored = NOT(plain)
// XOR the previous stored byte, the first previous byte being the file's encseed at the start of
// every BLOCK and DBLOCK. It hides nothing from anyone: it is no secrecy, only the stored form.
// In the packed part a run of empty items never spans a change between encoded and plain fields
// (BLOCK writes the pending run first), so that a reader knows the form of every byte.
//
// Errors. The engine goes on after the errors it reports (the report sets the session's error
// flag, which is set again when the run ends) and stops at once when a conversion sets the flag
// without a report, and on a full record buffer (37) or a skip table or raw save area without
// room (899). An error flag already set when BLOCK or DBLOCK starts does not stop them.
#pragma once

#include <stdint.h>

struct FCB;
struct fnl;

inline constexpr uint8_t DIOFLAGS_UNPACK = 0x02;  // dioDblock unpacks the record

// mapmode bits.
enum : uint8_t {
    MAP_DBLOCK = 0x01,   // unpacking; in a BLOCK: this body does not restore raw bytes
    MAP_RAW = 0x02,      // keep (DBLOCK) or restore (BLOCK) raw regions
    MAP_PACKED = 0x04,   // in the packed part
    MAP_SKIPS = 0x08,    // the current count word counts skipped items
    MAP_BLOCK = 0x10,
    MAP_MULTI = 0x20,    // a multi-value record
};

// The engine's state for one run (held in the session's file-layer state while it runs).
struct FieldMapState {
    FCB* fcb = nullptr;
    fnl* level = nullptr;
    const uint32_t* mappc = nullptr;
    uint8_t mapmode = 0;
    const unsigned char* mapdat = nullptr;
    unsigned char* skipp = nullptr;
    unsigned char* skipEnd = nullptr;  // end of the skip table's room
    int occidx = 0;
    int nullrun = 0;
    uint8_t chain = 0;  // the encoding chain's previous stored byte
    bool encoded = false;
    unsigned char* rcdsp = nullptr;
    unsigned char* rcdcp = nullptr;
    unsigned char* rcdep = nullptr;  // one past the last usable byte
    unsigned char* rcdmp = nullptr;  // the raw save cursor
    unsigned char delimiter = 254;
    bool inGroup = false;
    bool sql = false;
    int column = 0;     // SQL column number of the next field
    int mvFields = 0;   // fields of a multi-value record done so far (the key fields first)
    int fileIndex = 0;  // the file's index, for status fields
    int error = 0;      // the first error reported
    bool abandoned = false;  // a fault that ends the run (a full buffer, no raw room)
    bool reported = false;   // an error was reported (the error flag is set when the run ends)
};

// Both run the engine between the session's heap checks ("Before BLOCK Function- DIO.C" and
// "After BLOCK Function- DIO.C"; "Before DBLOCK Function - DIO.C" and "After DBLOCK Function -
// DIO.C"), and DBLOCK then reports logic point 237 to a stepping debugger (FieldServices).
// BLOCK: packs the current file's fields into the record buffer and sets the record length.
// 0, or the error reported (the record is then not to be written).
int dioBlock();
// DBLOCK: when dioflags bit 1 is set, unpacks the record buffer into the current file's fields.
// 0, or the first error reported.
int dioDblock();
// The engine over `state` (set up by dioBlock or dioDblock, or by a caller that lays out its own
// record); `sql` for files of SQL kinds. 0, or the first error reported.
int dioBlockEngine(FieldMapState& state, bool sql);

// The walker. dioClearFields empties every field of the current file (fields marked not to be
// cleared are spared; a status field gets the file index; a nullable field is marked null).
void dioClearFields();
// The 0-based ordinal of the field at `descriptor` among the current file's mapped fields (skipped
// items counted), or -1.
int dioFieldPos(uint32_t descriptor);
// Calls `visit` for every field of `program` (descriptor, occurrence, ordinal) in order.
void dioListFields(const uint32_t* program, void (*visit)(void* context, uint32_t descriptor,
                   int occurrence, int ordinal), void* context);

// The length of the packed item at `p` (its first byte included; `p` < `end`), or -1 for a byte
// no item begins with (0x60, 0x82 to 0xBF, 0xE0 to 0xFF) or an item running past `end`. *items:
// the items it stands for (the run's count for 0x61 to 0x7F, else 1). Reads nothing at or past
// `end`.
int itemLength(const unsigned char* p, const unsigned char* end, int* items);

// Writes one packed text item (0x80 form from 64 bytes, at most 250) at `at`, encoded through
// `chain` when it is not null. The bytes written, or 0 when it does not fit before `end`.
int dioPutText(unsigned char* at, unsigned char* end, const unsigned char* text, int length,
               uint8_t* chain);
// Writes a run of `count` empty items (0x7F per 31); the bytes written, or 0 when they do not
// fit in `room` bytes.
int dioNullRun(int count, unsigned char* at, int room);

// The encoding chain in place; `chain` is the previous stored byte in and out (the file's encseed
// at a record's start). Both clear the session's encoded-field flag (mapflags bit 2).
void dioScramble(unsigned char* bytes, int length, uint8_t* chain);
void dioUnscramble(unsigned char* bytes, int length, uint8_t* chain);

// Makes sure the running level's work memory can hold the raw save area (up to state.rcdmp)
// grown by `size` bytes. 0; or -1 after kernel error 899 and the trace line
// "checkSkipTableMem: file %s: no memory for skip table: %d bytes reqd, rcdmp %p".
int checkSkipTableMem(FieldMapState& state, int size);
