// The statuses of the SQL layer and its drivers. A failure travels as one of these negative values
// through the layer's exception frames (zemo_xcpt.h); the outermost frame of an entry point hands
// it to qgError (qgerror.h), which reports it as the kernel error of its absolute value, or none.
// Every thrower names its status here; no code throws a number.
//
//   | status   | name                | condition                                 | reported as |
//   |----------|---------------------|-------------------------------------------|-------------|
//   | -999999  | QGRC_FAIL           | misuse or internal failure ("RC_FAIL")    | 360         |
//   | -999998  | QGRC_FAIL2          | internal failure (translated only)        | 360         |
//   | -999997  | QGRC_FAIL3          | internal failure (translated only)        | 360         |
//   | -999996  | QGRC_NOMEM          | out of memory                             | 300         |
//   | -999995  | QGRC_STMSEQ         | statement sequence failure                | 357         |
//   | -999994  | QGRC_ROLLBACK       | rollback failure                          | none        |
//   | -999993  | QGRC_BADHSTMT       | invalid driver statement handle           | 393         |
//   | -999992  | QGRC_NOTUNIQUE      | a unique-key read found more than one row | 377         |
//   | -990001  | QGRC_QFULL          | queue full                                | 360         |
//   | -990002  | QGRC_QFAIL          | queue failure (translated only)           | 360         |
//   | -990003  | QGRC_UNLINK         | unlink refused by the linked item's owner | 360         |
//   | -351     | QGRC_NODATA         | "NO DATA": no row found or affected       | none        |
//   | -352     | QGRC_LOCKED         | record locked                             | none, 10014 |
//   | -353     | QGRC_DUPKEY         | duplicate key                             | none        |
//   | -354     | QGRC_NOVALUE        | a mandatory column has no value           | none        |
//   | -356     | QGRC_CONSTRAINT     | constraint violated                       | none        |
//   | -363     | QGRC_CONNDROPPED    | "CONNECTION DROPED/FAILED"                | 363         |
//   | -366     | QGRC_DBERROR        | database error, text in the error block   | 366         |
//
// The others are reported as their own absolute value.
#pragma once

#include <stdint.h>

enum QgStatus : int32_t {
    QGRC_OK = 0,
    // The object library's and the layer's internal statuses.
    QGRC_FAIL = -999999,
    QGRC_FAIL2 = -999998,
    QGRC_FAIL3 = -999997,
    QGRC_NOMEM = -999996,
    QGRC_STMSEQ = -999995,
    QGRC_ROLLBACK = -999994,
    QGRC_BADHSTMT = -999993,
    QGRC_NOTUNIQUE = -999992,
    QGRC_QFULL = -990001,
    QGRC_QFAIL = -990002,
    QGRC_UNLINK = -990003,
    // Kernel statuses: each is reported as the kernel error of its absolute value.
    QGRC_DRVFAIL = -300,        // a driver's own failure (also the translation of QGRC_NOMEM)
    QGRC_DRVFAIL301 = -301,
    QGRC_DRVFAIL340 = -340,
    QGRC_NUMOVERFLOW = -350,    // a numeric value does not fit during conversion
    QGRC_NODATA = -351,
    QGRC_LOCKED = -352,
    QGRC_DUPKEY = -353,
    QGRC_NOVALUE = -354,
    QGRC_CSRLOSTCUR = -355,     // the cursor of a sequential read was lost
    QGRC_CONSTRAINT = -356,
    QGRC_OUTOFSEQ = -357,       // commands out of sequence
    QGRC_AFXERROR = -360,       // internal error of the statement model
    QGRC_NOCURSORS = -361,      // "Out of cursors"
    QGRC_INVALIDSQL = -362,     // "INVALID SQL STATEMENT"
    QGRC_CONNDROPPED = -363,    // "CONNECTION DROPED/FAILED"
    QGRC_UNDEFDB = -364,        // "UNDEFDB", "UNDEFINED DRIVER"
    QGRC_FETCHSEQ = -365,       // "Fetch Out Of Sequence"
    QGRC_DBERROR = -366,
    QGRC_NOCONNECT = -367,      // the file's database is not connected
    QGRC_DATATYPE = -368,       // unsupported data type
    QGRC_FIBNXIST = -370,       // no file information block for the file
    QGRC_RECOUTDATED = -371,    // "REC OUTDATED": the row changed since it was read
    QGRC_LIBLOAD = -373,        // the database client library failed to load
    QGRC_NOTUNIQUE_KERNEL = -377,
    QGRC_CMDINVALID = -380,     // no current command
    QGRC_COLRANGE = -381,       // "Column %d Out of Range"
    QGRC_SEQKEY = -383,         // sequence key wider than 5 digits
    QGRC_UNDEFDRV = -385,       // a driver name that no driver entry has
    QGRC_UNDEFFSQL = -386,      // no full-function SQL statement
    QGRC_INVALIDEXP = -387,     // invalid selection expression
    QGRC_INVALIDDB = -390,      // the logical database names no driver
    QGRC_NULLCMD = -391,        // "Null *ppCmd": update without a current row
    QGRC_UTFCONV = -392,        // UTF-8 / UTF-16 conversion failed
    QGRC_BADHSTMT_KERNEL = -393,
};
