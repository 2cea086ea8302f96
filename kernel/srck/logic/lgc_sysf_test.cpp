// The system options, run as assembled logic on the harness level.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <errno.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/rt_cache.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_painter.h"
#include "kernel/srck/logic/lgc_run_test_util.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgc_sysf.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/traceutil/trace_test_util.h"
#include "tests/support/lgcharness.h"
#include "tests/support/support.h"

namespace {

using lgctest::Harness;
using lgctest::returned;

// The option number and the arguments are literals, the outputs variables.
using LgcSysfTest = lgctest::BlockTest;

// The number of arguments picks the direction, so the same option both writes and reads a cell.
// The calls share one run, which lets the four-argument read find what the three-argument store
// just left. Options 5 and 6 keep separate cells: index 1 holds 77 for one and -123456 for the
// other.
TEST_F(LgcSysfTest, ByteAndWordCells) {
    const std::string decls =
        ".lit O5 num 3 5\n.lit O6 num 3 6\n.lit I1 num 3 1\n.lit I4 num 3 4\n.lit V num 4 77\n"
        ".lit W num 9 -123456\n.var OUT num 9\n.var OUTW num 9\n";
    // Three arguments store, four return; index 4 is no cell.
    run(decls, "  proc SYSF, O5, V, I1\n  proc SYSF, O5, OUT, I1, I1\n  proc SYSF, O6, W, I1\n"
               "  proc SYSF, O6, OUTW, I1, I1\n  proc SYSF, O5, V, I4");
    // The option's index is the array's own index, with no shift: I1 is 1 and lands in element 1.
    // Looking at the level directly proves the store without relying on the option's own read.
    EXPECT_EQ(h->level().sysfbytes[1], 77);
    EXPECT_EQ(h->numText("OUT"), "77");
    // -123456 does not fit 16 bits, so this also shows that a word cell keeps a wider signed
    // value.
    EXPECT_EQ(h->level().sysfwords[1], -123456);
    EXPECT_EQ(h->numText("OUTW"), "-123456");
    // Index 4 with four arguments leaves the output alone.
    run(decls + ".var KEEP num 4\n", "  proc SYSF, O5, KEEP, I4, I4");
    EXPECT_EQ(h->numText("KEEP"), "");
}

// The option counts literals from 0 and the session functions count from 1: argument 11 reaches
// sessionLiteral(12). The highest number the option takes is therefore 94.
TEST_F(LgcSysfTest, LiteralsReadWithThreeArgumentsAndReplacedWithFour) {
    const std::string decls = ".lit O num 3 10\n.lit I num 3 11\n.lit BIG num 3 95\n.lit NEW str 20 \"ART: \"\n"
                              ".var OUT str 20\n.var OUT2 str 20\n.var OUT3 str 20\n";
    // The length of 6 includes the blank after the colon, and OUT must show that blank again. The
    // literal has to be in place before the logic runs, because the first call reads it.
    setup = [] { ASSERT_TRUE(setSessionLiteral(12, "MODE: ", 6)); };
    // The order matters: read, replace, read again. OUT keeps the earlier text after the
    // replacement, so the output holds a copy and does not follow the literal.
    run(decls, "  proc SYSF, O, I, OUT\n  proc SYSF, O, I, NEW, NEW\n  proc SYSF, O, I, OUT2\n"
               "  proc SYSF, O, BIG, OUT3");
    EXPECT_EQ(h->strText("OUT"), "MODE: ");
    EXPECT_EQ(h->strText("OUT2"), "ART: ");
    EXPECT_EQ(std::string(sessionLiteral(12)), "ART: ");
    EXPECT_EQ(h->strText("OUT3"), "") << "above 94: nothing";
}

// Options that answer into their outputs.
TEST_F(LgcSysfTest, OutputOptions) {
    struct Case {
        const char* name;
        // The loop puts "proc SYSF, " in front once only. A row that needs a second instruction,
        // like the time offset that is set and then read, must spell that one out in full after a
        // line break.
        const char* call;        // after "proc SYSF, "
        // The first letter also selects how the output is read: names beginning with S are read as
        // text, others as numbers. A new output variable has to follow that naming.
        const char* variable;    // the output to read
        const char* expected;
    } const cases[] = {
        {"data length of 5 digits with a sign", "P70, A, N5, N1", "A", "4"},
        {"data length of 5 digits unsigned", "P70, A, N5, N2", "A", "4"},
        {"data length of 6 digits with a sign", "P70, A, N6, N1", "A", "5"},
        {"size of a float", "P71, A", "A", "4"},
        {"size of a double", "P72, A", "A", "8"},
        {"not used: first", "P24, S1, S2, S3", "S1", "NOT USED"},
        {"not used: third", "P24, S1, S2, S3", "S3", "NOT USED"},
        {"process check with a result", "P21, N5, A", "A", "1"},
        {"time offset set, then read", "P28, N1, N6, A\n  proc SYSF, P28, N2, B, C", "B", "6"},
        {"time offset read result", "P28, N2, B, C", "C", ""},  // 0 shows empty
        {"time offset of another mode", "P28, N5, B, C", "C", "100"},
        {"unknown option", "P77, A", "A", ""},
        {"a toolbar function without the menus", "P26, A, N5", "A", ""},
    };
    // Each row runs with these declarations anew, so no output carries over. The unknown option
    // expects an empty A although an earlier row leaves 1 in a variable of that name.
    const std::string decls =
        ".lit P70 num 3 70\n.lit P71 num 3 71\n.lit P72 num 3 72\n.lit P24 num 3 24\n.lit P21 num 3 21\n"
        ".lit P28 num 3 28\n.lit P77 num 3 77\n.lit P26 num 3 26\n.lit N1 num 2 1\n.lit N2 num 2 2\n"
        ".lit N5 num 2 5\n.lit N6 num 2 6\n"
        ".var A num 9\n.var B num 9\n.var C num 9\n.var S1 str 20\n.var S2 str 20\n.var S3 str 20\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(decls, std::string("  proc SYSF, ") + c.call);
        const std::string name = c.variable;
        // A number of 0 reads as an empty text, so the toolbar row's "" stands for the 0 that a
        // null link answers.
        EXPECT_EQ(name[0] == 'S' ? h->strText(name) : h->numText(name), c.expected);
    }
}

TEST_F(LgcSysfTest, EnvironmentValues) {
    // The variable must be in the process environment before the run, since the option looks it up
    // while the logic executes. KALVO_SYSF_NOT_SET must stay undefined wherever the test runs.
    ASSERT_EQ(setenv("KALVO_SYSF_PROBE", "from the process", 1), 0);
    const std::string decls = ".lit O num 3 22\n.lit KNOWN str 30 \"KALVO_SYSF_PROBE\"\n"
                              ".lit UNKNOWN str 30 \"KALVO_SYSF_NOT_SET\"\n.lit EMPTY str 4 \"\"\n"
                              ".var OUT str 40\n.var KEEP str 40\n.var KEEP2 str 40\n";
    // The outputs start with a text because an untouched empty variable would look the same as one
    // the option had cleared.
    setup = [this] {
        h->setStr("KEEP", "as it was");
        h->setStr("KEEP2", "as it was");
    };
    run(decls, "  proc SYSF, O, KNOWN, OUT\n  proc SYSF, O, UNKNOWN, KEEP\n  proc SYSF, O, EMPTY, KEEP2");
    EXPECT_EQ(h->strText("OUT"), "from the process");
    EXPECT_EQ(h->strText("KEEP"), "as it was");
    EXPECT_EQ(h->strText("KEEP2"), "as it was");
    // The environment belongs to the whole process, so the probe is removed before other tests
    // run.
    unsetenv("KALVO_SYSF_PROBE");
}

// The variable is request and answer in one: 1 asks for the profiler on, 0 asks for it off, and
// the option overwrites it with its answer. The four calls work on one state in sequence, so they
// cannot be reordered. Starting from off, the first 1 changes the state and answers 0, the second
// finds it on already and answers 1.
TEST_F(LgcSysfTest, ProfilerRequests) {
    const std::string decls = ".lit O num 3 99\n.var R1 num 3\n.var R2 num 3\n.var R3 num 3\n.var R4 num 3\n";
    setup = [this] {
        h->setNum("R1", "1");
        h->setNum("R2", "1");
        h->setNum("R3", "0");
        h->setNum("R4", "7");
    };
    run(decls, "  proc SYSF, O, R1\n  proc SYSF, O, R2\n  proc SYSF, O, R3\n  proc SYSF, O, R4");
    // 0 shows as an empty text.
    EXPECT_EQ(h->numText("R1"), "") << "the state changed";
    EXPECT_EQ(h->numText("R2"), "1") << "already enabled";
    EXPECT_EQ(h->numText("R3"), "") << "disabled again";
    EXPECT_EQ(h->numText("R4"), "") << "another request";
}

TEST_F(LgcSysfTest, KernelErrorsOfTheOptions) {
    struct Case {
        const char* name;
        const char* call;
        // The complete list of expected error numbers; an empty one means that the call must
        // report nothing.
        std::vector<int> errors;
        // Null where the error's insert is not checked.
        const char* insert;
    } const cases[] = {
        {"clear file", "P1, NAME", {48}, "NOSUCHFILE"},
        {"delete a missing file", "P3, NAME", {50}, "NOSUCHFILE"},
        {"rename a missing file", "P4, NAME, NAME2", {161}, "NOSUCHFILE"},
        {"an unknown database", "P40, NAME, NAME2", {301}, "NOSUCHFILE"},
        {"error with the guard", "P97, E, GUARD", {333}, nullptr},
        {"error with a wrong guard", "P97, E, E", {}, nullptr},
        {"error 0 with the guard", "P97, ZERO, GUARD", {}, nullptr},
    };
    // The guard is written out from the constant as decimal digits, so the logic follows the
    // header if the number changes. It has ten digits, which fit the literal's twelve.
    const std::string decls = ".lit P1 num 3 1\n.lit P3 num 3 3\n.lit P4 num 3 4\n.lit P40 num 3 40\n"
                              ".lit P97 num 3 97\n.lit E num 5 333\n.lit ZERO num 2 0\n.lit GUARD num 12 " +
                              std::to_string(kSysfErrorGuard) +
                              "\n.lit NAME str 20 \"NOSUCHFILE\"\n.lit NAME2 str 20 \"OTHERNAME\"\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(decls, std::string("  proc SYSF, ") + c.call);
        EXPECT_EQ(h->errorNumbers(), c.errors);
        // The comparison above does not end the test when it fails, so the list may still be empty
        // here and must be checked before its first entry is used.
        if (c.insert && !h->errors().empty()) {
            ASSERT_FALSE(h->errors()[0].inserts.empty());
            EXPECT_EQ(h->errors()[0].inserts[0], c.insert);
        }
    }
    // The delete runs once more by itself because the last file operation decides filerrno, and
    // the loop has called other options since its own delete.
    run(decls, "  proc SYSF, P3, NAME");
    EXPECT_EQ(fileLayer().filerrno, ENOENT) << "the operating system's error";
}

// Option 8 answers 0 for a file it finds, which reads as an empty text, and -1 for a missing one.
// The same call before and after the delete shows both answers. The process id in the name keeps
// test processes running side by side off each other's file.
TEST_F(LgcSysfTest, CheckAndDeleteAFile) {
    // A kernel name without an extension is a ".zan" file.
    const std::string name = ::testing::TempDir() + "sysf_probe_" + std::to_string(getpid());
    const std::string path = name + ".zan";
    kalvo::test::writeFile(path, "x");
    // The logic gets the name without ".zan", so both options have to add the extension themselves
    // to reach the file written above. The literal is 250 wide because the name carries the whole
    // temporary directory.
    const std::string decls = ".lit P8 num 3 8\n.lit P3 num 3 3\n.lit NAME str 250 \"" + name +
                              "\"\n.var BEFORE num 4\n.var AFTER num 4\n";
    run(decls, "  proc SYSF, P8, NAME, BEFORE\n  proc SYSF, P3, NAME\n  proc SYSF, P8, NAME, AFTER");
    EXPECT_EQ(h->numText("BEFORE"), "");
    EXPECT_EQ(h->numText("AFTER"), "-1");
    EXPECT_TRUE(h->errorNumbers().empty());
    // Asks the operating system directly, so the result does not depend on option 8 being right.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(LgcSysfTest, RunTimeCacheOptions) {
    const std::string longName(40, 'T');
    const std::string decls = ".lit P96 num 3 96\n.lit P100 num 3 100\n.lit P101 num 3 101\n.lit ZERO num 2 0\n"
                              ".lit ONE num 2 1\n.lit SEVEN num 2 7\n.lit NAME str 40 \"" + longName + "\"\n"
                              ".var A num 9\n.var B num 9\n.var C num 9\n.var D num 9\n"
                              ".var E num 9\n.var F num 9\n.var G num 9\n.var H num 9\n"
                              ".var Z0 num 3\n.var Z5 num 3\n";
    // The counters are zeroed first so that earlier lookups do not count. One lookup of each
    // outcome then gives a total of 2 with 1 on either side, the values A, B and D expect. E to H
    // start at 9 so that a cleared output differs from an untouched one.
    setup = [this] {
        zeroRuntimeCacheMetrics(RTC_FUNCTION);
        rtCacheCountLookup(RTC_FUNCTION, true);
        rtCacheCountLookup(RTC_FUNCTION, false);
        h->setNum("Z0", "0");
        h->setNum("Z5", "5");
        for (const char* v : {"E", "F", "G", "H"}) h->setNum(v, "9");
    };
    // Option 100 has to read the counters before option 101 zeroes them; the other way round A
    // would come back as 0.
    run(decls, "  proc SYSF, P96, NAME\n  proc SYSF, P100, ZERO, ONE, A, B, C, D\n"
               "  proc SYSF, P100, SEVEN, ONE, E, F, G, H\n  proc SYSF, P101, Z0\n  proc SYSF, P101, Z5");
    // The name has 40 characters. A search limited to 31 finds the entry, while the search for the
    // full name does not.
    EXPECT_TRUE(oraTableCacheFind(longName.c_str(), 31));
    EXPECT_FALSE(oraTableCacheFind(longName.c_str())) << "the name is cut to 31 characters";
    EXPECT_EQ(h->numText("A"), "2");
    EXPECT_EQ(h->numText("B"), "1");
    EXPECT_EQ(h->numText("C"), "");
    EXPECT_EQ(h->numText("D"), "1");
    // Cache number 7 is not accepted, yet its outputs do not keep their 9: they are set to 0, so
    // logic never sees stale figures.
    for (const char* v : {"E", "F", "G", "H"}) EXPECT_EQ(h->numText(v), "") << v;
    EXPECT_EQ(h->numText("Z0"), "");
    // The argument of option 101 is also its answer: an accepted request leaves 0, the refused
    // number 5 comes back as 1.
    EXPECT_EQ(h->numText("Z5"), "1");
    RtCacheMetrics m;
    ASSERT_TRUE(getRuntimeCacheMetrics(RTC_FUNCTION, &m));
    EXPECT_EQ(m.currentLookups, 0u) << "option 101 zeroed the current counters";
    // The table cache outlives the run, so the long name is taken out for the tests that follow.
    oraTableCacheClear();
}

TEST_F(LgcSysfTest, DebugStateAndTheLinkedServices) {
    const std::string decls = ".lit P80 num 3 80\n.lit P90 num 3 90\n.lit P15 num 3 15\n.lit P17 num 3 17\n"
                              ".lit P31 num 3 31\n.lit ONE num 2 1\n.lit KEY num 4 42\n.lit Q str 2 \"B\"\n"
                              ".lit DATA str 8 \"ORDERS\"\n";
    // The field display is the screen's: recorded here.
    LgcSysfLinks& links = lgcSysfLinks();
    // The links are shared by all callers, so they are saved whole and put back right after the
    // run. Otherwise the replacement below would go on serving later tests.
    const LgcSysfLinks saved = links;
    // The replacement writes to the same seam record as the null links do, which puts its call in
    // sequence with theirs.
    links.displayFields = [](int first, int last) {
        lgcRecordSeam("dpflds " + std::to_string(first) + " " + std::to_string(last));
    };
    run(decls, "  proc SYSF, P80, ONE\n  proc SYSF, P90, KEY\n  proc SYSF, P15, ONE, KEY\n  proc SYSF, P17\n"
               "  proc SYSF, P31, Q, DATA");
    links = saved;
    // Option 80 does two things: it sets this thread's flag and also passes the request on through
    // the link, seen as "debugFlag 1" in the record.
    EXPECT_EQ(threadContext().debuggerAttached, 1);
    const std::vector<std::string> calls = seamCalls();
    // The entries stand in the order of the calls. The two blanks after "batchQueue B" enclose an
    // empty data path, since the record always has places for id, path and name.
    const std::vector<std::string> expected = {"debugFlag 1", "stackKey 42", "dpflds 1 42", "redrawBorder",
                                               "batchQueue B  ORDERS"};
    EXPECT_EQ(calls, expected);
    // The thread's context lasts beyond this test, so the flag is reset by hand.
    threadContext().debuggerAttached = 0;
}

class LgcSysfTraces : public kalvo::test::TraceTest {};

TEST_F(LgcSysfTraces, TheOptionAndTheLogicPosition) {
    // This fixture supplies the trace and no harness, so the test builds, loads and runs its own.
    Harness h;
    std::string error;
    ASSERT_TRUE(h.load(".lit O num 3 22\n.lit P101 num 3 101\n.lit NAME str 8 \"NONE\"\n.var OUT str 8\n"
                       ".var Z num 3\n.block 1 \"001\"\n  proc SYSF, O, NAME, OUT\n  proc SYSF, P101, Z\n  rtn\n",
                       &error))
        << error;
    startTrace("kalvo.virtualMachine.trace.level.misc=1\nkalvo.virtualMachine.trace.level.logic=5\n"
               "kalvo.virtualMachine.trace.level.runtimecache=4\n");
    h.setNum("Z", "0");
    // Remembers how much trace exists before the run, so that the searches below see only what the
    // run itself wrote.
    const size_t mark = myTrace().size();
    ASSERT_EQ(h.run(1), returned());
    const std::string text = myTrace().substr(mark);
    EXPECT_NE(text.find("sysf: option 22 (Get_Env_Var_Value)\n"), std::string::npos) << text;
    // The position names the block by the id it was declared with, here "001", not by its number
    // 1.
    EXPECT_NE(text.find(" fld 0 lgc_id 001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("zeroRuntimeCacheMetrics : zero FUNCTION cache metrics"), std::string::npos) << text;
}

}  // namespace

namespace {

using lgctest::Harness;
using lgctest::returned;

// The painter's tables through options 11, 12, 18 and 19 (drawing itself is the screen's: no
// window here).
class LgcPainterTest : public ::testing::Test {
protected:
    // Loads without running, so a test can change the level or the tables first. The body goes
    // into block 1 and the closing rtn is added here; a body that opens a further block must end
    // the one before it with its own rtn.
    void load(const std::string& decls, const std::string& body) {
        h = std::make_unique<Harness>();
        std::string error;
        ASSERT_TRUE(h->load(decls + ".block 1 \"001\"\n" + body + "\n  rtn\n", &error)) << error;
    }
    // The painter's tables are not freed with the harness, so they are released after each test,
    // while the harness still exists.
    void TearDown() override { freePainterTable(); }
    std::unique_ptr<Harness> h;
};

// A box costs four records, one for each side, so 93 boxes use 93 x 4 = 372. The space left is
// smaller than four records but holds at least one, which is why the next box is refused and a
// single line is still accepted.
TEST_F(LgcPainterTest, NinetyThreeBoxesFitAndTheNinetyFourthIsRefused) {
    // The allocation and the first box are in block 1, the refused box in block 2. Running them
    // separately lets the test fill the table directly in between, without allocating it again.
    load(".lit P11 num 3 11\n.lit P12 num 3 12\n.lit ONE num 2 1\n.lit R1 num 3 2\n.lit R2 num 3 5\n"
         ".lit C1 num 3 3\n.lit C2 num 3 9\n.lit BOX str 1 \"~\"\n.lit A num 2 8\n",
         "  proc SYSF, P11, ONE\n  proc SYSF, P12, R1, C1, R2, C2, A, ONE, ONE, BOX\n  rtn\n"
         ".block 2 \"002\"\n  proc SYSF, P12, R1, C1, R2, C2, A, ONE, ONE, BOX");
    ASSERT_EQ(h->run(1), returned());
    // Starts at 1 because block 1 has already drawn a box; the 92 added here bring the total to
    // 93.
    for (int i = 1; i < 93; ++i) lineTableAdd(2, 3, 5, 9, kLineBox, 0, 48);
    EXPECT_TRUE(h->errorNumbers().empty());
    EXPECT_EQ(lineTableFreeHead(), 372) << "93 boxes took 372 records";
    ASSERT_EQ(h->run(2), returned());
    EXPECT_EQ(h->errorNumbers(), std::vector<int>{902}) << "a box takes four records or none";
    EXPECT_EQ(lineTableFreeHead(), 372);
    EXPECT_EQ(lineTableAdd(1, 1, 1, 9, 45, 0, 48), 0) << "a single line still fits";
}

TEST_F(LgcPainterTest, AllocationNeedsRoomAboveTheArgumentStack) {
    load(".lit P11 num 3 11\n.lit ONE num 2 1\n", "  proc SYSF, P11, ONE");
    fnl& f = h->level();
    char* const sp = f.sp;
    // One byte less than the required room between the next free address and the argument stack.
    // The option must then report 902 and leave the stack pointer where it was.
    f.sp = f.nextap + kLineTableRoom - 1;
    ASSERT_EQ(h->run(1), returned());
    EXPECT_EQ(h->errorNumbers(), std::vector<int>{902});
    EXPECT_EQ(f.sp, f.nextap + kLineTableRoom - 1) << "nothing taken";
    // Errors collect over the runs of one harness, so the 902 from the first run has to go before
    // the second is judged.
    h->errors().clear();
    f.sp = f.nextap + kLineTableRoom + 64;
    ASSERT_EQ(h->run(1), returned());
    EXPECT_TRUE(h->errorNumbers().empty());
    // The table is taken from the top by lowering the stack pointer, by at least the table's size.
    EXPECT_LE(f.sp, f.nextap + kLineTableRoom + 64 - kLineTableBytes);
    f.sp = sp;
}

// The order the lines are drawn in: the vertical ones first, each group by column and row, with
// overlapping neighbours of one attribute and style merged.
TEST_F(LgcPainterTest, LineOrderGroupsSortsAndMerges) {
    // The records form a chain through their last field, as the line table keeps them: ordering
    // starts at record 0 and -1 ends it.
    LineRecord r[6] = {};
    const auto line = [&](int i, int c1, int r1, int c2, int r2, int attribute, int next) {
        r[i] = LineRecord{uint16_t(attribute), int16_t(c1), int16_t(r1), int16_t(c2), int16_t(r2), 48, int16_t(next)};
    };
    line(0, 5, 2, 5, 6, 7, 1);     // vertical, column 5, rows 2..6
    line(1, 5, 4, 5, 9, 7, 2);     // overlaps it: merged, rows 2..9
    line(2, 3, 1, 3, 2, 7, 3);     // vertical, column 3
    line(3, 1, 8, 10, 8, 7, 4);    // horizontal, row 8
    line(4, 10, 8, 14, 8, 7, 5);   // starts at the other's end: merged, columns 1..14
    line(5, 5, 10, 5, 12, 9, -1);  // column 5 in another attribute: kept
    std::vector<LineRecord> out;
    // Six lines go in and two merges, one vertical and one horizontal, leave four.
    EXPECT_EQ(lineOrder(&out, 0, r), 4);
    int vertical = 0, other = 0;
    lineOrderGroups(&vertical, &other);
    EXPECT_EQ(vertical, 3);
    EXPECT_EQ(other, 1);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].firstColumn, 3);
    EXPECT_EQ(out[1].firstColumn, 5);
    EXPECT_EQ(out[1].lastRow, 9);
    // Within column 5 the first row decides, so the line from row 10 follows the merged one that
    // starts at row 2.
    EXPECT_EQ(out[2].attribute, 9);
    EXPECT_EQ(out[3].firstColumn, 1);
    EXPECT_EQ(out[3].lastColumn, 14);
}

TEST_F(LgcPainterTest, LoadAndDumpAttributeLines) {
    load(".lit P18 num 3 18\n.lit P19 num 3 19\n.lit COUNT num 3 4\n.lit WIDTH num 3 12\n.lit LINE num 2 2\n"
         ".lit EMPTY num 2 3\n.lit OUTSIDE num 2 5\n.lit LOAD num 2 1\n.lit DUMP num 2 0\n.lit ONE num 2 1\n"
         ".array IN str 20 7\n.array OUT str 20 7\n.array BLANK str 20 7\n.array SHORT str 4 7\n.array KEEP str 20 7\n",
         "  proc SYSF, P18, COUNT, WIDTH\n  proc SYSF, P18, LINE, LINE\n  proc SYSF, P19, IN[ONE], LINE, LOAD\n"
         "  proc SYSF, P19, OUT[ONE], LINE, DUMP\n  proc SYSF, P19, BLANK[ONE], EMPTY, DUMP\n"
         "  proc SYSF, P19, SHORT[ONE], LINE, DUMP\n  proc SYSF, P19, KEEP[ONE], OUTSIDE, DUMP");
    // Each of the seven elements describes one property of the line, and the character's position
    // is the column. The first five rows use Y as a mark, the last two hold colour digits.
    const char* rows[7] = {"Y Y", "", "  YYY", "", "Y", "1238", "  5"};
    lgcasm::Var in{}, out{}, blank{}, shortRows{}, keep{};
    for (const lgcasm::Var& v : h->program().vars) {
        if (v.name == "IN") in = v;
        if (v.name == "OUT") out = v;
        if (v.name == "BLANK") blank = v;
        if (v.name == "SHORT") shortRows = v;
        if (v.name == "KEEP") keep = v;
    }
    // Element k of an array: its first value plus k slots.
    const auto element = [&](const lgcasm::Var& v, int k) {
        // Offsets and the element stride count in units of two bytes. The stride stands six bytes
        // before the first value, so a stored 12 means that elements lie 24 bytes apart.
        unsigned char* first = reinterpret_cast<unsigned char*>(h->level().datap) + 2 * size_t(v.word);
        const int stride = 2 * int16_t(zmlayout::getUint16(first - 6));
        return reinterpret_cast<ZMStr*>(first + size_t(k) * size_t(stride));
    };
    const auto text = [](const ZMStr* s) { return std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))); };
    for (int k = 0; k < 7; ++k) {
        lstrAssignN(element(in, k), rows[k], int(strlen(rows[k])));
        lstrAssignN(element(keep, k), "kept", 4);
    }
    // Only a row that held something can show that dumping a line never loaded clears the output.
    lstrAssignN(element(blank, 0), "old", 3);
    ASSERT_EQ(h->run(1), returned());
    EXPECT_EQ(painterTableCount(), 4) << "the second init does nothing";
    EXPECT_EQ(painterTableWidth(), 12);
    // Colour digit d loads as d - 1 and dumps as its value: 1 becomes a blank.
    const char* dumped[7] = {"Y Y", "", "  YYY", "", "Y", " 127", "  4"};
    // Dumped rows end at their last character that is not blank: "Y Y" comes back three long
    // although the table is 12 wide. In row 6, "1238" becomes a blank followed by 127.
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(text(element(out, k)), dumped[k]) << "row " << k + 1;
        EXPECT_EQ(text(element(blank, k)), "") << "a line never loaded: row " << k + 1;
        EXPECT_EQ(text(element(keep, k)), "kept") << "a line outside the table: row " << k + 1;
    }
    EXPECT_EQ(text(element(shortRows, 2)), "  YY") << "cut to the element's capacity";
}

TEST_F(LgcPainterTest, APlainVariableIsNoRowArray) {
    load(".lit P18 num 3 18\n.lit P19 num 3 19\n.lit COUNT num 3 4\n.lit WIDTH num 3 12\n.lit LINE num 2 2\n"
         ".lit DUMP num 2 0\n.var A str 20\n.var B str 20\n.var C str 20\n.var D str 20\n.var E str 20\n"
         ".var F str 20\n.var G str 20\n.var PLAIN str 20\n",
         "  proc SYSF, P18, COUNT, WIDTH\n  proc SYSF, P19, PLAIN, LINE, DUMP");
    h->setStr("PLAIN", "as it was");
    // The variable before it ends in bytes that read as an array header of 7 elements of 24
    // bytes: the dump still writes nowhere.
    h->setStr("G", std::string(16, 'x') + std::string("\x0c\x00\x07\x00", 4));
    ASSERT_EQ(h->run(1), returned());
    EXPECT_EQ(h->strText("PLAIN"), "as it was");
}

}  // namespace
