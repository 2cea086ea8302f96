// The session request executor over real FUNCTDEF and GENFILE files in a session on its own
// thread: the request set-up, the job statuses and the node pool, loading and running function
// jobs, the logon, the bus road's link-to and task jobs with their failures, the TLS
// requirement and a restart inside a task.
#include "kernel/srck/executor_test_util.h"

namespace kalvo::test {
namespace {

// ---- request set-up, statuses, failure reasons -------------------------------------------------

TEST(ExecutorBasics, RequestTaskNamesStatusNamesAndFailReasons) {
    SessionRequest req;
    std::string out;
    // 32 characters is the longest task name accepted. One more makes REQInit answer -1 and leave
    // the name empty rather than cut short.
    EXPECT_EQ(REQInit(&req, std::string(32, 'T').c_str(), "in", "sv", &out), 0);
    EXPECT_EQ(std::string(req.taskName), std::string(32, 'T'));
    SessionRequest longer;
    EXPECT_EQ(REQInit(&longer, std::string(33, 'T').c_str(), "in", "sv", &out), -1);
    EXPECT_STREQ(longer.input, "in");  // the cursors are set all the same
    EXPECT_EQ(longer.output, &out);
    EXPECT_STREQ(longer.taskName, "");

    // The position in this list is the status number, so the order matters; JOB_NOT_FOUND, for
    // one, is traced as stat 2. Numbers outside the table must give a name too, not a null
    // pointer.
    const char* names[] = {"DONE", "READY", "NOT_FOUND", "NOT_LOADED", "FATAL_ERR", "EXEC_ERR", "LOAD_RETRY", "REGEN"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(jobStatusName(i), names[i]);
    EXPECT_STREQ(jobStatusName(9), "Unknown");
    EXPECT_STREQ(jobStatusName(-1), "Unknown");

    // The steps share one stored reason and must run in this order. The first reason stands
    // against later ones, so 5/104 and 3/-1 still read back 5/102; only 0/0 clears it, after which
    // 3/-1 is taken.
    struct Step {
        int reason, sub, wantReason, wantSub;
    } steps[] = {{5, 102, 5, 102}, {5, 104, 5, 102}, {3, -1, 5, 102}, {0, 0, 0, 0}, {3, -1, 3, -1}};
    for (const Step& s : steps) {
        setFailReason(s.reason, s.sub);
        int r, c;
        getFailReason(&r, &c);
        EXPECT_EQ(r, s.wantReason) << s.reason << "/" << s.sub;
        EXPECT_EQ(c, s.wantSub) << s.reason << "/" << s.sub;
    }
    // Clears the reason left by the last step, which would otherwise block the next one set.
    setFailReason(0, 0);
}

// ---- function jobs -----------------------------------------------------------------------------

TEST_F(Executor, FunctionJobsComeFromBlocksOfFiveAndAreFreedTogether) {
    functions({"F1"});
    Behaviour b;
    // The results start at -1 so that the checks after the session fail if the body stops early:
    // an ASSERT inside the lambda returns from the lambda only, not from the test.
    int blocksAfterFive = -1, blocksAfterSix = -1, blocksAfterFree = -1, state = -1, kind = -1;
    session(b, [&] {
        // Loading the same function again adds another job instead of reusing the first. The fifth
        // load (i == 4) still fits the first block, the sixth opens a second.
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(JOBLoadFunction("F1", false), JOB_READY);
            if (i == 4) blocksAfterFive = jobBlockCount();
        }
        blocksAfterSix = jobBlockCount();
        kind = jobHead()->kind;
        state = jobHead()->state;
        EXPECT_STREQ(jobHead()->name, "F1");
        JOBFreeAll();
        blocksAfterFree = jobBlockCount();
        EXPECT_EQ(jobHead(), nullptr);
    });
    EXPECT_EQ(blocksAfterFive, 1);
    EXPECT_EQ(blocksAfterSix, 2);
    EXPECT_EQ(blocksAfterFree, 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(state, 2);
}

TEST_F(Executor, AMissingFunctionIsNotFoundWithItsReason) {
    functions({"F1"});
    Behaviour b;
    int direct = -1, directSub = -1, viaLoad = -1, loadSub = -1;
    const SessionEnd end = session(b, [&] {
        // The missing file is reported by two routes with different sub-codes: 102 from
        // JOBLoadFunction, 111 from JOBLoad.
        EXPECT_EQ(JOBLoadFunction("NOSUCH", false), JOB_NOT_FOUND);
        int r;
        getFailReason(&r, &directSub);
        direct = r;
        // A stored reason stands until cleared, so it is reset here to let JOBLoad's own sub-code
        // be the one read below.
        setFailReason(0, 0);
        EXPECT_EQ(JOBLoad("X", false), JOB_NOT_FOUND);
        getFailReason(&viaLoad, &loadSub);
        // A failed load must leave no half-made job at the head of the list.
        EXPECT_EQ(jobHead(), nullptr);
    });
    EXPECT_EQ(direct, 5);
    EXPECT_EQ(directSub, 102);
    EXPECT_EQ(viaLoad, 5);
    EXPECT_EQ(loadSub, 111);
    EXPECT_TRUE(has(end.trace, "JOBLoad: JobName X type FUNC, stat 2 (NOT_FOUND)")) << end.trace;
}

TEST_F(Executor, RunningAFunctionJobPopsItAndReportsTheErrorFlag) {
    functions({"GOOD", "BAD", "SKIPPED"});
    Behaviour b;
    // BAD is the function that ends with the error flag set; JOBExecFunction turns that into
    // JOB_EXEC_ERR with sub-code 107.
    b.failing = {"BAD"};
    int good = -1, bad = -1, skipped = -1, sub = -1, levelBefore = -1, levelAfter = -1;
    session(b, [&] {
        levelBefore = fnLevel(0);
        ASSERT_EQ(JOBLoadFunction("GOOD", false), JOB_READY);
        good = JOBExecFunction();
        EXPECT_EQ(jobHead(), nullptr);
        ASSERT_EQ(JOBLoadFunction("BAD", false), JOB_READY);
        bad = JOBExecFunction();
        int r;
        getFailReason(&r, &sub);
        // Clears what BAD left behind, so the result of the next job depends on the restart flag
        // alone.
        setErrorFlag(false);
        ASSERT_EQ(JOBLoadFunction("SKIPPED", false), JOB_READY);
        // With the restart flag set, JOBExecFunction does not run the function, yet answers
        // JOB_READY and clears the flag. That is why SKIPPED is absent from the list of functions
        // run.
        setJobRestartFlag(true);
        skipped = JOBExecFunction();
        EXPECT_FALSE(jobRestartFlag());
        levelAfter = fnLevel(0);
        JOBFreeAll();
    });
    EXPECT_EQ(good, JOB_READY);
    EXPECT_EQ(bad, JOB_EXEC_ERR);
    EXPECT_EQ(sub, 107);
    EXPECT_EQ(skipped, JOB_READY);
    EXPECT_EQ(b.ran, (std::vector<std::string>{"GOOD", "BAD"}));
    // The function level must be balanced over all three outcomes: a normal end, an error and a
    // skipped run.
    EXPECT_EQ(levelAfter, levelBefore);
}

// ---- the logon -----------------------------------------------------------------------------------

TEST_F(Executor, LogonRunsOnceAndItsLoggedOnBitOutlivesItsLevel) {
    functions({"LOGON"});
    // Each row gives the state before the request and what must be seen after it. The second and
    // third rows differ only in mode: a LOGON that does not log on is accepted with mode -1, but
    // is fatal with reason 3/-1 with mode 2.
    struct Case {
        const char* what;
        bool logonLogsOn;
        bool alreadyOn;
        int mode;
        int result;
        bool ranLogon;
        bool loggedOn;
        int reason, sub;
        const char* trace;
    } cases[] = {
        {"logs on", true, false, -1, JOB_READY, true, true, 0, 0, nullptr},
        {"interactive, not logged on", false, false, -1, JOB_READY, true, false, 0, 0, nullptr},
        {"bus, not logged on", false, false, 2, JOB_FATAL_ERR, true, false, 3, -1,
         "ZMWspExec: LOGON did not log the session on"},
        {"already logged on", true, true, -1, JOB_READY, false, true, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        Behaviour b;
        if (c.logonLogsOn) b.logsOn = {"LOGON"};
        Outcome o;
        const SessionEnd end = request(b, c.mode, "T1", &o, [&] {
            // Sets the logged-on bit before the request starts, so the executor finds it on and
            // leaves LOGON out, although this LOGON would log on too.
            if (c.alreadyOn) fnlSetBit(level(), SB_LOGGED_ON, true);
        });
        EXPECT_EQ(o.result, c.result) << c.what;
        // The emptiness test comes first because o.ran[0] may not be read when no function ran.
        EXPECT_EQ(!o.ran.empty() && o.ran[0] == "LOGON", c.ranLogon) << c.what;
        EXPECT_EQ(o.loggedOn, c.loggedOn) << c.what;
        EXPECT_EQ(o.reason, c.reason) << c.what;
        EXPECT_EQ(o.subCode, c.sub) << c.what;
        // Job blocks must be given back on the fatal path as well as on the good ones.
        EXPECT_EQ(o.blocks, 0) << c.what;
        if (c.trace) {
            EXPECT_TRUE(has(end.trace, c.trace)) << c.what << "\n" << end.trace;
        }
    }
}

TEST_F(Executor, AMissingLogonIsAFatalError) {
    // LOGON is deliberately not defined here. Its failed load gives 5/102, the same reason as any
    // missing function, and nothing runs afterwards.
    functions({"MENU1"});
    Behaviour b;
    Outcome o;
    request(b, 0, nullptr, &o);
    EXPECT_EQ(o.result, JOB_FATAL_ERR);
    EXPECT_EQ(o.reason, 5);
    EXPECT_EQ(o.subCode, 102);
    EXPECT_TRUE(o.ran.empty());
}

TEST_F(Executor, AnInteractiveRequestHandsTheSessionToItsRunLoop) {
    functions({"LOGON"});
    Behaviour b;
    b.logsOn = {"LOGON"};
    Outcome o;
    // Static, so the run loop's lambda can reach it without a capture, and atomic because the
    // session runs on its own thread while the test reads the count.
    static std::atomic<int> loops;
    // The static is initialised only once per process, so it is set back for repeated runs of the
    // test.
    loops = 0;
    request(b, 0, nullptr, &o, [] { setSessionRunLoop([] { ++loops; }); });
    EXPECT_EQ(o.result, JOB_READY);
    EXPECT_EQ(loops.load(), 1);
    // The request names no task, so no task may have been loaded or executed beside the run loop.
    EXPECT_EQ(o.taskLog, std::vector<std::string>{});
}

// ---- the bus road --------------------------------------------------------------------------------

TEST_F(Executor, BusRequestsRunTheLinkToAndTheTaskAndReportTheirFailures) {
    functions({"LOGON", "MENU1"});
    // The rows separate failures by severity: a task that cannot be loaded is JOB_EXEC_ERR with no
    // reason stored, while a missing link-to or a failed move of system variables is JOB_FATAL_ERR
    // with its reason, 5/111 or 5/100.
    struct Case {
        const char* what;
        const char* link;       // LOGON's link-to name (funp after it)
        bool taskReady;
        const char* sysVars;
        int sysVarsStatus;
        int result;
        int reason, sub;
        const char* trace;
    } cases[] = {
        {"task runs", nullptr, true, nullptr, 0, JOB_READY, 0, 0, "ZMWspExec: loaded task T1"},
        {"no such task", nullptr, false, nullptr, 0, JOB_EXEC_ERR, 0, 0,
         "ZMWspExec: TSKLoad failed for task 'T1', stat 2 (NOT_FOUND)"},
        {"link-to missing", "X", true, nullptr, 0, JOB_FATAL_ERR, 5, 111,
         "ZMWspExec: JOBLoad failed for logon-link-to function/task X, stat 2 (NOT_FOUND)"},
        {"link-to runs", "MENU1", true, nullptr, 0, JOB_READY, 0, 0,
         "ZMWspExec: loading logon-link-to function/task MENU1"},
        {"bad system variables", nullptr, true, "A=1", 3, JOB_FATAL_ERR, 5, 100, nullptr},
    };
    for (const Case& c : cases) {
        Behaviour b;
        b.logsOn = {"LOGON"};
        Outcome o;
        const SessionEnd end = request(
            b, 2, "T1", &o,
            [&] {
                TaskStandins& t = taskStandins();
                if (c.taskReady) t.readyTasks = {"T1"};
                t.moveSysVarsStatus = c.sysVarsStatus;
                if (c.link) {
                    // What LOGON's link leaves: the next function's name, pending.
                    loadState().linkPending = true;
                    b.logsOn = {"LOGON"};
                    // The hook below captures nothing, so the name must have static storage; it
                    // also has to outlive this set-up lambda, since the hook runs later. Being per
                    // thread, it belongs to the session's thread.
                    static thread_local std::string link;
                    link = c.link;
                    setFnExecHook([] {
                        const int r = runFunction();
                        // The name is written after LOGON has run, so that LOGON cannot overwrite
                        // it. The test on the current name keeps MENU1 from leaving a link of its
                        // own when it passes through the same hook.
                        if (currentName() == "LOGON") ZMStrAssignSz(level().funp, link.c_str());
                        return r;
                    });
                }
            },
            c.sysVars);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.reason, c.reason) << c.what;
        EXPECT_EQ(o.subCode, c.sub) << c.what;
        EXPECT_EQ(o.blocks, 0) << c.what;
        if (c.trace) {
            EXPECT_TRUE(has(end.trace, c.trace)) << c.what << "\n" << end.trace;
        }
        // Only this row has a link-to that exists, so only here is the order checked: the linked
        // function follows LOGON.
        if (c.link && std::string(c.link) == "MENU1") {
            EXPECT_EQ(o.ran, (std::vector<std::string>{"LOGON", "MENU1"}));
        }
    }
}

TEST_F(Executor, ABusRequestWithoutTlsIsRefusedWhereTlsIsRequired) {
    functions({"LOGON"});
    Behaviour b;
    b.logsOn = {"LOGON"};
    Outcome o;
    // The last argument is the configuration that demands a secure connection; this request comes
    // without one. The refusal precedes the logon, as the empty list of functions run shows below.
    request(b, 2, "T1", &o, {}, nullptr, "kalvo.virtualMachine.vm.public.secureConnection=true\n");
    EXPECT_EQ(o.result, JOB_FATAL_ERR);
    EXPECT_EQ(o.reason, 5);
    EXPECT_EQ(o.subCode, 125);
    EXPECT_TRUE(o.ran.empty());
}

TEST_F(Executor, AnInterruptInsideATaskReturnsToTheTaskRestartPoint) {
    functions({"LOGON", "TF"});
    Behaviour b;
    b.logsOn = {"LOGON"};
    // TF is interrupted while it runs as the function of task T1, so the jump has to leave a
    // function job nested in a task.
    b.interrupted = {"TF"};
    Outcome o;
    const SessionEnd end = request(b, 2, "T1", &o, [] {
        taskStandins().readyTasks = {"T1"};
        taskStandins().taskFunction = "TF";
    });
    // The trace shows which restart point was taken; the result alone would not tell it from a
    // normal end.
    EXPECT_TRUE(has(end.trace, "intchk: longjmp on tskrestart")) << end.trace;
    // TF appears once: after the restart the task does not run its function again.
    EXPECT_EQ(o.ran, (std::vector<std::string>{"LOGON", "TF"}));
    // The function job was dropped and the task went on in state 6 (its error function).
    EXPECT_EQ(o.taskLog, (std::vector<std::string>{"TSKLoad T1", "task exec T1 state 0", "TSKMoveFunctionParms in",
                                                   "task exec T1 state 6"}));
    EXPECT_EQ(o.result, JOB_READY);
    // Level 0 and no blocks left show that the jump out of TF lost neither a function level nor a
    // job node.
    EXPECT_EQ(o.level, 0);
    EXPECT_EQ(o.blocks, 0);
}

}  // namespace
}  // namespace kalvo::test
