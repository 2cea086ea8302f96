// The VARNUM number form to and from ZMNum: known values both ways, the bounds of the form, and
// values the conversion must refuse.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/sql/drivers/oracle/ora_driver.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A ZMNum of capacity 22 as (sign, digits, exponent).
struct Zan {
    // Byte 0 is the capacity in digits, byte 1 the digit count, byte 2 the sign and byte 3 the
    // exponent as a signed byte. The eleven bytes after them hold up to 22 digits, two to a byte.
    unsigned char b[4 + 11] = {22};
    std::string digits() const {
        std::string s;
        for (int i = 0; i < b[1]; ++i) {
            const unsigned char byte = b[4 + i / 2];
            s += char('0' + (i % 2 == 0 ? byte >> 4 : byte & 0x0F));
        }
        return s;
    }
    static Zan of(bool negative, const std::string& digits, int exponent) {
        Zan z;
        z.b[1] = static_cast<unsigned char>(digits.size());
        z.b[2] = negative ? 1 : 0;
        z.b[3] = static_cast<unsigned char>(static_cast<signed char>(exponent));
        // The high half of a byte takes the earlier digit, so "123" becomes 0x12 0x30. The OR
        // relies on the digit bytes starting as zero.
        for (size_t i = 0; i < digits.size(); ++i) {
            const int d = digits[i] - '0';
            z.b[4 + i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? d << 4 : d);
        }
        return z;
    }
};

// The first output byte counts the bytes after it, so the result is that count plus one and the
// unused tail stays out of the comparison.
Bytes varnumOf(const Zan& z) {
    unsigned char out[22] = {};
    oraZanToVarnum(z.b, out);
    return Bytes(out, out + 1 + out[0]);
}

struct Known {
    const char* name;
    Bytes varnum;
    bool negative;
    const char* digits;
    int exponent;
};

TEST(OraVarnumTest, KnownValuesConvertBothWays) {
    // A ZMNum is 0.digits times ten to the exponent. For 123, 0xC2 means two base-100 digits
    // before the point, and 2 and 24 are 1 and 23 plus one; the zero of "01" is dropped. For -123
    // the exponent byte is inverted to 0x3D, the digits are 101 - 1 and 101 - 23, and 102 ends the
    // number.
    const Known cases[] = {
        {"123", {3, 0xC2, 2, 24}, false, "123", 3},
        {"0.5", {2, 0xC0, 51}, false, "5", 0},
        {"-123", {4, 0x3D, 100, 78, 102}, true, "123", 3},
        {"100", {2, 0xC2, 2}, false, "1", 3},
        {"1000", {2, 0xC2, 11}, false, "1", 4},
        {"0.05", {2, 0xC0, 6}, false, "5", -1},
        {"0.005", {2, 0xBF, 51}, false, "5", -2},
        {"120", {3, 0xC2, 2, 21}, false, "12", 3},
        {"-0.5", {3, 0x3F, 51, 102}, true, "5", 0},
        {"5.5", {3, 0xC1, 6, 51}, false, "55", 1},
    };
    for (const Known& c : cases) {
        SCOPED_TRACE(c.name);
        Zan z;
        ASSERT_EQ(oraVarnumToZan(c.varnum.data(), z.b), 0);
        EXPECT_EQ(z.b[2] != 0, c.negative);
        EXPECT_EQ(z.digits(), c.digits);
        EXPECT_EQ(int(static_cast<signed char>(z.b[3])), c.exponent);
        EXPECT_EQ(varnumOf(Zan::of(c.negative, c.digits, c.exponent)), c.varnum);
    }
}

TEST(OraVarnumTest, ZeroIsOneByteBothWays) {
    // The target starts as a negative number with digits, so a conversion that skipped a field
    // would show.
    Zan z = Zan::of(true, "77", 5);
    const Bytes zero = {1, 0x80};
    ASSERT_EQ(oraVarnumToZan(zero.data(), z.b), 0);
    EXPECT_EQ(z.b[1], 0);
    EXPECT_EQ(z.b[2], 0);
    EXPECT_EQ(z.b[3], 0x80);
    EXPECT_EQ(z.b[4], 0);  // no digit left behind
    Zan canonical;
    canonical.b[3] = 0x80;
    EXPECT_EQ(varnumOf(canonical), zero);
}

TEST(OraVarnumTest, DigitsBeyondTheCapacityAreCut) {
    // Forty digits (twenty mantissa bytes of 11) keep the first 22.
    Bytes forty = {21, 0xC1};
    // Each 12 is the pair 11. With 0xC1 one pair stands before the point, hence exponent 2.
    forty.insert(forty.end(), 20, 12);
    Zan z;
    ASSERT_EQ(oraVarnumToZan(forty.data(), z.b), 0);
    EXPECT_EQ(z.digits(), std::string(22, '1'));
    EXPECT_EQ(int(static_cast<signed char>(z.b[3])), 2);
    Bytes back = {12, 0xC1};
    back.insert(back.end(), 11, 12);
    EXPECT_EQ(varnumOf(z), back);
    // A cut 1.000...01 drops every trailing zero, so it equals 1.
    Bytes nearlyOne = {13, 0xC1, 2};
    // The pairs 01, ten times 00 and 01 make 23 digits once the leading zero is gone, so the cut
    // at 22 takes off the final 1.
    nearlyOne.insert(nearlyOne.end(), 10, 1);
    nearlyOne.push_back(2);
    ASSERT_EQ(oraVarnumToZan(nearlyOne.data(), z.b), 0);
    EXPECT_EQ(z.digits(), "1");
    EXPECT_EQ(int(static_cast<signed char>(z.b[3])), 1);
    EXPECT_EQ(varnumOf(z), (Bytes{2, 0xC1, 2}));
    // A smaller capacity holds fewer digits.
    unsigned char small[4 + 2] = {3};
    const Bytes pi = {5, 0xC1, 4, 15, 16, 93};  // 3.141592
    ASSERT_EQ(oraVarnumToZan(pi.data(), small), 0);
    EXPECT_EQ(small[1], 3);
    EXPECT_EQ(small[4], 0x31);
    EXPECT_EQ(small[5], 0x40);
}

TEST(OraVarnumTest, InvalidValuesAreRefused) {
    struct Bad {
        const char* name;
        Bytes varnum;
    };
    // The longest form counts 21 bytes, an exponent and twenty mantissa bytes; this one has a
    // mantissa byte more.
    Bytes tooLong = {22, 0xC1};
    tooLong.insert(tooLong.end(), 21, 2);
    // In the 0x80 case the pair 01 would need the decimal exponent -129, one below what a signed
    // byte holds.
    const Bad cases[] = {
        {"n = 0", {0, 0xC1, 2}},
        {"mantissa byte 0 in a positive number", {2, 0xC1, 0}},
        {"mantissa byte 101 in a positive number", {2, 0xC1, 102}},
        {"mantissa byte 1 in a negative number", {3, 0x3E, 1, 102}},
        {"n = 22", tooLong},
        {"exponent below the ZMNum's", {2, 0x80, 2}},
        {"a negative number without a digit", {2, 0x3E, 102}},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        Zan z = Zan::of(false, "9", 1);
        EXPECT_EQ(oraVarnumToZan(c.varnum.data(), z.b), -1);
        EXPECT_EQ(z.b[1], 0);  // left as zero, never half-written
    }
}

TEST(OraVarnumTest, AnInvalidDigitCountWritesZero) {
    for (int count : {23, 200}) {
        SCOPED_TRACE(count);
        Zan z = Zan::of(false, "12", 2);
        z.b[1] = static_cast<unsigned char>(count);
        unsigned char out[22];
        // The filler makes a write beyond the two bytes of zero visible.
        memset(out, 0xEE, sizeof out);
        oraZanToVarnum(z.b, out);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], 0x80);
        EXPECT_EQ(out[2], 0xEE);  // nothing past the zero form
    }
    // An exponent beyond VARNUM's.
    {
        // 0xFF allows 63 pairs before the point, which is exponent 126; 127 would need a 64th.
        Zan big = Zan::of(false, "1", 127);
        unsigned char out[22] = {};
        oraZanToVarnum(big.b, out);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], 0x80);
        Zan top = Zan::of(false, "1", 126);
        EXPECT_EQ(varnumOf(top), (Bytes{2, 0xFF, 11}));
    }
    // More digits than the ZMNum's own capacity.
    Zan z = Zan::of(false, "1234", 4);
    z.b[0] = 3;
    unsigned char out[22] = {};
    oraZanToVarnum(z.b, out);
    EXPECT_EQ(out[0], 1);
}

}  // namespace
