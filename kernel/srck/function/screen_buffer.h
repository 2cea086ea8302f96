// A GUI session's screen buffers (layout: kernel/srck/context/screen_buffer_layout.h) and the
// session's chain of run-time allocations.
//
// A buffer belongs to the LS level that built it (LSL::tbufp); a called level that builds none
// inherits its caller's. ThreadContext::buflda follows the current level. Character-terminal
// sessions have no buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct BFLDB;
struct GlobalStructure;

// Builds (mode >= 0) or re-lays (mode -1 CONTRACT, -2 EXPND) the current LS's screen buffer.
// Mode 0 also sends GH_FLD_DEFINE for the current field. A build refuses an LS of 1000 fields or
// more, or one whose fields take over 5000 occurrences (the 16-bit offsets and the client's checks
// cannot hold them), and a refused heap: -1, the level keeps no new buffer. When the scratch copy
// on the function stack would reach sp, error 902 and the abort jump with 1. 0 on success and
// for a character terminal (nothing built).
int crtbuf(int mode);
// Frees the buffer when buflda is the current level's tbufp (clearing tbufp); always clears
// buflda. 0.
int free_buflda();
// The BFLDB entry of field `fld` (1-based), of the current paging row for a field with two or
// more occurrences; null without a buffer or for a field outside it.
BFLDB* bufldaEntry(int fld);
// The text the client entered in the current field: -1 when none is waiting; 0 when it was
// already taken; else its length, copied from the shown image into dst (dst holds 255 bytes).
int bufldaFieldText(unsigned char* dst);
// The buffers a level still holds when it is left by a jump: frees tbufp of `level` when it
// differs from its caller's (the lscall exit would have freed it).
void freeLevelBuffer(void* level);

// ---- the session's run-time allocations ------------------------------------------------------
// `size` bytes from the heap, linked at the head of the session's chain; null when refused.
void* runAlloc(size_t size);
// Frees every allocation of the chain and leaves it empty.
void freeRunAllocs();

// Session start (step 22 of the global structure's set-up): clears exit_ls, buflda and the run
// allocation chain.
void lsInitSession(GlobalStructure* gs);
