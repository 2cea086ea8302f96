// Numeric edit masks, literal masks and field display formats.
#include "kernel/srck/values/editmask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/srck/values/value_work.h"
#include "tests/support/support.h"

namespace {

using kalvo::test::pythonDecimal;

// A ZMStr with its own storage for the tests. A nonzero capacity overwrites the capacity byte
// before the text is assigned, which lets a test make a value exactly as long as its capacity or
// shorter.
struct Str {
    ZMStrBuffer<250> b;
    explicit Str(const std::string& s, int capacity = 0) {
        if (capacity) b.bytes[0] = static_cast<unsigned char>(capacity);
        ZMStrAssignN(b.get(), s.data(), int(s.size()));
    }
    ZMStr* get() { return b.get(); }
};
std::string text(const ZMStr* s) { return std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))); }
// Keeps the low byte of each double-byte unit, so the wide blank 0x8140 reads as 0x40, which is
// "@".
std::string wtext(const ZMWStr* s) {
    std::string out;
    for (int i = 0; i < zmlayout::wstrLength(s); ++i) out += char(zmlayout::wstrUnit(s, i) & 0xFF);
    return out;
}

class EditMaskTest : public ::testing::Test {
protected:
    // The formatting level and the comma mode outlive a single test, so whatever a test switched
    // on is put back here; otherwise the next test would start with it.
    void TearDown() override {
        setDecimalCommaMode(false);
        fmtLevel().overflow = 0;
        fmtLevel().showEmptyMasks = 0;
    }
    // Converts the value text to a number and formats it. The result is copied into a std::string
    // because the formatting buffer is overwritten by the next call.
    std::string format(const std::string& mask, const std::string& value) {
        ZMNumBuffer<22> n;
        Str v(value);
        stoN(v.get(), n.get());
        Str m(mask);
        return text(edtnumOf(n.get(), m.get()));
    }
};

// Each row is a mask, a value and the exact columns expected. For 12.3 under "$$,$$9.99" the
// second "$" from the right meets no digit and takes the symbol, and the comma and the remaining
// "$" positions turn blank. A mask without a sign position drops the sign, as -7 under "ZZ9"
// shows.
TEST_F(EditMaskTest, MasksPlaceDigitsSignsAndCurrency) {
    struct Case {
        const char *mask, *value, *out;
    } cases[] = {
        {"ZZ,ZZ9.99", "1234.5", " 1,234.50"},
        {"ZZ,ZZ9.99", "5", "     5.00"},
        {"ZZ,ZZ9.99", "0", "     0.00"},
        {"ZZ9", "1234", "***"},
        {"$$,$$9.99", "12.3", "   $12.30"},
        {"$$,$$9.99", "1234.56", "$1,234.56"},
        {"***9.99", "5", "***5.00"},
        {"ZZ9.99-", "-5", "  5.00-"},
        {"ZZ9.99-", "5", "  5.00 "},
        {"ZZ9.99+", "-5", "  5.00-"},
        {"ZZ9.99+", "5", "  5.00+"},
        {"--9.99", "-5", " -5.00"},
        {"ZZ9.99CR", "-5", "  5.00CR"},
        {"ZZ9.99CR", "5", "  5.00"},
        {"ZZ9.99DB", "-5", "  5.00DB"},
        {"999V99", "1.5", "00150"},
        {"Z9", "2.5", " 3"},
        {"Z9", "0.4", " 0"},
        {"ZZ9", "-7", "  7"},
        // Rounding that carries past the mask's integer positions overflows too.
        {"Z9.9", "99.96", "****"},
        {"99/99", "1234", "12/34"},
        {"$,$$9", "123", " $123"},
        {"**,**9", "12", "****12"},
        {"--,--9", "-123", "  -123"},
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.mask, c.value), c.out) << c.mask << " " << c.value;
}

TEST_F(EditMaskTest, OverflowBitDecimalCommaAndPrefixedMasks) {
    fmtLevel().overflow = 1;
    // With the bit set the number is cut instead of starred: the three positions take 4, 3 and 2
    // from the right, and the 1 has no column left.
    EXPECT_EQ(format("ZZ9", "1234"), "234");
    fmtLevel().overflow = 0;
    setDecimalCommaMode(true);
    // The mask keeps its "," and "." in decimal comma mode; what changes is the characters put
    // into the result.
    EXPECT_EQ(format("ZZ,ZZ9.99", "1234.5"), " 1.234,50");
    setDecimalCommaMode(false);

    EXPECT_EQ(maskCrDb(Str("9DB").get()), 1);
    EXPECT_EQ(maskCrDb(Str("9CR").get()), 1);
    EXPECT_EQ(maskCrDb(Str("9BD").get()), 0);
    EXPECT_EQ(maskCrDb(Str("B").get()), 0);
    // A prefixed mask: its length byte minus 2, its characters two bytes on.
    EXPECT_EQ(format(std::string("\xFF\x05") + "Z9xx", "7"), " 7x");
    // Fourth byte 1 (a length of -1) or a length past the mask: an ordinary mask.
    EXPECT_EQ(format(std::string("\xFF\x01") + "9", "7"), "\xFF\x01" "7");
    // The length byte gives 9 - 2 = 7, but a single byte follows the prefix, so both prefix bytes
    // come out as literals in front of the digit.
    EXPECT_EQ(format(std::string("\xFF\x09") + "9", "7"), "\xFF\x09" "7");
    // The integer positions are three Z and one 9. The "." at index 6 first sets maskpoint to 8,
    // then the V at index 8 replaces it with -(8 + 2) = -10. The last "-" is the second sign and
    // so counts as the third decimal.
    edtmask(Str("+ZZ,Z9.9V9-").get());
    EXPECT_EQ(fmtLevel().maskint, 4);
    EXPECT_EQ(fmtLevel().maskdec, 3) << "the second sign is a digit position";
    EXPECT_EQ(fmtLevel().masksign, 2);
    EXPECT_EQ(fmtLevel().maskpoint, -10);
    EXPECT_EQ(valueWork().maskcommas, 1);
    EXPECT_EQ(valueWork().possign, '+');
}

// ZZ,ZZ9.99 over seeded values against Python's Decimal formatting.
TEST_F(EditMaskTest, CommaMaskAgreesWithDecimalFormatting) {
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 rng(51);
    std::vector<std::string> values{"0", "99999.99", "0.005", "999.995", "1000"};
    for (int i = 0; i < 400; ++i) {
        const int cents = int(rng() % 10000000);
        const int extra = int(rng() % 10);
        // The cents are written as two separate digits to keep a leading zero, and a third decimal
        // is added so that rounding has something to decide.
        values.push_back(std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) + std::to_string(cents % 10) +
                         std::to_string(extra));
    }
    std::vector<std::string> expressions;
    for (const std::string& v : values)
        expressions.push_back("format(Decimal('" + v + "').quantize(Decimal('0.01'), ROUND_HALF_UP), '>9,.2f')");
    const std::vector<std::string> answers = pythonDecimal(expressions);
    // The loop below indexes both lists with one counter, so a short answer list has to stop the
    // test here.
    ASSERT_EQ(answers.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        std::string expected = answers[i];
        // Python widens the field where the mask cannot: 99999.995 rounds to "100,000.00", ten
        // characters, for which the mask shows nine stars.
        if (expected.size() > 9) expected = "*********";
        EXPECT_EQ(format("ZZ,ZZ9.99", values[i]), expected) << values[i];
    }
}

TEST_F(EditMaskTest, LiteralMasks) {
    struct Case {
        int mask;
        const char *value, *out;
    } cases[] = {
        {1, "123199", "12/31/99"},
        {2, "93000", " 9:30:00"},
        {4, "5551234", "      555-1234"},
        {4, "5551234567", "(555) 123-4567"},
        {3, "123456789", "123-45-6789"},
        {1, "", ""},
    };
    for (const Case& c : cases) {
        // The capacity of 20 keeps these values shorter than their capacity, so the cutting of
        // trailing blanks from a full-length value plays no part in this table.
        Str v(c.value, 20);
        EXPECT_EQ(text(fmtLiteralMaskOf(v.get(), fmtBuiltinMask(c.mask))), c.out) << c.mask << " " << c.value;
    }
    // A full-length value is placed without its trailing blanks and keeps its own length.
    Str full("AB  ", 4);
    EXPECT_EQ(text(fmtLiteralMaskOf(full.get(), Str("YY-YY").get())), "AB-  ");
    EXPECT_EQ(zmlayout::strLength(full.get()), 4);
    EXPECT_EQ(text(fmtLiteralMaskOf(Str("AB", 4).get(), Str("XX-XX").get())), "  -AB") << "only a blank literal ends the fill";
    EXPECT_EQ(text(fmtLiteralMaskOf(Str("7", 4).get(), Str("N/A").get())), "N/A");
    fmtLevel().showEmptyMasks = 1;
    // With showEmptyMasks set, an empty value gives blanks over the mask's full width of eight;
    // the same mask gave an empty result in the table above, where the bit was off.
    EXPECT_EQ(text(fmtLiteralMaskOf(Str("", 4).get(), fmtBuiltinMask(1))), "        ");

    // The double-byte mask: wide letters as placeholders, wide blanks where the value ran out.
    unsigned char value[2 + 2 * 4] = {4, 2, 0x82, 'A', 0x82, 'B'};
    unsigned char mask[2 + 2 * 5] = {5, 5};
    const uint16_t X = 0x8297, Y = 0x8298, B = 0x8140;
    const uint16_t units[5] = {X, X, '-', X, X};
    for (int i = 0; i < 5; ++i) zmlayout::wstrSetUnit(reinterpret_cast<ZMWStr*>(mask), i, units[i]);
    fmtLevel().fmtvar = value;
    ZMWStr* out = fmtWideLiteralMask(reinterpret_cast<ZMWStr*>(mask), X, Y, B);
    ASSERT_EQ(zmlayout::wstrLength(out), 5);
    // The "-" becomes a wide blank here because the value ran out before it, whereas the narrow
    // mask "XX-XX" above keeps its "-".
    const uint16_t expected[5] = {B, B, B, 0x8241, 0x8242};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zmlayout::wstrUnit(out, i), expected[i]) << i;
    value[1] = 0;
    EXPECT_EQ(wtext(fmtWideLiteralMask(reinterpret_cast<ZMWStr*>(mask), X, Y, B)), "@@@@@") << "shown as wide blanks";
    fmtLevel().showEmptyMasks = 0;
    EXPECT_EQ(zmlayout::wstrLength(fmtWideLiteralMask(reinterpret_cast<ZMWStr*>(mask), X, Y, B)), 0);
}

// The expected masks show how the flags combine: the one-digit flag turns the last integer "z"
// into "9", separators group the integer positions by three from the right, the trailing sign adds
// "-", and zero integer digits leave just the decimals.
TEST_F(EditMaskTest, ImplicitMasks) {
    struct Case {
        uint16_t flags;
        int digits, decimals;
        const char* mask;
    } cases[] = {
        {kFmtSeparators, 5, 2, "zz,zzz.99"},
        {kFmtSeparators, 6, 2, "zzz,zzz.99"},
        {0, 5, 2, "zzzzz.99"},
        {kFmtOneDigit, 3, 0, "zz9"},
        {kFmtTrailingSign, 2, 1, "zz.9-"},
        {kFmtOneDigit | kFmtSeparators, 4, 0, "z,zz9"},
        {0, 0, 2, ".99"},
    };
    for (const Case& c : cases) {
        Str out("", 64);
        fmtImplicitMask(c.flags, c.digits, c.decimals, out.get());
        EXPECT_EQ(text(out.get()), c.mask) << c.digits;
    }
}

TEST_F(EditMaskTest, FieldDisplayByEditTypeAndMask) {
    ZMNumBuffer<20> day;
    Str ymd("20241224");
    // 24 December 2024 as a day number.
    ASSERT_EQ(DATYMDToDayPlain(ymd.get(), day.get()), 1);
    FmtField f;
    f.flags = kFmtEditType | kFmtNumberNoMask;
    f.editType = 5;
    f.value = day.bytes;
    ZMNumBuffer<3> dtfmt;
    // The session now points at a local number, so the pointer is cleared again before this test
    // ends.
    sessionSeams().dtfmt = dtfmt.get();
    // Order 0 is month first, 1 day first and 2 year first. The field stays the same while the
    // number behind dtfmt changes, so the order must be read anew at each call.
    for (auto [order, out] : {std::pair{0, "12/24/2024"}, {1, "24/12/2024"}, {2, "2024-12-24"}}) {
        itoN(order, dtfmt.get());
        EXPECT_EQ(text(fmtFieldDisplay(f, 0)), out) << order;
    }
    itoN(0, dtfmt.get());
    EXPECT_EQ(text(fmtFieldDisplay(f, 1)), "20241224");
    f.forceYmd = true;
    // dtfmt holds 0 here, which alone would give month first, so the result shows that forceYmd
    // wins over the session's order.
    EXPECT_EQ(text(fmtFieldDisplay(f, 0)), "2024-12-24");
    f.forceYmd = false;
    f.editType = 1;
    EXPECT_EQ(text(fmtFieldDisplay(f, 0)), "12/24/24");
    sessionSeams().dtfmt = nullptr;

    // A number without a mask: the implicit mask; with an explicit one: that mask.
    ZMNumBuffer<12> n;
    Str v("12345.678");
    stoN(v.get(), n.get());
    FmtField num;
    num.flags = kFmtNumberNoMask | kFmtSeparators;
    num.intDigits = 5;
    num.decimals = 2;
    num.value = n.bytes;
    // Five integer digits, two decimals and separators lead to a grouped mask, and 12345.678 is
    // rounded to its two decimals.
    EXPECT_EQ(text(fmtFieldDisplay(num, 0)), "12,345.68");
    Str mask("ZZZZZ9");
    num.flags = kFmtNumber | kFmtExplicitMask;
    num.mask = mask.get();
    EXPECT_EQ(text(fmtFieldDisplay(num, 0)), " 12346");
    // A text with a literal mask; a plain text is not formatted.
    Str t("123456789", 9);
    FmtField txt;
    txt.flags = kFmtEditType;
    txt.editType = 3;
    txt.value = t.b.bytes;
    EXPECT_EQ(text(fmtFieldDisplay(txt, 0)), "123-45-6789");
    txt.flags = 0;
    // Null tells the caller to show the text as it is; an empty string would be a formatted
    // result.
    EXPECT_EQ(fmtFieldDisplay(txt, 0), nullptr);
}

}  // namespace
