// The session: the session thread and its end, the session command line and login, the session's
// body (srck::main), the run loop with its restart points, the request executor with its job list,
// and the link tables that bind the lower layers (kernel/base, kernel/fsi, the message output) to
// the session at start-up.
//
// Each header documents its own calls and records; this one gathers them.
#pragma once

#include "kernel/srck/session/executor.h"
#include "kernel/srck/session/kernel_args.h"
#include "kernel/srck/session/login.h"
#include "kernel/srck/session/runloop.h"
#include "kernel/srck/session/session_end.h"
#include "kernel/srck/session/session_main.h"
#include "kernel/srck/session/session_thread.h"
