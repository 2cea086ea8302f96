// Commands: the layer's handle on one SQL statement prepared for a file. A command (CmdCB, 40
// bytes) is an item of its FIB's command queue (FIBQ_CMD) or, for full-function SQL, of the
// function's command queue 1 (funcq.h); it owns its parameter block and borrows a driver command
// (DbCmd) from the connection, whose queue item is linked to the command's item so that the
// connection must ask (message 7) before taking it back at its cursor limit.
//
// A new request (a PRM) is first matched against the free commands of the same queue with an
// equal parameter header; a found one is promoted and only rebinds what changed, so its SQL text
// is built and parsed once. Positioned UPDATE and DELETE commands are linked (pLinked, both ways)
// to the lock-read command whose row they change.
//
// Status bits nCmdStat:
//   | bit  | meaning                                                                  |
//   |------|--------------------------------------------------------------------------|
//   | 0x01 | the driver command exists                                                |
//   | 0x02 | the SQL text is built and parsed                                         |
//   | 0x04 | the input variables are bound                                            |
//   | 0x08 | the output columns are bound                                             |
//   | 0x10 | executed: a cursor is open and may be fetched                            |
//   | 0x20 | CMDSTAT_LOCK: in use, taken by no other request and kept from the driver |
//   | 0x40 | the statement cache is off: parsed again at every execution              |
//
// The TIB of an open SQL file (tib.h) is made by qgTibAlloc and freed by qgTibFree. The thread
// knows its live TIBs: deleting a command clears the TIB slots naming it, and deleting a
// connection clears their hDB (qgTibForgetDb), so a TIB never points at freed storage.
//
// Failures throw (zemo_xcpt.h); the driver's statuses reach the caller unchanged.
#pragma once

#include <stdint.h>

#include "kernel/sql/prm.h"
#include "kernel/sql/tib.h"

struct DbCb;
struct DbCmd;
struct FCB;
struct FInst;
struct PrmCB;
struct SmartQ;

enum : int32_t {
    CMDSTAT_CMD = 0x01,
    CMDSTAT_PARSED = 0x02,
    CMDSTAT_VARS = 0x04,
    CMDSTAT_COLS = 0x08,
    CMDSTAT_EXEC = 0x10,
    CMDSTAT_LOCK = 0x20,
    CMDSTAT_NOCACHE = 0x40,
};

struct CmdCB {
    int32_t nCmdStat;
    int16_t nCmdType;
    PrmCB* pPrmCB;
    DbCmd* hCmd;
    CmdCB* pLinked;
    int32_t nRows;
    int32_t nRestore;
};
static_assert(sizeof(CmdCB) == 40);

void init_qgcmd();

// Finds a free command for `prm` in its queue (promoted, its parameter block refreshed) or makes
// one; either way marked in use (CMDSTAT_LOCK). Writes the table name into prm->cTabName.
CmdCB* qgCmdAlloc(PRM* prm);
// SELECT: greater than 0 when a row was fetched, 0 when none; else the driver's result.
int64_t qgCmdExec(CmdCB* cmd);
// Allocates, executes once and closes; links positioned commands to `lockCmd` (may be null).
int64_t qgCmdExecDirect(PRM* prm, CmdCB* lockCmd);
// Throws QGRC_FETCHSEQ (-365) before an execution.
int32_t qgCmdFetch(CmdCB* cmd);
// Closes the driver command's cursor; the command keeps its parsed statement and its bits.
void qgCmdReset(CmdCB* cmd);
// Unlinks, deletes the command's item and nulls the pointer.
void qgCmdFree(CmdCB** cmd);
// Refreshes the parameter block; clears the bits the comparison reported and answers their
// complement.
int32_t qgCmdSetPrm(CmdCB* cmd, const PRM* prm);
PrmCB* qgCmdParam(const CmdCB* cmd);
int16_t qgCmdType(const CmdCB* cmd);
// BLOB moves through the handle of {stm, field} (field: the column index + 1): the bytes moved.
int32_t qgCmdReadBlob(CmdCB* cmd, Stm* stm, int16_t field, void* buf, int32_t bufLen);
int32_t qgCmdWriteBlob(CmdCB* cmd, Stm* stm, int16_t field, const void* buf, int32_t len);
// Rewinds the BLOB to position 0.
void qgCmdCloseBlob(CmdCB* cmd, Stm* stm, int16_t field);
// The command queues' procedure (smartq.h messages 3, 4 and 7).
int32_t qgCmdProc(int32_t message, int16_t wParam, void* cmd, void* lParam);

// The TIB of an open SQL file; writes dbcb's nDb into the file instance's FIB.
TIB* qgTibAlloc(FInst* finst, DbCb* dbcb, const FCB* fcb);
// Closes its commands' cursors and frees them for other requests; frees the block and nulls the
// pointer. A null pointer or TIB only nulls the pointer.
void qgTibFree(TIB** tib);
// A connection goes: the live TIBs on it lose their hDB (dbAfxVDel calls it).
void qgTibForgetDb(const DbApi* hDB);
// The session ends with SQL files still open (a killed session, one ended inside an error
// report): frees the TIBs the thread still has. Runs after the layer is shut down, so their
// commands have gone; the files' FCBs go with the session.
void qgTibReleaseAll();
