// The general routines of num_arith.cpp behind its 64-bit fast paths, for the tests that hold
// the two against each other. Each gives the same result, bytes and errors as the public
// operation (num_arith.h) for every operand.
#pragma once

#include "kernel/base/layout.h"

namespace numarith {

// target + operand, or target - operand when `flip` (not for the same object).
void addGeneral(ZMNum* target, const ZMNum* operand, bool flip);
void mulGeneral(ZMNum* target, const ZMNum* operand);
void divGeneral(ZMNum* target, const ZMNum* divisor);

}  // namespace numarith
