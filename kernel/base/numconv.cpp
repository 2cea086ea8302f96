// Conversions between ZMNum, text, integers and doubles.
#include "kernel/base/numconv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/c_locale.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// This limit works twice: formatNumber weighs it when it chooses the form, and NtosSep cuts the
// finished text to it.
constexpr int kMaxNumberText = 40;
constexpr int kLogicTraceDetail = 2 * 16 + 4;  // logic area, level 4
constexpr int kNumberTextRoom = 200;           // any number fits: 1 + 1 + 127 + 22 + exponent

// Writes the text of n into out (kNumberTextRoom bytes) and returns its length. expForm tells
// whether the exponent form was chosen.
int formatNumber(const ZMNum* n, char* out, char separator, bool sqlMark, int targetCapacity,
                 bool* expForm) {
    *expForm = false;
    // The smaller of the two bounds every digit loop below, so that numDigit is not asked for a
    // position beyond the capacity of n.
    const int count = std::min(numCount(n), numCapacity(n));
    // Zero has no digits and gives an empty text, not "0".
    if (count == 0) return 0;
    const bool negative = numNegative(n);
    const int sign = negative ? 1 : 0;
    // The value is 0.ddd times ten to the power e: 12.5 has the digits 125 and e = 2, and 0.005
    // has the digit 5 and e = -2.
    const int e = numExponent(n);
    // The form depends on the target too. 123456 (e = 6) for a capacity of 5 takes the exponent
    // form, since 6 > 4 and 6 > 5; 1e39 (e = 40) for a capacity of 40 or more stays plain and 1e40
    // (e = 41) does not. Up to e = 4 the plain form stays however small the target is. A minus
    // sign takes one place of the room and moves that limit to 5.
    const int room = std::min(targetCapacity, kMaxNumberText);
    *expForm = (e < -6 && !sqlMark) || (e > 4 + sign && e > room - sign);
    int p = 0;
    if (negative) out[p++] = '-';
    if (*expForm) {
        out[p++] = static_cast<char>('0' + numDigit(n, 0));
        if (count > 1) {
            out[p++] = separator;
            for (int i = 1; i < count; ++i) out[p++] = static_cast<char>('0' + numDigit(n, i));
        }
        // One digit now stands before the separator, so the exponent shown is one lower: 1.5e50 is
        // stored as 15 with e = 51.
        p += snprintf(out + p, kNumberTextRoom - p, "e%d", e - 1);
    } else if (e <= 0) {
        out[p++] = separator;
        for (int i = 0; i < -e; ++i) out[p++] = '0';
        for (int i = 0; i < count; ++i) out[p++] = static_cast<char>('0' + numDigit(n, i));
    } else {
        // Places past the stored digits are filled with zeros: the digit 1 with e = 4 gives 1000.
        for (int i = 0; i < e; ++i) out[p++] = i < count ? static_cast<char>('0' + numDigit(n, i)) : '0';
        if (count > e) {
            out[p++] = separator;
            for (int i = e; i < count; ++i) out[p++] = static_cast<char>('0' + numDigit(n, i));
        }
    }
    return p;
}

// Fills n from a digit magnitude (the common step of the integer conversions).
void fromMagnitude(unsigned long long magnitude, bool negative, ZMNum* n) {
    check_numeric(n);
    // The number is built at full capacity first, so that the only rounding is the one ZMNumMove
    // does for the capacity of n.
    ZMNumBuffer<kNumMaxDigits> exact;
    if (magnitude != 0) {
        // The decimal digits, last first (at most 20 for 64 bits).
        int digits[20];
        int count = 0;
        for (unsigned long long m = magnitude; m != 0; m /= 10) digits[count++] = int(m % 10);
        for (int i = 0; i < count; ++i) numSetDigit(exact.get(), i, digits[count - 1 - i]);
        numSetCount(exact.get(), count);
        // An integer has all its digits before the point, so the exponent equals the digit count.
        // 12300 gets five digits and exponent 5, and ZMNumNorm then leaves 123 with exponent 5.
        numSetExponent(exact.get(), count);
        numSetSign(exact.get(), negative);
        ZMNumNorm(exact.get());
    }
    ZMNumMove(n, exact.get());
    ZMNumNorm(n);
}

std::string textOf(const ZMStr* s) {
    // The copy goes by the stored length, not up to a terminator, and a null text becomes an empty
    // string.
    const char* t = strText(s);
    return t ? std::string(t, static_cast<size_t>(strLength(s))) : std::string();
}

}  // namespace

int Ntoi(const ZMNum* n) {
    const int e = numExponent(n);
    if (numIsZero(n) || e <= 0) return 0;
    const int count = std::min(numCount(n), numCapacity(n));
    int64_t value = 0;
    // The loop stops once the value passes INT32_MAX, so it can reach 21474836479 at most and
    // never overflows 64 bits. Stopping early does not change the result, because the clamp below
    // saturates such a value anyway.
    for (int i = 0; i < e && value <= INT32_MAX; ++i) value = value * 10 + (i < count ? numDigit(n, i) : 0);
    if (numNegative(n)) value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int NtoiDigits(const ZMNum* n, int* out) {
    *out = Ntoi(n);
    // For 12.5 this returns 2 with 12 in *out; for a number below 1 the result is 0 or negative.
    return numExponent(n);
}

void NtosSep(const ZMNum* n, ZMStr* s, int comma) {
    char text[kNumberTextRoom];
    const bool sqlMark = sqlConversionMark();
    bool expForm = false;
    const int len = formatNumber(n, text, comma ? ',' : '.', sqlMark, strCapacity(s), &expForm);
    // The text is still written after the flag is set.
    if (expForm && sqlMark) setErrorFlag(true);
    ZMStrAssignN(s, text, std::min(len, kMaxNumberText));
}

// The SQL-conversion mark wins over decimal-comma mode.
void Ntos(const ZMNum* n, ZMStr* s) { NtosSep(n, s, decimalCommaMode() && !sqlConversionMark()); }

void Ntod(const ZMNum* n, double* out) {
    trace(kLogicTraceDetail, "Ntod: - current locales decimal char is %c \n", '.');
    // The text is formed with "." and without the SQL-conversion mark's long form, so that every
    // number reads back whole whatever the thread's marks are.
    char text[kNumberTextRoom + 1];
    bool expForm = false;
    // The capacity passed here only steers the choice of form. The text is not cut to 40
    // characters, so all digits reach strtod_l.
    const int len = formatNumber(n, text, '.', false, kMaxNumberText, &expForm);
    text[len] = '\0';
    *out = len == 0 ? 0.0 : strtod_l(text, nullptr, cLocale());
}

void stoN(const ZMStr* s, ZMNum* n) {
    check_numeric(n);
    // The target is zero before the text is looked at, so the early returns for empty, bad and
    // all-zero text leave a zero behind.
    ZMNumSetZero(n);
    const std::string text = textOf(s);
    if (text.empty()) return;
    const int cap = numCapacity(n);
    const bool commaIsPoint = decimalCommaMode();
    unsigned char digits[kNumMaxDigits] = {};
    int stored = 0;
    int64_t exponent = 0;
    bool significant = false, point = false, signSeen = false, anyDigit = false;
    bool signAfterDigits = false, negative = false, error = false;
    for (size_t i = 0; i < text.size() && !error; ++i) {
        const char c = text[i];
        if (c == ' ') {
            // A blank ends the number only after a non-zero digit, and what follows it is not
            // checked: "12 x" gives 12. Before that, blanks are skipped, even behind leading
            // zeros.
            if (significant) break;
        } else if (c == '+' || c == '-') {
            if (signSeen) error = true;
            signSeen = true;
            negative = c == '-';
            // A sign behind digits must be the last part of the number: "12-" is -12, but the 3 in
            // "12-3" is an error.
            if (anyDigit) signAfterDigits = true;
        } else if (c == '.' || (c == ',' && commaIsPoint)) {
            if (point) error = true;
            point = true;
        } else if (c == ',') {
            error = true;
        } else if (c >= '0' && c <= '9') {
            if (signAfterDigits) {
                error = true;
                break;
            }
            anyDigit = true;
            // Leading zeros are not stored. Those behind the point lower the exponent: "0.005"
            // ends with the digit 5 and exponent -2.
            if (c == '0' && !significant) {
                if (point) --exponent;
                continue;
            }
            significant = true;
            // Digits past the capacity are dropped, but those before the point still raise the
            // exponent, which keeps the magnitude: "12345" at capacity 3 becomes 123 with exponent
            // 5.
            if (stored < cap) digits[stored++] = static_cast<unsigned char>(c - '0');
            if (!point) ++exponent;
        } else if (c == 'E' || c == 'e') {
            int64_t value = 0;
            bool valueNegative = false;
            for (size_t j = i + 1; j < text.size(); ++j) {
                const char x = text[j];
                if (x >= '0' && x <= '9') {
                    if (value < 1000000) value = value * 10 + (x - '0');  // far out of range already
                } else if (x == '+' || x == '-') {
                    // Of several signs in the exponent the last one counts, so "1e+-2" is read as
                    // 1e-2.
                    valueNegative = x == '-';
                } else {
                    error = true;
                    break;
                }
            }
            // The written exponent is added to the one found from the point: "1e3" has 1 from its
            // digit and 3 from the text, giving 4.
            exponent += valueNegative ? -value : value;
            break;
        } else {
            error = true;
        }
    }
    // The test is on the sum: "1e126" gives 127 and passes, "1e127" gives 128 and fails. Text
    // without a non-zero digit is exempt, so "0e999" is plain zero.
    if (!error && significant && (exponent < -127 || exponent > 127)) error = true;
    if (error) {
        setErrorFlag(true);
        return;
    }
    if (!significant) return;
    for (int i = 0; i < stored; ++i) numSetDigit(n, i, digits[i]);
    numSetCount(n, stored);
    numSetSign(n, negative);
    numSetExponent(n, static_cast<int>(exponent));
    ZMNumNorm(n);
}

void stod(const ZMStr* s, double* out) {
    trace(kLogicTraceDetail, "stod: - current locales decimal char is %c \n", '.');
    // The point is "." here even in decimal-comma mode, and unreadable text sets no error flag,
    // unlike in stoN.
    const std::string text = textOf(s);
    *out = strtod_l(text.c_str(), nullptr, cLocale());
}

int stoint(const ZMStr* s) {
    const std::string text = textOf(s);
    size_t i = 0;
    bool negative = false;
    // No blank is accepted, not even in front. An empty text or a lone sign gives 0 without an
    // error.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            setErrorFlag(true);
            return 0;
        }
        // Past the 32-bit range the value stops growing, but the loop goes on, so that a bad
        // character further back is still found.
        if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void itoN(int i, ZMNum* n) {
    // The negation is done in unsigned arithmetic because -INT32_MIN does not fit an int; here it
    // gives 2147483648.
    fromMagnitude(i < 0 ? 0ULL - static_cast<unsigned long long>(i) : static_cast<unsigned long long>(i),
                  i < 0, n);
}

void ltoN(int32_t l, ZMNum* n) { itoN(l, n); }

void ulltoN(unsigned long long u, ZMNum* n) { fromMagnitude(u, false, n); }

void itos(int i, ZMStr* s) {
    char digits[16];
    const unsigned long long magnitude =
        i < 0 ? 0ULL - static_cast<unsigned long long>(i) : static_cast<unsigned long long>(i);
    const int count = snprintf(digits, sizeof digits, "%llu", magnitude);
    const int cap = strCapacity(s);
    const int sign = i < 0 ? 1 : 0;
    // The sign is given its place first: -12345 in a capacity of 3 leaves room for two digits and
    // gives "-45".
    const int keep = std::max(0, std::min(count, cap - sign));
    // For a positive number this assigns zero characters, which empties s before the digits are
    // appended.
    ZMStrAssignN(s, "-", sign);
    ZMStrAppendN(s, digits + (count - keep), keep);
}

void dtos(double d, ZMStr* s, int width, int precision) {
    char format[32];
    // A negative width such as -5 gives "%-5.2f", which pads on the right.
    if (width == 0 && precision == 0) snprintf(format, sizeof format, "%%f");
    else snprintf(format, sizeof format, "%%%d.%df", width, precision);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // This call only measures, so that a text that does not fit is starred as a whole and never
    // cut.
    const int needed = snprintf(nullptr, 0, format, d);
    const int cap = strCapacity(s);
    if (needed > cap) {
        memset(strText(s), '*', static_cast<size_t>(cap));
        strSetLength(s, cap);
        return;
    }
    if (needed <= 0) {
        strSetLength(s, 0);
        return;
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    snprintf(text.data(), text.size(), format, d);
#pragma GCC diagnostic pop
    ZMStrAssignN(s, text.data(), needed);
}

void dtoN(double d, ZMNum* n, int width, int precision) {
    ZMStrBuffer<48> text;
    // A text longer than 48 characters arrives as stars, which stoN rejects: the error flag is set
    // and n is zero.
    dtos(d, text.get(), width, precision);
    stoN(text.get(), n);
}

int upchar(int c) { return upperC(c); }
