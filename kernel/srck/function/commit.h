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
// The commit points' numbers and the state (ComState) are in context/commit_state.h; the state
// lives in the ThreadContext. The LS level record's commit counter and the paging members that a
// commit reads are accessors below over the record's bytes.
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"
#include "kernel/srck/context/commit_state.h"

struct GlobalStructure;
struct LSL;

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
