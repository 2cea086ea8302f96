// Sessions for the request executor and run loop tests: a prepared session thread over real
// FUNCTDEF and GENFILE files, with an exec hook that records the functions it runs and does
// what the test asks of them (log on, fail, take an interrupt, link on).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/session/executor.h"
#include "kernel/srck/session/runloop.h"
#include "tests/support/genfile_writer.h"
#include "tests/support/test_generator.h"

namespace kalvo::test {

inline fnl& level() { return threadContext().pGS->fnl; }
inline bool has(const std::string& trace, const std::string& text) { return trace.find(text) != std::string::npos; }

inline RepoRecord definition(const std::string& name) {
    RepoRecord r{name, {}};
    r.fields[1] = repoText("U");
    r.fields[10] = repoNumber("8.0000000");
    return r;
}

// What the functions do when they run (the exec hook of the session).
struct Behaviour {
    std::vector<std::string> ran;
    std::vector<std::string> logsOn;     // set the logged-on bit
    std::vector<std::string> failing;    // leave the error flag set
    std::vector<std::string> interrupted;  // take an interrupt inside
    std::map<std::string, std::string> links;  // link to a function, as a LINK statement does
    std::function<void()> during;        // runs inside every function
};
inline thread_local Behaviour* tBehaviour = nullptr;

inline std::string currentName() {
    std::string t(zmlayout::strText(level().cfunp), size_t(zmlayout::strLength(level().cfunp)));
    return t.substr(0, t.find_last_not_of(' ') + 1);
}
inline bool listed(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

inline int runFunction() {
    Behaviour& b = *tBehaviour;
    const std::string name = currentName();
    b.ran.push_back(name);
    // A loop that never ends is a fault: end the session with a status no test expects.
    if (b.ran.size() > 500) throw ThreadEndException{99};
    if (listed(b.logsOn, name)) fnlSetBit(level(), SB_LOGGED_ON, true);
    if (listed(b.failing, name)) setErrorFlag(true);
    if (b.during) b.during();
    if (b.links.count(name)) {
        LoadState& ls = loadState();
        ls.linkName = b.links.at(name);
        ls.linkPending = true;
        ZMStrAssignSz(level().funp, ls.linkName.c_str());
    }
    if (listed(b.interrupted, name)) {
        setInterruptsEnabled(true);
        setStartingUp(false);
        setint(2);
        intchk();
    }
    return 0;
}

struct Outcome {
    int result = -99;
    int reason = -99, subCode = -99;
    std::vector<std::string> ran;
    bool loggedOn = false;
    int level = -99;
    int blocks = -1;
};

// What every request case checks: its result, the failure reason and sub-code, no job block
// left behind, and (when the case names one) its trace line. `C` has what, result, reason, sub
// and trace.
template <typename C>
void expectRequestOutcome(const Outcome& o, const std::string& trace, const C& c) {
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.reason, c.reason) << c.what;
    EXPECT_EQ(o.subCode, c.sub) << c.what;
    EXPECT_EQ(o.blocks, 0) << c.what;
    if (c.trace) {
        EXPECT_TRUE(has(trace, c.trace)) << c.what << "\n" << trace;
    }
}

class Executor : public GfsTest {
protected:
    void SetUp() override {
        GfsTest::SetUp();
        installTestGenerator();
        writeRepoFile(zanpath, repoFileTable[RF_VARDEF], {});
        writeRepoFile(zanpath, repoFileTable[RF_SECURITY], {});
        writeRepoFile(zanpath, repoFileTable[RF_TSKDEF], {});
        writeRepoFile(zanpath, repoFileTable[RF_PARMS], {});
        writeRepoFile(zanpath, repoFileTable[RF_TSKMEMBR], {});
    }

    // A task's definition: TSKDEF fields, its members and its PARMS rows (name, direction, type,
    // length, dimension). Each call adds to the tasks written before.
    struct TaskParmRow {
        std::string name, direction, type;
        int length = 0, dimension = 0;
    };
    void task(const std::string& name, const std::map<int, RepoValue>& fields,
              const std::vector<std::string>& members = {}, const std::vector<TaskParmRow>& parms = {}) {
        auto key3 = [&](int n) {
            std::string key = name;
            key.resize(32, ' ');
            const char digits[4] = {char('0' + n / 100 % 10), char('0' + n / 10 % 10), char('0' + n % 10), 0};
            return key + digits;
        };
        taskDefs_.push_back(RepoRecord{name, fields});
        for (size_t i = 0; i < members.size(); ++i)
            taskMembers_.push_back(RepoRecord{key3(int(i) + 1), {{1, repoText(members[i])}}});
        for (size_t i = 0; i < parms.size(); ++i)
            taskParms_.push_back(RepoRecord{key3(int(i) + 1),
                                            {{1, repoText(parms[i].name)},
                                             {2, repoText(parms[i].direction)},
                                             {3, repoText(parms[i].type)},
                                             {4, repoNumber(std::to_string(parms[i].length))},
                                             {5, repoNumber(std::to_string(parms[i].dimension))}}});
        writeRepoFile(zanpath, repoFileTable[RF_TSKDEF], taskDefs_);
        writeRepoFile(zanpath, repoFileTable[RF_TSKMEMBR], taskMembers_);
        writeRepoFile(zanpath, repoFileTable[RF_PARMS], taskParms_);
    }
    // A task of functions: start, exit and error function, the member rule ("I" or "E").
    void functionTask(const std::string& name, const std::string& start, const std::string& exit,
                      const std::string& error, const std::string& rule, const std::vector<std::string>& members = {},
                      const std::vector<TaskParmRow>& parms = {}) {
        task(name,
             {{1, repoText("F")}, {3, repoText(rule)}, {4, repoText(start)}, {5, repoText(exit)},
              {6, repoText(error)}},
             members, parms);
    }
    std::vector<RepoRecord> taskDefs_, taskMembers_, taskParms_;

    // FUNCTDEF with `names`, each with a stored genfile.
    void functions(const std::vector<std::string>& names, const std::map<std::string, std::string>& links = {}) {
        std::vector<RepoRecord> defs;
        for (const std::string& n : names) {
            defs.push_back(definition(n));
            if (links.count(n)) defs.back().fields[2] = repoText(links.at(n));
            GenFunction f;
            f.revision = 6;
            f.descriptors = {0x0008};
            f.name = n;
            registerGenerated(n, f);
            stored_.push_back(f);
        }
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], defs);
    }

    // Runs `body` at level 0 of a prepared session whose exec hook is runFunction.
    SessionEnd session(Behaviour& behaviour, const std::function<void()>& body, const std::string& extra = "") {
        return runSession("kalvo.virtualMachine.trace.level.misc=3\nkalvo.virtualMachine.trace.level.task=9\n" + extra, [&] {
            prepareSessionData(0, "OP1", "X01", true);
            fnLevel('I');
            fnLevel('N');
            ASSERT_EQ(GfsInit(), 0);
            for (const GenFunction& f : stored_) ASSERT_EQ(writeGenfile(f), 0) << f.name;
            setErrorFlag(false);
            tBehaviour = &behaviour;
            setFnExecHook(runFunction);
            setFailReason(0, 0);
            scriptPrompt({});  // a name prompt ends the input
            struct Restore {
                ~Restore() {
                    setFnExecHook(nullptr);
                    tBehaviour = nullptr;
                }
            } restore;
            body();
        });
    }

    // Runs one request of `mode` for `task` and captures what it left.
    SessionEnd request(Behaviour& b, int mode, const char* task, Outcome* out,
                       const std::function<void()>& before = {}, const char* sysVars = nullptr,
                       const std::string& extra = "") {
        return session(
            b,
            [&] {
                if (before) before();
                SessionWorkspace w;
                SessionRequest req;
                std::string output;
                ZMWspInit(mode, &w);
                ASSERT_EQ(REQInit(&req, task, nullptr, sysVars, &output), 0);
                out->result = ZMWspExec(&req, &w);
                getFailReason(&out->reason, &out->subCode);
                out->ran = b.ran;
                out->loggedOn = fnlBit(level(), SB_LOGGED_ON);
                out->level = fnLevel(0);
                out->blocks = jobBlockCount();
                REQFree(&req);
            },
            extra);
    }

    std::vector<GenFunction> stored_;
};

}  // namespace kalvo::test
