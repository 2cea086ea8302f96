// Function execution: calling a function and its level, variable slots and parameters, running a
// function by its type (entry, cycle and exit logic), commit points and rollback, and the seams
// through which it reaches the cycles and devices of later layers.
//
// Each header documents its own calls and records; this one gathers them.
#pragma once

#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/execpoint.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun.h"
#include "kernel/srck/function/procfun_seams.h"
