// The string tables and the tag names: the current table's sharing and limits, the stream form
// written into and read back from real GENFILE records, the checks on read, the tag tree's
// answers, the 'L' records and the function's tag table loaded from them.
#include "kernel/srck/loader/gen_strtab.h"

#include <gtest/gtest.h>

#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/generator/gen_tags.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/prp_loader.h"
#include "kernel/srck/loader/spec_ls.h"

namespace kalvo::test {
namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(char(v));
    return s;
}
std::string word(int v) { return bytes({(v >> 8) & 0xFF, v & 0xFF}); }
std::string longword(uint32_t v) { return word(int(v >> 16)) + word(int(v & 0xFFFF)); }

std::string text(const unsigned char* flat, int32_t handle) {
    int length = -1;
    const char* t = strTabGet(flat, handle, &length);
    return t ? std::string(t, size_t(length)) : std::string("<none>");
}

// The data bytes of the function's chain `type` as stored.
std::string chainData(char type) {
    std::string data;
    for (const std::string& r : storedRecords(sessionGenfile(), gfsKey("CUSTMAINT", type, ' ', 0).substr(0, 33)))
        data += r.substr(kGfsHeaderLength);
    return data;
}

TEST(StrTab, SharesEqualTextsAndRefusesOverlongOnes) {
    ASSERT_TRUE(strTabCreate());
    const std::string t300(300, 'q'), t44 = std::string(44, 'q');
    const std::string prefixed = t44 + std::string(256, 'r');
    const int32_t a = strTabAdd(t300.data(), 300);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(strTabAdd(t300.data(), 300), a);
    const int32_t b = strTabAdd(t44.data(), 44);
    const int32_t c = strTabAdd(prefixed.data(), 300);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    // Texts that differ only after a NUL, above 0x7F, or by being a prefix of another.
    const std::string odd[] = {std::string("A\0B", 3), "A", std::string("A\0", 2), "\xFF", "\x7F", "AB", "Ab"};
    std::vector<int32_t> handles;
    for (const std::string& t : odd) handles.push_back(strTabAdd(t.data(), int(t.size())));
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(handles[i], int32_t(4 + i)) << i;
        EXPECT_EQ(strTabAdd(odd[i].data(), int(odd[i].size())), handles[i]) << i;
        std::string back;
        EXPECT_TRUE(strTabEntryText(handles[i], &back));
        EXPECT_EQ(back, odd[i]);
    }
    const std::string longest(kStrTabMaxText + 1, 'z');
    EXPECT_EQ(strTabAdd(longest.data(), kStrTabMaxText + 1), 0);
    EXPECT_EQ(strTabAddSz(longest.c_str()), 0);
    EXPECT_EQ(strTabAdd(longest.data(), 0), 0);
    EXPECT_EQ(strTabAdd(nullptr, 3), 0);
    EXPECT_EQ(strTabAddSz("AB"), 9);
    const int32_t count = strTabCount();
    EXPECT_EQ(strTabAdd(longest.data(), kStrTabMaxText), count + 1);
    std::string none = "x";
    EXPECT_FALSE(strTabEntryText(0, &none));
    EXPECT_FALSE(strTabEntryText(count + 2, &none));
    EXPECT_EQ(none, "");
    // The flat copy holds every entry behind its length.
    int32_t size = 0;
    unsigned char* flat = strTabDetach(&size);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(strTabFlatCount(flat), count + 1);
    EXPECT_EQ(text(flat, 3), prefixed);
    EXPECT_EQ(text(flat, 4), odd[0]);
    EXPECT_EQ(text(flat, count + 1), longest.substr(0, kStrTabMaxText));
    EXPECT_EQ(text(flat, count + 2), "<none>");
    EXPECT_EQ(strTabEntry(flat, 2)[0], 0);
    EXPECT_EQ(strTabEntry(flat, 2)[1], 44);
    baseFree(flat);
    strTabFree();
    EXPECT_EQ(strTabAdd("A", 1), 0);  // no current table
    EXPECT_EQ(strTabDetach(), nullptr);
}

// The compiler's texts share the generation's table once there is one.
TEST(StrTab, CompilerTextsGoIntoTheGenerationsTable) {
    LgcCompilerScope scope("CUSTMAINT");
    ASSERT_TRUE(strTabCreate());
    EXPECT_EQ(strTabAddSz("first"), 1);
    EXPECT_EQ(genStringTableAdd("second"), 2);
    EXPECT_EQ(genStringTableAdd("first"), 1);
    EXPECT_EQ(genStringTableAdd(""), 0);
    EXPECT_EQ(strTabCount(), 2);
    strTabFree();
}

class StrTabStream : public GfsTest {};

TEST_F(StrTabStream, WritesTheFlatFormAndReadsItBack) {
    inSession([] {
        ASSERT_TRUE(strTabCreate());
        EXPECT_EQ(strTabAdd("AB", 2), 1);
        EXPECT_EQ(strTabAdd("C", 1), 2);
        ASSERT_EQ(GfsOpen('A', ' ', 'w'), 0);
        EXPECT_EQ(strTabWrite(), 0);
        strTabFree();
        ASSERT_TRUE(strTabCreate());
        EXPECT_EQ(strTabWrite(), 0);  // empty: size 0
        strTabFree();
        GfsPutWord(0x4B4B);
        ASSERT_EQ(GfsClose(), 0);
        EXPECT_EQ(chainData('A'), longword(15) + longword(8) + longword(12) + word(2) + "AB" + word(1) + "C" +
                                      longword(0) + word(0x4B4B));

        ASSERT_EQ(GfsOpen('A', ' ', 'r'), 0);
        EXPECT_EQ(strTabLoad(), 0);
        const unsigned char* flat = fnLiteralTable();
        ASSERT_NE(flat, nullptr);
        EXPECT_EQ(strTabFlatCount(flat), 2);
        EXPECT_EQ(text(flat, 1), "AB");
        EXPECT_EQ(text(flat, 2), "C");
        EXPECT_EQ(text(flat, 0), "<none>");
        EXPECT_EQ(text(flat, 3), "<none>");
        EXPECT_EQ(strTabLoad(), 0);  // the empty table: none, and the old one is gone
        EXPECT_EQ(fnLiteralTable(), nullptr);
        EXPECT_EQ(GfsGetWord(), 0x4B4B);
        EXPECT_FALSE(errorFlag());
        // The stream ended: -1 with the error flag, no table.
        EXPECT_EQ(strTabLoad(), -1);
        EXPECT_TRUE(errorFlag());
        EXPECT_EQ(fnLiteralTable(), nullptr);
    });
}

// Blocks whose offsets or entries do not fit are no table; their bytes are passed all the same.
// A table that a cut-short generation left on the thread is gone when a session starts (and
// freed: the leak check of the sanitizer build sees it otherwise).
TEST_F(StrTabStream, ASessionStartsWithoutATable) {
    inSession([] {
        ASSERT_TRUE(strTabCreate());
        EXPECT_EQ(strTabAddSz("left behind"), 1);
        prepareSessionData(0, nullptr, nullptr, true);
        EXPECT_FALSE(strTabActive());
        EXPECT_EQ(strTabAddSz("new"), 0);
    });
}

TEST_F(StrTabStream, RefusesBlocksWhoseOffsetsOrEntriesDoNotFit) {
    const struct {
        const char* what;
        std::string block;
    } cases[] = {
        {"smaller than its offsets", longword(8)},
        {"first offset not 4n", longword(7) + longword(12) + word(1) + "A" + word(1) + "B"},
        {"offset past the block", longword(8) + longword(40) + word(1) + "A" + word(1) + "B"},
        {"offsets not ascending", longword(8) + longword(8) + word(1) + "A" + word(1) + "B"},
        {"entry runs past", longword(8) + longword(11) + word(1) + "A" + word(9) + "B"},
        {"length cut off", longword(4) + bytes({0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeGenfiles({gfsRecord("CUSTMAINT", 'A', ' ', 0, 0,
                                 longword(uint32_t(c.block.size())) + c.block + word(0x4B4B))});
        inSession([] {
            ASSERT_EQ(GfsOpen('A', ' ', 'r'), 0);
            int32_t size = -1;
            EXPECT_EQ(strTabRead(&size), nullptr);
            EXPECT_EQ(size, 0);
            EXPECT_FALSE(errorFlag());
            EXPECT_EQ(GfsGetWord(), 0x4B4B);
        });
    }
}

// ---- tags ---------------------------------------------------------------------------------------

TEST_F(StrTabStream, TagTreeAnswers) {
    inSession([] {
        TAGResetTree();
        EXPECT_EQ(TAGCount(), 9);
        EXPECT_EQ(TAGNamesSize(), 120);
        const struct {
            const char* name;
            int item, kind, sequence;
            int expected;
        } cases[] = {
            {"CUSTNO", 5, 4, 0, 10},   // new
            {"CUSTNO", 6, 4, 0, -729},  // another item id
            {"CUSTNO", 5, 4, 0, -729},  // any item id once it has one
            {"CUSTNO", 0, 4, 0, 10},    // item 0, same kind: the existing tag
            {"CUSTNO", 0, 5, 0, -733},  // another kind
            {"SESSION", 3, 4, 0, -801},
            {"CLIENT", 0, 11, 0, -801},
            {"A B", 1, 4, 0, -802},
            {" ", 1, 4, 0, -802},
            {"", 1, 4, 0, -802},
            {"HEADING", 0, 8, 0, 11},   // a header group
            {"HEADING", 0, 8, 0, -801},  // kind 8 is a built-in kind
            {"ACYCLE", 0, 3, 0, 12},    // a cycle's tag without item yet
            {"ACYCLE", 7, 4, 0, -733},
            {"ACYCLE", 7, 3, 3, 12},  // takes item and sequence
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(TAGAddtagname(c.name, c.item, c.kind, c.sequence), c.expected);
        }
        EXPECT_EQ(TAGLastItemId(), 7);
        EXPECT_EQ(TAGCount(), 12);
        EXPECT_EQ(TAGNamesSize(), 120 + 9 + 10 + 9);
        const TAGNode* group = TAGFindTag("ACYCLE");
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->item, 7);
        EXPECT_EQ(group->sequence, 3);

        const TAGNode* cycle = TAGFindTag("currentls");
        ASSERT_NE(cycle, nullptr);
        EXPECT_EQ(cycle->kind, 9);
        EXPECT_EQ(cycle->id, 4);
        ASSERT_NE(TAGFindTag("Client"), nullptr);
        EXPECT_EQ(TAGFindTag("Client")->kind, 11);
        EXPECT_EQ(TAGFindTag("custno"), nullptr);  // only built-in names ignore case
        EXPECT_EQ(TAGFindTag("currentcycle_and_then_more_bytes"), nullptr);

        EXPECT_EQ(TAGAddtagname("SIGNON", 1, 17, 0, "java.Thing"), 13);
        EXPECT_TRUE(TAGCheckObjType("SIGNON"));
        EXPECT_EQ(TAGSSOTagId("SIGNON"), 13);
        EXPECT_FALSE(TAGCheckObjType("CUSTNO"));
        EXPECT_EQ(TAGSSOTagId("NOPE"), -1);
        // Objects are addressed by their item id; single sign-on objects (item 1) by tag id.
        LgcObjectInfo info;
        ASSERT_TRUE(TAGFindObject("SIGNON", &info));
        EXPECT_EQ(info.objectNumber, 13);
        EXPECT_EQ(info.type, 17);
        ASSERT_TRUE(TAGFindObject("CUSTNO", &info));
        EXPECT_EQ(info.objectNumber, 5);
        EXPECT_EQ(info.type, 4);
        ASSERT_TRUE(TAGFindObject("currentls", &info));
        EXPECT_EQ(info.objectNumber, 0xFFFF);
        EXPECT_FALSE(TAGFindObject("NOPE", &info));

        EXPECT_EQ(TAGAddtagname("PIECE", 2, 5, 4), 14);
        TAGMarkPieceTag("PIECE");
        TAGMarkPieceTag("CUSTNO");  // not a format object: unchanged
        EXPECT_EQ(TAGFindTag("PIECE")->item, 255);
        EXPECT_EQ(TAGFindTag("CUSTNO")->item, 5);
        TAGFreeTree();
        EXPECT_EQ(TAGCount(), 0);
    });
}

// The compiler's object references: the object number as a numeric literal; a missing name or
// another kind is compile error 543.
TEST(TagCompile, ReferencesCompileTheObjectNumber) {
    LgcCompilerScope scope("CUSTMAINT");
    ASSERT_EQ(symDeclareSystemVariables(), 106);
    TAGResetTree();
    ASSERT_EQ(TAGAddtagname("CUSTNO", 5, 4, 0), 10);
    ASSERT_EQ(TAGAddtagname("SIGNON", 1, 18, 0, "java.Thing"), 11);
    const struct {
        const char* name;
        int kind;
        int number;  // the literal's value; -1: error 543
    } cases[] = {{"CUSTNO", 4, 5}, {"SIGNON", 18, 11}, {"CLIENT", 11, 0xFFFF}, {"CUSTNO", 3, -1}, {"NOPE", 4, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lgcCompiler().lastError = 0;
        try {
            const int32_t position = TAGCompileRef(c.name, c.kind);
            ASSERT_NE(c.number, -1);
            const SymNode* literal = symAt(position);
            ASSERT_NE(literal, nullptr);
            int64_t value = 0;
            ASSERT_TRUE(symLiteralInt(literal, &value));
            EXPECT_EQ(value, c.number);
            EXPECT_EQ(TAGCompileRef(c.name, c.kind), position);  // one literal per number
        } catch (const LevelJump& jump) {
            EXPECT_EQ(c.number, -1);
            EXPECT_EQ(jump.kind, LevelJump::kGenerator);
            EXPECT_EQ(lgcCompiler().lastError, 543);
        }
    }
    TAGFreeTree();
}

// The built-in tags' 'L' records as written by hand: name order, 9 + name length bytes each.
TEST_F(StrTabStream, BuiltinTagsWriteTheirLRecords) {
    inSession([] {
        TAGResetTree();
        ASSERT_EQ(GfsOpen('L', ' ', 'w'), 0);
        EXPECT_EQ(TAGWritetagnames(), 0);
        ASSERT_EQ(GfsClose(), 0);
        auto entry = [](int id, int item, const std::string& name, int kind) {
            return word(id) + word(item) + char(name.size()) + name + word(kind) + word(0);
        };
        EXPECT_EQ(chainData('L'), word(120) + word(9) + entry(2, 1, "APPLICATION", 2) + entry(6, 0xFFFF, "CLIENT", 11) +
                                      entry(4, 0xFFFF, "CURRENTCYCLE", 9) + entry(7, 0xFFFF, "CURRENTFIELD", 13) +
                                      entry(3, 0xFFFF, "CURRENTFUNCTION", 8) +
                                      entry(5, 0xFFFF, "CURRENTWINDOW", 10) + entry(8, 0xFFFF, "LEXICON", 14) +
                                      entry(1, 1, "SESSION", 1) + entry(9, 0xFFFF, "SSOMANAGER", 16));
        TAGFreeTree();
    });
}

TEST_F(StrTabStream, WrittenTagsLoadIntoTheFunctionsTable) {
    inSession([] {
        TAGResetTree();
        ASSERT_TRUE(strTabCreate());
        EXPECT_EQ(strTabAddSz("first"), 1);
        EXPECT_EQ(TAGAddtagname("CUSTNO", 1, 4, 0), 10);
        EXPECT_EQ(TAGAddtagname("ACYCLE", 2, 3, 0), 11);
        EXPECT_EQ(TAGAddtagname("SIGNON", 1, 17, 0, "java.Thing"), 12);
        EXPECT_EQ(TAGAddtagname("LOGO", 3, 5, 7), 13);
        ASSERT_EQ(GfsOpen('L', ' ', 'w'), 0);
        EXPECT_EQ(TAGWritetagnames(), 0);
        ASSERT_EQ(GfsClose(), 0);
        // The source text went into the string table, its handle into the last word.
        std::string source;
        EXPECT_TRUE(strTabEntryText(2, &source));
        EXPECT_EQ(source, "java.Thing");
        EXPECT_NE(chainData('L').find(word(12) + word(1) + char(6) + "SIGNON" + word(17) + word(2)), std::string::npos);
        strTabFree();

        fnspec().rev_no = 6;
        fnspec().tagname_sz = uint16_t(TAGNamesSize());
        TAGFreeTree();
        EXPECT_EQ(TAGLoadnames(), 0);
        EXPECT_EQ(TAGTableCount(), 13);
        const TAGIndexEntry* client = TAGLookup("CLIENT");
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->item, 0xFFFF);
        EXPECT_EQ(client->cls, 11);
        EXPECT_EQ(TAGLookupId("NOPE"), -1);
        EXPECT_EQ(TAGLookupId("client"), -1);
        const struct {
            const char* name;
            int id, item, row, cls;
        } expected[] = {{"ACYCLE", 11, 2, 0, 3},     {"APPLICATION", 2, 1, 0, 2}, {"CUSTNO", 10, 1, 0, 4},
                        {"LOGO", 13, 3, 7, 5},        {"SESSION", 1, 1, 0, 1},     {"SIGNON", 12, 1, 2, 17},
                        {"SSOMANAGER", 9, 0xFFFF, 0, 16}};
        for (const auto& e : expected) {
            SCOPED_TRACE(e.name);
            EXPECT_EQ(TAGLookupId(e.name), e.id);
            const TAGIndexEntry* x = TAGLookup(e.name);
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(x->item, e.item);
            EXPECT_EQ(x->row, e.row);
            EXPECT_EQ(x->cls, e.cls);
            ASSERT_NE(TAGGetTagname(e.id), nullptr);
            EXPECT_STREQ(TAGGetTagname(e.id), e.name);
        }
        EXPECT_EQ(TAGGetTagname(0), nullptr);
        EXPECT_EQ(TAGGetTagname(14), nullptr);

        // Names by object: item id (object number), row and class must all match.
        const struct {
            ObjRef ref;
            const char* name;
        } objects[] = {{{3, 7, 5}, "LOGO"},        {{3, 0, 5}, nullptr}, {{2, 0, 3}, "ACYCLE"},
                       {{2, 0, 4}, nullptr},       {{1, 0, 4}, "CUSTNO"}, {{-1, 0, 11}, "CLIENT"},
                       {{1, 2, 17}, "SIGNON"},     {{1, 0, 1}, "SESSION"}};
        for (const auto& o : objects) {
            SCOPED_TRACE(o.name ? o.name : "none");
            const char* found = TAGGetObjTagname(o.ref);
            EXPECT_STREQ(found ? found : "<none>", o.name ? o.name : "<none>");
            const char* other = TAGGetObjTagnameOf(currentFnl(), o.ref);
            EXPECT_EQ(other, found);
        }
        EXPECT_EQ(TAGGetObjTagnameOf(nullptr, ObjRef{1, 0, 4}), nullptr);
        for (int id = 1; id <= 13; ++id) EXPECT_STREQ(TAGNameOfIndex(id), TAGGetTagname(id)) << id;
        EXPECT_EQ(TAGNameOfIndex(0), nullptr);
        EXPECT_EQ(TAGNameOfIndex(14), nullptr);

        // Names of cycles and fields through their tag indexes: LS 1's property 203 and field
        // 1's tag index, in a spec area made by hand.
        FnSpec& spec = fnspec();
        const FnSpec saved = spec;
        std::vector<uint64_t> area((8 + sizeof(Lscb)) / 8 + 1, 0);
        spec.lstab = reinterpret_cast<uint16_t*>(area.data());
        spec.lstab[1] = 4;  // the LS block 8 bytes on
        spec.nls = 1;
        reinterpret_cast<Lscb*>(area.data() + 1)->objectValue = 11;
        std::vector<FldSpec> fields(2);
        memset(static_cast<void*>(fields.data()), 0, sizeof(FldSpec) * fields.size());
        fields[0].fldtag = 10;
        spec.fldspecs = reinterpret_cast<unsigned char*>(fields.data());
        spec.nflds = 2;
        const struct {
            int number, cls;
            const char* name;
        } named[] = {{1, 3, "ACYCLE"}, {1, 4, "CUSTNO"}, {2, 4, ""}, {2, 3, ""}, {1, 5, ""}, {3, 4, ""}};
        ZMStrBuffer<64> target;
        for (const auto& n : named) {
            SCOPED_TRACE(std::to_string(n.number) + "/" + std::to_string(n.cls));
            ZMStrAssignSz(target.get(), "old");
            TAGObjectName(n.number, n.cls, target.get());
            EXPECT_EQ(std::string(zmlayout::strText(target.get()), size_t(zmlayout::strLength(target.get()))), n.name);
        }
        spec = saved;
        EXPECT_FALSE(errorFlag());
    });
}

TEST_F(StrTabStream, WritingFailsForTagsWithoutItemAndOversizedBlocks) {
    inSession([] {
        TAGResetTree();
        EXPECT_EQ(TAGAddtagname("HEADERGROUP", 0, 8, 0), 10);
        ASSERT_EQ(GfsOpen('L', ' ', 'w'), 0);
        ERRClearLastError();
        EXPECT_EQ(TAGWritetagnames(), -1);
        EXPECT_EQ(ERRLastError().number, 713);
        setErrorFlag(false);

        // Names of 250 bytes, one shorter name and the built-ins (120 bytes). The area record
        // carries the size rounded up to 8 in 16 bits: 65,528 is the largest block.
        const struct {
            int longNames, lastName;
            int32_t size;
            bool written;
        } sizes[] = {{259, 0, 65647, false}, {258, 133, 65530, false}, {258, 131, 65528, true}};
        for (const auto& c : sizes) {
            SCOPED_TRACE(c.size);
            TAGResetTree();
            for (int i = 0; i < c.longNames; ++i) {
                std::string name = "T" + std::to_string(1000 + i);
                name.resize(250, 'x');
                ASSERT_GT(TAGAddtagname(name.c_str(), 1, 4, 0), 0);
            }
            if (c.lastName) {
                ASSERT_GT(TAGAddtagname(std::string(size_t(c.lastName), 'Z').c_str(), 1, 4, 0), 0);
            }
            ASSERT_EQ(TAGNamesSize(), c.size);
            ASSERT_EQ(GfsOpen('L', ' ', 'w'), 0);
            ERRClearLastError();
            EXPECT_EQ(TAGWritetagnames(), c.written ? 0 : -1);
            EXPECT_EQ(ERRLastError().number, c.written ? 0 : 819);
            ASSERT_EQ(GfsClose(), 0);
            // Nothing of a wrapped header; a block that fits starts with its size.
            const std::string data = chainData('L');
            EXPECT_EQ(data.substr(0, 2), c.written ? word(c.size) : "");
            setErrorFlag(false);
        }
        TAGFreeTree();
    });
}

// 'L' records written by hand, loaded with the block size the area-allocation record gave.
TEST_F(StrTabStream, LoadsOnlyWhatFitsTheNameBlock) {
    auto entry = [](int id, int item, const std::string& name, int kind, int row) {
        return word(id) + word(item) + char(name.size()) + name + word(kind) + word(row);
    };
    const struct {
        const char* what;
        int revision, blockSize;
        std::string data;
        int loaded;
    } cases[] = {
        {"both fit", 6, 15, word(14) + word(2) + entry(2, 1, "ALPHA", 4, 0) + entry(1, 1, "BETA", 3, 0), 2},
        {"the second passes the block", 6, 14,
         word(14) + word(2) + entry(2, 1, "ALPHA", 4, 0) + entry(1, 1, "BETA", 3, 0), 0},
        {"tag id 0 and above the count skipped", 6, 21,
         word(21) + word(3) + entry(0, 1, "ALPHA", 4, 0) + entry(1, 1, "BETA", 3, 0) + entry(4, 1, "GAMMA", 4, 0), 1},
        {"the chain ends early", 6, 40, word(40) + word(3) + entry(1, 1, "BETA", 3, 0), 0},
        {"revision 3: no kind and row", 3, 16,
         word(16) + word(2) + word(2) + word(1) + char(5) + "ALPHA" + word(1) + word(1) + char(4) + "BETA", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeGenfiles({gfsRecord("CUSTMAINT", 'L', ' ', 0, 0, c.data)});
        inSession([&] {
            fnspec().rev_no = c.revision;
            fnspec().tagname_sz = uint16_t(c.blockSize);
            EXPECT_EQ(TAGLoadnames(), 0);
            EXPECT_FALSE(errorFlag());
            EXPECT_EQ(TAGTableCount(), c.loaded);
            EXPECT_EQ(TAGLookupId("BETA"), c.loaded ? 1 : -1);
            if (c.revision == 3) {
                EXPECT_EQ(TAGLookupId("ALPHA"), 2);
                EXPECT_EQ(TAGGetTagname(2), nullptr);  // no class below revision 4
            }
        });
    }
    // No 'L' chain: an empty table, the load goes on.
    writeGenfiles();
    inSession([] {
        fnspec().rev_no = 6;
        fnspec().tagname_sz = 120;
        EXPECT_EQ(TAGLoadnames(), 0);
        EXPECT_FALSE(errorFlag());
        EXPECT_EQ(threadContext().pGS->genfileReadFailed, 0);
        EXPECT_EQ(TAGLookup("CLIENT"), nullptr);
    });
}

}  // namespace
}  // namespace kalvo::test
