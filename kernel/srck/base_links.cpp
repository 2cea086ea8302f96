/*
 * Lends the base layer the session's function stack, its check and a restart that throws
 * RestartException.
 */
#include "kernel/srck/base_links.h"

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/srck/thread_context.h"

namespace {

// Answers three null pointers when there is no global structure or no current level; currentFnl is
// called only when pGS is set.
BaseNeighbours::FunctionStack sessionFunctionStack() {
    ::fnl* f = threadContext().pGS ? currentFnl() : nullptr;
    if (!f) return {nullptr, nullptr, nullptr};
    return {&f->sp, f->blkend, f->nextap};
}

void sessionRestart(int status) { throw RestartException{status}; }

}  // namespace

void linkBaseToSession() {
    // Starting from a copy of the current table keeps the other entries.
    BaseNeighbours table = baseNeighbours();
    table.functionStack = sessionFunctionStack;
    table.checkFunctionStack = checkmem;
    table.restart = sessionRestart;
    setBaseNeighbours(table);
}
