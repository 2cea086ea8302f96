// The queues of a function's generated SQL that commands use: queue 1 holds the commands of its
// full-function statements, queue 3 their parameter blocks. They belong to the current
// function's entry of the generated-SQL cache (qggen.h); while the current function has none, the
// thread keeps one slot for each. qgFuncQuit deletes the slots, the commands first, and the
// cache with its queues (the layer's shutdown).
#pragma once

struct SmartQ;

enum : int { FUNCQ_CMD = 1, FUNCQ_PRM = 3 };

// The queue in slot n (1 or 3; null for another n or when none is set).
SmartQ* qgFuncGetQ(int n);
// Sets slot n; a different queue already there is deleted first.
void qgFuncDefQ(int n, SmartQ* queue);
void qgFuncQuit();
