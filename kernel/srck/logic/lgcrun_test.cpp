// The loop over the test level: arithmetic, jumps and their counting, steps, the exits and
// their values, the first-statement rule, WHERE, object references and the nesting limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/base/switchbits.h"
#include "kernel/sql/expr.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/sql_state.h"
#include "kernel/srck/logic/lgc.h"
#include "tests/support/lgcharness.h"

namespace {

using lgctest::Exit;
using lgctest::Harness;
using lgctest::jumped;
using lgctest::returned;

// Compares whole recorded lines, so the arguments in the record count too: "lgcWhere 15" does not
// match a call recorded with another number.
int count(const std::vector<std::string>& calls, const std::string& line) {
    return int(std::count(calls.begin(), calls.end(), line));
}

// gtest builds a new fixture object for each TEST_F, so the variables, blocks and level of one
// harness do not carry over to the next test.
class LgcRunTest : public ::testing::Test {
protected:
    // Must stay void, because ASSERT_TRUE leaves the function by a plain return. That return ends
    // this helper and not the test that called it; the loader's message is attached to the
    // failure.
    void load(const std::string& source) {
        std::string error;
        ASSERT_TRUE(h.load(source, &error)) << error;
    }
    Harness h;
};

TEST_F(LgcRunTest, ExpressionOfTheCompilersShape) {
    // Computes X = A - B * C. The product goes through T because lodn A overwrites the accumulator
    // that holds it: 7 * 3.5 = 24.5 is stored, then 100 - 24.5 gives 75.5.
    load(".var X num 10\n.var A num 10\n.var B num 10\n.var C num 10\n.var T num 10\n.block 1 \"001\"\n"
         "  lodn B\n  mpy C\n  strn T\n  lodn A\n  sub T\n  strn X\n  rnd X\n  rtn\n");
    h.setNum("A", "100");
    h.setNum("B", "7");
    h.setNum("C", "3.5");
    EXPECT_EQ(h.run(1), returned());
    EXPECT_EQ(h.numText("X"), "75.5");
}

// Five-digit arithmetic: the division rounds on a guard digit, a zero divisor reports 24 and the
// loop goes on, and the remainder takes the dividend's sign.
TEST_F(LgcRunTest, DivisionAndRemainder) {
    // Two-operand statements name the source first and the target second: mov R, Q copies R, and
    // divi D, Q divides that copy in place. R is loaded again after div Z so that mod D starts
    // from the dividend and not from what the failed division left. Z is never assigned and serves
    // as the zero divisor. Block 2 takes the same remainder in place with modi.
    load(".var R num 5\n.var Q num 5\n.var D num 5\n.var Z num 5\n.block 1 \"001\"\n"
         "  mov R, Q\n  divi D, Q\n  lodn R\n  div Z\n  lodn R\n  mod D\n  strn R\n  rtn\n"
         ".block 2 \"002\"\n  modi D, R\n  rtn\n");
    // The five digits are counted from the first significant one: 2 / 3 keeps five behind the
    // point, while 7 / 3 keeps four behind its leading 2. The remainder need not be whole: 7.5
    // less 3 * 2 leaves 1.5.
    struct Case {
        const char *r, *d, *q, *rem;
    } cases[] = {{"2", "3", ".66666", "2"}, {"7", "3", "2.3333", "1"}, {"-7", "3", "-2.3333", "-1"}, {"7.5", "2", "3.75", "1.5"}};
    for (const Case& c : cases) {
        // Emptied for each case, so the list checked below holds the one error 24 of this run and
        // not those of earlier cases.
        h.errors().clear();
        h.setNum("R", c.r);
        h.setNum("D", c.d);
        EXPECT_EQ(h.run(1), returned());
        EXPECT_EQ(h.numText("Q"), c.q) << c.r;
        EXPECT_EQ(h.numText("R"), c.rem) << c.r;
        EXPECT_EQ(h.errorNumbers(), std::vector<int>{24}) << c.r;
        // Block 1 has stored the remainder in R, so the dividend is set again before block 2 works
        // on it.
        h.setNum("R", c.r);
        EXPECT_EQ(h.run(2), returned());
        EXPECT_EQ(h.numText("R"), c.rem) << "modi " << c.r;
    }
}

TEST_F(LgcRunTest, TakenJumpsAreCountedForTheInterruptCheck) {
    load(".var I num 5\n.lit N num 5 250\n.lit ONE num 1 1\n.block 1 \"001\"\n"
         "top:\n  incr I\n  N_LT I, N\n  brf done\n  br top\ndone:\n  N_LT I, ONE\n  brt top\n  rtn\n");
    // Drops whatever was recorded before the run, so the count below belongs to this run.
    lgcClearSeamCalls();
    EXPECT_EQ(h.run(1), returned());
    EXPECT_EQ(h.numText("I"), "250");
    // 249 br and one brf taken: 250 jumps, two checks; the untaken brt and brf count nothing.
    EXPECT_EQ(count(lgcSeamCalls(), "intchk"), 2);
}

TEST_F(LgcRunTest, ComputedSteps) {
    // gotost with a step the block has goes there for good: S = 5 adds to HIT and returns without
    // reaching incr AFTER. A negative S runs the block of that number as a call: -7 adds two to
    // HIT in block 7, then AFTER is counted. A value that is neither, such as 0, 6 or 150, falls
    // through to the next statement.
    load(".var S num 5\n.var HIT num 5\n.var AFTER num 5\n.block 1 \"001\"\n"
         "  gotost S\n  incr AFTER\n  rtn\nstep 5:\n  incr HIT\n  rtn\nstep 12:\n  rtn\n"
         ".block 7 \"007\"\n  incr HIT\n  incr HIT\n  rtn\n");
    struct Case {
        const char* step;
        const char *hit, *after;
    } cases[] = {{"5", "1", ""}, {"100", "", "1"}, {"150", "", "1"}, {"-7", "2", "1"}, {"0", "", "1"}, {"6", "", "1"}};
    for (const Case& c : cases) {
        h.setNum("S", c.step);
        h.setNum("HIT", "0");
        h.setNum("AFTER", "0");
        EXPECT_EQ(h.run(1), returned()) << c.step;
        EXPECT_EQ(h.numText("HIT"), c.hit) << c.step;
        EXPECT_EQ(h.numText("AFTER"), c.after) << c.step;
    }
}

TEST_F(LgcRunTest, CallStRunsTheStepAsASubroutine) {
    // The rtn of step 3 comes back to the statement after callst: two increments in the step and
    // one behind the call make 3. A plain jump to the step would end at 2.
    load(".var S num 5\n.var N num 5\n.block 1 \"001\"\n  callst S\n  incr N\n  rtn\nstep 3:\n  incr N\n  incr N\n  rtn\n");
    h.setNum("S", "3");
    EXPECT_EQ(h.run(1), returned());
    EXPECT_EQ(h.numText("N"), "3");
}

TEST_F(LgcRunTest, FnExit) {
    load(".block 1 \"001\"\n  fnxit\n  rtn\n");
    // Both bits and the logic point are given values that fnxit must change; otherwise the checks
    // after the run could pass without it doing anything.
    sbSet(SB_CANCEL);
    sbSet(SB_INPUT_IN_PROGRESS);
    threadContext().logicPoint = 64;
    EXPECT_EQ(h.run(1), jumped(LevelJump::kFunctionExit, 1));
    EXPECT_EQ(threadContext().logicPoint, 283);
    EXPECT_FALSE(sbTest(SB_CANCEL));
    EXPECT_FALSE(sbTest(SB_INPUT_IN_PROGRESS));
    EXPECT_EQ(h.level().exitcode, 1);
    EXPECT_EQ(h.level().lgcblk, 0) << "the block's registers are put back on the way out";
}

TEST_F(LgcRunTest, LsExit) {
    load(".block 1 \"001\"\n  lsxit\n  rtn\n");
    // The current LS number is the text the hint must carry, and its visited bit is the one tested
    // after the exit.
    h.lsl()->curls = 4;
    sbSet(SB_UPDATE_LS);
    sbSet(SB_LSELLS);
    EXPECT_EQ(h.run(1), jumped(LevelJump::kLsLevel, 1));
    ASSERT_EQ(h.hints().size(), 1u);
    EXPECT_EQ(h.hints()[0], std::make_pair(35, std::string("4")));
    // The list of an _lsells LS is shown at its exit; without one built there is nothing to show
    // (the picking over a built list is the selection list's own test).
    EXPECT_TRUE(sbTest(sbLsVisited(4)));
    EXPECT_EQ(threadContext().logicPoint, 284);
    EXPECT_EQ(h.lsl()->exittgt, 2);
    // _lsupd sends no hint.
    h.hints().clear();
    // The hints of the first run are gone by now, so an empty list speaks for the second run
    // alone. The exit itself is still taken with this bit set.
    sbSet(SB_LSUPD);
    EXPECT_EQ(h.run(1), jumped(LevelJump::kLsLevel, 1));
    EXPECT_TRUE(h.hints().empty());
}

TEST_F(LgcRunTest, CallExitCodesAndTargets) {
    // Blocks 1 and 2 must give the same code: an operand of 0 acts like callexit0 and yields 3.
    // Another operand is used as it is, so block 3 yields 7.
    load(".lit ZERO num 1 0\n.lit SEVEN num 1 7\n.block 1 \"001\"\n  callexit0\n  rtn\n"
         ".block 2 \"002\"\n  callexit1 ZERO\n  rtn\n.block 3 \"003\"\n  callexit1 SEVEN\n  rtn\n");
    sbSet(SB_OWN_BLOCK);
    const int codes[] = {3, 3, 7};
    for (int b = 1; b <= 3; ++b) {
        // Each run leaves this bit set, and a callexit that finds it set goes on to the next
        // statement instead of leaving. Without the clearing, the second block would return
        // normally.
        sbClear(SB_CALLEXIT_PENDING);
        EXPECT_EQ(h.run(b), jumped(LevelJump::kFunctionExit, 1));
        EXPECT_EQ(h.level().exitcode, codes[b - 1]);
        EXPECT_TRUE(sbTest(SB_CALLEXIT_PENDING));
        EXPECT_EQ(threadContext().logicPoint, 285);
    }
    // The LS target wins when the level is a window root.
    sbClear(SB_CALLEXIT_PENDING);
    // SB_OWN_BLOCK is still set here, so both targets are available and the outcome shows which
    // one is preferred. The code 7 then lands in exittgt.
    h.lsl()->winls = 2;
    EXPECT_EQ(h.run(3), jumped(LevelJump::kLsLevel, 1));
    EXPECT_EQ(h.lsl()->exittgt, 7);
    // No target: exit target 1 and a function exit, CANCEL cleared.
    h.lsl()->winls = 0;
    sbClear(SB_OWN_BLOCK);
    sbSet(SB_CANCEL);
    EXPECT_EQ(h.run(1), jumped(LevelJump::kFunctionExit, 1));
    EXPECT_EQ(h.lsl()->exittgt, 1);
    EXPECT_FALSE(sbTest(SB_CANCEL));
}

TEST_F(LgcRunTest, PendingCallExitUpdatesAndExitsCanBeDisabled) {
    // With exits disabled, callexit1, fnxit and lsxit all fall through to rtn, and the pending
    // callexit leaves exitcode at 0 too. With exits enabled, the pending callexit1 still does not
    // leave, which N = 1 proves. The fnxit behind it does, and its own code 1 is what remains;
    // lsxit is not reached.
    load(".lit SEVEN num 1 7\n.var N num 5\n.block 1 \"001\"\n  callexit1 SEVEN\n  incr N\n  fnxit\n  lsxit\n  rtn\n");
    sbSet(SB_OWN_BLOCK);
    sbSet(SB_CALLEXIT_PENDING);
    sbSet(SB_EXITS_DISABLED);
    EXPECT_EQ(h.run(1), returned());
    EXPECT_EQ(h.numText("N"), "1");
    EXPECT_EQ(h.level().exitcode, 0);
    sbClear(SB_EXITS_DISABLED);
    h.setNum("N", "0");
    EXPECT_EQ(h.run(1), jumped(LevelJump::kFunctionExit, 1)) << "the fnxit after the updated code";
    EXPECT_EQ(h.level().exitcode, 1);
    EXPECT_EQ(h.numText("N"), "1");
}

TEST_F(LgcRunTest, AbortReports711) {
    // Set beforehand so that the check at the end sees the abort clear it.
    sbSet(SB_EOD);
    try {
        lgcAbort();
        // Reached only if lgcAbort returns instead of throwing. The jump it throws carries 2,
        // where the one from fnxit carries 1.
        FAIL();
    } catch (const LevelJump& j) {
        EXPECT_EQ(j.kind, LevelJump::kFunctionExit);
        EXPECT_EQ(j.value, 2);
    }
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{711});
    EXPECT_TRUE(sbTest(SB_CANCEL));
    EXPECT_FALSE(sbTest(SB_EOD));
}

// After CANCEL the field's after-input block runs only when its first statement is chkin,
// a step table and the frame entry jump of a logical screen's logic in front or not.
TEST_F(LgcRunTest, AfterInputBlockAfterCancel) {
    // Block 4 puts chkin in front of a step table; S is never set, so gotost falls through to incr
    // N. Block 5 enters through a jump to its aloc and comes back to body, so its first real
    // statement is the chkin although it is not the first in the code. Block 1 starts with incr
    // and is the one that must be held back.
    load(".var N num 5\n.var S num 5\n"
         ".block 1 \"001\"\n  incr N\n  rtn\n"
         ".block 2 \"002\"\n  chkin\n  incr N\n  rtn\n"
         ".block 3 \"003\"\n  gotost S\nstep 1:\n  rtn\n"
         ".block 4 \"004\"\n  chkin\n  gotost S\n  incr N\nstep 1:\n  rtn\n"
         ".block 5 \"005\"\n  br epi\nbody:\n  chkin\n  incr N\n  rtn\nepi:\n  aloc num 5\n  br body\n");
    // The last two rows run block 1 again with 0x80 and with 0x00 in the byte. It runs both times,
    // so 0x01 is the value that holds it back, not just any nonzero one.
    struct Case {
        int block;
        uint8_t crtbits;
        const char* n;
    } cases[] = {{1, 0x01, ""}, {2, 0x01, "1"}, {3, 0x01, ""}, {4, 0x01, "1"}, {5, 0x01, "1"}, {1, 0x80, "1"}, {1, 0x00, "1"}};
    for (const Case& c : cases) {
        lgcSeamControl().afterInputBlock = c.block;
        // Writes the whole byte that holds SB_CANCEL, so the neighbouring bits of the level are
        // replaced as well.
        h.level().bits[SB_CANCEL / 8] = c.crtbits;
        h.setNum("N", "0");
        ZMStr* input = lgcInputText();
        // Starts from an empty input text, so the length 1 expected after block 2 must come from
        // the run.
        zmlayout::strSetLength(input, 0);
        EXPECT_EQ(h.run(c.block), returned());
        EXPECT_EQ(h.numText("N"), c.n) << c.block << " " << int(c.crtbits);
        if (c.block == 2 && c.crtbits == 1) {
            EXPECT_EQ(zmlayout::strLength(input), 1);
        }
    }
    // Another block, or a level without a screen, is not held back.
    lgcSeamControl().afterInputBlock = 9;
    h.level().bits[SB_CANCEL / 8] = 1;
    h.setNum("N", "0");
    h.run(1);
    EXPECT_EQ(h.numText("N"), "1");
}

TEST_F(LgcRunTest, StoresClearNullAndReportBoundVariables) {
    // Blocks 1 to 4 each store once by a different statement: strn, movs, addi and modi. Block 5
    // changes X with incr and rnd, which neither report the variable nor clear its null bit, and
    // lodn only reads it.
    load(".var X num 5\n.var S str 10\n.lit ONE num 1 1\n.lit T str 3 \"abc\"\n"
         ".block 1 \"001\"\n  lodn ONE\n  strn X\n  rtn\n.block 2 \"002\"\n  movs T, S\n  rtn\n"
         ".block 3 \"003\"\n  addi ONE, X\n  rtn\n.block 4 \"004\"\n  modi ONE, X\n  rtn\n"
         ".block 5 \"005\"\n  incr X\n  rnd X\n  lodn X\n  rtn\n");
    struct Case {
        int block;
        const char* var;
        bool reported;
    } cases[] = {{1, "X", true}, {2, "S", true}, {3, "X", true}, {4, "X", true}, {5, "X", false}};
    for (const Case& c : cases) {
        // Keeps the low six bits of the header and sets the null and bound bits afresh. X is used
        // by four of the cases, and a store in an earlier one has already cleared its null bit.
        h.setHeader(c.var, uint16_t((h.header(c.var) & 0x3f) | kSlotNull | kSlotBound));
        lgcClearSeamCalls();
        EXPECT_EQ(h.run(c.block), returned());
        const auto calls = lgcSeamCalls();
        // Matches by prefix, since the recorded call has more text behind its name.
        const int reports = int(std::count_if(calls.begin(), calls.end(), [](const std::string& s) { return s.rfind("prpVarChanged", 0) == 0; }));
        EXPECT_EQ(reports, c.reported ? 1 : 0) << c.block;
        EXPECT_EQ((h.header(c.var) & kSlotNull) == 0, c.reported) << c.block;
    }
}

TEST_F(LgcRunTest, WhereOnIsamAndSqlFiles) {
    // where t; the condition; brt over the dsel; dsel at t; then the rest.
    load(".var K num 5\n.lit ONE num 1 1\n.var N num 5\n.block 1 \"001\"\n"
         "  where sel\n  N_EQ K, ONE\n  brt keep\nsel:\n  dsel\nkeep:\n  incr N\n  rtn\n");
    struct Case {
        bool sql;
        int result;
        const char* k;
        bool deselected, translated;
    } cases[] = {{false, 0, "2", true, false}, {false, 0, "1", false, false}, {true, 0, "2", false, true},
                 {true, -1, "2", true, true}, {true, -1, "1", false, true}};
    for (const Case& c : cases) {
        lgcSeamControl().sqlFile = c.sql;
        lgcSeamControl().whereResult = c.result;
        sbClear(SB_DESELECT);
        // Set before each run so that a failed translation is seen to clear it. The ISAM cases
        // have result 0 and keep it.
        sbSet(SB_WHERE_OK);
        h.setNum("K", c.k);
        h.setNum("N", "0");
        lgcClearSeamCalls();
        qgExpCbInit(EXP_WHERE);  // an expression under way, still empty
        EXPECT_EQ(h.run(1), returned());
        EXPECT_EQ(sbTest(SB_DESELECT), c.deselected) << c.sql << c.result << c.k;
        EXPECT_EQ(h.numText("N"), "1");
        const auto calls = lgcSeamCalls();
        // 15 is the offset of sel in the block: where takes 3 bytes, N_EQ with two 4-byte operands
        // takes 9 and brt takes 3. Inserting a statement before sel changes this number.
        EXPECT_EQ(count(calls, "lgcWhere 15"), c.translated ? 1 : 0);
        EXPECT_EQ(sbTest(SB_WHERE_OK), c.result == 0);
        // A translated expression is finished when the block ends: the empty one is dropped.
        EXPECT_EQ(sqlState().expr.heap == nullptr, c.sql && c.result == 0);
        qgExpCbQuit();
    }
    // Runs once, after the last case has given up its expression with qgExpCbQuit.
    SmartMem_ShutdownMaster();
}

TEST_F(LgcRunTest, ObjectReferences) {
    load(".lit E1 num 1 1\n.lit E2 num 1 2\n.lit E3 num 1 3\n.lit E4 num 1 4\n.lit E5 num 1 5\n.lit E9 num 1 9\n"
         ".lit P num 2 38\n.var V num 5\n"
         ".block 1 \"001\"\n  objLoadTagIdx E1\n  objRtnProp P\n  objLoadTagIdx E2\n  objRtnPropS P\n"
         "  objLoadTagIdx E3\n  objAsgnProp P, V\n  objLoadTagIdx E4\n  objRtnProp P\n  objLoadTagIdx E5\n"
         "  objRtnProp P\n  objLoadTagIdx E9\n  objRtnProp P\n  objRtnProp P\n  rtn\n");
    // Entries count from 1. The first has a full handle, 0x00010007 = 65543, and is passed on as
    // it is. Entries with a zero handle are filled from the state set below: 3 from curls, 12 from
    // the format on top, 6 from curfld. In the last one the low half is filled: 0x00050000 + 5 =
    // 327685.
    h.setObjects({{0x00010007, 5}, {0, 9}, {0, 10}, {0, 13}, {0x00050000, 17}});
    h.lsl()->curls = 3;
    h.level().curfld = 6;
    lgcSeamControl().formatOnTop = {12, 5};
    // Kept to show that the pushes and pops of the block balance, even with the refused entry 9
    // and the two reads behind it.
    char* sp = h.level().sp;
    EXPECT_EQ(h.run(1), returned());
    const std::vector<std::string> expected = {
        "zanDbgLogicEnter 1 -1",    "prpGetValue 65543:5 38 3", "prpGetValue 3:3 38 0",   "prpFindFormat 0:10 1", "prpSetValue 12:3 38 3",
        "prpGetValue 6:4 38 3",     "ssoGetProperty 327685:17 38 3"};
    EXPECT_EQ(lgcSeamCalls(), expected) << "entry 9 is no entry: nothing pushed, nothing popped";
    EXPECT_EQ(h.level().sp, sp);
    EXPECT_EQ(h.level().lgcobjrefs, 0);
}

TEST_F(LgcRunTest, SelfCallingGlobalLogicStopsAtTheNestingLimit) {
    // MAX is above the nesting limit on purpose. The block would stop calling itself at 300, so N
    // = 256 shows that the limit ended it: the first run and 255 nested ones each added one.
    load(".var N num 5\n.lit MAX num 5 300\n.block 1 \"GLOBAL\"\n  incr N\n  N_LT N, MAX\n  brf out\n  gproc 1\nout:\n  rtn\n");
    // The jump leaves all the nested runs at once, so the argument area and the depth must be back
    // where they were before the first.
    char* nextap = h.level().nextap;
    EXPECT_EQ(h.run(1), jumped(LevelJump::kAbort, 1));
    EXPECT_EQ(h.numText("N"), "256");
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{902});
    EXPECT_EQ(h.level().nextap, nextap);
    EXPECT_EQ(threadContext().lgcDepth, 0);
}

TEST_F(LgcRunTest, CallLogicPushesAnEmptyFrameInEventMode) {
    load(".block 1 \"001\"\n  proc 99\n  rtn\n");
    // Static because the handler captures nothing and can still reach them. They keep what is true
    // during the call, since the mode and the frame are gone once it returns.
    static bool eventMode;
    static uint32_t argCount;
    // The handler belongs to no harness, so it is saved here and put back before the checks.
    const LgcBuiltinHandler saved99 = lgcBuiltinHandler(99);
    lgcSetBuiltin(99, [](int) {
        eventMode = sbTest(SB_EVENT_MODE);
        // The first 32-bit word of the frame is the argument count, so an empty frame is a single
        // 0.
        const auto* frame = reinterpret_cast<const uint32_t*>(currentFnl()->lgcargs);
        argCount = frame[0];
    });
    char* nextap = h.level().nextap;
    lgcClearSeamCalls();
    EXPECT_EQ(h.callLogic(1, true), returned());
    lgcSetBuiltin(99, saved99);
    EXPECT_TRUE(eventMode);
    EXPECT_EQ(argCount, 0u);
    EXPECT_FALSE(sbTest(SB_EVENT_MODE));
    EXPECT_EQ(h.level().nextap, nextap);
    EXPECT_EQ(h.level().lgcargs, nullptr);
    EXPECT_EQ(count(lgcSeamCalls(), "memStatEvent 6 4"), 1);
}

TEST_F(LgcRunTest, StringsAndComparisons) {
    // cat joins S = "abcd", and sbstr counts positions from 1: three characters from position 2
    // give "bcd". Each comparison that holds adds one to C, and brf skips the increment when it
    // fails, so 2 means that both held.
    load(".var S str 20\n.var T str 20\n.lit AB str 2 \"ab\"\n.lit CD str 2 \"cd\"\n.lit TWO num 1 2\n.lit THREE num 1 3\n"
         ".var C num 2\n.block 1 \"001\"\n  loda AB\n  cat CD\n  stra S\n  sbstr S, TWO, THREE\n  stra T\n"
         "  INA CD, S\n  brf no\n  incr C\nno:\n  LT AB, CD\n  brf no2\n  incr C\nno2:\n  rtn\n");
    EXPECT_EQ(h.run(1), returned());
    EXPECT_EQ(h.strText("S"), "abcd");
    EXPECT_EQ(h.strText("T"), "bcd");
    EXPECT_EQ(h.numText("C"), "2");
}

}  // namespace

namespace {

// Every comparison opcode of texts, double-byte texts and numbers against a pair whose first is
// less than, equal to and greater than the second: C counts the relations that hold. One level
// at a time, so no fixture.
TEST(LgcRunComparisons, EveryOpcodeOnEveryOutcome) {
    // The prefix picks the opcode family, and the type and literals go with it, so W_LT is tested
    // on wide texts and N_LT on numbers.
    struct Kind {
        const char *prefix, *type, *low, *high;
    } kinds[] = {{"", "str 2", "\"ab\"", "\"cd\""}, {"W_", "wstr 2", "\"ab\"", "\"cd\""},
                 {"N_", "num 2", "-5", "12"}};
    struct Relation {
        const char* name;
        bool less, equal, greater;
    } relations[] = {{"LT", true, false, false}, {"GT", false, false, true},
                     {"LE", true, true, false},  {"GE", false, true, true},
                     {"NE", true, false, true},  {"EQ", false, true, false}};
    for (const Kind& k : kinds) {
        for (const Relation& r : relations) {
            Harness run;
            std::string error;
            const std::string op = std::string(k.prefix) + r.name;
            // Less (L, H), equal (L, L), greater (H, L): one bit each in C (1, 2, 4).
            const std::string source = std::string(".lit L ") + k.type + " " + k.low + "\n.lit H " +
                                       k.type + " " + k.high +
                                       "\n.lit TWO num 1 2\n.lit FOUR num 1 4\n.var C num 2\n.block 1 \"001\"\n  " +
                                       op + " L, H\n  brf a\n  incr C\na:\n  " + op +
                                       " L, L\n  brf b\n  lodn C\n  add TWO\n  strn C\nb:\n  " + op +
                                       " H, L\n  brf c\n  lodn C\n  add FOUR\n  strn C\nc:\n  rtn\n";
            // A source that does not load ends the whole test here, since this ASSERT stands in
            // the test body; a wrong result below only marks its opcode and goes on.
            ASSERT_TRUE(run.load(source, &error)) << op << ": " << error;
            EXPECT_EQ(run.run(1), returned()) << op;
            // NE holds for less and greater, so 1 + 4 = 5 is expected; GE gives 2 + 4 = 6 and EQ
            // gives 2. A wrong sum therefore tells which outcome went wrong.
            const int expected = (r.less ? 1 : 0) + (r.equal ? 2 : 0) + (r.greater ? 4 : 0);
            EXPECT_EQ(run.numText("C"), std::to_string(expected)) << op;
        }
    }
}

}  // namespace
