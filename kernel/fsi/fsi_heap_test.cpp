/*
 * Drives the FSI heap through sessions started with a given fsi trace level, then compares the
 * trace text and the counters with what each scenario should leave. Level 11 gives a checked
 * session and 10 a plain one. Several tests reach behind the user pointer on purpose, so they
 * depend on the 8-byte header and the guard directly after the user area.
 */
#include <stdlib.h>

#include "kernel/fsi/fsi_test_util.h"

namespace kalvo::test {
namespace {

using FsiHeap = FsiTest;

// Formats with %p as the heap's trace lines do, so the text can be searched for literally.
std::string pointerText(const void* p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

TEST_F(FsiHeap, CheckedModeReportsAnOverrunAtFree) {
    startSession("kalvo.virtualMachine.trace.level.fsi=11\n");
    ASSERT_TRUE(fsHeapCounters().checked);
    char* p = nullptr;
    ASSERT_EQ(fsMalloc(&p, 10), 0);
    memset(p, 'x', 11);  // one byte into the guard
    fsFree(p);
    const std::string text = myTrace();
    EXPECT_NE(text.find("Memory overrun detected for address " + pointerText(p) + ", size 10."),
              std::string::npos)
        << text;
    EXPECT_EQ(fsHeapCounters().inUse, 0u);
}

TEST_F(FsiHeap, RaisingTheLevelLaterWarnsOnceAndStaysUnchecked) {
    startSession("kalvo.virtualMachine.trace.level.fsi=10\n");
    // Raised after the session has fixed its mode, so the blocks below stay plain while the
    // warning condition becomes true.
    TrLevels()[TR_AREA_FSI] = 12;
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(fsMalloc(&a, 8), 0);
    ASSERT_EQ(fsMalloc(&b, 8), 0);
    EXPECT_FALSE(fsHeapCounters().checked);
    // Plain allocations are not counted at all.
    EXPECT_EQ(fsHeapCounters().mallocs, 0u);
    fsFree(a);
    fsFree(b);
    // Two allocations and two frees each check the mode, yet only the first call writes the line.
    EXPECT_EQ(countMatchingLines(myTrace(), "FSI Heap tracing cannot be dyanmically enabled"), 1);
}

TEST_F(FsiHeap, SessionEndReportsUnfreedBlocks) {
    startSession("kalvo.virtualMachine.trace.level.fsi=11\n");
    void* blocks[3] = {};
    for (void*& b : blocks) ASSERT_EQ(fsMalloc(&b, 100), 0);
    fsFree(blocks[0]);
    fsFree(blocks[1]);
    // Three blocks of 100 bytes less two freed leave 100 bytes and counts of 3 against 2. The call
    // also switches checked mode off, so fsFree can no longer take the last block.
    traceEnd();
    const std::string text = myTrace();
    EXPECT_NE(text.find("Total no.of mallocs (3) does not match the total no.of frees (2)."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("100 bytes of memory remain unfreed."), std::string::npos);
    free(static_cast<char*>(blocks[2]) - 8);  // the checked block starts at its header
}

TEST_F(FsiHeap, DamagedSizeIsReportedAndNotReleased) {
    startSession("kalvo.virtualMachine.trace.level.fsi=11\n");
    char* p = nullptr;
    ASSERT_EQ(fsMalloc(&p, 16), 0);
    int32_t saved;
    memcpy(&saved, p - 8, 4);
    const int32_t damaged = -1;
    memcpy(p - 8, &damaged, 4);
    fsFree(p);
    EXPECT_NE(
        myTrace().find("Attempt to free invalid pointer address " + pointerText(p) + ", size -1."),
        std::string::npos);
    EXPECT_EQ(fsHeapCounters().frees, 0u);
    EXPECT_EQ(fsHeapCounters().inUse, 16u);
    char* q = p;
    EXPECT_EQ(fsRealloc(&q, 32), FS_EMEMORY);  // a realloc of it is refused too
    EXPECT_EQ(q, p);
    // With the true size back, the block is plausible again and the 16 bytes can be released.
    memcpy(p - 8, &saved, 4);
    fsFree(p);
    EXPECT_EQ(fsHeapCounters().inUse, 0u);
}

// The sizes lie above 65535, so a counter or stored size cut to 16 bits would show up here.
TEST_F(FsiHeap, LargeAmountsAreCountedExactly) {
    startSession("kalvo.virtualMachine.trace.level.fsi=11\n");
    char* big = nullptr;
    char* other = nullptr;
    ASSERT_EQ(fsMalloc(&big, 70000), 0);
    ASSERT_EQ(fsMalloc(&other, 100), 0);
    memset(big, 1, 70000);
    ASSERT_EQ(fsRealloc(&big, 140000), 0);
    EXPECT_EQ(big[69999], 1);
    // 70000 + 100 - 70000 + 140000 = 140100, which is also the peak.
    EXPECT_EQ(fsHeapCounters().inUse, 140100u);
    fsFree(big);
    fsFree(other);
    const FsHeapCounters c = fsHeapCounters();
    EXPECT_EQ(c.inUse, 0u);
    EXPECT_EQ(c.peak, 140100u);
    EXPECT_EQ(c.mallocs, c.frees);
    EXPECT_EQ(myTrace().find("Attempt to free invalid pointer"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
