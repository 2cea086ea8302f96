// The logic loaders over real GENFILE records in a session: a block per opcode class in the
// current layout and in revision 4 (each written by hand, before and after conversion), the
// logic area's tables, the growth of the area, the refused streams, and whole loads through
// gtspec. The position table of the direct loads is made by hand: position p lies at word
// 1000 + p, so an ordinary position converts to 1001 + p.
#include "kernel/srck/loader/fnspec.h"

#include <gtest/gtest.h>

#include <string.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/fcb.h"
#include "kernel/srck/loader/fnspec_test_fixtures.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "tests/support/genfile_writer.h"
#include "tests/support/lgcasm.h"

namespace kalvo::test {
namespace {

using fixtures::chain;
using fixtures::hex;
using fixtures::kSystemElements;

constexpr int kOwnElements = 20;

std::string bytesOf(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
std::string hx(const char* digits) { return hex(digits).bytes; }
std::string spaced(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// What one direct load left.
struct LogicResult {
    int answer = 0;
    bool failed = false;
    int32_t readFailed = 0;
    std::vector<uint32_t> offsets;  // the logic offset table
    std::string area;               // the logic area as it ended
    int32_t areaSize = 0;
    std::vector<std::string> names;  // through the name table
    bool specalcpPastOffsets = false;
    std::string trace;
};

// The code of block n as the load left it, `length` bytes.
std::string codeOf(const LogicResult& r, int n, size_t length) {
    if (n < 1 || size_t(n) > r.offsets.size() || r.offsets[size_t(n - 1)] == 0) return std::string();
    return r.area.substr(r.offsets[size_t(n - 1)], length);
}

class LogicLoad : public GfsTest {
protected:
    // Writes `part` as the function's 'D' chain, opens it and runs the loader of `revision`
    // (getlgc55 at 4, getlgc otherwise) over a hand-made position table.
    LogicResult load(int revision, int nlgc, const std::string& part, int32_t areaSize = 4096,
                     const std::vector<int32_t>* positions = nullptr) {
        LogicResult r;
        const SessionEnd end = inSession([&] {
            GfsSetOwner("CUSTMAINT");
            ASSERT_EQ(GfsOpen('D', ' ', 'w'), 0);
            ASSERT_EQ(GfsPutBytes(part.data(), int(part.size())), 0);
            ASSERT_EQ(GfsClose(), 0);
            ASSERT_EQ(GfsOpen('D', ' ', 'r'), 0);
            fnl& f = threadContext().pGS->fnl;
            FnSpec& s = fnspec();
            s.rev_no = revision;
            s.nselem = kSystemElements;
            s.nelem = kOwnElements;
            s.nlgc = uint16_t(nlgc);
            std::vector<int32_t> postab(kSystemElements + kOwnElements);
            for (size_t i = 0; i < postab.size(); ++i) postab[i] = int32_t(1000 + i + 1);
            if (positions) postab = *positions;
            s.nelem = int32_t(postab.size()) - kSystemElements;
            s.postab = postab.data();
            specPositionsReset();
            std::vector<uint32_t> offsets(size_t(nlgc) + 1, 0xEEEEEEEEu);
            s.lgcblk = static_cast<unsigned char*>(baseAlloc(size_t(areaSize)));
            memset(s.lgcblk, 0, size_t(areaSize));
            s.lgcblkSize = areaSize;
            f.lgcbeg = s.lgcblk;
            f.lgcoffs = offsets.data();
            f.nlgc = nlgc;
            s.specalcp = reinterpret_cast<char*>(offsets.data());
            setErrorFlag(false);
            threadContext().pGS->genfileReadFailed = 0;
            r.answer = revision == 4 ? getlgc55() : getlgc();
            r.failed = errorFlag();
            r.readFailed = threadContext().pGS->genfileReadFailed;
            r.offsets.assign(offsets.begin(), offsets.begin() + nlgc);
            EXPECT_EQ(offsets[size_t(nlgc)], 0xEEEEEEEEu) << "written behind the offset table";
            r.area = bytesOf(s.lgcblk, size_t(s.lgcblkSize));
            r.areaSize = s.lgcblkSize;
            EXPECT_EQ(f.lgcbeg, s.lgcblk);
            if (!r.failed) {
                for (int i = 1; i <= nlgc; ++i) {
                    uint32_t at = 0;
                    memcpy(&at, s.lgcblk + 4 * nlgc + 4 * i, 4);
                    r.names.push_back(at < uint32_t(s.lgcblkSize) ? std::string(reinterpret_cast<char*>(s.lgcblk + at))
                                                                : std::string("?"));
                }
            }
            r.specalcpPastOffsets = s.specalcp == reinterpret_cast<char*>(offsets.data() + nlgc);
            baseFree(s.lgcblk);
            s.lgcblk = nullptr;
            s.lgcblkSize = 0;
            s.postab = nullptr;
            f.lgcbeg = nullptr;
            f.lgcoffs = nullptr;
        });
        r.trace = end.trace;
        return r;
    }

    // One block as block 1 of a function with one logic named "L".
    LogicResult loadBlock(int revision, const std::string& code) {
        return load(revision, 1, logicPart(revision, {{1, code}}, {"L"}));
    }

    static std::string logicPart(int revision, const std::vector<GenLogicBlock>& blocks,
                                 const std::vector<std::string>& names) {
        GenFunction f;
        f.revision = revision;
        f.nlgc = uint16_t(names.size());
        f.logic = blocks;
        f.logicNames = names;
        return genLogicPart(f);
    }
};

// ---- the writer's logic part, byte by byte -----------------------------------------------------

TEST(LogicPartWriter, ReproducesTheHandWrittenPartsOfBothLayouts) {
    GenFunction current;
    current.revision = 6;
    current.nlgc = 3;
    current.logic = {{2, hx("58 00 00 00 6B 0A")}, {1, ""}};
    current.logicNames = {"", "MAIN"};
    const std::string currentPart = chain({
        hex("00 02"),                 // block number 2 (16 bits)
        hex("00 06"),                 // length
        hex("58 00 00 00 6B"),        // lodn, a 32-bit position 107
        hex("0A"),                    // rtn
        hex("00 01"), hex("00 00"),   // block 1, length 0
        hex("00 00"),                 // end of the blocks
        hex("00"),                    // logic 1: an empty name
        hex("04"), fixtures::text("MAIN"),  // logic 2
        hex("00"),                    // logic 3: no name given, empty
    });
    EXPECT_EQ(spaced(genLogicPart(current)), spaced(currentPart));

    GenFunction old = current;
    old.revision = 4;
    old.logic = {{2, hx("58 00 6B 0A")}};
    const std::string oldPart = chain({
        hex("02"),                    // block number 2 (8 bits)
        hex("00 04"),                 // length
        hex("58 00 6B"),              // lodn, a 16-bit position 107
        hex("0A"),                    // rtn
        hex("00"),                    // end of the blocks (8 bits)
        hex("00"), hex("04"), fixtures::text("MAIN"), hex("00"),
    });
    EXPECT_EQ(spaced(genLogicPart(old)), spaced(oldPart));
}

// ---- the current layout, one block per opcode class ---------------------------------------------

struct ClassCase {
    const char* name;
    int revision;
    const char* stored;
    const char* loaded;
};

TEST_F(LogicLoad, EachOpcodeClassConvertsItsOperandsInPlace) {
    const ClassCase cases[] = {
        // no operand: swapBool, neg, rtn
        {"none", 6, "13 14 0A", "13 14 0A"},
        // jumps keep their offsets; lodn 107 before the brt is converted
        {"jump", 6, "03 00 03 0A", "03 00 03 0A"},
        {"jump behind an operand", 6, "58 00 00 00 6B 05 00 08 0A", "58 00 00 04 54 05 00 08 0A"},
        // afunc code 7, two arguments: 109 and the special system position 2 (index 1)
        {"built-in", 6, "0C 07 00 02 00 00 00 6D 00 00 00 02 0A", "0C 07 00 02 00 00 04 56 80 00 00 01 0A"},
        // proc code 200: two more bytes (00 05, not a count) before the count 1
        {"built-in 200", 6, "0B C8 00 05 00 01 00 00 00 6C 0A", "0B C8 00 05 00 01 00 00 04 55 0A"},
        // gproc block 3, argument position 10101 (argument 1: nselem + 1 with bit 31)
        {"global call", 6, "0F 03 00 01 00 00 27 75 0A", "0F 03 00 01 80 00 00 6B 0A"},
        // amethod 9, argument 1 subscripted (22101: nselem + 201) by 110
        {"method", 6, "1A 09 00 01 00 00 56 55 00 00 00 6E 0A", "1A 09 00 01 80 00 01 33 00 00 04 57 0A"},
        // aloc of 3: an array (4 bytes kept), a descriptor of argument 1 (high half, low half,
        // each little-endian), a number of 5 digits
        {"aloc", 6, "15 00 03 F0 00 00 05 30 0A F0 01 00 00 27 75 30 05 0A",
         "15 00 03 F0 00 00 05 30 0A F0 01 00 80 6B 00 30 05 0A"},
        // sbstr 107 from 108 for 109; movss 107 to 108 from 109 for 110
        {"substring 1", 6, "48 00 00 00 6B 00 00 00 6C 00 00 00 6D 0A",
         "48 00 00 04 54 00 00 04 55 00 00 04 56 0A"},
        {"substring 2", 6, "80 00 00 00 6B 00 00 00 6C 00 00 00 6D 00 00 00 6E 0A",
         "80 00 00 04 54 00 00 04 55 00 00 04 56 00 00 04 57 0A"},
        // lodn A[B[110]]: three words, the first two subscripted (12107, 12108)
        {"subscript chain", 6, "58 00 00 2F 4B 00 00 2F 4C 00 00 00 6E 0A",
         "58 80 00 04 54 80 00 04 55 00 00 04 57 0A"},
        // mov 107 to the special position 2
        {"two operands", 6, "84 00 00 00 6B 00 00 00 02 0A", "84 00 00 04 54 80 00 00 01 0A"},
        // a step table ending at 4 with the marker: the walk starts at 4 (100 is no opcode here)
        {"leading jump to 4", 6, "01 00 04 64 0A", "01 00 04 64 0A"},
        {"step table", 6, "01 00 07 05 00 07 64 58 00 00 00 6B 0A", "01 00 07 05 00 07 64 58 00 00 04 54 0A"},
        // the old CALLEXIT: a 32-bit operand (its high half 0) stays 96 with it
        {"callexit operand", 6, "60 00 00 00 6B 0A", "60 00 00 04 54 0A"},
        // revision 5: 26,200 behind the 96 is an operand (0x66580000, subscripted by 5) ...
        {"callexit 26200", 5, "60 66 58 00 00 00 00 00 05 0A", "60 E6 57 BA 7E 00 00 03 EE 0A"},
        // ... 26,201 is not: 24 is stored, and 66 starts the next instruction (objLoadPos)
        {"callexit 26201", 5, "60 66 59 00 00 00 00 00 00 6B 0A", "18 66 D8 FF BA 7E 00 00 04 54 0A"},
    };
    for (const ClassCase& c : cases) {
        const std::string stored = hx(c.stored);
        const LogicResult r = loadBlock(c.revision, stored);
        ASSERT_EQ(r.answer, 0) << c.name << "\n" << r.trace;
        EXPECT_FALSE(r.failed) << c.name;
        ASSERT_EQ(r.offsets.size(), 1u);
        EXPECT_EQ(r.offsets[0], 12u) << c.name;  // 8 x nlgc + 4
        EXPECT_EQ(spaced(codeOf(r, 1, stored.size())), spaced(hx(c.loaded))) << c.name;
        EXPECT_EQ(r.names, std::vector<std::string>{"L"}) << c.name;
    }
}

TEST_F(LogicLoad, AStepTableWithoutItsMarkerIsWalkedFromItsTargetThenRefused) {
    // The walk alone starts at the target 3 (the operand there is converted) ...
    std::string code = hx("01 00 03 58 00 00 00 6B 0A");
    std::string converted;
    const SessionEnd end = inSession([&] {
        FnSpec& s = fnspec();
        s.rev_no = 6;
        s.nselem = kSystemElements;
        s.nelem = kOwnElements;
        std::vector<int32_t> postab(kSystemElements + kOwnElements);
        for (size_t i = 0; i < postab.size(); ++i) postab[i] = int32_t(1000 + i + 1);
        s.postab = postab.data();
        std::vector<unsigned char> bytes(code.begin(), code.end());
        EXPECT_EQ(specConvertBlock(bytes.data(), int(bytes.size())), 0);
        converted = std::string(bytes.begin(), bytes.end());
        s.postab = nullptr;
    });
    EXPECT_EQ(spaced(converted), "01 00 03 58 00 00 04 54 0A");
    // ... but the interpreter runs only step tables that end with 100: the load refuses it.
    const LogicResult r = loadBlock(6, code);
    EXPECT_EQ(r.answer, -1);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.readFailed, 1);
}

TEST_F(LogicLoad, OffsetAndNameTablesOfSeveralBlocks) {
    // Three logics: block 2 first in the stream, block 1 of length 0, block 3 missing; names
    // "", "MAIN" and "X".
    const std::string b2 = hx("58 00 00 00 6B 0A");
    const LogicResult r = load(6, 3, logicPart(6, {{2, b2}, {1, ""}}, {"", "MAIN", "X"}));
    ASSERT_EQ(r.answer, 0) << r.trace;
    EXPECT_EQ(r.offsets, (std::vector<uint32_t>{0, 28, 0}));  // code from 8 x 3 + 4
    EXPECT_EQ(spaced(codeOf(r, 2, b2.size())), "58 00 00 04 54 0A");
    // The head (4 x nlgc + 4 bytes) stays zero; the name table's entries point behind the code.
    EXPECT_EQ(r.area.substr(0, 16), std::string(16, '\0'));
    uint32_t at[3];
    memcpy(at, r.area.data() + 16, 12);
    EXPECT_EQ(at[0], 34u);  // the empty name: a single NUL, a valid entry
    EXPECT_EQ(r.area[34], '\0');
    EXPECT_EQ(at[1], 35u);
    EXPECT_EQ(at[2], 40u);
    EXPECT_EQ(r.names, (std::vector<std::string>{"", "MAIN", "X"}));
    EXPECT_TRUE(r.specalcpPastOffsets);
}

// The logic assembler writes both forms of a program; the loader must turn the stored one into
// the other, over the position table the program's data image implies.
TEST_F(LogicLoad, TheAssemblersStoredFormLoadsAsItsMemoryForm) {
    std::vector<uint32_t> sysvartab(kSystemElements);
    for (int i = 0; i < kSystemElements; ++i) sysvartab[size_t(i)] = uint32_t(200 + 9 * i);
    lgcasm::Options options;
    options.dataBase = 5376;
    options.sysvartab = sysvartab.data();
    lgcasm::Program program;
    std::string error;
    ASSERT_TRUE(lgcasm::assemble(".var X num 10\n.var S str 20\n.var I num 4\n.array A num 5 3\n"
                                 ".block 1 \"MAIN\"\n"
                                 "  gotost I\n"
                                 "step 1:\n"
                                 "  lodn A[I]\n  add arg 2\n  strn X\n  sbstr S, I, I\n"
                                 "  movs S, S\n  loda @51\n  stra @12\n  lodn arg 3[I]\n"
                                 "  brt done\n  callexit1 X\n"
                                 "done:\n"
                                 "  rtn\n"
                                 ".block 3 \"SUB\"\n"
                                 "  incr I\n  rtn\n",
                                 options, &program, &error))
        << error;
    std::vector<int32_t> positions(sysvartab.begin(), sysvartab.end());
    for (const lgcasm::Var& v : program.vars) {
        if (int(positions.size()) < v.position) positions.resize(size_t(v.position), 0);
        positions[size_t(v.position - 1)] = v.word - 1;
    }
    const std::vector<unsigned char> section = program.storedSection();
    const LogicResult r =
        load(6, program.nlgc, std::string(section.begin(), section.end()), 4096, &positions);
    ASSERT_EQ(r.answer, 0) << r.trace;
    for (const auto& [n, memory] : program.memory) {
        EXPECT_EQ(spaced(codeOf(r, n, memory.size())), spaced(std::string(memory.begin(), memory.end()))) << n;
    }
    EXPECT_EQ(r.offsets[1], 0u);
    EXPECT_EQ(r.names, (std::vector<std::string>{"MAIN", "", "SUB"}));
}

// ---- revision 4 -------------------------------------------------------------------------------

TEST_F(LogicLoad, RevisionFourWidensOperandsAndMovesOffsets) {
    const ClassCase cases[] = {
        // a forward jump over lodn 107: 6 becomes 8
        {"forward", 4, "03 00 06 58 00 6B 0A", "03 00 08 58 00 00 04 54 0A"},
        // lodn 107, lodn 108, brf back to the second: 3 becomes 5
        {"backward", 4, "58 00 6B 58 00 6C 04 00 03 0A", "58 00 00 04 54 58 00 00 04 55 04 00 05 0A"},
        // a three-word chain (10107, 10108, 110) grows the block by 6 and the later target too
        {"chain", 4, "58 27 7B 27 7C 00 6E 03 00 0A 0A", "58 80 00 04 54 80 00 04 55 00 00 04 57 03 00 10 0A"},
        // a step table of one entry (target 7 = 4 + 3): the entry's 10 moves to 12
        {"step table", 4, "01 00 07 05 00 0A 64 58 00 6B 0A", "01 00 07 05 00 0C 64 58 00 00 04 54 0A"},
        // two entries (target 10 = 4 + 3 x 2): 13 and 16 move by the words before them, 1 and 2
        {"step table of 2", 4, "01 00 0A 03 00 0D 07 00 10 64 58 00 6B 58 00 6C 0A",
         "01 00 0A 03 00 0F 07 00 14 64 58 00 00 04 54 58 00 00 04 55 0A"},
        // 5001 is argument 1; 15001 argument 1 subscripted by 107
        {"arguments", 4, "58 13 89 58 3A 99 00 6B 0A", "58 80 00 00 6B 58 80 00 01 33 00 00 04 54 0A"},
    };
    for (const ClassCase& c : cases) {
        const LogicResult r = loadBlock(c.revision, hx(c.stored));
        ASSERT_EQ(r.answer, 0) << c.name << "\n" << r.trace;
        EXPECT_EQ(spaced(codeOf(r, 1, hx(c.loaded).size())), spaced(hx(c.loaded))) << c.name;
        EXPECT_EQ(r.names, std::vector<std::string>{"L"}) << c.name;
    }
}

TEST_F(LogicLoad, ARevisionFourBlockEqualsItsCurrentLayoutTwin) {
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "the expected halves are little-endian";
    // The same logic in both layouts: a br over everything to the rtn, aloc of a descriptor of
    // argument 1 and a number, proc 200 with one argument, CALLEXIT of argument 1, an operand-less
    // CALLEXIT before a mov, the rtn.
    const std::string old = chain({
        hex("03 00 1D"),                    //  0 br 29
        hex("15 00 02 F0 01 13 89 30 05"),  //  3 aloc 2: F001 5001, 3005
        hex("0B C8 00 05 00 01 00 6C"),     // 12 proc 200 (00 05), 1 argument: 108
        hex("60 13 89"),                    // 20 callexit-old 5001 (5001 + 3100 <= 26,200)
        hex("60"),                          // 23 callexit-old without operand (0x8400 > 26,200)
        hex("84 00 6B 00 6C"),              // 24 mov 107, 108
        hex("0A"),                          // 29 rtn
    });
    const std::string twin = chain({
        hex("03 00 27"),                          //  0 br 39
        hex("15 00 02 F0 01 00 00 1F A5 30 05"),  //  3 aloc 2: F001 8101, 3005
        hex("0B C8 00 05 00 01 00 00 00 6C"),     // 14 proc 200, 108
        hex("60 00 00 1F A5"),                    // 24 callexit-old 8101
        hex("60"),                                // 29 callexit-old without operand
        hex("84 00 00 00 6B 00 00 00 6C"),        // 30 mov 107, 108
        hex("0A"),                                // 39 rtn
    });
    const std::string loaded = chain({
        hex("03 00 27"),
        hex("15 00 02 F0 01 00 80 6B 00 30 05"),  // the descriptor as halves 0x8000, 0x006B
        hex("0B C8 00 05 00 01 00 00 04 55"),
        hex("60 80 00 00 6B"),
        hex("18"),                                // stored as callexit0
        hex("84 00 00 04 54 00 00 04 55"),
        hex("0A"),
    });
    const LogicResult widened = loadBlock(4, old);
    ASSERT_EQ(widened.answer, 0) << widened.trace;
    const LogicResult current = loadBlock(5, twin);
    ASSERT_EQ(current.answer, 0) << current.trace;
    EXPECT_EQ(spaced(codeOf(widened, 1, loaded.size())), spaced(loaded));
    EXPECT_EQ(spaced(codeOf(current, 1, loaded.size())), spaced(loaded));
}

TEST_F(LogicLoad, RevisionFourGrowsTheLogicAreaByHalfAndKeepsItsTables) {
    // Nine lodn and a rtn: 28 raw bytes widen to 46. A 64-byte area holds the head (12) and the
    // raw block but not the widened one with 16 bytes to spare: it grows once, to 96.
    std::string raw;
    std::string loaded;
    for (int i = 0; i < 9; ++i) {
        raw += hx("58 00 6B");
        loaded += hx("58 00 00 04 54");
    }
    raw += hx("0A");
    loaded += hx("0A");
    const LogicResult r = load(4, 1, logicPart(4, {{1, raw}}, {"M"}), 64);
    ASSERT_EQ(r.answer, 0) << r.trace;
    EXPECT_EQ(r.areaSize, 96);
    EXPECT_EQ(r.offsets, std::vector<uint32_t>{12});
    EXPECT_EQ(spaced(codeOf(r, 1, loaded.size())), spaced(loaded));
    EXPECT_EQ(r.names, std::vector<std::string>{"M"});
    EXPECT_EQ(r.area.substr(96 - 30), std::string(30, '\0'));  // the new space is zeroed
}

// ---- refused streams ---------------------------------------------------------------------------

TEST_F(LogicLoad, DamagedLogicStreamsFailWithBothFlags) {
    const std::string rtn = hx("0A");
    std::string tooWide;  // 10,922 lodn and a rtn: 32,767 bytes that widen to 54,611
    for (int i = 0; i < 10922; ++i) tooWide += hx("58 00 6B");
    tooWide += rtn;
    struct Case {
        const char* name;
        int revision;
        int nlgc;
        std::string part;
        int32_t areaSize;
    };
    const Case cases[] = {
        {"block number above nlgc", 6, 2, logicPart(6, {{3, rtn}}, {"A", "B"}), 4096},
        {"block number 0xFFFF", 6, 2, logicPart(6, {{0xFFFF, rtn}}, {"A", "B"}), 4096},
        {"revision 4 block number above nlgc", 4, 2, logicPart(4, {{3, rtn}}, {"A", "B"}), 4096},
        {"block above 32,767 bytes", 6, 1, logicPart(6, {{1, std::string(32768, '\x0A')}}, {"A"}), 70000},
        {"code beyond the logic area", 6, 1, logicPart(6, {{1, std::string(100, '\x13') + rtn}}, {"A"}), 64},
        {"name beyond the logic area", 6, 1, logicPart(6, {{1, rtn}}, {std::string(60, 'N')}), 64},
        {"cut operand", 6, 1, logicPart(6, {{1, hx("58 00 00")}}, {"A"}), 4096},
        {"cut aloc", 6, 1, logicPart(6, {{1, hx("15 00 02 F0 00 00")}}, {"A"}), 4096},
        {"revision 4 cut chain", 4, 1, logicPart(4, {{1, hx("58 27 7B")}}, {"A"}), 4096},
        {"jump outside the block", 6, 1, logicPart(6, {{1, hx("03 27 0F 0A")}}, {"A"}), 4096},
        {"last instruction no return", 6, 1, logicPart(6, {{1, hx("58 00 00 00 6B")}}, {"A"}), 4096},
        {"revision 4 block too wide", 4, 1, logicPart(4, {{1, tooWide}}, {"A"}), 140000},
    };
    for (const Case& c : cases) {
        const LogicResult r = load(c.revision, c.nlgc, c.part, c.areaSize);
        EXPECT_EQ(r.answer, -1) << c.name;
        EXPECT_TRUE(r.failed) << c.name;
        EXPECT_EQ(r.readFailed, 1) << c.name << "\n" << r.trace;
    }
}

TEST_F(LogicLoad, AStreamEndingInsideTheLogicFailsTheLoad) {
    const std::string full = logicPart(6, {{1, hx("58 00 00 00 6B 0A")}}, {"NAME"});
    for (size_t cut : {size_t(1), size_t(3), size_t(7), full.size() - 2}) {
        const LogicResult r = load(6, 1, full.substr(0, cut));
        EXPECT_EQ(r.answer, -1) << cut;
        EXPECT_TRUE(r.failed) << cut;
    }
}

// ---- whole loads -------------------------------------------------------------------------------

class LogicGtspec : public GfsTest {
protected:
    void SetUp() override {
        GfsTest::SetUp();
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {{"CUSTMAINT", {}}});
        writeRepoFile(zanpath, repoFileTable[RF_SECURITY], {});
        writeRepoFile(zanpath, repoFileTable[RF_VARDEF], {{"&RATE", {{1, repoText("7.25 PC")}}}});
    }

    struct Outcome {
        bool failed = false;
        int32_t readFailed = 0;
        std::vector<uint32_t> offsets;
        std::string code;            // block 1's first bytes
        std::vector<std::string> names;
        int32_t ownFirst = 0;        // the displacement of the first own element
        bool offsetsInSpecArea = false;
        std::string trace;
    };

    // Loads A1 (an update function) with `blocks` and `names` through gtspec; or, with `rawA`,
    // the raw chains of a function of `kind`. `hooks` go in around the load.
    Outcome run(const std::vector<GenLogicBlock>& blocks, const std::vector<std::string>& names, size_t codeBytes,
                const SpecLoaderNeighbours& extraHooks = {}, const std::string& rawA = "",
                const std::string& rawD = "", char kind = 'U', const std::function<void()>& before = {}) {
        if (!rawA.empty()) {
            writeGenfiles({gfsRecord("CUSTMAINT", 'A', ' ', 0, 0, rawA), gfsRecord("CUSTMAINT", 'D', ' ', 0, 0, rawD)});
        }
        GenFunction fn = fixtures::a1Function();
        fn.nlgc = uint16_t(names.size());
        fn.logic = blocks;
        fn.logicNames = names;
        for (const GenLogicBlock& b : blocks) fn.lgcsiz += int32_t(b.code.size());
        for (const std::string& n : names) fn.lgcnamsz = uint16_t(fn.lgcnamsz + n.size() + 1);
        Outcome o;
        thread_local int32_t tOwnFirst;
        const SessionEnd end = runSession("", [&] {
            prepareSessionData(0, nullptr, nullptr, true);
            fnl& f = threadContext().pGS->fnl;
            ZMStrAssignSz(f.cfunp, fn.name.c_str());
            ZMStrAssignSz(f.funp, fn.name.c_str());
            ASSERT_EQ(GfsInit(), 0);
            if (rawA.empty()) {
                ASSERT_EQ(writeGenfile(fn), 0);
            }
            FnSpec& s = fnspec();
            s.rev_no = fn.revision;
            s.nonScreen = kind != ' ';
            s.noFields = kind == 'U';
            s.extFormat = kind == 'D';
            rstwrk();
            setErrorFlag(false);
            threadContext().pGS->genfileReadFailed = 0;
            if (before) before();
            SpecLoaderNeighbours hooks = extraHooks;
            hooks.setcba = [] { tOwnFirst = fnspec().postab ? fnspec().postab[kSystemElements] : -1; };
            // The fixtures' functions use SQL but carry no 'J' records: their SQL load is
            // recorded only.
            if (!hooks.qgGnLdFunc)
                hooks.qgGnLdFunc = [](const char* name, int32_t, int32_t) {
                    specStandinLog().push_back(std::string("qgGnLdFunc ") + name);
                    return 0;
                };
            const SpecLoaderNeighbours saved = setSpecLoaderNeighbours(hooks);
            char* const sp = f.sp;
            try {
                gtspec(0);
            } catch (const LevelJump&) {
                ADD_FAILURE() << "a level jump left the loader";
            }
            EXPECT_EQ(f.sp, sp);
            setSpecLoaderNeighbours(saved);
            o.failed = fnspecLoadFailed();
            o.readFailed = threadContext().pGS->genfileReadFailed;
            o.ownFirst = tOwnFirst;
            if (!o.failed) {
                o.offsets.assign(f.lgcoffs, f.lgcoffs + f.nlgc);
                o.offsetsInSpecArea = reinterpret_cast<char*>(f.lgcoffs) >= s.specbeg &&
                                      reinterpret_cast<char*>(f.lgcoffs + f.nlgc) <= s.specalcp &&
                                      s.specalcp <= f.datap;
                if (o.offsets.size() && o.offsets[0]) o.code = bytesOf(f.lgcbeg + o.offsets[0], codeBytes);
                for (int i = 1; i <= f.nlgc; ++i) {
                    uint32_t at = 0;
                    memcpy(&at, f.lgcbeg + 4 * f.nlgc + 4 * i, 4);
                    o.names.push_back(reinterpret_cast<const char*>(f.lgcbeg + at));
                }
            }
        });
        o.trace = end.trace;
        return o;
    }
};

TEST_F(LogicGtspec, AFunctionsLogicLoadsBetweenItsToolbarAndItsParameters) {
    // lodn of A1's first element (position 107), then rtn; logic 2 has no code.
    const std::string code = hx("58 00 00 00 6B 0A");
    const Outcome o = run({{1, code}}, {"ENTRY", ""}, code.size());
    ASSERT_FALSE(o.failed) << o.trace;
    EXPECT_EQ(o.offsets, (std::vector<uint32_t>{20, 0}));
    ASSERT_GT(o.ownFirst, 0);
    const uint32_t ref = uint32_t(o.ownFirst + 1);
    std::string expected = hx("58");
    for (int shift = 24; shift >= 0; shift -= 8) expected += char(ref >> shift & 0xFF);
    expected += hx("0A");
    EXPECT_EQ(spaced(o.code), spaced(expected));
    EXPECT_EQ(o.names, (std::vector<std::string>{"ENTRY", ""}));
    EXPECT_TRUE(o.offsetsInSpecArea);
}

TEST_F(LogicGtspec, ARefusedLogicStreamFailsTheLoadWithBothFlags) {
    const Outcome o = run({{5, hx("0A")}}, {"ENTRY"}, 1);
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.readFailed, 1);
}

// ---- found by the loader's fuzz target ---------------------------------------------------------

// The FCB table block may have more offset slots than a load lays out (filcnt + 10); behind the
// load's slots the block holds its FCBs. The end of the load closes only the load's own slots:
// here slot 12 lies in the FCB of VARDEF, whose bytes must never be taken for an offset.
bool tSlotWritten = false;  // written on the session thread, read after it ended
TEST_F(LogicGtspec, TheEndOfALoadClosesOnlyTheSlotsItLaidOut) {
    SpecLoaderNeighbours hooks;
    hooks.loadMFCAndNumericProperties = [] {
        fnl& f = threadContext().pGS->fnl;
        tSlotWritten = false;
        if (!f.fcbtp || fcbLink(f.fcbtp)->slots <= 12) return -1;
        const uint32_t garbage = 0x0020FFFF;  // an odd offset far outside the table
        memcpy(f.fcbtp + 4 * 11, &garbage, 4);
        tSlotWritten = true;
        return -1;  // the load fails here, with the FCB storage in use
    };
    // A first load of a function with 40 files leaves a table block of at least 50 slots.
    const auto wideTable = [] {
        GenFunction wide = fixtures::a1Function();
        wide.filcnt = 40;
        wide.fnopt1 = 0;  // no generated SQL to load
        ASSERT_EQ(writeGenfile(wide), 0);
        fnspec().rev_no = wide.revision;
        gtspec(0);
        fnl& f = threadContext().pGS->fnl;
        EXPECT_FALSE(fnspecLoadFailed());
        EXPECT_GT(f.fcbtp ? fcbLink(f.fcbtp)->slots : 0, 12);
        ASSERT_EQ(writeGenfile(fixtures::a1Function()), 0);
        rstwrk();
        setErrorFlag(false);
    };
    const Outcome o = run({}, {}, 0, hooks, "", "", 'U', wideTable);
    if (!tSlotWritten) GTEST_SKIP() << "the session's FCB table has no slot 12";
    EXPECT_TRUE(o.failed);
}

// A break key part whose subscript word has bit 31 set of its own: the translation runs on to the
// terminator, which must stay inside the loader's buffer (seen under AddressSanitizer).
TEST_F(LogicGtspec, ABreakKeyPartWithAChainedSubscriptStaysInItsBuffer) {
    const std::string a = hx("4B 47 30 36 30 30 30 30 32 30 32 34 30 31 33 31 32 33 35 39 35 39 00 00 00 02 00 00 00 00 "
                             "00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 14 00 00 00 00 00 00 00 00 00 00 00 00 "
                             "00 00 00 00 00 FF FF 00 0A 30 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 01");
    const std::string d = hx("08 00 00 00 00 06 01 02 00 00 00 00 01 02 03 04 05 06 07 08 09 FF FF FF 00 00 00 00 00 00 "
                             "00 02 01 00 00 00 6C 00 00 0A 0B 00 00 00 00 00 00 00 33 01 05 54 6F 74 61 6C FF AA BB 12 "
                             "34 00 00 00 6B 00 00 00 6C 00 00 CF CF CF CF CF CF CF CF CF CF CF CF 00 00 77 FF FF FF FF "
                             "FF FF FF FF 00 00");
    const Outcome o = run({}, {}, 0, {}, a, d, 'R');
    EXPECT_TRUE(o.failed) << o.trace;
}

}  // namespace
}  // namespace kalvo::test
