// The function's action and control-bar tables in the 'D' stream, right after the field
// specifications: the actions (FNACTS), the action objects (FNACOBJ), the control-bar items
// (FNCBITM) and the control-bar settings (FNCB), each list ended by the word 0xFFFF.
//
// One item per repository record whose key begins with the function name, in key order: a
// 16-bit length n, then n bytes. Texts are a length byte and the text; key part a.b is the b
// characters from position a, trailing blanks removed.
//   action:         key 32.32, key 64.32 (the action control), field 1 (<= 32), the global-call
//                   number of (field 1, field 2) in decimal or "" when field 2 is empty,
//                   field 3 (<= 32), field 4 (16 bits), field 5 (<= 250), the logic number of
//                   field 6 (16 bits), the link number of the global logic of field 7 or, when
//                   empty, of the model's global logic for the action control (16 bits, 0 none),
//                   field 8 (<= 32)
//   action object:  key 32.32, key 64.32, the model's property or method id of key 96.32 (16
//                   bits; 0 when empty), field 1 (<= 250; tagged for translation for ids 500 to
//                   599 unless field 2 begins with "N")
//   control-bar item:    key 32.32, key 64.32, key 96.4, field 1 (<= 32)
//   control-bar setting: key 32.32, key 64.2, key 66.4, field 1 (<= 32)
//
// genActionTables (genspc.h) writes the four lists into the open 'D' stream (files 27 to 30
// open): 0, or the error number of the first failure: a global logic that cannot be resolved
// (reported with the name), 1 a read error of a list (-1 for the actions), -1 a failed write. A
// failing list gets no end word.
#pragma once

#include "kernel/srck/generator/genspc.h"
