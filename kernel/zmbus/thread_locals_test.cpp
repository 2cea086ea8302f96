/*
 * Checks how the per-thread slots accept, refuse, replace and release objects, the configuration
 * slot included. Cases that need empty slots or a thread's end run in a short-lived thread and
 * join it, so the clean-up at exit is over before the test goes on. Memory from malloc may be left
 * to that clean-up; the address of a local variable must be taken out first, because a slot
 * without a release function hands its object to free().
 */
#include <errno.h>
#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>

#include "kernel/config/config.h"
#include "kernel/zmbus/zmbus.h"

namespace {

TEST(ThreadSlots, SetRefusesAnOccupiedSlotAndNullClearsIt) {
    std::thread([] {
        int first = 1, second = 2;
        EXPECT_EQ(thSetThreadLocals(TH_SLOT_MESSAGE, &first), 1);
        EXPECT_EQ(thSetThreadLocals(TH_SLOT_MESSAGE, &second), 0);
        EXPECT_EQ(thGetThreadLocal(TH_SLOT_MESSAGE), &first);
        // Null is accepted on an occupied slot, and here it also keeps a stack address away from
        // the clean-up at thread exit.
        EXPECT_EQ(thSetThreadLocals(TH_SLOT_MESSAGE, nullptr), 1);
        EXPECT_EQ(thGetThreadLocal(TH_SLOT_MESSAGE), nullptr);
    }).join();
}

TEST(ThreadSlots, SlotsOutsideOneToTenAreRefused) {
    int object = 0;
    for (int slot : {0, 11, -1}) {
        EXPECT_EQ(thGetThreadLocal(slot), nullptr) << slot;
        EXPECT_EQ(thSetThreadLocals(slot, &object), 0) << slot;
    }
    errno = 1234;
    thGetThreadLocal(3);
    EXPECT_EQ(errno, 1234);
}

TEST(ThreadSlots, ThreadsSeeOnlyTheirOwnObjects) {
    int mine = 0;
    ASSERT_EQ(thSetThreadLocals(9, &mine), 1);
    std::thread([] { EXPECT_EQ(thGetThreadLocal(9), nullptr); }).join();
    EXPECT_EQ(thGetThreadLocal(9), &mine);
    thSetThreadLocals(9, nullptr);
}

TEST(ThreadSlots, ConfigurationSlotAnswersTheThreadsManager) {
    std::thread([] {
        EXPECT_EQ(thGetThreadLocal(TH_SLOT_CONFIG), nullptr);
        configManager* cm = getConfigManager();
        EXPECT_EQ(thGetThreadLocal(TH_SLOT_CONFIG), cm);
        EXPECT_EQ(thSetThreadLocals(TH_SLOT_CONFIG, cm), 0);
        thTermThreadLocals();
        EXPECT_EQ(currentConfigManager(), nullptr);
    }).join();
}

// Run under LeakSanitizer: whatever a thread leaves in its slots is released when it ends.
TEST(ThreadSlots, EndingThreadReleasesItsObjects) {
    std::thread([] {
        getConfigManager();
        ASSERT_EQ(thSetThreadLocals(3, malloc(64)), 1);
        evtInit();
    }).join();
    std::thread([] {
        ASSERT_EQ(thSetThreadLocals(3, malloc(64)), 1);
        // Empties the slots early, so the clean-up at thread exit finds slot 3 null and does not
        // free the block again.
        thTermThreadLocals();
        EXPECT_EQ(thGetThreadLocal(3), nullptr);
    }).join();
}

int gReleased = 0;
void countRelease(void* p) {
    ++gReleased;
    free(p);
}

TEST(ThreadSlots, OwnersReleaseFunctionIsUsed) {
    ASSERT_EQ(thSetReleaseFunction(10, countRelease), 1);
    std::thread([] { thSetThreadLocals(10, malloc(8)); }).join();
    std::thread([] {
        thSetThreadLocals(10, malloc(8));
        thTermThreadLocals();
    }).join();
    // One release comes from a thread's exit and one from thTermThreadLocals; releasing either
    // object twice would give 3.
    EXPECT_EQ(gReleased, 2);
    // Release functions are process-wide, so slot 10 is put back to plain free().
    thSetReleaseFunction(10, nullptr);
}

TEST(ThreadSlots, ReplaceSwapsEveryMatchingSlot) {
    std::thread([] {
        int a = 0, b = 0;
        thSetThreadLocals(3, &a);
        thSetThreadLocals(9, &a);
        EXPECT_EQ(thReplaceThreadLocal(&a, &b), 2);
        EXPECT_EQ(thGetThreadLocal(3), &b);
        EXPECT_EQ(thGetThreadLocal(9), &b);
        thSetThreadLocals(3, nullptr);
        thSetThreadLocals(9, nullptr);
    }).join();
}

}  // namespace
