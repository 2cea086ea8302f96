// Array variables as text: an array of strings shown or filled as one text whose lines (ended by
// CR LF) are the elements.
//
// An array in the data area: two 16-bit words before its first element's value, the element size
// in 16-bit words and the element count (at the value - 6 and - 4), then the elements, each a
// variable slot (16-bit header, then the value). An array reference is an operand word with bit 31
// whose variable lies beyond the system variables and the frame words; its subscript operand word
// follows in the code at lgcpc (only the top bit set: no subscript).
#pragma once

#include <stdint.h>

#include "kernel/base/layout.h"

struct ArrayInfo {
    unsigned char* first = nullptr;  // value of element 1
    int count = 1;                   // elements (1 for a plain variable)
    int size = 0;                    // 16-bit words per element (0 for a plain variable)
    int start = 1;                   // the reference's subscript, 1 without one
};
// Resolves `ref` (a subscripted reference reads its subscript word at lgcpc, which moves past it).
// A plain variable gives count 1, size 0, start 1 and the trace "getArrayInfo: disp %x is not an
// array". When the start lies within 1 .. count, the current operand is that element.
void getArrayInfo(uint32_t ref, ArrayInfo* info);
// The non-empty elements from the start element (outside 1 .. count: 1) joined by CR LF (none
// before the start element's place), into `target` or, when null, a new long string of element
// size x count x 2 bytes that the caller frees with lstrFree. Joining stops at the first element
// that would not fit. Answers the target (null when none could be had).
ZMStr* arrConcat(uint32_t ref, ZMStr* target);
// Whether `ref` with the subscript operand word `subscript` stands for a whole array (an array
// reference without an element index), as a field's position chain gives it.
bool arrWholeArray(uint32_t ref, uint32_t subscript);
// The array of `ref` with its subscript operand word given (kLgcRef alone: none), count and size
// made 1 and 0 for an empty description; false, `info` untouched, for a reference that is no array.
bool arrInfoAt(uint32_t ref, uint32_t subscript, ArrayInfo* info);
// arrConcat and arrSplit with the subscript word given instead of read at lgcpc (a field's
// position chain); nothing for a reference that is no array (null from arrConcatAt).
ZMStr* arrConcatAt(uint32_t ref, uint32_t subscript, ZMStr* target);
// The longest text the array holds as lines: every element full, CR LF between them (0 for a
// reference that is no array).
int arrTextCapacity(uint32_t ref, uint32_t subscript);
void arrSplitAt(uint32_t ref, uint32_t subscript, const ZMStr* text);
// Fills the elements from the first with the text's lines: each element takes the characters up
// to the next CR LF within its capacity (a longer line continues into the next element); the
// elements after the text's end become empty.
void arrSplit(uint32_t ref, const ZMStr* text);
