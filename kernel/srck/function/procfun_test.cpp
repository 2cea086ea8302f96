// Functions run by their type on a session thread: the order of their logics and cycle, the
// exits of each phase, exits handed on from a called level, nested report output, the file
// access check, report failures, the profiler's and StatsD's calls, and the result.
#include <gtest/gtest.h>

#include "kernel/base/containers.h"
#include "kernel/base/messages.h"
#include "kernel/srck/function/procfun_test_util.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/function/sort.h"
#include "kernel/srck/loader/fnspec.h"
#include "tests/support/report_devices.h"

namespace kalvo::test {
namespace {

using pf::steps;
using Lines = std::vector<std::string>;

// The filter for the order checks: it picks recorded lines such as "logic 2 @87" or "cycle TOP
// @71". The rptsect lines are left out, so a test of the report sections filters on "rpt" instead.
const Lines kOrder = {"logic ", "cycle ", "sysfcm", "sysfrb", "rptopen", "rptclose", "rptbegin", "rptend"};

// The base keeps the logics of two functions apart in one list: update(0) has logics 1, 2 and 3,
// update(10) has 11, 12 and 13. The report and noReport flags are left as they are, so a test that
// needs one sets it itself.
PfFunction update(int base) {
    PfFunction fn;
    fn.init = base + 1;
    fn.entry = base + 2;
    fn.exit = base + 3;
    return fn;
}

bool has(const std::string& trace, const std::string& text) { return trace.find(text) != std::string::npos; }

// The plain path with nothing thrown. F sets neither report nor noReport, and the device is opened
// and closed around its cycle without any pagination: no rptbegin or rptend appears. The exit
// logic runs after the device is closed, and the commit comes last. Because the function is not
// called TOP, its name is put into the level and its definition installed by hand before procfun
// runs.
TEST_F(ProcfunTest, AScreenlessUpdateFunctionRunsInitEntryCycleExitThenEndfunct) {
    std::map<std::string, PfFunction> fns{{"F", update(0)}};
    const SessionEnd end = session(fns, [&] {
        ZMStrAssignSz(pf::level().cfunp, "F");
        pf::install(fns.at("F"));
        EXPECT_EQ(procfun(), 0);
        EXPECT_EQ(steps(kOrder), (Lines{"logic 1 @238", "logic 2 @87", "rptopen", "cycle F @71", "rptclose",
                                        "logic 3 @88", "sysfcm"}));
        EXPECT_EQ(threadContext().buflda, nullptr);
    });
    // The trace is read after the session has ended, so it also holds the session's own commit
    // point, END_RU (4). That is a different point from the ENDFUNCT commit (comcheck 0) checked
    // inside the session.
    EXPECT_TRUE(has(end.trace, "procfun: entry 'F', buflda 0\n")) << end.trace;
    EXPECT_TRUE(has(end.trace, "procfun: exit, buflda 0 -> 0\n")) << end.trace;
    EXPECT_TRUE(has(end.trace, "comcheck: point 4 (END_RU) COMMITTING, fnl.lsl->curls 1, commitls 0")) << end.trace;
    EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
}

// The cycle banner's rule, which the SQL layer uses again after a connection's messages.
TEST_F(ProcfunTest, TheCycleBannerShowsTheRunningMessageOfAFunctionInTheCallersBlock) {
    struct Case {
        const char* what;
        int bit;  // the one switch bit set, 0 none
        bool shown;
        Lines recorded;
    } const cases[] = {
        {"report", 0, true, {"showRunningMessage 2"}},
        {"update (249)", SB_NO_PAGE_BREAK, true, {"showRunningMessage 3"}},
        {"clear line asked (138)", SB_CLEAR_MESSAGE_LINE, false, {}},
        {"own block (144)", SB_OWN_BLOCK, false, {}},
    };
    std::map<std::string, PfFunction> fns{{"F", update(0)}};
    session(fns, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            fnl& f = pf::level();
            // The rows share one level, so the three bits are cleared before the row's own bit is
            // set. Otherwise a bit from an earlier row would still be set and could decide the
            // answer.
            for (int bit : {int(SB_NO_PAGE_BREAK), int(SB_CLEAR_MESSAGE_LINE), int(SB_OWN_BLOCK)}) fnlSetBit(f, bit, false);
            if (c.bit) fnlSetBit(f, c.bit, true);
            // The record grows over the rows, so only the lines added by this call are compared.
            // After the first two rows it holds two lines; the third row starts at 2 and must
            // still find 2, which gives the empty list. This also shows that showCycleBanner
            // leaves clearing the line to its caller.
            const size_t before = steps({"showRunningMessage", "clearMessageLine"}).size();
            EXPECT_EQ(showCycleBanner(), c.shown);
            const Lines all = steps({"showRunningMessage", "clearMessageLine"});
            EXPECT_EQ(Lines(all.begin() + long(before), all.end()), c.recorded);
        }
    });
}

// Each row takes one exit and lists the steps that remain. An exit in the entry logic drops the
// cycle and logic 3. Value 2 from the cycle drops logic 3, while value 1 keeps it. An exit in the
// exit logic has nothing left to skip. In each row sysfcm still comes last, because TOP takes the
// exit itself: procfun answers 0 and no jump leaves the session.
TEST_F(ProcfunTest, ExitsOfEachPhase) {
    struct Case {
        const char* what;
        std::string entryTail, exitTail;
        int cycleExit;  // a function exit thrown by the cycle, 0 none
        Lines order;
        bool entryTrace;
    } const cases[] = {
        {"FNEXIT in the entry logic", "fnxit", "", 0, {"logic 1 @238", "logic 2 @87", "sysfcm"}, true},
        {"LSEXIT in the entry logic", "lsxit", "", 0, {"logic 1 @238", "logic 2 @87", "sysfcm"}, true},
        {"cycle exit 2", "", "", 2, {"logic 1 @238", "logic 2 @87", "cycle TOP @71", "sysfcm"}, false},
        {"cycle exit 1", "", "", 1,
         {"logic 1 @238", "logic 2 @87", "cycle TOP @71", "logic 3 @88", "sysfcm"}, false},
        {"FNEXIT in the exit logic", "", "fnxit", 0,
         {"logic 1 @238", "logic 2 @87", "cycle TOP @71", "logic 3 @88", "sysfcm"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, PfFunction> fns{{"TOP", update(0)}};
        // Without report output no device is opened, so the expected lists need no rptopen and
        // rptclose.
        fns["TOP"].noReport = true;
        fns["TOP"].entryTail = c.entryTail;
        fns["TOP"].exitTail = c.exitTail;
        const int exit = c.cycleExit;
        // The value is captured by copy. A row with 0 leaves the cycle action unset, and the cycle
        // then ends normally.
        if (exit) fns["TOP"].cycle = [exit] { levelJump(LevelJump::kFunctionExit, exit); };
        const SessionEnd end = session(fns, [&] {
            EXPECT_EQ(procfun(), 0);
            EXPECT_EQ(steps(kOrder), c.order);
        });
        // This trace line tells the phases apart: it must appear for the two exits taken in the
        // entry logic and stay away for those of the cycle and the exit logic.
        EXPECT_EQ(has(end.trace, "procfun: fn/lsxit in entry logic"), c.entryTrace) << end.trace;
        EXPECT_FALSE(end.jump.has_value());
    }
}

// SUB's cycle leaves with value 1 and nothing stops the exit at SUB's level. The catch in TOP's
// cycle sits between the two procfun runs, so it sees what SUB hands on: still a function exit,
// still value 1. It throws again so that TOP's own procfun handles the exit. As the value is not
// 2, TOP's exit logic (logic 3) runs, and the single sysfcm is TOP's.
TEST_F(ProcfunTest, AnExitInACalledLevelsCycleGoesOnToTheCallersCycle) {
    std::map<std::string, PfFunction> fns{{"TOP", update(0)}, {"SUB", update(10)}};
    fns["TOP"].noReport = fns["SUB"].noReport = true;
    fns["SUB"].cycle = [] { levelJump(LevelJump::kFunctionExit, 1); };
    LevelJump seen{};
    bool caught = false;
    fns["TOP"].cycle = [&] {
        try {
            pf::call("SUB");
        } catch (const LevelJump& j) {
            caught = true;
            seen = j;
            throw;
        }
    };
    const SessionEnd end = session(fns, [&] {
        EXPECT_EQ(procfun(), 0);
        EXPECT_TRUE(caught);
        EXPECT_EQ(seen.kind, LevelJump::kFunctionExit);
        EXPECT_EQ(seen.value, 1);
        // SUB's exit logic runs (value 1), its ENDFUNCT does not: the exit passed it.
        EXPECT_EQ(steps(kOrder), (Lines{"logic 1 @238", "logic 2 @87", "cycle TOP @71", "logic 11 @238",
                                        "logic 12 @87", "cycle SUB @71", "logic 13 @88", "logic 3 @88",
                                        "sysfcm"}));
    });
    EXPECT_FALSE(end.jump.has_value()) << end.trace;
}

// The exec hook in the next test captures nothing, so it hands the exit code out through this
// variable. It is per thread because the hook runs on the session's thread.
thread_local int tSubExitCode = -1;

// The counterpart of the test above: the same exit with value 1, but with the CALLEXIT bit set
// before the throw. SUB's procfun then keeps the exit, pf::call returns normally and the statement
// after it runs. SUB also reaches its own ENDFUNCT, so sysfcm appears twice, once after logic 13
// and once after logic 3.
TEST_F(ProcfunTest, WithCallexitPendingTheCallReturnsWithTheExitCodeInTheLevel) {
    std::map<std::string, PfFunction> fns{{"TOP", update(0)}, {"SUB", update(10)}};
    fns["TOP"].noReport = fns["SUB"].noReport = true;
    int exitCodeAtEnd = -1;
    fns["SUB"].cycle = [] {
        fnl& f = pf::level();
        fnlSetBit(f, SB_CALLEXIT_PENDING, true);
        f.exitcode = 7;
        levelJump(LevelJump::kFunctionExit, 1);
    };
    bool returned = false;
    int endedExitCode = -1;
    fns["TOP"].cycle = [&] {
        pf::call("SUB");
        returned = true;
        endedExitCode = fnLastExitCode();
    };
    const SessionEnd end = session(fns, [&] {
        // The hook wraps procfun to read the exit code while SUB's level is still the current one,
        // after its run but before the call returns. Level 1 is the called level. TOP's run does
        // not pass through the hook, because the test calls procfun directly.
        setFnExecHook([] {
            const int r = procfun();
            if (fnLevel(0) == 1) tSubExitCode = pf::level().exitcode;
            return r;
        });
        EXPECT_EQ(procfun(), 0);
        EXPECT_TRUE(returned);
        exitCodeAtEnd = tSubExitCode;
        EXPECT_EQ(steps(kOrder), (Lines{"logic 1 @238", "logic 2 @87", "cycle TOP @71", "logic 11 @238",
                                        "logic 12 @87", "cycle SUB @71", "logic 13 @88", "sysfcm",
                                        "logic 3 @88", "sysfcm"}));
    });
    EXPECT_EQ(exitCodeAtEnd, 7);
    // The caller can still tell the called level's exit code (GLOBAL_LSCALL).
    EXPECT_EQ(endedExitCode, 7);
    EXPECT_FALSE(end.jump.has_value()) << end.trace;
}

// SUB finds TOP's report open and prints into it. The device and the pagination belong to TOP, so
// rptopen, rptbegin, rptend and rptclose appear once each, while both functions run their own
// heading and footing sections, SUB's pair lying inside TOP's. At the end the pagination finishes
// and its page buffer is freed before the device closes. The level -1 afterwards means that no
// report is open.
TEST_F(ProcfunTest, AReportCalledWhileTheCallersReportIsOpenOpensNoSecondDevice) {
    std::map<std::string, PfFunction> fns{{"TOP", update(0)}, {"SUB", update(10)}};
    fns["TOP"].report = fns["SUB"].report = true;
    int lineAfter = -1;
    fns["TOP"].cycle = [&] {
        // The mark 17 is written just before the call and read just after it, so a change of the
        // line number by SUB's run would show.
        itoN(17, sysVarNum(SV_LINE));
        pf::call("SUB");
        lineAfter = Ntoi(sysVarNum(SV_LINE));
    };
    const SessionEnd end = session(fns, [&] {
        ASSERT_NE(sysVarNum(SV_LINE), nullptr);
        EXPECT_EQ(procfun(), 0);
        EXPECT_EQ(lineAfter, 17) << "@LINE left alone";
        EXPECT_EQ(pf::count("rptopen"), 1);
        EXPECT_EQ(steps({"rpt", "cycle"}), (Lines{"rptopen", "rptbegin 0", "rptsect 1", "cycle TOP @71",
                                                  "rptsect 1", "cycle SUB @71", "rptsect 2", "rptsect 2",
                                                  "rptend", "rptFreePageBuffer", "rptclose"}))
            << "at the top level the pagination is not started again";
        EXPECT_EQ(rptOpenLevel(), -1);
    });
    EXPECT_FALSE(end.jump.has_value()) << end.trace;
}

// The refusal comes after the function has started, so the checks are about what is still undone
// when no cycle runs: the profiler's start has its end, the sort file is closed again and the
// caller's screen buffer is back in the context. No cycle, exit logic or commit may appear. The
// rollback variant must leave the same state behind although it ends with a thrown exit.
TEST_F(ProcfunTest, ARefusedFileAccessIs124AndTheFunctionDoesNotRun) {
    // With transaction rollback on, error 124 rolls back and leaves through the function exit:
    // the caller's screen buffer comes back all the same.
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "transaction rollback" : "plain");
        std::map<std::string, PfFunction> fns{{"TOP", update(0)}};
        const SessionEnd end = session(fns, [&] {
            procfunControl().fileAccessAllowed = false;
            fnspec().rptStrCap = 20;  // the function's sort key length
            FileHooks& hooks = fileLayer().hooks;
            const FileHooks kept = hooks;
            // The two file hooks below capture nothing, so the list and the saved hooks reach them
            // through static thread_local variables, which are set before the hooks are installed.
            static thread_local std::vector<std::string>* sortFileCalls;
            std::vector<std::string> sortCalls;
            sortFileCalls = &sortCalls;
            static thread_local FileHooks tKept;
            tKept = kept;
            // Both hooks note the sort file alone (file type 6) and then pass each call on, to the
            // hook that was installed before or, where there was none, to sysfopn or sysfcls. The
            // files are therefore really opened and closed. The key length in the note is the 20
            // set above, which gives "open 20".
            hooks.open = [](rcb* r) {
                if (r->ftype == 6) sortFileCalls->push_back("open " + std::to_string(r->keylen));
                return (tKept.open ? tKept.open : sysfopn)(r);
            };
            hooks.close = [](rcb* r) {
                if (r->ftype == 6) sortFileCalls->push_back("close");
                return (tKept.close ? tKept.close : sysfcls)(r);
            };
            fnl& f = pf::level();
            // Set beforehand so that the later check that this bit is clear proves something: a
            // bit that was clear from the start would pass without any work by procfun.
            fnlSetBit(f, SB_FUNCTION_ERROR, true);
            fnlSetBit(f, SB_LOGGED_ON, true);
            fnlSetBit(f, SB_TXN_ROLLBACK, rollback);
            errLogSetInit();  // as the session main does: 124 is in the set
            // Stands for the caller's screen buffer by its address alone; the test compares the
            // pointer and does not look inside. The context is set to null again further down,
            // because this array ends with the session body.
            alignas(8) char callers[8];
            BFLDA* const callersBuffer = reinterpret_cast<BFLDA*>(callers);
            threadContext().buflda = callersBuffer;
            // Stays -1 when procfun leaves by a throw, so result and jump together tell the two
            // ways out apart: 0 and 0 for the plain refusal, -1 and 2 with transaction rollback.
            int result = -1;
            int jump = 0;
            try {
                result = procfun();
            } catch (const LevelJump& j) {
                jump = j.value;
            }
            EXPECT_EQ(result, rollback ? -1 : 0);
            EXPECT_EQ(jump, rollback ? 2 : 0);
            EXPECT_EQ(threadContext().buflda, callersBuffer) << "the caller's screen buffer comes back";
            threadContext().buflda = nullptr;
            EXPECT_EQ(threadContext().logicPoint, 144) << "the function error's point follows 116";
            EXPECT_EQ(ERRLastError().number, 124);
            if (!rollback) {
                EXPECT_FALSE(fnlBit(f, SB_FUNCTION_ERROR));
                EXPECT_FALSE(fnlBit(f, SB_FUNCTION_STARTED));
            }
            EXPECT_EQ(steps({"cycle", "logic 3", "sysfcm", "profFunction"}),
                      (Lines{"profFunctionStart TOP", "profFunctionEnd TOP"}));
            EXPECT_EQ(sortCalls, (std::vector<std::string>{"open 20", "close"}))
                << "the sort file is made and removed all the same";
            EXPECT_FALSE(sortFile().open);
            // The hooks must go back before the session body ends, because the installed ones
            // write to sortCalls, which is a local of this body.
            hooks = kept;
        });
        EXPECT_FALSE(end.jump.has_value()) << end.trace;
    }
}

// A cycle that leaves with value -1 stands for failed report output. In the nested case SUB is the
// level that opened the device, so it must also close it, while the message waits for the top
// level. The counts of 1 guard against both levels closing the device, and the single "172 RPT1"
// against both reporting the failure. The name set before the run ends up in procErrorName().
TEST_F(ProcfunTest, AReportFailureClosesTheDeviceAtItsOpenerAndIs172AtTheTop) {
    struct Case {
        const char* what;
        bool nested;  // the failing report runs at a called level under an update function
    } const cases[] = {{"top level", false}, {"called level", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, PfFunction> fns{{"TOP", update(0)}, {"SUB", update(10)}};
        PfFunction& failing = c.nested ? fns["SUB"] : fns["TOP"];
        failing.report = true;
        failing.cycle = [] { levelJump(LevelJump::kFunctionExit, -1); };
        if (c.nested) {
            // TOP must not open a device of its own; otherwise SUB would print into TOP's report
            // and would not be the opener.
            fns["TOP"].noReport = true;
            fns["TOP"].cycle = [] { pf::call("SUB"); };
        }
        const SessionEnd end = session(fns, [&] {
            ZMStrAssignSz(rptReportName(), "RPT1");
            EXPECT_EQ(procfun(), 0);
            EXPECT_EQ(errorTexts(), Lines{"172 RPT1"}) << "once, from the top level";
            EXPECT_EQ(pf::trimmed(procErrorName()), "RPT1");
            EXPECT_EQ(pf::count("rptopen"), 1);
            EXPECT_EQ(pf::count("rptclose"), 1);
            EXPECT_EQ(pf::count("rptend"), 1);
            EXPECT_EQ(rptOpenLevel(), -1);
            // The exit logic of the failing function still runs (the value is not 2).
            EXPECT_EQ(pf::count(c.nested ? "logic 13 @88" : "logic 3 @88"), 1);
        });
        EXPECT_FALSE(end.jump.has_value()) << end.trace;
    }
}

// The page engine's device writes failing: in the cycle (a page break writes the first page) or
// only when the pagination ends (the one page is written by rptend). Either way the report
// device closes once and the top level reports 172 with the report's name.
TEST_F(ProcfunTest, AFailedDeviceWriteOfThePageEngineIs172) {
    struct Case {
        const char* what;
        int lines;  // body lines printed by the cycle (a page holds 55 below the heading)
    } const cases[] = {{"in the cycle", 70}, {"at the pagination's end", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, PfFunction> fns{{"TOP", update(0)}};
        fns["TOP"].report = true;
        int printed = 0;
        // The loop counts in a variable outside the action, so the count survives the exit that a
        // failed write throws: it then holds the index of the line being printed.
        fns["TOP"].cycle = [&] {
            for (printed = 0; printed < c.lines; ++printed) {
                rptPrint(reinterpret_cast<const uint8_t*>("LINE"), 4, 0, -1, 1, 0, 0);
                rptNewLine();
            }
        };
        const SessionEnd end = session(fns, [&] {
            // Created inside the session body because the sink belongs to the thread that prints;
            // one made on the test's own thread would not receive the writes.
            RecordingDevice device;  // the sink of the session's thread
            device.failWrite = 1;
            ZMStrAssignSz(rptReportName(), "RPT2");
            EXPECT_EQ(procfun(), 0);
            EXPECT_EQ(errorTexts(), Lines{"172 RPT2"});
            EXPECT_EQ(pf::count("rptclose"), 1);
            EXPECT_EQ(rptOpenLevel(), -1);
            EXPECT_FALSE(rptActive());
        });
        // With 70 lines a completed loop would leave printed at 70 and fail the check, so the exit
        // must have come earlier. With 3 lines the page is not full, the loop completes with
        // printed at 3, and the bound is 4 to allow that.
        EXPECT_LT(printed, c.lines == 3 ? 4 : c.lines) << "the cycle left at the failed write";
        EXPECT_FALSE(end.jump.has_value()) << end.trace;
    }
}

// The rows fix when a function's start opens or ends a profile. Request 1 starts one even with
// profiling off, 0 ends an open one, and -1 starts one when profiling is enabled and does nothing
// when it is off. A running tool session holds the start back until the tool main is marked: the
// last two rows differ in that mark alone. The function named @DXRMAIN sets the mark and starts a
// profile without any request.
TEST_F(ProcfunTest, ProfilerAndStatsdAtTheFunctionsStartAndEnd) {
    struct Case {
        const char* what;
        const char* name;
        bool enabled, open, toolMain, toolSession;
        int request;
        Lines calls;
    } const cases[] = {
        {"@DXRMAIN starts a profile", "@DXRMAIN", false, false, false, false, -2,
         {"profMarkToolMain", "profStartProfile"}},
        {"request 1, profiling off", "F", false, false, false, false, 1, {"profStartProfile"}},
        {"request 0 ends an open one", "F", false, true, false, false, 0, {"profEndProfile"}},
        {"request -1 with profiling off", "F", false, false, false, false, -1, {}},
        {"enabled, request -1, no tool session", "F", true, false, false, false, -1, {"profStartProfile"}},
        {"enabled, request 1, tool session without main", "F", true, false, false, true, 1, {}},
        {"enabled, request 1, tool main marked", "F", true, false, true, true, 1, {"profStartProfile"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, PfFunction> fns{{c.name, update(0)}};
        fns[c.name].noReport = true;
        const SessionEnd end = session(fns, [&] {
            ZMStrAssignSz(pf::level().cfunp, c.name);
            pf::install(fns.at(c.name));
            ProcfunControl& pc = procfunControl();
            pc.profilingEnabled = c.enabled;
            pc.profileOpen = c.open;
            pc.toolMainMarked = c.toolMain;
            pc.toolSessionRunning = c.toolSession;
            pc.dynamicRequest = c.request;
            pc.statsdEnabled = true;
            procfun();
            EXPECT_EQ(steps({"profMarkToolMain", "profStartProfile", "profEndProfile"}), c.calls);
            // StatsD does not depend on the profiler columns: each row counts its function once,
            // with value 1 and rate 1, for example "statsdCount F 1 1".
            EXPECT_EQ(steps({"statsdCount"}), Lines{std::string("statsdCount ") + c.name + " 1 1"});
        });
        EXPECT_FALSE(end.jump.has_value()) << end.trace;
    }
}

// With a profile open, the function's name picks one of three outcomes: off for a tool function,
// on for an ordinary one, and no call at all for a listed one, which keeps the hooks as the
// function before it left them. The last row leaves both lists empty.
TEST_F(ProcfunTest, ProfilerHooksFollowTheToolAndListedFunctions) {
    struct Case {
        const char* what;
        bool tool, listed;
        Lines calls;
    } const cases[] = {
        {"a tool function switches them off", true, false, {"profHooks off"}},
        {"a listed function leaves them", false, true, {}},
        {"another function switches them on", false, false, {"profHooks on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, PfFunction> fns{{"TOP", update(0)}};
        fns["TOP"].noReport = true;
        session(fns, [&] {
            procfunControl().profileOpen = true;
            if (c.tool) procfunControl().toolFunctions = {"TOP"};
            if (c.listed) procfunControl().listedFunctions = {"TOP"};
            procfun();
            EXPECT_EQ(steps({"profHooks"}), c.calls);
        });
    }
}

// The result is 1 when four things meet: a screen function, a GUI client, LS 1 being a window (by
// its window field or by bit 375) and bit 390 clear. Each 0 row breaks one of them. The masks
// follow from counting the option bits from 352 at byte 0: 352 + 2*8 + 7 = 375 is 0x80 in byte 2,
// and 352 + 4*8 + 6 = 390 is 0x40 in byte 4.
TEST_F(ProcfunTest, TheResultIsOneOnlyForAWindowLsOneWithAGuiClientAndBit390Clear) {
    struct Case {
        const char* what;
        bool screen, gui;
        uint8_t window;
        uint8_t flags2, flags4;  // option bytes 2 (bit 375 = 0x80) and 4 (bit 390 = 0x40)
        int result;
        bool crtbuf;
    } const cases[] = {
        {"window, GUI", true, true, 1, 0, 0, 1, false},
        {"window by bit 375, GUI", true, true, 0, 0x80, 0, 1, false},
        {"window with bit 390", true, true, 1, 0, 0x40, 0, false},
        {"no window, GUI", true, true, 0, 0, 0, 0, true},
        {"window without a GUI client", true, false, 1, 0, 0, 0, true},
        {"screenless", false, true, 1, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, PfFunction> fns{{"TOP", update(0)}};
        fns["TOP"].screen = c.screen;
        fns["TOP"].noReport = true;
        bool built = false;
        // The buffer has to be looked at from within the cycle, because the context holds null
        // again by the time procfun returns, as the check after the run shows.
        fns["TOP"].cycle = [&] { built = threadContext().buflda != nullptr; };
        session(fns, [&] {
            // One LS: the LS table (entry 1 four words on) and its control block.
            alignas(8) unsigned char area[8 + sizeof(Lscb)] = {};
            auto* table = reinterpret_cast<uint16_t*>(area);
            // The offset counts 16-bit words, so 4 means 8 bytes, which is where the control block
            // is placed in the area. The array is aligned to 8 so that both views of it are
            // aligned.
            table[1] = 4;
            auto* cb = reinterpret_cast<Lscb*>(area + 8);
            cb->window = c.window;
            cb->flags[2] = c.flags2;
            cb->flags[4] = c.flags4;
            FnSpec& spec = fnspec();
            // The spec is saved whole and put back at the end of the body, because lstab points
            // into the local area and would dangle for whatever uses the spec afterwards.
            const FnSpec kept = spec;
            spec.lstab = table;
            spec.nls = 1;
            fnSeamControl().guiClient = c.gui;
            EXPECT_EQ(procfun(), c.result);
            // A character terminal keeps no screen buffer.
            EXPECT_EQ(built, c.crtbuf && c.gui) << "the screen buffer while the cycle runs";
            EXPECT_EQ(threadContext().buflda, nullptr);
            spec = kept;
        });
    }
}

}  // namespace
}  // namespace kalvo::test
