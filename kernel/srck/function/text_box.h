// The text box: a multi-line field (flag word 3 bit 7) of `rows` lines of `cols` columns on the
// character screen that holds one long text value, laid out with word wrap, shown, edited, and
// stored back with its line breaks as carriage return and line feed.
//
// The field specification gives the box: value1 the columns, height the rows, bit 0x10 of byte2
// set for lines broken at any character (clear: word wrap). The value's length limit is the
// capacity of the field's variable (at most kTextValueBytes). The state is the thread's
// (ThreadContext::text, context/editor_state.h); the box shows at the level's fldcol.
//
// Layout (srcbuf, and laybuf while it is made), in lines of `stride` = cols + the session code
// set's bytes per character + 1 bytes:
//   | byte | meaning                                                                 |
//   |------|-------------------------------------------------------------------------|
//   | 0    | the end of the text                                                     |
//   | 1    | a filler: no character (the rest of a line, or a deleted character)     |
//   | 2    | a hard line break (carriage return and line feed in the value)          |
//   | else | the characters of the line; a line holds at most `cols` of their bytes  |
// Both buffers grow to what a layout needs (a text of many breaks takes a line each); when
// memory runs out the load or the edit reports error 900 and takes the level's abort jump.
#pragma once

#include <stdint.h>

// Edits the current field's text box: 1 when the edit ended with CANCEL, else 0. The value is
// in textValue(); inplen its length, exitkey the key that ended the edit (0 RET), @FNKEY the
// last key, @CFLD 0 when no keys are stacked.
int textEdit();
// The stored value of the last textStore (up to kTextValueBytes bytes).
const uint8_t* textValue(int* length);
// Turns the layout back into the value: fillers dropped, breaks as CR LF, an empty result the
// clear-field character. Sets inplen; answers the length.
int textStore();
// Takes the current field's variable as the box's text (the next textLoad lays it out). A whole
// array (an array reference without an element index) gives its elements joined by CR LF, one
// line each; its length limit is every element full with the line breaks between.
void textSelectVar();
// Whether the current field's variable is a whole array.
bool textArrayField();
// Stores `text` back into the current field's whole array: each element takes a line (a longer
// line goes on in the next element), the elements after the text's end become empty.
void textAssignArray(const uint8_t* text, int length);
// Lays the selected variable (or, without one, the current field's) out into the box and shows
// it: at most the field length and, with `limit`, at most cols x rows bytes.
void textLoad(int limit);
// The next word of `src` for a line with `remLen` columns left: -1 the end of the text, -3 a
// line break (its one or two bytes in *used), -2 the word does not fit (what fitted is in the
// word buffer), else the word's length in bytes; *used counts the source bytes taken, skipped
// fillers included; *eolpos the distance to the end of the source, or 255 when the word does not
// reach it. `end` bounds the source.
int getNextWord(const uint8_t* src, const uint8_t* end, int remLen, int* used, int* eolpos);
// Lays `src` (textlen bytes of srcbuf when it is srcbuf) out into laybuf; with `copyBack` the
// result replaces srcbuf. 0, or -1 without memory.
int textLayout(const uint8_t* src, int srcLength, int copyBack);
// Handles one key: > 0 ends the edit, 0 continues, -1 rejected (the bell has rung).
int textKey(int key);
void textShow();
void textCursor();
int textMove(int dcol, int drow);
int textScroll(int dlines, int bell);
// Inserts n bytes at the cursor and lays the text out again: 0, or -1 without memory.
int textInsert(const uint8_t* bytes, int n);
void textDeleteAt();
void textCount();
// Frees the layout buffers (a release operation of the session).
void textFree();
// The box geometry of the current field into the state (cols, rows, wrap, stride, length).
void textSetup();
