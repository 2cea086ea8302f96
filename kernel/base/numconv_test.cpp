/*
 * Fixed examples pin down the edge cases of the conversions between numbers, text, integers and
 * doubles. Most tests run a table: a text is parsed into a number of a given capacity, converted,
 * and compared with the expected text or value together with the thread's error flag. The
 * separator and SQL marks are state of the thread, so a mark set early in a test still holds for
 * the checks after it, and their order matters. One test runs two threads with different marks
 * side by side.
 */
#include "kernel/base/numconv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernel/base/base_test_util.h"

using namespace basetest;
using namespace zmlayout;

namespace {

class NumConvTest : public BaseTest {};

// Results are written as digits and the exponent of 0.digits, with "Z" for zero: "-12.50" is
// -0.125 times 10^2, so "-125E2".
TEST_F(NumConvTest, TextToNumber) {
    struct Case {
        std::string text;
        int cap;
        std::string result;  // canonical form, or "ERR" for the error flag with zero
    } cases[] = {
        {"  -12.50", 22, "-125E2"}, {"0.005", 22, "5E-2"},  {"1e3", 22, "1E4"},
        {"12-", 22, "-12E2"},       {"12-3", 22, "ERR"},    {"1,5", 22, "ERR"},
        {"12345", 3, "123E5"},      {"", 22, "Z"},          {"-0", 22, "Z"},
        {"+-1", 22, "ERR"},         {"1.2.3", 22, "ERR"},   {"12 x", 22, "12E2"},
        {"1E-3", 22, "1E-2"},       {"1e+-2", 22, "1E-1"},  {"1e2x", 22, "ERR"},
        {"12a", 22, "ERR"},         {"1e127", 22, "ERR"},   {"1e126", 22, "1E127"},
        {".1e-128", 22, "ERR"}, {".1e-127", 22, "1E-127"},     {"0e999", 22, "Z"},     {"1e99999999999", 22, "ERR"},
        {"000123.4500", 22, "12345E3"},
    };
    for (const Case& c : cases) {
        Num n = parse(c.text, c.cap);
        const std::string got = errorFlag() ? "ERR" : n.canonical();
        EXPECT_EQ(got, c.result) << "'" << c.text << "'";
        if (errorFlag()) {
            EXPECT_EQ(n.canonical(), "Z");
        }
        // The structure must be sound after rejected texts as well as after good ones.
        EXPECT_EQ(invariantFault(n.get()), "") << c.text;
    }
}

TEST_F(NumConvTest, NumberToText) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"-12.50", "-12.5"},     {"1e3", "1000"},         {"0.5", ".5"},
        {"0.0000001", ".0000001"}, {"0.00000001", "1e-8"}, {"-0.00000001", "-1e-8"},
        {"123.45", "123.45"},    {"1.5e50", "1.5e50"},     {"0", ""},
        {"1e39", std::string("1") + std::string(39, '0')},
        {"1e40", "1e40"},
    };
    // The two small values sit on either side of the limit: 0.0000001 has exponent -6 and stays
    // plain, 0.00000001 has -7 and takes the exponent form.
    for (const Case& c : cases) {
        Num n = parse(c.text);
        EXPECT_EQ(show(n.get()), c.shown) << c.text;
    }
    // The exponent form is chosen by the target's capacity too.
    Num big = parse("123456");
    // The exponent of 123456 is 6, more than the five places of this target; in a target with six
    // or more places the number would be written plainly.
    Str s5(5);
    Ntos(big.get(), s5.get());
    EXPECT_EQ(s5.text(), "1.234");  // "1.23456e5" cut to the capacity
}

TEST_F(NumConvTest, DecimalCommaModeAndTheSqlMark) {
    setDecimalCommaMode(true);
    Num n = parse("1,5");
    EXPECT_FALSE(errorFlag());
    EXPECT_EQ(n.canonical(), "15E1");
    EXPECT_EQ(show(n.get()), "1,5");
    setSqlConversionMark(true);
    EXPECT_EQ(show(n.get()), "1.5");
    // With exponent -7 this would be "1e-8" without the mark. The mark forces the long form for
    // small numbers only; the large number below still gets an exponent.
    Num tiny = parse("0.00000001");
    EXPECT_EQ(show(tiny.get()), ".00000001");
    EXPECT_FALSE(errorFlag());
    Num huge = parse("1e60");
    EXPECT_EQ(show(huge.get()), "1e60");
    EXPECT_TRUE(errorFlag());  // the exponent form under the SQL mark
}

TEST_F(NumConvTest, MarksArePerThread) {
    // Two threads in different separator modes convert at the same time, many times over.
    std::atomic<int> ready{0};
    // Each thread counts into its own variable, read only after the join, so the counters need no
    // lock.
    auto run = [&ready](bool comma, const char* in, const char* out, int* faults) {
        setDecimalCommaMode(comma);
        // Each thread counts itself in and waits for the other, so that the two loops overlap.
        ++ready;
        while (ready < 2) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
            if (show(parse(in).get()) != out || errorFlag()) ++*faults;
        }
    };
    int commaFaults = 0, pointFaults = 0;
    std::thread a(run, true, "2,25", "2,25", &commaFaults);
    std::thread b(run, false, "2.25", "2.25", &pointFaults);
    a.join();
    b.join();
    EXPECT_EQ(commaFaults, 0);
    EXPECT_EQ(pointFaults, 0);
    EXPECT_FALSE(decimalCommaMode());  // this thread's own mark is untouched
}

TEST_F(NumConvTest, IntegerConversions) {
    EXPECT_EQ(Ntoi(parse("99.9").get()), 99);
    EXPECT_EQ(Ntoi(parse("-0.5").get()), 0);
    EXPECT_EQ(Ntoi(parse("-123").get()), -123);
    EXPECT_EQ(Ntoi(parse("1e3").get()), 1000);
    // 1e20 is far outside the 32-bit range and saturates.
    EXPECT_EQ(Ntoi(parse("1e20").get()), INT32_MAX);
    EXPECT_EQ(Ntoi(parse("-2147483648").get()), INT32_MIN);
    int out = 0;
    EXPECT_EQ(NtoiDigits(parse("12.5").get(), &out), 2);
    EXPECT_EQ(out, 12);

    // The small capacities show the rounding: 12345 in three digits drops a 4 and gives 123, 12355
    // drops a 5 and gives 124, and 99999 in one digit carries over to 100000, which is "1E6".
    struct Case {
        long long value;
        int cap;
        std::string result;
    } cases[] = {{0, 5, "Z"},           {-12300, 5, "-123E5"}, {12345, 3, "123E5"},
                 {12355, 3, "124E5"},   {INT32_MIN, 22, "-2147483648E10"}, {99999, 1, "1E6"}};
    for (const Case& c : cases) {
        Num n(c.cap);
        itoN(static_cast<int>(c.value), n.get());
        EXPECT_EQ(n.canonical(), c.result) << c.value;
        EXPECT_EQ(invariantFault(n.get()), "");
    }
    Num u(22);
    // The largest 64-bit value has 20 digits, as many as the digit array in fromMagnitude holds.
    ulltoN(18446744073709551615ULL, u.get());
    EXPECT_EQ(u.canonical(), "18446744073709551615E20");
    Num l(22);
    ltoN(-7, l.get());
    EXPECT_EQ(l.canonical(), "-7E1");

    Str s3(3);
    itos(-12345, s3.get());
    EXPECT_EQ(s3.text(), "-45");
    itos(12345, s3.get());
    EXPECT_EQ(s3.text(), "345");
    Str s10(10);
    // The full text has 11 characters. The sign takes one of the ten places and the leading 2 is
    // dropped.
    itos(INT32_MIN, s10.get());
    EXPECT_EQ(s10.text(), "-147483648");

    struct IntText {
        std::string text;
        int value;
        bool error;
    } texts[] = {{"-12", -12, false}, {"+5", 5, false}, {"", 0, false},
                 {"1 2", 0, true},    {"12x", 0, true}, {"99999999999", INT32_MAX, false}};
    for (const IntText& c : texts) {
        // stoint sets the flag on bad text but does not clear it, so each case has to start with
        // it off.
        setErrorFlag(false);
        Str s(20, c.text);
        EXPECT_EQ(stoint(s.get()), c.value) << c.text;
        EXPECT_EQ(errorFlag(), c.error) << c.text;
    }
}

TEST_F(NumConvTest, Doubles) {
    Str s(20);
    dtos(3.14159, s.get(), 0, 0);
    EXPECT_EQ(s.text(), "3.141590");
    Str s4(4);
    dtos(3.14159, s4.get(), 0, 0);
    EXPECT_EQ(s4.text(), "****");
    dtos(2.5, s.get(), 6, 2);
    EXPECT_EQ(s.text(), "  2.50");
    Str s250(250);
    // 1e308 has 309 digits before the point and "%f" adds seven characters, so 316 are needed and
    // the whole target is starred.
    dtos(1e308, s250.get(), 0, 0);
    EXPECT_EQ(s250.text(), std::string(250, '*'));

    double d = 0;
    Ntod(parse("-12.5").get(), &d);
    EXPECT_EQ(d, -12.5);
    setDecimalCommaMode(true);
    // The comma is needed only for parse; Ntod forms its own text with "." and must leave the mode
    // as it was.
    Ntod(parse("0,125").get(), &d);
    EXPECT_EQ(d, 0.125);
    EXPECT_TRUE(decimalCommaMode());
    Str t(20, "2.5e3");
    // Decimal-comma mode is still on here, and stod reads "." as the point all the same.
    stod(t.get(), &d);
    EXPECT_EQ(d, 2500);

    Num n(22);
    // The text in between is "-0.125" padded to ten characters; the digits start right behind the
    // point, so the exponent is 0.
    dtoN(-0.125, n.get(), 10, 3);
    EXPECT_EQ(n.canonical(), "-125E0");
    EXPECT_EQ(upchar('a'), 'A');
    // In the "C" locale only the ASCII letters change case, so a code above 127 comes back as it
    // was.
    EXPECT_EQ(upchar(0xE9), 0xE9);
}

}  // namespace
