// The session request executor over real FUNCTDEF and GENFILE files in a session on its own
// thread: the request set-up, the job statuses and the node pool, loading and running function
// jobs, the logon, the bus road's link-to and task jobs with their failures, the TLS
// requirement and a restart inside a task.
#include "kernel/srck/session/executor_test_util.h"

#include "kernel/fsi/fcb.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/context/base_links.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/session/session_end.h"
#include "kernel/srck/session/session_main.h"

namespace kalvo::test {
namespace {

// ---- request set-up, statuses, failure reasons -------------------------------------------------

TEST(ExecutorBasics, RequestTaskNamesStatusNamesAndFailReasons) {
    // The two names lie on either side of the limit: taskName has 33 bytes, so 32 characters and
    // the terminator just fit and 33 characters do not.
    SessionRequest req;
    std::string out;
    EXPECT_EQ(REQInit(&req, std::string(32, 'T').c_str(), "in", "sv", &out), 0);
    EXPECT_EQ(std::string(req.taskName), std::string(32, 'T'));
    // A fresh request, so that the empty task name checked below comes from the refused call and
    // is not the 32-character name of the first one.
    SessionRequest longer;
    EXPECT_EQ(REQInit(&longer, std::string(33, 'T').c_str(), "in", "sv", &out), -1);
    EXPECT_STREQ(longer.input, "in");  // the cursors are set all the same
    EXPECT_EQ(longer.output, &out);
    EXPECT_STREQ(longer.taskName, "");

    const char* names[] = {"DONE", "READY", "NOT_FOUND", "NOT_LOADED", "FATAL_ERR", "EXEC_ERR", "LOAD_RETRY", "REGEN"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(jobStatusName(i), names[i]);
    // One value above the last status and one below the first: both ends must give "Unknown" and
    // not index past the names.
    EXPECT_STREQ(jobStatusName(9), "Unknown");
    EXPECT_STREQ(jobStatusName(-1), "Unknown");

    // The steps share one recorded reason, so their order matters: 5/102 is taken, 5/104 and 3/-1
    // are then ignored, 0/0 clears it, and the same 3/-1 is now accepted.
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
    // The last step leaves 3/-1 recorded, and a recorded reason wins over any later one, so it is
    // cleared.
    setFailReason(0, 0);
}

// ---- function jobs -----------------------------------------------------------------------------

TEST_F(Executor, FunctionJobsComeFromBlocksOfFiveAndAreFreedTogether) {
    functions({"F1"});
    Behaviour b;
    int blocksAfterFive = -1, blocksAfterSix = -1, blocksAfterFree = -1, state = -1, kind = -1;
    session(b, [&] {
        // A block is 288 bytes, an 8-byte link and five nodes of 56, so the first five loads fit
        // in one block and the sixth needs a second.
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(JOBLoadFunction("F1", false), JOB_READY);
            // Index 4 is the fifth load, the last one the first block can serve.
            if (i == 4) blocksAfterFive = jobBlockCount();
        }
        blocksAfterSix = jobBlockCount();
        // The head's fields are read before JOBFreeAll, because the node lies in a block which
        // that call frees.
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

// Loads a missing name by both ways in, directly and through JOBLoad, and checks that neither
// leaves a job on the list.
TEST_F(Executor, AMissingFunctionIsNotFoundWithItsReason) {
    functions({"F1"});
    Behaviour b;
    int direct = -1, directSub = -1, viaLoad = -1, loadSub = -1;
    const SessionEnd end = session(b, [&] {
        EXPECT_EQ(JOBLoadFunction("NOSUCH", false), JOB_NOT_FOUND);
        int r;
        getFailReason(&r, &directSub);
        direct = r;
        // The first reason is kept until cleared. Without this, the 5/102 of the direct load would
        // still stand and the check on JOBLoad would prove nothing.
        setFailReason(0, 0);
        EXPECT_EQ(JOBLoad("X", false), JOB_NOT_FOUND);
        getFailReason(&viaLoad, &loadSub);
        EXPECT_EQ(jobHead(), nullptr);
    });
    EXPECT_EQ(direct, 5);
    EXPECT_EQ(directSub, 102);
    // The first reason recorded wins: the function's own 102 over JOBLoad's 111.
    EXPECT_EQ(viaLoad, 5);
    EXPECT_EQ(loadSub, 102);
    EXPECT_TRUE(has(end.trace, "JOBLoad: JobName X type FUNC, stat 2 (NOT_FOUND)")) << end.trace;
}

// The session property of the execution mode reads the running request's mode (the logic
// tests map the modes to their names).
TEST_F(Executor, TheExecutionModePropertyReadsTheRequestsMode) {
    linkBaseToSession();  // as the server does at its start
    for (int mode : {1, 2}) {
        functions({"LOGON"});
        Behaviour b;
        b.logsOn = {"LOGON"};
        int seen = -1;
        // The mode is read while the request runs, since getExecMode gives 0 outside one; the
        // starting -1 shows up if the hook was not reached.
        b.during = [&] { seen = lgcExecMode(); };
        Outcome o;
        request(b, mode, nullptr, &o);
        EXPECT_EQ(seen, mode);
    }
}

// Runs three function jobs in one session: one that succeeds, one that fails and one skipped by
// the restart flag. Each must leave the list and give back its function level, whatever its
// status.
TEST_F(Executor, RunningAFunctionJobPopsItAndReportsTheErrorFlag) {
    functions({"GOOD", "BAD", "SKIPPED"});
    Behaviour b;
    b.failing = {"BAD"};
    int good = -1, bad = -1, skipped = -1, sub = -1, levelBefore = -1, levelAfter = -1;
    session(b, [&] {
        // Taken before the first load and compared after the third job, so a level left behind by
        // the failed or the skipped job would show.
        levelBefore = fnLevel(0);
        ASSERT_EQ(JOBLoadFunction("GOOD", false), JOB_READY);
        good = JOBExecFunction();
        EXPECT_EQ(jobHead(), nullptr);
        ASSERT_EQ(JOBLoadFunction("BAD", false), JOB_READY);
        bad = JOBExecFunction();
        int r;
        getFailReason(&r, &sub);
        // BAD ended in error; the flag is cleared so that the status of the next job is its own.
        setErrorFlag(false);
        ASSERT_EQ(JOBLoadFunction("SKIPPED", false), JOB_READY);
        // Set between the load and the run, as if a restart had struck the loaded function.
        // JOBExecFunction then ends the level without running it, clears the flag and still
        // answers READY.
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
    // SKIPPED is missing here although its job reported READY: that status does not prove that the
    // function ran.
    EXPECT_EQ(b.ran, (std::vector<std::string>{"GOOD", "BAD"}));
    EXPECT_EQ(levelAfter, levelBefore);
}

// ---- the logon -----------------------------------------------------------------------------------

TEST_F(Executor, LogonRunsOnceAndItsLoggedOnBitOutlivesItsLevel) {
    functions({"LOGON"});
    // A LOGON that runs without logging on is judged by the mode: the row labelled interactive
    // still gives READY, while the bus row with mode 2 gives FATAL_ERR with reason 3/-1.
    struct Case {
        const char* what;
        bool logonLogsOn;
        // The logged-on bit is set before the request starts, so LOGON must not run at all, and
        // the session stays logged on.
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
            if (c.alreadyOn) fnlSetBit(level(), SB_LOGGED_ON, true);
        });
        expectRequestOutcome(o, end.trace, c);
        if (o.result != c.result) ADD_FAILURE() << end.trace;
        // The empty test comes first because the already logged on row runs no function, and
        // ran[0] would then read past the end.
        EXPECT_EQ(!o.ran.empty() && o.ran[0] == "LOGON", c.ranLogon) << c.what;
        EXPECT_EQ(o.loggedOn, c.loggedOn) << c.what;
    }
}

// The function files exist but LOGON is not among them. The load's NOT_FOUND becomes FATAL_ERR for
// the whole request, and 5/102 keeps the cause.
TEST_F(Executor, AMissingLogonIsAFatalError) {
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
    // setSessionRunLoop takes a plain function pointer, so the lambda cannot capture and the
    // counter must be static. It is atomic because the session runs on its own thread.
    static std::atomic<int> loops;
    // A static keeps its value if the test is repeated in the same process.
    loops = 0;
    // The run loop belongs to the calling session, so it is set in the set-up step and not from
    // the test's own thread. This one returns at once, which lets ZMWspExec finish with READY.
    request(b, 0, nullptr, &o, [] { setSessionRunLoop([] { ++loops; }); });
    EXPECT_EQ(o.result, JOB_READY);
    EXPECT_EQ(loops.load(), 1);
}

// ---- the bus road --------------------------------------------------------------------------------

TEST_F(Executor, BusRequestsRunTheLinkToAndTheTaskAndReportTheirFailures) {
    functions({"LOGON", "MENU1", "TSTART", "TEXIT"});
    // T1 starts with TSTART and ends through TEXIT; it has no error function.
    functionTask("T1", "TSTART", "TEXIT", "", "E");
    // Each row stops the request at another stage. Refused system variables and a missing link-to
    // are FATAL_ERR with a reason, whereas a missing requested task is EXEC_ERR with no reason
    // recorded here.
    struct Case {
        const char* what;
        const char* link;       // LOGON's link-to name (funp after it)
        // False asks for T2, for which no task is defined.
        bool taskReady;
        const char* sysVars;
        int result;
        int reason, sub;
        const char* trace;
    } cases[] = {
        {"task runs", nullptr, true, nullptr, JOB_READY, 0, 0, "ZMWspExec: loaded task T1"},
        {"no such task", nullptr, false, nullptr, JOB_EXEC_ERR, 0, 0,
         "ZMWspExec: TSKLoad failed for task 'T2', stat 2 (NOT_FOUND)"},
        // The function's own reason (not found) is recorded first and stays.
        {"link-to missing", "X", true, nullptr, JOB_FATAL_ERR, 5, 102,
         "ZMWspExec: JOBLoad failed for logon-link-to function/task X, stat 2 (NOT_FOUND)"},
        {"link-to runs", "MENU1", true, nullptr, JOB_READY, 0, 0,
         "ZMWspExec: loading logon-link-to function/task MENU1"},
        {"bad system variables", nullptr, true, "A=1", JOB_FATAL_ERR, 5, 100, nullptr},
    };
    for (const Case& c : cases) {
        Behaviour b;
        b.logsOn = {"LOGON"};
        Outcome o;
        const SessionEnd end = request(
            b, 2, c.taskReady ? "T1" : "T2", &o,
            [&] {
                if (c.link) {
                    // What LOGON's link leaves: the next function's name, pending.
                    loadState().linkPending = true;
                    b.logsOn = {"LOGON"};
                    // The hook below captures nothing, so the name must have static storage. It is
                    // thread-local because the set-up and the hook belong to the session's thread.
                    static thread_local std::string link;
                    link = c.link;
                    // Runs the function first and then writes the link name into the level, only
                    // for LOGON. Written for every function, the name would also reach the levels
                    // of MENU1 and the task's functions.
                    setFnExecHook([] {
                        const int r = runFunction();
                        if (currentName() == "LOGON") ZMStrAssignSz(level().funp, link.c_str());
                        return r;
                    });
                }
            },
            c.sysVars);
        expectRequestOutcome(o, end.trace, c);
        if (o.result != c.result) ADD_FAILURE() << end.trace;
        // The link-to function runs to its end before the requested task starts. The std::string
        // makes this a comparison of text and not of pointers.
        if (c.link && std::string(c.link) == "MENU1") {
            EXPECT_EQ(o.ran, (std::vector<std::string>{"LOGON", "MENU1", "TSTART", "TEXIT"}));
        } else if (!c.link && c.taskReady && !c.sysVars) {
            // The start function does not link: the task ends through its exit function.
            EXPECT_EQ(o.ran, (std::vector<std::string>{"LOGON", "TSTART", "TEXIT"}));
        }
    }
}

// A bus request refused for lack of TLS comes back as a failed request with 5/125, before LOGON is
// run.
TEST_F(Executor, ABusRequestWithoutTlsIsRefusedWhereTlsIsRequired) {
    functions({"LOGON"});
    Behaviour b;
    // LOGON would succeed if it ran, so the failure cannot come from a logon that did not log on,
    // which would give 3/-1.
    b.logsOn = {"LOGON"};
    Outcome o;
    request(b, 2, "T1", &o, {}, nullptr, "kalvo.virtualMachine.vm.public.secureConnection=true\n");
    EXPECT_EQ(o.result, JOB_FATAL_ERR);
    EXPECT_EQ(o.reason, 5);
    EXPECT_EQ(o.subCode, 125);
    EXPECT_TRUE(o.ran.empty());
}

TEST_F(Executor, AnInterruptInsideATaskReturnsToTheTaskRestartPoint) {
    functions({"LOGON", "TF", "TERR"});
    // TF is the task's start function and TERR its error function; there is no exit function, so
    // TERR is the only way on after the interrupt.
    functionTask("T1", "TF", "", "TERR", "I", {"TF"});
    Behaviour b;
    b.logsOn = {"LOGON"};
    b.interrupted = {"TF"};
    Outcome o;
    const SessionEnd end = request(b, 2, "T1", &o);
    EXPECT_TRUE(has(end.trace, "intchk: longjmp on tskrestart")) << end.trace;
    // The function job was dropped and the task went on in state 6: its error function ran and
    // the task ended in failure.
    EXPECT_EQ(o.ran, (std::vector<std::string>{"LOGON", "TF", "TERR"})) << end.trace;
    EXPECT_EQ(o.result, JOB_EXEC_ERR);
    // The jump leaves TF's level without a normal return. Level 0 and no blocks show that the
    // restart point unwound it and that the end of the request emptied the pool.
    EXPECT_EQ(o.level, 0);
    EXPECT_EQ(o.blocks, 0);
}

// A restart at the session point sets the restart flag; the request that follows still runs
// its LOGON (a new request has no interrupted function), and the session logs on.
TEST_F(Executor, ALogonInterruptedAtTheSessionPointRunsAgainOnTheNextRequest) {
    functions({"LOGON"});
    Behaviour b;
    b.interrupted = {"LOGON"};  // before it logs the session on
    int restart = -1, second = -1;
    bool flagAfterRestart = false, loggedOn = false;
    session(b, [&] {
        SessionWorkspace w;
        SessionRequest req;
        // Round 0 is interrupted and restarts; round 1 is the request that follows it in the same
        // session.
        for (int round = 0; round < 2; ++round) {
            // The workspace and the request outlive the loop body, so both are set up again and
            // carry nothing over from the interrupted round.
            ZMWspInit(-1, &w);
            REQInit(&req, nullptr, nullptr, nullptr, nullptr);
            try {
                // Assigned only when ZMWspExec returns. Round 0 throws first, so the value checked
                // at the end comes from round 1.
                second = ZMWspExec(&req, &w);
            } catch (const RestartException& r) {
                restart = r.status;
                processInterrupt(r.status);
                // Read straight after processInterrupt, since the next request clears the flag.
                flagAfterRestart = jobRestartFlag();
                // Without this the second LOGON would be interrupted too, and no round would
                // return a status.
                b.interrupted.clear();
                b.logsOn = {"LOGON"};
            }
        }
        loggedOn = fnlBit(level(), SB_LOGGED_ON);
        // Had the flag survived into the second request, JOBExecFunction would have skipped LOGON
        // and the session would not be logged on.
        EXPECT_FALSE(jobRestartFlag());
        EXPECT_EQ(jobBlockCount(), 0);
    });
    EXPECT_EQ(restart, 2);
    EXPECT_TRUE(flagAfterRestart);
    EXPECT_EQ(second, JOB_READY);
    EXPECT_EQ(b.ran, (std::vector<std::string>{"LOGON", "LOGON"}));
    EXPECT_TRUE(loggedOn);
}

// An interactive session on a plain connection where TLS is required ends before its logon.
TEST_F(Executor, AnInteractiveRequestInClearTextEndsTheSession) {
    functions({"LOGON"});
    Behaviour b;
    b.logsOn = {"LOGON"};
    Outcome o;
    const SessionEnd end =
        request(b, 0, nullptr, &o, {}, nullptr, "kalvo.virtualMachine.vm.public.secureConnection=true\n");
    // Unlike a bus request, which gets a failure status back, the interactive session itself ends.
    // The check must stop the test here, because the next line reads the optional's value.
    ASSERT_TRUE(end.exitStatus.has_value()) << end.trace;
    EXPECT_EQ(*end.exitStatus, -1);
    EXPECT_TRUE(has(end.trace, "ZMWspExec: Attempt to execute in clear text mode;")) << end.trace;
    EXPECT_TRUE(has(end.trace, " SSL required")) << end.trace;
    EXPECT_TRUE(has(end.trace, "ERRSysError: 714")) << end.trace;
    EXPECT_TRUE(b.ran.empty());
}

// A pool that can take no further block: the load reports error 900 and gives no job.
TEST_F(Executor, ALoadWithoutAFreeNodeIsAFatalError) {
    functions({"F1"});
    Behaviour b;
    std::vector<int> statuses;
    int reason = -1, sub = -1, blocks = -1, jobs = 0;
    const SessionEnd end = session(b, [&] {
        // One block holds five nodes, so loads one to five succeed and the sixth needs a block
        // that the limit refuses.
        setJobBlockLimit(1);
        for (int i = 0; i < 6; ++i) statuses.push_back(JOBLoadFunction("F1", false));
        getFailReason(&reason, &sub);
        blocks = jobBlockCount();
        // The list is walked to show that the refused load left the five earlier jobs linked and
        // added no partial one.
        for (JobNode* n = jobHead(); n; n = n->next) ++jobs;
        JOBFreeAll();
        // The limit is lifted again so that it does not outlast this check.
        setJobBlockLimit(-1);
    });
    EXPECT_EQ(statuses, (std::vector<int>{JOB_READY, JOB_READY, JOB_READY, JOB_READY, JOB_READY, JOB_FATAL_ERR}));
    EXPECT_EQ(reason, 5);
    EXPECT_EQ(sub, 106);
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(jobs, 5);
    EXPECT_TRUE(has(end.trace, "ERRSysError: 900")) << end.trace;
}

// ---- the session main's services -----------------------------------------------------------------

// The files of the function against their access modes: each mode needs its status bits, "Y" adds
// bit 4, and the first file that lacks one ends the scan at logic point 116.
TEST_F(Executor, TheFileStatusScanChecksEachFilesModesAgainstItsBits) {
    functions({});
    struct File {
        uint8_t mode;
        uint8_t bits;
        bool optionY;
    };
    // The rows give passing and failing bits for each mode. Modes 0 to 3 need bits 1, 2, 4 and 8;
    // mode 4 passes with 3 but not with 1, mode 5 with 7 but not 3, mode 6 with 6 but not 2, and
    // mode 7 passes with none. With "Y", mode 0 fails on 1 and passes on 5, that is 1 + 4.
    struct Case {
        std::vector<File> files;
        int result;
    } cases[] = {
        {{{0, 1, false}}, 0},  {{{0, 0, false}}, -1}, {{{1, 2, false}}, 0},  {{{1, 1, false}}, -1},
        {{{2, 4, false}}, 0},  {{{2, 3, false}}, -1}, {{{3, 8, false}}, 0},  {{{3, 7, false}}, -1},
        {{{4, 3, false}}, 0},  {{{4, 1, false}}, -1}, {{{5, 7, false}}, 0},  {{{5, 3, false}}, -1},
        {{{6, 6, false}}, 0},  {{{6, 2, false}}, -1}, {{{7, 0, false}}, 0},  {{{0, 1, true}}, -1},
        {{{0, 5, true}}, 0},   {{{0, 1, false}, {4, 2, false}}, -1},       {{{0, 15, false}, {6, 6, true}}, 0},
    };
    for (const Case& c : cases) {
        Behaviour b;
        // Start values that no case expects, so a scan that was not reached cannot pass.
        int result = 99, point = -1;
        uint8_t curfil = 0;
        session(b, [&] {
            fnl& f = level();
            // The table must exist before the first initfcb, which is given the allocation
            // position inside it.
            ASSERT_EQ(allocFcbTable(8192), 1);
            for (size_t i = 0; i < c.files.size(); ++i) {
                // File numbers start at 1, while the vector's index starts at 0.
                f.curfil = uint8_t(i + 1);
                FCB* fcb = initfcb(f.fcbalcp);
                ASSERT_NE(fcb, nullptr);
                // Moves the allocation position past this block, rounded up to a multiple of 8: a
                // size of 100 would give 107 & ~7 = 104. Without the step the second file would be
                // built over the first.
                f.fcbalcp += (sizeof(FCB) + 7) & ~size_t(7);
                // The other slots need nothing.
                fcb->lsmode[0] = c.files[i].mode;
                fcb->lsmode[1] = fcb->lsmode[2] = fcb->lsmode[3] = 99;
                fcb->secperm = c.files[i].bits;
                fcb->encseed = c.files[i].optionY ? 'Y' : 'N';
            }
            // No function was loaded, so the file count that the scan goes by is set by hand.
            fnspec().filcnt = uint8_t(c.files.size());
            f.curfil = 1;
            threadContext().logicPoint = 0;
            result = fileStatusScan();
            // The logic point and the current file belong to the session's thread, so they are
            // copied out here for the checks that follow the session.
            point = threadContext().logicPoint;
            curfil = f.curfil;
            // These control blocks were filled in by hand with no open file behind them, so the
            // count goes back to 0 before the session ends.
            fnspec().filcnt = 0;
        });
        const File& first = c.files[0];
        const std::string what = std::to_string(first.mode) + "/" + std::to_string(first.bits) +
                                 (first.optionY ? "Y" : "") + " files " + std::to_string(c.files.size());
        EXPECT_EQ(result, c.result) << what;
        EXPECT_EQ(point, c.result == 0 ? 0 : 116) << what;
        // The current file is 1 again in the two-file cases as well, also when the second file is
        // the one that fails.
        EXPECT_EQ(curfil, 1) << what;
    }
}

// The program-replacing operation ends the session (677 first in GUI mode); without a program, or
// with an argument that is not a string, the logic is aborted with 711 and the session goes on.
TEST_F(Executor, TheProgramOperationEndsTheSessionOrAbortsTheLogic) {
    functions({});
    struct Case {
        const char* what;
        bool gui;
        std::vector<int> args;  // system variables passed as the arguments
        bool ends;
        const char* error;
    } cases[] = {
        {"terminal", false, {SV_SCOM1, SV_SCOM2}, true, nullptr},
        {"gui", true, {SV_SCOM1}, true, "ERRSysError: 677"},
        {"no program", false, {}, false, "ERRSysError: 711"},
        {"a number", true, {SV_SCOM1, SV_PAGE}, false, "ERRSysError: 711"},
    };
    for (const Case& c : cases) {
        Behaviour b;
        bool aborted = false;
        const SessionEnd end = session(b, [&] {
            fnl& f = level();
            fnSeamControl().guiClient = c.gui;
            ZMStrAssignSz(sysVarStr(SV_SCOM1), "/bin/true");
            ZMStrAssignSz(sysVarStr(SV_SCOM2), "-x");
            // The argument frame is the number of arguments, one offset for each and a closing 0.
            std::vector<uint32_t> frame = {uint32_t(c.args.size())};
            for (int n : c.args) {
                // SV_PAGE is a numeric system variable, reached by another accessor; it supplies
                // the argument that is not a string.
                unsigned char* value = n == SV_PAGE ? reinterpret_cast<unsigned char*>(sysVarNum(SV_PAGE))
                                                    : reinterpret_cast<unsigned char*>(sysVarStr(n));
                // Offsets count two-byte units from the level's data area, so a value 64 bytes
                // after datap is passed as 32.
                frame.push_back(uint32_t((value - reinterpret_cast<unsigned char*>(f.datap)) / 2));
            }
            frame.push_back(0);
            // The frame is a local vector, so the level must not keep pointing at it once this
            // block is left.
            unsigned char* savedArgs = f.lgcargs;
            f.lgcargs = reinterpret_cast<unsigned char*>(frame.data());
            // A session that ended has no level left to give the frame back to.
            struct Restore {
                unsigned char* args;
                ~Restore() {
                    if (GlobalStructure* g = threadContext().pGS) g->fnl.lgcargs = args;
                }
            } restore{savedArgs};
            // Resets the client mode however the operation leaves, by return or by exception, so
            // that a GUI row does not affect the next one.
            struct Client {
                ~Client() { fnSeamControl().guiClient = false; }
            } client;
            try {
                execProgramOp();
            } catch (const LevelJump& j) {
                // An aborted logic shows as a function-exit jump with value 2. Any other level
                // jump is caught too, but leaves the flag false and fails the check below.
                aborted = j.kind == LevelJump::kFunctionExit && j.value == 2;
            }
        });
        EXPECT_EQ(end.exitStatus.has_value(), c.ends) << c.what << "\n" << end.trace;
        if (c.ends) {
            EXPECT_EQ(*end.exitStatus, 0) << c.what;
            EXPECT_TRUE(has(end.trace, "execProgramOp: /bin/true")) << c.what << "\n" << end.trace;
        } else {
            EXPECT_TRUE(aborted) << c.what;
        }
        if (c.error) {
            EXPECT_TRUE(has(end.trace, c.error)) << c.what << "\n" << end.trace;
        } else {
            // Only the terminal row has no expected error; it must end without the 677 that the
            // GUI row reports first.
            EXPECT_FALSE(has(end.trace, "ERRSysError: 677")) << c.what;
        }
    }
}

// zanxit frees the request's jobs and, in a batch-queue session, removes its queue entry.
TEST_F(Executor, TheSessionEndRemovesTheQueueEntryAndFreesTheJobs) {
    functions({"F1"});
    // The first round has no queue id, the second runs as a session of queue A.
    for (char queue : {'\0', 'A'}) {
        Behaviour b;
        // The recorded calls would otherwise carry over, and the first round's "zanxit 3" would
        // satisfy the check of the second.
        clearNeighbourCalls();
        const SessionEnd end = session(b, [&] {
            threadContext().pGS->ownQueueId = queue;
            // Leaves a job on the list, so the session ends while a pool block is still in use.
            ASSERT_EQ(JOBLoadFunction("F1", false), JOB_READY);
            zanxit(3);
        });
        ASSERT_TRUE(end.exitStatus.has_value());
        EXPECT_EQ(*end.exitStatus, 3);
        bool removed = false, ended = false;
        for (const std::string& l : neighbourCalls()) {
            removed = removed || l == "batchQueRemove A";
            ended = ended || l == "zanxit 3";
        }
        EXPECT_TRUE(ended);
        // The queue entry is removed just in the round that had a queue id, while the end itself
        // is recorded in both.
        EXPECT_EQ(removed, queue == 'A');
    }
}

}  // namespace
}  // namespace kalvo::test
