// The 4GL value types: number arithmetic, string operations on both string forms and the long
// strings, day numbers with date and time texts, stored DECIMAL fields, and the seam through which
// they read the session's system variables, clock and month names.
//
// Each header documents its own calls and records; this one gathers them.
#pragma once

#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/decimal.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/num_arith.h"
#include "kernel/srck/values/session_seams.h"
