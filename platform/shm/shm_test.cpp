/*
 * Runs the shared-memory and locking calls for real, with several mappings, threads and forked
 * children, and checks what the other side sees. The usual pattern is to set up one holder and
 * then let a second party collide with it or take over from it.
 */
#include "platform/shm/shm.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/support.h"

namespace {

using platform::shm::Segment;

class ShmTest : public kalvo::test::TempRootTest {};

TEST_F(ShmTest, NamesDependOnRunDirectoryOrInstance) {
    const std::string first = platform::shm::namespaceId();
    EXPECT_FALSE(first.empty());
    setenv("KALVO_RUN_DIR", path("other").c_str(), 1);
    EXPECT_NE(platform::shm::namespaceId(), first);
    setenv("KALVO_INSTANCE", "blue", 1);
    EXPECT_EQ(platform::shm::namespaceId(), "blue");
    EXPECT_EQ(platform::shm::segmentPath("X"), "/kalvo." + std::to_string(getuid()) + ".blue.X");
    // The environment belongs to the whole test process, so a leftover instance would override the
    // run directory in tests that follow.
    unsetenv("KALVO_INSTANCE");
}

TEST_F(ShmTest, SegmentsArePrivateAndCreatedOnce) {
    Segment a, b;
    ASSERT_EQ(platform::shm::createSegment("Seg", 8192, a), 0);
    EXPECT_EQ(platform::shm::createSegment("Seg", 8192, b), EEXIST);
    struct stat st;
    // On Linux shm_open names appear as files under /dev/shm, so the mode can be read there.
    ASSERT_EQ(stat(("/dev/shm" + platform::shm::segmentPath("Seg")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    static_cast<char*>(a.base)[100] = 7;
    ASSERT_EQ(platform::shm::openSegment("Seg", b), 0);
    EXPECT_EQ(b.size, 8192u);
    EXPECT_EQ(static_cast<char*>(b.base)[100], 7);
    platform::shm::unmapSegment(a);
    platform::shm::unmapSegment(b);
    EXPECT_EQ(platform::shm::removeSegment("Seg"), 0);
    EXPECT_EQ(platform::shm::openSegment("Seg", b), ENOENT);
}

TEST_F(ShmTest, FileLockExcludesThreadsOfOneProcess) {
    const int fd = platform::shm::lockFileExclusive("test.lock");
    ASSERT_GE(fd, 0);
    std::atomic<bool> got{false};
    std::thread other([&] {
        const int second = platform::shm::lockFileExclusive("test.lock");
        got = true;
        close(second);
    });
    // The pause gives the other thread time to reach the lock; got may turn true only once closing
    // fd releases it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got);
    close(fd);
    other.join();
    EXPECT_TRUE(got);
}

TEST_F(ShmTest, ZombiesAndReusedIdsAreNotAlive) {
    const platform::shm::ThreadTag& self = platform::shm::selfTag();
    EXPECT_TRUE(platform::shm::threadAlive(self.tid, self.startTime));
    EXPECT_FALSE(platform::shm::threadAlive(self.tid, self.startTime + 1)) << "another start time";
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Not reaped yet: a zombie.
    for (int i = 0; i < 500 && platform::shm::threadAlive(child, 0); ++i) usleep(2000);
    EXPECT_FALSE(platform::shm::threadAlive(child, 0));
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(platform::shm::threadAlive(child, 0));
    EXPECT_FALSE(platform::shm::threadAlive(0, 0));
}

TEST_F(ShmTest, RobustMutexOfADeadThreadIsTakenOver) {
    pthread_mutex_t m;
    ASSERT_EQ(platform::shm::initMutex(&m, true), 0);
    std::thread([&] { platform::shm::lockMutex(&m, true); }).join();  // ends holding it
    EXPECT_EQ(platform::shm::lockMutex(&m, false), platform::shm::Lock::OwnerDied);
    EXPECT_EQ(platform::shm::lockMutex(&m, false), platform::shm::Lock::Acquired) << "recursive";
    platform::shm::unlockMutex(&m);
    platform::shm::unlockMutex(&m);
    // Another thread has to take it: from this one a recursive lock would succeed even if one of
    // the two unlocks were missing.
    std::thread([&] {
        EXPECT_EQ(platform::shm::lockMutex(&m, false), platform::shm::Lock::Acquired);
        platform::shm::unlockMutex(&m);
    }).join();
}

}  // namespace
