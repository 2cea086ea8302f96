// Screen levels over a harness level with a function of four LSs laid into its spec: refused
// calls, the field context of each call type, the failures, window exits unwinding level by
// level, and the one-FLUSH rule of a GUI session's LS end.
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/function/screen_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/screen_buffer.h"
#include "kernel/srck/function/screen_level_standins.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "tests/support/lgcharness.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;

// Runs lscall against a spec of four LSs with the screen cycle replaced by a script. Each test
// hangs a function on an LS number in `cycles`; it runs inside the called level, where the test
// can look at the level's state, change it or call further LSs.
class ScreenLevelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnClearSeamCalls();
        fnSeamControl() = FnSeamControl{};
        procfunControl() = ProcfunControl{};
        // Records the LS before its script runs, so nested calls show up in the order in which
        // they were entered. An LS without a script just returns, as a cycle that ended normally.
        procfunControl().screenCycle = [this] {
            const int ls = static_cast<LSL*>(h.level().lsl)->curls;
            fnRecordSeam("cycle " + std::to_string(ls));
            if (auto it = cycles.find(ls); it != cycles.end()) it->second();
        };
        setGuiFlushPending(false);
        // LS 1: fields 1-5 (field 5 starts LS 3), LS 2: 6-8, LS 3: 9-10, LS 4: 11-12.
        spec.fields(1, 1, 5);
        spec.fields(2, 6, 8);
        spec.fields(3, 9, 10);
        spec.fields(4, 11, 12);
        ScreenSpec::setFieldBit(spec.field(5), SB_FIELD_EMBEDS_LS);
        spec.field(5).calledLs = 3;
    }
    void TearDown() override {
        // Frees the thread's current screen buffer first, while the seam controls of the test
        // still apply.
        free_buflda();
        procfunControl() = ProcfunControl{};
        fnSeamControl() = FnSeamControl{};
    }
    // Returns the recorded lines that start with one of the prefixes, in their recorded order. The
    // break keeps a line that matches two prefixes from being listed twice.
    Lines calls(const std::vector<std::string>& prefixes) {
        Lines out;
        for (const std::string& l : fnSeamCalls())
            for (const std::string& p : prefixes)
                if (l.compare(0, p.size(), p) == 0) {
                    out.push_back(l);
                    break;
                }
        return out;
    }
    lgctest::Harness h;
    ScreenSpec spec{4, 12};
    std::map<int, std::function<void()>> cycles;
};

TEST_F(ScreenLevelsTest, AnLsOutsideTheFunctionIs228AndChangesNothing) {
    fnl& f = h.level();
    // The numbers just outside the allowed range 2 to 4.
    for (const int ls : {1, 5}) {
        SCOPED_TRACE(ls);
        h.errors().clear();
        fnClearSeamCalls();
        f.curfld = 3;
        // An accepted call would clear this bit, so setting it lets the comparison of the switch
        // bits notice a call that got too far before being refused.
        fnlSetBit(f, SB_INPUT_INTERRUPTED, true);
        char* const sp = f.sp;
        void* const lsl = f.lsl;
        uint8_t bits[sizeof f.bits];
        memcpy(bits, f.bits, sizeof bits);
        lscall(ls, 0);
        ASSERT_EQ(h.errors().size(), 1u);
        EXPECT_EQ(h.errors()[0].number, 228);
        EXPECT_EQ(h.errors()[0].inserts, Lines{std::to_string(ls)});
        EXPECT_EQ(f.sp, sp);
        EXPECT_EQ(f.lsl, lsl);
        EXPECT_EQ(f.curfld, 3);
        EXPECT_EQ(memcmp(bits, f.bits, sizeof bits), 0);
        EXPECT_TRUE(fnSeamCalls().empty());
    }
}

TEST_F(ScreenLevelsTest, TheCallTypeDecidesWhereTheCallerResumes) {
    fnl& f = h.level();
    // Stands for the caller's record buffer; only its address matters here.
    unsigned char own[16];
    int inCall = -1;
    for (const int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        f.curfld = 4;
        f.curfil = 0;
        f.diobuf = own;
        char* const sp = f.sp;
        LSL* const caller = h.lsl();
        bool nested = false;
        cycles[2] = [&] {
            const LSL* l = static_cast<LSL*>(f.lsl);
            // Checked from inside the call, since the level record is gone afterwards. Types 1 and
            // 2 must run on a record buffer other than the caller's, while for type 0 the
            // comparison with nullptr only asks for some buffer. Only type 1 makes LS 2 its own
            // window root.
            nested = l->lslsv == caller && l->curls == 2 && f.diobuf != (type ? own : nullptr) &&
                     fnlBit(f, SB_ENTERED_BY_LSCALL) && l->winls == (type == 1 ? 2 : 0);
            // The script overwrites everything the caller context holds, so that what lscall gives
            // back differs visibly from what the called LS left.
            f.curfld = 7;
            f.resfld = 8;
            inCall = f.inpstate;
            memcpy(f.inptxt, "XYZ", 3), f.inplen = 3;
            memcpy(f.edttxt, "Q", 1), f.edtlen = 1;
            f.inppos = 2;
        };
        f.resfld = 3;
        memcpy(f.inptxt, "ABCD", 4), f.inplen = 4;
        memcpy(f.edttxt, "AB.CD", 5), f.edtlen = 5;
        f.inppos = 1;
        f.inpstate = 1;
        inCall = -1;
        lscall(2, type);
        EXPECT_EQ(f.resfld, type == 0 ? 8 : 3) << "types 1 and 2 give the resume field back";
        // Types 1 and 2 give the caller's input and edit texts back, and its input state.
        EXPECT_EQ(inCall, type == 0 ? 1 : 6);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(f.inptxt), f.inplen), type == 0 ? "XYZ" : "ABCD");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(f.edttxt), f.edtlen), type == 0 ? "Q" : "AB.CD");
        EXPECT_EQ(f.inppos, type == 0 ? 2 : 1);
        EXPECT_EQ(f.inpstate, 1);
        EXPECT_TRUE(nested);
        // LS 2 ends with field 8, so type 0 resumes at 9, although its script left curfld at 7.
        EXPECT_EQ(f.curfld, type == 0 ? 9 : 4) << "type 0 resumes behind the called LS's last field";
        EXPECT_EQ(f.diobuf, own);
        EXPECT_EQ(f.sp, sp);
        EXPECT_EQ(f.lsl, caller);
        EXPECT_TRUE(h.errors().empty());
    }
}

TEST_F(ScreenLevelsTest, NoRecordBufferOrNoStackLeavesTheCallerIntact) {
    fnl& f = h.level();
    unsigned char own[16];
    f.diobuf = own;
    f.curfld = 4;
    // With an empty pool the call fails before a level is allocated, so no cycle is recorded.
    fnSeamControl().diobufPool = 0;
    lscall(2, 1);
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{900});
    EXPECT_EQ(f.diobuf, own);
    EXPECT_EQ(calls({"cycle"}), Lines{});

    h.errors().clear();
    fnSeamControl().diobufPool = 64;
    char* const sp = f.sp;
    void* const lsl = f.lsl;
    // Leaves the function stack too little room for another level, which makes alclcl fail after
    // the record buffer has already been taken. That buffer must go back, too.
    f.sp = f.nextap + 543;
    // The mode prompt reads its answer through the field input: a scripted one here.
    static int prompts;
    // A static variable, as the script lambda captures nothing; it is reset here to stay right
    // when the test runs repeatedly.
    prompts = 0;
    const CrtinScript before = setCrtinScript([](int withField) { prompts += withField == 0; });
    lscall(2, 1);
    setCrtinScript(before);
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{902});
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(calls({"cycle"}), Lines{});
    // The shortened stack pointer is what the call found, so that is the value it must leave; the
    // real one goes back at the end of the test.
    EXPECT_EQ(f.sp, f.nextap + 543);
    EXPECT_EQ(f.lsl, lsl);
    EXPECT_EQ(f.diobuf, own);
    EXPECT_EQ(f.curfld, 4);
    f.sp = sp;
}

TEST_F(ScreenLevelsTest, AWindowExitUnwindsToItsTargetLs) {
    fnl& f = h.level();
    // exit_ls is only acted on in a GUI session, so without this the jump would end LS 4 and go no
    // further.
    fnSeamControl().guiClient = true;
    // The line after the nested call is recorded only when lscall returns normally. A jump raised
    // at its end skips it, so these lines show where the unwinding stopped.
    cycles[2] = [&] {
        lscall(3, 0);
        fnRecordSeam("ls 2 goes on");
    };
    cycles[3] = [&] {
        lscall(4, 0);
        fnRecordSeam("ls 3 goes on");
    };
    cycles[4] = [&] {
        // Does what a window exit does: names the target LS, then leaves the running one by a jump
        // of the LS level.
        threadContext().exit_ls = 2;
        levelJump(LevelJump::kLsLevel, 9);
    };
    LSL* const first = h.lsl();
    lscall(2, 0);
    // LS 3 never goes on, because the return from LS 4 to it raises the next jump. LS 2 is the
    // target and does, and each level still sends its own end hint, the innermost first.
    EXPECT_EQ(calls({"cycle", "ls ", "GH_LS_END"}),
              (Lines{"cycle 2", "cycle 3", "cycle 4", "GH_LS_END 4 0", "GH_LS_END 3 0", "ls 2 goes on", "GH_LS_END 2 0"}));
    EXPECT_EQ(threadContext().exit_ls, 0);
    EXPECT_EQ(f.lsl, first);
}

TEST_F(ScreenLevelsTest, AGuiLsEndFlushesOnceOrNotAtAll) {
    struct Case {
        const char* what;
        bool window, update, visit, pending;
        Lines hints;
    } const cases[] = {
        {"visit pending", false, false, true, false, {"GH_FLUSH 7", "GH_LS_END 2 0"}},
        {"visit and flush pending", false, false, true, true, {"GH_FLUSH 7", "GH_LS_END 2 0"}},
        {"a window", true, false, true, false, {"GH_LS_END 2 0"}},
        {"an _lsupdate LS", false, true, true, false, {"GH_LS_END 2 2"}},
        {"flush pending alone", false, false, false, true, {"GH_FLUSH 8", "GH_LS_END 2 0"}},
        {"nothing pending", false, false, false, false, {"GH_LS_END 2 0"}},
    };
    fnSeamControl().guiClient = true;
    // The cases walk through the order of precedence: a window or an update LS silences even a
    // pending visit, a visit wins over the pending flag, and the flag alone gives the other flush.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fnClearSeamCalls();
        spec.ls(2).window = c.window;
        ScreenSpec::setLsBit(spec.ls(2), SB_LSUPDATE, c.update);
        fnSeamControl().fieldVisitPending = c.visit;
        setGuiFlushPending(c.pending);
        lscall(2, 0);
        EXPECT_EQ(calls({"GH_FLUSH", "GH_LS_END"}), c.hints);
        EXPECT_EQ(threadContext().buflda, nullptr) << "the LS's own buffer went with it";
        // setls sets this bit for an _lsupdate LS. Left on, it would make the next case's exit
        // count as an update LS, with 1 in the end hint and no flush.
        fnlSetBit(h.level(), SB_UPDATE_LS, false);
    }
}

TEST_F(ScreenLevelsTest, AnAbortPassesTheLevelsAndFreesTheirBuffers) {
    fnl& f = h.level();
    fnSeamControl().guiClient = true;
    spec.ls(3).window = 1;  // a window builds a buffer of its own
    // An abort is not a jump of the LS level, so runLs lets it through and the exit part of lscall
    // doesn't run.
    cycles[3] = [] { levelJump(LevelJump::kAbort, 1); };
    LSL* const first = h.lsl();
    char* const sp = f.sp;
    bool aborted = false;
    try {
        lscall(3, 1);
    } catch (const LevelJump& j) {
        aborted = j.kind == LevelJump::kAbort;
    }
    EXPECT_TRUE(aborted);
    EXPECT_EQ(calls({"GH_LS_END", "GH_FLUSH"}), Lines{}) << "the session's unwinding sends the end hints";
    const LSL* left = static_cast<LSL*>(f.lsl);
    ASSERT_NE(left, first) << "the levels stay for the unwinding";
    EXPECT_EQ(left->curls, 3);
    EXPECT_EQ(left->lslsv, first);
    EXPECT_EQ(left->tbufp, nullptr) << "its own buffer went with the jump (LeakSanitizer checks the free)";
    EXPECT_EQ(threadContext().buflda, nullptr);
    // The abort has left the called level in place; the test takes it off by hand so that the
    // harness ends on the level it started with.
    f.lsl = first;
    f.sp = sp;
}

TEST_F(ScreenLevelsTest, EmbeddedLsFieldsAndLogicCalls) {
    fnl& f = h.level();
    // Field 5 is the only one that starts an LS.
    f.curfld = 5;
    EXPECT_EQ(lsHasEmbedded(), 1);
    skipLsFlds();
    EXPECT_EQ(f.curfld, 11) << "LS 3's last field + 1";
    EXPECT_EQ(lsHasEmbedded(), 0);

    f.curfld = 5;
    // One call is enough: it leaves curfld at 11, outside the fields 1 to 5 of LS 1, so the lookup
    // finds no further LS.
    callEmbeddedLs();
    EXPECT_EQ(calls({"cycle"}), Lines{"cycle 3"});
    EXPECT_EQ(f.curfld, 11);

    fnClearSeamCalls();
    // With exits disabled the call from logic returns before lscall, without a cycle; the same
    // call goes through once the bit is off.
    fnlSetBit(f, SB_EXITS_DISABLED, true);
    lscallFromLogic(2, 1);
    EXPECT_EQ(calls({"cycle"}), Lines{});
    fnlSetBit(f, SB_EXITS_DISABLED, false);
    lscallFromLogic(2, 1);
    EXPECT_EQ(calls({"cycle"}), Lines{"cycle 2"});
}

TEST_F(ScreenLevelsTest, SelectionAreaOfATerminalListLs) {
    fnl& f = h.level();
    ScreenSpec::setLsBit(spec.ls(2), SB_LSELLS);
    bool zeroed = false;
    // The area lies on the function stack and is given up when lscall returns, so it has to be
    // examined while the LS runs. No GUI client is set, which is what makes setls reserve it.
    cycles[2] = [&] {
        const LSL* l = static_cast<LSL*>(f.lsl);
        const auto* area = static_cast<const unsigned char*>(l->selarea);
        zeroed = area && reinterpret_cast<uintptr_t>(area) % 8 == 0 &&
                 std::all_of(area, area + 40, [](unsigned char b) { return b == 0; });
    };
    lscall(2, 0);
    EXPECT_TRUE(zeroed);
}

}  // namespace
}  // namespace kalvo::test
