// The table instance block of an open SQL file, hung from its FCB (rcb.tib): the file's
// connection, its statement (the standard one, or a selection expression's node over it), its
// four long-lived commands and the null indicators of its record. The SQL open makes it and the
// close frees it (qgTibAlloc and qgTibFree, qgcmd.h); a finished selection
// expression replaces pStm.
//
//   | field      | meaning                                                                   |
//   |------------|---------------------------------------------------------------------------|
//   | hDB        | the file's connection                                                     |
//   | pStm       | the file's statement                                                      |
//   | pRdCmd ... | read, second-read, lock-read and full-function commands                   |
//   | nRefInd    | with data columns counted: the leading indicators of the references; else 0|
//   | Ind        | the null indicators, one per reference (then the data columns')           |
#pragma once

#include <stdint.h>

struct CmdCB;
struct DbApi;
struct Stm;

struct TIB {
    DbApi* hDB;
    Stm* pStm;
    CmdCB* pRdCmd;
    CmdCB* pSndRdCmd;
    CmdCB* pLckRdCmd;
    CmdCB* pFSQLCmd;
    int16_t nRefInd;
    int16_t Ind[1];  // one per indicator
};
