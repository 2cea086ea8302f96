// Reads through the files' maps: pages outside the pool read without taking a buffer, a file that
// another process makes grow under its readers, one that another process truncates under them
// (errors, never a bus error), a page that another process writes again and again while it is read
// from the map (never seen half written), and a file the process cannot map (read as before).
//
// The other processes are forked before this one starts its engine (it has no threads then) and
// report through memory both map.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/isam/zimap.h"
#include "kernel/isam/zitest_fixture.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKey = 10;

std::string keyOf(int n) {
    char k[16];
    snprintf(k, sizeof k, "K%09d", n);
    return k;
}
// Record n: its key, then filler up to `length`, all one letter.
std::string recordOf(int n, int length, char fill) {
    std::string r = keyOf(n);
    r.resize(static_cast<size_t>(length), fill);
    return r;
}
char fillOf(int n) { return static_cast<char>('a' + n % 26); }
int numberOf(const char* rec) { return atoi(std::string(rec + 1, 9).c_str()); }

// What the processes of a test tell each other, in memory both map.
struct Shared {
    std::atomic<int> stage{0};
    std::atomic<int> failures{0};
};

class MapTest : public IsamTest {
protected:
    void SetUp() override {
        IsamTest::SetUp();
        void* block = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(block, MAP_FAILED);
        shared_ = new (block) Shared;
    }
    void TearDown() override {
        ziCleanup();
        ziShutdown();
        IsamTest::TearDown();
        munmap(shared_, sizeof(Shared));
    }

    // Forks a process that runs `body` (its answer is the exit status). Call before this process
    // starts its engine.
    template <typename F>
    pid_t fork(F body) {
        const pid_t pid = ::fork();
        if (pid == 0) _exit(body());
        return pid;
    }
    static int exitOf(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Waits (at most 60 s) until the stage is at least `stage`; false when it did not come.
    bool awaitStage(int stage) {
        for (int waited = 0; waited < 60000; waited += 5) {
            if (shared_->stage.load() >= stage) return true;
            usleep(5000);
        }
        return false;
    }
    // A file of `count` records of `length` bytes (fill by number), 512-byte pages.
    int filled(const std::string& name, int count, int length = 40) {
        const int h = zicreat(path(name).c_str(), 0600, kKey, 240);
        EXPECT_GE(h, 0) << zierrno();
        for (int i = 0; i < count && h >= 0; ++i) {
            const std::string r = recordOf(i, length, fillOf(i));
            if (ziwrite(h, r.data(), static_cast<int>(r.size()), ZI_INSERT) != 0) {
                ADD_FAILURE() << "insert " << i << ": " << zierrno();
                break;
            }
        }
        return h;
    }
    static int64_t pagesOf(int h) {
        const auto* file = static_cast<const ZICATALOG*>(ziHandle(h)->pCatalog);
        return ziDiskSize(file->diskFile) / file->pageSize;
    }

    Shared* shared_ = nullptr;
};

// "" when `rec` (got bytes) is record n of `length` bytes, all of its filler one letter (any, when
// `fill` is 0); else what is wrong.
std::string wrongRecord(const char* rec, int got, int n, int length, char fill) {
    if (got != length) return "record " + std::to_string(n) + " of " + std::to_string(got) + " bytes";
    if (std::string(rec, kKey) != keyOf(n)) return "record " + std::to_string(n) + " read as " + std::string(rec, kKey);
    const char f = fill ? fill : rec[kKey];
    for (int i = kKey; i < got; ++i)
        if (rec[i] != f) return "record " + std::to_string(n) + " half one thing, half another";
    return "";
}

TEST_F(MapTest, PagesOutsideThePoolAreReadWithoutTakingABuffer) {
    ASSERT_EQ(ziStartup(), 0);
    constexpr int kRecords = 40000;
    int h = filled("m.zan", kRecords);
    ASSERT_GT(pagesOf(h), 2 * ziPageBufferCount());
    // Opened afresh the file's buffers are gone but for page 0.
    ASSERT_EQ(ziclose(h), 0);
    h = ziopen(path("m.zan").c_str(), ZI_OPEN_SHARED);
    ASSERT_GE(h, 0);
    const int freeBefore = ziPageSegment()->nFreeCnt;
    const uint64_t copiesBefore = ziMapCopies();
    char buf[300];
    std::mt19937 rnd(5);
    for (int i = 0; i < kRecords; ++i) {
        const int n = static_cast<int>(rnd() % kRecords);
        memcpy(buf, keyOf(n).data(), kKey);
        const int got = ziread(h, buf, sizeof buf, ZI_EQUAL);
        ASSERT_EQ(wrongRecord(buf, got, n, 40, fillOf(n)), "") << zierrno();
    }
    // A sweep each way (short of the file's ends, which the locked road answers).
    memcpy(buf, keyOf(0).data(), kKey);
    for (int n = 0, got = ziread(h, buf, sizeof buf, ZI_GREATER_EQUAL); n < kRecords; ++n) {
        ASSERT_EQ(wrongRecord(buf, got, n, 40, fillOf(n)), "") << zierrno();
        if (n + 1 < kRecords) got = ziread(h, buf, sizeof buf, ZI_NEXT);
    }
    const int back = ziopen(path("m.zan").c_str(), ZI_OPEN_SHARED);
    for (int n = kRecords - 1; n >= 0; --n) {
        const int got = ziread(back, buf, sizeof buf, ZI_PREVIOUS);
        ASSERT_EQ(wrongRecord(buf, got, n, 40, fillOf(n)), "") << zierrno();
    }
    EXPECT_EQ(ziPageSegment()->nFreeCnt, freeBefore) << "the reads took buffers";
    EXPECT_GT(ziMapCopies() - copiesBefore, static_cast<uint64_t>(pagesOf(h))) << "pages were not read from the map";
    EXPECT_EQ(ziread(h, buf, sizeof buf, ZI_NEXT), -1);
    EXPECT_EQ(zierrno(), 110);
    EXPECT_EQ(ziread(back, buf, sizeof buf, ZI_PREVIOUS), -1);
    EXPECT_EQ(zierrno(), 110);
    ziclose(back);
    ziclose(h);
}

// The map is made over the largest file of the page size, so a file that grows under its readers
// is read to its new end without the map being made again; here it grows to many times the size
// it had when the readers made the map, while they sweep it.
TEST_F(MapTest, AFileThatAnotherProcessMakesGrowIsReadToItsNewEnd) {
    if (kUnderThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer sees one process only";
    constexpr int kFirst = 1000, kAll = 30000;
    const std::string file = path("g.zan");
    const pid_t appender = fork([&] {
        if (!awaitStage(1) || ziStartup() != 0) return 10;
        const int h = ziopen(file.c_str(), ZI_OPEN_SHARED);
        if (h < 0) return 11;
        for (int i = kFirst; i < kAll; ++i) {
            const std::string r = recordOf(i, 40, fillOf(i));
            if (ziwrite(h, r.data(), static_cast<int>(r.size()), ZI_INSERT) != 0) return 12;
        }
        shared_->stage = 2;
        ziclose(h);
        ziCleanup();
        ziShutdown();
        return 0;
    });
    ASSERT_EQ(ziStartup(), 0);
    int h = filled("g.zan", kFirst);
    ASSERT_EQ(ziclose(h), 0);
    h = ziopen(file.c_str(), ZI_OPEN_SHARED);
    const int64_t firstPages = pagesOf(h);
    std::mutex mutex;
    std::string failure;
    std::atomic<uint64_t> fromMaps{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            auto fail = [&](const std::string& what) {
                std::lock_guard<std::mutex> guard(mutex);
                if (failure.empty()) failure = what;
            };
            if (ziStartup() != 0) return fail("no session");
            const int r = ziopen(file.c_str(), ZI_OPEN_SHARED);
            char buf[300];
            int seen = 0;
            // Sweeps from the first record: each sees every record appended before it began, in
            // order, and never fewer than the sweep before; the one begun after the appender
            // finished sees them all.
            for (bool last = false; failure.empty();) {
                last = shared_->stage.load() >= 2;
                int n = 0;
                memcpy(buf, keyOf(0).data(), kKey);
                for (int got = ziread(r, buf, sizeof buf, ZI_GREATER_EQUAL); got >= 0; ++n) {
                    if (std::string bad = wrongRecord(buf, got, n, 40, fillOf(n)); !bad.empty()) return fail(bad);
                    got = ziread(r, buf, sizeof buf, ZI_NEXT);
                }
                if (zierrno() != 110) return fail("sweep ended with " + std::to_string(zierrno()));
                if (n < seen) return fail("a sweep saw " + std::to_string(n) + " records after one saw " + std::to_string(seen));
                seen = n;
                if (last) {
                    if (n != kAll) fail("the last sweep saw " + std::to_string(n) + " records");
                    break;
                }
            }
            fromMaps += ziMapCopies();
            ziclose(r);
            ziCleanup();
        });
    shared_->stage = 1;
    for (auto& t : readers) t.join();
    EXPECT_EQ(exitOf(appender), 0);
    EXPECT_EQ(failure, "");
    EXPECT_GE(pagesOf(h), 10 * firstPages);
    EXPECT_GT(fromMaps.load(), 0u);
    ziclose(h);
}

// Another process truncates the file under the readers (as a rebuild outside the engine would)
// and writes it back: every answer meanwhile is the record asked for or an error, the process
// lives through the faults, the file reads whole once it is back, and a later open maps it afresh.
TEST_F(MapTest, AFileTruncatedUnderItsReadersGivesErrorsNeverABusError) {
    constexpr int kRecords = 20000;
    const std::string file = path("t.zan");
    const pid_t truncater = fork([&] {
        if (!awaitStage(1)) return 10;
        const std::string bytes = kalvo::test::readFile(file);
        const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ftruncate(fd, 0) != 0) return 11;
        usleep(300000);
        for (size_t at = 0; at < bytes.size(); at += 65536) {
            const size_t n = std::min<size_t>(65536, bytes.size() - at);
            if (pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return 12;
            usleep(1000);
        }
        close(fd);
        shared_->stage = 2;
        return 0;
    });
    ASSERT_EQ(ziStartup(), 0);
    int h = filled("t.zan", kRecords);
    ASSERT_EQ(ziclose(h), 0);
    h = ziopen(file.c_str(), ZI_OPEN_SHARED);
    const uint64_t faultsBefore = ziMapFaults();
    std::mutex mutex;
    std::string failure;
    std::atomic<long> answers{0}, errors{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            auto fail = [&](const std::string& what) {
                std::lock_guard<std::mutex> guard(mutex);
                if (failure.empty()) failure = what;
            };
            if (ziStartup() != 0) return fail("no session");
            const int r = ziopen(file.c_str(), ZI_OPEN_SHARED);
            std::mt19937 rnd(static_cast<unsigned>(t));
            char buf[300];
            const auto until = Clock::now() + std::chrono::seconds(30);
            while (shared_->stage.load() < 2 && Clock::now() < until) {
                const int n = static_cast<int>(rnd() % kRecords);
                memcpy(buf, keyOf(n).data(), kKey);
                int got = ziread(r, buf, sizeof buf, ZI_EQUAL);
                for (int step = 0; got >= 0 && step < 20; ++step) {
                    const int at = numberOf(buf);
                    if (std::string bad = wrongRecord(buf, got, at, 40, fillOf(at)); !bad.empty() || (step == 0 && at != n))
                        return fail(bad.empty() ? "read " + std::to_string(at) + " for " + std::to_string(n) : bad);
                    ++answers;
                    got = ziread(r, buf, sizeof buf, ZI_NEXT);
                }
                if (got < 0) ++errors;
            }
            ziclose(r);
            ziCleanup();
        });
    shared_->stage = 1;
    for (auto& t : readers) t.join();
    ASSERT_EQ(exitOf(truncater), 0);
    EXPECT_EQ(failure, "");
    printf("%ld answers, %ld errors, %llu faults taken\n", answers.load(), errors.load(),
           static_cast<unsigned long long>(ziMapFaults() - faultsBefore));
    EXPECT_GT(ziMapFaults(), faultsBefore) << "no read met the truncated file in its map";
    char buf[300];
    for (int n = 0; n < kRecords; ++n) {
        memcpy(buf, keyOf(n).data(), kKey);
        ASSERT_EQ(wrongRecord(buf, ziread(h, buf, sizeof buf, ZI_EQUAL), n, 40, fillOf(n)), "") << zierrno();
    }
    // The last close lets the faulted map go; the next open maps the file again.
    ASSERT_EQ(ziclose(h), 0);
    h = ziopen(file.c_str(), ZI_OPEN_SHARED);
    const uint64_t copies = ziMapCopies();
    for (int n = 0; n < kRecords; n += 7) {
        memcpy(buf, keyOf(n).data(), kKey);
        ASSERT_EQ(wrongRecord(buf, ziread(h, buf, sizeof buf, ZI_EQUAL), n, 40, fillOf(n)), "") << zierrno();
    }
    EXPECT_GT(ziMapCopies(), copies);
    ziclose(h);
}

// Another process writes the records of a few leaves again and again, one letter for a whole record
// each time, and lets the pages go from the pool after each round, so that the readers here take
// them from the map while the next round writes them: no record is ever read half in one letter
// and half in another. In deferred mode the writer serves: its rounds wait in its buffers, dirty,
// until its page writer writes them.
class TornPageTest : public MapTest, public ::testing::WithParamInterface<int> {};

TEST_P(TornPageTest, APageWrittenByAnotherProcessIsNeverReadHalfWritten) {
    if (kUnderThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer sees one process only";
    constexpr int kRecords = 400, kFrom = 200, kTo = 216, kLength = 100;
    const std::string file = path("w.zan");
    setRegistry("WRITETHREAD", static_cast<uint32_t>(GetParam()));
    const pid_t writer = fork([&] {
        if (ziinit(1) != 0 || ziStartup() != 0) return 10;
        int rc = 0;
        const int h = filled("w.zan", kRecords, kLength);
        if (h < 0) rc = 11;
        shared_->stage = 1;
        auto* entry = h >= 0 ? static_cast<ZICATALOG*>(ziHandle(h)->pCatalog) : nullptr;
        for (int round = 0; rc == 0 && shared_->stage.load() < 2; ++round) {
            for (int n = kFrom; n < kTo && rc == 0; ++n) {
                const std::string r = recordOf(n, kLength, fillOf(round));
                if (ziwrite(h, r.data(), kLength, ZI_REPLACE) != 0) rc = 12;
            }
            ziDropIdle(entry->fileId);
        }
        if (h >= 0) ziclose(h);
        ziCleanup();
        ziShutdown();
        return rc;
    });
    ASSERT_TRUE(awaitStage(1));
    ASSERT_EQ(ziStartup(), 0);
    std::mutex mutex;
    std::string failure;
    std::atomic<long> reads{0};
    std::atomic<uint64_t> fromMaps{0};
    const auto until = Clock::now() + std::chrono::seconds(3);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            auto fail = [&](const std::string& what) {
                std::lock_guard<std::mutex> guard(mutex);
                if (failure.empty()) failure = what;
            };
            if (ziStartup() != 0) return fail("no session");
            const int r = ziopen(file.c_str(), ZI_OPEN_SHARED);
            std::mt19937 rnd(static_cast<unsigned>(t));
            char buf[300];
            while (Clock::now() < until && failure.empty()) {
                const int n = kFrom - 4 + static_cast<int>(rnd() % (kTo - kFrom + 8));
                memcpy(buf, keyOf(n).data(), kKey);
                int got = ziread(r, buf, sizeof buf, ZI_EQUAL);
                for (int at = n; at < kTo + 4; ++at) {
                    const char fill = at >= kFrom && at < kTo ? 0 : fillOf(at);
                    if (std::string bad = wrongRecord(buf, got, at, kLength, fill); !bad.empty())
                        return fail(bad + " (" + std::to_string(zierrno()) + ")");
                    ++reads;
                    got = ziread(r, buf, sizeof buf, ZI_NEXT);
                }
            }
            fromMaps += ziMapCopies();
            ziclose(r);
            ziCleanup();
        });
    for (auto& t : readers) t.join();
    shared_->stage = 2;
    EXPECT_EQ(exitOf(writer), 0);
    EXPECT_EQ(failure, "");
    EXPECT_GT(fromMaps.load(), 0u) << "no page was read from the map";
    printf("%ld records read, %llu pages from the map\n", reads.load(), static_cast<unsigned long long>(fromMaps.load()));
}

INSTANTIATE_TEST_SUITE_P(WriteModes, TornPageTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param ? std::string("Deferred") : std::string("WriteThrough");
                         });

// Bytes of address space this process has mapped (VmSize), 0 when unknown.
size_t addressSpaceInUse() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t kb = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmSize: %zu kB", &kb) == 1) break;
    fclose(f);
    return kb * 1024;
}

// A process whose address space is nearly used up cannot map a file of 4 KB pages (a map of the
// largest such file takes 256 MB): it reads the file as before, every record right, and its
// trace says so once for the file, however many reads wanted the map.
TEST_F(MapTest, AFileThatCannotBeMappedIsReadAsBefore) {
    constexpr int kRecords = 3000;
    const std::string traceDir = path("trace") + "/";
    ASSERT_EQ(mkdir(traceDir.c_str(), 0700), 0);
    const std::string properties = makeFile("map.properties", "kalvo.virtualMachine.trace.level.misc=1\n"
                                                              "kalvo.virtualMachine.trace.level.file=1\n"
                                                              "kalvo.virtualMachine.trace.path=" + traceDir + "\n");
    const pid_t reader = fork([&] {
        const uint64_t copies = ziMapCopies();  // this thread's count, as it was in the parent
        if (loadConfig(properties.c_str()) != 1) return 20;
        TrThreadInit();
        getLocalHostName();
        TrReset();
        TrConfig(0);
        TrEnv(0, "map test");
        if (ziStartup() != 0) return 10;
        const int h = zicreat(path("n.zan").c_str(), 0600, kKey, 2000);
        if (h < 0) return 11;
        for (int i = 0; i < kRecords; ++i) {
            const std::string r = recordOf(i, 100, fillOf(i));
            if (ziwrite(h, r.data(), 100, ZI_INSERT) != 0) return 12;
        }
        if (ziclose(h) != 0) return 13;
        const int r = ziopen(path("n.zan").c_str(), ZI_OPEN_SHARED);
        if (r < 0) return 14;
        const size_t inUse = addressSpaceInUse();
        const rlimit limit{inUse + (size_t{64} << 20), inUse + (size_t{64} << 20)};
        if (inUse == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 15;
        char buf[300];
        int rc = 0;
        for (int n = 0; n < kRecords && rc == 0; ++n) {
            memcpy(buf, keyOf(n).data(), kKey);
            if (!wrongRecord(buf, ziread(r, buf, sizeof buf, ZI_EQUAL), n, 100, fillOf(n)).empty()) rc = 16;
        }
        memcpy(buf, keyOf(0).data(), kKey);
        for (int n = 0, got = ziread(r, buf, sizeof buf, ZI_GREATER_EQUAL); rc == 0 && n < kRecords; ++n) {
            if (!wrongRecord(buf, got, n, 100, fillOf(n)).empty()) rc = 17;
            got = ziread(r, buf, sizeof buf, ZI_NEXT);
        }
        if (rc == 0 && ziMapCopies() != copies) rc = 18;
        TrFlush(1);
        char tid[32];
        snprintf(tid, sizeof tid, "%lx", thThreadId());
        const std::string traced = kalvo::test::readFile(traceDir + tid + ".TRC");
        size_t lines = 0;
        for (size_t at = traced.find("n.zan is not mapped"); at != std::string::npos;
             at = traced.find("n.zan is not mapped", at + 1))
            ++lines;
        if (rc == 0 && lines != 1) rc = 19;
        ziclose(r);
        ziCleanup();
        ziShutdown();
        return rc;
    });
    EXPECT_EQ(exitOf(reader), 0);
}

}  // namespace
