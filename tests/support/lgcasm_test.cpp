/*
 * Assembles short logic sources, compares the stored and memory code with bytes worked out by
 * hand, and assembles listings again to see the same bytes return. The tests that need a program
 * take it from build(). Expected operand values rest on declaration order: the first variable has
 * position 107, the next 108.
 */
#include "tests/support/lgcasm.h"

#include <gtest/gtest.h>
#include <string.h>

#include "kernel/srck/logic/lgcformat.h"

namespace {

using lgcasm::Program;

// Uses EXPECT because gtest's ASSERT needs a void function; after a fault the caller goes on with
// whatever p holds.
Program build(const std::string& source) {
    Program p;
    std::string error;
    lgcasm::Options o;
    o.dataBase = 5376;
    EXPECT_TRUE(lgcasm::assemble(source, o, &p, &error)) << error;
    return p;
}

const char* kDecl = ".var X num 10\n.var A num 10\n.var B num 10\n.var C num 10\n";

// X = A - B * C as the compiler shapes it: the product first into a temporary.
TEST(LgcAsm, ExpressionShapeEncodesAndListsBack) {
    const std::string source = std::string(kDecl) + ".var T num 10\n.block 1 \"001\"\n"
                               "  lodn B\n  mpy C\n  strn T\n  lodn A\n  sub T\n  strn X\n  rnd X\n  rtn\n";
    Program p = build(source);
    const auto& code = p.stored.at(1);
    std::vector<int> ops;
    // Steps by lgcInstrEnd, so that no operand byte is taken for an opcode.
    for (size_t pc = 0; pc < code.size(); pc = size_t(lgcInstrEnd(code.data(), int(pc), int(code.size()), LgcForm::kStored))) {
        ops.push_back(code[pc]);
    }
    EXPECT_EQ(ops, (std::vector<int>{88, 82, 91, 88, 81, 91, 71, 10}));
    for (bool memory : {false, true}) {
        const std::string listing = lgcasm::disassemble(p, memory, {});
        Program again = build(listing);
        EXPECT_EQ(again.stored, p.stored) << listing;
        EXPECT_EQ(again.memory, p.memory) << listing;
    }
}

// The table fills bytes 0 to 9, so gotost starts at 10. incr A takes 5 bytes as well, which puts
// step 12 at 15 + 5 = 20. The end marker, 64 hex, is 100, one past the highest step.
TEST(LgcAsm, StepTableLeadsTheBlock) {
    Program p = build(std::string(kDecl) + ".block 1 \"001\"\n  gotost X\nstep 5:\n  incr A\nstep 12:\n  rtn\n");
    const auto& code = p.stored.at(1);
    // 01 00 0A, step 5 at 15 (after the gotost of 5 bytes), step 12 at 20, end marker, gotost.
    EXPECT_EQ(lgcasm::hex(code, 11), "01 00 0A 05 00 0F 0C 00 14 64 40");
    Program again = build(lgcasm::disassemble(p, false, {}));
    EXPECT_EQ(again.stored, p.stored);
}

TEST(LgcAsm, OperandFormsInBothLayouts) {
    Program p = build(".var I num 4\n.array A num 5 3\n.block 1 \"001\"\n"
                      "  lodn A[I]\n  lodn arg 3\n  lodn arg 2[I]\n  loda @51\n  rtn\n");
    const auto& s = p.stored.at(1);
    // A is position 108, I 107: subscripted 12108 then 107.
    EXPECT_EQ(lgcasm::hex(s, 9), "58 00 00 2F 4C 00 00 00 6B");
    EXPECT_EQ(lgcGet32(s.data() + 10), uint32_t(10103));
    // 10100 + 2 for the frame word, + 12000 for the subscript.
    EXPECT_EQ(lgcGet32(s.data() + 15), uint32_t(22102));
    const auto& m = p.memory.at(1);
    EXPECT_EQ(lgcGet32(m.data() + 1), kLgcRef | uint32_t(p.vars[1].word));
    EXPECT_EQ(lgcGet32(m.data() + 10), kLgcRef | uint32_t(kLgcSysVars + 3));
    EXPECT_EQ(lgcGet32(m.data() + 15), kLgcRef | uint32_t(kLgcSysVars + 202));
    EXPECT_EQ(lgcGet32(m.data() + 24), kLgcRef | 10u);  // @SACC: special reference 10
    for (bool memory : {false, true}) {
        Program again = build(lgcasm::disassemble(p, memory, {}));
        EXPECT_EQ(again.memory, p.memory);
        EXPECT_EQ(again.stored, p.stored);
    }
}

TEST(LgcAsm, StoredSectionAndLogicArea) {
    Program p = build(".block 1 \"001\"\n  rtn\n.block 3 \"GLOBALX\"\n  rtn\n");
    // Each block is number, length and code, here 00 01, 00 01, 0A; 00 00 ends the blocks. Block 2
    // is not defined, so its name is the single 00 between the two others.
    EXPECT_EQ(lgcasm::hex(p.storedSection()),
              "00 01 00 01 0A 00 03 00 01 0A 00 00 03 30 30 31 00 07 47 4C 4F 42 41 4C 58");
    std::vector<uint32_t> offsets;
    const auto area = p.logicArea(&offsets);
    // The two one-byte blocks lie at 28 and 29; the undefined block 2 has offset 0.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{28, 0, 29}));
    uint32_t name3;
    memcpy(&name3, area.data() + 4 * 3 + 4 * 3, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(area.data() + name3), "GLOBALX");
}

TEST(LgcAsm, FaultsNameTheirLine) {
    Program p;
    std::string error;
    // Only this message is pinned down; the two sources below just have to be refused.
    EXPECT_FALSE(lgcasm::assemble(".block 1 \"x\"\n  lodn NOPE\n", {}, &p, &error));
    EXPECT_EQ(error, "line 2: undeclared: NOPE");
    EXPECT_FALSE(lgcasm::assemble(".block 1 \"x\"\n  br nowhere\n", {}, &p, &error));
    EXPECT_FALSE(lgcasm::assemble(".block 1 \"x\"\n  frob\n", {}, &p, &error));
}

}  // namespace
