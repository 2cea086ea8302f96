// Literal masks and field display formats (kernel/srck/values/editmask.h).
#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/editmask.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/srck/values/value_work.h"

using namespace zmlayout;

namespace {

// A ZMStr whose capacity equals its length, as a literal in static storage.
struct BuiltinMask {
    // Capacity byte, length byte, then the text. The longest mask has 47 characters, which leaves
    // a zero byte behind it.
    unsigned char bytes[2 + 48];
};
// Evaluated at compile time, so the masks need no set-up before first use; the bytes after the
// text stay zero.
constexpr BuiltinMask make(const char* text) {
    BuiltinMask m{};
    int n = 0;
    while (text[n]) {
        m.bytes[2 + n] = static_cast<unsigned char>(text[n]);
        ++n;
    }
    m.bytes[0] = static_cast<unsigned char>(n);
    m.bytes[1] = static_cast<unsigned char>(n);
    return m;
}
// Callers number these masks from 1, so mask n is entry n - 1. fmtDateOrder, however, returns the
// zero-based index, and the order here must match both.
constexpr BuiltinMask kMasks[9] = {
    make("xx/xx/xx"),
    make("xx:xx:xx"),
    make("xxx-xx-xxxx"),
    make("(xxx) xxx-xxxx"),
    make("xx/xx/xxxx"),
    make("xxxx-xx-xx"),
    make("xx-xx-xx"),
    make("zzzzzzzzzzzzzzzzzzzz.99999999999999999999"),
    make("zz,zzz,zzz,zzz,zzz,zzz,zzz.99999999999999999999"),
};
// fmtImplicitMask cuts its masks outwards from these positions, so they must follow any change to
// the two texts.
constexpr int kMaskPoint8 = 20, kMaskPoint9 = 26;  // positions of the point in masks 8 and 9

// The first placeholder in a mask decides the direction: an x mask fills from the right, a y mask
// from the left. The other letter then counts as a literal.
bool isX(unsigned char c) { return c == 'X' || c == 'x'; }
bool isY(unsigned char c) { return c == 'Y' || c == 'y'; }

// Places `value` (n bytes) into the mask: the fill of fmtLiteralMask.
int placeLiteral(const unsigned char* value, int n, const unsigned char* mask, int length, bool showEmpty,
                 char* out, int room) {
    if (length > room) length = room;
    // An empty value gives no text at all, or blanks over the mask's length when empty masks are
    // shown.
    if (n == 0) {
        if (!showEmpty) return 0;
        memset(out, ' ', size_t(length));
        return length;
    }
    int first = 0;
    while (first < length && !isX(mask[first]) && !isY(mask[first])) ++first;
    // A mask without placeholders is shown as it stands, whatever the value is.
    if (first == length) {
        memcpy(out, mask, size_t(length));
    } else if (isX(mask[first])) {
        // Filling from the right, 123 in xx/xx/xx gives 1/23 after four blanks. A value longer
        // than the placeholders loses its leading characters: 1234567 gives 23/45/67.
        int v = n;
        bool exhausted = false;
        for (int i = length - 1; i >= 0; --i) {
            const unsigned char c = mask[i];
            if (isX(c)) {
                if (!exhausted && v > 0) out[i] = char(value[--v]);
                else {
                    out[i] = ' ';
                    exhausted = true;
                }
            } else {
                // A literal next to the last character placed still appears, but a blank in the
                // mask ends the output once the value is used up. So 5551234 in (xxx) xxx-xxxx
                // shows 555-1234 without the parentheses, while ten digits keep them.
                if (v == 0 && c == ' ') exhausted = true;
                out[i] = exhausted ? ' ' : char(c);
            }
        }
    } else {
        // The mirror image: 12 in yy-yy gives 12- and two blanks, because the literal comes before
        // the first unfilled placeholder.
        int v = 0;
        bool exhausted = false;
        for (int i = 0; i < length; ++i) {
            const unsigned char c = mask[i];
            if (isY(c)) {
                if (!exhausted && v < n) out[i] = char(value[v++]);
                else {
                    out[i] = ' ';
                    exhausted = true;
                }
            } else {
                if (v == n && c == ' ') exhausted = true;
                out[i] = exhausted ? ' ' : char(c);
            }
        }
    }
    // A zero byte taken over from the value or the mask ends the result there.
    const void* zero = memchr(out, 0, size_t(length));
    return zero ? int(static_cast<const char*>(zero) - out) : length;
}

// Results are built in the work area's format buffer and published in fmtres. A later format in
// the same work area overwrites the text, so a caller that needs it longer must copy it.
ZMStr* formatBuffer() {
    ZMStr* out = valueWork().format.get();
    fmtLevel().fmtres = out;
    return out;
}

}  // namespace

// Numbers outside 1..9 give null. The cast relies on BuiltinMask having the byte layout of a
// ZMStr.
const ZMStr* fmtBuiltinMask(int number) {
    if (number < 1 || number > 9) return nullptr;
    return reinterpret_cast<const ZMStr*>(kMasks[number - 1].bytes);
}

ZMStr* fmtLiteralMaskOf(const ZMStr* value, const ZMStr* mask) {
    ZMStr* out = formatBuffer();
    const unsigned char* v = reinterpret_cast<const unsigned char*>(value ? strText(value) : nullptr);
    // A null value counts as empty. So does a full-length value of blanks only, once its trailing
    // blanks are dropped below, while a shorter blank value is placed as text.
    int n = v ? strLength(value) : 0;
    // A full-length value is placed without its trailing blanks; the value keeps its length.
    if (n > 0 && n == strCapacity(value))
        while (n > 0 && v[n - 1] == ' ') --n;
    const unsigned char* m = reinterpret_cast<const unsigned char*>(strText(mask));
    const int ml = m ? strLength(mask) : 0;
    char* text = strText(out);
    const int len = placeLiteral(v, n, m, ml, fmtLevel().showEmptyMasks != 0, text, strCapacity(out));
    strSetLength(out, len);
    // The zero goes just behind the text, so the buffer needs one byte beyond its capacity when
    // the result fills it.
    text[len] = 0;
    return out;
}

// Takes the value from fmtvar, which must be set before the call, as fmtFieldDisplay does.
ZMStr* fmtLiteralMask(const ZMStr* mask) {
    return fmtLiteralMaskOf(reinterpret_cast<const ZMStr*>(fmtLevel().fmtvar), mask);
}

// The double-byte counterpart of placeLiteral, with the value again taken from fmtvar. The caller
// supplies the placeholder and blank units, and the mask must be written with those same units.
ZMWStr* fmtWideLiteralMask(const ZMWStr* mask, uint16_t wideX, uint16_t wideY, uint16_t wideBlank) {
    fnl& f = fmtLevel();
    ZMWStr* out = reinterpret_cast<ZMWStr*>(valueWork().wideFormat);
    f.fmtwres = out;
    const ZMWStr* value = reinterpret_cast<const ZMWStr*>(f.fmtvar);
    const int n = value ? wstrLength(value) : 0;
    int length = wstrLength(mask);
    if (length > wstrCapacity(out)) length = wstrCapacity(out);
    if (n == 0 && !f.showEmptyMasks) {
        wstrSetLength(out, 0);
        return out;
    }
    bool left = false;
    // One wideY anywhere in the mask makes the whole fill run from the left; both kinds of
    // placeholder then take characters in that direction.
    for (int i = 0; i < length; ++i) left = left || wstrUnit(mask, i) == wideY;
    auto placeholder = [&](uint16_t u) { return u == wideX || u == wideY; };
    bool exhausted = false;
    int v = left ? 0 : n;
    for (int step = 0; step < length; ++step) {
        // Walks from the end where filling starts: for length 5, a right fill visits positions 4
        // down to 0.
        const int i = left ? step : length - 1 - step;
        const uint16_t u = wstrUnit(mask, i);
        const bool usedUp = left ? v >= n : v <= 0;
        uint16_t shown = wideBlank;
        if (usedUp) {
            if (u == wideBlank && !placeholder(u)) exhausted = true;
        } else if (!exhausted) {
            shown = placeholder(u) ? wstrUnit(value, left ? v++ : --v) : u;
        }
        wstrSetUnit(out, i, shown);
    }
    wstrSetLength(out, length);
    return out;
}

// The result is also the number of year digits to show: 4 for edit type 5, 2 for edit type 1, and
// 0 for types that are not dates.
int fmtDateTimeKind(int editType) { return editType == 5 ? 4 : editType == 1 ? 2 : 0; }
bool fmtIsDateTime(int editType) { return fmtDateTimeKind(editType) != 0; }

// Code 1 is day, month, year; 2 is year, month, day; any other value, including the 0 used when no
// setting exists, is month, day, year.
int fmtDateOrderCode(bool forceYmd) {
    if (forceYmd) return 2;
    const ZMNum* dtfmt = sysDtfmt();
    return dtfmt ? Ntoi(dtfmt) : 0;
}

// Appends the reordered digits to dst, which should be empty on entry, and returns the zero-based
// index of the matching mask. For 20240315 with code 1 and two year digits it appends 150324 and
// returns 0, displayed as 15/03/24.
int fmtDateOrder(ZMStr* dst, const ZMStr* ymd, int years, bool forceYmd) {
    const int code = fmtDateOrderCode(forceYmd);
    char date[8];
    // Short input is padded with the character 0, so 2024 is treated as 20240000 and the pieces
    // below always have characters to copy.
    memset(date, '0', sizeof date);
    const int n = strLength(ymd);
    memcpy(date, strText(ymd), size_t(n < 8 ? n : 8));
    // Points at the last `years` digits of the four-digit year, so two digits of 2024 are 24.
    const char* year = date + 4 - years;
    if (code == 1) {
        ZMStrAppendN(dst, date + 6, 2);
        ZMStrAppendN(dst, date + 4, 2);
        ZMStrAppendN(dst, year, years);
    } else if (code == 2) {
        ZMStrAppendN(dst, year, years);
        ZMStrAppendN(dst, date + 4, 2);
        ZMStrAppendN(dst, date + 6, 2);
    } else {
        ZMStrAppendN(dst, date + 4, 2);
        ZMStrAppendN(dst, date + 6, 2);
        ZMStrAppendN(dst, year, years);
    }
    if (code == 2) return years == 4 ? 5 : 6;
    return years == 4 ? 4 : 0;
}

ZMStr* fmtDateTimeMask(const ZMStr* ymd, int years, bool forceYmd) {
    ZMStrBuffer<28> ordered;
    const int mask = fmtDateOrder(ordered.get(), ymd, years, forceYmd);
    // The + 1 turns the index into a mask number.
    return fmtLiteralMaskOf(ordered.get(), fmtBuiltinMask(mask + 1));
}

// Builds a number mask by cutting a piece around the point of mask 8 or 9. Four integer digits,
// two decimals and kFmtOneDigit without separators give zzz9.99.
void fmtImplicitMask(uint16_t flags, int intDigits, int decimals, ZMStr* out) {
    const bool separators = (flags & kFmtSeparators) != 0;
    const ZMStr* source = fmtBuiltinMask(separators ? 9 : 8);
    const char* text = strText(source);
    const int point = separators ? kMaskPoint9 : kMaskPoint8;
    if (intDigits < 0) intDigits = 0;
    if (decimals < 0) decimals = 0;
    // The source masks have 20 digit positions on each side of the point, so larger requests are
    // cut to that.
    if (intDigits > 20) intDigits = 20;
    if (decimals > 20) decimals = 20;
    int width = intDigits;
    // One comma for each full group of three, except when it would stand at the very front: 7
    // digits need 9 characters (z,zzz,zzz), 6 need 7 (zzz,zzz).
    if (separators) width = intDigits + intDigits / 3 - (intDigits > 0 && intDigits % 3 == 0 ? 1 : 0);
    strSetLength(out, 0);
    ZMStrAppendN(out, text + point - width, width);
    if ((flags & kFmtOneDigit) && intDigits > 0) strText(out)[strLength(out) - 1] = '9';
    // The extra character is the point itself, so a mask without decimals has no point either.
    if (decimals > 0) ZMStrAppendN(out, text + point, decimals + 1);
    if (flags & kFmtTrailingSign) ZMStrAppendN(out, "-", 1);
}

// Picks the first rule that applies: a tagged literal as it is, an explicit mask, an edit type,
// then a mask derived from the number's digits. Bit 0 of `opt` makes a date come back as plain
// year-month-day digits.
ZMStr* fmtFieldDisplay(const FmtField& field, int opt) {
    fnl& f = fmtLevel();
    const int kind = (field.flags & kFmtKindMask) >> 8;
    // Set before any formatting, because fmtLiteralMask and fmtWideLiteralMask read the value from
    // here and not from an argument.
    f.fmtvar = const_cast<unsigned char*>(field.value);
    f.fmtvartype = field.header;
    const ZMStr* text = reinterpret_cast<const ZMStr*>(field.value);
    // A text with a tagged literal is shown as it is.
    if (kind == 0 && (field.header & 0x0100) && text) {
        ZMStr* out = formatBuffer();
        const int n = strLength(text) < strCapacity(out) ? strLength(text) : strCapacity(out);
        ZMStrAssignN(out, strText(text), n);
        return out;
    }
    ZMStr* out = formatBuffer();
    if ((field.flags & kFmtExplicitMask) && field.mask) {
        if (kind == 0) return fmtLiteralMask(field.mask);
        if (kind == 3) return edtnum(field.mask);
        if (kind == 2) {
            // The mask in double-byte letters: placeholders and the blank by the session's.
            unsigned char wide[2 + 2 * 250];
            ZMWStr* wmask = reinterpret_cast<ZMWStr*>(wide);
            // The local array holds 250 units after its two header bytes, so a longer mask is cut.
            const int n = strLength(field.mask) < 250 ? strLength(field.mask) : 250;
            wide[0] = 250;
            const unsigned char* m = reinterpret_cast<const unsigned char*>(strText(field.mask));
            for (int i = 0; i < n; ++i) {
                const unsigned char c = m[i];
                // Ordinary characters keep their code as literals; placeholders and blanks become
                // the field's own units, which fmtWideLiteralMask compares against.
                wstrSetUnit(wmask, i, isX(c) ? field.wideX : isY(c) ? field.wideY : c == ' ' ? field.wideBlank : c);
            }
            wstrSetLength(wmask, n);
            return reinterpret_cast<ZMStr*>(fmtWideLiteralMask(wmask, field.wideX, field.wideY, field.wideBlank));
        }
        return out;
    }
    if (field.flags & kFmtEditType) {
        const bool isNumber = (field.flags & kFmtNumberNoMask) != 0;
        if (fmtIsDateTime(field.editType)) {
            ZMStrBuffer<28> ymd;
            // Numeric dates are converted to year-month-day digits first; text is taken to be in
            // that form already, so both share the steps below.
            if (isNumber) DATDayToYMD(reinterpret_cast<const ZMNum*>(field.value), ymd.get());
            else if (text) ZMStrAssignN(ymd.get(), strText(text), strLength(text) < 28 ? strLength(text) : 28);
            if (opt & 1) {
                ZMStrAssign(out, ymd.get());
                return out;
            }
            return fmtDateTimeMask(ymd.get(), fmtDateTimeKind(field.editType), field.forceYmd);
        }
        // For the remaining edit types the type is itself the mask number, and one without a mask
        // gives null.
        const ZMStr* mask = fmtBuiltinMask(field.editType);
        if (!mask) return nullptr;
        // A numeric time must become digits before it can fill xx:xx:xx; a text value goes into
        // the mask directly.
        if (field.editType == 2 && isNumber) {
            ZMStrBuffer<8> hms;
            DATTimeToHMS(reinterpret_cast<const ZMNum*>(field.value), hms.get());
            return fmtLiteralMaskOf(hms.get(), mask);
        }
        return fmtLiteralMaskOf(text, mask);
    }
    if (field.flags & kFmtNumberNoMask) {
        // The longest derived mask has 26 characters before the point, 21 from the point on and a
        // sign, 48 in all, so it fits.
        ZMStrBuffer<64> mask;
        fmtImplicitMask(field.flags, field.intDigits, field.decimals, mask.get());
        return edtnumOf(reinterpret_cast<const ZMNum*>(field.value), mask.get());
    }
    // Null tells the caller that no display rule applied to the field.
    return nullptr;
}
