// Running a loaded function by its type.
//
// procfun runs the function of the current level from its first logic to its last:
//   1. the property-initialisation logic (execution point 238) and the entry logic (87);
//   2. the cycle of its type: the screen cycle of a screen function (sproc), or, for a function
//      without a screen (switch bit 248), the file access check, the report device and the
//      update cycle (procupd) or the report's heading, body and footing (rptsect, procrpt);
//   3. the exit logic (88), unless the cycle ended with an exit of value 2;
//   4. the commit point ENDFUNCT (comcheck 0).
// It is the exec hook of every function call (fncall.h) and runs the session's first function.
//
// Exits. The function exit and the LS level are caught in three phases: the entry logics (an exit
// there skips the cycle and the exit logic), the cycle (value 2 also skips the exit logic) and the
// exit logic (an exit ends it). A function exit taken in the entry logics or the cycle of a level
// in its own block (switch bit 144) goes on as the level exit with the same value, unless a
// CALLEXIT is in progress (switch bit 150); the commit point then is the caller's business.
//
// The function's own steps go through the seams of procfun_seams.h until their layers land.
#pragma once

struct ZMStr;

// 1 for a screen function with a GUI client whose LS 1 is a window without option bit 390
// (_lsells); else 0. A function whose files refuse their access to the user does not run
// (error 124) and answers 0.
int procfun();

// The cycle banner of a function that runs in the caller's block (switch bit 144 clear): the
// running message (2 REPORT, 3 UPDATE with switch bit 249) unless switch bit 138 asks for a clear
// message line. True when it showed the banner; false when the caller clears the line instead.
// procfun shows it before the cycle, and the SQL layer again after a connection's messages.
bool showCycleBanner();

// The session's error name: the report name of the last report-output failure (capacity 40).
ZMStr* procErrorName();
