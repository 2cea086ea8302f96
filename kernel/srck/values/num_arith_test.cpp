/*
 * Checks the number operations against known answers from two sources. The table-driven tests run
 * an operation on small literals and compare its decimal text, error numbers or exact bytes, then
 * ask invariantFault whether the result is still well formed. The NumArithOracle tests draw random
 * operands, write each outcome as a Decimal equality in text, and hand the collected batch to
 * pythonDecimal, which answers "True" for a match. The precision of real powers is state that
 * outlives a single test, so a test that changes it has to put it back.
 */
#include "kernel/srck/values/num_arith.h"

#include <random>

#include "kernel/srck/values/num_test_util.h"
#include "tests/support/support.h"

namespace {

using kalvo::test::ErrorRecorder;
using kalvo::test::TestNum;
using kalvo::test::pythonDecimal;

using BinaryOp = void (*)(ZMNum*, const ZMNum*);

struct Binary {
    const char* name;
    // Maximum digits of the target a only; the loop gives b the full 22, so an operand is not
    // rounded before the operation sees it.
    int capacity;
    const char* a;
    BinaryOp op;
    const char* b;
    const char* result;  // TestNum::decimal() form
    // Compared as a whole, so an empty list also demands that nothing is reported.
    std::vector<int> errors;
};

TEST(NumArith, FixedCases) {
    // The clamped rows keep their digits: 9.9999E126 is 0.99999E127, adding 1E122 carries it to
    // 0.1E128, and the exponent is then held at 127 with error 28. In the m + 1 rows, m = 3 and
    // the larger exponent is 1, so position 4 is the thousandths: 0.006 still counts, 0.0006 does
    // not.
    const Binary cases[] = {
        {"sub equal", 5, "1.5", ZMNumSub, "1.5", "0", {}},
        {"add opposite", 5, "-7", ZMNumAdd, "7", "0", {}},
        {"div 2/3 truncates", 5, "2", ZMNumDiv, "3", "0.66666E0", {}},
        {"div 2/0.3 truncates", 5, "2", ZMNumDiv, "0.3", "0.66666E1", {}},
        {"div 1/0.15 rounds", 5, "1", ZMNumDiv, "0.15", "0.66667E1", {}},
        {"sub inside m+1", 3, "1", ZMNumSub, "0.006", "0.994E0", {}},
        {"sub beyond m+1", 3, "1", ZMNumSub, "0.0006", "0.1E1", {}},
        {"mul rounds", 5, "1.2345", ZMNumMul, "1.0001", "0.12346E1", {}},
        {"mul by zero", 5, "3", ZMNumMul, "0", "0", {}},
        {"zero divisor", 5, "3", ZMNumDiv, "0", "0.3E1", {24}},
        {"zero dividend", 5, "0", ZMNumDiv, "7", "0", {}},
        {"pow 2^3", 20, "2", ZMNumPow, "3", "0.8E1", {}},
        {"pow 2^40", 20, "2", ZMNumPow, "40", "0.1099511627776E13", {}},
        {"pow 2^0.5", 20, "2", ZMNumPow, "0.5", "0.1414214E1", {}},
        {"pow 2^-2", 20, "2", ZMNumPow, "-2", "0.25E0", {}},
        {"pow 3^-3 general path", 5, "3", ZMNumPow, "-3", "0.37037E-1", {}},
        {"pow 10^5 general path", 20, "10", ZMNumPow, "5", "0.1E6", {}},
        {"pow 0^0", 5, "0", ZMNumPow, "0", "0", {176}},
        {"pow 0^-1", 5, "0", ZMNumPow, "-1", "0.1E1", {24}},  // one divided by zero
        {"pow 0^3", 5, "0", ZMNumPow, "3", "0", {}},
        {"pow x^0", 5, "7.5", ZMNumPow, "0", "0.1E1", {}},
        {"carry past 127", 5, "9.9999E126", ZMNumAdd, "1E122", "0.1E127", {28}},
        {"product past 127", 5, "1E100", ZMNumMul, "1E100", "0.1E127", {28}},
        {"product below -127", 5, "1E-100", ZMNumMul, "1E-100", "0.1E-127", {28}},
    };
    for (const Binary& c : cases) {
        SCOPED_TRACE(c.name);
        TestNum a(c.capacity, c.a), b(22, c.b);
        ErrorRecorder errors;
        c.op(a.get(), b.get());
        EXPECT_EQ(a.decimal(), c.result);
        EXPECT_EQ(errors.numbers, c.errors);
        EXPECT_EQ(basetest::invariantFault(a.get()), "");
    }
}

TEST(NumArith, SameObjectAndCanonicalZero) {
    TestNum x(5, "12.5");
    ZMNumSub(x.get(), x.get());
    // The whole byte string is compared, so a sign, exponent or digit left over from the old value
    // would show.
    EXPECT_EQ(x.bytesHex(), "05000080000000");
    TestNum y(5, "-3.25"), z(5, "-3.25");
    // Equal values in two separate objects must cancel to the same bytes as the same-object case,
    // with no trace of the minus sign.
    ZMNumSub(y.get(), z.get());
    EXPECT_EQ(y.bytesHex(), "05000080000000");
    TestNum w(5, "1.5");
    // Target and operand are one object, so the operation must not lose operand digits while
    // writing its result: 1.5 doubles to 3, which then squares to 9.
    ZMNumAdd(w.get(), w.get());
    EXPECT_EQ(w.decimal(), "0.3E1");
    ZMNumMul(w.get(), w.get());
    EXPECT_EQ(w.decimal(), "0.9E1");
}

TEST(NumArith, IntFracIncrDecr) {
    struct Case {
        const char* in;
        void (*op)(ZMNum*);
        const char* out;
    };
    // Truncating -0.9 must give plain zero, not a negative one. 99999 + 1 needs six places but
    // only one significant digit, so it fits the capacity of 5 exactly.
    const Case cases[] = {
        {"0.9", ZMNumTrunc, "0"},        {"-0.9", ZMNumTrunc, "0"},
        {"123.45", ZMNumTrunc, "0.123E3"}, {"-2.7", ZMNumTrunc, "-0.2E1"},
        {"-2.7", ZMNumFrac, "-0.7E0"},   {"5", ZMNumFrac, "0"},
        {"0.25", ZMNumFrac, "0.25E0"},   {"99999", ZMNumIncr, "0.1E6"},
        {"0.5", ZMNumDecr, "-0.5E0"},    {"1", ZMNumDecr, "0"},
        {"0", ZMNumIncr, "0.1E1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TestNum n(5, c.in);
        c.op(n.get());
        EXPECT_EQ(n.decimal(), c.out);
        EXPECT_EQ(basetest::invariantFault(n.get()), "");
    }
}

TEST(NumArith, PowerPrecisionAndNan) {
    setCurrentPrecision(3);
    TestNum a(20, "2"), half(5, "0.5");
    ZMNumPow(a.get(), half.get());
    EXPECT_EQ(a.decimal(), "0.1414E1");
    // Back to the default of 6, which the "pow 2^0.5" row of FixedCases relies on for 1.414214.
    setCurrentPrecision(6);
    // An exponent of 0.5 asks for the square root of -8, which has no real value.
    TestNum neg(20, "-8"), third(5, "0.5");
    ZMNumPow(neg.get(), third.get());  // not a number: zero with the error flag
    EXPECT_EQ(neg.decimal(), "0");
    EXPECT_TRUE(errorFlag());
}

// Random operands against the decimal oracle.
class NumArithOracle : public ::testing::Test {
protected:
    // Each test draws a fresh seed, kept in seed_ so that TearDown can print it for a failing run.
    void SetUp() override { rng_.seed(seed_ = std::random_device{}()); }
    void TearDown() override {
        if (HasFailure()) std::cerr << "seed " << seed_ << "\n";
    }
    // Gives 1 to `digits` digits and an exponent from minExp to maxExp, both ends included.
    std::string randomText(int digits, int minExp, int maxExp) {
        std::string s = (rng_() % 2) ? "-0." : "0.";
        const int n = 1 + int(rng_() % uint32_t(digits));
        for (int i = 0; i < n; ++i) {
            char d = char('0' + rng_() % 10);
            // A zero at either end becomes 7, so the drawn length is the true count of significant
            // digits.
            if ((i == 0 || i == n - 1) && d == '0') d = '7';
            s += d;
        }
        return s + "E" + std::to_string(minExp + int(rng_() % uint32_t(maxExp - minExp + 1)));
    }
    uint32_t seed_ = 0;
    std::mt19937 rng_;
};

TEST_F(NumArithOracle, OperationsMatchTheLegacyRules) {
    struct Op {
        const char* name;
        BinaryOp fn;
        // Exponents run from minus this to plus this. With 60, a product reaches at most exponent
        // 120 and a quotient 121, both inside the limit of 127.
        int exponentSpan;
    };
    const Op ops[] = {{"add", ZMNumAdd, 30}, {"sub", ZMNumSub, 30}, {"mul", ZMNumMul, 60},
                      {"div", ZMNumDiv, 60}, {"move", nullptr, 120}};
    std::vector<std::string> exprs, labels;
    for (int m : {1, 5, 10, 20, 22}) {
        for (const Op& op : ops) {
            for (int i = 0; i < 60; ++i) {
                const std::string ta = randomText(m, -op.exponentSpan, op.exponentSpan);
                // Every third operand has a single digit, so division regularly takes the
                // truncating rule as well as the rounding one.
                const std::string tb = randomText(i % 3 == 0 ? 1 : 22, -op.exponentSpan,
                                                  op.exponentSpan);
                TestNum a(m, ta), b(22, tb);
                ErrorRecorder errors;
                std::string expect;
                // Both texts are taken before the operation runs, because it overwrites a.
                const std::string A = "Decimal('" + a.decimal() + "')";
                const std::string B = "Decimal('" + b.decimal() + "')";
                const std::string M = std::to_string(m);
                // A null fn marks the move: b is rounded into a fresh target of m digits, which
                // then replaces a so that the checks below serve both branches.
                if (!op.fn) {
                    TestNum target(m);
                    ZMNumMove(target.get(), b.get());
                    expect = "rnd(" + B + ", " + M + ")";
                    a = target;
                } else {
                    op.fn(a.get(), b.get());
                    if (op.fn == ZMNumAdd) expect = "legacy_add(" + A + ", " + B + ", " + M + ")";
                    if (op.fn == ZMNumSub) expect = "legacy_add(" + A + ", -" + B + ", " + M + ")";
                    if (op.fn == ZMNumMul) expect = "rnd(" + A + " * " + B + ", " + M + ")";
                    if (op.fn == ZMNumDiv) {
                        // The digit count is read from the stored divisor, since that is what
                        // selects truncation.
                        expect = "rnd(" + A + " / " + B + ", " + M +
                                 (zmlayout::numCount(b.get()) == 1 ? ", ROUND_DOWN)" : ")");
                    }
                }
                // Stands before the skip, so results that reported an error are still checked for
                // form.
                ASSERT_EQ(basetest::invariantFault(a.get()), "") << op.name << ta << tb;
                if (!errors.numbers.empty()) continue;  // out of range: checked in FixedCases
                // exprs and labels grow together, so one index finds both the answer and its
                // description.
                exprs.push_back("Decimal('" + a.decimal() + "') == " + expect);
                labels.push_back(std::string(op.name) + " m=" + M + " " + ta + " " + tb + " -> " +
                                 a.decimal() + " vs " + expect);
            }
        }
    }
    const auto answers = pythonDecimal(exprs);
    int failures = 0;
    for (size_t i = 0; i < exprs.size() && failures < 20; ++i) {
        if (answers[i] != "True") {
            ADD_FAILURE() << labels[i] << ": " << answers[i];
            ++failures;
        }
    }
}

TEST_F(NumArithOracle, IntegerPowersWhereTheyFit) {
    std::vector<std::string> exprs, labels;
    for (int i = 0; i < 200; ++i) {
        // Bases run from -20 to 19 and powers from 0 to 12. The largest magnitude, 20^12 =
        // 4096000000000000, has 16 digits, so each result fits the 20-digit target and must be
        // exact.
        const int base = int(rng_() % 40) - 20;
        const int power = int(rng_() % 13);
        TestNum a(20, std::to_string(base)), e(5, std::to_string(power));
        ErrorRecorder errors;
        ZMNumPow(a.get(), e.get());
        // Zero to the power zero is kept out of the batch because Python's Decimal raises an error
        // for it instead of giving a value.
        if (base == 0 && power == 0) {
            EXPECT_EQ(errors.numbers, std::vector<int>{176});
            continue;
        }
        exprs.push_back("Decimal('" + a.decimal() + "') == Decimal(" + std::to_string(base) +
                        ") ** " + std::to_string(power));
        labels.push_back(std::to_string(base) + "^" + std::to_string(power) + " -> " + a.decimal());
    }
    const auto answers = pythonDecimal(exprs);
    for (size_t i = 0; i < exprs.size(); ++i) EXPECT_EQ(answers[i], "True") << labels[i];
}

}  // namespace
