// The function stack on a real session structure: the session host's stack, its check and its
// restart point, linked in as the server links them.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "kernel/base/base_test_util.h"
#include "kernel/base/fnstack.h"
#include "kernel/srck/context/base_links.h"
#include "kernel/srck/context/thread_context.h"

namespace {

class FnStack : public basetest::BaseTest {
protected:
    void SetUp() override {
        BaseTest::SetUp();
        linkBaseToSession();
        gs = initGlobalStructure();
        gs->fnl.workbase = gs->fnl.nextap = buffer;
        gs->fnl.blkend = gs->fnl.sp = buffer + sizeof buffer;
    }
    void TearDown() override {
        freeGlobalStructure();
        BaseTest::TearDown();
    }
    char* sp() const { return gs->fnl.sp; }
    // Pushes and answers the restart status, or 0 when the push returned.
    int pushStatus(const void* bytes, int n) {
        try {
            fnStackPush(bytes, n);
            return 0;
        } catch (const RestartException& restart) {
            return restart.status;
        }
    }

    GlobalStructure* gs = nullptr;
    alignas(8) char buffer[4096];
};

TEST_F(FnStack, PushesInTwoByteUnitsAndPopsInReverse) {
    char* top = sp();
    fnStackPush("hello", 5);
    EXPECT_EQ(top - sp(), 8);  // (5 + 3) / 2 = 4 units
    fnStackPush("ab", 2);
    EXPECT_EQ(top - sp(), 12);  // (2 + 3) / 2 = 2 units
    fnStackPush("", 0);
    EXPECT_EQ(top - sp(), 14);  // the size unit alone
    EXPECT_NE(fnStackPop(), nullptr);
    const void* ab = fnStackPop();
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(memcmp(ab, "ab", 2), 0);
    const void* hello = fnStackPop();
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(memcmp(hello, "hello", 5), 0);
    EXPECT_EQ(sp(), top);
    EXPECT_EQ(fnStackPop(), nullptr);  // nothing pushed
    EXPECT_EQ(sp(), top);
    EXPECT_TRUE(rec().errors.empty());
}

TEST_F(FnStack, AFullStackReportsAndRestarts) {
    // Leave room for a little less than the check's margin plus the block.
    gs->fnl.nextap = sp() - 100;
    const std::string big(64, 'x');
    EXPECT_EQ(pushStatus(big.data(), int(big.size())), 1);
    // The session's check empties the function stack as it restarts.
    EXPECT_EQ(sp(), gs->fnl.blkend);
}

TEST_F(FnStack, ABlockTooLargeForItsSizeUnitIsRefused) {
    // 131,068 bytes still fit 65,535 units; one more byte does not.
    EXPECT_EQ(pushStatus("", 131069), 1);
    ASSERT_EQ(rec().errors.size(), 1u);
    EXPECT_EQ(rec().errors[0].first, 902);
    EXPECT_EQ(pushStatus("", -1), 1);
    EXPECT_EQ(sp(), gs->fnl.blkend);  // nothing was pushed
}

TEST_F(FnStack, WithoutASessionThereIsNothingToPop) {
    freeGlobalStructure();
    EXPECT_EQ(fnStackPop(), nullptr);
    gs = initGlobalStructure();  // for TearDown
}

}  // namespace
