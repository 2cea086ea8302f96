/*
 * Checks the string operations on short, long-form and wide strings, then the layout of slots and
 * the release of the dynamic areas. Most tests build strings of a chosen capacity, run one
 * operation and compare the resulting text, with stress on truncation, blank padding and positions
 * outside the text. Calls that leave the string code, such as allocations, system errors and
 * recorded slot offsets, are observed through the fixture's recorder, rec(). The wide blank,
 * function level, long-text list head and dynamic area pointers outlive a single call, so the
 * tests that change them set them back at their end.
 */
#include "kernel/base/zmstr.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/base/base_test_util.h"

using namespace basetest;
using namespace zmlayout;

namespace {

class ZMStrTest : public BaseTest {};

TEST_F(ZMStrTest, CopiesTruncateToTheTargetCapacity) {
    Str s(250);
    ZMStrAssignSz(s.get(), std::string(300, 'x').c_str());
    EXPECT_EQ(s.text(), std::string(250, 'x'));

    Str small(5, "ab");
    Str src(20, "cdefgh");
    // Two of the five characters are taken, so only "cde" of the source fits; the next append
    // finds no room and changes nothing.
    ZMStrAppend(small.get(), src.get());
    EXPECT_EQ(small.text(), "abcde");
    ZMStrAppendSz(small.get(), "zz");
    EXPECT_EQ(small.text(), "abcde");
}

// Positions count from 1 and the range a..b is inclusive. With "xx" and 5..7, positions 3 and 4
// become blanks, and a source shorter than the range is padded to its end. Text behind the range
// stays, as "def" does in the third case.
TEST_F(ZMStrTest, PutFillsGapsAndTheRestOfTheRange) {
    struct Case {
        std::string before;
        int a, b;
        std::string src, after;
    } cases[] = {
        {"xx", 5, 7, "abc", "xx  abc"},
        {"xx", 5, 7, "a", "xx  a  "},
        {"abcdef", 2, 3, "XYZ", "aXYdef"},
        {"ab", 0, 1, "Q", "Qb"},          // a below 1 counts as 1
        {"ab", 9, 12, "Q", "ab      Q "},  // b cut to the capacity 10
        {"ab", 11, 12, "Q", "ab"},        // a beyond the capacity: nothing
        {"ab", 3, 2, "Q", "ab"},          // b < a: nothing
    };
    for (const Case& c : cases) {
        Str s(10, c.before);
        Str src(10, c.src);
        ZMStrPut(s.get(), c.a, c.b, src.get());
        EXPECT_EQ(s.text(), c.after) << c.before << " " << c.a << ".." << c.b;
    }
}

TEST_F(ZMStrTest, SubstringsPadWithBlanks) {
    Str src(20, "hello");
    Str dst(6);
    // Positions 4 to 8 ask for five characters; the source has only "lo" there, so three blanks
    // follow.
    ZMStrSubstr(dst.get(), src.get(), 4, 8);
    EXPECT_EQ(dst.text(), "lo   ");
    // A start below 1 is raised to 1 while the end stays, so -3..2 yields two characters, not six.
    ZMStrSubstr(dst.get(), src.get(), -3, 2);
    EXPECT_EQ(dst.text(), "he");
    ZMStrSubstr(dst.get(), src.get(), 1, 20);
    EXPECT_EQ(dst.text(), "hello ");  // cut to the capacity 6
    ZMStrSubstr(dst.get(), src.get(), 5, 3);
    EXPECT_EQ(dst.text(), "");
    ZMStrSubstrTrim(dst.get(), src.get(), 4, 8);
    EXPECT_EQ(dst.text(), "lo");
    ZMStrSubstrTrim(dst.get(), src.get(), 7, 9);
    EXPECT_EQ(dst.text(), " ");  // one character stays

    Str filled(20, "a*b**");
    // The fill character inside the text turns into a blank, while the trailing ones are dropped
    // altogether.
    ZMStrSubstrFill(dst.get(), filled.get(), 1, 5, '*');
    EXPECT_EQ(dst.text(), "a b");

    // Taking a substring of a string into itself reads ahead of what it writes.
    Str self(20, "abcdef");
    ZMStrSubstr(self.get(), self.get(), 3, 8);
    EXPECT_EQ(self.text(), "cdef  ");
}

// Blanks on one side of the range become the fill character. When both sides are blank, as in
// 1..8, only the trailing ones are marked and the leading blanks stay.
TEST_F(ZMStrTest, AppendSubFillMarksTheBlankSide) {
    Str src(20, "  12ab  ");
    struct Case {
        int a, b;
        std::string appended;
    } cases[] = {{1, 4, "**12"}, {3, 8, "12ab**"}, {1, 8, "  12ab**"}};
    for (const Case& c : cases) {
        Str dst(30, "K");
        ZMStrAppendSubFill(dst.get(), src.get(), c.a, c.b, '*');
        EXPECT_EQ(dst.text(), "K" + c.appended);
    }
}

TEST_F(ZMStrTest, ComparisonsPadWithBlanksAndCompareUnsigned) {
    struct Case {
        std::string a, b;
        int sign;
    } cases[] = {
        {"AB", "AB  ", 0}, {"AB", "ABC", -1}, {"ABC", "AB", 1}, {"", "  ", 0},
        {"a\xe9", "az", 1},  // 0xE9 above 'z' as an unsigned byte
        {"A!", "A", 1},      // '!' above the blank
    };
    for (const Case& c : cases) {
        Str a(20, c.a), b(20, c.b);
        const int r = ZMStrCompare(a.get(), b.get());
        // Only the sign is part of this check, so the result is reduced to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    Str x(10, "\xee"), y(10, "\xfd");
    EXPECT_LT(ZMStrCompare(x.get(), y.get()), 0);
    EXPECT_GT(ZMStrCompareColl(x.get(), y.get(), 1), 0);  // 0xEE counts as 0xFE

    Str src(20, "xxABzz");
    Str ab(5, "AB");
    EXPECT_EQ(ZMStrCmpSub(ab.get(), src.get(), 3, 4), 0);
    // The range 3..5 is "ABz", so the shorter "AB" is extended by a blank and the result is the
    // difference of the two bytes, blank minus 'z'.
    EXPECT_EQ(ZMStrCmpSub(ab.get(), src.get(), 3, 5), -('z' - ' '));
    Str tail(20, "xxAB");
    EXPECT_EQ(ZMStrCmpSub(ab.get(), tail.get(), 3, INT32_MAX), 0);  // blanks to the end

    Str lit(10, "ABC");
    // Letter case does not count here: "abc" equals "ABC", and "ab" sorts lower because it is
    // shorter.
    EXPECT_EQ(ZMStrCmpSz("abc", lit.get()), 0);
    EXPECT_LT(ZMStrCmpSz("ab", lit.get()), 0);

    EXPECT_EQ(memcmpPadded("ab  ", 4, "ab", 2), 0);
    EXPECT_EQ(memcmpPadded("abc", 3, "ab", 2), 1);
    EXPECT_EQ(memcmpPadded("ab", 2, "abc", 3), -1);
    // With the last argument 1, 0xEF ranks above 0xFE; with 0 the plain unsigned byte order holds.
    EXPECT_EQ(memcmpColl("\xef", 1, "\xfe", 1, 1), 1);
    EXPECT_EQ(memcmpColl("\xef", 1, "\xfe", 1, 0), -1);
}

TEST_F(ZMStrTest, CTextOfAFullStringIsACopyInTheScratchString) {
    Str part(10, "abc");
    char* t = ZMStrCStr(part.get());
    EXPECT_STREQ(t, "abc");
    EXPECT_EQ(t, strText(part.get()));  // terminated in place

    Str full(5, "abcde");
    // Two header bytes, five text bytes and the byte after them: a terminator written behind the
    // full string would show up in the later comparison.
    const std::string before(reinterpret_cast<char*>(full.get()), 2 + 5 + 1);
    t = ZMStrCStr(full.get());
    EXPECT_STREQ(t, "abcde");
    EXPECT_EQ(t, strText(scratchString()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(full.get()), 2 + 5 + 1), before);

    char buffer[4];
    // Four bytes hold three characters and the terminator. A size of 0 leaves no room even for
    // that, hence the null result.
    EXPECT_STREQ(ZMStrToSz(buffer, sizeof buffer, full.get()), "abc");
    EXPECT_EQ(ZMStrToSz(buffer, 0, full.get()), nullptr);
}

// Leading blanks and a sign are accepted, and reading stops at the first other character, so "
// -12ab" gives -12. Text without a leading number gives 0, and values out of range stop at the
// int32 limits.
TEST_F(ZMStrTest, IntegerTexts) {
    struct Case {
        std::string text;
        int value;
    } cases[] = {{"  -12ab", -12}, {"", 0}, {"+7", 7}, {"x1", 0},
                 {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}};
    for (const Case& c : cases) {
        Str s(20, c.text);
        EXPECT_EQ(ZMStrToInt(s.get()), c.value) << c.text;
    }
    Str s(8, "zzzzzzzz");
    // The number stands at the left and blanks fill the width of 5. A width of -1 means the whole
    // capacity, here 8.
    ZMStrFromInt(s.get(), -42, 5);
    EXPECT_EQ(s.text(), "-42  ");
    ZMStrFromInt(s.get(), 7, -1);
    EXPECT_EQ(s.text(), "7       ");
    EXPECT_EQ(Str(0).text(), "");

    auto text = [](ZMStr* z) { return std::string(strText(z), strLength(z)); };
    EXPECT_EQ(text(ZMStrDigits(5, 3)), "005");
    // Too many digits for the width drop the leading ones: 12345 in three places is "345".
    EXPECT_EQ(text(ZMStrDigits(12345, 3)), "345");
    EXPECT_EQ(text(ZMStrHex(255, 4)), "00FF");

    Str r(10, "a-b-c");
    ZMStrRemoveChar(r.get(), '-');
    EXPECT_EQ(r.text(), "abc");
}

// A negative count reports system error 556 and leaves the buffer alone. The valid call after it
// overwrites two bytes and adds no terminator, since "cde" must survive.
TEST_F(ZMStrTest, PadFillRejectsANegativeCount) {
    char buffer[6] = "abcde";
    padFill(buffer, -1, '*');
    EXPECT_STREQ(buffer, "abcde");
    ASSERT_EQ(rec().errors.size(), 1u);
    EXPECT_EQ(rec().errors[0].first, 556);
    padFill(buffer, 2, '*');
    EXPECT_STREQ(buffer, "**cde");
    padCopy(buffer, "xy", 2, 5, '.');
    EXPECT_STREQ(buffer, "xy...");
}

// A wide string of capacity cap holding the given units.
std::vector<unsigned char> wide(int cap, const std::u16string& units) {
    // Two header bytes, then two per unit, so capacity 10 takes 22 bytes. Capacity and length have
    // one byte each, which limits cap to 255.
    std::vector<unsigned char> b(2 + 2 * cap, 0);
    b[0] = static_cast<unsigned char>(cap);
    b[1] = static_cast<unsigned char>(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        b[2 + 2 * i] = static_cast<unsigned char>(units[i] >> 8);
        b[3 + 2 * i] = static_cast<unsigned char>(units[i]);
    }
    return b;
}
// The result points into the vector's storage, so the vector must outlive it and must not be
// resized meanwhile.
ZMWStr* w(std::vector<unsigned char>& b) { return reinterpret_cast<ZMWStr*>(b.data()); }
std::u16string units(std::vector<unsigned char>& b) {
    std::u16string u;
    for (int i = 0; i < wstrLength(w(b)); ++i) u += static_cast<char16_t>(wstrUnit(w(b), i));
    return u;
}

TEST_F(ZMStrTest, WideStringsPadWithTheThreadsWideBlank) {
    auto src = wide(10, u"\u3042\u3044");
    auto dst = wide(4, u"");
    ZMWStrSubstr(w(dst), w(src), 2, 4);
    EXPECT_EQ(units(dst), u"\u3044  ");
    EXPECT_EQ(src[2], 0x30);  // high byte first
    setWideBlank(0x3000);
    ZMWStrSubstr(w(dst), w(src), 2, 3);
    EXPECT_EQ(units(dst), u"\u3044\u3000");
    // The text has two units, so position 3 is filled with the wide blank before position 4
    // receives the first source unit.
    ZMWStrPut(w(dst), 4, 4, w(src));
    EXPECT_EQ(units(dst), u"\u3044\u3000\u3000\u3042");
    auto same = wide(4, u"\u3044\u3000");
    // The first three units agree, the third of the shorter string being padding; the fourth
    // compares the wide blank with 0x3042.
    EXPECT_EQ(ZMWStrCompare(w(same), w(dst)), 0x3000 - 0x3042);
    auto prefix = wide(4, u"\u3044");
    EXPECT_EQ(ZMWStrCompare(w(prefix), w(same)), 0);  // excess is wide blanks

    Str bytesOut(3);
    ZMWStrAppendSubBytes(bytesOut.get(), w(src), 1, 2);
    EXPECT_EQ(bytesOut.text(), std::string("\x30\x42\x30", 3));  // truncated at the capacity
    auto full = wide(3, u"ab");
    ZMWStrAppend(w(full), w(src));
    EXPECT_EQ(units(full), u"ab\u3042");
    // Puts back the blank that the first expectation relied on, so the setting does not leak out
    // of this test.
    setWideBlank(0x0020);
}

TEST_F(ZMStrTest, SlotsAreLaidOutAndRecorded) {
    alignas(8) unsigned char area[128] = {};
    unsigned char* next = ZMStrInitSlot(area, 5, 0);
    EXPECT_EQ(next - area, 10);
    unsigned char* after6 = ZMStrInitSlot(next, 6, 1);
    EXPECT_EQ(after6 - next, 10);
    EXPECT_EQ(getUint16(next), kSlotFlagged);
    // A long slot moves from offset 20 to the next 8-byte boundary and takes 24 bytes.
    unsigned char* end = ZMStrInitSlot(after6, 300, 0);
    // The long slot starts at 24, not 20, and its 24 bytes end at 48.
    EXPECT_EQ(end - area, 24 + 24);
    EXPECT_EQ(getUint16(area + 24) & kSlotLong, kSlotLong);
    EXPECT_EQ(area[26], kLongMarker);
    EXPECT_EQ(getInt32(area + 28), 300);
    ASSERT_EQ(rec().offsets.size(), 3u);
    EXPECT_EQ(rec().offsets[0], area);
    EXPECT_EQ(rec().offsets[1], next);
    EXPECT_EQ(rec().offsets[2], area + 24);

    unsigned char* cursor = area;
    // Layout neither rounds nor aligns: 9, 10 and 24 bytes add up to 43, and the long slot starts
    // at offset 19.
    EXPECT_EQ(ZMStrLayoutSlot(&cursor, 5, 0), 9);
    EXPECT_EQ(ZMStrLayoutSlot(&cursor, 6, 0), 10);
    EXPECT_EQ(ZMStrLayoutSlot(&cursor, 300, 0), 24);
    EXPECT_EQ(cursor - area, 43);
    EXPECT_EQ(rec().offsets.size(), 3u);  // layout alone records nothing
}

TEST_F(ZMStrTest, LongSlotTextIsAllocatedOnTheLevelList) {
    alignas(8) unsigned char area[32] = {};
    ZMStrInitSlot(area, 300, 0);
    setCurrentFunctionLevel(3);
    ASSERT_EQ(ZMStrAllocLong(area), 0);
    ASSERT_EQ(rec().allocations.size(), 1u);
    // 300 bytes of text plus the 9-byte block header, which is the list pointer and the level
    // byte.
    EXPECT_EQ(rec().allocations[0], 309u);
    unsigned char* block = static_cast<unsigned char*>(longTextListHead());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[8], 3);
    ZMStr* s = ZMStrOfSlot(area);
    EXPECT_EQ(strText(s), reinterpret_cast<char*>(block + 9));
    ZMStrAssignSz(s, std::string(400, 'q').c_str());
    EXPECT_EQ(strLength(s), 300);
    EXPECT_EQ(ZMStrToInt(s), 0);
    // The long form through the operations that read and write it.
    ZMStrFromInt(s, -42, 6);
    EXPECT_EQ(std::string(strText(s), strLength(s)), "-42   ");
    EXPECT_EQ(ZMStrToInt(s), -42);
    ZMStrRemoveChar(s, '4');
    char buffer[8];
    EXPECT_STREQ(ZMStrToSz(buffer, sizeof buffer, s), "-2   ");
    ZMStrFromInt(s, 7, -1);
    EXPECT_EQ(strLength(s), 300);

    // The allocation is made to fail: the call must report error 900 and leave the earlier block
    // at the head of the list.
    rec().failAllocation = 1;
    alignas(8) unsigned char other[32] = {};
    ZMStrInitSlot(other, 260, 0);
    EXPECT_EQ(ZMStrAllocLong(other), -1);
    ASSERT_EQ(rec().errors.size(), 1u);
    EXPECT_EQ(rec().errors[0].first, 900);
    EXPECT_EQ(longTextListHead(), block);
    // The head is cleared before the block is freed, so the list does not keep a dangling pointer.
    setLongTextListHead(nullptr);
    free(block);
    setCurrentFunctionLevel(0);
}

TEST_F(ZMStrTest, FreeDynAreasRestoresTheSavedPointers) {
    // Static, because lambdas without captures can still reach them.
    static int workStrings, blob;
    workStrings = blob = 0;
    BaseNeighbours t = baseNeighbours();
    t.freeWorkStrings = [] { ++workStrings; };
    t.releaseBlobBuffer = [] { ++blob; };
    setBaseNeighbours(t);
    char saved[4];
    DynAreaPointers& d = dynAreaPointers();
    d.dynamicArea = malloc(16);
    d.savedAreaStart = saved;
    d.savedAreaEnd = saved + 4;
    void* record = malloc(8);
    freeDynAreas(&record);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(d.dynamicArea, nullptr);
    EXPECT_EQ(d.areaStart, saved);
    EXPECT_EQ(workStrings, 1);
    EXPECT_EQ(blob, 1);
    // The saved pointers refer to the local array, which ends with this test.
    d = DynAreaPointers{};
}

}  // namespace
