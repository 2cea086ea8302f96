/*
 * Tests the long-string operations through their public calls: growth of the work variables,
 * substring and put positions, comparison and search, character semantics, and the life of text
 * blocks. The fixture resets the code set and work variables around each test, because these are
 * session state that would otherwise leak into the next one. Tests build operands with the two
 * string makers, run an operation, and read the outcome back as a std::string.
 */
#include "kernel/srck/values/lstr.h"

#include <string>

#include "kernel/base/base.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/support.h"

namespace {

using namespace zmlayout;

std::string textOf(const ZMStr* s) { return std::string(strText(s), size_t(strLength(s))); }

// Must be given the first byte of a character: a continuation byte such as 0xA9 would fall through
// to 2.
int utf8Class(const unsigned char* p) {
    if (*p < 0x20) return 64;
    if (*p < 0x80) return 1;
    if (*p >= 0xF0) return 4;
    if (*p >= 0xE0) return 3;
    return 2;
}

int doubleByteClass(const unsigned char* p) { return *p >= 0x81 ? 2 : (*p < 0x20 ? 64 : 1); }

class LongString : public ::testing::Test {
protected:
    void SetUp() override {
        lstrSetCodeSet(1, nullptr);
        lstrInitWork(sysSaccHome(), sysInputHome());
    }
    // Work strings and level-tagged blocks go first, then the strings the test allocated itself.
    // The non-zero flag frees the blocks of every level, so a test that stops early leaves none
    // behind.
    void TearDown() override {
        freeWorkStrings();
        lstrFreeLevel(1, 0);
        lstrSetCodeSet(1, nullptr);
        for (ZMStr* s : owned_) lstrFree(s);
    }
    // Capacity 0 means an exact fit to the text, leaving no spare room. The fixture owns the
    // result and frees it in TearDown.
    ZMStr* longString(const std::string& text, int capacity = 0) {
        ZMStr* s = lstrAlloc(capacity ? capacity : int(text.size()));
        lstrAssignN(s, text.data(), int(text.size()));
        owned_.push_back(s);
        return s;
    }
    // The buffer always has room for 250 bytes; a smaller capacity only lowers the declared limit,
    // so it must not exceed 250.
    ZMStr* shortString(const std::string& text, int capacity = 250) {
        auto* buf = new ZMStrBuffer<250>;
        shorts_.emplace_back(buf);
        strInitShort(buf->bytes, capacity);
        ZMStrAssignN(buf->get(), text.data(), int(text.size()));
        return buf->get();
    }
    std::vector<ZMStr*> owned_;
    std::vector<std::unique_ptr<ZMStrBuffer<250>>> shorts_;
};

TEST_F(LongString, WorkVariablesGrowOtherTargetsCut) {
    const std::string three(300, 'x');
    ZMStr* sacc = lstrSacc();
    ZMStrAssignSz(sacc, "AB");
    lstrConcat(sacc, longString(three));
    // Growth moves the current pointer, so it is fetched again; `sacc` still points at the short
    // home.
    ZMStr* grown = lstrSacc();
    ASSERT_TRUE(strIsLong(grown));
    EXPECT_EQ(strCapacity(grown), 2000);
    EXPECT_EQ(textOf(grown), "AB" + three);

    ZMStr* other = shortString("AB");
    lstrConcat(other, longString(three));
    // 250 bytes less the 2 already there leave room for 248.
    EXPECT_EQ(textOf(other), "AB" + three.substr(0, 248));

    // Once long, the work variable stays long and stops at 2,000 bytes.
    lstrConcat(grown, longString(std::string(1900, 'y')));
    // 302 + 1900 would be 2202 bytes.
    EXPECT_EQ(strLength(lstrSacc()), 2000);
}

TEST_F(LongString, PutAndSubstringPositions) {
    ZMStr* sacc = lstrSacc();
    ZMStrAssignSz(sacc, "ABC");
    lstrPut(sacc, 300, 302, shortString("xyz"), 'e');
    // Positions 4 to 299 lie past the old end and become 296 blanks; the 302 bytes also exceed the
    // short home, so this put grows @SACC.
    EXPECT_EQ(textOf(lstrSacc()), "ABC" + std::string(296, ' ') + "xyz");

    struct Case {
        const char* source;
        int start, end;
        const char* out;
    };
    // 5..10 spans six positions but finds two characters, so four blanks follow; position 0
    // contributes nothing; an end before the start yields an empty string.
    for (const Case& c : {Case{"ABCDEF", 5, 10, "EF    "}, Case{"ABCDEF", 0, 2, "AB"},
                          Case{"ABCDEF", 4, 3, ""}, Case{"ABCDEF", 2, 2, "B"}}) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        ZMStr* target = longString("", 20);
        lstrSubstr(target, longString(c.source), c.start, c.end, 'e');
        EXPECT_EQ(textOf(target), c.out);
    }
    ZMStr* big = longString(std::string(5000, 'a') + "TAIL", 6000);
    lstrSetCodeSet(2, utf8Class);
    lstrPut(big, 10, 12, shortString("\xC3\xA9\xC3\xA9"), 'f');
    const std::string result = textOf(big);
    EXPECT_EQ(result.substr(0, 9), std::string(9, 'a'));
    EXPECT_EQ(result.substr(9, 5), "\xC3\xA9\xC3\xA9 ");
    EXPECT_EQ(result.substr(result.size() - 4), "TAIL");
    // Three one-byte characters give way to two two-byte ones and a padding blank: 5 bytes for 3,
    // which shifts the tail by 2.
    EXPECT_EQ(result.size(), 5004u + 2);
}

TEST_F(LongString, CompareAndIndex) {
    EXPECT_EQ(lstrCompare(shortString("AB"), longString("AB ")), 0);
    // The missing third byte counts as a blank, 32, against 'C', 67.
    EXPECT_EQ(lstrCompare(shortString("AB"), shortString("ABC")), 32 - 67);
    // Bytes compare unsigned: 233 - 101 is positive, where a signed char would turn the order
    // round.
    EXPECT_EQ(lstrCompare(longString("\xE9"), shortString("e")), 0xE9 - 'e');
    EXPECT_EQ(lstrIndex(shortString(""), shortString("ABCD"), 'e'), 0);
    EXPECT_EQ(lstrIndex(shortString("CD"), longString("ABCD"), 'e'), 3);
    EXPECT_EQ(lstrIndex(shortString("DX"), shortString("ABCD"), 'e'), 0);
}

TEST_F(LongString, CharacterSemantics) {
    struct CodeSet {
        const char* name;
        int (*charClass)(const unsigned char*);
        std::string subject, middle;
    };
    // The literals are split before "b" because a hex escape would otherwise swallow it as another
    // digit.
    const CodeSet sets[] = {{"utf-8", utf8Class, "a\xC3\xA9" "b", "\xC3\xA9"},
                            {"double-byte", doubleByteClass, "a\x82\xA0" "b", "\x82\xA0"}};
    for (const CodeSet& cs : sets) {
        SCOPED_TRACE(cs.name);
        lstrSetCodeSet(2, cs.charClass);
        EXPECT_EQ(lstrIndex(shortString("b"), shortString(cs.subject), 'f'), 3);
        EXPECT_EQ(lstrIndex(shortString("b"), shortString(cs.subject), 'e'), 4);
        ZMStr* target = shortString("", 10);
        lstrSubstr(target, shortString(cs.subject), 2, 2, 'f');
        EXPECT_EQ(textOf(target), cs.middle);
        // A two-byte character that does not fit a 2-byte target is not cut: a blank stands in.
        ZMStr* small = shortString("", 2);
        lstrSubstr(small, shortString(cs.subject), 1, 2, 'f');
        EXPECT_EQ(textOf(small), "a ");
        ZMStr* longTarget = longString("", 2);
        lstrMove(longTarget, shortString(cs.subject));
        // Unlike the substring above, a move adds no blank for the character it drops, so the
        // length is 1.
        EXPECT_EQ(textOf(longTarget), "a");
    }
}

TEST_F(LongString, TextBlocksEndWithTheirFunctionLevel) {
    // Three long strings laid out in a data area, each first written at its own level.
    alignas(8) unsigned char area[3 * kLongSlotSize];
    unsigned char* cursor = area;
    ZMStr* strings[3];
    for (int level = 1; level <= 3; ++level) {
        unsigned char* slot = cursor;
        ZMStrLayoutSlot(&cursor, 1000, 0);
        strings[level - 1] = ZMStrOfSlot(slot);
        // The level must be set before the assignment, since the first write allocates the text
        // and tags it.
        setCurrentFunctionLevel(level);
        lstrAssignSz(strings[level - 1], "text");
        ASSERT_EQ(textOf(strings[level - 1]), "text");
    }
    // Each block starts with the pointer to the next one, so the walk reads the link from its
    // first bytes.
    auto blocks = [] {
        int n = 0;
        for (void* b = longTextListHead(); b; b = getPointer(b)) ++n;
        return n;
    };
    EXPECT_EQ(blocks(), 3);
    lstrFreeLevel(0, 3);
    EXPECT_EQ(blocks(), 2);
    // Levels 1 and 2 both go, since the call frees the given level and those above.
    lstrFreeLevel(0, 1);
    EXPECT_EQ(blocks(), 0);
    setCurrentFunctionLevel(0);
}

TEST_F(LongString, HelpersAndTranslation) {
    const char text[] = "abc   ";
    // The second argument points at the last character itself, not one past it.
    EXPECT_EQ(lstrTrimLen(text, text + 5), 3);
    EXPECT_EQ(lstrTrimLen(text + 3, text + 5), 0);
    char up[] = "abc1";
    bufUpperN(up, 3);
    EXPECT_STREQ(up, "ABC1");
    BaseNeighbours table;
    table.translateLiteral = [](const char* tagged) -> const char* {
        return strcmp(tagged, "#hello") == 0 ? "bonjour" : nullptr;
    };
    // The previous table is kept and put back at the end, because the replacement outlives this
    // test otherwise.
    const BaseNeighbours saved = setBaseNeighbours(table);
    ZMStr* target = shortString("", 20);
    lstrCopy(target, shortString("#hello"));
    EXPECT_EQ(textOf(target), "bonjour");
    lstrCopy(target, shortString("plain"));
    EXPECT_EQ(textOf(target), "plain");
    setBaseNeighbours(saved);
}

}  // namespace
