// The 8-to-7 decoder and the kernel's base64 decoder.
#include "kernel/base/encodings.h"

namespace {

constexpr int kGroup = 8;
constexpr int kData = 7;
constexpr unsigned char kKeepAll = 0x80;
constexpr unsigned char kLowFive = 0x1F;
constexpr char kPad = '.';

// 0..63 for a character of the alphabet, -1 for padding, -2 for anything else.
int b64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return c == kPad ? -1 : -2;
}

}  // namespace

int dec8to7(const unsigned char* src, int n, unsigned char* dst, int size) {
    if (n <= 0) return 0;
    const int groups = n / kGroup;
    const int rest = n % kGroup;
    // A short group carries one flag byte, so 11 input bytes give 7 + (3 - 1) = 9. The size is
    // checked before the first write.
    const int total = groups * kData + (rest > 0 ? rest - 1 : 0);
    if (!dst || total > size) return 0;
    unsigned char* out = dst;
    for (int g = 0; g < groups; ++g, src += kGroup) {
        const unsigned char flags = src[kData];
        for (int k = 0; k < kData; ++k) {
            const bool cut = flags != kKeepAll && (flags >> k & 1);
            *out++ = cut ? src[k] & kLowFive : src[k];
        }
    }
    if (rest > 0) {
        // The flags sit at the top of the byte, below bit 7: for r = 2, bit 5 governs byte 0 and
        // bit 6 governs byte 1. Bit 7 is not tested here.
        const int r = rest - 1;
        const unsigned char flags = src[r];
        for (int k = 0; k < r; ++k) {
            const bool cut = flags >> (kGroup - 1 - r + k) & 1;
            *out++ = cut ? src[k] & kLowFive : src[k];
        }
    }
    return total;
}

int b64Decode(const char* src, int n, unsigned char* dst, int size) {
    if (n <= 0 || n % 4 != 0 || !src) return 0;
    // Validate everything first, so that a bad text writes nothing.
    int total = 0;
    for (int g = 0; g < n; g += 4) {
        const bool last = g + 4 == n;
        int places = 4;
        for (int i = 0; i < 4; ++i) {
            const int v = b64Value(src[g + i]);
            if (v == -2) return 0;
            if (v == -1) {
                // At least two values must precede padding, because a single one holds six bits
                // and cannot fill a byte.
                if (!last || i < 2) return 0;
                if (places == 4) places = i;
            } else if (places != 4) {
                return 0;  // a value after padding
            }
        }
        // Four values give three bytes, three give two, and two give one.
        total += places - 1;
    }
    if (!dst || total > size) return 0;
    unsigned char* out = dst;
    // The text is known to be valid now. The low two bits of c1 go above the six of c0 and its
    // other four start the next byte; c2 is split four and two in the same way. The parts do not
    // overlap, so no sum passes 255.
    for (int g = 0; g < n; g += 4) {
        const int c0 = b64Value(src[g]);
        const int c1 = b64Value(src[g + 1]);
        const int c2 = b64Value(src[g + 2]);
        const int c3 = b64Value(src[g + 3]);
        *out++ = static_cast<unsigned char>(c0 + (c1 * 64 % 256));
        // Padding was accepted in the last group alone, so leaving the loop here skips no input.
        if (c2 < 0) break;
        *out++ = static_cast<unsigned char>(c1 / 4 + (c2 * 16 % 256));
        if (c3 < 0) break;
        *out++ = static_cast<unsigned char>((c2 / 16 + c3 * 4) % 256);
    }
    return total;
}
