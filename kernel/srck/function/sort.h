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

#include <vector>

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
// Removes every sort record of LS `ls`: a new sort of the LS starts on an empty part of the file.
void srtClearLs(int ls);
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

// ---- the sort phase of an LS ------------------------------------------------------------------
// The LS's sort description is the loader's report control block (RptCb, spec_ls.h): the key
// variable (the report control string, a displacement + 1), the descending mask, the last file
// read for each record, the sort logic, the field count and the LS's key length; behind it per
// field its position chain (one or two words) and a word of its place in the key.
//
// The description a sort uses: the LS's own, or a column sort's (the GUI client's column field,
// ascending, its direction reversed by a second click on the same column).
struct SortDescription {
    uint8_t descending = 0;           // bit i: field i descending
    uint8_t lastFile = 0;             // the last file read for each record (the driving file first)
    uint16_t logic = 0;               // the sort logic (0: none)
    std::vector<const uint32_t*> refs;  // each field's position chain
    bool column = false;              // a column sort (its key length kept in the LS level)
};
// Chooses the description of the current LS: 1 for a column sort (the LS level's column field
// set), else 0 with the LS's own description (no fields when the LS has none). `toggle`: a
// second use of the same column reverses its direction.
int srtcol(SortDescription& out, bool toggle);
// The sort phase of the current LS: its driving file's records into the sort file by the
// description, the sorted-record count kept in the LS level and its specification; then the
// cycle reads the sort file (switch bit 344) from its start. Errors: 255 a key that does not fit
// (the function's sort-key length above 250 before any read), 111 a paging LS past 65,534
// records, 18 a failed write of the sort file.
void sort();
// Keeps the sort file in step with the current record of a sorted paging LS: its key built as
// the sort builds it; `remove` deletes it and lowers the sorted-record count, else it is written
// (added or replaced) and the sorted-record and paging counts go up by one. 0, or -1 when the
// key could not be built or the file refused.
int wtsrtk(bool remove);
// The cycle's read of the sorted records: the next sort key of the current LS, its primary key
// into the driving file's key and that record read. The read's length; -1 when the LS has no
// further sorted record; -2 when the record could not be read.
int srtReadRecord();
// The number of sort records the last sort of LS `ls` wrote, kept in its specification.
int srtSortedCount(int ls);
