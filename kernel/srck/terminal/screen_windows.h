// Screen windows of called screens, the mode line, display modes, command characters and the
// markers around input fields.
//
// A screen called from another one shows in a window of its own over the caller's, framed by
// the borders it asks for. Opening moves the attribute stack one entry on, closing one back
// (screen_output.h). The mode line is the last screen row (the message-line window): mode texts
// are written there from column 0 in the normal attribute, the current window staying current.
//
// Session texts used: literals 4 to 11 the mode texts 0 to 7 ("Add" ... "Delete Lines
// Selected"), literal 95 the separator of mode 7, literal 2 the command characters.
#pragma once

// Opens the current screen's window (its geometry widened by its borders, clamped to the screen;
// a border without room is dropped) and frames it. Error 900 when the window cannot be made (the
// previous window stays current).
void winOpenLs();
// Closes the current screen window: the covered window becomes current again and its cells come
// back at the next flush.
void winPop();
// winPop for the LS level record `level` (of LS `lsNumber`) when it opened a window; nothing
// otherwise. A restart unwinding the screen levels closes their windows so.
void winCloseLevel(const void* level, int lsNumber);
// Frames the current window: `bottom` and `right` the frame's last row and column, the offsets
// move it (an offset switches all four borders on for the call).
void winDrawBox(int bottom, int right, int columnOffset, int rowOffset);
// Shows mode text `index` (0 to 7) on the mode line; index 7 puts `number` in front of it.
void dspmode(int index, int number);
void modeLineClear();
// The current screen's display-mode bits, or 99 (none, or a mode the screen does not allow:
// error 31).
int modeSelect();
// The position of `character` in the session's command characters, 99 when absent.
int cmdKeyIndex(int character);
// Mode 0 draws, -1 removes the markers around the current screen's fields.
void fldMarksDraw(int mode);
// Clears the current screen level's paging area when it is flagged for redisplay.
void lsClearPaging(int forDataClear, int mode);
