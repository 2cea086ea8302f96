/*
 * Checks that moving, rounding and normalising numbers give the right value and leave the stored
 * form canonical. Most cases parse a decimal text, run one operation in place and compare
 * canonical(), which shows the digits, E and the exponent. The value is 0.digits times ten to that
 * exponent, so "12346E1" is 1.2346, and "Z" is zero. Other cases write the bytes directly to reach
 * states that parsing would not give. Reported errors are read back through rec(), which also sets
 * whether a message is pending.
 */
#include "kernel/base/zmnum.h"

#include <gtest/gtest.h>

#include "kernel/base/base_test_util.h"

using namespace basetest;
using namespace zmlayout;

namespace {

class ZMNumTest : public BaseTest {};

// 1.234567 into 5 digits keeps 12345, and the dropped 6 rounds it up to 12346. For -99 into one
// digit the kept 9 carries, so the digit becomes 1 and the exponent goes from 2 to 3: -100.
TEST_F(ZMNumTest, MoveRoundsHalfUpToTheTargetCapacity) {
    struct Case {
        std::string source;
        int cap;
        std::string result;
    } cases[] = {
        {"1.234567", 5, "12346E1"}, {"9.99996", 5, "1E2"},  {"1.23454", 5, "12345E1"},
        {"-2.5", 1, "-3E1"},        {"0.000123", 2, "12E-3"}, {"5", 1, "5E1"},
        {"0", 3, "Z"},              {"-99", 1, "-1E3"},
    };
    for (const Case& c : cases) {
        Num target(c.cap);
        Num source = parse(c.source);
        ZMNumMove(target.get(), source.get());
        EXPECT_EQ(target.canonical(), c.result) << c.source << " into " << c.cap;
        EXPECT_EQ(invariantFault(target.get()), "");
    }
}

// ZMNumRound keeps exponent + places digits. For 0.05 to 1 place that is -1 + 1 = 0 digits; the
// dropped 5 rounds up from nothing to "1E0", which is 0.1. For 0.005 it is -1, which gives zero at
// once. For 1250 to -2 it is 4 - 2 = 2 digits, so 12 becomes 13.
TEST_F(ZMNumTest, RoundToPlacesIsHalfAwayFromZero) {
    struct Case {
        std::string value;
        int places;
        std::string result;
    } cases[] = {
        {"2.5", 0, "3E1"},   {"-2.5", 0, "-3E1"},  {"0.05", 1, "1E0"},   {"0.04", 1, "Z"},
        {"0.005", 1, "Z"},   {"0.5", 0, "1E1"},    {"123.456", 2, "12346E3"},
        {"1250", -2, "13E4"}, {"12.3", 5, "123E2"}, {"-0.4", 0, "Z"},
    };
    for (const Case& c : cases) {
        Num n = parse(c.value);
        ZMNumRound(n.get(), c.places);
        EXPECT_EQ(n.canonical(), c.result) << c.value << " to " << c.places;
        EXPECT_EQ(invariantFault(n.get()), "");
    }
}

TEST_F(ZMNumTest, RoundUpCarriesIntoANewDigit) {
    Num n = parse("0.999", 3);
    ZMNumRoundUp(n.get());
    EXPECT_EQ(n.canonical(), "1E1");
    Num m = parse("1.29", 3);
    ZMNumRoundUp(m.get());
    EXPECT_EQ(m.canonical(), "13E1");
    // A carry out of the first digit at the largest exponent stays there and is reported.
    Num top = parse("9e126", 3);
    // 9e126 is stored as 0.9 times ten to the 127, so the carry would need exponent 128.
    ZMNumRoundUp(top.get());
    EXPECT_EQ(top.canonical(), "1E127");
    ASSERT_EQ(rec().errors.size(), 1u);
    EXPECT_EQ(rec().errors[0].first, 28);
    Num digits = parse("12345");
    ZMNumRoundDigits(digits.get(), -1);
    EXPECT_EQ(digits.canonical(), "Z");
}

TEST_F(ZMNumTest, NormDropsTrailingZerosAndCanonicalisesZero) {
    Num n(6);
    unsigned char* b = bytes(n.get());
    b[kNumCount] = 4;
    b[kNumSign] = 1;
    b[kNumExponent] = 2;
    // Two digits share a byte, the high nibble first: 0x12 0x00 is 1, 2, 0, 0, and the count drops
    // from 4 to 2.
    b[4] = 0x12;
    b[5] = 0x00;
    ZMNumNorm(n.get());
    EXPECT_EQ(n.canonical(), "-12E2");
    // The sign and exponent are still set from the first part, so this also checks that a zero
    // clears them.
    b[4] = 0x00;
    b[kNumCount] = 2;
    ZMNumNorm(n.get());
    EXPECT_EQ(n.canonical(), "Z");
    EXPECT_EQ(invariantFault(n.get()), "");
    EXPECT_EQ(b[kNumCapacity], 6);
}

// A number sits 4 bytes into an 18-byte buffer, as behind a slot header in a data area.
struct BadNumber {
    // Four bytes of header, then capacity 23, count 2, sign 0, exponent 1 and the digits 1 and 2.
    // The dump starts at area[0] and reads 18 bytes, so the array must not be shorter.
    unsigned char area[18] = {0xA1, 0xA2, 0xA3, 0xA4, 23, 2, 0, 1, 0x12};
    ZMNum* get() { return reinterpret_cast<ZMNum*>(area + 4); }
};

TEST_F(ZMNumTest, CheckNumericResetsABadCapacity) {
    // 23 is the first capacity refused and 255 the largest a byte holds; 22, the largest accepted,
    // is checked after the loop.
    for (int cap : {23, 200, 255}) {
        rec().errors.clear();
        BadNumber bad;
        bad.area[4] = static_cast<unsigned char>(cap);
        EXPECT_EQ(check_numeric(bad.get()), -1);
        ASSERT_EQ(rec().errors.size(), 1u);
        EXPECT_EQ(rec().errors[0].first, 603);
        EXPECT_EQ(rec().errors[0].second, std::vector<std::string>{std::to_string(cap)});
        EXPECT_EQ(bad.area[4], 1);
        EXPECT_EQ(bad.area[5], 0);
        EXPECT_EQ(bad.area[7], 0x80);
        EXPECT_EQ(bad.area[0], 0xA1);  // the bytes before the number are only read
    }
    Num good(22);
    EXPECT_EQ(check_numeric(good.get()), 0);
}

TEST_F(ZMNumTest, CheckNumericIsSilentWhileAMessageIsPending) {
    rec().messagePending = true;
    BadNumber bad;
    // Goes through ZMNumNorm to show that it validates the capacity first. The pending message
    // silences only the report; the reset still happens.
    ZMNumNorm(bad.get());
    EXPECT_TRUE(rec().errors.empty());
    EXPECT_EQ(bad.area[4], 1);
}

}  // namespace
