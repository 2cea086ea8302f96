// Reading over copies while the tree changes: readers that go down over their copies of the upper
// pages and step through their copy of a leaf, checked record by record while a writer splits,
// refills and empties their leaves; the same with the writer in another process over a file three
// times the pool, whose pages the readers take from the file's map; and many readers over a file
// larger than the page pool. Both write modes, the engine as the serving process (its page
// threads run; in the race between processes the writer's process serves).
//
// KALVO_SNAP_SECONDS sets the length of each race (3 by default); KALVO_SNAP_SEED replays a seed
// (every failure names the seed).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "kernel/isam/zimap.h"
#include "kernel/isam/zitest_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKey = 10;

std::string keyOf(int n) {
    char k[16];
    snprintf(k, sizeof k, "K%09d", n);
    return k;
}
int numberOf(const std::string& rec) { return atoi(rec.substr(1, 9).c_str()); }

// Even numbers are the stable records (written before the readers start, never changed): their
// length and fill follow from the number. Odd numbers are the writer's, any length, fill 'v'.
bool stable(int n) { return n % 2 == 0; }
std::string stableRecord(int n) {
    std::string r = keyOf(n);
    r.resize(static_cast<size_t>(12 + n % 97), static_cast<char>('a' + n % 26));
    return r;
}
std::string volatileRecord(int n, int length) {
    std::string r = keyOf(n);
    r.resize(static_cast<size_t>(length), 'v');
    return r;
}
// "" when the record is one the test could have written, else what is wrong with it.
std::string badRecord(const std::string& rec) {
    if (rec.size() < static_cast<size_t>(kKey) || rec[0] != 'K') return "not a record: " + rec;
    const int n = numberOf(rec);
    if (rec.compare(0, kKey, keyOf(n)) != 0) return "key damaged: " + rec;
    if (stable(n)) return rec == stableRecord(n) ? "" : "stable record " + std::to_string(n) + " changed";
    return rec.find_first_not_of('v', kKey) == std::string::npos ? "" : "record " + std::to_string(n) + " damaged";
}

unsigned seedFromEnvironment() {
    const char* v = getenv("KALVO_SNAP_SEED");
    return v && *v ? static_cast<unsigned>(strtoul(v, nullptr, 10)) : std::random_device{}();
}
int secondsFromEnvironment() {
    const char* v = getenv("KALVO_SNAP_SECONDS");
    return v && *v ? atoi(v) : 3;
}

// The first failure of any thread, with the seed.
struct Failures {
    std::atomic<bool> any{false};
    std::mutex mutex;
    std::string first;
    void note(const std::string& what) {
        std::lock_guard<std::mutex> guard(mutex);
        if (!any.exchange(true)) first = what;
    }
};

class SnapTest : public IsamTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        IsamTest::SetUp();
        setRegistry("WRITETHREAD", static_cast<uint32_t>(GetParam()));
        ASSERT_EQ(ziinit(1), 0);
        ASSERT_EQ(ziPageWriterRunning(), GetParam() == 1);
        ASSERT_EQ(ziStartup(), 0);
        seed_ = seedFromEnvironment();
        printf("seed %u (KALVO_SNAP_SEED replays it)\n", seed_);
    }
    void TearDown() override {
        ziCleanup();
        ziShutdown();
        IsamTest::TearDown();
    }
    std::string file() { return path("s.zan"); }
    std::string withSeed(const std::string& what) const { return what + " (seed " + std::to_string(seed_) + ")"; }

    unsigned seed_ = 0;
};

// When the writer's records came and went: for each number the clock readings at the start and
// the end of its last insert (or replace) and of its last delete. The writer ticks the clock
// before and after each change; a reader reads the clock before and after each call. Values
// only grow, and a reader looks at them after its call: what it concludes holds for the whole
// call or is left unsaid. The clock and the changes lie in memory shared with child processes
// (made before they are forked), so that a writer in another process can keep them.
struct History {
    struct Change {
        std::atomic<long> start{0}, done{0};
    };
    explicit History(int n) : numbers(n), bytes(sizeof(std::atomic<long>) * 2 + 2 * sizeof(Change) * static_cast<size_t>(n)) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) abort();
        clock = new (block) std::atomic<long>(0);
        auto* changes = reinterpret_cast<Change*>(static_cast<char*>(block) + sizeof(std::atomic<long>) * 2);
        for (int i = 0; i < 2 * n; ++i) new (&changes[i]) Change;
        inserted = changes;
        deleted = changes + n;
    }
    ~History() { munmap(clock, bytes); }
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    int numbers;
    size_t bytes;
    std::atomic<long>* clock;
    Change* inserted;
    Change* deleted;

    long now() const { return clock->load(); }
    template <typename F>
    void change(Change* kind, int n, F body) {
        kind[n].start = ++*clock;
        body();
        kind[n].done = ++*clock;
    }
    // Written and not deleted from before `from` until after `to` (stable records always).
    bool presentThroughout(int n, long from, long to) const {
        if (stable(n)) return true;
        if (n >= numbers) return false;
        const long ds = deleted[n].start, is = inserted[n].start, id = inserted[n].done;
        return id != 0 && id <= from && is < id && (ds < is || ds > to);
    }
    // Never written, or deleted before `from` and not written again until after `to` (the last
    // write done before the delete began; one begun since began after `to`).
    bool absentThroughout(int n, long from, long to) const {
        if (stable(n)) return false;
        if (n >= numbers) return true;
        const long is = inserted[n].start, id = inserted[n].done, ds = deleted[n].start, dd = deleted[n].done;
        return is == 0 || (dd != 0 && dd <= from && ds < dd && id < ds && (is < ds || (is > to && id < is)));
    }
};

// One reader: passes over stretches of the file a step at a time both ways, the current record
// now and then, keyed reads of the writer's records. Each answer must be one the file gave at
// some moment of the call: a step never returns a record that was gone all along, nor passes one
// that was there all along.
void reader(const std::string& path, int stables, unsigned seed, Clock::time_point until, const History& history,
            Failures& failures, std::atomic<long>& checks, std::atomic<uint64_t>* fromMaps = nullptr) {
    if (ziStartup() != 0) return failures.note("no session");
    const int h = ziopen(path.c_str(), ZI_OPEN_SHARED);
    std::mt19937 rnd(seed);
    char buf[300];
    auto text = [&](int n) { return std::string(buf, static_cast<size_t>(n)); };
    auto keyed = [&](int number, int mode) {
        memset(buf, 0, sizeof buf);
        memcpy(buf, keyOf(number).data(), kKey);
        return ziread(h, buf, sizeof buf, mode);
    };
    const int top = 2 * (stables - 1);
    while (Clock::now() < until && !failures.any) {
        const bool forward = rnd() % 2 == 0;
        const int start = 2 * static_cast<int>(rnd() % static_cast<unsigned>(stables));
        const int length = 2 * static_cast<int>(rnd() % 400);
        const int stop = forward ? std::min(top, start + length) : std::max(0, start - length);
        long readAt = history.now();  // when the call that read the current record began
        int n = keyed(start, ZI_EQUAL);
        if (n < 0) return failures.note("stable record " + std::to_string(start) + " not found: " + std::to_string(zierrno()));
        for (int at = start; at != stop;) {
            if (rnd() % 16 == 0) {
                // The current record again: a writer's record may have been replaced (same key)
                // or deleted since it was read (then the record that now follows it, or 110 at
                // the end).
                n = ziread(h, buf, sizeof buf, ZI_CURRENT);
                const long to = history.now();
                const int got = n < 0 ? -1 : numberOf(text(n));
                if (n >= 0 && !badRecord(text(n)).empty()) return failures.note(badRecord(text(n)));
                if (got != at && (history.presentThroughout(at, readAt, to) || (n >= 0 && (got < at || got > at + 1)) ||
                                  (n < 0 && zierrno() != 110)))
                    return failures.note("current record " + std::to_string(at) + " read as " + std::to_string(got) +
                                         (n < 0 ? ", error " + std::to_string(zierrno()) : ""));
                if (got != at) {
                    // Gone: on from the stable record before it (after it, going back).
                    readAt = history.now();
                    if ((n = keyed(at + (forward ? -1 : 1), ZI_EQUAL)) < 0)
                        return failures.note("stable record next to " + std::to_string(at) + " not found");
                    at = numberOf(text(n));
                    continue;
                }
            }
            const long from = history.now();
            n = ziread(h, buf, sizeof buf, forward ? ZI_NEXT : ZI_PREVIOUS);
            const long to = history.now();
            if (n < 0) return failures.note("step from " + std::to_string(at) + " failed: " + std::to_string(zierrno()));
            if (std::string bad = badRecord(text(n)); !bad.empty()) return failures.note(bad);
            const int got = numberOf(text(n));
            if (forward ? got <= at : got >= at)
                return failures.note("step from " + std::to_string(at) + " read " + std::to_string(got));
            if (history.absentThroughout(got, from, to))
                return failures.note("step from " + std::to_string(at) + " read " + std::to_string(got) + ", gone all along");
            for (int between = std::min(at, got) + 1; between < std::max(at, got); ++between)
                if (history.presentThroughout(between, from, to))
                    return failures.note("step from " + std::to_string(at) + " to " + std::to_string(got) + " passed " +
                                         std::to_string(between));
            at = got;
            readAt = from;
            ++checks;
        }
        // A keyed read of one of the writer's records.
        const int odd = start + 1;
        const long from = history.now();
        n = keyed(odd, ZI_EQUAL);
        const long to = history.now();
        if (n >= 0 ? history.absentThroughout(odd, from, to) || text(n).compare(0, kKey, keyOf(odd)) != 0
                   : zierrno() != 108 || history.presentThroughout(odd, from, to))
            return failures.note("keyed read of " + std::to_string(odd) + " answered " + (n < 0 ? std::to_string(zierrno()) : "a record"));
        ++checks;
    }
    if (fromMaps) *fromMaps += ziMapCopies();
    ziclose(h);
    ziCleanup();
}

TEST_P(SnapTest, ReadersCheckEveryRecordWhileAWriterSplitsAndEmptiesTheirLeaves) {
    // 512-byte pages: a few records a leaf, so that every insert moves records between leaves and
    // the upper levels change often.
    const int h = zicreat(file().c_str(), 0600, kKey, 240);
    ASSERT_GE(h, 0);
    constexpr int kStables = 1500;
    for (int i = 0; i < kStables; ++i) {
        const std::string rec = stableRecord(2 * i);
        ASSERT_EQ(ziwrite(h, rec.data(), static_cast<int>(rec.size()), ZI_INSERT), 0);
    }
    History history(2 * kStables + 64);
    const auto until = Clock::now() + std::chrono::seconds(secondsFromEnvironment());
    Failures failures;
    std::atomic<long> checks{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back(reader, file(), kStables, seed_ + 1 + static_cast<unsigned>(r), until, std::cref(history),
                             std::ref(failures), std::ref(checks), nullptr);
    std::mt19937 rnd(seed_);
    std::set<int> written;
    long changes = 0;
    while (Clock::now() < until && !failures.any) {
        // The writer's records come and go in bursts around one place, so that a leaf fills,
        // splits and empties again while readers stand on it.
        const int around = 2 * static_cast<int>(rnd() % kStables) + 1;
        for (int i = 0; i < 40; ++i) {
            const int n = around + 2 * static_cast<int>(rnd() % 30);
            const std::string rec = volatileRecord(n, 12 + static_cast<int>(rnd() % 228));
            if (written.count(n) && rnd() % 2) {
                history.change(history.deleted, n, [&] { ASSERT_EQ(zidelet(h, rec.data()), 0) << withSeed("delete"); });
                written.erase(n);
            } else {
                history.change(history.inserted, n, [&] {
                    ASSERT_EQ(ziwrite(h, rec.data(), static_cast<int>(rec.size()), ZI_WRITE), 0) << withSeed("write");
                });
                written.insert(n);
            }
            ++changes;
        }
    }
    for (auto& t : readers) t.join();
    EXPECT_FALSE(failures.any) << withSeed(failures.first);
    EXPECT_GT(checks.load(), 0);
    printf("%ld changes, %ld answers checked\n", changes, checks.load());
    ziclose(h);
}

TEST_P(SnapTest, ManyReadersOverAFileLargerThanThePool) {
    // About 4,500 pages of 512 bytes against the 2,000 buffers of the default pool: nearly every
    // read takes a buffer, and the page manager takes idle ones back all the time. The inserts go
    // through the same churn (in deferred mode the page writer must get its turn at page 0).
    const int h = zicreat(file().c_str(), 0600, kKey, 240);
    ASSERT_GE(h, 0);
    constexpr int kStables = 6000;
    for (int i = 0; i < kStables; ++i) {
        const std::string rec = stableRecord(2 * i);
        ASSERT_EQ(ziwrite(h, rec.data(), static_cast<int>(rec.size()), ZI_INSERT), 0);
    }
    for (int i = 0; i < kStables; ++i) {
        const std::string rec = volatileRecord(2 * i + 1, 100);
        ASSERT_EQ(ziwrite(h, rec.data(), static_cast<int>(rec.size()), ZI_INSERT), 0);
    }
    ASSERT_GT(ziDiskSize(static_cast<ZICATALOG*>(ziHandle(h)->pCatalog)->diskFile) / 512, ziPageBufferCount());
    const auto until = Clock::now() + std::chrono::seconds(secondsFromEnvironment());
    Failures failures;
    std::atomic<long> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            if (ziStartup() != 0) return failures.note("no session");
            const int r = ziopen(file().c_str(), ZI_OPEN_SHARED);
            std::mt19937 rnd(seed_ + static_cast<unsigned>(t));
            char buf[300];
            while (Clock::now() < until && !failures.any) {
                const int n = static_cast<int>(rnd() % (2 * kStables));
                memset(buf, 0, sizeof buf);
                memcpy(buf, keyOf(n).data(), kKey);
                const int got = ziread(r, buf, sizeof buf, ZI_EQUAL);
                const std::string want = stable(n) ? stableRecord(n) : volatileRecord(n, 100);
                if (got < 0 || std::string(buf, static_cast<size_t>(got)) != want)
                    return failures.note("record " + std::to_string(n) + " read wrong: " + std::to_string(zierrno()));
                ++reads;
            }
            ziclose(r);
            ziCleanup();
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(failures.any) << withSeed(failures.first);
    printf("%ld reads\n", reads.load());
    ziclose(h);
}

// The writer of the race between processes, in a process of its own (the serving one; deferred
// with WRITETHREAD 1): fills the file with the stable records and one writer's record after each,
// says so (stage 1), then changes the writer's records in bursts until told to stop (stage 2).
// After each burst it drops the file's idle buffers, so that the pages it just wrote leave the
// pool and the readers take them from the file's map while the next bursts write them again.
// Exit status 0, or the number of the step that failed.
int crossWriter(const std::string& path, int stables, History& history, std::atomic<int>& stage, unsigned seed);

int crossWriterProcess(const std::string& path, int stables, History& history, std::atomic<int>& stage, unsigned seed) {
    if (ziinit(1) != 0 || ziStartup() != 0) return 10;
    const int rc = crossWriter(path, stables, history, stage, seed);
    ziCleanup();  // closes the file when a step failed
    ziShutdown();
    return rc;
}

int crossWriter(const std::string& path, int stables, History& history, std::atomic<int>& stage, unsigned seed) {
    const int h = zicreat(path.c_str(), 0600, kKey, 240);
    if (h < 0) return 11;
    std::set<int> written;
    for (int i = 0; i < stables; ++i) {
        const std::string rec = stableRecord(2 * i), odd = volatileRecord(2 * i + 1, 100);
        bool ok = ziwrite(h, rec.data(), static_cast<int>(rec.size()), ZI_INSERT) == 0;
        history.change(history.inserted, 2 * i + 1,
                       [&] { ok = ok && ziwrite(h, odd.data(), static_cast<int>(odd.size()), ZI_INSERT) == 0; });
        if (!ok) return 12;
        written.insert(2 * i + 1);
    }
    auto* file = static_cast<ZICATALOG*>(ziHandle(h)->pCatalog);
    if (ziDiskSize(file->diskFile) / 512 < 3 * ziPageBufferCount()) {
        printf("%lld pages for %d buffers\n", static_cast<long long>(ziDiskSize(file->diskFile) / 512), ziPageBufferCount());
        fflush(stdout);
        return 13;
    }
    stage = 1;
    std::mt19937 rnd(seed);
    while (stage.load() == 1) {
        const int around = 2 * static_cast<int>(rnd() % static_cast<unsigned>(stables)) + 1;
        for (int i = 0; i < 40; ++i) {
            const int n = around + 2 * static_cast<int>(rnd() % 30);
            if (n >= history.numbers) continue;
            const std::string rec = volatileRecord(n, 12 + static_cast<int>(rnd() % 228));
            bool ok = true;
            if (written.count(n) && rnd() % 2) {
                history.change(history.deleted, n, [&] { ok = zidelet(h, rec.data()) == 0; });
                written.erase(n);
            } else {
                history.change(history.inserted, n,
                               [&] { ok = ziwrite(h, rec.data(), static_cast<int>(rec.size()), ZI_WRITE) == 0; });
                written.insert(n);
            }
            if (!ok) return 14;
        }
        ziDropIdle(file->fileId);
    }
    return ziclose(h) == 0 ? 0 : 15;
}

// A writer in another process and readers here over a file three times the default pool: the
// readers take most pages from the file's map while the writer writes them, and every answer is
// checked against the writer's history as in the race above. The engine here is not the serving
// one; in deferred mode the writer's changes wait in its buffers for its page writer.
class CrossProcessSnapTest : public IsamTest, public ::testing::WithParamInterface<int> {};

TEST_P(CrossProcessSnapTest, ReadersHereCheckEveryAnswerWhileAWriterElsewhereWritesTheirPages) {
    if (kUnderThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer sees one process only";
    constexpr int kStables = 15000;
    History history(2 * kStables + 64);
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* stage = new (shared) std::atomic<int>(0);
    setRegistry("WRITETHREAD", static_cast<uint32_t>(GetParam()));
    const unsigned seed = seedFromEnvironment();
    printf("seed %u (KALVO_SNAP_SEED replays it)\n", seed);
    const std::string file = path("x.zan");
    // Forked before this process starts its engine (it has no threads yet).
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) _exit(crossWriterProcess(file, kStables, history, *stage, seed));
    int status = 0;
    for (int waited = 0; stage->load() == 0 && waited < 60000 && waitpid(writer, &status, WNOHANG) == 0; waited += 10)
        usleep(10000);
    ASSERT_EQ(stage->load(), 1) << "the writer did not fill the file: status " << status;
    ASSERT_EQ(ziStartup(), 0);
    const auto until = Clock::now() + std::chrono::seconds(secondsFromEnvironment());
    Failures failures;
    std::atomic<long> checks{0};
    std::atomic<uint64_t> fromMaps{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back(reader, file, kStables, seed + 1 + static_cast<unsigned>(r), until, std::cref(history),
                             std::ref(failures), std::ref(checks), &fromMaps);
    for (auto& t : readers) t.join();
    *stage = 2;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    EXPECT_FALSE(failures.any) << failures.first << " (seed " << seed << ")";
    EXPECT_GT(checks.load(), 0);
    EXPECT_GT(fromMaps.load(), 0u) << "no page was read from the map";
    printf("%ld answers checked, %llu pages from the map\n", checks.load(), static_cast<unsigned long long>(fromMaps.load()));
    ziCleanup();
    ziShutdown();
    munmap(shared, sizeof(std::atomic<int>));
}

INSTANTIATE_TEST_SUITE_P(WriteModes, CrossProcessSnapTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param ? std::string("Deferred") : std::string("WriteThrough");
                         });

INSTANTIATE_TEST_SUITE_P(WriteModes, SnapTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param ? std::string("Deferred") : std::string("WriteThrough");
                         });

}  // namespace
