// Internal helpers shared by the parts of the function specification loader.
#pragma once

#include <stdint.h>

#include "kernel/srck/loader/fnspec.h"

struct fnl;

// Forgets which subscripted elements had their header word converted (once per load).
void specPositionsReset();

// The slot of element displacement `disp` (16-bit words from datap), or null when the slot's
// first `bytes` bytes do not lie inside the data area (datap to sp).
unsigned char* specSlotAt(const fnl& f, int32_t disp, int bytes);

// The walk of one block of the current layout (getlgc without the check): answers 0, or -1 when
// an instruction runs past `length`.
int specConvertBlock(unsigned char* code, int length);

// The load type of the load in progress (gtspec's nLoadType: 0 by function loading, 1 a called
// function's load).
int specLoadType();

// The trace code of the loader's lines: area 0, level 1.
inline constexpr int kSpecTrace = 1;

// The session's failed-read flag and the load-error flag as one pair (ReadARecData restores).
struct SpecFlags {
    bool error;
    int32_t readFailed;
};
SpecFlags specFlags();
void setSpecFlags(const SpecFlags& flags);

// The GUI object's alignment from a field's or format object's alignment code: "1" to "9" give
// 7 to 15, "m" 1, "l" 2, "r" 3, "c" 4, "f" 5, "b" 6, "t" 7 (either case), anything else 0.
inline uint8_t guiAlignment(char code) {
    if (code >= '1' && code <= '9') return uint8_t(code - '1' + 7);
    switch (code | 0x20) {
    case 'm': return 1;
    case 'l': return 2;
    case 'r': return 3;
    case 'c': return 4;
    case 'f': return 5;
    case 'b': return 6;
    case 't': return 7;
    default: return 0;
    }
}

// The style table of GUI objects (styles 0 to 8): layout byte, value, second layout byte.
inline constexpr uint8_t kGuiStyles[9][3] = {{3, 0, 1}, {1, 0, 1}, {1, 1, 1}, {2, 0, 1}, {3, 0, 1},
                                             {1, 0, 2}, {2, 0, 2}, {2, 1, 1}, {1, 0, 1}};
