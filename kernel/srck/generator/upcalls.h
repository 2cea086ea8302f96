// What the generator calls of the floors above it, declared here so that the generator includes
// none of their headers. Each entry is defined, and documented, where its comment says.
#pragma once

#include "kernel/srck/context/commit_state.h"

// ---- function (function/commit.h) ---------------------------------------------------------------
// The commit check at commit point `point` (CP_GEN after a generation): 1 when a commit was made.
int comcheck(int point);
