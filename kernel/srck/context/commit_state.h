// The commit points' numbers and the session's commit state (commit record, pending unit, enable
// flags), which the thread context holds and the generator names. Commit points and rollback
// themselves are function execution's (function/commit.h).
//
// Commit points (the number passed and the index of the enable flags; the name is the trace's):
//   | no. | name      | meaning                                          | enabled at start |
//   |-----|-----------|--------------------------------------------------|------------------|
//   | 0   | ENDFUNCT  | end of a function: resolves to 4 or 5            | -                |
//   | 1   | ITER_LSRU | one iteration: resolves to 6, 7 or 8             | -                |
//   | 2   | EXIT_LSRU | exit of an LS or cycle: resolves to 9, 10 or 11  | -                |
//   | 3   | CRTIN     |                                                  | no               |
//   | 4   | END_RU    | end of a function without a screen               | yes              |
//   | 5   | END_S     | end of a function with a screen                  | yes              |
//   | 6   | LRU_ITER  | iteration of a report/update cycle               | no               |
//   | 7   | LSU_ITER  | iteration of an update LS (switch bit 321)       | no               |
//   | 8   | LS_ITER   | iteration of another screen LS                   | yes              |
//   | 9   | LRU_EXIT  | exit of a report/update cycle                    | yes              |
//   | 10  | LSU_EXIT  | exit of an update LS                             | yes              |
//   | 11  | LS_EXIT   | exit of another screen LS                        | no               |
//   | 12  | CRT_CONT .. 17 CRT_QPT (no caller passes them)               | no               |
//   | 18  | GEN       | after a generation                               | yes              |
//
#pragma once

#include <stdint.h>

#include <vector>

#include "kernel/base/layout.h"

inline constexpr int kCommitPoints = 19;
enum CommitPoint : int {
    CP_ENDFUNCT = 0,
    CP_ITER_LSRU = 1,
    CP_EXIT_LSRU = 2,
    CP_CRTIN = 3,
    CP_END_RU = 4,
    CP_END_S = 5,
    CP_LRU_ITER = 6,
    CP_LSU_ITER = 7,
    CP_LS_ITER = 8,
    CP_LRU_EXIT = 9,
    CP_LSU_EXIT = 10,
    CP_LS_EXIT = 11,
    CP_CRT_CONT = 12,
    CP_CRT_DELC = 13,
    CP_CRT_MOR = 14,
    CP_CRT_UMSG = 15,
    CP_CRT_FPWD = 16,
    CP_CRT_QPT = 17,
    CP_GEN = 18,
};

// The commit record: the position of a commit check (the session's latest) or of an SQL cursor's
// open or close.
struct ComCursor {
    int32_t m_nCommitfn = 0;        // commitfn at the time
    int32_t m_nCurrentFnLevel = 0;  // fnlevel + 1 at the time
    int32_t m_nCommitls = 0;        // commitls at the time
    int32_t m_nCurLS = 0;           // the current LS number at the time
    int32_t pCommitPt = -1;         // the commit point, -1 for none
    ZMStrBuffer<32> pFunc;          // the current function's name
};

// The session's commit state.
struct ComState {
    int32_t commitls = 0;  // LS number of the pending unit, 0 when none
    int32_t commitfn = 0;  // fnlevel + 1 of the level that owns it, 0 when none
    int32_t enabled[kCommitPoints] = {};
    std::vector<int32_t> lsStack;  // saved commitls of outer LSs with a commit interval
    ComCursor record;              // the latest commit check
    int32_t pagingShiftMark = 0;   // the paging cycle moved an SQL paging cursor
    int32_t pagingCommitMark = 0;  // a committing point saw the shift mark
};
