#include "platform/apc/apc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace apc = platform::apc;

namespace {

thread_local int tCalls = 0;
std::atomic<int> gRanOn{0};

void countCall(uintptr_t argument) {
    ++tCalls;
    gRanOn = int(argument);
}

}  // namespace

// A call queued from another thread runs on the owner, in its wait, and ends the wait early.
TEST(ApcQueue, CallRunsOnOwnerDuringAlertableWait) {
    apc::QueueRef own = apc::currentQueue();
    std::thread other([own] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(apc::apcQueue(own, countCall, 7));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(apc::alertableWait(5000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    other.join();
    EXPECT_EQ(tCalls, 1);
    EXPECT_EQ(gRanOn.load(), 7);
    EXPECT_EQ(apc::alertableWait(0), 0);
}

TEST(ApcQueue, TimeoutAndBadArguments) {
    EXPECT_EQ(apc::alertableWait(30), 0);
    EXPECT_FALSE(apc::apcQueue(nullptr, countCall, 1));
    EXPECT_FALSE(apc::apcQueue(apc::currentQueue(), nullptr, 1));
}

// A queue kept beyond its thread's end takes calls that never run and is freed with the last
// reference.
TEST(ApcQueue, QueueOutlivesItsThread) {
    apc::QueueRef kept;
    std::thread([&kept] { kept = apc::currentQueue(); }).join();
    tCalls = 0;
    EXPECT_TRUE(apc::apcQueue(kept, countCall, 1));
    EXPECT_EQ(tCalls, 0);
    kept.reset();
}
