// The session command line, parsed on session threads of its own.
#include "kernel/srck/session/kernel_args.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/session/session_thread_test_util.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/eventlog/eventlog.h"

namespace {

using kalvo::test::SessionRun;

// Checks the command line parser by running it on real session threads and comparing what it left
// behind. The fixture's parse() builds a writable vector, calls krnlParseArgs inside a session and
// copies the results into a Parsed before the session goes away. This configuration key serves as
// a marker: the session starts with "start" in it and each test file holds another value, so
// reading it afterwards shows which file, if any, was loaded. Cases that end the session are
// judged by exit code, output, trace and event file instead, since the copying is then not
// reached.
constexpr char kMarkerKey[] = "kalvo.virtualMachine.vm.public.tempDir";
// Has to match krnlUsage character for character, since the ending cases compare it with the
// captured output.
constexpr char kUsage[] =
    "Usage:\n zan /USER:<OperatorID> <CoDiv> /CONFIG:<config-file> /QUE:<QueueID> "
    "/XFERIN:<Xferin>\n";

// What one parse gave, copied out of the session before it ends.
struct Parsed {
    // An optional keeps a null pointer apart from an empty string, so a case can demand that a
    // field was not set at all.
    std::optional<std::string> operatorId, coDiv, secondPositional, sessionName;
    char queueId = 0;
    int busPort = 0;
    int dumpConfig = 0;
    // parse() appends to this list without clearing it, so a Parsed used for a second run needs a
    // reset before its left arguments are compared.
    std::vector<std::string> left;
    std::string marker;  // the marker key's value after the parse
    std::string busName;
    // Stays 0 when the session is not in bus mode, which sets it apart from busPort, the number
    // that was merely parsed.
    int busModePort = 0;
};

std::optional<std::string> text(const char* p) {
    // Makes a copy, because the pointers in KernelArgs lead into the session's record or into the
    // argument strings.
    return p ? std::optional<std::string>(p) : std::nullopt;
}

class KernelArgsTest : public kalvo::test::SessionThreadTest {
protected:
    void SetUp() override {
        SessionThreadTest::SetUp();
        // The folders are made from the outside in, since mkdir does not create missing parents.
        ASSERT_EQ(mkdir(path("home").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(path("home/config").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(path("t").c_str(), 0700), 0);
        makeFile("home/config/prod.properties", std::string(kMarkerKey) + "=prod\n");
        // This file lies outside the home and has capitals in its name, so it is found only if the
        // path is used exactly as written.
        makeFile("t/Config.Properties", std::string(kMarkerKey) + "=as-written\n");
        // A real, loadable file for the client test: if "/CONFIG:x" were obeyed there, the marker
        // would read "client-x".
        makeFile("home/config/x.properties", std::string(kMarkerKey) + "=client-x\n");
    }
    // Gives each session a home that holds the test files, and the marker value that means nothing
    // was reloaded.
    std::string config() const {
        return "kalvo.virtualMachine.vm.public.home=" + path("home") + "\n" + kMarkerKey +
               "=start\n";
    }
    // Parses `args` (after the program name) on a session thread.
    SessionRun parse(std::vector<std::string> args, Parsed* parsed,
                     KernelArgsOrigin origin = KernelArgsOrigin::Server) {
        // The program name goes in before the pointers are collected below, because an insert can
        // move the strings.
        args.insert(args.begin(), "Kalvohost");
        return runSession(config(), [&] {
            std::vector<char*> argv;
            // data() gives writable characters, which /XFERIN: needs as it rewrites its argument
            // in place.
            for (std::string& a : args) argv.push_back(a.data());
            // The closing null follows the usual argv convention and is not counted in the argc
            // passed below.
            argv.push_back(nullptr);
            // If the parse ends the session, the exception leaves the body here and Parsed keeps
            // its initial values.
            const KernelArgs& k = krnlParseArgs(int(args.size()), argv.data(), origin);
            parsed->operatorId = text(k.operatorId);
            parsed->coDiv = text(k.coDiv);
            parsed->secondPositional = text(k.secondPositional);
            parsed->sessionName = text(k.sessionName);
            parsed->queueId = k.queueId;
            parsed->busPort = k.busPort;
            parsed->dumpConfig = k.dumpConfig;
            const GlobalStructure* gs = threadContext().pGS;
            // Copied while the session is still running, as argVector points into the local argv.
            for (int i = 0; i < gs->argCount; ++i) parsed->left.push_back(gs->argVector[i]);
            parsed->marker = getConfigString(kMarkerKey);
            parsed->busName = ZMBsessionName();
            parsed->busModePort = isBusMode() ? ZMBport() : 0;
        });
    }
    // Returns the whole event file, so entries of earlier sessions in the same test are included.
    std::string events() { return kalvo::test::readFile(platform::eventlog::eventFilePath(kEventSource)); }
};

TEST(KernelSwitchCode, EveryFormAndItsLimits) {
    // The pairs sit on the limits: each "/" prefix that needs a value appears with one character
    // after it and with none, and "/DUMPCONFIG" appears one character short, exact and one too
    // long.
    const std::pair<const char*, int> cases[] = {
        {"-u", 0}, {"-x", 1}, {"-q", 2}, {"-s", 3}, {"-p", 4}, {"-v", 5}, {"-c", 6}, {"-d", 7},
        {"-U", 15}, {"-e", 15}, {"-uu", 15}, {"-", 15},
        {"/USER:a", 8}, {"/user:a", 8}, {"/User:a", 15}, {"/USER:", 15},
        {"/XFERIN:a", 9}, {"/xferin:a", 9}, {"/XFERIN:", 15},
        {"/QUE:A", 10}, {"/que:A", 10}, {"/QUE:", 15},
        {"/SESSION:a", 11}, {"/session:a", 11}, {"/SESSION:", 15},
        {"/PORT:1", 12}, {"/port:1", 12}, {"/PORT:", 15},
        {"/CONFIG:a", 13}, {"/config:a", 13}, {"/CONFIG:", 15},
        {"/DUMPCONFIG", 14}, {"/dumpconfig", 14}, {"/DUMPCONFIGX", 14}, {"/DumpConfig", 15},
        {"/DUMPCONFI", 15}, {"fred", 15}, {"", 15},
    };
    for (const auto& [argument, code] : cases) EXPECT_EQ(krnlSwitchCode(argument), code) << argument;
    EXPECT_EQ(krnlSwitchCode(nullptr), 15);
}

TEST_F(KernelArgsTest, VectorsThatTheSessionGoesOnWith) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> operatorId, coDiv;
        // 0 stands for no queue id given.
        char queueId;
        std::optional<std::string> second;
        int dump;
        // In the switch form this starts with the program name, unless -x or /XFERIN: narrowed the
        // list. In the positional form it holds only what follows the first two arguments.
        std::vector<std::string> left;
        std::string marker;
    };
    const std::string asWritten = path("t/Config.Properties");
    // Short name for the table below, meaning that the pointer must be null.
    const std::nullopt_t none = std::nullopt;
    // Some rows pin down precedence and limits: "/que:b -q 9" shows that the later switch wins, 40
    // letters are cut to 32, and "b" is padded to three characters. In "-d -u OP" the -d still
    // counts although the incomplete -u ends the parse.
    const Case cases[] = {
        {{"QUEA", "fred"}, "QUEA", "fre", 'A', "fred", 0, {}, "start"},
        {{"DXR7"}, "DXR7", none, '7', none, 0, {}, "start"},
        {{"/user:OP1", "X01"}, "OP1", "X01", 0, none, 0, {"Kalvohost", "/user:OP1", "X01"}, "start"},
        {{"/DUMPCONFIG"}, none, none, 0, none, 1, {"Kalvohost", "/DUMPCONFIG"}, "start"},
        {{"/dumpconfig"}, none, none, 0, none, 1, {"Kalvohost", "/dumpconfig"}, "start"},
        {{"-d"}, none, none, 0, none, 1, {"Kalvohost", "-d"}, "start"},
        {{"/XFERIN:abc", "d", "e"}, none, none, 0, none, 0, {"abc", "d", "e"}, "start"},
        {{"-u", "OP", "CD1", "-x", "a", "b"}, "OP", "CD1", 0, none, 0, {"a", "b"}, "start"},
        {{"a", "b", "c", "d"}, "a", "b  ", 0, none, 0, {"c", "d"}, "start"},
        {{"a"}, "a", none, 0, none, 0, {}, "start"},
        {{"-u", std::string(40, 'o'), "C"}, std::string(32, 'o'), "C  ", 0, none, 0,
         {"Kalvohost", "-u", std::string(40, 'o'), "C"}, "start"},
        {{"/que:b", "-q", "9"}, none, none, '9', none, 0, {"Kalvohost", "/que:b", "-q", "9"}, "start"},
        {{"/CONFIG:prod"}, none, none, 0, none, 0, {"Kalvohost", "/CONFIG:prod"}, "prod"},
        {{"-c", "prod"}, none, none, 0, none, 0, {"Kalvohost", "-c", "prod"}, "prod"},
        {{"/config:" + asWritten}, none, none, 0, none, 0, {"Kalvohost", "/config:" + asWritten},
         "as-written"},
        // Not a plain name: not loaded, and the parse goes on.
        {{"/CONFIG:.x", "-d"}, none, none, 0, none, 1, {"Kalvohost", "/CONFIG:.x", "-d"}, "start"},
        // A "/" makes it a path, taken as written: here relative to no home, so not found.
        {{"/CONFIG:../config/prod"}, none, none, 0, none, 0, {"Kalvohost", "/CONFIG:../config/prod"},
         "start"},
        {{"/CONFIG:missing", "-d"}, none, none, 0, none, 1, {"Kalvohost", "/CONFIG:missing", "-d"},
         "start"},
        // A switch without its value sets nothing and ends the parse.
        {{"-c"}, none, none, 0, none, 0, {"Kalvohost", "-c"}, "start"},
        {{"-d", "-u", "OP"}, none, none, 0, none, 1, {"Kalvohost", "-d", "-u", "OP"}, "start"},
        {{"/USER:OP1"}, none, none, 0, none, 0, {"Kalvohost", "/USER:OP1"}, "start"},
    };
    // Each row gets a new session and a new Parsed, so a configuration loaded by one row cannot
    // show up in the next.
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        Parsed p;
        const SessionRun run = parse(c.args, &p);
        // Stops the test here, because after an early end the fields below would only hold their
        // initial values.
        ASSERT_FALSE(run.endedInside) << run.out << run.trace;
        EXPECT_EQ(p.operatorId, c.operatorId);
        EXPECT_EQ(p.coDiv, c.coDiv);
        EXPECT_EQ(p.queueId, c.queueId);
        EXPECT_EQ(p.secondPositional, c.second);
        EXPECT_EQ(p.dumpConfig, c.dump);
        EXPECT_EQ(p.left, c.left);
        EXPECT_EQ(p.marker, c.marker);
    }
}

TEST_F(KernelArgsTest, MissingValueAndUnloadableNamesAreTraced) {
    Parsed p;
    SessionRun run = parse({"-c"}, &p);
    // The two messages tell apart outcomes that look alike in KernelArgsTest's table, where the
    // marker stays "start" in both.
    EXPECT_NE(run.trace.find("krnlParseArgs: missing value for '-c'\n"), std::string::npos) << run.trace;
    run = parse({"/CONFIG:.x"}, &p);
    EXPECT_NE(run.trace.find("krnlLoadConfig: '.x' names no file in the home's config folder\n"),
              std::string::npos)
        << run.trace;
}

TEST_F(KernelArgsTest, BusSessionNameAndPort) {
    struct Case {
        std::vector<std::string> args;
        int port;
    };
    // The first and last rows name the session before the port, which works only because the
    // connection waits for the end of the walk. "7000x" checks that trailing characters are
    // dropped, and 65535 is the highest port accepted.
    const Case cases[] = {
        {{"/SESSION:S1", "/PORT:7000"}, 7000},
        {{"-s", "S1", "-p", "7000x"}, 7000},
        {{"/session:S1", "/port:65535"}, 65535},
    };
    for (const Case& c : cases) {
        Parsed p;
        const SessionRun run = parse(c.args, &p);
        ASSERT_FALSE(run.endedInside) << run.out;
        EXPECT_EQ(p.sessionName, "S1");
        // The bus is asked as well as the parsed record, to show that the name was passed on and
        // not just stored.
        EXPECT_EQ(p.busName, "S1");
        EXPECT_EQ(p.busPort, c.port);
        EXPECT_EQ(p.busModePort, c.port);
    }
}

// Vectors with which this session cannot go on: it ends, the process does not.
TEST_F(KernelArgsTest, VectorsThatEndTheSession) {
    // Built from the same version constants the banner prints, so a new version needs no change
    // here.
    std::string banner = "KAL-VO Kernel\nThis program is part of the KAL-VO system.\n"
                         "Use it only under the terms of its licence.\n\nVersion ";
    banner += kKernelVersionText;
    banner += ", ";
    banner += kKernelBuildStamp;
    banner += "\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    // The first three rows fail the queue id check, one for each way of giving an id. In the last
    // two the port ends up as 0, once because 70000 is out of range and once because none was
    // given, and the connection is expected to fail.
    const Case cases[] = {
        {{"QUE-", "x"}, 1, ""},
        {{"-q", "-"}, 1, ""},
        {{"/QUE:%"}, 1, ""},
        {{"/User:OP1", "X01"}, -1, std::string("Unknown switch '/User:OP1'\n") + kUsage},
        {{"/USER:", "X01"}, -1, std::string("Unknown switch '/USER:'\n") + kUsage},
        {{"-d", "fred"}, -1, std::string("Unknown switch 'fred'\n") + kUsage},
        {{"-v"}, 0, banner},
        {{"/SESSION:S1", "/PORT:70000"}, -1, "ZMBinit failed\n"},
        {{"-s", "S1"}, -1, "ZMBinit failed\n"},
    };
    // Counts on across the rows because the event file keeps growing: after the third row three
    // matching events are expected, and the later rows must add none.
    int badQueues = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Parsed p;
        const SessionRun run = parse(c.args, &p);
        EXPECT_TRUE(run.endedInside);
        EXPECT_EQ(run.exitCode, c.code);
        // Compares only the beginning of the output. For rows with an empty text this checks
        // nothing, so they rest on the exit code and the event.
        EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << run.out;
        EXPECT_NE(run.trace.find("krnlParseArgs: ending session, exit code " +
                                 std::to_string(c.code) + "\n"),
                  std::string::npos);
        // Exit code 1 comes only from the queue id check, so it tells which rows must have written
        // an event.
        if (c.code == 1) ++badQueues;
        EXPECT_EQ(kalvo::test::countMatchingLines(events(), "\terror\t0xC0000103$"), badQueues);
    }
}

TEST_F(KernelArgsTest, FailingBusConnectionEndsTheSession) {
    // The port used here is valid, so the forced failure is what ends the session, not the port
    // check of the earlier test.
    setZMBinitFails(true);
    Parsed p;
    const SessionRun run = parse({"/SESSION:S1", "/PORT:7000"}, &p);
    // Put back before the results are examined, so that later tests can connect again.
    setZMBinitFails(false);
    EXPECT_TRUE(run.endedInside);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_EQ(run.out.rfind("ZMBinit failed\n", 0), 0u) << run.out;
}

// A client's own command line names only the operator, the co/div and the application's
// arguments; every other switch is skipped with its value, and none ends the session.
TEST_F(KernelArgsTest, ClientCommandLineSetsOnlyTheOperatorAndTheApplicationsArguments) {
    Parsed p;
    SessionRun run = parse({"/CONFIG:x", "-s", "S1", "-u", "OP", "CD1"}, &p, KernelArgsOrigin::Client);
    ASSERT_FALSE(run.endedInside) << run.out;
    EXPECT_EQ(p.operatorId, "OP");
    EXPECT_EQ(p.coDiv, "CD1");
    EXPECT_EQ(p.sessionName, std::nullopt);
    EXPECT_EQ(p.marker, "start") << "no reload";
    // Exactly two lines: "S1" was stepped over together with -s. Had it been read as an argument
    // of its own, it would have added a third.
    EXPECT_EQ(kalvo::test::countMatchingLines(run.trace, "krnlParseArgs: '.*' not accepted from the client"), 2);
    EXPECT_NE(run.trace.find("krnlParseArgs: '/CONFIG:x' not accepted from the client\n"), std::string::npos);
    EXPECT_NE(run.trace.find("krnlParseArgs: '-s' not accepted from the client\n"), std::string::npos);

    // Emptied first, because parse() appends to the list of left arguments.
    p = Parsed{};
    // From the server -v, "/QUE:%" and "bogus" would each end the session; here they are passed
    // over, and "-p" takes its "1" along. The walk must still reach /XFERIN:, which is accepted
    // from a client.
    run = parse({"-v", "/QUE:%", "bogus", "-p", "1", "/XFERIN:app", "z"}, &p, KernelArgsOrigin::Client);
    ASSERT_FALSE(run.endedInside) << run.out;
    EXPECT_EQ(run.out.find("KAL-VO Kernel"), std::string::npos);
    EXPECT_EQ(p.left, (std::vector<std::string>{"app", "z"}));
    EXPECT_EQ(p.queueId, 0);

    p = Parsed{};
    // The same vector gives queue id A and a second argument in the server table, so only the
    // origin makes the difference.
    run = parse({"QUEA", "fred"}, &p, KernelArgsOrigin::Client);
    EXPECT_EQ(p.operatorId, "QUEA");
    EXPECT_EQ(p.queueId, 0) << "a client names no queue";
    EXPECT_EQ(p.secondPositional, std::nullopt);
}

TEST(PlainConfigName, LettersDigitsAndAFewMarks) {
    // "x." shows that a dot is refused only in first place, not at the end.
    for (const char* good : {"prod", "a.b", "A-1_x", "x."}) EXPECT_TRUE(isPlainConfigName(good)) << good;
    // "../x" already fails on its first character, while "a/b" and "a\b" fail on the separator
    // inside.
    for (const char* bad : {"", ".x", "../x", "a/b", "a b", "a\\b", "a;b"})
        EXPECT_FALSE(isPlainConfigName(bad)) << bad;
    EXPECT_FALSE(isPlainConfigName(nullptr));
}

}  // namespace
