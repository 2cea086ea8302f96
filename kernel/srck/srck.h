// The virtual machine's value operations. Each component has its own header:
//   kernel/srck/num_arith.h 4GL number arithmetic (ZMNum in place)
//   kernel/srck/decimal.h   stored DECIMAL fields (packed base 100) and their text conversions
#pragma once

#include "kernel/srck/decimal.h"
#include "kernel/srck/num_arith.h"
