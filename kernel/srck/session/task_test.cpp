// The task engine in test sessions over real repository files: loading and staleness, the
// state machine through the exit and error functions, request values into the task parameters
// and system-variable texts.
#include "kernel/srck/session/task.h"

#include <gtest/gtest.h>

#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/loader/fnload_internal.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/session/executor_test_util.h"
#include "kernel/srck/terminal/report_device.h"
#include "tests/support/bus_daemon.h"

namespace kalvo::test {
namespace {

// Runs the task engine in test sessions and checks what a caller can observe: return codes, fail
// reasons, trace text, events, the order in which functions ran, and stored values. The Tasks
// fixture installs a fixed set of functions, and each test defines tasks over them, sets up a
// Behaviour and does its work in a callback inside a session. Values are copied out of the session
// into locals and compared once it has ended. Tests driven by a case table start a new session for
// each case, and those that change the definitions clear the old ones first.
std::string taskValue(const TaskBlock* task, const char* name, int element = 0) {
    const TaskParam* p = taskParam(task, name, int(strlen(name)));
    return p ? taskSlotText(taskElement(task, p->position + uint32_t(element))) : "<none>";
}

// Joins the record contents without their keys, so that two states of the generated file can be
// compared as one string.
std::string genfilen(const std::string& zanpath) {
    std::string all;
    for (const auto& [key, record] : readZanRecords(zanpath + "/genfilen.zan")) all += record;
    return all;
}

class Tasks : public Executor {
protected:
    void SetUp() override {
        Executor::SetUp();
        // Names absent from this list, such as NOSTART, can serve as missing functions.
        functions({"LOGON", "START1", "EXIT1", "ERR1", "STEP1", "STEP2", "OTHER"});
    }
    // The request tests depend on these parameters: NAMES has 3 elements, so index 4 or a fourth
    // element is out of bounds, and AMOUNT is a number, so letters are refused.
    void defineT1(const std::string& rule = "I", const std::vector<std::string>& members = {"STEP2", "STEP1"}) {
        functionTask("T1", "START1", "EXIT1", "ERR1", rule, members,
                     {{"AMOUNT", "I", "N", 10, 0}, {"NAMES", "B", "A", 20, 3}, {"TOTAL", "B", "N", 13, 0}});
    }
    // Runs `body` in a session, the task trace on.
    SessionEnd run(Behaviour& b, const std::function<void()>& body) {
        // Checks on end.trace need this level, because the task engine's messages are what they
        // search for.
        return session(b, body, "kalvo.virtualMachine.trace.level.task=9\n");
    }
};

// ---- loading ---------------------------------------------------------------------------------------

TEST_F(Tasks, ASecondLoadFindsTheChainCurrentAndAPopEmptiesTheTaskVariable) {
    defineT1();
    Behaviour b;
    std::string afterFirst, afterSecond;
    std::string during, after;
    const SessionEnd end = run(b, [&] {
        // A failed ASSERT inside the callback returns only from the callback; the checks after
        // run() still execute.
        ASSERT_EQ(TSKLoad("T1"), JOB_READY);
        TSKPop();
        // Taken after the first load, which may generate the chain. An equal second copy shows
        // that the reload wrote nothing different.
        afterFirst = genfilen(zanpath);
        ASSERT_EQ(TSKLoad("T1"), JOB_READY);
        during = ldf::trimmed(sysVarStr(SV_TASK));
        TSKPop();
        after = ldf::trimmed(sysVarStr(SV_TASK));
        afterSecond = genfilen(zanpath);
        EXPECT_EQ(fnLevel(0), 0);
    });
    EXPECT_TRUE(has(end.trace, "TSKLoad: date/time/version test Ok - No regen needed")) << end.trace;
    EXPECT_EQ(afterFirst, afterSecond);
    EXPECT_EQ(during, "T1");
    EXPECT_EQ(after, "");
}

TEST_F(Tasks, StaleOrDamagedChainsAreRegenerated) {
    struct Case {
        const char* what;
        std::string chain;  // the 'T' record's data before the load (empty: none)
        bool emptyDate;
        const char* trace;
    } cases[] = {
        {"no chain", "", false, "TSKLoad: after GfsOpen() _errf is on - setting off"},
        {"revision 7", std::string("\x08") + "20261218" + "\x06" + "101500" + "\x09" + "7.0000000" + "\x01" + "0", false,
         nullptr},
        // A current chain whose parameter lies outside the block's data space.
        {"position outside", "", false, "TSKLoad: setting bRegen"},
        {"empty definition date", "", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // T1 is defined again on every pass, so the previous pass's definition has to go first.
        taskDefs_.clear();
        taskMembers_.clear();
        taskParms_.clear();
        std::map<int, RepoValue> fields = {{1, repoText("F")}, {3, repoText("E")}, {4, repoText("START1")},
                                           {5, repoText("EXIT1")}};
        if (!c.emptyDate) {
            // Without fields 7 and 8 the definition has no date or time to compare with the
            // chain's, and the load must still generate.
            fields[7] = repoNumber("82485");  // a day of 2025
            fields[8] = repoText("101500");
        }
        task("T1", fields, {}, {{"AMOUNT", "I", "N", 10, 0}});
        std::string chain = c.chain;
        if (std::string(c.what) == "position outside" || c.emptyDate) {
            // What a generation at that day writes, but AMOUNT at element 9 of 1.
            Behaviour probe;
            std::string date;
            // The conversion to year, month and day is done in a session of its own, before the
            // one under test, because its result goes into the chain that the load will read.
            session(probe, [&] {
                ZMNumBuffer<12> day;
                itoN(82485, day.get());
                ZMStrBuffer<32> ymd;
                DATDayToYMD(day.get(), ymd.get());
                date.assign(zmlayout::strText(ymd.get()), size_t(zmlayout::strLength(ymd.get())));
            });
            // The date and time match fields 7 and 8, so in the position case a difference in date
            // can't be what triggers the generation; the bad position has to do it. The length
            // bytes in front of the texts must be kept in step with them.
            chain = std::string("\x08") + date + "\x06" + "101500" + "\x09" + "8.0000000" + "\x01" + "0" + busU16(200) +
                    "\x09" + "\x06" + "START1" + "\x05" + "EXIT1" + std::string(2, '\0') + '\0' + busU16(1) +
                    busU32(9) + busU16(0x34) + busU16(1) + busU16(0x300C) + busU32(0xFFFFFFFF) + busU32(9) + "\x06" +
                    "AMOUNT";
        }
        // Replaces the generated file before the load. With no chain it is written with no records
        // at all.
        writeZanFile(zanpath, "GENFILEN", kGfsKeyLength,
                     chain.empty() ? std::vector<std::string>{} : std::vector<std::string>{gfsRecord("T1", 'T', ' ', 0, 0, chain)},
                     16000);
        Behaviour b;
        int status = -1;
        uint32_t position = 0;
        const SessionEnd end = run(b, [&] {
            status = TSKLoad("T1");
            if (status == JOB_READY) {
                auto* t = reinterpret_cast<TaskBlock*>(jobHead());
                position = t->params[0].position;
                TSKPop();
            }
        });
        EXPECT_EQ(status, JOB_READY) << end.trace;
        // The stored chain says 9 and a new generation gives 1, so this shows that the old
        // position wasn't kept. The local starts at 0, so a load that failed can't pass here.
        EXPECT_EQ(position, 1u);
        EXPECT_TRUE(has(end.trace, "TSKGenParm: exit")) << end.trace;  // it was generated
        if (c.trace) {
            EXPECT_TRUE(has(end.trace, c.trace)) << end.trace;
        }
    }
}

TEST_F(Tasks, AnUnknownTaskIsNotFound) {
    // The status is the same either way. Only an error flag that was already set before the load
    // adds the fail reason 5/108 and the event.
    for (const bool errorSet : {false, true}) {
        Behaviour b;
        int status = -1, reason = 0, sub = 0;
        run(b, [&] {
            setErrorFlag(errorSet);
            status = TSKLoad("NOSUCH");
            // The reason is read before the flag is cleared, while the state left by the load is
            // untouched.
            getFailReason(&reason, &sub);
            setErrorFlag(false);
        });
        EXPECT_EQ(status, JOB_NOT_FOUND);
        EXPECT_EQ(reason, errorSet ? 5 : 0);
        EXPECT_EQ(sub, errorSet ? 108 : 0);
        EXPECT_EQ(countMatchingLines(events(), "0xC0000213"), errorSet ? 1 : 0) << events();
    }
}

// ---- running ---------------------------------------------------------------------------------------

TEST_F(Tasks, LinksFollowTheMemberRuleAndEndThroughExitOrError) {
    struct Case {
        const char* what;
        const char* rule;
        std::vector<std::string> members;
        // Maps a function to the one it links to when it ends. A function without an entry makes
        // no link, and the task then goes to its exit function.
        std::map<std::string, std::string> links;
        std::vector<std::string> failing;
        std::vector<std::string> ran;
        int result;
    } cases[] = {
        {"link to the exit", "I", {"STEP1"}, {{"START1", "EXIT1"}}, {}, {"LOGON", "START1", "EXIT1"}, JOB_READY},
        {"members in turn", "I", {"STEP1", "STEP2"}, {{"START1", "STEP1"}, {"STEP1", "STEP2"}, {"STEP2", "EXIT1"}}, {},
         {"LOGON", "START1", "STEP1", "STEP2", "EXIT1"}, JOB_READY},
        {"no member of an inclusive task", "I", {"STEP1"}, {{"START1", "OTHER"}}, {}, {"LOGON", "START1", "EXIT1"},
         JOB_READY},
        {"a listed name in an exclusive task", "E", {"STEP1"}, {{"START1", "STEP1"}}, {},
         {"LOGON", "START1", "EXIT1"}, JOB_READY},
        {"any name in an exclusive task without members", "E", {}, {{"START1", "OTHER"}}, {},
         {"LOGON", "START1", "OTHER", "EXIT1"}, JOB_READY},
        {"link to the error function", "I", {"STEP1"}, {{"START1", "ERR1"}}, {}, {"LOGON", "START1", "ERR1"},
         JOB_EXEC_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        taskDefs_.clear();
        taskMembers_.clear();
        taskParms_.clear();
        defineT1(c.rule, c.members);
        Behaviour b;
        b.logsOn = {"LOGON"};
        b.links = c.links;
        b.failing = c.failing;
        Outcome o;
        request(b, 2, "T1", &o);
        EXPECT_EQ(o.ran, c.ran);
        EXPECT_EQ(o.result, c.result);
        // Both must return to zero whichever way the task ended, through exit or error.
        EXPECT_EQ(o.level, 0);
        EXPECT_EQ(o.blocks, 0);
    }
}

TEST_F(Tasks, AMissingStartFunctionEndsTheTaskOrRunsTheErrorFunctionUnderTheSoftErrorMark) {
    functionTask("T1", "NOSTART", "EXIT1", "ERR1", "E");
    // Both passes record the same reason and event. The mark decides only whether ERR1 still runs
    // after the failed start.
    for (const bool soft : {false, true}) {
        SCOPED_TRACE(soft);
        Behaviour b;
        b.logsOn = {"LOGON"};
        Outcome o;
        const SessionEnd end = request(b, 2, "T1", &o, [&] { setTaskSoftErrorMark(soft); });
        EXPECT_EQ(o.reason, 5);
        EXPECT_EQ(o.subCode, 102);  // the first reason recorded
        EXPECT_EQ(o.ran, soft ? (std::vector<std::string>{"LOGON", "ERR1"}) : (std::vector<std::string>{"LOGON"}));
        EXPECT_TRUE(has(events(), "0xC000020E")) << events();
        EXPECT_EQ(o.level, 0);
    }
}

TEST_F(Tasks, ATaskOfTasksRunsItsMembersInListOrder) {
    functionTask("TA", "STEP1", "EXIT1", "", "E");
    functionTask("TB", "STEP2", "EXIT1", "", "E");
    // TB is given before TA, so a run in the order given would show STEP2 first. START1 is named
    // in the task's definition, yet the expected run doesn't contain it.
    task("TT", {{1, repoText("T")}, {3, repoText("I")}, {4, repoText("START1")}}, {"TB", "TA"});
    Behaviour b;
    b.logsOn = {"LOGON"};
    Outcome o;
    request(b, 2, "TT", &o);
    // The member list is kept in name order; each member task ends through its exit function.
    EXPECT_EQ(o.ran, (std::vector<std::string>{"LOGON", "STEP1", "EXIT1", "STEP2", "EXIT1"}));
    EXPECT_EQ(o.result, JOB_READY);
    EXPECT_EQ(o.level, 0);
}

// TSKExitTask from inside a running function: with data the error function runs, without the
// exit function; the task's exit text keeps the data.
TEST_F(Tasks, ExitTaskUnwindsToTheTaskPoint) {
    defineT1("E", {});
    for (const bool data : {true, false}) {
        SCOPED_TRACE(data);
        Behaviour b;
        b.logsOn = {"LOGON"};
        Outcome o;
        // The hook's lambda captures nothing, so it can't reach the loop variable; a static can be
        // used without a capture. It is assigned before the request starts.
        static bool withData;  // read on the session thread
        withData = data;
        request(b, 2, "T1", &o, [] {
            setFnExecHook([] {
                // The function runs before the exit is requested, so START1 is already recorded in
                // o.ran when the task unwinds.
                const int r = runFunction();
                // A null text with length 0 is the exit without data: the task then ends through
                // EXIT1 with JOB_READY.
                if (currentName() == "START1") TSKExitTask(withData ? "why" : nullptr, withData ? 3 : 0);
                return r;
            });
        });
        EXPECT_EQ(o.ran, data ? (std::vector<std::string>{"LOGON", "START1", "ERR1"})
                              : (std::vector<std::string>{"LOGON", "START1", "EXIT1"}));
        EXPECT_EQ(o.result, data ? JOB_EXEC_ERR : JOB_READY);
        EXPECT_EQ(o.level, 0);
    }
}

// ---- request values ----------------------------------------------------------------------------------

std::string block(const std::vector<std::string>& parameters) {
    // The count comes from the vector, so a block with a wrong length has to be made by cutting
    // the result, as the last case of the table does.
    std::string b = busU16(unsigned(parameters.size()));
    for (const std::string& p : parameters) b += p;
    return b;
}
// Uses the 4-byte value length, so it is valid only from revision 3 on; the test sets that
// revision before it calls TSKParmIn.
std::string scalar(const std::string& name, const std::string& value) { return busShort(name) + busLong(value); }
// The element count is part of the measured body. For "a" and "bc" the body is 2 + 3 + 4 = 9
// bytes, and 9 is the length written in front of it.
std::string array(const std::string& name, const std::vector<std::string>& values) {
    std::string body = busU16(unsigned(values.size()));
    for (const std::string& v : values) body += busShort(v);
    return busShort(name) + busShort(body);
}

TEST_F(Tasks, ParmInStoresTheRequestsValuesWithinTheirBounds) {
    defineT1();
    struct Case {
        const char* what;
        std::string input;
        int result;
        int sub;  // the failure sub-code (0 none)
        std::vector<std::string> names;  // NAMES 1..3 after it
        std::string amount;
        const char* trace;
        const char* event;
    } cases[] = {
        {"whole array", block({array("NAMES()", {"a", "bc"})}), 0, 0, {"a", "bc", ""}, "", nullptr, nullptr},
        {"one element", block({scalar("NAMES(3)", "z")}), 0, 0, {"", "", "z"}, "", nullptr, nullptr},
        {"element 4", block({scalar("NAMES(4)", "z")}), 5, 118, {"", "", ""}, "", nullptr, "0xC0000219"},
        {"element 0", block({scalar("NAMES(0)", "z")}), 5, 118, {"", "", ""}, "", nullptr, "0xC0000219"},
        {"non-digit", block({scalar("NAMES(x)", "z"), scalar("AMOUNT", "7")}), 0, 0, {"", "", ""}, "7",
         "TSKGetParm: non-digit in index for 'NAMES(x)'", "0xC0000218"},
        {"parentheses on a scalar", block({scalar("AMOUNT(1)", "5")}), 0, 0, {"", "", ""}, "",
         "parentheses found for non-array task parameter 'AMOUNT(1)'", "0xC0000218"},
        {"four elements", block({array("NAMES()", {"a", "b", "c", "d"})}), 5, 118, {"", "", ""}, "", nullptr,
         "0xC0000219"},
        {"not a number", block({scalar("AMOUNT", "abc")}), 5, 119, {"", "", ""}, "", nullptr, "0xC0000216"},
        {"unknown name", block({scalar("BOGUS", "1"), scalar("AMOUNT", "3")}), 0, 0, {"", "", ""}, "3",
         "not in Task Param List -- ignored", nullptr},
        {"a 33-byte name", block({scalar(std::string(33, 'N'), "1")}), 5, 112, {"", "", ""}, "", nullptr,
         "0xC0000217"},
        {"a block that ends early", block({scalar("AMOUNT", "3")}).substr(0, 9), 5, 0, {"", "", ""}, "", nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Behaviour b;
        int result = -1, reason = 0, sub = 0;
        std::vector<std::string> names;
        std::string amount;
        const SessionEnd end = run(b, [&] {
            // Must come before TSKParmIn, which chooses the width of the value lengths from the
            // revision.
            busState().revision = 3;
            ASSERT_EQ(TSKLoad("T1"), JOB_READY);
            result = TSKParmIn(c.input.data(), int(c.input.size()));
            getFailReason(&reason, &sub);
            auto* t = reinterpret_cast<TaskBlock*>(jobHead());
            // Read before TSKPop, while T1 is still the job at the head.
            for (int e = 0; e < 3; ++e) names.push_back(taskValue(t, "NAMES", e));
            amount = taskValue(t, "AMOUNT");
            TSKPop();
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(sub, c.sub);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(amount, c.amount);
        if (c.trace) {
            EXPECT_TRUE(has(end.trace, c.trace)) << end.trace;
        }
        if (c.event) {
            EXPECT_TRUE(has(events(), c.event)) << events();
        }
    }
}

TEST_F(Tasks, SystemVariableTexts) {
    struct Case {
        const char* text;
        // The third text fails for its missing '=' and the second for its unknown name; both end
        // in error 755. The empty text is a success that stores nothing, so its values aren't
        // checked below.
        int result;
    } cases[] = {{"@RETCD=7,@TERM=T1", 0}, {"@BOGUS=1", -1}, {"@RETCD", -1}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Behaviour b;
        // Starts at -2 because -1 is one of the expected results.
        int result = -2, error = 0;
        std::string retcd, term;
        run(b, [&] {
            result = TSKMoveSysVars(c.text);
            error = ERRLastError().number;
            retcd = ldf::trimmed(sysVarStr(SV_RETCD));
            // When the variable has a numeric value, that value replaces the text read just
            // before, so the comparison with "7" works for either kind.
            if (const ZMNum* n = sysVarNum(SV_RETCD)) retcd = std::to_string(Ntoi(n));
            term = ldf::trimmed(sysVarStr(SV_TERM));
        });
        EXPECT_EQ(result, c.result);
        if (c.result == 0 && *c.text) {
            EXPECT_EQ(retcd, "7");
            EXPECT_EQ(term, "T1");
        }
        if (c.result != 0) {
            EXPECT_EQ(error, 755);
        }
    }
}

TEST_F(Tasks, ReportOptionsInASystemVariableTextAreMarkedAsThePeers) {
    struct Case {
        const char* text;
        // The third case puts the options second, which shows that the mark depends on the
        // variable and not on its place in the text. The values contain spaces, as only commas
        // separate items.
        bool marked;
    } cases[] = {{"@RETCD=7", false}, {"@RPTOPT=9 ../x", true}, {"@TERM=T1,@RPTOPT=8 out.txt", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Behaviour b;
        // Starts as the opposite of the expected value, so a session that never reached the
        // assignment would fail the check.
        bool marked = !c.marked;
        std::string options;
        run(b, [&] {
            // TSKMoveSysVars only sets the mark, so it has to be cleared here for the unmarked
            // case to mean anything.
            reportDeviceSession().rptoptFromPeer = false;
            EXPECT_EQ(TSKMoveSysVars(c.text), 0);
            marked = reportDeviceSession().rptoptFromPeer;
            options = ldf::trimmed(sysVarStr(SV_RPTOPT));
        });
        EXPECT_EQ(marked, c.marked);
        if (c.marked) {
            EXPECT_FALSE(options.empty());
        }
    }
}

}  // namespace
}  // namespace kalvo::test
