// Conversions and rounding checked against Python's decimal module, run as a child process on
// generated numbers of up to 22 digits over the whole exponent range.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <random>
#include <sstream>

#include "kernel/base/base_test_util.h"
#include "tests/support/support.h"

using namespace basetest;
using namespace zmlayout;

namespace {

// This is the number of rounds per test; two of the tests leave out some of the generated cases.
constexpr int kCases = 1500;

// Collects requests, runs the oracle once and hands back one answer per request.
class Oracle {
public:
    // Answers are matched to requests by position alone, so a test must call this exactly once for
    // each case it keeps, in the same order.
    void ask(const std::string& request) { requests_.push_back(request); }
    std::vector<std::string> answers() {
        std::string input;
        for (const std::string& r : requests_) input += r + "\n";
        // All requests go to one child process, one per line, which avoids starting Python for
        // every case.
        const auto result = kalvo::test::runProgram(KALVO_PYTHON3, {KALVO_DECIMAL_ORACLE}, {}, input);
        // An EXPECT is used because the ASSERT macros return without a value and so cannot stand
        // in a function that returns one.
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> out;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        EXPECT_EQ(out.size(), requests_.size());
        // If the child printed too few lines, the missing answers become empty strings, so the
        // callers can still index one answer per request.
        out.resize(requests_.size());
        return out;
    }
private:
    std::vector<std::string> requests_;
};

class NumConvOracleTest : public BaseTest {
protected:
    void SetUp() override {
        BaseTest::SetUp();
        const char* fixed = getenv("KALVO_ORACLE_SEED");
        // Without the environment variable each run draws new cases; with it the cases of an
        // earlier run come back.
        seed_ = fixed ? static_cast<unsigned>(strtoul(fixed, nullptr, 10)) : std::random_device{}();
        // All random choices of the tests go through rng_, and each test starts with a freshly
        // seeded fixture, so the seed alone fixes its cases, even when the test is run on its own.
        rng_.seed(seed_);
    }
    // Printed with every failure, so that a failing run can be repeated with KALVO_ORACLE_SEED.
    std::string seedNote() const { return "KALVO_ORACLE_SEED=" + std::to_string(seed_); }

    // Both bounds are included.
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // A random canonical number: 1..22 digits, no leading or trailing zero digit.
    std::string randomCanonical(int minExp, int maxExp) {
        const int count = uniform(1, 22);
        std::string digits;
        for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + uniform(0, 9));
        // The first and last digits are drawn again from 1 to 9. With a single digit both lines
        // set the same character, which is still not zero.
        digits[0] = static_cast<char>('0' + uniform(1, 9));
        digits.back() = static_cast<char>('0' + uniform(1, 9));
        // The text means 0.digits times ten to the exponent: "-125E2" is -12.5.
        return (uniform(0, 1) ? "-" : "") + digits + "E" + std::to_string(uniform(minExp, maxExp));
    }

    // A ZMNum of capacity 22 holding a canonical value.
    static Num fromCanonical(const std::string& c) {
        Num n(22);
        const bool negative = c[0] == '-';
        const std::string body = c.substr(negative ? 1 : 0);
        const size_t e = body.find('E');
        // The fields are set directly, not through stoN, so that the tests of the other
        // conversions do not depend on the text parser. No ZMNumNorm is needed, because the digits
        // have no zero at either end.
        for (size_t i = 0; i < e; ++i) numSetDigit(n.get(), static_cast<int>(i), body[i] - '0');
        numSetCount(n.get(), static_cast<int>(e));
        numSetSign(n.get(), negative);
        numSetExponent(n.get(), std::stoi(body.substr(e + 1)));
        return n;
    }

    // The value of a canonical number written in one of the forms the kernel reads.
    std::string randomText(const std::string& c, char point) {
        const bool negative = c[0] == '-';
        const std::string body = c.substr(negative ? 1 : 0);
        const size_t e = body.find('E');
        const std::string digits = body.substr(0, e);
        const int exponent = std::stoi(body.substr(e + 1));
        std::string number;
        if (uniform(0, 2) == 0) {
            // d.ddd e x, the exponent moved to leave some digits before the point
            const int before = uniform(0, static_cast<int>(digits.size()));
            // Moving the point behind the first `before` digits lowers the exponent by as much:
            // 125E2 with before = 1 becomes "1.25e1", and with before = 0 it is ".125e2".
            number = digits.substr(0, before) + point + digits.substr(before) + (uniform(0, 1) ? "e" : "E") +
                     std::to_string(exponent - before);
        } else if (exponent <= 0) {
            // An exponent of 0 or below puts that many zeros behind the point: 5E-2 becomes ".005"
            // or "0.005".
            number = std::string(uniform(0, 1), '0') + point + std::string(-exponent, '0') + digits;
        } else if (exponent >= static_cast<int>(digits.size())) {
            // The integer is filled up with zeros: 1E4 becomes "1000". It may then get a point
            // with up to three zeros, which must not change the value.
            number = digits + std::string(exponent - digits.size(), '0');
            if (uniform(0, 1)) number += point + std::string(uniform(0, 3), '0');
        } else {
            // The point falls inside the digits: 125E2 becomes "12.5".
            number = digits.substr(0, exponent) + point + digits.substr(exponent);
        }
        // Up to two more zeros in front check that leading zeros do not count as digits or move
        // the exponent.
        number = std::string(uniform(0, 2), '0') + number;
        const std::string blanks(uniform(0, 2), ' ');
        // A sign behind the digits only where no exponent follows (there it would be the
        // exponent's sign).
        const bool hasExponent = number.find_first_of("eE") != std::string::npos;
        // With an exponent the blank of the last case is ruled out as well, because stoN takes a
        // blank inside the exponent part as an error.
        switch (uniform(0, hasExponent ? 1 : 3)) {
        case 0: return blanks + (negative ? "-" : "") + number;
        case 1: return blanks + (negative ? "-" : "+") + number;
        case 2: return blanks + number + (negative ? "-" : "");
        default: return blanks + (negative ? "-" : "") + number + " ";
        }
    }

    unsigned seed_ = 0;
    std::mt19937 rng_;
};

TEST_F(NumConvOracleTest, TextToNumberMatchesDecimalCutToTheCapacity) {
    SCOPED_TRACE(seedNote());
    struct Case {
        std::string text;
        int cap;
        bool comma;
    };
    std::vector<Case> cases;
    Oracle oracle;
    for (int i = 0; i < kCases; ++i) {
        // The range goes past 127 on both sides, so that some cases must end in the error flag.
        const std::string c = randomCanonical(-140, 140);
        const bool comma = uniform(0, 1);
        // In decimal-comma mode both "," and "." are read as the point, so each is used about half
        // the time. Outside it only "." is generated.
        Case k{randomText(c, comma && uniform(0, 1) ? ',' : '.'), uniform(1, 22), comma};
        if (k.text.size() > 250) continue;
        cases.push_back(k);
        std::string plain = k.text;
        // The oracle reads the sign in front; the kernel also accepts it behind.
        if (!plain.empty() && plain.find_last_not_of(' ') != std::string::npos &&
            plain[plain.find_last_not_of(' ')] == '-') {
            // The trailing sign is moved to the front and the blanks go with it: "  12-" becomes
            // "-12".
            plain.erase(plain.find_last_not_of(' '));
            plain = "-" + plain.substr(plain.find_first_not_of(' '));
        }
        oracle.ask("ston " + std::to_string(k.cap) + " " + (comma ? "1" : "0") + " " + plain);
    }
    const std::vector<std::string> expected = oracle.answers();
    for (size_t i = 0; i < cases.size(); ++i) {
        // The mode is set again for each case because the cases were collected first, with their
        // modes mixed.
        setDecimalCommaMode(cases[i].comma);
        Num n = parse(cases[i].text, cases[i].cap);
        const std::string got = errorFlag() ? "ERR" : n.canonical();
        ASSERT_EQ(got, expected[i]) << "'" << cases[i].text << "' cap " << cases[i].cap;
        // The structure of the number is checked for rejected texts too, where it must be a proper
        // zero.
        ASSERT_EQ(invariantFault(n.get()), "") << cases[i].text;
    }
}

TEST_F(NumConvOracleTest, NumberTextReadsBackAsTheSameValue) {
    SCOPED_TRACE(seedNote());
    struct Case {
        std::string canonical, text;
    };
    std::vector<Case> cases;
    Oracle oracle;
    for (int i = 0; i < kCases; ++i) {
        // Here the exponent stays within the range stoN accepts, since each text has to be
        // readable again.
        const std::string c = randomCanonical(-127, 127);
        const bool comma = uniform(0, 1), sql = uniform(0, 3) == 0;
        setDecimalCommaMode(comma);
        setSqlConversionMark(sql);
        Num n = fromCanonical(c);
        // With at least 40 places in the target, only the 40-character limit can shape or cut the
        // text.
        Str s(uniform(40, 250));
        Ntos(n.get(), s.get());
        const std::string text = s.text();
        // Without the SQL mark no digits are lost to this limit: the longest fraction has a sign,
        // the point, six zeros and 22 digits, 30 characters in all, and larger integers change to
        // the exponent form.
        ASSERT_LE(text.size(), 40u) << c;
        if (sql && text.size() == 40) continue;  // a long fraction cut at 40 characters
        cases.push_back({c, text});
        // The SQL mark makes Ntos write "." even in decimal-comma mode, so the oracle is told to
        // expect a comma only without it.
        oracle.ask(std::string("ston 22 ") + (comma && !sql ? "1" : "0") + " " + text);
    }
    setDecimalCommaMode(false);
    setSqlConversionMark(false);
    const std::vector<std::string> expected = oracle.answers();
    for (size_t i = 0; i < cases.size(); ++i)
        ASSERT_EQ(expected[i], cases[i].canonical) << "written as '" << cases[i].text << "'";
}

TEST_F(NumConvOracleTest, NumberToDoubleMatchesFloatOfDecimal) {
    SCOPED_TRACE(seedNote());
    std::vector<std::string> cases;
    Oracle oracle;
    for (int i = 0; i < kCases; ++i) {
        cases.push_back(randomCanonical(-127, 127));
        oracle.ask("float " + cases.back());
    }
    const std::vector<std::string> expected = oracle.answers();
    for (size_t i = 0; i < cases.size(); ++i) {
        // The two marks alternate at different steps, so that all four combinations occur; the
        // double must not depend on them.
        setDecimalCommaMode(i % 2 == 1);
        setSqlConversionMark(i % 3 == 1);
        double d = 0;
        Ntod(fromCanonical(cases[i]).get(), &d);
        // The comparison is exact, with no tolerance, so a single digit lost on the way through
        // the text could show.
        ASSERT_EQ(d, strtod(expected[i].c_str(), nullptr)) << cases[i];
        ASSERT_EQ(decimalCommaMode(), i % 2 == 1);
    }
}

TEST_F(NumConvOracleTest, DoubleTextMatchesPrintfFormatting) {
    SCOPED_TRACE(seedNote());
    struct Case {
        double d;
        int width, precision, cap;
    };
    std::vector<Case> cases;
    Oracle oracle;
    for (int i = 0; i < kCases; ++i) {
        const double mantissa = std::uniform_real_distribution<double>(-1, 1)(rng_);
        // The scale runs from 2^-40 to 2^90, so values range from tiny fractions to 28 digits
        // before the point. Widths below zero test padding on the right, and capacities from 1 to
        // 80 give both fitting and starred texts.
        Case k{ldexp(mantissa, uniform(-40, 90)), uniform(-5, 30), uniform(0, 15), uniform(1, 80)};
        // About one case in six uses the pair 0 and 0, which selects plain "%f".
        if (uniform(0, 5) == 0) k.width = k.precision = 0;
        cases.push_back(k);
        char hex[64];
        // Hexadecimal floating-point text carries the double to the oracle without any rounding.
        snprintf(hex, sizeof hex, "%a", k.d);
        oracle.ask("fmt " + std::to_string(k.width) + " " + std::to_string(k.precision) + " " + hex);
    }
    const std::vector<std::string> expected = oracle.answers();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        // The answer has one extra character at each end of the text, removed here; blanks from
        // padding stay part of the comparison.
        std::string want = expected[i].substr(1, expected[i].size() - 2);
        if (static_cast<int>(want.size()) > k.cap) want = std::string(k.cap, '*');
        Str s(k.cap);
        dtos(k.d, s.get(), k.width, k.precision);
        ASSERT_EQ(s.text(), want) << k.d << " " << k.width << "." << k.precision << " cap " << k.cap;
    }
}

TEST_F(NumConvOracleTest, MoveAndRoundAreHalfUp) {
    SCOPED_TRACE(seedNote());
    struct Case {
        std::string canonical;
        bool move;
        int arg;
    };
    std::vector<Case> cases;
    Oracle oracle;
    for (int i = 0; i < kCases; ++i) {
        // Exponents up to 100 leave room below 127 for a carry out of the first digit, which
        // raises the exponent by one.
        Case k{randomCanonical(-100, 100), uniform(0, 1) == 0, 0};
        k.arg = k.move ? uniform(1, 22) : uniform(-5, 40);
        cases.push_back(k);
        oracle.ask(std::string(k.move ? "move " : "round ") + std::to_string(k.arg) + " " + k.canonical);
    }
    const std::vector<std::string> expected = oracle.answers();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        Num source = fromCanonical(k.canonical);
        // A move rounds to the capacity of its target, so that capacity is the argument. For a
        // round the target holds all 22 digits, and only ZMNumRound can change the value.
        Num result(k.move ? k.arg : 22);
        if (k.move) ZMNumMove(result.get(), source.get());
        else {
            // ZMNumRound works in place, so it is given a copy of the source.
            result = source;
            ZMNumRound(result.get(), k.arg);
        }
        ASSERT_EQ(result.canonical(), expected[i]) << (k.move ? "move " : "round ") << k.arg << " " << k.canonical;
        ASSERT_EQ(invariantFault(result.get()), "") << k.canonical;
    }
}

}  // namespace
