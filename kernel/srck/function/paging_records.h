// The record side of a paging LS: the key of a record just read taken into the file's key
// buffer in the session's code set (cvtrcdin), and the row-key ring of the page.
//
// The ring (LSL::rowtab) holds one slot of `keywid` bytes per cell of the page (`pnrcd` slots):
// the part of each shown record's key that lies at `keyrest` in the key, so that a row can be
// read again by key. Slot 1 is the record on the page's first cell (`spseq`); slot n is record
// spseq + n - 1. The caller (the paging area) gives the ring its room on the function stack.
//
// Everything works on the running level (currentFnl) and its current FCB (fnl::fcbp) and LS
// level (fnl::lsl). Nothing throws.
#pragma once

#include <stdint.h>

struct ZMStr;

// A pending locate list (LSL::pagfile while set): the values to locate, one per key part from
// the first, kept in reverse order (the first part's value last), each a ZMStr of a text part or
// a ZMNum of a numeric part. The next row read with dir 0 goes forward to the first record whose
// key fields reach the values, and the list is cleared.
struct PagingLocateList {
    const void* const* values;
    int16_t count;
};

// Copies the key of the record image `rec` into the key buffer `key`. With equal code sets, or a
// file without key parts: the key's capacity in bytes, and the key's length is its capacity.
// Otherwise part by part, each at its offset in the record image and in the key; text parts are
// converted from the file's code set into the session's, the result cut at a character boundary
// or padded with blanks to the part's width so that it never runs into the next part. The key's
// length is then the sum of the parts' lengths.
void cvtrcdin(const unsigned char* rec, ZMStr* key);

// Stores the current key part (keywid bytes at keyrest of the current FCB's key) in ring slot
// `slot` (1-based); answers the next slot, 1 after the last. A slot outside the ring stores
// nothing.
int pagRowSave(int slot);
// Copies the kept key of record `rec` (on the current page) back into the key buffer.
void pagRowRestore(int rec);
// Stores the current key in the slot of the current record (pagrec).
void pagRowStore();
// Drops the first `n` slots of the ring, moving the others up; the freed slots at the end are
// cleared.
void pagRowShift(int n);
// Turns the ring so that `slot` becomes the first slot.
void pagRowRotate(int slot);

// Reads the record of row `pagrec` of the current LS into the record buffer and its key into the
// key buffer (`dir` 0: the record is read and unpacked even when its key is kept on the page; 1:
// a record on the page only has its kept key moved into the key fields). A record on the page
// comes back by its kept key; the record after the last one read continues from there; a record
// after the page continues from the page's last; anything else starts over at the first key of
// the prefix (the key's first keyrest bytes) and passes the records before it. After the end of
// the records pagread is 0, pagexp 1, pagcnt the last record that exists and switch bit 316 is
// set. With a locate list pending and `dir` 0 the read goes on from the row's record to the first
// one whose key reaches the list, which becomes pagrec; none does: the row is read as if no list
// had been given. When pagrec is not below pagmax the ring is filled again with the last cells read, and
// spseq and spend frame them.
void pagRead(int dir);
