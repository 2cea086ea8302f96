// The exception frames (zemo_xcpt.h).
#include "kernel/sql/zemo_xcpt.h"

#include "kernel/sql/qgstatus.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

constexpr uint32_t kEventUnderrun = 0xC0000001u;

// The orderly stop of a thread whose frames are out of step.
[[noreturn]] void underrun() {
    // Callers rely on this function not returning: ZemoXcptThrow has no frame to throw to after
    // it.
    evtReport(EVT_ERROR, kEventUnderrun, 1, "Thread terminating : exception stack underrun");
    sqlSysexit(1);
}

}  // namespace

int zemoXcptEnter() {
    SqlThreadState& s = sqlState();
    if (s.frameDepth >= kZemoMaxFrames) {
        ZemoTrace("ZemoXcptEnter: XCPT_THROW - more than %d frames\n", kZemoMaxFrames);
        // No frame was added, so the throw leaves frame 15, the sixteenth, and goes to its
        // handler.
        ZemoXcptThrow(QGRC_FAIL);
    }
    // The slot index is also the number answered: the first entry fills slot 0, answers 0 and
    // leaves the depth at 1.
    s.frameTraceDepth[s.frameDepth] = s.traceDepth;
    return s.frameDepth++;
}

void ZemoXcptExit() {
    SqlThreadState& s = sqlState();
    if (s.frameDepth <= 0) {
        trace(0, "ZemoXcptExit: exception stack underrun\n");
        return;
    }
    // The frame is left before the pending status is looked at, so the throw below takes the next
    // outer frame. With two frames active the depth goes to 1 here and to 0 in ZemoXcptThrow,
    // which aims at frame 0.
    --s.frameDepth;
    if (s.pending == 0) return;
    if (s.frameDepth > 0) ZemoXcptThrow(s.pending);
    underrun();
}

void ZemoXcptThrow(int32_t status) {
    SqlThreadState& s = sqlState();
    if (s.frameDepth <= 0) {
        s.pending = status;
        underrun();
    }
    // The depth after this step is the number zemoXcptEnter answered for the frame, which
    // zemoRunInFrame compares with its own.
    --s.frameDepth;
    s.traceDepth = s.frameTraceDepth[s.frameDepth];
    s.pending = status;
    throw ZemoXcpt{status, s.frameDepth};
}

int32_t ZemoXcptRaise() {
    SqlThreadState& s = sqlState();
    // The status stays pending on this path, so the outer handler can raise it in its turn.
    if (s.frameDepth > 0) ZemoXcptThrow(s.pending);
    const int32_t status = s.pending;
    s.pending = 0;
    return status;
}

void ZemoXcptClear() { sqlState().pending = 0; }

int32_t ZemoXcptPending() { return sqlState().pending; }
int zemoXcptDepth() { return sqlState().frameDepth; }

void zemoXcptReset() {
    SqlThreadState& s = sqlState();
    s.frameDepth = 0;
    s.pending = 0;
}

void zemoXcptDrop(int frame) {
    SqlThreadState& s = sqlState();
    // A frame that was already left stays as it is. Otherwise the assignment below also drops the
    // frames entered inside this one.
    if (frame < 0 || frame >= kZemoMaxFrames || s.frameDepth <= frame) return;
    s.frameDepth = frame;
    s.traceDepth = s.frameTraceDepth[frame];
    // Past the outermost frame no handler can take a kept status any more: left pending, it would
    // end the next entry point's normal end as an underrun.
    if (frame == 0) s.pending = 0;
}

void zemoXcptNoMemory(int frame) {
    SqlThreadState& s = sqlState();
    ZemoTrace("XCPT_THROW - out of memory\n");
    // The drop comes first because dropping frame 0 clears the pending status, which would lose
    // QGRC_NOMEM if it were set before.
    zemoXcptDrop(frame);
    s.pending = QGRC_NOMEM;
}
