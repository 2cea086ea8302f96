// The virtual machine's value operations. Each component has its own header:
//   kernel/srck/num_arith.h 4GL number arithmetic (ZMNum in place)
//   kernel/srck/lstr.h      4GL string operations on both forms, long strings, @SACC and $INPUT
//   kernel/srck/dates.h     day numbers, date and time texts, pictures
//   kernel/srck/session_seams.h  what these need of the session (system variables, names, clock)
//   kernel/srck/decimal.h   stored DECIMAL fields (packed base 100) and their text conversions
// The logic interpreter: lgcformat.h (the compiled-logic format), lgc.h (running logic),
// lgc_seams.h (what it calls of later layers).
// The session's data areas have theirs too:
//   kernel/srck/session_memory.h    memory sizes, the function memory block, FCB tables, release
//   kernel/srck/system_variables.h  the system-variable area, literal texts, number constants
//   kernel/srck/repo_files.h        the repository file table and the file accessors
//   kernel/srck/terminal_setup.h    the terminal set-up from TERMMAST and SYSDEF2
//   kernel/srck/varslots.h          variable slots of a level
// The repository and loader:
//   kernel/srck/gfs_stream.h        the generated-specification record stream (GENFILE, GENFILEN)
//   kernel/srck/rt_cache.h          the Oracle table-name set and the run-time cache counters
#pragma once

#include "kernel/srck/dates.h"
#include "kernel/srck/decimal.h"
#include "kernel/srck/lstr.h"
#include "kernel/srck/num_arith.h"
#include "kernel/srck/session_seams.h"
