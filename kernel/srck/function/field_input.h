// The input pass's field helpers: which fields between the return field and the current one
// take input, the report of a pass that would visit the same fields for ever, and the run-time
// protection of a range of fields (set by logic that moves the pass forward, undone at the start
// of each pass).
//
// Flag word w bit b of a field is switch bit 400 + 16(w - 1) + b of its specification's six
// flag bytes; the protection changes the specification itself (the function's own copy).
#pragma once

#include <stdint.h>

#include "kernel/srck/loader/spec_ls.h"

// The logic a field runs after its input (the second of its late logic numbers).
inline uint16_t fldAfterInputLogic(const FldSpec& fs) { return fs.values5[0]; }

// The input pass of the current LS: visits its fields from the first, runs their before-input,
// after-input and display logic, reads each value through the field input (crtin), checks and
// stores it, reads the LS's files once its key fields are complete, ends the header part by the
// display mode (go on; delete: confirm; lookup: end) and hands the records to writeAll. inptxt
// is a text of capacity 250 whose length inplen mirrors.
void inpfld();
// The outcome of a key that ended an input (crtbits); `stacked` 1 when the key came from the
// key stack. 0 stay and revisit, 1 go on after the key's field movement, 2 read the field
// again, 3 the record or the page changed (mode handling), 4 the LS ends.
int spchar(int stacked);
// Moves curfld on after a visit that started at field `prev`: to retfld + 1, reporting an
// endless loop first when no field between takes input.
void inpNextField(int prev);
// For a date field read in 8 columns: keeps the rightmost characters of inptxt that fit the
// field's length.
void inpTimeRight();
// 1 when the current field's variable is a number.
int fldIsNumeric();

// 1 when no field from the LS level's retfld + 1 to curfld takes input: each is either entered
// only while empty (word 3 bit 9 without bit 10) or never takes input (word 3 bit 11). curfld is
// selected again afterwards.
int inpAllPassed();
// When inpAllPassed: retfld moves on by one, and error 210 is reported with curfld and retfld.
void inpLoopCheck();
// Gives back the display-only bit (word 1 bit 5) of the fields from `from` (0: the LS's first
// field) to `to` that inpProtectRange protected, and clears their marks; the fields of embedded
// LSs are passed over and nothing beyond the level's lastfld is touched. curfld is selected
// again afterwards.
void inpResetFields(int from, int to);
// Makes the fields after curfld up to retfld (not beyond lastfld, the fields of embedded LSs
// passed over) display only, keeping each one's own bit (word 2 bit 15) and marking the change
// (word 2 bit 14); clears the display-skipped-fields bit (340).
void inpProtectRange();
