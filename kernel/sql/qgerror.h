// qgError: the translation of a status that reached the outermost frame of an entry point into
// the kernel's numbered errors, system variables and the entry point's return code.
//
//   1. QGRC_ROLLBACK (rollback failure): the trace line "qgError: rollback failure code: setting
//      all DataBases offline" (code 0), the event 0xC0000001 "User Thread 0x<tid> SQL Rollback stat
//      [<code>]" (level 3), the layer OFFLINE, no kernel error; answers the error control block's
//      code, or QGRC_AFXERROR when it holds none.
//   2. Otherwise a non-zero code in the error control block (the driver's own translation)
//      replaces the status; the layer's internal statuses become kernel ones: QGRC_FAIL and its
//      kin and the queue statuses -360, QGRC_NOMEM -300, QGRC_STMSEQ -357, QGRC_BADHSTMT -393,
//      QGRC_NOTUNIQUE -377.
//   3. Unless the status is -351 or -352: @SYSERR the four upper-case hexadecimal digits of its
//      absolute value, @SYSERRTEXT the error block's text (at most 250 characters), @MSGARGS
//      `messageArgs` when given.
//   4. -363 (connection dropped), in a frame of its own, when the error block names a connection
//      that still has its connection object: the event "User Thread 0x<tid> SQL Database [<n>]
//      Connection Dropped" (level 1), the cached full-function SQL dropped and the connection
//      freed; a failure there traces "qgError XCPT_CATCH" and is dropped.
//   5. -351, -353, -354, -356: nothing more. -352: the session's file error 10014 (record
//      locked). Every other status: the lock-on-read flag cleared and the kernel error of the
//      absolute value reported, without inserts.
// Answers the status the entry point returns. Throws nothing.
#pragma once

#include <stdint.h>

int32_t qgError(int32_t status, const char* messageArgs);
