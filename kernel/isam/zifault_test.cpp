// Fault points: the KALVO_FAULT text, and what an armed point does to the process at its pass.
#include "kernel/isam/zifault.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each refused row breaks the text in its own way: pass 0, a pass that is no number, an unknown
// action, a missing action, an empty name and an empty text.
TEST(ZiFault, ParsesTheArmingText) {
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        long pass;
        ZiFaultAction action;
    } cases[] = {
        {"heap-locked:3:kill", true, "heap-locked", 3, ZiFaultAction::kill},
        {"bucket-locked:1:abort", true, "bucket-locked", 1, ZiFaultAction::abort},
        {"deferred-dirty:12:stop", true, "deferred-dirty", 12, ZiFaultAction::stop},
        {"heap-locked:0:kill", false, "", 0, ZiFaultAction::none},
        {"heap-locked:x:kill", false, "", 0, ZiFaultAction::none},
        {"heap-locked:2:explode", false, "", 0, ZiFaultAction::none},
        {"heap-locked:2", false, "", 0, ZiFaultAction::none},
        {":2:kill", false, "", 0, ZiFaultAction::none},
        {"", false, "", 0, ZiFaultAction::none},
    };
    for (const Case& c : cases) {
        char name[64] = "";
        long pass = 0;
        ZiFaultAction action = ZiFaultAction::none;
        EXPECT_EQ(ziFaultParse(c.text, name, sizeof name, pass, action), c.ok) << c.text;
        // For a refused text only the return value is checked, not the outputs.
        if (!c.ok) continue;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(pass, c.pass);
        EXPECT_EQ(action, c.action);
    }
}

// Forks a child that passes "p" `passes` times with the point armed for pass 3 with `action`
// and exits 0 after; answers its wait status (stopped children are continued and reaped).
int runChild(ZiFaultAction action, int passes, bool& stopped) {
    // The fork keeps the signal away from the test runner. Arming happens in the child's copy of
    // the state, so the parent stays unarmed and every run starts counting from 0.
    const pid_t pid = fork();
    if (pid == 0) {
        ziFaultArm("p", 3, action);
        for (int i = 0; i < passes; ++i) {
            // A pass of another name returns before the counter moves, so the action falls in the
            // third round, whatever "other" does.
            ZI_FAULT_POINT("other");
            ZI_FAULT_POINT("p");
        }
        // _exit skips the exit handlers and stdio flushing that the child inherited from the test
        // runner.
        _exit(0);
    }
    int status = 0;
    stopped = false;
    // WUNTRACED makes the wait return for a stopped child too; without it the parent would wait
    // forever, since it is the one that sends SIGCONT.
    waitpid(pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        stopped = true;
        kill(pid, SIGCONT);
        // The second wait replaces the stop status with the final one and reaps the child.
        waitpid(pid, &status, 0);
    }
    return status;
}

TEST(ZiFault, ActsAtTheArmedPass) {
    if (!KALVO_FAULT_POINTS) GTEST_SKIP() << "fault points compiled out";
    bool stopped = false;
    int status = runChild(ZiFaultAction::kill, 2, stopped);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "two passes do not reach the third";
    status = runChild(ZiFaultAction::kill, 5, stopped);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    status = runChild(ZiFaultAction::abort, 5, stopped);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    // The abort action sets the core limit to 0 first, so the status must not carry the core flag.
    EXPECT_FALSE(WCOREDUMP(status));
    status = runChild(ZiFaultAction::stop, 5, stopped);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a stopped process goes on after SIGCONT";
}

}  // namespace
