// The screen cycle of one LS (sproc): its entry logic, its format, the choice of the display mode,
// the optional sort phase, the record cycle (screen passes, the paging cycle of a paging LS, or
// the record loop of a paging LS inside an LS update) and its exit logic.
//
// The cycle's phases are kept in the LS level record's `phase`: 1 entry, 2 entry logic, 6 exit
// (the screen passes set their own). The level's jump point is the catch site of the LS-level
// jump (LevelJump::kLsLevel) while the cycle runs: code 2 resumes the cycle at the mode choice
// without the entry logic (the display mode kept, `spend` cleared); any other code ends it
// without the exit logic. An error left in switch bit 96 when the cycle starts or resumes ends
// it the same way.
//
// The neighbours the cycle calls go through ScreenCycleSeams; a null member is the real one
// (lsClearData, modeHandler, screenRecordStep, pagcyc, sort, dpyfrm, clrcrt, the file layer,
// comcheck, the logic interpreter). The property layer's hints and refreshes record one line each
// in screenCycleCalls() until that layer lands ("prpSetHintsEnabled 1",
// "PRPRefreshPropertyValues", "prpRefreshExpanders", "GH_FORMAT 3").
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Lscb;

struct ScreenCycleSeams {
    void (*runLogic)(int block) = nullptr;          // logic
    void (*showFormat)(int format, int cleared) = nullptr;  // dpyfrm
    void (*clearScreen)() = nullptr;                // clrcrt
    void (*drawMarks)(int mode) = nullptr;          // fldMarksDraw
    int (*modeHandler)(int starting) = nullptr;
    int (*screenPass)() = nullptr;                  // lsClearData
    void (*recordStep)() = nullptr;                 // screenRecordStep
    void (*pagingCycle)(int reentry) = nullptr;     // pagcyc
    void (*sortPhase)() = nullptr;                  // sort
    int (*commitCheck)(int point) = nullptr;        // comcheck
    void (*clearFiles)() = nullptr;                 // clearAllFiles
    void (*readFiles)(int first, int end) = nullptr;  // cycleRead (with locks)
    void (*writeFiles)() = nullptr;                 // writeAll
    int (*deleteRange)() = nullptr;                 // dioDeleteRange: 1 nothing there
    void (*closeWindow)() = nullptr;                // winPop
};
// Installs `seams` (null members: the real neighbours); answers the table installed before.
// Process-wide: install before sessions start, or in a test's own thread.
ScreenCycleSeams setScreenCycleSeams(const ScreenCycleSeams& seams);
// The recorded property and GUI calls of this thread's cycles.
std::vector<std::string>& screenCycleCalls();

// What the LS specification gives the mode choice: the mode option and the default display mode,
// each 'c' (chosen at run time) or a mode 0 to 4. The generator writes the mode option as the
// command-key index of the LS's command character (99: none, chosen at run time); the default
// mode is the control block's `defaultMode` (a command-key index + 1; 0: chosen at run time).
int lsModeOption(const Lscb* cb);
int lsDefaultMode(const Lscb* cb);

// The function level's fixed display mode: not 0 while the function runs in one mode (per thread,
// 0 at a session's start).
uint16_t& screenFixMode();

// The screen cycle of the current LS. `reentry` 1 for an LS that lscall entered with type 2: the
// mode is lookup when it is chosen at run time, and the pending next-record number is left.
void sproc(int reentry);
