/*
 * Checks the life of a session's global structure and the margins of its function stack. Each test
 * that needs a structure makes one with initGlobalStructure and gives it back with
 * freeGlobalStructure, because the thread's context outlives the single test. The stack tests
 * point the level's stack fields at a local buffer, so that the free space is known to the byte.
 * The table of initialisers is shared by the whole process, so the test that replaces its entries
 * puts the defaults back.
 */
#include "kernel/srck/context/thread_context.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <utility>

#include <string>
#include <vector>

#include "kernel/base/zmstr.h"

namespace {

// Builds the string from the stored length and does not look for a terminator.
std::string text(const ZMStr* s) {
    return std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s)));
}

// A session structure with a function stack of `size` bytes over a local buffer.
class FunctionStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        gs = initGlobalStructure();
        // Starts with an empty stack: nextap at the low end and sp at the high end leave 4096
        // bytes free.
        gs->fnl.workbase = gs->fnl.nextap = buffer;
        gs->fnl.blkend = gs->fnl.sp = buffer + sizeof buffer;
    }
    void TearDown() override { freeGlobalStructure(); }
    long freeBytes() const { return long(gs->fnl.sp - gs->fnl.nextap); }
    GlobalStructure* gs = nullptr;
    alignas(8) char buffer[4096];
};

}  // namespace

TEST(SessionGlobalStructure, NewStructureHoldsTheDefaults) {
    GlobalStructure* gs = initGlobalStructure();
    ASSERT_EQ(threadContext().pGS, gs);
    EXPECT_EQ(text(gs->readQueueFunction.get()), "READQUE");
    EXPECT_EQ(text(gs->writeQueueFunction.get()), "WRITEQUE");
    const std::pair<const char*, int> versions[] = {
        {"8.0000000", 6}, {"7.0000000", 5}, {"6.0000000", 5}, {"5.5000", 4}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(text(gs->versions[i].version.get()), versions[i].first);
        EXPECT_EQ(gs->versions[i].revision, versions[i].second);
    }
    // The fifth entry is the end mark that setDefaults leaves untouched.
    EXPECT_EQ(gs->versions[4].revision, 0);
    EXPECT_EQ(gs->moneySymbol, '$');
    EXPECT_EQ(gs->guiMode, 1);
    EXPECT_EQ(gs->batchOutput, 1);
    EXPECT_EQ(gs->clientOutputSocket, 1);
    EXPECT_STREQ(kernelVersionText(), "9.50.14 (9.50.14.0) PR");
    freeGlobalStructure();
    EXPECT_EQ(threadContext().pGS, nullptr);
}

namespace {
// Filled by the recorders; the position in the vector shows when a step ran.
std::vector<int> gOrder;
template <int N>
void recordStep(GlobalStructure*) {
    gOrder.push_back(N);
}
template <int... N>
void installRecorders(std::integer_sequence<int, N...>) {
    (setGlobalInitStep(N + 1, recordStep<N + 1>), ...);
}
}  // namespace

TEST(SessionGlobalStructure, InitialisersRunInOrder) {
    // The sequence counts from 0 to 35, and the helper adds one to get steps 1 to 36.
    installRecorders(std::make_integer_sequence<int, kGlobalInitSteps>{});
    EXPECT_EQ(setGlobalInitStep(0, nullptr), -1);
    EXPECT_EQ(setGlobalInitStep(37, nullptr), -1);
    initGlobalStructure();
    std::vector<int> expected;
    for (int i = 1; i <= kGlobalInitSteps; ++i) expected.push_back(i);
    EXPECT_EQ(gOrder, expected);
    freeGlobalStructure();
    // Null brings back the defaults; otherwise later tests would run the recorders instead of the
    // real steps.
    for (int i = 1; i <= kGlobalInitSteps; ++i) setGlobalInitStep(i, nullptr);
}

TEST(SessionGlobalStructure, FunctionLevelCounter) {
    initGlobalStructure();
    EXPECT_EQ(fnLevel('I'), -1);
    EXPECT_EQ(fnLevel('N'), 0);
    EXPECT_EQ(fnLevel('N'), 1);
    // An unknown command only reads the counter.
    EXPECT_EQ(fnLevel('?'), 1);
    EXPECT_EQ(fnLevel('P'), 0);
    freeGlobalStructure();
}

TEST(SessionGlobalStructure, PropertyAccessorsAcceptNull) {
    EXPECT_EQ(getGenPropList(nullptr), nullptr);
    EXPECT_EQ(getPrpStrList(nullptr), nullptr);
    EXPECT_EQ(prpStrListOwned(nullptr), 0);
    EXPECT_EQ(getTaskParmBuf(nullptr), nullptr);
    GlobalStructure* gs = initGlobalStructure();
    int marker = 0;
    gsSetGenPropList(&marker);
    gsSetSoftCount(3);
    EXPECT_EQ(getGenPropList(gs), &marker);
    EXPECT_EQ(prpStrListOwned(gs), 3);
    // A new structure has no task parameter buffer, so the copy is refused.
    EXPECT_EQ(copyTaskParm(0, "x", 1), -1);
    freeGlobalStructure();
}

// The margins: silent when 315 bytes stay beyond the request, served with a trace between 65 and
// 315, out of memory below 65.
TEST_F(FunctionStackTest, CheckmemMargins) {
    struct Case {
        long freeAfterRequest;
        bool served;
    };
    const Case cases[] = {{315, true}, {314, true}, {65, true}, {64, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeAfterRequest);
        // An even request, so that rounding does not move the margin.
        gs->fnl.nextap = buffer + c.freeAfterRequest % 2;
        const int request = int(freeBytes() - c.freeAfterRequest);
        // checkmem only sets this flag and never clears it, so each case must start from 0.
        threadContext().outOfMemory = 0;
        char* result = checkmem(request, 0, 901);
        EXPECT_EQ(result != nullptr, c.served);
        EXPECT_EQ(threadContext().outOfMemory, c.served ? 0 : 1);
    }
}

TEST_F(FunctionStackTest, AbortResetsTheStackAndThrowsRestartOne) {
    gs->fnl.nextap = buffer + 100;
    gs->fnl.sp = buffer + 200;
    try {
        // 100 bytes are free, but 64 plus the margin of 65 needs 129, so the abort path runs.
        checkmem(64, 1, 902);
        FAIL() << "no restart";
    } catch (const RestartException& restart) {
        EXPECT_EQ(restart.status, 1);
    }
    EXPECT_EQ(gs->fnl.sp, gs->fnl.blkend);
    EXPECT_EQ(gs->fnl.nextap, gs->fnl.workbase);
}

TEST_F(FunctionStackTest, StackAllocIsEightAligned) {
    for (int bytes : {1, 3, 7, 8, 13}) {
        char* saved = nullptr;
        char* before = gs->fnl.sp;
        char* p = fnStackAlloc(bytes, &saved, 0, 901);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(saved, before);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_GE(before - p, bytes);
        // Rounding to even adds at most 1 byte and alignment at most 7, so a block takes no more
        // than bytes + 8. One byte asked from an aligned sp takes 8.
        EXPECT_LT(before - p, bytes + 9);
        // Gives the block back, so each size starts from the same aligned end of the buffer.
        setsp(saved);
        EXPECT_EQ(gs->fnl.sp, before);
    }
}
