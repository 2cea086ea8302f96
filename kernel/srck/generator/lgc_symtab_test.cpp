// The symbol table: positions of names and literals, classification, declarations and their
// checks, locals of logic of a logical screen, references for other records and utilities.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "kernel/base/layout.h"
#include "kernel/srck/generator/lgc_compile_test_util.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"

namespace {

using lgctest::plain;

class SymTest : public lgctest::CompilerTest {
protected:
    // varfind of a name or literal as written; -1 after an error.
    int find(const std::string& text) {
        std::string s = text;
        return varfind(s);
    }
    // symDefine of "name(count, size)"; count 0 for none.
    int define(const char* name, const char* count, const char* size) {
        return symDefine(name, count ? symNumberLiteral(count) : 0, symNumberLiteral(size));
    }
    // The bytes varrefgen writes, as hex; "error N" after one.
    std::string ref(const char* text) {
        unsigned char buffer[16] = {};
        unsigned char* cursor = buffer;
        c().lastError = 0;
        if (varrefgen(text, &cursor) < 0) return "error " + std::to_string(c().lastError);
        std::string out;
        char hex[4];
        for (unsigned char* p = buffer; p < cursor; ++p) {
            snprintf(hex, sizeof hex, "%02X", *p);
            out += hex;
        }
        return out;
    }
    static std::string hex32(uint32_t v) {
        char hex[12];
        snprintf(hex, sizeof hex, "%08X", v);
        return hex;
    }
};

TEST_F(SymTest, SystemVariablesComeFirst) {
    // 1..105 by name in slot order, 106 the unnamed variable that no name reaches.
    EXPECT_EQ(find("@DATE"), 1);
    EXPECT_EQ(find("$INPUT"), 10);
    EXPECT_EQ(find("#INPUT"), 21);
    EXPECT_EQ(find("@SACC"), 51);
    EXPECT_EQ(find("@WACC"), 53);
    EXPECT_EQ(find("@NACC"), 54);
    EXPECT_EQ(find("@CLIENTID"), 105);
    EXPECT_EQ(symAt(106), nullptr);
    // Their type words keep the class of their prefix.
    EXPECT_EQ(symTypeClass(symAt(21)->type), 3);
    EXPECT_EQ(symTypeClass(symAt(10)->type), 0);
    EXPECT_EQ(symTypeClass(symFindName("!INPUT")->type), 2);
    EXPECT_EQ(symTypeClass(symFindName("@COUNT")->type), 3);
    // The function's first own name takes 107.
    EXPECT_EQ(find("#A"), 107);
    EXPECT_EQ(find("#A"), 107);
}

TEST_F(SymTest, NamesAndLiterals) {
    // $A and $$A are two names of their prefixes' lengths.
    EXPECT_EQ(find("$A"), 107);
    EXPECT_EQ(find("$$A"), 108);
    EXPECT_EQ(symAt(107)->type, 30);
    EXPECT_EQ(symAt(108)->type, 80);
    EXPECT_EQ(symAt(find("!A"))->type, 0x200F);
    EXPECT_EQ(symAt(find("!!A"))->type, 0x2028);
    EXPECT_EQ(symAt(find("#B"))->type, 0x300C);
    EXPECT_EQ(symAt(find("##B"))->type, 0x3014);
    EXPECT_EQ(symAt(find("%$P"))->type, 1);
    EXPECT_EQ(symAt(find("&!P"))->type, 0x2001);
    EXPECT_EQ(symAt(find("%#P"))->type, 0x3001);
    // A literal written twice takes one position; '12' and 12 take two.
    const int s = find("'12'");
    EXPECT_EQ(find("\"12\""), s);
    EXPECT_EQ(find("A'12'"), s);
    const int n = find("12");
    EXPECT_NE(n, s);
    EXPECT_EQ(find("012.0"), n);
    EXPECT_EQ(symAt(n)->type, 0x3002);
    EXPECT_EQ(symAt(s)->type, 2);
    const int w = find("W'1234'");
    EXPECT_NE(w, s);
    EXPECT_EQ(symAt(w)->type, 0x2002);
    // Implicit names are marked; literals are literals.
    EXPECT_TRUE(symAt(107)->flags & kSymImplicit);
    EXPECT_TRUE(symAt(n)->flags & kSymLiteral);
}

TEST_F(SymTest, LiteralOrder) {
    for (const char* t : {"10", "'b'", "W'zz'", "2", "-3", "'ab'", "10.5", "'a'"}) find(t);
    std::vector<std::string> order;
    symForEachLiteral([](const SymNode* n, void* o) { static_cast<std::vector<std::string>*>(o)->push_back(n->text); },
                      &order);
    const std::vector<std::string> want = {"a", "ab", "b", "zz", "-3", "2", "10", "10.5"};
    EXPECT_EQ(order, want);
}

TEST_F(SymTest, ArraysTakeTheirPositions) {
    // DEFINE #T(10, 5): ten elements; its count's and size's literals come before it.
    const int t = define("#T", "10", "5");
    ASSERT_GT(t, 0);
    EXPECT_EQ(symAt(t)->dimension, 10);
    EXPECT_EQ(symAt(t)->type, 0x300C);
    EXPECT_TRUE(symAt(t)->flags & kSymArray);
    EXPECT_EQ(find("#NEXT"), t + 10);
    // Right before it, its descriptor: the name, the words of one element and the count, where
    // the interpreter reads them once the loader has laid both down.
    const SymNode* d = symAt(t - 1);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->flags & kSymLiteral);
    EXPECT_EQ(std::string(d->text, d->length), std::string("#T\0\x05\0\x06\0\x0A", 8));
    // Used again it is the same array; declared again it must agree.
    EXPECT_EQ(find("#T"), t);
    EXPECT_EQ(define("#T", "10", "5"), t);
    EXPECT_EQ(define("#T", "11", "5"), -1);
    EXPECT_EQ(c().lastError, 59);
}

struct DefineCase {
    const char* name;
    const char* count;
    const char* size;
    int type;   // or -error
};

TEST_F(SymTest, DefineSizes) {
    const DefineCase cases[] = {
        {"$N", nullptr, "40", 40},        {"$M", nullptr, "2000", 2000}, {"#N", nullptr, "15", 0x3014},
        {"#O", nullptr, "5", 0x300C},     {"#P", nullptr, "12", 0x300C}, {"#Q", nullptr, "13", 0x3014},
        {"##R", nullptr, "5", 0x3014},    {"!W", nullptr, "125", 0x207D}, {"!V", nullptr, "126", -185},
        {"$S", nullptr, "2001", -89},     {"$Z", nullptr, "0", -89},     {"$A", "0", "10", -88},
        {"$B", "2.5", "10", -88},         {"#X", nullptr, "21", -92},    {"#Y", nullptr, "-5", -85},
        {"#F", nullptr, "1.5", -92},
    };
    for (const DefineCase& k : cases) {
        SCOPED_TRACE(k.name);
        c().lastError = 0;
        const int pos = define(k.name, k.count, k.size);
        if (k.type < 0) {
            EXPECT_EQ(pos, -1);
            EXPECT_EQ(c().lastError, -k.type);
        } else {
            ASSERT_GT(pos, 0);
            EXPECT_EQ(symAt(pos)->type, k.type);
            EXPECT_FALSE(symAt(pos)->flags & kSymImplicit);
        }
    }
    // Another length for a declared string is 75, also after an implicit first use.
    EXPECT_EQ(define("$N", nullptr, "41"), -1);
    EXPECT_EQ(c().lastError, 75);
    find("$USED");
    EXPECT_EQ(define("$USED", nullptr, "40"), -1);
    EXPECT_EQ(c().lastError, 75);
    EXPECT_GT(define("$USED", nullptr, "30"), 0);
}

struct NameError {
    const char* text;
    int error;
};

TEST_F(SymTest, NameErrors) {
    const std::string n32 = "#" + std::string(31, 'N'), n33 = "#" + std::string(32, 'N');
    EXPECT_GT(find(n32), 0);
    const NameError cases[] = {
        {n33.c_str(), 74}, {"%X", 72}, {"&1", 72}, {"W'abc'", 39}, {"X'abc'", 73}, {"'abc", 73},
        {"PLAIN", 71},
    };
    for (const NameError& k : cases) {
        SCOPED_TRACE(k.text);
        c().lastError = 0;
        EXPECT_EQ(find(k.text), -1);
        EXPECT_EQ(c().lastError, k.error);
    }
    // Inside logic compilation the same errors end the block.
    begin(plain({"#A = 1"}));
    EXPECT_EQ(raised([&] { find("%X"); }), 72);
    EXPECT_EQ(c().lastInsert, "\n LGCID: 001 LINE: 000");
}

TEST_F(SymTest, PositionLimits) {
    // The counter may not reach 10100.
    symReserve(10099 - symCount());
    EXPECT_EQ(find("#LAST"), -1);
    EXPECT_EQ(c().lastError, 174);
}

TEST_F(SymTest, LocalsOfALogicalScreen) {
    begin(plain({"#A = 1"}), "SCR", 3, true);
    // Block 3's names carry the suffix 0x80 0x83 and take locals from 10101.
    EXPECT_EQ(find("$A"), 10101);
    EXPECT_NE(symFindName("$A\x80\x83"), nullptr);
    EXPECT_EQ(symFindName("$A"), nullptr);
    // A local array: its descriptor literal first, then the array, in the local list.
    const int arr = define("#ARR", "3", "5");
    EXPECT_EQ(arr, 10103);
    ASSERT_EQ(symLocals().size(), 3u);
    EXPECT_TRUE(symLocals()[1].descriptor);
    EXPECT_EQ(symLocals()[1].position, 10102);
    // The descriptor literal is the array's parameter descriptor (numbers of 12 digits: 6 words).
    const SymNode* d = symAt(symLocals()[1].literal);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->text, d->length), std::string("#ARR\0\x06\0\x06\0\x03", 10));
    EXPECT_EQ(symLocals()[2].dimension, 3);
    EXPECT_EQ(symLocals()[2].type, 0x300C);
    // Up to 10300, then 208.
    int error = 0;
    for (int i = 0; error == 0 && i < 300; ++i) error = raised([&] { find("#L" + std::to_string(i)); });
    EXPECT_EQ(error, 208);
    EXPECT_EQ(symLocals().back().position, 10300);
}

TEST_F(SymTest, LocalsAreTheBlocksOwn) {
    begin(plain({"#A = 1"}), "ONE", 2, true);
    EXPECT_EQ(find("$X"), 10101);
    lgcEndBlock();
    begin(plain({"#A = 1"}), "TWO", 130, true);
    // Block 130: suffix 0x81 0x82; locals start again.
    EXPECT_EQ(find("$X"), 10101);
    EXPECT_NE(symFindName("$X\x81\x82"), nullptr);
    EXPECT_EQ(symFindName("$X\x80\x82"), nullptr);
    EXPECT_STREQ(symAt(10101)->text, "$X\x81\x82");
}

TEST_F(SymTest, References) {
    const int t = define("#T", "10", "5");
    const int three = find("3");
    const int a = find("$A");
    const int i = find("#I");
    EXPECT_EQ(ref("#T(3)"), hex32(uint32_t(t) | 0x80000000u) + hex32(uint32_t(three)));
    EXPECT_EQ(ref("#T[#I]"), hex32(uint32_t(t) | 0x80000000u) + hex32(uint32_t(i)));
    EXPECT_EQ(ref("$A"), hex32(uint32_t(a)));
    EXPECT_EQ(ref("'x(1)'"), hex32(uint32_t(find("'x(1)'"))));
    EXPECT_EQ(ref("@NACC"), hex32(54));
    const NameError cases[] = {
        {"#T(11)", 15}, {"#T(0)", 15}, {"#T(3)x", 70}, {"#T(3", 70}, {"#T((3))", 71}, {"$A[$B]", 58},
        {"#T('1')", 58}, {"#NEW(1)", 60}, {"#I(1)", 60}, {"NOTHING", 71},
    };
    for (const NameError& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(ref(k.text), "error " + std::to_string(k.error));
    }
    symSetRecord(kSymRecordOther, false);
    EXPECT_EQ(ref("#T(3)"), "error 57");
    EXPECT_EQ(ref("#T"), hex32(uint32_t(t)));
    // varrefstr refuses numeric variables.
    unsigned char buffer[8];
    unsigned char* cursor = buffer;
    EXPECT_EQ(varrefstr("#T", &cursor), -1);
    EXPECT_EQ(c().lastError, 69);
    EXPECT_EQ(varrefstr("$A", &cursor), a);
    EXPECT_EQ(cursor, buffer + 4);
}

// String literals of FLDSPEC and GLFINTFS references take their record's lexicon source and are
// tagged for translation unless the mode is N; a GLFINTFS literal resets the state after it.
LgcTranslationState gSource;
TEST_F(SymTest, TranslationTagsOfRecordLiterals) {
    c().seams.lexSourceInfo = [](int) { lgcCompiler().translation = gSource; };
    const std::string hello5 = std::string("\xFF\x07Hello\x00\x00\x00\x05" "12\x00\x00\x00\x00T\x00", 19);
    const std::string long241(241, 'x'), long242(242, 'x');
    struct Case {
        const char* what;
        int record;
        LgcTranslationState state;
        std::string text;      // as written
        std::string stored;    // the literal's value
        char modeAfter;        // the state's mode after the reference
    };
    const Case cases[] = {
        {"mode T, meaning 12, no display length", kSymRecordFldspec, {'T', 12, 0}, "'Hello'", hello5, 'T'},
        {"a display length of its own", kSymRecordFldspec, {'D', 0, 40}, "'Ab'",
         std::string("\xFF\x04" "Ab\x00\x00\x00\x28\x00\x00\x00\x00\x00\x00" "D\x00", 16), 'D'},
        {"GLFINTFS resets the state", kSymRecordGlfintfs, {'T', 12, 0}, "'Hello'", hello5, 'N'},
        {"mode N tags nothing", kSymRecordFldspec, {'N', 12, 0}, "'Hello'", "Hello", 'N'},
        {"other records tag nothing", kSymRecordOther, {'T', 12, 0}, "'Hello'", "Hello", 'T'},
        {"241 bytes are tagged", kSymRecordFldspec, {'T', 1, 0}, "'" + long241 + "'",
         std::string("\xFF\xF3", 2) + long241 + std::string("\x00\x00\x00\xF1" "1\x00\x00\x00\x00\x00T\x00", 12), 'T'},
        {"242 bytes are not", kSymRecordFldspec, {'T', 1, 0}, "'" + long242 + "'", long242, 'T'},
        {"a meaning id of six digits has no room", kSymRecordFldspec, {'T', 123456, 0}, "'Hi'", "Hi", 'T'},
        {"five digits have", kSymRecordFldspec, {'T', 99999, 0}, "'Hi'",
         std::string("\xFF\x04" "Hi\x00\x00\x00\x02" "99999\x00T\x00", 16), 'T'},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        gSource = k.state;
        c().translation = k.state;
        symSetRecord(k.record, true);
        unsigned char buffer[8];
        unsigned char* cursor = buffer;
        const int pos = varrefgen(k.text.c_str(), &cursor);
        ASSERT_GT(pos, 0);
        const SymNode* n = symAt(pos);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(std::string(n->text, n->length), k.stored);
        EXPECT_EQ(size_t(n->type), k.stored.size());
        EXPECT_EQ(c().translation.mode, k.modeAfter);
    }
    // The display length a tag took from its text stays in the state.
    gSource = {'T', 0, 0};
    symSetRecord(kSymRecordFldspec, true);
    EXPECT_GT(find("$V"), 0);
    unsigned char buffer[8];
    unsigned char* cursor = buffer;
    ASSERT_GT(varrefgen("'Abc'", &cursor), 0);
    EXPECT_EQ(c().translation.displayLength, 3);
    // Variables, numbers and double-byte literals are never tagged.
    gSource = {'T', 12, 0};
    c().translation = {};
    cursor = buffer;
    EXPECT_EQ(varrefgen("$V", &cursor), find("$V"));
    cursor = buffer;
    EXPECT_EQ(varrefgen("12", &cursor), find("12"));
    cursor = buffer;
    const int wide = varrefgen("W'ab'", &cursor);
    ASSERT_GT(wide, 0);
    EXPECT_EQ(std::string(symAt(wide)->text, symAt(wide)->length), "ab");
    EXPECT_EQ(c().translation.mode, 'N');  // no source was set
    symSetRecord(kSymRecordOther, true);
}

TEST_F(SymTest, ParameterDescriptors) {
    struct Case {
        const char* name;
        const char* bytes;
        int size;
    };
    define("#T", "3", "5");
    define("!W", nullptr, "10");
    find("$A");
    const Case cases[] = {
        {"$A", "\x24\x41\x00\x05\x00\x11\x00\x01", 8},
        // An array counts its elements; 12 digits take (12 + 1) / 2 + 6 bytes, 6 words.
        {"#T", "\x23\x54\x00\x05\x00\x06\x00\x03", 8},
        {"!W", "\x21\x57\x00\x05\x00\x0C\x00\x01", 8},
    };
    for (const Case& k : cases) {
        std::string out;
        ASSERT_EQ(addParmDesc(k.name, &out), 0);
        EXPECT_EQ(out, std::string(k.bytes, size_t(k.size))) << k.name;
    }
    std::string out;
    find("$ABC");
    ASSERT_EQ(addParmDesc("$ABC", &out), 0);
    EXPECT_EQ(out, std::string("$ABC\x00\x06\x00\x11\x00\x01", 10));
    ZMStrBuffer<20> z;
    ASSERT_EQ(addParmDesc("$A", z.get()), 0);
    EXPECT_EQ(zmlayout::strLength(z.get()), 8);
    EXPECT_EQ(addParmDesc("'lit'", &out), -1);
}

TEST_F(SymTest, SortedTableSearches) {
    static const unsigned char e1[] = "\x05" "ALPHA", e2[] = "\x07" "BETA", e3[] = "\x09" "GAMMA";
    const unsigned char* entries[] = {e3, e1, e2};
    qsort(entries, 3, sizeof entries[0], compareNameEntries);
    EXPECT_EQ(entries[0], e1);
    EXPECT_EQ(entries[2], e3);
    EXPECT_EQ(lookupName("beta", entries, 3), e2);
    EXPECT_EQ(lookupName("Gamma", entries, 3), e3);
    EXPECT_EQ(lookupName("DELTA", entries, 3), nullptr);
    const int keys[] = {2, 4, 8, 16};
    auto cmp = [](const void* k, const void* e) {
        return *static_cast<const int*>(k) - *static_cast<const int*>(e);
    };
    int k = 8;
    EXPECT_EQ(bsearchNames(&k, keys, 4, sizeof(int), cmp), 2);
    EXPECT_EQ(bsearchIndex(), 2);
    EXPECT_EQ(bsearchLast(), 0);
    k = 5;
    EXPECT_EQ(bsearchNames(&k, keys, 4, sizeof(int), cmp), -1);
    EXPECT_EQ(bsearchIndex(), -1);
    EXPECT_NE(bsearchLast(), 0);
}

// The screen size check reads the loaded function's LS control blocks: a window LS must hold
// the rows asked for from the given row to its last one; other LSs always pass.
TEST_F(SymTest, ScreenSizeCheckOfAWindow) {
    struct Table {
        uint16_t entries[4];  // the LS table: entry 0, then LS 1 to 3
        Lscb ls[2];
    };
    auto table = std::make_unique<Table>();  // zero-filled
    auto words = [&](const Lscb& cb) {
        return uint16_t((reinterpret_cast<const char*>(&cb) - reinterpret_cast<const char*>(table->entries)) / 2);
    };
    Lscb& window = table->ls[0];
    window.window = 1;
    window.wsy = 4;  // screen row 5, kept 0-based
    window.wey = 10;
    Lscb& full = table->ls[1];
    full.wey = 24;
    table->entries[1] = words(window);
    table->entries[2] = words(full);
    const FnSpec saved = fnspec();
    fnspec().lstab = table->entries;
    fnspec().nls = 2;
    struct Case {
        int ls, line, count;
        int result;
    };
    const Case cases[] = {
        {1, 5, 6, 0}, {1, 5, 7, -1}, {1, 10, 1, 0}, {1, 11, 1, -1}, {1, 8, 0, 0},
        {2, 20, 30, 0},  // no window
        {3, 1, 99, 0},   // no such LS
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.ls) + " " + std::to_string(k.line) + " " + std::to_string(k.count));
        c().lastError = 0;
        EXPECT_EQ(genScreenSizeCheck(k.ls, k.line, k.count, "FIELD1"), k.result);
        EXPECT_EQ(c().lastError, k.result ? 715 : 0);
        if (k.result) {
            EXPECT_EQ(c().lastInsert, "FIELD1");
        }
    }
    // Inside logic compilation the error ends the block.
    begin(plain({"#A = 1"}));
    EXPECT_EQ(raised([] { genScreenSizeCheck(1, 9, 3, "FIELD1"); }), 715);
    fnspec() = saved;
}

TEST_F(SymTest, ManyNodesAcrossBlocks) {
    // More nodes than one 16,000-byte block holds; every one stays reachable.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(find("$$$t" + std::to_string(1000 + i)), 107 + i);
    for (int i = 0; i < 3000; i += 7) ASSERT_EQ(find("$$$t" + std::to_string(1000 + i)), 107 + i);
    symfree();
    EXPECT_EQ(symFindName("$$$t1000"), nullptr);
    EXPECT_EQ(symCount(), 0);
}

}  // namespace
