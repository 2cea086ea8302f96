// The per-type key makers (dbapi_keys.h).
#include "kernel/sql/dbapi_keys.h"

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/zemo_trace.h"

namespace {

// Digits on each side of the point in the generated nines. It is also the index of the point
// itself: characters 0 to 19 are nines, 20 is the point, 21 to 40 are nines again.
constexpr int kNinesEachSide = 20;
constexpr char kNumberLow[] = "-99999999999999999999.99999999999999999999";
constexpr char kNumberHigh[] = "99999999999999999999.99999999999999999999";
constexpr char kDateLow[] = "18000101  ";
constexpr char kDateHigh[] = "29991231  ";
constexpr char kTimeLow[] = "00:00:00.0000";
constexpr char kTimeHigh[] = "23:59:59.9999";
// Both patterns are finite doubles: their exponent fields are 0x7FD and 0x7FE, below the 0x7FF
// that marks infinities and NaNs. The top bit makes the first one negative.
constexpr uint64_t kDoubleLowBits = 0xFFDFFFFFFFFFFFFFull;
constexpr uint64_t kDoubleHighBits = 0x7FEFFFFFFFFFFFFFull;
// Least size in bytes, before the closing zero, of a multibyte high bind text. A shorter column
// still gets a buffer this large, with zeros behind its characters.
constexpr int kMbBindMin = 256;

const unsigned char kTextLowValue[1] = {0};

// Copies the bytes instead of casting the pointer, since reading a uint64_t through a double
// pointer would break the aliasing rules.
double fromBits(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}
// These stand at namespace scope because the bind descriptions keep their addresses after the
// maker has returned.
const double kDoubleLow = fromBits(kDoubleLowBits);
const double kDoubleHigh = fromBits(kDoubleHighBits);

// Character i of the nines text: 20 nines, the point, 20 nines; nines before and after it.
char nine(int i) { return i == kNinesEachSide ? '.' : '9'; }

// The part of a key the maker completes: from `given` to the column length, both clipped.
struct Span {
    char* key;
    int given;
    int length;
};
// Clips both lengths so that 0 <= given <= length holds for the helpers below. A given length of
// 12 in a column of 10 becomes 10, which leaves nothing to fill; a negative column length becomes
// 0, so nothing is written.
Span spanOf(char* key, int16_t given, int16_t columnLength) {
    const int length = columnLength > 0 ? columnLength : 0;
    const int g = given < 0 ? 0 : (given > length ? length : given);
    return Span{key, g, length};
}

// Writes characters at `at` from `ch(i)` for i from 0, never past the column length.
template <class Char>
int put(const Span& s, int at, int count, Char ch) {
    // The result is the position after the last character written, so that calls can be chained.
    // With no room left or a count of zero or less, nothing is written and `at` comes back
    // unchanged.
    int i = 0;
    for (; i < count && at + i < s.length; ++i) s.key[at + i] = ch(i);
    return at + i;
}

// The given part without its trailing blanks.
int keptLength(const Span& s) {
    // "AB  " with 4 characters given keeps 2; a given part of blanks alone keeps 0 and is treated
    // by the text high makers as if nothing were given.
    int kept = s.given;
    while (kept > 0 && s.key[kept - 1] == ' ') --kept;
    return kept;
}

// Stores the address of the value, not a copy. The caller must pass storage that outlives the
// call, such as a constant, a static or a text of highText.
void fillBind(DbBindDesc* bind, int32_t type, int16_t length, int16_t precision,
              const void* value) {
    bind->type = type;
    bind->length = length;
    bind->precision = precision;
    bind->scale = 0;
    bind->value = value;
    bind->flag = 0;
}

// P + 1 characters of the nines text with P - S nines before the point and S after it.
int putScaled(const Span& s, int at, int precision, int scale) {
    // Starts inside the nines text so that its point lands after P - S digits. Precision 5 and
    // scale 2 start at 20 - 3 = 17 and take 6 characters: three nines, the point, two nines,
    // giving "999.99".
    const int from = kNinesEachSide - (precision - scale);
    return put(s, at, precision + 1, [&](int i) {
        const int j = from + i;
        // With more than 20 digits before the point, `from` is negative; the positions outside the
        // 41 characters of the nines text then count as nines.
        return j < 0 || j > 2 * kNinesEachSide ? '9' : nine(j);
    });
}

// Per-thread bind values of the high keys, one per character and length: each stays where it is
// while a bind may point at it.
const char* highText(const std::string& character, int length, int minimum) {
    thread_local std::map<std::pair<std::string, int>, std::string> texts;
    // Map nodes do not move when others are inserted, and a filled text is not changed again, so a
    // pointer handed out earlier stays good until its thread ends.
    std::string& text = texts[{character, length}];
    // Empty means a newly made entry: a filled one holds at least the closing zero character, even
    // for length 0.
    if (text.empty()) {
        const int size = length > minimum ? length : minimum;
        text.assign(size_t(size) + 1, '\0');
        const int width = int(character.size());
        // Only whole characters are copied. A length of 5 with a character of 2 bytes gets two
        // copies, and byte 4 stays zero. The width test keeps an empty character from looping for
        // ever.
        for (int at = 0; width > 0 && at + width <= length; at += width) {
            memcpy(&text[size_t(at)], character.data(), size_t(width));
        }
    }
    return text.c_str();
}

std::string multibyteCharacter(DbApi* hDB) {
    // The record is a length byte followed by the bytes of the character. Without a record a
    // single 0xFF byte stands in, and a length byte of 0 counts as 1, so the width is at least 1
    // and dbAfxMkMbHiKey can divide by it.
    const unsigned char* record = dbApiGetDfltMbHiChar(hDB, 1);
    if (!record) return std::string(1, '\xFF');
    const int width = record[0] < 1 ? 1 : record[0];
    return std::string(reinterpret_cast<const char*>(record + 1), size_t(width));
}

}  // namespace

void dbAfxMkDfLowKey(DbApi*, char* key, int16_t given, int16_t columnLength, int16_t, int16_t,
                     DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkDfLowKey");
    if (key) {
        const Span s = spanOf(key, given, columnLength);
        // The given part stays as it is, trailing blanks included; only the rest of the column
        // turns into blanks.
        put(s, s.given, s.length - s.given, [](int) { return ' '; });
    }
    if (bind) fillBind(bind, SQLTYPE_CHAR, 1, 1, kTextLowValue);
}

void dbAfxMkDfHiKey(DbApi* hDB, char* key, int16_t given, int16_t columnLength, int16_t, int16_t,
                    DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkDfHiKey");
    const char high = char(dbApiGetDfltHiChar(hDB));
    if (key) {
        const Span s = spanOf(key, given, columnLength);
        // Filling starts over the trailing blanks. "A " given in a column of 5 becomes "A" and
        // four high characters; if the blank were kept, the result would sort below "AB" and miss
        // keys that begin with "A".
        const int kept = keptLength(s);
        put(s, kept, s.length - kept, [&](int) { return high; });
    }
    if (bind) {
        const int16_t length = columnLength > 0 ? columnLength : 0;
        fillBind(bind, SQLTYPE_CHAR, length, length, highText(std::string(1, high), length, 0));
    }
}

void dbAfxMkMbHiKey(DbApi* hDB, char* key, int16_t given, int16_t columnLength, int16_t, int16_t,
                    DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkMbHiKey");
    const std::string character = multibyteCharacter(hDB);
    const int width = int(character.size());
    if (key) {
        const Span s = spanOf(key, given, columnLength);
        const int kept = keptLength(s);
        // Rounds down so that no character is cut in two. In a column of 10 with 3 bytes kept and
        // a width of 2, three copies fill bytes 3 to 8, and byte 9 keeps what the buffer held.
        const int copies = (s.length - kept) / width;
        for (int c = 0; c < copies; ++c) {
            memcpy(s.key + kept + c * width, character.data(), size_t(width));
        }
    }
    if (bind) {
        const int16_t length = columnLength > 0 ? columnLength : 0;
        fillBind(bind, SQLTYPE_WCHAR, length, length, highText(character, length, kMbBindMin));
    }
}

void dbAfxMkNuLowKey(DbApi*, char* key, int16_t given, int16_t columnLength, int16_t precision,
                     int16_t scale, DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkNuLowKey");
    if (key) {
        const Span s = spanOf(key, given, columnLength);
        const int rest = s.length - s.given;
        if (s.given > 0) {
            // For a negative prefix a larger magnitude is lower, so nines follow: "-12" in a
            // column of 6 becomes "-12999". Without the minus, zeros give the lowest value: "12"
            // becomes "120000".
            if (key[0] == '-') {
                put(s, s.given, rest, [](int i) { return nine(i); });
            } else {
                put(s, s.given, rest, [](int) { return '0'; });
            }
        } else if (scale <= 0) {
            // The minus needs one character beyond the digits. Precision 5 in a column of 6 gives
            // "-99999"; in a column of 5 there is no room for the sign, and the key is "00000".
            if (precision < s.length) {
                put(s, 0, s.length, [](int i) { return i == 0 ? '-' : nine(i - 1); });
            } else {
                put(s, 0, s.length, [](int) { return '0'; });
            }
        } else if (precision + 1 < s.length) {
            putScaled(s, put(s, 0, 1, [](int) { return '-'; }), precision, scale);
        } else {
            put(s, 0, s.length, [](int) { return '0'; });
        }
    }
    if (bind) fillBind(bind, SQLTYPE_NUMBER, columnLength, columnLength, kNumberLow);
}

void dbAfxMkNuHiKey(DbApi*, char* key, int16_t given, int16_t columnLength, int16_t precision,
                    int16_t scale, DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkNuHiKey");
    if (key) {
        const Span s = spanOf(key, given, columnLength);
        const int rest = s.length - s.given;
        if (s.given > 0) {
            // The mirror of the low key: for a negative prefix the smallest magnitude is the
            // highest value, so "-12" in a column of 6 becomes "-12000", while "12" becomes
            // "129999".
            if (key[0] == '-') {
                put(s, s.given, rest, [](int) { return '0'; });
            } else {
                put(s, s.given, rest, [](int i) { return nine(i); });
            }
        } else if (scale > 0) {
            // The blank takes the place the low key uses for its minus, so the digits of both keys
            // line up. Precision 5 and scale 2 give " 999.99" in a column of 7 and "999.99" in one
            // of 6.
            const int at = precision + 1 < s.length ? put(s, 0, 1, [](int) { return ' '; }) : 0;
            putScaled(s, at, precision, scale);
        } else {
            // The same alignment without a point: precision 5 gives " 99999" in a column of 6, and
            // "99999" in one of 5.
            const int at = precision < s.length ? put(s, 0, 1, [](int) { return ' '; }) : 0;
            put(s, at, precision, [](int) { return '9'; });
        }
    }
    if (bind) fillBind(bind, SQLTYPE_NUMBER, columnLength, columnLength, kNumberHigh);
}

namespace {

// Writes from position 0, so a partly given key is replaced, not completed. A shorter column cuts
// the text, and in a longer one the characters behind the text stay untouched.
void fixedText(char* key, int16_t given, int16_t columnLength, const char* text) {
    if (!key) return;
    const Span s = spanOf(key, given, columnLength);
    put(s, 0, int(strlen(text)), [&](int i) { return text[i]; });
}

// Copies the double in the machine's own byte order, again from position 0 whatever was given. A
// column shorter than 8 bytes receives only the leading bytes in memory.
void fixedBytes(char* key, int16_t given, int16_t columnLength, const double* value) {
    if (!key) return;
    const Span s = spanOf(key, given, columnLength);
    const auto* bytes = reinterpret_cast<const char*>(value);
    put(s, 0, int(sizeof(double)), [&](int i) { return bytes[i]; });
}

}  // namespace

void dbAfxMkDtLowKey(DbApi*, char* key, int16_t given, int16_t columnLength, int16_t, int16_t,
                     DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkDtLowKey");
    fixedText(key, given, columnLength, kDateLow);
    if (bind) fillBind(bind, SQLTYPE_DATE, 10, 10, kDateLow);
}

void dbAfxMkDtHiKey(DbApi*, char* key, int16_t given, int16_t columnLength, int16_t, int16_t,
                    DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkDtHiKey");
    fixedText(key, given, columnLength, kDateHigh);
    if (bind) fillBind(bind, SQLTYPE_DATE, 10, 10, kDateHigh);
}

void dbAfxMkTxLowKey(DbApi* hDB, char* key, int16_t given, int16_t columnLength, int16_t, int16_t,
                     DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkTxLowKey");
    fixedText(key, given, columnLength, kTimeLow);
    if (bind) {
        // The bind length comes from the connection and not from the text. The base answer,
        // dbAfxGetDateLen, is 13, which is the length of both time texts.
        const int16_t length = dbApiGetDateLen(hDB);
        fillBind(bind, SQLTYPE_TIMEX, length, length, kTimeLow);
    }
}

void dbAfxMkTxHiKey(DbApi* hDB, char* key, int16_t given, int16_t columnLength, int16_t, int16_t,
                    DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkTxHiKey");
    fixedText(key, given, columnLength, kTimeHigh);
    if (bind) {
        const int16_t length = dbApiGetDateLen(hDB);
        fillBind(bind, SQLTYPE_TIMEX, length, length, kTimeHigh);
    }
}

void dbAfxMkDbLowKey(DbApi*, char* key, int16_t given, int16_t columnLength, int16_t, int16_t,
                     DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkDbLowKey");
    fixedBytes(key, given, columnLength, &kDoubleLow);
    if (bind) fillBind(bind, SQLTYPE_DOUBLE, 8, 8, &kDoubleLow);
}

void dbAfxMkDbHiKey(DbApi*, char* key, int16_t given, int16_t columnLength, int16_t, int16_t,
                    DbBindDesc* bind) {
    ZemoTraceScope scope("dbAfxMkDbHiKey");
    fixedBytes(key, given, columnLength, &kDoubleHigh);
    if (bind) fillBind(bind, SQLTYPE_DOUBLE, 8, 8, &kDoubleHigh);
}

// Returns pointers to static pairs, which stay valid for the whole run. A null result is the only
// sign of an unknown type; makersOf in dbapi_pool.cpp turns it into an exception.
const DbKeyMakers* dbAfxKeyMakers(int32_t type) {
    static const DbKeyMakers text{dbAfxMkDfLowKey, dbAfxMkDfHiKey};
    static const DbKeyMakers number{dbAfxMkNuLowKey, dbAfxMkNuHiKey};
    static const DbKeyMakers date{dbAfxMkDtLowKey, dbAfxMkDtHiKey};
    static const DbKeyMakers time{dbAfxMkTxLowKey, dbAfxMkTxHiKey};
    static const DbKeyMakers floating{dbAfxMkDbLowKey, dbAfxMkDbHiKey};
    static const DbKeyMakers wide{dbAfxMkDfLowKey, dbAfxMkMbHiKey};
    // Indexed directly by the SQL type, so the order of the entries matters; slot 0 is a filler
    // because types begin at 1.
    static const DbKeyMakers* const table[14] = {
        nullptr, &text, &number, &date, &time, &text,     &text, &text,
        &floating, &text, &number, &text, &text, &wide,
    };
    return type >= 1 && type <= 13 ? table[type] : nullptr;
}
