// The queues of a function's generated SQL that commands use: queue 1 holds the commands of its
// full-function statements, queue 3 their parameter blocks. Until the generated-SQL cache of the
// functions exists, the thread keeps one slot for each (the running function's); qgFuncQuit
// deletes both, the commands first, at the layer's shutdown and at a function's end.
#pragma once

struct SmartQ;

enum : int { FUNCQ_CMD = 1, FUNCQ_PRM = 3 };

// The queue in slot n (1 or 3; null for another n or when none is set).
SmartQ* qgFuncGetQ(int n);
// Sets slot n; a different queue already there is deleted first.
void qgFuncDefQ(int n, SmartQ* queue);
void qgFuncQuit();
