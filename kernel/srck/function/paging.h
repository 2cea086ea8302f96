// The paging area of an LS: the grid of record cells and the numbered records behind it.
//
// Numbered paging files end their key in a numeric segment holding the record's number (1, 2,
// 3 ...): the key field of the file's last key part. `keywid` digits wide, it can hold numbers up
// to `pagmax`; record n is read directly, a record is inserted by renumbering the ones behind it,
// and the last record is found by a binary search. The LS level record (LSL) holds the paging
// state: pagrec (the current record), spseq and spend (the first and last record of the page),
// pagcnt (the last record known), inspos (an insert position), shiftfrom and shiftcnt (a
// renumbering's first record and its size).
//
// Everything works on the running level (currentFnl), its LS level (fnl::lsl) and the LS's first
// file. Error 111 when a record number would exceed what the paging key can hold.
#pragma once

#include <stdint.h>

struct FCB;

// ---- geometry ------------------------------------------------------------------------------------
// A byte of the paging area's position: a value above the window's extent counts from its end
// (value + extent - 256); 0 is the extent itself.
int pagAreaPosition(int byte, int extent);
// Records across a paging area `width` columns wide with a record column step of `step` (0: the
// window's width, or the screen's without a window): at least 1.
int pagAcrossFor(int width, int step, int windowWidth, int screenWidth);
// Makes cell `n` (0-based) current: rowoff's column (low byte) = recwidth x (n / recdown) + the
// area's first column, its row (high byte) = recrows x (n mod recdown) + the area's first row.
void pagCell(int n, int firstColumn, int firstRow);
// The size in 16-bit words of the row-key ring for `perPage` records.
int pagCells(int perPage);

// ---- numbered records ------------------------------------------------------------------------------
// The largest record number a key segment of `width` digits holds: 0, 9, 99, 999, 9999, and
// 65534 for 5 digits and more.
int pagLimit(int width);
// The value of the paging key segment of the current file (its last key part's field).
int pagKeyValue();
// Puts pagrec into @PSEQ and into the paging key segment and builds the file key.
void pagSetKey();
// Reads record pagrec of the LS's first file by exact key; switch bit 258 tells whether it was
// found. Error 111 (nothing read) for 65535 and above.
void pagGet();
// The highest existing record number at or above `from`, by a binary search over key segments
// of `width` digits.
int pagSearch(int from, int width);
// Finds the last record of the current file, a numbered paging file: pagcnt (and the file's last
// record number) becomes its number, 0 for none; switch bit 316 says the last record is known.
// An LS whose records the cycle holds (switch bit 354) counts its sorted records; sequential
// paging (switch bit 309) reads forward through the row-key ring to the end.
void pagFindLast();
// Moves record `from` to number `to` (read by exact key, written under the new number, replacing
// what is there). 0 when done, -1 when `from` does not exist or the write failed.
int pagMoveRec(int from, int to);
// Opens a gap of shiftcnt (at least 1) records at inspos: records inspos .. pagcnt move up, the
// last first. A gap beyond pagmax is error 111 and cut to what fits. pagcnt grows by the gap.
void pagShiftUp();
// Closes a gap of shiftcnt records at shiftfrom: the records behind move down, the first first,
// and the copies left at the end are deleted. pagcnt shrinks by the gap.
void pagShiftDown();
// Deletes the last `n` records (pagcnt, pagcnt - 1, ...), lowering pagcnt.
void pagDeleteTail(int n);
// After a delete that ran past the last record: pagcnt = shiftfrom - 1, the last record known
// (switch bit 316), and the records behind it removed.
void pagShiftEnd();

// ---- the record-number prompt ----------------------------------------------------------------------
struct ZMStr;
// Shows `prompt` on the message line at `column` and reads a record number of at most `length`
// digits: the number typed, 0 for an answer without digits, -1 after CANCEL (crtbits bit 0).
int pagAskSeq(const ZMStr& prompt, int length, int column);
// Asks for a record count at `column` until an answer or an exit comes: the count (an empty
// answer counts 1), -1 after CANCEL.
int pagAskSeqLoop(int column);
// The record to work on, asked by number with `prompt` at `column`: an emptied answer is the
// record after the page (spend + 1); a number below 1 (below 0 while inserting, switch bit 308)
// is asked again; a number beyond the last record selects the last one, sets crtbits bit 3 and
// clears switch bit 315. In display mode 2, or inserting into a numbered list, the count of
// records follows into reccnt. 1 after CANCEL, else 0 with pagrec set.
int pagSeqPrompt(const ZMStr& prompt, int column);

// The delete step's question, asked when the LS's flag word has bits 1 and 2 (message 25 until
// the answer is one of the two answer characters): true to delete. Any other answer stacks the
// mode key 23 and answers false.
bool pagDeleteConfirmed();

// ---- the cursor on the page ---------------------------------------------------------------------
// Ends the page's input: clears switch bits 184 (an editor open) and 330 and sets 328.
void pagCancel();
// 1 when `start` > 0 while the page's input still runs (bits 184 and 330 set, 328 clear).
int pagPending(int start);
// A goto record that is not 0 and lies on the page (spseq to spend) becomes pagrec and is cleared.
void pagGoto(int& gotoRecord);
