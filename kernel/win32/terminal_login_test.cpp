// The terminal login of the running server, driven by the scripted terminal client.
#include "kernel/win32/terminal_login_fixture.h"

#include <sstream>

#include "kernel/traceutil/traceutil.h"

namespace {

using kalvo::test::TerminalClient;
using kalvo::test::TerminalLoginTest;

// The session after its logon, without repository files: it ends (the server closes the
// connection and reports the client's end).
bool endsAfterTheLogon(TerminalClient& term) {
    for (int i = 0; i < 200 && !term.closedByServer(); ++i) term.readFor(50);
    return term.closedByServer();
}

TEST_F(TerminalLoginTest, RightPasswordLogsOnWithTheProfilesOperator) {
    start();
    TerminalClient term(port_);
    ASSERT_TRUE(term.connected());
    const auto banner = term.expect("\r\nUsername: ");
    ASSERT_TRUE(banner.has_value()) << term.pending() << out() << traces();
    EXPECT_EQ(*banner, serverLines() + kKernelBuildStamp + "\r\n\r\nUsername: ");
    // The name is echoed, DEL erases; the password is not echoed.
    term.send("box\x7f" "b\r");
    const auto echo = term.expect("\r\nPassword: ");
    ASSERT_TRUE(echo.has_value()) << term.pending();
    EXPECT_EQ(*echo, "box\b \bb\r\nPassword: ");
    term.send("right\r");
    ASSERT_TRUE(waitTrace("main: operator 'BOBOP' co/div 'B01'\n")) << traces();
    // Without repository files the session goes no further than its data areas: it ends and
    // the server closes the connection.
    EXPECT_TRUE(endsAfterTheLogon(term));
    for (int i = 0; i < 100 && out().find("Client disconnected:") == std::string::npos; ++i) term.readFor(20);
    EXPECT_NE(out().find("Client disconnected:"), std::string::npos) << out();
}

TEST_F(TerminalLoginTest, EmptyNameAndOverLongNameAreRefused) {
    start();
    TerminalClient term(port_);
    ASSERT_TRUE(term.expect("\r\nUsername: ").has_value()) << term.pending();
    // An empty name gets no password prompt.
    term.send("\r");
    const auto refused = term.expect("\r\nUsername: ");
    ASSERT_TRUE(refused.has_value()) << term.pending();
    EXPECT_EQ(*refused, "\r\nValid Username and Password required.\r\n\r\nUsername: ");
    // 300 characters: 255 are echoed, the rest of the line is dropped.
    term.send(std::string(300, 'n') + "\r");
    const auto cut = term.expect("\r\nPassword: ");
    ASSERT_TRUE(cut.has_value()) << term.pending();
    EXPECT_EQ(*cut, std::string(255, 'n') + "\r\nPassword: ");
    term.send("x\r");
    const auto reason = term.expect("\r\nUsername: ");
    ASSERT_TRUE(reason.has_value()) << term.pending();
    EXPECT_EQ(reason->rfind("\r\n\nIncorrect username or password:\r\n", 0), 0u) << *reason;
}

TEST_F(TerminalLoginTest, NoPromptIsWrittenAndTheDefaultUserLogsOn) {
    start("kalvo.virtualMachine.vm.public.greenScreen.noUsernamePrompt=true\n"
          "kalvo.virtualMachine.vm.public.greenScreen.defaultUsername=bob\n");
    TerminalClient term(port_);
    ASSERT_TRUE(term.connected());
    ASSERT_TRUE(waitTrace("main: operator 'BOBOP' co/div 'B01'\n")) << traces();
    // No prompt: what the terminal gets is only the session's message, between bells (it has
    // no screen yet), that its repository files are missing.
    const std::string shown = term.readFor(300);
    EXPECT_EQ(shown.find("Username"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Password"), std::string::npos) << shown;
    EXPECT_TRUE(endsAfterTheLogon(term));
}

TEST_F(TerminalLoginTest, IoTraceHoldsNoByteOfThePassword) {
    start("kalvo.virtualMachine.trace.level.io=9\n");
    TerminalClient term(port_);
    ASSERT_TRUE(term.expect("\r\nUsername: ").has_value()) << term.pending();
    term.send("bob\r");
    ASSERT_TRUE(term.expect("\r\nPassword: ").has_value()) << term.pending();
    term.send("wrongQz\r");
    ASSERT_TRUE(term.expect("\r\nUsername: ").has_value()) << term.pending();
    term.send("bob\r");
    ASSERT_TRUE(term.expect("\r\nPassword: ").has_value()) << term.pending();
    term.send("right\r");
    ASSERT_TRUE(waitTrace("main: operator 'BOBOP'")) << traces();
    const std::string t = traces();
    EXPECT_NE(t.find("(1 bytes not shown)"), std::string::npos) << "the receives were traced";
    EXPECT_EQ(t.find("wrongQz"), std::string::npos);
    EXPECT_EQ(t.find("right"), std::string::npos);
    // Every dump of the exchange is hidden: each dump header is followed by the hidden line.
    // The telnet negotiation before it holds nothing of the user's and may show its bytes, nor
    // does the screen output after the logon (the session's error message, without repository
    // files).
    const size_t negotiated = t.find("TelnetNegotiate: negotiated in");
    ASSERT_NE(negotiated, std::string::npos);
    const size_t loggedOn = t.find("main: operator 'BOBOP'");
    ASSERT_NE(loggedOn, std::string::npos);
    std::istringstream lines(t.substr(negotiated, loggedOn - negotiated));
    std::string line, previous;
    int headers = 0;
    while (std::getline(lines, line)) {
        if (kalvo::test::countMatchingLines(previous, "sock(Recv: sock .* bytes|Send: .*buflen [0-9]+):$")) {
            ++headers;
            EXPECT_NE(line.find("bytes not shown)"), std::string::npos) << previous << "\n" << line;
        }
        previous = line;
    }
    EXPECT_GT(headers, 0);
}

}  // namespace
