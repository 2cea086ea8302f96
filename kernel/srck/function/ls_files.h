// The file loops of a logical screen: reading its files after a key field was entered
// (lookupLoop), reading them record by record for the report and update cycles and the paging
// area (cycleRead), judging a read against the file's access code (afterRead) and writing,
// rewriting or deleting the records at the end of a pass (writeAll).
//
// Every LS names a range of files (Lscb primaryFile .. fileByte2 - 1). The byte of the current
// display mode in FCB::lsmode is the file's access code:
//   | code | condition met when | read                        | at the end of the pass          |
//   |------|--------------------|-----------------------------|---------------------------------|
//   | 0    | not found          | locked, except SQL files    | written                         |
//   | 1    | found              | locked                      | written                         |
//   | 2    | found              | locked                      | deleted                         |
//   | 3    | found              | not locked                  | nothing                         |
//   | 4    | always             | locked                      | written                         |
//   | 5, 6 | always / found     | locked                      | written, or deleted after       |
//   |      |                    |                             | SET_RECORD_FOR_DELETE (bit 324) |
//   | 99   | never part of this display mode: not read, not written                          |
// The FCB's state (rcb.rflags) keeps bit 4 locked by this pass, bit 5 the condition met and bit
// 6 found (cycle_places.h). The file's logic hooks run as logic points 51 (before read), 53
// (after read, condition met), 52 (condition failed), 54 (before write) and 57 (on lock); a
// logic that sets switch bit 261 skips the file (logic point 93), one that sets 260 ends the
// loop (286).
//
// Failures: a missing record that must exist is function message 55, a present one that must
// not exist message 56 with filerrno 10013; a record that stays locked leaves filerrno 10014 and
// the level's error bit set. The cursor goes back through the LS level record's retfld. Nothing
// throws but the logic's own exits and the interrupt check (intchk) after a lock wait.
#pragma once

// The screen lookup: mode 0 reads the files whose key field is the current field, mode 1 those
// whose key field lies after `fld`.
void lookupLoop(int mode, int fld);
inline void lookupAll() { lookupLoop(0, 0); }
inline void lookupFrom(int fld) { lookupLoop(1, fld); }
// Reads the files first + 1 .. end - 1 (from `first` itself with switch bit 354) after the
// cycle read the driving file `first`; `nolock` reads without locks.
void cycleRead(int first, int end, int nolock);
// Sets the found and condition bits of the current file from its last read and runs its
// after-read or condition-failed logic.
void afterRead();
// Writes, rewrites or deletes the records of the LS's files whose condition is met and unlocks
// the rest.
void writeAll();
// Empties the record fields of every file of the LS.
void clearAllFiles();
// 1 when, in a function without a screen, the current file's key field is not the current break
// level (such files are left out of the loops).
int fileNotForCycle();

// Makes file `index` the current file (curfil, setfcb); its FCB.
struct FCB;
FCB* cycleSelectFile(int index);
// Runs hook `hook` (cycle_places.h kHook*) of the current file, file `index`, as logic point
// `code`, and selects the file again after it; the FCB (nothing runs without the hook).
FCB* cycleRunHook(int index, int hook, int code);
void cycleSetRetryCount(int n);
// One wait step for a record of `fcb` that another user holds locked: the file layer's lock-wait
// seam when set, else ERRLockWait with the file's name (kind 1, update). 0 when the wait was given
// up (an interrupt came), 1 to read again.
int cycleLockWait(FCB* fcb);

// The control-break level the cycles are processing (0 outside a break); fileNotForCycle reads
// it.
int& cycleBreakLevel();
