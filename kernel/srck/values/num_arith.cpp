#include "kernel/srck/values/num_arith.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmnum.h"
#include "kernel/srck/values/num_arith_internal.h"
#include "kernel/srck/values/num_bcd.h"

using namespace zmlayout;

namespace {

constexpr int kMaxExponent = 127;
constexpr int kMinExponent = -127;  // -128 marks zero
constexpr int kTempDigits = 20;

thread_local int tPrecision = 6;
thread_local const ZMNum* tOne = nullptr;
thread_local const ZMNum* tMinusOne = nullptr;

// The built-in one and minus one: capacity 1, count 1, sign, exponent 1, the digit 1.
constexpr unsigned char kBuiltinOne[5] = {1, 1, 0, 1, 0x10};
constexpr unsigned char kBuiltinMinusOne[5] = {1, 1, 1, 1, 0x10};

inline const ZMNum* one() { return tOne ? tOne : reinterpret_cast<const ZMNum*>(kBuiltinOne); }
inline const ZMNum* minusOne() {
    return tMinusOne ? tMinusOne : reinterpret_cast<const ZMNum*>(kBuiltinMinusOne);
}

// Digits held (count within the capacity, never more than a register holds).
int digitsOf(const ZMNum* n) {
    const int c = numCount(n) < numCapacity(n) ? numCount(n) : numCapacity(n);
    return c < 32 ? c : 32;
}

using numbcd::R128;
using numbcd::R64;

// The packing rule for a register whose position 0 has the given exponent: leading zeros go,
// the exponent is brought into range (error 28), the target's capacity of digits is kept and
// rounded half up on the next position, a carry out of the first digit raises the exponent.
template <class R>
[[gnu::always_inline]] inline void packReg(ZMNum* target, bool negative, int exponent, R v) {
    using Ops = numbcd::Reg<R>;
    constexpr int P = Ops::kPositions;
    if (v == 0) {
        ZMNumSetZero(target);
        return;
    }
    const int lead = Ops::leadingZeros(v);
    v <<= 4 * lead;
    exponent -= lead;
    if (exponent < kMinExponent || exponent > kMaxExponent) {
        baseSysError(28);
        exponent = exponent < kMinExponent ? kMinExponent : kMaxExponent;
    }
    const int k = std::min(numCapacity(target), P);
    if (k < P - 1 && k > 0) {
        // Half up: 5 added at position k, then the positions from k on cut. The first digit
        // takes a carry in binary: 9 becomes 10 when every kept digit was 9.
        const R w = Ops::keepFirst(Ops::add(v, Ops::kTables.five[k]), k);
        v = w;
        if ((w & Ops::kPositionZero) ==
            Ops::kTenAtZero) {  // 0.99..9 rounds to 1 at the next position
            v = Ops::unit(0);
            if (++exponent > kMaxExponent) {
                baseSysError(28);
                exponent = kMaxExponent;
            }
        }
    } else if (k < P - 1) {
        // No digit kept: 5 added at position 0 one place down, so that position 0 takes the carry.
        const R w = Ops::keepFirst(Ops::add(v >> 4, Ops::kTables.five[1]), 1);
        v = w << 4;
        if (w & Ops::kPositionZero) {
            v = w;
            if (++exponent > kMaxExponent) {
                baseSysError(28);
                exponent = kMaxExponent;
            }
        }
    } else if (k == P - 1) {
        // The rounding digit is the register's last position.
        const bool roundUp = Ops::nibble(v, k) >= 5;
        const R w = Ops::add(Ops::keep(v, k - 1) >> 4, roundUp ? Ops::unit(k) : 0);
        v = w << 4;
        if (w & Ops::kPositionZero) {
            v = Ops::unit(0);
            if (++exponent > kMaxExponent) {
                baseSysError(28);
                exponent = kMaxExponent;
            }
        }
    }
    const int count = P - Ops::trailingZeros(v);
    if constexpr (P == 16)
        numStoreDigits64(target, v);
    else
        numStoreDigits(target, v);
    numSetCount(target, count);
    numSetSign(target, negative);
    numSetExponent(target, exponent);
}

// A 128-bit register holds every digit of any capacity up to 32: packing one the width of the
// old 32-position register keeps capacities 23..32 as they were.
void packBcd(ZMNum* target, bool negative, int exponent, NumDigits v) {
    packReg(target, negative, exponent, v);
}

// An operand placed below the larger exponent: its digits start at position `start` (1 for the
// larger exponent; position 0 takes the carry) and positions beyond m + 1 are ignored.
struct Placed {
    const ZMNum* n;
    int start, count;
    // The last position taken, 0 when the operand lies wholly beyond position m + 1.
    int last(int m) const { return start > m + 1 ? 0 : std::min(start + count - 1, m + 1); }
};

template <class R>
[[gnu::always_inline]] inline R alignedDigits(const Placed& p, int m) {
    using Ops = numbcd::Reg<R>;
    if (p.start > m + 1 || p.start >= Ops::kPositions) return 0;
    R v;
    if constexpr (Ops::kPositions == 16)
        v = numLoadDigits64(p.n, p.count);
    else
        v = numLoadDigits(p.n, p.count);
    v >>= 4 * p.start;
    return p.start + p.count - 1 > m + 1 ? Ops::keepFirst(v, m + 2) : v;
}

template <class R>
[[gnu::always_inline]] inline void addAligned(ZMNum* target, const Placed& t, const Placed& o,
                                              bool opNegative, int top, int m) {
    using Ops = numbcd::Reg<R>;
    const R a = alignedDigits<R>(t, m), b = alignedDigits<R>(o, m);
    // One decimal addition of the larger magnitude x and either the smaller y (like signs) or
    // its ten's complement 10^(P-1) - y (unlike signs: the sum then carries exactly one into
    // position 0, which is dropped). Selections rather than branches: random signs cost no
    // mispredicted branch. The complement's last position may hold 10, which the addition
    // takes like any other sum of a position below 20.
    const bool swap = a < b;
    const R flip = (a ^ b) & (R(0) - R(swap));  // a ^ b when swapping, else 0
    const R x = a ^ flip, y = b ^ flip;
    const bool same = numNegative(target) == opNegative;
    const R pick = R(0) - R(same);  // all ones for like signs
    const R addend = (y & pick) | ((Ops::kNines - y + 1) & ~pick);
    const R result = Ops::add(x, addend) & (pick | ~Ops::kPositionZero);
    packReg(target, numNegative(target) != (!same && swap), top + 1, result);
}

// Adds `operand` (with its sign inverted when `flip`) to `target`: the sum of the operands placed
// on positions 1 .. m + 1 below the larger exponent, packed.
void addSigned(ZMNum* target, const ZMNum* operand, bool flip, bool fast) {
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
    const Placed t{target, 1 + top - tExp, digitsOf(target)}, o{operand, 1 + top - oExp, opCount};
    // Sums of up to 15 kept positions (the carry takes the 16th) work in one 64-bit word.
    if (fast && std::max(t.last(m), o.last(m)) <= 15) {
        addAligned<uint64_t>(target, t, o, opNegative, top, m);
    } else {
        addAligned<NumDigits>(target, t, o, opNegative, top, m);
    }
}

}  // namespace

const ZMNum* numberConstantOne() { return one(); }
const ZMNum* numberConstantMinusOne() { return minusOne(); }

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
    NumDigits v = 0;
    for (int i = 0; i < used && i < 32; ++i) v |= NumDigits(cells[first + i]) << (4 * (31 - i));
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

void ZMNumAdd(ZMNum* target, const ZMNum* operand) { addSigned(target, operand, false, true); }

void ZMNumAddFn(void* target, const void* operand) {
    ZMNumAdd(static_cast<ZMNum*>(target), static_cast<const ZMNum*>(operand));
}

void ZMNumSub(ZMNum* target, const ZMNum* operand) {
    if (target == operand) {
        ZMNumSetZero(target);
        return;
    }
    addSigned(target, operand, true, true);
}

namespace {

using numbcd::kLimb;

// The digits of n as one binary integer, hi * 10^16 + lo.
struct Wide {
    uint64_t hi, lo;
};
Wide wideOf(const ZMNum* n, int count) {
    const NumDigits v = numLoadDigits(n, count) >> (4 * (32 - count));
    return {numbcd::toBinary(uint64_t(v >> 64)), numbcd::toBinary(uint64_t(v))};
}

unsigned __int128 valueOf(const Wide& w) { return (unsigned __int128)w.hi * kLimb + w.lo; }

// The exact product of a and b (a + b digit cells, their first at exponent `exponent`) packed.
void packProduct(ZMNum* target, bool negative, int exponent, int cells, const Wide& a,
                 const Wide& b) {
    const unsigned __int128 low = (unsigned __int128)a.lo * b.lo;
    if ((a.hi | b.hi) == 0) {
        if (uint64_t(low >> 64) == 0 && uint64_t(low) < kLimb) {
            // Up to 16 digits: one word.
            packReg(target, negative, exponent + 16 - cells, numbcd::toBcd16(uint64_t(low)));
            return;
        }
        packBcd(target, negative, exponent + 32 - cells, numbcd::toBcd32(low));
        return;
    }
    // Three limbs of 10^16: top * 10^32 + mid * 10^16 + l0.
    uint64_t l0, l1;
    const uint64_t c0 = numbcd::divmod(low, kLimb, &l0);
    const unsigned __int128 mid =
        (unsigned __int128)a.hi * b.lo + (unsigned __int128)a.lo * b.hi + c0;
    const uint64_t c1 = numbcd::divmod(mid, kLimb, &l1);
    const uint64_t top = a.hi * b.hi + c1;
    const NumDigits rest = NumDigits(numbcd::toBcd16(l1)) << 64 | numbcd::toBcd16(l0);
    if (top == 0) {
        packBcd(target, negative, exponent + 32 - cells, rest);
        return;
    }
    // The first 32 digits are enough: rounding looks at the digit behind the capacity only.
    const uint64_t t = numbcd::toBcd16(top);
    const int digits = 16 - R64::leadingZeros(t);
    const NumDigits first = NumDigits(t) << (4 * (32 - digits)) | rest >> (4 * digits);
    packBcd(target, negative, exponent + 32 + digits - cells, first);
}

// floor(a * 10^shift / b) for a < 10^32, b > 0, shift >= 0, when the quotient stays below 10^32.
unsigned __int128 scaledQuotient(unsigned __int128 a, unsigned __int128 b, int shift,
                                 int divisorDigits) {
    using numbcd::kPow10;
    if (uint64_t(b >> 64) == 0) {
        const uint64_t d = uint64_t(b);
        unsigned __int128 q;
        uint64_t r;
        if (uint64_t(a >> 64) == 0) {
            q = uint64_t(a) / d;
            r = uint64_t(a) % d;
        } else {
            const uint64_t hi = uint64_t(a >> 64);
            const uint64_t q1 = hi / d;
            q = (unsigned __int128)q1 << 64 |
                numbcd::divmod((unsigned __int128)(hi % d) << 64 | uint64_t(a), d, &r);
        }
        // r < d < 2^64, so r * 10^k with k <= 19 is below d * 2^64: each step's quotient fits.
        while (shift > 0) {
            const int k = std::min(shift, 19);
            const unsigned __int128 n = (unsigned __int128)r * kPow10[k];
            uint64_t qk;
            if (uint64_t(n >> 64) == 0) {
                qk = uint64_t(n) / d;
                r = uint64_t(n) % d;
            } else {
                qk = numbcd::divmod(n, d, &r);
            }
            q = q * kPow10[k] + qk;
            shift -= k;
        }
        return q;
    }
    unsigned __int128 q = a / b;
    unsigned __int128 r = a - q * b;
    // r < b < 10^divisorDigits: r * 10^k stays below 10^38 < 2^128.
    const int step = std::max(1, std::min(19, 38 - divisorDigits));
    while (shift > 0) {
        const int k = std::min(shift, step);
        const unsigned __int128 n = r * kPow10[k];
        const unsigned __int128 qk = n / b;
        r = n - qk * b;
        q = q * kPow10[k] + qk;
        shift -= k;
    }
    return q;
}

void multiply(ZMNum* target, const ZMNum* operand, bool fast) {
    if (numIsZero(target)) return;
    if (numIsZero(operand)) {
        ZMNumSetZero(target);
        return;
    }
    const int a = digitsOf(target), b = digitsOf(operand);
    const bool negative = numNegative(target) != numNegative(operand);
    const int exponent = numExponent(target) + numExponent(operand);
    if (fast && a <= 16 && b <= 16) {
        // Both fit a word: one 64 x 64-bit product.
        const uint64_t x = numbcd::toBinary(numLoadDigits64(target, a) >> (4 * (16 - a)));
        const uint64_t y = numbcd::toBinary(numLoadDigits64(operand, b) >> (4 * (16 - b)));
        packProduct(target, negative, exponent, a + b, {0, x}, {0, y});
        return;
    }
    packProduct(target, negative, exponent, a + b, wideOf(target, a), wideOf(operand, b));
}

// Long division of the dividend's digit stream (its digits, then zeros) by the divisor's digits:
// quotient position k of 0.a / 0.b is the stream's quotient digit nb - 1 + k, so the quotient of
// the first nb + m + guard stream digits holds the m digits and the guard digit (a divisor of two
// or more digits rounds on it; one digit truncates). A leading zero position adds one position.
void divide(ZMNum* target, const ZMNum* divisor) {
    if (numIsZero(divisor)) {
        baseSysError(24);
        return;
    }
    if (numIsZero(target)) return;
    const int m = numCapacity(target);
    const int na = digitsOf(target), nb = digitsOf(divisor);
    const int guard = nb > 1 ? 1 : 0;
    const int kept = std::min(m, kNumMaxDigits) + guard;
    unsigned __int128 a = valueOf(wideOf(target, na));
    const unsigned __int128 b = valueOf(wideOf(divisor, nb));
    int shift = nb + kept - na;
    if (shift < 0) {  // a count beyond the capacity: the stream's first digits only
        unsigned __int128 scale = 1;
        for (int i = 0; i < -shift; ++i) scale *= 10;
        a /= scale;
        shift = 0;
    }
    const unsigned __int128 q = b == 0 ? 0 : scaledQuotient(a, b, shift, nb);
    if (q == 0) {
        ZMNumSetZero(target);
        return;
    }
    NumDigits v = numbcd::toBcd32(q);
    const int lead = R128::leadingZeros(v);
    const int digits = 32 - lead;
    v = R128::keep(v << (4 * lead), kept - 1);
    packBcd(target, numNegative(target) != numNegative(divisor),
            numExponent(target) - numExponent(divisor) + 1 + digits - (kept + 1), v);
}

}  // namespace

void ZMNumMul(ZMNum* target, const ZMNum* operand) { multiply(target, operand, true); }

void ZMNumDiv(ZMNum* target, const ZMNum* divisor) { divide(target, divisor); }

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

namespace {

// Whether c is the plain one (negative: minus one) of a single digit.
bool isUnit(const ZMNum* c, bool negative) {
    const unsigned char* b = bytes(c);
    return b[kNumCount] == 1 && b[kNumSign] == (negative ? 1 : 0) && b[kNumExponent] == 1 &&
           (b[kNumDigits] >> 4) == 1 && b[kNumCapacity] >= 1;
}

// One added to (up) or taken from the magnitude of n in place, for an integer whose units digit
// lies within its capacity: then the sum is exact and is what the general addition gives. False
// (nothing changed) for any other number.
bool stepInteger(ZMNum* n, bool up) {
    const int count = numCount(n), e = numExponent(n), capacity = numCapacity(n);
    if (count < 1 || count > e || e > capacity || capacity > kNumMaxDigits ||
        bytes(n)[kNumSign] > 1)
        return false;
    const int units = e - 1;
    if (up) {
        if (count <= units) {  // the units digit is a zero behind the count
            numSetDigit(n, units, 1);
            numSetCount(n, units + 1);
            return true;
        }
        int i = units;
        while (i >= 0 && numDigit(n, i) == 9) numSetDigit(n, i--, 0);
        if (i < 0) {  // 99..9 + 1: one unit of the next position
            numSetDigit(n, 0, 1);
            numSetCount(n, 1);
            numSetExponent(n, e + 1);
            return true;
        }
        numSetDigit(n, i, numDigit(n, i) + 1);
        numSetCount(n, i + 1);
        return true;
    }
    if (count <= units) return false;  // a borrow through zeros: the general way
    const int d = numDigit(n, units);
    if (d > 1) {
        numSetDigit(n, units, d - 1);
        return true;
    }
    if (units == 0) {  // 1 - 1
        ZMNumSetZero(n);
        return true;
    }
    numSetDigit(n, units, 0);
    int last = units - 1;
    while (numDigit(n, last) == 0) --last;  // digit 0 is not 0
    numSetCount(n, last + 1);
    return true;
}

}  // namespace

void ZMNumIncr(ZMNum* number) {
    const ZMNum* unit = one();
    if (isUnit(unit, false)) {
        // A counter's common step first: a positive integer whose last digit is its units digit,
        // below 9 (what stepInteger does for it, without the call).
        const unsigned char* b = bytes(number);
        const int count = b[kNumCount], e = static_cast<signed char>(b[kNumExponent]);
        if (count >= 1 && count == e && b[kNumSign] == 0 && e <= b[kNumCapacity] &&
            b[kNumCapacity] <= kNumMaxDigits) {
            const int d = numDigit(number, e - 1);
            if (d < 9) {
                numSetDigit(number, e - 1, d + 1);
                return;
            }
        }
        if (stepInteger(number, !numNegative(number))) return;
    }
    ZMNumAdd(number, unit);
}

void ZMNumDecr(ZMNum* number) {
    const ZMNum* unit = minusOne();
    if (isUnit(unit, true) && stepInteger(number, numNegative(number))) return;
    ZMNumAdd(number, unit);
}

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
    if (n <= 32) {
        // The first n digits of each, compared as one register (position 0 the first digit).
        const NumDigits dL = numLoadDigits(left, n), dR = numLoadDigits(right, n);
        if (dL != dR) return dL > dR ? order : -order;
    } else {
        for (int i = 0; i < n; ++i) {
            const int dL = numDigit(left, i), dR = numDigit(right, i);
            if (dL != dR) return dL > dR ? order : -order;
        }
    }
    if (nL != nR) return nL > nR ? order : -order;
    return 0;
}

namespace numarith {

void addGeneral(ZMNum* target, const ZMNum* operand, bool flip) {
    addSigned(target, operand, flip, false);
}
void mulGeneral(ZMNum* target, const ZMNum* operand) { multiply(target, operand, false); }
void divGeneral(ZMNum* target, const ZMNum* divisor) { divide(target, divisor); }

}  // namespace numarith
