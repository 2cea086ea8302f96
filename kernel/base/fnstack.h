// The session's function stack of saved blocks: the interpreter pushes copies of small values
// (object references, saved states) and pops them again in the opposite order.
//
// The blocks live on the running function level's stack (BaseNeighbours::functionStack), which
// grows downward from its top towards its limit, in 16-bit units:
//
//   | offset | size      | field                                                       |
//   |--------|-----------|-------------------------------------------------------------|
//   | 0      | 2         | the block's size in units, host order: (bytes + 3) / 2       |
//   | 2      | bytes     | the data                                                    |
//   | 2 + n  | 0 or 1    | padding to the unit                                          |
//
// The stack pointer points at the size unit of the last pushed block; at the stack's top nothing
// is pushed.
#pragma once

// Pushes a copy of `n` bytes. The session's function-stack check is asked first. A block that
// does not fit above the limit, one of more than 65,535 units (n above 131,068) or a negative n
// reports kernel error 902 and goes to the session's restart point with status 1: the call then
// does not return.
void fnStackPush(const void* bytes, int n);

// The data of the last pushed block, which is released: the bytes stay readable until the next
// push or other use of the function stack. Null when nothing is pushed (or there is no stack).
void* fnStackPop();
