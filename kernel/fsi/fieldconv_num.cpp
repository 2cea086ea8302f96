// Digit strings of 4GL numbers for the field conversions.
#include "kernel/fsi/fieldconv_num.h"

#include <string.h>

#include "kernel/base/zmnum.h"

using namespace zmlayout;

namespace fieldnum {

// Works on a rounded copy, so `value` stays as it is and the range test below sees any carry from
// the rounding. 12.5 with 3 integer digits and 2 places has the digits 1, 2, 5 and exponent 2; j
// then runs from -1 to 3 and gives "01250".
bool toDigits(const ZMNum* value, int intDigits, int places, char* out, bool* negative) {
    ZMNumBuffer<kNumMaxDigits> copy;
    ZMNumMove(copy.get(), value);
    ZMNumRound(copy.get(), places);
    const ZMNum* v = copy.get();
    *negative = numNegative(v) && !numIsZero(v);
    const int count = numCount(v);
    const int exponent = numIsZero(v) ? 0 : numExponent(v);
    if (count > 0 && exponent > intDigits) return false;
    const int total = intDigits + places;
    for (int i = 0; i < total; ++i) {
        // Output position i has the power intDigits - 1 - i; the number's digit j the power
        // exponent - 1 - j.
        const int j = exponent - intDigits + i;
        out[i] = static_cast<char>('0' + (j >= 0 && j < count ? numDigit(v, j) : 0));
    }
    return true;
}

// Each leading zero is dropped and lowers the exponent by one: "00125" with 2 places starts at
// exponent 3, ends at 1 and keeps 1, 2, 5, which is 1.25.
void fromDigits(ZMNum* target, const char* digits, int count, int places, bool negative,
                bool raw) {
    ZMNumBuffer<kNumMaxDigits> value;
    ZMNum* v = value.get();
    int at = 0;
    int exponent = count - places;
    bool rounded = false;
    for (int i = 0; i < count; ++i) {
        const int d = raw ? digits[i] : digits[i] - '0';
        if (at == 0 && d == 0) {
            --exponent;
            continue;
        }
        if (at == kNumMaxDigits) {
            // The first digit beyond the 22 kept: round half up on it.
            numSetCount(v, at);
            numSetExponent(v, exponent < -127 ? -127 : exponent > 127 ? 127 : exponent);
            // The exponent counts from the first kept digit, so the digits dropped here do not
            // change it. Count and exponent are set before this call because it needs a complete
            // number in v.
            if (d >= 5) ZMNumRoundUp(v);
            rounded = true;
            break;
        }
        numSetDigit(v, at++, d);
    }
    // No digit but zeros (or none at all): the sign is dropped, so "-000" becomes a plain zero.
    if (at == 0) {
        ZMNumSetZero(target);
        return;
    }
    if (!rounded) {
        numSetCount(v, at);
        numSetExponent(v, exponent < -127 ? -127 : exponent > 127 ? 127 : exponent);
    }
    numSetSign(v, negative);
    ZMNumNorm(v);
    ZMNumMove(target, v);
}

bool parse(const unsigned char* text, int length, char point, ZMNum* target) {
    char digits[kMaxImageDigits];
    int count = 0, places = 0;
    bool negative = false, sign = false, seenPoint = false, anyDigit = false, ended = false;
    int i = 0;
    while (i < length && text[i] == ' ') ++i;
    for (; i < length; ++i) {
        const unsigned char c = text[i];
        if (c == ' ') {
            ended = true;
            continue;
        }
        // After a blank only a sign may still follow: "12 -" is -12, while "1 2" and "- 5" are
        // refused.
        if (ended && !(c == '-' || c == '+')) return false;
        if (c == '+' || c == '-') {
            if (sign) return false;
            sign = true;
            negative = c == '-';
            if (anyDigit || seenPoint) ended = true;  // a sign behind ends the number
        } else if (c >= '0' && c <= '9') {
            if (ended) return false;
            anyDigit = true;
            if (count < kMaxImageDigits) {
                digits[count++] = static_cast<char>(c);
                if (seenPoint) ++places;
            }
        } else if ((c == '.' || c == static_cast<unsigned char>(point)) && !seenPoint && !ended) {
            seenPoint = true;
        } else {
            return false;
        }
    }
    if (!anyDigit) {
        // A lone sign or point is refused; what remains here is an empty or blank text.
        if (sign || seenPoint) return false;
        ZMNumSetZero(target);
        return true;
    }
    fromDigits(target, digits, count, places, negative);
    return true;
}

int format(const ZMNum* value, char point, char* out, int size) {
    // With exponents held to -127 to 127, as fromDigits does, the longest text is a sign, "0", the
    // point, 127 zeros and the digits, well inside this buffer.
    char text[2 * kNumMaxDigits + 300];
    int n = 0;
    if (numIsZero(value)) {
        text[n++] = '0';
    } else {
        const int count = numCount(value);
        const int exponent = numExponent(value);
        if (numNegative(value)) text[n++] = '-';
        if (exponent <= 0) {
            text[n++] = '0';
            text[n++] = point;
            for (int i = 0; i < -exponent; ++i) text[n++] = '0';
            for (int j = 0; j < count; ++j) text[n++] = static_cast<char>('0' + numDigit(value, j));
        } else {
            // Positions behind the stored digits are zeros: the digits 1, 2 with exponent 3 give
            // "120".
            for (int j = 0; j < exponent; ++j) {
                text[n++] = static_cast<char>('0' + (j < count ? numDigit(value, j) : 0));
            }
            if (count > exponent) {
                text[n++] = point;
                for (int j = exponent; j < count; ++j) {
                    text[n++] = static_cast<char>('0' + numDigit(value, j));
                }
            }
        }
    }
    // The text is built locally first, so `out` is untouched when it is too long. No terminator is
    // written.
    if (n > size) return -1;
    memcpy(out, text, size_t(n));
    return n;
}

bool toScaled(const ZMNum* value, int places, int64_t* out) {
    char digits[kMaxImageDigits];
    bool negative = false;
    // The range of `places` is tested first because 18 - places becomes a digit count. The result
    // has exactly 18 digits, and their largest value, 10^18 - 1, fits an int64_t. 1.5 with 2
    // places gives 150.
    if (places < 0 || places > 18 || !toDigits(value, 18 - places, places, digits, &negative)) {
        return false;
    }
    int64_t v = 0;
    for (int i = 0; i < 18; ++i) v = v * 10 + (digits[i] - '0');
    *out = negative ? -v : v;
    return true;
}

void fromScaled(ZMNum* target, int64_t scaled, int places) {
    char digits[24];
    const bool negative = scaled < 0;
    // Negated as unsigned, since the smallest int64_t has no positive counterpart. The magnitude
    // has at most 20 digits, which fit the 24 bytes.
    uint64_t u = negative ? 0 - uint64_t(scaled) : uint64_t(scaled);
    int n = 0;
    char reversed[24];
    // Runs once even for 0, so fromDigits gets the digit "0".
    do {
        reversed[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
    fromDigits(target, digits, n, places, negative);
}

}  // namespace fieldnum
