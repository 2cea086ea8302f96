// What num_arith.cpp computes with: decimal digits as packed BCD in a 64-bit or 128-bit register
// (kernel/base/numdigits.h: position 0 the top nibble), nibble-parallel decimal addition (a
// difference is a sum with the ten's complement), and the conversions between BCD and binary
// that multiplication and division use (sixteen digits a 64-bit word, 10^16 a limb). Not for
// other files.
#pragma once

#include <stdint.h>

#include "kernel/base/numdigits.h"

namespace numbcd {

using zmlayout::NumDigits;

// ---- the two register widths -------------------------------------------------------------------
template <class R>
struct Reg {
    static constexpr int kPositions = int(sizeof(R)) * 2;
    // `nibble` in positions 1 .. kPositions - 1 (position 0 stays 0).
    static constexpr R repeat(unsigned nibble) {
        R v = 0;
        for (int i = 0; i < kPositions - 1; ++i) v = v << 4 | nibble;
        return v;
    }
    static constexpr R kSixes = repeat(6);
    static constexpr R kNines = repeat(9);
    static constexpr R kCarryBits = repeat(1) << 4;  // bit 0 of positions 0 .. kPositions - 2
    static constexpr R kPositionZero = R(0xF) << (4 * (kPositions - 1));
    static constexpr R kTenAtZero = R(10) << (4 * (kPositions - 1));
    static constexpr R kOnes = repeat(1) | R(1) << (4 * (kPositions - 1));  // 1 in every position

    // Masks from a table: positions 0 .. n - 1 (n = 0 .. kPositions), and 5 at position p.
    struct Tables {
        R first[kPositions + 1];
        R five[kPositions];
        constexpr Tables() : first(), five() {
            for (int n = 1; n <= kPositions; ++n)
                first[n] = first[n - 1] | R(0xF) << (4 * (kPositions - n));
            for (int p = 0; p < kPositions; ++p) five[p] = R(5) << (4 * (kPositions - 1 - p));
        }
    };
    static constexpr Tables kTables{};

    // The nibble of position p (0 .. kPositions - 1).
    static unsigned nibble(R v, int p) { return unsigned(v >> (4 * (kPositions - 1 - p))) & 0xF; }
    // One at position p.
    static R unit(int p) { return R(1) << (4 * (kPositions - 1 - p)); }
    // Keeps positions 0 .. n - 1 (all for n >= kPositions, none for n <= 0).
    static R keepFirst(R v, int n) {
        return v & kTables.first[n < 0 ? 0 : n > kPositions ? kPositions : n];
    }
    // Keeps positions 0 .. last.
    static R keep(R v, int last) { return keepFirst(v, last + 1); }
    static int leadingZeros(R v);   // nibbles; v != 0
    static int trailingZeros(R v);  // nibbles; v != 0

    // Nibble-parallel decimal addition. Position 0 takes the carry of position 1 in binary:
    // callers keep it 0 in both operands. A position of b may hold up to 10 (a ten's
    // complement's last): each position's sum stays below 20, one carry at most.
    static R add(R a, R b) {
        const R t1 = a + kSixes;
        const R t2 = t1 + b;
        const R carries = ~(t2 ^ t1 ^ b) & kCarryBits;
        return t2 - ((carries >> 2) | (carries >> 3));
    }
};

template <>
inline int Reg<uint64_t>::leadingZeros(uint64_t v) {
    return __builtin_clzll(v) / 4;
}
template <>
inline int Reg<uint64_t>::trailingZeros(uint64_t v) {
    return __builtin_ctzll(v) / 4;
}
template <>
inline int Reg<NumDigits>::leadingZeros(NumDigits v) {
    const uint64_t hi = uint64_t(v >> 64), lo = uint64_t(v);
    return hi ? __builtin_clzll(hi) / 4 : 16 + __builtin_clzll(lo) / 4;
}
template <>
inline int Reg<NumDigits>::trailingZeros(NumDigits v) {
    const uint64_t hi = uint64_t(v >> 64), lo = uint64_t(v);
    return lo ? __builtin_ctzll(lo) / 4 : 16 + __builtin_ctzll(hi) / 4;
}

using R64 = Reg<uint64_t>;
using R128 = Reg<NumDigits>;

// ---- BCD and binary --------------------------------------------------------------------------
// The value of sixteen BCD digits (right-aligned in the word).
inline uint64_t toBinary(uint64_t x) {
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) * 10 + (x & 0x0F0F0F0F0F0F0F0Full);
    x = ((x >> 8) & 0x00FF00FF00FF00FFull) * 100 + (x & 0x00FF00FF00FF00FFull);
    x = ((x >> 16) & 0x0000FFFF0000FFFFull) * 10000 + (x & 0x0000FFFF0000FFFFull);
    return (x >> 32) * 100000000ull + (x & 0xFFFFFFFFull);
}

// Eight BCD digits of x < 10^8, right-aligned: the halves, pairs and digits are split in lanes
// of one word by multiplications with reciprocals that are exact in their range.
inline uint64_t toBcd8(uint32_t x) {
    uint64_t t = uint64_t(x / 10000) << 32 | (x % 10000);     // two lanes < 10^4
    uint64_t q = ((t * 5243) >> 19) & 0x0000007F0000007Full;  // / 100, exact below 43,699
    t = q << 16 | (t - q * 100);                              // four lanes < 100
    q = ((t * 103) >> 10) & 0x000F000F000F000Full;            // / 10, exact below 179
    t = q << 8 | (t - q * 10);                                // eight lanes, one digit each
    t = (t | t >> 4) & 0x00FF00FF00FF00FFull;
    t = (t | t >> 8) & 0x0000FFFF0000FFFFull;
    return (t | t >> 16) & 0x00000000FFFFFFFFull;
}

// Sixteen BCD digits of x < 10^16.
inline uint64_t toBcd16(uint64_t x) {
    return toBcd8(uint32_t(x / 100000000)) << 32 | toBcd8(uint32_t(x % 100000000));
}

inline constexpr uint64_t kLimb = 10000000000000000ull;  // 10^16

// n / d and n % d for a quotient below 2^64.
inline uint64_t divmod(unsigned __int128 n, uint64_t d, uint64_t* rem) {
#if defined(__x86_64__)
    uint64_t q, r;
    __asm__("divq %4"
            : "=a"(q), "=d"(r)
            : "a"(uint64_t(n)), "d"(uint64_t(n >> 64)), "rm"(d)
            : "cc");
    *rem = r;
    return q;
#else
    *rem = uint64_t(n % d);
    return uint64_t(n / d);
#endif
}

// Thirty-two BCD digits of x < 10^32, right-aligned.
inline NumDigits toBcd32(unsigned __int128 x) {
    uint64_t hi, lo;
    if (uint64_t(x >> 64) == 0) {
        hi = uint64_t(x) / kLimb;
        lo = uint64_t(x) % kLimb;
    } else {
        hi = divmod(x, kLimb, &lo);
    }
    return NumDigits(toBcd16(hi)) << 64 | toBcd16(lo);
}

inline constexpr uint64_t kPow10[20] = {1ull,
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

}  // namespace numbcd
