// The sample application (etc/sample/app.repo) generated and loaded in a test session: its
// LOGON and MAINMENU are generated on the first load and taken as they are on the next, and a
// LOGON whose logic does not compile ends the session and leaves its definition alone.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "kernel/base/thread_state.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/generator/task_gen.h"
#include "kernel/srck/session/executor.h"
#include "kernel/srck/session/task.h"
#include "kernel/base/messages.h"
#include "tests/support/task_builder.h"
#include "tests/support/load_session.h"
#include "tests/support/repobuild.h"

namespace kalvo::test {
namespace {

const std::string kSample = KALVO_SOURCE_DIR "/etc/sample/app.repo";
const std::string kTerminal = "kalvo.virtualMachine.vm.public.terminal.type=VT220\n";

std::string padded(const std::string& name) { return name + std::string(32 - name.size(), ' '); }

class SampleGeneration : public SessionTest {
protected:
    // Builds the sample, with `edit` applied to its text, into the session's ZANPATH.
    void build(const std::function<void(std::string&)>& edit = {}) {
        std::string text = readFile(kSample);
        if (edit) edit(text);
        Description d;
        std::string error;
        ASSERT_TRUE(parseDescription(text, "app.repo", &d, &error)) << error;
        ASSERT_EQ(buildRepository(d, zanpath, true, &error), kBuildOk) << error;
    }

    struct Loaded {
        int result = -1;
        int generations = 0;
        int nlgc = -1;
    };
    // Loads each function in turn, the way a link reaches it, in one session.
    SessionEnd load(const std::vector<std::string>& names, std::vector<Loaded>* out) {
        return runSession(kTerminal, [&] {
            ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
            ASSERT_EQ(openLoadLevels(), 0);
            for (const std::string& name : names) {
                loadStandinLog().clear();
                Loaded l;
                l.result = loadAsLink(name);
                l.nlgc = fnspec().nlgc;
                for (const std::string& line : loadStandinLog())
                    if (line == "genspc") ++l.generations;
                out->push_back(l);
            }
        });
    }

    // The stored records of a file, by key.
    std::map<std::string, std::string> records(const std::string& file) {
        return readZanRecords(zanpath + "/" + file + ".zan");
    }
    // The chain letters GENFILE holds for a function.
    std::set<char> chains(const std::string& function) {
        std::set<char> kinds;
        for (const auto& [key, record] : records("genfile"))
            if (key.compare(0, 32, padded(function)) == 0) kinds.insert(key[32]);
        return kinds;
    }
    // FUNCTDEF field 10 of a function as a number (0 when empty).
    int generatorVersion(const std::string& function) {
        int version = 0;
        runSession(kTerminal, [&] {
            ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
            fnLevel('I');
            ASSERT_TRUE(alcfiFUNCTDEF(1));
            FCB* fcb = FILGetpFCB(1);
            repoSetKey(fcb, function.c_str(), 32);
            ASSERT_GE(dioRead(0), 0);
            repoFieldNumber(fcb, 10, &version);
        });
        return version;
    }
};

TEST_F(SampleGeneration, TheFirstLoadGeneratesLogonAndMenuTheSecondTakesThem) {
    build();
    std::vector<Loaded> first;
    const SessionEnd end = load({"LOGON", "MAINMENU"}, &first);
    ASSERT_FALSE(end.exitStatus.has_value()) << end.trace;
    ASSERT_EQ(first.size(), 2u);
    for (const Loaded& l : first) {
        EXPECT_EQ(l.result, 0) << end.trace;
        EXPECT_EQ(l.generations, 1);
    }
    EXPECT_EQ(first[0].nlgc, 1);  // LOGON's entry logic
    for (const char* function : {"LOGON", "MAINMENU"}) {
        const std::set<char> kinds = chains(function);
        for (char kind : {'A', 'D', 'L'}) EXPECT_EQ(kinds.count(kind), 1u) << function << " " << kind;
        EXPECT_EQ(generatorVersion(function), 8) << function;
    }
    const auto genfile = records("genfile");

    std::vector<Loaded> second;
    const SessionEnd again = load({"LOGON", "MAINMENU"}, &second);
    ASSERT_FALSE(again.exitStatus.has_value()) << again.trace;
    for (const Loaded& l : second) {
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.generations, 0);
    }
    EXPECT_EQ(records("genfile"), genfile);
    EXPECT_EQ(checkIsamFilesBelow(zanpath), "");
}

TEST_F(SampleGeneration, ALogonThatDoesNotCompileEndsTheSessionAndKeepsItsDefinition) {
    build([](std::string& text) {
        const std::string good = "   | ENABLE(&#@LOGONB)";
        ASSERT_NE(text.find(good), std::string::npos);
        text.replace(text.find(good), good.size(), "   | #A = ");
    });
    const auto functdef = records("functdef");
    std::vector<Loaded> loaded;
    const SessionEnd end = load({"LOGON"}, &loaded);
    EXPECT_EQ(end.exitStatus, std::optional<int>(1)) << end.trace;
    const size_t compile = end.trace.find("446 \n LGCID: 001 LINE: 001");
    EXPECT_NE(compile, std::string::npos) << end.trace;
    const size_t failed = end.trace.find("ERRSysError: 147 LOGON", compile == std::string::npos ? 0 : compile);
    EXPECT_NE(failed, std::string::npos) << end.trace;
    EXPECT_EQ(records("functdef"), functdef);
    EXPECT_TRUE(chains("LOGON").empty());
}

// NIGHTLY, the sample's task, generates from TSKDEF, TSKMEMBR and PARMS; CUSTLIST's call
// interface carries CITY and COUNT as task variables.
TEST_F(SampleGeneration, TheNightlyTaskGeneratesAndCustlistTakesItsVariables) {
    build();
    int generated = -1;
    std::vector<std::string> taskVariables;
    std::vector<Loaded> loaded;
    runSession(kTerminal, [&] {
        ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
        ASSERT_EQ(openLoadLevels(), 0);
        generated = TSKGen("NIGHTLY");
        ASSERT_EQ(GfsInit(), 0);
        ASSERT_EQ(loadAsLink("CUSTLIST"), 0);
        const FnSpec& spec = fnspec();
        ASSERT_NE(spec.parmtab, nullptr);
        const uint32_t* p = spec.parmtab + 1;
        for (uint32_t i = 0; i < spec.parmtab[0]; ++i) {
            const uint32_t flags = *p++;
            const uint32_t ref = *p++;
            const bool array = (ref & 0x80000000u) != 0;
            const uint32_t sub = array ? *p++ : 0;
            if (flags & 0x8000) {
                uint16_t n;
                memcpy(&n, p, 2);
                taskVariables.push_back(std::string(reinterpret_cast<const char*>(p) + 2, n) + "/" +
                                        std::to_string(flags & 3));
            }
            p = fnSkipEntryName(p, flags, array, sub);
        }
    });
    EXPECT_EQ(generated, 0);
    std::string chain;
    for (const auto& [key, record] : records("genfilen"))
        if (key.compare(0, 33, padded("NIGHTLY") + "T") == 0) chain += record.substr(37);
    // Behind date, time, revision and fix level: the size, then flags 09 (functions, inclusive).
    const size_t at = 1 + 8 + 1 + 6 + 1 + 9 + 1 + 1 + 2;
    ASSERT_GT(chain.size(), at);
    EXPECT_EQ(uint8_t(chain[at]), 0x09);
    const std::string members = std::string("\x01") + "\x08" + "CUSTLIST";
    EXPECT_NE(chain.find(members), std::string::npos);
    // The parameter table: CITY (element 1) input text, COUNT (element 2) output number.
    const std::string table = std::string("\0\x02") + std::string("\0\0\0\x01\0\x04", 6) +
                              std::string("\0\0\0\x02\0\x32", 6);
    EXPECT_NE(chain.find(table), std::string::npos);
    EXPECT_EQ(taskVariables, (std::vector<std::string>{"CITY/1", "COUNT/2"}));
}

// The task's CITY reaches CUSTLIST's $SELCITY before it runs and its #COUNT comes back into
// COUNT; a task variable of another value type is 753 and an array against CUSTLIST's scalar
// interface variable 754, and the move stops.
TEST_F(SampleGeneration, TaskVariablesMoveThroughCustlistsCallInterface) {
    struct Case {
        const char* what;
        const char* from;  // a PARMS line of the sample, and what it becomes
        const char* to;
        int in, out, error;
    } cases[] = {
        {"as the sample has it", "", "", 0, 0, 0},
        {"COUNT text", "  3 = N\n  4 = 5\n  5 = 0\n# CUSTLIST", "  3 = A\n  4 = 5\n  5 = 0\n# CUSTLIST", 0, -1, 753},
        {"CITY an array", "  4 = 30\n  5 = 0\nrecord PARMS NIGHTLY/002", "  4 = 30\n  5 = 2\nrecord PARMS NIGHTLY/002",
         -1, -1, 754},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build([&](std::string& text) {
            if (!*c.from) return;
            const size_t at = text.find(c.from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, strlen(c.from), c.to);
        });
        int in = -2, out = -2, error = 0;
        std::string city, count;
        const SessionEnd end = runSession(kTerminal + "kalvo.virtualMachine.trace.level.task=9\n", [&] {
            ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
            ASSERT_EQ(openLoadLevels(), 0);
            ASSERT_EQ(TSKLoad("NIGHTLY"), JOB_READY);
            auto* task = reinterpret_cast<TaskBlock*>(jobHead());
            const TaskParam* p = taskParam(task, "CITY", 4);
            ASSERT_NE(p, nullptr);
            taskSetValue(taskElement(task, p->position), "Lyon");
            ASSERT_EQ(JOBLoadFunction("CUSTLIST", true), JOB_READY);
            in = TSKMoveFunctionParms(0);
            if (in != 0) error = ERRLastError().number;
            // The function's own values of its two entries.
            const uint32_t* e = fnspec().parmtab + 1;
            std::vector<unsigned char*> values;
            for (int i = 0; i < 2; ++i) {
                const uint32_t flags = *e++, ref = *e++;
                uint16_t type = 0;
                int elements = 0;
                size_t stride = 0;
                values.push_back(fnEntryValue(ref, 0, &type, &elements, &stride));
                e = fnSkipEntryName(e, flags, false, 0);
            }
            city = values[0] ? std::string(zmlayout::strText(reinterpret_cast<const ZMStr*>(values[0])),
                                           size_t(zmlayout::strLength(reinterpret_cast<const ZMStr*>(values[0]))))
                             : "<none>";
            if (values[1] && c.error != 753) itoN(3, reinterpret_cast<ZMNum*>(values[1]));
            out = TSKMoveFunctionParms(1);
            if (in == 0 && out != 0) error = ERRLastError().number;
            const TaskParam* q = taskParam(task, "COUNT", 5);
            count = q ? taskSlotText(taskElement(task, q->position)) : "<none>";
            JOBPop();
            TSKPop();
        });
        EXPECT_EQ(in, c.in) << end.trace;
        EXPECT_EQ(error, c.error);
        if (c.in == 0) {
            EXPECT_EQ(city.substr(0, 4), "Lyon") << end.trace;
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(count, c.out == 0 ? "3" : "") << "a failed move leaves the task variable alone";
        }
    }
}

}  // namespace
}  // namespace kalvo::test
