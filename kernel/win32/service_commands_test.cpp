// The service commands, run as the built kalvohost in the fixture's fresh directories.
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "platform/svc/svc.h"
#include "tests/support/support.h"
#include "tests/support/test_service.h"

namespace {

namespace svc = platform::svc;
using kalvo::test::installTestService;
using kalvo::test::ProgramResult;
using kalvo::test::readFile;

// Runs the built kalvohost as a child process and checks its exit status, its printed text and the
// files it leaves: the status file in the work directory, service records under state/services and
// status reports under run/svc. Services are real background processes, so the tests follow them
// by pid and poll with a bound instead of relying on fixed delays.
class ServiceCommandTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        work_ = path("work");
        ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
        // The server that a started service runs listens on a port of its own.
        const std::string port = std::to_string(kalvo::test::freeLoopbackPort());
        // Both listener keys get the same port number. The file sits in the work directory, so
        // runs started there can name it simply as k.properties.
        config_ = makeFile("work/k.properties",
                           "kalvo.config.version=9.0\n"
                           "kalvo.virtualMachine.network.listener.interactive.port=" + port +
                               "\nkalvo.virtualMachine.network.listener.interactive.secure.port=" +
                               port + "\n");
    }
    // Runs kalvohost in the work directory.
    ProgramResult host(const std::vector<std::string>& args, int timeoutMs = 30000) {
        // The last argument is the directory the program runs in; relative config names and
        // KALVOHOST.LST resolve against it.
        return kalvo::test::runProgram(KALVO_BIN_kalvohost, args, {}, "", timeoutMs, "work");
    }
    ProgramResult installLive(const std::string& mode = "manual") {
        return host({"-install", "-name:Live", "-displayName:Live VM", "-configFile:k.properties",
                     "-mode:" + mode});
    }
    std::string statusFile() { return readFile(work_ + "/KALVOHOST.LST"); }
    // Takes the folder name as it is on disk, such as "live" for the service Live, while
    // statusRecord() takes the service name and maps it itself.
    std::string record(const std::string& folder) {
        return readFile(path("state/services/" + folder + "/record"));
    }
    std::string statusRecord(const std::string& name) {
        return readFile(path("run/svc/" + svc::serviceFolderName(name) + ".status"));
    }
    // Asks the service manager from the test process, with handles of its own. The kill test takes
    // a result of 0 to mean that no service process is left.
    int servicePid(const std::string& name) {
        svc::Manager* m = svc::openSCManager();
        svc::Service* s = svc::openService(m, name);
        const int pid = svc::servicePid(s);
        svc::closeServiceHandle(s);
        svc::closeServiceHandle(m);
        return pid;
    }
    std::string work_, config_;
};

// Splits output into lines ("\n"), keeping a last unterminated piece.
std::vector<std::string> lines(const std::string& text) {
    // A final newline adds no empty last element, so "a\nb\n" gives two lines, and empty text
    // gives none.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "Starting Live." then dots: the prefix and only dots after it.
bool isDotted(const std::string& line, const std::string& prefix) {
    // The number of dots depends on how long the wait took, so it is left open: "Starting Live."
    // and "Starting Live...." both pass, "Starting Live. x" does not.
    return line.rfind(prefix, 0) == 0 &&
           line.find_first_not_of('.', prefix.size()) == std::string::npos;
}

TEST_F(ServiceCommandTest, UsageOnAnyParserError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-install"}, {"-scm"}, {"-bogus"}, {"-name:X", "-start"}}) {
        const ProgramResult r = host(args);
        // The program's main returns -1 on a parser error, and a parent sees only the low eight
        // bits of it, 255.
        EXPECT_EQ(r.status, 255);
        const auto l = lines(r.out);
        ASSERT_GE(l.size(), 3u);
        EXPECT_EQ(l[0], "9.50.14 (9.50.14.0) PR");
        EXPECT_EQ(l[1], "Kalvohost {command} {options}");
        EXPECT_EQ(l[2], "Commands:");
    }
}

TEST_F(ServiceCommandTest, InstallRecordsTheServiceAndItsEventSource) {
    const ProgramResult r = installLive();
    EXPECT_EQ(r.status, 0);
    const std::string user = getpwuid(geteuid())->pw_name;
    EXPECT_EQ(r.out,
              "Install Service - ServiceName is Live display name is Live VM\n"
              "Install Service: Service Start Name is " + user + "\n"
              "Install Service: Display Name is Live VM\n"
              "Live VM installed.\n");
    const std::string rec = record("live");
    char exe[4096];
    // The record holds the resolved path of the executable, so the expected one is resolved too.
    ASSERT_NE(realpath(KALVO_BIN_kalvohost, exe), nullptr);
    // Installed with the relative k.properties, the service is recorded with the full path in
    // config_, so the later start does not depend on the directory it is made from.
    EXPECT_NE(rec.find("binaryPath=\"" + std::string(exe) + "\" -scm  \"-configFile:" + config_ +
                       "\"\n"),
              std::string::npos)
        << rec;
    EXPECT_NE(rec.find("startType=3\n"), std::string::npos) << rec;

    namespace reg = platform::registry;
    reg::Key key;
    ASSERT_EQ(reg::openKey(reg::Root::Machine,
                           "system\\currentcontrolset\\services\\eventlog\\application\\LIVE", &key),
              reg::Status::Ok);
    std::string file;
    reg::ValueType type;
    ASSERT_EQ(reg::getString(key, "EventMessageFile", &file, &type), reg::Status::Ok);
    EXPECT_EQ(type, reg::ValueType::ExpandString);
    // 17 is the length of "/libhostevents.so"; the directory in front of it is not checked.
    EXPECT_EQ(file.substr(file.size() - 17), "/libhostevents.so");
    uint32_t types = 0;
    ASSERT_EQ(reg::getDword(key, "TypesSupported", &types), reg::Status::Ok);
    EXPECT_EQ(types, 7u);

    // The name is taken now. The refusal is the second line, after the opening line that a
    // successful install prints as well.
    const ProgramResult again = installLive();
    EXPECT_EQ(lines(again.out).at(1),
              "CreateService failed - The specified service already exists (0x10002)");
}

TEST_F(ServiceCommandTest, ModesGiveStartTypes) {
    const struct {
        const char* mode;
        // Letter case does not matter ("AUTO" gives 2 like "auto"), and an unknown mode such as
        // "xyz" gives 3, the same as manual and demand.
        const char* startType;
    } cases[] = {{"auto", "2"}, {"AUTO", "2"}, {"disabled", "4"}, {"demand", "3"},
                 {"manual", "3"}, {"xyz", "3"}};
    int n = 0;
    for (const auto& c : cases) {
        // Each case installs under a new name, S0 to S5, because a second install of an existing
        // name is refused and would leave the first record in place.
        const std::string name = "S" + std::to_string(n++);
        host({"-install", "-name:" + name, "-configFile:k.properties",
              std::string("-mode:") + c.mode});
        // The newline in the searched text makes the value match whole, not just as the start of a
        // longer number.
        EXPECT_NE(record(svc::serviceFolderName(name)).find(std::string("startType=") +
                                                            c.startType + "\n"),
                  std::string::npos)
            << c.mode;
    }
}

TEST_F(ServiceCommandTest, InstallFailures) {
    const ProgramResult missing =
        host({"-install", "-name:Live", "-displayName:Live VM", "-configFile:nope.properties"});
    EXPECT_EQ(lines(missing.out).at(1),
              "Unable to install Live VM - No such file or directory (0x2) - nope.properties");

    // The state directory is now a plain file, so opening the service manager fails with ENOTDIR,
    // which is 20 and prints as 0x14.
    setenv("KALVO_STATE_DIR", makeFile("plain", "not a directory").c_str(), 1);
    const ProgramResult blocked = installLive();
    EXPECT_EQ(lines(blocked.out).at(1), "OpenSCManager failed - Not a directory (0x14)");
}

TEST_F(ServiceCommandTest, RegisterReportsEveryFailedStep) {
    // A plain file where the registry keeps its data makes all three steps fail. Seeing all three
    // messages shows that the command goes on after a failed step, and the exit status stays 0.
    kalvo::test::writeFile(path("state/registry"), "in the way");
    const ProgramResult r = host({"-register", "-name:Live"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "CmdRegisterEventSource: could not create registry key\n"
              "CmdRegisterEventSource: could not set event message file\n"
              "CmdRegisterEventSource: could not set supported types\n");
}

TEST_F(ServiceCommandTest, StatusWritesTheStatusFile) {
    ProgramResult r = host({"-status", "-name:Live"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "OpenService failed - The specified service does not exist (0x10001)\n");
    // A missing service still gets a status file, and its text ends without a newline.
    EXPECT_EQ(statusFile(), "[HOSTSTAT]\nHOSTSTAT=NOTEXIST");

    installLive();
    // A link planted under the name is replaced, not followed.
    const std::string target = makeFile("target", "keep");
    // The run above left a file here, and symlink() fails on a name that exists.
    ASSERT_EQ(unlink((work_ + "/KALVOHOST.LST").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (work_ + "/KALVOHOST.LST").c_str()), 0);
    r = host({"-status", "-name:Live"});
    EXPECT_EQ(r.out, "Status for Service Live Display Name is Live VM\nService is stopped\n");
    EXPECT_EQ(statusFile(), "[HOSTSTAT]\nHOSTSTAT=STOPPED");
    EXPECT_EQ(readFile(target), "keep");
    struct stat st;
    // lstat describes the name itself, where stat would follow a link; a regular file here means
    // the link is gone.
    ASSERT_EQ(lstat((work_ + "/KALVOHOST.LST").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ServiceCommandTest, StartStatusStopAndRemove) {
    installLive();
    ProgramResult r = host({"-start", "-name:Live"});
    auto l = lines(r.out);
    ASSERT_EQ(l.size(), 3u) << r.out;
    EXPECT_EQ(l[0], "Start Service Live");
    EXPECT_TRUE(isDotted(l[1], "Starting Live.")) << l[1];
    EXPECT_EQ(l[2], "Live started.");
    const int pid = servicePid("Live");
    ASSERT_GT(pid, 0);
    // The service runs in a session of its own, apart from the one the test belongs to.
    EXPECT_NE(getsid(pid), getsid(0));
    EXPECT_NE(getppid(), pid);

    r = host({"-status", "-name:Live"});
    EXPECT_EQ(r.out, "Status for Service Live Display Name is Live VM\nService is running\n");
    EXPECT_EQ(statusFile(), "[HOSTSTAT]\nHOSTSTAT=RUNNING");
    const std::string rec = statusRecord("Live");
    // These are the values SetServiceState gives a running service: checkpoint 0, and the stop
    // control accepted.
    EXPECT_NE(rec.find("checkPoint=0\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("controls=1\n"), std::string::npos) << rec;

    r = host({"-start", "-name:Live"});
    EXPECT_EQ(lines(r.out).at(1),
              "StartService failed - An instance of the service is already running (0x10004)");

    r = host({"-stop", "-name:Live"});
    l = lines(r.out);
    ASSERT_EQ(l.size(), 3u) << r.out;
    EXPECT_EQ(l[0], "Stop Service Live");
    EXPECT_TRUE(isDotted(l[1], "Stopping Live.")) << l[1];
    EXPECT_EQ(l[2], "Live stopped.");
    // The stopped report is sent before the process ends, so the pid may live on briefly; this
    // allows it 2 seconds. Signal 0 sends nothing and only tests whether the process exists.
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) usleep(20 * 1000);
    EXPECT_NE(kill(pid, 0), 0);
    // Stopping a service that is already stopped prints the heading and nothing else.
    r = host({"-stop", "-name:Live"});
    EXPECT_EQ(r.out, "Stop Service Live\n");

    // Started again so that the removal has to stop it first. The lines that -remove prints for
    // the stop carry the display name, where -stop prints the service name.
    host({"-start", "-name:Live"});
    r = host({"-remove", "-name:Live"});
    l = lines(r.out);
    ASSERT_EQ(l.size(), 5u) << r.out;
    EXPECT_EQ(l[0], "Remove Service Live Display Name is Live VM");
    EXPECT_EQ(l[1], "Stop Service Live VM");
    EXPECT_TRUE(isDotted(l[2], "Stopping Live VM.")) << l[2];
    EXPECT_EQ(l[3], "Live VM stopped.");
    EXPECT_EQ(l[4], "Live VM removed.");
    host({"-status", "-name:Live"});
    EXPECT_EQ(statusFile(), "[HOSTSTAT]\nHOSTSTAT=NOTEXIST");
    r = host({"-remove", "-name:Live"});
    EXPECT_EQ(r.out, "OpenService failed - The specified service does not exist (0x10001)\n");
}

TEST_F(ServiceCommandTest, TermStopsTheServiceAndKillReadsStopped) {
    installLive();
    host({"-start", "-name:Live"});
    int pid = servicePid("Live");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Up to 5 seconds for an orderly stop.
    for (int i = 0; i < 250 && kill(pid, 0) == 0; ++i) usleep(20 * 1000);
    EXPECT_NE(kill(pid, 0), 0);
    // The service reported the stop itself (a process killed by the signal would leave its
    // last report, "running", behind).
    EXPECT_NE(statusRecord("Live").find("state=1\n"), std::string::npos) << statusRecord("Live");
    EXPECT_NE(statusRecord("Live").find("win32ExitCode=0\n"), std::string::npos);
    EXPECT_EQ(readFile(path("state/services/live/output.log")).find("Sanitizer"),
              std::string::npos);

    host({"-start", "-name:Live"});
    pid = servicePid("Live");
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be caught, so the service reports nothing and its last report still says
    // running. The status must come from the process being gone, and the start below must work
    // over that leftover report.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    for (int i = 0; i < 250 && servicePid("Live") != 0; ++i) usleep(20 * 1000);
    host({"-status", "-name:Live"});
    EXPECT_EQ(statusFile(), "[HOSTSTAT]\nHOSTSTAT=STOPPED");
    const ProgramResult r = host({"-start", "-name:Live"});
    EXPECT_EQ(lines(r.out).back(), "Live started.");
}

TEST_F(ServiceCommandTest, ServiceExitingBeforeItReportsFailsToStart) {
    // The 10 second limit is far below the 120 one-second queries of a full wait, so the start
    // passes only if it notices that the process has ended.
    installTestService("Early", "exit-early");
    const ProgramResult r = host({"-start", "-name:Early"}, 10000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(lines(r.out).back(), "Early failed to start.");
}

TEST_F(ServiceCommandTest, HandStartedServiceLogsTheDispatcherFailure) {
    // Run by hand, no service manager stands behind the process, so the dispatcher fails.
    // do_startup logs that, but its -1 is not passed on and the exit status is 0.
    const ProgramResult r = host({"-scm", "-configFile:k"});
    EXPECT_EQ(r.status, 0);
    const std::string log = readFile(platform::eventlog::eventFilePath("KALVO V9 Client VM"));
    // LogServiceError writes two strings: the service name with the error number, then the message
    // text looked for below.
    EXPECT_NE(log.find("\terror\t0xC0000002\tKALVO V9 Client VM error: "), std::string::npos)
        << log;
    EXPECT_NE(log.find("\tStartServiceCtrlDispatcher failed.\n"), std::string::npos) << log;
}

TEST_F(ServiceCommandTest, ConsoleRunEndsOnIntAndTerm) {
    // A port of its own, so that parallel tests do not meet on the default one.
    const std::string port = std::to_string(kalvo::test::freeLoopbackPort());
    const std::string serverConfig = makeFile(
        "work/server.properties", "kalvo.virtualMachine.network.listener.interactive.port=" + port +
                                      "\nkalvo.virtualMachine.network.listener.interactive.secure.port=" +
                                      port + "\n");
    for (int sig : {SIGINT, SIGTERM}) {
        // One log per signal, so that "Listening" from the first run is not taken for the second
        // server being ready.
        const std::string out = path("console" + std::to_string(sig) + ".log");
        const pid_t pid = kalvo::test::spawnProgram(
            KALVO_BIN_kalvohost, {"-debug", "-configFile:" + serverConfig}, {}, out);
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 250 && readFile(out).find("Listening") == std::string::npos; ++i)
            usleep(20 * 1000);
        ASSERT_EQ(kill(pid, sig), 0);
        // Exit status 0 shows that the signal was turned into a stop; its default action would
        // have ended the process by signal.
        EXPECT_EQ(kalvo::test::waitProgram(pid, 10000), 0);
        EXPECT_EQ(readFile(out).rfind("Debugging KALVO V9 Client VM.\n", 0), 0u);
    }
    // The console run's quiet status query wrote its file where the run started: the test's root.
    EXPECT_EQ(readFile(path("KALVOHOST.LST")).rfind("[HOSTSTAT]\n", 0), 0u);
    // With -dumpconfig the run prints the configuration and ends by itself, without a signal.
    const ProgramResult dump = host({"-debug", "-dumpconfig", "-configFile:" + config_});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out.rfind("Debugging KALVO V9 Client VM.\n", 0), 0u);
    EXPECT_NE(dump.out.find("kalvo.config.version"), std::string::npos) << dump.out;
}

}  // namespace
