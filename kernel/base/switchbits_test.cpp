/*
 * Checks that switch numbers map onto single bits of the running level, that numbers outside 0 to
 * 751 change nothing, and that the error flag and decimal-comma mark share that storage. The
 * fixture makes a zeroed level current before each test and unsets it afterwards. The sb calls and
 * the thread-state accessors find the level through that pointer, so a value set by one side is
 * read back by the other.
 */
#include "kernel/base/switchbits.h"

#include <gtest/gtest.h>

#include "kernel/base/fnl.h"
#include "kernel/base/thread_state.h"

namespace {

class SwitchBitsTest : public ::testing::Test {
protected:
    void SetUp() override { setCurrentFnl(&level); }
    void TearDown() override { setCurrentFnl(nullptr); }
    fnl level{};
};

TEST_F(SwitchBitsTest, EveryNumberReachesItsOwnBit) {
    for (int n : {0, 96, 139, 280, 342, 480, 495, 496, 751}) {
        sbSet(n);
        EXPECT_TRUE(sbTest(n)) << n;
        // Comparing the whole byte shows that no neighbouring bit was touched: 495 must be bit 7
        // of byte 61, and 496 bit 0 of byte 62.
        EXPECT_EQ(level.bits[n / 8], 1u << (n % 8)) << n;
        sbClear(n);
        EXPECT_FALSE(sbTest(n)) << n;
    }
}

TEST_F(SwitchBitsTest, NumbersOutsideTheBitsAreRefused) {
    const fnl before = level;
    for (int n : {-1, 752, 10000}) {
        sbSet(n);
        EXPECT_FALSE(sbTest(n)) << n;
    }
    EXPECT_EQ(memcmp(&before, &level, sizeof level), 0);
}

TEST_F(SwitchBitsTest, RangesLandOnTheirGroups) {
    EXPECT_EQ(sbDisplayMode(4), 308);
    EXPECT_EQ(sbLsOption(0, 7), SB_KEY_READ);
    EXPECT_EQ(sbLsOption(5, 7), 399);
    EXPECT_EQ(sbFieldFlag(47), 447);
    EXPECT_EQ(sbLsVisited(255), 751);
    EXPECT_EQ(SB_FULL_FUNCTION_SQL, 480);
}

// The conversions' error flag and decimal-comma mark are bits 96 and 103 of the running level.
TEST_F(SwitchBitsTest, ErrorFlagAndDecimalCommaAreLevelBits) {
    setErrorFlag(true);
    EXPECT_TRUE(sbTest(SB_ERROR));
    sbClear(SB_ERROR);
    EXPECT_FALSE(errorFlag());
    sbSet(SB_DECIMAL_COMMA);
    EXPECT_TRUE(decimalCommaMode());
    setDecimalCommaMode(false);
    EXPECT_FALSE(sbTest(SB_DECIMAL_COMMA));
    // Without a running level each thread keeps its own marks.
    setCurrentFnl(nullptr);
    setErrorFlag(true);
    EXPECT_TRUE(errorFlag());
    setErrorFlag(false);
    EXPECT_FALSE(sbTest(SB_ERROR));
}

}  // namespace
