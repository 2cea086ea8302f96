// CODESET records derived from iconv code pages.
#include "tests/support/codeset_writer.h"

#include <iconv.h>
#include <locale.h>
#include <stdio.h>
#include <wctype.h>

namespace kalvo::test {

namespace {

// Resizing cuts as well as pads, so a name longer than 8 characters loses its tail instead of
// moving the columns after it.
std::string padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

// The Unicode value of a single byte of the code page, or 0 when it has none.
uint32_t unicodeOf(const std::string& page, unsigned char byte) {
    std::string out;
    // A lead byte alone is an incomplete sequence that iconv refuses, so it ends up as 0. UTF-32BE
    // names its byte order, so no byte order mark is written and one character is exactly 4 bytes.
    if (!iconvBytes(page, "UTF-32BE", std::string(1, char(byte)), &out) || out.size() != 4) return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(out.data());
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}

bool inRange(int b, int low, int high) { return b >= low && b <= high; }

}  // namespace

bool iconvBytes(const std::string& from, const std::string& to, const std::string& bytes, std::string* out) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == iconv_t(-1)) return false;
    std::string in = bytes;
    // Four output bytes for each input byte plus 16 spare. If that were too little, iconv would
    // fail with E2BIG and the function would return false, not a cut text.
    std::string result(bytes.size() * 4 + 16, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = result.data();
    size_t ol = result.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    // The call without input writes what a stateful encoding needs to return to its initial state.
    // Those bytes count in `ol` too, so it must come before the size is worked out.
    const size_t flushed = iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    // A refusal leaves `*out` as it was.
    if (r == size_t(-1) || flushed == size_t(-1) || il != 0) return false;
    result.resize(result.size() - ol);
    *out = result;
    return true;
}

// The key is the type, 8 columns of name and 5 of sequence: type 'A', "EUC" and 65 give "AEUC
// 00065". A negative sequence leaves its columns blank, as the 'H' record needs.
std::string codeSetKey(char type, const std::string& name, int sequence) {
    std::string key(1, type);
    key += padded(name, 8);
    if (sequence < 0) return key + "     ";
    char digits[16];
    snprintf(digits, sizeof digits, "%05d", sequence);
    return key + digits;
}

std::vector<std::string> codeSetRecords(const CodeSetSource& s) {
    // Letters are classed by Unicode value in a locale object of its own, so the results don't
    // depend on the locale the process has set.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::vector<std::string> records;
    char text[64];
    snprintf(text, sizeof text, "%6d%6d%1d", s.number, s.defaultChar, s.maxBytes);
    records.push_back(codeSetKey('H', s.name, -1) + text);
    const bool sjis = s.iconvName == "SHIFT_JIS", euc = s.iconvName == "EUC-JP", utf = s.iconvName == "UTF-8";
    uint32_t unicode[256] = {};
    // The whole table is filled before any 'A' record is written, because the search for a case
    // partner looks through all 256 bytes.
    for (int b = 0; b < 256; ++b) unicode[b] = (utf && b >= 128) ? 0 : unicodeOf(s.iconvName, uint8_t(b));
    for (int b = 0; b < 256; ++b) {
        const uint32_t u = unicode[b] > 0xFFFF ? 0 : unicode[b];
        // Lead and trail ranges overlap each other and the single-byte characters: in Shift_JIS
        // 0x41 is the letter A and also a valid second byte, so the flags are set independently.
        const bool first = (sjis && (inRange(b, 0x81, 0x9F) || inRange(b, 0xE0, 0xFC))) ||
                           (euc && (inRange(b, 0xA1, 0xFE) || b == 0x8E));
        const bool second = (sjis && (inRange(b, 0x40, 0x7E) || inRange(b, 0x80, 0xFC))) || (euc && inRange(b, 0xA1, 0xFE));
        const bool control = b < 32 || b == 127;
        // Lead bytes and the upper half of UTF-8 have no Unicode value of their own, yet count as
        // displayable because they are parts of characters.
        const bool display = !control && (u != 0 || first || (utf && b >= 128));
        const bool upper = u && iswupper_l(wint_t(u), utf8);
        int partner = 0;
        if (u && (upper || iswlower_l(wint_t(u), utf8))) {
            const uint32_t other = upper ? towlower_l(wint_t(u), utf8) : towupper_l(wint_t(u), utf8);
            // The partner is a byte of the same page: in CP1252, 65 gets 97 and 97 gets 65. It
            // stays 0 when the letter has no other case or the page lacks it.
            for (int k = 0; k < 256 && other != u; ++k)
                if (unicode[k] == other) {
                    partner = k;
                    break;
                }
        }
        int collation = b;
        // The loop runs to the end, so the last entry for a byte wins.
        for (const auto& [byte, number] : s.collation)
            if (byte == b) collation = number;
        const char flags[9] = {display ? 'Y' : 'N',
                               first ? 'Y' : 'N',
                               second ? 'Y' : 'N',
                               control ? 'Y' : 'N',
                               u && iswalpha_l(wint_t(u), utf8) ? 'Y' : 'N',
                               u && iswdigit_l(wint_t(u), utf8) ? 'Y' : 'N',
                               u && iswpunct_l(wint_t(u), utf8) ? 'Y' : 'N',
                               upper ? 'U' : 'L',
                               0};
        // Byte 65 of CODE1252 gives "YNNNYNNU", then 0, 65, 65 and 97 right-aligned in 6, 4, 6 and
        // 6 columns.
        snprintf(text, sizeof text, "%s%6d%4d%6u%6d", flags, 0, collation, unsigned(u), partner);
        records.push_back(codeSetKey('A', s.name, b) + text);
    }
    for (size_t i = 0; i < s.equivalents.size(); ++i) {
        snprintf(text, sizeof text, "%5d %5d", s.equivalents[i].first, s.equivalents[i].second);
        records.push_back(codeSetKey('B', s.name, int(i) + 1) + text);
    }
    for (size_t i = 0; i < s.combinations.size(); ++i) {
        // Each combination must hold at least three values, as they are indexed directly.
        const std::vector<int>& c = s.combinations[i];
        snprintf(text, sizeof text, "%5d %5d %5d", c[0], c[1], c[2]);
        records.push_back(codeSetKey('C', s.name, int(i) + 1) + text);
    }
    // Here the number is in the key and the name is the text: 18 gives "X000018", seven blanks and
    // "SHIFTJIS".
    snprintf(text, sizeof text, "X%06d", s.number);
    records.push_back(padded(text, 14) + padded(s.name, 8));
    return records;
}

std::vector<CodeSetSource> standardCodeSets() {
    std::vector<CodeSetSource> sets(6);
    // The iconv names must be spelled as codeSetRecords() compares them, or the double-byte and
    // UTF-8 rules would not apply.
    sets[0].name = "CODE1252", sets[0].number = 1, sets[0].iconvName = "CP1252";
    sets[1].name = "CODE0850", sets[1].number = 2, sets[1].iconvName = "CP850";
    sets[2].name = "CODE0437", sets[2].number = 3, sets[2].iconvName = "CP437";
    sets[3].name = "SHIFTJIS", sets[3].number = 18, sets[3].iconvName = "SHIFT_JIS", sets[3].maxBytes = 2;
    sets[4].name = "EUC", sets[4].number = 19, sets[4].iconvName = "EUC-JP", sets[4].maxBytes = 2;
    sets[5].name = "UTF8", sets[5].number = 12, sets[5].iconvName = "UTF-8", sets[5].maxBytes = 3;
    return sets;
}

std::vector<std::string> standardCodeSetRecords(const std::string& name) {
    for (const CodeSetSource& s : standardCodeSets())
        if (s.name == name) return codeSetRecords(s);
    return {};
}

}  // namespace kalvo::test
