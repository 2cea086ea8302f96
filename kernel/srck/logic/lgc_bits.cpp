// ENABLE and DISABLE: logic sets and clears the level's switch bits by number; the record
// cycles' requests that set one bit each.
#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmnum.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kDisable = 3;
constexpr int kSkippedBit = 98;
constexpr int kDateFormatBit = 102;
constexpr int kInterruptBit = 105;
constexpr int kSwitchBits = 448;
constexpr int kSetRecordForDelete = 44, kRetryRead = 60, kSuppressRetry = 61;

// Traced when the logic area's level is 5 or more, or the user area's 4 or more.
int traceCode() {
    const int* levels = TrLevels();
    return levels[TR_AREA_LOGIC] >= 5 ? TR_AREA_LOGIC * 16 + 5 : TR_AREA_USER * 16 + 4;
}

}  // namespace

void lgcSwitchBits(int code) {
    const bool on = code != kDisable;
    fnl& f = threadContext().pGS->fnl;
    for (int n = lgcArgCount(); n >= 1; --n) {
        const int bit = Ntoi(reinterpret_cast<const ZMNum*>(lgcGetArg(n)));
        if (bit == kSkippedBit) continue;
        if (bit < 0 || bit >= kSwitchBits) lgcAbort();
        const bool was = fnlBit(f, bit);
        fnlSetBit(f, bit, on);
        if (bit == kDateFormatBit)
            if (ZMNum* v = sysVarNum(SV_DTFMT)) itoN(on ? 1 : 0, v);
        if (bit == kInterruptBit) lgcInterruptBitChanged(on);
        trace(traceCode(), "bitsr: %sABLE bitno %d (was %sABLEd)\n", on ? "EN" : "DIS", bit, was ? "EN" : "DIS");
    }
}

void lgcCycleRequest(int code) {
    int bit;
    switch (code) {
    case kSetRecordForDelete: bit = 324; break;
    case kRetryRead: bit = 336; break;
    case kSuppressRetry: bit = 337; break;
    default: return;
    }
    fnlSetBit(threadContext().pGS->fnl, bit, true);
}
