// Double-byte conversions over code sets built from iconv's code pages (tests/support).
#include "kernel/srck/context/wide_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/base/thread_state.h"
#include "kernel/srck/context/codeset.h"
#include "tests/support/codeset_load.h"
#include "tests/support/codeset_writer.h"

namespace kalvo::test {
namespace {

// The named standard code set; `fullWidth` gives the printable ASCII bytes the wide values of
// their full-width forms (as iconv writes them in that code page).
std::unique_ptr<CodeSet> load(const std::string& name, bool fullWidth,
                              const std::vector<std::vector<int>>& combinations = {},
                              const std::vector<std::pair<int, int>>& equivalents = {}) {
    for (CodeSetSource s : standardCodeSets()) {
        if (s.name != name) continue;
        s.combinations = combinations;
        s.equivalents = equivalents;
        CodeSetRecordMap records = codeSetRecordMap(codeSetRecords(s));
        if (fullWidth) {
            for (int b = 0x21; b < 0x7F; ++b) {
                const uint32_t u = 0xFF01 + uint32_t(b - 0x21);
                const std::string utf8{char(0xEF), char(0xBC + (u - 0xFF00) / 64), char(0x80 + (u & 0x3F))};
                std::string local;
                if (!iconvBytes("UTF-8", s.iconvName, utf8, &local) || local.size() != 2) continue;
                std::string& r = records[codeSetKey('A', s.name, b)];
                char wide[7];
                snprintf(wide, sizeof wide, "%6d", (uint8_t(local[0]) << 8) | uint8_t(local[1]));
                r.replace(kCsKeyLength + 8, 6, wide);
            }
        }
        return loadCodeSet(name.c_str(), records);
    }
    return nullptr;
}

std::vector<uint16_t> toWide(const CodeSet* cs, const std::string& text, int room = 255) {
    std::vector<uint16_t> out(size_t(room) + 1);
    const int n = bytesToWide(cs, reinterpret_cast<const unsigned char*>(text.data()), int(text.size()), out.data(), room);
    out.resize(size_t(n));
    return out;
}
std::string toBytes(const CodeSet* cs, const std::vector<uint16_t>& units, int room = 2000) {
    std::string out(size_t(room), '\0');
    const int n = wideToBytes(cs, units.data(), int(units.size()), reinterpret_cast<unsigned char*>(out.data()), room);
    out.resize(size_t(n));
    return out;
}

TEST(WideText, ShiftJisRoundTripsMappedTexts) {
    setWideBlank(0x8140);
    const std::unique_ptr<CodeSet> sjis = load("SHIFTJIS", true);
    ASSERT_TRUE(sjis);
    ASSERT_EQ(sjis->wide['A'], 0x8260) << "the full-width A of Shift-JIS";
    // Letters and kanji (iconv's Shift-JIS of "日本") come back as they were.
    std::string kanji;
    ASSERT_TRUE(iconvBytes("UTF-8", "SHIFT_JIS", "\xE6\x97\xA5\xE6\x9C\xAC", &kanji));
    for (const std::string& text : {std::string("ABC"), "x" + kanji + "Y", kanji, std::string("a1!")}) {
        const std::vector<uint16_t> w = toWide(sjis.get(), text);
        EXPECT_EQ(toBytes(sjis.get(), w), text) << text;
    }
    EXPECT_EQ(toWide(sjis.get(), kanji).size(), 2u);
    EXPECT_EQ(toWide(sjis.get(), "ABCDE", 3).size(), 3u) << "capacity 3 takes 3 units";
    // A byte without a wide value becomes the wide blank; an unmapped unit a blank.
    EXPECT_EQ(toWide(sjis.get(), " "), std::vector<uint16_t>{0x8140});
    EXPECT_EQ(toBytes(sjis.get(), {0x0001}), " ");
    EXPECT_EQ(toBytes(sjis.get(), {0x8260, 0x8261}, 1), "A");
    // A lead byte at the text's end is one byte; a double-byte unit never half-written.
    EXPECT_EQ(toWide(sjis.get(), "\x82").size(), 1u);
    EXPECT_EQ(toBytes(sjis.get(), toWide(sjis.get(), kanji), 3).size(), 2u);
    setWideBlank(' ');
}

TEST(WideText, CombinationsAndEquivalents) {
    // The pair 0x81 0x40 combines to 0x1234; 0x5555 is an equivalent of the full-width A.
    const std::unique_ptr<CodeSet> sjis = load("SHIFTJIS", true, {{0x81, 0x40, 0x1234}}, {{0x8260, 0x5555}});
    ASSERT_TRUE(sjis);
    EXPECT_EQ(csPairLookupIn(sjis.get(), 0x1234, 1), 0x8140);
    EXPECT_EQ(csPairLookupIn(sjis.get(), 0x8140, 0), 0x1234);
    EXPECT_EQ(csPairLookupIn(sjis.get(), 0x9999, 0), 0);
    EXPECT_EQ(toWide(sjis.get(), "\x81\x40"), std::vector<uint16_t>{0x1234});
    EXPECT_EQ(toBytes(sjis.get(), {0x1234, 0x5555}), "\x81\x40" "A");
}

TEST(WideText, Utf8SessionsTakeUnicodeValues) {
    const std::unique_ptr<CodeSet> utf8 = load("UTF8", false);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(toWide(utf8.get(), "a\xC3\xA9\xE2\x82\xAC"), (std::vector<uint16_t>{0x0061, 0x00E9, 0x20AC}));
    EXPECT_EQ(toBytes(utf8.get(), {0x0061, 0x00E9, 0x20AC}), "a\xC3\xA9\xE2\x82\xAC");
    // Beyond the basic plane: a surrogate pair, and back.
    const std::string clef = "\xF0\x9D\x84\x9E";
    EXPECT_EQ(toWide(utf8.get(), clef), (std::vector<uint16_t>{0xD834, 0xDD1E}));
    EXPECT_EQ(toBytes(utf8.get(), toWide(utf8.get(), clef)), clef);
    EXPECT_EQ(toWide(utf8.get(), clef, 1).size(), 0u) << "no half pair";
    // Invalid bytes become units of their value; a character never half-written.
    EXPECT_EQ(toWide(utf8.get(), "\xC3"), std::vector<uint16_t>{0xC3});
    EXPECT_EQ(toBytes(utf8.get(), {0x20AC}, 2), "");
}

TEST(WideText, SingleByteSetsPackBytes) {
    const std::unique_ptr<CodeSet> cp1252 = load("CODE1252", false);
    EXPECT_EQ(toWide(cp1252.get(), "ABC"), (std::vector<uint16_t>{0x4142, 0x4300}));
    EXPECT_EQ(toBytes(cp1252.get(), {0x4142, 0x4300}), "ABC");
    EXPECT_EQ(toWide(nullptr, "ABCDEF", 2).size(), 2u);
    unsigned char p[2 + 2 * 3] = {3, 0}, s[2 + 2 * 3] = {3, 0};
    auto* pattern = reinterpret_cast<ZMWStr*>(p);
    auto* subject = reinterpret_cast<ZMWStr*>(s);
    EXPECT_EQ(ZMWStrIndex(pattern, subject), 0);
    s[1] = 3;
    for (int i = 0; i < 3; ++i) zmlayout::wstrSetUnit(subject, i, uint16_t(0x100 + i));
    EXPECT_EQ(ZMWStrIndex(pattern, subject), 0) << "an empty pattern";
    p[1] = 1;
    zmlayout::wstrSetUnit(pattern, 0, 0x102);
    EXPECT_EQ(ZMWStrIndex(pattern, subject), 3);
}

}  // namespace
}  // namespace kalvo::test
