// The session thread's work state of the value built-ins and the formatters: the three 2,000-byte
// work buffers of the text built-ins, TOKEN's buffer and position, and the separators, sign and
// formatting buffer of the edit masks. It is a ThreadContext field (kernel/srck/context); the
// context floor installs the accessor, and a thread without one gets a thread-local fallback.
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"
#include "kernel/srck/values/strops.h"

struct ValueWork {
    unsigned char work[3][kStrWorkBuffer];
    // TOKEN: the text it walks, its length and the position of the next token.
    unsigned char token[kStrWorkBuffer];
    int32_t tokenLength = 0;
    int32_t tokenPosition = 0;
    // edtmask / edtnum: the comma count, the character of a non-negative sign position and the
    // separators of the session's decimal mark.
    int32_t maskcommas = 0;
    char possign = ' ';
    char thousep = ',';
    char decpoint = '.';
    // The formatting buffer: a ZMStr of up to 250 characters (plus a terminator).
    ZMStrBuffer<250> format;
    // The double-byte result of the wide literal mask (up to 250 units).
    unsigned char wideFormat[2 + 2 * 250] = {250, 0};
};

// The calling thread's work state.
ValueWork& valueWork();
// Installed by the context floor at start-up: where a thread's work state lives.
void setValueWorkSource(ValueWork& (*source)());
