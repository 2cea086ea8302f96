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

#include <map>

struct FCB;
struct Lscb;

// ---- geometry ------------------------------------------------------------------------------------
// The paging area's place in a paging LS's layout bytes (Lscb::layout, 0-based rows and columns):
//   | byte | meaning                                                                 |
//   |------|-------------------------------------------------------------------------|
//   | 4    | the area's first row                                                    |
//   | 5    | its last row (0: the window's or screen's extent; above: from the end)  |
//   | 6    | rows per record expanded (at least 1)                                   |
//   | 9    | the area's first column                                                 |
//   | 10   | its last column (as the last row)                                       |
//   | 11   | the column step between record columns (0: the window or screen width) |
//   | 12   | the last field shown contracted (0: the LS's last field)                |
//   | 13   | rows per record contracted (0: as expanded)                             |
inline constexpr int kPagFirstRow = 4, kPagLastRow = 5, kPagRowsExpanded = 6, kPagFirstColumn = 9,
                     kPagLastColumn = 10, kPagColumnStep = 11, kPagLastContracted = 12, kPagRowsContracted = 13;

// The geometry of a paging LS in both layouts, as the screen levels and buffers lay it out.
struct PagingGeometry {
    int across = 1;
    int downContracted = 1;
    int downExpanded = 1;
    int rowsContracted = 1;   // rows per record contracted
    int rowsExpanded = 1;     // rows per record expanded
    int columnStep = 0;       // columns between record columns
    int firstRow = 0;         // the paging area's first row and column in the format
    int firstColumn = 0;
    int lastContracted = 0;   // the last field shown contracted (0: the LS's last field)
    int width = 0, depth = 0; // the area's columns and rows (last - first)
};
// The geometry of paging LS `ls` from its specification (a non-paging LS: one record of one
// row). A geometry placed here for an LS (per thread) is answered instead: the screen buffer's
// tests lay out fields without a specification of the area.
PagingGeometry pagGeometry(int ls);
// A GUI dimension: with an explicit value the larger of both; else the client's default when
// the flag is set and the default not 0; else the computed value.
int guiDimension(int value, int explicitValue, int clientDefault, bool flagSet);
// The paging area's depth and width for a GUI client: the computed ones against the LS's
// PAGINGMAXHEIGHT and PAGINGMAXWIDTH (guiDimension).
int pagAreaDepth(const Lscb* cb, int depth);
int pagAreaWidth(const Lscb* cb, int width);
// The LS window's width and depth (last - first + 1) for a GUI client: the computed ones against
// the LS's MAXWIDTH and MAXHEIGHT (guiDimension).
int lsWidth(const Lscb* cb);
int lsDepth(const Lscb* cb);
// The records a page shows: pnrcd, or for a GUI client of kind 3 or 5 (feature level A0) the
// LS's GUI records-per-page value when set.
int pagPerPage();
std::map<int, PagingGeometry>& pagingGeometryControl();
// Switches the current LS's layout: expanded (all fields, expanded rows per record) or
// contracted; recwidth, recacross, recdown and pnrcd follow, pagnew and pagexp are set. With
// `adjust` the LS's GUI records-per-page value is scaled by the rows per record.
void pagExpand(int expand, int adjust);
// PAGESIZE: the paging area of paging LS `ls` made `rows` rows and `columns` columns from its top
// left corner, each kept inside the window (or screen) and one not positive left as it is; the
// rows per record are narrowed to the rows, and the current LS lays its page out again.
void pagSetArea(int ls, int rows, int columns);
// The paging area's rows and columns; false for an LS that has none.
bool pagAreaSize(int ls, int* rows, int* columns);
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

// ---- the page ----------------------------------------------------------------------------------
// Clears the paging area of the current LS: spaces over every cell in the normal attribute
// (unless switch bit 313 says it is clear), spend 0 unless the list is sequential, the field
// markers drawn again. `clearGui` also clears a GUI client's LS.
void ClearPagingScreen(int clearGui);
// Shows records on the page. `mode` 2: the page starts at `rec` (spseq), whose record is read
// (switch bit 258 found). 3: the record pagrec is read and shown in its cell and becomes spend,
// pagrec moves on; a record that is not there or past the page ends it (bit 258 clear, bit 314
// when the records ran out). 1: record pagrec (or `rec`) shown again in its cell.
void pagRedisplay(int rec, int mode);
// Moves the page so that pagrec is on it and fills it with up to `rows` records: 0 no change or
// a full page, 1 the page moved and was not filled, 2 nothing to show (the page as it was).
int pagScroll(int rows);

// What the screen pass (lsClearData, ls_clear.h) asks of the paging area: its reset of the
// paging rows makes the current record's cell current (rowoff 0 outside a paging LS), and its
// two paging-limit flags are switch bits 314 (the records ran out before the page was full) and
// 316 (the last record is known). Bound into the pass's table beside what others bound.
void linkPagingClearSeams();

// ---- the cycle -----------------------------------------------------------------------------------
// The paging cycle of the current paging LS (run by the screen cycle outside an LS update);
// `reentry` 1 when the cycle resumes.
void pagcyc(int reentry);
// Takes the record to work on: by the record-number prompt (switch bit 116) or from the cursor
// on the page. `start` is the cycle's start-record word. 1 after CANCEL.
int pagSeqInput(int& start);
// Positions the page for the next input (a count of 1 or -1 steps past the record done); then
// applies the goto record.
void pagCellSet(int& gotoRecord);
// The add loop: records added cell by cell behind the last one (numbered) or from the start;
// `insert` runs it into a gap opened at inspos.
void pagAddStart(int numbered, int insert);
void pagAdd(int numbered, int insert, int at);
// Inserts records at the current one (display mode 4).
void pagAddRun(int numbered);
// The delete step of display mode 2: reccnt records from pagrec deleted and the gap closed.
// false when the confirmation was refused (nothing deleted, the mode key stacked).
bool pagDeleteStep();
