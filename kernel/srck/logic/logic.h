// The logic interpreter: the compiled-logic format (one line per opcode), running blocks, operands,
// frames, locals and exits, the built-in table, the check of loaded blocks, and what the
// interpreter calls of later layers (lgc_seams.h).
//
// Each header documents its own calls and records; this one gathers them.
#pragma once

#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgcformat.h"
