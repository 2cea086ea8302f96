// For tests: the number operations done the slow way, one digit cell at a time, as the model
// the arithmetic of num_arith.cpp and zmnum.cpp must match byte for byte (results, rounding,
// errors). Valid numbers only (capacity 1..22, count within it). Errors go to the numbered-error
// reporter as in the kernel.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"

namespace numref {

using namespace zmlayout;

inline int digitsOf(const ZMNum* n) { return std::min(numCount(n), numCapacity(n)); }

inline std::vector<int> cellsOf(const ZMNum* n) {
    std::vector<int> c(static_cast<size_t>(digitsOf(n)));
    for (size_t i = 0; i < c.size(); ++i) c[i] = numDigit(n, int(i));
    return c;
}

inline void setZero(ZMNum* n) {
    memset(bytes(n) + 1, 0, size_t(numSize(numCapacity(n)) - 1));
    numSetExponent(n, kNumZeroExponent);
}

// Writes cells (no leading zero, at most the capacity) with trailing zeros dropped.
inline void store(ZMNum* n, bool negative, int exponent, std::vector<int> cells) {
    while (!cells.empty() && cells.back() == 0) cells.pop_back();
    if (cells.empty()) {
        setZero(n);
        return;
    }
    memset(bytes(n) + kNumDigits, 0, size_t(numDigitBytes(numCapacity(n))));
    for (size_t i = 0; i < cells.size(); ++i) numSetDigit(n, int(i), cells[i]);
    numSetCount(n, int(cells.size()));
    numSetSign(n, negative);
    numSetExponent(n, exponent);
}

// Adds one unit at the last of `cells`; answers whether it carried out of the first.
inline bool roundUp(std::vector<int>& cells) {
    for (size_t i = cells.size(); i-- > 0;) {
        if (cells[i] != 9) {
            ++cells[i];
            return false;
        }
        cells[i] = 0;
    }
    cells.assign(1, 1);
    return true;
}

// Keeps the target's capacity of cells, rounded half up on the next one (a carry out of the
// first raises the exponent, error 28 past 127), and stores them.
inline void cutAndStore(ZMNum* target, bool negative, int exponent, std::vector<int> cells) {
    const size_t k = size_t(numCapacity(target));
    const bool up = cells.size() > k && cells[k] >= 5;
    if (cells.size() > k) cells.resize(k);
    if (up && roundUp(cells) && ++exponent > 127) {
        baseSysError(28);
        exponent = 127;
    }
    store(target, negative, exponent, cells);
}

// The packing rule: leading zeros go (each lowers the exponent), the exponent is brought into
// -127..127 (error 28), the capacity's digits are kept and rounded half up on the next one,
// a carry out of the first digit raises the exponent (error 28 past 127).
inline void pack(ZMNum* target, bool negative, int exponent, std::vector<int> cells) {
    size_t first = 0;
    while (first < cells.size() && cells[first] == 0) ++first;
    if (first == cells.size()) {
        setZero(target);
        return;
    }
    cells.erase(cells.begin(), cells.begin() + long(first));
    exponent -= int(first);
    if (exponent < -127 || exponent > 127) {
        baseSysError(28);
        exponent = exponent < -127 ? -127 : 127;
    }
    cutAndStore(target, negative, exponent, cells);
}

// ZMNumMove: the source's digits cut to the target's capacity, rounded half up.
inline void move(ZMNum* target, const ZMNum* source) {
    if (target == source) return;
    std::vector<int> cells = cellsOf(source);
    if (cells.empty()) {
        setZero(target);
        return;
    }
    cutAndStore(target, numNegative(source), numExponent(source), cells);
}

// Magnitude comparison of two cell strings of the same length.
inline int compareCells(const std::vector<int>& a, const std::vector<int>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// Target + (operand, its sign inverted when flip): both placed on positions 0 .. m + 1 below
// the larger exponent (position 0 takes the carry), digits past position m + 1 dropped.
inline void add(ZMNum* target, const ZMNum* operand, bool flip) {
    if (digitsOf(operand) == 0) return;
    const bool opNegative = numNegative(operand) != flip;
    if (numIsZero(target)) {
        move(target, operand);
        if (flip && !numIsZero(target)) numSetSign(target, opNegative);
        return;
    }
    const int m = numCapacity(target);
    const int top = std::max(numExponent(target), numExponent(operand));
    auto place = [&](const ZMNum* n) {
        std::vector<int> cells(size_t(m + 2), 0);
        const int start = 1 + top - numExponent(n);
        for (int i = 0; i < digitsOf(n); ++i) {
            if (start + i <= m + 1) cells[size_t(start + i)] = numDigit(n, i);
        }
        return cells;
    };
    std::vector<int> a = place(target), b = place(operand);
    bool negative = numNegative(target);
    std::vector<int> r(a.size(), 0);
    if (numNegative(target) == opNegative) {
        int carry = 0;
        for (size_t i = a.size(); i-- > 0;) {
            const int s = a[i] + b[i] + carry;
            r[i] = s % 10;
            carry = s / 10;
        }
    } else {
        if (compareCells(a, b) < 0) {
            std::swap(a, b);
            negative = !negative;
        }
        int borrow = 0;
        for (size_t i = a.size(); i-- > 0;) {
            int d = a[i] - b[i] - borrow;
            borrow = d < 0;
            r[i] = d < 0 ? d + 10 : d;
        }
    }
    pack(target, negative, top + 1, r);
}

inline void sub(ZMNum* target, const ZMNum* operand) {
    if (target == operand) {
        setZero(target);
        return;
    }
    add(target, operand, true);
}

// The exact product of the two digit strings in a + b cells.
inline void mul(ZMNum* target, const ZMNum* operand) {
    if (numIsZero(target)) return;
    if (numIsZero(operand)) {
        setZero(target);
        return;
    }
    const std::vector<int> a = cellsOf(target), b = cellsOf(operand);
    std::vector<int> p(a.size() + b.size(), 0);
    for (size_t i = a.size(); i-- > 0;) {
        int carry = 0;
        for (size_t j = b.size(); j-- > 0;) {
            const int s = p[i + j + 1] + a[i] * b[j] + carry;
            p[i + j + 1] = s % 10;
            carry = s / 10;
        }
        p[i] += carry;
    }
    pack(target, numNegative(target) != numNegative(operand),
         numExponent(target) + numExponent(operand), p);
}

// Long division of the dividend's digits (then zeros) by the divisor's, one quotient digit per
// stream digit; quotient position 0 is stream digit nb - 1. m digits are kept, plus a guard digit
// that rounds them when the divisor has two digits or more (one digit truncates).
inline void div(ZMNum* target, const ZMNum* divisor) {
    if (numIsZero(divisor)) {
        baseSysError(24);
        return;
    }
    if (numIsZero(target)) return;
    const int m = numCapacity(target);
    const std::vector<int> a = cellsOf(target), b = cellsOf(divisor);
    const int nb = int(b.size());
    const int guard = nb > 1 ? 1 : 0;
    const int total = nb + m + guard;
    unsigned __int128 divisorValue = 0, rem = 0;
    for (int d : b) divisorValue = divisorValue * 10 + unsigned(d);
    std::vector<int> out(static_cast<size_t>(total));
    for (int j = 0; j < total; ++j) {
        rem = rem * 10 + unsigned(j < int(a.size()) ? a[size_t(j)] : 0);
        out[size_t(j)] = int(rem / divisorValue);
        rem %= divisorValue;
    }
    const int positions = m + (out[size_t(nb - 1)] == 0 ? 1 : 0);
    std::vector<int> q(out.begin() + (nb - 1), out.begin() + (nb - 1 + positions + guard));
    pack(target, numNegative(target) != numNegative(divisor),
         numExponent(target) - numExponent(divisor) + 1, q);
}

// Sign bytes, then exponent, then the digits up to the shorter count, then the counts.
inline int compare(const ZMNum* left, const ZMNum* right) {
    const int signL = bytes(left)[kNumSign], signR = bytes(right)[kNumSign];
    if (signL != signR) return signR - signL;
    const int order = signL == 0 ? 1 : -1;
    if (numExponent(left) != numExponent(right))
        return numExponent(left) > numExponent(right) ? order : -order;
    const int n = std::min(numCount(left), numCount(right));
    for (int i = 0; i < n; ++i) {
        if (numDigit(left, i) != numDigit(right, i))
            return numDigit(left, i) > numDigit(right, i) ? order : -order;
    }
    if (numCount(left) != numCount(right)) return numCount(left) > numCount(right) ? order : -order;
    return 0;
}

// ZMNumRound: the first exponent + places digits kept, rounded half up on the next.
inline void round(ZMNum* n, int places) {
    if (numIsZero(n)) return;
    const int keep = numExponent(n) + places;
    if (keep < 0) {
        setZero(n);
        return;
    }
    std::vector<int> cells = cellsOf(n);
    if (size_t(keep) >= cells.size()) return;
    const bool up = cells[size_t(keep)] >= 5;
    cells.resize(size_t(keep));
    int exponent = numExponent(n);
    if (up && roundUp(cells) && ++exponent > 127) {
        baseSysError(28);
        exponent = 127;
    }
    store(n, numNegative(n), exponent, cells);
}

}  // namespace numref
