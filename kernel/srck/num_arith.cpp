/*
 * Does decimal arithmetic in place on packed numbers whose value is 0.d1d2d3... times ten to the
 * exponent. Addition, multiplication and division unpack the digits into one cell each, work as on
 * paper, and hand the cells to ZMNumPack, which normalises, rounds to the target's capacity and
 * writes the result. Powers are built from multiplication and division, or go through double when
 * the exponent isn't a whole number of at most nine digits. Precision and the constants 1 and -1
 * are kept per thread. Errors are reported through baseSysError.
 */
#include "kernel/srck/num_arith.h"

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
// The product of an a-digit and a b-digit number has at most a + b digits, so this holds two full
// numbers.
constexpr int kProductCells = 2 * kNumMaxDigits;
// Capacity of the intermediates in ZMNumPow; each product kept there is rounded to 20 digits.
constexpr int kTempDigits = 20;

thread_local int tPrecision = 6;
// Null means the built-in constant is used. The pointers are borrowed, not owned.
thread_local const ZMNum* tOne = nullptr;
thread_local const ZMNum* tMinusOne = nullptr;

// With the point before the first digit, 1 is the digit 1 with exponent 1, that is 0.1 * 10. Minus
// one is a copy of the finished bytes with the sign set, so the copy has to come after the
// setters.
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

// Bounds the stored count by the capacity, so that a count too large for the number can't lead the
// digit loops past its end.
int digitsOf(const ZMNum* n) { return std::min(numCount(n), numCapacity(n)); }

// Adds `operand` (with its sign inverted when `flip`) to `target`.
void addSigned(ZMNum* target, const ZMNum* operand, bool flip) {
    const int opCount = digitsOf(operand);
    if (opCount == 0) return;
    // The sign the operand has in the sum: inverted for a subtraction.
    const bool opNegative = numNegative(operand) != flip;
    if (numIsZero(target)) {
        ZMNumMove(target, operand);
        if (flip && !numIsZero(target)) numSetSign(target, opNegative);
        return;
    }
    const int m = numCapacity(target);
    const int tCount = digitsOf(target);
    const int tExp = numExponent(target), oExp = numExponent(operand);
    // Both numbers are lined up on the larger exponent, with cell 0 left free for a final carry.
    // 12.5 + 0.75 has exponents 2 and 0: the cells are 0 1 2 5 and 0 0 0 7 5, the sum is 0 1 3 2
    // 5, and packing with exponent 3 drops the leading zero and gives 13.25.
    const int top = std::max(tExp, oExp);
    // One digit more than the target can hold is kept, for ZMNumPack to round on.
    const int limit = m + 1;  // digits beyond this position are ignored
    int16_t a[kNumMaxDigits + 2] = {}, b[kNumMaxDigits + 2] = {};
    int r = 0;
    auto place = [&](int16_t* cells, const ZMNum* n, int count, int exponent) {
        const int start = 1 + (top - exponent);
        for (int i = 0; i < count && start + i <= limit; ++i) {
            cells[start + i] = int16_t(numDigit(n, i));
            r = std::max(r, start + i);
        }
    };
    place(a, target, tCount, tExp);
    place(b, operand, opCount, oExp);
    bool negative = numNegative(target);
    if (numNegative(target) == opNegative) {
        int carry = 0;
        for (int p = r; p >= 1; --p) {
            const int s = a[p] + b[p] + carry;
            a[p] = int16_t(s % 10);
            carry = s / 10;
        }
        a[0] = int16_t(carry);
    } else {
        // Subtracts as if the target had the larger magnitude; a borrow left at the end shows that
        // it hadn't. 12 - 35 leaves 77 with a borrow: the last nonzero digit becomes 10 - 7 = 3,
        // those before it 9 - 7 = 2, and with the sign turned the result is -23.
        int borrow = 0;
        for (int p = r; p >= 1; --p) {
            int d = a[p] - b[p] - borrow;
            borrow = d < 0;
            a[p] = int16_t(d < 0 ? d + 10 : d);
        }
        a[0] = 0;
        if (borrow) {
            // The operand was larger: the ten's complement of positions r..1 is the magnitude.
            negative = !negative;
            int p = r;
            while (p >= 1 && a[p] == 0) --p;
            if (p >= 1) {
                a[p] = int16_t(10 - a[p]);
                for (int q = p - 1; q >= 1; --q) a[q] = int16_t(9 - a[q]);
            }
        }
    }
    // Cell 0 lies one place above the larger exponent, hence top + 1.
    ZMNumPack(target, negative, top + 1, r + 1, a);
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

// Keeps the pointers only, so the numbers must outlive their use on this thread; null brings the
// built-in constant back. ZMNumPow, ZMNumIncr and ZMNumDecr work with whatever is set here.
void setNumberConstants(const ZMNum* one, const ZMNum* minusOne) {
    tOne = one;
    tMinusOne = minusOne;
}

int currentPrecision() { return tPrecision; }
void setCurrentPrecision(int places) { tPrecision = places; }

// Takes count decimal digits, one per cell, with the point before cells[0]. Leading zeros are
// dropped by lowering the exponent, trailing ones by shortening the count, and all-zero cells give
// zero. The target's capacity decides how many digits stay and must be set beforehand.
void ZMNumPack(ZMNum* target, int negative, int exponent, int count, const int16_t* cells) {
    int first = 0;
    while (first < count && cells[first] == 0) {
        ++first;
        --exponent;
    }
    const int left = count - first;
    int k = std::min(numCapacity(target), left);
    if (k <= 0) {
        ZMNumSetZero(target);
        return;
    }
    // Out of range is reported as error 28; if that call returns, the exponent is held at the
    // nearest limit and the digits are still stored.
    if (exponent < kMinExponent || exponent > kMaxExponent) {
        baseSysError(28);
        exponent = exponent < kMinExponent ? kMinExponent : kMaxExponent;
    }
    // Round half up on the first cell that does not fit, carrying through nines.
    int16_t digits[kProductCells + 1];
    memcpy(digits, cells + first, size_t(k) * sizeof(int16_t));
    // Works on the magnitude, so negative numbers round away from zero. With capacity 4, the cells
    // 1 2 9 9 6 become 1 3 0 0, and the trailing zeros are then dropped to leave 1 3.
    if (k < left && cells[first + k] >= 5) {
        int i = k - 1;
        while (i >= 0 && digits[i] == 9) digits[i--] = 0;
        if (i >= 0) {
            ++digits[i];
        } else {
            digits[0] = 1;  // 0.99..9 rounds to 1 at the next position
            k = 1;
            if (++exponent > kMaxExponent) {
                baseSysError(28);
                exponent = kMaxExponent;
            }
        }
    }
    while (k > 0 && digits[k - 1] == 0) --k;
    unsigned char* out = bytes(target) + kNumDigits;
    // The whole digit area is cleared, so that no digits of the old value stay behind a shorter
    // result.
    memset(out, 0, size_t(numDigitBytes(numCapacity(target))));
    // Two digits to a byte, the earlier one in the high half: 1 3 2 is stored as 0x13 0x20.
    for (int i = 0; i + 1 < k; i += 2) out[i / 2] = static_cast<unsigned char>(digits[i] << 4 | digits[i + 1]);
    if (k % 2) out[k / 2] = static_cast<unsigned char>(digits[k - 1] << 4);
    numSetCount(target, k);
    numSetSign(target, negative != 0);
    numSetExponent(target, exponent);
}

// A positive exponent is the number of digits before the point: 12.75 has exponent 2 and count 4
// and is cut to 12. Cutting 10.5 leaves the digits 1 0, so the number is normalised afterwards.
// With an exponent of zero or less there is no whole part.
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
    // The copy gets exactly as much capacity as there are digits, so nothing is rounded before the
    // whole part is taken off.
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

// Digit i times digit j belongs in cell i + j + 1, and carries are settled in a second pass. 12 *
// 3 gives cells 0 3 6 with exponent 2 + 1 = 3, packed as 36. The target is written only at the
// end, so both arguments may be the same number, as in ZMNumPow's squaring.
void ZMNumMul(ZMNum* target, const ZMNum* operand) {
    if (numIsZero(target)) return;
    if (numIsZero(operand)) {
        ZMNumSetZero(target);
        return;
    }
    const int a = digitsOf(target), b = digitsOf(operand);
    int cells[kProductCells] = {};
    for (int i = 0; i < a; ++i) {
        const int da = numDigit(target, i);
        for (int j = 0; j < b; ++j) cells[i + j + 1] += da * numDigit(operand, j);
    }
    int16_t product[kProductCells];
    int carry = 0;
    for (int p = a + b - 1; p >= 0; --p) {
        const int s = cells[p] + carry;
        product[p] = int16_t(s % 10);
        carry = s / 10;
    }
    ZMNumPack(target, numNegative(target) != numNegative(operand),
              numExponent(target) + numExponent(operand), a + b, product);
}

void ZMNumDiv(ZMNum* target, const ZMNum* divisor) {
    // Tested before the zero dividend, so 0 / 0 is an error too; the target keeps its value.
    if (numIsZero(divisor)) {
        baseSysError(24);
        return;
    }
    if (numIsZero(target)) return;
    const int m = numCapacity(target);
    const int na = digitsOf(target), nb = digitsOf(divisor);
    // Long division of the dividend's digit stream (then zeros) by the divisor's digits; quotient
    // position k of 0.a / 0.b is the stream's quotient digit nb - 1 + k.
    const unsigned __int128 b = digitsAsInteger(divisor);
    unsigned __int128 rem = 0;
    int16_t q[kNumMaxDigits + 3];
    int positions = m;
    int produced = 0;
    // A divisor of several digits gets one more quotient digit for ZMNumPack to round on. With a
    // one-digit divisor the quotient is cut at the capacity: 2 / 3 ends in 6.
    const int guard = nb > 1 ? 1 : 0;
    for (int j = 0; produced < positions + guard; ++j) {
        rem = rem * 10 + unsigned(j < na ? numDigit(target, j) : 0);
        const int digit = int(rem / b);
        rem %= b;
        // The first nb - 1 steps have taken in fewer digits than the divisor has, so their
        // quotient digit is zero and is skipped.
        if (j < nb - 1) continue;
        q[produced++] = int16_t(digit);
        // 10 / 4 starts with 1 / 4 = 0; without another position that zero would cost a digit of
        // the result. The digits 0 2 5 with exponent 2 - 1 + 1 = 2 pack to 2.5.
        if (produced == 1 && digit == 0) ++positions;  // a leading zero position
    }
    ZMNumPack(target, numNegative(target) != numNegative(divisor),
              numExponent(target) - numExponent(divisor) + 1, produced, q);
}

void ZMNumPowReal(ZMNum* target, const ZMNum* exponent) {
    double base = 0, power = 0;
    Ntod(target, &base);
    Ntod(exponent, &power);
    const int precision = currentPrecision();
    dtoN(pow(base, power), target, 20, precision + 1);
    // The exponent counts the digits before the point, so this many digits leaves `precision`
    // decimal places.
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
    // More digits than the exponent means a fraction, and more than nine places might not fit an
    // int; both go through double.
    if (digitsOf(exponent) > expByte || expByte > 9) {
        ZMNumPowReal(target, exponent);
        return;
    }
    int n = 0;
    NtoiDigits(exponent, &n);
    const bool negative = n < 0;
    int64_t k = negative ? -int64_t(n) : n;

    // The largest base whose k-th power still fits in 32 signed bits: 46340 squared is 2147395600,
    // below 2147483647. Entry 0 is never used, since a zero exponent has returned already.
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
    // Square and multiply over the bits of k: for k = 5 the target takes x, the second bit is
    // skipped, and x^4 completes x^5. The last squaring is left out because nothing would use it
    // and it could overflow the exponent.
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
