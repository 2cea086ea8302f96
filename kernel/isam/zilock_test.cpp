/*
 * Tries the engine's mutexes, page locks and configuration lock with rival threads and with rival
 * processes that are killed or stopped. A holder is known by its thread id and a mutex lets its
 * own holder in again, so a rival has to be another thread or process. A call that may block runs
 * on a helper thread that raises a flag when it is through: the test sees the flag stay down for a
 * short pause, lets the lock go or kills its holder, and then waits for the flag. Probe processes
 * print "ready" before the test goes on, so the lock is already taken when the rival asks for it.
 */
#include "kernel/isam/zilock.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "kernel/isam/zitest_fixture.h"

namespace {

using namespace std::chrono_literals;

class IsamLock : public IsamTest {
protected:
    // The engine has to be up before a test body runs: the bodies use mutexes 5 and 7 and page
    // buffers 0 to 3 directly, and these lie in its shared segments.
    void SetUp() override {
        IsamTest::SetUp();
        ASSERT_EQ(zitest::startEngine(), 0);
    }
    // A formatted file with 10-byte keys; both pages on disk.
    ZICATALOG* newFile(const std::string& name = "data.zan") {
        filePath = makeFile(name, "");
        ZICATALOG* file = zitest::catalogFile(filePath);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value; callers check for nullptr instead.
        EXPECT_NE(file, nullptr);
        if (file) {
            EXPECT_EQ(zitest::formatFile(file), 0);
        }
        return file;
    }
    // Runs `body` on its own thread; the flag tells whether it finished.
    std::thread async(std::atomic<bool>& done, std::function<void()> body) {
        // Cleared before the thread exists, so a body that ends at once can't have its result
        // overwritten, and one flag can serve several rounds. The flag is held by reference and
        // must outlive the thread; the body is copied.
        done = false;
        return std::thread([&done, body] {
            body();
            done = true;
        });
    }
    static bool eventually(const std::atomic<bool>& flag, std::chrono::milliseconds limit = 5s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
        // Read once more after the limit, so a thread that finished during the last sleep still
        // counts.
        return flag;
    }
    std::string filePath;
};

TEST_F(IsamLock, MutexIsRecursiveAndOnlyTheHolderReleases) {
    ZILOCK lock;
    ASSERT_EQ(ziLockInit(&lock, 5), 0);
    // Indexes run from 0, so the count itself is the first one beyond the table.
    EXPECT_EQ(ziLockInit(&lock, ziMutexCount()), -1);
    ASSERT_EQ(ziLockInit(&lock, 5), 0);
    ASSERT_EQ(ziLockAcquire(&lock, 1), 1);
    ASSERT_EQ(ziLockAcquire(&lock, 1), 1);
    ziLockRelease(&lock);
    EXPECT_EQ(lock.recursion, 1);
    EXPECT_EQ(lock.nOwner, platform::shm::selfTid());

    int tried = -1;
    std::thread([&] {
        ziLockRelease(&lock);  // not the holder: nothing happens
        tried = ziLockAcquire(&lock, 0);
    }).join();
    EXPECT_EQ(tried, 0);
    EXPECT_EQ(lock.recursion, 1);
    EXPECT_EQ(lock.contentions, 1);
    // Failed tries count too: two holds by this thread and the other thread's refused try make 3,
    // of which that one try is the contention.
    EXPECT_EQ(lock.acquisitions, 3);

    ziLockRelease(&lock);
    EXPECT_EQ(lock.nOwner, -1);
    std::thread([&] {
        tried = ziLockAcquire(&lock, 0);
        ziLockRelease(&lock);
    }).join();
    EXPECT_EQ(tried, 1);
    EXPECT_EQ(ziLockClose(&lock), 0);
    EXPECT_EQ(ziLockAcquire(&lock, 0), 0) << "a closed mutex";
}

TEST_F(IsamLock, MutexOfAKilledProcessGoesToTheNextTaker) {
    std::string out;
    const pid_t holder = probe({"mutex", "7"}, &out);
    ASSERT_NE(out.find("ready"), std::string::npos) << out;
    ZILOCK lock;
    ASSERT_EQ(ziLockInit(&lock, 7), 0);
    // The refusal shows that the other process really holds the mutex; without it the wait below
    // would prove nothing.
    EXPECT_EQ(ziLockAcquire(&lock, 0), 0);
    std::atomic<bool> got;
    std::thread waiter = async(got, [&] { ziLockAcquire(&lock, 1); });
    kill(holder, SIGKILL);
    EXPECT_TRUE(eventually(got));
    waiter.join();
    EXPECT_EQ(lock.recursion, 1);
    ziLockRelease(&lock);
    kalvo::test::waitProgram(holder, 5000);
}

TEST_F(IsamLock, WriterWaitsForEveryReader) {
    ZIPAGELOCK* page = &ziBufferAt(0)->lock;
    std::atomic<bool> r1Go{false}, r2Go{false}, writerIn{false};
    std::atomic<int> readers{0};
    auto reader = [&](std::atomic<bool>& go) {
        pageLockAcquire(page, ZI_LOCK_SHARED, 1);
        // Counted only once the shared hold is there, so two readers counted means that both are
        // inside before the writer starts.
        ++readers;
        while (!go) std::this_thread::sleep_for(1ms);
        pageLockOp(page, ZI_LOCK_SHARED);
    };
    std::thread t1(reader, std::ref(r1Go)), t2(reader, std::ref(r2Go));
    while (readers < 2) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(page->flags & ZIPL_SHARED, ZIPL_SHARED);
    std::thread writer = async(writerIn, [&] { pageLockAcquire(page, ZI_LOCK_EXCLUSIVE, 1); });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writerIn);
    r1Go = true;
    t1.join();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writerIn) << "one reader still holds the page";
    r2Go = true;
    t2.join();
    EXPECT_TRUE(eventually(writerIn));
    writer.join();
    // ZIPL_ANY masks all four state bits, so exactly 0x1000 also shows that neither the readers'
    // 0x2000 nor the waiting mark 0x8000 was left behind.
    EXPECT_EQ(page->flags & ZIPL_ANY, ZIPL_EXCLUSIVE);
}

TEST_F(IsamLock, AWaitingWriterIsNotStarvedByOneThatTakesThePageAgainAndAgain) {
    // Thread A takes the page, lets it go and takes it again at once, as one change after
    // another does with page 0; B waits for it meanwhile (the page writer does). B must come in
    // after a few of A's turns, not whenever it happens to wake between two of them.
    ZIPAGELOCK* page = &ziBufferAt(2)->lock;
    std::atomic<bool> stop{false}, bWaits{false}, bIn{false};
    std::atomic<int> turnsWhileBWaits{0};
    std::thread a([&] {
        while (!stop) {
            pageLockAcquire(page, ZI_LOCK_EXCLUSIVE, 1);
            // A turn taken while another thread is counted waiting.
            if (bWaits && !bIn && (__atomic_load_n(&page->flags, __ATOMIC_SEQ_CST) & ZIPL_ACQUIRING)) ++turnsWhileBWaits;
            std::this_thread::sleep_for(200us);
            pageLockOp(page, ZI_LOCK_EXCLUSIVE);
        }
    });
    std::this_thread::sleep_for(10ms);
    for (int round = 0; round < 5; ++round) {
        turnsWhileBWaits = 0;
        std::thread b = async(bIn, [&] {
            bWaits = true;
            pageLockAcquire(page, ZI_LOCK_EXCLUSIVE, 1);
            pageLockOp(page, ZI_LOCK_EXCLUSIVE);
        });
        EXPECT_TRUE(eventually(bIn, 5s));
        b.join();
        bWaits = false;
        // Ten turns of at least 200 us each leave B about 2 ms or more to wake up and come in.
        EXPECT_LE(turnsWhileBWaits.load(), 10) << "round " << round;
    }
    stop = true;
    a.join();
}

TEST_F(IsamLock, DowngradeKeepsThePageFromWriters) {
    ZIPAGELOCK* page = &ziBufferAt(3)->lock;
    EXPECT_EQ(pageLockDowngrade(page), 0) << "not held exclusively";
    ASSERT_EQ(pageLockAcquire(page, ZI_LOCK_EXCLUSIVE, 1), 1);
    ASSERT_EQ(pageLockDowngrade(page), 1);
    EXPECT_EQ(page->flags & ZIPL_ANY, ZIPL_SHARED);
    EXPECT_EQ(page->nHolder, -1);
    int shared = -1, exclusive = -1;
    std::thread([&] {
        shared = pageLockAcquire(page, ZI_LOCK_SHARED, 0);
        // Given back before the exclusive try, so that only the downgraded hold of the main thread
        // can be what refuses it.
        pageLockOp(page, ZI_LOCK_SHARED);
        exclusive = pageLockAcquire(page, ZI_LOCK_EXCLUSIVE, 0);
    }).join();
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(exclusive, 0);
    // Released as shared: after the downgrade there is no exclusive hold left to release.
    pageLockOp(page, ZI_LOCK_SHARED);
    EXPECT_EQ(page->flags & ZIPL_ANY, 0);
}

TEST_F(IsamLock, TriesFailWhileAWriterHolds) {
    ZIPAGELOCK* page = &ziBufferAt(1)->lock;
    ASSERT_EQ(pageLockAcquire(page, ZI_LOCK_EXCLUSIVE, 1), 1);
    const uint16_t flags = page->flags;
    int shared = -1, exclusive = -1;
    std::thread([&] {
        shared = pageLockAcquire(page, ZI_LOCK_SHARED, 0);
        exclusive = pageLockAcquire(page, ZI_LOCK_EXCLUSIVE, 0);
        pageLockOp(page, ZI_LOCK_EXCLUSIVE);  // not the holder: nothing happens
    }).join();
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(exclusive, 0);
    // The whole word is compared: a refused try may not leave a waiting mark behind, which would
    // hold back others for nobody.
    EXPECT_EQ(page->flags, flags);
    EXPECT_EQ(page->nHolder, platform::shm::selfTid());
    pageLockOp(page, ZI_LOCK_EXCLUSIVE);
    EXPECT_EQ(page->flags & ZIPL_ANY, 0);
    EXPECT_EQ(pageLockAcquire(page, ZI_LOCK_PIN, 0), 1);
    EXPECT_EQ(page->flags & ZIPL_ANY, ZIPL_PINNED);
}

TEST_F(IsamLock, HoldsOfKilledProcessesAreTakenBack) {
    ZICATALOG* file = newFile();
    ASSERT_NE(file, nullptr);
    // Key byte of the leaf's sentinel, 0xFF on disk.
    const std::string at = std::to_string(ZI_PAGE_HEADER + 2);
    for (const char* type : {"1", "2"}) {
        SCOPED_TRACE(type);
        std::string out;
        std::vector<std::string> args = {"page", filePath, "1", type};
        if (type[0] == '2') args.insert(args.end(), {at, "65"});  // a writer dies mid-change
        const pid_t holder = probe(args, &out);
        ASSERT_NE(out.find("ready"), std::string::npos) << out;
        ZIBUFFER* b = nullptr;
        std::atomic<bool> got;
        std::thread writer = async(got, [&] { pagebuffOpen(file, 1, ZI_LOCK_EXCLUSIVE, &b); });
        // Longer than the 100 ms or so after which a waiter looks for dead holders, so a live
        // holder has to survive that look.
        std::this_thread::sleep_for(150ms);
        EXPECT_FALSE(got);
        killAndReap(holder);
        EXPECT_TRUE(eventually(got));
        writer.join();
        ASSERT_NE(b, nullptr);
        // This tells most for type 2: the dead writer had changed this byte in the shared buffer,
        // so 0xFF can only come back if that image was dropped and the page read again.
        EXPECT_EQ(b->image[ZI_PAGE_HEADER + 2], 0xFF) << "the disk image, not the dead writer's";
        pageLockOp(&b->lock, ZI_LOCK_EXCLUSIVE);
    }
}

TEST_F(IsamLock, StoppedHolderKeepsItsLock) {
    ZICATALOG* file = newFile();
    ASSERT_NE(file, nullptr);
    std::string out;
    const pid_t holder = probe({"page", filePath, "1", "2"}, &out);
    ASSERT_NE(out.find("ready"), std::string::npos) << out;
    kill(holder, SIGSTOP);
    ZIBUFFER* b = nullptr;
    std::atomic<bool> got;
    std::thread waiter = async(got, [&] { pagebuffOpen(file, 1, ZI_LOCK_SHARED, &b); });
    // Several times the waiter's 100 ms, so being stopped must not be taken for being dead; a
    // stopped process still has its thread ids.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(got) << "a stopped holder is alive";
    kill(holder, SIGCONT);
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(got);
    killAndReap(holder);
    EXPECT_TRUE(eventually(got));
    waiter.join();
    pageLockOp(&b->lock, ZI_LOCK_SHARED);
}

TEST_F(IsamLock, SecondStarterWaitsForTheConfigurationLock) {
    std::string out;
    const pid_t first = probe({"cfglock"}, &out);
    ASSERT_NE(out.find("ready"), std::string::npos) << out;
    const std::string log = path("second.log");
    const pid_t second = kalvo::test::spawnProgram(KALVO_BIN_zishm_probe, {"cfgwait"}, {}, log);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(kalvo::test::readFile(log).find("got"), std::string::npos);
    // The lock belongs to the open file description, which the system closes when the process
    // dies, so no clean-up by the first starter is needed.
    kill(first, SIGKILL);
    EXPECT_NE(waitForText(log, "got", 1000).find("got"), std::string::npos);
    kalvo::test::waitProgram(second, 5000);
    kalvo::test::waitProgram(first, 5000);
}

}  // namespace
