/*
 * Checks which directory each environment selects, that created ones have mode 0700, what is
 * refused, and the case rules for names. User id, environment and working directory belong to the
 * whole process, so resolveInChild changes them in a forked child and gets both paths and the
 * error back through a pipe. The fixture supplies a temporary root and the child's user id. The
 * remaining tests call the functions in the test process itself.
 */
#include "platform/dirs/dirs.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace {

using kalvo::test::EnvChanges;

struct Resolved {
    std::string state, run, error;
};

// Resolves both directories in a child process running as `uid` (when we are root), with the
// environment changed by `env` and the working directory `cwd`.
Resolved resolveInChild(uid_t uid, const EnvChanges& env, const std::string& cwd) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Cleared first, so that only what env names can decide the outcome, whatever the test
        // process inherited.
        for (const char* name : {"KALVO_STATE_DIR", "KALVO_RUN_DIR", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "HOME"}) {
            unsetenv(name);
        }
        for (const auto& [name, value] : env) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
        }
        // The groups go first and the user id last, because once the user id is dropped the
        // process may no longer change its groups.
        if (geteuid() == 0 && uid != 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                setresuid(uid, uid, uid) != 0) {
                _exit(3);
            }
        }
        if (chdir(cwd.c_str()) != 0) _exit(4);
        // One string serves both calls, so when both fail the reason from runDir replaces the one
        // from stateDir.
        std::string error;
        std::string text = platform::dirs::stateDir(&error);
        text += '\n';
        text += platform::dirs::runDir(&error);
        text += '\n';
        text += error;
        if (write(fds[1], text.data(), text.size()) != ssize_t(text.size())) _exit(5);
        // _exit skips the exit handlers and stdio flushes inherited from the test process. Codes
        // 3, 4 and 5 tell which step failed.
        _exit(0);
    }
    // With the write end still open here, read would wait forever for the end of the data. Reading
    // comes before waitpid so that the child cannot stall on a full pipe.
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Resolved r;
    // The text is state, newline, run, newline, error. "/x\n/y\n" has a = 2 and b = 5, so run is
    // the two characters from index 3 and error is empty. A child that ended early sends no
    // newline, and the result stays empty.
    size_t a = text.find('\n'), b = text.find('\n', a + 1);
    if (a == std::string::npos || b == std::string::npos) return r;
    r.state = text.substr(0, a);
    r.run = text.substr(a + 1, b - a - 1);
    r.error = text.substr(b + 1);
    return r;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class DirsTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        // An unprivileged uid of our own, so the /tmp fallback of this test is not shared.
        uid_ = geteuid() == 0 ? uid_t(61000 + getpid() % 4000) : geteuid();
        // The child runs as uid_ and has to be able to create directories in here.
        if (geteuid() == 0) {
            ASSERT_EQ(chown(root().c_str(), uid_, uid_), 0);
        }
        tmpFallback_ = "/tmp/kalvo-" + std::to_string(uid_);
    }
    void TearDown() override {
        // Only as root does the path belong to a user id picked for the test; otherwise it is the
        // caller's own fallback and is left alone. unlink removes a link and rmdir an empty
        // directory; the call that does not fit just fails.
        if (geteuid() == 0) {
            unlink(tmpFallback_.c_str());
            rmdir(tmpFallback_.c_str());
        }
        TempRootTest::TearDown();
    }
    uid_t uid_ = 0;
    std::string tmpFallback_;
};

TEST_F(DirsTest, VariablesChooseTheDirectories) {
    struct Case {
        const char* name;
        EnvChanges env;
        std::string state, run;
    };
    const std::string r = root();
    const std::vector<Case> cases = {
        {"explicit", {{"KALVO_STATE_DIR", r + "/s"}, {"KALVO_RUN_DIR", r + "/r"}}, r + "/s",
         r + "/r"},
        {"relative", {{"KALVO_STATE_DIR", "rel/s"}, {"KALVO_RUN_DIR", "rel/r"}}, r + "/rel/s",
         r + "/rel/r"},
        {"xdg",
         {{"XDG_STATE_HOME", r + "/xs"}, {"XDG_RUNTIME_DIR", r + "/xr"}, {"HOME", r + "/h"}},
         r + "/xs/kalvo", r + "/xr/kalvo"},
        {"home", {{"HOME", r + "/h"}}, r + "/h/.local/state/kalvo", tmpFallback_},
        {"nested parents", {{"KALVO_STATE_DIR", r + "/a/b/c"}, {"KALVO_RUN_DIR", r + "/d/e"}},
         r + "/a/b/c", r + "/d/e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Resolved got = resolveInChild(uid_, c.env, r);
        EXPECT_EQ(got.state, c.state);
        EXPECT_EQ(got.run, c.run);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(modeOf(c.state), 0700u);
        EXPECT_EQ(modeOf(c.run), 0700u);
    }
}

TEST_F(DirsTest, UnsafeTmpFallbackIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a directory for another user";
    struct Case {
        const char* name;
        void (*plant)(const std::string& path, uid_t uid);
    };
    const Case cases[] = {
        {"wrong mode",
         [](const std::string& p, uid_t uid) {
             ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
             // The umask cuts the mode given to mkdir, so chmod sets it exactly. The owner is
             // right in this case, which leaves the mode as the only reason to refuse.
             ASSERT_EQ(chmod(p.c_str(), 0755), 0);
             ASSERT_EQ(chown(p.c_str(), uid, uid), 0);
         }},
        {"other owner", [](const std::string& p, uid_t) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
        {"symbolic link",
         [](const std::string& p, uid_t) { ASSERT_EQ(symlink("/tmp", p.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(tmpFallback_.c_str());
        rmdir(tmpFallback_.c_str());
        c.plant(tmpFallback_, uid_);
        // HOME lets stateDir succeed, so the error comes from runDir.
        const Resolved got = resolveInChild(uid_, {{"HOME", root() + "/h"}}, root());
        EXPECT_EQ(got.run, "");
        EXPECT_NE(got.error.find("refused"), std::string::npos) << got.error;
    }
}

TEST_F(DirsTest, FixturePointsBothVariablesIntoItsRoot) {
    EXPECT_EQ(platform::dirs::stateDir(), path("state"));
    EXPECT_EQ(platform::dirs::runDir(), path("run"));
}

TEST_F(DirsTest, AFileInTheWayIsAnError) {
    const std::string file = makeFile("plain", "x");
    // stat fails below a plain file, so makeDirs goes up to the file itself, and its own message
    // carries the lower-case words looked for below.
    setenv("KALVO_STATE_DIR", (file + "/sub").c_str(), 1);
    std::string error;
    EXPECT_EQ(platform::dirs::stateDir(&error), "");
    EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
}

TEST_F(DirsTest, IniPathIsLowerCaseInTheStateDirectory) {
    EXPECT_EQ(platform::dirs::iniPath("ZEMOV8.INI"), path("state") + "/zemov8.ini");
    EXPECT_EQ(platform::dirs::iniPath("zemov8.ini"), path("state") + "/zemov8.ini");
}

TEST(DirsCase, OnlyAsciiCapitalsAreLowered) {
    EXPECT_EQ(platform::dirs::lowerFileName("FUNCTDEF"), "functdef");
    EXPECT_EQ(platform::dirs::lowerFileName("Msg_F-2.Zan"), "msg_f-2.zan");
    // Bytes of other scripts are not letters to this rule ("\xc3\x84" is a capital A umlaut).
    EXPECT_EQ(platform::dirs::lowerFileName("\xc3\x84@[`{"), "\xc3\x84@[`{");
}

TEST(DirsCase, OnlyAsciiSmallLettersAreRaised) {
    EXPECT_EQ(platform::dirs::upperFileName("data.v2/cust"), "DATA.V2/CUST");
    // The bytes next to the letters ('@' '[' '`' '{') and UTF-8 ("\xc3\xa4" a small a umlaut).
    EXPECT_EQ(platform::dirs::upperFileName("\xc3\xa4@[`{az"), "\xc3\xa4@[`{AZ");
}

TEST_F(DirsTest, UserStateDirIgnoresTheRootDefault) {
    EXPECT_EQ(platform::dirs::userStateDir(), path("state"));
    // From here on a run as root tells userStateDir from stateDir, which would pick its root path.
    unsetenv("KALVO_STATE_DIR");
    // The values are copied before the changes, since a pointer from getenv may not outlast them;
    // afterwards xdg is only tested for null.
    const std::string saveHome = getenv("HOME") ? getenv("HOME") : "";
    const char* xdg = getenv("XDG_STATE_HOME");
    const std::string saveXdg = xdg ? xdg : "";
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", path("h").c_str(), 1);
    EXPECT_EQ(platform::dirs::userStateDir(), path("h") + "/.local/state/kalvo");
    setenv("HOME", saveHome.c_str(), 1);
    if (xdg) setenv("XDG_STATE_HOME", saveXdg.c_str(), 1);
}

}  // namespace
