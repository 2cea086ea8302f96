// The running level of the thread and its jump points.
#include "kernel/base/fnl.h"

namespace {

thread_local fnl* tCurrent = nullptr;

uint32_t kindBit(LevelJump::Kind kind) { return 1u << static_cast<unsigned>(kind); }

}  // namespace

fnl* currentFnl() { return tCurrent; }
void setCurrentFnl(fnl* level) { tCurrent = level; }

// wasArmed_ is read before the body sets the bit, so a nested point of the same kind remembers
// that an outer one holds it.
JumpPoint::JumpPoint(LevelJump::Kind kind) : kind_(kind), wasArmed_(jumpArmed(kind)) {
    if (fnl* level = currentFnl()) level->jumpsArmed |= kindBit(kind);
}

// Only the point that found the bit clear clears it; an inner one leaves the outer's arming in
// place.
JumpPoint::~JumpPoint() {
    fnl* level = currentFnl();
    if (!level || wasArmed_) return;
    level->jumpsArmed &= ~kindBit(kind_);
}

bool jumpArmed(LevelJump::Kind kind) {
    const fnl* level = currentFnl();
    return level && (level->jumpsArmed & kindBit(kind)) != 0;
}

void levelJump(LevelJump::Kind kind, int32_t value) { throw LevelJump{kind, value}; }
