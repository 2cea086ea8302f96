// Commit points, rollback and the commit records on a session thread, with a fake commit layer:
// the case table of comcheck, commit intervals, the commit LS stack, rollcheck's cases, the
// session start, the commit-relevant LSs and the cursor records.
#include <gtest/gtest.h>

#include "kernel/base/containers.h"
#include "kernel/base/messages.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/base_links.h"
#include "kernel/srck/function/procfun_test_util.h"
#include "tests/support/fcb_builder.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

void setText(int variable, const char* text) { ZMStrAssignSz(sysVarStr(variable), text); }
std::string textOfVar(int variable) { return pf::trimmed(sysVarStr(variable)); }
void putBit(int n, bool on) { fnlSetBit(pf::level(), n, on); }
// The level's LSL is allocated on first use. The pointer is read again after alclcl, so this
// relies on alclcl storing it in the level.
LSL* lsl() {
    if (!pf::level().lsl) alclcl();
    return static_cast<LSL*>(pf::level().lsl);
}

// A clean commit state at level 0: LS 1, nothing pending, the start's enable flags.
void resetCommitState() {
    // This must come before the loop below: session start sets SB_TXN_ROLLBACK from the
    // configuration, and the loop then clears it for the cases.
    comInitSession(threadContext().pGS);
    for (int n : {SB_NO_SCREEN, SB_UPDATE_LS, SB_COMMITS_SUPPRESSED, SB_CANCEL, SB_NO_FUNCTION_YET, SB_COMMIT_LS,
                  SB_TXN_ROLLBACK, SB_FULL_FUNCTION_SQL})
        putBit(n, false);
    // rollcheck leaves errors alone before logon, so without this bit its rollback cases would do
    // nothing.
    putBit(SB_LOGGED_ON, true);
    threadContext().pGS->busSession = 0;
    lsl()->curls = 1;
    setLslCommitCount(lsl(), 0);
    ProcfunControl& pc = procfunControl();
    // A case makes the commit layer fail by setting one of these to -1. Both go back to 0,
    // success, so that the failure does not reach the next case.
    pc.sysfcmResult = pc.sysfrbResult = 0;
    setText(SV_FUNCT, "TOP");
    setText(SV_RFUNCT, "");
    // This marker tells "no link was made" apart from both a link to a rollback function and a
    // link that was emptied.
    setText(SV_LFUNCT, "UNCHANGED");
    fnClearSeamCalls();
}

// How a call ended: its result, or the function exit it took.
struct Ended {
    // Stays -1 when the call leaves by a function exit, because the assignment in ended() is then
    // never reached. Cases that exit therefore expect result -1.
    int result = -1;
    int jump = 0;
};
// Runs the call and turns a function exit into a value the tests can compare. Only LevelJump is
// caught, so whatever else is thrown, such as the end of the session, passes through.
template <class Call>
Ended ended(Call&& call) {
    Ended e;
    try {
        e.result = call();
    } catch (const LevelJump& j) {
        EXPECT_EQ(j.kind, LevelJump::kFunctionExit);
        e.jump = j.value;
    }
    return e;
}

const std::map<std::string, PfFunction> kTop{{"TOP", PfFunction{}}};

// The LS specs of a test: `count` (up to 7) zeroed LS control blocks in the function's LS table,
// LS 1 current. The function's own specs come back at the end.
class TestLss {
public:
    // The first two 8-byte words hold eight 16-bit table entries; entry 0 is unused, which gives
    // the limit of 7 LSs. The blocks follow zeroed. The vector must not be resized afterwards,
    // since lstab points into its storage.
    explicit TestLss(int count) : kept_(fnspec()), words_(2 + size_t(count) * sizeof(Lscb) / 8, 0) {
        auto* table = reinterpret_cast<uint16_t*>(words_.data());
        // An entry is the block's distance from the table start in 16-bit units. LS 1 lies at byte
        // 16, so its entry is 8; each further LS adds sizeof(Lscb) / 2.
        for (int ls = 1; ls <= count; ++ls) table[ls] = uint16_t((16 + (ls - 1) * sizeof(Lscb)) / 2);
        fnspec().lstab = table;
        fnspec().nls = count;
        // Selects LS 1 again because the table beneath the current LS has just been replaced.
        setls(1);
    }
    // The kept specs go back before setls, so that it works on the function's own table. Both
    // steps run before words_ is freed, which happens only after this body.
    ~TestLss() {
        fnspec() = kept_;
        setls(1);
    }
    Lscb& operator[](int ls) { return *lsControlBlock(ls); }

private:
    FnSpec kept_;
    std::vector<uint64_t> words_;  // the table's 16 bytes, then the blocks
};

// The data-area word of variable `name` of the installed function.
uint32_t dataWord(const char* name) {
    for (const lgcasm::Var& v : pf::tInstalled->back().program.vars)
        if (v.name == name) return uint32_t(v.word);
    ADD_FAILURE() << name;
    return 0;
}

// All rows run in one session, each from a freshly reset state. The trace gathers the lines of the
// whole run and is checked once the session is over.
TEST_F(ProcfunTest, CommitPointCases) {
    struct Case {
        const char* what;
        int point;
        std::function<void()> setup;
        int result;
        int jump;        // the function exit taken, 0 none
        Lines layer;     // the calls of the commit layer
        const char* lfunct;
        int effective;   // the point the session record names
    } const cases[] = {
        {"ENDFUNCT, nothing pending, screen", 0, [] {}, 1, 0, {"sysfcm"}, "UNCHANGED", CP_END_S},
        {"ENDFUNCT, nothing pending, screenless", 0, [] { putBit(SB_NO_SCREEN, true); }, 1, 0, {"sysfcm"},
         "UNCHANGED", CP_END_RU},
        {"ENDFUNCT deeper than commitfn", 0,
         [] {
             comState().commitls = 1;
             comState().commitfn = 1;
             // Enters a level below the one that owns the unit. The commit is then left to the
             // owner, and the record keeps the plain ENDFUNCT instead of END_S or END_RU.
             fnLevel('N');
         },
         0, 0, {}, "UNCHANGED", CP_ENDFUNCT},
        {"ITER_LSRU, update LS", 1,
         [] {
             comState().commitls = comState().commitfn = 1;
             // With this bit ITER_LSRU is taken as LSU_ITER, which is not enabled at session
             // start, so nothing is committed although the unit belongs to this level. The next
             // row leaves the bit off, gets LS_ITER and commits.
             putBit(SB_UPDATE_LS, true);
         },
         0, 0, {}, "UNCHANGED", CP_LSU_ITER},
        {"ITER_LSRU, screen LS", 1, [] { comState().commitls = comState().commitfn = 1; }, 1, 0, {"sysfcm"}, "UNCHANGED",
         CP_LS_ITER},
        {"ITER_LSRU of another level's unit", 1,
         [] {
             comState().commitls = 1;
             // The test function runs at level 1, so a unit of level 2 is not its own: no commit,
             // and the point is recorded as passed.
             comState().commitfn = 2;
         },
         0, 0, {}, "UNCHANGED", CP_ITER_LSRU},
        {"GEN while commitls is set", CP_GEN, [] { comState().commitls = 1; }, 0, 0, {}, "UNCHANGED", CP_GEN},
        {"GEN, nothing pending", CP_GEN, [] {}, 1, 0, {"sysfcm"}, "UNCHANGED", CP_GEN},
        {"roll-back flag at ENDFUNCT", 0, [] { putBit(SB_CANCEL, true); }, 0, 0, {"sysfrb"}, "UNCHANGED", CP_END_S},
        {"sysfcm fails at ITER_LSRU", 1,
         [] {
             comState().commitls = comState().commitfn = 1;
             setText(SV_RFUNCT, "MYRB");
             // The failed commit leads to sysfrb and to a link to the function named in SV_RFUNCT.
             // As the point is not ENDFUNCT, the call leaves by exit 2.
             procfunControl().sysfcmResult = -1;
         },
         -1, 2, {"sysfcm", "sysfrb"}, "MYRB", CP_LS_ITER},
        {"sysfcm fails at ITER_LSRU, @RFUNCT empty", 1,
         [] {
             comState().commitls = comState().commitfn = 1;
             procfunControl().sysfcmResult = -1;
         },
         -1, 2, {"sysfcm", "sysfrb"}, "@RFUNCT", CP_LS_ITER},
        {"sysfcm fails at ITER_LSRU in a bus session", 1,
         [] {
             comState().commitls = comState().commitfn = 1;
             threadContext().pGS->busSession = 1;
             procfunControl().sysfcmResult = -1;
         },
         -1, 2, {"sysfcm", "sysfrb"}, "@RFUNCTU", CP_LS_ITER},
        {"sysfcm fails at ENDFUNCT", 0, [] { procfunControl().sysfcmResult = -1; }, 0, 0, {"sysfcm", "sysfrb"},
         "@RFUNCT", CP_END_S},
        {"sysfcm fails inside the rollback function", 0,
         [] {
             setText(SV_FUNCT, "MYRB");
             // The running function is now itself the rollback function. The failure still rolls
             // back, but the link is emptied, so the function is not started again by its own
             // failure.
             setText(SV_RFUNCT, "MYRB");
             procfunControl().sysfcmResult = -1;
         },
         0, 0, {"sysfcm", "sysfrb"}, "", CP_END_S},
        {"sysfcm fails inside the default rollback function", 0,
         [] {
             setText(SV_FUNCT, "@RFUNCT");
             // SV_RFUNCT is empty here, so the running function is recognised by the default name
             // alone.
             procfunControl().sysfcmResult = -1;
         },
         0, 0, {"sysfcm", "sysfrb"}, "", CP_END_S},
        {"_spcom", 0, [] { putBit(SB_COMMITS_SUPPRESSED, true); }, 1, 0, {}, "UNCHANGED", CP_END_S},
    };
    const SessionEnd end = session(kTop, [&] {
        const ComState& cs = comState();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            resetCommitState();
            // Noted before the setup, which may enter a deeper level; the loop after the call goes
            // back up to it so that the next row starts at the same depth.
            const int level = fnLevel(0);
            c.setup();
            const Ended e = ended([&] { return comcheck(c.point); });
            while (fnLevel(0) > level) fnLevel('P');
            EXPECT_EQ(e.result, c.result);
            EXPECT_EQ(e.jump, c.jump);
            EXPECT_EQ(pf::steps({"sysfcm", "sysfrb"}), c.layer);
            EXPECT_EQ(textOfVar(SV_LFUNCT), c.lfunct);
            EXPECT_EQ(cs.record.pCommitPt, c.effective);
            // A check that does not commit must leave the unit to the level that owns it, so both
            // members keep their values.
            if (std::string(c.what) == "ENDFUNCT deeper than commitfn") {
                EXPECT_EQ(cs.commitls, 1) << "the unit is kept";
                EXPECT_EQ(cs.commitfn, 1);
            }
        }
    });
    // The trace names the point after it has been refined: the caller passed 1, ITER_LSRU, and the
    // line shows 8, LS_ITER.
    EXPECT_NE(end.trace.find("comcheck: point 8 (LS_ITER) COMMITTING, fnl.lsl->curls 1, commitls 1\n"),
              std::string::npos)
        << end.trace;
    // With commits suppressed comcheck still returns 1, although sysfcm was not called; this line
    // is where the difference shows.
    EXPECT_NE(end.trace.find("comcheck: point 5 (END_S) COMMIT SUPPRESSED, fnl.lsl->curls 1"), std::string::npos);
    EXPECT_NE(end.trace.find("comcheck: point 7 (LSU_ITER), fnl.lsl->curls 1, commitls 1\n"), std::string::npos);
    EXPECT_NE(end.trace.find("lkrfun: commitls 1, rollback & linking to @RFUNCT\n"), std::string::npos);
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

TEST_F(ProcfunTest, ACommitIntervalCommitsEveryTenthIterationOnly) {
    // The LS's commit-interval chain names the variable: a system variable, or a variable of the
    // function's data area (its literal K1, the init logic's id, holds 10).
    PfFunction top;
    top.init = 10;
    session({{"TOP", top}}, [&] {
        for (const bool system : {true, false}) {
            SCOPED_TRACE(system ? "a system variable" : "a data-area variable");
            resetCommitState();
            putBit(SB_NO_SCREEN, true);  // LRU_ITER: disabled, only the interval commits
            // In the data-area pass SV_PAGE holds 3 as a decoy. An interval read from the wrong
            // variable would commit at iteration 3 instead of 10.
            itoN(system ? 10 : 3, sysVarNum(SV_PAGE));
            TestLss lss(1);
            // A system variable is named by its number, a data-area variable by the word just
            // before its value, hence the - 1.
            lss[1].poschain[0] = system ? uint32_t(SV_PAGE) : dataWord("K1") - 1;  // the slot's header word
            EXPECT_EQ(lsCommitIntervalRef(), lss[1].poschain[0]);
            // Starts the unit: commitls takes the current LS, commitfn the function level, both 1
            // here, and SB_COMMIT_LS marks the unit as pending.
            comLsStart();
            EXPECT_EQ(comState().commitls, 1);
            EXPECT_EQ(comState().commitfn, 1);
            EXPECT_TRUE(fnlBit(pf::level(), SB_COMMIT_LS));
            std::vector<int> commits;
            for (int i = 1; i <= 25; ++i) {
                // Raised before the check, so the tenth pass sees 10 and commits. The count then
                // starts over, the next commit falls on 20, and the last five passes stay
                // uncommitted.
                setLslCommitCount(lsl(), lslCommitCount(lsl()) + 1);  // the cycle counts the unit's records
                if (comcheck(CP_ITER_LSRU)) commits.push_back(i);
            }
            EXPECT_EQ(commits, (std::vector<int>{10, 20}));
            // resetCommitState clears the recorded calls, so these are the two commits of this
            // pass alone.
            EXPECT_EQ(pf::count("sysfcm"), 2);
        }
        // An LS without a chain starts no interval unit.
        resetCommitState();
        // The blocks start zeroed, so this LS has neither an interval chain nor files, and
        // comLsStart finds no reason to open a unit.
        TestLss lss(1);
        EXPECT_EQ(lsCommitIntervalRef(), 0u);
        comLsStart();
        EXPECT_EQ(comState().commitls, 0);
        EXPECT_FALSE(fnlBit(pf::level(), SB_COMMIT_LS));
    });
}

TEST_F(ProcfunTest, TheExitOfANestedIntervalLsPopsTheOuterUnit) {
    session(kTop, [&] {
        resetCommitState();
        ComState& cs = comState();
        putBit(SB_NO_SCREEN, true);
        // The commit counter stays 0 in this test and never reaches 5, so the commits below come
        // from the exit point and not from the interval.
        itoN(5, sysVarNum(SV_PAGE));
        TestLss lss(2);
        lss[1].poschain[0] = lss[2].poschain[0] = SV_PAGE;
        comLsStart();  // LS 1
        // Both must move: curls is the LS number in the level record, while setls selects the
        // control block with the chain.
        lsl()->curls = 2;
        setls(2);
        comLsStart();  // LS 2 stacks LS 1's unit
        EXPECT_EQ(cs.commitls, 2);
        // Each start pushes the commitls it replaces: LS 1 pushed 0 for "no unit", LS 2 pushed 1.
        // The exit of LS 2 takes the 1 back and leaves {0}.
        EXPECT_EQ(cs.lsStack, (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(comcheck(CP_EXIT_LSRU), 1) << "LRU_EXIT is enabled";
        EXPECT_EQ(cs.commitls, 1);
        EXPECT_EQ(cs.commitfn, 1);
        EXPECT_EQ(cs.lsStack, (std::vector<int32_t>{0}));
        // The bit is clear after the inner exit even though LS 1's unit is current again.
        EXPECT_FALSE(fnlBit(pf::level(), SB_COMMIT_LS));
        // Back in LS 1, its own exit ends the unit.
        lsl()->curls = 1;
        setls(1);
        // This exit takes the remaining 0 from the stack, which leaves no unit pending, and
        // commitfn is cleared with it.
        EXPECT_EQ(comcheck(CP_EXIT_LSRU), 1);
        EXPECT_EQ(cs.commitls, 0);
        EXPECT_EQ(cs.commitfn, 0);
    });
}

TEST_F(ProcfunTest, AFailedCommitBeforeTheFirstFunctionEndsTheSessionWith1) {
    const SessionEnd end = session(kTop, [&] {
        resetCommitState();
        // No function is running yet that could be left for a rollback function, so the failed
        // commit ends the session with status 1 instead of linking.
        putBit(SB_NO_FUNCTION_YET, true);
        procfunControl().sysfcmResult = -1;
        comcheck(CP_ENDFUNCT);
        // Reached only if comcheck returns, which it must not do here.
        ADD_FAILURE() << "the session goes on";
    });
    ASSERT_TRUE(end.exitStatus.has_value()) << end.trace;
    EXPECT_EQ(*end.exitStatus, 1);
}

TEST_F(ProcfunTest, RollcheckCases) {
    struct Case {
        const char* what;
        int error;
        std::function<void()> setup;
        // Also gives the expected exit: a rollback leaves with 2 after exactly one sysfrb,
        // otherwise the call returns and sysfrb is not called.
        bool rolledBack;
        Lines task;  // the calls of the session's task
        const char* lfunct;
    } const cases[] = {
        {"225 (in the error-detail set), rollback off", 225, [] {}, true, {"JOBSetActiveStatus 4"},
         "@RFUNCT"},
        {"17 (in the set), rollback off", 17, [] {}, false, {}, "UNCHANGED"},
        {"transaction rollback, an error in the set", 17,
         [] { putBit(SB_TXN_ROLLBACK, true); },
         true, {"JOBSetActiveStatus 4"}, "@RFUNCT"},
        {"transaction rollback, an error outside the set", 2, [] { putBit(SB_TXN_ROLLBACK, true); }, false, {},
         "UNCHANGED"},
        {"full-function SQL, an error in the set", 17,
         [] { putBit(SB_FULL_FUNCTION_SQL, true); },
         true, {"JOBSetActiveStatus 4"}, "@RFUNCT"},
        {"the file system is out of space: any error", 2, [] { fsSetFileErrno(10008); }, true, {}, "@RFUNCT"},
        {"before logon", 225,
         [] { putBit(SB_LOGGED_ON, false); },
         false, {}, "UNCHANGED"},
        {"a bus session", 225,
         [] { threadContext().pGS->busSession = 1; },
         true, {"JOBSetActiveStatus 6", "setFailReason 107 225", "JOBSetActiveStatus 4"}, "@RFUNCTU"},
    };
    const SessionEnd end = session(kTop, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            resetCommitState();
            errLogSetInit();
            // The out-of-space errno makes any error roll back, so it must be gone before the next
            // row is set up.
            fsSetFileErrno(0);
            c.setup();
            const Ended e = ended([&] {
                rollcheck(c.error);
                return 0;
            });
            EXPECT_EQ(e.jump, c.rolledBack ? 2 : 0);
            EXPECT_EQ(pf::steps({"sysfrb"}), c.rolledBack ? Lines{"sysfrb"} : Lines{});
            EXPECT_EQ(pf::steps({"JOBSetActiveStatus", "setFailReason"}), c.task);
            EXPECT_EQ(textOfVar(SV_LFUNCT), c.lfunct);
        }
        fsSetFileErrno(0);
    });
    EXPECT_NE(end.trace.find("rollcheck: rollback & call @RFUNCT due to error 225\n"), std::string::npos)
        << end.trace;
    EXPECT_NE(end.trace.find("lkrfun: commitls 0, rollback & linking to @RFUNCT\n"), std::string::npos);
    EXPECT_EQ(end.trace.find("due to error 2\n"), std::string::npos) << "the space error is not traced as one";
}

TEST_F(ProcfunTest, TheErrorReportersRollBackThroughRollcheck) {
    session(kTop, [&] {
        // No rollback bit is on after the reset; 225 is an error that rolls back without one.
        resetCommitState();
        errLogSetInit();
        const Ended e = ended([] {
            ERRSysError(225);  // the reporter itself, not the test's recording neighbour
            return 0;
        });
        EXPECT_EQ(e.jump, 2);
        EXPECT_EQ(textOfVar(SV_LFUNCT), "@RFUNCT");
    });
}

TEST_F(ProcfunTest, TheSessionStartsWithItsEnableFlagsAndTheRollbackKey) {
    for (const bool key : {false, true}) {
        SCOPED_TRACE(key ? "enableTxnRollback" : "default");
        session(
            kTop,
            [&] {
                // resetCommitState is not called in this test, since it would clear the very bit
                // the configuration key sets.
                EXPECT_EQ(fnlBit(pf::level(), SB_TXN_ROLLBACK), key);
                const ComState& cs = comState();
                std::vector<int> enabled;
                for (int p = 0; p < kCommitPoints; ++p)
                    if (cs.enabled[p]) enabled.push_back(p);
                EXPECT_EQ(enabled, (std::vector<int>{4, 5, 8, 9, 10, 18}));
                EXPECT_EQ(cs.commitls, 0);
                // -1 stands for "no point checked yet" and is printed as "none".
                EXPECT_EQ(cs.record.pCommitPt, -1);
            },
            key ? "kalvo.virtualMachine.database.default.enableTxnRollback=true\n" : "");
    }
}

TEST_F(ProcfunTest, PointNamesAndCursorRecords) {
    const SessionEnd end = session(kTop, [&] {
        resetCommitState();
        EXPECT_STREQ(comPointName(nullptr), "none");
        ComCursor r;
        comInitCursor(&r);
        EXPECT_STREQ(comPointName(&r), "none");
        r.pCommitPt = 18;
        EXPECT_STREQ(comPointName(&r), "GEN");
        r.pCommitPt = 19;
        EXPECT_STREQ(comPointName(&r), "??");
        EXPECT_EQ(comcheck(19), 0);
        // A cursor's record is the session's latest check.
        comState().commitls = 3;
        // GEN does not commit while commitls is set, so the 3 is still there when the check fills
        // the session record.
        comcheck(CP_GEN);
        ComCursor cursor;
        // The address serves only to identify the cursor in the trace line; there is no object
        // behind it.
        comCopyCursor(&cursor, reinterpret_cast<const void*>(0x1234), 1);
        EXPECT_EQ(cursor.m_nCommitls, 3);
        EXPECT_EQ(cursor.m_nCurrentFnLevel, 1);
        EXPECT_EQ(cursor.m_nCurLS, 1);
        EXPECT_EQ(cursor.pCommitPt, CP_GEN);
        EXPECT_EQ(pf::trimmed(cursor.pFunc.get()), "TOP");
        // A null cursor must be accepted without any effect.
        comCopyCursor(nullptr, nullptr, 0);
    });
    EXPECT_NE(end.trace.find("comcheck: point 19 (?" "?), fnl.lsl->curls 1"), std::string::npos) << end.trace;
    for (const char* line : {"comTraceCursor: Cursor(C0x1234) pState[Open]\n", "m_nCommitfn[0]\n",
                             "m_nCurrentFnLevel[1]\n", "m_nCommitls[3]\n", "m_nCurLS[1]\n", "pFunc[TOP]\n",
                             "pCommitPt[GEN]\n"})
        EXPECT_NE(end.trace.find(line), std::string::npos) << line;
}

TEST_F(ProcfunTest, CommitRelevantLssByTheirFilesAccessModes) {
    struct Case {
        const char* what;
        // One qualifying mode among the four is enough: {'c', 0, 'c', 'c'} marks the LS through
        // the 0, whereas 99, 'c' and numbers beyond the table do not.
        uint8_t access[4];
        uint8_t spectype;
        bool marked;
    } const cases[] = {
        {"mode 1", {99, 1, 99, 99}, 1, true},
        {"only empty modes", {99, 99, 99, 99}, 1, false},
        {"only 'c'", {'c', 'c', 'c', 'c'}, 1, false},
        {"'c' and mode 0", {'c', 0, 'c', 'c'}, 1, true},
        {"a mode beyond the table", {7, 42, 200, 99}, 1, false},
        {"no file type", {1, 1, 1, 1}, 0, false},
    };
    session(kTop, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            resetCommitState();
            ASSERT_TRUE(beginFcbTable(1));
            FileSpec spec;
            memcpy(spec.access, c.access, 4);
            spec.spectype = c.spectype;
            ASSERT_NE(addFcb(1, spec), nullptr);
            TestLss lss(1);
            lss[1].primaryFile = 1;
            // The second byte is the end of the file range and is not part of it, so 1 and 2
            // select file 1 alone.
            lss[1].fileByte2 = 2;
            comInitLs();
            EXPECT_EQ((lss[1].flags[2] & 0x02) != 0, c.marked);
            EXPECT_EQ(fnlBit(pf::level(), SB_COMMIT_RELEVANT), c.marked) << "the current LS's options reloaded";
            // A marked LS starts a unit of its own level.
            comLsStart();
            EXPECT_EQ(comState().commitls, c.marked ? 1 : 0);
            EXPECT_EQ(comState().commitfn, c.marked ? 1 : 0);
            // Starting a unit is not a commit check, so the session record still names no point.
            EXPECT_STREQ(comPointName(&comState().record), "none");
        }
    });
}

TEST_F(ProcfunTest, EachLsIsMarkedByItsOwnFiles) {
    // LS 1 reads file 1 only (no commit mode), LS 2 files 2 and 3 (file 3 updates), LS 3 has no
    // files: its second file byte is not a range. The check leaves LS 2 current, as it found it.
    session(kTop, [&] {
        resetCommitState();
        ASSERT_TRUE(beginFcbTable(3));
        // Only file 3 has a commit-relevant mode, the 1 in its second place.
        const uint8_t modes[3][4] = {{99, 99, 99, 99}, {99, 99, 99, 99}, {99, 1, 99, 99}};
        for (int file = 1; file <= 3; ++file) {
            FileSpec spec;
            memcpy(spec.access, modes[file - 1], 4);
            spec.spectype = 1;
            ASSERT_NE(addFcb(file, spec), nullptr);
        }
        TestLss lss(3);
        lss[1].primaryFile = 1;
        lss[1].fileByte2 = 2;
        lss[2].primaryFile = 2;
        lss[2].fileByte2 = 4;
        lss[3].primaryFile = 0;
        // With primary file 0 this byte must be ignored. Read as a range end, 0 to 4 would take in
        // file 3 and mark LS 3 wrongly.
        lss[3].fileByte2 = 4;
        setls(3);
        int first = -1, end = -1;
        currentLsFiles(&first, &end);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(end, 0) << "an LS without a primary file has no files";
        setls(2);
        currentLsFiles(&first, &end);
        EXPECT_EQ(first, 2);
        EXPECT_EQ(end, 4);
        comInitLs();
        for (int ls = 1; ls <= 3; ++ls) EXPECT_EQ((lss[ls].flags[2] & 0x02) != 0, ls == 2) << "LS " << ls;
        // comInitLs goes through the LSs one by one, so it has to select the caller's LS again
        // when it is done.
        EXPECT_EQ(currentLs(), 2);
        EXPECT_TRUE(fnlBit(pf::level(), SB_COMMIT_RELEVANT));
    });
}

TEST_F(ProcfunTest, TheSessionHostCommitsThroughTheFileLayer) {
    // The links the session host binds at start: commit and rollback are the file layer's (each
    // counts a transaction), and the busy-message timer stops through the file layer's seam.
    const ProcfunLinks kept = procfunLinks();
    // Replaces the links that the other tests' fake commit layer depends on; the saved copy is put
    // back after the session.
    linkCommitsToFileLayer();
    session(kTop, [&] {
        resetCommitState();
        // The handler below captures nothing, so its counter needs static storage. A static keeps
        // its value between runs and is therefore set to 0 explicitly.
        static thread_local int stops;
        stops = 0;
        SysfSession& fs = sysfSession();
        fs.seams.sqlTimerStop = [] { ++stops; };
        const int32_t before = fs.transactionCounter;
        EXPECT_EQ(comcheck(CP_ENDFUNCT), 1);
        EXPECT_EQ(fs.transactionCounter, before + 1);
        fs.pendingUpdate = true;
        // This bit turns the commit at the end of the function into a rollback: the result is 0,
        // yet the file layer's counter still rises by one.
        putBit(SB_CANCEL, true);
        EXPECT_EQ(comcheck(CP_ENDFUNCT), 0) << "the roll-back flag rolls back";
        EXPECT_EQ(fs.transactionCounter, before + 2);
        putBit(SB_CANCEL, false);
        // With both arguments false the call neither rolls back nor leaves the function, which
        // leaves the stopped timer as the effect to check.
        lkrfun(false, false);
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(pf::steps({"sysfcm", "sysfrb", "sqlTimerStop"}), Lines{}) << "no stand-in ran";
        // The handler and the pending flag were set by hand, so they are cleared before the
        // session ends.
        fs.seams.sqlTimerStop = nullptr;
        fs.pendingUpdate = false;
    });
    procfunLinks() = kept;
}

}  // namespace
}  // namespace kalvo::test
