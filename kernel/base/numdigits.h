// The digit nibbles of a ZMNum (layout.h) as one register: position p (0 = the first digit) is
// the nibble at bits 124 - 4p .. 127 - 4p of a 128-bit value, or 60 - 4p .. 63 - 4p of a 64-bit
// one. Reads and writes take whole bytes with a few fixed-size loads and stores (overlapping
// where the length is odd), never a byte loop, and never touch a byte outside the number.
#pragma once

#include <stdint.h>
#include <string.h>

#include "kernel/base/layout.h"

namespace zmlayout {

using NumDigits = unsigned __int128;

namespace numdigits_detail {

inline uint64_t be64(const unsigned char* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline uint32_t be32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline uint16_t be16(const unsigned char* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}
inline void putBe64(unsigned char* p, uint64_t v) {
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}
inline void putBe32(unsigned char* p, uint32_t v) {
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}
inline void putBe16(unsigned char* p, uint16_t v) {
    v = __builtin_bswap16(v);
    memcpy(p, &v, 2);
}

}  // namespace numdigits_detail

// Writes the top k (0..8) bytes of v at p.
inline void numStoreTop(unsigned char* p, int k, uint64_t v) {
    using namespace numdigits_detail;
    if (k >= 8) {
        putBe64(p, v);
    } else if (k >= 4) {
        putBe32(p, uint32_t(v >> 32));
        putBe32(p + k - 4, uint32_t(v >> (8 * (8 - k))));
    } else if (k >= 2) {
        putBe16(p, uint16_t(v >> 48));
        putBe16(p + k - 2, uint16_t(v >> (8 * (8 - k))));
    } else if (k == 1) {
        p[0] = static_cast<unsigned char>(v >> 56);
    }
}

// Keeps positions 0 .. last of a 64-bit register (all for last >= 15, none below 0).
inline uint64_t numKeep64(uint64_t v, int last) {
    if (last >= 15) return v;
    if (last < 0) return 0;
    return v & ~(~uint64_t(0) >> (4 * (last + 1)));
}
// The same for a 128-bit register (all for last >= 31).
inline NumDigits numKeep(NumDigits v, int last) {
    if (last >= 31) return v;
    if (last < 0) return 0;
    return v & ~(~NumDigits(0) >> (4 * (last + 1)));
}

// The k (0..8) digit bytes of n from byte `from` of its digits, as the top bytes of a 64-bit
// value (the rest 0). One load of the eight (or four) bytes that end with them: those before
// them are the number's own, earlier digits or its four header bytes.
[[gnu::always_inline]] inline uint64_t numLoadDigitBytes(const ZMNum* n, int from, int k) {
    using namespace numdigits_detail;
    const unsigned char* end = bytes(n) + kNumDigits + from + k;
    if (k == 0) return 0;
    if (from + k >= 4) return be64(end - 8) << (8 * (8 - k));
    return (uint64_t(be32(end - 4)) << 32) << (8 * (4 - k));
}

// The first `count` digits of n (positions from 16 on are dropped) at positions 0 .. count - 1,
// the rest 0. Reads no byte outside the number.
[[gnu::always_inline]] inline uint64_t numLoadDigits64(const ZMNum* n, int count) {
    return numKeep64(numLoadDigitBytes(n, 0, count < 16 ? (count + 1) / 2 : 8), count - 1);
}

// The first `count` digits of n (positions from 32 on are dropped) at positions 0 .. count - 1.
[[gnu::always_inline]] inline NumDigits numLoadDigits(const ZMNum* n, int count) {
    if (count <= 16) return NumDigits(numLoadDigits64(n, count)) << 64;
    const int nbytes = count < 32 ? (count + 1) / 2 : 16;
    return NumDigits(numdigits_detail::be64(bytes(n) + kNumDigits)) << 64 |
           numKeep64(numLoadDigitBytes(n, 8, nbytes - 8), count - 17);
}

// Writes every digit byte of n (numDigitBytes of its capacity) from the register: positions 0
// .. 2 * bytes - 1, bytes beyond the register's 16 as 0.
[[gnu::always_inline]] inline void numStoreDigits(ZMNum* n, NumDigits v) {
    unsigned char* d = bytes(n) + kNumDigits;
    const int nbytes = numDigitBytes(numCapacity(n));
    if (nbytes <= 8) {
        numStoreTop(d, nbytes, uint64_t(v >> 64));
        return;
    }
    numdigits_detail::putBe64(d, uint64_t(v >> 64));
    if (nbytes <= 16) {
        // The eight bytes that end with the last: those before it again as just written.
        numdigits_detail::putBe64(d + nbytes - 8, uint64_t(v >> (8 * (16 - nbytes))));
        return;
    }
    numdigits_detail::putBe64(d + 8, uint64_t(v));
    memset(d + 16, 0, size_t(nbytes - 16));
}

// The same from a 64-bit register (positions 16 and on are 0).
[[gnu::always_inline]] inline void numStoreDigits64(ZMNum* n, uint64_t v) {
    unsigned char* d = bytes(n) + kNumDigits;
    const int nbytes = numDigitBytes(numCapacity(n));
    if (nbytes <= 8) {
        numStoreTop(d, nbytes, v);
        return;
    }
    numdigits_detail::putBe64(d, v);
    if (nbytes <= 16) {
        // The eight bytes that end with the last: those before it again as just written.
        numdigits_detail::putBe64(d + nbytes - 8,
                                  uint64_t((NumDigits(v) << 64) >> (8 * (16 - nbytes))));
        return;
    }
    memset(d + 8, 0, size_t(nbytes - 8));
}

}  // namespace zmlayout
