// Numeric edit masks (kernel/srck/values/editmask.h).
#include "kernel/srck/values/editmask.h"

#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/srck/values/value_work.h"

using namespace zmlayout;

namespace {

thread_local fnl tLooseLevel{};

// The mask's characters: a prefixed mask's own when its length fits, else the ordinary ones.
struct MaskText {
    const unsigned char* chars;
    int length;
};
// A prefix with a bad length byte leaves the mask ordinary, so its 0xFF is then shown as a
// literal. For 0xFF 0x05 "Z9xx" the length is 5 - 2 = 3, which fits the 4 bytes behind the prefix,
// and the mask becomes "Z9x". A mask without text gives length 0.
MaskText maskText(const ZMStr* mask) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(strText(mask));
    int length = text ? strLength(mask) : 0;
    if (length >= 2 && text[0] == 0xFF) {
        const int prefixed = int(text[1]) - 2;
        if (prefixed >= 0 && prefixed <= length - 2) return {text + 2, prefixed};
    }
    return {text, length};
}

bool crDbEnd(MaskText m) {
    if (m.length < 2) return false;
    const unsigned char a = m.chars[m.length - 2], b = m.chars[m.length - 1];
    return (a == 'C' && b == 'R') || (a == 'D' && b == 'B');
}

bool isDigitPosition(unsigned char c) { return c == '$' || c == '*' || c == '9' || c == 'Z' || c == 'z'; }

// Counts the digit positions on either side of the point. The first sign is a plain sign column;
// from the second on, signs count as digit positions, so "--9" has two integer positions. A later
// point replaces an earlier one in maskpoint.
void scan(fnl& f, ValueWork& w, MaskText m) {
    w.maskcommas = 0;
    f.maskpoint = 0;
    f.maskint = 0;
    f.maskdec = 0;
    f.masksign = 0;
    w.possign = ' ';
    for (int i = 0; i < m.length; ++i) {
        const unsigned char c = m.chars[i];
        bool digit = isDigitPosition(c);
        if (c == '+') w.possign = '+';
        if (c == '+' || c == '-') digit = ++f.masksign > 1;
        if (digit) {
            if (f.maskpoint != 0) ++f.maskdec;
            else ++f.maskint;
        } else if (c == ',') {
            ++w.maskcommas;
        } else if (c == '.') {
            // The offset of 2 keeps maskpoint nonzero even for a point at index 0, because 0 means
            // the mask has no point. An implied point is stored negative.
            f.maskpoint = int16_t(i + 2);
        } else if (c == 'V' || c == 'v') {
            f.maskpoint = int16_t(-(i + 2));
        }
    }
}

}  // namespace

fnl& fmtLevel() {
    fnl* f = currentFnl();
    return f ? *f : tLooseLevel;
}

void edtmask(const ZMStr* mask) { scan(fmtLevel(), valueWork(), maskText(mask)); }

int maskCrDb(const ZMStr* mask) { return crDbEnd(maskText(mask)) ? 1 : 0; }

ZMStr* edtnum(const ZMStr* mask) {
    fnl& f = fmtLevel();
    ValueWork& w = valueWork();
    const bool comma = decimalCommaMode();
    w.thousep = comma ? '.' : ',';
    w.decpoint = comma ? ',' : '.';
    ZMStr* out = w.format.get();
    f.fmtres = out;
    const MaskText m = maskText(mask);
    scan(f, w, m);
    char* text = strText(out);
    const int room = strCapacity(out);
    const bool implied = f.maskpoint < 0;

    // The value rounded to the mask's decimals in the work number.
    ZMNum* work = reinterpret_cast<ZMNum*>(f.worknum);
    const ZMNum* value = reinterpret_cast<const ZMNum*>(f.fmtvar);
    numInit(work, kNumMaxDigits);
    if (value) ZMNumMove(work, value);
    // Rounding comes before the overflow test because a carry can add an integer digit: 99.96
    // under "Z9.9" becomes 100.0, three digits for two positions, and shows "****".
    ZMNumRound(work, f.maskdec);
    const int n = numCount(work);
    const int integerDigits = n == 0 ? 0 : numExponent(work) > 0 ? numExponent(work) : 0;
    if (!f.overflow && integerDigits > f.maskint) {
        const int len = m.length < room ? m.length : room;
        memset(text, '*', size_t(len));
        strSetLength(out, len);
        text[len] = 0;
        return out;
    }
    const bool negative = n != 0 && numNegative(work);
    const bool crdb = crDbEnd(m);
    int scanEnd = m.length;  // one past the last scanned mask character
    int length = m.length - (implied ? 1 : 0);
    if (crdb) {
        scanEnd -= 2;
        // CR or DB takes up columns for a negative value alone, so any other result is two
        // characters shorter than the mask.
        if (!negative) length -= 2;
    }
    if (length > room) length = room;
    if (length < 0) length = 0;
    int o = length;  // writes go to text[--o]
    auto put = [&](char c) {
        if (o > 0) text[--o] = c;
    };
    if (crdb && negative) {
        put(char(m.chars[m.length - 1]));
        put(char(m.chars[m.length - 2]));
    }
    const char currency = f.currency ? f.currency : '$';
    const char sign = negative ? '-' : w.possign;
    // k is the index of the value's digit that belongs in the rightmost digit position. For 1234.5
    // with two decimals it is 4 + 2 - 1 = 5, one past the digits 12345, so that position shows a
    // trailing zero. A zero value starts at -1, which makes every position a leading one.
    int k = n == 0 ? -1 : numExponent(work) + f.maskdec - 1;
    bool pointPassed = f.maskpoint == 0;
    // cur and sgn follow the floating currency and sign: 0 before such a position is met, 1 while
    // it shows digits, -1 once the symbol is placed and blanks must follow.
    int cur = 0, sgn = 0;
    bool star = false;
    // The mask is walked from right to left, so a floating symbol lands directly before the first
    // significant digit. With the overflow bit set, high digits beyond the mask are dropped: 1234
    // under "ZZ9" gives "234".
    for (int i = scanEnd - 1; i >= 0 && o > 0; --i) {
        const unsigned char c = m.chars[i];
        const bool leading = k < 0, trailing = k >= n;
        const char digit = leading || trailing ? '0' : char('0' + numDigit(work, k));
        const bool floating = (c == '+' || c == '-') && f.masksign >= 2;
        if (isDigitPosition(c) || floating) {
            char shown = digit;
            if (leading) {
                switch (c) {
                case '9': break;
                // A leading Z right of the point still shows "0", since the point has not been
                // passed yet in this direction.
                case 'Z': case 'z': shown = pointPassed ? ' ' : '0'; break;
                case '*': shown = '*'; break;
                case '$': shown = cur == -1 ? ' ' : currency; cur = -1; break;
                default: shown = sgn == -1 ? ' ' : sign; sgn = -1; break;
                }
            } else if (c == '$') {
                cur = 1;
            } else if (floating) {
                sgn = 1;
            }
            if (c == '*') star = true;
            put(shown);
            --k;
            continue;
        }
        switch (c) {
        case '+': case '-': put(sign); break;
        // A separator with no digits left to its left may have to carry the floating symbol
        // itself. For 123 under "$,$$9" the comma column receives the "$" and the first "$" turns
        // blank, giving " $123".
        case ',':
            if (k >= 0) put(w.thousep);
            else if (i + 1 < scanEnd && m.chars[i + 1] == '9') put(w.thousep);
            else if (cur == -1 || sgn == -1) put(' ');
            else if (cur == 0) {
                if (sgn == 0) put(star ? '*' : ' ');
                else { put(sign); sgn = -1; }
            } else {
                put(currency);
                cur = -1;
            }
            break;
        case '.': put(f.maskdec >= 1 ? w.decpoint : ' '); pointPassed = true; break;
        case 'V': case 'v': pointPassed = true; break;
        default: put(char(c)); break;
        }
    }
    // Positions the scan did not reach (a mask cut at the buffer) stay blank.
    while (o > 0) text[--o] = ' ';
    strSetLength(out, length);
    text[length] = 0;
    return out;
}

// fmtvar still points at value after the return, so a later edtnum without a new fmtvar reads the
// same number again.
ZMStr* edtnumOf(const ZMNum* value, const ZMStr* mask) {
    fmtLevel().fmtvar = reinterpret_cast<unsigned char*>(const_cast<ZMNum*>(value));
    return edtnum(mask);
}
