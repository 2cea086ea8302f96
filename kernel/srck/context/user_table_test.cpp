/*
 * Exercises the user table through its public calls, with the real timer thread running beside
 * each test. An entry belongs to the thread that registers it, so the tests register on threads of
 * their own and do the own-entry checks there, while lookups, kills and counts come from the main
 * thread. Each test gets a fresh table, which also clears the kill-all state that an earlier test
 * may have left. Session ids keep rising from test to test, so they are compared with one another
 * and not with fixed numbers.
 */
#include "kernel/srck/context/user_table.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel/srck/context/thread_context.h"
#include "tests/support/support.h"

namespace {

class UserTableTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ASSERT_EQ(UTBAllocUserTable(4000), 0);
    }
    void TearDown() override {
        UTBFreeUserTable();
        TempRootTest::TearDown();
    }
    // Takes an entry on a thread of its own (an entry belongs to its thread).
    static int allocOnThread(const char* host) {
        // The thread ends right after registering, but its entry stays in use until UTBFreeUser or
        // the end of the table.
        int id = 0;
        std::thread([&] { id = UTBAllocUser(1, host, -1); }).join();
        return id;
    }
    static void counts(int* current, int* high) { UTBCounts(nullptr, current, high); }
};

}  // namespace

TEST_F(UserTableTest, SecondTableIsRefused) { EXPECT_EQ(UTBAllocUserTable(10), -1); }

TEST_F(UserTableTest, FreedEntriesAreReusedFromTheStart) {
    const int a = allocOnThread("127.0.0.1");
    const int b = allocOnThread("10.0.0.2");
    const int c = allocOnThread(nullptr);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    // Freed out of order, from a thread that owns none of them; high must still stay at 3.
    for (int id : {b, a, c}) EXPECT_EQ(UTBFreeUser(id), 0);
    int current = -1, high = -1;
    counts(&current, &high);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(high, 3);
    const int d = allocOnThread("10.0.0.4");
    EXPECT_EQ(d, c + 1);
    counts(&current, &high);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(high, 3);
    UserBlock* first = UTBGetUserEntry(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sessionId, d);
    EXPECT_EQ(UTBNextUser(first), nullptr);
}

// The stop's sweep lists the entries under the table's lock; a session that was accepted before
// the stop but registers after the sweep must not start its logon unkilled.
TEST_F(UserTableTest, ASessionRegisteringAfterTheStopsSweepIsKilled) {
    // The table is empty, so this returns at once and leaves just the kill-all state behind.
    EXPECT_EQ(UTBKillAllAndWait(0), 0);
    bool killedAtBirth = false;
    std::thread([&] {
        UTBAllocUser(2, "127.0.0.1", -1);
        // Asked on the registering thread, because UTBIsKilled looks at the caller's own entry.
        killedAtBirth = UTBIsKilled() == 1;
    }).join();
    EXPECT_TRUE(killedAtBirth);
}

TEST_F(UserTableTest, UnknownIdsAnswerMinusOne) {
    EXPECT_EQ(UTBFreeUser(12345), -1);
    EXPECT_EQ(UTBKillUser(12345), -1);
    EXPECT_EQ(UTBSetBroadcast(12345), -1);
    EXPECT_EQ(UTBGetUserEntry(12345), nullptr);
}

TEST_F(UserTableTest, TableFullGivesNoEntryAndSettersDoNothing) {
    std::thread([] {
        for (int i = 0; i < 4000; ++i) ASSERT_GT(UTBAllocUser(1, "10.0.0.1", -1), 0);
        // The thread still points to its last entry; clearing that shows that a refused
        // registration leaves no entry behind.
        threadContext().userEntry = nullptr;
        EXPECT_EQ(UTBAllocUser(1, "10.0.0.1", -1), -1);
        EXPECT_EQ(threadContext().userEntry, nullptr);
        UTBSetStatus(2, "running");
        UTBSetFunctionName("F", 0);
        EXPECT_EQ(UTBIsKilled(), 0);
        EXPECT_EQ(UTBClearTimer(), 0);
    }).join();
    int current = 0;
    counts(&current, nullptr);
    EXPECT_EQ(current, 4000);
}

TEST_F(UserTableTest, LoopbackClientShowsThisMachine) {
    const int id = allocOnThread("127.0.0.1");
    UserBlock* e = UTBGetUserEntry(id);
    ASSERT_NE(e, nullptr);
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    // hostName has 30 bytes, so at most 29 characters of the machine's name remain.
    EXPECT_EQ(std::string(e->hostName), std::string(name).substr(0, 29));
    EXPECT_STRNE(e->hostId, "");
    const int batch = allocOnThread(nullptr);
    EXPECT_STREQ(UTBGetUserEntry(batch)->hostId, "BATCH");
}

TEST_F(UserTableTest, OwnSettersCutTheirTexts) {
    std::thread([] {
        ASSERT_GT(UTBAllocUser(1, "10.0.0.1", -1), 0);
        UTBSetStatus(4, "a status text that is longer than twenty-nine characters");
        UTBSetFunctionName("MAIN", 0);
        UTBSetFunctionName("CALLED", 1);
        UTBSetUserIds("ABCD", nullptr);
        UserBlock* own = UTBGetUserEntry(-1);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(strlen(own->statusText), 29u);
        EXPECT_STREQ(own->functionName, "MAIN");
        EXPECT_STREQ(own->calledFunctionName, "CALLED");
        EXPECT_STREQ(own->coDiv, "ABC");
        UTBSetFunctionName("NEXT", 0);
        EXPECT_STREQ(own->calledFunctionName, "");
    }).join();
}

namespace {
std::atomic<void*> gBrokenArgument{nullptr};
int recordBreak(void* argument) {
    gBrokenArgument = argument;
    return 0;
}
}  // namespace

// A killed session's timer breaks its statement through the break that start-up installs,
// called from the timer's thread with the timer's argument.
TEST_F(UserTableTest, AKilledSessionsTimerBreaksThroughTheInstalledBreak) {
    UTBSetOracleBreak(recordBreak);
    // Only the address matters: it has to come back unchanged as the argument of the break.
    static int connectionSlot = 0;
    std::atomic<int> id{0};
    std::atomic<bool> armed{false}, done{false};
    std::thread session([&] {
        id = UTBAllocUser(1, "127.0.0.1", -1);
        // The second timeout of 100 keeps the timer from firing again during the test.
        UTBSetTimer(1, 100, nullptr, "ORDERS", "busy", &connectionSlot);
        armed = true;
        while (!done) usleep(10000);
        UTBClearTimer();
    });
    while (!armed) usleep(1000);
    EXPECT_EQ(UTBKillUser(id), 0);
    // A timeout of 1 fires at a difference of 2 whole seconds. The background thread may have made
    // the break by then, in which case the pass below finds nothing due.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    std::thread([] { UTBCheckTimers(); }).join();
    EXPECT_EQ(gBrokenArgument.load(), static_cast<void*>(&connectionSlot));
    done = true;
    session.join();
    EXPECT_EQ(UTBFreeUser(id), 0);
    // Back to the built-in break, so that later tests do not reach recordBreak.
    UTBSetOracleBreak(nullptr);
}
