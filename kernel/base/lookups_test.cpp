/*
 * Exercises the tokenizer, the indexed binary search, two name/number tables, keyed 12-byte items,
 * type-name mapping and nested record areas, comparing results with literal values. The `tokens`
 * helper runs a tokenizer to its end and serves both hand-written text and text that tokAppend
 * produced. Tables, the current function name and the current record area outlive single calls, so
 * steps inside a test build on each other and their order matters. The fixture's rec() supplies
 * the released values and call counts, and can make an allocation fail.
 */
#include "kernel/base/lookups.h"

#include <gtest/gtest.h>

#include "kernel/base/base_test_util.h"

using namespace basetest;
using namespace zmlayout;

namespace {

class LookupsTest : public BaseTest {};

std::vector<std::string> tokens(const std::string& text, const char* separators = ",") {
    std::string buffer = text;
    Tokenizer tok;
    // tokInit takes a writable pointer, hence the local copy of the text. EXPECT is used because
    // gtest's ASSERT macros return without a value, which does not compile in a function returning
    // a vector.
    EXPECT_EQ(tokInit(&tok, separators, buffer.data(), static_cast<int>(buffer.size()), 0), 1);
    std::vector<std::string> out;
    const char* start;
    int length, ender;
    while (tokNext(&tok, &start, &length, &ender)) out.emplace_back(start, length);
    return out;
}

TEST_F(LookupsTest, TokenizerReadsQuotedAndEmptyTokens) {
    EXPECT_EQ(tokens("a,,'b,c',d"), (std::vector<std::string>{"a", "", "b,c", "d"}));
    EXPECT_EQ(tokens("\"x;y\";z", ";"), (std::vector<std::string>{"x;y", "z"}));
    // An unclosed quote runs to the end of the text, so the comma stays inside the single token
    // and the quote itself is dropped.
    EXPECT_EQ(tokens("'open,end"), (std::vector<std::string>{"open,end"}));
    // Empty text gives no token at all, whereas nothing between two separators gives an empty one.
    EXPECT_EQ(tokens(""), std::vector<std::string>{});
    EXPECT_EQ(tokens("a|b;c", "|;"), (std::vector<std::string>{"a", "b", "c"}));
    Tokenizer tok;
    char b[4] = "abc";
    // Six separators are refused with 0; the two used above are accepted.
    EXPECT_EQ(tokInit(&tok, ",;:|/-", b, 3, 0), 0);
}

TEST_F(LookupsTest, TokenizerAppendsWhatItReadsBack) {
    Tokenizer tok;
    // With a null buffer the tokenizer supplies its own 64 bytes, which tokFree gives back at the
    // end.
    ASSERT_EQ(tokInit(&tok, ",", nullptr, 64, 7), 1);
    const std::vector<std::string> written = {"plain", "", "has,comma", "say \"hi\", ok", "'lead", "\"dq"};
    for (const std::string& t : written) ASSERT_EQ(tokAppend(&tok, t.data(), static_cast<int>(t.size())), 1) << t;
    // A text holding both quote characters is refused, since neither could enclose it
    // unambiguously.
    EXPECT_EQ(tokAppend(&tok, "both'\"", 6), 0);
    const int before = tok.length;
    // The texts written so far hold 34 characters before separators and quotes, so 40 more cannot
    // fit in 64. The refusal must leave the length alone, or the read-back below would see a
    // partial token.
    const std::string big(40, 'x');
    EXPECT_EQ(tokAppend(&tok, big.data(), 40), 0);
    EXPECT_EQ(tok.length, before);
    std::string text(tok.buffer, tok.length);
    EXPECT_EQ(tokens(text), written);
    EXPECT_EQ(tok.value, 7);
    tokFree(&tok);
}

TEST_F(LookupsTest, BinarySearchThroughAnIndex) {
    // Records of 8 bytes; the key field is at offset 2. Entry e addresses record e * 8.
    char records[5][8] = {{}, {0, 0, 'b', 'e', 'e'}, {0, 0, 'a', 'n', 't'}, {0, 0, 'c', 'a', 't'},
                          {0, 0, 'a', 'p', 'e'}};
    const int32_t sorted[] = {2, 4, 1, 3};  // ant, ape, bee, cat
    const uint16_t sorted16[] = {2, 4, 1, 3};
    for (const char* key : {"ant", "ape", "bee", "cat"}) {
        // The answer is the record number, not the position in the index: "ant" is found at
        // position 0 but returns 2, whose key starts at byte 2 * 8 + 2 = 18. Record 0 is left out
        // of the index, which keeps 0 free to mean not found.
        const int e = bsearchIndex(records, sorted, nullptr, key, 4, 2, 6, 8);
        ASSERT_NE(e, 0) << key;
        EXPECT_STREQ(records[e] + 2, key);
        EXPECT_EQ(bsearchIndex(records, nullptr, sorted16, key, 4, 2, 6, 8), e);
    }
    EXPECT_EQ(bsearchIndex(records, sorted, nullptr, "bat", 4, 2, 6, 8), 0);
    EXPECT_EQ(bsearchIndex(records, sorted, nullptr, "ca", 4, 2, 2, 8), 3);  // key cut to 2 bytes
}

TEST_F(LookupsTest, NameNumberTables) {
    ASSERT_EQ(nameValSet("ALPHA", 1), 0);
    ASSERT_EQ(nameValSet("BETA", 2), 0);
    // Setting an existing name replaces its number, so 1 no longer finds anything afterwards.
    ASSERT_EQ(nameValSet("ALPHA", 3), 0);
    const NameValEntry* e = nameValFindByNumber(3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(strText(e->nameStr()), strLength(e->nameStr())), "ALPHA");
    EXPECT_EQ(nameValFindByNumber(1), nullptr);
    nameValFree1();
    EXPECT_EQ(nameValFindByNumber(2), nullptr);

    nameValPut("TAG1", 10);
    nameValPut("TAG2", 20);
    nameValPut("TAG1", 11);     // same name: new number
    nameValPut("RENAMED", 20);  // same number: new name
    nameValPut(std::string(50, 'n').c_str(), 30);
    int count = 0;
    const NameValEntry* t = nameValTable2(&count);
    // Five puts leave three entries because a match on either name or number updates in place:
    // TAG1 keeps slot 0 with 11, and TAG2's slot 1 becomes RENAMED. The 50-character name is cut
    // to 34.
    ASSERT_EQ(count, 3);
    EXPECT_EQ(t[0].number, 11);
    EXPECT_EQ(std::string(strText(t[1].nameStr()), strLength(t[1].nameStr())), "RENAMED");
    EXPECT_EQ(strLength(t[2].nameStr()), 34);
    nameValFree2();
    // The count still holds 3 here, so reading 0 proves the call writes it for an empty table too.
    nameValTable2(&count);
    EXPECT_EQ(count, 0);
}

TEST_F(LookupsTest, ItemsByKey) {
    unsigned char items[3 * 12] = {};
    const int keys[] = {5, 9, 12};
    const int32_t values[] = {0, 77, 88};
    for (int i = 0; i < 3; ++i) {
        // Each 12-byte item has its 16-bit key at offset 0 and its 32-bit value at offset 4.
        putUint16(items + 12 * i, static_cast<uint16_t>(keys[i]));
        putInt32(items + 12 * i + 4, values[i]);
    }
    EXPECT_EQ(itemFindByKey(9, items, 3), 77);
    EXPECT_EQ(itemFindByKey(4, items, 3), -1);
    EXPECT_EQ(itemReplaceKey(9, items, 3, 99), 0);
    EXPECT_EQ(itemFindByKey(9, items, 3), 99);
    // Replacing a value releases the old one, here 77, exactly once.
    EXPECT_EQ(rec().released, std::vector<int32_t>{77});
    EXPECT_EQ(itemReplaceKey(5, items, 3, 1), 0);
    EXPECT_EQ(rec().released.size(), 1u);  // an unset old value releases nothing
    EXPECT_EQ(itemReplaceKey(6, items, 3, 1), -1);
}

TEST_F(LookupsTest, TypeNames) {
    struct Case {
        const char* name;
        int type;
        bool unknown;
    } fs[] = {{"CISAMV", 26, false}, {"CISAM", 16, false}, {"ZAN-ISAM", 0, false},
              {"DEFAULT", 0, false}, {"MEMORY", 25, false}, {"CISAMX", 0, true}, {"cisam", 0, true}};
    for (const Case& c : fs) {
        // Type 0 is also a valid result (ZAN-ISAM, DEFAULT), so only the mark tells an unknown
        // name apart. Without clearing it, "cisam" could pass on the mark left by CISAMX.
        clearUnknownTypeMark();
        EXPECT_EQ(fsTypeFromName(c.name), c.type) << c.name;
        EXPECT_EQ(unknownTypeMark(), c.unknown) << c.name;
    }
    EXPECT_EQ(javaTypeKind("int"), 1);
    EXPECT_EQ(javaTypeKind("short"), 1);
    EXPECT_EQ(javaTypeKind("object"), 2);
    EXPECT_EQ(javaTypeKind("objectReference"), 2);
    EXPECT_EQ(javaTypeKind("void"), 127);
    EXPECT_EQ(javaTypeKind(nullptr), 127);
    EXPECT_EQ(javaTypeKind("Integer"), 0);
    int flag = -1;
    Str y(3, "Y"), yes(3, "YES");
    EXPECT_EQ(ynFlag(y.get(), &flag), 1);
    EXPECT_EQ(ynFlag(yes.get(), &flag), 0);
    EXPECT_STREQ(getServiceTag(), "SERVICE ");
    EXPECT_EQ(mbTruncLen("abc", 2), 2);
}

TEST_F(LookupsTest, RecordAreasNestAndRestore) {
    RecArea outer, inner;
    ASSERT_EQ(pushRecArea(7, 2, &outer), 0);
    EXPECT_EQ(currentRecArea().type, 7);
    EXPECT_EQ(currentRecArea().mode, 2);
    setCurrentFunctionName("CUSTMAIN");
    ASSERT_EQ(pushFnRecArea("PROP", &inner), 0);
    EXPECT_EQ(currentRecArea().type, 21);
    // The function name and the given name each fill 32 blank-padded bytes: 8 + 24, then 4 + 28.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(currentRecArea().buffer), 64),
              "CUSTMAIN" + std::string(24, ' ') + "PROP" + std::string(28, ' '));
    // Areas are popped in reverse order of pushing, each pop bringing back the area that was
    // current before its push.
    popRecArea(&inner);
    EXPECT_EQ(currentRecArea().type, 7);
    popRecArea(&outer);
    EXPECT_EQ(currentRecArea().buffer, nullptr);
    EXPECT_EQ(rec().setfcbCalls, 4);
    rec().failAllocation = 1;
    // A push that fails must leave no half-installed area current.
    EXPECT_EQ(pushRecArea(3, 0, &outer), -1);
    EXPECT_EQ(currentRecArea().buffer, nullptr);
    // Resets the function name so it does not carry over into later tests.
    setCurrentFunctionName("");
}

}  // namespace
