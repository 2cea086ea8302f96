// The running level's switch bits by number.
#include "kernel/base/switchbits.h"

#include "kernel/base/fnl.h"
#include "kernel/traceutil/traceutil.h"

// valid() tests against kSwitchBitCount while the bits live in fnl, so the two sizes must agree.
static_assert(kSwitchBitCount == kFnlSwitchBits, "the registry names the bits fnl holds");

namespace {

bool valid(int n, const char* caller) {
    if (n >= 0 && n < kSwitchBitCount) return true;
    trace(TR_AREA_LOGIC * 16 + 1, "%s: switch bit %d is outside 0..%d\n", caller, n, kSwitchBitCount - 1);
    return false;
}

}  // namespace

// valid() runs first, so a number out of range never reaches fnlBit.
bool sbTestIn(const fnl& level, int n) { return valid(n, "sbTest") && fnlBit(level, n); }

void sbPutIn(fnl& level, int n, bool on) {
    if (valid(n, on ? "sbSet" : "sbClear")) fnlSetBit(level, n, on);
}

bool sbTest(int n) {
    const fnl* level = currentFnl();
    // The number is checked before the level, so a wrong one is traced even when no level is
    // running.
    if (!valid(n, "sbTest")) return false;
    return level && fnlBit(*level, n);
}

void sbPut(int n, bool on) {
    if (!valid(n, on ? "sbSet" : "sbClear")) return;
    if (fnl* level = currentFnl()) fnlSetBit(*level, n, on);
}

void sbSet(int n) { sbPut(n, true); }
void sbClear(int n) { sbPut(n, false); }
