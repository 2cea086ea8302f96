// The run loop and its interrupt machinery in sessions over real FUNCTDEF and GENFILE files:
// setint by state, the interrupt check's jumps to the session and task restart points, the exit
// function road, the flags a restart keeps, the queue-check timer, the choice of the next
// function and a whole interactive road from LOGON to the session's end.
#include "kernel/srck/session/runloop.h"

#include <time.h>

#include "kernel/traceutil/traceutil.h"

#include "kernel/base/neighbours.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/loader/fnload_internal.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/session/executor_test_util.h"

namespace kalvo::test {
namespace {

void setSv(int number, const std::string& value) { ZMStrAssignSz(sysVarStr(number), value.c_str()); }
// Trailing spaces are dropped, so a padded slot compares with a plain name. For an all-blank value
// find_last_not_of gives npos, npos + 1 wraps to 0, and the result is "".
std::string sv(int number) {
    const ZMStr* s = sysVarStr(number);
    std::string t(zmlayout::strText(s), size_t(zmlayout::strLength(s)));
    return t.substr(0, t.find_last_not_of(' ') + 1);
}
// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int countOf(const std::string& trace, const std::string& text) {
    int n = 0;
    for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) ++n;
    return n;
}
// Compares whole recorded lines, not parts of them, so the argument has to match along with the
// name, as in "sysfwt Session ended".
bool called(const std::string& line) {
    for (const std::string& l : neighbourCalls())
        if (l == line) return true;
    return false;
}

using RunLoop = Executor;

TEST_F(RunLoop, SetintByState) {
    // Signal 2 raises a request only while interrupts are enabled and leaves the exit signal at 0.
    // Signals 3 and 15 are kept as the exit signal even when disabled, and the first one wins: {3,
    // 15} gives 3, and {3, 2, 15} while disabled gives 3 with no request.
    struct Case {
        bool enabled;
        std::vector<int> signals;
        bool requested;
        int exitSig;
    } cases[] = {
        {true, {2}, true, 0},      {true, {15}, true, 15},  {true, {3, 15}, true, 3},
        {false, {2}, false, 0},    {false, {15}, false, 15}, {false, {3, 2, 15}, false, 3},
    };
    functions({});
    Behaviour b;
    for (const Case& c : cases) {
        bool requested = false;
        // No case expects -99, so a session body that never ran fails the comparison instead of
        // matching a case that expects 0.
        int exitSig = -99;
        session(b, [&] {
            runLoopReset();
            setInterruptsEnabled(c.enabled);
            for (int s : c.signals) setint(s);
            requested = interruptRequested();
            exitSig = getExitSig();
            // Cleared after it has been read, so that the exit signal does not stay pending once
            // the body is done.
            threadContext().exit_sig = 0;
        });
        EXPECT_EQ(requested, c.requested) << c.enabled << " " << c.signals[0];
        EXPECT_EQ(exitSig, c.exitSig) << c.enabled << " " << c.signals[0];
    }
}

TEST_F(RunLoop, AnInterruptWaitsForTheStartUpAndJumpsToTheSessionPoint) {
    functions({});
    Behaviour b;
    bool quietWhileStarting = false;
    int status = -1;
    const SessionEnd end = session(b, [&] {
        runLoopReset();
        setInterruptsEnabled(true);
        setint(2);
        intchk();  // starting up: nothing
        // The request has to outlive the ignored check: intchk neither jumps nor drops it during
        // start-up, and the same request causes the jump below once start-up is over.
        quietWhileStarting = interruptRequested();
        setStartingUp(false);
        // This catch site plays the session's restart point: it takes the status from the
        // exception and passes it to processInterrupt while still on the session's thread, as the
        // session state belongs to that thread.
        try {
            intchk();
        } catch (const RestartException& r) {
            status = r.status;
            processInterrupt(r.status);
        }
        // The handled restart uses up the request, so a later intchk would not jump again for it,
        // and leaves the job restart flag set for the executor.
        EXPECT_FALSE(interruptRequested());
        EXPECT_TRUE(jobRestartFlag());
    });
    EXPECT_TRUE(quietWhileStarting);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(countOf(end.trace, "intchk: longjmp on  restart"), 1) << end.trace;
    // One restart is expected to leave this text in the trace twice, so the count is 2 although
    // processInterrupt is called once.
    EXPECT_EQ(countOf(end.trace, "processInterrupt: restart_stat = 2 , exitInterrupt = 0 , exit_sig = 0"), 2);
}

TEST_F(RunLoop, AnExitSignalLinksToTheExitFunctionOrEndsTheSession) {
    functions({});
    // With an exit function the signal becomes a jump with status 9 and the session goes on.
    // Without one, intchk ends the session itself with exit status 1, so no restart status is
    // seen; the termination text is then written for signal 3 but not for 15.
    struct Case {
        const char* what;
        int signal;
        const char* exitFunction;
        bool restartAllowed;
        int restart;           // the status intchk jumped with (-1 none)
        int exitStatus;        // the session's end (-1: it goes on)
        bool terminationText;  // the text was written
    } cases[] = {
        {"exit function", 15, "BYE", true, 9, -1, false},
        {"no exit function, 15", 15, "", true, -1, 1, false},
        {"no exit function, 3", 3, "", true, -1, 1, true},
    };
    for (const Case& c : cases) {
        Behaviour b;
        int restart = -1;
        std::string nextName, pfunct;
        bool text = false;
        const SessionEnd end = session(b, [&] {
            runLoopReset();
            runLoopState().terminationText = "Session ended";
            setInterruptsEnabled(true);
            // Has to follow runLoopReset, which leaves the session in its start-up state;
            // otherwise intchk would return without looking at the signal.
            setStartingUp(false);
            setSv(SV_XFUNCT, c.exitFunction);
            // The two names differ so that the check on SV_PFUNCT shows which one the restart
            // saves: MENU2, from funp, and not MENU1.
            ZMStrAssignSz(level().cfunp, "MENU1");
            ZMStrAssignSz(level().funp, "MENU2");
            setint(c.signal);
            // Emptied just before intchk, so that a termination text found afterwards can only
            // come from this check.
            clearNeighbourCalls();
            try {
                intchk();
            } catch (const RestartException& r) {
                restart = r.status;
                processInterrupt(r.status);
                nextName = ldf::trimmed(level().funp);
                pfunct = sv(SV_PFUNCT);
            } catch (const ThreadEndException&) {
                // The calls are looked up here because the exception skips the rest of the body.
                // It is then thrown on, since the session needs it to end with an exit status.
                text = called("sysfwt Session ended");
                throw;
            }
        });
        EXPECT_EQ(restart, c.restart) << c.what;
        if (c.exitStatus >= 0) {
            ASSERT_TRUE(end.exitStatus.has_value()) << c.what;
            EXPECT_EQ(*end.exitStatus, c.exitStatus) << c.what;
        } else {
            EXPECT_FALSE(end.exitStatus.has_value()) << c.what;
            EXPECT_EQ(nextName, c.exitFunction) << c.what;
            EXPECT_EQ(pfunct, "MENU2") << c.what;
            EXPECT_TRUE(end.trace.find("processInterrupt: Linking to exit function: BYE") != std::string::npos);
        }
        EXPECT_EQ(text, c.terminationText) << c.what;
    }
}

TEST_F(RunLoop, ARestartWithoutPermissionOrAfterTheExitEndsTheSession) {
    functions({});
    // Each case isolates one reason to end. Status 2 would normally restart but ends with 1 when
    // restarts are not allowed; status 10 ends with 0 even though they are.
    struct Case {
        bool allowed;
        int status;
        int exitStatus;
    } cases[] = {{false, 2, 1}, {true, 10, 0}};
    for (const Case& c : cases) {
        Behaviour b;
        const SessionEnd end = session(b, [&] {
            runLoopReset();
            runLoopState().restartAllowed = c.allowed;
            processInterrupt(c.status);
        });
        ASSERT_TRUE(end.exitStatus.has_value()) << c.status;
        EXPECT_EQ(*end.exitStatus, c.exitStatus) << c.status;
    }
}

TEST_F(RunLoop, ARestartKeepsExactlyItsListOfFunctionFlags) {
    functions({});
    Behaviour b;
    std::vector<int> kept;
    session(b, [&] {
        runLoopReset();
        // All 400 flags from 96 to 495 are set first, so any flag missing after the restart was
        // cleared by it.
        for (int n = 96; n <= 495; ++n) fnlSetBit(level(), n, true);
        processInterrupt(2);
        for (int n = 96; n <= 495; ++n)
            if (fnlBit(level(), n)) kept.push_back(n);
    });
    // The list must stay in ascending order, because the flags are collected that way and the
    // vectors are compared element by element. It holds 20 + 9 + 6 + 11 = 46 of the 400 flags;
    // 165, for instance, lies between two kept ranges and is cleared.
    std::vector<int> want = {98, 99, 100, 101, 102, 103, 105, 108, 116, 124, 131, 134, 135, 136, 140, 141, 143, 146,
                             148, 149};
    for (int n = 156; n <= 164; ++n) want.push_back(n);
    for (int n = 166; n <= 171; ++n) want.push_back(n);
    for (int n : {185, 186, 188, 190, 191, 196, 198, 251, 270, 271, 275}) want.push_back(n);
    EXPECT_EQ(kept, want);
}

TEST_F(RunLoop, TheQueueCheckRunsOncePerInterval) {
    functions({"@QCHECK"});
    Behaviour b;
    // Starts at -1 so that the 5 checked below must have come from the configuration line passed
    // to the session.
    int interval = -1;
    const SessionEnd end = session(
        b,
        [&] {
            runLoopReset();
            runLoopState().queueCheckOn = true;
            ThreadContext& tc = threadContext();
            for (int i = 0; i < 20; ++i) checkQueueTimer();  // the first records the time
            interval = tc.queueCheckInterval;
            // This marker splits the trace: the text before it must hold no run of @QCHECK, so the
            // single run counted over the whole trace falls after it.
            trace(TR_AREA_MISC * 16 + 1, "test: interval passes\n");
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            // Moves the last check six seconds back instead of sleeping. Six exceeds the interval
            // of 5, so the next call is due; that call records a new time, which keeps the other
            // 19 quiet. The clock has to be the monotonic one the timer compares with.
            tc.queueLastCheck = ts.tv_sec - 6;
            for (int i = 0; i < 20; ++i) checkQueueTimer();  // one check, then the interval again
        },
        "kalvo.virtualMachine.vm.private.queueCheckInterval=5\n");
    EXPECT_EQ(interval, 5);
    const size_t passes = end.trace.find("test: interval passes");
    ASSERT_NE(passes, std::string::npos);
    EXPECT_EQ(countOf(end.trace.substr(0, passes), "fnexecute: '@QCHECK'"), 0);
    EXPECT_EQ(countOf(end.trace, "fnexecute: '@QCHECK'"), 1) << end.trace;
}

TEST_F(RunLoop, TheNextFunctionComesFromTheLinkOrTheExitPath) {
    functions({});
    struct Case {
        bool byExit;
        const char* next;
    } cases[] = {{false, "LNEXT"}, {true, "ENEXT"}};
    for (const Case& c : cases) {
        Behaviour b;
        std::string next, cur, prev;
        bool pending = false;
        session(b, [&] {
            runLoopReset();
            ZMStrAssignSz(level().cfunp, "DONEFN");
            // Both names are filled in, so endedByExit alone decides: false takes LNEXT from
            // SV_LFUNCT, true takes ENEXT from SV_EFUNCT. In both cases the finished DONEFN moves
            // to SV_PFUNCT.
            setSv(SV_LFUNCT, "LNEXT");
            setSv(SV_EFUNCT, "ENEXT");
            runLoopState().endedByExit = c.byExit;
            nextFunction();
            next = ldf::trimmed(level().funp);
            cur = ldf::trimmed(level().cfunp);
            prev = sv(SV_PFUNCT);
            pending = loadState().linkPending;
            // With this flag set, nextFunction leaves by a jump to the session's restart point
            // instead of returning with another function chosen.
            runLoopState().exitInterrupt = true;
            EXPECT_THROW(nextFunction(), RestartException);
        });
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(cur, c.next);
        EXPECT_EQ(prev, "DONEFN");
        EXPECT_TRUE(pending);
    }
}

TEST_F(RunLoop, TheInteractiveRoadRunsLogonThenItsLinkUntilTheSessionEnds) {
    // MENU1 links to the exit name (@DFUNCT), which FUNCTDEF does not hold.
    functions({"LOGON", "MENU1"}, {{"MENU1", "OFF"}});
    Behaviour b;
    // LOGON both logs the session on and links to MENU1, so the loop should run exactly these two.
    // The following link, OFF, equals @DFUNCT and ends the session with status 0 without being
    // run.
    b.links = {{"LOGON", "MENU1"}};
    b.logsOn = {"LOGON"};
    Outcome o;
    const SessionEnd end = request(b, 0, nullptr, &o, [] {
        runLoopReset();
        setSv(SV_DFUNCT, "OFF");
        setSessionRunLoop(sessionRunLoop);
    });
    ASSERT_TRUE(end.exitStatus.has_value()) << end.trace;
    EXPECT_EQ(*end.exitStatus, 0);
    EXPECT_EQ(b.ran, (std::vector<std::string>{"LOGON", "MENU1"})) << end.trace;
}

}  // namespace
}  // namespace kalvo::test

namespace kalvo::test {
namespace {

// A restart unwinds a running function's level, its pushed level image and the job's guards:
// a hundred in a row leave the level where it started (the sanitizer build checks for leaks).
TEST_F(RunLoop, AHundredRestartsInARowLeaveTheLevelWhereItStarted) {
    functions({"F1"});
    Behaviour b;
    b.interrupted = {"F1"};
    // Both levels start at -1 and would compare equal if the body never ran; the restart count of
    // 100 rules that out.
    int start = -1, after = -1, restarts = 0;
    session(b, [&] {
        runLoopReset();
        start = fnLevel(0);
        for (int i = 0; i < 100; ++i) {
            // Inside the lambda a failed ASSERT_EQ leaves only the lambda, not the test. The
            // checks after the session still run and then fail on the restart count.
            ASSERT_EQ(JOBLoadFunction("F1", false), JOB_READY);
            try {
                JOBExecFunction();
            } catch (const RestartException& r) {
                ++restarts;
                processInterrupt(r.status);
            }
            // The restart left the session's restart flag; the next request clears it.
            EXPECT_TRUE(jobRestartFlag());
            setJobRestartFlag(false);
            // Frees what the interrupted job loaded, so that each of the 100 rounds loads F1
            // afresh and nothing piles up between them.
            JOBFreeAll();
        }
        after = fnLevel(0);
    });
    EXPECT_EQ(restarts, 100);
    EXPECT_EQ(after, start);
    // An interrupted run still counts as a run, so F1 appears once for each restart.
    EXPECT_EQ(b.ran.size(), 100u);
}

}  // namespace
}  // namespace kalvo::test

namespace kalvo::test {
namespace {

// The GUI hints a restart sends, recorded through the base layer's hint entry.
std::vector<std::string>& sentHints() {
    static std::vector<std::string> hints;
    return hints;
}
// Replaces just the hint entry in a copy of the current table, so the other entries keep working,
// and puts the saved table back when the scope ends. Nested recorders would have to end in reverse
// order.
struct HintRecorder {
    BaseNeighbours saved;
    HintRecorder() {
        sentHints().clear();
        BaseNeighbours t = baseNeighbours();
        saved = t;
        t.guiHints = [](int hint, const char* text, int n) {
            // The text is taken by its length n, not up to a terminator. An empty text therefore
            // leaves only the number and a space, as in "18 ".
            sentHints().push_back(std::to_string(hint) + " " + std::string(text, size_t(n)));
        };
        setBaseNeighbours(t);
    }
    ~HintRecorder() { setBaseNeighbours(saved); }
};

// A restart frees the screen buffer, links to the time-out function after a time-out, and in GUI
// mode ends the client's screens and flushes it.
TEST_F(RunLoop, ARestartFreesTheScreenBufferAndLinksAfterATimeOut) {
    functions({});
    // Without a time-out the next function ends up blank even when @TFUNCT holds TOUT. After a
    // time-out @TFUNCT is used, and DEFTOUT only when it is empty.
    struct Case {
        const char* what;
        bool timedOut;
        const char* tfunct;      // @TFUNCT
        const char* next;        // the function that runs next
        bool gui;
    } cases[] = {
        {"plain", false, "TOUT", "", false},
        {"time-out", true, "TOUT", "TOUT", false},
        {"time-out, default", true, "", "DEFTOUT", false},
        {"gui", false, "", "", true},
    };
    for (const Case& c : cases) {
        Behaviour b;
        HintRecorder hints;
        std::string next, current, pfunct;
        int point = -1;
        bool freed = false;
        const SessionEnd end = session(b, [&] {
            runLoopReset();
            fnClearSeamCalls();
            fnSeamControl().guiClient = c.gui;
            runLoopState().timeoutLink = c.timedOut;
            runLoopState().defaultTimeoutFunction = "DEFTOUT";
            setSv(SV_TFUNCT, c.tfunct);
            ZMStrAssignSz(level().funp, "MENU2");
            // A buffer the running level does not own: cleared, not freed.
            alignas(8) unsigned char foreign[16] = {};
            // The pointer leads into a stack array, which no allocator may free. The restart has
            // to set it to null, and must do so before the array goes out of scope.
            threadContext().buflda = reinterpret_cast<BFLDA*>(foreign + 4);
            processInterrupt(2);
            freed = threadContext().buflda == nullptr;
            next = ldf::trimmed(level().funp);
            current = ldf::trimmed(level().cfunp);
            pfunct = sv(SV_PFUNCT);
            point = threadContext().logicPoint;
            // The time-out mark serves one restart only; if it stayed set, the next ordinary
            // restart would link to the time-out function as well.
            EXPECT_FALSE(runLoopState().timeoutLink) << c.what;
            fnSeamControl().guiClient = false;
        });
        EXPECT_TRUE(freed) << c.what;
        EXPECT_TRUE(has(end.trace, "processInterrupt: freeing buflda")) << c.what;
        EXPECT_EQ(pfunct, "MENU2") << c.what;
        EXPECT_EQ(next, c.next) << c.what;
        if (c.timedOut) {
            EXPECT_EQ(current, c.next) << c.what;
        }
        EXPECT_EQ(point, 114) << c.what;
        EXPECT_EQ(has(end.trace, "processInterrupt: GH_FLUSH due to restart"), c.gui) << c.what;
        if (c.gui) {
            // The whole list is compared, so the order counts: hint 18 with empty text comes first
            // and the flush is last, with nothing else sent.
            EXPECT_EQ(sentHints(), (std::vector<std::string>{"18 ", std::to_string(GH_FLUSH) + " 2"})) << c.what;
        } else {
            EXPECT_TRUE(sentHints().empty()) << c.what;
        }
    }
}

// The screen levels of a restart: each from the current one down to LS 1 is ended on the client,
// a window is closed, and a chain that never reaches LS 1 leaves the client's screen to the
// restart's own end hints.
TEST_F(RunLoop, ARestartUnwindsTheScreenLevelsDownToTheFirst) {
    functions({});
    // Traced for the chain 3, 3, 1 with a window on the second level: the field lists are freed
    // once at the start, closeWindow 3 precedes the second level's own end, and GH_FLD_END 3 comes
    // only where the number changes from 3 to 1.
    const std::vector<std::string> toFirst = {
        "freeFldEcb", "freeFldLst", "expandGuiObjects", "GH_LS_END 3 0", "closeWindow 3", "expandGuiObjects",
        "GH_LS_END 3 0", "GH_FLD_END 3 0", "expandGuiObjects", "GH_LS_END 1 0"};
    const std::vector<std::string> short2 = {"freeFldEcb", "freeFldLst", "expandGuiObjects", "GH_LS_END 4 0",
                                             "GH_FLD_END 4 0", "expandGuiObjects", "GH_LS_END 2 0"};
    // As the unwind returns 0 for 4, 2, the restart adds its own end hints for level 4, the
    // current one. The chain that reaches LS 1 gets no such extra pair.
    std::vector<std::string> short2Restart = short2;
    short2Restart.push_back("GH_LS_END 4 0");
    short2Restart.push_back("GH_FLD_END 4 0");
    struct Case {
        const char* what;
        std::vector<int> chain;  // the levels' LS numbers, current first
        int window;              // the level (from 1) that opened a window, 0 none
        int result;
        std::vector<std::string> unwind, restart;
    } cases[] = {
        {"to LS 1", {3, 3, 1}, 2, 1, toFirst, toFirst},
        {"no LS 1", {4, 2}, 0, 0, short2, short2Restart},
    };
    // Keeps only the calls that concern screens, so the exact comparison is not upset by other
    // seam calls a restart makes. rfind(prefix, 0) == 0 tests whether the line starts with the
    // prefix.
    auto screenCalls = [] {
        std::vector<std::string> out;
        for (const std::string& l : fnSeamCalls())
            if (l.rfind("GH_", 0) == 0 || l == "expandGuiObjects" || l.rfind("freeFld", 0) == 0 ||
                l.rfind("closeWindow", 0) == 0)
                out.push_back(l);
        return out;
    };
    for (const Case& c : cases) {
        Behaviour b;
        int result = -1;
        std::vector<std::string> unwind, restart;
        session(b, [&] {
            runLoopReset();
            // Sized in full before linking: the levels point at one another inside the vector, and
            // growing it later would leave those pointers dangling.
            std::vector<LSL> levels(c.chain.size());
            for (size_t i = 0; i < levels.size(); ++i) {
                levels[i].curls = int16_t(c.chain[i]);
                levels[i].lslsv = i + 1 < levels.size() ? &levels[i + 1] : nullptr;
                // The window position counts from 1 and the index from 0, so window 2 marks
                // levels[1]; 0 matches no level.
                if (int(i) + 1 == c.window) levels[i].winopen = 1;
            }
            level().lsl = levels.data();
            fnSeamControl().guiClient = true;
            fnClearSeamCalls();
            result = unwindScreenLevels();
            unwind = screenCalls();
            fnClearSeamCalls();
            // The same chain is unwound a second time and closeWindow 3 is expected again, so the
            // first unwind must leave the links and the winopen marks as they were.
            processInterrupt(2);
            restart = screenCalls();
            fnSeamControl().guiClient = false;
            // The chain lives in the local vector, so the session's level must let go of it before
            // the body returns.
            level().lsl = nullptr;
        });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(unwind, c.unwind) << c.what;
        EXPECT_EQ(restart, c.restart) << c.what;
    }
}

}  // namespace
}  // namespace kalvo::test
