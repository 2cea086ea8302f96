// The process's Oracle table-name set and the run-time cache counters.
#include "kernel/srck/context/rt_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/traceutil/trace_test_util.h"

namespace kalvo::test {
namespace {

// Checks the process-wide set of Oracle table names and the per-kind cache counters through their
// public calls and the trace lines they write. SetUp starts a trace at the level the fixture's
// level() gives and then empties the set, because names added by one test would otherwise still be
// there for the next. A derived fixture changes only level() to see which lines a lower level lets
// through. The last test drives the set from several threads at once.
class RtCache : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        // SetUp runs on the finished object, so level() reaches the derived fixture's override; a
        // call from a constructor would not.
        startTrace("kalvo.virtualMachine.trace.level.misc=1\n"
                   "kalvo.virtualMachine.trace.level.runtimecache=" + std::to_string(level()) + "\n");
        oraTableCacheClear();
    }
    virtual int level() const { return 4; }
    int lines(const std::string& pattern) { return countMatchingLines(myTrace(), pattern); }
};

TEST_F(RtCache, NamesAreKeptOnceWithoutTrailingBlanks) {
    EXPECT_FALSE(oraTableCacheFind("CUSTOMERS")) << "an empty set finds nothing";
    EXPECT_EQ(oraTableCacheAdd("CUSTOMERS"), 1);
    EXPECT_EQ(oraTableCacheAdd("CUSTOMERS"), 1);
    // 9 letters and 23 blanks make the 32 bytes of a blank-padded option field.
    const std::string padded = "CUSTOMERS" + std::string(23, ' ');
    // The explicit length 32 covers the padding too, and the blanks must fall away for this to hit
    // the entry already there.
    EXPECT_EQ(oraTableCacheAdd(padded.data(), 32), 1);
    EXPECT_TRUE(oraTableCacheFind("CUSTOMERS"));
    EXPECT_TRUE(oraTableCacheFind(padded.c_str()));
    EXPECT_TRUE(oraTableCacheFind("CUSTOMERSXYZ", 9)) << "a length counts the bytes of the name";
    EXPECT_FALSE(oraTableCacheFind("CUSTOMER"));
    EXPECT_FALSE(oraTableCacheFind("customers")) << "names compare byte for byte";
    // Three blanks shrink to an empty name, which is refused with 0 just as the null pointer below
    // is.
    EXPECT_EQ(oraTableCacheAdd("   ", 3), 0) << "a blank name is no name";
    EXPECT_EQ(oraTableCacheAdd(nullptr), 0);
    EXPECT_FALSE(oraTableCacheFind(nullptr));
    // One entry: a single clear empties it.
    oraTableCacheClear();
    EXPECT_FALSE(oraTableCacheFind("CUSTOMERS"));
}

TEST_F(RtCache, OnlyClearingANonEmptySetIsTraced) {
    oraTableCacheClear();
    EXPECT_EQ(lines("ORA Table cache"), 0);
    oraTableCacheAdd("ORDERS");
    oraTableCacheClear();
    EXPECT_EQ(lines("^  24\\| 2.*ORA Table cache  : cleared$"), 1);
    // The set is already empty here, so the count of trace lines must stay at the 1 from the clear
    // before.
    oraTableCacheClear();
    EXPECT_EQ(lines("ORA Table cache"), 1);
}

TEST_F(RtCache, ZeroingAKindResetsItsCurrentCountersAndKeepsItsTotals) {
    const char* const names[] = {"FUNCTION", "SECURITY", "VARDEF", "GENFILE", "MSGF"};
    const char* const clears[] = {
        "clearFunctdefCacheMetrics : clear FUNCTION cache current metrics",
        "clearSecurityCacheMetrics : clear SECURITY cache current metrics",
        "clearVardefCacheMetrics : clear VARDEF cache current metrics",
        "clearGenCacheMetrics : clear GEN cache current access metrics",
        "clearMsgfCacheMetrics : clear MSGF cache current metrics",
    };
    for (int kind = 0; kind < kRtCacheKinds; ++kind) {
        SCOPED_TRACE(names[kind]);
        // The totals run since process start, so the checks compare against a snapshot taken first
        // and not against fixed numbers.
        RtCacheMetrics before;
        ASSERT_TRUE(getRuntimeCacheMetrics(kind, &before));
        // Two lookups of which one hits, and one clear: totals must grow by 2, 1 and 1.
        rtCacheCountLookup(kind, true);
        rtCacheCountLookup(kind, false);
        rtCacheCountClear(kind);
        RtCacheMetrics counted;
        ASSERT_TRUE(getRuntimeCacheMetrics(kind, &counted));
        EXPECT_EQ(counted.totalLookups, before.totalLookups + 2);
        EXPECT_EQ(counted.totalHits, before.totalHits + 1);
        EXPECT_EQ(counted.totalClears, before.totalClears + 1);
        EXPECT_EQ(counted.currentLookups, before.currentLookups + 2);
        zeroRuntimeCacheMetrics(kind);
        RtCacheMetrics after;
        ASSERT_TRUE(getRuntimeCacheMetrics(kind, &after));
        EXPECT_EQ(after.totalLookups, counted.totalLookups);
        EXPECT_EQ(after.totalHits, counted.totalHits);
        EXPECT_EQ(after.totalClears, counted.totalClears);
        EXPECT_EQ(after.currentLookups, 0u);
        EXPECT_EQ(after.currentHits, 0u);
        EXPECT_EQ(after.currentClears, 0u);
        const std::string zero = std::string("zeroRuntimeCacheMetrics : zero ") + names[kind] + " cache metrics$";
        EXPECT_EQ(lines("^  24\\| 4.*" + zero), 1);
        // The GENFILE clear is traced at level 2, the other four at level 4, so the expected line
        // prefix depends on the kind.
        const int clearLevel = kind == RTC_GENFILE ? 2 : 4;
        EXPECT_EQ(lines("^  24\\| " + std::to_string(clearLevel) + ".*" + clears[kind] + "$"), 1);
    }
    // The other kinds are untouched by one kind's counting.
    RtCacheMetrics other;
    ASSERT_TRUE(getRuntimeCacheMetrics(RTC_FUNCTION, &other));
    EXPECT_EQ(other.totalLookups, 2u);
}

TEST_F(RtCache, KindsOutsideTheTableAreNeitherCopiedNorZeroed) {
    RtCacheMetrics m;
    m.totalHits = 77;
    EXPECT_FALSE(getRuntimeCacheMetrics(5, &m));
    EXPECT_FALSE(getRuntimeCacheMetrics(-1, &m));
    EXPECT_EQ(m.totalHits, 77u) << "no copy";
    EXPECT_FALSE(getRuntimeCacheMetrics(0, nullptr));
    // Comparing the whole trace proves that an unknown kind writes neither the zeroing line nor a
    // clear line.
    const std::string before = myTrace();
    zeroRuntimeCacheMetrics(5);
    rtCacheCountLookup(5, true);
    EXPECT_EQ(myTrace(), before);
    for (int kind = 0; kind < kRtCacheKinds; ++kind) {
        ASSERT_TRUE(getRuntimeCacheMetrics(kind, &m));
        EXPECT_EQ(m.totalLookups, 0u) << "no record cache counts";
    }
}

class RtCacheLevelTwo : public RtCache {
protected:
    int level() const override { return 2; }
};

TEST_F(RtCacheLevelTwo, OnlyTheGenfileClearIsTracedAtLevelTwo) {
    // Of the five clear lines only GENFILE's passes level 2; the zeroing lines are level 4 and
    // vanish altogether.
    for (int kind = 0; kind < kRtCacheKinds; ++kind) zeroRuntimeCacheMetrics(kind);
    EXPECT_EQ(lines("zeroRuntimeCacheMetrics"), 0);
    EXPECT_EQ(lines("Cache[A-Za-z]*Metrics : clear"), 1);
    EXPECT_EQ(lines("clearGenCacheMetrics : clear GEN cache current access metrics$"), 1);
}

TEST_F(RtCache, ThreadsAddAndFindAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kNames = 300;
    auto name = [](int t, int i) { return "T" + std::to_string(t) + "_TABLE_" + std::to_string(i); };
    // The first round has no clears, so its results are exact; the second mixes clears in and can
    // only check that each add succeeds.
    for (const bool clearing : {false, true}) {
        SCOPED_TRACE(clearing ? "with clears" : "adds and finds");
        oraTableCacheClear();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kNames; ++i) {
                    EXPECT_EQ(oraTableCacheAdd(name(t, i).c_str()), 1);
                    // Looks up a name that the neighbouring thread may or may not have added yet,
                    // so the answer is not checked.
                    oraTableCacheFind(name((t + 1) % kThreads, i).c_str());
                    // Threads 0 and 4 clear at i = 0, 50, 100, 150, 200 and 250, which makes 12
                    // clears in the round.
                    if (clearing && t % 4 == 0 && i % 50 == 0) oraTableCacheClear();
                    if (!clearing) {
                        // Holds only without clears: another thread could empty the set between
                        // this thread's add and its find.
                        EXPECT_TRUE(oraTableCacheFind(name(t, i).c_str()));
                    }
                }
            });
        }
        for (auto& th : threads) th.join();
        // What survives a round with clears depends on how the threads interleaved, so there is
        // nothing fixed to check.
        if (clearing) continue;
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kNames; ++i) EXPECT_TRUE(oraTableCacheFind(name(t, i).c_str())) << name(t, i);
        }
        // Threads are numbered 0 to 7, so no thread ever added a name beginning with T8.
        EXPECT_FALSE(oraTableCacheFind(name(kThreads, 0).c_str())) << "only the names added";
    }
}

}  // namespace
}  // namespace kalvo::test
