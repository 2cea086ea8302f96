// The in-place editor of a single-line field (the EDIT key on a character terminal) and the mode
// line's indicator, with what the text box and the choice field share of them: the editor bits
// of the level, the reader of one character or key, the word classes and the bell.
//
// The editor works on the cells of the current text window (text_window.h): the field is
// fldwidth cells from the cell at fldcol (a position word: column low byte, row high byte), a
// double-width character taking two cells (flags 2 and 1). Its state is the thread's
// (ThreadContext::edit, context/editor_state.h). The level's members it reads and sets: inptxt
// and inplen (the edited text; at most kEditTextBytes bytes), exitkey, fldwidth, fldcol.
//
// Switch bits of the editor (kernel/base/fnl.h):
//   | bit | meaning                                                                   |
//   |-----|---------------------------------------------------------------------------|
//   | 115 | input in progress                                                         |
//   | 184 | an editor is active                                                       |
//   | 187 | edit requested (the EDIT key was pressed on the field)                    |
//   | 188 | insert mode                                                               |
//   | 193 | edit-mode re-entry: keys that leave the field reopen the editor at the    |
//   |     | next one; fndismode does not flush                                        |
//   | 194 | no changes: typed characters and deletions are ignored                    |
//   | 328 | an input pass runs (the field's variable is shown and restored)           |
//   | 361 | the LS has no mode line                                                   |
//
// A control byte inside the field (a value from a record or from logic) is copied out as it
// stands; the editor writes event 0xC0000107 with the field number and the session goes on.
#pragma once

#include <stdint.h>

enum : int {
    EB_INPUT = 115, EB_ACTIVE = 184, EB_REQUESTED = 187, EB_INSERT = 188, EB_REENTRY = 193,
    EB_NOCHANGE = 194, EB_INPUT_PASS = 328, EB_NO_MODE_LINE = 361,
};
// Keys the editors handle beyond function_keys.h's.
enum : int {
    FK_BACKTAB = 7, FK_FORWTAB = 8, FK_LINEFEED = 11, FK_NEXT = 14, FK_PREV = 15, FK_BOTTOM = 16,
    FK_TOP = 17, FK_EDIT = 19, FK_DELM = 22, FK_NSRTM = 24, FK_CALLEDLS = 28, FK_REDRAW = 12,
    FK_CHGM = 21, FK_UFKEY10 = 42,
};
inline constexpr int kEditTextBytes = 250;     // bytes of an edited single-line text
inline constexpr uint32_t kEventControlByte = 0xC0000107u;

// ---- the single-line editor --------------------------------------------------------------------
// Edits the current field in place: 1 when the input ended with CANCEL, else 0 (also when the
// editor was already active: the edit-requested bit is cleared). Sets inptxt and inplen to the
// edited text (an emptied field is the clear-field character alone), exitkey to the key that
// ended the edit (0 RET) and @XOFSET to the cursor's offset + 1.
int editField();
// Handles one key: 1 ends the edit, 0 continues, -1 rejected (the bell has rung). @FNKEY = key.
int editKey(int key);
// Shows mode text `mode` on the mode line (5: the overtype or insert indicator by the insert
// bit; 7: `nn` and its text), puts the cursor back at the field's column, the field's input
// attribute over fldwidth cells and flushes unless bit 193 is set.
void fndismode(int mode, int nn);
// The editor's session initialiser: clears the double-byte blank.
void editReset();

// Cell operations on the current field (positions are linear cells of the current window).
// One character right (1) or left (-1): 0, or -1 when that leaves the field.
int editMove(int step);
void editSetCursor(int pos);
void editFindEnd();
// Opens n blank cells at the cursor: 1, or 0 and the bell when the field has no room.
int editInsert(int n);
void editDeleteAt();
void editBlankCells(int pos, int n);
void editMarkRows();
// Writes one character (its bytes and display width) at the cursor, which moves behind it.
void editPutChar(const uint8_t* bytes, int n, int width);
int editIsBlank(int pos);
// 1 for the punctuation that ends a word.
int editIsPunct(int ch);
// Writes the field's variable (with the typed text over its start) at the field's cells.
void editShowValue();

// ---- what the editors share ----------------------------------------------------------------
// One input of the terminal in the field's input mode: kind 0 the input ended (RET or none),
// 1 a function key (`key`), 2 a character (`bytes`, `count` bytes, `width` columns), 3 the
// erase character, 4 a typed control character (refused).
struct EditorInput {
    int kind = 0;
    int key = 0;
    uint8_t bytes[4] = {};
    int count = 0;
    int width = 0;
};
EditorInput editReadInput();
// An editor's loop: the stacked keys first, then the terminal's input (the screen flushed before
// each read, after `beforeRead` when given). It ends on RET or no input (exitkey 0) or on a key
// whose `key` answers > 0 (exitkey that key). Typed characters go to `erase` and `typed` unless
// the no-changes bit is set; a typed control character rings the bell.
struct EditorHandlers {
    int (*key)(int key);
    void (*erase)();
    void (*typed)(const EditorInput& in);
    void (*beforeRead)();
};
void editRunLoop(const EditorHandlers& h);
// The session's erase character, the clear-field character (command character 8), the skip
// character (command character 1).
int editEraseChar();
int editClearChar();
int editSkipChar();
// The word class of a character: 0 blank, 1 punctuation, 2 letters, digits and the rest.
int editCharClass(const uint8_t* bytes);
void editBell();
// EDIT and NSRTM: the insert bit toggled and its indicator shown.
void editToggleInsert();
// The current field's variable as text into `out` (at most `room` bytes): a string or a
// double-byte string as its bytes, a number as its digits; nothing for a null value or a field
// without a variable. *capacity (may be null) gets what the variable holds at most (0 without
// one). Answers the length.
int editVariableText(uint8_t* out, int room, int* capacity);
// Sets @CFLD to 0 when no keys are stacked and redraws the mode line (cleared when the LS has
// none, else the level's display mode).
void editRestoreModeLine();
bool editBit(int n);
void editSetBit(int n, bool on);
