#include "kernel/srck/values/num_arith.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmnum.h"

using namespace zmlayout;

namespace {

constexpr int kMaxExponent = 127;
constexpr int kMinExponent = -127;  // -128 marks zero
constexpr int kProductCells = 2 * kNumMaxDigits;
constexpr int kTempDigits = 20;

thread_local int tPrecision = 6;
thread_local const ZMNum* tOne = nullptr;
thread_local const ZMNum* tMinusOne = nullptr;

struct BuiltinConstants {
    ZMNumBuffer<1> one, minusOne;
    BuiltinConstants() {
        numSetDigit(one.get(), 0, 1);
        numSetCount(one.get(), 1);
        numSetExponent(one.get(), 1);
        memcpy(minusOne.bytes, one.bytes, sizeof one.bytes);
        numSetSign(minusOne.get(), true);
    }
};

const BuiltinConstants& builtins() {
    static const BuiltinConstants constants;
    return constants;
}

int digitsOf(const ZMNum* n) { return std::min(numCount(n), numCapacity(n)); }

// Decimal digits as packed BCD in a 128-bit register: position p (0 = most significant) is the
// nibble at bits 124 - 4p .. 127 - 4p. Thirty-two positions; additions use at most 24.
using Bcd = unsigned __int128;

// `nibble` in positions 1 .. 31 (position 0 stays 0).
constexpr Bcd repeatNibble(unsigned nibble) {
    Bcd v = 0;
    for (int i = 0; i < 31; ++i) v = v << 4 | nibble;
    return v;
}
constexpr Bcd kSixes = repeatNibble(6);
constexpr Bcd kNines = repeatNibble(9);
constexpr Bcd kCarryBits = repeatNibble(1) << 4;  // bit 0 of positions 0 .. 30
constexpr Bcd kPositionZero = Bcd(0xF) << 124;

// Nibble-parallel decimal addition. Position 0 takes the carry of position 1 in binary: callers
// keep it 0 in both operands.
Bcd bcdAdd(Bcd a, Bcd b) {
    const Bcd t1 = a + kSixes;
    const Bcd t2 = t1 + b;
    const Bcd carries = ~(t2 ^ t1 ^ b) & kCarryBits;
    return t2 - ((carries >> 2) | (carries >> 3));
}

// x - y for x >= y, both 0 in position 0: x + (10^31 - 1 - y) + 1 carries exactly one into
// position 0, which is dropped.
Bcd bcdSub(Bcd x, Bcd y) { return bcdAdd(bcdAdd(x, kNines - y), 1) & ~kPositionZero; }

// Keeps positions 0 .. last.
Bcd keepPositions(Bcd v, int last) {
    if (last >= 31) return v;
    if (last < 0) return 0;
    return v & ~((Bcd(1) << (4 * (31 - last))) - 1);
}

int leadingZeroNibbles(Bcd v) {
    const uint64_t hi = uint64_t(v >> 64), lo = uint64_t(v);
    return hi ? __builtin_clzll(hi) / 4 : 16 + (lo ? __builtin_clzll(lo) / 4 : 16);
}

int trailingZeroNibbles(Bcd v) {
    const uint64_t hi = uint64_t(v >> 64), lo = uint64_t(v);
    return lo ? __builtin_ctzll(lo) / 4 : 16 + (hi ? __builtin_ctzll(hi) / 4 : 16);
}

// The first `count` digits of n at positions 0 .. count - 1.
Bcd loadBcd(const ZMNum* n, int count) {
    const unsigned char* digits = bytes(n) + kNumDigits;
    const int nbytes = numDigitBytes(count);
    uint64_t hi = 0, lo = 0;  // bytes 0..7 and 8..15, big-endian
    for (int i = 0; i < nbytes && i < 8; ++i) hi |= uint64_t(digits[i]) << (56 - 8 * i);
    for (int i = 8; i < nbytes; ++i) lo |= uint64_t(digits[i]) << (56 - 8 * (i - 8));
    return keepPositions(Bcd(hi) << 64 | lo, count - 1);
}

// ZMNumPack for a BCD register whose position 0 has the given exponent; positions past
// `last` are zero.
void packBcd(ZMNum* target, bool negative, int exponent, Bcd v) {
    if (v == 0) {
        ZMNumSetZero(target);
        return;
    }
    const int lead = leadingZeroNibbles(v);
    v <<= 4 * lead;
    exponent -= lead;
    if (exponent < kMinExponent || exponent > kMaxExponent) {
        baseSysError(28);
        exponent = exponent < kMinExponent ? kMinExponent : kMaxExponent;
    }
    const int k = std::min(numCapacity(target), 32);
    const bool roundUp = k < 32 && int((v >> (4 * (31 - k))) & 0xF) >= 5;
    v = keepPositions(v, k - 1);
    if (roundUp) {
        // One place down, so that position 0 is free to take the carry.
        const Bcd w = bcdAdd(v >> 4, Bcd(1) << (4 * (31 - k)));
        v = w << 4;
        if (w & kPositionZero) {  // 0.99..9 rounds to 1 at the next position
            v = Bcd(1) << 124;
            if (++exponent > kMaxExponent) {
                baseSysError(28);
                exponent = kMaxExponent;
            }
        }
    }
    const int count = 32 - trailingZeroNibbles(v);
    unsigned char* out = bytes(target) + kNumDigits;
    const uint64_t hi = uint64_t(v >> 64), lo = uint64_t(v);
    for (int i = 0, n = numDigitBytes(numCapacity(target)); i < n; ++i) {
        out[i] = static_cast<unsigned char>(i < 8 ? hi >> (56 - 8 * i) : lo >> (56 - 8 * (i - 8)));
    }
    numSetCount(target, count);
    numSetSign(target, negative);
    numSetExponent(target, exponent);
}

// Adds `operand` (with its sign inverted when `flip`) to `target`. The operands are aligned on
// positions 1 .. m + 1 below the larger exponent (position 0 takes the carry); digits beyond
// position m + 1 are ignored.
void addSigned(ZMNum* target, const ZMNum* operand, bool flip) {
    const int opCount = digitsOf(operand);
    if (opCount == 0) return;
    const bool opNegative = numNegative(operand) != flip;
    if (numIsZero(target)) {
        ZMNumMove(target, operand);
        if (flip && !numIsZero(target)) numSetSign(target, opNegative);
        return;
    }
    const int m = numCapacity(target);
    const int tExp = numExponent(target), oExp = numExponent(operand);
    const int top = std::max(tExp, oExp);
    auto aligned = [&](const ZMNum* n, int count, int exponent) -> Bcd {
        const int start = 1 + (top - exponent);
        if (start > m + 1) return 0;
        return keepPositions(loadBcd(n, count) >> (4 * start), m + 1);
    };
    const Bcd a = aligned(target, digitsOf(target), tExp);
    const Bcd b = aligned(operand, opCount, oExp);
    bool negative = numNegative(target);
    Bcd result;
    if (numNegative(target) == opNegative) {
        result = bcdAdd(a, b);
    } else if (a >= b) {
        result = bcdSub(a, b);
    } else {
        result = bcdSub(b, a);
        negative = !negative;
    }
    packBcd(target, negative, top + 1, result);
}

// Digits of n as one integer (at most 22 digits fit in 128 bits).
unsigned __int128 digitsAsInteger(const ZMNum* n) {
    unsigned __int128 v = 0;
    for (int i = 0, count = digitsOf(n); i < count; ++i) v = v * 10 + unsigned(numDigit(n, i));
    return v;
}

}  // namespace

const ZMNum* numberConstantOne() { return tOne ? tOne : builtins().one.get(); }
const ZMNum* numberConstantMinusOne() { return tMinusOne ? tMinusOne : builtins().minusOne.get(); }

void setNumberConstants(const ZMNum* one, const ZMNum* minusOne) {
    tOne = one;
    tMinusOne = minusOne;
}

int currentPrecision() { return tPrecision; }
void setCurrentPrecision(int places) { tPrecision = places; }

void ZMNumPack(ZMNum* target, int negative, int exponent, int count, const int16_t* cells) {
    int first = 0;
    while (first < count && cells[first] == 0) {
        ++first;
        --exponent;
    }
    // The digits that are kept and the one that rounds them; the rest cannot change the result.
    const int used = std::min(count - first, numCapacity(target) + 1);
    Bcd v = 0;
    for (int i = 0; i < used; ++i) v |= Bcd(cells[first + i]) << (4 * (31 - i));
    packBcd(target, negative != 0, exponent, v);
}

void ZMNumTrunc(ZMNum* n) {
    const int exponent = numExponent(n);
    if (numIsZero(n) || exponent >= numCount(n)) return;
    if (exponent > 0) {
        numSetCount(n, exponent);
        ZMNumNorm(n);
    } else {
        ZMNumSetZero(n);
    }
}

void ZMNumFrac(ZMNum* n) {
    const int count = digitsOf(n);
    if (count == 0) return;
    ZMNumBuffer<kNumMaxDigits> temp;
    bytes(temp.get())[kNumCapacity] = static_cast<unsigned char>(count);
    ZMNumMove(temp.get(), n);
    ZMNumTrunc(temp.get());
    ZMNumSub(n, temp.get());
}

void ZMNumAdd(ZMNum* target, const ZMNum* operand) { addSigned(target, operand, false); }

void ZMNumAddFn(void* target, const void* operand) {
    ZMNumAdd(static_cast<ZMNum*>(target), static_cast<const ZMNum*>(operand));
}

void ZMNumSub(ZMNum* target, const ZMNum* operand) {
    if (target == operand) {
        ZMNumSetZero(target);
        return;
    }
    addSigned(target, operand, true);
}

namespace {

constexpr uint32_t kPow10[4] = {1, 10, 100, 1000};
constexpr int kLimbs = (kNumMaxDigits + 3) / 4;

// The count digits of n as an integer in base-10000 limbs, least significant first.
int toLimbs(const ZMNum* n, int count, uint32_t* limbs) {
    const int used = (count + 3) / 4;
    for (int k = 0; k < used; ++k) limbs[k] = 0;
    for (int i = 0; i < count; ++i) {
        const int q = count - 1 - i;  // power of ten of digit i
        limbs[q / 4] += uint32_t(numDigit(n, i)) * kPow10[q % 4];
    }
    return used;
}

}  // namespace

void ZMNumMul(ZMNum* target, const ZMNum* operand) {
    if (numIsZero(target)) return;
    if (numIsZero(operand)) {
        ZMNumSetZero(target);
        return;
    }
    // The exact product of the two digit strings, in a + b digit cells.
    const int a = digitsOf(target), b = digitsOf(operand);
    uint32_t la[kLimbs], lb[kLimbs];
    const int na = toLimbs(target, a, la), nb = toLimbs(operand, b, lb);
    uint64_t acc[2 * kLimbs + 1];
    for (int k = 0; k <= na + nb; ++k) acc[k] = 0;
    for (int i = 0; i < na; ++i) {
        for (int j = 0; j < nb; ++j) acc[i + j] += uint64_t(la[i]) * lb[j];
    }
    for (int k = 0; k < na + nb; ++k) {
        acc[k + 1] += acc[k] / 10000;
        acc[k] %= 10000;
    }
    int16_t product[kProductCells + 4];
    const int cells = a + b;
    for (int k = 0; 4 * k < cells; ++k) {  // four digits a limb, by constant divisions
        uint32_t v = uint32_t(acc[k]);
        for (int q = 4 * k; q < 4 * k + 4; ++q, v /= 10) {
            if (q < cells) product[cells - 1 - q] = int16_t(v % 10);
        }
    }
    ZMNumPack(target, numNegative(target) != numNegative(operand),
              numExponent(target) + numExponent(operand), cells, product);
}

namespace {

constexpr uint64_t kPow10Long[20] = {1ull,
                                     10ull,
                                     100ull,
                                     1000ull,
                                     10000ull,
                                     100000ull,
                                     1000000ull,
                                     10000000ull,
                                     100000000ull,
                                     1000000000ull,
                                     10000000000ull,
                                     100000000000ull,
                                     1000000000000ull,
                                     10000000000000ull,
                                     100000000000000ull,
                                     1000000000000000ull,
                                     10000000000000000ull,
                                     100000000000000000ull,
                                     1000000000000000000ull,
                                     10000000000000000000ull};

// The quotient digits of the stream (the dividend's digits, then zeros) divided by b, one per
// stream digit, for the first `total` stream digits. A divisor of up to 19 digits takes 19
// stream digits per step (a 128-by-64-bit division whose quotient stays below 10^19).
void quotientDigits(const ZMNum* dividend, int na, unsigned __int128 b, int nb, int total,
                    uint8_t* out) {
    auto stream = [&](int j) { return j < na ? uint64_t(numDigit(dividend, j)) : 0; };
    if (nb <= 19) {
        const uint64_t divisor = uint64_t(b);
        uint64_t rem = 0;
        for (int j = 0; j < total;) {
            const int k = std::min(19, total - j);
            uint64_t chunk = 0;
            for (int i = 0; i < k; ++i) chunk = chunk * 10 + stream(j + i);
            const unsigned __int128 num = (unsigned __int128)rem * kPow10Long[k] + chunk;
            uint64_t q = uint64_t(num / divisor);
            rem = uint64_t(num - (unsigned __int128)q * divisor);
            for (int i = k - 1; i >= 0; --i, q /= 10) out[j + i] = uint8_t(q % 10);
            j += k;
        }
        return;
    }
    unsigned __int128 rem = 0;
    for (int j = 0; j < total; ++j) {
        rem = rem * 10 + stream(j);
        out[j] = uint8_t(rem / b);
        rem %= b;
    }
}

}  // namespace

void ZMNumDiv(ZMNum* target, const ZMNum* divisor) {
    if (numIsZero(divisor)) {
        baseSysError(24);
        return;
    }
    if (numIsZero(target)) return;
    const int m = numCapacity(target);
    const int na = digitsOf(target), nb = digitsOf(divisor);
    // Long division of the dividend's digit stream by the divisor's digits: quotient position k
    // of 0.a / 0.b is the stream's quotient digit nb - 1 + k. A leading zero position adds one
    // position; a divisor of two or more digits adds a guard digit for the rounding.
    const int guard = nb > 1 ? 1 : 0;
    uint8_t digits[2 * kNumMaxDigits + 4];
    quotientDigits(target, na, digitsAsInteger(divisor), nb, nb + m + guard, digits);
    const int positions = m + (digits[nb - 1] == 0 ? 1 : 0);
    int16_t q[kNumMaxDigits + 3];
    for (int i = 0; i < positions + guard; ++i) q[i] = digits[nb - 1 + i];
    ZMNumPack(target, numNegative(target) != numNegative(divisor),
              numExponent(target) - numExponent(divisor) + 1, positions + guard, q);
}

void ZMNumPowReal(ZMNum* target, const ZMNum* exponent) {
    double base = 0, power = 0;
    Ntod(target, &base);
    Ntod(exponent, &power);
    const int precision = currentPrecision();
    dtoN(pow(base, power), target, 20, precision + 1);
    if (!numIsZero(target)) ZMNumRoundDigits(target, numExponent(target) + precision);
}

void ZMNumPow(ZMNum* target, const ZMNum* exponent) {
    const bool exponentZero = numIsZero(exponent);
    if (exponentZero && numIsZero(target)) {
        baseSysError(176);
        return;
    }
    if (exponentZero) {
        ZMNumMove(target, numberConstantOne());
        return;
    }
    const int expByte = numExponent(exponent);
    if (digitsOf(exponent) > expByte || expByte > 9) {
        ZMNumPowReal(target, exponent);
        return;
    }
    int n = 0;
    NtoiDigits(exponent, &n);
    const bool negative = n < 0;
    int64_t k = negative ? -int64_t(n) : n;

    static const int64_t kFastLimit[] = {0, 2147483646, 46340, 1290, 215};
    const int baseExp = numExponent(target);
    if (!numIsZero(target) && digitsOf(target) <= baseExp && baseExp <= 9 && k <= 4) {
        const int64_t base = Ntoi(target);
        if ((base < 0 ? -base : base) <= kFastLimit[k]) {
            int64_t result = 1;
            for (int64_t i = 0; i < k; ++i) result *= base;
            if (!negative) {
                ltoN(int32_t(result), target);
                return;
            }
            ZMNumBuffer<kTempDigits> temp;
            ltoN(int32_t(result), temp.get());
            ZMNumMove(target, numberConstantOne());
            ZMNumDiv(target, temp.get());
            return;
        }
    }
    ZMNumBuffer<kTempDigits> temp;
    ZMNumMove(temp.get(), target);
    ZMNumMove(target, numberConstantOne());
    while (k > 0) {
        if (k & 1) ZMNumMul(target, temp.get());
        k >>= 1;
        if (k > 0) ZMNumMul(temp.get(), temp.get());
    }
    if (negative) {
        ZMNumMove(temp.get(), target);
        ZMNumMove(target, numberConstantOne());
        ZMNumDiv(target, temp.get());
    }
}

void ZMNumIncr(ZMNum* number) { ZMNumAdd(number, numberConstantOne()); }
void ZMNumDecr(ZMNum* number) { ZMNumAdd(number, numberConstantMinusOne()); }

void ZMNumRem(ZMNum* target, const ZMNum* divisor) {
    if (numIsZero(divisor)) {
        ZMNumDiv(target, divisor);  // reports the division by zero and changes nothing
        return;
    }
    const int capacity = numCapacity(target);
    unsigned char dividend[kNumDigits + 11];
    unsigned char quotient[kNumDigits + 11];
    memcpy(dividend, target, size_t(numSize(capacity)));
    memcpy(quotient, target, size_t(numSize(capacity)));
    ZMNum* q = reinterpret_cast<ZMNum*>(quotient);
    ZMNumDiv(q, divisor);
    ZMNumTrunc(q);
    ZMNumMul(q, divisor);
    if (!numIsZero(q)) numSetSign(q, !numNegative(q));
    ZMNumAdd(q, reinterpret_cast<const ZMNum*>(dividend));
    memcpy(target, quotient, size_t(numSize(capacity)));
}

int ZMNumCompare(const ZMNum* left, const ZMNum* right) {
    const int signL = bytes(left)[kNumSign], signR = bytes(right)[kNumSign];
    if (signL != signR) return signR - signL;
    const int order = signL == 0 ? 1 : -1;
    const int eL = numExponent(left), eR = numExponent(right);
    if (eL != eR) return eL > eR ? order : -order;
    const int nL = numCount(left), nR = numCount(right);
    const int n = nL < nR ? nL : nR;
    for (int i = 0; i < n; ++i) {
        const int dL = numDigit(left, i), dR = numDigit(right, i);
        if (dL != dR) return dL > dR ? order : -order;
    }
    if (nL != nR) return nL > nR ? order : -order;
    return 0;
}
