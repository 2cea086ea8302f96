/*
 * Exercises the service layer end to end, with a real helper program as the service and a
 * temporary root for its files. The fixture opens the manager, installs services whose command
 * line selects a mode of the helper, and closes the handles afterwards. Since services run as
 * separate processes, tests poll the status until a state is reached instead of assuming it. The
 * cases go from name folding through creation, start, stop, crash and deletion to starts and
 * controls that must be refused.
 */
#include "platform/svc/svc.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include "tests/support/support.h"

namespace {

namespace svc = platform::svc;

class SvcTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        // The base class goes first, because opening the manager already creates directories under
        // the temporary root.
        TempRootTest::SetUp();
        manager_ = svc::openSCManager();
        ASSERT_NE(manager_, nullptr) << svc::errorText(svc::getLastError());
    }
    void TearDown() override {
        // Handles are closed here even for services a test has deleted, since deleteService does
        // not free them.
        for (svc::Service* s : services_) svc::closeServiceHandle(s);
        svc::closeServiceHandle(manager_);
        TempRootTest::TearDown();
    }
    // Quotes the program path so that blanks in it do not split it; mode becomes the first
    // argument. Tests must not close the returned handle themselves, as TearDown does that.
    svc::Service* install(const std::string& name, const std::string& mode,
                          uint32_t startType = svc::kDemandStart) {
        svc::Service* s = svc::createService(manager_, name, name + " display", startType,
                                             std::string("\"") + KALVO_BIN_svc_test_service +
                                                 "\" " + mode);
        // EXPECT is used because ASSERT needs a function returning void; callers get null on
        // failure.
        EXPECT_NE(s, nullptr) << svc::errorText(svc::getLastError());
        if (s) services_.push_back(s);
        return s;
    }
    svc::ServiceStatus status(svc::Service* s) {
        svc::ServiceStatus st;
        EXPECT_TRUE(svc::queryServiceStatus(s, &st));
        return st;
    }
    // Polls until `done` holds for the status, for up to `ms`.
    bool waitFor(svc::Service* s, const std::function<bool(const svc::ServiceStatus&)>& done,
                 int ms = 30000) {
        // Counts only the time slept: the default of 30000 ms allows 1500 polls, and the queries
        // themselves come on top.
        for (int waited = 0; waited < ms; waited += 20) {
            if (done(status(s))) return true;
            usleep(20 * 1000);
        }
        return false;
    }
    bool waitState(svc::Service* s, uint32_t state) {
        return waitFor(s, [&](const svc::ServiceStatus& st) { return st.currentState == state; });
    }
    svc::Manager* manager_ = nullptr;
    std::vector<svc::Service*> services_;
};

// The folder name becomes one path component, so a slash must be escaped and a leading dot must
// not survive. In "../x/y" only the first dot changes, giving "%2e.%2fx%2fy". The percent sign is
// escaped too, so a literal "%2f" in a name cannot be confused with an escaped slash.
TEST(SvcFolderName, NamesFoldCaseAndCannotEscape) {
    const struct {
        const char* name;
        const char* folder;
    } cases[] = {
        {"Live", "live"},
        {"KALVO V9 Client VM", "kalvo%20v9%20client%20vm"},
        {"a.b_c-d", "a.b_c-d"},
        {"..", "%2e."},
        {".hidden", "%2ehidden"},
        {"../x/y", "%2e.%2fx%2fy"},
        {"100%", "100%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(svc::serviceFolderName(c.name), c.folder) << c.name;
}

// Opens one service under three spellings to show that they reach the same record, and checks what
// is stored, with which permissions, and that deletion leaves nothing behind.
TEST_F(SvcTest, CreateOpenConfigureAndDelete) {
    svc::Service* s = install("Live", "normal", svc::kAutoStart);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(svc::createService(manager_, "LIVE", "other", svc::kDemandStart, "/bin/true"),
              nullptr);
    EXPECT_EQ(svc::getLastError(), svc::kErrorServiceExists);
    ASSERT_TRUE(svc::changeServiceDescription(s, "the description"));
    // This second handle sees the description set through the first, which shows that the change
    // went through the file and not through the handle.
    svc::Service* again = svc::openService(manager_, "live");
    ASSERT_NE(again, nullptr);
    services_.push_back(again);
    svc::ServiceConfig config;
    ASSERT_TRUE(svc::queryServiceConfig(again, &config));
    EXPECT_EQ(config.startType, svc::kAutoStart);
    EXPECT_EQ(config.displayName, "Live display");
    EXPECT_EQ(config.description, "the description");
    EXPECT_FALSE(config.serviceStartName.empty());
    std::string display;
    ASSERT_TRUE(svc::getServiceDisplayName(manager_, "LiVe", &display));
    EXPECT_EQ(display, "Live display");
    struct stat st;
    ASSERT_EQ(stat(path("state/services/live/record").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(status(s).currentState, svc::kStopped);

    ASSERT_TRUE(svc::deleteService(s));
    EXPECT_EQ(svc::openService(manager_, "Live"), nullptr);
    EXPECT_EQ(svc::getLastError(), svc::kErrorServiceDoesNotExist);
    EXPECT_EQ(svc::errorText(svc::kErrorServiceDoesNotExist),
              "The specified service does not exist");
    // A stopped service is removed at once, so the folder is already gone without any polling.
    EXPECT_NE(stat(path("state/services/live").c_str(), &st), 0);
}

// Follows one service through its whole life and checks that it is detached from the test process.
TEST_F(SvcTest, StartRunsDetachedAndStopEndsIt) {
    svc::Service* s = install("Live", "normal");
    ASSERT_TRUE(svc::startService(s)) << svc::errorText(svc::getLastError());
    ASSERT_TRUE(waitState(s, svc::kRunning));
    const svc::ServiceStatus running = status(s);
    EXPECT_EQ(running.checkPoint, 0u);
    EXPECT_EQ(running.controlsAccepted, svc::kAcceptStop);
    const pid_t pid = svc::servicePid(s);
    ASSERT_GT(pid, 0);
    EXPECT_NE(getsid(pid), getsid(0));  // a session of its own
    EXPECT_NE(waitpid(pid, nullptr, WNOHANG), 0);  // not our child: ECHILD gives -1
    EXPECT_EQ(kalvo::test::readFile("/proc/" + std::to_string(pid) + "/cwd/record").empty(),
              false);  // works in its folder

    // A second start while the first process runs must be refused and not launch another copy.
    EXPECT_FALSE(svc::startService(s));
    EXPECT_EQ(svc::getLastError(), svc::kErrorServiceAlreadyRunning);

    svc::ServiceStatus reply;
    ASSERT_TRUE(svc::controlService(s, svc::kControlStop, &reply));
    // The reply is the status after the handler: stop-pending, or stopped when the service's own
    // stop was quicker than the reply.
    EXPECT_TRUE(reply.currentState == svc::kStopPending || reply.currentState == svc::kStopped)
        << reply.currentState;
    ASSERT_TRUE(waitState(s, svc::kStopped));
    // The stopped status can be visible before the process has exited, so this allows up to 1000
    // waits of 20 ms, 20 seconds, for the pid to disappear.
    for (int i = 0; i < 1000 && kill(pid, 0) == 0; ++i) usleep(20 * 1000);
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_FALSE(svc::controlService(s, svc::kControlStop, &reply));
    EXPECT_EQ(svc::getLastError(), svc::kErrorServiceNotActive);
}

TEST_F(SvcTest, StartPendingCountsCheckPointsAndAcceptsNoControl) {
    svc::Service* s = install("Slow", "slow-start");
    ASSERT_TRUE(svc::startService(s));
    // startService sets no check point of its own, so a value of 2 shows that the service is
    // reporting progress.
    ASSERT_TRUE(waitFor(s, [](const svc::ServiceStatus& st) {
        return st.currentState == svc::kStartPending && st.checkPoint >= 2;
    }));
    const svc::ServiceStatus pending = status(s);
    EXPECT_EQ(pending.controlsAccepted, 0u);
    svc::ServiceStatus reply;
    // Refused by the caller's side from the recorded status; no connection is made.
    EXPECT_FALSE(svc::controlService(s, svc::kControlStop, &reply));
    EXPECT_EQ(svc::getLastError(), svc::kErrorCannotAcceptControl);
    ASSERT_TRUE(waitState(s, svc::kRunning));
    EXPECT_EQ(status(s).checkPoint, 0u);
}

// Covers processes that end without an orderly stop: one exits early, the other is killed.
TEST_F(SvcTest, DeadServiceReadsStoppedAndStartsAgain) {
    svc::Service* early = install("Early", "exit-early");
    ASSERT_TRUE(svc::startService(early));
    EXPECT_TRUE(waitState(early, svc::kStopped));

    svc::Service* s = install("Live", "normal");
    ASSERT_TRUE(svc::startService(s));
    ASSERT_TRUE(waitState(s, svc::kRunning));
    const pid_t pid = svc::servicePid(s);
    // SIGKILL leaves the service no chance to report anything, so the stopped state below has to
    // come from the liveness check and not from the last record.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitState(s, svc::kStopped));
    EXPECT_EQ(svc::servicePid(s), 0);
    // The record left by the killed process must not make the service look as if it were already
    // running.
    ASSERT_TRUE(svc::startService(s)) << svc::errorText(svc::getLastError());
    ASSERT_TRUE(waitState(s, svc::kRunning));
    EXPECT_NE(svc::servicePid(s), pid);
}

TEST_F(SvcTest, RefusedStarts) {
    svc::Service* off = install("Off", "normal", svc::kDisabled);
    EXPECT_FALSE(svc::startService(off));
    EXPECT_EQ(svc::getLastError(), svc::kErrorServiceDisabled);

    // The blanks in the path test the quoting. The start gets as far as execve, whose ENOENT comes
    // back through the launcher's pipe.
    svc::Service* missing = svc::createService(manager_, "Missing", "", svc::kDemandStart,
                                               "\"" + root() + "/no such program\" x");
    ASSERT_NE(missing, nullptr);
    services_.push_back(missing);
    EXPECT_FALSE(svc::startService(missing));
    EXPECT_EQ(svc::getLastError(), uint32_t(ENOENT));
    // The start-pending record was written before the exec failed, so it must have been taken
    // back.
    EXPECT_EQ(status(missing).currentState, svc::kStopped);
}

// Deletion takes effect in two steps: the name disappears for new opens at once, the folder only
// after the service has ended.
TEST_F(SvcTest, DeletingARunningServiceWaitsForItsStop) {
    svc::Service* s = install("Live", "normal");
    ASSERT_TRUE(svc::startService(s));
    ASSERT_TRUE(waitState(s, svc::kRunning));
    ASSERT_TRUE(svc::deleteService(s));
    EXPECT_EQ(svc::openService(manager_, "Live"), nullptr);
    struct stat st;
    EXPECT_EQ(stat(path("state/services/live").c_str(), &st), 0);
    svc::ServiceStatus reply;
    // The handle from before the deletion must still work, or the service could no longer be
    // stopped through it.
    ASSERT_TRUE(svc::controlService(s, svc::kControlStop, &reply));
    ASSERT_TRUE(waitState(s, svc::kStopped));
    // The folder may go a little after the stopped status shows, so up to 200 waits of 20 ms, 4
    // seconds, are allowed. The loop itself only calls stat and does not trigger the removal.
    for (int i = 0; i < 200 && stat(path("state/services/live").c_str(), &st) == 0; ++i) {
        usleep(20 * 1000);
    }
    EXPECT_NE(stat(path("state/services/live").c_str(), &st), 0);
    // The name is free again.
    EXPECT_NE(install("Live", "normal"), nullptr);
}

// Runs the helper directly with the service name set by hand, first with no such service, then
// with one that is installed but was not started through startService. Both runs must exit with 2.
TEST_F(SvcTest, HandStartedDispatcherIsRefused) {
    const auto r = kalvo::test::runProgram(KALVO_BIN_svc_test_service, {"normal"},
                                           {{"KALVO_SERVICE_NAME", "Live"}});
    EXPECT_EQ(r.status, 2);
    install("Live", "normal");
    const auto again = kalvo::test::runProgram(KALVO_BIN_svc_test_service, {"normal"},
                                               {{"KALVO_SERVICE_NAME", "Live"}});
    EXPECT_EQ(again.status, 2);
}

TEST_F(SvcTest, ControlSocketRefusesAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    svc::Service* s = install("Live", "normal");
    ASSERT_TRUE(svc::startService(s));
    ASSERT_TRUE(waitState(s, svc::kRunning));
    // Let the other user reach the directories, so the socket's own checks are what refuse it.
    chmod(root().c_str(), 0755);
    chmod(path("run").c_str(), 0755);
    chmod(path("run/svc").c_str(), 0755);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The user id goes last, because once root is given up the groups can no longer be
        // changed.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
            _exit(3);
        }
        svc::ServiceStatus reply;
        // _exit keeps the forked copy from running the fixture's teardown on the parent's files.
        // The code tells the outcomes apart: 0 accepted, 1 refused, 3 could not switch user.
        _exit(svc::controlService(s, svc::kControlStop, &reply) ? 0 : 1);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    // The refused request must also have had no effect on the service.
    EXPECT_EQ(status(s).currentState, svc::kRunning);
}

}  // namespace
