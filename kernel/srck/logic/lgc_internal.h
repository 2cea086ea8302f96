// What the interpreter's own files share: register guards, the exits, the argument frame and
// the small inline helpers of the loop. Not for other layers (kernel/srck/logic/lgc.h is).
#pragma once

#include <stdint.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/switchbits.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"

namespace lgc {

inline constexpr int kMaxDepth = 256;
inline constexpr int kJumpsPerCheck = 100;
inline constexpr uint32_t kNoCallerList = 0xFFFFFFFFu;
inline constexpr uint16_t kObjRefTag = 0x4F52;  // marks the function-stack blocks of opcode 103

inline bool bit(const fnl& f, int n) { return (f.bits[n >> 3] >> (n & 7) & 1) != 0; }
inline void setBit(fnl& f, int n) { f.bits[n >> 3] |= uint8_t(1u << (n & 7)); }
inline void clearBit(fnl& f, int n) { f.bits[n >> 3] &= uint8_t(~(1u << (n & 7))); }

inline uint16_t header(const unsigned char* value) { return zmlayout::getUint16(value - 2); }

// A taken jump: every 100th runs the interrupt check.
inline void countJump(ThreadContext& tc) {
    if (--tc.lgcJumps <= 0) {
        tc.lgcJumps = kJumpsPerCheck;
        intchk();
    }
}

// The result tail of a store: the null bit goes, a bound variable is reported.
inline void stored(unsigned char* value) {
    const uint16_t h = header(value);
    if ((h & (kSlotNull | kSlotBound)) == 0) return;
    zmlayout::putUint16(value - 2, uint16_t(h & ~kSlotNull));
    if (h & kSlotBound) prpVarChanged(value);
}

// Error 902 (the argument stack is full): reported, then the level's abort point with 1. The
// frames and blocks on the way up put the argument stack back.
[[noreturn]] void stackFull();

// The frame word of an operand as a call pushes it (a data-area word, or a system-variable
// number resolved when read). Reads a subscript at lgcpc.
uint32_t operandWord(uint32_t ref);
// Creates the locals of an aloc at `pc` (behind the opcode); answers the offset behind it.
int createLocals(const unsigned char* code, int pc);
// Pushes a call frame for the instruction's argument list at `pc` (behind the sub-code) and
// answers the offset behind it. The caller holds a FrameGuard.
int pushFrame(const unsigned char* code, int pc);
// Pushes an empty frame (lgcCallLogic, and before locals of a block run without a frame).
void pushEmptyFrame();

// Saves the frame registers and the logic point; puts them back when it goes, also while an
// exit passes through.
class FrameGuard {
public:
    FrameGuard(fnl& f, ThreadContext& tc)
        : f_(f), tc_(tc), nextap_(f.nextap), args_(f.lgcargs), frame_(f.lgcframe), point_(tc.logicPoint) {}
    ~FrameGuard() {
        f_.nextap = nextap_;
        f_.lgcargs = args_;
        f_.lgcframe = frame_;
        tc_.logicPoint = point_;
    }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

private:
    fnl& f_;
    ThreadContext& tc_;
    char* nextap_;
    unsigned char* args_;
    unsigned char* frame_;
    int32_t point_;
};

// ---- exits and object references (lgcexits.cpp) ----------------------------------------------
void lsExit(int32_t callerPoint);
void fnExit(int32_t callerPoint);
// CALLEXIT with `code` (0 counts as 3); returns when a CALLEXIT was already pending or exits are
// disabled.
void callExit(int code, int32_t callerPoint);
// WHERE at `pc` behind the opcode (t follows); answers where the loop goes on.
int where(const unsigned char* code, int pc);
// Computed STEP / CALL (64 / 65) of value `value`; answers the offset to go on at.
int step(const unsigned char* code, int pc, int opcode, const ZMNum* value, int32_t callerPoint);
void pushObject(const ZMNum* entry);
// Pops a reference 103 pushed; false (nothing popped, traced) when none is on top.
bool popObject(LgcObjRef* ref);
// The call instructions 11..18 and 25..27 at `pc` (behind the opcode); answers the offset behind.
int call(const unsigned char* code, int pc, int opcode);

}  // namespace lgc
