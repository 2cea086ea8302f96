/*
 * Converts decimal numbers between integers, text, a packed byte form and decValue, which holds
 * base-100 digits, a sign (1 positive, 0 negative, -1 null) and an exponent: the value is
 * 0.d1d2... x 100^exponent. Integers, text and packed bytes reach decValue through decFromDigits,
 * which normalises and rounds. In the other direction decCvt makes a rounded digit string and a
 * decimal point position, from which decToText and decToExpText lay out their fields. Its result
 * lives in one buffer per thread, so it lasts only until that thread's next conversion or
 * decFreeBuf.
 */
#include "kernel/srck/values/decimal.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

// The thread's conversion buffer: at least 80 characters (plus 2), grown on demand.
struct ConvBuffer {
    std::unique_ptr<char[]> data;
    int size = 0;
};
thread_local ConvBuffer tConv;

// Growing frees the old block without copying it, so pointers from earlier conversions die here.
// If the allocation fails, the old buffer stays in place and the caller gets null.
char* convBuffer(int needed) {
    if (needed < 80) needed = 80;
    needed += 2;
    if (tConv.size < needed) {
        char* fresh = new (std::nothrow) char[size_t(needed)];
        if (!fresh) return nullptr;
        tConv.data.reset(fresh);
        tConv.size = needed;
    }
    return tConv.data.get();
}

// Exponent -64 with no digits is the one form of zero that decIsZero recognises.
void setZero(decValue* d) {
    d->exponent = -64;
    d->sign = 1;
    d->ndigits = 0;
}

// Null has no digits either; the sign -1 marks it, and exponent 0 keeps decIsZero from taking it
// for zero.
void setNull(decValue* d) {
    d->exponent = 0;
    d->sign = -1;
    d->ndigits = 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Adds one to the last of `count` digits, the carry running through 99s. Returns true when the
// carry ran out of the first digit (every digit is then 0).
bool incrementDigits(uint8_t* digits, int count) {
    for (int i = count - 1; i >= 0; --i) {
        if (digits[i] < 99) {
            ++digits[i];
            return false;
        }
        digits[i] = 0;
    }
    return true;
}

}  // namespace

// Brings the digits into normal form, with no zero digit at either end. For example {0, 12, 50, 0}
// with exponent 3 becomes {12, 50} with exponent 2, both 1250. When the exponent leaves -64 .. 63
// it is clamped, the digits are kept, and only the return code tells the caller.
int decFromDigits(decValue* d, int sign, int exponent, const uint8_t* digits, int count) {
    if (sign == -1) {
        setNull(d);
        return 0;
    }
    int first = 0;
    while (first < count && digits[first] == 0) {
        ++first;
        --exponent;
    }
    int last = count;
    while (last > first && digits[last - 1] == 0) --last;
    int n = last - first;
    if (n == 0) {
        setZero(d);
        return 0;
    }
    // The kept digits start at work[1], so work[n] is the n-th digit in the trimming loop below.
    uint8_t work[kDecMaxDigits + 1];
    const int kept = n > kDecMaxDigits ? kDecMaxDigits : n;
    memcpy(work + 1, digits + first, size_t(kept));
    work[0] = 0;
    // A base-100 digit of 50 or more is at least half a unit of the digit before it, so looking at
    // one digit is enough to round half away from zero.
    if (n > kDecMaxDigits && digits[first + kDecMaxDigits] >= 50) {
        if (incrementDigits(work + 1, kept)) {
            work[1] = 1;  // 99..99 + 1: one digit 1, one power higher
            ++exponent;
        }
    }
    n = kept;
    while (n > 0 && work[n] == 0) --n;  // rounding may leave trailing zeros
    memcpy(d->digits, work + 1, size_t(n));
    d->ndigits = int16_t(n);
    d->sign = int16_t(sign ? 1 : 0);
    if (exponent < -64) {
        d->exponent = -64;
        return DEC_UNDERFLOW;
    }
    if (exponent >= 64) {
        d->exponent = 63;
        return DEC_OVERFLOW;
    }
    d->exponent = int16_t(exponent);
    return 0;
}

// INT32_MIN stands for null, which also keeps the negation below from overflowing. Five base-100
// digits hold any other value: 1234 gives {0, 0, 0, 12, 34} with exponent 5, normalised to {12,
// 34} with exponent 2.
int decFromInt(int32_t value, decValue* d) {
    if (value == INT32_MIN) {
        setNull(d);
        return 0;
    }
    uint32_t v = value < 0 ? uint32_t(-value) : uint32_t(value);
    uint8_t digits[5];
    for (int i = 4; i >= 0; --i) {
        digits[i] = uint8_t(v % 100);
        v /= 100;
    }
    return decFromDigits(d, value < 0 ? 0 : 1, 5, digits, 5);
}

// Only here does -32768 mean null; decFromInt treats it as an ordinary number.
int decFromShortOrNull(int value, decValue* d) {
    if (value == -32768) {
        setNull(d);
        return 0;
    }
    return decFromInt(value, d);
}

// Reads an optional sign, then either a hexadecimal integer or a decimal number with an optional
// exponent. Blank text gives null, while malformed text gives zero and DEC_BADTEXT. A NUL or line
// end finishes the text even before length is reached.
int decFromText(const char* text, int length, decValue* d) {
    int i = 0;
    while (i < length && isBlank(text[i])) ++i;
    if (i >= length || text[i] == '\0' || isLineEnd(text[i])) {
        setNull(d);
        return 0;
    }
    int sign = 1;
    if (text[i] == '+' || text[i] == '-') sign = text[i++] == '-' ? 0 : 1;
    auto bad = [d] {
        setZero(d);
        return DEC_BADTEXT;
    };
    auto atEnd = [&](int j) {
        while (j < length && isBlank(text[j])) ++j;
        return j >= length || text[j] == '\0' || isLineEnd(text[j]);
    };
    // The number must follow the sign directly, so "- 5" is refused.
    if (i >= length || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) return bad();

    if (text[i] == '0' && i + 1 < length && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        i += 2;
        int64_t value = 0;
        int hexDigits = 0;
        for (int h; i < length && (h = hexValue(text[i])) >= 0; ++i, ++hexDigits) {
            value = value * 16 + h;
            // Checked after each digit, so value cannot overflow its 64 bits. The limit also keeps
            // "-0x..." from producing INT32_MIN, which decFromInt would turn into null.
            if (value > INT32_MAX) {
                setZero(d);
                return DEC_OVERFLOW;
            }
        }
        if (hexDigits == 0 || !atEnd(i)) return bad();
        return decFromInt(int32_t(sign ? value : -value), d);
    }

    // Significant decimal digits (at most 32 kept) and the decimal exponent: value =
    // 0.D1 D2 ... x 10^e10.
    char dec[32 + 2];
    int ndec = 0;
    int e10 = 0;
    bool point = false;
    for (; i < length; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // Leading zeros are not stored, but after the point each one lowers the exponent:
            // "0.05" gives digit 5 with e10 = -1.
            if (ndec == 0 && c == '0') {
                if (point) --e10;
                continue;
            }
            // Digits past the 32nd are cut off without rounding, yet before the point they still
            // raise the exponent, so the magnitude stays right.
            if (ndec < 32) dec[ndec++] = c;
            if (!point) ++e10;
        } else if (c == ',') {
            // Commas are skipped anywhere in the integer part, whatever their spacing, but are
            // refused after the point.
            if (point) return bad();
        } else if (c == '.') {
            if (point) return bad();
            point = true;
        } else {
            break;
        }
    }
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        int exp = 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (exp < 100000) exp = exp * 10 + (text[i] - '0');  // far out of range already
        }
        e10 += negative ? -exp : exp;
    }
    if (!atEnd(i)) return bad();
    if (ndec == 0) {
        setZero(d);
        return 0;
    }
    // Group into base-100 digits so that the point falls between two groups.
    char grouped[32 + 2];
    int ng = 0;
    // An odd e10 takes a leading zero to make it even. "123.4" has digits 1234 and e10 = 3; it
    // becomes "01234" with e10 = 4, is padded to "012340", and gives {1, 23, 40} with exponent 2.
    if (e10 % 2 != 0) {
        grouped[ng++] = '0';
        ++e10;
    }
    memcpy(grouped + ng, dec, size_t(ndec));
    ng += ndec;
    if (ng % 2 != 0) grouped[ng++] = '0';
    // 32 digits plus one zero at each end make 34 characters, hence at most 17 digits.
    uint8_t digits[17];
    const int count = decTextToDigits(grouped, ng, digits);
    return decFromDigits(d, sign, e10 / 2, digits, count);
}

// Turns the digits of a magnitude into the complement stored for negative numbers, and back again
// when applied twice. The last nonzero digit is taken from 100, those before it from 99, and
// trailing zeros stay: {12, 50, 0} becomes {87, 50, 0}.
void decComplement(uint8_t* bytes, int count) {
    int last = count - 1;
    while (last >= 0 && bytes[last] == 0) --last;
    if (last < 0) return;
    bytes[last] = uint8_t(100 - bytes[last]);
    for (int i = 0; i < last; ++i) bytes[i] = uint8_t(99 - bytes[i]);
}

// Undoes decStore. Two leading zero bytes, or a single zero byte when n is 1, mean null. Any n is
// accepted: decFromDigits rounds what exceeds its digit limit.
int decLoad(const uint8_t* bytes, int n, decValue* d) {
    if (n <= 0 || (bytes[0] == 0 && (n < 2 || bytes[1] == 0))) {
        setNull(d);
        return 0;
    }
    uint8_t head = bytes[0];
    const int count = n - 1;
    std::unique_ptr<uint8_t[]> digits(new uint8_t[size_t(count > 0 ? count : 1)]);
    memcpy(digits.get(), bytes + 1, size_t(count));
    const bool positive = (head & 0x80) != 0;
    if (!positive) {
        decComplement(digits.get(), count);
        // A negative number also has its seven exponent bits inverted; the sign bit stays clear.
        head = uint8_t((head & 0x80) | (~head & 0x7F));
    }
    return decFromDigits(d, positive ? 1 : 0, (head & 0x7F) - 64, digits.get(), count);
}

// Byte 0 holds the sign bit and exponent + 64, the rest the digits. In 4 bytes, 1234 is stored as
// 0xC2, 12, 34, 0 and -1234 as 0x3D, 87, 66, 0. Null is all zeros, left by the memset.
void decStore(const decValue* d, uint8_t* bytes, int n) {
    if (n <= 0) return;
    memset(bytes, 0, size_t(n));
    if (d->sign == -1) return;
    int head = d->exponent + 64;
    const int room = n - 1;
    const int fit = d->ndigits < room ? d->ndigits : room;
    memcpy(bytes + 1, d->digits, size_t(fit));
    // Rounds half up on the first digit that does not fit. At the top exponent a carry out of
    // the first digit would need exponent 64, which byte 0 cannot hold (it would reach the sign
    // bit): only there the cut digits (all 99) stay as they are.
    const bool carriesOut =
        std::all_of(bytes + 1, bytes + 1 + room, [](uint8_t b) { return b == 99; });
    if (d->ndigits > room && d->digits[room] >= 50 && !(carriesOut && head == 127)) {
        if (incrementDigits(bytes + 1, room)) {
            // After a full carry the digits are all 0, so a leading 1 and a head one higher
            // restore the value. With n = 1 there is no digit byte to set.
            if (room > 0) bytes[1] = 1;
            ++head;
        }
    }
    // The complement must come after rounding, which works on the magnitude.
    if (d->sign == 1) {
        bytes[0] = uint8_t(0x80 | head);
    } else {
        decComplement(bytes + 1, room);
        bytes[0] = uint8_t(~head & 0x7F);
    }
}

bool decIsZero(const decValue* d) { return d->ndigits <= 0 && d->exponent == -64; }

// Writes two characters per digit (5 gives "05") and no terminating NUL.
void decDigitsToText(const uint8_t* digits, int count, char* text) {
    for (int i = 0; i < count; ++i) {
        text[2 * i] = char('0' + digits[i] / 10);
        text[2 * i + 1] = char('0' + digits[i] % 10);
    }
}

// An odd last character counts as tens, so "123" gives 12 and 30. The characters are not checked,
// so callers must pass only decimal digits.
int decTextToDigits(const char* text, int length, uint8_t* digits) {
    int n = 0;
    for (int i = 0; i < length; i += 2, ++n) {
        const int tens = text[i] - '0';
        const int units = i + 1 < length ? text[i + 1] - '0' : 0;
        digits[n] = uint8_t(tens * 10 + units);
    }
    return n;
}

// Returns digits with an implied point: the value is 0.text x 10^position. k counts decimal places
// when fixed is set, otherwise significant digits. For 12.345 with fixed and k = 2 the result is
// "1235" with position 2. Null gives k blanks.
const char* decCvt(const decValue* d, int k, int* position, int* negative, int fixed) {
    int pos = 0, neg = 0;
    const char* result = nullptr;
    if (d->sign == -1) {
        char* buf = convBuffer(k > 0 ? k : 0);
        if (buf) {
            const int n = k > 0 ? k : 0;
            memset(buf, ' ', size_t(n));
            buf[n] = '\0';
            result = buf;
        }
    } else {
        neg = d->sign == 0;
        char digits[2 * kDecMaxDigits];
        int nd = 2 * d->ndigits;
        decDigitsToText(d->digits, d->ndigits, digits);
        const char* text = digits;
        // The exponent -64 of zero is only a marker; used as a number it would put the point at
        // -128.
        pos = d->ndigits > 0 ? 2 * d->exponent : 0;
        // A first base-100 digit below 10 brings a leading '0'. Dropping it moves the point: 5 is
        // "05" with position 2, then "5" with position 1.
        if (nd > 0 && text[0] == '0') {
            ++text;
            --nd;
            --pos;
        }
        int length = fixed ? k + pos : k;
        if (length < 0) length = 0;
        // The extra character is for a carry that lengthens a fixed result.
        char* buf = convBuffer(length + 1);
        if (buf) {
            if (nd <= length) {
                memcpy(buf, text, size_t(nd));
                memset(buf + nd, '0', size_t(length - nd));
            } else {
                memcpy(buf, text, size_t(length));
                if (text[length] >= '5') {
                    int i = length - 1;
                    while (i >= 0 && buf[i] == '9') buf[i--] = '0';
                    if (i >= 0) {
                        ++buf[i];
                    } else {
                        // Carried out of the first digit: "1" and zeros, one place higher.
                        ++pos;
                        // Fixed output keeps its number of decimals, so the new integer digit
                        // makes it longer: 9.96 with k = 1 goes from "99" to "100" with position
                        // 2, that is 10.0.
                        if (fixed) ++length;
                        buf[0] = '1';
                        memset(buf + 1, '0', size_t(length > 0 ? length - 1 : 0));
                    }
                }
            }
            buf[length] = '\0';
            result = buf;
        }
    }
    // Both are set even when the buffer could not be allocated and the result is null.
    if (position) *position = pos;
    if (negative) *negative = neg;
    return result;
}

const char* decEcvt(const decValue* d, int k, int* position, int* negative) {
    return decCvt(d, k, position, negative, 0);
}

const char* decFcvt(const decValue* d, int k, int* position, int* negative) {
    return decCvt(d, k, position, negative, 1);
}

// Writes the form 1.235e06 without padding or a terminating NUL. Returns 1 and leaves dest
// untouched when the text does not fit.
int decToExpText(const decValue* d, char* dest, int width, int* position, int* negative) {
    // The room for the mantissa depends on the exponent's form, which rounding can change:
    // estimate it, then recheck after rounding.
    int estimate = 0, neg = 0;
    if (!decEcvt(d, 1, &estimate, &neg)) return 1;
    for (int extra = 0; extra < 3; ++extra) {
        const int exp = estimate - 1;
        // The 4 covers the point, the 'e' and two exponent digits; a minus sign, a negative
        // exponent and a third exponent digit take one more each. 1234567 in width 8 leaves 4
        // mantissa digits: "1.235e06".
        const int room = width - (4 + (neg ? 1 : 0) + (exp < 0 ? 1 : 0) +
                                  (exp >= 100 || exp <= -100 ? 1 : 0)) - extra;
        if (room <= 0) return 1;
        int pos = 0;
        const char* text = decEcvt(d, room, &pos, &neg);
        if (!text) return 1;
        int len = int(strlen(text));
        while (len > 1 && text[len - 1] == '0') --len;
        char out[64];
        int o = 0;
        if (neg) out[o++] = '-';
        out[o++] = text[0];
        if (len > 1) {
            out[o++] = '.';
            memcpy(out + o, text + 1, size_t(len - 1));
            o += len - 1;
        }
        // Zero has position 0, which would otherwise print as e-01.
        const int e = decIsZero(d) ? 0 : pos - 1;
        o += snprintf(out + o, sizeof out - size_t(o), "e%s%02d", e < 0 ? "-" : "", e < 0 ? -e : e);
        if (o <= width) {
            memcpy(dest, out, size_t(o));
            if (position) *position = pos;
            if (negative) *negative = neg;
            return 0;
        }
        // Retries with the exponent seen after rounding, and with one mantissa digit less through
        // extra.
        estimate = pos;
    }
    return 1;
}

// Fills dest with left-aligned text padded with blanks and no NUL. Too many decimals for the width
// are rounded away, then the exponent form is tried, and last the field is filled with '*' and -1
// returned. Null leaves it blank.
int decToText(const decValue* d, char* dest, int width, int decimals) {
    if (width <= 0) return d->sign == -1 ? 0 : -1;
    memset(dest, ' ', size_t(width));
    if (d->sign == -1) return 0;
    if (decimals < 0) {
        if (decIsZero(d) || d->ndigits == 0) {
            decimals = 1;
        } else {
            // Negative decimals ask for as many as the value has, at least one. 12.5 is {12, 50}
            // with exponent 1: 4 - 2 = 2, less one for the final 0 of 50, gives 1.
            decimals = 2 * d->ndigits - 2 * d->exponent;
            if (d->digits[d->ndigits - 1] % 10 == 0) --decimals;
            if (decimals < 1) decimals = 1;
        }
    }
    // Each pass rounds again from d, because a shorter rounding can add an integer digit. 9.96 in
    // width 3 tries 2 decimals, then 1 (now 10.0, still too wide), then 0, and gives "10".
    for (;;) {
        memset(dest, ' ', size_t(width));
        int p = 0, neg = 0;
        const char* text = decFcvt(d, decimals, &p, &neg);
        if (!text) break;
        const int intChars = p > 0 ? p : 1;
        const int needed = (neg ? 1 : 0) + intChars + (decimals > 0 ? 1 + decimals : 0);
        if (needed <= width) {
            int o = 0;
            if (neg) dest[o++] = '-';
            if (p > 0) {
                memcpy(dest + o, text, size_t(p));
                o += p;
            } else {
                dest[o++] = '0';
            }
            if (decimals > 0) {
                dest[o++] = '.';
                // Zeros between the point and the first digit are not in text: 0.0012 comes back
                // as "12" with position -2.
                const int zeros = p < 0 ? (-p < decimals ? -p : decimals) : 0;
                memset(dest + o, '0', size_t(zeros));
                o += zeros;
                const int rest = decimals - zeros;
                memcpy(dest + o, text + (p > 0 ? p : 0), size_t(rest));
            }
            return 0;
        }
        // Gives up on plain notation when no decimals are left to drop, or when the value is so
        // small that mostly zeros would be shown.
        if (p < -3 || -decimals >= p || decimals == 0) break;
        const int excess = needed - width;
        if (excess <= decimals) {
            // decimals shrinks on every further pass, so the loop ends.
            decimals -= excess;
        } else if (excess == decimals + 1) {
            decimals = 0;
        } else {
            break;
        }
    }
    memset(dest, ' ', size_t(width));
    if (decToExpText(d, dest, width, nullptr, nullptr) == 0) return 0;
    memset(dest, '*', size_t(width));
    return -1;
}

// Frees only the calling thread's buffer and invalidates the last decCvt result there. Size 0
// makes the next conversion allocate again.
void decFreeBuf() {
    tConv.data.reset();
    tConv.size = 0;
}

void decResetBuf() { decFreeBuf(); }
