// The value built-ins, the input checks and the coded session properties, run as assembled logic
// on the harness level.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_input.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgc_values.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/lgcharness.h"

namespace {

using lgctest::Harness;
using lgctest::jumped;
using lgctest::returned;

std::string text(const ZMStr* s) { return std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))); }

class LgcValuesTest : public ::testing::Test {
protected:
    // Runs `call` (one instruction, then more lines) after the declarations in a fresh level.
    // `setup` runs after the load (the harness sets the session's seams afresh), then `strings`
    // are stored (texts the assembler's comment and operand syntax cannot carry).
    lgctest::Exit run(const std::string& decls, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& strings = {}) {
        h.reset();
        h = std::make_unique<Harness>();
        std::string error;
        EXPECT_TRUE(h->load(decls + ".block 1 \"001\"\n" + body + "\n  rtn\n", &error)) << error;
        for (const auto& [name, value] : strings) h->setStr(name, value);
        if (setup) setup();
        return h->run(1);
    }
    std::function<void()> setup;
    std::string sacc() { return text(lstrSacc()); }
    std::string nacc() { return h->numText(sysNacc()); }
    std::unique_ptr<Harness> h;
};

// String built-ins: each row calls one with literal arguments and reads @SACC or @NACC.
TEST_F(LgcValuesTest, StringBuiltins) {
    struct Case {
        const char* decls;
        const char* call;
        const char* sacc;  // null: @NACC is checked
        const char* nacc;
        const char* setText = nullptr;  // the text of the variable C
    } cases[] = {
        {".lit S str 20 \"hELLO wORLD\"\n", "  afunc MIXED_CASE, S", "Hello World", nullptr},
        {".lit S str 20 \"hELLO wORLD\"\n", "  afunc UPPER_CASE, S", "HELLO WORLD", nullptr},
        {".lit S str 20 \"hELLO wORLD\"\n", "  afunc LOWER_CASE, S", "hello world", nullptr},
        {".lit S str 20 \"a   b\"\n.lit B str 1 \" \"\n.lit D str 1 \"D\"\n", "  afunc TRIM, S, B, D", "a b", nullptr},
        {".lit S str 20 \" a \"\n.lit B str 1 \" \"\n.lit Q str 1 \"Q\"\n", "  afunc TRIM, S, B, Q", " a ", nullptr},
        {".lit S str 20 \"  a  \"\n", "  afunc TRIM, S", "a", nullptr},
        {".lit S str 20 \"  a  \"\n", "  afunc TRIML, S", "a  ", nullptr},
        {".lit S str 20 \"  a  \"\n", "  afunc TRIMR, S", "  a", nullptr},
        {".lit A str 5 \"AB\"\n.lit B str 5 \"ab\"\n.lit ONE num 1 1\n", "  nfunc STRCOMP, A, B, ONE", nullptr, ""},
        {".lit A str 5 \"AB\"\n.lit B str 5 \"AB \"\n", "  nfunc STRCOMP, A, B", nullptr, "1"},
        {".lit S str 5 \"abc\"\n.var C str 2\n", "  nfunc COUNT, S, C", nullptr, "", ","},
        {".lit S str 5 \"abc\"\n.var C str 2\n", "  nfunc DCOUNT, S, C", nullptr, "", ","},
        {".var S str 9\n.var C str 2\n", "  nfunc COUNT, S, C", nullptr, "3", ",;"},
        {".var S str 9\n.var C str 2\n", "  nfunc DCOUNT, S, C", nullptr, "2", ",;"},
        {".lit S str 9 \"aaa\"\n.lit F str 2 \"aa\"\n.lit T str 1 \"b\"\n", "  afunc CHANGE, S, F, T", "ba", nullptr},
        {".lit S str 9 \"it\"\n", "  afunc SQUOTE, S", "'it'", nullptr},
        {".lit S str 9 \"it\"\n", "  afunc DQUOTE, S", "\"it\"", nullptr},
        {".lit S str 9 \"it\"\n.lit Q str 1 \"|\"\n", "  afunc XQUOTE, S, Q", "|it|", nullptr},
        {".lit S str 9 \"it\"\n.var Q str 1\n", "  afunc XQUOTE, S, Q", "\"it\"", nullptr},
        {".lit S str 9 \"hello\"\n.lit P str 2 \"ll\"\n", "  nfunc INDEX, S, P", nullptr, "3"},
        {".lit S str 9 \"hello\"\n.lit P str 2 \"ll\"\n", "  nfunc INDEX_NLS, S, P", nullptr, "3"},
        {".lit S str 9 \"hello\"\n.lit I num 2 2\n.lit L num 2 3\n", "  afunc SUBSTR, S, I, L", "ell", nullptr},
        {".lit S str 9 \"hello\"\n", "  nfunc LEN, S", nullptr, "5"},
        {".lit W wstr 9 \"ab\"\n", "  nfunc LEN, W", nullptr, "2"},
        {".lit W wstr 9 \"ab\"\n", "  nfunc LEN_SCREEN, W", nullptr, "4"},
        {".lit N num 3 65\n", "  afunc CHAR, N", "A", nullptr},
        {".lit N num 3 300\n", "  afunc CHAR, N", "", nullptr},
        {".var S str 3\n", "  nfunc ORD, S", nullptr, ""},
        {".lit S str 3 \"AB\"\n", "  nfunc ORD, S", nullptr, "65"},
        {".lit S str 3 \"AB\"\n", "  afunc EBCDIC, S", "\xC1\xC2", nullptr},
        {".lit S str 3 \"\xC1\xC2\"\n", "  afunc ASCII, S", "AB", nullptr},
        {".lit N num 5 12.5\n", "  afunc CONV, N", "12.5", nullptr},
        {".lit S str 5 \"-7.25\"\n", "  nfunc CONV, S", nullptr, "-7.25"},
        {".lit N num 5 12.5\n", "  afunc ALPHA, N", "12.5", nullptr},
        {".lit S str 5 \"42\"\n", "  nfunc NUMERIC, S", nullptr, "42"},
        {".lit S str 9 \"abc\"\n", "  afunc ALPHAVAL, S", "abc", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        std::vector<std::pair<std::string, std::string>> texts;
        if (c.setText) texts = {{"C", c.setText}};
        if (c.setText && std::string(c.decls).rfind(".var S", 0) == 0) texts.push_back({"S", "a,b;c"});
        ASSERT_EQ(run(c.decls, c.call, texts), returned());
        EXPECT_TRUE(h->errors().empty());
        if (c.sacc) EXPECT_EQ(sacc(), c.sacc);
        else EXPECT_EQ(nacc(), c.nacc);
    }
}

TEST_F(LgcValuesTest, FieldsTokensAndLongResults) {
    const std::vector<std::pair<std::string, std::string>> texts = {{"S", "x,y;z"}, {"C", ",;"}};
    const std::string decls = ".var S str 9\n.var C str 2\n.lit TWO num 1 2\n.var SEP str 1\n.var END num 1\n"
                              ".var E str 1\n.var OUT1 str 5\n.var OUT2 str 5\n.var OUT3 str 5\n.var END2 num 1\n"
                              ".var SEP1 str 1\n.var SEP2 str 1\n";
    ASSERT_EQ(run(decls, "  afunc STRFIELD, S, C, TWO, SEP", texts), returned());
    EXPECT_EQ(sacc(), "y");
    EXPECT_EQ(h->strText("SEP"), ";");
    // TOKEN: the text on the first call, an empty one after; the last call sets the end mark.
    ASSERT_EQ(run(decls,
                  "  afunc TOKEN, S, C, SEP1, END\n  stra OUT1\n  afunc TOKEN, E, C, SEP2, END2\n  stra OUT2\n"
                  "  afunc TOKEN, E, C, SEP, END\n  stra OUT3",
                  texts),
              returned());
    EXPECT_EQ(h->strText("OUT1") + h->strText("OUT2") + h->strText("OUT3"), "xyz");
    EXPECT_EQ(h->strText("SEP1") + h->strText("SEP2") + h->strText("SEP"), ",;");
    EXPECT_EQ(h->numText("END2"), "");
    EXPECT_EQ(h->numText("END"), "1");
    // A result over 250 characters comes in @SACC's long work string.
    ASSERT_EQ(run(".lit S str 200 \"" + std::string(150, 'a') + "\"\n.lit F str 1 \"a\"\n.lit T str 2 \"bc\"\n",
                  "  afunc CHANGE, S, F, T"),
              returned());
    EXPECT_TRUE(zmlayout::strIsLong(lstrSacc()));
    EXPECT_EQ(sacc(), [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "bc";
        return s;
    }());
    // A long-form argument where a short one is required: error 711.
    ASSERT_EQ(run(".lit S str 200 \"" + std::string(150, 'a') + "\"\n.lit F str 1 \"a\"\n.lit T str 2 \"bc\"\n",
                  "  aloc str 400\n  afunc CHANGE, S, F, T\n  stra arg 1\n  nfunc ORD, arg 1"),
              jumped(LevelJump::kFunctionExit, 2));
    EXPECT_EQ(h->errorNumbers(), std::vector<int>{711});
}

TEST_F(LgcValuesTest, NumberBuiltins) {
    struct Case {
        const char* decls;
        const char* call;
        const char* out;   // X after the call
        int error;
    } cases[] = {
        {".lit A num 2 7\n.lit B num 2 3\n", "  nfunc REM, A, B", "1", 0},
        {".lit A num 2 -7\n.lit B num 2 3\n", "  nfunc REM, A, B", "-1", 0},
        {".lit A num 3 7.5\n.lit B num 2 2\n", "  nfunc REM, A, B", "1.5", 0},
        {".lit A num 2 1\n.lit B num 2 0\n", "  nfunc REM, A, B", "1", 24},
        {".lit A num 2 2\n.lit B num 2 5\n.lit C num 2 5\n", "  nfunc MAX, A, B, C", "5", 0},
        {".lit A num 2 2\n.lit B num 2 -5\n.lit C num 2 5\n", "  nfunc MIN, A, B, C", "-5", 0},
        {".lit A num 2 1\n.lit B num 2 2\n.lit C num 2 4\n", "  nfunc MEAN, A, B, C", "2.3333", 0},
        {".lit A num 5 -7.75\n", "  nfunc INT, A", "-7", 0},
        {".lit A num 5 -7.75\n", "  nfunc FRAC, A", "-.75", 0},
        {".lit A num 5 2.345\n.lit P num 1 2\n", "  nfunc ROUND, A, P", "2.35", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(run(std::string(c.decls) + ".var X num 5\n", std::string(c.call) + "\n  strn X"), returned());
        EXPECT_EQ(h->numText("X"), c.out);
        EXPECT_EQ(h->errorNumbers(), c.error ? std::vector<int>{c.error} : std::vector<int>{});
    }
    // MAX of equal values keeps the last argument's (its digit count shows).
    ASSERT_EQ(run(".lit A num 4 5.00\n.lit B num 4 5\n", "  nfunc MAX, A, B"), returned());
    EXPECT_EQ(nacc(), "5");
}

TEST_F(LgcValuesTest, DatesTimesAndPictures) {
    setup = [] { sessionSeams().now = [] { return time_t(1718000000); }; };  // June 2024
    // A day number to its text and back, plain and with the window (bit 158).
    ASSERT_EQ(run(".lit S str 8 \"20241224\"\n.var D num 9\n", "  nfunc CDATE, S\n  strn D\n  afunc CDATE, D"), returned());
    EXPECT_EQ(sacc(), "20241224");
    const std::string day = h->numText("D");
    const std::string twoDigit = ".lit S str 6 \"741231\"\n.lit B num 3 158\n.var D num 9\n";
    ASSERT_EQ(run(twoDigit, "  nfunc CDATE, S\n  strn D\n  afunc CDATE, D"), returned());
    EXPECT_EQ(sacc(), "20741231");
    ASSERT_EQ(run(twoDigit, "  proc ENABLE, B\n  nfunc CDATE, S\n  strn D\n  afunc CDATE, D"), returned());
    EXPECT_EQ(sacc(), "19741231") << "date50: the window";
    ASSERT_EQ(run(".lit S str 8 \"20241224\"\n.lit F str 10 \"DD.MM.YYYY\"\n.var D num 9\n",
                  "  nfunc CDATE, S\n  strn D\n  afunc CDATE, D, F"),
              returned());
    EXPECT_EQ(sacc(), "24.12.2024");
    ASSERT_EQ(run(".lit S str 10 \"24.12.2024\"\n.lit F str 10 \"DD.MM.YYYY\"\n", "  nfunc CDATE, S, F"), returned());
    EXPECT_EQ(nacc(), day);
    ASSERT_EQ(run(".lit S str 6 \"123456\"\n.var T num 12\n", "  nfunc CTIME, S\n  strn T\n  afunc CTIME, T"), returned());
    EXPECT_EQ(sacc(), "123456");
    // PIC: numbers by the edit mask, texts by the literal mask, bit 110 only while it runs.
    ASSERT_EQ(run(".lit N num 7 1234.5\n.lit M str 9 \"ZZ,ZZ9.99\"\n", "  afunc PIC, N, M"), returned());
    EXPECT_EQ(sacc(), " 1,234.50");
    EXPECT_FALSE(fnlBit(h->level(), SB_EDIT_MASK_RUNNING));
    ASSERT_EQ(run(".lit S str 6 \"123199\"\n.lit M str 8 \"xx/xx/xx\"\n", "  afunc PIC, S, M"), returned());
    EXPECT_EQ(sacc(), "12/31/99");
    setup = nullptr;
}

TEST_F(LgcValuesTest, NullMarksAndSwitchBits) {
    const std::string decls = ".var A num 5\n.var B str 5\n.var C num 5\n";
    ASSERT_EQ(run(decls, "  nfunc ISNULL, A, B"), returned());
    EXPECT_EQ(nacc(), "");
    h->setHeader("C", uint16_t(h->header("C") | kSlotNotNull));
    lgcSetBuiltin(99, [](int) {});
    std::string error;
    ASSERT_TRUE(h->load(decls + ".block 1 \"001\"\n  proc SETNULL, A, C\n  rtn\n.block 2 \"002\"\n  nfunc ISNULL, B, A\n  rtn\n"
                        ".block 3 \"003\"\n  nfunc ISNULL, B, C\n  rtn\n",
                        &error))
        << error;
    h->setHeader("C", uint16_t(h->header("C") | kSlotNotNull));
    ASSERT_EQ(h->run(1), returned());
    EXPECT_TRUE(h->header("A") & kSlotNull);
    EXPECT_FALSE(h->header("C") & kSlotNull) << "a slot that may not be null";
    ASSERT_EQ(h->run(2), returned());
    EXPECT_EQ(nacc(), "1");
    ASSERT_EQ(h->run(3), returned());
    EXPECT_EQ(nacc(), "");
    lgcSetBuiltin(99, nullptr);

    // BITON and BITOFF; a bit outside the 752 answers 0 for both.
    struct Case {
        const char* call;
        int bit;
        bool set;
        const char* out;
    } cases[] = {{"BITON", 7, true, "1"}, {"BITON", 7, false, ""}, {"BITOFF", 7, false, "1"},
                 {"BITOFF", 600, true, ""}, {"BITON", 752, true, ""}, {"BITOFF", 752, true, ""},
                 {"BITOFF", -1, true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.bit));
        h.reset();
        h = std::make_unique<Harness>();
        ASSERT_TRUE(h->load(".lit N num 4 " + std::to_string(c.bit) + "\n.block 1 \"001\"\n  nfunc " + c.call + ", N\n  rtn\n",
                            &error))
            << error;
        fnlSetBit(h->level(), c.bit, c.set);
        ASSERT_EQ(h->run(1), returned());
        EXPECT_EQ(nacc(), c.out);
    }
}

}  // namespace
