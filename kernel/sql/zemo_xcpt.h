// The exception frames of the SQL layer: a status thrown anywhere below returns, across any number
// of calls, to the innermost protected block of the thread, whose handler cleans up and passes the
// status on (raise), drops it (clear), or keeps it pending. At the outermost entry point the
// handler hands it to qgError (qgerror.h). Ordinary kernel code never sees a throw: each entry
// point returns the translated status.
//
// A frame is a C++ try block (zemoProtect); a throw (ZemoXcptThrow) is a C++ throw of ZemoXcpt,
// which is no std::exception. Per thread: at most 16 frames (a counter), each with the layer
// trace's depth at its entry, and one pending status (0 for none), set by every throw and kept
// until a handler raises it at the outermost level, clears it, or qgError takes it.
//
// zemoProtect(body, handler):
//   1. enters a frame; at 16 active frames no 17th is made: QGRC_FAIL goes to the innermost one;
//   2. runs body(); at its normal end ZemoXcptExit: with a status pending it throws it on to the
//      outer frame (outside the catch, so the outer handler sees it), and with no outer frame it
//      is the underrun below;
//   3. a throw to this frame (the frame already left, the trace depth restored, the status
//      pending) runs handler(status) instead, whose result zemoProtect answers. The handler ends
//      with ZemoXcptRaise (inside an outer frame the status travels on; at the outermost it is
//      taken and answered), ZemoXcptClear (dealt with), or neither (kept pending: the next normal
//      end of an enclosing frame throws it on).
//   std::bad_alloc from the body counts as a throw of QGRC_NOMEM to this frame. Any other
//   exception (a session end, a function-level jump) leaves the frame and its trace depth and
//   goes on; leaving the outermost frame so also drops a status kept pending.
//
// Underrun (a throw with no active frame, or a status pending at the normal end of the outermost
// frame): the event 0xC0000001 "Thread terminating : exception stack underrun" (level 1) and the
// session's exit with status 1 (SqlNeighbours::sysexit): the session thread ends, not the process.
// ZemoXcptExit with no active frame only traces "ZemoXcptExit: exception stack underrun".
//
// Rules for code on these paths: resources are held in RAII objects or freed by the handler; no
// throw crosses a C library's frames (a callback records a status, its caller throws after the
// call); destructors never throw.
#pragma once

#include <stdint.h>

#include <new>
#include <optional>
#include <type_traits>
#include <utility>

// What a throw carries: the status and the frame it goes to.
struct ZemoXcpt {
    int32_t status;
    int frame;
};

inline constexpr int kZemoMaxFrames = 16;

// Enters a frame and answers its number (the depth before the entry). At 16 active frames it
// throws QGRC_FAIL to the innermost one instead.
int zemoXcptEnter();
// The normal end of the innermost frame (see above).
void ZemoXcptExit();
// Leaves the innermost frame, restores the trace depth saved in it, makes `status` pending and
// throws to that frame. With no active frame: the underrun.
[[noreturn]] void ZemoXcptThrow(int32_t status);
// The end of a handler that passes the status on: with an outer frame active it throws the
// pending status to it; at the outermost level it clears the pending status and answers it.
int32_t ZemoXcptRaise();
// The end of a handler that dealt with the status: the pending status becomes 0.
void ZemoXcptClear();
// The pending status (0 when none) and the number of active frames.
int32_t ZemoXcptPending();
int zemoXcptDepth();
// Start-up of the layer: no frame, no pending status.
void zemoXcptReset();

// A null result with a status pending ends the caller's body: throws the pending status (or
// QGRC_FAIL when none is) to the innermost frame, so that its handler cleans up. Answers `p`.
template <class T>
inline T* zemoNotNull(T* p) {
    if (!p) {
        const int32_t status = ZemoXcptPending();
        ZemoXcptThrow(status != 0 ? status : -999999);
    }
    return p;
}

// Internal to zemoProtect: a foreign exception leaves `frame`; bad_alloc is a throw of
// QGRC_NOMEM to it.
void zemoXcptDrop(int frame);
void zemoXcptNoMemory(int frame);

// Internal to zemoProtect: runs fn() in frame `frame`; true when a throw to this frame ended it
// (its status in *status).
template <class Fn>
inline bool zemoRunInFrame(int frame, Fn&& fn, int32_t* status) {
    try {
        fn();
        return false;
    } catch (const ZemoXcpt& x) {
        if (x.frame != frame) throw;  // aimed elsewhere: frames entered outside zemoProtect
        *status = x.status;
    } catch (const std::bad_alloc&) {
        zemoXcptNoMemory(frame);
        *status = ZemoXcptPending();
    } catch (...) {
        zemoXcptDrop(frame);
        throw;
    }
    return true;
}

template <class Body, class Handler>
inline auto zemoProtect(Body&& body, Handler&& handler) -> std::invoke_result_t<Body&> {
    using Result = std::invoke_result_t<Body&>;
    const int frame = zemoXcptEnter();
    int32_t status = 0;
    if constexpr (std::is_void_v<Result>) {
        if (zemoRunInFrame(frame, body, &status)) {
            handler(status);
            return;
        }
        ZemoXcptExit();
    } else {
        std::optional<Result> result;
        if (zemoRunInFrame(frame, [&] { result.emplace(body()); }, &status)) {
            return Result(handler(status));
        }
        ZemoXcptExit();
        return std::move(*result);
    }
}
