// The check of loaded blocks, the layouts every reader shares, and a fuzz loop: mutated blocks
// that pass the check run without reading outside themselves.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <set>

#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgcformat.h"
#include "tests/support/lgcharness.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Puts fixed declarations of X and S and the header of block 1 in front of the source, assembles
// it and returns block 1 in its in-memory form. A failed assembly marks the test as failed but
// does not stop it; without a block 1 the result is empty.
Bytes memoryBlock(const std::string& source) {
    lgcasm::Program p;
    std::string error;
    lgcasm::Options o;
    o.dataBase = 5376;
    EXPECT_TRUE(lgcasm::assemble(".var X num 5\n.var S str 5\n.block 1 \"001\"\n" + source, o, &p, &error)) << error;
    return p.memory.count(1) ? p.memory.at(1) : Bytes{};
}

TEST(LgcVerify, RefusesBrokenBlocks) {
    // The hand-written rows spell out offsets in two bytes, high byte first: 0x27 0x0F is 39 * 256
    // + 15 = 9999. In "jump into an operand" OP_INCR sits at offset 3, so target 4 is the first
    // byte of its operand. In the step tables each entry is a step number and a two-byte target,
    // 100 closes the list, and target 10 is the closing OP_RTN; 99 in place of 100 leaves the list
    // open.
    struct Case {
        const char* name;
        Bytes code;
        int result;
    } cases[] = {
        {"good", memoryBlock("  incr X\n  br end\nend:\n  rtn\n"), kLgcVerifyOk},
        {"jump to 9999", {OP_BR, 0x27, 0x0F, OP_RTN}, kLgcVerifyTarget},
        {"jump into an operand", {OP_BR, 0x00, 0x04, OP_INCR, 0, 0, 0x15, 0x10, OP_RTN}, kLgcVerifyTarget},
        {"cut operand", {OP_RTN, OP_INCR, 0, 0}, kLgcVerifyCut},
        {"steps 7 before 5", {OP_JMP, 0, 10, 7, 0, 10, 5, 0, 10, 100, OP_RTN}, kLgcVerifySteps},
        {"no end marker", {OP_JMP, 0, 10, 5, 0, 10, 7, 0, 10, 99, OP_RTN}, kLgcVerifySteps},
        {"last is add", memoryBlock("  add X\n"), kLgcVerifyLast},
        {"empty", {}, kLgcVerifyTooLong},
        {"local of kind 5", {OP_ALOC, 0, 1, 0x50, 0x05, OP_RTN}, kLgcVerifyLocal},
        {"number of 30 digits", {OP_ALOC, 0, 1, 0x30, 30, OP_RTN}, kLgcVerifyLocal},
        {"WHERE whose dsel is the last byte but one", {OP_WHERE, 0, 3, OP_RTN}, kLgcVerifyTarget},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lgcVerifyBlock(c.code.data(), int(c.code.size())), c.result) << c.name;
    }
    // The size limit from both sides: 32768 bytes are refused and 32767 accepted. The last byte
    // has to be OP_RTN in both, so that only the length can decide.
    Bytes huge(32768, OP_DSEL);
    huge.back() = OP_RTN;
    EXPECT_EQ(lgcVerifyBlock(huge.data(), int(huge.size())), kLgcVerifyTooLong);
    // Dropping a byte also drops the closing OP_RTN, so the new last byte has to become one.
    huge.pop_back();
    huge.back() = OP_RTN;
    EXPECT_EQ(lgcVerifyBlock(huge.data(), int(huge.size())), kLgcVerifyOk);
}

// Every opcode byte takes the header's length in the loop's decoding, the loader's walk (stored
// form) and the verifier alike: a no-operation opcode between two instructions is skipped whole.
TEST(LgcVerify, EveryOpcodeConsumesItsClassLength) {
    for (int op = 0; op < 256; ++op) {
        const LgcClass c = lgcClassOf(unsigned(op));
        // Builds one instruction of the opcode's class, part by part in the order in which it is
        // laid out: main operands, the class's own bytes, then the two substring operands. Zero or
        // small values are enough, since only lengths are compared here.
        Bytes code{uint8_t(op)};
        auto operand = [&code] { code.insert(code.end(), {0, 0, 0x0A, 0x80}); };  // word 2688
        for (int i = 0; i < lgcMainOperands(c); ++i) operand();
        if (c == LgcClass::kJump) code.insert(code.end(), {0, 0});
        if (c == LgcClass::kBuiltin || c == LgcClass::kCall) {
            code.insert(code.end(), {3, 0, 1});
            operand();
        }
        if (c == LgcClass::kAloc) code.insert(code.end(), {0, 1, 0x30, 5});
        if (lgcHasSubstring(c)) {
            operand();
            operand();
        }
        // Taken before the closing OP_RTN is added, so it is the offset of that OP_RTN, where
        // lgcInstrEnd has to arrive in both forms.
        const int length = int(code.size());
        code.push_back(OP_RTN);
        EXPECT_EQ(lgcInstrEnd(code.data(), 0, int(code.size()), LgcForm::kMemory), length) << op;
        EXPECT_EQ(lgcInstrEnd(code.data(), 0, int(code.size()), LgcForm::kStored), length) << op;
    }
}

// Mutated blocks: whatever the check accepts runs under the sanitizers without reading outside
// the block, the data area or the stack.
TEST(LgcVerify, FuzzedBlocksThatPassRunSafely) {
    lgctest::Harness h;
    std::string error;
    const std::string source =
        ".var X num 5\n.var Y num 5\n.var S str 10\n.var T str 10\n.var W wstr 5\n.lit ONE num 1 1\n"
        ".lit FIVE num 1 5\n.array A num 5 3\n.block 1 \"001\"\n  gotost X\ntop:\n  lodn X\n  add ONE\n  strn X\n"
        "  N_LT X, FIVE\n  brt top\n  loda S\n  cat T\n  sbstr S, ONE, FIVE\n  stra T\n  movs S, T\n"
        "  lodn A[ONE]\n  mov X, Y\n  lodw W\n  EQ S, T\n  brf skip\n  bsr sub\nskip:\n  rtn\n"
        "step 2:\n  incr Y\n  rtn\nsub:\n  decr Y\n  rtn\n";
    ASSERT_TRUE(h.load(source, &error)) << error;
    const Bytes seed = h.program().memory.at(1);
    fnl& f = h.level();
    // Where block 1 starts in the level's logic area; everything before it is copied unchanged for
    // each mutated block.
    const uint32_t offset = f.lgcoffs[0];
    struct Check {
        static bool accept(void* context, uint32_t ref, LgcValueType type) {
            // Data-area words of the declared variables with their type; no frame words or
            // system variables, which are typed only when the block runs.
            const auto* harness = static_cast<const lgctest::Harness*>(context);
            for (const lgcasm::Var& v : harness->program().vars) {
                // An array is referred to by its word with kLgcRef set, a plain variable by the
                // bare word, so the two can't be mistaken for one another in the comparison below.
                const uint32_t word = v.count ? (kLgcRef | uint32_t(v.word)) : uint32_t(v.word);
                if (word != ref) continue;
                // Arrays are accepted whatever type is asked for; the kind is compared only for
                // plain variables.
                if (v.count) return true;
                const LgcValueType t = v.kind == 'n' ? kLgcNumber : v.kind == 's' ? kLgcString : kLgcWide;
                return type == kLgcAny || type == t;
            }
            return false;
        }
    };
    const LgcOperandCheck check{Check::accept, &h};
    // A fixed seed gives the same mutations on every run, so a failing round can be repeated.
    std::mt19937 rng(29);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes code = seed;
        // One to four bytes are overwritten. A position can be drawn twice and a byte can get its
        // old value, so some rounds may run the seed unchanged.
        const int flips = 1 + int(rng() % 4);
        for (int i = 0; i < flips; ++i) code[rng() % code.size()] = uint8_t(rng());
        // About one round in eight also cuts the block to between 1 byte and its full length; it
        // never becomes empty.
        if (rng() % 8 == 0) code.resize(1 + rng() % code.size());
        if (lgcVerifyBlock(code.data(), int(code.size()), &check) != kLgcVerifyOk) continue;
        ++accepted;
        // The block's own copy, exactly its size and then its name, so that a read past it is
        // seen (or reads the name).
        std::vector<unsigned char> area(offset + code.size() + 4);
        memcpy(area.data(), f.lgcbeg, offset);
        memcpy(area.data() + offset, code.data(), code.size());
        // The name follows the block directly, so its offset moves with the block's length. It is
        // written into the copied header at byte 8, replacing the offset that fits the original
        // area.
        const uint32_t nameAt = uint32_t(offset + code.size());
        memcpy(area.data() + nameAt, "001", 4);
        memcpy(area.data() + 8, &nameAt, 4);
        unsigned char* saved = f.lgcbeg;
        // The level borrows the local copy for this one run. The old pointer has to be back before
        // the round ends, because the copy is freed there.
        f.lgcbeg = area.data();
        h.setNum("X", "0");
        h.setNum("Y", "0");
        // Set again in each round because intchk counts it down: the 20th check throws
        // RestartException{2}, which is the value expected of a restart below.
        lgcSeamControl().interruptAfter = 20;  // a block that loops for ever is interrupted
        lgcSeamControl().record = false;
        const lgctest::Exit e = h.run(1);
        f.lgcbeg = saved;
        if (e.how == lgctest::Exit::kRestart) {
            EXPECT_EQ(e.value, 2);
        }
    }
    // Guards against an empty success: if the check refused nearly everything, the loop would run
    // nothing and still pass.
    EXPECT_GT(accepted, 10);
}

// Pins the table's order and codes. The strict comparison of neighbours also rules out duplicate
// names, while codes may repeat: 16 occurs twice, and RND and PRECISION share one. The set
// therefore counts distinct codes, not rows.
TEST(LgcBuiltins, TableInByteOrderWithItsCodes) {
    std::set<int64_t> codes;
    int sixteen = 0;
    for (int i = 0; i < kLgcBuiltinRows; ++i) {
        const LgcBuiltin& b = lgcBuiltinTable[i];
        if (i) {
            EXPECT_LT(strcmp(lgcBuiltinTable[i - 1].name, b.name), 0) << b.name;
        }
        codes.insert(b.code);
        if (b.code == 16) ++sixteen;
        EXPECT_LE(b.kind, kLgcConversion);
    }
    EXPECT_EQ(sixteen, 2);
    for (int64_t missing : {86, 87, 88, 90, 104, 122}) EXPECT_EQ(codes.count(missing), 0u) << missing;
    EXPECT_EQ(codes.size(), 115u);
    const LgcBuiltin* substr = lgcFindBuiltin("SUBSTR");
    ASSERT_NE(substr, nullptr);
    EXPECT_EQ(substr->code, 20);
    EXPECT_EQ(substr->kind, kLgcStringResult);
    EXPECT_STREQ(substr->types, "\x01\x08\x08");
    EXPECT_STREQ(lgcFindBuiltin("MSG")->types, "\x08\x89");
    EXPECT_EQ(lgcFindBuiltin("CDATE")->kind, kLgcConversion);
    EXPECT_EQ(lgcFindBuiltin("RND")->code, lgcFindBuiltin("PRECISION")->code);
    EXPECT_EQ(lgcFindBuiltin("LOAD_BLOB")->types[0], kLgcArgBlob);
    EXPECT_EQ(lgcFindBuiltin("NOSUCH"), nullptr);
}

// The text goes in after the two-byte header without a terminator, so the length set afterwards is
// what delimits it. The " y" case shows that a leading blank isn't skipped.
TEST(LgcBuiltins, YesAnswers) {
    ZMStrBuffer<5> s;
    for (auto [text, yes] : {std::pair{"y", true}, {"Yes", true}, {"n", false}, {"", false}, {" y", false}}) {
        zmlayout::strInitShort(s.bytes, 5);
        memcpy(s.bytes + 2, text, strlen(text));
        zmlayout::strSetLength(s.get(), int(strlen(text)));
        EXPECT_EQ(ZMStrIsYes(s.get()), yes) << text;
    }
}

}  // namespace
