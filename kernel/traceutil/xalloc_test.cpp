/*
 * Checks the checked allocator by matching the lines it writes to the calling thread's trace file.
 * A typical test starts the trace at a chosen level, zeroes the process-wide count, notes the
 * file's size, allocates, and looks only at text added after that size. The count is shared by all
 * threads while the trace is not, so two tests bring in a second thread: one to watch the count,
 * the other while a trace file is opened from inside an allocation.
 */
#include <stdlib.h>

#include <chrono>
#include <future>
#include <thread>

#include "kernel/traceutil/trace_test_util.h"

namespace kalvo::test {
namespace {

class Alloc : public TraceTest {
protected:
    // Starts the trace, then the count (the trace's own buffer is not part of it).
    void start(const std::string& properties) {
        startTrace(properties);
        // The counters outlive a test, so without this the totals expected below would include
        // requests of tests that ran earlier in the process.
        xinit();
    }
    // The lines the trace file gained since `before`.
    std::string since(size_t before) const { return myTrace().substr(before); }
};

constexpr const char kMem4[] =
    "kalvo.virtualMachine.trace.level.misc=1\nkalvo.virtualMachine.trace.level.memAlloc=4\n";

// The allocation lines show the running total: 100, then 100 + 50 = 150, then 150 + 70 = 220. The
// reallocation adds its full new size, not the 20 bytes of growth.
TEST_F(Alloc, CountGrowsWithEachRequestAndFreesDoNotLowerIt) {
    start(kMem4);
    const size_t before = myTrace().size();
    void* a = xmalloc(100, "dir/alloc.cpp", 10);
    xfree(a, "dir/alloc.cpp", 11);
    void* b = xmalloc(50, "alloc.cpp", 12);
    void* c = xrealloc(b, 70, "alloc.cpp", 13);
    xfree(c, "alloc.cpp", 14);
    const std::string text = since(before);
    const std::string ptr = "0x[0-9a-f]+";
    struct Line {
        std::string pattern;
    };
    const Line expected[] = {
        {"^  11\\| 4.xmalloc: size   100    100 \\[alloc.cpp10\\]  ptr " + ptr + ", stat 0x0$"},
        {"^  11\\| 4.xfree: \\[alloc.cpp11\\] free\\(\\)'ed ptr " + ptr + "$"},
        {"^  11\\| 4.xmalloc: size    50    150 \\[alloc.cpp12\\]  ptr " + ptr + ", stat 0x0$"},
        {"^  11\\| 4.xrealloc: size    70    220 \\[alloc.cpp13\\] ptr " + ptr + "\\(" + ptr +
         "\\), stat 0x0$"},
        {"^  11\\| 4.xfree: \\[alloc.cpp14\\] free\\(\\)'ed ptr " + ptr + "$"},
    };
    const std::vector<std::string> got = lines(text);
    // Must be the fatal form: with more lines than patterns the loop would read past the end of
    // expected.
    ASSERT_EQ(got.size(), std::size(expected)) << text;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(countMatchingLines(got[i], expected[i].pattern), 1) << got[i];
    }
}

TEST_F(Alloc, NullFreeIsReportedWheneverTheThreadTraces) {
    start("kalvo.virtualMachine.trace.level.misc=1\n");
    const size_t before = myTrace().size();
    xfree(nullptr, "/src/kernel/caller.cpp", 77);
    EXPECT_EQ(since(before), "   0| 0-xfree: >>>> [caller.cpp77] null ptr\n");
    free(xmalloc(8, "quiet.cpp", 1));  // memAlloc 0: no line
    EXPECT_EQ(since(before).find("quiet"), std::string::npos);
}

TEST_F(Alloc, LongFileNamesKeepTheirEndAndTheLineNumber) {
    start(kMem4);
    const size_t before = myTrace().size();
    // With the number that makes 34, of which the last 16 are kept: stuvwxyz.cpp (12) and 1234
    // (4).
    void* p = xmalloc(1, "src/abcdefghijklmnopqrstuvwxyz.cpp", 1234);  // 30 characters
    free(p);
    EXPECT_NE(since(before).find(" [stuvwxyz.cpp1234] "), std::string::npos) << since(before);
    const size_t again = myTrace().size();
    // A five-digit number costs the name one more letter, so the kept text starts at t.
    p = xmalloc(1, "abcdefghijklmnopqrstuvwxyz.cpp", 12345);
    free(p);
    EXPECT_NE(since(again).find(" [tuvwxyz.cpp12345] "), std::string::npos) << since(again);
}

TEST_F(Alloc, LevelFiveTracesCopiesAndCountsNothingMore) {
    start("kalvo.virtualMachine.trace.level.misc=1\nkalvo.virtualMachine.trace.level.memAlloc=5\n");
    const size_t before = myTrace().size();
    char* copy = xstrdup("A ~", "dup.cpp", 5);
    void* zeroed = xcalloc(3, 4, "dup.cpp", 6);
    EXPECT_STREQ(copy, "A ~");
    xfree(copy, "dup.cpp", 7);
    xfree(zeroed, "dup.cpp", 8);
    const std::string text = since(before);
    EXPECT_EQ(countMatchingLines(text, "^  11\\| 5.xstrdup: \\[dup.cpp5\\] return 0x[0-9a-f]+ <- "
                                       "0x[0-9a-f]+, stat 0x0: A ~ ~~00$"),
              1)
        << text;
    // The two factors appear as given, 3 and 4, with neither a product nor a running total.
    EXPECT_EQ(countMatchingLines(text, "^  11\\| 5.xcalloc: size     3      4 \\[dup.cpp6\\] ptr "
                                       "0x[0-9a-f]+, stat 0x0$"),
              1)
        << text;
    EXPECT_EQ(xcheck_chain(nullptr, nullptr, "dup.cpp", 9), 0);
    EXPECT_EQ(xstrdup(nullptr, "dup.cpp", 10), nullptr);
}

// The trace takes its line buffer through xmalloc from inside the allocation whose line opens
// the file, while another thread allocates too.
TEST_F(Alloc, TraceOpensItsFileFromInsideAnAllocation) {
    // A trace belongs to its thread, so starting it, allocating and finding the file by tid() all
    // happen in this task, which leaves the test's thread free to time it.
    auto done = std::async(std::launch::async, [this] {
        startTrace("kalvo.virtualMachine.trace.level.misc=1\n"
                   "kalvo.virtualMachine.trace.level.memAlloc=5\n");
        TrSetMaxFiles(2);  // closes the file: the next line opens one
        void* p = xmalloc(10, "open.cpp", 1);
        xfree(p, "open.cpp", 2);
        std::thread other([] {
            void* q = xmalloc(10, "other.cpp", 1);
            xfree(q, "other.cpp", 2);
        });
        other.join();
        const std::string text = readFile(traceDir + tid() + "_1.TRC");
        thTermThreadLocals();
        return text;
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the allocator and the trace deadlocked";
        // Returning would not get out: the future comes from std::async, and its destructor would
        // wait for the stuck task.
        std::_Exit(1);
    }
    const std::string text = done.get();
    EXPECT_EQ(countMatchingLines(text, "xmalloc: size    10 .*\\[open.cpp1\\]"), 1) << text;
    EXPECT_NE(text.find("KAL-VO Kernel: Version"), std::string::npos);
}

TEST_F(Alloc, ThreadsShareTheCount) {
    start(kMem4);
    // Joined before the size is noted, so 1000 is already counted and the request of 1 below shows
    // 1001.
    std::thread([] { free(xmalloc(1000, "t.cpp", 1)); }).join();
    const size_t before = myTrace().size();
    free(xmalloc(1, "t.cpp", 2));
    EXPECT_NE(since(before).find("xmalloc: size     1   1001 [t.cpp2]"), std::string::npos)
        << since(before);
}

}  // namespace
}  // namespace kalvo::test
