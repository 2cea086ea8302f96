// Operand references, call frames, the argument accessors and local variables.
#include <gtest/gtest.h>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/lgcharness.h"

namespace {

using lgctest::Harness;
using lgctest::jumped;
using lgctest::returned;

class LgcArgsTest : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from the function it stands in, so this helper has to be void.
    void load(const std::string& source) {
        std::string error;
        ASSERT_TRUE(h.load(source, &error)) << error;
    }
    // gtest builds a new fixture for each test, so data, blocks and reported errors start fresh
    // every time.
    Harness h;
};

// The three elements get the distinct values 10, 20 and 30, so the value that lands in X tells
// which element the subscript chose. Subscripts 0, 4 and -1 on a three-element array must all read
// 10 and report the array's name and the bad subscript.
TEST_F(LgcArgsTest, SubscriptsOutOfRangeReportError15AndTakeElementOne) {
    load(".array ARR num 5 3\n.var I num 5\n.var X num 5\n.block 1 \"001\"\n  lodn ARR[I]\n  strn X\n  rtn\n");
    unsigned char* first = h.value("ARR");
    // The word 6 bytes before element 0 holds the distance between elements in 16-bit words, which
    // is why the byte offset below is 2 * e * size.
    const int16_t size = int16_t(zmlayout::getUint16(first - 6));
    ZMStrBuffer<10> text;
    for (int e = 0; e < 3; ++e) {
        ZMStrAssignSz(text.get(), std::to_string(10 * (e + 1)).c_str());
        stoN(text.get(), reinterpret_cast<ZMNum*>(first + 2 * e * size));
    }
    struct Case {
        const char *sub, *value, *insert;
    } cases[] = {{"2", "20", nullptr}, {"3", "30", nullptr}, {"0", "10", "0"}, {"4", "10", "4"}, {"-1", "10", "-1"}};
    for (const Case& c : cases) {
        h.errors().clear();
        h.setNum("I", c.sub);
        EXPECT_EQ(h.run(1), returned());
        EXPECT_EQ(h.numText("X"), c.value) << c.sub;
        // A null insert marks an in-range subscript, which must leave the error list empty.
        if (!c.insert) {
            EXPECT_TRUE(h.errors().empty()) << c.sub;
            continue;
        }
        ASSERT_EQ(h.errors().size(), 1u) << c.sub;
        EXPECT_EQ(h.errors()[0].number, 15);
        EXPECT_EQ(h.errors()[0].inserts, (std::vector<std::string>{"ARR", c.insert}));
    }
}

// Block 1 is called without arguments, so its five locals take frame words 1 to 5 in the order of
// the aloc items. Built-in 98 collects their addresses while the block is still running, because
// the frame is released when it returns.
TEST_F(LgcArgsTest, LocalsLayOutByKind) {
    load(".var X num 5\n.block 1 \"001\"\n  aloc str 250, str 251, num 5, array 3 num 5, wstr 4\n"
         "  lodn arg 3\n  incr arg 3\n  proc 98\n  rtn\n");
    // Static, so that the handler can reach it without a capture.
    static std::vector<unsigned char*> words;
    // Handlers are set through free functions, not through the harness, so the previous one is
    // kept and put back for later tests.
    const LgcBuiltinHandler saved98 = lgcBuiltinHandler(98);
    lgcSetBuiltin(98, [](int) {
        words.clear();
        const fnl& f = *currentFnl();
        // lgcargs points at the argument count. The word before it leads back to the caller's
        // frame, as an offset from datap in 16-bit words, and the frame words themselves use the
        // same unit.
        const auto* frame = reinterpret_cast<const uint32_t*>(f.lgcargs);
        // The call's own frame holds no arguments; the caller's list leads to the block's frame.
        const auto* outer = reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(f.datap) + 2 * size_t(frame[-1]));
        for (int k = 1; k <= 5; ++k) words.push_back(reinterpret_cast<unsigned char*>(f.datap) + 2 * size_t(outer[k]));
    });
    char* before = h.level().nextap;
    EXPECT_EQ(h.callLogic(1, false), returned());
    lgcSetBuiltin(98, saved98);
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[1] - words[0], 256) << "a short string of 250 takes 254 bytes, then the 8-byte alignment";
    EXPECT_EQ(words[1][0], 251) << "251 takes the long form";
    // The slot header is the 16-bit word just before the value. The string type is 0, so only the
    // local and long-form bits show here.
    EXPECT_EQ(zmlayout::getUint16(words[1] - 2), kSlotLocal | kSlotLongForm);
    EXPECT_EQ(words[2] - words[1], 24);
    EXPECT_EQ(zmlayout::getUint16(words[2] - 2), kSlotLocal | kSlotTypeNumber);
    EXPECT_EQ(words[2][0], 5);
    EXPECT_EQ(words[2][1], 1) << "incr of frame word 3 worked on a fresh zero";
    EXPECT_EQ(zmlayout::getUint16(words[3] - 4), 3u) << "element count";
    EXPECT_EQ(zmlayout::getUint16(words[3] - 6), 5u) << "elements 10 bytes (5 words) apart";
    EXPECT_EQ(zmlayout::getUint16(words[4] - 2), kSlotLocal | kSlotTypeWide);
    EXPECT_EQ(h.level().nextap, before) << "the locals die with the block";
}

// Locals grow upward from nextap and may not pass sp. With 600 bytes between them, two strings of
// 250 fit at 256 bytes each, but the third would bring the total to 768.
TEST_F(LgcArgsTest, LocalsThatDoNotFitAbort) {
    load(".block 1 \"001\"\n  aloc str 250, str 250, str 250\n  rtn\n");
    fnl& f = h.level();
    char* nextap = f.nextap;
    char* sp = f.sp;
    f.sp = f.nextap + 600;
    EXPECT_EQ(h.callLogic(1, false), jumped(LevelJump::kAbort, 1));
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{902});
    // The aborted block must give back the space its frame and first locals had already taken.
    EXPECT_EQ(f.nextap, nextap);
    f.sp = sp;
}

// Covers a call without arguments, a call with a variable, a system variable and a string, and a
// global logic that passes its own argument on. Addresses are compared as text by their low 24
// bits.
TEST_F(LgcArgsTest, FramesOfCalls) {
    load(".var X num 5\n.var S str 10\n.block 1 \"001\"\n  proc 97\n  proc 96, X, @51, S\n  gproc 2, X\n  rtn\n"
         ".block 2 \"GLOBAL\"\n  proc 96, arg 1\n  incr arg 1\n  rtn\n");
    static std::vector<std::string> seen;
    // The vector is static and would keep entries from an earlier run in the same process.
    seen.clear();
    const LgcBuiltinHandler saved97 = lgcBuiltinHandler(97);
    lgcSetBuiltin(97, [](int) {
        const uint32_t* frame = reinterpret_cast<const uint32_t*>(currentFnl()->lgcargs);
        seen.push_back("count " + std::to_string(frame[0]));
        // Asking for an argument beyond the count yields the number accumulator, not an error.
        seen.push_back(lgcGetArg(1) == reinterpret_cast<unsigned char*>(sysNacc()) ? "nacc" : "other");
    });
    const LgcBuiltinHandler saved96 = lgcBuiltinHandler(96);
    lgcSetBuiltin(96, [](int) {
        const uint32_t* frame = reinterpret_cast<const uint32_t*>(currentFnl()->lgcargs);
        std::string line = "args " + std::to_string(frame[0]);
        for (uint32_t k = 1; k <= frame[0]; ++k) line += " " + std::to_string(uintptr_t(lgcGetArg(int(k))) & 0xFFFFFF);
        seen.push_back(line);
    });
    const std::string x = std::to_string(uintptr_t(h.value("X")) & 0xFFFFFF);
    const std::string sacc = std::to_string(uintptr_t(lstrSacc()) & 0xFFFFFF);
    const std::string s = std::to_string(uintptr_t(h.value("S")) & 0xFFFFFF);
    fnl& f = h.level();
    unsigned char* args = f.lgcargs;
    char* nextap = f.nextap;
    EXPECT_EQ(h.run(1), returned());
    lgcSetBuiltin(96, saved96);
    lgcSetBuiltin(97, saved97);
    // The last entry shows that arg 1 inside block 2 resolves to the address of X itself, not to a
    // copy or to the frame word.
    EXPECT_EQ(seen, (std::vector<std::string>{"count 0", "nacc", "args 3 " + x + " " + sacc + " " + s, "args 1 " + x}));
    EXPECT_EQ(h.numText("X"), "1") << "the global logic's frame word 1 is the caller's X";
    EXPECT_EQ(f.lgcargs, args);
    EXPECT_EQ(f.nextap, nextap);
}

// A frame for four arguments needs the link word, the count and four references, 6 * 4 = 24 bytes,
// but only 20 are free. The frame is built before the handler is looked up, so the abort comes
// first.
TEST_F(LgcArgsTest, FullFrameAborts) {
    load(".var X num 5\n.block 1 \"001\"\n  proc 96, X, X, X, X\n  rtn\n");
    fnl& f = h.level();
    char* sp = f.sp;
    f.sp = f.nextap + 20;
    EXPECT_EQ(h.run(1), jumped(LevelJump::kAbort, 1));
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{902});
    f.sp = sp;
}

// Short arguments are accepted for @SACC and for S. The refusal needs @SACC to be long at the
// moment the handler asks, which takes some arranging because each call first returns it to its
// short home.
TEST_F(LgcArgsTest, ShortArgumentsRefuseLongStrings) {
    load(".var S str 10\n.block 1 \"001\"\n  proc 95, @51\n  proc 95, S\n  rtn\n");
    const LgcBuiltinHandler saved95 = lgcBuiltinHandler(95);
    lgcSetBuiltin(95, [](int) { lgcShortArg(1); });
    EXPECT_EQ(h.run(1), returned());
    // @SACC grown into its long form is refused.
    ZMStr* sacc = lstrSacc();
    // 300 bytes exceed the 250 a short string can hold, so the assignment forces the long form.
    std::string big(300, 'x');
    lstrAssignN(sacc, big.data(), int(big.size()));
    ASSERT_TRUE(zmlayout::strIsLong(lstrSacc()));
    lstrSaccHome();
    h.errors().clear();
    EXPECT_EQ(h.run(1), returned()) << "a call starts on @SACC's short home";
    load(".var S str 10\n.block 1 \"001\"\n  loda S\n  proc 95, @51\n  rtn\n");
    lstrAssignN(lstrSacc(), big.data(), int(big.size()));
    lgcSetBuiltin(95, [](int) {
        // Growing @SACC before the run is not enough, since the call resets it. The handler
        // therefore grows it itself, after the frame is built and just before asking for the
        // argument.
        lstrAssignN(lstrSacc(), std::string(300, 'y').data(), 300);
        lgcShortArg(1);
    });
    EXPECT_EQ(h.run(1), jumped(LevelJump::kFunctionExit, 2));
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{711});
    lgcSetBuiltin(95, saved95);
}

// ENABLE and DISABLE (built-ins 4 and 3) from logic: every argument a switch bit, 98 left alone,
// 102 mirrored into @DTFMT, a bit beyond the level's 448 refused.
TEST_F(LgcArgsTest, EnableAndDisableSetTheLevelsSwitchBits) {
    // The level has switch bits 0 to 447, so 448 is the first number out of range.
    load(".lit B7 num 4 7\n.lit B98 num 4 98\n.lit B100 num 4 100\n.lit B102 num 4 102\n.lit BIG num 4 448\n"
         ".block 1 \"001\"\n  proc 4, B100, B98, B102\n  rtn\n"
         ".block 2 \"002\"\n  proc 3, B7, B100, B102\n  rtn\n"
         ".block 3 \"003\"\n  proc 4, BIG\n  rtn\n");
    fnl& f = h.level();
    // Cleared first, so that finding it clear after ENABLE proves the bit was skipped.
    fnlSetBit(f, 98, false);
    EXPECT_EQ(h.run(1), returned());
    EXPECT_TRUE(fnlBit(f, 100));
    EXPECT_TRUE(fnlBit(f, 102));
    EXPECT_FALSE(fnlBit(f, 98)) << "bit 98 is skipped";
    EXPECT_EQ(Ntoi(sysVarNum(SV_DTFMT)), 1);
    // Bit 7 is set by hand because block 1 does not enable it; 100 and 102 are still set from the
    // first run.
    fnlSetBit(f, 7, true);
    EXPECT_EQ(h.run(2), returned());
    for (int bit : {7, 100, 102}) EXPECT_FALSE(fnlBit(f, bit)) << bit;
    EXPECT_EQ(Ntoi(sysVarNum(SV_DTFMT)), 0);
    EXPECT_TRUE(h.errors().empty());
    EXPECT_EQ(h.run(3), jumped(LevelJump::kFunctionExit, 2));
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{711});
}

}  // namespace
