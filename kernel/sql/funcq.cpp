// The function's command and parameter-block queues (funcq.h).
#include "kernel/sql/funcq.h"

#include "kernel/sql/qggen.h"
#include "kernel/sql/smartq.h"

namespace {

thread_local SmartQ* tQueues[4] = {};

bool valid(int n) { return n == FUNCQ_CMD || n == FUNCQ_PRM; }

}  // namespace

SmartQ* qgFuncGetQ(int n) {
    if (!valid(n)) return nullptr;
    if (SmartQ* q = qgGnFnGetQ(n)) return q;
    return tQueues[n];
}

void qgFuncDefQ(int n, SmartQ* queue) {
    if (!valid(n)) return;
    if (qgGnFnDefQ(n, queue)) return;
    if (tQueues[n] && tQueues[n] != queue) SmartQ_Delete(&tQueues[n]);
    tQueues[n] = queue;
}

void qgFuncQuit() {
    // A command frees its parameter block: the commands go first.
    SmartQ_Delete(&tQueues[FUNCQ_CMD]);
    SmartQ_Delete(&tQueues[FUNCQ_PRM]);
    qgGnShutdown();
}
