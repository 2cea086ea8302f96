// The ends of a session that the session main and the logic own: zanxit (message_standins.h
// declares it for the layers that call it), the program-replacing logic operation and the
// batch-queue entry's removal.
#pragma once

// The logic operation that replaces the session by another program. No program is started: the
// arguments (the program and its arguments, strings) are collected and traced, and the session
// ends through the session exit with 0, reporting error 677 first in GUI mode. No argument, or
// one that is not a string, aborts the logic (error 711) and the session goes on.
void execProgramOp();

// Removes the session's entry from its batch queue (the batch-queue layer's; recorded,
// "batchQueRemove <queue>", until it exists).
void batchQueRemove(char queueId);
