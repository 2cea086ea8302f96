// Per-thread state of the engine: the last error and the session's handle table.
#pragma once

#include <stdint.h>

struct ZIHANDLE;

struct ZITHREAD {
    int error = 0;                 // last error number of an engine call
    ZIHANDLE* handles = nullptr;   // the session's first handle entry, nullptr = none
    int slot = -1;                 // session slot, -1 = none
    int tableSize = 0;             // USERFILES, 0 = no table
    int highest = -1;              // highest handle index handed out, -1 = none
    int lowestFree = 0;            // lowest index that may be free
    int32_t marker = 0;            // session marker
};

// The calling thread's state.
ZITHREAD& ziThread();
