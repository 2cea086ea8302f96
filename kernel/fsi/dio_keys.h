// Record keys: the current file's key buffer `fkey` built from the function's key fields and
// moved back into them, padded for positioned reads, copied into a multi-value record and
// compared with the key of a found record.
//
// Key-part table (FCB::kpart, nkpart entries of 12 bytes):
//   | offset | size | field                                                                    |
//   |--------|------|--------------------------------------------------------------------------|
//   | 0      | 4    | the field: its slot's position in the variable area, in 16-bit words     |
//   |        |      | from the level's datap (host order)                                      |
//   | 4      | 2    | the field's type code, big-endian (bit 13 not read)                      |
//   | 6      | 1    | the part's start in the field's value (1-based); a numeric part: its     |
//   |        |      | sign convention                                                          |
//   | 7      | 1    | the part's length                                                        |
//   | 8      | 1    | the decimal places of a numeric part                                     |
//   | 9      | 1    | not read                                                                 |
//   | 10     | 2    | the part's position in the key text, 0-based (host order)                |
// Bytes 4 to 8 have the form of a field layout entry (fldconv.h): the conversion engine converts
// a part of a converted type as it converts a record field.
//
// Prefix: a file with ropts bit 4 carries in front of its key the value of the session field
// @COMP (system variable 5, three characters). The key parts of an SQL kind list that prefix as
// their first part; it is not repeated.
//
// Errors are reported through the session's error routines; nothing throws.
#pragma once

#include <stdint.h>

struct FCB;

inline constexpr int kKeyPartBytes = 12;
inline constexpr int kKeyPrefixLength = 3;
inline constexpr int kCompSysVar = 5;  // @COMP

// Builds the current file's fkey (setfcb first) from its key fields: the prefix, then each key
// part. Nothing for a keyless file. A part whose field cannot be converted reports the
// conversion's error; the key is kept as far as it was built.
void dioMakeKey();
// The read key: a copy of fromkey in a key-range scan (`rangeScan`), else the key built from
// the fields cut to `requiredLength` (0: the whole key); then padded with 0x00 to its capacity.
// A required length above the key's capacity is kernel error 556: the built key is left as it
// is, unpadded. Answers the key's length, or -1 after error 556.
int dioMakeReadKey(bool rangeScan, int requiredLength);
// Fills fkey from its length up to its capacity with `fill`, sets the length to the capacity
// and answers the bytes filled.
int dioPadKey(unsigned char fill);
// Moves the parts of the current file's fkey back into the key fields.
void dioKeyToFields();
// Copies fkey into the record at `cursor` (multi-value write) and answers its length; a key
// that does not fit before `end` (one past the record buffer's last usable byte, rcdep + 1) is
// function error 37: nothing is copied and the answer is -1. `recordStart` is the record's
// first byte (traced).
int OmbrelCopyFcbKeyToRcdBuf(FCB* fcb, unsigned char* recordStart, unsigned char* cursor,
                             unsigned char* end);
// Compares the key of a found record (`recordKey`) with `key` over `length` bytes, for the
// current file. The found key is taken into a work copy in the session's code set, behind @COMP
// when the file has the prefix and its key is not handed over part by part (the found key then
// starts after the prefix). Files that are not of an SQL kind, and files without key parts,
// compare the copy byte by byte; SQL files compare the prefix first (when `offset` is 0), then
// each key part at its key position, parts of type 34 through the connection's text comparison
// (qgSqlCompareText with bit 0 of qgSqlConnOpt), the others byte by byte. Below, at or above 0
// as memcmp: the first differing part decides.
int dioCompareKey(const unsigned char* recordKey, const unsigned char* key, int length, int offset);
