// The terminal login's pauses: a refused or silent client is let go no sooner than 5 seconds
// after the last text it got.
#include <chrono>

#include "kernel/win32/terminal_login_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using kalvo::test::TerminalClient;
using kalvo::test::TerminalLoginTest;

// Checks the login's pauses by the clock of the client. Each test takes a time point once the last
// expected text has been read, waits for the server to close the connection, and passes that point
// to msSince. Reading comes slightly after the server's write, so the lower bounds sit a little
// under the nominal times.
long msSince(Clock::time_point start) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST_F(TerminalLoginTest, ThreeWrongPasswordsEndTheSessionAfterAPause) {
    start();
    TerminalClient term(port_);
    const std::string reason = "\r\n\nIncorrect username or password:\r\nAuthentication failure\r\n";
    // Each round must read its reason before the next prompt; after the third, no prompt is
    // awaited.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(term.expect("\r\nUsername: ").has_value()) << term.pending();
        term.send("bob\r");
        ASSERT_TRUE(term.expect("\r\nPassword: ").has_value()) << term.pending();
        term.send("wrong\r");
        ASSERT_TRUE(term.expect(reason).has_value()) << term.pending();
    }
    const auto third = Clock::now();
    const int waited = term.waitClosed(15000);
    ASSERT_GE(waited, 0) << "still open";
    // 4900 instead of 5000 ms leaves 100 ms for the delay in reading the reason.
    EXPECT_GE(msSince(third), 4900);
    // The session's end rings the terminal's bell twice for a session that failed.
    EXPECT_EQ(term.pending(), "\a\a") << "nothing else after the third reason";
}

TEST_F(TerminalLoginTest, SilenceTimesOutThenThePauseEndsTheSession) {
    start("kalvo.virtualMachine.vm.public.greenScreen.usernameTimeout=1\n");
    TerminalClient term(port_);
    ASSERT_TRUE(term.expect("\r\nUsername: ").has_value()) << term.pending();
    const auto prompt = Clock::now();
    ASSERT_TRUE(term.expect("\r\n\nInactivity Timeout.\r\n", 5000).has_value()) << term.pending();
    const long timedOut = msSince(prompt);
    // The timeout is set to 1 second, so 900 to 3000 ms allows for early measuring and a slow
    // machine.
    EXPECT_GE(timedOut, 900);
    EXPECT_LT(timedOut, 3000);
    const auto notice = Clock::now();
    ASSERT_GE(term.waitClosed(15000), 0) << "still open";
    EXPECT_GE(msSince(notice), 4900);
}

}  // namespace
