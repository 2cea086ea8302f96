// The screen cycle of an LS entered through lscall over a harness level with two LSs laid into its
// spec: the mode choice, which record cycle runs, the clear-screen option, the level's jumps and
// errors, and the record loop of a paging LS inside an LS update. The cycle's neighbours are
// recording seams that act as each case asks.
#include "kernel/srck/function/screen_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/screen_buffer.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "tests/support/lgcharness.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

// What the seams saw and how they answer, per case.
struct World {
    // One line per seam call in order of arrival; the cases compare these lines to check which
    // steps ran and in what order.
    Lines calls;
    int passes = 0;
    int records = 0;            // records the record step hands out before the end of data
    std::function<void(int)> onPass;   // the screen pass number n (1-based)
    std::function<void()> onEntry;
    int moreCycles = 0;         // how many times the mode handler allows another cycle
    bool startAllowed = true;
    std::vector<int> commitPoints;
    uint8_t dmodeAtPass = 0;
    int modeAtStart = -1;       // the level's mode when the mode handler is asked to start
};
// The seams are plain function pointers and cannot capture the fixture, so they reach its World
// through this pointer, set in SetUp and cleared in TearDown.
World* gWorld = nullptr;
World& w() { return *gWorld; }

LSL* running() { return static_cast<LSL*>(currentFnl()->lsl); }

void runLogic(int block) {
    w().calls.push_back("logic " + std::to_string(block));
    // Block 7 is the entry logic that SetUp gives LS 2.
    if (block == 7 && w().onEntry) w().onEntry();
}
void showFormat(int format, int cleared) {
    w().calls.push_back("dpyfrm " + std::to_string(format) + " " + std::to_string(cleared));
}
void clearScreen() { w().calls.push_back("clrcrt"); }
void drawMarks(int) {}
int modeHandler(int starting) {
    w().calls.push_back("modeHandler " + std::to_string(starting));
    if (starting) {
        w().modeAtStart = running()->mode;
        return w().startAllowed ? 1 : 0;
    }
    // Each allowed cycle uses up one of moreCycles, so a value of 2 lets the screen passes start
    // over twice.
    if (w().moreCycles == 0) return 0;
    --w().moreCycles;
    return 1;
}
int screenPass() {
    const int n = ++w().passes;
    w().calls.push_back("pass");
    // Recorded before onPass runs, so a display mode changed in pass 1 shows up here only if it
    // survives into pass 2.
    w().dmodeAtPass = running()->dmode;
    // Setting bit 318 lets the inner loop of the screen passes end after one pass; the loop would
    // otherwise keep calling this seam.
    fnlSetBit(*currentFnl(), 318, true);
    if (w().onPass) w().onPass(n);
    return 0;
}
void recordStep() {
    // The counter is tested before it drops: with 5 records, calls one to five hand out a record
    // and the sixth sets bit 256, the end of the data.
    if (w().records-- <= 0) fnlSetBit(*currentFnl(), 256, true);
}
void pagingCycle(int reentry) { w().calls.push_back("pagcyc " + std::to_string(reentry)); }
void sortPhase() { w().calls.push_back("sort"); }
int commitCheck(int point) {
    w().commitPoints.push_back(point);
    return 0;
}
void clearFiles() {}
void readFiles(int, int) {}
void writeFiles() { w().calls.push_back("writeAll"); }
int deleteRange() { return 0; }
void closeWindow() { w().calls.push_back("winPop"); }

// Puts recording seams around the real cycle for each case. The seam table is process-wide, so
// TearDown has to put the real neighbours back.
class ScreenCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        gWorld = &world;
        fnClearSeamCalls();
        fnSeamControl() = FnSeamControl{};
        procfunControl() = ProcfunControl{};
        ScreenCycleSeams t;
        t.runLogic = runLogic;
        t.showFormat = showFormat;
        t.clearScreen = clearScreen;
        t.drawMarks = drawMarks;
        t.modeHandler = modeHandler;
        t.screenPass = screenPass;
        t.recordStep = recordStep;
        t.pagingCycle = pagingCycle;
        t.sortPhase = sortPhase;
        t.commitCheck = commitCheck;
        t.clearFiles = clearFiles;
        t.readFiles = readFiles;
        t.writeFiles = writeFiles;
        t.deleteRange = deleteRange;
        t.closeWindow = closeWindow;
        setScreenCycleSeams(t);
        // The position in this text is the command-key index: A 0, C 1, D 2, L 3, I 4, and the
        // lower-case letters five higher. The mode numbers expected below rest on this order.
        setSessionLiteral(2, "ACDLIacdli", 10);  // the command characters
        // LS 1: field 1; LS 2: fields 2 and 3, format 3, entry logic 7, exit logic 8, modes A, C,
        // D and L, its mode chosen at run time.
        spec.fields(1, 1, 1);
        spec.fields(2, 2, 3);
        Lscb& cb = ls2();
        cb.layout[2] = 3;
        cb.layout[3] = 99;
        cb.values[1] = 7;
        cb.values[3] = 8;
        // Bits 3 to 6, that is modes 0 to 3, together 0x78. Mode 4 is left out.
        cb.flags[1] = 0x08 | 0x10 | 0x20 | 0x40;
    }
    void TearDown() override {
        // An empty table means the real neighbours, since null members are filled in on
        // installation.
        setScreenCycleSeams(ScreenCycleSeams{});
        free_buflda();
        procfunControl() = ProcfunControl{};
        fnSeamControl() = FnSeamControl{};
        gWorld = nullptr;
    }
    Lscb& ls2() { return spec.ls(2); }
    void setVmodes(const char* text) {
        if (ZMStr* s = sysVarStr(SV_VMODES)) ZMStrAssignN(s, text, int(strlen(text)));
    }
    bool called(const std::string& line) const {
        return std::find(world.calls.begin(), world.calls.end(), line) != world.calls.end();
    }
    int count(const std::string& line) const {
        return int(std::count(world.calls.begin(), world.calls.end(), line));
    }

    lgctest::Harness h;
    ScreenSpec spec{2, 3};
    World world;
};

TEST_F(ScreenCycleTest, NoAllowedModeIsError31AndLeavesTheModeOpen) {
    ls2().defaultMode = 1;  // "A"
    // None of these letters is a command character, so the allowed modes come out empty. Default
    // mode 0 is refused, the search through 3, 1, 0 and 2 finds nothing, and the mode stays 'c'
    // with error 31. The handler is still asked, and its refusal keeps any pass from running.
    setVmodes("XYZ");
    world.startAllowed = false;
    lscall(2, 0);
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{31});
    EXPECT_EQ(world.modeAtStart, 'c');
    EXPECT_EQ(world.passes, 0);
    setVmodes("");
}

TEST_F(ScreenCycleTest, TheModeStateAtTheModeHandler) {
    // The expected masks follow from mode n being bit n + 3. "LC" allows modes 3 and 1, so 0x40 +
    // 0x10 = 0x50, and mode 3 is tried first. "CD" allows 1 and 2, so 0x30, and the search falls
    // to mode 1. Default values are stored one higher than the index, so 1 means mode 0.
    struct Case {
        const char* what;
        int option;      // layout[3]
        int dflt;        // defaultMode
        const char* vmodes;
        int mode;        // the level's mode at the mode handler
        uint8_t modes;   // its allowed modes
    } const cases[] = {
        {"a fixed mode option", 1, 0, "", 1, 0x10},
        {"chosen at run time, no default", 99, 0, "", 'c', 0x78},
        {"the default mode", 99, 2, "", 1, 0x78},
        {"a default outside @VMODES takes lookup first", 99, 1, "LC", 3, 0x50},
        {"a default outside @VMODES without lookup takes change", 99, 1, "CD", 1, 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigning keeps the object's address, so gWorld remains valid across the cases.
        world = World{};
        h.errors().clear();
        ls2().layout[3] = uint8_t(c.option);
        ls2().defaultMode = uint8_t(c.dflt);
        setVmodes(c.vmodes);
        int mode = -1, modes = -1;
        // A lambda without captures is needed for a function pointer, hence static pointers. They
        // are set again for each case because mode and modes are new locals every time round.
        static int* pm;
        static int* pms;
        pm = &mode, pms = &modes;
        // Installing an empty table is the way to read the present one: the call answers the
        // fixture's table, which is copied, given another mode handler and put back after the run.
        ScreenCycleSeams t = setScreenCycleSeams(ScreenCycleSeams{});
        ScreenCycleSeams mine = t;
        mine.modeHandler = [](int) {
            *pm = running()->mode;
            *pms = running()->modes & 0xF8;
            // Refusing the start ends the cycle before any pass; the two values have been taken by
            // then.
            return 0;
        };
        setScreenCycleSeams(mine);
        // The mode is open ('c') before an LS chosen at run time starts; lscall would inherit the
        // caller's otherwise.
        h.lsl()->dmode = 'c';
        lscall(2, 0);
        setScreenCycleSeams(t);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(modes, c.modes);
        EXPECT_TRUE(h.errors().empty());
    }
    setVmodes("");
}

// For the plain LS, 3 passes are the first cycle plus the 2 more the handler allows. The sort case
// has no primary file, so the cycle goes to the exit logic before the sort seam is reached.
TEST_F(ScreenCycleTest, WhichRecordCycleRuns) {
    struct Case {
        const char* what;
        std::vector<int> options;  // LS option bits
        int moreCycles;
        int passes;
        Lines wanted, unwanted;
    } const cases[] = {
        {"a plain LS: a pass per cycle the mode handler allows", {}, 2, 3, {"modeHandler 0", "logic 8"}, {"pagcyc 0"}},
        {"a paging LS outside an LS update: the paging cycle, no pass", {358}, 2, 0, {"pagcyc 0", "logic 8"},
         {"modeHandler 0"}},
        {"a sort key without a file: straight to the exit", {371}, 0, 0, {"logic 8"}, {"sort"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world = World{};
        world.moreCycles = c.moreCycles;
        ls2().layout[3] = 1;
        Lscb& cb = ls2();
        // Option bits set for the previous case would otherwise remain, as all the cases use the
        // same control block.
        memset(cb.flags, 0, sizeof cb.flags);
        cb.flags[1] = 0x78;
        for (int b : c.options) ScreenSpec::setLsBit(cb, b);
        lscall(2, 0);
        EXPECT_EQ(world.passes, c.passes);
        for (const std::string& l : c.wanted) EXPECT_TRUE(called(l)) << l;
        for (const std::string& l : c.unwanted) EXPECT_FALSE(called(l)) << l;
    }
}

// A pass of an LS without files that ends at end of data with the LS not done (a lookup pass
// with no stop to visit): in lookup and delete mode there is no next record, so the LS's passes
// end; in change mode the next pass starts (here until the fourth ends the LS).
TEST_F(ScreenCycleTest, EndOfDataEndsTheLookupPassesOfAnLsWithoutFiles) {
    struct Case {
        int mode;
        int passes;
    } const cases[] = {{3, 1}, {2, 1}, {1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        world = World{};
        ls2().layout[3] = uint8_t(c.mode);
        ls2().primaryFile = 0;
        world.onPass = [](int n) {
            running()->dmode = running()->mode;  // the pass's display mode, as the mode handler sets it
            fnl& f = *currentFnl();
            fnlSetBit(f, SB_EOD, true);
            fnlSetBit(f, 318, n >= 4);
        };
        lscall(2, 0);
        EXPECT_EQ(world.passes, c.passes);
        EXPECT_TRUE(called("logic 8"));
    }
}

TEST_F(ScreenCycleTest, TheClearScreenOptionClearsOnceBeforeTheEntryLogic) {
    ls2().layout[3] = 1;
    ScreenSpec::setLsBit(ls2(), 357);
    lscall(2, 0);
    // Checked with ASSERT because the next line builds a range from the first three calls and must
    // not run past the end.
    ASSERT_GE(world.calls.size(), 3u);
    // The 1 in the format call tells it that the screen was already cleared, which is also why the
    // clear is counted just once.
    EXPECT_EQ(Lines(world.calls.begin(), world.calls.begin() + 3), (Lines{"clrcrt", "logic 7", "dpyfrm 3 1"}));
    EXPECT_EQ(count("clrcrt"), 1);
}

TEST_F(ScreenCycleTest, TheLevelsJumpsAndErrors) {
    struct Case {
        const char* what;
        std::function<void(int)> onPass;
        int passes;
        int entryRuns;
        bool exitLogic;
    } const cases[] = {
        {"a resume keeps the display mode and skips the entry logic",
         [](int n) {
             if (n == 1) {
                 running()->dmode = 2;
                 levelJump(LevelJump::kLsLevel, 2);
             }
         },
         2, 1, true},
        {"CALLEXIT (1) ends the cycle", [](int) { levelJump(LevelJump::kLsLevel, 1); }, 1, 1, false},
        {"an error skips the exit logic",
         [](int) {
             // The jump asks for a resume, but the resumed cycle finds the error bit at its start
             // and ends there, so neither a second pass nor the exit logic runs.
             fnlSetBit(*currentFnl(), 96, true);
             levelJump(LevelJump::kLsLevel, 2);
         },
         1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world = World{};
        ls2().layout[3] = 1;
        world.onPass = c.onPass;
        lscall(2, 0);
        EXPECT_EQ(world.passes, c.passes);
        EXPECT_EQ(count("logic 7"), c.entryRuns);
        EXPECT_EQ(called("logic 8"), c.exitLogic);
        EXPECT_EQ(count("modeHandler 1"), 1) << "a resume does not choose the mode again";
        if (c.passes == 2) {
            // The mode option gives mode 1, so a 2 in the second pass shows that the resume did
            // not copy the mode over the display mode again.
            EXPECT_EQ(world.dmodeAtPass, 2);
        }
        // Cleared so that an error bit left on the harness level cannot affect the next case.
        fnlSetBit(h.level(), 96, false);
    }
}

TEST_F(ScreenCycleTest, AnLsUpdateWritesEachRecordAndCountsIt) {
    ls2().layout[3] = 1;
    // With these options together the cycle takes the record loop instead of the paging cycle or
    // the screen passes.
    for (int b : {358, 385, 354}) ScreenSpec::setLsBit(ls2(), b);
    world.records = 5;
    int counted = -1;
    static int* pc;
    pc = &counted;
    ScreenCycleSeams t = setScreenCycleSeams(ScreenCycleSeams{});
    ScreenCycleSeams mine = t;
    mine.runLogic = [](int block) {
        runLogic(block);
        // The count is read in exit logic block 8, while LS 2 is still the running one and its
        // record loop has finished.
        if (block == 8) *pc = lslCommitCount(running());
    };
    setScreenCycleSeams(mine);
    lscall(2, 0);
    setScreenCycleSeams(t);
    EXPECT_EQ(count("writeAll"), 5);
    EXPECT_EQ(counted, 5);
    // One check at point 1 after each of the five written records, then one at point 2 from the
    // exit step. The sixth record step only reports the end and adds no check.
    EXPECT_EQ(world.commitPoints, (std::vector<int>{1, 1, 1, 1, 1, 2}));
    EXPECT_EQ(world.passes, 0);
}

}  // namespace
}  // namespace kalvo::test
