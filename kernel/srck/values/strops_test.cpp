// The byte-string workers of the text built-ins.
#include "kernel/srck/values/strops.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The result only points into the string. A temporary passed here lives to the end of the full
// expression, so T(...) belongs inside the call that uses it, not in a variable kept for later.
ByteText T(const std::string& s) { return {reinterpret_cast<const unsigned char*>(s.data()), int(s.size())}; }
// A negative length becomes an empty string; strConvert's -1 would otherwise turn into a huge
// size_t.
std::string S(const unsigned char* b, int n) { return std::string(reinterpret_cast<const char*>(b), size_t(n < 0 ? 0 : n)); }

TEST(StrOps, ConvertByCode) {
    struct Case {
        int code;
        std::string text, set, side, out;
    } cases[] = {
        {kStrMixed, "hELLO wORLD", "", "", "Hello World"},
        {kStrUpper, "hELLO wORLD", "", "", "HELLO WORLD"},
        {kStrLower, "hELLO wORLD", "", "", "hello world"},
        {kStrTrim, "  a  ", "", "", "a"},
        {kStrTrim, "a   b", " ", "D", "a b"},
        {kStrTrim, "a   b", " ", "d", "a b"},
        {kStrTrim, " a   b ", " ", "X", "a b"},
        {kStrTrim, " a  b ", " ", "A", "ab"},
        {kStrTrim, "xxaxx", "x", "L", "axx"},
        {kStrTrim, "xxaxx", "x", "R", "xxa"},
        {kStrTrim, " a ", " ", "Q", " a "},
        {kStrTrimLeft, "..a..", ".", "", "a.."},
        {kStrTrimRight, "..a..", ".", "", "..a"},
        // D collapses runs of one repeated set character; different set characters stay.
        {kStrTrim, "a--..b", "-.", "D", "a-.b"},
    };
    // The rows with "D" and "d" show that the side letter's case does not matter, and the row with
    // "Q" that an unknown letter leaves the text, blanks included, as it is.
    for (const Case& c : cases) {
        unsigned char out[64];
        const int n = strConvert(c.code, T(c.text), T(c.set), T(c.side), out, sizeof out);
        EXPECT_EQ(S(out, n), c.out) << c.code << " " << c.text << " " << c.side;
    }
    unsigned char out[4];
    EXPECT_EQ(strConvert(99, T("x"), T(""), T(""), out, 4), -1);
    EXPECT_EQ(strConvert(kStrUpper, T("abcdef"), T(""), T(""), out, 4), 4) << "cut at the room";
}

TEST(StrOps, CompareAndCount) {
    EXPECT_EQ(strCompareCount(kStrCompare, T("AB"), T("ab"), true), 0);
    EXPECT_EQ(strCompareCount(kStrCompare, T("AB"), T("ab"), false), 1);
    EXPECT_EQ(strCompareCount(kStrCompare, T("AB"), T("AB "), false), 1);
    // Without a delimiter both codes answer 0; with two delimiters, as below, they part into 3 and
    // 2.
    EXPECT_EQ(strCompareCount(kStrCount, T("abc"), T(","), false), 0);
    EXPECT_EQ(strCompareCount(kStrDelimCount, T("abc"), T(","), false), 0);
    EXPECT_EQ(strCompareCount(kStrCount, T("a,b;c"), T(",;"), false), 3);
    EXPECT_EQ(strCompareCount(kStrDelimCount, T("a,b;c"), T(",;"), false), 2);
}

TEST(StrOps, ReplaceFieldsTokensQuotes) {
    unsigned char out[kStrWorkBuffer];
    // The worker runs while S's arguments are evaluated, so S reads `out` after it has been
    // filled.
    EXPECT_EQ(S(out, strReplace(T("aaa"), T("aa"), T("b"), out, sizeof out)), "ba");
    EXPECT_EQ(S(out, strReplace(T("abc"), T(""), T("x"), out, sizeof out)), "abc");
    // The full result would be 3,000 bytes; the answer is the 2,000 that fit, not the length
    // wanted.
    EXPECT_EQ(strReplace(T(std::string(1500, 'a')), T("a"), T("bc"), out, sizeof out), kStrWorkBuffer);

    unsigned char delim = 1;
    struct Field {
        int n;
        std::string out;
        // Field 3 ends with the text, so its delimiter is 0. Field 4 lies past the last one and
        // field 0 before the first; both give an empty result and delimiter 0.
        unsigned char delim;
    } fields[] = {{1, "x", ','}, {2, "y", ';'}, {3, "z", 0}, {4, "", 0}, {0, "", 0}};
    for (const Field& f : fields) {
        const int n = getDelimitedField(T("x,y;z"), T(",;"), f.n, out, sizeof out, &delim);
        EXPECT_EQ(S(out, n), f.out) << f.n;
        EXPECT_EQ(delim, f.delim) << f.n;
    }
    EXPECT_EQ(getDelimitedField(T("x,y"), T(""), 1, out, sizeof out, &delim), 0);

    EXPECT_EQ(S(out, strNextToken(T("ab,c"), T(","), out, sizeof out, &delim)), "ab");
    EXPECT_EQ(delim, ',');
    EXPECT_EQ(S(out, strNextToken(T("c"), T(","), out, sizeof out, &delim)), "c");
    EXPECT_EQ(delim, 0);

    EXPECT_EQ(S(out, strQuote(T("it"), '\'', out, sizeof out)), "'it'");
    // The opening quote and two letters fill the room of 3, so the third letter and the closing
    // quote are dropped.
    EXPECT_EQ(S(out, strQuote(T("abc"), '"', out, 3)), "\"ab") << "cut at the room";
}

}  // namespace
