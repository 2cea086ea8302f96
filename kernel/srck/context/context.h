// The session's state, which every floor above reads: the thread context and the session's global
// structure with its module initialisers, the session's data areas (memory sizes, the function
// memory block, FCB tables, system variables, literals), the repository file table and accessors,
// the user table with its SQL timer, the process-wide caches, the LS level record, the commit and
// record-stream state the thread holds, the interrupt entries, and the seams, stand-ins and link
// tables through which the floors below the session reach up. upcalls.h lists what this floor
// calls above it.
//
// Each header documents its own calls and records; this one gathers them.
#pragma once

#include "kernel/srck/context/base_links.h"
#include "kernel/srck/context/commit_state.h"
#include "kernel/srck/context/field_services.h"
#include "kernel/srck/context/gfs_state.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/message_links.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/rt_cache.h"
#include "kernel/srck/context/session_data.h"
#include "kernel/srck/context/session_host.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/terminal_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/context/varslots.h"
