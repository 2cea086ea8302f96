// The FSI error stack and the "_FSIERR" pseudo file.
//
// Every failure inside the FSI and its drivers is pushed as an FSIERRREC; the stack holds the
// records of the latest failing call (oldest first), at most 64. A push stores a copy of the
// record. The sequence number advances when the outermost fs_serve returns an error, so a new
// failing call replaces the stack at its first push.
//
// "_FSIERR" record (175 bytes, text), read newest first:
//
//   offset  size  field
//   0       12    entry driver name, left-justified, blank-padded (longer values cut)
//   12      32    entry routine
//   44      12    module
//   56      32    routine (the failing call)
//   88      6     error number in decimal, left-justified
//   94      81    error text from the named driver's FS_MSGTEXT, NUL-terminated (at most 80
//                 characters); a NUL at 94 when no row matches or the driver has no text
#pragma once

#include <stdint.h>

struct FSIERRREC {
    const char* driver;   // entry driver name ("FSI", or the driver's name)
    const char* routine;  // entry routine
    const char* module;   // the row's name, "FSI", or the failing layer
    const char* call;     // the failing routine or call
    uint16_t error;
};

enum : int { FS_ERRSTACK_DEPTH = 64, FS_ERRREC_SIZE = 175 };

void fsErrInit();
void fsErrPush(const FSIERRREC* record);
// The most recent remaining record (null when none); the pointer stays valid until the next push.
const FSIERRREC* fsErrPop();
void fsErrRewind();
void fsErrReset();
void fsErrNextCall();
// Records held now (after pops) and at the high-water mark.
int fsErrCount();
int fsErrHighWater();
