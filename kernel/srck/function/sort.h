// The LS sort's key and its sort file.
//
// A sort key is one record of the sort file: a prefix byte ("0" + the LS number), one segment per
// sort field encoded so that the keys compare byte-wise in the order of the values, then the
// driving file's primary key, so that equal sort values keep their primary-key order. The file is
// a temporary keyed file (kind 6) that the file layer names in the process's private directory
// (sort_filename) and removes when it is closed.
//
// Segments by the value's type:
//   text         the declared capacity: the value, then blanks; each byte through the session
//                code set's collation when the session's collation is not binary
//   double-byte  twice the capacity: the code units high byte first, then blanks (00 20)
//   number       (capacity + 1) / 2 + 2 bytes: sign, exponent with its top bit inverted, the
//                packed digits (a digit byte's unused low half cleared); a negative number has
//                every byte but the first inverted and 0 first, any other 1 first
// A descending field has every byte of its segment inverted.
#pragma once

#include <stdint.h>

#include "kernel/fsi/fcb.h"

struct ZMStr;
struct ZMWStr;
struct ZMNum;

inline constexpr int kSortKeyMax = 250;  // the longest sort key

enum class SortValueKind : uint8_t { kText, kWide, kNumber };

// One sort field's value: a ZMStr, ZMWStr or ZMNum by `kind`.
struct SortField {
    SortValueKind kind;
    const void* value;
};

// The segment bytes of a field (0 for a value without a capacity).
int srtSegmentSize(const SortField& field);
// Builds the segments of `count` fields into `out` (room for `room` bytes); bit i of
// `descending` marks field i descending (fields past 7 are ascending). The length built, or -1
// when the segments exceed the sort key's 250 bytes or the room.
int srtkey(uint8_t descending, const SortField* fields, int count, unsigned char* out, int room);

// The session's sort file and the key being read (one per thread).
struct SortFile {
    rcb file{};
    bool open = false;
    int keyLength = 0;                         // the sort file's key length
    unsigned char key[kSortKeyMax + 1] = {};   // the read position, keyLength bytes
    bool firstRead = true;                     // the next read is the first (SY_GE)
    bool end = false;                          // the last read met the end of this LS's keys
};
SortFile& sortFile();

// Creates the sort file of a function whose sort key is `keyLength` bytes (1 to 250): 0, or -1
// after error 11 with the file's name (at most 78 characters) and " (errno)" as inserts.
int srtopen(int keyLength);
// Closes the sort file, which removes it; nothing when none is open.
void srtclose();
// Sets the read position before the first key of LS `ls` (its prefix followed by zeros).
void srtKeyStart(int ls);
// Adds a sort record: `key` (`length` bytes, at most the key length; the rest is zeros). 0, or
// -1 after error 18 with the sort file's name and " (errno)".
int srtwrite(const unsigned char* key, int length);
// Removes the sort record of `key` (`length` bytes as srtwrite). 0, or -1 when it is not there.
int srtremove(const unsigned char* key, int length);
// Reads the next key of LS `ls` into the read position: true, or false with `end` set when the
// file has no further key of that LS.
bool srtread(int ls);

// The function's sort file: the loaded function has a sort key (its length is not 0); the file
// opened when the function starts, with that key length; closed when it ends.
bool fnHasSortKey();
void sortOpen();
void sortClose();

// The sort phase of the current LS: its driving file's records into the sort file by the LS's
// sort description (or an ORDER BY on an SQL file), the sorted-record count kept in the LS.
void sort();
