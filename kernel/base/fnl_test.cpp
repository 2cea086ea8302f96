// The level record's switch bits, its jump points and the system-variable slots it leads to.
#include "kernel/base/fnl.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kernel/base/layout.h"
#include "kernel/base/sysvars.h"

namespace {

// Bit n sits in byte n / 8 under mask 1 << (n % 8): 0 and 7 together make 0x81 in byte 0, 96 is
// the lowest bit of byte 12, and 751 is the top bit of byte 93.
TEST(FunctionLevel, SwitchBitsReachTheVisitedLsBits) {
    fnl level{};
    for (int n : {0, 7, 96, 480, 751}) {
        EXPECT_FALSE(fnlBit(level, n));
        fnlSetBit(level, n, true);
        EXPECT_TRUE(fnlBit(level, n)) << n;
    }
    EXPECT_EQ(level.bits[0], 0x81);
    EXPECT_EQ(level.bits[12], 0x01);
    EXPECT_EQ(level.bits[93], 0x80);
    fnlSetBit(level, 7, false);
    EXPECT_EQ(level.bits[0], 0x01);
    // Outside the bits nothing is touched or set.
    fnlSetBit(level, 752, true);
    fnlSetBit(level, -1, true);
    EXPECT_FALSE(fnlBit(level, 752));
    EXPECT_FALSE(fnlBit(level, -1));
}

// LevelJump must stay outside the std::exception family, so that an ordinary handler between the
// throw and the jump point cannot swallow it.
TEST(FunctionLevel, ALevelJumpPassesHandlersOfStandardExceptions) {
    fnl level{};
    setCurrentFnl(&level);
    bool standard = false, jumped = false;
    try {
        // Declared inside the outer try, so unwinding destroys the point before the LevelJump
        // handler runs.
        JumpPoint point(LevelJump::kAbort);
        try {
            levelJump(LevelJump::kAbort, 903);
        } catch (const std::exception&) {
            standard = true;
        }
    } catch (const LevelJump& j) {
        jumped = j.kind == LevelJump::kAbort && j.value == 903;
    }
    EXPECT_FALSE(standard);
    EXPECT_TRUE(jumped);
    EXPECT_FALSE(jumpArmed(LevelJump::kAbort)) << "the point went with its scope";
    // The level is a local, so the current pointer is cleared before it would dangle into the next
    // test.
    setCurrentFnl(nullptr);
}

TEST(FunctionLevel, JumpPointsNestAndRestore) {
    fnl level{};
    setCurrentFnl(&level);
    {
        JumpPoint outer(LevelJump::kFunctionExit);
        EXPECT_TRUE(jumpArmed(LevelJump::kFunctionExit));
        {
            // A second point of an armed kind has to put back the state it found, not simply
            // disarm the kind.
            JumpPoint inner(LevelJump::kFunctionExit);
            JumpPoint abort(LevelJump::kAbort);
            EXPECT_TRUE(jumpArmed(LevelJump::kAbort));
        }
        EXPECT_TRUE(jumpArmed(LevelJump::kFunctionExit)) << "the outer point is still armed";
        EXPECT_FALSE(jumpArmed(LevelJump::kAbort));
    }
    EXPECT_EQ(level.jumpsArmed, 0u);
    setCurrentFnl(nullptr);
    JumpPoint none(LevelJump::kAbort);  // without a level: nothing to arm
    EXPECT_FALSE(jumpArmed(LevelJump::kAbort));
}

// Table entries count two-byte words from datap, so 8, 16 and 20 lead to bytes 16, 32 and 40. Each
// slot opens with a type word (3 number, 0 string, 2 wide string) and its value follows two bytes
// later.
TEST(SystemVariableSlots, SlotsComeFromTheLevelsTable) {
    EXPECT_EQ(sysVarSlot(1), nullptr) << "no level";
    alignas(8) unsigned char area[64] = {};
    fnl level{};
    // Table and slots share one buffer: the table takes bytes 0 to 11, the first slot starts at
    // 16.
    level.datap = reinterpret_cast<char*>(area);
    level.sysvartab = reinterpret_cast<uint32_t*>(area);
    // Three variables: a number at word 8, a string at word 16, a wide string at word 20.
    const uint32_t words[3] = {8, 16, 20};
    memcpy(area, words, sizeof words);
    zmlayout::putUint16(area + 16, 3);
    zmlayout::numInit(area + 18, 5);
    zmlayout::putUint16(area + 32, 0);
    zmlayout::strInitShort(area + 34, 4);
    zmlayout::putUint16(area + 40, 2);
    // Capacity of three characters; the length byte after it is already zero.
    area[42] = 3;
    setCurrentFnl(&level);
    EXPECT_EQ(sysVarSlot(1), nullptr) << "no count set";
    // The count bounds the index: 1 to 3 find a slot, 0 and 4 give null.
    setSysVarCount(3);
    EXPECT_EQ(sysVarSlot(1), area + 16);
    EXPECT_EQ(sysVarNum(1), reinterpret_cast<ZMNum*>(area + 18));
    EXPECT_EQ(sysVarStr(1), nullptr);
    EXPECT_EQ(sysVarStr(2), reinterpret_cast<ZMStr*>(area + 34));
    EXPECT_EQ(sysVarNum(2), nullptr);
    EXPECT_EQ(sysVarWStr(3), reinterpret_cast<ZMWStr*>(area + 42));
    EXPECT_EQ(sysVarSlot(4), nullptr);
    EXPECT_EQ(sysVarSlot(0), nullptr);
    setSysVarCount(0);
    setCurrentFnl(nullptr);
}

}  // namespace
