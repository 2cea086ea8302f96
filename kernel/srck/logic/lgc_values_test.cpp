// The value built-ins, the input checks and the coded session properties, run as assembled logic
// on the harness level.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <tuple>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_arrays.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/logic/lgc_input.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgc_values.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/num_arith.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/trace_test_util.h"
#include "kernel/traceutil/traceutil.h"
#include "tests/support/lgcharness.h"
#include "tests/support/support.h"

namespace {

using lgctest::Harness;
using lgctest::jumped;
using lgctest::returned;

// Checks the value built-ins and their neighbours by assembling small logic programs, running them
// on a harness level and comparing registers, variables, slot headers and reported errors. The
// fixtures cover value built-ins, input checks, arrays as text and trace output. Table tests walk
// through rows of declarations, a call and the expected result, some of them with a fresh harness
// for each row. Clock, configuration, execution mode and the session structure are set up by the
// tests themselves, after the harness exists, because making a harness sets the session's seams
// afresh. Numeric results are compared as text, where zero appears as an empty string.
std::string text(const ZMStr* s) { return std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))); }

// Each run call gets a harness of its own, so variables, registers and switch bits do not carry
// over from one program to the next within a test. The last harness stays in h for the checks that
// follow.
class LgcValuesTest : public ::testing::Test {
protected:
    // Runs `call` (one instruction, then more lines) after the declarations in a fresh level.
    // `setup` runs after the load (the harness sets the session's seams afresh), then `strings`
    // are stored (texts the assembler's comment and operand syntax cannot carry).
    lgctest::Exit run(const std::string& decls, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& strings = {}) {
        // The old harness is destroyed before the new one is built. With the assignment alone the
        // new one would be made first, and the old one's destructor would then run after it.
        h.reset();
        h = std::make_unique<Harness>();
        std::string error;
        // The body becomes block 1 and gets its rtn here, so callers pass neither; decls has to
        // end with a line break when it is not empty.
        EXPECT_TRUE(h->load(decls + ".block 1 \"001\"\n" + body + "\n  rtn\n", &error)) << error;
        // Variables receive their texts first and setup runs after them, as the last step before
        // the program, so it can override what the load left behind.
        for (const auto& [name, value] : strings) h->setStr(name, value);
        if (setup) setup();
        return h->run(1);
    }
    // Stays in force for later run calls of the same test until it is replaced or cleared.
    std::function<void()> setup;
    std::string sacc() { return text(lstrSacc()); }
    // A zero comes back as an empty text, which is why rows that expect 0 list an empty string.
    std::string nacc() { return h->numText(sysNacc()); }
    std::unique_ptr<Harness> h;
};

// String built-ins: each row calls one with literal arguments and reads @SACC or @NACC.
TEST_F(LgcValuesTest, StringBuiltins) {
    // Some rows fix less obvious results. CHANGE works from the left without rereading its output,
    // so aaa with aa replaced by b gives ba. For a,b;c with , and ; as delimiters COUNT answers 3
    // and DCOUNT 2, yet both answer 0 when no delimiter occurs. STRCOMP answers 0 for equal texts,
    // and a third argument of 1 makes AB equal to ab.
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
        // Rows that declare S as a variable get a,b;c stored after the load, since the assembler's
        // syntax cannot carry such a text. Rows with a literal S keep their own.
        if (c.setText && std::string(c.decls).rfind(".var S", 0) == 0) texts.push_back({"S", "a,b;c"});
        ASSERT_EQ(run(c.decls, c.call, texts), returned());
        // Rows with unusual input, such as CHAR of 300 or ORD of an empty string, must also end
        // without a reported error.
        EXPECT_TRUE(h->errors().empty());
        // A row names one register, and the other one is not looked at.
        if (c.sacc) EXPECT_EQ(sacc(), c.sacc);
        else EXPECT_EQ(nacc(), c.nacc);
    }
}

// Covers the string built-ins that write to their arguments or keep state between calls, and
// results that outgrow a short string.
TEST_F(LgcValuesTest, FieldsTokensAndLongResults) {
    const std::vector<std::pair<std::string, std::string>> texts = {{"S", "x,y;z"}, {"C", ",;"}};
    const std::string decls = ".var S str 9\n.var C str 2\n.lit TWO num 1 2\n.var SEP str 1\n.var END num 1\n"
                              ".var E str 1\n.var OUT1 str 5\n.var OUT2 str 5\n.var OUT3 str 5\n.var END2 num 1\n"
                              ".var SEP1 str 1\n.var SEP2 str 1\n";
    ASSERT_EQ(run(decls, "  afunc STRFIELD, S, C, TWO, SEP", texts), returned());
    // Field 2 of x,y;z is y, and the separator handed back is the one that ended the field, here
    // the semicolon.
    EXPECT_EQ(sacc(), "y");
    EXPECT_EQ(h->strText("SEP"), ";");
    // TOKEN: the text on the first call, an empty one after; the last call sets the end mark.
    ASSERT_EQ(run(decls,
                  "  afunc TOKEN, S, C, SEP1, END\n  stra OUT1\n  afunc TOKEN, E, C, SEP2, END2\n  stra OUT2\n"
                  "  afunc TOKEN, E, C, SEP, END\n  stra OUT3",
                  texts),
              returned());
    // The second and third calls pass the empty variable E and still yield y and z, so the scan
    // really continues from the saved text. Joining the outputs checks all three tokens and their
    // order at once.
    EXPECT_EQ(h->strText("OUT1") + h->strText("OUT2") + h->strText("OUT3"), "xyz");
    // The third token ends with the text, so its separator is empty and just two delimiters
    // appear.
    EXPECT_EQ(h->strText("SEP1") + h->strText("SEP2") + h->strText("SEP"), ",;");
    // After the second token the position is 4 of 5, so its end mark is 0; the third call reaches
    // 5 and sets 1.
    EXPECT_EQ(h->numText("END2"), "");
    EXPECT_EQ(h->numText("END"), "1");
    // A result over 250 characters comes in @SACC's long work string.
    ASSERT_EQ(run(".lit S str 200 \"" + std::string(150, 'a') + "\"\n.lit F str 1 \"a\"\n.lit T str 2 \"bc\"\n",
                  "  afunc CHANGE, S, F, T"),
              returned());
    // Replacing each of 150 letters by two makes 300 characters, past the 250 a short string can
    // hold.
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
    // The 300-character result was stored in a long temporary, and ORD asks for its argument in
    // short form. The logic therefore ends by a jump instead of a normal return, with this one
    // error.
    EXPECT_EQ(h->errorNumbers(), std::vector<int>{711});
}

// Each program stores @NACC into X, so the table checks the result as it arrives in a five-digit
// variable.
TEST_F(LgcValuesTest, NumberBuiltins) {
    // For 7.5 and 2 the quotient 3.75 is cut to 3, times 2 is 6, and the remainder is 1.5. MEAN of
    // 1, 2 and 4 is 7 divided by 3, which X holds as 2.3333. The row with divisor 0 reports error
    // 24 and leaves the dividend 1 as the result.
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
        // A row without an error expects an empty list, so an additional error fails the row as
        // well.
        EXPECT_EQ(h->errorNumbers(), c.error ? std::vector<int>{c.error} : std::vector<int>{});
    }
    // MAX of equal values keeps the last argument's (its digit count shows).
    ASSERT_EQ(run(".lit A num 4 5.00\n.lit B num 4 5\n", "  nfunc MAX, A, B"), returned());
    // The arguments were 5.00 and 5; had the first one won, its two decimals would show.
    EXPECT_EQ(nacc(), "5");
}

TEST_F(LgcValuesTest, DatesTimesAndPictures) {
    // The clock is fixed because the century of a two-digit year depends on it; with the real
    // clock the expected years would shift as time passes.
    setup = [] { sessionSeams().now = [] { return time_t(1718000000); }; };  // June 2024
    // A day number to its text and back, plain and with the window (bit 158).
    ASSERT_EQ(run(".lit S str 8 \"20241224\"\n.var D num 9\n", "  nfunc CDATE, S\n  strn D\n  afunc CDATE, D"), returned());
    EXPECT_EQ(sacc(), "20241224");
    // Kept so that the mask parser below can be compared with the plain conversion, without a day
    // number written into the test.
    const std::string day = h->numText("D");
    const std::string twoDigit = ".lit S str 6 \"741231\"\n.lit B num 3 158\n.var D num 9\n";
    // The first run has bit 158 off. The expected 2074 shares the century of the clock, though it
    // lies more than 50 years ahead of June 2024.
    ASSERT_EQ(run(twoDigit, "  nfunc CDATE, S\n  strn D\n  afunc CDATE, D"), returned());
    EXPECT_EQ(sacc(), "20741231");
    // ENABLE turns on bit 158 in the same program, ahead of the conversion. The bit belongs to
    // this run's level and is gone with the next harness.
    ASSERT_EQ(run(twoDigit, "  proc ENABLE, B\n  nfunc CDATE, S\n  strn D\n  afunc CDATE, D"), returned());
    EXPECT_EQ(sacc(), "19741231") << "date50: the window";
    ASSERT_EQ(run(".lit S str 8 \"20241224\"\n.lit F str 10 \"DD.MM.YYYY\"\n.var D num 9\n",
                  "  nfunc CDATE, S\n  strn D\n  afunc CDATE, D, F"),
              returned());
    EXPECT_EQ(sacc(), "24.12.2024");
    ASSERT_EQ(run(".lit S str 10 \"24.12.2024\"\n.lit F str 10 \"DD.MM.YYYY\"\n", "  nfunc CDATE, S, F"), returned());
    // Parsing by the mask must reach the same day number as the plain text 20241224 did.
    EXPECT_EQ(nacc(), day);
    ASSERT_EQ(run(".lit S str 6 \"123456\"\n.var T num 12\n", "  nfunc CTIME, S\n  strn T\n  afunc CTIME, T"), returned());
    // The time travels as a fraction of a day through a 12-digit variable. One second is about
    // 0.0000116, so that precision brings back the exact second.
    EXPECT_EQ(sacc(), "123456");
    // PIC: numbers by the edit mask, texts by the literal mask, bit 110 only while it runs.
    ASSERT_EQ(run(".lit N num 7 1234.5\n.lit M str 9 \"ZZ,ZZ9.99\"\n", "  afunc PIC, N, M"), returned());
    // The leading Z without a digit becomes a blank, the comma stays because a digit stands before
    // it, and the missing decimal is filled with 0.
    EXPECT_EQ(sacc(), " 1,234.50");
    // Checked after the run: the built-in has to put the bit back to the state it found, which was
    // off.
    EXPECT_FALSE(fnlBit(h->level(), SB_EDIT_MASK_RUNNING));
    ASSERT_EQ(run(".lit S str 6 \"123199\"\n.lit M str 8 \"xx/xx/xx\"\n", "  afunc PIC, S, M"), returned());
    EXPECT_EQ(sacc(), "12/31/99");
    // The currency is the session's money symbol.
    setup = [this] { h->session()->moneySymbol = 'E'; };
    ASSERT_EQ(run(".lit N num 7 12.3\n.lit M str 9 \"$$,$$9.99\"\n", "  afunc PIC, N, M"), returned());
    // The currency sign floats to the first digit: nine positions of mask give three blanks, the
    // sign and 12.30.
    EXPECT_EQ(sacc(), "   E12.30");
    setup = nullptr;
}

// Null marks live in the slot headers, so this test reads and sets headers directly besides
// running logic.
TEST_F(LgcValuesTest, NullMarksAndSwitchBits) {
    const std::string decls = ".var A num 5\n.var B str 5\n.var C num 5\n";
    ASSERT_EQ(run(decls, "  nfunc ISNULL, A, B"), returned());
    // Freshly loaded slots are not null, so the answer is 0 before anything has been marked.
    EXPECT_EQ(nacc(), "");
    h->setHeader("C", uint16_t(h->header("C") | kSlotNotNull));
    const LgcBuiltinHandler saved99 = lgcBuiltinHandler(99);
    lgcSetBuiltin(99, [](int) {});
    std::string error;
    // The three blocks share one load, so the marks that block 1 sets in the slots are still there
    // when blocks 2 and 3 ask for them.
    ASSERT_TRUE(h->load(decls + ".block 1 \"001\"\n  proc SETNULL, A, C\n  rtn\n.block 2 \"002\"\n  nfunc ISNULL, B, A\n  rtn\n"
                        ".block 3 \"003\"\n  nfunc ISNULL, B, C\n  rtn\n",
                        &error))
        << error;
    // The load above built the slots again, so the not-null flag is put on C here, after it and
    // before block 1 runs.
    h->setHeader("C", uint16_t(h->header("C") | kSlotNotNull));
    ASSERT_EQ(h->run(1), returned());
    EXPECT_TRUE(h->header("A") & kSlotNull);
    EXPECT_FALSE(h->header("C") & kSlotNull) << "a slot that may not be null";
    ASSERT_EQ(h->run(2), returned());
    // B is not null but A is: one null argument is enough, whatever its place in the list.
    EXPECT_EQ(nacc(), "1");
    ASSERT_EQ(h->run(3), returned());
    // C was named in SETNULL too, yet its not-null flag kept the mark away, and B was not touched.
    EXPECT_EQ(nacc(), "");
    lgcSetBuiltin(99, saved99);

    // BITON and BITOFF; a bit outside the 752 answers 0 for both.
    struct Case {
        const char* call;
        int bit;
        bool set;
        // An empty text stands for 0. The rows for 752 and -1 expect 0 from BITOFF as well,
        // although a bit that is not set would normally make it answer 1.
        const char* out;
    } cases[] = {{"BITON", 7, true, "1"}, {"BITON", 7, false, ""}, {"BITOFF", 7, false, "1"},
                 {"BITOFF", 600, true, ""}, {"BITON", 752, true, ""}, {"BITOFF", 752, true, ""},
                 {"BITOFF", -1, true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.bit));
        h.reset();
        // A new harness for each row keeps a bit set in one row from being seen by the next.
        h = std::make_unique<Harness>();
        ASSERT_TRUE(h->load(".lit N num 4 " + std::to_string(c.bit) + "\n.block 1 \"001\"\n  nfunc " + c.call + ", N\n  rtn\n",
                            &error))
            << error;
        // Set directly in the level, after the load and before the run, so the row tests the
        // reading of the bit and not ENABLE.
        fnlSetBit(h->level(), c.bit, c.set);
        ASSERT_EQ(h->run(1), returned());
        EXPECT_EQ(nacc(), c.out);
    }
}

}  // namespace

namespace {

// The input checks over $INPUT and #INPUT, with @DTFMT and a clock in 2024.
class LgcInputCheckTest : public ::testing::Test {
protected:
    // Block 7 does nothing but count its calls, which lets a later test see that an input check
    // ran a block.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(h.load(".var CALLS num 3\n.block 1 \"001\"\n  rtn\n.block 7 \"007\"\n  incr CALLS\n  rtn\n", &error)) << error;
        sessionSeams().now = [] { return time_t(1718000000); };  // June 2024
    }
    void TearDown() override {
        // Drops the configuration one of the tests loads, so that its date setting does not reach
        // the tests after it, and removes the file it came from.
        releaseConfigManager();
        if (!configFile.empty()) unlink(configFile.c_str());
    }
    void setDateFormat(int format) { itoN(format, sysVarNum(SV_DTFMT)); }
    // $INPUT, then the check; answers the errors reported.
    std::vector<int> check(int code, const std::string& input) {
        // Cleared first, so the answer holds the errors of this one check and not those of earlier
        // rows.
        h.errors().clear();
        lstrAssignN(lstrInput(), input.data(), int(input.size()));
        lgcInputCheck(code);
        return h.errorNumbers();
    }
    std::string input() { return text(lstrInput()); }
    std::string inputNumber() { return h.numText(sysVarNum(SV_INPUT_NUM)); }
    std::string configFile;
    Harness h;
};

TEST_F(LgcInputCheckTest, BuiltInChecks) {
    // The date format 0 means month, day, year, 1 means day, month, year, and 2 means year, month,
    // day. Codes 1001 and 1007 check dates: without the configuration setting the first puts
    // 123174 in 2074, while the second applies the window and gives 1974.
    struct Case {
        int code, dtfmt;
        const char* typed;
        int error;           // 0: passes
        // A date that passes is rewritten as year, month and day; one that fails stays as typed.
        // The other checks leave the text alone either way.
        const char* stored;  // $INPUT afterwards (passing date and time checks)
    } cases[] = {
        {1001, 1, "31122024", 0, "20241231"},
        {1001, 1, "31022024", 41, "31022024"},
        {1001, 0, "12312024", 0, "20241231"},
        {1001, 2, "20241231", 0, "20241231"},
        {1001, 2, "241231", 0, "20241231"},
        {1007, 0, "123174", 0, "19741231"},
        {1001, 0, "123174", 0, "20741231"},
        {1001, 1, "3112", 41, "3112"},
        {1001, 1, "", 41, ""},
        {1002, 0, "12x", 23, "12x"},
        {1002, 0, "12.5", 0, "12.5"},
        {1003, 0, "Q", 44, "Q"},
        {1003, 0, "n", 0, "n"},
        {1004, 0, "N", 45, "N"},
        {1004, 0, "y", 0, "y"},
        {1005, 0, "A1", 25, "A1"},
        {1005, 0, "Ab c", 0, "Ab c"},
        {1006, 0, "123456", 0, "123456"},
        {1006, 0, "126000", 42, "126000"},
        {1009, 0, "x", 0, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.typed);
        setDateFormat(c.dtfmt);
        EXPECT_EQ(check(c.code, c.typed), c.error ? std::vector<int>{c.error} : std::vector<int>{});
        EXPECT_EQ(input(), c.stored);
    }
    // The day number and the time fraction in #INPUT.
    setDateFormat(1);
    // The same valid date is checked once more for its numeric side; the expected day number comes
    // from the plain conversion and not from a constant.
    check(1001, "31122024");
    ZMNumBuffer<20> day;
    ZMStrBuffer<8> ymd;
    ZMStrAssignSz(ymd.get(), "20241231");
    DATYMDToDayPlain(ymd.get(), day.get());
    EXPECT_EQ(inputNumber(), h.numText(day.get()));
    check(1006, "123456");
    ZMNumBuffer<20> expected, perDay;
    // 12:34:56 is 12 * 3600 + 34 * 60 + 56 = 45296 seconds, and a day has 86400, so the expected
    // value is their quotient.
    itoN(45296, expected.get());
    itoN(86400, perDay.get());
    ZMNumDiv(expected.get(), perDay.get());
    ZMNumBuffer<20> got;
    // Moved into a 20-digit number like the expected one, so both are compared at the same
    // capacity.
    ZMNumMove(got.get(), sysVarNum(SV_INPUT_NUM));
    EXPECT_EQ(h.numText(got.get()), h.numText(expected.get()));
    // 1008: #INPUT must not be zero.
    itoN(0, sysVarNum(SV_INPUT_NUM));
    // The text is 0 in this call, but the check goes by the number set just before, and a zero
    // there reports error 52.
    EXPECT_EQ(check(1008, "0"), std::vector<int>{52});
    itoN(3, sysVarNum(SV_INPUT_NUM));
    EXPECT_EQ(check(1008, "3"), std::vector<int>{});
}

// Sampled days typed in each order against Python's datetime, with days that do not exist.
TEST_F(LgcInputCheckTest, DateChecksAgreeWithPythonDates) {
    // A constant seed gives the same 300 dates in each run, so a failure can be repeated.
    std::mt19937 rng(51);
    struct Typed {
        int dtfmt;
        std::string text;
    };
    std::vector<Typed> typed;
    std::vector<std::string> expressions;
    // Indexed by the date format number, so the order must match the formats 0, 1 and 2.
    const char* formats[3] = {"%m%d%Y", "%d%m%Y", "%Y%m%d"};
    for (int i = 0; i < 300; ++i) {
        // Years run from 1800 to 2999. Days go up to 31 whatever the month, which produces dates
        // that do not exist, such as 31 April, along with the valid ones.
        const int year = 1800 + int(rng() % 1200), month = 1 + int(rng() % 12), day = 1 + int(rng() % 31);
        char yyyy[5], mm[3], dd[3];
        snprintf(yyyy, sizeof yyyy, "%04d", year);
        snprintf(mm, sizeof mm, "%02d", month);
        snprintf(dd, sizeof dd, "%02d", day);
        const int f = i % 3;
        const std::string t = f == 0 ? std::string(mm) + dd + yyyy : f == 1 ? std::string(dd) + mm + yyyy : std::string(yyyy) + mm + dd;
        typed.push_back({f, t});
        expressions.push_back("ymd_or_error('" + t + "', '" + formats[f] + "')");
    }
    // All expressions go over in one call, and the answers come back in the same order, one for
    // each.
    const std::vector<std::string> answers = kalvo::test::pythonDates(expressions);
    // A short answer list would make the loop below read past its end, so the test stops here in
    // that case.
    ASSERT_EQ(answers.size(), typed.size());
    for (size_t i = 0; i < typed.size(); ++i) {
        SCOPED_TRACE(typed[i].text + " @DTFMT " + std::to_string(typed[i].dtfmt));
        setDateFormat(typed[i].dtfmt);
        const std::vector<int> errors = check(1007, typed[i].text);
        // Where Python rejects the date, the check has to report error 41 and leave the typed text
        // as it was.
        if (answers[i].rfind("ERROR", 0) == 0) {
            EXPECT_EQ(errors, std::vector<int>{41});
            EXPECT_EQ(input(), typed[i].text);
            continue;
        }
        EXPECT_EQ(errors, std::vector<int>{});
        // The answer holds the rewritten date and the day number with a blank between them, so one
        // comparison covers both $INPUT and #INPUT.
        EXPECT_EQ(input() + " " + inputNumber(), answers[i]);
    }
}

// Three ways in which the input check leaves its usual path: a configuration setting, a block used
// as the check, and date entry from the GUI client.
TEST_F(LgcInputCheckTest, WindowOnlyWithTheSettingAndLogicBlocks) {
    configFile = ::testing::TempDir() + "lgc_input_check.properties";
    FILE* f = fopen(configFile.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("kalvo.virtualMachine.vm.public.specialCheckDate50=true\n", f);
    fclose(f);
    // Has to succeed before the checks run; otherwise the window would be missing for a reason
    // that has nothing to do with the check.
    ASSERT_EQ(loadConfig(configFile.c_str()), 1);
    setDateFormat(0);
    EXPECT_EQ(check(1001, "123174"), std::vector<int>{});
    // Without the setting the same input and code give 2074, as the table of built-in checks
    // shows.
    EXPECT_EQ(input(), "19741231");
    // A code up to 1000 runs that block at logic point 65.
    check(7, "x");
    // Code 7 ran block 7 of the loaded program exactly once.
    EXPECT_EQ(h.numText("CALLS"), "1");
    EXPECT_EQ(threadContext().logicPoint, 65);
    // The GUI client's own date entry takes year-month-day whatever @DTFMT says.
    lgcSeamControl().clientDateEntry = true;
    // Format 1 would read the text that follows as day 20 of month 24, which cannot pass. Success
    // therefore shows that the client's own order was used; 29 February exists in 2024.
    setDateFormat(1);
    EXPECT_EQ(check(1007, "20240229"), std::vector<int>{});
    EXPECT_EQ(input(), "20240229");
}

TEST_F(LgcInputCheckTest, PaddingAndAnswers) {
    // Types 1 and 2 pad on the left with blanks or zeros, 3 and 4 do the same on the right, and 5
    // leaves the text alone.
    struct Case {
        int type;
        const char* out;
    } cases[] = {{1, "   AB"}, {2, "000AB"}, {3, "AB   "}, {4, "AB000"}, {5, "AB"}};
    for (const Case& c : cases) {
        ZMStrBuffer<10> s;
        ZMStrAssignSz(s.get(), "AB");
        ZMStrPadJust(s.get(), 2, 5, c.type);
        EXPECT_EQ(text(s.get()), c.out) << c.type;
    }
    ZMStrBuffer<10> s;
    ZMStrAssignSz(s.get(), "AB");
    h.errors().clear();
    ZMStrPadJust(s.get(), 2, 1, 1);
    // The width 1 is smaller than the text, which is an error and not a request to cut; the text
    // stays whole.
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{556});
    EXPECT_EQ(text(s.get()), "AB");
    ZMStrPadJust(s.get(), 2, 20, 1);
    EXPECT_EQ(text(s.get()), "AB") << "never past the capacity";
    lstrAssignN(lstrInput(), "7", 1);
    // Width 3 with type 2 puts zeros in front, so 7 becomes 007.
    lgcPadInput(3, 2);
    EXPECT_EQ(input(), "007");

    ZMStrBuffer<4> answer;
    // Each row holds the typed text, whether it counts as a yes or no answer, and whether it means
    // yes. An empty text and q are neither.
    for (auto [typed, yesNo, yes] : {std::tuple{"", 0, false}, {"n", 1, false}, {"Yes", 1, true}, {"q", 0, false}}) {
        ZMStrAssignSz(answer.get(), typed);
        EXPECT_EQ(ZMStrIsYesNo(answer.get()), yesNo) << typed;
        EXPECT_EQ(ZMStrIsYes(answer.get()), yes) << typed;
    }
}

}  // namespace

namespace {

// Tests the reference text by itself first, then reading and setting from logic, and last the
// unknown references that must change nothing.
TEST_F(LgcValuesTest, CodedSessionProperties) {
    ZMStrBuffer<40> ref;
    PropRef r;
    ZMStrAssignSz(ref.get(), "1,0,0,0,1");
    ASSERT_EQ(propRefText(ref.get(), &r, 0), 1);
    EXPECT_EQ(r.klass, 1);
    EXPECT_EQ(r.property, 1);
    r.third = 7;
    // Direction 1 writes the five numbers back into the same text, so the changed third one has to
    // show up there.
    propRefText(ref.get(), &r, 1);
    EXPECT_EQ(text(ref.get()), "1,0,7,0,1");
    // In order: class 0, one integer too few, a trailing character, an empty text, and letters in
    // place of numbers.
    for (const char* bad : {"0,0,0,0,1", "1,0,0,0", "1,0,0,0,1x", "", "a,b,c,d,e"}) {
        ZMStrAssignSz(ref.get(), bad);
        EXPECT_EQ(propRefText(ref.get(), &r, 0), 0) << bad;
    }

    // Built-ins 87 (read) and 88 (set) from logic.
    const std::string decls = ".lit MODE str 20 \"1,0,0,0,1\"\n.lit TEXT str 20 \"1,0,0,0,2\"\n"
                              ".lit OPT str 20 \"2,0,0,0,1\"\n.lit BAD str 20 \"3,0,0,0,1\"\n.lit ONE num 1 1\n"
                              ".lit ZERO num 1 0\n.lit HELLO str 9 \"a,b\"\n";
    ASSERT_EQ(run(decls, "  proc 87, MODE"), returned());
    EXPECT_EQ(sacc(), "STANDARD") << "outside a request";
    // The harness links the executor's getExecMode; a request's mode stands in for it here.
    setup = [] { lgcSetExecModeSource([] { return 1; }); };
    ASSERT_EQ(run(decls, "  proc 87, MODE"), returned());
    EXPECT_EQ(sacc(), "BATCH");
    setup = [] { lgcSetExecModeSource([] { return 2; }); };
    ASSERT_EQ(run(decls, "  proc 87, MODE"), returned());
    EXPECT_EQ(sacc(), "COMPONENT");
    // Removes the source again, so that the mode is no longer forced for whatever runs after this.
    lgcSetExecModeSource(nullptr);
    setup = [] { lgcSeamControl().guiSessionText = "host,desk"; };
    ASSERT_EQ(run(decls, "  proc 87, TEXT\n  proc 88, TEXT, HELLO"), returned());
    // The set after the read produces no result, so @SACC still holds the text that was read
    // first.
    EXPECT_EQ(sacc(), "host,desk");
    ASSERT_FALSE(lgcSeamCalls().empty());
    // The setter's call is checked through the seam's call log, which records the new text.
    EXPECT_EQ(lgcSeamCalls().back(), "guiSessionText a,b");
    setup = nullptr;

    // Class 2 property 1: bit 7 of the current LS's first flag byte.
    static unsigned char lscb[8];
    // The lambda captures nothing, which works because lscb is static; the array also has to
    // outlive the harness whose level points to it.
    setup = [] {
        memset(lscb, 0, sizeof lscb);
        // Starts with a neighbouring bit set, so the checks below show that setting and clearing
        // bit 7 keeps the rest of the byte.
        lscb[0] = 0x01;
        currentFnl()->lsspec = lscb;
    };
    ASSERT_EQ(run(decls, "  proc 88, OPT, ONE\n  proc 87, OPT"), returned());
    EXPECT_EQ(lscb[0], 0x81);
    EXPECT_EQ(nacc(), "1");
    ASSERT_EQ(run(decls, "  proc 88, OPT, ONE\n  proc 88, OPT, ZERO\n  proc 87, OPT"), returned());
    EXPECT_EQ(lscb[0], 0x01);
    EXPECT_EQ(nacc(), "");
    // Unknown pairs answer 0 and change nothing.
    setup = [] {
        memset(lscb, 0, sizeof lscb);
        currentFnl()->lsspec = lscb;
        // A value other than 0 in @NACC makes an unwanted result visible; it must still be 5 after
        // the unknown reads.
        itoN(5, sysNacc());
    };
    ASSERT_EQ(run(decls, "  proc 88, BAD, ONE\n  proc 87, BAD"), returned());
    EXPECT_EQ(lscb[0], 0);
    EXPECT_EQ(nacc(), "5");
    setup = nullptr;
    ZMStrAssignSz(ref.get(), "9,0,0,0,9");
    EXPECT_EQ(propGet(ref.get()), 0);
}

}  // namespace

namespace {

// Arrays as text: the reference and its subscript word as an instruction carries them.
class LgcArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(h.load(".array ARR str 4 3\n.var PLAIN str 8\n.var I num 3\n.block 1 \"001\"\n  rtn\n", &error)) << error;
    }
    // Throws when the name is unknown, so a misspelt variable ends the test instead of passing on
    // a wrong word.
    const lgcasm::Var& var(const std::string& name) {
        for (const lgcasm::Var& v : h.program().vars)
            if (v.name == name) return v;
        throw std::runtime_error(name);
    }
    // The array reference with its subscript word (none: only the top bit) at lgcpc.
    uint32_t arrayRef(bool subscripted) {
        const uint32_t sub = subscripted ? uint32_t(var("I").word) : kLgcRef;
        // The subscript word is read from the code at lgcpc. Each call writes it again and sets
        // the position back to 0, so a fresh reference is needed before every operation that
        // consumes it.
        lgcPut32(code, sub);
        h.level().lgccode = code;
        h.level().lgcpc = 0;
        return kLgcRef | uint32_t(var("ARR").word);
    }
    ZMStr* element(int k) {
        unsigned char* first = h.value("ARR");
        // The element size stands six bytes before the first element. The distance between
        // elements is twice that number in bytes, so element 3 begins 4 * size bytes after element
        // 1.
        const int size = int16_t(zmlayout::getUint16(first - 6));
        return reinterpret_cast<ZMStr*>(first + 2 * (k - 1) * size);
    }
    void setElements(const std::vector<std::string>& texts) {
        for (size_t i = 0; i < texts.size(); ++i) ZMStrAssignSz(element(int(i) + 1), texts[i].c_str());
    }
    unsigned char code[8] = {};
    Harness h;
};

TEST_F(LgcArrayTest, ElementsJoinAndSplitByLines) {
    ZMStrBuffer<40> joined;
    // Empty elements at the front or in the middle keep their line break, while empty ones at the
    // end add nothing. Three empty elements therefore join to an empty text.
    struct Join {
        std::vector<std::string> elements;
        const char* out;
    } joins[] = {{{"A", "", "B"}, "A\r\nB"}, {{"", "B", ""}, "\r\nB"}, {{"", "", ""}, ""}, {{"ABCD", "x", "y"}, "ABCD\r\nx\r\ny"}};
    for (const Join& j : joins) {
        setElements(j.elements);
        ASSERT_EQ(arrConcat(arrayRef(false), joined.get()), joined.get());
        EXPECT_EQ(text(joined.get()), j.out);
    }
    // From the subscript's element; a start outside the array counts as 1.
    setElements({"A", "B", "C"});
    h.setNum("I", "2");
    arrConcat(arrayRef(true), joined.get());
    EXPECT_EQ(text(joined.get()), "B\r\nC");
    // The operation also leaves the level's current operand at the element it started from.
    EXPECT_EQ(h.level().curopnd, reinterpret_cast<unsigned char*>(element(2)));
    h.setNum("I", "9");
    arrConcat(arrayRef(true), joined.get());
    EXPECT_EQ(text(joined.get()), "A\r\nB\r\nC");
    // Without a target: a long string of its own; a target too small stops the joining.
    ZMStr* own = arrConcat(arrayRef(false), nullptr);
    // The joined string made for a null target belongs to the caller, who frees it below.
    ASSERT_TRUE(own);
    EXPECT_EQ(text(own), "A\r\nB\r\nC");
    lstrFree(own);
    ZMStrBuffer<4> small;
    arrConcat(arrayRef(false), small.get());
    // A, CR, LF and B fill the four characters exactly, and joining stops at a whole element
    // instead of cutting one.
    EXPECT_EQ(text(small.get()), "A\r\nB") << "C would not fit with its CR LF";

    // A line longer than an element runs on into the next one, so ABCDEF fills ABCD and then EF.
    // Lines beyond the third element are dropped.
    struct Split {
        const char* text;
        std::vector<std::string> elements;
    } splits[] = {{"AB\r\nCD", {"AB", "CD", ""}},
                  {"ABCDEF\r\nG", {"ABCD", "EF", "G"}},
                  {"", {"", "", ""}},
                  {"\r\n\r\nX", {"", "", "X"}},
                  {"A\r\nB\r\nC\r\nD", {"A", "B", "C"}}};
    for (const Split& s : splits) {
        // Filled with old before each split, so that an element the text does not reach must be
        // seen to be emptied.
        setElements({"old", "old", "old"});
        ZMStrBuffer<40> t;
        ZMStrAssignSz(t.get(), s.text);
        arrSplit(arrayRef(false), t.get());
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(text(element(k)), s.elements[size_t(k - 1)]) << s.text << " " << k;
    }
}

// The word is passed without the reference bit, and the variable must then behave like an array of
// one element, both when splitting and when joining.
TEST_F(LgcArrayTest, APlainVariableIsOneElement) {
    ArrayInfo info;
    const uint32_t ref = uint32_t(var("PLAIN").word);
    getArrayInfo(ref, &info);
    EXPECT_EQ(info.count, 1);
    // Size 0 goes with the count of 1, as there is no second element to step to.
    EXPECT_EQ(info.size, 0);
    EXPECT_EQ(info.start, 1);
    EXPECT_EQ(info.first, h.value("PLAIN"));
    ZMStrBuffer<20> t;
    ZMStrAssignSz(t.get(), "line one\r\nline two");
    arrSplit(ref, t.get());
    // The first line fills the eight characters exactly; the second has no element to go to and is
    // lost.
    EXPECT_EQ(h.strText("PLAIN"), "line one");
    ZMStrBuffer<20> joined;
    arrConcat(ref, joined.get());
    EXPECT_EQ(text(joined.get()), "line one");
}

}  // namespace

namespace {

// What the built-ins write into the session's trace.
class LgcValueTraces : public kalvo::test::TraceTest {
protected:
    // The trace starts after the harness made its session structure.
    void traceOn() {
        startTrace("kalvo.virtualMachine.trace.level.misc=1\nkalvo.virtualMachine.trace.level.logic=1\n"
                   "kalvo.virtualMachine.trace.level.gui=9\n");
    }
};

TEST_F(LgcValueTraces, SwitchBitsOutsideTheRegistry) {
    // The word in the trace is the registry's test of the bit.
    struct Case {
        const char* call;
        int bit;
    } cases[] = {{"BITON", 752}, {"BITOFF", 752}, {"BITON", -1}, {"BITOFF", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.bit));
        Harness h;
        std::string error;
        ASSERT_TRUE(h.load(".lit N num 4 " + std::to_string(c.bit) + "\n.block 1 \"001\"\n  nfunc " + c.call +
                               ", N\n  rtn\n",
                           &error))
            << error;
        traceOn();
        // Notes the trace length so that the search covers what this run writes and nothing from
        // before it.
        const size_t mark = myTrace().size();
        ASSERT_EQ(h.run(1), returned());
        // The answer is 0 for both built-ins, while the trace line comes from testing the bit; the
        // built-in makes that test even when the number is out of range.
        EXPECT_EQ(h.numText(sysNacc()), "");
        const std::string line = "sbTest: switch bit " + std::to_string(c.bit) + " is outside 0..751\n";
        EXPECT_NE(myTrace().find(line, mark), std::string::npos) << myTrace().substr(mark);
    }
    // A bit inside the registry traces nothing of it.
    Harness h;
    // 751 is the last valid number, so together with 752 above it pins down the edge of the range.
    ASSERT_TRUE(h.load(".lit N num 4 751\n.block 1 \"001\"\n  nfunc BITON, N\n  rtn\n"));
    traceOn();
    const size_t mark = myTrace().size();
    ASSERT_EQ(h.run(1), returned());
    EXPECT_EQ(myTrace().find("switch bit", mark), std::string::npos);
}

TEST_F(LgcValueTraces, APlainVariableIsNotAnArray) {
    Harness h;
    std::string error;
    ASSERT_TRUE(h.load(".array ARR str 4 3\n.var PLAIN str 8\n.block 1 \"001\"\n  rtn\n", &error)) << error;
    uint32_t plain = 0, array = 0;
    for (const lgcasm::Var& v : h.program().vars) {
        // The plain variable's word goes without the reference bit and the array's word with it,
        // as an instruction would carry them.
        if (v.name == "PLAIN") plain = uint32_t(v.word);
        if (v.name == "ARR") array = kLgcRef | uint32_t(v.word);
    }
    unsigned char code[8] = {};
    // For the array reference: a subscript word with just the top bit, meaning no subscript, so
    // the start is element 1.
    lgcPut32(code, kLgcRef);
    h.level().lgccode = code;
    h.level().lgcpc = 0;
    traceOn();
    size_t mark = myTrace().size();
    ArrayInfo info;
    getArrayInfo(plain, &info);
    char line[64];
    // The message shows the word in hexadecimal, so the expected line is formatted from the same
    // value.
    snprintf(line, sizeof line, "getArrayInfo: disp %x is not an array\n", plain);
    EXPECT_NE(myTrace().find(line, mark), std::string::npos) << myTrace().substr(mark);
    // An array traces its shape instead.
    mark = myTrace().size();
    getArrayInfo(array, &info);
    EXPECT_EQ(myTrace().find("is not an array", mark), std::string::npos);
    // The traced shape matches the declaration, three elements starting at 1.
    EXPECT_NE(myTrace().find("getArrayInfo: (pGS->nelem) 3, start_elm 1", mark), std::string::npos)
        << myTrace().substr(mark);
}

}  // namespace
