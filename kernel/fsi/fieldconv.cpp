// Field conversion between record images and 4GL values (see fieldconv.h).
#include "kernel/fsi/fieldconv.h"

#include <string.h>

#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv_num.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/sql/sql.h"

using namespace zmlayout;

namespace {

// ---- EBCDIC tables ---------------------------------------------------------------------------
const unsigned char kAsciiToEbcdic[128] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x00, 0x3C, 0x3D, 0x3E, 0x3F, 0x18, 0x19, 0x3F, 0x27, 0x22, 0x1D, 0x35, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0xFA, 0xD0, 0xA1, 0x07,
};

// Indexed by any byte, so ebcdicToAscii needs no range test. asciiToEbcdic also reads the first
// half of this table for codes from 128 up; a changed entry there alters both directions.
const unsigned char kEbcdicToAscii[256] = {
    0x00, 0x01, 0x02, 0x03, 0x00, 0x09, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x00, 0x00, 0x08, 0x00, 0x18, 0x19, 0x00, 0x00, 0x1C, 0x1D, 0x1E, 0x1F,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x17, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x06, 0x07,
    0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x14, 0x15, 0x00, 0x1A,
    0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x5E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5B, 0x5D, 0x00, 0x00, 0x00, 0x00,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x5C, 0x00, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x7C, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// ---- session settings and seams --------------------------------------------------------------
constexpr char kSignedEbcdicKey[] = "kalvo.virtualMachine.vm.public.signedEbcdic";
thread_local int tSignedEbcdic = -1;  // -1: not read yet this session

// The two converters work in place on the text and stay null until cvtBindCodeSets supplies them;
// without them text passes through as it is.
CodeSetConvert gToSession = nullptr;
CodeSetConvert gFromSession = nullptr;
// The decimal and date services are plain pointers tested before each call; a value that needs an
// absent service answers 40.
FieldServices gServices;

// ---- helpers ---------------------------------------------------------------------------------
bool sqlKind(int kind) { return (kind >= 8 && kind <= 14) || (kind >= 32 && kind <= 35); }

bool shortRecordsAllowed() { return (fileLayer().mapflags & MAPFLAGS_SHORTRECORD) != 0; }

int functionError(int number) {
    ERRFunctionError(number);
    return number;
}

// A field starts with two bytes of its own and its value begins behind them; these three give the
// same address under different types.
ZMStr* textOf(unsigned char* field) { return reinterpret_cast<ZMStr*>(field + 2); }
ZMWStr* wideOf(unsigned char* field) { return reinterpret_cast<ZMWStr*>(field + 2); }
ZMNum* numberOf(unsigned char* field) { return reinterpret_cast<ZMNum*>(field + 2); }

// Makes sure a long-form text field has its text; false after the allocation failed (reported).
bool textReady(unsigned char* field) {
    if (fieldKind(field) != FIELD_LONGTEXT || strText(textOf(field))) return true;
    return ZMStrAllocLong(field) == 0;
}

bool isDateType(int type) {
    return type == 0x8016 || type == 0x8017 || type == 0x8018 || type == 0x801E ||
           type == 0x8023 || type == 0x8026;
}
// A null FCB counts as text form, so SQL columns, which are converted without one, carry 0x8007
// and 0x8008 as text. Only files of kind 16 hold these two types in binary; 0x8024 and 0x8025 are
// text everywhere.
bool isTextFormFloat(int type, const FCB* fcb) {
    if (type == 0x8024 || type == 0x8025) return true;
    return (type == 0x8007 || type == 0x8008) && !(fcb && fcb->rcb.ftype == 16);
}
int textFormWidth(const FieldLayout& l) {
    // Digits, one place for a sign and one for the decimal point if there are decimals: length 5
    // with 2 places gives 5 + 2 + 1 + 1 = 9.
    const int w = l.length + l.places + 1 + (l.places > 0 ? 1 : 0);
    return w > kShortMax ? kShortMax : w;
}

// The bytes of an image by its layout (types fldImageSize does not list included).
int imageBytes(const FieldLayout& l, const FCB* fcb) {
    // This test has to come before fldImageSize, which would answer the binary 4 or 8 bytes for
    // 0x8007 and 0x8008. The types picked out further down have no case there and would end as a
    // system error.
    if (isTextFormFloat(l.type, fcb)) return textFormWidth(l);
    if (l.type == 7 || l.type == 8) return 8;
    if (l.type == 36 || l.type == 37) return l.length;
    if (l.type == 16 || l.type == 17 || l.type == 18) return l.length;
    if (l.type == 0x8025) return textFormWidth(l);
    if ((l.type & 0xFF) == 26) return 0;
    return fldImageSize(l.type, l.length, l.places, l.sign);
}

bool multiValue(const FCB* fcb) { return fcb && fcb->mvlevel != 0; }

// Stops at the first byte equal to or above the delimiter, not just at the delimiter itself, so a
// higher-valued outer delimiter ends the value too. The end of the record ends it as well, and an
// empty value gives 0.
int delimitedLength(const CvtRecord& rec) {
    const unsigned char* p = rec.at;
    while (p < rec.end && *p < rec.delimiter) ++p;
    return int(p - rec.at);
}

// A decoded value on its way into a field: a number or a text.
struct Value {
    bool number = false;
    ZMNumBuffer<kNumMaxDigits> num;
    // Points into the record image or into the work buffer of cvtToVar and owns nothing, so both
    // have to live until assign is done.
    const unsigned char* text = nullptr;
    int length = 0;
};

// Puts a value into the field by the field's kind. 0, or 40 for a text no number field takes.
int assign(unsigned char* field, const Value& v) {
    switch (fieldKind(field)) {
        case FIELD_NUMBER:
            if (v.number) {
                ZMNumMove(numberOf(field), v.num.get());
            } else if (!fieldnum::parse(v.text, v.length, decimalCommaMode() ? ',' : '.',
                                        numberOf(field))) {
                // Text that is no number leaves the field at zero rather than at its old value,
                // and the caller still gets 40.
                ZMNumSetZero(numberOf(field));
                return 40;
            }
            return 0;
        case FIELD_WIDE: {
            ZMWStr* w = wideOf(field);
            if (v.number) {
                char text[64];
                // The number is written with '.' whatever the session's decimal sign, and each
                // character becomes one unit, cut at the field's capacity.
                const int n = fieldnum::format(v.num.get(), '.', text, sizeof text);
                int chars = n < 0 ? 0 : n;
                if (chars > wstrCapacity(w)) chars = wstrCapacity(w);
                for (int i = 0; i < chars; ++i) wstrSetUnit(w, i, static_cast<unsigned char>(text[i]));
                wstrSetLength(w, chars);
            } else {
                // Two image bytes make one unit, so an odd last byte is dropped: 7 bytes give 3
                // units.
                int chars = v.length / 2;
                if (chars > wstrCapacity(w)) chars = wstrCapacity(w);
                memcpy(bytes(w) + 2, v.text, size_t(2 * chars));
                wstrSetLength(w, chars);
            }
            return 0;
        }
        default:
            if (!textReady(field)) return 38;
            if (v.number) {
                Ntos(v.num.get(), textOf(field));
            } else {
                ZMStrAssignN(textOf(field), reinterpret_cast<const char*>(v.text), v.length);
            }
            return 0;
    }
}

// The field's value as a number (a text field's text read as a number). False for a text that
// is no number.
bool numberValue(unsigned char* field, ZMNum* out) {
    switch (fieldKind(field)) {
        case FIELD_NUMBER: ZMNumMove(out, numberOf(field)); return true;
        case FIELD_WIDE: {
            const ZMWStr* w = wideOf(field);
            unsigned char text[kShortMax];
            const int n = wstrLength(w);
            for (int i = 0; i < n; ++i) text[i] = static_cast<unsigned char>(wstrUnit(w, i));
            return fieldnum::parse(text, n, decimalCommaMode() ? ',' : '.', out);
        }
        default: {
            const ZMStr* s = textOf(field);
            const char* t = strText(s);
            return fieldnum::parse(reinterpret_cast<const unsigned char*>(t ? t : ""), strLength(s),
                                   decimalCommaMode() ? ',' : '.', out);
        }
    }
}

// The field's value as text bytes into `out` (at most `size`); a number field as its text.
int textValue(unsigned char* field, unsigned char* out, int size) {
    switch (fieldKind(field)) {
        case FIELD_NUMBER: {
            ZMStrBuffer<kShortMax> s;
            Ntos(numberOf(field), s.get());
            const int n = strLength(s.get()) < size ? strLength(s.get()) : size;
            memcpy(out, strText(s.get()), size_t(n));
            return n;
        }
        case FIELD_WIDE: {
            const ZMWStr* w = wideOf(field);
            int n = 2 * wstrLength(w);
            // Does not end in half a unit: a room of 9 bytes takes 8.
            if (n > size) n = size & ~1;
            memcpy(out, bytes(w) + 2, size_t(n));
            return n;
        }
        default: {
            const ZMStr* s = textOf(field);
            const char* t = strText(s);
            int n = t ? strLength(s) : 0;
            if (n > size) n = size;
            if (n > 0) memcpy(out, t, size_t(n));
            return n;
        }
    }
}

// Zero counts as empty for a number field, so toImage writes a zero into types such as 22 as
// blanks and marks the field null.
bool fieldEmpty(unsigned char* field) {
    switch (fieldKind(field)) {
        case FIELD_NUMBER: return numIsZero(numberOf(field));
        case FIELD_WIDE: return wstrLength(wideOf(field)) == 0;
        default: return strLength(textOf(field)) == 0;
    }
}

// ---- byte order ------------------------------------------------------------------------------
int64_t loadInt(const unsigned char* p, int n, bool bigEndian, bool isSigned) {
    uint64_t u = 0;
    // Takes the bytes from the most significant down, so the result does not depend on the
    // machine's own byte order. FE FF as a little-endian pair is read as FF, then FE, giving
    // 0xFFFE.
    for (int i = 0; i < n; ++i) {
        const unsigned char b = bigEndian ? p[i] : p[n - 1 - i];
        u = u << 8 | b;
    }
    // Fills the bits above the image with the sign: 0xFFFE from two bytes becomes -2. With 8 bytes
    // the sign bit is already in place, and a shift by 64 would be undefined.
    if (isSigned && n < 8 && (u >> (8 * n - 1)) & 1) u |= ~uint64_t(0) << (8 * n);
    return static_cast<int64_t>(u);
}
// Writes the low byte first, to the last position for big-endian and the first for little-endian.
// Bytes that do not fit in n are lost without notice, so the caller checks the range beforehand,
// as toImage does.
void storeInt(unsigned char* p, int n, bool bigEndian, int64_t value) {
    uint64_t u = static_cast<uint64_t>(value);
    for (int i = 0; i < n; ++i) {
        p[bigEndian ? n - 1 - i : i] = static_cast<unsigned char>(u & 0xFF);
        u >>= 8;
    }
}

double loadDouble(const unsigned char* p) {
    // Assembled as an integer and copied bit by bit, because the image is little-endian and may
    // lie at an odd address in the record.
    const uint64_t u = static_cast<uint64_t>(loadInt(p, 8, false, false));
    double d = 0;
    memcpy(&d, &u, 8);
    return d;
}

// ---- zoned decimal ---------------------------------------------------------------------------
// The overpunched last digit: positive "{" and "A".."I", negative "}" and "J".."R".
unsigned char overpunch(int digit, bool negative) {
    // The letters run on from digit 1, so digit d is 'A' + d - 1 or 'J' + d - 1; zero has no
    // letter and takes a brace. Digit 3 gives C for plus and L for minus.
    if (negative) return digit == 0 ? '}' : static_cast<unsigned char>('J' + digit - 1);
    return digit == 0 ? '{' : static_cast<unsigned char>('A' + digit - 1);
}
// Reads an overpunched digit; false for a character that is none.
bool readOverpunch(unsigned char c, int* digit, bool* negative) {
    // Plain digits are taken as positive, and each brace has two further spellings, so reading
    // accepts more than overpunch writes.
    if (c >= '0' && c <= '9') { *digit = c - '0'; *negative = false; return true; }
    if (c == '{' || c == '?' || c == '[') { *digit = 0; *negative = false; return true; }
    if (c == '}' || c == ':' || c == ']') { *digit = 0; *negative = true; return true; }
    if (c >= 'A' && c <= 'I') { *digit = c - 'A' + 1; *negative = false; return true; }
    if (c >= 'J' && c <= 'R') { *digit = c - 'J' + 1; *negative = true; return true; }
    return false;
}

// 0x8004 carries EBCDIC signs in any session; for 0x8001 the session setting decides.
bool signedEbcdicFor(int type) { return type == 0x8004 || cvtSignedEbcdic(); }

// Collects the digits in `d` and the sign on its own, then builds the number once every character
// has passed. l.sign picks the place of the sign: 2 a character in front, 4 one behind, 8 the top
// bit of the first digit, 1 and 16 the last digit itself. A character that fits nowhere gives 40
// and leaves v without a number.
int zonedToVar(const FieldLayout& l, const unsigned char* img, int n, Value& v) {
    const int digits = l.length + l.places;
    char d[fieldnum::kMaxImageDigits];
    const unsigned char* p = img;
    bool negative = false;
    if (l.sign == 2) {
        if (p[0] == '-') negative = true;
        else if (p[0] != '+' && p[0] != ' ') return 40;
        ++p;
    }
    for (int i = 0; i < digits; ++i) {
        unsigned char c = p[i];
        // The bit is removed before the digit test, which would refuse the byte otherwise: 0xB1 is
        // the digit 1 of a negative number.
        if (i == 0 && l.sign == 8 && (c & 0x80)) {
            negative = true;
            c &= 0x7F;
        }
        if (i == digits - 1 && (l.sign == 1 || l.sign == 16)) {
            int digit = 0;
            bool neg = false;
            if (signedEbcdicFor(l.type)) {
                if (!readOverpunch(c, &digit, &neg)) return 40;
            } else if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'p' && c <= 'y') {
                // Without EBCDIC signs a negative last digit is the digit plus 0x40, so 's' (0x73)
                // is 3 and "12s" reads as -123.
                digit = c - 'p';
                neg = true;
            } else {
                return 40;
            }
            negative = neg;
            d[i] = static_cast<char>('0' + digit);
            continue;
        }
        if (i == digits - 1 && l.sign == 0 && l.type == 0x8004) {
            int digit = 0;
            bool neg = false;
            // An unsigned 0x8004 field may still have its last digit overpunched, but a negative
            // one is refused.
            if (!readOverpunch(c, &digit, &neg) || neg) return 40;
            d[i] = static_cast<char>('0' + digit);
            continue;
        }
        // Blanks count as zeros, so " 12" with three digits is 12. A last digit that carries the
        // sign does not get here, and a blank there is refused.
        if (c == ' ') c = '0';
        if (c < '0' || c > '9') return 40;
        d[i] = static_cast<char>(c);
    }
    if (l.sign == 4) {
        const unsigned char s = p[digits];
        if (s == '-') negative = true;
        else if (s != '+' && s != ' ') return 40;
    }
    (void)n;
    fieldnum::fromDigits(v.num.get(), d, digits, l.places, negative);
    v.number = true;
    return 0;
}

// Mirror of zonedToVar for digits already padded to length + places; apart from the copy only the
// sign's place is written. -123 with sign 1 becomes "12L" with EBCDIC signs and "12s" without, a
// positive 123 becomes "12C" or "123".
void zonedToImage(const FieldLayout& l, const char* d, bool negative, unsigned char* out) {
    const int digits = l.length + l.places;
    unsigned char* p = out;
    if (l.sign == 2) *p++ = negative ? '-' : '+';
    memcpy(p, d, size_t(digits));
    if (digits > 0) {
        unsigned char& last = p[digits - 1];
        const int digit = last - '0';
        if (l.sign == 1 || l.sign == 16) {
            if (signedEbcdicFor(l.type)) last = overpunch(digit, negative);
            else if (negative) last = static_cast<unsigned char>(last + 0x40);
        } else if (l.sign == 0 && l.type == 0x8004) {
            last = overpunch(digit, false);
        }
        if (l.sign == 8 && negative) p[0] |= 0x80;
    }
    // A positive trailing sign is '+' for 0x8001 and a blank for 0x8004; zonedToVar reads either.
    if (l.sign == 4) p[digits] = negative ? '-' : (l.type == 0x8001 ? '+' : ' ');
}

// ---- display numbers -------------------------------------------------------------------------
// 0x8000 and 0x8010 into `out` of `width` bytes; false when the value does not fit.
bool displayToImage(const FieldLayout& l, const ZMNum* value, unsigned char* out, int width) {
    char d[fieldnum::kMaxImageDigits];
    bool negative = false;
    if (!fieldnum::toDigits(value, l.length, l.places, d, &negative)) return false;
    unsigned char* p = out;
    // A signed field has its sign place filled for positive values too: with length 3 and 2
    // places, 4.5 becomes "0004.50" as 0x8000 and " 004.50" as 0x8010, 7 bytes each.
    if (l.sign != 0) *p++ = negative ? '-' : (l.type == 0x8010 ? ' ' : '0');
    memcpy(p, d, size_t(l.length));
    p += l.length;
    if (l.places > 0) {
        *p++ = static_cast<unsigned char>(l.point);
        memcpy(p, d + l.length, size_t(l.places));
        p += l.places;
    }
    return p - out == width;
}

// ---- the conversion of one image to a value ---------------------------------------------------
int toValue(const FCB* fcb, const FieldLayout& l, unsigned char* img, int n, int mode,
            unsigned char* field, Value& v, unsigned char* work) {
    // Turns n bytes into v and leaves the field's value alone; all it may change in the field is
    // the null flag, for an image of blanks. `work` needs room for n bytes, because texts are
    // copied there before they are converted.
    const int type = l.type;
    const int fileCodeSet = fcb ? fcb->codeset : 99;
    switch (type) {
        case 0: case 21: case 25: case 34: {
            int len = n;
            // Trailing blanks are padding only in a fixed image; in a delimited value or key part
            // they belong to the text.
            if (mode == CVT_FIXED) while (len > 0 && img[len - 1] == ' ') --len;
            memcpy(work, img, size_t(len));
            cvtTextToSession(work, len, fileCodeSet);
            v.text = work;
            v.length = len;
            return 0;
        }
        case 5: {
            // 0x40 is the EBCDIC blank, stripped before translation and in every mode. Type 5 does
            // not go through the code-set converter.
            int len = n;
            while (len > 0 && img[len - 1] == 0x40) --len;
            for (int i = 0; i < len; ++i) work[i] = ebcdicToAscii(img[i]);
            v.text = work;
            v.length = len;
            return 0;
        }
        case 16: {
            ZMNumBuffer<kNumMaxDigits> check;
            // The number is parsed only to check the image; the text itself goes on, from behind
            // the last blank, so "  -42" yields "-42".
            if (!fieldnum::parse(img, n, l.point, check.get())) return 40;
            int start = 0;
            for (int i = 0; i < n; ++i) if (img[i] == ' ') start = i + 1;
            v.text = img + start;
            v.length = n - start;
            return 0;
        }
        case 17: case 18: {
            const unsigned char fill = fcb ? fcb->mvfill : ' ';
            int len = n;
            memcpy(work, img, size_t(n));
            // A fill character in front means the value stands to the right: the whole run turns
            // into blanks and the length stays. Otherwise the fill at the end is removed. With '*'
            // as fill, "**12" gives "  12" and "12**" gives "12".
            if (n > 0 && img[0] == fill) {
                for (int i = 0; i < n && work[i] == fill; ++i) work[i] = ' ';
            } else {
                while (len > 0 && work[len - 1] == fill) --len;
            }
            v.text = work;
            v.length = len;
            return 0;
        }
        case 7: case 8: {
            const double d = loadDouble(img);
            dtoN(d, v.num.get(), 1, l.places);
            v.number = true;
            return 0;
        }
        case 22: case 23: case 24: case 30: case 31: case 35: case 38: {
            // Only the front part of the image is value: 6 bytes for type 31, 8 for types 22, 23,
            // 24 and 30, and up to 248 for 35 and 38.
            const int value = type == 31 ? 6 : type == 35 || type == 38 ? (n > 248 ? 248 : n) : 8;
            bool blank = true;
            for (int i = 0; i < n; ++i) blank = blank && img[i] == ' ';
            if (blank) {
                v.length = 0;
                v.text = img;
                fieldSetNull(field, true);
                return 0;
            }
            v.text = img;
            v.length = value > n ? n : value;
            return 0;
        }
        case 36: case 37:
            v.text = img;
            v.length = n > kShortMax ? kShortMax : n;
            return 0;
        case 0x4000: {
            int len = n & ~1;
            // A wide blank is compared high byte first, and an odd last byte is left out
            // beforehand so that the pairs stay in step.
            const uint16_t blank = wideBlank();
            while (len >= 2 && (img[len - 2] << 8 | img[len - 1]) == blank) len -= 2;
            memcpy(work, img, size_t(len));
            cvtTextToSession(work, len, fileCodeSet);
            v.text = work;
            v.length = len;
            return 0;
        }
        case 0x8000: case 0x8010: {
            int a = 0, b = n;
            while (a < b && img[a] == ' ') ++a;
            while (b > a && img[b - 1] == ' ') --b;
            // In multi-value files a date is a day count relative to kMvDayBase. An empty image
            // means date zero; a count outside 1 to 146,100 answers 190 before the base is added,
            // and day 1 becomes kMvDayBase + 1.
            if (l.date && multiValue(fcb)) {
                ZMNumBuffer<kNumMaxDigits> count;
                if (a == b) {
                    ZMNumSetZero(v.num.get());  // the session's null date
                    v.number = true;
                    return 0;
                }
                if (!fieldnum::parse(img + a, b - a, l.point, count.get())) return 40;
                const int days = Ntoi(count.get());
                if (days < 1 || days > 146100) return 190;
                itoN(days + kMvDayBase, v.num.get());
                v.number = true;
                return 0;
            }
            if (!fieldnum::parse(img + a, b - a, l.point, v.num.get())) return 40;
            v.number = true;
            return 0;
        }
        case 0x8001: case 0x8004:
            if (mode != CVT_FIXED && n < fldImageSize(type, l.length, l.places, l.sign)) return 38;
            return zonedToVar(l, img, n, v);
        case 0x8002: {
            char d[fieldnum::kMaxImageDigits];
            // n bytes hold 2n - 1 digits, the last half byte being the sign. 12 34 5D has 5 digits
            // and the sign D; with 2 places that is -123.45.
            const int count = 2 * n - 1;
            for (int i = 0; i < count; ++i) {
                const int nib = (i % 2 == 0) ? img[i / 2] >> 4 : img[i / 2] & 0x0F;
                if (nib > 9) return 40;
                d[i] = static_cast<char>('0' + nib);
            }
            const int sign = img[n - 1] & 0x0F;
            // B and D mean minus; any other sign half byte, F included, is read as plus.
            fieldnum::fromDigits(v.num.get(), d, count, l.places, sign == 0x0B || sign == 0x0D);
            v.number = true;
            return 0;
        }
        case 0x8003: case 0x800A: case 0x800B: case 0x8013: case 0x8014: {
            const bool big = type == 0x8013 || type == 0x8014;
            // Of these types 0x8003 alone can be unsigned, when its sign is 0: with no places FF
            // FF is then 65,535, otherwise -1.
            const bool isSigned = type != 0x8003 || l.sign != 0;
            fieldnum::fromScaled(v.num.get(), loadInt(img, n, big, isSigned), l.places);
            v.number = true;
            return 0;
        }
        case 0x8007: case 0x8008: case 0x8024: case 0x8025: {
            if (!isTextFormFloat(type, fcb)) {
                double d = 0;
                if (n == 4) {
                    const uint32_t u = static_cast<uint32_t>(loadInt(img, 4, false, false));
                    float f = 0;
                    memcpy(&f, &u, 4);
                    d = f;
                } else {
                    d = loadDouble(img);
                }
                dtoN(d, v.num.get(), 1, l.places);
                v.number = true;
                return 0;
            }
            int a = 0;
            while (a < n && img[a] == ' ') ++a;
            // Takes one word, from the first character that is no blank up to the next blank or
            // NUL, so bytes behind the number are ignored. The decimal sign is '.' here whatever
            // l.point says.
            int b = a;
            while (b < n && img[b] != ' ' && img[b] != 0 && b - a < kShortMax) ++b;
            if (!fieldnum::parse(img + a, b - a, '.', v.num.get())) return 40;
            v.number = true;
            return 0;
        }
        case 0x8009: {
            if (!gServices.decToText) return 40;
            char text[80];
            if (gServices.decToText(img, n, text, sizeof text) < 0) return 40;
            if (!fieldnum::parse(reinterpret_cast<const unsigned char*>(text), int(strlen(text)),
                                 '.', v.num.get())) {
                return 40;
            }
            v.number = true;
            return 0;
        }
        case 0x8020:
            // A native number that cannot be converted becomes zero and raises the error flag; the
            // answer is still 0, so the caller stores the zero and goes on.
            if (qgSqlNative2Zan(img, v.num.get()) != 0) {
                setErrorFlag(true);
                ZMNumSetZero(v.num.get());
            }
            v.number = true;
            return 0;
        default:
            if (isDateType(type)) {
                bool blank = true;
                for (int i = 0; i < n; ++i) blank = blank && img[i] == ' ';
                v.number = true;
                if (blank) {
                    fieldSetNull(field, true);
                    return 0;
                }
                if (!gServices.dateFromImage || gServices.dateFromImage(type, img, v.num.get()) != 0) {
                    return 40;
                }
                return 0;
            }
            return 40;
    }
}

// ---- the conversion of a value to an image ----------------------------------------------------
// Writes the image of `field` into `out` (room `room`); *written receives its length. 0, 37 when
// a text does not fit the room, 40 when the value does not fit its image.
int toImage(const FCB* fcb, const FieldLayout& l, int size, int mode, unsigned char* field,
            unsigned char* out, int room, int* written, bool leading) {
    const int type = l.type;
    const int fileCodeSet = fcb ? fcb->codeset : 99;
    *written = 0;
    unsigned char work[2 * kShortMax + 16];
    switch (type) {
        case 0: case 21: case 25: case 34: case 5: case 17: case 18: case 36: case 37: {
            int n = textValue(field, work, int(sizeof work));
            if (fieldKind(field) == FIELD_LONGTEXT) {
                // A long text: its whole length, straight from its own buffer.
                const ZMStr* s = textOf(field);
                const int len = strLength(s);
                int width = mode == CVT_DELIMITED ? len : size;
                if (width > room) return 37;
                if (strText(s)) padCopy(out, strText(s), len, width, ' ');
                else memset(out, ' ', size_t(width));
                cvtTextFromSession(out, len < width ? len : width, fileCodeSet);
                *written = width;
                return 0;
            }
            int width = mode == CVT_DELIMITED ? n : size;
            if (type == 0 || type == 21 || type == 25 || type == 34) {
                // Leading texts of a capacity-texts file in a short record: at the capacity.
                if (fcb && (fcb->rcb.ropts & ROPTS_CAPACITY) && shortRecordsAllowed()) {
                    // In short records a text near the front keeps a fixed width, while later ones
                    // take just their own length. cvtToImage sets `leading` for a field that
                    // starts within the first 36 bytes: offset 35 counts, offset 36 does not.
                    width = leading ? strCapacity(textOf(field)) : n;
                }
            }
            if (width > room) return 37;
            // A longer text is cut to the image without an error; 37 is kept for an image that
            // does not fit the record.
            if (n > width) n = width;
            if (type == 5) {
                for (int i = 0; i < n; ++i) out[i] = asciiToEbcdic(work[i]);
                memset(out + n, 0x40, size_t(width - n));
            } else if (type == 17 || type == 18) {
                const unsigned char fill = fcb ? fcb->mvfill : ' ';
                memcpy(out, work, size_t(n));
                if (n < width) {
                    // Types 17 and 18 differ only in this padding: 17 fills a short text up with
                    // the fill character, 18 with blanks.
                    memset(out + n, type == 17 ? fill : ' ', size_t(width - n));
                } else {
                    // A text of full width gets its leading blanks turned into the fill, the
                    // reverse of what toValue does with a leading run.
                    for (int i = 0; i < n && out[i] == ' '; ++i) out[i] = fill;
                }
            } else {
                memcpy(out, work, size_t(n));
                cvtTextFromSession(out, n, fileCodeSet);
                memset(out + n, ' ', size_t(width - n));
            }
            *written = width;
            return 0;
        }
        case 16: {
            int n = textValue(field, work, int(sizeof work));
            const int width = mode == CVT_DELIMITED ? n : size;
            if (width > room) return 37;
            if (n > width) return 40;
            memset(out, '0', size_t(width));
            // The sign stays in the first byte and the zeros go between it and the digits: "-42"
            // in 5 bytes becomes "-0042", "42" becomes "00042".
            if (n > 0 && (work[0] == '+' || work[0] == '-')) {
                out[0] = work[0];
                memcpy(out + width - (n - 1), work + 1, size_t(n - 1));
            } else {
                memcpy(out + width - n, work, size_t(n));
            }
            *written = width;
            return 0;
        }
        case 0x4000: {
            const int width = mode == CVT_DELIMITED ? 0 : size;
            int n = textValue(field, work, int(sizeof work)) & ~1;
            const int w = mode == CVT_DELIMITED ? n : width;
            if (w > room) return 37;
            if (n > w) n = w & ~1;
            memcpy(out, work, size_t(n));
            cvtTextFromSession(out, n, fileCodeSet);
            const uint16_t blank = wideBlank();
            for (int i = n; i + 1 < w; i += 2) {
                out[i] = static_cast<unsigned char>(blank >> 8);
                out[i + 1] = static_cast<unsigned char>(blank);
            }
            if (w % 2) out[w - 1] = ' ';
            *written = w;
            return 0;
        }
        case 27: case 0x801B:
            if (size > room) return 37;
            *written = size;  // filler: the bytes stay as they are
            return 0;
        case 22: case 23: case 24: case 30: case 31: case 35: case 38: {
            if (size > room) return 37;
            memset(out, ' ', size_t(size));
            *written = size;
            if (fieldEmpty(field) || fieldIsNull(field)) {
                // Marks the source field as well as leaving the image blank, since cvtVarToColumn
                // answers from this flag.
                fieldSetNull(field, true);
                return 0;
            }
            const int value = type == 31 ? 6 : type == 35 || type == 38 ? size : 8;
            // At most `value` bytes are copied, so the end of the image keeps its blanks: two
            // bytes for type 31 (8 - 6) and for type 22 (10 - 8).
            const int n = textValue(field, work, value);
            memcpy(out, work, size_t(n));
            return 0;
        }
        default: break;
    }

    // Numeric images.
    ZMNumBuffer<kNumMaxDigits> number;
    ZMNum* value = number.get();
    if (!numberValue(field, value)) return 40;
    char d[fieldnum::kMaxImageDigits];
    bool negative = false;
    switch (type) {
        case 0x8000: case 0x8010: {
            if (l.date && multiValue(fcb)) {
                if (numIsZero(value)) return 0;  // a null date: an empty value
                // The reverse of the day count in toValue, with the same base and limits, so what
                // is written here can be read back.
                const int days = Ntoi(value) - kMvDayBase;
                if (days < 1 || days > 146100) return 190;
                ZMNumBuffer<kNumMaxDigits> count;
                itoN(days, count.get());
                const int n = fieldnum::format(count.get(), '.', reinterpret_cast<char*>(out), room);
                if (n < 0) return 37;
                *written = n;
                return 0;
            }
            if (mode == CVT_DELIMITED) {
                const int n = fieldnum::format(value, l.point, reinterpret_cast<char*>(out), room);
                if (n < 0) return 37;
                *written = n;
                return 0;
            }
            if (size > room) return 37;
            // Built aside and copied when complete, so a value that does not fit leaves the
            // record's bytes as they were.
            unsigned char image[fieldnum::kMaxImageDigits + 4];
            if (!displayToImage(l, value, image, size)) return 40;
            memcpy(out, image, size_t(size));
            *written = size;
            return 0;
        }
        case 0x8001: case 0x8004:
            if (size > room) return 37;
            if (!fieldnum::toDigits(value, l.length, l.places, d, &negative)) return 40;
            zonedToImage(l, d, negative, out);
            *written = size;
            return 0;
        case 0x8002: {
            if (size > room) return 37;
            // Size 4 gives 7 digits. For length 4 and 2 places that is one more than declared, and
            // the extra one becomes a leading zero.
            const int count = 2 * size - 1;
            const int intDigits = count - l.places;
            // The first toDigits holds the value to the declared length, as the spare digit could
            // otherwise take a number that is too large; the second fills `d` in the width the
            // image needs.
            if (intDigits < 0 || !fieldnum::toDigits(value, l.length, l.places, d, &negative) ||
                !fieldnum::toDigits(value, intDigits, l.places, d, &negative)) {
                return 40;
            }
            for (int i = 0; i < size; ++i) {
                const int hi = d[2 * i] - '0';
                const int lo = 2 * i + 1 < count ? d[2 * i + 1] - '0'
                                                 : (negative && l.sign != 0 ? 0x0D : 0x0C);
                out[i] = static_cast<unsigned char>(hi << 4 | lo);
            }
            *written = size;
            return 0;
        }
        case 0x8003: case 0x800A: case 0x800B: case 0x8013: case 0x8014: {
            if (size > room) return 37;
            int64_t scaled = 0;
            if (!fieldnum::toScaled(value, l.places, &scaled)) return 40;
            if (type == 0x8003 && l.sign == 0 && scaled < 0) scaled = -scaled;
            const bool isSigned = type != 0x8003 || l.sign != 0;
            const int bits = 8 * size;
            // Two bytes hold -32,768 to 32,767 signed or 0 to 65,535 unsigned. The test is made on
            // the scaled integer, since storeInt would drop the upper bytes silently.
            const int64_t lo = isSigned ? -(int64_t(1) << (bits - 1)) : 0;
            const int64_t hi = isSigned ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
            if (scaled < lo || scaled > hi) return 40;
            storeInt(out, size, type == 0x8013 || type == 0x8014, scaled);
            *written = size;
            return 0;
        }
        case 7: case 8: case 0x8007: case 0x8008: case 0x8024: case 0x8025: {
            if (size > room) return 37;
            if (!isTextFormFloat(type, fcb)) {
                double dv = 0;
                Ntod(value, &dv);
                // The bits go through an integer and storeInt, so the image is little-endian on
                // every machine. Four bytes hold a float, so digits beyond its precision are
                // rounded away.
                if (size == 4) {
                    const float f = static_cast<float>(dv);
                    uint32_t u = 0;
                    memcpy(&u, &f, 4);
                    storeInt(out, 4, false, u);
                } else {
                    uint64_t u = 0;
                    memcpy(&u, &dv, 8);
                    storeInt(out, 8, false, static_cast<int64_t>(u));
                }
                *written = size;
                return 0;
            }
            char text[kShortMax];
            const int n = fieldnum::format(value, '.', text, size);
            if (n < 0) return 40;
            padCopy(out, text, n, size, ' ');
            *written = size;
            return 0;
        }
        case 0x8009: {
            if (size > room) return 37;
            if (!gServices.decFromText) return 40;
            // Called for its verdict only: the digits are not used, but a value that does not fit
            // the declared length is refused before the text is made.
            if (!fieldnum::toDigits(value, l.length, l.places, d, &negative)) return 40;
            char text[kShortMax];
            const int n = fieldnum::format(value, '.', text, int(sizeof text));
            unsigned char image[64];
            if (n < 0 || size > int(sizeof image) ||
                gServices.decFromText(text, n, image, size) != 0) {
                return 40;
            }
            memcpy(out, image, size_t(size));
            *written = size;
            return 0;
        }
        case 0x8020:
            if (size > room) return 37;
            if (qgSqlZan2Native(value, out) != 0) setErrorFlag(true);
            *written = size;
            return 0;
        default:
            if (isDateType(type)) {
                if (size > room) return 37;
                // Blanks first: a zero or null date needs nothing more, and a real one fills the
                // first 8 of the 10 bytes.
                memset(out, ' ', size_t(size));
                *written = size;
                if (numIsZero(value) || fieldIsNull(field)) {
                    fieldSetNull(field, true);
                    return 0;
                }
                unsigned char image[8];
                if (!gServices.dateToImage || gServices.dateToImage(type, value, image) != 0) {
                    return 40;
                }
                memcpy(out, image, 8);
                return 0;
            }
            return 40;
    }
}

// The gate that cvtToVar and cvtToImage pass before they work out a size. Types 28 and 29 have a
// size in fldImageSize but no case here, so a field of these types ends with 40.
bool acceptedType(int type) {
    if ((type & 0xFF) == 26) return true;
    switch (type) {
        case 0: case 5: case 7: case 8: case 16: case 17: case 18: case 21: case 22: case 23:
        case 24: case 25: case 27: case 30: case 31: case 34: case 35: case 36: case 37: case 38:
        case 0x4000: case 0x8000: case 0x8001: case 0x8002: case 0x8003: case 0x8004:
        case 0x8007: case 0x8008: case 0x8009: case 0x800A: case 0x800B: case 0x8010:
        case 0x8013: case 0x8014: case 0x801B: case 0x8020: case 0x8024: case 0x8025:
            return true;
        default: return isDateType(type);
    }
}

// Texts may be shorter than their layout. cvtToVar uses this to decide which fields a short record
// may cut, and which need all their bytes in a delimited value.
bool isTextImage(int type) {
    return type == 0 || type == 5 || type == 16 || type == 17 || type == 18 || type == 21 ||
           type == 25 || type == 34 || type == 36 || type == 37 || type == 0x4000;
}

}  // namespace

// ---- layout entries --------------------------------------------------------------------------
FieldLayout cvtLayout(const unsigned char* entry, bool sqlFile) {
    // The type word is stored high byte first. Bits 0x1000 and 0x2000 are taken out of the type,
    // and the second marks a date. The bytes A0 00 01 05 02 give type 0x8000, date, sign 1, length
    // 5 and 2 places.
    FieldLayout l;
    const int word = entry[0] << 8 | entry[1];
    l.type = word & ~0x3000;
    l.date = (word & 0x2000) != 0;
    if (l.type & 0x8000) {
        l.sign = entry[2];
        l.length = entry[3];
        l.places = entry[4];
    } else if (l.type == 7 || l.type == 8 || l.type == 36 || l.type == 37) {
        l.sub = entry[2];
        l.length = entry[3];
    } else {
        l.length = entry[2] << 8 | entry[3];
    }
    // SQL files keep '.' even in a session with decimal comma.
    l.point = (!sqlFile && decimalCommaMode()) ? ',' : '.';
    return l;
}

// The reverse of cvtLayout for one entry of five bytes; typeWord still contains its flag bits,
// which are masked only to choose the form. Where the length has one byte, a value above 255 would
// lose its upper part.
void cvtPutLayout(unsigned char* entry, int typeWord, int length, int places, int sign) {
    entry[0] = static_cast<unsigned char>(typeWord >> 8);
    entry[1] = static_cast<unsigned char>(typeWord);
    const int type = typeWord & ~0x3000;
    if (type & 0x8000) {
        entry[2] = static_cast<unsigned char>(sign);
        entry[3] = static_cast<unsigned char>(length);
        entry[4] = static_cast<unsigned char>(places);
    } else if (type == 7 || type == 8 || type == 36 || type == 37) {
        entry[2] = static_cast<unsigned char>(sign);  // the sub-value
        entry[3] = static_cast<unsigned char>(length);
        entry[4] = 0;
    } else {
        entry[2] = static_cast<unsigned char>(length >> 8);
        entry[3] = static_cast<unsigned char>(length);
        entry[4] = 0;
    }
}

// Gives the bytes of an image in a fixed record. A number of length 5 with 2 places takes 9 bytes
// when signed as 0x8000 (digits, point, sign), 4 as 0x8002 (7 / 2 + 1) and 5 as 0x8009 ((7 + 3) /
// 2). An odd count of places adds one digit for 0x8009, so length 4 with 1 place takes (5 + 1 + 3)
// / 2 = 4.
int fldImageSize(int type, int length, int places, int sign) {
    switch (type) {
        case 0: case 5: case 21: case 25: case 27: case 34: case 0x4000: case 0x801B:
            return length;
        case 22: case 23: case 24: case 30: case 35: case 38: return 10;
        case 28: case 29: return 5;
        case 31: return 8;
        case 0x8000: case 0x8010:
            return length + places + (places > 0 ? 1 : 0) + (sign != 0 ? 1 : 0);
        case 0x8001: case 0x8004: return length + places + (sign == 2 || sign == 4 ? 1 : 0);
        case 0x8002: return (length + places) / 2 + 1;
        case 0x8003: return length + places <= 4 ? 2 : 4;
        case 0x8007: case 0x800B: case 0x800C: case 0x8014: return 4;
        case 0x8008: case 0x800D: case 0x800E: case 0x8024: return 8;
        case 0x8009: return (length + places + (places % 2 ? 1 : 0) + 3) / 2;
        case 0x800A: case 0x8013: return 2;
        case 0x800F: return 16;
        case 0x8016: case 0x8017: case 0x8018: case 0x801E: case 0x8023: case 0x8026: return 10;
        case 0x8020: return 22;
        default: {
            char text[16];
            snprintf(text, sizeof text, "%d", type);
            // The system error is raised here; the callers see -1 and answer 209 without reporting
            // a second time.
            baseSysError(209, {text});
            return -1;
        }
    }
}

// ---- conversions -----------------------------------------------------------------------------
int cvtToVar(const FCB* fcb, CvtRecord& rec, const unsigned char** entry, unsigned char* field,
             int mode) {
    // The layout entry is stepped over before any test is made, so whatever the result, the caller
    // can go on with the next entry and the list of fields stays in step with its layouts.
    const FieldLayout l = cvtLayout(*entry, fcb && sqlKind(fcb->rcb.ftype));
    *entry += kLayoutEntrySize;
    if ((l.type & 0xFF) == 26) return 0;
    if (!acceptedType(l.type)) return functionError(40);
    int size = imageBytes(l, fcb);
    if (size < 0) return 209;
    const int left = rec.at < rec.end ? int(rec.end - rec.at) : 0;
    int n = size;
    if (mode == CVT_DELIMITED) {
        n = delimitedLength(rec);
    } else if (mode == CVT_KEYPART) {
        const int cut = delimitedLength(rec);
        // A key part ends at its size or at the delimiter, whichever comes first.
        if (cut < n) n = cut;
    } else if (size > left) {
        if (!shortRecordsAllowed() || !isTextImage(l.type)) {
            // Moving to the end keeps the fields that follow from being read at a wrong offset;
            // they find no bytes left.
            rec.at = rec.end;
            return functionError(38);
        }
        // A text may be cut off by the end of a short record: with 3 bytes left for a text of 10,
        // n is 3.
        n = left;
    }
    unsigned char* img = rec.at;
    // Moved before the conversion, so an error in the value does not stop the next field from
    // being read at its own place.
    rec.at += n;
    if (l.type == 27 || l.type == 0x801B) return 0;
    // Binary images need their whole size even in a delimited value.
    if (mode != CVT_FIXED && !isTextImage(l.type) && l.type != 0x8000 && l.type != 0x8010 &&
        !isTextFormFloat(l.type, fcb) && n < size) {
        // An empty delimited value is a valid empty field; a part of a binary image is not and
        // answers 38.
        if (n == 0) {
            fieldClear(field);
            return 0;
        }
        return functionError(38);
    }
    // Needed before toValue: a null flag left from an earlier record would make the code below
    // throw the new value away.
    fieldSetNull(field, false);
    Value v;
    unsigned char work[2 * kShortMax + 16];
    unsigned char* buffer = work;
    unsigned char* heap = nullptr;
    if (n > int(sizeof work)) {
        heap = static_cast<unsigned char*>(baseAlloc(size_t(n)));
        if (!heap) return functionError(38);
        buffer = heap;
    }
    int error = toValue(fcb, l, img, n, mode, field, v, buffer);
    if (error == 0) {
        // toValue reports a blank image through the field's flag, so this is tested before assign,
        // and the flag is set again once the value is emptied.
        if (fieldIsNull(field)) {
            fieldClear(field);
            fieldSetNull(field, true);
        } else {
            error = assign(field, v);
        }
    }
    // v.text may point into this buffer, so it is released only after assign.
    if (heap) baseFree(heap);
    if (error != 0 && error != 209) return functionError(error);
    return error;
}

int cvtToImage(const FCB* fcb, CvtRecord& rec, const unsigned char** entry, unsigned char* field,
               int mode) {
    const FieldLayout l = cvtLayout(*entry, fcb && sqlKind(fcb->rcb.ftype));
    *entry += kLayoutEntrySize;
    if ((l.type & 0xFF) == 26) return 0;
    if (!acceptedType(l.type)) return functionError(40);
    const int size = imageBytes(l, fcb);
    if (size < 0) return 209;
    const int room = rec.at < rec.end ? int(rec.end - rec.at) : 0;
    // rec.start may be null, in which case no field counts as leading.
    const bool leading = rec.start && rec.at - rec.start < 36;
    int written = 0;
    const int error = toImage(fcb, l, size, mode, field, rec.at, room, &written, leading);
    // In a fixed record the offsets of later fields depend on this one's size, so a value that
    // does not fit still uses up its bytes. In the other modes, and for other errors, the position
    // stays.
    if (error == 40 && mode == CVT_FIXED && size <= room) {
        rec.at += size;  // the image keeps what it held; the next field goes behind it
        return functionError(40);
    }
    if (error) return functionError(error);
    rec.at += written;
    return 0;
}

// Steps over one field without decoding it, so the value is not checked. Running past the end is
// no error here: the position stops at the end.
int cvtSkipImage(const FCB* fcb, CvtRecord& rec, const unsigned char** entry, int mode) {
    const FieldLayout l = cvtLayout(*entry, fcb && sqlKind(fcb->rcb.ftype));
    *entry += kLayoutEntrySize;
    int n = mode == CVT_FIXED ? imageBytes(l, fcb) : delimitedLength(rec);
    if (n < 0) return 209;
    if (mode == CVT_KEYPART) {
        const int size = imageBytes(l, fcb);
        if (size >= 0 && size < n) n = size;
    }
    const int left = rec.at < rec.end ? int(rec.end - rec.at) : 0;
    if (n > left) n = left;
    rec.at += n;
    return 0;
}

int cvtEmptyImage(const FCB* fcb, CvtRecord& rec, const unsigned char** entry, int mode) {
    // Read only to see the type; `entry` is not moved here, because cvtToImage steps over it.
    const FieldLayout l = cvtLayout(*entry, fcb && sqlKind(fcb->rcb.ftype));
    // A zero number for numeric types, an empty text for the others.
    unsigned char field[2 + kNumDigits + 11 + 2];
    memset(field, 0, sizeof field);
    if (l.type & 0x8000) {
        field[0] = FIELD_NUMBER;
        numInit(field + 2, kNumMaxDigits);
    } else {
        field[0] = FIELD_TEXT;
        strInitShort(field + 2, 1);
    }
    return cvtToImage(fcb, rec, entry, field, mode);
}

// Measures up to `count` delimited values from the position without moving it. A delimiter equal
// to rec.delimiter is counted in the length; a higher one ends the group and is left out. With
// delimiter 253, the bytes A 253 B 254 and count 3 give 2 values, length 3 and 1 missing.
int mvValueLength(const CvtRecord& rec, int count, int* missing) {
    const unsigned char* p = rec.at;
    int found = 0;
    while (found < count && p < rec.end) {
        while (p < rec.end && *p < rec.delimiter) ++p;
        ++found;
        if (p < rec.end && *p == rec.delimiter) {
            ++p;
        } else {
            break;  // an outer delimiter or the end: the rest are missing
        }
    }
    if (missing) *missing = count - found;
    return int(p - rec.at);
}

// ---- EBCDIC ----------------------------------------------------------------------------------
unsigned char asciiToEbcdic(unsigned char c) {
    return c < 128 ? kAsciiToEbcdic[c] : kEbcdicToAscii[c - 128];
}
unsigned char ebcdicToAscii(unsigned char c) { return kEbcdicToAscii[c]; }

// ---- code sets -------------------------------------------------------------------------------
void cvtBindCodeSets(CodeSetConvert toSession, CodeSetConvert fromSession) {
    gToSession = toSession;
    gFromSession = fromSession;
}

bool cvtCodeSetsDiffer(int fileCodeSet) {
    const int session = fileLayer().codeset;
    // 99 on either side, or 0 for the session, rules a conversion out. A conversion without an FCB
    // passes 99 and therefore leaves its text unconverted.
    return fileCodeSet != session && fileCodeSet != 99 && session != 99 && session != 0;
}

void cvtTextToSession(unsigned char* text, int length, int fileCodeSet) {
    if (length > 0 && gToSession && cvtCodeSetsDiffer(fileCodeSet)) {
        gToSession(text, length, fileCodeSet, fileLayer().codeset);
    }
}

void cvtTextFromSession(unsigned char* text, int length, int fileCodeSet) {
    if (length > 0 && gFromSession && cvtCodeSetsDiffer(fileCodeSet)) {
        gFromSession(text, length, fileCodeSet, fileLayer().codeset);
    }
}

// ---- settings and services -------------------------------------------------------------------
bool cvtSignedEbcdic() {
    // Read from the configuration on first use and kept for the thread, so a later change of the
    // setting has no effect until cvtSetSignedEbcdic gets a negative number. An answer of 0 or
    // below counts as off.
    if (tSignedEbcdic < 0) tSignedEbcdic = getConfigBool(kSignedEbcdicKey) > 0 ? 1 : 0;
    return tSignedEbcdic == 1;
}
void cvtSetSignedEbcdic(int on) { tSignedEbcdic = on < 0 ? -1 : on ? 1 : 0; }

void cvtSetFieldServices(const FieldServices& services) { gServices = services; }
const FieldServices& cvtFieldServices() { return gServices; }

// ---- SQL columns -----------------------------------------------------------------------------
void cvtColumnLayout(const unsigned char* field, unsigned char* entry) {
    switch (fieldKind(field)) {
        // Text form, since columns are converted without an FCB: 15 digits and the sign place make
        // a column of 16 bytes.
        case FIELD_NUMBER: cvtPutLayout(entry, 0x8008, 15, 0, 1); return;
        case FIELD_WIDE:
            cvtPutLayout(entry, 0x4000,
                         2 * wstrCapacity(reinterpret_cast<const ZMWStr*>(field + 2)), 0, 0);
            return;
        default:
            cvtPutLayout(entry, 0, strCapacity(reinterpret_cast<const ZMStr*>(field + 2)), 0, 0);
            return;
    }
}

int cvtColumnToVar(unsigned char* field, const unsigned char* column, int length, bool isNull,
                   const unsigned char* entry) {
    if (isNull) {
        fieldClear(field);
        fieldSetNull(field, true);
        return 0;
    }
    CvtRecord rec;
    rec.start = rec.at = const_cast<unsigned char*>(column);
    rec.end = rec.at + length;
    const unsigned char* e = entry;
    // A column holds only its own bytes: a shorter text column is taken as it is.
    const uint8_t saved = fileLayer().mapflags;
    fileLayer().mapflags |= MAPFLAGS_SHORTRECORD;
    const int error = cvtToVar(nullptr, rec, &e, field, CVT_FIXED);
    // Put back before the return, as the flag belongs to the file layer and would let file records
    // be short as well.
    fileLayer().mapflags = saved;
    return error;
}

int cvtVarToColumn(unsigned char* field, unsigned char* column, int size,
                   const unsigned char* entry) {
    CvtRecord rec;
    rec.start = rec.at = column;
    rec.end = column + size;
    const unsigned char* e = entry;
    cvtToImage(nullptr, rec, &e, field, CVT_FIXED);
    // The answer is a null indicator, not an error number: toImage sets the flag when it meets a
    // zero date, for example, even if the field was not marked before.
    return fieldIsNull(field) ? 1 : 0;
}

// Empties the value and leaves the null flag to the caller; cvtToVar sets it afterwards where the
// image stood for null.
void fieldClear(unsigned char* field) {
    switch (fieldKind(field)) {
        case FIELD_NUMBER: ZMNumSetZero(numberOf(field)); break;
        case FIELD_WIDE: wstrSetLength(wideOf(field), 0); break;
        default: strSetLength(textOf(field), 0); break;
    }
}
