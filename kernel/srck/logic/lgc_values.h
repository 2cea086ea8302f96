// The built-ins that compute values: conversions, numbers, strings, null marks, switch-bit tests
// and the coded session properties (codes 87 and 88). Each is the default handler of its code in
// the built-in table (lgc_seams.h); arguments come through lgcGetArg and lgcShortArg (a long-form
// string where a short one is required ends the logic with error 711), results go to @SACC (a
// result over 250 characters switches it to its long work string), @NACC and the double-byte
// result register.
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"

// The handler of every value built-in.
void lgcValueBuiltin(int code);
// The codes lgcValueBuiltin serves, ended by -1.
extern const int16_t lgcValueBuiltinCodes[];

// ---- coded session properties ----------------------------------------------------------------
// A reference: five comma-separated integers, class, second, third, fourth, property number.
struct PropRef {
    int32_t klass = 0;
    int32_t second = 0;
    int32_t third = 0;
    int32_t fourth = 0;
    int32_t property = 0;
};
// direction 0: parses the text into *ref (1 when it has five integers and the class is not 0,
// else 0); direction 1: formats *ref into the text ("%d,%d,%d,%d,%d", cut at its capacity), 1.
int propRefText(ZMStr* text, PropRef* ref, int direction);
// Reads the property the reference names: 1 with its value in @SACC or @NACC, else 0.
//   class 1, property 1: "BATCH", "COMPONENT" or "STANDARD" by the running request's mode;
//   class 1, property 2: the GUI session text;
//   class 2, property 1: 1 when bit 7 of the current LS's first flag byte is set, else 0.
int propGet(const ZMStr* reference);
// Sets it from `value` (class 2 property 1: its integer value sets or clears the bit; class 1
// property 2: the text goes to the GUI session text's setter): 1, or 0 with nothing changed.
int propSet(const ZMStr* reference, const unsigned char* value, uint16_t type);
