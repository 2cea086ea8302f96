// The LS level record, which the running function level points at (fnl::lsl) and every floor
// from the session's state upward reads.
#pragma once

#include <stdint.h>

// The LS level record: 480 bytes on the function stack, aligned to 16, zero when allocated.
// Declared here with the members the interpreter and the session's state read; the screen levels
// own the rest.
struct LSL {
    uint8_t head[6];      // bit 1 of head[2]: the level's end flag
    int16_t curls;        // the LS number of this level
    LSL* lslsv;           // the calling level, null for the function's first
    uint8_t rest1[400];   // display, paging and cycle state (the screen levels)
    uint16_t winls;       // LS number of the window root an LS call of type 1 entered
    uint16_t exittgt;     // exit-target word carried across a CALLEXIT
    uint8_t rest2[480 - 6 - 2 - 8 - 400 - 4];
};
static_assert(sizeof(LSL) == 480, "the LS level record takes 480 bytes");
