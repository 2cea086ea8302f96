// The input pass's field helpers: which fields between the return field and the current one
// take input, the report of a pass that would visit the same fields for ever, and the run-time
// protection of a range of fields (set by logic that moves the pass forward, undone at the start
// of each pass).
//
// Flag word w bit b of a field is switch bit 400 + 16(w - 1) + b of its specification's six
// flag bytes; the protection changes the specification itself (the function's own copy).
#pragma once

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
