// The positioning pass: in delete and lookup modes an LS with the positioning option moves the
// cursor over its stop fields (word 2 bit 10) without taking input; each field passed runs its
// display logic and reads the LS's files while its key is open. EOD or CANCEL ends it through
// the LS's exit logic.
#pragma once

// Runs the pass; on return crtbits holds CANCEL or EOD.
void posPass();
// Moves curfld to the next stop (backwards after BACKTAB) or to postarget; beyond lastfld when no
// stop follows.
void posNext();
// The current field's display logic and, while its key is open, the LS's file reads; posCheck's
// answer.
int posShow();
// 0 when logic left the return field alone (retfld <= 0 becomes curfld), 1 when it redirected.
int posCheck();
// Clears posinput when it names the current LS.
void posLeave();
