// Commit points and rollback: where a unit of work ends and its database changes are committed.
//
// The cycles call comcheck with a commit point at the end of a function, at each iteration and
// at the exit of an LS or of a report/update cycle, and the generator after a generation.
// comcheck decides from the session's pending unit (commitls, commitfn) and the points' enable
// flags whether to commit, commits through the system file layer (sysfcm) and, when that fails,
// rolls back (sysfrb) and links the session to the rollback function: @RFUNCT, or "@RFUNCT"
// ("@RFUNCTU" in a session that serves bus requests) when it is empty; at points other than
// ENDFUNCT the running function is left at once (function exit 2, without its exit logic).
// rollcheck does the same after a reported error that demands it.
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
// The state lives in the ThreadContext (ComState). The LS level record's commit counter and the
// paging members that a commit reads are accessors below over the record's bytes.
#pragma once

#include <stdint.h>

#include <vector>

#include "kernel/base/layout.h"

struct GlobalStructure;
struct LSL;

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

// ---- commit points -----------------------------------------------------------------------------
// 1 when a commit was made, else 0 (a failed commit rolls back and links to the rollback function;
// at points other than ENDFUNCT it leaves through the function exit with 2).
int comcheck(int point);
// 0 on success: commits through sysfcm unless commits are suppressed (switch bit 125).
int comDoCommit(int point);
// The result of sysfrb (0 at once while commits are suppressed).
int comDoRollback();
// Rolls back (with `rollback`), links the session to the rollback function and, with `jump`,
// leaves the function through its function exit with 2. Before the session's first function it
// ends the session with 1 instead.
void lkrfun(bool jump, bool rollback);
// Called by the error reporters with every reported error number.
void rollcheck(int error);
// After a specification is loaded: marks (option bit 369) each LS with a file whose access modes
// are commit-relevant.
void comInitLs();
// When an LS or a report/update cycle starts.
void comLsStart();
// 1 while a commit unit is pending.
int comPending();
// 1 when the current function is the rollback function.
int comInRfunct();

// ---- commit records --------------------------------------------------------------------------
void comMark(ComCursor* record, int point);
// Copies the session's record into a cursor's (nothing for null); traced at SQL level 15.
void comCopyCursor(ComCursor* cursorRecord, const void* cursor, int open);
void comTraceCursor(const ComCursor* record, const void* cursor, int open);
void comInitCursor(ComCursor* record);
// The record's point name, "none" for a null record or point -1, "??" outside 0 to 18.
const char* comPointName(const ComCursor* record);
// The name of point `point` ("??" outside 0 to 18).
const char* comPointText(int point);

// ---- the session -------------------------------------------------------------------------------
// Step 20 of initGlobalStructure: the enable flags of session start, no unit pending, and switch
// bit 146 from "kalvo.virtualMachine.database.default.enableTxnRollback".
void comInitSession(GlobalStructure* gs);
void comInitPoints();
ComState& comState();

// ---- the LS level record's commit members -------------------------------------------------------
// The commit counter (records of the unit since its last commit) and the display mode.
int32_t lslCommitCount(const LSL* lsl);
void setLslCommitCount(LSL* lsl, int32_t count);
uint8_t lslDisplayMode(const LSL* lsl);
// The paging members (the paging cycle names them; they read 0 until it does).
bool lslPagingHold(const LSL* lsl);
bool lslCommitNotify(const LSL* lsl);
void setLslCommitted(LSL* lsl);
bool lslCommitted(const LSL* lsl);
