/*
 * Checks the decimal conversions in two ways: fixed tables with expected records, bytes and texts,
 * and random values whose results are compared with Python's Decimal. Small helpers turn records
 * and byte fields into strings, so a failed comparison shows readable digits. The random tests
 * collect their expressions in a loop, pass them to pythonDecimal together and then check the
 * answers by index. They share a fixture that seeds the generator for each test and prints the
 * seed on failure.
 */
#include "kernel/srck/values/decimal.h"

#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using kalvo::test::pythonDecimal;

// Zero and null both give an empty string here, so a test that must tell them apart has to check
// sign and exponent as well.
std::string digitsOf(const decValue& d) {
    std::string s;
    for (int i = 0; i < d.ndigits; ++i) s += std::to_string(d.digits[i]) + (i + 1 < d.ndigits ? "," : "");
    return s;
}

// The record as a text Python's Decimal reads.
std::string asDecimal(const decValue& d) {
    // Null has no digits either and also reads as 0, so callers check the sign separately.
    if (d.ndigits == 0) return "0";
    // Sixteen base-100 digits need 32 characters. decDigitsToText writes no terminator, which is
    // why the string below is built with an explicit length.
    char text[40];
    decDigitsToText(d.digits, d.ndigits, text);
    // The exponent counts powers of 100, so it doubles as a power of ten: digits 12,34,50 with
    // exponent 2 become 0.123450E4, which is 1234.5.
    return std::string(d.sign == 0 ? "-" : "") + "0." + std::string(text, size_t(2 * d.ndigits)) +
           "E" + std::to_string(2 * d.exponent);
}

std::string hex(const uint8_t* b, int n) {
    std::string s;
    char buf[4];
    for (int i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02X", b[i]);
        s += (i ? " " : "") + std::string(buf);
    }
    return s;
}

std::string toText(const decValue& d, int width, int decimals, int* status = nullptr) {
    // The '?' filler makes any position that decToText leaves unwritten show up in the comparison.
    std::string out(size_t(width), '?');
    const int rc = decToText(&d, out.data(), width, decimals);
    if (status) *status = rc;
    return out;
}

decValue fromText(const std::string& text, int* status = nullptr) {
    decValue d;
    const int rc = decFromText(text.c_str(), int(text.size()), &d);
    if (status) *status = rc;
    return d;
}

TEST(StoredDecimal, TextToRecord) {
    struct Case {
        const char* text;
        int status;
        int sign, exponent;
        const char* digits;
    };
    // Digits pair up outwards from the decimal point: 1,234.5 splits into 12, 34 and 50 with
    // exponent 2, and 0.005 into 00 and 50, where dropping the leading zero pair lowers the
    // exponent to -1. At the limits, 1e125 is 0.10 x 100^63 and still fits, while 1e127 would need
    // exponent 64. At the low end 1e-130 is 0.01 x 100^-64, the last power of ten that fits. A
    // hexadecimal overflow leaves zero, whereas a decimal one keeps its digits with the exponent
    // clamped.
    const Case cases[] = {
        {"1,234.5", 0, 1, 2, "12,34,50"},
        {"  -0.05", 0, 0, 0, "5"},
        {"0.005", 0, 1, -1, "50"},
        {"12.3.4", DEC_BADTEXT, 1, -64, ""},
        {"0xZZ", DEC_BADTEXT, 1, -64, ""},
        {"0x1F", 0, 1, 1, "31"},
        {"-0x1f  ", 0, 0, 1, "31"},
        {"0x80000000", DEC_OVERFLOW, 1, -64, ""},
        {"   ", 0, -1, 0, ""},
        {"", 0, -1, 0, ""},
        {"1.5e3", 0, 1, 2, "15"},
        {"1e125", 0, 1, 63, "10"},
        {"1e127", DEC_OVERFLOW, 1, 63, "10"},
        {"1e-129", 0, 1, -64, "10"},
        {"1e-130", 0, 1, -64, "1"},
        {"1e-131", DEC_UNDERFLOW, 1, -64, "10"},
        {"1.2,3", DEC_BADTEXT, 1, -64, ""},
        {"12x", DEC_BADTEXT, 1, -64, ""},
        {"x12", DEC_BADTEXT, 1, -64, ""},
        {"000", 0, 1, -64, ""},
        {"7\n", 0, 1, 1, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int status = 0;
        const decValue d = fromText(c.text, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(d.sign, c.sign);
        EXPECT_EQ(d.exponent, c.exponent);
        EXPECT_EQ(digitsOf(d), c.digits);
    }
}

TEST(StoredDecimal, IntegersAndNulls) {
    decValue d;
    // The smallest integer of each width is the null marker, so it never appears as a number.
    EXPECT_EQ(decFromInt(INT32_MIN, &d), 0);
    EXPECT_EQ(d.sign, -1);
    EXPECT_EQ(decFromShortOrNull(-32768, &d), 0);
    EXPECT_EQ(d.sign, -1);
    EXPECT_EQ(decFromInt(2147483647, &d), 0);
    // Five base-100 digits, 21 47 48 36 47, give exponent 5 and therefore E10.
    EXPECT_EQ(asDecimal(d), "0.2147483647E10");
    EXPECT_EQ(decFromShortOrNull(-100, &d), 0);
    // 100 is the digits 1 and 0; the trailing zero digit is dropped and exponent 2 keeps the
    // magnitude.
    EXPECT_EQ(digitsOf(d), "1");
    EXPECT_EQ(d.exponent, 2);
    EXPECT_EQ(d.sign, 0);
    EXPECT_EQ(decFromInt(0, &d), 0);
    EXPECT_TRUE(decIsZero(&d));
}

TEST(StoredDecimal, RangeOfTheExponent) {
    const uint8_t one[] = {1};
    decValue d;
    // One step past either end of the range returns the status but still fills the record, with
    // the exponent clamped to the nearest limit.
    EXPECT_EQ(decFromDigits(&d, 1, 64, one, 1), DEC_OVERFLOW);
    EXPECT_EQ(d.exponent, 63);
    EXPECT_EQ(decFromDigits(&d, 1, -65, one, 1), DEC_UNDERFLOW);
    EXPECT_EQ(d.exponent, -64);
    // Seventeen digits round half up on the seventeenth; 99..99 carries into a new first digit.
    uint8_t nines[17];
    memset(nines, 99, sizeof nines);
    // The seventeenth digit, 50, is exactly half, so it rounds up. The carry turns all sixteen 99s
    // into zeros, leaving a single digit 1 and raising the exponent from 3 to 4.
    nines[16] = 50;
    EXPECT_EQ(decFromDigits(&d, 1, 3, nines, 17), 0);
    EXPECT_EQ(digitsOf(d), "1");
    EXPECT_EQ(d.exponent, 4);
}

TEST(StoredDecimal, StoredBytes) {
    struct Case {
        const char* text;
        int n;
        const char* bytes;
    };
    // For -1234.5 the exponent 2 gives 66 (42 hex), inverted to 3D. Digits 12 and 34 become 87 and
    // 65 (57 and 41 hex), and the last digit 50 becomes 100 - 50, 32 hex.
    const Case cases[] = {
        {"-1", 3, "3E 63 00"},
        {"1", 3, "C1 01 00"},
        {"0.125", 2, "C0 0D"},
        {"0.125", 3, "C0 0C 32"},
        {"", 3, "00 00 00"},
        {"0", 2, "80 00"},
        {"0.9999", 2, "C1 01"},  // rounding carries into a new first digit
        {"-1234.5", 4, "3D 57 41 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const decValue d = fromText(c.text);
        uint8_t bytes[8];
        // The fill value differs from what the field should end with, so a write past the field
        // changes the byte checked after it.
        memset(bytes, 0xEE, sizeof bytes);
        decStore(&d, bytes, c.n);
        EXPECT_EQ(hex(bytes, c.n), c.bytes);
        EXPECT_EQ(bytes[c.n], 0xEE);  // nothing past the field
    }
    // Digits given directly, at and below the top exponent: rounding half up on the first digit
    // that does not fit, except where the carry would leave the first digit at exponent 63.
    struct DigitCase {
        std::vector<uint8_t> digits;
        int exponent, sign, n;
        const char* bytes;
    };
    // Each positive case has a negative twin that must round by magnitude before the complement is
    // taken: 1,50 rounds to 2, stored as 02 when positive and as 98 (62 hex) when negative.
    const DigitCase digitCases[] = {
        {{1, 50}, 63, 1, 2, "FF 02"},
        {{1, 50}, 63, 0, 2, "00 62"},
        {{1, 49}, 63, 1, 2, "FF 01"},
        {{1, 99, 50}, 63, 1, 3, "FF 02 00"},   // the carry runs through a 99, not out
        {{1, 99, 50}, 63, 0, 3, "00 62 00"},
        {{99, 99, 50}, 63, 1, 3, "FF 63 63"},  // the carry would leave the range: cut
        {{99, 99, 50}, 63, 0, 3, "00 00 01"},
        {{1, 50}, 62, 1, 2, "FE 02"},
        {{1, 50}, 62, 0, 2, "01 62"},
        {{99, 99, 50}, 62, 1, 3, "FF 01 00"},  // below the top the carry raises the exponent
        {{99, 99, 50}, 62, 0, 3, "00 63 00"},
    };
    for (const DigitCase& c : digitCases) {
        SCOPED_TRACE(hex(c.digits.data(), int(c.digits.size())) + " e" +
                     std::to_string(c.exponent) + " s" + std::to_string(c.sign));
        decValue d;
        ASSERT_EQ(decFromDigits(&d, c.sign, c.exponent, c.digits.data(), int(c.digits.size())), 0);
        uint8_t bytes[8];
        memset(bytes, 0xEE, sizeof bytes);
        decStore(&d, bytes, c.n);
        EXPECT_EQ(hex(bytes, c.n), c.bytes);
        EXPECT_EQ(bytes[c.n], 0xEE);
    }
    // The third byte is not zero, to show that the first two alone decide null.
    const uint8_t nullBytes[] = {0, 0, 5};
    decValue d;
    EXPECT_EQ(decLoad(nullBytes, 3, &d), 0);
    EXPECT_EQ(d.sign, -1);
    EXPECT_EQ(toText(d, 4, 2), "    ");
    // Kept as stored files have it: a negative value of exponent 63 and first digit 99 stores
    // with two leading zero bytes, and so loads as null.
    const uint8_t digits[] = {99, 5};
    // Exponent 63 inverts to a 0 byte and 99 - 99 gives another, so only the last digit, 100 - 5 =
    // 95 (5F hex), remains visible.
    ASSERT_EQ(decFromDigits(&d, 0, 63, digits, 2), 0);
    uint8_t stored[3];
    decStore(&d, stored, 3);
    EXPECT_EQ(hex(stored, 3), "00 00 5F");
    EXPECT_EQ(decLoad(stored, 3, &d), 0);
    EXPECT_EQ(d.sign, -1);
}

TEST(StoredDecimal, RecordToText) {
    struct Case {
        const char* text;
        int width, decimals;
        const char* out;
        int status;
    };
    // 1234.5 in four characters loses its decimals and rounds to 1235; three characters hold
    // neither that nor an exponential form, hence the stars. 99.96 with one decimal rounds to
    // 100.0, one character too long for width 4, so it becomes 100 and a blank. 0.000012345 with
    // two decimals fits as 0.00, but with eight it needs ten characters and changes to the
    // exponential form.
    const Case cases[] = {
        {"1234.5", 6, 2, "1234.5", 0},
        {"1234.5", 4, 2, "1235", 0},
        {"1234.5", 3, 2, "***", -1},
        {"1234.5", 10, -1, "1234.5    ", 0},
        {"-0.05", 6, 3, "-0.050", 0},
        {"0", 5, -1, "0.0  ", 0},
        {"", 5, 2, "     ", 0},
        {"123456789", 8, 0, "1.235e08", 0},
        {"0.000012345", 9, 2, "0.00     ", 0},
        {"0.000012345", 9, 8, "1.235e-05", 0},
        {"-123456789", 7, 0, "-1.2e08", 0},
        {"99.96", 4, 1, "100 ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " w" + std::to_string(c.width) + " d" +
                     std::to_string(c.decimals));
        int status = 0;
        EXPECT_EQ(toText(fromText(c.text), c.width, c.decimals, &status), c.out);
        EXPECT_EQ(status, c.status);
    }
}

// Returns a value with 1 to 16 digits and an exponent from minExp to maxExp, both included.
decValue randomValue(std::mt19937& rng, int minExp, int maxExp) {
    uint8_t digits[kDecMaxDigits];
    const int n = int(rng() % kDecMaxDigits) + 1;
    for (int i = 0; i < n; ++i) digits[i] = uint8_t(rng() % 100);
    // First and last digit are forced to 1..99, so normalising removes nothing and the record
    // keeps the chosen exponent and digit count.
    digits[0] = uint8_t(rng() % 99 + 1);
    digits[n - 1] = uint8_t(rng() % 99 + 1);
    decValue d;
    decFromDigits(&d, int(rng() % 2), minExp + int(rng() % uint32_t(maxExp - minExp + 1)), digits,
                  n);
    return d;
}

class StoredDecimalRandom : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh seed for each test varies the values from run to run; putting the printed seed
        // here repeats a failed run.
        seed_ = std::random_device{}();
        rng_.seed(seed_);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "seed " << seed_ << "\n";
    }
    uint32_t seed_ = 0;
    std::mt19937 rng_;
};

TEST_F(StoredDecimalRandom, StoreLoadRoundTripAndOrder) {
    std::vector<std::pair<std::vector<uint8_t>, std::string>> stored;
    for (int i = 0; i < 400; ++i) {
        const decValue d = randomValue(rng_, -64, 63);
        // The shortest field has room for exactly all digits, so nothing is rounded; the longer
        // ones check that padding zeros load back to the same value.
        for (int n = d.ndigits + 1; n <= kDecMaxDigits + 2; n += 3) {
            std::vector<uint8_t> bytes(static_cast<size_t>(n), 0);
            decStore(&d, bytes.data(), n);
            decValue back;
            ASSERT_EQ(decLoad(bytes.data(), n, &back), 0);
            if (d.sign == 0 && d.exponent == 63 && d.digits[0] == 99) continue;  // loads as null
            ASSERT_EQ(asDecimal(back), asDecimal(d)) << hex(bytes.data(), n);
        }
        // All values are stored at one length here, because byte order matches value order only
        // within one length.
        std::vector<uint8_t> bytes(kDecMaxDigits + 1);
        decStore(&d, bytes.data(), int(bytes.size()));
        // These bytes mean null, which has no place in an ordering of numbers.
        if (bytes[0] == 0 && bytes[1] == 0) continue;
        stored.emplace_back(bytes, asDecimal(d));
    }
    // Vectors of equal length compare byte by byte as unsigned values, the same order memcmp
    // gives.
    std::sort(stored.begin(), stored.end());
    std::string list;
    for (const auto& s : stored) list += "Decimal('" + s.second + "'),";
    // Comparing neighbours is enough to prove the whole list ordered; <= admits equal values.
    const auto answers = pythonDecimal({"(lambda L: all(a <= b for a, b in zip(L, L[1:])))([" +
                                        list + "])"});
    EXPECT_EQ(answers[0], "True");
}

TEST_F(StoredDecimalRandom, StoreRoundsHalfUpWithinTheRange) {
    // Fields shorter than the value: the stored value is the value rounded half up to the
    // field's digits, or cut to them where the rounded value would reach 100^63 (not storable).
    // Half the values sit at the top exponent, and many digits are 99 so that carries run far.
    std::vector<std::string> exprs;
    for (int i = 0; i < 600; ++i) {
        uint8_t digits[kDecMaxDigits];
        const int count = int(rng_() % (kDecMaxDigits - 1)) + 2;
        for (int k = 0; k < count; ++k) digits[k] = uint8_t(rng_() % 2 ? 99 : rng_() % 100);
        // Non-zero ends keep the digit count as drawn, so the field chosen below is really shorter
        // than the value.
        if (digits[0] == 0) digits[0] = 1;
        if (digits[count - 1] == 0) digits[count - 1] = 50;
        const int exponent = rng_() % 2 ? 63 : int(rng_() % 128) - 64;
        decValue d;
        ASSERT_EQ(decFromDigits(&d, int(rng_() % 2), exponent, digits, count), 0);
        // The remainder below divides by ndigits - 1, which must not be zero.
        if (d.ndigits < 2) continue;
        const int n = int(rng_() % uint32_t(d.ndigits - 1)) + 2;  // 1 .. ndigits-1 digits kept
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        decStore(&d, bytes.data(), n);
        if (bytes[0] == 0 && bytes[1] == 0) continue;  // a negative 99 at the top loads as null
        decValue back;
        ASSERT_EQ(decLoad(bytes.data(), n, &back), 0) << hex(bytes.data(), n);
        // Digit number i weighs 100^(exponent - i), and the field keeps n - 1 digits. With
        // exponent 2 and n = 3 the last digit kept counts units, so the power is 0.
        const int lastPower = 2 * (d.exponent - (n - 1));  // decimal power of the last digit kept
        const std::string quantum = "Decimal('1E" + std::to_string(lastPower) + "')";
        // 1E126 is 100^63. If half-up rounding reaches it in magnitude, the expected value is the
        // truncated one instead.
        exprs.push_back("(lambda v, q: (lambda r: r if abs(r) < Decimal('1E126') else "
                        "v.quantize(q, rounding=ROUND_DOWN))"
                        "(v.quantize(q, rounding=ROUND_HALF_UP)))(Decimal('" +
                        asDecimal(d) + "'), " + quantum + ") == Decimal('" + asDecimal(back) +
                        "')");
    }
    const auto answers = pythonDecimal(exprs);
    for (size_t i = 0; i < exprs.size(); ++i) EXPECT_EQ(answers[i], "True") << exprs[i];
}

TEST_F(StoredDecimalRandom, TextAgainstDecimal) {
    std::vector<std::string> texts, exprs;
    for (int i = 0; i < 300; ++i) {
        const int digits = int(rng_() % 30) + 1;
        std::string t = (rng_() % 2) ? "-" : "";
        // A point of 0 gives text such as .123; a point equal to the digit count is never reached
        // in the loop, so the text has none.
        const int point = int(rng_() % uint32_t(digits + 1));
        for (int k = 0; k < digits; ++k) {
            if (k == point) t += '.';
            t += char('0' + rng_() % 10);
        }
        if (rng_() % 3 == 0) t += "e" + std::to_string(int(rng_() % 60) - 30);
        int status = 0;
        const decValue d = fromText(t, &status);
        ASSERT_EQ(status, 0) << t;
        texts.push_back(t);
        // Thirty decimal digits cover at most sixteen base-100 digits wherever the point falls, so
        // parsing is exact and equality can be demanded.
        exprs.push_back("Decimal('" + t + "') == Decimal('" + asDecimal(d) + "')");
    }
    const auto answers = pythonDecimal(exprs);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(answers[i], "True") << texts[i];
}

TEST_F(StoredDecimalRandom, FixedTextAgainstQuantize) {
    std::vector<std::string> mine, exprs;
    for (int i = 0; i < 300; ++i) {
        // Exponents up to 8 mean at most 16 digits before the point, so width 60 leaves room for
        // the fixed form.
        const decValue d = randomValue(rng_, -3, 8);
        const int decimals = int(rng_() % 6);
        std::string out = toText(d, 60, decimals);
        out.erase(out.find_last_not_of(' ') + 1);
        mine.push_back(out);
        exprs.push_back("Decimal('" + asDecimal(d) + "').quantize(Decimal('1e-" +
                        std::to_string(decimals) + "'), rounding=ROUND_HALF_UP)");
    }
    const auto answers = pythonDecimal(exprs);
    // Strings are compared, not values, so the number of trailing zeros must match too.
    for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], answers[i]) << exprs[i];
}

}  // namespace
