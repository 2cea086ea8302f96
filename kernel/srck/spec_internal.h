// Internal helpers shared by the parts of the function specification loader.
#pragma once

#include <stdint.h>

#include "kernel/srck/fnspec.h"

struct fnl;

// Forgets which subscripted elements had their header word converted (once per load).
void specPositionsReset();

// The slot of element displacement `disp` (16-bit words from datap), or null when the slot's
// first `bytes` bytes do not lie inside the data area (datap to sp).
unsigned char* specSlotAt(const fnl& f, int32_t disp, int bytes);

// The walk of one block of the current layout (getlgc without the check): answers 0, or -1 when
// an instruction runs past `length`.
int specConvertBlock(unsigned char* code, int length);

// The trace code of the loader's lines: area 0, level 1.
inline constexpr int kSpecTrace = 1;

// The session's failed-read flag and the load-error flag as one pair (ReadARecData restores).
struct SpecFlags {
    bool error;
    int32_t readFailed;
};
SpecFlags specFlags();
void setSpecFlags(const SpecFlags& flags);
