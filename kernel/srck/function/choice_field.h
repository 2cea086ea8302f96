// The choice field (type "r") on the character screen: a radio group of the field, its caption
// as the title and its buttons as the entries, one entry a row below the title. An entry's
// marker cell is at the field's column + 0 of its row and shows "X" (input attribute) on the
// current entry, a blank (normal attribute) on the others; its text (every "&" removed) starts
// two columns to the right. An entry's value is its button's value as digits.
//
// The radio group comes from the loaded control blocks (spec_ls.h: RadioGroup, RadioButtonCB);
// the state is the thread's (ThreadContext::choice). Keys: RIGHT and DOWN the next entry (after
// the last the first), LEFT and UP the previous one, TOP and BOTTOM the first and last; the
// select character (command character 8), RET, EOD and CHGM take the current entry; BACKTAB and
// FORWTAB go back on the key stack and take it; the skip character (command character 1) leaves
// without a change, CANCEL too (exitkey 9); REDRAW redraws the screen.
#pragma once

// Runs the selection: 1 when it ended with CANCEL, else 0. A taken entry's value goes to inptxt
// and inplen, cut to the capacity of the field's variable; exitkey is the key that ended it.
int choiceInput();
// Draws the group and marks the entry that matches the variable.
void choiceShow();
void choiceDraw();
// Makes current the entry whose value equals the variable's, else entry 1.
void choiceFind();
// The screen column and row of the current entry's marker.
void choicePos();
void choiceMark(int col, int row, int on);
