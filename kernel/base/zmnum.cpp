// Validation, normalisation, assignment and rounding of ZMNum values.
#include "kernel/base/zmnum.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/neighbours.h"
#include "kernel/base/numdigits.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int kBadNumberDumpBytes = 18;

// Clears the digit nibbles from index `from` to the end of the capacity.
void clearDigitsFrom(ZMNum* n, int from) {
    const int total = 2 * numDigitBytes(numCapacity(n));  // includes the padding nibble
    if (from % 2 == 1 && from < total) {
        numSetDigit(n, from, 0);
        ++from;
    }
    if (from < total) memset(bytes(n) + kNumDigits + from / 2, 0, (total - from) / 2);
}

}  // namespace

void ZMNumSetZero(ZMNum* n) {
    numSetCount(n, 0);
    numSetSign(n, false);
    numSetExponent(n, kNumZeroExponent);
    clearDigitsFrom(n, 0);
}

namespace {

// The reset of check_numeric, out of the way of the common valid capacity.
[[gnu::noinline]] int resetBadNumber(ZMNum* n) {
    const int cap = numCapacity(n);
    trace(0, "check_numeric: bad max # dgts for NUMERIC @ %p; p-4:\n", static_cast<void*>(n));
    TrDump(bytes(n) - 4, kBadNumberDumpBytes, 0);
    if (!baseNeighbours().messagePending()) {
        char text[8];
        snprintf(text, sizeof text, "%d", cap);
        baseSysError(603, {text});
    }
    numInit(n, 1);
    return -1;
}

inline int checkNumeric(ZMNum* n) {
    return numCapacity(n) <= kNumMaxDigits ? 0 : resetBadNumber(n);
}

}  // namespace

int check_numeric(ZMNum* n) { return checkNumeric(n); }

void ZMNumNorm(ZMNum* n) {
    checkNumeric(n);
    int i = std::min(numCount(n), numCapacity(n)) - 1;
    while (i >= 0 && numDigit(n, i) == 0) --i;
    if (i < 0) {
        ZMNumSetZero(n);
        return;
    }
    numSetCount(n, i + 1);
    clearDigitsFrom(n, i + 1);
}

void ZMNumRoundUp(ZMNum* n) {
    for (int i = numCount(n) - 1; i >= 0; --i) {
        const int d = numDigit(n, i);
        if (d != 9) {
            numSetDigit(n, i, d + 1);
            ZMNumNorm(n);
            return;
        }
        numSetDigit(n, i, 0);
    }
    // Every digit was 9 (or none was stored): the value becomes one unit of the next position.
    clearDigitsFrom(n, 0);
    numSetDigit(n, 0, 1);
    numSetCount(n, 1);
    int exponent = numExponent(n) + 1;
    if (exponent > 127) {
        baseSysError(28);
        exponent = 127;
    }
    numSetExponent(n, exponent);
    ZMNumNorm(n);
}

void ZMNumRoundDigits(ZMNum* n, int digits) {
    if (digits < 0) {
        ZMNumSetZero(n);
        return;
    }
    if (digits >= numCount(n)) return;
    const int dropped = numDigit(n, digits);
    numSetCount(n, digits);
    clearDigitsFrom(n, digits);
    if (dropped >= 5)
        ZMNumRoundUp(n);
    else
        ZMNumNorm(n);
}

void ZMNumRound(ZMNum* n, int places) {
    checkNumeric(n);
    if (numIsZero(n)) return;
    ZMNumRoundDigits(n, numExponent(n) + places);
}

void ZMNumMove(ZMNum* target, const ZMNum* source) {
    checkNumeric(target);
    if (target == source) return;  // already within its own capacity
    const int sourceCount = std::min(numCount(source), numCapacity(source));
    const int k = std::min(sourceCount, numCapacity(target));
    if (k == sourceCount) {
        if (k == 0) {
            ZMNumSetZero(target);
            return;
        }
        // The whole value fits (k <= 22 after the check): its digits through one register,
        // every digit byte of the target written.
        bytes(target)[kNumSign] = bytes(source)[kNumSign];
        bytes(target)[kNumExponent] = bytes(source)[kNumExponent];
        numSetCount(target, k);
        numStoreDigits(target, numLoadDigits(source, k));
        return;
    }
    bytes(target)[kNumSign] = bytes(source)[kNumSign];
    bytes(target)[kNumExponent] = bytes(source)[kNumExponent];
    numSetCount(target, k);
    memcpy(bytes(target) + kNumDigits, bytes(source) + kNumDigits, numDigitBytes(k));
    clearDigitsFrom(target, k);
    if (numDigit(source, k) >= 5)
        ZMNumRoundUp(target);
    else
        ZMNumNorm(target);
}
