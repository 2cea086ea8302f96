// The layer trace: levels, indentation, the entry and exit lines and the stack's growth.
#include "kernel/sql/zemo_trace.h"

#include <string.h>

#include <string>

#include "kernel/sql/sql_test_util.h"

namespace kalvo::test {
namespace {

// At the start depth of 4 a test line has four indent signs. The patterns put a negated class
// before them, so a line indented by five or more does not match.
class ZemoTraceTest : public SqlBaseTest {};

void traced() { ZemoTraceScope scope("traced call"); }

TEST_F(ZemoTraceTest, LinesNeedTheLevelOfTheirIndentation) {
    // The line is indented by 4 and so needs level 4: at level 3 the count is 0, at 4 it is 1.
    for (int level : {3, 4}) {
        SCOPED_TRACE(level);
        const std::string trace = inThread(level, "", [] { ZemoTrace("x"); });
        EXPECT_EQ(countMatchingLines(trace, "[^=]==== x$"), level == 4 ? 1 : 0) << trace;
    }
}

TEST_F(ZemoTraceTest, DeepLinesIndentFifteenAndEndOnce) {
    const std::string trace = inThread(15, "", [] {
        // Depth 20 counts as 15 both for the level test and for the indentation; otherwise level
        // 15 would not be enough to write the line.
        zemoTraceSetDepth(20);
        ZemoTrace("deep\n");
        zemoTraceSetDepth(4);
    });
    EXPECT_EQ(countMatchingLines(trace, "[^=]={15} deep$"), 1) << trace;
    // The text brings its own line end, so a second one would show as an empty line.
    EXPECT_EQ(trace.find("deep\n\n"), std::string::npos) << trace;
}

TEST_F(ZemoTraceTest, LevelFourteenTracesEntriesOnly) {
    const std::string trace = inThread(14, "", [] {
        const int depth = zemoTraceDepth();
        traced();
        // At level 14 the exit pops without writing its line, so the second call starts at the
        // same depth and again gets four signs.
        EXPECT_EQ(zemoTraceDepth(), depth);
        traced();
        EXPECT_EQ(zemoTraceDepth(), depth);
    });
    EXPECT_EQ(countMatchingLines(trace, "[^>]>>>> traced call$"), 2) << trace;
    EXPECT_EQ(countMatchingLines(trace, "< traced call$"), 0) << trace;
}

TEST_F(ZemoTraceTest, LevelFifteenAddsExitAndElapsedLines) {
    const std::string trace = inThread(15, "", [] { traced(); });
    EXPECT_EQ(countMatchingLines(trace, "[^>]>>>> traced call$"), 1) << trace;
    // The exit pops before it writes, so its line has the four signs of the entry line and not
    // five.
    EXPECT_EQ(countMatchingLines(trace, "[^<]<<<< traced call$"), 1) << trace;
    // The elapsed ticks follow under area 12, level 15.
    const size_t exit = trace.find("<<<< traced call\n");
    ASSERT_NE(exit, std::string::npos);
    const size_t start = exit + strlen("<<<< traced call\n");
    const std::string next = trace.substr(start, trace.find('\n', start) - start);
    // The final 0 is the elapsed time: the tick source answers 0 at entry and at exit.
    EXPECT_EQ(countMatchingLines(next, "^ *12\\|15-0$"), 1) << next;
}

TEST_F(ZemoTraceTest, TheStackGrowsPastItsFirstCapacity) {
    inThread(14, "", [] {
        const int depth = zemoTraceDepth();
        EXPECT_EQ(zemoTraceCapacity(), 1024);
        // From depth 4, 1,100 entries reach 1,104, which is past 1,024; one growth by 512 gives
        // the 1,536 expected below.
        for (int i = 0; i < 1100; ++i) EXPECT_TRUE(ZemoTraceEntry("nested"));
        EXPECT_EQ(zemoTraceDepth(), depth + 1100);
        EXPECT_EQ(zemoTraceCapacity(), 1536);
        for (int i = 0; i < 1100; ++i) ZemoTraceExit("nested");
        EXPECT_EQ(zemoTraceDepth(), depth);
    });
}

}  // namespace
}  // namespace kalvo::test
