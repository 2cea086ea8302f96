// Reading over copies while the tree changes: readers that go down over their copies of the upper
// pages and step through their copy of a leaf, checked record by record while a writer splits,
// refills and empties their leaves; and many readers over a file larger than the page pool, whose
// buffers the page manager keeps taking back. Both write modes, the engine as the serving
// process (its page threads run).
//
// KALVO_SNAP_SECONDS sets the length of each race (3 by default); KALVO_SNAP_SEED replays a seed
// (every failure names the seed).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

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
// call or is left unsaid.
struct History {
    explicit History(int numbers) : inserted(static_cast<size_t>(numbers)), deleted(static_cast<size_t>(numbers)) {}
    struct Change {
        std::atomic<long> start{0}, done{0};
    };
    std::atomic<long> clock{0};
    std::vector<Change> inserted, deleted;

    long now() const { return clock.load(); }
    template <typename F>
    void change(std::vector<Change>& kind, int n, F body) {
        kind[static_cast<size_t>(n)].start = ++clock;
        body();
        kind[static_cast<size_t>(n)].done = ++clock;
    }
    // Written and not deleted from before `from` until after `to` (stable records always).
    bool presentThroughout(int n, long from, long to) const {
        if (stable(n)) return true;
        if (static_cast<size_t>(n) >= inserted.size()) return false;
        const long ds = deleted[static_cast<size_t>(n)].start, is = inserted[static_cast<size_t>(n)].start,
                   id = inserted[static_cast<size_t>(n)].done;
        return id != 0 && id <= from && is < id && (ds < is || ds > to);
    }
    // Never written, or deleted before `from` and not written again until after `to` (the last
    // write done before the delete began; one begun since began after `to`).
    bool absentThroughout(int n, long from, long to) const {
        if (stable(n)) return false;
        if (static_cast<size_t>(n) >= inserted.size()) return true;
        const long is = inserted[static_cast<size_t>(n)].start, id = inserted[static_cast<size_t>(n)].done,
                   ds = deleted[static_cast<size_t>(n)].start, dd = deleted[static_cast<size_t>(n)].done;
        return is == 0 || (dd != 0 && dd <= from && ds < dd && id < ds && (is < ds || (is > to && id < is)));
    }
};

// One reader: passes over stretches of the file a step at a time both ways, the current record
// now and then, keyed reads of the writer's records. Each answer must be one the file gave at
// some moment of the call: a step never returns a record that was gone all along, nor passes one
// that was there all along.
void reader(const std::string& path, int stables, unsigned seed, Clock::time_point until, const History& history,
            Failures& failures, std::atomic<long>& checks) {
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
                             std::ref(failures), std::ref(checks));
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

INSTANTIATE_TEST_SUITE_P(WriteModes, SnapTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param ? std::string("Deferred") : std::string("WriteThrough");
                         });

}  // namespace
