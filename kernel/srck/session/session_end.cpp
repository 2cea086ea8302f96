// The ends of a session: zanxit, the program-replacing logic operation, the batch-queue entry.
#include "kernel/srck/session/session_end.h"

#include <stdint.h>

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/session/executor.h"
#include "kernel/srck/session/session_main.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/traceutil/traceutil.h"

namespace {
constexpr int kTrace = TR_AREA_MISC * 16 + 1;
thread_local bool tFlushing = false;
}  // namespace

void batchQueRemove(char queueId) { recordNeighbourCall(std::string("batchQueRemove ") + queueId); }

void zanxit(int status) {
    recordNeighbourCall("zanxit " + std::to_string(status));
    ThreadContext& tc = threadContext();
    if (!tc.exiting) {
        // The flush runs the interrupt check, which may end the session again (the client
        // went): that end skips the flush and goes on from here.
        if (!tFlushing) {
            tFlushing = true;
            struct Clear {
                ~Clear() { tFlushing = false; }
            } clear;
            crtFlush();
        }
        if (GlobalStructure* g = tc.pGS; g && g->ownQueueId) batchQueRemove(g->ownQueueId);
        REQFree(getSessionRequest());
        JOBFreeAll();
    }
    sysexit(status);
}

void execProgramOp() {
    fnl& f = *currentFnl();
    const auto* frame = reinterpret_cast<const uint32_t*>(f.lgcargs);
    const int count = frame ? int(frame[0]) : 0;
    if (count < 1) lgcAbort();
    std::string line;
    for (int n = 1; n <= count; ++n) {
        const unsigned char* p = lgcGetArg(n);
        // Strings only: a number or a double-byte string is no program text.
        if ((f.curtype & kSlotTypeMask & 3) != 0) lgcAbort();
        const ZMStr* text = reinterpret_cast<const ZMStr*>(p);
        if (!line.empty()) line += ' ';
        line.append(zmlayout::strText(text), size_t(zmlayout::strLength(text)));
    }
    trace(kTrace, "execProgramOp: %s\n", line.c_str());
    if (guiClientActive()) ERRSysError(677);
    sysexit(0);
}
