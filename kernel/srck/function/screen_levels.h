// Screen levels: entering and leaving the LSs of a screen function (lscall on a new LS level
// record, kernel/srck/context/ls_level.h, from alclcl of fncall.h), and the helpers that find and call the LSs embedded
// in an LS's fields.
//
// An LS level lives from alclcl in lscall until lscall restores the function stack. A jump of
// kind LevelJump::kLsLevel ends the running LS early (1 CALLEXIT, 9 window exit towards
// ThreadContext::exit_ls); lscall catches it for its own level and passes it on to the caller
// where the Part of the exit asks for it.
#pragma once

// Makes the level's curls the current LS: its specification and option bits (352 to 399), the
// update-LS bit, the screen buffer of a GUI session (built for a window, a call root or a level
// without one), the level's last field, GH_LS_START, and the selection-list work area of a
// character-terminal _lsells LS (error 902 when the stack cannot hold it).
void setls();

// Enters LS `ls` and runs it to its end. `type` 0: an LS embedded in the caller's fields; 1: a
// call that saves and restores the caller's field context and becomes the window root; 2: as 1,
// and the screen cycle resumes. Error 228 for an LS outside 2..nls, 900 without a free record
// buffer, 902 (and the prompt) without stack for the level: the caller's state stays as it was.
void lscall(int ls, int type);
// lscall as logic calls it: nothing while exits are disabled (switch bit 139); the interpreter's
// code pointer and counter and switch bit 184 are kept across the call.
void lscallFromLogic(int ls, int type);

// Whether curfld stands in the current LS's list of embedded LSs.
int lsHasEmbedded();
// Whether LS `ls` is listed as embedded in the current LS: one of its fields starts embedded LSs
// (flag byte 0 bit 0) and names `ls` as the LS it calls.
bool lsListedEmbedded(int ls);
// Calls (lscall type 0) the LS listed for curfld while there is one; stops with a trace when a
// call leaves curfld where it was.
void callEmbeddedLs();
// Moves curfld past the fields of the LSs listed for it.
void skipLsFlds();

// Binds the screen windows' slot of the current and of a given LS level record to the record's
// own `window`, and their current LS number to the running level's (the server does this once).
void linkScreenWindowSlots();
