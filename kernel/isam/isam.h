// The ISAM engine's shared layer: the ".zan" page format, the cross-process locks, the shared
// segments with their heap and the sessions' handle tables, the file catalog and disk files, and
// the page buffers with the serving process's page threads, and the call interface (ziengine.h).
// Each header documents its own records; this one gathers them.
#pragma once

#include "kernel/isam/zicatalog.h"
#include "kernel/isam/ziengine.h"
#include "kernel/isam/zievent.h"
#include "kernel/isam/zifile.h"
#include "kernel/isam/zilock.h"
#include "kernel/isam/zipage.h"
#include "kernel/isam/zishm.h"
#include "kernel/isam/zithread.h"
