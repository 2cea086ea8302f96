/*
 * Checks the argument parser, the service state reports, the error text and the status command
 * against expected results. Tests that depend on gServiceArgs call parse() first, because that
 * resets the global block and clears what an earlier test left there. The state, error and status
 * tests run in a fixture with its own root directory, where the status test also places the file
 * that the command writes. Outcomes are read back from the global block, the event log file and
 * the status file.
 */
#include <string.h>
#include <unistd.h>

#include <vector>

#include "kernel/win32/win32.h"
#include "platform/eventlog/eventlog.h"
#include "tests/support/support.h"

namespace {

// Takes the arguments by value because the parser wants writable char pointers; the copies live
// until the call returns.
int parse(std::vector<std::string> args, int* command) {
    // The program name goes in before any pointer is taken, since growing the vector afterwards
    // could leave the pointers dangling.
    args.insert(args.begin(), "kalvohost");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The closing null is not counted in argc, as with the argv passed to main.
    argv.push_back(nullptr);
    return parseServiceArgs(int(args.size()), argv.data(), command);
}

// Each row runs one command line. The command field matters only where result is 0, because the
// parser sets no command on failure.
TEST(ServiceArgs, ParserTable) {
    struct Case {
        std::vector<std::string> args;
        int result;
        int command;
        const char* name;
        const char* display;
        const char* config;
    };
    const char* kDefault = "KALVO V9 Client VM";
    const Case cases[] = {
        {{}, ARGS_BAD_COMMAND, 0, kDefault, kDefault, ""},
        {{"-bogus"}, ARGS_BAD_COMMAND, 0, kDefault, kDefault, ""},
        {{"-name:Live", "-start"}, ARGS_BAD_COMMAND, 0, "Live", "Live", ""},
        {{"-Start"}, ARGS_BAD_COMMAND, 0, kDefault, kDefault, ""},
        {{"-install"}, ARGS_INSTALL_WITHOUT_CONFIG, 0, kDefault, kDefault, ""},
        {{"-scm"}, ARGS_SCM_WITHOUT_CONFIG, 0, kDefault, kDefault, ""},
        {{"-install", "-displayName:A", "-displayName:B", "-configFile:c"}, 0, CMD_INSTALL,
         kDefault, "A", "c"},
        {{"-install", "-name:X", "-displayName:A", "-displayName:B", "-configFile:c"}, 0,
         CMD_INSTALL, "X", "B", "c"},
        {{"-status", "-name:X"}, 0, CMD_STATUS, "X", "X", ""},
        {{"-debug", "-configFile:first", "-configFile:second"}, 0, CMD_DEBUG, kDefault, kDefault,
         "first"},
        {{"-start"}, 0, CMD_START, kDefault, kDefault, ""},
        {{"-stop"}, 0, CMD_STOP, kDefault, kDefault, ""},
        {{"-register"}, 0, CMD_REGISTER, kDefault, kDefault, ""},
        {{"-remove"}, 0, CMD_REMOVE, kDefault, kDefault, ""},
        {{"-scm", "-configFile:k"}, 0, CMD_SCM, kDefault, kDefault, "k"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        int command = 0;
        EXPECT_EQ(parse(c.args, &command), c.result);
        if (c.result == 0) {
            EXPECT_EQ(command, c.command);
        }
        // Checked for failing rows too: "-name:Live -start" is a bad command, yet both names have
        // already become "Live".
        EXPECT_STREQ(getServiceName(), c.name);
        EXPECT_STREQ(getDisplayName(), c.display);
        EXPECT_STREQ(getConfigPath(), c.config);
    }
}

TEST(ServiceArgs, FirstModeAndDescriptionWinAndLongValuesAreCut) {
    int command = 0;
    const std::string longText(300, 'd');
    ASSERT_EQ(parse({"-install", "-configFile:c", "-mode:disabled", "-mode:auto",
                     "-description:" + longText, "-description:second", "-dumpconfig"},
                    &command),
              0);
    EXPECT_EQ(gServiceArgs.mode, "disabled");
    // 300 characters went in and 255 remain; the later "second" is ignored.
    EXPECT_EQ(gServiceArgs.description, std::string(255, 'd'));
    EXPECT_EQ(gServiceArgs.dumpConfig, 1);
    // A second parse without these options must bring the defaults back, which shows that nothing
    // survives from the first.
    ASSERT_EQ(parse({"-status"}, &command), 0);
    EXPECT_EQ(gServiceArgs.mode, "auto");
    EXPECT_EQ(gServiceArgs.description, "Provides KALVO VM Services to MFC and Open Client.");
    EXPECT_EQ(gServiceArgs.dumpConfig, 0);
}

class ServiceStateTest : public kalvo::test::TempRootTest {
protected:
    std::string eventLog() {
        // The log is looked up under the default service name, so a test using this helper must
        // parse without -name.
        return kalvo::test::readFile(platform::eventlog::eventFilePath("KALVO V9 Client VM"));
    }
};

TEST_F(ServiceStateTest, FailedReportsAreLogged) {
    int command = 0;
    ASSERT_EQ(parse({"-scm", "-configFile:k"}, &command), 0);
    // 99 is no valid state. The refused report must return false, write an error entry and leave
    // its error code in exitCode.
    EXPECT_FALSE(SetServiceState(99, 0, 0));
    EXPECT_NE(eventLog().find("\terror\t0xC0000002\tKALVO V9 Client VM error: " +
                              std::to_string(platform::svc::kErrorInvalidData) +
                              "\tSetServiceStatus invalid data\n"),
              std::string::npos)
        << eventLog();
    EXPECT_EQ(gServiceArgs.exitCode, platform::svc::kErrorInvalidData);

    // A handle the service layer no longer knows.
    static int stale;
    gServiceArgs.statusHandle = reinterpret_cast<platform::svc::StatusHandle*>(&stale);
    EXPECT_FALSE(SetServiceState(platform::svc::kRunning, 0, 0));
    EXPECT_NE(eventLog().find("\tSetServiceStatus invalid handle = 0x"), std::string::npos)
        << eventLog();
    // This report fails as well, but a stopped service has no more to report, so the handle must
    // be cleared regardless.
    EXPECT_FALSE(SetServiceState(platform::svc::kStopped, 0, 0));
    EXPECT_EQ(gServiceArgs.statusHandle, nullptr);  // dropped after "stopped"
}

TEST_F(ServiceStateTest, CheckPointsAndAcceptedControls) {
    int command = 0;
    ASSERT_EQ(parse({"-scm", "-configFile:k"}, &command), 0);
    // The rows form one sequence and depend on their order. Pending states take the next check
    // point, while running reports 0 without resetting the count, so the stop-pending row expects
    // 3 after 1 and 2. Stop is accepted in the running and stopped rows, but not in the pending
    // ones.
    const struct {
        uint32_t state, checkPoint, controls;
    } steps[] = {
        {platform::svc::kStartPending, 1, 0},
        {platform::svc::kStartPending, 2, 0},
        {platform::svc::kRunning, 0, platform::svc::kAcceptStop},
        {platform::svc::kStopPending, 3, 0},
        {platform::svc::kStopped, 0, platform::svc::kAcceptStop},
    };
    for (const auto& s : steps) {
        SetServiceState(s.state, 0, 0);  // no service runs: the report fails, the record stays
        EXPECT_EQ(gServiceArgs.status.currentState, s.state);
        EXPECT_EQ(gServiceArgs.status.checkPoint, s.checkPoint);
        EXPECT_EQ(gServiceArgs.status.controlsAccepted, s.controls);
    }
}

TEST_F(ServiceStateTest, LastErrorTextNeedsRoomForTheNumber) {
    platform::svc::setLastError(ENOTDIR);
    char buf[64];
    EXPECT_STREQ(getLastErrorText(buf, sizeof buf), "Not a directory (0x14)");
    const size_t textLength = strlen("Not a directory");
    // The function asks for 14 bytes beyond the text, not just what this number needs. "Not a
    // directory" has 15 characters, so a size of 29 is enough and 28 gives an empty string,
    // although the result itself is only 22 characters long.
    EXPECT_STREQ(getLastErrorText(buf, uint32_t(textLength + 14)), "Not a directory (0x14)");
    EXPECT_STREQ(getLastErrorText(buf, uint32_t(textLength + 13)), "");
    platform::svc::setLastError(platform::svc::kErrorServiceExists);
    EXPECT_STREQ(getLastErrorText(buf, sizeof buf),
                 "The specified service already exists (0x10002)");
}

TEST_F(ServiceStateTest, QuietStatusWritesTheStateLineOnlyWhenAbsent) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The status command writes to the current directory, so the test moves into its own root and
    // returns at the end.
    ASSERT_EQ(chdir(root().c_str()), 0);
    int command = 0;
    ASSERT_EQ(parse({"-status", "-name:Quiet"}, &command), 0);
    // An absent service also returns 1, the number of the stopped state; only the file tells the
    // two apart.
    EXPECT_EQ(CmdServiceStatus(0), 1);
    EXPECT_EQ(kalvo::test::readFile("KALVOHOST.LST"), "[HOSTSTAT]\nHOSTSTAT=NOTEXIST");

    platform::svc::Manager* m = platform::svc::openSCManager();
    ASSERT_NE(m, nullptr);
    // Closing the handle does not remove the service: it stays registered and stopped for the
    // checks below.
    platform::svc::closeServiceHandle(
        platform::svc::createService(m, "Quiet", "Quiet", platform::svc::kDemandStart, "/bin/true"));
    platform::svc::closeServiceHandle(m);
    EXPECT_EQ(CmdServiceStatus(0), 1);
    // For a service that exists, a quiet call writes the header alone; the verbose call below adds
    // the state line.
    EXPECT_EQ(kalvo::test::readFile("KALVOHOST.LST"), "[HOSTSTAT]\n");
    EXPECT_EQ(CmdServiceStatus(1), 1);
    EXPECT_EQ(kalvo::test::readFile("KALVOHOST.LST"), "[HOSTSTAT]\nHOSTSTAT=STOPPED");
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
