// The paging area's geometry, layout switch and cycle, as the screen levels, the screen buffers
// and the screen cycle call them: declared with the paging area (paging.h).
#pragma once

#include "kernel/srck/function/paging.h"
