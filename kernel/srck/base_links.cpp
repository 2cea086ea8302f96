#include "kernel/srck/base_links.h"

#include "kernel/base/neighbours.h"
#include "kernel/srck/thread_context.h"

namespace {

BaseNeighbours::FunctionStack sessionFunctionStack() {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return {nullptr, nullptr, nullptr};
    FunctionLevel& f = gs->fnl;
    return {&f.sp, f.stackTop, f.nextap};
}

void sessionRestart(int status) { throw RestartException{status}; }

}  // namespace

void linkBaseToSession() {
    BaseNeighbours table = baseNeighbours();
    table.functionStack = sessionFunctionStack;
    table.checkFunctionStack = checkmem;
    table.restart = sessionRestart;
    setBaseNeighbours(table);
}
