// Selection lists on the character screen: the rows an `_lsells` LS builds, one per record, kept
// in a row buffer, shown in a list window, and the picking (crtinSLS) that returns the picked
// row's key.
//
// Row buffer: row i (1-based; row 0 the title row) is `rowlen` bytes at rows + i * rowlen. Its
// first `keylen` bytes are the key prefix: 4 bytes (a flag word and 2 spare), then the key value
// as a value of its own (a text: the ZMStr header and its text; a double-byte text: the ZMWStr;
// a number: the ZMNum, 16 bytes at most), so that a long-form variable's pointer is never copied.
// The row's text (`textlen` bytes, blank-filled) follows; one byte more ends it.
//
// Picking: the rows in view are drawn at the window's origin, the current row in attribute-stack
// byte 2 and the others in byte 1. RET, no input, or the accept character ("Y", any case) picks;
// the cancel character ("C", any case) cancels; typed characters move to the first row whose
// text at the key column is not below them; the keys by selLSKey.
#pragma once

#include <stdint.h>

struct ZMStr;

enum class SelKeyKind : uint8_t { kText, kWide, kNumber };

// The work area of a selection list.
struct SelList {
    unsigned char* rows = nullptr;  // the row buffer (heap)
    int64_t bufsize = 0;            // bytes allocated
    uint16_t rowlen = 0;            // key prefix + text + 1, a multiple of 8
    uint16_t keylen = 0;            // bytes of the key prefix
    uint16_t width = 0;             // the list window's width
    uint8_t keycol = 1;             // the key text's column in the row (1-based)
    uint8_t depth = 1;              // visible rows
    bool started = false;           // the cursor was placed once
    uint16_t count = 0;             // rows
    uint16_t added = 0;             // rows added by the current cycle
    uint16_t cur = 0;               // the row under the cursor (1-based)
    uint16_t top = 0;               // the first visible row (1-based)
    uint16_t keyfld = 0;            // the field whose value is the row's key
    bool titled = false;            // row 0 is a title row
    char kind = ' ';                // the list kind: the list field's type character
    SelKeyKind keyKind = SelKeyKind::kText;
    uint8_t keyCapacity = 0;        // the key value's declared length (text and double-byte)
    uint8_t textlen = 0;            // bytes of a row's text
    int column = 0, row = 0;        // the window's origin on the screen (the first row's cell)
};

// Sets up an empty list of kind `kind` whose keys are of `keyKind` with `keyCapacity` characters
// (text and double-byte; a number takes 20 bytes), rows of `textWidth` bytes, `depth` visible
// rows at (`column`, `row`). 0, or -1 after error 900 when the heap refuses the buffer.
int selLSBuild(SelList& list, char kind, SelKeyKind keyKind, int keyCapacity, int textWidth,
               int depth, int column, int row);
// Makes room for `n` more bytes of rows: 0, or -1 after error 900 (the buffer stays).
int selLSGrow(SelList& list, int64_t n);
// Appends a row with key `key` (a ZMStr, ZMWStr or ZMNum by the list's key kind) and text `text`
// (`length` bytes, cut to the row). 1, or 0 when it was not added: error 900, or the list holds
// 65,535 rows already (traced).
int selLSAddRow(SelList& list, const void* key, const char* text, int length);
// The text of row `i` (`textlen` bytes), or null for a row that is not there (row 0 only with
// a title).
const char* selLSRow(const SelList& list, int i);
// Moves `cur` to the first row whose text at `keycol` does not compare below the `length`
// typed bytes; when none does `cur` stays. The comparison result of the row found (0 equal, 1
// above), or -1 when none was.
int selLSFind(SelList& list, const char* typed, int length);
// One function key: 0 nothing to do, 1 the cursor moved within the window, 2 redraw, 3 pick,
// 4 cancel.
int selLSKey(SelList& list, int key);
// Draws the visible rows and highlights one row.
void selLSDraw(const SelList& list);
void selLSMark(const SelList& list, int row, bool on);
// Runs the picking: 0 and the picked row's key as text in `reply`, or -1 and an empty reply
// (no rows, or cancelled).
int crtinSLS(SelList& list, ZMStr* reply);
// Frees the row buffer.
void selLSFree(SelList& list);

// ---- the list field and the _lsells LS ------------------------------------------------------
// The session's selection-list state: what the list field that starts an _lsells LS leaves for
// the LS's picking.
struct SelLSState {
    SelList* area = nullptr;   // the work area in use (the _lsells LS level's)
    char kind = 0;             // the list field's type character
    int column = 0, row = 0;   // the list window's origin: the list field's position
    int depth = 1;             // the list field's line count (at least 1)
    int field = 0;             // the list field's number
    bool dataSupplied = false; // the GUI client was given the list data
    int pagingRow = 0;         // in a paging LS: the field's row of the page from 1 (0: none)
};
SelLSState& selLSState();
// The enhanced-combo data of kind-"c" list field `field` (null: none).
struct EcbData;
EcbData* selLSCombo(int field);
// Sets up the state for the current field, a list field about to call its list LS. A field of a
// paging LS that is not placed absolutely lies in the current record's row: its cell (pagrec -
// spseq, kept within the page) becomes the level's position offset, so that the list window
// opens at the field where it is shown.
void selLSInit();
// Sets the list data supplied flag.
void selLSFlag(int flag);
// Error 225 with the list's name: a list field of type "Q" or "H" whose list data the GUI
// client was not given.
void selLSNoData(const char* name);
// Shows the list of the current _lsells LS (its level's selarea, a SelList) and lets the user
// pick; the picked row's key goes into the list field's reply, the running level's inptxt and
// inplen. A list of kind "l" keeps its rows for the field. Nothing when the LS built no list.
void dispSelLS();
// The _lsells LS's own list, on the character screen (a GUI client gets the rows as list data
// instead). selLSBuild sets up the work area of the current LS's level (its selarea, a SelList)
// from the LS's shown fields: the first is the key, each (for kind "l" only the key) a column
// as wide as its display length and its title, the list window set in the LS specification
// below the list field. 0, or -1 after error 900. selLSAddRow appends the current record as a
// row: the key field's value as the row's key (its text, never a long-form pointer), the shown
// fields formatted at their columns; 1 when added (a GUI client: the row's data sent), 0 when
// not.
int selLSBuild();
int selLSAddRow();
// The kept list of kind-"l" field `field` (its list table entry), or null.
SelList* selLSList(int field);
// Redraws field `field`'s kept kind-"l" list and highlights its current row.
void selLSRestore(int field);
// Frees the kept lists of the kind-"l" fields `first` to `last` of the current function (from
// the first field of another kind on, nothing more), and the enhanced-combo data of the kind-"c"
// fields among them.
void freeFldLst(int first, int last);
void freeFldEcb(int first, int last);
