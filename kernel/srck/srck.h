// The virtual machine's value operations. Each component has its own header:
//   kernel/srck/decimal.h   stored DECIMAL fields (packed base 100) and their text conversions
#pragma once

#include "kernel/srck/decimal.h"
