// Readers stepping over a page boundary that moves under them. Thread A runs next and previous
// reads over the boundary between two leaves L and R (and a few records either side); thread B
// inserts records that sort between L's last and R's first record, so they go into R, which,
// once full, deals its records with its left neighbour L: the boundary A steps over moves on
// every such insert. B deletes what it inserted after each round, so that the two pages deal
// with each other again and again rather than growing new pages.
//
// The engine runs in a child process (so a hang cannot block the test): A and B bump progress
// counters in a shared mapping; 10 s without progress of either kills the child and fails the
// test with the call each was in. Both write modes: WRITETHREAD 0, and 1 with the child as the
// serving process (its files deferred).
//
// KALVO_BOUNDARY_SECONDS sets the length of the race (60 by default, as CI runs it);
// KALVO_BOUNDARY_SEED replays a seed (printed by every run).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "kernel/isam/zitest_fixture.h"
#include "tests/support/isamcheck.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKey = 10;
constexpr int kFrameStep = 100;   // frame records at every 100th number
constexpr int kFrameCount = 60;
constexpr int kFrameLength = 120; // 122 bytes an entry: four to a 512-byte leaf
constexpr int kStallSeconds = 10;

std::string keyOf(int n) {
    char k[16];
    snprintf(k, sizeof k, "K%09d", n);
    return k;
}
int numberOf(const std::string& rec) { return atoi(rec.substr(1, 9).c_str()); }
bool isFrame(int n) { return n % kFrameStep == 0 && n / kFrameStep < kFrameCount; }
std::string recordOf(int n, int length) {
    std::string r = keyOf(n);
    r.resize(static_cast<size_t>(length), isFrame(n) ? 'f' : 'b');
    return r;
}
// A record the test could have written: a frame record exactly, one of B's by its fill.
bool validRecord(const std::string& rec) {
    if (rec.size() < static_cast<size_t>(kKey) || rec[0] != 'K') return false;
    const int n = numberOf(rec);
    if (rec.compare(0, kKey, keyOf(n)) != 0) return false;
    if (isFrame(n)) return rec == recordOf(n, kFrameLength);
    return rec.find_first_not_of('b', kKey) == std::string::npos;
}

int envInt(const char* name, int otherwise) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : otherwise;
}

// Shared between the child and the test: progress, the call in flight, the first failure.
struct Race {
    std::atomic<uint64_t> progress[2];  // A, B
    char doing[2][96];
    std::atomic<int> failed;
    char failure[1024];
    std::atomic<long> nextRuns, previousRuns, inserts;
};

void noteDoing(Race* race, int who, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void noteDoing(Race* race, int who, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(race->doing[who], sizeof race->doing[who], fmt, ap);
    va_end(ap);
}

bool raceFail(Race* race, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool raceFail(Race* race, const char* fmt, ...) {
    int expected = 0;
    if (!race->failed.compare_exchange_strong(expected, 1)) return false;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(race->failure, sizeof race->failure, fmt, ap);
    va_end(ap);
    return false;
}

// The page a handle stands on after reading key n exactly.
int pageOf(int h, int n) {
    char buf[300] = {};
    memcpy(buf, keyOf(n).data(), kKey);
    if (ziread(h, buf, sizeof buf, ZI_EQUAL) < 0) return -1;
    return static_cast<const ZIRAB*>(ziHandle(h)->pRab)->page;
}

struct Boundary {
    int lastOfLeft = -1, firstOfRight = -1;  // frame numbers either side
    int leftPage = -1, rightPage = -1;
};

// The leaves of the frame records in key order: the boundary between the leaves of the middle
// frame record and the one before it on another page.
bool findBoundary(Race* race, int h, Boundary& b) {
    std::vector<std::pair<int, int>> pages;  // frame number, page
    for (int i = 0; i < kFrameCount; ++i) pages.emplace_back(i * kFrameStep, pageOf(h, i * kFrameStep));
    for (size_t i = kFrameCount / 2; i > 0; --i)
        if (pages[i].second != pages[i - 1].second) {
            b = {pages[i - 1].first, pages[i].first, pages[i - 1].second, pages[i].second};
            break;
        }
    if (b.leftPage < 0) return raceFail(race, "no leaf boundary among the frame records");
    std::string layout;
    for (const auto& [n, page] : pages) layout += " " + std::to_string(n / kFrameStep) + "@" + std::to_string(page);
    fprintf(stderr, "frame layout (record@page):%s\n", layout.c_str());
    fprintf(stderr, "boundary: leaf %d ends with %s, leaf %d starts with %s\n", b.leftPage,
            keyOf(b.lastOfLeft).c_str(), b.rightPage, keyOf(b.firstOfRight).c_str());
    return true;
}

// B's key space: between L's last and R's first frame record.
std::vector<int> boundaryKeys(const Boundary& b) {
    std::vector<int> keys;
    for (int n = b.lastOfLeft + 1; n < b.firstOfRight; ++n) keys.push_back(n);
    return keys;
}

// Shows that B's keys do what the race needs: the first inserts go into R, and one that finds R
// full moves records over to L, with no new page. The records are deleted again afterwards.
bool provesRedistribution(Race* race, int h, const Boundary& b) {
    const auto* entry = static_cast<const ZICATALOG*>(ziHandle(h)->pCatalog);
    const long pagesBefore = entry->fileSize / entry->pageSize;
    const std::vector<int> keys = boundaryKeys(b);
    bool movedLeft = false;
    int inserted = 0;
    for (int i = 0; i < 3 && !movedLeft; ++i, ++inserted) {
        const int n = keys[keys.size() - 1 - static_cast<size_t>(i)];  // each below the last
        if (ziwrite(h, recordOf(n, 120).data(), 120, ZI_INSERT) != 0)
            return raceFail(race, "preparing insert of %s: %d", keyOf(n).c_str(), zierrno());
        const int page = pageOf(h, n);
        if (i == 0 && page != b.rightPage)
            return raceFail(race, "the first boundary key went to page %d, not the right leaf %d", page, b.rightPage);
        movedLeft = page == b.leftPage;
    }
    const long pagesAfter = entry->fileSize / entry->pageSize;
    for (int i = 0; i < inserted; ++i) zidelet(h, keyOf(keys[keys.size() - 1 - static_cast<size_t>(i)]).data());
    if (!movedLeft) return raceFail(race, "three inserts into the right leaf moved nothing to the left one");
    if (pagesAfter != pagesBefore)
        return raceFail(race, "the inserts made new pages (%ld before, %ld after)", pagesBefore, pagesAfter);
    return true;
}

// One run of A in one direction, from a keyed start (startMode) or from where the handle stands
// (startMode -1), until it passes lo or hi: keys strictly in order, valid records, every frame
// record of the stretch covered. `between` (when given) runs after each read.
bool readerRun(Race* race, int h, bool forward, int startMode, int from, int lo, int hi,
               const std::function<bool()>& between = nullptr) {
    char buf[300] = {};
    std::vector<std::string> seen;
    int got;
    if (startMode >= 0) {
        memcpy(buf, keyOf(from).data(), kKey);
        noteDoing(race, 0, "%s from %s", startMode == ZI_GREATER_EQUAL ? "greater-or-equal" : "less-or-equal",
                  keyOf(from).c_str());
        got = ziread(h, buf, sizeof buf, startMode);
    } else {
        noteDoing(race, 0, "%s after a turn", forward ? "next" : "previous");
        got = ziread(h, buf, sizeof buf, forward ? ZI_NEXT : ZI_PREVIOUS);
    }
    while (got >= 0) {
        seen.emplace_back(buf, static_cast<size_t>(got));
        race->progress[0].fetch_add(1);
        if (between && !between()) return false;
        const int n = numberOf(seen.back());
        if (forward ? n > hi : n < lo) break;
        noteDoing(race, 0, "%s from %s", forward ? "next" : "previous", keyOf(n).c_str());
        got = ziread(h, buf, sizeof buf, forward ? ZI_NEXT : ZI_PREVIOUS);
    }
    if (got < 0) return raceFail(race, "%s: error %d", race->doing[0], zierrno());
    // On a failure the run's keys go with the message.
    std::string keys;
    for (const std::string& r : seen) keys += " " + std::to_string(numberOf(r));
    for (size_t i = 0; i < seen.size(); ++i) {
        if (!validRecord(seen[i])) return raceFail(race, "%s run: damaged record \"%s\"", forward ? "next" : "previous", seen[i].c_str());
        if (i > 0 && (forward ? seen[i - 1].compare(0, kKey, seen[i], 0, kKey) >= 0
                              : seen[i - 1].compare(0, kKey, seen[i], 0, kKey) <= 0))
            return raceFail(race, "%s run: %s after %s (the run read%s)", forward ? "next" : "previous",
                            seen[i].substr(0, kKey).c_str(), seen[i - 1].substr(0, kKey).c_str(), keys.c_str());
    }
    if (seen.empty()) return raceFail(race, "%s run read nothing", forward ? "next" : "previous");
    std::set<int> numbers;
    for (const std::string& r : seen) numbers.insert(numberOf(r));
    for (int n = *numbers.begin(); n <= *numbers.rbegin(); ++n)
        if (isFrame(n) && !numbers.count(n))
            return raceFail(race, "%s run: frame record %s missing (the run read%s)", forward ? "next" : "previous",
                            keyOf(n).c_str(), keys.c_str());
    (forward ? race->nextRuns : race->previousRuns).fetch_add(1);
    return true;
}

// B, one insert or delete a step: rounds of up to four records of 20 to 240 bytes between L's
// last and R's first frame record (so that R overflows into L at different places), each
// round deleted again before the next.
class Writer {
public:
    Writer(Race* race, int h, const Boundary& b, unsigned seed) : race_(race), h_(h), keys_(boundaryKeys(b)), rnd_(seed) {}

    bool step() {
        if (done_ == count_ * 2) {
            std::shuffle(keys_.begin(), keys_.end(), rnd_);
            count_ = 1 + static_cast<int>(rnd_() % 4);
            done_ = 0;
        }
        const int n = keys_[static_cast<size_t>(done_ % count_)];
        int rc;
        if (done_ < count_) {
            const int length = 20 + static_cast<int>(rnd_() % 221);
            noteDoing(race_, 1, "insert %s of %d bytes", keyOf(n).c_str(), length);
            rc = ziwrite(h_, recordOf(n, length).data(), length, ZI_INSERT);
            race_->inserts.fetch_add(1);
        } else {
            noteDoing(race_, 1, "delete %s", keyOf(n).c_str());
            rc = zidelet(h_, keyOf(n).data());
        }
        ++done_;
        race_->progress[1].fetch_add(1);
        return rc == 0 || raceFail(race_, "%s: error %d", race_->doing[1], zierrno());
    }

private:
    Race* race_;
    int h_;
    std::vector<int> keys_;
    std::mt19937 rnd_;
    int count_ = 0, done_ = 0;
};

// Makes the file with the frame; answers its handle (-1 after a failure).
int makeFramedFile(Race* race, const std::string& file) {
    const int h = zicreat(file.c_str(), 0600, kKey, 250);
    if (h < 0) return raceFail(race, "zicreat: %d", zierrno()), -1;
    // The frame with a filler after each record, the fillers deleted again: leaves about half
    // full, so that a full R finds room in L.
    for (int i = 0; i < kFrameCount; ++i)
        for (const int n : {i * kFrameStep, i * kFrameStep + kFrameStep / 2})
            if (ziwrite(h, recordOf(n, kFrameLength).data(), kFrameLength, ZI_INSERT) != 0)
                return raceFail(race, "frame record %d: %d", n, zierrno()), -1;
    for (int i = 0; i < kFrameCount; ++i)
        if (zidelet(h, keyOf(i * kFrameStep + kFrameStep / 2).data()) != 0)
            return raceFail(race, "filler %d: %d", i, zierrno()), -1;
    return h;
}

// A's stretch: two frame records either side of the boundary and a little more.
int stretchLow(const Boundary& b) { return b.lastOfLeft - 2 * kFrameStep - 50; }
int stretchHigh(const Boundary& b) { return b.firstOfRight + 2 * kFrameStep + 50; }

// The child: builds the file, proves the key choice, races A against B for `seconds`.
int raceChild(Race* race, const std::string& file, int writeThread, int seconds, unsigned seed) {
    if (writeThread == 1 && ziinit(1) != 0) return raceFail(race, "ziinit(1) failed"), 1;
    if (ziStartup() != 0) return raceFail(race, "ziStartup: %d", zierrno()), 1;
    const int h = makeFramedFile(race, file);
    if (h < 0) return 1;
    const bool deferred = (static_cast<const ZICATALOG*>(ziHandle(h)->pCatalog)->flags & ZICAT_DEFERRED) != 0;
    if (deferred != (writeThread == 1)) return raceFail(race, "the file is %sdeferred", deferred ? "" : "not "), 1;
    Boundary b;
    if (!findBoundary(race, h, b) || !provesRedistribution(race, h, b)) return 1;
    const int lo = stretchLow(b), hi = stretchHigh(b);

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        if (ziStartup() != 0) return (void)raceFail(race, "reader ziStartup: %d", zierrno());
        const int r = ziopen(file.c_str(), ZI_OPEN_SHARED);
        if (r < 0) return (void)raceFail(race, "reader open: %d", zierrno());
        bool ok = true;
        for (long round = 0; ok && !stop.load() && !race->failed.load(); ++round) {
            // A run up, a turn at its end and a run down; then the same from the other end.
            if (round % 2 == 0)
                ok = readerRun(race, r, true, ZI_GREATER_EQUAL, lo, lo, hi) && readerRun(race, r, false, -1, 0, lo, hi);
            else
                ok = readerRun(race, r, false, ZI_LESS_EQUAL, hi, lo, hi) && readerRun(race, r, true, -1, 0, lo, hi);
        }
        ziclose(r);
        ziCleanup();
        stop = true;
    });
    Writer writer(race, h, b, seed);
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!stop.load() && !race->failed.load() && Clock::now() < until && writer.step()) {}
    stop = true;
    reader.join();
    noteDoing(race, 1, "close and shutdown");
    ziclose(h);
    ziCleanup();
    ziShutdown();
    return race->failed.load() ? 1 : 0;
}

class BoundaryTest : public IsamTest, public ::testing::WithParamInterface<int> {};

// Once, within a second in both write modes, a next run skipped R's first frame record and a
// previous run stepped up instead of down (the single-thread cases below show one cause); with
// those let pass, the race hung: B, taking a page off the free chain, waited for it holding the
// file's entry lock while A, whose position still named the freed page, held that page and
// waited for the entry lock. KALVO_BOUNDARY_SECONDS sets the length (60 by default).
TEST_P(BoundaryTest, SidewaysRunsOverABoundaryThatMovesNeverHangAndMissNothing) {
    const int writeThread = GetParam();
    const int seconds = envInt("KALVO_BOUNDARY_SECONDS", 60);
    const unsigned seed = static_cast<unsigned>(envInt("KALVO_BOUNDARY_SEED", 1 + writeThread));
    std::cout << "KALVO_BOUNDARY_SECONDS=" << seconds << " KALVO_BOUNDARY_SEED=" << seed
              << " WRITETHREAD " << writeThread << std::endl;
    setRegistry("WRITETHREAD", static_cast<uint32_t>(writeThread));
    auto* race = static_cast<Race*>(
        mmap(nullptr, sizeof(Race), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(race, MAP_FAILED);
    new (race) Race{};
    const std::string file = path("boundary.zan");
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(raceChild(race, file, writeThread, seconds, seed));

    // The watchdog: each of A and B moves on within kStallSeconds, the whole within its time.
    uint64_t last[2] = {0, 0};
    Clock::time_point since[2] = {Clock::now(), Clock::now()};
    const auto giveUp = Clock::now() + std::chrono::seconds(seconds + 60);
    int status = 0;
    std::string hang;
    while (waitpid(child, &status, WNOHANG) == 0) {
        for (int who = 0; who < 2 && hang.empty(); ++who) {
            const uint64_t now = race->progress[who].load();
            if (now != last[who]) {
                last[who] = now;
                since[who] = Clock::now();
            } else if (now > 0 && Clock::now() - since[who] > std::chrono::seconds(kStallSeconds)) {
                hang = std::string(who == 0 ? "reader A" : "inserter B") + " made no progress for " +
                       std::to_string(kStallSeconds) + " s";
            }
        }
        if (hang.empty() && Clock::now() > giveUp) hang = "the race did not end in time";
        if (!hang.empty()) {
            for (int who = 0; who < 2; ++who)
                hang += std::string(who == 0 ? "; A" : ", B") + " last moved " +
                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since[who]).count()) +
                        " ms ago";
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            leaveUnchecked(file);  // killed inside a change, perhaps (deferred: with pages unwritten)
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string doing = std::string("A in \"") + race->doing[0] + "\", B in \"" + race->doing[1] + "\"";
    EXPECT_EQ(hang, "") << doing << " (seed " << seed << ")";
    EXPECT_EQ(race->failed.load(), 0) << race->failure << " (seed " << seed << ")";
    if (hang.empty()) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status << "; " << doing;
    }
    std::cout << race->nextRuns.load() << " next runs, " << race->previousRuns.load() << " previous runs, "
              << race->inserts.load() << " inserts by B" << std::endl;
    EXPECT_GT(race->nextRuns.load(), 0);
    EXPECT_GT(race->inserts.load(), 0);

    // Every frame record is there and the tree is well formed.
    if (hang.empty()) {
        const kalvo::test::IsamCheckReport report = kalvo::test::checkIsamFile(file, true);
        EXPECT_TRUE(report.ok()) << report.text();
        std::set<int> frame;
        for (const std::string& r : report.records)
            if (isFrame(numberOf(r))) frame.insert(numberOf(r));
        EXPECT_EQ(frame.size(), static_cast<size_t>(kFrameCount));
    }
    munmap(race, sizeof(Race));
}

INSTANTIATE_TEST_SUITE_P(WriteThread, BoundaryTest, ::testing::Values(0, 1));

// The same two handles in one thread, one to `mostSteps` of B's steps (seeded) between every two
// reads of A: the interleaving of whole calls, with no two calls at once. "" or the failure.
std::string interleave(const std::string& file, int mostSteps) {
    if (ziStartup() != 0) return "ziStartup failed";
    Race race{};
    const int h = makeFramedFile(&race, file);
    Boundary b;
    const int r = h >= 0 && findBoundary(&race, h, b) ? ziopen(file.c_str(), ZI_OPEN_SHARED) : -1;
    if (r >= 0) {
        Writer writer(&race, h, b, 5);
        std::mt19937 pace(9);
        const auto between = [&] {
            for (int i = 1 + static_cast<int>(pace() % static_cast<unsigned>(mostSteps)); i > 0; --i)
                if (!writer.step()) return false;
            return true;
        };
        const int lo = stretchLow(b), hi = stretchHigh(b);
        for (int round = 0; round < 2000 && !race.failed.load(); ++round) {
            if (round % 2 == 0)
                readerRun(&race, r, true, ZI_GREATER_EQUAL, lo, lo, hi, between) &&
                    readerRun(&race, r, false, -1, 0, lo, hi, between);
            else
                readerRun(&race, r, false, ZI_LESS_EQUAL, hi, lo, hi, between) &&
                    readerRun(&race, r, true, -1, 0, lo, hi, between);
        }
        ziclose(r);
    }
    if (h >= 0) ziclose(h);
    ziCleanup();
    ziShutdown();
    return race.failed.load() ? std::string(race.failure) + " (B last: " + race.doing[1] + ")" : "";
}

TEST_F(IsamTest, SidewaysRunsWithAnInsertOrDeleteBetweenEveryTwoStepsMissNothing) {
    EXPECT_EQ(interleave(path("interleaved.zan"), 1), "");
}

// With up to three of B's changes between two reads the runs once went wrong in a single thread
// ("previous run: K000002968 after K000002903"): A's record deleted, its place at the start of a
// page while the records before it had moved to a new page before that.
TEST_F(IsamTest, SidewaysRunsWithSeveralChangesBetweenTwoStepsMissNothing) {
    EXPECT_EQ(interleave(path("interleaved.zan"), 3), "");
}

// A handle whose record was deleted stands at the deleted record's place; a record inserted at
// that place with a higher key lies after the place, one with a lower key before it. The
// insert's fix-up moves every handle at the new entry's offset alike; the reading step puts it
// right from the deleted record's key.
TEST_F(IsamTest, AHandleOnADeletedRecordStaysBeforeAHigherRecordInsertedAtItsPlace) {
    ASSERT_EQ(ziStartup(), 0);
    const struct {
        int mode, inserted;
        const char* want;
    } cases[] = {
        {ZI_PREVIOUS, 25, "K000000010"},
        {ZI_NEXT, 25, "K000000025"},
        {ZI_PREVIOUS, 15, "K000000015"},
        {ZI_NEXT, 15, "K000000030"},
    };
    int file = 0;
    for (const auto& c : cases) {
        const std::string name = path("place" + std::to_string(file++) + ".zan");
        const int b = zicreat(name.c_str(), 0600, kKey, 250);
        ASSERT_GE(b, 0);
        for (int n : {10, 20, 30}) ASSERT_EQ(ziwrite(b, recordOf(n, 50).data(), 50, ZI_INSERT), 0);
        const int a = ziopen(name.c_str(), ZI_OPEN_SHARED);
        char buf[300] = {};
        memcpy(buf, keyOf(20).data(), kKey);
        ASSERT_EQ(ziread(a, buf, sizeof buf, ZI_EQUAL), 50);
        ASSERT_EQ(zidelet(b, keyOf(20).data()), 0);
        ASSERT_EQ(ziwrite(b, recordOf(c.inserted, 50).data(), 50, ZI_INSERT), 0);
        const int got = ziread(a, buf, sizeof buf, c.mode);
        EXPECT_EQ(got < 0 ? "#" + std::to_string(zierrno()) : std::string(buf, kKey), c.want)
            << (c.mode == ZI_NEXT ? "next" : "previous") << " after deleting 20 and inserting " << c.inserted;
        ziclose(a);
        ziclose(b);
    }
    ziCleanup();
    ziShutdown();
}

}  // namespace
